// SPDX-License-Identifier: BSD-3-Clause
// Typed packet ranges and frames of rows (see row_packets.h).
#include "views/row_packets.h"

#include <cstdlib>
#include <cstring>

#include "decoder/packet_file.h"
#include "decoder/packet_records.h"
#include "views/largetreemodel.h"

namespace
{

// The range of a row kept as a record, from its "Package" info line ("12" or "3 ~ 18").
bool stored_range(LargeTreeModel& model, const QModelIndex& index, RowFields fields, uint32_t* first, uint32_t* last)
{
    for (const DumpedLine& line : read_model_row(model, index, fields).info) {
        if (line.key != "Package")
            continue;
        char* end = nullptr;
        const unsigned long a = std::strtoul(line.value.c_str(), &end, 10);
        if (end == line.value.c_str())
            return false;
        const char* tilde = std::strchr(end, '~');
        *first = static_cast<uint32_t>(a);
        *last = tilde != nullptr ? static_cast<uint32_t>(std::strtoul(tilde + 1, nullptr, 10)) : *first;
        return true;
    }
    return false;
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
