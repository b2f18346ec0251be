// SPDX-License-Identifier: BSD-3-Clause
// The row slots' push operations and the decoder's side of the packet row builders (token,
// handshake, data, damaged): the rows themselves are written once, in packet_row_builders.h.
// The transaction and transfer header fields are built in transactions.cpp and transfers.cpp;
// the control-transfer logic that the data rows start is transfers.cpp's.
#include "decoder/class_layer.h"
#include "decoder/dataparse.h"
#include "decoder/packet_check.h"
#include "decoder/packet_file.h"
#include "decoder/packet_records.h"
#include "decoder/packet_row_builders.h"
#include "decoder/row_fields.h"
#include "storage/attr_word.h"

using packet_row_detail::is_setup_in_out;
using packet_row_detail::token_word;

// bmAttributes transfer type of an isochronous endpoint (USB 2.0 table 9-13).
constexpr uint8_t kIsochronousTransfer = 1;

// ---- push operations ----

kvLinkedList** dataParse::admit(PushOp op)
{
    const PacketRowPart row = packet_row_part(op);
    switch (row.source) {
    case kPacketSourcePackageRow:
        return row.info ? &rawPackageInfo : &rawPackageValue;
    case kPacketSourcePackageChild:
        return row.info ? &rawPackageParseInfo : &rawPackageParseValue;
    case kPacketSourceDataRow:
        return row.info ? &capDataInfo : &capDataValue;
    case kPacketSourceTransfersRow:
        return row.info ? &viewPackageInfo : &viewPackageValue;
    default:
        break;
    }
    switch (transaction_part(op, transactionOpen, transactionDataFull)) {
    case TransactionPart::Info:
        return &transactionInfo;
    case TransactionPart::StartValue:
        return &transactionStartValue;
    case TransactionPart::Value:
        return &transactionValue;
    case TransactionPart::EndInfo:
        return &transactionEndInfo;
    case TransactionPart::EndValue:
        return &transactionEndValue;
    case TransactionPart::None:
        break;
    }
    switch (op) {
    case PushOp::TransferInfo:
        if (!curTransfer)
            return nullptr;
        curTransfer->dataFull = false;
        return curTransfer->state != kTransferIdle ? &transferInfo : nullptr;
    // The value fields stay with their transfer until it ends: other endpoints' transfers may
    // end in between.
    case PushOp::Transfer:
        return curTransfer && curTransfer->state != kTransferIdle ? &curTransfer->value : nullptr;
    case PushOp::TransferData:
        return curTransfer && !curTransfer->dataFull && curTransfer->state != kTransferIdle ? &curTransfer->value
                                                                                            : nullptr;
    case PushOp::TransferDataEnd:
        if (!curTransfer || curTransfer->dataFull)
            return nullptr;
        curTransfer->dataFull = true;
        return curTransfer->state != kTransferIdle ? &curTransfer->value : nullptr;
    case PushOp::TransferEndInfo:
        return &transferEndInfo;
    case PushOp::TransferEnd:
        return curTransfer && curTransfer->state != kTransferIdle ? &transferEndValue : nullptr;
    default:
        break;
    }
    return nullptr;
}

// Takes ownership of key and value whatever happens: they end up in the slot's list or are freed
// here. Callers must not touch or free either one afterwards.
void dataParse::pushOwned(PushOp op, dataInfo* key, dataInfo* value)
{
    // Asked before the fields are checked for null, so the flags advance even when a field could
    // not be made.
    kvLinkedList** slot = admit(op);
    // A field that could not be made (an over-long collected-data field, or no memory) loses
    // its pair without leaving an empty list in the slot.
    if (slot && key && value) {
        if (!*slot)
            *slot = create_kv_linked_list();
        // On 0 the list holds both fields, so the return must skip the frees below. A refused
        // push, a null field and a failed append all fall through to them.
        if (*slot && kv_list_append(*slot, key, value) == 0)
            return;
    }
    free_data_info(key);
    free_data_info(value);
}

