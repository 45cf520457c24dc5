// SPDX-License-Identifier: GPL-3.0-or-later
// Deals and proofs: the checks a proof goes through, the store's part (a deal taken once, the
// verified mark) and the whole road through the real server.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commit_cutting_proxy.h"
#include "deal_signer.h"
#include "game/game_rules.h"
#include "game/level_table.h"
#include "game/proof.h"
#include "game/winning_game.h"
#include "record_store.h"
#include "records/hot_ten_table.h"
#include "records/result_line.h"
#include "test_support.h"

namespace dravik::server {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

constexpr std::int64_t kHourMs = 3600 * 1000;

// A game dealt from `token` and won through the rules, as its proof.
Proof WonProof(const DealToken& token, const std::string& name, int step = 1,
               dravik::testing::WinBy strategy = dravik::testing::WinBy::kOpeningEverySafeCell) {
    GameState state;
    state.CellSize = kCellSizeTwips;
    DealFromToken(state, token);
    const int tenths = dravik::testing::PlayToWin(state, step, strategy);
    return Proof{token.Level, tenths, name, token, state.Moves};
}

TEST(ProofCheckTest, OneValidAndOneRefusalPerReason) {
    const DealSigner signer(std::string(32, 'k'));
    const DealSigner stranger(std::string(32, 's'));
    const std::int64_t now = WallClockMs();
    const DealToken token = signer.Issue(1, now - kHourMs);
    const Proof valid = WonProof(token, "Гравець", 3);

    const CheckedProof accepted = CheckProof(signer, valid.Encode(), now);
    ASSERT_EQ(accepted.fault, ProofFault::kNone);
    EXPECT_EQ(accepted.submission.level, 1);
    EXPECT_EQ(accepted.submission.nameUtf8, "Гравець");
    EXPECT_EQ(accepted.submission.tenths, valid.Tenths);
    EXPECT_TRUE(accepted.submission.Verified());
    EXPECT_EQ(accepted.submission.dealIssuedMs, token.IssuedMs);
    EXPECT_EQ(DecodeBase64Url(accepted.submission.proof), valid.Encode());

    auto with = [&](const std::function<void(Proof&)>& spoil) {
        Proof proof = valid;
        spoil(proof);
        return proof.Encode();
    };
    auto issuedAt = [&](std::int64_t issued, int level = 1) {
        DealToken other = signer.Issue(level, issued);
        return WonProof(other, "A", 1, dravik::testing::WinBy::kOpeningBesideEachMine).Encode();
    };
    // 10^6 moves of a real form: far past the size bound.
    Proof flood = valid;
    flood.Moves.assign(1'000'000, valid.Moves.front());
    Proof cellOutOfRange = valid;
    cellOutOfRange.Moves.back().Row = 11;  // Novice has ten rows

    struct Case {
        const char* what;
        std::string body;
        ProofFault fault;
    };
    const std::vector<Case> cases{
        {"empty", "", ProofFault::kMalformed},
        {"huge", std::string(Proof::kMaxBytes + 1, '\x01'), ProofFault::kMalformed},
        {"truncated", valid.Encode().substr(0, valid.Encode().size() / 2), ProofFault::kMalformed},
        {"cell out of range", cellOutOfRange.Encode(), ProofFault::kMalformed},
        {"10^6 moves", flood.Encode(), ProofFault::kMalformed},
        {"signed by another server",
         with([&](Proof& p) { p.Token.Mac = stranger.Issue(1, token.IssuedMs).Mac; }),
         ProofFault::kBadSignature},
        {"token's level changed", with([](Proof& p) { p.Token.Level = 2; }),
         ProofFault::kBadSignature},
        {"token's seed changed", with([](Proof& p) { p.Token.Seed[0] ^= 1; }),
         ProofFault::kBadSignature},
        {"wrong level", with([](Proof& p) { p.Level = 2; }), ProofFault::kWrongLevel},
        {"a day old", issuedAt(now - 24 * kHourMs), ProofFault::kTokenExpired},
        {"issued in the future", issuedAt(now + 60'000), ProofFault::kTokenFromFuture},
        {"longer than the deal existed", issuedAt(now - 1000), ProofFault::kFasterThanDeal},
        {"illegal move", with([](Proof& p) { p.Moves[1].Kind = MoveKind::kUnflag; }),
         ProofFault::kIllegalMove},
        {"not won", with([](Proof& p) { p.Moves.pop_back(); }), ProofFault::kNotWon},
        {"moves after the win", with([](Proof& p) {
             p.Moves.push_back(p.Moves.back());
             p.Moves.back().Kind = MoveKind::kUnflag;
             p.Moves.back().Tenth += 5;
         }),
         ProofFault::kMovesAfterWin},
        // The wire form counts time forward only: a clock running back cannot even be written.
        {"clock backwards", with([](Proof& p) { p.Moves[2].Tenth = p.Moves[1].Tenth - 1; }),
         ProofFault::kMalformed},
        {"faster than a hand", with([](Proof& p) { p.Moves[2].Tenth = p.Moves[3].Tenth = 6; }),
         ProofFault::kTooFast},
        {"claimed time not played", with([](Proof& p) { p.Tenths = 1; }),
         ProofFault::kTimeMismatch},
        {"name longer than a line holds", with([](Proof& p) { p.NameUtf8 = std::string(51, 'n'); }),
         ProofFault::kBadName},
        {"name splitting the table", with([](Proof& p) { p.NameUtf8 = "a>*<b"; }),
         ProofFault::kBadName},
        {"name of spaces", with([](Proof& p) { p.NameUtf8 = "   "; }), ProofFault::kBadName},
        {"name outside Windows-1251", with([](Proof& p) { p.NameUtf8 = "中文"; }),
         ProofFault::kBadName},
        {"name not UTF-8", with([](Proof& p) { p.NameUtf8 = "\xFF\xFE"; }), ProofFault::kBadName},
    };
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(CheckProof(signer, c.body, now).fault, c.fault) << c.what;
        // Hostile forms are refused in bounded time: ten times above any aim, for a loaded host.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << c.what;
    }
}

// The store's part, for each kind of store.
class ProofStoreTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        const auto uri = TestStoreUri(GetParam(), temp_, database_);
        if (!uri) {
            GTEST_SKIP() << "DRAVIK_TEST_POSTGRES_URI not set (script/with-services sets it)";
        }
        uri_ = *uri;
        store_ = OpenStore(uri_);
    }

