// SPDX-License-Identifier: BSD-3-Clause
// The live capture's tree view against QTreeView, the view it replaces: after each tick of
// appended rows, rows gaining children after they were announced, rows opened and a filter
// change, both show the same rows in the same places, painted alike; the same clicks and keys
// select, open and move alike. Then what QTreeView cannot do: a hundred million top-level rows
// (and two billion) in a stand-in model, scrolled to the end and opened deep down, with the view
// keeping nothing per row; and rows taller than the screen read whole.
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTreeView>
#include <QWheelEvent>
#include <algorithm>
#include <gtest/gtest.h>
#include <malloc.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/live_tree_view.h"
#include "tests/app/stand_in_tree_model.h"
#include "tests/support/temp_cwd.h"
#include "tests/views/model_fixture.h"
#include "tests/views/row_fixtures.h"
#include "views/largetreemodel.h"
#include "views/tabledelegate.h"

namespace
{

// Counts the children questions a view asks, which a full layout asks of every row.
class CountingModel : public LargeTreeModel
{
public:
    using LargeTreeModel::LargeTreeModel;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override
    {
        ++childQuestions;
        return LargeTreeModel::hasChildren(parent);
    }
    mutable int childQuestions = 0;
};

struct Rows {
    TempCwd cwd; // first: the model's files live in it
    CountingModel model { "v.tavlo", "i.tavlo" };
    int named = 0;

    // A top-level row named "p<n>", with `children` rows under it.
    RowHandle top(int children)
    {
        const std::string name = "p" + std::to_string(named++);
        const RowHandle row = model.appendRowPar_KV_P(make_pairs(named_info(name)), make_pairs(named_values(name)), 0);
        for (int i = 0; i < children; ++i)
            under(row);
        return row;
    }
    void under(const RowHandle& parent)
    {
        const std::string name = "c" + std::to_string(named++);
        model.appendRowUnder_KV_P(parent, make_pairs(named_info(name)), make_pairs(named_values(name)), 0);
    }
};

template <typename View>
void show_rows(View* view, QAbstractItemModel* model, QAbstractItemDelegate* delegate, int rows)
{
    view->setModel(model);
    view->setItemDelegate(delegate);
    view->setUniformRowHeights(true);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // 50 px a row of screen: the sizes these comparisons were worked out at, kept apart from
    // the window's row height so that a change there moves no row across an edge here.
    view->setFixedSize(420, rows * 50);
}

// The view's screen as it looks with the keyboard focus (which shows on the current row).
QImage screen_with_focus(QAbstractItemView* view)
{
    view->setFocus();
    QCoreApplication::processEvents();
    return view->viewport()->grab().toImage();
}

// Every row each view walks through (from the first row, by indexBelow) with its top edge.
template <typename View> std::vector<std::pair<quintptr, int>> walk(View& view, QAbstractItemModel& model)
{
    std::vector<std::pair<quintptr, int>> seen;
    for (QModelIndex at = model.index(0, 0); at.isValid(); at = view.indexBelow(at))
        seen.emplace_back(at.internalId(), view.visualRect(at).top());
    return seen;
}

class LiveTreeViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(&live);
        layout->addWidget(&plain);
        show_rows(&live, &rows.model, new TableDelegate(&live), 8);
        show_rows(&plain, &rows.model, new TableDelegate(&plain), 8);
        window.show();
    }
    // Announces the new rows and follows them, as the refresh tick does.
    void tick()
    {
        rows.model.update_data_rows(rows.model.rowCount(), rows.model.rowCount(0));
        live.scrollToBottom();
        plain.scrollToBottom();
    }
    void scroll_both_to(const QModelIndex& index)
    {
        live.scrollTo(index, QAbstractItemView::PositionAtTop);
        plain.scrollTo(index, QAbstractItemView::PositionAtTop);
    }
    // The rows walked, the top row and the bottom, then both screens pixel by pixel.
    void expect_same(const std::string& step)
    {
        QCoreApplication::processEvents();
        EXPECT_EQ(walk(live, rows.model), walk(plain, rows.model)) << step;
        // QTreeView's bar counts pixels, this view's rows.
        const QScrollBar* pixels = plain.verticalScrollBar();
        EXPECT_EQ(live.topRowPosition(), pixels->value() / TableDelegate::kRowHeight) << step;
        EXPECT_EQ(live.verticalScrollBar()->value() == live.verticalScrollBar()->maximum(),
            pixels->value() == pixels->maximum())
            << step;
        EXPECT_EQ(live.verticalScrollBar()->maximum() > 0, pixels->maximum() > 0) << step;
        EXPECT_TRUE(screen_with_focus(&live) == screen_with_focus(&plain)) << step;
    }

    Rows rows;
    QWidget window; // one window for both, so that both are painted as active or inactive alike
    LiveTreeView live;
    QTreeView plain;
};

