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
    PushOp infoOp;
    PushOp valueOp;

    void push(PushOp op, const dataInfo* key, const dataInfo* field)
    {
        keep(op == infoOp ? &info : (op == valueOp ? &value : nullptr), key, field);
    }
};

// The fields of a transaction's row, kept by the rules the decoder pushes them by while the
// transaction is open: the start and end fields make the info, everything else the value, and
// only the first data packet after the transaction's start shows.
struct TransactionSink : RowLists {
    static constexpr bool kPacketRows = false;
    static constexpr bool kTransactionRows = true;
    bool dataFull = false;

    void push(PushOp op, const dataInfo* key, const dataInfo* field)
    {
        kvLinkedList** list = nullptr;
        switch (op) {
        case PushOp::TransactionInfo:
            dataFull = false;
            list = &info;
            break;
        case PushOp::TransactionEndInfo:
            list = &info;
            break;
        case PushOp::TransactionStart:
        case PushOp::Transaction:
        case PushOp::TransactionEnd:
            list = &value;
            break;
        case PushOp::TransactionDataStart:
            list = dataFull ? nullptr : &value;
            break;
        case PushOp::TransactionDataEnd:
            list = dataFull ? nullptr : &value;
            dataFull = true;
            break;
        default:
            break;
        }
        keep(list, key, field);
    }
};

bool ops_of(uint32_t source, PushOp* info, PushOp* value)
{
    switch (source) {
    case kPacketSourcePackageRow:
    case kPacketSourcePackageRowAndChild:
        *info = PushOp::RawInfo;
        *value = PushOp::Raw;
        return true;
    case kPacketSourcePackageChild:
        *info = PushOp::RawParseInfo;
        *value = PushOp::RawParse;
        return true;
    case kPacketSourceTransfersRow:
        *info = PushOp::PackageInfo;
        *value = PushOp::Package;
        return true;
    case kPacketSourceDataRow:
        *info = PushOp::CapDataInfo;
        *value = PushOp::CapData;
        return true;
    default:
        return false;
    }
}

// Runs the row builders over a filed packet, as the decoder ran them when it decoded it: the
// packet's records rebuilt from its bytes and the context filed with it.
template <class Sink> void build_from(Sink& sink, const FiledPacket& packet)
{
    const FiledPacketInfo& info = packet.info;
    const unsigned char* p = packet.bytes;
    const int n = info.len;
    if (n < 1 && info.kind != FiledPacketKind::Damaged)
        return; // of the packets the decoder files, only a damaged one may be empty
    switch (info.kind) {
    case FiledPacketKind::Token: {
        PackageToken token {};
        token.pid = p[0];
        token.timestamp = info.timestamp;
        token.delta = info.delta;
        token.index = info.number;
        std::memcpy(token.raw, p, static_cast<size_t>(n < 4 ? n : 4));
        build_token_rows(sink, token, info.frame);
        break;
    }
    case FiledPacketKind::Handshake: {
        PackageHandShake handshake {};
        handshake.pid = p[0];
        handshake.rawPid = handshake.pid;
        handshake.timestamp = info.timestamp;
        handshake.delta = info.delta;
        handshake.index = info.number;
        build_handshake_rows(sink, handshake, info.tokenPid, (info.flags & kFiledDataAfterToken) != 0,
            (info.flags & kFiledStartSplit) != 0, info.frame);
        break;
    }
    case FiledPacketKind::Data: {
        if (n < 3)
            return;
        // 4 KiB: one per thread rather than on the stack of a view's paint.
        thread_local std::unique_ptr<PackageData> data(new PackageData);
        data->pid = p[0];
        data->rawPid = p[0];
        data->timestamp = info.timestamp;
        data->delta = info.delta;
        data->index = info.number;
        data->len = static_cast<uint16_t>(n);
        std::memcpy(data->bytes, p, static_cast<size_t>(n));
        data->crc16 = static_cast<uint16_t>(p[n - 2] | (p[n - 1] << 8));
        build_data_rows(sink, *data, info.tokenPid, info.tokenEndpoint, info.frame);
        break;
    }
    case FiledPacketKind::Damaged: {
        const char* reason = usb_damage_reason(p, n);
        if (reason != nullptr)
            build_damaged_rows(sink, p, n, info.timestamp, reason, true, info.frame);
        break;
    }
    case FiledPacketKind::Row:
        break; // a transaction, never read as a packet
    }
}

// The packet at ref, read into a buffer of this thread's; null when ref names none.
const FiledPacket* read_filed(uint64_t ref)
{
    thread_local std::unique_ptr<FiledPacket> packet(new FiledPacket);
    return packet_file_read(ref, packet.get()) ? packet.get() : nullptr;
}

// A transaction's row from its filed context and packets: its start field, the fields of its
// token and the packets after it, its end field.
int build_transaction_record(uint64_t ref, unsigned char* buf)
{
    FiledRow row {};
    if (buf == nullptr || !packet_file_row(ref, &row))
        return 0;
    TransactionSink sink;
    uint8_t tokenPid = 0;
    uint64_t endTime = row.transaction.timestamp; // of its last packet
    for (int i = 0; i < row.count; ++i) {
        const FiledPacket* packet = read_filed(row.packet(i));
        if (packet == nullptr)
            return 0;
        if (packet->info.number == row.transaction.endIndex)
            endTime = packet->info.timestamp;
        if (packet->info.number == row.transaction.startIndex
            && row.transaction.startIndex < row.transaction.tokenNumber && packet->info.kind == FiledPacketKind::Token
            && packet->bytes[0] == PID_SPLIT) {
            build_split_fields(sink, packet->bytes);
            continue; // the SPLIT that announced its token: a packet of it, with no fields of its own
        }
        if (packet->info.number < row.transaction.tokenNumber && packet->info.kind != FiledPacketKind::Damaged)
            continue; // queued before the transaction began: shown under it, not part of it
        if (packet->info.number == row.transaction.tokenNumber && packet->info.kind == FiledPacketKind::Token) {
            tokenPid = packet->bytes[0];
            build_transaction_start(sink, tokenPid, row.transaction.timestamp);
        }
        build_from(sink, *packet);
    }
    const uint64_t duration = endTime - row.transaction.timestamp;
    build_transaction_end(
        sink, tokenPid, row.transaction.startIndex, row.transaction.endIndex, row.transaction.state, &duration);
    return sink.compose(buf);
}

} // namespace

int build_packet_record(uint32_t source, uint64_t ref, unsigned char* buf)
{
    if (source == kPacketSourceTransactionRow)
        return build_transaction_record(ref, buf);
    OneRowSink sink;
    if (buf == nullptr || !ops_of(source, &sink.infoOp, &sink.valueOp))
        return 0;
    const FiledPacket* packet = read_filed(ref);
    if (packet == nullptr)
        return 0;
    build_from(sink, *packet);
    return sink.compose(buf);
}
