// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace dravik::server {

// Allows each client a number of accepted submissions per minute: a bucket per client that holds
// up to `perMinute` tokens and refills evenly over a minute. Memory stays bounded: buckets that
// have refilled completely carry no information and are dropped when the map grows large.
class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter(int perMinute, std::size_t maxTrackedClients = 100000);

    // Takes one token for `client`; false when its bucket is empty. A limit of 0 or less
    // disables limiting.
    bool Allow(const std::string& client, Clock::time_point now);

    std::size_t TrackedClients() const { return buckets_.size(); }

  private:
    struct Bucket {
        double tokens;
        Clock::time_point updated;
    };

    double Refilled(const Bucket& bucket, Clock::time_point now) const;
    void DropFullBuckets(Clock::time_point now);

    int perMinute_;
    std::size_t maxTrackedClients_;
    std::unordered_map<std::string, Bucket> buckets_;
    Clock::time_point nextDrop_{};
};

}  // namespace dravik::server
