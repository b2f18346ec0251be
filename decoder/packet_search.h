// SPDX-License-Identifier: BSD-3-Clause
// Finding packets by what they are rather than by how their rows read: a PID name ("SETUP",
// "NAK", "DATA1"), a device address and endpoint ("addr: 4.1"), or a byte sequence in a data
// packet's payload ("hex: 55 53 42 43"). The search reads the packet store of an opened capture
// directly, so it never builds a row, and numbers each packet as the Package View does (a run of
// SOFs shows as its first and its last), so that a match can be shown in any view by number.
//
// Rules of use:
// - parse_packet_query and packet_matches are pure.
// - search_packet_store reads the decoder's packet store through its public reading functions
//   from any thread, while nothing refills the store (the window cancels and joins a search
//   before Open empties it). It polls *cancel between packets and stores its progress (packets
//   looked at) in *progress when given.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class dataParse;

struct PacketQuery {
    enum Kind {
        None, // the text is no packet query: search the rows' text
        Pid, // pq_pid: the packet's first byte
        Address, // pq_addr (and pq_ep unless pq_anyEp): a token's address and endpoint
        Payload, // pq_bytes: a data packet whose payload holds this sequence
    } pq_kind
        = None;
    uint8_t pq_pid = 0;
    uint8_t pq_addr = 0;
    uint8_t pq_ep = 0;
    bool pq_anyEp = true;
    std::vector<unsigned char> pq_bytes;
    // The words the rows' text shows for the same thing ("Nak", "Addr=4 | Point=1", "55 53 42
    // 43"), for a view whose rows are not packets or a capture whose packets are not in the store.
    std::string pq_text;
};

// Reads a find bar's text: "hex: " and hex bytes (blanks optional), "addr: A" or "addr: A.E",
// or one PID name (any letter case); anything else is kind None with pq_text the text itself.
// A "hex:" or "addr:" query that does not parse is kind None with an empty pq_text, and *error
// (when given) says why.
PacketQuery parse_packet_query(const std::string& text, std::string* error = nullptr);

// Whether one packet (bytes from its PID through its CRC) is what the query asks for; a data
// packet's payload is the bytes between its PID and its CRC16. Always false for kind None.
bool packet_matches(const PacketQuery& query, const unsigned char* bytes, int len);

// Numbers packets as the decoder gives them (decoder/packet_parser.cpp): a packet that fails its
// checks gets none; of SOFs that follow each other the decoder shows the first at once and holds
// one more back, which a later SOF replaces and any other packet lets through; a handshake
// starts the count of SOFs again, a token or data packet does not.
class PackageNumberer
{
public:
    // Feeds one packet in capture order with a tag of the caller's (a store index, a time).
    // Calls numbered(number, tag) for every packet that gets its number now, in number order: a
    // held-back SOF gets it when the next packet arrives. Stops and returns true as soon as
    // numbered returns true.
    template <typename F> bool feed(const unsigned char* bytes, int len, uint64_t tag, F&& numbered);
    // The capture ended: the SOF held back gets its number.
    template <typename F> bool finish(F&& numbered)
    {
        if (!m_pending)
            return false;
        m_pending = false;
        m_sofCount = 0;
        return numbered(++m_package, m_pendingTag);
    }
    void reset() { *this = PackageNumberer(); }
    // The number the last numbered packet got (0 before the first).
    uint32_t last() const { return m_package; }

private:
    // Whether the decoder decodes the packet at all.
    static bool decodable(const unsigned char* bytes, int len);

    uint32_t m_package = 0;
    int m_sofCount = 0;
    bool m_pending = false;
    uint64_t m_pendingTag = 0;
};

template <typename F> bool PackageNumberer::feed(const unsigned char* bytes, int len, uint64_t tag, F&& numbered)
{
    if (!decodable(bytes, len))
        return false;
    if (bytes[0] == 0xA5) {
        if (m_pending || m_sofCount == 1) {
            m_sofCount = 2;
            m_pending = true;
            m_pendingTag = tag;
            return false;
        }
        m_sofCount = 1;
        return numbered(++m_package, tag);
    }
    if (finish(numbered))
        return true;
    if (len == 1)
        m_sofCount = 0;
    return numbered(++m_package, tag);
}

struct PacketSearchResult {
    bool found = false;
    bool cancelled = false;
    uint32_t package = 0; // the match's package number (1 for the first row of the Package View)
    int storeIndex = -1; // the match's index in the packet store
};

// The first matching packet whose package number is greater than after (forward), or the last
// one whose number is smaller than before (backward; before 0 means after the end).
PacketSearchResult search_packet_store(dataParse* parser, const PacketQuery& query, bool forward, uint32_t from,
    const std::atomic<bool>* cancel, std::atomic<uint64_t>* progress);
