// SPDX-License-Identifier: MIT
// The main window's workspace: the new controls beside the fixed ones, the compare
// view and the change rate, long texts rewritten in pieces (stop, failure, refusal,
// resume), and text files in and out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QProgressBar>
#include <QScreen>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QDir>
#include <QFileInfo>

#include "app/workspace/document_io.h"
#include "app/workspace/history_window.h"
#include "app/workspace/protected_words_window.h"

#include "screenshot.h"
#include "skin/screen_fit.h"
#include "workspace/compare.h"
#include "workspace/document_file.h"
#include "workspace/splitter.h"
#include "workspace_fixture.h"

namespace rd::app {
namespace {

using test::PieceService;

QString repeated(const QString& piece, int times) { return piece.repeated(times); }

// An article of `paragraphs` paragraphs of some 480 characters each.
QString article(int paragraphs) {
  QString text;
  for (int i = 1; i <= paragraphs; ++i) {
    text += QStringLiteral("第%1段。").arg(i) +
            repeated(QStringLiteral("我们把这篇长文章分成几段来改写，每一段都不超过两千字。"), 18) + QLatin1Char('\n');
  }
  return text;
}

// The result of a run in pieces whose first `done` pieces came back rewritten.
QString joined(const QString& original, std::size_t done) {
  const std::u16string text(test::wide(original));
  const std::vector<TextPiece> pieces = split_text(text);
  std::vector<std::u16string> results;
  for (std::size_t i = 0; i < done && i < pieces.size(); ++i) {
    results.emplace_back(
        test::wide(PieceService::rewrite(app::qstr_wide(text.substr(pieces[i].begin, pieces[i].length)))));
  }
  return app::qstr_wide(join_pieces(text, pieces, results).text);
}

std::vector<QString> piece_texts(const QString& original) {
  std::vector<QString> out;
  const std::u16string text(test::wide(original));
  for (const TextPiece& p : split_text(text)) out.push_back(app::qstr_wide(text.substr(p.begin, p.length)));
  return out;
}

class WorkspaceTest : public test::WorkspaceFixture {
 protected:
  // Opens `path` as the button does and waits for the outcome (read off the GUI
  // thread, then the questions).
  bool open_and_wait(const QString& path) {
    QSignalSpy done(panel(), &WorkspacePanel::file_opened);
    panel()->open_file(path);
    if (!done.wait(10000)) {
      ADD_FAILURE() << "the file did not open: " << path.toStdString();
      return false;
    }
    return done.takeFirst().at(0).toBool();
  }
  QAbstractButton* piece_button() const { return control<QAbstractButton>("piece_button"); }
  QProgressBar* progress() const { return control<QProgressBar>("piece_progress"); }
  QAbstractButton* resume_button() const { return control<QAbstractButton>("piece_resume_button"); }
  QAbstractButton* stop_button() const { return control<QAbstractButton>("piece_stop_button"); }
  QAbstractButton* compare_button() const { return control<QAbstractButton>("compare_button"); }
  QLabel* rate_label() const { return control<QLabel>("change_rate_label"); }
  QTextEdit* compare_view() const { return control<QTextEdit>("compare_view"); }

  void run_pieces(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 20000));
    settle();
  }
};

// Every visible control the workspace added keeps clear of the window's own
// controls, of each other and of the window's edges, in each state the workspace can
// be in. (The window's own controls carry Chinese names; the workspace's, English.)
TEST_F(WorkspaceTest, NewControlsCoverNoneOfTheWindowsOwn) {
  auto added = [](const QWidget* w) { return w->objectName().front().unicode() < 0x80; };
  auto check = [this, added](const char* state) {
    SCOPED_TRACE(state);
    // The window's controls wherever they sit (its panels hold most), in the
    // window's coordinates; the panels and strips that only hold controls are left out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const auto holder = [](const QWidget* w) {
      return w->objectName().endsWith(QLatin1String("_panel")) || w->objectName().endsWith(QStringLiteral("栏"));
    };
    std::vector<QWidget*> shown;
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (w->isVisible() && !w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")) &&
          w->objectName() != QStringLiteral("背景") && !w->isWindow() && w->window() == window && !holder(w)) {
        shown.push_back(w);
      }
    }
    const auto in_window = [this](const QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
    int checked = 0;
    for (QWidget* w : shown) {
      if (!added(w)) continue;
      ++checked;
      EXPECT_TRUE(window->rect().contains(in_window(w))) << w->objectName().toStdString();
    }
    EXPECT_GE(checked, 5);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      for (std::size_t j = i + 1; j < shown.size(); ++j) {
        if (!added(shown[i]) && !added(shown[j])) continue;
        if (shown[i]->isAncestorOf(shown[j]) || shown[j]->isAncestorOf(shown[i])) continue;
        EXPECT_FALSE(in_window(shown[i]).intersects(in_window(shown[j])))
            << shown[i]->objectName().toStdString() << " and " << shown[j]->objectName().toStdString();
      }
    }
  };
  check("empty");
  input()->setPlainText(article(5));
  EXPECT_TRUE(piece_button()->isVisible());
  check("long input");
  service.script(2, PieceService::Answer::Silence);
  run_pieces(piece_button());
  ASSERT_TRUE(resume_button()->isVisible());
  check("a run in pieces open");
  compare_button()->click();
  check("compare view");
}

TEST_F(WorkspaceTest, PieceButtonShowsForTextsOverTheLimitAndButton1KeepsItsMessage) {
  struct Case {
    QString text;
    bool shown;
  };
  const Case cases[] = {
      {QString(), false},
      {repeated(QStringLiteral("字"), 2000), false},
      {repeated(QStringLiteral("字"), 2001), true},
      {repeated(QStringLiteral("😀"), 1000) + QStringLiteral("a"), true},  // counted in UTF-16 units
  };
  for (const Case& c : cases) {
    input()->setPlainText(c.text);
    EXPECT_EQ(piece_button()->isVisible(), c.shown) << c.text.size();
  }
  ui.boxes.clear();
  QTest::mouseClick(control<QPushButton>("按钮1"), Qt::LeftButton);
  EXPECT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("亲,你输入的文字过多,为保证重写质量请低于2000字！")});
  EXPECT_TRUE(service.sent().empty());
}

