#pragma once
// Reading the sections of a scenario file: objects whose members are checked
// against the names a section knows, with optional members and defaults.
// Every error names where it was found ("scenario: disks.present[0]: ...").

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "base/result.hpp"
#include "common/time.hpp"

namespace mwb::sim::scenario {

Error error(std::string_view where, std::string_view what);

// `base` moved by `ms` milliseconds; nullopt when the time would not fit the
// machine's clock (a time point of 64-bit nanoseconds).
std::optional<SystemTime> clock_after(SystemTime base, std::int64_t ms);
// The text of a time that would not fit the clock.
inline constexpr std::string_view clock_overflow_text = "out of the range of the machine's clock";

// The members of one object. Each read gives the member's value, or the
// fallback when it is absent; the first failure is kept in `error` (and the
// fallback returned), so a section reads all its members and checks once.
class Members {
public:
    // Fails when `v` is not an object or holds a member not in `known`.
    Members(const json::Value& v, std::string where, std::initializer_list<std::string_view> known);

    bool has(std::string_view name) const;
    std::string string(std::string_view name, std::string fallback = {});
    std::uint64_t u64(std::string_view name, std::uint64_t fallback = 0);
    std::uint32_t u32(std::string_view name, std::uint32_t fallback = 0);
    bool boolean(std::string_view name, bool fallback = false);
    // A member that must be there.
    std::string required_string(std::string_view name);
    std::uint64_t required_u64(std::string_view name);
    // A required count of milliseconds after `base`, as the time it gives;
    // one that would not fit the machine's clock fails.
    SystemTime required_time_after(std::string_view name, SystemTime base);
    // A member written as hexadecimal digits, two a byte ("31000000").
    std::string hex(std::string_view name);
    const json::Value& at(std::string_view name) const { return obj_[std::string(name)]; }
    const std::string& where() const { return where_; }
    // Keeps `e` when no failure came before it.
    void fail_with(Error e);

    std::optional<Error> error;

private:
    template <class T, class Read>
    T read(std::string_view name, T fallback, Read reader);

    const json::Value& obj_;
    std::string where_;
};

}  // namespace mwb::sim::scenario
