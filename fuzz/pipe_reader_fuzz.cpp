// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: the pipe reader. The first byte chooses the stream: raw bytes as they are, or
// structured records (the rest split into packets, each framed as usb_sniffer frames it, with
// the input's bytes as garbage between some of them). Raw streams must never yield a packet
// above 4,096 bytes; structured ones must yield exactly their packets, in order.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "capture/packet_queue.h"
#include "capture/pipe_reader.h"
#include "capture/stream_format.h"
#include "fuzz/fuzz_pipeline.h"

namespace
{

// The build's key, so that the seeds written by usb_sniffer read as real streams.
const std::string& key()
{
    static const std::string k = [] {
        std::string key;
        std::string error;
        if (!load_stream_key(key, error))
            std::abort();
        return key;
    }();
    return k;
}

std::vector<std::vector<unsigned char>> takeAll()
{
    std::vector<std::vector<unsigned char>> out;
    std::lock_guard<std::mutex> lock(mtx);
    while (!buffer.empty()) {
        DataPacket e = queue_pop_locked(buffer);
        // The end marker queued when the writer went away carries no packet.
        if (e.data != nullptr || e.len == 0)
            out.emplace_back(e.data, e.data + e.len);
        packet_release(e);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool structured = data[0] & 1;
    std::vector<unsigned char> stream;
    std::vector<std::vector<unsigned char>> sent;
    if (structured) {
        std::vector<unsigned char> record(20 + kMaxPacketBytes);
        size_t index = 0;
        fuzz_split_packets(data + 1, size - 1, [&](const unsigned char* p, size_t n) {
            // Garbage without a 'q' before every third record: it can never fake a sync.
            if (index++ % 3 == 2)
                for (size_t i = 0; i < n && i < 8; ++i)
                    stream.push_back(p[i] == 'q' ? 'x' : p[i]);
            const size_t len = build_stream_record(record.data(), p, static_cast<int>(n), index, key().c_str());
            stream.insert(stream.end(), record.begin(), record.begin() + static_cast<long>(len));
            sent.emplace_back(p, p + n);
        });
    } else {
        stream.assign(data + 1, data + size);
    }
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    std::atomic<unsigned char> stop { 0 };
    PipeReader reader(fds[0], key(), &stop);
    std::thread reading([&reader] { data_package_handler(&reader); });
    const unsigned char* p = stream.data();
    size_t left = stream.size();
    while (left > 0) {
        const ssize_t n = write(fds[1], p, left);
        if (n <= 0)
            std::abort();
        p += n;
        left -= static_cast<size_t>(n);
    }
    close(fds[1]);
    // The reader has read everything once the writer's end is seen.
    while (!stream.empty() && reader.pr_hangups.load() == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    stop = 1;
    reading.join();
    const auto delivered = takeAll();
    for (const auto& packet : delivered)
        if (packet.size() > kMaxPacketBytes)
            std::abort();
    if (structured && delivered != sent)
        std::abort();
    return 0;
}
