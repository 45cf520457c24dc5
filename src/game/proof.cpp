// SPDX-License-Identifier: GPL-3.0-or-later
#include "game/proof.h"

#include "game/game_rules.h"
#include "game/level_table.h"

namespace dravik {

namespace {

constexpr std::string_view kBase64UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The inverse of kBase64UrlAlphabet; any other character, '=' padding included, gives -1.
int Base64UrlValue(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '-') {
        return 62;
    }
    if (c == '_') {
        return 63;
    }
    return -1;
}

// Seven bits at a time, low bits first, with the high bit set on every byte but the last: 300
// becomes 0xAC 0x02.
void PutVarint(std::string& out, std::uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Reads the wire form front to back; every read fails once anything has failed.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool Ok() const { return ok_; }
    bool AtEnd() const { return pos_ == bytes_.size(); }

    // A failure is sticky: once a read has run out, later reads return 0 and Ok stays false, so
    // the caller can test once after a group of reads.
    std::uint8_t Byte() {
        if (!ok_ || pos_ >= bytes_.size()) {
            ok_ = false;
            return 0;
        }
        return static_cast<std::uint8_t>(bytes_[pos_++]);
    }

    // At most five bytes for 32 bits; the shortest form only, so that one proof has one encoding.
    std::uint32_t Varint() {
        std::uint32_t value = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            const std::uint8_t byte = Byte();
            if (!ok_) {
                return 0;
            }
            // At shift 28 only 4 bits remain in 32, so the fifth byte may hold 0x00..0x0F. Such a
            // byte also has no continuation bit, so the loop ends there.
            if (shift == 28 && byte > 0x0F) {
                ok_ = false;  // beyond 32 bits
                return 0;
            }
            value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                // A last byte of 0 after a continuation, as in 0x80 0x00 for 0, adds nothing; it
                // is refused so that each value has a single encoding.
                if (byte == 0 && shift > 0) {
                    ok_ = false;  // overlong
                    return 0;
                }
                return value;
            }
        }
        ok_ = false;
        return 0;
    }

    std::string_view Bytes(std::size_t count) {
        // Comparing against the bytes left, rather than adding count to pos_, cannot overflow.
        if (!ok_ || bytes_.size() - pos_ < count) {
            ok_ = false;
            return {};
        }
        const std::string_view taken = bytes_.substr(pos_, count);
        pos_ += count;
        return taken;
    }

    std::size_t Left() const { return bytes_.size() - pos_; }

  private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace

std::string EncodeBase64Url(std::string_view bytes) {
    std::string text;
    // Four characters for every three bytes, with no padding: 58 bytes take (232 + 2) / 3 = 78.
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 |
                                static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                                static_cast<std::uint8_t>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) {
            text.push_back(kBase64UrlAlphabet[(v >> shift) & 0x3F]);
        }
    }
    // A last single byte gives two characters and a last pair gives three; the unused low bits of
    // the last character are zero.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (rest == 2) {
            v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        }
        text.push_back(kBase64UrlAlphabet[(v >> 18) & 0x3F]);
        text.push_back(kBase64UrlAlphabet[(v >> 12) & 0x3F]);
        if (rest == 2) {
            text.push_back(kBase64UrlAlphabet[(v >> 6) & 0x3F]);
        }
    }
    return text;
}

std::optional<std::string> DecodeBase64Url(std::string_view text) {
    // One character carries only 6 bits, less than a byte, so a length of 4k + 1 cannot come from
    // EncodeBase64Url.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = Base64UrlValue(c);
        if (value < 0) {
            return std::nullopt;
        }
        // Only the low count bits are still pending; older bits shift out of the top and have
        // already been emitted.
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    // The bits left over must be zero: one text per byte string.
    if ((bits & ((1u << count) - 1)) != 0) {
        return std::nullopt;
    }
    return bytes;
}

