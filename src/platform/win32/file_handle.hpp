#pragma once
// A File over a handle that CreateFileW opened for `path`; the File closes it.

#include <windows.h>

#include <memory>

#include "platform/files.hpp"

namespace mwb::platform::win32 {

std::unique_ptr<File> file_from_handle(HANDLE handle, const Path& path);

}  // namespace mwb::platform::win32
