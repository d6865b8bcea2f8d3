#include "app/guard_records.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <type_traits>
#include <utility>

#include "common/unicode.hpp"

namespace mwb::app {

namespace {

std::string set_readonly_note(const BlockTiming& t) {
    return "set readonly @ T+" + std::to_string(t.completed_at_unix_ms - t.arrived_at_unix_ms) + "ms (ioctl " +
           std::to_string(t.completed_at_unix_ms - t.attempted_at_unix_ms) + "ms)";
}

bool blank(std::string_view s) { return unicode::trim_white_space(s).empty(); }

RowId row_of(const SwitchRequest& r) { return {r.key, r.attachment}; }

constexpr std::int64_t not_ready_error = 21;  // ERROR_NOT_READY: a drive without its media

// The note with what the switch did to the volumes it found mounted.
std::string with_volumes(std::string note, const BlockTiming& t, bool read_only) {
    for (const VolumeDismount& v : t.mounted_volumes) note += "; " + volume_dismount_text(v, read_only);
    return note;
}

}  // namespace

std::string no_media_text(std::uint32_t disk_number, std::string_view error) {
    return "disk " + std::to_string(disk_number) +
           " has no media to switch read-only; while armed, media is blocked as it "
           "arrives (" +
           std::string(error) + ")";
}

std::string unanswered_text(const UnansweredOutcome& o) {
    const std::string request = std::string(o.request.read_only ? "read-only" : "read-write") + " request to disk " +
                                std::to_string(o.request.disk_number);
    return o.sent ? request + " unanswered when the session ended: outcome unknown"
                  : request + " not sent: the session ended while the disk had not answered an earlier request";
}

GuardRecords::~GuardRecords() {
    if (guard_) guard_->stop();
}

void GuardRecords::start(GuardPorts ports, std::function<void()> wake) {
    limit_ = ports.limit;
    auto [tx, rx] = Channel<GuardOutcome>::make();
    outcomes_.emplace(std::move(rx));
    guard_ = std::make_shared<DiskGuard>(ports, std::move(tx), std::move(wake));
    publish(nullptr, false);
    ports.threads.start(ThreadRole::DiskGuard, [guard = guard_] { guard->run(); });
}

DiskHandOff GuardRecords::listener_hand_off() const {
    return [guard = guard_](PnpEvent e) {
        if (auto* arrived = std::get_if<DiskArrived>(&e)) return guard->submit(std::move(*arrived));
        if (auto* media = std::get_if<VolumeArrived>(&e)) return guard->submit(std::move(*media));
        return guard->submit(std::get<DiskRemoved>(std::move(e)));
    };
}

bool GuardRecords::submit(GuardRequest request) { return guard_->submit(std::move(request)); }

void GuardRecords::arm(bool armed) { guard_->submit(ArmRequest{armed}); }

void GuardRecords::block(const RowId& row, std::uint32_t disk_number, std::int64_t arrived_at_unix_ms) {
    guard_->submit(SwitchRequest{row.key, disk_number, row.attachment, true, arrived_at_unix_ms, {}});
}

void GuardRecords::unblock(const RowId& row, std::uint32_t disk_number, std::string_view reason) {
    guard_->submit(SwitchRequest{row.key, disk_number, row.attachment, false, 0, std::string(reason)});
}

void GuardRecords::publish(const records::HistoryStore* history, bool loaded) {
    history_loaded_ = history_loaded_ || loaded;
    guard_->publish(GuardSnapshot{history_loaded_, stored_policies(history)});
}

void GuardRecords::redecide() { guard_->submit(RedecideRequest{}); }

std::optional<std::chrono::milliseconds> GuardRecords::poll_counters(SystemTime now) {
    auto numbers = sinks_.disks.blocked_disk_numbers();
    if (numbers.empty()) return std::nullopt;
    if (last_poll_ && now >= *last_poll_ && now - *last_poll_ < counter_interval) {
        return std::chrono::ceil<std::chrono::milliseconds>(*last_poll_ + counter_interval - now);
    }
    last_poll_ = now;
    guard_->submit(SampleRequest{std::move(numbers)});
    return counter_interval;
}

std::int64_t GuardRecords::now_seconds() const {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(unix_seconds(sinks_.clock.now()), std::numeric_limits<std::int64_t>::max()));
}

