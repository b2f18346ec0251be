// SPDX-License-Identifier: BSD-3-Clause
// Helpers for driving the main window in tests.
#include "tests/app/window_test_support.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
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

#include "app/mainwindow.h"
#include "capture/interface.h"
#include "capture/packet_queue.h"
#include "capture/procmng.h"
#include "capture/view_models.h"
#include "storage/capture_files.h"
#include "views/largetreemodel.h"
#include "views/model_dump.h"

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

void answer_unsaved_question(const char* button, std::function<void()> then, std::string* asked)
{
    const std::string name = button;
    on_next_modal([name, then, asked](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr || box->objectName() != QStringLiteral("unsavedQuestion")) {
            ADD_FAILURE() << "the modal widget is no unsaved-capture question: " << modal->metaObject()->className()
                          << " " << modal->objectName().toStdString();
            modal->close();
            return;
        }
        if (asked != nullptr)
            *asked = (box->text() + QStringLiteral("\n") + box->informativeText()).toStdString();
        if (then)
            then();
        auto* answer = box->findChild<QAbstractButton*>(QString::fromStdString(name));
        if (answer == nullptr) {
            ADD_FAILURE() << "the question has no button " << name;
            box->reject();
            return;
        }
        answer->click();
    });
}

bool close_discarding(QWidget* window)
{
    QTimer discard;
    discard.setInterval(10);
    QObject::connect(&discard, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box->objectName() != QStringLiteral("unsavedQuestion"))
            return;
        if (auto* answer = box->findChild<QAbstractButton*>(QStringLiteral("discardButton")))
            answer->click();
    });
    discard.start();
    return window->close();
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

