// SPDX-License-Identifier: GPL-3.0-or-later
#include "game/game_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "field_fixtures.h"
#include "game/level_table.h"
#include "game/uniform_random.h"

namespace dravik {

// GoogleTest finds this through argument-dependent lookup, so a failed comparison of two
// ClickOutcome values prints their fields instead of raw bytes.
void PrintTo(const ClickOutcome& o, std::ostream* os) {
    *os << "{sound " << static_cast<int>(o.Sound) << ", redraw " << o.Redraw << ", flagLimit "
        << o.ShowFlagLimit << ", check " << o.Check << ", lost " << o.Lost << "}";
}

namespace {

using testing::MakeField;
using testing::ScriptedCells;

// Looks only at rows 1..rows and columns 1..cols, leaving out the margin row and column 0 around
// the field.
int CountCodes(const GameState& s, CellCode wanted, int rows, int cols) {
    int count = 0;
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= cols; ++c) {
            count += s.Field[r][c] == wanted ? 1 : 0;
        }
    }
    return count;
}

// Releases at (150,150), the middle of a 300-twip cell, so the inside test passes for fields built
// by MakeField.
ClickOutcome Click(GameState& s, int row, int col, int mouseButton, bool running = true) {
    return HandleCellClick(s, running, CellIndex(row, col, s.Cols), mouseButton, 150, 150);
}

// ---- level table and geometry ----

TEST(LevelTable, DimensionsAndOuterWindowSize) {
    struct Expected {
        int level, rows, cols, mines, width, height;
    };
    // Across the table the expected sizes grow by 300 twips per column and per row, on top of 300
    // for the width and 940 for the height: 20 columns give 20*300+300 = 6300.
    for (const Expected& e :
         {Expected{1, 10, 20, 25, 6300, 3940}, Expected{2, 20, 40, 100, 12300, 6940},
          Expected{3, 30, 60, 250, 18300, 9940}}) {
        const auto info = FindLevel(e.level);
        ASSERT_TRUE(info) << e.level;
        EXPECT_EQ(info->Rows, e.rows);
        EXPECT_EQ(info->Cols, e.cols);
        EXPECT_EQ(info->MineCount, e.mines);
        EXPECT_EQ(OuterWindowWidthTwips(info->Cols, kCellSizeTwips), e.width);
        EXPECT_EQ(OuterWindowHeightTwips(info->Rows, kCellSizeTwips), e.height);
    }
    EXPECT_FALSE(FindLevel(0));
    EXPECT_FALSE(FindLevel(4));
}

TEST(CellGeometry, IndexesRunRowByRow) {
    // Indexes count from 1, row by row, as (r-1)*cols + c: (30,60) in 60 columns is 29*60+60 =
    // 1800, and (2,1) in 20 columns is 21.
    EXPECT_EQ(CellIndex(30, 60, 60), 1800);
    EXPECT_EQ(CellIndex(10, 20, 20), 200);
    EXPECT_EQ(CellIndex(2, 1, 20), 21);
    for (int cols : {20, 40, 60}) {
        // These indexes sit around row ends. A multiple of cols must map to the last column of its
        // row, never to column 0 of the next, and must convert back to the same index.
        for (int index : {1, cols - 1, cols, cols + 1, 10 * cols}) {
            const CellPosition cell = CellOfIndex(index, cols);
            EXPECT_GE(cell.Col, 1);
            EXPECT_LE(cell.Col, cols);
            EXPECT_EQ(CellIndex(cell.Row, cell.Col, cols), index);
        }
    }
    EXPECT_EQ(CellOfIndex(20, 20).Row, 1);
    EXPECT_EQ(CellOfIndex(20, 20).Col, 20);
}

TEST(CellGeometry, InsideTestIncludesEveryEdge) {
    // Both edges count as inside, with x and y from 0 to the cell size inclusive; half a unit past
    // either side is out.
    EXPECT_TRUE(IsInsideCell(0, 0, 300, 300));
    EXPECT_TRUE(IsInsideCell(300, 300, 300, 300));
    EXPECT_TRUE(IsInsideCell(300, 0, 300, 300));
    EXPECT_FALSE(IsInsideCell(300.5f, 10, 300, 300));
    EXPECT_FALSE(IsInsideCell(10, 315, 300, 300));
    EXPECT_FALSE(IsInsideCell(-0.5f, 10, 300, 300));
    EXPECT_FALSE(IsInsideCell(10, -15, 300, 300));
}

