// SPDX-License-Identifier: BSD-3-Clause
// The hierarchy store's two files: their layouts on disk, growth by doubling, node entries
// and their writers, and reading entries and records back by id.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/hierarchy_storage.h"
#include "tests/storage/file_bytes.h"
#include "tests/support/temp_cwd.h"

namespace
{

class HierarchyFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        hs = hs_create("v.tavlo");
        ASSERT_NE(hs, nullptr);
        index = hs_index_create("i.tavlo", hs);
        ASSERT_NE(index, nullptr);
    }
    void TearDown() override
    {
        hs_close(hs);
        hs_index_close(index);
    }

    // Appends one node as the model does: entry, then record. Returns the entry's seek.
    uint64_t append_node(uint32_t id, int32_t parentId, const Bytes& record)
    {
        uint64_t seek = 0;
        EXPECT_NE(index_malloc(hs, kHsNodeMetaSize, &seek), nullptr);
        EXPECT_EQ(hs_entry_init(hs, seek, id, parentId, 0, 0), 0);
        const uint64_t dataSeek = hs_insert_data(hs, record.data(), static_cast<uint32_t>(record.size()));
        EXPECT_EQ(hs_entry_set_record(hs, seek, dataSeek, static_cast<uint32_t>(record.size())), 0);
        return seek;
    }

    TempCwd cwd;
    HierarchyStorage* hs = nullptr;
    HierarchyIndexStorage* index = nullptr;
};

TEST_F(HierarchyFiles, FreshFilesHaveTheirHeaders)
{
    const Bytes value = read_file("data/v.tavlo");
    ASSERT_EQ(value.size(), 0x500000u);
    EXPECT_EQ(std::string(value.begin(), value.begin() + 4), "WRDH");
    EXPECT_EQ(field_le(value, 4, 4), 2u);
    EXPECT_EQ(field_le(value, 8, 8), 0u);
    EXPECT_EQ(field_le(value, 16, 8), 504u);
    EXPECT_EQ(field_le(value, 24, 4), 0u);
    for (size_t i = 28; i < 504; ++i)
        ASSERT_EQ(value[i], 0) << "reserved byte " << i;

    const Bytes idx = read_file("data/i.tavlo");
    ASSERT_EQ(idx.size(), 0x500000u);
    EXPECT_EQ(std::string(idx.begin(), idx.begin() + 4), "WRDH");
    EXPECT_EQ(field_le(idx, 4, 4), 2u) << "version 2: 24-byte entries";
    EXPECT_EQ(field_le(idx, 8, 8), 0u);
    EXPECT_EQ(field_le(idx, 16, 8), 496u);
    EXPECT_EQ(hs->index, index);
    EXPECT_EQ(hs->filter, 0u);
}

TEST_F(HierarchyFiles, CreatingAgainTruncatesAnExistingFile)
{
    const Bytes rec = pattern_bytes(1, 100);
    ASSERT_EQ(hs_insert_data(hs, rec.data(), 100), 504u);
    hs_close(hs);
    hs = hs_create("v.tavlo");
    ASSERT_NE(hs, nullptr);
    const Bytes value = read_file("data/v.tavlo");
    EXPECT_EQ(field_le(value, 16, 8), 504u);
    EXPECT_EQ(value.at(508), 0);
}

TEST_F(HierarchyFiles, RecordsFollowTheHeaderBackToBack)
{
    const Bytes first = pattern_bytes(1, 10);
    // The second is as long as a record can be.
    const Bytes second = pattern_bytes(2, kHsMaxRecord);
    EXPECT_EQ(hs_insert_data(hs, first.data(), 10), 504u);
    EXPECT_EQ(hs_insert_data(hs, second.data(), kHsMaxRecord), 504u + 4 + 10);
    const Bytes value = read_file("data/v.tavlo");
    EXPECT_EQ(field_le(value, 8, 8), 2u);
    EXPECT_EQ(field_le(value, 16, 8), 504u + 4 + 10 + 4 + kHsMaxRecord);
    EXPECT_EQ(field_le(value, 504, 4), 10u);
    EXPECT_EQ(Bytes(value.begin() + 508, value.begin() + 518), first);
    EXPECT_EQ(field_le(value, 518, 4), kHsMaxRecord);
    EXPECT_EQ(Bytes(value.begin() + 522, value.begin() + 522 + kHsMaxRecord), second);
}