TEST_F(WorkspaceTest, CompareViewHighlightsTheChangesAndShowsRemovedWordsOnRequest) {
  const QString original = QStringLiteral("我们发现这个方法非常重要，所以大家都应该认真学习这篇文章。");
  rewrite(original);
  const QString result = PieceService::rewrite(original);
  ASSERT_EQ(output()->toPlainText(), result);
  const int rate = change_rate(test::wide(original), test::wide(result));
  ASSERT_GT(rate, 0);
  EXPECT_EQ(rate_label()->text(), QStringLiteral("改写率 %1%").arg(rate));
  EXPECT_FALSE(compare_view()->isVisible());

  compare_button()->click();
  settle();
  EXPECT_TRUE(compare_view()->isVisible());
  EXPECT_FALSE(output()->isVisible());
  // The compare view reads as the result; the rewritten words are marked, the kept ones not.
  EXPECT_EQ(compare_view()->toPlainText(), result);
  auto background_at = [this](const QString& word) {
    QTextCursor c(compare_view()->document());
    c.setPosition(static_cast<int>(compare_view()->toPlainText().indexOf(word)) + 1);
    return c.charFormat().background().style() != Qt::NoBrush;
  };
  EXPECT_TRUE(background_at(QStringLiteral("咱们")));
  EXPECT_TRUE(background_at(QStringLiteral("稿子")));
  EXPECT_FALSE(background_at(QStringLiteral("方法")));
  EXPECT_FALSE(background_at(QStringLiteral("认真学习")));
  test::save_screenshot(window, QStringLiteral("workspace_compare_view"));

  // The removed words, struck through, between the kept ones.
  control<QCheckBox>("show_removed_box")->click();
  settle();
  const QString with_removed = compare_view()->toPlainText();
  EXPECT_TRUE(with_removed.contains(QStringLiteral("我们"))) << with_removed.toStdString();
  QTextCursor c(compare_view()->document());
  c.setPosition(static_cast<int>(with_removed.indexOf(QStringLiteral("我们"))) + 1);
  EXPECT_TRUE(c.charFormat().fontStrikeOut());
  test::save_screenshot(window, QStringLiteral("workspace_compare_view_removed"));

  // The plain result is what is copied, and the result box never held the marks.
  EXPECT_EQ(output()->toPlainText(), result);
  control<QAbstractButton>("copy_result_button")->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), result);
  compare_button()->click();
  EXPECT_TRUE(output()->isVisible());
  EXPECT_FALSE(compare_view()->isVisible());
}

