// SPDX-License-Identifier: MIT
// "重新改写这句" in the result box: the sentence at the cursor replaced by its
// rewriting as one undoable edit, with protected words put back; refusals, failures
// and edits made while the request ran leave the old sentence; one press, one request.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "app/rewriting/sentence_rewrite.h"

namespace rd::app {
namespace {

// Three sentences, each ending in 。. The rewrite works on the sentence that holds the cursor.
const QString kText = QStringLiteral("第一句话。第二句话写得不好。第三句话。");

class SentenceRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    box = new QTextEdit(window);
    layout->addWidget(box);
    // The send callback records each piece and keeps its Answer, so a test can answer later,
    // twice, or never.
    rewrite = new SentenceRewrite(
        box,
        [this](const QString& piece, SentenceRewrite::Answer answer) {
          pieces.push_back(piece);
          answers.push_back(std::move(answer));
          // The Answer was moved into answers, so the stored copy is the one called. It gives no
          // result together with an error text, which is a refusal made during the call itself.
          if (answer_at_once) answers.back()(std::nullopt, QStringLiteral("正在改写全文，请稍候"));
        },
        [this](const QString& text) { statuses.push_back(text); }, [this] { return words; });
    box->setPlainText(kText);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    box->setFocus();
    // The window must be active and the box focused, or Ctrl+R would not reach the box's shortcut.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  }
  void TearDown() override { delete window.data(); }

  // setPosition with the default move mode leaves no selection, only a cursor.
  void put_cursor(int position) {
    QTextCursor cursor = box->textCursor();
    cursor.setPosition(position);
    box->setTextCursor(cursor);
  }
  void press_ctrl_r() { QTest::keyClick(box, Qt::Key_R, Qt::ControlModifier); }
  QString last_status() const { return statuses.empty() ? QString() : statuses.back(); }

  QPointer<QWidget> window;
  QTextEdit* box = nullptr;
  SentenceRewrite* rewrite = nullptr;
  std::vector<QString> pieces;
  std::vector<SentenceRewrite::Answer> answers;
  std::vector<QString> statuses;
  ProtectedWordsSetting words;
  bool answer_at_once = false;
};

TEST_F(SentenceRewriteTest, ReplacesTheSentenceAtTheCursorAndUndoBringsItBack) {
  QSignalSpy replaced(rewrite, &SentenceRewrite::result_replaced);
  // The cursor sits inside the second sentence. The piece sent is that whole sentence, including
  // its 。.
  put_cursor(kText.indexOf(QStringLiteral("写得")));
  press_ctrl_r();
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], QStringLiteral("第二句话写得不好。"));
  EXPECT_TRUE(rewrite->busy());
  answers[0](QStringLiteral("第二句换了一种说法。"), QString());
  EXPECT_FALSE(rewrite->busy());
  const QString expected = QStringLiteral("第一句话。第二句换了一种说法。第三句话。");
  EXPECT_EQ(box->toPlainText(), expected);
  ASSERT_EQ(replaced.count(), 1);
  // The signal carries the full new text of the box, not just the replaced sentence.
  EXPECT_EQ(replaced.at(0).at(0).toString(), expected);
  EXPECT_EQ(last_status(), QStringLiteral("已重新改写这句"));

  // One Ctrl+Z: the whole old sentence, not half of an edit.
  QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(box->toPlainText(), kText);
  box->redo();
  EXPECT_EQ(box->toPlainText(), expected);
}

TEST_F(SentenceRewriteTest, ASelectionIsSentAsItIs) {
  QTextCursor cursor = box->textCursor();
  cursor.setPosition(kText.indexOf(QStringLiteral("第二")));
  // The selection runs from 第二 to the end of the text. It is sent as it is, even though it spans
  // two sentences.
  cursor.setPosition(kText.size(), QTextCursor::KeepAnchor);
  box->setTextCursor(cursor);
  press_ctrl_r();
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], QStringLiteral("第二句话写得不好。第三句话。"));
  answers[0](QStringLiteral("后两句合成一句。"), QString());
  EXPECT_EQ(box->toPlainText(), QStringLiteral("第一句话。后两句合成一句。"));
}

TEST_F(SentenceRewriteTest, ProtectedWordsOfTheOldSentenceArePutBack) {
  words.words = {u"王小明"};
  const QString text = QStringLiteral("开头一句。王小明今天去了北京。结尾一句。");
  box->setPlainText(text);
  put_cursor(text.indexOf(QStringLiteral("今天")));
  press_ctrl_r();
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], QStringLiteral("王小明今天去了北京。"));  // sent unchanged
  // The rewriting dropped 王小明. After the answer the name appears once again and the status reports
  // one restored place.
  answers[0](QStringLiteral("小明今日前往北京。"), QString());
  const QString now = box->toPlainText();
  EXPECT_TRUE(now.startsWith(QStringLiteral("开头一句。王小明"))) << now.toStdString();
  EXPECT_TRUE(now.endsWith(QStringLiteral("北京。结尾一句。"))) << now.toStdString();
  EXPECT_EQ(now.count(QStringLiteral("王小明")), 1);
  EXPECT_EQ(last_status(), QStringLiteral("保留词恢复 1 处"));
}

struct FailedAnswer {
  const char* name;
  std::optional<QString> result;
  QString error;
  QString status_part;
};

class FailedAnswerTest : public SentenceRewriteTest, public ::testing::WithParamInterface<FailedAnswer> {};

