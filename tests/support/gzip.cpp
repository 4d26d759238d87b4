// SPDX-License-Identifier: MIT
#include "support/gzip.h"

#include <zlib.h>

namespace rd::test {

std::string gzip(std::string_view bytes) {
  z_stream z{};
  // 15 + 16: the largest window, with a gzip header and trailer.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // Sized from deflateBound plus slack so that a single deflate(Z_FINISH) can complete the stream.
  // If it cannot, rc is not Z_STREAM_END and the result is empty.
  std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
  // zlib's input pointer is non-const, but deflate only reads through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

}  // namespace rd::test
