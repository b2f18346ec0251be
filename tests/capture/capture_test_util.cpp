// SPDX-License-Identifier: BSD-3-Clause
// Packets, hand-built records and queue helpers for the capture tests.
#include "tests/capture/capture_test_util.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "capture/packet_queue.h"
#include "capture/pipe_reader.h"

const char kTestKey[] = "T3st-Key_12!";
static_assert(sizeof kTestKey == 13, "the stream key has 12 characters");

void PrintTo(const Packet& p, std::ostream* os)
{
    *os << "{ts=0x" << std::hex << p.timestamp << " len=" << std::dec << p.bytes.size() << " bytes=";
    const size_t shown = p.bytes.size() < 16 ? p.bytes.size() : 16;
    for (size_t i = 0; i < shown; ++i)
        *os << (i ? " " : "") << std::hex << static_cast<int>(p.bytes[i]) << std::dec;
    if (shown < p.bytes.size())
        *os << " ...";
    *os << "}";
}

Packet make_packet(const std::string& bytes, uint64_t timestamp)
{
    return Packet { std::vector<unsigned char>(bytes.begin(), bytes.end()), timestamp };
}

std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string framed_record(int32_t length, const std::string& plainPayload, const char* key)
{
    std::string payload = plainPayload;
    const size_t keyLen = std::strlen(key);
    for (size_t i = 0; i < payload.size() && i < 14; ++i)
        payload[i]
            = static_cast<char>(static_cast<unsigned char>(payload[i]) + static_cast<unsigned char>(key[i % keyLen]));
    return std::string("qrst") + le32(static_cast<uint32_t>(length)) + payload;
}

std::string plain_payload(uint64_t timestamp, int32_t n, const std::string& packet)
{
    return le32(static_cast<uint32_t>(timestamp >> 32)) + le32(static_cast<uint32_t>(timestamp))
        + le32(static_cast<uint32_t>(n)) + packet;
}

std::string good_record(const Packet& p, const char* key)
{
    const std::string bytes(p.bytes.begin(), p.bytes.end());
    return framed_record(static_cast<int32_t>(20 + bytes.size()),
        plain_payload(p.timestamp, static_cast<int32_t>(bytes.size()), bytes), key);
}

void drain_queues()
{
    std::lock_guard<std::mutex> lock(mtx);
    for (auto* queue : { &buffer, &replay_buffer })
        queue_release_all_locked(*queue);
}

Packet live_end_marker()
{
    return Packet { {}, ~uint64_t { 0 } };
}

std::vector<Packet> take_live_until(const Packet& sentinel, std::chrono::milliseconds limit)
{
    std::vector<Packet> taken;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(mtx);
    for (;;) {
        while (!buffer.empty()) {
            DataPacket entry = queue_pop_locked(buffer);
            Packet p = entry.data == nullptr && entry.len == kLiveEndMarker
                ? live_end_marker()
                : Packet { std::vector<unsigned char>(entry.data, entry.data + entry.len), entry.timestamp,
                      entry.index };
            packet_release(entry);
            cv_producer.notify_one();
            if (p == sentinel)
                return taken;
            taken.push_back(std::move(p));
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return taken;
        // Short slices: a notification meant for another waiter must not stall the test.
        cv_consumer.wait_for(lock, std::chrono::milliseconds(20));
    }
}

int open_pipe_writer()
{
    return open(kPipeName, O_WRONLY | O_CLOEXEC);
}

bool write_all(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
