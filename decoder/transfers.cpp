// SPDX-License-Identifier: BSD-3-Clause
// Transfer assembly: starting a transfer at a SETUP or at a token to an endpoint, the data
// stage (collection, USB's completion rules, split data waiting for the device's answer, the
// SETUP request and its summary, the descriptor walk's start), and the start and end fields.
// The parser decides when a transfer ends; the request table and the descriptor walk
// themselves are control_request.cpp's and descriptors.cpp's.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "decoder/class_layer.h"
#include "decoder/device_catalog.h"
#include "decoder/dataparse.h"
#include "decoder/packet_check.h"
#include "decoder/row_fields.h"

namespace
{

constexpr uint8_t kControl = 0;
constexpr uint8_t kIsochronous = 1;
constexpr uint8_t kInterrupt = 3;
constexpr uint8_t kNoType = 0xFF;
// PointInfo's dir: bEndpointAddress bit 7 shifted right by 4.
constexpr uint8_t kEndpointIn = 8;
constexpr uint8_t kEndpointOut = 0;
// The value of a transfer whose endpoint no descriptor announced.
constexpr char kMaxPacketKeyText[] = "wMaxPacketSize";
constexpr char kUnknownText[] = "unknown";
// An isochronous endpoint moves data every frame (1 ms) or more often while it streams; a
// frame and a half without a transaction means one frame went by without one.
constexpr uint64_t kIsochronousGap = 1500000; // nanoseconds
constexpr int kSetupPacketLen = 11; // PID, eight request bytes, CRC16
// Room for a request's summary text ("Clear Feature [Port 127: C_PORT_OVER_CURRENT]").
constexpr int kRequestSummaryCapacity = 64;

// The transfer header without its (never used, always zero) transaction record: copying and
// clearing it costs a few dozen bytes instead of the 4 KiB the transaction would add.
constexpr size_t kHeaderBytes = offsetof(TransfersData, transaction);

// A collected count wraps at 65536; a payload (at most 4093 bytes) appended at a wrapped count
// never needs more room than this.
constexpr size_t kMaxCollectedBytes = 65535 + 4093;

struct TokenAddress {
    uint8_t addr;
    uint8_t ep;
};

TokenAddress token_address(const PackageToken& token)
{
    const uint16_t word = static_cast<uint16_t>(token.raw[1] | (token.raw[2] << 8));
    return { static_cast<uint8_t>(word & 0x7F), static_cast<uint8_t>((word >> 7) & 0x0F) };
}

// Request type texts of the transfer summary (bits 5 and 6 of bmRequestType).
const char* const kRequestTypeText[4] = { "Standard Req", "Class Req", "Vendor Req", "Reserved Req" };

const char* transfer_type_text(uint8_t type)
{
    static const char* const kNames[4] = { "CTRL Transfer", "ISOC Transfer", "BULK Transfer", "INT Transfer" };
    return type < 4 ? kNames[type] : "Transfer";
}

} // namespace

// ---- the per-endpoint transfer table ----

EndpointTransfer& dataParse::transferSlot(uint16_t key)
{
    std::unique_ptr<EndpointTransfer>& slot = transfers[key];
    if (!slot)
        slot.reset(new EndpointTransfer());
    return *slot;
}

EndpointTransfer* dataParse::runningTransfer(uint16_t key)
{
    EndpointTransfer* t = key < kTransferKeys ? transfers[key].get() : nullptr;
    return t && t->state != kTransferIdle ? t : nullptr;
}

const EndpointTransfer* dataParse::transferAt(int addr, int ep, bool in) const
{
    return transfers[transfer_key(static_cast<unsigned>(addr), static_cast<unsigned>(ep), in)].get();
}

uint8_t dataParse::transferStateOf(int addr, int ep, bool in) const
{
    const EndpointTransfer* t = transferAt(addr, ep, in);
    return t ? t->state : static_cast<uint8_t>(kTransferIdle);
}

