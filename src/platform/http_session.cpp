// SPDX-License-Identifier: MIT
#include "platform/http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/detail/curl_support.h"
#include "platform/detail/curl_transfer.h"
#include "platform/net_deadlines.h"
#include "platform/settings.h"

namespace rd::http {
namespace {

// Each thread keeps the code of its own most recent failure, which last_error returns; a
// successful call leaves it as it was, so it means something only right after a call has failed.
thread_local std::uint32_t t_last_error = 0;
// Running totals that statistics reports: one per curl_easy_perform started by perform, and the
// new connections libcurl says each transfer opened. Relaxed ordering is enough because nothing
// else is published through them.
std::atomic<std::uint64_t> g_exchanges{0};
std::atomic<std::uint64_t> g_connections{0};

// Records the code for last_error and returns false, so a failing call can end with a single
// `return fail(...)`.
bool fail(std::uint32_t code) {
  t_last_error = code;
  return false;
}

// The same as fail for calls that return a handle: records the code and returns a null handle.
Handle fail_handle(std::uint32_t code) {
  t_last_error = code;
  return nullptr;
}

// Agent, proxy, verb, header and credential text is converted from UTF-16 to the Gbk936 code page.
// Host names and object names are converted to UTF-8 by their own calls instead.
Text narrow(std::u16string_view wide) { return from_wide(wide, CodePage::Gbk936); }

// Case-insensitive comparison for ASCII only: just 'A' to 'Z' are folded, by adding 32, and every
// byte from 0x80 up must match exactly. For example "Accept" equals "ACCEPT", while strings of
// different lengths differ at once.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Spaces and tabs are removed from the front; spaces, tabs, CR and LF from the back. For example "
// \tX-A \r\n" becomes "X-A".
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// ---------------------------------------------------------------------------
// Handle objects

enum class Kind { Session, Connection, Request };

// The common base of sessions, connections and requests. kind lets lookup check a handle's type
// before its static_cast, and the virtual destructor lets the registry's shared_ptr<Object>
// destroy the derived object.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
};

// Milliseconds for each phase of an exchange. set_timeouts accepts -1 and above; perform hands
// resolve and connect to net::connection_phase_ms and passes send and receive on as limits.
struct Timeouts {
  int resolve_ms = 0;
  int connect_ms = 60000;
  int send_ms = 30000;
  int receive_ms = 30000;
};

// Settings shared by every connection made from the session. Each connection holds a shared_ptr to
// it, so the session lives on after its own handle is closed until its last connection is gone.
struct Session : Object {
  Session() : Object(Kind::Session) {}
  ~Session() override {
    // The share exists only when open got one from libcurl; a session that failed to get one is
    // never registered.
    if (share) curl_share_cleanup(share);
  }

  // Several connections of one session may run on different threads, so set_option, set_timeouts,
  // apply_options and perform read and write these fields only while holding this lock.
  std::mutex mutex;  // guards the settings below
  Text agent;
  std::uint32_t access_type = kAccessTypeNoProxy;
  Text proxy;
  Timeouts timeouts;
  long deadline_ms = 0;  // 0: the program's default at the time of the exchange
  // set_option puts this default back when it is given 0.
  std::size_t max_response_bytes = kDefaultMaxResponseBytes;

  // The session's cookie jar: every connection's easy handle shares it.
  CURLSH* share = nullptr;
  // One mutex for each libcurl lock-data kind; share_lock and share_unlock select one by the kind
  // libcurl passes in.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
};

struct Request;

// The settings of one exchange, taken from its request and session when it starts.
struct Exchange {
  // perform copies these under the session's lock before the transfer starts, so a setting changed
  // while a transfer is running takes effect from the next exchange.
  Timeouts timeouts;
  std::size_t max_body = kDefaultMaxResponseBytes;
};

// The method-related options last applied to an easy handle.
struct MethodSetting {
  // apply_options compares the whole setting with the defaulted ==; any difference in verb or in
  // having a body resets every method option.
  Text verb;
  bool has_body = false;
  bool operator==(const MethodSetting&) const = default;
};

// What a connection's easy handle was last set to. Only what differs is set again,
// so consecutive alike requests cost libcurl no new set-up.
struct Applied {
  // False until the first apply_options call: while it is false, every option is set whatever the
  // other fields hold.
  bool valid = false;
  // The full URL last given to libcurl; perform also passes it to the transfer's begin.
  std::string url;
  std::string object_name;
  Text agent;
  Text proxy_list;  // the session's proxy setting they were made from
  // An empty string means no proxy. A change between empty and non-empty forces the proxy
  // credentials to be set again.
  std::string proxy_url;
  std::optional<Text> proxy_user, proxy_password;
  std::optional<Text> server_user, server_password;
  long server_auth = 0;
  bool follow = false;
  bool secure = false;
  // Set on the first HTTPS request and never cleared, so the trust store is applied to an easy
  // handle once.
  bool trust_applied = false;
  bool cookies = false;
  // Tracked apart from cookies: the engine is switched on when a share is first used and off, with
  // its jar emptied, when cookies go off.
  bool cookie_engine = false;
  bool forbid_reuse = false;
  MethodSetting method;
  std::vector<std::pair<Text, Text>> headers;
  bool body_kind = false;  // the header list suppresses the lines libcurl adds to bodies
};

// A connection keeps one easy handle for every request made on it; reusing the handle is what lets
// libcurl keep the server connection open between requests.
struct Connection : Object {
  Connection() : Object(Kind::Connection) {}
  ~Connection() override {
    // The destructor body runs before members are destroyed, so this easy handle is freed before
    // the session pointer is released and the session's share cleaned up.
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
  }

  std::shared_ptr<Session> session;
  std::string host;  // UTF-8
  int port = 0;      // 0: the default port of the request's scheme
  std::mutex mutex;  // one transfer at a time on the easy handle
  CURL* easy = nullptr;
  // set_fixed_options attaches it to the easy handle once; perform gives it limits and callbacks
  // for each exchange.
  detail::CurlTransfer transfer;
  Exchange exchange;
  Applied applied;
  // Must stay valid while the easy handle refers to it; it is freed only when apply_options
  // installs a replacement or when the connection is destroyed.
  curl_slist* header_list = nullptr;
};

// An answer's body in blocks of a fixed size: it grows without ever copying what
// it holds, so keeping an answer near the limit (16 MiB for the title service's
// client) takes that much memory and not one and a half times it.
class BodyBuffer {
 public:
  // 256 KiB per block. For example, appending 600 KiB to an empty buffer fills blocks of 256, 256
  // and 88 KiB.
  static constexpr std::size_t kBlock = 256 * 1024;