// Version, level, seed, then IssuedMs as eight big-endian bytes: the layout FromRaw reads back,
// with the issue time in bytes 18..25.
std::string DealToken::SignedBytes() const {
    std::string bytes;
    bytes.reserve(kRawBytes);
    bytes.push_back(static_cast<char>(kVersion));
    bytes.push_back(static_cast<char>(Level));
    bytes.append(reinterpret_cast<const char*>(Seed.data()), Seed.size());
    const auto issued = static_cast<std::uint64_t>(IssuedMs);
    for (int shift = 56; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<char>((issued >> shift) & 0xFF));
    }
    return bytes;
}

std::string DealToken::Raw() const {
    std::string bytes = SignedBytes();
    bytes.append(reinterpret_cast<const char*>(Mac.data()), Mac.size());
    return bytes;
}

std::string DealToken::Text() const {
    return EncodeBase64Url(Raw());
}

std::optional<DealToken> DealToken::FromRaw(std::string_view raw) {
    // Length and version are checked before any byte is read, so the fixed offsets below stay
    // inside raw.
    if (raw.size() != kRawBytes || static_cast<std::uint8_t>(raw[0]) != kVersion) {
        return std::nullopt;
    }
    DealToken token;
    token.Level = static_cast<std::uint8_t>(raw[1]);
    if (!FindLevel(token.Level)) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < token.Seed.size(); ++i) {
        token.Seed[i] = static_cast<std::uint8_t>(raw[2 + i]);
    }
    std::uint64_t issued = 0;
    for (std::size_t i = 18; i < 26; ++i) {
        issued = issued << 8 | static_cast<std::uint8_t>(raw[i]);
    }
    // Values above INT64_MAX are refused, so IssuedMs is never negative.
    if (issued > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    token.IssuedMs = static_cast<std::int64_t>(issued);
    for (std::size_t i = 0; i < token.Mac.size(); ++i) {
        token.Mac[i] = static_cast<std::uint8_t>(raw[kSignedBytes + i]);
    }
    return token;
}

std::optional<DealToken> DealToken::FromText(std::string_view text) {
    // 58 bytes take 78 characters; anything longer is not looked at.
    if (text.size() != (kRawBytes * 4 + 2) / 3) {
        return std::nullopt;
    }
    const std::optional<std::string> raw = DecodeBase64Url(text);
    return raw ? FromRaw(*raw) : std::nullopt;
}

// Layout: version, level, Tenths and the name length as varints, the name, the raw deal token, the
// move count, then two varints per move.
std::string Proof::Encode() const {
    std::string bytes;
    bytes.push_back(static_cast<char>(kVersion));
    bytes.push_back(static_cast<char>(Level));
    PutVarint(bytes, static_cast<std::uint32_t>(Tenths));
    PutVarint(bytes, static_cast<std::uint32_t>(NameUtf8.size()));
    bytes += NameUtf8;
    bytes += Token.Raw();
    PutVarint(bytes, static_cast<std::uint32_t>(Moves.size()));
    const auto level = FindLevel(Level);
    // An unknown level numbers the cells as if the field had one column.
    const int cols = level ? level->Cols : 1;
    std::int32_t previous = 0;
    for (const Move& move : Moves) {
        // Each move stores its tenth as the step from the one before. A flag at tenth 35 after 30,
        // at row 2 column 3 with 20 columns, is written as 5, then 23 << 2 | 1 = 93.
        PutVarint(bytes, static_cast<std::uint32_t>(move.Tenth - previous));
        previous = move.Tenth;
        const auto index = static_cast<std::uint32_t>(CellIndex(move.Row, move.Col, cols));
        PutVarint(bytes, index << 2 | static_cast<std::uint32_t>(move.Kind));
    }
    return bytes;
}

