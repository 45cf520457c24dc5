// SPDX-License-Identifier: GPL-3.0-or-later
#include "request_head.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace dravik::server {
namespace {

constexpr const char* kNoBodyAssumed = "0";

// What the server checks in a request head, gathered in one pass over its fields.
struct HeadFields {
    std::size_t bytes = 0;
    int hosts = 0;
    std::vector<std::string_view> contentLengths;  // every value, lists split at commas
};

MHD_Result GatherHeadField(void* fields, MHD_ValueKind, const char* key, const char* value) {
    auto& head = *static_cast<HeadFields*>(fields);
    const std::string_view text = value ? value : "";
    if (value == kNoBodyAssumed) {
        return MHD_YES;  // ours, not the client's
    }
    head.bytes += std::strlen(key) + text.size() + 4;  // ": " and CRLF
    if (strcasecmp(key, "Host") == 0) {
        ++head.hosts;
    } else if (strcasecmp(key, "Content-Length") == 0) {
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = text.find(',', start);
            head.contentLengths.push_back(TrimOws(text.substr(start, comma - start)));
            if (comma == std::string_view::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    return MHD_YES;
}

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

HeadVerdict Refusal(unsigned status, std::string why) {
    return {status, std::move(why), false};
}

}  // namespace

std::string_view TrimOws(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string OriginForm(std::string_view target) {
    for (const std::string_view scheme :
         {std::string_view("http://"), std::string_view("https://")}) {
        if (target.size() >= scheme.size() &&
            strncasecmp(target.data(), scheme.data(), scheme.size()) == 0) {
            const std::size_t pathStart = target.find_first_of("/?", scheme.size());
            if (pathStart == std::string_view::npos) {
                return "/";
            }
            const std::string_view rest = target.substr(pathStart);
            return rest.front() == '/' ? std::string(rest) : "/" + std::string(rest);
        }
    }
    return std::string(target);
}

void AssumeNoBody(MHD_Connection* connection) {
    MHD_set_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH,
                             kNoBodyAssumed);
}

bool LibraryCannotFrame(std::string_view contentLength) {
    // Twenty digits may already be past what 64 bits hold.
    return !AllDigits(contentLength) || contentLength.size() > 19;
}

HeadVerdict CheckHead(MHD_Connection* connection, const char* method, const char* version,
                      std::string_view target, TargetSpan span, const HttpLimits& limits) {
    HeadFields head;
    head.bytes = std::strlen(method) + target.size() + 14;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &GatherHeadField, &head);
    // The version follows the target in the same buffer, after the space the library has
    // ended the target with: anything between is past a NUL byte sent in the target.
    const std::uintptr_t targetEnd = reinterpret_cast<std::uintptr_t>(span.start) + span.length + 1;
    const auto versionAt = reinterpret_cast<std::uintptr_t>(version);
    if (span.start != nullptr && versionAt > targetEnd &&
        versionAt - targetEnd < limits.maxHeadBytes + kConnectionMemory) {
        return Refusal(MHD_HTTP_BAD_REQUEST, "NUL byte in the request target");
    }
    if (head.bytes > limits.maxHeadBytes) {
        return Refusal(MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                       "request head of " + std::to_string(head.bytes) + " bytes");
    }
    // HTTP/1.1 names its host exactly once; a proxy and this server must not disagree on
    // where a request or its body ends.
    if (std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0 && head.hosts != 1) {
        return Refusal(MHD_HTTP_BAD_REQUEST, head.hosts == 0 ? "HTTP/1.1 request without Host"
                                                             : "request with several Host fields");
    }
    for (const std::string_view length : head.contentLengths) {
        if (!AllDigits(length)) {
            return Refusal(MHD_HTTP_BAD_REQUEST, "malformed Content-Length");
        }
        if (length != head.contentLengths.front()) {
            return Refusal(MHD_HTTP_BAD_REQUEST, "conflicting Content-Length");
        }
    }
    const bool chunked =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding") != nullptr;
    if (!chunked && (head.contentLengths.empty() || head.contentLengths.front() == "0")) {
        return {};
    }
    // Only a POST of a declared, bounded length: its whole body is kept in memory.
    const std::size_t length =
        chunked ? limits.maxBodyBytes + 1
                : std::strtoull(std::string(head.contentLengths.front()).c_str(), nullptr, 10);
    if (std::strcmp(method, "POST") != 0 || length > limits.maxBodyBytes) {
        return Refusal(MHD_HTTP_CONTENT_TOO_LARGE, "request with a body");
    }
    // The body must come within the request deadline too, however slowly it trickles.
    return {0, {}, true};
}

}  // namespace dravik::server
