// SPDX-License-Identifier: BSD-3-Clause
// One writer appends a random three-level tree (fixed seed) the way a model does (step by step,
// or a whole node per call), while reader threads count, look up and read; every read is
// compared with an in-memory reference built before the threads start. Both files grow (and
// remap) during the run. Run it under ThreadSanitizer as well as AddressSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "storage/hierarchy_storage.h"
#include "tests/storage/file_bytes.h"
#include "tests/support/temp_cwd.h"

namespace
{

// Plans a random tree, replays it into a store from one writer thread and lets reader threads
// compare what they find with the plan. The plan is constant once make_plan returns, so the
// threads share it without a lock; what changes under them is the store, the done flag and the
// Mismatches tally. The writer adds ids in rising order and sets done when it ends, which stops
// the readers' loops. While it runs, the checks accept a state that is still growing towards the
// plan; after the joins the same checks run with complete set and demand the final state.
constexpr uint32_t kSeed = 20240611;
// Enough nodes to grow the index file (24 bytes an entry) once and the value file four times.
constexpr uint32_t kNodes = 240000;
constexpr uint32_t kFilter = 0xFFFF0002; // hides children with kind bit 1
constexpr int kReaders = 3;

struct PlannedNode {
    // 0 marks a top-level node. Such a node keeps row 0, because make_plan counts rows only under
    // a real parent.
    uint32_t parent = 0;
    uint32_t row = 0; // children the parent had before this one
    uint32_t attr = 0;
    uint32_t len = 0;
    uint32_t children = 0; // children this node gets by the end
};

// Vectors indexed by id have kNodes + 1 elements, so ids from 1 to kNodes index them directly and
// slot 0 of visible serves the top level.
struct Plan {
    std::vector<PlannedNode> nodes; // index = id; nodes[0] unused
    std::vector<std::vector<uint32_t>> visible; // index = parent id; ids the filter shows
    std::vector<uint32_t> parents; // ids that get children, and 0
};

// Draws the tree in id order, so a parent has a smaller id than its children and the visible lists
// come out ascending. The draws per node have a fixed order (pick, hidden kind, other kind,
// address, length); adding or moving one changes the whole tree for a given seed.
Plan make_plan(uint32_t seed)
{
    Plan plan;
    plan.nodes.resize(kNodes + 1);
    plan.visible.resize(kNodes + 1);
    std::mt19937 rng(seed);
    uint32_t lastTop = 0;
    uint32_t lastSub = 0;
    for (uint32_t id = 1; id <= kNodes; ++id) {
        const uint32_t pick = rng() % 10;
        PlannedNode& n = plan.nodes[id];
        // Node 1 is top-level whatever was drawn, since there is nothing to attach it to. After
        // that about 4 in 10 nodes are top-level, 4 in 10 second-level and 2 in 10 third-level.
        // lastSub is not reset by a new top-level node, so a third-level node may land under an
        // older branch.
        if (lastTop == 0 || pick < 4) {
            n.parent = 0;
            lastTop = id;
        } else if (lastSub == 0 || pick < 8) {
            n.parent = lastTop;
            lastSub = id;
        } else {
            n.parent = lastSub;
        }
        const uint32_t hiddenKind = rng() % 4 == 0 ? 0x02u : 0x00u;
        const uint32_t otherKind = rng() % 3 == 0 ? 0x01u : 0x00u;
        const uint32_t address = static_cast<uint32_t>(rng() % 128);
        n.attr = hiddenKind | otherKind | address << 24;
        // Lengths run from 1 to 600: never 0, which the checks read as "no record yet", and well
        // within the 4096-byte buffer of check_node.
        n.len = 1 + static_cast<uint32_t>(rng() % 600);
        // The row counts hidden siblings too, unlike a position in the visible list. If a parent's
        // first child is hidden and its second is shown, the second has row 1 here but stands at
        // index 0 of visible.
        if (n.parent != 0)
            n.row = plan.nodes[n.parent].children++;
        if (!hs_child_mask(n.attr, kFilter))
            plan.visible[n.parent].push_back(id);
    }
    plan.parents.push_back(0);
    for (uint32_t id = 1; id <= kNodes; ++id)
        if (plan.nodes[id].children > 0)
            plan.parents.push_back(id);
    return plan;
}

// Collects failures from several threads under one lock. It keeps the total and the text of the
// first report, so one early fault does not flood the output with its consequences.
class Mismatches
{
public:
    void report(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_count++ == 0)
            m_first = what;
    }
    int count() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_count;
    }
    std::string first() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_first;
    }