TEST_F(LiveTreeViewTest, ShowsWhatQTreeViewShowsTickAfterTick)
{
    std::vector<RowHandle> tops;
    for (int i = 0; i < 30; ++i)
        tops.push_back(rows.top(i % 3));
    tick();
    expect_same("first rows");

    for (int i = 0; i < 20; ++i)
        tops.push_back(rows.top(i % 2));
    tick();
    expect_same("rows appended");

    // The last row was announced without children; they come later, with more rows.
    const RowHandle late = rows.top(0);
    tick();
    rows.under(late);
    rows.top(1);
    tick();
    expect_same("children after the row was announced");

    // An early row off screen gains children; both show it when scrolled to.
    rows.under(tops[3]);
    rows.top(0);
    tick();
    scroll_both_to(rows.model.index(3, 0));
    expect_same("children of a row off screen");

    // An open row whose children grow, then rows after it.
    const QModelIndex open = rows.model.index(4, 0);
    live.expand(open);
    plain.expand(open);
    tick();
    rows.under(tops[4]);
    rows.top(1);
    tick();
    scroll_both_to(open);
    expect_same("an open row's new child");
    rows.top(2);
    rows.top(0);
    tick();
    expect_same("rows after an open row");
    scroll_both_to(open);
    expect_same("the open row after more rows");

    // The last row open: rows come after its children.
    const RowHandle lastOpen = rows.top(2);
    tick();
    const QModelIndex lastIndex = rows.model.index(rows.model.rowCount() - 1, 0);
    live.expand(lastIndex);
    plain.expand(lastIndex);
    rows.top(1);
    rows.top(0);
    tick();
    expect_same("rows after the open last row");
    rows.under(lastOpen);
    rows.top(0);
    tick();
    scroll_both_to(lastIndex);
    expect_same("a new child of the open row, then a row");

    // Selected rows and the current row are painted alike too.
    live.setSelectionMode(QAbstractItemView::ExtendedSelection);
    plain.setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (QAbstractItemView* view :
        { static_cast<QAbstractItemView*>(&live), static_cast<QAbstractItemView*>(&plain) }) {
        view->setCurrentIndex(rows.model.index(1, 0, lastIndex));
        view->selectionModel()->select(lastIndex, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    expect_same("selected rows");

    // A filter change lays out again from the start; ticks go on after it.
    rows.model.setFilterAttr(LargeTreeModel::kShowAllFilter);
    rows.top(1);
    tick();
    expect_same("after a filter change");
}

TEST_F(LiveTreeViewTest, ATickAsksAboutTheRowsOnScreenOnly)
{
    plain.setModel(nullptr);
    for (int i = 0; i < 2000; ++i)
        rows.top(1);
    tick();
    QCoreApplication::processEvents();
    for (int i = 0; i < 10; ++i)
        rows.top(1);
    rows.model.childQuestions = 0;
    tick();
    QCoreApplication::processEvents();
    // About a screen (8 rows) painted once or twice; a full layout asks 2010.
    EXPECT_GT(rows.model.childQuestions, 0);
    EXPECT_LT(rows.model.childQuestions, 100);
    EXPECT_EQ(rows.model.rowCount(), 2010);
    EXPECT_EQ(live.rememberedRows(), 0);
}

// The same mouse and keys on both views, over the stand-in model's rows: after each step both
// select the same rows, have the same current row, the same rows open, and look the same.
class SameInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model.growTo(40);
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(&live);
        layout->addWidget(&plain);
        for (QAbstractItemView* view : views()) {
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        }
        show_rows(&live, &model, new QStyledItemDelegate(&live), 6);
        show_rows(&plain, &model, new QStyledItemDelegate(&plain), 6);
        window.show();
        QCoreApplication::processEvents();
    }
    std::vector<QAbstractItemView*> views() { return { &live, &plain }; }

    static std::vector<std::string> selected(QAbstractItemView* view)
    {
        std::vector<std::string> rows;
        for (const QModelIndex& index : view->selectionModel()->selectedRows())
            rows.push_back(StandInTreeModel::pathOf(index).toStdString());
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Every row QTreeView shows is open in both or in neither.
    void expect_same_rows_open(const std::string& step)
    {
        for (QModelIndex at = model.index(0, 0); at.isValid(); at = plain.indexBelow(at))
            EXPECT_EQ(live.isExpanded(at), plain.isExpanded(at))
                << step << ", " << StandInTreeModel::pathOf(at).toStdString();
    }
    void expect_same(const std::string& step)
    {
        QCoreApplication::processEvents();
        EXPECT_EQ(selected(&live), selected(&plain)) << step;
        EXPECT_EQ(StandInTreeModel::pathOf(live.currentIndex()).toStdString(),
            StandInTreeModel::pathOf(plain.currentIndex()).toStdString())
            << step;
        expect_same_rows_open(step);
        // The current row scrolled into view shows whole (QTreeView's scroll to a row below
        // leaves its last line of pixels under the edge); then both are put at one top row
        // to be compared.
        if (live.currentIndex().isValid() && live.currentIndex() != lastCurrent) {
            EXPECT_TRUE(live.viewport()->rect().contains(live.visualRect(live.currentIndex()))) << step;
        }
        lastCurrent = live.currentIndex();
        const QModelIndex top = plain.indexAt(QPoint(plain.indentation() * 4, 0));
        live.scrollTo(top, QAbstractItemView::PositionAtTop);
        plain.scrollTo(top, QAbstractItemView::PositionAtTop);
        EXPECT_EQ(walk(live, model), walk(plain, model)) << step;
        EXPECT_TRUE(screen_with_focus(&live) == screen_with_focus(&plain)) << step;
    }
    // Clicks a row of both views; x left of the row's item reaches its branch mark.
    void click(const QModelIndex& index, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int x = -1)
    {
        const QRect place = live.visualRect(index);
        ASSERT_EQ(place, plain.visualRect(index)) << StandInTreeModel::pathOf(index).toStdString();
        const QPoint at(x < 0 ? place.center().x() : x, place.center().y());
        for (QAbstractItemView* view : views())
            QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, at);
    }
    void double_click(const QModelIndex& index)
    {
        const QPoint at = live.visualRect(index).center();
        for (QAbstractItemView* view : views()) {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        }
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        for (QAbstractItemView* view : views()) {
            view->setFocus();
            QTest::keyClick(view, key, modifiers);
        }
    }

    StandInTreeModel model;
    QWidget window;
    LiveTreeView live;
    QTreeView plain;
    QPersistentModelIndex lastCurrent; // the current row at the last comparison
};

