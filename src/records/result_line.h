// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravik {

// The result line a finished game sends: 62 characters, fixed width.
//   1..2   " 1", " 2" or " 3"                      the level
//   3..52  the name, right-aligned in 50 characters
//   53..62 the time text, right-aligned in 10 characters
inline constexpr std::size_t kResultLineLength = 62;
inline constexpr std::size_t kResultNameWidth = 50;
inline constexpr std::size_t kResultTimeWidth = 10;

// Path and query prefix of the request that carries a result line.
inline constexpr std::string_view kResultRequestPrefix =
    "/games/vbgames/dravik/game_save.php?Code=";
// A deal for a level ("?level=1".."3"): the token the game deals its next field from.
inline constexpr std::string_view kDealRequestPrefix = "/games/vbgames/dravik/deal.php?level=";
// Where the proof of a won game is POSTed, before its result line.
inline constexpr std::string_view kProofRequestPath = "/games/vbgames/dravik/proof.php";

// " " followed by the shortest decimal form of `seconds` with at most seven significant digits:
// '.' as the decimal point whatever the locale, no trailing zeros, no point for whole numbers.
// 35.2f -> " 35.2", 120.0f -> " 120".
std::string FormatTimeText(float seconds);

// The result line in UTF-8, padded by characters (each becomes one Windows-1251 byte on the
// wire). Defined for names of at most 50 characters; a longer name is not cut, so the line would
// be longer than 62 characters and the server refuses it.
std::string BuildResultLine(int level, std::string_view playerNameUtf8, float gameTime);

// A result line as the server accepts it.
struct ResultSubmission {
    int level = 0;     // 1..3
    std::string name;  // Windows-1251 bytes, without leading and trailing spaces
    int tenths = 0;    // time in tenths of a second, 1..99998
};

// Why a line was refused; kNone when it was accepted.
enum class ResultLineFault {
    kNone,
    kLength,         // not exactly 62 characters
    kLevel,          // positions 1..2 are not " 1", " 2" or " 3"
    kEmptyName,      // the name field holds only spaces
    kNameSeparator,  // the name holds ">*<", which would split every player's table
    kNameControl,    // the name holds a control character
    kNameUnheld,     // the name holds 0x98, the undefined byte, sent for a character
                     // Windows-1251 cannot hold
    kTimeFormat,     // not right-aligned digits with at most one decimal place
    kTimeRange,      // not above 0 and below 9999.9
};

struct ResultLineCheck {
    std::optional<ResultSubmission> submission;  // set exactly when fault is kNone
    ResultLineFault fault = ResultLineFault::kNone;
};

// Checks a received result line given as Windows-1251 bytes (after percent-decoding).
ResultLineCheck ParseResultLine(std::string_view line);

// A short English phrase for logs.
std::string_view DescribeResultLineFault(ResultLineFault fault);

}  // namespace dravik
