// SPDX-License-Identifier: MIT
#include "site/service_request.h"

#include <mutex>

namespace rd::site {
namespace {

std::mutex g_request_mutex;
ServiceRequest g_request;

}  // namespace

void set_service_request(ServiceRequest request) {
  std::lock_guard<std::mutex> lock(g_request_mutex);
  g_request = std::move(request);
}

Bytes send_service_request(const Text& url, const WebRequestParams& params) {
  ServiceRequest request;
  {
    std::lock_guard<std::mutex> lock(g_request_mutex);
    // The function is copied under the lock and called outside it, so a slow request never holds
    // the mutex and a concurrent set_service_request cannot swap it mid-call.
    request = g_request;
  }
  return request ? request(url, params) : web_request(url, params);
}

}  // namespace rd::site
