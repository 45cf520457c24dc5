// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a recording of the game's music made of the 1.5 s test tones (raw mono 16-bit at
// 44.1 kHz) and prints the tones heard and the silence between them.
// Usage: gap_report FILE
#include <algorithm>
#include <cstdio>

#include "tone_runs.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gap_report FILE\n");
        return 2;
    }
    const auto runs =
        dravik::SoundingRuns(dravik::FindToneRuns(dravik::ReadRawSamples(argv[1]), 44100));
    std::printf("heard: %s\n", dravik::Describe(runs).c_str());
    // Two tracks of the same tone in a row with no gap sound as one run of twice the length.
    double maxGap = 0;
    std::printf("gaps_ms=");
    for (std::size_t i = 1; i < runs.size(); ++i) {
        const double gap = runs[i].startMs - runs[i - 1].endMs;
        maxGap = std::max(maxGap, gap);
        std::printf("%s%.0f", i > 1 ? "," : "", gap);
    }
    std::printf(" max_gap_ms=%.0f changes=%zu\n", maxGap, runs.empty() ? 0 : runs.size() - 1);
    return 0;
}
