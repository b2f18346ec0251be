// SPDX-License-Identifier: BSD-3-Clause
// The time range dragged on the Activity timeline as a filter: the Package, Transfers and Data
// Views show only the rows of the packages stamped in it. Packages are numbered in bus order,
// so the range is one stretch of package numbers, and so one stretch of each view's top-level
// rows (the model's top-level window), found by a binary search over the rows' packet ranges.
#include <QAction>
#include <QMenu>
#include <QToolBar>

#include "app/live_tree_view.h"
#include "app/mainwindow.h"
#include "app/ui_mainwindow.h"
#include "views/activity_view.h"
#include "views/bus_activity.h"
#include "views/largetreemodel.h"
#include "views/row_packets.h"

namespace
{

// The first top-level row at or after row that names a packet, and its first packet; false
// when none does up to the last row.
bool numbered_row_from(LargeTreeModel& model, RowFields fields, int row, int rows, uint32_t* first)
{
    for (; row < rows; ++row) {
        uint32_t last = 0;
        if (row_packet_range(model, model.index(row, 0), fields, first, &last))
            return true;
    }
    return false;
}

// The first top-level row whose first packet (or, for a row without one, the next numbered
// row's) is package or later; rows when there is none. The rows are in bus order of their
// first packets.
int first_row_from_package(LargeTreeModel& model, RowFields fields, uint32_t package)
{
    const int rows = model.rowCount(QModelIndex());
    int low = 0;
    int high = rows;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        uint32_t first = 0;
        if (numbered_row_from(model, fields, mid, rows, &first) && first < package)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

} // namespace

void MainWindow::build_time_window()
{
    clearTimeRangeAction = new QAction(tr("Clear Time Range"), this);
    clearTimeRangeAction->setObjectName(QStringLiteral("action_clear_time_range"));
    clearTimeRangeAction->setToolTip(tr("Show the rows of the whole capture again"));
    clearTimeRangeAction->setVisible(false);
    connect(clearTimeRangeAction, &QAction::triggered, this, &MainWindow::clear_time_range);
    // Right after the "filtered: ..." label, which names the range.
    ui->toolBar->addAction(clearTimeRangeAction);
    connect(activityView, &ActivityView::rangeSelected, this, &MainWindow::show_time_range);
    connect(activityView, &ActivityView::selectionCleared, this, &MainWindow::clear_time_range);
}

void MainWindow::show_time_range(int64_t first, int64_t last)
{
    const PackageSpan span = activity->packageRange(first, last);
    const QString range = time_range_text(first, last);
    if (span.ps_first == 0) {
        report_status(tr("No packet from %1.").arg(range));
        return;
    }
    timeWindow.tw_active = true;
    timeWindow.tw_firstSlice = first;
    timeWindow.tw_lastSlice = last;
    timeWindow.tw_span = span;
    apply_time_window();
    show_filter_state();
    goToPackage(span.ps_first);
    report_status(tr("Showing %1: packages %2 to %3.")
                      .arg(range)
                      .arg(span.ps_first)
                      .arg(span.ps_toEnd ? tr("the last") : QString::number(span.ps_last)));
}

void MainWindow::clear_time_range()
{
    if (!timeWindow.tw_active)
        return;
    timeWindow = TimeWindow();
    activityView->clearSelection();
    apply_time_window();
    show_filter_state();
}

void MainWindow::forget_time_range()
{
    // The models forget their windows as they are cleared.
    const bool wasActive = timeWindow.tw_active;
    timeWindow = TimeWindow();
    activityView->clearSelection();
    clearTimeRangeAction->setVisible(false);
    if (wasActive)
        show_filter_state();
}

QString MainWindow::time_range_text(int64_t first, int64_t last) const
{
    return tr("%1 ms to %2 ms").arg(qlonglong(first)).arg(qlonglong(last + 1));
}

QString MainWindow::timeWindowText() const
{
    if (!timeWindow.tw_active)
        return QString();
    return tr("time %1").arg(time_range_text(timeWindow.tw_firstSlice, timeWindow.tw_lastSlice));
}

void MainWindow::apply_time_window()
{
    for (LiveTreeView* view : { packageView, ui->treeView_RawData, ui->treeView_Data }) {
        LargeTreeModel* model = model_of(view);
        // The rows are searched whole: the window in force would hide those the new one needs.
        model->clearTopLevelWindow();
        if (timeWindow.tw_active)
            apply_time_window_to(model, fields_of(view));
        view->scrollToTop();
    }
    clearTimeRangeAction->setVisible(timeWindow.tw_active);
}

void MainWindow::apply_time_window_to(LargeTreeModel* model, RowFields fields)
{
    const PackageSpan& span = timeWindow.tw_span;
    const int rows = model->rowCount(QModelIndex());
    const int firstRow = first_row_from_package(*model, fields, span.ps_first);
    // A window past the last row: only rows still to come may show, when the range is open.
    const uint32_t firstId
        = firstRow < rows ? model->topLevelId(firstRow) : (rows > 0 ? model->topLevelId(rows - 1) + 1 : 1);
    uint32_t lastId = LargeTreeModel::kNoWindowEnd;
    if (!span.ps_toEnd) {
        // The first row after the range (no package follows the highest number there is).
        const int endRow = span.ps_last == UINT32_MAX ? rows : first_row_from_package(*model, fields, span.ps_last + 1);
        // endRow <= firstRow: no row of the range; an end before the start shows none.
        lastId = endRow > firstRow ? model->topLevelId(endRow - 1) : firstId - 1;
    }
    model->setTopLevelWindow(firstId, lastId);
}
