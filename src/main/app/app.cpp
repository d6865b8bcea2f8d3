#include "app/app.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/unicode.hpp"
#include "device_control/device_key.hpp"
#include "device_control/storage_policy.hpp"

namespace mwb::app {

using namespace std::chrono_literals;

std::string listener_stopped_text(std::string_view why) { return "PnP listener stopped: " + std::string(why); }

namespace {

std::int64_t as_i64(std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

std::string set_readonly_note(const BlockTiming& t) {
    return "set readonly @ T+" + std::to_string(t.completed_at_unix_ms - t.arrived_at_unix_ms) + "ms (ioctl " +
           std::to_string(t.completed_at_unix_ms - t.attempted_at_unix_ms) + "ms)";
}

bool blank(std::string_view s) { return unicode::trim_white_space(s).empty(); }

}  // namespace

App::App(MachineAccess m, std::function<void()> wake, std::vector<platform::TakenBack> taken_back)
    : stores(records::StoreContext{m.files, m.folders, m.clock, m.file_entries}), machine_(m), wake_(std::move(wake)) {
    protection.lockdown = read_lockdown_policy(machine_.registry);
    start_store_loading();

    {
        // The disk guard first: the listener hands it every disk arrival.
        auto [tx, rx] = Channel<GuardOutcome>::make();
        inbox.guard.emplace(std::move(rx));
        guard_ = std::make_shared<DiskGuard>(GuardPorts{machine_.device_io, machine_.clock}, std::move(tx), wake_);
        guard_policies_ = stored_policies(nullptr);
        publish_guard_snapshot();
        machine_.threads.start(ThreadRole::DiskGuard, [guard = guard_] { guard->run(); });
    }
    {
        // The HID guard's first enumeration records the devices present
        // before the listener can hand it an arrival.
        auto [tx, rx] = Channel<HidOutcome>::make();
        inbox.hid.emplace(std::move(rx));
        auto guard = std::make_shared<HidGuard>(
            UsbTreePorts{machine_.device_tree, machine_.device_nodes, machine_.clock}, std::move(tx), wake_);
        hid_ = std::make_unique<HidGuardWindow>(guard, stores.context);
        hid_->publish(stores);
        machine_.threads.start(ThreadRole::HidGuard, [guard] { guard->run(); });
        hid_->rescan(usb, machine_.clock.now());
    }
    {
        auto [tx, rx] = Channel<PnpEvent>::make();
        inbox.pnp.emplace(std::move(rx));
        PnpListenerPorts ports{machine_.notifications, machine_.device_io, wake_,
                               [guard = guard_, hid = hid_->shared()](PnpEvent e) {
                                   if (auto* arrived = std::get_if<DiskArrived>(&e)) {
                                       return guard->submit(std::move(*arrived));
                                   }
                                   if (auto* usb_arrived = std::get_if<UsbDeviceArrived>(&e)) {
                                       return hid->submit(std::move(*usb_arrived));
                                   }
                                   return guard->submit(std::get<DiskRemoved>(std::move(e)));
                               }};
        machine_.threads.start(ThreadRole::PnpListener,
                               [ports, tx = std::move(tx)]() mutable { pnp_listener_thread(ports, std::move(tx)); });
    }

    {
        auto shadow_ports = shadow_machine();
        shadow.driver_status = shadow_install::detect(shadow_ports);
    }
    disks.counters_on = prepare_ioctl_counters(machine_.registry);

    audit(audit::SessionStart{std::string(product_id), std::string(product_version)});
    for (const platform::TakenBack& taken : taken_back) audit(taken_back_event(taken));
    stores.data_folder_status = data_folder_status(taken_back);
    if (protection.lockdown) audit(audit::PanicLockdownEnabled{"auto-on-startup"});
    start_disk_refresh();
}

App::~App() {
    guard_->stop();
    hid_->guard().stop();
}

// --- shadow mounts ------------------------------------------------------------

shadow_mount::ShadowMachine App::shadow_machine() {
    return {machine_.processes, machine_.files, machine_.file_entries, machine_.folders,
            machine_.device_io, machine_.clock, machine_.pause,        shadow_mount::embedded_payloads(),
            machine_.simulated};
}

bool App::shadow_payloads_are_stand_ins() const { return shadow_mount::embedded_payloads().stand_ins; }

void App::refresh_shadow_state() { start_shadow_action(ShadowAction::Refresh); }

void App::install_shadow_driver() { start_shadow_action(ShadowAction::Install); }

void App::uninstall_shadow_driver() { start_shadow_action(ShadowAction::Uninstall); }

void App::start_shadow_action(ShadowAction action, std::vector<ShadowMountRequest> mounts,
                              DiskHoldsOther disk_holds_other) {
    if (shadow.action_running) return;
    shadow.action_running = true;
    shadow.driver_busy = action == ShadowAction::Install;
    auto [tx, rx] = Channel<ShadowActionDone>::make();
    inbox.shadow.emplace(std::move(rx));
    machine_.threads.start(ThreadRole::ShadowWorker,
                           [m = shadow_machine(), done = ShadowActionDone{action, shadow, std::move(mounts)},
                            holds = std::move(disk_holds_other), tx = std::move(tx), wake = wake_]() mutable {
                               run_shadow_action(done.action, done.state, m, done.mounts, holds);
                               (void)tx.send(std::move(done));
                               if (wake) wake();
                           });
}

void App::take_in_shadow(ShadowActionDone done) {
    shadow = std::move(done.state);
    shadow.action_running = false;
    shadow.driver_busy = false;
    if (done.action == ShadowAction::Mount) {
        // A source taken offline has no volumes while it is mounted: its row
        // no longer shows the drive letter that the virtual disk may now hold.
        for (const ShadowMountRequest& request : done.mounts) {
            if (!shadow_source_in_use(shadow, request.disk_number)) continue;
            auto known = disks.keys_by_number.find(request.disk_number);
            if (known == disks.keys_by_number.end()) continue;
            if (auto row = disks.rows.find(known->second); row != disks.rows.end()) row->second.clear_volume();
        }
    }
    // The disks that come back online, and a mount's source, show their
    // volumes as they now are.
    const bool give_back = !shadow.give_back.empty();
    if (give_back) {
        auto m = shadow_machine();
        give_back_disks(shadow, m, [this](std::uint32_t n) { return protect_before_online(n); });
    }
    if (done.action == ShadowAction::Mount || give_back) start_disk_refresh();
}

void App::unmount_shadow_disks(const std::vector<ShadowUnmountRequest>& requests) {
    if (shadow.action_running) return;
    auto m = shadow_machine();
    app::unmount_shadow_disks(shadow, m, requests, [this](std::uint32_t n) { return protect_before_online(n); });
    // The disks that came back online show their volumes again.
    start_disk_refresh();
}

Result<void> App::protect_before_online(std::uint32_t disk_number) {
    auto known = disks.keys_by_number.find(disk_number);
    const DiskRow* row = nullptr;
    if (known != disks.keys_by_number.end()) {
        if (auto r = disks.rows.find(known->second); r != disks.rows.end()) row = &r->second;
    }
    const bool blocked = row && row->state == DiskRowState::Blocked;
    // Every disk this view mounts is a USB disk: armed, each comes back read-only.
    if (!blocked && !protection.armed) return {};
    const DeviceKey key = row ? row->key
                              : form_device_key(query_disk_serial(machine_.device_io, disk_number), disk_number,
                                                std::nullopt, std::nullopt);
    // The guard owns every read-only request: this one waits its turn behind
    // any Block or Unblock of the same disk, and the disk comes online only
    // once the guard has answered.
    send_switch(key, disk_number, true, now_millis(), {});
    if (!settle_disk_guard(guard_wait_at_exit)) {
        return fail(Error::other("setting it read-only failed: the disk guard did not answer in time"));
    }
    auto done = disks.rows.find(key);
    if (done == disks.rows.end()) return fail(Error::other("setting it read-only failed: its row is gone"));
    if (done->second.block_failed || done->second.state != DiskRowState::Blocked) {
        std::string_view why = done->second.note;
        if (why.starts_with(block_failed_prefix)) why.remove_prefix(block_failed_prefix.size());
        return fail(Error::other("setting it read-only failed: " + std::string(why)));
    }
    return {};
}

void App::mount_shadow_disks(const std::vector<ShadowMountRequest>& requests) {
    if (shadow.action_running || requests.empty()) return;
    // What the window knows of each number is checked now; a disk's serial
    // on the worker, right before its mount.
    std::map<std::uint32_t, std::string> refused;
    for (const ShadowMountRequest& r : requests) {
        if (auto why = number_holds_other(r.key, r.disk_number)) refused.emplace(r.disk_number, std::move(*why));
    }
    start_shadow_action(ShadowAction::Mount, requests,
                        [refused = std::move(refused), &io = machine_.device_io](
                            const DeviceKey& key, std::uint32_t disk_number) -> std::optional<std::string> {
                            if (auto r = refused.find(disk_number); r != refused.end()) return r->second;
                            return serial_names_other(io, key, disk_number);
                        });
}

std::int64_t App::now_seconds() const { return as_i64(unix_seconds(machine_.clock.now())); }
std::int64_t App::now_millis() const { return as_i64(unix_millis(machine_.clock.now())); }

void App::export_report() { app::export_report(report, stores.audit_log, machine_.files, machine_.clock, wake_); }

void App::cancel_report_export() { app::cancel_report_export(report); }

// --- frame -------------------------------------------------------------------

std::optional<std::chrono::milliseconds> App::take_in_frame() {
    for (auto& m : drain<StoreLoadMsg>(inbox.stores)) take_in_store_load(std::move(m));
    auto results = drain<WorkerMsg>(inbox.disk_list);
    for (auto& m : drain<WorkerMsg>(inbox.lockdown)) results.push_back(std::move(m));
    for (auto& m : results) take_in_worker_msg(std::move(m));

    bool device_event = false;
    for (auto& outcome : drain<GuardOutcome>(inbox.guard)) take_in_guard(std::move(outcome), device_event);
    for (auto& outcome : drain<HidOutcome>(inbox.hid)) take_in_hid(std::move(outcome));
    for (auto& done : drain<ShadowActionDone>(inbox.shadow)) take_in_shadow(std::move(done));
    const bool listening = inbox.pnp.has_value();
    bool listener_error = false;
    for (auto& event : drain<PnpEvent>(inbox.pnp)) {
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, DiskArrived>) {
                    handle_disk_arrived(e);  // only without a listener's hand-off
                } else if constexpr (std::is_same_v<E, DiskRemoved>) {
                    handle_disk_removed(e);
                } else if constexpr (std::is_same_v<E, UsbDeviceArrived>) {
                    (void)hid_->guard().submit(e);  // only without a listener's hand-off
                } else if constexpr (std::is_same_v<E, ListenerError>) {
                    protection.notice = listener_stopped_text(e.text);
                    listener_error = true;
                    inbox.pnp.reset();
                } else {
                    device_event = true;  // removals and volumes only refresh the list
                }
            },
            event);
    }
    // The listener's thread ended without a word: disks are no longer heard.
    if (listening && !inbox.pnp && !listener_error) protection.notice = listener_stopped_text("listener ended");
    if (device_event) start_disk_refresh();

    std::optional<std::chrono::milliseconds> next;
    auto want = [&](std::chrono::milliseconds d) { next = next ? std::min(*next, d) : d; };
    take_in_history_saves();
    if (stores.history) history_saves.start_due(stores.context, *stores.history, machine_.threads, wake_);
    if (protection.refresh_busy || protection.lockdown_busy || history_saves.in_flight() || stores.loading())
        want(100ms);
    (void)take_report_export(report);
    if (report.job) want(100ms);  // the progress bar moves
    if (disks.counters_on) {
        poll_counters();
        if (!disks.blocked_disk_numbers().empty()) want(500ms);
    }
    // The rescans after the first, whose HID pass judges the devices that
    // arrived, wait for the HID policy; one at a time.
    const bool rescan_waits = stores.records_loading || usb.rescan_in_flight;
    if (!rescan_waits && usb_rescan_due(usb, machine_.clock.now())) refresh_usb_tree();
    if (window.current_view == ViewId::History && stores.history) history_rows.update(*stores.history);
    if (!stores.records_loading && !usb.rescan_in_flight) want(usb_rescan_wait(usb, machine_.clock.now()));
    return next;
}

