// SPDX-License-Identifier: BSD-3-Clause
// The children table without node entries to read attribute words from, so that the table keeps
// every child's word: growth of the child arrays, the filter rule, visible lists and their lazy
// rebuild after a filter change, and the row of a child by binary search.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "storage/hierarchy_storage.h"
#include "tests/support/temp_cwd.h"

namespace
{

class ChildrenTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        hs = hs_create("v.tavlo");
        ASSERT_NE(hs, nullptr);
    }
    void TearDown() override { hs_close(hs); }

    // The list of parentId, or null for a parent that is not in the table or is a run.
    const ChildList* list_of(uint32_t parentId)
    {
        const ::ChildrenTable& t = hs->children;
        for (uint32_t i = 0; i < t.ct_count; ++i) {
            if (t.ct_parents[i].cp_parent == parentId)
                return (t.ct_parents[i].cp_word & kHsListBit) != 0 ? &t.ct_lists[t.ct_parents[i].cp_word & ~kHsListBit]
                                                                   : nullptr;
        }
        return nullptr;
    }

    // The filter word parentId's visible rows were last built with.
    uint32_t mask_of(uint32_t parentId)
    {
        const ::ChildrenTable& t = hs->children;
        for (uint32_t i = 0; i < t.ct_count; ++i) {
            if (t.ct_parents[i].cp_parent == parentId) {
                const uint32_t word = t.ct_parents[i].cp_word;
                return (word & kHsListBit) != 0 ? t.ct_lists[word & ~kHsListBit].cl_mask
                                                : t.ct_masks[word & kHsRunSlotBits];
            }
        }
        ADD_FAILURE() << "no parent " << parentId;
        return 0;
    }

    std::vector<int64_t> visible_ids(uint32_t parentId)
    {
        std::vector<int64_t> ids;
        for (int64_t row = 0;; ++row) {
            const int64_t id = hs_get_children_id(hs, parentId, row);
            if (id < 0)
                return ids;
            ids.push_back(id);
        }
    }

    TempCwd cwd;
    HierarchyStorage* hs = nullptr;
};

TEST_F(ChildrenTable, ArraysDoubleUpTo10000AndThenGrowBy10000)
{
    // Triangular numbers: no two steps alike, so that the ids are soon kept one by one.
    const auto child = [](uint32_t i) { return i * (i + 1) / 2; };
    const std::vector<uint32_t> expected
        = { 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 26384, 36384, 46384 };
    std::vector<uint32_t> seen;
    for (uint32_t i = 1; i <= 40000; ++i) {
        ASSERT_EQ(hs_add_child(hs, 7, child(i), 0), 0);
        const ChildList* l = list_of(7);
        ASSERT_NE(l, nullptr);
        if (l->cl_ids != nullptr && (seen.empty() || seen.back() != l->cl_idCapacity))
            seen.push_back(l->cl_idCapacity);
    }
    EXPECT_EQ(seen, expected);
    const ChildList* l = list_of(7);
    EXPECT_EQ(l->cl_count, 40000u);
    EXPECT_EQ(l->cl_segments, nullptr) << "the stretches went when the ids were kept";
    EXPECT_EQ(hs->children.ct_attrCount, 40000u) << "no entries hold the attribute words";
    EXPECT_EQ(l->cl_visible, nullptr) << "every child is visible";
    EXPECT_EQ(hs_get_children_counts(hs, 7), 40000u);
    for (uint32_t i = 0; i < 40000; ++i) {
        ASSERT_EQ(l->cl_ids[i], child(i + 1));
        ASSERT_EQ(hs_get_children_id(hs, 7, i), child(i + 1));
    }
    EXPECT_EQ(hs_get_children_seek(hs, 7, child(40000)), 39999);
    EXPECT_EQ(hs_get_children_seek(hs, 7, child(40000) - 1), -1);
}

