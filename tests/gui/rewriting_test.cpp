// Rewriting in the main window: the live count and its limit, the start checks,
// the request of each account kind and how every outcome shows. The service is
// replaced by a recording stand-in behind the request seam; boxes and the browser
// are captured through their seams.
#include "app/rewriting.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/app_state.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/ui_services.h"
#include "platform/settings.h"
#include "fake_service.h"
#include "screenshot.h"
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
    account_state().is_vip = false;
    set_service_request([this](const Text& url, const WebRequestParams& p) { return service(url, p); });
    set_message_box_handler([this](const BoxRequest& r) {
      boxes.push_back(r.text);
      return BoxAnswer::Ok;
    });
    set_browser_handler([this](const QUrl& url) { opened.push_back(url.toString()); });
    window = new MainWindow;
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
    account_state().is_vip = false;
  }

  void click_and_wait() {
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 10000));
  }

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
      {repeated(QStringLiteral("中"), 2000) + QStringLiteral("a"), QStringLiteral("超额啦！")},
      {QString(), QStringLiteral("0")},
  };
  for (const Case& c : cases) {
    input->setPlainText(c.text);
    EXPECT_EQ(input_count->text(), c.shown) << c.text.left(20).toStdString();
  }

  // Typed keys count one by one; the first one over the limit shows the mark, and
  // deleting it brings the number back.
  input->setPlainText(repeated(QStringLiteral("字"), 1998));
  input->moveCursor(QTextCursor::End);
  QTest::keyClicks(input, QStringLiteral("ab"));
  EXPECT_EQ(input_count->text(), QStringLiteral("2000"));
  QTest::keyClick(input, Qt::Key_Return);
  EXPECT_EQ(input_count->text(), QStringLiteral("超额啦！"));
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
  EXPECT_TRUE(sent[0].cookies == &account_state().session_cookies);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RewritingTest, EachOutcomeShowsItsResultCountsAndStatus) {
  struct Case {
    const char* name;
    bool vip;
    Text answer;
    int http_status;
    QString result;
    QString count;
    QString status;
    std::vector<QString> boxes;
    bool browser;
  };
  const QString refusal = QStringLiteral("伪原创失败，可能是积分不足导致请前往127.0.0.1:4431充值积分！");
  const Case cases[] = {
      {"registered account", false,
       R"({"code":0,"msg":"\u8f6c\u6362\u6210\u529f","html":"\u54b1\u4eec\u5199\u4e86\n\u7b2c\u4e8c\u884c \/ ok"})", 200,
       QStringLiteral("咱们写了\n第二行 / ok"), QStringLiteral("13"), QStringLiteral("转换成功"), {}, false},
      {"VIP account", true, R"({"code":0,"msg":"ok","text":"VIP \u7ed3\u679c"})", 200, QStringLiteral("VIP 结果"),
       QStringLiteral("6"), QStringLiteral("转换成功"), {}, false},
      // The VIP markers are not looked for in a registered account's answer.
      {"wrong marker", false, R"({"code":0,"msg":"ok","text":"x"})", 200, QString(), QStringLiteral("0"),
       QStringLiteral("转换成功"), {}, false},
      {"refused", false, R"({"code":1,"msg":"\u79ef\u5206\u4e0d\u8db3"})", 200, QString(), QStringLiteral("0"),
       QStringLiteral("转换失败"), {refusal}, true},
      {"error page", true, "<html>502</html>", 502, QString(), QStringLiteral("0"), QStringLiteral("转换失败"),
       {refusal}, true},
      {"no answer", false, "", 0, QString(), QStringLiteral("0"), QStringLiteral("转换失败"),
       {QStringLiteral("网络连接失败，请检查网络后重试。")}, false},
  };
  const QString typed = QStringLiteral("我们的文章\n第二段");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    opened.clear();
    account_state().is_vip = c.vip;
    service.answer(c.answer, c.http_status);
    output->setPlainText(QStringLiteral("old result"));
    input->setPlainText(typed);
    click_and_wait();

    EXPECT_EQ(output->toPlainText(), c.result);
    EXPECT_EQ(output_count->text(), c.count);
    EXPECT_EQ(status->text(), c.status);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(opened, c.browser ? std::vector<QString>{QString::fromLatin1(kSiteRoot)} : std::vector<QString>{});
    EXPECT_EQ(input->toPlainText(), typed);  // nothing the user typed is lost
    EXPECT_EQ(service.sent().back().url,
              Text(kSiteRoot) + (c.vip ? "/zb_users/theme/Vorin_Ai/data/vip.php?type=cx"
                                       : "/zb_users/theme/Vorin_Ai/data/novip.php?type=cx"));
  }
}

TEST_F(RewritingTest, WhileAWorkerRunsTheBoxesStayUsableAndASecondClickSendsAgain) {
  service.answer(R"({"code":0,"msg":"ok","html":"first"})");
  service.hold();
  input->setPlainText(QStringLiteral("原文"));
  output->setPlainText(QStringLiteral("old result"));
  QTest::mouseClick(start, Qt::LeftButton);

  // Running: the output box was emptied, the status says so, the input is untouched.
  EXPECT_EQ(status->text(), QStringLiteral("内容转换中请稍后..."));
  EXPECT_TRUE(output->toPlainText().isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([this] { return service.sent().size() == 1; }, 5000));
  EXPECT_TRUE(start->isEnabled());

  // The user keeps typing; a second click starts a second worker with the new text.
  input->moveCursor(QTextCursor::End);
  input->insertPlainText(QStringLiteral("再改"));
  QTest::mouseClick(start, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return service.sent().size() == 2; }, 5000));
  EXPECT_EQ(running_rewritings(), 2);
  EXPECT_EQ(service.sent()[1].body, "Center=" + encode_form_value(gbk("原文再改")) + "&Cate=1&vfcode=");

  service.release();
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 10000));
  EXPECT_EQ(input->toPlainText(), QStringLiteral("原文再改"));
  EXPECT_EQ(output->toPlainText(), QStringLiteral("first"));
  EXPECT_EQ(output_count->text(), QStringLiteral("5"));
  EXPECT_EQ(status->text(), QStringLiteral("转换成功"));
}

TEST_F(RewritingTest, MainWindowAfterARewritingScreenshot) {
  service.answer(
      R"({"code":0,"msg":"ok","html":"\u54b1\u4eec\u5728\u5199\u4f5c\u65f6\u4e00\u76f4\u5e0c\u671b\u6587\u7a3f\u66f4\u6d41\u7545\u3002"})");
  input->setPlainText(QStringLiteral("我们在写作时总是希望文章更流畅。"));
  click_and_wait();
  ASSERT_EQ(status->text(), QStringLiteral("转换成功"));
  EXPECT_TRUE(test::save_screenshot(window, QStringLiteral("main_window_rewritten")));
}

}  // namespace
}  // namespace rd::app
