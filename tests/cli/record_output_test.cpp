// SPDX-License-Identifier: BSD-3-Clause
// The printing path against the rendered rows over whole captures: every row of every view of the
// shared real captures and of every simulated scenario at every speed, laid out straight from its
// stored record (on the calling thread and on worker threads, in batches), must be byte for byte
// what laying out the row rendered to strings gives, typed jsonl fields and all.
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "capture/interface.h"
#include "cli/cli_options.h"
#include "cli/headless_pipeline.h"
#include "cli/row_output.h"
#include "decoder/dataparse.h"
#include "sim/traffic.h"
#include "tests/cli/capture_bytes.h"
#include "tests/support/temp_cwd.h"
#include "views/largetreemodel.h"
#include "views/model_dump.h"

namespace
{

namespace fs = std::filesystem;

// The pipeline's models and consumer need an application object; one for the whole binary.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "cli_record_output_test";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// A writer into a file of its own (a real file descriptor, as standard output has), read back
// once the writer has flushed.
class FileWriter
{
public:
    FileWriter(const std::string& path, CliFormat format, const PacketLookup& lookup, int workers)
        : m_path(path)
        , m_file(std::fopen(path.c_str(), "w"))
        , m_writer(std::make_unique<RowWriter>(m_file, format, lookup, workers))
    {
    }
    ~FileWriter()
    {
        m_writer.reset();
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    RowWriter& writer() { return *m_writer; }
    std::string text()
    {
        EXPECT_TRUE(m_writer->flush());
        std::fflush(m_file);
        const Bytes bytes = read_bytes(m_path);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    std::string m_path;
    FILE* m_file;
    std::unique_ptr<RowWriter> m_writer;
};

struct Totals {
    size_t rows = 0;
    size_t typed = 0; // jsonl rows that name a packet the lookup knew
};

// Decodes packets through the window's pipeline and compares, for every view and both formats,
// the record path on the calling thread and on three workers with the rendered rows' path.
void comparePaths(const std::vector<Packet>& packets, Totals& totals)
{
    TempCwd cwd;
    HeadlessPipeline pipeline;
    dataParse* parser = pipeline.io().parser;
    parser->PackageClear();
    for (const Packet& p : packets)
        parser->loadPacketCopy(p.bytes.data(), static_cast<int>(p.bytes.size()), static_cast<unsigned long>(p.ts));
    ASSERT_TRUE(pipeline.replayToEnd());
    // As decode's: the packet's position, its stored timestamp and its PID.
    const PacketLookup lookup = packet_file_lookup(parser->PackageTimeOrigin());
    for (const unsigned view : { kViewPackage, kViewTransfers, kViewData, kViewParse }) {
        for (const CliFormat format : { CliFormat::Text, CliFormat::Jsonl }) {
            SCOPED_TRACE(std::string(cli_view_word(view)) + (format == CliFormat::Text ? " text" : " jsonl"));
            FileWriter alone("alone.out", format, lookup, 0);
            FileWriter workers("workers.out", format, lookup, 3);
            FileWriter rendered("rendered.out", format, lookup, 0);
            const size_t rows = visit_model_records(*pipeline.model(view), [&](const VisitedRecord& row) {
                alone.writer().record(view, row);
                workers.writer().record(view, row);
                rendered.writer().row(view, dumped_row_of(row, cli_view_fields(view)));
            });
            const std::string expected = rendered.text();
            EXPECT_EQ(static_cast<size_t>(std::count(expected.begin(), expected.end(), '\n')), rows);
            EXPECT_TRUE(alone.text() == expected) << "the record path differs from the rendered rows";
            EXPECT_TRUE(workers.text() == expected) << "the workers' lines differ from the rendered rows";
            // The rows built on reading, built by the workers themselves as decode prints them.
            FileWriter named("named.out", format, lookup, 3);
            LargeTreeModel& model = *pipeline.model(view);
            visit_model_root_records(
                model, 0, model.rowCount(0), [&](const VisitedRecord& row) { named.writer().record(view, row); },
                nullptr, BuiltRows::Named);
            EXPECT_TRUE(named.text() == expected) << "rows the workers built differ from the rendered rows";
            totals.rows += rows;
            if (format == CliFormat::Jsonl) {
                for (size_t at = expected.find("\"index\": "); at != std::string::npos;
                     at = expected.find("\"index\": ", at + 1))
                    ++totals.typed;
            }
        }
    }
    pipeline.finishNow();
}

TEST(RecordOutput, EverySharedCaptureLaysOutAsItsRenderedRows)
{
    ensureApplication();
    const std::string dir = capture_fixture("");
    if (!fs::is_directory(dir))
        GTEST_SKIP() << "no shared captures at " << dir;
    int captures = 0;
    Totals totals;
    for (const std::string& file : shared_pcap_captures()) {
        SCOPED_TRACE(fs::path(file).filename().string());
        ++captures;
        bool whole = false;
        const std::vector<Packet> packets = packets_of(file, &whole);
        ASSERT_TRUE(whole);
        comparePaths(packets, totals);
    }
    EXPECT_GE(captures, 5);
    EXPECT_GT(totals.typed, totals.rows / 8);
}

// Every scenario at every speed it runs at: enough packets for several worker batches (2048 rows
// each) in the busy ones, damaged packets in noise, the largest payloads in flood. One test per
// scenario, so that each stays short under a sanitizer and they run side by side.
class RecordOutputScenario : public ::testing::TestWithParam<Scenario>
{
};

TEST_P(RecordOutputScenario, LaysOutAsItsRenderedRows)
{
    ensureApplication();
    const Scenario scenario = GetParam();
    Totals totals;
    size_t compared = 0;
    for (const Speed speed : { Speed::Low, Speed::Full, Speed::High }) {
        if (!scenario_supports_speed(scenario, speed))
            continue;
        SCOPED_TRACE(std::string(scenario_name(scenario)) + " at speed " + std::to_string(int(speed)));
        TrafficGenerator generator(scenario, speed, 11);
        auto event = std::make_unique<SimEvent>();
        std::vector<Packet> packets;
        while (packets.size() < 2500 && generator.next(*event)) {
            if (event->kind == SimEventKind::Packet)
                packets.push_back(Packet { Bytes(event->bytes, event->bytes + event->len), event->timestamp_ns });
        }
        compared += packets.size();
        comparePaths(packets, totals);
    }
    ASSERT_GT(compared, 0u);
    EXPECT_GT(totals.rows, 0u);
    EXPECT_GT(totals.typed, totals.rows / 8);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RecordOutputScenario,
    ::testing::Values(Scenario::Mixed, Scenario::Enum, Scenario::Mouse, Scenario::Storage, Scenario::Noise,
        Scenario::Stress, Scenario::Flood, Scenario::Babble, Scenario::Audio, Scenario::Cdc, Scenario::Uac,
        Scenario::Hub, Scenario::Dfu, Scenario::Keyboard),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(scenario_name(info.param)); });

} // namespace
