// SPDX-License-Identifier: BSD-3-Clause
// The row builders of one decoded packet (token, handshake, data, damaged), written once for the
// two places that run them: the decoder, which pushes the transaction's fields while it decodes,
// and the record builder, which makes a packet's own rows from the stored packet when a view
// reads them. What a packet's rows hold depends on the packet and on the token before it alone
// (its PID, endpoint, and whether the data came after it), so both build the same bytes.
//
// Rules of use: a Sink says which of the two kinds of fields it takes
// (`static constexpr bool kPacketRows`, `kTransactionRows`) and receives each one by
// `push(PushOp, key, value)`, in the order the rows show them. The fields are templates, held
// fields (per thread) or fields on the builder's stack: the sink copies what it keeps during the
// call. Kinds a sink does not take are never made.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "decoder/dataparse.h"
#include "decoder/packet_check.h"
#include "decoder/packet_file.h"
#include "decoder/pid_table.h"
#include "decoder/row_fields.h"

namespace packet_row_detail
{

inline bool is_setup_in_out(uint8_t pid)
{
    return pid == PID_SETUP || pid == PID_IN || pid == PID_OUT;
}

// A token whose transaction has a row of its own in the Transfers View.
inline bool has_transaction_row(uint8_t pid)
{
    return is_setup_in_out(pid) || pid == PID_PING;
}

// Address word of a SETUP, IN, OUT or PING token: address bits 0-6, endpoint 7-10, CRC5 11-15.
inline uint16_t token_word(const PackageToken& token)
{
    return static_cast<uint16_t>(token.raw[1] | (token.raw[2] << 8));
}

struct Kind {
    uint8_t code;
    uint8_t color;
};

// The key word and colour of a PID from the PID table; fallback's for a byte of another class.
inline Kind pid_kind(uint8_t pid, PidClass wanted, uint8_t fallback)
{
    const PidFacts* facts = pid_facts(pid);
    if (facts == nullptr || facts->pf_class != wanted)
        facts = pid_facts(fallback);
    return { facts->pf_code, facts->pf_color };
}

// The key word and colour of a SETUP, IN, OUT or PING token (OUT's for any other byte; the
// PID table gives PING OUT's colour).
inline Kind token_kind(uint8_t pid)
{
    return pid_kind(pid, PidClass::Token, PID_OUT);
}

// The word and colour of a handshake (ERR's for any other byte).
inline Kind handshake_kind(uint8_t pid)
{
    return pid_kind(pid, PidClass::Handshake, PID_ERR);
}

// The word and colours of a data packet; only DATA0 also has a text colour.
struct DataKind {
    uint8_t code;
    uint8_t bgd;
    uint8_t text;
};

// MDATA's for any other byte.
inline DataKind data_kind(uint8_t pid)
{
    const PidFacts* facts = pid_facts(pid);
    if (facts == nullptr || facts->pf_class != PidClass::Data)
        facts = pid_facts(PID_MDATA);
    return { facts->pf_code, facts->pf_color, facts->pf_textColor };
}

inline const dataInfo* package_key()
{
    return code_template(RC_PACKAGE, CL_PACKAGE, CL_INDEX_TEXT);
}

inline const dataInfo* raw_key()
{
    return code_template(RC_RAW, CL_RAW, CL_INDEX_TEXT);
}

// The "Frame" line of a packet's Package View and Data View rows, after its number: the number
// Wireshark gives the packet's record (nothing when it is not known, frame 0).
template <class Sink> inline void push_frame(Sink& s, PushOp op, uint32_t frame)
{
    if (frame == 0)
        return;
    LocalField<kFrameTextCapacity> room;
    s.push(op, code_template(RC_FRAME), frame_field(room, frame));
}

// The Package View row's time since the packet decoded before it; a gap as long as the packet
// file's longest delta or longer reads "at least" that.
template <class Sink> inline void push_delta(Sink& s, uint64_t delta)
{
    LocalField<kTimeTextCapacity> room;
    if (delta >= kFiledMaxDelta) {
        s.push(PushOp::RawInfo, constant_text_template(kDeltaKeyText, CL_TIMESTAMP),
            constant_text_template(kLongDeltaText));
        return;
    }
    s.push(PushOp::RawInfo, constant_text_template(kDeltaKeyText, CL_TIMESTAMP), time_field(room, delta));
}

// The Package View row's header of a packet: its number, frame number (0: not known), time and
// the time since the packet before it.
template <class Sink>
inline void push_package_header(Sink& s, uint32_t index, uint32_t frame, uint64_t timestamp, uint64_t delta)
{
    s.push(PushOp::RawInfo, package_key(), held_index_field(index));
    push_frame(s, PushOp::RawInfo, frame);
    s.push(PushOp::RawInfo, code_template(RC_TIMESTAMP, CL_TIMESTAMP), held_time_field(timestamp));
    push_delta(s, delta);
}

// The header of a packet's row in its transaction in the Transfers View: its number and the
// arrow of the way it went (RC_DOWN: from the host, RC_UP: to it).
template <class Sink> inline void push_transaction_packet_header(Sink& s, uint32_t index, uint8_t arrow)
{
    s.push(PushOp::PackageInfo, package_key(), held_index_field(index));
    s.push(PushOp::PackageInfo, code_template(RC_DIR, CL_DIR), code_template(arrow));
}

} // namespace packet_row_detail

