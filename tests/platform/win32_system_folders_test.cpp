// Win32-only checks that run under Wine: the system folders from Windows and
// a file created exclusively that others may read but not change.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/file_entries.hpp"
#include "platform/system_folders.hpp"
#include "support/temp_dir.hpp"

namespace mwb::platform {
namespace {

TEST(Win32SystemFolders, FoldersExist) {
    auto folders = make_host_system_folders();
    for (auto folder : {folders->windows_folder(), folders->program_data_folder(), folders->temp_folder()}) {
        ASSERT_TRUE(folder) << folder.error().message();
        DWORD attrs = GetFileAttributesW(folder->c_str());
        ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES) << path_to_utf8(*folder);
        EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY) << path_to_utf8(*folder);
    }
}

TEST(Win32FileEntries, ExclusiveFileIsHeldAgainstWritersAndDeletion) {
    mwb::test::TempDir dir;
    const Path p = dir.path() / "held.txt";
    auto file = make_host_file_entries()->create_exclusive(p);
    ASSERT_TRUE(file) << file.error().message();
    HANDLE reader = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    HANDLE writer = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(DeleteFileW(p.c_str()));
    file->reset();
    EXPECT_TRUE(DeleteFileW(p.c_str()));
}

}  // namespace
}  // namespace mwb::platform