kvLinkedList* dataParse::openTransferValue(uint16_t key) const
{
    const EndpointTransfer* t = key < kTransferKeys ? transfers[key].get() : nullptr;
    if (!t || t->state == kTransferIdle)
        return nullptr;
    kvLinkedList* value = create_kv_linked_list();
    if (!value)
        return nullptr;
    bool made = true;
    for (const kvNode* node = t->value ? t->value->head : nullptr; node && made; node = node->next)
        made = kv_list_append_copy(value, node->kvPair->key, node->kvPair->value) == 0;
    if (made && !t->addressShown) {
        made = kv_list_append_copy(value, code_template(RC_ADDR), u8_template(t->record.addr)) == 0
            && kv_list_append_copy(value, code_template(RC_POINT, CL_POINT), u8_template(t->record.ep)) == 0;
    }
    if (made) {
        made = kv_list_append_copy(value, code_template(RC_STATE, CL_STATE), code_template(RC_STATE_OPEN)) == 0;
    }
    if (!made) {
        free_kv_linked_list(value);
        return nullptr;
    }
    return value;
}

void dataParse::clearTransfers()
{
    for (std::unique_ptr<EndpointTransfer>& t : transfers) {
        if (t)
            free_kv_linked_list(t->value);
        t.reset();
    }
    curTransfer = nullptr;
    transferKey = kNoTransfer;
    transactionTransfer = kNoTransfer;
}

// ---- starting and ending ----
//
// Each address, endpoint and direction runs its own transfer state machine (transfer_state.h;
// endpoint 0 carries control transfers both ways under one key):
//   SETUP                      ends the control transfer of its address (if one runs) and
//                              starts a new one;
//   IN or OUT                  joins the running transfer of its endpoint and direction, or
//                              starts one there (not on endpoint 0, whose transfers begin
//                              with their SETUP); a transfer that completed without its ending
//                              packet is ended first. An isochronous transfer takes a run of
//                              its endpoint's transactions without a frame missing: one that
//                              starts more than kIsochronousGap after the one before it ends
//                              the run and starts the next;
//   PING                       joins the running OUT transfer of its endpoint, starts none;
//   token after a CSPLIT       the complete-split half of a transaction whose start-split
//                              already joined (or started) the transfer: joins it, starts none;
//   handshake                  ends the transfer of the transaction it closes once complete,
//                              and any transfer at a STALL;
//   complete-split IN data     (no handshake follows it on the high-speed bus) ends the
//                              transfer it completes, with its transaction;
//   end of capture             ends every running transfer (PackageParseEnd).

uint16_t dataParse::tokenTransferKey(const PackageToken& token)
{
    const TokenAddress where = token_address(token);
    return transfer_key(where.addr, where.ep, token.pid == PID_IN);
}

bool dataParse::isTransferStart(PackageToken* token)
{
    if (token->pid == PID_SETUP)
        return true;
    if (token->pid == PID_IN || token->pid == PID_OUT)
        return runningTransfer(tokenTransferKey(*token)) == nullptr;
    return false;
}

int dataParse::transferAtToken(PackageToken* token, const PackageToken* announcedBy, bool complete)
{
    const uint16_t key = tokenTransferKey(*token);
    EndpointTransfer* running = runningTransfer(key);
    int result = 0;
    curTransfer = running;
    if (token->pid == PID_PING)
        return 0;
    if (complete && (running || token->pid == PID_SETUP))
        return 0;
    if (running && token->pid != PID_SETUP) {
        if (running->state == kTransferRunning)
            return 0;
        // An isochronous transfer keeps the transactions of its run.
        if (running->record.transferType == kIsochronous && token->timestamp >= running->lastStart
            && token->timestamp - running->lastStart <= kIsochronousGap) {
            running->lastStart = token->timestamp;
            return 0;
        }
    }
    if (running)
        result |= endCurrentTransfer(running->lastIndex);
    transferStartProc(token, announcedBy);
    if (curTransfer) {
        transferKey = key;
        result |= PR_TRANSFER_START;
    }
    return result;
}

