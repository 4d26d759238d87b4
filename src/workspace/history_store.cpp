#include "workspace/history_store.h"

#include <sqlite3.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "workspace/segment.h"

namespace rd {
namespace {

constexpr int kSchemaVersion = 1;

// Entries, their trigram index (external content, kept in step by triggers), the
// settings and the drafts. Taking a row out of the index means tokenising its text
// again, so clear() may instead delete many rows with the delete trigger held off
// (the "bulk_delete" setting, only ever set inside that one transaction) and then
// rebuild the index from the rows that stay. AUTOINCREMENT: an id is never given twice, so an id a
// window still shows can never name a later entry.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS entries(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  time INTEGER NOT NULL,
  account TEXT NOT NULL,
  vip INTEGER NOT NULL,
  input TEXT NOT NULL,
  result TEXT NOT NULL,
  outcome INTEGER NOT NULL,
  change_rate INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS entries_account ON entries(account, id);
CREATE VIRTUAL TABLE IF NOT EXISTS entries_text USING fts5(
  input, result, content='entries', content_rowid='id', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS entries_text_insert AFTER INSERT ON entries BEGIN
  INSERT INTO entries_text(rowid, input, result) VALUES (new.id, new.input, new.result);
END;
CREATE TRIGGER IF NOT EXISTS entries_text_delete AFTER DELETE ON entries
WHEN NOT EXISTS (SELECT 1 FROM settings WHERE key = 'bulk_delete') BEGIN
  INSERT INTO entries_text(entries_text, rowid, input, result) VALUES ('delete', old.id, old.input, old.result);
END;
CREATE TRIGGER IF NOT EXISTS entries_text_update AFTER UPDATE ON entries BEGIN
  INSERT INTO entries_text(entries_text, rowid, input, result) VALUES ('delete', old.id, old.input, old.result);
  INSERT INTO entries_text(rowid, input, result) VALUES (new.id, new.input, new.result);
END;
CREATE TABLE IF NOT EXISTS settings(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS drafts(
  account TEXT PRIMARY KEY,
  input TEXT NOT NULL,
  result TEXT NOT NULL,
  time INTEGER NOT NULL);
)sql";

constexpr const char* kSummaryColumns =
    "entries.id, entries.time, entries.vip, entries.outcome, entries.change_rate, "
    "substr(entries.input, 1, ?2), substr(entries.result, 1, ?2)";

// rd_contains(text, part): whether the UTF-8 of `part` occurs in that of `text`.
void contains_function(sqlite3_context* context, int, sqlite3_value** args) {
  const void* text = sqlite3_value_text(args[0]);
  const int text_bytes = sqlite3_value_bytes(args[0]);
  const void* part = sqlite3_value_text(args[1]);
  const int part_bytes = sqlite3_value_bytes(args[1]);
  if (!text || !part) {
    sqlite3_result_int(context, 0);
    return;
  }
  sqlite3_result_int(context, memmem(text, static_cast<std::size_t>(text_bytes), part,
                                     static_cast<std::size_t>(part_bytes)) != nullptr);
}

// A prepared statement that finalises itself. Every value from outside is bound.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    code_ = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_OK while every preparation and binding so far succeeded.
  int code() const { return code_; }

  Statement& bind(int index, std::u16string_view text) {
    if (code_ != SQLITE_OK) return *this;
    if (text.size() > static_cast<std::size_t>(INT_MAX / 2)) {
      code_ = SQLITE_TOOBIG;
      return *this;
    }
    // An empty view may have no data pointer, which SQLite would bind as NULL.
    static const char16_t kEmpty[1] = {0};
    code_ = sqlite3_bind_text16(stmt_, index, text.empty() ? kEmpty : text.data(),
                                static_cast<int>(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int index, std::int64_t value) {
    if (code_ == SQLITE_OK) code_ = sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }

  // SQLITE_ROW, SQLITE_DONE or the failure (also a failed preparation or binding).
  int step() {
    if (code_ != SQLITE_OK) return code_;
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) code_ = rc;
    return rc;
  }

  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::u16string text(int column) const {
    const void* data = sqlite3_column_text16(stmt_, column);
    const int bytes = sqlite3_column_bytes16(stmt_, column);
    if (!data || bytes <= 0) return {};
    return std::u16string(static_cast<const char16_t*>(data), static_cast<std::size_t>(bytes) / sizeof(char16_t));
  }
  std::string utf8(int column) const {
    const unsigned char* data = sqlite3_column_text(stmt_, column);
    return data ? std::string(reinterpret_cast<const char*>(data)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int code_ = SQLITE_OK;
};

std::int64_t clamp_count(std::size_t n) {
  return n > static_cast<std::size_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n);
}

RewriteOutcome outcome_of(std::int64_t value) {
  return value >= 0 && value <= 3 ? static_cast<RewriteOutcome>(value) : RewriteOutcome::Failed;
}

HistorySummary summary_of(const Statement& row) {
  HistorySummary s;
  s.id = row.integer(0);
  s.time = row.integer(1);
  s.vip = row.integer(2) != 0;
  s.outcome = outcome_of(row.integer(3));
  s.change_rate = static_cast<int>(row.integer(4));
  s.input_start = row.text(5);
  s.result_start = row.text(6);
  return s;
}

// The query as one FTS5 string: in double quotes, each double quote doubled, so no
// character of it is read as FTS syntax (AND, NEAR, *, ^, column filters).
std::u16string fts_phrase(std::u16string_view query) {
  std::u16string phrase = u"\"";
  for (const char16_t c : query) {
    if (c == u'"') phrase += u'"';
    phrase += c;
  }
  phrase += u'"';
  return phrase;
}

// The query as a LIKE pattern with backslash as escape: %, _ and \ stand for
// themselves.
std::u16string like_pattern(std::u16string_view query) {
  std::u16string pattern = u"%";
  for (const char16_t c : query) {
    if (c == u'%' || c == u'_' || c == u'\\') pattern += u'\\';
    pattern += c;
  }
  pattern += u'%';
  return pattern;
}

std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

}  // namespace

const char* store_error_name(StoreError error) {
  switch (error) {
    case StoreError::None: return "none";
    case StoreError::Locked: return "locked";
    case StoreError::ReadOnly: return "read-only";
    case StoreError::Corrupt: return "corrupt";
    case StoreError::CannotOpen: return "cannot open";
    case StoreError::Failed: return "failed";
    case StoreError::NotOpen: return "not open";
  }
  return "unknown";
}

HistoryStore::~HistoryStore() { close_connection(); }

template <typename Work>
auto HistoryStore::locked_call(Work work) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_ = StoreError::None;
  error_message_.clear();
  moved_aside_.clear();
  if (!db_) {
    error_ = StoreError::NotOpen;
    error_message_ = "the history is not open";
  }
  auto result = work();
  // A damaged file is replaced once the call's statements are gone; the call
  // itself still reports the failure.
  if (error_ == StoreError::Corrupt && db_) {
    const std::string message = error_message_;
    recover_from_corruption();
    if (error_ == StoreError::None) {
      error_ = StoreError::Corrupt;
      error_message_ = message;
    }
  }
  return result;
}

bool HistoryStore::fail(StoreError error, std::string message) {
  error_ = error;
  error_message_ = std::move(message);
  return false;
}

bool HistoryStore::fail_sqlite(int code) {
  const std::string detail = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return fail(StoreError::Locked, detail);
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return fail(StoreError::ReadOnly, detail);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return fail(StoreError::Corrupt, detail);
    case SQLITE_CANTOPEN:
      return fail(StoreError::CannotOpen, detail);
    default:
      return fail(StoreError::Failed, detail);
  }
}

void HistoryStore::close_connection() {
  if (db_) {
    // Statements are finalised by their owners; v2 lets the handle go once they are.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

bool HistoryStore::open(const std::string& path, const HistoryOptions& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  close_connection();
  path_ = path;
  options_ = options;
  options_.max_entries_per_account = std::max<std::size_t>(options_.max_entries_per_account, 1);
  error_ = StoreError::None;
  error_message_.clear();
  moved_aside_.clear();
  if (open_file()) return true;
  if (error_ != StoreError::Corrupt) return false;
  return recover_from_corruption();
}

void HistoryStore::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  close_connection();
  error_ = StoreError::NotOpen;
  error_message_ = "the history is not open";
}

bool HistoryStore::is_open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return db_ != nullptr;
}

StoreError HistoryStore::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

std::string HistoryStore::error_message() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_message_;
}

