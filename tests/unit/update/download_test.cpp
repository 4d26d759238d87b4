// SPDX-License-Identifier: MIT
#include "update/download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/codepage.h"
#include "support/gzip.h"
#include "support/hostile_server.h"
#include "support/test_server.h"

namespace rd {
namespace {

namespace fs = std::filesystem;

// Builds a repeatable byte string in which byte i is (i*131 + i/7) kept to its low 8 bits, so
// neighbouring blocks differ and a dropped, repeated or shifted block changes the comparison; for
// example, i=7 gives (917 + 1) & 0xff = 150.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

// Hashes the whole input with one add call and finish(); the download's digest is built block by
// block, so equal values show the incremental hashing saw every byte in order.
UpdateDigest::Value digest_of(std::string_view data) {
  UpdateDigest d;
  d.add(data.data(), data.size());
  return d.finish();
}

// Each test gets its own folder and test server, and hooks that record every progress report in
// calls_ and every failure in failures_ so the tests can check both afterwards.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and separate tests out of each other's
    // files; remove_all clears what a crashed earlier run left.
    dir_ = fs::temp_directory_path() / ("rd_download_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // This is the same file name that the swap script's ren line renames.
    target_ = (dir_ / "update.exe.tmp").string();
    // An ASSERT in SetUp ends the test before any download is tried if the server did not start.
    ASSERT_TRUE(server_.ok());
    // The default recorder; the stop test replaces it with one that also stops the download.
    hooks_.progress = [this](std::uint64_t total, std::uint64_t written, std::uint64_t ms, std::uint64_t run) {
      calls_.push_back({total, written, ms, run});
    };
    hooks_.fail = [this](DownloadFailure f) { failures_.push_back(f); };
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Opens the file in binary mode so the bytes compare exactly with the body.
  std::string file() const {
    std::ifstream in(target_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  struct Call {
    std::uint64_t total, written, ms, run;
  };
  fs::path dir_;
  std::string target_;
  test::TestServer server_;
  DownloadHooks hooks_;
  std::vector<Call> calls_;
  std::vector<DownloadFailure> failures_;
};

TEST_F(Download, WritesTheBodyBlockByBlockWithTheFixedHeaders) {
  const std::string body = pattern(100000);
  server_.handle("GET", "/new.exe", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  DownloadStats stats;
  // A return of 0 is success, and only then are stats compared with the body.
  ASSERT_EQ(download_to_file(server_.url("/new.exe"), target_, hooks_, &stats), 0);
  EXPECT_TRUE(failures_.empty());
  EXPECT_EQ(file(), body);
  EXPECT_EQ(stats.total, body.size());
  EXPECT_EQ(stats.written, body.size());
  EXPECT_EQ(stats.sha256, digest_of(body));

  const test::RecordedRequest r = server_.last();
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.header("Accept-Language"), "zh-cn");
  EXPECT_EQ(r.header("Accept-Encoding"), "gzip, deflate");
  // values() rather than header() also proves the agent is sent exactly once.
  EXPECT_EQ(r.values("User-Agent"),
            std::vector<std::string>{"Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)"});
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.header("Pragma"), "no-cache");
  // The download sends no cookie with its request.
  EXPECT_FALSE(r.has("Cookie"));

  // A report after every block of at most 10240 bytes, the last at the end.
  ASSERT_GE(calls_.size(), body.size() / kDownloadBlockSize);
  // Each report must have the same total, a strictly growing written count that grows by at most
  // one block, run equal to written because the download is one run from the start, and an elapsed
  // time of at least 1 ms.
  std::uint64_t before = 0;
  for (const Call& c : calls_) {
    EXPECT_EQ(c.total, body.size());
    EXPECT_GT(c.written, before);
    EXPECT_LE(c.written - before, kDownloadBlockSize);
    EXPECT_EQ(c.run, c.written);
    EXPECT_GE(c.ms, 1u);
    before = c.written;
  }
  EXPECT_EQ(calls_.back().written, body.size());
}

TEST_F(Download, EveryByteReachesTheFileAndTheDigestWhateverTheSize) {
  // The blocks gather in chunks of 256 KiB that are written and hashed whole: sizes
  // around and across the chunk boundaries, and none at all.
  constexpr std::size_t kChunk = 256 * 1024;
  // The sizes are 0, 1, one below a chunk, exactly one chunk, one chunk plus a block plus a byte,
  // and 5 chunks plus 12345 (1323065 bytes).
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + kDownloadBlockSize + 1, 5 * kChunk + 12345}) {
    SCOPED_TRACE(size);
    // Dropping the first 3 bytes starts the body off the pattern's own sequence.
    const std::string body = pattern(size + 3).substr(3);  // not aligned with the pattern's own period
    // Registering under the same path each time replaces the previous size's handler.
    server_.handle("GET", "/sized.exe", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
    // Clearing the reports makes calls_.back() belong to this size; for size 0 no report is
    // required, and an empty list counts as 0 written.
    calls_.clear();
    DownloadStats stats;
    ASSERT_EQ(download_to_file(server_.url("/sized.exe"), target_, hooks_, &stats), 0);
    EXPECT_TRUE(failures_.empty());
    EXPECT_TRUE(file() == body) << "the file differs from the body";
    EXPECT_EQ(stats.written, size);
    EXPECT_EQ(stats.sha256, digest_of(body));
    EXPECT_EQ(calls_.empty() ? 0u : calls_.back().written, size);
  }
}

TEST_F(Download, WithoutContentLengthTheTotalIsZero) {
  const std::string body = pattern(30000);
  server_.handle("GET", "/chunked", [&](const httplib::Request&, httplib::Response& res) {
    // A chunked answer carries no Content-Length: 7000 bytes per call, 30000 bytes in five writes
    // (4 x 7000 + 2000), then done().
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= body.size()) {
        sink.done();
        return true;
      }
      sink.write(body.data() + offset, std::min<std::size_t>(7000, body.size() - offset));
      return true;
    });
  });
  DownloadStats stats;
  ASSERT_EQ(download_to_file(server_.url("/chunked"), target_, hooks_, &stats), 0);
  EXPECT_EQ(file(), body);
  EXPECT_EQ(stats.total, 0u);
  EXPECT_EQ(stats.sha256, digest_of(body));
  ASSERT_FALSE(calls_.empty());
  for (const Call& c : calls_) EXPECT_EQ(c.total, 0u);
}

