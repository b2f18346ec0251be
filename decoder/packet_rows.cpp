// The row slots' push operations and the three packet row builders (token, handshake, data).
// The transaction and transfer header fields are built in transactions.cpp and transfers.cpp;
// the control-transfer logic that the data rows start is transfers.cpp's.
#include "decoder/dataparse.h"
#include "decoder/packet_check.h"
#include "decoder/row_fields.h"

namespace
{

bool is_setup_in_out(uint8_t pid)
{
    return pid == PID_SETUP || pid == PID_IN || pid == PID_OUT;
}

// Address word of a SETUP, IN, OUT or PING token: address bits 0-6, endpoint 7-10, CRC5 11-15.
uint16_t token_word(const PackageToken& token)
{
    return static_cast<uint16_t>(token.raw[1] | (token.raw[2] << 8));
}

struct Kind {
    uint8_t code;
    uint8_t color;
};

// The key word and colour of a SETUP, IN or OUT token.
Kind token_kind(uint8_t pid)
{
    switch (pid) {
    case PID_SETUP:
        return { RC_SETUP, CL_SETUP };
    case PID_IN:
        return { RC_IN, CL_IN };
    default:
        return { RC_OUT, CL_OUT };
    }
}

// The word and colour of a handshake.
Kind handshake_kind(uint8_t pid)
{
    switch (pid) {
    case PID_ACK:
        return { RC_ACK, CL_ACK };
    case PID_NAK:
        return { RC_NAK, CL_NAK };
    case PID_STALL:
        return { RC_STALL, CL_STALL };
    case PID_NYET:
        return { RC_NYET, CL_NYET };
    default:
        return { RC_ERR, CL_ERR };
    }
}

// The word and colours of a data packet; only DATA0 also has a text colour.
struct DataKind {
    uint8_t code;
    uint8_t bgd;
    uint8_t text;
};

DataKind data_kind(uint8_t pid)
{
    switch (pid) {
    case PID_DATA0:
        return { RC_DATA0, CL_DATA0, CL_INDEX_TEXT };
    case PID_DATA1:
        return { RC_DATA1, CL_DATA1, CL_NONE };
    case PID_DATA2:
        return { RC_DATA2, CL_DATA2, CL_NONE };
    default:
        return { RC_MDATA, CL_MDATA, CL_NONE };
    }
}

const dataInfo* package_key()
{
    return code_template(RC_PACKAGE, CL_PACKAGE, CL_INDEX_TEXT);
}

const dataInfo* raw_key()
{
    return code_template(RC_RAW, CL_RAW, CL_INDEX_TEXT);
}

} // namespace

// ---- push operations ----

kvLinkedList** dataParse::admit(PushOp op)
{
    switch (op) {
    case PushOp::RawInfo:
        return &rawPackageInfo;
    case PushOp::Raw:
        return &rawPackageValue;
    case PushOp::RawParseInfo:
        return &rawPackageParseInfo;
    case PushOp::RawParse:
        return &rawPackageParseValue;
    case PushOp::CapDataInfo:
        return &capDataInfo;
    case PushOp::CapData:
        return &capDataValue;
    case PushOp::PackageInfo:
        return &viewPackageInfo;
    case PushOp::Package:
        return &viewPackageValue;
    case PushOp::TransactionInfo:
        transactionDataFull = false;
        return &transactionInfo;
    case PushOp::Transaction:
        return transactionOpen ? &transactionValue : nullptr;
    case PushOp::TransactionDataStart:
        return transactionOpen && !transactionDataFull ? &transactionValue : nullptr;
    case PushOp::TransactionDataEnd:
        if (transactionDataFull)
            return nullptr;
        // Set even without an open transaction: only the first data packet since the last
        // transaction start is ever shown in a transaction row.
        transactionDataFull = true;
        return transactionOpen ? &transactionValue : nullptr;
    case PushOp::TransactionStart:
        return transactionOpen ? &transactionStartValue : nullptr;
    case PushOp::TransactionEndInfo:
        return &transactionEndInfo;
    case PushOp::TransferInfo:
        if (!curTransfer)
            return nullptr;
        curTransfer->dataFull = false;
        return curTransfer->state != 0 ? &transferInfo : nullptr;
    // The value fields stay with their transfer until it ends: other endpoints' transfers may
    // end in between.
    case PushOp::Transfer:
        return curTransfer && curTransfer->state != 0 ? &curTransfer->value : nullptr;
    case PushOp::TransferData:
        return curTransfer && !curTransfer->dataFull && curTransfer->state != 0 ? &curTransfer->value : nullptr;
    case PushOp::TransferDataEnd:
        if (!curTransfer || curTransfer->dataFull)
            return nullptr;
        curTransfer->dataFull = true;
        return curTransfer->state != 0 ? &curTransfer->value : nullptr;
    case PushOp::TransferEndInfo:
        return &transferEndInfo;
    case PushOp::TransferEnd:
        return curTransfer && curTransfer->state != 0 ? &transferEndValue : nullptr;
    }
    return nullptr;
}