std::string HistoryStore::moved_aside() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return moved_aside_;
}

bool HistoryStore::open_file() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path file(path_);
  if (path_.empty()) return fail(StoreError::CannotOpen, "no history file named");
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(StoreError::CannotOpen, file.parent_path().string() + ": " + ec.message());
  }
  if (fs::is_directory(file, ec)) return fail(StoreError::CannotOpen, path_ + " is a folder");

  const int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    fail_sqlite(rc);
    close_connection();
    return false;
  }
  sqlite3_busy_timeout(db_, std::max(options_.busy_timeout_ms, 0));
  sqlite3_create_function_v2(db_, "rd_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             contains_function, nullptr, nullptr, nullptr);
  // SQLite falls back to reading when the file cannot be written.
  if (sqlite3_db_readonly(db_, "main") == 1) {
    close_connection();
    return fail(StoreError::ReadOnly, path_ + " cannot be written");
  }
  if (!prepare_schema()) {
    // A damaged file stays open until it has been moved aside: closing it would
    // fold or delete its log.
    if (error_ != StoreError::Corrupt) close_connection();
    return false;
  }
  return true;
}

bool HistoryStore::prepare_schema() {
  {
    Statement wal(db_, "PRAGMA journal_mode=WAL");
    if (wal.step() != SQLITE_ROW) return fail_sqlite(wal.code());
    if (wal.utf8(0) != "wal") return fail(StoreError::Locked, "the file cannot be switched to WAL mode");
  }
  // FULL: a committed entry survives a power loss too; one sync per entry is
  // nothing next to a rewriting's round trip.
  if (const int rc = sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
    return fail_sqlite(rc);
  }
  std::int64_t version = 0;
  {
    Statement read(db_, "PRAGMA user_version");
    if (read.step() != SQLITE_ROW) return fail_sqlite(read.code());
    version = read.integer(0);
  }
  if (version == kSchemaVersion) return true;
  if (version > kSchemaVersion) {
    return fail(StoreError::CannotOpen, "the history file was made by a newer version of the program");
  }
  std::string script = "BEGIN IMMEDIATE;";
  script += kSchema;
  script += "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";COMMIT;";
  if (const int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK) {
    fail_sqlite(rc);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return true;
}

bool HistoryStore::recover_from_corruption() {
  namespace fs = std::filesystem;
  const std::string stamp = local_stamp();
  std::string target = path_ + ".broken-" + stamp;
  std::error_code ec;
  for (int n = 2; fs::exists(target, ec); ++n) target = path_ + ".broken-" + stamp + "-" + std::to_string(n);
  // Moved while the connection still holds them: SQLite deletes the write-ahead log
  // by name when its last connection closes, and it must go with the file rather
  // than be lost, or (left behind) be replayed into the new file.
  const bool moved = std::rename(path_.c_str(), target.c_str()) == 0;
  const int move_error = errno;
  std::string side_failure;
  if (moved) {
    for (const char* suffix : {"-wal", "-journal"}) {
      const std::string side = path_ + suffix;
      if (!fs::exists(side, ec)) continue;
      if (std::rename(side.c_str(), (target + suffix).c_str()) != 0 && !fs::remove(side, ec)) {
        side_failure = side + " cannot be moved aside: " + ec.message();
      }
    }
  }
  close_connection();
  // The shared-memory index belongs to the log; it is rebuilt from the next one.
  fs::remove(path_ + "-shm", ec);
  if (!moved) {
    return fail(StoreError::Corrupt,
                "the history file is damaged and cannot be moved aside: " + std::string(std::strerror(move_error)));
  }
  if (!side_failure.empty()) return fail(StoreError::Corrupt, side_failure);
  moved_aside_ = target;
  error_ = StoreError::None;
  error_message_.clear();
  if (open_file()) return true;
  close_connection();
  return false;
}

bool HistoryStore::enabled() {
  return locked_call([&] {
    if (!db_) return false;
    Statement read(db_, "SELECT value FROM settings WHERE key = 'enabled'");
    const int rc = read.step();
    if (rc == SQLITE_ROW) return read.utf8(0) != "0";
    if (rc == SQLITE_DONE) return true;
    return fail_sqlite(rc);
  });
}

bool HistoryStore::set_enabled(bool on) {
  return locked_call([&] {
    if (!db_) return false;
    Statement write(db_, "INSERT INTO settings(key, value) VALUES ('enabled', ?1) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    write.bind(1, std::int64_t{on ? 1 : 0});
    if (write.step() != SQLITE_DONE) return fail_sqlite(write.code());
    return true;
  });
}

std::int64_t HistoryStore::add(const HistoryEntry& entry) {
  return locked_call([&]() -> std::int64_t {
    if (!db_) return -1;
    {
      Statement read(db_, "SELECT value FROM settings WHERE key = 'enabled'");
      const int rc = read.step();
      if (rc == SQLITE_ROW && read.utf8(0) == "0") return 0;
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        fail_sqlite(rc);
        return -1;
      }
    }
    if (const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
      fail_sqlite(rc);
      return -1;
    }
    auto rollback = [&](int code) -> std::int64_t {
      fail_sqlite(code);
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return -1;
    };
    Statement insert(db_, "INSERT INTO entries(time, account, vip, input, result, outcome, change_rate) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insert.bind(1, entry.time > 0 ? entry.time : static_cast<std::int64_t>(std::time(nullptr)))
        .bind(2, entry.account)
        .bind(3, std::int64_t{entry.vip ? 1 : 0})
        .bind(4, entry.input)
        .bind(5, entry.result)
        .bind(6, static_cast<std::int64_t>(entry.outcome))
        .bind(7, static_cast<std::int64_t>(std::clamp(entry.change_rate, -1, 100)));
    if (insert.step() != SQLITE_DONE) return rollback(insert.code());
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    // Everything older than the account's max-th newest entry goes.
    Statement prune(db_, "DELETE FROM entries WHERE account = ?1 AND id < "
                         "(SELECT id FROM entries WHERE account = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2)");
    prune.bind(1, entry.account).bind(2, clamp_count(options_.max_entries_per_account - 1));
    if (prune.step() != SQLITE_DONE) return rollback(prune.code());
    if (const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); rc != SQLITE_OK) return rollback(rc);
    return id;
  });
}

std::vector<HistorySummary> HistoryStore::list(std::u16string_view account, std::size_t offset, std::size_t limit) {
  return search(account, u"", offset, limit);
}

std::vector<HistorySummary> HistoryStore::search(std::u16string_view account, std::u16string_view query,
                                                 std::size_t offset, std::size_t limit) {
  return locked_call([&] {
    std::vector<HistorySummary> found;
    if (!db_ || limit == 0) return found;
    const std::size_t chars = count_code_points(query);
    std::string sql = std::string("SELECT ") + kSummaryColumns + " FROM entries WHERE account = ?1";
    std::u16string pattern;
    if (chars >= 3) {
      // The trigram index needs three characters or more. It leads the join, in
      // descending rowid order, so a page of a frequent phrase ends the walk early
      // (an IN (subquery) would first collect every match of every account).
      sql = std::string("SELECT ") + kSummaryColumns +
            " FROM entries_text CROSS JOIN entries ON entries.id = entries_text.rowid"
            " WHERE entries_text MATCH ?5 AND entries.account = ?1"
            " ORDER BY entries_text.rowid DESC LIMIT ?3 OFFSET ?4";
      pattern = fts_phrase(query);
    } else if (chars > 0) {
      // A scan of the account's entries, newest first. Without ASCII letters there
      // is no case to fold and a byte search finds what LIKE would, a few times
      // faster.
      const bool has_letters = std::any_of(query.begin(), query.end(), [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
      });
      if (has_letters) {
        sql += " AND (input LIKE ?5 ESCAPE '\\' OR result LIKE ?5 ESCAPE '\\')";
        pattern = like_pattern(query);
      } else {
        sql += " AND (rd_contains(input, ?5) OR rd_contains(result, ?5))";
        pattern = query;
      }
    }
    if (chars < 3) sql += " ORDER BY id DESC LIMIT ?3 OFFSET ?4";
    Statement select(db_, sql);
    select.bind(1, account)
        .bind(2, clamp_count(options_.summary_chars))
        .bind(3, clamp_count(limit))
        .bind(4, clamp_count(offset));
    if (chars > 0) select.bind(5, pattern);
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) found.push_back(summary_of(select));
    if (rc != SQLITE_DONE) {
      fail_sqlite(select.code());
      found.clear();
    }
    return found;
  });
}

