// SPDX-License-Identifier: BSD-3-Clause
// The rows a tree view shows, in the order it shows them: every top-level row, each followed by
// the rows of its open subtree. Only the open rows are kept (and the closed rows on the way to an
// open one), in a sorted map per parent, each with the number of children it had when last
// counted and the number of rows its subtree shows. The row at a position and the position of a
// row are found in steps over the open rows, so nothing here grows with the model's rows: a view
// of a billion top-level rows with three rows open holds three entries.
//
// Rules of use:
// - GUI thread, owned by one view; the model must outlive it or be set again.
// - Child counts are read from the model by refresh(); between refreshes positions follow the
//   counts read last. A model whose rows gain children without telling (the live models) is
//   refreshed before every paint and every question about positions.
// - After the model inserts, removes or moves rows anywhere but at the end of the top level, or
//   changes its layout, rebuild() finds the open rows again through their persistent indexes. A
//   reset of the model: clear().
// - Positions are 64-bit: the top level alone may hold 2^31 - 1 rows, open subtrees add to that.
#pragma once

#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QtGlobal>
#include <functional>
#include <map>
#include <vector>

class QAbstractItemModel;

class VisibleRows
{
public:
    // A shown row: its index (column 0), its parent and its depth (0: top level), with what
    // painting its branch marks asks, found on the way to it. Invalid past the end.
    struct Row {
        QModelIndex index;
        QModelIndex parent;
        int depth = -1;
        bool open = false;
        bool moreSiblings = false; // rows follow it under its parent
        // Bit d: the row's ancestor at depth d has rows after it (depths below 64).
        quint64 ancestorsWithMore = 0;
    };

    // Forgets every open row and reads child counts from model from now on (null: no rows).
    void setModel(const QAbstractItemModel* model);
    // Forgets every open row.
    void clear();

    bool isOpen(const QModelIndex& index) const;
    // Opens or closes the row of index (column 0 of its row), reading its child count when it
    // opens. An open row whose parent is closed stays open and shows when the parent opens.
    // False when nothing changed (already so, an invalid index or one of another model).
    bool setOpen(const QModelIndex& index, bool open);
    // Reads the child count of every open row again; true when any changed.
    bool refresh();
    // Finds every open row again from its persistent index after rows moved, and reads the
    // counts again; rows that are gone are forgotten.
    void rebuild();
    // The model inserted rows first..last under parent: rebuilds unless they were appended at
    // the end of the top level after every open row (the live models' only insertion).
    void rowsInserted(const QModelIndex& parent, int first, int last);

    // Rows shown: the top-level rows and the rows of every open subtree.
    qint64 count() const;
    // The row shown at position (0: the first top-level row); invalid outside 0..count()-1.
    Row at(qint64 position) const;
    // The position of index's row (-1: not shown, under a closed row, or invalid).
    qint64 positionOf(const QModelIndex& index) const;
    // Calls run(parent, firstRow, lastRow) for each run of sibling rows (consecutive rows of one
    // parent) shown between positions from and to inclusive, in the order they are shown.
    void forEachRun(qint64 from, qint64 to, const std::function<void(const QModelIndex&, int, int)>& run) const;
    // Open rows kept (for the tests: this is all the view keeps per row).
    int openRows() const;

private:
    struct Node {
        QPersistentModelIndex index;
        bool open = false;
        int children = 0; // child count read last; 0 while closed
        qint64 shown = 0; // rows shown under it: children and open subtrees; 0 while closed
        std::map<int, Node> kids; // by row: the open rows under it and the rows on the way
    };
    using Level = std::map<int, Node>;

    // The node of index's row, made (closed) along with its ancestors when make is set; null
    // when there is none or index is not of this model.
    Node* nodeOf(const QModelIndex& index, bool make);
    const Node* findNode(const QModelIndex& index) const;
    // Sums shown again over level (re-reading the counts of open rows when reread is set);
    // true when a count changed. Drops closed nodes that hold nothing.
    bool recount(Level& level, bool reread);
    static qint64 shownIn(const Level& level);
    void runsIn(const QModelIndex& parent, qint64 rows, const Level& level, qint64 base, qint64 from, qint64 to,
        const std::function<void(const QModelIndex&, int, int)>& run) const;
    static void collectOpen(const Level& level, std::vector<QPersistentModelIndex>* out);
    static int countNodes(const Level& level);

    const QAbstractItemModel* m_model = nullptr;
    Level m_top;
    qint64 m_topShown = 0; // rows shown under the open top-level rows
};
