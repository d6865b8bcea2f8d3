/*
 * Simulates the machine's disks and their volumes, kept in a map from disk number to SimDisk and
 * guarded by `mutex_`. `open` hands out a SimDevice for a physical disk or a SimVolumeDevice for a
 * drive letter. Their control calls come back into `answer` and `answer_volume`, which look the
 * disk up again under the lock and build the reply bytes. Changes such as arrival, departure,
 * offline, media, mount and dismount are recorded as machine effects and posted as volume or
 * disk-interface notifications only after the lock is released. A PowerShell responder answers
 * disk queries with volume lines, and scenario timeline events are applied by `apply_due_events`
 * once the machine clock reaches them.
 */
#include "platform/sim/disks.hpp"

#include <algorithm>
#include <utility>

#include "common/ascii.hpp"
#include "common/base64.hpp"
#include "common/le_bytes.hpp"
#include "common/utf16.hpp"
#include "platform/device_notifications.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/notifications.hpp"
#include "platform/sim/programs.hpp"
#include "platform/sim/scenario_reader.hpp"
#include "platform/sim/win_errors.hpp"

namespace mwb::sim {

namespace sdd = platform::storage_device_descriptor;

// Builds a storage device descriptor: a 40-byte fixed part followed by NUL-terminated strings,
// each offset field pointing at its string. An empty serial leaves its offset at 0. Traced:
// "Generic" lands at 40 (size 48), "Flash Disk" at 48 (size 59), "1.00" at 59 (size 64), and
// serial "ABC" at 64, giving a total size of 68.
std::string SimDisk::descriptor_with_serial(std::string_view serial) {
    constexpr std::size_t strings_at = 40;  // after the whole structure
    std::string d(strings_at, '\0');
    auto append = [&d](std::string_view text) {
        auto at = static_cast<std::uint32_t>(d.size());
        d.append(text);
        d += '\0';
        return at;
    };
    // The Version field holds the fixed part's size, 40.
    le::write<std::uint32_t>(d, sdd::version, 40);
    d[10] = 1;                                              // RemovableMedia
    le::write<std::uint32_t>(d, 12, append("Generic"));     // VendorIdOffset
    le::write<std::uint32_t>(d, 16, append("Flash Disk"));  // ProductIdOffset
    le::write<std::uint32_t>(d, 20, append("1.00"));        // ProductRevisionOffset
    le::write<std::uint32_t>(d, sdd::serial_number_offset, serial.empty() ? 0 : append(serial));
    le::write<std::uint32_t>(d, 28, 7);  // BusType: USB
    // Written after every append so the Size field covers the strings too.
    le::write(d, sdd::size, static_cast<std::uint32_t>(d.size()));
    return d;
}

// The interface path of a generic USB storage disk, with the tag plus "&0" as its instance part.
// The tag "SIM3" gives "...#SIM3&0#{...}", the form `read_disk` uses by default.
std::string SimDisk::usbstor_path(std::string_view tag) {
    return "\\\\?\\usbstor#disk&ven_generic&prod_flash_disk&rev_1.00#" + std::string(tag) +
           "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

namespace {

// Paths and bus names are compared case-insensitively by lowering both sides.
std::string fold(std::string_view s) { return ascii_lower(s); }

// One bit per volume letter, with A as bit 0: volumes E and G give (1<<4)|(1<<6) = 0x50. A
// removable disk without media gives 0, so no volume notification is posted for it. Letters
// outside A–Z are skipped, and offline is not looked at here, so callers that care check it
// themselves.
std::uint32_t unit_mask(const SimDisk& d) {
    std::uint32_t mask = 0;
    if (d.removable_media && !d.media_present) return 0;
    for (const auto& v : d.volumes) {
        if (v.letter >= 'A' && v.letter <= 'Z') mask |= 1u << (v.letter - 'A');
    }
    return mask;
}

// The drive letter a volume path names: \\.\E: (no trailing backslash).
std::optional<char> volume_letter(std::string_view path) {
    // Only the exact six-character form is accepted. "\\.\e:" gives 'E', while "\\.\E:\" (seven
    // characters) and "\\.\1:" give nothing.
    if (path.size() != 6 || !path.starts_with("\\\\.\\") || path[5] != ':') return std::nullopt;
    char c = path[4];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    return c;
}

std::string volume_name(char letter) { return std::string("volume ") + letter + ":"; }

// The disk a path names: \\.\PhysicalDriveN, or a disk's interface path.
std::optional<std::uint32_t> disk_for_path(const std::map<std::uint32_t, SimDisk>& disks, std::string_view path) {
    // Physical-drive paths are matched case-insensitively and need 1 to 10 digits. The cap keeps
    // `stoull` within 64 bits, and values above 32 bits are rejected after it. So
    // "\\.\PhysicalDrive2" names disk 2 only while disk 2 exists, and a bare "\\.\PhysicalDrive"
    // names nothing.
    std::string p = fold(path);
    constexpr std::string_view prefix = "\\\\.\\physicaldrive";
    if (p.starts_with(prefix)) {
        std::string_view digits = std::string_view(p).substr(prefix.size());
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        std::uint64_t n = std::stoull(std::string(digits));
        if (n > 0xFFFFFFFFu || !disks.contains(static_cast<std::uint32_t>(n))) return std::nullopt;
        return static_cast<std::uint32_t>(n);
    }
    // Any other path must equal a disk's interface path, ignoring case. Disks without an interface
    // path never match.
    for (const auto& [number, d] : disks) {
        if (!d.interface_path.empty() && fold(d.interface_path) == p) return number;
    }
    return std::nullopt;
}

// Gives the access bits a handle grants, in the same two-bit form as a control code's
// required-access field (bits 14–15, read at `answer`). A query-only handle grants none, so it
// passes only codes that need no access.
std::uint32_t granted_access(platform::DeviceAccess a) {
    switch (a) {
        case platform::DeviceAccess::QueryOnly:
            return 0;
        case platform::DeviceAccess::Read:
            return 1;  // FILE_READ_ACCESS
        case platform::DeviceAccess::ReadWrite:
            return 3;  // and FILE_WRITE_ACCESS
    }
    return 0;
}

}  // namespace

// A handle on one physical disk. It keeps only the number and access it was opened with, so each
// request finds the disk anew and fails once the disk has left.
class SimDevice final : public platform::Device {
public:
    SimDevice(Disks& disks, std::uint32_t number, platform::DeviceAccess access)
        : disks_(disks), number_(number), access_(access) {}
    Result<std::string> control(std::uint32_t code, std::string_view input, std::size_t output_size) override {
        // A slow disk takes its time once for each operation (each handle):
        // the serial query's two requests answer together.
        if (code != platform::ioctl_storage_get_device_number && !waited_) {
            waited_ = true;
            if (auto refused = disks_.wait_answer(number_); !refused) return fail(refused.error());
        }
        return disks_.answer(number_, access_, code, input, output_size);
    }

private:
    Disks& disks_;
    std::uint32_t number_;
    platform::DeviceAccess access_;
    bool waited_ = false;
};

// A volume handle: its lock lasts until the handle is closed.
class SimVolumeDevice final : public platform::Device {
public:
    SimVolumeDevice(Disks& disks, char letter) : disks_(disks), letter_(letter) {}
    ~SimVolumeDevice() override = default;
    Result<std::string> control(std::uint32_t code, std::string_view, std::size_t output_size) override {
        return disks_.answer_volume(letter_, locked_, code, output_size);
    }

private:
    Disks& disks_;
    char letter_;
    bool locked_ = false;
};

Disks::Disks(Machine& machine, Notifications& notifications, Programs& programs)
    : machine_(machine), notifications_(notifications) {
    // Raw-argument commands and commands without arguments are left to other responders. The
    // script is taken to be the last argument.
    programs.add_responder("powershell.exe", [this](const platform::ChildCommand& c) -> std::optional<ProgramAnswer> {
        if (c.raw_args || c.args.empty()) return std::nullopt;
        const std::string& script = c.args.back();
        ProgramAnswer a;
        const bool query =
            script.find("MSFT_Disk") != std::string::npos || script.find("Win32_DiskDrive") != std::string::npos;
        bool constrained = false;
        {
            std::lock_guard lock(mutex_);
            constrained = constrained_language_;
        }
        // In constrained language mode a disk query is refused. If the script carries its own mode
        // check, it exits with the number written after "exit " (for "{ exit 5 }" the exit code is
        // 5). Otherwise it fails with code 1 and PowerShell's refusal text.
        if (query && constrained) {
            // The script's own check of the mode runs first; without one,
            // its first method call on a .NET type is refused.
            constexpr std::string_view check =
                "if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') { exit ";
            if (auto at = script.find(check); at != std::string::npos) {
                a.exit_code = static_cast<std::uint32_t>(std::stoul(script.substr(at + check.size())));
            } else {
                a.exit_code = 1;
                a.stderr_text =
                    "Cannot invoke method. Method invocation is supported only on core types in this language mode.\r\n"
                    "At line:5 char:18\r\n";
            }
            return a;
        }
        // The MSFT_Disk query lists disks whose adapter bus, or the disk's own bus when none is
        // set, is USB. Win32_DiskDrive goes by the disk's bus alone, so a "SCSI" disk behind a
        // "USB" adapter appears only in the first. A script naming both is answered as MSFT_Disk,
        // and one naming neither is not answered here.
        if (script.find("MSFT_Disk") != std::string::npos) {
            a.stdout_text = volume_lines([](const SimDisk& d) { return fold(d.adapter_bus.value_or(d.bus)) == "usb"; });
        } else if (script.find("Win32_DiskDrive") != std::string::npos) {
            a.stdout_text = volume_lines([](const SimDisk& d) { return fold(d.bus) == "usb"; });
        } else {
            return std::nullopt;
        }
        return a;
    });
}

void Disks::set_constrained_language(bool constrained) {
    std::lock_guard lock(mutex_);
    constrained_language_ = constrained;
}

// Replaces any disk with the same number and posts no notification; `arrive` is the plugged-in
// path.
void Disks::add(SimDisk disk) {
    std::lock_guard lock(mutex_);
    auto number = disk.number;
    disks_.insert_or_assign(number, std::move(disk));
}

void Disks::arrive(SimDisk disk) {
    // The path and mask are taken before the disk is moved into the map. The interface arrival is
    // posted before the volume arrival, and the volume one only when the disk shows letters.
    std::string path = disk.interface_path;
    std::uint32_t mask = unit_mask(disk);
    add(std::move(disk));
    notifications_.post_disk_interface(platform::dbt_device_arrival, path);
    if (mask != 0) notifications_.post_volume(platform::dbt_device_arrival, mask);
}

// Returns false when no disk has that number. The volume removal goes out before the interface
// removal, the reverse of `arrive`, and both are posted after unlocking.
bool Disks::leave(std::uint32_t number) {
    SimDisk gone;
    {
        std::lock_guard lock(mutex_);
        auto it = disks_.find(number);
        if (it == disks_.end()) return false;
        gone = std::move(it->second);
        disks_.erase(it);
    }
    if (std::uint32_t mask = unit_mask(gone); mask != 0) {
        notifications_.post_volume(platform::dbt_device_remove_complete, mask);
    }
    notifications_.post_disk_interface(platform::dbt_device_remove_complete, gone.interface_path);
    return true;
}

std::optional<SimDisk> Disks::disk(std::uint32_t number) const {
    std::lock_guard lock(mutex_);
    auto it = disks_.find(number);
    if (it == disks_.end()) return std::nullopt;
    return it->second;
}

// Going offline dismounts every volume first, and the flush results are recorded before the
// "offline on/off" line. That line is recorded even when the state did not change, while the
// volume notification is posted only on a real change for a disk with letters. Coming online does
// not remount anything.
bool Disks::set_offline(std::uint32_t number, bool offline) {
    std::uint32_t mask = 0;
    bool changed = false;
    std::vector<std::string> effects;
    {
        std::lock_guard lock(mutex_);
        auto it = disks_.find(number);
        if (it == disks_.end()) return false;
        changed = it->second.offline != offline;
        if (offline) effects = dismount_all(it->second);
        it->second.offline = offline;
        mask = unit_mask(it->second);
    }
    effects.push_back("disk " + std::to_string(number) + " offline " + (offline ? "on" : "off"));
    record_all(std::move(effects));
    if (changed && mask != 0) {
        notifications_.post_volume(offline ? platform::dbt_device_remove_complete : platform::dbt_device_arrival, mask);
    }
    return true;
}

bool Disks::modify(std::uint32_t number, const std::function<void(SimDisk&)>& change) {
    std::lock_guard lock(mutex_);
    auto it = disks_.find(number);
    if (it == disks_.end()) return false;
    change(it->second);
    // Restored after the edit so a disk's number keeps matching its map key.
    it->second.number = number;
    return true;
}

// The caller must hold `mutex_`. Disks whose volumes are not present are skipped, and the first
// match in disk-number order wins.
std::pair<SimDisk*, SimVolume*> Disks::find_volume(char letter) {
    for (auto& [number, d] : disks_) {
        if (!d.volumes_present()) continue;
        for (auto& v : d.volumes) {
            if (v.letter == letter) return {&d, &v};
        }
    }
    return {nullptr, nullptr};
}

// The caller holds the lock and records the returned text after unlocking. An already-mounted
// volume gives an empty text, so nothing is recorded. A read-only disk mounts read-only; any other
// disk mounts read-write and notes the dirty bit.
std::string Disks::mount_now(const SimDisk& d, SimVolume& v) {
    if (v.mount != SimMount::not_mounted) return {};
    if (d.read_only) {
        v.mount = SimMount::read_only;
        return volume_name(v.letter) + " mounted read-only";
    }
    v.mount = SimMount::read_write;
    return volume_name(v.letter) + " mounted read-write: dirty bit set";
}

namespace {

// Returns the effect text for the caller to record. A read-write volume is flushed; on a read-only
// disk the flush is refused but the dismount still happens. A volume that was not mounted gives an
// empty text.
std::string dismount(const SimDisk& d, SimVolume& v) {
    const SimMount was = std::exchange(v.mount, SimMount::not_mounted);
    if (was == SimMount::read_write) {
        // The file system writes its metadata and log out as it goes.
        if (d.read_only) {
            return volume_name(v.letter) + " flush refused by read-only disk " + std::to_string(d.number) +
                   "; dismounted";
        }
        return volume_name(v.letter) + " flushed to disk " + std::to_string(d.number) + " and dismounted";
    }
    return was == SimMount::read_only ? volume_name(v.letter) + " dismounted" : std::string();
}

}  // namespace

std::vector<std::string> Disks::dismount_all(SimDisk& d) {
    std::vector<std::string> effects;
    for (auto& v : d.volumes) {
        if (auto e = dismount(d, v); !e.empty()) effects.push_back(std::move(e));
    }
    return effects;
}

// Empty texts are dropped, since `answer` always appends its attribute text, even when it is
// empty. Called outside the lock.
void Disks::record_all(std::vector<std::string> effects) {
    for (auto& e : effects) {
        if (!e.empty()) machine_.record(std::move(e));
    }
}

// False only when no present volume has the letter. Mounting an already-mounted volume still
// returns true but records nothing.
bool Disks::mount(char letter) {
    std::string effect;
    {
        std::lock_guard lock(mutex_);
        auto [d, v] = find_volume(letter);
        if (!v) return false;
        effect = mount_now(*d, *v);
    }
    if (!effect.empty()) machine_.record(std::move(effect));
    return true;
}

bool Disks::insert_media(std::uint32_t number) {
    std::uint32_t mask = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = disks_.find(number);
        // Only a removable disk that lacks media can take new media. On an offline disk the media
        // is recorded but no volume arrival is posted.
        if (it == disks_.end() || !it->second.removable_media || it->second.media_present) return false;
        it->second.media_present = true;
        if (!it->second.offline) mask = unit_mask(it->second);
    }
    machine_.record("disk " + std::to_string(number) + " media inserted");
    if (mask != 0) notifications_.post_volume(platform::dbt_device_arrival, mask, platform::dbtf_media);
    return true;
}

bool Disks::eject_media(std::uint32_t number) {
    std::uint32_t mask = 0;
    std::vector<std::string> effects;
    {
        std::lock_guard lock(mutex_);
        auto it = disks_.find(number);
        if (it == disks_.end() || !it->second.removable_media || !it->second.media_present) return false;
        // The mask is taken before `media_present` is cleared, because `unit_mask` gives 0 for a
        // disk without media and the removal could not name its letters. The dismount lines are
        // recorded before "media ejected".
        if (!it->second.offline) mask = unit_mask(it->second);
        effects = dismount_all(it->second);
        it->second.media_present = false;
    }
    effects.push_back("disk " + std::to_string(number) + " media ejected");
    record_all(std::move(effects));
    if (mask != 0) notifications_.post_volume(platform::dbt_device_remove_complete, mask, platform::dbtf_media);
    return true;
}

Result<std::unique_ptr<platform::Device>> Disks::open(std::string_view path, platform::DeviceAccess access) {
    // Volume paths are tried first. A missing letter gives file-not-found, just as an unknown disk
    // path does below.
    if (auto letter = volume_letter(path)) {
        std::string effect;
        {
            std::lock_guard lock(mutex_);
            auto [d, v] = find_volume(*letter);
            if (!v) return fail(os_error(error_file_not_found));
            // An open for reading or writing mounts the file system; one
            // for queries only does not.
            if (access != platform::DeviceAccess::QueryOnly) effect = mount_now(*d, *v);
        }
        if (!effect.empty()) machine_.record(std::move(effect));
        // The handle keeps only the letter, so each request looks the volume up again and fails
        // with device-not-connected once it is gone.
        return std::make_unique<SimVolumeDevice>(*this, *letter);
    }
    std::lock_guard lock(mutex_);
    auto number = disk_for_path(disks_, path);
    if (!number) return fail(os_error(error_file_not_found));
    return std::make_unique<SimDevice>(*this, *number, access);
}

Result<std::string> Disks::answer_volume(char letter, bool& locked, std::uint32_t code, std::size_t output_size) {
    std::string effect;
    // The reply buffer is zero-filled to the caller's size, and each code writes only its own
    // fields.
    std::string out(output_size, '\0');
    {
        std::lock_guard lock(mutex_);
        auto [d, v] = find_volume(letter);
        if (!v) return fail(os_error(error_device_not_connected));
        switch (code) {
            case platform::ioctl_volume_get_volume_disk_extents: {
                namespace vde = platform::volume_disk_extents;
                if (output_size < vde::size) return fail(os_error(error_insufficient_buffer));
                // A single extent: the whole volume on its disk, from the volume's offset over its
                // size.
                le::write<std::uint32_t>(out, vde::number_of_extents, 1);
                le::write<std::uint32_t>(out, vde::extents + vde::extent_disk_number, d->number);
                le::write<std::uint64_t>(out, vde::extents + vde::extent_starting_offset, v->offset);
                le::write<std::uint64_t>(out, vde::extents + vde::extent_length, v->size);
                break;
            }
            case platform::fsctl_is_volume_mounted:
                if (v->mount == SimMount::not_mounted) return fail(os_error(error_not_ready));
                break;
            case platform::fsctl_lock_volume:
                // A volume held open by someone else cannot be locked, and the refusal leaves this
                // handle's lock unset.
                if (v->held_open) return fail(os_error(error_access_denied));
                locked = true;
                break;
            case platform::fsctl_unlock_volume:
                locked = false;
                break;
            case platform::fsctl_dismount_volume:
                // Without the lock, a dismount is forced on whoever holds the
                // volume open; the system never sends one so.
                effect = dismount(*d, *v);
                break;
            default:
                return fail(os_error(error_invalid_function));
        }
    }
    if (!effect.empty()) machine_.record(std::move(effect));
    return out;
}

Result<std::string> Disks::answer(std::uint32_t number, platform::DeviceAccess access, std::uint32_t code,
                                  std::string_view input, std::size_t output_size) {
    std::vector<std::string> dismounts;
    std::string effect;
    std::string out(output_size, '\0');
    {
        std::lock_guard lock(mutex_);
        auto it = disks_.find(number);
        if (it == disks_.end()) return fail(os_error(error_device_not_connected));
        SimDisk& d = it->second;
        // The control code's required-access bits are checked against what the handle grants. A
        // code needing read and write (3) on a read handle (1) leaves 3 & ~1 = 2, so access is
        // denied. After that come the disk's refused codes, then its per-request delay, which
        // advances the simulated clock.
        std::uint32_t required = (code >> 14) & 3;
        if ((required & ~granted_access(access)) != 0) return fail(os_error(error_access_denied));
        if (auto r = d.refused_requests.find(code); r != d.refused_requests.end()) return fail(os_error(r->second));
        if (d.request_time.count() != 0) machine_.advance(d.request_time);

        switch (code) {
            case platform::ioctl_storage_get_device_number: {
                namespace sdn = platform::storage_device_number;
                if (output_size < sdn::size) return fail(os_error(error_insufficient_buffer));
                le::write<std::uint32_t>(out, sdn::device_type, 7);  // FILE_DEVICE_DISK
                le::write<std::uint32_t>(out, sdn::device_number, number);
                le::write<std::uint32_t>(out, sdn::partition_number, 0);
                break;
            }
            case platform::ioctl_storage_query_property: {
                namespace spq = platform::storage_property_query;
                // Only property 0 with query type 0 (the standard device-property query) is
                // answered. The copy is cut to the caller's buffer, so an 8-byte probe gets just
                // the version and size header and can ask again with the full size.
                if (input.size() < spq::size) return fail(os_error(error_invalid_parameter));
                if (*le::read<std::uint32_t>(input, spq::property_id) != 0 ||
                    *le::read<std::uint32_t>(input, spq::query_type) != 0) {
                    return fail(os_error(error_not_supported));
                }
                if (output_size < 8) return fail(os_error(error_insufficient_buffer));
                std::size_t n = std::min(output_size, d.descriptor.size());
                std::copy_n(d.descriptor.begin(), n, out.begin());
                break;
            }
            case platform::ioctl_disk_set_disk_attributes: {
                namespace sda = platform::set_disk_attributes;
                // The input must be exactly one structure whose version equals its size, with both
                // reserved fields all zero; anything else is an invalid parameter.
                if (input.size() != sda::size || *le::read<std::uint32_t>(input, sda::version) != sda::size) {
                    return fail(os_error(error_invalid_parameter));
                }
                bool reserved_clear =
                    input.substr(sda::reserved1, 3).find_first_not_of('\0') == std::string_view::npos &&
                    input.substr(sda::reserved2, 16).find_first_not_of('\0') == std::string_view::npos;
                if (!reserved_clear) return fail(os_error(error_invalid_parameter));
                bool persist = input[sda::persist] != 0;
                auto attributes = *le::read<std::uint64_t>(input, sda::attributes);
                auto mask = *le::read<std::uint64_t>(input, sda::attributes_mask);
                const bool sets_read_only =
                    (mask & sda::disk_attribute_read_only) != 0 && (attributes & sda::disk_attribute_read_only) != 0;
                // Refusals apply only to setting read-only. The disk's configured error comes
                // first, then not-ready when a removable disk has no media. Clearing read-only is
                // never refused here.
                if (sets_read_only && d.refuse_read_only) return fail(os_error(*d.refuse_read_only));
                if (sets_read_only && d.removable_media && !d.media_present) return fail(os_error(error_not_ready));
                std::string suffix = persist ? " persistent" : "";
                if (mask & 1) {  // DISK_ATTRIBUTE_OFFLINE
                    // Only a change from online to offline dismounts the volumes. The dismount
                    // lines are recorded ahead of this call's own effect line.
                    if ((attributes & 1) != 0 && !d.offline) dismounts = dismount_all(d);
                    d.offline = (attributes & 1) != 0;
                    effect += "disk " + std::to_string(number) + " offline " + (d.offline ? "on" : "off") + suffix;
                }
                // A disk that ignores read-only accepts the request but leaves `read_only`
                // unchanged and records nothing for it. A call that sets both bits records, for
                // example, "disk 2 offline on persistent; disk 2 read-only on persistent".
                if ((mask & sda::disk_attribute_read_only) && !(sets_read_only && d.ignores_read_only)) {
                    d.read_only = (attributes & sda::disk_attribute_read_only) != 0;
                    if (!effect.empty()) effect += "; ";
                    effect += "disk " + std::to_string(number) + " read-only " + (d.read_only ? "on" : "off") + suffix;
                }
                break;
            }
            case platform::ioctl_disk_get_disk_attributes: {
                namespace gda = platform::get_disk_attributes;
                if (output_size < gda::size) return fail(os_error(error_insufficient_buffer));
                le::write<std::uint32_t>(out, gda::version, gda::size);
                std::uint64_t attributes = (d.offline ? gda::disk_attribute_offline : 0) |
                                           (d.read_only ? platform::set_disk_attributes::disk_attribute_read_only : 0);
                le::write<std::uint64_t>(out, gda::attributes, attributes);
                break;
            }
            case platform::ioctl_disk_is_writable:
                // Missing media is reported as not-ready before write protection is checked.
                if (d.removable_media && !d.media_present) return fail(os_error(error_not_ready));
                if (d.read_only) return fail(os_error(error_write_protect));
                break;
            case platform::ioctl_disk_get_drive_layout_ex: {
                namespace dl = platform::drive_layout;
                if (d.removable_media && !d.media_present) return fail(os_error(error_not_ready));
                // The buffer must hold the header plus one entry per volume, whatever the caller's
                // size field says. Partitions are numbered from 1 in the stored volume order.
                if (output_size < dl::entries + dl::entry_size * d.volumes.size()) {
                    return fail(os_error(error_insufficient_buffer));
                }
                le::write<std::uint32_t>(out, dl::partition_style, dl::partition_style_mbr);
                le::write<std::uint32_t>(out, dl::partition_count, static_cast<std::uint32_t>(d.volumes.size()));
                for (std::size_t i = 0; i < d.volumes.size(); ++i) {
                    const std::size_t at = dl::entries + i * dl::entry_size;
                    le::write<std::uint32_t>(out, at, dl::partition_style_mbr);
                    le::write<std::uint64_t>(out, at + dl::entry_starting_offset, d.volumes[i].offset);
                    le::write<std::uint64_t>(out, at + dl::entry_partition_length, d.volumes[i].size);
                    le::write<std::uint32_t>(out, at + dl::entry_partition_number, static_cast<std::uint32_t>(i + 1));
                    out[at + dl::entry_mbr_partition_type] = 0x07;  // NTFS or exFAT
                }
                break;
            }
            case platform::ioctl_disk_performance: {
                namespace dp = platform::disk_performance;
                if (output_size < dp::size) return fail(os_error(error_insufficient_buffer));
                le::write(out, dp::bytes_read, d.counters.bytes_read);
                le::write(out, dp::bytes_written, d.counters.bytes_written);
                le::write(out, dp::read_count, d.counters.read_count);
                le::write(out, dp::write_count, d.counters.write_count);
                // The query time is the simulated clock in Unix milliseconds. The manager name is
                // written as UTF-16 units with no terminator of its own and relies on the
                // zero-filled buffer.
                le::write(out, dp::query_time, static_cast<std::int64_t>(unix_millis(machine_.now())));
                le::write(out, dp::storage_device_number, number);
                std::u16string_view manager = u"PartMgr";
                for (std::size_t i = 0; i < manager.size(); ++i)
                    le::write(out, dp::storage_manager_name + 2 * i, manager[i]);
                break;
            }
            default:
                return fail(os_error(error_invalid_function));
        }
    }
    // The attribute line goes after the dismount lines, so the records keep that order. An empty
    // line is dropped by `record_all`.
    dismounts.push_back(std::move(effect));
    record_all(std::move(dismounts));
    return out;
}

// `wait_for` releases the mutex while waiting, so other threads keep using the disks. The wait
// ends in failure if `end_waits` has already run or runs during it. It ends in success when the
// delay expires. A missing disk or a zero delay does not wait at all.
Result<void> Disks::wait_answer(std::uint32_t number) {
    // A slow disk holds only the thread that asked it.
    std::unique_lock lock(mutex_);
    auto it = disks_.find(number);
    if (it == disks_.end() || it->second.answer_after.count() == 0) return {};
    if (answers_ended_.wait_for(lock, it->second.answer_after, [&] { return waits_ended_; })) {
        return fail(os_error(error_device_not_connected));
    }
    return {};
}

// The flag is permanent: every later wait fails at once. It is set under the lock so a waiter
// cannot miss it, and the notify follows.
void Disks::end_waits() {
    {
        std::lock_guard lock(mutex_);
        waits_ended_ = true;
    }
    answers_ended_.notify_all();
}

namespace {

// A text field of the volume query's line: base64 of the text's UTF-16LE.
std::string query_text(std::string_view utf8) { return base64::encode(utf16::to_le_bytes(utf16::from_utf8(utf8))); }

}  // namespace

// One CRLF-ended line per volume: "number|letter|label|file system|size|free|model", with the
// texts base64-encoded. Disks come in number order, and each disk's volumes are sorted by letter
// on a copy so the stored order is left alone.
std::string Disks::volume_lines(const std::function<bool(const SimDisk&)>& listed) const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& [number, d] : disks_) {
        if (!listed(d) || !d.volumes_present()) continue;
        auto volumes = d.volumes;
        std::sort(volumes.begin(), volumes.end(), [](const auto& a, const auto& b) { return a.letter < b.letter; });
        for (const auto& v : volumes) {
            out += std::to_string(number) + "|" + query_text(std::string(1, v.letter) + ":") + "|" +
                   query_text(v.label) + "|" + query_text(v.file_system) + "|" + std::to_string(v.size) + "|" +
                   std::to_string(v.free) + "|" + query_text(d.model) + "\r\n";
        }
    }
    return out;
}

