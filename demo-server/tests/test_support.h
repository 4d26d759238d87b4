// SPDX-License-Identifier: MIT
#pragma once
// Helpers of the demo server's tests: temporary data folders, a libcurl client,
// the client's own way of reading answers, and a fixture that runs a server.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo_server.h"

namespace demo::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Reply {
  CURLcode rc = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<std::string> headers;  // raw header lines of the final response
  double seconds = 0;
  std::string header(const std::string& name) const;  // first value, case-insensitive name
  std::vector<std::string> set_cookies() const;       // name=value parts
};

struct RequestSpec {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> body;   // POST body; nullopt for none
  std::string cookie;                // Cookie header value, sent when non-empty
  std::string ca_file;               // trusted CA for https
  std::vector<std::string> headers;  // further header lines ("Name: value")
  long timeout_ms = 10000;
  bool head = false;
};

Reply fetch(const RequestSpec& spec);
Reply fetch_url(const std::string& url);  // a plain GET

// Keeps a cookie text the way the client does: cookies set again replace the old ones.
void merge_cookies(std::string& cookie_text, const Reply& reply);

// The client's reading of a JSON-like answer: quotes dropped, braces dropped,
// split at commas, the first piece containing key + ":" wins.
std::string client_value(std::string text, const std::string& key);
// The text between the first `left` and the next `right`, or "".
std::string between(const std::string& text, const std::string& left, const std::string& right);
// JSON string escapes (\uXXXX with surrogates, \/, \", \\, \r, \n, \t) undone, as UTF-8.
std::string json_unescape(const std::string& text);
// Percent-encoding of every byte but letters, digits, "-" and ".", like the client's form encoder.
std::string form_encode(const std::string& text);

class DemoServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts a server on the fixture's data folder with `options` (data_dir is filled in).
  void start(DemoOptions options = {});
  void restart();
  void stop();

  std::string site(const std::string& path) const;
  std::string update(const std::string& path) const;
  std::string title_account(const std::string& path) const;
  std::string title(const std::string& path) const;
  std::string admin(const std::string& path) const;

  // One conversation with the site with its own cookie text.
  Reply site_get(std::string& cookies, const std::string& path);
  Reply site_post(std::string& cookies, const std::string& path, const std::string& body);
  // The admin endpoint, with the token the server wrote to its data folder.
  Reply admin_post(const std::string& path_and_query);
  Reply admin_get(const std::string& path_and_query);
  std::string admin_token() const;
  std::string captcha_of(const std::string& cookies);
  // Captcha, verify, user centre: returns the csrf token ("" when refused) and the verify answer.
  std::string log_in(std::string& cookies, const std::string& account, const std::string& password,
                     std::string* verify_answer = nullptr);

  TempDir dir_;
  DemoOptions options_;
  std::unique_ptr<DemoServer> server_;
};

inline constexpr char kCaptchaPath[] = "/zb_users/plugin/vorin_us/function/yanzhengcode.php";
inline constexpr char kVerifyPath[] = "/zb_users/plugin/vorin_us/cmd.php?act=verify";
inline constexpr char kLevelPath[] = "/zb_users/plugin/vorin_us/json/Get.php?type=UpvipHtml";
inline constexpr char kWatchPath[] = "/zb_users/plugin/vorin_us/json/Get.php?type=UserNav&csrfToken=";
inline constexpr char kCheckInPath[] = "/zb_users/plugin/vorin_us/cmd.php?act=qiandao";
inline constexpr char kRegisterPath[] = "/zb_users/plugin/vorin_us/cmd.php?act=reg";
inline constexpr char kNoVipPath[] = "/zb_users/theme/Vorin_Ai/data/novip.php?type=cx";
inline constexpr char kVipPath[] = "/zb_users/theme/Vorin_Ai/data/vip.php?type=cx";

}  // namespace demo::test
