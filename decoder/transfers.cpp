// Transfer assembly: starting a transfer at a SETUP or at a token to a known endpoint, the
// data stage (collection, completion, the SETUP request and its summary, the descriptor walk's
// start), and the start and end fields. The parser decides when a transfer ends; the request
// table and the descriptor walk themselves are control_request.cpp's and descriptors.cpp's.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "decoder/class_layer.h"
#include "decoder/dataparse.h"
#include "decoder/packet_check.h"
#include "decoder/row_fields.h"

namespace
{

constexpr uint8_t kControl = 0;
constexpr uint8_t kNoType = 0xFF;
constexpr int kSetupPacketLen = 11; // PID, eight request bytes, CRC16
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kSetDescriptor = 7;
// Standard descriptor types a walk is run for (USB 2.0 chapter 9.4, table 9-5): device,
// configuration and string. Other types (HID report 0x22, class descriptors) are not made of
// standard descriptors, so walking them would invent tables and endpoints.
constexpr uint8_t kDeviceDescriptorType = 1;
constexpr uint8_t kStringDescriptorType = 3;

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

const EndpointTransfer* dataParse::transferAt(int addr, int ep) const
{
    return transfers[transfer_key(static_cast<unsigned>(addr), static_cast<unsigned>(ep))].get();
}

uint8_t dataParse::transferStateOf(int addr, int ep) const
{
    const EndpointTransfer* t = transferAt(addr, ep);
    return t ? t->state : static_cast<uint8_t>(kTransferIdle);
}

kvLinkedList* dataParse::takeTransferValue(uint16_t key)
{
    EndpointTransfer* t = key < kTransferKeys ? transfers[key].get() : nullptr;
    if (!t)
        return nullptr;
    kvLinkedList* value = t->value;
    t->value = nullptr;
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
// Each address and endpoint runs its own transfer state machine (transfer_state.h):
//   SETUP                      ends the transfer of its own address's endpoint 0 (if one runs)
//                              and starts a control transfer there;
//   IN or OUT                  joins the transfer of its address and endpoint, or starts one
//                              there when a descriptor announced the endpoint; a transfer that
//                              completed without its ending packet is ended first;
//   token after a CSPLIT       the complete-split half of a transaction whose start-split
//                              already joined (or started) the transfer: joins it, starts none;
//   handshake                  ends the transfer of the transaction it closes once complete;
//   complete-split IN data     (no handshake follows it on the high-speed bus) ends the
//                              transfer it completes, with its transaction;
//   end of capture             ends every running transfer (PackageParseEnd).

bool dataParse::isTransferStart(PackageToken* token)
{
    if (token->pid == PID_SETUP)
        return true;
    if (token->pid == PID_IN || token->pid == PID_OUT) {
        const TokenAddress where = token_address(*token);
        return runningTransfer(transfer_key(where.addr, where.ep)) == nullptr;
    }
    return false;
}

int dataParse::transferAtToken(PackageToken* token, const PackageToken* announcedBy, bool complete)
{
    const TokenAddress where = token_address(*token);
    const uint16_t key = transfer_key(where.addr, where.ep);
    EndpointTransfer* running = runningTransfer(key);
    int result = 0;
    curTransfer = running;
    if (complete && (running || token->pid == PID_SETUP))
        return 0;
    if (running && token->pid != PID_SETUP && running->state == kTransferRunning)
        return 0;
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
    if (token->pid == PID_SETUP) {
        next.transferType = kControl;
        next.dir = 0;
    } else {
        PointInfo endpoint;
        // An endpoint no descriptor announced: its transactions stand on their own.
        if (!getPointInfo(where.addr, where.ep, &endpoint))
            return;
        next.transferType = endpoint.transferType;
        next.dir = endpoint.dir;
        next.maxPacket = endpoint.maxPacket;
    }

    EndpointTransfer& t = transferSlot(transfer_key(where.addr, where.ep));
    free_kv_linked_list(t.value);
    t.value = nullptr;
    t.state = kTransferRunning;
    std::memcpy(&t.record, &next, kHeaderBytes);
    t.lastIndex = token->index;
    t.collectLen = 0;
    t.dataFull = false;
    curTransfer = &t;
    startTransferToTable(t.record);
}

void dataParse::startTransferToTable(const TransfersData& record)
{
    pushCopy(PushOp::TransferInfo, constant_text_template(transfer_type_text(record.transferType), CL_TRANSFER),
        held_time_field(record.timestamp));
}

int dataParse::endCurrentTransfer(uint32_t endIndex)
{
    curTransfer->record.endIndex = endIndex;
    endTransferToTable(curTransfer->record);
    return PR_TRANSFER_END;
}

void dataParse::endTransferToTable(const TransfersData& record)
{
    LocalField<kRangeTextCapacity> range;
    pushCopy(PushOp::TransferEndInfo, code_template(RC_PACKAGE, CL_PACKAGE, CL_INDEX_TEXT),
        range_field(range, record.startIndex, record.endIndex));
    EndpointTransfer* t = curTransfer;
    if (!t)
        return;
    pushCopy(PushOp::TransferEnd, code_template(RC_STATE, CL_STATE),
        code_template(t->state == kTransferComplete ? RC_SUCCESS : RC_FAILED));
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
    transferKey = transfer_key(t->record.addr, t->record.ep);
}

// ---- the data stage ----

void dataParse::transferDataStage(const PackageData& data, bool acknowledged)
{
    EndpointTransfer* t = curTransfer;
    if (!t)
        return;
    const uint8_t tokenPid = curToken.pid;
    const int payloadLen = data.len >= 3 ? data.len - 3 : 0;
    const unsigned char* payload = data.bytes + 1;
    const bool control = t->record.transferType == kControl;
    const bool inOrOut = tokenPid == PID_IN || tokenPid == PID_OUT;
    const TokenAddress where = token_address(curToken);

    if (t->state == kTransferRunning) {
        // Completion rules of the data stage. A bulk or interrupt transfer completes with any
        // acknowledged packet that fits its maximum packet size; a control transfer with the
        // acknowledged zero-length packet of its status stage.
        if (inOrOut && payloadLen >= 1 && acknowledged) {
            const size_t end = static_cast<size_t>(t->collectLen) + static_cast<size_t>(payloadLen);
            if (t->collected.size() < end)
                t->collected.resize(end < kMaxCollectedBytes ? end : kMaxCollectedBytes);
            std::memcpy(t->collected.data() + t->collectLen, payload, static_cast<size_t>(payloadLen));
            t->collectLen = static_cast<uint16_t>(t->collectLen + payloadLen);
            if (!control && static_cast<uint32_t>(payloadLen) <= t->record.maxPacket)
                t->state = kTransferComplete;
        } else if (!control) {
            if (acknowledged && (payloadLen == 0 || static_cast<uint32_t>(payloadLen) <= t->record.maxPacket))
                t->state = kTransferComplete;
        } else if (payloadLen == 0 && acknowledged) {
            t->state = kTransferComplete;
        }

        if (tokenPid == PID_SETUP && data.pid == PID_DATA0 && data.len == kSetupPacketLen) {
            std::memcpy(&t->request, payload, sizeof(t->request));
            setup = t->request;
            SetupDataPackageProc(setup);
            classLayer->onRequest(where.addr, setup);
            t->expectLen = t->request.wLength;
            t->collectLen = 0;

            const unsigned int requestType = (setup.bmRequestType >> 5) & 0x03;
            // Named requests are constant texts; an unnamed one shows its number.
            const char* name = requestName(where.addr, setup);
            LocalField<8> numberRoom;
            const dataInfo* nameField = nullptr;
            if (name) {
                nameField = constant_text_template(name);
            } else {
                char number[8];
                const int n = std::snprintf(number, sizeof(number), "0x%02x", setup.bRequest);
                nameField = numberRoom.make(n, number, D_TEXT);
            }
            pushCopy(PushOp::TransferData,
                constant_text_template(kRequestTypeText[requestType], CL_REQUEST, CL_INDEX_TEXT), nameField);
            pushCopy(PushOp::TransferData, code_template(RC_ADDR), u8_template(where.addr));
            pushCopy(PushOp::TransferData, code_template(RC_POINT, CL_POINT), u8_template(where.ep));
        }
    }

    if (t->collectLen == 0 || t->state != kTransferComplete)
        return;

    if (control) {
        const SetupDataPackage& request = t->request;
        const uint8_t descriptorType = static_cast<uint8_t>(request.wValue >> 8);
        const bool standardDescriptorRequest = ((request.bmRequestType >> 5) & 0x03) == 0
            && (request.bRequest == kGetDescriptor || request.bRequest == kSetDescriptor);
        const bool standardType = descriptorType >= kDeviceDescriptorType && descriptorType <= kStringDescriptorType;
        // The status stage was acknowledged (state 8), so the data stage is whole: a device
        // answering shorter than wLength asked is the normal end of a control read.
        if (standardDescriptorRequest && standardType && t->collectLen <= t->expectLen
            && t->collected[0] <= t->collectLen) {
            setup = request;
            DescriptorParse(t->collected.data(), t->collectLen);
        }
        const size_t whole = std::min<size_t>(t->collectLen, t->collected.size());
        classLayer->onControlData(where.addr, request, t->collected.data(), static_cast<int>(whole));
    } else if (inOrOut) {
        const bool in = tokenPid == PID_IN;
        pushCopy(
            PushOp::TransferData, code_template(in ? RC_IN : RC_OUT, in ? CL_IN : CL_OUT), hex_byte_template(tokenPid));
        pushCopy(PushOp::TransferData, code_template(RC_ADDR), u8_template(where.addr));
        pushCopy(PushOp::TransferData, code_template(RC_POINT, CL_POINT), u8_template(where.ep));
    }
    // Collected data beyond the largest field payload cannot be shown; the pair is lost but the
    // transfer row still counts as having shown its data.
    LocalField<kMaxFieldPayload> collected;
    pushCopy(PushOp::TransferDataEnd, payload_key_template(t->collectLen),
        t->collectLen <= kMaxFieldPayload ? collected.make(t->collectLen, t->collected.data(), D_HEX) : nullptr);
}
