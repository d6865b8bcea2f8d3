#include "platform/sim/scenario_reader.hpp"

#include <algorithm>

namespace mwb::sim::scenario {

Error error(std::string_view where, std::string_view what) {
    return Error::invalid_data("scenario: " + std::string(where) + ": " + std::string(what));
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
T Members::read(std::string_view name, T fallback, Read read_value) {
    if (error || !has(name)) return fallback;
    auto v = read_value(obj_[std::string(name)]);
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

std::string Members::hex(std::string_view name) {
    std::string text = string(name);
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string at = where_ + "." + std::string(name);
    if (text.size() % 2 != 0) {
        fail_with(scenario::error(at, "odd number of hexadecimal digits"));
        return {};
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = digit(text[i]);
        int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            fail_with(scenario::error(at, "not a hexadecimal digit"));
            return {};
        }
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

}  // namespace mwb::sim::scenario