TEST_F(HierarchyFiles, RecordsOutsideOneToTheLargestRecordAreRefused)
{
    const Bytes big = pattern_bytes(3, kHsMaxRecord + 1);
    EXPECT_EQ(hs_insert_data(hs, big.data(), 0), 0u);
    EXPECT_EQ(hs_insert_data(hs, big.data(), kHsMaxRecord + 1), 0u);
    EXPECT_EQ(hs_insert_data(hs, nullptr, 5), 0u);
    EXPECT_EQ(hs_insert_data(nullptr, big.data(), 5), 0u);
    EXPECT_EQ(hs_get_record_count(hs), 0u);
    const Bytes value = read_file("data/v.tavlo");
    EXPECT_EQ(field_le(value, 16, 8), 504u);
}

TEST_F(HierarchyFiles, ValueFileDoublesWhenARecordDoesNotFit)
{
    const Bytes rec = pattern_bytes(9, 4096);
    uint64_t lastSeek = 0;
    uint64_t nextFree = 504;
    while (nextFree + 4 + 4096 <= 0x500000) {
        lastSeek = hs_insert_data(hs, rec.data(), 4096);
        ASSERT_EQ(lastSeek, nextFree);
        nextFree += 4100;
    }
    EXPECT_EQ(file_size("data/v.tavlo"), 0x500000);
    EXPECT_EQ(hs_insert_data(hs, rec.data(), 4096), nextFree);
    EXPECT_EQ(file_size("data/v.tavlo"), 0xA00000);
    EXPECT_EQ(hs->mapped_size, 0xA00000u);
    const Bytes value = read_file("data/v.tavlo");
    EXPECT_EQ(field_le(value, nextFree, 4), 4096u);
    EXPECT_EQ(Bytes(value.begin() + nextFree + 4, value.begin() + nextFree + 4 + 4096), rec);
    EXPECT_EQ(Bytes(value.begin() + lastSeek + 4, value.begin() + lastSeek + 4 + 4096), rec);
}

// The record word of an entry (its last 8 bytes): source in bits 0-3; a stored record's length
// in bits 4-16 and seek in bits 17-63, or a reference in bits 16-63.
uint64_t stored_word(uint64_t seek, uint64_t len)
{
    return seek << 17 | len << 4;
}
uint64_t ref_word(uint64_t source, uint64_t ref)
{
    return ref << 16 | source;
}

TEST_F(HierarchyFiles, EntriesLieAt496PlusTwentyFourPerId)
{
    for (uint64_t id = 1; id <= 3; ++id) {
        uint64_t seek = 0;
        ASSERT_NE(index_malloc(hs, kHsNodeMetaSize, &seek), nullptr);
        EXPECT_EQ(seek, 496 + 24 * (id - 1));
        NodeMeta m;
        ASSERT_EQ(hs_entry_read(hs, seek, &m), 0);
        EXPECT_EQ(m.id, id) << "the id is the entry's place";
    }
    EXPECT_EQ(hs_get_entry_count(hs), 3u);
    EXPECT_EQ(hs_get_used_bytes(hs), 504u + 496 + 72);
    const Bytes idx = read_file("data/i.tavlo");
    EXPECT_EQ(field_le(idx, 8, 8), 3u);
    EXPECT_EQ(field_le(idx, 16, 8), 496u + 72);
}

