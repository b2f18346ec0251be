// SPDX-License-Identifier: BSD-3-Clause
// The Open command and the other ways to open a capture (the command line, a dropped file,
// File > Open Recent): a saved capture is read whole into an index of its packets (their
// places in the file, which stays open: storage/packet_index.h), which then becomes the
// decoder's packet store and is replayed through the same decoder as a live capture, so the
// four views fill exactly as they did then. Quillon's own capture files, pcap and pcapng files of USB 2.0 packets (link
// type 288) are all read through the capture file readers.
//
// The file is read before anything changes: a file that turns out to be no capture, and an
// Open the user cancels, leave the views with what they showed.
#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QSettings>
#include <QUrl>
#include <QVariant>
#include <climits>
#include <cstring>

#include "app/app_settings.h"
#include "app/find_search.h"
#include "app/mainwindow.h"
#include "app/ui_mainwindow.h"
#include "capture/interface.h"
#include "decoder/dataparse.h"
#include "decoder/time_text.h"
#include "storage/capture_files.h"
#include "storage/dataio.h"
#include "storage/file_map.h"
#include "storage/packet_index.h"

namespace
{

// Every capture the readers take first, so that a pcap shows without changing the filter.
const char kOpenFilters[] = QT_TRANSLATE_NOOP("MainWindow",
    "Captures (*.tavlo *.pcap *.pcapng);;Quillon captures (*.tavlo);;pcap captures (*.pcap);;pcapng captures "
    "(*.pcapng);;All files (*)");
const char kRecentFilesKey[] = "recentFiles";
const char kLastFolderKey[] = "lastFolder";
// The progress dialog counts in thousandths of the file: its range is an int, files are not.
constexpr int kProgressSteps = 1000;
// Packets read between two looks at the progress dialog: often enough for a prompt cancel,
// rarely enough that the event loop costs nothing next to the reading.
constexpr uint64_t kPacketsPerProgressStep = 16384;

// Why a read that yielded no packet refuses the file, in words for the user.
QString refusal_reason(const CaptureReadResult& read, CaptureFileFormat format)
{
    if (!read.ok && !read.error.empty())
        return QString::fromStdString(read.error);
    if (read.skippedLinkType > 0)
        return QCoreApplication::translate(
            "MainWindow", "The %1 file holds no USB 2.0 packets (link type 288), only packets of other links.")
            .arg(QString::fromLatin1(capture_format_name(format)));
    return QCoreApplication::translate("MainWindow", "It is not a capture file.");
}

} // namespace

QString last_used_folder()
{
    const QString folder = app_settings().value(QString::fromLatin1(kLastFolderKey)).toString();
    return !folder.isEmpty() && QDir(folder).exists() ? folder : QDir::homePath();
}

void remember_folder_of(const QString& path)
{
    app_settings().setValue(QString::fromLatin1(kLastFolderKey), QFileInfo(path).absolutePath());
}

QStringList MainWindow::recentFiles() const
{
    return app_settings().value(QString::fromLatin1(kRecentFilesKey)).toStringList().mid(0, kRecentFileCount);
}

void MainWindow::remember_opened(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList files = recentFiles();
    files.removeAll(absolute);
    files.prepend(absolute);
    app_settings().setValue(QString::fromLatin1(kRecentFilesKey), QVariant(files.mid(0, kRecentFileCount)));
    remember_folder_of(absolute);
    refresh_recent_menu();
}

void MainWindow::build_recent_menu()
{
    recentMenu = new QMenu(tr("Open Recent"), this);
    recentMenu->setObjectName(QStringLiteral("menu_recent"));
    recentMenu->menuAction()->setObjectName(QStringLiteral("action_open_recent"));
    ui->menu_F->insertMenu(ui->action_save, recentMenu);
    refresh_recent_menu();
}

void MainWindow::refresh_recent_menu()
{
    recentMenu->clear();
    const QStringList files = recentFiles();
    for (int i = 0; i < files.size(); ++i) {
        // "&1" .. "&10": the first nine get a mnemonic digit, as file menus usually have.
        const QString label = i < 9 ? QStringLiteral("&%1  %2").arg(i + 1).arg(files[i]) : files[i];
        QAction* entry = recentMenu->addAction(label);
        const QString path = files[i];
        connect(entry, &QAction::triggered, this, [this, path] { openCaptureFile(path); });
    }
    recentMenu->setEnabled(!files.isEmpty());
}

void MainWindow::on_action_open_triggered()
{
    // Asked before the file dialog, and only once: the file is then opened without asking.
    if (!keep_or_discard_capture(tr("Save them before another capture is opened?")))
        return;
    if (io->traceActive())
        on_action_stop_triggered();
    const QString path
        = QFileDialog::getOpenFileName(nullptr, tr("read usb data package"), last_used_folder(), tr(kOpenFilters));
    if (path.isEmpty()) {
        qWarning() << "cancle read";
        return;
    }
    load_capture_file(path);
}

