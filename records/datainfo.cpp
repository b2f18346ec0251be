// SPDX-License-Identifier: BSD-3-Clause
// Display fields (one checksummed allocation each), the pair/triple lists that rows are built
// from (each line one block: node, pair and any copied fields), the vocabulary and colour
// tables, the hex renderer and the decoder's scratch buffers.
#include "records/datainfo.h"

#include <cstdlib>
#include <cstring>

#include "decoder/usb_crc16.h"
#include "records/block_pool.h"

// Index 0 is never rendered (codes start at 1, colour 0 means "none"); it is an empty text so
// that no slot of either table is null. The words come from the one list in row_codes.h.
const char* const code_str[kCodeCount + 1] = { "",
#define QUILLON_ROW_CODE_WORD(name, number, word) word,
    QUILLON_ROW_CODES(QUILLON_ROW_CODE_WORD)
#undef QUILLON_ROW_CODE_WORD
};

// Ten entries a line, so an index can be counted off at a glance.
// clang-format off
// Entries repeat on purpose: rows store the index, and each row kind owns its indices.
const char* const color_str[kColorCount + 1] = {
    "",
    "#5f9ea0", "#daa520", "#daa520", "#a9a9a9", "#daa520", "#daa520", "#a9a9a9", "#a9a9a9", "#a9a9a9", "#a9a9a9",
    "#000000", "#f8f8ff", "#228b22", "#daa520", "#caebd8", "#caebd8", "#5f9ea0", "#caebd8", "#5f9ea0", "#ba55d3",
    "#3cb371", "#3cb371", "#800000", "#800000", "#800000", "#800000", "#228b22", "#3cb371", "#48d1cc", "#f0e68c",
    "#7868ee", "#FFFFFF", "#a9a9a9", "#FFFFFF", "#5f9ea0", "#FFFFFF", "#7868ee", "#000000", "#caebd8", "#ff0000",
};
// clang-format on

char kv_key_buf[128];
char kv_value_buf[4096];
char kv_desc_buf[128];
dataInfo* kv_keyP = nullptr;
dataInfo* kv_valueP = nullptr;
dataInfo* kv_descP = nullptr;

namespace
{

constexpr size_t kFieldHeaderSize = sizeof(dataInfo);
constexpr size_t kFieldChecksumSize = 2;
// The smallest field: header and checksum around an empty payload.
constexpr size_t kSmallestField = kFieldHeaderSize + kFieldChecksumSize;

// One list line in one block: the node, its pair and, behind them, the bytes of any fields
// copied in. The node comes first, so a kvNode* is the line's address.
struct kvLine {
    kvNode node;
    keyValueVec pair;
    uint32_t size; // bytes asked of the pool for the whole line
};
static_assert(offsetof(kvLine, node) == 0, "a node's address is its line's");

unsigned char* line_fields(kvLine* line)
{
    return reinterpret_cast<unsigned char*>(line + 1);
}

kvLine* line_of(kvNode* node)
{
    return reinterpret_cast<kvLine*>(node);
}

kvLine* line_of(keyValueVec* pair)
{
    return reinterpret_cast<kvLine*>(reinterpret_cast<unsigned char*>(pair) - offsetof(kvLine, pair));
}

// True when field lies in the part of the line's block behind the pair (a copied field).
bool in_line(const kvLine* line, const dataInfo* field)
{
    const uintptr_t offset = reinterpret_cast<uintptr_t>(field) - reinterpret_cast<uintptr_t>(line + 1);
    return offset < line->size - sizeof(kvLine);
}

// Fills in a new line of size bytes (from pool_alloc) and links it behind the list's tail.
void link_line(kvLinkedList* list, kvLine* line, size_t size, dataInfo* key, dataInfo* value, dataInfo* desc)
{
    line->node.kvPair = &line->pair;
    line->node.next = nullptr;
    line->pair.key = key;
    line->pair.value = value;
    line->pair.desc = desc;
    line->size = static_cast<uint32_t>(size);
    kvNode* node = &line->node;
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    ++list->count;
}

// A line of fields held apart: the block is the node and the pair alone.
int append_apart(kvLinkedList* list, dataInfo* key, dataInfo* value, dataInfo* desc)
{
    auto* line = static_cast<kvLine*>(pool_alloc(sizeof(kvLine)));
    if (!line)
        return -1;
    link_line(list, line, sizeof(kvLine), key, value, desc);
    return 0;
}

bool held_apart(const kvLine* line, const dataInfo* field)
{
    return field && !in_line(line, field);
}

__attribute__((noinline)) void free_fields_apart(const kvLine* line, const keyValueVec* pair)
{
    dataInfo* const fields[3] = { pair->key, pair->value, pair->desc };
    for (dataInfo* field : fields)
        if (held_apart(line, field))
            free_data_info(field);
}

// Lines whose fields were copied in (nearly all) go back to the cache without a call.
void release_line(kvNode* node)
{
    kvLine* line = line_of(node);
    const keyValueVec* pair = node->kvPair;
    if (pair && (held_apart(line, pair->key) || held_apart(line, pair->value) || held_apart(line, pair->desc)))
        free_fields_apart(line, pair);
    if (!pool_put_cached(line, line->size))
        pool_release(line, line->size);
}

// The size of a field that may be copied into a line, or 0 when its len was never made by
// create_data_info (or the field is missing).
size_t copyable_size(const dataInfo* field)
{
    if (!field)
        return 0;
    const unsigned len = data_info_len(field);
    if (len < kFieldChecksumSize || len > kMaxFieldPayload + kFieldChecksumSize)
        return 0;
    return len + kFieldHeaderSize;
}

} // namespace

