// SPDX-License-Identifier: MIT
#include "title_maker.h"

#include <algorithm>

namespace demo {

namespace {

// The only keywords titles are made for; known_keywords compares the trimmed input with these byte
// for byte, so any other spelling, or a keyword wrapped in non-ASCII spaces, counts as unknown.
const char* const kKnown[] = {"手机", "减肥", "美食", "旅游", "理财", "育儿", "健康", "职场", "教育", "汽车",
                              "电影", "读书", "摄影", "装修", "宠物", "考研", "英语", "护肤", "健身", "创业"};

// "{}" stands for the keyword.
const char* const kKindOne[] = {
    "关于{}，你必须知道的10件事",
    "{}新手入门指南：从零开始",
    "我用了三年{}，总结出这些经验",
    "{}的正确打开方式",
    "为什么越来越多的人开始关注{}？",
    "{}避坑指南：这些错误千万别犯",
    "一文读懂{}",
    "{}实用技巧大全",
};
// Patterns for kind 2; make_titles uses them for every kind other than 1, not only for 2.
const char* const kKindTwo[] = {
    "震惊！{}竟然还能这样",
    "看完这篇{}攻略，我后悔没早点知道",
    "{}圈里不会告诉你的秘密",
};

// Replaces only the first "{}"; a pattern without one comes back unchanged.
std::string fill(const std::string& pattern, const std::string& keyword) {
  std::string out = pattern;
  size_t at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, keyword);
  return out;
}

// Strips ASCII blanks only; a text of blanks alone gives "".
std::string trim_spaces(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A linear search that keeps the first copy of each title and the order of insertion.
void add_unique(std::vector<std::string>& out, std::string title) {
  if (std::find(out.begin(), out.end(), title) == out.end()) out.push_back(std::move(title));
}

}  // namespace

std::vector<std::string> known_keywords(const std::vector<std::string>& keywords) {
  std::vector<std::string> out;
  for (const std::string& raw : keywords) {
    std::string k = trim_spaces(raw);
    if (k.empty()) continue;
    bool known = std::any_of(std::begin(kKnown), std::end(kKnown), [&](const char* w) { return k == w; });
    if (known && std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  }
  return out;
}

// Example: {" 旅游", "foo", "美食", "旅游"} gives the known keywords {"旅游", "美食"}. Kind 1 then yields 8
// + 8 titles plus 2 pair titles, which is 18. Kind 2 yields 3 + 3 + 1, which is 7.
std::vector<std::string> make_titles(const std::vector<std::string>& keywords, int kind) {
  std::vector<std::string> known = known_keywords(keywords);
  std::vector<std::string> out;
  for (const std::string& k : known) {
    if (kind == 1) {
      for (const char* p : kKindOne) add_unique(out, fill(p, k));
      // One title with ASCII double quotes, so a reader's quote handling shows.
      if (k == "读书") add_unique(out, "\"读书无用论\"真的对吗？");
    } else {
      for (const char* p : kKindTwo) add_unique(out, fill(p, k));
    }
  }
  // Only the first two known keywords are combined; a third or later one gets single-keyword
  // titles only.
  if (known.size() >= 2) {
    const std::string& a = known[0];
    const std::string& b = known[1];
    if (kind == 1) {
      add_unique(out, a + "和" + b + "，到底哪个更重要？");
      add_unique(out, "把" + a + "和" + b + "结合起来，效果出乎意料");
    } else {
      add_unique(out, a + "遇上" + b + "，这波操作太绝了");
    }
  }
  return out;
}

}  // namespace demo
