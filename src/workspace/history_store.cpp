// SPDX-License-Identifier: MIT
#include "workspace/history_store.h"

#include <sqlite3.h>
#include <string.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>

#include "workspace/protected_words.h"
#include "workspace/segment.h"

namespace rd {
namespace {

// 1: entries, trigram index, settings, drafts. 2: the short-query index.
// 3: the protected words of each account.
constexpr int kSchemaVersion = 3;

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

// The short-query index (format 2): every 1- and 2-character substring of a text is
// a token of its own (the "rd_grams" tokenizer below), so a query of one or two
// characters is a single-token MATCH. detail=none: only which rows hold a token is
// kept, which is all such a query needs; columnsize=0: no per-row token counts.
//
// It holds the entries whose id is at least the "grams_from" setting (all of them
// when the setting is absent). An older file gets the setting at its upgrade; the
// entries below it are added later, newest first, by index_build_step(), which
// lowers it with each batch in the same transaction. The triggers keep to that
// line, so no row is ever added twice or taken out unadded.
constexpr const char* kShortIndexSchema = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS entries_grams USING fts5(
  input, result, content='entries', content_rowid='id', tokenize='rd_grams', detail=none, columnsize=0);
CREATE TRIGGER IF NOT EXISTS entries_grams_insert AFTER INSERT ON entries
WHEN new.id >= coalesce((SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'grams_from'), 0) BEGIN
  INSERT INTO entries_grams(rowid, input, result) VALUES (new.id, new.input, new.result);
END;
CREATE TRIGGER IF NOT EXISTS entries_grams_delete AFTER DELETE ON entries
WHEN NOT EXISTS (SELECT 1 FROM settings WHERE key = 'bulk_delete')
  AND old.id >= coalesce((SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'grams_from'), 0) BEGIN
  INSERT INTO entries_grams(entries_grams, rowid, input, result) VALUES ('delete', old.id, old.input, old.result);
END;
CREATE TRIGGER IF NOT EXISTS entries_grams_update AFTER UPDATE ON entries BEGIN
  INSERT INTO entries_grams(entries_grams, rowid, input, result)
    SELECT 'delete', old.id, old.input, old.result
    WHERE old.id >= coalesce((SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'grams_from'), 0);
  INSERT INTO entries_grams(rowid, input, result)
    SELECT new.id, new.input, new.result
    WHERE new.id >= coalesce((SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'grams_from'), 0);
END;
INSERT OR IGNORE INTO settings(key, value)
  SELECT 'grams_from', max(id) + 1 FROM entries HAVING count(*) > 0;
)sql";

// Each account's protected words: the terms one a line, in the user's order, and the
// option to keep figures, dates and addresses as well.
constexpr const char* kProtectedWordsSchema = R"sql(
CREATE TABLE IF NOT EXISTS protected_words(
  account TEXT PRIMARY KEY,
  words TEXT NOT NULL,
  keep_figures INTEGER NOT NULL);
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

// ---- the "rd_grams" tokenizer ----
// A document's tokens are each of its characters and each pair of neighbouring
// characters, ASCII letters in lower case (LIKE's folding, nothing more). A query's
// text is one token as it stands, folded the same way: the store only asks this
// index for queries of one or two characters. Characters are UTF-8 sequences as
// SQLite hands them over: a lead byte and the continuation bytes after it, so a
// malformed sequence is still cut the same way in documents and queries.

bool is_upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }

// Where the character starting at `at` ends.
int character_end(const char* text, int bytes, int at) {
  int end = at + 1;
  while (end < bytes && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return end;
}

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

int grams_tokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int bytes, TokenCallback emit) {
  if (!text || bytes <= 0) return SQLITE_OK;
  // Folded into a copy only when there is something to fold.
  std::string folded;
  if (std::any_of(text, text + bytes, is_upper_ascii)) {
    folded.assign(text, static_cast<std::size_t>(bytes));
    for (char& c : folded) {
      if (is_upper_ascii(c)) c = static_cast<char>(c - 'A' + 'a');
    }
    text = folded.data();
  }
  if (flags & FTS5_TOKENIZE_QUERY) return emit(context, 0, text, bytes, 0, bytes);
  int start = 0;
  int end = character_end(text, bytes, 0);
  while (start < bytes) {
    if (const int rc = emit(context, 0, text + start, end - start, start, end); rc != SQLITE_OK) return rc;
    if (end >= bytes) break;
    const int next_end = character_end(text, bytes, end);
    // The pair shares the position of its first character.
    if (const int rc = emit(context, FTS5_TOKEN_COLOCATED, text + start, next_end - start, start, next_end);
        rc != SQLITE_OK) {
      return rc;
    }
    start = end;
    end = next_end;
  }
  return SQLITE_OK;
}

