// SPDX-License-Identifier: GPL-3.0-or-later
#include "game/uniform_random.h"

#include <bit>
#include <chrono>
#include <ctime>

namespace dravik {

UniformRandom::UniformRandom(std::uint64_t seed) : engine_(seed) {}

namespace {

// Fills the engine's state from a deal's 128-bit seed with SplitMix64 runs over both halves:
// fixed here, so every machine deals the same field, and far cheaper than std::seed_seq, whose
// mixing passes cost more than the whole replay of a game.
class DealSeedSequence {
  public:
    using result_type = std::uint32_t;

    explicit DealSeedSequence(const std::array<std::uint8_t, 16>& seed) {
        for (std::size_t i = 0; i < 8; ++i) {
            low_ |= static_cast<std::uint64_t>(seed[i]) << (8 * i);
            high_ |= static_cast<std::uint64_t>(seed[8 + i]) << (8 * i);
        }
    }

    template <typename Iterator>
    void generate(Iterator begin, Iterator end) const {
        std::uint64_t state = low_;
        bool useHigh = false;
        for (Iterator it = begin; it != end; ++it) {
            // Each word mixes both halves, so no bit of the seed is lost.
            state += 0x9E3779B97F4A7C15ULL;
            std::uint64_t z = state ^ (useHigh ? high_ : std::rotl(high_, 32));
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            z ^= z >> 31;
            *it = static_cast<result_type>(z);
            useHigh = !useHigh;
        }
    }

  private:
    std::uint64_t low_ = 0;
    std::uint64_t high_ = 0;
};

}  // namespace

UniformRandom UniformRandom::FromDealSeed(const std::array<std::uint8_t, 16>& seed) {
    DealSeedSequence seeds(seed);
    UniformRandom random(0);
    random.engine_.seed(seeds);
    return random;
}

UniformRandom UniformRandom::SeededFromTimeOfDay() {
    // The seed is the single-precision time of day; its bit pattern keeps every distinct value
    // distinct.
    return UniformRandom(std::bit_cast<std::uint32_t>(SecondsSinceMidnight()));
}

double UniformRandom::Next() {
    // 53 random bits scaled by 2^-53: always strictly below 1, which the standard distributions
    // do not promise after rounding.
    return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

std::function<double()> UniformRandom::Source() {
    return [this] { return Next(); };
}

float SecondsSinceMidnight() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto fraction =
        std::chrono::duration<double>(now - std::chrono::system_clock::from_time_t(seconds));
    return static_cast<float>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec +
                              fraction.count());
}

}  // namespace dravik
