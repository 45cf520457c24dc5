// SPDX-License-Identifier: GPL-3.0-or-later
// Makes proofs of won Novice games for a load run: fetches COUNT deals from the server at PORT on
// 127.0.0.1, wins each on its field through the rules (a covered neighbour of each mine opened,
// then the mine flagged, a move a tenth, each
// game under its own name) and writes the proofs to FILE, each after its length as 4 bytes,
// big-endian. Returns once the last deal is old enough for its game to have been played.
// Usage: dravik-bench-proofs PORT COUNT FILE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "deal_signer.h"
#include "game/game_rules.h"
#include "game/level_table.h"
#include "game/winning_game.h"

namespace {

using namespace dravik;

// One kept-alive connection that GETs bodies of known length.
class Client {
  public:
    explicit Client(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::perror("connect");
            std::exit(1);
        }
    }
    ~Client() { close(fd_); }

    std::string Get(const std::string& target) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            std::perror("write");
            std::exit(1);
        }
        while (true) {
            const std::size_t headEnd = buffer_.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::size_t length = std::strtoul(
                    buffer_.c_str() + buffer_.find("Content-Length: ") + 16, nullptr, 10);
                if (buffer_.size() >= headEnd + 4 + length) {
                    std::string body = buffer_.substr(headEnd + 4, length);
                    buffer_.erase(0, headEnd + 4 + length);
                    return body;
                }
            }
            char chunk[4096];
            const ssize_t got = read(fd_, chunk, sizeof chunk);
            if (got <= 0) {
                std::fprintf(stderr, "the server closed the connection\n");
                std::exit(1);
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

  private:
    int fd_;
    std::string buffer_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: dravik-bench-proofs PORT COUNT FILE\n");
        return 2;
    }
    Client client(std::atoi(argv[1]));
    const int count = std::atoi(argv[2]);
    std::ofstream out(argv[3], std::ios::binary);
    std::int64_t lastIssue = 0;
    int longest = 0;
    for (int i = 0; i < count; ++i) {
        const std::optional<DealToken> token =
            DealToken::FromText(client.Get("/games/vbgames/dravik/deal.php?level=1"));
        if (!token) {
            std::fprintf(stderr, "no deal from the server (started with --secret-file?)\n");
            return 1;
        }
        GameState state;
        state.CellSize = kCellSizeTwips;
        DealFromToken(state, *token);
        const int tenths =
            dravik::testing::PlayToWin(state, 1, dravik::testing::WinBy::kOpeningBesideEachMine);
        const std::string body =
            Proof{1, tenths, "p" + std::to_string(i), *token, state.Moves}.Encode();
        const char length[4] = {
            static_cast<char>(body.size() >> 24), static_cast<char>(body.size() >> 16),
            static_cast<char>(body.size() >> 8), static_cast<char>(body.size())};
        out.write(length, 4);
        out << body;
        lastIssue = token->IssuedMs;
        longest = std::max(longest, tenths);
    }
    out.close();
    while (server::WallClockMs() < lastIssue + longest * 100 + 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}
