#pragma once

#include <cstdint>
#include <functional>
#include <random>

namespace dravik {

// The program's one source of uniform numbers in [0, 1). It is seeded once at start-up and then
// shared: dealing the mines and picking music tracks both draw from the same sequence.
class UniformRandom {
  public:
    explicit UniformRandom(std::uint64_t seed);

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
