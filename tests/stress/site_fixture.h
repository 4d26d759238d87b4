// SPDX-License-Identifier: MIT
#pragma once
// The fixture of the client's stress tests: an HTTPS server on loopback standing in
// for the rewriting site (its certificate trusted through the CA setting), the title
// hosts pointed at a closed port, and the message boxes and the browser captured.
#include <gtest/gtest.h>

#include <QString>
#include <QTest>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "app/session/session.h"
#include "app/ui/ui_services.h"
#include "cookie_ledger.h"
#include "support/scoped_env.h"
#include "support/test_certificates.h"
#include "support/test_server.h"
#include "web/web_request.h"

namespace rd::test {

// cpp-httplib, as Debian ships it, is built without TSan. Its request-line parser
// looks methods up in a function-local static set that the first request builds;
// later requests test the static's guard in uninstrumented code, so TSan sees no
// order between building the set on one server thread and reading it on another, and
// reports a race inside the library when the first requests of a process arrive
// together. One request answered by a throw-away server first builds the set and,
// through the server's record mutex, orders that before every later server thread.
inline void build_httplib_statics_once() {
  static const bool built = [] {
    TestServer warm_up;
    web_request(warm_up.url("/"));
    return warm_up.count() == 1;
  }();
  ASSERT_TRUE(built);
}

class SiteFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    build_httplib_statics_once();
    const auto& certs = test_certificates();
    ASSERT_FALSE(certs.server_cert.empty());
    site_ = std::make_unique<TestServer>(certs.server_cert, certs.server_key);
    ASSERT_TRUE(site_->ok());
    // Enough requests per connection that cpp-httplib never closes one under a request.
    site_->server().set_keep_alive_max_count(100000);
    env_.emplace_back(std::make_unique<ScopedEnv>("REWRITE_DESK_SITE_ROOT", site_->url("")));
    env_.emplace_back(std::make_unique<ScopedEnv>("REWRITE_DESK_CA_FILE", certs.ca_file));
    // A main window logs in to the title service; nothing listens there, so that
    // login fails at once and stays out of the way.
    const std::string closed = "127.0.0.1:" + std::to_string(free_port());
    env_.emplace_back(std::make_unique<ScopedEnv>("REWRITE_DESK_TITLE_ACCOUNT_HOST", closed));
    env_.emplace_back(std::make_unique<ScopedEnv>("REWRITE_DESK_TITLE_HOST", closed));

    app::set_message_box_handler([this](const app::BoxRequest& r) {
      boxes_.push_back(r.text);
      return app::BoxAnswer::Ok;
    });
    app::set_browser_handler([](const QUrl&) {});
  }
  void TearDown() override {
    app::set_message_box_handler({});
    app::set_browser_handler({});
    session.account().session_cookies.set({});
    session.account().registration_cookies.set({});
  }

  // The records the windows and their workers share; before anything that runs them.
  app::Session session;
  // Before the server, so no handler can outlive it.
  CookieLedger ledger_;
  std::unique_ptr<TestServer> site_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::vector<QString> boxes_;  // every box shown, in order (the handler runs on the GUI thread)
};

}  // namespace rd::test
