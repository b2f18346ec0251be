// SPDX-License-Identifier: BSD-3-Clause
// Opening captures the everyday ways (the command line, a dropped file, Open Recent, the folder
// used last), quillon --help, and what the window tells the user when something fails: one
// table of causes, each with the dialog or status bar message it must bring.
#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "app/mainwindow.h"
#include "capture/interface.h"
#include "capture/procmng.h"
#include "capture/view_models.h"
#include "tests/app/window_test_support.h"
#include "tests/support/temp_cwd.h"
#include "views/largetreemodel.h"

namespace
{

std::string quillon_program()
{
    return build_dir() + "/app/quillon";
}

class WindowFilesTest : public WindowTest
{
protected:
    std::string generated(const std::string& name, size_t packets, uint64_t seed = 3)
    {
        write_capture_file(path(name), generated_packets(Scenario::Mixed, Speed::Full, seed, packets));
        return path(name);
    }
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(QuillonCommandLine, HelpAnswersOnStandardOutputAndBadUsageOnStandardError)
{
    QProcess help;
    help.start(QString::fromStdString(quillon_program()), { QStringLiteral("--help") });
    ASSERT_TRUE(help.waitForFinished(20000));
    EXPECT_EQ(help.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(help.exitCode(), 0);
    const std::string out = help.readAllStandardOutput().toStdString();
    EXPECT_TRUE(contains(out, "usage: quillon [FILE]")) << out;
    EXPECT_TRUE(help.readAllStandardError().isEmpty());

    QProcess bad;
    bad.start(QString::fromStdString(quillon_program()), { QStringLiteral("--no-such-option") });
    ASSERT_TRUE(bad.waitForFinished(20000));
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(bad.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(contains(bad.readAllStandardError().toStdString(), "unknown option --no-such-option"));
}

TEST_F(WindowFilesTest, AFileNamedOnTheCommandLineIsOpenedAtStart)
{
    const std::string file = generated("start.tavlo", 3000);
    // The program kills every usb_sniffer at start, as this test's window did: same lock.
    QProcess quillon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(cwd.path()));
    // The outcome is a debug line, printed only when asked for.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=true"));
    quillon.setProcessEnvironment(env);
    quillon.setWorkingDirectory(QString::fromStdString(cwd.path()));
    quillon.setProcessChannelMode(QProcess::MergedChannels);
    quillon.start(QString::fromStdString(quillon_program()), { QString::fromStdString(file) });
    ASSERT_TRUE(quillon.waitForStarted(20000));
    std::string log;
    const bool opened = wait_until(
        [&] {
            log += quillon.readAll().toStdString();
            return contains(log, "Opened " + file + ": 3000 packets.");
        },
        30000);
    quillon.terminate();
    quillon.waitForFinished(10000);
    EXPECT_TRUE(opened) << log;
}

TEST_F(WindowFilesTest, OpenRecentKeepsTheLastTenNewestFirstAndReopensThem)
{
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back(generated("file" + std::to_string(i) + ".tavlo", 200 + i, uint64_t(i)));
        ASSERT_TRUE(window->openCaptureFile(QString::fromStdString(files.back())));
        ASSERT_TRUE(wait_for_views_to_settle());
    }
    // Opening one again moves it to the top rather than listing it twice.
    ASSERT_TRUE(window->openCaptureFile(QString::fromStdString(files[5])));
    ASSERT_TRUE(wait_for_views_to_settle());
    const QStringList recent = window->recentFiles();
    std::vector<std::string> expected
        = { files[5], files[11], files[10], files[9], files[8], files[7], files[6], files[4], files[3], files[2] };
    std::vector<std::string> got;
    for (const QString& file : recent)
        got.push_back(file.toStdString());
    EXPECT_EQ(got, expected);

    auto* menu = named_child<QMenu>(window.get(), "menu_recent");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 10);
    EXPECT_TRUE(contains(menu->actions()[1]->text().toStdString(), files[11]));

    // A second window (a new start) offers the same list, and its entries open their file.
    window->close();
    window = std::make_unique<MainWindow>();
    window->show();
    menu = named_child<QMenu>(window.get(), "menu_recent");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 10);
    menu->actions()[1]->trigger();
    ASSERT_TRUE(wait_for_views_to_settle());
    EXPECT_EQ(status(), "Opened " + files[11] + ": 211 packets.");
    EXPECT_GT(packageViewModel->rowCount(0), 0);
    EXPECT_EQ(last_used_folder().toStdString(), cwd.path());
}

