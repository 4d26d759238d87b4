// SPDX-License-Identifier: MIT
// Rewriting in the main window: the live count and its limit, the start checks,
// the request of each account kind and how every outcome shows. The service is
// replaced by a recording stand-in behind the request seam; boxes and the browser
// are captured through their seams.
#include "app/rewriting/rewriting.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/session/session.h"
#include "app/login/login.h"
#include "app/main/main_window.h"
#include "app/shell/window_flow.h"
#include "app/ui/qt_text.h"
#include "app/ui/ui_services.h"
#include "app/service/service_answer.h"
#include "platform/settings.h"
#include "fake_service.h"
#include "screenshot.h"
#include "support/test_server.h"
#include "web/text_helpers.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace rd::app {
namespace {

const char kSiteRoot[] = "https://127.0.0.1:4431";

using Sent = SentRequest;

class RewritingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("REWRITE_DESK_SITE_ROOT", kSiteRoot);
    session.account().is_vip = false;
    set_service_request([this](const Text& url, const WebRequestParams& p) { return service(url, p); });
    set_message_box_handler([this](const BoxRequest& r) {
      boxes.push_back(r.text);
      return BoxAnswer::Ok;
    });
    set_browser_handler([this](const QUrl& url) { opened.push_back(url.toString()); });
    window = new MainWindow(session);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    input = window->findChild<QTextEdit*>(QStringLiteral("超级编辑框1"));
    output = window->findChild<QTextEdit*>(QStringLiteral("超级编辑框3"));
    input_count = window->findChild<QLabel*>(QStringLiteral("透明标签_字数统计"));
    output_count = window->findChild<QLabel*>(QStringLiteral("透明标签_之后"));
    status = window->findChild<QLabel*>(QStringLiteral("透明标签4"));
    start = window->findChild<QPushButton*>(QStringLiteral("按钮1"));
    ASSERT_TRUE(input && output && input_count && output_count && status && start);
  }
  void TearDown() override {
    service.release();
    EXPECT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 10000));
    delete window;
    set_service_request({});
    set_message_box_handler({});
    set_browser_handler({});
    session.account().is_vip = false;
  }

  void click_and_wait() {
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 10000));
  }

  Session session;
  FakeService service;
  std::vector<QString> boxes;
  std::vector<QString> opened;
  MainWindow* window = nullptr;
  QTextEdit* input = nullptr;
  QTextEdit* output = nullptr;
  QLabel* input_count = nullptr;
  QLabel* output_count = nullptr;
  QLabel* status = nullptr;
  QPushButton* start = nullptr;
};

QString repeated(const QString& piece, int times) { return piece.repeated(times); }

