// The secrets port's contract, run against the host's implementation: POSIX
// modes on Linux, DPAPI and a folder access list when the Windows build runs
// under Wine.

#include <gtest/gtest.h>

#include "platform/secrets.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace mwb::platform {
namespace {

using test::slurp;
using test::spit;

class SecretsContract : public ::testing::Test {
protected:
    std::unique_ptr<Secrets> secrets = make_host_secrets();
    test::TempDir dir;
};

TEST_F(SecretsContract, RandomBytesDiffer) {
    std::array<std::uint8_t, 32> a{}, b{};
    ASSERT_TRUE(secrets->fill_random(a));
    ASSERT_TRUE(secrets->fill_random(b));
    EXPECT_NE(a, b);
    EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
}

TEST_F(SecretsContract, SealedSecretsOpenAgain) {
    const std::string secret("\x00\x01\xFEsecret\xFF", 10);
    auto sealed = secrets->protect(secret);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(secrets->unprotect(*sealed), secret);
#ifdef _WIN32
    EXPECT_EQ(sealed->find(secret), std::string::npos) << "sealed bytes hold the secret in the clear";
    EXPECT_FALSE(secrets->unprotect("not a sealed blob"));
#endif
}

TEST_F(SecretsContract, ANewFileNeverReplacesOne) {
    const Path file = dir.path() / "k";
    ASSERT_TRUE(secrets->write_new_file(file, "first"));
    EXPECT_FALSE(secrets->write_new_file(file, "second")) << "never replaces";
    EXPECT_EQ(slurp(file), "first");
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

}  // namespace
}  // namespace mwb::platform
