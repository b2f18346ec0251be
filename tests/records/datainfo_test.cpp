// SPDX-License-Identifier: BSD-3-Clause
// Display fields, their checksums, the key/value lists, table nodes, hex rendering and the two
// constant tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "records/datainfo.h"
#include "tests/records/field_bytes.h"

using field_bytes::field;
using field_bytes::reference_crc16;

namespace
{

std::vector<uint8_t> bytes_of(const dataInfo* f)
{
    const auto* p = reinterpret_cast<const uint8_t*>(f);
    return std::vector<uint8_t>(p, p + data_info_size(f));
}

dataInfo* text(const char* s, uint8_t bgd = 0, uint8_t color = 0)
{
    return create_data_info(static_cast<int>(std::strlen(s)), s, D_TEXT, bgd, color);
}

std::string text_of(const dataInfo* f)
{
    return std::string(reinterpret_cast<const char*>(f->di_data), data_info_payload_len(f));
}

// The key texts of a list, in order, read by walking its nodes.
std::vector<std::string> keys_of(const kvLinkedList* list)
{
    std::vector<std::string> out;
    for (const kvNode* n = list->head; n; n = n->next)
        out.push_back(text_of(n->kvPair->key));
    return out;
}

kvLinkedList* list_of(const std::vector<std::string>& keys)
{
    kvLinkedList* list = create_kv_linked_list();
    for (const std::string& k : keys)
        EXPECT_EQ(kv_list_append(list, text(k.c_str()), text("v")), 0);
    return list;
}

} // namespace

TEST(ReferenceCrc, MatchesTheCrc16UsbCheckValue)
{
    const char* check = "123456789";
    EXPECT_EQ(reference_crc16(reinterpret_cast<const uint8_t*>(check), 9), 0xB4C8);
}

TEST(DataInfo, FieldBytesMatchTheLayout)
{
    const std::vector<uint8_t> big(kMaxFieldPayload, 0x5C);
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        uint8_t type, bgd, color;
    };
    const Case cases[] = {
        { "code", { 19 }, D_CODE, 1, 2 },
        { "text", { 'a', 'b', 'c' }, D_TEXT, 0, 32 },
        { "u8", { 0xFF }, D_U8, 0, 0 },
        { "u16", { 0x34, 0x12 }, D_U16, 15, 0 },
        { "i32", { 0xFF, 0xFF, 0xFF, 0xFF }, D_I32, 0, 0 },
        { "hex", { 0x00, 0xFF, 0x10, 0xA5 }, D_HEX, 39, 38 },
        { "largest payload", big, D_HEX, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.payload.size());
        dataInfo* f = create_data_info(n, c.payload.data(), c.type, c.bgd, c.color);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(bytes_of(f), field(c.type, c.payload, c.color, c.bgd));
        EXPECT_EQ(data_info_len(f), c.payload.size() + 2);
        EXPECT_TRUE(data_info_verify(f));
        free_data_info(f);

        // The same bytes written in place, into exactly the room they need.
        std::vector<uint8_t> room(c.payload.size() + 8, 0xEE);
        EXPECT_EQ(write_data_info(room.data(), n, c.payload.data(), c.type, c.bgd, c.color), room.size());
        EXPECT_EQ(room, field(c.type, c.payload, c.color, c.bgd));
    }
}

