#include "platform/admin_folders.hpp"

namespace mwb::platform {
namespace {

Result<Path> walk(FileEntries& entries, const Path& base, std::initializer_list<std::string_view> levels, bool create) {
    if (auto checked = entries.check_admin_folder(base); !checked) return fail(checked.error());
    Path folder = base;
    for (std::string_view level : levels) {
        folder /= path_from_utf8(level);
        auto checked = entries.check_admin_folder(folder);
        if (create && !checked && checked.error().kind() == ErrorKind::NotFound) {
            if (auto made = entries.make_admin_folder(folder); !made) return fail(made.error());
            checked = entries.check_admin_folder(folder);
        }
        if (!checked) return fail(checked.error());
    }
    return folder;
}

}  // namespace

Result<Path> make_admin_folders(FileEntries& entries, const Path& base,
                                std::initializer_list<std::string_view> levels) {
    return walk(entries, base, levels, true);
}

Result<Path> check_admin_folders(FileEntries& entries, const Path& base,
                                 std::initializer_list<std::string_view> levels) {
    return walk(entries, base, levels, false);
}

}  // namespace mwb::platform
