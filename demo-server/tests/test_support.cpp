// SPDX-License-Identifier: MIT
#include "test_support.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "text_util.h"

namespace demo::test {

namespace {

// libcurl write callback: appends each chunk to the std::string given as WRITEDATA and returns the
// full byte count, since any other return value makes libcurl abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// libcurl header callback, called once per header line with its line ending still attached;
// HEADERDATA points at Reply::headers, so only the last response's lines stay in the vector.
size_t collect_header(char* data, size_t size, size_t count, void* user) {
  auto* lines = static_cast<std::vector<std::string>*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A new status line starts the headers of the next response (after a redirect or 100).
  if (line.rfind("HTTP/", 0) == 0) lines->clear();
  // The blank line that ends a header block is stripped to "" and dropped here, so the vector
  // holds only status and header lines.
  if (!line.empty()) lines->push_back(line);
  return size * count;
}

// ASCII-only lowering: bytes outside A to Z, including every byte of a UTF-8 sequence, pass
// through unchanged.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Built once, through the function-local static in fetch, so curl_global_init runs before the
// first easy handle is created; it is never paired with curl_global_cleanup.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

// mkdtemp rewrites the trailing XXXXXX in place and needs a writable, NUL-terminated buffer, hence
// the vector copy; on failure path_ stays empty, which DemoServerTest::SetUp asserts against.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "demo-server-test-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) path_ = buf.data();
}

// The error_code overload keeps the destructor from throwing; nothing is removed when creation
// failed.
TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

// Compares the first name-length-plus-one characters of each line with "name:" after lowering
// both, then drops leading spaces: "Content-Type: text/html" asked for as "content-type" gives
// "text/html"; a missing header and an empty value both give "".
std::string Reply::header(const std::string& name) const {
  std::string want = lower(name) + ":";
  for (const std::string& line : headers) {
    if (lower(line.substr(0, want.size())) == want) {
      std::string v = line.substr(want.size());
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      return v;
    }
  }
  return {};
}

// Unlike header(), the "Set-Cookie:" prefix must match case exactly; 11 is its length, and
// everything from the first ';' on is cut, so "Set-Cookie: a=1; Path=/" gives "a=1".
std::vector<std::string> Reply::set_cookies() const {
  std::vector<std::string> out;
  for (const std::string& line : headers) {
    if (line.rfind("Set-Cookie:", 0) != 0) continue;
    std::string item = line.substr(11);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    item = item.substr(0, item.find(';'));
    out.push_back(item);
  }
  return out;
}

// Uses one easy handle per call; rc is the transport result and status stays 0 when no response
// arrived, so tests can tell a refused connection from an HTTP error.
Reply fetch(const RequestSpec& spec) {
  static CurlGlobal global;
  Reply r;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, spec.url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, spec.timeout_ms);
  // NOSIGNAL keeps the timeout from relying on signals, and NOPROXY "*" stops proxy environment
  // variables from rerouting requests meant for 127.0.0.1.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (!spec.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, spec.ca_file.c_str());
  if (spec.head) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // The size is passed explicitly so the body is not measured with strlen and may hold zero bytes;
  // spec must stay alive until curl_easy_perform returns.
  if (spec.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, spec.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(spec.body->size()));
  } else if (spec.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "POST");
  }
  // The Cookie line, when any, goes first, then the caller's lines in order; the list is freed
  // only after the transfer.
  curl_slist* headers = nullptr;
  if (!spec.cookie.empty()) headers = curl_slist_append(headers, ("Cookie: " + spec.cookie).c_str());
  for (const std::string& line : spec.headers) headers = curl_slist_append(headers, line.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // seconds covers curl_easy_perform alone, not the handle setup.
  auto t0 = std::chrono::steady_clock::now();
  r.rc = curl_easy_perform(curl);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return r;
}

Reply fetch_url(const std::string& url) {
  RequestSpec spec;
  spec.url = url;
  return fetch(spec);
}