    SubmitOutcome Put(const Submission& submission) {
        return store_->SubmitAll(std::span(&submission, 1), WriteLimits{})[0];
    }

    static Submission Proven(const std::string& name, int tenths, const std::string& deal) {
        Submission submission{1, name, tenths};
        submission.dealId = deal;
        submission.dealIssuedMs = WallClockMs();
        submission.proof = "proof-of-" + deal;
        return submission;
    }

    TempDir temp_;
    std::unique_ptr<PostgresDatabase> database_;
    std::string uri_;
    std::unique_ptr<RecordStore> store_;
};

TEST_P(ProofStoreTest, ADealIsTakenOnceAndTheMarkFollowsTheBestTime) {
    EXPECT_EQ(Put(Proven("A", 300, "d1")), SubmitOutcome::kImproved);
    // The same deal again, even under another name: refused, nothing stored.
    EXPECT_EQ(Put(Proven("B", 200, "d1")), SubmitOutcome::kDealUsed);
    // The line the game sends after its proof: no second entry, the mark stays.
    EXPECT_EQ(store_->Submit(1, "A", 300), SubmitOutcome::kUnchanged);
    std::vector<HotTenRow> rows = store_->Ranking(1, -1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].verified);

    // A bare line under the proven name, a better time too, alone or in one batch with other
    // results, changes nothing: the entry keeps its time, its mark and its proof.
    EXPECT_EQ(store_->Submit(1, "A", 250), SubmitOutcome::kUnchanged);
    EXPECT_EQ(
        store_->SubmitAll(std::vector<Submission>{{1, "B", 260}, {1, "A", 100}}, WriteLimits{}),
        (std::vector{SubmitOutcome::kImproved, SubmitOutcome::kUnchanged}));
    rows = store_->Ranking(1, -1);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].nameUtf8, "A");
    EXPECT_EQ(rows[1].tenths, 300);
    EXPECT_TRUE(rows[1].verified);
    EXPECT_EQ(rows[1].proof, "proof-of-d1");
    EXPECT_TRUE(store_->Remove(1, "B"));
    // A better proven time replaces it, proof and all.
    EXPECT_EQ(Put(Proven("A", 250, "d4")), SubmitOutcome::kImproved);
    // A bare entry proven later at the same time gets the mark and keeps its place in ties.
    EXPECT_EQ(store_->Submit(1, "C", 250), SubmitOutcome::kImproved);
    EXPECT_EQ(Put(Proven("C", 250, "d2")), SubmitOutcome::kUnchanged);
    rows = store_->Ranking(1, -1);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].nameUtf8, "A");
    EXPECT_EQ(rows[0].proof, "proof-of-d4");
    EXPECT_EQ(rows[1].nameUtf8, "C");
    EXPECT_TRUE(rows[1].verified);
    // The deal of a proof that improved nothing is taken all the same.
    EXPECT_EQ(Put(Proven("C", 250, "d2")), SubmitOutcome::kDealUsed);

    // Removing an entry removes its proof: the name proven again starts afresh.
    EXPECT_TRUE(store_->Remove(1, "C"));
    EXPECT_EQ(Put(Proven("C", 400, "d3")), SubmitOutcome::kImproved);
    EXPECT_EQ(store_->ReadTables().topTen[0].back().tenths, 400);
}

