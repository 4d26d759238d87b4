// SPDX-License-Identifier: MIT
#pragma once
// The local history of rewritings and the per-account draft, in one SQLite file
// (the app passes $XDG_DATA_HOME/rewrite-desk/history.sqlite3).
//
// - WAL mode, synchronous FULL, one transaction per entry: an entry that add()
//   reported stored survives the process being killed (and the machine losing power).
// - The newest max_entries_per_account entries of each account are kept; adding one
//   more removes the oldest in the same transaction.
// - Search: 3 or more characters through an FTS5 trigram index (Chinese substrings
//   match); 1 or 2 characters through a second FTS5 index (detail=none) whose own
//   tokenizer files every text under each of its 1- and 2-character substrings, so
//   either kind of query is one lookup and finds exactly what a substring search
//   would (ASCII letters folded). The user's text only ever reaches SQLite as a
//   bound parameter.
// - A file of the first format (no short-query index) gets the index at open(),
//   empty: a thread of the store then fills it with the older entries in short
//   transactions (newest first, each committed with its progress, so a kill or a
//   close() loses nothing and the next open() goes on where it stopped). Until it is
//   complete, 1- and 2-character queries scan the account's entries, newest first
//   (LIKE, or a byte search when the query has no ASCII letter to fold), as the
//   first format did. Files of this format cannot be opened by the first one.
// - A file that is locked by another program, cannot be written, or cannot be made
//   leaves the store unavailable: open() is false and the caller goes on without
//   history. A damaged file (found at open or by any later call) is moved aside as
//   "<file>.broken-YYYYMMDD-HHMMSS" and a new, empty store is started in its place.
// - What the user deletes leaves the file's bytes: remove() and clear() merge the
//   search indexes, zero the freed pages (secure_delete), fold the log into the file
//   and cut it; clear() also writes the file anew (VACUUM). The folder the store
//   makes is the user's alone (0700), the file too (0600).
// - No password or other secret is kept: an entry holds the texts, the account name,
//   the VIP flag, the outcome and the change rate.
// - Each account's protected words and its "figures, dates and addresses unchanged"
//   option are kept in the same file (format 3; an older file gets the empty table at
//   open(), its entries untouched).
//
// open() is cheap (no scan of the file, also when it adds the index to an older
// file), so the app can open the store lazily. All operations are serialised by a
// mutex of the store, so the GUI thread and a worker may share one store; the
// index-filling thread holds it for one short batch at a time and lets waiting
// calls go first. Nothing throws.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;

namespace rd {

enum class StoreError : std::uint8_t {
  None,
  Locked,      // another program holds the file (still busy after busy_timeout_ms)
  ReadOnly,    // the file or its folder cannot be written
  Corrupt,     // the file was damaged (see moved_aside()); the store starts anew
  CannotOpen,  // the folder cannot be made, the path is no file, a newer format, ...
  Failed,      // any other SQLite failure (disk full, I/O error)
  NotOpen,     // open() was not called or did not succeed
};

// A short English name of the error, for logs ("locked", "read-only", ...).
const char* store_error_name(StoreError error);

// Registers on a connection of its own the tokenizer that the file's short-query
// index uses, so that it can write entries or check the index (the benchmark loads
// its history that way; tests check the index). SQLITE_OK or SQLite's error code.
int register_history_tokenizer(sqlite3* db);

enum class RewriteOutcome : std::uint8_t {
  Rewritten = 0,  // the service gave a result
  Refused = 1,    // the service refused (points used up, ...)
  Failed = 2,     // no answer (network)
  Partial = 3,    // a run in pieces that stopped before its end
};

struct HistoryEntry {
  std::int64_t id = 0;    // given by add()
  std::int64_t time = 0;  // seconds since 1970-01-01 UTC; add() takes now for 0 or less
  std::u16string account;
  bool vip = false;
  std::u16string input;
  std::u16string result;
  RewriteOutcome outcome = RewriteOutcome::Rewritten;
  int change_rate = -1;  // percent, -1 when there was nothing to compare
};

// One line of the history list: the entry without its full texts.
struct HistorySummary {
  std::int64_t id = 0;
  std::int64_t time = 0;
  bool vip = false;
  RewriteOutcome outcome = RewriteOutcome::Rewritten;
  int change_rate = -1;
  std::u16string input_start;   // the first summary_chars characters of the input
  std::u16string result_start;  // the same of the result
};

struct Draft {
  std::u16string input;
  std::u16string result;
  std::int64_t time = 0;  // seconds since 1970-01-01 UTC of the last save
  // The result is a rewriting of this input (false: of an earlier text).
  bool paired = true;
};

// An account's protected words as kept in the store.
struct ProtectedWordsSetting {
  std::vector<std::u16string> words;  // in the user's order
  bool keep_figures = true;           // figures, dates, web and e-mail addresses too
};

struct HistoryOptions {
  std::size_t max_entries_per_account = 10000;
  // How long a call waits for another program's lock before giving up.
  int busy_timeout_ms = 250;
  // Characters (code points) of each text in a summary.
  std::size_t summary_chars = 60;
};

class HistoryStore {
 public:
  HistoryStore() = default;
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Opens (creating the file and its folders when missing) and prepares the file.
  // True when the store can be used, after moving a damaged file aside too (then
  // moved_aside() names where it went). False leaves the store unavailable; error()
  // and error_message() say why. Opening again closes the previous file first.
  bool open(const std::string& path, const HistoryOptions& options = {});
  void close();
  bool is_open() const;

