// SPDX-License-Identifier: BSD-3-Clause
// A live capture end to end: the simulated capture program writes into the pipeline's own pipe,
// and every record comes out as rows in the models and as a record in the capture data file.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "capture/stream_format.h"
#include "decoder/dataparse.h"
#include "decoder/packet_check.h"
#include "tests/capture/pipeline_fixture.h"

namespace
{

std::string sniffer_path()
{
    return std::string(QUILLON_BUILD_DIR) + "/sim/usb_sniffer";
}

struct LiveCase {
    const char* scenario;
    const char* speed;
    int count; // records usb_sniffer writes
    bool dataRows; // whether the Data View gets rows: data on endpoints other than 0
};

void PrintTo(const LiveCase& c, std::ostream* os)
{
    *os << c.scenario << "-" << c.speed;
}

// The enumeration only talks to endpoint 0, so it leaves the Data View empty; the mouse's
// interrupt reports after its enumeration reach it.
const LiveCase kLiveCases[] = {
    { "enum", "fs", 4000, false },
    { "mouse", "fs", 4000, true },
};

class LiveCaptureTest : public PipelineFixture, public ::testing::WithParamInterface<LiveCase>
{
};

TEST_P(LiveCaptureTest, EveryRecordIsDecodedIntoTheModelsAndRecorded)
{
    const LiveCase& c = GetParam();
    if (access(sniffer_path().c_str(), X_OK) != 0)
        GTEST_SKIP() << "usb_sniffer is not built at " << sniffer_path();
    QProcess sniffer;
    sniffer.start(QString::fromStdString(sniffer_path()),
        QStringList { "-s", c.speed, "-c", "-f", QString::fromLatin1(kPipeName), "--scenario", c.scenario, "--rate",
            "max", "--count", QString::number(c.count) });
    ASSERT_TRUE(sniffer.waitForFinished(60000)) << "usb_sniffer did not finish";
    ASSERT_EQ(sniffer.exitCode(), 0) << sniffer.readAllStandardError().toStdString();
    ASSERT_TRUE(waitForDispatched(c.count)) << "dispatched " << dispatched.load() << " of " << c.count;
    EXPECT_EQ(dispatched.load(), static_cast<uint64_t>(c.count));

    EXPECT_GT(packageModel->rowCount(0), 0);
    EXPECT_GT(parseModel->rowCount(0), 0);
    EXPECT_EQ(dataModel->rowCount(0) > 0, c.dataRows);
    const std::vector<std::string> transfers = rows(transfersModel.get());
    ASSERT_FALSE(transfers.empty());
    EXPECT_EQ(transfers[0].find("0 [00000000] CTRL Transfer="), 0u) << "the first GET_DESCRIPTOR, to address 0";

    io->parser->close_data_file();
    const std::vector<Packet> recorded = read_capture_file("data/capusbdata.tavlo");
    const std::vector<uint64_t> seen = dispatchedTimestamps();
    ASSERT_EQ(recorded.size(), static_cast<size_t>(c.count));
    ASSERT_EQ(seen.size(), recorded.size());
    for (size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(recorded[i].timestamp, seen[i]) << "record " << i;
}

class LiveCaptureEndTest : public PipelineFixture
{
};

// When the capture program goes away (Stop Trace kills it, or it ends) the live capture has
// ended once the pipe has drained: the control transfer still open after its SETUP stage, and
// its transaction, are shown as the replay of the same packets would show them.
TEST_F(LiveCaptureEndTest, TheTransferOpenWhenTheWriterGoesIsShown)
{
    std::string key;
    std::string error;
    ASSERT_TRUE(load_stream_key(key, error)) << error;
    const std::vector<Bytes> packets = { usb::token(PID_SETUP, 3, 0),
        usb::data(PID_DATA0, usb::request(0x80, 6, 0x0100, 0, 18)), usb::handshake(PID_ACK), usb::token(PID_IN, 3, 0) };
    const int fd = open_pipe_writer();
    ASSERT_GE(fd, 0);
    uint64_t ts = 1000;
    for (const Bytes& p : packets) {
        unsigned char record[64];
        const size_t n = build_stream_record(record, p.data(), static_cast<int>(p.size()), ts += 1000, key.c_str());
        ASSERT_EQ(write(fd, record, n), static_cast<ssize_t>(n));
    }
    close(fd);
    ASSERT_TRUE(waitForDispatched(packets.size()));
    // The end marker follows the last record; the consumer handles it after the last dispatch.
    resumeConsumer();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The row stands from its first transaction on; the end completes its text.
    while (transfersModel->settledRows(transfersModel->rowCount(0)) < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stopConsumer();
    EXPECT_EQ(transferOutline(),
        (std::vector<std::string> { "0 CTRL Transfer [03000000]", "0.0 SETUP Transaction [03000800]", "0.0.0 Setup",
            "0.0.1 Data0", "0.0.2 Ack", "0.1 IN Transaction [03008008]", "0.1.0 In" }));
    const std::vector<std::string> shown = rows(transfersModel.get());
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown[0].find("Package=1 ~ 4 | Duration= 3.000 us    | Dir=↑ || Standard Req=Get Descriptor | Addr=3 | "
                            "Point=0 | State=open"),
        std::string::npos)
        << shown[0];
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, LiveCaptureTest, ::testing::ValuesIn(kLiveCases), [](const ::testing::TestParamInfo<LiveCase>& info) {
        return std::string(info.param.scenario) + "_" + info.param.speed;
    });

} // namespace
