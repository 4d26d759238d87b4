// SPDX-License-Identifier: MIT
// Self-update end to end: the real client program, as a child process, against the
// demo server. The client runs from a copy in a folder of the test's own, under a
// name of the test's own, because a successful update replaces that file and ends
// every process of that name.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "support/child_process.h"

namespace {

QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool wait_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    if (done()) return true;
    QThread::msleep(20);
  }
  return done();
}

// The demo server on free loopback ports with a data folder of its own.
class DemoServer {
 public:
  bool start(const QStringList& extra, QString* error) {
    std::vector<std::string> args{"--data-dir", data_.path().toStdString(), "--exit-with-parent"};
    for (const QString& arg : extra) args.push_back(arg.toStdString());
    std::string why;
    if (!process_.start(RD_DEMO_SERVER_BIN, args, {}, {}, &why)) {
      *error = QString::fromStdString(why);
      return false;
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000 && process_.running()) {
      const QByteArray out = QByteArray::fromStdString(process_.output());
      const qsizetype end = out.indexOf('\n');
      if (!out.startsWith("DEMO-SERVER-READY ") || end < 0) {
        QThread::msleep(20);
        continue;
      }
      for (const QByteArray& field : out.left(end).trimmed().split(' ')) {
        const qsizetype eq = field.indexOf('=');
        if (eq > 0) fields_[field.left(eq).toStdString()] = QString::fromUtf8(field.mid(eq + 1));
      }
      return true;
    }
    *error = QString::fromStdString(process_.output() + process_.errors());
    return false;
  }
  QString value(const std::string& key) const { return fields_.count(key) ? fields_.at(key) : QString(); }
  // A POST on the admin endpoint; true when it was accepted.
  bool admin(const std::string& path, const httplib::Params& params = {}) const {
    httplib::Client cli(value("admin").toStdString());
    QFile token_file(data_.filePath(QStringLiteral("admin-token")));
    if (!token_file.open(QIODevice::ReadOnly)) return false;
    cli.set_bearer_token_auth(token_file.readLine().trimmed().toStdString());
    auto res = cli.Post(path + "?" + httplib::detail::params_to_query_str(params), "", "text/plain");
    return res && res->status == 200;
  }

 private:
  QTemporaryDir data_;
  rd::test::ChildProcess process_;
  std::map<std::string, QString> fields_;
};

// The test's own download host: the published file as it should be, altered, cut
// short, or held back for a while.
class FileHost {
 public:
  // `update_text`, when given, is served as /gx.txt (a hostile update host).
  explicit FileHost(QByteArray file, std::string update_text = {})
      : file_(file.toStdString()), update_text_(std::move(update_text)) {
    server_.Get("/gx.txt", [this](const httplib::Request&, httplib::Response& res) {
      if (update_text_.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(update_text_, "text/plain; charset=GBK");
    });
    // The file and then more than the update text announced.
    server_.Get("/padded", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(file_ + std::string(4096, 'p'), "application/octet-stream");
    });
    server_.Get("/tampered", [this](const httplib::Request&, httplib::Response& res) {
      std::string bytes = file_;
      bytes[bytes.size() / 2] ^= 0x01;
      res.set_content(bytes, "application/octet-stream");
    });
    // Half the announced length, a pause (so the answer has clearly begun), then the
    // connection goes.
    server_.Get("/cut", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(file_.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                   return false;
                                 }
                                 return sink.write(file_.data(), file_.size() / 2);
                               });
    });
    // The first 10 KB at once, the rest once released (or after 20 s).
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(file_.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) {
                                   for (int i = 0; i < 2000 && !released_; ++i)
                                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                   return sink.write(file_.data() + offset, file_.size() - offset);
                                 }
                                 return sink.write(file_.data(), std::min<size_t>(10240, file_.size()));
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FileHost() {
    released_ = true;
    server_.stop();
    thread_.join();
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void release() { released_ = true; }

 private:
  std::string file_;
  std::string update_text_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> released_{false};
};

