// SPDX-License-Identifier: MIT
// The title service's one HttpClient under load: the title login and many
// generations from different threads at once, as the program runs them (the login
// worker of the main window and one worker per click), against the demo server's
// title hosts on loopback. Every call must get its own whole answer, and the exit
// clean-up may release the client while generations are still coming.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demo_server.h"
#include "platform/codepage.h"
#include "support/scoped_env.h"
#include "title_maker.h"
#include "titles/title_service.h"
#include "web/web_request.h"

namespace rd {
namespace {

using test::ScopedEnv;

constexpr char kAccount[] = "13800000000";
constexpr char kPassword[] = "demoTitle01";

struct KeywordSet {
  const char* kind;
  std::vector<const char*> keywords;  // UTF-8
};

// Different kinds and keyword counts give answers of different lengths; 读书 with
// kind 1 carries double quotes; the last set is unknown to the service.
const std::vector<KeywordSet>& keyword_sets() {
  static const std::vector<KeywordSet> sets = {
      {"1", {"手机"}},
      {"2", {"减肥", "美食"}},
      {"1", {"读书", "旅游", "理财"}},
      {"2", {"育儿", "健康", "职场", "教育"}},
      {"1", {"汽车", "电影", "摄影", "装修", "宠物", "考研"}},
      {"2", {"英语"}},
      {"1", {"护肤", "健身", "创业"}},
      {"2", {"没有的词", "也没有"}},
  };
  return sets;
}

TitleKeywords keywords_of(const KeywordSet& set) {
  TitleKeywords out;
  for (std::size_t i = 0; i < set.keywords.size(); ++i) out[i] = set.keywords[i];
  return out;
}

bool same(const TitleGeneration& a, const TitleGeneration& b) {
  return a.messages == b.messages && a.titles == b.titles && a.service_message == b.service_message;
}

bool is_network_failure(const TitleGeneration& g) {
  return g.messages == std::vector<TitleMessage>{TitleMessage::NetworkFailure} && g.titles.empty();
}

class TitleStress : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "rd-stress-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    demo::DemoOptions options;
    options.data_dir = dir_;
    options.title_account_name = kAccount;
    options.title_account_password = kPassword;
    options.title_daily_quota = 100000;  // the quota is not what is tested here
    server_ = std::make_unique<demo::DemoServer>(options);
    std::string error;
    ASSERT_TRUE(server_->start(&error)) << error;
    const auto& ports = server_->ports();
    env_.emplace_back(std::make_unique<ScopedEnv>("REWRITE_DESK_TITLE_ACCOUNT_HOST",
                                                  "127.0.0.1:" + std::to_string(ports.title_account)));
    env_.emplace_back(
        std::make_unique<ScopedEnv>("REWRITE_DESK_TITLE_HOST", "127.0.0.1:" + std::to_string(ports.title)));
    env_.emplace_back(std::make_unique<ScopedEnv>("REWRITE_DESK_TITLE_ACCOUNT_NAME", kAccount));
    env_.emplace_back(std::make_unique<ScopedEnv>("REWRITE_DESK_TITLE_ACCOUNT_PASSWORD", kPassword));
  }
  void TearDown() override {
    if (server_) server_->stop();
    server_.reset();
    env_.clear();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // Suggestions the title host has handed out today, from its admin endpoint.
  long suggestions_served() const {
    std::ifstream token_file(std::filesystem::path(dir_) / "admin-token");
    std::string token;
    std::getline(token_file, token);
    Text headers = "Authorization: Bearer " + token;
    const Bytes body = web_request("http://127.0.0.1:" + std::to_string(server_->ports().admin) + "/admin/state",
                                   {.method = HttpMethod::Get, .headers = &headers});
    const std::string text(body.begin(), body.end());
    const std::string key = "\"used_today\":";
    const std::size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size());
  }

