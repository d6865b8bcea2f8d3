#include "platform/sim/scenario_reader.hpp"

#include <algorithm>
#include <limits>

#include "base/hex.hpp"

namespace mwb::sim::scenario {

Error error(std::string_view where, std::string_view what) {
    return Error::invalid_data("scenario: " + std::string(where) + ": " + std::string(what));
}

std::optional<SystemTime> clock_after(SystemTime base, std::int64_t ms) {
    using std::chrono::milliseconds;
    using Duration = SystemTime::duration;
    // Whole milliseconds of the clock's range, one short of each end.
    constexpr std::int64_t max_ms = std::chrono::duration_cast<milliseconds>(Duration::max()).count() - 1;
    constexpr std::int64_t min_ms = std::chrono::duration_cast<milliseconds>(Duration::min()).count() + 1;
    const std::int64_t base_ms = std::chrono::duration_cast<milliseconds>(base.time_since_epoch()).count();
    if (ms > 0 && base_ms > max_ms - ms) return std::nullopt;
    if (ms < 0 && base_ms < min_ms - ms) return std::nullopt;
    return base + std::chrono::duration_cast<Duration>(milliseconds(ms));
}

Members::Members(const json::Value& v, std::string where, std::initializer_list<std::string_view> known)
    : obj_(v), where_(std::move(where)) {
    if (!v.is_object()) {
        fail_with(scenario::error(where_, "expected an object"));
        return;
    }
    for (const auto& [name, value] : v.items()) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            fail_with(scenario::error(where_, "unknown member `" + name + "`"));
            return;
        }
    }
}

void Members::fail_with(Error e) {
    if (!error) error = std::move(e);
}

bool Members::has(std::string_view name) const { return obj_.is_object() && obj_.contains(std::string(name)); }

template <class T, class Read>
T Members::read(std::string_view name, T fallback, Read reader) {
    if (error || !has(name)) return fallback;
    auto v = reader(obj_[std::string(name)]);
    if (!v) {
        fail_with(scenario::error(where_ + "." + std::string(name), v.error().message()));
        return fallback;
    }
    return *v;
}

std::string Members::string(std::string_view name, std::string fallback) {
    return read<std::string>(name, std::move(fallback), json::read_string);
}

std::uint64_t Members::u64(std::string_view name, std::uint64_t fallback) {
    return read<std::uint64_t>(name, fallback, json::read_u64);
}

std::uint32_t Members::u32(std::string_view name, std::uint32_t fallback) {
    return read<std::uint32_t>(name, fallback, json::read_u32);
}

bool Members::boolean(std::string_view name, bool fallback) { return read<bool>(name, fallback, json::read_bool); }

std::string Members::required_string(std::string_view name) {
    if (!has(name)) fail_with(scenario::error(where_, "missing member `" + std::string(name) + "`"));
    return string(name);
}

std::uint64_t Members::required_u64(std::string_view name) {
    if (!has(name)) fail_with(scenario::error(where_, "missing member `" + std::string(name) + "`"));
    return u64(name);
}

SystemTime Members::required_time_after(std::string_view name, SystemTime base) {
    std::uint64_t ms = required_u64(name);
    if (error) return base;
    std::optional<SystemTime> t;
    if (ms <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        t = clock_after(base, static_cast<std::int64_t>(ms));
    }
    if (!t) {
        fail_with(scenario::error(where_ + "." + std::string(name), clock_overflow_text));
        return base;
    }
    return *t;
}

std::string Members::hex(std::string_view name) {
    std::string text = string(name);
    std::string at = where_ + "." + std::string(name);
    if (text.size() % 2 != 0) {
        fail_with(scenario::error(at, "odd number of hexadecimal digits"));
        return {};
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = hex::digit_value(text[i]);
        int lo = hex::digit_value(text[i + 1]);
        if (hi < 0 || lo < 0) {
            fail_with(scenario::error(at, "not a hexadecimal digit"));
            return {};
        }
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

}  // namespace mwb::sim::scenario
