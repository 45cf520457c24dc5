// SPDX-License-Identifier: GPL-3.0-or-later
#include "deal_signer.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "records/result_line.h"
#include "records/windows1251.h"

namespace dravik::server {
namespace {

std::runtime_error SystemError(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

std::string ReadSecret(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw SystemError("cannot read the secret file", path);
    }
    std::string secret;
    char buffer[256];
    while (secret.size() < 4096) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            close(fd);
            throw SystemError("cannot read the secret file", path);
        }
        if (got == 0) {
            break;
        }
        secret.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    if (secret.size() < 16) {
        throw std::runtime_error("the secret file " + path + " holds fewer than 16 bytes");
    }
    return secret;
}

}  // namespace

DealSigner::DealSigner(std::string secret) : secret_(std::move(secret)) {}

DealSigner DealSigner::FromSecretFile(const std::string& path) {
    if (access(path.c_str(), F_OK) != 0) {
        // Written under a name of its own, then linked into place: link never replaces a file,
        // so the instance that comes second reads the first one's secret.
        std::string secret(kSecretBytes, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()),
                       static_cast<int>(secret.size())) != 1) {
            throw std::runtime_error("no random bytes for a new secret");
        }
        const std::string temporary = path + ".new." + std::to_string(getpid());
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            throw SystemError("cannot create the secret file", temporary);
        }
        const bool written =
            write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) &&
            fsync(fd) == 0;
        close(fd);
        const bool linked = written && link(temporary.c_str(), path.c_str()) == 0;
        const int linkError = errno;
        unlink(temporary.c_str());
        if (!written || (!linked && linkError != EEXIST)) {
            errno = linkError;
            throw SystemError("cannot create the secret file", path);
        }
    }
    return DealSigner(ReadSecret(path));
}

std::array<std::uint8_t, 32> DealSigner::Mac(std::string_view bytes) const {
    std::array<std::uint8_t, 32> mac{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), mac.data(),
             &length) == nullptr ||
        length != mac.size()) {
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    return mac;
}

DealToken DealSigner::Issue(int level, std::int64_t nowMs) const {
    DealToken token;
    token.Level = level;
    token.IssuedMs = nowMs;
    if (RAND_bytes(token.Seed.data(), static_cast<int>(token.Seed.size())) != 1) {
        throw std::runtime_error("no random bytes for a deal");
    }
    token.Mac = Mac(token.SignedBytes());
    return token;
}

bool DealSigner::Signed(const DealToken& token) const {
    const std::array<std::uint8_t, 32> expected = Mac(token.SignedBytes());
    return CRYPTO_memcmp(expected.data(), token.Mac.data(), expected.size()) == 0;
}

namespace {

// A deal's seed as the store knows the deal.
std::string DealId(const DealToken& token) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (const std::uint8_t byte : token.Seed) {
        id += kHex[byte >> 4];
        id += kHex[byte & 15];
    }
    return id;
}

}  // namespace

CheckedProof CheckProof(const DealSigner& signer, std::string_view body, std::int64_t nowMs) {
    CheckedProof checked;
    const std::optional<Proof> proof = DecodeProof(body);
    if (!proof) {
        checked.fault = ProofFault::kMalformed;
        return checked;
    }
    // The signature before the replay: a forged deal costs one HMAC, not a game.
    if (!signer.Signed(proof->Token)) {
        checked.fault = ProofFault::kBadSignature;
        return checked;
    }
    // The name goes the way of a result line, so that the line the game sends after the proof
    // names the same entry, and the names a line may not carry are refused here too. A name the
    // tables cannot keep exactly is refused, never stored with '?' in the place of what it held.
    // All of this before the replay, which costs far more.
    if (!IsUtf8(proof->NameUtf8)) {
        checked.fault = ProofFault::kBadName;
        checked.lineFault = "name is not valid UTF-8";
        return checked;
    }
    const ResultLineCheck line = ParseResultLine(EncodeWindows1251(
        BuildResultLine(proof->Level, proof->NameUtf8, static_cast<float>(proof->Tenths) / 10.0f),
        kUnheldByte));
    if (!line.submission || line.submission->tenths != proof->Tenths) {
        checked.fault = ProofFault::kBadName;
        checked.lineFault = line.submission ? std::string_view("time makes no result line")
                                            : DescribeResultLineFault(line.fault);
        return checked;
    }
    const ReplayVerdict verdict = JudgeProof(*proof, nowMs);
    checked.fault = verdict.Fault;
    checked.doubt = verdict.Doubt;
    checked.figures = verdict.Figures;
    if (checked.fault != ProofFault::kNone) {
        return checked;
    }
    Submission& submission = checked.submission;
    submission.level = proof->Level;
    submission.nameUtf8 = DecodeWindows1251(line.submission->name);
    submission.tenths = proof->Tenths;
    submission.dealId = DealId(proof->Token);
    submission.dealIssuedMs = proof->Token.IssuedMs;
    submission.proof = EncodeBase64Url(body);
    return checked;
}

std::int64_t WallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace dravik::server
