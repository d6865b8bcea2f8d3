#include "app/app.hpp"

#include <algorithm>
#include <limits>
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

App::App(MachineAccess m, std::function<void()> wake)
    : stores(records::StoreContext{m.files, m.env, m.clock}), machine_(m), wake_(std::move(wake)) {
    protection.lockdown = read_lockdown_policy(machine_.registry);
    protection.notice = stores.open_audit_log(machine_.secrets);

    {
        auto [tx, rx] = Channel<PnpEvent>::make();
        inbox.pnp.emplace(std::move(rx));
        PnpListenerPorts ports{machine_.notifications, machine_.device_io, machine_.clock, wake_};
        machine_.threads.start(ThreadRole::PnpListener,
                               [ports, tx = std::move(tx)]() mutable { pnp_listener_thread(ports, std::move(tx)); });
    }

    stores.load_records();
    {
        auto shadow_ports = shadow_machine();
        shadow.driver_status = shadow_install::detect(shadow_ports);
    }
    disks.counters_on = prepare_ioctl_counters(machine_.registry);

    audit(audit::SessionStart{std::string(product_id), std::string(product_version)});
    if (protection.lockdown) audit(audit::PanicLockdownEnabled{"auto-on-startup"});
    start_disk_refresh();
}

App::~App() = default;

// --- shadow mounts ------------------------------------------------------------

shadow_mount::ShadowMachine App::shadow_machine() {
    return {machine_.processes, machine_.files, machine_.file_entries, machine_.folders,
            machine_.device_io, machine_.clock, machine_.pause,        shadow_mount::embedded_payloads(),
            machine_.simulated};
}

bool App::shadow_payloads_are_stand_ins() const { return shadow_mount::embedded_payloads().stand_ins; }

void App::refresh_shadow_state() {
    auto m = shadow_machine();
    app::refresh_shadow_state(shadow, m);
}

void App::install_shadow_driver() {
    auto m = shadow_machine();
    app::install_shadow_driver(shadow, m);
}

void App::uninstall_shadow_driver() {
    auto m = shadow_machine();
    app::uninstall_shadow_driver(shadow, m);
}

void App::unmount_shadow_disks(const std::vector<ShadowUnmountRequest>& requests) {
    auto m = shadow_machine();
    app::unmount_shadow_disks(shadow, m, requests);
}

void App::mount_shadow_disks(const std::vector<ShadowMountRequest>& requests) {
    auto m = shadow_machine();
    app::mount_shadow_disks(shadow, m, requests, [this](const DeviceKey& key, std::uint32_t disk_number) {
        return disk_holds_other_device(key, disk_number);
    });
}

std::int64_t App::now_seconds() const { return as_i64(unix_seconds(machine_.clock.now())); }
std::int64_t App::now_millis() const { return as_i64(unix_millis(machine_.clock.now())); }

void App::export_report() { app::export_report(report, stores.audit_log, machine_.files, machine_.clock, wake_); }

void App::cancel_report_export() { app::cancel_report_export(report); }

// --- frame -------------------------------------------------------------------

