// SPDX-License-Identifier: MIT
#include "platform/internet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "support/gate.h"
#include "support/gzip.h"
#include "support/hostile_server.h"
#include "support/scoped_deadlines.h"
#include "support/scoped_env.h"
#include "support/test_certificates.h"
#include "support/test_server.h"

namespace rd::internet {
namespace {

using test::Gate;
using test::TestServer;

// Buffer size for every read in these tests. Each read must return at most this many bytes.
constexpr std::size_t kBlock = 10240;
// Header block as one string of CRLF-separated lines with no CRLF after the last line.
constexpr const char* kDownloadHeaders =
    "Accept: */*\r\nAccept-Language: zh-cn\r\nAccept-Encoding: gzip, deflate\r\n"
    "User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)";

// Byte i of the test body is (i*7+3) mod 256. For example, i=0 gives 3 and i=40 gives 283&0xFF=27.
// Any offset can be checked without keeping a copy of the body.
std::uint8_t pattern_byte(std::size_t i) { return static_cast<std::uint8_t>((i * 7 + 3) & 0xFF); }

// Returns bytes from through from+n-1 of that sequence, so pieces cut at any offsets join to
// pattern(0, total).
std::string pattern(std::size_t from, std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(pattern_byte(from + i));
  return out;
}

// Reads until the end; every block must fit the buffer. -1 ends the loop too.
long read_rest(UrlHandle& handle, std::string& into) {
  std::vector<char> buffer(kBlock);
  for (;;) {
    const long n = handle.read(buffer.data(), buffer.size());
    // Returns 0 at a clean end and -1 on failure, so callers can assert which way the reads
    // stopped.
    if (n <= 0) return n;
    EXPECT_LE(static_cast<std::size_t>(n), kBlock);
    into.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Fixture with a local test server and a direct session. A test stops early if either of them
// failed to start.
class Internet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    session = open_session("Agent12345", kOpenTypeDirect);
    ASSERT_TRUE(session);
  }
  TestServer server;
  std::shared_ptr<Session> session;
};

// The server sends the first half, then holds the rest back until the test has read
// that half: reads that waited for the whole body would never get there (the
// server gives up after a while and breaks the transfer, failing the test).
constexpr std::size_t kHalf = 200 * 1024;
// kTotal is 400 KiB. Sent in 8 KiB pieces, the first half is exactly 25 pieces.
constexpr std::size_t kTotal = 2 * kHalf;
constexpr std::size_t kPiece = 8 * 1024;

// name labels the test instance. with_length chooses a fixed Content-Length over chunked transfer.
struct StreamCase {
  const char* name;
  bool with_length;
};

class StreamedReads : public Internet, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamedReads, ArriveInBlocksBeforeTheTransferEnds) {
  // Held by shared_ptr so the provider lambda, which the server runs while streaming, keeps the
  // gate alive.
  auto second_half = std::make_shared<Gate>();
  server.handle("GET", "/big", [&](const httplib::Request&, httplib::Response& res) {
    // The server passes the offset already sent. Each call writes the next 8 KiB of the pattern,
    // and sink.done() ends the body at kTotal.
    auto provide = [second_half](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= kTotal) {
        sink.done();
        return true;
      }
      // Offset lands exactly on kHalf because 204800 is a multiple of 8192. The provider then
      // waits up to 5 s for the test to open the gate. Returning false breaks the transfer.
      if (offset == kHalf && !second_half->wait(std::chrono::seconds(5))) return false;
      // std::min would trim a short last piece. Here it never does, because kTotal is a whole
      // number of pieces.
      const std::string piece = pattern(offset, std::min(kPiece, kTotal - offset));
      return sink.write(piece.data(), piece.size());
    };
    if (GetParam().with_length) {
      // The sized provider also receives a length argument. It ignores that and reuses provide.
      res.set_content_provider(
          kTotal, "application/octet-stream",
          [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    } else {
      res.set_chunked_content_provider("application/octet-stream", provide);
    }
  });

  auto handle = open_url(session, server.url("/big"), kDownloadHeaders, kFlagsUncached);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->status(), 200);
  // content_length is known only with the fixed-length provider. Chunked transfer gives nullopt.
  if (GetParam().with_length) {
    EXPECT_EQ(handle->content_length(), std::optional<std::uint64_t>(kTotal));
  } else {
    EXPECT_EQ(handle->content_length(), std::nullopt);
  }