TEST(TileTable, EveryCodeHasItsPicture) {
    // Codes 0..9 are covered cells (counts and mine), 10..18 open counts, 19 a shown mine, 20 the
    // mine that went off, 21 a flag and 22 a wrong flag. An open empty cell (10) shows tile 9.
    const std::vector<int> expected = {0,  0,  0,  0, 0, 0, 0, 0, 0, 0,  // covered, mines too
                                       9,  1,  2,  3, 4, 5, 6, 7, 8,     // open 0..8
                                       11, 10, 12, 13};                  // mine, boom, flag, wrong
    for (int cellCode = 0; cellCode <= 22; ++cellCode) {
        EXPECT_EQ(TileForCode(static_cast<CellCode>(cellCode)), expected[cellCode]) << cellCode;
    }
    EXPECT_EQ(TileForCode(-1), tile::kClosed);
    EXPECT_EQ(TileForCode(23), tile::kClosed);
}

// ---- dealing ----

TEST(Dealing, NoviceFieldHasItsMinesAndCounts) {
    GameState s;
    // Only the level is set; DealField fills in the size, the mine count and the flag count from
    // the level table.
    s.Level = 1;
    UniformRandom random(12345);
    DealField(s, random.Source());
    EXPECT_EQ(s.Rows, 10);
    EXPECT_EQ(s.Cols, 20);
    EXPECT_EQ(s.MineCount, 25);
    EXPECT_EQ(s.FlagsLeft, 25);
    EXPECT_EQ(CountCodes(s, 9, 10, 20), 25);
    for (int r = 1; r <= 10; ++r) {
        for (int c = 1; c <= 20; ++c) {
            EXPECT_EQ(s.FieldCopy[r][c], s.Field[r][c]);
            if (s.Field[r][c] == 9) {
                continue;
            }
            // Cells on the edge read the margin row and column around the field as neighbours, so
            // a mine there would spoil the counts.
            int mines = 0;
            for (int dr = -1; dr <= 1; ++dr) {
                for (int dc = -1; dc <= 1; ++dc) {
                    mines += s.Field[r + dr][c + dc] == 9 ? 1 : 0;
                }
            }
            EXPECT_EQ(s.Field[r][c], mines) << r << "," << c;
        }
    }
}

TEST(Dealing, ScriptedMinesGiveExtremeCounts) {
    // Eight mines around (2,2), three around the corner (10,20), the rest in row 6.
    std::vector<std::pair<int, int>> cells = {{1, 1}, {1, 2}, {1, 3},  {2, 1},  {2, 3},  {3, 1},
                                              {3, 2}, {3, 3}, {9, 19}, {9, 20}, {10, 19}};
    for (int c = 1; c <= 14; ++c) {
        cells.emplace_back(6, c);
    }
    ScriptedCells script(10, 20, cells);
    GameState s;
    s.Level = 1;
    DealField(s, script.Source());
    // (2,2) is ringed by all eight scripted mines, and (10,20) touches only (9,19), (9,20) and
    // (10,19).
    EXPECT_EQ(s.Field[2][2], 8);
    EXPECT_EQ(s.Field[10][20], 3);
    EXPECT_EQ(s.Field[1][1], 9);  // a mine stays 9 among mined neighbours
    EXPECT_EQ(CountCodes(s, 9, 10, 20), 25);
    // Two draws per mine for 25 mines make 50 draws, so no cell in this script was drawn twice.
    EXPECT_EQ(script.Draws(), 50U);
}

TEST(Dealing, RowIsDrawnBeforeColumnAndOccupiedCellsAreDrawnAgain) {
    // The first value picks the row: 0.05 -> row 1, 0.975 -> column 20. The repeated pair is
    // thrown away, so 26 pairs are drawn for 25 mines.
    std::vector<std::pair<int, int>> cells = {{1, 20}, {1, 20}};
    // (1,20) once, plus 20 cells of row 5 and 4 cells of row 7, make the 25 mines.
    for (int c = 1; c <= 20; ++c) {
        cells.emplace_back(5, c);
    }
    for (int c = 1; c <= 4; ++c) {
        cells.emplace_back(7, c);
    }
    ScriptedCells script(10, 20, cells);
    GameState s;
    s.Level = 1;
    DealField(s, script.Source());
    EXPECT_EQ(s.Field[1][20], 9);
    EXPECT_NE(s.Field[20][1], 9);
    // 26 pairs, the duplicate included, are 52 draws.
    EXPECT_EQ(script.Draws(), 52U);
    EXPECT_EQ(CountCodes(s, 9, 10, 20), 25);
}

