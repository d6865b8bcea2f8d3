#pragma once
// The simulated machine's disks: numbered physical disks with an interface
// path, the storage descriptor that holds their serial number, the read-only
// and offline attributes, I/O counters and volumes. They answer the control
// requests of the device I/O port as a Windows disk does, checking each
// request's bytes and the access its handle was opened with.
//
// Disks arrive and leave either at once (`arrive`, `leave`) or on the
// scenario's timeline, and each arrival or departure queues the notifications
// Windows would send: the disk interface then its volumes on arrival, the
// volumes then the disk interface on departure.
//
// Volumes behave as Windows' file systems do. A volume of an online disk
// (with its media in, for a drive of removable media) mounts on its first
// open for reading (Explorer, AutoPlay, an indexer; or the scenario's
// `mount` event): read-write when its disk is writable, read-only when it is
// read-only. Switching the disk read-only does not remount a volume mounted
// already; a dismount (FSCTL_LOCK_VOLUME then FSCTL_DISMOUNT_VOLUME through a
// volume handle \\.\E:) unmounts it, and its next open mounts it anew. A
// volume held open by another program cannot be locked. Taking the disk
// offline dismounts its volumes, a read-write mount flushing to the disk
// first. Opening a volume without access (for queries) mounts nothing.
//
// A drive of removable media (a card reader's slot) keeps its disk while its
// media comes and goes: inserting or ejecting posts only the volume
// notifications (DBTF_MEDIA), no disk-interface one. Without media its
// volumes are absent, and it refuses the read-only attribute and the
// writability query (ERROR_NOT_READY).
//
// Answers from the disks' state: powershell's query of the USB disks' volumes
// lists, one line per volume, "index|E:|label|file system|size|free|model"
// followed by CR LF: the disks whose adapter is on USB for a script that asks
// MSFT_Disk, the disks whose own bus is USB for one that asks Win32_DiskDrive
// (its InterfaceType; a disk behind the USB Attached SCSI driver says SCSI).
//
// Effects recorded:
//   disk N read-only on|off [persistent]
//   disk N offline on|off [persistent]
//   volume E: mounted read-write: dirty bit set
//   volume E: mounted read-only
//   volume E: flushed to disk N and dismounted   (its writes reached the disk)
//   volume E: flush refused by read-only disk N; dismounted
//   volume E: dismounted
//   disk N media inserted|ejected

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/time.hpp"
#include "platform/device_io.hpp"

namespace mwb::sim {

class Machine;
class Notifications;
class Programs;

enum class SimMount : std::uint8_t {
    not_mounted,
    read_write,
    read_only
};

struct SimVolume {
    char letter = 'E';
    std::string label;
    std::string file_system;
    std::uint64_t size = 0;
    std::uint64_t free = 0;
    // Its partition's place on the disk, in bytes.
    std::uint64_t offset = 0;
    SimMount mount = SimMount::not_mounted;
    // Another program holds it open: it cannot be locked.
    bool held_open = false;
};

struct SimDiskCounters {
    std::int64_t bytes_read = 0;
    std::int64_t bytes_written = 0;
    std::uint32_t read_count = 0;
    std::uint32_t write_count = 0;
};

struct SimDisk {
    std::uint32_t number = 0;
    std::string interface_path;
    // The STORAGE_DEVICE_DESCRIPTOR the property query answers with.
    std::string descriptor;
    std::string model;
    std::string bus = "USB";
    // The bus of the disk's adapter (when not given, `bus`): USB also for a
    // disk behind the USB Attached SCSI driver, whose own bus is SCSI.
    std::optional<std::string> adapter_bus;
    // A drive of removable media, and whether its media is in.
    bool removable_media = false;
    bool media_present = true;
    bool read_only = false;
    bool offline = false;
    SimDiskCounters counters;
    std::vector<SimVolume> volumes;
    // Control requests this disk refuses: control code → Windows error.
    std::map<std::uint32_t, std::uint32_t> refused_requests;
    // How far the machine's clock moves while the disk answers a request.
    std::chrono::milliseconds request_time{0};
    // The Windows error that every request setting the read-only attribute
    // fails with (a refused block); clearing it is not refused.
    std::optional<std::uint32_t> refuse_read_only;
    // Answers a request setting the read-only attribute with success but
    // leaves the attribute as it was (a device or filter that ignores it).
    bool ignores_read_only = false;
    // Real time that every operation on the disk (the serial query, each
    // switch, a counter sample: the first control request through each
    // handle) takes before it is answered (a failing or hostile device); the
    // machine's clock does not move for it. The disk-number query is answered
    // at once: the disk class driver answers it from what it holds, without
    // asking the device.
    std::chrono::milliseconds answer_after{0};