// --- disk lists ---------------------------------------------------------------

void GuardRecords::fill_volume(DiskRow& r, const UsbVolume& v) {
    r.drive = v.drive;
    r.volume_name = v.volume_name;
    r.file_system = v.file_system;
    r.size = v.size;
    r.free = v.free;
    if (blank(r.model)) r.model = v.model;
}

void GuardRecords::merge_disk_list(const std::vector<UsbVolume>& volumes) {
    // A newer list replaces what an older one left waiting.
    waiting_volumes_.clear();
    // A disk the list names no volume of has none now (taken offline, its
    // volumes removed): its row keeps no drive letter.
    std::set<std::uint32_t> listed;
    for (const auto& v : volumes) {
        if (v.disk_index) listed.insert(*v.disk_index);
    }
    for (auto& [id, row] : sinks_.disks.rows) {
        if (row.holds_number && !listed.contains(row.disk_number)) row.clear_volume();
    }
    for (const auto& v : volumes) {
        if (!v.disk_index) continue;
        const std::uint32_t n = *v.disk_index;
        // A line fills only the row that still holds its disk number; a
        // number no attached row holds is the guard's to key.
        if (DiskRow* row = sinks_.disks.row_on(n); row != nullptr && !row->departed) {
            fill_volume(*row, v);
            continue;
        }
        waiting_volumes_.insert_or_assign(n, v);
        guard_->submit(MeetRequest{n});
    }
}

// --- outcomes -------------------------------------------------------------------

bool GuardRecords::take_in() {
    bool device_event = false;
    if (!outcomes_) return false;
    while (auto o = outcomes_->try_recv()) take_in(std::move(*o), device_event);
    return device_event;
}

void GuardRecords::take_in(GuardOutcome outcome, bool& device_event) {
    std::visit(
        [&](const auto& o) {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, ArmOutcome>) {
                sinks_.audit(audit::ArmedStateChanged{o.armed});
            } else if constexpr (std::is_same_v<O, ArrivalOutcome>) {
                take_in_arrival(o);
                device_event = true;
            } else if constexpr (std::is_same_v<O, MetOutcome>) {
                // Its volumes came with the list that named it.
                take_in_met(o);
            } else if constexpr (std::is_same_v<O, SwitchOutcome>) {
                take_in_switch(o);
            } else if constexpr (std::is_same_v<O, NoAnswerOutcome>) {
                const std::string text = no_answer_text(o.request.disk_number, limit_);
                if (o.request.read_only) {
                    block_failed(row_of(o.request), o.request.disk_number, text);
                } else {
                    unblock_failed(row_of(o.request), o.request.disk_number, text);
                }
            } else if constexpr (std::is_same_v<O, RemovalOutcome>) {
                if (o.key) sinks_.disks.depart(RowId{*o.key, o.attachment});
                if (!o.path.empty()) sinks_.disks.numbers_not_read.erase(o.path);
                device_event = true;
            } else if constexpr (std::is_same_v<O, SampleOutcome>) {
                const DiskRow* row = sinks_.disks.row_on(o.disk_number);
                if (row != nullptr && row->attachment == o.attachment)
                    sinks_.disks.note_sample(o.disk_number, o.sample);
            } else if constexpr (std::is_same_v<O, UnansweredOutcome>) {
                if (o.request.read_only) {
                    block_failed(row_of(o.request), o.request.disk_number, unanswered_text(o));
                } else {
                    unblock_failed(row_of(o.request), o.request.disk_number, unanswered_text(o));
                }
            } else {
                closed_ = true;
            }
        },
        outcome);
}