// The only Content-Length is the packed size, which says nothing about the unpacked bytes written,
// so the total comes from hooks_.published_size or is 0.
TEST_F(Download, ACompressedAnswerIsStoredUnpackedWithItsSizeUnknownOrPublished) {
  const std::string body = pattern(120000);
  const std::string packed = test::gzip(body);
  ASSERT_FALSE(packed.empty());
  server_.handle("GET", "/packed.exe", [packed](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(packed, "application/octet-stream");  // Content-Length: the packed size
  });
  struct Case {
    const char* what;
    std::optional<std::uint64_t> published;
    std::uint64_t total;  // what the progress reports and the stats give
  } cases[] = {
      {"nothing published: progress by bytes written", std::nullopt, 0},
      {"the published size stands in", body.size(), body.size()},
  };
  for (const Case& c : cases) {
    calls_.clear();
    // Set per case; the fixture is rebuilt for every test, so it does not leak into other tests.
    hooks_.published_size = c.published;
    DownloadStats stats;
    ASSERT_EQ(download_to_file(server_.url("/packed.exe"), target_, hooks_, &stats), 0) << c.what;
    EXPECT_TRUE(failures_.empty()) << c.what;
    EXPECT_EQ(file(), body) << c.what;
    // Written counts unpacked bytes: 120000, not the packed length.
    EXPECT_EQ(stats.written, body.size()) << c.what;
    EXPECT_EQ(stats.total, c.total) << c.what;
    EXPECT_EQ(stats.sha256, digest_of(body)) << c.what;
    ASSERT_FALSE(calls_.empty()) << c.what;
    EXPECT_EQ(calls_.back().total, c.total) << c.what;
    EXPECT_EQ(calls_.back().written, body.size()) << c.what;
  }
}

