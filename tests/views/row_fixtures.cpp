// SPDX-License-Identifier: BSD-3-Clause
// Field, list and record builders for the view tests.
#include "tests/views/row_fixtures.h"

#include <stdexcept>

#include "records/row_record.h"

FieldSpec code_field(int code, uint8_t colorIndex, uint8_t bgdColorIndex)
{
    return { D_CODE, { static_cast<unsigned char>(code) }, colorIndex, bgdColorIndex };
}

FieldSpec text_field(const std::string& text, uint8_t colorIndex, uint8_t bgdColorIndex)
{
    return { D_TEXT, std::vector<unsigned char>(text.begin(), text.end()), colorIndex, bgdColorIndex };
}

FieldSpec i32_field(int32_t value, uint8_t colorIndex, uint8_t bgdColorIndex)
{
    const auto v = static_cast<uint32_t>(value);
    return { D_I32,
        { static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 24) },
        colorIndex, bgdColorIndex };
}

FieldSpec hex_field(const std::vector<unsigned char>& bytes, uint8_t colorIndex, uint8_t bgdColorIndex)
{
    return { D_HEX, bytes, colorIndex, bgdColorIndex };
}

dataInfo* make_field(const FieldSpec& wanted)
{
    dataInfo* field = create_data_info(static_cast<int>(wanted.payload.size()), wanted.payload.data(), wanted.type,
        wanted.bgdColorIndex, wanted.colorIndex);
    if (field == nullptr)
        throw std::runtime_error("create_data_info refused a test field");
    return field;
}

kvLinkedList* make_pairs(const std::vector<PairSpec>& lines)
{
    kvLinkedList* list = create_kv_linked_list();
    for (const PairSpec& line : lines) {
        if (kv_list_append(list, make_field(line.first), make_field(line.second)) != 0)
            throw std::runtime_error("kv_list_append failed");
    }
    return list;
}

kvLinkedList* make_triples(const std::vector<TripleSpec>& lines)
{
    kvLinkedList* list = create_kv_linked_list();
    for (const TripleSpec& line : lines) {
        if (kvd_list_append(list, make_field(line[0]), make_field(line[1]), make_field(line[2])) != 0)
            throw std::runtime_error("kvd_list_append failed");
    }
    return list;
}

namespace
{

std::vector<unsigned char> compose(kvLinkedList* info, kvLinkedList* values)
{
    std::vector<unsigned char> buf(kRecordCapacity, 0);
    const int len = compose_row_record(info, values, buf.data());
    buf.resize(static_cast<size_t>(len));
    return buf;
}

} // namespace

std::vector<unsigned char> pair_record(const std::vector<PairSpec>& info, const std::vector<PairSpec>& values)
{
    return compose(make_pairs(info), make_pairs(values));
}

std::vector<unsigned char> triple_record(const std::vector<TripleSpec>& info, const std::vector<TripleSpec>& values)
{
    return compose(make_triples(info), make_triples(values));
}

namespace
{
// 6 bytes of magic and section lengths, then lines of a 9-byte code key, a hex value (payload
// + 8 bytes) and, for triples, a 9-byte one-blank description: the first value as long as a
// field can be, the second taking what is left.
constexpr int kHexOverhead = 8;
constexpr int kCodeKeySize = 9;
constexpr int kBlankDescSize = 9;

int rest_payload(int lineOverhead)
{
    return kRecordCapacity - 6 - 2 * lineOverhead - kMaxFieldPayload - 2 * kHexOverhead;
}
} // namespace

std::vector<PairSpec> pairs_filling_the_record(unsigned char fill)
{
    const int rest = rest_payload(kCodeKeySize);
    return { { code_field(23), hex_field(std::vector<unsigned char>(kMaxFieldPayload, fill)) },
        { code_field(23), hex_field(std::vector<unsigned char>(static_cast<size_t>(rest), fill)) } };
}

std::vector<TripleSpec> triples_filling_the_record(unsigned char fill)
{
    const int rest = rest_payload(kCodeKeySize + kBlankDescSize);
    return { { code_field(23), hex_field(std::vector<unsigned char>(kMaxFieldPayload, fill)), text_field(" ") },
        { code_field(23), hex_field(std::vector<unsigned char>(static_cast<size_t>(rest), fill)), text_field(" ") } };
}
