// SPDX-License-Identifier: MIT
#include "platform/http_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "support/hostile_server.h"
#include "support/scoped_deadlines.h"
#include "support/test_certificates.h"

namespace rd::http {
namespace {

// A plain-socket HTTP/1.1 server on loopback whose answers the test writes byte for
// byte, so broken and unusual responses can be produced. It keeps connections alive
// and counts them.
struct RawRequest {
  std::string head;  // request line and header lines
  std::string body;
  int connection = 0;  // 1-based number of the connection it came on
};

struct RawReply {
  std::string bytes;
  bool close_after = false;  // close the connection after writing
  bool hang = false;         // write nothing and keep the connection open
};

class RawServer {
 public:
  using Responder = std::function<RawReply(const RawRequest&)>;

  // With answer_at_once the reply is written as soon as a connection comes in,
  // before anything is read (a peer that does not speak the client's protocol).
  explicit RawServer(Responder respond, bool answer_at_once = false)
      : respond_(std::move(respond)), answer_at_once_(answer_at_once) {
    // Port 0 lets the kernel pick a free port on loopback; getsockname reads the chosen port back
    // into port_ before the accept thread starts.
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(listener_, 16);
    socklen_t len = sizeof(addr);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  // Teardown order: stop_ ends every loop, and closing the listener lets the accept loop leave
  // within one 100 ms poll. The accept thread is joined before workers_ is read, since accept_loop
  // appends to it. Each still-open connection is then shut down, so a worker blocked in recv gets
  // 0 and finishes. Only after that are the workers joined.
  ~RawServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accept_thread_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only shutdown here: each fd is closed by its own worker in finish, which also removes it
      // from open_fds_.
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
  }

  int port() const { return port_; }
  // Counts TCP connections accepted so far, so a test can tell whether the client reused one.
  int connections() const { return connections_; }
  // Returns a copy taken under the lock, because worker threads append while tests read.
  std::vector<RawRequest> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  // The 100 ms poll bounds how long stop_ goes unseen. Each accepted socket gets a 1-based number
  // and a worker of its own. Its fd is registered under the lock, so the destructor can shut it
  // down.
  void accept_loop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      const int number = ++connections_;
      std::lock_guard<std::mutex> lock(mutex_);
      open_fds_.push_back(fd);
      workers_.emplace_back([this, fd, number] { serve(fd, number); });
    }
  }

  // Serves one keep-alive connection request by request. It reads until the blank line, takes
  // Content-Length case-insensitively, reads exactly that many body bytes, records the request and
  // writes the reply. Bytes past the body stay in buffer for the next request. End of stream, a
  // hang reply or close_after all end in finish.
  void serve(int fd, int number) {
    std::string buffer;
    char chunk[4096];
    // The reply goes out before anything is read, and the connection is closed. A TLS client thus
    // gets plain HTTP bytes in answer to its handshake.
    if (answer_at_once_) {
      const RawReply reply = respond_(RawRequest{});
      ::send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
      return finish(fd);
    }
    for (;;) {
      std::size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) return finish(fd);
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      RawRequest request;
      // The head keeps the CRLF of the last header line but not the blank line. So every header
      // line, the last included, is preceded by CRLF, and the search below never matches the
      // request line.
      request.head = buffer.substr(0, head_end + 2);
      request.connection = number;
      std::size_t length = 0;
      std::string lower = request.head;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto cl = lower.find("\r\ncontent-length:");
      // 17 skips "\r\ncontent-length:" (2 + 15 characters). stoul skips the space and stops at the
      // CR, so "\r\ncontent-length: 7\r\n" gives 7. With no such line, length stays 0 and no body
      // is read.
      if (cl != std::string::npos) length = std::stoul(lower.substr(cl + 17));
      // Drops the head and its four-byte terminator; what follows is body and any later request.
      buffer.erase(0, head_end + 4);
      while (buffer.size() < length) {
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) return finish(fd);
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the responder runs, so the test sees the request even when the reply
        // hangs or closes the connection.
        requests_.push_back(request);
      }
      const RawReply reply = respond_(request);
      if (reply.hang) {
        // Reads and discards until the client closes or the destructor's shutdown makes recv
        // return 0.
        while (!stop_ && ::recv(fd, chunk, sizeof(chunk), 0) > 0) {
        }
        return finish(fd);
      }
      ::send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
      // Writes use MSG_NOSIGNAL, so a client that has already gone makes send fail instead of
      // raising SIGPIPE. Without close_after, the loop waits for the next request on the same
      // connection.
      if (reply.close_after) return finish(fd);
    }
  }

  void finish(int fd) {
    // The lock keeps the destructor's shutdown loop from touching this fd between its close and
    // its removal from open_fds_.
    std::lock_guard<std::mutex> lock(mutex_);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }

  Responder respond_;
  bool answer_at_once_ = false;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it while the accept and worker threads read it.
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread accept_thread_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::vector<RawRequest> requests_;
};

// Builds a 200 reply whose Content-Length matches the body. Each extra header must end in CRLF:
// ok("end", "X-Final: yes\r\n") gives "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-Final:
// yes\r\n\r\nend".
RawReply ok(const std::string& body, const std::string& extra_headers = "") {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body};
}

