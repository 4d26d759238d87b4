// SPDX-License-Identifier: MIT
// The window "保留词": the account's list read from the history file and kept there,
// a list the check refuses kept out with its line shown, Cancel keeping nothing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/ui/qt_text.h"
#include "app/workspace/protected_words_window.h"
#include "workspace/history_store.h"

namespace rd::app {
namespace {

// The account key that every load and save in this fixture uses, so the window and the direct
// store checks read the same entry.
const std::u16string kAccount = u"writer01";

// Each test gets a fresh temporary folder and a HistoryStore opened on a sqlite file inside it.
// The window is held by a QPointer, so the checks can tell a window that deleted itself from one
// that only hid.
class ProtectedWordsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Every test writes or reads through this store, so a failed open stops the test before
    // anything runs.
    ASSERT_TRUE(store.open(QFile::encodeName(dir.filePath(QStringLiteral("history.sqlite3"))).toStdString()));
  }
  // If the window has already deleted itself, the QPointer is null and this delete does nothing.
  void TearDown() override { delete window.data(); }

  // The window over the store, each call answered later as the history's thread does.
  ProtectedWordsWindow* open_window() {
    // The load is answered on a later turn of the event loop through singleShot(0). Between the
    // call and the answer, the window is still waiting for its list.
    auto load = [this](std::function<void(ProtectedWordsSetting)> done) {
      ++loads;
      QTimer::singleShot(0, [this, done] { done(store.load_protected_words(kAccount)); });
    };
    // With fail_saves set, the && short-circuits: the callback answers false and the store is not
    // written.
    auto save = [this](const ProtectedWordsSetting& setting, std::function<void(bool)> done) {
      ++saves;
      QTimer::singleShot(0,
                         [this, setting, done] { done(!fail_saves && store.save_protected_words(kAccount, setting)); });
    };
    window = new ProtectedWordsWindow(load, save);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    // This returns once the delayed load has been answered and the window is no longer busy, or
    // after 5 seconds.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->busy(); }, 5000));
    return window;
  }
  // Controls are found by object name, and the tests dereference the result directly.
  QPlainTextEdit* edit() const { return window->findChild<QPlainTextEdit*>(QStringLiteral("protected_words_edit")); }
  QCheckBox* keep_figures() const { return window->findChild<QCheckBox*>(QStringLiteral("keep_figures_check")); }
  QLabel* problem() const { return window->findChild<QLabel*>(QStringLiteral("protected_words_problem")); }
  void click(const char* name) {
    // The ASSERT_NE only leaves this helper, not the calling test.
    auto* button = window->findChild<QPushButton*>(QString::fromUtf8(name));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Waits until a save that was started has been answered.
  void settle_save() {
    // On success the window may delete itself, so a null pointer also counts as settled. The short
    // wait then lets events queued after the answer run.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window || !window->busy(); }, 5000));
    QTest::qWait(10);
  }
  // This reads the store directly, not the window, so it shows what was actually written.
  std::vector<std::u16string> kept_words() { return store.load_protected_words(kAccount).words; }

  QTemporaryDir dir;
  HistoryStore store;
  QPointer<ProtectedWordsWindow> window;
  int loads = 0;
  // Counts calls to the save callback. A list refused by the check must leave it at 0.
  int saves = 0;
  bool fail_saves = false;
};

TEST_F(ProtectedWordsWindowTest, ShowsTheKeptListAndOption) {
  // The store is seeded with keep_figures false, so the checkbox state can only come from the
  // store and not from the default.
  ASSERT_TRUE(store.save_protected_words(kAccount, {{u"王小明", u"OpenAI"}, false}));
  open_window();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("保留词"));
  EXPECT_EQ(edit()->toPlainText(), QStringLiteral("王小明\nOpenAI"));
  EXPECT_FALSE(keep_figures()->isChecked());
  EXPECT_EQ(keep_figures()->text(), QStringLiteral("数字、日期、网址保持不变"));
}