TEST_F(WindowFilesTest, ADroppedFileIsOpened)
{
    const std::string file = generated("dropped.tavlo", 1500);
    window->openCaptureFile(QString::fromStdString(file));
    ASSERT_TRUE(wait_for_views_to_settle());
    const auto expected = all_rendered_views();
    trigger_action(window.get(), "action_clear");

    QMimeData mime;
    mime.setUrls({ QUrl::fromLocalFile(QString::fromStdString(file)) });
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    ASSERT_TRUE(wait_for_views_to_settle());
    EXPECT_EQ(all_rendered_views(), expected);
}

TEST_F(WindowFilesTest, ACancelledOpenKeepsWhatTheViewsShowed)
{
    window->openCaptureFile(QString::fromStdString(generated("first.tavlo", 2000)));
    ASSERT_TRUE(wait_for_views_to_settle());
    const auto shown = all_rendered_views();
    const std::string big = generated("big.tavlo", 200000, 9);
    window->setProgressDelay(0);
    bool cancelled = false;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* progress = window->findChild<QProgressDialog*>(QStringLiteral("openProgress"));
        if (progress != nullptr && progress->isVisible() && !cancelled) {
            cancelled = true;
            progress->cancel();
        }
    });
    poll.start();
    EXPECT_FALSE(window->openCaptureFile(QString::fromStdString(big)));
    poll.stop();
    EXPECT_TRUE(cancelled) << "no progress dialog showed";
    EXPECT_TRUE(contains(status(), "cancelled")) << status();
    run_events_for(300);
    EXPECT_EQ(all_rendered_views(), shown);
}

