// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "record_store.h"
#include "test_support.h"

namespace dravik::server {
namespace {

using testing_support::PostgresBaseUri;
using testing_support::PostgresDatabase;
using testing_support::TempDir;
using testing_support::TestStoreUri;

// A fresh store of the kind under test; the PostgreSQL kind skips only when the test run
// provides no server at all (script/test always provides one).
class StoreTest : public testing::TestWithParam<std::string> {
  protected:
    // TestStoreUri builds a store URI of the kind named by the parameter, using temp_ or database_
    // for it; an empty result skips the test, and each test opens its own fresh store.
    void SetUp() override {
        const auto uri = TestStoreUri(GetParam(), temp_, database_);
        if (!uri) {
            GTEST_SKIP() << "DRAVIK_TEST_POSTGRES_URI not set (script/with-services sets it)";
        }
        uri_ = *uri;
        store_ = OpenStore(uri_);
    }

    TempDir temp_;
    std::unique_ptr<PostgresDatabase> database_;
    // Kept so that tests can open a second connection to the same store, or reopen it.
    std::string uri_;
    std::unique_ptr<RecordStore> store_;
};

// Time in tenths, where lower is better; expected is the outcome the store must report, and level
// defaults to 1.
struct Submission {
    std::string name;
    int tenths;
    SubmitOutcome expected;
    int level = 1;
};

struct RankingCase {
    std::string what;
    std::vector<Submission> submissions;
    // The full level 1 ranking in order, best first.
    std::vector<std::pair<std::string, int>> levelOne;  // whole ranking of level 1
};

constexpr auto kImproved = SubmitOutcome::kImproved;
constexpr auto kUnchanged = SubmitOutcome::kUnchanged;

// One list serves both Submit one by one and SubmitAll, so both paths are held to the same
// expectations.
std::vector<RankingCase> RankingCases() {
    std::vector<RankingCase> cases = {
        {"better replaces worse", {{"A", 500, kImproved}, {"A", 400, kImproved}}, {{"A", 400}}},
        {"equal changes nothing", {{"A", 400, kImproved}, {"A", 400, kUnchanged}}, {{"A", 400}}},
        {"worse changes nothing", {{"A", 400, kImproved}, {"A", 450, kUnchanged}}, {{"A", 400}}},
        {"better time first",
         {{"A", 500, kImproved}, {"B", 300, kImproved}, {"C", 400, kImproved}},
         {{"B", 300}, {"C", 400}, {"A", 500}}},
        {"ties by who reached first",
         {{"B", 300, kImproved}, {"A", 300, kImproved}},
         {{"B", 300}, {"A", 300}}},
        {"improving to a tie ranks after the earlier holder",
         {{"A", 350, kImproved}, {"B", 300, kImproved}, {"A", 300, kImproved}},
         {{"B", 300}, {"A", 300}}},
        {"a worse repeat keeps the original reach time",
         {{"A", 300, kImproved}, {"B", 300, kImproved}, {"A", 310, kUnchanged}},
         {{"A", 300}, {"B", 300}}},
        {"names are exact: case and inner spaces count",
         {{"bob", 300, kImproved}, {"Bob", 310, kImproved}, {"B ob", 320, kImproved}},
         {{"bob", 300}, {"Bob", 310}, {"B ob", 320}}},
        {"levels are separate",
         {{"A", 300, kImproved, 2}, {"A", 400, kImproved, 1}, {"A", 200, kImproved, 3}},
         {{"A", 400}}},
        {"Cyrillic names",
         {{"Гравець", 352, kImproved}, {"Ґанок", 351, kImproved}},
         {{"Ґанок", 351}, {"Гравець", 352}}},
    };
    // Twelve names go in from worst to best, p12 at 120 down to p1 at 10, each a new name and so
    // an improvement; all twelve come back in order p1..p12, so Ranking is not cut at ten.
    RankingCase many{"more than ten are all kept", {}, {}};
    for (int i = 12; i >= 1; --i) {
        const std::string name = "p" + std::to_string(i);
        many.submissions.push_back({name, i * 10, kImproved});
    }
    for (int i = 1; i <= 12; ++i) {
        many.levelOne.push_back({"p" + std::to_string(i), i * 10});
    }
    cases.push_back(many);
    return cases;
}

// Ranking(1, -1) returns the whole level, as the twelve-name case shows.
std::vector<std::pair<std::string, int>> LevelOne(RecordStore& store) {
    std::vector<std::pair<std::string, int>> ranking;
    for (const HotTenRow& row : store.Ranking(1, -1)) {
        ranking.emplace_back(row.nameUtf8, row.tenths);
    }
    return ranking;
}

// Removes every row of levels 1 to 3 so that each case starts from an empty store.
void Empty(RecordStore& store) {
    for (int level = 1; level <= 3; ++level) {
        for (const HotTenRow& row : store.Ranking(level, -1)) {
            ASSERT_TRUE(store.Remove(level, row.nameUtf8));
        }
    }
}

TEST_P(StoreTest, RankingRules) {
    for (const RankingCase& c : RankingCases()) {
        SCOPED_TRACE(c.what);
        Empty(*store_);
        for (const Submission& s : c.submissions) {
            EXPECT_EQ(store_->Submit(s.level, s.name, s.tenths), s.expected)
                << s.name << " " << s.tenths;
        }
        EXPECT_EQ(LevelOne(*store_), c.levelOne);
    }
}

// One transaction for many results ranks them exactly as if they had come one by one.
TEST_P(StoreTest, ABatchRanksAsOneByOne) {
    for (const RankingCase& c : RankingCases()) {
        SCOPED_TRACE(c.what);
        Empty(*store_);
        // Qualified because the local Submission struct hides the store's type of the same name.
        std::vector<server::Submission> batch;
        for (const Submission& s : c.submissions) {
            batch.push_back({s.level, s.name, s.tenths});
        }
        // The default limits keep at least twelve names, since the twelve-name case survives a
        // batch.
        const std::vector<SubmitOutcome> outcomes = store_->SubmitAll(batch, WriteLimits{});
        ASSERT_EQ(outcomes.size(), batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            EXPECT_EQ(outcomes[i], c.submissions[i].expected) << c.submissions[i].name;
        }
        EXPECT_EQ(LevelOne(*store_), c.levelOne);
    }
}

// Level 2 gets five names at 100..500 with no limit, then a level 1 batch with keepPerLevel 3
// leaves a 100, b 200, c 200; b and c tie, and b ranks first because it came first in the batch,
// while d and e are cut.
TEST_P(StoreTest, KeepsOnlyTheBestNamesOfEachLevel) {
    for (int i = 1; i <= 5; ++i) {
        store_->Submit(2, "two" + std::to_string(i), 100 * i);
    }
    WriteLimits keepThree;
    keepThree.keepPerLevel = 3;
    // Ties keep who reached the time first, also inside the batch that prunes.
    store_->SubmitAll(
        std::vector<server::Submission>{
            {1, "e", 500}, {1, "b", 200}, {1, "d", 400}, {1, "c", 200}, {1, "a", 100}},
        keepThree);
    EXPECT_EQ(LevelOne(*store_),
              (std::vector<std::pair<std::string, int>>{{"a", 100}, {"b", 200}, {"c", 200}}));
    // A level over the limit from before (a lower --keep) is cut down by the next write too.
    const std::vector<HotTenRow> two = store_->Ranking(2, -1);
    // Only the level 1 batch was written, yet level 2 drops from five names to three, two1..two3.
    ASSERT_EQ(two.size(), 3u);
    EXPECT_EQ(two.back().nameUtf8, "two3");

    // A name pruned away may come back with a better time, pushing out the last.
    store_->SubmitAll(std::vector<server::Submission>{{1, "d", 150}}, keepThree);
    EXPECT_EQ(LevelOne(*store_),
              (std::vector<std::pair<std::string, int>>{{"a", 100}, {"d", 150}, {"b", 200}}));

    // Another process adds and removes names meanwhile: the limit still holds exactly.
    auto other = OpenStore(uri_);
    other->Submit(1, "x", 50);
    other->Submit(1, "y", 60);
    EXPECT_TRUE(other->Remove(1, "a"));
    store_->SubmitAll(std::vector<server::Submission>{{1, "z", 70}}, keepThree);
    EXPECT_EQ(LevelOne(*store_),
              (std::vector<std::pair<std::string, int>>{{"x", 50}, {"y", 60}, {"z", 70}}));
}

// Level 2 gets n1 at 999 down to n12 at 988, so its top ten runs from n12 (988) to n3 (997); level
// 1 stays empty, and level 3 holds its single name.
TEST_P(StoreTest, TablesHoldTheTopTenOfEachLevel) {
    for (int i = 1; i <= 12; ++i) {
        store_->Submit(2, "n" + std::to_string(i), 1000 - i);
    }
    store_->Submit(3, "solo", 77);
    const TablesView view = store_->ReadTables();
    EXPECT_TRUE(view.topTen[0].empty());
    ASSERT_EQ(view.topTen[1].size(), 10u);
    EXPECT_EQ(view.topTen[1].front().nameUtf8, "n12");
    EXPECT_EQ(view.topTen[1].back().nameUtf8, "n3");
    ASSERT_EQ(view.topTen[2].size(), 1u);
    EXPECT_EQ(view.topTen[2][0].tenths, 77);
}

// Version rises on an insert and on a real removal; a worse time (600 against 500) and removing an
// absent name leave it unchanged, and ReadTables reports the same value.
TEST_P(StoreTest, VersionGrowsOnlyWithChanges) {
    const std::int64_t start = store_->Version();
    store_->Submit(1, "A", 500);
    const std::int64_t afterInsert = store_->Version();
    EXPECT_GT(afterInsert, start);
    store_->Submit(1, "A", 600);
    EXPECT_FALSE(store_->Remove(1, "nobody"));
    EXPECT_EQ(store_->Version(), afterInsert);
    EXPECT_TRUE(store_->Remove(1, "A"));
    EXPECT_GT(store_->Version(), afterInsert);
    EXPECT_EQ(store_->ReadTables().version, store_->Version());
}

TEST_P(StoreTest, ReopeningKeepsEverything) {
    store_->Submit(1, "Гравець", 352);
    store_->Submit(3, "B", 1200);
    const std::int64_t version = store_->Version();
    // Closing the first store before reopening means the data must come from what was written, not
    // from this connection.
    store_.reset();
    auto reopened = OpenStore(uri_);
    EXPECT_EQ(reopened->Version(), version);
    ASSERT_EQ(reopened->Ranking(1, -1).size(), 1u);
    EXPECT_EQ(reopened->Ranking(1, -1)[0].nameUtf8, "Гравець");
    EXPECT_EQ(reopened->Ranking(3, -1)[0].tenths, 1200);
}

// The second connection sees the change through Version and through Submit: an equal 300 is
// unchanged and 200 improves, which store_ then reads.
TEST_P(StoreTest, TwoConnectionsSeeEachOthersChanges) {
    auto other = OpenStore(uri_);
    const std::int64_t before = other->Version();
    store_->Submit(1, "A", 300);
    EXPECT_GT(other->Version(), before);
    EXPECT_EQ(other->Submit(1, "A", 300), kUnchanged);
    EXPECT_EQ(other->Submit(1, "A", 200), kImproved);
    EXPECT_EQ(store_->Ranking(1, -1)[0].tenths, 200);
}

// A name holding quotes and SQL text is stored and read back byte for byte, with the table left in
// place.
TEST_P(StoreTest, NamesAreDataNotSql) {
    const std::string name = "x'); DROP TABLE dravik_records; --";
    EXPECT_EQ(store_->Submit(1, name, 300), kImproved);
    EXPECT_EQ(store_->Ranking(1, -1)[0].nameUtf8, name);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// A deadline 1 ms in the past makes SubmitAll throw StoreError without storing the result, and the
// store still takes the next write.
TEST(PostgresStoreTest, GivesUpAtTheDeadlineAndStoresNothing) {
    const auto base = PostgresBaseUri();
    if (!base) {
        GTEST_SKIP() << "DRAVIK_TEST_POSTGRES_URI not set (script/with-services sets it)";
    }
    PostgresDatabase database(*base);
    auto store = OpenStore(database.Uri());
    WriteLimits past;
    past.deadline = StoreClock::now() - std::chrono::milliseconds(1);
    EXPECT_THROW(store->SubmitAll(std::vector<server::Submission>{{1, "late", 100}}, past),
                 StoreError);
    EXPECT_TRUE(store->Ranking(1, -1).empty());
    EXPECT_EQ(store->Submit(1, "next", 100), kImproved);  // on a new connection
}

// An unknown scheme, an empty sqlite path and a missing directory are refused; with
// createIfMissing off, an absent file is refused and not created; RedactStoreUri masks a password
// in the user part or in a password= parameter and leaves sqlite URIs as they are.
TEST(OpenStoreTest, RefusesUnknownStoresAndHidesPasswords) {
    EXPECT_THROW(OpenStore("mysql://x"), StoreError);
    EXPECT_THROW(OpenStore("sqlite:"), StoreError);
    EXPECT_THROW(OpenStore("sqlite:/nonexistent-dir/x/y.db"), StoreError);
    TempDir temp;
    StoreSettings existingOnly;
    existingOnly.createIfMissing = false;
    EXPECT_THROW(OpenStore("sqlite:" + temp.Path() + "/typo.db", existingOnly), StoreError);
    EXPECT_FALSE(std::filesystem::exists(temp.Path() + "/typo.db"));
    EXPECT_EQ(RedactStoreUri("postgresql://user:secret@db:5432/r"),
              "postgresql://user:***@db:5432/r");
    EXPECT_EQ(RedactStoreUri("postgresql://db/r?user=u&password=secret&x=1"),
              "postgresql://db/r?user=u&password=***&x=1");
    EXPECT_EQ(RedactStoreUri("sqlite:/var/lib/x.db"), "sqlite:/var/lib/x.db");
}

}  // namespace
}  // namespace dravik::server