std::int64_t HistoryStore::count(std::u16string_view account) {
  return locked_call([&]() -> std::int64_t {
    if (!db_) return -1;
    Statement select(db_, "SELECT count(*) FROM entries WHERE account = ?1");
    select.bind(1, account);
    if (select.step() != SQLITE_ROW) {
      fail_sqlite(select.code());
      return -1;
    }
    return select.integer(0);
  });
}

std::optional<HistoryEntry> HistoryStore::get(std::u16string_view account, std::int64_t id) {
  return locked_call([&]() -> std::optional<HistoryEntry> {
    if (!db_) return std::nullopt;
    Statement select(db_, "SELECT id, time, account, vip, input, result, outcome, change_rate "
                          "FROM entries WHERE account = ?1 AND id = ?2");
    select.bind(1, account).bind(2, id);
    const int rc = select.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) {
      fail_sqlite(select.code());
      return std::nullopt;
    }
    HistoryEntry entry;
    entry.id = select.integer(0);
    entry.time = select.integer(1);
    entry.account = select.text(2);
    entry.vip = select.integer(3) != 0;
    entry.input = select.text(4);
    entry.result = select.text(5);
    entry.outcome = outcome_of(select.integer(6));
    entry.change_rate = static_cast<int>(select.integer(7));
    return entry;
  });
}

