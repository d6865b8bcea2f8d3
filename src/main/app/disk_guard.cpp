#include "app/disk_guard.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace mwb::app {

namespace {

std::int64_t as_i64(std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

bool asks_for_block(records::Policy p) {
    return p == records::Policy::AutoBlock || p == records::Policy::WhitelistReadOnly;
}

// Errors of an open that say the disk number names no disk any more.
bool names_no_disk(const Error& e) {
    constexpr std::int64_t file_not_found = 2, path_not_found = 3, device_not_connected = 1167;
    return e.is_os() &&
           (e.os_code() == file_not_found || e.os_code() == path_not_found || e.os_code() == device_not_connected);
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

std::string removed_text(std::uint32_t disk_number) { return "disk " + std::to_string(disk_number) + " was removed"; }

std::string other_device_text(std::uint32_t disk_number, const DeviceKey& found) {
    return "disk " + std::to_string(disk_number) + " now holds another device: " + found.text_form();
}

std::string newer_arrival_text(std::uint32_t disk_number) {
    return "disk " + std::to_string(disk_number) + " now holds a disk that arrived after the click";
}

DiskGuard::DiskGuard(GuardPorts ports, Channel<GuardOutcome>::Sender outcomes, std::function<void()> wake)
    : ports_(ports), outcomes_(std::move(outcomes)), wake_(std::move(wake)) {
    snapshot_.policies = stored_policies(nullptr);
}

void DiskGuard::run() {
    for (;;) {
        GuardRequest request;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
            if (stopped_) return;
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        handle(std::move(request));
        {
            std::lock_guard lock(mutex_);
            ++done_;
        }
        changed_.notify_all();
    }
}

void DiskGuard::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        done_ += queue_.size();
        queue_.clear();
    }
    changed_.notify_all();
}

bool DiskGuard::submit(GuardRequest request) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        queue_.push_back(std::move(request));
        ++submitted_;
    }
    changed_.notify_all();
    return true;
}

void DiskGuard::publish(GuardSnapshot snapshot) {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(snapshot);
}

GuardSnapshot DiskGuard::snapshot() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

bool DiskGuard::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = submitted_;
    return changed_.wait_for(lock, timeout, [&] { return stopped_ || done_ >= target; });
}

void DiskGuard::handle(GuardRequest request) {
    std::visit(
        [&](auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, DiskArrived>) {
                arrive(r);
            } else if constexpr (std::is_same_v<R, DiskRemoved>) {
                remove(r);
            } else if constexpr (std::is_same_v<R, SwitchRequest>) {
                switch_disk(r);
            } else if constexpr (std::is_same_v<R, RedecideRequest>) {
                redecide();
            } else {
                probe(r);
            }
        },
        request);
}

void DiskGuard::send(GuardOutcome outcome) {
    if (outcomes_.send(std::move(outcome)) && wake_) wake_();
}

ArrivalDecision DiskGuard::decide(const GuardSnapshot& s, const DeviceKey& key) const {
    records::Policy policy = records::Policy::Ask;
    if (s.history_loaded && s.policies) {
        if (auto it = s.policies->find(key); it != s.policies->end()) policy = it->second;
    }
    const DiskRowState state = unblocked_.contains(key) ? DiskRowState::Unblocked : DiskRowState::Unknown;
    return decide_arrival(policy, s.armed, state, key.is_serial());
}

void DiskGuard::arrive(const DiskArrived& e) {
    ArrivalOutcome out;
    out.event = e;
    if (!e.disk_number) {
        send(std::move(out));
        return;
    }
    const std::uint32_t n = *e.disk_number;
    auto serial = query_disk_serial(ports_.devices, n);
    out.serial = serial ? *serial : std::string();
    const DeviceKey key = form_device_key(serial, n, e.vid, e.pid);
    const GuardSnapshot s = snapshot();
    out.decided_armed = s.armed;
    // An Unblock belongs to the device it was made for: a key without a
    // serial names only a disk number, which a new arrival starts afresh.
    if (!key.is_serial()) unblocked_.erase(key);
    out.decision = decide(s, key);

    Attachment a;
    a.id = ++next_attachment_;
    a.key = key;
    a.path = e.path;
    a.arrived_at_unix_ms = as_i64(e.at_ms);
    a.before_history = !s.history_loaded;
    if (out.decision.block) {
        out.timing.emplace(set_disk_read_only(ports_.devices, ports_.clock, n, true, a.arrived_at_unix_ms));
        if (*out.timing) {
            a.blocked = true;
            unblocked_.erase(key);
        }
    }
    out.key = key;
    out.attachment = a.id;
    by_number_.insert_or_assign(n, std::move(a));
    send(std::move(out));
}

