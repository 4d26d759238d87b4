// SPDX-License-Identifier: MIT
// The history of rewritings and the drafts in the main window: every outcome kept,
// the history window (list, search in Chinese, restore, copy, delete, clear, off),
// drafts saved after a pause and at the ends of the program and put back in the next
// window, and a history file that cannot be used said once while the program goes on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTreeWidget>

#include "app/workspace/history_window.h"
#include "screenshot.h"
#include "workspace/compare.h"
#include "workspace_fixture.h"

namespace rd::app {
namespace {

using test::PieceService;

class HistoryTest : public test::WorkspaceFixture {
 protected:
  HistoryWindow* open_history() {
    QTest::mouseClick(control<QAbstractButton>("history_button"), Qt::LeftButton);
    auto* w = window->findChild<HistoryWindow*>(QStringLiteral("history_window"));
    EXPECT_NE(w, nullptr);
    wait_listed(w);
    return w;
  }
  void wait_listed(HistoryWindow* w) {
    settle();
    EXPECT_TRUE(QTest::qWaitFor([w] { return !w->busy(); }, 10000));
    settle();
  }
  static QTreeWidget* list(HistoryWindow* w) { return w->findChild<QTreeWidget*>(QStringLiteral("history_list")); }
  static std::vector<QString> rows(HistoryWindow* w) {
    std::vector<QString> out;
    for (int i = 0; i < list(w)->topLevelItemCount(); ++i) out.push_back(list(w)->topLevelItem(i)->text(3));
    return out;
  }
  void search(HistoryWindow* w, const QString& text) {
    w->findChild<QLineEdit*>(QStringLiteral("history_search"))->setText(text);
    wait_listed(w);
  }
  void select(HistoryWindow* w, const QString& start) {
    for (int i = 0; i < list(w)->topLevelItemCount(); ++i) {
      if (list(w)->topLevelItem(i)->text(3).startsWith(start)) {
        list(w)->setCurrentItem(list(w)->topLevelItem(i));
        settle();
        return;
      }
    }
    ADD_FAILURE() << "no row " << start.toStdString();
  }
  // The account's entries as the file holds them, read by a store of the test's own.
  std::int64_t stored_count(const QString& account = QStringLiteral("writer")) {
    settle();
    HistoryStore store;
    if (!store.open(QFile::encodeName(settings.history_path()).toStdString())) return -1;
    return store.count(test::wide(account));
  }
  std::optional<Draft> stored_draft(const QString& account = QStringLiteral("writer")) {
    settle();
    HistoryStore store;
    if (!store.open(QFile::encodeName(settings.history_path()).toStdString())) return std::nullopt;
    return store.load_draft(test::wide(account));
  }
};

TEST_F(HistoryTest, EveryOutcomeIsKeptAndTheWindowListsSearchesRestoresDeletesAndClears) {
  const QString park = QStringLiteral("我们今天去公园散步，天气很好。");
  const QString article = QStringLiteral("我们讨论这篇文章的结构和写法。");
  const QString mixed = QStringLiteral("Hello 我们的 World");
  const QString refused = QStringLiteral("这一条被拒绝了。");
  rewrite(park);
  rewrite(article);
  rewrite(mixed);
  service.script(4, PieceService::Answer::Refuse);
  rewrite(refused);
  EXPECT_EQ(stored_count(), 4);

  HistoryWindow* w = open_history();
  ASSERT_NE(w, nullptr);
  // Newest first, with the start of each input and what became of it.
  EXPECT_EQ(rows(w), (std::vector<QString>{refused, mixed, article, park}));
  EXPECT_EQ(list(w)->topLevelItem(0)->text(1), outcome_text(RewriteOutcome::Refused));
  EXPECT_EQ(list(w)->topLevelItem(0)->text(2), QStringLiteral("—"));
  EXPECT_EQ(list(w)->topLevelItem(3)->text(1), outcome_text(RewriteOutcome::Rewritten));
  EXPECT_EQ(list(w)->topLevelItem(3)->text(2),
            QString::number(change_rate(test::wide(park), test::wide(PieceService::rewrite(park)))) + QLatin1Char('%'));
  test::save_screenshot(w, QStringLiteral("workspace_history_window"));

  struct Search {
    QString query;
    std::vector<QString> found;
  };
  const Search searches[] = {
      {QStringLiteral("文章"), {article}},      // two characters: a scan
      {QStringLiteral("公园散步"), {park}},     // three or more: the trigram index
      {QStringLiteral("咱们讨论"), {article}},  // in the result only
      {QStringLiteral("hello"), {mixed}},       // ASCII letters in any case
      {QStringLiteral("我们"), {mixed, article, park}},
      {QStringLiteral("没有这句话"), {}},
  };
  for (const Search& s : searches) {
    SCOPED_TRACE(s.query.toStdString());
    search(w, s.query);
    EXPECT_EQ(rows(w), s.found);
  }
  search(w, QString());
  ASSERT_EQ(rows(w).size(), 4u);

  // Restore: the user's text in the boxes is replaced only after the question.
  input()->setPlainText(QStringLiteral("正在写的"));
  select(w, park);
  ui.boxes.clear();
  ui.answer = BoxAnswer::Cancel;
  w->restore_selected();
  settle();
  EXPECT_EQ(input()->toPlainText(), QStringLiteral("正在写的"));
  ui.answer = BoxAnswer::Ok;
  QTest::mouseClick(w->findChild<QAbstractButton*>(QStringLiteral("history_restore")), Qt::LeftButton);
  settle();
  EXPECT_EQ(input()->toPlainText(), park);
  EXPECT_EQ(output()->toPlainText(), PieceService::rewrite(park));
  EXPECT_EQ(control<QLabel>("change_rate_label")->text(),
            QStringLiteral("改写率 %1%").arg(change_rate(test::wide(park), test::wide(PieceService::rewrite(park)))));

  // Copy puts the entry's result on the clipboard.
  select(w, article);
  QTest::mouseClick(w->findChild<QAbstractButton*>(QStringLiteral("history_copy")), Qt::LeftButton);
  settle();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), PieceService::rewrite(article));

