// SPDX-License-Identifier: BSD-3-Clause
// A tree view that keeps nothing per row: rows are placed from the top row's position, painted
// from the model as they come on screen, and found again by position through VisibleRows. See
// live_tree_view.h for what it keeps and what the scroll bar counts.
#include "app/live_tree_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <limits>

namespace
{

// The scroll bar's range counts rows one for one up to this many (a billion rows and more);
// beyond, a step of the bar stands for several rows.
constexpr qint64 kBarLimit = qint64(1) << 30;
// Rows walked at most to place or measure rows one by one (rows of no height, a row far off
// screen): beyond, rows are taken to be as high as the last one measured.
constexpr int kMaxWalk = 4096;
// A wheel step in ScrollPerPixel mode moves this many pixels per scroll line in a view whose
// rows differ in height (a text line's worth); rows of one height move by whole rows.
constexpr int kWheelLinePixels = 20;
// One notch of a mouse wheel, in eighths of a degree.
constexpr int kWheelNotch = 120;
// Screen coordinates of rows far off screen are clamped well inside int.
constexpr qint64 kFarY = qint64(1) << 29;

// A billion rows of 20 pixels span 2 * 10^10 pixels, far beyond int. Saturating keeps the sign and
// leaves room to add a row's height, so the comparisons in scrollTo still tell above from below.
int clamp_y(qint64 y)
{
    return int(std::max(-kFarY, std::min(kFarY, y)));
}

} // namespace

LiveTreeView::LiveTreeView(QWidget* parent)
    : QAbstractItemView(parent)
    , m_header(new QHeaderView(Qt::Horizontal, this))
{
    m_header->setStretchLastSection(true);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setHorizontalScrollMode(ScrollPerPixel);
    m_indent = style()->pixelMetric(QStyle::PM_TreeViewIndentation, nullptr, this);
    // A column's width decides the horizontal bar's range, so the geometry is worked out again
    // before the repaint.
    connect(m_header, &QHeaderView::sectionResized, this, [this] {
        updateGeometries();
        viewport()->update();
    });
    // updateGeometries itself asks the header to update its geometry, which can bring this signal
    // back while it runs; m_inGeometries ends that loop.
    connect(m_header, &QHeaderView::geometriesChanged, this, [this] { updateGeometries(); });
}

LiveTreeView::~LiveTreeView()
{
    // The header outlives this part of the view (QWidget deletes its children later) and tells
    // of its geometry while it is hidden then.
    disconnect(m_header, nullptr, this, nullptr);
}

void LiveTreeView::setModel(QAbstractItemModel* model)
{
    // Setting the same model again keeps the open rows, the scroll position and the measured
    // height.
    if (model == this->model())
        return;
    // Drops the lambdas connected below for the old model. Left in place, the old model's
    // destruction would take the rows away from the new one.
    if (this->model() != nullptr)
        disconnect(this->model(), nullptr, this, nullptr);
    m_rows.setModel(model);
    m_top = 0;
    m_topOffset = 0;
    m_uniformHeight = -1;
    m_anchor = QPersistentModelIndex();
    m_pressed = QPersistentModelIndex();
    // The header needs the new model before the base call: QAbstractItemView::setModel creates a
    // selection model and passes it to setSelectionModel, which hands it on to the header, and a
    // view refuses a selection model made for another model.
    m_header->setModel(model);
    // The base class calls reset() from here, which counts rows and works out the scroll range, so
    // m_rows must already know the new model and the old position must be gone.
    QAbstractItemView::setModel(model);
    if (model != nullptr) {
        // Rows that moved under open rows: the open rows are found again by index.
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { modelRowsChanged(); });
        connect(model, &QAbstractItemModel::rowsMoved, this, [this] { modelRowsChanged(); });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { modelRowsChanged(); });
        // A model deleted before the view leaves it without rows, not with a dangling model.
        connect(model, &QObject::destroyed, this, [this] {
            m_rows.setModel(nullptr);
            m_top = 0;
            m_topOffset = 0;
        });
    }
    updateGeometries();
}

void LiveTreeView::setSelectionModel(QItemSelectionModel* selectionModel)
{
    m_header->setSelectionModel(selectionModel);
    QAbstractItemView::setSelectionModel(selectionModel);
}

void LiveTreeView::setHeaderHidden(bool hide)
{
    m_header->setHidden(hide);
    updateGeometries();
}

bool LiveTreeView::isHeaderHidden() const
{
    return m_header->isHidden();
}

void LiveTreeView::setUniformRowHeights(bool uniform)
{
    m_uniformRows = uniform;
    // -1 means not measured yet; rowHeight measures the first row when it is next asked.
    m_uniformHeight = -1;
    updateGeometries();
    viewport()->update();
}

void LiveTreeView::setRootIsDecorated(bool show)
{
    m_rootDecorated = show;
    viewport()->update();
}

void LiveTreeView::setIndentation(int pixels)
{
    m_indent = pixels;
    viewport()->update();
}

// --- open rows -------------------------------------------------------------------------------

bool LiveTreeView::isExpanded(const QModelIndex& index) const
{
    // Open rows are kept by their column 0 index, so an index from another column is first moved
    // there. expand and collapse do the same.
    return index.isValid() && m_rows.isOpen(index.sibling(index.row(), 0));
}

void LiveTreeView::setExpanded(const QModelIndex& index, bool expand)
{
    if (expand)
        this->expand(index);
    else
        collapse(index);
}

// Opens a row and then brings the scroll range up to date before telling anyone, so that a slot on
// expanded finds the view's positions consistent. An index of another model, a row flagged as
// never having children, or a row for which setOpen answers false ends the call without a repaint
// or a signal.
void LiveTreeView::expand(const QModelIndex& index)
{
    if (!index.isValid() || index.model() != model())
        return;
    const QModelIndex row = index.sibling(index.row(), 0);
    if (model()->flags(row) & Qt::ItemNeverHasChildren)
        return;
    if (!m_rows.setOpen(row, true))
        return;
    updateScrollRange();
    viewport()->update();
    emit expanded(row);
}