// The tokenizer keeps no state: every instance is this one object.
int grams_create(void*, const char**, int, Fts5Tokenizer** out) {
  static int instance;
  *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
  return SQLITE_OK;
}

void grams_delete(Fts5Tokenizer*) {}

// The FTS5 API of a connection (SQLite hands it out through "SELECT fts5(?)").
fts5_api* fts5_api_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return api;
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
  // The column's bytes as they are (a blob, or a text in the file's encoding).
  std::string_view bytes(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    if (!data || size <= 0) return {};
    return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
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

// Whether the short-query index can answer `query` (1 or 2 characters): not when
// it holds a lone surrogate (SQLite's conversion of it to UTF-8 is its own affair)
// or a NUL character (FTS5 reads its query only up to one).
bool fits_short_index(std::u16string_view query) {
  for (std::size_t i = 0; i < query.size(); ++i) {
    const char16_t c = query[i];
    if (c == 0) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= query.size() || query[i + 1] < 0xDC00 || query[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// BEGIN IMMEDIATE when made, ROLLBACK when left unless commit() succeeded, so every
// early return of a writer undoes its part. Callers record a failure before they
// return, while SQLite's message still names it.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db), begun_(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr)) {}
  ~Transaction() {
    if (begun_ == SQLITE_OK && !committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  int begun() const { return begun_; }  // SQLITE_OK when it began
  int commit() {
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    committed_ = rc == SQLITE_OK;
    return rc;
  }

 private:
  sqlite3* db_;
  int begun_;
  bool committed_ = false;
};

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
    case StoreError::None:
      return "none";
    case StoreError::Locked:
      return "locked";
    case StoreError::ReadOnly:
      return "read-only";
    case StoreError::Corrupt:
      return "corrupt";
    case StoreError::CannotOpen:
      return "cannot open";
    case StoreError::Failed:
      return "failed";
    case StoreError::NotOpen:
      return "not open";
  }
  return "unknown";
}

int register_history_tokenizer(sqlite3* db) {
  fts5_api* api = db ? fts5_api_of(db) : nullptr;
  if (!api) return SQLITE_ERROR;
  fts5_tokenizer tokenizer{grams_create, grams_delete, grams_tokenize};
  return api->xCreateTokenizer(api, "rd_grams", nullptr, &tokenizer, nullptr);
}

HistoryStore::~HistoryStore() {
  stop_index_build();
  close_connection();
}

std::unique_lock<std::mutex> HistoryStore::lock_for_call() const {
  ++calls_waiting_;
  std::unique_lock<std::mutex> lock(mutex_);
  --calls_waiting_;
  return lock;
}

template <typename Work>
auto HistoryStore::locked_call(Work work) {
  const std::unique_lock<std::mutex> lock = lock_for_call();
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
  stop_index_build();
  const std::unique_lock<std::mutex> lock = lock_for_call();
  close_connection();
  path_ = path;
  options_ = options;
  options_.max_entries_per_account = std::max<std::size_t>(options_.max_entries_per_account, 1);
  error_ = StoreError::None;
  error_message_.clear();
  moved_aside_.clear();
  if (!open_file() && (error_ != StoreError::Corrupt || !recover_from_corruption())) return false;
  start_index_build();
  return true;
}

void HistoryStore::close() {
  stop_index_build();
  const std::unique_lock<std::mutex> lock = lock_for_call();
  close_connection();
  error_ = StoreError::NotOpen;
  error_message_ = "the history is not open";
}

bool HistoryStore::is_open() const {
  const std::unique_lock<std::mutex> lock = lock_for_call();
  return db_ != nullptr;
}

StoreError HistoryStore::error() const {
  const std::unique_lock<std::mutex> lock = lock_for_call();
  return error_;
}

std::string HistoryStore::error_message() const {
  const std::unique_lock<std::mutex> lock = lock_for_call();
  return error_message_;
}

std::string HistoryStore::moved_aside() const {
  const std::unique_lock<std::mutex> lock = lock_for_call();
  return moved_aside_;
}

std::vector<std::string> HistoryStore::take_moved_aside() {
  const std::unique_lock<std::mutex> lock = lock_for_call();
  std::vector<std::string> moves;
  moves.swap(untold_moves_);
  return moves;
}

bool HistoryStore::open_file() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path file(path_);
  if (path_.empty()) return fail(StoreError::CannotOpen, "no history file named");
  if (file.has_parent_path()) {
    // The folder the store makes is the user's alone: the texts are their articles.
    const bool made = !fs::exists(file.parent_path(), ec);
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(StoreError::CannotOpen, file.parent_path().string() + ": " + ec.message());
    if (made) ::chmod(file.parent_path().c_str(), 0700);
  }
  if (fs::is_directory(file, ec)) return fail(StoreError::CannotOpen, path_ + " is a folder");
  // Made here, readable by the user alone, before SQLite makes it with the umask's
  // rights; SQLite gives its log and shared-memory files the rights of the file.
  if (const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
    ::close(fd);
  }

  const int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    fail_sqlite(rc);
    close_connection();
    return false;
  }
  sqlite3_busy_timeout(db_, std::max(options_.busy_timeout_ms, 0));
  if (const int tokenizer = register_history_tokenizer(db_); tokenizer != SQLITE_OK) {
    fail(StoreError::Failed, std::string("SQLite without FTS5: ") + sqlite3_errstr(tokenizer));
    close_connection();
    return false;
  }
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
  // nothing next to a rewriting's round trip. secure_delete: what the user deletes
  // is overwritten, not only unlinked from the b-tree.
  if (const int rc = sqlite3_exec(db_, "PRAGMA synchronous=FULL; PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);
      rc != SQLITE_OK) {
    return fail_sqlite(rc);
  }
  // The version is read again inside the upgrade's transaction: another program may
  // have upgraded the file in between.
  auto read_version = [&](std::int64_t& version) {
    Statement read(db_, "PRAGMA user_version");
    if (read.step() != SQLITE_ROW) return fail_sqlite(read.code());
    version = read.integer(0);
    if (version > kSchemaVersion) {
      return fail(StoreError::CannotOpen, "the history file was made by a newer version of the program");
    }
    return true;
  };
  std::int64_t version = 0;
  if (!read_version(version)) return false;
  if (version == kSchemaVersion) return true;
  Transaction upgrade(db_);
  if (upgrade.begun() != SQLITE_OK) return fail_sqlite(upgrade.begun());
  if (!read_version(version)) return false;
  if (version == kSchemaVersion) return true;
  // A new file gets everything; one of format 1 the short-query index, empty, with
  // its entries left to the index-filling thread; one of format 2 the protected words.
  std::string script = version < 1 ? kSchema : "";
  if (version < 2) script += kShortIndexSchema;
  script += kProtectedWordsSchema;
  script += "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
  if (const int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK) {
    return fail_sqlite(rc);
  }
  if (const int rc = upgrade.commit(); rc != SQLITE_OK) return fail_sqlite(rc);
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
  untold_moves_.push_back(target);
  error_ = StoreError::None;
  error_message_.clear();
  if (open_file()) return true;
  close_connection();
  return false;
}

bool HistoryStore::short_index_complete(bool& complete) {
  Statement read(db_, "SELECT 1 FROM settings WHERE key = 'grams_from'");
  const int rc = read.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail_sqlite(read.code());
  complete = rc == SQLITE_DONE;
  return true;
}

// With mutex_ held, at the end of a successful open().
void HistoryStore::start_index_build() {
  if (!db_ || builder_.joinable()) return;
  {
    // Nothing to fill, or the file cannot even say: either way no thread. A failure
    // here is left for the caller's next call to meet and report.
    Statement read(db_, "SELECT 1 FROM settings WHERE key = 'grams_from'");
    if (read.step() != SQLITE_ROW) return;
  }
  build_stop_ = false;
  try {
    builder_ = std::thread(&HistoryStore::index_build_loop, this);
  } catch (const std::system_error&) {
    // No thread to be had: short queries go on scanning; the next open() tries again.
  }
}

// Without mutex_ held.
void HistoryStore::stop_index_build() {
  std::thread builder;
  {
    const std::unique_lock<std::mutex> lock = lock_for_call();
    build_stop_ = true;
    builder = std::move(builder_);
  }
  build_wake_.notify_all();
  if (builder.joinable()) builder.join();
}

void HistoryStore::index_build_loop() {
  using std::chrono::milliseconds;
  // Entries per batch, adjusted so a batch holds the store some 20 to 80 ms.
  std::int64_t batch = 32;
  int wait_ms = 0;
  for (;;) {
    // Calls waiting for the store go first: a search typed meanwhile waits for one
    // batch at most.
    while (calls_waiting_.load() > 0) std::this_thread::sleep_for(milliseconds(1));
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait_ms > 0) build_wake_.wait_for(lock, milliseconds(wait_ms), [this] { return build_stop_; });
    if (build_stop_ || !db_) return;
    const auto start = std::chrono::steady_clock::now();
    const BuildStep step = index_build_step(batch);
    const auto took = std::chrono::steady_clock::now() - start;
    switch (step) {
      case BuildStep::Done:
      case BuildStep::Failed:
        // A failure is left for the next open() to try again; meanwhile short
        // queries scan, and real damage is met (and handled) by the next call.
        return;
      case BuildStep::Busy:
        // Another program writes: try again later, less and less often.
        wait_ms = std::clamp(wait_ms * 2, 50, 2000);
        break;
      case BuildStep::More:
        wait_ms = 0;
        if (took < milliseconds(20) && batch < 4096) batch *= 2;
        if (took > milliseconds(80) && batch > 1) batch /= 2;
        break;
    }
  }
}

// With mutex_ held: adds the next `batch` entries below "grams_from" to the
// short-query index and lowers the setting past them (or removes it when none are
// left), in one transaction. Leaves error_ alone: no caller asked for this.
HistoryStore::BuildStep HistoryStore::index_build_step(std::int64_t batch) {
  // Another program's lock is not waited for here, as the store's callers would
  // wait with this thread.
  sqlite3_busy_timeout(db_, 0);
  Transaction building(db_);
  sqlite3_busy_timeout(db_, std::max(options_.busy_timeout_ms, 0));
  if (const int begin = building.begun(); begin != SQLITE_OK) {
    return (begin & 0xff) == SQLITE_BUSY || (begin & 0xff) == SQLITE_LOCKED ? BuildStep::Busy : BuildStep::Failed;
  }
  const BuildStep step = [&] {
    std::int64_t below = 0;
    {
      Statement read(db_, "SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'grams_from'");
      const int rc = read.step();
      if (rc == SQLITE_DONE) return BuildStep::Done;
      if (rc != SQLITE_ROW) return BuildStep::Failed;
      below = read.integer(0);
    }
    std::optional<std::int64_t> from;
    {
      Statement first(db_, "SELECT id FROM entries WHERE id < ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2");
      first.bind(1, below).bind(2, std::max<std::int64_t>(batch, 1) - 1);
      const int rc = first.step();
      if (rc == SQLITE_ROW) from = first.integer(0);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return BuildStep::Failed;
    }
    {
      // In ascending order: FTS5 writes its pending terms out whenever a rowid comes
      // lower than the one before.
      Statement add(db_,
                    "INSERT INTO entries_grams(rowid, input, result) "
                    "SELECT id, input, result FROM entries WHERE id >= ?1 AND id < ?2 ORDER BY id");
      add.bind(1, from.value_or(INT64_MIN)).bind(2, below);
      if (add.step() != SQLITE_DONE) return BuildStep::Failed;
    }
    Statement mark(db_, from ? "UPDATE settings SET value = ?1 WHERE key = 'grams_from'"
                             : "DELETE FROM settings WHERE key = 'grams_from'");
    if (from) mark.bind(1, *from);
    if (mark.step() != SQLITE_DONE) return BuildStep::Failed;
    return from ? BuildStep::More : BuildStep::Done;
  }();
  if (step == BuildStep::Failed || building.commit() != SQLITE_OK) return BuildStep::Failed;
  return step;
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
    Statement write(db_,
                    "INSERT INTO settings(key, value) VALUES ('enabled', ?1) "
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
    auto failed = [&](int code) -> std::int64_t {
      fail_sqlite(code);
      return -1;
    };
    Transaction adding(db_);
    if (adding.begun() != SQLITE_OK) return failed(adding.begun());
    Statement insert(db_,
                     "INSERT INTO entries(time, account, vip, input, result, outcome, change_rate) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insert.bind(1, entry.time > 0 ? entry.time : static_cast<std::int64_t>(std::time(nullptr)))
        .bind(2, entry.account)
        .bind(3, std::int64_t{entry.vip ? 1 : 0})
        .bind(4, entry.input)
        .bind(5, entry.result)
        .bind(6, static_cast<std::int64_t>(entry.outcome))
        .bind(7, static_cast<std::int64_t>(std::clamp(entry.change_rate, -1, 100)));
    if (insert.step() != SQLITE_DONE) return failed(insert.code());
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    // Everything older than the account's max-th newest entry goes.
    Statement prune(db_,
                    "DELETE FROM entries WHERE account = ?1 AND id < "
                    "(SELECT id FROM entries WHERE account = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2)");
    prune.bind(1, entry.account).bind(2, clamp_count(options_.max_entries_per_account - 1));
    if (prune.step() != SQLITE_DONE) return failed(prune.code());
    if (const int rc = adding.commit(); rc != SQLITE_OK) return failed(rc);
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
    bool use_index = chars >= 3;
    if (chars == 1 || chars == 2) {
      bool complete = false;
      if (!short_index_complete(complete)) return found;
      use_index = complete && fits_short_index(query);
    }
    std::string sql = std::string("SELECT ") + kSummaryColumns + " FROM entries WHERE account = ?1";
    std::u16string pattern;
    if (use_index) {
      // The trigram index for 3 or more characters, the short-query one for fewer.
      // The index leads the join, in descending rowid order, so a page of a frequent
      // phrase ends the walk early (an IN (subquery) would first collect every match
      // of every account).
      const std::string table = chars >= 3 ? "entries_text" : "entries_grams";
      sql = std::string("SELECT ") + kSummaryColumns + " FROM " + table +
            " CROSS JOIN entries ON entries.id = " + table + ".rowid WHERE " + table +
            " MATCH ?5 AND entries.account = ?1 ORDER BY " + table + ".rowid DESC LIMIT ?3 OFFSET ?4";
      pattern = fts_phrase(query);
    } else if (chars > 0) {
      // A scan of the account's entries, newest first. Without ASCII letters there
      // is no case to fold and a byte search finds what LIKE would, a few times
      // faster.
      const bool has_letters = std::any_of(
          query.begin(), query.end(), [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); });
      if (has_letters) {
        sql += " AND (input LIKE ?5 ESCAPE '\\' OR result LIKE ?5 ESCAPE '\\')";
        pattern = like_pattern(query);
      } else {
        sql += " AND (rd_contains(input, ?5) OR rd_contains(result, ?5))";
        pattern = query;
      }
    }
    if (!use_index) sql += " ORDER BY id DESC LIMIT ?3 OFFSET ?4";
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
    Statement select(db_,
                     "SELECT id, time, account, vip, input, result, outcome, change_rate "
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
    {
      Statement del(db_, "DELETE FROM entries WHERE account = ?1 AND id = ?2");
      del.bind(1, account).bind(2, id);
      if (del.step() != SQLITE_DONE) return fail_sqlite(del.code());
    }
    if (sqlite3_changes(db_) == 0) return false;
    return purge_deleted(false);
  });
}

bool HistoryStore::update_result(std::u16string_view account, std::int64_t id, std::u16string_view result,
                                 int change_rate) {
  return locked_call([&] {
    if (!db_) return false;
    // The indexes follow through their update triggers.
    Statement update(db_, "UPDATE entries SET result = ?3, change_rate = ?4 WHERE account = ?1 AND id = ?2");
    update.bind(1, account).bind(2, id).bind(3, result).bind(4, std::int64_t{change_rate});
    if (update.step() != SQLITE_DONE) return fail_sqlite(update.code());
    return sqlite3_changes(db_) == 1;
  });
}

// After a delete: the user was told the texts are gone, so they must be gone from
// the bytes too. The FTS5 indexes only mark a deleted row until their segments are
// merged, so both are merged now ('optimize'); secure_delete zeroes the pages freed;
// after a clear VACUUM writes the file anew; and the log, which still holds the
// pages as they were, is folded into the file and cut to nothing.
bool HistoryStore::purge_deleted(bool whole_file) {
  if (const int rc = sqlite3_exec(db_,
                                  "INSERT INTO entries_text(entries_text) VALUES ('optimize');"
                                  "INSERT INTO entries_grams(entries_grams) VALUES ('optimize');",
                                  nullptr, nullptr, nullptr);
      rc != SQLITE_OK) {
    return fail_sqlite(rc);
  }
  if (whole_file) {
    if (const int rc = sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr); rc != SQLITE_OK) return fail_sqlite(rc);
  }
  // Another program reading the file keeps the log from being cut; the delete
  // itself stands, and the next purge or the last close folds the log.
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  return true;
}