// A port nothing listens on: bound and closed again.
int closed_port() {
  // The socket is bound to port 0 to learn a free port, never listened on, and closed before the
  // port is returned.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string header_line(const std::string& head, const std::string& name) {
  std::string lower_head = head, lower_name = "\r\n" + name + ":";
  for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : lower_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto pos = lower_head.find(lower_name);
  if (pos == std::string::npos) return "<none>";
  const auto end = head.find("\r\n", pos + 2);
  return head.substr(pos + 2, end - pos - 2);
}

// Counts the header lines with that name, in any case, so a test can tell one line from two; for
// example, the X-Add head gives 2.
int count_lines(const std::string& head, const std::string& name) {
  int n = 0;
  std::string lower_head = head, lower_name = "\r\n" + name + ":";
  for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : lower_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto pos = lower_head.find(lower_name); pos != std::string::npos; pos = lower_head.find(lower_name, pos + 1))
    ++n;
  return n;
}

// One session with handles closed at the end of the test.
class Session {
 public:
  // Opens a session with this user agent. The destructor closes the kept handles in reverse order,
  // so requests go before the connections they were opened on, and the session handle goes last.
  Session() : handle_(open(u"RdTest/1.0")) {}
  ~Session() {
    for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) close_handle(*it);
    close_handle(handle_);
  }
  Handle handle() const { return handle_; }
  Handle connection(int port) { return keep(connect(handle_, u"127.0.0.1", port)); }
  Handle request(Handle connection, std::u16string_view verb, std::u16string_view object, std::uint32_t flags = 0) {
    return keep(open_request(connection, verb, object, flags));
  }
  // Records only non-null handles, so a failed open leaves nothing to close.
  Handle keep(Handle h) {
    if (h) handles_.push_back(h);
    return h;
  }

 private:
  Handle handle_;
  std::vector<Handle> handles_;
};

// Sends the body as both the optional data and the total length, then waits for the response. It
// is true only if both steps succeed, so last_error tells which one failed.
bool send(Handle request, std::string_view body = {}) {
  return send_request(request, {}, body.data(), static_cast<std::uint32_t>(body.size()),
                      static_cast<std::uint32_t>(body.size())) &&
         receive_response(request);
}

// Reads as much as query_data_available reports, until it reports 0 or a call fails. Only the got
// bytes of each read are kept, since a read may return fewer than asked.
std::string read_all(Handle request) {
  std::string out;
  std::uint32_t available = 0;
  while (query_data_available(request, &available) && available > 0) {
    std::string chunk(available, '\0');
    std::uint32_t got = 0;
    if (!read_data(request, chunk.data(), available, &got)) break;
    out.append(chunk, 0, got);
  }
  return out;
}

// The cases show the default ports 80 and 443, a scheme matched in any case and a host kept as
// written. An empty port after the colon means the default, user info is dropped, and brackets are
// taken off an IPv6 host. Query and fragment go to extra.
TEST(HttpSession, CrackUrlSplitsTheComponents) {
  struct Case {
    std::u16string url;
    int scheme;
    std::u16string host;
    int port;
    std::u16string path;
    std::u16string extra;
  };
  const Case cases[] = {
      {u"http://host/path/a.html?q=1#frag", kSchemeHttp, u"host", 80, u"/path/a.html", u"?q=1#frag"},
      {u"HTTPS://Host.Example:8443", kSchemeHttps, u"Host.Example", 8443, u"", u""},
      {u"https://h", kSchemeHttps, u"h", 443, u"", u""},
      {u"http://h:/x", kSchemeHttp, u"h", 80, u"/x", u""},
      {u"http://user:pw@h:81?x", kSchemeHttp, u"h", 81, u"", u"?x"},
      {u"http://[::1]:8080/v6", kSchemeHttp, u"::1", 8080, u"/v6", u""},
  };
  for (const auto& c : cases) {
    UrlComponents parts;
    ASSERT_TRUE(crack_url(c.url, parts)) << from_wide(c.url, CodePage::Utf8);
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.extra, c.extra);
  }
  // An unknown or missing scheme gives the unrecognised-scheme error. A port with letters, a port
  // above 65535 or an empty host gives the invalid-URL error.
  const std::pair<std::u16string, std::uint32_t> bad[] = {
      {u"ftp://host/", kErrorUnrecognizedScheme}, {u"host/path", kErrorUnrecognizedScheme},
      {u"http://host:80a/", kErrorInvalidUrl},    {u"http://host:70000/", kErrorInvalidUrl},
      {u"http:///path", kErrorInvalidUrl},
  };
  for (const auto& [url, error] : bad) {
    UrlComponents parts;
    EXPECT_FALSE(crack_url(url, parts)) << from_wide(url, CodePage::Utf8);
    EXPECT_EQ(last_error(), error) << from_wide(url, CodePage::Utf8);
  }
}

