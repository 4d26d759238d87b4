#include "platform/request_object.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/test_certificates.h"
#include "support/test_server.h"

namespace rd {
namespace {

using test::TestServer;

class RequestObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    request = RequestObject::create();
    ASSERT_TRUE(request);
  }
  TestServer server;
  std::shared_ptr<RequestObject> request;
};

TEST_F(RequestObjectTest, HeadersOfTheFinalResponseWithoutStatusLine) {
  server.handle("GET", "/from", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Hop", "first");
    res.set_redirect("/to");
  });
  server.handle("GET", "/to", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Final", "yes");
    res.set_header("Set-Cookie", "a=1; Path=/");
    res.set_content("done", "text/plain");
  });
  ASSERT_TRUE(request->open("GET", server.url("/from")));
  ASSERT_TRUE(request->send());
  EXPECT_EQ(request->status(), 200);
  const Text headers = request->get_all_response_headers();
  EXPECT_EQ(headers.find("HTTP/"), Text::npos);
  EXPECT_EQ(headers.find("X-Hop"), Text::npos);
  EXPECT_NE(headers.find("X-Final: yes\r\n"), Text::npos);
  EXPECT_NE(headers.find("Set-Cookie: a=1; Path=/\r\n"), Text::npos);
  EXPECT_EQ(headers.substr(headers.size() - 2), "\r\n");
  EXPECT_EQ(to_text(request->response_body()), "done");
}

TEST_F(RequestObjectTest, RefusedMembersHaveNoEffect) {
  EXPECT_FALSE(request->set_request_header("X-Early", "1"));  // before open
  EXPECT_FALSE(request->send());
  EXPECT_FALSE(request->open("GET", server.url("/"), true));  // asynchronous use is not offered
  EXPECT_FALSE(request->open("G T", server.url("/")));
  ASSERT_TRUE(request->open("GET", server.url("/")));
  EXPECT_FALSE(request->set_request_header("", "x"));
  EXPECT_FALSE(request->set_request_header("X-Split", "a\r\nInjected: 1"));
  EXPECT_FALSE(request->set_request_header("Bad Name", "x"));
  EXPECT_FALSE(request->set_option(4, 0x3300));  // certificate errors cannot be ignored
  EXPECT_FALSE(request->set_proxy(RequestObject::kProxyNamed, ""));
  EXPECT_TRUE(request->set_request_header("X-Kept", "1"));
  ASSERT_TRUE(request->send());
  const auto r = server.last();
  EXPECT_FALSE(r.has("Injected"));
  EXPECT_FALSE(r.has("X-Split"));
  EXPECT_FALSE(r.has("X-Early"));
  EXPECT_TRUE(r.has("X-Kept"));
}

TEST_F(RequestObjectTest, FailedSendLeavesEmptyReads) {
  ASSERT_TRUE(request->open("GET", server.url("/")));
  ASSERT_TRUE(request->send());
  ASSERT_EQ(request->status(), 200);
  ASSERT_TRUE(request->open("GET", "http://127.0.0.1:" + std::to_string(test::free_port()) + "/"));
  EXPECT_FALSE(request->send());
  EXPECT_EQ(request->status(), 0);
  EXPECT_TRUE(request->response_body().empty());
  EXPECT_TRUE(request->get_all_response_headers().empty());
}

TEST_F(RequestObjectTest, BodyBeyondTheLimitFailsTheRequest) {
  server.handle("GET", "/limit", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(RequestObject::kMaxResponseBytes, 'x'), "text/plain");
  });
  server.handle("GET", "/over", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(RequestObject::kMaxResponseBytes + 1, 'x'), "text/plain");
  });
  ASSERT_TRUE(request->open("GET", server.url("/limit")));
  ASSERT_TRUE(request->send());
  EXPECT_EQ(request->response_body().size(), RequestObject::kMaxResponseBytes);
  ASSERT_TRUE(request->open("GET", server.url("/over")));
  EXPECT_FALSE(request->send());
  EXPECT_EQ(request->status(), 0);
  EXPECT_TRUE(request->response_body().empty());
}

TEST_F(RequestObjectTest, ProxyHeadersNeverGoToTheServer) {
  ASSERT_TRUE(request->open("GET", server.url("/")));
  ASSERT_TRUE(request->set_request_header("Proxy-Authorization", "Basic eDp5"));
  ASSERT_TRUE(request->send());
  EXPECT_FALSE(server.last().has("Proxy-Authorization"));
}

TEST_F(RequestObjectTest, PostWithoutBodySendsZeroLengthAndNoTypeOfItsOwn) {
  ASSERT_TRUE(request->open("POST", server.url("/p")));
  ASSERT_TRUE(request->send());
  const auto r = server.last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.header("Content-Length"), "0");
  EXPECT_FALSE(r.has("Content-Type"));
  EXPECT_FALSE(r.has("Expect"));
}

TEST_F(RequestObjectTest, PostRedirectedBy302BecomesGet) {
  server.handle("POST", "/form", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/done"); });
  ASSERT_TRUE(request->open("POST", server.url("/form")));
  ASSERT_TRUE(request->send(Text("a=1")));
  ASSERT_EQ(server.count(), 2u);
  EXPECT_EQ(server.last().method, "GET");
  EXPECT_EQ(server.last().path, "/done");
}

TEST_F(RequestObjectTest, OnlyHttpAndHttpsAndNoDowngradeOnRedirect) {
  ASSERT_TRUE(request->open("GET", "file:///etc/hostname"));
  EXPECT_FALSE(request->send());

  const auto& certs = test::test_certificates();
  ASSERT_FALSE(certs.ca_file.empty());
  test::ScopedEnv env("REWRITE_DESK_CA_FILE", certs.ca_file);
  TestServer secure(certs.server_cert, certs.server_key);
  ASSERT_TRUE(secure.ok());
  const std::string plain_url = server.url("/plain");
  secure.handle("GET", "/up", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(secure.url("/ok")); });
  secure.handle("GET", "/down", [plain_url](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain_url); });

  ASSERT_TRUE(request->open("GET", secure.url("/up")));
  EXPECT_TRUE(request->send());
  EXPECT_EQ(request->status(), 200);
  ASSERT_TRUE(request->open("GET", secure.url("/down")));
  EXPECT_FALSE(request->send());
  EXPECT_EQ(request->status(), 0);
  EXPECT_EQ(server.count(), 0u);
}

}  // namespace
}  // namespace rd
