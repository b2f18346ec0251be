// SPDX-License-Identifier: BSD-3-Clause
// The message handler behind LogCapture.
#include "tests/capture/log_capture.h"

#include <QString>
#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace
{

// Never destroyed: the process-wide pipe reader may still log while the test program exits.
std::mutex& g_lock = *new std::mutex;
std::condition_variable& g_arrived = *new std::condition_variable;
std::vector<std::string>& g_lines = *new std::vector<std::string>;

void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_lines.push_back(message.toStdString());
    }
    g_arrived.notify_all();
}

bool anyContains(const std::string& text)
{
    return std::any_of(g_lines.begin(), g_lines.end(),
        [&text](const std::string& line) { return line.find(text) != std::string::npos; });
}

} // namespace

LogCapture::LogCapture()
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_lines.clear();
    }
    m_previous = qInstallMessageHandler(collect);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_lines;
}

bool LogCapture::contains(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(g_lock);
    return anyContains(text);
}

size_t LogCapture::count(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(g_lock);
    return static_cast<size_t>(std::count_if(g_lines.begin(), g_lines.end(),
        [&text](const std::string& line) { return line.find(text) != std::string::npos; }));
}

bool LogCapture::waitFor(const std::string& text, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(g_lock);
    return g_arrived.wait_for(lock, limit, [&text] { return anyContains(text); });
}
