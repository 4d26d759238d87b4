// SPDX-License-Identifier: MIT
// The rewriting workspace: what the compare view costs for one rewriting (segment
// both texts, diff, change rate) and what a history search costs in a full history.
//   compare of a 2,000-character Chinese article and its rewriting: goal <= 5 ms CPU
//   search of 10,000 entries of one account (a page of 50): goal <= 20 ms CPU each
// and, for context, what a full history costs elsewhere: one add() into the full
// account, clear() of it, and the filling of the short-query index when a file of
// the first format is opened.
// The article is bench/data/workspace_article.txt; its rewriting and the history's
// entries are made from it here with fixed seeds. Without the article nothing is
// measured and the program fails.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "workspace/compare.h"
#include "workspace/history_store.h"
#include "workspace/segment.h"
#include "workspace/splitter.h"

namespace {

namespace fs = std::filesystem;

std::u16string g_article;    // 2,000 units
std::u16string g_rewriting;  // its rewriting

bool load_article(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(bytes.str());
  g_article.assign(reinterpret_cast<const char16_t*>(text.getBuffer()), static_cast<std::size_t>(text.length()));
  return g_article.size() >= 1000;
}

// A stand-in for the service: words swapped for synonyms or other words of the
// text, a few dropped or added, now and then the halves of a sentence swapped.
class Rewriter {
 public:
  explicit Rewriter(std::u16string_view vocabulary_source) {
    for (const auto& [a, b] : kSynonyms) {
      synonyms_[a] = b;
      synonyms_[b] = a;
    }
    for (const rd::Token& t : rd::segment_words(vocabulary_source)) {
      if (t.kind == rd::TokenKind::Word) vocabulary_.emplace_back(vocabulary_source.substr(t.begin, t.length));
    }
  }

  std::u16string rewrite(std::u16string_view text, std::mt19937& random) const {
    std::u16string out;
    std::uniform_real_distribution<double> roll(0, 1);
    for (const rd::Token& t : rd::segment_words(text)) {
      const std::u16string_view word = text.substr(t.begin, t.length);
      const double r = roll(random);
      if (t.kind == rd::TokenKind::Word) {
        const auto synonym = synonyms_.find(word);
        if (synonym != synonyms_.end() && r < 0.7) {
          out += synonym->second;
          continue;
        }
        if (r < 0.25) {
          out += vocabulary_[random() % vocabulary_.size()];
          continue;
        }
        if (r < 0.29) continue;
        if (r < 0.32) out += kFillers[random() % std::size(kFillers)];
      }
      out += word;
    }
    return swap_clauses(out, random);
  }

 private:
  // In every fourth sentence the parts before and after its first comma change places.
  static std::u16string swap_clauses(const std::u16string& text, std::mt19937& random) {
    std::u16string out;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(u'。', start);
      end = end == std::u16string::npos ? text.size() : end + 1;
      const std::u16string sentence = text.substr(start, end - start);
      const std::size_t comma = sentence.find(u'，');
      if (random() % 4 == 0 && comma != std::u16string::npos && sentence.back() == u'。') {
        out += sentence.substr(comma + 1, sentence.size() - comma - 2) + u'，' + sentence.substr(0, comma) + u'。';
      } else {
        out += sentence;
      }
      start = end;
    }
    return out;
  }

  static constexpr std::pair<std::u16string_view, std::u16string_view> kSynonyms[] = {
      {u"很多", u"许多"},       {u"发现", u"察觉"},     {u"可以", u"能够"}, {u"希望", u"期望"}, {u"开始", u"着手"},
      {u"简单", u"容易"},       {u"居民", u"住户"},     {u"邻居", u"街坊"}, {u"地方", u"场所"}, {u"问题", u"难题"},
      {u"需要", u"必须"},       {u"办法", u"方法"},     {u"变成", u"成为"}, {u"因为", u"由于"}, {u"但是", u"不过"},
      {u"常常", u"经常"},       {u"喜欢", u"喜爱"},     {u"城市", u"都市"}, {u"植物", u"花木"}, {u"一些", u"部分"},
      {u"方式", u"形式"},       {u"联系", u"纽带"},     {u"建设", u"建造"}, {u"参与", u"加入"}, {u"负责", u"承担"},
      {u"经验", u"阅历"},       {u"交流", u"沟通"},     {u"支持", u"扶持"}, {u"增加", u"提升"}, {u"减少", u"降低"},
      {u"孩子们", u"小朋友们"}, {u"老人们", u"长辈们"},
  };
  static constexpr std::u16string_view kFillers[] = {u"其实", u"也", u"更加", u"确实", u"往往", u"不少"};