TEST_F(SameInputTest, ClicksAndKeysSelectOpenAndMoveAsInQTreeView)
{
    const QModelIndex row2 = model.index(2, 0);
    click(row2);
    expect_same("a click");
    click(model.index(4, 0), Qt::ControlModifier);
    expect_same("a Ctrl click");
    click(model.index(1, 0), Qt::ShiftModifier);
    expect_same("a Shift click up from the Ctrl click");

    // The branch mark of row 3 opens it; a Shift click then spans its children.
    click(model.index(3, 0), Qt::NoModifier, live.indentation() / 2);
    expect_same("a click on a branch mark");
    click(model.index(1, 0, model.index(3, 0)), Qt::NoModifier, live.indentation() + live.indentation() / 2);
    expect_same("a click on a child's branch mark");
    click(model.index(5, 0), Qt::ShiftModifier);
    expect_same("a Shift click past an open row");
    click(model.index(1, 0, model.index(1, 0, model.index(3, 0))));
    expect_same("a click on a grandchild");

    // A plain click on a row of the selection selects it alone.
    click(model.index(2, 0, model.index(3, 0)), Qt::ShiftModifier);
    click(model.index(0, 0, model.index(3, 0)));
    expect_same("a click inside the selection");

    double_click(model.index(6, 0));
    expect_same("a double click opens");
    double_click(model.index(6, 0));
    expect_same("a double click closes");

    key(Qt::Key_Down);
    expect_same("Down");
    key(Qt::Key_Down, Qt::ShiftModifier);
    key(Qt::Key_Down, Qt::ShiftModifier);
    expect_same("Shift+Down twice");
    key(Qt::Key_Right);
    expect_same("Right opens");
    key(Qt::Key_Right);
    expect_same("Right goes into the children");
    key(Qt::Key_Left);
    expect_same("Left");
    key(Qt::Key_PageDown);
    expect_same("PageDown");
    key(Qt::Key_PageDown, Qt::ShiftModifier);
    expect_same("Shift+PageDown");
    key(Qt::Key_End);
    expect_same("End");
    key(Qt::Key_Home, Qt::ShiftModifier);
    expect_same("Shift+Home");
    key(Qt::Key_A, Qt::ControlModifier);
    expect_same("Ctrl+A");
    key(Qt::Key_Up, Qt::ControlModifier);
    expect_same("Ctrl+Up");
}

