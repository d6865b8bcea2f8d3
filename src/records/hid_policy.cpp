/*
 * Reads and writes the HID guard policy file and applies the examiner's approve and deny decisions
 * to a loaded store. The mode is stored by its name in mode_names, whose index is the HidMode
 * value. Approvals and denies are read and written in list order. approve_hid and deny_hid change
 * the policy in memory first and then save the whole file, so a failed save still leaves the
 * change in effect for the run.
 */
#include "records/hid_policy.hpp"

#include <algorithm>
#include <array>

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

namespace mwb::records {
namespace {

// Indexed by the HidMode value, so the order must stay Off, Active, Paranoid to match the enum's
// 0, 1, 2, both for hid_mode_name and for the cast in read_policy.
constexpr std::array<std::string_view, 3> mode_names = {"Off", "Active", "Paranoid"};

// The names are in the order of the switch cases in read_approval and read_policy: case i reads
// names[i], and the default case takes the last name.
constexpr std::array<std::string_view, 3> approval_names{"hardware_id_prefix", "label", "approved_at_unix_ms"};
constexpr std::array<std::string_view, 3> policy_names{"mode", "approvals", "denies"};

bool read_approval(json::Reader& r, HidApproval& out) {
    return r.record(approval_names, [&](std::size_t i) {
        switch (i) {
            case 0:
                return r.read(out.hardware_id_prefix);
            case 1:
                return r.read(out.label);
            default:
                return r.read(out.approved_at_unix_ms);
        }
    });
}

bool read_policy(json::Reader& r, HidPolicy& out) {
    return r.record(policy_names, [&](std::size_t i) {
        switch (i) {
            case 0: {
                std::size_t mode = 0;
                if (!r.enumeration(mode_names, mode)) return false;
                // The index found in mode_names maps straight to the HidMode value; for example,
                // "Paranoid" at index 2 gives HidMode::Paranoid.
                out.mode = static_cast<HidMode>(mode);
                return true;
            }
            case 1:
                return r.list(out.approvals, [&](HidApproval& a) { return read_approval(r, a); });
            default:
                return r.list(out.denies, [&](std::string& d) { return r.read(d); });
        }
    });
}

}  // namespace

// at() throws std::out_of_range for a value outside 0 to 2 instead of reading past the table.
std::string_view hid_mode_name(HidMode m) { return mode_names.at(static_cast<std::size_t>(m)); }

std::string hid_policy_file_text(const HidPolicy& policy) {
    return versioned_store_text("policy", [&](json::Writer& w) {
        w.begin_object();
        w.member("mode", hid_mode_name(policy.mode));
        w.key("approvals");
        w.begin_array();
        for (const auto& a : policy.approvals) {
            w.begin_object();
            w.member("hardware_id_prefix", a.hardware_id_prefix);
            w.member("label", a.label);
            w.member("approved_at_unix_ms", a.approved_at_unix_ms);
            w.end_object();
        }
        w.end_array();
        w.key("denies");
        w.begin_array();
        for (const auto& d : policy.denies) w.value(d);
        w.end_array();
        w.end_object();
    });
}

Result<HidPolicy> parse_hid_policy_file(std::string_view text) {
    return parse_versioned_store<HidPolicy>(text, "policy", read_policy);
}

Result<HidPolicyStore> load_hid_policy(const StoreContext& ctx) {
    auto loaded = load_json_store<HidPolicy>(ctx, "hid-policy.json", "hid-policy", "hid-policy-recovery.log",
                                             parse_hid_policy_file);
    if (!loaded) return fail(loaded.error());
    return HidPolicyStore{std::move(loaded->path), std::move(loaded->store), std::move(loaded->quarantined_to)};
}

Result<void> approve_hid(const StoreContext& ctx, HidPolicyStore& store, std::string_view prefix,
                         std::string_view label) {
    auto now = static_cast<std::int64_t>(unix_millis(ctx.clock.now()));
    auto& approvals = store.policy.approvals;
    // Matching ignores ASCII case, so approving "usb\vid_046d" when "USB\VID_046D" is stored
    // renews that entry's label and time in place, keeps its upper-case spelling and adds no
    // second entry.
    auto it = std::find_if(approvals.begin(), approvals.end(), [&](const HidApproval& a) {
        return equals_ignore_ascii_case(a.hardware_id_prefix, prefix);
    });
    if (it != approvals.end()) {
        it->label = label;
        it->approved_at_unix_ms = now;
    } else {
        // A new prefix goes to the end, so approvals keep the order in which they were first made.
        approvals.push_back(HidApproval{std::string(prefix), std::string(label), now});
    }
    return save_hid_policy(ctx, store);
}

Result<void> deny_hid(const StoreContext& ctx, HidPolicyStore& store, std::string_view prefix) {
    auto& denies = store.policy.denies;
    // The first spelling of a deny is kept; a prefix that differs only in case is not added, yet
    // the file is still rewritten below.
    bool known = std::any_of(denies.begin(), denies.end(),
                             [&](const std::string& d) { return equals_ignore_ascii_case(d, prefix); });
    if (!known) denies.emplace_back(prefix);
    return save_hid_policy(ctx, store);
}

Result<void> save_hid_policy(const StoreContext& ctx, const HidPolicyStore& store) {
    return write_atomic(ctx.files, store.path, hid_policy_file_text(store.policy));
}

}  // namespace mwb::records
