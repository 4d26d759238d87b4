// SPDX-License-Identifier: MIT
// The client's real windows against a hostile server on each network path: the
// site (login on the GUI thread, rewriting on a worker), the title service, the
// update text and the connection test. The server answers without end, hugely, a
// byte at a time, or with thousands of cookies. Each case: the path ends as "no
// answer" with its usual outcome (one clear message, or the login window shown),
// within the path's deadline (shortened for the test), and the process's peak
// memory grows by less than 64 MB.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTextEdit>
#include <chrono>
#include <cstdio>
#include <memory>

#include "app/session/session.h"
#include "app/login/login.h"
#include "app/login/login_window.h"
#include "app/main/main_window.h"
#include "app/rewriting/rewriting.h"
#include "app/rewriting/titles_panel.h"
#include "app/update/update_check.h"
#include "app/service/service_answer.h"
#include "app/shell/window_flow.h"
#include "app_test_support.h"
#include "platform/internet.h"
#include "support/hostile_server.h"
#include "support/scoped_deadlines.h"
#include "support/scoped_env.h"
#include "support/test_certificates.h"
#include "support/test_server.h"
#include "web/cookie_text.h"

namespace rd::app {
namespace {

using test::control;
using test::HostileServer;
using namespace std::chrono_literals;

// The deadlines of the paths whose callers give none, shortened (and every overall
// deadline capped at it): each case ends in about this time (the rewriting call's own 120 s cannot be shortened, so
// that path meets only answers that its size limits end).
constexpr long kShortMs = 1500;
constexpr long kBoundMb = 64;

struct HostileCase {
  const char* name;
  HostileServer::Behaviour behaviour;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

const HostileCase kEndless{"EndlessChunked", HostileServer::endless_chunked()};
const HostileCase kHeaders{"EndlessHeaders", HostileServer::endless_headers()};
const HostileCase kHuge{"HugeUnannounced", HostileServer::huge_body(1ull << 30, false)};
const HostileCase kDripHead{"DrippedHeaders", HostileServer::drip_headers(50ms)};
const HostileCase kDripBody{"DrippedBody", HostileServer::drip_body(50ms, false)};

// What every case measures around the action.
struct Measure {
  test::PeakMemory memory;
  QElapsedTimer timer;
  Measure() { timer.start(); }
  void check(const char* name, long limit_ms = 20000) const {
    const long ms = static_cast<long>(timer.elapsed());
    EXPECT_LT(ms, limit_ms) << "the path's deadline did not end it";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(memory.growth_mb(), kBoundMb);
#endif
    ::testing::Test::RecordProperty("peak_rss_growth_mb", static_cast<int>(memory.growth_mb()));
    std::printf("%s: %ld ms, peak memory +%ld MB\n", name, ms, memory.growth_mb());
  }
};

class HostilePath : public ::testing::TestWithParam<HostileCase> {
 protected:
  void TearDown() override {
    EXPECT_TRUE(
        QTest::qWaitFor([] { return running_rewritings() == 0 && TitlesPanel::running_workers() == 0; }, 30000));
    test::delete_windows<MainWindow, LoginWindow>();
  }
  static MainWindow* main_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<MainWindow*>(w)) return m;
    return nullptr;
  }

  test::IsolatedSettings settings;

