#include "records/hot_ten.h"

#include <cstdlib>

#include "records/hot_ten_table.h"
#include "records/result_line.h"
#include "records/url_encoding.h"
#include "records/windows1251.h"

namespace dravik {

std::string RecordsServerBaseUrl() {
    const char* fromEnvironment = std::getenv("DRAVIK_RECORDS_URL");
    std::string url =
        fromEnvironment && *fromEnvironment ? fromEnvironment : DRAVIK_RECORDS_URL_DEFAULT;
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

bool Qualifies(float gameTime, const std::string& playerName,
               const std::array<std::string, 22>& names, const std::array<float, 22>& times) {
    for (int place = 1; place <= kHotTenPlaces; ++place) {
        if (names[place] == playerName) {
            return gameTime < times[place];
        }
    }
    for (int place = 1; place <= kHotTenPlaces; ++place) {
        if (gameTime < times[place]) {
            return true;
        }
    }
    return false;
}

HotTenClient::HotTenClient(GameState& game, RecordsState& records, Transfer& transfer,
                           std::string baseUrl)
    : game_(game), records_(records), transfer_(transfer), baseUrl_(std::move(baseUrl)) {}

std::string HotTenClient::TableUrl(int level) const {
    return baseUrl_ + TablePath(level);
}

void HotTenClient::DownloadTable() {
    transfer_.CancelTransfer();
    if (!transfer_.TransferRunning()) {
        records_.RecordsText = transfer_.FetchText(TableUrl(game_.Level));
    }
}

bool HotTenClient::ParseTable() {
    const ParsedHotTen table = dravik::ParseTable(EncodeWindows1251(records_.RecordsText));
    if (!table.complete) {
        return false;
    }
    for (int i = 0; i < kTableSeparators; ++i) {
        records_.SeparatorPos[i + 1] = static_cast<std::int16_t>(table.separatorPositions[i]);
    }
    for (int place = 1; place <= kHotTenPlaces; ++place) {
        records_.RecordNames[place] = table.names[place - 1];
        records_.RecordTimes[place] = table.times[place - 1];
    }
    return true;
}

void HotTenClient::SendResult() {
    records_.ResultLine = BuildResultLine(game_.Level, game_.PlayerName, game_.GameTime);
    const std::string prefix = baseUrl_ + std::string(kResultRequestPrefix);
    records_.SendUrl = EncodeUrl(prefix + records_.ResultLine);
    // On the wire every character the game's own encoding leaves as it is gets percent-encoded
    // too, so that the server decodes spaces, '+' and '%' back exactly.
    const std::string wireUrl = prefix + EncodeQueryValue(records_.ResultLine);
    transfer_.CancelTransfer();
    if (!transfer_.TransferRunning()) {
        records_.SendReply = transfer_.FetchText(wireUrl);
    }
}

WinOutcome HotTenClient::JudgeWin() {
    DownloadTable();
    if (records_.RecordsText.empty() || !ParseTable()) {
        return WinOutcome::kTableUnavailable;
    }
    records_.Qualified =
        Qualifies(game_.GameTime, game_.PlayerName, records_.RecordNames, records_.RecordTimes) ? 1
                                                                                                : 0;
    records_.SendReply.clear();
    if (records_.Qualified == 0) {
        return WinOutcome::kNotQualified;
    }
    SendResult();
    return records_.SendReply.empty() ? WinOutcome::kNotSent : WinOutcome::kEntered;
}

}  // namespace dravik
