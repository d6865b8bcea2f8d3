#pragma once
// The shell's folder dialog (IFileOpenDialog with folders only) for the
// Windows GUI host. Needs COM initialised on the calling thread, as the
// host's run does.

#include <windows.h>

#include <string>

#include "ui_kit/host.hpp"

namespace mwb::ui_kit {

// Shows the dialog titled `title` over `owner`, with no start folder and no
// filter, and waits for it: the folder's file-system path in UTF-8 (parts
// that are not valid UTF-16 replaced by U+FFFD), none on cancel, or
// "{call} failed (HRESULT=0x{:08X})".
FolderPick show_folder_picker(HWND owner, const std::wstring& title);

}  // namespace mwb::ui_kit
