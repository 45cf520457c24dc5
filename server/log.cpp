// SPDX-License-Identifier: GPL-3.0-or-later
#include "log.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

namespace dravik::server {
namespace {

std::mutex gRefusalMutex;
std::int64_t gRefusalSecond = 0;
int gRefusalLines = 0;
std::int64_t gSuppressed = 0;

std::string TimeStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

void WriteAll(const std::string& line) {
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n <= 0) {
            return;  // nowhere to complain about a broken stderr
        }
        written += static_cast<std::size_t>(n);
    }
}

std::int64_t CurrentSecond() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Moves on to `second` when it is a later one than the refusals counted so far; returns how many
// of the earlier second's were left out. Called with gRefusalMutex held.
std::int64_t StartSecond(std::int64_t second) {
    if (second == gRefusalSecond) {
        return 0;
    }
    gRefusalSecond = second;
    gRefusalLines = 0;
    return std::exchange(gSuppressed, 0);
}

}  // namespace

void Log::Write(std::string_view level, std::string_view message) {
    std::string line = TimeStamp();
    line += ' ';
    line += level;
    line += ' ';
    // One event, one line: line breaks and tabs in a message (a database's, often) become
    // single spaces.
    bool gap = false;
    for (const char c : message) {
        if (c == '\n' || c == '\r' || c == '\t') {
            gap = true;
            continue;
        }
        if (gap && line.back() != ' ') {
            line += ' ';
        }
        gap = false;
        line += c;
    }
    line += '\n';
    WriteAll(line);
}

void Log::Info(std::string_view message) {
    Write("info", message);
}

void Log::Error(std::string_view message) {
    Write("error", message);
}

void Log::Access(std::string_view message) {
    Write("access", message);
}

void Log::Refusal(std::string_view message) {
    std::int64_t suppressedBefore = 0;
    {
        const std::lock_guard lock(gRefusalMutex);
        suppressedBefore = StartSecond(CurrentSecond());
        if (gRefusalLines >= kRefusalLinesPerSecond) {
            ++gSuppressed;
            return;
        }
        ++gRefusalLines;
    }
    WriteSuppressed(suppressedBefore);
    Write("refused", message);
}

void Log::FlushRefusals() {
    std::int64_t suppressedBefore = 0;
    {
        const std::lock_guard lock(gRefusalMutex);
        suppressedBefore = StartSecond(CurrentSecond());
    }
    WriteSuppressed(suppressedBefore);
}

void Log::WriteSuppressed(std::int64_t count) {
    if (count > 0) {
        Write("refused", std::to_string(count) + " more refusals not logged");
    }
}

std::string Printable(std::string_view text, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > limit) {
        out += "...";
    }
    return out;
}

}  // namespace dravik::server