TEST_F(WorkspaceTest, ChangeRateFollowsTheResultAndItsOriginal) {
  struct Case {
    const char* name;
    QString original;
    QString result;
    QString shown;
  };
  const Case cases[] = {
      {"identical", QStringLiteral("我们发现这个方法"), QStringLiteral("我们发现这个方法"),
       QStringLiteral("改写率 0%")},
      {"all new", QStringLiteral("我们发现这个方法"), QStringLiteral("完全不同的句子"), QStringLiteral("改写率 100%")},
      {"half", QStringLiteral("甲乙丙丁"), QStringLiteral("甲乙戊己"),
       QStringLiteral("改写率 %1%").arg(change_rate(u"甲乙丙丁", u"甲乙戊己"))},
      {"no result", QStringLiteral("我们发现这个方法"), QString(), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel()->compare()->set_original(c.original);
    output()->setPlainText(c.result);
    settle();
    EXPECT_EQ(rate_label()->text(), c.shown);
  }
  // The user's own edits of the result count too.
  panel()->compare()->set_original(QStringLiteral("我们发现这个方法"));
  output()->setPlainText(QStringLiteral("我们发现这个方法"));
  settle();
  output()->moveCursor(QTextCursor::End);
  QTest::keyClicks(output(), QStringLiteral(" and more"));
  settle();
  EXPECT_EQ(rate_label()->text(),
            QStringLiteral("改写率 %1%").arg(change_rate(u"我们发现这个方法", u"我们发现这个方法 and more")));
  // Each comparison replaced the view's document; none of the earlier ones is kept.
  const QList<QTextDocument*> documents = compare_view()->findChildren<QTextDocument*>();
  ASSERT_EQ(documents.size(), 1);
  EXPECT_EQ(documents.first(), compare_view()->document());
}

struct PieceFailure {
  const char* name;
  PieceService::Answer answer;
  std::vector<QString> boxes;
  bool browser;
};

class PieceRunFailure : public WorkspaceTest, public ::testing::WithParamInterface<PieceFailure> {};

// A refusal or a failure in the middle: the finished pieces stay in the result with
// the rest of the original after them, marked; "继续" sends the failed piece and the
// rest, and nothing twice.
TEST_P(PieceRunFailure, KeepsTheFinishedPiecesAndResumesAtTheFailedOne) {
  const QString text = article(15);  // some 7,300 characters
  const std::vector<QString> pieces = piece_texts(text);
  ASSERT_GE(pieces.size(), 4u);
  input()->setPlainText(text);
  service.script(3, GetParam().answer);
  ui.boxes.clear();
  run_pieces(piece_button());

  EXPECT_EQ(service.sent(), std::vector<QString>(pieces.begin(), pieces.begin() + 3));
  EXPECT_EQ(ui.texts(), GetParam().boxes);
  EXPECT_EQ(ui.opened.size(), GetParam().browser ? 1u : 0u);
  EXPECT_EQ(output()->toPlainText(), joined(text, 2));
  EXPECT_EQ(status()->text(), QStringLiteral("转换失败"));
  EXPECT_EQ(progress()->format(), piece_progress_text(3, pieces.size()));
  EXPECT_TRUE(progress()->isVisible());
  EXPECT_TRUE(resume_button()->isVisible());
  EXPECT_FALSE(compare_button()->isVisible());
  EXPECT_EQ(input()->toPlainText(), text);
  // The original's rest is marked; the finished pieces are not.
  const int rest = static_cast<int>(joined(text, 2).indexOf(pieces[2]));
  ASSERT_GT(rest, 0);
  QTextCursor c(output()->document());
  c.setPosition(rest + 1);
  EXPECT_NE(c.charFormat().background().style(), Qt::NoBrush);
  c.setPosition(1);
  EXPECT_EQ(c.charFormat().background().style(), Qt::NoBrush);
  test::save_screenshot(window, QStringLiteral("workspace_pieces_stopped_at_a_failure"));

  ui.boxes.clear();
  run_pieces(resume_button());
  std::vector<QString> expected_sent(pieces.begin(), pieces.begin() + 3);
  expected_sent.insert(expected_sent.end(), pieces.begin() + 2, pieces.end());
  EXPECT_EQ(service.sent(), expected_sent);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(output()->toPlainText(), joined(text, pieces.size()));
  EXPECT_EQ(output()->toPlainText().count(QLatin1Char('\n')), text.count(QLatin1Char('\n')));
  EXPECT_EQ(status()->text(), QStringLiteral("转换成功"));
  EXPECT_FALSE(progress()->isVisible());
  EXPECT_FALSE(resume_button()->isVisible());
  EXPECT_TRUE(compare_button()->isVisible());
  EXPECT_EQ(control<QLabel>("透明标签_之后")->text(), QString::number(output()->toPlainText().size()));
  EXPECT_EQ(rate_label()->text(),
            QStringLiteral("改写率 %1%").arg(change_rate(test::wide(text), test::wide(output()->toPlainText()))));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PieceRunFailure,
    ::testing::Values(PieceFailure{"Refused",
                                   PieceService::Answer::Refuse,
                                   {QStringLiteral("伪原创失败，可能是积分不足导致请前往127.0.0.1:4431充值积分！")},
                                   true},
                      PieceFailure{"NoAnswer",
                                   PieceService::Answer::Silence,
                                   {QStringLiteral("网络连接失败，请检查网络后重试。")},
                                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkspaceTest, AWholeRunSendsEachPieceOnceAndKeepsTheParagraphBreaks) {
  const QString text =
      QStringLiteral("  开头有空格的第一段。\n\n") + article(12) + QStringLiteral("\n\n最后一段我们写完了。\n");
  const std::vector<QString> pieces = piece_texts(text);
  input()->setPlainText(text);
  QTest::mouseClick(piece_button(), Qt::LeftButton);
  // Running: both buttons wait, the progress names the piece on its way.
  EXPECT_FALSE(control<QPushButton>("按钮1")->isEnabled());
  EXPECT_FALSE(piece_button()->isEnabled());
  EXPECT_TRUE(stop_button()->isVisible());
  EXPECT_TRUE(progress()->format().startsWith(QStringLiteral("第")));
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 20000));
  settle();

  EXPECT_EQ(service.sent(), pieces);
  EXPECT_EQ(output()->toPlainText(), joined(text, pieces.size()));
  EXPECT_TRUE(output()->toPlainText().startsWith(QStringLiteral("  开头有空格的第一段。\n\n第1段。咱们")));
  EXPECT_TRUE(output()->toPlainText().endsWith(QStringLiteral("\n\n最后一段咱们写完了。\n")));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(control<QPushButton>("按钮1")->isEnabled());
  EXPECT_TRUE(piece_button()->isEnabled());
}

TEST_F(WorkspaceTest, StopEndsTheRunAfterTheRunningPiece) {
  const QString text = article(15);
  const std::vector<QString> pieces = piece_texts(text);
  input()->setPlainText(text);
  service.hold();
  QTest::mouseClick(piece_button(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return service.sent().size() == 1; }, 5000));
  QTest::mouseClick(stop_button(), Qt::LeftButton);
  EXPECT_FALSE(stop_button()->isEnabled());  // "停止中": the running piece still comes back
  service.release();
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 10000));
  settle();

  EXPECT_EQ(service.sent().size(), 1u);
  EXPECT_EQ(output()->toPlainText(), joined(text, 1));
  EXPECT_EQ(status()->text(), QStringLiteral("已停止"));
  EXPECT_EQ(progress()->format(), piece_progress_text(2, pieces.size()));
  EXPECT_TRUE(ui.boxes.empty());
  ASSERT_TRUE(resume_button()->isVisible());

  // Editing the input closes the run: "继续" would join a text that is gone.
  input()->moveCursor(QTextCursor::End);
  QTest::keyClicks(input(), QStringLiteral(" more"));
  EXPECT_FALSE(resume_button()->isVisible());
  EXPECT_FALSE(progress()->isVisible());
  EXPECT_EQ(panel()->pieces()->state(), PieceRewriting::State::Idle);
}

