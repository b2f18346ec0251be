// A live capture end to end: the simulated capture program writes into the pipeline's own pipe,
// and every record comes out as rows in the models and as a record in the capture data file.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <unistd.h>

#include "decoder/dataparse.h"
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

INSTANTIATE_TEST_SUITE_P(
    Scenarios, LiveCaptureTest, ::testing::ValuesIn(kLiveCases), [](const ::testing::TestParamInfo<LiveCase>& info) {
        return std::string(info.param.scenario) + "_" + info.param.speed;
    });

} // namespace
