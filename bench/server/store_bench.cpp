// What group commit buys: durable results per second on SQLite by batch size, every result a new
// name (the costliest case: an insert, and pruning once the level is full).
// Run: build/bench/server/store_bench [--benchmark_filter=...]; the store lives in TMPDIR.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "record_store.h"

namespace dravik::server {
namespace {

void BM_SqliteNewNames(benchmark::State& state) {
    std::string folder = (std::filesystem::temp_directory_path() / "dravik-bench.XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const auto batchSize = static_cast<std::size_t>(state.range(0));
    WriteLimits limits;
    limits.keepPerLevel = static_cast<int>(state.range(1));
    {
        auto store = OpenStore("sqlite:" + folder + "/records.db");
        std::vector<Submission> batch(batchSize);
        int counter = 0;
        for (auto _ : state) {
            for (Submission& submission : batch) {
                ++counter;
                submission = {1, "n" + std::to_string(counter), 100 + counter % 5000};
            }
            benchmark::DoNotOptimize(store->SubmitAll(batch, limits));
        }
        state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batchSize));
    }
    std::filesystem::remove_all(folder);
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

}  // namespace
}  // namespace dravik::server

BENCHMARK_MAIN();
