// SPDX-License-Identifier: BSD-3-Clause
// The push operations of the row builders and the two rules that place what they push, written
// once for the decoder's row slots (dataParse::admit) and for the rows built from the packet
// file when a view reads them (packet_records.cpp): which of a packet's own rows an operation
// fills, and which part of a transaction's row, with the rule that only the first data packet
// since the transaction's start shows in it.
#pragma once

#include <cstdint>

#include "decoder/packet_records.h"

// One value per push operation: the first eight fill the packet's own rows (Package View row and
// child, Data View row, Transfers View packet row), the rest the transaction and transfer
// fields.
enum class PushOp : uint8_t {
    RawInfo,
    Raw,
    RawParseInfo,
    RawParse,
    CapDataInfo,
    CapData,
    PackageInfo,
    Package,
    TransactionInfo,
    Transaction,
    TransactionDataStart,
    TransactionDataEnd,
    TransactionStart,
    TransactionEndInfo,
    TransactionEnd,
    TransferInfo,
    Transfer,
    TransferData,
    TransferDataEnd,
    TransferEndInfo,
    TransferEnd,
};

// The packet row an operation fills: its record source (0: none, not a packet row operation)
// and whether the field goes to the row's info list (else its value list).
struct PacketRowPart {
    uint32_t source;
    bool info;
};

constexpr PacketRowPart packet_row_part(PushOp op)
{
    switch (op) {
    case PushOp::RawInfo:
        return { kPacketSourcePackageRow, true };
    case PushOp::Raw:
        return { kPacketSourcePackageRow, false };
    case PushOp::RawParseInfo:
        return { kPacketSourcePackageChild, true };
    case PushOp::RawParse:
        return { kPacketSourcePackageChild, false };
    case PushOp::CapDataInfo:
        return { kPacketSourceDataRow, true };
    case PushOp::CapData:
        return { kPacketSourceDataRow, false };
    case PushOp::PackageInfo:
        return { kPacketSourceTransfersRow, true };
    case PushOp::Package:
        return { kPacketSourceTransfersRow, false };
    default:
        return { 0, false };
    }
}

// The record source whose rows the packet row of source is built as: a Package View row with
// its child is the Package View row.
constexpr uint32_t packet_row_built_as(uint32_t source)
{
    return source == kPacketSourcePackageRowAndChild ? uint32_t(kPacketSourcePackageRow) : source;
}

// Where a transaction row's field goes: its info (the start field, then the end fields after
// everything else) or its value (the start fields, the packets' fields, the end fields).
enum class TransactionPart : uint8_t { None, Info, StartValue, Value, EndInfo, EndValue };

// The part of the transaction row op's field goes to while a transaction is open (open) or not
// (None for a field the rule refuses, and for an operation of no transaction field). Makes the
// rule's change to dataFull (the first data packet since the transaction's start has shown),
// which happens whether or not the field is kept: set even without an open transaction, so that
// only that first data packet is ever shown.
inline TransactionPart transaction_part(PushOp op, bool open, bool& dataFull)
{
    switch (op) {
    case PushOp::TransactionInfo:
        dataFull = false;
        return TransactionPart::Info;
    case PushOp::Transaction:
        return open ? TransactionPart::Value : TransactionPart::None;
    case PushOp::TransactionDataStart:
        return open && !dataFull ? TransactionPart::Value : TransactionPart::None;
    case PushOp::TransactionDataEnd:
        if (dataFull)
            return TransactionPart::None;
        dataFull = true;
        return open ? TransactionPart::Value : TransactionPart::None;
    case PushOp::TransactionStart:
        return open ? TransactionPart::StartValue : TransactionPart::None;
    case PushOp::TransactionEndInfo:
        return TransactionPart::EndInfo;
    case PushOp::TransactionEnd:
        return open ? TransactionPart::EndValue : TransactionPart::None;
    default:
        return TransactionPart::None;
    }
}
