// SPDX-License-Identifier: BSD-3-Clause
// The children table against a plain reference: random adds (fixed seed) under new, latest,
// recent and old parents, mixed with counts, row and child look-ups, filter changes and frees,
// every answer compared with a map of vectors that follows the documented rules. With node
// entries behind the children, runs, long runs under filters that hide some, their move into
// lists and children whose entry holds another attribute word all occur; without, the table
// keeps every child's word. Parents taken out of order occur in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "storage/hierarchy_storage.h"
#include "tests/support/temp_cwd.h"

namespace
{

// One parent's children as the rules describe them, with no sharing of state between parents.
struct RefParent {
    std::vector<uint32_t> ids;
    std::vector<uint32_t> attrs;
    std::vector<uint32_t> visible;
    uint32_t visibleMask = 0;
};

class RefTable
{
public:
    void add(uint32_t parent, uint32_t id, uint32_t attr)
    {
        auto it = m_parents.find(parent);
        if (it == m_parents.end()) {
            it = m_parents.emplace(parent, RefParent {}).first;
            it->second.visibleMask = m_filter;
        }
        RefParent& p = it->second;
        p.ids.push_back(id);
        p.attrs.push_back(attr);
        if (!hs_child_mask(attr, p.visibleMask))
            p.visible.push_back(id);
    }
    uint32_t count(uint32_t parent)
    {
        RefParent* p = find(parent);
        if (p == nullptr)
            return 0;
        rebuild(*p, m_filter);
        return static_cast<uint32_t>(p->visible.size());
    }
    int64_t idAt(uint32_t parent, int64_t row)
    {
        const RefParent* p = find(parent);
        if (p == nullptr || row < 0 || row >= static_cast<int64_t>(p->visible.size()))
            return -1;
        return p->visible[static_cast<size_t>(row)];
    }
    int64_t rowOf(uint32_t parent, uint32_t child)
    {
        const RefParent* p = find(parent);
        if (p == nullptr)
            return -1;
        const auto at = std::find(p->visible.begin(), p->visible.end(), child);
        return at == p->visible.end() ? -1 : at - p->visible.begin();
    }
    void indexFilter(uint32_t mask)
    {
        m_filter = mask;
        filterAttr(0, mask);
    }
    void filterAttr(uint32_t parent, uint32_t mask)
    {
        if (RefParent* p = find(parent))
            rebuild(*p, mask);
    }
    void clear() { m_parents.clear(); }
    const std::map<uint32_t, RefParent>& parents() const { return m_parents; }

private:
    RefParent* find(uint32_t parent)
    {
        const auto it = m_parents.find(parent);
        return it == m_parents.end() ? nullptr : &it->second;
    }
    static void rebuild(RefParent& p, uint32_t mask)
    {
        if (p.visibleMask == mask)
            return;
        p.visible.clear();
        for (size_t i = 0; i < p.ids.size(); ++i)
            if (!hs_child_mask(p.attrs[i], mask))
                p.visible.push_back(p.ids[i]);
        p.visibleMask = mask;
    }