void LiveTreeView::collapse(const QModelIndex& index)
{
    if (!index.isValid() || index.model() != model())
        return;
    const QModelIndex row = index.sibling(index.row(), 0);
    if (!m_rows.setOpen(row, false))
        return;
    updateScrollRange();
    viewport()->update();
    emit collapsed(row);
}

void LiveTreeView::toggle(const QModelIndex& index)
{
    setExpanded(index, !isExpanded(index));
}

// Brings m_rows up to date with the model before positions are used. Positions shift when rows
// come or go, so methods that turn points or indexes into positions call this first. The scroll
// range depends on the row count and follows any change, which is why a const method has to cast
// constness away here.
void LiveTreeView::syncRows() const
{
    if (m_rows.refresh())
        const_cast<LiveTreeView*>(this)->updateScrollRange();
}

// Row positions from before the change mean nothing afterwards, so m_rows is rebuilt first; the
// geometry and scroll range then count the rebuilt rows and pull the top back if it lies past the
// new bottom.
void LiveTreeView::modelRowsChanged()
{
    m_rows.rebuild();
    updateGeometries();
    viewport()->update();
}

void LiveTreeView::reset()
{
    // Everything that refers to the old rows goes before the base class resets, so that nothing it
    // calls back into sees positions or indexes from before.
    m_rows.clear();
    m_top = 0;
    m_topOffset = 0;
    m_uniformHeight = -1;
    m_anchor = QPersistentModelIndex();
    m_pressed = QPersistentModelIndex();
    QAbstractItemView::reset();
    updateGeometries();
}

void LiveTreeView::doItemsLayout()
{
    // The result can be ignored here: the base call below runs updateGeometries, which recomputes
    // the scroll range whether or not rows changed. It also measures rows, so the height is
    // forgotten before it.
    m_rows.refresh();
    // A new layout measures the rows anew: the delegate's size hint may have changed.
    m_uniformHeight = -1;
    QAbstractItemView::doItemsLayout();
}

void LiveTreeView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    // The row counts have to include the new rows before updateScrollRange looks for the new
    // bottom.
    m_rows.rowsInserted(parent, start, end);
    QAbstractItemView::rowsInserted(parent, start, end);
    updateScrollRange();
    viewport()->update();
}

void LiveTreeView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles)
{
    // The first row gives every row its height.
    if (!topLeft.parent().isValid() && topLeft.row() == 0)
        m_uniformHeight = -1;
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    viewport()->update();
}

// --- rows and places -------------------------------------------------------------------------

QStyleOptionViewItem LiveTreeView::rowOption() const
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    return option;
#else
    return viewOptions();
#endif
}

// Gives a row's height in pixels, 0 for an invalid index or without a delegate. With uniform rows
// the first row's height is measured once and serves every row until something sets
// m_uniformHeight back to -1.
int LiveTreeView::rowHeight(const QModelIndex& index) const
{
    if (!index.isValid() || itemDelegate() == nullptr)
        return 0;
    if (m_uniformRows && m_uniformHeight > 0)
        return m_uniformHeight;
    QStyleOptionViewItem option = rowOption();
    // The delegates' heights do not depend on the width.
    option.rect.setWidth(-1);
    if (m_uniformRows) {
        const QModelIndex first = model()->index(0, 0);
        m_uniformHeight = first.isValid() ? itemDelegate()->sizeHint(option, first).height() : -1;
        // A first row without a positive height is not taken as the common one; the row asked for
        // is then measured by itself, and the first row is tried again on the next call.
        if (m_uniformHeight > 0)
            return m_uniformHeight;
    }
    return std::max(0, itemDelegate()->sizeHint(option, index).height());
}

int LiveTreeView::rowHeightAt(qint64 position) const
{
    return rowHeight(m_rows.at(position).index);
}

qint64 LiveTreeView::shownRowCount() const
{
    syncRows();
    return m_rows.count();
}

// Finds the top place at which the last row ends exactly at the viewport's lower edge. A place is
// a row position plus the pixels of that row hidden above the viewport. When all the rows fit, the
// result is the very top.
LiveTreeView::Place LiveTreeView::bottomPlace() const
{
    const qint64 total = m_rows.count();
    const int height = viewport()->height();
    if (total == 0 || height <= 0)
        return Place();
    if (m_uniformRows) {
        const qint64 row = rowHeightAt(0);
        if (row <= 0 || total * row <= height)
            return Place();
        // 100 rows of 20 pixels in a viewport of 190 give 2000 - 190 = 1810, so row 90 is on top
        // with 10 of its pixels hidden. The product is taken in 64 bits, as it may exceed int with
        // many rows.
        const qint64 topPixel = total * row - height;
        return Place { topPixel / row, int(topPixel % row) };
    }
    qint64 sum = 0;
    const qint64 stop = std::max<qint64>(0, total - kMaxWalk);
    // Rows of differing height are added up from the last one until they fill the viewport. With
    // rows of 30 in a height of 80, the third from the end brings the sum to 90, and 10 of its
    // pixels stay hidden.
    for (qint64 p = total - 1; p >= stop; --p) {
        sum += rowHeightAt(p);
        if (sum >= height)
            return Place { p, int(sum - height) };
    }
    // Rows of no height (or only a few rows) up to the walk's end: from there, or from the start.
    return Place { stop, 0 };
}

