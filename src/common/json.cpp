#include "common/json.hpp"

#include <cstdlib>
#include <limits>

namespace mwb::json {
namespace {

// Builds the document value at the reader's current token.
bool build(Reader& r, Value& out) {
    switch (r.peek_token()) {
        case '{': {
            out = Value::object();
            return r.object([&](std::string_view key) {
                std::string name(key);
                if (out.contains(name)) return r.duplicate(name);
                return build(r, out[name]);
            });
        }
        case '[': {
            out = Value::array();
            return r.array([&](std::size_t) {
                out.push_back(Value());
                return build(r, out.back());
            });
        }
        case '"': {
            std::string s;
            if (!r.read(s)) return false;
            out = std::move(s);
            return true;
        }
        case 't':
        case 'f': {
            bool b = false;
            if (!r.read(b)) return false;
            out = b;
            return true;
        }
        case 'n':
            out = nullptr;
            return r.literal("null");
        default: {
            char c = r.peek_token();
            if (c != '-' && (c < '0' || c > '9')) return r.fail("expected a value");
            Reader::Number n;
            if (!r.number(n)) return false;
            if (!n.fraction_or_exponent && !n.overflow && !(n.negative && n.magnitude == 0)) {
                if (!n.negative) {
                    out = n.magnitude;
                    return true;
                }
                constexpr auto min_magnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
                if (n.magnitude <= min_magnitude) {
                    out = n.magnitude == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                       : -static_cast<std::int64_t>(n.magnitude);
                    return true;
                }
            }
            // Floating point: held as the nearest double (infinite beyond its range).
            double d = std::strtod(std::string(n.text).c_str(), nullptr);
            out = d;
            return true;
        }
    }
}

std::string type_name(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return "boolean";
        case Value::value_t::string:
            return "string";
        case Value::value_t::array:
            return "sequence";
        case Value::value_t::object:
            return "map";
        case Value::value_t::number_float:
            return "floating point";
        default:
            return "integer";
    }
}

Error invalid_type(const Value& v, std::string_view expected) {
    return Error::invalid_data("invalid type: " + type_name(v) + ", expected " + std::string(expected));
}

// An integer value as a signed 128-bit-free pair: sign and magnitude.
Result<std::pair<bool, std::uint64_t>> integer_of(const Value& v) {
    if (v.is_number_unsigned()) return std::pair{false, v.get<std::uint64_t>()};
    if (v.is_number_integer()) {
        std::int64_t n = v.get<std::int64_t>();
        if (n < 0) return std::pair{true, static_cast<std::uint64_t>(-(n + 1)) + 1};
        return std::pair{false, static_cast<std::uint64_t>(n)};
    }
    return fail(invalid_type(v, "an integer"));
}

Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max) {
    auto n = integer_of(v);
    if (!n) return fail(n.error());
    if (n->first || n->second > max) return fail(Error::invalid_data("integer out of range"));
    return n->second;
}

}  // namespace

Result<Value> parse_strict(std::string_view text) {
    Reader r(text, Limits{.unique_keys_everywhere = true});
    Value root;
    if (!r.begin() || !build(r, root) || !r.finish()) return fail(Error::invalid_data(r.error()));
    return root;
}

Result<std::vector<const Value*>> record_fields(const Value& v, std::span<const std::string_view> names) {
    std::vector<const Value*> out(names.size(), nullptr);
    if (v.is_array()) {
        if (v.size() != names.size()) {
            return fail(Error::invalid_data("invalid length " + std::to_string(v.size()) + ", expected " +
                                            std::to_string(names.size()) + " elements"));
        }
        for (std::size_t i = 0; i < names.size(); ++i) out[i] = &v[i];
        return out;
    }
    if (!v.is_object()) return fail(invalid_type(v, "a record"));
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto it = v.find(std::string(names[i]));
        if (it == v.end()) return fail(Error::invalid_data("missing field `" + std::string(names[i]) + "`"));
        out[i] = &*it;
    }
    return out;
}

Result<std::uint16_t> read_u16(const Value& v) {
    auto n = read_unsigned(v, std::numeric_limits<std::uint16_t>::max());
    if (!n) return fail(n.error());
    return static_cast<std::uint16_t>(*n);
}

Result<std::uint32_t> read_u32(const Value& v) {
    auto n = read_unsigned(v, std::numeric_limits<std::uint32_t>::max());
    if (!n) return fail(n.error());
    return static_cast<std::uint32_t>(*n);
}

Result<std::uint64_t> read_u64(const Value& v) { return read_unsigned(v, std::numeric_limits<std::uint64_t>::max()); }

Result<std::int64_t> read_i64(const Value& v) {
    auto n = integer_of(v);
    if (!n) return fail(n.error());
    auto [negative, magnitude] = *n;
    constexpr std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative && magnitude > max) return fail(Error::invalid_data("integer out of range"));
    if (negative && magnitude > max + 1) return fail(Error::invalid_data("integer out of range"));
    if (negative)
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

Result<bool> read_bool(const Value& v) {
    if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

Result<std::string> read_string(const Value& v) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    return v.get<std::string>();
}

Result<std::size_t> read_enum(const Value& v, std::span<const std::string_view> names) {
    const std::string* name = nullptr;
    if (v.is_string()) {
        name = v.get_ptr<const std::string*>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
        name = &v.begin().key();
    } else {
        return fail(invalid_type(v, "an enumeration value"));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == *name) return i;
    }
    return fail(Error::invalid_data("unknown variant `" + *name + "`"));
}

}  // namespace mwb::json