TEST_F(ProtectedWordsWindowTest, FiguresKeptByDefaultForANewAccount) {
  open_window();
  EXPECT_TRUE(edit()->toPlainText().isEmpty());
  // With nothing saved for the account, the store's setting keeps figures.
  EXPECT_TRUE(keep_figures()->isChecked());
}

TEST_F(ProtectedWordsWindowTest, AGoodListIsKeptAndReadBackInTheNextWindow) {
  open_window();
  QSignalSpy saved(window.data(), &ProtectedWordsWindow::saved);
  // Spaces around a term, blank lines and a repeat are the user's slips, not terms.
  edit()->setPlainText(QStringLiteral("  王小明 \n\n星河科技\nOpenAI\n王小明\n"));
  keep_figures()->setChecked(false);
  click("protected_words_ok");
  settle_save();
  // Either closing or deleting the window counts as finished.
  EXPECT_TRUE(window.isNull() || !window->isVisible());
  EXPECT_EQ(saved.count(), 1);
  const ProtectedWordsSetting kept = store.load_protected_words(kAccount);
  // In the stored list, "  王小明 " is trimmed, the blank line is skipped and the second 王小明 is
  // dropped, which leaves three words in their first order.
  EXPECT_EQ(kept.words, (std::vector<std::u16string>{u"王小明", u"星河科技", u"OpenAI"}));
  EXPECT_FALSE(kept.keep_figures);

  // A new window proves the text is read back from the store and not left over in the old editor.
  delete window.data();
  open_window();
  EXPECT_EQ(edit()->toPlainText(), QStringLiteral("王小明\n星河科技\nOpenAI"));
  EXPECT_FALSE(keep_figures()->isChecked());
}

struct RefusedList {
  const char* name;
  QString lines;
  QString line_shown;     // "第 N 行" of the message
  QString line_selected;  // the line the editor selects
};

// Runs the fixture's setup for each RefusedList case.
class RefusedListTest : public ProtectedWordsWindowTest, public ::testing::WithParamInterface<RefusedList> {};