TEST(HttpSession, ExchangeGivesHeadersStatusAndBody) {
  RawServer server([](const RawRequest&) {
    // Line ends of LF alone are given back as CR LF.
    return RawReply{"HTTP/1.1 201 Created Here\nX-One: 1\nContent-Length: 5\n\nhello"};
  });
  Session s;
  Handle c = s.connection(server.port());
  Handle r = s.request(c, u"POST", u"/submit?x=1");
  ASSERT_TRUE(send(r, "a=1&b=2"));

  // With no buffer, the call fails and reports the bytes needed in UTF-16, terminator included. A
  // text of N characters needs (N + 1) * 2.
  std::uint32_t size = 0;
  EXPECT_FALSE(query_headers(r, kQueryRawHeadersCrlf, nullptr, &size));
  EXPECT_EQ(last_error(), kErrorInsufficientBuffer);
  const std::u16string expected = u"HTTP/1.1 201 Created Here\r\nX-One: 1\r\nContent-Length: 5\r\n\r\n";
  EXPECT_EQ(size, (expected.size() + 1) * 2);
  std::u16string buffer(size / 2, u'\0');
  // Two bytes short, with no room for the terminator, still fails. On success, size becomes the
  // byte count without the terminator.
  std::uint32_t small = size - 2;
  EXPECT_FALSE(query_headers(r, kQueryRawHeadersCrlf, buffer.data(), &small));
  ASSERT_TRUE(query_headers(r, kQueryRawHeadersCrlf, buffer.data(), &size));
  EXPECT_EQ(size, expected.size() * 2);
  EXPECT_EQ(buffer.substr(0, size / 2), expected);

  WideText text;
  ASSERT_TRUE(query_header_text(r, kQueryStatusCode, text));
  EXPECT_EQ(text, u"201");
  ASSERT_TRUE(query_header_text(r, kQueryStatusText, text));
  EXPECT_EQ(text, u"Created Here");
  EXPECT_EQ(read_all(r), "hello");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head.substr(0, requests[0].head.find("\r\n")), "POST /submit?x=1 HTTP/1.1");
  EXPECT_EQ(requests[0].body, "a=1&b=2");
  // Only what the platform itself sends: no Accept, no form content type, no Expect.
  EXPECT_EQ(header_line(requests[0].head, "User-Agent"), "User-Agent: RdTest/1.0");
  EXPECT_EQ(header_line(requests[0].head, "Accept"), "<none>");
  EXPECT_EQ(header_line(requests[0].head, "Content-Type"), "<none>");
  EXPECT_EQ(header_line(requests[0].head, "Expect"), "<none>");
}

// Before send, header and data queries fail with the incorrect-state error, and receive_response
// has nothing to wait for. A made-up handle value and a session handle given to a request call
// fail with their own errors. The empty verb and object go out as GET and "/", as the last check
// shows.
TEST(HttpSession, QueriesBeforeAResponseFail) {
  RawServer server([](const RawRequest&) { return ok("x"); });
  Session s;
  Handle r = s.request(s.connection(server.port()), u"", u"");
  std::uint32_t size = 0, available = 0;
  EXPECT_FALSE(query_headers(r, kQueryStatusCode, nullptr, &size));
  EXPECT_EQ(last_error(), kErrorIncorrectHandleState);
  EXPECT_FALSE(query_data_available(r, &available));
  EXPECT_FALSE(receive_response(r));
  EXPECT_FALSE(send_request(reinterpret_cast<Handle>(0x1234), {}, nullptr, 0, 0));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  EXPECT_FALSE(add_request_headers(s.handle(), u"A:1", kAddReqAdd));
  EXPECT_EQ(last_error(), kErrorIncorrectHandleType);
  ASSERT_TRUE(send(r));
  EXPECT_EQ(server.requests().at(0).head.substr(0, 14), "GET / HTTP/1.1");
}

TEST(HttpSession, ConnectionKeepsItsTcpConnection) {
  RawServer first([](const RawRequest&) { return ok("1"); });
  RawServer second([](const RawRequest&) { return ok("2"); });
  Session s;
  Handle c1 = s.connection(first.port());
  // statistics are counters across the process, so the checks use differences from this snapshot.
  const auto before = statistics();
  for (int i = 0; i < 3; ++i) {
    Handle r = s.request(c1, u"GET", u"/n");
    ASSERT_TRUE(send(r));
    EXPECT_EQ(read_all(r), "1");
  }
  EXPECT_EQ(first.connections(), 1);
  EXPECT_EQ(statistics().exchanges - before.exchanges, 3u);
  EXPECT_EQ(statistics().connections - before.connections, 1u);

  // A second connection handle to another server opens its own TCP connection and leaves the first
  // server's count at one.
  Handle c2 = s.connection(second.port());
  ASSERT_TRUE(send(s.request(c2, u"GET", u"/")));
  EXPECT_EQ(second.connections(), 1);
  EXPECT_EQ(first.connections(), 1);
}

