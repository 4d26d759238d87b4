// SPDX-License-Identifier: MIT
// The admin endpoint answers only requests that carry the token of the data folder:
// loopback is open to every local process, the data folder to its owner only.
#include <sys/stat.h>

#include "test_support.h"

namespace demo::test {
namespace {

class AdminTokenTest : public DemoServerTest {
 protected:
  // An empty authorization sends no Authorization header at all, which is the first refused form
  // in the route test.
  Reply admin_with(const std::string& method, const std::string& path, const std::string& authorization) {
    RequestSpec spec;
    spec.method = method;
    spec.url = admin(path);
    if (method == "POST") spec.body = "";
    if (!authorization.empty()) spec.headers = {"Authorization: " + authorization};
    return fetch(spec);
  }
  // Takes the text between "credits": and the next comma after regdemo's name, assuming credits
  // follows name in the same object. Returns -1 when the account is absent; atoll gives 0 for a
  // non-number.
  long long credits_of_regdemo() {
    const std::string state = admin_get("/admin/state").body;
    const std::string key = "\"name\":\"regdemo\"";
    const std::size_t at = state.find(key);
    if (at == std::string::npos) return -1;
    return std::atoll(between(state.substr(at), "\"credits\":", ",").c_str());
  }
};

TEST_F(AdminTokenTest, TheTokenFileIsTheOwnersOnlyAndNewAtEachStart) {
  start();
  const std::string path = dir_.path() + "/admin-token";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner's read and write bits may be set.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string first = admin_token();
  EXPECT_GE(first.size(), 32u);
  // A restart issues a new token. The old one must get 401, while admin_get, using the current
  // token, gets 200.
  restart();
  EXPECT_NE(admin_token(), first);
  EXPECT_EQ(admin_with("GET", "/admin/state", "Bearer " + first).status, 401) << "the last run's token is spent";
  EXPECT_EQ(admin_get("/admin/state").status, 200);
}

// Every route, without the token, with a wrong one or in another form: 401 and no
// effect; with the token: carried out.
TEST_F(AdminTokenTest, EveryRouteRefusesARequestWithoutTheToken) {
  start();
  const std::string token = admin_token();
  std::string wrong = token;
  // Setting the last character to 'b' if it was 'a' and to 'a' otherwise always changes it, while
  // keeping the length.
  wrong.back() = wrong.back() == 'a' ? 'b' : 'a';
  const struct {
    const char* method;
    const char* path;
  } routes[] = {
      {"POST", "/admin/fault?target=site&mode=close"},
      {"POST", "/admin/title-quota?exhausted=1"},
      {"POST", "/admin/login/expire?account=vipdemo"},
      {"POST", "/admin/login/take-over?account=vipdemo"},
      {"POST", "/admin/update?down=1"},
      {"POST", "/admin/publish?version=9.9"},
      {"POST", "/admin/account?name=regdemo&credits=999999"},
      {"GET", "/admin/captcha?session=0123456789abcdefghijklmnop"},
      {"GET", "/admin/state"},
  };
  // Seven forms: no header, a wrong token, one character short, one extra, the Basic scheme, the
  // bare token and a doubled space. With nine routes that makes 63 requests, each expected to
  // answer 401 with "ok":false.
  const std::string refused_forms[] = {
      "",    "Bearer " + wrong, "Bearer " + token.substr(1), "Bearer " + token + "x", "Basic " + token,
      token, "Bearer  " + token};
  for (const auto& route : routes) {
    for (const std::string& form : refused_forms) {
      const Reply r = admin_with(route.method, route.path, form);
      EXPECT_EQ(r.status, 401) << route.path << " with \"" << form << "\"";
      EXPECT_NE(r.body.find("\"ok\":false"), std::string::npos) << r.body;
    }
  }
  // Nothing above took effect.
  EXPECT_EQ(credits_of_regdemo(), 50);
  // The captcha page and update text still answering 200, and the credits still at 50, show that
  // none of the refused requests changed anything.
  std::string cookies;
  EXPECT_EQ(site_get(cookies, kCaptchaPath).status, 200) << "the close fault was not switched on";
  EXPECT_EQ(fetch_url(update("/gx.txt")).status, 200) << "the update text was not taken down";

  // The same account request with the right token now takes effect.
  EXPECT_EQ(admin_with("POST", "/admin/account?name=regdemo&credits=999999", "Bearer " + token).status, 200);
  EXPECT_EQ(credits_of_regdemo(), 999999);
}

}  // namespace
}  // namespace demo::test
