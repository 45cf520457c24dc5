// SPDX-License-Identifier: GPL-3.0-or-later
// The records server's HTTP side, for those who use it whole: requests and their answers, the
// limits, and the pool of serving loops.
#pragma once

#include "http_limits.h"
#include "http_request.h"
#include "http_response.h"
#include "http_server_pool.h"
#include "library_log.h"
#include "request_head.h"
