// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/result_line.h"

#include <gtest/gtest.h>

#include "records/url_encoding.h"
#include "records/windows1251.h"

namespace dravik {
namespace {

std::string Spaces(std::size_t n) {
    return std::string(n, ' ');
}

// FormatTimeText puts one space before the number and drops a zero fraction, so 120.0 prints as "
// 120". It does not limit the digits, since 12345.6 still prints in full; the time range is
// enforced only when a line is parsed.
TEST(FormatTimeTextTest, ShortestFormWithPoint) {
    EXPECT_EQ(FormatTimeText(35.2f), " 35.2");
    EXPECT_EQ(FormatTimeText(120.0f), " 120");
    EXPECT_EQ(FormatTimeText(0.1f), " 0.1");
    EXPECT_EQ(FormatTimeText(9999.9f), " 9999.9");
    EXPECT_EQ(FormatTimeText(12345.6f), " 12345.6");
}

TEST(FormatTimeTextTest, EveryClockTimeGivesWholeSecondsAndOneTenthDigit) {
    // The clock keeps whole tenths (each sum rounded to one decimal, stored as float); every such
    // time below the table's limit must print as the tenths and be accepted back by the server.
    for (int tenths = 1; tenths < 99999; ++tenths) {
        // Dividing in double and then narrowing gives the float nearest the tenth, which is the
        // value the clock holds. For 352 that is the float nearest 35.2, and it must still print
        // as " 35.2".
        const float time = static_cast<float>(tenths / 10.0);
        // For example, tenths 352 gives " 35" then ".2", and tenths 1200 stays " 120" because its
        // tenth digit is zero.
        std::string expected = " " + std::to_string(tenths / 10);
        if (tenths % 10 != 0) {
            expected += "." + std::to_string(tenths % 10);
        }
        // ASSERT stops the loop at the first mismatch instead of reporting tens of thousands of
        // failures.
        ASSERT_EQ(FormatTimeText(time), expected);
        // "x" is plain ASCII, so the built line parses the same with or without the Windows-1251
        // step.
        const auto check = ParseResultLine(BuildResultLine(1, "x", time));
        ASSERT_TRUE(check.submission) << expected;
        ASSERT_EQ(check.submission->tenths, tenths);
    }
}

TEST(BuildResultLineTest, AnonymousExample) {
    const std::string line = BuildResultLine(1, "Anonymous", 35.2f);
    // The line is a two-character level, then the name right-aligned in 50 characters, then the
    // time right-aligned in 10. Here 41 + 9 = 50 and 5 + 5 = 10, so the whole line is 2 + 50 + 10
    // = 62 characters.
    EXPECT_EQ(line, " 1" + Spaces(41) + "Anonymous" + Spaces(5) + " 35.2");
    EXPECT_EQ(line.size(), kResultLineLength);
}

TEST(BuildResultLineTest, WholeSecondsHaveNoPoint) {
    EXPECT_EQ(BuildResultLine(3, "Bob", 120.0f), " 3" + Spaces(47) + "Bob" + Spaces(6) + " 120");
}

TEST(BuildResultLineTest, FiftyCharacterNameFillsTheField) {
    const std::string name(50, 'x');
    // A name of exactly 50 characters leaves no padding in its field, and the time field still
    // takes 6 spaces plus " 7.5".
    EXPECT_EQ(BuildResultLine(2, name, 7.5f), " 2" + name + Spaces(6) + " 7.5");
}

// Padding is counted in characters, not UTF-8 bytes. Ten copies of a five-letter word make a
// 50-character name whose UTF-8 bytes far outnumber its characters, yet the line still comes to
// one Windows-1251 byte per character.
TEST(BuildResultLineTest, PadsCyrillicByCharacters) {
    std::string cyrillic;
    for (int i = 0; i < 10; ++i) {
        cyrillic += "Ґанок";
    }
    const std::string line = BuildResultLine(1, cyrillic, 1.0f);
    EXPECT_EQ(CountCodePoints(line), kResultLineLength);
    EXPECT_EQ(EncodeWindows1251(line).size(), kResultLineLength);
    // Five Cyrillic letters get 45 spaces, exactly as five ASCII letters would.
    EXPECT_EQ(BuildResultLine(1, "Учень", 9.9f), " 1" + Spaces(45) + "Учень" + Spaces(6) + " 9.9");
}

// EncodeUrl escapes only the letters, so '&', '+', '=' and '%' pass as they are. The name is 20
// characters, hence 30 spaces, and " 42" takes 7 spaces of padding.
TEST(BuildResultLineTest, RequestCarriesTheLineEncoded) {
    const std::string url = EncodeUrl(std::string(kResultRequestPrefix) +
                                      BuildResultLine(1, "Гравець & 1+1=2 100%", 42.0f));
    EXPECT_EQ(url, "/games/vbgames/dravik/game_save.php?Code= 1" + Spaces(30) +
                       "%C3%F0%E0%E2%E5%F6%FC & 1+1=2 100%" + Spaces(7) + " 42");
}

TEST(ParseResultLineTest, AcceptsWhatTheGameBuilds) {
    // The spaces around the name are trimmed while the inner one is kept, and the name comes back
    // as Windows-1251 bytes.
    const auto check =
        ParseResultLine(EncodeWindows1251(BuildResultLine(2, "  Гравець 7 ", 35.2f)));
    ASSERT_EQ(check.fault, ResultLineFault::kNone);
    ASSERT_TRUE(check.submission);
    EXPECT_EQ(check.submission->level, 2);
    EXPECT_EQ(check.submission->name, EncodeWindows1251("Гравець 7"));
    EXPECT_EQ(check.submission->tenths, 352);

    // This is the largest accepted line: a 50-character name fills its field, and 9999.8 is one
    // tenth under the time refused in the table below. '&' is allowed in names.
    const auto longest = ParseResultLine(" 3" + std::string(50, '&') + Spaces(3) + " 9999.8");
    ASSERT_TRUE(longest.submission);
    EXPECT_EQ(longest.submission->name, std::string(50, '&'));
    EXPECT_EQ(longest.submission->tenths, 99998);

    const auto whole = ParseResultLine(EncodeWindows1251(BuildResultLine(1, "x", 120.0f)));
    ASSERT_TRUE(whole.submission);
    EXPECT_EQ(whole.submission->tenths, 1200);
}

struct RefusedLine {
    std::string line;
    ResultLineFault fault;
};

// Lays out a line the way the builder does, so each refused case changes one field. min only keeps
// the padding count from wrapping, so a field longer than its width makes the line longer instead
// of being cut.
std::string Line(std::string_view level, std::string_view nameField, std::string_view timeField) {
    std::string name(nameField);
    std::string time(timeField);
    return std::string(level) + Spaces(50 - std::min<std::size_t>(50, name.size())) + name +
           Spaces(10 - std::min<std::size_t>(10, time.size())) + time;
}

class RefusedLineTest : public testing::TestWithParam<RefusedLine> {};

// The fault description is streamed only to make a failing case readable.
TEST_P(RefusedLineTest, IsRefusedForItsFault) {
    const auto check = ParseResultLine(GetParam().line);
    EXPECT_FALSE(check.submission);
    EXPECT_EQ(check.fault, GetParam().fault) << DescribeResultLineFault(check.fault);
}

// A 51-character name is reported as kLength, not as a name fault. Levels must be " 1" to " 3"
// with the leading space. The time must be right-aligned digits with at most one digit after a
// point, so a comma, two decimals, a bare point, a sign, an exponent or a left-aligned time is a
// format fault. Zero, and anything from 9999.9 up, is out of range.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedLineTest,
    testing::Values(
        RefusedLine{"", ResultLineFault::kLength},
        RefusedLine{Line(" 1", "Bob", " 35.2") + " ", ResultLineFault::kLength},
        RefusedLine{Line(" 1", "Bob", " 35.2").substr(1), ResultLineFault::kLength},
        RefusedLine{Line(" 1", std::string(51, 'x'), " 1"), ResultLineFault::kLength},
        RefusedLine{Line(" 4", "Bob", " 35.2"), ResultLineFault::kLevel},
        RefusedLine{Line(" 0", "Bob", " 35.2"), ResultLineFault::kLevel},
        RefusedLine{Line("01", "Bob", " 35.2"), ResultLineFault::kLevel},
        RefusedLine{Line("1 ", "Bob", " 35.2"), ResultLineFault::kLevel},
        RefusedLine{Line(" 1", "", " 35.2"), ResultLineFault::kEmptyName},
        RefusedLine{Line(" 1", "a>*<b", " 35.2"), ResultLineFault::kNameSeparator},
        RefusedLine{Line(" 1", ">*<", " 35.2"), ResultLineFault::kNameSeparator},
        RefusedLine{Line(" 1", "a\tb", " 35.2"), ResultLineFault::kNameControl},
        RefusedLine{Line(" 1", "ab\n", " 35.2"), ResultLineFault::kNameControl},
        RefusedLine{Line(" 1", std::string("a\0b", 3), " 35.2"), ResultLineFault::kNameControl},
        RefusedLine{Line(" 1", "a\x7F", " 35.2"), ResultLineFault::kNameControl},
        RefusedLine{Line(" 1", "a\x98", " 35.2"), ResultLineFault::kNameUnheld},
        RefusedLine{Line(" 1", "Bob", ""), ResultLineFault::kTimeFormat},
        RefusedLine{Line(" 1", "Bob", " 35,2"), ResultLineFault::kTimeFormat},
        RefusedLine{Line(" 1", "Bob", " 35.25"), ResultLineFault::kTimeFormat},
        RefusedLine{Line(" 1", "Bob", " 35."), ResultLineFault::kTimeFormat},
        RefusedLine{Line(" 1", "Bob", " .5"), ResultLineFault::kTimeFormat},
        RefusedLine{Line(" 1", "Bob", " -3"), ResultLineFault::kTimeFormat},
        RefusedLine{Line(" 1", "Bob", " 3e2"), ResultLineFault::kTimeFormat},
        RefusedLine{" 1" + Spaces(47) + "Bob" + "35.2      ", ResultLineFault::kTimeFormat},
        RefusedLine{Line(" 1", "Bob", " 0"), ResultLineFault::kTimeRange},
        RefusedLine{Line(" 1", "Bob", " 0.0"), ResultLineFault::kTimeRange},
        RefusedLine{Line(" 1", "Bob", " 9999.9"), ResultLineFault::kTimeRange},
        RefusedLine{Line(" 1", "Bob", "999999999"), ResultLineFault::kTimeRange}));

}  // namespace
}  // namespace dravik
