// SPDX-License-Identifier: MIT
// The session cookie text of the rewriting site under load: rewriting workers
// started from the main windows' buttons (one per window at a time, several windows
// at once) and the login watch, all sending and merging the one shared cookie text,
// against an HTTPS server on loopback whose every answer sets cookies. Afterwards no
// cookie may be lost or torn, and each worker must have shown its own answer.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/session/session.h"
#include "app/main/main_window.h"
#include "app/rewriting/rewriting.h"
#include "site_fixture.h"

namespace rd::app {
namespace {

constexpr char kRewritePath[] = "/zb_users/theme/Vorin_Ai/data/novip.php";
constexpr char kWatchPath[] = "/zb_users/plugin/vorin_us/json/Get.php";
constexpr char kToken[] = "stress-csrf-token";

class SessionCookieStress : public test::SiteFixture {
 protected:
  void TearDown() override {
    EXPECT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 20000));
    for (MainWindow* w : windows_) delete w;
    SiteFixture::TearDown();
  }

  std::vector<MainWindow*> windows_;
};

struct RewritingControls {
  QTextEdit* input = nullptr;
  QLabel* status = nullptr;
  QPushButton* start = nullptr;
};

TEST_F(SessionCookieStress, RewritingWorkersAndTheLoginWatchShareTheSessionCookies) {
  test::CookieLedger& ledger = ledger_;
  site_->handle("POST", kRewritePath, [&ledger](const httplib::Request& req, httplib::Response& res) {
    ledger.check_sent(req.get_header_value("Cookie"));
    // Long enough that the workers of one round are all in flight together.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ledger.set_cookies(res, "rw");
    res.set_content("{\"code\":0,\"msg\":\"ok\",\"html\":\"R:" + req.get_param_value("Center") + "\"}",
                    "application/json");
  });
  site_->handle("GET", kWatchPath, [&ledger](const httplib::Request& req, httplib::Response& res) {
    ledger.check_sent(req.get_header_value("Cookie"));
    ledger.set_cookies(res, "lw");
    const bool ok = req.get_param_value("type") == "UserNav" && req.get_param_value("csrfToken") == kToken;
    res.set_content(ok ? "{\"code\":0,\"msg\":\"ok\"}" : "{\"code\":13,\"msg\":\"token\"}", "application/json");
  });

  AccountState& state = session.account();
  state.session_cookies.set(ledger.first_session());
  state.csrf_token = kToken;
  state.is_vip = false;

  // 6 rounds of 7 requests: the 42 cookies they set and the session's stay within
  // the 50 a cookie text keeps (web/cookie_text.h), so none may be missing.
  constexpr int kRounds = 6;
  constexpr int kClicksPerRound = 5;  // one click in each window
  constexpr int kWatchesPerRound = 2;
  // A window runs one rewriting at a time, so the workers of a round come from
  // several windows.
  std::vector<RewritingControls> controls;
  // Every result a worker shows passes through an output box.
  std::multiset<QString> shown;
  for (int w = 0; w < kClicksPerRound; ++w) {
    auto* window = new MainWindow(session);
    windows_.push_back(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    RewritingControls c;
    c.input = window->findChild<QTextEdit*>(QStringLiteral("超级编辑框1"));
    auto* output = window->findChild<QTextEdit*>(QStringLiteral("超级编辑框3"));
    c.status = window->findChild<QLabel*>(QStringLiteral("透明标签4"));
    c.start = window->findChild<QPushButton*>(QStringLiteral("按钮1"));
    ASSERT_TRUE(c.input && output && c.status && c.start);
    QObject::connect(output, &QTextEdit::textChanged, output, [output, &shown] {
      const QString text = output->toPlainText();
      if (!text.isEmpty()) shown.insert(text);
    });
    controls.push_back(c);
  }

  std::multiset<QString> expected;
  for (int round = 0; round < kRounds; ++round) {
    for (int click = 0; click < kClicksPerRound; ++click) {
      const QString text = QStringLiteral("round%1-click%2").arg(round).arg(click);
      controls[click].input->setPlainText(text);
      expected.insert(QStringLiteral("R:") + text);
      QTest::mouseClick(controls[click].start, Qt::LeftButton);
    }
    EXPECT_EQ(running_rewritings(), kClicksPerRound);
    // The watch's request runs while this round's workers are still waiting for
    // their answers; its local event loop also shows the workers that finish.
    for (int i = 0; i < kWatchesPerRound; ++i) windows_[0]->login_watch();
    ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 20000));
  }

  EXPECT_TRUE(boxes_.empty()) << boxes_.front().toStdString();
  EXPECT_EQ(shown, expected);
  for (const RewritingControls& c : controls) EXPECT_EQ(c.status->text(), QStringLiteral("转换成功"));
  const std::size_t requests = kRounds * (kClicksPerRound + kWatchesPerRound);
  EXPECT_EQ(site_->count(), requests);
  EXPECT_EQ(ledger.checked(), requests);
  EXPECT_EQ(ledger.issued(), requests);
  for (const std::string& p : ledger.problems()) ADD_FAILURE() << p;
  for (const std::string& p : ledger.check_final(state.session_cookies.get())) ADD_FAILURE() << p;
}

}  // namespace
}  // namespace rd::app
