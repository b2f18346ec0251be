// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target: the capture-file readers (.tavlo, pcap, pcapng, told apart by the first bytes)
// on any file, then a round trip of what was read through the three writers and readers,
// which must give back the same packets.
#include "fuzz/fuzz_scratch.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "storage/capture_files.h"

namespace
{

struct Packet {
    std::vector<unsigned char> bytes;
    uint64_t ts;
    bool operator==(const Packet& o) const { return bytes == o.bytes && ts == o.ts; }
};

std::vector<Packet> readAll(const std::string& path, bool& ok)
{
    std::vector<Packet> out;
    const CaptureReadResult r = read_capture_file(path, [&out](const unsigned char* b, uint32_t n, uint64_t ts) {
        out.push_back(Packet { std::vector<unsigned char>(b, b + n), ts });
        return true;
    });
    ok = r.ok;
    return out;
}

const std::string& folder()
{
    static const std::string f = fuzz_scratch_folder("quillon-fuzz-files-");
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = folder() + "/input";
    FILE* f = std::fopen(input.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    bool ok = false;
    const std::vector<Packet> first = readAll(input, ok);
    std::vector<Packet> current = first;
    for (const char* name : { "/a.tavlo", "/b.pcap", "/c.pcapng" }) {
        const std::string out = folder() + name;
        CaptureFileWriter w;
        std::string error;
        if (!w.open(out, capture_format_by_extension(out), error))
            std::abort();
        for (const Packet& p : current) {
            if (w.write(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), p.ts, error))
                continue;
            // pcap's 32-bit seconds are the one limit a readable packet may exceed.
            if (error.find("beyond what pcap can hold") == std::string::npos)
                std::abort();
            return 0;
        }
        if (!w.close(error))
            std::abort();
        bool back = false;
        current = readAll(out, back);
        // What the readers accept, the writers must write so that it reads back the same.
        if (!back || !(current == first)) {
            size_t same = 0;
            while (same < current.size() && same < first.size() && current[same] == first[same])
                ++same;
            std::fprintf(stderr, "round trip through %s: %zu packets read back (%s), %zu read first, first %zu equal\n",
                name + 1, current.size(), back ? "whole" : "damaged", first.size(), same);
            std::abort();
        }
    }
    return 0;
}
