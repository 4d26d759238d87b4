// SPDX-License-Identifier: MIT
// Faults against the demo server's fault switches, with the client's real windows:
// a site that answers garbage, a body cut short, a huge body or nothing while a
// rewriting runs (the last result stays); a login taken over while a rewriting is in
// flight; a site whose certificate comes from an unknown
// CA or names another host, at login; the update host down at start-up. Each time: no crash, one clear
// message, nothing of the answer shown raw, the user's text still in its box, and
// the client works again once the fault is lifted.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QUrl>

#include "app/session/session.h"
#include "app/login/login.h"
#include "app/login/login_window.h"
#include "app/main/main_window.h"
#include "app/rewriting/rewriting.h"
#include "app/service/service_answer.h"
#include "client_fixture.h"
#include "platform/settings.h"

namespace rd::app {
namespace {

using test::DemoServer;

// Debian's bundle of the public CAs: none of them signed the demo site's certificate.
constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// This machine's own host name when it resolves to 127.0.0.1 only: a name that
// reaches the demo site but is not in its certificate (127.0.0.1, localhost).
std::string loopback_host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || std::string(name) == "localhost") return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return {};
  bool loopback_only = true;
  for (addrinfo* a = found; a; a = a->ai_next) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (a->ai_family != AF_INET || ntohl(in->sin_addr.s_addr) != INADDR_LOOPBACK) loopback_only = false;
  }
  freeaddrinfo(found);
  return loopback_only ? std::string(name) : std::string();
}

class FaultsAgainstDemoServer : public test::RewritingFixture {};

struct SiteFault {
  const char* name;
  const char* query;  // the fault switch's parameters
};

class RewritingUnderSiteFault : public FaultsAgainstDemoServer, public ::testing::WithParamInterface<SiteFault> {};

TEST_P(RewritingUnderSiteFault, FailsWithOneMessageKeepsTheTextAndRecovers) {
  log_in_as(QStringLiteral("vipdemo"), QStringLiteral("vipdemo123"));
  server.admin(QStringLiteral("/admin/fault?target=site&") + QString::fromLatin1(GetParam().query));
  const QString text = QStringLiteral("我们的文章");
  const QString earlier = QStringLiteral("上一次的结果");
  output->setPlainText(earlier);
  const long rss_before = peak_rss_kb();
  rewrite(text);
  const long rss_growth_mb = (peak_rss_kb() - rss_before) / 1024;

  ASSERT_EQ(ui.boxes.size(), 1u);
  const QString message = ui.texts()[0];
  EXPECT_FALSE(message.isEmpty());
  EXPECT_LT(message.size(), 200) << "the answer itself must not be shown";
  EXPECT_EQ(output->toPlainText(), earlier) << "nothing of a broken answer is shown; the last result stays";
  EXPECT_EQ(output_count->text(), QString::number(earlier.size()));
  EXPECT_EQ(status->text(), QStringLiteral("转换失败"));
  EXPECT_EQ(input->toPlainText(), text);
  // Memory stays bounded: a 100 MB answer is refused long before it is all read.
  // Under ASan or TSan the sanitizer's own bookkeeping (shadow memory, freed blocks
  // held back) adds some 60 MB of its own, so the bound is checked in normal builds.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(rss_growth_mb, 64);
#endif
  RecordProperty("peak_rss_growth_mb", static_cast<int>(rss_growth_mb));
  std::printf("peak RSS growth during the faulty rewriting: %ld MB\n", rss_growth_mb);

  // Once the site is well again the same text goes through.
  server.admin(QStringLiteral("/admin/fault?target=site&mode=normal"));
  ui.boxes.clear();
  rewrite(text);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(output->toPlainText(), QStringLiteral("咱们的文稿"));
  EXPECT_EQ(status->text(), QStringLiteral("转换成功"));
}

