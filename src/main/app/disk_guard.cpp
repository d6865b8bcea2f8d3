#include "app/disk_guard.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace mwb::app {

namespace {

using platform::SteadyTime;

// How long a lane's thread, other than the last one waiting, waits to be
// handed a lane before it ends.
constexpr std::chrono::milliseconds lane_linger{30'000};

std::int64_t as_i64(std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

bool asks_for_block(records::Policy p) {
    return p == records::Policy::AutoBlock || p == records::Policy::WhitelistReadOnly;
}

// Errors of an open that say the disk number names no disk any more (the
// system's "not found" and "device not connected").
bool names_no_disk(const Error& e) { return e.is_os() && e.kind() == ErrorKind::NotFound; }

std::string disk_text(std::uint32_t disk_number) { return "disk " + std::to_string(disk_number); }

// Waits on `cv` until notified or the clock's monotonic time, `now` when
// read, reaches `until` (the wait is measured on the host's, which the clock's
// follows between its steps).
void wait_on_clock(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime now, SteadyTime until) {
    cv.wait_until(lock, std::chrono::steady_clock::now() + (until - now));
}

// Whether two counter samples count the same reads and writes.
bool same_counts(const DiskPerformance& a, const DiskPerformance& b) {
    return a.bytes_read == b.bytes_read && a.bytes_written == b.bytes_written && a.read_count == b.read_count &&
           a.write_count == b.write_count;
}

}  // namespace

std::shared_ptr<const std::map<DeviceKey, records::Policy>> stored_policies(const records::HistoryStore* store) {
    auto out = std::make_shared<std::map<DeviceKey, records::Policy>>();
    if (store) {
        for (const auto& [key, record] : store->records) {
            if (record.policy != records::Policy::Ask) out->emplace_hint(out->end(), key, record.policy);
        }
    }
    return out;
}

std::string removed_text(std::uint32_t disk_number) { return disk_text(disk_number) + " was removed"; }

std::string not_met_text(std::uint32_t disk_number) { return disk_text(disk_number) + " was not met in this run"; }

std::string other_device_text(std::uint32_t disk_number, const DeviceKey& found) {
    return disk_text(disk_number) + " now holds another device: " + found.text_form();
}

std::string other_attachment_text(std::uint32_t disk_number) {
    return disk_text(disk_number) + " now holds another attachment";
}

std::string no_answer_text(std::uint32_t disk_number, std::chrono::milliseconds limit) {
    return no_answer_text(std::to_string(disk_number), limit);
}

std::string no_answer_text(std::string_view path, std::chrono::milliseconds limit) {
    const std::string after =
        limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s" : std::to_string(limit.count()) + " ms";
    return "no answer from disk " + std::string(path) + " after " + after;
}

std::string number_not_read_text(std::string_view path, std::string_view error) {
    return "disk number of " + std::string(path) + " not read: " + std::string(error);
}

std::string no_number_text(std::string_view text) { return "no number: " + std::string(text); }

DiskGuard::DiskGuard(GuardPorts ports, Channel<GuardOutcome>::Sender outcomes, std::function<void()> wake)
    : ports_(ports), outcomes_(std::move(outcomes)), wake_(std::move(wake)) {
    snapshot_.policies = stored_policies(nullptr);
    clock_watch_ = ports_.clock.watch([this] {
        // Under the lock, so that a waiter that read the clock before the
        // step is already waiting.
        { std::lock_guard lock(mutex_); }
        watch_.notify_all();
        idle_.notify_all();
    });
}

DiskGuard::~DiskGuard() { ports_.clock.unwatch(clock_watch_); }

// --- the guard's thread ------------------------------------------------------------

void DiskGuard::run() {
    std::unique_lock lock(mutex_);
    keep_a_thread_waiting();  // for the first arrival
    while (!stopped_) {
        const SteadyTime now = ports_.clock.steady_now();
        report_due_limits(now);
        // A request sent while this thread sleeps has its limit later than
        // the wake-up after next: no lane needs to wake this thread.
        const SteadyTime until = std::min(next_limit().value_or(SteadyTime::max()), now + ports_.limit);
        wait_on_clock(watch_, lock, now, until);
    }
}

void DiskGuard::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        intake_closed_ = true;
        closed_ = true;
        for (Runner* r : waiting_runners_) r->handed.notify_one();
    }
    watch_.notify_all();
    idle_.notify_all();
}

