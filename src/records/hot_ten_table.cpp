// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/hot_ten_table.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "records/windows1251.h"

namespace dravik {
namespace {

// Only code 32 is trimmed; tabs and line feeds stay in the field for ReadNumber to skip.
std::string_view TrimSpaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    // A non-space exists at this point, so find_last_not_of cannot be npos: "  ab " gives
    // substr(2, 2), which is "ab".
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// These characters are removed anywhere in a number field, so "1 2.5" reads as 12.5.
bool IsSkippedWhileReading(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Yields -1 for a character that is not a digit in `base`: '8' in base 8 gives -1, and 'b' in base
// 16 gives 11.
int DigitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    }
    return value < base ? value : -1;
}

// The field with the characters that reading skips taken out.
std::string WithoutSkipped(std::string_view field) {
    std::string kept;
    kept.reserve(field.size());
    for (const char c : field) {
        if (!IsSkippedWhileReading(c)) {
            kept.push_back(c);
        }
    }
    return kept;
}

// Reading stops at the first character that is not valid in the base, without an error: "&H1F"
// gives 31, "&O17x" gives 15, and "&H" alone gives 0.
double ReadRadixNumber(std::string_view digits, int base) {
    double value = 0;
    for (const char c : digits) {
        const int digit = DigitValue(c, base);
        if (digit < 0) {
            break;
        }
        value = value * base + digit;
    }
    return value;
}

double ReadDecimalNumber(std::string_view text) {
    std::size_t pos = 0;
    bool negative = false;
    // Only one leading sign is taken, so "--1" finds no digit and reads 0.
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Rebuilt in the one form from_chars reads, which ignores the locale.
    std::string number;
    bool anyDigit = false;
    bool nonZeroDigit = false;
    while (pos < text.size() && IsDigit(text[pos])) {
        anyDigit = true;
        nonZeroDigit |= text[pos] != '0';
        number.push_back(text[pos++]);
    }
    if (pos < text.size() && text[pos] == '.') {
        number.push_back(text[pos++]);
        while (pos < text.size() && IsDigit(text[pos])) {
            anyDigit = true;
            nonZeroDigit |= text[pos] != '0';
            number.push_back(text[pos++]);
        }
    }
    // With no digit on either side of the point, as in "." or "abc", the value is 0.
    if (!anyDigit) {
        return 0;
    }
    // An all-zero mantissa returns a signed zero at once, so an exponent such as "0e999" can never
    // reach the out-of-range branch below.
    if (!nonZeroDigit) {
        return negative ? -0.0 : 0.0;
    }
    bool negativeExponent = false;
    // D and d are accepted as exponent marks like E, and are rewritten as 'e' because from_chars
    // reads only that form.
    if (pos < text.size() &&
        (text[pos] == 'E' || text[pos] == 'e' || text[pos] == 'D' || text[pos] == 'd')) {
        std::size_t exponentPos = pos + 1;
        std::string exponent = "e";
        if (exponentPos < text.size() && (text[exponentPos] == '+' || text[exponentPos] == '-')) {
            negativeExponent = text[exponentPos] == '-';
            exponent.push_back(text[exponentPos++]);
        }
        bool exponentDigits = false;
        while (exponentPos < text.size() && IsDigit(text[exponentPos])) {
            exponentDigits = true;
            exponent.push_back(text[exponentPos++]);
        }
        // An exponent mark without digits is dropped, so "1.5e" reads 1.5.
        if (exponentDigits) {
            number += exponent;
        }
    }
    double value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // When the result is out of range, from_chars leaves value untouched. The exponent's sign then
    // chooses the result: "1e999" gives infinity and "1e-999" gives 0.
    if (result.ec == std::errc::result_out_of_range) {
        value = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

}  // namespace

std::string TablePath(int level) {
    // Level 2 gives the prefix, then "2", then ".dat".
    return std::string(kTablePathPrefix) + std::to_string(level) + std::string(kTablePathSuffix);
}

std::string FormatTenths(int tenths) {
    // Integer division splits the whole seconds from the tenth: 352 gives "35.2" and 1200 gives
    // "120.0".
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string FormatHotTenTable(std::span<const HotTenRow> rows) {
    // The text starts with a separator, and each place then adds name, separator, time, separator,
    // which makes 1 + 2*10 = 21 separators.
    std::string text(kTableSeparator);
    for (int place = 0; place < kHotTenPlaces; ++place) {
        // Places past rows.size() get an empty name and kEmptyPlaceTenths; rows beyond the tenth
        // are never read.
        const bool taken = static_cast<std::size_t>(place) < rows.size();
        if (taken) {
            text += EncodeWindows1251(rows[place].nameUtf8);
        }
        text += kTableSeparator;
        text += FormatTenths(taken ? rows[place].tenths : kEmptyPlaceTenths);
        text += kTableSeparator;
    }
    return text;
}

double ReadNumber(std::string_view field) {
    const std::string text = WithoutSkipped(field);
    const std::string_view view = text;
    // The prefix is tested after skipped characters are removed, so "& H1F" also reads as hex. The
    // test is case-sensitive: "&h1F" falls through to decimal and reads 0.
    if (view.starts_with("&H")) {
        return ReadRadixNumber(view.substr(2), 16);
    }
    if (view.starts_with("&O")) {
        return ReadRadixNumber(view.substr(2), 8);
    }
    return ReadDecimalNumber(view);
}

float ReadTime(std::string_view field) {
    const double value = ReadNumber(field);
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    if (std::isnan(value)) {
        return 0.0f;
    }
    // A double outside float's range is mapped to a signed infinity here, because converting it to
    // float directly would be undefined.
    if (value > kFloatMax) {
        return std::numeric_limits<float>::infinity();
    }
    if (value < -kFloatMax) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

ParsedHotTen ParseTable(std::string_view windows1251Text) {
    ParsedHotTen table;
    // Searching only the first kTableParseLimit characters keeps every 1-based separator position
    // within a 16-bit signed range.
    const std::string_view text = windows1251Text.substr(0, kTableParseLimit);

    // Positions are 0-based here; the first separator is taken to be at the start, unexamined.
    std::array<std::size_t, kTableSeparators> found{};
    // Separator 0 is assumed to sit at offset 0 without checking, so the first three characters of
    // any reply are skipped.
    found[0] = 0;
    table.separatorPositions[0] = 1;
    for (int i = 1; i < kTableSeparators; ++i) {
        // Each search starts just past the previous separator, so separators never overlap: in
        // ">*<>*<" the second is found at offset 3.
        const std::size_t from = found[i - 1] + kTableSeparator.size();
        const std::size_t at =
            from <= text.size() ? text.find(kTableSeparator, from) : std::string_view::npos;
        if (at == std::string_view::npos) {
            // When a separator is missing, the function returns with complete false.
            // separatorPositions keeps the positions found so far, and names and times stay at
            // their defaults.
            return table;
        }
        found[i] = at;
        // Positions are stored 1-based: a separator found at offset 0 would be recorded as 1.
        table.separatorPositions[i] = static_cast<int>(at) + 1;
    }
    table.complete = true;

    // The 20 gaps between the 21 separators alternate name and time: field 0 is place 0's name,
    // field 1 its time, and field 2 place 1's name.
    for (int field = 0; field < kTableSeparators - 1; ++field) {
        const std::size_t start = found[field] + kTableSeparator.size();
        const std::string_view value = TrimSpaces(text.substr(start, found[field + 1] - start));
        const int place = field / 2;
        if (field % 2 == 0) {
            table.names[place] = DecodeWindows1251(value);
        } else {
            table.times[place] = ReadTime(value);
        }
    }
    return table;
}

}  // namespace dravik
