// SPDX-License-Identifier: GPL-3.0-or-later
#include "rate_limiter.h"

#include <algorithm>

namespace dravik::server {

RateLimiter::RateLimiter(int perMinute, std::size_t maxTrackedClients)
    : perMinute_(perMinute), maxTrackedClients_(maxTrackedClients) {}

double RateLimiter::Refilled(const Bucket& bucket, Clock::time_point now) const {
    const double elapsedMinutes =
        std::chrono::duration<double>(now - bucket.updated).count() / 60.0;
    return std::min<double>(perMinute_, bucket.tokens + std::max(0.0, elapsedMinutes) * perMinute_);
}

void RateLimiter::DropFullBuckets(Clock::time_point now) {
    std::erase_if(buckets_,
                  [&](const auto& entry) { return Refilled(entry.second, now) >= perMinute_; });
}

bool RateLimiter::Allow(const std::string& client, Clock::time_point now) {
    if (perMinute_ <= 0) {
        return true;
    }
    auto found = buckets_.find(client);
    if (found == buckets_.end()) {
        // At most one sweep a second, so a flood of new addresses cannot make each request
        // walk the whole map.
        if (buckets_.size() >= maxTrackedClients_ && now >= nextDrop_) {
            DropFullBuckets(now);
            nextDrop_ = now + std::chrono::seconds(1);
        }
        // When every tracked client is still active the map may pass its bound; an attacker
        // needs a distinct address per entry, and a minute later they are all dropped.
        found = buckets_.emplace(client, Bucket{static_cast<double>(perMinute_), now}).first;
    }
    Bucket& bucket = found->second;
    bucket.tokens = Refilled(bucket, now);
    bucket.updated = now;
    if (bucket.tokens < 1.0) {
        return false;
    }
    bucket.tokens -= 1.0;
    return true;
}

}  // namespace dravik::server