  // Delete one.
  QTest::mouseClick(w->findChild<QAbstractButton*>(QStringLiteral("history_delete")), Qt::LeftButton);
  wait_listed(w);
  EXPECT_EQ(rows(w), (std::vector<QString>{refused, mixed, park}));
  EXPECT_EQ(stored_count(), 3);

  // Off: the next rewriting is not kept; on again, it is.
  w->findChild<QCheckBox*>(QStringLiteral("history_enabled"))->click();
  wait_listed(w);
  rewrite(QStringLiteral("关闭时的改写"));
  EXPECT_EQ(stored_count(), 3);
  w->findChild<QCheckBox*>(QStringLiteral("history_enabled"))->click();
  wait_listed(w);
  rewrite(QStringLiteral("打开后的改写"));
  wait_listed(w);
  EXPECT_EQ(stored_count(), 4);
  EXPECT_EQ(rows(w).front(), QStringLiteral("打开后的改写"));  // the open window follows

  // Clear all, after the question; "cancel" keeps everything.
  ui.boxes.clear();
  ui.answer = BoxAnswer::Cancel;
  QTest::mouseClick(w->findChild<QAbstractButton*>(QStringLiteral("history_clear")), Qt::LeftButton);
  wait_listed(w);
  EXPECT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("确定要清空全部历史记录吗？清空后无法恢复。")});
  EXPECT_EQ(stored_count(), 4);
  ui.answer = BoxAnswer::Ok;
  QTest::mouseClick(w->findChild<QAbstractButton*>(QStringLiteral("history_clear")), Qt::LeftButton);
  wait_listed(w);
  EXPECT_TRUE(rows(w).empty());
  EXPECT_EQ(stored_count(), 0);
  EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("history_count"))->text(), QStringLiteral("还没有历史记录"));
}