// One connection handle serves requests of every kind in turn; nothing of one
// request (verb, body, headers, credentials, options) may leak into the next.
TEST(HttpSession, ConsecutiveRequestsDoNotInheritFromEachOther) {
  // Echoes verb, Content-Length, Authorization, X-Once and body, joined by "|". The HEAD answer
  // announces five bytes but sends none, so the client must read no body for HEAD, or the next
  // request on this connection would fail.
  RawServer server([](const RawRequest& req) {
    if (req.head.rfind("HEAD ", 0) == 0) return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"};
    return ok(req.head.substr(0, req.head.find(' ')) + "|" + header_line(req.head, "Content-Length") + "|" +
              header_line(req.head, "Authorization") + "|" + header_line(req.head, "X-Once") + "|" + req.body);
  });
  Session s;
  Handle c = s.connection(server.port());
  struct Step {
    std::u16string verb;
    std::string body;
    bool credentials;
    bool extra_header;
    std::string expected;  // the server's echo; HEAD answers carry no body
  };
  // The echoes show that a POST with an empty body still sends Content-Length: 0 and a GET with a
  // body sends its length. An empty verb goes out as GET. Credentials and X-Once appear only on
  // the steps that set them.
  const Step steps[] = {
      {u"POST", "a=1", true, true, "POST|Content-Length: 3|Authorization: Basic dTpw|X-Once: 1|a=1"},
      {u"GET", "", false, false, "GET|<none>|<none>|<none>|"},
      {u"HEAD", "", false, false, ""},
      {u"PUT", "put body", false, true, "PUT|Content-Length: 8|<none>|X-Once: 1|put body"},
      {u"DELETE", "", false, false, "DELETE|<none>|<none>|<none>|"},
      {u"POST", "", false, false, "POST|Content-Length: 0|<none>|<none>|"},
      {u"GET", "q=2", false, false, "GET|Content-Length: 3|<none>|<none>|q=2"},
      {u"", "", true, false, "GET|<none>|Authorization: Basic dTpw|<none>|"},
      {u"POST", "x", false, false, "POST|Content-Length: 1|<none>|<none>|x"},
  };
  for (const auto& step : steps) {
    Handle r = s.request(c, step.verb, u"/v");
    if (step.credentials) {
      ASSERT_TRUE(set_credentials(r, kAuthTargetServer, kAuthSchemeBasic, u"u", u"p"));
    }
    if (step.extra_header) {
      ASSERT_TRUE(add_request_headers(r, u"X-Once: 1", kAddReqAdd));
    }
    ASSERT_TRUE(send(r, step.body));
    EXPECT_EQ(read_all(r), step.expected) << from_wide(step.verb, CodePage::Utf8);
  }
  // All nine steps, each with its own verb, body and headers, travelled on a single TCP
  // connection.
  EXPECT_EQ(server.connections(), 1);
}

// Add appends even when the name is already there, in any case. AddIfNew fails when it is there,
// and Replace alone fails when it is not. Add with Replace adds a header that is absent and
// replaces one that is present. One call may carry several CRLF-separated lines, and a line with
// no colon is an invalid header.
TEST(HttpSession, HeaderModifiers) {
  RawServer server([](const RawRequest&) { return ok(""); });
  Session s;
  Handle c = s.connection(server.port());
  Handle r = s.request(c, u"GET", u"/");
  EXPECT_TRUE(add_request_headers(r, u"X-Add: 1", kAddReqAdd));
  EXPECT_TRUE(add_request_headers(r, u"x-add:2", kAddReqAdd));  // a second line
  EXPECT_FALSE(add_request_headers(r, u"X-Add: 3", kAddReqAddIfNew));
  EXPECT_EQ(last_error(), kErrorHeaderAlreadyExists);
  EXPECT_TRUE(add_request_headers(r, u"X-New: n", kAddReqAddIfNew));
  EXPECT_FALSE(add_request_headers(r, u"X-Absent: v", kAddReqReplace));
  EXPECT_EQ(last_error(), kErrorHeaderNotFound);
  EXPECT_TRUE(add_request_headers(r, u"X-Rep: old\r\nX-Gone: g", kAddReqAdd | kAddReqReplace));
  EXPECT_TRUE(add_request_headers(r, u"X-Rep: new", kAddReqAdd | kAddReqReplace));
  EXPECT_TRUE(add_request_headers(r, u"X-Gone:", kAddReqReplace));  // REPLACE with no value removes
  EXPECT_TRUE(add_request_headers(r, u"Accept: text/html", kAddReqAdd));
  EXPECT_FALSE(add_request_headers(r, u"no colon here", kAddReqAdd));
  EXPECT_EQ(last_error(), kErrorInvalidHeader);
  // Code page 936 text travels as its bytes.
  EXPECT_TRUE(add_request_headers(r, u"X-Zh: 中文", kAddReqAdd));
  ASSERT_TRUE(send(r));

  // The server's recording of the head shows what went out on the wire.
  const std::string head = server.requests().at(0).head;
  EXPECT_EQ(count_lines(head, "X-Add"), 2);
  EXPECT_EQ(header_line(head, "X-New"), "X-New: n");
  EXPECT_EQ(header_line(head, "X-Rep"), "X-Rep: new");
  EXPECT_EQ(count_lines(head, "X-Rep"), 1);
  EXPECT_EQ(header_line(head, "X-Gone"), "<none>");
  EXPECT_EQ(header_line(head, "X-Absent"), "<none>");
  EXPECT_EQ(header_line(head, "Accept"), "Accept: text/html");
  EXPECT_EQ(header_line(head, "X-Zh"), "X-Zh: \xD6\xD0\xCE\xC4");
}

// Each kind of failure maps to its own error. A port with no listener gives cannot-connect. A
// connection accepted and closed without a byte gives connection-error. TLS answered with plain
// HTTP gives secure-failure.
TEST(HttpSession, ConnectFailuresAndBrokenConnections) {
  Session s;
  ASSERT_TRUE(set_timeouts(s.handle(), 0, 5000, 5000, 5000));
  // Nothing listens: cannot connect.
  Handle r = s.request(s.connection(closed_port()), u"GET", u"/");
  EXPECT_FALSE(send(r));
  EXPECT_EQ(last_error(), kErrorCannotConnect);

  // The server takes the connection and drops it without an answer.
  RawServer dropper([](const RawRequest&) { return RawReply{"", true}; });
  // The dropper's reply has no bytes and close_after set, so it reads the request and closes.
  r = s.request(s.connection(dropper.port()), u"GET", u"/");
  EXPECT_FALSE(send(r));
  EXPECT_EQ(last_error(), kErrorConnectionError);

  // Speaking TLS to a plain HTTP server fails the secure channel.
  RawServer plain([](const RawRequest&) { return ok("plain"); }, true);
  // The plain server answers at once, so the TLS handshake receives HTTP bytes.
  r = s.request(s.connection(plain.port()), u"GET", u"/", kFlagSecure);
  EXPECT_FALSE(send(r));
  EXPECT_EQ(last_error(), kErrorSecureFailure);
}

