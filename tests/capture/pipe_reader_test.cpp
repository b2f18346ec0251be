// SPDX-License-Identifier: BSD-3-Clause
// The pipe reader against a real FIFO written by the test: record framing and sync search,
// the drop rules for lengths and sizes, descrambling and timestamps, records cut off by a
// writer that goes away, arbitrary write splits, and the process-wide reader's start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "capture/pipe_reader.h"
#include "capture/stream_format.h"
#include "tests/capture/capture_test_util.h"
#include "tests/capture/log_capture.h"
#include "tests/support/temp_cwd.h"

namespace
{

const Packet kSentinel = make_packet("\xD2", 0xFEDCBA9876543210ull);
const Packet kSof = make_packet(std::string("\xA5\x3F\x62", 3), 0x0000000100000002ull);
const Packet kData
    = make_packet(std::string("\xC3\x80\x06\x00\x01\x00\x00\x40\x00\xBB\x29", 11), 0x00000002FFFFFFFFull);

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return s;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A reader of its own on a fresh pipe in a temporary directory, stopped through its own flag.
class PipeReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        drain_queues();
        pipe_create(kPipeName);
        const int fd = pipe_open(kPipeName);
        ASSERT_GE(fd, 0) << strerror(errno);
        reader = std::make_unique<PipeReader>(fd, kTestKey, &stop);
        thread = std::thread([this] {
            data_package_handler(reader.get());
            finished = true;
        });
    }

    void TearDown() override
    {
        stop = 1;
        if (thread.joinable())
            thread.join();
        drain_queues();
    }

    // One writer: opens the pipe, writes everything, goes away.
    void send(const std::string& bytes)
    {
        const int fd = open_pipe_writer();
        ASSERT_GE(fd, 0) << strerror(errno);
        EXPECT_TRUE(write_all(fd, bytes));
        close(fd);
    }

    TempCwd cwd;
    LogCapture log;
    std::atomic<unsigned char> stop { 0 };
    std::atomic<bool> finished { false };
    std::unique_ptr<PipeReader> reader;
    std::thread thread;
};

struct FramingCase {
    const char* name;
    std::string stream; // written in one go, followed by the sentinel record
    std::vector<Packet> expected;
    const char* dropLog; // the drop line expected, or null when the stream drops nothing loudly
};

// Whole well-formed records, back to back, for hiding inside a longer payload.
std::string hiddenRecords(size_t bytes)
{
    std::string s;
    while (s.size() + good_record(kData).size() <= bytes)
        s += good_record(kData);
    return s + std::string(bytes - s.size(), 'x');
}

