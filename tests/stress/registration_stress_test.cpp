// SPDX-License-Identifier: MIT
// The registration cookie text under load: registration workers (one per login
// window at a time, several windows at once) and captcha loads of the registration
// page, all sending and merging the one registration cookie text, against an HTTPS
// server on loopback whose every answer sets cookies. Afterwards no cookie may be
// lost or torn, each worker must have reported its own answer, and the session
// cookie text of the login must be untouched.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/session/session.h"
#include "app/login/login_window.h"
#include "app/login/registration.h"
#include "site_fixture.h"
#include "skin/picture_box.h"

namespace rd::app {
namespace {

constexpr char kCaptchaPath[] = "/zb_users/plugin/vorin_us/function/yanzhengcode.php";
constexpr char kCommandPath[] = "/zb_users/plugin/vorin_us/cmd.php";

std::string captcha_png() {
  QImage image(96, 32, QImage::Format_RGB32);
  image.fill(Qt::white);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

class RegistrationStress : public test::SiteFixture {
 protected:
  void TearDown() override {
    EXPECT_TRUE(QTest::qWaitFor([] { return running_registrations() == 0; }, 20000));
    for (LoginWindow* w : windows_) delete w;
    SiteFixture::TearDown();
  }

  std::vector<LoginWindow*> windows_;
};

struct RegistrationPage {
  QLineEdit* account = nullptr;
  skin::PictureBox* captcha_box = nullptr;
};

TEST_F(RegistrationStress, RegistrationsAndCaptchaLoadsShareTheRegistrationCookies) {
  test::CookieLedger& ledger = ledger_;
  const std::string png = captcha_png();
  ASSERT_FALSE(png.empty());
  site_->handle("GET", kCaptchaPath, [&ledger, png](const httplib::Request& req, httplib::Response& res) {
    ledger.check_sent(req.get_header_value("Cookie"));
    ledger.set_cookies(res, "cp");
    res.set_content(png, "image/png");
  });
  // Even accounts are registered, odd ones refused; the message names the account,
  // so each worker's box shows whose answer it got.
  site_->handle("POST", kCommandPath, [&ledger](const httplib::Request& req, httplib::Response& res) {
    ledger.check_sent(req.get_header_value("Cookie"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ledger.set_cookies(res, "rg");
    const std::string account = req.get_param_value("username");
    const bool whole = req.get_param_value("act") == "reg" && req.get_param_value("password") == "secret12" &&
                       req.get_param_value("passwords") == "secret12" &&
                       req.get_param_value("email") == "a@example.cn" && req.get_param_value("vercode") == "4821";
    const bool even = !account.empty() && (account.back() - '0') % 2 == 0;
    if (!whole) {
      res.set_content("{\"code\":1,\"msg\":\"incomplete-" + account + "\"}", "application/json");
    } else if (even) {
      res.set_content("{\"code\":0,\"msg\":\"\\u6ce8\\u518c\\u6210\\u529f-" + account + "\"}", "application/json");
    } else {
      res.set_content("{\"code\":5,\"msg\":\"\\u5df2\\u88ab\\u6ce8\\u518c-" + account + "\"}", "application/json");
    }
  });

  AccountState& state = session.account();
  const Text login_cookies = "PHPSESSID=login-session-untouched";
  state.session_cookies.set(login_cookies);
  state.registration_cookies.set(ledger.first_session());

  // A window runs one registration at a time, so the workers that run together
  // come from several windows (as from several quick users of one cookie text).
  constexpr int kWindows = 4;
  constexpr int kRounds = 6;
  std::vector<RegistrationPage> pages;
  int loads = 0;
  for (int w = 0; w < kWindows; ++w) {
    auto* window = new LoginWindow(session);
    windows_.push_back(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->show_register_page();  // loads a registration captcha
    ++loads;
    RegistrationPage page;
    page.account = window->findChild<QLineEdit*>(QStringLiteral("编辑框4"));
    auto* password = window->findChild<QLineEdit*>(QStringLiteral("编辑框5"));
    auto* email = window->findChild<QLineEdit*>(QStringLiteral("编辑框6"));
    auto* captcha = window->findChild<QLineEdit*>(QStringLiteral("编辑框7"));
    page.captcha_box = window->findChild<skin::PictureBox*>(QStringLiteral("图片框5"));
    ASSERT_TRUE(page.account && password && email && captcha && page.captcha_box);
    EXPECT_FALSE(page.captcha_box->picture().isNull());
    password->setText(QStringLiteral("secret12"));
    email->setText(QStringLiteral("a@example.cn"));
    captcha->setText(QStringLiteral("4821"));
    pages.push_back(page);
  }

  std::multiset<QString> expected;
  int registrations = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int w = 0; w < kWindows; ++w) {
      // One digit at the end tells the handler which answer to give.
      const int i = round * kWindows + w;
      const QString name = QStringLiteral("user%1x%2").arg(i / 10).arg(i % 10);
      pages[w].account->setText(name);
      expected.insert((i % 2 == 0 ? QStringLiteral("注册成功-") : QStringLiteral("已被注册-")) + name);
      start_registration(windows_[w]->registration_page());
      ++registrations;
      // Captcha loads while this round's workers are in flight.
      if (w % 2 == 1) {
        windows_[0]->load_register_captcha();
        ++loads;
        EXPECT_FALSE(pages[0].captcha_box->picture().isNull()) << "load " << loads;
      }
    }
    ASSERT_TRUE(QTest::qWaitFor([] { return running_registrations() == 0; }, 20000));
  }

  EXPECT_EQ(std::multiset<QString>(boxes_.begin(), boxes_.end()), expected);
  // A successful registration shows the login page; a refused one leaves the page.
  for (int w = 0; w < kWindows; ++w)
    EXPECT_EQ(windows_[w]->pages()->currentIndex(), w % 2 == 0 ? 0 : 1) << "window " << w;
  const std::size_t requests = static_cast<std::size_t>(registrations + loads);
  EXPECT_EQ(site_->count(), requests);
  EXPECT_EQ(ledger.checked(), requests);
  EXPECT_EQ(ledger.issued(), requests);
  for (const std::string& p : ledger.problems()) ADD_FAILURE() << p;
  for (const std::string& p : ledger.check_final(state.registration_cookies.get())) ADD_FAILURE() << p;
  EXPECT_EQ(state.session_cookies.get(), login_cookies);
}

}  // namespace
}  // namespace rd::app
