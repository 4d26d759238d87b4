// SPDX-License-Identifier: MIT
#include "workspace/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "workspace/protected_words.h"
#include "workspace_test_util.h"

namespace rd {
namespace {

namespace fs = std::filesystem;
using test::utf8;

HistoryEntry make_entry(std::u16string account, std::u16string input, std::u16string result) {
  HistoryEntry e;
  e.account = std::move(account);
  e.input = std::move(input);
  e.result = std::move(result);
  e.time = 1700000000;
  e.change_rate = 42;
  return e;
}

std::vector<std::int64_t> ids_of(const std::vector<HistorySummary>& list) {
  std::vector<std::int64_t> ids;
  for (const HistorySummary& s : list) ids.push_back(s.id);
  return ids;
}

// A raw SQLite connection beside the store, as another program would hold one. It
// knows the short-query index's tokenizer, so it can write entries and check that
// index.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    register_history_tokenizer(db_);
    // A store's thread may be finishing a write (or its checkpoint) meanwhile.
    sqlite3_busy_timeout(db_, 5000);
  }
  void wait_for_locks(int ms) { sqlite3_busy_timeout(db_, ms); }
  ~RawConnection() { sqlite3_close(db_); }
  int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  std::string text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(stmt, 0);
      if (t) out = reinterpret_cast<const char*>(t);
    }
    sqlite3_finalize(stmt);
    return out;
  }
  // Inserts an entry as the store would (its triggers run); the new id, or -1.
  std::int64_t insert(std::u16string_view account, std::u16string_view input, std::u16string_view result) {
    sqlite3_stmt* stmt = nullptr;
    std::int64_t id = -1;
    if (sqlite3_prepare_v2(db_,
                           "INSERT INTO entries(time, account, vip, input, result, outcome, change_rate) "
                           "VALUES (1700000000, ?1, 0, ?2, ?3, 0, 42)",
                           -1, &stmt, nullptr) == SQLITE_OK) {
      const std::u16string_view texts[] = {account, input, result};
      for (int i = 0; i < 3; ++i) {
        sqlite3_bind_text16(stmt, i + 1, texts[i].data(), static_cast<int>(texts[i].size() * 2), SQLITE_TRANSIENT);
      }
      if (sqlite3_step(stmt) == SQLITE_DONE) id = sqlite3_last_insert_rowid(db_);
    }
    sqlite3_finalize(stmt);
    return id;
  }
  std::string error() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_ = nullptr;
};

// An entry as a test knows it.
struct Row {
  std::int64_t id = 0;
  std::u16string input;
  std::u16string result;
};
using Texts = std::vector<std::pair<std::u16string, std::u16string>>;

std::u16string fold_ascii(std::u16string s) {
  for (char16_t& c : s) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return s;
}

// What a search must find: the ids of the rows whose input or result contains
// `query` by a plain substring search, ASCII letters folded, newest first.
std::vector<std::int64_t> substring_matches(const std::vector<Row>& rows, std::u16string_view query) {
  const std::u16string q = fold_ascii(std::u16string(query));
  std::vector<std::int64_t> ids;
  for (const Row& r : rows) {
    if (fold_ascii(r.input).find(q) != std::u16string::npos || fold_ascii(r.result).find(q) != std::u16string::npos) {
      ids.push_back(r.id);
    }
  }
  std::sort(ids.rbegin(), ids.rend());
  return ids;
}

// The searched texts: Chinese, Latin in both cases, the characters of LIKE, of FTS5
// syntax and of SQL, emoji, white space, a character that is a whole column, and
// neighbours across the end of the input and the start of the result (甲|乙), which
// no query may join.
const Texts& search_texts() {
  static const Texts texts = {
      {u"我们发现这个方法很好。", u"我们认为这个办法非常好。"},
      {u"伪原创工具可以帮助作者", u"改写工具能够协助写作者"},
      {u"The Quick brown fox", u"a fast brown fox"},
      {u"100% sure_thing", u"back\\slash"},
      {u"it's \"quoted\" text", u"' OR '1'='1"},
      {u"NEAR(a b) AND x*", u"col:value ^start -minus"},
      {u"表情😀符号", u""},
      {u"方", u"法"},
      {u"结尾是甲", u"乙开头"},
      {u"Line one\nline TWO", u"tab\there, 10 items"},
      {u"", u"😀😀 两个表情"},
  };
  return texts;
}

// Queries of every length; those of one or two characters (code points) go through
// the short-query index, or the scan while it is being filled.
const std::vector<std::u16string>& search_queries() {
  static const std::vector<std::u16string> queries = {
      u"方",
      u"方法",
      u"这个方法",
      u"方法很好",
      u"工具",
      u"写作者",
      u"quick",
      u"BROWN FOX",
      u"fox",
      u"%",
      u"_",
      u"\\",
      u"100%",
      u"e_t",
      u"'",
      u"\"",
      u"' OR '1'='1",
      u"\"quoted\"",
      u"NEAR(a b)",
      u"x*",
      u"*",
      u"col:value",
      u"^start",
      u"-minus",
      u"AND",
      u"😀",
      u"😀符",
      u"情😀符",
      u"不存在的内容",
      u"zz",
      u"%%",
      u"a%b",
      // one and two characters
      u"甲乙",
      u"甲",
      u"乙",
      u"是甲",
      u"乙开",
      u"好",
      u"。",
      u"好。",
      u"我",
      u"法",
      u"😀😀",
      u"😀 ",
      u"表",
      u"号",
      u"\n",
      u"e\n",
      u"\nl",
      u"\t",
      u" ",
      u"  ",
      u"Li",
      u"li",
      u"LI",
      u"o",
      u"O",
      u"T",
      u"tw",
      u"10",
      u"0%",
      u"1",
      u"a",
      u"A",
      u"x",
      u"*\"",
      u" '",
      u"\\s",
      u"鲸",
      u"鲸鱼",
      u"ab",
  };
  return queries;
}

// Adds `texts` to `account` through the store; the rows as stored.
std::vector<Row> add_texts(HistoryStore& store, std::u16string_view account, const Texts& texts) {
  std::vector<Row> rows;
  for (const auto& [input, result] : texts) {
    HistoryEntry e;
    e.account = std::u16string(account);
    e.input = input;
    e.result = result;
    rows.push_back({store.add(e), input, result});
  }
  return rows;
}

// Every query of search_queries() finds in `account` what a substring search of
// `rows` (the account's entries) finds.
void expect_substring_search(HistoryStore& store, std::u16string_view account, const std::vector<Row>& rows) {
  for (const std::u16string& q : search_queries()) {
    EXPECT_EQ(ids_of(store.search(account, q, 0, 10000)), substring_matches(rows, q)) << "query " << utf8(q);
    EXPECT_EQ(store.error(), StoreError::None) << utf8(q) << ": " << store.error_message();
  }
}

// Many small entries, so that filling the index takes several batches; their
// characters overlap those of the queries above.
Texts filler_texts(int n) {
  static const char16_t kChars[] = u"甲乙丙丁鲸鱼方法ab AB\n";
  constexpr int kCount = static_cast<int>(std::size(kChars)) - 1;
  Texts texts;
  for (int i = 0; i < n; ++i) {
    std::u16string input = u"第" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u"条";
    std::u16string result;
    for (int k = 0; k < 6; ++k) {
      input += kChars[(i * 7 + k * 3) % kCount];
      result += kChars[(i * 5 + k * 11) % kCount];
    }
    texts.emplace_back(std::move(input), std::move(result));
  }
  return texts;
}