private:
    mutable std::mutex m_lock;
    int m_count = 0;
    std::string m_first;
};

// Values are printed unsigned, so a -1 cast by the caller shows as 18446744073709551615.
std::string describe(const char* what, uint64_t id, uint64_t got, uint64_t want)
{
    std::ostringstream s;
    s << what << " of node " << id << ": got " << got << ", want " << want;
    return s.str();
}

// Checks node id against the plan; an entry may be caught before its fields or its record are
// written, never half-way through writing either.
void check_node(HierarchyStorage* hs, const Plan& plan, uint64_t id, bool complete, bool wholeNodes, Mismatches& bad)
{
    NodeMeta m;
    if (!hs_find_id(hs, id, &m)) {
        bad.report(describe("presence", id, 0, 1));
        return;
    }
    const PlannedNode& want = plan.nodes[id];
    if (m.id != id)
        bad.report(describe("id", id, m.id, id));
    if (wholeNodes && m.dataSeek == 0)
        bad.report(describe("entry seen before it was whole", id, m.dataSeek, 1));
    // An entry caught before its fields are written reads as zeros, and as planned afterwards:
    // anything else was caught half-way.
    const bool untouched = m.parentId == 0 && m.attrFlag == 0 && m.row == 0 && m.dataSeek == 0 && m.dataLen == 0;
    if (complete || !untouched) {
        if (m.parentId != static_cast<int32_t>(want.parent))
            bad.report(describe("parentId", id, static_cast<uint64_t>(m.parentId), want.parent));
        if (m.row != want.row)
            bad.report(describe("row", id, m.row, want.row));
        if (m.attrFlag != want.attr)
            bad.report(describe("attrFlag", id, m.attrFlag, want.attr));
        // Seek and length must be set together or both be zero; one without the other is a
        // half-written record reference.
        if ((m.dataSeek == 0) != (m.dataLen == 0) || (m.dataLen != 0 && m.dataLen != want.len))
            bad.report(describe("dataLen", id, m.dataLen, want.len));
        if (complete && m.dataSeek == 0)
            bad.report(describe("dataSeek", id, 0, 1));
    }
    // want.children is the final total, so during the run it is an upper bound; equality is
    // required only at the end.
    if (m.childCount > want.children || (complete && m.childCount != want.children))
        bad.report(describe("childCount", id, m.childCount, want.children));
    if (m.childFlag != (m.childCount > 0 ? 1 : 0) || m.hasChildren != m.childFlag)
        bad.report(describe("childFlag", id, m.childFlag, m.childCount > 0));

    // This is a second call, separate from the lookup above, so the writer may have added the
    // record in between. The bytes are therefore checked against the plan and not against
    // m.dataLen.
    unsigned char buf[4096];
    const uint32_t n = hs_read_data_by_id(hs, id, buf, sizeof buf);
    if (n == 0 && complete)
        bad.report(describe("record length", id, 0, want.len));
    if (n != 0 && (n != want.len || Bytes(buf, buf + n) != pattern_bytes(static_cast<uint32_t>(id), n)))
        bad.report(describe("record", id, n, want.len));
}

