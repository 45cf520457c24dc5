// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <utility>

namespace dravik::server {

// An owned file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// A listening socket that serving loops accept from. Listening ends when the last loop lets go
// of it at stop.
class ListenSocket {
  public:
    // Binds and listens at once; throws std::runtime_error, naming the address, when it cannot.
    // An IPv6 wildcard address also takes IPv4 clients. `sharedPort`: other sockets of this
    // process bind the same address and port, and the kernel spreads connections among them.
    explicit ListenSocket(const sockaddr* address, bool sharedPort = false);

    int Fd() const { return fd_.Get(); }
    std::uint16_t Port() const;

    void AddUser() { users_.fetch_add(1); }
    void ReleaseUser();

  private:
    UniqueFd fd_;
    std::atomic<int> users_{0};
};

}  // namespace dravik::server