  std::size_t size() const { return size_; }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }
  // May throw std::bad_alloc (the callers turn it into "too large").
  void append(const char* data, std::size_t n) {
    while (n > 0) {
      // used is the fill of the last block. A new block is needed only when used is 0 and every
      // existing block is full. For example, with size_ at 262144 and one block, used is 0 and
      // 262144 / kBlock equals 1, so a second block is added. After clear there are no blocks, so
      // the first append always allocates.
      const std::size_t used = size_ % kBlock;
      if (used == 0 && size_ / kBlock == blocks_.size())
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
      // take is limited by the room left in the current block, so one memcpy never crosses into
      // the next block.
      const std::size_t take = std::min(n, kBlock - used);
      std::memcpy(blocks_[size_ / kBlock].get() + used, data, take);
      size_ += take;
      data += take;
      n -= take;
    }
  }
  // Copies up to `n` bytes from `pos` to `out`; the count copied.
  std::size_t copy(std::size_t pos, char* out, std::size_t n) const {
    // Clamps n to what lies after pos; a pos at or past the end copies nothing and touches no
    // block.
    n = std::min(n, size_ > pos ? size_ - pos : 0);
    for (std::size_t done = 0; done < n;) {
      // Walks the blocks from pos. For example, pos 262000 with n 300 takes 144 bytes from the end
      // of block 0, then 156 bytes from the start of block 1.
      const std::size_t at = (pos + done) % kBlock;
      const std::size_t take = std::min(n - done, kBlock - at);
      std::memcpy(out + done, blocks_[(pos + done) / kBlock].get() + at, take);
      done += take;
    }
    return n;
  }

 private:
  // Blocks are made with make_unique_for_overwrite, so new memory is not zeroed before append
  // writes over it.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t size_ = 0;
};

struct Request : Object {
  Request() : Object(Kind::Request) {}

  // Keeps the connection, and through it the session, alive for as long as the request exists,
  // even when their own handles are closed.
  std::shared_ptr<Connection> connection;
  Text verb;
  std::string object_name;  // escaped, starts with "/"
  bool secure = false;
  // Order is kept. add_request_headers matches names case-insensitively when it replaces or checks
  // for a header.
  std::vector<std::pair<Text, Text>> headers;

  // These three flags are only ever set, by kOptionDisableFeature; nothing clears them for the
  // life of the request.
  bool cookies_disabled = false;
  bool redirects_disabled = false;
  bool keep_alive_disabled = false;
  std::optional<Text> proxy_user;
  std::optional<Text> proxy_password;
  std::optional<Text> server_user;
  std::optional<Text> server_password;
  // Used only when a non-empty server user is set; apply_options uses basic otherwise.
  long server_auth = CURLAUTH_BASIC;
  // nullopt uses the session's timeouts. The first per-request timeout option copies the session's
  // four values and then changes one of them.
  std::optional<Timeouts> timeouts;
  std::optional<long> deadline_ms;

  // Response of the last send.
  bool sent = false;
  // True only when perform kept a response. receive_response, the query calls and read_data fail
  // with kErrorIncorrectHandleState until it is set.
  bool received = false;
  std::string header_block;  // the block being received, CR LF lines
  bool block_complete = false;
  int status = 0;
  std::string status_text;
  BodyBuffer body;
  // Offset in body of the next byte read_data will hand out.
  std::size_t read_pos = 0;
  std::uint32_t body_error = 0;  // the transfer broke after the headers had arrived
  WideText wide_headers;         // header_block as UTF-16, made on first query
  bool wide_ready = false;

  // Called at the start of every perform, so sending a request again starts from an empty
  // response.
  void clear_response() {
    sent = received = false;
    header_block.clear();
    block_complete = false;
    status = 0;
    status_text.clear();
    body.clear();
    read_pos = 0;
    body_error = 0;
    wide_headers.clear();
    wide_ready = false;
  }
};

// Guards the handle map; close_handle releases it before destroying the object it removed.
std::mutex g_registry_mutex;
std::unordered_map<void*, std::shared_ptr<Object>>& registry() {
  // The map is allocated with new and never deleted, so it stays valid even for calls made while
  // other static objects are being destroyed.
  static auto* map = new std::unordered_map<void*, std::shared_ptr<Object>>();
  return *map;
}

// The handle is the object's own address. An address cannot repeat among live objects, and every
// registered object stays alive while it is in the map.
Handle register_object(std::shared_ptr<Object> object) {
  void* key = object.get();
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  registry().emplace(key, std::move(object));
  return key;
}

// Handles are looked up on every call; the registry keeps them alive, so a call
// works on a plain pointer. Closing a handle while another thread is inside a call
// on that same handle is the caller's error, as with the platform's handles.
Object* find_object(Handle handle) {
  // A null handle is never looked up; it counts as not found.
  if (!handle) return nullptr;
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  auto it = registry().find(handle);
  return it == registry().end() ? nullptr : it->second.get();
}

template <class T>
T* lookup(Handle handle, Kind kind) {
  Object* object = find_object(handle);
  if (!object) {
    t_last_error = kErrorInvalidHandle;
    return nullptr;
  }
  if (object->kind != kind) {
    t_last_error = kErrorIncorrectHandleType;
    return nullptr;
  }
  return static_cast<T*>(object);
}

// For a handle that a new child handle keeps alive.
template <class T>
std::shared_ptr<T> lookup_shared(Handle handle, Kind kind) {
  // The first lookup sets the error code for a missing or wrong handle; the second, under the
  // lock, copies out the shared_ptr the new child will hold.
  if (!lookup<T>(handle, kind)) return nullptr;
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  auto it = registry().find(handle);
  return it == registry().end() ? nullptr : std::static_pointer_cast<T>(it->second);
}

// ---------------------------------------------------------------------------
// Session helpers

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  // libcurl passes the kind of data it is about to touch; the modulo keeps the index inside the
  // array. The access mode is ignored, so every lock is exclusive.
  static_cast<Session*>(user)->share_locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<Session*>(user)->share_locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
}

