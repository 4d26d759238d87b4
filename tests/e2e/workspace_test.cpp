// SPDX-License-Identifier: MIT
// The workspace against the demo server: a writer opens a 7,000-character article
// saved in GB18030, rewrites it in pieces, runs out of credits in the middle, buys
// more and resumes (each piece charged once), sees what changed and the change rate,
// and finds the rewriting in the history; nothing of the password is in the history
// file. And the program's lost-login end: the text typed just before is back in the
// boxes at the next login.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QStringEncoder>
#include <QTreeWidget>

#include "app/session/session.h"
#include "app/workspace/history_window.h"
#include "app/login/login.h"
#include "app/rewriting/piece_rewriting.h"
#include "app/ui/qt_text.h"
#include "app/rewriting/result_compare.h"
#include "app/workspace/workspace_panel.h"
#include "client_fixture.h"
#include "platform/md5.h"
#include "screenshot.h"
#include "support/child_process.h"
#include "workspace/splitter.h"

namespace rd::app {
namespace {

using test::DemoServer;

// Two sentences whose rewriting by the demo service is known word for word.
const QString kSentence1 = QStringLiteral("我们发现这个方法非常重要。");
const QString kRewritten1 = QStringLiteral("咱们察觉这个方式十分关键。");
const QString kSentence2 = QStringLiteral("我们非常喜欢简单的方法，但是结果仍然重要。");
const QString kRewritten2 = QStringLiteral("咱们十分喜爱容易的方式，不过成果依然关键。");

QString long_article() {
  QString text;
  for (int i = 1; i <= 26; ++i) text += QStringLiteral("【%1】").arg(i) + (kSentence1 + kSentence2).repeated(8) + '\n';
  return text;
}

QString rewritten(QString text) { return text.replace(kSentence1, kRewritten1).replace(kSentence2, kRewritten2); }

class WorkspaceAgainstDemoServer : public test::RewritingFixture {
 protected:
  void settle() {
    for (int i = 0; i < 3; ++i) {
      session.history().wait_idle();
      QCoreApplication::processEvents();
    }
    if (main) {
      ASSERT_TRUE(QTest::qWaitFor([this] { return !main->workspace()->compare()->busy(); }, 10000));
    }
  }
  long long credits_of(const QString& account) {
    const QByteArray state = server.admin(QStringLiteral("/admin/state"), false);
    const qsizetype at = state.indexOf("\"name\":\"" + account.toUtf8() + "\"");
    if (at < 0) return -1;
    const qsizetype key = state.indexOf("\"credits\":", at);
    return state.mid(key + 10, state.indexOf(',', key) - key - 10).toLongLong();
  }
  template <class W>
  W* control(const char* name) {
    W* w = main->findChild<W*>(QString::fromUtf8(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void click_and_wait(const char* button) {
    QTest::mouseClick(control<QAbstractButton>(button), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 60000));
    settle();
  }
};

TEST_F(WorkspaceAgainstDemoServer, AGb18030ArticleIsRewrittenInPiecesThroughARefusalAndFoundInTheHistory) {
  log_in_as(QStringLiteral("regdemo"), QStringLiteral("regdemo123"));
  const QString article = long_article();
  ASSERT_GT(article.size(), 7000);

  // The article as an older Chinese editor saved it, opened through the button.
  const QString path = settings.dir.path() + QStringLiteral("/长文章.txt");
  {
    QStringEncoder encoder("GB18030");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encoder.encode(article));
  }
  WorkspacePanel::set_file_chooser([&](bool save, const QString&) { return save ? QString() : path; });
  QTest::mouseClick(control<QAbstractButton>("open_file_button"), Qt::LeftButton);
  WorkspacePanel::set_file_chooser({});
  // Read off the GUI thread: in the box once the reading's answer is in.
  ASSERT_TRUE(QTest::qWaitFor([&] { return input->toPlainText() == article; }, 10000));
  ASSERT_TRUE(control<QAbstractButton>("piece_button")->isVisible());

  // Credits for two pieces and a bit: the third is refused.
  const std::u16string original(wide_view(article));
  const std::vector<TextPiece> pieces = split_text(original);
  ASSERT_GE(pieces.size(), 4u);
  auto cost = [&](std::size_t i) { return static_cast<long long>((pieces[i].length + 99) / 100); };
  server.admin(QStringLiteral("/admin/account?name=regdemo&credits=%1").arg(cost(0) + cost(1) + cost(2) - 1));
  click_and_wait("piece_button");

  const QUrl site(server.value(QStringLiteral("site_root")));
  EXPECT_EQ(ui.texts(), std::vector<QString>{refusal_message(text_of(server.value(QStringLiteral("site_root"))))});
  EXPECT_EQ(ui.opened, std::vector<QUrl>{site});
  EXPECT_EQ(credits_of(QStringLiteral("regdemo")), cost(2) - 1);
  const QString partial = output->toPlainText();
  const qsizetype rest = partial.indexOf(qstr_wide(original.substr(pieces[2].begin, pieces[2].length)));
  ASSERT_GT(rest, 0);
  EXPECT_EQ(partial.left(rest), rewritten(article.left(static_cast<qsizetype>(pieces[2].begin))));
  EXPECT_EQ(partial.mid(rest), article.mid(static_cast<qsizetype>(pieces[2].begin)));
  EXPECT_EQ(control<QProgressBar>("piece_progress")->format(), piece_progress_text(3, pieces.size()));
  EXPECT_EQ(status->text(), QStringLiteral("转换失败"));
  test::save_screenshot(main, QStringLiteral("e2e_pieces_refused_in_the_middle"));

  // More credits, and the run goes on at the refused piece.
  server.admin(QStringLiteral("/admin/account?name=regdemo&credits=1000"));
  ui.boxes.clear();
  click_and_wait("piece_resume_button");
  EXPECT_TRUE(ui.boxes.empty()) << ui.texts()[0].toStdString();
  long long rest_cost = 0;
  for (std::size_t i = 2; i < pieces.size(); ++i) rest_cost += cost(i);
  EXPECT_EQ(credits_of(QStringLiteral("regdemo")), 1000 - rest_cost);  // every piece charged once
  EXPECT_EQ(output->toPlainText(), rewritten(article));
  EXPECT_EQ(status->text(), QStringLiteral("转换成功"));
  EXPECT_EQ(output_count->text(), QString::number(rewritten(article).size()));

  // What changed, and how much.
  auto* rate = control<QLabel>("change_rate_label");
  EXPECT_TRUE(rate->text().startsWith(QStringLiteral("改写率 "))) << rate->text().toStdString();
  QTest::mouseClick(control<QAbstractButton>("compare_button"), Qt::LeftButton);
  settle();
  EXPECT_EQ(control<QTextEdit>("compare_view")->toPlainText(), rewritten(article));
  test::save_screenshot(main, QStringLiteral("e2e_compare_view"));

  // In the history: the run that stopped and the one that finished, newest first,
  // found by words of the result.
  HistoryWindow* history = main->workspace()->show_history();
  history->findChild<QLineEdit*>(QStringLiteral("history_search"))->setText(QStringLiteral("察觉这个方式"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !history->busy(); }, 10000));
  settle();
  auto* list = history->findChild<QTreeWidget*>(QStringLiteral("history_list"));
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(1), outcome_text(RewriteOutcome::Rewritten));
  EXPECT_EQ(list->topLevelItem(1)->text(1), outcome_text(RewriteOutcome::Partial));
  test::save_screenshot(history, QStringLiteral("e2e_history_window"));
  delete history;

