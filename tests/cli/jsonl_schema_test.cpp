// SPDX-License-Identifier: BSD-3-Clause
// The jsonl rows against their documented schema (docs/jsonl.schema.json): every row of every
// shared capture is valid, its typed packet fields are the capture's own (the timestamp and PID
// of the packet at its index), and its frame numbers are tshark's.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "storage/capture_files.h"
#include "tests/cli/capture_bytes.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/temp_cwd.h"

namespace
{

namespace fs = std::filesystem;

TEST(CliJsonl, EveryRowOfEverySharedCaptureFollowsTheSchema)
{
    if (!program_on_path("python3") || run_program("python3", { "-c", "import jsonschema" }).status != 0)
        GTEST_SKIP() << "python3 with jsonschema (python3-jsonschema) is needed to check the rows";
    const std::string dir = capture_fixture("");
    if (!fs::is_directory(dir))
        GTEST_SKIP() << "no shared captures at " << dir;
    TempCwd cwd;
    const std::string schema = std::string(QUILLON_SOURCE_DIR) + "/docs/jsonl.schema.json";
    const std::string checker = std::string(QUILLON_SOURCE_DIR) + "/tests/cli/check_jsonl.py";
    int captures = 0;
    size_t damagedRows = 0;
    size_t deviceRows = 0;
    for (const std::string& file : shared_pcap_captures()) {
        SCOPED_TRACE(fs::path(file).filename().string());
        ++captures;
        std::ofstream packets("packets.txt");
        read_capture_file_detailed(file, [&packets](const CapturePacket& p) {
            packets << p.index << ' ' << p.timestampNs << ' ' << (p.len == 0 ? 0 : unsigned(p.bytes[0])) << '\n';
            return true;
        });
        packets.close();
        // The four views, and the device tree, which --view all leaves out.
        for (const char* view : { "all", "devices" }) {
            SCOPED_TRACE(view);
            const CliRun run = run_cli({ "decode", file, "--format", "jsonl", "--view", view });
            ASSERT_EQ(run.status, 0) << run.err;
            write_bytes("rows.jsonl", Bytes(run.out.begin(), run.out.end()));
            const CliRun check = run_program("python3", { checker, schema, "rows.jsonl", "packets.txt" });
            ASSERT_EQ(check.status, 0) << check.err;
            // Every row was checked, and most rows of the views name a packet whose fields were
            // compared.
            std::istringstream counts(check.out);
            size_t rows = 0;
            size_t typed = 0;
            counts >> rows >> typed;
            EXPECT_EQ(rows, text_lines(run.out).size());
            if (std::string(view) == "all") {
                EXPECT_GT(typed, rows / 2);
            }
            for (const std::string& line : text_lines(run.out))
                damagedRows += line.find("\"damaged\": true") != std::string::npos ? 1 : 0;
            deviceRows += std::string(view) == "devices" ? rows : 0;
        }
    }
    EXPECT_GE(captures, 5);
    // The captures hold damaged packets and enumerations, so both kinds of row were checked.
    EXPECT_GT(damagedRows, 0u);
    EXPECT_GT(deviceRows, 0u);
}

// Every Package View row's frame is the number tshark gives the record whose bytes it shows, and
// no frame is shown twice: a user can go from a Wireshark frame to the same packet here.
TEST(CliJsonl, FramesAreTsharksFrameNumbers)
{
    if (!program_on_path("python3") || !program_on_path("tshark"))
        GTEST_SKIP() << "python3 and tshark are needed to compare frame numbers";
    const std::string dir = capture_fixture("");
    if (!fs::is_directory(dir))
        GTEST_SKIP() << "no shared captures at " << dir;
    TempCwd cwd;
    const std::string checker = std::string(QUILLON_SOURCE_DIR) + "/tests/cli/check_frames.py";
    int captures = 0;
    for (const std::string& file : shared_pcap_captures()) {
        SCOPED_TRACE(fs::path(file).filename().string());
        ++captures;
        const CliRun run = run_cli({ "decode", file, "--view", "package", "--format", "jsonl" });
        ASSERT_EQ(run.status, 0) << run.err;
        write_bytes("rows.jsonl", Bytes(run.out.begin(), run.out.end()));
        const CliRun frames = run_program("tshark", { "-r", file, "-T", "json", "-x" });
        ASSERT_EQ(frames.status, 0) << frames.err;
        write_bytes("frames.json", Bytes(frames.out.begin(), frames.out.end()));
        const CliRun check = run_program("python3", { checker, "rows.jsonl", "frames.json" });
        ASSERT_EQ(check.status, 0) << check.err << check.out;
        size_t rows = 0;
        std::istringstream(check.out) >> rows;
        EXPECT_GT(rows, 0u);
    }
    EXPECT_GE(captures, 5);
}

} // namespace
