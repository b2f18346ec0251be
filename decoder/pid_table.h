// SPDX-License-Identifier: BSD-3-Clause
// Every fact about a PID in one table (USB 2.0 chapter 8.3.1, Table 8-1): its byte, the name
// Wireshark and quillon-cli give it, the word and colours its rows show, its bit in the attribute
// word and its class. The packet checks, Find, the attribute word, the row builders and the jsonl
// rows all read this table, so a PID's facts change in one place.
//
// Rules of use: constants only, any thread.
#pragma once

#include <array>
#include <cstdint>

#include "decoder/packet_check.h"
#include "decoder/row_fields.h"
#include "records/row_codes.h"
#include "storage/attr_word.h"

// PING counts as a token and ERR as a handshake, as the checks and the rows treat them (the
// table calls them special); SPLIT is the one special PID.
enum class PidClass : uint8_t { Token, Data, Handshake, Special };

struct PidFacts {
    uint8_t pf_pid; // the byte on the bus: PID and its complement
    const char* pf_name; // "SETUP": as Wireshark and the jsonl rows name it, as Find takes it
    uint8_t pf_code; // RowCode of the word the rows show for it
    uint8_t pf_color; // RowColor of that word's field
    uint8_t pf_textColor; // its text colour; CL_NONE: the view's own
    uint32_t pf_attrBit; // the attribute word's bit: the packet's kind, or the handshake that followed
    PidClass pf_class;
    bool pf_addressed; // the packet carries a device address and an endpoint
};

inline constexpr PidFacts kPidTable[] = {
    { PID_OUT, "OUT", RC_OUT, CL_OUT, CL_NONE, kAttrOut, PidClass::Token, true },
    { PID_IN, "IN", RC_IN, CL_IN, CL_NONE, kAttrIn, PidClass::Token, true },
    { PID_SOF, "SOF", RC_SOF, CL_SOF, CL_NONE, kAttrSof, PidClass::Token, false },
    { PID_SETUP, "SETUP", RC_SETUP, CL_SETUP, CL_NONE, kAttrSetup, PidClass::Token, true },
    { PID_DATA0, "DATA0", RC_DATA0, CL_DATA0, CL_INDEX_TEXT, 0, PidClass::Data, false },
    { PID_DATA1, "DATA1", RC_DATA1, CL_DATA1, CL_NONE, 0, PidClass::Data, false },
    { PID_DATA2, "DATA2", RC_DATA2, CL_DATA2, CL_NONE, 0, PidClass::Data, false },
    { PID_MDATA, "MDATA", RC_MDATA, CL_MDATA, CL_NONE, 0, PidClass::Data, false },
    { PID_ACK, "ACK", RC_ACK, CL_ACK, CL_NONE, kAttrAck, PidClass::Handshake, false },
    { PID_NAK, "NAK", RC_NAK, CL_NAK, CL_NONE, kAttrNak, PidClass::Handshake, false },
    { PID_STALL, "STALL", RC_STALL, CL_STALL, CL_NONE, kAttrStall, PidClass::Handshake, false },
    { PID_NYET, "NYET", RC_NYET, CL_NYET, CL_NONE, kAttrNyet, PidClass::Handshake, false },
    { PID_PING, "PING", RC_PING, CL_OUT, CL_NONE, kAttrPing, PidClass::Token, true },
    { PID_SPLIT, "SPLIT", RC_SPLIT, CL_OUT, CL_NONE, kAttrSplit, PidClass::Special, false },
    { PID_ERR, "ERR", RC_ERR, CL_ERR, CL_NONE, kAttrErr, PidClass::Handshake, false },
};

namespace pid_table_detail
{
constexpr uint8_t kNoEntry = 0xFF;
constexpr std::array<uint8_t, 256> make_index()
{
    std::array<uint8_t, 256> index {};
    for (uint8_t& entry : index)
        entry = kNoEntry;
    for (size_t i = 0; i < sizeof kPidTable / sizeof kPidTable[0]; ++i)
        index[kPidTable[i].pf_pid] = static_cast<uint8_t>(i);
    return index;
}
// The table's entry of every byte, so that a packet's facts cost one look-up.
inline constexpr std::array<uint8_t, 256> kIndex = make_index();
} // namespace pid_table_detail

// The facts of a PID byte; null for a byte that is no PID of USB 2.0.
constexpr const PidFacts* pid_facts(uint8_t pid)
{
    const uint8_t i = pid_table_detail::kIndex[pid];
    return i == pid_table_detail::kNoEntry ? nullptr : &kPidTable[i];
}

// True when pid is a PID of class c.
constexpr bool pid_in_class(uint8_t pid, PidClass c)
{
    const PidFacts* facts = pid_facts(pid);
    return facts != nullptr && facts->pf_class == c;
}