// A list's ids as one stride, stretches of strides, and one by one, each answering alike.
TEST_F(ChildrenTable, IdsAreKeptAsAStrideAsStretchesOrOneByOne)
{
    // From 2 on: children that followed parent 0 would make it a run.
    std::vector<uint32_t> ids;
    for (uint32_t id = 2; id <= 200; id += 2)
        ids.push_back(id);
    const size_t strideEnd = ids.size();
    for (uint32_t id = 301; id <= 400; ++id)
        ids.push_back(id);
    ids.push_back(406);
    for (uint32_t id = 411; id <= 496; id += 5)
        ids.push_back(id);
    const size_t stretchesEnd = ids.size();
    for (uint32_t i = 0; i < 400; ++i)
        ids.push_back(600 + i * (i + 1) / 2);
    hs_index_filter(hs, 0xFFFF0000);
    for (size_t i = 0; i < ids.size(); ++i) {
        ASSERT_EQ(hs_add_child(hs, 0, ids[i], 0), 0);
        const ChildList* l = list_of(0);
        if (i + 1 == strideEnd) {
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(l->cl_stride, 2u);
            EXPECT_EQ(l->cl_segments, nullptr);
            EXPECT_EQ(l->cl_ids, nullptr);
        }
        if (i + 1 == stretchesEnd) {
            EXPECT_EQ(l->cl_segmentCount, 3u) << "2, 4, ... 200; 301, 302, ... 400; 406, 411, ... 496";
            EXPECT_EQ(l->cl_ids, nullptr);
        }
        // Every form answers for every child so far, and for ids between them.
        if (i + 1 == strideEnd || i + 1 == stretchesEnd || i + 1 == ids.size()) {
            EXPECT_EQ(visible_ids(0), std::vector<int64_t>(ids.begin(), ids.begin() + i + 1));
            for (size_t k = 0; k <= i; ++k)
                ASSERT_EQ(hs_get_children_seek(hs, 0, ids[k]), static_cast<int64_t>(k)) << ids[k];
            for (uint32_t absent : { 0u, 1u, 3u, 201u, 300u, 401u, 405u, 407u, 412u, 501u, 603u }) {
                if (std::find(ids.begin(), ids.begin() + i + 1, absent) == ids.begin() + i + 1) {
                    EXPECT_EQ(hs_get_children_seek(hs, 0, absent), -1) << absent;
                }
            }
            std::vector<uint32_t> copied(i + 1);
            EXPECT_EQ(hs_copy_children_ids(hs, 0, 0, static_cast<uint32_t>(i + 1), copied.data()), i + 1);
            EXPECT_EQ(copied, std::vector<uint32_t>(ids.begin(), ids.begin() + i + 1));
        }
    }
    EXPECT_NE(list_of(0)->cl_ids, nullptr) << "triangular steps are kept one by one";
    // A filter that hides every fourth child lists the others, whatever form the ids took.
    for (size_t i = 0; i < ids.size(); ++i)
        hs->children.ct_attrs[i].ca_attr = i % 4 == 0 ? 0x02 : 0x00;
    hs_index_filter(hs, 0xFFFF0002);
    std::vector<int64_t> shown;
    for (size_t i = 0; i < ids.size(); ++i)
        if (i % 4 != 0)
            shown.push_back(ids[i]);
    EXPECT_EQ(visible_ids(0), shown);
}

TEST_F(ChildrenTable, ParentsTakenInAnyOrderKeepTheirOwnChildren)
{
    // Adds jump between parents and go back to smaller parent ids.
    const uint32_t adds[][3] = { { 10, 11, 0 }, { 5, 12, 2 }, { 10, 13, 0 }, { 0, 14, 0 }, { 5, 15, 0 }, { 10, 16, 2 },
        { 3, 17, 0 }, { 5, 18, 0 }, { 10, 19, 0 }, { 10, 20, 0 } };
    hs_index_filter(hs, 0xFFFF0002);
    for (const auto& a : adds)
        ASSERT_EQ(hs_add_child(hs, a[0], a[1], a[2]), 0);
    EXPECT_EQ(hs_get_children_counts(hs, 10), 4u);
    EXPECT_EQ(visible_ids(10), (std::vector<int64_t> { 11, 13, 19, 20 }));
    EXPECT_EQ(list_of(10)->cl_count, 5u);
    EXPECT_EQ(list_of(10)->cl_segmentCount, 3u) << "11, 13; 16, 19; 20 as a stretch of its own";
    EXPECT_EQ(visible_ids(5), (std::vector<int64_t> { 15, 18 }));
    EXPECT_EQ(visible_ids(3), (std::vector<int64_t> { 17 }));
    EXPECT_EQ(visible_ids(0), (std::vector<int64_t> { 14 }));
    EXPECT_EQ(hs_get_children_counts(hs, 4), 0u);
    EXPECT_EQ(hs_get_children_counts(hs, 11), 0u);
    EXPECT_EQ(hs_get_children_seek(hs, 5, 18), 1);
}

struct FilterCase {
    uint32_t attr;
    uint32_t mask;
    bool shown;
};

