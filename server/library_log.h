// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace dravik::server {

// A message of libmicrohttpd's on one line, without the HTML of the page it quotes.
std::string LibraryMessage(std::string_view text);

// What a message of the library's stands for.
struct LibraryNote {
    enum Kind {
        kOther,             // worth a line of its own
        kRefusal,           // the library answers a request with an error: `status`, `reason`
        kUnframedBody,      // it cannot read a body's Content-Length: `status`, `reason`
        kAlreadyTold,       // about a connection refused or cut by us, or gone from its client
        kLoopBroken,        // its event set failed: the loop serves nobody any more
        kClosedMidRequest,  // a connection ended while its request came: cut by us, or its client
    };
    Kind kind = kOther;
    unsigned status = 0;
    std::string reason;
};
LibraryNote ClassifyLibraryMessage(std::string_view text);

}  // namespace dravik::server