bool DiskGuard::submit(GuardRequest request) {
    std::lock_guard lock(mutex_);
    if (intake_closed_) return false;
    handle(request);
    note_idle();
    return true;
}

void DiskGuard::publish(GuardSnapshot snapshot) {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(snapshot);
}

bool DiskGuard::idle() const {
    return std::all_of(lanes_.begin(), lanes_.end(),
                       [](const auto& lane) { return lane.second.queue.empty() && !lane.second.current; });
}

void DiskGuard::note_idle() {
    if (idle_waiters_ > 0 && idle()) idle_.notify_all();
}

bool DiskGuard::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ++idle_waiters_;
    const bool idle = idle_.wait_for(lock, timeout, [&] { return stopped_ || this->idle(); });
    --idle_waiters_;
    return idle;
}

void DiskGuard::wait_idle_until(SteadyTime until) {
    std::unique_lock lock(mutex_);
    ++idle_waiters_;
    for (SteadyTime now = ports_.clock.steady_now(); !stopped_ && !idle() && now < until;
         now = ports_.clock.steady_now()) {
        wait_on_clock(idle_, lock, now, until);
    }
    --idle_waiters_;
}

bool DiskGuard::intake_open() const {
    std::lock_guard lock(mutex_);
    return !intake_closed_;
}

SteadyTime DiskGuard::close_intake() {
    std::lock_guard lock(mutex_);
    intake_closed_ = true;
    const SteadyTime now = ports_.clock.steady_now();
    SteadyTime until = now;
    for (const auto& [n, lane] : lanes_) {
        if (lane.current && lane.current->sent_at) {
            const SteadyTime own = *lane.current->sent_at + ports_.limit;
            // What waits behind a request past its limit is not waited for.
            until = std::max(until, own > now && !lane.queue.empty() ? now + ports_.limit : own);
        } else if (!lane.queue.empty()) {
            until = std::max(until, now + ports_.limit);
        }
    }
    return until;
}

void DiskGuard::finish() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        finish_now();
        for (Runner* r : waiting_runners_) r->handed.notify_one();
    }
    watch_.notify_all();
    idle_.notify_all();
}

void DiskGuard::send(GuardOutcome outcome) {
    if (stopped_) return;
    if (outcomes_.send(std::move(outcome)) && wake_) wake_();
}

void DiskGuard::handle(GuardRequest& request) {
    std::visit(
        [&](auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, DiskArrived>) {
                arrive(r);
            } else if constexpr (std::is_same_v<R, DiskRemoved>) {
                remove(r);
            } else if constexpr (std::is_same_v<R, ArmRequest>) {
                armed_ = r.armed;
                send(ArmOutcome{r.armed});
            } else if constexpr (std::is_same_v<R, SwitchRequest>) {
                examiner_switch(r);
            } else if constexpr (std::is_same_v<R, RedecideRequest>) {
                redecide();
            } else if constexpr (std::is_same_v<R, MeetRequest>) {
                meet(r.disk_number);
            } else if constexpr (std::is_same_v<R, VolumeArrived>) {
                media_arrived(r);
            } else {
                sample(r.disk_numbers);
            }
        },
        request);
}

DiskGuard::Attachment* DiskGuard::current_on(std::uint32_t disk_number) {
    auto id = current_.find(disk_number);
    if (id == current_.end()) return nullptr;
    return &attachments_.at(id->second);
}

ArrivalDecision DiskGuard::decide(const DeviceKey& key) const {
    records::Policy policy = records::Policy::Ask;
    if (snapshot_.history_loaded && snapshot_.policies) {
        if (auto it = snapshot_.policies->find(key); it != snapshot_.policies->end()) policy = it->second;
    }
    const DiskRowState state = unblocked_.contains(key) ? DiskRowState::Unblocked : DiskRowState::Unknown;
    return app::decide_arrival(policy, armed_, state, key.is_serial());
}

void DiskGuard::arrive(const DiskArrived& e) {
    if (e.disk_number) {
        arrive_numbered(e);
    } else if (e.path.empty()) {
        arrived_unnumbered(e);
    } else {
        ask_number(e);
    }
}

