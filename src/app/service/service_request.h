// SPDX-License-Identifier: MIT
#pragma once
// The request seam of the rewriting and the registration, as the windows and their
// tests name it: the site's own (site/service_request.h).
#include "site/service_request.h"

namespace rd::app {

using site::send_service_request;
using site::ServiceRequest;
using site::set_service_request;

}  // namespace rd::app