TEST_P(ProofStoreTest, UsedDealsAreSharedByConnections) {
    auto second = OpenStore(uri_);
    EXPECT_EQ(Put(Proven("A", 300, "shared")), SubmitOutcome::kImproved);
    const Submission again = Proven("A", 200, "shared");
    EXPECT_EQ(second->SubmitAll(std::span(&again, 1), WriteLimits{})[0], SubmitOutcome::kDealUsed);
}

INSTANTIATE_TEST_SUITE_P(Stores, ProofStoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// An older store holding one unverified entry, "Old": it keeps it, and takes a proven result
// with its mark (and, where asked, its proof).
void ExpectMigratedKeepingItsEntry(RecordStore& store, bool checkProof) {
    std::vector<HotTenRow> rows = store.Ranking(1, -1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].nameUtf8, "Old");
    EXPECT_FALSE(rows[0].verified);
    Submission proven{1, "New", 400};
    proven.dealId = "d";
    proven.dealIssuedMs = WallClockMs();
    proven.proof = "p";
    EXPECT_EQ(store.SubmitAll(std::span(&proven, 1), WriteLimits{})[0], SubmitOutcome::kImproved);
    rows = store.Ranking(1, -1);
    EXPECT_TRUE(rows[0].verified);
    if (checkProof) {
        EXPECT_EQ(rows[0].proof, "p");
    }
}

TEST(ProofStoreMigrationTest, AnOlderSqliteStoreGainsTheMarkKeepingItsEntries) {
    TempDir temp;
    const std::string path = temp.Path() + "/old.db";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        const int rc = sqlite3_exec(
            db,
            "CREATE TABLE dravik_records (level INTEGER NOT NULL, name TEXT NOT NULL, tenths "
            "INTEGER NOT NULL, reached INTEGER NOT NULL, PRIMARY KEY (level, name));"
            "CREATE TABLE dravik_version (id INTEGER PRIMARY KEY, version INTEGER NOT NULL);"
            "INSERT INTO dravik_version VALUES (1, 1);"
            "INSERT INTO dravik_records VALUES (1, 'Old', 500, 1);",
            nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK);
    }
    ExpectMigratedKeepingItsEntry(*OpenStore("sqlite:" + path), /*checkProof=*/false);
}

