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
// Answers from the disks' state: powershell's query of the USB disks' volumes
// (a command whose script asks for Win32_DiskDrive) lists, one line per
// volume, "index|E:|label|file system|size|free|model" followed by CR LF.
//
// Effects recorded:
//   disk N read-only on|off [persistent]
//   disk N offline on|off [persistent]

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

struct SimVolume {
    char letter = 'E';
    std::string label;
    std::string file_system;
    std::uint64_t size = 0;
    std::uint64_t free = 0;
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

    // Scenario section "disks": {"present": [disk…], "timeline": [{"at_ms": n,
    // "arrive": disk} | {"at_ms": n, "leave": number}…]} where at_ms counts
    // from the machine's clock when the scenario is loaded and a disk is
    // {"number", "interface_path", "serial", "descriptor_hex", "model", "bus",
    //  "read_only", "offline", "bytes_read", "bytes_written",
    //  "refuse_read_only", "answer_after_ms", "volumes":
    //  [{"letter", "label", "file_system", "size", "free"}…]}.
    Result<void> load(const json::Value& section);
    // Applies the timeline events whose time has come by the machine's clock;
    // returns how many.
    std::size_t apply_due_events();
    std::optional<SystemTime> next_event_time() const;
    // The run is ending: the requests waiting for a slow disk, and every one
    // made to a slow disk after, fail at once (ERROR_DEVICE_NOT_CONNECTED),
    // so that their threads can be joined.
    void end_waits();

    Result<std::unique_ptr<platform::Device>> open(std::string_view path, platform::DeviceAccess access) override;

private:
    friend class SimDevice;
    struct TimelineEvent {
        SystemTime at;
        std::optional<SimDisk> arrive;
        std::uint32_t leave = 0;
    };

    Result<std::string> answer(std::uint32_t number, platform::DeviceAccess access, std::uint32_t code,
                               std::string_view input, std::size_t output_size);
    // Waits the disk's answer_after, unless the waits have ended.
    Result<void> wait_answer(std::uint32_t number);
    std::string volume_lines() const;

    Machine& machine_;
    Notifications& notifications_;
    mutable std::mutex mutex_;
    std::condition_variable answers_ended_;
    bool waits_ended_ = false;
    std::map<std::uint32_t, SimDisk> disks_;
    std::vector<TimelineEvent> timeline_;  // in time order
};

}  // namespace mwb::sim