// Finds the top place that puts the upper edge of the row at position the given number of pixels
// below the viewport's top. scrollTo uses it to align a row, scrollByPixels to move up. Where too
// few rows lie above, it stops at the first row.
LiveTreeView::Place LiveTreeView::placeAbove(qint64 position, int pixels) const
{
    if (pixels <= 0)
        return Place { position, 0 };
    if (m_uniformRows) {
        const qint64 row = rowHeightAt(0);
        if (row <= 0)
            return Place { position, 0 };
        // For row 50, 20 pixels high, to sit 170 pixels down: 1000 - 170 = 830, which is row 41
        // with 10 pixels hidden.
        const qint64 top = position * row - pixels;
        if (top <= 0)
            return Place();
        return Place { top / row, int(top % row) };
    }
    qint64 left = pixels;
    qint64 p = position;
    for (int walked = 0; p > 0 && walked < kMaxWalk; ++walked) {
        --p;
        const int h = rowHeightAt(p);
        // The row that covers what is left becomes the top row, and its surplus is hidden. With
        // rows of 30 and 70 pixels to go, the third row up has 10 left to cover and hides 20.
        if (h >= left)
            return Place { p, int(h - left) };
        left -= h;
    }
    return Place { p, 0 };
}

// Sets the top place, held between the first row and m_bottom, then moves the scroll bar to match.
// It relies on m_bottom being current, so updateScrollRange must have run since the rows or the
// viewport last changed.
void LiveTreeView::moveTo(Place place)
{
    // Places compare by row first and by offset only within the same row.
    const bool beyond = place.row > m_bottom.row || (place.row == m_bottom.row && place.offset > m_bottom.offset);
    if (place.row < 0)
        place = Place();
    else if (beyond)
        place = m_bottom;
    // At least one pixel of the top row stays in view; an offset of the whole height would mean
    // the next row.
    if (place.offset > 0)
        place.offset = std::min(place.offset, std::max(0, rowHeightAt(place.row) - 1));
    m_top = place.row;
    m_topOffset = std::max(0, place.offset);
    setScrollBarValue();
    viewport()->update();
}

void LiveTreeView::scrollByPixels(int pixels)
{
    if (pixels == 0)
        return;
    const qint64 total = m_rows.count();
    if (m_uniformRows) {
        const qint64 row = rowHeightAt(0);
        if (row <= 0)
            return;
        // The top is turned into one pixel count and split again: row 5 with 5 pixels hidden, at
        // 20 a row, is 105; 30 more make 135, which is row 6 with 15 hidden.
        const qint64 top = std::max<qint64>(0, m_top * row + m_topOffset + pixels);
        moveTo(Place { top / row, int(top % row) });
        return;
    }
    Place place { m_top, m_topOffset };
    if (pixels > 0) {
        qint64 left = pixels;
        for (int walked = 0; left > 0 && place.row < total && walked < kMaxWalk; ++walked) {
            // The part of the top row still showing is used up first. A row that is passed whole
            // takes its remaining height from the distance, and the next one starts with nothing
            // hidden. Rows of no height take nothing, so the walk limit is what ends a long run of
            // them.
            const int rest = rowHeightAt(place.row) - place.offset;
            if (left < rest) {
                place.offset += int(left);
                left = 0;
            } else {
                left -= std::max(rest, 0);
                ++place.row;
                place.offset = 0;
            }
        }
    } else if (place.offset >= -pixels) {
        place.offset += pixels;
    } else {
        // The hidden part counts towards the distance: with 5 pixels hidden, moving up 12 means 7
        // pixels above this row's upper edge.
        place = placeAbove(place.row, -pixels - place.offset);
    }
    moveTo(place);
}

// Works out the bottom place again and fits the bar and the top place to it. It must run after any
// change of the row count, the row heights or the viewport's height, as moveTo and the bar's
// conversions depend on m_bottom and m_barSlots.
void LiveTreeView::updateScrollRange()
{
    QScrollBar* bar = verticalScrollBar();
    const Place oldBottom = m_bottom;
    m_bottom = bottomPlace();
    // One more step than rows above the bottom place when the last row ends mid-way into a row:
    // the bar's maximum is the bottom itself.
    m_barSlots = m_bottom.row + (m_bottom.offset > 0 ? 1 : 0);
    const int maximum = int(std::min(m_barSlots, kBarLimit));
    // At least 1, since the page size below divides by it and a row may have no height.
    const int rowHeightOnTop = std::max(1, rowHeightAt(m_top));
    qint64 page = std::max(1, viewport()->height() / rowHeightOnTop);
    if (m_barSlots > kBarLimit)
        page = std::max<qint64>(1, page * kBarLimit / m_barSlots);
    // setRange may change the bar's value, which comes back through scrollContentsBy. The flag
    // keeps that call from deriving a new top row from a bar that is only half set up.
    m_settingBar = true;
    bar->setRange(0, maximum);
    bar->setPageStep(int(page));
    bar->setSingleStep(1);
    m_settingBar = false;
    // (A view whose rows all fitted was at its top, not at a bottom.)
    const bool wasAtBottom
        = (oldBottom.row > 0 || oldBottom.offset > 0) && m_top == oldBottom.row && m_topOffset == oldBottom.offset;
    const bool beyond = m_top > m_bottom.row || (m_top == m_bottom.row && m_topOffset > m_bottom.offset);
    // With 100 rows of 20, shrinking the viewport from 190 to 185 moves the bottom from row 90,
    // offset 10, to row 90, offset 15, and the view goes along. Rows added at the end move the
    // bottom to a later row, and the top then stays put: following them takes a scrollToBottom.
    if (beyond || (wasAtBottom && m_bottom.row == oldBottom.row)) {
        // Past the new bottom (rows went away), or at a bottom that only moved within its top
        // row: the bottom, which the bar's maximum stands for.
        m_top = m_bottom.row;
        m_topOffset = m_bottom.offset;
        viewport()->update();
    }
    setScrollBarValue();
}