void dataParse::transferStartProc(PackageToken* token, const PackageToken* announcedBy)
{
    const PackageToken& first = announcedBy ? *announcedBy : *token;
    const TokenAddress where = token_address(*token);
    TransfersData next;
    std::memset(&next, 0, kHeaderBytes);
    next.transferType = kNoType;
    next.delta = first.delta;
    next.timestamp = first.timestamp;
    next.startIndex = first.index;
    next.state = kTransferRunning;
    next.addr = where.addr;
    next.ep = where.ep;

    curTransfer = nullptr;
    const bool in = token->pid == PID_IN;
    if (token->pid == PID_SETUP) {
        next.transferType = kControl;
        next.dir = 0;
    } else {
        // The control endpoint's stages belong to the transfer their SETUP began: an IN or OUT
        // there without one (the capture began inside a transfer) stands on its own.
        if (where.ep == 0)
            return;
        PointInfo endpoint;
        if (getPointInfo(where.addr, where.ep, &endpoint, in ? kEndpointIn : kEndpointOut)) {
            next.transferType = endpoint.transferType;
            next.maxPacket = endpoint.maxPacket;
        } else {
            // No descriptor announced it: type and maximum packet size are unknown (maxPacket
            // 0), and every data packet it takes ends its transfer.
            next.transferType = kNoType;
            next.maxPacket = 0;
        }
        next.dir = in ? kEndpointIn : kEndpointOut;
    }

    EndpointTransfer& t = transferSlot(transfer_key(where.addr, where.ep, in));
    free_kv_linked_list(t.value);
    t.value = nullptr;
    t.state = kTransferRunning;
    t.key = transfer_key(where.addr, where.ep, in);
    std::memcpy(&t.record, &next, kHeaderBytes);
    t.lastIndex = token->index;
    t.lastTime = token->timestamp;
    t.collectLen = 0;
    t.dataFull = false;
    t.addressShown = false;
    t.errorPending = false;
    t.in = in;
    t.lastStart = token->timestamp;
    t.splitDataPending = false;
    std::memset(&t.request, 0, sizeof(t.request));
    curTransfer = &t;
    startTransferToTable(t.record);
}

void dataParse::startTransferToTable(const TransfersData& record)
{
    pushCopy(PushOp::TransferInfo, constant_text_template(transfer_type_text(record.transferType), CL_TRANSFER),
        held_time_field(record.timestamp));
}

int dataParse::endCurrentTransfer(uint32_t endIndex, bool captureEnded)
{
    curTransfer->record.endIndex = endIndex;
    endTransferToTable(curTransfer->record, captureEnded);
    return PR_TRANSFER_END;
}

void dataParse::endTransferToTable(const TransfersData& record, bool captureEnded)
{
    LocalField<kRangeTextCapacity> range;
    pushCopy(PushOp::TransferEndInfo, code_template(RC_PACKAGE, CL_PACKAGE, CL_INDEX_TEXT),
        range_field(range, record.startIndex, record.endIndex));
    EndpointTransfer* t = curTransfer;
    if (!t)
        return;
    pushCopy(PushOp::TransferEndInfo, constant_text_template(kDurationKeyText, CL_TIMESTAMP),
        held_duration_field(t->lastTime - record.timestamp));
    // A control transfer's direction is its request's (bmRequestType bit 7), every other
    // transfer's its endpoint's.
    const bool in = record.transferType == kControl ? (t->request.bmRequestType & 0x80) != 0 : t->in;
    pushCopy(PushOp::TransferEndInfo, code_template(RC_DIR, CL_DIR), code_template(in ? RC_UP : RC_DOWN));
    if (record.transferType != kControl) {
        const uint8_t pid = t->in ? PID_IN : PID_OUT;
        pushCopy(
            PushOp::Transfer, code_template(t->in ? RC_IN : RC_OUT, t->in ? CL_IN : CL_OUT), hex_byte_template(pid));
        pushAddress(*t);
    }
    pushCollected(*t);
    pushAddress(*t);
    if (record.transferType != kControl && record.maxPacket == 0)
        pushCopy(PushOp::Transfer, constant_text_template(kMaxPacketKeyText, CL_POINT),
            constant_text_template(kUnknownText));
    // A transfer the capture's end cut before it completed did not fail: nothing after it shows
    // how it went on.
    const bool succeeded = t->state == kTransferComplete && !t->errorPending;
    if (captureEnded && t->state != kTransferComplete) {
        pushCopy(PushOp::TransferEnd, code_template(RC_STATE, CL_STATE), code_template(RC_STATE_OPEN));
    } else {
        pushCopy(
            PushOp::TransferEnd, code_template(RC_STATE, CL_STATE), code_template(succeeded ? RC_SUCCESS : RC_FAILED));
    }
    // The value fields it collected go out with its end fields.
    if (t->value) {
        if (transferValue) {
            kv_list_merge(transferValue, t->value);
            free_kv_linked_list(t->value);
        } else {
            transferValue = t->value;
        }
        t->value = nullptr;
    }
    t->state = kTransferIdle;
    transferKey = t->key;
}

