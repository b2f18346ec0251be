// Formats the time text of a nanosecond count exactly as printf's "%.2f" would, from the
// single-precision quotient the rows have always shown.
#include "decoder/time_text.h"

#include <cmath>
#include <cstring>

int format_time_text(uint64_t t, char* out)
{
    const float f = static_cast<float>(t);
    float scaled;
    const char* unit;
    if (t <= 999) {
        scaled = f;
        unit = " ns   ";
    } else if (t <= 999999) {
        scaled = f / 1000.0f;
        unit = " us   ";
    } else {
        scaled = f / 1000000.0f;
        unit = " ms   ";
    }
    // A float has a 24-bit significand, so scaled * 100 has at most 31 significant bits and is
    // exact in a double; rounding it to an integer in the default mode (half to even) is then
    // exactly printf's rounding of the float's binary value to two decimals. The largest
    // value, about 1.8e15 hundredths, fits an unsigned 64-bit integer.
    const uint64_t hundredths = static_cast<uint64_t>(std::nearbyint(static_cast<double>(scaled) * 100.0));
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
    const size_t unitLen = std::strlen(unit);
    std::memcpy(out + pos, unit, unitLen + 1);
    return pos + static_cast<int>(unitLen);
}