bool HistoryStore::remove(std::u16string_view account, std::int64_t id) {
  return locked_call([&] {
    if (!db_) return false;
    Statement del(db_, "DELETE FROM entries WHERE account = ?1 AND id = ?2");
    del.bind(1, account).bind(2, id);
    if (del.step() != SQLITE_DONE) return fail_sqlite(del.code());
    return sqlite3_changes(db_) > 0;
  });
}

bool HistoryStore::clear(std::u16string_view account) {
  return locked_call([&] {
    if (!db_) return false;
    if (const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
      return fail_sqlite(rc);
    }
    auto rollback = [&](int code) {
      fail_sqlite(code);
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    };
    Statement counts(db_, "SELECT count(*) FILTER (WHERE account = ?1), count(*) FROM entries");
    counts.bind(1, account);
    if (counts.step() != SQLITE_ROW) return rollback(counts.code());
    const std::int64_t mine = counts.integer(0);
    const std::int64_t staying = counts.integer(1) - mine;
    // Whichever is less work: taking the account's rows out of the index one by one,
    // or indexing the rows that stay anew (nothing, when the account is the only one).
    const bool rebuild = staying < mine;
    if (rebuild) {
      if (const int rc = sqlite3_exec(db_, "INSERT INTO settings(key, value) VALUES ('bulk_delete', '1')", nullptr,
                                      nullptr, nullptr);
          rc != SQLITE_OK) {
        return rollback(rc);
      }
    }
    Statement del(db_, "DELETE FROM entries WHERE account = ?1");
    del.bind(1, account);
    if (del.step() != SQLITE_DONE) return rollback(del.code());
    if (rebuild) {
      if (const int rc = sqlite3_exec(db_,
                                      "DELETE FROM settings WHERE key = 'bulk_delete';"
                                      "INSERT INTO entries_text(entries_text) VALUES ('rebuild');",
                                      nullptr, nullptr, nullptr);
          rc != SQLITE_OK) {
        return rollback(rc);
      }
    }
    if (const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); rc != SQLITE_OK) return rollback(rc);
    return true;
  });
}