  std::unordered_map<std::u16string_view, std::u16string_view> synonyms_;
  std::vector<std::u16string_view> vocabulary_;
};

void BM_CompareRewriting2000(benchmark::State& state) {
  int rate = 0;
  for (auto _ : state) {
    const rd::Comparison c = rd::compare_texts(g_article, g_rewriting);
    rate = c.change_rate;
    benchmark::DoNotOptimize(c.segments.data());
  }
  state.counters["change_rate"] = rate;
  state.counters["result_units"] = static_cast<double>(g_rewriting.size());
}
BENCHMARK(BM_CompareRewriting2000)->Unit(benchmark::kMillisecond);

void BM_SegmentArticle2000(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rd::segment_words(g_article).data());
  state.counters["tokens"] = static_cast<double>(rd::segment_words(g_article).size());
}
BENCHMARK(BM_SegmentArticle2000)->Unit(benchmark::kMillisecond);

void BM_ChangeRate2000(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rd::change_rate(g_article, g_rewriting));
}
BENCHMARK(BM_ChangeRate2000)->Unit(benchmark::kMillisecond);

// The diff's worst case: a 10,000-character article against an unrelated text.
void BM_CompareUnrelated10000(benchmark::State& state) {
  std::u16string original, other;
  while (original.size() < 10000) original += g_article;
  original.resize(10000);
  std::mt19937 random(3);
  const std::u16string_view words[] = {u"apple", u" ", u"tree", u"!", u"river", u"\n", u"stone"};
  while (other.size() < 10000) other += words[random() % std::size(words)];
  for (auto _ : state) benchmark::DoNotOptimize(rd::compare_texts(original, other).change_rate);
}
BENCHMARK(BM_CompareUnrelated10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SplitArticle20000(benchmark::State& state) {
  std::u16string text;
  while (text.size() < 20000) text += g_article + u"\n";
  for (auto _ : state) benchmark::DoNotOptimize(rd::split_text(text).size());
}
BENCHMARK(BM_SplitArticle20000)->Unit(benchmark::kMillisecond);

// ---- history ------------------------------------------------------------------

constexpr int kEntries = 10000;
constexpr int kOtherEntries = 1000;
constexpr std::size_t kPage = 50;

std::string g_history_dir;
std::string g_history_path;
bool g_history_ready = false;

// 10,000 entries of one account and 1,000 of another: inputs are stretches of 200
// to 2,000 characters of the article, each rewritten, the results rewritten again.
// Ten entries carry a rare phrase, ten a rare word. Written in one transaction of a
// second connection (the store's add() syncs every entry, which would take minutes).
bool build_history() {
  std::string pattern = (fs::temp_directory_path() / "rd-workspace-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return false;
  g_history_dir = pattern;
  g_history_path = g_history_dir + "/history.sqlite3";
  {
    rd::HistoryStore store;
    if (!store.open(g_history_path)) return false;
  }
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open(g_history_path.c_str(), &db) != SQLITE_OK || rd::register_history_tokenizer(db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO entries(time, account, vip, input, result, outcome, change_rate) "
                     "VALUES (?1, ?2, 0, ?3, ?4, 0, ?5)",
                     -1, &insert, nullptr);
  const Rewriter rewriter(g_article);
  std::mt19937 random(20240607);
  std::size_t characters = 0;
  bool ok = insert != nullptr;
  for (int i = 0; ok && i < kEntries + kOtherEntries; ++i) {
    const std::size_t length = 200 + random() % 1801;
    const std::size_t begin = random() % (g_article.size() - length + 1);
    std::u16string input = rewriter.rewrite(std::u16string_view(g_article).substr(begin, length), random);
    if (i % 1000 == 7) input.insert(input.size() / 2, u"量子纠缠实验");
    if (i % 1000 == 9) input.insert(input.size() / 3, u"鲸鱼");
    const std::u16string result = rewriter.rewrite(input, random);
    characters += input.size() + result.size();
    const std::u16string account = i < kEntries ? u"bench" : u"other";
    sqlite3_bind_int64(insert, 1, 1700000000 + i);
    sqlite3_bind_text16(insert, 2, account.data(), static_cast<int>(account.size() * 2), SQLITE_TRANSIENT);
    sqlite3_bind_text16(insert, 3, input.data(), static_cast<int>(input.size() * 2), SQLITE_TRANSIENT);
    sqlite3_bind_text16(insert, 4, result.data(), static_cast<int>(result.size() * 2), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 5, 50);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code ec;
  std::printf("history: %d entries, %.1f million characters, file %.1f MB, built in %.1f s\n", kEntries + kOtherEntries,
              static_cast<double>(characters) / 1e6, static_cast<double>(fs::file_size(g_history_path, ec)) / 1e6,
              seconds);
  // Where the bytes are (SQLite's page statistics).
  sqlite3_stmt* sizes = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT CASE WHEN name LIKE 'entries_text%' THEN 'trigram index' "
                     "WHEN name LIKE 'entries_grams%' THEN 'short-query index' "
                     "WHEN name IN ('entries', 'entries_account') THEN 'entries' ELSE 'other' END AS kind, "
                     "sum(pgsize) FROM dbstat GROUP BY kind ORDER BY 2 DESC",
                     -1, &sizes, nullptr);
  while (sizes && sqlite3_step(sizes) == SQLITE_ROW) {
    std::printf("  %s: %.1f MB\n", reinterpret_cast<const char*>(sqlite3_column_text(sizes, 0)),
                static_cast<double>(sqlite3_column_int64(sizes, 1)) / 1e6);
  }
  sqlite3_finalize(sizes);
  sqlite3_close(db);
  return ok;
}

// A copy of the history (to be changed by a benchmark), with its log if it has one.
bool copy_history(const std::string& to) {
  std::error_code ec;
  fs::remove(to + "-wal", ec);
  fs::remove(to + "-shm", ec);
  if (!fs::copy_file(g_history_path, to, fs::copy_options::overwrite_existing, ec)) return false;
  if (fs::exists(g_history_path + "-wal", ec)) {
    fs::copy_file(g_history_path + "-wal", to + "-wal", fs::copy_options::overwrite_existing, ec);
  }
  return !ec;
}

void remove_copy(const std::string& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix, ec);
}

// Runs `sql` on its own connection to `path` (the tokenizer registered); the first
// column of the first row, or "error: ..." .
std::string run_sql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || rd::register_history_tokenizer(db) != SQLITE_OK) {
    sqlite3_close(db);
    return "error: cannot open";
  }
  sqlite3_stmt* stmt = nullptr;
  const char* rest = sql;
  while (rest && *rest) {
    if (sqlite3_prepare_v2(db, rest, -1, &stmt, &rest) != SQLITE_OK) {
      out = std::string("error: ") + sqlite3_errmsg(db);
      break;
    }
    if (!stmt) continue;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW && sqlite3_column_text(stmt, 0)) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      out = std::string("error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    stmt = nullptr;
    if (out.rfind("error: ", 0) == 0) break;
  }
  sqlite3_close(db);
  return out;
}

