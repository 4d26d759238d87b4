// SPDX-License-Identifier: MIT
#pragma once
// A stand-in for the rewriting service behind the client's request seam: records
// each request and answers with the configured body and status. With `hold` set it
// keeps the calling worker waiting until `release`.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "base/text.h"
#include "web/web_request.h"

namespace rd::app {

struct SentRequest {
  Text url;
  Text body;
  const SharedCookieText* cookies = nullptr;  // the cookie text the request carried
  std::optional<int> timeout_seconds;         // as the request asked for it
};

class FakeService {
 public:
  void answer(Text body, int status = 200) {
    std::lock_guard<std::mutex> lock(mutex_);
    body_ = std::move(body);
    status_ = status;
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
  std::vector<SentRequest> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  Bytes operator()(const Text& url, const WebRequestParams& p) {
    std::unique_lock<std::mutex> lock(mutex_);
    sent_.push_back({url, p.body_text.value_or(Text()), p.shared_cookies, p.timeout_seconds});
    cv_.wait(lock, [this] { return !held_; });
    if (p.status) *p.status = status_;
    return to_bytes(body_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  std::vector<SentRequest> sent_;
  Text body_;
  int status_ = 200;
};

}  // namespace rd::app