// The file as the first format of the store made it: no short-query index.
constexpr const char* kFirstFormatSchema = R"sql(
PRAGMA journal_mode=WAL;
CREATE TABLE entries(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  time INTEGER NOT NULL,
  account TEXT NOT NULL,
  vip INTEGER NOT NULL,
  input TEXT NOT NULL,
  result TEXT NOT NULL,
  outcome INTEGER NOT NULL,
  change_rate INTEGER NOT NULL);
CREATE INDEX entries_account ON entries(account, id);
CREATE VIRTUAL TABLE entries_text USING fts5(
  input, result, content='entries', content_rowid='id', tokenize='trigram');
CREATE TRIGGER entries_text_insert AFTER INSERT ON entries BEGIN
  INSERT INTO entries_text(rowid, input, result) VALUES (new.id, new.input, new.result);
END;
CREATE TRIGGER entries_text_delete AFTER DELETE ON entries
WHEN NOT EXISTS (SELECT 1 FROM settings WHERE key = 'bulk_delete') BEGIN
  INSERT INTO entries_text(entries_text, rowid, input, result) VALUES ('delete', old.id, old.input, old.result);
END;
CREATE TRIGGER entries_text_update AFTER UPDATE ON entries BEGIN
  INSERT INTO entries_text(entries_text, rowid, input, result) VALUES ('delete', old.id, old.input, old.result);
  INSERT INTO entries_text(rowid, input, result) VALUES (new.id, new.input, new.result);
END;
CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE drafts(account TEXT PRIMARY KEY, input TEXT NOT NULL, result TEXT NOT NULL, time INTEGER NOT NULL);
PRAGMA user_version=1;
)sql";

// A file of the first format holding `texts` of `account`; the rows as stored.
std::vector<Row> make_first_format_file(const std::string& path, std::u16string_view account, const Texts& texts) {
  fs::create_directories(fs::path(path).parent_path());
  RawConnection raw(path);
  std::vector<Row> rows;
  if (raw.exec(kFirstFormatSchema) != SQLITE_OK || raw.exec("BEGIN") != SQLITE_OK) return rows;
  for (const auto& [input, result] : texts) rows.push_back({raw.insert(account, input, result), input, result});
  raw.exec("COMMIT");
  return rows;
}

// The short-query index as an upgrade leaves it, made by hand in a file whose
// index is complete: the entries below `from` taken out of it, "grams_from" set.
// No thread of a store fills it until the store is opened again.
bool make_index_unfilled_below(const std::string& path, std::int64_t from) {
  RawConnection raw(path);
  const std::string n = std::to_string(from);
  return raw.exec(
             "BEGIN IMMEDIATE;"
             "INSERT INTO entries_grams(entries_grams, rowid, input, result) "
             "  SELECT 'delete', id, input, result FROM entries WHERE id < " +
             n +
             ";"
             "INSERT INTO settings(key, value) VALUES ('grams_from', " +
             n +
             ");"
             "COMMIT;") == SQLITE_OK;
}

std::string unfilled_from(const std::string& path) {
  return RawConnection(path).text("SELECT value FROM settings WHERE key = 'grams_from'");
}

// Waits (up to 30 s) until a store's thread has put every entry into the short-query
// index.
bool wait_until_filled(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (RawConnection(path).text("SELECT count(*) FROM settings WHERE key = 'grams_from'") == "0") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The file is sound and both indexes hold exactly the entries' texts (FTS5's own
// check of an index against its content table).
void expect_sound_file(const std::string& path) {
  RawConnection raw(path);
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
  for (const std::string table : {"entries_text", "entries_grams"}) {
    EXPECT_EQ(raw.exec("INSERT INTO " + table + "(" + table + ", rank) VALUES('integrity-check', 1)"), SQLITE_OK)
        << table << ": " << raw.error();
  }
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Files in `dir` whose name starts with `prefix`.
std::vector<std::string> files_starting(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    path_ = dir_.file("data/rewrite-desk/history.sqlite3");  // folders made by open()
    options_.busy_timeout_ms = 50;
  }
  bool open() { return store_.open(path_, options_); }

  test::ScratchDir dir_;
  std::string path_;
  HistoryOptions options_;
  HistoryStore store_;
};

TEST_F(HistoryStoreTest, EntriesComeBackAsStored) {
  ASSERT_TRUE(open()) << store_.error_message();
  EXPECT_TRUE(fs::exists(path_));
  HistoryEntry entries[] = {
      make_entry(u"张三", u"我们发现这个方法很好。", u"我们认为这个办法非常好。"),
      make_entry(u"张三", u"emoji 😀 and \"quotes\" 'single' \\ % _", u""),
      make_entry(u"李四", u"", u"只有结果"),
      make_entry(u"user@example", std::u16string(3000, u'长'), u"结果\r\n第二行"),
  };
  entries[1].vip = true;
  entries[1].outcome = RewriteOutcome::Refused;
  entries[1].change_rate = -1;
  entries[2].outcome = RewriteOutcome::Partial;
  entries[2].change_rate = 100;
  entries[3].outcome = RewriteOutcome::Failed;
  entries[3].change_rate = 0;
  for (HistoryEntry& e : entries) {
    e.id = store_.add(e);
    ASSERT_GT(e.id, 0) << store_.error_message();
  }
  // Read back through a fresh store: what was committed is in the file.
  store_.close();
  ASSERT_TRUE(open());
  for (const HistoryEntry& e : entries) {
    const std::optional<HistoryEntry> got = store_.get(e.account, e.id);
    ASSERT_TRUE(got) << utf8(e.input);
    EXPECT_EQ(got->id, e.id);
    EXPECT_EQ(got->time, e.time);
    EXPECT_EQ(got->account, e.account);
    EXPECT_EQ(got->vip, e.vip);
    EXPECT_EQ(got->input, e.input);
    EXPECT_EQ(got->result, e.result);
    EXPECT_EQ(got->outcome, e.outcome);
    EXPECT_EQ(got->change_rate, e.change_rate);
  }
  // An id of another account is not found (nor removed).
  EXPECT_FALSE(store_.get(u"李四", entries[0].id));
  EXPECT_FALSE(store_.remove(u"李四", entries[0].id));
  EXPECT_EQ(store_.error(), StoreError::None);
  EXPECT_TRUE(store_.get(u"张三", entries[0].id));
}

TEST_F(HistoryStoreTest, TimeIsNowWhenNotGiven) {
  ASSERT_TRUE(open());
  HistoryEntry e = make_entry(u"a", u"x", u"y");
  e.time = 0;
  const auto before = std::chrono::system_clock::now();
  const std::int64_t id = store_.add(e);
  const auto after = std::chrono::system_clock::now();
  const std::optional<HistoryEntry> got = store_.get(u"a", id);
  ASSERT_TRUE(got);
  EXPECT_GE(got->time, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  EXPECT_LE(got->time, std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count());
}

TEST_F(HistoryStoreTest, ListIsNewestFirstPagedAndShortened) {
  options_.summary_chars = 5;
  ASSERT_TRUE(open());
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 7; ++i) {
    // Code points, not UTF-16 units: the emoji counts one.
    const std::u16string input = std::u16string(1, static_cast<char16_t>(u'0' + i)) + u"😀一二三四五";
    ids.push_back(store_.add(make_entry(u"me", input, u"结果" + input)));
  }
  store_.add(make_entry(u"other", u"not mine", u""));
  std::reverse(ids.begin(), ids.end());
  EXPECT_EQ(ids_of(store_.list(u"me", 0, 100)), ids);
  EXPECT_EQ(ids_of(store_.list(u"me", 0, 3)), std::vector<std::int64_t>(ids.begin(), ids.begin() + 3));
  EXPECT_EQ(ids_of(store_.list(u"me", 3, 3)), std::vector<std::int64_t>(ids.begin() + 3, ids.begin() + 6));
  EXPECT_EQ(ids_of(store_.list(u"me", 6, 3)), std::vector<std::int64_t>(ids.begin() + 6, ids.end()));
  EXPECT_TRUE(store_.list(u"me", 7, 3).empty());
  EXPECT_TRUE(store_.list(u"nobody", 0, 10).empty());
  EXPECT_EQ(store_.count(u"me"), 7);
  const std::vector<HistorySummary> first = store_.list(u"me", 0, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].input_start, u"6😀一二三");
  EXPECT_EQ(first[0].result_start, u"结果6😀一");
  EXPECT_EQ(first[0].change_rate, 42);
}