void GuardRecords::take_in_arrival(const ArrivalOutcome& o) {
    const DiskArrived& event = o.event;
    if (!o.key || !event.disk_number) {
        const std::string path_key = "path:" + event.path;
        sinks_.audit(audit::DeviceArrived{path_key, std::nullopt, event.path, event.vid, event.pid, "", ""});
        // Armed, a disk whose number was asked and not read was switched by
        // nothing: it stays writable. Disk number 0: there is none.
        if (o.decided_armed && (o.number_unanswered || o.number_error)) {
            sinks_.disks.numbers_not_read.insert(event.path);
            sinks_.audit(audit::BlockFailed{
                path_key, 0,
                no_number_text(o.number_error ? number_not_read_text(event.path, *o.number_error)
                                              : no_answer_text(std::string_view(event.path), limit_))});
        }
        return;
    }
    // Its number answered (late, after the arrival was recorded without it).
    sinks_.disks.numbers_not_read.erase(event.path);
    const DeviceKey& key = *o.key;
    const std::uint32_t n = *event.disk_number;
    DiskRows& rows = sinks_.disks.rows;
    // A row is an attachment: the key's latest row is taken over only once
    // its disk has left, or when it is the disk this number held (a number
    // holds one disk at a time). Two attached disks with one serial are two
    // rows.
    auto row = key.is_serial() ? rows.find(key) : rows.end();
    if (row != rows.end() && row->second.attached() && row->second.disk_number != n) row = rows.end();
    if (row != rows.end()) {
        // The same device again: its row shows the new attachment.
        row = rows.reattach(row, o.attachment);
        DiskRow& r = row->second;
        r.disk_number = n;
        r.arrived = now_seconds();
        if (r.seen != std::numeric_limits<std::uint32_t>::max()) ++r.seen;
        // The read-only attribute does not outlive a removal: the row no
        // longer claims it unless the disk was blocked again.
        if (r.state == DiskRowState::Blocked || r.block_failed) {
            r.state = r.state == DiskRowState::Blocked ? DiskRowState::Unknown : r.state;
            r.note = "arrived";
            r.block_failed = false;
        }
        r.holds_number = true;
    } else {
        // A key without a serial names a disk number, not a device: each
        // attachment is a row of its own, which inherits nothing.
        DiskRow fresh = new_disk_row(key, n, "", o.serial, event.vid.value_or(0), event.pid.value_or(0), now_seconds());
        fresh.attachment = o.attachment;
        row = rows.insert(std::move(fresh));
    }
    row->second.departed = false;
    row->second.armed_at_arrival = o.decided_armed;
    sinks_.disks.assign_number(n, row->first);

    // The guard has decided; the entries follow in the order of decisions.
    sinks_.audit(audit::DeviceArrived{key.text_form(), n, event.path, event.vid, event.pid, "", o.serial});
    sinks_.sighting(key, o.serial);
}

void GuardRecords::take_in_met(const MetOutcome& o) {
    DiskRows& rows = sinks_.disks.rows;
    const RowId id{o.key, o.attachment};
    auto row = rows.find(id);
    if (row == rows.end()) {
        // A disk first met through a disk list: a fresh row, which replaces
        // the one row its serial had, unless that row shows a later stay.
        if (o.key.is_serial()) {
            auto old = rows.find(o.key);
            if (old != rows.end() && old->first.attachment > o.attachment) return;
            // A row still attached on another number is another disk with
            // the same serial.
            if (old != rows.end() && (!old->second.attached() || old->second.disk_number == o.disk_number)) {
                rows.erase(old);
            }
        }
        DiskRow fresh = new_disk_row(o.key, o.disk_number, "", o.serial, 0, 0, now_seconds());
        fresh.attachment = o.attachment;
        row = rows.insert(std::move(fresh));
        sinks_.disks.assign_number(o.disk_number, id);
    }
    if (auto waiting = waiting_volumes_.find(o.disk_number); waiting != waiting_volumes_.end()) {
        fill_volume(row->second, waiting->second);
        waiting_volumes_.erase(waiting);
    }
}

