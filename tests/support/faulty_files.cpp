/*
 * Wraps an inner file layer so a test can make chosen operations on chosen files fail. Every
 * wrapped operation first calls take with its kind and path; take logs the call and removes the
 * first queued fault whose kind and filename suffix match, then the wrapper either returns the
 * fault's error or passes the call to the inner layer. Files and folders handed out are wrapped in
 * turn and keep a reference to the same FaultyFiles, so faults reach calls made through them, and
 * that FaultyFiles must outlive them. A full-disk setting caps writes to matching names, and owner
 * entries replace the owner reported for matching names.
 */
#include "support/faulty_files.hpp"

#include <algorithm>

namespace mwb::test {
namespace {

// Gives the operation names used in the call log, recorded as the name plus the filename, for
// example "rename_replace a.tmp".
const char* op_name(FileOp op) {
    switch (op) {
        case FileOp::Open:
            return "open";
        case FileOp::Read:
            return "read";
        case FileOp::Write:
            return "write";
        case FileOp::Size:
            return "size";
        case FileOp::Flush:
            return "flush";
        case FileOp::Truncate:
            return "truncate";
        case FileOp::CreateDirs:
            return "create_directories";
        case FileOp::Remove:
            return "remove";
        case FileOp::RenameReplace:
            return "rename_replace";
        case FileOp::RenameNoReplace:
            return "rename_no_replace";
        case FileOp::FlushFolder:
            return "flush_folder";
        case FileOp::Owner:
            return "owner";
        case FileOp::NameAs:
            return "name_as";
        case FileOp::Discard:
            return "discard";
    }
    return "?";
}

// A file whose reads, writes, sizes, truncations and flushes the faults
// reach; `Base` is File or NewFile.
template <class Base>
class FaultyFileOf : public Base {
public:
    // The path is kept so each call can match faults by its filename, and the wrapped file is
    // owned here.
    FaultyFileOf(FaultyFiles& owner, platform::Path path, std::unique_ptr<Base> inner)
        : owner_(owner), path_(std::move(path)), inner_(std::move(inner)) {}

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        if (auto f = owner_.take(FileOp::Read, path_)) return fail(f->error);
        return inner_->read(buffer, size);
    }
    Result<std::size_t> write(const char* data, std::size_t size) override {
        // A short-write fault writes at most short_write_bytes, or reports 0 bytes without
        // touching the file when that count is 0. Any other fault returns its error.
        if (auto f = owner_.take(FileOp::Write, path_)) {
            if (f->short_write) {
                if (f->short_write_bytes == 0) return std::size_t{0};
                return inner_->write(data, std::min(size, f->short_write_bytes));
            }
            return fail(f->error);
        }
        // The size is asked of the inner file directly, so a queued Size fault is not used up by a
        // write.
        auto current = inner_->size();
        if (!current) return fail(current.error());
        // Room is measured from the file's current size. For example, with a capacity of 100 and a
        // size of 90, a 20-byte write stores 10 bytes; at a size of 100 the write fails.
        if (auto room = owner_.room_left(path_, *current)) {
            if (*room == 0) return fail(Error::os(28, "No space left on device"));
            size = std::min<std::size_t>(size, static_cast<std::size_t>(*room));
        }
        return inner_->write(data, size);
    }
    Result<std::uint64_t> size() override {
        if (auto f = owner_.take(FileOp::Size, path_)) return fail(f->error);
        return inner_->size();
    }
    // Seeking has no fault kind and always passes through.
    Result<void> seek(std::uint64_t offset) override { return inner_->seek(offset); }
    Result<void> truncate(std::uint64_t length) override {
        if (auto f = owner_.take(FileOp::Truncate, path_)) return fail(f->error);
        return inner_->truncate(length);
    }
    Result<void> flush() override {
        if (auto f = owner_.take(FileOp::Flush, path_)) return fail(f->error);
        return inner_->flush();
    }

protected:
    FaultyFiles& owner_;
    platform::Path path_;
    std::unique_ptr<Base> inner_;
};

using FaultyFile = FaultyFileOf<platform::File>;

// A new file: the faults of a file of its path, and of its naming and removal.
class FaultyNewFile final : public FaultyFileOf<platform::NewFile> {
public:
    using FaultyFileOf::FaultyFileOf;

