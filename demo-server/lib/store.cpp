// SPDX-License-Identifier: MIT
#include "store.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

namespace demo {

namespace {

// One prepared statement with positional binds; finalised on scope exit.
class Stmt {
 public:
  // A failed prepare leaves stmt_ null; every accessor below then has nothing to work on, and
  // step() reports SQLITE_ERROR instead of calling into SQLite.
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  // Copying is deleted so that each prepared statement is finalised exactly once, by the one
  // object that owns it.
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the bound string may be a temporary that
    // dies before step().
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int index, long long value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  bool ok() const { return stmt_ != nullptr; }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  std::string text(int col) {
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    // A NULL column yields a null pointer and so an empty string. The length comes from
    // sqlite3_column_bytes, read after the text call, so embedded NUL bytes are kept.
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, col)) : std::string();
  }
  long long integer(int col) { return sqlite3_column_int64(stmt_, col); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Applied on every open. IF NOT EXISTS keeps it harmless against an existing file. The
// empty-string defaults are what the rest of this file tests for: account = '' marks an anonymous
// session, and an empty last_checkin never equals a date.
const char kSchema[] = R"(
CREATE TABLE IF NOT EXISTS accounts(
  name TEXT PRIMARY KEY,
  pw_hash TEXT NOT NULL,
  email TEXT NOT NULL DEFAULT '',
  vip_until TEXT NOT NULL DEFAULT '',
  credits INTEGER NOT NULL DEFAULT 0,
  last_checkin TEXT NOT NULL DEFAULT '',
  newest_session TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  id TEXT PRIMARY KEY,
  account TEXT NOT NULL DEFAULT '',
  captcha TEXT NOT NULL DEFAULT '',
  captcha_tries INTEGER NOT NULL DEFAULT 0,
  csrf TEXT NOT NULL DEFAULT '',
  login_expires INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  last_seen INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sessions_by_use ON sessions(account, last_seen);
CREATE TABLE IF NOT EXISTS title_sessions(
  id TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS title_usage(
  day TEXT PRIMARY KEY,
  used INTEGER NOT NULL);
)";

// Shared by the SELECTs and the INSERT. Its order fixes the column indexes used in read_account
// and the bind positions in insert_account, so all three must change together.
const char kAccountColumns[] = "name, pw_hash, email, vip_until, credits, last_checkin, newest_session, created_at";

// Reads the current row of a statement that selected kAccountColumns, by position.
Account read_account(Stmt& s) {
  Account a;
  a.name = s.text(0);
  a.pw_hash = s.text(1);
  a.email = s.text(2);
  a.vip_until = s.text(3);
  a.credits = s.integer(4);
  a.last_checkin = s.text(5);
  a.newest_session = s.text(6);
  a.created_at = static_cast<std::time_t>(s.integer(7));
  return a;
}

}  // namespace

Store::~Store() { close(); }

bool Store::open(const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // FULLMUTEX lets SQLite serialise its own calls as well, in addition to mutex_.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    if (error) *error = std::string("cannot open ") + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    // sqlite3_open_v2 can hand back a handle even when it fails, so that handle is closed too,
    // before db_ is reset.
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  // Waits up to 2000 ms for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(db_, 2000);
  // Both calls go through exec, which takes no lock of its own; this is safe only because mutex_
  // is already held here.
  if (!exec("PRAGMA journal_mode=WAL;") || !exec(kSchema)) {
    if (error) *error = std::string("cannot set up ") + path + ": " + sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  return true;
}

void Store::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

// Callers must already hold mutex_ and have an open db_.
bool Store::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::optional<Account> Store::account(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(db_, (std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE name = ?").c_str());
  s.bind(1, name);
  // Gives no value both when the name is missing and when the statement fails.
  if (s.step() != SQLITE_ROW) return std::nullopt;
  return read_account(s);
}

std::vector<Account> Store::accounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Account> out;
  // Sorted by creation time, with the name breaking ties, so the order is stable.
  Stmt s(db_, (std::string("SELECT ") + kAccountColumns + " FROM accounts ORDER BY created_at, name").c_str());
  while (s.step() == SQLITE_ROW) out.push_back(read_account(s));
  return out;
}

bool Store::insert_account(const Account& a) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(db_, (std::string("INSERT OR IGNORE INTO accounts (") + kAccountColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
                  .c_str());
  s.bind(1, a.name).bind(2, a.pw_hash).bind(3, a.email).bind(4, a.vip_until).bind(5, a.credits);
  s.bind(6, a.last_checkin).bind(7, a.newest_session).bind(8, static_cast<long long>(a.created_at));
  // INSERT OR IGNORE does not fail on a duplicate name; it changes zero rows. The change count is
  // what turns a taken name into false.
  return s.step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

bool Store::set_credits(const std::string& name, long long credits) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(db_, "UPDATE accounts SET credits = ? WHERE name = ?");
  s.bind(1, credits).bind(2, name);
  // False when no account has that name.
  return s.step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

bool Store::set_vip_until(const std::string& name, const std::string& date) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(db_, "UPDATE accounts SET vip_until = ? WHERE name = ?");
  s.bind(1, date).bind(2, name);
  return s.step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

bool Store::charge_credits(const std::string& name, long long cost) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The check and the subtraction happen in one statement, so two concurrent charges cannot both
  // pass the balance test. For example, with 5 credits and cost 7 no row matches and the balance
  // stays 5.
  Stmt s(db_, "UPDATE accounts SET credits = credits - ? WHERE name = ? AND credits >= ?");
  s.bind(1, cost).bind(2, name).bind(3, cost);
  return s.step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

bool Store::check_in(const std::string& name, const std::string& today, long long bonus) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The last_checkin <> ? condition lets only one call per date match. The first check-in works
  // because the default '' differs from any date.
  Stmt s(db_, "UPDATE accounts SET last_checkin = ?, credits = credits + ? WHERE name = ? AND last_checkin <> ?");
  s.bind(1, today).bind(2, bonus).bind(3, name).bind(4, today);
  return s.step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

void Store::set_newest_session(const std::string& name, const std::string& session_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(db_, "UPDATE accounts SET newest_session = ? WHERE name = ?");
  s.bind(1, session_id).bind(2, name);
  // The result is not reported; a missing name changes nothing.
  s.step();
}

std::optional<Session> Store::session(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(db_,
         "SELECT id, account, captcha, captcha_tries, csrf, login_expires, created_at, last_seen "
         "FROM sessions WHERE id = ?");
  s.bind(1, id);
  if (s.step() != SQLITE_ROW) return std::nullopt;
  Session r;
  r.id = s.text(0);
  r.account = s.text(1);
  r.captcha = s.text(2);
  // Stored as a 64-bit integer and narrowed back to int.
  r.captcha_tries = static_cast<int>(s.integer(3));
  r.csrf = s.text(4);
  r.login_expires = static_cast<std::time_t>(s.integer(5));
  r.created_at = static_cast<std::time_t>(s.integer(6));
  r.last_seen = static_cast<std::time_t>(s.integer(7));
  return r;
}

void Store::save_session(const Session& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(db_,
         "INSERT OR REPLACE INTO sessions (id, account, captcha, captcha_tries, csrf, login_expires, created_at, "
         "last_seen) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  s.bind(1, r.id).bind(2, r.account).bind(3, r.captcha).bind(4, static_cast<long long>(r.captcha_tries));
  s.bind(5, r.csrf).bind(6, static_cast<long long>(r.login_expires)).bind(7, static_cast<long long>(r.created_at));
  s.bind(8, static_cast<long long>(r.last_seen));
  s.step();
}

void Store::delete_session(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(db_, "DELETE FROM sessions WHERE id = ?");
  s.bind(1, id);
  s.step();
}

void Store::expire_logins(const std::string& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The rows stay. Setting login_expires to 0 makes them look expired to prune_sessions and
  // expire_sessions, which remove them on their next run.
  Stmt s(db_, "UPDATE sessions SET login_expires = 0 WHERE account = ?");
  s.bind(1, account);
  s.step();
}

void Store::prune_sessions(std::time_t unused_since) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Logins stay until they expire; anonymous sessions (captcha only) go once unused.
  Stmt s(db_, "DELETE FROM sessions WHERE last_seen < ? AND (account = '' OR login_expires < ?)");
  s.bind(1, static_cast<long long>(unused_since)).bind(2, static_cast<long long>(unused_since));
  s.step();
}

void Store::expire_sessions(std::time_t expired_before, std::time_t unused_since) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Unlike prune_sessions, last_seen plays no part for logins here: an expired login is dropped
  // even if it was used recently.
  Stmt s(db_, "DELETE FROM sessions WHERE (account <> '' AND login_expires < ?) OR (account = '' AND last_seen < ?)");
  s.bind(1, static_cast<long long>(expired_before)).bind(2, static_cast<long long>(unused_since));
  s.step();
}

void Store::insert_anonymous_session(const Session& r, long long limit) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // LIMIT -1 means no limit in SQLite, so the statement skips the newest `limit - 1` anonymous
    // rows and deletes all the rest.
    Stmt s(db_,
           "DELETE FROM sessions WHERE account = '' AND id IN (SELECT id FROM sessions WHERE account = '' "
           "ORDER BY last_seen DESC, created_at DESC LIMIT -1 OFFSET ?)");
    // For example, with limit 3 and five anonymous rows, the offset is 2: three rows are deleted
    // and two remain, plus the new one. With a limit of 0 or 1 the offset is 0, so every existing
    // anonymous row goes.
    s.bind(1, std::max(0LL, limit - 1));
    s.step();
  }
  save_session(r);
}

Store::SessionCounts Store::count_sessions() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each comparison is 1 or 0, so SUM counts the matching rows. COALESCE turns the NULL that SUM
  // gives on an empty table into 0.
  Stmt s(db_, "SELECT COALESCE(SUM(account = ''), 0), COALESCE(SUM(account <> ''), 0) FROM sessions");
  SessionCounts counts;
  if (s.step() == SQLITE_ROW) {
    counts.anonymous = s.integer(0);
    counts.logins = s.integer(1);
  }
  return counts;
}

void Store::insert_title_session(const std::string& id, std::time_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Re-inserting an existing id just resets its created_at.
  Stmt s(db_, "INSERT OR REPLACE INTO title_sessions (id, created_at) VALUES (?, ?)");
  s.bind(1, id).bind(2, static_cast<long long>(now));
  s.step();
}

bool Store::title_session_exists(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(db_, "SELECT 1 FROM title_sessions WHERE id = ?");
  s.bind(1, id);
  return s.step() == SQLITE_ROW;
}

int Store::title_used(const std::string& day) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stmt s(db_, "SELECT used FROM title_usage WHERE day = ?");
  s.bind(1, day);
  // A day with no row counts as 0 uses.
  return s.step() == SQLITE_ROW ? static_cast<int>(s.integer(0)) : 0;
}

bool Store::title_use(const std::string& day, int quota) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Makes sure the day's row exists at 0, so the conditional UPDATE below has something to match.
  Stmt ins(db_, "INSERT OR IGNORE INTO title_usage (day, used) VALUES (?, 0)");
  ins.bind(1, day);
  ins.step();
  // With quota 3 and used at 3, no row matches and the result is false. Both statements run under
  // one lock hold, so concurrent callers cannot push the count past quota.
  Stmt s(db_, "UPDATE title_usage SET used = used + 1 WHERE day = ? AND used < ?");
  s.bind(1, day).bind(2, static_cast<long long>(quota));
  return s.step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

void Store::title_reset(const std::string& day) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Deleting the row makes title_used report 0 and lets title_use start again from 0.
  Stmt s(db_, "DELETE FROM title_usage WHERE day = ?");
  s.bind(1, day);
  s.step();
}

}  // namespace demo