// Per query, the entries found must be those a plain substring search finds.
TEST_F(HistoryStoreTest, SearchFindsSubstringsOfAnyLength) {
  ASSERT_TRUE(open());
  const std::vector<Row> rows = add_texts(store_, u"me", search_texts());
  // Another account with the same texts must never show up.
  add_texts(store_, u"other", search_texts());
  expect_substring_search(store_, u"me", rows);
  // The queries themselves did no harm.
  EXPECT_EQ(store_.count(u"me"), static_cast<std::int64_t>(rows.size()));
  // An empty query lists everything; paging works for searches too.
  EXPECT_EQ(store_.search(u"me", u"", 0, 100).size(), rows.size());
  EXPECT_EQ(ids_of(store_.search(u"me", u"工具", 0, 1)), std::vector<std::int64_t>{rows[1].id});
  EXPECT_TRUE(store_.search(u"me", u"工具", 1, 1).empty());
  const std::vector<std::int64_t> o = substring_matches(rows, u"o");
  ASSERT_GE(o.size(), 3u);
  EXPECT_EQ(ids_of(store_.search(u"me", u"o", 1, 2)), std::vector<std::int64_t>(o.begin() + 1, o.begin() + 3));
  // Queries the short-query index leaves to the scan: a lone surrogate, a NUL.
  for (const std::u16string& q : {std::u16string(1, char16_t{0xD83D}), std::u16string(u"a\0", 2)}) {
    store_.search(u"me", q, 0, 100);
    EXPECT_EQ(store_.error(), StoreError::None) << store_.error_message();
  }
}

// A short query is answered by its index, not by a scan: an entry the index does
// not hold is not found by it (though its texts contain the query), while the
// index is complete; while it is being filled the scan finds it.
TEST_F(HistoryStoreTest, ShortQueriesAreAnsweredByTheirIndex) {
  ASSERT_TRUE(open());
  const std::vector<Row> rows = add_texts(store_, u"me", {{u"独一无二的鲸鱼", u"结果"}, {u"另一条", u"鲸鱼也在"}});
  const std::int64_t first = rows[0].id, second = rows[1].id;
  ASSERT_EQ(ids_of(store_.search(u"me", u"鲸鱼", 0, 10)), (std::vector<std::int64_t>{second, first}));
  {
    RawConnection raw(path_);
    ASSERT_EQ(raw.exec("INSERT INTO entries_grams(entries_grams, rowid, input, result) "
                       "SELECT 'delete', id, input, result FROM entries WHERE id = " +
                       std::to_string(first)),
              SQLITE_OK);
    // FTS5's check sees the index lack the entry (the other tests rely on it).
    EXPECT_NE(raw.exec("INSERT INTO entries_grams(entries_grams, rank) VALUES('integrity-check', 1)"), SQLITE_OK);
  }
  EXPECT_EQ(ids_of(store_.search(u"me", u"鲸鱼", 0, 10)), std::vector<std::int64_t>{second});
  EXPECT_EQ(ids_of(store_.search(u"me", u"鲸", 0, 10)), std::vector<std::int64_t>{second});
  EXPECT_EQ(ids_of(store_.search(u"me", u"的鲸鱼", 0, 10)), std::vector<std::int64_t>{first});
  // The same index state as an upgrade leaves it with the first entry still to add.
  {
    RawConnection raw(path_);
    ASSERT_EQ(raw.exec("INSERT INTO settings(key, value) VALUES ('grams_from', " + std::to_string(second) + ")"),
              SQLITE_OK);
  }
  EXPECT_EQ(ids_of(store_.search(u"me", u"鲸鱼", 0, 10)), (std::vector<std::int64_t>{second, first}));
  EXPECT_EQ(ids_of(store_.search(u"me", u"鲸", 0, 10)), (std::vector<std::int64_t>{second, first}));
  // Opened again, the store adds the entry to the index.
  store_.close();
  ASSERT_TRUE(open());
  ASSERT_TRUE(wait_until_filled(path_));
  expect_sound_file(path_);
  EXPECT_EQ(ids_of(store_.search(u"me", u"鲸鱼", 0, 10)), (std::vector<std::int64_t>{second, first}));
}

// A file of the first format gets the short-query index at open() and a thread of
// the store fills it; searches are right before, during and after, and nothing of
// the file is lost or changed.
TEST_F(HistoryStoreTest, FileOfTheFirstFormatGetsTheShortIndex) {
  Texts texts = search_texts();
  for (auto& t : filler_texts(300)) texts.push_back(std::move(t));
  const std::vector<Row> rows = make_first_format_file(path_, u"me", texts);
  ASSERT_EQ(rows.size(), texts.size());
  ASSERT_TRUE(open()) << store_.error_message();
  EXPECT_TRUE(store_.moved_aside().empty());
  EXPECT_EQ(RawConnection(path_).text("PRAGMA user_version"), "3");
  expect_substring_search(store_, u"me", rows);
  ASSERT_TRUE(wait_until_filled(path_));
  expect_sound_file(path_);
  expect_substring_search(store_, u"me", rows);
  EXPECT_EQ(store_.count(u"me"), static_cast<std::int64_t>(rows.size()));
  for (const Row& r : {rows.front(), rows.back()}) {
    const std::optional<HistoryEntry> got = store_.get(u"me", r.id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->input, r.input);
    EXPECT_EQ(got->result, r.result);
  }
  // New entries go into both indexes.
  std::vector<Row> now = rows;
  for (const Row& r : add_texts(store_, u"me", {{u"升级之后", u"新的条目ab"}})) now.push_back(r);
  expect_substring_search(store_, u"me", now);
  store_.close();
  expect_sound_file(path_);
}

// Two stores (two windows or two copies of the program) open the same file of the
// first format; one closes at once, stopping its thread wherever it was. The
// entries are put into the index once each, and the file is sound.
TEST_F(HistoryStoreTest, TwoStoresFillingTheShortIndexShareTheWork) {
  const std::vector<Row> rows = make_first_format_file(path_, u"me", filler_texts(600));
  ASSERT_EQ(rows.size(), 600u);
  HistoryStore first, second;
  ASSERT_TRUE(first.open(path_, options_)) << first.error_message();
  ASSERT_TRUE(second.open(path_, options_)) << second.error_message();
  first.close();
  ASSERT_TRUE(wait_until_filled(path_));
  expect_sound_file(path_);
  expect_substring_search(second, u"me", rows);
}

