#pragma once
// The disk guard: the one sender of every request to a USB disk (disk-number
// and serial queries, read-only and read-write requests, counter samples).
// The PnP listener hands it every disk arrival and removal directly, as the
// interface path and the time its notification came, without asking the disk
// anything (a slow disk would hold every later notification in the
// listener's queue, and the wait would fall outside their audited race
// windows); the window hands
// it arming and disarming, the examiner's Block and Unblock, the disks a disk
// list names, the history's load and the counter polls.
//
// One order. Every decision is made with the guard's lock held, and each
// outcome is sent before the lock is let go, so the outcome channel (and the
// audit log written from it) follows the order of the decisions. A request
// is decided as it is handed over (`submit`), on the thread that hands it:
// which attachment a disk number holds, whether an examiner's request still
// names the disk on its number, the armed state, which only arming requests
// change. A disk's answer is decided on the lane that received it, at once:
// an arrival's key and decision come from the armed state and the stored
// policies the window publishes as they stand when its serial answers. So an
// arrival decided before an arming reads before it, and one decided after
// reads after it and is blocked.
//
// No disk waits for another: each attachment (one arrival of one disk) with
// work in hand has a lane, a queue served by one thread of its own, which
// sends that attachment's requests one at a time in the order they were
// decided (so two requests for one disk never cross), while other lanes are
// served side by side; a disk given the number of one that left never waits
// behind the departed disk's unanswered request. An arrival that comes
// without its disk number (the listener's) first has a lane of its interface
// path, which asks the disk its number. A removal is bound when it is handed
// over to the arrival it follows; while that arrival's number or serial is
// being asked it waits behind on its lane, so its outcome follows the
// arrival's. Once the number answers, the arrival's attachment gets its lane
// and the thread that asked goes on to serve it, and the path's lane goes. A number query without an answer by
// the limit is reported as an arrival without a number, and its late answer
// goes on as an arrival when it comes. The lane's
// thread also decides what its disk answered and sends the request that
// follows, so an arrival's number query, its serial query, its decision and
// its read-only request go out back to back on one thread. The switch follows the serial
// query even while armed: the decision needs the key (a disk the examiner
// unblocked in this run, or one whose stored policy keeps it writable, is not
// switched at all). A thread whose lane has run dry waits, on a condition
// variable of its own, to be handed the next lane that needs a thread, and
// one thread always waits (a spare is started as the last waiting one is
// handed a lane), so an arrival wakes one waiting thread and no other
// rather than waiting for a thread to start; a waiting thread that is not
// the last ends when no lane came for a while. The guard's own thread only
// watches the limits: a request without
// an answer after the answer limit is reported at once (NoAnswerOutcome) and
// its late answer when it comes; an arrival whose serial query has no answer
// by then is decided as a disk whose serial query failed (its key has no
// serial).
//
// Closing stops the intake (submit refuses), lets the requests in hand
// answer up to their limits, then reports every read-only or read-write
// request still unanswered or never sent (UnansweredOutcome) and sends
// nothing more.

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
#include <string_view>
#include <variant>
#include <vector>

#include "app/arrival_decision.hpp"
#include "app/threads.hpp"
#include "base/channel.hpp"
#include "base/result.hpp"
#include "device_control/device_key.hpp"
#include "device_control/physical_disk.hpp"
#include "platform/clock.hpp"
#include "platform/device_io.hpp"
#include "pnp_listener/pnp_listener.hpp"
#include "records/history.hpp"

