// SPDX-License-Identifier: GPL-3.0-or-later
#include "replay.h"

#include <cstdio>

#include "entry_figures.h"
#include "game/game_rules.h"
#include "game/level_table.h"
#include "game/proof.h"

namespace dravik::server {

std::string EscapeJson(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// One decimal, as the page shows it.
std::string OneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

std::string FiguresJson(const PlayFigures& figures) {
    char luck[32];
    // Three significant digits, so a chance of 0.0123456 is written as 0.0123.
    std::snprintf(luck, sizeof luck, "%.3g", figures.Luck);
    return "{\"moves\":" + std::to_string(figures.Moves) +
           ",\"openings\":" + std::to_string(figures.Openings) +
           ",\"flags\":" + std::to_string(figures.Flags) +
           ",\"blind\":" + std::to_string(figures.BlindGuesses) + ",\"luck\":" + luck +
           ",\"peak\":" + std::to_string(figures.PeakMovesPerSecond) +
           ",\"sustained\":" + OneDecimal(figures.SustainedMovesPerSecond) +
           ",\"effort\":" + std::to_string(figures.Effort) + "}";
}

std::string RenderReplayJson(int level, const HotTenRow& row) {
    const std::optional<Proof> proof = EntryProof(level, row);
    // No decodable proof gives an empty string rather than a JSON object.
    if (!proof) {
        return {};
    }
    GameState state;
    state.CellSize = kCellSizeTwips;
    DealFromToken(state, proof->Token);
    // Half a cell, so each replayed click lands at the middle of its cell.
    const float inside = static_cast<float>(state.CellSize) / 2;

    std::string json = "{\"level\":" + std::to_string(level) + ",\"name\":\"" +
                       EscapeJson(row.nameUtf8) + "\",\"tenths\":" + std::to_string(row.tenths) +
                       ",\"rows\":" + std::to_string(state.Rows) +
                       ",\"cols\":" + std::to_string(state.Cols);
    if (const std::optional<PlayFigures> figures = ProofFigures(*proof)) {
        json += ",\"figures\":" + FiguresJson(*figures);
    }
    json += ",\"steps\":[";
    bool firstStep = true;
    for (const Move& move : proof->Moves) {
        // A move changes at most its cell and the ring around it.
        int before[3][3];
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                // This snapshot of the 3x3 block lets the loop below send only what the move
                // changed. Neighbours outside the playing area are read here too, but they are
                // never emitted.
                before[dr + 1][dc + 1] = TileForCode(state.Field[move.Row + dr][move.Col + dc]);
            }
        }
        // Open moves replay as a left click and every other kind as a right click, applied through
        // the game's own rules to the dealt state.
        HandleCellClick(state, true, CellIndex(move.Row, move.Col, state.Cols),
                        move.Kind == MoveKind::kOpen ? button::kLeft : button::kRight, inside,
                        inside);
        json += firstStep ? "{\"t\":" : ",{\"t\":";
        firstStep = false;
        json += std::to_string(move.Tenth) +
                ",\"k\":" + std::to_string(static_cast<int>(move.Kind)) + ",\"c\":[";
        bool firstCell = true;
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                const int r = move.Row + dr;
                const int c = move.Col + dc;
                const int tile = TileForCode(state.Field[r][c]);
                // Only cells inside 1..Rows and 1..Cols whose tile differs from the snapshot are
                // written. For example, flagging a covered cell yields a single pair.
                if (r < 1 || r > state.Rows || c < 1 || c > state.Cols ||
                    tile == before[dr + 1][dc + 1]) {
                    continue;
                }
                json += firstCell ? "[" : ",[";
                firstCell = false;
                json +=
                    std::to_string(CellIndex(r, c, state.Cols)) + "," + std::to_string(tile) + "]";
            }
        }
        // A move that changed nothing still writes its step, with an empty "c" list.
        json += "]}";
    }
    json += "]}";
    return json;
}

}  // namespace dravik::server