// Heap bytes in use (the allocator's own count, so that pages touched by painting and freed
// again do not count).
size_t heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapCounted = false; // the sanitizer's allocator keeps its own books
#else
constexpr bool kHeapCounted = true;
#endif

class HugeModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.setItemDelegate(new QStyledItemDelegate(&view));
        view.setUniformRowHeights(true);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.resize(500, 400);
        view.setModel(&model);
        view.show();
        QCoreApplication::processEvents();
    }
    // Announces rows up to `rows` and follows them, as the refresh tick does.
    void tick_to(int rows)
    {
        model.growTo(rows);
        view.scrollToBottom();
        QCoreApplication::processEvents();
        view.viewport()->repaint();
    }
    // The row whose rectangle holds the viewport's last line of pixels.
    QModelIndex bottom_row() { return view.indexAt(QPoint(view.indentation() * 4, view.viewport()->height() - 1)); }
    std::string path(const QModelIndex& index) { return StandInTreeModel::pathOf(index).toStdString(); }

    StandInTreeModel model;
    LiveTreeView view;
};

TEST_F(HugeModelTest, AHundredMillionRowsCostNothingPerRow)
{
    tick_to(1000);
    const size_t before = heap_in_use();
    for (int rows : { 1000000, 30000000, 100000000 })
        tick_to(rows);
    EXPECT_EQ(path(bottom_row()), "r99999999");
    const int height = view.visualRect(model.index(0, 0)).height();
    ASSERT_GT(height, 0);
    // The bar counts rows: its maximum is the top row of the last screen, plus one step when
    // the last screen starts part way into a row.
    const QScrollBar* bar = view.verticalScrollBar();
    const int rowsOnScreen = view.viewport()->height() / height;
    EXPECT_GE(bar->maximum(), 100000000 - rowsOnScreen - 1);
    EXPECT_LE(bar->maximum(), 100000000 - rowsOnScreen + 1);
    EXPECT_EQ(bar->value(), bar->maximum());

    // A deep row at the very end opened; its last grandchild shown at the bottom.
    const QModelIndex last = model.index(99999999, 0);
    const QModelIndex child = model.index(StandInTreeModel::kChildren - 1, 0, last);
    const QModelIndex grandchild = model.index(StandInTreeModel::kGrandchildren - 1, 0, child);
    view.scrollTo(grandchild);
    EXPECT_TRUE(view.isExpanded(last));
    EXPECT_TRUE(view.isExpanded(child));
    EXPECT_EQ(view.shownRowCount(), 100000000 + StandInTreeModel::kChildren + StandInTreeModel::kGrandchildren);
    EXPECT_EQ(path(bottom_row()), "r99999999.2.1");
    EXPECT_EQ(view.visualRect(grandchild).left(), 3 * view.indentation());
    EXPECT_EQ(path(view.indexBelow(last)), "r99999999.0");
    EXPECT_EQ(path(view.indexAbove(grandchild)), "r99999999.2.0");

    // The middle of the bar is the middle of the rows.
    view.verticalScrollBar()->setValue(bar->maximum() / 2);
    EXPECT_EQ(path(view.indexAt(QPoint(view.indentation() * 2, 1))), "r" + std::to_string(bar->maximum() / 2));

    // Keys walk to the end and back; Ctrl+A selects all in a few ranges.
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_EQ(path(view.currentIndex()), "r99999999.2.1");
    EXPECT_EQ(path(bottom_row()), "r99999999.2.1");
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(path(view.currentIndex()), "r99999999.2.0");
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(path(view.currentIndex()), "r0");
    EXPECT_EQ(view.topRowPosition(), 0);
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_LE(view.selectionModel()->selection().size(), 4);
    EXPECT_TRUE(view.selectionModel()->isSelected(model.index(50000000, 0)));
    EXPECT_TRUE(view.selectionModel()->isSelected(grandchild));

    EXPECT_EQ(view.rememberedRows(), 2);
    if (kHeapCounted) {
        // A view that kept even one byte per row would hold 100 MB more.
        EXPECT_LT(heap_in_use() - std::min(before, heap_in_use()), size_t(8) << 20);
    }
}