TEST_F(WorkspaceTest, TextFilesOpenIntoTheInputBoxOrSayWhyNot) {
  const QString article_text = QStringLiteral("我们的文章\n第二段：价格100元。");
  auto encoded = [](const QString& text, const char* charset) {
    QByteArray out;
    if (QByteArray(charset) == "UTF-8") return text.toUtf8();
    if (QByteArray(charset) == "UTF-8-BOM") return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    if (QByteArray(charset) == "UTF-16LE") {
      out = QByteArray("\xFF\xFE");
      for (const QChar c : text) out += QByteArray(1, char(c.unicode() & 0xFF)) + QByteArray(1, char(c.unicode() >> 8));
      return out;
    }
    // GB18030, as older Chinese editors save it.
    const std::string bytes = test::gb18030(text);
    return QByteArray::fromStdString(bytes);
  };
  struct Case {
    const char* name;
    QByteArray bytes;
    QString opened;   // empty: not opened
    QString message;  // the box, if any
  };
  const Case cases[] = {
      {"utf8", encoded(article_text, "UTF-8"), article_text, {}},
      {"utf8 with mark", encoded(article_text, "UTF-8-BOM"), article_text, {}},
      {"utf16 with mark", encoded(article_text, "UTF-16LE"), article_text, {}},
      {"gb18030", encoded(article_text, "GB18030"), article_text, {}},
      {"windows line breaks", QByteArray("a\r\nb"), QStringLiteral("a\nb"), {}},
      {"binary",
       QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16),
       {},
       QStringLiteral("这不是文本文件，无法打开。请选择 .txt 等纯文本文件。")},
      {"empty", QByteArray(), {}, QStringLiteral("这个文件是空的，没有可以改写的内容。")},
      {"over 1 MB",
       QByteArray(1024 * 1024 + 1, 'a'),
       {},
       QStringLiteral("文件太大了：只能打开 1 MB 以内的文本文件。请把文章分开保存后再打开。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = settings.dir.path() + QStringLiteral("/file.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.bytes);
    file.close();
    input()->setPlainText(QStringLiteral("上一篇"));
    ui.boxes.clear();
    ui.answer = BoxAnswer::Ok;  // yes, replace what is in the box
    const bool opened = open_and_wait(path);
    EXPECT_EQ(opened, !c.opened.isEmpty());
    if (opened) {
      EXPECT_EQ(input()->toPlainText(), c.opened);
      EXPECT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("打开文件会替换原文框里现在的内容，要继续吗？")});
      EXPECT_EQ(status()->text(), QStringLiteral("已打开文件"));
    } else {
      EXPECT_EQ(input()->toPlainText(), QStringLiteral("上一篇"));
      EXPECT_EQ(ui.texts(), std::vector<QString>{c.message});
    }
  }
  // A missing file says so, with the system's reason.
  ui.boxes.clear();
  EXPECT_FALSE(open_and_wait(settings.dir.path() + QStringLiteral("/gone.txt")));
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_TRUE(ui.texts()[0].startsWith(QStringLiteral("无法读取这个文件"))) << ui.texts()[0].toStdString();
  // Saying no to the question keeps the box as it was.
  ui.boxes.clear();
  ui.answer = BoxAnswer::Cancel;
  QFile keep(settings.dir.path() + QStringLiteral("/keep.txt"));
  ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
  keep.write("new text");
  keep.close();
  EXPECT_FALSE(open_and_wait(keep.fileName()));
  EXPECT_EQ(input()->toPlainText(), QStringLiteral("上一篇"));
}

