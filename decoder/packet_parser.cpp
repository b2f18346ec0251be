// SPDX-License-Identifier: BSD-3-Clause
// PackageParse: the per-packet entry of the decoder. It checks each packet, holds tokens and
// data back until the packet after them is known, collapses runs of SOFs, and decodes one
// packet per call into rows and transaction/transfer events. The rows are packet_rows.cpp's,
// the events' fields transactions.cpp's and transfers.cpp's.
#include <QDebug>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "decoder/dataparse.h"
#include "decoder/packet_check.h"
#include "storage/attr_word.h"

namespace
{

constexpr int kMaxPacketLen = 4096;
// The rejection line renders at most this many bytes: three characters each, 1365 bytes fill
// a 4096-byte text with its terminator.
constexpr int kRejectedHexBytes = 1365;
// Spare hold-back nodes kept for reuse; the queue rarely holds more than a token and its data.
constexpr int kSpareNodeLimit = 16;
// Packets the hold-back queue keeps at most. An ordinary bus holds back a token and its data
// (a SPLIT before them at most); a babbling device that answers one IN with data packets for
// ever, never a handshake, would otherwise have every one of them held in a 4 KiB node. Past
// the bound the oldest is decoded as one that no handshake followed, which is what it becomes.
constexpr int kHoldBackLimit = 16;
// The ACK bit of the attribute word: the handshake after the packet was ACK.

// The hold-back queue: packets waiting until the packet after them is known.
struct PacketList {
    PacketNode* head = nullptr;
    PacketNode* tail = nullptr;
    int count = 0;
};
PacketList g_packetList;
PacketNode* g_spareNodes = nullptr; // each with room for kMaxPacketLen bytes
int g_spareCount = 0;

// SOF collapsing: how many SOFs were decoded or stored since the last handshake (kept at 2
// once it gets there, which is all the parser asks of it), and the latest stored SOF.
int sofCount = 0;
unsigned char sofBuf[3];
uint64_t sofTs = 0;
uint64_t sofIndex = kNoCaptureIndex;

bool is_held_back(uint8_t pid)
{
    switch (pid) {
    case PID_SETUP:
    case PID_IN:
    case PID_OUT:
    case PID_PING:
    case PID_SPLIT:
    case PID_DATA0:
    case PID_DATA1:
    case PID_DATA2:
    case PID_MDATA:
        return true;
    default:
        return false;
    }
}

void log_rejected(const unsigned char* packet, int len)
{
    static char text[3 * kRejectedHexBytes + 1];
    const int shown = packet ? (len < kRejectedHexBytes ? len : kRejectedHexBytes) : 0;
    to_hex(packet, shown, text);
    qDebug("unknown data[%d]:%s", len, text);
}

} // namespace

PacketNode* createNode(const unsigned char* bytes, int len, uint64_t timestamp)
{
    if (len < 0 || len > kMaxPacketLen || (len > 0 && !bytes))
        return nullptr;
    PacketNode* node = g_spareNodes;
    if (node) {
        g_spareNodes = node->next;
        --g_spareCount;
    } else {
        // One block: the node, then room for the longest packet, so a node is reusable.
        node = static_cast<PacketNode*>(std::malloc(sizeof(PacketNode) + kMaxPacketLen));
        if (!node)
            return nullptr;
    }
    unsigned char* room = reinterpret_cast<unsigned char*>(node + 1);
    node->timestamp = timestamp;
    node->captureIndex = kNoCaptureIndex;
    node->len = len;
    node->damaged = false;
    node->data = len > 0 ? room : nullptr;
    node->next = nullptr;
    if (len > 0)
        std::memcpy(room, bytes, static_cast<size_t>(len));
    return node;
}

void releaseNode(PacketNode* node)
{
    if (!node)
        return;
    if (g_spareCount < kSpareNodeLimit) {
        node->next = g_spareNodes;
        g_spareNodes = node;
        ++g_spareCount;
    } else {
        std::free(node);
    }
}

int PrePackageSave(const unsigned char* bytes, int len, uint64_t timestamp, bool damaged, uint64_t captureIndex)
{
    PacketNode* node = createNode(bytes, len, timestamp);
    if (!node)
        return -1;
    node->damaged = damaged;
    node->captureIndex = captureIndex;
    if (g_packetList.tail)
        g_packetList.tail->next = node;
    else
        g_packetList.head = node;
    g_packetList.tail = node;
    return ++g_packetList.count;
}

