// SPDX-License-Identifier: BSD-3-Clause
// Drawing and steering the activity timeline.
#include "views/activity_view.h"

#include <QCoreApplication>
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

// About this many pixels between two labelled ticks of the time axis.
constexpr int kTickSpacing = 110;
const QColor kSelectionColour(52, 152, 219, 90);

// The tick step (ms) nearest above raw among 1, 2, 5 times a power of ten, 1 ms at least.
double nice_step(double raw)
{
    double step = 1;
    while (step < raw) {
        if (step * 2 >= raw)
            return step * 2;
        if (step * 5 >= raw)
            return step * 5;
        step *= 10;
    }
    return step;
}

} // namespace

QString ActivityView::timeLabel(double ms, double step)
{
    if (step >= 1000)
        return QCoreApplication::translate("ActivityView", "%1 s").arg(ms / 1000.0, 0, 'f', step >= 10000 ? 0 : 1);
    return QCoreApplication::translate("ActivityView", "%1 ms").arg(ms, 0, 'f', 0);
}

QVector<double> ActivityView::axisTicks(double startSlice, double span, int width, double* step)
{
    QVector<double> ticks;
    *step = nice_step(span * kTickSpacing / std::max(1, width));
    for (double t = std::ceil(startSlice / *step) * *step; t <= startSlice + span; t += *step)
        ticks.push_back(t);
    return ticks;
}

namespace
{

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
    // The time axis: capture time (1 ms a slice) at ticks a readable distance apart.
    double step = 1;
    for (double t : axisTicks(startSlice, span, width, &step)) {
        const int x = rect.left() + int((t - startSlice) / span * width);
        painter.drawLine(x, packetBottom - 3, x, packetBottom + 4);
        // On a backing of the background colour: the bars run behind the labels.
        const QString label = timeLabel(t, step);
        const QRect box(x + 2, packetBottom - 2 - painter.fontMetrics().height(),
            painter.fontMetrics().horizontalAdvance(label) + 4, painter.fontMetrics().height());
        painter.fillRect(box, QColor(60, 62, 58, 210));
        painter.drawText(box, Qt::AlignCenter, label);
    }
    painter.drawText(rect.adjusted(4, 2, -4, -2), Qt::AlignTop | Qt::AlignLeft,
        QCoreApplication::translate("ActivityView", "%1 ms per pixel, %2 packets at most")
            .arg(basePerPixel, 0, 'g', 3)
            .arg(maxPackets));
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

void ActivityView::clearSelection()
{
    m_selecting = false;
    m_selFrom = m_selTo = -1;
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
    if (m_selFrom >= 0 && m_selTo >= 0) {
        const auto x_of = [&](double slice) { return int((slice - start) / span * std::max(1, width())); };
        const int left = x_of(std::min(m_selFrom, m_selTo));
        const int right = x_of(std::max(m_selFrom, m_selTo) + 1);
        painter.fillRect(QRect(left, 0, std::max(1, right - left), height()), kSelectionColour);
    }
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
    // A plain drag selects a time range; with Shift it pans.
    m_selecting = !(event->modifiers() & Qt::ShiftModifier);
}

void ActivityView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressX < 0)
        return;
    const int dx = event->pos().x() - m_pressX;
    if (std::abs(dx) < 3 && !m_dragged)
        return;
    m_dragged = true;
    if (m_selecting) {
        m_selFrom = double(sliceAt(m_pressX));
        m_selTo = double(sliceAt(std::max(0, std::min(width() - 1, event->pos().x()))));
        update();
        return;
    }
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
    if (m_dragged) {
        if (m_selecting && m_selFrom >= 0)
            emit rangeSelected(int64_t(std::min(m_selFrom, m_selTo)), int64_t(std::max(m_selFrom, m_selTo)));
        return;
    }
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
    clearSelection();
    setRange(0, 0);
    emit selectionCleared();
}