// --- USB tree and HID guard -----------------------------------------------------

void App::refresh_usb_tree() { hid_->rescan(usb, machine_.clock.now()); }

void App::handle_topology_action(TopologyActions actions) { hid_->topology(stores, usb, std::move(actions)); }

void App::approve_pending_hid(std::string_view instance_id) { hid_->approve(stores, usb, instance_id); }

void App::deny_pending_hid(std::string_view instance_id) { hid_->deny(stores, usb, instance_id); }

void App::dismiss_pending_hid(std::string_view instance_id) { hid_->dismiss(instance_id); }

void App::retry_live_hid(std::string_view instance_id) { hid_->retry(instance_id); }

void App::enable_disabled_hid(std::string_view instance_id, bool approve) {
    hid_->enable_disabled(stores, usb, instance_id, approve);
}

void App::set_hid_mode(records::HidMode mode) { hid_->set_mode(stores, mode); }

void App::take_in_hid(HidOutcome outcome) {
    for (auto& event : outcome.audit) audit(std::move(event));
    if (outcome.status) stores.hid_status = std::move(outcome.status);
    if (outcome.answers_rescan) usb.rescan_in_flight = false;
    take_in_bus(usb, std::move(outcome.bus));
}

bool App::settle_hid_guard(std::chrono::milliseconds timeout) {
    const bool idle = hid_->guard().wait_idle(timeout);
    for (auto& outcome : drain<HidOutcome>(inbox.hid)) take_in_hid(std::move(outcome));
    return idle;
}