bool HistoryStore::clear(std::u16string_view account) {
  return locked_call([&] {
    if (!db_) return false;
    // The rows go in a scope of their own: VACUUM wants every statement finished.
    const bool cleared = [&] {
      Transaction clearing(db_);
      if (clearing.begun() != SQLITE_OK) return fail_sqlite(clearing.begun());
      Statement counts(db_, "SELECT count(*) FILTER (WHERE account = ?1), count(*) FROM entries");
      counts.bind(1, account);
      if (counts.step() != SQLITE_ROW) return fail_sqlite(counts.code());
      const std::int64_t mine = counts.integer(0);
      const std::int64_t staying = counts.integer(1) - mine;
      // Whichever is less work: taking the account's rows out of the index one by one,
      // or indexing the rows that stay anew (nothing, when the account is the only one).
      const bool rebuild = staying < mine;
      if (rebuild) {
        if (const int rc = sqlite3_exec(db_, "INSERT INTO settings(key, value) VALUES ('bulk_delete', '1')", nullptr,
                                        nullptr, nullptr);
            rc != SQLITE_OK) {
          return fail_sqlite(rc);
        }
      }
      Statement del(db_, "DELETE FROM entries WHERE account = ?1");
      del.bind(1, account);
      if (del.step() != SQLITE_DONE) return fail_sqlite(del.code());
      if (rebuild) {
        // The rebuild indexes every row that stays, so the short-query index is
        // complete afterwards, whatever of an older file's entries it lacked before.
        if (const int rc = sqlite3_exec(db_,
                                        "DELETE FROM settings WHERE key IN ('bulk_delete', 'grams_from');"
                                        "INSERT INTO entries_text(entries_text) VALUES ('rebuild');"
                                        "INSERT INTO entries_grams(entries_grams) VALUES ('rebuild');",
                                        nullptr, nullptr, nullptr);
            rc != SQLITE_OK) {
          return fail_sqlite(rc);
        }
      }
      if (const int rc = clearing.commit(); rc != SQLITE_OK) return fail_sqlite(rc);
      return true;
    }();
    return cleared && purge_deleted(true);
  });
}