std::vector<FramingCase> framingCases()
{
    const std::string big = pattern(4096, 7);
    return {
        { "garbage_before_and_between",
            std::string("\0junkqrs", 8) + good_record(kSof) + "qqrsX\xff" + good_record(kData), { kSof, kData },
            nullptr },
        { "sync_after_extra_q", "q" + good_record(kSof), { kSof }, nullptr },
        { "sync_after_qr", "qr" + good_record(kSof), { kSof }, nullptr },
        { "sync_after_qrs", "qrs" + good_record(kSof), { kSof }, nullptr },
        { "length_8_reads_no_payload", "qrst" + le32(8) + good_record(kSof), { kSof }, nullptr },
        { "length_negative_reads_no_payload", "qrst" + le32(static_cast<uint32_t>(-4)) + good_record(kSof), { kSof },
            nullptr },
        // A record too long to accept is skipped whole: the records hidden in it never appear.
        { "oversized_record_hides_records",
            framed_record(5000, plain_payload(5, 4980, hiddenRecords(4980))) + good_record(kSof), { kSof },
            "record dropped: length 5000 exceeds 4116, skipped whole" },
        { "one_over_the_largest_hides_records",
            framed_record(4117, plain_payload(5, 4097, hiddenRecords(4097))) + good_record(kSof), { kSof },
            "record dropped: length 4117 exceeds 4116, skipped whole" },
        { "largest_skipped_length",
            framed_record(65536, plain_payload(5, 65516, hiddenRecords(65516))) + good_record(kSof), { kSof },
            "record dropped: length 65536 exceeds 4116, skipped whole" },
        // Past 64 KiB the length field itself is taken for damage: the search goes on at once.
        { "damaged_length_reads_no_payload", "qrst" + le32(65537) + good_record(kSof), { kSof },
            "record dropped: length 65537 exceeds 4116" },
        { "largest_record", good_record(make_packet(big, 99)), { make_packet(big, 99) }, nullptr },
        // The largest packet is delivered as one packet, whatever records its bytes look like.
        { "largest_packet_made_of_records", good_record(make_packet(hiddenRecords(4096), 98)),
            { make_packet(hiddenRecords(4096), 98) }, nullptr },
        { "length_shorter_than_header", framed_record(15, plain_payload(5, 1, "").substr(0, 7)) + good_record(kSof),
            { kSof }, "record dropped: length 15 is shorter than its 20-byte header" },
        { "negative_size", framed_record(24, plain_payload(5, -1, "abcd")) + good_record(kSof), { kSof },
            "record dropped: packet size -1 is negative" },
        { "size_beyond_bytes_carried", framed_record(23, plain_payload(5, 4, "abc")) + good_record(kSof), { kSof },
            "record dropped: packet size 4 exceeds the 3 bytes carried (length 23)" },
        { "size_above_4096", framed_record(4116, plain_payload(5, 4097, big)) + good_record(kSof), { kSof },
            "record dropped: packet size 4097 exceeds the 4096 bytes carried (length 4116)" },
        { "size_smaller_than_carried", framed_record(26, plain_payload(5, 2, "ab1234")), { make_packet("ab", 5) },
            nullptr },
        { "empty_packet", good_record(make_packet("", 7)), { make_packet("", 7) }, nullptr },
    };
}

void PrintTo(const FramingCase& c, std::ostream* os)
{
    *os << c.name;
}

class PipeReaderFramingTest : public PipeReaderTest, public ::testing::WithParamInterface<FramingCase>
{
};

