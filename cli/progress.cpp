// SPDX-License-Identifier: BSD-3-Clause
// Drawing the progress line on a terminal.
#include "cli/progress.h"

#include <cstdio>
#include <unistd.h>

namespace
{

// Four redraws a second read as live without costing anything measurable.
constexpr auto kRedraw = std::chrono::milliseconds(250);

} // namespace

ProgressLine::ProgressLine(const char* what, bool quiet)
    : m_enabled(!quiet && isatty(STDERR_FILENO) == 1)
    , m_what(what)
    , m_start(Clock::now())
    , m_last(m_start)
{
}

ProgressLine::~ProgressLine()
{
    clear();
}

void ProgressLine::update(const char* step, uint64_t packets, double fraction)
{
    if (!m_enabled)
        return;
    const Clock::time_point now = Clock::now();
    if (now - m_last < kRedraw)
        return;
    m_last = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double rate = seconds > 0 ? static_cast<double>(packets) / seconds : 0;
    char percent[16] = "";
    if (fraction >= 0)
        std::snprintf(percent, sizeof percent, ", %.0f%%", fraction * 100);
    // \r and "erase to the end of the line": the line is rewritten in place.
    std::fprintf(stderr, "\r\033[K%s: %s %llu packets, %.0f packets/s%s", m_what.c_str(), step,
        static_cast<unsigned long long>(packets), rate, percent);
    std::fflush(stderr);
    m_drawn = true;
}

void ProgressLine::clear()
{
    if (!m_drawn)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_drawn = false;
}
