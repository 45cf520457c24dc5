// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "game/proof.h"
#include "records/transfer.h"

namespace dravik {

// Time as it passes for the server: a monotonic clock that goes on while the computer sleeps
// (CLOCK_BOOTTIME), so that a deal held over a suspend shows its true age. The steady clock stops
// during a suspend, and the wall clock can be set back.
struct ElapsedClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ElapsedClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

// Deals fetched from the records server ahead of time, so that starting a game never waits on
// the network: one token per level is held, and taking it fetches the next. A server without
// deals (404), a failure or a broken answer only mean that no token is held, and the game deals
// by itself. Fetches run on a transfer of their own, apart from the Hot Ten's, so that neither
// cancels the other and nothing the player does waits for them.
class DealSupply {
  public:
    using Clock = ElapsedClock;
    // A token is handed out only this long after it came: the server takes proofs of a deal
    // for a day, and a game may still be played after it is dealt.
    static constexpr std::chrono::hours kKeptFor{20};

    DealSupply(Transfer& transfer, std::string baseUrl,
               std::function<Clock::time_point()> now = Clock::now);

    // Fetches a token for `level` unless one is held or on its way.
    void Prefetch(int level);

    // The held token for `level`, if any and fresh; fetches the next one for that level.
    std::optional<DealToken> Take(int level);

    // The address a level's deal is fetched from.
    std::string DealUrl(int level) const;

  private:
    struct Held {
        DealToken token;
        Clock::time_point came;
    };

    Transfer& transfer_;
    std::string baseUrl_;
    std::function<Clock::time_point()> now_;
    std::optional<Held> held_[4];  // by level; [0] unused
    int fetching_ = 0;             // the level being fetched, or 0
};

}  // namespace dravik