TEST(DataInfo, EmptyPayloadAndPlaceholderHaveTheirFixedBytes)
{
    // Worked out by hand: an empty D_HEX field checksums its six header bytes only.
    dataInfo* empty = create_data_info(0, nullptr, D_HEX, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(bytes_of(empty), (std::vector<uint8_t> { 0x02, 0x00, 0x05, 0x00, 0x00, 0x00, 0xFE, 0xCA }));

    dataInfo* blank = create_null_data_info();
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(bytes_of(blank), (std::vector<uint8_t> { 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x20, 0xEB, 0xE7 }));
    free_data_info(empty);
    free_data_info(blank);
}

TEST(DataInfo, RejectsBadArguments)
{
    const std::vector<uint8_t> payload(kMaxFieldPayload + 1, 1);
    struct Case {
        const char* name;
        int length;
        const void* payload;
    };
    const Case cases[] = {
        { "one byte over the largest payload", kMaxFieldPayload + 1, payload.data() },
        { "negative length", -1, payload.data() },
        { "payload length without payload", 5, nullptr },
    };
    std::vector<uint8_t> room(kMaxFieldPayload + 16, 0xEE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(create_data_info(c.length, c.payload, D_HEX, 0, 0), nullptr);
        EXPECT_EQ(write_data_info(room.data(), c.length, c.payload, D_HEX, 0, 0), 0u);
        EXPECT_EQ(room, std::vector<uint8_t>(kMaxFieldPayload + 16, 0xEE)) << "nothing written";
    }
    EXPECT_EQ(write_data_info(nullptr, 1, "x", D_TEXT, 0, 0), 0u);
}

TEST(DataInfo, ChangingAnyByteFailsVerification)
{
    dataInfo* f = create_data_info(5, "hello", D_TEXT, 12, 13);
    ASSERT_NE(f, nullptr);
    const size_t size = data_info_size(f);
    // A changed length can send the checksum read further than the field itself, so the copy
    // sits in a buffer as large as the largest field.
    std::vector<uint8_t> buf(kMaxFieldPayload + 8, 0);
    for (size_t i = 0; i < size; ++i) {
        for (uint8_t mask : { 0x01, 0x80, 0xFF }) {
            std::memcpy(buf.data(), f, size);
            buf[i] ^= mask;
            EXPECT_FALSE(data_info_verify(reinterpret_cast<const dataInfo*>(buf.data())))
                << "byte " << i << " xor " << int(mask);
        }
    }
    std::memcpy(buf.data(), f, size);
    EXPECT_TRUE(data_info_verify(reinterpret_cast<const dataInfo*>(buf.data())));
    EXPECT_FALSE(data_info_verify(nullptr));
    free_data_info(f);
}

TEST(DataInfo, LengthsOutsideAnyMadeFieldFailVerification)
{
    for (uint16_t len : { 0, 1, kMaxFieldPayload + 3, 0xFFFF }) {
        // The checksum that a naive check would read is made to match, so only the range check
        // can refuse the field.
        std::vector<uint8_t> buf(0x10000 + 8, 0);
        buf[0] = static_cast<uint8_t>(len & 0xFF);
        buf[1] = static_cast<uint8_t>(len >> 8);
        const uint16_t crc = reference_crc16(buf.data(), len + 4u);
        buf[len + 4u] = static_cast<uint8_t>(crc & 0xFF);
        buf[len + 5u] = static_cast<uint8_t>(crc >> 8);
        EXPECT_FALSE(data_info_verify(reinterpret_cast<const dataInfo*>(buf.data()))) << "len " << len;
    }
}

TEST(KvList, AppendKeepsOrderCountAndEnds)
{
    kvLinkedList* list = create_kv_linked_list();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->tail, nullptr);
    EXPECT_EQ(list->count, 0u);

    EXPECT_EQ(kv_list_append(list, text("a"), text("1")), 0);
    dataInfo* desc = text("d");
    EXPECT_EQ(kvd_list_append(list, text("b"), text("2"), desc), 0);
    EXPECT_EQ(kv_list_append(list, text("c"), text("3")), 0);

    EXPECT_EQ(list->count, 3u);
    EXPECT_EQ(keys_of(list), (std::vector<std::string> { "a", "b", "c" }));
    EXPECT_EQ(list->head->kvPair->desc, nullptr);
    EXPECT_EQ(list->head->next->kvPair->desc, desc);
    EXPECT_EQ(list->tail, list->head->next->next);
    EXPECT_EQ(list->tail->next, nullptr);
    free_kv_linked_list(list);
    free_kv_linked_list(nullptr);
    free_key_value_pair(nullptr);
    free_data_info(nullptr);
}

TEST(KvList, FailedAppendLeavesListAndFieldsToTheCaller)
{
    kvLinkedList* list = list_of({ "a" });
    kvNode* head = list->head;
    dataInfo* key = text("k");
    dataInfo* value = text("v");
    dataInfo* desc = text("d");
    struct Case {
        const char* name;
        int result;
    };
    const Case cases[] = {
        { "pair without value", kv_list_append(list, key, nullptr) },
        { "pair without key", kv_list_append(list, nullptr, value) },
        { "pair without list", kv_list_append(nullptr, key, value) },
        { "triple without desc", kvd_list_append(list, key, value, nullptr) },
        { "triple without value", kvd_list_append(list, key, nullptr, desc) },
        { "triple without key", kvd_list_append(list, nullptr, value, desc) },
        { "triple without list", kvd_list_append(nullptr, key, value, desc) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, -1);
    }
    EXPECT_EQ(list->count, 1u);
    EXPECT_EQ(list->head, head);
    EXPECT_EQ(list->tail, head);
    EXPECT_EQ(head->next, nullptr);
    // Still the caller's: intact, and released here (a leak or double free would show under ASan).
    EXPECT_TRUE(data_info_verify(key));
    EXPECT_TRUE(data_info_verify(value));
    EXPECT_TRUE(data_info_verify(desc));
    free_data_info(key);
    free_data_info(value);
    free_data_info(desc);
    free_kv_linked_list(list);
}