TEST(ProofStoreMigrationTest, AnOlderPostgresStoreGainsTheMarkKeepingItsEntries) {
    const auto base = PostgresBaseUri();
    if (!base) {
        GTEST_SKIP() << "DRAVIK_TEST_POSTGRES_URI not set (script/with-services sets it)";
    }
    PostgresDatabase database(*base);
    const auto [made, output] = RunCommand(
        "psql -q -v ON_ERROR_STOP=1 '" + database.Uri() +
        "' -c \"CREATE TABLE dravik_records (level smallint NOT NULL, name text NOT NULL, tenths "
        "integer NOT NULL, reached bigint NOT NULL, PRIMARY KEY (level, name)); CREATE TABLE "
        "dravik_version (id smallint PRIMARY KEY, version bigint NOT NULL); INSERT INTO "
        "dravik_version VALUES (1, 1); INSERT INTO dravik_records VALUES (1, 'Old', 500, 1);\"");
    ASSERT_EQ(made, 0) << output;
    ExpectMigratedKeepingItsEntry(*OpenStore(database.Uri()), /*checkProof=*/true);
}

// ---- through the real server ----

std::string DealTarget(int level) {
    return std::string(kDealRequestPrefix) + std::to_string(level);
}

// Waits until the wall clock has run past a game of `tenths` since the deal was issued.
void WaitOutTheGame(const DealToken& token, int tenths) {
    const std::int64_t until = token.IssuedMs + tenths * 100 + 50;
    while (WallClockMs() < until) {
        std::this_thread::sleep_for(20ms);
    }
}

