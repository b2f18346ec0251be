// SPDX-License-Identifier: BSD-3-Clause
// Helpers of the class decoder tests: the Enumeration View tables a harness collected, as titles and
// "key=value=desc" lines; simulated traffic as packets and as a pcap file for tshark; running
// tshark.
//
// Rules of use: test code only; inline, so each test file includes it on its own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim/traffic.h"
#include "tests/decoder/decoder_harness.h"

namespace class_tables
{

struct Table {
    std::string title;
    std::vector<std::string> lines; // "key=value=desc", header line left out
};

// Every Enumeration View table the decoder made, in order.
inline std::vector<Table> tables_of(const DecoderHarness& harness)
{
    std::vector<Table> out;
    for (const DecodeCall& call : harness.calls())
        for (const RenderedTable& rendered : call.tables) {
            Table table;
            table.title = rendered.title.lines.empty() ? "" : rendered.title.lines[0].key().text;
            for (size_t i = 1; i < rendered.table.lines.size(); ++i)
                table.lines.push_back(rendered.table.lines[i].text());
            out.push_back(table);
        }
    return out;
}

// The tables of tables titled title, in order.
inline std::vector<Table> titled(const std::vector<Table>& tables, const std::string& title)
{
    std::vector<Table> out;
    for (const Table& table : tables)
        if (table.title == title)
            out.push_back(table);
    return out;
}

// The value of the first line keyed key in table, or "".
inline std::string value_of(const Table& table, const std::string& key)
{
    for (const std::string& line : table.lines)
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1, line.find('=', key.size() + 1) - key.size() - 1);
    return "";
}

// The first count packets of a simulated bus.
inline std::vector<TimedPacket> simulated(Scenario scenario, Speed speed, uint64_t seed, size_t count)
{
    TrafficGenerator generator(scenario, speed, seed);
    std::vector<TimedPacket> packets;
    SimEvent event;
    while (packets.size() < count && generator.next(event))
        if (event.kind == SimEventKind::Packet)
            packets.push_back({ Bytes(event.bytes, event.bytes + event.len), event.timestamp_ns });
    return packets;
}

// A pcap file of link type 288 (USB 2.0 packets) with nanosecond timestamps.
inline void write_pcap(const std::string& path, const std::vector<TimedPacket>& packets)
{
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&out](uint32_t v) {
        const char b[4] = { char(v), char(v >> 8), char(v >> 16), char(v >> 24) };
        out.write(b, 4);
    };
    u32(0xA1B23C4D);
    u32(0x00040002); // version 2.4
    u32(0);
    u32(0);
    u32(65535);
    u32(288);
    for (const TimedPacket& p : packets) {
        u32(static_cast<uint32_t>(p.timestamp / 1000000000u));
        u32(static_cast<uint32_t>(p.timestamp % 1000000000u));
        u32(static_cast<uint32_t>(p.bytes.size()));
        u32(static_cast<uint32_t>(p.bytes.size()));
        out.write(reinterpret_cast<const char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
    }
}

// Standard output of a shell command.
inline std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    pclose(pipe);
    return out;
}

// The lines of a command's output.
inline std::vector<std::string> run_lines(const std::string& command)
{
    std::vector<std::string> lines;
    const std::string out = run(command);
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        lines.push_back(out.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

inline bool have_tshark()
{
    return std::system("tshark -v > /dev/null 2>&1") == 0;
}

// Feeds every packet to harness in order and finishes the decode.
inline void decode_all(DecoderHarness& harness, const std::vector<TimedPacket>& packets)
{
    for (const TimedPacket& packet : packets)
        harness.feed(packet);
    harness.finish();
}

// Decodes the capture file at path whole through harness, for a comparison with tshark; false
// with the reason in why (the file unreadable, tshark missing) when that cannot be made.
inline bool decode_for_tshark(const std::string& path, DecoderHarness& harness, std::string& why)
{
    std::vector<TimedPacket> packets;
    std::string error;
    if (!read_usb_capture(path, &packets, &error)) {
        why = "no capture " + path + ": " + error;
        return false;
    }
    if (!have_tshark()) {
        why = "tshark is not installed";
        return false;
    }
    decode_all(harness, packets);
    return true;
}

} // namespace class_tables
