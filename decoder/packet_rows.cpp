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

dataInfo* package_key()
{
    return code_field(RC_PACKAGE, CL_PACKAGE, CL_INDEX_TEXT);
}

dataInfo* raw_key()
{
    return code_field(RC_RAW, CL_RAW, CL_INDEX_TEXT);
}

} // namespace

// ---- push operations ----

void dataParse::dropPair(dataInfo* key, dataInfo* value)
{
    free_data_info(key);
    free_data_info(value);
}

void dataParse::pushPair(kvLinkedList** slot, dataInfo* key, dataInfo* value)
{
    // A field that could not be made (an over-long collected-data field, or no memory) loses
    // its pair without leaving an empty list in the slot.
    if (!key || !value) {
        dropPair(key, value);
        return;
    }
    if (!*slot)
        *slot = create_kv_linked_list();
    if (!*slot || kv_list_append(*slot, key, value) != 0)
        dropPair(key, value);
}

void dataParse::imagePackageRawInfoPush(dataInfo* key, dataInfo* value)
{
    pushPair(&rawPackageInfo, key, value);
}

void dataParse::imagePackageRawPush(dataInfo* key, dataInfo* value)
{
    pushPair(&rawPackageValue, key, value);
}

void dataParse::imagePackageRawParseInfoPush(dataInfo* key, dataInfo* value)
{
    pushPair(&rawPackageParseInfo, key, value);
}

void dataParse::imagePackageRawParsePush(dataInfo* key, dataInfo* value)
{
    pushPair(&rawPackageParseValue, key, value);
}

void dataParse::capDataInfoPush(dataInfo* key, dataInfo* value)
{
    pushPair(&capDataInfo, key, value);
}

void dataParse::capDataPush(dataInfo* key, dataInfo* value)
{
    pushPair(&capDataValue, key, value);
}

void dataParse::imagePackageInfoPush(dataInfo* key, dataInfo* value)
{
    pushPair(&viewPackageInfo, key, value);
}

void dataParse::imagePackagePush(dataInfo* key, dataInfo* value)
{
    pushPair(&viewPackageValue, key, value);
}

void dataParse::imageTransactionInfoPush(dataInfo* key, dataInfo* value)
{
    pushPair(&transactionInfo, key, value);
    transactionDataFull = false;
}

void dataParse::imageTransactionPush(dataInfo* key, dataInfo* value)
{
    if (transactionOpen)
        pushPair(&transactionValue, key, value);
    else
        dropPair(key, value);
}

void dataParse::imageTransactionDataStartPush(dataInfo* key, dataInfo* value)
{
    if (transactionOpen && !transactionDataFull)
        pushPair(&transactionValue, key, value);
    else
        dropPair(key, value);
}

void dataParse::imageTransactionDataEndPush(dataInfo* key, dataInfo* value)
{
    if (transactionDataFull) {
        dropPair(key, value);
        return;
    }
    if (transactionOpen)
        pushPair(&transactionValue, key, value);
    else
        dropPair(key, value);
    // Set even without an open transaction: only the first data packet since the last
    // transaction start is ever shown in a transaction row.
    transactionDataFull = true;
}

void dataParse::imageTransactionStartPush(dataInfo* key, dataInfo* value)
{
    if (transactionOpen)
        pushPair(&transactionStartValue, key, value);
    else
        dropPair(key, value);
}

void dataParse::imageTransactionEndInfoPush(dataInfo* key, dataInfo* value)
{
    pushPair(&transactionEndInfo, key, value);
}

void dataParse::imageTransferInfoPush(dataInfo* key, dataInfo* value)
{
    if (transferState != 0)
        pushPair(&transferInfo, key, value);
    else
        dropPair(key, value);
    transferDataFull = false;
}

void dataParse::imageTransferPush(dataInfo* key, dataInfo* value)
{
    if (transferState != 0)
        pushPair(&transferValue, key, value);
    else
        dropPair(key, value);
}

void dataParse::imageTransferDataPush(dataInfo* key, dataInfo* value)
{
    if (transferDataFull)
        dropPair(key, value);
    else
        imageTransferPush(key, value);
}

void dataParse::imageTransferDataEndPush(dataInfo* key, dataInfo* value)
{
    if (transferDataFull) {
        dropPair(key, value);
        return;
    }
    imageTransferPush(key, value);
    transferDataFull = true;
}

