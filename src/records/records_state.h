#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace dravik {

// The Hot Ten's shared state. Arrays keep the game's 1-based numbering: element 0 is unused.
struct RecordsState {
    std::string RecordsText;  // last table download, UTF-8; empty after a failure
    std::array<std::int16_t, 101> SeparatorPos{};  // 1..21 used
    std::array<std::string, 22> RecordNames{};     // places 1..10
    std::array<float, 22> RecordTimes{};           // places 1..10, seconds
    std::int16_t Qualified = 0;
    std::string SendReply;  // reply to the last result sent; empty when it failed
    std::string ResultLine;
    std::string SendUrl;
};

}  // namespace dravik