// A large text, opened or pasted, goes into the box whole and exactly (it goes in
// slices of whole lines over several passes of the event loop); a line with no place
// to break it wraps anywhere, as Qt would otherwise search it for a word boundary
// again for each line it makes.
TEST_F(WorkspaceTest, LargeTextsOpenedOrPastedArriveWhole) {
  QString lines;
  for (int i = 0; lines.size() < 60000; ++i) lines += QStringLiteral("第%1行：我们的文章 some words here\n").arg(i);
  QString unbroken;
  for (int i = 0; unbroken.size() < 40000; ++i) unbroken += QLatin1Char("AbcDef0123456789"[i % 16]);
  struct Case {
    const char* name;
    QString text;
    QTextOption::WrapMode wrap;
    bool shaped;  // a line this long is shown unshaped
  } cases[] = {
      {"many lines", lines, QTextOption::WrapAtWordBoundaryOrAnywhere, true},
      {"lines and one long unbroken line", lines + unbroken + QLatin1Char('\n') + lines, QTextOption::WrapAnywhere,
       false},
      {"many lines again", lines, QTextOption::WrapAtWordBoundaryOrAnywhere, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = settings.dir.path() + QStringLiteral("/large.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.text.toUtf8());
    file.close();
    input()->clear();
    ui.boxes.clear();
    ASSERT_TRUE(open_and_wait(path));
    EXPECT_EQ(input()->toPlainText(), c.text);
    EXPECT_EQ(input()->wordWrapMode(), c.wrap);
    EXPECT_EQ(!(input()->font().styleStrategy() & QFont::PreferNoShaping), c.shaped);
    EXPECT_FALSE(input()->isReadOnly());
    EXPECT_TRUE(ui.boxes.empty());

    // Pasted over a selection in the middle of a typed text.
    input()->setPlainText(QStringLiteral("开头[选中的]结尾"));
    QTextCursor cursor = input()->textCursor();
    cursor.setPosition(2);
    cursor.setPosition(7, QTextCursor::KeepAnchor);
    input()->setTextCursor(cursor);
    QGuiApplication::clipboard()->setText(c.text);
    QTest::keyClick(input(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !input()->isReadOnly(); }, 10000));
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("开头") + c.text + QStringLiteral("结尾"));
    EXPECT_EQ(input()->textCursor().position(), 2 + c.text.size());
    EXPECT_EQ(input()->wordWrapMode(), c.wrap);
    // The scroll bar held on while the text went in is left to come and go again.
    EXPECT_EQ(input()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  }
  // Also when a file takes the box while a pasted text is still going in.
  input()->clear();
  QGuiApplication::clipboard()->setText(lines);
  QTest::keyClick(input(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(input()->isReadOnly());  // still going in
  EXPECT_EQ(input()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QFile small(settings.dir.path() + QStringLiteral("/small.txt"));
  ASSERT_TRUE(small.open(QIODevice::WriteOnly | QIODevice::Truncate));
  small.write("short text");
  small.close();
  ui.answer = BoxAnswer::Ok;
  ASSERT_TRUE(open_and_wait(small.fileName()));
  EXPECT_EQ(input()->toPlainText(), QStringLiteral("short text"));
  EXPECT_EQ(input()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

// A pipe (no writer at its other end) or a device chosen as the file: the window
// goes on at once and says what was chosen.
TEST_F(WorkspaceTest, APipeOrADeviceChosenAsTheFileIsSaidAndNotRead) {
  const QString pipe = settings.dir.path() + QStringLiteral("/管道.txt");
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  struct Case {
    QString path;
    QString message;
  } cases[] = {
      {pipe, QStringLiteral("“管道.txt”不是普通文件，而是管道，无法打开。请选择 .txt 等纯文本文件。")},
      {QStringLiteral("/dev/zero"),
       QStringLiteral("“zero”不是普通文件，而是设备，无法打开。请选择 .txt 等纯文本文件。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    input()->setPlainText(QStringLiteral("上一篇"));
    ui.boxes.clear();
    EXPECT_FALSE(open_and_wait(c.path));
    EXPECT_EQ(ui.texts(), std::vector<QString>{c.message});
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("上一篇"));
  }
}

// Bytes that are UTF-8 but for a few broken sequences: said, and opened only when
// the user says yes, with the broken places marked.
TEST_F(WorkspaceTest, ADamagedUtf8FileIsSaidAndOpenedOnlyWhenTheUserSaysYes) {
  const QString path = settings.dir.path() + QStringLiteral("/damaged.txt");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QStringLiteral("我们的文章").toUtf8() + QByteArray("\xE6\xA0") + QStringLiteral("第二段").toUtf8());
  file.close();
  const QString question = QStringLiteral(
      "这个文件里有 1 处文字无法识别（文件可能已损坏，或不是 UTF-8 "
      "编码），打开后这些地方会显示为“\uFFFD”。要继续打开吗？");
  for (const BoxAnswer answer : {BoxAnswer::Cancel, BoxAnswer::Ok}) {
    input()->clear();
    ui.boxes.clear();
    ui.answer = answer;
    EXPECT_EQ(open_and_wait(path), answer == BoxAnswer::Ok);
    EXPECT_EQ(ui.texts(), std::vector<QString>{question});
    EXPECT_EQ(input()->toPlainText(), answer == BoxAnswer::Ok ? QStringLiteral("我们的文章\uFFFD第二段") : QString());
  }
}

TEST_F(WorkspaceTest, AFileDroppedOnTheInputBoxIsOpened) {
  const QString text = article(6);
  const QString path = settings.dir.path() + QStringLiteral("/文章.txt");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray::fromStdString(test::gb18030(text)));
  file.close();

  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(path)});
  QWidget* target = input()->viewport();
  const QPointF at(20, 20);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  EXPECT_TRUE(drop.isAccepted());
  ASSERT_TRUE(QTest::qWaitFor([&] { return input()->toPlainText() == text; }, 5000))
      << input()->toPlainText().left(40).toStdString();
  EXPECT_TRUE(ui.boxes.empty());
  // Over the limit of 按钮1: the run in pieces is offered.
  EXPECT_TRUE(piece_button()->isVisible());
  EXPECT_TRUE(control<QLabel>("透明标签_字数统计")->text().endsWith(QStringLiteral("/2000 超额啦！")));
}

TEST_F(WorkspaceTest, TheResultIsSavedAsUtf8TextAndCopiedAsPlainText) {
  const QString result = QStringLiteral("咱们的稿子\n第二行 😀 ©");
  output()->setPlainText(result);
  const QString path = settings.dir.path() + QStringLiteral("/结果.txt");
  ASSERT_TRUE(panel()->save_result(path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), result.toUtf8());  // UTF-8, no byte-order mark

  // Through the button, with the dialog answered: ".txt" is added to a bare name.
  WorkspacePanel::set_file_chooser([&](bool save, const QString&) {
    EXPECT_TRUE(save);
    return settings.dir.path() + QStringLiteral("/bare");
  });
  control<QAbstractButton>("save_result_button")->click();
  WorkspacePanel::set_file_chooser({});
  EXPECT_TRUE(QFile::exists(settings.dir.path() + QStringLiteral("/bare.txt")));

  control<QAbstractButton>("copy_result_button")->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), result);

  // Nothing to save or copy: said, and nothing written.
  output()->clear();
  ui.boxes.clear();
  EXPECT_FALSE(panel()->save_result(settings.dir.path() + QStringLiteral("/empty.txt")));
  EXPECT_FALSE(QFile::exists(settings.dir.path() + QStringLiteral("/empty.txt")));
  control<QAbstractButton>("copy_result_button")->click();
  EXPECT_EQ(ui.texts(), (std::vector<QString>{QStringLiteral("还没有改写结果可以保存。"),
                                              QStringLiteral("还没有改写结果可以复制。")}));
  // A folder that cannot be written: the reason is given.
  ui.boxes.clear();
  output()->setPlainText(result);
  EXPECT_FALSE(panel()->save_result(settings.dir.path() + QStringLiteral("/no-such-folder/x.txt")));
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_TRUE(ui.texts()[0].startsWith(QStringLiteral("保存失败："))) << ui.texts()[0].toStdString();
}

// Paragraphs of exactly `chars` characters, one per line: a run in pieces makes one
// piece of each.
QString paragraphs(int count, int chars) {
  QStringList out;
  for (int i = 0; i < count; ++i) out << QString(chars, QChar(u'字'));
  return out.join(QLatin1Char('\n'));
}

TEST(PieceRunQuestion, NamesThePiecesAndTheAmountOfText) {
  const struct {
    long chars;
    const char* text;
  } amounts[] = {{0, "0 字"},           {8000, "8000 字"},    {9999, "9999 字"},  {10000, "1 万字"},
                 {10499, "1 万字"},     {15000, "1.5 万字"},  {99960, "10 万字"}, {318000, "31.8 万字"},
                 {318049, "31.8 万字"}, {1000000, "100 万字"}};
  for (const auto& a : amounts) EXPECT_EQ(character_amount_text(a.chars), QString::fromUtf8(a.text)) << a.chars;
  EXPECT_EQ(piece_run_question(162, 318000),
            QStringLiteral("将分 162 段改写，共 31.8 万字，每段单独扣除积分。是否继续？"));
  EXPECT_EQ(piece_run_question(6, 8000), QStringLiteral("将分 6 段改写，共 8000 字，每段单独扣除积分。是否继续？"));
}

// Each piece is charged: a run of more than five is asked for once, before anything
// is sent; five or fewer start at once.
TEST_F(WorkspaceTest, ARunOfMoreThanFivePiecesIsAskedForFirst) {
  const QString seven = paragraphs(7, 1900);
  ASSERT_EQ(split_text(test::wide(seven)).size(), 7u);
  input()->setPlainText(seven);
  ui.answer = BoxAnswer::Cancel;
  QTest::mouseClick(piece_button(), Qt::LeftButton);
  settle();
  EXPECT_EQ(ui.texts(),
            std::vector<QString>{QStringLiteral("将分 7 段改写，共 1.3 万字，每段单独扣除积分。是否继续？")});
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].request.icon, BoxIcon::Question);
  EXPECT_TRUE(service.sent().empty());
  EXPECT_EQ(panel()->pieces()->state(), PieceRewriting::State::Idle);
  EXPECT_TRUE(piece_button()->isEnabled());

  ui.boxes.clear();
  ui.answer = BoxAnswer::Ok;
  run_pieces(piece_button());
  EXPECT_EQ(ui.boxes.size(), 1u);  // asked once, not again per piece
  EXPECT_EQ(service.sent().size(), 7u);

  // Five pieces: no question.
  ui.boxes.clear();
  const QString five = paragraphs(5, 1900);
  input()->setPlainText(five);
  run_pieces(piece_button());
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(service.sent().size(), 12u);
}