  app::Session& session = settings.session;
  test::UiRecorder ui;
  // Nothing listens on the title hosts unless a case says otherwise.
  test::ScopedEnv title_account_host{"REWRITE_DESK_TITLE_ACCOUNT_HOST",
                                     "127.0.0.1:" + std::to_string(test::free_port())};
  test::ScopedEnv title_host{"REWRITE_DESK_TITLE_HOST", "127.0.0.1:" + std::to_string(test::free_port())};
};

// The site, with a login on the GUI thread: the captcha load and the login's POST
// meet the hostile answer; the login says the network failed and no main window opens.
class HostileSiteLogin : public HostilePath {};

TEST_P(HostileSiteLogin, SaysTheNetworkFailedAndOpensNothing) {
  const auto& certs = test::test_certificates();
  ASSERT_FALSE(certs.ca_file.empty());
  HostileServer site(GetParam().behaviour, certs.server_cert, certs.server_key);
  ASSERT_TRUE(site.ok());
  test::ScopedEnv root("REWRITE_DESK_SITE_ROOT", site.url(""));
  test::ScopedEnv ca("REWRITE_DESK_CA_FILE", certs.ca_file);
  test::ScopedDeadlines shorter(net::Deadlines{.site_request_ms = kShortMs, .overall_cap_ms = kShortMs});

  const Measure measure;
  auto* login = new LoginWindow(session);
  join_window_flow(*login);
  login->setAttribute(Qt::WA_DeleteOnClose, false);
  login->run_creation_sequence();
  ui.boxes.clear();  // whatever the captcha load said
  login->account_edit()->setText(QStringLiteral("vipdemo"));
  login->password_edit()->setText(QStringLiteral("vipdemo123"));
  login->captcha_edit()->setText(QStringLiteral("4821"));
  QTest::mouseClick(control(*login, "图形按钮3"), Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  measure.check(GetParam().name);

  EXPECT_EQ(ui.texts(), std::vector<QString>{network_failure_text()});
  EXPECT_EQ(main_window(), nullptr);
  EXPECT_EQ(login->account_edit()->text(), QStringLiteral("vipdemo"));
  EXPECT_TRUE(session.account().csrf_token.empty());
  EXPECT_GE(site.connections(), 2) << "the login never reached the server";
  delete login;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileSiteLogin, ::testing::Values(kEndless, kHeaders, kHuge, kDripHead, kDripBody),
                         [](const auto& info) { return std::string(info.param.name); });

// The site, with a rewriting on its worker: the network-failure message once, the
// output empty, "转换失败", the user's text still in its box.
class HostileSiteRewriting : public HostilePath {};

TEST_P(HostileSiteRewriting, FailsWithOneMessageAndKeepsTheText) {
  const auto& certs = test::test_certificates();
  ASSERT_FALSE(certs.ca_file.empty());
  HostileServer site(GetParam().behaviour, certs.server_cert, certs.server_key);
  ASSERT_TRUE(site.ok());
  test::ScopedEnv root("REWRITE_DESK_SITE_ROOT", site.url(""));
  test::ScopedEnv ca("REWRITE_DESK_CA_FILE", certs.ca_file);
  session.account().session_cookies.set("PHPSESSID=1");
  session.account().is_vip = true;

  auto* main = new MainWindow(session);
  main->show();
  ui.boxes.clear();
  const QString text = QStringLiteral("我们的文章");
  control<QTextEdit>(*main, "超级编辑框1")->setPlainText(text);
  const Measure measure;
  QTest::mouseClick(control(*main, "按钮1"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 60000));
  measure.check(GetParam().name);

  EXPECT_EQ(ui.texts(), std::vector<QString>{network_failure_text()});
  EXPECT_TRUE(control<QTextEdit>(*main, "超级编辑框3")->toPlainText().isEmpty());
  EXPECT_EQ(control<QLabel>(*main, "透明标签4")->text(), QStringLiteral("转换失败"));
  EXPECT_EQ(control<QTextEdit>(*main, "超级编辑框1")->toPlainText(), text);
  EXPECT_EQ(session.account().session_cookies.get(), "PHPSESSID=1");
  session.account().session_cookies.set({});
  session.account().is_vip = false;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileSiteRewriting, ::testing::Values(kEndless, kHeaders, kHuge),
                         [](const auto& info) { return std::string(info.param.name); });

// The title service: its login and the generation meet the hostile answer; the
// generation says the network failed and lists nothing.
class HostileTitles : public HostilePath {};

TEST_P(HostileTitles, AGenerationSaysTheNetworkFailedAndListsNothing) {
  HostileServer host(GetParam().behaviour);
  ASSERT_TRUE(host.ok());
  test::ScopedEnv account_host("REWRITE_DESK_TITLE_ACCOUNT_HOST", host.host());
  test::ScopedEnv titles_host("REWRITE_DESK_TITLE_HOST", host.host());
  test::ScopedEnv name("REWRITE_DESK_TITLE_ACCOUNT_NAME", "titles");
  test::ScopedEnv password("REWRITE_DESK_TITLE_ACCOUNT_PASSWORD", "titles-pw");
  test::ScopedDeadlines shorter(net::Deadlines{.session_exchange_ms = kShortMs, .overall_cap_ms = kShortMs});

  const Measure measure;
  auto* main = new MainWindow(session);  // starts the title login
  main->show();
  control<QLineEdit>(*main, "编辑框_关键词1")->setText(QStringLiteral("手机"));
  QTest::mouseClick(control(*main, "按钮_生成标题"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([] { return TitlesPanel::running_workers() == 0; }, 60000));
  measure.check(GetParam().name);

  EXPECT_EQ(ui.texts(), std::vector<QString>{network_failure_text()});
  EXPECT_EQ(title_service().cookies(), "");
  EXPECT_GE(host.connections(), 2) << "the generation never reached the server";
}

INSTANTIATE_TEST_SUITE_P(Table, HostileTitles, ::testing::Values(kEndless, kHeaders, kHuge, kDripHead, kDripBody),
                         [](const auto& info) { return std::string(info.param.name); });

// 2,000 Set-Cookie lines in the title login's answer: title_cookies keeps the newest
// 50 (within the cookie-text limits) and the generation's request carries no more than that.
TEST_F(HostilePath, ATitleLoginSettingTwoThousandCookiesLeavesASmallCookieText) {
  test::TestServer host;
  ASSERT_TRUE(host.ok());
  host.server().set_keep_alive_max_count(1);
  test::ScopedEnv account_host("REWRITE_DESK_TITLE_ACCOUNT_HOST", "127.0.0.1:" + std::to_string(host.port()));
  test::ScopedEnv titles_host("REWRITE_DESK_TITLE_HOST", "127.0.0.1:" + std::to_string(host.port()));
  test::ScopedEnv name("REWRITE_DESK_TITLE_ACCOUNT_NAME", "titles");
  test::ScopedEnv password("REWRITE_DESK_TITLE_ACCOUNT_PASSWORD", "titles-pw");
  host.handle("POST", "/Account/Login/LoginIn", [](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 2000; ++i) res.headers.emplace("Set-Cookie", "c" + std::to_string(i) + "=v; path=/");
    res.set_content("ok", "text/plain");
  });
  host.handle("POST", "/Tools/ProseTitle/Prose", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"RData":["A"]})", "application/json; charset=utf-8");
  });
  auto* main = new MainWindow(session);
  main->show();
  ASSERT_TRUE(QTest::qWaitFor([] { return TitlesPanel::running_workers() == 0; }, 20000));
  const Text cookies = title_service().cookies();
  EXPECT_FALSE(cookies.empty());
  EXPECT_LE(cookies.size(), kMaxCookieTextBytes);
  EXPECT_LE(split(cookies, "; ").size(), kMaxCookieItems);
  control<QLineEdit>(*main, "编辑框_关键词1")->setText(QStringLiteral("手机"));
  QTest::mouseClick(control(*main, "按钮_生成标题"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([] { return TitlesPanel::running_workers() == 0; }, 20000));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(host.last().path, "/Tools/ProseTitle/Prose");
  EXPECT_EQ(host.last().header("Cookie"), cookies);
}