// Items from the reply are added first, so a cookie set again replaces the old one; then old items
// whose name is not yet present. With "a=1; b=2" and a reply setting "b=3", the text becomes "b=3;
// a=1". Within one reply the first item of a name wins, and an item without '=' is named by its
// whole text.
void merge_cookies(std::string& cookie_text, const Reply& reply) {
  std::vector<std::pair<std::string, std::string>> items;
  auto add = [&](const std::string& item) {
    std::string name = item.substr(0, item.find('='));
    for (auto& [n, v] : items)
      if (n == name) return;
    items.emplace_back(name, item);
  };
  for (const std::string& c : reply.set_cookies()) add(c);
  size_t start = 0;
  while (start < cookie_text.size()) {
    size_t semi = cookie_text.find("; ", start);
    if (semi == std::string::npos) semi = cookie_text.size();
    add(cookie_text.substr(start, semi - start));
    // Steps past the two-character "; " separator; after the last piece start lands beyond the end
    // and the loop stops.
    start = semi + 2;
  }
  cookie_text.clear();
  for (auto& [n, item] : items) cookie_text += (cookie_text.empty() ? "" : "; ") + item;
}

// Example: {"code":0,"msg":"ok"} loses its quotes, its outer braces are cut, and "code:0,msg:ok"
// is split into pieces; "code:0" yields "0". The match is a substring search, so a piece such as
// "errcode:5" would also match key "code". Nested braces are erased, so inner keys are searched
// too.
std::string client_value(std::string text, const std::string& key) {
  std::erase(text, '"');
  size_t p = text.find('{');
  size_t q = text.rfind('}');
  if (p == std::string::npos || q == std::string::npos || q < p) return {};
  std::string s = text.substr(p + 1, q - p - 1);
  std::erase(s, '}');
  std::erase(s, '{');
  size_t start = 0;
  // The <= also examines the piece after the last comma; start then reaches size + 1 and the loop
  // ends.
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    std::string piece = s.substr(start, comma - start);
    size_t at = piece.find(key + ":");
    if (at != std::string::npos) return piece.substr(at + key.size() + 1);
    start = comma + 1;
  }
  return {};
}

// Example: between("a=1;b", "a=", ";") is "1"; the search for right starts after left, and ""
// comes back when either is missing.
std::string between(const std::string& text, const std::string& left, const std::string& right) {
  size_t p = text.find(left);
  if (p == std::string::npos) return {};
  p += left.size();
  size_t q = text.find(right, p);
  if (q == std::string::npos) return {};
  return text.substr(p, q - p);
}

// Works on code points, so a backslash is never confused with part of a UTF-8 sequence; a
// backslash at the very end is kept as it is.
std::string json_unescape(const std::string& text) {
  std::u32string out;
  std::u32string in = decode_utf8(text);
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 >= in.size()) {
      out += in[i];
      continue;
    }
    char32_t e = in[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        auto unit = [&](size_t at) {
          return static_cast<char32_t>(std::stoul(encode_utf8(in.substr(at, 4)), nullptr, 16));
        };
        char32_t c = unit(i + 1);
        // i now sits on the last hex digit; the loop's ++i moves past it.
        i += 4;
        if (c >= 0xD800 && c <= 0xDBFF && i + 6 < in.size() && in[i + 1] == '\\' && in[i + 2] == 'u') {
          char32_t low = unit(i + 3);
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        out += c;
        break;
      }
      default:
        out += e;  // \/ \" \\ and the like
    }
  }
  return encode_utf8(out);
}

