// SPDX-License-Identifier: MIT
#include "site/service_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace rd::site {
namespace {

struct CodeCase {
  std::string body;
  std::optional<Text> code;  // none: not the service's answer
};

TEST(ServiceAnswer, OnlyAStrictObjectWithAnIntegerCodeIsAnAnswer) {
  const std::string nested_ok = std::string(1000, '[') + std::string(1000, ']');
  const std::string nested_deep = std::string(2000, '[') + std::string(2000, ']');
  const CodeCase cases[] = {
      // Well-formed answers, the code as a number or as digits.
      {R"({"code":0})", "0"},
      {R"({"code":0,"msg":"ok"})", "0"},
      {R"({"msg":"no","code":-5})", "-5"},
      {R"({"code":"0"})", "0"},
      {R"({"code":"00"})", "0"},
      {R"({"code":"-0"})", "0"},
      {R"({"code":"-17"})", "-17"},
      {R"({"code":"\u0031"})", "1"},
      {R"({"code":1.0})", "1"},
      {R"({"code":1e3})", "1000"},
      {R"({"code":-0})", "0"},
      {R"({"code":999999999})", "999999999"},
      {R"({"code":-999999999})", "-999999999"},
      {R"({"code":"999999999"})", "999999999"},
      {" \r\n\t{ \"code\" : 3 } \n", "3"},
      {"\xEF\xBB\xBF{\"code\":0}", "0"},
      {R"({"code":0,"data":{"list":[1,2.5,-3e-2,true,false,null,"x"]},"e":{}})", "0"},
      {R"({"code":0,"msg":"\ud800 lone surrogate escape"})", "0"},
      {"{\"code\":0,\"msg\":\"\xE4\xB8\xAD\xF0\x9F\x98\x80\"}", "0"},
      {"{\"code\":0,\"x\":" + nested_ok + "}", "0"},
      // Out-of-range and non-integer codes.
      {R"({"code":1000000000})", std::nullopt},
      {R"({"code":-1000000000})", std::nullopt},
      {R"({"code":"1000000000"})", std::nullopt},
      {R"({"code":"0000000000"})", std::nullopt},
      {R"({"code":12345678901234567890123})", std::nullopt},
      {R"({"code":1e400})", std::nullopt},
      {R"({"code":1.5})", std::nullopt},
      {R"({"code":""})", std::nullopt},
      {R"({"code":"-"})", std::nullopt},
      {R"({"code":"+1"})", std::nullopt},
      {R"({"code":" 1"})", std::nullopt},
      {R"({"code":"1a"})", std::nullopt},
      {R"({"code":true})", std::nullopt},
      {R"({"code":null})", std::nullopt},
      {R"({"code":[0]})", std::nullopt},
      {R"({"code":{}})", std::nullopt},
      {R"({"msg":"no code"})", std::nullopt},
      {R"({})", std::nullopt},
      // Garbage and answers cut short.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"null", std::nullopt},
      {"0", std::nullopt},
      {R"("code")", std::nullopt},
      {R"([{"code":0}])", std::nullopt},
      {R"({"code":0)", std::nullopt},
      {R"({"code":0,"msg":"cut)", std::nullopt},
      {R"({"code":0}})", std::nullopt},
      {R"({"code":0} trailing)", std::nullopt},
      {R"({"code":0}{"code":0})", std::nullopt},
      {std::string("{\"code\":0}\0", 11), std::nullopt},
      {std::string("{\"code\":0,\"msg\":\"a\0b\"}", 23), std::nullopt},
      {"{\"code\":0,\"msg\":\"a\x01\"}", std::nullopt},
      {"{\"code\":0,\"msg\":\"line\nbreak\"}", std::nullopt},
      {"{\"code\":0,\"msg\":\"\xFF\"}", std::nullopt},
      {"{\"code\":0,\"msg\":\"\xC0\xAF\"}", std::nullopt},
      {"{\"code\":0,\"msg\":\"\xED\xA0\x80\"}", std::nullopt},
      {"{\"code\":0,\"msg\":\"\xE4\xB8\"}", std::nullopt},
      {R"({"code":0,})", std::nullopt},
      {R"({"code":0,,"a":1})", std::nullopt},
      {R"({code:0})", std::nullopt},
      {R"({'code':0})", std::nullopt},
      {R"({"code":01})", std::nullopt},
      {R"({"code":0,"x":NaN})", std::nullopt},
      {R"({"code":0,"x":.5})", std::nullopt},
      {R"({"code":0,"x":1.})", std::nullopt},
      {R"({"code":0,"x":1e})", std::nullopt},
      {R"({"code":0,"x":tru})", std::nullopt},
      {R"({"code":0,"x":"\x41"})", std::nullopt},
      {R"({"code":0,"x":"\u12G4"})", std::nullopt},
      {R"({"code":0,"x":[1,]})", std::nullopt},
      {R"({"code":0 "x":1})", std::nullopt},
      {R"({"code"})", std::nullopt},
      {"{\"code\":0,\"x\":" + nested_deep + "}", std::nullopt},
      // What a redirect, an error page or a captive portal sends.
      {"<html><head><title>302 Found</title></head><body><a href=\"/login\">here</a></body></html>", std::nullopt},
      {"<!DOCTYPE html><html><body>404 Not Found</body></html>", std::nullopt},
      {"Moved Permanently. Redirecting to /Ucenter", std::nullopt},
      {"<script>location.href='/login?code=0'</script>{\"code\":0}", std::nullopt},
  };
  for (const CodeCase& c : cases) {
    const std::optional<ServiceAnswer> answer = read_service_answer(c.body);
    EXPECT_EQ(answer.has_value(), c.code.has_value()) << c.body.substr(0, 120);
    if (answer && c.code) {
      EXPECT_EQ(answer->code, *c.code) << c.body.substr(0, 120);
    }
  }
}

TEST(ServiceAnswer, AnObjectIsReadWithoutACode) {
  EXPECT_TRUE(read_json_object(R"({"levename":"VIP会员"})").has_value());
  EXPECT_TRUE(read_json_object("{}").has_value());
  EXPECT_FALSE(read_json_object("[]").has_value());
  EXPECT_FALSE(read_json_object(R"({"levename":"x")").has_value());
  const std::optional<JsonDocument> object = read_json_object(R"({"a":{"b":"\u4e2d"},"n":2})");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->GetStringW(u"a.b"), u"中");
  EXPECT_EQ(object->GetInteger64("n"), 2);
}

