#pragma once
// The window's half of the disk guard. It starts the guard, hands it what the
// window asks (arming and disarming, the examiner's Block and Unblock, the
// disks a disk list names, the stored policies and the history's load, the
// counter polls), and takes in the guard's outcomes on the GUI thread in the
// order they were decided: each becomes its row's state and note, its audit
// entries and its history sighting. Every click and request names the row's
// attachment, and the guard refuses one that no longer names the disk on its
// number. At close it stops the intake, takes in what the disks still
// answer within their limits and audits every request left without an
// answer, so that nothing done goes unaudited before SessionEnd.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/connected_disks.hpp"
#include "app/disk_guard.hpp"
#include "audit_log/audit_entry.hpp"
#include "device_control/usb_volumes.hpp"
#include "platform/clock.hpp"
#include "pnp_listener/pnp_listener.hpp"
#include "records/history.hpp"

namespace mwb::app {

// How often the I/O counters of a blocked disk are sampled.
inline constexpr std::chrono::milliseconds counter_interval{500};

// How a row's note begins after a failed block; the error follows.
inline constexpr std::string_view block_failed_prefix = "block FAILED: ";

// The error of a request left without an answer at the end of the session:
// "{read-only|read-write} request to disk {} unanswered when the session
// ended: outcome unknown", or for one that never went out "... not sent: the
// session ended while the disk had not answered an earlier request".
std::string unanswered_text(const UnansweredOutcome& outcome);
// A block refused by a drive without its media (ERROR_NOT_READY), which is
// not shown as a failure: "disk {} has no media to switch read-only; while
// armed, media is blocked as it arrives ({error})".
std::string no_media_text(std::uint32_t disk_number, std::string_view error);

// How the close treats the requests in hand: each has the rest of its limit
// to answer, or (at the end of the desktop session) none.
enum class GuardClose : std::uint8_t {
    WithinLimits,
    Now
};

class GuardRecords {
public:
    // Where the outcomes are written.
    struct Sinks {
        ConnectedDisks& disks;
        const platform::Clock& clock;
        // The one road into the audit log.
        std::function<void(audit::AuditEvent)> audit;
        // An arrival's sighting for the device history: key, serial.
        std::function<void(const DeviceKey&, const std::string&)> sighting;
    };

    explicit GuardRecords(Sinks sinks) : sinks_(std::move(sinks)) {}
    GuardRecords(const GuardRecords&) = delete;
    GuardRecords& operator=(const GuardRecords&) = delete;
    // Stops the guard.
    ~GuardRecords();

    // Starts the guard's thread; `wake` is the GUI host's wake-up.
    void start(GuardPorts ports, std::function<void()> wake);
    // The listener's hand-off of disk arrivals and removals.
    DiskHandOff listener_hand_off() const;
    // False once the intake is closed.
    bool submit(GuardRequest request);

    void arm(bool armed);
    // The examiner's Block (the time it stands for) and Unblock of a row.
    void block(const RowId& row, std::uint32_t disk_number, std::int64_t arrived_at_unix_ms);
    void unblock(const RowId& row, std::uint32_t disk_number, std::string_view reason);
    // A disk list: each volume fills the row that holds its disk number; a
    // number no row holds is keyed by the guard, and its row made when the
    // guard answers.
    void merge_disk_list(const std::vector<UsbVolume>& volumes);
    // Asks for a counter sample of every blocked disk, at most once every
    // `counter_interval` by `now` (a clock that went back asks at once).
    // Returns how long until the next sample is due, when a disk is blocked.
    std::optional<std::chrono::milliseconds> poll_counters(SystemTime now);
    // The stored policies changed; `loaded` once the history's load ended.
    void publish(const records::HistoryStore* history, bool loaded);
    // The history has loaded: the disks that arrived before are decided again.
    void redecide();

    // Takes in every outcome sent so far. True when one of them was a disk
    // arriving or leaving (the disk list is due again; a disk met through a
    // list came with its volumes).
    bool take_in();
    // Waits (at most `timeout`) until the guard has answered every request
    // handed to it so far, without taking anything in. False when the time
    // ran out.
    bool wait_idle(std::chrono::milliseconds timeout) { return guard_->wait_idle(timeout); }
    // Whether the guard still takes requests (until the close stops them).
    bool intake_open() const { return guard_ && guard_->intake_open(); }
    // Closing: the intake stops; the requests in hand are waited for up to
    // their limits (not at all when `how` is Now) and their outcomes taken
    // in; then every request still without an answer is audited.
    void close(GuardClose how = GuardClose::WithinLimits);

private:
    void take_in(GuardOutcome outcome, bool& device_event);
    void take_in_arrival(const ArrivalOutcome& o);
    void take_in_met(const MetOutcome& o);
    void take_in_switch(const SwitchOutcome& o);
    // The outcome of a read-only request: the row, DeviceBlocked or
    // BlockFailed, a fresh counter baseline. `note` replaces the timing as
    // the row's note after a successful block.
    void record_block(const RowId& row, std::uint32_t disk_number, const Result<BlockTiming>& timing,
                      const std::optional<std::string>& note, std::optional<DiskPerformance> sample);
    // The outcome of a block or unblock on its row, when it has one: its
    // state (when given: a success, which clears a failed block), the time
    // of the action and the note.
    void note_action(const RowId& row, std::optional<DiskRowState> state, std::string note);
    // Marks the row when a volume of the disk stayed mounted at the switch.
    void note_volume_held(const RowId& row, const BlockTiming& timing);
    void block_failed(const RowId& row, std::uint32_t disk_number, const std::string& error);
    void unblock_failed(const RowId& row, std::uint32_t disk_number, const std::string& error);
    void fill_volume(DiskRow& row, const UsbVolume& v);
    std::int64_t now_seconds() const;

    Sinks sinks_;
    std::shared_ptr<DiskGuard> guard_;
    std::optional<Channel<GuardOutcome>::Receiver> outcomes_;
    std::chrono::milliseconds limit_ = answer_limit;
    bool history_loaded_ = false;
    bool closed_ = false;
    // The volumes of disk numbers the guard is keying, by number.
    std::map<std::uint32_t, UsbVolume> waiting_volumes_;
    std::optional<SystemTime> last_poll_;
};

}  // namespace mwb::app
