#pragma once
// The HID guard: the one thread that judges human-input devices and acts on
// device nodes. The PnP listener hands it every human-input or USB device
// interface arrival directly; the window hands it its rescans (every 2.5 s,
// and when a topology request asks) and the examiner's decisions on the
// devices it holds and on the topology's nodes. It handles them one at a
// time, in the order they came, so a decision never crosses a rescan's
// disable of the same device, and it never waits for the window: an arrival
// is enumerated, judged from the latest policy snapshot the window published
// and disabled at once. Each request's outcome goes back to the window, which
// takes in the bus as the guard now sees it (forest, device list, the held
// devices, the topology's failure lines) and writes the audit entries and
// the status line it carries, in the order they were made.
//
// The window owns the HID guard store: a decision's store change (approval,
// deny, mode) is saved on the window's thread and published before the
// request that acts on the node is handed over.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/request_queue.hpp"
#include "app/stores.hpp"
#include "app/usb_devices.hpp"
#include "app/usb_tree.hpp"
#include "audit_log/audit_entry.hpp"
#include "base/channel.hpp"
#include "pnp_listener/pnp_listener.hpp"
#include "records/hid_held.hpp"
#include "records/hid_policy.hpp"

namespace mwb::app {

// What the guard judges from; the window publishes a new one whenever the
// store is loaded or changed.
struct HidSnapshot {
    // False until the HID guard store's load has ended (in success or not):
    // until then only the first enumeration runs, and arrivals wait, heard,
    // for the rescan the window asks for once it is loaded.
    bool loaded = false;
    // Absent while the store is unavailable: no HID pass.
    std::shared_ptr<const records::HidPolicy> policy;
};

// --- requests ----------------------------------------------------------------

// The window's rescan (its 2.5 s, or a topology refresh).
struct HidRescan {
    // The store has loaded: only the arrivals heard meanwhile are judged
    // now (nothing runs when none was heard), and the window's own rescan
    // is not answered.
    bool heard_only = false;
};
// The examiner's decision on a device the guard holds (the HID GUARD view).
struct HidDecision {
    enum class Kind : std::uint8_t {
        Approve,         // a pending device, or a live one waiting for approval
        Deny,            // the same
        Dismiss,         // a pending device
        Retry,           // a live device
        EnableDisabled,  // a device found disabled at the start (ENABLE, APPROVE)
    };
    Kind kind = Kind::Dismiss;
    std::string instance_id;
};

// The list of devices the last run held, loaded with the store: the guard
// keeps it from now on (release_held_hid, then every change saved).
struct HidHeldLoaded {
    records::HidHeldStore store;
    records::StoreContext context;
};

using HidRequest = std::variant<UsbDeviceArrived, HidRescan, HidDecision, TopologyActions, HidHeldLoaded>;

// --- outcomes ----------------------------------------------------------------

struct HidOutcome {
    // The bus as the guard sees it after the request; the fields the window
    // keeps for itself (the rescan's timing, the topology view's state) are
    // not read.
    UsbDevices bus;
    // The audit entries the request made, in order.
    std::vector<audit::AuditEvent> audit;
    // The HID guard's status line, when the request set it.
    std::optional<StoreStatus> status;
    // The request was the window's rescan.
    bool answers_rescan = false;
};

// Takes the guard's bus into the window's copy, keeping the window's own
// fields.
void take_in_bus(UsbDevices& shown, UsbDevices&& bus);

class HidGuard {
public:
    // `wake` is called after each outcome is sent (the GUI host's wake-up).
    HidGuard(UsbTreePorts ports, Channel<HidOutcome>::Sender outcomes, std::function<void()> wake);
    HidGuard(const HidGuard&) = delete;
    HidGuard& operator=(const HidGuard&) = delete;

    // The thread's body: handles requests until `stop`.
    void run();
    // Ends `run` after the request in hand; later requests are refused.
    void stop() { queue_.stop(); }

    // False once stopped. Thread-safe.
    bool submit(HidRequest request) { return queue_.submit(std::move(request)); }
    void publish(HidSnapshot snapshot);
    HidSnapshot snapshot() const;
    // Waits until every request submitted so far has its outcome sent;
    // false when `timeout` passed first.
    bool wait_idle(std::chrono::milliseconds timeout) { return queue_.wait_idle(timeout); }

    // Handles one request on the calling thread (the guard's own).
    void handle(HidRequest request);

private:
    UsbTreePorts ports_;
    Channel<HidOutcome>::Sender outcomes_;
    std::function<void()> wake_;
    RequestQueue<HidRequest> queue_;

    mutable std::mutex snapshot_mutex_;
    HidSnapshot snapshot_;

    // Saves the held list when it differs from the one saved last; a
    // failed save sets the status line and is tried again after the next
    // request.
    void save_held(const std::set<std::string>& ids, std::optional<StoreStatus>& status);

    // The guard thread's own state.
    UsbDevices bus_;
    std::optional<HidHeldLoaded> held_store_;  // its ids: as saved last
};

// The window's half: a decision's store change is saved and published, then
// the node's side is handed to the guard. Each takes the device as the
// window last took it in; the guard acts on the device as it holds it then.
class HidGuardWindow {
public:
    HidGuardWindow(std::shared_ptr<HidGuard> guard, const records::StoreContext& context)
        : guard_(std::move(guard)), context_(context) {}

    // The store as it stands now becomes the guard's snapshot.
    void publish(const Stores& stores);
    // APPROVE on a pending device or a live one waiting for approval: the
    // approval is stored, then the guard lets it run.
    void approve(Stores& stores, const UsbDevices& shown, std::string_view instance_id);
    // DENY on a pending device or a live one waiting for approval: the deny
    // is stored ("deny save failed: {}"), then the guard disables it.
    void deny(Stores& stores, const UsbDevices& shown, std::string_view instance_id);
    void dismiss(std::string_view instance_id);
    void retry(std::string_view instance_id);
    // ENABLE, or APPROVE (`approve`), on a device found disabled at the start.
    void enable_disabled(Stores& stores, const UsbDevices& shown, std::string_view instance_id, bool approve);
    void set_mode(Stores& stores, records::HidMode mode);
    // The store has loaded (or failed to): published, the list of devices
    // the last run held handed over (when it loaded), and the arrivals heard
    // meanwhile judged.
    void loaded(const Stores& stores, std::optional<records::HidHeldStore> held = std::nullopt);
    // The topology's requests; an approval is stored first when the device
    // is one the guard holds for approval.
    void topology(Stores& stores, const UsbDevices& shown, TopologyActions actions);
    // Asks for a rescan unless one is unanswered.
    void rescan(UsbDevices& shown, SystemTime now);

    HidGuard& guard() { return *guard_; }
    std::shared_ptr<HidGuard> shared() const { return guard_; }

private:
    void submit(HidRequest request) { (void)guard_->submit(std::move(request)); }
    // The approval stored ("approval save failed: {}" when the save fails)
    // and published.
    void store_approval(Stores& stores, const UsbDeviceInfo& device);

    std::shared_ptr<HidGuard> guard_;
    records::StoreContext context_;
};

}  // namespace mwb::app