struct ClientRun {
  bool finished = false;
  bool stopped = false;  // ended by the test once the awaited text showed
  bool crashed = false;  // ended by a signal (the swap script's Taskkill)
  int exit_code = -1;
  QString err;
  qint64 ms = 0;
  bool has(const QString& text) const { return err.contains(text); }
};

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* bin : {RD_DEMO_SERVER_BIN, RD_CLIENT_BIN, RD_UPDATE_PROBE_BIN})
      if (!QFileInfo(QString::fromUtf8(bin)).isExecutable()) GTEST_SKIP() << bin << " is not built";
    ASSERT_TRUE(root_.isValid());
    app_dir_ = root_.path() + QStringLiteral("/app dir");
    ASSERT_TRUE(QDir().mkpath(app_dir_));
    probe_ = read_all(QStringLiteral(RD_UPDATE_PROBE_BIN));
    probe_path_ = root_.path() + QStringLiteral("/update_probe");
    ASSERT_TRUE(QFile::copy(QStringLiteral(RD_UPDATE_PROBE_BIN), probe_path_));
    client_ = read_all(QStringLiteral(RD_CLIENT_BIN));
    ASSERT_FALSE(client_.isEmpty());
  }

  // Copies the client into the app folder as `name` and starts the demo server
  // publishing the probe as `version`.
  void install_and_publish(const QString& name, const QString& version) {
    exe_ = app_dir_ + QLatin1Char('/') + name;
    ASSERT_TRUE(QFile::copy(QStringLiteral(RD_CLIENT_BIN), exe_));
    ASSERT_TRUE(QFile::setPermissions(exe_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QString error;
    ASSERT_TRUE(server_.start({QStringLiteral("--publish-version"), version, QStringLiteral("--publish-file"),
                               probe_path_, QStringLiteral("--publish-log"), QStringLiteral("修正了登录\\n加快了改写")},
                              &error))
        << error.toStdString();
  }

  // Runs the installed client with the update test switches until it ends, or, with
  // `stop_at`, until that text shows on its standard error (then it is ended).
  ClientRun run_client(const std::map<QString, QString>& extra, int limit_ms = 30000, const QString& stop_at = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("REWRITE_DESK_SITE_ROOT"), server_.value("site_root"));
    env.insert(QStringLiteral("REWRITE_DESK_UPDATE_URL"), server_.value("update_url"));
    env.insert(QStringLiteral("REWRITE_DESK_CONNECTIVITY_URL"), server_.value("connectivity_url"));
    env.insert(QStringLiteral("REWRITE_DESK_CA_FILE"), server_.value("ca_file"));
    env.insert(QStringLiteral("REWRITE_DESK_UPDATE_PUBLIC_KEY"), server_.value("update_public_key"));
    env.insert(QStringLiteral("RD_TEST_CONFIG_DIR"), root_.path());
    env.insert(QStringLiteral("RD_TEST_UPDATE_TRACE"), QStringLiteral("1"));
    env.remove(QStringLiteral("RD_TEST_BOX_ANSWERS"));
    for (const auto& [k, v] : extra) env.insert(k, v);
    std::vector<std::string> environment;
    for (const QString& entry : env.toStringList()) environment.push_back(entry.toStdString());
    rd::test::ChildProcess client;
    QElapsedTimer t;
    t.start();
    ClientRun run;
    // Not the executable's folder as working folder.
    if (!client.start(exe_.toStdString(), {}, environment, root_.path().toStdString())) return run;
    const std::string stop_text = stop_at.toStdString();
    while (t.elapsed() < limit_ms && client.running()) {
      if (!stop_text.empty() && client.errors().find(stop_text) != std::string::npos) {
        run.stopped = true;
        break;
      }
      QThread::msleep(20);
    }
    run.finished = run.stopped || client.wait_for_exit(100);
    client.kill();
    run.ms = t.elapsed();
    run.crashed = !run.stopped && client.crashed();
    run.exit_code = run.stopped ? 0 : client.exit_code();
    run.err = QString::fromStdString(client.errors());
    return run;
  }

  QStringList app_files() const { return QDir(app_dir_).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
  QString marker() const { return app_dir_ + QStringLiteral("/update-probe-started.txt"); }

  QTemporaryDir root_;
  QString app_dir_;
  QString exe_;
  QString probe_path_;
  QByteArray probe_;
  QByteArray client_;
  DemoServer server_;
};

const QString kQuestion = QStringLiteral("RD-MESSAGE-BOX 信息：: 软件版本已更新至：2.4，是否更新？");

TEST_F(SelfUpdate, NoQuestionWhenThePublishedVersionIsTheBuiltInOneOrTheTextIsMissing) {
  install_and_publish(QStringLiteral("rewrite-desk"), QStringLiteral("2.3"));
  // A box would be answered "No", which ends the program before the login shows.
  const std::map<QString, QString> env{{QStringLiteral("RD_TEST_BOX_ANSWERS"), QStringLiteral("No")}};
  const QString shown = QStringLiteral("RD-UPDATE login shown");
  ClientRun same = run_client(env, 30000, shown);
  EXPECT_TRUE(same.stopped) << same.err.toStdString();
  EXPECT_FALSE(same.has(QStringLiteral("RD-MESSAGE-BOX"))) << same.err.toStdString();

  // 2.4 published, but the update text answers 404: no update is offered.
  ASSERT_TRUE(server_.admin("/admin/publish", {{"version", "2.4"}}));
  ASSERT_TRUE(server_.admin("/admin/update", {{"down", "1"}}));
  ClientRun down = run_client(env, 30000, shown);
  EXPECT_TRUE(down.stopped) << down.err.toStdString();
  EXPECT_FALSE(down.has(QStringLiteral("RD-MESSAGE-BOX"))) << down.err.toStdString();

  // No connection: the message, no login window, and the program ends by itself.
  auto no_net = env;
  no_net[QStringLiteral("REWRITE_DESK_CONNECTIVITY_URL")] = QStringLiteral("http://127.0.0.1:9/generate_204");
  ClientRun offline = run_client(no_net, 30000);
  ASSERT_TRUE(offline.finished) << "the program did not end after the no-connection message";
  EXPECT_EQ(offline.exit_code, 0);
  EXPECT_TRUE(offline.has(QStringLiteral("RD-MESSAGE-BOX 信息：: 您未联网，暂时无法使用此服务。")))
      << offline.err.toStdString();
  EXPECT_FALSE(offline.has(QStringLiteral("RD-UPDATE login shown")));
  EXPECT_EQ(app_files(), QStringList{QStringLiteral("rewrite-desk")});
}

TEST_F(SelfUpdate, DecliningEndsTheProgramAtOnce) {
  install_and_publish(QStringLiteral("rewrite-desk"), QStringLiteral("2.4"));
  ClientRun run = run_client({{QStringLiteral("RD_TEST_BOX_ANSWERS"), QStringLiteral("No")}}, 30000);
  ASSERT_TRUE(run.finished);
  EXPECT_FALSE(run.crashed);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.has(kQuestion)) << run.err.toStdString();
  // The program does not end without saying why: one box after the question.
  EXPECT_EQ(run.err.count(QStringLiteral("RD-MESSAGE-BOX")), 2) << run.err.toStdString();
  EXPECT_TRUE(
      run.has(QStringLiteral("RD-MESSAGE-BOX 信息：: 您选择了暂不更新。当前版本已无法继续使用，程序即将退出。")))
      << run.err.toStdString();
  EXPECT_FALSE(run.has(QStringLiteral("update window shown")));
  EXPECT_FALSE(run.has(QStringLiteral("login shown")));
  EXPECT_EQ(app_files(), QStringList{QStringLiteral("rewrite-desk")});
  EXPECT_EQ(read_all(exe_), client_);
}