void DiskGuard::arrived_unnumbered(const DiskArrived& e, bool unanswered, std::optional<std::string> error) {
    ArrivalOutcome out;
    out.event = e;
    out.decided_armed = armed_;
    out.number_unanswered = unanswered;
    out.number_error = std::move(error);
    send(std::move(out));
}

void DiskGuard::ask_number(const DiskArrived& e) {
    auto asked = std::make_shared<NumberQuery>();
    asked->event = e;
    asking_.insert_or_assign(e.path, asked);
    auto job = std::make_shared<Job>();
    job->work = [this, asked] { asked->number = query_disk_number(ports_.devices, asked->event.path); };
    job->then = [this, asked] {
        if (asked->done) return;
        asked->done = true;
        if (auto it = asking_.find(asked->event.path); it != asking_.end() && it->second == asked) asking_.erase(it);
        const Result<std::uint32_t>& number = *asked->number;
        if (number) {
            DiskArrived numbered = asked->event;
            numbered.disk_number = *number;
            asked->attachment = arrive_numbered(numbered);
            attachments_.at(*asked->attachment).removal_heard = asked->removal_heard;
        } else if (!asked->reported) {
            // Even a path that names no device says nothing of the disk but
            // that its number is unknown: while armed it is a failed block,
            // which the removal that follows a disk that has gone mends.
            arrived_unnumbered(asked->event, false, number.error().message());
        }
    };
    job->no_answer = [this, asked] {
        asked->reported = true;
        arrived_unnumbered(asked->event, true);
    };
    job->at_close = [this, asked] {
        if (!asked->done && !asked->reported) arrived_unnumbered(asked->event);
        asked->done = true;
    };
    enqueue(e.path, std::move(job));
}

DiskGuard::Attachment& DiskGuard::add_attachment(Attachment a) {
    a.id = ++next_attachment_;
    a.lane = a.id;
    // An earlier attachment on the number that nobody heard leave may be
    // this very disk: the requests of both go out one at a time.
    if (const Attachment* before = current_on(a.disk_number);
        before != nullptr && !before->departed && !before->removal_heard) {
        a.lane = before->lane;
    }
    // From now on the number holds this attachment: a request made for the
    // disk it held before is refused.
    current_.insert_or_assign(a.disk_number, a.id);
    const std::uint64_t id = a.id;
    return attachments_.emplace(id, std::move(a)).first->second;
}

std::uint64_t DiskGuard::arrive_numbered(const DiskArrived& e) {
    const std::uint32_t n = *e.disk_number;
    Attachment fresh;
    fresh.disk_number = n;
    fresh.path = e.path;
    fresh.arrived_at_unix_ms = as_i64(e.at_ms);
    const Attachment& a = add_attachment(std::move(fresh));
    auto pending = std::make_shared<PendingArrival>(PendingArrival{a.id, e, false});

    auto serial = std::make_shared<std::optional<Result<std::string>>>();
    auto job = std::make_shared<Job>();
    job->arrival = pending;
    job->work = [this, n, serial] { serial->emplace(query_disk_serial(ports_.devices, n)); };
    job->then = [this, pending, serial] {
        if (!pending->decided) decide_arrival(pending, **serial, true);
    };
    job->no_answer = [this, pending] { decide_arrival(pending, fail(Error::other("no answer")), false); };
    enqueue(attachment_lane(pending->attachment), std::move(job));
    return pending->attachment;
}

void DiskGuard::decide_arrival(const std::shared_ptr<PendingArrival>& p, const Result<std::string>& serial,
                               bool answered) {
    p->decided = true;
    const DiskArrived& e = p->event;
    const std::uint32_t n = *e.disk_number;
    ArrivalOutcome out;
    out.event = e;
    out.serial = serial ? *serial : std::string();
    const DeviceKey key = form_device_key(serial, n, e.vid, e.pid);
    // An Unblock belongs to the device it was made for: a key without a
    // serial names only a disk number, which a new arrival starts afresh.
    if (!key.is_serial()) unblocked_.erase(key);
    out.key = key;
    out.attachment = p->attachment;
    out.decided_armed = armed_;
    out.decision = decide(key);
    out.serial_unanswered = !answered;

    Attachment& a = attachments_.at(p->attachment);
    a.key = key;
    a.serial = out.serial;
    a.before_history = !snapshot_.history_loaded;
    a.switch_asked = a.switch_asked || out.decision.block;
    const bool block = out.decision.block;
    std::optional<std::string> note = out.decision.note;
    send(std::move(out));
    if (block)
        enqueue_switch(SwitchRequest{key, n, a.id, true, a.arrived_at_unix_ms, {}}, SwitchOrigin::Arrival,
                       std::move(note), !answered);
}