TEST_F(RewritingTest, LiveCountFollowsEveryChangeAndMarksTheExcess) {
  struct Case {
    QString text;
    QString shown;
  };
  const Case cases[] = {
      {QStringLiteral("abc"), QStringLiteral("3")},
      {QStringLiteral("中文字"), QStringLiteral("3")},
      {QStringLiteral("第一行\n第二行"), QStringLiteral("7")},  // the line break is a character
      {repeated(QStringLiteral("中"), 1999) + QStringLiteral("\n"), QStringLiteral("2000")},
      {repeated(QStringLiteral("中"), 2000) + QStringLiteral("a"), QStringLiteral("2001/2000 超额啦！")},
      {repeated(QStringLiteral("中"), 100000), QStringLiteral("100000/2000 超额啦！")},
      {QString(), QStringLiteral("0")},
      // Counted in UTF-16 units as the service counts: an emoji is two.
      {QStringLiteral("要点• 笑😀 ©2024 ™ 한"), QStringLiteral("17")},
      {QStringLiteral("㐀𠀀"), QStringLiteral("3")},
      {repeated(QStringLiteral("😀"), 1000), QStringLiteral("2000")},
      {repeated(QStringLiteral("😀"), 1000) + QStringLiteral("•"), QStringLiteral("2001/2000 超额啦！")},
  };
  for (const Case& c : cases) {
    input->setPlainText(c.text);
    EXPECT_EQ(input_count->text(), c.shown) << c.text.left(20).toStdString();
    // Over the limit the count is marked, and the whole text is in sight.
    EXPECT_EQ(input_count->property("excess").toBool(), c.shown.contains(QStringLiteral("超额啦！")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_GE(input_count->width(), input_count->sizeHint().width()) << c.shown.toStdString();
  }

  // Typed keys count one by one; the first one over the limit shows the mark, and
  // deleting it brings the number back.
  input->setPlainText(repeated(QStringLiteral("字"), 1998));
  input->moveCursor(QTextCursor::End);
  QTest::keyClicks(input, QStringLiteral("ab"));
  EXPECT_EQ(input_count->text(), QStringLiteral("2000"));
  QTest::keyClick(input, Qt::Key_Return);
  EXPECT_EQ(input_count->text(), QStringLiteral("2001/2000 超额啦！"));
  QTest::keyClick(input, Qt::Key_Backspace);
  EXPECT_EQ(input_count->text(), QStringLiteral("2000"));
}

TEST_F(RewritingTest, EmptyAndTooLongInputsAreRefusedBeforeAnyRequest) {
  struct Case {
    QString text;
    QString message;
  };
  const Case cases[] = {
      {QString(), QStringLiteral("亲,内容不能为空的哦！")},
      {repeated(QStringLiteral("中"), 2001), QStringLiteral("亲,你输入的文字过多,为保证重写质量请低于2000字！")},
      {repeated(QStringLiteral("😀"), 1000) + QStringLiteral("©"),
       QStringLiteral("亲,你输入的文字过多,为保证重写质量请低于2000字！")},
      {repeated(QStringLiteral("中"), 1000) + QStringLiteral("\n") + repeated(QStringLiteral("a"), 1000),
       QStringLiteral("亲,你输入的文字过多,为保证重写质量请低于2000字！")},
  };
  for (const Case& c : cases) {
    boxes.clear();
    input->setPlainText(c.text);
    status->setText(QStringLiteral("before"));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], c.message);
    EXPECT_EQ(status->text(), QStringLiteral("before"));
    EXPECT_EQ(running_rewritings(), 0);
  }
  EXPECT_TRUE(service.sent().empty());
}

