// SPDX-License-Identifier: MIT
#pragma once
// The remembered password lives in the system's credential store (Secret Service on
// Linux, Credential Manager on Windows), never in the settings file.
#include <QString>

namespace rd::app {

enum class StoreResult { Ok, NotFound, Unavailable };

// Reads the remembered password; NotFound when none is stored. The password is
// kept as typed, every character of it.
StoreResult read_stored_password(QString& password);
// Stores `password`; an empty text removes the stored one.
StoreResult write_stored_password(const QString& password);

// The store's service name: "RewriteDesk", unless set_credential_service_name gave
// another (tests do, so that parallel test processes keep apart; empty restores it).
QString credential_service_name();
void set_credential_service_name(const QString& name);

// Tells the user once per run that passwords cannot be remembered here.
void notify_store_unavailable_once();
// For tests: whether the notice has been shown, and forgetting that it was.
bool store_notice_shown();
void reset_store_notice();

}  // namespace rd::app
