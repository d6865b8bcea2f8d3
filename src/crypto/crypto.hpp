#pragma once
// The digests and signatures of the audit trail: SHA-256 (FIPS 180-4) from
// libgcrypt, which uses the processor's SHA instructions, and pure Ed25519
// (RFC 8032) from a 32-byte seed, from libsodium, whose verification is an
// order of magnitude faster than libgcrypt's. Ed25519 is deterministic: both
// libraries give the same signature for the same key and message.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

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

// Overwrites `bytes` with zeros in a way the compiler keeps.
void wipe(std::span<std::uint8_t> bytes);
void wipe(std::string& bytes);

// An Ed25519 key pair derived from its seed. The secret key (seed and public
// key) lives in libgcrypt's secure memory and is overwritten with zeros when
// the key goes away.
class Ed25519Key {
public:
    static Ed25519Key from_seed(std::span<const std::uint8_t, 32> seed);
    // A second key of the same seed, for a thread that signs on its own.
    Ed25519Key clone() const;
    Ed25519Key(Ed25519Key&& other) noexcept;
    Ed25519Key& operator=(Ed25519Key&& other) noexcept;
    Ed25519Key(const Ed25519Key&) = delete;
    Ed25519Key& operator=(const Ed25519Key&) = delete;
    ~Ed25519Key();

    const Ed25519PublicKey& public_key() const { return public_key_; }
    // The RFC 8032 signature of `message` (no pre-hashing, no context).
    Result<Ed25519Signature> sign(std::string_view message) const;

private:
    friend Result<Ed25519Signature> gcrypt_ed25519_sign(const Ed25519Key& key, std::string_view message);
    Ed25519Key() = default;
    void release();

    std::uint8_t* secret_ = nullptr;  // 64 bytes of secure memory: the seed, then the public key
    Ed25519PublicKey public_key_{};
};

// Whether `signature` is the RFC 8032 signature of `message` under `key`
// (no pre-hashing, no context). A malformed key or signature does not verify.
// Safe to call from many threads at once.
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& signature);

// The same operations through libgcrypt, kept to compare the two libraries
// (their signatures must be byte-identical) and to measure them side by side.
// libgcrypt's expressions hold a message of at most 64 KiB.
Result<Ed25519Signature> gcrypt_ed25519_sign(const Ed25519Key& key, std::string_view message);
bool gcrypt_ed25519_verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& signature);

namespace detail {
// Routes ed25519_verify and Ed25519Key::sign through libgcrypt (true) or
// libsodium (false, the default) for the whole process: the benchmarks
// measure the program's own walks with each library.
void use_gcrypt_ed25519(bool on);
}  // namespace detail

// "1a2b 3c4d ..." : the SHA-256 of the 32 key bytes in groups of four
// lowercase hexadecimal digits, one space between groups.
std::string key_fingerprint(const Ed25519PublicKey& key);

}  // namespace mwb::crypto