size_t write_data_info(
    void* out, int length, const void* payload, uint8_t type, uint8_t bgdColorIndex, uint8_t colorIndex)
{
    if (!out || length < 0 || length > kMaxFieldPayload || (length > 0 && !payload))
        return 0;
    const size_t payloadLen = static_cast<size_t>(length);
    auto* bytes = static_cast<unsigned char*>(out);
    const unsigned len = static_cast<unsigned>(payloadLen + kFieldChecksumSize);
    bytes[0] = static_cast<unsigned char>(len & 0xFF);
    bytes[1] = static_cast<unsigned char>(len >> 8);
    bytes[2] = type;
    bytes[3] = colorIndex;
    bytes[4] = bgdColorIndex;
    bytes[5] = 0;
    if (payloadLen > 0)
        std::memcpy(bytes + kFieldHeaderSize, payload, payloadLen);
    const unsigned crc = usb_crc16(bytes, kFieldHeaderSize + payloadLen);
    bytes[kFieldHeaderSize + payloadLen] = static_cast<unsigned char>(crc & 0xFF);
    bytes[kFieldHeaderSize + payloadLen + 1] = static_cast<unsigned char>((crc >> 8) & 0xFF);
    return payloadLen + kSmallestField;
}

dataInfo* create_data_info(int length, const void* payload, uint8_t type, uint8_t bgdColorIndex, uint8_t colorIndex)
{
    if (length < 0 || length > kMaxFieldPayload || (length > 0 && !payload))
        return nullptr;
    // Every byte is written by write_data_info, so the block needs no zeroing first.
    void* bytes = pool_alloc(static_cast<size_t>(length) + kSmallestField);
    if (!bytes)
        return nullptr;
    write_data_info(bytes, length, payload, type, bgdColorIndex, colorIndex);
    return static_cast<dataInfo*>(bytes);
}

size_t named_field_payload(unsigned char* out, size_t room, const char* name, size_t nameLen, uint8_t flags,
    int64_t number, const char* text, size_t textLen)
{
    const size_t need = kNamedFixedBytes + nameLen + textLen;
    if (nameLen > 255 || need > room)
        return 0;
    out[0] = static_cast<unsigned char>(nameLen);
    if (nameLen > 0)
        std::memcpy(out + 1, name, nameLen);
    unsigned char* at = out + 1 + nameLen;
    *at++ = flags;
    const uint64_t bits = static_cast<uint64_t>(number);
    for (int i = 0; i < 8; ++i)
        *at++ = static_cast<unsigned char>(bits >> (8 * i));
    if (textLen > 0)
        std::memcpy(at, text, textLen);
    return need;
}

bool named_field_parts(const dataInfo* field, NamedFieldParts& out)
{
    if (field == nullptr || field->di_type != D_NAMED)
        return false;
    const size_t payload = data_info_payload_len(field);
    if (payload < kNamedFixedBytes || field->di_data[0] > payload - kNamedFixedBytes)
        return false;
    const unsigned char* at = field->di_data;
    out.nameLen = at[0];
    out.name = reinterpret_cast<const char*>(at + 1);
    at += 1 + out.nameLen;
    out.flags = *at++;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<uint64_t>(at[i]) << (8 * i);
    out.number = static_cast<int64_t>(bits);
    at += 8;
    out.text = reinterpret_cast<const char*>(at);
    out.textLen = payload - kNamedFixedBytes - out.nameLen;
    return true;
}

dataInfo* create_null_data_info()
{
    return create_data_info(1, " ", D_TEXT, 0, 0);
}

void free_data_info(dataInfo* field)
{
    if (field)
        pool_release(field, data_info_size(field));
}

void free_key_value_pair(keyValueVec* pair)
{
    if (!pair)
        return;
    free_fields_apart(line_of(pair), pair);
    pair->key = nullptr;
    pair->value = nullptr;
    pair->desc = nullptr;
}

void free_kv_node(kvNode* node)
{
    if (node)
        release_line(node);
}

kvLinkedList* create_kv_linked_list()
{
    auto* list = static_cast<kvLinkedList*>(pool_alloc(sizeof(kvLinkedList)));
    if (!list)
        return nullptr;
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
    return list;
}

int kv_list_append(kvLinkedList* list, dataInfo* key, dataInfo* value)
{
    if (!list || !key || !value)
        return -1;
    return append_apart(list, key, value, nullptr);
}

