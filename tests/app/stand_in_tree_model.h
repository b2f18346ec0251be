// SPDX-License-Identifier: BSD-3-Clause
// A model of any number of top-level rows that stores nothing: each top-level row has three
// children and each child two grandchildren, every index carries its row path in its internal
// id, and a row's text names that path ("r12.2.1"). For holding the tree view to what it costs
// per row and to where it places rows, with row counts no stored model reaches in a test.
#pragma once

#include <QAbstractItemModel>
#include <QString>

class StandInTreeModel : public QAbstractItemModel
{
public:
    static constexpr int kChildren = 3;
    static constexpr int kGrandchildren = 2;

    // Top-level rows, announced at the end as the live models announce theirs.
    void growTo(int rows);
    int topRows() const { return m_rows; }
    // The text of the row at index ("r<top>[.<child>[.<grandchild>]]").
    static QString pathOf(const QModelIndex& index);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    int m_rows = 0;
};