TEST_F(RewritingTest, ExactlyTheLimitIsSentPercentEncodedWithTheSessionCookies) {
  EXPECT_EQ(encode_form_value(gbk("a b/中")), "a%20b%2F%E4%B8%AD");

  service.answer(R"({"code":0,"msg":"ok","html":"done"})");
  const QString text = QStringLiteral("a b/中") + repeated(QStringLiteral("字"), 1994) + QStringLiteral("\n");
  input->setPlainText(text);
  ASSERT_EQ(input_count->text(), QStringLiteral("2000"));
  click_and_wait();

  const std::vector<Sent> sent = service.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, Text(kSiteRoot) + "/zb_users/theme/Vorin_Ai/data/novip.php?type=cx");
  Text expected = "Center=a%20b%2F%E4%B8%AD";
  for (int i = 0; i < 1994; ++i) expected += "%E5%AD%97";
  expected += "%0A&Cate=1&vfcode=";
  EXPECT_EQ(sent[0].body, expected);
  EXPECT_TRUE(sent[0].cookies == &session.account().session_cookies);
  // The rewriting waits for its answer as long as the service may take.
  EXPECT_EQ(sent[0].timeout_seconds, kRewritingTimeoutSeconds);
  EXPECT_EQ(kRewritingTimeoutSeconds, 120);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RewritingTest, CharactersOutsideCodePage936GoOutAndComeBackWhole) {
  struct Case {
    QString typed;
    Text sent;    // the Center value
    Text answer;  // the service's result, as it sends it
  };
  const Case cases[] = {
      {QStringLiteral("要点• 笑😀 ©2024 ™ 한"),
       "%E8%A6%81%E7%82%B9%E2%80%A2%20%E7%AC%91%F0%9F%98%80%20%C2%A92024%20%E2%84%A2%20%ED%95%9C",
       R"(\u8981\u70b9\u2022 \u7b11\ud83d\ude00 \u00a92024 \u2122 \ud55c)"},
      {QStringLiteral("㐀𠀀"), "%E3%90%80%F0%A0%80%80", R"(\u3400\ud840\udc00)"},
      // A result the service sends as raw UTF-8 is read as it came.
      {QStringLiteral("你好😀"), "%E4%BD%A0%E5%A5%BD%F0%9F%98%80", "你好😀"},
      // The user's percent signs and quotes stay as typed.
      {QStringLiteral("100% %41 it's"), "100%25%20%2541%20it%27s", "100% %41 it's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    service.answer(R"({"code":0,"msg":"ok","html":")" + c.answer + R"("})");
    input->setPlainText(c.typed);
    click_and_wait();
    EXPECT_EQ(service.sent().back().body, "Center=" + c.sent + "&Cate=1&vfcode=");
    EXPECT_EQ(output->toPlainText(), c.typed);
    EXPECT_EQ(output_count->text(), input_count->text());
    EXPECT_EQ(output_count->text(), QString::number(c.typed.size()));
    EXPECT_TRUE(boxes.empty());
  }
}

TEST_F(RewritingTest, EachOutcomeShowsItsResultCountsAndStatus) {
  struct Case {
    const char* name;
    bool vip;
    Text answer;
    int http_status;
    QString result;  // what the output box holds afterwards
    QString count;
    QString status;
    std::vector<QString> boxes;
    bool browser;
  };
  const QString refusal = QStringLiteral("伪原创失败，可能是积分不足导致请前往127.0.0.1:4431充值积分！");
  const QString kept = QStringLiteral("old result");  // the last result, kept whatever goes wrong
  const std::string over = std::string(static_cast<std::size_t>(kRewriteResultLimit) + 1, 'a');
  std::string escaped_over;
  for (long i = 0; i <= kRewriteResultLimit; ++i) escaped_over += "\\u4e2d";
  const Case cases[] = {
      {"registered account",
       false,
       R"({"code":0,"msg":"\u8f6c\u6362\u6210\u529f","html":"\u54b1\u4eec\u5199\u4e86\n\u7b2c\u4e8c\u884c \/ ok"})",
       200,
       QStringLiteral("咱们写了\n第二行 / ok"),
       QStringLiteral("13"),
       QStringLiteral("转换成功"),
       {},
       false},
      {"VIP account",
       true,
       R"({"code":0,"msg":"ok","text":"VIP \u7ed3\u679c"})",
       200,
       QStringLiteral("VIP 结果"),
       QStringLiteral("6"),
       QStringLiteral("转换成功"),
       {},
       false},
      {"an empty result",
       false,
       R"({"code":0,"msg":"ok","html":""})",
       200,
       QString(),
       QStringLiteral("0"),
       QStringLiteral("转换成功"),
       {},
       false},
      // The VIP markers are not looked for in a registered account's answer: it
      // carries no result, so nothing replaces the last one.
      {"wrong marker",
       false,
       R"({"code":0,"msg":"ok","text":"x"})",
       200,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {unrecognised_answer_text()},
       false},
      {"start marker without its end",
       false,
       R"({"code":0} "html":"x)",
       200,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {unrecognised_answer_text()},
       false},
      {"refused",
       false,
       R"({"code":1,"msg":"\u79ef\u5206\u4e0d\u8db3"})",
       200,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {refusal},
       true},
      // Only the service's own JSON can refuse: anything else is no refusal, sends
      // nobody to buy credits and keeps the text.
      {"error page",
       true,
       "<html>502</html>",
       502,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {unrecognised_answer_text()},
       false},
      {"garbage",
       false,
       "\x01\x7f<html>captive portal</html>",
       200,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {unrecognised_answer_text()},
       false},
      {"a redirect",
       false,
       "<html>Moved</html>",
       302,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {unrecognised_answer_text()},
       false},
      {"a code out of range",
       false,
       R"({"code":1e400,"msg":"x"})",
       200,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {unrecognised_answer_text()},
       false},
      {"a code wider than any code",
       false,
       R"({"code":12345678901234567890})",
       200,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {unrecognised_answer_text()},
       false},
      {"a code that is no number",
       false,
       R"({"code":"abc","msg":"x"})",
       200,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {unrecognised_answer_text()},
       false},
      {"no code",
       false,
       R"({"msg":"\u79ef\u5206\u4e0d\u8db3"})",
       200,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {unrecognised_answer_text()},
       false},
      {"a code that is a fraction",
       false,
       R"({"code":0.5})",
       200,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {unrecognised_answer_text()},
       false},
      {"JSON-like, not JSON",
       false,
       R"({code:1,msg:x})",
       200,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {unrecognised_answer_text()},
       false},
      {"a refusal with the code as text",
       false,
       R"({"code":"2","msg":"x"})",
       200,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {refusal},
       true},
      {"no answer",
       false,
       "",
       0,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {QStringLiteral("网络连接失败，请检查网络后重试。")},
       false},
      {"a result over the bound",
       false,
       R"({"code":0,"html":")" + over + R"("})",
       200,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {result_too_long_text()},
       false},
      {"an escaped result over the bound",
       false,
       R"({"code":0,"html":")" + escaped_over + R"("})",
       200,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {result_too_long_text()},
       false},
      {"16 MB of result",
       false,
       R"({"code":0,"html":")" + std::string(16u << 20, 'a') + R"("})",
       200,
       kept,
       QStringLiteral("10"),
       QStringLiteral("转换失败"),
       {result_too_long_text()},
       false},
      {"exactly the bound",
       false,
       R"({"code":0,"html":")" + std::string(static_cast<std::size_t>(kRewriteResultLimit), 'a') + R"("})",
       200,
       QString(static_cast<qsizetype>(kRewriteResultLimit), QLatin1Char('a')),
       QString::number(kRewriteResultLimit),
       QStringLiteral("转换成功"),
       {},
       false},
  };
  const QString typed = QStringLiteral("我们的文章\n第二段");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    opened.clear();
    session.account().is_vip = c.vip;
    service.answer(c.answer, c.http_status);
    output->setPlainText(kept);
    input->setPlainText(typed);
    click_and_wait();

    EXPECT_EQ(output->toPlainText(), c.result);
    EXPECT_EQ(output_count->text(), c.count);
    EXPECT_EQ(status->text(), c.status);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(opened, c.browser ? std::vector<QString>{QString::fromLatin1(kSiteRoot)} : std::vector<QString>{});
    EXPECT_EQ(input->toPlainText(), typed);  // nothing the user typed is lost
    EXPECT_TRUE(start->isEnabled());         // ready for the next one
    EXPECT_EQ(service.sent().back().url, Text(kSiteRoot) + (c.vip ? "/zb_users/theme/Vorin_Ai/data/vip.php?type=cx"
                                                                  : "/zb_users/theme/Vorin_Ai/data/novip.php?type=cx"));
  }
}