TEST_F(HierarchyFiles, EntryWritersStoreTheOnDiskLayout)
{
    uint64_t parent = 0;
    uint64_t child = 0;
    ASSERT_NE(index_malloc(hs, kHsNodeMetaSize, &parent), nullptr);
    ASSERT_NE(index_malloc(hs, kHsNodeMetaSize, &child), nullptr);
    EXPECT_EQ(hs_entry_init(hs, parent, 2, 0, 0, 0x05020001), -1) << "node 2's id at node 1's place";
    ASSERT_EQ(hs_entry_init(hs, parent, 1, 0, 0, 0x05020001), 0);
    uint32_t row = 99;
    uint32_t parentId = 99;
    ASSERT_EQ(hs_entry_add_child(hs, parent, &row, &parentId), 0);
    EXPECT_EQ(row, 0u);
    EXPECT_EQ(parentId, 1u);
    ASSERT_EQ(hs_entry_init(hs, child, 2, static_cast<int32_t>(parentId), row, 0xAABBCCDD), 0);
    ASSERT_EQ(hs_entry_set_record(hs, child, 0x123456789AULL, 77), 0);
    ASSERT_EQ(hs_entry_add_child(hs, parent, &row, nullptr), 0);
    EXPECT_EQ(row, 1u);

    // parentId, attrFlag, row, childCount, record word; no id.
    const Bytes idx = read_file("data/i.tavlo");
    const size_t p = 496;
    const size_t c = 520;
    EXPECT_EQ(field_le(idx, p + 0, 4), 0u);
    EXPECT_EQ(field_le(idx, p + 4, 4), 0x05020001u);
    EXPECT_EQ(field_le(idx, p + 8, 4), 0u);
    EXPECT_EQ(field_le(idx, p + 12, 4), 2u) << "childCount";
    EXPECT_EQ(field_le(idx, p + 16, 8), 0u) << "no record";
    EXPECT_EQ(field_le(idx, c + 0, 4), 1u);
    EXPECT_EQ(field_le(idx, c + 4, 4), 0xAABBCCDDu);
    EXPECT_EQ(field_le(idx, c + 8, 4), 0u);
    EXPECT_EQ(field_le(idx, c + 12, 4), 0u);
    EXPECT_EQ(field_le(idx, c + 16, 8), stored_word(0x123456789AULL, 77));

    NodeMeta m;
    ASSERT_TRUE(hs_find_id(hs, 2, &m));
    EXPECT_EQ(m.id, 2u);
    EXPECT_EQ(m.parentId, 1);
    EXPECT_EQ(m.dataLen, 77u);
    EXPECT_EQ(m.dataSeek, 0x123456789AULL);
    EXPECT_EQ(m.recordSource, kHsStoredRecord);
    EXPECT_EQ(m.attrFlag, 0xAABBCCDDu);
    EXPECT_EQ(m.childFlag, 0);
    EXPECT_EQ(m.hasChildren, 0);
    NodeMeta bySeek;
    ASSERT_EQ(hs_entry_read(hs, parent, &bySeek), 0);
    EXPECT_EQ(bySeek.id, 1u);
    EXPECT_EQ(bySeek.childCount, 2u);
    EXPECT_EQ(bySeek.childFlag, 1);
    EXPECT_EQ(bySeek.hasChildren, 1);
}

// The widest values each field of the record word takes, and the first ones it does not.
TEST_F(HierarchyFiles, RecordWordHoldsItsWidestValuesAndRefusesWiderOnes)
{
    uint64_t seek = 0;
    ASSERT_NE(index_malloc(hs, kHsNodeMetaSize, &seek), nullptr);
    ASSERT_EQ(hs_entry_set_record(hs, seek, kHsMaxEntryDataSeek, kHsMaxEntryDataLen), 0);
    NodeMeta m;
    ASSERT_EQ(hs_entry_read(hs, seek, &m), 0);
    EXPECT_EQ(m.dataSeek, (uint64_t(1) << 47) - 1);
    EXPECT_EQ(m.dataLen, 8191u);
    EXPECT_EQ(m.recordSource, kHsStoredRecord);
    EXPECT_EQ(field_le(read_file("data/i.tavlo"), 496 + 16, 8), ~uint64_t { 0 } << 4);
    EXPECT_EQ(hs_entry_set_record(hs, seek, uint64_t(1) << 47, 5), -1);
    EXPECT_EQ(hs_entry_set_record(hs, seek, 504, 8192), -1);
    ASSERT_EQ(hs_entry_read(hs, seek, &m), 0);
    EXPECT_EQ(m.dataSeek, kHsMaxEntryDataSeek) << "a refused write changes nothing";
    EXPECT_EQ(m.dataLen, kHsMaxEntryDataLen);

    HsAppendedNode ref {};
    ASSERT_EQ(hs_append_ref_node(hs, kHsNoParentSeek, 2, 0, 15, (uint64_t(1) << 48) - 1, &ref), 0);
    ASSERT_TRUE(hs_find_id(hs, 2, &m));
    EXPECT_EQ(m.recordSource, 15u);
    EXPECT_EQ(m.dataSeek, kHsMaxRecordRef);
    EXPECT_EQ(m.dataLen, 0u);
    EXPECT_EQ(field_le(read_file("data/i.tavlo"), ref.seek + 16, 8), ref_word(15, kHsMaxRecordRef));
    EXPECT_EQ(hs_append_ref_node(hs, kHsNoParentSeek, 3, 0, 16, 1, nullptr), -1);
    EXPECT_EQ(hs_append_ref_node(hs, kHsNoParentSeek, 3, 0, 1, uint64_t(1) << 48, nullptr), -1);
    EXPECT_EQ(hs_entry_set_record(hs, ref.seek, 504, 5), -1) << "a record built on reading has none stored";
    ASSERT_TRUE(hs_find_id(hs, 2, &m));
    EXPECT_EQ(m.recordSource, 15u);
    EXPECT_EQ(m.dataSeek, kHsMaxRecordRef);
    EXPECT_EQ(hs_get_entry_count(hs), 2u) << "a refused node takes no entry";
}

