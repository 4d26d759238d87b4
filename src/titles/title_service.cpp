// SPDX-License-Identifier: MIT
#include "titles/title_service.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "json/json_document.h"
#include "platform/codepage.h"
#include "platform/settings.h"

namespace rd {
namespace {

const char kLoginPath[] = "/Account/Login/LoginIn";
const char kSuggestionPath[] = "/Tools/ProseTitle/Prose?t=";
const char kKeyField[] = "&keys%5B%5D=";

// The wording by which the service's two refusals are recognised (UTF-8 here; the
// answer is searched in UTF-16).
const char kNotCollectedMarker[] = "这些关键词暂时没有收录";
const char kQuotaMarker[] = "每日可使用次数";

long long days_from_epoch(int year, int month, int day) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  return sys_days{date}.time_since_epoch().count();
}

}  // namespace

LocalDateTime local_now() {
  using namespace std::chrono;
  const auto now = time_point_cast<milliseconds>(system_clock::now());
  const long long ms = now.time_since_epoch().count();
  long long whole = ms / 1000;
  int millis = static_cast<int>(ms % 1000);
  if (millis < 0) {
    millis += 1000;
    --whole;
  }
  const std::time_t seconds = static_cast<std::time_t>(whole);
  std::tm local{};
  LocalDateTime out;
  {
    // localtime_r need not look at TZ again by itself, so tzset first (tests change
    // TZ); one caller at a time, as the zone state is the process's.
    static std::mutex zone_mutex;
    std::lock_guard<std::mutex> lock(zone_mutex);
    ::tzset();
    if (!::localtime_r(&seconds, &local)) return out;
  }
  out.year = local.tm_year + 1900;
  out.month = local.tm_mon + 1;
  out.day = local.tm_mday;
  out.hour = local.tm_hour;
  out.minute = local.tm_min;
  out.second = local.tm_sec;
  out.millisecond = millis;
  return out;
}

Text title_time_stamp(std::optional<int> utc_reference, std::optional<long long> offset) {
  return title_time_stamp_at(local_now(), utc_reference, offset);
}

Text title_time_stamp_at(const LocalDateTime& now, std::optional<int> utc_reference, std::optional<long long> offset) {
  const Text millis = right(std::to_string(1000 + now.millisecond), 3);
  const long long reference = (utc_reference && *utc_reference == 1) ? 0 : 8 * 3600;
  long long seconds = days_from_epoch(now.year, now.month, now.day) * 86400 + now.hour * 3600LL + now.minute * 60LL +
                      now.second - reference;
  if (offset) seconds += *offset;
  return std::to_string(seconds) + millis;
}

Text encode_keyword(const Text& keyword) {
  if (keyword.empty()) return keyword;
  return encode_keyword_utf8(gbk_to_utf8(keyword));
}