TEST(KvList, CopyAppendHoldsTheFieldsBytesAndLeavesTheFieldsToTheCaller)
{
    kvLinkedList* list = create_kv_linked_list();
    dataInfo* key = text("key", 3, 4);
    dataInfo* value = create_data_info(300, std::vector<uint8_t>(300, 0x7E).data(), D_HEX, 5, 6);
    dataInfo* desc = text("desc");
    dataInfo* empty = create_data_info(0, nullptr, D_HEX, 0, 0);
    ASSERT_EQ(kv_list_append_copy(list, key, empty), 0);
    ASSERT_EQ(kvd_list_append_copy(list, key, value, desc), 0);
    EXPECT_EQ(list->count, 2u);
    EXPECT_EQ(list->tail, list->head->next);
    EXPECT_EQ(list->tail->next, nullptr);

    const keyValueVec* pair = list->head->kvPair;
    const keyValueVec* triple = list->tail->kvPair;
    EXPECT_EQ(pair->desc, nullptr);
    const std::pair<const dataInfo*, const dataInfo*> copies[] = {
        { pair->key, key },
        { pair->value, empty },
        { triple->key, key },
        { triple->value, value },
        { triple->desc, desc },
    };
    for (const auto& c : copies) {
        EXPECT_NE(c.first, c.second) << "a copy, not the caller's field";
        EXPECT_EQ(bytes_of(c.first), bytes_of(c.second));
        EXPECT_TRUE(data_info_verify(c.first));
    }
    free_kv_linked_list(list);
    // Still the caller's and intact after the list is gone (ASan reports a double free).
    for (dataInfo* f : { key, value, desc, empty }) {
        EXPECT_TRUE(data_info_verify(f));
        free_data_info(f);
    }
}

TEST(KvList, CopyAppendRefusesMissingAndMalformedFields)
{
    dataInfo* key = text("k");
    dataInfo* value = text("v");
    // Field bytes whose len no field can have: below the checksum's two bytes, or beyond the
    // largest payload.
    std::vector<uint8_t> bad(kMaxFieldPayload + 16, 0);
    const dataInfo* malformed = reinterpret_cast<const dataInfo*>(bad.data());
    kvLinkedList* list = list_of({ "a" });
    kvNode* head = list->head;
    for (uint16_t len : { 0, 1, kMaxFieldPayload + 3 }) {
        SCOPED_TRACE(len);
        bad[0] = static_cast<uint8_t>(len & 0xFF);
        bad[1] = static_cast<uint8_t>(len >> 8);
        EXPECT_EQ(kv_list_append_copy(list, malformed, value), -1);
        EXPECT_EQ(kv_list_append_copy(list, key, malformed), -1);
        EXPECT_EQ(kvd_list_append_copy(list, key, value, malformed), -1);
    }
    EXPECT_EQ(kv_list_append_copy(nullptr, key, value), -1);
    EXPECT_EQ(kv_list_append_copy(list, nullptr, value), -1);
    EXPECT_EQ(kv_list_append_copy(list, key, nullptr), -1);
    EXPECT_EQ(kvd_list_append_copy(nullptr, key, value, value), -1);
    EXPECT_EQ(kvd_list_append_copy(list, key, value, nullptr), -1);
    EXPECT_EQ(list->count, 1u);
    EXPECT_EQ(list->head, head);
    EXPECT_EQ(list->tail, head);
    EXPECT_EQ(head->next, nullptr);
    free_kv_linked_list(list);
    free_data_info(key);
    free_data_info(value);
}

TEST(KvList, ReleasingAPairFreesOnlyTheFieldsHeldApart)
{
    kvLinkedList* list = create_kv_linked_list();
    dataInfo* key = text("k");
    ASSERT_EQ(kv_list_append(list, text("apart"), text("1")), 0);
    ASSERT_EQ(kv_list_append_copy(list, key, key), 0);
    for (kvNode* n = list->head; n; n = n->next) {
        free_key_value_pair(n->kvPair);
        EXPECT_EQ(n->kvPair->key, nullptr);
        EXPECT_EQ(n->kvPair->value, nullptr);
        EXPECT_EQ(n->kvPair->desc, nullptr);
    }
    // The lines go with the list; a field freed twice or never would show under ASan.
    free_kv_linked_list(list);
    free_data_info(key);
}