TEST(ServiceAnswer, TheMessageIsTheUnescapedMsgUnlessBlank) {
  struct Case {
    std::string body;
    std::optional<WideText> message;
  };
  const Case cases[] = {
      {R"({"code":1,"msg":"\u79ef\u5206\u4e0d\u8db3"})", u"积分不足"},
      {"{\"code\":1,\"msg\":\"\xE7\xAD\xBE\xE5\x88\xB0\xE6\x88\x90\xE5\x8A\x9F\"}", u"签到成功"},
      {R"({"code":1,"msg":" padded "})", u" padded "},
      {R"({"code":1,"msg":""})", std::nullopt},
      {R"({"code":1,"msg":"   "})", std::nullopt},
      {R"({"code":1,"msg":"\t\r\n"})", std::nullopt},
      {R"({"code":1,"msg":"\u3000\u00a0\u2003"})", std::nullopt},
      {R"({"code":1})", std::nullopt},
      {"<html>error</html>", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<WideText> message = service_message(c.body);
    EXPECT_EQ(message, c.message) << c.body;
    EXPECT_EQ(service_message_or(c.body, "fallback"), c.message ? *c.message : WideText(u"fallback")) << c.body;
  }
  EXPECT_EQ(service_message_or("garbage"), u"服务器返回了无法识别的内容，请稍后重试。");
}

TEST(ServiceAnswer, BlankIsOnlyWhiteSpace) {
  EXPECT_TRUE(is_blank(u""));
  EXPECT_TRUE(is_blank(u" \t\n\v\f\r\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000"));
  EXPECT_FALSE(is_blank(u" x "));
  EXPECT_FALSE(is_blank(u"\u200b"));  // a zero-width space is no white space
  EXPECT_FALSE(is_blank(WideText(1, u'\0')));
}

}  // namespace
}  // namespace rd::site
