// SPDX-License-Identifier: GPL-3.0-or-later
// What a proof costs the server: decoding, the signature, the replay of a whole Professional
// game and the judgement of its play (the field's effort among it) on one core. A replay must cost far less than the commit that stores its result.
// Run: build/bench/server/proof_bench
#include <benchmark/benchmark.h>

#include "deal_signer.h"
#include "game/game_rules.h"
#include "game/level_table.h"
#include "game/winning_game.h"

namespace dravik::server {
namespace {

constexpr std::int64_t kHourMs = 3600 * 1000;

// A Professional game won by opening every safe cell and flagging every mine, a click a tenth.
std::string ProfessionalProof(const DealSigner& signer, std::int64_t now, std::size_t* moves) {
    const DealToken token = signer.Issue(3, now - kHourMs);
    GameState state;
    state.CellSize = kCellSizeTwips;
    DealFromToken(state, token);
    const int tenths = dravik::testing::PlayToWin(state);
    *moves = state.Moves.size();
    return Proof{3, tenths, "Професіонал", token, state.Moves}.Encode();
}

void BM_CheckProfessionalProof(benchmark::State& bench) {
    const DealSigner signer(std::string(32, 'k'));
    const std::int64_t now = WallClockMs();
    std::size_t moves = 0;
    const std::string body = ProfessionalProof(signer, now, &moves);
    for (auto _ : bench) {
        const CheckedProof checked = CheckProof(signer, body, now);
        if (checked.fault != ProofFault::kNone || checked.doubt != PlayDoubt::kNone) {
            bench.SkipWithError("the proof was refused");
            break;
        }
        benchmark::DoNotOptimize(checked);
    }
    bench.SetItemsProcessed(bench.iterations());
    bench.counters["moves"] = static_cast<double>(moves);
    bench.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_CheckProfessionalProof)->Unit(benchmark::kMicrosecond);

void BM_IssueDeal(benchmark::State& bench) {
    const DealSigner signer(std::string(32, 'k'));
    for (auto _ : bench) {
        benchmark::DoNotOptimize(signer.Issue(1, 1).Text());
    }
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_IssueDeal)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dravik::server

BENCHMARK_MAIN();
