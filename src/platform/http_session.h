// SPDX-License-Identifier: MIT
#pragma once
// HTTP session layer: the handful of WinHTTP calls the title service's client is
// written against, with the same handles, results and error codes, built on libcurl.
//
// Handles form the usual tree: a session (user agent, proxy, time-outs, its own
// cookie jar), connections to one host and port, and requests on a connection. A
// connection owns one libcurl easy handle, so requests opened on it reuse the same
// TCP connection while the server keeps it alive. Every call is synchronous.
// send_request performs the whole exchange and keeps the response in memory;
// receive_response, query_headers, query_data_available and read_data serve it.
//
// Strings cross the layer as UTF-16. Header bytes on the wire are code page 936,
// the code page of the system's users, so a Text given by a caller travels as it
// was; the object name goes out percent-encoded as UTF-8 where it is not plain
// ASCII, as the platform does.
//
// A failing call returns false (or a null handle) and leaves its error code for
// last_error() on the calling thread.
//
// Every exchange is bounded, whatever the server does: an answer whose body passes
// the session's limit (kDefaultMaxResponseBytes unless kOptionMaxResponseBytes
// says otherwise; the title service answers in a few kilobytes) or whose head
// passes kMaxHeaderBytes fails send_request with kErrorResponseTooLarge, and so does
// running out of memory while keeping it; an exchange still going at its deadline
// (kOptionExchangeDeadline, by default the program's session deadline of
// platform/net_deadlines.h) fails with kErrorTimeout; the connection phase (name
// resolution, connect, TLS handshake) ends after the sum of the resolve and
// connect time-outs and never later than the program's connection-phase deadline.
// Such a failed send leaves no response: nothing of the answer can be read.
// Certificates are always verified: security flags that would switch a check off
// are refused. A request with a body follows redirects only within its origin
// (scheme, host and port): a redirect elsewhere is the response, as with redirects
// disabled, and the body never reaches the other host.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace rd::http {

using Handle = void*;  // nullptr is "no handle"

// Error codes (last_error()).
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorTimeout = 12002;
inline constexpr std::uint32_t kErrorInternalError = 12004;
inline constexpr std::uint32_t kErrorInvalidUrl = 12005;
inline constexpr std::uint32_t kErrorUnrecognizedScheme = 12006;
inline constexpr std::uint32_t kErrorNameNotResolved = 12007;
inline constexpr std::uint32_t kErrorInvalidOption = 12009;
inline constexpr std::uint32_t kErrorLoginFailure = 12015;
inline constexpr std::uint32_t kErrorOperationCancelled = 12017;
inline constexpr std::uint32_t kErrorIncorrectHandleType = 12018;
inline constexpr std::uint32_t kErrorIncorrectHandleState = 12019;
inline constexpr std::uint32_t kErrorCannotConnect = 12029;
inline constexpr std::uint32_t kErrorConnectionError = 12030;
inline constexpr std::uint32_t kErrorHeaderNotFound = 12150;
inline constexpr std::uint32_t kErrorInvalidServerResponse = 12152;
inline constexpr std::uint32_t kErrorInvalidHeader = 12153;
inline constexpr std::uint32_t kErrorHeaderAlreadyExists = 12155;
inline constexpr std::uint32_t kErrorRedirectFailed = 12156;
inline constexpr std::uint32_t kErrorSecureFailure = 12175;
inline constexpr std::uint32_t kErrorResponseTooLarge = 12184;

// The largest answer body (unless the session sets its own) and answer head kept
// for one exchange.
inline constexpr std::size_t kDefaultMaxResponseBytes = 1024 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

// Access types of open() and of ProxyInfo.
inline constexpr std::uint32_t kAccessTypeNoProxy = 1;
inline constexpr std::uint32_t kAccessTypeNamedProxy = 3;

// URL schemes reported by crack_url.
inline constexpr int kSchemeHttp = 1;
inline constexpr int kSchemeHttps = 2;
inline constexpr int kDefaultHttpPort = 80;
inline constexpr int kDefaultHttpsPort = 443;

// open_request flags.
inline constexpr std::uint32_t kFlagSecure = 0x00800000;

// add_request_headers modifiers. ADD appends (a second line if one is there);
// ADD_IF_NEW fails when the header is present; REPLACE replaces an existing header
// and, with an empty value, removes it; REPLACE alone fails when it is absent;
// ADD | REPLACE replaces or adds.
inline constexpr std::uint32_t kAddReqAdd = 0x20000000;
inline constexpr std::uint32_t kAddReqReplace = 0x80000000;
inline constexpr std::uint32_t kAddReqAddIfNew = 0x10000000;

