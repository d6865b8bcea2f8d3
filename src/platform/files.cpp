/*
 * Converts between UTF-8 text and paths, gives the base FileSystem its fallback behaviour, and
 * drives File's partial reads and writes to completion. The fallbacks for holding folders always
 * fail, so holding a folder works only on a FileSystem that overrides them.
 */
#include "platform/files.hpp"

namespace mwb::platform {

Path path_from_utf8(std::string_view utf8) {
    // The bytes are taken as char8_t so the path reads them as UTF-8, not in the narrow native
    // encoding.
    return Path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_to_utf8(const Path& p) {
    std::u8string s = p.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

bool FileSystem::is_directory(const Path& path) {
    std::error_code ec;
    // Any error while examining the path counts as "not a folder", not as a failure.
    return std::filesystem::is_directory(path, ec) && !ec;
}

Result<std::unique_ptr<HeldFolder>> FileSystem::hold_folder(const Path& top, const Path& name, bool create) {
    (void)top, (void)name, (void)create;
    return fail(Error::other("this file system cannot hold a folder"));
}

Result<std::unique_ptr<OutputFolder>> FileSystem::hold_output_folder(const Path& path) {
    (void)path;
    return fail(Error::other("this file system cannot hold a folder"));
}

std::vector<std::string> FileSystem::file_names(const Path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // The first error ends the listing quietly, and the names gathered so far are returned.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        // An entry whose kind cannot be learned is skipped, like a link.
        if (it->is_symlink(kind_ec) || !it->is_regular_file(kind_ec) || kind_ec) continue;
        out.push_back(path_to_utf8(it->path().filename()));
    }
    return out;
}

Result<void> write_all(File& file, std::string_view data) {
    while (!data.empty()) {
        auto n = file.write(data.data(), data.size());
        if (!n) return fail(n.error());
        // A write that accepts nothing would otherwise loop forever.
        if (*n == 0) return fail(Error::other("failed to write whole buffer"));
        data.remove_prefix(*n);
    }
    return {};
}

Result<std::string> read_to_end(File& file) {
    std::string out;
    char buffer[64 * 1024];
    for (;;) {
        auto n = file.read(buffer, sizeof buffer);
        if (!n) return fail(n.error());
        // A read of 0 is the end. For example, a 100 KiB file reads 65536 bytes, then 36864, then
        // 0.
        if (*n == 0) return out;
        out.append(buffer, *n);
    }
}

}  // namespace mwb::platform