void DiskGuard::media_arrived(const VolumeArrived& e) {
    if (!armed_ || !e.media) return;
    for (std::size_t at = 0; at + 1 < e.letters.size(); at += 3) {  // "E:,F:"
        const char letter = e.letters[at];
        // Which disk the volume is on, and whether that disk is read-only
        // already (a reader blocked at its arrival keeps its attribute).
        struct Found {
            std::optional<std::uint32_t> disk_number;
            bool read_only = false;
        };
        auto found = std::make_shared<Found>();
        auto job = std::make_shared<Job>();
        job->work = [this, letter, found] {
            found->disk_number = volume_disk_number(ports_.devices, letter);
            if (!found->disk_number) return;
            auto read_only = query_disk_read_only(ports_.devices, *found->disk_number);
            found->read_only = read_only && *read_only;
        };
        job->then = [this, e, found] {
            if (!found->disk_number || found->read_only || !armed_) return;
            const std::uint32_t n = *found->disk_number;
            const Attachment* a = current_on(n);
            // An arrival of the disk still being decided brings its own block.
            if (a != nullptr && !a->departed && !a->key) return;
            const std::string path = a != nullptr && !a->path.empty() ? a->path : physical_drive_path(n);
            arrive_numbered(DiskArrived{path, n, e.at_ms, std::nullopt, std::nullopt});
        };
        enqueue(std::string("\\\\.\\") + letter + ":", std::move(job));
    }
}

void DiskGuard::remove(const DiskRemoved& e) {
    if (!e.path.empty()) {
        if (auto asked = asking_.find(e.path); asked != asking_.end() && !closed_) {
            asked->second->removal_heard = true;
            // Its number is still being asked: the removal waits behind on the
            // path's lane and departs whatever that arrival became.
            auto job = std::make_shared<Job>();
            job->work = [] {};
            job->then = [this, query = asked->second, path = e.path] {
                if (query->attachment) {
                    depart(*query->attachment, path);
                } else {
                    remove_unnamed(path);
                }
            };
            job->at_close = job->then;
            enqueue(e.path, std::move(job));
            return;
        }
        // The latest attachment of the path that has not left.
        for (auto a = attachments_.rbegin(); a != attachments_.rend(); ++a) {
            if (!a->second.departed && a->second.path == e.path) {
                a->second.removal_heard = true;
                depart(a->first, e.path);
                return;
            }
        }
    }
    remove_unnamed(e.path);
}

void DiskGuard::depart(std::uint64_t id, const std::string& path) {
    Attachment& a = attachments_.at(id);
    if (a.departed) return;
    if (!a.key && !closed_) {
        // Its serial is still being asked on its number's lane.
        auto job = std::make_shared<Job>();
        job->work = [] {};
        job->then = [this, id, path] { depart(id, path); };
        job->at_close = job->then;
        enqueue(attachment_lane(id), std::move(job));
        return;
    }
    a.departed = true;
    send(RemovalOutcome{a.key, a.disk_number, id, path});
}

void DiskGuard::remove_unnamed(const std::string& path) {
    // A path no arrival of this run named: one of the disks met through a
    // disk list may have gone.
    send(RemovalOutcome{std::nullopt, 0, 0, path});
    probe_met_disks();
}

void DiskGuard::probe_met_disks() {
    for (auto& [n, id] : current_) {
        const Attachment& a = attachments_.at(id);
        if (a.departed || !a.path.empty() || !a.key) continue;
        const std::uint32_t disk_number = n;
        const std::uint64_t attachment = id;
        const DeviceKey key = *a.key;
        auto gone = std::make_shared<bool>(false);
        auto job = std::make_shared<Job>();
        job->work = [this, disk_number, key, gone] {
            auto serial = query_disk_serial(ports_.devices, disk_number);
            *gone = serial ? form_device_key(serial, disk_number, std::nullopt, std::nullopt) != key
                           : names_no_disk(serial.error());
        };
        job->then = [this, disk_number, attachment, gone] {
            Attachment* now = current_on(disk_number);
            if (!*gone || now == nullptr || now->id != attachment || now->departed) return;
            now->departed = true;
            send(RemovalOutcome{now->key, disk_number, attachment, now->path});
        };
        enqueue(attachment_lane(attachment), std::move(job));
    }
}