INSTANTIATE_TEST_SUITE_P(
    Answers, FailedAnswerTest,
    ::testing::Values(FailedAnswer{"Refused", std::nullopt, QStringLiteral("今日改写次数已用完"),
                                   QStringLiteral("今日改写次数已用完")},
                      FailedAnswer{"FailedWithoutWords", std::nullopt, QString(), QStringLiteral("原句保留")},
                      FailedAnswer{"EmptyRewriting", QStringLiteral("  \n"), QString(), QStringLiteral("原句保留")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(FailedAnswerTest, TheOldSentenceStaysAndTheReasonIsShown) {
  QSignalSpy replaced(rewrite, &SentenceRewrite::result_replaced);
  put_cursor(kText.indexOf(QStringLiteral("写得")));
  press_ctrl_r();
  ASSERT_EQ(answers.size(), 1u);
  answers[0](GetParam().result, GetParam().error);
  EXPECT_EQ(box->toPlainText(), kText);
  EXPECT_EQ(replaced.count(), 0);
  EXPECT_FALSE(rewrite->busy());
  EXPECT_TRUE(last_status().contains(GetParam().status_part)) << last_status().toStdString();
  // Nothing to undo: the refusal made no edit.
  EXPECT_FALSE(box->document()->isUndoAvailable());
}

TEST_F(SentenceRewriteTest, ADoublePressSendsOneRequest) {
  put_cursor(2);
  press_ctrl_r();
  press_ctrl_r();
  // Neither the second key press nor triggering the action sends anything while the first request
  // is open.
  rewrite->action()->trigger();
  EXPECT_EQ(pieces.size(), 1u);
  EXPECT_TRUE(last_status().contains(QStringLiteral("请稍候")));
  // The first answer given twice counts once.
  answers[0](QStringLiteral("头一句。"), QString());
  answers[0](QStringLiteral("又一句。"), QString());
  // Only the first answer is applied. 头一句。 replaced 第一句话。, and the second call changed nothing.
  EXPECT_EQ(box->toPlainText(), QStringLiteral("头一句。第二句话写得不好。第三句话。"));
  // Free again once answered.
  press_ctrl_r();
  EXPECT_EQ(pieces.size(), 2u);
}

TEST_F(SentenceRewriteTest, AnAnswerAfterTheTextWasEditedReplacesNothing) {
  QSignalSpy replaced(rewrite, &SentenceRewrite::result_replaced);
  put_cursor(kText.indexOf(QStringLiteral("写得")));
  press_ctrl_r();
  ASSERT_EQ(answers.size(), 1u);
  // The user mends the sentence by hand while the request runs.
  QTextCursor cursor = box->textCursor();
  cursor.setPosition(kText.indexOf(QStringLiteral("不好")));
  // Inserting 很 changes the text under the request, so its answer is dropped and the status
  // mentions the change.
  cursor.insertText(QStringLiteral("很"));
  const QString edited = box->toPlainText();
  answers[0](QStringLiteral("第二句换了一种说法。"), QString());
  EXPECT_EQ(box->toPlainText(), edited);
  EXPECT_EQ(replaced.count(), 0);
  EXPECT_TRUE(last_status().contains(QStringLiteral("改动"))) << last_status().toStdString();
}

TEST_F(SentenceRewriteTest, NothingToRewriteSendsNothing) {
  box->clear();
  press_ctrl_r();
  EXPECT_TRUE(pieces.empty());
  EXPECT_EQ(last_status(), QStringLiteral("没有可以重新改写的句子。"));
  // A selection over the service's limit is refused before anything is sent.
  box->setPlainText(QString(2001, QChar(u'字')));
  box->selectAll();
  press_ctrl_r();
  EXPECT_TRUE(pieces.empty());
  EXPECT_TRUE(last_status().contains(QStringLiteral("2000"))) << last_status().toStdString();
  EXPECT_FALSE(rewrite->busy());
}

TEST_F(SentenceRewriteTest, AGuardRefusingAtOnceLeavesItFree) {
  // The send callback refuses during the call itself. The piece still counts as sent, but the
  // rewrite must not stay busy.
  answer_at_once = true;
  put_cursor(2);
  press_ctrl_r();
  EXPECT_EQ(pieces.size(), 1u);
  EXPECT_FALSE(rewrite->busy());
  EXPECT_TRUE(last_status().contains(QStringLiteral("正在改写全文"))) << last_status().toStdString();
  EXPECT_EQ(box->toPlainText(), kText);
}

TEST_F(SentenceRewriteTest, TheContextMenuEntryTakesTheSentenceClicked) {
  // The cursor stays at the start of the text, so the menu has to take its sentence from the
  // clicked point and not from the cursor.
  put_cursor(0);
  const QRect third = box->cursorRect([&] {
    QTextCursor c(box->document());
    // The cursor is placed one character into 第三, inside the third sentence. Its rectangle's
    // centre serves as the clicked point.
    c.setPosition(kText.indexOf(QStringLiteral("第三")) + 1);
    return c;
  }());
  // The test owns the returned menu and frees it at the end of the test.
  std::unique_ptr<QMenu> menu(rewrite->context_menu(third.center()));
  QAction* entry = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == QStringLiteral("重新改写这句")) entry = action;
  }
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
  entry->trigger();
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], QStringLiteral("第三句话。"));
}

}  // namespace
}  // namespace rd::app