// Writes while the index is still being filled keep it in step: entries not yet
// in it are removed without touching it, entries in it are taken out, new ones go
// in, and the thread adds the rest once.
TEST_F(HistoryStoreTest, WritesWhileTheShortIndexIsFilledKeepItInStep) {
  options_.max_entries_per_account = 40;
  ASSERT_TRUE(open());
  std::vector<Row> rows = add_texts(store_, u"me", filler_texts(30));
  const std::int64_t from = rows[20].id;
  ASSERT_TRUE(make_index_unfilled_below(path_, from));
  // The store is open: no thread fills the index until it is opened again.
  auto drop = [&](std::int64_t id) {
    ASSERT_TRUE(store_.remove(u"me", id));
    rows.erase(std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.id == id; }));
  };
  drop(rows[5].id);   // not in the index yet
  drop(rows[25].id);  // in it
  for (const Row& r : add_texts(store_, u"me", filler_texts(15))) rows.push_back(r);
  // 43 entries for a limit of 40: the three oldest, none of them in the index, went.
  ASSERT_EQ(rows.size(), 43u);
  rows.erase(rows.begin(), rows.begin() + 3);
  // Another program changes an entry on each side of the line and puts one back
  // under an id below it (the triggers keep the index whoever writes).
  {
    RawConnection raw(path_);
    const std::int64_t below = rows[4].id, above = rows[30].id, reused = 6;
    ASSERT_LT(below, from);
    ASSERT_GE(above, from);
    ASSERT_TRUE(std::none_of(rows.begin(), rows.end(), [&](const Row& r) { return r.id == reused; }));
    ASSERT_EQ(raw.exec("UPDATE entries SET input = '改过的甲乙' WHERE id = " + std::to_string(below)), SQLITE_OK);
    ASSERT_EQ(raw.exec("UPDATE entries SET result = '也改过 AB' WHERE id = " + std::to_string(above)), SQLITE_OK);
    ASSERT_EQ(raw.exec("INSERT INTO entries(id, time, account, vip, input, result, outcome, change_rate) "
                       "VALUES (" +
                       std::to_string(reused) + ", 1700000000, 'me', 0, '放回的条目', '丙丁', 0, 0)"),
              SQLITE_OK);
    rows[4].input = u"改过的甲乙";
    rows[30].result = u"也改过 AB";
    rows.push_back({reused, u"放回的条目", u"丙丁"});
  }
  EXPECT_EQ(ids_of(store_.list(u"me", 0, 1000)), substring_matches(rows, u""));
  EXPECT_EQ(unfilled_from(path_), std::to_string(from));
  expect_substring_search(store_, u"me", rows);
  store_.close();
  ASSERT_TRUE(open());
  ASSERT_TRUE(wait_until_filled(path_));
  expect_sound_file(path_);
  expect_substring_search(store_, u"me", rows);
}
TEST_F(HistoryStoreTest, OnlyTheNewestEntriesOfEachAccountAreKept) {
  options_.max_entries_per_account = 5;
  ASSERT_TRUE(open());
  std::vector<std::int64_t> mine;
  const std::int64_t other = store_.add(make_entry(u"other", u"别人的旧条目", u""));
  for (int i = 0; i < 8; ++i) {
    const std::u16string n(1, static_cast<char16_t>(u'A' + i));
    mine.push_back(store_.add(make_entry(u"me", u"条目编号" + n + n + n, u"结果")));
    ASSERT_GT(mine.back(), 0);
  }
  EXPECT_EQ(store_.count(u"me"), 5);
  std::vector<std::int64_t> newest(mine.rbegin(), mine.rbegin() + 5);
  EXPECT_EQ(ids_of(store_.list(u"me", 0, 100)), newest);
  EXPECT_FALSE(store_.get(u"me", mine[0]));
  // The other account's single, older entry stays.
  EXPECT_TRUE(store_.get(u"other", other));
  // The index forgot the pruned entries: neither search way finds them.
  EXPECT_TRUE(store_.search(u"me", u"条目编号AAA", 0, 10).empty());
  EXPECT_TRUE(store_.search(u"me", u"AA", 0, 10).empty());
  EXPECT_EQ(store_.search(u"me", u"条目编号HHH", 0, 10).size(), 1u);
  RawConnection raw(path_);
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(raw.exec("INSERT INTO entries_text(entries_text, rank) VALUES('integrity-check', 1)"), SQLITE_OK);
}

TEST_F(HistoryStoreTest, RemoveAndClear) {
  ASSERT_TRUE(open());
  const std::int64_t a = store_.add(make_entry(u"me", u"第一条记录内容", u""));
  const std::int64_t b = store_.add(make_entry(u"me", u"第二条记录内容", u""));
  const std::int64_t c = store_.add(make_entry(u"other", u"第三条记录内容", u""));
  EXPECT_TRUE(store_.remove(u"me", a));
  EXPECT_FALSE(store_.remove(u"me", a));
  EXPECT_EQ(ids_of(store_.search(u"me", u"记录内容", 0, 10)), std::vector<std::int64_t>{b});
  EXPECT_TRUE(store_.clear(u"me"));
  EXPECT_EQ(store_.count(u"me"), 0);
  EXPECT_TRUE(store_.search(u"me", u"记录内容", 0, 10).empty());
  EXPECT_EQ(ids_of(store_.search(u"other", u"记录内容", 0, 10)), std::vector<std::int64_t>{c});
  // Ids are never given twice, even after the newest was removed.
  EXPECT_TRUE(store_.remove(u"other", c));
  EXPECT_GT(store_.add(make_entry(u"me", u"新", u"")), c);
}

// clear() takes the account's rows out of the indexes one by one, or (when fewer
// rows stay than go) drops them all and indexes the rest anew: either way the indexes
// match the rows afterwards, and later deletes keep them so; also while the
// short-query index is still being filled (the account's entries not yet in it).
// One sentence rewritten again: the entry holds the new result, which the search
// finds (short and long queries) while the old wording is found no more.
TEST_F(HistoryStoreTest, AResultUpdatedInPlaceIsWhatTheSearchFinds) {
  ASSERT_TRUE(open());
  const std::int64_t id = store_.add(make_entry(u"me", u"原来的文章内容", u"旧的说法在这里"));
  const std::int64_t other = store_.add(make_entry(u"other", u"别人的文章", u"别人的结果"));
  ASSERT_GT(id, 0);
  EXPECT_TRUE(store_.update_result(u"me", id, u"新的措辞在这里", 37));
  const std::optional<HistoryEntry> got = store_.get(u"me", id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->result, u"新的措辞在这里");
  EXPECT_EQ(got->input, u"原来的文章内容");
  EXPECT_EQ(got->change_rate, 37);
  EXPECT_EQ(ids_of(store_.search(u"me", u"新的措辞", 0, 10)), std::vector<std::int64_t>{id});
  EXPECT_EQ(ids_of(store_.search(u"me", u"措", 0, 10)), std::vector<std::int64_t>{id});
  EXPECT_TRUE(store_.search(u"me", u"旧的说法", 0, 10).empty());
  EXPECT_TRUE(store_.search(u"me", u"旧", 0, 10).empty());
  // Another account's entry, or one that is gone, is not touched.
  EXPECT_FALSE(store_.update_result(u"me", other, u"改掉", 1));
  EXPECT_EQ(store_.get(u"other", other)->result, u"别人的结果");
  EXPECT_FALSE(store_.update_result(u"me", id + 100, u"改掉", 1));
  EXPECT_EQ(store_.error(), StoreError::None);
}

