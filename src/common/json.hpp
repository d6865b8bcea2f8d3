#pragma once
// A JSON document in memory, for the scenario files of the simulated machine;
// the stores and the audit log read with `Reader` and write with `Writer`
// directly, without a document.
//
// `parse_strict` builds the document with the one strict reader
// (common/json_reader.hpp): its rules and limits hold, and a key repeated
// within any object is refused. The typed helpers below read records
// strictly: every field required, members of other names skipped, a record
// also accepted as an array of its field values in declaration order,
// integers within the range of their type and never written with a fraction
// or exponent (a number with either, and -0, is held as floating point).

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "base/result.hpp"

namespace mwb::json {

using Value = nlohmann::json;

Result<Value> parse_strict(std::string_view text);

// The fields of a record given as an object (by name, any order, all required,
// others skipped) or as an array of exactly `names.size()` values. The result
// points into `v`, one entry per name in the order of `names`.
Result<std::vector<const Value*>> record_fields(const Value& v, std::span<const std::string_view> names);
inline Result<std::vector<const Value*>> record_fields(const Value& v, std::initializer_list<std::string_view> names) {
    return record_fields(v, std::span<const std::string_view>(names.begin(), names.size()));
}

Result<std::uint16_t> read_u16(const Value& v);
Result<std::uint32_t> read_u32(const Value& v);
Result<std::uint64_t> read_u64(const Value& v);
Result<std::int64_t> read_i64(const Value& v);
Result<bool> read_bool(const Value& v);
Result<std::string> read_string(const Value& v);
// An array whose elements are read by `read`.
template <class T, class F>
Result<std::vector<T>> read_array(const Value& v, F&& read) {
    if (!v.is_array()) return fail(Error::invalid_data("invalid type: expected a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto r = read(e);
        if (!r) return fail(r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

// An enumeration value: its name as a string, or an object whose only member
// is that name with the value null. Returns the index of the name in `names`.
Result<std::size_t> read_enum(const Value& v, std::span<const std::string_view> names);

}  // namespace mwb::json
