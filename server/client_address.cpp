// SPDX-License-Identifier: GPL-3.0-or-later
#include "client_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace dravik::server {
namespace {

// For an address of the form ::ffff:a.b.c.d, returns a pointer into the caller's own sockaddr, 12
// bytes into the 16-byte address where the embedded IPv4 address sits. The pointer is valid only
// as long as `v6` is. Any other IPv6 address gives null.
const in_addr* MappedIpv4(const sockaddr_in6* v6) {
    if (!IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        return nullptr;
    }
    return reinterpret_cast<const in_addr*>(reinterpret_cast<const char*>(&v6->sin6_addr) + 12);
}

}  // namespace

std::string ClientKeyOf(const sockaddr* address) {
    if (address != nullptr && address->sa_family == AF_INET) {
        return std::string(
            reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr),
            4);
    }
    if (address != nullptr && address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (const in_addr* v4 = MappedIpv4(v6)) {
            return std::string(reinterpret_cast<const char*>(v4), 4);
        }
        // The first 8 bytes are the /64 prefix, so 2001:db8:1:2::5 and 2001:db8:1:2::9 get one
        // key. A 4-byte IPv4 key never equals an 8-byte one. A null address or any other family
        // falls through to an empty key.
        return std::string(reinterpret_cast<const char*>(&v6->sin6_addr), 8);
    }
    return {};
}

std::string ClientTextOf(const sockaddr* address) {
    // Starts as "?", so a null address or another family logs as "?". INET6_ADDRSTRLEN fits the
    // longest IPv6 text.
    char text[INET6_ADDRSTRLEN] = "?";
    if (address != nullptr && address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else if (address != nullptr && address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        // A mapped client prints in dotted IPv4 form, like its key, so one client logs the same
        // over an IPv4 or a dual-stack socket.
        if (const in_addr* v4 = MappedIpv4(v6)) {
            inet_ntop(AF_INET, v4, text, sizeof text);
        } else {
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        }
    }
    return text;
}

const sockaddr* ClientAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info ? info->client_addr : nullptr;
}

std::string AddressText(const sockaddr* address) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
}

}  // namespace dravik::server
