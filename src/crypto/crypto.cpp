/*
 * Provides SHA-256 digests and Ed25519 signing and verification over two libraries. sha256, the
 * Sha256 constructor, Ed25519Key::from_seed and both verify functions first run a one-time set-up
 * of libgcrypt and libsodium. Digests always use libgcrypt; signing and verifying use libsodium
 * unless the process-wide flag from detail::use_gcrypt_ed25519 sends them to the libgcrypt
 * versions. Ed25519Key owns a 64-byte secret buffer taken from libgcrypt's secure pool where
 * possible and wiped before it is freed. Sexp holders release each libgcrypt expression on every
 * return path.
 */
#include "crypto/crypto.hpp"

#include <gcrypt.h>
#include <sodium.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "base/hex.hpp"

namespace mwb::crypto {
namespace {

// libgcrypt wants its version check and set-up once, before any other call.
// The secure-memory pool holds the seeds and the key expressions built from
// them; it is locked in memory where the system allows that.
void ensure_initialized() {
    // call_once makes concurrent first callers wait until set-up has finished, so no thread uses a
    // half-initialized libgcrypt.
    static std::once_flag once;
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_SUSPEND_SECMEM_WARN);
        // A 32768-byte secure pool, created while its warnings are suspended; the warnings are
        // then turned off.
        gcry_control(GCRYCTL_INIT_SECMEM, 32768, 0);
        gcry_control(GCRYCTL_RESUME_SECMEM_WARN);
        gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        // libsodium picks its code paths for the processor once; it fails
        // only where it finds no random source, which Ed25519 does not use.
        [[maybe_unused]] const int sodium_ready = sodium_init();
    });
}

// Owns one libgcrypt expression and releases it when destroyed; copying is deleted so no
// expression is released twice.
struct Sexp {
    gcry_sexp_t p = nullptr;
    Sexp() = default;
    Sexp(const Sexp&) = delete;
    Sexp& operator=(const Sexp&) = delete;
    ~Sexp() { gcry_sexp_release(p); }
};

Error gcrypt_error(std::string_view what, gcry_error_t e) {
    return Error::other(std::string(what) + ": " + gcry_strerror(e));
}

// The 32 bytes of token `name` (an opaque value) inside `sig`.
bool copy_token(gcry_sexp_t sig, const char* name, std::uint8_t* out) {
    Sexp token;
    token.p = gcry_sexp_find_token(sig, name, 0);
    if (!token.p) return false;
    std::size_t n = 0;
    // Element 1 of the token's list is the value after its name; any length but 32 is refused.
    const char* data = gcry_sexp_nth_data(token.p, 1, &n);
    if (!data || n != 32) return false;
    std::memcpy(out, data, 32);
    return true;
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
    ensure_initialized();
    Sha256Digest out;
    gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), bytes.data(), bytes.size());
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256Digest d = sha256(bytes);
    return hex::encode(d);
}

Sha256::Sha256() {
    ensure_initialized();
    gcry_md_hd_t h = nullptr;
    // A failed open is reported as bad_alloc, so a constructed hasher always holds a handle until
    // moved from.
    if (gcry_md_open(&h, GCRY_MD_SHA256, 0) != 0 || !h) throw std::bad_alloc();
    handle_ = h;
}

Sha256::Sha256(Sha256&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        gcry_md_close(static_cast<gcry_md_hd_t>(handle_));
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

Sha256::~Sha256() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }

