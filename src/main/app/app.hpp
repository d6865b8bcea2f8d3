#pragma once
// App: the application state, owned by the GUI thread, as its parts, and the
// actions on them. Each frame, App::take_in_frame takes in what the workers
// and the PnP listener sent, handles disk arrivals and polls the disk
// counters; the frame unit (src/main/frame) builds the view models from the
// parts and applies the views' clicks through the actions. No other thread
// touches an App: workers and the listener reach it only through the
// channels of its inbox.
//
// Nothing here includes the GUI toolkit, so tests build an App over the
// simulated machine and drive frames without drawing.

#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/arrival_decision.hpp"
#include "app/connected_disks.hpp"
#include "app/disk_guard.hpp"
#include "app/guard_records.hpp"
#include "app/hid_guard.hpp"
#include "app/history_saves.hpp"
#include "app/inbox.hpp"
#include "app/machine_access.hpp"
#include "app/protection.hpp"
#include "app/shadow_state.hpp"
#include "app/report_form.hpp"
#include "app/stores.hpp"
#include "app/history_rows.hpp"
#include "app/usb_devices.hpp"
#include "app/usb_tree.hpp"
#include "app/window_state.hpp"
#include "app/workers.hpp"
#include "audit_log/audit_entry.hpp"
#include "pnp_listener/pnp_listener.hpp"

namespace mwb::app {

inline constexpr std::string_view product_name = "Marrowby USB Write Blocker";
inline constexpr std::string_view product_id = "marrowby-did-ezodizo";
inline constexpr std::string_view product_version = "1.1.0";

// How long closing waits for a panic-lockdown write still in flight, so that
// its event is appended before SessionEnd.
inline constexpr std::chrono::milliseconds lockdown_wait_at_exit{3000};
// How long closing waits for the HID guard's requests still in hand.
inline constexpr std::chrono::milliseconds guard_wait_at_exit{3000};
// At the end of the desktop session the system ends the program within a few
// seconds: the HID guard's request in hand and a lockdown write in flight
// are waited for this long at most.
inline constexpr std::chrono::milliseconds session_end_wait{250};
// How long a disk coming back online waits for its read-only request.
// "disk {} stays writable under the lockdown until it is re-plugged or
// blocked": an attached disk that the panic lockdown does not reach.
inline std::string lockdown_writable_text(std::uint32_t disk_number) {
    return "disk " + std::to_string(disk_number) +
           " stays writable under the lockdown until it is re-plugged or blocked";
}
inline constexpr std::chrono::milliseconds protect_before_online_wait{3000};

// The notice of a listener that stopped while the program runs; `why` is its
// error, or "listener ended" when it ended without one.
std::string listener_stopped_text(std::string_view why);

// How the close treats the devices still asked. The window's close gives a
// disk request in hand the rest of its limit to answer; at the end of the
// desktop session (logoff, shutdown) nothing waits for a device: requests in
// hand are audited as unanswered at once.
enum class CloseWait : std::uint8_t {
    ForDevices,
    None
};

// The listener's hand-offs to the two guards, closed first at the close.
class ListenerIntake;

// A disk that arrived while the history was loading: it was decided as a
// device without a stored policy, and its sighting waits for the history.
struct ArrivalBeforeHistory {
    DeviceKey key;
    std::string serial;
};

class App {
public:
    // Program start: lockdown state, the store loader (a worker that opens
    // the audit log and loads the history and the HID policy, so the first
    // frame never waits for them), the disk guard's and the HID guard's
    // threads (the HID guard's first enumeration records the devices
    // present), PnP listener thread, disk counters,
    // SessionStart (and PanicLockdownEnabled when the lockdown was found on),
    // the first disk-list refresh. Until the log is open its events wait, in
    // order and with the time they were made; until the history is loaded an
    // arriving disk is decided as one without a stored policy. The theme and
    // fonts are the entry's: it installs them on the GUI context before.
    // `wake` is the GUI host's thread-safe wake-up: the PnP listener and the
    // workers call it after sending, so that what they sent is taken in at
    // once. Empty: frames come only from input and repaint requests.
    // `taken_back` are the levels of the data folder that someone else had
    // made and the start took back: each is audited right after
    // SessionStart (`taken_back_event`) and the posture card says what was
    // done (`Stores::data_folder_status`).
    explicit App(MachineAccess machine, std::function<void()> wake = {},
                 std::vector<platform::TakenBack> taken_back = {});
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    // The frame's work that draws nothing: worker results, PnP events, the
    // guards' outcomes, counter poll, the request for the USB rescan with its
    // HID pass when it is due (arrivals the HID guard hears itself). Returns
    // the delay
    // within which the next frame is wanted: 100 ms while a worker is in
    // flight, 500 ms while the counters of blocked disks are polled, and the
    // time left until the next USB rescan. Everything else that changes the
    // window (input, listener events, worker results) wakes it.
    std::optional<std::chrono::milliseconds> take_in_frame();
    // Window closing, in this order: the intake closes (the listener hands
    // neither guard anything more, and its channel is dropped); a history
    // change not yet saved goes to its worker, as during the run; a lockdown
    // write still in flight is waited for (at most `lockdown_wait`) and taken
    // in; an audit log still opening is waited for, so that the entries made
    // meanwhile are written, with the history and the HID policy (the HID
    // guard then judges the devices heard meanwhile, the disk guard the disks
    // that arrived meanwhile); both guards are settled and their outcomes
    // taken in (the disk guard's requests in hand have the rest of their
    // limits unless `wait` is None, and what is left unanswered is audited as
    // such); the history saves still due or in flight end; then SessionEnd.
    void on_exit(CloseWait wait = CloseWait::ForDevices,
                 std::chrono::milliseconds lockdown_wait = lockdown_wait_at_exit);
    // After on_exit, when the process ends next: the device history, the
    // largest of the stores, is handed to the process's end rather than freed
    // one node at a time on the way out.
    void keep_stores_until_process_end();