TEST(HttpSession, BodyCutShortIsReadUpToTheBreak) {
  // Announces 100 bytes, sends 10 and closes. The head is complete, so send succeeds. The 10 bytes
  // can be read, and the next query then reports the broken connection instead of a clean end.
  RawServer server([](const RawRequest&) {
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", true};
  });
  Session s;
  Handle r = s.request(s.connection(server.port()), u"GET", u"/");
  ASSERT_TRUE(send(r));
  std::uint32_t available = 0;
  ASSERT_TRUE(query_data_available(r, &available));
  EXPECT_EQ(available, 10u);
  char buffer[16];
  std::uint32_t got = 0;
  ASSERT_TRUE(read_data(r, buffer, sizeof(buffer), &got));
  EXPECT_EQ(std::string(buffer, got), "0123456789");
  EXPECT_FALSE(query_data_available(r, &available));
  EXPECT_EQ(last_error(), kErrorConnectionError);
}

TEST(HttpSession, ReceiveTimeOut) {
  // With hang set, the server reads the request and never answers, so only a time-out can end the
  // exchange.
  RawServer server([](const RawRequest&) { return RawReply{"", false, true}; });
  Session s;
  ASSERT_TRUE(set_timeouts(s.handle(), 0, 2000, 2000, 300));
  EXPECT_FALSE(set_timeouts(s.handle(), -2, 0, 0, 0));
  Handle r = s.request(s.connection(server.port()), u"GET", u"/");
  EXPECT_FALSE(send(r));
  EXPECT_EQ(last_error(), kErrorTimeout);
}

// The 302 to /end is followed, and status and raw headers come from the final response only. Once
// redirects are disabled on a request, the 302 itself is its response.
TEST(HttpSession, RedirectsAreFollowedUnlessDisabled) {
  RawServer server([](const RawRequest& req) {
    if (req.head.rfind("GET /start", 0) == 0)
      return RawReply{"HTTP/1.1 302 Found\r\nLocation: /end\r\nContent-Length: 0\r\n\r\n"};
    return ok("end", "X-Final: yes\r\n");
  });
  Session s;
  Handle c = s.connection(server.port());
  Handle r = s.request(c, u"GET", u"/start");
  ASSERT_TRUE(send(r));
  WideText code, headers;
  ASSERT_TRUE(query_header_text(r, kQueryStatusCode, code));
  EXPECT_EQ(code, u"200");
  ASSERT_TRUE(query_header_text(r, kQueryRawHeadersCrlf, headers));
  EXPECT_EQ(headers.find(u"302"), WideText::npos) << "only the final response's headers";
  EXPECT_NE(headers.find(u"X-Final: yes"), WideText::npos);
  EXPECT_EQ(read_all(r), "end");

  r = s.request(c, u"GET", u"/start");
  const std::uint32_t disable = kDisableRedirects;
  ASSERT_TRUE(set_option(r, kOptionDisableFeature, &disable, sizeof(disable)));
  ASSERT_TRUE(send(r));
  ASSERT_TRUE(query_header_text(r, kQueryStatusCode, code));
  EXPECT_EQ(code, u"302");
}

TEST(HttpSession, SessionCookiesUnlessDisabled) {
  // /set sets a session cookie, and every other path echoes the Cookie line it got. The jar
  // belongs to the session: a request on it sends the cookie, while a new session sends none.
  RawServer server([](const RawRequest& req) {
    if (req.head.rfind("GET /set", 0) == 0) return ok("", "Set-Cookie: sid=abc; Path=/\r\n");
    return ok(header_line(req.head, "Cookie"));
  });
  Session s;
  Handle c = s.connection(server.port());
  ASSERT_TRUE(send(s.request(c, u"GET", u"/set")));
  Handle r = s.request(c, u"GET", u"/echo");
  ASSERT_TRUE(send(r));
  EXPECT_EQ(read_all(r), "Cookie: sid=abc");

  // With cookies off, the jar's cookie stays out and only the caller's own Cookie line is sent.
  r = s.request(c, u"GET", u"/echo");
  const std::uint32_t disable = kDisableCookies;
  ASSERT_TRUE(set_option(r, kOptionDisableFeature, &disable, sizeof(disable)));
  ASSERT_TRUE(add_request_headers(r, u"Cookie: mine=1", kAddReqAdd));
  ASSERT_TRUE(send(r));
  EXPECT_EQ(read_all(r), "Cookie: mine=1");

  // Another session has a jar of its own.
  Session other;
  r = other.request(other.connection(server.port()), u"GET", u"/echo");
  ASSERT_TRUE(send(r));
  EXPECT_EQ(read_all(r), "<none>");
}

