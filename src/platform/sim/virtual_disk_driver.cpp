/*
 * Simulates sc.exe, the virtual-disk control program and diskpart.exe as program responders over
 * one shared state of services, units and stuck disks, guarded by `mutex_`. The constructor
 * registers the responders, and sc.exe's verbs go through the same service calls as the services
 * port, so both see the same services. The service calls and the control program change state
 * under the lock, then record their effect on the machine only on success and only after releasing
 * it. attach, free_letter and driver_loaded read the state without locking, so they run with the
 * lock already held. diskpart reads a script file and walks it line by line, taking the lock only
 * for the script list and the stuck-disk check.
 */
#include "platform/sim/virtual_disk_driver.hpp"

#include <algorithm>

#include "common/ascii.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/win_errors.hpp"

namespace mwb::sim {
namespace {

constexpr const char* crlf = "\r\n";

ProgramAnswer answer(std::uint32_t exit_code, std::string out) {
    ProgramAnswer a;
    a.exit_code = exit_code;
    a.stdout_text = std::move(out);
    return a;
}

// sc.exe's texts in the machine's language.
struct ScTexts {
    std::string_view failed;   // "FAILED"
    std::string_view success;  // "SUCCESS"
    std::string_view type;     // the label of the TYPE line
    std::string_view state;    // the label of the STATE line
};

// Any language other than "de" gets the English texts, so an unknown language falls back to
// English.
ScTexts sc_texts(std::string_view language) {
    if (language == "de") return {"FEHLER", "ERFOLG", "TYP", "STATUS"};
    return {"FAILED", "SUCCESS", "TYPE", "STATE"};
}

// The system's message of a service error, in the machine's language.
std::string sc_message(std::string_view language, const Error& error) {
    // Outside German the error's own message is used with its last " (os error N)" suffix cut off,
    // so "X (os error N)" becomes "X".
    if (language != "de") {
        std::string message = error.message();
        if (auto cut = message.rfind(" (os error "); cut != std::string::npos) message.resize(cut);
        return message;
    }
    // German has fixed texts for the four service errors the service calls raise; every other
    // code, such as a missing driver file or a start error set by set_start_error, falls to the
    // file-not-found text.
    switch (error.os_code()) {
        case platform::error_service_already_running:
            return "Eine Instanz des Dienstes wird bereits ausgeführt.";
        case platform::error_service_does_not_exist:
            return "Der angegebene Dienst ist kein installierter Dienst.";
        case platform::error_service_not_active:
            return "Der Dienst wurde nicht gestartet.";
        case platform::error_service_exists:
            return "Der angegebene Dienst ist bereits vorhanden.";
        default:
            return "Das System kann die angegebene Datei nicht finden.";
    }
}

// sc.exe's report of a failed call: "[SC] what FAILED code:", a blank line,
// the system's message.
ProgramAnswer sc_failed(std::string_view language, std::string_view what, const Error& error) {
    // The OS code is both the exit code and the number in the first line: code N gives exit N and
    // "[SC] StartService FAILED N:".
    const auto code = static_cast<std::uint32_t>(error.os_code());
    return answer(code, "[SC] " + std::string(what) + " " + std::string(sc_texts(language).failed) + " " +
                            std::to_string(code) + ":\r\n\r\n" + sc_message(language, error) + "\r\n\r\n");
}

std::string service_block(std::string_view language, const std::string& name, std::string_view state) {
    const ScTexts texts = sc_texts(language);
    // Pads each label with spaces to 19 characters so its colon lines up with the fixed lines
    // below; "TYPE" gets 15 spaces. A label longer than 19 characters would make the unsigned
    // count wrap.
    auto label = [](std::string_view text) { return std::string(text) + std::string(19 - text.size(), ' ') + ": "; };
    return "\r\nSERVICE_NAME: " + name + " \r\n        " + label(texts.type) + "1  KERNEL_DRIVER  \r\n" + "        " +
           label(texts.state) + std::string(state) + " \r\n" +
           "        WIN32_EXIT_CODE    : 0  (0x0)\r\n        SERVICE_EXIT_CODE  : 0  (0x0)\r\n" +
           "        CHECKPOINT         : 0x0\r\n        WAIT_HINT          : 0x0\r\n";
}

// Accepts only 1 to 10 ASCII digits, so stoull cannot overflow; "4294967296" passes the length
// check and is then refused as wider than 32 bits. Signs, spaces and an empty text give nullopt.
std::optional<std::uint32_t> number_of(std::string_view text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t n = std::stoull(std::string(text));
    if (n > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

// A count of bytes written in decimal digits.
std::optional<std::uint64_t> bytes_of(std::string_view text) {
    // At most 19 digits keeps the value below 10^19, which fits in 64 bits, so stoull cannot go
    // out of range here.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::stoull(std::string(text));
}

// The disk number of "\\.\PhysicalDriveN".
std::optional<std::uint32_t> physical_drive(std::string_view source) {
    constexpr std::string_view prefix = "\\\\.\\physicaldrive";
    // Folding to lower case lets any capitalisation of the prefix match; the tail must then pass
    // number_of, so a trailing letter or an empty tail gives nullopt.
    std::string folded = ascii_lower(source);
    if (folded.rfind(prefix, 0) != 0) return std::nullopt;
    return number_of(std::string_view(folded).substr(prefix.size()));
}

// Printed at the head of every diskpart answer, including the syntax and missing-script answers.
constexpr std::string_view diskpart_banner =
    "\r\nMicrosoft DiskPart version 10.0.19041.3636\r\n\r\nCopyright (C) Microsoft Corporation.\r\n"
    "On computer: EXAMINER-PC\r\n\r\n";

}  // namespace

// The responders capture `this`, so they stay valid only while this driver lives.
VirtualDiskDriver::VirtualDiskDriver(Machine& machine) : machine_(machine) {
    Programs& programs = machine.programs();
    programs.add_responder("sc.exe", [this](const platform::ChildCommand& c) -> std::optional<ProgramAnswer> {
        // Commands given as raw argument text are declined with nullopt; the control program makes
        // the same check itself.
        if (c.raw_args) return std::nullopt;
        return sc(c.args);
    });
    programs.add_responder("imdisk.exe", [this](const platform::ChildCommand& c) { return control_program(c); });
    programs.add_responder("diskpart.exe", [this](const platform::ChildCommand& c) -> std::optional<ProgramAnswer> {
        if (c.raw_args) return std::nullopt;
        return diskpart(c.args);
    });
}

// Inserting a disk already stuck, or erasing one that is not, changes nothing.
void VirtualDiskDriver::set_diskpart_stuck(std::uint32_t disk, bool stuck) {
    std::lock_guard l(mutex_);
    if (stuck) {
        stuck_disks_.insert(disk);
    } else {
        stuck_disks_.erase(disk);
    }
}

std::optional<SimService> VirtualDiskDriver::service(const std::string& name) const {
    std::lock_guard l(mutex_);
    // Names are looked up by their folded form, so "MyDrv" and "mydrv" are one service; the result
    // is a copy taken under the lock.
    auto it = services_.find(ascii_lower(name));
    if (it == services_.end()) return std::nullopt;
    return it->second;
}

bool VirtualDiskDriver::driver_loaded() const {
    // A system-wide driver counts as loaded even when no service was created. Reads the state
    // unlocked, so its caller must hold `mutex_`.
    if (system_driver_) return true;
    auto it = services_.find(ascii_lower(driver_service));
    return it != services_.end() && it->second.running;
}

Result<void> VirtualDiskDriver::create_kernel_driver(const platform::KernelDriverService& service) {
    {
        std::lock_guard l(mutex_);
        // The service is keyed by its folded name, so creating "A" after "a" fails with
        // service-exists; a new service starts stopped.
        const std::string key = ascii_lower(service.name);
        if (services_.contains(key)) return fail(os_error(platform::error_service_exists));
        services_[key] = SimService{service.binary_path, service.display_name, false};
    }
    // The record uses the name as given, not the folded key.
    machine_.record("service " + service.name + " created (binPath=" + service.binary_path + ")");
    return {};
}

Result<void> VirtualDiskDriver::start(std::string_view name) {
    {
        std::lock_guard l(mutex_);
        auto it = services_.find(ascii_lower(name));
        // The checks run in this order: a missing service reports does-not-exist before
        // already-running, and a missing driver file wins over a start error set by
        // set_start_error; every failure leaves the service stopped.
        if (it == services_.end()) return fail(os_error(platform::error_service_does_not_exist));
        if (it->second.running) return fail(os_error(platform::error_service_already_running));
        // The binary path must name an existing regular file; a folder at that path also gives
        // file-not-found.
        auto kind = machine_.file_entries().entry_kind(platform::path_from_utf8(it->second.bin_path));
        if (!kind || *kind != platform::EntryKind::File) return fail(os_error(error_file_not_found));
        if (start_error_) return fail(os_error(*start_error_));
        it->second.running = true;
    }
    machine_.record("service " + std::string(name) + " started");
    return {};
}

Result<platform::ServiceRunState> VirtualDiskDriver::query(std::string_view name) {
    std::lock_guard l(mutex_);
    auto it = services_.find(ascii_lower(name));
    if (it == services_.end()) return fail(os_error(platform::error_service_does_not_exist));
    return it->second.running ? platform::ServiceRunState::Running : platform::ServiceRunState::Stopped;
}

Result<platform::ServiceRunState> VirtualDiskDriver::stop(std::string_view name) {
    {
        std::lock_guard l(mutex_);
        auto it = services_.find(ascii_lower(name));
        if (it == services_.end()) return fail(os_error(platform::error_service_does_not_exist));
        if (!it->second.running) return fail(os_error(platform::error_service_not_active));
        // The service is stopped at once while the call answers StopPending, so a following query
        // already gives Stopped.
        it->second.running = false;
    }
    machine_.record("service " + std::string(name) + " stopped");
    return platform::ServiceRunState::StopPending;
}

Result<void> VirtualDiskDriver::remove(std::string_view name) {
    {
        std::lock_guard l(mutex_);
        // erase returns 0 for an unknown name; a running service is removed without being stopped
        // first.
        if (services_.erase(ascii_lower(name)) == 0) return fail(os_error(platform::error_service_does_not_exist));
    }
    machine_.record("service " + std::string(name) + " deleted");
    return {};
}

ProgramAnswer VirtualDiskDriver::sc(const std::vector<std::string>& args) {
    // The language is copied under the lock and the lock released before the service calls below,
    // which lock `mutex_` themselves; holding it here would deadlock on the non-recursive mutex.
    std::string language;
    {
        std::lock_guard l(mutex_);
        language = language_;
    }
    // Fewer than two arguments gives the head of the help text with exit 1639; otherwise the verb
    // and service name are the first two arguments.
    if (args.size() < 2)
        return answer(1639, "DESCRIPTION:\r\n        SC is a command line program used for communicating with the\r\n");
    const std::string& verb = args[0];
    const std::string& name = args[1];
    const std::string success = std::string(sc_texts(language).success);
    if (verb == "query") {
        auto state = query(name);
        if (!state) return sc_failed(language, "EnumQueryServicesStatus:OpenService", state.error());
        return answer(0, service_block(language, name,
                                       *state == platform::ServiceRunState::Running ? "4  RUNNING" : "1  STOPPED"));
    }
    if (verb == "create") {
        platform::KernelDriverService service{name, {}, {}};
        // Reads key/value pairs at positions 2, 4, ...: the key token "binPath=" and its value
        // must be separate arguments, unknown keys are skipped, and a trailing key with no value
        // is ignored.
        for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
            if (args[i] == "binPath=") service.binary_path = args[i + 1];
            if (args[i] == "DisplayName=") service.display_name = args[i + 1];
        }
        if (auto r = create_kernel_driver(service); !r) return sc_failed(language, "CreateService", r.error());
        return answer(0, "[SC] CreateService " + success + "\r\n");
    }
    if (verb == "start") {
        // A missing service fails while opening it, so its text says "StartService: OpenService";
        // any other failure, such as a start error, says "StartService".
        if (auto r = start(name); !r) {
            return sc_failed(language,
                             r.error().os_code() == platform::error_service_does_not_exist ? "StartService: OpenService"
                                                                                           : "StartService",
                             r.error());
        }
        return answer(0, service_block(language, name, "4  RUNNING"));
    }
    if (verb == "stop") {
        if (auto r = stop(name); !r) {
            return sc_failed(
                language,
                r.error().os_code() == platform::error_service_does_not_exist ? "OpenService" : "ControlService",
                r.error());
        }
        return answer(0, service_block(language, name, "3  STOP_PENDING"));
    }
    if (verb == "delete") {
        // remove fails only for an unknown name, so every delete failure is reported as
        // OpenService.
        if (auto r = remove(name); !r) return sc_failed(language, "OpenService", r.error());
        return answer(0, "[SC] DeleteService " + success + "\r\n");
    }
    // An unknown verb gets the same exit code as too few arguments.
    return answer(1639, "[SC] unknown verb " + verb + "\r\n");
}

// Collects the letters of units and of volumes on online disks 0 to 127, then gives the first free
// one from E to Z: with E and F taken it gives G, and with all 22 taken, nullopt. Volume letters
// are folded to upper case, unit letters are used as stored, and `units_` is read unlocked, so the
// caller holds `mutex_`.
std::optional<char> VirtualDiskDriver::free_letter() const {
    std::set<char> used;
    for (const auto& [n, u] : units_) {
        if (u.letter) used.insert(*u.letter);
    }
    for (std::uint32_t n = 0; n < 128; ++n) {
        auto d = machine_.disks().disk(n);
        if (!d || d->offline) continue;
        for (const SimVolume& v : d->volumes) used.insert(ascii_fold_upper(v.letter));
    }
    for (char c = 'E'; c <= 'Z'; ++c) {
        if (!used.contains(c)) return c;
    }
    return std::nullopt;
}

std::optional<ProgramAnswer> VirtualDiskDriver::control_program(const platform::ChildCommand& command) {
    if (command.raw_args) return std::nullopt;
    // A control program whose file is missing cannot be started.
    auto kind = machine_.file_entries().entry_kind(platform::path_from_utf8(command.program.path));
    // Only a command given by absolute path to an existing regular file is answered; otherwise
    // nullopt.
    if (command.program.place != platform::Program::Place::Absolute || !kind || *kind != platform::EntryKind::File) {
        return std::nullopt;
    }
    const std::vector<std::string>& a = command.args;
    std::string effect;
    ProgramAnswer result;
    {
        std::lock_guard l(mutex_);
        // Every request, even --version, fails with exit 1 while no driver is loaded.
        if (!driver_loaded()) {
            return answer(1,
                          "Error controlling the ImDisk Virtual Disk Driver:\r\n"
                          "The system cannot find the file specified.\r\n");
        }
        if (a.size() == 1 && a[0] == "--version") return answer(0, "2.1.1\r\n");
        if (a.size() == 1 && a[0] == "-l") {
            if (units_.empty()) return answer(0, "No virtual disks.\r\n");
            std::string out;
            // `units_` is an ordered map, so devices are listed in ascending number.
            for (const auto& [n, u] : units_) out += "\\Device\\ImDisk" + std::to_string(n) + "\r\n";
            return answer(0, out);
        }
        if (a.size() == 3 && a[0] == "-l" && a[1] == "-u") {
            auto n = number_of(a[2]);
            // A non-numeric unit such as "x" gives end(), so it gets the same no-such-device text
            // as an unknown number.
            auto it = n ? units_.find(*n) : units_.end();
            if (it == units_.end()) return answer(1, "No such device: ImDisk" + a[2] + "\r\n");
            // A unit without a size shows a fixed default byte count; the attributes printed after
            // it do not come from the unit.
            const std::uint64_t size = it->second.size.value_or(15938355200u);
            std::string out = "Device number " + a[2] + "\r\nImage file: " + it->second.source +
                              "\r\nSize: " + std::to_string(size) + " bytes, Read Only, Removable, HDD.\r\n";
            if (it->second.letter) out += "Drive letter: " + std::string(1, *it->second.letter) + "\r\n";
            return answer(0, out);
        }
        if (a.size() == 3 && a[0] == "-D" && a[1] == "-u") {
            auto n = number_of(a[2]);
            if (!n || !units_.contains(*n)) return answer(1, "No such device: ImDisk" + a[2] + "\r\n");
            units_.erase(*n);
            // The effect is set inside the lock but recorded after the lock is released, at the
            // end of the function.
            effect = "unit " + a[2] + " detached";
            result = answer(0,
                            "Notifying applications...\r\nFlushing file buffers...\r\nLocking volume...\r\n"
                            "Dismounting filesystem...\r\nRemoving device...\r\nRemoving mountpoint...\r\nDone.\r\n");
        } else if (!a.empty() && a[0] == "-a") {
            result = attach(a, effect);
            // attach leaves `effect` empty on every failure, so its answer is returned and nothing
            // is recorded.
            if (effect.empty()) return result;
        } else {
            return answer(1, "Syntax:\r\nimdisk -a -t type -m mountpoint [-n] [-o opt1[,opt2 ...]] [-f|-F file]\r\n");
        }
    }
    // Only a detach or a successful attach reaches this point; every other path returned inside
    // the lock.
    machine_.record(effect);
    return result;
}

// Called with the lock held; `effect` stays empty when nothing was attached.
ProgramAnswer VirtualDiskDriver::attach(const std::vector<std::string>& a, std::string& effect) {
    const ProgramAnswer syntax =
        answer(1,
               "Syntax:\r\nimdisk -a -t type -m mountpoint [-n] [-o opt1[,opt2 ...]] [-f|-F file] [-b offset] "
               "[-s size]\r\n");
    // Every option after -a takes one value.
    std::map<std::string, std::string> options;
    // Arguments after -a must come in option/value pairs: "-a -t file -m #: -f X" gives three
    // pairs, while an odd count leaves an option without a value and a repeated option is refused.
    for (std::size_t i = 1; i < a.size(); i += 2) {
        if (i + 1 >= a.size() || options.contains(a[i])) return syntax;
        options[a[i]] = a[i + 1];
    }
    // Only -t, -o, -f, -m, -b and -s are allowed; anything else, including a value standing in an
    // option's place, is refused.
    for (const auto& [option, value] : options) {
        if (option != "-t" && option != "-o" && option != "-f" && option != "-m" && option != "-b" && option != "-s")
            return syntax;
    }
    // operator[] inserts an empty value for a missing option, so a missing -t, -m or -f fails
    // these tests just as a wrong one does.
    if (options["-t"] != "file" || options["-m"] != "#:" || options["-f"].empty()) return syntax;
    // Without -b the unit starts at byte 0; a -b that is not decimal digits makes offset nullopt
    // and is refused below, and a bad -s is refused at once.
    std::optional<std::uint64_t> offset = 0;
    std::optional<std::uint64_t> size;
    if (options.contains("-b")) offset = bytes_of(options["-b"]);
    if (options.contains("-s")) {
        size = bytes_of(options["-s"]);
        if (!size) return syntax;
    }
    if (!offset) return syntax;
    const std::string& source = options["-f"];
    // The source must be \\.\PhysicalDriveN of a disk the machine has; any other path, even an
    // existing file, gets the file-not-found text.
    auto disk_number = physical_drive(source);
    auto disk = disk_number ? machine_.disks().disk(*disk_number) : std::nullopt;
    if (!disk) {
        return answer(1,
                      "Creating device...\r\nError creating virtual disk:\r\n"
                      "The system cannot find the file specified.\r\n");
    }
    SimUnit unit{source, free_letter(), *offset, size, "RAW"};
    // The unit takes the file system of the volume that starts exactly at the offset, the last
    // such volume if several do; any other offset keeps RAW.
    for (const SimVolume& v : disk->volumes) {
        if (v.offset == *offset) unit.file_system = v.file_system;
    }
    std::uint32_t number = 0;
    while (units_.contains(number)) ++number;
    const std::string shown = unit.letter ? std::string(1, *unit.letter) + ":" : std::string("(none)");
    effect = "unit " + std::to_string(number) + " attached " + source + " at " + std::to_string(*offset) + " as " +
             shown + (options["-o"].find("ro") != std::string::npos ? " read-only" : "") + " (" + unit.file_system +
             ")";
    units_[number] = std::move(unit);
    return answer(0, "Creating device...\r\nCreated device " + std::to_string(number) + ": " + shown + " -> " + source +
                         "\r\nNotifying applications...\r\nDone.\r\n");
}

ProgramAnswer VirtualDiskDriver::diskpart(const std::vector<std::string>& args) {
    std::string out(diskpart_banner);
    // Only exactly "/s script" is accepted, with the switch in any case; anything else prints the
    // syntax and still exits 0.
    if (args.size() != 2 || ascii_lower(args[0]) != "/s") {
        return answer(0, out + "Microsoft DiskPart syntax:\r\n\tdiskpart [/s <script>] [/?]\r\n");
    }
    auto file = machine_.files().open(platform::path_from_utf8(args[1]), platform::OpenMode::Read);
    std::optional<std::string> script;
    if (file) {
        if (auto text = platform::read_to_end(**file)) script = std::move(*text);
    }
    // A script that cannot be opened or read gives exit 2 and is not added to the recorded
    // scripts.
    if (!script) {
        return answer(2, out + "The system cannot find the file specified.\r\n");
    }
    {
        std::lock_guard l(mutex_);
        // The script is recorded before any line runs, so it is listed even when its commands
        // fail.
        diskpart_scripts_.push_back(*script);
    }
    // The selected disk; none before a valid "select disk".
    std::uint32_t selected = 0;
    bool has_selected = false;
    std::size_t start = 0;
    // Lines are split on LF, a trailing CR is dropped and each line is lowered, so "Select Disk
    // 1\r" matches; lines matching no command are skipped without output.
    while (start < script->size()) {
        std::size_t end = script->find('\n', start);
        if (end == std::string::npos) end = script->size();
        std::string line = ascii_lower(std::string_view(*script).substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("select disk ", 0) == 0) {
            // 12 is the length of "select disk "; an unknown or malformed number clears the
            // selection, so a later offline reports that no disk is selected.
            auto n = number_of(std::string_view(line).substr(12));
            has_selected = n && machine_.disks().disk(*n);
            if (has_selected) {
                selected = *n;
                out += "Disk " + std::to_string(*n) + " is now the selected disk.\r\n\r\n";
            } else {
                out += "The disk you specified is not valid.\r\n\r\nThere is no disk selected.\r\n\r\n";
            }
        } else if (line == "offline disk noerr" || line == "online disk noerr") {
            // The second letter tells the commands apart: 'f' in "offline", 'n' in "online".
            const bool offline = line[1] == 'f';
            bool stuck = false;
            {
                std::lock_guard l(mutex_);
                // Only this check takes the lock; set_offline below goes to the machine's disks
                // outside it.
                stuck = has_selected && stuck_disks_.contains(selected);
            }
            if (!has_selected) {
                out += "There is no disk selected to " + std::string(offline ? "offline" : "online") + ".\r\n\r\n";
            } else if (stuck) {
                out += "Virtual Disk Service error:\r\nThe operation is not supported by the object.\r\n\r\n";
            } else {
                // The disks record their own offline effect; this driver records nothing here.
                machine_.disks().set_offline(selected, offline);
                out += std::string("DiskPart successfully ") + (offline ? "offlined" : "onlined") +
                       " the selected disk.\r\n\r\n";
            }
        } else if (line == "exit") {
            out += "Leaving DiskPart...\r\n";
            // Lines after exit are not run.
            break;
        }
    }
    // With noerr, diskpart carries on past every error and exits 0.
    return answer(0, out);
}

}  // namespace mwb::sim
