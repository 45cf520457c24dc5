// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravik {

// The game's own URL encoding of a request: each of the 72 Cyrillic letters А..я, Ё ё, Є є, Ї ї,
// І і becomes "%" and the two upper-case hex digits of its Windows-1251 code; every other
// character (ASCII, the space, '%', '&', '+', Ґ ґ, anything outside Windows-1251, malformed
// bytes) is copied unchanged. Input and output are UTF-8.
std::string EncodeUrl(std::string_view input);

// The wire form of a query value: the text in Windows-1251 with every byte except
// A-Z a-z 0-9 - . _ ~ written as "%XX". Percent-decoding it gives back the Windows-1251 bytes
// exactly, spaces, '+' and '%' included; letters of EncodeUrl's table come out as EncodeUrl
// writes them. What the code page cannot hold, and malformed UTF-8, goes as "%98", its undefined
// byte, which the server refuses: a name it cannot keep exactly never becomes one with '?'.
std::string EncodeQueryValue(std::string_view utf8);

// Percent-decoding byte by byte: "%XX" (either case) becomes that byte and '+' stays a plus.
// A '%' without two hex digits after it makes the whole value malformed: nothing is returned.
std::optional<std::string> PercentDecode(std::string_view encoded);

}  // namespace dravik
