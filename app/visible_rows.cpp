// SPDX-License-Identifier: BSD-3-Clause
// Positions of shown rows over the sparse map of open rows; see visible_rows.h.
#include "app/visible_rows.h"

#include <QAbstractItemModel>
#include <algorithm>
#include <vector>

// Maps between shown positions and model rows by walking a tree of sorted maps, one node per kept
// row, keyed by row number. Changes to the tree go through nodeOf, then recount, which sums each
// node's shown rows from the deepest level up. The position queries read those cached sums, so one
// subtree is skipped or entered by a single comparison. Child counts come from the nodes, while
// the number of top-level rows is asked of the model in each query.
void VisibleRows::setModel(const QAbstractItemModel* model)
{
    m_model = model;
    clear();
}

void VisibleRows::clear()
{
    m_top.clear();
    m_topShown = 0;
}

VisibleRows::Node* VisibleRows::nodeOf(const QModelIndex& index, bool make)
{
    if (!index.isValid() || index.model() != m_model)
        return nullptr;
    // The rows from the top level down to index.
    std::vector<QModelIndex> path;
    // Nodes are keyed by row alone, so an index in another column is first brought to column 0 and
    // reaches the same node.
    for (QModelIndex at = index.sibling(index.row(), 0); at.isValid(); at = at.parent())
        path.push_back(at);
    Level* level = &m_top;
    Node* node = nullptr;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        auto found = level->find(it->row());
        if (found == level->end()) {
            if (!make)
                return nullptr;
            found = level->emplace(it->row(), Node()).first;
            found->second.index = *it;
        }
        // A std::map keeps its elements in place when others are inserted, so this pointer holds
        // until its node is erased.
        node = &found->second;
        level = &node->kids;
    }
    return node;
}

const VisibleRows::Node* VisibleRows::findNode(const QModelIndex& index) const
{
    return const_cast<VisibleRows*>(this)->nodeOf(index, false);
}

bool VisibleRows::isOpen(const QModelIndex& index) const
{
    const Node* node = findNode(index);
    return node != nullptr && node->open;
}

bool VisibleRows::setOpen(const QModelIndex& index, bool open)
{
    // Passing open as make means that closing a row without a node creates nothing and returns
    // false.
    Node* node = nodeOf(index, open);
    if (node == nullptr || node->open == open)
        return false;
    node->open = open;
    // The kids stay when a row closes, so open rows below it show again once it reopens.
    node->children = open ? m_model->rowCount(node->index) : 0;
    // Closing may leave empty nodes behind on the way; recount drops them.
    recount(m_top, false);
    return true;
}

qint64 VisibleRows::shownIn(const Level& level)
{
    qint64 shown = 0;
    for (const auto& entry : level)
        shown += entry.second.shown;
    return shown;
}

bool VisibleRows::recount(Level& level, bool reread)
{
    bool changed = false;
    for (auto it = level.begin(); it != level.end();) {
        Node& node = it->second;
        // Kids go first: whether this node can be dropped and what it shows both depend on them.
        changed |= recount(node.kids, reread);
        if (!node.open && node.kids.empty()) {
            it = level.erase(it);
            continue;
        }
        if (node.open && reread) {
            // An invalid index would name the root, and rowCount would then return the number of
            // top-level rows.
            const int children = node.index.isValid() ? m_model->rowCount(node.index) : 0;
            changed |= children != node.children;
            node.children = children;
        }
        // An open row with 5 children, one of them showing 3 rows, shows 8.
        node.shown = node.open ? node.children + shownIn(node.kids) : 0;
        ++it;
    }
    // Recursive calls get a kids map, so only the outermost call updates the total.
    if (&level == &m_top)
        m_topShown = shownIn(m_top);
    return changed;
}

bool VisibleRows::refresh()
{
    if (m_top.empty())
        return false;
    return recount(m_top, true);
}

void VisibleRows::collectOpen(const Level& level, std::vector<QPersistentModelIndex>* out)
{
    for (const auto& entry : level) {
        if (entry.second.open)
            out->push_back(entry.second.index);
        collectOpen(entry.second.kids, out);
    }
}

void VisibleRows::rebuild()
{
    std::vector<QPersistentModelIndex> open;
    // The indexes are copied out first because clear destroys the nodes holding them.
    collectOpen(m_top, &open);
    clear();
    for (const QPersistentModelIndex& index : open) {
        if (!index.isValid())
            continue;
        Node* node = nodeOf(index, true);
        // Set directly rather than through setOpen, so that one recount at the end serves all the
        // rows.
        if (node != nullptr)
            node->open = true;
    }
    recount(m_top, true);
}

void VisibleRows::rowsInserted(const QModelIndex& parent, int first, int)
{
    if (m_top.empty())
        return;
    // With row 7 the last one kept, an insertion at 8 shifts no key, but one at 7 does.
    if (!parent.isValid() && m_top.rbegin()->first < first)
        return;
    rebuild();
}

qint64 VisibleRows::count() const
{
    if (m_model == nullptr)
        return 0;
    return qint64(m_model->rowCount(QModelIndex())) + m_topShown;
}