void LiveTreeView::setScrollBarValue()
{
    QScrollBar* bar = verticalScrollBar();
    const bool atBottom = m_top == m_bottom.row && m_topOffset == m_bottom.offset;
    // With the bottom at row 90 and 10 pixels hidden there are 91 slots: row 90 shown whole is
    // value 90, and the bottom itself is 91.
    const qint64 slot = atBottom ? m_barSlots : std::min(m_top, m_barSlots);
    qint64 value = slot;
    // Long ranges are scaled to the bar's limit. The product is taken in long double, because a
    // slot of 2^33 times 2^30 would already overflow 64 bits.
    if (m_barSlots > kBarLimit)
        value = atBottom ? kBarLimit : qint64((long double)(slot)*kBarLimit / m_barSlots);
    // Scaling loses precision, so the value must not be read back as the position. With 2^31
    // slots, top row 11 shows as value 5, and value 5 would read back as row 10; the flag makes
    // scrollContentsBy leave m_top alone.
    m_settingBar = true;
    bar->setValue(int(value));
    m_settingBar = false;
}

// Receives every move of either scroll bar. Horizontal moves go to the header, whose offset the
// cells are placed by. A vertical move sets the top place from the bar's value, unless this class
// set that value itself to match a place already chosen.
void LiveTreeView::scrollContentsBy(int dx, int dy)
{
    if (dx != 0)
        m_header->setOffset(horizontalScrollBar()->value());
    if (dy != 0 && !m_settingBar) {
        // The user moved the bar (or scrollToBottom did): the place its value stands for.
        QScrollBar* bar = verticalScrollBar();
        const qint64 value = bar->value();
        qint64 slot = value;
        // The bar's maximum is mapped to the last slot directly rather than by rounding, so
        // dragging it to the end reaches the true bottom.
        if (m_barSlots > kBarLimit)
            slot = value >= bar->maximum() ? m_barSlots : qint64((long double)(value)*m_barSlots / kBarLimit);
        if (slot >= m_barSlots) {
            m_top = m_bottom.row;
            m_topOffset = m_bottom.offset;
        } else {
            m_top = slot;
            m_topOffset = 0;
        }
    }
    viewport()->update();
}

// Makes room for the header above the viewport, places it there and then sets both scroll bars.
// The order matters: the margins change the viewport's size, which the header's rectangle, the
// bottom place and the horizontal range are all taken from.
void LiveTreeView::updateGeometries()
{
    if (m_inGeometries)
        return;
    m_inGeometries = true;
    int headerHeight = 0;
    if (!m_header->isHidden()) {
        headerHeight = std::max(m_header->minimumHeight(), m_header->sizeHint().height());
        headerHeight = std::min(headerHeight, m_header->maximumHeight());
    }
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect area = viewport()->geometry();
    m_header->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);
    // The header's updateGeometries is a protected slot, so it is reached by name through the
    // meta-object.
    QMetaObject::invokeMethod(m_header, "updateGeometries");
    updateScrollRange();
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setRange(0, std::max(0, m_header->length() - area.width()));
    horizontal->setPageStep(area.width());
    horizontal->setSingleStep(kWheelLinePixels);
    m_inGeometries = false;
    QAbstractItemView::updateGeometries();
}

// The width left of a row's content. With an indentation of 20, depth 2 gives 60 when top-level
// rows have marks of their own and 40 when they have none.
int LiveTreeView::indentFor(int depth) const
{
    return m_indent * (std::max(0, depth) + (m_rootDecorated ? 1 : 0));
}

// Finds the row at a viewport y by adding up heights from the top row. The three results may be
// null and are left untouched when no row is there, so setSelection can start its positions at -1
// and test them afterwards. Callers synchronise the rows first.
VisibleRows::Row LiveTreeView::rowAtY(int y, int* top, int* height, qint64* position) const
{
    if (y < 0)
        return VisibleRows::Row();
    const qint64 total = m_rows.count();
    qint64 rowTop = -m_topOffset;
    for (qint64 p = m_top; p < total && p - m_top < kMaxWalk; ++p) {
        const VisibleRows::Row row = m_rows.at(p);
        const int h = rowHeight(row.index);
        if (y < rowTop + h) {
            if (top != nullptr)
                *top = int(rowTop);
            if (height != nullptr)
                *height = h;
            if (position != nullptr)
                *position = p;
            return row;
        }
        rowTop += h;
    }
    return VisibleRows::Row();
}

// Gives the y of a row's upper edge, negative for a row above the viewport. With row 90 on top and
// 10 of its 20 pixels hidden, row 92 is at 2 * 20 - 10 = 30.
int LiveTreeView::yOfPosition(qint64 position) const
{
    if (m_uniformRows) {
        const qint64 row = rowHeightAt(0);
        return clamp_y((position - m_top) * row - m_topOffset);
    }
    qint64 y = -m_topOffset;
    int last = 0;
    if (position >= m_top) {
        qint64 p = m_top;
        for (; p < position && p - m_top < kMaxWalk; ++p) {
            last = rowHeightAt(p);
            y += last;
        }
        // Rows beyond the walk count with the last height measured: for a row 5000 below the top,
        // 4096 are measured and 904 are estimated. The result tells the direction reliably, not
        // the exact distance.
        return clamp_y(y + (position - p) * last);
    }
    qint64 p = m_top;
    for (; p > position && m_top - p < kMaxWalk; --p) {
        last = rowHeightAt(p - 1);
        y -= last;
    }
    return clamp_y(y - (p - position) * last);
}

QModelIndex LiveTreeView::indexAt(const QPoint& point) const
{
    syncRows();
    const VisibleRows::Row row = rowAtY(point.y());
    if (!row.index.isValid())
        return QModelIndex();
    const int left = m_header->sectionViewportPosition(0);
    // Hits count in column 0 only, but across its whole width, so a point in the indentation left
    // of the text still finds the row.
    if (point.x() < left || point.x() >= left + m_header->sectionSize(0))
        return QModelIndex();
    return row.index;
}

