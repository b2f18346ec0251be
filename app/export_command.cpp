// The "Export as pcap…" command: writes the current capture as a pcap file (nanosecond
// timestamps, link type 288, LINKTYPE_USB_2_0), or as pcapng when the name ends so, for
// Wireshark and the other tools that read USB 2.0 packet captures.
//
// What is written: the live capture's records when the live capture data file holds any, and
// otherwise the packets of the capture that Open loaded (the packet store), so that a file that
// was opened can be exported too. The live file is read through the recorder's save protocol
// (beginSave detaches it, endSave reopens it with its records and with those that arrived
// meanwhile), so a capture that is running goes on losing nothing.
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>

#include "app/mainwindow.h"
#include "capture/interface.h"
#include "decoder/dataparse.h"
#include "storage/capture_files.h"

namespace
{

// The chosen file, or an empty text when the dialog was not accepted.
QString ask_export_destination()
{
    QFileDialog dialog(nullptr, QStringLiteral("export usb data package as pcap"), QDir::homePath(),
        QStringLiteral("pcap (*.pcap);;pcapng (*.pcapng)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("pcap"));
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

// Copies the live capture's records into writer; the number of packets written, or -1 after a
// write error (logged).
long long export_live_records(dataParse* parser, CaptureFileWriter& writer)
{
    long long written = 0;
    bool ok = true;
    std::string error;
    const std::string live = parser->beginSave();
    const CaptureReadResult read = read_capture_file(live, [&](const unsigned char* bytes, uint32_t len, uint64_t ts) {
        ok = writer.write(bytes, len, ts, error);
        written += ok ? 1 : 0;
        return ok;
    });
    parser->endSave(false);
    if (!ok) {
        qWarning().noquote() << QString::fromStdString(error);
        return -1;
    }
    if (!read.ok)
        qWarning().noquote() << QString::fromStdString(read.error);
    return written;
}

// Copies the packet store (the capture Open loaded) into writer; as above.
long long export_stored_packets(dataParse* parser, CaptureFileWriter& writer)
{
    unsigned char packet[kCaptureMaxPacket];
    std::string error;
    const int n = parser->PackageGetSize();
    for (int i = 0; i < n; ++i) {
        int len = 0;
        unsigned long timestamp = 0;
        if (parser->PackageGetData(i, packet, &len, &timestamp) < 0)
            continue;
        if (!writer.write(packet, static_cast<uint32_t>(len), timestamp, error)) {
            qWarning().noquote() << QString::fromStdString(error);
            return -1;
        }
    }
    return n;
}

} // namespace

void MainWindow::on_action_export_pcap_triggered()
{
    const QString destination = ask_export_destination();
    if (destination.isEmpty()) {
        qWarning() << "cancel export";
        return;
    }
    const std::string path = QFile::encodeName(destination).toStdString();
    const CaptureFileFormat format = capture_format_by_extension(path) == CaptureFileFormat::Pcapng
        ? CaptureFileFormat::Pcapng
        : CaptureFileFormat::Pcap;
    CaptureFileWriter writer;
    std::string error;
    // The packets may be a live capture's or an opened file's, whose speed is not known: the
    // speed-neutral link type, with Quillon's own header texts.
    if (!writer.open(path, format, error, capture_writer_info(kLinkTypeUsb20))) {
        qWarning().noquote() << QString::fromStdString(error);
        return;
    }
    long long written = export_live_records(io->parser, writer);
    if (written == 0)
        written = export_stored_packets(io->parser, writer);
    if (!writer.close(error)) {
        qWarning().noquote() << QString::fromStdString(error);
        return;
    }
    if (written >= 0)
        qDebug() << "exported" << written << "packets to" << destination;
}