TEST_F(Download, NothingBeyondTheLimitIsStored) {
  const std::string body = pattern(60000);
  // Announced with its length, and streamed without one.
  server_.handle("GET", "/sized", [body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  // The provider ignores the offset and sends the first 5000 bytes each time; it gives up only
  // past 100 x 60000 bytes, so the client's limit must end it.
  server_.handle("GET", "/endless", [body](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
      // Never ends on its own: the client must stop it.
      if (offset > 100 * body.size()) return false;
      return sink.write(body.data(), 5000);
    });
  });
  struct Case {
    const char* what;
    const char* path;
    std::uint64_t max_bytes;
    std::optional<std::uint64_t> published;
    // The code -6 is the too-large return, paired with DownloadFailure::TooLarge.
    int code;
    bool written_first;  // bytes went to the file before the limit was passed
  } cases[] = {
      {"announced beyond the ceiling", "/sized", 59999, std::nullopt, -6, false},
      {"announced beyond the published size", "/sized", kMaxDownloadBytes, 59999, -6, false},
      {"streamed beyond the ceiling", "/endless", 40000, std::nullopt, -6, true},
      {"streamed beyond the published size", "/endless", kMaxDownloadBytes, 40000, -6, true},
      {"a published size above the ceiling does not raise it", "/endless", 40000, 1000000, -6, true},
      {"exactly the ceiling", "/sized", 60000, std::nullopt, 0, true},
      {"exactly the published size", "/sized", kMaxDownloadBytes, 60000, 0, true},
  };
  for (const Case& c : cases) {
    failures_.clear();
    calls_.clear();
    hooks_.max_bytes = c.max_bytes;
    hooks_.published_size = c.published;
    EXPECT_EQ(download_to_file(server_.url(c.path), target_, hooks_), c.code) << c.what;
    // Announced sizes are refused before a block is written, so no report exists; streamed answers
    // report blocks until the limit is passed.
    EXPECT_EQ(calls_.empty(), !c.written_first) << c.what;
    if (c.code == 0) {
      EXPECT_TRUE(failures_.empty()) << c.what;
      EXPECT_EQ(file(), body) << c.what;
      continue;
    }
    EXPECT_EQ(failures_, std::vector<DownloadFailure>{DownloadFailure::TooLarge}) << c.what;
    // A refused download leaves no partial file behind.
    EXPECT_FALSE(fs::exists(target_)) << c.what << ": a partial file stayed";
    // The effective limit is the smaller of the two; for the case with a published size above the
    // ceiling, min(40000, 1000000) = 40000.
    const std::uint64_t limit = std::min(c.max_bytes, c.published.value_or(c.max_bytes));
    for (const Call& call : calls_) EXPECT_LE(call.written, limit) << c.what;
  }
  EXPECT_EQ(download_failure_message(DownloadFailure::TooLarge), utf8_to_gbk("更新文件超出大小上限，已取消更新。"));
}

TEST_F(Download, EachFailureIsReportedOnce) {
  server_.handle("GET", "/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("Not Found", "text/plain");
  });
  const std::string body = pattern(200000);
  // The handlers keep their own copy: the server may still be sending after the
  // client gave up and this test's locals are gone.
  server_.handle("GET", "/cut", [body](const httplib::Request&, httplib::Response& res) {
    // The answer announces 200000 bytes but sends only the first 100000; returning false on the
    // next call drops the connection, so the body is short.
    res.set_content_provider(body.size(), "application/octet-stream",
                             [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;  // half, then the connection goes
                               return sink.write(body.data(), body.size() / 2);
                             });
  });
  struct Case {
    const char* what;
    std::string url;
    std::string target;
    DownloadFailure failure;
    int code;
  } cases[] = {
      {"nobody listens", "http://127.0.0.1:" + std::to_string(test::free_port()) + "/x", target_,
       DownloadFailure::OpenUrl, -2},
      {"an error page", server_.url("/missing"), target_, DownloadFailure::OpenUrl, -2},
      {"no such folder", server_.url("/cut"), (dir_ / "no" / "f").string(), DownloadFailure::LocalFile, -3},
      {"cut short", server_.url("/cut"), target_, DownloadFailure::Read, -4},
  };
  for (const Case& c : cases) {
    failures_.clear();
    // A file of an earlier attempt goes too.
    std::ofstream(target_) << "earlier attempt";
    // A stale file is written first in each case, so the check below shows that a failure also
    // removes what was there before.
    EXPECT_EQ(download_to_file(c.url, c.target, hooks_), c.code) << c.what;
    // Exactly one failure per attempt, of the kind that matches the code: -2 open URL, -3 local
    // file, -4 read.
    EXPECT_EQ(failures_, std::vector<DownloadFailure>{c.failure}) << c.what;
    // Nothing of a failed download stays beside the executable.
    EXPECT_FALSE(fs::exists(c.target)) << c.what;
    // In the folder case the target lies elsewhere, so the stale file at target_ is untouched; in
    // every other case it is gone.
    EXPECT_EQ(fs::exists(target_), c.target != target_) << c.what;
    fs::remove(target_);
  }
  // The session message is checked byte for byte in the program's code page.
  EXPECT_EQ(download_failure_message(DownloadFailure::Session), "Internet\xc1\xac\xbd\xd3\xb4\xed\xce\xf3!");
}