TEST_F(HistoryTest, EachAccountSeesOnlyItsOwnHistory) {
  rewrite(QStringLiteral("第一个账号的文章"));
  app::MainWindow* other = open_window(QStringLiteral("another"));
  input(other)->setPlainText(QStringLiteral("第二个账号的文章"));
  QTest::mouseClick(control<QPushButton>("按钮1", other), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 10000));
  settle();
  EXPECT_EQ(stored_count(QStringLiteral("writer")), 1);
  EXPECT_EQ(stored_count(QStringLiteral("another")), 1);
  HistoryWindow* w = open_history();
  EXPECT_EQ(rows(w), std::vector<QString>{QStringLiteral("第一个账号的文章")});
  delete other;
}

// The window is made, filled and drawn hidden a moment after the main window shows,
// kept current while hidden, and the click only shows it, its rows already there.
TEST_F(HistoryTest, TheHistoryWindowIsMadeAheadKeptCurrentAndOpensFilled) {
  rewrite(QStringLiteral("第一篇文章"));
  HistoryWindow* made = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        made = window->findChild<HistoryWindow*>(QStringLiteral("history_window"));
        return made && made->ready_ahead();
      },
      10000));
  EXPECT_FALSE(made->isVisible());
  wait_listed(made);
  EXPECT_EQ(rows(made), std::vector<QString>{QStringLiteral("第一篇文章")});

  rewrite(QStringLiteral("第二篇文章"));
  wait_listed(made);
  EXPECT_FALSE(made->isVisible());
  QTest::mouseClick(control<QAbstractButton>("history_button"), Qt::LeftButton);
  EXPECT_EQ(window->findChildren<HistoryWindow*>().size(), 1);
  EXPECT_TRUE(made->isVisible());
  EXPECT_EQ(rows(made), (std::vector<QString>{QStringLiteral("第二篇文章"), QStringLiteral("第一篇文章")}));
}

TEST_F(HistoryTest, TheDraftIsSavedAfterAPauseAndPutBackInTheNextWindow) {
  WorkspacePanel::set_draft_delay_ms(50);
  QSignalSpy saved(panel(), &WorkspacePanel::draft_saved);
  input()->setPlainText(QStringLiteral("还没写完的文章 😀"));
  output()->setPlainText(QStringLiteral("上一次的结果"));
  ASSERT_TRUE(saved.wait(5000));
  const std::optional<Draft> draft = stored_draft();
  ASSERT_TRUE(draft.has_value());
  EXPECT_EQ(draft->input, u"还没写完的文章 😀");
  EXPECT_EQ(draft->result, u"上一次的结果");

  delete window;
  window = nullptr;
  window = open_window();
  EXPECT_EQ(input()->toPlainText(), QStringLiteral("还没写完的文章 😀"));
  EXPECT_EQ(output()->toPlainText(), QStringLiteral("上一次的结果"));
  EXPECT_EQ(status()->text(), QStringLiteral("已恢复上次的草稿"));
  test::save_screenshot(window, QStringLiteral("workspace_draft_restored"));

  // Another account has a draft of its own (none).
  app::MainWindow* other = open_window(QStringLiteral("another"));
  EXPECT_TRUE(input(other)->toPlainText().isEmpty());
  EXPECT_TRUE(output(other)->toPlainText().isEmpty());
  delete other;
}

TEST_F(HistoryTest, TheEndsOfTheProgramSaveTheDraftWithoutWaitingForThePause) {
  WorkspacePanel::set_draft_delay_ms(600000);
  input()->setPlainText(QStringLiteral("刚刚输入的文字"));
  settle();
  EXPECT_FALSE(stored_draft().has_value());
  // What the exit clean-up runs.
  WorkspacePanel::save_all_drafts();
  const std::optional<Draft> draft = stored_draft();
  ASSERT_TRUE(draft.has_value());
  EXPECT_EQ(draft->input, u"刚刚输入的文字");
}