void dataParse::imageTransferEndInfoPush(dataInfo* key, dataInfo* value)
{
    pushPair(&transferEndInfo, key, value);
}

void dataParse::imageTransferEndPush(dataInfo* key, dataInfo* value)
{
    if (transferState != 0)
        pushPair(&transferEndValue, key, value);
    else
        dropPair(key, value);
}

// ---- row builders ----

void dataParse::tokenToTable(PackageToken token)
{
    imagePackageRawParseInfoPush(code_field(RC_TYPE, CL_TYPE), code_field(RC_TOKEN));

    const uint16_t word = token_word(token);
    const uint8_t address = word & 0x7F;
    const uint8_t endpoint = (word >> 7) & 0x0F;
    const uint8_t crc5 = static_cast<uint8_t>(word >> 11);
    uint8_t kindCode = RC_SOF;
    int rawLen = 3;

    switch (token.pid) {
    case PID_SOF:
        imagePackageRawParsePush(code_field(RC_SOF, CL_SOF), hex_byte_field(token.pid));
        imagePackageRawParsePush(code_field(RC_FRAME), u16_field(word & 0x7FF));
        imagePackageRawParsePush(code_field(RC_CRC5), hex_byte_field(crc5));
        break;
    case PID_SETUP:
    case PID_IN:
    case PID_OUT: {
        const Kind kind = token_kind(token.pid);
        kindCode = kind.code;
        imagePackageInfoPush(package_key(), index_field(token.index));
        imagePackageInfoPush(code_field(RC_DIR, CL_DIR), code_field(RC_DOWN));

        imagePackagePush(code_field(kind.code, kind.color), hex_byte_field(token.pid));
        imagePackagePush(code_field(RC_ADDR), u8_field(address));
        imagePackagePush(code_field(RC_POINT, CL_POINT), u8_field(endpoint));
        imagePackagePush(code_field(RC_CRC5), hex_byte_field(crc5));

        imageTransactionStartPush(code_field(kind.code, kind.color), hex_byte_field(token.pid));
        imageTransactionStartPush(code_field(RC_ADDR), u8_field(address));
        imageTransactionStartPush(code_field(RC_POINT, CL_POINT), u8_field(endpoint));

        imagePackageRawParsePush(code_field(kind.code, kind.color), hex_byte_field(token.pid));
        imagePackageRawParsePush(code_field(RC_ADDR), u8_field(address));
        imagePackageRawParsePush(code_field(RC_POINT, CL_POINT), u8_field(endpoint));
        imagePackageRawParsePush(code_field(RC_CRC5), hex_byte_field(crc5));
        break;
    }
    case PID_PING:
        kindCode = RC_PING;
        imagePackageRawParsePush(code_field(RC_PING, CL_OUT), hex_byte_field(token.pid));
        imagePackageRawParsePush(code_field(RC_ADDR), u8_field(address));
        imagePackageRawParsePush(code_field(RC_POINT, CL_POINT), u8_field(endpoint));
        imagePackageRawParsePush(code_field(RC_CRC5), hex_byte_field(crc5));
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
        imagePackageRawParsePush(code_field(complete ? RC_CSPLIT : RC_SSPLIT, CL_OUT), hex_byte_field(token.pid));
        imagePackageRawParsePush(code_field(RC_HUB_ADDR), u8_field(hub));
        imagePackageRawParsePush(code_field(RC_PORT, CL_PORT), u8_field(port));
        imagePackageRawParsePush(code_field(RC_S, CL_SPLIT_S), u8_field(s));
        imagePackageRawParsePush(code_field(complete ? RC_U : RC_E, CL_SPLIT_EU), u8_field(eu));
        imagePackageRawParsePush(code_field(RC_ET, CL_SPLIT_ET), u8_field(et));
        imagePackageRawParsePush(code_field(RC_CRC5), hex_byte_field(splitCrc5));
        break;
    }
    default:
        break;
    }

    imagePackageRawInfoPush(package_key(), index_field(token.index));
    imagePackageRawInfoPush(code_field(RC_TIMESTAMP, CL_TIMESTAMP), time_field(token.timestamp));

    imagePackageRawPush(code_field(RC_TOKEN, CL_TOKEN_KIND), code_field(kindCode));
    imagePackageRawPush(raw_key(), hex_field(token.raw, rawLen));
}

