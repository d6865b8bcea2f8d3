#include "platform/sim/virtual_disk_driver.hpp"

#include <algorithm>

#include "common/ascii.hpp"
#include "platform/sim/machine.hpp"

namespace mwb::sim {
namespace {

constexpr const char* crlf = "\r\n";

ProgramAnswer answer(std::uint32_t exit_code, std::string out) {
    ProgramAnswer a;
    a.exit_code = exit_code;
    a.stdout_text = std::move(out);
    return a;
}

// sc.exe's report of a failed call: "[SC] what FAILED code:", a blank line,
// the system's message.
ProgramAnswer sc_failed(std::string_view what, std::uint32_t code, std::string_view message) {
    return answer(code, "[SC] " + std::string(what) + " FAILED " + std::to_string(code) + ":\r\n\r\n" +
                            std::string(message) + "\r\n\r\n");
}

constexpr std::string_view no_such_service = "The specified service does not exist as an installed service.";

std::string service_block(const std::string& name, std::string_view state) {
    return "\r\nSERVICE_NAME: " + name + " \r\n        TYPE               : 1  KERNEL_DRIVER  \r\n" +
           "        STATE              : " + std::string(state) + " \r\n" +
           "        WIN32_EXIT_CODE    : 0  (0x0)\r\n        SERVICE_EXIT_CODE  : 0  (0x0)\r\n" +
           "        CHECKPOINT         : 0x0\r\n        WAIT_HINT          : 0x0\r\n";
}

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
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::stoull(std::string(text));
}

// The disk number of "\\.\PhysicalDriveN".
std::optional<std::uint32_t> physical_drive(std::string_view source) {
    constexpr std::string_view prefix = "\\\\.\\physicaldrive";
    std::string folded = ascii_lower(source);
    if (folded.rfind(prefix, 0) != 0) return std::nullopt;
    return number_of(std::string_view(folded).substr(prefix.size()));
}

constexpr std::string_view diskpart_banner =
    "\r\nMicrosoft DiskPart version 10.0.19041.3636\r\n\r\nCopyright (C) Microsoft Corporation.\r\n"
    "On computer: EXAMINER-PC\r\n\r\n";

}  // namespace

VirtualDiskDriver::VirtualDiskDriver(Machine& machine) : machine_(machine) {
    Programs& programs = machine.programs();
    programs.add_responder("sc.exe", [this](const platform::ChildCommand& c) -> std::optional<ProgramAnswer> {
        if (c.raw_args) return std::nullopt;
        return sc(c.args);
    });
    programs.add_responder("imdisk.exe", [this](const platform::ChildCommand& c) { return control_program(c); });
    programs.add_responder("diskpart.exe", [this](const platform::ChildCommand& c) -> std::optional<ProgramAnswer> {
        if (c.raw_args) return std::nullopt;
        return diskpart(c.args);
    });
}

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
    auto it = services_.find(ascii_lower(name));
    if (it == services_.end()) return std::nullopt;
    return it->second;
}

bool VirtualDiskDriver::driver_loaded() const {
    if (system_driver_) return true;
    auto it = services_.find(ascii_lower(driver_service));
    return it != services_.end() && it->second.running;
}