void check_parent(
    HierarchyStorage* hs, const Plan& plan, uint32_t parent, std::mt19937& rng, bool complete, Mismatches& bad)
{
    const std::vector<uint32_t>& want = plan.visible[parent];
    const uint32_t count = hs_get_children_counts(hs, parent);
    // Returning here also keeps the rows drawn below within want, since they are less than count.
    if (count > want.size() || (complete && count != want.size())) {
        bad.report(describe("visible count", parent, count, want.size()));
        return;
    }
    if (count == 0)
        return;
    for (int k = 0; k < 4; ++k) {
        // The final pass tests the last row first, then random ones. The modulus is valid because
        // a count of 0 has already returned.
        const uint32_t row = complete && k == 0 ? count - 1 : rng() % count;
        const int64_t id = hs_get_children_id(hs, parent, row);
        // Comparing with the finished list works during the run because children are appended in
        // id order: the rows present so far are a prefix of want.
        if (id != want[row]) {
            bad.report(describe("visible child id", parent, static_cast<uint64_t>(id), want[row]));
            continue;
        }
        const int64_t seek = hs_get_children_seek(hs, parent, want[row]);
        if (seek != row)
            bad.report(describe("visible child row", want[row], static_cast<uint64_t>(seek), row));
    }
}

// The model's former sequence of calls, one lock hold each: entry, parent counter, fields,
// child list, record.
void append_step_by_step(HierarchyStorage* hs, const Plan& plan, std::atomic<bool>& done, Mismatches& bad)
{
    std::vector<uint64_t> seekOf(kNodes + 1, 0);
    uint32_t roots = 0;
    for (uint32_t id = 1; id <= kNodes; ++id) {
        const PlannedNode& n = plan.nodes[id];
        uint64_t seek = 0;
        if (index_malloc(hs, kHsNodeMetaSize, &seek) == nullptr) {
            bad.report(describe("allocation", id, 0, 1));
            break;
        }
        seekOf[id] = seek;
        uint32_t row = 0;
        // The parent's counter supplies the row that hs_entry_init stores next, so this call must
        // come first.
        if (n.parent != 0 && hs_entry_add_child(hs, seekOf[n.parent], &row, nullptr) != 0)
            bad.report(describe("parent counter", id, 0, 1));
        hs_entry_init(hs, seek, id, static_cast<int32_t>(n.parent), row, n.attr);
        hs_add_child(hs, n.parent, id, n.attr);
        const Bytes rec = pattern_bytes(id, n.len);
        const uint64_t dataSeek = hs_insert_data(hs, rec.data(), n.len);
        hs_entry_set_record(hs, seek, dataSeek, n.len);
        if (n.parent == 0)
            hs_set_root_count(++roots, hs);
    }
    // Reached after a failed allocation as well; without it the readers would loop for ever and
    // the joins would hang.
    done.store(true);
}

// The model's sequence: the whole node in one call, then its place in the child list.
void append_node_at_once(HierarchyStorage* hs, const Plan& plan, std::atomic<bool>& done, Mismatches& bad)
{
    // Slot 0 is never overwritten and keeps kHsNoParentSeek, so a top-level node, whose parent is
    // 0, passes the "no parent" value without a branch.
    std::vector<uint64_t> seekOf(kNodes + 1, kHsNoParentSeek);
    uint32_t roots = 0;
    for (uint32_t id = 1; id <= kNodes; ++id) {
        const PlannedNode& n = plan.nodes[id];
        const Bytes rec = pattern_bytes(id, n.len);
        HsAppendedNode placed {};
        if (hs_append_node(hs, seekOf[n.parent], id, n.attr, rec.data(), n.len, &placed) != 0) {
            bad.report(describe("allocation", id, 0, 1));
            break;
        }
        if (placed.row != n.row || placed.parentId != n.parent)
            bad.report(describe("placed row", id, placed.row, n.row));
        seekOf[id] = placed.seek;
        hs_add_child(hs, n.parent, id, n.attr);
        if (n.parent == 0)
            hs_set_root_count(++roots, hs);
    }
    done.store(true);
}

struct WriterStyle {
    const char* name;
    void (*append)(HierarchyStorage*, const Plan&, std::atomic<bool>&, Mismatches&);
    bool wholeNodes; // a reader never meets an entry before its fields and record are written
};

// GoogleTest finds this overload by argument type and prints the style's name for the parameter
// instead of its raw bytes.
void PrintTo(const WriterStyle& style, std::ostream* out)
{
    *out << style.name;
}

const WriterStyle kWriterStyles[] = {
    { "StepByStep", append_step_by_step, false },
    { "NodeAtOnce", append_node_at_once, true },
};