// A redirect to another host is not followed: what that host says (here, a
// refusal in the service's own form) is no answer of the service's.
TEST_F(RewritingTest, ARedirectToAnotherHostIsNoRefusal) {
  test::TestServer other;
  test::TestServer site;
  ASSERT_TRUE(other.ok() && site.ok());
  other.handle("*", "/elsewhere", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"code":1,"msg":"\u79ef\u5206\u4e0d\u8db3"})", "application/json");
  });
  site.handle("POST", "/zb_users/theme/Vorin_Ai/data/novip.php",
              [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other.url("/elsewhere"), 302); });
  qputenv("REWRITE_DESK_SITE_ROOT", QByteArray::fromStdString(site.url("")));
  set_service_request({});  // the real request function
  output->setPlainText(QStringLiteral("old result"));
  input->setPlainText(QStringLiteral("我们的文章"));
  click_and_wait();
  EXPECT_EQ(site.count(), 1u);
  EXPECT_EQ(other.count(), 0u) << "the redirect was followed";
  EXPECT_EQ(boxes, std::vector<QString>{unrecognised_answer_text()});
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(output->toPlainText(), QStringLiteral("old result"));
  EXPECT_EQ(input->toPlainText(), QStringLiteral("我们的文章"));
  qputenv("REWRITE_DESK_SITE_ROOT", kSiteRoot);
}