QRect LiveTreeView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model() || index.column() != 0)
        return QRect();
    syncRows();
    // A row below a closed parent has no position and so no rectangle.
    const qint64 position = m_rows.positionOf(index);
    if (position < 0)
        return QRect();
    int depth = 0;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
        ++depth;
    const int indent = indentFor(depth);
    return QRect(m_header->sectionViewportPosition(0) + indent, yOfPosition(position),
        m_header->sectionSize(0) - indent, rowHeight(index));
}

void LiveTreeView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model())
        return;
    // Each expand shifts the rows below it, so the row's position is looked up only after all its
    // ancestors are open.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
        if (!isExpanded(parent))
            expand(parent);
    }
    syncRows();
    const qint64 position = m_rows.positionOf(index);
    if (position < 0)
        return;
    const int height = viewport()->height();
    const int row = rowHeight(index);
    const int y = yOfPosition(position);
    // EnsureVisible turns into the smallest move that shows the row whole: to the top if it begins
    // above the viewport, to the bottom if it ends below, and none if it already fits.
    if (hint == EnsureVisible) {
        if (position < m_top || y < 0)
            hint = PositionAtTop;
        else if (y + row > height)
            hint = PositionAtBottom;
        else
            return;
    }
    Place place;
    switch (hint) {
    case PositionAtTop:
        place = Place { position, 0 };
        break;
    case PositionAtBottom:
        // A row taller than the viewport cannot have rows above it here; it becomes the top row
        // itself, with enough hidden for its lower edge to meet the viewport's.
        place = row > height ? Place { position, row - height } : placeAbove(position, height - row);
        break;
    case PositionAtCenter:
        // For a row taller than the viewport the distance is negative, and placeAbove then puts
        // its upper edge at the top.
        place = placeAbove(position, (height - row) / 2);
        break;
    case EnsureVisible:
        return;
    }
    moveTo(place);
}

QModelIndex LiveTreeView::indexAbove(const QModelIndex& index) const
{
    syncRows();
    const qint64 position = m_rows.positionOf(index);
    return position > 0 ? m_rows.at(position - 1).index : QModelIndex();
}

QModelIndex LiveTreeView::indexBelow(const QModelIndex& index) const
{
    syncRows();
    const qint64 position = m_rows.positionOf(index);
    return position >= 0 ? m_rows.at(position + 1).index : QModelIndex();
}

int LiveTreeView::horizontalOffset() const
{
    return m_header->offset();
}

int LiveTreeView::verticalOffset() const
{
    // The vertical position is kept as a row and an offset in m_top and m_topOffset, since its
    // pixel count may not fit an int.
    return 0;
}

bool LiveTreeView::isIndexHidden(const QModelIndex&) const
{
    return false;
}

// The base class would search the model's rows for the typed text; letters typed in this view do
// nothing instead.
void LiveTreeView::keyboardSearch(const QString&) { }

int LiveTreeView::sizeHintForRow(int row) const
{
    return model() != nullptr ? rowHeight(model()->index(row, 0)) : -1;
}

int LiveTreeView::sizeHintForColumn(int column) const
{
    if (model() == nullptr || itemDelegate() == nullptr || column != 0)
        return -1;
    // The rows on screen only: measuring every row of a long capture would take minutes.
    syncRows();
    const QStyleOptionViewItem option = rowOption();
    int widest = -1;
    qint64 y = -m_topOffset;
    for (qint64 p = m_top; p < m_rows.count() && y < viewport()->height(); ++p) {
        const VisibleRows::Row row = m_rows.at(p);
        widest = std::max(widest, itemDelegate()->sizeHint(option, row.index).width() + indentFor(row.depth));
        // A row of no height still counts one pixel, so the viewport's height bounds the number of
        // rows measured.
        y += std::max(1, rowHeight(row.index));
    }
    return widest;
}

// --- selection -------------------------------------------------------------------------------

void LiveTreeView::selectBetween(
    const QModelIndex& a, const QModelIndex& b, QItemSelectionModel::SelectionFlags command)
{
    syncRows();
    qint64 from = m_rows.positionOf(a);
    qint64 to = m_rows.positionOf(b);
    // With either end hidden under a closed row there is no range of positions to select, so the
    // command applies to b alone.
    if (from < 0 || to < 0) {
        selectionModel()->select(QItemSelection(b, b), command);
        return;
    }
    if (from > to)
        std::swap(from, to);
    QItemSelection selection;
    // A selection range must lie under one parent, so the span is split into runs of siblings. A
    // long capture then costs one range per run rather than one per row.
    m_rows.forEachRun(from, to, [this, &selection](const QModelIndex& parent, int first, int last) {
        selection.append(QItemSelectionRange(model()->index(first, 0, parent), model()->index(last, 0, parent)));
    });
    selectionModel()->select(selection, command);
}