TEST(KvList, MergeMovesNodesInOrder)
{
    struct Case {
        const char* name;
        std::vector<std::string> dst, src;
    };
    const Case cases[] = {
        { "empty source", { "a", "b" }, {} },
        { "empty destination", {}, { "x", "y", "z" } },
        { "both filled", { "a", "b" }, { "x", "y" } },
        { "both empty", {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvLinkedList* dst = list_of(c.dst);
        kvLinkedList* src = list_of(c.src);
        kvNode* srcHead = src->head;
        kvNode* expectedTail = c.src.empty() ? dst->tail : src->tail;
        ASSERT_EQ(kv_list_merge(dst, src), 0);

        std::vector<std::string> expected = c.dst;
        for (const std::string& k : c.src)
            expected.push_back(k);
        EXPECT_EQ(keys_of(dst), expected);
        EXPECT_EQ(dst->count, expected.size());
        EXPECT_EQ(dst->tail, expectedTail);
        if (c.dst.empty()) {
            EXPECT_EQ(dst->head, srcHead);
        }
        EXPECT_EQ(src->head, nullptr);
        EXPECT_EQ(src->tail, nullptr);
        EXPECT_EQ(src->count, 0u);
        free_kv_linked_list(dst);
        free_kv_linked_list(src);
    }
}

TEST(KvList, MergeRefusesNullAndSelf)
{
    kvLinkedList* list = list_of({ "a", "b" });
    EXPECT_EQ(kv_list_merge(nullptr, list), -1);
    EXPECT_EQ(kv_list_merge(list, nullptr), -1);
    EXPECT_EQ(kv_list_merge(list, list), -1);
    EXPECT_EQ(keys_of(list), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(list->count, 2u);
    EXPECT_EQ(list->tail->next, nullptr);
    free_kv_linked_list(list);
}

TEST(TableNode, StartsWithTwoEmptyListsAndReleasesThem)
{
    parseTableNode* node = create_table_node();
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->title, nullptr);
    ASSERT_NE(node->table, nullptr);
    EXPECT_NE(node->title, node->table);
    EXPECT_EQ(node->next, nullptr);
    EXPECT_EQ(node->title->count, 0u);
    EXPECT_EQ(node->table->head, nullptr);
    EXPECT_EQ(kvd_list_append(node->table, text("f"), text("v"), create_null_data_info()), 0);
    free_table_node(node);
    free_table_node(nullptr);
}

TEST(ToHex, RendersUppercasePairsSeparatedByBlanks)
{
    struct Case {
        std::vector<uint8_t> in;
        const char* out;
    };
    const Case cases[] = {
        { { 0x0A }, "0A" },
        { { 0x00, 0xFF, 0x10 }, "00 FF 10" },
        { { 0xDE, 0xAD, 0xbe, 0xef, 0x01 }, "DE AD BE EF 01" },
        { {}, "" },
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.in.size());
        // Exactly the documented room, so a write beyond it trips ASan.
        std::vector<char> out(n > 0 ? 3 * n : 1, '#');
        to_hex(c.in.data(), n, out.data());
        EXPECT_STREQ(out.data(), c.out);
    }
    char out[4] = "###";
    const uint8_t one = 0x42;
    to_hex(&one, -3, out);
    EXPECT_STREQ(out, "");
}

TEST(Tables, HoldTheVocabularyAndColoursAtTheirIndices)
{
    EXPECT_STREQ(code_str[1], "Type");
    EXPECT_STREQ(code_str[19], "Package");
    EXPECT_STREQ(code_str[36], "\xE2\x86\x91");
    EXPECT_STREQ(code_str[37], "\xE2\x86\x93");
    EXPECT_STREQ(code_str[44], "Description");
    EXPECT_STREQ(code_str[53], "bDeviceClass");
    EXPECT_STREQ(code_str[54], "NAK");
    EXPECT_STREQ(code_str[kCodeCount], "open");
    EXPECT_STREQ(color_str[1], "#5f9ea0");
    EXPECT_STREQ(color_str[32], "#FFFFFF");
    EXPECT_STREQ(color_str[39], "#caebd8");
    EXPECT_STREQ(color_str[kColorCount], "#ff0000");
    for (int i = 1; i <= kColorCount; ++i) {
        ASSERT_EQ(std::strlen(color_str[i]), 7u) << "colour " << i;
        EXPECT_EQ(color_str[i][0], '#') << "colour " << i;
    }
    for (int i = 1; i <= kCodeCount; ++i)
        EXPECT_GT(std::strlen(code_str[i]), 0u) << "code " << i;
}