TEST_F(RewritingTest, WhileARewritingRunsTheLastResultStaysAndFurtherClicksSendNothing) {
  service.answer(R"({"code":0,"msg":"ok","html":"first"})");
  service.hold();
  input->setPlainText(QStringLiteral("原文"));
  output->setPlainText(QStringLiteral("old result"));
  output_count->setText(QStringLiteral("10"));
  QTest::mouseClick(start, Qt::LeftButton);

  // Running: the last result stays, its count (stale for what comes) is blank, the
  // status says so, the input is untouched and 按钮1 takes no click.
  EXPECT_EQ(status->text(), QStringLiteral("内容转换中请稍后..."));
  EXPECT_EQ(output->toPlainText(), QStringLiteral("old result"));
  EXPECT_TRUE(output_count->text().isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([this] { return service.sent().size() == 1; }, 5000));
  EXPECT_FALSE(start->isEnabled());

  // The user keeps typing and clicks twice more, also through the handler itself:
  // nothing more is sent (each rewriting is charged) and the status stays.
  input->moveCursor(QTextCursor::End);
  input->insertPlainText(QStringLiteral("再改"));
  QTest::mouseClick(start, Qt::LeftButton);
  start_rewriting(window->rewriting());
  QTest::qWait(200);
  EXPECT_EQ(service.sent().size(), 1u);
  EXPECT_EQ(running_rewritings(), 1);
  EXPECT_TRUE(status->text().startsWith(QStringLiteral("内容转换中请稍后...")));
  EXPECT_TRUE(boxes.empty());

  service.release();
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 10000));
  EXPECT_EQ(input->toPlainText(), QStringLiteral("原文再改"));
  EXPECT_EQ(output->toPlainText(), QStringLiteral("first"));
  EXPECT_EQ(output_count->text(), QStringLiteral("5"));
  EXPECT_EQ(status->text(), QStringLiteral("转换成功"));
  EXPECT_TRUE(start->isEnabled());

  // Enabled again: the next click sends the new text.
  click_and_wait();
  ASSERT_EQ(service.sent().size(), 2u);
  EXPECT_EQ(service.sent()[1].body, "Center=" + encode_form_value_utf8("原文再改") + "&Cate=1&vfcode=");
}

TEST_F(RewritingTest, AWorkerThatRunsOutOfMemoryReportsNoAnswerAndFreesTheButton) {
  // Out of memory inside the worker would end the process if it left the thread.
  set_service_request([](const Text&, const WebRequestParams&) -> Bytes { throw std::bad_alloc(); });
  input->setPlainText(QStringLiteral("原文"));
  output->setPlainText(QStringLiteral("old result"));
  click_and_wait();
  EXPECT_EQ(boxes, std::vector<QString>{network_failure_text()});
  EXPECT_EQ(output->toPlainText(), QStringLiteral("old result"));
  EXPECT_EQ(status->text(), QStringLiteral("转换失败"));
  EXPECT_TRUE(start->isEnabled());
}