void DiskGuard::meet(std::uint32_t disk_number) {
    if (const Attachment* a = current_on(disk_number); a != nullptr && !a->departed) {
        // An arrival's disk: its outcome names it (once decided).
        if (a->key) send(MetOutcome{disk_number, *a->key, a->serial, a->id});
        return;
    }
    if (!meeting_.insert(disk_number).second) return;
    auto serial = std::make_shared<std::optional<Result<std::string>>>();
    auto job = std::make_shared<Job>();
    job->work = [this, disk_number, serial] { serial->emplace(query_disk_serial(ports_.devices, disk_number)); };
    job->then = [this, disk_number, serial] {
        meeting_.erase(disk_number);
        if (const Attachment* now = current_on(disk_number); now != nullptr && !now->departed) {
            if (now->key) send(MetOutcome{disk_number, *now->key, now->serial, now->id});
            return;
        }
        // A list older than a removal names a number that holds no disk now.
        if (!**serial && names_no_disk((*serial)->error())) return;
        Attachment fresh;
        fresh.disk_number = disk_number;
        fresh.key = form_device_key(**serial, disk_number, std::nullopt, std::nullopt);
        fresh.serial = **serial ? ***serial : std::string();
        const Attachment& met = add_attachment(std::move(fresh));
        send(MetOutcome{disk_number, *met.key, met.serial, met.id});
    };
    enqueue(meeting_lane(disk_number), std::move(job));
}

void DiskGuard::sample(const std::vector<std::uint32_t>& disk_numbers) {
    for (std::uint32_t n : disk_numbers) {
        const Attachment* a = current_on(n);
        if (a == nullptr || a->departed) continue;
        // One sample at a time for each disk: a slow one is not asked again
        // while it has not answered.
        const std::uint64_t attachment = a->id;
        if (auto lane = lanes_.find(attachment_lane(attachment)); lane != lanes_.end()) {
            const auto& l = lane->second;
            if ((l.current && l.current->sample) ||
                std::any_of(l.queue.begin(), l.queue.end(), [](const auto& j) { return j->sample; })) {
                continue;
            }
        }
        auto taken = std::make_shared<std::optional<Result<DiskPerformance>>>();
        auto job = std::make_shared<Job>();
        job->sample = true;
        job->work = [this, n, taken] { taken->emplace(query_disk_performance(ports_.devices, n)); };
        job->then = [this, n, attachment, taken] {
            if (!**taken) return;
            // The window is woken only when a count moved: an idle blocked disk
            // costs no frame.
            std::optional<DiskPerformance>& last = attachments_.at(attachment).last_sample;
            if (last && same_counts(*last, ***taken)) return;
            last = ***taken;
            send(SampleOutcome{n, attachment, std::move(***taken)});
        };
        enqueue(attachment_lane(attachment), std::move(job));
    }
}

std::optional<std::string> DiskGuard::refusal(const SwitchRequest& r) const {
    const std::uint32_t n = r.disk_number;
    auto id = current_.find(n);
    if (id == current_.end()) return not_met_text(n);
    const Attachment& a = attachments_.at(id->second);
    if (a.key && *a.key != r.key) return other_device_text(n, *a.key);
    // The request's own attachment has left (the number may hold the same
    // device again, as a later attachment).
    if (auto own = attachments_.find(r.attachment); a.departed || (own != attachments_.end() && own->second.departed)) {
        return removed_text(n);
    }
    if (a.id != r.attachment) return other_attachment_text(n);
    return std::nullopt;
}

void DiskGuard::examiner_switch(const SwitchRequest& r) {
    if (auto a = attachments_.find(r.attachment); a != attachments_.end()) a->second.switch_asked = true;
    enqueue_switch(r, SwitchOrigin::Examiner, std::nullopt, false);
}