    // --- actions -------------------------------------------------------------
    // The one road into the audit log: dropped while the log is unavailable;
    // a failed append sets "audit append failed: {}".
    void audit(audit::AuditEvent event);
    // Arming: flips `armed` and asks the disk guard, in its order, to arm;
    // ArmedStateChanged is appended when the guard has armed, after every
    // arrival it decided before.
    void toggle_armed();
    // The examiner's Block and Unblock of a row, as requests to the disk
    // guard; their outcome shows once taken in. The guard first confirms
    // that the disk number still holds the row's attachment (and, for a
    // serial key, the device itself, by a fresh serial query); otherwise the
    // request fails as refused, naming what it found, and switches nothing.
    void block_device(const RowId& row, std::uint32_t disk_number, std::int64_t arrived_at_unix_ms);
    void unblock_device(const RowId& row, std::uint32_t disk_number, std::string_view reason);
    void start_disk_refresh();
    void set_panic_lockdown(bool enable);
    // Hands a disk arrival or removal to the disk guard, as the listener does.
    void handle_disk_arrived(const DiskArrived& event);
    void handle_disk_removed(const DiskRemoved& event);
    // Waits (at most `timeout`) until the disk guard has answered every
    // request handed to it so far, then takes its outcomes in. False when
    // the time ran out.
    bool settle_disk_guard(std::chrono::milliseconds timeout);
    void take_in_worker_msg(WorkerMsg msg);
    // The store loader's results: the audit log (the events made meanwhile
    // are appended, in order), then the history and the HID policy.
    void take_in_store_load(StoreLoadMsg msg);
    // Runs once, when the history and the HID policy have been taken in
    // (loaded or not): the guard decides from the stored policies from now
    // on, the disks that arrived before are decided again (blocked when
    // their policy asks for it), and their sightings are noted in the history.
    void on_history_loaded();
    // The REPORT view's export of the forensic report, on a worker: its
    // verdict or error becomes the view's message line when it ends.
    void export_report();
    void cancel_report_export();