namespace mwb::app {

// How long a disk has to answer one request before the guard says so.
inline constexpr std::chrono::milliseconds answer_limit{10'000};

// What the guard decides from besides the armed state; the GUI thread
// publishes a new one whenever one of its parts changes.
struct GuardSnapshot {
    // False until the history's load has ended (in success or not): until
    // then every disk is decided as one without a stored policy.
    bool history_loaded = false;
    // The stored policies other than Ask.
    std::shared_ptr<const std::map<DeviceKey, records::Policy>> policies;
};

// The policies of `store` that are not Ask.
std::shared_ptr<const std::map<DeviceKey, records::Policy>> stored_policies(const records::HistoryStore* store);

// --- requests ----------------------------------------------------------------

// Arming or disarming: disks decided from now on are decided by it.
struct ArmRequest {
    bool armed = false;
};
// A read-only (Block) or read-write (Unblock) request for the disk that
// `attachment` names on `disk_number`.
struct SwitchRequest {
    DeviceKey key = DeviceKey::composite(0, 0, 0);
    std::uint32_t disk_number = 0;
    std::uint64_t attachment = 0;
    bool read_only = true;
    std::int64_t arrived_at_unix_ms = 0;  // Block: the time the request stands for
    std::string reason;                   // Unblock
};
// The history has loaded: the disks that arrived before are decided again.
struct RedecideRequest {};
// A disk list names `disk_number`: the guard keys the disk it holds and
// gives it an attachment, unless an arrival did.
struct MeetRequest {
    std::uint32_t disk_number = 0;
};
// A fresh I/O counter sample of each of these disks (while blocked).
struct SampleRequest {
    std::vector<std::uint32_t> disk_numbers;
};

// A media arrival (VolumeArrived with `media`): while armed, each disk its
// volumes are on that is not read-only arrives anew, as any disk arrives (a
// card inserted into an attached reader).
using GuardRequest = std::variant<DiskArrived, DiskRemoved, ArmRequest, SwitchRequest, RedecideRequest, MeetRequest,
                                  SampleRequest, VolumeArrived>;

// --- outcomes ----------------------------------------------------------------

struct ArmOutcome {
    bool armed = false;
};
// One arrival as the guard decided it. Without a disk number only `event`,
// `decided_armed` and why the number is unknown are set. When
// `decision.block` is set a SwitchOutcome (origin Arrival) follows.
struct ArrivalOutcome {
    DiskArrived event;
    std::optional<DeviceKey> key;
    std::string serial;  // as queried; empty after a failed or unanswered query
    std::uint64_t attachment = 0;
    bool decided_armed = false;  // the armed state at the decision
    ArrivalDecision decision;
    bool serial_unanswered = false;  // decided at the answer limit
    // Without a disk number: its query had no answer by the limit (a late
    // answer follows as an arrival of its own), or why it failed (a path
    // that names no device included: a removal follows if the disk has gone).
    bool number_unanswered = false;
    std::optional<std::string> number_error;
};
// A disk a disk list named, keyed and given an attachment.
struct MetOutcome {
    std::uint32_t disk_number = 0;
    DeviceKey key = DeviceKey::composite(0, 0, 0);
    std::string serial;
    std::uint64_t attachment = 0;
};
enum class SwitchOrigin : std::uint8_t {
    Examiner,   // Block or Unblock
    Arrival,    // an arrival's block
    Redecided,  // the block of a disk decided again once the history loaded
};
// A read-only or read-write request's outcome. `refused` says why no request
// went out; otherwise `timing` is the disk's answer.
struct SwitchOutcome {
    SwitchRequest request;
    SwitchOrigin origin = SwitchOrigin::Examiner;
    std::optional<std::string> refused;
    std::optional<Result<BlockTiming>> timing;
    // The row's note after a successful block, when it is not the timing.
    std::optional<std::string> note;
    // A counter sample taken right after a successful block (counters on).
    std::optional<DiskPerformance> sample;
    bool late = false;  // its NoAnswerOutcome went before
};
// A read-only or read-write request without an answer after the limit.
struct NoAnswerOutcome {
    SwitchRequest request;
};
// A removal: the disk and attachment the path named at its arrival, or
// (without a key) a removal the guard could not name.
struct RemovalOutcome {
    std::optional<DeviceKey> key;
    std::uint32_t disk_number = 0;
    std::uint64_t attachment = 0;
    std::string path;  // the removal's interface path (empty for a disk met through a disk list)
};
struct SampleOutcome {
    std::uint32_t disk_number = 0;
    std::uint64_t attachment = 0;
    DiskPerformance sample;
};
// At close: a read-only or read-write request that had no answer (`sent`) or
// was never sent.
struct UnansweredOutcome {
    SwitchRequest request;
    bool sent = false;
};
// The last outcome after a close: nothing follows it.
struct ClosedOutcome {};

using GuardOutcome = std::variant<ArmOutcome, ArrivalOutcome, MetOutcome, SwitchOutcome, NoAnswerOutcome,
                                  RemovalOutcome, SampleOutcome, UnansweredOutcome, ClosedOutcome>;

// The refusal texts of a request.
std::string removed_text(std::uint32_t disk_number);  // "disk {} was removed"
std::string not_met_text(std::uint32_t disk_number);  // "disk {} was not met in this run"
// "disk {} now holds another device: {key}"
std::string other_device_text(std::uint32_t disk_number, const DeviceKey& found);
// "disk {} now holds another attachment": the number holds a disk that
// arrived after the one the request was made for.
std::string other_attachment_text(std::uint32_t disk_number);
// "no answer from disk {} after 10 s" (the limit in seconds, or in
// milliseconds when it is not whole seconds)
std::string no_answer_text(std::uint32_t disk_number, std::chrono::milliseconds limit = answer_limit);
// The same for a disk known by its interface path: "no answer from disk
// {path} after 10 s".
std::string no_answer_text(std::string_view path, std::chrono::milliseconds limit = answer_limit);
// "disk number of {path} not read: {error}"
std::string number_not_read_text(std::string_view path, std::string_view error);
// The error of a failed block of a disk whose number is unknown: "no number:
// {text}" (its entry's disk_number, which cannot be left out, is 0).
std::string no_number_text(std::string_view text);

struct GuardPorts {
    platform::DeviceIo& devices;
    const platform::Clock& clock;
    ThreadStarter& threads;
    // Whether a counter sample is taken after each successful block.
    bool counters_on = false;
    std::chrono::milliseconds limit = answer_limit;
};

class DiskGuard : public std::enable_shared_from_this<DiskGuard> {
public:
    // `wake` is called after each outcome is sent (the GUI host's wake-up).
    // Made through std::make_shared: its lanes keep it alive.
    DiskGuard(GuardPorts ports, Channel<GuardOutcome>::Sender outcomes, std::function<void()> wake);
    ~DiskGuard();
    DiskGuard(const DiskGuard&) = delete;
    DiskGuard& operator=(const DiskGuard&) = delete;

    // The guard thread's body: watches the limits of the requests in hand
    // until `stop` or the close.
    void run();
    // Ends `run`; no request goes out after. Thread-safe.
    void stop();

    // Decides `request` at once (its requests to the disk go to the disk's
    // lane). False once the intake is closed. Thread-safe.
    bool submit(GuardRequest request);
    void publish(GuardSnapshot snapshot);
    // Waits until every request submitted so far has been answered (or
    // refused) and its outcome sent; false when `timeout` passed first.
    bool wait_idle(std::chrono::milliseconds timeout);
    // The same until the clock's monotonic time reaches `until` (a step of
    // the clock past it ends the wait).
    void wait_idle_until(platform::SteadyTime until);
    // False once `close_intake` or `stop` ran. Thread-safe.
    bool intake_open() const;

    // Closing, first step: submit refuses from now on. Returns when the wait
    // for the requests in hand should end at the latest: each request sent
    // has until its own limit, one not yet sent until the limit from now.
    platform::SteadyTime close_intake();
    // Closing, last step: sends an UnansweredOutcome for every read-only or
    // read-write request still in hand (an arrival whose serial query is
    // unanswered is decided first), then ClosedOutcome; nothing goes out
    // after.
    void finish();

private:
    struct Attachment {
        std::uint64_t id = 0;
        std::uint32_t disk_number = 0;
        std::optional<DeviceKey> key;  // absent until the arrival is decided
        std::string serial;
        std::string path;  // empty for a disk met through a disk list
        std::int64_t arrived_at_unix_ms = 0;
        bool departed = false;
        bool blocked = false;
        bool before_history = false;  // decided before the history loaded
        bool switch_asked = false;    // its arrival, the examiner or a redecision asked for a switch
        // The lane its requests go to: its own, or that of the attachment its
        // number held before while no removal of that one was heard (two
        // requests to what may be one disk never cross).
        std::uint64_t lane = 0;
        bool removal_heard = false;
        // The counts of the last counter sample the window was sent since its
        // last block: a sample that changes none of them is not sent.
        std::optional<DiskPerformance> last_sample;
    };
    // An arrival whose disk number is being asked on its path's lane.
    struct NumberQuery {
        DiskArrived event;
        std::optional<Result<std::uint32_t>> number;  // written by the lane's thread alone, before `then`
        bool reported = false;                        // as an arrival without a number
        bool done = false;
        std::optional<std::uint64_t> attachment;  // once its number answered
        bool removal_heard = false;
    };
    // An arrival whose serial query is in hand.
    struct PendingArrival {
        std::uint64_t attachment = 0;
        DiskArrived event;
        bool decided = false;
    };
    // One request to one disk, sent by its lane.
    struct Job {
        // On the lane's thread with the lock held, just before `work`: false
        // when nothing is to be sent.
        std::function<bool()> check;
        // On the lane's thread without the lock: talks to the disk.
        std::function<void()> work;
        // On the lane's thread with the lock held, after `work` answered.
        std::function<void()> then;
        // On the guard's thread with the lock held, when the limit passed
        // before the answer (may be empty).
        std::function<void()> no_answer;
        // With the lock held, at close, while it is queued or unanswered (may
        // be empty).
        std::function<void()> at_close;
        // The read-only or read-write request it carries, reported at close.
        std::optional<SwitchRequest> request;
        // An arrival's serial query: decided at close if still unanswered.
        std::shared_ptr<PendingArrival> arrival;
        bool sample = false;
        std::optional<platform::SteadyTime> sent_at;
        bool limit_reported = false;
    };
    struct Lane {
        std::deque<std::shared_ptr<Job>> queue;
        std::shared_ptr<Job> current;
        bool served = false;  // a thread serves it, and takes what is queued next
    };
    // An attachment's lane (its requests never wait behind another
    // attachment's, even one that held the same number), the lane of a disk
    // number a disk list names and the guard is keying, or the lane of an
    // interface path whose number is being asked.
    using LaneKey = std::variant<std::uint64_t, std::uint32_t, std::string>;
    // The lane of attachment `id`'s requests.
    LaneKey attachment_lane(std::uint64_t id) const {
        auto a = attachments_.find(id);
        return LaneKey{std::in_place_index<0>, a == attachments_.end() ? id : a->second.lane};
    }
    // A new attachment on `disk_number`: its lane, and it holds the number.
    Attachment& add_attachment(Attachment a);
    static LaneKey meeting_lane(std::uint32_t disk_number) { return LaneKey{std::in_place_index<1>, disk_number}; }
    // A lane's thread while it waits for a lane to serve.
    struct Runner {
        std::condition_variable handed;  // this thread's own
        std::optional<LaneKey> lane;
    };

    // All below run with `mutex_` held.
    void handle(GuardRequest& request);
    void arrive(const DiskArrived& e);
    // Asks the disk at `e.path` its number on the path's lane, then arrives.
    void ask_number(const DiskArrived& e);
    // Returns the new attachment's id.
    std::uint64_t arrive_numbered(const DiskArrived& e);
    // The arrival of a disk whose number is unknown: recorded, never switched.
    // `error` says why its query failed, when it did.
    void arrived_unnumbered(const DiskArrived& e, bool unanswered = false,
                            std::optional<std::string> error = std::nullopt);
    void decide_arrival(const std::shared_ptr<PendingArrival>& p, const Result<std::string>& serial, bool answered);
    void media_arrived(const VolumeArrived& e);
    // A removal departs the arrival it follows, bound when it is handed
    // over: the attachment its path names then, or the arrival whose number
    // is being asked on that path. Never whatever holds the path by the time
    // it runs: the disk may have come back as another attachment.
    void remove(const DiskRemoved& e);
    // Departs the attachment `id`; while its serial is still being asked, the
    // removal waits behind on its lane so that its outcome follows the
    // arrival's.
    void depart(std::uint64_t id, const std::string& path);
    // A removal of a path no arrival of this run holds.
    void remove_unnamed(const std::string& path);
    void examiner_switch(const SwitchRequest& r);
    void enqueue_switch(SwitchRequest r, SwitchOrigin origin, std::optional<std::string> note, bool reported);
    void redecide();
    void meet(std::uint32_t disk_number);
    void sample(const std::vector<std::uint32_t>& disk_numbers);
    void probe_met_disks();
    void report_due_limits(platform::SteadyTime now);
    std::optional<platform::SteadyTime> next_limit() const;
    void finish_now();
    void send(GuardOutcome outcome);
    ArrivalDecision decide(const DeviceKey& key) const;
    // Why `r` does not name the disk its number holds now; nullopt when it
    // does.
    std::optional<std::string> refusal(const SwitchRequest& r) const;
    Attachment* current_on(std::uint32_t disk_number);
    // Queues `job` on the lane of `key`; a lane without a thread is handed
    // to `adopt_` when set and empty, else to a waiting thread.
    void enqueue(const LaneKey& key, std::shared_ptr<Job> job);
    // Hands the lane of `key`, marked served, to a waiting thread or a new one.
    void hand(const LaneKey& key);
    bool idle() const;
    // Wakes the waits for idleness when there are any and the guard is idle.
    void note_idle();

    // A lane's thread: serves the lane `first` (a spare: none), then
    // each lane it is handed while it waits.
    void run_lanes(std::optional<LaneKey> first);
    // Starts a spare lane thread unless one waits or is starting.
    void keep_a_thread_waiting();
    // Sends the lane's requests until its queue is empty or the guard closed.
    // A lane its answers made for a thread to serve goes to `next` (when
    // given), which this thread serves after.
    void serve(Lane& lane, std::unique_lock<std::mutex>& lock, std::optional<LaneKey>* next);

    GuardPorts ports_;
    Channel<GuardOutcome>::Sender outcomes_;
    std::function<void()> wake_;

    mutable std::mutex mutex_;
    std::condition_variable watch_;  // the guard's thread: a close or a stop
    std::condition_variable idle_;   // wait_idle
    int idle_waiters_ = 0;
    std::uint64_t clock_watch_ = 0;  // wakes both waits when the clock is stepped
    bool intake_closed_ = false;
    bool closed_ = false;  // no request goes out any more
    bool stopped_ = false;
    GuardSnapshot snapshot_;
    bool armed_ = false;
    std::map<LaneKey, Lane> lanes_;
    std::optional<LaneKey>* adopt_ = nullptr;  // set while a path's lane takes in an answer
    std::vector<Runner*> waiting_runners_;     // the latest to wait last
    bool spare_starting_ = false;
    std::uint64_t next_attachment_ = 0;
    std::map<std::uint64_t, Attachment> attachments_;
    std::map<std::uint32_t, std::uint64_t> current_;  // disk number → its attachment
    // The latest arrival of each interface path whose number is being asked.
    std::map<std::string, std::shared_ptr<NumberQuery>> asking_;
    std::set<std::uint32_t> meeting_;  // disk numbers being keyed for a disk list
    // Serial keys the examiner unblocked in this run (and nothing blocked
    // since): an Ask disk of such a key is not blocked when it comes back.
    std::set<DeviceKey> unblocked_;
};

}  // namespace mwb::app