void dataParse::pushAddress(EndpointTransfer& t)
{
    if (t.addressShown)
        return;
    t.addressShown = true;
    pushCopy(PushOp::Transfer, code_template(RC_ADDR), u8_template(t.record.addr));
    pushCopy(PushOp::Transfer, code_template(RC_POINT, CL_POINT), u8_template(t.record.ep));
}

void dataParse::pushCollected(EndpointTransfer& t)
{
    if (t.collectLen == 0 || t.dataFull)
        return;
    // Collected data beyond the largest field payload cannot be shown; the pair is lost but the
    // transfer row still counts as having shown its data.
    EndpointTransfer* saved = curTransfer;
    curTransfer = &t;
    LocalField<kMaxFieldPayload> collected;
    pushCopy(PushOp::TransferDataEnd, payload_key_template(t.collectLen),
        t.collectLen <= kMaxFieldPayload ? collected.make(t.collectLen, t.collected.data(), D_HEX) : nullptr);
    curTransfer = saved;
}

// ---- the data stage ----

void dataParse::collect(EndpointTransfer& t, const unsigned char* payload, int payloadLen)
{
    if (payloadLen <= 0)
        return;
    const size_t end = static_cast<size_t>(t.collectLen) + static_cast<size_t>(payloadLen);
    if (t.collected.size() < end)
        t.collected.resize(end < kMaxCollectedBytes ? end : kMaxCollectedBytes);
    std::memcpy(t.collected.data() + t.collectLen, payload, static_cast<size_t>(payloadLen));
    t.collectLen = static_cast<uint16_t>(t.collectLen + payloadLen);
}

// Completion rules (USB 2.0 chapters 5.5.3, 5.8.3, 8.5.3): a control transfer completes with the
// zero-length packet of its status stage, which goes the other way than its data stage (IN
// after a control write or a request without data, OUT after a control read); a bulk
// transfer with a short packet (fewer bytes than the endpoint's maximum packet size, a
// zero-length one included; any data packet where that size is unknown); an interrupt or
// isochronous one with its data.
void dataParse::dataTaken(EndpointTransfer& t, uint8_t tokenPid, const unsigned char* payload, int payloadLen)
{
    if (t.state != kTransferRunning && t.record.transferType != kIsochronous)
        return;
    if (tokenPid != PID_IN && tokenPid != PID_OUT)
        return;
    collect(t, payload, payloadLen);
    if (t.record.transferType == kControl) {
        const bool readRequest = (t.request.bmRequestType & 0x80) != 0 && t.request.wLength != 0;
        const uint8_t statusPid = readRequest ? PID_OUT : PID_IN;
        if (payloadLen == 0 && tokenPid == statusPid)
            completeTransfer(t);
        return;
    }
    const uint32_t maxPacket = t.record.maxPacket;
    // How much the host asked for is not on the wire. An interrupt endpoint is polled for one
    // report (at most its maximum packet size) at a time, so each packet it takes ends the
    // transfer; a bulk transfer runs on through full-size packets.
    // The class decoder may know better: a mass-storage data stage ends at the length its CBW
    // announced, whole packets or not.
    const bool everyPacketEnds = t.record.transferType == kIsochronous || t.record.transferType == kInterrupt;
    if (everyPacketEnds || maxPacket == 0 || static_cast<uint32_t>(payloadLen) < maxPacket || classEndsTransfer) {
        completeTransfer(t);
    }
}

