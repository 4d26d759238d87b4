// SPDX-License-Identifier: MIT
#pragma once
// gzip (RFC 1952) for test servers that answer with "Content-Encoding: gzip".
#include <string>
#include <string_view>

namespace rd::test {

// `bytes` as one gzip member; empty when zlib fails.
std::string gzip(std::string_view bytes);

}  // namespace rd::test
