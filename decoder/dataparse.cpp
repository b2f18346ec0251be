// SPDX-License-Identifier: BSD-3-Clause
// The decoder object itself: construction, destruction, the reset before a replay, and the
// packet class tests. Decoding is packet_parser.cpp's; the recorder and the capture data
// file are packet_store.cpp's.
#include <QDebug>

#include <cstring>

#include "decoder/class_layer.h"
#include "decoder/device_catalog.h"
#include "decoder/dataparse.h"
#include "decoder/packet_check.h"
#include "storage/dataio.h"

// Sets up, resets and tears down the decoder, and keeps DataParse pointing at the decoder
// constructed last. The constructor and data_param_clear share clearProtocolState, which forgets
// what was learned from the packets but leaves row slots, finished tables and the hold-back queue
// alone. The constructor therefore sets those itself, and the destructor releases the slots and
// tables that nobody took.
dataParse* DataParse = nullptr;

namespace
{

void release_slot(kvLinkedList** slot)
{
    // Nulling the slot lets the next push start a new list instead of appending to a freed one.
    free_kv_linked_list(*slot);
    *slot = nullptr;
}

} // namespace

void release_row_slots(dataParse& parser)
{
    for (const RowSlot slot : kRowSlots)
        release_slot(&(parser.*slot));
    // Rows on demand are named by these references and not by the slots, so they are dropped too;
    // otherwise the dispatch could still append rows for a discarded packet.
    parser.packageRowRef = 0;
    parser.packageRows = 0;
    parser.transfersRowRef = 0;
}

dataParse::dataParse(QObject* parent)
    : QObject(parent)
{
    qDebug(">>>dataParse start");
    // Must be null before open_trace_data_file, which closes a handle that is already open.
    captureFile = nullptr;
    open_trace_data_file();
    qDebug("captueDataFd filename:%s", captureFile && captureFile->filename ? captureFile->filename : kHdLiveFileName);
    packet_file_open();

    curTransfer = nullptr;
    classLayer = std::make_unique<ClassLayer>(*this);
    deviceCatalog = std::make_unique<DeviceCatalog>();
    clearProtocolState();
    // The slots hold indeterminate pointers until now, so they are set to null and not passed to
    // release_row_slots, which would free garbage.
    for (const RowSlot slot : kRowSlots)
        this->*slot = nullptr;
    parseList = nullptr;
    parseTitle = nullptr;
    parseTable = nullptr;
    rowAttr = 0;
    std::memset(heldPacket, 0, sizeof(heldPacket));
    // The hold-back queue is shared by all decoders, so constructing a second one also discards
    // packets the first still held.
    resetHoldBackState();
    DataParse = this;
}

dataParse::~dataParse()
{
    // Rows nobody took out of the slots can no longer be taken: release them.
    ::release_row_slots(*this);
    release_slot(&parseTitle);
    release_slot(&parseTable);
    while (parseList) {
        // The next pointer is read before the node that holds it is freed.
        parseTableNode* next = parseList->next;
        free_table_node(parseList);
        parseList = next;
    }
    clearTransfers();
    // If A is made and then B, destroying A leaves DataParse at B. Destroying B makes it null even
    // while A lives.
    if (DataParse == this)
        DataParse = nullptr;
}

void dataParse::clearProtocolState()
{
    // Without an origin, new titles get placeholders instead of the address and package of an
    // earlier transfer.
    tableOrigin = {};
    // Built before the first call (the constructor makes it first).
    if (deviceCatalog)
        deviceCatalog->clear();
    // The packet count lives in lastPacket.index, so zeroing the record also restarts the
    // numbering.
    std::memset(&lastPacket, 0, sizeof(lastPacket));
    std::memset(&curToken, 0, sizeof(curToken));
    std::memset(&curData, 0, sizeof(curData));
    std::memset(&curHandshake, 0, sizeof(curHandshake));
    std::memset(&setup, 0, sizeof(setup));
    std::memset(&deviceDescriptor, 0, sizeof(deviceDescriptor));
    std::memset(&configDescriptor, 0, sizeof(configDescriptor));
    std::memset(&stringDescriptor, 0, sizeof(stringDescriptor));
    std::memset(&interfaceDescriptor, 0, sizeof(interfaceDescriptor));
    std::memset(&endpointDescriptor, 0, sizeof(endpointDescriptor));
    for (int addr = 0; addr < kDeviceAddressCount; ++addr)
        forgetDeviceClasses(static_cast<uint8_t>(addr));
    descLength = 0;
    descType = 0;

    transactionOpen = false;
    std::memset(&transaction, 0, sizeof(transaction));
    dropDeferredTransaction();

    transactionCompleteSplit = false;
    transactionStartSplit = false;
    transactionPeriodicSplit = false;
    transactionIsochronous = false;
    transactionDamaged = false;
    transactionDamagedData = false;
    splitRowRef = 0;
    splitRowAttr = 0;
    splitRowHeld = false;
    splitRowReady = false;
    splitPending = false;
    std::memset(&splitToken, 0, sizeof(splitToken));
    clearTransfers();

    std::memset(pointInfo, 0, sizeof(pointInfo));
    pointInfoCount = 0;
    addrEpPairs.clear();

    transactionDataFull = false;
    // The value -1 means none, because 0 is a valid device address.
    commandBegan = -1;
    commandEnded = -1;
    classSummaryKey.clear();
    classSummary.clear();
    classEndsTransfer = false;
    transactionKeepsFields = false;
    closedKeepsFields = false;
    // Zero would not do as "none": it is the key of endpoint 0 at address 0.
    commandKey = kNoTransfer;
}

void dataParse::data_param_clear()
{
    clearProtocolState();
    // Once the views have forgotten the rows they showed, the packets those were built from go
    // too.
    packet_file_start_over();
}

// This test and the two after it use no decoder state, so calling them between packets changes
// nothing.
unsigned char dataParse::isToken(const unsigned char* packet, int len)
{
    return pid_is_token(packet, len);
}

unsigned char dataParse::isData(const unsigned char* packet, int len)
{
    return pid_is_data(packet, len);
}

unsigned char dataParse::isHandshake(const unsigned char* packet, int len)
{
    return pid_is_handshake(packet, len);
}