int PrePackageGetData(unsigned char* buffer, int* len, uint64_t* timestamp, bool* damaged, uint64_t* captureIndex)
{
    PacketNode* node = g_packetList.head;
    if (!node)
        return -1;
    g_packetList.head = node->next;
    if (!g_packetList.head)
        g_packetList.tail = nullptr;
    --g_packetList.count;
    if (node->len > 0)
        std::memcpy(buffer, node->data, static_cast<size_t>(node->len));
    *len = node->len;
    *timestamp = node->timestamp;
    if (damaged)
        *damaged = node->damaged;
    if (captureIndex)
        *captureIndex = node->captureIndex;
    const int result = node->len;
    releaseNode(node);
    return result;
}

int PrePackageGetSize()
{
    return g_packetList.count;
}

// Called by the constructor: a new decoder must not decode packets an earlier one held back.
void resetHoldBackState()
{
    unsigned char scratch[kMaxPacketLen];
    int len = 0;
    uint64_t ts = 0;
    while (PrePackageGetData(scratch, &len, &ts) >= 0) { }
    sofCount = 0;
    sofTs = 0;
    sofIndex = kNoCaptureIndex;
    std::memset(sofBuf, 0, sizeof(sofBuf));
}

int dataParse::decodeHeldBack(unsigned char f)
{
    int len = 0;
    uint64_t ts = 0;
    bool damaged = false;
    uint64_t index = kNoCaptureIndex;
    if (PrePackageGetData(heldPacket, &len, &ts, &damaged, &index) < 0)
        return 0;
    if (damaged) {
        decodeDamaged(heldPacket, len, ts, index);
        return 0;
    }
    return decodeOne(heldPacket, len, ts, f, index);
}

// A damaged packet inside an open transaction is one of its packets and breaks it, unless its
// PID says it is a token: a token begins a transaction of its own (whose other packets the
// damage leaves without one).
bool dataParse::joinsOpenTransaction(const unsigned char* packet, int len) const
{
    return transactionOpen && pid_is_token(packet, len) == 0;
}

void dataParse::decodeDamaged(const unsigned char* packet, int len, uint64_t timestamp, uint64_t captureIndex)
{
    const bool joins = joinsOpenTransaction(packet, len);
    if (joins) {
        transactionDamaged = true;
        if (pid_is_data(packet, len))
            transactionDamagedData = true;
    }
    damagedToTable(packet, len, timestamp, captureIndex, joins);
}

int dataParse::decodeStoredSof()
{
    sofCount = 0;
    return decodeOne(sofBuf, sizeof(sofBuf), sofTs, kNoFollowingPid, sofIndex);
}

int dataParse::PackageParse(const unsigned char* packet, int len, unsigned long timestamp, uint64_t captureIndex)
{
    if ((!packet && len != 0) || len < 0 || len > kMaxPacketLen) {
        log_rejected(packet, len);
        return 0;
    }
    if (len == 0 || usb_data_check(packet, len) == 0) {
        // An empty record, too, is a packet that failed its checks ("empty packet").
        log_rejected(packet, len);
        // Shown where it crossed the bus: behind the packets held back before it, which wait
        // for the packet after them as if the damaged one had not been there; inside an open
        // transaction, decoded with the packet after it, as one of that transaction's.
        if ((g_packetList.count > 0 || joinsOpenTransaction(packet, len))
            && PrePackageSave(packet, len, timestamp, true, captureIndex) >= 0)
            return 0;
        decodeDamaged(packet, len, timestamp, captureIndex);
        return 0;
    }
    const uint8_t pid = packet[0];

    // Whenever a packet is about to be decoded because a later one arrived, a stored SOF
    // goes first: it is older than anything held back (an SOF is stored only while the queue
    // is empty), and the packets must reach the rows in the order they crossed the bus.
    if (is_held_back(pid)) {
        if (g_packetList.count == 0 || isData(packet, len)) {
            if (g_packetList.count >= kHoldBackLimit) {
                if (sofCount >= 2)
                    return decodeStoredSof() | PR_CALL_AGAIN;
                return decodeHeldBack(kNoFollowingPid) | PR_CALL_AGAIN;
            }
            PrePackageSave(packet, len, timestamp, false, captureIndex);
            return 0;
        }
        // A token: what waits before it is decoded first, with no handshake to record.
        if (sofCount >= 2)
            return decodeStoredSof() | PR_CALL_AGAIN;
        return decodeHeldBack(kNoFollowingPid) | PR_CALL_AGAIN;
    }

    if (len == 1) {
        // A handshake: the stored SOF, then every waiting packet (each with this handshake as
        // its following PID), then the handshake itself.
        if (sofCount >= 2)
            return decodeStoredSof() | PR_CALL_AGAIN;
        if (g_packetList.count > 0)
            return decodeHeldBack(pid) | PR_CALL_AGAIN;
        sofCount = 0;
        return decodeOne(packet, len, timestamp, pid, captureIndex);
    }

    // An SOF.
    if (g_packetList.count > 0) {
        if (sofCount >= 2)
            return decodeStoredSof() | PR_CALL_AGAIN;
        return decodeHeldBack(kNoFollowingPid) | PR_CALL_AGAIN;
    }
    if (sofCount < 2)
        ++sofCount;
    if (sofCount == 1)
        return decodeOne(packet, len, timestamp, kNoFollowingPid, captureIndex);
    std::memcpy(sofBuf, packet, sizeof(sofBuf));
    sofTs = timestamp;
    sofIndex = captureIndex;
    return 0;
}

