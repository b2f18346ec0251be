// SPDX-License-Identifier: BSD-3-Clause
// Typed packet ranges and frames of rows (see row_packets.h).
#include "views/row_packets.h"

#include <vector>

#include "decoder/packet_file.h"
#include "decoder/packet_records.h"
#include "decoder/row_fields.h"
#include "records/row_keys.h"
#include "records/row_record.h"
#include "views/largetreemodel.h"

namespace
{

// The stored record of a row: the model's read buffer (kRecordCapacity bytes), null when the row
// has none.
const unsigned char* record_of(LargeTreeModel& model, const QModelIndex& index)
{
    return reinterpret_cast<const unsigned char*>(static_cast<quintptr>(model.data(index, Qt::UserRole).toULongLong()));
}

// The range of a row kept as a record, from the typed value of its package line: one packet
// or a range.
bool stored_range(LargeTreeModel& model, const QModelIndex& index, RowFields fields, uint32_t* first, uint32_t* last)
{
    const RowKeys keys = row_keys_of(record_of(model, index), kRecordCapacity, static_cast<int>(fields));
    if (!keys.numbered)
        return false;
    *first = keys.first;
    *last = keys.last;
    return true;
}

} // namespace

bool row_packet_range(
    LargeTreeModel& model, const QModelIndex& index, RowFields fields, uint32_t* first, uint32_t* last)
{
    uint32_t source = 0;
    uint64_t ref = 0;
    if (!model.builtRecordOf(index, &source, &ref))
        return stored_range(model, index, fields, first, last);
    // A packet's decoded child row shows the fields of the packet above it, which is the row
    // that holds the packet.
    if (source == kPacketSourcePackageChild)
        return false;
    if (source == kPacketSourceTransactionRow) {
        FiledRow row {};
        if (!packet_file_row(ref, &row))
            return false;
        *first = row.transaction.startIndex;
        *last = row.transaction.endIndex;
        return true;
    }
    FiledPacketFacts facts {};
    if (!packet_file_facts(ref, &facts) || facts.number == 0)
        return false;
    *first = *last = facts.number;
    return true;
}

bool row_packet_frame(LargeTreeModel& model, const QModelIndex& index, uint32_t* frame, uint32_t* number)
{
    uint32_t source = 0;
    uint64_t ref = 0;
    FiledPacketFacts facts {};
    if (!model.builtRecordOf(index, &source, &ref) || source == kPacketSourceTransactionRow
        || !packet_file_facts(ref, &facts) || facts.frame == 0)
        return false;
    *frame = facts.frame;
    *number = facts.number;
    return true;
}

bool row_payload_text(LargeTreeModel& model, const QModelIndex& index, RowFields fields, std::string* text)
{
    const dataInfo* payload = find_record_value(record_of(model, index), kRecordCapacity, RecordSection::Values,
        fields == RowFields::Triples ? 3 : 2, D_PAYLOAD_LEN);
    if (payload == nullptr)
        return false;
    std::vector<char> rendered(conv_text_room(payload));
    char bgd[8]; // "#rrggbb", unused here
    char color[8];
    if (conv_kv_data(payload, rendered.data(), bgd, color) != kRenderOk)
        return false;
    *text = rendered.data();
    return true;
}