void dataParse::pushOwned(PushOp op, dataInfo* key, dataInfo* value)
{
    kvLinkedList** slot = admit(op);
    // A field that could not be made (an over-long collected-data field, or no memory) loses
    // its pair without leaving an empty list in the slot.
    if (slot && key && value) {
        if (!*slot)
            *slot = create_kv_linked_list();
        if (*slot && kv_list_append(*slot, key, value) == 0)
            return;
    }
    free_data_info(key);
    free_data_info(value);
}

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
// Flattened: every push of a builder names its operation as a constant, so with admit and
// pushCopy inlined each rule folds to the one test it needs and the slot is known.

__attribute__((flatten)) void dataParse::tokenToTable(PackageToken token)
{
    pushCopy(PushOp::RawParseInfo, code_template(RC_TYPE, CL_TYPE), code_template(RC_TOKEN));

    const uint16_t word = token_word(token);
    const uint8_t address = word & 0x7F;
    const uint8_t endpoint = (word >> 7) & 0x0F;
    const uint8_t crc5 = static_cast<uint8_t>(word >> 11);
    uint8_t kindCode = RC_SOF;
    int rawLen = 3;

    switch (token.pid) {
    case PID_SOF: {
        LocalField<2> frame;
        pushCopy(PushOp::RawParse, code_template(RC_SOF, CL_SOF), hex_byte_template(token.pid));
        pushCopy(PushOp::RawParse, code_template(RC_FRAME), u16_field(frame, word & 0x7FF));
        pushCopy(PushOp::RawParse, code_template(RC_CRC5), hex_byte_template(crc5));
        break;
    }
    case PID_SETUP:
    case PID_IN:
    case PID_OUT: {
        const Kind kind = token_kind(token.pid);
        const dataInfo* kindKey = code_template(kind.code, kind.color);
        const dataInfo* pid = hex_byte_template(token.pid);
        kindCode = kind.code;
        pushCopy(PushOp::PackageInfo, package_key(), held_index_field(token.index));
        pushCopy(PushOp::PackageInfo, code_template(RC_DIR, CL_DIR), code_template(RC_DOWN));

        pushCopy(PushOp::Package, kindKey, pid);
        pushCopy(PushOp::Package, code_template(RC_ADDR), u8_template(address));
        pushCopy(PushOp::Package, code_template(RC_POINT, CL_POINT), u8_template(endpoint));
        pushCopy(PushOp::Package, code_template(RC_CRC5), hex_byte_template(crc5));

        pushCopy(PushOp::TransactionStart, kindKey, pid);
        pushCopy(PushOp::TransactionStart, code_template(RC_ADDR), u8_template(address));
        pushCopy(PushOp::TransactionStart, code_template(RC_POINT, CL_POINT), u8_template(endpoint));

        pushCopy(PushOp::RawParse, kindKey, pid);
        pushCopy(PushOp::RawParse, code_template(RC_ADDR), u8_template(address));
        pushCopy(PushOp::RawParse, code_template(RC_POINT, CL_POINT), u8_template(endpoint));
        pushCopy(PushOp::RawParse, code_template(RC_CRC5), hex_byte_template(crc5));
        break;
    }
    case PID_PING:
        kindCode = RC_PING;
        pushCopy(PushOp::RawParse, code_template(RC_PING, CL_OUT), hex_byte_template(token.pid));
        pushCopy(PushOp::RawParse, code_template(RC_ADDR), u8_template(address));
        pushCopy(PushOp::RawParse, code_template(RC_POINT, CL_POINT), u8_template(endpoint));
        pushCopy(PushOp::RawParse, code_template(RC_CRC5), hex_byte_template(crc5));
        break;
    case PID_SPLIT: {
        // USB 2.0 chapter 8.4.2.2: hub address and SC, port and S, E (or U), ET, CRC5.
        kindCode = RC_SPLIT;
        rawLen = 4;
        const uint8_t hub = token.raw[1] & 0x7F;
        const bool complete = token.raw[1] >> 7;
        const uint8_t port = token.raw[2] & 0x7F;
        const uint8_t s = token.raw[2] >> 7;
        const uint8_t eu = token.raw[3] & 1;
        const uint8_t et = (token.raw[3] >> 1) & 3;
        const uint8_t splitCrc5 = token.raw[3] >> 3;
        pushCopy(
            PushOp::RawParse, code_template(complete ? RC_CSPLIT : RC_SSPLIT, CL_OUT), hex_byte_template(token.pid));
        pushCopy(PushOp::RawParse, code_template(RC_HUB_ADDR), u8_template(hub));
        pushCopy(PushOp::RawParse, code_template(RC_PORT, CL_PORT), u8_template(port));
        pushCopy(PushOp::RawParse, code_template(RC_S, CL_SPLIT_S), u8_template(s));
        pushCopy(PushOp::RawParse, code_template(complete ? RC_U : RC_E, CL_SPLIT_EU), u8_template(eu));
        pushCopy(PushOp::RawParse, code_template(RC_ET, CL_SPLIT_ET), u8_template(et));
        pushCopy(PushOp::RawParse, code_template(RC_CRC5), hex_byte_template(splitCrc5));
        break;
    }
    default:
        break;
    }

    pushCopy(PushOp::RawInfo, package_key(), held_index_field(token.index));
    pushCopy(PushOp::RawInfo, code_template(RC_TIMESTAMP, CL_TIMESTAMP), held_time_field(token.timestamp));

    LocalField<4> raw;
    pushCopy(PushOp::Raw, code_template(RC_TOKEN, CL_TOKEN_KIND), code_template(kindCode));
    pushCopy(PushOp::Raw, raw_key(), raw.make(rawLen, token.raw, D_HEX));
}

