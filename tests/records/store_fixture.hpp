#pragma once
// A simulated machine whose files pass through a fault-injecting file system,
// and the store context over them.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/sim/machine.hpp"
#include "records/store_file.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

namespace mwb::records {

class StoreFixture : public ::testing::Test {
protected:
    test::TempDir dir;
    sim::Machine machine{dir.path()};
    test::FaultyFiles files{machine.files()};
    StoreContext ctx{files, machine.folders(), machine.clock(), machine.file_entries()};

    Path folder() const { return dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo"; }
    Path in_folder(const std::string& name) const { return folder() / name; }
    void at_time(std::int64_t ms) { machine.set_time(SystemTime(std::chrono::milliseconds(ms))); }
    // Places `content` as the named store file, creating the data folder.
    void place(const std::string& name, const std::string& content) {
        std::filesystem::create_directories(folder());
        test::spit(in_folder(name), content);
    }
    // The value of a result that must succeed (a default one after a failure).
    template <class T>
    static T expect_ok(Result<T> r) {
        EXPECT_TRUE(r) << (r ? std::string() : r.error().message());
        return r ? std::move(*r) : T{};
    }
    // The recovery line the quarantine writes for `name` moved at `ms`.
    std::string recovery_line(std::int64_t ms, const std::string& kind, const std::string& name) const {
        return std::to_string(ms) + " corrupt-" + kind +
               "-quarantined original=" + platform::path_to_utf8(in_folder(name)) +
               " moved_to=" + platform::path_to_utf8(in_folder(name + ".broken-" + std::to_string(ms))) + "\n";
    }

    struct BadFile {
        const char* name;
        std::string content;
    };
    // Places each content as `file` and calls `load_and_check`; each must be
    // moved aside under its time with its line in "{kind}-recovery.log".
    template <class LoadAndCheck>
    void expect_each_quarantined(const std::vector<BadFile>& cases, const std::string& file, const std::string& kind,
                                 LoadAndCheck load_and_check) {
        std::int64_t ms = 1'700'000'000'000;
        std::string expected_log;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            at_time(++ms);
            place(file, c.content);
            load_and_check();
            EXPECT_EQ(test::slurp(in_folder(file)), "<missing>");
            EXPECT_EQ(test::slurp(in_folder(file + ".broken-" + std::to_string(ms))), c.content);
            expected_log += recovery_line(ms, kind, file);
        }
        EXPECT_EQ(test::slurp(in_folder(kind + "-recovery.log")), expected_log);
    }
};

}  // namespace mwb::records