void Sha256::update(std::string_view bytes) {
    gcry_md_write(static_cast<gcry_md_hd_t>(handle_), bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
    auto h = static_cast<gcry_md_hd_t>(handle_);
    Sha256Digest out;
    // The bytes from gcry_md_read are copied before the reset, which lets the same object start a
    // new stream.
    std::memcpy(out.data(), gcry_md_read(h, GCRY_MD_SHA256), out.size());
    gcry_md_reset(h);
    return out;
}

void wipe(std::span<std::uint8_t> bytes) {
    // Stores through a volatile pointer cannot be dropped by the compiler, even when the memory is
    // freed right after.
    volatile std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

void wipe(std::string& bytes) {
    wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
}

Ed25519Key Ed25519Key::from_seed(std::span<const std::uint8_t, 32> seed) {
    ensure_initialized();
    Ed25519Key key;
    // Secure memory first; if that fails, ordinary memory is used so key creation still succeeds.
    key.secret_ = static_cast<std::uint8_t*>(gcry_malloc_secure(crypto_sign_SECRETKEYBYTES));
    if (!key.secret_) key.secret_ = static_cast<std::uint8_t*>(gcry_malloc(crypto_sign_SECRETKEYBYTES));
    if (!key.secret_) throw std::bad_alloc();
    // The secret key is the seed followed by the RFC 8032 encoding of the
    // public point that the clamped hash of the seed gives.
    if (crypto_sign_seed_keypair(key.public_key_.data(), key.secret_, seed.data()) != 0) throw std::bad_alloc();
    return key;
}

// The first 32 bytes of the secret buffer are the seed, so rederiving yields the same key pair in
// its own buffer.
Ed25519Key Ed25519Key::clone() const { return from_seed(std::span<const std::uint8_t, 32>(secret_, 32)); }

Ed25519Key::Ed25519Key(Ed25519Key&& other) noexcept : secret_(other.secret_), public_key_(other.public_key_) {
    // Leaving other's pointer null makes its release do nothing.
    other.secret_ = nullptr;
}

Ed25519Key& Ed25519Key::operator=(Ed25519Key&& other) noexcept {
    if (this != &other) {
        // This key's own secret is wiped and freed before it takes over other's.
        release();
        secret_ = other.secret_;
        public_key_ = other.public_key_;
        other.secret_ = nullptr;
    }
    return *this;
}

Ed25519Key::~Ed25519Key() { release(); }

void Ed25519Key::release() {
    // Null after a move or an earlier release: nothing to wipe.
    if (!secret_) return;
    wipe(std::span<std::uint8_t>(secret_, crypto_sign_SECRETKEYBYTES));
    gcry_free(secret_);
    secret_ = nullptr;
}

namespace {
// Relaxed loads suffice: the flag only chooses a library and guards no other data.
std::atomic<bool> gcrypt_ed25519{false};
}  // namespace

void detail::use_gcrypt_ed25519(bool on) { gcrypt_ed25519 = on; }

Result<Ed25519Signature> Ed25519Key::sign(std::string_view message) const {
    if (gcrypt_ed25519.load(std::memory_order_relaxed)) return gcrypt_ed25519_sign(*this, message);
    Ed25519Signature out;
    // The detached form writes the 64-byte signature alone; the null pointer skips reporting its
    // length.
    crypto_sign_detached(out.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_);
    return out;
}

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& signature) {
    ensure_initialized();
    if (gcrypt_ed25519.load(std::memory_order_relaxed)) return gcrypt_ed25519_verify(key, message, signature);
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.data()) == 0;
}

Result<Ed25519Signature> gcrypt_ed25519_sign(const Ed25519Key& key, std::string_view message) {
    // The key expression is built from secure memory, so libgcrypt keeps it
    // there and wipes it when it is released.
    Sexp priv;
    // q is the public key and d the first 32 bytes at secret_, which are the seed.
    gcry_error_t e =
        gcry_sexp_build(&priv.p, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))", 32,
                        key.public_key_.data(), 32, key.secret_);
    if (e) return fail(gcrypt_error("Ed25519 key", e));
    Sexp data;
    e = gcry_sexp_build(&data.p, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data());
    if (e) return fail(gcrypt_error("Ed25519 message", e));
    Sexp sig;
    e = gcry_pk_sign(&sig.p, data.p, priv.p);
    if (e) return fail(gcrypt_error("Ed25519 signing", e));
    Ed25519Signature out;
    // r fills the first 32 bytes and s the last 32, the same layout libsodium gives.
    if (!copy_token(sig.p, "r", out.data()) || !copy_token(sig.p, "s", out.data() + 32)) {
        return fail(Error::other("Ed25519 signing: unexpected signature form"));
    }
    return out;
}

bool gcrypt_ed25519_verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& signature) {
    ensure_initialized();
    if (message.size() > 0xFFFF) return false;  // an expression's atom holds at most 64 KiB
    Sexp pub;
    if (gcry_sexp_build(&pub.p, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", 32, key.data()))
        return false;
    Sexp data;
    if (gcry_sexp_build(&data.p, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data())) {
        return false;
    }
    Sexp sig;
    // The signature is split back into r, its first 32 bytes, and s, its last 32.
    if (gcry_sexp_build(&sig.p, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                        signature.data() + 32)) {
        return false;
    }
    // Every failure to build an expression and every failed check give false alike.
    return gcry_pk_verify(sig.p, data.p, pub.p) == 0;
}

std::string key_fingerprint(const Ed25519PublicKey& key) {
    const std::string digits =
        hex::encode(sha256(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())));
    std::string out;
    // 64 hex digits taken four at a time give 16 groups and 15 spaces, 79 characters in all.
    for (std::size_t i = 0; i < digits.size(); i += 4) {
        if (i > 0) out += ' ';
        out.append(digits, i, 4);
    }
    return out;
}

}  // namespace mwb::crypto