// The rows of a token; frame: its frame number (0: not known).
template <class Sink> inline void build_token_rows(Sink& s, const PackageToken& token, uint32_t frame)
{
    using namespace packet_row_detail;
    constexpr bool P = Sink::kPacketRows;
    constexpr bool T = Sink::kTransactionRows;
    if constexpr (P)
        s.push(PushOp::RawParseInfo, code_template(RC_TYPE, CL_TYPE), code_template(RC_TOKEN));

    const uint16_t word = token_word(token);
    const uint8_t address = word & 0x7F;
    const uint8_t endpoint = (word >> 7) & 0x0F;
    const uint8_t crc5 = static_cast<uint8_t>(word >> 11);
    uint8_t kindCode = RC_SOF;
    int rawLen = 3;

    switch (token.pid) {
    case PID_SOF:
        if constexpr (P) {
            LocalField<2> frame;
            s.push(PushOp::RawParse, code_template(RC_SOF, CL_SOF), hex_byte_template(token.pid));
            s.push(PushOp::RawParse, code_template(RC_FRAME), u16_field(frame, word & 0x7FF));
            s.push(PushOp::RawParse, code_template(RC_CRC5), hex_byte_template(crc5));
        }
        break;
    case PID_SETUP:
    case PID_IN:
    case PID_OUT:
    case PID_PING: {
        const Kind kind = token_kind(token.pid);
        const dataInfo* kindKey = code_template(kind.code, kind.color);
        const dataInfo* pid = hex_byte_template(token.pid);
        kindCode = kind.code;
        if constexpr (P) {
            push_transaction_packet_header(s, token.index, RC_DOWN);
            s.push(PushOp::Package, kindKey, pid);
            s.push(PushOp::Package, code_template(RC_ADDR), u8_template(address));
            s.push(PushOp::Package, code_template(RC_POINT, CL_POINT), u8_template(endpoint));
            s.push(PushOp::Package, code_template(RC_CRC5), hex_byte_template(crc5));
        }
        if constexpr (T) {
            s.push(PushOp::TransactionStart, kindKey, pid);
            s.push(PushOp::TransactionStart, code_template(RC_ADDR), u8_template(address));
            s.push(PushOp::TransactionStart, code_template(RC_POINT, CL_POINT), u8_template(endpoint));
        }
        if constexpr (P) {
            s.push(PushOp::RawParse, kindKey, pid);
            s.push(PushOp::RawParse, code_template(RC_ADDR), u8_template(address));
            s.push(PushOp::RawParse, code_template(RC_POINT, CL_POINT), u8_template(endpoint));
            s.push(PushOp::RawParse, code_template(RC_CRC5), hex_byte_template(crc5));
        }
        break;
    }
    case PID_SPLIT:
        // USB 2.0 chapter 8.4.2.2: hub address and SC, port and S, E (or U), ET, CRC5.
        kindCode = RC_SPLIT;
        rawLen = 4;
        if constexpr (P) {
            const uint8_t hub = token.raw[1] & 0x7F;
            const bool complete = token.raw[1] >> 7;
            const uint8_t port = token.raw[2] & 0x7F;
            const uint8_t sBit = token.raw[2] >> 7;
            const uint8_t eu = token.raw[3] & 1;
            const uint8_t et = (token.raw[3] >> 1) & 3;
            const uint8_t splitCrc5 = token.raw[3] >> 3;
            // The same fields in the Transfers View row (the SPLIT is a packet of the
            // transaction it announces) and in the decoded child row.
            push_transaction_packet_header(s, token.index, RC_DOWN);
            for (const PushOp op : { PushOp::Package, PushOp::RawParse }) {
                s.push(op, code_template(complete ? RC_CSPLIT : RC_SSPLIT, CL_OUT), hex_byte_template(token.pid));
                s.push(op, code_template(RC_HUB_ADDR), u8_template(hub));
                s.push(op, code_template(RC_PORT, CL_PORT), u8_template(port));
                s.push(op, code_template(RC_S, CL_SPLIT_S), u8_template(sBit));
                s.push(op, code_template(complete ? RC_U : RC_E, CL_SPLIT_EU), u8_template(eu));
                s.push(op, code_template(RC_ET, CL_SPLIT_ET), u8_template(et));
                s.push(op, code_template(RC_CRC5), hex_byte_template(splitCrc5));
            }
        }
        break;
    default:
        break;
    }

    if constexpr (P) {
        push_package_header(s, token.index, frame, token.timestamp, token.delta);

        LocalField<4> raw;
        s.push(PushOp::Raw, code_template(RC_TOKEN, CL_TOKEN_KIND), code_template(kindCode));
        s.push(PushOp::Raw, raw_key(), raw.make(rawLen, token.raw, D_HEX));
    }
}

