// SPDX-License-Identifier: MIT
// State that must survive a restart on the same data folder: accounts, credits,
// check-ins, logins, the CA and the update signing key.
#include <fstream>

#include "platform/codepage.h"
#include "test_support.h"
#include "text_util.h"

namespace demo::test {
namespace {

class PersistenceTest : public DemoServerTest {};

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(PersistenceTest, AccountsCreditsCheckInsLoginsAndKeysSurviveARestart) {
  start();
  std::string cookies;
  std::string token = log_in(cookies, "regdemo", "regdemo123");
  ASSERT_FALSE(token.empty());
  ASSERT_EQ(client_value(site_post(cookies, kCheckInPath, "").body, "code"), "0");                         // 50 + 10
  ASSERT_EQ(client_value(site_post(cookies, kNoVipPath, "Center=abc&Cate=1&vfcode=").body, "code"), "0");  // - 1
  std::string reg_cookies;
  site_get(reg_cookies, kCaptchaPath);
  ASSERT_EQ(client_value(site_post(reg_cookies, kRegisterPath,
                                   "username=keeper&password=keeper1&passwords=keeper1&email=k%40k.cn&vercode=" +
                                       captcha_of(reg_cookies))
                             .body,
                         "code"),
            "0");
  std::string ca = file_text(server_->ca_file());
  std::string key = server_->update_public_key();
  auto signature = [&] {
    return between(fetch_url(update("/gx.txt")).body, rd::utf8_to_gbk("签名：【"), rd::utf8_to_gbk("】"));
  };
  std::string signed_before = signature();
  ASSERT_FALSE(signed_before.empty());

  restart();

  EXPECT_EQ(file_text(server_->ca_file()), ca);
  EXPECT_EQ(server_->update_public_key(), key);
  // The same login still holds, on whatever port the site listens now.
  EXPECT_EQ(client_value(site_get(cookies, std::string(kWatchPath) + token).body, "code"), "0");
  EXPECT_EQ(json_unescape(client_value(site_post(cookies, kCheckInPath, "").body, "msg")),
            "今天已经签到过了，明天再来吧");
  Reply state = admin_get("/admin/state");
  EXPECT_NE(state.body.find("\"name\":\"regdemo\",\"level\":\"registered\",\"vip_until\":\"\",\"credits\":59"),
            std::string::npos)
      << state.body;
  std::string again;
  EXPECT_FALSE(log_in(again, "keeper", "keeper1").empty());
  EXPECT_FALSE(log_in(again, "vipdemo", "vipdemo123").empty()) << "demo accounts are not made twice";
  EXPECT_EQ(signature(), signed_before) << "same key, same file, same signature";
}

TEST_F(PersistenceTest, ASecondServerOnTheSameDataFolderIsRefused) {
  start();
  DemoOptions o;
  o.data_dir = dir_.path();
  DemoServer second(o);
  std::string error;
  EXPECT_FALSE(second.start(&error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  // The first one is unharmed.
  EXPECT_EQ(fetch_url(update("/generate_204")).status, 204);
}

}  // namespace
}  // namespace demo::test