struct Query {
  const char* name;
  std::u16string_view text;
};
// Rare: in 10 entries. Common: in most entries (words of the article).
constexpr Query kQueries[] = {
    {"rare_phrase_6", u"量子纠缠实验"}, {"common_phrase_4", u"社区花园"},
    {"common_word_3", u"孩子们"},       {"rare_word_2", u"鲸鱼"},
    {"common_word_2", u"花园"},         {"common_char_1", u"花"},
    {"absent_4", u"火星基地"},          {"absent_2", u"火星"},
};

// Registered once per query in main (as "BM_HistorySearch_<name>").
void BM_HistorySearch(benchmark::State& state, const Query& q) {
  rd::HistoryStore store;
  if (!g_history_ready || !store.open(g_history_path)) {
    state.SkipWithError("no history");
    return;
  }
  std::size_t found = 0;
  for (auto _ : state) {
    const std::vector<rd::HistorySummary> page = store.search(u"bench", q.text, 0, kPage);
    found = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  if (store.error() != rd::StoreError::None) state.SkipWithError(store.error_message().c_str());
  state.counters["found"] = static_cast<double>(found);
}

void BM_HistoryListFirstPage(benchmark::State& state) {
  rd::HistoryStore store;
  if (!g_history_ready || !store.open(g_history_path)) {
    state.SkipWithError("no history");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(store.list(u"bench", 0, kPage).data());
}
BENCHMARK(BM_HistoryListFirstPage)->Unit(benchmark::kMillisecond);

// What the app pays when it first needs the store (it opens it lazily).
void BM_HistoryOpen(benchmark::State& state) {
  if (!g_history_ready) {
    state.SkipWithError("no history");
    return;
  }
  for (auto _ : state) {
    rd::HistoryStore store;
    benchmark::DoNotOptimize(store.open(g_history_path));
  }
}
BENCHMARK(BM_HistoryOpen)->Unit(benchmark::kMillisecond);

// One add() into the full account: the insert into the entries and both indexes,
// the pruning of the oldest entry (out of both indexes again) and the sync of the log.
void BM_HistoryAddToFullAccount(benchmark::State& state) {
  const std::string path = g_history_dir + "/add.sqlite3";
  rd::HistoryStore store;
  if (!g_history_ready || !copy_history(path) || !store.open(path)) {
    state.SkipWithError("no history");
    return;
  }
  rd::HistoryEntry entry;
  entry.account = u"bench";
  entry.input = g_article.substr(0, 1000);
  entry.result = g_rewriting.substr(0, 1000);
  entry.change_rate = 34;
  for (auto _ : state) {
    if (store.add(entry) <= 0) {
      state.SkipWithError(store.error_message().c_str());
      break;
    }
  }
  state.counters["entries"] = static_cast<double>(store.count(u"bench"));
  store.close();
  remove_copy(path);
}
BENCHMARK(BM_HistoryAddToFullAccount)->Unit(benchmark::kMillisecond)->Iterations(20);

// clear() of the full account (10,000 of the file's 11,000 entries), on a fresh copy
// each time.
void BM_HistoryClearFullAccount(benchmark::State& state) {
  const std::string path = g_history_dir + "/clear.sqlite3";
  if (!g_history_ready) {
    state.SkipWithError("no history");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    rd::HistoryStore store;
    if (!copy_history(path) || !store.open(path)) {
      state.SkipWithError("no copy of the history");
      break;
    }
    state.ResumeTiming();
    const bool cleared = store.clear(u"bench");
    state.PauseTiming();
    if (!cleared || store.count(u"bench") != 0) {
      state.SkipWithError(("clear failed: " + store.error_message()).c_str());
      break;
    }
    store.close();
    state.ResumeTiming();
  }
  remove_copy(path);
}
BENCHMARK(BM_HistoryClearFullAccount)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A file of the first format (the same history without the short-query index) is
// opened: from open() until the store's thread has indexed every entry. Process CPU
// time, as the work is done on that thread. With `searching`, a 2-character search
// every 100 ms meanwhile, as a user typing would make: how long it takes (the scan
// until the index is complete, and the wait for the batch that holds the store),
// wall time, the median and the longest of the last repetition.
void history_upgrade(benchmark::State& state, bool searching) {
  const std::string path = g_history_dir + "/upgrade.sqlite3";
  if (!g_history_ready) {
    state.SkipWithError("no history");
    return;
  }
  double file_mb = 0;
  std::vector<double> search_ms;
  for (auto _ : state) {
    state.PauseTiming();
    search_ms.clear();
    const std::string made = copy_history(path) ? run_sql(path,
                                                          "DROP TRIGGER entries_grams_insert;"
                                                          "DROP TRIGGER entries_grams_delete;"
                                                          "DROP TRIGGER entries_grams_update;"
                                                          "DROP TABLE entries_grams;"
                                                          "DELETE FROM settings WHERE key = 'grams_from';"
                                                          "PRAGMA user_version = 1;"
                                                          "PRAGMA wal_checkpoint(TRUNCATE);")
                                                : "error: no copy";
    if (made.rfind("error", 0) == 0) {
      state.SkipWithError(made.c_str());
      break;
    }
    state.ResumeTiming();
    rd::HistoryStore store;
    if (!store.open(path)) {
      state.SkipWithError(store.error_message().c_str());
      break;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    std::string left = "1";
    for (int poll = 1; left != "0" && std::chrono::steady_clock::now() < deadline; ++poll) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (searching && poll % 5 == 0) {
        const auto asked = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(store.search(u"bench", u"鲸鱼", 0, kPage).size());
        search_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
      }
      left = run_sql(path, "SELECT count(*) FROM settings WHERE key = 'grams_from'");
    }
    state.PauseTiming();
    if (left != "0") {
      state.SkipWithError(("the index was not filled: " + left).c_str());
      break;
    }
    store.close();
    std::error_code ec;
    file_mb = static_cast<double>(fs::file_size(path, ec)) / 1e6;
    state.ResumeTiming();
  }
  if (searching && !search_ms.empty()) {
    std::sort(search_ms.begin(), search_ms.end());
    state.counters["searches"] = static_cast<double>(search_ms.size());
    state.counters["search_median_ms"] = search_ms[search_ms.size() / 2];
    state.counters["search_max_ms"] = search_ms.back();
  } else {
    state.counters["file_MB"] = file_mb;
  }
  remove_copy(path);
}

void BM_HistoryUpgradeIndex(benchmark::State& state) { history_upgrade(state, false); }
BENCHMARK(BM_HistoryUpgradeIndex)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();

void BM_HistorySearchWhileUpgrading(benchmark::State& state) { history_upgrade(state, true); }
BENCHMARK(BM_HistorySearchWhileUpgrading)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

std::string search_name(const Query& q) { return std::string("BM_HistorySearch_") + q.name; }

}  // namespace

int main(int argc, char** argv) {
  for (const Query& q : kQueries) {
    benchmark::RegisterBenchmark(search_name(q).c_str(), BM_HistorySearch, q)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string article_path = RD_WORKSPACE_ARTICLE;
  if (!load_article(article_path)) {
    std::printf("not measured: cannot read the article %s\n", article_path.c_str());
    return 1;
  }
  std::mt19937 random(42);
  g_rewriting = Rewriter(g_article).rewrite(g_article, random);
  std::printf("article: %zu UTF-16 units, rewriting: %zu, change rate %d%%\n", g_article.size(), g_rewriting.size(),
              rd::change_rate(g_article, g_rewriting));
  g_history_ready = build_history();
  if (!g_history_ready) std::printf("not measured: the history could not be built in %s\n", g_history_dir.c_str());

  rd::bench::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Benchmarks left out by a filter print nothing.
  auto bound = [&](const std::string& measure, const std::string& bench, const char* op, double ms) {
    rd::bench::print_time_bound(measure, reporter.get(bench), op, ms);
  };
  bound("workspace_compare_2000", "BM_CompareRewriting2000", "<=", 5.0);
  bound("workspace_segment_2000", "BM_SegmentArticle2000", "", 0);
  bound("workspace_compare_unrelated_10000", "BM_CompareUnrelated10000", "", 0);
  for (const Query& q : kQueries) bound(std::string("history_search_10000_") + q.name, search_name(q), "<=", 20.0);
  bound("history_open_10000", "BM_HistoryOpen", "", 0);
  bound("history_add_full_account", "BM_HistoryAddToFullAccount", "", 0);
  bound("history_clear_10000", "BM_HistoryClearFullAccount", "", 0);
  bound("history_upgrade_index_11000", "BM_HistoryUpgradeIndex", "", 0);
  benchmark::Shutdown();

  std::error_code ec;
  if (!g_history_dir.empty()) fs::remove_all(g_history_dir, ec);
  return g_history_ready ? 0 : 1;
}
