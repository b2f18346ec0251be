// SPDX-License-Identifier: BSD-3-Clause
// Throughput of the capture path: the benchmark thread writes framed records into a real FIFO,
// the pipe reader finds and queues them and a consumer drains the live queue as the consumer
// thread does. A second pair compares queueing one record per lock with one batch per lock.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "capture/packet_queue.h"
#include "capture/pipe_reader.h"
#include "capture/stream_format.h"

namespace
{

const char kKey[] = "Bench-Key-12";

// Drains the live queue as the consumer thread does, counting packets until told to stop.
class Drain
{
public:
    Drain()
        : m_thread([this] {
            auto batch = std::make_unique<TakenBatch>();
            while (consumer_take(*batch, &m_stop)) {
                for (size_t i = 0; i < batch->count; ++i) {
                    packet_release(batch->entries[i]);
                    consumer_finished_one();
                }
                m_count.fetch_add(batch->count, std::memory_order_relaxed);
            }
        })
    {
    }

    ~Drain()
    {
        {
            std::lock_guard<std::mutex> lock(mtx);
            m_stop = true;
        }
        cv_consumer.notify_all();
        m_thread.join();
    }

    void waitFor(uint64_t n) const
    {
        while (m_count.load(std::memory_order_relaxed) < n)
            std::this_thread::yield();
    }

private:
    std::atomic<bool> m_stop { false };
    std::atomic<uint64_t> m_count { 0 };
    std::thread m_thread;
};

// One chunk of well-formed records of packetLen bytes, about 64 KiB long.
std::string recordChunk(size_t packetLen, size_t& recordsInChunk)
{
    std::vector<unsigned char> packet(packetLen);
    for (size_t i = 0; i < packetLen; ++i)
        packet[i] = static_cast<unsigned char>(i * 13);
    std::vector<unsigned char> record(20 + packetLen);
    const size_t recordLen = build_stream_record(record.data(), packet.data(), static_cast<int>(packetLen), 1, kKey);
    recordsInChunk = std::max<size_t>(1, 65536 / recordLen);
    std::string chunk;
    for (size_t i = 0; i < recordsInChunk; ++i)
        chunk.append(reinterpret_cast<const char*>(record.data()), recordLen);
    return chunk;
}

void BM_PipeToLiveQueue(benchmark::State& state)
{
    const size_t packetLen = static_cast<size_t>(state.range(0));
    const size_t recordsPerIteration = static_cast<size_t>(state.range(1));
    char dirTemplate[] = "/tmp/quillon-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string path = std::string(dirTemplate) + "/" + kPipeName;
    pipe_create(path.c_str());
    std::atomic<unsigned char> stop { 0 };
    PipeReader reader(pipe_open(path.c_str()), kKey, &stop);
    std::thread readerThread(data_package_handler, &reader);
    const int out = open(path.c_str(), O_WRONLY);

    size_t recordsInChunk = 0;
    const std::string chunk = recordChunk(packetLen, recordsInChunk);
    const size_t chunks = (recordsPerIteration + recordsInChunk - 1) / recordsInChunk;
    uint64_t sent = 0;
    {
        Drain drain;
        for (auto _ : state) {
            for (size_t c = 0; c < chunks; ++c) {
                for (size_t done = 0; done < chunk.size();) {
                    const ssize_t n = write(out, chunk.data() + done, chunk.size() - done);
                    if (n <= 0) {
                        state.SkipWithError("write failed");
                        break;
                    }
                    done += static_cast<size_t>(n);
                }
            }
            sent += chunks * recordsInChunk;
            drain.waitFor(sent);
        }
    }
    close(out);
    stop = 1;
    readerThread.join();
    std::filesystem::remove_all(dirTemplate);
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"]
        = benchmark::Counter(static_cast<double>(sent * (20 + packetLen)) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PipeToLiveQueue)
    ->ArgNames({ "packet_bytes", "records" })
    ->Args({ 3, 2000000 })
    ->Args({ 512, 200000 })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Queue cost alone: n small packets pushed one per lock, as a byte-by-byte reader must, or in
// batches of 2048 per lock, as the reader does with one read of the pipe.
void BM_QueuePush(benchmark::State& state)
{
    const bool batched = state.range(0) != 0;
    const size_t n = 1000000;
    const size_t batchSize = 2048;
    const unsigned char packet[3] = { 0xA5, 0x01, 0x02 };
    uint64_t pushed = 0;
    {
        Drain drain;
        std::vector<DataPacket> batch;
        batch.reserve(batchSize);
        for (auto _ : state) {
            if (batched) {
                for (size_t i = 0; i < n; i += batchSize) {
                    for (size_t j = 0; j < batchSize && i + j < n; ++j)
                        batch.push_back(DataPacket { new unsigned char[3] { packet[0], packet[1], packet[2] }, 3, j, j });
                    producer_batch(batch.data(), batch.size());
                    batch.clear();
                }
            } else {
                for (size_t i = 0; i < n; ++i)
                    producer(packet, 3, i);
            }
            pushed += n;
            drain.waitFor(pushed);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(pushed));
}

BENCHMARK(BM_QueuePush)->ArgName("batched")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
