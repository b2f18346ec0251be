// SPDX-License-Identifier: BSD-3-Clause
// The time text must be the exact quotient rounded to two decimals: byte for byte what printf
// made of the single-precision quotient wherever that quotient was exact, and distinct for
// counts that single precision merged (long captures, wall-clock pcap times).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "decoder/time_text.h"

namespace
{

struct Range {
    uint64_t scale;
    int decimals; // decimal digits of scale
    const char* unit;
};

Range range_of(uint64_t t)
{
    if (t <= 999)
        return { 1, 0, " ns   " };
    if (t <= 999999)
        return { 1000, 3, " us   " };
    return { 1000000, 6, " ms   " };
}

// The text the rows used to show: printf of the single-precision quotient.
std::string single_precision_text(uint64_t t)
{
    const Range r = range_of(t);
    char text[64];
    std::snprintf(text, sizeof(text), (std::string(" %.2f") + r.unit).c_str(),
        static_cast<float>(t) / static_cast<float>(r.scale));
    return text;
}

// True when the single-precision quotient of t was the exact one.
bool single_precision_exact(uint64_t t)
{
    const Range r = range_of(t);
    const float f = static_cast<float>(t);
    if (static_cast<double>(f) != static_cast<double>(t) || t >= (uint64_t(1) << 53))
        return false;
    const float q = f / static_cast<float>(r.scale);
    return static_cast<double>(q) * static_cast<double>(r.scale) == static_cast<double>(t);
}

// The exact quotient written out in decimal digits and rounded there, half to even: a
// reference made by other means than the formatter's integer arithmetic.
std::string exact_text(uint64_t t)
{
    const Range r = range_of(t);
    std::string digits = std::to_string(t);
    if (static_cast<int>(digits.size()) <= r.decimals)
        digits.insert(0, static_cast<size_t>(r.decimals + 1) - digits.size(), '0');
    std::string whole = digits.substr(0, digits.size() - static_cast<size_t>(r.decimals));
    std::string fraction = digits.substr(whole.size()) + "00";
    std::string kept = fraction.substr(0, 2);
    const std::string dropped = fraction.substr(2, static_cast<size_t>(r.decimals > 2 ? r.decimals - 2 : 0));
    bool up = false;
    if (!dropped.empty()) {
        const std::string half = "5" + std::string(dropped.size() - 1, '0');
        up = dropped > half || (dropped == half && (kept[1] - '0') % 2 == 1);
    }
    std::string number = whole + kept;
    for (size_t i = number.size(); up && i-- > 0;) {
        if (number[i] == '9') {
            number[i] = '0';
        } else {
            ++number[i];
            up = false;
        }
    }
    if (up)
        number.insert(0, "1");
    return " " + number.substr(0, number.size() - 2) + "." + number.substr(number.size() - 2) + r.unit;
}

std::string formatted(uint64_t t)
{
    char text[kTimeTextCapacity];
    const int n = format_time_text(t, text);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(text)) << t;
    return std::string(text, static_cast<size_t>(n));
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

TEST(TimeText, KnownTexts)
{
    const struct {
        uint64_t t;
        const char* text;
    } cases[] = {
        { 0, " 0.00 ns   " },
        { 999, " 999.00 ns   " },
        { 1000, " 1.00 us   " },
        { 1125, " 1.12 us   " }, // a tie, exact in a float: half to even, as printf did
        { 1135, " 1.14 us   " },
        { 999999, " 1000.00 us   " },
        { 1000000, " 1.00 ms   " },
        { 16777217, " 16.78 ms   " },
        // Two hours in: single precision steps by 0.5 ms here.
        { 7200000250000ull, " 7200000.25 ms   " },
        // A wall-clock time of a microsecond pcap (2022-03-29): a float holds 24 bits of it.
        { 1648585867264123000ull, " 1648585867264.12 ms   " },
        { UINT64_MAX, " 18446744073709.55 ms   " },
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatted(c.t), c.text) << c.t;
}

// Under the single-precision rule, neighbouring packets of a long capture, and every packet of
// a wall-clock capture, shared one text.
TEST(TimeText, DistinctWhereSinglePrecisionMergedCounts)
{
    const uint64_t base = 1648585867264123000ull;
    EXPECT_EQ(single_precision_text(base), single_precision_text(base + 53000000000ull));
    EXPECT_NE(formatted(base), formatted(base + 53000000000ull));
    EXPECT_EQ(single_precision_text(7200000100000ull), single_precision_text(7200000000000ull));
    EXPECT_NE(formatted(7200000100000ull), formatted(7200000000000ull));
}

// Every count up to 3,000,000 covers both unit changes and every rounding case of the us
// range; beyond it, values near powers of two and ten and random values of every magnitude.
TEST(TimeText, ExactQuotientEverywhereAndOldTextWhereItWasExact)
{
    std::vector<uint64_t> values = sample_values();
    for (uint64_t t = 0; t <= 3000000; ++t)
        values.push_back(t);
    int exactInFloat = 0;
    for (uint64_t t : values) {
        const std::string text = formatted(t);
        ASSERT_EQ(text, exact_text(t)) << "t = " << t;
        if (single_precision_exact(t)) {
            ++exactInFloat;
            ASSERT_EQ(text, single_precision_text(t)) << "t = " << t;
        }
    }
    // Every ns count and every eighth of a us, at least: the comparison with the old text is
    // not empty.
    EXPECT_GT(exactInFloat, 20000);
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
