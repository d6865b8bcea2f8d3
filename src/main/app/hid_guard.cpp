/*
 * Runs one guard thread that takes HID requests from a queue one at a time and applies each to its
 * own UsbDevices copy, judging from the policy snapshot current when the request starts. After
 * each request it sends that bus, with the request's audit events and status line, to the window
 * over a channel, then calls `wake`. On the window's side, HidGuardWindow saves a decision's store
 * change and publishes a new snapshot under the mutex before it submits the request that acts on
 * the node. Once HidHeldLoaded arrives, the held-device list is saved after every request whenever
 * it changed.
 */
#include "app/hid_guard.hpp"

#include <type_traits>
#include <utility>

namespace mwb::app {

// Moves over only the fields the guard fills; the window's own fields (rescan_in_flight,
// rescan_requested, last_tree_refresh) keep the values the window set. A new guard-filled field in
// UsbDevices needs its own line here, or the window never sees it.
void take_in_bus(UsbDevices& shown, UsbDevices&& bus) {
    shown.baseline_taken = bus.baseline_taken;
    shown.tree = std::move(bus.tree);
    shown.last_scan = std::move(bus.last_scan);
    shown.tree_error = std::move(bus.tree_error);
    shown.pending_hid = std::move(bus.pending_hid);
    shown.live_hid = std::move(bus.live_hid);
    shown.disabled_hid = std::move(bus.disabled_hid);
    shown.held_hid = std::move(bus.held_hid);
    shown.heard_arrivals = std::move(bus.heard_arrivals);
    shown.heard_at_ms = std::move(bus.heard_at_ms);
    shown.hold_ms = std::move(bus.hold_ms);
    shown.own_arrivals = std::move(bus.own_arrivals);
    shown.topology_failures = std::move(bus.topology_failures);
}

HidGuard::HidGuard(UsbTreePorts ports, Channel<HidOutcome>::Sender outcomes, std::function<void()> wake)
    : ports_(ports), outcomes_(std::move(outcomes)), wake_(std::move(wake)) {}

void HidGuard::run() {
    // take() yields an empty optional once stopped, which ends the loop; done() comes after
    // handle() has sent the outcome, so wait_idle counts a request only once its outcome is in the
    // channel.
    while (auto request = queue_.take()) {
        handle(std::move(*request));
        queue_.done();
    }
}

void HidGuard::publish(HidSnapshot snapshot) {
    std::lock_guard lock(snapshot_mutex_);
    snapshot_ = std::move(snapshot);
}

HidSnapshot HidGuard::snapshot() const {
    std::lock_guard lock(snapshot_mutex_);
    return snapshot_;
}

void HidGuard::handle(HidRequest request) {
    HidOutcome out;
    // Copied once, so the whole request is judged by one policy even if the window publishes a new
    // one meanwhile.
    const HidSnapshot s = snapshot();
    // Audit events are appended to the outcome in the order they are made; the save callback
    // writes a failed save's message into the same outcome's status.
    HidGuardAccess access{s.policy.get(), out.status, [&](audit::AuditEvent e) { out.audit.push_back(std::move(e)); },
                          [&](const std::set<std::string>& ids) { save_held(ids, out.status); }};
    // Until the store has loaded, only the first enumeration runs: a later
    // one would judge the new devices without the policy.
    const bool may_scan = s.loaded || !bus_.baseline_taken;
    // False means no outcome is sent. That happens only for an arrival heard before the store
    // loaded, or for a heard-only rescan when nothing was heard.
    const bool send = std::visit(
        [&](auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, UsbDeviceArrived>) {
                // Recorded even when no scan may run, so the heard-only rescan submitted after
                // loading finds it in heard_arrivals.
                note_usb_arrival(bus_, r.path, ports_.clock.now(), r.at_ms);
                if (!may_scan) return false;  // heard: judged at the rescan once the store has loaded
                refresh_usb_tree(bus_, ports_, access);
            } else if constexpr (std::is_same_v<R, HidRescan>) {
                // loaded() submits HidRescan{true}; when no arrival came while the store loaded,
                // this returns at once and the window gets nothing.
                if (r.heard_only && bus_.heard_arrivals.empty()) return false;
                out.answers_rescan = !r.heard_only;
                // Before the store loads, and once the baseline is taken, a rescan is answered
                // without refreshing the tree.
                if (may_scan) refresh_usb_tree(bus_, ports_, access);
            } else if constexpr (std::is_same_v<R, HidDecision>) {
                switch (r.kind) {
                    case HidDecision::Kind::Approve:
                        (void)approve_held_hid(bus_, ports_, access, r.instance_id);
                        break;
                    case HidDecision::Kind::Deny:
                        deny_held_hid(bus_, ports_, r.instance_id);
                        break;
                    case HidDecision::Kind::Dismiss:
                        dismiss_pending_hid(bus_, r.instance_id);
                        break;
                    case HidDecision::Kind::Retry:
                        retry_live_hid(bus_, ports_, access, r.instance_id);
                        break;
                    case HidDecision::Kind::EnableDisabled:
                        (void)enable_disabled_hid(bus_, ports_, access, r.instance_id);
                        break;
                }
            } else if constexpr (std::is_same_v<R, HidHeldLoaded>) {
                // Copied before `r` is moved into held_store_, which leaves r.store emptied.
                const std::set<std::string> held = r.store.ids;
                held_store_.emplace(std::move(r));
                // held_store_ is set first, so any held list saved through the access callback
                // during the release reaches the file.
                release_held_hid(bus_, ports_, access, held);
            } else {
                // Only TopologyActions is left for this branch.
                handle_topology_action(bus_, ports_, access, std::move(r));
            }
            return true;
        },
        request);
    // Runs even for requests that send nothing. A save that failed is tried again here, and
    // save_held does nothing when the list is unchanged.
    save_held(bus_.held_hid, out.status);
    if (!send) return;
    // A copy: the guard keeps bus_ as its own state for the next request.
    out.bus = bus_;
    if (outcomes_.send(std::move(out)) && wake_) wake_();
}

