// SPDX-License-Identifier: BSD-3-Clause
// The live capture's tree view against QTreeView laying out every row again: after each tick of
// appended rows both show the same rows, in the same places, painted alike, whichever rows gained
// children after they were announced, which row is open, and across a filter change; and a tick
// asks the model about the new rows and the rows on screen only.
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QScrollBar>
#include <QTreeView>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "app/live_tree_view.h"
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

void show_rows(QTreeView* view, QAbstractItemModel* model)
{
    view->setModel(model);
    view->setItemDelegate(new TableDelegate(view));
    view->setUniformRowHeights(true);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setFixedSize(420, 8 * TableDelegate::kRowHeight);
}

class LiveTreeViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(&live);
        layout->addWidget(&plain);
        show_rows(&live, &rows.model);
        show_rows(&plain, &rows.model);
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
    // Every row each view walks through, with its top edge; then both screens pixel by pixel.
    void expect_same(const std::string& step)
    {
        QCoreApplication::processEvents();
        auto walk = [this](QTreeView& view) {
            std::vector<std::pair<quintptr, int>> seen;
            for (QModelIndex at = rows.model.index(0, 0); at.isValid(); at = view.indexBelow(at))
                seen.emplace_back(at.internalId(), view.visualRect(at).top());
            return seen;
        };
        EXPECT_EQ(walk(live), walk(plain)) << step;
        EXPECT_EQ(live.verticalScrollBar()->maximum(), plain.verticalScrollBar()->maximum()) << step;
        EXPECT_EQ(live.verticalScrollBar()->value(), plain.verticalScrollBar()->value()) << step;
        EXPECT_TRUE(live.viewport()->grab().toImage() == plain.viewport()->grab().toImage()) << step;
    }

    Rows rows;
    QWidget window; // one window for both, so that both are painted as active or inactive alike
    LiveTreeView live;
    QTreeView plain;
};

TEST_F(LiveTreeViewTest, ShowsWhatAFullLayoutShowsTickAfterTick)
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

    // A filter change lays out again from the start; ticks go on after it.
    rows.model.setFilterAttr(LargeTreeModel::kShowAllFilter);
    rows.top(1);
    tick();
    expect_same("after a filter change");
}

TEST_F(LiveTreeViewTest, ATickAsksAboutTheNewRowsAndTheRowsOnScreen)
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
    // The 10 new rows, and about a screen (8 rows) painted once or twice; a full layout asks 2010.
    EXPECT_GT(rows.model.childQuestions, 0);
    EXPECT_LT(rows.model.childQuestions, 100);
    EXPECT_EQ(rows.model.rowCount(), 2010);
}

} // namespace