void LiveTreeView::selectAll()
{
    if (model() == nullptr || selectionModel() == nullptr || selectionMode() == SingleSelection
        || selectionMode() == NoSelection)
        return;
    syncRows();
    QItemSelection selection;
    m_rows.forEachRun(0, m_rows.count() - 1, [this, &selection](const QModelIndex& parent, int first, int last) {
        selection.append(QItemSelectionRange(model()->index(first, 0, parent), model()->index(last, 0, parent)));
    });
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void LiveTreeView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    if (selectionModel() == nullptr)
        return;
    syncRows();
    const QRect area = rect.normalized();
    qint64 first = -1;
    qint64 last = -1;
    rowAtY(std::max(0, area.top()), nullptr, nullptr, &first);
    // The rectangle begins below the last row. An empty selection still goes through with the
    // command, so that one with a Clear in it clears.
    if (first < 0) {
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    rowAtY(area.bottom(), nullptr, nullptr, &last);
    // The rectangle reaches below the last row, so the selection runs to the end.
    if (last < 0)
        last = m_rows.count() - 1;
    selectBetween(m_rows.at(first).index, m_rows.at(last).index, command);
}

QRegion LiveTreeView::visualRegionForSelection(const QItemSelection& selection) const
{
    // A selection may span a billion rows: the screen is repainted whole instead of measured.
    return selection.isEmpty() ? QRegion() : QRegion(viewport()->rect());
}

// Makes index current and selects as command says. A command with the Current flag, as Shift gives
// in extended selection, selects from m_anchor to index and keeps the anchor, so that repeated
// Shift moves grow or shrink one range. Any other command makes index the new anchor.
void LiveTreeView::moveCurrent(const QModelIndex& index, QItemSelectionModel::SelectionFlags command)
{
    if (command & QItemSelectionModel::Current) {
        // Must come before the current index changes: without an anchor, the range starts at the
        // row that was current until now.
        if (!m_anchor.isValid())
            m_anchor = currentIndex().isValid() ? QPersistentModelIndex(currentIndex()) : QPersistentModelIndex(index);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        selectBetween(m_anchor, index, command);
        return;
    }
    selectionModel()->setCurrentIndex(index, command);
    m_anchor = index;
}

// --- painting --------------------------------------------------------------------------------

void LiveTreeView::paintEvent(QPaintEvent* event)
{
    // This may move m_top through updateScrollRange, so it comes before any position is read.
    syncRows();
    QPainter painter(viewport());
    if (model() == nullptr || itemDelegate() == nullptr)
        return;
    const QRect area = event->rect();
    // One option for every row: building it asks the widget for palette, font and style.
    const QStyleOptionViewItem base = rowOption();
    QStyleOptionViewItem option = base;
    const QStyle::State state = option.state;
    const int width = viewport()->width();
    const qint64 total = m_rows.count();
    qint64 y = -m_topOffset;
    for (qint64 p = m_top; p < total && y <= area.bottom() && p - m_top < kMaxWalk; ++p) {
        const VisibleRows::Row row = m_rows.at(p);
        if (!row.index.isValid())
            break;
        const int height = rowHeight(row.index);
        // Rows above the area to repaint are measured, as the rows below are placed by their
        // heights, but not drawn.
        if (y + height > area.top()) {
            option.rect = QRect(0, int(y), width, height);
            option.state = state;
            option.state.setFlag(QStyle::State_Open, row.open);
            option.state.setFlag(QStyle::State_Children, model()->hasChildren(row.index));
            option.state.setFlag(QStyle::State_Sibling, row.moreSiblings);
            drawRow(&painter, option, base, row, p);
        }
        y += height;
    }
}

// Draws one row in the width of column 0. The option arrives with the row's rectangle and its
// open, children and sibling states; base is the unchanged option, which the branch marks start
// from because opt is altered on the way.
void LiveTreeView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QStyleOptionViewItem& base,
    const VisibleRows::Row& row, qint64 position) const
{
    const QModelIndex& index = row.index;
    QStyleOptionViewItem opt = option;
    const int y = option.rect.y();
    const int height = option.rect.height();
    const int left = m_header->sectionViewportPosition(0);
    const int width = m_header->sectionSize(0);
    opt.showDecorationSelected = (selectionBehavior() & SelectRows) || option.showDecorationSelected;
    opt.viewItemPosition = QStyleOptionViewItem::OnlyOne;
    const bool selected = selectionModel()->isSelected(index);
    opt.state.setFlag(QStyle::State_Selected, selected);
    if (hasFocus() && currentIndex() == index)
        opt.state |= QStyle::State_HasFocus;
    opt.state.setFlag(QStyle::State_MouseOver, false);
    if (option.state & QStyle::State_Enabled) {
        QPalette::ColorGroup group = QPalette::Inactive;
        if ((model()->flags(index) & Qt::ItemIsEnabled) == 0) {
            opt.state &= ~QStyle::State_Enabled;
            group = QPalette::Disabled;
        } else if (opt.state & QStyle::State_Active) {
            group = QPalette::Active;
        }
        opt.palette.setCurrentColorGroup(group);
    }
    // Stripes follow the position on screen order, not the row number under the parent, so they
    // alternate across levels too.
    if (alternatingRowColors())
        opt.features.setFlag(QStyleOptionViewItem::Alternate, position & 1);

    // The branch marks' room first (its selection background, as the style draws it), then the
    // item's background, the marks, and the item itself through the delegate.
    const int indent = indentFor(row.depth);
    const QRect branches(left, y, indent, height);
    // A deep row may be indented past the column: depth 10 at 20 pixels with root marks needs 220,
    // which a column of 150 would let spill over.
    const bool clip = branches.width() > width;
    if (clip) {
        painter->save();
        painter->setClipRect(QRect(left, y, width, height));
    }
    opt.rect = branches;
    if (style()->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, &opt, this))
        style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &opt, painter, this);
    const QStyle::State withSelection = opt.state;
    // The item's own background is drawn unselected here; the selected state returns before the
    // delegate paints, which draws the selection itself.
    opt.state &= ~QStyle::State_Selected;
    opt.rect.setRect(left + indent, y, width - indent, height);
    style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &opt, painter, this);
    opt.state = withSelection;
    if (m_indent != 0)
        drawBranches(painter, branches, base, row, selected, option.state & QStyle::State_Children);
    if (clip)
        painter->restore();
    itemDelegate()->paint(painter, opt, index);
}