ProgramAnswer VirtualDiskDriver::sc(const std::vector<std::string>& args) {
    if (args.size() < 2)
        return answer(1639, "DESCRIPTION:\r\n        SC is a command line program used for communicating with the\r\n");
    const std::string& verb = args[0];
    const std::string& name = args[1];
    std::string effect;
    ProgramAnswer result;
    {
        std::lock_guard l(mutex_);
        auto it = services_.find(ascii_lower(name));
        const bool exists = it != services_.end();
        if (verb == "query") {
            if (!exists) return sc_failed("EnumQueryServicesStatus:OpenService", 1060, no_such_service);
            return answer(0, service_block(name, it->second.running ? "4  RUNNING" : "1  STOPPED"));
        }
        if (verb == "create") {
            if (exists) return sc_failed("CreateService", 1073, "The specified service already exists.");
            SimService s;
            for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
                if (args[i] == "binPath=") s.bin_path = args[i + 1];
                if (args[i] == "DisplayName=") s.display_name = args[i + 1];
            }
            effect = "service " + name + " created (binPath=" + s.bin_path + ")";
            services_[ascii_lower(name)] = s;
            result = answer(0, "[SC] CreateService SUCCESS\r\n");
        } else if (!exists) {
            return sc_failed(verb == "start" ? "StartService: OpenService" : "OpenService", 1060, no_such_service);
        } else if (verb == "start") {
            if (it->second.running)
                return sc_failed("StartService", 1056, "An instance of the service is already running.");
            auto kind = machine_.file_entries().entry_kind(platform::path_from_utf8(it->second.bin_path));
            if (!kind || *kind != platform::EntryKind::File) {
                return sc_failed("StartService", 2, "The system cannot find the file specified.");
            }
            it->second.running = true;
            effect = "service " + name + " started";
            result = answer(0, service_block(name, "4  RUNNING"));
        } else if (verb == "stop") {
            if (!it->second.running) return sc_failed("ControlService", 1062, "The service has not been started.");
            it->second.running = false;
            effect = "service " + name + " stopped";
            result = answer(0, service_block(name, "3  STOP_PENDING"));
        } else if (verb == "delete") {
            services_.erase(it);
            effect = "service " + name + " deleted";
            result = answer(0, "[SC] DeleteService SUCCESS\r\n");
        } else {
            return answer(1639, "[SC] unknown verb " + verb + "\r\n");
        }
    }
    machine_.record(effect);
    return result;
}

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
    if (command.program.place != platform::Program::Place::Absolute || !kind || *kind != platform::EntryKind::File) {
        return std::nullopt;
    }
    const std::vector<std::string>& a = command.args;
    std::string effect;
    ProgramAnswer result;
    {
        std::lock_guard l(mutex_);
        if (!driver_loaded()) {
            return answer(1,
                          "Error controlling the ImDisk Virtual Disk Driver:\r\n"
                          "The system cannot find the file specified.\r\n");
        }
        if (a.size() == 1 && a[0] == "--version") return answer(0, "2.1.1\r\n");
        if (a.size() == 1 && a[0] == "-l") {
            if (units_.empty()) return answer(0, "No virtual disks.\r\n");
            std::string out;
            for (const auto& [n, u] : units_) out += "\\Device\\ImDisk" + std::to_string(n) + "\r\n";
            return answer(0, out);
        }
        if (a.size() == 3 && a[0] == "-l" && a[1] == "-u") {
            auto n = number_of(a[2]);
            auto it = n ? units_.find(*n) : units_.end();
            if (it == units_.end()) return answer(1, "No such device: ImDisk" + a[2] + "\r\n");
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
            effect = "unit " + a[2] + " detached";
            result = answer(0,
                            "Notifying applications...\r\nFlushing file buffers...\r\nLocking volume...\r\n"
                            "Dismounting filesystem...\r\nRemoving device...\r\nRemoving mountpoint...\r\nDone.\r\n");
        } else if (!a.empty() && a[0] == "-a") {
            result = attach(a, effect);
            if (effect.empty()) return result;
        } else {
            return answer(1, "Syntax:\r\nimdisk -a -t type -m mountpoint [-n] [-o opt1[,opt2 ...]] [-f|-F file]\r\n");
        }
    }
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
    for (std::size_t i = 1; i < a.size(); i += 2) {
        if (i + 1 >= a.size() || options.contains(a[i])) return syntax;
        options[a[i]] = a[i + 1];
    }
    for (const auto& [option, value] : options) {
        if (option != "-t" && option != "-o" && option != "-f" && option != "-m" && option != "-b" && option != "-s")
            return syntax;
    }
    if (options["-t"] != "file" || options["-m"] != "#:" || options["-f"].empty()) return syntax;
    std::optional<std::uint64_t> offset = 0;
    std::optional<std::uint64_t> size;
    if (options.contains("-b")) offset = bytes_of(options["-b"]);
    if (options.contains("-s")) {
        size = bytes_of(options["-s"]);
        if (!size) return syntax;
    }
    if (!offset) return syntax;
    const std::string& source = options["-f"];
    auto disk_number = physical_drive(source);
    auto disk = disk_number ? machine_.disks().disk(*disk_number) : std::nullopt;
    if (!disk) {
        return answer(1,
                      "Creating device...\r\nError creating virtual disk:\r\n"
                      "The system cannot find the file specified.\r\n");
    }
    SimUnit unit{source, free_letter(), *offset, size, "RAW"};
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
    if (args.size() != 2 || ascii_lower(args[0]) != "/s") {
        return answer(0, out + "Microsoft DiskPart syntax:\r\n\tdiskpart [/s <script>] [/?]\r\n");
    }
    auto file = machine_.files().open(platform::path_from_utf8(args[1]), platform::OpenMode::Read);
    std::optional<std::string> script;
    if (file) {
        if (auto text = platform::read_to_end(**file)) script = std::move(*text);
    }
    if (!script) {
        return answer(2, out + "The system cannot find the file specified.\r\n");
    }
    {
        std::lock_guard l(mutex_);
        diskpart_scripts_.push_back(*script);
    }
    // The selected disk; none before a valid "select disk".
    std::uint32_t selected = 0;
    bool has_selected = false;
    std::size_t start = 0;
    while (start < script->size()) {
        std::size_t end = script->find('\n', start);
        if (end == std::string::npos) end = script->size();
        std::string line = ascii_lower(std::string_view(*script).substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("select disk ", 0) == 0) {
            auto n = number_of(std::string_view(line).substr(12));
            has_selected = n && machine_.disks().disk(*n);
            if (has_selected) {
                selected = *n;
                out += "Disk " + std::to_string(*n) + " is now the selected disk.\r\n\r\n";
            } else {
                out += "The disk you specified is not valid.\r\n\r\nThere is no disk selected.\r\n\r\n";
            }
        } else if (line == "offline disk noerr" || line == "online disk noerr") {
            const bool offline = line[1] == 'f';
            bool stuck = false;
            {
                std::lock_guard l(mutex_);
                stuck = has_selected && stuck_disks_.contains(selected);
            }
            if (!has_selected) {
                out += "There is no disk selected to " + std::string(offline ? "offline" : "online") + ".\r\n\r\n";
            } else if (stuck) {
                out += "Virtual Disk Service error:\r\nThe operation is not supported by the object.\r\n\r\n";
            } else {
                machine_.disks().set_offline(selected, offline);
                out += std::string("DiskPart successfully ") + (offline ? "offlined" : "onlined") +
                       " the selected disk.\r\n\r\n";
            }
        } else if (line == "exit") {
            out += "Leaving DiskPart...\r\n";
            break;
        }
    }
    // With noerr, diskpart carries on past every error and exits 0.
    return answer(0, out);
}

}  // namespace mwb::sim
