// SPDX-License-Identifier: BSD-3-Clause
// The rows a tree view shows, kept sparsely, against the same rows listed one by one: after each
// of many rows opened and closed (at every depth, under closed rows too) and rows appended, the
// row at every position, the position of every row and the runs of siblings over ranges agree.
#include <QSet>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "app/visible_rows.h"
#include "tests/app/stand_in_tree_model.h"

namespace
{

struct Shown {
    QModelIndex index;
    int depth;
};

// Every shown row in order, walked row by row: the reference.
std::vector<Shown> list_rows(const StandInTreeModel& model, const QSet<quintptr>& open)
{
    std::vector<Shown> rows;
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
        for (int r = 0; r < model.rowCount(parent); ++r) {
            const QModelIndex index = model.index(r, 0, parent);
            rows.push_back({ index, depth });
            if (open.contains(index.internalId()))
                walk(index, depth + 1);
        }
    };
    walk(QModelIndex(), 0);
    return rows;
}

std::vector<QModelIndex> every_row(const StandInTreeModel& model)
{
    std::vector<QModelIndex> all;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < model.rowCount(parent); ++r) {
            const QModelIndex index = model.index(r, 0, parent);
            all.push_back(index);
            walk(index);
        }
    };
    walk(QModelIndex());
    return all;
}

void expect_agrees(const VisibleRows& rows, const StandInTreeModel& model, const QSet<quintptr>& open,
    std::mt19937& random, const std::string& step)
{
    const std::vector<Shown> reference = list_rows(model, open);
    ASSERT_EQ(rows.count(), qint64(reference.size())) << step;
    for (size_t p = 0; p < reference.size(); ++p) {
        const VisibleRows::Row row = rows.at(qint64(p));
        ASSERT_EQ(StandInTreeModel::pathOf(row.index).toStdString(),
            StandInTreeModel::pathOf(reference[p].index).toStdString())
            << step << ", position " << p;
        ASSERT_EQ(row.depth, reference[p].depth) << step << ", position " << p;
    }
    EXPECT_FALSE(rows.at(qint64(reference.size())).index.isValid()) << step;
    EXPECT_FALSE(rows.at(-1).index.isValid()) << step;
    // Every row of the model: its place in the listing, or -1 under a closed row.
    for (const QModelIndex& index : every_row(model)) {
        qint64 expected = -1;
        for (size_t p = 0; p < reference.size(); ++p) {
            if (reference[p].index == index)
                expected = qint64(p);
        }
        ASSERT_EQ(rows.positionOf(index), expected) << step << ", " << StandInTreeModel::pathOf(index).toStdString();
    }
    // Runs over ranges, spelled out row by row, give the listing's slice.
    for (int i = 0; i < 6; ++i) {
        std::uniform_int_distribution<qint64> pick(0, qint64(reference.size()) - 1);
        qint64 from = pick(random);
        qint64 to = pick(random);
        if (from > to)
            std::swap(from, to);
        std::vector<std::string> ran;
        QModelIndex lastParent;
        int lastRow = -2;
        rows.forEachRun(from, to, [&](const QModelIndex& parent, int first, int last) {
            EXPECT_LE(first, last) << step;
            // Two runs in a row never join up: they would have been one.
            EXPECT_FALSE(parent == lastParent && first == lastRow + 1) << step;
            lastParent = parent;
            lastRow = last;
            for (int r = first; r <= last; ++r)
                ran.push_back(StandInTreeModel::pathOf(model.index(r, 0, parent)).toStdString());
        });
        std::vector<std::string> expected;
        for (qint64 p = from; p <= to; ++p)
            expected.push_back(StandInTreeModel::pathOf(reference[size_t(p)].index).toStdString());
        ASSERT_EQ(ran, expected) << step << ", runs " << from << ".." << to;
    }
}

TEST(VisibleRows, AgreesWithTheRowsListedOneByOneWhateverIsOpen)
{
    StandInTreeModel model;
    model.growTo(12);
    VisibleRows rows;
    rows.setModel(&model);
    QSet<quintptr> open;
    std::mt19937 random(20270104);
    expect_agrees(rows, model, open, random, "nothing open");

    for (int step = 0; step < 300; ++step) {
        if (step % 50 == 49) {
            // Rows appended at the end, as the refresh tick announces them.
            const int before = model.topRows();
            model.growTo(before + 3);
            rows.rowsInserted(QModelIndex(), before, before + 2);
            expect_agrees(rows, model, open, random, "rows appended at step " + std::to_string(step));
            continue;
        }
        const std::vector<QModelIndex> all = every_row(model);
        const QModelIndex index = all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(random)];
        const bool wanted = std::uniform_int_distribution<int>(0, 2)(random) != 0;
        const bool was = open.contains(index.internalId());
        EXPECT_EQ(rows.setOpen(index, wanted), was != wanted) << "step " << step;
        if (wanted)
            open.insert(index.internalId());
        else
            open.remove(index.internalId());
        EXPECT_EQ(rows.isOpen(index), wanted);
        expect_agrees(rows, model, open, random, "step " + std::to_string(step));
    }
}

TEST(VisibleRows, KeepsOnlyTheOpenRowsAndTheRowsOnTheWay)
{
    StandInTreeModel model;
    model.growTo(1000000000);
    VisibleRows rows;
    rows.setModel(&model);
    EXPECT_EQ(rows.count(), 1000000000);
    EXPECT_EQ(rows.openRows(), 0);

    // A grandchild's parent opened under a closed top row: remembered, not shown.
    const QModelIndex top = model.index(999999998, 0);
    const QModelIndex child = model.index(2, 0, top);
    ASSERT_TRUE(rows.setOpen(child, true));
    EXPECT_EQ(rows.count(), 1000000000);
    EXPECT_EQ(rows.positionOf(model.index(1, 0, child)), -1);
    EXPECT_EQ(rows.openRows(), 2); // the child, and its top row on the way
    ASSERT_TRUE(rows.setOpen(top, true));
    EXPECT_EQ(rows.count(), 1000000000 + 3 + 2);
    // The top row, its three children, the open child's two rows, then the last top row.
    EXPECT_EQ(rows.positionOf(model.index(1, 0, child)), 999999998 + 3 + 2);
    EXPECT_EQ(rows.at(999999998 + 6).index, model.index(999999999, 0));
    EXPECT_EQ(rows.at(999999998 + 5).depth, 2);

    // Closing the child leaves the top row open; closing that too forgets both.
    ASSERT_TRUE(rows.setOpen(child, false));
    EXPECT_EQ(rows.count(), 1000000000 + 3);
    ASSERT_TRUE(rows.setOpen(top, false));
    EXPECT_EQ(rows.openRows(), 0);
    EXPECT_FALSE(rows.setOpen(top, false));
    EXPECT_FALSE(rows.setOpen(QModelIndex(), true));
}

} // namespace