void DiskGuard::enqueue_switch(SwitchRequest r, SwitchOrigin origin, std::optional<std::string> note, bool reported) {
    if (closed_) {
        send(UnansweredOutcome{std::move(r), false});
        return;
    }
    if (reported) send(NoAnswerOutcome{r});
    auto result = std::make_shared<SwitchOutcome>();
    result->request = r;
    result->origin = origin;
    result->note = std::move(note);
    auto job = std::make_shared<Job>();
    job->request = r;
    job->limit_reported = reported;
    // Checked when it goes out: what the guard knows of the number now.
    job->check = [this, result] {
        result->refused = refusal(result->request);
        return !result->refused;
    };
    job->work = [this, result] {
        const SwitchRequest& req = result->request;
        if (result->origin != SwitchOrigin::Arrival && req.key.is_serial()) {
            // A serial key is confirmed on the disk itself: a device that
            // took the number unheard is not switched.
            auto serial = query_disk_serial(ports_.devices, req.disk_number);
            if (!serial) {
                result->refused =
                    "could not confirm the device on " + disk_text(req.disk_number) + ": " + serial.error().message();
                return;
            }
            const DeviceKey found = form_device_key(serial, req.disk_number, std::nullopt, std::nullopt);
            if (found != req.key) {
                result->refused = other_device_text(req.disk_number, found);
                return;
            }
        }
        const std::int64_t at = req.read_only ? req.arrived_at_unix_ms : as_i64(unix_millis(ports_.clock.now()));
        result->timing.emplace(set_disk_read_only(ports_.devices, ports_.clock, req.disk_number, req.read_only, at));
        if (req.read_only && *result->timing && ports_.counters_on) {
            if (auto s = query_disk_performance(ports_.devices, req.disk_number)) result->sample = std::move(*s);
        }
    };
    job->then = [this, job = job.get(), result] {
        result->late = job->limit_reported;
        const SwitchRequest& req = result->request;
        if (!result->refused && result->timing && *result->timing) {
            if (auto a = attachments_.find(req.attachment); a != attachments_.end()) {
                a->second.blocked = req.read_only;
                // The window takes a fresh baseline: the next sample is sent.
                a->second.last_sample = result->sample;
            }
            if (req.read_only) {
                unblocked_.erase(req.key);
            } else if (req.key.is_serial()) {
                unblocked_.insert(req.key);
            }
        }
        send(std::move(*result));
    };
    job->no_answer = [this, r] { send(NoAnswerOutcome{r}); };
    enqueue(attachment_lane(r.attachment), std::move(job));
}

void DiskGuard::redecide() {
    for (auto& [id, a] : attachments_) {
        if (!a.before_history) continue;
        a.before_history = false;
        // A disk switched already, by its arrival or by the examiner, keeps
        // what was done: a late policy never reverses the examiner.
        if (a.departed || a.blocked || a.switch_asked || !a.key || !snapshot_.policies) continue;
        if (auto now = current_.find(a.disk_number); now == current_.end() || now->second != id) continue;
        auto policy = snapshot_.policies->find(*a.key);
        if (policy == snapshot_.policies->end() || !asks_for_block(policy->second)) continue;
        a.switch_asked = true;  // asked for once
        enqueue_switch(SwitchRequest{*a.key, a.disk_number, id, true, a.arrived_at_unix_ms, {}},
                       SwitchOrigin::Redecided, std::nullopt, false);
    }
}

// --- lanes ---------------------------------------------------------------------

void DiskGuard::enqueue(const LaneKey& key, std::shared_ptr<Job> job) {
    if (closed_) return;
    Lane& lane = lanes_[key];
    lane.queue.push_back(std::move(job));
    if (lane.served) return;
    lane.served = true;
    if (adopt_ != nullptr && !*adopt_) {
        // The thread that asked the number serves the disk next: no wake-up.
        *adopt_ = key;
        return;
    }
    hand(key);
}

void DiskGuard::hand(const LaneKey& key) {
    if (!waiting_runners_.empty()) {
        // The thread that waited last is handed the lane: one wake-up, of
        // that thread alone.
        Runner* runner = waiting_runners_.back();
        waiting_runners_.pop_back();
        runner->lane = key;
        runner->handed.notify_one();
    } else {
        ports_.threads.start(ThreadRole::DiskLane, [self = shared_from_this(), key] { self->run_lanes(key); });
    }
    keep_a_thread_waiting();
}