TEST_F(HierarchyFiles, EntryWritersRefuseSeeksThatAreNotAllocatedEntries)
{
    uint64_t seek = 0;
    ASSERT_NE(index_malloc(hs, kHsNodeMetaSize, &seek), nullptr);
    NodeMeta m;
    // The header, between entries, the next (unallocated) entry, past the file.
    const uint64_t bad[] = { 0, 8, 495, 497, 508, 520, 0x500000 };
    for (uint64_t b : bad) {
        SCOPED_TRACE(b);
        EXPECT_EQ(hs_entry_init(hs, b, 1, 0, 0, 0), -1);
        EXPECT_EQ(hs_entry_set_record(hs, b, 504, 1), -1);
        EXPECT_EQ(hs_entry_add_child(hs, b, nullptr, nullptr), -1);
        EXPECT_EQ(hs_entry_read(hs, b, &m), -1);
    }
    EXPECT_EQ(hs_entry_init(nullptr, seek, 1, 0, 0, 0), -1);
    EXPECT_EQ(hs_entry_read(hs, seek, nullptr), -1);
    ASSERT_EQ(hs_entry_read(hs, seek, &m), 0);
    EXPECT_EQ(m.id, 1u);
    EXPECT_EQ(m.parentId, 0);
    EXPECT_EQ(m.attrFlag, 0u);
    EXPECT_EQ(m.dataSeek, 0u);
    EXPECT_EQ(m.childCount, 0u);
}

TEST_F(HierarchyFiles, AppendNodeWritesEntryParentCountersAndRecordAtOnce)
{
    const Bytes topRecord = pattern_bytes(1, 30);
    const Bytes childRecord = pattern_bytes(2, 50);
    HsAppendedNode top {};
    ASSERT_EQ(hs_append_node(hs, kHsNoParentSeek, 1, 0x05020001, topRecord.data(), 30, &top), 0);
    EXPECT_EQ(top.seek, 496u);
    EXPECT_EQ(top.parentId, 0u);
    EXPECT_EQ(top.row, 0u);
    HsAppendedNode child {};
    ASSERT_EQ(hs_append_node(hs, top.seek, 2, 0xAABBCCDD, childRecord.data(), 50, &child), 0);
    EXPECT_EQ(child.seek, 520u);
    EXPECT_EQ(child.parentId, 1u);
    EXPECT_EQ(child.row, 0u);
    HsAppendedNode second {};
    ASSERT_EQ(hs_append_node(hs, top.seek, 3, 0, childRecord.data(), 50, &second), 0);
    EXPECT_EQ(second.row, 1u);

    const Bytes idx = read_file("data/i.tavlo");
    EXPECT_EQ(field_le(idx, 8, 8), 3u);
    EXPECT_EQ(field_le(idx, 16, 8), 496u + 3 * 24);
    const size_t p = 496;
    const size_t c = 520;
    EXPECT_EQ(field_le(idx, p + 0, 4), 0u);
    EXPECT_EQ(field_le(idx, p + 4, 4), 0x05020001u);
    EXPECT_EQ(field_le(idx, p + 8, 4), 0u);
    EXPECT_EQ(field_le(idx, p + 12, 4), 2u) << "childCount";
    EXPECT_EQ(field_le(idx, p + 16, 8), stored_word(504, 30));
    EXPECT_EQ(field_le(idx, c + 0, 4), 1u);
    EXPECT_EQ(field_le(idx, c + 4, 4), 0xAABBCCDDu);
    EXPECT_EQ(field_le(idx, c + 8, 4), 0u);
    EXPECT_EQ(field_le(idx, c + 12, 4), 0u);
    EXPECT_EQ(field_le(idx, c + 16, 8), stored_word(504 + 4 + 30, 50));
    EXPECT_EQ(field_le(idx, 544 + 0, 4), 1u);
    EXPECT_EQ(field_le(idx, 544 + 8, 4), 1u) << "the second child's row";
    EXPECT_EQ(field_le(idx, 544 + 16, 8), stored_word(504 + 4 + 30 + 4 + 50, 50));

    Bytes dst(4096);
    ASSERT_EQ(hs_read_data_by_id(hs, 2, dst.data(), 4096), 50u);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 50), childRecord);
    EXPECT_EQ(hs_get_record_count(hs), 3u);
    EXPECT_EQ(hs_append_node(hs, kHsNoParentSeek, 4, 0, topRecord.data(), 30, nullptr), 0) << "no out needed";
    EXPECT_EQ(hs_append_node(hs, kHsNoParentSeek, 6, 0, topRecord.data(), 30, nullptr), -1) << "id 5 comes next";
    EXPECT_EQ(hs_append_node(hs, kHsNoParentSeek, 4, 0, topRecord.data(), 30, nullptr), -1);
    EXPECT_EQ(hs_get_entry_count(hs), 4u);
    EXPECT_EQ(hs_get_record_count(hs), 4u) << "a refused node stores no record";
}

