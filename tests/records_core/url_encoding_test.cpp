// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/url_encoding.h"

#include <gtest/gtest.h>

#include "records/windows1251.h"

namespace dravik {
namespace {

// One vector: a UTF-8 input and the exact text EncodeUrl must return for it.
struct EncodeCase {
    const char* input;
    const char* expected;
};

class EncodeUrlTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeUrlTest, EncodesTableLettersOnly) {
    EXPECT_EQ(EncodeUrl(GetParam().input), GetParam().expected);
}

// Only some letters are escaped: А to я and Ё, Є, Ї, І get their %XX byte. Ґ, ґ, the letters of
// "ЎўЈјЅѕЉЊ", CJK and URL punctuation pass through raw, and the last vector shows the request
// prefix is left alone.
INSTANTIATE_TEST_SUITE_P(
    Vectors, EncodeUrlTest,
    testing::Values(EncodeCase{"Гравець", "%C3%F0%E0%E2%E5%F6%FC"},
                    EncodeCase{"Учень", "%D3%F7%E5%ED%FC"}, EncodeCase{"Ґанок", "Ґ%E0%ED%EE%EA"},
                    EncodeCase{"ґ", "ґ"},
                    EncodeCase{"АЯаяЁёЄєЇїІі", "%C0%DF%E0%FF%A8%B8%AA%BA%AF%BF%B2%B3"},
                    EncodeCase{"ЎўЈјЅѕЉЊ", "ЎўЈјЅѕЉЊ"},
                    EncodeCase{"Tom & Jerry+1 100% #?'", "Tom & Jerry+1 100% #?'"},
                    EncodeCase{"日本", "日本"},
                    EncodeCase{"/game_save.php?Code= 1  Бо", "/game_save.php?Code= 1  %C1%EE"}));

TEST(EncodeUrlTest, EveryTableLetterGetsItsCode) {
    int encoded = 0;
    // Each high byte is turned into its letter and passed through EncodeUrl. Letters it leaves
    // unchanged are skipped, and every letter it changes must come out as exactly that byte's
    // code.
    for (int byte = 0x80; byte < 0x100; ++byte) {
        std::string letter;
        AppendUtf8(letter, Windows1251ToCodePoint(static_cast<std::uint8_t>(byte)));
        const std::string out = EncodeUrl(letter);
        if (out != letter) {
            char expected[4];
            // "%%%02X" prints, for example, "%C3"; four chars hold those three plus the
            // terminator.
            std::snprintf(expected, sizeof expected, "%%%02X", byte);
            EXPECT_EQ(out, expected);
            ++encoded;
        }
    }
    // Exactly 72 of the 128 high bytes are escaped, so a letter added to or dropped from the
    // escaped set fails here.
    EXPECT_EQ(encoded, 72);
}

TEST(EncodeQueryValueTest, PercentDecodingGivesBackTheWindows1251Line) {
    const std::string line = " 1  Гра 100%+&=#?Ґ";
    const std::string wire = EncodeQueryValue(line);
    // Unlike EncodeUrl, this escapes every reserved character. No raw space, '+', '&', '=', '#' or
    // '?' may remain, nor the bytes 0x80 and 0xFF.
    EXPECT_EQ(wire.find_first_of(" +&=#?\x80\xFF"), std::string::npos);
    EXPECT_NE(wire.find("%C3%F0%E0"), std::string::npos);
    const auto decoded = PercentDecode(wire);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, EncodeWindows1251(line));
}

// What Windows-1251 cannot hold goes as its undefined byte, which the server refuses, and never
// as a '?' that would make two names one.
TEST(EncodeQueryValueTest, WhatTheCodePageCannotHoldGoesAsItsUndefinedByte) {
    // There is one %98 per character, not per UTF-8 byte, and a bad byte also gives one. A real
    // '?' becomes %3F, so the two stay apart.
    EXPECT_EQ(EncodeQueryValue("中文"), "%98%98");
    EXPECT_EQ(EncodeQueryValue("\xFF\xFE"), "%98%98");
    EXPECT_EQ(EncodeQueryValue("a😀?"), "a%98%3F");
}

TEST(PercentDecodeTest, DecodesBytesAndKeepsPlus) {
    // '+' stays '+' rather than becoming a space, hex digits may be either case, and %00 yields a
    // NUL byte.
    EXPECT_EQ(PercentDecode("a+b%20c%c3%C3"), std::optional<std::string>("a+b c\xC3\xC3"));
    EXPECT_EQ(PercentDecode("%00"), std::optional<std::string>(std::string(1, '\0')));
    // Empty input decodes to an empty string, not to a refusal.
    EXPECT_EQ(PercentDecode(""), std::optional<std::string>(""));
}

TEST(PercentDecodeTest, RefusesBrokenEscapes) {
    // A '%' without two hex digits after it makes the whole decode fail, not just that escape.
    for (const char* broken : {"%", "%4", "a%zz", "%G0", "abc%2"}) {
        EXPECT_FALSE(PercentDecode(broken)) << broken;
    }
}

}  // namespace
}  // namespace dravik
