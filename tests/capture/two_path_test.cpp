// SPDX-License-Identifier: BSD-3-Clause
// The rows the four views read back, held record for record against the rows as the decoder
// builds them while it decodes, over every shared real capture and every simulated scenario at
// every speed the scenario supports. The oracle is a first decoding with every row built at once
// (the decoder's reference build), kept in memory as a tree of its own from the ids the appends
// report. The rows read back go the views' road (the store, the children table and the model
// walk the command-line tool and the tests print from): once for that decoding, and once for a
// second decoding of the same input as Quillon runs, where a packet's own rows are built from
// the packet file when they are read. Any difference in order, nesting, attribute word or record
// byte fails.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/dataparse.h"
#include "decoder/packet_check.h"
#include "decoder/packet_file.h"
#include "records/row_record.h"
#include "sim/traffic.h"
#include "storage/attr_word.h"
#include "storage/capture_files.h"
#include "tests/capture/pipeline_fixture.h"
#include "tests/capture/usb_packets.h"

namespace
{

// One row as it was appended, and its children in append order.
struct OracleRow {
    bool placed = false; // appended; a later report of its id is its final record
    uint32_t attr = 0;
    std::vector<unsigned char> record;
    std::vector<uint32_t> children;
};

// The rows of one model as they were appended, by node id.
class Oracle
{
public:
    void attach(LargeTreeModel& model)
    {
        model.setAppendObserver([this](uint32_t id, uint32_t parentId, uint32_t attr, const unsigned char* record,
                                    int len) { add(id, parentId, attr, record, len); });
    }

    // The rows depth first, each row before its children, as "path [attr] record bytes".
    std::vector<std::string> walk() const
    {
        std::vector<std::string> out;
        std::vector<int> path;
        walk(m_roots, path, out);
        return out;
    }

private:
    void add(uint32_t id, uint32_t parentId, uint32_t attr, const unsigned char* record, int len)
    {
        if (id < m_rows.size() && m_rows[id].placed) {
            // An open row that completed: its final record replaces the open one in its place.
            EXPECT_EQ(m_rows[id].attr, attr) << "row " << id << " changed its attribute word";
            m_rows[id].record.assign(record, record + len);
            return;
        }
        if (m_rows.size() <= id)
            m_rows.resize(id + 1);
        m_rows[id].placed = true;
        m_rows[id].attr = attr;
        m_rows[id].record.assign(record, record + len);
        if (parentId == 0)
            m_roots.push_back(id);
        else if (parentId < m_rows.size())
            m_rows[parentId].children.push_back(id);
        else
            ADD_FAILURE() << "row " << id << " appended under unknown parent " << parentId;
    }

    void walk(const std::vector<uint32_t>& ids, std::vector<int>& path, std::vector<std::string>& out) const
    {
        for (size_t i = 0; i < ids.size(); ++i) {
            const OracleRow& row = m_rows[ids[i]];
            path.push_back(static_cast<int>(i));
            const bool isRecord = row.record.size() >= 2 && is_row_record(row.record.data());
            out.push_back(line(path.data(), path.size(), row.attr, isRecord ? row.record.data() : nullptr,
                isRecord ? row.record.size() : 0));
            walk(row.children, path, out);
            path.pop_back();
        }
    }