TEST(Dealing, SameGeneratorStateGivesSameField) {
    GameState first;
    GameState second;
    first.Level = second.Level = 2;
    UniformRandom a(777);
    UniformRandom b(777);
    DealField(first, a.Source());
    DealField(second, b.Source());
    EXPECT_EQ(first.Field, second.Field);
}

TEST(Dealing, NoviceAfterProfessionalLeavesNoOldMines) {
    GameState s;
    UniformRandom random(99);
    s.Level = 3;
    DealField(s, random.Source());
    ASSERT_EQ(CountCodes(s, 9, 30, 60), 250);
    // Play a little so that the old field has open cells and flags too.
    s.Field[30][60] = 21;
    s.Field[15][45] = 13;
    s.Level = 1;
    DealField(s, random.Source());
    EXPECT_EQ(CountCodes(s, 9, 30, 60), 25);
    for (int r = 1; r <= 30; ++r) {
        for (int c = 1; c <= 60; ++c) {
            // Every cell outside the 10 by 20 Novice area must be back to 0, so no mine, flag or
            // open code from the larger field is left.
            if (r > 10 || c > 20) {
                EXPECT_EQ(s.Field[r][c], 0) << r << "," << c;
            }
        }
    }
}

TEST(Dealing, UnknownLevelKeepsPreviousDimensions) {
    GameState s;
    UniformRandom random(5);
    s.Level = 2;
    DealField(s, random.Source());
    // Level 7 is not in the table. The 20 by 40 area keeps its size, and it must still hold
    // exactly 100 mines.
    s.Level = 7;
    DealField(s, random.Source());
    EXPECT_EQ(s.Rows, 20);
    EXPECT_EQ(s.MineCount, 100);
    EXPECT_EQ(CountCodes(s, 9, 20, 40), 100);
}

TEST(UniformRandomTest, StaysInUnitInterval) {
    UniformRandom random(1);
    double lowest = 1;
    double highest = 0;
    // Over 100000 draws the values must stay in [0,1) and come within 0.001 of both ends.
    for (int i = 0; i < 100000; ++i) {
        const double u = random.Next();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        lowest = std::min(lowest, u);
        highest = std::max(highest, u);
    }
    EXPECT_LT(lowest, 0.001);
    EXPECT_GT(highest, 0.999);
    const float seconds = SecondsSinceMidnight();
    EXPECT_GE(seconds, 0.0f);
    EXPECT_LT(seconds, 86401.0f);
}

// ---- clicks ----

// Field used by most click cases (counts in brackets):
//   row 1: . . . . *     [0 0 0 1 *]
//   row 2: . . . . .     [1 1 0 1 1]
//   row 3: * . . . .     [* 1 0 0 0]
const std::initializer_list<std::string> kSmallField = {"....*", ".....", "*...."};

struct Mark {
    int Row;
    int Col;
    CellCode Code;
};

struct ClickCase {
    const char* Name;
    std::vector<Mark> Before;  // codes set before the click (flags, open cells)
    int FlagsLeft;             // -1: as dealt
    int Row;
    int Col;
    int Button;
    ClickOutcome Expected;
    std::vector<Mark> After;  // every cell not listed keeps its code
    int FlagsLeftAfter;       // -1: unchanged
};

// The fields, in order, are sound, redraw, show the flag limit, run the win check, and lost.
// Setting a flag or opening a cell asks for the win check; taking a flag off does not.
constexpr ClickOutcome kNothing{};
constexpr ClickOutcome kOpened{ClickSound::Open, true, false, true, false};
constexpr ClickOutcome kFlagSet{ClickSound::Flag, true, false, true, false};
constexpr ClickOutcome kFlagRemoved{ClickSound::Flag, true, false, false, false};
constexpr ClickOutcome kFlagLimit{ClickSound::None, false, true, false, false};

// Prints only the case name, so a failure names its case instead of dumping its vectors.
void PrintTo(const ClickCase& t, std::ostream* os) {
    *os << t.Name;
}

