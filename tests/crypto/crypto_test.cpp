#include "crypto/crypto.hpp"
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace mwb::crypto {
namespace {

std::vector<std::uint8_t> unhex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        unsigned v = 0;
        std::sscanf(std::string(hex.substr(i, 2)).c_str(), "%2x", &v);
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(Sha256, Fips180Vectors) {
    struct Case {
        std::string input;
        std::string_view digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.substr(0, 10);
        // The same digest from pieces of uneven sizes, and again after finish.
        Sha256 streamed;
        for (int round = 0; round < 2; ++round) {
            std::size_t at = 0;
            for (std::size_t piece = 1; at < c.input.size(); piece = piece * 3 + 1) {
                streamed.update(std::string_view(c.input).substr(at, piece));
                at += piece;
            }
            EXPECT_EQ(hex::encode(streamed.finish()), c.digest) << c.input.substr(0, 10) << " round " << round;
        }
    }
}

// RFC 8032, section 7.1: TEST 1, 2, 3 and SHA(abc).
struct Rfc8032Case {
    const char* name;
    std::string_view seed;
    std::string_view public_key;
    std::string_view message;
    std::string_view signature;
};

const Rfc8032Case rfc8032_cases[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
     "5"
     "5141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17a"
     "d9bef1177331a704"},
};

TEST(Ed25519, Rfc8032Vectors) {
    for (const auto& c : rfc8032_cases) {
        auto seed = unhex(c.seed);
        auto key = Ed25519Key::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
        EXPECT_EQ(hex::encode(key.public_key()), c.public_key) << c.name;
        auto sig = key.sign(as_text(unhex(c.message)));
        ASSERT_TRUE(sig) << c.name;
        EXPECT_EQ(hex::encode(*sig), c.signature) << c.name;
    }
}

TEST(Ed25519, VerifyAcceptsOnlyTheSignersSignatureOfTheMessage) {
    auto as_key = [](std::string_view hex) {
        Ed25519PublicKey k{};
        auto bytes = unhex(hex);
        std::copy(bytes.begin(), bytes.end(), k.begin());
        return k;
    };
    auto as_sig = [](std::string_view hex) {
        Ed25519Signature s{};
        auto bytes = unhex(hex);
        std::copy(bytes.begin(), bytes.end(), s.begin());
        return s;
    };
    for (const auto& c : rfc8032_cases) {
        const Ed25519PublicKey key = as_key(c.public_key);
        const std::string message(as_text(unhex(c.message)));
        Ed25519Signature sig = as_sig(c.signature);
        EXPECT_TRUE(ed25519_verify(key, message, sig)) << c.name;
        EXPECT_FALSE(ed25519_verify(key, message + "x", sig)) << c.name;
        EXPECT_FALSE(
            ed25519_verify(as_key(rfc8032_cases[c.name == std::string("TEST 1") ? 1 : 0].public_key), message, sig))
            << c.name;
        sig[10] ^= 0x01;
        EXPECT_FALSE(ed25519_verify(key, message, sig)) << c.name;
    }
    EXPECT_FALSE(ed25519_verify(as_key(rfc8032_cases[0].public_key), std::string(0x10000, 'x'),
                                as_sig(rfc8032_cases[0].signature)));
}

TEST(Ed25519, KeyMovesKeepSigning) {
    auto seed = unhex(rfc8032_cases[1].seed);
    auto a = Ed25519Key::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
    Ed25519Key b = std::move(a);
    auto other = unhex(rfc8032_cases[0].seed);
    auto c = Ed25519Key::from_seed(std::span<const std::uint8_t, 32>(other.data(), 32));
    c = std::move(b);  // replaces (and wipes) the key c held
    auto sig = c.sign(as_text(unhex("72")));
    ASSERT_TRUE(sig);
    EXPECT_EQ(hex::encode(*sig), rfc8032_cases[1].signature);
}

// libsodium signs and libgcrypt is kept to compare: Ed25519 is deterministic,
// so both must give the same bytes for every seed and message, and each must
// accept the other's signature. Catches a lost leading zero byte or a
// byte-order slip that four vectors might miss.
TEST(Ed25519, BothLibrariesGiveIdenticalSignatures) {
    for (int i = 0; i < 200; ++i) {
        Ed25519Seed seed{};
        const Sha256Digest d = sha256("seed " + std::to_string(i));
        std::copy(d.begin(), d.end(), seed.begin());
        auto key = Ed25519Key::from_seed(seed);
        const std::string message = sha256_hex(std::to_string(i));
        auto ours = key.sign(message);
        auto theirs = gcrypt_ed25519_sign(key, message);
        ASSERT_TRUE(ours && theirs) << i;
        ASSERT_EQ(hex::encode(*ours), hex::encode(*theirs)) << i;
        EXPECT_TRUE(gcrypt_ed25519_verify(key.public_key(), message, *ours)) << i;
        EXPECT_TRUE(ed25519_verify(key.public_key(), message, *theirs)) << i;
    }
    // A clone signs as the key it was made from.
    auto seed = unhex(rfc8032_cases[2].seed);
    auto copy = Ed25519Key::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32)).clone();
    auto sig = copy.sign(as_text(unhex("af82")));
    ASSERT_TRUE(sig);
    EXPECT_EQ(hex::encode(*sig), rfc8032_cases[2].signature);
}

TEST(Ed25519, FingerprintIsTheKeysSha256InGroupsOfFour) {
    auto seed = unhex(rfc8032_cases[0].seed);
    auto key = Ed25519Key::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
    EXPECT_EQ(key_fingerprint(key.public_key()),
              "21fe 31df a154 a261 626b f854 046f d227 1b7b ed4b 6abe 45aa 5887 7ef4 7f97 21b9");
}

}  // namespace
}  // namespace mwb::crypto
