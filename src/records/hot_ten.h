#pragma once

#include <array>
#include <string>

#include "game/game_state.h"
#include "records/records_state.h"
#include "records/transfer.h"

namespace dravik {

// Base URL (scheme, host, port) of the records server: the DRAVIK_RECORDS_URL environment variable
// when set, else the address the program was built with. No trailing slash.
std::string RecordsServerBaseUrl();

// Whether a winning time enters the Hot Ten. Beating any place qualifies, unless the player
// already stands in the table: then the topmost entry under exactly the same name alone decides.
// A tie never enters. Arrays are 1-based as in RecordsState.
bool Qualifies(float gameTime, const std::string& playerName,
               const std::array<std::string, 22>& names, const std::array<float, 22>& times);

// How a win ended for the Hot Ten.
enum class WinOutcome {
    kEntered,           // qualified and the server took the result
    kNotSent,           // qualified, but sending failed
    kNotQualified,      // the table was read and the time does not enter it
    kTableUnavailable,  // no table could be read, so nothing was judged or sent
};

// The game's side of the Hot Ten: downloading and reading a level's table, judging a win and
// sending a result, all through one Transfer.
class HotTenClient {
  public:
    HotTenClient(GameState& game, RecordsState& records, Transfer& transfer, std::string baseUrl);

    std::string TableUrl(int level) const;

    // RecordsText becomes the table of the current Level, or empty text when the download failed.
    // When a transfer is still running after the cancel, RecordsText keeps its previous text.
    void DownloadTable();

    // Reads RecordsText into SeparatorPos, RecordNames and RecordTimes. Returns false, touching
    // nothing, when RecordsText is not a complete table: it then counts as a failed download.
    bool ParseTable();

    // Builds ResultLine and SendUrl from Level, PlayerName and GameTime and sends the result;
    // SendReply holds the server's reply, empty when sending failed.
    void SendResult();

    // The Hot Ten part of a win: download the table, judge the time, send a qualifying result.
    WinOutcome JudgeWin();

  private:
    GameState& game_;
    RecordsState& records_;
    Transfer& transfer_;
    std::string baseUrl_;
};

}  // namespace dravik
