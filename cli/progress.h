// SPDX-License-Identifier: BSD-3-Clause
// The progress line of a long decode, convert or bench: packets done, their rate and, when the
// input's size is known, the percentage, rewritten in place on standard error. Only when
// standard error is a terminal and --quiet was not given; never into a file or a pipe, where
// it would only be noise in a log.
//
// Rules of use: one at a time, main thread only; update() costs a clock read, cheap enough per packet.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class ProgressLine
{
public:
    // what names the step ("decode", "convert"); quiet turns the line off.
    ProgressLine(const char* what, bool quiet);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool shown() const { return m_enabled; }
    // Records progress; redraws the line at most every kRedraw. fraction is in [0, 1], or
    // negative when the size of the work is not known.
    void update(const char* step, uint64_t packets, double fraction);
    // Erases the line (the output that follows starts on a clean line).
    void clear();

private:
    using Clock = std::chrono::steady_clock;

    bool m_enabled = false;
    bool m_drawn = false;
    std::string m_what;
    Clock::time_point m_start;
    Clock::time_point m_last;
};
