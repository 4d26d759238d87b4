// SPDX-License-Identifier: MIT
#include "platform/settings.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace rd::settings {
namespace {

TEST(Settings, HttpsUrls) {
  struct Case {
    const char* url;
    bool https;
  };
  for (const Case& c :
       {Case{"https://127.0.0.1:8443", true}, Case{"HTTPS://Example", true}, Case{"http://127.0.0.1:8443", false},
        Case{"", false}, Case{"https://", false}, Case{" https://x", false}, Case{"httpsx://x", false},
        Case{"https:/x", false}, Case{"ftp://x", false}})
    EXPECT_EQ(is_https_url(c.url), c.https) << c.url;
}

// The connection test has an address of its own on the update host: an update text
// that is missing or unreachable must not read as "no connection" (which ends the
// program).
TEST(Settings, TheConnectionTestsDefaultIsNotTheUpdateText) {
  test::ScopedEnv no_update("REWRITE_DESK_UPDATE_URL", std::nullopt);
  test::ScopedEnv no_connectivity("REWRITE_DESK_CONNECTIVITY_URL", std::nullopt);
  const Text update = update_url();
  const Text connectivity = connectivity_url();
  EXPECT_NE(connectivity, update);
  ASSERT_GE(connectivity.size(), 13u);
  EXPECT_EQ(connectivity.substr(connectivity.size() - 13), "/generate_204");
  // On the update host: the same scheme, host and port.
  const Text host = update.substr(0, update.find('/', update.find("://") + 3));
  EXPECT_EQ(connectivity.substr(0, host.size() + 1), host + "/");

  test::ScopedEnv own("REWRITE_DESK_CONNECTIVITY_URL", "http://elsewhere/ping");
  EXPECT_EQ(connectivity_url(), "http://elsewhere/ping");
}

}  // namespace
}  // namespace rd::settings
