// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace dravik {

// A level's Hot Ten as a text file: ">*<", then for each of the ten places its name, ">*<", its
// time, ">*<". Windows-1251, one byte per character.
inline constexpr std::string_view kTableSeparator = ">*<";
inline constexpr int kHotTenPlaces = 10;
inline constexpr int kTableSeparators = 2 * kHotTenPlaces + 1;
// Separators must lie within this many characters: their positions are kept in 16-bit entries.
inline constexpr std::size_t kTableParseLimit = 32767;

// Path of a level's table file on the records server: prefix, the level's digit 1..3, suffix.
inline constexpr std::string_view kTablePathPrefix = "/games/vbgames/dravik/internet/one/records_";
inline constexpr std::string_view kTablePathSuffix = ".dat";
std::string TablePath(int level);

// One taken place, as the server keeps it.
struct HotTenRow {
    std::string nameUtf8;
    int tenths = 0;         // time in tenths of a second
    bool verified = false;  // the time was proven by a replay of the game
    std::string proof{};    // the records server's copy of a verified entry's proof (base64url)
};

// Time of a place not yet taken; no finished game reaches it, so any win enters a table with room.
inline constexpr int kEmptyPlaceTenths = 99999;

// The table text for up to ten rows in ranked order (extra rows are left out); unfilled places
// have an empty name and 9999.9. Times are written with '.' and one decimal: 35.2, 120.0.
std::string FormatHotTenTable(std::span<const HotTenRow> rows);

// "35.2" for 352 tenths.
std::string FormatTenths(int tenths);

// A table as the game reads it.
struct ParsedHotTen {
    // True when all 21 separators were found within the first 32,767 characters. Anything else is
    // not a table (an error page, a cut-off reply) and leaves names and times at their defaults.
    bool complete = false;
    // Character positions, counted from 1, of separators 1..21 (index 0..20); 0 for none found.
    std::array<int, kTableSeparators> separatorPositions{};
    std::array<std::string, kHotTenPlaces> names;  // UTF-8
    std::array<float, kHotTenPlaces> times{};
};

// Parses a table reply given as Windows-1251 bytes. The first three characters are skipped
// unexamined; each later separator is searched from the previous one plus 3; fields lose leading
// and trailing spaces (code 32 only); times are read by ReadNumber. Safe for any input.
ParsedHotTen ParseTable(std::string_view windows1251Text);

// The number a table's time field stands for: the longest leading number (optional sign, digits,
// optional '.' and digits, optional exponent E/e/D/d with optional sign and digits); blanks, tabs
// and line feeds anywhere are skipped while reading; "&H" and "&O" start a whole number in hex or
// octal digits; a field that does not begin with a number reads 0.
double ReadNumber(std::string_view field);

// ReadNumber narrowed to the 32-bit float a table keeps; too large a value becomes infinity.
float ReadTime(std::string_view field);

}  // namespace dravik
