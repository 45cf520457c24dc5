// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/result_line.h"

#include <algorithm>
#include <charconv>

#include "records/windows1251.h"

namespace dravik {
namespace {

// Exclusive bound in tenths: 99999 itself is refused, so the largest accepted time is 99998
// tenths.
constexpr int kMaxTenthsExclusive = 99999;  // 9999.9 seconds

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits with at most one decimal place, as tenths; nothing for any other shape or a value too
// large to be a time.
std::optional<long> ReadTenths(std::string_view text) {
    // Text after the first '.' must be exactly one digit, so "12.34", "12." and "1.2.3" are all
    // refused.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    std::string_view fraction;
    if (point != std::string_view::npos) {
        fraction = text.substr(point + 1);
        if (fraction.size() != 1 || !IsDigit(fraction[0])) {
            return std::nullopt;
        }
    }
    // A time must have whole digits, so ".5" is refused.
    if (whole.empty()) {
        return std::nullopt;
    }
    long value = 0;
    for (const char c : whole) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // Returns as soon as the whole part reaches the bound, with a value the range check
        // refuses, so long digit strings cannot overflow. "123456" stops at 123456 and returns
        // 1234560.
        if (value >= kMaxTenthsExclusive) {
            return value * 10;  // out of range; stop before it can overflow
        }
    }
    // Whole seconds are scaled to tenths: "35.2" gives 35*10+2 = 352, and "35" gives 350.
    value *= 10;
    if (!fraction.empty()) {
        value += fraction[0] - '0';
    }
    return value;
}

}  // namespace

std::string FormatTimeText(float seconds) {
    char buffer[32];
    // Written like %.7g in the shortest general form: 35.2f gives "35.2", and 120.0f gives "120".
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::general, 7);
    return " " + std::string(buffer, result.ptr);
}

std::string BuildResultLine(int level, std::string_view playerNameUtf8, float gameTime) {
    // A single-digit level gives the two-character field " 1" that ParseResultLine expects.
    std::string line = " " + std::to_string(level);
    // Padding counts code points, not bytes, so the name is right-aligned by the characters it
    // shows. A name as wide as the column or wider gets no padding and makes the line longer.
    const std::size_t nameLength = CountCodePoints(playerNameUtf8);
    if (nameLength < kResultNameWidth) {
        line.append(kResultNameWidth - nameLength, ' ');
    }
    line.append(playerNameUtf8);
    const std::string time = FormatTimeText(gameTime);
    // The time is right-aligned in kResultTimeWidth columns in the same way.
    if (time.size() < kResultTimeWidth) {
        line.append(kResultTimeWidth - time.size(), ' ');
    }
    line.append(time);
    return line;
}

ResultLineCheck ParseResultLine(std::string_view line) {
    const auto refuse = [](ResultLineFault fault) { return ResultLineCheck{std::nullopt, fault}; };
    // The length is checked first, so every fixed offset used below lies inside the line.
    if (line.size() != kResultLineLength) {
        return refuse(ResultLineFault::kLength);
    }
    const std::string_view levelField = line.substr(0, 2);
    if (levelField != " 1" && levelField != " 2" && levelField != " 3") {
        return refuse(ResultLineFault::kLevel);
    }

    std::string_view name = line.substr(2, kResultNameWidth);
    const std::size_t first = name.find_first_not_of(' ');
    // A name made only of blanks is refused.
    if (first == std::string_view::npos) {
        return refuse(ResultLineFault::kEmptyName);
    }
    name = name.substr(first, name.find_last_not_of(' ') - first + 1);
    // A name holding the separator would split a stored table's fields into the wrong places.
    if (name.find(">*<") != std::string_view::npos) {
        return refuse(ResultLineFault::kNameSeparator);
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x00 to 0x1F and 0x7F are refused; bytes from 0x80 up pass this check.
        if (byte < 0x20 || byte == 0x7F) {
            return refuse(ResultLineFault::kNameControl);
        }
    }
    if (name.find(kUnheldByte) != std::string_view::npos) {
        return refuse(ResultLineFault::kNameUnheld);
    }

    std::string_view time = line.substr(2 + kResultNameWidth, kResultTimeWidth);
    // Only leading blanks are removed from the time field; any other stray character makes
    // ReadTenths refuse it.
    time.remove_prefix(std::min(time.find_first_not_of(' '), time.size()));
    const std::optional<long> tenths = ReadTenths(time);
    if (!tenths) {
        return refuse(ResultLineFault::kTimeFormat);
    }
    // The accepted range is 1..99998 tenths, so a zero time is refused.
    if (*tenths <= 0 || *tenths >= kMaxTenthsExclusive) {
        return refuse(ResultLineFault::kTimeRange);
    }
    return ResultLineCheck{
        ResultSubmission{levelField[1] - '0', std::string(name), static_cast<int>(*tenths)},
        ResultLineFault::kNone};
}

std::string_view DescribeResultLineFault(ResultLineFault fault) {
    switch (fault) {
        case ResultLineFault::kNone:
            return "accepted";
        case ResultLineFault::kLength:
            return "line is not 62 characters";
        case ResultLineFault::kLevel:
            return "bad level field";
        case ResultLineFault::kEmptyName:
            return "empty name";
        case ResultLineFault::kNameSeparator:
            return "name holds the table separator";
        case ResultLineFault::kNameControl:
            return "name holds a control character";
        case ResultLineFault::kNameUnheld:
            return "name holds a character outside Windows-1251";
        case ResultLineFault::kTimeFormat:
            return "malformed time";
        case ResultLineFault::kTimeRange:
            return "time out of range";
    }
    return "unknown";
}

}  // namespace dravik