TEST_F(HistoryStoreTest, ClearKeepsTheIndexInStepWhicheverWayItGoes) {
  struct Case {
    int mine, others;
    bool unfilled;
  } cases[] = {{1, 3, false}, {3, 1, false}, {4, 0, false}, {0, 2, false}, {1, 3, true}, {3, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mine << " mine, " << c.others << " others"
                                    << (c.unfilled ? ", short-query index unfilled" : ""));
    std::error_code ec;
    fs::remove_all(fs::path(path_).parent_path(), ec);
    ASSERT_TRUE(open()) << store_.error_message();
    std::vector<std::int64_t> others;
    for (int i = 0; i < c.mine; ++i)
      store_.add(make_entry(u"me", u"我的记录内容" + std::u16string(1, u'A' + i), u"结果"));
    for (int i = 0; i < c.others; ++i) {
      others.push_back(store_.add(make_entry(u"other", u"别人的记录内容" + std::u16string(1, u'a' + i), u"结果")));
    }
    // Mine not yet in the short-query index, the others in it.
    if (c.unfilled) {
      ASSERT_TRUE(make_index_unfilled_below(path_, others.front()));
    }
    ASSERT_TRUE(store_.clear(u"me")) << store_.error_message();
    // A rebuild indexes every row that stays: nothing is left to fill.
    if (c.unfilled) {
      EXPECT_EQ(unfilled_from(path_), c.mine > c.others ? "" : std::to_string(others.front()));
    }
    EXPECT_EQ(store_.count(u"me"), 0);
    EXPECT_TRUE(store_.search(u"me", u"记录内容", 0, 10).empty());
    EXPECT_EQ(store_.search(u"other", u"记录内容", 0, 10).size(), others.size());
    EXPECT_EQ(store_.search(u"other", u"别人", 0, 10).size(), others.size());
    if (!others.empty()) {
      ASSERT_TRUE(store_.remove(u"other", others.front()));
      EXPECT_EQ(store_.search(u"other", u"记录内容", 0, 10).size(), others.size() - 1);
    }
    EXPECT_EQ(RawConnection(path_).text("SELECT count(*) FROM settings WHERE key = 'bulk_delete'"), "0");
    store_.close();
    ASSERT_TRUE(open());
    ASSERT_TRUE(wait_until_filled(path_));
    expect_sound_file(path_);
    EXPECT_EQ(store_.search(u"other", u"别人", 0, 10).size(), others.size() - (others.empty() ? 0 : 1));
    EXPECT_TRUE(store_.search(u"me", u"我的", 0, 10).empty());
    store_.close();
  }
}

// The bytes of the store's files (the file and its log) hold none of the three-
// character pieces of `text` (the trigram index files a text under such pieces).
std::vector<std::string> pieces_left(const std::string& path, std::u16string_view text) {
  const std::string bytes = read_all(path) + read_all(path + "-wal");
  std::vector<std::string> left;
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    const std::string piece = utf8(text.substr(i, 3));
    if (bytes.find(piece) != std::string::npos) left.push_back(piece);
  }
  return left;
}

// Deleted means gone from the disk: neither the row nor the search indexes' terms
// nor the log's older pages keep a deleted text, after one entry is deleted and
// after everything is cleared, whichever way clear() goes.
TEST_F(HistoryStoreTest, DeletedTextsLeaveTheFilesBytes) {
  const std::u16string secret_input = u"鬣鼹鼷鼯鼬鼩鼱鼴鼵鼶";
  const std::u16string secret_result = u"麣麤麥麦麧麨麩麪麫麬";
  const std::u16string cleared = u"齁齂齃齄齅齆齇齈齉齊";
  const std::u16string draft = u"龘龙龚龛龜龝龞龟龠龡";
  for (const int others : {0, 3}) {
    SCOPED_TRACE(testing::Message() << others << " entries of another account");
    std::error_code ec;
    fs::remove_all(fs::path(path_).parent_path(), ec);
    ASSERT_TRUE(open()) << store_.error_message();
    for (int i = 0; i < others; ++i)
      store_.add(make_entry(u"other", u"别人的文章" + std::u16string(1, u'一' + i), u"结果"));
    const std::int64_t id = store_.add(make_entry(u"me", secret_input, secret_result));
    for (int i = 0; i < 2; ++i) store_.add(make_entry(u"me", cleared + std::u16string(1, u'a' + i), cleared));
    ASSERT_TRUE(store_.save_draft(u"me", draft, draft));
    // Seen first, so the search for them below cannot pass by missing them.
    ASSERT_FALSE(pieces_left(path_, secret_input).empty());
    ASSERT_FALSE(pieces_left(path_, draft).empty());

    ASSERT_TRUE(store_.remove(u"me", id)) << store_.error_message();
    EXPECT_EQ(pieces_left(path_, secret_input), std::vector<std::string>{});
    EXPECT_EQ(pieces_left(path_, secret_result), std::vector<std::string>{});
    ASSERT_FALSE(pieces_left(path_, cleared).empty());
    ASSERT_TRUE(store_.clear_draft(u"me"));
    EXPECT_EQ(pieces_left(path_, draft), std::vector<std::string>{});

    ASSERT_TRUE(store_.clear(u"me")) << store_.error_message();
    EXPECT_EQ(pieces_left(path_, cleared), std::vector<std::string>{});
    // The store goes on, its search too.
    EXPECT_EQ(store_.search(u"other", u"别人的", 0, 10).size(), static_cast<std::size_t>(others));
    EXPECT_GT(store_.add(make_entry(u"me", u"新的文章", u"")), 0);
    store_.close();
    expect_sound_file(path_);
  }
}

TEST_F(HistoryStoreTest, FolderAndFileAreTheUsersAlone) {
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(open()) << store_.error_message();
  ASSERT_GT(store_.add(make_entry(u"me", u"文章", u"结果")), 0);
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat(fs::path(path_).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const std::string& file : {path_, path_ + "-wal"}) {
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
}

TEST_F(HistoryStoreTest, HistoryCanBeTurnedOff) {
  ASSERT_TRUE(open());
  EXPECT_TRUE(store_.enabled());
  ASSERT_TRUE(store_.set_enabled(false));
  EXPECT_EQ(store_.add(make_entry(u"me", u"不该保存", u"")), 0);
  EXPECT_EQ(store_.error(), StoreError::None);
  EXPECT_EQ(store_.count(u"me"), 0);
  // Drafts are kept while the history is off.
  EXPECT_TRUE(store_.save_draft(u"me", u"草稿", u""));
  store_.close();
  ASSERT_TRUE(open());
  EXPECT_FALSE(store_.enabled());
  EXPECT_TRUE(store_.load_draft(u"me"));
  ASSERT_TRUE(store_.set_enabled(true));
  EXPECT_GT(store_.add(make_entry(u"me", u"保存", u"")), 0);
  EXPECT_EQ(store_.count(u"me"), 1);
}

TEST_F(HistoryStoreTest, OneDraftPerAccountReplacedAtEachSave) {
  ASSERT_TRUE(open());
  EXPECT_FALSE(store_.load_draft(u"me"));
  EXPECT_EQ(store_.error(), StoreError::None);
  ASSERT_TRUE(store_.save_draft(u"me", u"第一版输入", u"第一版结果"));
  ASSERT_TRUE(store_.save_draft(u"me", u"第二版输入😀", u""));
  ASSERT_TRUE(store_.save_draft(u"other", u"别人的", u"草稿"));
  store_.close();
  ASSERT_TRUE(open());
  const std::optional<Draft> mine = store_.load_draft(u"me");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->input, u"第二版输入😀");
  EXPECT_EQ(mine->result, u"");
  EXPECT_GT(mine->time, 0);
  EXPECT_EQ(store_.load_draft(u"other")->result, u"草稿");
  EXPECT_TRUE(store_.clear_draft(u"me"));
  EXPECT_FALSE(store_.load_draft(u"me"));
  EXPECT_TRUE(store_.load_draft(u"other"));
}

// A draft whose result was made of an earlier text comes back marked so; each
// save says it anew, and clearing the draft forgets it.
TEST_F(HistoryStoreTest, ADraftKeepsWhetherItsResultBelongsToItsInput) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(store_.save_draft(u"me", u"新的原文", u"旧的结果", false));
  ASSERT_TRUE(store_.save_draft(u"other", u"原文", u"结果"));
  store_.close();
  ASSERT_TRUE(open());
  EXPECT_FALSE(store_.load_draft(u"me")->paired);
  EXPECT_TRUE(store_.load_draft(u"other")->paired);
  ASSERT_TRUE(store_.save_draft(u"me", u"原文", u"结果", true));
  EXPECT_TRUE(store_.load_draft(u"me")->paired);
  ASSERT_TRUE(store_.save_draft(u"me", u"新的原文", u"旧的结果", false));
  ASSERT_TRUE(store_.clear_draft(u"me"));
  ASSERT_TRUE(store_.save_draft(u"me", u"原文", u"结果"));
  EXPECT_TRUE(store_.load_draft(u"me")->paired);
}