// "host:port" from a proxy list: a plain entry, or "http=h:p;https=h:p" where the
// entry of the request's scheme wins.
Text pick_proxy(const Text& list, bool secure) {
  // A list with no '=' is plain, and its first entry, up to ';' or a space, is used. For example
  // "p1:8080;p2:80" gives "p1:8080".
  if (list.find('=') == Text::npos) {
    auto end = list.find_first_of("; ");
    return list.substr(0, end);
  }
  // fallback holds the first "http=" entry or the first plain entry. For example,
  // "http=a:1;https=b:2" gives "b:2" when secure, while "http=a:1;ftp=c:3" gives "a:1" when
  // secure.
  Text fallback;
  std::size_t pos = 0;
  // Using <= visits a trailing empty entry. Setting pos to end + 1 after the last entry ends the
  // loop.
  while (pos <= list.size()) {
    std::size_t end = list.find_first_of("; ", pos);
    if (end == Text::npos) end = list.size();
    std::string_view entry(list.data() + pos, end - pos);
    auto eq = entry.find('=');
    if (eq != std::string_view::npos) {
      std::string_view scheme = entry.substr(0, eq);
      std::string_view server = entry.substr(eq + 1);
      if (ascii_iequal(scheme, secure ? "https" : "http")) return Text(server);
      if (fallback.empty() && ascii_iequal(scheme, "http")) fallback = Text(server);
    } else if (!entry.empty() && fallback.empty()) {
      fallback = Text(entry);
    }
    pos = end + 1;
  }
  return fallback;
}

// The name is converted to UTF-8; control bytes, space, DEL and every non-ASCII byte become %XX in
// upper-case hex, and all other bytes, including '%', '?' and '#', are kept. For example u"/a b/é"
// becomes "/a%20b/%C3%A9", and "x" becomes "/x".
std::string escape_object_name(std::u16string_view object) {
  const Text utf8 = from_wide(object, CodePage::Utf8);
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  if (utf8.empty() || utf8.front() != '/') out += '/';
  for (unsigned char c : utf8) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Transfer

std::uint32_t map_error(CURLcode code, bool timed_out) {
  // A stall found by the transfer is reported as a timeout whatever code libcurl returned.
  if (timed_out) return kErrorTimeout;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return kErrorCannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return kErrorConnectionError;
    case CURLE_OPERATION_TIMEDOUT:
      return kErrorTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kErrorNameNotResolved;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return kErrorSecureFailure;
    case CURLE_TOO_MANY_REDIRECTS:
      return kErrorRedirectFailed;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING:
      return kErrorInvalidServerResponse;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kErrorUnrecognizedScheme;
    case CURLE_URL_MALFORMAT:
      return kErrorInvalidUrl;
    case CURLE_LOGIN_DENIED:
      return kErrorLoginFailure;
    case CURLE_OUT_OF_MEMORY:
      return kErrorNotEnoughMemory;
    case CURLE_ABORTED_BY_CALLBACK:
      return kErrorOperationCancelled;
    // Any code not listed above is reported as an internal error.
    default:
      return kErrorInternalError;
  }
}

// Compares names case-insensitively, so a caller's "accept" also stops the empty "Accept:" line
// from being added.
bool header_present(const Request& r, std::string_view name) {
  for (const auto& h : r.headers)
    if (ascii_iequal(h.first, name)) return true;
  return false;
}

// Options that never change for a connection's easy handle.
void set_fixed_options(CURL* easy, detail::CurlTransfer& t) {
  // libcurl sends the path as given, without folding "/./" or "/../", so the server gets exactly
  // the escaped object name.
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // No signals from libcurl, so transfers can run on several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  t.attach(easy);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // At most ten redirects are followed; the next one ends with CURLE_TOO_MANY_REDIRECTS, which
  // map_error turns into kErrorRedirectFailed.
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // Only http and https URLs are accepted, even after a redirect.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
}

// nullopt gives a null pointer, which clears the libcurl option; an empty Text stays an empty
// string.
const char* or_null(const std::optional<Text>& text) { return text ? text->c_str() : nullptr; }

