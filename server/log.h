// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dravik::server {

// Lines on stderr, each written whole with a UTC time stamp. Refusals come from strangers, so
// their lines are capped per second and the surplus is counted instead of written.
class Log {
  public:
    static void Info(std::string_view message);
    static void Error(std::string_view message);
    static void Refusal(std::string_view message);
    // Writes the count of refusals left out once their second is over; call it now and then, so
    // that a burst followed by quiet is still accounted for.
    static void FlushRefusals();
    // One access-log line; written in full, never capped.
    static void Access(std::string_view message);

    // Lines of refusals allowed per second before they are only counted.
    static constexpr int kRefusalLinesPerSecond = 20;

  private:
    static void Write(std::string_view level, std::string_view message);
    static void WriteSuppressed(std::int64_t count);
};

// Text from the network made printable for a log line: control and non-ASCII bytes as \xNN,
// cut to `limit` bytes.
std::string Printable(std::string_view text, std::size_t limit = 300);

}  // namespace dravik::server