void GuardRecords::take_in_switch(const SwitchOutcome& o) {
    const SwitchRequest& r = o.request;
    const RowId id = row_of(r);
    if (o.refused) {
        if (r.read_only) {
            block_failed(id, r.disk_number, *o.refused);
        } else {
            unblock_failed(id, r.disk_number, *o.refused);
        }
        return;
    }
    if (!o.timing) return;
    if (r.read_only) {
        record_block(id, r.disk_number, *o.timing, o.note, o.sample);
        return;
    }
    if (!*o.timing) {
        unblock_failed(id, r.disk_number, o.timing->error().message());
        return;
    }
    note_action(id, DiskRowState::Unblocked, with_volumes("cleared readonly (" + r.reason + ")", **o.timing, false));
    note_volume_held(id, **o.timing);
    sinks_.audit(audit::DeviceUnblocked{r.key.text_form(), r.disk_number, r.reason});
}

void GuardRecords::record_block(const RowId& row, std::uint32_t disk_number, const Result<BlockTiming>& timing,
                                const std::optional<std::string>& note, std::optional<DiskPerformance> sample) {
    if (!timing) {
        if (const Error& e = timing.error(); e.is_os() && e.os_code() == not_ready_error) {
            // An empty card slot: nothing to write to until media arrives,
            // whose arrival is blocked as any arrival while armed.
            const std::string text = no_media_text(disk_number, e.message());
            note_action(row, std::nullopt, text);
            sinks_.audit(audit::BlockFailed{row.key.text_form(), disk_number, text});
            return;
        }
        block_failed(row, disk_number, timing.error().message());
        return;
    }
    note_action(row, DiskRowState::Blocked, with_volumes(note.value_or(set_readonly_note(*timing)), *timing, true));
    note_volume_held(row, *timing);
    sinks_.audit(audit::DeviceBlocked{row.key.text_form(), disk_number, timing->arrived_at_unix_ms,
                                      timing->attempted_at_unix_ms, timing->completed_at_unix_ms,
                                      timing->completed_at_unix_ms - timing->arrived_at_unix_ms, false});
    // Without a sample now, the next poll's first success becomes the baseline.
    sinks_.disks.rebase_counters(disk_number, std::move(sample));
}

void GuardRecords::note_action(const RowId& id, std::optional<DiskRowState> state, std::string note) {
    auto row = sinks_.disks.rows.find(id);
    if (row == sinks_.disks.rows.end()) return;  // the action is audited all the same
    if (state) {
        row->second.state = *state;
        row->second.block_failed = false;
        row->second.volume_held = false;
    }
    row->second.last_action = now_seconds();
    row->second.note = std::move(note);
}

void GuardRecords::note_volume_held(const RowId& id, const BlockTiming& t) {
    if (auto row = sinks_.disks.rows.find(id); row != sinks_.disks.rows.end())
        row->second.volume_held = any_volume_held(t);
}

void GuardRecords::block_failed(const RowId& id, std::uint32_t disk_number, const std::string& error) {
    note_action(id, std::nullopt, std::string(block_failed_prefix) + error);
    if (auto row = sinks_.disks.rows.find(id); row != sinks_.disks.rows.end()) row->second.block_failed = true;
    sinks_.audit(audit::BlockFailed{id.key.text_form(), disk_number, error});
}

void GuardRecords::unblock_failed(const RowId& id, std::uint32_t disk_number, const std::string& error) {
    note_action(id, std::nullopt, "unblock FAILED: " + error);
    sinks_.audit(audit::BlockFailed{id.key.text_form(), disk_number, "unblock: " + error});
}

// --- closing ---------------------------------------------------------------------

void GuardRecords::close(GuardClose how) {
    if (!guard_ || closed_) return;
    const auto until = guard_->close_intake();
    if (how == GuardClose::WithinLimits) guard_->wait_idle_until(until);
    // The guard reports what is left at once, waiting for no disk.
    guard_->finish();
    take_in();
}

}  // namespace mwb::app