// After a stop or a failure the result holds the original's rest: copying says which
// pieces those are, saving asks once first, and the compare view marks them.
TEST_F(WorkspaceTest, AHalfRewrittenResultSaysWhichPiecesAreNotRewritten) {
  const QString text = article(15);
  const std::vector<QString> pieces = piece_texts(text);
  ASSERT_EQ(pieces.size(), 4u);
  input()->setPlainText(text);
  service.script(3, PieceService::Answer::Refuse);
  run_pieces(piece_button());
  ASSERT_EQ(output()->toPlainText(), joined(text, 2));

  control<QAbstractButton>("copy_result_button")->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), joined(text, 2));
  EXPECT_EQ(status()->text(), QStringLiteral("已复制到剪贴板，第3–4段未改写（仍是原文）"));

  const QString path = settings.dir.path() + QStringLiteral("/half.txt");
  int chosen = 0;
  WorkspacePanel::set_file_chooser([&](bool, const QString&) {
    ++chosen;
    return path;
  });
  ui.boxes.clear();
  ui.answer = BoxAnswer::Cancel;
  control<QAbstractButton>("save_result_button")->click();
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].request.text, QStringLiteral("第3–4段还没有改写，保存的结果里这部分仍是原文。仍要保存吗？"));
  EXPECT_EQ(chosen, 0);
  EXPECT_FALSE(QFile::exists(path));
  ui.boxes.clear();
  ui.answer = BoxAnswer::Ok;
  control<QAbstractButton>("save_result_button")->click();
  WorkspacePanel::set_file_chooser({});
  EXPECT_EQ(ui.boxes.size(), 1u);
  EXPECT_TRUE(QFile::exists(path));
  EXPECT_EQ(status()->text(), QStringLiteral("已保存结果，第3–4段未改写"));

  // The compare view: the rest is marked as not rewritten, the finished pieces are not.
  panel()->compare()->show_compare(true);
  settle();
  const QString shown = compare_view()->toPlainText();
  const int rest = static_cast<int>(shown.indexOf(pieces[2]));
  ASSERT_GT(rest, 0);
  QTextCursor c(compare_view()->document());
  c.setPosition(rest + 1);
  EXPECT_FALSE(c.charFormat().toolTip().isEmpty());
  c.setPosition(static_cast<int>(shown.size()) - 2);
  EXPECT_FALSE(c.charFormat().toolTip().isEmpty());
  c.setPosition(1);
  EXPECT_TRUE(c.charFormat().toolTip().isEmpty());

  // Once every piece is in, nothing is said any more.
  run_pieces(resume_button());
  control<QAbstractButton>("copy_result_button")->click();
  EXPECT_EQ(status()->text(), QStringLiteral("已复制到剪贴板"));
}

// A result stays when the input box gets another text, but as the earlier text's:
// "上次结果" instead of a change rate, until input and result belong together again.
TEST_F(WorkspaceTest, AResultOfAnEarlierTextIsMarkedSoAndShowsNoChangeRate) {
  const QString first = QStringLiteral("我们发现这个方法非常重要，所以大家都应该认真学习这篇文章。");
  rewrite(first);
  const QString result = output()->toPlainText();
  const QString rate = QStringLiteral("改写率 %1%").arg(change_rate(test::wide(first), test::wide(result)));
  ASSERT_EQ(rate_label()->text(), rate);
  const QString count = control<QLabel>("透明标签_之后")->text();

  // Pasted text.
  input()->clear();
  input()->insertPlainText(QStringLiteral("另一篇"));
  settle();
  EXPECT_EQ(rate_label()->text(), QStringLiteral("上次结果"));
  EXPECT_EQ(output()->toPlainText(), result);  // the user's result stays
  EXPECT_EQ(control<QLabel>("透明标签_之后")->text(), count);
  // The text it was made of again: they belong together.
  input()->setPlainText(first);
  settle();
  EXPECT_EQ(rate_label()->text(), rate);

  // An opened file.
  const QString file = settings.dir.path() + QStringLiteral("/other.txt");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("文件里的另一篇文章").toUtf8());
  }
  ui.answer = BoxAnswer::Ok;
  ASSERT_TRUE(open_and_wait(file));
  settle();
  EXPECT_EQ(rate_label()->text(), QStringLiteral("上次结果"));

  // Kept as a draft so, and restored so: the draft's texts do not belong together.
  panel()->save_draft_now();
  app::MainWindow* second = open_window();
  settle();
  EXPECT_EQ(input(second)->toPlainText(), QStringLiteral("文件里的另一篇文章"));
  EXPECT_EQ(output(second)->toPlainText(), result);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !panel(second)->compare()->busy(); }, 10000));
  EXPECT_EQ(control<QLabel>("change_rate_label", second)->text(), QStringLiteral("上次结果"));
  delete second;

  // A restored history entry: its two texts are a pair.
  ASSERT_TRUE(panel()->restore(first, result));
  settle();
  EXPECT_EQ(rate_label()->text(), rate);
  // And a draft of a pair comes back as the pair.
  panel()->save_draft_now();
  app::MainWindow* third = open_window();
  settle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !panel(third)->compare()->busy(); }, 10000));
  EXPECT_EQ(control<QLabel>("change_rate_label", third)->text(), rate);
  delete third;
}