TEST_F(HugeModelTest, TwoBillionRowsScrollInProportion)
{
    tick_to(2000000000);
    EXPECT_EQ(path(bottom_row()), "r1999999999");
    const QScrollBar* bar = view.verticalScrollBar();
    EXPECT_EQ(bar->maximum(), 1 << 30);
    view.verticalScrollBar()->setValue(bar->maximum() / 4);
    const qint64 quarter = view.topRowPosition();
    EXPECT_GT(quarter, 499999000);
    EXPECT_LT(quarter, 500001000);
    view.verticalScrollBar()->setValue(0);
    EXPECT_EQ(path(view.indexAt(QPoint(view.indentation() * 2, 1))), "r0");
    view.scrollTo(model.index(1234567890, 0), QAbstractItemView::PositionAtTop);
    EXPECT_EQ(view.topRowPosition(), 1234567890);
    EXPECT_EQ(view.visualRect(model.index(1234567890, 0)).top(), 0);
}

// Rows of many heights, some taller than the screen (as the Enumeration View's tables are).
class TallRowsDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static int heightOf(const QModelIndex& index)
    {
        return index.parent().isValid() ? 24 : 30 + (index.row() % 4) * 170;
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), heightOf(index));
    }
};

TEST(LiveTreeViewTallRows, RowsTallerThanTheScreenAreReadWholeAndPaintedAsInQTreeView)
{
    StandInTreeModel model;
    model.growTo(40);
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    LiveTreeView live;
    QTreeView plain;
    layout->addWidget(&live);
    layout->addWidget(&plain);
    for (QAbstractItemView* view :
        { static_cast<QAbstractItemView*>(&live), static_cast<QAbstractItemView*>(&plain) }) {
        view->setItemDelegate(new TallRowsDelegate(view));
        view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view->setModel(&model);
        view->setFixedSize(420, 400);
    }
    window.show();
    QCoreApplication::processEvents();
    auto same_screen = [&] {
        QCoreApplication::processEvents();
        return live.viewport()->grab().toImage() == plain.viewport()->grab().toImage();
    };
    live.expand(model.index(37, 0));
    plain.expand(model.index(37, 0));
    live.scrollToBottom();
    plain.scrollToBottom();
    EXPECT_TRUE(same_screen()) << "at the bottom";
    const QModelIndex last = model.index(39, 0);
    EXPECT_EQ(live.visualRect(last).bottom(), live.viewport()->height() - 1);

    // Row 3 is 540 pixels high: at its top, then the wheel reads on within it.
    const QModelIndex tall = model.index(3, 0);
    live.scrollTo(tall, QAbstractItemView::PositionAtTop);
    plain.scrollTo(tall, QAbstractItemView::PositionAtTop);
    EXPECT_TRUE(same_screen()) << "a tall row at the top";
    const int top = live.visualRect(tall).top();
    const QPoint at(50, 50);
    QWheelEvent down(at, live.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(live.viewport(), &down);
    const int moved = top - live.visualRect(tall).top();
    EXPECT_GT(moved, 0);
    EXPECT_LT(moved, TallRowsDelegate::heightOf(tall) - live.viewport()->height());
    EXPECT_EQ(live.topRowPosition(), 3) << "still inside the tall row";
    // And back up by the same turn.
    QWheelEvent up(at, live.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(live.viewport(), &up);
    EXPECT_EQ(live.visualRect(tall).top(), top);
}

} // namespace

namespace
{

TEST(LiveTreeViewModel, AModelDeletedFirstLeavesTheViewEmpty)
{
    LiveTreeView view;
    view.setItemDelegate(new QStyledItemDelegate(&view));
    auto model = std::make_unique<StandInTreeModel>();
    model->growTo(100);
    view.setModel(model.get());
    view.resize(300, 200);
    view.show();
    view.expand(model->index(5, 0));
    view.scrollTo(model->index(40, 0));
    QCoreApplication::processEvents();
    model.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.shownRowCount(), 0);
    EXPECT_FALSE(view.indexAt(QPoint(30, 10)).isValid());
    EXPECT_EQ(view.rememberedRows(), 0);
    view.viewport()->repaint();
}

} // namespace