bool MainWindow::openCaptureFile(const QString& path)
{
    if (!keep_or_discard_capture(tr("Save them before another capture is opened?")))
        return false;
    // The views will show the file alone; a capture program left running would go on unseen.
    if (io->traceActive())
        on_action_stop_triggered();
    return load_capture_file(path);
}

bool MainWindow::load_capture_file(const QString& path)
{
    // The platform's file-name encoding reaches every name the file system holds.
    const QByteArray name = QFile::encodeName(path);
    const qint64 fileSize = QFileInfo(path).size();

    QProgressDialog progress(tr("Opening %1…").arg(QFileInfo(path).fileName()), tr("Cancel"), 0, kProgressSteps, this);
    progress.setObjectName(QStringLiteral("openProgress"));
    progress.setWindowTitle(tr("Opening a capture"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(progressDelayMs);
    progress.setAutoReset(false);
    progress.setValue(0);

    PacketIndex loaded;
    // A stream (a FIFO, a pipe) cannot be read twice: its packets go to a file of the data
    // folder instead of memory.
    loaded.spoolStreamsIn(hs_data_dir());
    bool cancelled = false;
    bool memory = true;
    const CaptureReadResult read = read_capture_file_detailed(name.toStdString(), [&](const CapturePacket& p) {
        memory = loaded.size() < uint64_t(INT_MAX) && loaded.append(p);
        if (loaded.size() % kPacketsPerProgressStep == 0 && fileSize > 0) {
            progress.setValue(int(qMin<qint64>(kProgressSteps, qint64(p.bytesRead) * kProgressSteps / fileSize)));
            cancelled = progress.wasCanceled();
        }
        return memory && !cancelled;
    });
    progress.close();
    // Told by the reader from the bytes it read: a FIFO's first bytes can be read only once.
    const CaptureFileFormat format = read.format;
    if (cancelled) {
        report_status(tr("Open of %1 cancelled; the views show what they showed before.").arg(path));
        return false;
    }
    if (!read.warning.empty())
        qWarning().noquote() << QString::fromStdString(read.warning);
    if (loaded.empty() && (!read.ok || read.skippedLinkType > 0)) {
        qWarning() << "can not open file to read:" << path;
        report_failure(tr("Open failed"), tr("%1 cannot be opened.\n%2").arg(path, refusal_reason(read, format)));
        return false;
    }
    remember_opened(path);

    // Nothing may read the packet store while it is refilled.
    cancel_find();
    io->stopReplay();
    // The views show the file alone: nothing of a live capture still queued or in the pipe.
    io->discardLive();
    clear_capture();
    qDebug() << ">>>data_count:" << quint64(loaded.size()) << "packets";
    const uint64_t stored = loaded.size();
    const int loaded_spool_error = loaded.spoolError();
    const uint64_t firstTime = stored > 0 ? loaded.at(0).timestamp : 0;
    io->parser->PackageReplace(std::move(loaded));
    if (!read.ok) {
        qWarning().noquote() << QString::fromStdString(read.error);
        report_status(tr("%1 is damaged: the %2 packets before the damage are shown. %3")
                          .arg(path)
                          .arg(stored)
                          .arg(QString::fromStdString(read.error)));
    } else if (!memory) {
        const QString cause
            = loaded_spool_error != 0 ? QString::fromLocal8Bit(strerror(loaded_spool_error)) : tr("memory ran out");
        report_status(tr("%1: %2; the first %3 packets are shown.").arg(path, cause).arg(stored));
    } else {
        // A filter left on from the capture before may hide all of this one: say it stays on.
        const QString filter = filterText();
        report_status(filter.isEmpty()
                ? tr("Opened %1: %2 packets.").arg(path).arg(stored)
                : tr("Opened %1: %2 packets; the filter stays on (%3).").arg(path).arg(stored).arg(filter));
    }
    set_capture_state(CaptureState::Opened, path, stored);
    // The status bar shows when a capture stamped with wall-clock times starts.
    if (capture_times_are_wall_clock(format) && stored > 0) {
        io->parser->PackageSetTimeOrigin(firstTime);
        char start[kWallClockTextCapacity];
        format_wall_clock_text(firstTime, start);
        captureStartLabel->setText(tr("capture starts %1").arg(QString::fromLatin1(start)));
    }
    openFileProc();
    return stored > 0;
}

void MainWindow::openFileProc()
{
    if (io->parser->PackageGetSize() == 0) {
        qDebug() << "***************sData is empty!!!";
        return;
    }
    io->stopReplay();
    io->startReplay();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    // One capture at a time: the first of several dropped files is opened.
    openCaptureFile(urls.first().toLocalFile());
}