void DiskGuard::keep_a_thread_waiting() {
    if (closed_ || !waiting_runners_.empty() || spare_starting_) return;
    spare_starting_ = true;
    ports_.threads.start(ThreadRole::DiskLane, [self = shared_from_this()] { self->run_lanes(std::nullopt); });
}

void DiskGuard::run_lanes(std::optional<LaneKey> first) {
    std::unique_lock lock(mutex_);
    Runner self;
    self.lane = std::move(first);
    if (!self.lane) spare_starting_ = false;
    for (;;) {
        if (self.lane) {
            // A lane goes once served; the thread that asked a path's number
            // serves the attachment it became next.
            const bool of_path = std::holds_alternative<std::string>(*self.lane);
            auto lane = lanes_.try_emplace(*self.lane).first;
            std::optional<LaneKey> next;
            serve(lane->second, lock, of_path ? &next : nullptr);
            if (!lane->second.served && !lane->second.current && lane->second.queue.empty()) {
                lanes_.erase(lane);
            } else if (!lane->second.served && !lane->second.queue.empty() && !closed_) {
                lane->second.served = true;
                hand(lane->first);
            }
            note_idle();
            if (next) {
                self.lane = std::move(next);
                continue;
            }
        }
        if (closed_) return;
        self.lane.reset();
        waiting_runners_.push_back(&self);
        for (;;) {
            self.handed.wait_for(lock, lane_linger, [&] { return self.lane || closed_; });
            if (self.lane) break;
            // The last thread waiting stays for the next lane.
            if (closed_ || waiting_runners_.size() > 1) {
                std::erase(waiting_runners_, &self);
                return;
            }
        }
    }
}

void DiskGuard::serve(Lane& lane, std::unique_lock<std::mutex>& lock, std::optional<LaneKey>* next) {
    while (!closed_ && !lane.queue.empty()) {
        std::shared_ptr<Job> job = std::move(lane.queue.front());
        lane.queue.pop_front();
        if (job->check && !job->check()) {
            if (job->then) job->then();
            continue;
        }
        job->sent_at = ports_.clock.steady_now();
        lane.current = job;
        lock.unlock();
        job->work();
        lock.lock();
        lane.current.reset();
        // Decided here, in the order of the answers: an arrival's block is
        // queued on this lane and goes out next.
        adopt_ = next;
        if (job->then) job->then();
        adopt_ = nullptr;
        // The attachment this path's number query made is served next; what
        // else waits on the path goes to another thread, never ahead of it.
        if (next != nullptr && *next) break;
    }
    lane.served = false;
}

void DiskGuard::report_due_limits(SteadyTime now) {
    for (auto& [n, lane] : lanes_) {
        const auto& job = lane.current;
        if (!job || !job->sent_at || job->limit_reported || *job->sent_at + ports_.limit > now) continue;
        job->limit_reported = true;
        if (job->no_answer) job->no_answer();
    }
}

std::optional<SteadyTime> DiskGuard::next_limit() const {
    std::optional<SteadyTime> next;
    for (const auto& [n, lane] : lanes_) {
        const auto& job = lane.current;
        if (!job || !job->sent_at || job->limit_reported) continue;
        const SteadyTime due = *job->sent_at + ports_.limit;
        if (!next || due < *next) next = due;
    }
    return next;
}

void DiskGuard::finish_now() {
    // A request past its limit is reported as unanswered first, whether or
    // not this guard's thread came round to it before the close.
    report_due_limits(ports_.clock.steady_now());
    closed_ = true;
    for (auto& [n, lane] : lanes_) {
        std::vector<std::shared_ptr<Job>> in_hand;
        if (lane.current) in_hand.push_back(lane.current);
        for (auto& job : lane.queue) in_hand.push_back(std::move(job));
        lane.queue.clear();
        for (const auto& job : in_hand) {
            // An arrival still waiting for its serial is decided now, so that
            // it is recorded; its block is never sent.
            if (job->arrival && !job->arrival->decided) {
                decide_arrival(job->arrival, fail(Error::other("no answer")), false);
            }
            if (job->at_close) job->at_close();
            if (job->request) send(UnansweredOutcome{*job->request, job == lane.current});
        }
    }
    send(ClosedOutcome{});
    stopped_ = true;
}

}  // namespace mwb::app
