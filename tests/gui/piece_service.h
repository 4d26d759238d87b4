// SPDX-License-Identifier: MIT
#pragma once
// A stand-in for the rewriting service that rewrites what it is sent, for the tests
// of runs in pieces: each request's text is read back from its form body, answered
// with a rewriting of it (or with the refusal or silence the test scripts for the
// n-th request), and recorded. With `hold` set the calling worker waits until
// `release`.
#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "base/text.h"
#include "web/web_request.h"

namespace rd::test {

class PieceService {
 public:
  enum class Answer { Rewrite, Refuse, Silence };

  // What the service makes of a text: two words swapped for synonyms.
  static QString rewrite(QString text) {
    return text.replace(QStringLiteral("我们"), QStringLiteral("咱们"))
        .replace(QStringLiteral("文章"), QStringLiteral("稿子"));
  }

  // The answer to the request numbered `n` (from 1); the others are rewritten.
  void script(int n, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_[n] = answer;
  }
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // The texts sent so far, in order.
  std::vector<QString> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

  Bytes operator()(const Text&, const WebRequestParams& p) {
    std::unique_lock<std::mutex> lock(mutex_);
    const Text body = p.body_text.value_or(Text());
    const std::size_t start = body.find("Center=") + 7;
    const std::size_t end = body.find("&Cate=");
    const QString text =
        QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray::fromStdString(body.substr(start, end - start))));
    sent_.push_back(text);
    const int n = static_cast<int>(sent_.size());
    cv_.wait(lock, [this] { return !held_; });
    const Answer answer = script_.count(n) ? script_[n] : Answer::Rewrite;
    if (answer == Answer::Silence) {
      if (p.status) *p.status = 0;
      return {};
    }
    if (p.status) *p.status = 200;
    if (answer == Answer::Refuse) return to_bytes(R"({"code":1,"msg":"\u79ef\u5206\u4e0d\u8db3"})");
    return to_bytes(R"({"code":0,"msg":"ok","html":")" + escaped(rewrite(text)) + R"("})");
  }

 private:
  // As PHP writes JSON: every character outside ASCII letters, digits and spaces as
  // \uXXXX (the client's end marker never falls inside).
  static Text escaped(const QString& text) {
    Text out;
    for (const QChar c : text) {
      const char16_t u = c.unicode();
      if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u' ') {
        out += static_cast<char>(u);
      } else {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(u));
        out += buffer;
      }
    }
    return out;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  std::map<int, Answer> script_;
  std::vector<QString> sent_;
};

}  // namespace rd::test
