// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <microhttpd.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "http_limits.h"

namespace dravik::server {

// A header value without the spaces and tabs HTTP allows around it.
std::string_view TrimOws(std::string_view text);

// An absolute-form target ("http://host/path?query") as the path and query alone: there is one
// host here, whatever the client calls it.
std::string OriginForm(std::string_view target);

// Put ahead of a request's own Content-Length fields, so that libmicrohttpd, which reads only the
// first, frames no body and leaves every field for our own check; its own refusal of a value it
// cannot parse ("0, 5") would answer with two status lines. Bodies are refused anyway, on a
// connection that then closes. The one path that takes a body is left to the library's framing.
void AssumeNoBody(MHD_Connection* connection);

// Whether the library will fail to frame the body by this Content-Length value: it reads the
// first field as one number.
bool LibraryCannotFrame(std::string_view contentLength);

// Where the library's copy of the request target lies: it ends at the first NUL byte, and a
// target that goes on past that byte would otherwise be served cut short.
struct TargetSpan {
    const char* start = nullptr;
    std::size_t length = 0;
};

// What the checks on a request head decided.
struct HeadVerdict {
    unsigned status = 0;  // 0: the head is fine; else the refusal's status
    std::string why;      // the refusal's reason, for the log
    bool bodyFollows = false;
};

// Checks a request head as the access handler first sees it: its size, its target, its Host
// and its framing.
HeadVerdict CheckHead(MHD_Connection* connection, const char* method, const char* version,
                      std::string_view target, TargetSpan span, const HttpLimits& limits);

}  // namespace dravik::server
