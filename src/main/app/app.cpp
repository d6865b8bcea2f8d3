#include "app/app.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "device_control/device_key.hpp"
#include "device_control/storage_policy.hpp"
#include "usb_enum/disk_ancestor.hpp"

namespace mwb::app {

using namespace std::chrono_literals;

std::string listener_stopped_text(std::string_view why) { return "PnP listener stopped: " + std::string(why); }

namespace {

std::int64_t as_i64(std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

// Keeps `kept` reachable until the process ends: never freed.
void keep_until_process_end(std::shared_ptr<const void> kept) {
    static std::mutex mutex;
    static auto* const all = new std::vector<std::shared_ptr<const void>>();
    std::lock_guard lock(mutex);
    all->push_back(std::move(kept));
}

}  // namespace

// The listener's hand-offs to the two guards. Once closed, every hand-off is
// refused (the listener then ends), and one under way when the close came
// has reached its guard before the close returns.
class ListenerIntake {
public:
    ListenerIntake(DiskHandOff disks, std::shared_ptr<HidGuard> hid) : disks_(std::move(disks)), hid_(std::move(hid)) {}

    bool hand_off(PnpEvent event) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        if (auto* usb_arrived = std::get_if<UsbDeviceArrived>(&event)) return hid_->submit(std::move(*usb_arrived));
        return disks_(std::move(event));
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    std::mutex mutex_;
    bool closed_ = false;
    DiskHandOff disks_;
    std::shared_ptr<HidGuard> hid_;
};

App::App(MachineAccess m, std::function<void()> wake, std::vector<platform::TakenBack> taken_back)
    : guard(
          GuardRecords::Sinks{disks, m.clock, [this](audit::AuditEvent e) { audit(std::move(e)); },
                              [this](const DeviceKey& key, const std::string& serial) { note_sighting(key, serial); }}),
      stores(records::StoreContext{m.files, m.folders, m.clock, m.file_entries}),
      machine_(m),
      wake_(std::move(wake)) {
    protection.lockdown = read_lockdown_policy(machine_.registry);
    disks.counters_on = prepare_ioctl_counters(machine_.registry);
    start_store_loading();

    // The disk guard first: the listener hands it every disk arrival.
    guard.start(GuardPorts{machine_.device_io, machine_.clock, machine_.threads, disks.counters_on,
                           machine_.disk_answer_limit.value_or(answer_limit)},
                wake_);
    {
        // The HID guard's first enumeration records the devices present
        // before the listener can hand it an arrival.
        auto [tx, rx] = Channel<HidOutcome>::make();
        inbox.hid.emplace(std::move(rx));
        auto hid_guard = std::make_shared<HidGuard>(
            UsbTreePorts{machine_.device_tree, machine_.device_nodes, machine_.clock}, std::move(tx), wake_);
        hid_ = std::make_unique<HidGuardWindow>(hid_guard, stores.context);
        hid_->publish(stores);
        machine_.threads.start(ThreadRole::HidGuard, [hid_guard] { hid_guard->run(); });
        hid_->rescan(usb, machine_.clock.now());
    }
    {
        auto [tx, rx] = Channel<PnpEvent>::make();
        inbox.pnp.emplace(std::move(rx));
        intake_ = std::make_shared<ListenerIntake>(guard.listener_hand_off(), hid_->shared());
        PnpListenerPorts ports{machine_.notifications, wake_,
                               [intake = intake_](PnpEvent e) { return intake->hand_off(std::move(e)); },
                               [&nodes = machine_.device_nodes, &tree = machine_.device_tree](std::string_view path) {
                                   return usb_ancestor_id(nodes, tree, path);
                               }};
        machine_.threads.start(ThreadRole::PnpListener,
                               [ports, tx = std::move(tx)]() mutable { pnp_listener_thread(ports, std::move(tx)); });
    }

    {
        auto shadow_ports = shadow_machine();
        shadow.driver_status = shadow_install::detect(shadow_ports);
    }

    audit(audit::SessionStart{std::string(product_id), std::string(product_version)});
    for (const platform::TakenBack& taken : taken_back) audit(taken_back_event(taken));
    stores.data_folder_status = data_folder_status(taken_back);
    if (protection.lockdown) audit(audit::PanicLockdownEnabled{"auto-on-startup"});
    start_disk_refresh();
}

App::~App() { hid_->guard().stop(); }

// --- shadow mounts ------------------------------------------------------------

shadow_mount::ShadowMachine App::shadow_machine() {
    return {machine_.processes,    machine_.services, machine_.files,
            machine_.file_entries, machine_.folders,  machine_.device_io,
            machine_.clock,        machine_.pause,    shadow_mount::embedded_payloads(),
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
            auto known = disks.ids_by_number.find(request.disk_number);
            if (known == disks.ids_by_number.end()) continue;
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

Result<void> App::protect_before_online(std::uint32_t disk_number, bool always) {
    const DiskRow* row = nullptr;
    if (auto known = disks.ids_by_number.find(disk_number); known != disks.ids_by_number.end()) {
        if (auto r = disks.rows.find(known->second); r != disks.rows.end()) row = &r->second;
    }
    const bool blocked = row && row->state == DiskRowState::Blocked;
    // Every disk this view mounts is a USB disk: armed, each comes back read-only.
    if (!always && !blocked && !protection.armed) return {};
    if (!row) return fail(Error::other("setting it read-only failed: " + not_met_text(disk_number)));
    const RowId id{row->key, row->attachment};
    // The guard owns every read-only request: this one waits its turn behind
    // any Block or Unblock of the same disk, and the disk comes online only
    // once the guard has answered.
    guard.block(id, disk_number, now_millis());
    if (!settle_disk_guard(protect_before_online_wait)) {
        return fail(Error::other("setting it read-only failed: the disk guard did not answer in time"));
    }
    auto done = disks.rows.find(id);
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
    std::vector<ShadowMountRequest> mounts = requests;
    for (ShadowMountRequest& r : mounts) {
        if (auto why = number_holds_other(r.key, r.disk_number)) {
            refused.emplace(r.disk_number, std::move(*why));
            continue;
        }
        // The mount takes the disk offline, which flushes a volume mounted
        // read-write: the disk is switched read-only first, by the guard.
        if (auto p = protect_before_online(r.disk_number, true); !p) r.unprotected = p.error().message();
    }
    start_shadow_action(ShadowAction::Mount, std::move(mounts),
                        [refused = std::move(refused), &io = machine_.device_io](
                            const DeviceKey& key, std::uint32_t disk_number) -> std::optional<std::string> {
                            if (auto r = refused.find(disk_number); r != refused.end()) return r->second;
                            return serial_names_other(io, key, disk_number);
                        });
}

std::int64_t App::now_seconds() const { return as_i64(unix_seconds(machine_.clock.now())); }
std::int64_t App::now_millis() const { return as_i64(unix_millis(machine_.clock.now())); }

void App::export_report() {
    app::export_report(report, stores.audit_log, machine_.files, machine_.clock, machine_.threads, wake_);
}

void App::cancel_report_export() { app::cancel_report_export(report); }

// --- frame -------------------------------------------------------------------

std::optional<std::chrono::milliseconds> App::take_in_frame() {
    for (auto& m : drain<StoreLoadMsg>(inbox.stores)) take_in_store_load(std::move(m));
    auto results = drain<WorkerMsg>(inbox.disk_list);
    for (auto& m : drain<WorkerMsg>(inbox.lockdown)) results.push_back(std::move(m));
    for (auto& m : results) take_in_worker_msg(std::move(m));

    bool device_event = guard.take_in();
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
        if (auto due = guard.poll_counters(machine_.clock.now())) want(*due);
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
    guard.publish(&*stores.history, false);
    history_rows.invalidate();
    history_rows.update(*stores.history);
}

void App::on_exit(CloseWait wait, std::chrono::milliseconds lockdown_wait) {
    // The intake closes first: the listener hands neither guard anything
    // more, and what it would send the window is dropped.
    if (intake_) intake_->close();
    inbox.pnp.reset();
    const bool now = wait == CloseWait::None;
    // A change not yet saved is written on its worker while the close waits
    // for the rest.
    take_in_history_saves();
    if (stores.history) history_saves.start_due(stores.context, *stores.history, machine_.threads, wake_);
    const auto deadline =
        std::chrono::steady_clock::now() + (now ? std::min(lockdown_wait, session_end_wait) : lockdown_wait);
    while (protection.lockdown_busy && inbox.lockdown) {
        for (auto& m : drain<WorkerMsg>(inbox.lockdown)) take_in_worker_msg(std::move(m));
        if (!protection.lockdown_busy || !inbox.lockdown || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(5ms);
    }
    // The events made before the log opened, and SessionEnd, need the log:
    // the loader is waited for however long it takes. Its history and HID
    // policy make both guards judge what they heard meanwhile, and the
    // sightings it waited for reach the history.
    while (inbox.stores) {
        for (auto& m : drain<StoreLoadMsg>(inbox.stores)) take_in_store_load(std::move(m));
        if (!inbox.stores) break;
        std::this_thread::sleep_for(5ms);
    }
    // Both guards settle and their outcomes are taken in: every disk request
    // in hand has the rest of its limit to answer (none at the session's
    // end), and what it leaves unanswered is audited as such.
    guard.close(now ? GuardClose::Now : GuardClose::WithinLimits);
    settle_hid_guard(now ? session_end_wait : guard_wait_at_exit);
    hid_->guard().stop();
    // The sightings of the guards' last outcomes are saved too, and no save
    // is left running when SessionEnd is written.
    take_in_history_saves();
    if (stores.history) history_saves.start_due(stores.context, *stores.history, machine_.threads, wake_);
    history_saves.wait_for_saves();
    take_in_history_saves();
    audit(audit::SessionEnd{});
}

void App::keep_stores_until_process_end() {
    if (!stores.history) return;
    keep_until_process_end(std::make_shared<records::HistoryStore>(std::move(*stores.history)));
    stores.history.reset();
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
    guard.arm(protection.armed);
}

bool App::settle_disk_guard(std::chrono::milliseconds timeout) {
    const bool idle = guard.wait_idle(timeout);
    take_in_guard();
    for (auto& outcome : drain<HidOutcome>(inbox.hid)) take_in_hid(std::move(outcome));
    return idle;
}

void App::take_in_guard() {
    if (guard.take_in()) start_disk_refresh();
}

// --- arrivals and blocking ---------------------------------------------------

void App::handle_disk_arrived(const DiskArrived& event) { guard.submit(event); }

void App::handle_disk_removed(const DiskRemoved& event) { guard.submit(event); }

void App::note_sighting(const DeviceKey& key, const std::string& serial) {
    if (stores.history) {
        records::note_sighting(machine_.clock, *stores.history, key, "", "", serial);
        history_saves.note_change();
    } else if (stores.records_loading) {
        arrivals_before_history.push_back({key, serial});
    }
}

void App::take_in_history_saves() {
    for (const Error& e : history_saves.take_in()) {
        stores.history_status = StoreStatus{"history note_arrival: " + e.message(), true};
    }
}

std::optional<std::string> App::number_holds_other(const DeviceKey& key, std::uint32_t disk_number) const {
    auto cached = disks.ids_by_number.find(disk_number);
    if (cached == disks.ids_by_number.end()) return not_met_text(disk_number);
    if (cached->second.key != key) return other_device_text(disk_number, cached->second.key);
    return std::nullopt;
}

void App::block_device(const RowId& row, std::uint32_t disk_number, std::int64_t arrived_at_unix_ms) {
    guard.block(row, disk_number, arrived_at_unix_ms);
}

void App::unblock_device(const RowId& row, std::uint32_t disk_number, std::string_view reason) {
    guard.unblock(row, disk_number, reason);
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
    hid_->loaded(stores, std::move(loaded.hid_held));
    history_rows.invalidate();
    on_history_loaded();
}

void App::on_history_loaded() {
    guard.publish(stores.history ? &*stores.history : nullptr, true);
    guard.redecide();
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
                guard.merge_disk_list(m.volumes);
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

void App::take_in_lockdown(const LockdownApplied& result) {
    protection.lockdown_busy = false;
    if (const auto* error = std::get_if<std::string>(&result.outcome)) {
        protection.lockdown_error = "PANIC LOCKDOWN toggle failed: " + *error;
        return;
    }
    protection.lockdown = std::get<bool>(result.outcome);
    if (protection.lockdown) {
        audit(audit::PanicLockdownEnabled{"operator"});
        // The storage class driver reads the policy when a disk starts: a
        // disk attached now keeps its state. Every attached disk not
        // confirmed read-only is named, as a block that did not happen.
        for (auto& [id, row] : disks.rows) {
            if (!row.attached() || row.state == DiskRowState::Blocked) continue;
            std::string text = lockdown_writable_text(row.disk_number);
            row.block_failed = true;
            row.note = std::string(block_failed_prefix) + text;
            audit(audit::BlockFailed{id.key.text_form(), row.disk_number, std::move(text)});
        }
    } else {
        audit(audit::PanicLockdownDisabled{"operator"});
    }
}

}  // namespace mwb::app