// The rows of a handshake that answers a packet after the token of PID tokenPid; dataAfterToken:
// the last data packet came after that token. The arrow follows the transaction (USB 2.0
// chapter 8.5): the host answers the device's IN data, and only the host sends ACK in an IN
// transaction (one without data has lost its data packet); the device (or the hub of a split
// transaction) answers SETUP and OUT data, a complete-split SETUP or OUT, a PING, and an IN it
// has no data for (NAK, STALL, NYET, ERR). The hub answers a start-split: startSplit. frame: its
// frame number (0: not known).
template <class Sink>
inline void build_handshake_rows(
    Sink& s, const PackageHandShake& handshake, uint8_t tokenPid, bool dataAfterToken, bool startSplit, uint32_t frame)
{
    using namespace packet_row_detail;
    constexpr bool P = Sink::kPacketRows;
    if constexpr (P)
        s.push(PushOp::RawParseInfo, code_template(RC_TYPE, CL_TYPE), code_template(RC_HANDSHAKE));

    const Kind kind = handshake_kind(handshake.pid);
    const dataInfo* kindKey = code_template(kind.code, kind.color);
    const dataInfo* pid = hex_byte_template(handshake.pid);
    if constexpr (P) {
        if (has_transaction_row(tokenPid)) {
            const bool fromHost = tokenPid == PID_IN && !startSplit && (dataAfterToken || handshake.pid == PID_ACK);
            push_transaction_packet_header(s, handshake.index, fromHost ? RC_DOWN : RC_UP);
            s.push(PushOp::Package, kindKey, pid);
        }
        push_package_header(s, handshake.index, frame, handshake.timestamp, handshake.delta);

        s.push(PushOp::Raw, code_template(RC_HANDSHAKE, CL_HANDSHAKE_KIND), code_template(kind.code));
        s.push(PushOp::Raw, raw_key(), pid);

        s.push(PushOp::RawParse, kindKey, pid);
    }
}

