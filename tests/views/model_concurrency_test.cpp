// SPDX-License-Identifier: BSD-3-Clause
// A consumer thread appends rows at three levels while the test thread reads the model as a view
// does (announce, index, parent, rowCount, data, and top-level windows set meanwhile); every record
// read back must be the one appended for that node, or the empty row while its record is still
// being written.
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <random>
#include <thread>

#include "tests/support/temp_cwd.h"
#include "tests/views/row_fixtures.h"
#include "views/largetreemodel.h"

namespace
{

constexpr uint32_t kSeed = 20240607;
constexpr int kAppends = 30000;

std::vector<PairSpec> info_of(uint32_t id)
{
    return { { code_field(19), i32_field(static_cast<int32_t>(id)) } };
}

// Up to 16 pairs: the longer a record takes to build, the more often a read meets a row that is
// listed but has no record yet.
std::vector<PairSpec> values_of(uint32_t id)
{
    std::vector<PairSpec> pairs;
    for (uint32_t p = 0; p <= id % 16; ++p) {
        std::vector<unsigned char> bytes((id * 13 + p) % 60 + 1);
        for (size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<unsigned char>(id * 31 + p + k);
        pairs.push_back({ code_field(23), hex_field(bytes) });
    }
    return pairs;
}

// Appends kAppends rows (some dropped for want of a parent, as the model drops them) and notes the
// parent id that every stored row must get.
void consume(LargeTreeModel* model, std::vector<int32_t>* expectedParent, std::atomic<bool>* done)
{
    std::mt19937 rng(kSeed);
    std::uniform_int_distribution<int> kind(0, 9);
    uint32_t nextId = 1;
    uint32_t lastTop = 0;
    uint32_t lastSub = 0;
    expectedParent->assign(1, -1);
    for (int i = 0; i < kAppends; ++i) {
        const int k = kind(rng);
        const uint32_t id = nextId;
        if (k < 5) {
            model->appendRowPar_KV_P(make_pairs(info_of(id)), make_pairs(values_of(id)), 0);
            lastTop = id;
            expectedParent->push_back(0);
        } else if (k < 8) {
            model->appendRowSub_KV_P(make_pairs(info_of(id)), make_pairs(values_of(id)), 0);
            if (lastTop == 0)
                continue; // dropped: no id taken
            lastSub = id;
            expectedParent->push_back(static_cast<int32_t>(lastTop));
        } else {
            model->appendRowSubSub_KV_P(make_pairs(info_of(id)), make_pairs(values_of(id)), 0);
            if (lastSub == 0)
                continue;
            expectedParent->push_back(static_cast<int32_t>(lastSub));
        }
        ++nextId;
    }
    done->store(true);
}

enum class ReadResult { Match, Empty, Mismatch };

ReadResult check_record(const LargeTreeModel& model, const QModelIndex& index)
{
    const QVariant value = model.data(index, Qt::UserRole);
    if (!value.isValid())
        return ReadResult::Mismatch;
    const auto* buf = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(value.toULongLong()));
    if (buf[0] == 0)
        return ReadResult::Empty;
    const uint32_t id = static_cast<uint32_t>(index.internalId());
    const std::vector<unsigned char> expected = pair_record(info_of(id), values_of(id));
    return std::equal(expected.begin(), expected.end(), buf) ? ReadResult::Match : ReadResult::Mismatch;
}

struct ReadTally {
    int matches = 0;
    int empties = 0;
    std::vector<std::string> faults;

    void record(ReadResult r, const char* where, quintptr id)
    {
        if (r == ReadResult::Match)
            ++matches;
        else if (r == ReadResult::Empty)
            ++empties;
        else if (faults.size() < 10)
            faults.push_back(std::string(where) + " node " + std::to_string(id) + ": record of another row");
    }
};

// Reads one top-level row and a path below it (random, or always the newest child), checking
// parent() on the way.
void read_subtree(const LargeTreeModel& model, int row, bool newest, std::mt19937& rng, ReadTally& tally)
{
    const QModelIndex top = model.index(row, 0);
    if (!top.isValid()) {
        tally.faults.push_back("announced row " + std::to_string(row) + " has no index");
        return;
    }
    tally.record(check_record(model, top), "top", top.internalId());
    QModelIndex parent = top;
    for (int depth = 0; depth < 2; ++depth) {
        const int children = model.rowCount(parent);
        if (children == 0)
            return;
        const int pick = newest ? children - 1 : static_cast<int>(rng() % children);
        const QModelIndex child = model.index(pick, 0, parent);
        if (!child.isValid() || model.parent(child) != parent) {
            tally.faults.push_back("child of node " + std::to_string(parent.internalId()) + " lost its parent");
            return;
        }
        tally.record(check_record(model, child), "child", child.internalId());
        parent = child;
    }
}

} // namespace

