// SPDX-License-Identifier: BSD-3-Clause
// Costs of the display records on the decoder's hot path (making fields, stringing them into
// lists or copying prebuilt fields into lines, encoding a row record) and on the painting path
// (rendering stored fields). Figures are per field, so they compare directly with the
// decoder's budget of 10 to 30 fields a packet.
#include <benchmark/benchmark.h>

#include <cstring>

#include "decoder/packet_check.h"
#include "decoder/usb_crc16.h"
#include "records/row_record.h"

namespace
{

// A typical packet row: a few info pairs and a few value pairs of codes, short texts, numbers
// and a short hex run, like the decoder's token and data rows.
constexpr int kRowPairs = 8;

void add_pair(kvLinkedList* list, int i)
{
    static const unsigned char raw[8] = { 0xC3, 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x40 };
    const unsigned char code = static_cast<unsigned char>(1 + i % 53);
    dataInfo* key = create_data_info(1, &code, D_CODE, 2, 11);
    dataInfo* value = nullptr;
    switch (i % 4) {
    case 0:
        value = create_data_info(15, "00:00:12.345678", D_TEXT, 0, 0);
        break;
    case 1:
        value = create_data_info(1, raw + 1, D_U8, 0, 0);
        break;
    case 2:
        value = create_data_info(2, raw + 2, D_U16, 0, 0);
        break;
    default:
        value = create_data_info(8, raw, D_HEX, 0, 0);
        break;
    }
    kv_list_append(list, key, value);
}

kvLinkedList* make_row_list(int pairs, int first)
{
    kvLinkedList* list = create_kv_linked_list();
    for (int i = 0; i < pairs; ++i)
        add_pair(list, first + i);
    return list;
}

// The same row the decoder's way: prebuilt fields whose bytes are copied into each line.
struct PrebuiltFields {
    dataInfo* keys[kRowPairs];
    dataInfo* values[kRowPairs];
    PrebuiltFields()
    {
        kvLinkedList* list = make_row_list(kRowPairs, 0);
        int i = 0;
        for (kvNode* n = list->head; n; n = n->next, ++i) {
            keys[i] = create_data_info(static_cast<int>(data_info_payload_len(n->kvPair->key)), n->kvPair->key->di_data,
                n->kvPair->key->di_type, n->kvPair->key->di_bgdColorIndex, n->kvPair->key->di_colorIndex);
            values[i]
                = create_data_info(static_cast<int>(data_info_payload_len(n->kvPair->value)), n->kvPair->value->di_data,
                    n->kvPair->value->di_type, n->kvPair->value->di_bgdColorIndex, n->kvPair->value->di_colorIndex);
        }
        free_kv_linked_list(list);
    }
};

kvLinkedList* copy_row_list(const PrebuiltFields& fields, int pairs, int first)
{
    kvLinkedList* list = create_kv_linked_list();
    for (int i = first; i < first + pairs; ++i)
        kv_list_append_copy(list, fields.keys[i], fields.values[i]);
    return list;
}

// Runs crc over the first state.range(0) bytes of a field's checked bytes, as bytes processed.
template <class Crc> void checksum_a_field(benchmark::State& state, Crc crc)
{
    unsigned char bytes[64] = { 3, 0, 1, 0, 0, 0, 'x' };
    const size_t n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc(bytes, n));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The checksum of a field's header and payload (payload + 6 bytes): the one CRC-16 inlined, and
// below through the out-of-line call the field checks make.
void BM_FieldCrc(benchmark::State& state)
{
    checksum_a_field(state, [](const unsigned char* bytes, size_t n) { return usb_crc16(bytes, n); });
}
BENCHMARK(BM_FieldCrc)->Arg(7)->Arg(14)->Arg(22);

void BM_Crc16Usb(benchmark::State& state)
{
    checksum_a_field(
        state, [](const unsigned char* bytes, size_t n) { return crc16_usb(bytes, static_cast<unsigned>(n)); });
}
BENCHMARK(BM_Crc16Usb)->Arg(7)->Arg(14)->Arg(22);

void BM_CreateAndFreeField(benchmark::State& state)
{
    const unsigned char payload[16] = { 0 };
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        dataInfo* f = create_data_info(n, payload, D_HEX, 0, 0);
        benchmark::DoNotOptimize(f);
        free_data_info(f);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateAndFreeField)->Arg(1)->Arg(8)->Arg(16);

// Build a row's two lists and release them unencoded (the path of a row that is dropped).
void BM_BuildAndFreeRow(benchmark::State& state)
{
    for (auto _ : state) {
        kvLinkedList* infos = make_row_list(kRowPairs / 2, 0);
        kvLinkedList* values = make_row_list(kRowPairs / 2, 4);
        free_kv_linked_list(infos);
        free_kv_linked_list(values);
    }
    state.SetItemsProcessed(state.iterations() * kRowPairs * 2);
}
BENCHMARK(BM_BuildAndFreeRow);

// The decoder's way of building the same row: each line one block holding copies of
// prebuilt fields.
void BM_CopyAndFreeRow(benchmark::State& state)
{
    static const PrebuiltFields fields;
    for (auto _ : state) {
        kvLinkedList* infos = copy_row_list(fields, kRowPairs / 2, 0);
        kvLinkedList* values = copy_row_list(fields, kRowPairs / 2, kRowPairs / 2);
        free_kv_linked_list(infos);
        free_kv_linked_list(values);
    }
    state.SetItemsProcessed(state.iterations() * kRowPairs * 2);
}
BENCHMARK(BM_CopyAndFreeRow);

// The full write path of one row: fields, lists, and the record builder consuming them.
void BM_BuildAndComposeRow(benchmark::State& state)
{
    unsigned char buf[kRecordCapacity];
    int len = 0;
    for (auto _ : state) {
        kvLinkedList* infos = make_row_list(kRowPairs / 2, 0);
        kvLinkedList* values = make_row_list(kRowPairs / 2, 4);
        len = compose_row_record(infos, values, buf);
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations() * kRowPairs * 2);
    state.counters["record_bytes"] = len;
}
BENCHMARK(BM_BuildAndComposeRow);

void BM_CopyAndComposeRow(benchmark::State& state)
{
    static const PrebuiltFields fields;
    unsigned char buf[kRecordCapacity];
    int len = 0;
    for (auto _ : state) {
        kvLinkedList* infos = copy_row_list(fields, kRowPairs / 2, 0);
        kvLinkedList* values = copy_row_list(fields, kRowPairs / 2, kRowPairs / 2);
        len = compose_row_record(infos, values, buf);
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations() * kRowPairs * 2);
    state.counters["record_bytes"] = len;
}
BENCHMARK(BM_CopyAndComposeRow);

// The painting path: walk both sections of a stored record and render every field.
void BM_RenderRecord(benchmark::State& state)
{
    unsigned char buf[kRecordCapacity];
    compose_row_record(make_row_list(kRowPairs / 2, 0), make_row_list(kRowPairs / 2, 4), buf);
    const int valuePos = 4 + (buf[2] | (buf[3] << 8));
    char text[64];
    char bgd[8];
    char color[8];
    auto render = [&](const dataInfo* const* fields, int) {
        conv_kv_data(fields[0], text, bgd, color);
        conv_kv_data(fields[1], text, bgd, color);
        benchmark::DoNotOptimize(text);
    };
    for (auto _ : state) {
        for_each_record_line(buf + 2, 2, render);
        for_each_record_line(buf + valuePos, 2, render);
    }
    state.SetItemsProcessed(state.iterations() * kRowPairs * 2);
}
BENCHMARK(BM_RenderRecord);

} // namespace

BENCHMARK_MAIN();