// The rows of a data packet after the token of PID tokenPid to endpoint tokenEndpoint. The
// decoder runs the transfer's data stage after it. frame: its frame number (0: not known).
template <class Sink>
inline void build_data_rows(Sink& s, const PackageData& data, uint8_t tokenPid, uint8_t tokenEndpoint, uint32_t frame)
{
    using namespace packet_row_detail;
    constexpr bool P = Sink::kPacketRows;
    constexpr bool T = Sink::kTransactionRows;
    if constexpr (P)
        s.push(PushOp::RawParseInfo, code_template(RC_TYPE, CL_TYPE), code_template(RC_DATA));
    const bool inTransaction = is_setup_in_out(tokenPid);
    if (!P && !inTransaction)
        return;

    const DataKind kind = data_kind(data.pid);
    // The parser only hands over checked data packets (PID, payload, CRC16: 3 bytes or more).
    const int len = data.len < 3 ? 3 : (data.len > kMaxFieldPayload ? kMaxFieldPayload : data.len);
    const int payloadLen = len - 3;

    // The payload shows in up to four rows; it is made (and checksummed) once.
    LocalField<kMaxFieldPayload> payloadRoom;
    const dataInfo* kindKey = code_template(kind.code, kind.bgd, kind.text);
    const dataInfo* pid = hex_byte_template(data.pid);
    const dataInfo* payloadKey = payload_key_template(payloadLen);
    const dataInfo* payload = payloadRoom.make(payloadLen, data.bytes + 1, D_HEX);

    if constexpr (P) {
        const unsigned char crcBytes[2]
            = { static_cast<unsigned char>(data.crc16), static_cast<unsigned char>(data.crc16 >> 8) };
        LocalField<2> crcRoom;
        const dataInfo* crc = crcRoom.make(2, crcBytes, D_HEX);
        auto pushDecoded = [&](PushOp op) {
            s.push(op, kindKey, pid);
            s.push(op, payloadKey, payload);
            s.push(op, code_template(RC_CRC16), crc);
        };
        if (inTransaction) {
            push_package_header(s, data.index, frame, data.timestamp, data.delta);
            push_transaction_packet_header(s, data.index, tokenPid == PID_IN ? RC_UP : RC_DOWN);
            pushDecoded(PushOp::Package);
        } else {
            s.push(PushOp::RawInfo, package_key(), held_index_field(data.index));
            push_frame(s, PushOp::RawInfo, frame);
            push_delta(s, data.delta);
        }
        pushDecoded(PushOp::RawParse);
        if (inTransaction && tokenPid != PID_SETUP && tokenEndpoint != 0) {
            s.push(PushOp::CapDataInfo, package_key(), held_index_field(data.index));
            push_frame(s, PushOp::CapDataInfo, frame);
            s.push(PushOp::CapDataInfo, code_template(RC_DIR, CL_DIR),
                code_template(tokenPid == PID_IN ? RC_UP : RC_DOWN));
            s.push(PushOp::CapData, payload_key_template(payloadLen), payload);
        }

        LocalField<kMaxFieldPayload> raw;
        s.push(PushOp::Raw, code_template(RC_DATA, CL_DATA), code_template(kind.code));
        s.push(PushOp::Raw, raw_key(), raw.make(len, data.bytes, D_HEX));
    }
    if constexpr (T) {
        if (inTransaction) {
            s.push(PushOp::TransactionDataStart, kindKey, pid);
            s.push(PushOp::TransactionDataEnd, payloadKey, payload);
        }
    }
}