// set_option options. DWORD options take a std::uint32_t and a size of 4; text
// options take UTF-16 and their length in characters.
inline constexpr std::uint32_t kOptionResolveTimeout = 2;
inline constexpr std::uint32_t kOptionConnectTimeout = 3;
inline constexpr std::uint32_t kOptionSendTimeout = 5;
inline constexpr std::uint32_t kOptionReceiveTimeout = 6;
inline constexpr std::uint32_t kOptionReceiveResponseTimeout = 7;
inline constexpr std::uint32_t kOptionSecurityFlags = 31;
inline constexpr std::uint32_t kOptionProxy = 38;           // ProxyInfo, session
inline constexpr std::uint32_t kOptionDisableFeature = 63;  // request
inline constexpr std::uint32_t kOptionUsername = 0x1000;    // request, server
inline constexpr std::uint32_t kOptionPassword = 0x1001;
inline constexpr std::uint32_t kOptionProxyUsername = 0x1002;  // request, proxy
inline constexpr std::uint32_t kOptionProxyPassword = 0x1003;
// Our own: the deadline of each whole exchange in milliseconds (session or request;
// 0 restores the program's default).
inline constexpr std::uint32_t kOptionExchangeDeadline = 0x10001;
// Our own: the largest answer body in bytes (session; 0 restores the default).
inline constexpr std::uint32_t kOptionMaxResponseBytes = 0x10002;

// kOptionDisableFeature values.
inline constexpr std::uint32_t kDisableCookies = 1;
inline constexpr std::uint32_t kDisableRedirects = 2;
inline constexpr std::uint32_t kDisableKeepAlive = 8;

// kOptionSecurityFlags bits. Each would switch a certificate check off: set_option
// refuses every value but 0 (kErrorInvalidParameter).
inline constexpr std::uint32_t kSecurityIgnoreUnknownCa = 0x0100;
inline constexpr std::uint32_t kSecurityIgnoreWrongUsage = 0x0200;
inline constexpr std::uint32_t kSecurityIgnoreCnInvalid = 0x1000;
inline constexpr std::uint32_t kSecurityIgnoreDateInvalid = 0x2000;

// set_credentials targets and schemes.
inline constexpr std::uint32_t kAuthTargetServer = 0;
inline constexpr std::uint32_t kAuthTargetProxy = 1;
inline constexpr std::uint32_t kAuthSchemeBasic = 1;
inline constexpr std::uint32_t kAuthSchemeNtlm = 2;
inline constexpr std::uint32_t kAuthSchemeDigest = 8;
inline constexpr std::uint32_t kAuthSchemeNegotiate = 0x10;

// query_headers information levels.
inline constexpr std::uint32_t kQueryStatusCode = 19;
inline constexpr std::uint32_t kQueryStatusText = 20;
inline constexpr std::uint32_t kQueryRawHeadersCrlf = 22;

struct ProxyInfo {
  std::uint32_t access_type = kAccessTypeNoProxy;
  const char16_t* proxy = nullptr;   // "host:port", zero-terminated
  const char16_t* bypass = nullptr;  // ignored: loopback is never special-cased
};

struct UrlComponents {
  int scheme = 0;
  WideText host;
  int port = 0;    // the explicit port, or the scheme's default
  WideText path;   // from the first "/" up to "?" or "#"; may be empty
  WideText extra;  // "?query#fragment", may be empty
  WideText user;
  WideText password;
};

// Error code of the last failing call on this thread.
std::uint32_t last_error();

Handle open(std::u16string_view agent, std::uint32_t access_type = kAccessTypeNoProxy, std::u16string_view proxy = {},
            std::u16string_view bypass = {}, std::uint32_t flags = 0);
// Time-outs in milliseconds; 0 or -1 mean none.
bool set_timeouts(Handle session, int resolve_ms, int connect_ms, int send_ms, int receive_ms);
bool crack_url(std::u16string_view url, UrlComponents& out);
Handle connect(Handle session, std::u16string_view host, int port, std::uint32_t reserved = 0);
// Empty verb means GET.
Handle open_request(Handle connection, std::u16string_view verb, std::u16string_view object_name,
                    std::uint32_t flags = 0);
// One or more lines separated by CR LF, each "name:value".
bool add_request_headers(Handle request, std::u16string_view headers, std::uint32_t modifiers);
bool set_option(Handle handle, std::uint32_t option, const void* buffer, std::uint32_t length);
bool set_credentials(Handle request, std::uint32_t target, std::uint32_t scheme, std::u16string_view user,
                     std::u16string_view password);
// `total_length` must equal `optional_length` (the whole body is given at once).
bool send_request(Handle request, std::u16string_view headers, const void* optional, std::uint32_t optional_length,
                  std::uint32_t total_length);
bool receive_response(Handle request);
// Two-call form: with too small a buffer the call fails with kErrorInsufficientBuffer
// and *buffer_bytes receives the size needed in bytes, terminating zero included;
// on success it receives the bytes written without the zero.
bool query_headers(Handle request, std::uint32_t info_level, char16_t* buffer, std::uint32_t* buffer_bytes);
bool query_data_available(Handle request, std::uint32_t* available);
bool read_data(Handle request, void* buffer, std::uint32_t to_read, std::uint32_t* read);
bool close_handle(Handle handle);

// Counts since the process started: exchanges that send_request attempted and the
// new TCP connections they made (a reused connection adds none). For diagnostics,
// the benchmarks and tests.
struct Statistics {
  std::uint64_t exchanges = 0;
  std::uint64_t connections = 0;
};
Statistics statistics();

// Convenience over the two-call query_headers: the value as UTF-16, or false.
bool query_header_text(Handle request, std::uint32_t info_level, WideText& out);

}  // namespace rd::http
