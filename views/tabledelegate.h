// SPDX-License-Identifier: BSD-3-Clause
// Item delegate of the Package, Transfers and Data View: paints a row record as two small tables
// of key-over-data cells side by side, the info table at the left edge, then a 10-pixel gap and the
// value table; the widest column gives up the room the row lacks.
//
// Rules of use:
// - GUI thread only. The decoded texts live in class-wide tables (PairRecordTables) shared by every
//   instance; each paint decodes its own row first, so nothing carries over between rows.
// - The model's data(Qt::UserRole) hands over the address of its read buffer; paint decodes it
//   before it asks the model for anything else.
// - sizeHint never decodes: every row is 40 pixels high, or 20 in the compact mode, where each
//   pair is drawn as its key cell followed by its data cell, all on one line.
#pragma once

#include <QStyledItemDelegate>

#include "views/pair_record_tables.h"

class TableDelegate : public QStyledItemDelegate, public PairRecordTables<TableDelegate, 8, 16>
{
    Q_OBJECT
public:
    // Row height the views lay rows out with: two cells of 18 pixels (a line of the 9 to 10 point
    // font and a pixel above and below it) and kRowInset above and below them.
    static constexpr int kRowHeight = 40;
    // Room above the key cells and below the data cells: two rows stand 4 pixels apart.
    static constexpr int kRowInset = 2;
    // Gap between the info table and the value table.
    static constexpr int kTableGap = 10;
    // Room around a text inside its column.
    static constexpr int kColumnPadding = 10;
    // Row height of the compact mode: one cell as high as a two-line row's, a pixel above and
    // below it, so that a compact row is half a two-line one.
    static constexpr int kCompactRowHeight = 20;
    static constexpr int kCompactRowInset = 1;

    // Empties the class-wide tables; parent is the view the delegate is installed on.
    explicit TableDelegate(QObject* parent = nullptr);

    // Draws the row; nothing at all (not even the selection) for a row without a record.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The option's width by the row height for a valid index with a model, else 0 x 0.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // One line per row (key cell, then data cell, for each pair) instead of keys over data. The
    // view must lay its rows out again (sizeHintChanged is emitted).
    void setCompact(bool compact);
    bool compact() const { return m_compact; }

    // Widths of the columns of the record decoded last (info pairs, then value pairs) after fitting
    // them into rowWidth pixels: the widest column shrinks, never below the 22-digit sample width.
    static QVector<int> fittedColumnWidths(const QFontMetrics& metrics, int rowWidth);

private:
    // Rewrites the decoded row's time text for the time reference of its model (a
    // LargeTreeModel), from the typed facts of the row's first packet; nothing while the
    // reference is the capture's start, for which the record was built.
    static void rebaseTime(const QModelIndex& index);
    // The compact mode's painting of the decoded row into rect.
    void paintCompact(QPainter* painter, const QRect& rect) const;

    bool m_compact = false;
};
