// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/hot_ten_table.h"

namespace dravik {

// Base URL (scheme, host, port) of the records server: the DRAVIK_RECORDS_URL environment variable
// when set, else the address the program was built with. No trailing slash.
std::string RecordsServerBaseUrl();

// The table a download brought, or nothing when the reply is empty (the transfer failed) or is not
// a complete table (an error page, a cut-off reply): both count as a failed download.
std::optional<ParsedHotTen> ReadTableReply(const std::string& utf8Text);

// Whether a winning time enters the Hot Ten. Beating any place qualifies, unless the player
// already stands in the table: then the topmost entry under exactly the same name alone decides.
// A tie never enters.
bool Qualifies(float gameTime, const std::string& playerName, const ParsedHotTen& table);

// How a win ended for the Hot Ten.
enum class WinOutcome {
    kEntered,           // qualified and the server took the result
    kNotSent,           // qualified, but sending failed
    kNotQualified,      // the table was read and the time does not enter it
    kTableUnavailable,  // no table could be read, so nothing was judged or sent
};

// The addresses the game asks the records server for.
class HotTenClient {
  public:
    explicit HotTenClient(std::string baseUrl);

    // A level's table file.
    std::string TableUrl(int level) const;

    // The request that hands in a result: the result line of the level, name and time as the
    // value of "Code". On the wire every character the game's own encoding leaves as it is gets
    // percent-encoded too, so that the server decodes spaces, '+' and '%' back exactly.
    std::string ResultUrl(int level, std::string_view playerNameUtf8, float gameTime) const;

    // Where the proof of a won game goes.
    std::string ProofUrl() const;

  private:
    std::string baseUrl_;
};

}  // namespace dravik