TEST_F(SelfUpdate, AcceptingDownloadsChecksSwapsAndStartsTheNewVersion) {
  // A renamed executable with a space in its name: the script names it quoted.
  const QString name = QStringLiteral("Rewrite Desk %1").arg(::getpid());
  install_and_publish(name, QStringLiteral("2.4"));
  ClientRun run = run_client({{QStringLiteral("RD_TEST_BOX_ANSWERS"), QStringLiteral("Yes")},
                              {QStringLiteral("RD_TEST_UPDATE_CLICK"), QStringLiteral("now")}});
  ASSERT_TRUE(run.finished);
  EXPECT_TRUE(run.crashed) << "the swap script should have ended the program; exit " << run.exit_code << "\n"
                           << run.err.toStdString();
  EXPECT_TRUE(run.has(kQuestion)) << run.err.toStdString();
  EXPECT_TRUE(run.has(QStringLiteral("RD-UPDATE update window shown")));
  EXPECT_TRUE(run.has(QStringLiteral("RD-UPDATE downloading http://127.0.0.1:")));
  // The progress of the last block, then the countdown.
  EXPECT_TRUE(run.has(QStringLiteral("progress bar=10000 percent=已完成：100% size="))) << run.err.toStdString();
  EXPECT_TRUE(run.has(QStringLiteral("KB/秒")));
  for (int s : {3, 2, 1}) EXPECT_TRUE(run.has(QStringLiteral("countdown 更新完毕，等待%1秒自动运行新版本……").arg(s)));
  EXPECT_TRUE(run.has(QStringLiteral("RD-UPDATE swap")));
  EXPECT_GE(run.ms, 3000) << "the countdown was cut short";

  ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(marker()); }, 20000)) << "the new version did not start";
  const QList<QByteArray> lines = read_all(marker()).split('\n');
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(QString::fromUtf8(lines[0]), QDir(app_dir_).canonicalPath());  // started in its folder
  EXPECT_EQ(QString::fromUtf8(lines[1]), QFileInfo(exe_).canonicalFilePath());
  EXPECT_EQ(read_all(exe_), probe_) << "the executable was not replaced by the download";
  ASSERT_TRUE(wait_until([&] { return !QFileInfo::exists(app_dir_ + QStringLiteral("/update1.bat")); }, 5000));
  EXPECT_EQ(app_files(), (QStringList{name, QStringLiteral("update-probe-started.txt")}));
}

