#include "base/result.hpp"

#include <gtest/gtest.h>

namespace mwb {
namespace {

TEST(Error, OsErrorRendersSystemMessageWithoutTrailingSpaceThenCode) {
    Error e = Error::os(5, "Access is denied.\r\n");
    EXPECT_EQ(e.message(), "Access is denied. (os error 5)");
    EXPECT_EQ(e.kind(), ErrorKind::Os);
    EXPECT_TRUE(e.is_os());
    EXPECT_EQ(e.os_code(), 5);

    Error nf = Error::os_not_found(2, "The system cannot find the file specified. \t\n");
    EXPECT_EQ(nf.message(), "The system cannot find the file specified. (os error 2)");
    EXPECT_EQ(nf.kind(), ErrorKind::NotFound);
    EXPECT_TRUE(nf.is_os());
}

TEST(Error, KindsKeepTheirMessageAsGiven) {
    struct Case {
        Error error;
        ErrorKind kind;
    } cases[] = {
        {Error::not_found("gone"), ErrorKind::NotFound},
        {Error::invalid_input("bad input"), ErrorKind::InvalidInput},
        {Error::invalid_data("stream did not contain valid UTF-8"), ErrorKind::InvalidData},
        {Error::other("failed to write whole buffer"), ErrorKind::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_FALSE(c.error.is_os());
    }
    EXPECT_EQ(cases[2].error.message(), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace mwb