TEST(LargeTreeModelConcurrency, ReadsDuringAppendsSeeWholeRecordsOrEmptyRows)
{
    TempCwd cwd;
    LargeTreeModel model("v.tavlo", "i.tavlo");
    std::vector<int32_t> expectedParent;
    std::atomic<bool> done { false };
    std::mt19937 rng(kSeed + 1);
    ReadTally tally;

    std::thread consumer(consume, &model, &expectedParent, &done);
    while (!done.load() && tally.faults.empty()) {
        model.update_data_rows(model.rowCount(), model.rowCount(0));
        const int shown = model.rowCount();
        // The newest rows, read at once, are the ones whose records may still be on their way.
        if (shown > 0)
            read_subtree(model, shown - 1, true, rng, tally);
        for (int i = 0; i < 20 && shown > 0; ++i)
            read_subtree(model, static_cast<int>(rng() % shown), false, rng, tally);
    }
    consumer.join();
    EXPECT_TRUE(tally.faults.empty()) << tally.faults.front() << " (seed " << kSeed << ")";
    EXPECT_GT(tally.matches, 0);

    // Once the appends are over every row is whole and hangs where it was appended.
    model.update_data_rows(model.rowCount(), model.rowCount(0));
    ReadTally final;
    int nodes = 0;
    std::vector<QModelIndex> pending;
    for (int row = 0; row < model.rowCount(); ++row)
        pending.push_back(model.index(row, 0));
    while (!pending.empty()) {
        const QModelIndex index = pending.back();
        pending.pop_back();
        ++nodes;
        final.record(check_record(model, index), "final", index.internalId());
        NodeMeta node {};
        ASSERT_TRUE(model.getNode(static_cast<long long>(index.internalId()), &node));
        ASSERT_LT(node.id, expectedParent.size());
        EXPECT_EQ(node.parentId, expectedParent[node.id]) << "node " << node.id << " (seed " << kSeed << ")";
        for (int c = 0; c < model.rowCount(index); ++c)
            pending.push_back(model.index(c, 0, index));
    }
    EXPECT_EQ(nodes, static_cast<int>(expectedParent.size()) - 1);
    EXPECT_EQ(final.matches, nodes);
    EXPECT_TRUE(final.faults.empty()) << final.faults.front();
}

// The GUI thread sets top-level windows (closed and open-ended) while the consumer appends: the
// announced rows are always an ascending stretch of ids inside the window, readable as above;
// once the appends are over a window holds exactly the top-level rows whose ids lie in it.
TEST(LargeTreeModelConcurrency, TopLevelWindowsDuringAppendsShowOneStretchOfIds)
{
    TempCwd cwd;
    LargeTreeModel model("v.tavlo", "i.tavlo");
    std::vector<int32_t> expectedParent;
    std::atomic<bool> done { false };
    std::mt19937 rng(kSeed + 2);
    ReadTally tally;
    uint32_t first = 0;
    uint32_t last = LargeTreeModel::kNoWindowEnd;
    uint32_t newest = 100; // the newest top-level id seen
    int windows = 0;

    std::thread consumer(consume, &model, &expectedParent, &done);
    while (!done.load() && tally.faults.empty()) {
        model.update_data_rows(model.rowCount(), model.rowCount(0));
        const int shown = model.rowCount();
        uint32_t previous = 0;
        for (int row = 0; row < shown && tally.faults.size() < 10; ++row) {
            const uint32_t id = model.topLevelId(row);
            if (id < first || id > last || id <= previous)
                tally.faults.push_back("row " + std::to_string(row) + " has id " + std::to_string(id) + " in window "
                    + std::to_string(first) + ".." + std::to_string(last) + " after " + std::to_string(previous));
            previous = id;
        }
        for (int i = 0; i < 5 && shown > 0; ++i)
            read_subtree(model, static_cast<int>(rng() % shown), false, rng, tally);
        if (shown > 0)
            newest = std::max(newest, model.topLevelId(shown - 1));
        if (rng() % 4 == 0) {
            // Ids around the rows seen so far, some past the newest.
            first = 1 + static_cast<uint32_t>(rng() % (newest + 50));
            last = rng() % 3 == 0 ? LargeTreeModel::kNoWindowEnd : first + static_cast<uint32_t>(rng() % 400);
            model.setTopLevelWindow(first, last);
            ++windows;
        }
    }
    consumer.join();
    EXPECT_TRUE(tally.faults.empty()) << tally.faults.front() << " (seed " << kSeed << ")";
    EXPECT_GT(windows, 10);

    for (const auto& window : { std::pair<uint32_t, uint32_t> { 1, LargeTreeModel::kNoWindowEnd }, { 100, 900 },
             { 5000, 5000 }, { 20000, LargeTreeModel::kNoWindowEnd } }) {
        model.setTopLevelWindow(window.first, window.second);
        model.update_data_rows(model.rowCount(), model.rowCount(0));
        int expected = 0;
        for (size_t id = 1; id < expectedParent.size(); ++id)
            expected += expectedParent[id] == 0 && id >= window.first && id <= window.second;
        EXPECT_EQ(model.rowCount(), expected) << window.first << ".." << window.second;
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(expectedParent[model.topLevelId(row)], 0);
    }
}