void HidGuard::save_held(const std::set<std::string>& ids, std::optional<StoreStatus>& status) {
    // Nothing is saved before HidHeldLoaded arrives, or while the list equals the one saved last.
    if (!held_store_ || held_store_->store.ids == ids) return;
    records::HidHeldStore next{held_store_->store.path, ids, std::nullopt};
    if (auto saved = records::save_hid_held(held_store_->context, next); !saved) {
        status = StoreStatus{"held device list save failed: " + saved.error().message(), true};
        return;
    }
    // Updated only on success, so after a failure the ids still differ and the next call saves
    // again.
    held_store_->store.ids = ids;
}

// --- the window's half -----------------------------------------------------------

void HidGuardWindow::publish(const Stores& stores) {
    HidSnapshot s;
    // Loaded once records_loading is false, whether or not the load succeeded.
    s.loaded = !stores.records_loading;
    // The policy is copied into its own immutable object, so the guard reads it while the window
    // goes on changing its store; with no policy the pointer stays empty.
    if (stores.hid_policy) s.policy = std::make_shared<const records::HidPolicy>(stores.hid_policy->policy);
    guard_->publish(std::move(s));
}

void HidGuardWindow::store_approval(Stores& stores, const UsbDeviceInfo& device) {
    if (!stores.hid_policy) return;
    // Publishes even when the save failed; hid_status carries the failure.
    if (auto failed = store_hid_approval(context_, *stores.hid_policy, device)) stores.hid_status = std::move(failed);
    publish(stores);
}

void HidGuardWindow::loaded(const Stores& stores, std::optional<records::HidHeldStore> held) {
    publish(stores);
    if (held) submit(HidHeldLoaded{std::move(*held), context_});
    submit(HidRescan{true});
}

void HidGuardWindow::approve(Stores& stores, const UsbDevices& shown, std::string_view instance_id) {
    // The approval is stored only when the shown device can be approved, but the decision is
    // submitted either way, and the guard acts on the device as it holds it.
    if (hid_approvable(shown, instance_id)) store_approval(stores, *held_hid_device(shown, instance_id));
    submit(HidDecision{HidDecision::Kind::Approve, std::string(instance_id)});
}

void HidGuardWindow::deny(Stores& stores, const UsbDevices& shown, std::string_view instance_id) {
    const std::string id(instance_id);
    auto live = shown.live_hid.find(id);
    // Deniable when pending, or live and not yet denied; anything else returns without submitting.
    const bool deniable = shown.pending_hid.contains(id) || (live != shown.live_hid.end() && !live->second.denied);
    if (!deniable) return;
    if (stores.hid_policy) {
        if (auto failed = store_hid_deny(context_, *stores.hid_policy, *held_hid_device(shown, id))) {
            stores.hid_status = std::move(failed);
        }
        // Published before the submit, so the guard already judges with the deny.
        publish(stores);
    }
    submit(HidDecision{HidDecision::Kind::Deny, id});
}

void HidGuardWindow::dismiss(std::string_view instance_id) {
    submit(HidDecision{HidDecision::Kind::Dismiss, std::string(instance_id)});
}

void HidGuardWindow::retry(std::string_view instance_id) {
    submit(HidDecision{HidDecision::Kind::Retry, std::string(instance_id)});
}

void HidGuardWindow::enable_disabled(Stores& stores, const UsbDevices& shown, std::string_view instance_id,
                                     bool approve) {
    auto entry = shown.disabled_hid.find(std::string(instance_id));
    // An id not among the disabled devices submits nothing.
    if (entry == shown.disabled_hid.end()) return;
    if (approve) store_approval(stores, entry->second.device);
    submit(HidDecision{HidDecision::Kind::EnableDisabled, entry->first});
}

void HidGuardWindow::set_mode(Stores& stores, records::HidMode mode) {
    if (!stores.hid_policy) return;
    if (auto failed = store_hid_mode(context_, *stores.hid_policy, mode)) stores.hid_status = std::move(failed);
    publish(stores);
}

void HidGuardWindow::topology(Stores& stores, const UsbDevices& shown, TopologyActions actions) {
    if (actions.approve_as_hid && hid_approvable(shown, *actions.approve_as_hid)) {
        store_approval(stores, *held_hid_device(shown, *actions.approve_as_hid));
    }
    // Actions with nothing set are dropped instead of queued.
    if (!actions.refresh && !actions.disable && !actions.enable && !actions.restart && !actions.approve_as_hid) return;
    submit(std::move(actions));
}

void HidGuardWindow::rescan(UsbDevices& shown, SystemTime now) {
    // rescan_in_flight takes submit's result, so after the guard stops it stays false and each
    // call tries again.
    if (shown.rescan_in_flight) return;
    shown.last_tree_refresh = now;
    shown.rescan_requested = false;
    shown.rescan_in_flight = guard_->submit(HidRescan{});
}

}  // namespace mwb::app
