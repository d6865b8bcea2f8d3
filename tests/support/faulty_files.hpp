#pragma once
// A file system that forwards to a real one and fails chosen operations, so
// tests reach the failure paths that a root-run CI cannot reach through
// permissions. Safe from any thread: the program's workers use it while the
// test adds faults and reads the calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"

namespace mwb::test {

enum class FileOp {
    Open,
    Read,
    Write,
    Size,
    Flush,
    Truncate,
    CreateDirs,
    Remove,
    RenameReplace,
    RenameNoReplace,
    FlushFolder,
    Owner,
    NameAs,   // a new file given its name (the path is its name before)
    Discard,  // a new file removed
};

struct Fault {
    FileOp op;
    // The fault applies when the path's file name (for renames: the source's)
    // ends with this text; empty applies to every path.
    std::string name_suffix;
    Error error = Error::os(5, "Access is denied.");
    // Writes: accept zero bytes instead of failing.
    bool short_write = false;
    // How many matching calls pass before the fault fires; it fires once.
    int skip = 0;
    // A short write accepts this many bytes (they reach the file) instead of none.
    std::size_t short_write_bytes = 0;
    // When set, the fault does this (what another process does meanwhile)
    // and the call then goes on as if there were no fault.
    std::function<void()> meanwhile = {};
};

class FaultyFiles final : public platform::FileSystem {
public:
    explicit FaultyFiles(platform::FileSystem& inner) : inner_(inner) {}
    void add(Fault f) {
        std::lock_guard lock(mutex_);
        faults_.push_back(std::move(f));
    }
    // The disk fills up: a file whose name ends with `name_suffix` takes no
    // byte beyond `capacity` bytes; a write that reaches the limit writes
    // what fits, the next fails with "No space left on device".
    void fill_up(std::string name_suffix, std::uint64_t capacity) {
        std::lock_guard lock(mutex_);
        full_ = Full{std::move(name_suffix), capacity};
    }
    void free_space() {
        std::lock_guard lock(mutex_);
        full_.reset();
    }
    // Paths whose file name ends with `name_suffix` report `owner`.
    void set_owner(std::string name_suffix, platform::FileOwner owner) {
        std::lock_guard lock(mutex_);
        owners_.emplace_back(std::move(name_suffix), std::move(owner));
    }
    // Every call so far, as "op name" lines, for asserting call order.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    Result<std::unique_ptr<platform::File>> open(const platform::Path& path, platform::OpenMode mode) override;
    Result<void> create_directories(const platform::Path& path) override;
    Result<void> remove_file(const platform::Path& path) override;
    Result<void> rename_replace(const platform::Path& from, const platform::Path& to) override;
    Result<void> rename_no_replace(const platform::Path& from, const platform::Path& to) override;
    Result<void> flush_folder(const platform::Path& path) override;
    Result<platform::FileOwner> owner(const platform::Path& path) override;
    Result<std::unique_ptr<platform::HeldFolder>> hold_folder(const platform::Path& top, const platform::Path& name,
                                                              bool create) override;
    // Its new files' creation counts as Open of their path.
    Result<std::unique_ptr<platform::OutputFolder>> hold_output_folder(const platform::Path& path) override;

    // Used by the files it hands out.
    std::optional<Fault> take(FileOp op, const platform::Path& path);
    void note(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    // How many bytes a file of `path` now `size` bytes long may still take.
    std::optional<std::uint64_t> room_left(const platform::Path& path, std::uint64_t size) const;

private:
    struct Full {
        std::string name_suffix;
        std::uint64_t capacity;
    };
    platform::FileSystem& inner_;
    mutable std::mutex mutex_;  // over everything below
    std::vector<Fault> faults_;
    std::optional<Full> full_;
    std::vector<std::pair<std::string, platform::FileOwner>> owners_;
    std::vector<std::string> calls_;
};

}  // namespace mwb::test
