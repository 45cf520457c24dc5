// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/deal_supply.h"

#include <time.h>

#include <utility>

#include "records/result_line.h"

namespace dravik {

ElapsedClock::time_point ElapsedClock::now() noexcept {
    timespec now{};
    // CLOCK_BOOTTIME keeps counting while the machine is suspended, which is what lets kKeptFor
    // measure a token's real age.
    clock_gettime(CLOCK_BOOTTIME, &now);
    // The seconds and nanoseconds are summed into the clock's nanosecond duration.
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

DealSupply::DealSupply(Transfer& transfer, std::string baseUrl,
                       std::function<Clock::time_point()> now)
    : transfer_(transfer), baseUrl_(std::move(baseUrl)), now_(std::move(now)) {}

std::string DealSupply::DealUrl(int level) const {
    return baseUrl_ + std::string(kDealRequestPrefix) + std::to_string(level);
}

void DealSupply::Prefetch(int level) {
    // Nothing is fetched for a level outside 1..3, for the level already in flight, or while that
    // level holds a token younger than kKeptFor.
    if (level < 1 || level > 3 || fetching_ == level ||
        (held_[level] && now_() - held_[level]->came < kKeptFor)) {
        return;
    }
    // One fetch at a time: a newer wish replaces one still on its way.
    fetching_ = level;
    // A reply stores a token only if it parses and names the level that was asked for. fetching_
    // is cleared in every case, so a later call can try again.
    transfer_.FetchText(DealUrl(level), [this, level](std::string text) {
        fetching_ = 0;
        const std::optional<DealToken> token = DealToken::FromText(text);
        if (token && token->Level == level) {
            held_[level] = Held{*token, now_()};
        }
    });
}

std::optional<DealToken> DealSupply::Take(int level) {
    if (level < 1 || level > 3) {
        return std::nullopt;
    }
    // The token is removed before its age is checked. A stale token is therefore dropped, and the
    // Prefetch below sees no token and fetches a fresh one.
    std::optional<Held> held = std::exchange(held_[level], std::nullopt);
    Prefetch(level);
    if (!held || now_() - held->came >= kKeptFor) {
        return std::nullopt;
    }
    return held->token;
}

}  // namespace dravik