int dataParse::PackageParseEnd()
{
    int result;
    if (sofCount >= 2)
        result = decodeStoredSof();
    else if (g_packetList.count > 0)
        result = decodeHeldBack(kNoFollowingPid);
    else
        return closeAtEnd();
    return result | PR_CALL_AGAIN;
}

int dataParse::closeAtEnd()
{
    // Nothing more will come: the open transaction ends with its last packet, then every
    // running transfer with its own, oldest first.
    int result = 0;
    if (transactionOpen) {
        curTransfer = runningTransfer(transactionTransfer);
        transaction.endIndex = lastPacket.index;
        endTransactionToTable(transaction);
        result = PR_TRANSACTION_END;
        if (!curTransfer)
            result |= PR_TRANSACTION_MODE;
    } else {
        EndpointTransfer* oldest = nullptr;
        for (const std::unique_ptr<EndpointTransfer>& t : transfers)
            if (t && t->state != kTransferIdle && (!oldest || t->record.startIndex < oldest->record.startIndex))
                oldest = t.get();
        if (!oldest)
            return 0;
        curTransfer = oldest;
        result = endCurrentTransfer(oldest->lastIndex, true);
        curTransfer = nullptr;
    }
    for (const std::unique_ptr<EndpointTransfer>& t : transfers)
        if (t && t->state != kTransferIdle)
            return result | PR_CALL_AGAIN;
    return result;
}