__attribute__((flatten)) void dataParse::handShakeToTable(PackageHandShake handshake)
{
    pushCopy(PushOp::RawParseInfo, code_template(RC_TYPE, CL_TYPE), code_template(RC_HANDSHAKE));

    const Kind kind = handshake_kind(handshake.pid);
    const dataInfo* kindKey = code_template(kind.code, kind.color);
    const dataInfo* pid = hex_byte_template(handshake.pid);
    const uint8_t tokenPid = curToken.pid;
    if (is_setup_in_out(tokenPid)) {
        // The arrow says who sent the packet the handshake answers: data after the token
        // came from the device on IN and from the host on SETUP and OUT. After is decided by
        // packet number: a capture's clock may give the token and its data one timestamp.
        const bool dataAfterToken = curData.index > curToken.index;
        const bool up = tokenPid == PID_IN ? !dataAfterToken : dataAfterToken;
        pushCopy(PushOp::PackageInfo, package_key(), held_index_field(handshake.index));
        pushCopy(PushOp::PackageInfo, code_template(RC_DIR, CL_DIR), code_template(up ? RC_UP : RC_DOWN));
        pushCopy(PushOp::Package, kindKey, pid);
    }
    if (tokenPid != PID_PING && tokenPid != PID_SPLIT)
        pushCopy(PushOp::Transaction, code_template(RC_STATE, CL_STATE),
            code_template(handshake.pid == PID_ACK ? RC_SUCCESS : RC_FAILED));

    pushCopy(PushOp::RawInfo, package_key(), held_index_field(handshake.index));
    pushCopy(PushOp::RawInfo, code_template(RC_TIMESTAMP, CL_TIMESTAMP), held_time_field(handshake.timestamp));

    pushCopy(PushOp::Raw, code_template(RC_HANDSHAKE, CL_HANDSHAKE_KIND), code_template(kind.code));
    pushCopy(PushOp::Raw, raw_key(), pid);

    pushCopy(PushOp::RawParse, kindKey, pid);
}