    // A descriptor of a USB flash disk whose serial number is `serial`
    // (no serial at all when it is empty).
    static std::string descriptor_with_serial(std::string_view serial);
    // \\?\usbstor#disk&ven_generic&prod_flash_disk&rev_1.00#<tag>&0#{disk class}
    static std::string usbstor_path(std::string_view tag);
    // Its volumes are there: online, and its media in.
    bool volumes_present() const { return !offline && (!removable_media || media_present); }
};

class Disks final : public platform::DeviceIo {
public:
    Disks(Machine& machine, Notifications& notifications, Programs& programs);

    // A disk present from the start: no notifications.
    void add(SimDisk disk);
    // A disk that arrives now, with its notifications.
    void arrive(SimDisk disk);
    // The disk leaves now, with its notifications; false when there is none.
    bool leave(std::uint32_t number);

    std::optional<SimDisk> disk(std::uint32_t number) const;
    // Takes a present disk offline or brings it online as diskpart does: its
    // volumes leave or arrive with their notifications; false when there is
    // no such disk.
    bool set_offline(std::uint32_t number, bool offline);
    // Changes a present disk (its counters, say) without notifications.
    bool modify(std::uint32_t number, const std::function<void(SimDisk&)>& change);
    // A program opens the volume (Explorer, AutoPlay): it mounts unless it is
    // mounted; false when no present volume has that letter.
    bool mount(char letter);
    // Media goes into or out of a drive of removable media, with the volume
    // notifications; false when there is no such drive or nothing changes.
    bool insert_media(std::uint32_t number);
    bool eject_media(std::uint32_t number);

    // Scenario section "disks": {"present": [disk…], "timeline": [{"at_ms": n,
    // "arrive": disk} | {"at_ms": n, "leave": number} | {"at_ms": n, "mount":
    // "E:"} | {"at_ms": n, "insert_media": number} | {"at_ms": n,
    // "eject_media": number}…]} where at_ms counts from the machine's clock
    // when the scenario is loaded and a disk is
    // {"number", "interface_path", "serial", "descriptor_hex", "model", "bus",
    //  "adapter_bus", "removable_media", "media_present", "read_only",
    //  "offline", "bytes_read", "bytes_written", "refuse_read_only",
    //  "answer_after_ms", "volumes": [{"letter", "label", "file_system",
    //  "size", "free", "offset", "mounted", "held_open"}…]}.
    Result<void> load(const json::Value& section);
    // Applies the timeline events whose time has come by the machine's clock;
    // returns how many.
    std::size_t apply_due_events();
    std::optional<SystemTime> next_event_time() const;
    // The run is ending: the requests waiting for a slow disk, and every one
    // made to a slow disk after, fail at once (ERROR_DEVICE_NOT_CONNECTED),
    // so that their threads can be joined.
    void end_waits();
    // PowerShell is held to Constrained Language Mode (a WDAC or AppLocker
    // policy): the volume query's .NET calls are refused as PowerShell
    // refuses them, and a script reads the mode from
    // `$ExecutionContext.SessionState.LanguageMode`.
    void set_constrained_language(bool constrained);

    Result<std::unique_ptr<platform::Device>> open(std::string_view path, platform::DeviceAccess access) override;

private:
    friend class SimDevice;
    friend class SimVolumeDevice;
    struct TimelineEvent {
        enum class Kind : std::uint8_t {
            arrive,
            leave,
            mount,
            insert_media,
            eject_media
        };
        SystemTime at;
        Kind kind = Kind::arrive;
        std::optional<SimDisk> arrive;
        std::uint32_t number = 0;  // leave, insert_media, eject_media
        char letter = 'A';         // mount
    };

    Result<std::string> answer(std::uint32_t number, platform::DeviceAccess access, std::uint32_t code,
                               std::string_view input, std::size_t output_size);
    Result<std::string> answer_volume(char letter, bool& locked, std::uint32_t code, std::size_t output_size);
    // The present volume with that letter and its disk (with the lock held).
    std::pair<SimDisk*, SimVolume*> find_volume(char letter);
    // Mounts it unless mounted; returns the effect (with the lock held).
    static std::string mount_now(const SimDisk& d, SimVolume& v);
    // Dismounts every mounted volume of the disk; returns the effects (with
    // the lock held).
    static std::vector<std::string> dismount_all(SimDisk& d);
    void record_all(std::vector<std::string> effects);
    // Waits the disk's answer_after, unless the waits have ended.
    Result<void> wait_answer(std::uint32_t number);
    // The volume query's lines of the disks that `listed` selects.
    std::string volume_lines(const std::function<bool(const SimDisk&)>& listed) const;

    Machine& machine_;
    Notifications& notifications_;
    mutable std::mutex mutex_;
    std::condition_variable answers_ended_;
    bool waits_ended_ = false;
    bool constrained_language_ = false;
    std::map<std::uint32_t, SimDisk> disks_;
    std::vector<TimelineEvent> timeline_;  // in time order
};

}  // namespace mwb::sim
