// SPDX-License-Identifier: BSD-3-Clause
// What the Go to dialog's text asks for: a package number ("1234") or a frame number as Wireshark
// counts the capture's records ("frame 1234", "f 1234", "#1234").
//
// Rules of use: a plain function without state, usable from any thread.
#pragma once

#include <string>

struct GoToTarget {
    enum Kind { None, Package, Frame } kind = None;
    unsigned long number = 0; // from 1
};

// The target of a text; None for anything else (an empty text, 0, a number with trailing words,
// one beyond 32 bits).
GoToTarget parse_go_to_target(const std::string& text);
