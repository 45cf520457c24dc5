// SPDX-License-Identifier: GPL-3.0-or-later
#include "store_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <utility>

namespace dravik::server {
namespace {

// A store that answers each submission with one outcome, and whose tables can be unreadable.
class ScriptedStore final : public RecordStore {
  public:
    ScriptedStore(SubmitOutcome outcome, bool readable)
        : RecordStore(std::chrono::milliseconds(1000)), outcome_(outcome), readable_(readable) {}

    std::vector<SubmitOutcome> SubmitAll(std::span<const Submission> batch,
                                         const WriteLimits&) override {
        return std::vector<SubmitOutcome>(batch.size(), outcome_);
    }
    bool Remove(int, std::string_view) override { return false; }
    std::vector<HotTenRow> Ranking(int, int) override { return {}; }
    std::int64_t Version() override { return 1; }
    TablesView ReadTables() override {
        if (!readable_) {
            throw StoreError("tables unreadable");
        }
        return {};
    }

  private:
    SubmitOutcome outcome_;
    bool readable_;
};

// "Stored" goes out only once the tables that show the result are published, the ✓ a proof
// gives an entry of the same time included; tables that cannot be read make it "not stored".
TEST(StoreWriterTest, StoredIsAnsweredOnlyOnceTheTablesShowIt) {
    struct Case {
        const char* what;
        bool proven;
        SubmitOutcome outcome;
        bool readable;
        bool published;
        bool stored;
    };
    const Case cases[] = {
        {"a better time", false, SubmitOutcome::kImproved, true, true, true},
        {"a proof marking an entry of its time", true, SubmitOutcome::kUnchanged, true, true, true},
        {"a line that changes nothing", false, SubmitOutcome::kUnchanged, true, false, true},
        {"a proof whose deal was used", true, SubmitOutcome::kDealUsed, true, false, true},
        {"tables unreadable after the commit", false, SubmitOutcome::kImproved, false, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreWriter writer(std::make_unique<ScriptedStore>(c.outcome, c.readable),
                           WriterSettings{});
        std::atomic<int> published{0};
        writer.Start([&](std::shared_ptr<const TablesView>) { ++published; });
        Submission submission{1, "A", 100};
        if (c.proven) {
            submission.dealId = "deal";
            submission.proof = "proof";
        }
        std::promise<std::pair<bool, int>> answered;
        ASSERT_TRUE(writer.Enqueue(submission, [&](bool stored, SubmitOutcome) {
            answered.set_value({stored, published.load()});
        }));
        const auto [stored, publishedBefore] = answered.get_future().get();
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(publishedBefore, c.published ? 1 : 0);
        writer.Stop();
    }
}

}  // namespace
}  // namespace dravik::server
