// SPDX-License-Identifier: MIT
#pragma once
// The title service: a login with the configured account (its cookies become
// title_cookies) and title suggestions for up to six keywords and a title kind.
// Both exchanges go through the program's one HttpClient; TitleService holds that
// client under one mutex for each whole exchange, so the login and any number of
// generations started from different threads take turns on it.
//
// Nothing here touches a window: a generation returns the messages to show and the
// titles to list, in the order the user must see them.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/text.h"
#include "titles/http_client.h"
#include "web/cookie_text.h"

namespace rd {

// A date and time of the local clock, with its millisecond field.
struct LocalDateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The local clock now (the TZ environment is read again at every call).
LocalDateTime local_now();

// Whole seconds from 1970-01-01 08:00:00 (from 1970-01-01 00:00:00 when
// utc_reference is 1) to the current local date and time, plus offset, followed by
// the three-digit millisecond field. On a clock running on UTC+8 this is the Unix
// time in milliseconds.
Text title_time_stamp(std::optional<int> utc_reference = std::nullopt, std::optional<long long> offset = std::nullopt);
// The same for a given local date and time.
Text title_time_stamp_at(const LocalDateTime& now, std::optional<int> utc_reference = std::nullopt,
                         std::optional<long long> offset = std::nullopt);

// A keyword (code page 936) as the title service expects it: its UTF-8 bytes with
// letters and digits kept, the blank as "+", every other byte as "%XX".
Text encode_keyword(const Text& keyword);
// The same over UTF-8 bytes as they are: a keyword typed into a widget keeps every
// character. For code page 936 text both give the same bytes.
Text encode_keyword_utf8(std::string_view utf8);

// The six keywords in UTF-8, as typed.
using TitleKeywords = std::array<Utf8Text, 6>;

// "proseType=" kind, then six "&keys%5B%5D=" fields with the encoded keywords (an
// empty keyword gives an empty value). kind is "1", "2" or empty.
Text title_suggestion_body(const Text& kind, const TitleKeywords& keywords);
// The login's URL and body, from the configured account host and account. Both
// values are encoded as keywords are, so "&", "+" or "%" in them reach the service.
Text title_login_url();
Text title_login_body();
// Whether the settings name a title account (name and password both set).
bool title_account_configured();
// The suggestion URL for a time stamp, on the configured title host.
Text title_suggestion_url(const Text& time_stamp);

// One login exchange on `client`; the cookies the answer sets ("a=1; b=2"), empty
// when the exchange failed. The caller holds the client for the whole call.
Text title_service_login(HttpClient& client);

// The answer of a suggestion exchange: its body as it came (UTF-8).
struct TitleAnswer {
  bool answered = false;  // false: no HTTP answer at all
  Utf8Text text;
};
// One suggestion exchange on `client` with `cookies` as the only cookie source.
TitleAnswer request_titles(HttpClient& client, const Text& url, const Text& cookies, const Text& body);

enum class TitleMessage {
  NotCollected,    // the service knows none of the keywords
  QuotaUsedUp,     // the day's uses are spent
  NetworkFailure,  // the exchange got no answer
  ServiceMessage,  // no titles, and the service said why (TitleGeneration::service_message)
  Unreadable,      // no titles, and the answer is not the service's JSON
  NoTitles,        // the service listed no titles and gave no reason
  NotConfigured,   // no title account in the settings (told once per run)
};
// The message's text (code page 936); empty for ServiceMessage, whose text is the service's.
Text title_message_text(TitleMessage message);

struct TitleGeneration {
  std::vector<TitleMessage> messages;  // shown in this order, each closed before the next step
  WideText service_message;            // the text of TitleMessage::ServiceMessage
  std::vector<WideText> titles;        // listed in this order once the messages are closed
};
// What an answer shows: the refusal messages it carries, then the "RData" titles.
// A string element is listed as its value, every escape undone; any other element
// as its JSON text with every double quote removed. A quota refusal lists nothing,
// whatever the answer holds. An answer that lists nothing never says nothing: the
// service's "Msg" when it gave one, else what went wrong.
TitleGeneration read_title_answer(const TitleAnswer& answer);

class TitleService {
 public:
  // Takes over the program's one client (a new one when none is given).
  explicit TitleService(std::unique_ptr<HttpClient> client = nullptr);
  TitleService(const TitleService&) = delete;
  TitleService& operator=(const TitleService&) = delete;

  // Logs in and replaces title_cookies with the answer's cookies (empty when the
  // exchange failed, or when no title account is configured: then nothing is sent).
  // A generation waiting meanwhile sends the new cookies.
  void login();
  // One generation: the time stamp and body, the exchange with title_cookies of
  // the moment it gets the client, and what the answer shows. With title_cookies
  // empty (the first login failed, or has not run) it logs in first. The first
  // generation of a run without a title account says so (NotConfigured) before
  // what the answer shows.
  TitleGeneration generate(const Text& kind, const TitleKeywords& keywords);

  Text cookies() const { return cookies_.get(); }
  void set_cookies(Text value) { cookies_.set(std::move(value)); }

  // Exit clean-up: destroys the client and frees title_cookies unless an exchange
  // is running (then both go with the process; the exit never waits for the
  // network). Later exchanges get no answer. True when released.
  bool release();

 private:
  std::mutex client_mutex_;  // held for each whole exchange
  std::unique_ptr<HttpClient> client_;
  std::atomic<bool> told_not_configured_{false};
  SharedCookieText cookies_;  // title_cookies, with its own lock
};

}  // namespace rd
