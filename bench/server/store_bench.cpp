// SPDX-License-Identifier: GPL-3.0-or-later
// What group commit buys: durable results per second by batch size, every result a new name (the
// costliest case: an insert, and pruning once the level is full).
// Run: build/bench/server/store_bench [--benchmark_filter=...]; the SQLite store lives in TMPDIR.
// The PostgreSQL runs need DRAVIK_BENCH_POSTGRES_URI, a database they may fill and empty
// (script/with-services sh -c 'DRAVIK_BENCH_POSTGRES_URI=$DRAVIK_TEST_POSTGRES_URI ...').
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "record_store.h"

namespace dravik::server {
namespace {

void SubmitNewNames(benchmark::State& state, RecordStore& store) {
    const auto batchSize = static_cast<std::size_t>(state.range(0));
    WriteLimits limits;
    limits.keepPerLevel = static_cast<int>(state.range(1));
    std::vector<Submission> batch(batchSize);
    int counter = 0;
    for (auto _ : state) {
        for (Submission& submission : batch) {
            ++counter;
            submission = {1, "n" + std::to_string(counter), 100 + counter % 5000};
        }
        benchmark::DoNotOptimize(store.SubmitAll(batch, limits));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batchSize));
}

void BM_SqliteNewNames(benchmark::State& state) {
    std::string folder = (std::filesystem::temp_directory_path() / "dravik-bench.XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    SubmitNewNames(state, *OpenStore("sqlite:" + folder + "/records.db"));
    std::filesystem::remove_all(folder);
}

void BM_PostgresNewNames(benchmark::State& state) {
    const char* uri = std::getenv("DRAVIK_BENCH_POSTGRES_URI");
    if (uri == nullptr || *uri == '\0') {
        state.SkipWithError("DRAVIK_BENCH_POSTGRES_URI not set");
        return;
    }
    auto store = OpenStore(uri);
    for (int level = 1; level <= kLevels; ++level) {
        for (const HotTenRow& row : store->Ranking(level, -1)) {
            store->Remove(level, row.nameUtf8);
        }
    }
    SubmitNewNames(state, *store);
}
BENCHMARK(BM_SqliteNewNames)
    ->ArgNames({"batch", "keep"})
    ->Args({1, 1000})
    ->Args({10, 1000})
    ->Args({50, 1000})
    ->Args({200, 1000})
    ->Args({50, 100000})
    ->Args({50, kKeepAll})
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_PostgresNewNames)
    ->ArgNames({"batch", "keep"})
    ->Args({1, 1000})
    ->Args({50, 1000})
    ->Args({50, kKeepAll})
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace
}  // namespace dravik::server

BENCHMARK_MAIN();
