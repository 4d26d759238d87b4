// SPDX-License-Identifier: MIT
// The transfer core on its own, with a bare libcurl handle against a loopback
// server: which block of the head it keeps, and which limit ended an exchange.
#include "platform/detail/curl_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/test_server.h"

namespace rd {
namespace {

using detail::CurlTransfer;
using test::TestServer;

// Collects what one run reports: libcurl's result code, the head the transfer kept, the body the
// write callback gathered, and the three flags that tell which limit or rule stopped the exchange.
struct Outcome {
  CURLcode rc = CURLE_OK;
  detail::AnswerHead head;
  std::string body;
  bool refused = false;
  bool stalled = false;
  bool redirect_refused = false;
};

// Runs one transfer on a fresh easy handle. attach comes before the options are set and begin
// comes before curl_easy_perform, because perform drives the callbacks that begin installs. Head
// and flags are read after perform returns and before cleanup frees the handle. A non-empty
// post_body turns the request into a POST.
Outcome run(const std::string& url, const CurlTransfer::Limits& limits, const std::string& post_body = {}) {
  detail::ensure_curl_initialised();
  CURL* easy = curl_easy_init();
  CurlTransfer transfer;
  transfer.attach(easy);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Without NOSIGNAL, libcurl may use signals for its time-outs, which does not mix with a test
  // process that runs server threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  // libcurl itself follows redirects and keeps a POST a POST on every redirect code. So when a
  // body is refused across origins, only the transfer can have done it.
  curl_easy_setopt(easy, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  if (!post_body.empty()) {
    // libcurl does not copy POSTFIELDS, so the string must live until perform returns. It does,
    // because it is a parameter of run.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, post_body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body.size()));
  }
  Outcome out;
  // The write callback appends each piece to out.body and returns n to take all of it. It captures
  // out by reference, so out must be declared before begin.
  transfer.begin(
      limits,
      [&out](const char* data, std::size_t n) {
        out.body.append(data, n);
        return n;
      },
      !post_body.empty(), url.c_str());
  // Blocks until the exchange ends. When a limit stops it, rc is an error code rather than
  // CURLE_OK.
  out.rc = curl_easy_perform(easy);
  out.head = transfer.head();
  out.refused = transfer.refused();
  out.stalled = transfer.stalled();
  out.redirect_refused = transfer.redirect_refused();
  curl_easy_cleanup(easy);
  return out;
}

// Limits wide enough that none ends a loopback exchange: 1 MiB of body, 5 s for the connection
// phase, for sending and for receiving, and 20 s overall. The limit test narrows single fields
// from here.
CurlTransfer::Limits generous() {
  CurlTransfer::Limits limits;
  limits.max_body_bytes = 1024 * 1024;
  limits.connection_phase_ms = 5000;
  limits.deadline_ms = 20000;
  limits.send_ms = 5000;
  limits.receive_ms = 5000;
  return limits;
}

class CurlTransferTest : public ::testing::Test {
 protected:
  // Asserts the loopback server came up, so no test runs against a server that failed to start.
  void SetUp() override { ASSERT_TRUE(server.ok()); }
  TestServer server;
};

// /from answers a redirect that carries X-Hop, and /to answers 200 with X-Final. After the hop,
// the head holds only the last block: status 200, no Location, X-Final present and X-Hop absent.
TEST_F(CurlTransferTest, KeepsTheFinalBlockOfTheHeadAfterARedirect) {
  server.handle("GET", "/from", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Hop", "first");
    res.set_redirect("/to");
  });
  server.handle("GET", "/to", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Final", "yes");
    res.set_content("done", "text/plain");
  });
  const Outcome out = run(server.url("/from"), generous());
  ASSERT_EQ(out.rc, CURLE_OK);
  EXPECT_EQ(out.head.status, 200);
  EXPECT_EQ(out.head.reason, "OK");
  EXPECT_TRUE(out.head.complete);
  EXPECT_FALSE(out.head.has_location);
  EXPECT_EQ(out.body, "done");
  const std::string lines = out.head.crlf_lines();
  EXPECT_NE(lines.find("X-Final: yes\r\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("X-Hop"), std::string::npos) << lines;
  // The whole block is the status line with its CRLF, then the header lines, then the empty line
  // that ends the head.
  EXPECT_EQ(out.head.crlf_block(), out.head.status_line + "\r\n" + lines + "\r\n");
  EXPECT_FALSE(out.refused || out.stalled || out.redirect_refused);
}

// Each limit ends its exchange and says which one it was.
TEST_F(CurlTransferTest, TellsWhichLimitEndedTheExchange) {
  // Four 64 KiB blocks, 256 KiB in all, sent chunked, so no Content-Length gives the size in
  // advance.
  server.handle("GET", "/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
      const std::string block(64 * 1024, 'x');
      for (int i = 0; i < 4; ++i) sink.write(block.data(), block.size());
      sink.done();
      return true;
    });
  });
  server.handle("GET", "/announced", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(300 * 1024, 'y'), "text/plain");
  });
  server.handle("GET", "/long-head", [](const httplib::Request&, httplib::Response& res) {
    // Forty headers of over 100 bytes each put the head past 4 KiB, twice the 2 KiB head limit of
    // its case.
    for (int i = 0; i < 40; ++i) res.set_header("X-Line-" + std::to_string(i), std::string(100, 'h'));
    res.set_content("ok", "text/plain");
  });
  server.handle("GET", "/stops", [](const httplib::Request&, httplib::Response& res) {
    // Five bytes go out, then the next call sleeps 1.5 s before ending the body. That pause is
    // five times the 300 ms receive limit of its case.
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("first", 5);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      sink.done();
      return true;
    });
  });

  struct Case {
    const char* path;
    std::uint64_t max_body;
    std::size_t max_head;
    long receive_ms;
    bool refused;
    bool stalled;
  };
  const Case cases[] = {
      {"/big", 100 * 1024, 256 * 1024, 5000, true, false},         // unannounced body over the limit
      {"/announced", 100 * 1024, 256 * 1024, 5000, false, false},  // refused by its Content-Length
      {"/long-head", 1024, 2 * 1024, 5000, true, false},           // head over its limit
      {"/stops", 1024, 256 * 1024, 300, false, true},              // no progress for longer than the limit
  };
  // Each case starts from generous and narrows only the body limit, head limit and receive
  // time-out. Every case must end in an error, with the expected flags and a body no larger than
  // the body limit. For example, /big must stop at or below 100 KiB of its 256 KiB.
  for (const Case& c : cases) {
    CurlTransfer::Limits limits = generous();
    limits.max_body_bytes = c.max_body;
    limits.max_head_bytes = c.max_head;
    limits.receive_ms = c.receive_ms;
    const Outcome out = run(server.url(c.path), limits);
    EXPECT_NE(out.rc, CURLE_OK) << c.path;
    EXPECT_EQ(out.refused, c.refused) << c.path;
    EXPECT_EQ(out.stalled, c.stalled) << c.path;
    EXPECT_LE(out.body.size(), c.max_body) << c.path;
  }
}

// The second server listens on another port, and so is another origin. The POST to /form is
// answered 307 with a Location pointing there. The kept head must be that 307 with its Location,
// and the other server must count no request.
TEST_F(CurlTransferTest, ABodyNeverFollowsARedirectToAnotherOrigin) {
  TestServer other;
  ASSERT_TRUE(other.ok());
  const std::string elsewhere = other.url("/take");
  server.handle("POST", "/form",
                [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(elsewhere, 307); });
  const Outcome out = run(server.url("/form"), generous(), "password=secret");
  EXPECT_TRUE(out.redirect_refused);
  EXPECT_EQ(out.head.status, 307);
  EXPECT_TRUE(out.head.has_location);
  EXPECT_EQ(other.count(), 0u);
}

}  // namespace
}  // namespace rd