namespace {

// A day: a longer stall is a typing error, not a device.
constexpr std::uint64_t max_answer_after_ms = 86'400'000;

Result<SimDisk> read_disk(const json::Value& v, const std::string& where) {
    // Unknown keys and bad values are collected in `m.error` rather than returned at once, and the
    // first error is returned at the end. Missing keys take defaults: a SIM<number> interface
    // path, a descriptor built from "serial" unless "descriptor_hex" is given, a USB bus, and
    // media present.
    scenario::Members m(v, where,
                        {"number", "interface_path", "serial", "descriptor_hex", "model", "bus", "adapter_bus",
                         "removable_media", "media_present", "read_only", "offline", "bytes_read", "bytes_written",
                         "refuse_read_only", "answer_after_ms", "volumes"});
    SimDisk d;
    std::uint64_t number = m.required_u64("number");
    if (number > 0xFFFFFFFFu) m.fail_with(scenario::error(where + ".number", "out of range"));
    d.number = static_cast<std::uint32_t>(number);
    d.interface_path = m.string("interface_path", SimDisk::usbstor_path("SIM" + std::to_string(d.number)));
    d.descriptor =
        m.has("descriptor_hex") ? m.hex("descriptor_hex") : SimDisk::descriptor_with_serial(m.string("serial"));
    d.model = m.string("model", "Generic Flash Disk USB Device");
    d.bus = m.string("bus", "USB");
    if (m.has("adapter_bus")) d.adapter_bus = m.string("adapter_bus");
    d.removable_media = m.boolean("removable_media");
    d.media_present = m.boolean("media_present", true);
    // A fixed disk must have media. This is checked only while no earlier error was found.
    if (!m.error && !d.removable_media && !d.media_present) {
        m.fail_with(scenario::error(where + ".media_present", "false needs `removable_media`"));
    }
    d.read_only = m.boolean("read_only");
    d.offline = m.boolean("offline");
    d.counters.bytes_read = static_cast<std::int64_t>(m.u64("bytes_read"));
    d.counters.bytes_written = static_cast<std::int64_t>(m.u64("bytes_written"));
    if (m.has("refuse_read_only")) d.refuse_read_only = m.u32("refuse_read_only");
    const std::uint64_t answer_after_ms = m.u64("answer_after_ms");
    if (answer_after_ms > max_answer_after_ms) {
        m.fail_with(scenario::error(where + ".answer_after_ms", "more than a day"));
    }
    d.answer_after = std::chrono::milliseconds(std::min(answer_after_ms, max_answer_after_ms));
    if (m.has("volumes") && !m.error) {
        const auto& vols = m.at("volumes");
        if (!vols.is_array()) return fail(scenario::error(where + ".volumes", "expected a list"));
        // A partition starts at 1 MiB, or where the one before it ends.
        std::uint64_t next_offset = 1u << 20;
        for (std::size_t i = 0; i < vols.size(); ++i) {
            scenario::Members vm(vols[i], where + ".volumes[" + std::to_string(i) + "]",
                                 {"letter", "label", "file_system", "size", "free", "offset", "mounted", "held_open"});
            std::string letter = vm.required_string("letter");
            if (!vm.error && (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z')) {
                vm.fail_with(scenario::error(vm.where() + ".letter", "expected one letter from A to Z"));
            }
            // 'A' only fills the struct when the letter is empty; the error for it is already set
            // and fails the read below.
            SimVolume volume{letter.empty() ? 'A' : letter[0], vm.string("label"), vm.string("file_system", "NTFS"),
                             vm.u64("size"), vm.u64("free")};
            volume.offset = vm.u64("offset", next_offset);
            next_offset = volume.offset + volume.size;
            const std::string mounted = vm.string("mounted", "not_mounted");
            if (mounted == "read_write") {
                volume.mount = SimMount::read_write;
            } else if (mounted == "read_only") {
                volume.mount = SimMount::read_only;
            } else if (mounted != "not_mounted" && !vm.error) {
                vm.fail_with(scenario::error(vm.where() + ".mounted",
                                             "expected \"not_mounted\", \"read_write\" or \"read_only\""));
            }
            volume.held_open = vm.boolean("held_open");
            if (vm.error) return fail(*vm.error);
            d.volumes.push_back(std::move(volume));
        }
    }
    if (m.error) return fail(*m.error);
    return d;
}

}  // namespace

// Present disks are added without notifications, as if they were there from the start. A bad entry
// stops the load, but the disks added before it stay.
Result<void> Disks::load(const json::Value& section) {
    scenario::Members s(section, "disks", {"present", "timeline"});
    if (s.error) return fail(*s.error);
    if (s.has("present")) {
        const auto& present = s.at("present");
        if (!present.is_array()) return fail(scenario::error("disks.present", "expected a list"));
        for (std::size_t i = 0; i < present.size(); ++i) {
            auto d = read_disk(present[i], "disks.present[" + std::to_string(i) + "]");
            if (!d) return fail(d.error());
            add(std::move(*d));
        }
    }
    if (s.has("timeline")) {
        const auto& timeline = s.at("timeline");
        if (!timeline.is_array()) return fail(scenario::error("disks.timeline", "expected a list"));
        // Each event's "at_ms" counts from the clock at this load.
        SystemTime start = machine_.now();
        std::vector<TimelineEvent> events;
        for (std::size_t i = 0; i < timeline.size(); ++i) {
            scenario::Members e(timeline[i], "disks.timeline[" + std::to_string(i) + "]",
                                {"at_ms", "arrive", "leave", "mount", "insert_media", "eject_media"});
            using Kind = TimelineEvent::Kind;
            TimelineEvent ev;
            ev.at = e.required_time_after("at_ms", start);
            // An event must name exactly one kind. A second kind key counts as a second kind, so
            // the event fails.
            int kinds = 0;
            for (auto [name, kind] :
                 {std::pair{"arrive", Kind::arrive}, std::pair{"leave", Kind::leave}, std::pair{"mount", Kind::mount},
                  std::pair{"insert_media", Kind::insert_media}, std::pair{"eject_media", Kind::eject_media}}) {
                if (!e.has(name)) continue;
                ++kinds;
                ev.kind = kind;
            }
            if (!e.error && kinds != 1) {
                e.fail_with(scenario::error(
                    e.where(), "needs one of `arrive`, `leave`, `mount`, `insert_media` or `eject_media`"));
            }
            if (e.error) return fail(*e.error);
            if (ev.kind == Kind::arrive) {
                auto d = read_disk(e.at("arrive"), e.where() + ".arrive");
                if (!d) return fail(d.error());
                ev.arrive = std::move(*d);
            } else if (ev.kind == Kind::mount) {
                // A mount names a drive such as "E:": one upper-case letter and a colon.
                const std::string drive = e.string("mount");
                if (!e.error && (drive.size() != 2 || drive[0] < 'A' || drive[0] > 'Z' || drive[1] != ':')) {
                    e.fail_with(scenario::error(e.where() + ".mount", "expected a drive such as \"E:\""));
                }
                if (e.error) return fail(*e.error);
                ev.letter = drive[0];
            } else {
                ev.number = e.u32(ev.kind == Kind::leave          ? "leave"
                                  : ev.kind == Kind::insert_media ? "insert_media"
                                                                  : "eject_media");
                if (e.error) return fail(*e.error);
            }
            events.push_back(std::move(ev));
        }
        // Events are merged only after every one has parsed, so a bad event leaves the timeline
        // untouched. The stable sort keeps events with the same time in scenario order, including
        // relative to events from earlier loads.
        std::lock_guard lock(mutex_);
        for (auto& ev : events) timeline_.push_back(std::move(ev));
        std::stable_sort(timeline_.begin(), timeline_.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    }
    return {};
}

std::size_t Disks::apply_due_events() {
    std::size_t applied = 0;
    // Events are taken one at a time under the lock, and each is applied after unlocking, because
    // the handlers take the lock themselves and post notifications. An event whose time equals the
    // clock is due. An event is counted even when its disk or letter is absent.
    for (;;) {
        TimelineEvent ev;
        {
            std::lock_guard lock(mutex_);
            if (timeline_.empty() || timeline_.front().at > machine_.now()) break;
            ev = std::move(timeline_.front());
            timeline_.erase(timeline_.begin());
        }
        switch (ev.kind) {
            case TimelineEvent::Kind::arrive:
                arrive(std::move(*ev.arrive));
                break;
            case TimelineEvent::Kind::leave:
                leave(ev.number);
                break;
            case TimelineEvent::Kind::mount:
                mount(ev.letter);
                break;
            case TimelineEvent::Kind::insert_media:
                insert_media(ev.number);
                break;
            case TimelineEvent::Kind::eject_media:
                eject_media(ev.number);
                break;
        }
        ++applied;
    }
    return applied;
}

// The time of the earliest pending event, or nothing when the timeline is empty.
std::optional<SystemTime> Disks::next_event_time() const {
    std::lock_guard lock(mutex_);
    if (timeline_.empty()) return std::nullopt;
    return timeline_.front().at;
}

}  // namespace mwb::sim
