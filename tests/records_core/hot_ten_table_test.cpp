// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/hot_ten_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "records/windows1251.h"

namespace dravik {
namespace {

constexpr std::string_view kSep = ">*<";

// A complete table text from twenty field texts.
std::string TableText(const std::vector<std::string>& fields) {
    // Twenty fields give 21 separators: one before the first field and one after each.
    std::string text(kSep);
    for (const auto& field : fields) {
        text += field;
        text += kSep;
    }
    return text;
}

// Fields alternate "p1", "10.5", "p2", "20.5" and so on, so index 2k is the name of place k+1 and
// 2k+1 is its time.
std::vector<std::string> PlainFields() {
    std::vector<std::string> fields;
    for (int place = 1; place <= 10; ++place) {
        fields.push_back("p" + std::to_string(place));
        fields.push_back(std::to_string(place * 10) + ".5");
    }
    return fields;
}

TEST(FormatHotTenTableTest, FillsUnusedPlacesAndWritesOneDecimal) {
    // 352 tenths are written as "35.2" and 1200 as "120.0", always with one decimal. Each unused
    // place is an empty name, so nothing stands between its separators, followed by "9999.9". The
    // name appears as its single-byte encoded form.
    const std::vector<HotTenRow> rows = {{"Гравець", 352}, {"Bob", 1200}};
    std::string expected = ">*<\xC3\xF0\xE0\xE2\xE5\xF6\xFC>*<35.2>*<Bob>*<120.0>*<";
    for (int place = 3; place <= 10; ++place) {
        expected += ">*<9999.9>*<";
    }
    EXPECT_EQ(FormatHotTenTable(rows), expected);
}

TEST(FormatHotTenTableTest, KeepsTenRowsAndReadsBackThroughTheGamesParser) {
    std::vector<HotTenRow> rows;
    // Twelve rows go in but only the first ten come out. Their tenths round-trip, e.g. 21 reads
    // back as 2.1.
    for (int i = 0; i < 12; ++i) {
        rows.push_back({"Учень " + std::to_string(i), 10 * i + 1});
    }
    const ParsedHotTen table = ParseTable(FormatHotTenTable(rows));
    ASSERT_TRUE(table.complete);
    for (int place = 0; place < 10; ++place) {
        EXPECT_EQ(table.names[place], rows[place].nameUtf8);
        EXPECT_FLOAT_EQ(table.times[place], rows[place].tenths / 10.0f);
    }
}

TEST(TablePathTest, OnePathPerLevel) {
    EXPECT_EQ(TablePath(2), "/games/vbgames/dravik/internet/one/records_2.dat");
}

struct TableCase {
    const char* what;
    std::string text;
    bool complete;
    std::vector<std::pair<std::string, float>> places;  // leading places to check
};

class ParseTableTest : public testing::TestWithParam<TableCase> {};

TEST_P(ParseTableTest, ReadsAsTheGameDoes) {
    const TableCase& c = GetParam();
    const ParsedHotTen table = ParseTable(c.text);
    EXPECT_EQ(table.complete, c.complete);
    // Only the leading places a case lists are checked.
    for (std::size_t i = 0; i < c.places.size(); ++i) {
        EXPECT_EQ(table.names[i], c.places[i].first) << "place " << i + 1;
        EXPECT_FLOAT_EQ(table.times[i], c.places[i].second) << "place " << i + 1;
    }
}

std::string WithField(int index, std::string value) {
    // Index 0 replaces place 1's name and index 1 its time.
    auto fields = PlainFields();
    fields[index] = std::move(value);
    return TableText(fields);
}

std::string Repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Worked traces: the first three characters are never searched, so with "ABCDEF" the first
// separator found follows "DEF", which becomes the first name. In "x>*<" the search starts inside
// the separator and finds the next one, leaving "<" as the name. The 32767 case totals 3 + (32767
// - 63) + 60 = 32767 characters; one more 'n' pushes the last separator past that limit and the
// table is incomplete.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTableTest,
    testing::Values(
        TableCase{"plain", TableText(PlainFields()), true, {{"p1", 10.5f}, {"p2", 20.5f}}},
        TableCase{"21 empty fields", Repeat(kSep, 21), true, {{"", 0}, {"", 0}, {"", 0}}},
        TableCase{"text after the 21st ignored",
                  TableText(PlainFields()) + "x>*<y>*<",
                  true,
                  {{"p1", 10.5f}}},
        TableCase{"no leading separator loses 3 characters",
                  "ABCDEF" + Repeat(kSep, 20),
                  true,
                  {{"DEF", 0}, {"", 0}}},
        TableCase{"first 3 characters never examined", "xyz" + Repeat(kSep, 20), true, {{"", 0}}},
        TableCase{"separator search starts 3 after the previous",
                  ">*<>*<" + Repeat(kSep, 19),
                  true,
                  {{"", 0}}},
        TableCase{"comma stops the number", WithField(1, "35,2"), true, {{"p1", 35.0f}}},
        TableCase{"letters read 0", WithField(1, "abc"), true, {{"p1", 0}}},
        TableCase{"spaces around", WithField(1, "  12.5  "), true, {{"p1", 12.5f}}},
        TableCase{"blank inside the number", WithField(1, "1 2.5"), true, {{"p1", 12.5f}}},
        TableCase{
            "name trimmed of spaces only", WithField(0, " \tJo\n "), true, {{"\tJo\n", 10.5f}}},
        TableCase{"Windows-1251 name", WithField(0, "\xC3\xF0\xE0"), true, {{"Гра", 10.5f}}},
        TableCase{"20 separators", Repeat(kSep, 20), false, {}}, TableCase{"empty", "", false, {}},
        TableCase{"short", ">*", false, {}},
        TableCase{"error page", "<html><body>500 Internal Server Error</body></html>", false, {}},
        TableCase{
            "separator straddling the skipped start", "x>*<" + Repeat(kSep, 20), true, {{"<", 0}}},
        TableCase{"separators end exactly at 32767",
                  ">*<" + std::string(32767 - 21 * 3, 'n') + Repeat(kSep, 20),
                  true,
                  {{std::string(32767 - 21 * 3, 'n'), 0}}},
        TableCase{"last separator crosses 32767",
                  ">*<" + std::string(32767 - 21 * 3 + 1, 'n') + Repeat(kSep, 20),
                  false,
                  {}}),
    [](const testing::TestParamInfo<TableCase>& info) {
        std::string name;
        // Characters other than letters and digits become '_' so that each description can serve
        // as a gtest parameter name.
        for (const char c : std::string(info.param.what)) {
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(ParseTableTest, RecordsSeparatorPositions) {
    const ParsedHotTen table = ParseTable(TableText(PlainFields()));
    // Positions are 1-based. In ">*<p1>*<10.5>*<" the separators start at characters 1, 6 and 13.
    EXPECT_EQ(table.separatorPositions[0], 1);
    EXPECT_EQ(table.separatorPositions[1], 6);   // ">*<p1>*<"
    EXPECT_EQ(table.separatorPositions[2], 13);  // "10.5>*<"
}

struct NumberCase {
    const char* field;
    double value;
};

class ReadNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumberTest, ReadsTheLeadingNumber) {
    EXPECT_DOUBLE_EQ(ReadNumber(GetParam().field), GetParam().value) << GetParam().field;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadNumberTest,
    testing::Values(NumberCase{"35.2", 35.2}, NumberCase{"120", 120}, NumberCase{"", 0},
                    NumberCase{"abc", 0}, NumberCase{"35,2", 35}, NumberCase{"12.5xyz", 12.5},
                    NumberCase{"1 2.5", 12.5}, NumberCase{" \t\n 7", 7}, NumberCase{"1\t0\n0", 100},
                    NumberCase{"-3.5", -3.5}, NumberCase{"+4", 4}, NumberCase{"- 4", -4},
                    NumberCase{"--4", 0}, NumberCase{".5", 0.5}, NumberCase{"5.", 5},
                    NumberCase{".", 0}, NumberCase{"-", 0}, NumberCase{"1.5E2", 150},
                    NumberCase{"1.5e-1", 0.15}, NumberCase{"2D3", 2000}, NumberCase{"2d+1", 20},
                    NumberCase{"2E", 2}, NumberCase{"2E+", 2}, NumberCase{"2Ex", 2},
                    NumberCase{"1e-400", 0}, NumberCase{"0e999999", 0}, NumberCase{"&H1F", 31},
                    NumberCase{"&H1fz", 31}, NumberCase{"&HG", 0}, NumberCase{"&O17", 15},
                    NumberCase{"&O18", 1}, NumberCase{"& H 1F", 31}, NumberCase{"&X1", 0},
                    NumberCase{"\r5", 0}, NumberCase{"9999.9", 9999.9}));

TEST(ReadNumberTest, HugeValuesBecomeInfinityNotUndefined) {
    // ReadTime narrows the value to float, so 1e300 overflows to infinity there even though it
    // fits in a double; a 300-digit hex value overflows as well.
    EXPECT_TRUE(std::isinf(ReadNumber("1e999999")));
    EXPECT_EQ(ReadTime("1e999999"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(ReadTime("1e300"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(ReadTime("-1e300"), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(ReadTime("&H" + std::string(300, 'F')), std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace dravik