  std::string got;
  std::vector<char> buffer(kBlock);
  // Reads while the gate is still closed. A read that waited to fill its buffer, or for the whole
  // body, would stall here until the server's 5 s wait failed.
  while (got.size() < kHalf) {
    const long n = handle->read(buffer.data(), buffer.size());
    ASSERT_GT(n, 0);
    ASSERT_LE(static_cast<std::size_t>(n), kBlock);
    got.append(buffer.data(), static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got.size(), kHalf);  // nothing beyond what the server has sent
  // Opening the gate lets the server send the second half.
  second_half->open();
  EXPECT_EQ(read_rest(*handle, got), 0);
  EXPECT_EQ(got.size(), kTotal);
  EXPECT_EQ(got, pattern(0, kTotal));
}

INSTANTIATE_TEST_SUITE_P(Table, StreamedReads,
                         ::testing::Values(StreamCase{"ContentLength", true}, StreamCase{"Chunked", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Internet, OpenUrlSendsTheHeaderBlockAndNoCacheLines) {
  auto handle = open_url(session, server.url("/file"), kDownloadHeaders, kFlagsUncached);
  ASSERT_TRUE(handle);
  const auto r = server.last();
  const auto names = r.names();
  // A multiset compares every header name sent, so an extra or repeated line fails. Host and the
  // two no-cache lines appear beyond the given block.
  EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
            (std::multiset<std::string>{"Host", "Accept", "Accept-Language", "Accept-Encoding", "User-Agent",
                                        "Cache-Control", "Pragma"}));
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.header("Accept-Language"), "zh-cn");
  EXPECT_EQ(r.header("Accept-Encoding"), "gzip, deflate");
  EXPECT_EQ(r.header("User-Agent"), "Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)");
  EXPECT_EQ(r.header("Pragma"), "no-cache");
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
}

TEST_F(Internet, CompressedAnswerIsReadAsTheResourceItself) {
  const std::string text(50000, 'a');
  server.handle("GET", "/text", [&text](const httplib::Request&, httplib::Response& res) {
    res.set_content(text, "text/plain");  // the server compresses it for a client that offers gzip
  });
  auto handle = open_url(session, server.url("/text"), kDownloadHeaders, kFlagsUncached);
  ASSERT_TRUE(handle);
  EXPECT_EQ(server.last().header("Accept-Encoding"), "gzip, deflate");
  // It did come compressed: the size of what is read is unknown.
  EXPECT_FALSE(handle->content_length());
  std::string got;
  EXPECT_EQ(read_rest(*handle, got), 0);
  EXPECT_EQ(got, text);
}

TEST_F(Internet, TheLengthOfAnUnpackedAnswerIsUnknown) {
  const std::string file = pattern(0, 70000);
  const std::string packed = test::gzip(file);
  // Guards that gzip produced output whose size differs from the original, so the cases below can
  // tell packed bytes from unpacked ones.
  ASSERT_FALSE(packed.empty());
  ASSERT_NE(packed.size(), file.size());
  server.handle("GET", "/file", [packed](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(packed, "application/octet-stream");
  });
  struct Case {
    const char* what;
    const char* headers;
    std::optional<std::uint64_t> length;  // what content_length() gives
    std::string body;                     // what read() hands out
  } cases[] = {
      // The layer undoes the encoding: the announced length counts other bytes.
      {"gzip offered", kDownloadHeaders, std::nullopt, file},
      // Nothing undone: the length is the length of what is read.
      {"gzip not offered", "Accept: */*", packed.size(), packed},
  };
  for (const Case& c : cases) {
    // Each case fetches the same gzip answer. Only the headers offered differ.
    auto handle = open_url(session, server.url("/file"), c.headers, kFlagsUncached);
    ASSERT_TRUE(handle) << c.what;
    EXPECT_EQ(handle->content_length(), c.length) << c.what;
    std::string got;
    EXPECT_EQ(read_rest(*handle, got), 0) << c.what;
    EXPECT_EQ(got, c.body) << c.what;
  }
}

TEST_F(Internet, RedirectIsFollowedToTheFinalAnswer) {
  server.handle("GET", "/old", [](const httplib::Request&, httplib::Response& res) {
    // set_redirect answers 302 to /new. The redirect's own longer body must reach neither the
    // length nor the reads.
    res.set_redirect("/new");
    res.set_content("moved, a longer body", "text/plain");
  });
  server.handle("GET", "/new", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("new one", "application/octet-stream");
  });
  auto handle = open_url(session, server.url("/old"), "", 0);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->status(), 200);
  // 7 is the length of "new one", the final answer's body.
  EXPECT_EQ(handle->content_length(), std::optional<std::uint64_t>(7));
  std::string got;
  EXPECT_EQ(read_rest(*handle, got), 0);
  EXPECT_EQ(got, "new one");
}

