// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <microhttpd.h>
#include <sys/socket.h>

#include <string>

namespace dravik::server {

// The network a limit applies to, as bytes: an IPv4 address, or the /64 of an IPv6 one (one
// subscriber usually holds a whole /64). An IPv4-mapped IPv6 address counts as its IPv4 address.
std::string ClientKeyOf(const sockaddr* address);

// The client's address for logs; "?" when unknown.
std::string ClientTextOf(const sockaddr* address);

// The peer of a libmicrohttpd connection, or null.
const sockaddr* ClientAddress(MHD_Connection* connection);

// "ADDRESS:PORT" or "[IPv6]:PORT", for messages.
std::string AddressText(const sockaddr* address);

}  // namespace dravik::server
