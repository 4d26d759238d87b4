// SPDX-License-Identifier: MIT
#pragma once
// The update check of the login window's creation: the published version against
// the built-in one, and the hand-over to the update window.
#include <QWidget>
#include <future>

#include "platform/internet.h"

namespace rd::app {

class Session;

enum class UpdateCheckResult {
  LoginShown,    // no update: the login window was made visible
  HandedOver,    // accepted: the update window is up and the login window destroyed
  NoConnection,  // reported; the program is ended (returns only in tests)
  Declined,      // the program was ended (returns only in tests)
};

// The update check's two requests, sent ahead of the check itself (start-up sends
// them with the login captcha). Either may be left empty: the check then makes it.
struct UpdateCheckRequests {
  std::future<internet::FetchResult> update_text;  // the update-information text
  std::future<bool> connection_test;               // UpdateEnvironment::connection_test
};
// Sends both now, each on a helper thread.
UpdateCheckRequests start_update_check_requests(Session& session);

// The update-information text, a plain uncached GET of the update URL, at most
// kMaxUpdateTextBytes (a longer text is no answer, with too_large set).
internet::FetchResult fetch_update_text();

// Fetches the update text into the session's UpdateState.update_info, tests the
// connection and either shows `login_window`, or replaces it by the update window,
// or ends the program. Requests passed in `ahead` are waited for instead of being
// made.
UpdateCheckResult check_for_update(Session& session, QWidget& login_window, UpdateCheckRequests ahead = {});

// The connection test: the system reports a connection and the connectivity
// address answers.
bool internet_connection_works();

}  // namespace rd::app
