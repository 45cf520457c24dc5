// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/windows1251.h"

#include <gtest/gtest.h>

namespace dravik {
namespace {

// 0x98 is skipped because it has no letter. It decodes to U+FFFD, which encodes back as '?', not
// as itself.
TEST(Windows1251Test, EveryDefinedByteRoundTrips) {
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == 0x98) {
            continue;
        }
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(EncodeWindows1251(DecodeWindows1251(one)), one) << "byte " << byte;
    }
}

TEST(Windows1251Test, KnownLettersDecode) {
    EXPECT_EQ(DecodeWindows1251("\xC3\xF0\xE0\xE2\xE5\xF6\xFC"), "Гравець");
    EXPECT_EQ(DecodeWindows1251("\xA5\xB4\xA8\xB8\xAA\xBA\xAF\xBF\xB2\xB3"), "ҐґЁёЄєЇїІі");
    // Besides letters, the code page holds punctuation such as the euro sign, the numero sign, a
    // dash and the no-break space.
    EXPECT_EQ(DecodeWindows1251("\x88\xB9\x96\xA0"), "€№–\u00A0");
    EXPECT_EQ(DecodeWindows1251("Ab 1"), "Ab 1");
}

TEST(Windows1251Test, UndefinedByteDecodesToReplacementAndEncodesAsQuestionMark) {
    EXPECT_EQ(DecodeWindows1251("a\x98z"), "a\uFFFDz");
    EXPECT_EQ(EncodeWindows1251("a\uFFFDz"), "a?z");
}

// By default, each unmappable character or each bad byte becomes one '?'. The surrogate's three
// bytes give three, and the overlong pair gives two.
TEST(Windows1251Test, UnmappableAndMalformedInputBecomesQuestionMarks) {
    EXPECT_EQ(EncodeWindows1251("日本"), "??");
    EXPECT_EQ(EncodeWindows1251("😀x"), "?x");
    EXPECT_EQ(EncodeWindows1251("\xFF\xC3"), "??");       // stray bytes
    EXPECT_EQ(EncodeWindows1251("\xD0"), "?");            // truncated sequence
    EXPECT_EQ(EncodeWindows1251("\xC0\xAF"), "??");       // overlong '/'
    EXPECT_EQ(EncodeWindows1251("\xED\xA0\x80"), "???");  // surrogate
}

TEST(Windows1251Test, WhatItCannotHoldBecomesTheGivenByte) {
    // With kUnheldByte the same cases give byte 0x98 instead, while a '?' already in the input
    // stays '?'.
    EXPECT_EQ(EncodeWindows1251("Ж日\xFF?", kUnheldByte), "\xC6\x98\x98?");
}

TEST(Windows1251Test, TellsWellFormedUtf8) {
    // The replacement character itself counts as well formed. The bad list holds the same kinds of
    // stray, truncated, overlong and surrogate bytes the encoder turns into '?'.
    for (const char* good : {"", "Гравець", "a😀", "\uFFFD", "\xEF\xBF\xBF"}) {
        EXPECT_TRUE(IsUtf8(good)) << good;
    }
    for (const char* bad :
         {"\xFF\xFE", "a\xD0", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"}) {
        EXPECT_FALSE(IsUtf8(bad)) << bad;
    }
}

TEST(Windows1251Test, CountsCharactersNotBytes) {
    EXPECT_EQ(CountCodePoints("Ґанок"), 5u);
    // The emoji takes four bytes but counts as one character.
    EXPECT_EQ(CountCodePoints("a😀"), 2u);
    EXPECT_EQ(CountCodePoints(""), 0u);
}

}  // namespace
}  // namespace dravik
