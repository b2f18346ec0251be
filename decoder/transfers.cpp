// Transfer assembly: starting a transfer at a SETUP or at a token to a known endpoint, the
// data stage (collection, completion, the SETUP request and its summary, the descriptor walk's
// start), and the start and end fields. The parser decides when a transfer ends; the request
// table and the descriptor walk themselves are control_request.cpp's and descriptors.cpp's.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "decoder/dataparse.h"
#include "decoder/packet_check.h"
#include "decoder/row_fields.h"

namespace
{

constexpr uint8_t kControl = 0;
constexpr uint8_t kNoType = 0xFF;
constexpr uint32_t kAckBit = 0x800;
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

// A payload of at most 4093 bytes appended at a 16-bit count stays inside the buffer.
static_assert(kCollectBufSize >= 65535 + 4093, "collection buffer holds a wrapped count plus a payload");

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

bool dataParse::isTransferStart(PackageToken* token)
{
    if (token->pid == PID_SETUP)
        return true;
    if (token->pid == PID_IN || token->pid == PID_OUT)
        return transferState == 0;
    return false;
}

void dataParse::transferStartProc(PackageToken* token)
{
    TransfersData next;
    std::memcpy(&next, &transferHeader, kHeaderBytes);
    next.transferType = kNoType;
    next.delta = token->delta;
    next.timestamp = token->timestamp;
    next.startIndex = token->index;
    next.state = 4;

    const TokenAddress where = token_address(*token);
    if (token->pid == PID_SETUP) {
        next.transferType = kControl;
        next.addr = where.addr;
        next.ep = where.ep;
        next.dir = 0;
    } else {
        PointInfo endpoint;
        if (!getPointInfo(where.addr, where.ep, &endpoint)) {
            // An endpoint no descriptor announced: its transactions stand on their own.
            transferState = 0;
            std::memcpy(&transfer, &transferHeader, kHeaderBytes);
            transfer.state = 0;
            collectLen = 0;
            return;
        }
        next.transferType = endpoint.transferType;
        next.addr = endpoint.addr;
        next.ep = endpoint.ep;
        next.dir = endpoint.dir;
        next.maxPacket = endpoint.maxPacket;
    }

    std::memcpy(&transferHeader, &next, kHeaderBytes);
    transferState = 4;
    std::memcpy(&transfer, &transferHeader, kHeaderBytes);
    startTransferToTable(transfer);
    collectLen = 0;
}

void dataParse::startTransferToTable(const TransfersData& record)
{
    pushCopy(PushOp::TransferInfo, constant_text_template(transfer_type_text(record.transferType), CL_TRANSFER),
        held_time_field(record.timestamp));
}

void dataParse::endTransferToTable(const TransfersData& record)
{
    LocalField<kRangeTextCapacity> range;
    pushCopy(PushOp::TransferEndInfo, code_template(RC_PACKAGE, CL_PACKAGE, CL_INDEX_TEXT),
        range_field(range, record.startIndex, record.endIndex));
    pushCopy(PushOp::TransferEnd, code_template(RC_STATE, CL_STATE),
        code_template(transferState == 8 ? RC_SUCCESS : RC_FAILED));
    transferState = 0;
}

void dataParse::transferDataStage(const PackageData& data)
{
    const uint8_t tokenPid = curToken.pid;
    const int payloadLen = data.len >= 3 ? data.len - 3 : 0;
    const unsigned char* payload = data.bytes + 1;
    const bool acknowledged = (rowAttr & kAckBit) != 0;
    const bool control = transferHeader.transferType == kControl;
    const bool inOrOut = tokenPid == PID_IN || tokenPid == PID_OUT;
    const TokenAddress where = token_address(curToken);

    if (transferState == 4) {
        // Completion rules of the data stage. A bulk or interrupt transfer completes with any
        // acknowledged packet that fits its maximum packet size; a control transfer with the
        // acknowledged zero-length packet of its status stage.
        if (inOrOut && payloadLen >= 1 && acknowledged) {
            if (collectBuf)
                std::memcpy(collectBuf + collectLen, payload, static_cast<size_t>(payloadLen));
            collectLen = static_cast<uint16_t>(collectLen + payloadLen);
            if (!control && static_cast<uint32_t>(payloadLen) <= transferHeader.maxPacket)
                transferState = 8;
        } else if (!control) {
            if (acknowledged && (payloadLen == 0 || static_cast<uint32_t>(payloadLen) <= transferHeader.maxPacket))
                transferState = 8;
        } else if (payloadLen == 0 && acknowledged) {
            transferState = 8;
        }

        if (tokenPid == PID_SETUP && data.pid == PID_DATA0 && data.len == kSetupPacketLen) {
            std::memcpy(&setup, payload, sizeof(setup));
            SetupDataPackageProc(setup);
            expectLen = setup.wLength;
            collectLen = 0;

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

    if (collectLen == 0 || transferState != 8)
        return;

    if (control) {
        const uint8_t descriptorType = static_cast<uint8_t>(setup.wValue >> 8);
        const bool standardDescriptorRequest = ((setup.bmRequestType >> 5) & 0x03) == 0
            && (setup.bRequest == kGetDescriptor || setup.bRequest == kSetDescriptor);
        const bool standardType = descriptorType >= kDeviceDescriptorType && descriptorType <= kStringDescriptorType;
        if (collectBuf && standardDescriptorRequest && standardType && collectLen == expectLen
            && collectBuf[0] <= collectLen)
            DescriptorParse(collectBuf, collectLen);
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
    pushCopy(PushOp::TransferDataEnd, payload_key_template(collectLen),
        collectBuf ? collected.make(collectLen, collectBuf, D_HEX) : nullptr);
}
