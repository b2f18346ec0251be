// SPDX-License-Identifier: BSD-3-Clause
// Test-side reading of a simulated bus: packets grouped into transactions, and endpoint-0
// transactions into control transfers, each checked against the USB 2.0 rules of chapter 8
// (toggles, max-packet pieces, a short piece ending the stage, status in the other direction).
// Written independently of the generator, so that it catches the generator's mistakes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoder/packet_check.h"
#include "sim/traffic.h"

namespace busview
{

struct Packet {
    uint64_t ts;
    std::vector<uint8_t> bytes;
    bool damaged; // the generator damaged its CRC on purpose
};

struct Transaction {
    uint64_t ts = 0;
    bool split = false; // preceded by a SPLIT token
    bool completeSplit = false;
    uint8_t hub = 0, port = 0, et = 0;
    uint8_t pid = 0; // SETUP, IN, OUT, PING
    uint8_t addr = 0, ep = 0;
    uint8_t dataPid = 0; // 0 when no data packet
    std::vector<uint8_t> payload;
    uint8_t handshake = 0; // 0 when none
};

inline uint8_t tokenAddr(const std::vector<uint8_t>& b)
{
    return b[1] & 0x7F;
}
inline uint8_t tokenEp(const std::vector<uint8_t>& b)
{
    return static_cast<uint8_t>(((b[1] | b[2] << 8) >> 7) & 0x0F);
}
inline bool isData(uint8_t pid)
{
    return pid == PID_DATA0 || pid == PID_DATA1 || pid == PID_DATA2 || pid == PID_MDATA;
}
inline bool isHandshake(uint8_t pid)
{
    return pid == PID_ACK || pid == PID_NAK || pid == PID_STALL || pid == PID_NYET || pid == PID_ERR;
}

// Every Packet event of the generator (framing damage and noise left out), up to count events.
inline std::vector<Packet> collect(Scenario scenario, Speed speed, uint64_t seed, size_t count)
{
    std::vector<Packet> out;
    TrafficGenerator gen(scenario, speed, seed);
    SimEvent* e = new SimEvent;
    for (size_t i = 0; i < count && gen.next(*e); ++i) {
        if (e->kind == SimEventKind::Packet && (e->damage == SimDamage::None || e->damage == SimDamage::Crc))
            out.push_back(
                { e->timestamp_ns, std::vector<uint8_t>(e->bytes, e->bytes + e->len), e->damage == SimDamage::Crc });
    }
    delete e;
    return out;
}

// Groups packets (SOFs left out) into transactions; errors get a line each. A damaged packet
// is what its receiver ignores: a damaged token opens no transaction (the data the host sends
// after it belongs to none), damaged data is as if it had not been sent.
inline std::vector<Transaction> transactions(const std::vector<Packet>& packets, std::vector<std::string>& errors)
{
    std::vector<Transaction> out;
    Transaction cur;
    bool open = false;
    bool pendingSplit = false;
    Transaction splitInfo;
    bool afterDamagedToken = false;
    for (const Packet& p : packets) {
        const uint8_t pid = p.bytes[0];
        if (pid == PID_SOF)
            continue;
        if (p.damaged) {
            if (!isData(pid)) {
                if (open)
                    out.push_back(cur);
                open = false;
                pendingSplit = false;
                afterDamagedToken = true;
            }
            continue;
        }
        if (pid == PID_SPLIT) {
            if (open)
                out.push_back(cur);
            open = false;
            pendingSplit = true;
            splitInfo = Transaction {};
            splitInfo.hub = p.bytes[1] & 0x7F;
            splitInfo.completeSplit = (p.bytes[1] & 0x80) != 0;
            splitInfo.port = p.bytes[2] & 0x7F;
            splitInfo.et = (p.bytes[3] >> 1) & 3;
            continue;
        }
        if (pid == PID_SETUP || pid == PID_IN || pid == PID_OUT || pid == PID_PING) {
            if (open)
                out.push_back(cur);
            cur = Transaction {};
            if (pendingSplit) {
                cur = splitInfo;
                cur.split = true;
            }
            pendingSplit = false;
            cur.ts = p.ts;
            cur.pid = pid;
            cur.addr = tokenAddr(p.bytes);
            cur.ep = tokenEp(p.bytes);
            open = true;
            afterDamagedToken = false;
            continue;
        }
        if (!open) {
            if (afterDamagedToken && isData(pid))
                continue;
            errors.push_back("packet " + std::to_string(pid) + " outside a transaction at " + std::to_string(p.ts));
            continue;
        }
        if (isData(pid)) {
            if (cur.dataPid != 0)
                errors.push_back("two data packets in one transaction at " + std::to_string(p.ts));
            cur.dataPid = pid;
            cur.payload.assign(p.bytes.begin() + 1, p.bytes.end() - 2);
        } else if (isHandshake(pid)) {
            cur.handshake = pid;
            out.push_back(cur);
            open = false;
        }
    }
    if (open)
        out.push_back(cur);
    return out;
}

struct ControlTransfer {
    uint64_t ts = 0;
    uint8_t addr = 0;
    uint8_t setup[8] = {};
    std::vector<uint8_t> data;
    bool stalled = false;
    bool complete = false; // status stage acknowledged
    std::string error; // first rule broken, empty when none
    uint16_t wLength() const { return static_cast<uint16_t>(setup[6] | setup[7] << 8); }
    bool in() const { return (setup[0] & 0x80) != 0; }
};

// Control transfers of endpoint 0 at one address, for devices reached directly (not split);
// mps is the device's bMaxPacketSize0. Transactions of other endpoints are skipped.
inline std::vector<ControlTransfer> controlTransfers(const std::vector<Transaction>& txns, int mps)
{
    std::vector<ControlTransfer> out;
    enum { Idle, Data, Status } stage = Idle;
    ControlTransfer t;
    uint8_t expectToggle = PID_DATA1;
    auto fail = [&](const std::string& why) {
        if (t.error.empty())
            t.error = why;
    };
    for (const Transaction& x : txns) {
        if (x.ep != 0 || x.split)
            continue;
        if (x.pid == PID_SETUP) {
            if (stage != Idle) {
                fail("SETUP before the status stage ended");
                out.push_back(t);
            }
            t = ControlTransfer {};
            t.ts = x.ts;
            t.addr = x.addr;
            if (x.dataPid != PID_DATA0 || x.payload.size() != 8 || x.handshake != PID_ACK)
                fail("SETUP stage is not DATA0 with 8 bytes and ACK");
            for (size_t i = 0; i < 8 && i < x.payload.size(); ++i)
                t.setup[i] = x.payload[i];
            stage = t.wLength() > 0 ? Data : Status;
            expectToggle = PID_DATA1;
            continue;
        }
        if (stage == Idle) {
            continue;
        }
        if (x.addr != t.addr) {
            fail("transaction to another address inside the transfer");
            continue;
        }
        if (x.handshake == PID_NAK && x.dataPid == 0)
            continue;
        if (x.handshake == PID_STALL) {
            t.stalled = true;
            out.push_back(t);
            stage = Idle;
            continue;
        }
        const bool dataDir = t.in() ? x.pid == PID_IN : x.pid == PID_OUT;
        if (stage == Data && dataDir) {
            if (x.dataPid != expectToggle)
                fail("data stage toggle out of order");
            expectToggle = expectToggle == PID_DATA1 ? PID_DATA0 : PID_DATA1;
            if (x.handshake != PID_ACK)
                fail("data stage piece not acknowledged");
            t.data.insert(t.data.end(), x.payload.begin(), x.payload.end());
            if (t.data.size() > t.wLength())
                fail("more data than wLength");
            const bool shortPiece = static_cast<int>(x.payload.size()) < mps;
            if (static_cast<int>(x.payload.size()) > mps)
                fail("data piece larger than bMaxPacketSize0");
            if (shortPiece || t.data.size() == t.wLength())
                stage = Status;
            continue;
        }
        if (stage == Data) {
            fail("status stage before the data stage ended");
        }
        // A read ends with an OUT status stage; a write, or a request without data, with an IN.
        const uint8_t statusPid = t.wLength() > 0 && t.in() ? PID_OUT : PID_IN;
        if (x.pid != statusPid)
            fail("status stage in the wrong direction");
        if (x.dataPid != PID_DATA1 || !x.payload.empty())
            fail("status stage is not a zero-length DATA1");
        if (x.handshake != PID_ACK)
            fail("status stage not acknowledged");
        t.complete = true;
        out.push_back(t);
        stage = Idle;
    }
    if (stage != Idle) {
        fail("transfer never finished");
        out.push_back(t);
    }
    return out;
}

} // namespace busview
