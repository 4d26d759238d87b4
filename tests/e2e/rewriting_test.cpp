// SPDX-License-Identifier: MIT
// Rewriting against the demo server: a registered account through the non-VIP
// endpoint and a VIP account through the VIP one, each with the result and both
// counts shown; texts with characters outside code page 936 coming back whole; a
// burst of clicks charged once; the credits refusal with the site opened in the
// browser; a site that closes the connection without answering, the last result
// kept; a service that takes 20 s and still delivers the paid result.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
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
#include "app/workspace/protected_words_window.h"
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
  ASSERT_FALSE(session.account().is_vip);
  const long long credits = credits_of(QStringLiteral("regdemo"));
  const QString text = QStringLiteral("我们发现这个方法非常重要。\n因为它可以帮助作者提高写作效果, \"quote\" & 100%.");
  rewrite(text);

  EXPECT_TRUE(ui.boxes.empty()) << ui.texts()[0].toStdString();
  EXPECT_EQ(status->text(), QStringLiteral("转换成功"));
  const QString result = output->toPlainText();
  EXPECT_TRUE(result.startsWith(QStringLiteral("咱们察觉这个方式十分关键。\n由于它能够协助笔者提升撰写成效")))
      << result.toStdString();
  // The quote, the ampersand and the percent sign travel both ways intact.
  EXPECT_TRUE(result.endsWith(QStringLiteral(", \"quote\" & 100%."))) << result.toStdString();
  EXPECT_EQ(input_count->text(), QString::number(text.size()));
  EXPECT_EQ(output_count->text(), QString::number(result.size()));
  EXPECT_EQ(input->toPlainText(), text);
  EXPECT_LT(credits_of(QStringLiteral("regdemo")), credits);  // the service charged for it
  test::save_screenshot(main, QStringLiteral("e2e_main_window_rewritten"));
}

TEST_F(RewritingAgainstDemoServer, AProtectedWordTheServiceChangedComesBack) {
  log_in_as(QStringLiteral("regdemo"), QStringLiteral("regdemo123"));
  QTest::mouseClick(main->findChild<QAbstractButton*>(QStringLiteral("protected_words_button")), Qt::LeftButton);
  QPointer<ProtectedWordsWindow> words = main->findChild<ProtectedWordsWindow*>();
  ASSERT_TRUE(words);
  session.history().wait_idle();
  QCoreApplication::processEvents();
  words->findChild<QPlainTextEdit*>(QStringLiteral("protected_words_edit"))->setPlainText(QStringLiteral("文章"));
  QTest::mouseClick(words->findChild<QPushButton*>(QStringLiteral("protected_words_ok")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&words] { return words.isNull() || !words->isVisible(); }, 5000));

  rewrite(QStringLiteral("我们的文章"));
  EXPECT_TRUE(ui.boxes.empty());
  // The server makes 我们 咱们 and 文章 文稿; the protected word is back.
  EXPECT_EQ(output->toPlainText(), QStringLiteral("咱们的文章"));
  EXPECT_EQ(status->text(), QStringLiteral("保留词恢复 1 处"));
}

TEST_F(RewritingAgainstDemoServer, VipAccountRewritesTheFullLimitThroughTheVipEndpoint) {
  log_in_as(QStringLiteral("vipdemo"), QStringLiteral("vipdemo123"));
  ASSERT_TRUE(session.account().is_vip);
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
  ASSERT_EQ(ui.texts(),
            std::vector<QString>{QStringLiteral("伪原创失败，可能是积分不足导致请前往") + site.host() +
                                 QLatin1Char(':') + QString::number(site.port()) + QStringLiteral("充值积分！")});
  EXPECT_EQ(ui.opened, std::vector<QUrl>{site});
  // The last result stays, with its count.
  EXPECT_EQ(output->toPlainText(), QStringLiteral("earlier result"));
  EXPECT_EQ(output_count->text(), QStringLiteral("14"));
  EXPECT_EQ(status->text(), QStringLiteral("转换失败"));
  EXPECT_EQ(input->toPlainText(), text);
}

