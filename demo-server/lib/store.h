// SPDX-License-Identifier: MIT
#pragma once
// The demo server's persistent state in one SQLite file: accounts (with libsodium
// password hashes), site sessions, title-service sessions and the title quota's
// daily use. Every operation is serialised by one mutex.
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace demo {

struct Account {
  std::string name;
  std::string pw_hash;  // crypto_pwhash_str of the MD5 hex digest the client proves
  std::string email;
  std::string vip_until;  // YYYY-MM-DD, empty for a registered account
  long long credits = 0;
  std::string last_checkin;    // YYYY-MM-DD of the last daily check-in
  std::string newest_session;  // id of the account's newest login
  std::time_t created_at = 0;
};

struct Session {
  std::string id;
  std::string account;    // empty until a login succeeds
  std::string captcha;    // current captcha code, empty when none
  int captcha_tries = 0;  // refused attempts against the current code
  std::string csrf;
  std::time_t login_expires = 0;
  std::time_t created_at = 0;
  std::time_t last_seen = 0;
};

class Store {
 public:
  Store() = default;
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  bool open(const std::string& path, std::string* error);
  void close();

  std::optional<Account> account(const std::string& name);
  std::vector<Account> accounts();
  // False when the name is taken.
  bool insert_account(const Account& account);
  bool set_credits(const std::string& name, long long credits);
  bool set_vip_until(const std::string& name, const std::string& date);
  // Takes `cost` credits when the account has that many; false otherwise.
  bool charge_credits(const std::string& name, long long cost);
  // Records today's check-in and adds `bonus`; false when already checked in today.
  bool check_in(const std::string& name, const std::string& today, long long bonus);
  void set_newest_session(const std::string& name, const std::string& session_id);

  std::optional<Session> session(const std::string& id);
  void save_session(const Session& session);  // insert or replace
  void delete_session(const std::string& id);
  void expire_logins(const std::string& account);
  void prune_sessions(std::time_t unused_since);
  // Drops logins expired before `expired_before` and anonymous sessions (a captcha
  // only) unused since `unused_since`.
  void expire_sessions(std::time_t expired_before, std::time_t unused_since);
  // Saves a new anonymous session, first dropping the least recently used ones so
  // that at most `limit` anonymous sessions remain with it.
  void insert_anonymous_session(const Session& session, long long limit);
  struct SessionCounts {
    long long anonymous = 0;
    long long logins = 0;
  };
  SessionCounts count_sessions();

  void insert_title_session(const std::string& id, std::time_t now);
  bool title_session_exists(const std::string& id);
  int title_used(const std::string& day);
  // Counts one use of `day` when fewer than `quota` were used; false otherwise.
  bool title_use(const std::string& day, int quota);
  void title_reset(const std::string& day);

 private:
  bool exec(const char* sql);
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

}  // namespace demo