TEST_F(HierarchyFiles, ARowBuiltOnReadingKeepsItsSourceAndReferenceAndNoRecord)
{
    const Bytes record = pattern_bytes(3, 40);
    HsAppendedNode top {};
    ASSERT_EQ(hs_append_node(hs, kHsNoParentSeek, 1, 0, record.data(), 40, &top), 0);
    const uint64_t usedBefore = hs_get_used_bytes(hs);
    const uint64_t ref = (uint64_t(1) << 40) + 12345;
    HsAppendedNode child {};
    ASSERT_EQ(hs_append_ref_node(hs, top.seek, 2, 0x00C0FFEE, 3, ref, &child), 0);
    EXPECT_EQ(child.parentId, 1u);
    EXPECT_EQ(child.row, 0u);
    EXPECT_EQ(hs_append_ref_node(hs, top.seek, 3, 0, kHsStoredRecord, ref, nullptr), -1)
        << "a reference needs a source";
    EXPECT_EQ(field_le(read_file("data/i.tavlo"), child.seek + 16, 8), ref_word(3, ref));

    NodeMeta node {};
    ASSERT_TRUE(hs_find_id(hs, 2, &node));
    EXPECT_EQ(node.recordSource, 3u);
    EXPECT_EQ(node.dataSeek, ref);
    EXPECT_EQ(node.dataLen, 0u);
    EXPECT_EQ(node.attrFlag, 0x00C0FFEEu);
    EXPECT_EQ(node.parentId, 1);
    ASSERT_TRUE(hs_find_id(hs, 1, &node));
    EXPECT_EQ(node.recordSource, kHsStoredRecord);
    EXPECT_EQ(node.childCount, 1u);

    Bytes dst(4096);
    EXPECT_EQ(hs_read_data_by_id(hs, 2, dst.data(), 4096), 0u) << "its reference is no value-file seek";
    EXPECT_EQ(hs_read_data_by_id(hs, 1, dst.data(), 4096), 40u);
    EXPECT_EQ(hs_get_used_bytes(hs) - usedBefore, 24u) << "only the entry was written";
}

