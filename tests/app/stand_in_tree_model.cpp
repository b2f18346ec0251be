// SPDX-License-Identifier: BSD-3-Clause
// The stand-in tree model: row paths packed into internal ids (top row << 16, child + 1 << 8,
// grandchild + 1).
#include "tests/app/stand_in_tree_model.h"

namespace
{

// An id holds the whole path: r12.2.1 is 12 << 16 | 3 << 8 | 2, or 0xC0302. The two low bytes
// store row + 1, so zero means the path stops above that level.
quintptr top_of(quintptr id)
{
    return id >> 16;
}
int child_of(quintptr id)
{
    return int((id >> 8) & 0xFF) - 1;
}
int grandchild_of(quintptr id)
{
    return int(id & 0xFF) - 1;
}
int depth_of(quintptr id)
{
    // The grandchild byte is tested first because a grandchild's id has its child byte set too.
    return grandchild_of(id) >= 0 ? 2 : child_of(id) >= 0 ? 1 : 0;
}

} // namespace

void StandInTreeModel::growTo(int rows)
{
    // Rows are never removed; an equal or smaller count would also give beginInsertRows a last row
    // before its first.
    if (rows <= m_rows)
        return;
    // The last row is inclusive: growing from 5 to 8 announces rows 5 to 7.
    beginInsertRows(QModelIndex(), m_rows, rows - 1);
    m_rows = rows;
    endInsertRows();
}

QString StandInTreeModel::pathOf(const QModelIndex& index)
{
    if (!index.isValid())
        return QString();
    const quintptr id = index.internalId();
    QString text = QStringLiteral("r%1").arg(qulonglong(top_of(id)));
    if (child_of(id) >= 0)
        text += QStringLiteral(".%1").arg(child_of(id));
    if (grandchild_of(id) >= 0)
        text += QStringLiteral(".%1").arg(grandchild_of(id));
    return text;
}

QModelIndex StandInTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // A grandchild has a row count of 0, so no index is made below it and the id needs no further
    // level.
    if (column != 0 || row < 0 || row >= rowCount(parent))
        return QModelIndex();
    if (!parent.isValid())
        return createIndex(row, 0, quintptr(row) << 16);
    const quintptr id = parent.internalId();
    if (depth_of(id) == 0)
        return createIndex(row, 0, id | (quintptr(row + 1) << 8));
    return createIndex(row, 0, id | quintptr(row + 1));
}

QModelIndex StandInTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return QModelIndex();
    const quintptr id = child.internalId();
    switch (depth_of(id)) {
    case 2:
        // Clearing the low byte restores the id index() gave the child row, so both indexes
        // compare equal.
        return createIndex(child_of(id), 0, id & ~quintptr(0xFF));
    case 1:
        return createIndex(int(top_of(id)), 0, id & ~quintptr(0xFFFF));
    default:
        return QModelIndex();
    }
}

int StandInTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return m_rows;
    if (parent.column() != 0)
        return 0;
    switch (depth_of(parent.internalId())) {
    case 0:
        return kChildren;
    case 1:
        return kGrandchildren;
    default:
        return 0;
    }
}

int StandInTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant StandInTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return QVariant();
    return pathOf(index);
}
