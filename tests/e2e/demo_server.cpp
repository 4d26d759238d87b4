// SPDX-License-Identifier: MIT
#include "demo_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "base/text.h"
#include "web/web_request.h"

namespace rd::test {

// Only checks that the path built in as RD_DEMO_SERVER_BIN names an executable file; nothing is
// run.
bool DemoServer::available() { return QFileInfo(QStringLiteral(RD_DEMO_SERVER_BIN)).isExecutable(); }

bool DemoServer::start(QString* error) {
  std::string why;
  // The title account name and password passed here are exported again below, so the two places
  // must stay in step.
  if (!process_.start(RD_DEMO_SERVER_BIN,
                      {"--data-dir", data_dir_.path().toStdString(), "--exit-with-parent", "--fixed-captcha", kCaptcha,
                       "--title-account-name", "13800000000", "--title-account-password", "demoTitle01"},
                      {}, {}, &why)) {
    *error = QStringLiteral("demo-server did not start: ") + QString::fromStdString(why);
    return false;
  }
  QElapsedTimer timer;
  timer.start();
  // Polls the child's output every 20 ms for up to 30 s, until a complete READY line appears or
  // the child exits.
  while (timer.elapsed() < 30000) {
    const QByteArray out = QByteArray::fromStdString(process_.output());
    const qsizetype at = out.indexOf("DEMO-SERVER-READY ");
    // The line counts only once its newline has arrived, so a half-written line such as
    // "DEMO-SERVER-READY site_root=..." without '\n' waits for the next round.
    const qsizetype end = at < 0 ? -1 : out.indexOf('\n', at);
    if (end >= 0) {
      const QString line = QString::fromUtf8(out.mid(at, end - at)).trimmed();
      for (const QString& field : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype eq = field.indexOf(QLatin1Char('='));
        // Each space-separated "key=value" field is stored under the text before its first '='.
        // Fields with no '=' or starting with '=' are skipped, which drops the marker word itself,
        // and a repeated key keeps its last value.
        if (eq > 0) fields_[field.left(eq)] = field.mid(eq + 1);
      }
      // Exported into this process so that an in-process client and client_environment() both see
      // the server's addresses; a key missing from the line becomes an empty variable.
      qputenv("REWRITE_DESK_SITE_ROOT", value(QStringLiteral("site_root")).toUtf8());
      qputenv("REWRITE_DESK_UPDATE_URL", value(QStringLiteral("update_url")).toUtf8());
      qputenv("REWRITE_DESK_CONNECTIVITY_URL", value(QStringLiteral("connectivity_url")).toUtf8());
      qputenv("REWRITE_DESK_TITLE_ACCOUNT_HOST", value(QStringLiteral("title_account_host")).toUtf8());
      qputenv("REWRITE_DESK_TITLE_HOST", value(QStringLiteral("title_host")).toUtf8());
      qputenv("REWRITE_DESK_CA_FILE", value(QStringLiteral("ca_file")).toUtf8());
      qputenv("REWRITE_DESK_UPDATE_PUBLIC_KEY", value(QStringLiteral("update_public_key")).toUtf8());
      qputenv("REWRITE_DESK_TITLE_ACCOUNT_NAME", "13800000000");
      qputenv("REWRITE_DESK_TITLE_ACCOUNT_PASSWORD", "demoTitle01");
      return true;
    }
    // A child that has exited will never print the line, so the wait ends early and the error
    // carries its stdout and stderr.
    if (!process_.running()) break;
    QThread::msleep(20);
  }
  *error = QStringLiteral("demo-server did not report ready: ") + QString::fromStdString(process_.output()) +
           QString::fromStdString(process_.errors());
  return false;
}

void DemoServer::stop() { process_.stop(); }

DemoServer::~DemoServer() { stop(); }

// The URL is the "admin" field with the path appended, e.g. admin "X" and "/admin/update?down=1"
// give "X/admin/update?down=1". The token is read from the data folder on each call.
QByteArray DemoServer::admin(const QString& path_and_query, bool post) const {
  WebRequestParams params;
  params.method = post ? HttpMethod::Post : HttpMethod::Get;
  Text headers = "Authorization: Bearer " + admin_token();
  // The pointer is to a local that lives until web_request returns.
  params.headers = &headers;
  const Bytes body = web_request((value(QStringLiteral("admin")) + path_and_query).toStdString(), params);
  return QByteArray(reinterpret_cast<const char*>(body.data()), static_cast<qsizetype>(body.size()));
}

std::string DemoServer::admin_token() const {
  QFile file(data_dir_.filePath(QStringLiteral("admin-token")));
  // An unreadable token file yields an empty token.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readLine().trimmed().toStdString();
}

QProcessEnvironment DemoServer::client_environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Copies the values as they stand in this process now, including any a test has overwritten with
  // qputenv since start().
  for (const char* name :
       {"REWRITE_DESK_SITE_ROOT", "REWRITE_DESK_UPDATE_URL", "REWRITE_DESK_CONNECTIVITY_URL",
        "REWRITE_DESK_TITLE_ACCOUNT_HOST", "REWRITE_DESK_TITLE_HOST", "REWRITE_DESK_CA_FILE",
        "REWRITE_DESK_UPDATE_PUBLIC_KEY", "REWRITE_DESK_TITLE_ACCOUNT_NAME", "REWRITE_DESK_TITLE_ACCOUNT_PASSWORD"}) {
    env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
  }
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // A client started by a test that dies ends with it (its standard input is the
  // launcher's pipe).
  env.insert(QStringLiteral("RD_TEST_EXIT_WITH_PARENT"), QStringLiteral("1"));
  // The child's history and drafts in the server's folder, never the user's own.
  env.insert(QStringLiteral("XDG_DATA_HOME"), data_dir_.path() + QStringLiteral("/client-data"));
  return env;
}

std::vector<std::string> DemoServer::entries(const QProcessEnvironment& environment) {
  std::vector<std::string> list;
  // Each entry is in the "NAME=value" form.
  for (const QString& entry : environment.toStringList()) list.push_back(entry.toStdString());
  return list;
}

}  // namespace rd::test