void App::apply_history_changes(const std::vector<HistoryChange>& changes) {
    if (!stores.history) return;
    (void)history_saves.in_order([&]() -> Result<void> {
        app::apply_history_changes(stores.context, *stores.history, stores.history_status, changes,
                                   [this](audit::AuditEvent e) { audit(std::move(e)); });
        return {};
    });
    refresh_guard_policies();
    history_rows.invalidate();
    history_rows.update(*stores.history);
}

void App::on_exit(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The events made before the log opened, and SessionEnd, need the log.
    while (stores.audit_log_loading && inbox.stores) {
        for (auto& m : drain<StoreLoadMsg>(inbox.stores)) take_in_store_load(std::move(m));
        if (!stores.audit_log_loading || !inbox.stores || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(5ms);
    }
    while (protection.lockdown_busy && inbox.lockdown) {
        for (auto& m : drain<WorkerMsg>(inbox.lockdown)) take_in_worker_msg(std::move(m));
        if (!protection.lockdown_busy || !inbox.lockdown || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(5ms);
    }
    // The guards' outcomes are audited before SessionEnd, and the last
    // sightings reach the file.
    settle_disk_guard(guard_wait_at_exit);
    settle_hid_guard(guard_wait_at_exit);
    take_in_history_saves();
    if (stores.history && history_saves.pending()) {
        if (auto saved = history_saves.in_order([&] { return records::save_history(stores.context, *stores.history); });
            !saved) {
            stores.history_status = StoreStatus{"history note_arrival: " + saved.error().message(), true};
        }
    }
    audit(audit::SessionEnd{});
}

void App::audit(audit::AuditEvent event) {
    if (stores.audit_log_loading) {
        stores.pending_audit.push_back({std::move(event), unix_millis(machine_.clock.now())});
        return;
    }
    if (!stores.audit_log) return;
    auto appended = stores.audit_log->append(std::move(event));
    if (!appended) protection.notice = "audit append failed: " + appended.error().message();
}

void App::toggle_armed() {
    protection.armed = !protection.armed;
    publish_guard_snapshot();
    audit(audit::ArmedStateChanged{protection.armed});
}

void App::publish_guard_snapshot() {
    guard_->publish(GuardSnapshot{protection.armed, history_loaded_, guard_policies_});
}

void App::refresh_guard_policies() {
    guard_policies_ = stored_policies(stores.history ? &*stores.history : nullptr);
    publish_guard_snapshot();
}

bool App::settle_disk_guard(std::chrono::milliseconds timeout) {
    const bool idle = guard_->wait_idle(timeout);
    bool device_event = false;
    for (auto& outcome : drain<GuardOutcome>(inbox.guard)) take_in_guard(std::move(outcome), device_event);
    for (auto& outcome : drain<HidOutcome>(inbox.hid)) take_in_hid(std::move(outcome));
    if (device_event) start_disk_refresh();
    return idle;
}

void App::poll_counters() {
    for (std::uint32_t n : disks.blocked_disk_numbers()) {
        auto sample = query_disk_performance(machine_.device_io, n);
        if (sample) disks.note_sample(n, std::move(*sample));
    }
}

void App::rebase_counters(std::uint32_t disk_number) {
    std::optional<DiskPerformance> sample;
    if (disks.counters_on) {
        // Without a sample now, the next poll's first success becomes the baseline.
        if (auto taken = query_disk_performance(machine_.device_io, disk_number)) sample = std::move(*taken);
    }
    disks.rebase_counters(disk_number, std::move(sample));
}

// --- arrivals and blocking ---------------------------------------------------

void App::handle_disk_arrived(const DiskArrived& event) { guard_->submit(event); }

void App::handle_disk_removed(const DiskRemoved& event) { guard_->submit(event); }

void App::take_in_guard(GuardOutcome outcome, bool& device_event) {
    std::visit(
        [&](const auto& o) {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, ArrivalOutcome>) {
                take_in_arrival(o);
                device_event = true;
            } else if constexpr (std::is_same_v<O, SwitchOutcome>) {
                take_in_switch(o);
            } else if constexpr (std::is_same_v<O, RemovalOutcome>) {
                take_in_removal(o);
                device_event = true;
            } else {
                for (const auto& d : o.departed) {
                    auto row = disks.rows.find(d.key);
                    if (row != disks.rows.end() && row->second.attachment == 0 &&
                        row->second.disk_number == d.disk_number) {
                        disks.depart(d.key);
                    }
                }
            }
        },
        outcome);
}

void App::take_in_arrival(const ArrivalOutcome& o) {
    const DiskArrived& event = o.event;
    if (!o.key || !event.disk_number) {
        audit(audit::DeviceArrived{"path:" + event.path, std::nullopt, event.path, event.vid, event.pid, "", ""});
        return;
    }
    const DeviceKey& key = *o.key;
    const std::uint32_t n = *event.disk_number;
    auto row = disks.rows.find(key);
    if (row != disks.rows.end() && key.is_serial()) {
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
        // A key without a serial names a disk number, not a device: a new
        // arrival on it is a new row, which inherits nothing.
        row = disks.rows
                  .insert_or_assign(key, new_disk_row(key, n, "", o.serial, event.vid.value_or(0),
                                                      event.pid.value_or(0), now_seconds()))
                  .first;
    }
    row->second.departed = false;
    row->second.attachment = o.attachment;
    row->second.armed_at_arrival = o.decided_armed;
    disks.assign_number(n, key);

    // The guard has decided and switched the disk already; the entries and
    // the sighting follow in the order they always had.
    audit(audit::DeviceArrived{key.text_form(), n, event.path, event.vid, event.pid, "", o.serial});
    if (stores.history) {
        records::note_sighting(machine_.clock, *stores.history, key, "", "", o.serial);
        history_saves.note_change();
    } else if (stores.records_loading) {
        arrivals_before_history.push_back({key, n, o.serial});
    }
    if (o.timing) record_block(key, n, *o.timing, o.decision.note);
}

void App::take_in_switch(const SwitchOutcome& o) {
    const SwitchRequest& r = o.request;
    if (o.refused) {
        if (r.read_only) {
            block_failed(r.key, r.disk_number, *o.refused);
        } else {
            unblock_failed(r.key, r.disk_number, *o.refused);
        }
        return;
    }
    if (!o.timing) return;
    if (r.read_only) {
        record_block(r.key, r.disk_number, *o.timing, std::nullopt);
        return;
    }
    if (!*o.timing) {
        unblock_failed(r.key, r.disk_number, o.timing->error().message());
        return;
    }
    note_action(r.key, DiskRowState::Unblocked, "cleared readonly (" + r.reason + ")");
    audit(audit::DeviceUnblocked{r.key.text_form(), r.disk_number, r.reason});
}

void App::take_in_removal(const RemovalOutcome& o) {
    if (o.key) {
        auto row = disks.rows.find(*o.key);
        if (row != disks.rows.end() && row->second.attachment == o.attachment) disks.depart(*o.key);
        return;
    }
    // A path no arrival of this run named: one of the disks met through a
    // disk list may have gone; the guard looks.
    ProbeRequest probe;
    for (const auto& [key, row] : disks.rows) {
        if (row.attachment == 0 && row.attached()) probe.disks.push_back({key, row.disk_number});
    }
    if (!probe.disks.empty()) guard_->submit(std::move(probe));
}

void App::take_in_history_saves() {
    for (const Error& e : history_saves.take_in()) {
        stores.history_status = StoreStatus{"history note_arrival: " + e.message(), true};
    }
}

std::optional<std::string> App::number_holds_other(const DeviceKey& key, std::uint32_t disk_number) const {
    auto cached = disks.keys_by_number.find(disk_number);
    if (cached == disks.keys_by_number.end()) return "disk " + std::to_string(disk_number) + " was not met in this run";
    if (cached->second != key) return other_device_text(disk_number, cached->second);
    return std::nullopt;
}

void App::block_device(const DeviceKey& key, std::uint32_t disk_number, std::int64_t arrived_at_unix_ms) {
    send_switch(key, disk_number, true, arrived_at_unix_ms, {});
}

void App::send_switch(const DeviceKey& key, std::uint32_t disk_number, bool read_only, std::int64_t arrived_at_unix_ms,
                      std::string_view reason) {
    const std::string disk = "disk " + std::to_string(disk_number);
    std::optional<std::string> other;
    auto cached = disks.keys_by_number.find(disk_number);
    if (cached == disks.keys_by_number.end()) {
        other = disk + " was not met in this run";
    } else if (cached->second != key) {
        other = other_device_text(disk_number, cached->second);
    }
    if (other) {
        if (read_only) {
            block_failed(key, disk_number, *other);
        } else {
            unblock_failed(key, disk_number, *other);
        }
        return;
    }
    auto row = disks.rows.find(key);
    const std::uint64_t attachment = row != disks.rows.end() ? row->second.attachment : 0;
    guard_->submit(SwitchRequest{key, disk_number, attachment, read_only, arrived_at_unix_ms, std::string(reason)});
}

void App::record_block(const DeviceKey& key, std::uint32_t disk_number, const Result<BlockTiming>& timing,
                       const std::optional<std::string>& note) {
    if (!timing) {
        block_failed(key, disk_number, timing.error().message());
        return;
    }
    note_action(key, DiskRowState::Blocked, note.value_or(set_readonly_note(*timing)));
    audit(audit::DeviceBlocked{key.text_form(), disk_number, timing->arrived_at_unix_ms, timing->attempted_at_unix_ms,
                               timing->completed_at_unix_ms, timing->completed_at_unix_ms - timing->arrived_at_unix_ms,
                               false});
    rebase_counters(disk_number);
}

void App::note_action(const DeviceKey& key, std::optional<DiskRowState> state, std::string note) {
    auto row = disks.rows.find(key);
    if (row == disks.rows.end()) return;  // the action is audited all the same
    if (state) {
        row->second.state = *state;
        row->second.block_failed = false;
    }
    row->second.last_action = now_seconds();
    row->second.note = std::move(note);
}

void App::block_failed(const DeviceKey& key, std::uint32_t disk_number, const std::string& error) {
    note_action(key, std::nullopt, std::string(block_failed_prefix) + error);
    if (auto row = disks.rows.find(key); row != disks.rows.end()) row->second.block_failed = true;
    audit(audit::BlockFailed{key.text_form(), disk_number, error});
}

void App::unblock_device(const DeviceKey& key, std::uint32_t disk_number, std::string_view reason) {
    send_switch(key, disk_number, false, 0, reason);
}

void App::unblock_failed(const DeviceKey& key, std::uint32_t disk_number, const std::string& error) {
    note_action(key, std::nullopt, "unblock FAILED: " + error);
    audit(audit::BlockFailed{key.text_form(), disk_number, "unblock: " + error});
}

// --- start-up loading -----------------------------------------------------------

void App::start_store_loading() {
    stores.audit_log_loading = true;
    stores.records_loading = true;
    auto [tx, rx] = Channel<StoreLoadMsg>::make();
    inbox.stores.emplace(std::move(rx));
    machine_.threads.start(ThreadRole::StoreLoader,
                           [context = stores.context, &secrets = machine_.secrets, tx = std::move(tx),
                            wake = wake_]() mutable { store_loader(context, secrets, std::move(tx), wake); });
}

void App::take_in_store_load(StoreLoadMsg msg) {
    if (auto* opened = std::get_if<AuditLogOpened>(&msg)) {
        if (!stores.audit_log_loading) return;
        stores.audit_log_loading = false;
        if (opened->log) stores.audit_log.emplace(std::move(*opened->log));
        if (opened->notice) protection.notice = std::move(opened->notice);
        auto pending = std::exchange(stores.pending_audit, {});
        if (!stores.audit_log) return;  // dropped, as every event of a run without a log
        for (auto& p : pending) {
            auto appended = stores.audit_log->append(std::move(p.event), p.at_unix_ms);
            if (!appended) protection.notice = "audit append failed: " + appended.error().message();
        }
        return;
    }
    auto& loaded = std::get<RecordsLoaded>(msg);
    if (!stores.records_loading) return;
    stores.records_loading = false;
    stores.history = std::move(loaded.history);
    stores.hid_policy = std::move(loaded.hid_policy);
    // A status set meanwhile (a failed HID action) stays unless the load has its own.
    if (loaded.history_status) stores.history_status = std::move(loaded.history_status);
    if (loaded.hid_status) stores.hid_status = std::move(loaded.hid_status);
    // The HID guard judges from the policy now, the arrivals heard meanwhile
    // at once.
    hid_->loaded(stores);
    history_rows.invalidate();
    on_history_loaded();
}

void App::on_history_loaded() {
    history_loaded_ = true;
    refresh_guard_policies();
    guard_->submit(RedecideRequest{});
    auto arrivals = std::exchange(arrivals_before_history, {});
    if (!stores.history) return;
    for (const auto& a : arrivals) records::note_sighting(machine_.clock, *stores.history, a.key, "", "", a.serial);
    if (!arrivals.empty()) history_saves.note_change();
}

// --- workers -------------------------------------------------------------------

void App::start_disk_refresh() {
    if (protection.refresh_busy) return;
    protection.refresh_busy = true;
    auto [tx, rx] = Channel<WorkerMsg>::make();
    inbox.disk_list.emplace(std::move(rx));
    machine_.threads.start(ThreadRole::DiskListWorker,
                           [&processes = machine_.processes, tx = std::move(tx), wake = wake_]() mutable {
                               disk_refresh_worker(processes, std::move(tx));
                               if (wake) wake();
                           });
}

void App::set_panic_lockdown(bool enable) {
    if (protection.lockdown_busy) return;
    protection.lockdown_busy = true;
    protection.lockdown_error.reset();
    auto [tx, rx] = Channel<WorkerMsg>::make();
    inbox.lockdown.emplace(std::move(rx));
    machine_.threads.start(ThreadRole::LockdownWorker,
                           [&registry = machine_.registry, tx = std::move(tx), enable, wake = wake_]() mutable {
                               lockdown_worker(registry, std::move(tx), enable);
                               if (wake) wake();
                           });
}

void App::take_in_worker_msg(WorkerMsg msg) {
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, DiskList>) {
                merge_disk_list(m.volumes);
                protection.disk_list_error.reset();
                protection.refresh_busy = false;
            } else if constexpr (std::is_same_v<M, DiskListFailed>) {
                protection.disk_list_error = std::move(m.error);
                protection.refresh_busy = false;
            } else {
                take_in_lockdown(m);
            }
        },
        msg);
}

