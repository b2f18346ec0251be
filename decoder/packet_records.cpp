// SPDX-License-Identifier: BSD-3-Clause
// Packet rows built on demand (see packet_records.h): the packet is read back from the packet
// file and run through the same row builders the decoder uses, keeping only the requested row.
#include "decoder/packet_records.h"

#include <cstring>
#include <memory>

#include "decoder/packet_file.h"
#include "decoder/packet_row_builders.h"
#include "records/row_record.h"

namespace
{

// The info and value lists of the one row a sink keeps; they are its own until compose.
struct RowLists {
    kvLinkedList* info = nullptr;
    kvLinkedList* value = nullptr;
    bool failed = false; // a line could not be kept: no record is made

    RowLists() = default;
    RowLists(const RowLists&) = delete;
    RowLists& operator=(const RowLists&) = delete;
    ~RowLists()
    {
        free_kv_linked_list(info);
        free_kv_linked_list(value);
    }

    // Appends copies of key and field to *list (null: the pair is not kept).
    void keep(kvLinkedList** list, const dataInfo* key, const dataInfo* field)
    {
        if (list == nullptr || key == nullptr || field == nullptr)
            return;
        if (*list == nullptr)
            *list = create_kv_linked_list();
        if (*list == nullptr || kv_list_append_copy(*list, key, field) != 0)
            failed = true;
    }

    // The record of the two lists into buf, which takes them; 0 when a list is missing or a
    // line was lost.
    int compose(unsigned char* buf)
    {
        if (failed || info == nullptr || value == nullptr)
            return 0;
        kvLinkedList* infoList = info;
        kvLinkedList* valueList = value;
        info = value = nullptr;
        return compose_row_record(infoList, valueList, buf);
    }
};

// Keeps the two fields lists of one of a packet's rows, ignores the rest.
struct OneRowSink : RowLists {
    static constexpr bool kPacketRows = true;
    static constexpr bool kTransactionRows = false;
    uint32_t source; // the row kept: a PacketRecordSource of a packet's own row

    explicit OneRowSink(uint32_t rowSource)
        : source(packet_row_built_as(rowSource))
    {
    }

    void push(PushOp op, const dataInfo* key, const dataInfo* field)
    {
        const PacketRowPart part = packet_row_part(op);
        if (part.source == source && source != 0)
            keep(part.info ? &info : &value, key, field);
    }
};

// The fields of a transaction's row, kept by the rule the decoder pushes them by while the
// transaction is open (push_rules.h): the start and end fields make the info, everything else
// the value.
struct TransactionSink : RowLists {
    static constexpr bool kPacketRows = false;
    static constexpr bool kTransactionRows = true;
    bool dataFull = false;

    void push(PushOp op, const dataInfo* key, const dataInfo* field)
    {
        switch (transaction_part(op, true, dataFull)) {
        case TransactionPart::Info:
        case TransactionPart::EndInfo:
            keep(&info, key, field);
            break;
        case TransactionPart::StartValue:
        case TransactionPart::Value:
        case TransactionPart::EndValue:
            keep(&value, key, field);
            break;
        case TransactionPart::None:
            break;
        }
    }
};

// The packet at ref, read into a buffer of this thread's; null when ref names none.
const FiledPacket* read_filed(uint64_t ref)
{
    thread_local std::unique_ptr<FiledPacket> packet(new FiledPacket);
    return packet_file_read(ref, packet.get()) ? packet.get() : nullptr;
}

// The fields of a transaction's row from its context and its packets (count of them, the
// reference of the i-th by refAt(i); 0 names a packet the file refused, which adds no field to
// the row): its start field, the fields of its token and the packets after it, its end field.
// False when a packet cannot be read.
template <class RefAt>
bool collect_transaction(TransactionSink& sink, const FiledTransaction& transaction, size_t count, RefAt refAt)
{
    uint8_t tokenPid = 0;
    uint64_t endTime = transaction.timestamp; // of its last packet
    for (size_t i = 0; i < count; ++i) {
        const uint64_t ref = refAt(i);
        if (ref == 0)
            continue;
        const FiledPacket* packet = read_filed(ref);
        if (packet == nullptr)
            return false;
        if (packet->info.number == transaction.endIndex)
            endTime = packet->info.timestamp;
        if (packet->info.number == transaction.startIndex && transaction.startIndex < transaction.tokenNumber
            && packet->info.kind == FiledPacketKind::Token && packet->bytes[0] == PID_SPLIT) {
            build_split_fields(sink, packet->bytes);
            continue; // the SPLIT that announced its token: a packet of it, with no fields of its own
        }
        if (packet->info.number < transaction.tokenNumber && packet->info.kind != FiledPacketKind::Damaged)
            continue; // queued before the transaction began: shown under it, not part of it
        if (packet->info.number == transaction.tokenNumber && packet->info.kind == FiledPacketKind::Token) {
            tokenPid = packet->bytes[0];
            build_transaction_start(sink, tokenPid, transaction.timestamp);
        }
        build_filed_packet_rows(sink, *packet);
    }
    const uint64_t duration = endTime - transaction.timestamp;
    build_transaction_end(sink, tokenPid, transaction.startIndex, transaction.endIndex, transaction.state, &duration);
    return true;
}

// A filed transaction's row.
int build_transaction_record(uint64_t ref, unsigned char* buf)
{
    FiledRow row {};
    if (buf == nullptr || !packet_file_row(ref, &row))
        return 0;
    TransactionSink sink;
    if (!collect_transaction(sink, row.transaction, static_cast<size_t>(row.count),
            [&row](size_t i) { return row.packet(static_cast<int>(i)); }))
        return 0;
    return sink.compose(buf);
}

} // namespace

int build_packet_record(uint32_t source, uint64_t ref, unsigned char* buf)
{
    if (source == kPacketSourceTransactionRow)
        return build_transaction_record(ref, buf);
    OneRowSink sink(source);
    if (buf == nullptr || sink.source < kPacketSourcePackageRow || sink.source > kPacketSourceDataRow)
        return 0;
    const FiledPacket* packet = read_filed(ref);
    if (packet == nullptr)
        return 0;
    build_filed_packet_rows(sink, *packet);
    return sink.compose(buf);
}

bool build_transaction_fields(
    const FiledTransaction& transaction, const uint64_t* refs, size_t count, kvLinkedList** info, kvLinkedList** value)
{
    TransactionSink sink;
    if (!collect_transaction(sink, transaction, count, [refs](size_t i) { return refs[i]; }) || sink.failed
        || sink.info == nullptr || sink.value == nullptr)
        return false;
    *info = sink.info;
    *value = sink.value;
    sink.info = sink.value = nullptr;
    return true;
}