class ClickCases : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickCases, ChangeTheFieldAsExpected) {
    const ClickCase& t = GetParam();
    // Each case starts from a fresh kSmallField, whose FlagsLeft equals its two mines.
    GameState s = MakeField(kSmallField);
    for (const Mark& m : t.Before) {
        s.Field[m.Row][m.Col] = m.Code;
    }
    if (t.FlagsLeft >= 0) {
        s.FlagsLeft = static_cast<std::int16_t>(t.FlagsLeft);
    }
    const GameState before = s;

    EXPECT_EQ(Click(s, t.Row, t.Col, t.Button), t.Expected);

    // The clicked cell is recorded even when the click changes nothing, as in LeftOnFlag.
    EXPECT_EQ(s.ClickRow, t.Row);
    EXPECT_EQ(s.ClickCol, t.Col);
    Grid expected = before.Field;
    for (const Mark& m : t.After) {
        expected[m.Row][m.Col] = m.Code;
    }
    // Rows 0..6 and columns 0..7 take in the margins around the 3 by 5 field, so changes there are
    // checked too. LeftOnEmptyCorner expects its five margin neighbours to open.
    for (int r = 0; r <= 6; ++r) {
        for (int c = 0; c <= 7; ++c) {
            EXPECT_EQ(s.Field[r][c], expected[r][c]) << "cell " << r << "," << c;
        }
    }
    // A FlagsLeftAfter of -1 means the count must not move.
    EXPECT_EQ(s.FlagsLeft, t.FlagsLeftAfter >= 0 ? t.FlagsLeftAfter : before.FlagsLeft);
}

// Opening adds 10 to a dealt code, so the 1 at (2,4) becomes 11 and an empty 0 becomes 10; around
// an empty cell only its ring opens. On a mine, the clicked one turns 20, an unflagged mine 19, a
// flag on a safe cell 22, and every other covered safe cell opens. A right click sets 21 and takes
// one from FlagsLeft; taking the flag off restores the dealt code and adds one back.
INSTANTIATE_TEST_SUITE_P(
    Rules, ClickCases,
    ::testing::Values(
        ClickCase{"LeftOnCoveredNumber", {}, -1, 2, 4, button::kLeft, kOpened, {{2, 4, 11}}, -1},
        // The corner cell opens with its field neighbours; (1,3), beside the empty (1,2), stays
        // covered; the five margin neighbours change unseen.
        ClickCase{"LeftOnEmptyCorner",
                  {},
                  -1,
                  1,
                  1,
                  button::kLeft,
                  kOpened,
                  {{1, 1, 10},
                   {1, 2, 10},
                   {2, 1, 11},
                   {2, 2, 11},
                   {0, 0, 10},
                   {0, 1, 10},
                   {0, 2, 10},
                   {1, 0, 10},
                   {2, 0, 10}},
                  -1},
        ClickCase{
            "LeftOnEmptyBesideNumbersAndFlag",
            {{1, 4, 21}, {3, 2, 11}},
            1,
            2,
            3,
            button::kLeft,
            kOpened,
            {{2, 3, 10}, {1, 2, 10}, {1, 3, 10}, {2, 2, 11}, {2, 4, 11}, {3, 3, 10}, {3, 4, 10}},
            -1},
        ClickCase{"LeftOnFlag", {{1, 5, 21}}, 0, 1, 5, button::kLeft, kNothing, {}, -1},
        ClickCase{"LeftOnOpenCell", {{2, 4, 11}}, -1, 2, 4, button::kLeft, kNothing, {}, -1},
        // Flag on the mine (1,5) stays, flag on safe (2,2) is crossed, the other mine shows.
        ClickCase{"LeftOnMineRevealsAll",
                  {{1, 5, 21}, {2, 2, 21}},
                  0,
                  3,
                  1,
                  button::kLeft,
                  {ClickSound::None, true, false, false, true},
                  {{1, 1, 10},
                   {1, 2, 10},
                   {1, 3, 10},
                   {1, 4, 11},
                   {1, 5, 21},
                   {2, 1, 11},
                   {2, 2, 22},
                   {2, 3, 10},
                   {2, 4, 11},
                   {2, 5, 11},
                   {3, 1, 20},
                   {3, 2, 11},
                   {3, 3, 10},
                   {3, 4, 10},
                   {3, 5, 10}},
                  -1},
        ClickCase{
            "RightOnCoveredWithLastFlag", {}, 1, 2, 2, button::kRight, kFlagSet, {{2, 2, 21}}, 0},
        ClickCase{"RightOnCoveredMine", {}, -1, 1, 5, button::kRight, kFlagSet, {{1, 5, 21}}, 1},
        ClickCase{"RightOnCoveredWithoutFlags",
                  {{1, 1, 21}, {1, 5, 21}},
                  0,
                  2,
                  2,
                  button::kRight,
                  kFlagLimit,
                  {},
                  -1},
        ClickCase{
            "RightOnOpenWithoutFlags", {{2, 4, 11}}, 0, 2, 4, button::kRight, kFlagLimit, {}, -1},
        ClickCase{"RightOnOpenWithFlags", {{2, 4, 11}}, -1, 2, 4, button::kRight, kNothing, {}, -1},
        // Taking a flag off restores the dealt code; no win test follows.
        ClickCase{"RightOnFlagWithoutFlags",
                  {{2, 4, 21}, {1, 5, 21}},
                  0,
                  2,
                  4,
                  button::kRight,
                  kFlagRemoved,
                  {{2, 4, 1}},
                  1},
        ClickCase{"RightOnFlaggedMine",
                  {{3, 1, 21}},
                  1,
                  3,
                  1,
                  button::kRight,
                  kFlagRemoved,
                  {{3, 1, 9}},
                  2},
        ClickCase{"MiddleButton", {}, -1, 1, 1, button::kMiddle, kNothing, {}, -1}),
    [](const ::testing::TestParamInfo<ClickCase>& info) { return info.param.Name; });

