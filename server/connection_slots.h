// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

namespace dravik::server {

// Open connections in all and per client network, shared by the serving loops, so that no set
// of clients can hold every slot.
class ConnectionSlots {
  public:
    ConnectionSlots(unsigned total, unsigned perAddress);

    // Counts a connection from `key`; false, counting nothing, when that network holds its share.
    bool Admit(const std::string& key);
    void Release(const std::string& key);
    // Connections the network `key` holds now.
    unsigned Held(const std::string& key);

    unsigned Open() const { return open_.load(std::memory_order_relaxed); }
    // More open than the total allows, by more than `margin`.
    bool Overfull(unsigned margin = 0) const { return Open() > total_ + margin; }
    bool UnderPressure() const { return Open() >= total_ - total_ / 4; }

  private:
    const unsigned total_;
    const unsigned perAddress_;
    std::atomic<unsigned> open_{0};
    std::mutex mutex_;
    std::unordered_map<std::string, unsigned> perKey_;
};

}  // namespace dravik::server
