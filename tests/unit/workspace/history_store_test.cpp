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

// A raw SQLite connection beside the store, as another program would hold one.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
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

 private:
  sqlite3* db_ = nullptr;
};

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

// The searched texts and, per query, which of them must be found: the expected ids
// come from a plain substring search here, ASCII letters folded.
TEST_F(HistoryStoreTest, SearchFindsSubstringsOfAnyLength) {
  ASSERT_TRUE(open());
  const std::u16string texts[][2] = {
      {u"我们发现这个方法很好。", u"我们认为这个办法非常好。"},
      {u"伪原创工具可以帮助作者", u"改写工具能够协助写作者"},
      {u"The Quick brown fox", u"a fast brown fox"},
      {u"100% sure_thing", u"back\\slash"},
      {u"it's \"quoted\" text", u"' OR '1'='1"},
      {u"NEAR(a b) AND x*", u"col:value ^start -minus"},
      {u"表情😀符号", u""},
      {u"方", u"法"},
  };
  std::vector<std::int64_t> ids;
  for (const auto& t : texts) ids.push_back(store_.add(make_entry(u"me", t[0], t[1])));
  // Another account with the same texts must never show up.
  for (const auto& t : texts) store_.add(make_entry(u"other", t[0], t[1]));

  auto fold = [](std::u16string s) {
    for (char16_t& c : s) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return s;
  };
  const std::u16string queries[] = {
      u"方", u"方法", u"这个方法", u"方法很好", u"工具", u"写作者", u"quick", u"BROWN FOX", u"fox",
      u"%", u"_", u"\\", u"100%", u"e_t", u"'", u"\"", u"' OR '1'='1", u"\"quoted\"", u"NEAR(a b)",
      u"x*", u"*", u"col:value", u"^start", u"-minus", u"AND", u"😀", u"😀符", u"情😀符",
      u"不存在的内容", u"zz", u"%%", u"a%b",
  };
  for (const std::u16string& q : queries) {
    std::vector<std::int64_t> expected;
    for (std::size_t i = 0; i < std::size(texts); ++i) {
      if (fold(texts[i][0]).find(fold(q)) != std::u16string::npos ||
          fold(texts[i][1]).find(fold(q)) != std::u16string::npos) {
        expected.push_back(ids[i]);
      }
    }
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(ids_of(store_.search(u"me", q, 0, 100)), expected) << "query " << utf8(q);
    EXPECT_EQ(store_.error(), StoreError::None) << utf8(q) << ": " << store_.error_message();
  }
  // The queries themselves did no harm.
  EXPECT_EQ(store_.count(u"me"), static_cast<std::int64_t>(std::size(texts)));
  // An empty query lists everything; paging works for searches too.
  EXPECT_EQ(store_.search(u"me", u"", 0, 100).size(), std::size(texts));
  EXPECT_EQ(ids_of(store_.search(u"me", u"工具", 0, 1)), std::vector<std::int64_t>{ids[1]});
  EXPECT_TRUE(store_.search(u"me", u"工具", 1, 1).empty());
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

// clear() takes the account's rows out of the index one by one, or (when fewer
// rows stay than go) drops them all and indexes the rest anew: either way the index
// matches the rows afterwards, and later deletes keep it so.
TEST_F(HistoryStoreTest, ClearKeepsTheIndexInStepWhicheverWayItGoes) {
  struct Case {
    int mine, others;
  } cases[] = {{1, 3}, {3, 1}, {4, 0}, {0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mine << " mine, " << c.others << " others");
    std::error_code ec;
    fs::remove_all(fs::path(path_).parent_path(), ec);
    ASSERT_TRUE(open()) << store_.error_message();
    std::vector<std::int64_t> others;
    for (int i = 0; i < c.mine; ++i) store_.add(make_entry(u"me", u"我的记录内容" + std::u16string(1, u'A' + i), u"结果"));
    for (int i = 0; i < c.others; ++i) {
      others.push_back(store_.add(make_entry(u"other", u"别人的记录内容" + std::u16string(1, u'a' + i), u"结果")));
    }
    ASSERT_TRUE(store_.clear(u"me")) << store_.error_message();
    EXPECT_EQ(store_.count(u"me"), 0);
    EXPECT_TRUE(store_.search(u"me", u"记录内容", 0, 10).empty());
    EXPECT_EQ(store_.search(u"other", u"记录内容", 0, 10).size(), others.size());
    EXPECT_EQ(store_.search(u"other", u"别人", 0, 10).size(), others.size());
    if (!others.empty()) {
      ASSERT_TRUE(store_.remove(u"other", others.front()));
      EXPECT_EQ(store_.search(u"other", u"记录内容", 0, 10).size(), others.size() - 1);
    }
    RawConnection raw(path_);
    EXPECT_EQ(raw.exec("INSERT INTO entries_text(entries_text, rank) VALUES('integrity-check', 1)"), SQLITE_OK);
    EXPECT_EQ(raw.text("SELECT count(*) FROM settings WHERE key = 'bulk_delete'"), "0");
    store_.close();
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
  EXPECT_TRUE(std::regex_match(fs::path(aside).filename().string(),
                               std::regex(R"(history\.sqlite3\.broken-\d{8}-\d{6})")))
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
    EXPECT_TRUE(outcome == "open failed read-only" || outcome == "open failed cannot open") << c.what << ": " << outcome;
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

  {
    RawConnection raw(path_);
    EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
  }
  ASSERT_TRUE(open()) << store_.error_message();
  EXPECT_TRUE(store_.moved_aside().empty());
  for (const std::int64_t c : committed) EXPECT_TRUE(store_.get(u"writer", c)) << "entry " << c << " lost";
  // The store goes on: entries after the kill get later ids.
  EXPECT_GT(store_.add(make_entry(u"writer", u"after", u"")), committed.back());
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

}  // namespace
}  // namespace rd