TEST_F(Download, AStoppedDownloadEndsWithoutAReport) {
  const std::string body = pattern(500000);
  // A copy of its own, as above: the stopped download leaves the server sending.
  server_.handle("GET", "/big", [body](const httplib::Request&, httplib::Response& res) {
    // Sends 8192 bytes per call from the requested offset, more than the client reads before it
    // stops.
    res.set_content_provider(
        body.size(), "application/octet-stream", [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          return sink.write(body.data() + offset, std::min<std::size_t>(8192, body.size() - offset));
        });
  });
  // The control reaches the download through hooks_.control; the recorder stops it at the first
  // report at or past 20000 written bytes.
  DownloadControl control;
  hooks_.control = &control;
  hooks_.progress = [&](std::uint64_t total, std::uint64_t written, std::uint64_t ms, std::uint64_t run) {
    calls_.push_back({total, written, ms, run});
    if (written >= 20000) control.stop();  // as a confirmed close does, from another thread
  };
  // -5 marks a stopped download; a stop is not a failure, so the fail hook stays silent and the
  // partial file is removed.
  EXPECT_EQ(download_to_file(server_.url("/big"), target_, hooks_), -5);
  EXPECT_TRUE(failures_.empty());
  EXPECT_FALSE(fs::exists(target_)) << "the partial file stayed";
  ASSERT_FALSE(calls_.empty());
  // Once stopped, nothing starts again.
  EXPECT_EQ(download_to_file(server_.url("/big"), target_, hooks_), -5);
  // The second call also stops without a failure report.
  EXPECT_TRUE(failures_.empty());
}

// A host that drips the download (a byte now and then) or stops sending ends it
// with its own message instead of holding the update window for ever; one that
// keeps the pace finishes. The limits (30 s without a byte, 1 KB/s over 60 s) are
// scaled down here.
TEST_F(Download, AStalledOrCrawlingDownloadEndsWithItsMessage) {
  using namespace std::chrono_literals;
  // Scaled limits: 400 ms without a byte counts as a stall, and less than 100 bytes a second over
  // a 600 ms window counts as a crawl.
  hooks_.stall_limit_ms = 400;
  hooks_.minimum_rate = 100;  // bytes per second
  hooks_.rate_window_ms = 600;
  struct Case {
    const char* what;
    test::HostileServer::Behaviour behaviour;
    int code;
    // An upper bound on the run time, proving the download gave up instead of waiting out the
    // server.
    long at_most_ms;
  } cases[] = {
      {"dripped, 20 bytes a second", test::HostileServer::drip_body(50ms, false), -7, 3000},
      {"stopped after 3 bytes",
       [](test::HostileServer::Link& link, const std::string&) {
         // It promises 100 bytes, sends 3 and then stays silent for 10 s; the 400 ms stall limit
         // must end the download well before that.
         if (link.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nabc")) link.pause(10s);
       },
       -7, 3000},
      {"400 bytes a second",
       [](test::HostileServer::Link& link, const std::string&) {
         if (!link.write("HTTP/1.1 200 OK\r\nContent-Length: 480\r\nConnection: close\r\n\r\n")) return;
         // 40 bytes every 100 ms is about 400 bytes a second, four times the minimum rate, so all
         // 480 bytes arrive in about 1.2 s.
         for (int i = 0; i < 12; ++i)
           if (!link.pause(100ms) || !link.write(std::string(40, 'p'))) return;
       },
       0, 5000},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh server that plays its behaviour on the raw connection.
    test::HostileServer server(c.behaviour);
    ASSERT_TRUE(server.ok());
    failures_.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(download_to_file(server.url("/u.exe"), target_, hooks_), c.code) << c.what;
    const long ms = test::elapsed_ms(start);
    EXPECT_LT(ms, c.at_most_ms) << c.what;
    // The time is printed to show how far below its bound each case ended.
    std::printf("%s: %ld ms\n", c.what, ms);
    if (c.code == 0) {
      EXPECT_TRUE(failures_.empty()) << c.what;
      EXPECT_EQ(file(), std::string(480, 'p'));
    } else {
      EXPECT_EQ(failures_, std::vector<DownloadFailure>{DownloadFailure::TooSlow}) << c.what;
      EXPECT_FALSE(fs::exists(target_)) << c.what;
    }
  }
  EXPECT_EQ(download_failure_message(DownloadFailure::TooSlow), utf8_to_gbk("更新下载过慢或已中断，已取消更新。"));
}

// The agent is "Agent" followed only by decimal digits, and there is at least one digit because
// the size is above 5.
TEST(DownloadAgent, IsAgentAndTheUptime) {
  const Text agent = download_user_agent();
  ASSERT_GT(agent.size(), 5u);
  EXPECT_EQ(agent.substr(0, 5), "Agent");
  EXPECT_EQ(agent.find_first_not_of("0123456789", 5), std::string::npos);
}

}  // namespace
}  // namespace rd