// The update text at start-up: no offer, the login window shown; no message, but
// for an answer longer than the update text may be, which the user is told of.
class HostileUpdateText : public HostilePath {};

TEST_P(HostileUpdateText, ShowsTheLoginWindowWithoutAnOffer) {
  HostileServer host(GetParam().behaviour);
  ASSERT_TRUE(host.ok());
  test::ScopedEnv update_url("REWRITE_DESK_UPDATE_URL", host.url("/gx.txt"));
  test::ScopedDeadlines shorter(net::Deadlines{.fetch_ms = kShortMs});
  session.update().update_info = "stale";

  QWidget login;
  const Measure measure;
  EXPECT_EQ(check_for_update(session, login), UpdateCheckResult::LoginShown);
  measure.check(GetParam().name);
  EXPECT_TRUE(login.isVisible());
  const std::string name = GetParam().name;
  const bool too_long = name == kEndless.name || name == kHuge.name;
  EXPECT_EQ(ui.texts(), too_long ? std::vector<QString>{QStringLiteral("更新信息超过 1 MB，无法读取，本次不检查更新。")}
                                 : std::vector<QString>{});
  EXPECT_EQ(session.update().update_info, "");
  EXPECT_EQ(host.connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileUpdateText, ::testing::Values(kEndless, kHeaders, kHuge, kDripHead, kDripBody),
                         [](const auto& info) { return std::string(info.param.name); });

// The connection test's address answering a head without end: the test fails at the
// answer-head deadline (the start-up then says there is no connection) instead of
// holding the start-up; an address that answers 204 passes.
class HostileConnectionTest : public HostilePath {};

TEST_P(HostileConnectionTest, FailsAtItsDeadline) {
  if (!internet::get_connected_state()) GTEST_SKIP() << "no network interface but loopback is up";
  HostileServer host(GetParam().behaviour);
  ASSERT_TRUE(host.ok());
  test::ScopedEnv connectivity("REWRITE_DESK_CONNECTIVITY_URL", host.url("/generate_204"));
  test::ScopedDeadlines shorter(net::Deadlines{.answer_head_ms = kShortMs});
  const Measure measure;
  EXPECT_FALSE(internet_connection_works());
  measure.check(GetParam().name);

  host.set_behaviour(HostileServer::fixed("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(internet_connection_works());
}

INSTANTIATE_TEST_SUITE_P(Table, HostileConnectionTest, ::testing::Values(kHeaders, kDripHead),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rd::app
