// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "app/update/update_check.h"
#include "update/update_info.h"
#include "support/scoped_env.h"
#include "support/test_server.h"

namespace rd::app {
namespace {

// The update text may carry a long change log: up to 1 MiB is read whole; a longer
// text is no answer, and the result says it was too long (the check then tells the
// user instead of silently offering nothing).
TEST(UpdateText, ALongChangeLogIsReadAndAnOverlongTextSaysSo) {
  test::TestServer server;
  ASSERT_TRUE(server.ok());
  std::string text;
  server.handle("GET", "/gx.txt",
                [&text](const httplib::Request&, httplib::Response& res) { res.set_content(text, "text/plain"); });
  test::ScopedEnv url("REWRITE_DESK_UPDATE_URL", server.url("/gx.txt"));

  const std::string head =
      "\xB0\xE6\xB1\xBE\xBA\xC5\xA3\xBA\xA1\xBE"
      "2.4\xA1\xBF";  // 版本号：【2.4】
  for (const std::size_t size : {std::size_t{40 * 1024}, kMaxUpdateTextBytes}) {
    text = head + std::string(size - head.size(), 'x');
    const internet::FetchResult fetched = fetch_update_text();
    EXPECT_EQ(fetched.status, 200) << size;
    EXPECT_EQ(fetched.body.size(), size);
    EXPECT_FALSE(fetched.too_large);
    EXPECT_EQ(read_update_info(to_text(fetched.body)).version, "2.4");
  }
  text = head + std::string(kMaxUpdateTextBytes, 'x');
  const internet::FetchResult over = fetch_update_text();
  EXPECT_EQ(over.status, 0);
  EXPECT_TRUE(over.body.empty());
  EXPECT_TRUE(over.too_large);
}

}  // namespace
}  // namespace rd::app