TEST_F(RewritingTest, TheStatusCountsTheSecondsWaitedEverySecond) {
  EXPECT_EQ(running_status_text(0), QStringLiteral("内容转换中请稍后..."));
  EXPECT_EQ(running_status_text(23), QStringLiteral("内容转换中请稍后... 23秒"));
  EXPECT_EQ(running_status_text(120), QStringLiteral("内容转换中请稍后... 120秒"));

  service.answer(R"({"code":0,"msg":"ok","html":"done"})");
  service.hold();
  input->setPlainText(QStringLiteral("原文"));
  const QPoint place = status->pos();
  const auto in_window = [this](QWidget* c) { return QRect(c->mapTo(window, QPoint(0, 0)), c->size()); };
  QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_EQ(status->text(), QStringLiteral("内容转换中请稍后..."));
  ASSERT_TRUE(QTest::qWaitFor([this] { return status->text() == running_status_text(1); }, 3000))
      << status->text().toStdString();
  // The label keeps its place and grows to show the whole text (the result count
  // beside it is blank meanwhile).
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_GE(status->width(), status->sizeHint().width());
  EXPECT_EQ(status->pos(), place);
  EXPECT_FALSE(in_window(status).intersects(in_window(window->findChild<QWidget*>(QStringLiteral("结果字数栏")))));
  test::save_screenshot(window, QStringLiteral("main_window_rewriting_waits"));
  service.release();
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 10000));
  EXPECT_EQ(status->text(), QStringLiteral("转换成功"));
  // Done: the clock has stopped, nothing overwrites the outcome.
  QTest::qWait(1200);
  EXPECT_EQ(status->text(), QStringLiteral("转换成功"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(status->pos(), place);
  EXPECT_GE(status->width(), status->sizeHint().width());
  EXPECT_LT(status->width(), status->fontMetrics().horizontalAdvance(running_status_text(1)));
}

TEST_F(RewritingTest, MainWindowAfterARewritingScreenshot) {
  service.answer(
      R"({"code":0,"msg":"ok","html":"\u54b1\u4eec\u5728\u5199\u4f5c\u65f6\u4e00\u76f4\u5e0c\u671b\u6587\u7a3f\u66f4\u6d41\u7545\u3002"})");
  input->setPlainText(QStringLiteral("我们在写作时总是希望文章更流畅。"));
  click_and_wait();
  ASSERT_EQ(status->text(), QStringLiteral("转换成功"));
  EXPECT_TRUE(test::save_screenshot(window, QStringLiteral("main_window_rewritten")));
}

// Once the answer is in, the seconds stop, also while its box is up; the status says
// how it went and the run counts as no longer waiting (a log-out asks nothing then),
// while 按钮1 still takes no press until the box is closed.
TEST_F(RewritingTest, TheSecondsStopWhenTheAnswerIsInAlsoWhileItsBoxIsUp) {
  service.answer(R"({"code":1,"msg":"no credits"})");
  input->setPlainText(QStringLiteral("原文"));
  QString status_at_box, status_later;
  bool under_way_at_box = true, start_enabled_at_box = true;
  set_message_box_handler([&](const BoxRequest& r) {
    boxes.push_back(r.text);
    status_at_box = status->text();
    under_way_at_box = rewriting_under_way(*window);
    start_enabled_at_box = start->isEnabled();
    QTest::qWait(1300);  // the user reads the box
    status_later = status->text();
    return BoxAnswer::Ok;
  });
  click_and_wait();
  EXPECT_EQ(boxes, std::vector<QString>{refusal_message(kSiteRoot)});
  EXPECT_EQ(status_at_box, QStringLiteral("转换失败"));
  EXPECT_EQ(status_later, QStringLiteral("转换失败"));
  EXPECT_FALSE(under_way_at_box);
  EXPECT_FALSE(start_enabled_at_box);
  EXPECT_TRUE(start->isEnabled());
  EXPECT_EQ(status->text(), QStringLiteral("转换失败"));
}

// While the service still works on it, the log-out asks.
TEST_F(RewritingTest, WhileTheAnswerIsAwaitedTheRewritingIsUnderWay) {
  service.answer(R"({"code":0,"msg":"ok","html":"done"})");
  service.hold();
  EXPECT_FALSE(rewriting_under_way(*window));
  input->setPlainText(QStringLiteral("原文"));
  QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_TRUE(rewriting_under_way(*window));
  service.release();
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 10000));
  EXPECT_FALSE(rewriting_under_way(*window));
}

}  // namespace
}  // namespace rd::app
