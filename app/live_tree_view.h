// SPDX-License-Identifier: BSD-3-Clause
// The tree view of the four views of a capture. A capture of hours has hundreds of millions of
// top-level rows, which a view that keeps an item per row cannot hold (QTreeView's layout takes
// 40 bytes a row and stalls every tick that announces rows). This view keeps nothing per row:
// the rows on screen are asked of the model when they are painted, the vertical scroll bar counts
// rows (the top row shown is its value), and only the open rows are remembered (VisibleRows). Rows
// are painted as QTreeView paints them (the same style primitives, the item delegate, the same
// indentation and branch marks), so a row looks the same in either.
//
// Rules of use:
// - GUI thread only, like any widget. One column (the header shows the model's section 0), left
//   to right; no editing, no drag and drop, no hidden rows.
// - The models count child rows live without announcing them: the view asks again for the rows it
//   paints, and re-reads the child counts of open rows before each paint and each question about
//   positions (indexAt, visualRect, scrollTo, indexBelow, the keys).
// - The vertical scroll bar's value is the position of the top row among the rows shown (open
//   subtrees included); its maximum shows the last row at the bottom edge. Beyond 2^30 positions
//   it counts in proportion. The wheel moves by pixels in ScrollPerPixel mode (rows taller than
//   the viewport can be read whole), by rows in ScrollPerItem mode.
// - Selection, current index and the expanded state of rows are kept by index (the selection
//   model's ranges, VisibleRows' persistent indexes), never by screen position.
#pragma once

#include <QAbstractItemView>
#include <QPersistentModelIndex>

#include "app/visible_rows.h"

class QHeaderView;

class LiveTreeView : public QAbstractItemView
{
    Q_OBJECT
public:
    explicit LiveTreeView(QWidget* parent = nullptr);
    ~LiveTreeView() override;

    void setModel(QAbstractItemModel* model) override;
    void setSelectionModel(QItemSelectionModel* selectionModel) override;

    // The header above the rows (section 0: the model's header text).
    QHeaderView* header() const { return m_header; }
    void setHeaderHidden(bool hide);
    bool isHeaderHidden() const;
    // Every row as high as the first one: only that row is measured.
    void setUniformRowHeights(bool uniform);
    bool uniformRowHeights() const { return m_uniformRows; }
    // Branch marks (and their room) for the top-level rows too.
    void setRootIsDecorated(bool show);
    bool rootIsDecorated() const { return m_rootDecorated; }
    // Pixels each level of rows is indented by (the style's tree indentation by default).
    int indentation() const { return m_indent; }
    void setIndentation(int pixels);
    // A double click on a row with children opens or closes it (true by default).
    void setExpandsOnDoubleClick(bool enable) { m_expandsOnDoubleClick = enable; }
    bool expandsOnDoubleClick() const { return m_expandsOnDoubleClick; }

    bool isExpanded(const QModelIndex& index) const;
    void setExpanded(const QModelIndex& index, bool expand);
    // The row shown above or below index's row (invalid: none, or index is not shown).
    QModelIndex indexAbove(const QModelIndex& index) const;
    QModelIndex indexBelow(const QModelIndex& index) const;
    // Rows shown (top-level rows and the rows of open subtrees) and the position of the top row.
    qint64 shownRowCount() const;
    qint64 topRowPosition() const { return m_top; }
    // Rows remembered because they are open (or lead to an open row): all the view keeps.
    int rememberedRows() const { return m_rows.openRows(); }