TEST(FilterRule, HidesByKindFlagsAddressAndEndpoint)
{
    const FilterCase cases[] = {
        // No kind hidden, any address and endpoint.
        { 0x00000000, 0xFFFF0000, true },
        { 0x7F0FFFFF, 0xFFFF0000, true },
        // A shared kind flag hides, whatever the selectors say.
        { 0x00000002, 0xFFFF0002, false },
        { 0x00000003, 0xFFFF0002, false },
        { 0x00000001, 0xFFFF0002, true },
        { 0x05020002, 0x05020002, false },
        { 0x00008000, 0xFFFF8000, false },
        // Address 5, any endpoint.
        { 0x05000000, 0x05FF0000, true },
        { 0x05090000, 0x05FF0000, true },
        { 0x06000000, 0x05FF0000, false },
        { 0x00050000, 0x05FF0000, false },
        // Endpoint 2, any address.
        { 0x00020000, 0xFF020000, true },
        { 0x7F020000, 0xFF020000, true },
        { 0x00030000, 0xFF020000, false },
        { 0x02000000, 0xFF020000, false },
        // Address 5 and endpoint 2.
        { 0x05020000, 0x05020000, true },
        { 0x05020004, 0x05020000, true },
        { 0x05030000, 0x05020000, false },
        { 0x06020000, 0x05020000, false },
        // Address 0 endpoint 0 is a real selection, not "any".
        { 0x00000000, 0x00000000, true },
        { 0x01000000, 0x00000000, false },
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "attr 0x" << c.attr << " mask 0x" << c.mask);
        EXPECT_EQ(!hs_child_mask(c.attr, c.mask), c.shown);
    }
}

TEST_F(ChildrenTable, VisibleListFollowsTheFilterWordAtAddTime)
{
    hs_index_filter(hs, 0xFFFF0002);
    const uint32_t attrs[] = { 0, 2, 1, 3, 0x05020000 };
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(hs_add_child(hs, 0, 10 + i, attrs[i]), 0);
    EXPECT_EQ(hs_get_children_counts(hs, 0), 3u);
    EXPECT_EQ(visible_ids(0), (std::vector<int64_t> { 10, 12, 14 }));
    EXPECT_EQ(hs_get_children_seek(hs, 0, 14), 2);
    EXPECT_EQ(hs_get_children_seek(hs, 0, 11), -1) << "a hidden child has no row";
    EXPECT_EQ(hs_get_children_id(hs, 0, -1), -1);
    EXPECT_EQ(hs_get_children_id(hs, 0, 3), -1);
    EXPECT_EQ(hs_get_children_counts(hs, 99), 0u) << "a parent without children";
    EXPECT_EQ(hs_get_children_id(hs, 99, 0), -1);
    EXPECT_EQ(hs_get_children_seek(hs, 99, 10), -1);
}

TEST_F(ChildrenTable, FilterChangeRebuildsTopLevelAtOnceAndChildListsOnTheirNextCount)
{
    for (uint32_t id = 1; id <= 4; ++id)
        ASSERT_EQ(hs_add_child(hs, 0, id, id % 2 == 0 ? 0x02 : 0x00), 0);
    for (uint32_t id = 5; id <= 8; ++id)
        ASSERT_EQ(hs_add_child(hs, 1, id, id % 2 == 0 ? 0x02 : 0x00), 0);
    hs_index_filter(hs, 0xFFFF0002);

    EXPECT_EQ(visible_ids(0), (std::vector<int64_t> { 1, 3 })) << "top level is rebuilt at once";
    EXPECT_EQ(visible_ids(1), (std::vector<int64_t> { 5, 6, 7, 8 })) << "child list not yet counted";
    EXPECT_EQ(hs_get_children_counts(hs, 1), 2u);
    EXPECT_EQ(visible_ids(1), (std::vector<int64_t> { 5, 7 }));

    hs_index_filter(hs, 0xFFFF0000);
    EXPECT_EQ(visible_ids(0), (std::vector<int64_t> { 1, 2, 3, 4 }));
    EXPECT_EQ(hs_get_children_counts(hs, 1), 4u);
}

TEST_F(ChildrenTable, ChildrenAddedBeforeALazyRebuildAreNotLostWhenTheFilterReturns)
{
    // Parent 1 is built under A, receives children under B without being counted, and A
    // returns: the list must still match A for every child.
    const uint32_t A = 0xFFFF0002;
    const uint32_t B = 0xFFFF0001;
    hs_index_filter(hs, A);
    ASSERT_EQ(hs_add_child(hs, 1, 10, 0x01), 0);
    hs_index_filter(hs, B);
    ASSERT_EQ(hs_add_child(hs, 1, 11, 0x02), 0);
    ASSERT_EQ(hs_add_child(hs, 1, 12, 0x01), 0);
    hs_index_filter(hs, A);
    EXPECT_EQ(hs_get_children_counts(hs, 1), 2u);
    EXPECT_EQ(visible_ids(1), (std::vector<int64_t> { 10, 12 }));
}