    std::map<uint32_t, RefParent> m_parents;
    uint32_t m_filter = 0;
};

const uint32_t kMasks[] = { 0xFFFF0000, 0xFFFF0002, 0xFFFF0001, 0x05FF0000, 0xFF020000, 0x05020000 };

// One of kMasks mostly; now and then one of thousands of words that differ in kind bits no
// child carries, so that a session's words outnumber what a run can name.
uint32_t random_mask(std::mt19937& rng)
{
    if (rng() % 4 != 0)
        return kMasks[rng() % 6];
    return 0xFFFF0000u | (rng() % 16384) << 2 | rng() % 4;
}

uint32_t random_attr(std::mt19937& rng)
{
    const uint32_t kinds = rng() % 4;
    const uint32_t addresses[] = { 0, 5, 6 };
    const uint32_t endpoints[] = { 0, 2, 3 };
    return kinds | endpoints[rng() % 3] << 16 | addresses[rng() % 3] << 24;
}

struct RandomRun {
    uint32_t seed;
    int operations;
    bool frees; // now and then the whole table is released and rebuilt
    bool entries; // every child is a node entry first, as in a model
};

void PrintTo(const RandomRun& run, std::ostream* out)
{
    *out << "seed " << run.seed << ", " << run.operations << " operations" << (run.frees ? " with frees" : "")
         << (run.entries ? " with entries" : "");
}

class ChildrenTableReference : public ::testing::TestWithParam<RandomRun>
{
protected:
    void SetUp() override
    {
        hs = hs_create("v.tavlo");
        ASSERT_NE(hs, nullptr);
        if (GetParam().entries) {
            index = hs_index_create("i.tavlo", hs);
            ASSERT_NE(index, nullptr);
        }
    }
    void TearDown() override
    {
        hs_close(hs);
        hs_index_close(index);
    }

    // Child id under parent: its node entry (holding entryAttr) first when the run has entries,
    // then the add with attr.
    void add(uint32_t parent, uint32_t id, uint32_t attr, uint32_t entryAttr)
    {
        if (index != nullptr) {
            HsAppendedNode placed {};
            ASSERT_EQ(hs_append_node(hs, seekOf[parent], id, entryAttr, nullptr, 0, &placed), 0);
            ASSERT_EQ(seekOf.size(), id);
            seekOf.push_back(placed.seek);
        }
        ASSERT_EQ(hs_add_child(hs, parent, id, attr), 0);
    }

    // Every parent's visible list as last rebuilt, then its count, both against the reference.
    void compareEverything(RefTable& ref, const char* when)
    {
        SCOPED_TRACE(when);
        for (const auto& [parent, p] : ref.parents()) {
            for (size_t row = 0; row <= p.visible.size(); ++row)
                ASSERT_EQ(hs_get_children_id(hs, parent, static_cast<int64_t>(row)),
                    ref.idAt(parent, static_cast<int64_t>(row)))
                    << "parent " << parent << " row " << row;
            ASSERT_EQ(hs_get_children_counts(hs, parent), ref.count(parent)) << "parent " << parent;
        }
    }