// The Internet layer only ever sends GET without a body; a redirect to another
// origin carries none, nor the block's credential lines.
TEST_F(Internet, ARedirectToAnotherOriginCarriesNoBodyNorCredentials) {
  // A second server on another port counts as another origin.
  test::TestServer other;
  ASSERT_TRUE(other.ok());
  const std::string target = other.url("/catch");
  // 307 and 308 are the codes under which HTTP keeps the method and body across a redirect.
  for (const int code : {307, 308}) {
    server.handle("GET", "/away", [code, target](const httplib::Request&, httplib::Response& res) {
      res.status = code;
      res.set_header("Location", target);
    });
    auto handle = open_url(session, server.url("/away"), "Authorization: Basic dTpw\r\nCookie: sid=1", 0);
    ASSERT_TRUE(handle) << code;
    EXPECT_EQ(handle->status(), 200);
    const auto seen = other.last();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.body, "");
    EXPECT_FALSE(seen.has("Authorization"));
    EXPECT_FALSE(seen.has("Cookie"));
  }
  // One request per code reached the other server.
  EXPECT_EQ(other.count(), 2u);
}

TEST_F(Internet, FetchUncachedIsAPlainGetWithoutCookies) {
  server.handle("GET", "/gx.txt", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "s=1");
    res.set_content("version", "text/plain");
  });
  FetchResult result = fetch_uncached(server.url("/gx.txt"), "Agent7");
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(to_text(result.body), "version");
  result = fetch_uncached(server.url("/gx.txt"), "Agent7");  // a cookie set before is not sent back
  const auto r = server.last();
  const auto names = r.names();
  // Only Host, User-Agent and the two no-cache lines are sent, so no Cookie line appears. The
  // given agent string becomes the User-Agent.
  EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
            (std::multiset<std::string>{"Host", "User-Agent", "Cache-Control", "Pragma"}));
  EXPECT_EQ(r.header("User-Agent"), "Agent7");

  server.handle("GET", "/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("missing", "text/plain");
  });
  // With the default agent, a 404 still yields its status and body rather than status 0.
  result = fetch_uncached(server.url("/gone"));
  EXPECT_EQ(result.status, 404);
  EXPECT_EQ(to_text(result.body), "missing");

  // A port from free_port with nothing listening: failing to connect gives status 0 and an empty
  // body.
  result = fetch_uncached("http://127.0.0.1:" + std::to_string(test::free_port()) + "/gx.txt");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.body.empty());
}

TEST_F(Internet, AbortFromAnotherThreadEndsRead) {
  auto release = std::make_shared<Gate>();
  server.handle("GET", "/stall", [release](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [release](std::size_t offset, httplib::DataSink& sink) {
                                       // The first call writes "start". Any later call waits for
                                       // the gate and then breaks the stream, so the second read
                                       // can end only through the abort.
                                       if (offset > 0) {
                                         release->wait(std::chrono::seconds(5));
                                         return false;
                                       }
                                       return sink.write("start", 5);
                                     });
  });
  auto handle = open_url(session, server.url("/stall"), "", 0);
  ASSERT_TRUE(handle);
  char buffer[64];
  ASSERT_EQ(handle->read(buffer, sizeof buffer), 5);
  // The 50 ms delay aims to land abort() while the main thread is already blocked inside read.
  std::thread aborter([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    session->abort();
  });
  EXPECT_EQ(handle->read(buffer, sizeof buffer), -1);
  aborter.join();
  // Releases the server's waiting provider so the server can shut down.
  release->open();
  EXPECT_EQ(open_url(session, server.url("/"), "", 0), nullptr);  // the session stays aborted
}

TEST_F(Internet, SilentServerTimesOut) {
  auto release = std::make_shared<Gate>();
  server.handle("GET", "/silent", [release](const httplib::Request&, httplib::Response& res) {
    release->wait(std::chrono::seconds(5));
    res.set_content("late", "text/plain");
  });
  // The second time-out, 300 ms, is far below the handler's 5 s wait, and open_url is expected to
  // give nullptr.
  session->set_timeouts(5000, 300);
  EXPECT_EQ(open_url(session, server.url("/silent"), "", 0), nullptr);
  release->open();
}

