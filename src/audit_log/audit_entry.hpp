#pragma once
// The audit entry and its events: what one line of audit.jsonl holds, the
// bytes it is written as (compact, one line), the hash input an entry's hash
// is computed from, the pretty form the report repeats entries in, and the
// strict reader of a line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/result.hpp"

namespace mwb::audit {

// --- events, in the order of their variant index --------------------------

struct SessionStart {
    std::string product_id;
    std::string version;
    bool operator==(const SessionStart&) const = default;
};

struct ArmedStateChanged {
    bool armed = false;
    bool operator==(const ArmedStateChanged&) const = default;
};

struct DeviceArrived {
    std::string device_key;
    std::optional<std::uint32_t> disk_number;
    std::string device_path;
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    std::string model;
    std::string serial;
    bool operator==(const DeviceArrived&) const = default;
};

struct DeviceBlocked {
    std::string device_key;
    std::uint32_t disk_number = 0;
    std::int64_t arrived_at_unix_ms = 0;
    std::int64_t attempted_at_unix_ms = 0;
    std::int64_t completed_at_unix_ms = 0;
    std::int64_t race_window_ms = 0;
    bool persistent = false;
    bool operator==(const DeviceBlocked&) const = default;
};

struct DeviceUnblocked {
    std::string device_key;
    std::uint32_t disk_number = 0;
    std::string reason;
    bool operator==(const DeviceUnblocked&) const = default;
};

struct BlockFailed {
    std::string device_key;
    std::uint32_t disk_number = 0;
    std::string error;
    bool operator==(const BlockFailed&) const = default;
};

struct DeviceRemoved {
    std::string device_key;
    std::optional<std::uint32_t> disk_number;
    bool operator==(const DeviceRemoved&) const = default;
};

struct DeviceWhitelisted {
    std::string device_key;
    bool read_write = false;
    bool operator==(const DeviceWhitelisted&) const = default;
};

struct PanicLockdownEnabled {
    std::string source;
    bool operator==(const PanicLockdownEnabled&) const = default;
};

struct PanicLockdownDisabled {
    std::string source;
    bool operator==(const PanicLockdownDisabled&) const = default;
};

struct SessionEnd {
    bool operator==(const SessionEnd&) const = default;
};

// One audited action. Built from any of the records above:
//   AuditEvent ev = DeviceRemoved{key.text_form(), 3};
class AuditEvent {
public:
    using Variant =
        std::variant<SessionStart, ArmedStateChanged, DeviceArrived, DeviceBlocked, DeviceUnblocked, BlockFailed,
                     DeviceRemoved, DeviceWhitelisted, PanicLockdownEnabled, PanicLockdownDisabled, SessionEnd>;
    template <class T>
    static constexpr bool is_alternative = []<std::size_t... I>(std::index_sequence<I...>) {
        return (std::is_same_v<T, std::variant_alternative_t<I, Variant>> || ...);
    }
    (std::make_index_sequence<std::variant_size_v<Variant>>{});

    template <class T>
        requires is_alternative<std::remove_cvref_t<T>> AuditEvent(T&& value)
            : value_(std::forward<T>(value)) {}  // implicit on purpose

        const Variant& value() const { return value_; }
        Variant& value() { return value_; }
        // The value of the member `kind`: "session_start", "device_arrived", ...
        std::string_view kind() const;

        // The event as a JSON object, compact, or pretty with its members at
        // `depth` + 1 levels of indentation. Fails (invalid data) only when a text
        // is not valid UTF-8.
        Result<std::string> serialize_compact() const;
        Result<std::string> serialize_pretty(int depth) const;

        bool operator==(const AuditEvent&) const = default;

    private:
        Variant value_;
};

// One line of the log: an event and its place in the hash chain.
struct AuditEntry {
    std::uint64_t sequence = 0;
    std::int64_t timestamp_unix_ms = 0;
    AuditEvent event = SessionEnd{};
    std::string prev_hash;
    std::string hash;
    std::string signature;

    // The compact line, without its line feed.
    Result<std::string> serialize_compact() const;
    // The pretty form at nesting depth `depth` (its members at depth + 1, its
    // event's at depth + 2), ending with the closing brace.
    Result<std::string> serialize_pretty(int depth) const;

    bool operator==(const AuditEntry&) const = default;
};

// The 64 zero digits that stand for "no previous entry".
inline constexpr std::string_view genesis_prev_hash =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The bytes that an entry's hash is the SHA-256 of: the compact object of
// sequence, timestamp_unix_ms, event and prev_hash, without a line feed.
Result<std::string> audit_hash_input(std::uint64_t sequence, std::int64_t timestamp_unix_ms, const AuditEvent& event,
                                     std::string_view prev_hash);

// Reads one line (without its line terminator) strictly. The error's message
// is the reader's description of the fault.
Result<AuditEntry> parse_audit_entry(std::string_view line);

}  // namespace mwb::audit