// For example, numbered_terms(3) gives "词1\n词2\n词3" with no trailing newline.
QString numbered_terms(int count) {
  QStringList terms;
  for (int i = 1; i <= count; ++i) terms << QStringLiteral("词%1").arg(i);
  return terms.join(QLatin1Char('\n'));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RefusedListTest,
    ::testing::Values(RefusedList{"TermTooLong",
                                  QStringLiteral("王小明\n\n") + QString(101, QChar(u'长')) + QStringLiteral("\n星河"),
                                  QStringLiteral("第 3 行"), QString(101, QChar(u'长'))},
                      // Lines, not terms, are counted: the blank first line makes the 501st term line 502.
                      RefusedList{"TooManyTerms", QStringLiteral("\n") + numbered_terms(501),
                                  QStringLiteral("第 502 行"), QStringLiteral("词501")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(RefusedListTest, IsNotKeptAndTheWindowShowsTheLine) {
  // The old list is seeded so the test can show that a refused list leaves it in place.
  ASSERT_TRUE(store.save_protected_words(kAccount, {{u"旧词"}, true}));
  open_window();
  edit()->setPlainText(GetParam().lines);
  click("protected_words_ok");
  settle_save();
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(window->isVisible());
  // No save call at all: the check refuses the list before the save callback is reached.
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(problem()->isVisible());
  EXPECT_TRUE(problem()->text().contains(GetParam().line_shown)) << problem()->text().toStdString();
  EXPECT_EQ(edit()->textCursor().selectedText(), GetParam().line_selected);
  EXPECT_EQ(edit()->toPlainText(), GetParam().lines);  // the text as typed, to mend
  EXPECT_EQ(kept_words(), std::vector<std::u16string>{u"旧词"});

  // Mended, it goes through; the message goes with the first change.
  edit()->setPlainText(QStringLiteral("新词"));
  // Setting new text counts as the first change and hides the message.
  EXPECT_FALSE(problem()->isVisible());
  click("protected_words_ok");
  settle_save();
  EXPECT_EQ(kept_words(), std::vector<std::u16string>{u"新词"});
}

TEST_F(ProtectedWordsWindowTest, CancelKeepsNothing) {
  ASSERT_TRUE(store.save_protected_words(kAccount, {{u"旧词"}, true}));
  open_window();
  edit()->setPlainText(QStringLiteral("新词"));
  keep_figures()->setChecked(false);
  click("protected_words_cancel");
  // This gives any queued save a chance to run, so that saves == 0 means none was started.
  QTest::qWait(20);
  EXPECT_TRUE(window.isNull() || !window->isVisible());
  EXPECT_EQ(saves, 0);
  const ProtectedWordsSetting kept = store.load_protected_words(kAccount);
  EXPECT_EQ(kept.words, std::vector<std::u16string>{u"旧词"});
  EXPECT_TRUE(kept.keep_figures);
}

TEST_F(ProtectedWordsWindowTest, AFailedSaveKeepsTheWindowOpen) {
  open_window();
  // Set after the window opens, so the load is normal and only the save fails.
  fail_saves = true;
  edit()->setPlainText(QStringLiteral("新词"));
  click("protected_words_ok");
  settle_save();
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(problem()->isVisible());
  EXPECT_TRUE(problem()->text().contains(QStringLiteral("没有保存")));
  EXPECT_EQ(edit()->toPlainText(), QStringLiteral("新词"));
}

TEST_F(ProtectedWordsWindowTest, TheWindowWaitsForAKeepUnderWay) {
  std::function<void(bool)> pending;
  // This load answers at once with a default setting, so the window is ready right away. The save
  // keeps its callback unanswered in pending, which leaves the keep under way.
  window = new ProtectedWordsWindow([](std::function<void(ProtectedWordsSetting)> done) { done({}); },
                                    [&](const ProtectedWordsSetting&, std::function<void(bool)> done) {
                                      ++saves;
                                      pending = done;
                                    });
  QSignalSpy saved(window.data(), &ProtectedWordsWindow::saved);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  edit()->setPlainText(QStringLiteral("新词"));
  click("protected_words_ok");
  ASSERT_EQ(saves, 1);
  // Neither Cancel, Escape nor the title bar's close leaves the outcome unsaid.
  click("protected_words_cancel");
  QTest::keyClick(window.data(), Qt::Key_Escape);
  // Each of these close attempts is ignored while the save is pending.
  window->close();
  EXPECT_TRUE(window->isVisible());
  click("protected_words_ok");
  // A second OK during the pending save starts no second save.
  EXPECT_EQ(saves, 1);
  // Answering the save is what finally closes the window and emits saved once.
  pending(true);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(saved.count(), 1);
}

TEST_F(ProtectedWordsWindowTest, NothingCanBeKeptBeforeTheListIsIn) {
  // A loader that has not answered yet: OK must not keep an empty list over the real one.
  std::function<void(ProtectedWordsSetting)> pending;
  // The loader keeps its callback without answering, so the window stays busy until pending is
  // called.
  window = new ProtectedWordsWindow([&](std::function<void(ProtectedWordsSetting)> done) { pending = done; },
                                    [this](const ProtectedWordsSetting&, std::function<void(bool)> done) {
                                      ++saves;
                                      done(true);
                                    });
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_TRUE(window->busy());
  click("protected_words_ok");
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(window->isVisible());
  // The list arrives only now. After it, the window is no longer busy and shows the loaded word.
  pending({{u"王小明"}, true});
  EXPECT_FALSE(window->busy());
  EXPECT_EQ(edit()->toPlainText(), QStringLiteral("王小明"));
}

}  // namespace
}  // namespace rd::app