void DiskGuard::remove(const DiskRemoved& e) {
    RemovalOutcome out;
    out.event = e;
    for (auto& [n, a] : by_number_) {
        if (a.departed || a.path != e.path || e.path.empty()) continue;
        a.departed = true;
        out.key = a.key;
        out.disk_number = n;
        out.attachment = a.id;
        break;
    }
    send(std::move(out));
}

std::optional<std::string> DiskGuard::refusal(const SwitchRequest& r) {
    const std::uint32_t n = r.disk_number;
    if (auto it = by_number_.find(n); it != by_number_.end()) {
        const Attachment& a = it->second;
        if (a.key != r.key) return other_device_text(n, a.key);
        if (a.departed) return removed_text(n);
        // A key without a serial names the number: only the attachment the
        // examiner saw tells the disk from one that arrived since.
        if (!r.key.is_serial() && r.attachment != 0 && r.attachment != a.id) return newer_arrival_text(n);
    }
    if (!r.key.is_serial()) return std::nullopt;
    auto serial = query_disk_serial(ports_.devices, n);
    if (!serial) return "could not confirm the device on disk " + std::to_string(n) + ": " + serial.error().message();
    const DeviceKey found = form_device_key(serial, n, std::nullopt, std::nullopt);
    if (found != r.key) return other_device_text(n, found);
    return std::nullopt;
}

void DiskGuard::switch_disk(const SwitchRequest& r) {
    SwitchOutcome out;
    out.request = r;
    out.refused = refusal(r);
    if (!out.refused) {
        const std::int64_t at = r.read_only ? r.arrived_at_unix_ms : as_i64(unix_millis(ports_.clock.now()));
        out.timing.emplace(set_disk_read_only(ports_.devices, ports_.clock, r.disk_number, r.read_only, at));
        if (*out.timing) {
            if (auto it = by_number_.find(r.disk_number); it != by_number_.end()) it->second.blocked = r.read_only;
            if (r.read_only) {
                unblocked_.erase(r.key);
            } else if (r.key.is_serial()) {
                unblocked_.insert(r.key);
            }
        }
    }
    send(std::move(out));
}

void DiskGuard::redecide() {
    const GuardSnapshot s = snapshot();
    for (auto& [n, a] : by_number_) {
        if (!a.before_history) continue;
        a.before_history = false;
        if (a.departed || a.blocked || !s.policies) continue;
        auto policy = s.policies->find(a.key);
        if (policy == s.policies->end() || !asks_for_block(policy->second)) continue;
        SwitchOutcome out;
        out.request = SwitchRequest{a.key, n, a.id, true, a.arrived_at_unix_ms, {}};
        out.redecided = true;
        out.timing.emplace(set_disk_read_only(ports_.devices, ports_.clock, n, true, a.arrived_at_unix_ms));
        if (*out.timing) {
            a.blocked = true;
            unblocked_.erase(a.key);
        }
        send(std::move(out));
    }
}

void DiskGuard::probe(const ProbeRequest& r) {
    ProbeOutcome out;
    for (const auto& d : r.disks) {
        // A number that an arrival has met since is that arrival's.
        if (by_number_.contains(d.disk_number)) continue;
        auto serial = query_disk_serial(ports_.devices, d.disk_number);
        if (!serial) {
            if (names_no_disk(serial.error())) out.departed.push_back(d);
            continue;
        }
        if (form_device_key(serial, d.disk_number, std::nullopt, std::nullopt) != d.key) out.departed.push_back(d);
    }
    send(std::move(out));
}

}  // namespace mwb::app
