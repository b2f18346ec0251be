// SPDX-License-Identifier: BSD-3-Clause
// Formats time texts from exact integer nanoseconds: the row time text as printf's "%.2f"
// would show the exact quotient, and the wall-clock start of a capture.
#include "decoder/time_text.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace
{

// Nanoseconds per hundredth of the unit, and the unit's text, of the three ranges.
struct TimeUnit {
    uint64_t hundredth;
    const char* text;
};
constexpr TimeUnit kNanoseconds = { 0, " ns   " }; // whole counts: no rounding
constexpr TimeUnit kMicroseconds = { 10, " us   " };
constexpr TimeUnit kMilliseconds = { 10000, " ms   " };

} // namespace

int format_time_text(uint64_t t, char* out)
{
    const TimeUnit unit = t <= 999 ? kNanoseconds : (t <= 999999 ? kMicroseconds : kMilliseconds);
    uint64_t hundredths = t * 100;
    if (unit.hundredth != 0) {
        // Half to even, as printf rounds a value that lies exactly between two texts (1.125
        // shows as 1.12): so every count whose quotient a float held exactly keeps its text.
        hundredths = t / unit.hundredth;
        const uint64_t rest = t % unit.hundredth;
        const uint64_t half = unit.hundredth / 2;
        if (rest > half || (rest == half && (hundredths & 1) != 0))
            ++hundredths;
    }
    uint64_t whole = hundredths / 100;
    const unsigned int cents = static_cast<unsigned int>(hundredths % 100);

    char digits[24];
    int nd = 0;
    do {
        digits[nd++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);

    int pos = 0;
    out[pos++] = ' ';
    while (nd > 0)
        out[pos++] = digits[--nd];
    out[pos++] = '.';
    out[pos++] = static_cast<char>('0' + cents / 10);
    out[pos++] = static_cast<char>('0' + cents % 10);
    const size_t unitLen = std::strlen(unit.text);
    std::memcpy(out + pos, unit.text, unitLen + 1);
    return pos + static_cast<int>(unitLen);
}

int format_wall_clock_text(uint64_t t, char* out)
{
    const std::time_t seconds = static_cast<std::time_t>(t / 1000000000u);
    const unsigned long nanoseconds = static_cast<unsigned long>(t % 1000000000u);
    std::tm utc {};
    if (gmtime_r(&seconds, &utc) == nullptr)
        return std::snprintf(out, kWallClockTextCapacity, "%llu.%09lu s UTC",
            static_cast<unsigned long long>(t / 1000000000u), nanoseconds);
    return std::snprintf(out, kWallClockTextCapacity, "%04d-%02d-%02d %02d:%02d:%02d.%09lu UTC", utc.tm_year + 1900,
        utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, nanoseconds);
}