void dataParse::handShakeToTable(PackageHandShake handshake)
{
    imagePackageRawParseInfoPush(code_field(RC_TYPE, CL_TYPE), code_field(RC_HANDSHAKE));

    const Kind kind = handshake_kind(handshake.pid);
    const uint8_t tokenPid = curToken.pid;
    if (is_setup_in_out(tokenPid)) {
        // The arrow says who sent the packet the handshake answers: data after the token
        // came from the device on IN and from the host on SETUP and OUT.
        const bool dataAfterToken = curData.timestamp > curToken.timestamp;
        const bool up = tokenPid == PID_IN ? !dataAfterToken : dataAfterToken;
        imagePackageInfoPush(package_key(), index_field(handshake.index));
        imagePackageInfoPush(code_field(RC_DIR, CL_DIR), code_field(up ? RC_UP : RC_DOWN));
        imagePackagePush(code_field(kind.code, kind.color), hex_byte_field(handshake.pid));
    }
    if (tokenPid != PID_PING && tokenPid != PID_SPLIT)
        imageTransactionPush(
            code_field(RC_STATE, CL_STATE), code_field(handshake.pid == PID_ACK ? RC_SUCCESS : RC_FAILED));

    imagePackageRawInfoPush(package_key(), index_field(handshake.index));
    imagePackageRawInfoPush(code_field(RC_TIMESTAMP, CL_TIMESTAMP), time_field(handshake.timestamp));

    imagePackageRawPush(code_field(RC_HANDSHAKE, CL_HANDSHAKE_KIND), code_field(kind.code));
    imagePackageRawPush(raw_key(), hex_byte_field(handshake.pid));

    imagePackageRawParsePush(code_field(kind.code, kind.color), hex_byte_field(handshake.pid));
}

void dataParse::dataToTable(const PackageData& data)
{
    imagePackageRawParseInfoPush(code_field(RC_TYPE, CL_TYPE), code_field(RC_DATA));

    const DataKind kind = data_kind(data.pid);
    // The parser only hands over checked data packets (PID, payload, CRC16: 3 bytes or more).
    const int len = data.len < 3 ? 3 : (data.len > kMaxFieldPayload ? kMaxFieldPayload : data.len);
    const int payloadLen = len - 3;
    const unsigned char* payload = data.bytes + 1;
    const unsigned char crcBytes[2]
        = { static_cast<unsigned char>(data.crc16), static_cast<unsigned char>(data.crc16 >> 8) };
    const uint8_t tokenPid = curToken.pid;

    auto pushDecoded = [&](void (dataParse::*push)(dataInfo*, dataInfo*)) {
        (this->*push)(code_field(kind.code, kind.bgd, kind.text), hex_byte_field(data.pid));
        (this->*push)(payload_key_field(payloadLen), hex_field(payload, payloadLen));
        (this->*push)(code_field(RC_CRC16), create_data_info(2, crcBytes, D_HEX, CL_NONE, CL_NONE));
    };

    if (is_setup_in_out(tokenPid)) {
        imagePackageRawInfoPush(package_key(), index_field(data.index));
        imagePackageRawInfoPush(code_field(RC_TIMESTAMP, CL_TIMESTAMP), time_field(data.timestamp));

        imagePackageInfoPush(package_key(), index_field(data.index));
        imagePackageInfoPush(code_field(RC_DIR, CL_DIR), code_field(tokenPid == PID_IN ? RC_UP : RC_DOWN));
        pushDecoded(&dataParse::imagePackagePush);

        imageTransactionDataStartPush(code_field(kind.code, kind.bgd, kind.text), hex_byte_field(data.pid));
        imageTransactionDataEndPush(payload_key_field(payloadLen), hex_field(payload, payloadLen));

        pushDecoded(&dataParse::imagePackageRawParsePush);

        transferDataStage(data);

        const uint8_t endpoint = (token_word(curToken) >> 7) & 0x0F;
        if (tokenPid != PID_SETUP && endpoint != 0) {
            capDataInfoPush(package_key(), index_field(data.index));
            capDataInfoPush(code_field(RC_DIR, CL_DIR), code_field(tokenPid == PID_IN ? RC_UP : RC_DOWN));
            capDataPush(payload_key_field(payloadLen), hex_field(payload, payloadLen));
        }
    } else {
        imagePackageRawInfoPush(package_key(), index_field(data.index));
        pushDecoded(&dataParse::imagePackageRawParsePush);
    }

    imagePackageRawPush(code_field(RC_DATA, CL_DATA), code_field(kind.code));
    imagePackageRawPush(raw_key(), hex_field(data.bytes, len));
}
