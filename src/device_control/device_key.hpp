#pragma once
// DeviceKey: the identity of a disk across runs. A disk with a usable serial
// number is keyed by it; one without is keyed by its USB ids and its Windows
// disk number at the time of the sighting.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "base/result.hpp"

namespace mwb {

struct SerialKey {
    std::string serial;
    bool operator==(const SerialKey&) const = default;
};

struct CompositeKey {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::uint32_t disk_number = 0;
    bool operator==(const CompositeKey&) const = default;
};

class DeviceKey {
public:
    static DeviceKey serial(std::string s) { return DeviceKey(SerialKey{std::move(s)}); }
    static DeviceKey composite(std::uint16_t vid, std::uint16_t pid, std::uint32_t disk_number) {
        return DeviceKey(CompositeKey{vid, pid, disk_number});
    }

    bool is_serial() const { return std::holds_alternative<SerialKey>(value_); }
    const SerialKey* as_serial() const { return std::get_if<SerialKey>(&value_); }
    const CompositeKey* as_composite() const { return std::get_if<CompositeKey>(&value_); }

    bool operator==(const DeviceKey&) const = default;
    // Every Serial key before every Composite key; serials by their bytes as
    // unsigned values (a prefix first); composites by vid, pid, disk number.
    std::strong_ordering operator<=>(const DeviceKey& other) const;

    // Serial("…") with escapes, or Composite { vid: 1, pid: 2, disk_number: 3 }.
    std::string text_form() const;

    // {"Serial": "…"} or {"Composite": {"vid": …, "pid": …, "disk_number": …}}.
    // Reading takes the object form only (one member naming the variant);
    // a Composite's fields follow the record rules of the reader.
    void write_json(json::Writer& w) const;
    static bool read_json(json::Reader& r, DeviceKey& out);
    // A whole text holding one key.
    static Result<DeviceKey> parse_json(std::string_view text);

private:
    explicit DeviceKey(std::variant<SerialKey, CompositeKey> v) : value_(std::move(v)) {}
    std::variant<SerialKey, CompositeKey> value_;
};

// Forms the key of a disk from its serial query: the serial trimmed of Unicode
// White_Space with ASCII letters upper-cased when that leaves something;
// otherwise (a failed query too) Composite with the ids the arrival gave (0
// where it gave none) and the disk number.
DeviceKey form_device_key(const Result<std::string>& serial_query, std::uint32_t disk_number,
                          std::optional<std::uint16_t> vid, std::optional<std::uint16_t> pid);

}  // namespace mwb