// The counterpart of pushOwned for fields the caller keeps, such as shared templates or fields on
// a builder's stack: the list gets copies and nothing is freed here.
void dataParse::pushCopy(PushOp op, const dataInfo* key, const dataInfo* value)
{
    kvLinkedList** slot = admit(op);
    if (!slot || !key || !value)
        return;
    if (!*slot)
        *slot = create_kv_linked_list();
    if (*slot)
        kv_list_append_copy(*slot, key, value);
}

// This and the wrappers below each bind one PushOp to pushOwned, so they all take over both
// fields, and admit's rules decide whether the pair is shown.
void dataParse::imagePackageRawInfoPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::RawInfo, key, value);
}

void dataParse::imagePackageRawPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::Raw, key, value);
}

void dataParse::imagePackageRawParseInfoPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::RawParseInfo, key, value);
}

void dataParse::imagePackageRawParsePush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::RawParse, key, value);
}

void dataParse::capDataInfoPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::CapDataInfo, key, value);
}

void dataParse::capDataPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::CapData, key, value);
}

void dataParse::imagePackageInfoPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::PackageInfo, key, value);
}

void dataParse::imagePackagePush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::Package, key, value);
}

void dataParse::imageTransactionInfoPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::TransactionInfo, key, value);
}

void dataParse::imageTransactionPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::Transaction, key, value);
}

// Must come before the matching imageTransactionDataEndPush: once that has set the flag, this pair
// is refused.
void dataParse::imageTransactionDataStartPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::TransactionDataStart, key, value);
}

void dataParse::imageTransactionDataEndPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::TransactionDataEnd, key, value);
}

void dataParse::imageTransactionStartPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::TransactionStart, key, value);
}

void dataParse::imageTransactionEndInfoPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::TransactionEndInfo, key, value);
}

void dataParse::imageTransferInfoPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::TransferInfo, key, value);
}

void dataParse::imageTransferPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::Transfer, key, value);
}

// May be called repeatedly for one transfer; pairs are accepted until imageTransferDataEndPush
// closes it.
void dataParse::imageTransferDataPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::TransferData, key, value);
}

void dataParse::imageTransferDataEndPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::TransferDataEnd, key, value);
}

void dataParse::imageTransferEndInfoPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::TransferEndInfo, key, value);
}

void dataParse::imageTransferEndPush(dataInfo* key, dataInfo* value)
{
    pushOwned(PushOp::TransferEnd, key, value);
}

// ---- row builders ----
//
// With rows on demand, the decoder files the packet and pushes no row of it: its own rows, and
// its transaction's, are built from the packet file when a view reads them. Should the packet
// file refuse it, its rows are built here after all, and its transaction's fields with them
// (from the packets of it filed so far), so that no row is lost.

bool dataParse::filePacket(FiledPacketKind kind, const unsigned char* bytes, int len, uint32_t number,
    uint64_t timestamp, uint64_t delta, uint8_t rows)
{
    FiledPacketInfo info {};
    info.kind = kind;
    info.tokenPid = curToken.pid;
    info.flags = static_cast<uint8_t>((dataAfterToken() ? kFiledDataAfterToken : 0)
        | (transactionOpen && transactionStartSplit ? kFiledStartSplit : 0));
    info.tokenEndpoint = static_cast<uint8_t>((token_word(curToken) >> 7) & 0x0F);
    info.number = number;
    info.timestamp = timestamp;
    info.delta = static_cast<uint32_t>(delta < kFiledMaxDelta ? delta : kFiledMaxDelta);
    info.attr = rowAttr;
    info.frame = curFrame();
    info.len = static_cast<uint16_t>(len);
    const uint64_t ref = packet_file_append(info, bytes);
    if (ref == 0)
        return false;
    if (deferringTransaction() && (kind == FiledPacketKind::Token || kind == FiledPacketKind::Data))
        transactionRefs.push_back(ref);
    packageRowRef = ref;
    packageRows = rows & ~packet_row_bit(kPacketSourceTransfersRow);
    if (rows & packet_row_bit(kPacketSourceTransfersRow)) {
        if (transfersRowRef != 0)
            qWarning("packet %u: the Transfers View row of the packet before was never taken", number);
        transfersRowRef = ref;
    }
    return true;
}