namespace {
// The settings key that marks an account's draft whose result was made of an earlier
// text than its input (no such row: the two belong together).
std::u16string draft_apart_key(std::u16string_view account) { return u"draft_apart:" + std::u16string(account); }
}  // namespace

bool HistoryStore::save_draft(std::u16string_view account, std::u16string_view input, std::u16string_view result,
                              bool paired) {
  return locked_call([&] {
    if (!db_) return false;
    Transaction saving(db_);
    if (saving.begun() != SQLITE_OK) return fail_sqlite(saving.begun());
    Statement write(db_,
                    "INSERT INTO drafts(account, input, result, time) VALUES (?1, ?2, ?3, ?4) "
                    "ON CONFLICT(account) DO UPDATE SET input = excluded.input, "
                    "result = excluded.result, time = excluded.time");
    write.bind(1, account).bind(2, input).bind(3, result).bind(4, static_cast<std::int64_t>(std::time(nullptr)));
    if (write.step() != SQLITE_DONE) return fail_sqlite(write.code());
    Statement mark(db_, paired ? "DELETE FROM settings WHERE key = ?1"
                               : "INSERT OR REPLACE INTO settings(key, value) VALUES (?1, '1')");
    mark.bind(1, draft_apart_key(account));
    if (mark.step() != SQLITE_DONE) return fail_sqlite(mark.code());
    if (const int rc = saving.commit(); rc != SQLITE_OK) return fail_sqlite(rc);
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
    Draft draft{read.text(0), read.text(1), read.integer(2)};
    Statement apart(db_, "SELECT 1 FROM settings WHERE key = ?1");
    apart.bind(1, draft_apart_key(account));
    draft.paired = apart.step() != SQLITE_ROW;
    return draft;
  });
}

