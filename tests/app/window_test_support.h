// Helpers for driving the main window in tests: waiting on the event loop, answering modal
// dialogs, and a stand-in usb_sniffer put first on PATH.
//
// Rules of use: GUI thread only (the helpers run the event loop). A FakeCaptureProgram puts its
// folder first on PATH for its lifetime and restores the old PATH and kills a leftover copy of
// itself when destroyed; create at most one at a time.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <sys/types.h>

// Runs the event loop until done() holds or timeoutMs pass; returns whether done() held.
bool wait_until(const std::function<bool()>& done, int timeoutMs = 10000);

// Runs the event loop for ms milliseconds.
void run_events_for(int ms);

// Calls act with the active modal widget as soon as one shows (polled from the event loop, so
// it runs inside the dialog's exec()). Records a test failure when none shows within 10 s.
void on_next_modal(std::function<void(QWidget*)> act);

// Records a test failure naming the child that was looked for.
void report_missing_child(const char* name);

// Finds a named child of the given type; records a test failure when there is none.
template <typename T> T* named_child(QObject* parent, const char* name)
{
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr)
        report_missing_child(name);
    return child;
}

// What the stand-in capture program does once it has written down its command line.
enum class FakeBehaviour {
    WaitForKill, // keeps running until killed
    ExitAtOnce, // exits with status 0
    Missing, // no program: PATH holds only an empty folder
};

class FakeCaptureProgram
{
public:
    // Creates the program (a shell script named usb_sniffer) in folder and prepends folder to PATH.
    FakeCaptureProgram(const std::string& folder, FakeBehaviour behaviour);
    ~FakeCaptureProgram();
    FakeCaptureProgram(const FakeCaptureProgram&) = delete;
    FakeCaptureProgram& operator=(const FakeCaptureProgram&) = delete;

    // True once a started copy has written its arguments.
    bool was_started() const;
    // The arguments of the last start, joined by single blanks; empty when never started.
    std::string arguments() const;
    // Process id of the last started copy; 0 when never started.
    pid_t pid() const;

private:
    std::string m_argsPath;
    std::string m_pidPath;
    std::string m_oldPath;
};

// Process id of a forked copy of a shell script named usb_sniffer that loops until killed
// (its /proc comm stays "usb_sniffer"); -1 when it cannot be started.
pid_t spawn_stray_capture_program(const std::string& folder);