TEST_F(HistoryStoreTest, FileIsInWalMode) {
  ASSERT_TRUE(open());
  store_.add(make_entry(u"me", u"x", u"y"));
  RawConnection raw(path_);
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
}

TEST_F(HistoryStoreTest, CallsOnAStoreThatIsNotOpenFailQuietly) {
  EXPECT_FALSE(store_.is_open());
  EXPECT_EQ(store_.add(make_entry(u"me", u"x", u"")), -1);
  EXPECT_EQ(store_.error(), StoreError::NotOpen);
  EXPECT_TRUE(store_.list(u"me", 0, 10).empty());
  EXPECT_EQ(store_.count(u"me"), -1);
  EXPECT_FALSE(store_.get(u"me", 1));
  EXPECT_FALSE(store_.save_draft(u"me", u"x", u"y"));
  EXPECT_FALSE(store_.enabled());
  EXPECT_EQ(store_.error(), StoreError::NotOpen);
}

TEST_F(HistoryStoreTest, GarbageFileIsMovedAsideAndANewStoreStarted) {
  fs::create_directories(fs::path(path_).parent_path());
  const std::string garbage(8192, 'G');
  std::ofstream(path_, std::ios::binary) << garbage;
  std::ofstream(path_ + "-wal", std::ios::binary) << "stale log";
  ASSERT_TRUE(open()) << store_.error_message();
  const std::string aside = store_.moved_aside();
  ASSERT_FALSE(aside.empty());
  EXPECT_TRUE(
      std::regex_match(fs::path(aside).filename().string(), std::regex(R"(history\.sqlite3\.broken-\d{8}-\d{6})")))
      << aside;
  // The damaged file and its log are kept, untouched, for whoever wants to look.
  EXPECT_EQ(read_all(aside), garbage);
  EXPECT_EQ(read_all(aside + "-wal"), "stale log");
  EXPECT_GT(store_.add(make_entry(u"me", u"新的开始", u"")), 0);
  EXPECT_EQ(store_.count(u"me"), 1);
  // A second damaged file the same second gets a name of its own.
  store_.close();
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << garbage;
  ASSERT_TRUE(open());
  EXPECT_NE(store_.moved_aside(), aside);
  EXPECT_GE(files_starting(fs::path(path_).parent_path().string(), "history.sqlite3.broken-").size(), 3u);
}

TEST_F(HistoryStoreTest, DamageFoundLaterIsMovedAsideToo) {
  ASSERT_TRUE(open());
  for (int i = 0; i < 40; ++i) {
    ASSERT_GT(store_.add(make_entry(u"me", std::u16string(400, static_cast<char16_t>(u'甲' + i)), u"结果")), 0);
  }
  store_.close();
  {
    // Fold the log into the file, then overwrite the second half of the file, where
    // the entries' pages are (the schema's, made first, stay readable, so open()
    // finds nothing wrong).
    RawConnection raw(path_);
    ASSERT_EQ(raw.exec("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
  }
  const std::uintmax_t size = fs::file_size(path_);
  ASSERT_GT(size, 65536u);
  {
    const std::uintmax_t from = size / 2 / 4096 * 4096;
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(from));
    f << std::string(size - from, '\xA5');
  }
  ASSERT_TRUE(open()) << store_.error_message();
  EXPECT_TRUE(store_.moved_aside().empty());
  EXPECT_TRUE(store_.list(u"me", 0, 100).empty());
  EXPECT_EQ(store_.error(), StoreError::Corrupt) << store_.error_message();
  EXPECT_FALSE(store_.moved_aside().empty());
  // A later call does not lose the move for whoever tells the user.
  const std::string aside = store_.moved_aside();
  EXPECT_GE(store_.count(u"me"), 0);
  EXPECT_TRUE(store_.moved_aside().empty());
  EXPECT_EQ(store_.take_moved_aside(), std::vector<std::string>{aside});
  EXPECT_TRUE(store_.take_moved_aside().empty());
  // The store goes on with a new file.
  EXPECT_TRUE(store_.is_open());
  EXPECT_GT(store_.add(make_entry(u"me", u"新的开始", u"")), 0);
  EXPECT_EQ(store_.count(u"me"), 1);
}

TEST_F(HistoryStoreTest, FileOfANewerVersionIsLeftAlone) {
  ASSERT_TRUE(open());
  store_.close();
  {
    RawConnection raw(path_);
    ASSERT_EQ(raw.exec("PRAGMA user_version=99"), SQLITE_OK);
  }
  EXPECT_FALSE(open());
  EXPECT_EQ(store_.error(), StoreError::CannotOpen);
  EXPECT_TRUE(store_.moved_aside().empty());
  EXPECT_TRUE(files_starting(fs::path(path_).parent_path().string(), "history.sqlite3.broken").empty());
}

TEST_F(HistoryStoreTest, PathThatIsAFolderCannotBeOpened) {
  fs::create_directories(path_);
  EXPECT_FALSE(open());
  EXPECT_EQ(store_.error(), StoreError::CannotOpen);
  EXPECT_FALSE(store_.is_open());
}

TEST_F(HistoryStoreTest, FileLockedByAnotherProgram) {
  ASSERT_TRUE(open());
  store_.close();
  {
    RawConnection other(path_);
    // Exclusive locking mode: the other program keeps the file to itself.
    ASSERT_EQ(other.exec("PRAGMA locking_mode=EXCLUSIVE"), SQLITE_OK);
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(open());
    EXPECT_EQ(store_.error(), StoreError::Locked) << store_.error_message();
    EXPECT_FALSE(store_.is_open());
    // It waited for the lock no longer than it was told (50 ms), with some slack.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(store_.moved_aside().empty());
  }
  // Once the other program has let go.
  EXPECT_TRUE(open()) << store_.error_message();
}

TEST_F(HistoryStoreTest, WriteWhileAnotherProgramWritesFailsAndTheStoreGoesOn) {
  ASSERT_TRUE(open());
  RawConnection other(path_);
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  EXPECT_EQ(store_.add(make_entry(u"me", u"x", u"")), -1);
  EXPECT_EQ(store_.error(), StoreError::Locked);
  // Reading goes on meanwhile (WAL).
  EXPECT_EQ(store_.count(u"me"), 0);
  ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
  EXPECT_GT(store_.add(make_entry(u"me", u"x", u"")), 0);
  EXPECT_EQ(store_.count(u"me"), 1);
}

// Root writes any file, so the read-only cases run in a child that has given up
// root; as another user they run in this process.
std::string open_as_other_user(const std::string& path) {
  if (::geteuid() != 0) {
    HistoryStore store;
    HistoryOptions options;
    options.busy_timeout_ms = 50;
    return store.open(path, options) ? "open ok" : std::string("open failed ") + store_error_name(store.error());
  }
  test::ChildProcess child;
  std::string error;
  if (!child.start(RD_STORE_CHILD_BIN, {"open-as", "65534", path}, {}, {}, &error)) return "not started: " + error;
  if (!child.wait_for_exit(30000)) return "did not end";
  std::string out = child.output();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(HistoryStoreTest, ReadOnlyFileOrFolderLeavesTheStoreUnavailable) {
  // A folder anyone may enter but only its owner may write.
  const fs::path folder = fs::path(dir_.path()) / "shared";
  fs::create_directories(folder);
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                              fs::perms::group_read | fs::perms::group_exec);
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"existing file, read-only", (folder / "existing.sqlite3").string()},
      {"new file in a read-only folder", (folder / "new.sqlite3").string()},
  };
  {
    HistoryStore writer;
    ASSERT_TRUE(writer.open(cases[0].path));
    ASSERT_GT(writer.add(make_entry(u"me", u"x", u"")), 0);
  }
  const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(cases[0].path, read_only);
  fs::permissions(folder, read_only | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  for (const Case& c : cases) {
    const std::string outcome = open_as_other_user(c.path);
    EXPECT_TRUE(outcome == "open failed read-only" || outcome == "open failed cannot open")
        << c.what << ": " << outcome;
  }
  // Nothing was moved or made.
  EXPECT_FALSE(fs::exists(cases[1].path));
  EXPECT_TRUE(files_starting(folder.string(), "existing.sqlite3.broken").empty());
  fs::permissions(folder, fs::perms::owner_all);
}