TEST_F(HierarchyFiles, AppendNodeRefusesABadParentAndKeepsAnUnstorableRecordOut)
{
    const Bytes rec = pattern_bytes(1, 20);
    HsAppendedNode top {};
    ASSERT_EQ(hs_append_node(hs, kHsNoParentSeek, 1, 0, rec.data(), 20, &top), 0);
    // Seeks into the header, between entries, and past the last allocated entry.
    for (uint64_t bad : { uint64_t { 8 }, uint64_t { 497 }, uint64_t { 520 }, uint64_t { 0x500000 } }) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(hs_append_node(hs, bad, 2, 0, rec.data(), 20, nullptr), -1);
    }
    EXPECT_EQ(hs_get_entry_count(hs), 1u) << "a refused node takes no entry";
    EXPECT_EQ(hs_get_record_count(hs), 1u);
    EXPECT_EQ(hs_append_node(nullptr, kHsNoParentSeek, 2, 0, rec.data(), 20, nullptr), -1);

    // A record that cannot be stored leaves the node without one, its length kept (up to the
    // 8191 an entry holds), as a failed hs_insert_data would.
    const Bytes big = pattern_bytes(2, kHsMaxRecord + 1);
    struct Case {
        const void* bytes;
        uint32_t len;
    };
    const Case unstorable[]
        = { { big.data(), 0 }, { big.data(), kHsMaxRecord + 1 }, { nullptr, 20 }, { nullptr, 8191 } };
    uint32_t id = 2;
    for (const Case& c : unstorable) {
        SCOPED_TRACE(c.len);
        HsAppendedNode node {};
        ASSERT_EQ(hs_append_node(hs, top.seek, id, 7, c.bytes, c.len, &node), 0);
        NodeMeta m {};
        ASSERT_TRUE(hs_find_id(hs, id, &m));
        EXPECT_EQ(m.dataSeek, 0u);
        EXPECT_EQ(m.dataLen, c.len);
        EXPECT_EQ(m.parentId, 1);
        Bytes dst(kHsMaxRecord);
        EXPECT_EQ(hs_read_data_by_id(hs, id, dst.data(), kHsMaxRecord), 0u);
        ++id;
    }
    EXPECT_EQ(hs_get_record_count(hs), 1u);
    EXPECT_EQ(hs_append_node(hs, top.seek, id, 7, nullptr, 8192, nullptr), -1) << "a length no entry holds";
    EXPECT_EQ(hs_get_entry_count(hs), id - 1);

    hs_index_close(index);
    index = nullptr;
    EXPECT_EQ(hs_append_node(hs, kHsNoParentSeek, 9, 0, rec.data(), 20, nullptr), -1) << "no index file";
    EXPECT_EQ(hs_get_record_count(hs), 1u);
}

TEST_F(HierarchyFiles, AppendNodeKeepsParentCountsAcrossIndexGrowth)
{
    // The parent's entry is updated after the allocation that grows (and may move) the index.
    const uint64_t perFile = (0x500000 - 496) / 24;
    const Bytes rec = pattern_bytes(1, 8);
    HsAppendedNode parent {};
    ASSERT_EQ(hs_append_node(hs, kHsNoParentSeek, 1, 0, rec.data(), 8, &parent), 0);
    for (uint32_t id = 2; id <= perFile + 1; ++id) {
        HsAppendedNode node {};
        ASSERT_EQ(hs_append_node(hs, parent.seek, id, 0, rec.data(), 8, &node), 0);
        ASSERT_EQ(node.row, id - 2);
    }
    EXPECT_EQ(index->mapped_size, 0xA00000u);
    NodeMeta m {};
    ASSERT_TRUE(hs_find_id(hs, 1, &m));
    EXPECT_EQ(m.childCount, perFile);
    ASSERT_TRUE(hs_find_id(hs, perFile + 1, &m));
    EXPECT_EQ(m.row, perFile - 1);
    EXPECT_EQ(m.parentId, 1);
}

TEST_F(HierarchyFiles, FindIdCountsFromOneUpToTheEntryCount)
{
    append_node(1, 0, pattern_bytes(1, 5));
    append_node(2, 0, pattern_bytes(2, 6));
    NodeMeta m;
    std::memset(&m, 0xEE, sizeof m);
    EXPECT_FALSE(hs_find_id(hs, 0, &m));
    EXPECT_FALSE(hs_find_id(hs, 3, &m));
    EXPECT_FALSE(hs_find_id(hs, 1ULL << 32 | 1, &m)) << "only the entry count's low 32 bits count";
    EXPECT_EQ(m.id, 0xEEEEEEEEu) << "an absent node copies nothing";
    EXPECT_TRUE(hs_find_id(hs, 2, nullptr));
    ASSERT_TRUE(hs_find_id(hs, 1, &m));
    EXPECT_EQ(m.id, 1u);
    EXPECT_EQ(m.dataLen, 5u);
    EXPECT_EQ(m.dataSeek, 504u);
    EXPECT_FALSE(hs_find_id(nullptr, 1, &m));
}