    TempCwd cwd;
    HierarchyStorage* hs = nullptr;
    HierarchyIndexStorage* index = nullptr;
    std::vector<uint64_t> seekOf { kHsNoParentSeek }; // entry seek by id
};

TEST_P(ChildrenTableReference, EveryAnswerMatchesThePlainReference)
{
    const RandomRun run = GetParam();
    SCOPED_TRACE(::testing::Message() << "seed " << run.seed);
    std::mt19937 rng(run.seed);
    RefTable ref;
    uint32_t nextId = 1;
    std::vector<uint32_t> parents { 0 }; // parents in the order they were first used
    uint32_t lastParent = 0;
    std::vector<uint32_t> children { 0 }; // every child id so far

    for (int op = 0; op < run.operations; ++op) {
        const uint32_t pick = rng() % 1000;
        if (pick < 600) {
            uint32_t parent = 0;
            const uint32_t how = rng() % 100;
            if (how < 35)
                parent = nextId - 1; // the newest row becomes a parent, as in every view
            else if (how < 60)
                parent = lastParent;
            else if (how < 75)
                parent = 0;
            else if (how < 90)
                parent = parents[parents.size() - 1 - rng() % std::min<size_t>(parents.size(), 8)];
            else
                parent = rng() % nextId; // any older row, also one that never was a parent
            if (std::find(parents.end() - std::min<ptrdiff_t>(parents.size(), 8), parents.end(), parent)
                == parents.end())
                parents.push_back(parent);
            // Now and then a burst of children right after a new parent: a run longer than the
            // few children a run keeps under a filter that hides some.
            const uint32_t burst = how < 5 ? 20 + rng() % 60 : 1;
            for (uint32_t b = 0; b < burst; ++b) {
                const uint32_t attr = random_attr(rng);
                // Mostly the word of the child's entry; now and then another one, which the
                // table must keep itself.
                const uint32_t entryAttr = rng() % 20 == 0 ? random_attr(rng) : attr;
                ASSERT_NO_FATAL_FAILURE(add(parent, nextId, attr, entryAttr));
                ref.add(parent, nextId, attr);
                children.push_back(nextId);
                ++nextId;
            }
            lastParent = parent;
        } else if (pick < 700) {
            // Now and then an id that may never have been a parent.
            const uint32_t parent = rng() % 4 == 0 ? rng() % (nextId + 5) : parents[rng() % parents.size()];
            ASSERT_EQ(hs_get_children_counts(hs, parent), ref.count(parent)) << "op " << op << " parent " << parent;
        } else if (pick < 800) {
            const uint32_t parent = parents[rng() % parents.size()];
            const int64_t row = static_cast<int64_t>(rng() % 6) - 1;
            ASSERT_EQ(hs_get_children_id(hs, parent, row), ref.idAt(parent, row))
                << "op " << op << " parent " << parent << " row " << row;
        } else if (pick < 950) {
            const uint32_t parent = parents[rng() % parents.size()];
            const uint32_t child = children[rng() % children.size()];
            ASSERT_EQ(hs_get_children_seek(hs, parent, child), ref.rowOf(parent, child))
                << "op " << op << " parent " << parent << " child " << child;
        } else if (pick < 975) {
            const uint32_t mask = random_mask(rng);
            hs_index_filter(hs, mask);
            ref.indexFilter(mask);
        } else if (pick < 999 || !run.frees) {
            const uint32_t parent = parents[rng() % parents.size()];
            const uint32_t mask = random_mask(rng);
            hs_child_filter_attr(hs, parent, mask);
            ref.filterAttr(parent, mask);
        } else {
            compareEverything(ref, "before a free");
            hs_free_tables(hs);
            ref.clear();
            ASSERT_EQ(hs_children_stats(hs).parents, 0u);
            ASSERT_EQ(hs_children_stats(hs).bytes, 0u);
        }
    }
    compareEverything(ref, "at the end");
    // The filter word in force has reached every list now; a change reaches them again.
    hs_index_filter(hs, 0xFFFF0002);
    ref.indexFilter(0xFFFF0002);
    compareEverything(ref, "after a last filter change");
}

INSTANTIATE_TEST_SUITE_P(Seeds, ChildrenTableReference,
    ::testing::Values(RandomRun { 20240612, 200000, false, false }, RandomRun { 7, 200000, true, false },
        RandomRun { 99, 30000, true, false }, RandomRun { 20240613, 200000, false, true },
        RandomRun { 8, 200000, true, true }, RandomRun { 100, 30000, true, true }),
    [](const ::testing::TestParamInfo<RandomRun>& info) {
        return "seed" + std::to_string(info.param.seed) + (info.param.entries ? "_entries" : "");
    });

// The two shapes the views build most, as a model builds them (node entry, then child): one
// child under every top-level row (Package View) and a transfer's transactions and packets
// (Transfers View). Only parents whose children do not follow them at a fixed step take a list,
// and the top level, whose run is too long for a filter that hides some.
TEST(ChildrenTableShapes, ParentsWhoseChildrenFollowThemTakeNoList)
{
    TempCwd cwd;
    HierarchyStorage* hs = hs_create("v.tavlo");
    ASSERT_NE(hs, nullptr);
    HierarchyIndexStorage* index = hs_index_create("i.tavlo", hs);
    ASSERT_NE(index, nullptr);
    std::vector<uint64_t> seekOf { kHsNoParentSeek };
    const auto add = [&](uint32_t parent, uint32_t attr) {
        const uint32_t id = static_cast<uint32_t>(seekOf.size());
        HsAppendedNode placed {};
        ASSERT_EQ(hs_append_node(hs, seekOf[parent], id, attr, nullptr, 0, &placed), 0);
        seekOf.push_back(placed.seek);
        ASSERT_EQ(hs_add_child(hs, parent, id, attr), 0);
    };
    hs_index_filter(hs, 0xFFFF0002);
    for (uint32_t id = 1; id <= 2000; id += 2) {
        ASSERT_NO_FATAL_FAILURE(add(0, 0));
        ASSERT_NO_FATAL_FAILURE(add(id, id % 4 == 1 ? 0x02 : 0x00));
    }
    HsChildrenStats stats = hs_children_stats(hs);
    EXPECT_EQ(stats.parents, 1001u);
    EXPECT_EQ(stats.lists, 1u) << "only the top level";
    EXPECT_LE(stats.bytes, 8u * 2000) << "at most 8 bytes a row";
    EXPECT_EQ(hs_get_children_counts(hs, 0), 1000u);
    EXPECT_EQ(hs_get_children_counts(hs, 1), 0u) << "its child is hidden";
    EXPECT_EQ(hs_get_children_counts(hs, 3), 1u);
    EXPECT_EQ(hs_get_children_id(hs, 3, 0), 4);
    EXPECT_EQ(hs_get_children_id(hs, 1, 0), -1);
    EXPECT_EQ(hs_get_children_seek(hs, 1999, 2000), 0);
    EXPECT_EQ(hs_get_children_seek(hs, 1997, 1998), -1) << "hidden";
    EXPECT_EQ(hs_get_children_counts(hs, 2), 0u) << "a child that is no parent";

    // One transfer: a top-level row, two transactions, each with two packets.
    const uint32_t top = 2001;
    ASSERT_NO_FATAL_FAILURE(add(0, 0));
    for (const uint32_t parent : { top, top + 1, top + 1, top, top + 4, top + 4 })
        ASSERT_NO_FATAL_FAILURE(add(parent, 0));
    stats = hs_children_stats(hs);
    EXPECT_EQ(stats.parents, 1004u);
    EXPECT_EQ(stats.lists, 1u) << "the transfer's transactions step by three rows: a run";
    EXPECT_EQ(hs_get_children_counts(hs, top), 2u);
    EXPECT_EQ(hs_get_children_id(hs, top, 1), 2005);
    EXPECT_EQ(hs_get_children_seek(hs, 2005, 2007), 1);
    EXPECT_EQ(hs_get_children_seek(hs, top, 2003), -1) << "a grandchild";

    // Under a filter that hides nothing a run of many children stays a run; one that hides
    // some gives it a list of the visible ones.
    hs_index_filter(hs, 0xFFFF0000);
    EXPECT_EQ(hs_get_children_counts(hs, 1), 1u) << "shown again";
    const uint32_t big = 2008;
    ASSERT_NO_FATAL_FAILURE(add(0, 0));
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_NO_FATAL_FAILURE(add(big, i % 3 == 0 ? 0x02 : 0x00));
    EXPECT_EQ(hs_children_stats(hs).lists, 1u);
    EXPECT_EQ(hs_get_children_counts(hs, big), 100u);
    EXPECT_EQ(hs_get_children_seek(hs, big, big + 100), 99);
    hs_index_filter(hs, 0xFFFF0002);
    EXPECT_EQ(hs_get_children_id(hs, big, 0), big + 1) << "not counted since the change";
    EXPECT_EQ(hs_get_children_counts(hs, big), 66u);
    EXPECT_EQ(hs_children_stats(hs).lists, 2u);
    EXPECT_EQ(hs_get_children_id(hs, big, 0), big + 2);
    EXPECT_EQ(hs_get_children_seek(hs, big, big + 99), 65);
    EXPECT_EQ(hs_get_children_seek(hs, big, big + 100), -1) << "hidden";
    EXPECT_EQ(hs_get_children_seek(hs, big, big + 1), -1);
    hs_close(hs);
    hs_index_close(index);
}

} // namespace
