// SPDX-License-Identifier: BSD-3-Clause
// Drawing and steering the activity timeline.
#include "views/activity_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "views/bus_activity.h"

namespace
{

// Colours of the timeline, chosen for the window's dark grey background.
const QColor kPacketColour(170, 190, 210);
const QColor kNakColour(240, 160, 40);
const QColor kErrorColour(230, 60, 50);
const QColor kBytesColour(90, 160, 240);
const QColor kAxisColour(200, 200, 200);
// A quarter of the height for the payload lane, the rest for packets.
constexpr double kBytesLane = 0.3;
// The narrowest view: 20 slices across, whatever the width.
constexpr double kMinimumSpan = 20;

struct Column {
    uint64_t packets = 0;
    uint64_t naks = 0;
    uint64_t errors = 0;
    uint64_t bytes = 0;
};

} // namespace

ActivityView::ActivityView(const BusActivity* activity, QWidget* parent)
    : QWidget(parent)
    , m_activity(activity)
{
    setMinimumHeight(120);
    setMouseTracking(false);
}

void ActivityView::paintActivity(
    QPainter& painter, const QRect& rect, const BusActivity& activity, double startSlice, double span)
{
    painter.save();
    painter.fillRect(rect, QColor(60, 62, 58));
    const int width = std::max(1, rect.width());
    if (span <= 0) {
        painter.restore();
        return;
    }
    // The coarsest level whose slices are still no wider than a pixel.
    const double basePerPixel = span / width;
    int level = 0;
    double perSlice = 1;
    while (level + 1 < BusActivity::kLevels && perSlice * BusActivity::kLevelFactor <= basePerPixel) {
        perSlice *= BusActivity::kLevelFactor;
        ++level;
    }
    const int64_t first = int64_t(std::floor(startSlice / perSlice));
    const uint64_t count = uint64_t(std::ceil(span / perSlice)) + 2;
    const BusActivity::Snapshot snap = activity.snapshot(level, first, count);

    std::vector<Column> columns(static_cast<size_t>(width));
    for (const NumberedSlice& numbered : snap.slices) {
        const double base = double(numbered.ns_number) * perSlice;
        const int x = int(std::floor((base - startSlice) / span * width));
        if (x < 0 || x >= width)
            continue;
        const ActivitySlice& s = numbered.ns_slice;
        Column& c = columns[size_t(x)];
        c.packets += s.as_packets;
        c.naks += s.as_naks;
        c.errors += s.as_errors;
        c.bytes += s.as_bytes;
    }
    uint64_t maxPackets = 1;
    uint64_t maxBytes = 1;
    for (const Column& c : columns) {
        maxPackets = std::max(maxPackets, c.packets);
        maxBytes = std::max(maxBytes, c.bytes);
    }
    const int bytesHeight = int(rect.height() * kBytesLane);
    const int packetHeight = rect.height() - bytesHeight - 1;
    const int packetBottom = rect.top() + packetHeight;
    const int bytesBottom = rect.bottom();
    for (int x = 0; x < width; ++x) {
        const Column& c = columns[size_t(x)];
        if (c.packets == 0)
            continue;
        const int px = rect.left() + x;
        const int h = std::max(1, int(double(c.packets) / double(maxPackets) * packetHeight));
        painter.fillRect(px, packetBottom - h, 1, h, kPacketColour);
        // NAKs and errors as the share of the bar they are, on top of it.
        const int nak = c.naks > 0 ? std::max(1, int(double(c.naks) / double(c.packets) * h)) : 0;
        const int err = c.errors > 0 ? std::max(1, int(double(c.errors) / double(c.packets) * h)) : 0;
        if (nak > 0)
            painter.fillRect(px, packetBottom - h, 1, nak, kNakColour);
        if (err > 0)
            painter.fillRect(px, packetBottom - h, 1, err, kErrorColour);
        if (c.bytes > 0) {
            const int b = std::max(1, int(double(c.bytes) / double(maxBytes) * (bytesHeight - 1)));
            painter.fillRect(px, bytesBottom - b + 1, 1, b, kBytesColour);
        }
    }
    painter.setPen(kAxisColour);
    painter.drawLine(rect.left(), packetBottom + 1, rect.right(), packetBottom + 1);
    painter.drawText(rect.adjusted(4, 2, -4, -2), Qt::AlignTop | Qt::AlignLeft,
        QStringLiteral("%1 ms per pixel, %2 packets at most").arg(basePerPixel, 0, 'g', 3).arg(maxPackets));
    painter.restore();
}

void ActivityView::visibleRange(double* start, double* span) const
{
    if (m_span > 0) {
        *start = m_start;
        *span = m_span;
        return;
    }
    const BusActivity::Snapshot whole = m_activity->snapshot(0, 0, 0);
    *start = double(whole.lowest);
    *span = std::max<double>(kMinimumSpan, double(whole.baseSlices));
}

void ActivityView::setRange(double startSlice, double span)
{
    m_start = startSlice;
    m_span = span > 0 ? std::max(kMinimumSpan, span) : 0;
    update();
}

int64_t ActivityView::sliceAt(int x) const
{
    double start;
    double span;
    visibleRange(&start, &span);
    return int64_t(std::floor(start + double(x) / std::max(1, width()) * span));
}

void ActivityView::paintEvent(QPaintEvent*)
{
    double start;
    double span;
    visibleRange(&start, &span);
    QPainter painter(this);
    paintActivity(painter, rect(), *m_activity, start, span);
}

void ActivityView::wheelEvent(QWheelEvent* event)
{
    double start;
    double span;
    visibleRange(&start, &span);
    const double steps = event->angleDelta().y() / 120.0;
    const double factor = std::pow(0.8, steps);
    const double at = start + event->position().x() / std::max(1, width()) * span;
    const double next = std::max(kMinimumSpan, span * factor);
    setRange(at - (at - start) * (next / span), next);
    event->accept();
}

void ActivityView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    double span;
    visibleRange(&m_pressStart, &span);
    m_pressX = event->pos().x();
    m_dragged = false;
}

void ActivityView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressX < 0)
        return;
    const int dx = event->pos().x() - m_pressX;
    if (std::abs(dx) < 3 && !m_dragged)
        return;
    m_dragged = true;
    double start;
    double span;
    visibleRange(&start, &span);
    setRange(m_pressStart - double(dx) / std::max(1, width()) * span, span);
}

void ActivityView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pressX < 0 || event->button() != Qt::LeftButton)
        return;
    m_pressX = -1;
    if (m_dragged)
        return;
    // The first package among the slices under the pixel clicked.
    double start;
    double span;
    visibleRange(&start, &span);
    const double perPixel = span / std::max(1, width());
    const BusActivity::Snapshot snap
        = m_activity->snapshot(0, sliceAt(event->pos().x()), uint64_t(std::max(1.0, std::ceil(perPixel))));
    uint32_t package = 0;
    for (const NumberedSlice& slice : snap.slices) {
        if (slice.ns_slice.as_firstPackage != 0) {
            package = slice.ns_slice.as_firstPackage;
            break;
        }
    }
    emit packageClicked(package);
}

void ActivityView::mouseDoubleClickEvent(QMouseEvent*)
{
    setRange(0, 0);
}