// Typing that never pauses still gets its draft saved, at most the longest wait
// after the first unsaved change.
TEST_F(HistoryTest, TypingWithoutAPauseStillSavesTheDraftInTime) {
  WorkspacePanel::set_draft_delay_ms(1000);
  WorkspacePanel::set_draft_max_wait_ms(400);
  QSignalSpy saved(panel(), &WorkspacePanel::draft_saved);
  QElapsedTimer typing;
  typing.start();
  QString text;
  // A key every 50 ms for 1.5 s: the quiet second never comes.
  while (typing.elapsed() < 1500 && saved.isEmpty()) {
    text += QChar(u'字');
    input()->setPlainText(text);
    QTest::qWait(50);
  }
  WorkspacePanel::set_draft_max_wait_ms(0);
  ASSERT_FALSE(saved.isEmpty()) << "no draft saved in " << typing.elapsed() << " ms of typing";
  settle();
  const std::optional<Draft> draft = stored_draft();
  ASSERT_TRUE(draft.has_value());
  EXPECT_FALSE(draft->input.empty());
}

// Every end closes the history file, so the file alone (copied without its log)
// holds every entry and the draft.
TEST_F(HistoryTest, TheEndsOfTheProgramLeaveEverythingInTheFileItself) {
  WorkspacePanel::set_draft_delay_ms(600000);
  const QString copy = settings.dir.path() + QStringLiteral("/copy.sqlite3");
  const std::vector<std::pair<const char*, std::function<void()>>> ends = {
      {"exit clean-up", [] { WorkspacePanel::save_all_drafts(); }},
      {"log-out or lost login", [this] { panel()->save_draft_now(); }}};
  std::int64_t entries = 0;
  for (const auto& [what, end] : ends) {
    SCOPED_TRACE(what);
    rewrite(QStringLiteral("保存在主文件里的文章：") + QString::fromUtf8(what));
    ++entries;
    const QString draft_text = QStringLiteral("最后的草稿：") + QString::fromUtf8(what);
    input()->setPlainText(draft_text);
    end();
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(settings.history_path(), copy));
    HistoryStore store;
    ASSERT_TRUE(store.open(QFile::encodeName(copy).toStdString()));
    EXPECT_EQ(store.count(u"writer"), entries);
    const std::optional<Draft> draft = store.load_draft(u"writer");
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->input, test::wide(draft_text));
  }
}

// Damage that the history window's listing meets is told, with where the old file
// went, although later calls of the same listing succeed on the new file.
TEST_F(HistoryTest, AFileMovedAsideByTheListingIsTold) {
  for (int i = 0; i < 40; ++i) rewrite(QString(400, QChar(u'甲' + i)));
  ASSERT_EQ(stored_count(), 40);
  session.history().close();
  {
    HistoryStore fold;  // the last close folds the log into the file
    ASSERT_TRUE(fold.open(QFile::encodeName(settings.history_path()).toStdString()));
  }
  QFile file(settings.history_path());
  const qint64 size = file.size();
  ASSERT_GT(size, 65536);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  const qint64 from = size / 2 / 4096 * 4096;
  ASSERT_TRUE(file.seek(from));
  file.write(QByteArray(size - from, '\xA5'));
  file.close();
  ui.boxes.clear();
  // The window, made ahead, lists again (as after a rewriting) and meets the damage.
  HistoryWindow* w = open_history();
  w->refresh();
  wait_listed(w);
  ASSERT_EQ(ui.boxes.size(), 1u) << (ui.boxes.empty() ? std::string() : ui.texts()[0].toStdString());
  const QString text = ui.texts()[0];
  EXPECT_TRUE(text.startsWith(QStringLiteral("历史记录文件已损坏，已将它移到“") + settings.history_path() +
                              QStringLiteral(".broken-")))
      << text.toStdString();
  EXPECT_TRUE(rows(w).empty());
}

