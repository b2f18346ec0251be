// SPDX-License-Identifier: BSD-3-Clause
// The bus speed of a capture, and the codes the capture program, quillon-cli and the extcap take
// for it ("-s ls", "fs", "hs"). The numbers are the Trace Config dialog's order plus one.
//
// Rules of use: constants and pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

enum class BusSpeed : uint8_t { Unknown = 0, Low = 1, Full = 2, High = 3 };

// The speeds a capture can be started at, slowest first (the dialog's order).
constexpr BusSpeed kBusSpeeds[] = { BusSpeed::Low, BusSpeed::Full, BusSpeed::High };

// "ls", "fs" or "hs"; "" for Unknown.
constexpr const char* bus_speed_code(BusSpeed speed)
{
    switch (speed) {
    case BusSpeed::Low:
        return "ls";
    case BusSpeed::Full:
        return "fs";
    case BusSpeed::High:
        return "hs";
    default:
        return "";
    }
}

// The speed whose code is text; false (and *speed untouched) for any other text.
inline bool bus_speed_from_code(const std::string& text, BusSpeed* speed)
{
    for (BusSpeed s : kBusSpeeds) {
        if (text == bus_speed_code(s)) {
            *speed = s;
            return true;
        }
    }
    return false;
}