TEST(ProofServerTest, AGameDealtByTheServerIsProvenStoredOnceAndMarked) {
    TempDir temp;
    const std::string store = "sqlite:" + temp.Path() + "/records.db";
    const std::string secret = temp.Path() + "/secret";
    ServerProcess server(store, {"--secret-file", secret, "--rate-limit", "0"});

    struct stat info {};
    ASSERT_EQ(stat(secret.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, static_cast<off_t>(DealSigner::kSecretBytes));

    EXPECT_EQ(Get(server.Port(), DealTarget(4)).status, 400);
    const HttpResult deal = Get(server.Port(), DealTarget(1));
    ASSERT_EQ(deal.status, 200);
    EXPECT_EQ(deal.Header("cache-control"), "no-store");
    const std::optional<DealToken> token = DealToken::FromText(deal.body);
    ASSERT_TRUE(token) << deal.body;
    EXPECT_EQ(token->Level, 1);
    EXPECT_NE(DealToken::FromText(Get(server.Port(), DealTarget(1)).body)->Seed, token->Seed);

    // Played through the rules on the field the token deals, as the game does.
    const Proof proof =
        WonProof(*token, "Гравець", 1, dravik::testing::WinBy::kOpeningBesideEachMine);
    WaitOutTheGame(*token, proof.Tenths);
    const HttpResult proven = Post(server.Port(), std::string(kProofRequestPath), proof.Encode());
    EXPECT_EQ(proven.status, 200);
    EXPECT_EQ(proven.body, "OK");
    // The result line that follows changes nothing.
    EXPECT_EQ(Get(server.Port(), SubmitTarget(BuildResultLine(1, "Гравець", proof.Tenths / 10.0f)))
                  .status,
              200);
    // The same game once more: refused, with its reason in the log.
    EXPECT_EQ(Post(server.Port(), std::string(kProofRequestPath), proof.Encode()).status, 409);
    EXPECT_TRUE(server.WaitForLog("409 proof refused: deal token used already"));
    EXPECT_EQ(Post(server.Port(), std::string(kProofRequestPath), "rubbish").status, 400);
    EXPECT_TRUE(server.WaitForLog("400 proof refused: malformed proof"));
    EXPECT_EQ(Get(server.Port(), std::string(kProofRequestPath)).status, 405);
    // The other paths take no POST.
    EXPECT_EQ(Post(server.Port(), SubmitTarget(BuildResultLine(1, "X", 5.0f)), "x").status, 405);

    const auto [listed, output] = RunTool({"list", "--store", store, "--level", "1"});
    EXPECT_EQ(listed, 0);
    EXPECT_NE(output.find("1  " + FormatTenths(proof.Tenths)), std::string::npos) << output;
    EXPECT_NE(output.find("verified  Гравець\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("2  "), std::string::npos) << output;  // one entry only

    // The table the game downloads keeps its format, mark or no mark.
    const std::vector<HotTenRow> rows{{"Гравець", proof.Tenths}};
    EXPECT_EQ(Get(server.Port(), TablePath(1)).body, FormatHotTenTable(rows));
}

TEST(ProofServerTest, RequireProofRefusesABareLineAndTakesAProof) {
    TempDir temp;
    const std::string store = "sqlite:" + temp.Path() + "/records.db";
    ServerProcess server(
        store, {"--secret-file", temp.Path() + "/secret", "--require-proof", "--rate-limit", "0"});
    EXPECT_EQ(Get(server.Port(), SubmitTarget(BuildResultLine(1, "Curl", 0.1f))).status, 403);
    EXPECT_TRUE(server.WaitForLog("403 bare result line"));
    EXPECT_EQ(RunTool({"list", "--store", store, "--level", "1"}).second,
              "Place  Time     Proof     Name\n");

    const DealToken token = *DealToken::FromText(Get(server.Port(), DealTarget(1)).body);
    const Proof proof =
        WonProof(token, "Чесний", 1, dravik::testing::WinBy::kOpeningBesideEachMine);
    WaitOutTheGame(token, proof.Tenths);
    EXPECT_EQ(Post(server.Port(), std::string(kProofRequestPath), proof.Encode()).status, 200);
    EXPECT_NE(RunTool({"list", "--store", store, "--level", "1"}).second.find("verified  Чесний"),
              std::string::npos);

    // A second instance on the same secret recognises the first one's deals.
    ServerProcess twin(store, {"--secret-file", temp.Path() + "/secret", "--rate-limit", "0"});
    const DealToken other = *DealToken::FromText(Get(server.Port(), DealTarget(1)).body);
    const Proof second =
        WonProof(other, "Двійник", 1, dravik::testing::WinBy::kOpeningBesideEachMine);
    WaitOutTheGame(other, second.Tenths);
    EXPECT_EQ(Post(twin.Port(), std::string(kProofRequestPath), second.Encode()).status, 200);
    EXPECT_EQ(Post(server.Port(), std::string(kProofRequestPath), second.Encode()).status, 409);
}

TEST(ProofServerTest, AGameNoPersonCouldPlayIsNeverMarked) {
    TempDir temp;
    const std::string secret = temp.Path() + "/secret";
    const std::string strict = "sqlite:" + temp.Path() + "/strict.db";
    const std::string open = "sqlite:" + temp.Path() + "/open.db";
    ServerProcess proofOnly(strict, {"--secret-file", secret, "--require-proof"});
    ServerProcess lenient(open, {"--secret-file", secret});

    // A program that reads the seed and flags every mine without opening a cell.
    const auto scripted = [&](const ServerProcess& server, const std::string& name) {
        const DealToken token = *DealToken::FromText(Get(server.Port(), DealTarget(1)).body);
        const Proof proof = WonProof(token, name, 1, dravik::testing::WinBy::kFlagsOnly);
        WaitOutTheGame(token, proof.Tenths);
        return Post(server.Port(), std::string(kProofRequestPath), proof.Encode()).status;
    };
    EXPECT_EQ(scripted(proofOnly, "Скрипт"), 422);
    EXPECT_TRUE(proofOnly.WaitForLog(
        "422 proof refused: not a person's play: the first move does not open a cell"));
    EXPECT_EQ(RunTool({"list", "--store", strict, "--level", "1"}).second,
              "Place  Time     Proof     Name\n");

    // Without --require-proof the time is kept as a bare line would be: no mark, no replay.
    EXPECT_EQ(scripted(lenient, "Скрипт"), 200);
    EXPECT_TRUE(lenient.WaitForLog("proof taken unmarked, not a person's play"));
    const DealToken token = *DealToken::FromText(Get(lenient.Port(), DealTarget(1)).body);
    const Proof honest =
        WonProof(token, "Чесний", 1, dravik::testing::WinBy::kOpeningBesideEachMine);
    WaitOutTheGame(token, honest.Tenths);
    EXPECT_EQ(Post(lenient.Port(), std::string(kProofRequestPath), honest.Encode()).status, 200);
    const std::string listed = RunTool({"list", "--store", open, "--level", "1"}).second;
    EXPECT_NE(listed.find("-         Скрипт\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("verified  Чесний\n       moves " + std::to_string(honest.Moves.size())),
              std::string::npos)
        << listed;
    // The review view: verified entries only, nearest the limits first.
    const std::string review =
        RunTool({"list", "--store", open, "--level", "1", "--sort", "strain"}).second;
    EXPECT_NE(review.find("verified  Чесний"), std::string::npos) << review;
    EXPECT_EQ(review.find("Скрипт"), std::string::npos) << review;
    EXPECT_EQ(RunTool({"list", "--store", open, "--level", "1", "--sort", "name"}).first, 2);
}

// A secret the test shares with its server, so that it deals its own games; dealt an hour ago,
// they need not be waited out.
class KnownSecret {
  public:
    explicit KnownSecret(const TempDir& temp) : path_(temp.Path() + "/secret") {
        std::ofstream(path_) << kSecret;
        chmod(path_.c_str(), 0600);
    }
    const std::string& Path() const { return path_; }
    Proof WonGame(const std::string& name) const {
        return WonProof(signer_.Issue(1, WallClockMs() - kHourMs), name, 3);
    }

  private:
    static constexpr const char* kSecret = "a secret of thirty-two bytes....";
    std::string path_;
    DealSigner signer_{kSecret};
};

// Neither path keeps a name the tables cannot hold exactly: with '?' in the place of what they
// cannot hold, "中文" and "\xFF\xFE" would both be "??", one entry for two players.
TEST(ProofServerTest, ANameTheTablesCannotKeepIsRefusedWithItsReason) {
    TempDir temp;
    const std::string store = "sqlite:" + temp.Path() + "/records.db";
    const KnownSecret secret(temp);
    ServerProcess server(store, {"--secret-file", secret.Path(), "--rate-limit", "0"});
    struct Case {
        std::string name;
        std::string why;
    };
    for (const Case& c : {Case{"中文", "name holds a character outside Windows-1251"},
                          Case{"\xFF\xFE", "name is not valid UTF-8"}}) {
        SCOPED_TRACE(c.why);
        const Proof proof = secret.WonGame(c.name);
        EXPECT_EQ(Post(server.Port(), std::string(kProofRequestPath), proof.Encode()).status, 400);
        EXPECT_TRUE(
            server.WaitForLog("400 proof refused: name not fit for a result line: " + c.why));
        // The line the game sends after it carries the name as the code page's undefined byte.
        const std::string line = SubmitTarget(BuildResultLine(1, c.name, proof.Tenths / 10.0f));
        EXPECT_EQ(Get(server.Port(), line).status, 400);
    }
    EXPECT_TRUE(server.WaitForLog("400 name holds a character outside Windows-1251"));
    EXPECT_EQ(RunTool({"list", "--store", store, "--level", "1"}).second,
              "Place  Time     Proof     Name\n");
    // A name that is "??" indeed is a name of its own.
    EXPECT_EQ(Get(server.Port(), SubmitTarget(BuildResultLine(1, "??", 50.0f))).status, 200);
    EXPECT_EQ(ParseTable(Get(server.Port(), TablePath(1)).body).names[0], "??");
}

// The answer to a COMMIT lost on its way back: the write is tried again on a new connection, finds
// that its transaction went through, and answers 200 for what is stored, once, and shown.
TEST(ProofServerTest, AResultWhoseCommitAnswerWasLostIsAnswered200AndShownOnce) {
    const auto base = PostgresBaseUri();
    if (!base) {
        GTEST_SKIP() << "DRAVIK_TEST_POSTGRES_URI not set (script/with-services sets it)";
    }
    PostgresDatabase database(*base);
    const std::optional<std::string> socket = PostgresSocket(database.Uri());
    if (!socket) {
        GTEST_SKIP() << "the proxy reaches PostgreSQL on a Unix socket only";
    }
    CommitCuttingProxy proxy(*socket);
    TempDir temp;
    const KnownSecret secret(temp);
    const std::string store = PostgresUriOnPort(database.Uri(), proxy.Port());
    // The poller looks rarely: what the tables show right after an answer is the writer's doing.
    ServerProcess server(
        store, {"--secret-file", secret.Path(), "--rate-limit", "0", "--poll-interval", "60000"});

    const Proof proof = secret.WonGame("Доведений");
    proxy.CutAtNextCommit();
    const HttpResult proven = Post(server.Port(), std::string(kProofRequestPath), proof.Encode());
    EXPECT_EQ(proxy.Cuts(), 1);
    EXPECT_EQ(proven.status, 200);
    EXPECT_EQ(proven.body, "OK");
    EXPECT_EQ(ParseTable(Get(server.Port(), TablePath(1)).body).names[0], "Доведений");

    proxy.CutAtNextCommit();
    EXPECT_EQ(Get(server.Port(), SubmitTarget(BuildResultLine(1, "Рядок", 900.0f))).status, 200);
    EXPECT_EQ(proxy.Cuts(), 2);
    EXPECT_EQ(ParseTable(Get(server.Port(), TablePath(1)).body).names[1], "Рядок");

    const std::vector<HotTenRow> rows = OpenStore(database.Uri())->Ranking(1, -1);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].nameUtf8, "Доведений");
    EXPECT_TRUE(rows[0].verified);
    EXPECT_TRUE(server.WaitForLog("the commit whose answer was lost went through"));
}

TEST(ProofServerTest, AProofTricklingInIsCutAtTheRequestDeadline) {
    TempDir temp;
    ServerProcess server("sqlite:" + temp.Path() + "/records.db",
                         {"--secret-file", temp.Path() + "/secret", "--request-deadline", "1"});
    HttpConnection slow(server.Port());
    ASSERT_TRUE(slow.SendRaw("POST " + std::string(kProofRequestPath) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n0123"));
    const auto started = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - started < 10s) {
        slow.SendRaw("5");  // a byte now and then keeps an idle timer from ever firing
        closed = slow.WaitForClose(300ms);
    }
    EXPECT_TRUE(closed);
}

TEST(ProofServerTest, WithoutASecretDealsAndProofsAreNotServed) {
    TempDir temp;
    ServerProcess server("sqlite:" + temp.Path() + "/records.db");
    EXPECT_EQ(Get(server.Port(), DealTarget(1)).status, 404);
    EXPECT_EQ(Post(server.Port(), std::string(kProofRequestPath), "x").status, 413);
    EXPECT_EQ(Post(server.Port(), std::string(kProofRequestPath), "").status, 404);
    EXPECT_EQ(RunTool({"serve", "--listen", "127.0.0.1:0", "--store",
                       "sqlite:" + temp.Path() + "/r.db", "--require-proof"})
                  .first,
              2);
}

}  // namespace
}  // namespace dravik::server