TEST_F(SelfUpdate, ABadOrIncompleteDownloadLeavesTheExecutableAsItWas) {
  install_and_publish(QStringLiteral("rewrite-desk-bad"), QStringLiteral("2.4"));
  FileHost host(probe_);
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"/tampered", "RD-MESSAGE-BOX 信息：: 更新文件校验失败，已取消更新。"},
      {"/cut", "RD-MESSAGE-BOX 信息：: 读文件出错!"},
      // More bytes than the update text's "文件大小" announces.
      {"/padded", "RD-MESSAGE-BOX 信息：: 更新文件超出大小上限，已取消更新。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The published (signed) file, announced at an address that serves other bytes.
    ASSERT_TRUE(server_.admin("/admin/publish", {{"version", "2.4"}, {"url", host.url(c.path)}}));
    ClientRun run = run_client({{QStringLiteral("RD_TEST_BOX_ANSWERS"), QStringLiteral("Yes")},
                                {QStringLiteral("RD_TEST_UPDATE_CLICK"), QStringLiteral("now")}});
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.crashed) << run.err.toStdString();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.has(QString::fromUtf8(c.message))) << run.err.toStdString();
    EXPECT_FALSE(run.has(QStringLiteral("countdown")));
    EXPECT_FALSE(run.has(QStringLiteral("RD-UPDATE swap")));
    EXPECT_EQ(read_all(exe_), client_) << "the executable changed";
    EXPECT_FALSE(QFileInfo::exists(app_dir_ + QStringLiteral("/update1.bat")));
    EXPECT_FALSE(QFileInfo::exists(marker()));
    // Nothing of a failed download stays beside the executable.
    EXPECT_EQ(app_files(), QStringList{QStringLiteral("rewrite-desk-bad")});
  }
}

TEST_F(SelfUpdate, ASignedUpdateServedCompressedIsCheckedAndSwappedIn) {
  const QString name = QStringLiteral("rewrite-desk-gzip-%1").arg(::getpid());
  install_and_publish(name, QStringLiteral("2.4"));
  ASSERT_TRUE(server_.admin("/admin/publish", {{"gzip", "1"}}));
  ClientRun run = run_client({{QStringLiteral("RD_TEST_BOX_ANSWERS"), QStringLiteral("Yes")},
                              {QStringLiteral("RD_TEST_UPDATE_CLICK"), QStringLiteral("now")}});
  ASSERT_TRUE(run.finished);
  EXPECT_TRUE(run.crashed) << "the swap script should have ended the program; exit " << run.exit_code << "\n"
                           << run.err.toStdString();
  EXPECT_FALSE(run.has(QStringLiteral("更新文件校验失败"))) << run.err.toStdString();
  // The announced Content-Length counted the compressed bytes; the progress goes by
  // the published size instead and ends at 100%.
  EXPECT_TRUE(run.has(QStringLiteral("progress bar=10000 percent=已完成：100% size="))) << run.err.toStdString();
  EXPECT_TRUE(run.has(QStringLiteral("RD-UPDATE swap")));
  ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(marker()); }, 20000)) << "the new version did not start";
  EXPECT_EQ(read_all(exe_), probe_) << "the executable was not replaced by the unpacked download";
}

