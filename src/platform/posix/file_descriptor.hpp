#pragma once
// A File over a descriptor that open(2) gave; the File closes it.

#include <memory>

#include "platform/files.hpp"

namespace mwb::platform::posix {

std::unique_ptr<File> file_from_descriptor(int fd);

}  // namespace mwb::platform::posix
