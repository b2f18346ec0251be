// SPDX-License-Identifier: BSD-3-Clause
// Collects the Qt log lines a test provokes, so it can check the system's exact messages.
//
// Rules of use: one LogCapture at a time; it installs a process-wide message handler for its
// lifetime and restores the previous one afterwards. Lines arrive from any thread.
#pragma once

#include <QtGlobal>
#include <chrono>
#include <string>
#include <vector>

class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line seen so far, in arrival order.
    std::vector<std::string> lines() const;
    // True when some line contains text.
    bool contains(const std::string& text) const;
    // How many lines contain text.
    size_t count(const std::string& text) const;
    // Waits until some line contains text; false when none did within the limit.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    QtMessageHandler m_previous;
};