bool HistoryStore::save_draft(std::u16string_view account, std::u16string_view input, std::u16string_view result) {
  return locked_call([&] {
    if (!db_) return false;
    Statement write(db_, "INSERT INTO drafts(account, input, result, time) VALUES (?1, ?2, ?3, ?4) "
                         "ON CONFLICT(account) DO UPDATE SET input = excluded.input, "
                         "result = excluded.result, time = excluded.time");
    write.bind(1, account).bind(2, input).bind(3, result).bind(4, static_cast<std::int64_t>(std::time(nullptr)));
    if (write.step() != SQLITE_DONE) return fail_sqlite(write.code());
    return true;
  });
}

std::optional<Draft> HistoryStore::load_draft(std::u16string_view account) {
  return locked_call([&]() -> std::optional<Draft> {
    if (!db_) return std::nullopt;
    Statement read(db_, "SELECT input, result, time FROM drafts WHERE account = ?1");
    read.bind(1, account);
    const int rc = read.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) {
      fail_sqlite(read.code());
      return std::nullopt;
    }
    return Draft{read.text(0), read.text(1), read.integer(2)};
  });
}

bool HistoryStore::clear_draft(std::u16string_view account) {
  return locked_call([&] {
    if (!db_) return false;
    Statement del(db_, "DELETE FROM drafts WHERE account = ?1");
    del.bind(1, account);
    if (del.step() != SQLITE_DONE) return fail_sqlite(del.code());
    return true;
  });
}

}  // namespace rd
