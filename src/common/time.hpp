#pragma once
// Unix time as the system stores and exchanges it: a 64-bit count that is never
// negative (0 when the clock reads before 1970).

#include <chrono>
#include <cstdint>

namespace mwb {

using SystemTime = std::chrono::system_clock::time_point;

// Whole seconds since 1970 times 1000 plus the sub-second part in whole
// milliseconds; 0 before 1970.
std::uint64_t unix_millis(SystemTime t);
// Whole seconds since 1970; 0 before 1970.
std::uint64_t unix_seconds(SystemTime t);

// A date on the proleptic Gregorian calendar.
struct CivilDate {
    std::int64_t year = 1970;
    std::int64_t month = 1;  // 1 to 12
    std::int64_t day = 1;    // 1 to 31
};

// The date `days` days after 1970-01-01 (before it when negative).
CivilDate civil_from_days(std::int64_t days);

}  // namespace mwb
