// SPDX-License-Identifier: BSD-3-Clause
// The pipeline fixture: models set as the dispatch's globals, the pipeline object, and the
// readers of what the models received.
#include "tests/capture/pipeline_fixture.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "capture/view_models.h"
#include "storage/dataio.h"
#include "storage/little_endian.h"

std::vector<Packet> read_capture_file(const std::string& path)
{
    std::vector<Packet> packets;
    HierarchyData* file = open_capture_data_file(path.c_str());
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr)
        return packets;
    unsigned char header[kHdRecordHeaderSize];
    while (read_data_file(file, header, kHdRecordHeaderSize) == static_cast<int>(kHdRecordHeaderSize)) {
        const uint32_t len = le_load_u32(header);
        Packet p;
        p.timestamp = le_load_u64(header + 4);
        p.bytes.resize(len);
        if (len > 0 && read_data_file(file, p.bytes.data(), static_cast<int>(len)) != static_cast<int>(len)) {
            ADD_FAILURE() << path << ": record " << packets.size() << " cut off";
            break;
        }
        packets.push_back(std::move(p));
    }
    close_capture_file(file);
    return packets;
}

void PipelineFixture::SetUp()
{
    drain_queues();
    packageModel = std::make_unique<LargeTreeModel>("transfer_value.tavlo", "transfer_index.tavlo");
    transfersModel = std::make_unique<LargeTreeModel>();
    dataModel = std::make_unique<LargeTreeModel>("cData.tavlo", "cIndex.tavlo");
    parseModel = std::make_unique<LargeTreeModel>("parse_value.tavlo", "parse_index.tavlo");
    packageViewModel = packageModel.get();
    transfersViewModel = transfersModel.get();
    dataViewModel = dataModel.get();
    enumerationViewModel = parseModel.get();
    io = std::make_unique<interface_io>(nullptr, [this](const unsigned char*, unsigned long, unsigned long timestamp) {
        {
            std::lock_guard<std::mutex> lock(timestampsLock);
            timestamps.push_back(timestamp);
        }
        dispatched.fetch_add(1);
    });
}

void PipelineFixture::TearDown()
{
    io.reset();
    packageViewModel = nullptr;
    transfersViewModel = nullptr;
    dataViewModel = nullptr;
    enumerationViewModel = nullptr;
    drain_queues();
}

void PipelineFixture::stopConsumer()
{
    if (!io->isRunning())
        return;
    io->stopThread();
    ASSERT_TRUE(io->wait(10000)) << "the consumer did not stop";
}

void PipelineFixture::feed(const std::vector<Bytes>& packets)
{
    stopConsumer();
    for (const Bytes& p : packets) {
        io->data_handler(p.data(), p.size(), nextTimestamp);
        nextTimestamp += 1000;
    }
}

bool PipelineFixture::waitForDispatched(uint64_t n)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        bool empty;
        {
            std::lock_guard<std::mutex> lock(mtx);
            empty = buffer.empty() && replay_buffer.empty();
        }
        if (dispatched.load() >= n && empty)
            break;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The observer runs as a packet's dispatch begins: the consumer is done with the last one
    // once it has left its loop.
    io->stopThread();
    return io->wait(10000);
}

void PipelineFixture::resumeConsumer()
{
    ASSERT_FALSE(io->isRunning());
    io->start(QThread::InheritPriority);
}

std::vector<uint64_t> PipelineFixture::dispatchedTimestamps()
{
    std::lock_guard<std::mutex> lock(timestampsLock);
    return timestamps;
}

std::vector<std::string> PipelineFixture::rows(LargeTreeModel* model)
{
    return dump_model_rows(*model, model == enumerationViewModel ? RowFields::Triples : RowFields::Pairs);
}

std::vector<std::string> PipelineFixture::transferOutline() const
{
    std::vector<std::string> outline;
    visit_model_rows(*transfersModel, RowFields::Pairs, [&](const DumpedRow& row) {
        std::string line;
        for (size_t i = 0; i < row.path.size(); ++i)
            line += (i ? "." : "") + std::to_string(row.path[i]);
        const bool packetRow = !row.info.empty() && row.info.front().key == "Package" && !row.values.empty();
        if (packetRow) {
            line += " " + row.values.front().key;
        } else {
            char attr[16];
            std::snprintf(attr, sizeof(attr), " [%08X]", row.attr);
            line += " " + (row.info.empty() ? std::string("(no info)") : row.info.front().key) + attr;
        }
        outline.push_back(line);
    });
    return outline;
}