// Sets the request's options on the connection's easy handle, each only when it
// differs from what the handle already holds.
void apply_options(Request& r, Connection& c, Session& s, const void* body, std::size_t body_length) {
  CURL* easy = c.easy;
  Applied& a = c.applied;
  // On the first call every option below is set, whatever Applied holds.
  const bool all = !a.valid;

  if (all || r.secure != a.secure || r.object_name != a.object_name) {
    const int port = c.port != 0 ? c.port : (r.secure ? kDefaultHttpsPort : kDefaultHttpPort);
    std::string url = r.secure ? "https://" : "http://";
    if (c.host.find(':') != std::string::npos)
      url.append("[").append(c.host).append("]");
    else
      url.append(c.host);
    url.append(":").append(std::to_string(port)).append(r.object_name);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    a.url = std::move(url);
    a.object_name = r.object_name;
  }

  bool proxy_changed = false;
  {
    // The session's agent and proxy are read under its lock, because another connection's thread
    // may change them through set_option.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (all || s.agent != a.agent) {
      // An empty agent passes null, which removes the User-Agent option instead of sending an
      // empty one.
      curl_easy_setopt(easy, CURLOPT_USERAGENT, s.agent.empty() ? nullptr : s.agent.c_str());
      a.agent = s.agent;
    }
    // Proxy: an empty name also keeps libcurl from taking one from the environment.
    static const Text kNoProxy;
    const Text& list = s.access_type == kAccessTypeNamedProxy ? s.proxy : kNoProxy;
    // The proxy is worked out again when the scheme changes as well, because pick_proxy prefers
    // the entry of the request's scheme.
    if (all || list != a.proxy_list || r.secure != a.secure) {
      std::string proxy_url;
      if (!list.empty()) {
        Text server = pick_proxy(list, r.secure);
        if (!server.empty()) proxy_url = server.find("://") == Text::npos ? "http://" + server : server;
      }
      curl_easy_setopt(easy, CURLOPT_PROXY, proxy_url.c_str());
      a.proxy_list = list;
      // Only a switch between having a proxy and having none forces the credentials below to be
      // set again; a change from one proxy to another keeps them unless they differ too.
      proxy_changed = proxy_url.empty() != a.proxy_url.empty();
      a.proxy_url = std::move(proxy_url);
    }
  }

  std::optional<Text> proxy_user, proxy_password;
  // Proxy credentials count only when a proxy is in use and the user name is not empty; a missing
  // password becomes an empty one.
  if (!a.proxy_url.empty() && r.proxy_user && !r.proxy_user->empty()) {
    proxy_user = r.proxy_user;
    proxy_password = r.proxy_password ? r.proxy_password : Text();
  }
  if (all || proxy_changed || proxy_user != a.proxy_user || proxy_password != a.proxy_password) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, or_null(proxy_user));
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, or_null(proxy_password));
    // With a user name, CURLAUTH_ANY lets libcurl choose whichever scheme the proxy offers;
    // set_credentials records no scheme for proxies.
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, proxy_user ? CURLAUTH_ANY : CURLAUTH_BASIC);
    a.proxy_user = std::move(proxy_user);
    a.proxy_password = std::move(proxy_password);
  }

  std::optional<Text> server_user, server_password;
  // An empty server user means no credentials; a missing password becomes an empty one.
  if (r.server_user && !r.server_user->empty()) {
    server_user = r.server_user;
    server_password = r.server_password ? r.server_password : Text();
  }
  // Without a user the scheme is held at basic, so a request's scheme alone does not cause the
  // options to be set again.
  const long server_auth = server_user ? r.server_auth : CURLAUTH_BASIC;
  if (all || server_user != a.server_user || server_password != a.server_password || server_auth != a.server_auth) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, or_null(server_user));
    curl_easy_setopt(easy, CURLOPT_PASSWORD, or_null(server_password));
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, server_auth);
    a.server_user = std::move(server_user);
    a.server_password = std::move(server_password);
    a.server_auth = server_auth;
  }

  const bool follow = !r.redirects_disabled;
  // Redirect protocols depend on the scheme, so they are set again when it changes as well as when
  // following is switched on or off.
  if (all || follow != a.follow || r.secure != a.secure) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    // As the platform does: no automatic step down from HTTPS to HTTP.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, r.secure ? "https" : "http,https");
    a.follow = follow;
  }

  // share is never null on a registered session, because open fails without one; this test also
  // keeps CURLOPT_SHARE from being given null while cookies are on.
  const bool cookies = !r.cookies_disabled && s.share;
  if (all || cookies != a.cookies) {
    curl_easy_setopt(easy, CURLOPT_SHARE, cookies ? s.share : static_cast<CURLSH*>(nullptr));
    a.cookies = cookies;
  }
  if (cookies && !a.cookie_engine) {
    // Switches the cookie engine on; it uses the session's jar while the share is
    // attached.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    a.cookie_engine = true;
  } else if (!cookies && a.cookie_engine) {
    // Cookies off: with the share gone the engine would start a jar of this
    // handle's own, keep what the answers set and send it with later requests.
    // Off means off: no engine, and nothing left of such a jar.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
    a.cookie_engine = false;
  }

  // The trust store is applied on the first HTTPS request only; a later plain HTTP request leaves
  // it in place.
  if (r.secure && !a.trust_applied) {
    // The system store plus the configured CA file; it also switches verification
    // on, which nothing switches off again.
    curl_support::apply_tls_trust(easy, settings::ca_file());
    a.trust_applied = true;
  }
  // Updated only here, after every comparison above has used the previous scheme.
  a.secure = r.secure;
  if (all || r.keep_alive_disabled != a.forbid_reuse) {
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, r.keep_alive_disabled ? 1L : 0L);
    a.forbid_reuse = r.keep_alive_disabled;
  }

  // Verb and body. Setting POSTFIELDS also makes libcurl's method POST, so the
  // method comes after it.
  const MethodSetting method{r.verb, body_length > 0};
  if (all || !(method == a.method)) {
    // Every method option goes back to a plain GET before the new method is set; otherwise a
    // NOBODY, POST or custom verb left from an earlier request would carry over. For example, HEAD
    // followed by GET has NOBODY cleared by HTTPGET.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (r.verb == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (r.verb == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else if (r.verb != "GET" || method.has_body) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
    }
    a.method = method;
  }
  // Body pointer and length are set on every call, because they belong to this call and are not
  // kept in Applied. libcurl does not copy POSTFIELDS, so the caller's buffer must stay valid
  // until perform returns. A POST without a body sends an empty body of length 0.
  if (r.verb != "HEAD" && (method.has_body || r.verb == "POST")) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, method.has_body ? static_cast<const char*>(body) : "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_length));
  }

  // Headers. libcurl adds an Accept line to every request and, to one with a body,
  // a form content type and an Expect line; the platform adds none of them, so they
  // are suppressed unless the caller set them.
  const bool body_kind = r.verb != "GET" && r.verb != "HEAD";
  if (all || r.headers != a.headers || (body_kind || method.has_body) != a.body_kind) {
    curl_slist* list = nullptr;
    for (const auto& h : r.headers) {
      // The caller's headers go first, in their own order; the suppression lines follow.
      list = curl_slist_append(list, curl_support::header_line(h.first, h.second).c_str());
    }
    // A header name with nothing after the colon makes libcurl leave out its own header of that
    // name.
    if (!header_present(r, "Accept")) list = curl_slist_append(list, "Accept:");
    if (body_kind || method.has_body) {
      if (!header_present(r, "Content-Type")) list = curl_slist_append(list, "Content-Type:");
      if (!header_present(r, "Expect")) list = curl_slist_append(list, "Expect:");
    }
    // The new list is installed before the old one is freed, so the easy handle never holds a list
    // that has been freed.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_slist_free_all(c.header_list);
    c.header_list = list;
    a.headers = r.headers;
    a.body_kind = body_kind || method.has_body;
  }
  a.valid = true;
}

// The deadline of one exchange: the request's own, else the session's, else the
// program's.
long exchange_deadline_ms(const Request& r, Session& s) {
  // A request deadline of 0 or less falls back to the session's, and a session value of 0 falls
  // back to net::deadlines().session_exchange_ms.
  long deadline_ms = r.deadline_ms ? *r.deadline_ms : 0;
  if (deadline_ms <= 0) {
    std::lock_guard<std::mutex> lock(s.mutex);
    deadline_ms = s.deadline_ms;
  }
  return deadline_ms > 0 ? deadline_ms : net::deadlines().session_exchange_ms;
}

