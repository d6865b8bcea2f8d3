#include "device_control/storage_policy.hpp"

#include <gtest/gtest.h>

#include "platform/sim/machine.hpp"
#include "platform/sim/win_errors.hpp"
#include "support/temp_dir.hpp"

namespace mwb {
namespace {

using platform::RegistryValue;

const std::string lockdown_key = "SYSTEM\\CurrentControlSet\\Control\\StorageDevicePolicies";
const std::string counters_key = "SYSTEM\\CurrentControlSet\\Services\\PartMgr\\Parameters";

class StoragePolicyTest : public ::testing::Test {
protected:
    StoragePolicyTest() : machine_(dir_.path()) {}
    test::TempDir dir_;
    sim::Machine machine_;
};

TEST_F(StoragePolicyTest, ReadRule) {
    struct Case {
        const char* what;
        std::optional<RegistryValue> value;
        bool on;
    } cases[] = {
        {"REG_DWORD 1", RegistryValue{platform::reg_dword, std::string("\x01\0\0\0", 4)}, true},
        {"REG_DWORD_BIG_ENDIAN 1", RegistryValue{platform::reg_dword_big_endian, std::string("\0\0\0\x01", 4)}, true},
        {"REG_DWORD 2", RegistryValue{platform::reg_dword, std::string("\x02\0\0\0", 4)}, false},
        {"REG_DWORD 0", RegistryValue{platform::reg_dword, std::string(4, '\0')}, false},
        {"REG_DWORD 1 << 24", RegistryValue{platform::reg_dword, std::string("\0\0\0\x01", 4)}, false},
        {"REG_DWORD_BIG_ENDIAN 1 << 24", RegistryValue{platform::reg_dword_big_endian, std::string("\x01\0\0\0", 4)},
         false},
        {"REG_SZ 1", RegistryValue{platform::reg_sz, std::string("1\0\0\0", 4)}, false},
        {"REG_QWORD 1", RegistryValue{platform::reg_qword, std::string("\x01\0\0\0\0\0\0\0", 8)}, false},
        {"REG_BINARY 01000000", RegistryValue{platform::reg_binary, std::string("\x01\0\0\0", 4)}, false},
        {"REG_DWORD of 3 bytes", RegistryValue{platform::reg_dword, std::string("\x01\0\0", 3)}, false},
        {"REG_DWORD of 5 bytes", RegistryValue{platform::reg_dword, std::string("\x01\0\0\0\0", 5)}, false},
        {"missing value", std::nullopt, false},
    };
    for (const auto& c : cases) {
        sim::Machine m(dir_.path());
        m.registry().set(lockdown_key, "Other", {platform::reg_dword, std::string("\x01\0\0\0", 4)});
        if (c.value) m.registry().set(lockdown_key, "WriteProtect", *c.value);
        EXPECT_EQ(read_lockdown_policy(m.registry()), c.on) << c.what;
    }
    EXPECT_FALSE(read_lockdown_policy(machine_.registry()));  // no key at all
    EXPECT_FALSE(ioctl_counters_enabled(machine_.registry()));
}

TEST_F(StoragePolicyTest, LockdownWriteCreatesTheKeyAndNeverDeletesTheValue) {
    ASSERT_TRUE(write_lockdown_policy(machine_.registry(), true));
    EXPECT_TRUE(read_lockdown_policy(machine_.registry()));
    ASSERT_TRUE(write_lockdown_policy(machine_.registry(), false));
    EXPECT_FALSE(read_lockdown_policy(machine_.registry()));
    EXPECT_EQ(machine_.registry().get(lockdown_key, "WriteProtect"),
              (RegistryValue{platform::reg_dword, std::string(4, '\0')}));
    EXPECT_EQ(machine_.effects(), (std::vector<std::string>{
                                      "registry create HKLM\\" + lockdown_key,
                                      "registry set HKLM\\" + lockdown_key + "\\WriteProtect = REG_DWORD 1",
                                      "registry set HKLM\\" + lockdown_key + "\\WriteProtect = REG_DWORD 0",
                                  }));
}

TEST_F(StoragePolicyTest, RefusedWriteReturnsItsError) {
    machine_.registry().refuse_writes(lockdown_key, sim::error_access_denied);
    auto r = write_lockdown_policy(machine_.registry(), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Access is denied. (os error 5)");
    EXPECT_TRUE(machine_.effects().empty());
}

TEST_F(StoragePolicyTest, CountersArePolledOnlyWhenFoundOn) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> start;
        bool poll;
        std::vector<std::string> effects;
    } cases[] = {
        {"already 1", 1u, true, {}},
        {"0", 0u, false, {"registry set HKLM\\" + counters_key + "\\EnableCounterForIoctl = REG_DWORD 1"}},
        {"absent",
         std::nullopt,
         false,
         {"registry create HKLM\\" + counters_key,
          "registry set HKLM\\" + counters_key + "\\EnableCounterForIoctl = REG_DWORD 1"}},
    };
    for (const auto& c : cases) {
        sim::Machine m(dir_.path());
        if (c.start) {
            std::string data(4, '\0');
            data[0] = static_cast<char>(*c.start);
            m.registry().set(counters_key, "EnableCounterForIoctl", {platform::reg_dword, data});
        }
        EXPECT_EQ(prepare_ioctl_counters(m.registry()), c.poll) << c.what;
        EXPECT_EQ(m.effects(), c.effects) << c.what;
        EXPECT_TRUE(ioctl_counters_enabled(m.registry())) << c.what;
    }
    // A failed switch is ignored: counting stays off.
    machine_.registry().refuse_writes(counters_key, sim::error_access_denied);
    EXPECT_FALSE(prepare_ioctl_counters(machine_.registry()));
    EXPECT_FALSE(ioctl_counters_enabled(machine_.registry()));
}

}  // namespace
}  // namespace mwb
