// SPDX-License-Identifier: BSD-3-Clause
// The timeline of the Activity dock: packets per slice as bars (NAKs orange, errors red on top
// of them) over payload bytes per slice, drawn from the pre-aggregated counters of BusActivity
// at the level that gives about one slice per pixel. The wheel zooms around the pointer, a drag
// selects a time range (Shift and a drag pans), a double click shows the whole capture again
// (and follows it as it grows); a click names the first package of the slice under the pointer.
// A time axis runs along the packet lane.
//
// Rules of use: GUI thread. The BusActivity outlives the view and may be written meanwhile.
#pragma once

#include <QString>
#include <QVector>
#include <QWidget>
#include <cstdint>

class BusActivity;
class QPainter;

class ActivityView : public QWidget
{
    Q_OBJECT
public:
    explicit ActivityView(const BusActivity* activity, QWidget* parent = nullptr);

    // Draws the range [startSlice, startSlice + span) of 1 ms slices into rect. The one drawing
    // path, shared with the benchmark.
    static void paintActivity(
        QPainter& painter, const QRect& rect, const BusActivity& activity, double startSlice, double span);

    // The visible range in 1 ms slices (numbered from the first packet's slice); a span of 0
    // shows the whole capture and follows it.
    void setRange(double startSlice, double span);
    double startSlice() const { return m_start; }
    double span() const { return m_span; }
    // The slice (1 ms, numbered from the first packet's) under a point of the widget.
    int64_t sliceAt(int x) const;
    // The time axis over [startSlice, startSlice + span) across width pixels: the tick times
    // (ms), *step the distance between two.
    static QVector<double> axisTicks(double startSlice, double span, int width, double* step);
    // A tick's label: "250 ms", "1.5 s" (seconds once the step is a second or more).
    static QString timeLabel(double ms, double step);
    // Forgets the selected range.
    void clearSelection();

signals:
    // A click: the first package of the slice under the pointer (0 when the slice has none).
    void packageClicked(uint32_t package);
    // A drag selected the slices first .. last (1 ms each), both included.
    void rangeSelected(int64_t first, int64_t last);
    // A double click forgot the selected range.
    void selectionCleared();

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // The range drawn now: the set one, or the whole capture while following.
    void visibleRange(double* start, double* span) const;

    const BusActivity* m_activity;
    double m_start = 0;
    double m_span = 0; // 0: whole capture
    int m_pressX = -1;
    double m_pressStart = 0;
    bool m_dragged = false;
    bool m_selecting = false; // the press began a range selection, not a pan
    double m_selFrom = -1; // the selected range's slices; -1: none
    double m_selTo = -1;
};
