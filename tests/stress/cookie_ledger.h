// SPDX-License-Identifier: MIT
#pragma once
// The server side of the cookie stress tests: every answer sets cookies the ledger
// issues, and every Cookie header the client sends is checked against them. A
// cookie's value is a function of its name, so a torn or mixed-up value shows; the
// session cookie is replaced by many answers and must always carry one issued value.
// Handlers run on the server's threads, so everything here is under one mutex.
#include <httplib.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace rd::test {

class CookieLedger {
 public:
  static constexpr const char* kSession = "PHPSESSID";

  // The value every cookie of this name carries: 40 characters spread over the
  // alphabet by the name's characters, so two names never share a value by chance.
  static std::string value_for(std::string_view name) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned long h = 1469598103u;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    std::string value;
    for (int i = 0; i < 40; ++i) {
      h = h * 6364136223846793005ul + 1442695040888963407ul;
      value += kAlphabet[(h >> 33) % (sizeof(kAlphabet) - 1)];
    }
    return value;
  }

  // A session value issued before any request (the client's cookie text starts with it).
  std::string first_session() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kSession + std::string("=") + new_session_locked();
  }

  // Sets a new cookie "<prefix><n>" and a new session value on `res`; returns the name.
  std::string set_cookies(httplib::Response& res, const std::string& prefix) {
    std::string name, session;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      name = prefix + std::to_string(++counter_);
      issued_.insert(name);
      session = new_session_locked();
    }
    res.set_header("Set-Cookie", name + "=" + value_for(name) + "; path=/; HttpOnly");
    res.set_header("Set-Cookie", std::string(kSession) + "=" + session + "; path=/; secure; HttpOnly");
    return name;
  }

  // Checks a Cookie header the client sent: items "name=value" joined by "; ", each
  // name once, the session present with an issued value, every other item issued
  // and whole. Issued cookies a request does not carry may still be on their way
  // (their answer not merged yet), so absence is not checked here.
  void check_sent(const std::string& header) {
    const std::vector<std::string> problems = problems_of(header, false);
    std::lock_guard<std::mutex> lock(mutex_);
    ++checked_;
    for (const std::string& p : problems) problems_.push_back("sent \"" + header + "\": " + p);
  }

  // The same for the client's final cookie text, which must also hold every issued cookie.
  std::vector<std::string> check_final(const std::string& text) const { return problems_of(text, true); }

  std::vector<std::string> problems() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return problems_;
  }
  std::size_t issued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return issued_.size();
  }
  std::size_t checked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return checked_;
  }

 private:
  std::string new_session_locked() {
    const std::string n = std::to_string(++session_counter_);
    std::string value = "s" + n + value_for("session" + n);
    sessions_.insert(value);
    return value;
  }

  std::vector<std::string> problems_of(const std::string& text, bool all_issued) const {
    std::vector<std::string> problems;
    std::map<std::string, int> seen;
    std::size_t start = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    while (start <= text.size()) {
      std::size_t end = text.find("; ", start);
      if (end == std::string::npos) end = text.size();
      const std::string item = text.substr(start, end - start);
      start = end + 2;
      const std::size_t eq = item.find('=');
      if (eq == std::string::npos || eq == 0) {
        problems.push_back("malformed item \"" + item + "\"");
        continue;
      }
      const std::string name = item.substr(0, eq), value = item.substr(eq + 1);
      if (++seen[name] == 2) problems.push_back("name twice: " + name);
      if (name == kSession) {
        if (!sessions_.count(value)) problems.push_back("session value never issued: " + value);
      } else if (!issued_.count(name)) {
        problems.push_back("cookie never issued: " + item);
      } else if (value != value_for(name)) {
        problems.push_back("torn value: " + item);
      }
    }
    if (!seen.count(kSession)) problems.push_back("no session cookie");
    if (all_issued) {
      for (const std::string& name : issued_)
        if (!seen.count(name)) problems.push_back("lost cookie: " + name);
    }
    return problems;
  }

  mutable std::mutex mutex_;
  int counter_ = 0;
  int session_counter_ = 0;
  std::set<std::string> issued_;
  std::set<std::string> sessions_;
  std::vector<std::string> problems_;
  std::size_t checked_ = 0;
};

}  // namespace rd::test
