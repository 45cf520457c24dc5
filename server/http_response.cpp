// SPDX-License-Identifier: GPL-3.0-or-later
#include "http_response.h"

#include <stdexcept>

namespace dravik::server {

// MHD_RESPMEM_MUST_COPY makes the library keep its own copy, so the caller's `body` may die once
// this returns. The body and headers are also kept here for WireText. Throws when the library
// cannot make the response.
HttpResponse::HttpResponse(std::string_view body, const Headers& headers)
    : response_(MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                MHD_RESPMEM_MUST_COPY)),
      body_(body),
      headers_(headers) {
    if (response_ == nullptr) {
        throw std::runtime_error("cannot create an HTTP response");
    }
    for (const auto& [name, value] : headers) {
        MHD_add_response_header(response_, name.c_str(), value.c_str());
    }
}

HttpResponse::~HttpResponse() {
    MHD_destroy_response(response_);
}

// Always writes Connection: close and a Content-Length taken from the kept body, skipping a stored
// header named exactly "Connection" so that only one appears. For example, 503 with an empty body
// and Cache-Control: no-store gives "HTTP/1.1 503 Service Unavailable\r\nConnection:
// close\r\nContent-Length: 0\r\nCache-Control: no-store\r\n\r\n". A status with no known phrase
// gets an empty reason.
std::string HttpResponse::WireText(unsigned status) const {
    const char* reason = MHD_get_reason_phrase_for(status);
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + (reason ? reason : "") +
                       "\r\nConnection: close\r\nContent-Length: " + std::to_string(body_.size()) +
                       "\r\n";
    for (const auto& [name, value] : headers_) {
        if (name != "Connection") {
            text += name + ": " + value + "\r\n";
        }
    }
    return text + "\r\n" + body_;
}

}  // namespace dravik::server
