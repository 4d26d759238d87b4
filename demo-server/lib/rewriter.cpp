// SPDX-License-Identifier: MIT
#include "rewriter.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace demo {

namespace {

// Chinese pairs are matched anywhere, longest first; a replacement is never
// matched again.
const std::pair<const char*, const char*> kChinese[] = {
    {"我们", "咱们"},     {"非常", "十分"},   {"重要", "关键"},     {"因为", "由于"}, {"所以", "因而"},
    {"但是", "不过"},     {"可以", "能够"},   {"方法", "方式"},     {"发现", "察觉"}, {"觉得", "认为"},
    {"马上", "立刻"},     {"美丽", "漂亮"},   {"快乐", "愉快"},     {"帮助", "协助"}, {"经常", "时常"},
    {"特别", "格外"},     {"完成", "达成"},   {"简单", "容易"},     {"困难", "艰难"}, {"提高", "提升"},
    {"增加", "增添"},     {"减少", "降低"},   {"选择", "挑选"},     {"认真", "仔细"}, {"目前", "当前"},
    {"现在", "如今"},     {"以前", "过去"},   {"其实", "实际上"},   {"突然", "忽然"}, {"仍然", "依然"},
    {"虽然", "尽管"},     {"如果", "假如"},   {"而且", "并且"},     {"然后", "随后"}, {"另外", "此外"},
    {"总是", "一直"},     {"大概", "大约"},   {"可能", "或许"},     {"肯定", "必定"}, {"明白", "清楚"},
    {"喜欢", "喜爱"},     {"担心", "忧虑"},   {"希望", "期望"},     {"注意", "留意"}, {"准备", "预备"},
    {"建议", "提议"},     {"效果", "成效"},   {"优点", "长处"},     {"缺点", "短处"}, {"保护", "维护"},
    {"迅速", "快速"},     {"普通", "寻常"},   {"聪明", "机灵"},     {"安静", "宁静"}, {"感谢", "感激"},
    {"讨论", "商讨"},     {"研究", "钻研"},   {"了解", "知晓"},     {"知道", "晓得"}, {"告诉", "告知"},
    {"使用", "运用"},     {"得到", "获得"},   {"结果", "成果"},     {"原因", "缘由"}, {"机会", "时机"},
    {"经验", "阅历"},     {"能力", "本领"},   {"文章", "文稿"},     {"写作", "撰写"}, {"作者", "笔者"},
    {"立即", "即刻"},     {"主要", "首要"},   {"显然", "明显"},     {"必须", "务必"}, {"全部", "所有"},
    {"开始", "着手"},     {"愿意", "乐意"},   {"照顾", "照料"},     {"询问", "打听"}, {"看见", "瞧见"},
    {"一定要", "务必要"}, {"越来越", "愈发"}, {"与此同时", "同时"},
};

// English words are matched whole (a run of ASCII letters), without regard to case.
const std::pair<const char*, const char*> kEnglish[] = {
    {"important", "crucial"}, {"very", "extremely"},   {"because", "since"},   {"use", "utilize"},
    {"help", "assist"},       {"begin", "commence"},   {"start", "begin"},     {"big", "large"},
    {"small", "little"},      {"quick", "rapid"},      {"fast", "speedy"},     {"show", "demonstrate"},
    {"buy", "purchase"},      {"need", "require"},     {"get", "obtain"},      {"make", "create"},
    {"think", "believe"},     {"often", "frequently"}, {"many", "numerous"},   {"happy", "glad"},
    {"easy", "simple"},       {"hard", "difficult"},   {"answer", "response"}, {"problem", "issue"},
    {"idea", "notion"},       {"good", "fine"},        {"bad", "poor"},        {"article", "piece"},
    {"writer", "author"},     {"method", "approach"},  {"improve", "enhance"}, {"increase", "boost"},
    {"reduce", "decrease"},   {"choose", "select"},    {"maybe", "perhaps"},   {"about", "regarding"},
    {"enough", "sufficient"}, {"end", "finish"},       {"look", "glance"},     {"try", "attempt"},
};

// Bytes of 0x80 and above never count as letters, so a UTF-8 character next to an English word
// ends that word.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The cast to unsigned char keeps std::tolower away from negative values for bytes of 0x80 and
// above.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The replacement in the letter case of the original: ALL CAPS, Capitalised or as is.
std::string match_case(std::string_view original, std::string replacement) {
  // One letter never counts as all caps: "VERY" gives "EXTREMELY", "Very" gives "Extremely", "I"
  // is only capitalised, and "vERY" gives "extremely".
  bool all_upper =
      original.size() > 1 && std::all_of(original.begin(), original.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (all_upper) {
    for (char& c : replacement) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  } else if (!original.empty() && original[0] >= 'A' && original[0] <= 'Z' && !replacement.empty()) {
    replacement[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(replacement[0])));
  }
  return replacement;
}

// Built on first use (a function-local static is initialised once, even across threads). The
// stable sort orders by byte length, longest first, and keeps table order among pairs of equal
// length, so "与此同时" (12 bytes) is tried before any two-character word.
const std::vector<std::pair<std::string, std::string>>& chinese_longest_first() {
  static const auto table = [] {
    std::vector<std::pair<std::string, std::string>> t;
    for (const auto& [from, to] : kChinese) t.emplace_back(from, to);
    std::stable_sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return t;
  }();
  return table;
}

}  // namespace

std::string rewrite_text(std::string_view text) {
  const auto& chinese = chinese_longest_first();
  std::string out;
  // About a quarter extra is reserved, because replacements can be longer than what they replace.
  out.reserve(text.size() + text.size() / 4);
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (is_ascii_letter(text[i])) {
      // The word is the whole run of ASCII letters. Digits, underscores and other bytes end it, so
      // "use2" is matched as "use" and becomes "utilize2".
      size_t end = i;
      while (end < text.size() && is_ascii_letter(text[end])) ++end;
      std::string_view word = text.substr(i, end - i);
      std::string key = lower(word);
      const char* replacement = nullptr;
      // Every pair is compared, and the output is never scanned again, so "start" becomes "begin"
      // and is not then turned into "commence".
      for (const auto& [from, to] : kEnglish)
        if (key == from) replacement = to;
      out += replacement ? match_case(word, replacement) : std::string(word);
      i = end;
      continue;
    }
    // A non-ASCII byte starts a possible Chinese match. Every pair is tried here, longest first,
    // and the first hit is taken.
    if (b >= 0x80) {
      bool replaced = false;
      for (const auto& [from, to] : chinese) {
        // compare clamps the length at the end of the text, so a pair longer than the text that
        // remains does not match.
        if (text.compare(i, from.size(), from) == 0) {
          out += to;
          i += from.size();
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
      // Copy one whole UTF-8 character so matches start only at character boundaries.
      size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    // Digits, punctuation, spaces and line breaks pass through unchanged.
    out += text[i];
    ++i;
  }
  return out;
}

// Rounds up per hundred: 1 or 100 units cost 1, 101 cost 2, and the largest allowed text of 2000
// costs 20.
long long rewrite_cost(size_t utf16_units) {
  if (utf16_units == 0) return 0;
  return static_cast<long long>((utf16_units + 99) / 100);
}

}  // namespace demo