void App::merge_disk_list(const std::vector<UsbVolume>& volumes) {
    // A disk the list names no volume of has none now (taken offline, its
    // volumes removed): its row keeps no drive letter.
    std::set<std::uint32_t> listed;
    for (const auto& v : volumes) {
        if (v.disk_index) listed.insert(*v.disk_index);
    }
    for (auto& [key, row] : disks.rows) {
        if (row.holds_number && !listed.contains(row.disk_number)) row.clear_volume();
    }
    for (const auto& v : volumes) {
        if (!v.disk_index) continue;
        const std::uint32_t n = *v.disk_index;
        // A line fills only the row that still holds its own disk number; a
        // number whose row has moved on, or gave it up, is a fresh row's.
        auto cached = disks.keys_by_number.find(n);
        if (cached != disks.keys_by_number.end()) {
            auto held = disks.rows.find(cached->second);
            if (held == disks.rows.end() || held->second.disk_number != n || !held->second.holds_number) {
                cached = disks.keys_by_number.end();
            }
        }
        if (cached == disks.keys_by_number.end()) {
            auto serial = query_disk_serial(machine_.device_io, n);
            DeviceKey key = form_device_key(serial, n, std::nullopt, std::nullopt);
            disks.rows.insert_or_assign(
                key, new_disk_row(key, n, v.model, serial ? *serial : std::string(), 0, 0, now_seconds()));
            disks.assign_number(n, key);
            cached = disks.keys_by_number.find(n);
        }
        auto row = disks.rows.find(cached->second);
        if (row == disks.rows.end()) continue;
        DiskRow& r = row->second;
        r.drive = v.drive;
        r.volume_name = v.volume_name;
        r.file_system = v.file_system;
        r.size = v.size;
        r.free = v.free;
        if (blank(r.model)) r.model = v.model;
    }
}

void App::take_in_lockdown(const LockdownApplied& result) {
    protection.lockdown_busy = false;
    if (const auto* error = std::get_if<std::string>(&result.outcome)) {
        protection.lockdown_error = "PANIC LOCKDOWN toggle failed: " + *error;
        return;
    }
    protection.lockdown = std::get<bool>(result.outcome);
    if (protection.lockdown) {
        audit(audit::PanicLockdownEnabled{"operator"});
    } else {
        audit(audit::PanicLockdownDisabled{"operator"});
    }
}

}  // namespace mwb::app