bool perform(Request& r, Connection& c, Session& s, const void* body, std::size_t body_length) {
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // The request's own timeouts win over the session's; the response limit always comes from the
    // session.
    c.exchange = Exchange{r.timeouts ? *r.timeouts : s.timeouts, s.max_response_bytes};
  }
  apply_options(r, c, s, body, body_length);

  // The previous response is dropped only after the options are applied and just before the new
  // transfer.
  r.clear_response();
  const Timeouts& timeouts = c.exchange.timeouts;
  detail::CurlTransfer::Limits limits;
  limits.max_head_bytes = kMaxHeaderBytes;
  limits.max_body_bytes = c.exchange.max_body;
  limits.connection_phase_ms = net::connection_phase_ms(timeouts.resolve_ms, timeouts.connect_ms);
  limits.deadline_ms = exchange_deadline_ms(r, s);
  limits.send_ms = timeouts.send_ms;
  limits.receive_ms = timeouts.receive_ms;
  // Every body byte libcurl delivers is stored, and returning n tells libcurl that all of it was
  // taken.
  auto keep = [&r](const char* data, std::size_t n) {
    r.body.append(data, n);
    return n;
  };
  // A new block (after an interim answer or a followed redirect) starts its body anew.
  c.transfer.on_new_block([&r] { r.body.clear(); });
  c.transfer.begin(limits, keep, body_length > 0 && !r.redirects_disabled, c.applied.url.c_str());

  // sent is set before the blocking perform; every failure path below sets it back to false.
  r.sent = true;
  g_exchanges.fetch_add(1, std::memory_order_relaxed);
  const CURLcode rc = curl_easy_perform(c.easy);
  long new_connections = 0;
  // NUM_CONNECTS counts connections this transfer opened, and is 0 when an existing connection was
  // reused.
  if (curl_easy_getinfo(c.easy, CURLINFO_NUM_CONNECTS, &new_connections) == CURLE_OK && new_connections > 0)
    g_connections.fetch_add(static_cast<std::uint64_t>(new_connections), std::memory_order_relaxed);
  // The block callback captures r by reference, so it is removed before perform returns.
  c.transfer.on_new_block({});
  const detail::AnswerHead& head = c.transfer.head();
  r.header_block = head.crlf_block();
  r.block_complete = head.complete;
  r.status = static_cast<int>(head.status);
  r.status_text = head.reason;

  // The head of a refused cross-origin redirect is returned as a complete answer with an empty
  // body.
  if (c.transfer.redirect_refused() && r.block_complete) {
    // The redirect to another origin is the answer, as with redirects disabled.
    r.body.clear();
    r.received = true;
    return true;
  }

  if (rc == CURLE_OK) {
    // libcurl succeeded but no complete head arrived: nothing counts as sent, and the call fails
    // as an invalid response.
    if (!r.block_complete) {
      r.sent = false;
      return fail(kErrorInvalidServerResponse);
    }
    r.received = true;
    return true;
  }
  // A refusal by the transfer, or libcurl's own size limit, becomes kErrorResponseTooLarge;
  // otherwise map_error decides, with a stall reported as a timeout.
  const std::uint32_t error = c.transfer.refused() || rc == CURLE_FILESIZE_EXCEEDED
                                  ? kErrorResponseTooLarge
                                  : map_error(rc, c.transfer.stalled());
  // Broke off during the body: the response is there, reading it reports the error.
  // An answer over a limit or past the deadline is no answer at all.
  const bool followed_redirect = !r.redirects_disabled && detail::is_redirect_status(head.status) && head.has_location;
  // A complete head with a broken body is kept: reads return the body that arrived and then report
  // body_error. TLS failures, size limits and timeouts drop the answer instead.
  if (r.block_complete && !followed_redirect && error != kErrorSecureFailure && error != kErrorResponseTooLarge &&
      rc != CURLE_OPERATION_TIMEDOUT) {
    r.received = true;
    r.body_error = error;
    return true;
  }
  // The answer is dropped and the call fails, leaving received false.
  r.sent = false;
  r.header_block.clear();
  r.body.clear();
  r.status = 0;
  return fail(error);
}

// Conversion happens once per response; clear_response resets wide_ready for the next send.
const WideText& wide_headers(Request& r) {
  if (!r.wide_ready) {
    r.wide_headers = to_wide(r.header_block, CodePage::Gbk936);
    r.wide_ready = true;
  }
  return r.wide_headers;
}

// Reads four bytes in native byte order from the start of buffer; any longer length is accepted
// and the extra bytes are ignored.
bool read_dword(const void* buffer, std::uint32_t length, std::uint32_t& out) {
  if (!buffer || length < sizeof(std::uint32_t)) return false;
  std::memcpy(&out, buffer, sizeof(out));
  return true;
}

// length counts char16_t units, not bytes. A null buffer with length 0 gives empty text, and a
// null buffer with any other length is rejected. For example u"abc\0" with length 4 gives "abc".
std::optional<Text> read_text_option(const void* buffer, std::uint32_t length) {
  if (!buffer && length != 0) return std::nullopt;
  if (!buffer) return Text();
  const auto* chars = static_cast<const char16_t*>(buffer);
  std::u16string_view view(chars, length);
  // A length counting the terminating zero is accepted as well.
  while (!view.empty() && view.back() == u'\0') view.remove_suffix(1);
  return narrow(view);
}

// Both receive options write receive_ms. The caller casts the unsigned value to int, and any
// option not listed returns false without changing anything.
bool set_timeout_field(Timeouts& t, std::uint32_t option, int value) {
  switch (option) {
    case kOptionResolveTimeout:
      t.resolve_ms = value;
      return true;
    case kOptionConnectTimeout:
      t.connect_ms = value;
      return true;
    case kOptionSendTimeout:
      t.send_ms = value;
      return true;
    case kOptionReceiveTimeout:
    case kOptionReceiveResponseTimeout:
      t.receive_ms = value;
      return true;
    default:
      return false;
  }
}

bool is_timeout_option(std::uint32_t option) {
  return option == kOptionResolveTimeout || option == kOptionConnectTimeout || option == kOptionSendTimeout ||
         option == kOptionReceiveTimeout || option == kOptionReceiveResponseTimeout;
}

}  // namespace

std::uint32_t last_error() { return t_last_error; }

// Both counts cover every session in the process since it started.
Statistics statistics() {
  return Statistics{g_exchanges.load(std::memory_order_relaxed), g_connections.load(std::memory_order_relaxed)};
}