__attribute__((flatten)) void dataParse::tokenToTable(PackageToken token)
{
    if (!rowsOnDemand) {
        RowSink<true, true> all { *this };
        build_token_rows(all, token, curFrame());
        return;
    }
    const bool deferred = deferringTransaction();
    if (!deferred) {
        RowSink<false, true> transaction { *this };
        build_token_rows(transaction, token, curFrame());
    }
    uint8_t rows = packet_row_bit(kPacketSourcePackageRow) | packet_row_bit(kPacketSourcePackageChild);
    if (packet_row_detail::has_transaction_row(token.pid) || token.pid == PID_SPLIT)
        rows |= packet_row_bit(kPacketSourceTransfersRow);
    if (filePacket(
            FiledPacketKind::Token, token.raw, sizeof(token.raw), token.index, token.timestamp, token.delta, rows))
        return;
    if (deferred) {
        buildDeferredTransactionFields();
        RowSink<true, true> all { *this };
        build_token_rows(all, token, curFrame());
        return;
    }
    RowSink<true, false> packet { *this };
    build_token_rows(packet, token, curFrame());
}

__attribute__((flatten)) void dataParse::handShakeToTable(PackageHandShake handshake)
{
    const bool dataAfter = dataAfterToken();
    const bool startSplit = transactionOpen && transactionStartSplit;
    if (!rowsOnDemand) {
        RowSink<true, true> all { *this };
        build_handshake_rows(all, handshake, curToken.pid, dataAfter, startSplit, curFrame());
        return;
    }
    // A handshake adds no field to its transaction's row.
    uint8_t rows = packet_row_bit(kPacketSourcePackageRow) | packet_row_bit(kPacketSourcePackageChild);
    if (packet_row_detail::has_transaction_row(curToken.pid))
        rows |= packet_row_bit(kPacketSourceTransfersRow);
    if (filePacket(
            FiledPacketKind::Handshake, &handshake.pid, 1, handshake.index, handshake.timestamp, handshake.delta, rows))
        return;
    // Its transaction can no longer be filed: its fields are needed.
    if (deferringTransaction())
        buildDeferredTransactionFields();
    RowSink<true, false> packet { *this };
    build_handshake_rows(packet, handshake, curToken.pid, dataAfter, startSplit, curFrame());
}

void dataParse::damagedToTable(
    const unsigned char* packet, int len, uint64_t timestamp, uint64_t captureIndex, bool inTransaction)
{
    curCaptureIndex = captureIndex;
    const char* reason = usb_damage_reason(packet, len);
    if (reason == nullptr)
        return; // a sound packet has its own rows
    setDamagedRowAttribute();
    uint8_t rows = packet_row_bit(kPacketSourcePackageRow);
    if (inTransaction)
        rows |= packet_row_bit(kPacketSourceTransfersRow);
    if (rowsOnDemand && filePacket(FiledPacketKind::Damaged, packet, len, 0, timestamp, 0, rows))
        return;
    if (inTransaction && deferringTransaction())
        buildDeferredTransactionFields(); // its transaction can no longer be filed
    RowSink<true, false> sink { *this };
    build_damaged_rows(sink, packet, len, timestamp, reason, inTransaction, curFrame());
}

bool dataParse::dataAfterToken() const
{
    return curData.index > curToken.index || (transactionOpen && transactionDamagedData);
}