std::optional<std::chrono::milliseconds> App::take_in_frame() {
    auto results = drain<WorkerMsg>(inbox.disk_list);
    for (auto& m : drain<WorkerMsg>(inbox.lockdown)) results.push_back(std::move(m));
    for (auto& m : results) take_in_worker_msg(std::move(m));

    bool device_event = false;
    const bool listening = inbox.pnp.has_value();
    bool listener_error = false;
    for (auto& event : drain<PnpEvent>(inbox.pnp)) {
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, DiskArrived>) {
                    handle_disk_arrived(e);
                    device_event = true;
                } else if constexpr (std::is_same_v<E, UsbDeviceArrived>) {
                    usb.rescan_requested = true;  // a keyboard may be typing already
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
    if (protection.refresh_busy || protection.lockdown_busy) want(100ms);
    (void)take_report_export(report);
    if (report.job) want(100ms);  // the progress bar moves
    if (disks.counters_on) {
        poll_counters();
        if (!disks.blocked_disk_numbers().empty()) want(500ms);
    }
    if (usb_rescan_due(usb, machine_.clock.now())) refresh_usb_tree();
    if (window.current_view == ViewId::History && stores.history) history_rows.update(*stores.history);
    want(usb_rescan_wait(usb, machine_.clock.now()));
    return next;
}

// --- USB tree and HID guard -----------------------------------------------------

UsbTreePorts App::usb_ports() { return {machine_.device_tree, machine_.device_nodes, machine_.clock}; }

HidGuardAccess App::hid_access() {
    return {stores.context, stores.hid_policy, stores.hid_status, [this](audit::AuditEvent e) { audit(std::move(e)); }};
}

void App::refresh_usb_tree() {
    HidGuardAccess access = hid_access();
    app::refresh_usb_tree(usb, usb_ports(), access);
}

void App::handle_topology_action(TopologyActions actions) {
    HidGuardAccess access = hid_access();
    app::handle_topology_action(usb, usb_ports(), access, std::move(actions));
}

void App::approve_pending_hid(std::string_view instance_id) {
    HidGuardAccess access = hid_access();
    app::approve_pending_hid(usb, usb_ports(), access, instance_id);
}

void App::deny_pending_hid(std::string_view instance_id) {
    HidGuardAccess access = hid_access();
    app::deny_pending_hid(usb, usb_ports(), access, instance_id);
}

void App::dismiss_pending_hid(std::string_view instance_id) { app::dismiss_pending_hid(usb, instance_id); }

void App::set_hid_mode(records::HidMode mode) {
    HidGuardAccess access = hid_access();
    app::set_hid_mode(access, mode);
}

void App::apply_history_changes(const std::vector<HistoryChange>& changes) {
    if (!stores.history) return;
    app::apply_history_changes(stores.context, *stores.history, stores.history_status, changes);
    history_rows.invalidate();
    history_rows.update(*stores.history);
}

void App::on_exit(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (protection.lockdown_busy && inbox.lockdown) {
        for (auto& m : drain<WorkerMsg>(inbox.lockdown)) take_in_worker_msg(std::move(m));
        if (!protection.lockdown_busy || !inbox.lockdown || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(5ms);
    }
    audit(audit::SessionEnd{});
}

void App::audit(audit::AuditEvent event) {
    if (!stores.audit_log) return;
    auto appended = stores.audit_log->append(std::move(event));
    if (!appended) protection.notice = "audit append failed: " + appended.error().message();
}

void App::toggle_armed() {
    protection.armed = !protection.armed;
    audit(audit::ArmedStateChanged{protection.armed});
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

void App::handle_disk_arrived(const DiskArrived& event) {
    if (!event.disk_number) {
        audit(audit::DeviceArrived{"path:" + event.path, std::nullopt, event.path, event.vid, event.pid, "", ""});
        return;
    }
    const std::uint32_t n = *event.disk_number;
    auto serial_query = query_disk_serial(machine_.device_io, n);
    const std::string serial = serial_query ? *serial_query : std::string();
    const DeviceKey key = form_device_key(serial_query, n, event.vid, event.pid);

    auto row = disks.rows.find(key);
    if (row != disks.rows.end()) {
        DiskRow& r = row->second;
        r.disk_number = n;
        r.arrived = now_seconds();
        if (r.seen != std::numeric_limits<std::uint32_t>::max()) ++r.seen;
        // The read-only attribute does not outlive a removal: the row no
        // longer claims it unless the disk is blocked again below.
        if (r.state == DiskRowState::Blocked || r.block_failed) {
            r.state = r.state == DiskRowState::Blocked ? DiskRowState::Unknown : r.state;
            r.note = "arrived";
            r.block_failed = false;
        }
        r.holds_number = true;
    } else {
        row = disks.rows
                  .emplace(key, new_disk_row(key, n, "", serial, event.vid.value_or(0), event.pid.value_or(0),
                                             now_seconds()))
                  .first;
    }
    disks.assign_number(n, key);

    // The decision comes from the stores in memory and the read-only request
    // goes out before anything is written: the audit entries and the
    // history's sighting follow it, so the disk's writable window does not
    // grow with the history file or the audit log's flushes.
    const ArrivalDecision decision =
        decide_arrival(stored_policy(key), protection.armed, row->second.state, key.is_serial());
    std::optional<Result<BlockTiming>> timing;
    if (decision.block) {
        timing.emplace(set_disk_read_only(machine_.device_io, machine_.clock, n, true, as_i64(event.at_ms)));
    }

    audit(audit::DeviceArrived{key.text_form(), n, event.path, event.vid, event.pid, "", serial});
    if (stores.history) {
        auto sighting = records::note_arrival(stores.context, *stores.history, key, "", "", serial);
        if (sighting.save_error) {
            stores.history_status = StoreStatus{"history note_arrival: " + sighting.save_error->message(), true};
        }
    }
    if (timing) record_block(key, n, *timing, decision.note);
}

records::Policy App::stored_policy(const DeviceKey& key) const {
    if (!stores.history) return records::Policy::Ask;
    auto it = stores.history->records.find(key);
    return it == stores.history->records.end() ? records::Policy::Ask : it->second.policy;
}

std::optional<std::string> App::disk_holds_other_device(const DeviceKey& key, std::uint32_t disk_number) {
    const std::string disk = "disk " + std::to_string(disk_number);
    auto cached = disks.keys_by_number.find(disk_number);
    if (cached == disks.keys_by_number.end()) return disk + " was not met in this run";
    if (cached->second != key) return disk + " now holds another device: " + cached->second.text_form();
    if (!key.is_serial()) return std::nullopt;
    auto serial = query_disk_serial(machine_.device_io, disk_number);
    if (!serial) return "could not confirm the device on " + disk + ": " + serial.error().message();
    auto found = form_device_key(serial, disk_number, std::nullopt, std::nullopt);
    if (found != key) return disk + " now holds another device: " + found.text_form();
    return std::nullopt;
}

void App::block_device(const DeviceKey& key, std::uint32_t disk_number, std::int64_t arrived_at_unix_ms) {
    if (auto other = disk_holds_other_device(key, disk_number)) {
        block_failed(key, disk_number, *other);
        return;
    }
    block_confirmed(key, disk_number, arrived_at_unix_ms);
}

void App::block_confirmed(const DeviceKey& key, std::uint32_t disk_number, std::int64_t arrived_at_unix_ms) {
    record_block(key, disk_number,
                 set_disk_read_only(machine_.device_io, machine_.clock, disk_number, true, arrived_at_unix_ms),
                 std::nullopt);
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
    note_action(key, std::nullopt, "block FAILED: " + error);
    if (auto row = disks.rows.find(key); row != disks.rows.end()) row->second.block_failed = true;
    audit(audit::BlockFailed{key.text_form(), disk_number, error});
}

void App::unblock_device(const DeviceKey& key, std::uint32_t disk_number, std::string_view reason) {
    if (auto other = disk_holds_other_device(key, disk_number)) {
        unblock_failed(key, disk_number, *other);
        return;
    }
    auto timing = set_disk_read_only(machine_.device_io, machine_.clock, disk_number, false, now_millis());
    if (!timing) {
        unblock_failed(key, disk_number, timing.error().message());
        return;
    }
    note_action(key, DiskRowState::Unblocked, "cleared readonly (" + std::string(reason) + ")");
    audit(audit::DeviceUnblocked{key.text_form(), disk_number, std::string(reason)});
}

void App::unblock_failed(const DeviceKey& key, std::uint32_t disk_number, const std::string& error) {
    note_action(key, std::nullopt, "unblock FAILED: " + error);
    audit(audit::BlockFailed{key.text_form(), disk_number, "unblock: " + error});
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
    for (const auto& v : volumes) {
        if (!v.disk_index) continue;
        const std::uint32_t n = *v.disk_index;
        auto cached = disks.keys_by_number.find(n);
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
        r.disk_number = n;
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