// The rows of a packet that failed its checks (reason: usb_damage_reason's text), without a
// child row: a red "Damaged" key with the reason, its frame number (0: not known), its time and
// its raw bytes, in the Package View and, inside a transaction, as that transaction's packet row
// in the Transfers View.
template <class Sink>
inline void build_damaged_rows(Sink& s, const unsigned char* packet, int len, uint64_t timestamp, const char* reason,
    bool inTransaction, uint32_t frame)
{
    if constexpr (Sink::kPacketRows) {
        const dataInfo* key = constant_text_template(kDamagedKeyText, CL_DAMAGED);
        const dataInfo* why = constant_text_template(reason);
        LocalField<kMaxFieldPayload> raw;
        const dataInfo* bytes = raw.make(len < kMaxFieldPayload ? len : kMaxFieldPayload, packet, D_HEX);
        s.push(PushOp::RawInfo, key, why);
        packet_row_detail::push_frame(s, PushOp::RawInfo, frame);
        s.push(PushOp::RawInfo, code_template(RC_TIMESTAMP, CL_TIMESTAMP), held_time_field(timestamp));
        s.push(PushOp::Raw, packet_row_detail::raw_key(), bytes);
        if (!inTransaction)
            return;
        s.push(PushOp::PackageInfo, key, why);
        s.push(PushOp::PackageInfo, code_template(RC_TIMESTAMP, CL_TIMESTAMP), held_time_field(timestamp));
        s.push(PushOp::Package, packet_row_detail::raw_key(), bytes);
    }
}

// The text of a SETUP, IN, OUT or PING transaction's row; null for any other token (a SPLIT is
// a packet of the transaction it announces).
inline const char* transaction_kind_text(uint8_t tokenPid)
{
    static const char* const kSetup = "SETUP Transaction";
    static const char* const kIn = "IN Transaction";
    static const char* const kOut = "OUT Transaction";
    static const char* const kPing = "PING Transaction";
    switch (tokenPid) {
    case PID_SETUP:
        return kSetup;
    case PID_IN:
        return kIn;
    case PID_OUT:
        return kOut;
    case PID_PING:
        return kPing;
    default:
        return nullptr;
    }
}

// The "State" value of a transaction row; null for a state never shown.
inline const dataInfo* transaction_state_field(uint8_t state)
{
    switch (state) {
    case kTransactionSuccess:
        return code_template(RC_SUCCESS);
    case kTransactionNak:
        return code_template(RC_STATE_NAK);
    case kTransactionNyet:
        return code_template(RC_STATE_NYET);
    case kTransactionStall:
        return code_template(RC_STATE_STALL);
    case kTransactionError:
        return code_template(RC_STATE_ERROR);
    default:
        return nullptr;
    }
}

// The fields a split transaction's row opens its value with: which kind of split it was, and
// the hub and port it went through (USB 2.0 chapter 8.4.2.2).
template <class Sink> inline void build_split_fields(Sink& s, const unsigned char* splitRaw)
{
    if constexpr (Sink::kTransactionRows) {
        const bool complete = splitRaw[1] >> 7;
        s.push(PushOp::TransactionStart, code_template(complete ? RC_CSPLIT : RC_SSPLIT, CL_OUT),
            hex_byte_template(splitRaw[0]));
        s.push(PushOp::TransactionStart, code_template(RC_HUB_ADDR), u8_template(splitRaw[1] & 0x7F));
        s.push(PushOp::TransactionStart, code_template(RC_PORT, CL_PORT), u8_template(splitRaw[2] & 0x7F));
    }
}

// The start field of a transaction row (its kind and the time of its first packet).
template <class Sink> inline void build_transaction_start(Sink& s, uint8_t tokenPid, uint64_t timestamp)
{
    if constexpr (Sink::kTransactionRows) {
        if (const char* text = transaction_kind_text(tokenPid))
            s.push(PushOp::TransactionInfo, constant_text_template(text, CL_TRANSACTION), held_time_field(timestamp));
    }
}