void dataParse::damagedToTable(const unsigned char* packet, int len, uint64_t timestamp)
{
    const char* reason = usb_damage_reason(packet, len);
    if (reason == nullptr)
        return; // a sound packet has its own rows
    damagedFilterFlag();
    pushCopy(PushOp::RawInfo, constant_text_template(kDamagedKeyText, CL_DAMAGED), constant_text_template(reason));
    pushCopy(PushOp::RawInfo, code_template(RC_TIMESTAMP, CL_TIMESTAMP), held_time_field(timestamp));
    LocalField<kMaxFieldPayload> raw;
    pushCopy(PushOp::Raw, raw_key(), raw.make(len < kMaxFieldPayload ? len : kMaxFieldPayload, packet, D_HEX));
}

__attribute__((flatten)) void dataParse::dataToTable(const PackageData& data, bool dataAcknowledged)
{
    pushCopy(PushOp::RawParseInfo, code_template(RC_TYPE, CL_TYPE), code_template(RC_DATA));

    const DataKind kind = data_kind(data.pid);
    // The parser only hands over checked data packets (PID, payload, CRC16: 3 bytes or more).
    const int len = data.len < 3 ? 3 : (data.len > kMaxFieldPayload ? kMaxFieldPayload : data.len);
    const int payloadLen = len - 3;
    const unsigned char crcBytes[2]
        = { static_cast<unsigned char>(data.crc16), static_cast<unsigned char>(data.crc16 >> 8) };
    const uint8_t tokenPid = curToken.pid;

    // The payload shows in up to four rows; it is made (and checksummed) once.
    LocalField<kMaxFieldPayload> payloadRoom;
    LocalField<2> crcRoom;
    const dataInfo* kindKey = code_template(kind.code, kind.bgd, kind.text);
    const dataInfo* pid = hex_byte_template(data.pid);
    const dataInfo* payloadKey = payload_key_template(payloadLen);
    const dataInfo* payload = payloadRoom.make(payloadLen, data.bytes + 1, D_HEX);
    const dataInfo* crc = crcRoom.make(2, crcBytes, D_HEX);

    auto pushDecoded = [&](PushOp op) {
        pushCopy(op, kindKey, pid);
        pushCopy(op, payloadKey, payload);
        pushCopy(op, code_template(RC_CRC16), crc);
    };

    if (is_setup_in_out(tokenPid)) {
        pushCopy(PushOp::RawInfo, package_key(), held_index_field(data.index));
        pushCopy(PushOp::RawInfo, code_template(RC_TIMESTAMP, CL_TIMESTAMP), held_time_field(data.timestamp));

        pushCopy(PushOp::PackageInfo, package_key(), held_index_field(data.index));
        pushCopy(
            PushOp::PackageInfo, code_template(RC_DIR, CL_DIR), code_template(tokenPid == PID_IN ? RC_UP : RC_DOWN));
        pushDecoded(PushOp::Package);

        pushCopy(PushOp::TransactionDataStart, kindKey, pid);
        pushCopy(PushOp::TransactionDataEnd, payloadKey, payload);

        pushDecoded(PushOp::RawParse);

        transferDataStage(data, dataAcknowledged);

        const uint8_t endpoint = (token_word(curToken) >> 7) & 0x0F;
        if (tokenPid != PID_SETUP && endpoint != 0) {
            pushCopy(PushOp::CapDataInfo, package_key(), held_index_field(data.index));
            pushCopy(PushOp::CapDataInfo, code_template(RC_DIR, CL_DIR),
                code_template(tokenPid == PID_IN ? RC_UP : RC_DOWN));
            pushCopy(PushOp::CapData, payload_key_template(payloadLen), payload);
        }
    } else {
        pushCopy(PushOp::RawInfo, package_key(), held_index_field(data.index));
        pushDecoded(PushOp::RawParse);
    }

    LocalField<kMaxFieldPayload> raw;
    pushCopy(PushOp::Raw, code_template(RC_DATA, CL_DATA), code_template(kind.code));
    pushCopy(PushOp::Raw, raw_key(), raw.make(len, data.bytes, D_HEX));
}