// The bypass list is ignored, and any non-zero flags fail because asynchronous sessions are not
// supported.
Handle open(std::u16string_view agent, std::uint32_t access_type, std::u16string_view proxy,
            std::u16string_view /*bypass*/, std::uint32_t flags) {
  detail::ensure_curl_initialised();
  if (flags != 0) return fail_handle(kErrorInvalidParameter);  // no asynchronous sessions
  auto session = std::make_shared<Session>();
  session->agent = narrow(agent);
  // Any access type other than a named proxy is stored as no proxy.
  session->access_type = access_type == kAccessTypeNamedProxy ? kAccessTypeNamedProxy : kAccessTypeNoProxy;
  if (session->access_type == kAccessTypeNamedProxy) {
    session->proxy = narrow(proxy);
    if (session->proxy.empty()) return fail_handle(kErrorInvalidParameter);
  }
  // If libcurl gives no share, the session is never registered, and the shared_ptr frees it on
  // return.
  session->share = curl_share_init();
  if (!session->share) return fail_handle(kErrorNotEnoughMemory);
  curl_share_setopt(session->share, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(session->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  // The lock callbacks receive the session itself; the share is cleaned up in the session's
  // destructor, so this pointer never outlives the session.
  curl_share_setopt(session->share, CURLSHOPT_USERDATA, session.get());
  // Only cookies are shared between the session's easy handles.
  curl_share_setopt(session->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  return register_object(std::move(session));
}

bool set_timeouts(Handle handle, int resolve_ms, int connect_ms, int send_ms, int receive_ms) {
  // -1 is the lowest value accepted; anything below it fails before the handle is looked at.
  // Connections do not take timeouts.
  if (resolve_ms < -1 || connect_ms < -1 || send_ms < -1 || receive_ms < -1) return fail(kErrorInvalidParameter);
  auto object = find_object(handle);
  if (!object) return fail(kErrorInvalidHandle);
  const Timeouts t{resolve_ms, connect_ms, send_ms, receive_ms};
  if (object->kind == Kind::Session) {
    auto& s = static_cast<Session&>(*object);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.timeouts = t;
    return true;
  }
  if (object->kind == Kind::Request) {
    // A request's own timeouts replace all four session values for its later exchanges.
    static_cast<Request&>(*object).timeouts = t;
    return true;
  }
  return fail(kErrorIncorrectHandleType);
}

bool crack_url(std::u16string_view url, UrlComponents& out) {
  const auto sep = url.find(u"://");
  if (sep == std::u16string_view::npos || sep == 0) return fail(kErrorUnrecognizedScheme);
  const Text scheme = narrow(url.substr(0, sep));
  UrlComponents c;
  if (ascii_iequal(scheme, "http")) {
    c.scheme = kSchemeHttp;
  } else if (ascii_iequal(scheme, "https")) {
    c.scheme = kSchemeHttps;
  } else {
    return fail(kErrorUnrecognizedScheme);
  }
  std::u16string_view rest = url.substr(sep + 3);
  // The authority ends at the first '/', '?' or '#'; what follows becomes the path and extra.
  const auto authority_end = rest.find_first_of(u"/?#");
  std::u16string_view authority = rest.substr(0, authority_end);
  std::u16string_view tail =
      authority_end == std::u16string_view::npos ? std::u16string_view() : rest.substr(authority_end);

  // The last '@' ends the user information, so "a@b@host" gives user "a@b"; its first ':'
  // separates user from password.
  const auto at = authority.rfind(u'@');
  if (at != std::u16string_view::npos) {
    std::u16string_view userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(u':');
    c.user = WideText(userinfo.substr(0, colon));
    if (colon != std::u16string_view::npos) c.password = WideText(userinfo.substr(colon + 1));
    authority = authority.substr(at + 1);
  }

  std::u16string_view host = authority;
  std::u16string_view port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == u'[') {
    const auto close = authority.find(u']');
    if (close == std::u16string_view::npos) return fail(kErrorInvalidUrl);
    host = authority.substr(1, close - 1);
    std::u16string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != u':') return fail(kErrorInvalidUrl);
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    // Without brackets the last ':' starts the port. "host:" has an empty port, which keeps the
    // scheme's default port.
    const auto colon = authority.rfind(u':');
    if (colon != std::u16string_view::npos) {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
      has_port = true;
    }
  }
  if (host.empty()) return fail(kErrorInvalidUrl);
  c.host = WideText(host);
  c.port = c.scheme == kSchemeHttps ? kDefaultHttpsPort : kDefaultHttpPort;
  if (has_port && !port_text.empty()) {
    // More than five digits are rejected before any arithmetic, which keeps the value at most
    // 99999 and within int.
    if (port_text.size() > 5) return fail(kErrorInvalidUrl);
    int port = 0;
    for (char16_t ch : port_text) {
      if (ch < u'0' || ch > u'9') return fail(kErrorInvalidUrl);
      port = port * 10 + (ch - u'0');
    }
    if (port < 1 || port > 65535) return fail(kErrorInvalidUrl);
    c.port = port;
  }
  const auto extra_start = tail.find_first_of(u"?#");
  c.path = WideText(tail.substr(0, extra_start));
  if (extra_start != std::u16string_view::npos) c.extra = WideText(tail.substr(extra_start));
  // out is assigned only after every check has passed, so a failed call leaves it unchanged.
  out = std::move(c);
  return true;
}

Handle connect(Handle session_handle, std::u16string_view host, int port, std::uint32_t /*reserved*/) {
  auto session = lookup_shared<Session>(session_handle, Kind::Session);
  if (!session) return nullptr;
  // Port 0 is allowed and means the default port of each request's scheme.
  if (host.empty() || port < 0 || port > 65535) return fail_handle(kErrorInvalidParameter);
  auto connection = std::make_shared<Connection>();
  connection->session = session;
  connection->host = from_wide(host, CodePage::Utf8);
  connection->port = port;
  connection->easy = curl_easy_init();
  // If libcurl gives no handle, the unregistered connection is destroyed on return.
  if (!connection->easy) return fail_handle(kErrorNotEnoughMemory);
  set_fixed_options(connection->easy, connection->transfer);
  return register_object(std::move(connection));
}

Handle open_request(Handle connection_handle, std::u16string_view verb, std::u16string_view object_name,
                    std::uint32_t flags) {
  auto connection = lookup_shared<Connection>(connection_handle, Kind::Connection);
  if (!connection) return nullptr;
  auto request = std::make_shared<Request>();
  request->connection = connection;
  // An empty verb means GET. The verb keeps the case it was given, so "get" is not matched as GET
  // later and is sent as a custom verb.
  request->verb = verb.empty() ? Text("GET") : narrow(verb);
  for (char ch : request->verb)
    if (ch <= ' ' || static_cast<unsigned char>(ch) >= 0x7F) return fail_handle(kErrorInvalidParameter);
  request->object_name = escape_object_name(object_name);
  request->secure = (flags & kFlagSecure) != 0;
  return register_object(std::move(request));
}

bool add_request_headers(Handle handle, std::u16string_view headers, std::uint32_t modifiers) {
  auto request = lookup<Request>(handle, Kind::Request);
  if (!request) return false;
  // Lines are split on LF with trailing CRs removed, and blank lines are skipped. A bad line does
  // not stop the rest: the remaining lines are still added and the last error is reported. For
  // example "A: 1\r\nB\r\nC: 3" adds A and C and then fails with kErrorInvalidHeader.
  const Text text = narrow(headers);
  bool ok = true;
  std::uint32_t error = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == Text::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim_blanks(line).empty()) continue;
    const auto colon = line.find(':');
    const std::string_view name =
        colon == std::string_view::npos ? std::string_view() : trim_blanks(line.substr(0, colon));
    if (name.empty()) {
      ok = false;
      error = kErrorInvalidHeader;
      continue;
    }
    // Reached only when a colon was found, because a line without one has an empty name and was
    // skipped above, so colon + 1 stays in range.
    const Text value(trim_blanks(line.substr(colon + 1)));
    if (!curl_support::is_header_name(name) || !curl_support::is_header_value(value)) {
      ok = false;
      error = kErrorInvalidHeader;
      continue;
    }
    auto& list = request->headers;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& h) { return ascii_iequal(h.first, name); });
    // With replace, a header found is updated (an empty value removes it), and a missing one is
    // added only when the add modifier is also set and its value is not empty.
    if (modifiers & kAddReqReplace) {
      if (it != list.end()) {
        if (value.empty()) {
          list.erase(it);
        } else {
          it->first = Text(name);
          it->second = value;
        }
      } else if (modifiers & kAddReqAdd) {
        if (!value.empty()) list.emplace_back(Text(name), value);
      } else {
        ok = false;
        error = kErrorHeaderNotFound;
      }
    } else if (modifiers & kAddReqAddIfNew) {
      if (it != list.end()) {
        ok = false;
        error = kErrorHeaderAlreadyExists;
      } else {
        list.emplace_back(Text(name), value);
      }
    } else {
      // With no modifier the header is appended, even when one of that name already exists.
      list.emplace_back(Text(name), value);
    }
  }
  return ok ? true : fail(error);
}