  // Nothing of the password reached the history file.
  session.history().wait_idle();
  QByteArray stored;
  for (const QString& name : {settings.history_path(), settings.history_path() + QStringLiteral("-wal")}) {
    QFile file(name);
    if (file.open(QIODevice::ReadOnly)) stored += file.readAll();
  }
  ASSERT_GT(stored.size(), 0);
  EXPECT_TRUE(stored.contains(QStringLiteral("【1】").toUtf8()));  // the search above would say so too
  const QString password = QStringLiteral("regdemo123");
  EXPECT_FALSE(stored.contains(password.toUtf8()));
  EXPECT_FALSE(stored.contains(QByteArray(reinterpret_cast<const char*>(password.utf16()), password.size() * 2)));
  EXPECT_FALSE(stored.contains(QByteArray::fromStdString(password_digest(password))));
}

// Start-up leaves the history alone: the program runs to its login window and ends
// without opening the file, so even a damaged one is neither touched nor reported.
TEST_F(WorkspaceAgainstDemoServer, StartUpToTheLoginWindowNeverOpensTheHistory) {
  QProcessEnvironment env = server.client_environment();
  const QString folder = env.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/rewrite-desk");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QByteArray damaged(4096, '\x5A');
  {
    QFile file(folder + QStringLiteral("/history.sqlite3"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(damaged);
  }
  env.insert(QStringLiteral("RD_TEST_EXIT_WHEN_SHOWN"), QStringLiteral("1"));
  env.insert(QStringLiteral("RD_TEST_BOX_ANSWERS"), QStringLiteral("Ok"));
  env.insert(QStringLiteral("RD_TEST_CONFIG_DIR"), settings.dir.path());
  test::ChildProcess client;
  std::string why;
  ASSERT_TRUE(client.start(RD_CLIENT_BIN, {}, DemoServer::entries(env), {}, &why)) << why;
  ASSERT_TRUE(client.wait_for_exit(30000)) << client.errors();
  EXPECT_EQ(client.exit_code(), 0) << client.errors();
  EXPECT_EQ(client.errors().find("RD-MESSAGE-BOX"), std::string::npos) << client.errors();
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("history.sqlite3")});
  QFile file(folder + QStringLiteral("/history.sqlite3"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), damaged);
}

// The lost login ends the program at once, without its clean-up: the text typed
// a moment before (the drafts' pause not yet over) is saved on the way out and is
// back in the boxes at the next login.
TEST_F(WorkspaceAgainstDemoServer, TheDraftSurvivesALostLogin) {
  const QString typed = QStringLiteral("正在写的文章，还没改写 😀");
  const QString result = QStringLiteral("上一次的结果");
  QProcessEnvironment env = server.client_environment();
  test::ChildProcess probe;
  std::string why;
  ASSERT_TRUE(probe.start(RD_DRAFT_PROBE_BIN,
                          {settings.dir.path().toStdString(), "vipdemo", "vipdemo123", DemoServer::kCaptcha,
                           typed.toStdString(), result.toStdString()},
                          DemoServer::entries(env), {}, &why))
      << why;
  auto wait_for = [&](const char* text, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && probe.errors().find(text) == std::string::npos && probe.running()) QTest::qWait(50);
    return probe.errors().find(text) != std::string::npos;
  };
  ASSERT_TRUE(wait_for("PROBE-TYPED", 30000)) << probe.errors();
  server.admin(QStringLiteral("/admin/login/take-over?account=vipdemo"));
  EXPECT_TRUE(wait_for("你的登录已到期，或已在其它地方登录", 20000)) << probe.errors();
  ASSERT_TRUE(probe.wait_for_exit(20000));
  EXPECT_FALSE(probe.crashed());

  // The next login, with the history file the program used.
  session.history().set_file(env.value(QStringLiteral("XDG_DATA_HOME")) +
                             QStringLiteral("/rewrite-desk/history.sqlite3"));
  log_in_as(QStringLiteral("vipdemo"), QStringLiteral("vipdemo123"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return input->toPlainText() == typed; }, 10000))
      << input->toPlainText().toStdString();
  EXPECT_EQ(output->toPlainText(), result);
  EXPECT_EQ(status->text(), QStringLiteral("已恢复上次的草稿"));
  EXPECT_TRUE(ui.boxes.empty());
}

}  // namespace
}  // namespace rd::app
