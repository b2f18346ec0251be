// Display fields (one checksummed allocation each), the pair/triple lists that rows are built
// from, the vocabulary and colour tables, the hex renderer and the decoder's scratch buffers.
#include "records/datainfo.h"

#include <cstdlib>
#include <cstring>

#include "records/block_pool.h"
#include "records/field_crc.h"

// Ten entries a line, so an index can be counted off at a glance.
// clang-format off
// Index 0 is never rendered (codes start at 1, colour 0 means "none"); it is an empty text so
// that no slot of either table is null.
const char* const code_str[kCodeCount + 1] = {
    "",
    "Type", "Sof", "Frame", "Crc5", "Setup", "Addr", "In", "Point", "Out", "Ping",
    "Port", "HubAddr", "SSplit", "CSplit", "S", "E", "U", "ET", "Package", "TimeStamp",
    "Token", "Raw", "Data", "Data0", "Data1", "Data2", "MData", "Crc16", "HandShake", "Ack",
    "Nak", "Stall", "Nyet", "Err", "Dir", "\u2191", "\u2193", "Success", "Failed", "State",
    "Split", "Field", "Value", "Description", "bmRequest", "bRequest", "wValue", "wIndex", "wLength", "bLength",
    "bDescriptorType", "bcdUSB", "bDeviceClass",
};

// Entries repeat on purpose: rows store the index, and each row kind owns its indices.
const char* const color_str[kColorCount + 1] = {
    "",
    "#5f9ea0", "#daa520", "#daa520", "#a9a9a9", "#daa520", "#daa520", "#a9a9a9", "#a9a9a9", "#a9a9a9", "#a9a9a9",
    "#000000", "#f8f8ff", "#228b22", "#daa520", "#caebd8", "#caebd8", "#5f9ea0", "#caebd8", "#5f9ea0", "#ba55d3",
    "#3cb371", "#3cb371", "#800000", "#800000", "#800000", "#800000", "#228b22", "#3cb371", "#48d1cc", "#f0e68c",
    "#7868ee", "#FFFFFF", "#a9a9a9", "#FFFFFF", "#5f9ea0", "#FFFFFF", "#7868ee", "#000000", "#caebd8",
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

// Appends a fresh node holding pair; -1 (nothing linked) when the node cannot be allocated.
int link_pair(kvLinkedList* list, keyValueVec* pair)
{
    auto* node = static_cast<kvNode*>(pool_alloc(sizeof(kvNode)));
    if (!node)
        return -1;
    node->kvPair = pair;
    node->next = nullptr;
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    ++list->count;
    return 0;
}

int append_line(kvLinkedList* list, dataInfo* key, dataInfo* value, dataInfo* desc)
{
    auto* pair = static_cast<keyValueVec*>(pool_alloc(sizeof(keyValueVec)));
    if (!pair)
        return -1;
    pair->key = key;
    pair->value = value;
    pair->desc = desc;
    if (link_pair(list, pair) != 0) {
        // The caller keeps its fields on failure, so only the pair itself goes.
        pool_release(pair, sizeof(keyValueVec));
        return -1;
    }
    return 0;
}

} // namespace

bool data_info_verify(const dataInfo* f)
{
    if (!f)
        return false;
    const unsigned len = data_info_len(f);
    // Anything outside this range was never made by create_data_info; refusing it also keeps
    // the checksum read inside the largest field that can exist.
    if (len < kFieldChecksumSize || len > kMaxFieldPayload + kFieldChecksumSize)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(f);
    const unsigned stored = bytes[len + 4] | (bytes[len + 5] << 8);
    return field_crc16(bytes, len + 4) == stored;
}

dataInfo* create_data_info(int length, const void* payload, uint8_t type, uint8_t bgdColorIndex, uint8_t colorIndex)
{
    if (length < 0 || length > kMaxFieldPayload || (length > 0 && !payload))
        return nullptr;
    const size_t payloadLen = static_cast<size_t>(length);
    // Every byte is written below, so the block needs no zeroing first.
    auto* bytes = static_cast<unsigned char*>(pool_alloc(kFieldHeaderSize + payloadLen + kFieldChecksumSize));
    if (!bytes)
        return nullptr;
    const unsigned len = static_cast<unsigned>(payloadLen + kFieldChecksumSize);
    bytes[0] = static_cast<unsigned char>(len & 0xFF);
    bytes[1] = static_cast<unsigned char>(len >> 8);
    bytes[2] = type;
    bytes[3] = colorIndex;
    bytes[4] = bgdColorIndex;
    bytes[5] = 0;
    if (payloadLen > 0)
        std::memcpy(bytes + kFieldHeaderSize, payload, payloadLen);
    const unsigned crc = field_crc16(bytes, kFieldHeaderSize + payloadLen);
    bytes[kFieldHeaderSize + payloadLen] = static_cast<unsigned char>(crc & 0xFF);
    bytes[kFieldHeaderSize + payloadLen + 1] = static_cast<unsigned char>((crc >> 8) & 0xFF);
    return reinterpret_cast<dataInfo*>(bytes);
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
    free_data_info(pair->key);
    free_data_info(pair->value);
    free_data_info(pair->desc);
    pool_release(pair, sizeof(keyValueVec));
}

void free_kv_node(kvNode* node)
{
    pool_release(node, sizeof(kvNode));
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
    return append_line(list, key, value, nullptr);
}

int kvd_list_append(kvLinkedList* list, dataInfo* key, dataInfo* value, dataInfo* desc)
{
    if (!list || !key || !value || !desc)
        return -1;
    return append_line(list, key, value, desc);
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
        free_key_value_pair(node->kvPair);
        free_kv_node(node);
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