    // USB tree and HID guard: requests to the HID guard's thread, whose
    // outcomes show once taken in (hid_guard.hpp and usb_tree.hpp say what
    // each does).
    void refresh_usb_tree();
    void handle_topology_action(TopologyActions actions);
    void approve_pending_hid(std::string_view instance_id);
    void deny_pending_hid(std::string_view instance_id);
    void dismiss_pending_hid(std::string_view instance_id);
    void retry_live_hid(std::string_view instance_id);
    void enable_disabled_hid(std::string_view instance_id, bool approve);
    void set_hid_mode(records::HidMode mode);
    // Waits (at most `timeout`) until the HID guard has handled every
    // request handed to it so far, then takes its outcomes in. False when
    // the time ran out.
    bool settle_hid_guard(std::chrono::milliseconds timeout);
    // The history grid's clicks (history_rows.hpp).
    void apply_history_changes(const std::vector<HistoryChange>& changes);
    // The SHADOW MODE view's actions (see shadow_state.hpp): all but the
    // unmount run on a worker, one at a time (another asked for meanwhile
    // is ignored; the view offers none), and show once taken in. A mount
    // first confirms, as Block does, that the disk number still holds the
    // device.
    void refresh_shadow_state();
    void install_shadow_driver();
    void uninstall_shadow_driver();
    void unmount_shadow_disks(const std::vector<ShadowUnmountRequest>& requests);
    void mount_shadow_disks(const std::vector<ShadowMountRequest>& requests);
    // The build carries stand-ins in place of the driver files.
    bool shadow_payloads_are_stand_ins() const;

    // Whole Unix seconds and milliseconds by the machine's clock.
    std::int64_t now_seconds() const;
    std::int64_t now_millis() const;

    // --- the parts of the state --------------------------------------------------
    ConnectedDisks disks;
    // The window's half of the disk guard: requests to it, its outcomes.
    GuardRecords guard;
    Protection protection;
    ShadowState shadow;
    Stores stores;
    UsbDevices usb;
    // The history's records as the HISTORY view lists them, brought up to
    // date by each frame in which that view is shown.
    HistoryRows history_rows;
    WindowState window;
    Inbox inbox;
    ReportForm report;
    // Disks that arrived while the history was loading, oldest first;
    // emptied by on_history_loaded.
    std::vector<ArrivalBeforeHistory> arrivals_before_history;

    // The history's saves after sightings (on workers, in order).
    HistorySaves history_saves;

private:
    void start_store_loading();
    // Sets the read-only attribute of a disk whose key was formed from a
    // fresh serial query in this frame (the arrival's own block).
    // A disk about to come online after an unmount is set read-only first
    // when its row is Blocked or the blocker is armed, and a disk about to
    // be mounted (`always`) in every case; the block is recorded as Block's
    // is, through the guard, whose answer is waited for.
    Result<void> protect_before_online(std::uint32_t disk_number, bool always = false);
    // The guard's outcomes taken in; a disk list is due after a device event.
    void take_in_guard();
    // A disk's sighting: noted in the history, or kept until it loads.
    void note_sighting(const DeviceKey& key, const std::string& serial);
    void take_in_history_saves();
    // Why `disk_number` may no longer hold the device of `key` by what the
    // window knows of the number; nullopt when it still does.
    std::optional<std::string> number_holds_other(const DeviceKey& key, std::uint32_t disk_number) const;
    void start_shadow_action(ShadowAction action, std::vector<ShadowMountRequest> mounts = {},
                             DiskHoldsOther disk_holds_other = {});
    void take_in_shadow(ShadowActionDone done);
    void take_in_lockdown(const LockdownApplied& result);
    void take_in_hid(HidOutcome outcome);
    // The shadow subsystem's view of the machine.
    shadow_mount::ShadowMachine shadow_machine();

    MachineAccess machine_;
    std::function<void()> wake_;
    std::unique_ptr<HidGuardWindow> hid_;
    std::shared_ptr<ListenerIntake> intake_;
};

}  // namespace mwb::app