bool HistoryStore::clear_draft(std::u16string_view account) {
  return locked_call([&] {
    if (!db_) return false;
    Statement del(db_, "DELETE FROM drafts WHERE account = ?1");
    del.bind(1, account);
    if (del.step() != SQLITE_DONE) return fail_sqlite(del.code());
    Statement unmark(db_, "DELETE FROM settings WHERE key = ?1");
    unmark.bind(1, draft_apart_key(account));
    if (unmark.step() != SQLITE_DONE) return fail_sqlite(unmark.code());
    // The draft's older versions stay in the log until it is folded into the file.
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return true;
  });
}

namespace {

// The list as one text, a term a line.
std::u16string join_lines(const std::vector<std::u16string>& words) {
  std::u16string joined;
  for (const std::u16string& w : words) {
    if (!joined.empty()) joined += u'\n';
    joined += w;
  }
  return joined;
}

// The longest text a valid list joins to.
constexpr std::size_t kMaxProtectedWordsText = kMaxProtectedWords * (kMaxProtectedWordLength + 1);

// The list kept in the file (its UTF-8 bytes), or nullopt when they are not a text
// that save_protected_words() could have written: over the bounds, not UTF-8 (SQLite
// would hand such bytes over with replacement characters, which look like a list).
std::optional<std::vector<std::u16string>> split_lines(std::string_view bytes) {
  std::vector<std::u16string> words;
  if (bytes.empty()) return words;
  // A valid list takes at most 3 bytes per UTF-16 unit.
  if (bytes.size() > 3 * kMaxProtectedWordsText) return std::nullopt;
  std::u16string text(bytes.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(text.data()), static_cast<int32_t>(text.size()), &length, bytes.data(),
                static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status) || length < 0 || static_cast<std::size_t>(length) > kMaxProtectedWordsText) {
    return std::nullopt;
  }
  text.resize(static_cast<std::size_t>(length));
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find(u'\n', at);
    words.emplace_back(text.substr(at, end == std::u16string_view::npos ? end : end - at));
    if (end == std::u16string_view::npos) break;
    at = end + 1;
  }
  if (!is_valid_protected_list(words)) return std::nullopt;
  return words;
}

}  // namespace