// A run in pieces of a new text: until its first piece is in, the last result stays
// beside its own original, and nothing of the new text shows as deleted.
TEST_F(WorkspaceTest, TheStartOfARunInPiecesMarksNothingAsDeleted) {
  const QString first = QStringLiteral("我们发现这个方法非常重要。");
  rewrite(first);
  panel()->compare()->show_compare(true);
  control<QCheckBox>("show_removed_box")->setChecked(true);
  settle();
  const QString long_text = repeated(QStringLiteral("独有的长篇内容在这里。"), 250);
  input()->setPlainText(long_text);
  service.hold();
  QTest::mouseClick(piece_button(), Qt::LeftButton);
  // The rewriting of `first`, then the run's first piece, held.
  ASSERT_TRUE(QTest::qWaitFor([this] { return service.sent().size() == 2; }, 20000));
  settle();
  EXPECT_FALSE(compare_view()->toPlainText().contains(QStringLiteral("独有")))
      << compare_view()->toPlainText().toStdString();
  service.release();
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 20000));
  settle();
  EXPECT_EQ(output()->toPlainText(), joined(long_text, piece_texts(long_text).size()));
}

// The history window opens over the main window and Esc closes it; the open dialog
// starts in the folder last opened from.
TEST_F(WorkspaceTest, TheHistoryWindowOpensOverTheMainWindowAndEscClosesIt) {
  HistoryWindow* history = panel()->show_history();
  ASSERT_TRUE(history);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
  QCoreApplication::processEvents();
  // Centred over the main window, and moved in no further than the screen's edge needs.
  const QRect frame = history->frameGeometry();
  QRect centred(QPoint(0, 0), frame.size());
  centred.moveCenter(window->frameGeometry().center());
  const QRect expected = skin::fit_frame(centred, frame.size(), history->screen()->availableGeometry());
  const QPoint offset = frame.center() - expected.center();
  EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
  history->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(history));
  QTest::keyClick(history, Qt::Key_Escape);
  EXPECT_FALSE(history->isVisible());
}

TEST_F(WorkspaceTest, TheOpenDialogStartsInTheFolderLastUsed) {
  ASSERT_TRUE(QDir(settings.dir.path()).mkpath(QStringLiteral("文章")));
  const QString file = settings.dir.path() + QStringLiteral("/文章/a.txt");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("一篇文章").toUtf8());
  }
  std::vector<QString> starts;
  WorkspacePanel::set_file_chooser([&](bool save, const QString& suggested) {
    EXPECT_FALSE(save);
    starts.push_back(suggested);
    return file;
  });
  control<QAbstractButton>("open_file_button")->click();
  control<QAbstractButton>("open_file_button")->click();
  // Also in the window of a later login.
  app::MainWindow* later = open_window(QStringLiteral("another"));
  control<QAbstractButton>("open_file_button", later)->click();
  delete later;
  WorkspacePanel::set_file_chooser({});
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_NE(starts[0], QFileInfo(file).absolutePath());
  EXPECT_EQ(starts[1], QFileInfo(file).absolutePath());
  EXPECT_EQ(starts[2], QFileInfo(file).absolutePath());
}

}  // namespace
}  // namespace rd::app

namespace rd::app {
namespace {

// 按钮1 of `w` with `text`, until its outcome is shown.
void rewrite_in(MainWindow* w, const QString& text) {
  w->findChild<QTextEdit*>(QStringLiteral("超级编辑框1"))->setPlainText(text);
  QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("按钮1")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 10000));
  QCoreApplication::processEvents();
}

class ProtectedWordsInTheWindowTest : public test::WorkspaceFixture {
 protected:
  // Keeps `lines` as the account's list through the 保留词 button and its window.
  void keep_words(const QString& lines) {
    QTest::mouseClick(control<QAbstractButton>("protected_words_button"), Qt::LeftButton);
    QPointer<ProtectedWordsWindow> words = window->findChild<ProtectedWordsWindow*>();
    ASSERT_TRUE(words);
    settle();  // the list read
    auto* edit = words->findChild<QPlainTextEdit*>(QStringLiteral("protected_words_edit"));
    ASSERT_TRUE(edit);
    edit->setPlainText(lines);
    QTest::mouseClick(words->findChild<QPushButton*>(QStringLiteral("protected_words_ok")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&words] { return words.isNull() || !words->isVisible(); }, 5000));
    settle();
  }
};

TEST_F(ProtectedWordsInTheWindowTest, AProtectedWordTheServiceChangedIsPutBackAndCounted) {
  keep_words(QStringLiteral("文章\n"));
  const QString text = QStringLiteral("我们的文章写得好，文章不长。");
  rewrite(text);
  // Sent as typed; the service's 稿子 is 文章 again, its 咱们 stays.
  EXPECT_EQ(service.sent(), std::vector<QString>{text});
  EXPECT_EQ(output()->toPlainText(), QStringLiteral("咱们的文章写得好，文章不长。"));
  EXPECT_EQ(status()->text(), QStringLiteral("保留词恢复 2 处"));
  EXPECT_TRUE(ui.boxes.empty());

  // The list is the account's: read again at the next login, and no other account's.
  MainWindow* again = open_window();
  rewrite_in(again, QStringLiteral("我们的文章"));
  EXPECT_EQ(again->findChild<QTextEdit*>(QStringLiteral("超级编辑框3"))->toPlainText(), QStringLiteral("咱们的文章"));
  EXPECT_EQ(again->findChild<QLabel*>(QStringLiteral("透明标签4"))->text(), QStringLiteral("保留词恢复 1 处"));
  MainWindow* other = open_window(QStringLiteral("another"));
  rewrite_in(other, QStringLiteral("我们的文章"));
  EXPECT_EQ(other->findChild<QTextEdit*>(QStringLiteral("超级编辑框3"))->toPlainText(), QStringLiteral("咱们的稿子"));
  EXPECT_EQ(other->findChild<QLabel*>(QStringLiteral("透明标签4"))->text(), QStringLiteral("转换成功"));
  settle();
  delete again;
  delete other;
}

TEST_F(ProtectedWordsInTheWindowTest, EachPieceOfALongTextGetsItsProtectedWordsBack) {
  keep_words(QStringLiteral("文章"));
  const QString text = article(5);
  input()->setPlainText(text);
  QTest::mouseClick(control<QAbstractButton>("piece_button"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 20000));
  settle();
  ASSERT_GE(service.sent().size(), 2u);
  EXPECT_EQ(service.sent(), piece_texts(text));  // each piece sent as typed
  QString expected = text;
  expected.replace(QStringLiteral("我们"), QStringLiteral("咱们"));
  EXPECT_EQ(output()->toPlainText(), expected);
  EXPECT_EQ(status()->text(), QStringLiteral("保留词恢复 %1 处").arg(text.count(QStringLiteral("文章"))));
}