TEST_F(HierarchyFiles, ReadByIdCopiesOnlyRecordsShorterThanTheBuffer)
{
    const Bytes full = pattern_bytes(1, 4096);
    const Bytes almost = pattern_bytes(2, 4095);
    append_node(1, 0, full);
    append_node(2, 0, almost);
    uint64_t bare = 0;
    ASSERT_NE(index_malloc(hs, kHsNodeMetaSize, &bare), nullptr); // node 3: no record yet

    Bytes dst(4096, 0x11);
    EXPECT_EQ(hs_read_data_by_id(hs, 1, dst.data(), 4096), 0u);
    EXPECT_EQ(dst, Bytes(4096, 0x11)) << "a refused read leaves the buffer alone";
    EXPECT_EQ(hs_read_data_by_id(hs, 2, dst.data(), 4096), 4095u);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 4095), almost);
    EXPECT_EQ(hs_read_data_by_id(hs, 3, dst.data(), 4096), 0u);
    EXPECT_EQ(hs_read_data_by_id(hs, 4, dst.data(), 4096), 0u);
    EXPECT_EQ(hs_read_data_by_id(hs, 0, dst.data(), 4096), 0u);
    EXPECT_EQ(hs_read_data_by_id(hs, 2, nullptr, 4096), 0u);
    Bytes big(4097);
    EXPECT_EQ(hs_read_data_by_id(hs, 1, big.data(), 4097), 4096u);
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 4096), full);
}

TEST_F(HierarchyFiles, ReadByIdRejectsRecordSeeksOutsideTheWrittenRecords)
{
    const Bytes rec = pattern_bytes(1, 20);
    const uint64_t seek = append_node(1, 0, rec);
    Bytes dst(4096);
    // Seeks into the header, past the next free offset, past the mapping, and one whose
    // length field would run past the written records.
    const uint64_t bad[] = { 8, 504 + 24, 504 + 10, 0x500000 - 2, 1ULL << 40 };
    for (uint64_t b : bad) {
        SCOPED_TRACE(b);
        ASSERT_EQ(hs_entry_set_record(hs, seek, b, 20), 0);
        EXPECT_EQ(hs_read_data_by_id(hs, 1, dst.data(), 4096), 0u);
    }
    ASSERT_EQ(hs_entry_set_record(hs, seek, 504, 20), 0);
    EXPECT_EQ(hs_read_data_by_id(hs, 1, dst.data(), 4096), 20u);
}

TEST_F(HierarchyFiles, IndexFileDoublesAndEntriesKeepTheirSeeks)
{
    const uint64_t perFile = (0x500000 - 496) / 24;
    uint64_t seek = 0;
    for (uint64_t id = 1; id <= perFile; ++id) {
        ASSERT_NE(index_malloc(hs, kHsNodeMetaSize, &seek), nullptr);
        ASSERT_EQ(hs_entry_init(hs, seek, static_cast<uint32_t>(id), 0, 0, static_cast<uint32_t>(id * 3)), 0);
    }
    EXPECT_EQ(file_size("data/i.tavlo"), 0x500000);
    ASSERT_NE(index_malloc(hs, kHsNodeMetaSize, &seek), nullptr);
    EXPECT_EQ(seek, 496 + 24 * perFile);
    EXPECT_EQ(file_size("data/i.tavlo"), 0xA00000);
    EXPECT_EQ(hsindex_getaddr_byseek(index, seek), static_cast<void*>(index->mapped + seek));
    NodeMeta m;
    for (uint64_t id : { uint64_t { 1 }, perFile / 2, perFile }) {
        ASSERT_TRUE(hs_find_id(hs, id, &m));
        EXPECT_EQ(m.id, id);
        EXPECT_EQ(m.attrFlag, id * 3);
    }
}

TEST_F(HierarchyFiles, AllocationWithoutIndexFails)
{
    hs_index_close(index);
    index = nullptr;
    EXPECT_EQ(hs->index, nullptr) << "closing the index detaches it";
    uint64_t seek = 7;
    EXPECT_EQ(hsindex_malloc(hs, &seek), nullptr);
    EXPECT_EQ(index_malloc(hs, 40, &seek), nullptr);
    EXPECT_EQ(seek, 7u);
    EXPECT_FALSE(hs_find_id(hs, 1, nullptr));
    EXPECT_EQ(hsindex_getaddr_byseek(nullptr, 496), nullptr);
}

