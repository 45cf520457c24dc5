// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <random>

namespace dravik {

// The program's one source of uniform numbers in [0, 1). It is seeded once at start-up and then
// shared: dealing the mines and picking music tracks both draw from the same sequence.
class UniformRandom {
  public:
    explicit UniformRandom(std::uint64_t seed);

    // A generator for one deal from the records server: the same 16 seed bytes give the same
    // numbers on every machine (the engine is fixed by the standard, the seeding here), so the
    // server can deal the field again to check a game played on it.
    static UniformRandom FromDealSeed(const std::array<std::uint8_t, 16>& seed);

    // Seeds from the local time of day in seconds since midnight, as the game has always done.
    static UniformRandom SeededFromTimeOfDay();

    // The next number u with 0 <= u < 1.
    double Next();

    // A callable drawing from this generator; it refers to *this, which must outlive it.
    std::function<double()> Source();

  private:
    std::mt19937_64 engine_;
};

// Seconds since local midnight, with fractions (0 <= result < 86400).
float SecondsSinceMidnight();

}  // namespace dravik