// A cancelled Export leaves the file the destination held before as it was, and no partial
// or temporary file beside it.
TEST_F(WindowFilesTest, ACancelledExportKeepsTheFileItWouldHaveReplaced)
{
    window->openCaptureFile(QString::fromStdString(generated("many.tavlo", 40000)));
    ASSERT_TRUE(wait_for_views_to_settle());
    const std::string out = path("out.pcap");
    std::ofstream(out, std::ios::binary) << "earlier capture";
    window->setProgressDelay(0);
    bool cancelled = false;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The file dialog asks whether to replace the existing file: yes.
        if (auto* ask = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (QAbstractButton* yes = ask->button(QMessageBox::Yes))
                yes->click();
        }
        auto* progress = window->findChild<QProgressDialog*>(QStringLiteral("exportProgress"));
        if (progress != nullptr && progress->isVisible() && !cancelled) {
            cancelled = true;
            progress->cancel();
        }
    });
    poll.start();
    answer_file_dialog(QString::fromStdString(out));
    trigger_action(window.get(), "action_export_pcap");
    poll.stop();
    ASSERT_TRUE(cancelled) << "no progress dialog showed";
    EXPECT_TRUE(contains(status(), "Export cancelled")) << status();
    std::ifstream in(out, std::ios::binary);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), "earlier capture");
    for (const auto& entry : std::filesystem::directory_iterator(cwd.path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

// An opened file keeps only where its packets are: cut short under the window, it costs the
// packets that are gone and nothing else. An Export then refuses to pass a part for the whole,
// and the file opens again as the damaged file it now is.
TEST_F(WindowFilesTest, AnOpenedFileCutShortUnderTheWindowIsToldNotFatal)
{
    const std::string file = path("opened.pcap");
    write_capture_file(file, generated_packets(Scenario::Mixed, Speed::Full, 5, 40000));
    ASSERT_TRUE(window->openCaptureFile(QString::fromStdString(file)));
    ASSERT_TRUE(wait_for_views_to_settle());
    const int shown = packageViewModel->rowCount(QModelIndex());
    ASSERT_EQ(std::filesystem::file_size(file) > 300000, true);
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 3);

    const std::string out = path("out.pcap");
    answer_file_dialog(QString::fromStdString(out));
    trigger_action(window.get(), "action_export_pcap");
    const std::string dialog = take_failure_dialog();
    EXPECT_TRUE(contains(dialog, "cannot be read back")) << dialog;
    EXPECT_TRUE(contains(dialog, "The capture itself is untouched.")) << dialog;
    EXPECT_FALSE(std::filesystem::exists(out));
    // The views keep what they showed, and the status bar says packets are gone.
    EXPECT_EQ(packageViewModel->rowCount(QModelIndex()), shown);
    run_events_for(300);
    auto* label = window->findChild<QLabel*>(QStringLiteral("statusLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(contains(label->text().toStdString(), "the file was cut short since it was opened"))
        << label->text().toStdString();

    window->statusBar()->clearMessage();
    window->openCaptureFile(QString::fromStdString(file));
    ASSERT_TRUE(wait_for_views_to_settle());
    EXPECT_TRUE(contains(status(), " is damaged: the ")) << status();
    EXPECT_GT(packageViewModel->rowCount(QModelIndex()), 0);
    EXPECT_LT(packageViewModel->rowCount(QModelIndex()), shown);
}

// Clear lets go of an opened capture: its file is closed, and Export writes none of its
// packets.
TEST_F(WindowFilesTest, ClearClosesTheOpenedFileAndExportKeepsNothingOfIt)
{
    const std::string file = path("opened.pcap");
    write_capture_file(file, generated_packets(Scenario::Mixed, Speed::Full, 6, 5000));
    auto holds_file = [&] {
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(fd.path(), ec).string() == file)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(window->openCaptureFile(QString::fromStdString(file)));
    ASSERT_TRUE(wait_for_views_to_settle());
    EXPECT_TRUE(holds_file());
    trigger_action(window.get(), "action_clear");
    EXPECT_FALSE(holds_file());
    const std::string out = path("out.pcap");
    answer_file_dialog(QString::fromStdString(out));
    trigger_action(window.get(), "action_export_pcap");
    EXPECT_TRUE(contains(status(), "Exported 0 packets to " + out)) << status();
}

// A FIFO is read once, as a stream: its packets go to a spool file, not into memory, and the
// views show what the same capture shows opened from a regular file.
TEST_F(WindowFilesTest, AFifoOpensAsTheSameCaptureAsItsFile)
{
    const std::string file = path("fed.pcap");
    write_capture_file(file, generated_packets(Scenario::Mixed, Speed::Full, 8, 20000));
    ASSERT_TRUE(window->openCaptureFile(QString::fromStdString(file)));
    ASSERT_TRUE(wait_for_views_to_settle());
    const auto fromFile = all_rendered_views();

    const std::string fifo = path("fed.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread feeder([&] {
        std::ifstream in(file, std::ios::binary);
        std::ofstream out(fifo, std::ios::binary);
        out << in.rdbuf();
    });
    const bool opened = window->openCaptureFile(QString::fromStdString(fifo));
    feeder.join();
    ASSERT_TRUE(opened) << status();
    ASSERT_TRUE(wait_for_views_to_settle());
    EXPECT_TRUE(contains(status(), "Opened " + fifo + ": 20000 packets.")) << status();
    EXPECT_EQ(all_rendered_views(), fromFile);
}

// Every failure the user caused or must act on, with where the window tells it.
TEST_F(WindowFilesTest, EachFailureIsToldInTheWindow)
{
    std::ofstream(path("notes.tavlo")) << "these are no packets\n";
    // A pcap of Ethernet frames (link type 1): readable, without a single USB packet.
    std::string ethernet("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8);
    ethernet += std::string(8, '\0') + std::string("\xff\xff\x00\x00\x01\x00\x00\x00", 8);
    ethernet += std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x04\x00\x00\x00", 16) + "abcd";
    std::ofstream(path("ethernet.pcap"), std::ios::binary) << ethernet;
    // Whole records, then one cut a byte short.
    const std::string cut = generated("cut.tavlo", 1000);
    {
        std::ifstream in(cut, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string all = bytes.str();
        std::ofstream(cut, std::ios::binary | std::ios::trunc) << all.substr(0, all.size() - 1);
    }
    const std::string good = generated("good.tavlo", 1000);

    enum class Where { Dialog, Status };
    struct Case {
        const char* cause;
        std::function<void()> act;
        Where where;
        std::vector<std::string> says;
    };
    const std::string nowhere = "/nonexistent-folder/out";
    const Case cases[] = {
        { "a file that does not exist", [&] { window->openCaptureFile(QString::fromStdString(path("gone.tavlo"))); },
            Where::Dialog, { path("gone.tavlo") + " cannot be opened." } },
        { "a text file", [&] { window->openCaptureFile(QString::fromStdString(path("notes.tavlo"))); }, Where::Dialog,
            { path("notes.tavlo") + " cannot be opened." } },
        { "a pcap without USB packets", [&] { window->openCaptureFile(QString::fromStdString(path("ethernet.pcap"))); },
            Where::Dialog, { "cannot be opened.", "no USB 2.0 packets" } },
        { "a damaged file", [&] { window->openCaptureFile(QString::fromStdString(cut)); }, Where::Status,
            { cut + " is damaged: the 999 packets before the damage are shown." } },
        { "a good file", [&] { window->openCaptureFile(QString::fromStdString(good)); }, Where::Status,
            { "Opened " + good + ": 1000 packets." } },
        // The opened file's packets (a trace starts a new capture, and a Save that works
        // leaves the recording empty: an Export after them has nothing of this file).
        { "an Export that works",
            [&] {
                answer_file_dialog(QString::fromStdString(path("out.pcap")));
                trigger_action(window.get(), "action_export_pcap");
            },
            Where::Status, { "Exported 1000 packets to " + path("out.pcap") + "." } },
        { "a Save into a folder that does not exist",
            [&] {
                // Save needs a recording: the opened files are none.
                SimulatedCaptureProgram sniffer(path("sim"), "--rate max --count 1000");
                start_trace(window.get(), 2);
                wait_for_capture_program_end(10000);
                wait_for_views_to_settle();
                answer_file_dialog(QString::fromStdString(nowhere + ".tavlo"));
                trigger_action(window.get(), "action_save");
            },
            Where::Dialog, { "could not be saved to " + nowhere + ".tavlo", "packets are still recorded" } },
        { "a Save that works",
            [&] {
                answer_file_dialog(QString::fromStdString(path("saved.tavlo")));
                trigger_action(window.get(), "action_save");
            },
            // The trace's packets, kept through the failed Save before (the opened files are
            // not recorded).
            Where::Status, { "Saved 1000 packets to " + path("saved.tavlo") + "." } },
        { "an Export into a folder that does not exist",
            [&] {
                answer_file_dialog(QString::fromStdString(nowhere + ".pcap"));
                trigger_action(window.get(), "action_export_pcap");
            },
            Where::Dialog, { nowhere + ".pcap", "The capture itself is untouched." } },
        { "a capture program that is missing",
            [&] {
                FakeCaptureProgram fake(path("missing-bin"), FakeBehaviour::Missing);
                start_trace(window.get(), 2);
                wait_for_capture_program_end(10000);
            },
            Where::Dialog, { "usb_sniffer could not be started", "PATH" } },
        { "a capture program that ends by itself",
            [&] {
                FakeCaptureProgram fake(path("exit-bin"), FakeBehaviour::ExitAtOnce);
                start_trace(window.get(), 2);
                wait_until([&fake] { return fake.was_started(); });
                wait_for_capture_program_end(10000);
                run_events_for(50);
            },
            Where::Status, { "usb_sniffer ended by itself" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        window->statusBar()->clearMessage();
        c.act();
        const std::string dialog = take_failure_dialog(c.where == Where::Dialog ? 5000 : 100);
        const std::string told = c.where == Where::Dialog ? dialog : status();
        if (c.where == Where::Status) {
            EXPECT_EQ(dialog, "") << "a dialog for what needs no answer";
        }
        for (const std::string& part : c.says)
            EXPECT_TRUE(contains(told, part)) << "told: " << told << "\nmissing: " << part;
        wait_for_views_to_settle();
    }
}

// The Open dialog offers every capture at once first, then each format, then all files.
TEST_F(WindowFilesTest, OpenOffersAllCapturesFirst)
{
    QStringList filters;
    QString selected;
    on_next_modal([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            filters = dialog->nameFilters();
            selected = dialog->selectedNameFilter();
        }
        static_cast<QDialog*>(modal)->reject();
    });
    trigger_action(window.get(), "action_open");
    EXPECT_EQ(filters,
        QStringList({ QStringLiteral("Captures (*.tavlo *.pcap *.pcapng)"),
            QStringLiteral("Quillon captures (*.tavlo)"), QStringLiteral("pcap captures (*.pcap)"),
            QStringLiteral("pcapng captures (*.pcapng)"), QStringLiteral("All files (*)") }));
    EXPECT_EQ(selected, QStringLiteral("Captures (*.tavlo *.pcap *.pcapng)"));
}