    std::vector<OracleRow> m_rows;
    std::vector<uint32_t> m_roots;

public:
    // A row's comparable form: its path, attribute word and record bytes in hex.
    static std::string line(const int* path, size_t depth, uint32_t attr, const unsigned char* record, size_t len)
    {
        std::ostringstream s;
        for (size_t i = 0; i < depth; ++i)
            s << (i > 0 ? "." : "") << path[i];
        s << " [" << std::hex << attr << "] ";
        if (record == nullptr)
            return s.str() + "(not a record)";
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(2 * len);
        for (size_t i = 0; i < len; ++i) {
            hex += digits[record[i] >> 4];
            hex += digits[record[i] & 0xF];
        }
        return s.str() + hex;
    }
};

// The length of the record stored at bytes: magic, both sections.
size_t record_length(const unsigned char* bytes)
{
    const size_t info = bytes[2] | (bytes[3] << 8);
    const size_t values = bytes[4 + info] | (bytes[5 + info] << 8);
    return 6 + info + values;
}

// The rows of a model as the views read them back, in the oracle's form.
std::vector<std::string> read_back(LargeTreeModel& model)
{
    std::vector<std::string> out;
    visit_model_records(model, [&out](const VisitedRecord& row) {
        out.push_back(Oracle::line(
            row.path, row.depth, row.attr, row.record, row.record != nullptr ? record_length(row.record) : 0));
    });
    return out;
}

struct Input {
    std::string name;
    std::string capture; // a shared capture's file name, or empty for a simulated scenario
    Scenario scenario = Scenario::Mixed;
    Speed speed = Speed::High;
    std::vector<Bytes> packets = {}; // made here, 1 us apart, when neither of the above
};

void PrintTo(const Input& input, std::ostream* os)
{
    *os << input.name;
}

// Filter words the rows are also read back under: NAKed packets and SOFs hidden; only IN
// packets hidden, at device address 0; only endpoint 1 of any device.
const std::vector<uint32_t> kFilters = { kAttrNoAddress | kAttrNak | kAttrSof,
    (0u << kAttrAddressShift) | (kAttrSelectorAny << kAttrEndpointShift) | kAttrIn,
    (kAttrSelectorAny << kAttrAddressShift) | (1u << kAttrEndpointShift) };

// Packets of each simulated run: every scenario's enumeration and a good stretch of its traffic.
constexpr uint64_t kSimulatedPackets = 40000;

std::vector<Input> inputs()
{
    std::vector<Input> all;
    for (const char* file : { "mouse.pcap", "hackrf-dfu-enum.pcap", "split-enum.pcap", "bad-crcs.pcap",
             "iso-unambiguous.pcap", "ls-keepalive-divided-transaction.pcapng" }) {
        std::string name = file;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        all.push_back(Input { name, file });
    }
    for (const Scenario scenario :
        { Scenario::Mixed, Scenario::Enum, Scenario::Mouse, Scenario::Storage, Scenario::Noise, Scenario::Stress,
            Scenario::Audio, Scenario::Keyboard, Scenario::Cdc, Scenario::Uac, Scenario::Hub, Scenario::Dfu })
        for (const Speed speed : { Speed::Low, Speed::Full, Speed::High })
            if (scenario_supports_speed(scenario, speed))
                all.push_back(
                    Input { std::string(scenario_name(scenario)) + "_" + speed_name(speed), "", scenario, speed });
    return all;
}

class TwoPathTest : public PipelineFixture, public ::testing::WithParamInterface<Input>
{
protected:
    // Decodes the input through the dispatch on this thread, then what the decoder holds back.
    void decode(const Input& input)
    {
        stopConsumer();
        if (!input.packets.empty()) {
            uint64_t time = 1000;
            for (const Bytes& packet : input.packets)
                io->data_handler(packet.data(), packet.size(), time += 1000);
        } else if (!input.capture.empty()) {
            const std::string path = capture_fixture(input.capture.c_str());
            const CaptureReadResult read
                = read_capture_file(path, [this](const unsigned char* bytes, uint32_t len, uint64_t ts) {
                      io->data_handler(bytes, len, ts);
                      return true;
                  });
            ASSERT_TRUE(read.ok) << read.error;
            ASSERT_GT(read.packets, 0u);
        } else {
            TrafficGenerator traffic(input.scenario, input.speed, 1);
            SimEvent event;
            for (uint64_t n = 0; n < kSimulatedPackets && traffic.next(event);) {
                if (event.kind != SimEventKind::Packet)
                    continue;
                io->data_handler(event.bytes, event.len, event.timestamp_ns);
                ++n;
            }
        }
        io->parse_end_handler();
    }
};

TEST_P(TwoPathTest, RowsBuiltOnReadingAreTheRowsBuiltWhileDecoding)
{
    const Input& input = GetParam();
    if (!input.capture.empty() && !std::ifstream(capture_fixture(input.capture.c_str())).good())
        GTEST_SKIP() << "capture " << input.capture << " is missing";
    struct View {
        const char* name;
        LargeTreeModel* model;
        Oracle oracle;
        std::vector<std::string> appended;
        uint64_t builtBytes;
        std::vector<std::vector<std::string>> filtered; // read back under each of kFilters
    };
    View views[] = { { "Package View", packageModel.get(), {}, {}, 0, {} },
        { "Transfers View", transfersModel.get(), {}, {}, 0, {} }, { "Data View", dataModel.get(), {}, {}, 0, {} },
        { "Parse View", parseModel.get(), {}, {}, 0, {} } };

    // Every row built while decoding: the oracle, and the rows the store gives back for it.
    io->parser->rowsOnDemand = false;
    for (View& view : views)
        view.oracle.attach(*view.model);
    decode(input);
    size_t rows = 0;
    for (View& view : views) {
        SCOPED_TRACE(std::string(view.name) + ", built while decoding");
        view.appended = view.oracle.walk();
        view.builtBytes = view.model->rowFileBytes();
        const std::vector<std::string> readBack = read_back(*view.model);
        rows += view.appended.size();
        ASSERT_EQ(readBack.size(), view.appended.size());
        for (size_t i = 0; i < view.appended.size(); ++i)
            ASSERT_EQ(readBack[i], view.appended[i]) << "row " << i;
        for (const uint32_t filter : kFilters) {
            view.model->setFilterAttr(filter);
            view.filtered.push_back(read_back(*view.model));
        }
        view.model->setFilterAttr(LargeTreeModel::kShowAllFilter);
    }
    EXPECT_GT(rows, 0u);

    // The same input again, decoded as Quillon decodes it.
    for (View& view : views) {
        view.model->setAppendObserver(nullptr);
        view.model->clear();
    }
    // As a replay starts: the protocol state and what the first run left held back (its last
    // SOF), which would otherwise open the second run.
    io->parser->data_param_clear();
    resetHoldBackState();
    io->parser->rowsOnDemand = true;
    decode(input);
    for (View& view : views) {
        SCOPED_TRACE(std::string(view.name) + ", built on reading");
        const std::vector<std::string> readBack = read_back(*view.model);
        ASSERT_EQ(readBack.size(), view.appended.size());
        for (size_t i = 0; i < view.appended.size(); ++i)
            ASSERT_EQ(readBack[i], view.appended[i]) << "row " << i;
        for (size_t f = 0; f < kFilters.size(); ++f) {
            SCOPED_TRACE("filter word " + std::to_string(kFilters[f]));
            view.model->setFilterAttr(kFilters[f]);
            EXPECT_EQ(read_back(*view.model), view.filtered[f]);
        }
    }
    EXPECT_LT(views[0].model->rowFileBytes(), views[0].builtBytes)
        << "the Package View's rows keep their records in the packet file";
}

INSTANTIATE_TEST_SUITE_P(EveryInput, TwoPathTest, ::testing::ValuesIn(inputs()),
    [](const ::testing::TestParamInfo<Input>& info) { return info.param.name; });

// A transaction of token pid to endpoint ep of address 3 with n damaged data packets inside
// (each one of its packet rows), then data and an ACK: longer than a filed transaction may be
// (256 packets), or than the dispatch holds before it shows the transaction (1024).
std::vector<Bytes> long_transaction(unsigned char pid, unsigned ep, int n)
{
    std::vector<Bytes> packets { usb::sof(1), usb::token(pid, 3, ep) };
    Bytes damaged = usb::data(PID_DATA0, { 1, 2, 3 });
    damaged.back() ^= 0xFF; // its CRC16 no longer holds
    for (int i = 0; i < n; ++i)
        packets.push_back(damaged);
    packets.push_back(usb::data(PID_DATA1, { 4, 5 }));
    packets.push_back(usb::handshake(PID_ACK));
    packets.push_back(usb::sof(2));
    return packets;
}

INSTANTIATE_TEST_SUITE_P(LongTransactions, TwoPathTest,
    ::testing::Values(Input { "in_300", "", Scenario::Mixed, Speed::High, long_transaction(PID_IN, 1, 300) },
        Input { "in_1100", "", Scenario::Mixed, Speed::High, long_transaction(PID_IN, 1, 1100) },
        Input { "out_1100", "", Scenario::Mixed, Speed::High, long_transaction(PID_OUT, 2, 1100) },
        Input { "setup_1100", "", Scenario::Mixed, Speed::High, long_transaction(PID_SETUP, 0, 1100) }),
    [](const ::testing::TestParamInfo<Input>& info) { return info.param.name; });

// The rows of the transaction a packet belongs to are built while decoding once the packet file
// refuses one of its packets, from those of its packets the file took and the rest as they come;
// every row must still be the reference build's. The file is limited to a share of what the
// input needs, at many points, so that the refusal falls on tokens, data, handshakes, damaged
// packets and SPLITs alike (a short record may still fit after a long one was refused).
class RefusedPacketTest : public TwoPathTest
{
};

TEST_P(RefusedPacketTest, RowsOfTransactionsWithARefusedPacketAreTheReferenceRows)
{
    const Input& input = GetParam();
    if (!input.capture.empty() && !std::ifstream(capture_fixture(input.capture.c_str())).good())
        GTEST_SKIP() << "capture " << input.capture << " is missing";
    LargeTreeModel* models[] = { packageModel.get(), transfersModel.get(), dataModel.get(), parseModel.get() };
    auto clear_all = [&] {
        for (LargeTreeModel* model : models)
            model->clear();
        io->parser->data_param_clear();
    };

    io->parser->rowsOnDemand = false;
    decode(input);
    std::vector<std::vector<std::string>> reference;
    for (LargeTreeModel* model : models)
        reference.push_back(read_back(*model));
    clear_all();

    io->parser->rowsOnDemand = true;
    const uint64_t start = packet_file_used_bytes() != 0 ? packet_file_used_bytes() : kPacketFileHeaderSize;
    decode(input);
    const uint64_t needed = packet_file_used_bytes() - start;
    ASSERT_GT(needed, 0u);
    clear_all();

    constexpr uint64_t kLimits = 24;
    for (uint64_t k = 1; k <= kLimits; ++k) {
        // Spread over the input, each a few bytes off a multiple of the step so that the last
        // record taken differs in kind from limit to limit.
        const uint64_t limit = start + needed * k / (kLimits + 1) + (k * 7) % 31;
        SCOPED_TRACE(
            "packet file limited to " + std::to_string(limit) + " of " + std::to_string(start + needed) + " bytes");
        packet_file_set_limit(limit);
        decode(input);
        packet_file_set_limit(0);
        EXPECT_LE(packet_file_used_bytes(), limit);
        for (size_t v = 0; v < reference.size(); ++v) {
            SCOPED_TRACE("view " + std::to_string(v));
            const std::vector<std::string> readBack = read_back(*models[v]);
            ASSERT_EQ(readBack.size(), reference[v].size());
            for (size_t i = 0; i < readBack.size(); ++i)
                ASSERT_EQ(readBack[i], reference[v][i]) << "row " << i;
        }
        clear_all();
    }
}

INSTANTIATE_TEST_SUITE_P(SomeInputs, RefusedPacketTest,
    ::testing::Values(Input { "split_enum", "split-enum.pcap" }, Input { "bad_crcs", "bad-crcs.pcap" },
        Input { "iso_unambiguous", "iso-unambiguous.pcap" }, Input { "audio_High", "", Scenario::Audio, Speed::High }),
    [](const ::testing::TestParamInfo<Input>& info) { return info.param.name; });

} // namespace
