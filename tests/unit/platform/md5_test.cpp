// SPDX-License-Identifier: MIT
#include "platform/md5.h"

#include <gtest/gtest.h>

namespace rd {
namespace {

TEST(Md5, KnownDigests) {
  struct Case {
    std::string input, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},  // empty password: digest of zero bytes
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},  // bytes, not a C string
  };
  for (const Case& c : cases) EXPECT_EQ(md5_hex(c.input), c.digest) << c.input;
}

}  // namespace
}  // namespace rd