// Word and OpenDocument files: opened into the input box as lines (a broken one
// said and the box kept), the result saved as a document by the chosen name.
TEST_F(WorkspaceTest, DocumentsOpenIntoTheInputBoxAndResultsSaveAsDocuments) {
  const QString docx = settings.dir.path() + QStringLiteral("/稿件.docx");
  ASSERT_TRUE(write_document_file(QFile::encodeName(docx).toStdString(),
                                  {u"第一段：我们的文章。", u"", u"第三段 OpenAI 2024年"}, DocumentFormat::Docx)
                  .ok);
  ASSERT_TRUE(open_and_wait(docx));
  EXPECT_EQ(input()->toPlainText(), QStringLiteral("第一段：我们的文章。\n\n第三段 OpenAI 2024年"));
  EXPECT_EQ(status()->text(), QStringLiteral("已打开文件"));
  EXPECT_TRUE(ui.boxes.empty());

  // Plain text named .docx is no document: said, and the box keeps its text.
  const QString fake = settings.dir.path() + QStringLiteral("/假的.docx");
  {
    QFile f(fake);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("只是文本").toUtf8());
  }
  EXPECT_FALSE(open_and_wait(fake));
  EXPECT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(input()->toPlainText(), QStringLiteral("第一段：我们的文章。\n\n第三段 OpenAI 2024年"));

  // Saved through the button as the chosen kind, read back paragraph by paragraph.
  for (const char* name : {"/结果.docx", "/结果.odt"}) {
    SCOPED_TRACE(name);
    const QString result = QStringLiteral("咱们的稿子\n第二段");
    output()->setPlainText(result);
    const QString path = settings.dir.path() + QString::fromUtf8(name);
    WorkspacePanel::set_file_chooser([&](bool save, const QString&) {
      EXPECT_TRUE(save);
      return path;
    });
    control<QAbstractButton>("save_result_button")->click();
    WorkspacePanel::set_file_chooser({});
    const OpenedDocument back = read_document(path);
    ASSERT_TRUE(back.ok) << back.error.toStdString();
    EXPECT_EQ(back.text, result);
  }
}

// 重新改写这句 in the result box: one request through 按钮1's endpoint, the sentence
// replaced (Ctrl+Z brings it back), the history told, and 按钮1 refused meanwhile.
TEST_F(WorkspaceTest, CtrlRInTheResultBoxRewritesOneSentence) {
  rewrite(QStringLiteral("我们好。"));
  ASSERT_EQ(output()->toPlainText(), QStringLiteral("咱们好。"));
  QSignalSpy added(panel(), &WorkspacePanel::history_added);
  const QString before = QStringLiteral("咱们好。我们的文章不好。第三句。");
  output()->setPlainText(before);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  output()->setFocus();
  QTextCursor cursor = output()->textCursor();
  cursor.setPosition(before.indexOf(QStringLiteral("不好")));
  output()->setTextCursor(cursor);

  service.hold();
  QTest::keyClick(output(), Qt::Key_R, Qt::ControlModifier);
  QTest::keyClick(output(), Qt::Key_R, Qt::ControlModifier);         // a second press sends nothing
  QTest::mouseClick(control<QPushButton>("按钮1"), Qt::LeftButton);  // nor does 按钮1 meanwhile
  service.release();
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 10000));
  settle();

  EXPECT_EQ(service.sent(), (std::vector<QString>{QStringLiteral("我们好。"), QStringLiteral("我们的文章不好。")}));
  EXPECT_EQ(output()->toPlainText(), QStringLiteral("咱们好。咱们的稿子不好。第三句。"));
  EXPECT_EQ(added.count(), 1);
  // The rewriting's entry now holds the new wording: no second entry.
  std::vector<HistoryEntry> stored;
  session.history().call<std::vector<HistoryEntry>>(
      panel(),
      [](HistoryStore* store) {
        std::vector<HistoryEntry> entries;
        if (!store) return entries;
        for (const HistorySummary& s : store->list(u"writer", 0, 10))
          if (auto e = store->get(u"writer", s.id)) entries.push_back(*e);
        return entries;
      },
      [&stored](std::vector<HistoryEntry> entries) { stored = std::move(entries); });
  settle();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].input, u"我们好。");
  EXPECT_EQ(stored[0].result, u"咱们好。咱们的稿子不好。第三句。");
  EXPECT_TRUE(ui.boxes.empty());
  QTest::keyClick(output(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(output()->toPlainText(), before);
}

TEST_F(ProtectedWordsInTheWindowTest, TheCompareViewColoursTheProtectedWords) {
  keep_words(QStringLiteral("文章"));
  rewrite(QStringLiteral("我们的文章很好。"));
  ASSERT_EQ(output()->toPlainText(), QStringLiteral("咱们的文章很好。"));
  control<QAbstractButton>("compare_button")->click();
  settle();
  auto* view = control<QTextEdit>("compare_view");
  ASSERT_EQ(view->toPlainText(), output()->toPlainText());
  auto bold_at = [view](int position) {
    QTextCursor c(view->document());
    c.setPosition(position + 1);
    return c.charFormat().fontWeight() == QFont::Bold;
  };
  const QString shown = view->toPlainText();
  const int word = static_cast<int>(shown.indexOf(QStringLiteral("文章")));
  EXPECT_TRUE(bold_at(word));
  EXPECT_TRUE(bold_at(word + 1));
  EXPECT_FALSE(bold_at(word + 2));  // 很
  EXPECT_FALSE(bold_at(0));         // 咱, the service's own change
  // The removed words shown between them move nothing: the marks stay on 文章.
  control<QCheckBox>("show_removed_box")->click();
  settle();
  const QString with_removed = view->toPlainText();
  const int moved = static_cast<int>(with_removed.indexOf(QStringLiteral("文章")));
  ASSERT_NE(moved, word);
  EXPECT_TRUE(bold_at(moved));
  EXPECT_TRUE(bold_at(moved + 1));
  EXPECT_FALSE(bold_at(moved + 2));
}

}  // namespace
}  // namespace rd::app