TEST_F(SelfUpdate, AnOlderSignedReleaseIsNeverInstalled) {
  install_and_publish(QStringLiteral("rewrite-desk-old"), QStringLiteral("2.2"));
  // As the vendor published it: older than the running 2.3, so nothing is offered
  // (a box would be answered "No", which ends the program before the login shows).
  ClientRun as_published = run_client({{QStringLiteral("RD_TEST_BOX_ANSWERS"), QStringLiteral("No")}}, 30000,
                                      QStringLiteral("RD-UPDATE login shown"));
  EXPECT_TRUE(as_published.stopped) << as_published.err.toStdString();
  EXPECT_FALSE(as_published.has(QStringLiteral("RD-MESSAGE-BOX"))) << as_published.err.toStdString();

  // The same text and signature on the path with the version raised to 9.9: offered,
  // downloaded, and refused, since the signature names 2.2.
  httplib::Client update_host(server_.value("update_url").section(QLatin1Char('/'), 0, 2).toStdString());
  auto text = update_host.Get("/gx.txt");
  ASSERT_TRUE(text && text->status == 200);
  // "版本号：【" in code page 936, then the version (the download address keeps its 2.2).
  const std::string version_marker = "\xb0\xe6\xb1\xbe\xba\xc5\xa3\xba\xa1\xbe";
  std::string raised = text->body;
  const std::size_t at = raised.find(version_marker + "2.2");
  ASSERT_NE(at, std::string::npos);
  raised.replace(at + version_marker.size(), 3, "9.9");
  FileHost hostile(probe_, raised);
  ClientRun run =
      run_client({{QStringLiteral("RD_TEST_BOX_ANSWERS"), QStringLiteral("Yes")},
                  {QStringLiteral("RD_TEST_UPDATE_CLICK"), QStringLiteral("now")},
                  {QStringLiteral("REWRITE_DESK_UPDATE_URL"), QString::fromStdString(hostile.url("/gx.txt"))}});
  ASSERT_TRUE(run.finished);
  EXPECT_FALSE(run.crashed) << run.err.toStdString();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.has(QStringLiteral("RD-MESSAGE-BOX 信息：: 软件版本已更新至：9.9，是否更新？")))
      << run.err.toStdString();
  EXPECT_TRUE(run.has(QStringLiteral("RD-UPDATE progress"))) << "the download did not run";
  EXPECT_TRUE(run.has(QStringLiteral("RD-MESSAGE-BOX 信息：: 更新文件校验失败，已取消更新。")))
      << run.err.toStdString();
  EXPECT_FALSE(run.has(QStringLiteral("RD-UPDATE swap")));
  EXPECT_EQ(read_all(exe_), client_) << "the executable changed";
  EXPECT_EQ(app_files(), QStringList{QStringLiteral("rewrite-desk-old")});
}