bool set_option(Handle handle, std::uint32_t option, const void* buffer, std::uint32_t length) {
  auto object = find_object(handle);
  if (!object) return fail(kErrorInvalidHandle);

  if (object->kind == Kind::Session) {
    auto& s = static_cast<Session&>(*object);
    if (option == kOptionProxy) {
      // The ProxyInfo is copied out of the caller's buffer; its proxy pointer is read as
      // zero-terminated UTF-16.
      if (!buffer || length < sizeof(ProxyInfo)) return fail(kErrorInvalidParameter);
      ProxyInfo info;
      std::memcpy(&info, buffer, sizeof(info));
      std::lock_guard<std::mutex> lock(s.mutex);
      if (info.access_type == kAccessTypeNamedProxy) {
        Text server = info.proxy ? narrow(std::u16string_view(info.proxy)) : Text();
        if (server.empty()) return fail(kErrorInvalidParameter);
        s.access_type = kAccessTypeNamedProxy;
        s.proxy = std::move(server);
      } else {
        s.access_type = kAccessTypeNoProxy;
        s.proxy.clear();
      }
      return true;
    }
    if (is_timeout_option(option)) {
      std::uint32_t value = 0;
      if (!read_dword(buffer, length, value)) return fail(kErrorInvalidParameter);
      std::lock_guard<std::mutex> lock(s.mutex);
      set_timeout_field(s.timeouts, option, static_cast<int>(value));
      return true;
    }
    if (option == kOptionExchangeDeadline || option == kOptionMaxResponseBytes) {
      std::uint32_t value = 0;
      if (!read_dword(buffer, length, value)) return fail(kErrorInvalidParameter);
      std::lock_guard<std::mutex> lock(s.mutex);
      if (option == kOptionExchangeDeadline) s.deadline_ms = static_cast<long>(value);
      // 0 puts the default limit back.
      if (option == kOptionMaxResponseBytes) s.max_response_bytes = value > 0 ? value : kDefaultMaxResponseBytes;
      return true;
    }
    // Options that only requests take fail as the wrong handle type; any other unknown option
    // fails as invalid. Username to ProxyPassword is checked as a numeric range.
    if (option == kOptionDisableFeature || option == kOptionSecurityFlags ||
        (option >= kOptionUsername && option <= kOptionProxyPassword))
      return fail(kErrorIncorrectHandleType);
    return fail(kErrorInvalidOption);
  }

  if (object->kind == Kind::Connection) {
    // A connection takes no options at all.
    if (option == kOptionProxy || option == kOptionDisableFeature || option == kOptionSecurityFlags ||
        option == kOptionExchangeDeadline || option == kOptionMaxResponseBytes || is_timeout_option(option) ||
        (option >= kOptionUsername && option <= kOptionProxyPassword))
      return fail(kErrorIncorrectHandleType);
    return fail(kErrorInvalidOption);
  }

  auto& r = static_cast<Request&>(*object);
  switch (option) {
    case kOptionDisableFeature: {
      std::uint32_t value = 0;
      if (!read_dword(buffer, length, value)) return fail(kErrorInvalidParameter);
      // Each set bit switches a feature off for good; a later call without that bit does not
      // switch it back on.
      if (value & kDisableCookies) r.cookies_disabled = true;
      if (value & kDisableRedirects) r.redirects_disabled = true;
      if (value & kDisableKeepAlive) r.keep_alive_disabled = true;
      return true;
    }
    case kOptionSecurityFlags: {
      // Certificate checks cannot be switched off: every flag of this option would
      // relax one, so only 0 is accepted (and changes nothing).
      std::uint32_t value = 0;
      if (!read_dword(buffer, length, value)) return fail(kErrorInvalidParameter);
      // Only 0 is accepted, and it changes nothing.
      return value == 0 ? true : fail(kErrorInvalidParameter);
    }
    case kOptionExchangeDeadline: {
      std::uint32_t value = 0;
      if (!read_dword(buffer, length, value)) return fail(kErrorInvalidParameter);
      // 0 makes exchange_deadline_ms fall back to the session's deadline.
      r.deadline_ms = static_cast<long>(value);
      return true;
    }
    case kOptionUsername:
    case kOptionPassword:
    case kOptionProxyUsername:
    case kOptionProxyPassword: {
      // Each text option replaces one credential; an empty user name later counts as none in
      // apply_options.
      auto text = read_text_option(buffer, length);
      if (!text) return fail(kErrorInvalidParameter);
      if (option == kOptionUsername) r.server_user = std::move(*text);
      if (option == kOptionPassword) r.server_password = std::move(*text);
      if (option == kOptionProxyUsername) r.proxy_user = std::move(*text);
      if (option == kOptionProxyPassword) r.proxy_password = std::move(*text);
      return true;
    }
    case kOptionProxy:
    case kOptionMaxResponseBytes:
      return fail(kErrorIncorrectHandleType);
    default:
      break;
  }
  if (is_timeout_option(option)) {
    std::uint32_t value = 0;
    if (!read_dword(buffer, length, value)) return fail(kErrorInvalidParameter);
    // The first timeout set on a request starts from a copy of the session's values.
    if (!r.timeouts) {
      auto& s = *r.connection->session;
      std::lock_guard<std::mutex> lock(s.mutex);
      r.timeouts = s.timeouts;
    }
    set_timeout_field(*r.timeouts, option, static_cast<int>(value));
    return true;
  }
  return fail(kErrorInvalidOption);
}

