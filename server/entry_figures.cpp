// SPDX-License-Identifier: GPL-3.0-or-later
#include "entry_figures.h"

namespace dravik::server {

// Nothing for an unverified row, an empty proof, text that is not base64url, bytes that decode to
// no proof, or a proof of another level. A stored proof is therefore never replayed against the
// wrong level.
std::optional<Proof> EntryProof(int level, const HotTenRow& row) {
    if (!row.verified || row.proof.empty()) {
        return std::nullopt;
    }
    const std::optional<std::string> bytes = DecodeBase64Url(row.proof);
    std::optional<Proof> proof = bytes ? DecodeProof(*bytes) : std::nullopt;
    if (!proof || proof->Level != level) {
        return std::nullopt;
    }
    return proof;
}

// Replays by the rules alone and takes no clock. Any fault the replay reports gives nothing rather
// than partial figures.
std::optional<PlayFigures> ProofFigures(const Proof& proof) {
    const ReplayVerdict verdict = ReplayGame(proof);
    if (verdict.Fault != ProofFault::kNone) {
        return std::nullopt;
    }
    return verdict.Figures;
}

std::optional<PlayFigures> EntryFigures(int level, const HotTenRow& row) {
    const std::optional<Proof> proof = EntryProof(level, row);
    return proof ? ProofFigures(*proof) : std::nullopt;
}

}  // namespace dravik::server
