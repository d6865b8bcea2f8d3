#pragma once
// The disk guard: the one thread that sends read-only and read-write
// requests to disks. The PnP listener hands it every disk arrival and
// removal directly; the examiner's Block and Unblock reach it as requests
// from the GUI thread. It handles them one at a time, in the order they
// came, so two requests for one disk never cross, and it never waits for
// the window: an arrival is keyed (serial query), decided from the latest
// snapshot that the GUI thread published (armed state, stored policies,
// whether the history is loaded) and switched read-only at once. Each
// outcome goes back to the GUI thread, which writes the rows, the audit
// log and the history from it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/arrival_decision.hpp"
#include "base/channel.hpp"
#include "base/result.hpp"
#include "device_control/device_key.hpp"
#include "device_control/physical_disk.hpp"
#include "platform/clock.hpp"
#include "platform/device_io.hpp"
#include "pnp_listener/pnp_listener.hpp"
#include "records/history.hpp"

namespace mwb::app {

// What the guard decides from; the GUI thread publishes a new one whenever
// one of its parts changes.
struct GuardSnapshot {
    bool armed = false;
    // False until the history's load has ended (in success or not): until
    // then every disk is decided as one without a stored policy.
    bool history_loaded = false;
    // The stored policies other than Ask.
    std::shared_ptr<const std::map<DeviceKey, records::Policy>> policies;
};

// The policies of `store` that are not Ask.
std::shared_ptr<const std::map<DeviceKey, records::Policy>> stored_policies(const records::HistoryStore* store);

// --- requests ----------------------------------------------------------------

// The examiner's Block (read_only) or Unblock of the disk that `attachment`
// names (0: a disk met through a disk list, not through an arrival).
struct SwitchRequest {
    DeviceKey key = DeviceKey::composite(0, 0, 0);
    std::uint32_t disk_number = 0;
    std::uint64_t attachment = 0;
    bool read_only = true;
    std::int64_t arrived_at_unix_ms = 0;  // Block: the time the click stands for
    std::string reason;                   // Unblock
};
// The history has loaded: the disks that arrived before are decided again.
struct RedecideRequest {};
// Whether disks met through a disk list are still attached (after a removal
// the guard could not name).
struct ProbeRequest {
    struct Disk {
        DeviceKey key = DeviceKey::composite(0, 0, 0);
        std::uint32_t disk_number = 0;
    };
    std::vector<Disk> disks;
};

using GuardRequest = std::variant<DiskArrived, DiskRemoved, SwitchRequest, RedecideRequest, ProbeRequest>;

// --- outcomes ----------------------------------------------------------------

// One arrival as the guard handled it. Without a disk number only `event` is
// set. `timing` is present when a block was requested.
struct ArrivalOutcome {
    DiskArrived event;
    std::optional<DeviceKey> key;
    std::string serial;  // as queried; empty after a failed query
    std::uint64_t attachment = 0;
    bool decided_armed = false;  // the snapshot's armed state at the decision
    ArrivalDecision decision;
    std::optional<Result<BlockTiming>> timing;
};
// A block or unblock outcome that is not an arrival's: the examiner's
// request, or the block of a disk decided again once the history loaded.
// `refused` says why no request went out.
struct SwitchOutcome {
    SwitchRequest request;
    std::optional<std::string> refused;
    std::optional<Result<BlockTiming>> timing;
    bool redecided = false;
};
// A removal: the disk the path named at its arrival, when known.
struct RemovalOutcome {
    DiskRemoved event;
    std::optional<DeviceKey> key;
    std::optional<std::uint32_t> disk_number;
    std::uint64_t attachment = 0;
};
struct ProbeOutcome {
    std::vector<ProbeRequest::Disk> departed;
};

using GuardOutcome = std::variant<ArrivalOutcome, SwitchOutcome, RemovalOutcome, ProbeOutcome>;

// The refusal texts of an examiner's request.
std::string removed_text(std::uint32_t disk_number);  // "disk {} was removed"
std::string other_device_text(std::uint32_t disk_number, const DeviceKey& found);
// "disk {} now holds a disk that arrived after the click"
std::string newer_arrival_text(std::uint32_t disk_number);

struct GuardPorts {
    platform::DeviceIo& devices;
    const platform::Clock& clock;
};

class DiskGuard {
public:
    // `wake` is called after each outcome is sent (the GUI host's wake-up).
    DiskGuard(GuardPorts ports, Channel<GuardOutcome>::Sender outcomes, std::function<void()> wake);
    DiskGuard(const DiskGuard&) = delete;
    DiskGuard& operator=(const DiskGuard&) = delete;

    // The thread's body: handles requests until `stop`.
    void run();
    // Ends `run` after the request in hand; later requests are refused.
    void stop();

    // False once stopped. Thread-safe.
    bool submit(GuardRequest request);
    void publish(GuardSnapshot snapshot);
    GuardSnapshot snapshot() const;
    // Waits until every request submitted so far has its outcome sent;
    // false when `timeout` passed first.
    bool wait_idle(std::chrono::milliseconds timeout);

    // Handles one request on the calling thread (the guard's own).
    void handle(GuardRequest request);

private:
    struct Attachment {
        std::uint64_t id = 0;
        DeviceKey key = DeviceKey::composite(0, 0, 0);
        std::string path;
        std::int64_t arrived_at_unix_ms = 0;
        bool departed = false;
        bool blocked = false;
        bool before_history = false;  // decided before the history loaded
    };

    void arrive(const DiskArrived& e);
    void remove(const DiskRemoved& e);
    void switch_disk(const SwitchRequest& r);
    void redecide();
    void probe(const ProbeRequest& r);
    void send(GuardOutcome outcome);
    // The decision for a disk of `key`, from the current snapshot.
    ArrivalDecision decide(const GuardSnapshot& s, const DeviceKey& key) const;
    std::optional<std::string> refusal(const SwitchRequest& r);

    GuardPorts ports_;
    Channel<GuardOutcome>::Sender outcomes_;
    std::function<void()> wake_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<GuardRequest> queue_;
    std::uint64_t submitted_ = 0;
    std::uint64_t done_ = 0;
    bool stopped_ = false;
    GuardSnapshot snapshot_;

    // The guard thread's own state.
    std::uint64_t next_attachment_ = 0;
    std::map<std::uint32_t, Attachment> by_number_;
    // Serial keys the examiner unblocked in this run (and nothing blocked
    // since): an Ask disk of such a key is not blocked when it comes back.
    std::set<DeviceKey> unblocked_;
};

}  // namespace mwb::app
