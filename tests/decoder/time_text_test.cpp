// The hand-built time text must be byte for byte what printf makes of the single-precision
// quotient, across the unit boundaries, the rounding ties and the whole 64-bit range.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "decoder/time_text.h"

namespace
{

std::string reference(uint64_t t)
{
    char text[64];
    const float f = static_cast<float>(t);
    if (t <= 999)
        std::snprintf(text, sizeof(text), " %.2f ns   ", f);
    else if (t <= 999999)
        std::snprintf(text, sizeof(text), " %.2f us   ", f / 1000);
    else
        std::snprintf(text, sizeof(text), " %.2f ms   ", f / 1000000);
    return text;
}

std::string formatted(uint64_t t)
{
    char text[kTimeTextCapacity];
    const int n = format_time_text(t, text);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(text)) << t;
    return std::string(text, static_cast<size_t>(n));
}

TEST(TimeText, KnownTexts)
{
    EXPECT_EQ(formatted(0), " 0.00 ns   ");
    EXPECT_EQ(formatted(999), " 999.00 ns   ");
    EXPECT_EQ(formatted(1000), " 1.00 us   ");
    EXPECT_EQ(formatted(999999), " 1000.00 us   ");
    EXPECT_EQ(formatted(1000000), " 1.00 ms   ");
    EXPECT_EQ(formatted(16777217), " 16.78 ms   ");
}

// Every count up to 3,000,000 covers both unit changes and every rounding case of the us
// range; beyond it, values near powers of two and ten and random values of every magnitude.
TEST(TimeText, MatchesPrintfEverywhere)
{
    for (uint64_t t = 0; t <= 3000000; ++t)
        ASSERT_EQ(formatted(t), reference(t)) << "t = " << t;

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
    for (uint64_t t : values)
        ASSERT_EQ(formatted(t), reference(t)) << "t = " << t;
}

} // namespace
