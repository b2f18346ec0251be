// SPDX-License-Identifier: BSD-3-Clause
// Hand-built capture files and packet lists for the command-line tests.
#include "tests/cli/capture_bytes.h"

#include <fstream>
#include <iterator>

#include "decoder/packet_check.h"
#include "storage/capture_files.h"

namespace
{

void putLe(Bytes& b, uint64_t v, int width)
{
    for (int i = 0; i < width; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

Packet data(unsigned char pid, const Bytes& payload, uint64_t ts)
{
    Packet p { { pid }, ts };
    p.bytes.insert(p.bytes.end(), payload.begin(), payload.end());
    const int crc = crc16_usb(payload.data(), static_cast<unsigned>(payload.size()));
    p.bytes.push_back(static_cast<unsigned char>(crc));
    p.bytes.push_back(static_cast<unsigned char>(crc >> 8));
    return p;
}

} // namespace

Packet token_packet(unsigned char pid, unsigned addr, unsigned ep, uint64_t ts)
{
    const unsigned field = (addr & 0x7F) | ((ep & 0x0F) << 7);
    const unsigned word = field | (static_cast<unsigned>(crc5_usb(static_cast<unsigned short>(field), 11)) << 11);
    return { { pid, static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8) }, ts };
}

std::vector<Packet> sample_packets(int transactions)
{
    std::vector<Packet> out;
    // Past 2^32 ns from the first packet on, with odd nanoseconds, so that any truncation of
    // the timestamp to 32 bits or to microseconds shows.
    uint64_t ts = 5000000123ull;
    unsigned seed = 11;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < transactions; ++i) {
        const bool in = i % 2 == 0;
        out.push_back(token_packet(in ? PID_IN : PID_OUT, 3, 1 + i % 2, ts));
        ts += 1001 + next() % 5000;
        Bytes payload(next() % 65);
        for (unsigned char& b : payload)
            b = static_cast<unsigned char>(next() >> 16);
        out.push_back(data(i % 4 < 2 ? PID_DATA0 : PID_DATA1, payload, ts));
        ts += 333 + next() % 700;
        out.push_back({ { i % 5 == 4 ? PID_NAK : PID_ACK }, ts });
        ts += 20011 + next() % 9000;
    }
    return out;
}

Bytes quillon_file(const std::vector<Packet>& packets)
{
    uint64_t total = 0;
    for (const Packet& p : packets)
        total += 12 + p.bytes.size();
    Bytes b = { 'W', 'R', 'D', 'H', 0, 0, 0, 0 };
    putLe(b, total, 8);
    putLe(b, 24 + total, 8);
    for (const Packet& p : packets) {
        putLe(b, p.bytes.size(), 4);
        putLe(b, p.ts, 8);
        b.insert(b.end(), p.bytes.begin(), p.bytes.end());
    }
    return b;
}

Bytes pcap_file(const std::vector<Packet>& packets, uint32_t linkType)
{
    Bytes b;
    putLe(b, 0xA1B23C4D, 4);
    putLe(b, 2, 2);
    putLe(b, 4, 2);
    putLe(b, 0, 8);
    putLe(b, 65535, 4);
    putLe(b, linkType, 4);
    for (const Packet& p : packets) {
        putLe(b, p.ts / 1000000000u, 4);
        putLe(b, p.ts % 1000000000u, 4);
        putLe(b, p.bytes.size(), 4);
        putLe(b, p.bytes.size(), 4);
        b.insert(b.end(), p.bytes.begin(), p.bytes.end());
    }
    return b;
}

std::vector<size_t> quillon_record_offsets(const std::vector<Packet>& packets)
{
    std::vector<size_t> at { 24 };
    for (const Packet& p : packets)
        at.push_back(at.back() + 12 + p.bytes.size());
    return at;
}

std::vector<size_t> pcap_record_offsets(const std::vector<Packet>& packets)
{
    std::vector<size_t> at { 24 };
    for (const Packet& p : packets)
        at.push_back(at.back() + 16 + p.bytes.size());
    return at;
}

void write_bytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Packet> packets_of(const std::string& path, bool* ok)
{
    std::vector<Packet> out;
    const CaptureReadResult r = read_capture_file(path, [&](const unsigned char* b, uint32_t n, uint64_t ts) {
        out.push_back({ Bytes(b, b + n), ts });
        return true;
    });
    if (ok != nullptr)
        *ok = r.ok;
    return out;
}
