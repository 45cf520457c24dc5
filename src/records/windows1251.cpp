// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/windows1251.h"

#include <array>

namespace dravik {
namespace {

// Stands for the undefined byte 0x98 in the table and is also what NextCodePoint returns for
// malformed input.
constexpr char32_t kReplacement = 0xFFFD;

// Bytes 0x80..0xBF; 0xC0..0xFF are the contiguous А..я block and ASCII maps to itself.
constexpr std::array<char32_t, 64> kUpperHalf = {
    0x0402,       0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC,       0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452,       0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    kReplacement, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0,       0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401,       0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0,       0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451,       0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

}  // namespace

// Uses three ranges; only bytes 0x80..0xBF need the table. For example, 0xC5 gives 0x0410 + 5 =
// U+0415.
char32_t Windows1251ToCodePoint(std::uint8_t byte) {
    if (byte < 0x80) {
        return byte;
    }
    if (byte >= 0xC0) {
        return 0x0410 + (byte - 0xC0);
    }
    return kUpperHalf[byte - 0x80];
}

// Works out ASCII and the А..я block directly and finds any other character by a linear search of
// the 64 table entries. U+2116 is found at index 0x39, which gives byte 0xB9.
std::optional<std::uint8_t> CodePointToWindows1251(char32_t codePoint) {
    if (codePoint < 0x80) {
        return static_cast<std::uint8_t>(codePoint);
    }
    if (codePoint >= 0x0410 && codePoint <= 0x044F) {
        return static_cast<std::uint8_t>(0xC0 + (codePoint - 0x0410));
    }
    // The table holds U+FFFD at 0x98, so without this check the search would report U+FFFD as
    // held. Returning nothing instead lets EncodeWindows1251 write its `unheld` byte.
    if (codePoint == kReplacement) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kUpperHalf.size(); ++i) {
        if (kUpperHalf[i] == codePoint) {
            return static_cast<std::uint8_t>(0x80 + i);
        }
    }
    return std::nullopt;
}

// The caller must ensure pos < utf8.size(); the lead byte is read without a bounds check.
char32_t NextCodePoint(std::string_view utf8, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(utf8[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // Continuation bytes (0x80..0xBF) and 0xF8..0xFF match no lead pattern and fall through to the
    // single-byte U+FFFD.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    // This is a truncated sequence: fewer bytes remain than the lead byte announces.
    if (utf8.size() - pos < static_cast<std::size_t>(length)) {
        ++pos;
        return kReplacement;
    }
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(utf8[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        // Adds six bits per continuation byte. For "Я" (D0 AF), value starts at 0x10 and becomes
        // (0x10 << 6) | 0x2F = 0x42F.
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        // Only the lead byte is consumed, so the bytes after it are read afresh. In E0 41, for
        // example, the next call returns 'A'.
        ++pos;
        return kReplacement;
    }
    pos += length;
    return value;
}

// Each malformed byte counts as one character, so the count equals the number of bytes
// EncodeWindows1251 writes for the same text.
std::size_t CountCodePoints(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < utf8.size(); ++count) {
        NextCodePoint(utf8, pos);
    }
    return count;
}

// Performs no validation. The code points from Windows1251ToCodePoint are all below 0x10000, so
// DecodeWindows1251 never reaches the four-byte branch.
void AppendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// Some upper-half characters (such as U+2116) take three UTF-8 bytes, so this reserve is only a
// starting size.
std::string DecodeWindows1251(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        AppendUtf8(out, Windows1251ToCodePoint(static_cast<std::uint8_t>(byte)));
    }
    return out;
}

// Writes exactly one byte per NextCodePoint step, so each malformed byte becomes one `unheld`.
std::string EncodeWindows1251(std::string_view utf8, char unheld) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const auto byte = CodePointToWindows1251(NextCodePoint(utf8, pos));
        out.push_back(byte ? static_cast<char>(*byte) : unheld);
    }
    return out;
}

// Text that reads as U+FFFD is valid only when the replacement character was actually written in
// it. A literal EF BF BD is consumed as three bytes, whereas a fault consumes one.
bool IsUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        // U+FFFD written out takes three bytes; the one NextCodePoint gives for a fault, one.
        if (NextCodePoint(text, pos) == kReplacement && pos - start != 3) {
            return false;
        }
    }
    return true;
}

}  // namespace dravik