void dataParse::completeTransfer(EndpointTransfer& t)
{
    const bool first = t.state != kTransferComplete;
    t.state = kTransferComplete;
    if (!first || t.record.transferType != kControl)
        return;
    // The device tree takes every control transfer that succeeded, with or without a data stage
    // (SET_ADDRESS has none); one whose data may lack a part (errorPending) would teach it wrong.
    if (!t.errorPending) {
        unsigned char request[8];
        static_assert(sizeof(t.request) == sizeof(request), "a SETUP request is eight bytes");
        std::memcpy(request, &t.request, sizeof(request));
        const size_t taken = std::min<size_t>(t.collectLen, t.collected.size());
        deviceCatalog->addControlTransfer(t.record.addr, t.record.startIndex, request,
            std::vector<unsigned char>(
                t.collected.begin(), t.collected.begin() + static_cast<std::ptrdiff_t>(taken)));
    }
    if (t.collectLen == 0)
        return;
    // The status stage was acknowledged, so the data stage is whole: a device answering shorter
    // than wLength asked is the normal end of a control read.
    setTableOrigin(t.record.addr, t.record.startIndex);
    ControlDataStageProc(t.record.addr, t.request, t.collected.data(), t.collectLen);
    const size_t whole = std::min<size_t>(t.collectLen, t.collected.size());
    classLayer->onControlData(t.record.addr, t.request, t.collected.data(), static_cast<int>(whole));
    pushCollected(t);
}

void dataParse::transferDataStage(const PackageData& data, bool acknowledged, bool startSplit)
{
    EndpointTransfer* t = curTransfer;
    if (!t)
        return;
    const uint8_t tokenPid = curToken.pid;
    const int payloadLen = data.len >= 3 ? data.len - 3 : 0;
    const unsigned char* payload = data.bytes + 1;
    const TokenAddress where = token_address(curToken);

    if (t->state == kTransferRunning && tokenPid == PID_SETUP && data.pid == PID_DATA0 && data.len == kSetupPacketLen) {
        std::memcpy(&t->request, payload, sizeof(t->request));
        setup = t->request;
        setTableOrigin(where.addr, t->record.startIndex);
        SetupDataPackageProc(setup);
        classLayer->onRequest(where.addr, setup);
        t->expectLen = t->request.wLength;
        t->collectLen = 0;

        const unsigned int requestType = (setup.bmRequestType >> 5) & 0x03;
        // Named requests are constant texts; an unnamed one shows its number.
        const char* name = requestName(where.addr, setup);
        LocalField<8> numberRoom;
        LocalField<kRequestSummaryCapacity> summaryRoom;
        char summary[kRequestSummaryCapacity];
        const int summaryLen = requestSummary(where.addr, setup, summary, sizeof(summary));
        const dataInfo* nameField = nullptr;
        if (summaryLen > 0) {
            nameField = summaryRoom.make(summaryLen, summary, D_TEXT);
        } else if (name) {
            nameField = constant_text_template(name);
        } else {
            char number[8];
            const int n = std::snprintf(number, sizeof(number), "0x%02x", setup.bRequest);
            nameField = numberRoom.make(n, number, D_TEXT);
        }
        pushCopy(PushOp::TransferData, constant_text_template(kRequestTypeText[requestType], CL_REQUEST, CL_INDEX_TEXT),
            nameField);
        pushAddress(*t);
        return;
    }
    if (startSplit) {
        // The hub took the start-split; whether the device takes the data, the complete-split's
        // handshake will tell (splitAnswered).
        t->splitDataPending = acknowledged;
        t->splitDataPid = tokenPid;
        t->splitData.assign(payload, payload + payloadLen);
        return;
    }
    if (acknowledged)
        dataTaken(*t, tokenPid, payload, payloadLen);
}

void dataParse::splitAnswered(uint8_t tokenPid, uint8_t handshakePid)
{
    EndpointTransfer* t = curTransfer;
    if (!t || !t->splitDataPending || t->splitDataPid != tokenPid)
        return;
    // NYET: the hub has no answer yet, and the next complete-split asks again.
    if (handshakePid == PID_NYET)
        return;
    t->splitDataPending = false;
    if (handshakePid == PID_ACK && tokenPid == PID_OUT)
        dataTaken(*t, tokenPid, t->splitData.data(), static_cast<int>(t->splitData.size()));
}
