// SPDX-License-Identifier: GPL-3.0-or-later
#include "entry_figures.h"

#include "game/proof.h"

namespace dravik::server {

std::optional<PlayFigures> EntryFigures(int level, const HotTenRow& row) {
    if (!row.verified || row.proof.empty()) {
        return std::nullopt;
    }
    const std::optional<std::string> bytes = DecodeBase64Url(row.proof);
    const std::optional<Proof> proof = bytes ? DecodeProof(*bytes) : std::nullopt;
    if (!proof || proof->Level != level) {
        return std::nullopt;
    }
    const ReplayVerdict verdict = ReplayGame(*proof);
    if (verdict.Fault != ProofFault::kNone) {
        return std::nullopt;
    }
    return verdict.Figures;
}

}  // namespace dravik::server