TEST_F(SelfUpdate, AnUpdateThatCannotBeStartedSaysSoAndLeavesNothing) {
  struct Case {
    const char* what;
    QString name;
    bool block_script;  // a folder stands where the swap script must be written
    bool downloads;     // the download runs before the failure shows
    const char* message;
  } cases[] = {
      {"a name the script's code page lacks", QStringLiteral("rewrite-desk-😀"), false, false,
       "RD-MESSAGE-BOX 信息：: 程序的文件名含有更新脚本无法写入的字符，无法自动更新。请将程序改名后重新运行。"},
      {"the script cannot be written", QStringLiteral("rewrite-desk-blocked"), true, true,
       "RD-MESSAGE-BOX 信息：: 无法启动更新程序，更新未完成，当前版本保持不变。"},
  };
  bool started = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(app_dir_).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(app_dir_));
    if (!started) {
      install_and_publish(c.name, QStringLiteral("2.4"));
      started = true;
    } else {
      exe_ = app_dir_ + QLatin1Char('/') + c.name;
      ASSERT_TRUE(QFile::copy(QStringLiteral(RD_CLIENT_BIN), exe_));
      ASSERT_TRUE(QFile::setPermissions(exe_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    if (c.block_script) {
      ASSERT_TRUE(QDir(app_dir_).mkdir(QStringLiteral("update1.bat")));
    }
    ClientRun run = run_client({{QStringLiteral("RD_TEST_BOX_ANSWERS"), QStringLiteral("Yes")},
                                {QStringLiteral("RD_TEST_UPDATE_CLICK"), QStringLiteral("now")}});
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.crashed) << run.err.toStdString();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.has(QString::fromUtf8(c.message))) << run.err.toStdString();
    EXPECT_EQ(run.has(QStringLiteral("RD-UPDATE progress")), c.downloads) << run.err.toStdString();
    EXPECT_EQ(read_all(exe_), client_) << "the executable changed";
    EXPECT_FALSE(QFileInfo::exists(marker()));
    // QDir::Files: the folder in the script's place is not listed.
    EXPECT_EQ(app_files(), QStringList{c.name}) << "update.exe.tmp or the script stayed";
  }
}

TEST_F(SelfUpdate, ClosingDuringASlowDownloadAsksOkEndsCancelGoesOn) {
  // Its own name: the Cancel run swaps, and the swap ends every process of that name.
  install_and_publish(QStringLiteral("rewrite-desk-slow-%1").arg(::getpid()), QStringLiteral("2.4"));
  FileHost host(probe_);
  ASSERT_TRUE(server_.admin("/admin/publish", {{"version", "2.4"}, {"url", host.url("/slow")}}));
  const QString asked = QStringLiteral("RD-MESSAGE-BOX 询问: 退出后将无法更新完成，是否退出？");

  ClientRun ok = run_client({{QStringLiteral("RD_TEST_BOX_ANSWERS"), QStringLiteral("Yes,Ok")},
                             {QStringLiteral("RD_TEST_UPDATE_CLICK"), QStringLiteral("now")},
                             {QStringLiteral("RD_TEST_UPDATE_CLOSE_AFTER_MS"), QStringLiteral("1000")}});
  ASSERT_TRUE(ok.finished);
  EXPECT_FALSE(ok.crashed);
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_TRUE(ok.has(QStringLiteral("RD-UPDATE progress"))) << "the download had not begun";
  EXPECT_TRUE(ok.has(asked)) << ok.err.toStdString();
  EXPECT_TRUE(ok.has(QStringLiteral("RD-UPDATE closed while downloading")));
  EXPECT_FALSE(ok.has(QStringLiteral("countdown")));
  EXPECT_LT(ok.ms, 15000) << "the program waited for the download";
  EXPECT_EQ(read_all(exe_), client_);
  EXPECT_FALSE(QFileInfo::exists(app_dir_ + QStringLiteral("/update1.bat")));

  // Cancel: the download goes on once the host lets it, and the update completes.
  std::thread releaser([&host] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    host.release();
  });
  ClientRun cancel = run_client({{QStringLiteral("RD_TEST_BOX_ANSWERS"), QStringLiteral("Yes,Cancel")},
                                 {QStringLiteral("RD_TEST_UPDATE_CLICK"), QStringLiteral("now")},
                                 {QStringLiteral("RD_TEST_UPDATE_CLOSE_AFTER_MS"), QStringLiteral("1000")}});
  releaser.join();
  ASSERT_TRUE(cancel.finished);
  EXPECT_TRUE(cancel.has(asked)) << cancel.err.toStdString();
  EXPECT_FALSE(cancel.has(QStringLiteral("closed while downloading")));
  EXPECT_TRUE(cancel.has(QStringLiteral("RD-UPDATE swap"))) << cancel.err.toStdString();
  ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(marker()); }, 20000));
  EXPECT_EQ(read_all(exe_), probe_);
}

}  // namespace