TEST_F(HistoryTest, EmptyBoxesBeforeTheDraftIsReadLeaveItAlone) {
  {
    HistoryStore store;
    ASSERT_TRUE(store.open(QFile::encodeName(settings.history_path()).toStdString()));
    ASSERT_TRUE(store.save_draft(u"early", u"保存过的草稿", u""));
  }
  // The program ends right after the window opened, before the draft came back.
  auto* w = new app::MainWindow(session);
  w->set_account(QStringLiteral("early"));
  WorkspacePanel::save_all_drafts();
  settle();
  EXPECT_EQ(input(w)->toPlainText(), QStringLiteral("保存过的草稿"));
  delete w;
  const std::optional<Draft> draft = stored_draft(QStringLiteral("early"));
  ASSERT_TRUE(draft.has_value());
  EXPECT_EQ(draft->input, u"保存过的草稿");
}

// A history file that cannot be used: one message, then the program works on
// without history (rewritings, drafts, the history window).
TEST_F(HistoryTest, AnUnusableHistoryFileIsSaidOnceAndTheProgramGoesOn) {
  struct Case {
    const char* name;
    std::function<QString()> prepare;  // the file to use
    QString message;
  };
  const QString folder = settings.dir.path();
  sqlite3* holder = nullptr;
  const Case cases[] = {
      {"not a file",
       [&] {
         QFile blocker(folder + QStringLiteral("/blocker"));
         EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
         return folder + QStringLiteral("/blocker/history.sqlite3");
       },
       history_unavailable_text(StoreError::CannotOpen)},
      {"locked by another program",
       [&] {
         const QString path = folder + QStringLiteral("/locked.sqlite3");
         {
           HistoryStore store;
           EXPECT_TRUE(store.open(QFile::encodeName(path).toStdString()));
         }
         EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &holder), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
                   SQLITE_OK);
         return path;
       },
       history_unavailable_text(StoreError::Locked)},
  };
  WorkspacePanel::set_draft_delay_ms(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delete window;
    window = nullptr;
    session.history().set_file(c.prepare());
    ui.boxes.clear();
    window = open_window();
    EXPECT_EQ(ui.texts(), std::vector<QString>{c.message});
    EXPECT_TRUE(session.history().unavailable());

    ui.boxes.clear();
    rewrite(QStringLiteral("我们的文章"));
    rewrite(QStringLiteral("我们的第二篇文章"));
    input()->setPlainText(QStringLiteral("草稿"));
    QTest::qWait(100);
    settle();
    EXPECT_TRUE(ui.boxes.empty()) << ui.texts()[0].toStdString();
    EXPECT_EQ(output()->toPlainText(), PieceService::rewrite(QStringLiteral("我们的第二篇文章")));
    HistoryWindow* w = open_history();
    EXPECT_TRUE(rows(w).empty());
    EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("history_count"))->text(), QStringLiteral("历史记录不可用"));
    EXPECT_EQ(session.history().notices_shown(), 1 + static_cast<int>(&c - cases));
  }
  // Once the other program lets go, the file is used again (no new message).
  sqlite3_close(holder);
  ui.boxes.clear();
  rewrite(QStringLiteral("锁放开以后"));
  EXPECT_FALSE(session.history().unavailable());
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(HistoryTest, ADamagedFileIsMovedAsideSaidOnceAndANewHistoryStarted) {
  delete window;
  window = nullptr;
  const QString path = settings.dir.path() + QStringLiteral("/damaged.sqlite3");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(8192, '\x5A'));
  file.close();
  session.history().set_file(path);
  ui.boxes.clear();
  window = open_window();
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_TRUE(
      ui.texts()[0].startsWith(QStringLiteral("历史记录文件已损坏，已将它移到“") + path + QStringLiteral(".broken-")))
      << ui.texts()[0].toStdString();
  ui.boxes.clear();
  rewrite(QStringLiteral("新的历史"));
  EXPECT_TRUE(ui.boxes.empty());
  HistoryWindow* w = open_history();
  EXPECT_EQ(rows(w), std::vector<QString>{QStringLiteral("新的历史")});
}

}  // namespace
}  // namespace rd::app