TEST(Clicks, IgnoredWhenNoGameRunsOrReleasedOutside) {
    GameState s = MakeField(kSmallField);
    s.ClickRow = 7;
    s.ClickCol = 8;
    const GameState before = s;
    const int index = CellIndex(2, 4, s.Cols);
    // Each call fails one condition: no game running, a release 1 twip past the right edge, a
    // release above the top, index 0, and index 16, which is beyond the 15 cells of the 3 by 5
    // field.
    for (int mouseButton : {button::kLeft, button::kRight}) {
        EXPECT_EQ(HandleCellClick(s, false, index, mouseButton, 150, 150), kNothing);
        EXPECT_EQ(HandleCellClick(s, true, index, mouseButton, 301, 150), kNothing);
        EXPECT_EQ(HandleCellClick(s, true, index, mouseButton, 150, -15), kNothing);
        EXPECT_EQ(HandleCellClick(s, true, 0, mouseButton, 150, 150), kNothing);
        EXPECT_EQ(HandleCellClick(s, true, 16, mouseButton, 150, 150), kNothing);
    }
    EXPECT_EQ(s.Field, before.Field);
    EXPECT_EQ(s.ClickRow, 7);
    EXPECT_EQ(s.ClickCol, 8);
    EXPECT_EQ(s.FlagsLeft, before.FlagsLeft);
}

TEST(Clicks, ReleaseOnTheFarEdgeCounts) {
    GameState s = MakeField(kSmallField);
    // (300,300) is the far corner of a 300-twip cell and still counts as inside.
    EXPECT_EQ(HandleCellClick(s, true, CellIndex(2, 4, s.Cols), button::kLeft, 300, 300), kOpened);
    EXPECT_EQ(s.Field[2][4], 11);
}

TEST(Clicks, AfterALossEveryFieldCellIsOpen) {
    GameState s;
    s.Level = 1;
    UniformRandom random(2024);
    DealField(s, random.Source());
    s.CellSize = 300;
    int mineRow = 0;
    int mineCol = 0;
    // Takes the first mine in row order; once the inner break has found one, the outer condition
    // ends the scan.
    for (int r = 1; r <= 10 && mineRow == 0; ++r) {
        for (int c = 1; c <= 20; ++c) {
            if (s.Field[r][c] == 9) {
                mineRow = r;
                mineCol = c;
                break;
            }
        }
    }
    EXPECT_TRUE(Click(s, mineRow, mineCol, button::kLeft).Lost);
    // The clicked mine becomes 20, and the other 24 of the 25 mines are shown as 19.
    EXPECT_EQ(CountCodes(s, 20, 10, 20), 1);
    EXPECT_EQ(CountCodes(s, 19, 10, 20), 24);
    for (int r = 1; r <= 10; ++r) {
        for (int c = 1; c <= 20; ++c) {
            // No code below 10 is left anywhere in the field after the loss.
            EXPECT_GE(s.Field[r][c], 10) << r << "," << c;
        }
    }
}

