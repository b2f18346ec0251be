// The jsonl rows against their documented schema (docs/jsonl.schema.json): every row of every
// shared capture is valid, and its typed packet fields are the capture's own (the timestamp
// and PID of the packet at its index).
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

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
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".pcap" && ext != ".pcapng")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++captures;
        std::ofstream packets("packets.txt");
        for (const Packet& p : packets_of(entry.path().string()))
            packets << p.ts << ' ' << (p.bytes.empty() ? 0 : unsigned(p.bytes[0])) << '\n';
        packets.close();
        // The four views, and the device tree, which --view all leaves out.
        for (const char* view : { "all", "devices" }) {
            SCOPED_TRACE(view);
            const CliRun run = run_cli({ "decode", entry.path().string(), "--format", "jsonl", "--view", view });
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
            if (std::string(view) == "all")
                EXPECT_GT(typed, rows / 2);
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

} // namespace
