// SPDX-License-Identifier: BSD-3-Clause
// Transaction assembly: opening the transaction record at a token, its start and end header
// fields, and the state it came to. When a transaction opens and closes is the parser's
// decision (packet_parser.cpp); the value fields of the transaction row come from
// packet_rows.cpp.
#include <cstddef>
#include <cstring>
#include <memory>

#include "decoder/dataparse.h"
#include "decoder/packet_check.h"
#include "decoder/packet_row_builders.h"
#include "decoder/row_fields.h"

namespace
{
constexpr uint16_t kDataOverhead = 3; // PID and CRC16 of a data packet
} // namespace

int dataParse::isTransactionStart(PackageToken* token)
{
    switch (token->pid) {
    case PID_SETUP:
    case PID_IN:
    case PID_OUT:
        return 1;
    case PID_PING:
    case PID_SPLIT:
        return 2;
    default:
        return 0;
    }
}

void dataParse::transactionStartProc(PackageToken* token, const PackageToken* announcedBy)
{
    const PackageToken& first = announcedBy ? *announcedBy : *token;
    transactionOpen = true;
    // Everything but the data bytes is cleared; of those only data.len bytes are ever read,
    // and data.len is 0 now.
    constexpr size_t kBytesStart = offsetof(TransactionData, data) + offsetof(PackageData, bytes);
    constexpr size_t kBytesEnd = offsetof(TransactionData, data) + offsetof(PackageData, crc16);
    unsigned char* record = reinterpret_cast<unsigned char*>(&transaction);
    std::memset(record, 0, kBytesStart);
    std::memset(record + kBytesEnd, 0, sizeof(TransactionData) - kBytesEnd);
    transaction.delta = first.delta;
    transaction.timestamp = first.timestamp;
    transaction.startIndex = first.index;
    transaction.endIndex = 0;
    transaction.fixed0 = 0;
    transaction.fixed1 = 1;
    transaction.token = *token;
    transactionDamaged = false;
    transactionDamagedData = false;
    // Deferred only when its row can be built from the packet file: every packet of it there,
    // the SPLIT that announced it included.
    transactionDeferred = rowsOnDemand && (announcedBy == nullptr || splitRowRef != 0);
    transactionRefs.clear();
    transactionAnnounced = announcedBy != nullptr;
    if (announcedBy)
        std::memcpy(transactionSplitRaw, announcedBy->raw, sizeof(transactionSplitRaw));
    if (!transactionDeferred)
        pushTransactionStart();
}

void dataParse::pushTransactionStart()
{
    startTransactionToTable(transaction);
    if (transactionAnnounced) {
        RowSink<false, true> sink { *this };
        build_split_fields(sink, transactionSplitRaw);
    }
}

void dataParse::startTransactionToTable(const TransactionData& record)
{
    RowSink<false, true> sink { *this };
    build_transaction_start(sink, record.token.pid, record.timestamp);
}

void dataParse::pushTransactionEnd()
{
    RowSink<false, true> sink { *this };
    build_transaction_end(sink, transaction.token.pid, closedTransaction.startIndex, closedTransaction.endIndex,
        closedTransaction.state, &closedTransactionDuration);
}

void dataParse::buildDeferredTransactionFields()
{
    if (!transactionDeferred)
        return;
    transactionDeferred = false;
    closedTransactionDeferred = false;
    // Pushed as they were while it was open, by the same rules and builders.
    const bool open = transactionOpen;
    transactionOpen = true;
    pushTransactionStart();
    deferredStartBuilt = true;
    RowSink<false, true> sink { *this };
    thread_local std::unique_ptr<FiledPacket> packet(new FiledPacket);
    for (const uint64_t ref : transactionRefs) {
        if (packet_file_read(ref, packet.get()))
            build_filed_packet_rows(sink, *packet);
        else
            qWarning("packet file reference %llu of the open transaction names no packet",
                static_cast<unsigned long long>(ref));
    }
    transactionRefs.clear();
    if (!open)
        pushTransactionEnd();
    transactionOpen = open;
}

void dataParse::dropDeferredTransaction()
{
    transactionDeferred = false;
    closedTransactionDeferred = false;
    deferredStartBuilt = false;
    transactionRefs.clear();
    transactionAnnounced = false;
}

uint64_t dataParse::packetTime(uint32_t index) const
{
    // A transaction ends at the handshake or data packet being decoded, or at the packet decoded
    // before the token that ends it (or before the end of the capture).
    if (index == curHandshake.index)
        return curHandshake.timestamp;
    if (index == curData.index)
        return curData.timestamp;
    if (index == curToken.index)
        return curToken.timestamp;
    return lastPacket.timestamp;
}

void dataParse::endTransactionToTable(const TransactionData& record)
{
    const uint64_t duration = packetTime(record.endIndex) - record.timestamp;
    const uint8_t state = transactionState();
    closedTransaction = { record.startIndex, record.endIndex, record.timestamp, record.token.index, state };
    closedTransactionDuration = duration;
    closedTransactionDeferred = transactionDeferred && packet_row_detail::has_transaction_row(record.token.pid);
    if (!transactionDeferred)
        pushTransactionEnd();
    closedKeepsFields = transactionKeepsFields;
    transactionKeepsFields = false;
    transactionOpen = false;
    // A broken transaction leaves its transfer's data in doubt until data gets through after it.
    if (EndpointTransfer* t = runningTransfer(transactionTransfer)) {
        if (state == kTransactionError)
            t->errorPending = true;
        else if (state == kTransactionSuccess && record.data.len > kDataOverhead)
            t->errorPending = false;
    }
}

// What the open transaction came to, by its token, whether data and a handshake followed it,
// and the kind of split it was (USB 2.0 chapters 8.5 and 11.17 to 11.21):
//   damaged packet inside                         Error
//   ACK      IN with data; SETUP or OUT with data;  Success
//            a start-split IN (the hub took it);
//            a complete-split SETUP or OUT; PING
//   ACK      IN without data, SETUP or OUT         Error (a PID sequence error)
//            without data
//   NAK, STALL, NYET                               NAK, STALL, NYET; Error after IN data (the
//                                                  host answers data with ACK only)
//   ERR                                            Error (the hub lost the split transaction)
//   none     isochronous data; a start-split of    Success
//            an interrupt or isochronous endpoint
//            (the hub answers none); a complete-
//            split IN with data
//   none     anything else                          Error (nobody answered)
uint8_t dataParse::transactionState() const
{
    if (transactionDamaged)
        return kTransactionError;
    const uint8_t token = transaction.token.pid;
    const bool data = transaction.data.len != 0;
    const bool in = token == PID_IN;
    switch (transaction.handshake.pid) {
    case PID_ACK:
        if (token == PID_PING)
            return kTransactionSuccess;
        if (in)
            return data || (transactionStartSplit && !transactionCompleteSplit) ? kTransactionSuccess
                                                                                : kTransactionError;
        return data || transactionCompleteSplit ? kTransactionSuccess : kTransactionError;
    case PID_NAK:
        return in && data ? kTransactionError : kTransactionNak;
    case PID_STALL:
        return in && data ? kTransactionError : kTransactionStall;
    case PID_NYET:
        return in && data ? kTransactionError : kTransactionNyet;
    case PID_ERR:
        return kTransactionError;
    default:
        break;
    }
    if (transactionStartSplit && transactionPeriodicSplit)
        return kTransactionSuccess;
    if (transactionIsochronous && data)
        return kTransactionSuccess;
    if (in && transactionCompleteSplit && data)
        return kTransactionSuccess;
    return kTransactionError;
}