    Result<void> name_as(std::string_view name) override {
        if (auto f = owner_.take(FileOp::NameAs, path_)) return fail(f->error);
        auto named = inner_->name_as(name);
        // After a successful rename the path follows the new name, so later faults must match that
        // new name. A failed rename leaves the path unchanged.
        if (named) path_ = path_.parent_path() / platform::path_from_utf8(name);
        return named;
    }
    Result<void> discard() override {
        if (auto f = owner_.take(FileOp::Discard, path_)) return fail(f->error);
        return inner_->discard();
    }
};

// A held folder whose opens, renames and removals the faults reach; creating
// it counts as the CreateDirs of its path.
class FaultyHeldFolder final : public platform::HeldFolder {
public:
    FaultyHeldFolder(FaultyFiles& owner, platform::Path path, std::unique_ptr<platform::HeldFolder> inner)
        : owner_(owner), path_(std::move(path)), inner_(std::move(inner)) {}

    Result<std::unique_ptr<platform::File>> open(std::string_view name, platform::OpenMode mode) override {
        // The full path is built from the held folder and the name, so faults match on the opened
        // file's name, and the wrapped file keeps that path.
        const platform::Path path = path_ / platform::path_from_utf8(name);
        if (auto f = owner_.take(FileOp::Open, path)) return fail(f->error);
        auto inner = inner_->open(name, mode);
        if (!inner) return fail(inner.error());
        return std::unique_ptr<platform::File>(std::make_unique<FaultyFile>(owner_, path, std::move(*inner)));
    }
    Result<void> rename_replace(std::string_view from, std::string_view to) override {
        // Renames and removals are matched by the source name only.
        if (auto f = owner_.take(FileOp::RenameReplace, path_ / platform::path_from_utf8(from))) return fail(f->error);
        return inner_->rename_replace(from, to);
    }
    Result<void> remove_file(std::string_view name) override {
        if (auto f = owner_.take(FileOp::Remove, path_ / platform::path_from_utf8(name))) return fail(f->error);
        return inner_->remove_file(name);
    }

private:
    FaultyFiles& owner_;
    platform::Path path_;
    std::unique_ptr<platform::HeldFolder> inner_;
};

class FaultyOutputFolder final : public platform::OutputFolder {
public:
    FaultyOutputFolder(FaultyFiles& owner, platform::Path path, std::unique_ptr<platform::OutputFolder> inner)
        : owner_(owner), path_(std::move(path)), inner_(std::move(inner)) {}

    Result<std::unique_ptr<platform::NewFile>> create_new(std::string_view name) override {
        const platform::Path path = path_ / platform::path_from_utf8(name);
        // Creating a new file counts as an Open of its path.
        if (auto f = owner_.take(FileOp::Open, path)) return fail(f->error);
        auto inner = inner_->create_new(name);
        if (!inner) return fail(inner.error());
        return std::unique_ptr<platform::NewFile>(std::make_unique<FaultyNewFile>(owner_, path, std::move(*inner)));
    }
    // Whether a name is taken is never faulted.
    Result<bool> taken(std::string_view name) override { return inner_->taken(name); }

private:
    FaultyFiles& owner_;
    platform::Path path_;
    std::unique_ptr<platform::OutputFolder> inner_;
};

}  // namespace

// Holding the output folder has no fault of its own; only the files it creates do.
Result<std::unique_ptr<platform::OutputFolder>> FaultyFiles::hold_output_folder(const platform::Path& path) {
    auto inner = inner_.hold_output_folder(path);
    if (!inner) return fail(inner.error());
    return std::unique_ptr<platform::OutputFolder>(
        std::make_unique<FaultyOutputFolder>(*this, path, std::move(*inner)));
}

Result<std::unique_ptr<platform::HeldFolder>> FaultyFiles::hold_folder(const platform::Path& top,
                                                                       const platform::Path& name, bool create) {
    // A CreateDirs fault applies only when the folder is to be created. It is matched on top /
    // name, which also becomes the held folder's path.
    if (create) {
        if (auto f = take(FileOp::CreateDirs, top / name)) return fail(f->error);
    }
    auto inner = inner_.hold_folder(top, name, create);
    if (!inner) return fail(inner.error());
    return std::unique_ptr<platform::HeldFolder>(
        std::make_unique<FaultyHeldFolder>(*this, top / name, std::move(*inner)));
}

