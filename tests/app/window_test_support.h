// SPDX-License-Identifier: BSD-3-Clause
// Helpers for driving the main window in tests: waiting on the event loop, answering modal
// dialogs, a stand-in usb_sniffer or the build's simulated one put first on PATH, generated
// capture files, waiting until the views have taken in every queued packet, and the fixture
// that most window tests start from.
//
// Rules of use: GUI thread only (the helpers run the event loop). A FakeCaptureProgram or a
// SimulatedCaptureProgram puts its folder first on PATH for its lifetime and restores the old
// PATH when destroyed; create at most one at a time.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "app/mainwindow.h"
#include "sim/traffic.h"
#include "tests/capture/capture_test_util.h"
#include "tests/support/temp_cwd.h"

class LargeTreeModel;
class QModelIndex;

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

// The text of the failure dialog window shows, closing it; empty when none shows within
// timeoutMs.
std::string take_failure_dialog(QWidget* window, int timeoutMs = 5000);

// Answers the next modal widget, which must be the question about an unsaved capture, with the
// button named button ("saveButton", "discardButton" or "cancelButton"); then() runs first,
// inside the question's event loop, to arm the answer to what follows it (a file dialog).
// *asked (when given) gets the question's text and informative text, one line each.
void answer_unsaved_question(const char* button, std::function<void()> then = {}, std::string* asked = nullptr);

// Closes the window; an unsaved capture's question, when asked, is answered with Discard.
// Returns whether the window closed.
bool close_discarding(QWidget* window);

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
// (its /proc comm stays "usb_sniffer"), started with args and with env ("NAME=value") added to
// this process's environment; -1 when it cannot be started.
pid_t spawn_stray_capture_program(const std::string& folder, const std::vector<std::string>& args = {},
    const std::vector<std::string>& env = {});

// The build folder the tests were configured in (holds sim/usb_sniffer).
std::string build_dir();

// Every line quillon-cli decode prints for one view of file, without the "# " comment lines
// (the window shows what they say in its status bar); records a failure when it does not end.
std::vector<std::string> cli_decode_lines(const std::string& file, const char* view);

// Puts the build's simulated usb_sniffer first on PATH. Without extra arguments the build's
// sim folder itself goes first; with them, a usb_sniffer script in folder runs the simulated
// program with the window's arguments followed by the extra ones (--scenario, --rate, ...).
class SimulatedCaptureProgram
{
public:
    SimulatedCaptureProgram(const std::string& folder, const std::string& extraArguments = std::string());
    ~SimulatedCaptureProgram();
    SimulatedCaptureProgram(const SimulatedCaptureProgram&) = delete;
    SimulatedCaptureProgram& operator=(const SimulatedCaptureProgram&) = delete;

private:
    std::string m_oldPath;
};

// Triggers Start Trace and answers the Trace Config dialog with the speed entry (0 low, 1 full,
// 2 high speed) and OK.
void start_trace(MainWindow* window, int speedIndex);
// Triggers the named action of the window (action_open, action_save, ...).
void trigger_action(MainWindow* window, const char* name);
// What a file dialog answer does when the named file exists already.
enum class ExistingFile {
    Ask, // the dialog asks before replacing it (as it does for a user)
    Replace, // the user has said yes already: the dialog does not ask
};
// Answers the next file dialog: types path into its name box and accepts, or cancels when path
// is empty.
void answer_file_dialog(const QString& path, ExistingFile existing = ExistingFile::Ask);
// Answers the next file dialog with file, replacing it when it exists, and triggers the named
// action that asks for it (action_save, action_export_pcap, ...).
void save_through_dialog(MainWindow* window, const char* action, const std::string& file);

// The first count packets of a generated bus (packet events only, as usb_sniffer frames them).
std::vector<Packet> generated_packets(Scenario scenario, Speed speed, uint64_t seed, size_t count);
// Writes packets as a Quillon capture file; records a test failure when that fails.
void write_capture_file(const std::string& path, const std::vector<Packet>& packets);
// Every packet record of a Quillon capture file, in file order; records a failure for damage.
std::vector<Packet> read_capture_records(const std::string& path);

// Runs the event loop until the four models' live row counts and both packet queues stay
// unchanged for quietMs (the consumer has taken in every packet it was given and the refresh
// tick has announced them); false when that does not happen within timeoutMs.
bool wait_for_views_to_settle(int quietMs = 600, int timeoutMs = 60000);

// Runs the event loop until the capture program has ended; false when it still runs after
// timeoutMs.
bool wait_for_capture_program_end(int timeoutMs = 60000);

// The four views' models, in the window's order: Package, Transfers, Data, Enumeration View.
std::vector<LargeTreeModel*> view_models();
// Every view's rows as rendered_rows() gives them, in the order of view_models().
std::vector<std::vector<std::string>> all_rendered_views();

// One row of a model as a walk over the model's indexes sees it.
struct WalkedRow {
    int depth; // 0 for a top-level row
    uint32_t id; // node id
    uint32_t attr; // the row's attribute word
};
// Every row the model lets a view reach, depth first, each row followed by its children.
std::vector<WalkedRow> walk_model(LargeTreeModel* model);

// Every visible row of the model rendered as text through the record path the delegates use
// (views/model_dump.h), depth first; the Enumeration View's rows as triples.
std::vector<std::string> rendered_rows(LargeTreeModel* model);

// A shown main window in a scratch working folder of its own, the packet queues drained before
// it is built and after it is closed. TearDown stops a running trace and closes the window,
// answering Discard when it asks about an unsaved capture.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A file of that name in the scratch folder.
    std::string path(const std::string& name) const;
    // A whole simulated capture at the Trace Config speed entry speedIndex, usb_sniffer given
    // simArguments (which must make it end by itself, --count N); returns once the program has
    // ended and the views have settled, failing the test when either does not happen.
    void capture_until_end(const std::string& simArguments, int speedIndex);
    // The text of the failure dialog the window shows, closing it; empty when none shows within
    // timeoutMs.
    std::string take_failure_dialog(int timeoutMs = 5000);
    // The status bar's current message.
    std::string status() const;

    TempCwd cwd; // declared first: the window is gone before its folder is removed
    std::unique_ptr<MainWindow> window;
};