void read_while_appending(
    HierarchyStorage* hs, const Plan& plan, uint32_t seed, bool wholeNodes, std::atomic<bool>& done, Mismatches& bad)
{
    std::mt19937 rng(seed);
    uint32_t lastRoots = 0;
    uint32_t lastTopCount = 0;
    while (!done.load()) {
        const uint64_t entries = hs_get_entry_count(hs);
        if (entries > kNodes)
            bad.report(describe("entry count", 0, entries, kNodes));
        // The newest entries are the ones being written: look at them most.
        for (uint64_t id = entries; id > 0 && id + 4 > entries; --id)
            check_node(hs, plan, id, false, wholeNodes, bad);
        for (int k = 0; k < 8 && entries > 0; ++k)
            check_node(hs, plan, 1 + rng() % entries, false, wholeNodes, bad);
        for (int k = 0; k < 4; ++k)
            check_parent(hs, plan, plan.parents[rng() % plan.parents.size()], rng, false, bad);
        // The filter stays the same during the run and nothing is removed, so this count and the
        // root count may only rise between two looks by the same reader.
        const uint32_t topCount = hs_get_children_counts(hs, 0);
        if (topCount < lastTopCount)
            bad.report(describe("top-level count going back", 0, topCount, lastTopCount));
        lastTopCount = topCount;
        const uint32_t roots = hs_get_root_count(hs);
        if (roots < lastRoots)
            bad.report(describe("root count going back", 0, roots, lastRoots));
        lastRoots = roots;
    }
}

class ConcurrentStore : public ::testing::TestWithParam<WriterStyle>
{
};

TEST_P(ConcurrentStore, ReadersAlwaysSeeWholeEntriesRecordsAndListsWhileTheWriterAppends)
{
    const WriterStyle style = GetParam();
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed);
    TempCwd cwd;
    const Plan plan = make_plan(kSeed);
    HierarchyStorage* hs = hs_create("v.tavlo");
    ASSERT_NE(hs, nullptr);
    HierarchyIndexStorage* index = hs_index_create("i.tavlo", hs);
    ASSERT_NE(index, nullptr);
    // Set before the threads start and with the same word make_plan used, so the store's visible
    // lists and plan.visible follow one rule from the first child on.
    hs_index_filter(hs, kFilter);

    Mismatches bad;
    std::atomic<bool> done { false };
    std::vector<std::thread> readers;
    // Each reader gets its own seed, and so its own series of ids and rows. The plan, flag and
    // tally are passed by reference and outlive the threads, which are joined below.
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back(
            read_while_appending, hs, std::cref(plan), kSeed + 1 + r, style.wholeNodes, std::ref(done), std::ref(bad));
    std::thread writer(style.append, hs, std::cref(plan), std::ref(done), std::ref(bad));
    writer.join();
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(bad.count(), 0) << "first: " << bad.first();

    EXPECT_EQ(hs_get_entry_count(hs), kNodes);
    EXPECT_EQ(hs_get_record_count(hs), kNodes);
    EXPECT_GT(hs->mapped_size, kHsInitialFileSize * 2) << "the value file must have grown more than once";
    EXPECT_GT(index->mapped_size, kHsInitialFileSize) << "the index file must have grown";
    std::mt19937 rng(kSeed);
    for (uint64_t id = 1; id <= kNodes; ++id)
        check_node(hs, plan, id, true, style.wholeNodes, bad);
    for (uint32_t parent : plan.parents)
        check_parent(hs, plan, parent, rng, true, bad);
    std::vector<int64_t> top;
    for (uint32_t row = 0; row < hs_get_children_counts(hs, 0); ++row)
        top.push_back(hs_get_children_id(hs, 0, row));
    EXPECT_EQ(top, std::vector<int64_t>(plan.visible[0].begin(), plan.visible[0].end()));
    // The tally is cumulative, so this covers the final pass and repeats a failure already found
    // during the run.
    EXPECT_EQ(bad.count(), 0) << "first: " << bad.first();

    hs_close(hs);
    hs_index_close(index);
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Writers, ConcurrentStore, ::testing::ValuesIn(kWriterStyles),
    [](const ::testing::TestParamInfo<WriterStyle>& info) { return std::string(info.param.name); });

} // namespace
