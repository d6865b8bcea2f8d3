// The services port against the machine's service control manager (Wine's
// under the test command): a kernel driver's service made, read, refused a
// second time, refused a stop while it is not running, and deleted, each
// failure with its Windows error code.

#include "platform/win32/services.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace mwb::platform {
namespace {

TEST(Win32Services, AKernelDriversServiceFromCreationToDeletion) {
    win32::Win32Services services;
    const std::string name = "MarrowbyTest" + std::to_string(GetCurrentProcessId());
    const KernelDriverService service{name, "Marrowby test driver", "C:\\Windows\\System32\\drivers\\none.sys"};
    auto created = services.create_kernel_driver(service);
    if (!created && created.error().os_code() == ERROR_ACCESS_DENIED) {
        GTEST_SKIP() << "the service control manager needs an administrator";
    }
    ASSERT_TRUE(created) << created.error().message();
    auto again = services.create_kernel_driver(service);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().os_code(), error_service_exists);

    auto state = services.query(name);
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(*state, ServiceRunState::Stopped);
    auto stopped = services.stop(name);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().os_code(), error_service_not_active);

    ASSERT_TRUE(services.remove(name));
    auto gone = services.query(name);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().os_code(), error_service_does_not_exist);
    auto not_started = services.start(name);
    ASSERT_FALSE(not_started);
    EXPECT_EQ(not_started.error().os_code(), error_service_does_not_exist);
}

}  // namespace
}  // namespace mwb::platform
