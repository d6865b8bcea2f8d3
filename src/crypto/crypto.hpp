#pragma once
// The digests and signatures of the audit trail: SHA-256 (FIPS 180-4) and
// pure Ed25519 (RFC 8032) from a 32-byte seed, both from libgcrypt.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace mwb::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Ed25519Seed = std::array<std::uint8_t, 32>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

Sha256Digest sha256(std::string_view bytes);
// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of bytes that arrive in pieces, for streams too long to hold.
class Sha256 {
public:
    Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    void update(std::string_view bytes);
    // The digest of everything given so far; the hasher then starts afresh.
    Sha256Digest finish();

private:
    void* handle_ = nullptr;  // libgcrypt's message-digest handle
};

// Lowercase hexadecimal, two digits per byte, high nibble first.
std::string to_hex(std::span<const std::uint8_t> bytes);
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);

// Overwrites `bytes` with zeros in a way the compiler keeps.
void wipe(std::span<std::uint8_t> bytes);
void wipe(std::string& bytes);

// An Ed25519 key pair derived from its seed. The seed lives in libgcrypt's
// secure memory and is overwritten with zeros when the key goes away.
class Ed25519Key {
public:
    static Ed25519Key from_seed(std::span<const std::uint8_t, 32> seed);
    Ed25519Key(Ed25519Key&& other) noexcept;
    Ed25519Key& operator=(Ed25519Key&& other) noexcept;
    Ed25519Key(const Ed25519Key&) = delete;
    Ed25519Key& operator=(const Ed25519Key&) = delete;
    ~Ed25519Key();

    const Ed25519PublicKey& public_key() const { return public_key_; }
    // The RFC 8032 signature of `message` (no pre-hashing, no context). Fails
    // only when libgcrypt does (out of memory).
    Result<Ed25519Signature> sign(std::string_view message) const;

private:
    Ed25519Key() = default;
    void release();

    std::uint8_t* seed_ = nullptr;  // 32 bytes of secure memory
    Ed25519PublicKey public_key_{};
};

// Whether `signature` is the RFC 8032 signature of `message` under `key`
// (no pre-hashing, no context). A malformed key or signature does not verify;
// nor does a message over 64 KiB, which libgcrypt's expressions cannot hold
// (sign a digest of longer content).
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& signature);

}  // namespace mwb::crypto