// A request with cookies off keeps nothing of its answer's cookies: neither in a
// jar of its own for later cookies-off requests nor in the session's jar. Only the
// Cookie line the caller sets goes out.
TEST(HttpSession, CookiesOffKeepsNoJar) {
  // /set and /sid set cookies. Other paths echo how many Cookie lines arrived and the first one,
  // so "1|Cookie: title=1" proves one line and no merged jar cookie.
  RawServer server([](const RawRequest& req) {
    if (req.head.rfind("GET /set", 0) == 0) return ok("", "Set-Cookie: leaked=1; Path=/\r\n");
    if (req.head.rfind("GET /sid", 0) == 0) return ok("", "Set-Cookie: sid=abc; Path=/\r\n");
    return ok(std::to_string(count_lines(req.head, "Cookie")) + "|" + header_line(req.head, "Cookie"));
  });
  Session s;
  Handle c = s.connection(server.port());
  const std::uint32_t disable = kDisableCookies;
  // Sends a request on c with cookies off, plus an optional Cookie line, and returns the body. It
  // captures c by reference, so the later reassignment of c sends its calls on the fresh
  // connection.
  auto cookies_off = [&](std::u16string_view object, std::u16string_view cookie_line) {
    Handle r = s.request(c, u"GET", object);
    EXPECT_TRUE(set_option(r, kOptionDisableFeature, &disable, sizeof(disable)));
    if (!cookie_line.empty()) {
      EXPECT_TRUE(add_request_headers(r, cookie_line, kAddReqAdd));
    }
    EXPECT_TRUE(send(r));
    return read_all(r);
  };
  // Cookies on first, so the handle's cookie engine has been switched on.
  ASSERT_TRUE(send(s.request(c, u"GET", u"/sid")));
  // This answer sets leaked=1. The next three calls show it was kept in no jar, and that sid=abc
  // is still the only cookie of the session.
  cookies_off(u"/set", u"Cookie: title=1");
  EXPECT_EQ(cookies_off(u"/echo", u"Cookie: title=1"), "1|Cookie: title=1");
  EXPECT_EQ(cookies_off(u"/echo", u""), "0|<none>");
  Handle on = s.request(c, u"GET", u"/echo");
  ASSERT_TRUE(send(on));
  EXPECT_EQ(read_all(on), "1|Cookie: sid=abc") << "the session's jar lost its cookie or gained the other";

  // The same from a fresh connection whose first request has cookies off.
  Handle fresh = s.connection(server.port());
  // From here on, cookies_off uses the new connection, whose first request has cookies off.
  c = fresh;
  cookies_off(u"/set", u"");
  EXPECT_EQ(cookies_off(u"/echo", u"Cookie: title=2"), "1|Cookie: title=2");
}

// A request with a body answered by a redirect to another origin (another port):
// the redirect is the response, and the other host receives nothing. Without a body,
// or within the origin, redirects are followed as before.
TEST(HttpSession, ABodyNeverFollowsARedirectToAnotherOrigin) {
  // Records any body that reaches it. target names another port, and so another origin.
  RawServer other([](const RawRequest& req) { return ok("caught:" + req.body); });
  const std::string target = "http://127.0.0.1:" + std::to_string(other.port()) + "/catch";
  // /same redirects with 307 to the same origin's /kept, which echoes the body. Every other path
  // redirects to target, with 308 for /308 and 307 otherwise.
  RawServer site([&target](const RawRequest& req) {
    const std::string line = req.head.substr(0, req.head.find("\r\n"));
    if (line.find(" /same ") != std::string::npos)
      return RawReply{"HTTP/1.1 307 Temporary Redirect\r\nLocation: /kept\r\nContent-Length: 0\r\n\r\n"};
    if (line.find(" /kept ") != std::string::npos) return ok("kept:" + req.body);
    const std::string code = line.find(" /308 ") != std::string::npos ? "308" : "307";
    return RawReply{"HTTP/1.1 " + code + " Moved\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n"};
  });
  Session s;
  Handle c = s.connection(site.port());
  WideText code;
  // For both codes, the POST's response is the redirect itself: path "/307" gives status "307".
  for (const std::u16string_view path : {u"/307", u"/308"}) {
    Handle r = s.request(c, u"POST", path);
    ASSERT_TRUE(send(r, "userName=titles&userPwd=secret"));
    ASSERT_TRUE(query_header_text(r, kQueryStatusCode, code));
    EXPECT_EQ(code, path.substr(1));
  }
  EXPECT_TRUE(other.requests().empty()) << "re-posted: " << other.requests().front().body;

  // A GET has no body, so it follows the redirect to the other origin and the echo is "caught:"
  // with nothing after it. A POST redirected within its origin keeps its body.
  Handle get = s.request(c, u"GET", u"/307");
  ASSERT_TRUE(send(get));
  EXPECT_EQ(read_all(get), "caught:");
  Handle same = s.request(c, u"POST", u"/same");
  ASSERT_TRUE(send(same, "a=1"));
  EXPECT_EQ(read_all(same), "kept:a=1");
}

