// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/url_encoding.h"

#include "records/windows1251.h"

namespace dravik {
namespace {

// Upper-case digits, so a byte comes out as "%" plus two upper-case hex digits: 0xDF gives "%DF".
// Index 16 is the array's terminating NUL and is never reached, since both indices stay within
// 0..15.
constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendPercentByte(std::string& out, unsigned char byte) {
    out.push_back('%');
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0x0F]);
}

// Holds the 64 letters of the contiguous А..я block and the eight listed letters, 72 in all. Each
// of them has a Windows-1251 byte, so EncodeUrl can dereference CodePointToWindows1251's result
// without a check.
bool InEncodingTable(char32_t codePoint) {
    switch (codePoint) {
        case 0x0401:
        case 0x0451:  // Ё ё
        case 0x0404:
        case 0x0454:  // Є є
        case 0x0407:
        case 0x0457:  // Ї ї
        case 0x0406:
        case 0x0456:  // І і
            return true;
        default:
            return codePoint >= 0x0410 && codePoint <= 0x044F;  // А..я
    }
}

// Returns -1 for anything that is not a hex digit, which PercentDecode treats as a malformed
// value.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string EncodeUrl(std::string_view input) {
    std::string out;
    out.reserve(input.size() * 2);
    // NextCodePoint always advances `pos` by at least one byte, so the loop ends even on malformed
    // input.
    for (std::size_t pos = 0; pos < input.size();) {
        const std::size_t start = pos;
        const char32_t codePoint = NextCodePoint(input, pos);
        if (InEncodingTable(codePoint)) {
            AppendPercentByte(out, *CodePointToWindows1251(codePoint));
        } else {
            // Copies the original bytes of the sequence rather than re-encoding them. A malformed
            // byte reads as U+FFFD, which is outside the table, so it passes through unchanged.
            out.append(input.substr(start, pos - start));
        }
    }
    return out;
}

std::string EncodeQueryValue(std::string_view utf8) {
    std::string out;
    // The unheld byte, 0x98, is escaped to "%98" like any other non-unreserved byte. "Я" (U+042F)
    // becomes 0xDF and then "%DF", and a space becomes "%20".
    for (const char byte : EncodeWindows1251(utf8, kUnheldByte)) {
        const auto c = static_cast<unsigned char>(byte);
        if (IsUnreserved(c)) {
            out.push_back(byte);
        } else {
            AppendPercentByte(out, c);
        }
    }
    return out;
}

std::optional<std::string> PercentDecode(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            out.push_back(encoded[i]);
            continue;
        }
        // Two characters must follow the '%': in "ab%4" with i = 2, only 4 - 2 = 2 characters
        // remain, so the value is refused.
        if (encoded.size() - i < 3) {
            return std::nullopt;
        }
        const int high = HexValue(encoded[i + 1]);
        const int low = HexValue(encoded[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(high * 16 + low));
        // Together with the loop's ++i, this skips the '%' and both of its digits.
        i += 2;
    }
    return out;
}

}  // namespace dravik