int dataParse::decodeOne(const unsigned char* p, int n, uint64_t t, unsigned char f, uint64_t captureIndex)
{
    curCaptureIndex = captureIndex;
    setRowAttribute(p, n, f);
    const uint32_t index = lastPacket.index + 1;
    // The first packet has none before it: its delta is 0, whatever its time.
    const uint64_t delta = lastPacket.index == 0 ? 0 : t - lastPacket.timestamp;
    const uint8_t pid = p[0];
    int result = 0;
    uint16_t dataLen = 0;

    if (isToken(p, n)) {
        curToken.pid = pid;
        curToken.delta = delta;
        curToken.timestamp = t;
        curToken.index = index;
        curToken.reserved = 0;
        std::memset(curToken.raw, 0, sizeof(curToken.raw));
        std::memcpy(curToken.raw, p, static_cast<size_t>(n < 4 ? n : 4));

        // The token ends the transaction before it (which does not include the token).
        if (transactionOpen) {
            transaction.endIndex = lastPacket.index;
            endTransactionToTable(transaction);
            result |= PR_TRANSACTION_END;
        }
        curTransfer = nullptr;
        // The row of a SPLIT waiting for its token goes to the dispatch with this token's; a
        // SPLIT that another SPLIT follows announced nothing, and its row is dropped (it keeps
        // its Package View row).
        if (splitRowHeld) {
            splitRowHeld = false;
            if (pid == PID_SPLIT) {
                splitRowRef = 0;
                free_kv_linked_list(splitPackageInfo);
                free_kv_linked_list(splitPackageValue);
                splitPackageInfo = nullptr;
                splitPackageValue = nullptr;
            } else {
                splitRowReady = true;
            }
        }
        if (pid == PID_SPLIT) {
            // A SPLIT announces the token after it: both make one transaction, which begins
            // here.
            splitToken = curToken;
            splitPending = true;
        } else {
            const PackageToken* announcedBy = splitPending ? &splitToken : nullptr;
            const bool completeSplit = splitPending && (splitToken.raw[1] & 0x80) != 0;
            const bool startSplit = splitPending && !completeSplit;
            // SPLIT ET field (USB 2.0 table 8-12): 1 isochronous, 3 interrupt.
            const uint8_t splitType = static_cast<uint8_t>((splitToken.raw[3] >> 1) & 3);
            const bool isochronousSplit = splitPending && splitType == 1;
            const bool periodicSplit = splitPending && (splitType == 1 || splitType == 3);
            splitPending = false;
            if (pid == PID_SETUP || pid == PID_IN || pid == PID_OUT || pid == PID_PING)
                result |= transferAtToken(&curToken, announcedBy, completeSplit);
            if (isTransactionStart(&curToken)) {
                result |= PR_TRANSACTION_START;
                transactionCompleteSplit = completeSplit;
                transactionStartSplit = startSplit;
                transactionPeriodicSplit = periodicSplit;
                transactionIsochronous = isochronousSplit || (curTransfer && curTransfer->record.transferType == 1);
                transactionStartProc(&curToken, announcedBy);
                transactionTransfer = curTransfer ? curTransfer->key : kNoTransfer;
                if (curTransfer) {
                    curTransfer->lastIndex = index;
                    curTransfer->lastTime = t;
                }
            }
        }
        tokenToTable(curToken);
        if (pid == PID_SPLIT) {
            // Held until its token, whose transaction it belongs to.
            splitRowHeld = true;
            splitRowRef = transfersRowRef;
            transfersRowRef = 0;
            splitRowAttr = rowAttr;
            free_kv_linked_list(splitPackageInfo);
            free_kv_linked_list(splitPackageValue);
            splitPackageInfo = viewPackageInfo;
            splitPackageValue = viewPackageValue;
            viewPackageInfo = nullptr;
            viewPackageValue = nullptr;
        }
    } else if (isData(p, n)) {
        curTransfer = transactionOpen ? runningTransfer(transactionTransfer) : nullptr;
        curData.pid = pid;
        curData.delta = delta;
        curData.timestamp = t;
        curData.index = index;
        curData.len = static_cast<uint16_t>(n);
        curData.rawPid = pid;
        std::memcpy(curData.bytes, p, static_cast<size_t>(n));
        curData.crc16 = static_cast<uint16_t>(p[n - 2] | (p[n - 1] << 8));
        // The data of a complete-split IN is the device's answer relayed by the hub, and the
        // host does not handshake it on the high-speed bus: it counts as acknowledged, and
        // its transaction ends with it. NYET after high-speed OUT data says the data was
        // taken, only the next one may not be (USB 2.0 chapter 8.5.1); isochronous data gets
        // no handshake at all.
        const bool splitAnswer
            = transactionOpen && transactionCompleteSplit && curToken.pid == PID_IN && !isHandshake(&f, 1);
        const bool taken = (rowAttr & kAttrAck) != 0 || (curToken.pid == PID_OUT && (rowAttr & kAttrNyet) != 0);
        const bool isochronous = transactionOpen && transactionIsochronous && !isHandshake(&f, 1);
        dataToTable(curData, taken || splitAnswer || isochronous, transactionOpen && transactionStartSplit);
        // Only the packet's own bytes: the rest of the 4 KiB record is never read.
        std::memcpy(&transaction.data, &curData, offsetof(PackageData, bytes));
        std::memcpy(transaction.data.bytes, curData.bytes, static_cast<size_t>(n));
        transaction.data.crc16 = curData.crc16;
        dataLen = static_cast<uint16_t>(n);
        if (curTransfer) {
            curTransfer->lastIndex = index;
            curTransfer->lastTime = t;
        }
        if (splitAnswer) {
            transaction.endIndex = index;
            endTransactionToTable(transaction);
            result |= PR_TRANSACTION_END;
            if (curTransfer && curTransfer->state == kTransferComplete)
                result |= endCurrentTransfer(index);
        }
    } else if (isHandshake(p, n) && transactionOpen) {
        curTransfer = runningTransfer(transactionTransfer);
        curHandshake.pid = pid;
        curHandshake.delta = delta;
        curHandshake.timestamp = t;
        curHandshake.index = index;
        curHandshake.reserved = 0;
        curHandshake.rawPid = pid;
        handShakeToTable(curHandshake);
        transaction.handshake = curHandshake;
        transaction.endIndex = index;
        endTransactionToTable(transaction);
        result |= PR_TRANSACTION_END;
        if (curTransfer) {
            curTransfer->lastIndex = index;
            curTransfer->lastTime = t;
            if (transactionCompleteSplit)
                splitAnswered(curToken.pid, pid);
            // A STALL ends the transfer whatever it had collected.
            if (curTransfer->state == kTransferComplete || pid == PID_STALL)
                result |= endCurrentTransfer(index);
        }
    } else {
        // A handshake with no transaction open: no row, no packet number.
        return 0;
    }

    lastPacket.pid = pid;
    lastPacket.delta = delta;
    lastPacket.timestamp = t;
    lastPacket.index = index;
    lastPacket.dataLen = dataLen;

    // Transfer mode while the packet's transaction belongs to a running transfer.
    if (curTransfer && curTransfer->state != kTransferIdle)
        return result;
    if (!(result & PR_TRANSFER_END))
        result |= PR_TRANSACTION_MODE;
    return result;
}