namespace {

bool ends_with(const std::string& name, const std::string& suffix) {
    // An empty suffix matches every name.
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Returns nullopt when no full setting exists or the filename lacks its suffix, so writes are not
// capped. Otherwise it returns the capacity minus the size, floored at 0.
std::optional<std::uint64_t> FaultyFiles::room_left(const platform::Path& path, std::uint64_t size) const {
    std::lock_guard lock(mutex_);
    if (!full_ || !ends_with(platform::path_to_utf8(path.filename()), full_->name_suffix)) return std::nullopt;
    return size >= full_->capacity ? 0 : full_->capacity - size;
}

std::optional<Fault> FaultyFiles::take(FileOp op, const platform::Path& path) {
    // Faults match on the filename alone, so the same name in any folder matches.
    std::string name = platform::path_to_utf8(path.filename());
    std::optional<Fault> found;
    {
        std::lock_guard lock(mutex_);
        // Every call is logged, whether or not a fault fires.
        calls_.push_back(std::string(op_name(op)) + " " + name);
        for (auto it = faults_.begin(); it != faults_.end() && !found; ++it) {
            if (it->op != op) continue;
            if (!ends_with(name, it->name_suffix)) continue;
            // A matching fault with a skip count lets this call pass once and the scan moves on. A
            // later matching fault can still fire on the same call; with skip 1, the second
            // matching call gets the fault.
            if (it->skip > 0) {
                --it->skip;
                continue;
            }
            found = *it;
            // A fault fires once: it is removed as soon as it is taken.
            faults_.erase(it);
            break;
        }
    }
    // What happens meanwhile runs outside the lock: it may use the files too.
    if (found && found->meanwhile) {
        // A fault with a meanwhile action runs that action and then lets the operation proceed
        // normally.
        found->meanwhile();
        return std::nullopt;
    }
    return found;
}

Result<std::unique_ptr<platform::File>> FaultyFiles::open(const platform::Path& path, platform::OpenMode mode) {
    if (auto f = take(FileOp::Open, path)) return fail(f->error);
    auto inner = inner_.open(path, mode);
    if (!inner) return fail(inner.error());
    return std::unique_ptr<platform::File>(std::make_unique<FaultyFile>(*this, path, std::move(*inner)));
}

Result<void> FaultyFiles::create_directories(const platform::Path& path) {
    if (auto f = take(FileOp::CreateDirs, path)) return fail(f->error);
    return inner_.create_directories(path);
}

Result<void> FaultyFiles::remove_file(const platform::Path& path) {
    if (auto f = take(FileOp::Remove, path)) return fail(f->error);
    return inner_.remove_file(path);
}

Result<void> FaultyFiles::rename_replace(const platform::Path& from, const platform::Path& to) {
    if (auto f = take(FileOp::RenameReplace, from)) return fail(f->error);
    return inner_.rename_replace(from, to);
}

Result<void> FaultyFiles::rename_no_replace(const platform::Path& from, const platform::Path& to) {
    if (auto f = take(FileOp::RenameNoReplace, from)) return fail(f->error);
    return inner_.rename_no_replace(from, to);
}

Result<void> FaultyFiles::flush_folder(const platform::Path& path) {
    if (auto f = take(FileOp::FlushFolder, path)) return fail(f->error);
    return inner_.flush_folder(path);
}

}  // namespace mwb::test

namespace mwb::test {

// The Owner fault is checked first, and an error from the inner layer is returned as it is.
// Otherwise the first owners_ entry whose suffix matches the filename replaces the real owner.
Result<platform::FileOwner> FaultyFiles::owner(const platform::Path& path) {
    if (auto f = take(FileOp::Owner, path)) return fail(f->error);
    auto real = inner_.owner(path);
    if (!real) return real;
    std::string name = platform::path_to_utf8(path.filename());
    std::lock_guard lock(mutex_);
    for (const auto& [suffix, owner] : owners_) {
        if (ends_with(name, suffix)) return owner;
    }
    return real;
}

}  // namespace mwb::test