TEST_F(ChildrenTable, NewParentStartsWithTheCurrentFilterWord)
{
    hs_index_filter(hs, 0x05FF0000);
    ASSERT_EQ(hs_add_child(hs, 3, 4, 0x05010000), 0);
    ASSERT_EQ(hs_add_child(hs, 3, 5, 0x06010000), 0);
    EXPECT_EQ(mask_of(3), 0x05FF0000u);
    EXPECT_EQ(list_of(3), nullptr) << "the children 4, 5 follow their parent: a run";
    EXPECT_EQ(hs_get_children_counts(hs, 3), 1u);
    EXPECT_EQ(hs_get_children_id(hs, 3, 0), 4);
}

TEST_F(ChildrenTable, FilterAttrRebuildsOneParentWithTheGivenMask)
{
    for (uint32_t id = 1; id <= 3; ++id)
        ASSERT_EQ(hs_add_child(hs, 2, id, id == 2 ? 0x08 : 0x00), 0);
    hs_child_filter_attr(hs, 2, 0xFFFF0008);
    EXPECT_EQ(visible_ids(2), (std::vector<int64_t> { 1, 3 }));
    EXPECT_EQ(hs->filter, 0u) << "the store's filter word is not changed";
    hs_child_filter_attr(hs, 77, 0);
}

TEST_F(ChildrenTable, ManyFilterWordsOverASessionKeepRunsRuns)
{
    // Ten runs, each rebuilt with a word of its own again and again: far more distinct words
    // than a run's slot can name, few of them in use at any time.
    for (uint32_t p = 1; p <= 30; p += 3) {
        ASSERT_EQ(hs_add_child(hs, p, p + 1, 0x01), 0);
        ASSERT_EQ(hs_add_child(hs, p, p + 2, 0x02), 0);
    }
    for (uint32_t round = 0; round < 100; ++round) {
        for (uint32_t p = 1; p <= 30; p += 3) {
            // Hides kind 0x02 or 0x01 by turns, with other kind bits (that no child carries)
            // different each time.
            const uint32_t hidden = (round + p) % 2 == 0 ? 0x02 : 0x01;
            const uint32_t mask = 0xFFFF0000u | (round * 10 + p) << 2 | hidden;
            hs_child_filter_attr(hs, p, mask);
            ASSERT_EQ(visible_ids(p), (std::vector<int64_t> { p + (hidden == 0x02 ? 1 : 2) }))
                << "round " << round << " parent " << p;
        }
    }
    const HsChildrenStats stats = hs_children_stats(hs);
    EXPECT_EQ(stats.parents, 10u);
    EXPECT_EQ(stats.lists, 0u) << "every parent is still a run";
    EXPECT_LE(hs->children.ct_maskCount, 255u);
}

TEST_F(ChildrenTable, FreeTablesForgetsEveryParent)
{
    for (uint32_t p = 0; p < 50; ++p)
        ASSERT_EQ(hs_add_child(hs, p, p + 100, 0), 0);
    EXPECT_EQ(hs_children_stats(hs).parents, 50u);
    hs_free_tables(hs);
    EXPECT_EQ(hs_children_stats(hs).parents, 0u);
    EXPECT_EQ(hs_children_stats(hs).bytes, 0u);
    EXPECT_EQ(hs_get_children_counts(hs, 0), 0u);
    EXPECT_EQ(hs_get_children_counts(hs, 49), 0u);
    ASSERT_EQ(hs_add_child(hs, 0, 1, 0), 0);
    EXPECT_EQ(hs_get_children_counts(hs, 0), 1u);
}

TEST(ChildSeek, BinarySearchFindsEveryPositionAndNothingElse)
{
    const std::vector<uint32_t> ids = { 2, 3, 5, 8, 13, 21, 34 };
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(hs_get_child_seek(ids.data(), static_cast<uint32_t>(ids.size()), ids[i]), static_cast<int64_t>(i));
    for (uint32_t absent : { 0u, 1u, 4u, 20u, 35u, 0xFFFFFFFFu })
        EXPECT_EQ(hs_get_child_seek(ids.data(), static_cast<uint32_t>(ids.size()), absent), -1) << absent;
    const uint32_t one = 9;
    EXPECT_EQ(hs_get_child_seek(&one, 1, 9), 0);
    EXPECT_EQ(hs_get_child_seek(&one, 1, 8), -1);
    EXPECT_EQ(hs_get_child_seek(ids.data(), 0, 2), -1);
    EXPECT_EQ(hs_get_child_seek(nullptr, 3, 2), -1);
}

TEST(ChildrenTableNull, NullStoreIsHarmless)
{
    EXPECT_EQ(hs_add_child(nullptr, 0, 1, 0), -1);
    EXPECT_EQ(hs_get_children_counts(nullptr, 0), 0u);
    EXPECT_EQ(hs_get_children_id(nullptr, 0, 0), -1);
    EXPECT_EQ(hs_get_children_seek(nullptr, 0, 1), -1);
    hs_index_filter(nullptr, 0);
    hs_free_tables(nullptr);
}

} // namespace
