// SPDX-License-Identifier: BSD-3-Clause
// The payload hex dump.
#include "views/hex_dump.h"

#include <cstdio>

namespace
{

constexpr size_t kBytesPerLine = 16;
constexpr size_t kGroup = 8;

} // namespace

std::string hex_dump(const unsigned char* bytes, size_t n)
{
    std::string out;
    for (size_t line = 0; line < n; line += kBytesPerLine) {
        char offset[24];
        std::snprintf(offset, sizeof offset, "%04zx  ", line);
        if (line > 0)
            out += '\n';
        out += offset;
        std::string ascii;
        for (size_t i = 0; i < kBytesPerLine; ++i) {
            if (i == kGroup)
                out += ' ';
            if (line + i >= n) {
                out += "   "; // keeps the ASCII column where the full lines have it
                continue;
            }
            const unsigned char b = bytes[line + i];
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", b);
            out += hex;
            ascii += (b >= 0x20 && b < 0x7F) ? char(b) : '.';
        }
        out += " |" + ascii + "|";
    }
    return out;
}