// Draws the marks from right to left, one indentation per level. The rectangle starts just right
// of the branch area and moves left before each mark: at depth 2 with an indentation of 20 and
// root marks, the row's own mark is at 40 and its ancestors' lines are at 20 and 0.
void LiveTreeView::drawBranches(QPainter* painter, const QRect& rect, const QStyleOptionViewItem& base,
    const VisibleRows::Row& row, bool selected, bool children) const
{
    // Without root decoration, level 0 has no column of its own, so the marks stop at level 1.
    const int outer = m_rootDecorated ? 0 : 1;
    int level = row.depth;
    QRect primitive(rect.right() + 1, rect.top(), m_indent, rect.height());
    QStyleOptionViewItem opt = base;
    QStyle::State extra = QStyle::State_None;
    if (isEnabled())
        extra |= QStyle::State_Enabled;
    if (hasFocus())
        extra |= QStyle::State_Active;
    if (selected)
        extra |= QStyle::State_Selected;
    if (level >= outer) {
        // The row's own mark: whether it has children, is open, has rows after it.
        primitive.moveLeft(primitive.left() - m_indent);
        opt.rect = primitive;
        opt.state = QStyle::State_Item | extra;
        opt.state.setFlag(QStyle::State_Sibling, row.moreSiblings);
        opt.state.setFlag(QStyle::State_Children, children);
        opt.state.setFlag(QStyle::State_Open, row.open);
        style()->drawPrimitive(QStyle::PE_IndicatorBranch, &opt, painter, this);
    }
    // Then the lines of the levels above, where the ancestor has rows after it.
    for (--level; level >= outer; --level) {
        primitive.moveLeft(primitive.left() - m_indent);
        opt.rect = primitive;
        opt.state = extra;
        // Bit n of ancestorsWithMore belongs to level n. The test on 64 keeps the shift within the
        // word; deeper levels get no line.
        opt.state.setFlag(QStyle::State_Sibling, level < 64 && (row.ancestorsWithMore >> level) & 1);
        style()->drawPrimitive(QStyle::PE_IndicatorBranch, &opt, painter, this);
    }
}

// --- mouse, keys, wheel ----------------------------------------------------------------------

bool LiveTreeView::onBranchMark(const QPoint& point, const VisibleRows::Row& row) const
{
    if (!row.index.isValid() || row.depth < (m_rootDecorated ? 0 : 1) || m_indent <= 0)
        return false;
    const int right = m_header->sectionViewportPosition(0) + indentFor(row.depth);
    return point.x() >= right - m_indent && point.x() < right && model()->hasChildren(row.index);
}

void LiveTreeView::mousePressEvent(QMouseEvent* event)
{
    syncRows();
    m_clearOnRelease = false;
    m_releaseFromDoubleClick = false;
    const QPoint point = event->pos();
    const VisibleRows::Row row = rowAtY(point.y());
    if (event->button() == Qt::LeftButton && onBranchMark(point, row)) {
        // With no pressed row, the release that follows is not taken for a click, so opening a row
        // by its mark neither selects nor activates it.
        m_pressed = QPersistentModelIndex();
        toggle(row.index);
        return;
    }
    const QModelIndex index = indexAt(point);
    m_pressed = index;
    // Worked out before the current row moves, since the command depends on what is selected at
    // the time of the press.
    const QItemSelectionModel::SelectionFlags command = selectionCommand(index, event);
    if (!index.isValid()) {
        if (command & QItemSelectionModel::Clear)
            clearSelection();
        return;
    }
    // A click on a row already selected keeps the selection until the button comes up, as in
    // Qt's views; the right button keeps it for the rows' menu.
    m_clearOnRelease = event->button() == Qt::LeftButton && command == QItemSelectionModel::NoUpdate
        && event->modifiers() == Qt::NoModifier;
    // The row clicked stays where it is, even when only part of it shows.
    const bool autoScroll = hasAutoScroll();
    setAutoScroll(false);
    moveCurrent(index, command);
    setAutoScroll(autoScroll);
    m_dragSelecting = event->button() == Qt::LeftButton
        && (selectionMode() == ExtendedSelection || selectionMode() == MultiSelection);
    emit pressed(index);
}

void LiveTreeView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragSelecting || !(event->buttons() & Qt::LeftButton))
        return;
    const int height = viewport()->height();
    QPoint point = event->pos();
    // Past an edge: one row further that way per move.
    if (point.y() < 0)
        scrollByPixels(-std::max(1, rowHeightAt(std::max<qint64>(0, m_top - 1))));
    else if (point.y() >= height)
        scrollByPixels(std::max(1, rowHeightAt(m_top)));
    // The point is brought back inside the viewport, and to an x within column 0, so that a drag
    // past any edge or off to the side still finds a row.
    point.setY(std::max(0, std::min(point.y(), height - 1)));
    point.setX(m_header->sectionViewportPosition(0) + indentFor(0));
    const QModelIndex index = indexAt(point);
    if (!index.isValid() || index == currentIndex())
        return;
    // Once the drag has reached another row, the release must not reduce the selection to one row.
    m_clearOnRelease = false;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (m_anchor.isValid())
        selectBetween(m_anchor, index, selectionCommand(index, event));
}

void LiveTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    // A click is a release on the row that was pressed. The release ending a double click does not
    // count, or clicked would be emitted a second time.
    const bool click = index.isValid() && index == m_pressed && !m_releaseFromDoubleClick;
    if (click && m_clearOnRelease) {
        // This is the selection the press put off: the row stays selected alone and becomes the
        // start of later Shift ranges.
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_anchor = index;
    }
    m_clearOnRelease = false;
    m_dragSelecting = false;
    m_releaseFromDoubleClick = false;
    if (!click)
        return;
    if (event->button() == Qt::LeftButton)
        emit clicked(index);
    // In styles that activate on a single click the release does it, for any button but the right
    // one; in the others mouseDoubleClickEvent does.
    if (event->button() != Qt::RightButton
        && style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, this))
        emit activated(index);
}

void LiveTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    syncRows();
    const VisibleRows::Row row = rowAtY(event->pos().y());
    if (onBranchMark(event->pos(), row))
        return; // the press before it opened or closed the row
    const QModelIndex index = indexAt(event->pos());
    // The two presses hit different rows, so this one is handled as a first press on the new row.
    if (!index.isValid() || index != m_pressed) {
        mousePressEvent(event);
        return;
    }
    const QPersistentModelIndex persistent = index;
    m_releaseFromDoubleClick = true;
    // A handler may change the model (or run a dialog): the index is kept persistent.
    emit doubleClicked(persistent);
    if (!persistent.isValid())
        return;
    if (event->button() == Qt::LeftButton
        && !style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, this))
        emit activated(persistent);
    // Checked again, because a slot on activated may have removed the row as well.
    if (m_expandsOnDoubleClick && persistent.isValid() && model()->hasChildren(persistent))
        toggle(persistent);
}

// Returns the row a key leads to without making it current; keyPressEvent does that. Left and
// Right may open or close the current row on the way, and then return that same row so that
// nothing moves.
QModelIndex LiveTreeView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    syncRows();
    const qint64 total = m_rows.count();
    if (total == 0)
        return QModelIndex();
    QModelIndex current = currentIndex();
    if (!current.isValid())
        return m_rows.at(cursorAction == MoveEnd ? total - 1 : 0).index;
    // A current row under a closed row moves from the open row above it.
    qint64 position = m_rows.positionOf(current);
    while (position < 0 && current.parent().isValid()) {
        current = current.parent();
        position = m_rows.positionOf(current);
    }
    if (position < 0)
        return m_rows.at(0).index;
    // A viewport of 190 pixels with rows of 20 pages by 9 rows; both lower limits of 1 keep the
    // division valid and the page from being empty.
    const qint64 page = std::max(1, viewport()->height() / std::max(1, rowHeight(current)));
    qint64 next = position;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        next = position - 1;
        break;
    case MoveDown:
    case MoveNext:
        next = position + 1;
        break;
    case MovePageUp:
        next = position - page;
        break;
    case MovePageDown:
        next = position + page;
        break;
    case MoveHome:
        next = 0;
        break;
    case MoveEnd:
        next = total - 1;
        break;
    case MoveLeft:
        if (isExpanded(current)) {
            collapse(current);
            return current;
        }
        // On a closed row Left goes to the parent; a top-level row stays where it is.
        return current.parent().isValid() ? current.parent() : current;
    case MoveRight:
        if (!isExpanded(current) && model()->hasChildren(current)) {
            expand(current);
            return current;
        }
        // A row can be open without having rows yet, as hasChildren and rowCount are separate
        // questions to the model, so the first child is taken only if there is one.
        if (isExpanded(current) && model()->rowCount(current) > 0)
            return model()->index(0, 0, current);
        return current;
    }
    // Steps past either end stop there: Page Down by 9 from position 95 of 100 gives 104 and lands
    // on 99.
    return m_rows.at(std::max<qint64>(0, std::min(total - 1, next))).index;
}

// Handles the moving keys here rather than in the base class, so that Shift ranges go through
// moveCurrent and are selected by position. Plus and Minus open and close the current row without
// moving.
void LiveTreeView::keyPressEvent(QKeyEvent* event)
{
    CursorAction action;
    switch (event->key()) {
    case Qt::Key_Up:
        action = MoveUp;
        break;
    case Qt::Key_Down:
        action = MoveDown;
        break;
    case Qt::Key_PageUp:
        action = MovePageUp;
        break;
    case Qt::Key_PageDown:
        action = MovePageDown;
        break;
    case Qt::Key_Home:
        action = MoveHome;
        break;
    case Qt::Key_End:
        action = MoveEnd;
        break;
    case Qt::Key_Left:
        action = MoveLeft;
        break;
    case Qt::Key_Right:
        action = MoveRight;
        break;
    case Qt::Key_Plus:
        expand(currentIndex());
        event->accept();
        return;
    case Qt::Key_Minus:
        collapse(currentIndex());
        event->accept();
        return;
    default:
        // Space, Ctrl+A, Copy and the rest, as every item view has them.
        QAbstractItemView::keyPressEvent(event);
        return;
    }
    event->accept();
    const QModelIndex current = currentIndex();
    const QModelIndex next = moveCursor(action, event->modifiers());
    // Nothing moved, at an end of the list or after Left or Right opened or closed the row, so the
    // selection and the anchor stay as they are.
    if (!next.isValid() || next == current)
        return;
    moveCurrent(next, selectionCommand(next, event));
}

void LiveTreeView::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // A purely horizontal turn is left to the base class.
    if (delta == 0) {
        QAbstractItemView::wheelEvent(event);
        return;
    }
    event->accept();
    // The remainder gathers small turns until they make a step. At 3 lines a notch, a full notch
    // of 120 adds 360, which is 3 rows; a touchpad's 15 adds 45, which moves nothing yet but is
    // kept.
    m_wheelRemainder += delta * QApplication::wheelScrollLines();
    if (verticalScrollMode() == ScrollPerItem) {
        const int rows = m_wheelRemainder / kWheelNotch;
        m_wheelRemainder -= rows * kWheelNotch;
        // A positive turn moves towards the first row. The offset of 0 aligns the top row whole,
        // and moveTo stops at the bottom.
        if (rows != 0)
            moveTo(Place { std::max<qint64>(0, m_top - rows), 0 });
        return;
    }
    const int line = m_uniformRows ? std::max(1, rowHeightAt(0)) : kWheelLinePixels;
    const int pixels = int(qint64(m_wheelRemainder) * line / kWheelNotch);
    // Only the angle that became whole pixels is taken off. With a line of 20 pixels, 360 gives 60
    // pixels and leaves 0, while 3 gives half a pixel, moves nothing and stays for the next event.
    m_wheelRemainder -= int(qint64(pixels) * kWheelNotch / line);
    scrollByPixels(-pixels);
}
