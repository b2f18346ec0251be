// SPDX-License-Identifier: BSD-3-Clause
// Wire-level packet building and bus timing for the simulated bus.
#include "sim/bus_packets.h"

#include <array>
#include <cstring>

#include "decoder/packet_check.h"

namespace sim
{

namespace
{

    // Low and full speed share every bit count; only the bit time differs (1.5 and 12 Mb/s).
    // Gaps follow USB 2.0 7.1.18: a device answers within 7.5 bit times, the host waits 16 to 18
    // before it gives up. High speed (480 Mb/s) answers within 192 bit times and times out after
    // 736 to 816; its microframe ends its transactions 560 bit times early (EOF1).
    constexpr BusTiming kLowSpeed = { 666667, 1000000000, 8, 3, 3, 4, 6, 20, 18, 4, 42 };
    constexpr BusTiming kFullSpeed = { 83333, 1000000000, 8, 3, 3, 4, 6, 20, 18, 4, 42 };
    constexpr BusTiming kHighSpeed = { 2083, 125000000, 32, 8, 40, 96, 80, 160, 816, 48, 560 };

    // For a run of ones already on the wire (0..5) and the next byte, sent LSB first: how many
    // zeros get stuffed into the byte and how long the run of ones is after it.
    struct StuffStep {
        uint8_t stuffed;
        uint8_t runAfter;
    };

    constexpr std::array<std::array<StuffStep, 256>, 6> makeStuffTable()
    {
        std::array<std::array<StuffStep, 256>, 6> table {};
        for (int run = 0; run < 6; ++run) {
            for (int byte = 0; byte < 256; ++byte) {
                int r = run;
                int stuffed = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    if ((byte >> bit) & 1) {
                        if (++r == 6) {
                            ++stuffed;
                            r = 0;
                        }
                    } else {
                        r = 0;
                    }
                }
                table[run][byte] = { static_cast<uint8_t>(stuffed), static_cast<uint8_t>(r) };
            }
        }
        return table;
    }

    constexpr auto kStuffTable = makeStuffTable();

} // namespace

const BusTiming& bus_timing(Speed speed)
{
    switch (speed) {
    case Speed::Low:
        return kLowSpeed;
    case Speed::Full:
        return kFullSpeed;
    case Speed::High:
        break;
    }
    return kHighSpeed;
}

int build_token(unsigned char* out, unsigned char pid, uint8_t addr, uint8_t ep)
{
    const uint32_t fields = (addr & 0x7Fu) | ((ep & 0x0Fu) << 7);
    const uint32_t word = fields | (sim_crc5(fields, 11) << 11);
    out[0] = pid;
    out[1] = static_cast<unsigned char>(word);
    out[2] = static_cast<unsigned char>(word >> 8);
    return 3;
}

int build_sof(unsigned char* out, uint16_t frame)
{
    const uint32_t fields = frame & 0x7FFu;
    const uint32_t word = fields | (sim_crc5(fields, 11) << 11);
    out[0] = PID_SOF;
    out[1] = static_cast<unsigned char>(word);
    out[2] = static_cast<unsigned char>(word >> 8);
    return 3;
}

int build_split(unsigned char* out, const SplitFields& f)
{
    const uint32_t fields = (f.hub & 0x7Fu) | (f.complete ? 0x80u : 0u) | ((f.port & 0x7Fu) << 8)
        | (f.lowSpeed ? 0x8000u : 0u) | (f.endBit ? 0x10000u : 0u) | ((f.endpointType & 3u) << 17);
    const uint32_t word = fields | (sim_crc5(fields, 19) << 19);
    out[0] = PID_SPLIT;
    out[1] = static_cast<unsigned char>(word);
    out[2] = static_cast<unsigned char>(word >> 8);
    out[3] = static_cast<unsigned char>(word >> 16);
    return 4;
}

int build_data(unsigned char* out, unsigned char pid, const unsigned char* payload, int n)
{
    out[0] = pid;
    if (n > 0)
        std::memcpy(out + 1, payload, static_cast<size_t>(n));
    const unsigned int crc = static_cast<unsigned int>(crc16_usb(out + 1, static_cast<unsigned int>(n))) & 0xFFFFu;
    out[n + 1] = static_cast<unsigned char>(crc);
    out[n + 2] = static_cast<unsigned char>(crc >> 8);
    return n + 3;
}

int build_handshake(unsigned char* out, unsigned char pid)
{
    out[0] = pid;
    return 1;
}

int stuffed_bits(const unsigned char* bytes, int n)
{
    // SYNC ends in a single one, which starts the first run.
    int run = 1;
    int stuffed = 0;
    for (int i = 0; i < n; ++i) {
        const StuffStep step = kStuffTable[run][bytes[i]];
        stuffed += step.stuffed;
        run = step.runAfter;
    }
    return 8 * n + stuffed;
}

uint64_t packet_duration_ps(const BusTiming& timing, const unsigned char* bytes, int n)
{
    const bool highSpeedSof = timing.sofEopBits != timing.eopBits && n == 3 && bytes[0] == PID_SOF;
    const int eop = highSpeedSof ? timing.sofEopBits : timing.eopBits;
    return static_cast<uint64_t>(timing.syncBits + stuffed_bits(bytes, n) + eop) * timing.bitPs;
}

uint64_t packet_duration_bound_ps(const BusTiming& timing, int n)
{
    // At most one stuffed bit per six data bits.
    const int bits = 8 * n + (8 * n + 5) / 6;
    return static_cast<uint64_t>(timing.syncBits + bits + timing.sofEopBits) * timing.bitPs;
}

} // namespace sim

unsigned int sim_crc5(uint32_t value, int nbits)
{
    if (nbits < 1 || nbits > 32)
        return 0;
    unsigned int r = 0x1F;
    for (int i = 0; i < nbits; ++i) {
        const unsigned int feedback = ((r >> 4) & 1u) ^ ((value >> i) & 1u);
        r = (r << 1) & 0x1F;
        if (feedback)
            r ^= 0x05;
    }
    return ReflectedData(r ^ 0x1F, REFLECTED_5);
}