TEST_F(HierarchyFiles, RootCountIsStoredInTheHeader)
{
    hs_set_root_count(12345, hs);
    EXPECT_EQ(hs_get_root_count(hs), 12345u);
    EXPECT_EQ(field_le(read_file("data/v.tavlo"), 24, 4), 12345u);
    EXPECT_EQ(hs_get_root_count(nullptr), 0u);
}

TEST(HierarchyLifetime, CloseKeepsAndDeleteRemovesTheFiles)
{
    TempCwd cwd;
    HierarchyStorage* hs = hs_create("v.tavlo");
    ASSERT_NE(hs, nullptr);
    HierarchyIndexStorage* index = hs_index_create("i.tavlo", hs);
    ASSERT_NE(index, nullptr);
    hs_close(hs); // store first, then its index: either order is safe
    hs_index_close(index);
    EXPECT_EQ(file_size("data/v.tavlo"), 0x500000);
    EXPECT_EQ(file_size("data/i.tavlo"), 0x500000);

    hs = hs_create("v.tavlo");
    ASSERT_NE(hs, nullptr);
    index = hs_index_create("i.tavlo", hs);
    ASSERT_NE(index, nullptr);
    hs_index_delete(index);
    hs_delete(hs);
    EXPECT_EQ(file_size("data/v.tavlo"), -1);
    EXPECT_EQ(file_size("data/i.tavlo"), -1);

    hs_close(nullptr);
    hs_index_close(nullptr);
    hs_delete(nullptr);
    hs_index_delete(nullptr);
}

TEST(HierarchyLifetime, SetUpFailuresReturnNull)
{
    TempCwd cwd;
    EXPECT_EQ(hs_create(nullptr), nullptr);
    EXPECT_EQ(hs_create(std::string(300, 'n').c_str()), nullptr) << "path longer than 255 characters";
    EXPECT_EQ(hs_create("missing_dir/v.tavlo"), nullptr);
    HierarchyStorage* hs = hs_create("v.tavlo");
    ASSERT_NE(hs, nullptr);
    EXPECT_EQ(hs_index_create("missing_dir/i.tavlo", hs), nullptr);
    EXPECT_EQ(hs->index, nullptr) << "a failed index attaches nothing";
    EXPECT_EQ(hs_index_create("i.tavlo", nullptr), nullptr);
    hs_close(hs);

    // "data" is a plain file: nothing can be created under it.
    TempCwd other;
    write_file("data", Bytes { 1 });
    EXPECT_EQ(hs_create("v.tavlo"), nullptr);
}

// The "data" folder and its row files are private (0700, 0600, whatever the umask), and what
// someone planted there is not written through: a symbolic link as the folder or as a row
// file is refused, and the file it points at is left as it was.
TEST(HierarchyFilesSafety, DataFolderAndRowFilesArePrivateAndNeverFollowLinks)
{
    TempCwd cwd;
    const mode_t oldMask = umask(0);
    HierarchyStorage* fresh = hs_create("v.tavlo");
    umask(oldMask);
    ASSERT_NE(fresh, nullptr);
    struct stat st {
    };
    ASSERT_EQ(stat("data", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat("data/v.tavlo", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    hs_close(fresh);

    // A folder made open to others earlier is made private again.
    ASSERT_EQ(chmod("data", 0755), 0);
    ASSERT_EQ(mkdir("outside", 0755), 0);
    {
        std::FILE* f = std::fopen("outside/victim", "w");
        ASSERT_NE(f, nullptr);
        std::fputs("not ours", f);
        std::fclose(f);
    }
    ASSERT_EQ(symlink("../outside/victim", "data/planted.tavlo"), 0);
    EXPECT_EQ(hs_create("planted.tavlo"), nullptr) << "a link among the row files was opened";
    ASSERT_EQ(stat("data", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_EQ(std::system("rm -rf data"), 0);
    ASSERT_EQ(symlink("outside", "data"), 0);
    EXPECT_EQ(hs_create("v.tavlo"), nullptr) << "a link as the data folder was followed";
    EXPECT_NE(access("outside/v.tavlo", F_OK), 0);
    ASSERT_EQ(stat("outside/victim", &st), 0);
    EXPECT_EQ(st.st_size, 8);
}

} // namespace