bool HistoryStore::save_protected_words(std::u16string_view account, const ProtectedWordsSetting& setting) {
  return locked_call([&] {
    if (!db_) return false;
    if (!is_valid_protected_list(setting.words)) {
      return fail(StoreError::Failed, "the protected-word list is over its bounds (" +
                                          std::to_string(kMaxProtectedWords) + " terms of at most " +
                                          std::to_string(kMaxProtectedWordLength) + " characters, no repeats)");
    }
    Statement write(db_,
                    "INSERT INTO protected_words(account, words, keep_figures) VALUES (?1, ?2, ?3) "
                    "ON CONFLICT(account) DO UPDATE SET words = excluded.words, "
                    "keep_figures = excluded.keep_figures");
    write.bind(1, account).bind(2, join_lines(setting.words)).bind(3, std::int64_t{setting.keep_figures ? 1 : 0});
    if (write.step() != SQLITE_DONE) return fail_sqlite(write.code());
    return true;
  });
}

ProtectedWordsSetting HistoryStore::load_protected_words(std::u16string_view account) {
  return locked_call([&]() -> ProtectedWordsSetting {
    ProtectedWordsSetting setting;
    if (!db_) return setting;
    // The type is asked of SQLite, not guessed from the text: a value of another type
    // (a number, a blob) was not written by this store.
    Statement read(db_,
                   "SELECT typeof(words), CAST(words AS BLOB), keep_figures IS 0 "
                   "FROM protected_words WHERE account = ?1");
    read.bind(1, account);
    const int rc = read.step();
    if (rc == SQLITE_DONE) return setting;
    if (rc != SQLITE_ROW) {
      fail_sqlite(read.code());
      return setting;
    }
    // 0 turns the option off; anything else leaves it at its default, on.
    setting.keep_figures = read.integer(2) == 0;
    if (read.utf8(0) != "text") return setting;
    if (std::optional<std::vector<std::u16string>> words = split_lines(read.bytes(1)))
      setting.words = std::move(*words);
    return setting;
  });
}

}  // namespace rd
