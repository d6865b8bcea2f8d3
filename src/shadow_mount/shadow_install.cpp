/*
 * Finds, stages, installs and removes a kernel driver and its control program. detect prefers a
 * pair already in the Windows system folders, then looks in an administrators-only staging folder
 * under the program-data folder. It reports the staged pair as running only when the driver's
 * service runs and the staged control program hashes the same as the carried one. install_driver
 * writes the carried files there only when their contents differ, holds the driver file from its
 * hash check until the service is created and started, then detects again. run_control_program
 * runs only the system copy, or the staged copy held and hash-checked for the run;
 * uninstall_driver stops and deletes the service and removes the staged files, taking
 * already-missing pieces as done.
 */
#include "shadow_mount/shadow_install.hpp"

#include "common/unicode.hpp"
#include "base/utf8.hpp"
#include "crypto/crypto.hpp"
#include "platform/admin_folders.hpp"
#include "shadow_mount/output_lines.hpp"

namespace mwb::shadow_install {
namespace {

using platform::EntryKind;
using platform::Path;

// The size test at its use counts bytes while the cut counts characters, so a line over 100 bytes
// is cut to at most 100 characters.
constexpr std::size_t version_max_chars = 100;

Path system_sys(const Path& windows) { return windows / "System32" / "drivers" / "imdisk.sys"; }
Path system_exe(const Path& windows) { return windows / "System32" / "imdisk.exe"; }

// Any existing entry counts, whether file, folder or link; an error reading the kind counts as
// absent.
bool is_present(ShadowMachine& m, const Path& p) {
    auto kind = m.entries.entry_kind(p);
    return kind && *kind != EntryKind::Missing;
}

// The first line of `text` that is not blank, trimmed.
std::optional<std::string> first_line_of(std::string_view text) {
    for (std::string_view line : shadow_mount::output_lines(text)) {
        std::string_view trimmed = unicode::trim_white_space(line);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

// The first `n` characters (Unicode scalar values) of `text`.
std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Stops where utf8::next reports no further character, so pos marks the end of the last
        // character it accepted.
        if (!utf8::next(text, pos)) break;
    }
    return std::string(text.substr(0, pos));
}

Result<std::string> read_file(ShadowMachine& m, const Path& p) {
    auto file = m.files.open(p, platform::OpenMode::Read);
    if (!file) return fail(file.error());
    return platform::read_to_end(**file);
}

// The staged control program is the one this program carries.
bool staged_exe_matches(ShadowMachine& m, const Path& exe) {
    auto kind = m.entries.entry_kind(exe);
    // Only a plain file is read; a link or folder in its place never matches.
    if (!kind || *kind != EntryKind::File) return false;
    auto content = read_file(m, exe);
    // A read error counts as no match.
    return content && crypto::sha256(*content) == crypto::sha256(m.payloads.control_program);
}

// The staged file `path` opened held against writers, renamers and
// deleters, once what it holds is `payload`; otherwise "the staged {what}
// {path} is not the one this program carries; it was not {use}".
Result<std::unique_ptr<platform::File>> hold_payload(ShadowMachine& m, const Path& path, std::string_view payload,
                                                     std::string_view what, std::string_view use) {
    // The bytes are read through the held handle itself, so the hash covers the same file that
    // stays held.
    auto held = m.entries.open_held(path);
    if (!held) return fail(held.error());
    auto content = platform::read_to_end(**held);
    if (!content) return fail(content.error());
    if (crypto::sha256(*content) != crypto::sha256(payload)) {
        return fail(Error::other("the staged " + std::string(what) + " " + platform::path_to_utf8(path) +
                                 " is not the one this program carries; it was not " + std::string(use)));
    }
    // The handle passes to the caller, and the hold lasts until the caller releases it.
    return std::move(*held);
}

Result<void> remove_if_present(ShadowMachine& m, const Path& p) {
    auto kind = m.entries.entry_kind(p);
    if (!kind) return fail(kind.error());
    // An entry that is already missing counts as removed.
    if (*kind == EntryKind::Missing) return {};
    return m.entries.remove_entry(p);
}

Result<Path> program_data(const ShadowMachine& m) {
    auto base = m.folders.program_data_folder();
    if (!base) {
        return fail(Error::not_found("the program-data folder cannot be determined: " + base.error().message()));
    }
    return *base;
}

// Every level of the staging folder, from the program-data folder down,
// checked (`create`: made as the administrators' folders, one that someone
// else made first taken back).
Result<Path> staging_levels(ShadowMachine& m, const Path& base, bool create) {
    // Only checks, making nothing, so detect and run_control_program fail rather than create
    // folders.
    if (!create) return platform::check_admin_folders(m.entries, base, {"Marrowby", "did-ezodizo", "imdisk"});
    auto made = platform::make_admin_folders(m.entries, base, {"Marrowby", "did-ezodizo", "imdisk"},
                                             unix_millis(m.clock.now()));
    if (!made) return fail(made.error());
    return made->path;
}

}  // namespace

Result<Path> windows_dir(const ShadowMachine& m) { return m.folders.windows_folder(); }

platform::ChildCommand control_program_command(const Path& exe, std::vector<std::string> args) {
    return {platform::Program::at(platform::path_to_utf8(exe)), std::move(args), std::nullopt,
            control_program_time_limit};
}

Result<platform::ProcessOutput> run_control_program(ShadowMachine& m, const Path& exe, std::vector<std::string> args) {
    const platform::ChildCommand command = control_program_command(exe, std::move(args));
    // The system copy runs without a hash check; any other path must be exactly the staged control
    // program under checked staging levels.
    if (auto windows = windows_dir(m); windows && exe == system_exe(*windows)) {
        return platform::run_program(m.processes, command);
    }
    auto base = program_data(m);
    if (!base) return fail(base.error());
    auto staging = staging_levels(m, *base, false);
    if (!staging) return fail(staging.error());
    if (exe != *staging / "imdisk.exe") {
        return fail(Error::other(platform::path_to_utf8(exe) +
                                 " is neither the system's nor the staged control program; it was not run"));
    }
    // Held from the check to the end of the run: nobody can change or replace
    // the file in between, so what runs is what was hashed.
    auto held = hold_payload(m, exe, m.payloads.control_program, "control program", "run");
    if (!held) return fail(held.error());
    // held stays in scope until run_program returns, so the hold covers the whole run.
    return platform::run_program(m.processes, command);
}

Result<Path> staging_dir(const ShadowMachine& m) {
    auto base = program_data(m);
    if (!base) return fail(base.error());
    // Builds the path without checking or making any level; levels are checked where files are
    // used.
    return *base / "Marrowby" / "did-ezodizo" / "imdisk";
}

std::optional<std::string> first_output_line(const platform::ProcessOutput& output) {
    if (auto line = first_line_of(output.stdout_text)) return line;
    return first_line_of(output.stderr_text);
}

std::string tool_version(ShadowMachine& m, const Path& exe) {
    // Tries --version first, then -?; a run that fails or prints only blank lines moves on to the
    // next, and if neither gives a line the version is empty.
    for (const char* arg : {"--version", "-?"}) {
        auto out = run_control_program(m, exe, {arg});
        if (!out) continue;
        if (auto line = first_output_line(*out)) {
            return line->size() > version_max_chars ? first_chars(*line, version_max_chars) : *line;
        }
    }
    return "";
}

namespace {

// "the driver's service MarrowbyShadow could not be {what}: {error}".
Error service_error(std::string_view what, const Error& error) {
    return Error::other("the driver's service " + std::string(service_name) + " could not be " + std::string(what) +
                        ": " + error.message());
}

}  // namespace

ServiceState query_service_state(ShadowMachine& m) {
    auto state = m.services.query(service_name);
    if (!state) {
        // Only the service-does-not-exist code means not installed; any other query error gives
        // Unknown.
        return state.error().os_code() == platform::error_service_does_not_exist ? ServiceState::NotInstalled
                                                                                 : ServiceState::Unknown;
    }
    switch (*state) {
        case platform::ServiceRunState::Running:
            return ServiceState::Running;
        case platform::ServiceRunState::Stopped:
            return ServiceState::Stopped;
        // Any run state other than running or stopped is Unknown.
        default:
            return ServiceState::Unknown;
    }
}

Result<void> create_driver_service(ShadowMachine& m, const Path& driver_file) {
    return m.services.create_kernel_driver(
        {std::string(service_name), std::string(service_display_name), platform::path_to_utf8(driver_file)});
}

Result<void> write_if_changed(ShadowMachine& m, const Path& path, std::string_view payload) {
    auto kind = m.entries.entry_kind(path);
    // An existing plain file with the payload's SHA-256 is left as it is; a read error falls
    // through to a rewrite.
    if (kind && *kind == EntryKind::File) {
        auto content = read_file(m, path);
        if (content && crypto::sha256(*content) == crypto::sha256(payload)) return {};
    }
    // A link or anything else in the file's place goes first: the payload is
    // never written through it.
    if (kind && *kind != EntryKind::File && *kind != EntryKind::Missing) {
        if (auto r = m.entries.remove_entry(path); !r) return r;
    }
    auto file = m.files.open(path, platform::OpenMode::WriteTruncate);
    if (!file) return fail(file.error());
    if (auto r = platform::write_all(**file, payload); !r) return r;
    return (*file)->flush();
}

Result<std::unique_ptr<platform::File>> stage_driver_file(ShadowMachine& m, const Path& path) {
    // Written first, then reopened held and hashed, so a change between the write and the hold is
    // caught before the service loads the file.
    if (auto r = write_if_changed(m, path, m.payloads.driver); !r) return fail(r.error());
    return hold_payload(m, path, m.payloads.driver, "driver", "loaded");
}

DriverStatus detect(ShadowMachine& m) {
    using Kind = DriverStatus::Kind;
    if (auto windows = windows_dir(m)) {
        const Path sys = system_sys(*windows);
        const Path exe = system_exe(*windows);
        // Both files must exist for the system pair to be used; their contents are not checked.
        if (is_present(m, sys) && is_present(m, exe)) {
            return {Kind::SystemImDisk, sys, exe, tool_version(m, exe), {}};
        }
    }
    auto base = program_data(m);
    if (!base) return {Kind::Error, {}, {}, {}, base.error().message()};
    // Nothing below a level that fails its check is looked at: a missing
    // level means nothing is staged; any other failure is shown.
    auto staging = staging_levels(m, *base, false);
    if (!staging) {
        // A NotFound level means nothing was ever staged, so the status is empty.
        if (staging.error().kind() == ErrorKind::NotFound) return {};
        return {Kind::Error, {}, {}, {}, staging.error().message()};
    }
    const Path sys = *staging / "imdisk.sys";
    const Path exe = *staging / "imdisk.exe";
    // A single staged file without the other counts as nothing staged.
    if (!is_present(m, sys) || !is_present(m, exe)) return {};
    if (query_service_state(m) == ServiceState::Running && staged_exe_matches(m, exe)) {
        return {Kind::Running, sys, exe, tool_version(m, exe), {}};
    }
    // Covers both a service that is not running and a staged control program that differs from the
    // carried one.
    return {Kind::Staged, sys, exe, {}, {}};
}

Result<DriverStatus> install_driver(ShadowMachine& m) {
    using Kind = DriverStatus::Kind;
    DriverStatus status = detect(m);
    // An already usable status is returned without writing or starting anything.
    if (status.usable()) return status;
    if (status.kind == Kind::Error) return fail(Error::other(status.error));
    // When the carried payloads' flag is set, installation is refused except on a simulated
    // machine.
    if (m.payloads.stand_ins && !m.simulated) {
        return fail(
            Error::other("this build carries no real driver; build it with the driver and control program "
                         "files to install one"));
    }
    auto base = program_data(m);
    if (!base) return fail(base.error());
    auto staging = staging_levels(m, *base, true);
    if (!staging) return fail(staging.error());
    const Path sys = *staging / "imdisk.sys";
    // Held from its hash until the service has loaded it.
    auto held_driver = stage_driver_file(m, sys);
    if (!held_driver) return fail(held_driver.error());
    // The control program is written but not held here; run_control_program hashes it again on
    // every run.
    if (auto r = write_if_changed(m, *staging / "imdisk.exe", m.payloads.control_program); !r) return fail(r.error());

    auto state = m.services.query(service_name);
    // Only the does-not-exist code means the service must be made; any other query error stops the
    // install.
    const bool missing = !state && state.error().os_code() == platform::error_service_does_not_exist;
    if (!state && !missing) return fail(service_error("queried", state.error()));
    if (missing) {
        auto created = create_driver_service(m, sys);
        // Made meanwhile by someone else: it is started as it is.
        if (!created && created.error().os_code() != platform::error_service_exists) {
            return fail(service_error("created", created.error()));
        }
    }
    // When missing is true, state holds an error, and the short-circuit keeps *state from being
    // read.
    if (missing || *state != platform::ServiceRunState::Running) {
        auto started = m.services.start(service_name);
        // Already running counts as started, for example when another process started the service
        // after the query.
        if (!started && started.error().os_code() != platform::error_service_already_running) {
            return fail(service_error("started", started.error()));
        }
    }
    // The driver hold ends only after the start call returns, so the file loaded is the one that
    // was hashed.
    held_driver->reset();
    // A fixed half-second pause, then the fresh detection is returned whether or not it is usable.
    m.wait(std::chrono::milliseconds(500));
    return detect(m);
}

Result<void> uninstall_driver(ShadowMachine& m) {
    // A stopped service is fine, and so is a missing one.
    if (auto stopped = m.services.stop(service_name); !stopped) {
        const auto code = stopped.error().os_code();
        if (code != platform::error_service_not_active && code != platform::error_service_does_not_exist) {
            return fail(service_error("stopped", stopped.error()));
        }
    }
    // Marked-for-delete also counts as done, since the deletion is already pending.
    if (auto removed = m.services.remove(service_name); !removed) {
        const auto code = removed.error().os_code();
        if (code != platform::error_service_does_not_exist && code != platform::error_service_marked_for_delete) {
            return fail(service_error("deleted", removed.error()));
        }
    }
    auto base = program_data(m);
    // Without a program-data folder there is no staging folder, so there is nothing to remove.
    if (!base) return {};
    // Nothing is removed through a level someone else controls.
    auto parent = platform::check_admin_folders(m.entries, *base, {"Marrowby", "did-ezodizo"});
    if (!parent) {
        if (parent.error().kind() == ErrorKind::NotFound) return {};
        return fail(parent.error());
    }
    const Path staging = *parent / "imdisk";
    auto kind = m.entries.entry_kind(staging);
    // A missing entry or an unreadable kind ends here with success.
    if (!kind || *kind == EntryKind::Missing) return {};
    // Files are removed only inside a real folder; a link in its place is not followed.
    if (*kind == EntryKind::Folder) {
        for (const char* name : {"imdisk.sys", "imdisk.exe"}) {
            if (auto r = remove_if_present(m, staging / name); !r) return r;
        }
    }
    // A link in the folder's place goes itself, never what it points at.
    return m.entries.remove_entry(staging);
}

}  // namespace mwb::shadow_install