TEST(InternetTls, ExtraCaIsTrustedOnlyWhenNamed) {
  const auto& certs = test::test_certificates();
  ASSERT_FALSE(certs.ca_file.empty());
  TestServer server(certs.server_cert, certs.server_key);
  ASSERT_TRUE(server.ok());
  {
    test::ScopedEnv env("REWRITE_DESK_CA_FILE", certs.ca_file);
    // With the CA file that signed the server's certificate, the fetch succeeds.
    const FetchResult result = fetch_uncached(server.url("/"));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(to_text(result.body), "ok");
  }
  {
    test::ScopedEnv env("REWRITE_DESK_CA_FILE", certs.other_ca_file);
    const FetchResult result = fetch_uncached(server.url("/"));
    EXPECT_EQ(result.status, 0);
    // With another CA the fetch gives status 0. The count stays at 1, from the first fetch, so the
    // second never reached a handler.
    EXPECT_EQ(server.count(), 1u);
  }
}

TEST(InternetState, ProxyFlagFollowsTheEnvironment) {
  std::vector<std::unique_ptr<test::ScopedEnv>> cleared;
  // Clears every proxy variable in both letter cases, so the first check sees none.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    cleared.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
  // flags starts with many bits set, so the checks see what the call writes rather than a zero
  // start.
  unsigned flags = 0xFFFF;
  const bool connected = get_connected_state(&flags);
  EXPECT_EQ(flags & kConnectionProxy, 0u);
  // The connected result must agree with the LAN bit.
  EXPECT_EQ(connected, (flags & kConnectionLan) != 0);
  test::ScopedEnv proxy("https_proxy", "http://127.0.0.1:3128");
  get_connected_state(&flags);
  EXPECT_NE(flags & kConnectionProxy, 0u);
}

using test::elapsed_ms;
using test::HostileCase;
using test::HostileServer;
using namespace std::chrono_literals;

class HostileUpdateText : public ::testing::TestWithParam<HostileCase> {};

// The update text's fetch gives "no answer" (status 0, no body) for anything beyond
// its size limit or its time, and holds at most that limit in memory.
TEST_P(HostileUpdateText, IsNoAnswerWithinTheDeadlineAndBoundedMemory) {
  HostileServer server(GetParam().behaviour);
  ASSERT_TRUE(server.ok());
  // Taken before the fetch, so growth_mb counts what the fetch added.
  const test::PeakMemory memory;
  const auto start = std::chrono::steady_clock::now();
  // Uses a 1500 ms time-out for this fetch. The checks below require status 0 and an empty body.
  const FetchResult result = fetch_uncached(server.url("/gx.txt"), "Agent", 1500);
  const long ms = elapsed_ms(start);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.body.empty());
  EXPECT_LT(ms, 8000) << "the deadline did not end the fetch";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Checked only without sanitizers, whose runtimes use memory of their own.
  EXPECT_LT(memory.growth_mb(), 64);
#endif
  std::printf("%s: %ld ms, peak memory +%ld MB\n", GetParam().name, ms, memory.growth_mb());
}