TEST_P(PipeReaderFramingTest, DeliversExactlyTheWellFormedRecords)
{
    const FramingCase& c = GetParam();
    send(c.stream + good_record(kSentinel));
    EXPECT_EQ(take_live_until(kSentinel), c.expected);
    if (c.dropLog != nullptr) {
        EXPECT_EQ(log.count(c.dropLog), 1u);
        EXPECT_EQ(reader->pr_dropped.load(), 1u);
    } else {
        EXPECT_EQ(log.count("record dropped"), 0u);
        EXPECT_EQ(reader->pr_dropped.load(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PipeReaderFramingTest, ::testing::ValuesIn(framingCases()),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST_F(PipeReaderTest, DescramblesFourteenBytesAndTakesTheFirstWordAsUpperHalf)
{
    // Bytes from the third packet byte on are sent as they are; descrambling them would change them.
    const std::string packet("\x69\x82\x18\x5A\x00\xFF\x71", 7);
    const uint64_t timestamp = 0x1122334455667788ull;
    std::string payload = plain_payload(timestamp, 7, packet);
    ASSERT_EQ(payload.substr(0, 4), le32(0x11223344));
    send(framed_record(27, payload) + good_record(kSentinel));
    EXPECT_EQ(take_live_until(kSentinel), std::vector<Packet>({ make_packet(packet, timestamp) }));
}

TEST_F(PipeReaderTest, ReadsRecordsOfTheSharedRecordBuilder)
{
    unsigned char out[20 + 11];
    const size_t n = build_stream_record(out, kData.bytes.data(), 11, kData.timestamp, kTestKey);
    ASSERT_EQ(n, sizeof out);
    send(std::string(reinterpret_cast<char*>(out), n) + good_record(kSentinel));
    EXPECT_EQ(take_live_until(kSentinel), std::vector<Packet>({ kData }));
}

// A writer scrambling with another key: its records all fail their size check. That is told
// once per writer, and the next writer, with the right key, is read as usual.
TEST_F(PipeReaderTest, SaysOnceWhenNoRecordMatchesTheStreamKey)
{
    std::string stream;
    while (stream.size() < 20000)
        stream += good_record(kData, "another-key!");
    send(stream);
    ASSERT_TRUE(log.waitFor("no record matched the stream key in the first "));
    send(good_record(kSof) + good_record(kSentinel));
    // The first writer's end is queued as a marker, whenever the reader saw it go.
    std::vector<Packet> taken = take_live_until(kSentinel);
    taken.erase(std::remove(taken.begin(), taken.end(), live_end_marker()), taken.end());
    EXPECT_EQ(taken, std::vector<Packet>({ kSof }));
    EXPECT_EQ(log.count("no record matched the stream key"), 1u);
    EXPECT_TRUE(log.contains("is the capture program built with the same key?"));
    EXPECT_EQ(reader->pr_keyMismatches.load(), 1u);
    EXPECT_GT(reader->pr_dropped.load(), 500u);
}

// A short stream with the wrong key is judged when its writer goes away.
TEST_F(PipeReaderTest, JudgesAShortWrongKeyStreamWhenItsWriterLeaves)
{
    send(good_record(kData, "another-key!") + good_record(kData, "another-key!"));
    ASSERT_TRUE(log.waitFor("no record matched the stream key in the first 62 bytes"));
    EXPECT_EQ(reader->pr_keyMismatches.load(), 1u);
}

// A slow writer with the wrong key that stays: judged once its bytes have waited a second,
// without its going away and far short of the bytes that would decide otherwise.
TEST_F(PipeReaderTest, JudgesAQuietWrongKeyStreamByTheTimeItsBytesWaited)
{
    const int fd = open_pipe_writer();
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_TRUE(write_all(fd, good_record(kData, "another-key!") + good_record(kData, "another-key!")));
    EXPECT_TRUE(log.waitFor("no record matched the stream key in the first 62 bytes"));
    EXPECT_EQ(reader->pr_keyMismatches.load(), 1u);
    EXPECT_EQ(reader->pr_hangups.load(), 0u) << "judged only when the writer went";
    close(fd);
}

// Records refused for their length alone say nothing about the key: a stream that begins with
// more than 16 KiB of them and goes on with good records raises no key warning.
TEST_F(PipeReaderTest, OversizeRecordsAtTheStartAreNoKeyMismatch)
{
    std::string stream;
    const std::string oversize = framed_record(8 + kPayloadBufferSize + 100, std::string(kPayloadBufferSize + 100, 'x'));
    while (stream.size() < 20000)
        stream += oversize;
    send(stream + good_record(kSof) + good_record(kSentinel));
    std::vector<Packet> taken = take_live_until(kSentinel);
    taken.erase(std::remove(taken.begin(), taken.end(), live_end_marker()), taken.end());
    EXPECT_EQ(taken, std::vector<Packet>({ kSof }));
    ASSERT_TRUE(waitUntil([this] { return reader->pr_hangups.load() >= 1; }));
    EXPECT_EQ(log.count("no record matched the stream key"), 0u);
    EXPECT_EQ(reader->pr_keyMismatches.load(), 0u);
    EXPECT_GE(reader->pr_dropped.load(), 3u);
}

// Where the first writer stops inside its second record.
class PipeReaderCutOffTest : public PipeReaderTest, public ::testing::WithParamInterface<size_t>
{
};

// Each writer's records are a capture of their own, numbered from 0 as a capture file numbers
// its records: refused and cut-off records take no number.
TEST_F(PipeReaderTest, NumbersEachWritersRecordsFromZero)
{
    const std::string refused = framed_record(24, plain_payload(5, -1, "abcd"));
    send("junk" + good_record(kSof) + refused + good_record(kData) + good_record(kSof)
        + good_record(kData).substr(0, 9));
    ASSERT_TRUE(waitUntil([this] { return reader->pr_hangups.load() >= 1; })) << "the reader never saw the writer go";
    send(good_record(kData) + good_record(kSof) + good_record(kSentinel));
    const std::vector<Packet> taken = take_live_until(kSentinel);
    ASSERT_EQ(taken, std::vector<Packet>({ kSof, kData, kSof, live_end_marker(), kData, kSof }));
    const uint64_t expected[] = { 0, 1, 2, 0, 0, 1 };
    for (size_t i = 0; i < taken.size(); ++i) {
        if (i == 3)
            continue; // the end marker
        EXPECT_EQ(taken[i].index, expected[i]) << "record " << i;
    }
}

TEST_P(PipeReaderCutOffTest, DropsTheCutOffRecordAndDeliversTheNextWritersFirst)
{
    const std::string cut = good_record(kData);
    const size_t at = GetParam() < cut.size() ? GetParam() : cut.size() - 1;
    send(good_record(kSof) + cut.substr(0, at));
    ASSERT_TRUE(waitUntil([this] { return reader->pr_hangups.load() >= 1; })) << "the reader never saw the writer go";
    const Packet next = make_packet("\x2D\x00\x10", 3);
    send(good_record(next) + good_record(kSentinel));
    // The first writer's capture ended behind its last whole record.
    EXPECT_EQ(take_live_until(kSentinel), std::vector<Packet>({ kSof, live_end_marker(), next }));
}

// Inside the sync, after it, inside the length field, after it, inside the scrambled header,
// one byte short of the end.
INSTANTIATE_TEST_SUITE_P(CutPoints, PipeReaderCutOffTest, ::testing::Values(2, 4, 6, 8, 14, 1000));

struct SplitCase {
    const char* name;
    size_t records;
    size_t minChunk;
    size_t maxChunk;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class PipeReaderSplitTest : public PipeReaderTest, public ::testing::WithParamInterface<SplitCase>
{
};

TEST_P(PipeReaderSplitTest, DeliversEveryRecordWhateverTheWriteSizes)
{
    const SplitCase& c = GetParam();
    const unsigned seed = 20240607;
    std::mt19937_64 rng(seed);
    std::vector<Packet> expected;
    std::string stream;
    for (size_t i = 0; i < c.records; ++i) {
        // Mostly short packets as on a real bus, now and then one of the largest size.
        const size_t len = rng() % 16 == 0 ? rng() % 4097 : rng() % 70;
        const Packet p = make_packet(pattern(len, static_cast<unsigned>(i)), rng());
        expected.push_back(p);
        stream += good_record(p);
    }
    stream += good_record(kSentinel);

    std::thread writer([&] {
        std::mt19937 chunks(seed);
        const int fd = open_pipe_writer();
        if (fd < 0)
            return;
        for (size_t at = 0; at < stream.size();) {
            const size_t n = std::min(stream.size() - at, c.minChunk + chunks() % (c.maxChunk - c.minChunk + 1));
            if (!write_all(fd, stream.substr(at, n)))
                break;
            at += n;
        }
        close(fd);
    });
    const std::vector<Packet> got = take_live_until(kSentinel, std::chrono::seconds(60));
    writer.join();
    EXPECT_EQ(got.size(), expected.size()) << "seed " << seed;
    EXPECT_TRUE(got == expected) << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(WriteSizes, PipeReaderSplitTest,
    ::testing::Values(SplitCase { "byte_by_byte", 300, 1, 1 }, SplitCase { "small_writes", 5000, 1, 100 },
        SplitCase { "large_writes", 20000, 1000, 20000 },
        SplitCase { "writes_beyond_the_read_ahead", 20000, PipeReader::kAheadSize, 3 * PipeReader::kAheadSize }),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST_F(PipeReaderTest, IdlesWithoutWriterAndEndsOnItsStopFlag)
{
    ASSERT_TRUE(log.waitFor(">>>data_package_handler"));
    EXPECT_FALSE(finished.load());
    stop = 1;
    EXPECT_TRUE(waitUntil([this] { return finished.load(); }));
    EXPECT_TRUE(log.contains("data_package_handler exit!!!"));
    EXPECT_EQ(reader->pr_delivered.load(), 0u);
}

struct CreateCase {
    const char* name;
    const char* path;
    bool makeDirectory; // a directory of that name stands in the way
    bool makeFile; // an old regular file of that name
    const char* warning; // expected warning, or null
    bool fifoExpected;
};

void PrintTo(const CreateCase& c, std::ostream* os)
{
    *os << c.name;
}

class PipeCreateTest : public ::testing::TestWithParam<CreateCase>
{
};

TEST_P(PipeCreateTest, ReplacesTheOldFileOrLogsWhy)
{
    const CreateCase& c = GetParam();
    TempCwd cwd;
    LogCapture log;
    if (c.makeDirectory) {
        ASSERT_EQ(mkdir(c.path, 0755), 0);
    }
    if (c.makeFile) {
        FILE* f = fopen(c.path, "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    const mode_t oldMask = umask(022);
    pipe_create(c.path);
    umask(oldMask);
    struct stat st {
    };
    const bool exists = stat(c.path, &st) == 0;
    EXPECT_EQ(exists && S_ISFIFO(st.st_mode), c.fifoExpected);
    if (c.fifoExpected) {
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    if (c.warning != nullptr) {
        EXPECT_EQ(log.count(c.warning), 1u);
    } else {
        EXPECT_TRUE(log.lines().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeCreateTest,
    ::testing::Values(CreateCase { "fresh", "usbrawdata.tavlo", false, false, nullptr, true },
        CreateCase { "old_file_replaced", "usbrawdata.tavlo", false, true, nullptr, true },
        CreateCase { "directory_in_the_way", "usbrawdata.tavlo", true, false, "cannot remove the old pipe:", false },
        CreateCase { "folder_missing", "no/usbrawdata.tavlo", false, false, "cannot create the pipe:", false }),
    [](const ::testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

// What may stand at the pipe's name when the reader opens it, and what the reader makes of it:
// anything but our own private FIFO is replaced by one, and what cannot be replaced is refused
// without being read. Nothing outside the working directory is touched.
struct PlantedCase {
    const char* name;
    std::function<void()> plant; // makes what stands at kPipeName
    bool opened; // a FIFO of ours was opened
    const char* warning; // the line logged, or null
};

void PrintTo(const PlantedCase& c, std::ostream* os)
{
    *os << c.name;
}

class PipeOpenTest : public ::testing::TestWithParam<PlantedCase>
{
};

TEST_P(PipeOpenTest, OpensOnlyAPrivateFifoOfItsOwn)
{
    const PlantedCase& c = GetParam();
    TempCwd cwd;
    ASSERT_EQ(mkdir("outside", 0700), 0);
    {
        FILE* f = fopen("outside/victim", "w");
        ASSERT_NE(f, nullptr);
        fputs("keep", f);
        fclose(f);
    }
    c.plant();
    LogCapture log;
    const int fd = pipe_open(kPipeName);
    struct stat st {
    };
    if (c.opened) {
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        close(fd);
    } else {
        EXPECT_EQ(fd, -1);
    }
    if (c.warning != nullptr)
        EXPECT_TRUE(log.contains(c.warning)) << c.warning;
    else
        EXPECT_TRUE(log.lines().empty());
    ASSERT_EQ(stat("outside/victim", &st), 0);
    EXPECT_EQ(st.st_size, 4);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Planted, PipeOpenTest,
    ::testing::Values(PlantedCase { "own_fifo", [] { pipe_create(kPipeName); }, true, nullptr },
        PlantedCase { "regular_file",
            [] {
                FILE* f = fopen(kPipeName, "w");
                fputs("qrst", f);
                fclose(f);
            },
            true, "pipe usbrawdata.tavlo refused (it is not a named pipe): replacing it" },
        PlantedCase { "symlink_to_a_file", [] { ASSERT_EQ(symlink("outside/victim", kPipeName), 0); }, true,
            "pipe usbrawdata.tavlo refused (it is a symbolic link): replacing it" },
        PlantedCase { "symlink_to_a_fifo",
            [] {
                ASSERT_EQ(mkfifo("outside/fifo", 0600), 0);
                ASSERT_EQ(symlink("outside/fifo", kPipeName), 0);
            },
            true, "(it is a symbolic link): replacing it" },
        PlantedCase { "fifo_open_to_others",
            [] {
                ASSERT_EQ(mkfifo(kPipeName, 0600), 0);
                ASSERT_EQ(chmod(kPipeName, 0666), 0);
            },
            true, "(other users may open it (mode 666)): replacing it" },
        PlantedCase { "fifo_of_another_user",
            [] {
                ASSERT_EQ(mkfifo(kPipeName, 0600), 0);
                if (geteuid() != 0)
                    GTEST_SKIP() << "giving a FIFO to another user needs root";
                ASSERT_EQ(chown(kPipeName, 65534, 65534), 0);
            },
            true, "(it belongs to user 65534): replacing it" },
        PlantedCase { "directory_that_cannot_be_replaced", [] { ASSERT_EQ(mkdir(kPipeName, 0700), 0); }, false,
            "pipe usbrawdata.tavlo refused (it is not a named pipe): not read" }),
    [](const ::testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

TEST(ProcessPipeReaderTest, DeliversLiveRecordsAndMarksThemForRecording)
{
    TempCwd cwd;
    LogCapture log;
    drain_queues();
    recordFlag = 0;
    pipe_create(kPipeName);
    d_m_stopFlag = 0;
    setenv("QUILLON_STREAM_KEY", kTestKey, 1);
    std::string error;
    EXPECT_TRUE(data_package_proc(kPipeName, error)) << error;
    unsetenv("QUILLON_STREAM_KEY");
    EXPECT_TRUE(log.contains(">>>>>>>>>>>>>>>>>>>>>Thread start!!!"));

    const int fd = open_pipe_writer();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(write_all(fd, good_record(kSof) + good_record(kSentinel)));
    close(fd);
    EXPECT_EQ(take_live_until(kSentinel), std::vector<Packet>({ kSof }));
    EXPECT_EQ(recordFlag.load(), 1);

    // Nothing in the system stops this reader; the flag still ends it, so the test leaves no
    // thread polling a removed pipe.
    d_m_stopFlag = 1;
    EXPECT_TRUE(log.waitFor("data_package_handler exit!!!"));
}

// A reader that cannot start says why, naming the pipe, and the process goes on: the window
// tells the user in a dialog, quillon-cli in one line.
TEST(ProcessPipeReaderTest, ARefusedPipeOrKeyIsReportedNotFatal)
{
    TempCwd cwd;
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* key;
        const char* says;
    };
    const Case cases[] = {
        { "no pipe", [] {}, kTestKey, "usbrawdata.tavlo: the pipe is refused: No such file or directory" },
        // What can be removed is replaced by our own pipe; a folder cannot.
        { "a folder", [] { mkdir(kPipeName, 0700); }, kTestKey, "usbrawdata.tavlo: the pipe is refused: it is not a named pipe" },
        { "a key of the wrong length", [] { pipe_create(kPipeName); }, "short",
            "the stream key is refused: stream key from QUILLON_STREAM_KEY must be exactly 12" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(kPipeName);
        rmdir(kPipeName);
        c.plant();
        setenv("QUILLON_STREAM_KEY", c.key, 1);
        std::string error;
        const bool started = data_package_proc(kPipeName, error);
        unsetenv("QUILLON_STREAM_KEY");
        if (started) {
            d_m_stopFlag = 1;
            ADD_FAILURE() << "the reader started";
            continue;
        }
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

} // namespace
