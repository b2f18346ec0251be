// SPDX-License-Identifier: BSD-3-Clause
// Incremental layout of rows appended at the end of a tree view's top level; see
// live_tree_view.h for why and for what still goes through QTreeView's full layout.
#include "app/live_tree_view.h"

#include <QPaintEvent>
#include <private/qtreeview_p.h>

namespace
{

// 1 Mi rows of room (36 MiB of address space, touched only as rows come) before the first copy.
constexpr int kReservedRows = 1 << 20;

} // namespace

QTreeViewPrivate* LiveTreeView::tree()
{
    return static_cast<QTreeViewPrivate*>(d_ptr.data());
}

void LiveTreeView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    if (parent.isValid() || !appendTopLevelRows(start, end)) {
        QTreeView::rowsInserted(parent, start, end);
        return;
    }
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometries();
    viewport()->update();
}

bool LiveTreeView::appendTopLevelRows(int start, int end)
{
    QTreeViewPrivate* d = tree();
    if (model() == nullptr || rootIndex().isValid() || d->delayedPendingLayout || state() != NoState
        || d->viewItems.isEmpty() || !d->hiddenIndexes.isEmpty() || !d->spanningIndexes.isEmpty()
        || model()->rowCount() != end + 1)
        return false;
    // The last top-level row laid out: the last item, or the row whose expanded rows end the list.
    int last = d->viewItems.size() - 1;
    while (d->viewItems.at(last).parentItem != -1)
        last = d->viewItems.at(last).parentItem;
    if (d->viewItems.at(last).index.row() != start - 1 || !expandedRowsUnchanged())
        return false;

    // Room for twice the rows at least, never less than kReservedRows: the list is copied
    // whenever it outgrows its room, which at a million rows stalls a tick by itself.
    const int first = d->viewItems.size();
    const int needed = first + (end - start + 1);
    if (d->viewItems.capacity() < needed)
        d->viewItems.reserve(qMax(2 * needed, kReservedRows));
    d->viewItems.resize(needed);
    // What QTreeViewPrivate::layout makes of a top-level row that is not expanded.
    QTreeViewItem* items = d->viewItems.data() + first;
    for (int row = start; row <= end; ++row) {
        QTreeViewItem& item = items[row - start];
        item.index = model()->index(row, 0);
        if (!item.index.isValid() || d->isIndexExpanded(item.index)) {
            d->viewItems.resize(first);
            return false;
        }
        item.spanning = isFirstColumnSpanned(row, QModelIndex());
        item.hasChildren = d->hasVisibleChildren(item.index);
        item.hasMoreSiblings = row != end;
    }
    d->viewItems[last].hasMoreSiblings = true;
    return true;
}

bool LiveTreeView::expandedRowsUnchanged()
{
    QTreeViewPrivate* d = tree();
    for (const QPersistentModelIndex& expanded : qAsConst(d->expandedIndexes)) {
        if (!expanded.isValid())
            return false;
        const int at = d->viewIndex(expanded);
        if (at < 0)
            continue; // under a collapsed row: laid out when that row opens
        const QTreeViewItem& item = d->viewItems.at(at);
        int children = 0;
        for (int i = at + 1; i <= at + int(item.total); ++i)
            children += d->viewItems.at(i).parentItem == at ? 1 : 0;
        if (!item.expanded || children != model()->rowCount(expanded))
            return false;
    }
    return true;
}

void LiveTreeView::refreshChildMarksOnScreen()
{
    QTreeViewPrivate* d = tree();
    const int first = d->firstVisibleItem();
    if (first < 0)
        return;
    const int last = d->lastVisibleItem(first);
    for (int i = first; i >= 0 && i <= last && i < d->viewItems.size(); ++i) {
        QTreeViewItem& item = d->viewItems[i];
        if (!item.expanded)
            item.hasChildren = d->hasVisibleChildren(item.index);
    }
}

void LiveTreeView::paintEvent(QPaintEvent* event)
{
    executeDelayedItemsLayout();
    refreshChildMarksOnScreen();
    QTreeView::paintEvent(event);
}
