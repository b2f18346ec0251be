// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: any file through the window's data paths, offscreen. The input is read as a
// capture file (.tavlo, pcap or pcapng, by its first bytes) or else as raw records (an 8-byte
// little-endian time stamp, a length byte taken modulo 65, that many bytes), so that wild time
// stamps are reached directly. Every packet goes through the dispatch into the four models with
// the activity counters watching it, as in the window; every few hundred packets a refresh tick
// announces the new rows to the four live tree views, which follow them to the bottom, paint,
// open their last row, walk rows by position and select everything; at the end the activity
// timeline is drawn whole and zoomed, and everything is emptied for the next input as an Open
// empties it.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/live_tree_view.h"
#include "capture/interface.h"
#include "capture/view_models.h"
#include "storage/capture_files.h"
#include "views/activity_view.h"
#include "views/bus_activity.h"
#include "views/largetreemodel.h"
#include "views/enumerationdelegate.h"
#include "views/tabledelegate.h"

namespace
{

// Packets between two refresh ticks: several ticks for the seeds, few enough to stay fast.
constexpr size_t kPacketsPerTick = 300;
// An input's packets beyond this are not decoded: a run stays within milliseconds.
constexpr size_t kMaxPackets = 20000;

struct Packet {
    std::vector<unsigned char> bytes;
    uint64_t timestampNs;
};

std::string g_folder;

void remove_folder()
{
    if (g_folder.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
}

struct WindowViews {
    WindowViews()
    {
        // The pipe and the row files go into a folder of this process's own, removed at exit.
        char folder[] = "/tmp/quillon-fuzz-views-XXXXXX";
        if (mkdtemp(folder) == nullptr || chdir(folder) != 0)
            std::abort();
        g_folder = folder;
        std::atexit(remove_folder);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "window_views_fuzz";
        static char* argv[] = { name, nullptr };
        app = new QApplication(argc, argv);
        models[0] = packageViewModel = new LargeTreeModel("transfer_value.tavlo", "transfer_index.tavlo");
        models[1] = transfersViewModel = new LargeTreeModel();
        models[2] = dataViewModel = new LargeTreeModel("cData.tavlo", "cIndex.tavlo");
        models[3] = enumerationViewModel = new LargeTreeModel("parse_value.tavlo", "parse_index.tavlo");
        BusActivity* counters = &activity;
        io = new interface_io(nullptr, [counters](const unsigned char* bytes, unsigned long len, unsigned long ts) {
            counters->add(bytes, int(len), ts);
        });
        // The target drives the dispatch itself, as the consumer thread would.
        io->stopThread();
        io->wait();
        for (int v = 0; v < 4; ++v) {
            LiveTreeView* view = views[v] = new LiveTreeView();
            view->setModel(models[v]);
            if (v == 3) {
                view->setItemDelegate(new EnumerationDelegate(view));
            } else {
                view->setItemDelegate(new TableDelegate(view));
                view->setUniformRowHeights(true);
            }
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            view->resize(420, 300);
            view->show();
        }
    }

    // What the window's refresh tick does for each view, and what a user then asks of it.
    void tick()
    {
        for (int v = 0; v < 4; ++v) {
            LiveTreeView* view = views[v];
            const int live = models[v]->rowCount(0);
            if (live != shown[v]) {
                models[v]->update_data_rows(shown[v], live);
                shown[v] = live;
                view->scrollToBottom();
            }
            const QModelIndex last = models[v]->index(models[v]->rowCount(QModelIndex()) - 1, 0);
            view->expand(last);
            view->scrollTo(models[v]->index(0, 0, last), QAbstractItemView::PositionAtCenter);
            view->viewport()->grab();
            // Rows back by position, from the top of the screen down.
            for (QModelIndex at = view->indexAt(QPoint(30, 1)); at.isValid(); at = view->indexBelow(at)) {
                if (view->visualRect(at).top() > view->viewport()->height())
                    break;
                view->indexAbove(at);
            }
            view->selectAll();
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
            view->viewport()->grab();
        }
    }

    void drawTimeline()
    {
        QImage image(300, 80, QImage::Format_RGB32);
        QPainter painter(&image);
        const BusActivity::Snapshot whole = activity.snapshot(0, 0, 0);
        const double span = double(whole.baseSlices);
        ActivityView::paintActivity(painter, image.rect(), activity, double(whole.lowest), span);
        ActivityView::paintActivity(painter, image.rect(), activity, double(whole.lowest) + span / 3, span / 7 + 1);
    }

    void reset()
    {
        io->discardLive();
        for (int v = 0; v < 4; ++v) {
            models[v]->clear();
            shown[v] = 0;
        }
        activity.clear();
    }

    QApplication* app;
    LargeTreeModel* models[4];
    LiveTreeView* views[4];
    int shown[4] = { 0, 0, 0, 0 };
    BusActivity activity;
    interface_io* io;
};

WindowViews& window_views()
{
    static WindowViews* const w = new WindowViews();
    return *w;
}

// Raw records: 8 bytes of time stamp, a length byte (modulo 65), the packet.
std::vector<Packet> raw_records(const uint8_t* data, size_t size)
{
    std::vector<Packet> packets;
    size_t pos = 0;
    while (pos + 9 <= size && packets.size() < kMaxPackets) {
        uint64_t ts = 0;
        for (int i = 7; i >= 0; --i)
            ts = ts << 8 | data[pos + size_t(i)];
        const size_t len = std::min<size_t>(data[pos + 8] % 65, size - pos - 9);
        packets.push_back(Packet { std::vector<unsigned char>(data + pos + 9, data + pos + 9 + len), ts });
        pos += 9 + len;
    }
    return packets;
}

std::vector<Packet> file_packets(const uint8_t* data, size_t size)
{
    const std::string input = g_folder + "/input";
    FILE* f = std::fopen(input.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::vector<Packet> packets;
    // A damaged file gives the packets before the damage, as Open shows them.
    read_capture_file(input, [&packets](const unsigned char* bytes, uint32_t len, uint64_t ts) {
        packets.push_back(Packet { std::vector<unsigned char>(bytes, bytes + len), ts });
        return packets.size() < kMaxPackets;
    });
    return packets;
}

} // namespace

extern "C" {
// Qt's offscreen platform plugin and the font configuration it loads for painting text keep
// a few allocations of their own alive until exit.
const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\nleak:libfontconfig.so\n";
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WindowViews& w = window_views();
    const bool captureFile = capture_format_by_magic(data, size) != CaptureFileFormat::Unknown;
    const std::vector<Packet> packets = captureFile ? file_packets(data, size) : raw_records(data, size);
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet& p = packets[i];
        w.io->data_handler(p.bytes.data(), p.bytes.size(), p.timestampNs);
        if ((i + 1) % kPacketsPerTick == 0)
            w.tick();
    }
    w.io->parse_end_handler();
    w.tick();
    w.drawTimeline();
    // The counters saw every packet of at least one byte, whatever its time stamp.
    size_t counted = 0;
    for (const Packet& p : packets)
        counted += p.bytes.empty() ? 0 : 1;
    if (w.activity.packets() != counted) {
        std::fprintf(
            stderr, "activity counted %llu packets of %zu\n", (unsigned long long)w.activity.packets(), counted);
        std::abort();
    }
    w.reset();
    return 0;
}