// The end fields of a transaction row: the range of its packets, the time from its first packet
// to its last (none when duration is null), the direction its token names (IN: device to host),
// and the state it came to.
template <class Sink>
inline void build_transaction_end(
    Sink& s, uint8_t tokenPid, uint32_t first, uint32_t last, uint8_t state, const uint64_t* duration)
{
    if constexpr (Sink::kTransactionRows) {
        if (packet_row_detail::has_transaction_row(tokenPid)) {
            LocalField<kRangeTextCapacity> range;
            s.push(PushOp::TransactionEndInfo, code_template(RC_PACKAGE, CL_PACKAGE, CL_INDEX_TEXT),
                range_field(range, first, last));
            if (duration != nullptr)
                s.push(PushOp::TransactionEndInfo, constant_text_template(kDurationKeyText, CL_TIMESTAMP),
                    held_duration_field(*duration));
            s.push(PushOp::TransactionEndInfo, code_template(RC_DIR, CL_DIR),
                code_template(tokenPid == PID_IN ? RC_UP : RC_DOWN));
            if (const dataInfo* text = transaction_state_field(state))
                s.push(PushOp::TransactionEnd, code_template(RC_STATE, CL_STATE), text);
        }
    }
}

// Runs the row builders over a packet read back from the packet file, as the decoder ran them
// when it decoded it: the packet's rows rebuilt from its bytes and the context filed with it.
template <class Sink> inline void build_filed_packet_rows(Sink& s, const FiledPacket& packet)
{
    const FiledPacketInfo& info = packet.info;
    const unsigned char* p = packet.bytes;
    const int n = info.len;
    if (n < 1 && info.kind != FiledPacketKind::Damaged)
        return; // of the packets the decoder files, only a damaged one may be empty
    switch (info.kind) {
    case FiledPacketKind::Token: {
        PackageToken token {};
        token.pid = p[0];
        token.timestamp = info.timestamp;
        token.delta = info.delta;
        token.index = info.number;
        std::memcpy(token.raw, p, static_cast<size_t>(n < 4 ? n : 4));
        build_token_rows(s, token, info.frame);
        break;
    }
    case FiledPacketKind::Handshake: {
        PackageHandShake handshake {};
        handshake.pid = p[0];
        handshake.rawPid = handshake.pid;
        handshake.timestamp = info.timestamp;
        handshake.delta = info.delta;
        handshake.index = info.number;
        build_handshake_rows(s, handshake, info.tokenPid, (info.flags & kFiledDataAfterToken) != 0,
            (info.flags & kFiledStartSplit) != 0, info.frame);
        break;
    }
    case FiledPacketKind::Data: {
        if (n < 3)
            return;
        // 4 KiB: one per thread rather than on the stack of a view's paint.
        thread_local std::unique_ptr<PackageData> data(new PackageData);
        data->pid = p[0];
        data->rawPid = p[0];
        data->timestamp = info.timestamp;
        data->delta = info.delta;
        data->index = info.number;
        data->len = static_cast<uint16_t>(n);
        std::memcpy(data->bytes, p, static_cast<size_t>(n));
        data->crc16 = static_cast<uint16_t>(p[n - 2] | (p[n - 1] << 8));
        build_data_rows(s, *data, info.tokenPid, info.tokenEndpoint, info.frame);
        break;
    }
    case FiledPacketKind::Damaged:
        if constexpr (Sink::kPacketRows) {
            const char* reason = usb_damage_reason(p, n);
            if (reason != nullptr)
                build_damaged_rows(s, p, n, info.timestamp, reason, true, info.frame);
        }
        break;
    case FiledPacketKind::Row:
        break; // a transaction, never read as a packet
    }
}
