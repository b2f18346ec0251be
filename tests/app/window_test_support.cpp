// Helpers for driving the main window in tests.
#include "tests/app/window_test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

bool wait_until(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void run_events_for(int ms)
{
    wait_until([] { return false; }, ms);
}

void on_next_modal(std::function<void(QWidget*)> act)
{
    QTimer* poll = new QTimer;
    poll->setInterval(10);
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr && ++*tries < 1000)
            return;
        poll->stop();
        poll->deleteLater();
        if (modal == nullptr) {
            ADD_FAILURE() << "no modal dialog showed within 10 s";
            return;
        }
        act(modal);
    });
    poll->start();
}

void report_missing_child(const char* name)
{
    ADD_FAILURE() << "no child named " << name;
}

namespace
{

void write_executable(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

FakeCaptureProgram::FakeCaptureProgram(const std::string& folder, FakeBehaviour behaviour)
    : m_argsPath(folder + "/args.txt")
    , m_pidPath(folder + "/pid.txt")
    , m_oldPath(qgetenv("PATH").toStdString())
{
    const std::string bin = folder + "/bin";
    mkdir(folder.c_str(), 0755);
    mkdir(bin.c_str(), 0755);
    if (behaviour != FakeBehaviour::Missing) {
        // The arguments go through a temporary name so that a reader never sees half of them.
        const std::string tail = behaviour == FakeBehaviour::WaitForKill ? "exec sleep 600\n" : "exit 0\n";
        std::string script = "#!/bin/sh\n";
        script += "echo $$ > '" + m_pidPath + "'\n";
        script += "echo \"$*\" > '" + m_argsPath + ".tmp'\n";
        script += "mv '" + m_argsPath + ".tmp' '" + m_argsPath + "'\n";
        script += tail;
        write_executable(bin + "/usb_sniffer", script);
    }
    const std::string path = behaviour == FakeBehaviour::Missing ? bin : bin + ":" + m_oldPath;
    qputenv("PATH", QByteArray::fromStdString(path));
}

FakeCaptureProgram::~FakeCaptureProgram()
{
    qputenv("PATH", QByteArray::fromStdString(m_oldPath));
    const pid_t leftover = pid();
    if (leftover > 0)
        kill(leftover, SIGKILL);
}

bool FakeCaptureProgram::was_started() const
{
    return access(m_argsPath.c_str(), F_OK) == 0;
}

std::string FakeCaptureProgram::arguments() const
{
    std::string text = read_all(m_argsPath);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

pid_t FakeCaptureProgram::pid() const
{
    const std::string text = read_all(m_pidPath);
    return text.empty() ? 0 : pid_t(std::stol(text));
}

pid_t spawn_stray_capture_program(const std::string& folder)
{
    mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/usb_sniffer";
    write_executable(path, "#!/bin/sh\nwhile :; do sleep 1; done\n");
    char* argv[] = { const_cast<char*>(path.c_str()), nullptr };
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    return pid;
}