// Each other byte becomes %XX in upper-case hex, byte by byte for UTF-8, and a space becomes %20,
// not "+": "a b/" gives "a%20b%2F".
std::string form_encode(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// Fails every fixture test at once when the temporary folder could not be made.
void DemoServerTest::SetUp() { ASSERT_FALSE(dir_.path().empty()); }

void DemoServerTest::TearDown() { stop(); }

// data_dir is always overwritten with the fixture's folder, and the options are kept so restart()
// can build the same server; a failed ASSERT only leaves this helper, the calling test goes on.
void DemoServerTest::start(DemoOptions options) {
  options.data_dir = dir_.path();
  options_ = options;
  server_ = std::make_unique<DemoServer>(options_);
  std::string error;
  ASSERT_TRUE(server_->start(&error)) << error;
}

// The new server gets the same options and therefore the same data folder as the one stopped.
void DemoServerTest::restart() {
  stop();
  server_ = std::make_unique<DemoServer>(options_);
  std::string error;
  ASSERT_TRUE(server_->start(&error)) << error;
}

// Can be called more than once; TearDown calls it again after a test's own stop.
void DemoServerTest::stop() {
  if (server_) server_->stop();
  server_.reset();
}

// Only the site is https; the others are plain http. All of them read ports from the running
// server, so server_ must be set.
std::string DemoServerTest::site(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(server_->ports().site) + path;
}
std::string DemoServerTest::update(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_->ports().update) + path;
}
std::string DemoServerTest::title_account(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_->ports().title_account) + path;
}
std::string DemoServerTest::title(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_->ports().title) + path;
}
std::string DemoServerTest::admin(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_->ports().admin) + path;
}

// The caller's cookie text is sent and then updated in place from the reply, so successive calls
// form one session.
Reply DemoServerTest::site_get(std::string& cookies, const std::string& path) {
  RequestSpec spec;
  spec.url = site(path);
  spec.cookie = cookies;
  spec.ca_file = server_->ca_file();
  Reply r = fetch(spec);
  merge_cookies(cookies, r);
  return r;
}

Reply DemoServerTest::site_post(std::string& cookies, const std::string& path, const std::string& body) {
  RequestSpec spec;
  spec.method = "POST";
  spec.url = site(path);
  spec.body = body;
  spec.cookie = cookies;
  spec.ca_file = server_->ca_file();
  Reply r = fetch(spec);
  merge_cookies(cookies, r);
  return r;
}

// The first line of the admin-token file in the data folder, or "" when the file cannot be read.
std::string DemoServerTest::admin_token() const {
  std::ifstream in(std::filesystem::path(dir_.path()) / "admin-token");
  std::string token;
  std::getline(in, token);
  return token;
}

Reply DemoServerTest::admin_post(const std::string& path_and_query) {
  RequestSpec spec;
  spec.method = "POST";
  spec.url = admin(path_and_query);
  spec.body = "";
  spec.headers = {"Authorization: Bearer " + admin_token()};
  return fetch(spec);
}

Reply DemoServerTest::admin_get(const std::string& path_and_query) {
  RequestSpec spec;
  spec.url = admin(path_and_query);
  spec.headers = {"Authorization: Bearer " + admin_token()};
  return fetch(spec);
}

// A ';' is appended so the PHPSESSID value is found even when it is the last item; any non-200
// answer from the admin endpoint gives "".
std::string DemoServerTest::captcha_of(const std::string& cookies) {
  std::string id = between(cookies + ";", "PHPSESSID=", ";");
  Reply r = admin_get("/admin/captcha?session=" + id);
  return r.status == 200 ? r.body : std::string();
}

// Steps run in order: fetching the captcha page sets the session cookie, the admin endpoint then
// tells that session's captcha, verify gets the md5 of the password, and only a "code" of "0"
// leads to the user centre page, whose basecrsfcode value is returned. The account is sent without
// encoding.
std::string DemoServerTest::log_in(std::string& cookies, const std::string& account, const std::string& password,
                                   std::string* verify_answer) {
  site_get(cookies, kCaptchaPath);
  std::string code = captcha_of(cookies);
  Reply v = site_post(cookies, kVerifyPath,
                      "username=" + account + "&password=" + md5_hex(password) + "&vercode=" + code + "&savedate=0");
  if (verify_answer) *verify_answer = v.body;
  if (client_value(v.body, "code") != "0") return {};
  return between(site_get(cookies, "/Ucenter").body, "basecrsfcode:'", "'");
}

}  // namespace demo::test