// ---- win test ----

TEST(WinTest, OnlyFlagsOnEveryMineWin) {
    // Mines at (1,5) and (3,1).
    GameState s = MakeField(kSmallField);
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 5; ++c) {
            if (s.Field[r][c] != 9) {
                s.Field[r][c] += 10;
            }
        }
    }
    EXPECT_FALSE(IsWon(s)) << "every safe cell open, no flag";

    s = MakeField(kSmallField);
    // kSmallField has two mines, so these two flags use up FlagsLeft, one of them wrongly on the
    // safe cell (2,2).
    EXPECT_TRUE(Click(s, 1, 5, button::kRight).Check);
    EXPECT_TRUE(Click(s, 2, 2, button::kRight).Check);
    EXPECT_EQ(s.FlagsLeft, 0);
    EXPECT_FALSE(IsWon(s)) << "last flag on a safe cell";
    // With no flags left, the mine at (3,1) cannot be flagged until the wrong flag comes off.
    EXPECT_EQ(Click(s, 3, 1, button::kRight), kFlagLimit);
    EXPECT_EQ(Click(s, 2, 2, button::kRight), kFlagRemoved);
    EXPECT_EQ(Click(s, 3, 1, button::kRight), kFlagSet);
    // A win needs a flag on every mine; covered safe cells do not matter.
    EXPECT_TRUE(IsWon(s)) << "every mine flagged, safe cells still covered";
}

// ---- clock and caption ----

TEST(Clock, TicksStayOnWholeTenths) {
    GameState s;
    s.PlayerName = "Anonymous";
    s.FlagsLeft = 25;
    struct Expected {
        int ticks;
        const char* point;
        const char* comma;
    };
    int done = 0;
    // The ticks add up across the rows because done carries over, so the clock reaches 1, 10, 600
    // and then 10000 ticks, each a tenth of a second.
    for (const Expected& e : {Expected{1, "0.1", "0,1"}, Expected{10, "1.0", "1,0"},
                              Expected{600, "60.0", "60,0"}, Expected{10000, "1000.0", "1000,0"}}) {
        for (; done < e.ticks; ++done) {
            AdvanceClock(s);
        }
        // The second argument is the decimal separator placed between the whole seconds and the
        // tenth.
        EXPECT_EQ(GameCaption(s, "."),
                  std::string("Dravik (Anonymous, 25 mine(s), ") + e.point + " second(s))");
        EXPECT_EQ(GameCaption(s, ","),
                  std::string("Dravik (Anonymous, 25 mine(s), ") + e.comma + " second(s))");
    }
    // After 10000 ticks the time is exactly 1000.0, with no drift from adding tenths.
    EXPECT_EQ(s.GameTime, 1000.0f);
}

TEST(Clock, CaptionShowsFlagsLeftAndName) {
    GameState s;
    s.PlayerName = "Мирослава";
    s.FlagsLeft = 0;
    s.GameTime = 12.3f;
    EXPECT_EQ(GameCaption(s, "."), "Dravik (Мирослава, 0 mine(s), 12.3 second(s))");
    s.FlagsLeft = -1;
    // A negative flag count is shown as it is, with its minus sign.
    EXPECT_EQ(GameCaption(s, "."), "Dravik (Мирослава, -1 mine(s), 12.3 second(s))");
}

TEST(TimePattern, OneDigitAfterTheSeparatorRoundedToNearest) {
    EXPECT_EQ(FormatTenths(0, "."), "0.0");
    EXPECT_EQ(FormatTenths(0.04, "."), "0.0");
    EXPECT_EQ(FormatTenths(0.96, "."), "1.0");
    EXPECT_EQ(FormatTenths(12.25, "."), "12.3");  // halves away from zero
    EXPECT_EQ(FormatTenths(7, ","), "7,0");
    EXPECT_EQ(FormatTenths(123.46f, ","), "123,5");
    // Negative times round away from zero too, so -2.25 gives -2.3.
    EXPECT_EQ(FormatTenths(-2.25, "."), "-2.3");
    // A separator of several bytes is inserted whole.
    EXPECT_EQ(FormatTenths(3.5, "٫"), "3٫5");
}

}  // namespace
}  // namespace dravik
