// SPDX-License-Identifier: BSD-3-Clause
// Transaction assembly: opening the transaction record at a token and its start and end
// header fields. When a transaction opens and closes is the parser's decision
// (packet_parser.cpp); the value fields of the transaction row come from packet_rows.cpp.
#include <cstddef>
#include <cstring>

#include "decoder/dataparse.h"
#include "decoder/packet_check.h"
#include "decoder/packet_row_builders.h"
#include "decoder/row_fields.h"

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
    startTransactionToTable(transaction);
}

void dataParse::startTransactionToTable(const TransactionData& record)
{
    RowSink<false, true> sink { *this };
    build_transaction_start(sink, record.token.pid, record.timestamp);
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
    RowSink<false, true> sink { *this };
    // With rows on demand a transaction's row is built from the packet file, duration and all,
    // and these fields are dropped once it is filed: the duration is left out of them, which
    // spares every transaction a line. Only a transaction the file could not take (more packets
    // than a filed row holds, or a file that cannot grow) shows its row without one.
    const uint64_t duration = packetTime(record.endIndex) - record.timestamp;
    build_transaction_end(
        sink, record.token.pid, record.startIndex, record.endIndex, rowsOnDemand ? nullptr : &duration);
    closedTransaction = { record.startIndex, record.endIndex, record.timestamp, record.token.index };
    transactionOpen = false;
}