VisibleRows::Row VisibleRows::at(qint64 position) const
{
    Row found;
    if (m_model == nullptr || position < 0)
        return found;
    QModelIndex parent;
    const Level* level = &m_top;
    qint64 rows = m_model->rowCount(QModelIndex());
    int depth = 0;
    quint64 ancestorsWithMore = 0;
    for (;;) {
        // Rows of open subtrees before the row looked at, at this level.
        qint64 before = 0;
        const Node* into = nullptr;
        int intoRow = 0;
        // Position counts from the first row of this level. With 10 top-level rows and row 2 open
        // on 3 children, position 4 lies within 2 + 3, so it becomes 4 - 3 = 1, the second child.
        // Position 7 lies past that subtree and gives row 7 - 3 = 4.
        for (const auto& entry : *level) {
            if (entry.first >= rows)
                break;
            const qint64 start = entry.first + before;
            if (position <= start)
                break;
            if (position <= start + entry.second.shown) {
                into = &entry.second;
                intoRow = entry.first;
                position -= start + 1;
                break;
            }
            before += entry.second.shown;
        }
        if (into == nullptr) {
            const qint64 row = position - before;
            if (row >= rows)
                return found;
            found.index = m_model->index(int(row), 0, parent);
            if (!found.index.isValid())
                return found;
            found.parent = parent;
            found.depth = depth;
            const auto node = level->find(int(row));
            found.open = node != level->end() && node->second.open;
            found.moreSiblings = row < rows - 1;
            found.ancestorsWithMore = ancestorsWithMore;
            return found;
        }
        // Shifting a 64-bit value by 64 or more is undefined, so deeper ancestors set no bit.
        if (intoRow < rows - 1 && depth < 64)
            ancestorsWithMore |= quint64(1) << depth;
        parent = m_model->index(intoRow, 0, parent);
        if (!parent.isValid())
            return found;
        level = &into->kids;
        // The stored count is used, not the model's present one, because shown was summed from it.
        rows = into->children;
        ++depth;
    }
}

qint64 VisibleRows::positionOf(const QModelIndex& index) const
{
    if (m_model == nullptr || !index.isValid() || index.model() != m_model)
        return -1;
    std::vector<QModelIndex> path;
    for (QModelIndex at = index.sibling(index.row(), 0); at.isValid(); at = at.parent())
        path.push_back(at);
    qint64 position = 0;
    const Level* level = &m_top;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const int row = it->row();
        position += row;
        for (const auto& entry : *level) {
            // A row's own subtree comes after it, so only earlier siblings add theirs.
            if (entry.first >= row)
                break;
            position += entry.second.shown;
        }
        if (it + 1 == path.rend())
            return position;
        const auto node = level->find(row);
        if (node == level->end() || !node->second.open)
            return -1; // under a closed row
        // The row itself, then its children.
        position += 1;
        level = &node->second.kids;
    }
    return position;
}

// Base is the position of parent's first child. A run ends with a row that shows a subtree, whose
// runs follow before the siblings resume: 10 rows with row 2 open on 3 children give rows 0 to 2,
// children 0 to 2, then rows 3 to 9.
void VisibleRows::runsIn(const QModelIndex& parent, qint64 rows, const Level& level, qint64 base, qint64 from,
    qint64 to, const std::function<void(const QModelIndex&, int, int)>& run) const
{
    qint64 before = 0; // rows of open subtrees already passed at this level
    qint64 row = 0; // first row of the run being built
    auto emitRows = [&](qint64 firstRow, qint64 lastRow) {
        if (firstRow > lastRow)
            return;
        const qint64 start = base + before + firstRow;
        const qint64 end = base + before + lastRow;
        if (end < from || start > to)
            return;
        // Clips the run to the range asked for: in that example, positions 1 to 4 give rows 1 to
        // 2, then children 0 to 1.
        run(parent, int(firstRow + std::max<qint64>(0, from - start)), int(lastRow - std::max<qint64>(0, end - to)));
    };
    for (const auto& entry : level) {
        if (entry.first >= rows || base + before + row > to)
            break;
        const Node& node = entry.second;
        if (node.shown == 0)
            continue; // nothing shown under it: the run goes on past it
        emitRows(row, entry.first);
        const qint64 childBase = base + before + entry.first + 1;
        if (childBase <= to && childBase + node.shown - 1 >= from)
            runsIn(m_model->index(entry.first, 0, parent), node.children, node.kids, childBase, from, to, run);
        // Added only now because emitRows reads before by reference, and the run ending at this
        // row precedes the subtree.
        before += node.shown;
        row = entry.first + 1;
    }
    emitRows(row, rows - 1);
}

void VisibleRows::forEachRun(qint64 from, qint64 to, const std::function<void(const QModelIndex&, int, int)>& run) const
{
    if (m_model == nullptr)
        return;
    from = std::max<qint64>(0, from);
    // With no rows shown, to becomes -1 and the check below returns.
    to = std::min(to, count() - 1);
    if (from > to)
        return;
    runsIn(QModelIndex(), m_model->rowCount(QModelIndex()), m_top, 0, from, to, run);
}

int VisibleRows::countNodes(const Level& level)
{
    int nodes = 0;
    // Closed nodes kept on the way count too: one open row under a closed parent makes 2.
    for (const auto& entry : level)
        nodes += 1 + countNodes(entry.second.kids);
    return nodes;
}

int VisibleRows::openRows() const
{
    return countNodes(m_top);
}
