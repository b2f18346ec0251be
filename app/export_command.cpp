// SPDX-License-Identifier: BSD-3-Clause
// The "Export as pcap…" command: writes the current capture as a pcap file (nanosecond
// timestamps, link type 288, LINKTYPE_USB_2_0), or as pcapng when the name ends so, for
// Wireshark and the other tools that read USB 2.0 packet captures.
//
// What is written: the live capture's records when the live capture data file holds any, and
// otherwise the packets of the capture that Open loaded (the packet store), so that a file that
// was opened can be exported too. The live file is read through the recorder's save protocol
// (beginSave detaches it, endSave reopens it with its records and with those that arrived
// meanwhile), so a capture that is running goes on losing nothing.
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QProgressDialog>

#include "app/mainwindow.h"
#include "capture/interface.h"
#include "decoder/dataparse.h"
#include "storage/capture_files.h"

namespace
{

// Packets written between two looks at the progress dialog.
constexpr long long kPacketsPerProgressStep = 16384;

// The chosen file, or an empty text when the dialog was not accepted.
QString ask_export_destination()
{
    QFileDialog dialog(nullptr, QCoreApplication::translate("MainWindow", "export usb data package as pcap"),
        last_used_folder(), QCoreApplication::translate("MainWindow", "pcap (*.pcap);;pcapng (*.pcapng)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("pcap"));
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

// What a copy into the writer came to.
struct ExportOutcome {
    long long written = 0;
    bool cancelled = false;
    std::string error; // a write error; empty when none
};

// Shows progress every kPacketsPerProgressStep packets; true when the user cancelled.
bool progress_step(QProgressDialog& progress, long long written, long long total)
{
    if (written % kPacketsPerProgressStep != 0)
        return false;
    if (total > 0)
        progress.setValue(int(qMin<long long>(1000, written * 1000 / total)));
    else
        progress.setValue(int((written / kPacketsPerProgressStep) % 1000));
    return progress.wasCanceled();
}

// Copies the live capture's records into writer.
ExportOutcome export_live_records(dataParse* parser, CaptureFileWriter& writer, QProgressDialog& progress)
{
    ExportOutcome out;
    bool ok = true;
    const SaveSource live = parser->beginSave();
    if (live.readPath.empty()) {
        parser->endSave(false);
        return out;
    }
    const CaptureReadResult read = read_capture_file(live.readPath, [&](const unsigned char* bytes, uint32_t len, uint64_t ts) {
        ok = writer.write(bytes, len, ts, out.error);
        out.written += ok ? 1 : 0;
        out.cancelled = ok && progress_step(progress, out.written, 0);
        return ok && !out.cancelled;
    });
    parser->endSave(false);
    if (!read.ok)
        qWarning().noquote() << QString::fromStdString(read.error);
    return out;
}

// Copies the packet store (the capture Open loaded) into writer.
ExportOutcome export_stored_packets(dataParse* parser, CaptureFileWriter& writer, QProgressDialog& progress)
{
    ExportOutcome out;
    unsigned char packet[kCaptureMaxPacket];
    const int n = parser->PackageGetSize();
    for (int i = 0; i < n; ++i) {
        int len = 0;
        unsigned long timestamp = 0;
        if (parser->PackageGetData(i, packet, &len, &timestamp) < 0) {
            // A file of fewer packets would pass for the whole capture.
            out.error = QCoreApplication::translate("MainWindow", "Packet %1 of the opened capture cannot be read back: %2.")
                            .arg(i + 1)
                            .arg(QString::fromStdString(parser->PackageUnreadableCause()))
                            .toStdString();
            return out;
        }
        if (!writer.write(packet, static_cast<uint32_t>(len), timestamp, out.error))
            return out;
        ++out.written;
        if (progress_step(progress, out.written, n)) {
            out.cancelled = true;
            return out;
        }
    }
    return out;
}

} // namespace

void MainWindow::on_action_export_pcap_triggered()
{
    const QString destination = ask_export_destination();
    if (destination.isEmpty()) {
        qWarning() << "cancel export";
        return;
    }
    const QString untouched = tr("The capture itself is untouched.");
    const std::string path = QFile::encodeName(destination).toStdString();
    const CaptureFileFormat format = capture_format_by_extension(path) == CaptureFileFormat::Pcapng
        ? CaptureFileFormat::Pcapng
        : CaptureFileFormat::Pcap;
    CaptureFileWriter writer;
    std::string error;
    // The packets may be a live capture's or an opened file's, whose speed is not known: the
    // speed-neutral link type, with Quillon's own header texts.
    if (!writer.open(path, format, error, capture_writer_info(kLinkTypeUsb20), FifoWait::Refuse)) {
        report_failure(tr("Export failed"),
            QString::fromStdString(error) + QStringLiteral("\n") + untouched + QStringLiteral(" ") + recording_summary());
        return;
    }
    QProgressDialog progress(tr("Exporting to %1…").arg(destination), tr("Cancel"), 0, 1000, this);
    progress.setObjectName(QStringLiteral("exportProgress"));
    progress.setWindowTitle(tr("Exporting a capture"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(progressDelayMs);
    progress.setAutoReset(false);
    progress.setValue(0);
    ExportOutcome outcome = export_live_records(io->parser, writer, progress);
    if (outcome.written == 0 && outcome.error.empty() && !outcome.cancelled)
        outcome = export_stored_packets(io->parser, writer, progress);
    progress.close();
    // A partial file would pass for a whole capture: it is never put in place, and a file the
    // destination held before stays as it was.
    const bool complete = !outcome.cancelled && outcome.error.empty();
    if (!complete)
        writer.abandon();
    const bool closed = complete && writer.close(error);
    if (!closed) {
        if (outcome.cancelled) {
            report_status(tr("Export cancelled; no file was written."));
            return;
        }
        report_failure(tr("Export failed"),
            QString::fromStdString(outcome.error.empty() ? error : outcome.error) + QStringLiteral("\n") + untouched
                + QStringLiteral(" ") + recording_summary());
        return;
    }
    // As for Save: only a folder that took the file starts the next file dialog.
    remember_folder_of(destination);
    qDebug() << "exported" << outcome.written << "packets to" << destination;
    report_status(tr("Exported %1 packets to %2.").arg(outcome.written).arg(destination));
}
