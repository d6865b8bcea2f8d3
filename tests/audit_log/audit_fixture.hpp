#pragma once
// A simulated machine with fault-injecting files and secrets, and helpers to
// read and write audit logs in its data folder.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audit_log/audit_log.hpp"
#include "platform/sim/machine.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

namespace mwb::audit::test {

// Forwards to real secrets; an operation whose error is set fails once.
class FaultySecrets final : public platform::Secrets {
public:
    explicit FaultySecrets(platform::Secrets& inner) : inner_(inner) {}
    std::optional<Error> random_fault, write_fault, protect_fault, unprotect_fault;

    Result<void> fill_random(std::span<std::uint8_t> out) override {
        if (auto e = take(random_fault)) return fail(*e);
        return inner_.fill_random(out);
    }
    Result<void> write_new_file(const platform::Path& path, std::string_view bytes) override {
        if (auto e = take(write_fault)) return fail(*e);
        return inner_.write_new_file(path, bytes);
    }
    Result<std::string> protect(std::string_view secret) override {
        if (auto e = take(protect_fault)) return fail(*e);
        return inner_.protect(secret);
    }
    Result<std::string> unprotect(std::string_view sealed) override {
        if (auto e = take(unprotect_fault)) return fail(*e);
        return inner_.unprotect(sealed);
    }

private:
    static std::optional<Error> take(std::optional<Error>& fault) {
        auto e = std::move(fault);
        fault.reset();
        return e;
    }
    platform::Secrets& inner_;
};

inline const Error access_denied = Error::os(5, "Access is denied.");

class AuditFixture : public ::testing::Test {
protected:
    mwb::test::TempDir dir;
    sim::Machine machine{dir.path()};
    mwb::test::FaultyFiles files{machine.files()};
    FaultySecrets secrets{machine.secrets()};
    records::StoreContext ctx{files, machine.folders(), machine.clock(), machine.file_entries()};

    platform::Path folder() const { return dir.path() / "ProgramData" / "Marrowby" / "did-ezodizo"; }
    platform::Path log_path() const { return folder() / "audit.jsonl"; }
    void at_time(std::int64_t ms) { machine.set_time(SystemTime(std::chrono::milliseconds(ms))); }

    Result<AuditLog> open() { return AuditLog::open(ctx, secrets); }
    AuditLog open_ok() {
        auto log = open();
        if (!log) ADD_FAILURE() << "open: " << log.error().message();
        return std::move(*log);
    }
    std::string log_text() const { return mwb::test::slurp(log_path()); }
    void set_log_text(const std::string& text) {
        std::filesystem::create_directories(folder());
        mwb::test::spit(log_path(), text);
    }

    // The compact lines of `n` chained entries of assorted kinds, each
    // followed by a line feed, as the writer writes them.
    std::vector<std::string> write_chain(int n) {
        auto log = open_ok();
        std::vector<std::string> lines;
        for (int i = 0; i < n; ++i) {
            AuditEvent ev = i % 3 == 0   ? AuditEvent(SessionStart{"marrowby-did-ezodizo", "0.1." + std::to_string(i)})
                            : i % 3 == 1 ? AuditEvent(PanicLockdownEnabled{"operator"})
                                         : AuditEvent(DeviceRemoved{"Serial(\"S" + std::to_string(i) + "\")",
                                                                    static_cast<std::uint32_t>(i)});
            auto e = log.append(ev);
            if (!e) {
                ADD_FAILURE() << e.error().message();
                break;
            }
            lines.push_back(*e->serialize_compact() + "\n");
        }
        return lines;
    }
};

inline std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += p;
    return out;
}

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos) lf = text.size();
        out.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return out;
}

}  // namespace mwb::audit::test