INSTANTIATE_TEST_SUITE_P(Table, HostileUpdateText,
                         ::testing::Values(HostileCase{"EndlessChunked", HostileServer::endless_chunked()},
                                           HostileCase{"EndlessHeaders", HostileServer::endless_headers()},
                                           HostileCase{"OneByteOverTheLimitAnnounced",
                                                       HostileServer::huge_body(kDefaultFetchLimit + 1)},
                                           HostileCase{"OneByteOverTheLimitUnannounced",
                                                       HostileServer::huge_body(kDefaultFetchLimit + 1, false)},
                                           HostileCase{"HugeUnannounced", HostileServer::huge_body(1ull << 30, false)},
                                           HostileCase{"DrippedHeaders", HostileServer::drip_headers(50ms)},
                                           HostileCase{"DrippedBody", HostileServer::drip_body(50ms, false)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InternetLimits, AnUpdateTextAtTheLimitIsRead) {
  HostileServer server(HostileServer::huge_body(kDefaultFetchLimit, false));
  ASSERT_TRUE(server.ok());
  const FetchResult result = fetch_uncached(server.url("/gx.txt"));
  EXPECT_EQ(result.status, 200);
  // A body of exactly kDefaultFetchLimit bytes with no length is read whole, so the limit itself
  // is allowed.
  EXPECT_EQ(result.body.size(), kDefaultFetchLimit);
}

// A long change log fits (1 MiB); an answer over the limit, announced or not, is
// no answer and says why.
TEST(InternetLimits, AnUpdateTextOverTheLimitSaysSo) {
  HostileServer server(HostileServer::huge_body(200 * 1024));
  ASSERT_TRUE(server.ok());
  FetchResult result = fetch_uncached(server.url("/gx.txt"));
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body.size(), 200u * 1024);
  EXPECT_FALSE(result.too_large);
  for (const bool announce : {true, false}) {
    // Changes the behaviour of the running server, so the same URL now answers one byte over the
    // limit.
    server.set_behaviour(HostileServer::huge_body(kDefaultFetchLimit + 1, announce));
    result = fetch_uncached(server.url("/gx.txt"));
    EXPECT_EQ(result.status, 0) << announce;
    EXPECT_TRUE(result.body.empty()) << announce;
    EXPECT_TRUE(result.too_large) << announce;
  }
  server.set_behaviour(HostileServer::drip_body(50ms, false));
  // A dripped body ended by the 300 ms time-out gives status 0 with too_large false.
  result = fetch_uncached(server.url("/gx.txt"), "Agent", 300);
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(result.too_large) << "a slow answer is not a long one";
}

// Without a time-out of its own the fetch takes the program's fetch deadline.
TEST(InternetLimits, TheFetchDeadlineOfTheProgramHolds) {
  // The designated initializer sets only fetch_ms, to 800 ms. The other members take their default
  // values.
  test::ScopedDeadlines shorter(net::Deadlines{.fetch_ms = 800});
  HostileServer server(HostileServer::drip_body(50ms, false));
  ASSERT_TRUE(server.ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch_uncached(server.url("/gx.txt")).status, 0);
  const long ms = elapsed_ms(start);
  // At least 700 ms shows that the 800 ms deadline, not something earlier, ended the fetch. Under
  // 6000 ms shows that it did end it.
  EXPECT_GE(ms, 700);
  EXPECT_LT(ms, 6000);
}

// An opened URL's head must be complete by the answer-head deadline, however the
// session's time-outs are set: the connection test waits for nothing longer.
TEST(InternetLimits, AHeadDrippedPastItsDeadlineOpensNothing) {
  test::ScopedDeadlines shorter(net::Deadlines{.answer_head_ms = 800});
  HostileServer server(HostileServer::drip_headers(50ms));
  ASSERT_TRUE(server.ok());
  auto session = open_session("Agent", kOpenTypeDirect);
  ASSERT_TRUE(session);
  // Session time-outs of 60 s must not stretch the 800 ms answer-head deadline.
  session->set_timeouts(60000, 60000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(open_url(session, server.url("/generate_204"), "", kFlagsUncached), nullptr);
  const long ms = elapsed_ms(start);
  EXPECT_GE(ms, 700);
  EXPECT_LT(ms, 6000);
}

TEST(InternetLimits, TheConnectionPhaseEndsAtItsLimit) {
  test::ScopedDeadlines shorter(net::Deadlines{.connection_phase_ms = 700});
  test::UnansweredPort unanswered;
  ASSERT_GT(unanswered.port(), 0);
  auto session = open_session("Agent", kOpenTypeDirect);
  ASSERT_TRUE(session);
  // Despite the 60 s session time-outs, the connect attempt to the unanswered port must end near
  // the 700 ms phase limit.
  session->set_timeouts(60000, 60000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(open_url(session, "http://127.0.0.1:" + std::to_string(unanswered.port()) + "/", "", 0), nullptr);
  const long ms = elapsed_ms(start);
  EXPECT_GE(ms, 500);
  EXPECT_LT(ms, 5000);
}

// The per-transfer byte limit a session may set: an announced length beyond it
// opens nothing; an unannounced body beyond it ends the reads with -1 after the
// bytes within it; a body at the limit is read whole.
TEST(InternetLimits, ASessionsLargestBody) {
  auto session = open_session("Agent", kOpenTypeDirect);
  ASSERT_TRUE(session);
  // Allows at most 100000 body bytes per transfer on this session.
  session->set_max_body_bytes(100000);
  HostileServer announced(HostileServer::huge_body(100001));
  ASSERT_TRUE(announced.ok());
  // An announced length of 100001, one over the limit, opens nothing.
  EXPECT_EQ(open_url(session, announced.url("/"), "", 0), nullptr);

  HostileServer unannounced(HostileServer::huge_body(1ull << 30, false));
  ASSERT_TRUE(unannounced.ok());
  auto handle = open_url(session, unannounced.url("/"), "", 0);
  ASSERT_TRUE(handle);
  std::string got;
  // The unannounced 1 GiB body ends with -1 after at most the limit's bytes.
  EXPECT_EQ(read_rest(*handle, got), -1);
  EXPECT_LE(got.size(), 100000u);

  HostileServer exact(HostileServer::huge_body(100000, false));
  ASSERT_TRUE(exact.ok());
  handle = open_url(session, exact.url("/"), "", 0);
  ASSERT_TRUE(handle);
  got.clear();
  // A body exactly at the limit reads whole and ends with 0.
  EXPECT_EQ(read_rest(*handle, got), 0);
  EXPECT_EQ(got.size(), 100000u);
}

}  // namespace
}  // namespace rd::internet
