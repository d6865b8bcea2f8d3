#pragma once
// Secrets port: the operating system's random source, and files that hold a
// secret of this installation.
//
// On Windows a secret is sealed with DPAPI at machine scope; the caller keeps
// it in an administrators' folder (`FileEntries::make_admin_folder`). The
// POSIX counterpart (the Linux workbench and the simulated machine) keeps the
// secret as it is, in a file of mode 0600.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/files.hpp"

namespace mwb::platform {

class Secrets {
public:
    virtual ~Secrets() = default;
    // Fills `out` from the operating system's random source.
    virtual Result<void> fill_random(std::span<std::uint8_t> out) = 0;
    // Creates the file `path`, which must not exist, writes `bytes` and
    // flushes it to the disk (POSIX: mode 0600).
    virtual Result<void> write_new_file(const Path& path, std::string_view bytes) = 0;
    // Seals `secret` so that only this machine can open it (POSIX: unchanged).
    virtual Result<std::string> protect(std::string_view secret) = 0;
    // Opens what `protect` sealed.
    virtual Result<std::string> unprotect(std::string_view sealed) = 0;
};

// The host's secrets (DPAPI on Windows, POSIX modes on Linux).
std::unique_ptr<Secrets> make_host_secrets();

}  // namespace mwb::platform
