// SPDX-License-Identifier: BSD-3-Clause
// What the window is doing, in its title and its status bar: "Quillon - FILE" or "Quillon -
// live capture, high speed"; "Capturing (high speed) at N packets/s", "Stopped: N packets
// captured", "Opened FILE with N packets", with the package count beside it. The pipeline's own
// messages ("parsePackage: N") are kept as the status text's tool tip, for whoever looks.
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QStatusBar>

#include "app/mainwindow.h"
#include "capture/interface.h"
#include "decoder/dataparse.h"
#include "views/bus_activity.h"

namespace
{

// The rate is counted over the last second: steady enough to read, quick to follow a change.
constexpr qint64 kRateWindowMs = 1000;

} // namespace

QString MainWindow::speed_name(BusSpeed speed)
{
    switch (speed) {
    case BusSpeed::Low:
        return tr("low speed");
    case BusSpeed::Full:
        return tr("full speed");
    case BusSpeed::High:
        return tr("high speed");
    default:
        return QString();
    }
}

void MainWindow::set_capture_state(CaptureState state, const QString& file, uint64_t packets)
{
    captureState = state;
    const QString product = QString::fromLatin1(kProductName);
    if (state == CaptureState::Capturing)
        captureTitle = tr("live capture, %1").arg(speed_name(interface_io::trace_speed));
    else if (state == CaptureState::Opened)
        captureTitle = QFileInfo(file).fileName();
    else if (state == CaptureState::Ready)
        captureTitle.clear();
    setWindowTitle(captureTitle.isEmpty() ? product : product + QStringLiteral(" - ") + captureTitle);
    if (state == CaptureState::Opened)
        openedText = tr("Opened %1 with %2 packets").arg(file, QLocale().toString(qulonglong(packets)));
    rateSamples.clear();
    refresh_status();
}

void MainWindow::refresh_status()
{
    const uint64_t packets = activity->packets();
    QString text;
    switch (captureState) {
    case CaptureState::Ready:
        text = tr("Ready: Start Trace or Open a capture");
        break;
    case CaptureState::Capturing: {
        if (!rateClock.isValid())
            rateClock.start();
        const qint64 now = rateClock.elapsed();
        rateSamples.push_back({ now, packets });
        while (rateSamples.size() > 2 && now - rateSamples[1].first >= kRateWindowMs)
            rateSamples.pop_front();
        const auto& first = rateSamples.front();
        const qint64 span = now - first.first;
        const uint64_t rate = span > 0 ? (packets - first.second) * 1000 / uint64_t(span) : 0;
        text = tr("Capturing (%1) at %2 packets/s")
                   .arg(speed_name(interface_io::trace_speed), QLocale().toString(qulonglong(rate)));
        break;
    }
    case CaptureState::Stopped:
        text = tr("Stopped: %1 packets captured").arg(QLocale().toString(qulonglong(packets)));
        break;
    case CaptureState::Opened: {
        text = openedText;
        const uint64_t unreadable = io->parser->PackageUnreadable();
        if (unreadable > 0)
            text += tr("; %1 packets left out, their bytes no longer readable: %2")
                        .arg(QLocale().toString(qulonglong(unreadable)),
                            QString::fromStdString(io->parser->PackageUnreadableCause()));
        break;
    }
    }
    statusLabel->setText(text);
    packageCountLabel->setText(tr("%1 packages").arg(QLocale().toString(qulonglong(packets))));
}
