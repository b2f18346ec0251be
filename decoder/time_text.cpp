// SPDX-License-Identifier: BSD-3-Clause
// Formats time texts from exact integer nanoseconds: the row time text, exact to the nanosecond
// in a unit fit for its size, and the wall-clock start of a capture.
#include "decoder/time_text.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace
{

// The ranges of the text: below a microsecond whole nanoseconds; below a millisecond
// microseconds with three decimals, below a second milliseconds with six, beyond that seconds
// with nine. Every range keeps every nanosecond: distinct counts give distinct texts.
struct TimeUnit {
    uint64_t below; // the range holds counts below this (the last one every count beyond)
    uint64_t scale; // nanoseconds per unit
    int decimals; // digits of scale - 1
    const char* text;
    int textLen;
};
constexpr TimeUnit kUnits[] = {
    { 1000, 1, 0, " ns   ", 6 },
    { 1000000, 1000, 3, " us   ", 6 },
    { 1000000000, 1000000, 6, " ms   ", 6 },
    { UINT64_MAX, 1000000000, 9, " s   ", 5 },
};

// Writes the decimal digits of v, at least minDigits of them (leading zeros), at out; returns
// their count. Written in place, right to left: the text is made for nearly every transaction.
int write_digits(uint64_t v, int minDigits, char* out)
{
    int n = 1;
    for (uint64_t rest = v; rest >= 10; rest /= 10)
        ++n;
    if (n < minDigits)
        n = minDigits;
    for (int i = n - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return n;
}

} // namespace

int format_time_text(uint64_t t, char* out)
{
    const TimeUnit* unit = &kUnits[0];
    const TimeUnit* last = &kUnits[sizeof(kUnits) / sizeof(kUnits[0]) - 1];
    while (unit != last && t >= unit->below)
        ++unit;
    int pos = 0;
    out[pos++] = ' ';
    pos += write_digits(t / unit->scale, 1, out + pos);
    if (unit->decimals > 0) {
        out[pos++] = '.';
        pos += write_digits(t % unit->scale, unit->decimals, out + pos);
    }
    for (int i = 0; i <= unit->textLen; ++i) // with its terminator
        out[pos + i] = unit->text[i];
    return pos + unit->textLen;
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
