// SPDX-License-Identifier: BSD-3-Clause
// The tree view of a live capture. QTreeView lays out every row it shows again whenever rows
// are inserted at the top level, which the refresh tick does ten times a second: at a million
// rows that alone keeps the GUI thread busy for tens of milliseconds a tick, and it grows with
// the capture. This view adds rows appended at the end of the top level to its layout as they
// come, and leaves every other change to QTreeView.
//
// Rules of use:
// - GUI thread only, like any widget.
// - It reaches into QTreeView's private layout (the Qt 5 private headers, qtbase5-private-dev),
//   which the build pins to the Qt it was built against.
// - Child rows are counted live by the models and never announced; QTreeView's full relayout used
//   to pick up, at each tick, which rows had gained children. This view asks again for the rows
//   it paints, and lays out in full whenever an expanded row's children changed.
#pragma once

#include <QTreeView>

class QTreeViewPrivate;

class LiveTreeView : public QTreeView
{
    Q_OBJECT
public:
    using QTreeView::QTreeView;

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTreeViewPrivate* tree();
    // Adds top-level rows start..end (inclusive) after the last one laid out; false, having
    // changed nothing, where only a full layout is right (rows not at the end, hidden or spanning
    // rows, an expanded row whose children changed, a layout already due).
    bool appendTopLevelRows(int start, int end);
    // False when an expanded row shown has another number of children than it was laid out with.
    bool expandedRowsUnchanged();
    // Asks the model again, for every collapsed row on screen, whether it has children.
    void refreshChildMarksOnScreen();
};