std::optional<Proof> DecodeProof(std::string_view bytes) {
    // The size cap is tested before anything is read.
    if (bytes.size() > Proof::kMaxBytes) {
        return std::nullopt;
    }
    Reader in(bytes);
    // A read past the end yields 0, so an empty input is judged by this same comparison.
    if (in.Byte() != Proof::kVersion) {
        return std::nullopt;
    }
    Proof proof;
    // If this read fails it yields 0, which FindLevel does not know, so the decode stops here.
    proof.Level = in.Byte();
    const std::optional<LevelInfo> level = FindLevel(proof.Level);
    if (!level) {
        return std::nullopt;
    }
    const std::uint32_t tenths = in.Varint();
    const std::uint32_t nameBytes = in.Varint();
    if (!in.Ok() || tenths > INT32_MAX || nameBytes > Proof::kMaxNameBytes) {
        return std::nullopt;
    }
    proof.Tenths = static_cast<std::int32_t>(tenths);
    proof.NameUtf8 = std::string(in.Bytes(nameBytes));
    // Bytes returns an empty view after any failure; FromRaw refuses that for its length, and the
    // sticky Ok test below catches the failure too.
    std::optional<DealToken> token = DealToken::FromRaw(in.Bytes(DealToken::kRawBytes));
    const std::uint32_t count = in.Varint();
    // Each move takes at least two bytes: a count beyond what is left is refused unread.
    if (!in.Ok() || !token || count > Proof::kMaxMoves || count > in.Left() / 2) {
        return std::nullopt;
    }
    proof.Token = *token;
    proof.Moves.reserve(count);
    const std::uint32_t cells = static_cast<std::uint32_t>(level->Rows * level->Cols);
    // The sum is kept in 64 bits, so deltas that add past INT32_MAX are caught instead of
    // wrapping.
    std::int64_t tenth = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t delta = in.Varint();
        const std::uint32_t cellAndKind = in.Varint();
        const std::uint32_t index = cellAndKind >> 2;
        const std::uint32_t kind = cellAndKind & 3;
        tenth += delta;
        // Kind 3 has no MoveKind and is refused, as is a cell index outside 1..Rows * Cols of the
        // proof's level.
        if (!in.Ok() || index < 1 || index > cells || kind > 2 || tenth > INT32_MAX) {
            return std::nullopt;
        }
        const CellPosition cell = CellOfIndex(static_cast<int>(index), level->Cols);
        proof.Moves.push_back({static_cast<MoveKind>(kind), static_cast<std::int16_t>(cell.Row),
                               static_cast<std::int16_t>(cell.Col),
                               static_cast<std::int32_t>(tenth)});
    }
    // Trailing bytes are refused, so one proof has one encoding.
    if (!in.AtEnd()) {
        return std::nullopt;
    }
    return proof;
}

// Values outside the enumerators fall through the switch to "unknown fault".
std::string_view DescribeProofFault(ProofFault fault) {
    switch (fault) {
        case ProofFault::kNone:
            return "valid";
        case ProofFault::kMalformed:
            return "malformed proof";
        case ProofFault::kBadSignature:
            return "deal token not signed by this server";
        case ProofFault::kTokenExpired:
            return "deal token older than a day";
        case ProofFault::kTokenFromFuture:
            return "deal token issued in the future";
        case ProofFault::kTokenUsed:
            return "deal token used already";
        case ProofFault::kWrongLevel:
            return "proof level differs from its deal";
        case ProofFault::kBadName:
            return "name not fit for a result line";
        case ProofFault::kClockBackwards:
            return "move clock runs backwards";
        case ProofFault::kTooFast:
            return "moves faster than the human floor";
        case ProofFault::kIllegalMove:
            return "illegal move";
        case ProofFault::kNotWon:
            return "moves do not win the game";
        case ProofFault::kMovesAfterWin:
            return "moves after the win";
        case ProofFault::kTimeMismatch:
            return "last move is not at the claimed time";
        case ProofFault::kFasterThanDeal:
            return "claimed time longer than the deal has existed";
    }
    return "unknown fault";
}

}  // namespace dravik
