#pragma once
// The shape of every event variant, shared by the writer and the reader: its
// tag and its fields in order, as names and as references into a value.

#include <array>
#include <string_view>
#include <tuple>

#include "audit_log/audit_entry.hpp"

namespace mwb::audit::detail {

template <class T>
struct EventShape;

template <>
struct EventShape<SessionStart> {
    static constexpr std::string_view kind = "session_start";
    static constexpr std::array<std::string_view, 2> names{"product_id", "version"};
    static auto fields(auto& e) { return std::tie(e.product_id, e.version); }
};

template <>
struct EventShape<ArmedStateChanged> {
    static constexpr std::string_view kind = "armed_state_changed";
    static constexpr std::array<std::string_view, 1> names{"armed"};
    static auto fields(auto& e) { return std::tie(e.armed); }
};

template <>
struct EventShape<DeviceArrived> {
    static constexpr std::string_view kind = "device_arrived";
    static constexpr std::array<std::string_view, 7> names{"device_key", "disk_number", "device_path", "vid",
                                                           "pid",        "model",       "serial"};
    static auto fields(auto& e) {
        return std::tie(e.device_key, e.disk_number, e.device_path, e.vid, e.pid, e.model, e.serial);
    }
};

template <>
struct EventShape<DeviceBlocked> {
    static constexpr std::string_view kind = "device_blocked";
    static constexpr std::array<std::string_view, 7> names{
        "device_key",           "disk_number",    "arrived_at_unix_ms", "attempted_at_unix_ms",
        "completed_at_unix_ms", "race_window_ms", "persistent"};
    static auto fields(auto& e) {
        return std::tie(e.device_key, e.disk_number, e.arrived_at_unix_ms, e.attempted_at_unix_ms,
                        e.completed_at_unix_ms, e.race_window_ms, e.persistent);
    }
};

template <>
struct EventShape<DeviceUnblocked> {
    static constexpr std::string_view kind = "device_unblocked";
    static constexpr std::array<std::string_view, 3> names{"device_key", "disk_number", "reason"};
    static auto fields(auto& e) { return std::tie(e.device_key, e.disk_number, e.reason); }
};

template <>
struct EventShape<BlockFailed> {
    static constexpr std::string_view kind = "block_failed";
    static constexpr std::array<std::string_view, 3> names{"device_key", "disk_number", "error"};
    static auto fields(auto& e) { return std::tie(e.device_key, e.disk_number, e.error); }
};

template <>
struct EventShape<DeviceRemoved> {
    static constexpr std::string_view kind = "device_removed";
    static constexpr std::array<std::string_view, 2> names{"device_key", "disk_number"};
    static auto fields(auto& e) { return std::tie(e.device_key, e.disk_number); }
};

template <>
struct EventShape<DeviceWhitelisted> {
    static constexpr std::string_view kind = "device_whitelisted";
    static constexpr std::array<std::string_view, 2> names{"device_key", "read_write"};
    static auto fields(auto& e) { return std::tie(e.device_key, e.read_write); }
};

template <>
struct EventShape<PanicLockdownEnabled> {
    static constexpr std::string_view kind = "panic_lockdown_enabled";
    static constexpr std::array<std::string_view, 1> names{"source"};
    static auto fields(auto& e) { return std::tie(e.source); }
};

template <>
struct EventShape<PanicLockdownDisabled> {
    static constexpr std::string_view kind = "panic_lockdown_disabled";
    static constexpr std::array<std::string_view, 1> names{"source"};
    static auto fields(auto& e) { return std::tie(e.source); }
};

template <>
struct EventShape<SessionEnd> {
    static constexpr std::string_view kind = "session_end";
    static constexpr std::array<std::string_view, 0> names{};
    static auto fields(auto&) { return std::tie(); }
};

// Every field-count/type pairing is checked at compile time.
template <class T>
constexpr bool shape_matches = std::tuple_size_v<decltype(EventShape<T>::fields(std::declval<T&>()))> ==
                               EventShape<T>::names.size();

// Appends to `out` the entry members that precede `hash` (the hash input's
// members) or the whole compact entry; false when a text is not UTF-8.
bool write_hash_input(std::string& out, std::uint64_t sequence, std::int64_t timestamp_unix_ms, const AuditEvent& event,
                      std::string_view prev_hash);

// Appends to `out` the compact entry (its log line without the line feed);
// `head_end` gets the length of its beginning that is the hash input without
// its closing brace. False when a text is not UTF-8.
bool write_entry_line(std::string& out, const AuditEntry& entry, std::size_t& head_end);

// Reads `line` strictly into `entry`; false with the reader's message in
// `error` when the line is refused.
bool read_entry(std::string_view line, AuditEntry& entry, std::string& error);

}  // namespace mwb::audit::detail