pid_t spawn_stray_capture_program(
    const std::string& folder, const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/usb_sniffer";
    // Written once: rewriting the script while a shell started earlier still reads it would let
    // that shell read a truncated file and end.
    if (access(path.c_str(), X_OK) != 0)
        write_executable(path, "#!/bin/sh\nwhile :; do sleep 1; done\n");
    std::vector<char*> argv { const_cast<char*>(path.c_str()) };
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
        envp.push_back(*e);
    for (const std::string& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

std::string build_dir()
{
    return QUILLON_BUILD_DIR;
}

SimulatedCaptureProgram::SimulatedCaptureProgram(const std::string& folder, const std::string& extraArguments)
    : m_oldPath(qgetenv("PATH").toStdString())
{
    std::string first = build_dir() + "/sim";
    if (!extraArguments.empty()) {
        // exec keeps the process the window started, and its name becomes the program's own.
        mkdir(folder.c_str(), 0755);
        write_executable(folder + "/usb_sniffer",
            "#!/bin/sh\nexec '" + build_dir() + "/sim/usb_sniffer' \"$@\" " + extraArguments + "\n");
        first = folder;
    }
    qputenv("PATH", QByteArray::fromStdString(first + ":" + m_oldPath));
}

SimulatedCaptureProgram::~SimulatedCaptureProgram()
{
    qputenv("PATH", QByteArray::fromStdString(m_oldPath));
}

void trigger_action(MainWindow* window, const char* name)
{
    QAction* action = named_child<QAction>(window, name);
    if (action != nullptr)
        action->trigger();
}

void start_trace(MainWindow* window, int speedIndex)
{
    on_next_modal([speedIndex](QWidget* dialog) {
        auto* speed = named_child<QComboBox>(dialog, "cb_speed");
        auto* buttons = named_child<QDialogButtonBox>(dialog, "buttonBox");
        if (speed == nullptr || buttons == nullptr)
            return;
        speed->setCurrentIndex(speedIndex);
        buttons->button(QDialogButtonBox::Ok)->click();
    });
    trigger_action(window, "action_start");
}

void answer_file_dialog(const QString& path, ExistingFile existing)
{
    on_next_modal([path, existing](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr) {
            ADD_FAILURE() << "the modal dialog is no file dialog: " << modal->metaObject()->className();
            modal->close();
            return;
        }
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        if (existing == ExistingFile::Replace)
            dialog->setOption(QFileDialog::DontConfirmOverwrite);
        // Typed into the name box, as a user would, so that the default suffix applies.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr)
            dialog->selectFile(path);
        else
            name->setText(path);
        // Through QDialog, where accept() is public; it still runs the file dialog's own.
        static_cast<QDialog*>(dialog)->accept();
    });
}

std::vector<std::string> cli_decode_lines(const std::string& file, const char* view)
{
    QProcess cli;
    cli.setWorkingDirectory(QDir::tempPath());
    cli.start(QString::fromStdString(build_dir() + "/cli/quillon-cli"),
        { QStringLiteral("decode"), QString::fromStdString(file), QStringLiteral("--view"),
            QString::fromLatin1(view) });
    EXPECT_TRUE(cli.waitForFinished(60000)) << "quillon-cli decode " << file << " --view " << view;
    std::vector<std::string> lines;
    std::istringstream out(cli.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(out, line);) {
        if (line.compare(0, 2, "# ") != 0)
            lines.push_back(line);
    }
    return lines;
}

std::string take_failure_dialog(QWidget* window, int timeoutMs)
{
    QMessageBox* box = nullptr;
    wait_until(
        [&] {
            for (QMessageBox* shown : window->findChildren<QMessageBox*>(QStringLiteral("failureMessage"))) {
                if (shown->isVisible())
                    box = shown;
            }
            return box != nullptr;
        },
        timeoutMs);
    if (box == nullptr)
        return std::string();
    const std::string text = box->text().toStdString();
    box->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return text;
}

void save_through_dialog(MainWindow* window, const char* action, const std::string& file)
{
    answer_file_dialog(QString::fromStdString(file), ExistingFile::Replace);
    trigger_action(window, action);
}

bool wait_for_capture_program_end(int timeoutMs)
{
    return wait_until([] { return interfaceApi->procMng->processState() == ProcManager::NotRunning; }, timeoutMs);
}

std::vector<LargeTreeModel*> view_models()
{
    return { packageViewModel, transfersViewModel, dataViewModel, enumerationViewModel };
}

std::vector<std::vector<std::string>> all_rendered_views()
{
    std::vector<std::vector<std::string>> views;
    for (LargeTreeModel* model : view_models())
        views.push_back(rendered_rows(model));
    return views;
}

std::vector<Packet> generated_packets(Scenario scenario, Speed speed, uint64_t seed, size_t count)
{
    TrafficGenerator generator(scenario, speed, seed);
    auto event = std::make_unique<SimEvent>();
    std::vector<Packet> packets;
    while (packets.size() < count && generator.next(*event)) {
        if (event->kind != SimEventKind::Packet)
            continue;
        packets.push_back(
            Packet { std::vector<unsigned char>(event->bytes, event->bytes + event->len), event->timestamp_ns });
    }
    return packets;
}

void write_capture_file(const std::string& path, const std::vector<Packet>& packets)
{
    CaptureFileWriter writer;
    std::string error;
    bool ok = writer.open(path, CaptureFileFormat::Quillon, error);
    for (size_t i = 0; ok && i < packets.size(); ++i)
        ok = writer.write(packets[i].bytes.data(), uint32_t(packets[i].bytes.size()), packets[i].timestamp, error);
    if (ok)
        ok = writer.close(error);
    if (!ok)
        ADD_FAILURE() << "cannot write " << path << ": " << error;
}

std::vector<Packet> read_capture_records(const std::string& path)
{
    std::vector<Packet> packets;
    const CaptureReadResult read
        = read_quillon_capture_file(path, [&packets](const unsigned char* bytes, uint32_t len, uint64_t ts) {
              packets.push_back(Packet { std::vector<unsigned char>(bytes, bytes + len), ts });
              return true;
          });
    if (!read.ok)
        ADD_FAILURE() << read.error;
    return packets;
}

namespace
{

std::vector<size_t> progress_counts()
{
    std::vector<size_t> counts;
    for (LargeTreeModel* model : { packageViewModel, transfersViewModel, dataViewModel, enumerationViewModel }) {
        counts.push_back(size_t(model->rowCount(0)));
        counts.push_back(size_t(model->rowCount(QModelIndex())));
    }
    // Last: 0 once the consumer has dispatched everything queued.
    counts.push_back(queues_drained() ? 0 : 1);
    return counts;
}

} // namespace

bool wait_for_views_to_settle(int quietMs, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer quiet;
    quiet.start();
    std::vector<size_t> last = progress_counts();
    while (clock.elapsed() < timeoutMs) {
        run_events_for(50);
        const std::vector<size_t> now = progress_counts();
        const bool queuesEmpty = now.back() == 0;
        if (now != last || !queuesEmpty) {
            last = now;
            quiet.restart();
        } else if (quiet.elapsed() >= quietMs) {
            return true;
        }
    }
    return false;
}

namespace
{

void walk_children(LargeTreeModel* model, const QModelIndex& parent, int depth, std::vector<WalkedRow>& rows)
{
    const int count = model->rowCount(parent);
    for (int row = 0; row < count; ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (!index.isValid()) {
            ADD_FAILURE() << "row " << row << " of a parent with " << count << " rows has no index";
            continue;
        }
        NodeMeta node {};
        const uint32_t id = uint32_t(index.internalId());
        if (!model->getNode(id, &node))
            ADD_FAILURE() << "node " << id << " reached by an index does not exist";
        // A built child (a filed transaction's packet row) shares its parent's node; its own
        // attribute word is the model's to tell.
        rows.push_back(WalkedRow { depth, id, model->attrOf(index) });
        walk_children(model, index, depth + 1, rows);
    }
}

} // namespace

std::vector<WalkedRow> walk_model(LargeTreeModel* model)
{
    std::vector<WalkedRow> rows;
    walk_children(model, QModelIndex(), 0, rows);
    return rows;
}

std::vector<std::string> rendered_rows(LargeTreeModel* model)
{
    return dump_model_rows(*model, model == enumerationViewModel ? RowFields::Triples : RowFields::Pairs);
}

void WindowTest::SetUp()
{
    drain_queues();
    window = std::make_unique<MainWindow>();
    window->show();
}

void WindowTest::TearDown()
{
    trigger_action(window.get(), "action_stop");
    close_discarding(window.get());
    drain_queues();
}

std::string WindowTest::path(const std::string& name) const
{
    return cwd.path() + "/" + name;
}

void WindowTest::capture_until_end(const std::string& simArguments, int speedIndex)
{
    SimulatedCaptureProgram sniffer(path("sim"), simArguments);
    start_trace(window.get(), speedIndex);
    ASSERT_TRUE(wait_for_capture_program_end()) << "usb_sniffer " << simArguments << " did not end";
    ASSERT_TRUE(wait_for_views_to_settle());
}

std::string WindowTest::take_failure_dialog(int timeoutMs)
{
    return ::take_failure_dialog(window.get(), timeoutMs);
}

std::string WindowTest::status() const
{
    return window->statusBar()->currentMessage().toStdString();
}