  std::string dir_;
  std::unique_ptr<demo::DemoServer> server_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(TitleStress, LoginAndGenerationsOnTheOneClientEachGetTheirOwnWholeAnswer) {
  TitleService service;
  const auto& sets = keyword_sets();

  // One at a time first: what each keyword set's answer shows.
  service.login();
  ASSERT_FALSE(service.cookies().empty());
  std::vector<TitleGeneration> expected;
  long answered = 0;
  for (const KeywordSet& set : sets) {
    expected.push_back(service.generate(set.kind, keywords_of(set)));
    std::vector<std::string> utf8(set.keywords.begin(), set.keywords.end());
    const std::size_t titles = demo::make_titles(utf8, set.kind[0] - '0').size();
    ASSERT_EQ(expected.back().titles.size(), titles) << set.keywords.front();
    if (titles > 0) {
      ++answered;
      EXPECT_TRUE(expected.back().messages.empty());
    } else {
      EXPECT_EQ(expected.back().messages, std::vector<TitleMessage>{TitleMessage::NotCollected});
    }
  }

  // Then the login again and again while workers generate. A generation waiting for
  // the client meanwhile sends whichever login's cookies are current: every login
  // gives a valid one, so every answer must be the full one of its own keywords.
  constexpr int kWorkers = 6;
  constexpr int kPerWorker = 6;
  constexpr int kLogins = 6;
  std::vector<std::vector<std::pair<std::size_t, TitleGeneration>>> results(kWorkers);
  std::vector<std::string> login_cookies(kLogins);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kLogins; ++i) {
      service.login();
      login_cookies[i] = service.cookies();
    }
  });
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      while (!go) std::this_thread::yield();
      for (int j = 0; j < kPerWorker; ++j) {
        const std::size_t set = static_cast<std::size_t>(w + j) % sets.size();
        results[w].emplace_back(set, service.generate(sets[set].kind, keywords_of(sets[set])));
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();

  int mismatches = 0;
  for (int w = 0; w < kWorkers; ++w) {
    for (const auto& [set, got] : results[w]) {
      if (same(got, expected[set])) {
        if (!got.titles.empty()) ++answered;
        continue;
      }
      ++mismatches;
      ADD_FAILURE() << "worker " << w << ", keywords " << sets[set].keywords.front() << ": " << got.titles.size()
                    << " titles, " << got.messages.size() << " messages";
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Every login got its own cookie, and title_cookies holds the last one whole.
  for (const std::string& c : login_cookies) EXPECT_EQ(c.rfind(".ASPXAUTH=", 0), 0u) << c;
  EXPECT_EQ(service.cookies(), login_cookies.back());
  EXPECT_EQ(service.cookies().size(), std::string(".ASPXAUTH=").size() + 48);
  // Each answered generation was one suggestion at the title host: none sent twice, none lost.
  EXPECT_EQ(suggestions_served(), answered);
}

TEST_F(TitleStress, ReleaseWhileGenerationsRunEndsThemCleanly) {
  TitleService service;
  const auto& sets = keyword_sets();
  service.login();
  std::vector<TitleGeneration> expected;
  for (const KeywordSet& set : sets) expected.push_back(service.generate(set.kind, keywords_of(set)));

  // Workers keep generating while the exit clean-up tries to release the client;
  // it succeeds once no exchange holds the client, and everything after gets no answer.
  constexpr int kWorkers = 4;
  // Bound high enough that a busy machine, which may leave the releasing thread
  // unscheduled for many exchanges, still lets every worker meet the release.
  constexpr int kMaxPerWorker = 20000;
  std::vector<std::vector<std::pair<std::size_t, TitleGeneration>>> results(kWorkers);
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      for (int j = 0; j < kMaxPerWorker; ++j) {
        const std::size_t set = static_cast<std::size_t>(w + j) % sets.size();
        results[w].emplace_back(set, service.generate(sets[set].kind, keywords_of(sets[set])));
        ++started;
        if (is_network_failure(results[w].back().second)) break;
      }
    });
  }
  while (started < 2 * kWorkers) std::this_thread::yield();
  int refused = 0;
  while (!service.release()) {
    ++refused;
    std::this_thread::yield();
  }
  for (auto& t : threads) t.join();
  // The released service still answers (with nothing) rather than crash.
  EXPECT_TRUE(is_network_failure(service.generate("1", keywords_of(sets[0]))));
  EXPECT_TRUE(service.cookies().empty());

  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_FALSE(results[w].empty());
    // Whole answers until the release, then only "no answer", which ends the worker.
    EXPECT_TRUE(is_network_failure(results[w].back().second)) << "worker " << w << " never saw the release";
    for (std::size_t i = 0; i + 1 < results[w].size(); ++i) {
      const auto& [set, got] = results[w][i];
      EXPECT_TRUE(same(got, expected[set])) << "worker " << w << " call " << i;
    }
  }
  RecordProperty("release_attempts_refused", refused);
}

}  // namespace
}  // namespace rd
