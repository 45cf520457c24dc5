// SPDX-License-Identifier: GPL-3.0-or-later
// For the shell tests of a running server: wins the game dealt from a deal token through the
// rules, as the tests' patient player does, and writes its proof.
// Usage: won_game_proof TOKEN NAME PROOF-FILE; prints the game's time in tenths.
#include <fstream>
#include <iostream>

#include "game/game_rules.h"
#include "game/level_table.h"
#include "game/proof.h"
#include "game/winning_game.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: won_game_proof TOKEN NAME PROOF-FILE\n";
        return 2;
    }
    const std::optional<dravik::DealToken> token = dravik::DealToken::FromText(argv[1]);
    if (!token) {
        std::cerr << "won_game_proof: not a deal token: " << argv[1] << "\n";
        return 1;
    }
    dravik::GameState state;
    state.CellSize = dravik::kCellSizeTwips;
    dravik::DealFromToken(state, *token);
    const int tenths = dravik::testing::PlayToWin(state);
    const dravik::Proof proof{token->Level, tenths, argv[2], *token, state.Moves};
    std::ofstream out(argv[3], std::ios::binary);
    if (!(out << proof.Encode()).flush()) {
        std::cerr << "won_game_proof: cannot write " << argv[3] << "\n";
        return 1;
    }
    std::cout << tenths << "\n";
    return 0;
}