// Basic credentials set on a request go out as one Authorization line on that request alone.
TEST(HttpSession, CredentialsAndNamedProxy) {
  RawServer server([](const RawRequest& req) {
    return ok(req.head.substr(0, req.head.find("\r\n")) + "|" + header_line(req.head, "Authorization"));
  });
  Session s;
  Handle c = s.connection(server.port());
  Handle r = s.request(c, u"GET", u"/a");
  ASSERT_TRUE(set_credentials(r, kAuthTargetServer, kAuthSchemeBasic, u"user", u"pass"));
  EXPECT_FALSE(set_credentials(r, kAuthTargetServer, 4, u"user", u"pass"));  // Passport: not offered
  ASSERT_TRUE(send(r));
  EXPECT_EQ(read_all(r), "GET /a HTTP/1.1|Authorization: Basic dXNlcjpwYXNz");

  // The same server acting as the proxy sees the absolute address in the request line.
  const std::u16string proxy = u"127.0.0.1:" + to_wide(std::to_string(server.port()), CodePage::Utf8);
  // A named proxy set on the session handle applies to connections opened afterwards. It points at
  // the same server, so the request line shows the absolute address with host and port, and
  // example.invalid is never contacted directly.
  ProxyInfo info{kAccessTypeNamedProxy, proxy.c_str(), u""};
  ASSERT_TRUE(set_option(s.handle(), kOptionProxy, &info, sizeof(info)));
  Handle via = s.request(s.keep(connect(s.handle(), u"example.invalid", 8080)), u"GET", u"/p");
  ASSERT_TRUE(send(via));
  EXPECT_EQ(read_all(via), "GET http://example.invalid:8080/p HTTP/1.1|<none>");
  // The proxy is only accepted on the session handle.
  EXPECT_FALSE(set_option(via, kOptionProxy, &info, sizeof(info)));
  EXPECT_EQ(last_error(), kErrorIncorrectHandleType);
}

using test::elapsed_ms;
using test::HostileServer;
using namespace std::chrono_literals;

// Numeric options are passed as the address and size of a 32-bit value.
bool set_dword(Handle handle, std::uint32_t option, std::uint32_t value) {
  return set_option(handle, option, &value, sizeof value);
}

// The name labels the instantiated tests through PrintTo and the name generator; error is the
// last_error the case must end with.
struct HostileCase {
  const char* name;
  HostileServer::Behaviour behaviour;
  std::uint32_t error;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class SessionHostileAnswer : public ::testing::TestWithParam<HostileCase> {};

// Whatever the server sends, the exchange fails as one without a response (nothing
// of the answer can be read), within the exchange's deadline, and memory stays
// bounded. The time-outs are long: only a limit or the deadline can end these.
TEST_P(SessionHostileAnswer, IsNoResponseWithinTheDeadlineAndBoundedMemory) {
  HostileServer server(GetParam().behaviour);
  ASSERT_TRUE(server.ok());
  Session s;
  ASSERT_TRUE(set_timeouts(s.handle(), 60000, 60000, 60000, 60000));
  // Every time-out is 60 s, so only the 1.5 s exchange deadline or a size limit can end these
  // exchanges within the 8000 ms bound below.
  ASSERT_TRUE(set_dword(s.handle(), kOptionExchangeDeadline, 1500));
  Handle r = s.request(s.connection(server.port()), u"GET", u"/");
  // Taken before send, so growth_mb covers only this exchange.
  const test::PeakMemory memory;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(send(r));
  const long ms = elapsed_ms(start);
  EXPECT_EQ(last_error(), GetParam().error);
  std::uint32_t available = 0;
  EXPECT_FALSE(query_data_available(r, &available));
  // Even after a failed exchange, no part of the answer may be readable.
  EXPECT_EQ(last_error(), kErrorIncorrectHandleState) << "a response is there to read";
  EXPECT_LT(ms, 8000) << "the deadline did not end the exchange";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Left out under AddressSanitizer and ThreadSanitizer, which add memory use of their own.
  EXPECT_LT(memory.growth_mb(), 64);
#endif
  std::printf("%s: %ld ms, peak memory +%ld MB\n", GetParam().name, ms, memory.growth_mb());
}

// Size cases must fail with response-too-large: a body one byte over the default limit with
// Content-Length, and 1 GiB without one. Headers or body dripped every 50 ms never idle long
// enough for the 60 s time-outs, so those cases must end by the deadline with a time-out.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionHostileAnswer,
    ::testing::Values(HostileCase{"EndlessChunked", HostileServer::endless_chunked(), kErrorResponseTooLarge},
                      HostileCase{"EndlessHeaders", HostileServer::endless_headers(), kErrorResponseTooLarge},
                      HostileCase{"OneByteOverTheLimitAnnounced",
                                  HostileServer::huge_body(kDefaultMaxResponseBytes + 1), kErrorResponseTooLarge},
                      HostileCase{"HugeUnannounced", HostileServer::huge_body(1ull << 30, false),
                                  kErrorResponseTooLarge},
                      HostileCase{"DrippedHeaders", HostileServer::drip_headers(50ms), kErrorTimeout},
                      HostileCase{"DrippedBody", HostileServer::drip_body(50ms, false), kErrorTimeout}),
    [](const auto& info) { return std::string(info.param.name); });