int kvd_list_append(kvLinkedList* list, dataInfo* key, dataInfo* value, dataInfo* desc)
{
    if (!list || !key || !value || !desc)
        return -1;
    return append_apart(list, key, value, desc);
}

namespace
{

// Copies the two fields into a line of size bytes and links it.
void fill_copied_pair(kvLinkedList* list, kvLine* line, size_t size, const dataInfo* key, size_t keySize,
    const dataInfo* value, size_t valueSize)
{
    unsigned char* at = line_fields(line);
    copy_field_bytes(at, key, keySize);
    copy_field_bytes(at + keySize, value, valueSize);
    link_line(list, line, size, reinterpret_cast<dataInfo*>(at), reinterpret_cast<dataInfo*>(at + keySize), nullptr);
}

__attribute__((noinline)) int append_copied_pair_slow(
    kvLinkedList* list, const dataInfo* key, size_t keySize, const dataInfo* value, size_t valueSize)
{
    const size_t size = sizeof(kvLine) + keySize + valueSize;
    auto* line = static_cast<kvLine*>(pool_alloc(size));
    if (!line)
        return -1;
    fill_copied_pair(list, line, size, key, keySize, value, valueSize);
    return 0;
}

} // namespace

// The decoder appends a dozen pairs per packet this way, so it is written out for two fields
// and, when the cache holds a block, makes no call.
int kv_list_append_copy(kvLinkedList* list, const dataInfo* key, const dataInfo* value)
{
    const size_t keySize = copyable_size(key);
    const size_t valueSize = copyable_size(value);
    if (!list || keySize == 0 || valueSize == 0)
        return -1;
    const size_t size = sizeof(kvLine) + keySize + valueSize;
    auto* line = static_cast<kvLine*>(pool_take_cached(size));
    if (!line)
        return append_copied_pair_slow(list, key, keySize, value, valueSize);
    fill_copied_pair(list, line, size, key, keySize, value, valueSize);
    return 0;
}

int kvd_list_append_copy(kvLinkedList* list, const dataInfo* key, const dataInfo* value, const dataInfo* desc)
{
    const size_t keySize = copyable_size(key);
    const size_t valueSize = copyable_size(value);
    const size_t descSize = copyable_size(desc);
    if (!list || keySize == 0 || valueSize == 0 || descSize == 0)
        return -1;
    const size_t size = sizeof(kvLine) + keySize + valueSize + descSize;
    auto* line = static_cast<kvLine*>(pool_alloc(size));
    if (!line)
        return -1;
    unsigned char* at = line_fields(line);
    copy_field_bytes(at, key, keySize);
    copy_field_bytes(at + keySize, value, valueSize);
    copy_field_bytes(at + keySize + valueSize, desc, descSize);
    link_line(list, line, size, reinterpret_cast<dataInfo*>(at), reinterpret_cast<dataInfo*>(at + keySize),
        reinterpret_cast<dataInfo*>(at + keySize + valueSize));
    return 0;
}

int kv_list_merge(kvLinkedList* dst, kvLinkedList* src)
{
    // A list merged into itself would link its tail to its own head and lose every node.
    if (!dst || !src || dst == src)
        return -1;
    if (!src->head)
        return 0;
    if (!dst->head) {
        dst->head = src->head;
        dst->tail = src->tail;
        dst->count = src->count;
    } else {
        dst->tail->next = src->head;
        dst->tail = src->tail;
        dst->count += src->count;
    }
    src->head = nullptr;
    src->tail = nullptr;
    src->count = 0;
    return 0;
}

void free_kv_linked_list(kvLinkedList* list)
{
    if (!list)
        return;
    kvNode* node = list->head;
    while (node) {
        kvNode* next = node->next;
        release_line(node);
        node = next;
    }
    pool_release(list, sizeof(kvLinkedList));
}

parseTableNode* create_table_node()
{
    auto* node = static_cast<parseTableNode*>(std::malloc(sizeof(parseTableNode)));
    if (!node)
        return nullptr;
    node->title = create_kv_linked_list();
    node->table = create_kv_linked_list();
    node->next = nullptr;
    if (!node->title || !node->table) {
        free_table_node(node);
        return nullptr;
    }
    return node;
}

void free_table_node(parseTableNode* node)
{
    if (!node)
        return;
    free_kv_linked_list(node->title);
    free_kv_linked_list(node->table);
    std::free(node);
}

void to_hex(const unsigned char* data, int n, char* out)
{
    static const char kDigits[] = "0123456789ABCDEF";
    if (n < 1 || !data) {
        out[0] = '\0';
        return;
    }
    char* p = out;
    for (int i = 0; i < n; ++i) {
        *p++ = kDigits[data[i] >> 4];
        *p++ = kDigits[data[i] & 0x0F];
        *p++ = ' ';
    }
    // The last blank becomes the terminator: 3 * n bytes in all.
    p[-1] = '\0';
}
