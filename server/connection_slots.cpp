// SPDX-License-Identifier: GPL-3.0-or-later
#include "connection_slots.h"

namespace dravik::server {

ConnectionSlots::ConnectionSlots(unsigned total, unsigned perAddress)
    : total_(total), perAddress_(perAddress) {}

// operator[] inserts a zero count for a new key. When the per-address limit is 0, that fresh entry
// is erased again, so a refusal leaves no entry behind. Only the per-key limit is checked here;
// the total is left to the caller through Overfull.
bool ConnectionSlots::Admit(const std::string& key) {
    {
        const std::lock_guard lock(mutex_);
        unsigned& held = perKey_[key];
        if (held >= perAddress_) {
            if (held == 0) {
                perKey_.erase(key);
            }
            return false;
        }
        ++held;
    }
    open_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

unsigned ConnectionSlots::Held(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto found = perKey_.find(key);
    return found == perKey_.end() ? 0 : found->second;
}

// Each call must pair with an Admit that returned true. A key without an entry still lowers
// `open_`. Entries leave the map at zero, so it holds only networks with open connections.
void ConnectionSlots::Release(const std::string& key) {
    {
        const std::lock_guard lock(mutex_);
        const auto found = perKey_.find(key);
        if (found != perKey_.end() && --found->second == 0) {
            perKey_.erase(found);
        }
    }
    open_.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace dravik::server