bool set_credentials(Handle handle, std::uint32_t target, std::uint32_t scheme, std::u16string_view user,
                     std::u16string_view password) {
  auto request = lookup<Request>(handle, Kind::Request);
  if (!request) return false;
  long auth = 0;
  // Any scheme other than these four fails before anything is stored.
  switch (scheme) {
    case kAuthSchemeBasic:
      auth = CURLAUTH_BASIC;
      break;
    case kAuthSchemeNtlm:
      auth = CURLAUTH_NTLM;
      break;
    case kAuthSchemeDigest:
      auth = CURLAUTH_DIGEST;
      break;
    case kAuthSchemeNegotiate:
      auth = CURLAUTH_NEGOTIATE;
      break;
    default:
      return fail(kErrorInvalidParameter);
  }
  if (target == kAuthTargetServer) {
    request->server_user = narrow(user);
    request->server_password = narrow(password);
    request->server_auth = auth;
    return true;
  }
  // Only user and password are stored for a proxy; apply_options lets libcurl choose the proxy's
  // scheme.
  if (target == kAuthTargetProxy) {
    request->proxy_user = narrow(user);
    request->proxy_password = narrow(password);
    return true;
  }
  return fail(kErrorInvalidParameter);
}

bool send_request(Handle handle, std::u16string_view headers, const void* optional, std::uint32_t optional_length,
                  std::uint32_t total_length) {
  auto request = lookup<Request>(handle, Kind::Request);
  if (!request) return false;
  // The whole body must be given in this call, so total_length must equal optional_length.
  if (total_length != optional_length || (optional_length > 0 && !optional)) return fail(kErrorInvalidParameter);
  // Extra headers are added with replace and add, so a header of the same name that is already set
  // is replaced.
  if (!headers.empty() && !add_request_headers(handle, headers, kAddReqAdd | kAddReqReplace)) return false;
  Connection& connection = *request->connection;
  // The connection's lock allows one transfer at a time on its easy handle; a second request on
  // the same connection waits here.
  std::lock_guard<std::mutex> lock(connection.mutex);
  return perform(*request, connection, *connection.session, optional, optional_length);
}

bool receive_response(Handle handle) {
  auto request = lookup<Request>(handle, Kind::Request);
  if (!request) return false;
  // Sending already received the whole response, so this call only checks that there is one.
  if (!request->received) return fail(kErrorIncorrectHandleState);
  return true;
}

bool query_headers(Handle handle, std::uint32_t info_level, char16_t* buffer, std::uint32_t* buffer_bytes) {
  auto request = lookup<Request>(handle, Kind::Request);
  if (!request) return false;
  if (!buffer_bytes) return fail(kErrorInvalidParameter);
  if (!request->received) return fail(kErrorIncorrectHandleState);
  WideText value;
  switch (info_level) {
    case kQueryRawHeadersCrlf:
      value = wide_headers(*request);
      break;
    case kQueryStatusCode: {
      const std::string digits = std::to_string(request->status);
      value.assign(digits.begin(), digits.end());
      break;
    }
    case kQueryStatusText:
      value = to_wide(request->status_text, CodePage::Gbk936);
      break;
    default:
      return fail(kErrorHeaderNotFound);
  }
  // need counts the terminating zero, while a successful call reports the size without it. For
  // example, status 200 needs 8 bytes and reports 6.
  const std::uint32_t need = static_cast<std::uint32_t>((value.size() + 1) * sizeof(char16_t));
  if (!buffer || *buffer_bytes < need) {
    *buffer_bytes = need;
    return fail(kErrorInsufficientBuffer);
  }
  std::memcpy(buffer, value.data(), value.size() * sizeof(char16_t));
  buffer[value.size()] = u'\0';
  *buffer_bytes = static_cast<std::uint32_t>(value.size() * sizeof(char16_t));
  return true;
}

bool query_header_text(Handle handle, std::uint32_t info_level, WideText& out) {
  std::uint32_t size = 0;
  if (query_headers(handle, info_level, nullptr, &size)) {
    out.clear();
    return true;
  }
  if (last_error() != kErrorInsufficientBuffer) return false;
  // The size from the first call includes the terminator, so the buffer has room for it, and the
  // resize to the reported size drops it.
  WideText buffer(size / sizeof(char16_t), u'\0');
  if (!query_headers(handle, info_level, buffer.data(), &size)) return false;
  buffer.resize(size / sizeof(char16_t));
  out = std::move(buffer);
  return true;
}

bool query_data_available(Handle handle, std::uint32_t* available) {
  auto request = lookup<Request>(handle, Kind::Request);
  if (!request) return false;
  if (!available) return fail(kErrorInvalidParameter);
  if (!request->received) return fail(kErrorIncorrectHandleState);
  // Bytes still unread. The body error is reported only after every stored byte has been read.
  const std::size_t left = request->body.size() - request->read_pos;
  if (left == 0 && request->body_error != 0) {
    *available = 0;
    return fail(request->body_error);
  }
  *available = static_cast<std::uint32_t>(std::min<std::size_t>(left, 0x7FFFFFFF));
  return true;
}

bool read_data(Handle handle, void* buffer, std::uint32_t to_read, std::uint32_t* read) {
  auto request = lookup<Request>(handle, Kind::Request);
  if (!request) return false;
  if (!read || (to_read > 0 && !buffer)) return fail(kErrorInvalidParameter);
  if (!request->received) return fail(kErrorIncorrectHandleState);
  const std::size_t left = request->body.size() - request->read_pos;
  // A read of 0 bytes never reports the body error. A complete body, once fully read, returns
  // success with 0 bytes.
  if (left == 0 && request->body_error != 0 && to_read > 0) {
    *read = 0;
    return fail(request->body_error);
  }
  const std::size_t n = std::min<std::size_t>(left, to_read);
  if (n > 0) request->body.copy(request->read_pos, static_cast<char*>(buffer), n);
  request->read_pos += n;
  *read = static_cast<std::uint32_t>(n);
  return true;
}

bool close_handle(Handle handle) {
  std::shared_ptr<Object> object;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto it = registry().find(handle);
    if (it == registry().end()) return fail(kErrorInvalidHandle);
    // The object is removed from the map under the lock. It is destroyed only when no child still
    // holds it; a session stays alive while any of its connections exist.
    object = std::move(it->second);
    registry().erase(it);
  }
  // Released outside the registry lock: a connection's destructor closes its socket.
  object.reset();
  return true;
}

}  // namespace rd::http