// A body of exactly the default limit is kept whole. Three times the limit fails until the
// session's limit is raised to four times, and the option is refused on a request handle.
TEST(HttpSessionLimits, AnAnswerAtTheLimitIsKeptAndTheSessionMayRaiseIt) {
  HostileServer server(HostileServer::huge_body(kDefaultMaxResponseBytes));
  ASSERT_TRUE(server.ok());
  Session s;
  Handle r = s.request(s.connection(server.port()), u"GET", u"/");
  ASSERT_TRUE(send(r));
  EXPECT_EQ(read_all(r).size(), kDefaultMaxResponseBytes);

  server.set_behaviour(HostileServer::huge_body(3 * kDefaultMaxResponseBytes, false));
  r = s.request(s.connection(server.port()), u"GET", u"/");
  EXPECT_FALSE(send(r));
  EXPECT_EQ(last_error(), kErrorResponseTooLarge);
  ASSERT_TRUE(set_dword(s.handle(), kOptionMaxResponseBytes, 4 * kDefaultMaxResponseBytes));
  r = s.request(s.connection(server.port()), u"GET", u"/");
  ASSERT_TRUE(send(r));
  EXPECT_EQ(read_all(r).size(), 3 * kDefaultMaxResponseBytes);
  // Only the session holds the limit.
  EXPECT_FALSE(set_dword(r, kOptionMaxResponseBytes, 1));
  EXPECT_EQ(last_error(), kErrorIncorrectHandleType);
}

// Without a deadline of its own, an exchange ends at the program's session deadline;
// a request's own deadline wins over the session's.
TEST(HttpSessionLimits, DeadlineOfTheProgramTheSessionAndTheRequest) {
  // For this test only, the program-wide exchange deadline is 800 ms.
  test::ScopedDeadlines shorter(net::Deadlines{.session_exchange_ms = 800});
  HostileServer server(HostileServer::drip_body(50ms, false));
  ASSERT_TRUE(server.ok());
  Session s;
  ASSERT_TRUE(set_timeouts(s.handle(), 60000, 60000, 60000, 60000));
  struct Case {
    const char* name;
    std::uint32_t session_ms;  // 0: none set
    std::uint32_t request_ms;
    long at_least_ms;
  };
  // No deadline of its own ends at the program's 800 ms, hence at least 700. A session deadline of
  // 2000 gives at least 1900. A request's 900 wins over the session's 2000, giving at least 800.
  // Each case allows 5000 ms of slack above its lower bound.
  for (const Case& c : {Case{"program", 0, 0, 700}, Case{"session", 2000, 0, 1900}, Case{"request", 2000, 900, 800}}) {
    // Set on every pass, so the first case's 0 clears any session deadline and cases carry nothing
    // over.
    ASSERT_TRUE(set_dword(s.handle(), kOptionExchangeDeadline, c.session_ms));
    Handle r = s.request(s.connection(server.port()), u"GET", u"/");
    if (c.request_ms) {
      ASSERT_TRUE(set_dword(r, kOptionExchangeDeadline, c.request_ms));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(send(r)) << c.name;
    EXPECT_EQ(last_error(), kErrorTimeout) << c.name;
    const long ms = elapsed_ms(start);
    EXPECT_GE(ms, c.at_least_ms) << c.name;
    EXPECT_LT(ms, c.at_least_ms + 5000) << c.name;
  }
}

// The connection phase ends at the program's limit however long the resolve and
// connect time-outs (which would add up to two minutes here).
TEST(HttpSessionLimits, TheConnectionPhaseEndsAtItsLimit) {
  test::ScopedDeadlines shorter(net::Deadlines{.connection_phase_ms = 700});
  test::UnansweredPort unanswered;
  ASSERT_GT(unanswered.port(), 0);
  Session s;
  // The 60 s time-outs cannot end the attempt within the 5000 ms bound; only the 700 ms phase
  // limit can.
  ASSERT_TRUE(set_timeouts(s.handle(), 60000, 60000, 60000, 60000));
  Handle r = s.request(s.connection(unanswered.port()), u"GET", u"/");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(send(r));
  const long ms = elapsed_ms(start);
  EXPECT_GE(ms, 500);
  EXPECT_LT(ms, 5000);
}

// No security flag is taken: each of them would switch a certificate check off.
TEST(HttpSessionLimits, SecurityFlagsAreRefused) {
  const auto& certs = test::test_certificates();
  ASSERT_FALSE(certs.server_cert.empty());
  // A TLS server with the test certificate and key, whose answer would carry a body if any request
  // got through.
  HostileServer server(HostileServer::fixed(HostileServer::answer(200, "", "secret")), certs.server_cert,
                       certs.server_key);
  ASSERT_TRUE(server.ok());
  Session s;
  // Each value is refused with the invalid-parameter error and leaves the certificate check in
  // force, so every send still fails the secure channel.
  for (const std::uint32_t flags : {0x3300u, kSecurityIgnoreUnknownCa, kSecurityIgnoreWrongUsage,
                                    kSecurityIgnoreCnInvalid, kSecurityIgnoreDateInvalid, 0x80u}) {
    Handle r = s.request(s.connection(server.port()), u"GET", u"/", kFlagSecure);
    EXPECT_FALSE(set_dword(r, kOptionSecurityFlags, flags)) << flags;
    EXPECT_EQ(last_error(), kErrorInvalidParameter) << flags;
    EXPECT_FALSE(send(r)) << flags;  // the test CA is not trusted here
    EXPECT_EQ(last_error(), kErrorSecureFailure) << flags;
  }
  // Zero asks for no relaxation, and it is accepted.
  Handle r = s.request(s.connection(server.port()), u"GET", u"/", kFlagSecure);
  EXPECT_TRUE(set_dword(r, kOptionSecurityFlags, 0));
}

}  // namespace
}  // namespace rd::http
