// SPDX-License-Identifier: MIT
#pragma once
// The seam through which the rewriting and the registration reach the service, so
// tests can see and answer their requests.
#include <functional>

#include "base/text.h"
#include "web/web_request.h"

namespace rd::site {

// One request to the site: what web_request does, or a stand-in for it.
using ServiceRequest = std::function<Bytes(const Text& url, const WebRequestParams& params)>;

// The request function of the rewriting and the registration workers. It runs on
// the worker's thread. Empty (the default) means web_request.
void set_service_request(ServiceRequest request);
// Sends through the current request function.
Bytes send_service_request(const Text& url, const WebRequestParams& params);

}  // namespace rd::site