// A writer killed (SIGKILL) in the middle of its loop of adds loses none of the
// entries it had reported committed, and leaves a sound file.
TEST_F(HistoryStoreTest, KilledWriterLosesNoCommittedEntry) {
  ASSERT_TRUE(open());
  store_.close();
  test::ChildProcess writer;
  std::string error;
  ASSERT_TRUE(writer.start(RD_STORE_CHILD_BIN, {"write", path_}, {}, {}, &error)) << error;
  // Let it commit a good number of entries, then kill it wherever it is.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::size_t lines = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string out = writer.output();
    lines = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
    if (lines >= 60 || !writer.running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(writer.running()) << writer.errors();
  writer.kill();
  ASSERT_TRUE(writer.wait_for_exit(10000));
  EXPECT_TRUE(writer.crashed());

  std::vector<std::int64_t> committed;
  std::istringstream out(writer.output());
  std::string word;
  long long id = 0;
  while (out >> word >> id) {
    if (word == "committed") committed.push_back(id);
  }
  ASSERT_GE(committed.size(), 60u);

  // Both indexes too hold exactly what was committed.
  expect_sound_file(path_);
  ASSERT_TRUE(open()) << store_.error_message();
  EXPECT_TRUE(store_.moved_aside().empty());
  for (const std::int64_t c : committed) EXPECT_TRUE(store_.get(u"writer", c)) << "entry " << c << " lost";
  EXPECT_EQ(store_.search(u"writer", u"段原", 0, 1000).size(), static_cast<std::size_t>(store_.count(u"writer")));
  // The store goes on: entries after the kill get later ids.
  EXPECT_GT(store_.add(make_entry(u"writer", u"after", u"")), committed.back());
}

// The program killed while its thread fills the short-query index (inside a batch
// after the first: the file's write lock is seen held) loses nothing; the next
// open() goes on from where the last committed batch ended.
TEST_F(HistoryStoreTest, KilledWhileFillingTheShortIndex) {
  const std::vector<Row> rows = make_first_format_file(path_, u"me", filler_texts(2000));
  ASSERT_EQ(rows.size(), 2000u);
  test::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.start(RD_STORE_CHILD_BIN, {"fill", path_}, {}, {}, &error)) << error;
  const std::int64_t unfilled = rows.back().id + 1;  // where the upgrade puts the line
  bool killed = false;
  {
    RawConnection raw(path_);
    raw.wait_for_locks(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!killed && child.running() && std::chrono::steady_clock::now() < deadline) {
      // A batch committed, and the next one holds the write lock right now.
      const std::string from = raw.text("SELECT value FROM settings WHERE key = 'grams_from'");
      if (!from.empty() && std::stoll(from) < unfilled && raw.exec("BEGIN IMMEDIATE") == SQLITE_BUSY) {
        child.kill();
        killed = true;
      } else {
        raw.exec("ROLLBACK");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }
  ASSERT_TRUE(killed) << child.output() << child.errors();
  ASSERT_TRUE(child.wait_for_exit(10000));
  EXPECT_TRUE(child.crashed());
  EXPECT_EQ(RawConnection(path_).text("PRAGMA integrity_check"), "ok");
  // It was stopped half-way: some batches in, more to come.
  const std::string left_from = unfilled_from(path_);
  ASSERT_FALSE(left_from.empty());
  EXPECT_LT(std::stoll(left_from), unfilled);
  ASSERT_TRUE(open()) << store_.error_message();
  EXPECT_TRUE(store_.moved_aside().empty());
  ASSERT_TRUE(wait_until_filled(path_));
  expect_sound_file(path_);
  EXPECT_EQ(store_.count(u"me"), 2000);
  expect_substring_search(store_, u"me", rows);
}

// Damage in the short-query index is found by a short search, which reports it;
// the file is moved aside and the store goes on with a new one.
TEST_F(HistoryStoreTest, DamagedShortIndexIsFoundBySearch) {
  ASSERT_TRUE(open());
  add_texts(store_, u"me", filler_texts(200));
  store_.close();
  std::vector<long long> pages;
  {
    RawConnection raw(path_);
    ASSERT_EQ(raw.exec("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
    std::istringstream list(raw.text("SELECT group_concat(pageno, ' ') FROM dbstat WHERE name = 'entries_grams_data'"));
    for (long long page = 0; list >> page;) pages.push_back(page);
  }
  ASSERT_FALSE(pages.empty());
  {
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    for (const long long page : pages) {
      f.seekp(static_cast<std::streamoff>((page - 1) * 4096));
      f << std::string(4096, '\xA5');
    }
  }
  ASSERT_TRUE(open()) << store_.error_message();
  // Neither the list nor a trigram search reads that index.
  EXPECT_EQ(store_.list(u"me", 0, 10).size(), 10u);
  EXPECT_EQ(store_.error(), StoreError::None);
  EXPECT_TRUE(store_.search(u"me", u"甲", 0, 10).empty());
  EXPECT_EQ(store_.error(), StoreError::Corrupt) << store_.error_message();
  EXPECT_FALSE(store_.moved_aside().empty());
  EXPECT_TRUE(store_.is_open());
  EXPECT_EQ(store_.count(u"me"), 0);
  EXPECT_GT(store_.add(make_entry(u"me", u"新的开始", u"甲")), 0);
  EXPECT_EQ(store_.search(u"me", u"甲", 0, 10).size(), 1u);
}

TEST_F(HistoryStoreTest, SharedBetweenThreads) {
  ASSERT_TRUE(open());
  auto work = [this](char16_t mark) {
    for (int i = 0; i < 15; ++i) {
      EXPECT_GT(store_.add(make_entry(u"me", std::u16string(5, mark), u"")), 0);
      EXPECT_FALSE(store_.list(u"me", 0, 5).empty());
    }
  };
  std::thread a(work, u'甲'), b(work, u'乙');
  a.join();
  b.join();
  EXPECT_EQ(store_.count(u"me"), 30);
  EXPECT_EQ(store_.search(u"me", u"甲甲甲", 0, 100).size(), 15u);
}

// ---- protected words ----

std::u16string numbered_term(std::size_t i, std::size_t length) {
  std::u16string term = u"词" + std::u16string(1, static_cast<char16_t>(u'一' + i));
  term.resize(length, u'名');
  return term;
}

TEST_F(HistoryStoreTest, ProtectedWordsAreKeptPerAccountAcrossRuns) {
  ASSERT_TRUE(open());
  // Nothing saved: an empty list with the option on, and no failure.
  ProtectedWordsSetting none = store_.load_protected_words(u"me");
  EXPECT_TRUE(none.words.empty());
  EXPECT_TRUE(none.keep_figures);
  EXPECT_EQ(store_.error(), StoreError::None);

  const ProtectedWordsSetting mine{{u"张三", u"Rewrite Desk", u"😀表情", u"100%"}, false};
  const ProtectedWordsSetting yours{{u"李四"}, true};
  ASSERT_TRUE(store_.save_protected_words(u"me", {{u"旧的词"}, true}));
  ASSERT_TRUE(store_.save_protected_words(u"me", mine)) << store_.error_message();
  ASSERT_TRUE(store_.save_protected_words(u"you", yours));
  // Neither history's switch nor clearing the history touches the list.
  ASSERT_TRUE(store_.set_enabled(false));
  ASSERT_TRUE(store_.clear(u"me"));
  store_.close();

  ASSERT_TRUE(open());
  const ProtectedWordsSetting got_mine = store_.load_protected_words(u"me");
  EXPECT_EQ(got_mine.words, mine.words) << utf8(got_mine.words);
  EXPECT_FALSE(got_mine.keep_figures);
  const ProtectedWordsSetting got_yours = store_.load_protected_words(u"you");
  EXPECT_EQ(got_yours.words, yours.words);
  EXPECT_TRUE(got_yours.keep_figures);
  EXPECT_TRUE(store_.load_protected_words(u"ME").words.empty());

  // An empty list is a list too: it replaces the one before.
  ASSERT_TRUE(store_.save_protected_words(u"me", {{}, true}));
  EXPECT_TRUE(store_.load_protected_words(u"me").words.empty());
  EXPECT_EQ(store_.load_protected_words(u"you").words, yours.words);
}

// A list past the bounds is refused whole, not cut: the store cannot tell the user
// which terms it dropped, the editor can (check_protected_words). The list saved
// before stays.
TEST_F(HistoryStoreTest, ProtectedWordListsPastTheBoundsAreRefused) {
  ASSERT_TRUE(open());
  std::vector<std::u16string> full;
  for (std::size_t i = 0; i < kMaxProtectedWords; ++i) full.push_back(numbered_term(i, kMaxProtectedWordLength));
  ASSERT_TRUE(store_.save_protected_words(u"me", {full, true})) << store_.error_message();
  EXPECT_EQ(store_.load_protected_words(u"me").words, full);

  std::vector<std::u16string> too_many = full;
  too_many.push_back(u"再多一个");
  const struct {
    const char* what;
    std::vector<std::u16string> words;
  } refused[] = {
      {"501 terms", too_many},
      {"a term too long", {u"好", numbered_term(0, kMaxProtectedWordLength + 1)}},
      {"an empty term", {u"好", u""}},
      {"a repeated term", {u"好", u"坏", u"好"}},
      {"a line break inside", {u"好\n坏"}},
      {"a carriage return inside", {u"好\r坏"}},
      {"white space around", {u" 好"}},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(store_.save_protected_words(u"me", {c.words, false})) << c.what;
    EXPECT_EQ(store_.error(), StoreError::Failed) << c.what;
    const ProtectedWordsSetting kept = store_.load_protected_words(u"me");
    EXPECT_EQ(kept.words, full) << c.what;
    EXPECT_TRUE(kept.keep_figures) << c.what;
  }
}

// Files of both older formats get the protected-word table at open(), with every
// entry and draft kept.
TEST_F(HistoryStoreTest, OlderFilesGetTheProtectedWords) {
  // Format 1.
  const std::vector<Row> rows = make_first_format_file(path_, u"me", {{u"第一条", u"结果一"}, {u"第二条", u"结果二"}});
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_TRUE(open()) << store_.error_message();
  EXPECT_EQ(RawConnection(path_).text("PRAGMA user_version"), "3");
  EXPECT_EQ(store_.count(u"me"), 2);
  EXPECT_TRUE(store_.load_protected_words(u"me").words.empty());
  EXPECT_EQ(store_.error(), StoreError::None) << store_.error_message();
  ASSERT_TRUE(store_.save_protected_words(u"me", {{u"张三"}, true}));
  ASSERT_TRUE(wait_until_filled(path_));
  store_.close();

  // Format 2: the same file as that format left it, its short-query index complete.
  {
    RawConnection raw(path_);
    ASSERT_EQ(raw.exec("DROP TABLE protected_words; PRAGMA user_version=2;"), SQLITE_OK) << raw.error();
  }
  ASSERT_TRUE(open()) << store_.error_message();
  ASSERT_TRUE(store_.save_draft(u"me", u"草稿", u""));
  EXPECT_EQ(RawConnection(path_).text("PRAGMA user_version"), "3");
  // The short-query index is not taken for one still to be filled.
  EXPECT_EQ(unfilled_from(path_), "");
  EXPECT_TRUE(store_.load_protected_words(u"me").words.empty());
  ASSERT_TRUE(store_.save_protected_words(u"me", {{u"李四"}, false}));
  EXPECT_EQ(store_.count(u"me"), 2);
  EXPECT_EQ(store_.search(u"me", u"二", 0, 10).size(), 1u);
  store_.close();
  ASSERT_TRUE(open());
  EXPECT_EQ(store_.load_protected_words(u"me").words, std::vector<std::u16string>{u"李四"});
  EXPECT_TRUE(store_.load_draft(u"me"));
  expect_sound_file(path_);
}

// Values another program (or a damaged disk) left in the table read back as an
// empty list, never as a wrong one and never as a crash.
TEST_F(HistoryStoreTest, DamagedProtectedWordsReadBackEmpty) {
  ASSERT_TRUE(open());
  std::string too_many_lines;
  for (std::size_t i = 0; i <= kMaxProtectedWords; ++i) too_many_lines += "w" + std::to_string(i) + "\n";
  too_many_lines.pop_back();
  const struct {
    const char* what;
    std::string words_sql;    // the value of the words column, as SQL
    std::string figures_sql;  // the value of keep_figures, as SQL
    bool keep_figures;        // what load gives for the option
  } cases[] = {
      {"a blob", "X'00D8FFFE41'", "0", false},
      {"a number", "12345", "1", true},
      {"invalid UTF-8", "CAST(X'E4B8ADFF80C0' AS TEXT)", "0", false},
      {"an empty line", "'好' || char(10) || char(10) || '坏'", "'x'", true},
      {"a repeated term", "'好' || char(10) || '好'", "0", false},
      {"501 lines", "'" + too_many_lines + "'", "2", true},
      {"a term too long", "'" + std::string(kMaxProtectedWordLength + 1, 'a') + "'", "NULL", true},
      {"a huge text", "zeroblob(0) || hex(randomblob(400000))", "0", false},
  };
  for (const auto& c : cases) {
    {
      RawConnection raw(path_);
      ASSERT_EQ(raw.exec("DROP TABLE protected_words; CREATE TABLE protected_words(account TEXT PRIMARY KEY, "
                         "words, keep_figures);"
                         "INSERT INTO protected_words VALUES ('me', " +
                         c.words_sql + ", " + c.figures_sql + ");"),
                SQLITE_OK)
          << c.what << ": " << raw.error();
    }
    const ProtectedWordsSetting got = store_.load_protected_words(u"me");
    EXPECT_TRUE(got.words.empty()) << c.what << ": " << utf8(got.words);
    EXPECT_EQ(got.keep_figures, c.keep_figures) << c.what;
    EXPECT_EQ(store_.error(), StoreError::None) << c.what << ": " << store_.error_message();
  }
  // A valid value in the same hand-made table still reads back: the cases above were
  // refused for their values, not for the table.
  {
    RawConnection raw(path_);
    ASSERT_EQ(raw.exec("UPDATE protected_words SET words = '好' || char(10) || '坏', keep_figures = 0"), SQLITE_OK);
  }
  EXPECT_EQ(store_.load_protected_words(u"me").words, (std::vector<std::u16string>{u"好", u"坏"}));
}

}  // namespace
}  // namespace rd
