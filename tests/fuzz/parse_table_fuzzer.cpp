// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the parsers that read outside input: the table reply on the game's side,
// the result line and its percent-decoding on the server's side.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/hot_ten_table.h"
#include "records/result_line.h"
#include "records/url_encoding.h"
#include "records/windows1251.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const dravik::ParsedHotTen table = dravik::ParseTable(input);
    if (table.complete) {
        for (int i = 1; i < dravik::kTableSeparators; ++i) {
            if (table.separatorPositions[i] < table.separatorPositions[i - 1] + 3 ||
                table.separatorPositions[i] + 2 > 32767) {
                std::abort();
            }
        }
    }
    dravik::ReadTime(input);

    if (const auto decoded = dravik::PercentDecode(input)) {
        const auto check = dravik::ParseResultLine(*decoded);
        if (check.submission.has_value() != (check.fault == dravik::ResultLineFault::kNone)) {
            std::abort();
        }
    }
    dravik::EncodeUrl(input);
    dravik::EncodeWindows1251(input);
    return 0;
}