  // The failure of the last call (None after a success), and SQLite's or the
  // system's own words for it.
  StoreError error() const;
  std::string error_message() const;
  // Where a damaged file was moved by the last call that found one (empty if none).
  std::string moved_aside() const;
  // Every place a damaged file was moved to since the last take, oldest first, and
  // forgets them: a move found by one call is still there after later calls.
  std::vector<std::string> take_moved_aside();

  // History on or off, kept in the file (on by default; enabled() is false while the
  // store is not open). While off, add() stores nothing; drafts are kept either way.
  bool enabled();
  bool set_enabled(bool on);

  // Stores `entry` (its id is ignored) and prunes the account's oldest entries
  // past the limit, in one transaction. The new id (> 0); 0 when history is off;
  // -1 on failure.
  std::int64_t add(const HistoryEntry& entry);

  // The account's entries, newest first, `limit` of them from `offset`.
  std::vector<HistorySummary> list(std::u16string_view account, std::size_t offset, std::size_t limit);
  // The account's entries whose input or result contains `query` (ASCII letters
  // matched without regard to case), newest first. An empty query lists all.
  std::vector<HistorySummary> search(std::u16string_view account, std::u16string_view query, std::size_t offset,
                                     std::size_t limit);
  // Number of the account's entries; -1 on failure.
  std::int64_t count(std::u16string_view account);
  // One entry of the account (none when it does not exist or is another account's).
  std::optional<HistoryEntry> get(std::u16string_view account, std::int64_t id);
  // True when the entry existed and was removed.
  bool remove(std::u16string_view account, std::int64_t id);
  // Puts `result` and its change rate in place of the account's entry's result (one
  // sentence rewritten again): true when the entry existed and now holds it.
  bool update_result(std::u16string_view account, std::int64_t id, std::u16string_view result, int change_rate);
  // Removes every entry of the account. Seconds for a full account of large
  // entries: call it off the GUI thread.
  bool clear(std::u16string_view account);

  // The account's one draft, replaced at each save. `paired`: the result is a
  // rewriting of the input, not of an earlier text.
  bool save_draft(std::u16string_view account, std::u16string_view input, std::u16string_view result,
                  bool paired = true);
  std::optional<Draft> load_draft(std::u16string_view account);
  bool clear_draft(std::u16string_view account);

  // The account's protected words and option, replaced at each save. A list that
  // is_valid_protected_list() refuses (over kMaxProtectedWords terms, a term too long,
  // empty or repeated) is not kept: false with error() Failed, and the list kept
  // before stays. The list is not history: clear() and set_enabled(false) keep it.
  bool save_protected_words(std::u16string_view account, const ProtectedWordsSetting& setting);
  // The account's list; an empty list with keep_figures on when none was saved, the
  // store is not open or the call failed (error() tells), and also when the value in
  // the file is damaged (not text, over the bounds): the user sees an empty list
  // rather than a wrong one.
  ProtectedWordsSetting load_protected_words(std::u16string_view account);

 private:
  bool open_file();
  bool prepare_schema();
  bool recover_from_corruption();
  bool fail(StoreError error, std::string message);
  bool fail_sqlite(int code);
  bool purge_deleted(bool whole_file);
  void close_connection();
  template <typename Work>
  auto locked_call(Work work);
  std::unique_lock<std::mutex> lock_for_call() const;

  // The filling of the short-query index of an older file (see above).
  enum class BuildStep : std::uint8_t { Done, More, Busy, Failed };
  bool short_index_complete(bool& complete);
  void start_index_build();
  void stop_index_build();
  void index_build_loop();
  BuildStep index_build_step(std::int64_t batch);

  mutable std::mutex mutex_;
  // Calls waiting for mutex_: the index-filling thread lets them in first.
  mutable std::atomic<int> calls_waiting_{0};
  std::condition_variable build_wake_;
  bool build_stop_ = false;
  std::thread builder_;
  sqlite3* db_ = nullptr;
  std::string path_;
  HistoryOptions options_;
  StoreError error_ = StoreError::NotOpen;
  std::string error_message_ = "not open";
  std::string moved_aside_;
  std::vector<std::string> untold_moves_;
};

}  // namespace rd
