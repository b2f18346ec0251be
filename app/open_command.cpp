// The Open command: a saved capture is loaded into the decoder's packet store and replayed
// through the same decoder as a live capture, so the four views fill exactly as they did then.
// Quillon's own capture files are read record by record; pcap and pcapng files of USB 2.0
// packets (link type 288) are read through the capture file readers.
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <vector>

#include "app/mainwindow.h"
#include "capture/interface.h"
#include "decoder/dataparse.h"
#include "decoder/time_text.h"
#include "storage/capture_files.h"
#include "storage/dataio.h"
#include "storage/little_endian.h"

namespace
{

const char kOpenFilters[] = "usb data file (*.tavlo);;pcap capture (*.pcap *.pcapng);;all files (*)";

// A packet of a pcap or pcapng file, held until the whole file has proved readable.
struct ForeignPacket {
    std::vector<unsigned char> bytes;
    uint64_t timestamp;
};

// The format by the file's first bytes; Unknown when it cannot be read.
CaptureFileFormat format_of(const QByteArray& name)
{
    QFile file(QFile::decodeName(name));
    if (!file.open(QIODevice::ReadOnly))
        return CaptureFileFormat::Unknown;
    const QByteArray head = file.read(4);
    return capture_format_by_magic(reinterpret_cast<const unsigned char*>(head.constData()), size_t(head.size()));
}

// Appends the records of a saved capture to the packet store, in file order, until total
// record bytes are consumed or a record does not fit; returns the number of packets stored.
int load_records(HierarchyData* file, uint64_t total, dataParse* parser)
{
    unsigned char header[kHdRecordHeaderSize];
    unsigned char packet[kHdMaxWrite];
    uint64_t consumed = 0;
    int stored = 0;
    while (consumed < total) {
        if (read_data_file(file, header, int(kHdRecordHeaderSize)) != int(kHdRecordHeaderSize))
            break;
        const uint32_t n = le_load_u32(header);
        const uint64_t timestamp = le_load_u64(header + 4);
        if (n > uint32_t(kHdMaxWrite)) {
            qWarning("record at data offset %llu: length %u exceeds %d; loading stops",
                static_cast<unsigned long long>(consumed), n, kHdMaxWrite);
            break;
        }
        if (n > 0 && read_data_file(file, packet, int(n)) != int(n)) {
            qWarning("record at data offset %llu: %u bytes announced, fewer left; loading stops",
                static_cast<unsigned long long>(consumed), n);
            break;
        }
        if (parser->FilePackageSave(packet, int(n), static_cast<unsigned long>(timestamp)) >= 0)
            ++stored;
        consumed += kHdRecordHeaderSize + n;
    }
    return stored;
}

} // namespace

void MainWindow::on_action_open_triggered()
{
    const QString path = QFileDialog::getOpenFileName(
        nullptr, QStringLiteral("read usb data package"), QDir::homePath(), QString::fromLatin1(kOpenFilters));
    if (path.isEmpty()) {
        qWarning() << "cancle read";
        return;
    }
    // The platform's file-name encoding reaches every name the file system holds.
    const QByteArray name = QFile::encodeName(path);
    const CaptureFileFormat format = format_of(name);
    if (format == CaptureFileFormat::Pcap || format == CaptureFileFormat::Pcapng) {
        open_foreign_capture(path, name);
        return;
    }

    HierarchyData* file = open_capture_data_file(name.constData());
    if (file == nullptr) {
        qWarning() << "can not open file to read:" << path;
        return;
    }
    // Nothing may read the packet store while it is refilled.
    io->save_package_stop();
    // The views show the file alone: nothing of a live capture still queued or in the pipe.
    io->discardLive();
    on_action_clear_triggered();
    const uint64_t total = hd_get_total(file);
    qDebug() << ">>>data_count:" << quint64(total);
    io->parser->PackageClear();
    if (total != 0)
        load_records(file, total, io->parser);
    close_capture_file(file);
    openFileProc();
}

void MainWindow::open_foreign_capture(const QString& path, const QByteArray& name)
{
    // Read whole before anything changes, so a file that yields nothing leaves the views alone.
    std::vector<ForeignPacket> packets;
    const CaptureReadResult read
        = read_capture_file(name.toStdString(), [&packets](const unsigned char* bytes, uint32_t len, uint64_t ts) {
              packets.push_back(ForeignPacket { std::vector<unsigned char>(bytes, bytes + len), ts });
              return true;
          });
    if (!read.warning.empty())
        qWarning() << QString::fromStdString(read.warning);
    if (!read.ok)
        qWarning() << QString::fromStdString(read.error);
    if (packets.empty() && (!read.ok || read.skippedLinkType > 0)) {
        qWarning() << "can not open file to read:" << path;
        return;
    }

    io->save_package_stop();
    io->discardLive();
    on_action_clear_triggered();
    qDebug() << ">>>data_count:" << quint64(packets.size()) << "packets";
    io->parser->PackageClear();
    for (const ForeignPacket& packet : packets)
        io->parser->FilePackageSave(
            packet.bytes.data(), int(packet.bytes.size()), static_cast<unsigned long>(packet.timestamp));
    // Wall-clock times: the rows count from the first packet, whose time the status bar shows.
    if (!packets.empty()) {
        io->parser->PackageSetTimeOrigin(packets.front().timestamp);
        char start[kWallClockTextCapacity];
        format_wall_clock_text(packets.front().timestamp, start);
        captureStartLabel->setText(QStringLiteral("capture starts ") + QString::fromLatin1(start));
    }
    openFileProc();
}

void MainWindow::openFileProc()
{
    if (io->parser->PackageGetSize() == 0) {
        qDebug() << "***************sData is empty!!!";
        return;
    }
    io->save_package_stop();
    io->save_package_proc();
}
