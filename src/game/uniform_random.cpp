#include "game/uniform_random.h"

#include <bit>
#include <chrono>
#include <ctime>

namespace dravik {

UniformRandom::UniformRandom(std::uint64_t seed) : engine_(seed) {}

UniformRandom::UniformRandom(std::seed_seq& seeds) : engine_(seeds) {}

UniformRandom UniformRandom::FromDealSeed(const std::array<std::uint8_t, 16>& seed) {
    // Four little-endian 32-bit words, whatever the byte order of the machine.
    std::array<std::uint32_t, 4> words{};
    for (std::size_t i = 0; i < seed.size(); ++i) {
        words[i / 4] |= static_cast<std::uint32_t>(seed[i]) << (8 * (i % 4));
    }
    std::seed_seq seeds(words.begin(), words.end());
    return UniformRandom(seeds);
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
