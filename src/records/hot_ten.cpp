// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/hot_ten.h"

#include <cstdlib>

#include "records/result_line.h"
#include "records/url_encoding.h"
#include "records/windows1251.h"

namespace dravik {

std::string RecordsServerBaseUrl() {
    // A variable that is set but empty counts as unset, and the built-in default is used.
    const char* fromEnvironment = std::getenv("DRAVIK_RECORDS_URL");
    std::string url =
        fromEnvironment && *fromEnvironment ? fromEnvironment : DRAVIK_RECORDS_URL_DEFAULT;
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

std::optional<ParsedHotTen> ReadTableReply(const std::string& utf8Text) {
    if (utf8Text.empty()) {
        return std::nullopt;
    }
    // The UTF-8 reply is turned back into single-byte Windows-1251 because ParseTable counts
    // separator positions in those characters.
    ParsedHotTen table = ParseTable(EncodeWindows1251(utf8Text));
    if (!table.complete) {
        return std::nullopt;
    }
    return table;
}

bool Qualifies(float gameTime, const std::string& playerName, const ParsedHotTen& table) {
    // First pass: the topmost row with exactly the player's name decides alone. A player listed at
    // 40.0 who finishes in 45.0 does not enter, even if place 10 is 60.0.
    for (int place = 0; place < kHotTenPlaces; ++place) {
        if (table.names[place] == playerName) {
            return gameTime < table.times[place];
        }
    }
    // Second pass, reached only for players not already listed: beating any one place is enough.
    // Strict less-than means a time equal to a place does not count.
    for (int place = 0; place < kHotTenPlaces; ++place) {
        if (gameTime < table.times[place]) {
            return true;
        }
    }
    return false;
}

HotTenClient::HotTenClient(std::string baseUrl) : baseUrl_(std::move(baseUrl)) {}

std::string HotTenClient::TableUrl(int level) const {
    return baseUrl_ + TablePath(level);
}

std::string HotTenClient::ResultUrl(int level, std::string_view playerNameUtf8,
                                    float gameTime) const {
    return baseUrl_ + std::string(kResultRequestPrefix) +
           EncodeQueryValue(BuildResultLine(level, playerNameUtf8, gameTime));
}

std::string HotTenClient::ProofUrl() const {
    return baseUrl_ + std::string(kProofRequestPath);
}

}  // namespace dravik
