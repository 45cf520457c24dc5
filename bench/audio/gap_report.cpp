// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a recording of the game's music made of the 1.5 s test tones (raw mono 16-bit at
// 44.1 kHz) and prints the tones heard, the silence at each change of track and the dropouts:
// silence where no track ends, or a track cut short.
// Usage: gap_report FILE
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tone_runs.h"

namespace {

constexpr double kTrackMs = 1500;
// The decoder may keep up to a frame of the encoder's padding; the analysis steps are 5 ms.
constexpr double kToleranceMs = 40;

// True when `ms` of one tone is a whole number of tracks.
bool wholeTracks(double ms) {
    const double tracks = std::round(ms / kTrackMs);
    return tracks >= 1 && std::abs(ms - tracks * kTrackMs) <= kToleranceMs;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gap_report FILE\n");
        return 2;
    }
    const auto runs =
        dravik::SoundingRuns(dravik::FindToneRuns(dravik::ReadRawSamples(argv[1]), 44100));
    std::printf("heard: %s\n", dravik::Describe(runs).c_str());
    // Two tracks of the same tone in a row sound as one run of twice the length, or as two runs
    // with the gap at the change between them. The first and the last run may be cut by the
    // recording.
    double maxGap = 0;
    int changes = 0;
    int dropouts = 0;
    double sounded = 0;   // of the tone heard since the last change
    bool broken = false;  // a dropout was counted since the last change
    std::string where;    // when each dropout was heard, to find it in the recording
    const auto dropout = [&](double ms) {
        ++dropouts;
        where += (where.empty() ? "" : ",") + std::to_string(static_cast<long>(ms));
    };
    std::printf("gaps_ms=");
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
        sounded += runs[i].lengthMs();
        const double gap = runs[i + 1].startMs - runs[i].endMs;
        const bool change = runs[i + 1].tone != runs[i].tone || wholeTracks(sounded);
        if (i > 0 && !broken && !wholeTracks(sounded) && runs[i + 1].tone != runs[i].tone) {
            dropout(runs[i].endMs);  // a track cut short
        }
        if (change) {
            maxGap = std::max(maxGap, gap);
            std::printf("%s%.0f", changes ? "," : "", gap);
            ++changes;
            sounded = 0;
            broken = false;
        } else {
            dropout(runs[i].endMs);  // silence inside a track
            broken = true;
        }
    }
    std::printf(" max_gap_ms=%.0f changes=%d dropouts=%d", maxGap, changes, dropouts);
    std::printf(" dropouts_at_ms=%s\n", where.empty() ? "-" : where.c_str());
    return 0;
}