TEST_F(RewritingAgainstDemoServer, NoAnswerSaysTheNetworkFailedOpensNothingAndKeepsTheLastResult) {
  log_in_as(QStringLiteral("vipdemo"), QStringLiteral("vipdemo123"));
  const QString text = QStringLiteral("我们的文章");
  rewrite(QStringLiteral("因为简单"));
  ASSERT_EQ(output->toPlainText(), QStringLiteral("由于容易"));
  server.admin(QStringLiteral("/admin/fault?target=site&mode=close"));
  rewrite(text);

  EXPECT_EQ(ui.texts(), std::vector<QString>{network_failure_text()});
  EXPECT_TRUE(ui.opened.empty());
  EXPECT_EQ(output->toPlainText(), QStringLiteral("由于容易"));
  EXPECT_EQ(output_count->text(), QStringLiteral("4"));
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

// Texts with characters code page 936 lacks: the demo rewriter keeps what it does
// not know, so each comes back in the result exactly, and both counts agree.
TEST_F(RewritingAgainstDemoServer, CharactersOutsideCodePage936ComeBackInTheResultAndTheCount) {
  log_in_as(QStringLiteral("regdemo"), QStringLiteral("regdemo123"));
  struct Case {
    QString text;
    QString result;
  };
  const Case cases[] = {
      {QStringLiteral("要点• 笑😀 ©2024 ™ 한"), QStringLiteral("要点• 笑😀 ©2024 ™ 한")},
      {QStringLiteral("项目符号•第一条"), QStringLiteral("项目符号•第一条")},
      {QStringLiteral("版权©与商标™"), QStringLiteral("版权©与商标™")},
      {QStringLiteral("我们😀非常🎉重要"), QStringLiteral("咱们😀十分🎉关键")},
      {QStringLiteral("한국어 문장입니다"), QStringLiteral("한국어 문장입니다")},
      {QStringLiteral("㐀与𠀀因为"), QStringLiteral("㐀与𠀀由于")},  // only in GB18030 (extensions A and B)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    ui.boxes.clear();
    rewrite(c.text);
    EXPECT_TRUE(ui.boxes.empty()) << (ui.boxes.empty() ? std::string() : ui.texts()[0].toStdString());
    EXPECT_EQ(output->toPlainText(), c.result);
    EXPECT_EQ(input_count->text(), QString::number(c.text.size()));
    EXPECT_EQ(output_count->text(), QString::number(c.result.size()));
    EXPECT_EQ(status->text(), QStringLiteral("转换成功"));
  }
}

// Three quick clicks on 按钮1: one rewriting, charged once, as the server's credit
// figure shows.
TEST_F(RewritingAgainstDemoServer, ABurstOfClicksIsChargedOnce) {
  log_in_as(QStringLiteral("regdemo"), QStringLiteral("regdemo123"));
  // The service takes a moment, as a real one does, so the clicks land while it works.
  server.admin(
      QStringLiteral("/admin/fault?target=site&mode=delay&delay_ms=700&path=/zb_users/theme/Vorin_Ai/data/novip.php"));
  const long long credits = credits_of(QStringLiteral("regdemo"));
  input->setPlainText(QStringLiteral("我们的文章"));  // 5 characters: one credit
  for (int i = 0; i < 3; ++i) QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_FALSE(start->isEnabled());
  EXPECT_EQ(running_rewritings(), 1);
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 30000));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(output->toPlainText(), QStringLiteral("咱们的文稿"));
  EXPECT_EQ(credits_of(QStringLiteral("regdemo")), credits - 1);
  EXPECT_TRUE(start->isEnabled());
}

// The service answers after 20 s (longer than the 15 s the client once waited): the
// client waits, counting the seconds in the status, and shows the paid result.
TEST_F(RewritingAgainstDemoServer, ARewritingThatTakesTwentySecondsSucceeds) {
  log_in_as(QStringLiteral("vipdemo"), QStringLiteral("vipdemo123"));
  server.admin(
      QStringLiteral("/admin/fault?target=site&mode=delay&delay_ms=20000&path=/zb_users/theme/Vorin_Ai/data/vip.php"));
  const long long credits = credits_of(QStringLiteral("vipdemo"));
  input->setPlainText(QStringLiteral("因为简单"));
  QTest::mouseClick(start, Qt::LeftButton);
  // Past the old 15 s the status still counts on.
  ASSERT_TRUE(QTest::qWaitFor([this] { return status->text() == running_status_text(16); }, 25000))
      << status->text().toStdString();
  EXPECT_EQ(running_rewritings(), 1);
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 60000));
  EXPECT_TRUE(ui.boxes.empty()) << (ui.boxes.empty() ? std::string() : ui.texts()[0].toStdString());
  EXPECT_EQ(output->toPlainText(), QStringLiteral("由于容易"));
  EXPECT_EQ(status->text(), QStringLiteral("转换成功"));
  EXPECT_EQ(credits_of(QStringLiteral("vipdemo")), credits - 1);
}

}  // namespace
}  // namespace rd::app