__attribute__((flatten)) void dataParse::dataToTable(const PackageData& data, bool dataAcknowledged, bool startSplit)
{
    const uint8_t tokenPid = curToken.pid;
    const uint8_t endpoint = (token_word(curToken) >> 7) & 0x0F;
    // Endpoint data of a class interface goes to its class decoder (class_layer.h) first: what
    // it makes of the packet may join the packet's rows. A NYET to a high-speed OUT took the
    // data too (USB 2.0 chapter 8.5.1), only not room for the next. Isochronous data gets no
    // handshake at all (chapter 5.6.5): every packet is taken.
    const bool isochronous = curTransfer != nullptr && curTransfer->record.transferType == kIsochronousTransfer;
    const bool accepted = dataAcknowledged || isochronous || (tokenPid == PID_OUT && (rowAttr & kAttrNyet) != 0);
    classSummary.clear();
    classEndsTransfer = false;
    if (accepted && endpoint != 0 && (tokenPid == PID_IN || tokenPid == PID_OUT) && data.len > 3) {
        const uint8_t addr = static_cast<uint8_t>(token_word(curToken) & 0x7F);
        setTableOrigin(addr, curTransfer != nullptr ? curTransfer->record.startIndex : data.index);
        classLayer->onEndpointData(
            addr, static_cast<uint8_t>(endpoint | (tokenPid == PID_IN ? 0x80 : 0)), data.bytes + 1, data.len - 3);
    } else if (endpoint != 0 && tokenPid == PID_OUT && (rowAttr & kAttrNak) != 0 && data.len > 3)
        classLayer->onRefusedData(
            static_cast<uint8_t>(token_word(curToken) & 0x7F), endpoint, data.bytes + 1, data.len - 3);
    const bool summarized = !classSummary.empty();
    if (!rowsOnDemand) {
        RowSink<true, true> all { *this };
        build_data_rows(all, data, tokenPid, endpoint, curFrame());
    } else {
        const bool deferred = deferringTransaction();
        if (!deferred) {
            RowSink<false, true> transaction { *this };
            build_data_rows(transaction, data, tokenPid, endpoint, curFrame());
        }
        uint8_t rows = packet_row_bit(kPacketSourcePackageRow) | packet_row_bit(kPacketSourcePackageChild);
        bool dataRow = false;
        if (is_setup_in_out(tokenPid)) {
            rows |= packet_row_bit(kPacketSourceTransfersRow);
            dataRow = tokenPid != PID_SETUP && endpoint != 0;
            // The packet file holds no class summary: such a Data View row is built now.
            if (dataRow && !summarized)
                rows |= packet_row_bit(kPacketSourceDataRow);
        }
        if (!filePacket(FiledPacketKind::Data, data.bytes, data.len, data.index, data.timestamp, data.delta, rows)) {
            if (deferred) {
                buildDeferredTransactionFields();
                RowSink<true, true> all { *this };
                build_data_rows(all, data, tokenPid, endpoint, curFrame());
            } else {
                RowSink<true, false> packet { *this };
                build_data_rows(packet, data, tokenPid, endpoint, curFrame());
            }
        } else if (dataRow && summarized) {
            DataViewSink dataView { *this };
            build_data_rows(dataView, data, tokenPid, endpoint, curFrame());
        }
    }
    if (summarized)
        pushClassSummary();
    if (is_setup_in_out(tokenPid))
        transferDataStage(data, dataAcknowledged, startSplit);
}

void dataParse::pushClassSummary()
{
    LocalField<kMaxFieldPayload> key;
    LocalField<kMaxFieldPayload> value;
    const dataInfo* k
        = key.make(static_cast<int>(classSummaryKey.size()), classSummaryKey.data(), D_TEXT, CL_NONE, CL_NONE);
    const dataInfo* v = value.make(static_cast<int>(std::min<size_t>(classSummary.size(), kMaxFieldPayload)),
        classSummary.data(), D_TEXT, CL_NONE, CL_NONE);
    if (capDataValue != nullptr)
        pushCopy(PushOp::CapData, k, v);
    if (transactionOpen) {
        // The packet file holds no summary either: the transaction's row keeps its fields, the
        // ones deferred so far included.
        buildDeferredTransactionFields();
        pushCopy(PushOp::Transaction, k, v);
        transactionKeepsFields = true;
    }
}