INSTANTIATE_TEST_SUITE_P(Table, RewritingUnderSiteFault,
                         ::testing::Values(SiteFault{"ServiceDown", "mode=close"},
                                           SiteFault{"GarbageBody", "mode=garbage"},
                                           SiteFault{"BodyCutShort", "mode=cut"},
                                           SiteFault{"HundredMegabyteBody", "mode=huge&size_mb=100"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultsAgainstDemoServer, LoginTakenOverDuringARewritingFailsItAndKeepsTheText) {
  log_in_as(QStringLiteral("vipdemo"), QStringLiteral("vipdemo123"));
  // The site holds the request long enough for another login to take the account
  // over while it is in flight; it then judges the request with the old session.
  server.admin(QStringLiteral("/admin/fault?target=site&mode=delay&delay_ms=1500"));
  const QString text = QStringLiteral("我们的文章");
  input->setPlainText(text);
  QTest::mouseClick(start, Qt::LeftButton);
  ASSERT_EQ(running_rewritings(), 1);
  server.admin(QStringLiteral("/admin/login/take-over?account=vipdemo"));
  ASSERT_EQ(running_rewritings(), 1) << "the take-over must land while the request is in flight";
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 30000));

  // The service refused: the refusal message once, the site opened, nothing shown
  // as a result, the user's text untouched.
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.texts()[0], refusal_message(settings::site_root()));
  EXPECT_EQ(ui.opened.size(), 1u);
  EXPECT_TRUE(output->toPlainText().isEmpty());
  EXPECT_EQ(status->text(), QStringLiteral("转换失败"));
  EXPECT_EQ(input->toPlainText(), text);
  // The session really is gone: the next rewriting is refused too (the login watch
  // then ends the program, which the child-process login test covers).
  server.admin(QStringLiteral("/admin/fault?target=site&mode=normal"));
  ui.boxes.clear();
  rewrite(text);
  EXPECT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(input->toPlainText(), text);
}

TEST_F(FaultsAgainstDemoServer, UnknownCertificateAuthorityRefusesTheLogin) {
  // The site's certificate is signed by the demo server's own CA; without it the
  // client trusts only the system's CAs and must refuse the handshake, so the
  // password digest never leaves the machine.
  qputenv("REWRITE_DESK_CA_FILE", QByteArray(kSystemCaBundle));
  LoginWindow* login = open_login_window();
  ui.boxes.clear();  // whatever the failed captcha load said
  EXPECT_EQ(try_login(login, QStringLiteral("vipdemo"), QStringLiteral("vipdemo123")), nullptr);
  ASSERT_FALSE(ui.boxes.empty());
  EXPECT_EQ(ui.texts().back(), network_failure_text());
  EXPECT_EQ(login->account_edit()->text(), QStringLiteral("vipdemo"));
  EXPECT_TRUE(session.account().csrf_token.empty());

  // With the right CA the same login goes through.
  qputenv("REWRITE_DESK_CA_FILE", server.value(QStringLiteral("ca_file")).toUtf8());
  delete login;
  ui.boxes.clear();
  EXPECT_NE(try_login(open_login_window(), QStringLiteral("vipdemo"), QStringLiteral("vipdemo123")), nullptr);
}

TEST_F(FaultsAgainstDemoServer, CertificateForAnotherHostRefusesTheLogin) {
  const std::string host = loopback_host_name();
  if (host.empty()) GTEST_SKIP() << "no host name of this machine resolves to 127.0.0.1 alone";
  // The demo CA is trusted, but the certificate names 127.0.0.1 and localhost only.
  QUrl site(server.value(QStringLiteral("site_root")));
  site.setHost(QString::fromStdString(host));
  qputenv("REWRITE_DESK_SITE_ROOT", site.toString(QUrl::StripTrailingSlash).toUtf8());
  LoginWindow* login = open_login_window();
  ui.boxes.clear();
  EXPECT_EQ(try_login(login, QStringLiteral("vipdemo"), QStringLiteral("vipdemo123")), nullptr);
  ASSERT_FALSE(ui.boxes.empty());
  EXPECT_EQ(ui.texts().back(), network_failure_text());
  EXPECT_EQ(login->account_edit()->text(), QStringLiteral("vipdemo"));
  EXPECT_TRUE(session.account().csrf_token.empty());
}

TEST_F(FaultsAgainstDemoServer, UpdateHostDownStillShowsTheLoginWindow) {
  server.admin(QStringLiteral("/admin/update?down=1"));
  server.admin(QStringLiteral("/admin/fault?target=update&mode=close"));
  LoginWindow* login = open_login_window();
  QCoreApplication::processEvents();
  EXPECT_TRUE(login->isVisible());
  // The login itself does not depend on the update host.
  ui.boxes.clear();
  EXPECT_NE(try_login(login, QStringLiteral("vipdemo"), QStringLiteral("vipdemo123")), nullptr);
}

}  // namespace
}  // namespace rd::app
