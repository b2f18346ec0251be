// SPDX-License-Identifier: BSD-3-Clause
// The attribute word of each decoded packet and the two registries behind it: the pairs seen
// on tokens and the endpoints announced by endpoint descriptors.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "decoder/packet_check.h"
#include "tests/decoder/decoder_harness.h"

namespace
{

using namespace usbpkt;

// Calls that decoded a packet (they left a Package View row), in decoding order.
std::vector<const DecodeCall*> decoded(const DecoderHarness& harness)
{
    return harness.callsWith("rawPackageInfo");
}

struct AttrCase {
    const char* name;
    std::vector<Bytes> packets;
    std::vector<uint32_t> words; // rowAttr of each decoded packet in order
};

void PrintTo(const AttrCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<AttrCase> attr_cases()
{
    const Bytes setupRequest = data(PID_DATA0, { 0x00, 0x05, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00 });
    return {
        { "in-nak", { token(PID_IN, 3, 1), handshake(PID_NAK) }, { 0x03011008, 0x03011000 } },
        { "sof-has-no-address", { sof(100) }, { 0xFFFF0002 } },
        { "split-has-no-address", { split(2, false, 1, 0, 0, 0), sof(1) }, { 0xFFFF0001, 0xFFFF0002 } },
        { "setup-data-ack", { token(PID_SETUP, 0, 0), setupRequest, handshake(PID_ACK) },
            { 0x00000804, 0x00000800, 0x00000800 } },
        { "token-ended-by-sof-has-no-handshake-bit", { token(PID_IN, 3, 1), sof(5) }, { 0x03010008, 0xFFFF0002 } },
        { "token-ended-by-token-has-no-handshake-bit",
            { token(PID_OUT, 9, 15), token(PID_IN, 9, 15), handshake(PID_STALL) },
            { 0x090F0010, 0x090F2008, 0x090F2000 } },
        { "ping-nyet", { token(PID_PING, 127, 4), handshake(PID_NYET) }, { 0x7F044020, 0x7F044000 } },
        { "error-handshake", { token(PID_OUT, 1, 2), data(PID_DATA0, { 7 }), handshake(PID_ERR) },
            { 0x01028010, 0x01028000, 0x01028000 } },
        // The second SOF is only stored (a run of SOFs), so it has no row of its own.
        { "data-after-sof-has-no-address", { sof(1), data(PID_DATA1, { 1, 2 }), sof(2) }, { 0xFFFF0002, 0xFFFF0000 } },
        // A SPLIT opens no transaction of its own (it belongs to the token it announces), so
        // without that token the handshake has no transaction to close and is dropped.
        { "data-after-split-has-no-address", { split(2, true, 1, 0, 0, 0), data(PID_DATA1, { 1 }), handshake(PID_ACK) },
            { 0xFFFF0801, 0xFFFF0800 } },
    };
}

class AttributeWord : public ::testing::TestWithParam<AttrCase>
{
};

TEST_P(AttributeWord, OfEachDecodedPacket)
{
    const AttrCase& c = GetParam();
    DecoderHarness harness;
    harness.feedAll(c.packets);
    std::vector<uint32_t> words;
    for (const DecodeCall* call : decoded(harness))
        words.push_back(call->rowAttr);
    EXPECT_EQ(words, c.words);
}

INSTANTIATE_TEST_SUITE_P(
    Words, AttributeWord, ::testing::ValuesIn(attr_cases()), [](const ::testing::TestParamInfo<AttrCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

TEST(AddrEpRegistry, RegistersEachPairOnceAndOnlyForAddressedPackets)
{
    DecoderHarness harness;
    const AddrEpRegistry& pairs = harness.parser().addrEpPairs;
    harness.feedAll({ sof(1), split(1, false, 1, 0, 0, 0), sof(2) });
    EXPECT_EQ(pairs.size(), 0);

    harness.feedAll({ token(PID_SETUP, 0, 0), data(PID_DATA0, counting(8)), handshake(PID_ACK) });
    EXPECT_EQ(pairs.pairs(), (std::vector<AddrEpPair> { { 0, 0 } }));

    harness.feedAll({ token(PID_IN, 3, 1), handshake(PID_NAK), token(PID_IN, 0, 0), handshake(PID_NAK),
        token(PID_IN, 3, 1), handshake(PID_NAK) });
    EXPECT_EQ(pairs.pairs(), (std::vector<AddrEpPair> { { 0, 0 }, { 3, 1 } }));
}

TEST(AddrEpRegistry, FullRegistryStartsOver)
{
    DecoderHarness harness;
    dataParse& parser = harness.parser();
    const AddrEpRegistry& pairs = parser.addrEpPairs;
    for (int i = 0; i < AddrEpRegistry::kCapacity; ++i)
        parser.registerAddrEp(static_cast<unsigned char>(i), static_cast<unsigned char>(i % 16));
    ASSERT_EQ(pairs.size(), AddrEpRegistry::kCapacity);
    // A known pair changes nothing, even with the list full, whether it was the last one seen or not.
    parser.registerAddrEp(5, 5);
    parser.registerAddrEp(5, 5);
    EXPECT_EQ(pairs.size(), AddrEpRegistry::kCapacity);

    parser.registerAddrEp(7, 9);
    EXPECT_EQ(pairs.pairs(), (std::vector<AddrEpPair> { { 7, 9 } }));

    // The list grows again from there, and the reset before a replay empties it.
    parser.registerAddrEp(0, 0);
    EXPECT_EQ(pairs.pairs(), (std::vector<AddrEpPair> { { 7, 9 }, { 0, 0 } }));
    parser.data_param_clear();
    EXPECT_EQ(pairs.size(), 0);
    parser.registerAddrEp(0, 0);
    EXPECT_EQ(pairs.pairs(), (std::vector<AddrEpPair> { { 0, 0 } })) << "the last pair seen is forgotten too";
}

// The consumer thread notes pairs while the GUI thread lists them: every listed pair is whole
// (this test is for the thread sanitizer build, where a race fails it).
TEST(AddrEpRegistry, ListingWhileNotingGivesWholePairs)
{
    AddrEpRegistry registry;
    std::atomic<bool> done { false };
    std::thread writer([&] {
        for (int round = 0; round < 50; ++round) {
            for (int i = 0; i < 3 * AddrEpRegistry::kCapacity; ++i)
                registry.note(static_cast<uint8_t>(i % 128), static_cast<uint8_t>((i % 128) % 16));
            registry.clear();
        }
        done = true;
    });
    std::vector<AddrEpPair> torn;
    while (!done) {
        for (const AddrEpPair& pair : registry.pairs()) {
            if (pair.ap_ep != pair.ap_addr % 16)
                torn.push_back(pair);
        }
    }
    writer.join();
    EXPECT_TRUE(torn.empty()) << "first torn pair " << int(torn[0].ap_addr) << "/" << int(torn[0].ap_ep);
    EXPECT_EQ(registry.size(), 0);
}

// An IN and an OUT endpoint of one number are two endpoints, each with its type and size.
TEST(EndpointTable, InAndOutWithOneNumberAreTwoEntries)
{
    DecoderHarness harness;
    dataParse& parser = harness.parser();
    PointInfo in = endpoint_info(2, 4, 1, 8, 512);
    PointInfo out = endpoint_info(3, 4, 1, 0, 64);
    PointInfo found;
    EXPECT_EQ(parser.getPointInfo(4, 1, &found), 0);
    EXPECT_EQ(parser.savePointInfo(&in), 1);
    EXPECT_EQ(parser.savePointInfo(&out), 1);
    EXPECT_EQ(parser.pointInfoCount, 2);
    ASSERT_EQ(parser.getPointInfo(4, 1, &found, 0), 1);
    EXPECT_EQ(found.transferType, 3);
    EXPECT_EQ(found.dir, 0);
    EXPECT_EQ(uint32_t { found.maxPacket }, 64u);
    ASSERT_EQ(parser.getPointInfo(4, 1, &found, 8), 1);
    EXPECT_EQ(found.transferType, 2);
    EXPECT_EQ(uint32_t { found.maxPacket }, 512u);
    // The same endpoint announced again replaces its entry.
    PointInfo again = endpoint_info(3, 4, 1, 8, 8);
    EXPECT_EQ(parser.savePointInfo(&again), 1);
    EXPECT_EQ(parser.pointInfoCount, 2);
    ASSERT_EQ(parser.getPointInfo(4, 1, &found, 8), 1);
    EXPECT_EQ(uint32_t { found.maxPacket }, 8u);
    EXPECT_EQ(parser.getPointInfo(4, 2, &found), 0);
    EXPECT_EQ(parser.getPointInfo(5, 1, &found), 0);
}

TEST(EndpointTable, FullTableStartsOver)
{
    DecoderHarness harness;
    dataParse& parser = harness.parser();
    for (int i = 0; i < kPointInfoCapacity; ++i) {
        PointInfo info = endpoint_info(2, static_cast<uint8_t>(i / 16), static_cast<uint8_t>(i % 16), 8, 64);
        parser.savePointInfo(&info);
    }
    ASSERT_EQ(parser.pointInfoCount, kPointInfoCapacity);
    PointInfo extra = endpoint_info(3, 100, 2, 8, 8);
    parser.savePointInfo(&extra);
    EXPECT_EQ(parser.pointInfoCount, 1);
    PointInfo found;
    EXPECT_EQ(parser.getPointInfo(100, 2, &found), 1);
    EXPECT_EQ(parser.getPointInfo(0, 1, &found), 0);
    parser.data_param_clear();
    EXPECT_EQ(parser.pointInfoCount, 0);
}

} // namespace
