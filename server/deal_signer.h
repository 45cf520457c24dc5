// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "game/proof.h"
#include "record_store.h"

namespace dravik::server {

// Hands out deals and recognises its own: each deal token carries a fresh seed from the
// system's cryptographic generator and an HMAC-SHA-256 under the server's secret, so that only
// this server (or another instance with the same secret) can issue one.
class DealSigner {
  public:
    static constexpr std::size_t kSecretBytes = 32;

    explicit DealSigner(std::string secret);

    // Reads the secret from `path`; when there is no such file, makes one first, readable by the
    // owner alone, with random bytes. Instances starting at once on one host agree on a single
    // file: it appears whole or not at all. Throws std::runtime_error.
    static DealSigner FromSecretFile(const std::string& path);

    // A new deal of `level` issued at `nowMs` (ms since 1970). Throws std::runtime_error when
    // the generator fails.
    DealToken Issue(int level, std::int64_t nowMs) const;

    // Whether this secret signed the token; in constant time.
    bool Signed(const DealToken& token) const;

  private:
    std::array<std::uint8_t, 32> Mac(std::string_view bytes) const;

    std::string secret_;
};

// A proof as received, checked in full but for whether its deal was used (the store knows that):
// the form, the signature, the name as a result line would carry it, and the replay.
// A proof that holds by the rules may still show play no person could make: `doubt` says why.
struct CheckedProof {
    ProofFault fault = ProofFault::kNone;
    PlayDoubt doubt = PlayDoubt::kNone;
    PlayFigures figures;           // of a proof that holds
    std::string_view lineFault{};  // with kBadName: why the name makes no result line
    Submission submission;         // the verified result to store, when fault is kNone
};
CheckedProof CheckProof(const DealSigner& signer, std::string_view body, std::int64_t nowMs);

// Milliseconds since 1970 now.
std::int64_t WallClockMs();

}  // namespace dravik::server