Text encode_keyword_utf8(std::string_view utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  Text out;
  out.reserve(utf8.size() * 3);
  for (const char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
      out += static_cast<char>(b);
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

Text title_suggestion_body(const Text& kind, const TitleKeywords& keywords) {
  Text body = "proseType=" + kind;
  for (const Utf8Text& keyword : keywords) body += kKeyField + encode_keyword_utf8(keyword);
  return body;
}

Text title_login_url() { return "http://" + settings::title_account_host() + kLoginPath; }

Text title_login_body() {
  // The settings hold the values as the environment gives them (UTF-8).
  return "userName=" + encode_keyword_utf8(settings::title_account_name()) +
         "&userPwd=" + encode_keyword_utf8(settings::title_account_password()) + "&Remember=false";
}

bool title_account_configured() {
  return !settings::title_account_name().empty() && !settings::title_account_password().empty();
}

Text title_suggestion_url(const Text& time_stamp) {
  return "http://" + settings::title_host() + kSuggestionPath + time_stamp;
}

Text title_service_login(HttpClient& client) {
  client.open("POST", title_login_url());
  client.send_text(title_login_body());
  // Only the answer's cookies matter; a failed exchange leaves none.
  return client.response_cookies();
}

TitleAnswer request_titles(HttpClient& client, const Text& url, const Text& cookies, const Text& body) {
  TitleAnswer answer;
  client.open("POST", url);
  // In cookie mode 0 this also keeps the session's own cookies off the request.
  client.set_cookie(cookies);
  const bool sent = client.send_text(body);
  answer.answered = sent && client.status_code() != 0;
  if (answer.answered) answer.text = to_text(client.response_bytes());
  return answer;
}

Text title_message_text(TitleMessage message) {
  switch (message) {
    case TitleMessage::NotCollected:
      return utf8_to_gbk("这些关键词暂时没有收录,可以尝试减少关键词的数量");
    case TitleMessage::QuotaUsedUp:
      return utf8_to_gbk("今日爆文标题生成接口可使用次数已消耗完毕");
    case TitleMessage::NetworkFailure:
      return utf8_to_gbk("网络连接失败，请检查网络后重试。");
    case TitleMessage::Unreadable:
      return utf8_to_gbk("服务器返回了无法识别的内容，请稍后重试。");
    case TitleMessage::NoTitles:
      return utf8_to_gbk("没有找到相关的标题，请换几个关键词再试。");
    case TitleMessage::NotConfigured:
      return utf8_to_gbk("没有设置标题服务的账号，标题生成可能无法使用，请联系软件提供方。");
    case TitleMessage::ServiceMessage:
      return {};
  }
  return {};
}

TitleGeneration read_title_answer(const TitleAnswer& answer) {
  TitleGeneration out;
  if (!answer.answered) {
    out.messages.push_back(TitleMessage::NetworkFailure);
    return out;
  }
  // The answer is read in UTF-16 from its UTF-8 bytes: a title keeps every character.
  const WideText text = to_wide(answer.text, CodePage::Utf8);
  if (text.find(to_wide(kNotCollectedMarker, CodePage::Utf8)) != WideText::npos)
    out.messages.push_back(TitleMessage::NotCollected);
  if (text.find(to_wide(kQuotaMarker, CodePage::Utf8)) != WideText::npos) {
    out.messages.push_back(TitleMessage::QuotaUsedUp);
    return out;
  }
  JsonDocument document;
  document.ResetW();
  document.ParseW(text, /*decode_unicode=*/true);
  const std::int32_t count = document.GetCountW(u"RData");
  out.titles.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (std::int32_t i = 0; i < count; ++i) {
    const WideText path = u"RData[" + to_wide(std::to_string(i), CodePage::Utf8) + u"]";
    if (document.GetKindW(path) == JsonKind::String) {
      // The title as the service meant it: quotes and slashes unescaped, no stray backslash.
      out.titles.push_back(document.GetStringW(path));
    } else {
      WideText element = document.ToJsonW(path);
      std::erase(element, u'"');
      out.titles.push_back(std::move(element));
    }
  }
  if (!out.titles.empty() || !out.messages.empty()) return out;

  // Nothing to list and nothing said yet: never leave the user without a word.
  for (const char16_t* key : {u"Msg", u"msg"}) {
    if (document.GetKindW(key) != JsonKind::String) continue;
    WideText message = document.GetStringW(key);
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\u3000'; };
    if (std::all_of(message.begin(), message.end(), blank)) continue;
    out.service_message = std::move(message);
    out.messages.push_back(TitleMessage::ServiceMessage);
    return out;
  }
  out.messages.push_back(document.GetKindW(u"RData") == JsonKind::Array ? TitleMessage::NoTitles
                                                                        : TitleMessage::Unreadable);
  return out;
}

TitleService::TitleService(std::unique_ptr<HttpClient> client)
    : client_(client ? std::move(client) : std::make_unique<HttpClient>()) {}

void TitleService::login() {
  std::lock_guard<std::mutex> lock(client_mutex_);
  // title_cookies is replaced before the client is let go, so a generation that
  // waited for the login sends the login's cookies. Without an account there is
  // nothing to log in with.
  cookies_.set(client_ && title_account_configured() ? title_service_login(*client_) : Text());
}

TitleGeneration TitleService::generate(const Text& kind, const TitleKeywords& keywords) {
  const Text body = title_suggestion_body(kind, keywords);
  const bool configured = title_account_configured();
  TitleAnswer answer;
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    if (client_) {
      // A login that failed (or never ran) is tried again before the generation.
      if (configured && cookies_.get().empty()) cookies_.set(title_service_login(*client_));
      // The time stamp is taken when the request goes, after any wait for the client.
      answer = request_titles(*client_, title_suggestion_url(title_time_stamp()), cookies_.get(), body);
    }
  }
  TitleGeneration out = read_title_answer(answer);
  if (!configured && !told_not_configured_.exchange(true))
    out.messages.insert(out.messages.begin(), TitleMessage::NotConfigured);
  return out;
}

bool TitleService::release() {
  std::unique_lock<std::mutex> lock(client_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  client_.reset();
  cookies_.set({});
  return true;
}

}  // namespace rd
