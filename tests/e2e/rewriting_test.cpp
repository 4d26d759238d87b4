// Rewriting against the demo server: a registered account through the non-VIP
// endpoint and a VIP account through the VIP one, each with the result and both
// counts shown; the credits refusal with the site opened in the browser; a site
// that closes the connection without answering.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QUrl>

#include "app/app_state.h"
#include "app/login.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "app/rewriting.h"
#include "client_fixture.h"
#include "screenshot.h"

namespace rd::app {
namespace {

using test::DemoServer;

class RewritingAgainstDemoServer : public test::RewritingFixture {
 protected:
  // As the fixture's, and the status says the rewriting runs until it is done.
  void rewrite(const QString& text) {
    input->setPlainText(text);
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_EQ(status->text(), QStringLiteral("内容转换中请稍后..."));
    ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 30000));
  }

  // The account's credits as the server keeps them.
  long long credits_of(const QString& account) {
    const QByteArray state = server.admin(QStringLiteral("/admin/state"), false);
    const qsizetype at = state.indexOf("\"name\":\"" + account.toUtf8() + "\"");
    if (at < 0) return -1;
    const qsizetype key = state.indexOf("\"credits\":", at);
    return state.mid(key + 10, state.indexOf(',', key) - key - 10).toLongLong();
  }
};

TEST_F(RewritingAgainstDemoServer, RegisteredAccountRewritesThroughTheNonVipEndpoint) {
  log_in_as(QStringLiteral("regdemo"), QStringLiteral("regdemo123"));
  ASSERT_FALSE(account_state().is_vip);
  const long long credits = credits_of(QStringLiteral("regdemo"));
  const QString text = QStringLiteral("我们发现这个方法非常重要。\n因为它可以帮助作者提高写作效果, \"quote\" & 100%.");
  rewrite(text);

  EXPECT_TRUE(ui.boxes.empty()) << ui.texts()[0].toStdString();
  EXPECT_EQ(status->text(), QStringLiteral("转换成功"));
  const QString result = output->toPlainText();
  EXPECT_TRUE(result.startsWith(QStringLiteral("咱们察觉这个方式十分关键。\n由于它能够协助笔者提升撰写成效"))) << result.toStdString();
  // The quote, the ampersand and the percent sign travel both ways intact.
  EXPECT_TRUE(result.endsWith(QStringLiteral(", \"quote\" & 100%."))) << result.toStdString();
  EXPECT_EQ(input_count->text(), QString::number(text.size()));
  EXPECT_EQ(output_count->text(), QString::number(result.size()));
  EXPECT_EQ(input->toPlainText(), text);
  EXPECT_LT(credits_of(QStringLiteral("regdemo")), credits);  // the service charged for it
  test::save_screenshot(main, QStringLiteral("e2e_main_window_rewritten"));
}

TEST_F(RewritingAgainstDemoServer, VipAccountRewritesTheFullLimitThroughTheVipEndpoint) {
  log_in_as(QStringLiteral("vipdemo"), QStringLiteral("vipdemo123"));
  ASSERT_TRUE(account_state().is_vip);
  // Exactly 2000 characters with line breaks: accepted and sent whole.
  const QString line = QStringLiteral("我们非常喜欢简单的方法，但是结果仍然重要。\n");  // 22 characters
  QString text = line.repeated(90) + QStringLiteral("字").repeated(20);
  ASSERT_EQ(text.size(), 2000);
  rewrite(text);
  ASSERT_EQ(input_count->text(), QStringLiteral("2000"));

  EXPECT_TRUE(ui.boxes.empty()) << ui.texts()[0].toStdString();
  EXPECT_EQ(status->text(), QStringLiteral("转换成功"));
  const QString result = output->toPlainText();
  const QString rewritten_line = QStringLiteral("咱们十分喜爱容易的方式，不过成果依然关键。\n");
  EXPECT_EQ(result, rewritten_line.repeated(90) + QStringLiteral("字").repeated(20));
  EXPECT_EQ(output_count->text(), QString::number(result.size()));
  EXPECT_EQ(input->toPlainText(), text);
}

TEST_F(RewritingAgainstDemoServer, OutOfCreditsOpensTheSiteAndSaysWhere) {
  log_in_as(QStringLiteral("regdemo"), QStringLiteral("regdemo123"));
  server.admin(QStringLiteral("/admin/account?name=regdemo&credits=0"));
  output->setPlainText(QStringLiteral("earlier result"));
  const QString text = QStringLiteral("我们的文章");
  rewrite(text);

  const QUrl site(server.value(QStringLiteral("site_root")));
  ASSERT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("伪原创失败，可能是积分不足导致请前往") + site.host() +
                                             QLatin1Char(':') + QString::number(site.port()) +
                                             QStringLiteral("充值积分！")});
  EXPECT_EQ(ui.opened, std::vector<QUrl>{site});
  EXPECT_TRUE(output->toPlainText().isEmpty());
  EXPECT_EQ(output_count->text(), QStringLiteral("0"));
  EXPECT_EQ(status->text(), QStringLiteral("转换失败"));
  EXPECT_EQ(input->toPlainText(), text);
}

TEST_F(RewritingAgainstDemoServer, NoAnswerSaysTheNetworkFailedAndOpensNothing) {
  log_in_as(QStringLiteral("vipdemo"), QStringLiteral("vipdemo123"));
  server.admin(QStringLiteral("/admin/fault?target=site&mode=close"));
  const QString text = QStringLiteral("我们的文章");
  rewrite(text);

  EXPECT_EQ(ui.texts(), std::vector<QString>{network_failure_text()});
  EXPECT_TRUE(ui.opened.empty());
  EXPECT_TRUE(output->toPlainText().isEmpty());
  EXPECT_EQ(output_count->text(), QStringLiteral("0"));
  EXPECT_EQ(status->text(), QStringLiteral("转换失败"));
  EXPECT_EQ(input->toPlainText(), text);

  // Once the site answers again the same text goes through.
  server.admin(QStringLiteral("/admin/fault?target=site&mode=normal"));
  ui.boxes.clear();
  rewrite(text);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(output->toPlainText(), QStringLiteral("咱们的文稿"));
  EXPECT_EQ(status->text(), QStringLiteral("转换成功"));
}

}  // namespace
}  // namespace rd::app
