#include "titles/title_service.h"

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
// answer is searched in code page 936).
const char kNotCollectedMarker[] = "这些关键词暂时没有收录";
const char kQuotaMarker[] = "每日可使用次数";

bool contains(const Text& text, const Text& part) { return find(text, part) > 0; }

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
  long long seconds = days_from_epoch(now.year, now.month, now.day) * 86400 + now.hour * 3600LL +
                      now.minute * 60LL + now.second - reference;
  if (offset) seconds += *offset;
  return std::to_string(seconds) + millis;
}

Text encode_keyword(const Text& keyword) {
  if (keyword.empty()) return keyword;
  const Text utf8 = utf8_from_gbk(keyword);
  if (utf8.empty()) return utf8;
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
  for (const Text& keyword : keywords) body += kKeyField + encode_keyword(keyword);
  return body;
}

Text title_login_url() { return "http://" + settings::title_account_host() + kLoginPath; }

Text title_login_body() {
  // The service takes both values as they are stored (letters and digits).
  return "userName=" + settings::title_account_name() + "&userPwd=" + settings::title_account_password() +
         "&Remember=false";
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
  if (answer.answered) answer.text = client.response_text_from_utf8();
  return answer;
}

Text title_message_text(TitleMessage message) {
  switch (message) {
    case TitleMessage::NotCollected: return gbk_from_utf8("这些关键词暂时没有收录,可以尝试减少关键词的数量");
    case TitleMessage::QuotaUsedUp: return gbk_from_utf8("今日爆文标题生成接口可使用次数已消耗完毕");
    case TitleMessage::NetworkFailure: return gbk_from_utf8("网络连接失败，请检查网络后重试。");
  }
  return {};
}

TitleGeneration read_title_answer(const TitleAnswer& answer) {
  TitleGeneration out;
  if (!answer.answered) {
    out.messages.push_back(TitleMessage::NetworkFailure);
    return out;
  }
  const Text& text = answer.text;
  if (contains(text, gbk_from_utf8(kNotCollectedMarker))) out.messages.push_back(TitleMessage::NotCollected);
  if (contains(text, gbk_from_utf8(kQuotaMarker))) {
    out.messages.push_back(TitleMessage::QuotaUsedUp);
    return out;
  }
  JsonDocument document;
  document.Reset();
  document.Parse(text);
  const std::int32_t count = document.GetCount("RData");
  out.titles.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (std::int32_t i = 0; i < count; ++i) {
    const Text element = document.ToJson("RData[" + std::to_string(i) + "]");
    out.titles.push_back(replace(element, "\"", ""));
  }
  return out;
}

TitleService::TitleService(std::unique_ptr<HttpClient> client)
    : client_(client ? std::move(client) : std::make_unique<HttpClient>()) {}

void TitleService::login() {
  std::lock_guard<std::mutex> lock(client_mutex_);
  // title_cookies is replaced before the client is let go, so a generation that
  // waited for the login sends the login's cookies.
  cookies_.set(client_ ? title_service_login(*client_) : Text());
}

TitleGeneration TitleService::generate(const Text& kind, const TitleKeywords& keywords) {
  const Text url = title_suggestion_url(title_time_stamp());
  const Text body = title_suggestion_body(kind, keywords);
  TitleAnswer answer;
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    if (client_) answer = request_titles(*client_, url, cookies_.get(), body);
  }
  return read_title_answer(answer);
}

bool TitleService::release() {
  std::unique_lock<std::mutex> lock(client_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  client_.reset();
  cookies_.set({});
  return true;
}

}  // namespace rd
