// SPDX-License-Identifier: BSD-3-Clause
// The time text must keep every nanosecond of the count, in a unit fit for its size: checked
// against texts worked out by hand, against printf of the integer parts, and by reading every
// text back into the count it came from (so distinct counts never share a text).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "decoder/time_text.h"

namespace
{

std::string formatted(uint64_t t)
{
    char text[kTimeTextCapacity];
    const int n = format_time_text(t, text);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(text)) << t;
    EXPECT_LT(n, kTimeTextCapacity) << t;
    return std::string(text, static_cast<size_t>(n));
}

// The same text made by printf from the count's integer parts: another road to it than the
// formatter's digit loop.
std::string printf_text(uint64_t t)
{
    char text[64];
    const unsigned long long v = t;
    if (t < 1000)
        std::snprintf(text, sizeof(text), " %llu ns   ", v);
    else if (t < 1000000)
        std::snprintf(text, sizeof(text), " %llu.%03llu us   ", v / 1000, v % 1000);
    else if (t < 1000000000)
        std::snprintf(text, sizeof(text), " %llu.%06llu ms   ", v / 1000000, v % 1000000);
    else
        std::snprintf(text, sizeof(text), " %llu.%09llu s   ", v / 1000000000, v % 1000000000);
    return text;
}

// Reads a text back into nanoseconds; false when it is not of the form " W[.F] UNIT   " with as
// many decimals as its unit has.
bool read_back(const std::string& text, uint64_t* t)
{
    struct Unit {
        const char* text;
        uint64_t scale;
        size_t decimals;
    };
    static const Unit kUnits[]
        = { { " ns   ", 1, 0 }, { " us   ", 1000, 3 }, { " ms   ", 1000000, 6 }, { " s   ", 1000000000, 9 } };
    for (const Unit& u : kUnits) {
        const size_t unitLen = std::strlen(u.text);
        if (text.size() <= unitLen + 1 || text.compare(text.size() - unitLen, unitLen, u.text) != 0 || text[0] != ' ')
            continue;
        const std::string number = text.substr(1, text.size() - unitLen - 1);
        const size_t dot = number.find('.');
        const std::string whole = number.substr(0, dot);
        const std::string fraction = dot == std::string::npos ? std::string() : number.substr(dot + 1);
        if (whole.empty() || fraction.size() != u.decimals || (u.decimals == 0) != (dot == std::string::npos))
            return false;
        *t = std::stoull(whole) * u.scale + (fraction.empty() ? 0 : std::stoull(fraction));
        return true;
    }
    return false;
}

TEST(TimeText, KnownTexts)
{
    const struct {
        uint64_t t;
        const char* text;
    } cases[] = {
        { 0, " 0 ns   " },
        { 999, " 999 ns   " },
        { 1000, " 1.000 us   " },
        { 1125, " 1.125 us   " },
        { 83333, " 83.333 us   " },
        { 999999, " 999.999 us   " },
        { 1000000, " 1.000000 ms   " },
        { 16777217, " 16.777217 ms   " },
        { 999999999, " 999.999999 ms   " },
        { 1000000000, " 1.000000000 s   " },
        // Two hours in: still to the nanosecond.
        { 7200000250001ull, " 7200.000250001 s   " },
        // A wall-clock time of a microsecond pcap (2022-03-29).
        { 1648585867264123000ull, " 1648585867.264123000 s   " },
        { UINT64_MAX, " 18446744073.709551615 s   " },
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatted(c.t), c.text) << c.t;
}

std::vector<uint64_t> sample_values()
{
    std::vector<uint64_t> values;
    for (int bit = 0; bit < 64; ++bit) {
        const uint64_t p = uint64_t(1) << bit;
        values.insert(values.end(), { p - 1, p, p + 1 });
    }
    uint64_t ten = 1;
    for (int i = 0; i < 19; ++i, ten *= 10)
        values.insert(values.end(), { ten - 1, ten, ten + 1, ten * 5, ten * 5 + 1 });
    values.push_back(UINT64_MAX);
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 500000; ++i) {
        const int shift = static_cast<int>(random() % 64);
        values.push_back(random() >> shift);
    }
    return values;
}

// Every count up to 3,000,000 covers the first two unit changes and every decimal of the us
// range; beyond it, values near powers of two and ten and random values of every magnitude.
TEST(TimeText, EveryCountReadsBackToItselfAndMatchesPrintf)
{
    std::vector<uint64_t> values = sample_values();
    for (uint64_t t = 0; t <= 3000000; ++t)
        values.push_back(t);
    for (uint64_t t : values) {
        const std::string text = formatted(t);
        ASSERT_EQ(text, printf_text(t)) << "t = " << t;
        uint64_t back = 0;
        ASSERT_TRUE(read_back(text, &back)) << text;
        ASSERT_EQ(back, t) << text;
    }
}

// Neighbouring packets a nanosecond apart keep their own texts in every range (under the
// two-decimal texts, 5,999 of 6,857 packets of one real capture shared a text with the one
// before).
TEST(TimeText, NeighbouringCountsNeverShareAText)
{
    for (uint64_t base : std::initializer_list<uint64_t> { 999ull, 125000ull, 999999ull, 1000000ull, 16777216ull,
             999999999ull, 1648585867264123000ull, UINT64_MAX - 1 })
        EXPECT_NE(formatted(base), formatted(base + 1)) << base;
}

TEST(TimeText, WallClockText)
{
    char text[kWallClockTextCapacity];
    EXPECT_EQ(format_wall_clock_text(0, text), 33);
    EXPECT_STREQ(text, "1970-01-01 00:00:00.000000000 UTC");
    format_wall_clock_text(1648585867264123000ull, text);
    EXPECT_STREQ(text, "2022-03-29 20:31:07.264123000 UTC");
    format_wall_clock_text(951782400000000001ull, text); // a leap day
    EXPECT_STREQ(text, "2000-02-29 00:00:00.000000001 UTC");
}

} // namespace
