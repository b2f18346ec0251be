// SPDX-License-Identifier: BSD-3-Clause
// The PID table against USB 2.0's rules for PID bytes and against the rows' vocabulary.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "decoder/pid_table.h"

TEST(PidTable, HoldsEveryPidOfUsb2AndNothingElse)
{
    // A PID byte carries its 4-bit PID and, above it, the complement; PID 0 is reserved.
    for (unsigned byte = 0; byte < 256; ++byte) {
        const bool wellFormed = (byte >> 4) == (~byte & 0x0Fu) && (byte & 0x0Fu) != 0;
        const PidFacts* facts = pid_facts(static_cast<uint8_t>(byte));
        EXPECT_EQ(facts != nullptr, wellFormed) << "byte " << byte;
        if (facts != nullptr) {
            EXPECT_EQ(facts->pf_pid, byte);
        }
    }
}

TEST(PidTable, FactsAgreeWithTheRowsAndTheAttributeWord)
{
    std::set<uint32_t> bits;
    for (const PidFacts& pid : kPidTable) {
        SCOPED_TRACE(pid.pf_name);
        // The rows' word is the name in their own capitals ("MData" for MDATA).
        std::string word = code_str[pid.pf_code];
        for (char& c : word)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(word, pid.pf_name);
        EXPECT_GE(pid.pf_color, 1);
        EXPECT_LE(pid.pf_color, kColorCount);
        // Tokens, SPLIT and handshakes each own one bit; data packets set none.
        if (pid.pf_class == PidClass::Data) {
            EXPECT_EQ(pid.pf_attrBit, 0u);
        } else {
            EXPECT_EQ(pid.pf_attrBit & (pid.pf_attrBit - 1), 0u) << "one bit";
            EXPECT_TRUE(bits.insert(pid.pf_attrBit).second) << "a bit of its own";
        }
        EXPECT_EQ(pid.pf_addressed, pid.pf_class == PidClass::Token && pid.pf_pid != PID_SOF);
    }
}

TEST(PidTable, PacketChecksClassifyByTheTable)
{
    for (const PidFacts& pid : kPidTable) {
        SCOPED_TRACE(pid.pf_name);
        const unsigned char packet[2] = { pid.pf_pid, 0 };
        EXPECT_EQ(pid_is_data(packet, 2) != 0, pid.pf_class == PidClass::Data);
        EXPECT_EQ(pid_is_handshake(packet, 1) != 0, pid.pf_class == PidClass::Handshake);
        EXPECT_EQ(pid_is_token(packet, 2) != 0, pid.pf_class == PidClass::Token || pid.pf_pid == PID_SPLIT);
    }
}
