// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravik {

// The Hot Ten travels in Windows-1251: one byte per character. Inside the program text is UTF-8.

// The character of one Windows-1251 byte; U+FFFD for 0x98, the one byte the code page leaves
// undefined.
char32_t Windows1251ToCodePoint(std::uint8_t byte);

// The Windows-1251 byte of a character, or nothing when the code page cannot hold it.
std::optional<std::uint8_t> CodePointToWindows1251(char32_t codePoint);

// Windows-1251 bytes to UTF-8. Never fails: every byte gives one character.
std::string DecodeWindows1251(std::string_view bytes);

// The one byte the code page leaves undefined. Written for a character the code page cannot
// hold, it tells the server that the name was not kept exactly, where a '?' would pass for one.
inline constexpr char kUnheldByte = '\x98';

// UTF-8 to Windows-1251 bytes, one byte per character. A character the code page cannot hold,
// and each byte of malformed UTF-8, becomes `unheld`.
std::string EncodeWindows1251(std::string_view utf8, char unheld = '?');

// Whether the text is well-formed UTF-8: no stray, truncated or overlong sequence, no surrogate.
bool IsUtf8(std::string_view text);

// Reads one character of UTF-8 starting at `pos` and advances `pos` past it. A malformed or
// truncated sequence yields U+FFFD and consumes one byte, so the caller always makes progress.
char32_t NextCodePoint(std::string_view utf8, std::size_t& pos);

// Number of characters of a UTF-8 text, counted as NextCodePoint reads them.
std::size_t CountCodePoints(std::string_view utf8);

void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace dravik
