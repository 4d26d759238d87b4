// SPDX-License-Identifier: MIT
#pragma once
// The demo server as a child process of a test: started on free loopback ports with
// a fresh data folder and a fixed captcha, its READY line read, the client's settings
// pointed at it.
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace rd::test {

class DemoServer {
 public:
  static constexpr const char* kCaptcha = "4821";

  // Whether the demo-server executable has been built.
  static bool available();

  // Starts the server and sets the REWRITE_DESK_* variables of this process; false
  // (with `error` set) when it did not come up within 30 s.
  bool start(QString* error);
  void stop();
  ~DemoServer();

  QString value(const QString& key) const { return fields_.count(key) ? fields_.at(key) : QString(); }
  // POST (or GET) on the admin endpoint, with the token the server wrote to its
  // data folder; the body of the answer.
  QByteArray admin(const QString& path_and_query, bool post = true) const;
  std::string admin_token() const;
  // The environment for a client started as a child process.
  QProcessEnvironment client_environment() const;
  // An environment in the form ChildProcess takes.
  static std::vector<std::string> entries(const QProcessEnvironment& environment);

 private:
  QTemporaryDir data_dir_;
  ChildProcess process_;
  std::map<QString, QString> fields_;
};

}  // namespace rd::test