    QModelIndex indexAt(const QPoint& point) const override;
    // The row's rectangle right of its branch marks, in viewport coordinates (beyond the
    // viewport for rows off screen); empty for a row under a closed row.
    QRect visualRect(const QModelIndex& index) const override;
    // Opens the rows above index, then scrolls as hint says.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    // Rows carry no text of their own (the delegates paint records): typing finds nothing;
    // the find bar searches.
    void keyboardSearch(const QString& search) override;
    void reset() override;
    void doItemsLayout() override;
    // Selects every row shown, as one range per run of siblings.
    void selectAll() override;
    // Measured on the rows asked for or on screen, never over every row.
    int sizeHintForRow(int row) const override;
    int sizeHintForColumn(int column) const override;

public slots:
    void expand(const QModelIndex& index);
    void collapse(const QModelIndex& index);

signals:
    void expanded(const QModelIndex& index);
    void collapsed(const QModelIndex& index);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    // 0: rows are placed from the top row, not from a pixel offset of the whole content.
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
        const QVector<int>& roles = QVector<int>()) override;

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // A place in the rows shown: the position of the top row and how many of its pixels are
    // above the viewport's top edge.
    struct Place {
        qint64 row = 0;
        int offset = 0;
    };
    // Re-reads the child counts of open rows; when they changed, the scroll range follows.
    void syncRows() const;
    // The rows were inserted, removed or moved, or laid out anew.
    void modelRowsChanged();
    QStyleOptionViewItem rowOption() const;
    // Height of a row: the first row's when all are alike, else the delegate's size hint.
    int rowHeight(const QModelIndex& index) const;
    int rowHeightAt(qint64 position) const;
    // The place whose viewport shows the rows from the last one up to the bottom edge.
    Place bottomPlace() const;
    // The place that puts `pixels` pixels of rows above position's top edge (clamped at 0).
    Place placeAbove(qint64 position, int pixels) const;
    // Moves to place (clamped between the first row and bottomPlace) and sets the scroll bar.
    void moveTo(Place place);
    // Scrolls by pixels (down when positive) across rows of any height.
    void scrollByPixels(int pixels);
    // The scroll range, and the scroll bar's value for the place shown.
    void updateScrollRange();
    void setScrollBarValue();
    // The row at a viewport y (invalid past the last row), with its top edge and height.
    VisibleRows::Row rowAtY(int y, int* top = nullptr, int* height = nullptr, qint64* position = nullptr) const;
    // The y of a shown position's top edge, exact on screen and near it; rows far away are
    // placed as if of the height of the rows on screen.
    int yOfPosition(qint64 position) const;
    // Pixels left of a row's item: its branch marks.
    int indentFor(int depth) const;
    // Whether point lies on the branch mark of its row (which then opens or closes it).
    bool onBranchMark(const QPoint& point, const VisibleRows::Row& row) const;
    // option: the row's (its rectangle and state); base: the view's, as rowOption gives it.
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QStyleOptionViewItem& base,
        const VisibleRows::Row& row, qint64 position) const;
    void drawBranches(QPainter* painter, const QRect& rect, const QStyleOptionViewItem& base,
        const VisibleRows::Row& row, bool selected, bool children) const;
    // Selects the rows shown between a and b (both ends included) with command.
    void selectBetween(const QModelIndex& a, const QModelIndex& b, QItemSelectionModel::SelectionFlags command);
    // Makes index current (and selects as command says), the way a click or a key does.
    void moveCurrent(const QModelIndex& index, QItemSelectionModel::SelectionFlags command);
    void toggle(const QModelIndex& index);

    QHeaderView* m_header; // made first: the base class's setters lay out the view
    mutable VisibleRows m_rows;
    qint64 m_top = 0; // position of the top row shown
    int m_topOffset = 0; // pixels of the top row above the viewport
    Place m_bottom; // bottomPlace() when the scroll range was last set
    qint64 m_barSlots = 0; // places the scroll bar tells apart, 0 ... m_barSlots
    bool m_settingBar = false; // the view moves the scroll bar itself: do not follow it
    bool m_inGeometries = false;
    bool m_uniformRows = false;
    mutable int m_uniformHeight = -1; // the first row's height; -1: to be measured
    bool m_rootDecorated = true;
    bool m_expandsOnDoubleClick = true;
    int m_indent = 0;
    QPersistentModelIndex m_anchor; // where a Shift click or key extends the selection from
    QPersistentModelIndex m_pressed; // the row a mouse button went down on
    bool m_dragSelecting = false;
    bool m_clearOnRelease = false; // a plain click on a selected row selects it alone on release
    bool m_releaseFromDoubleClick = false; // the release after a double click is no click
    int m_wheelRemainder = 0; // wheel turns (eighths of a degree times scroll lines) not yet applied
};
