// SPDX-License-Identifier: BSD-3-Clause
// Packet queries: their parsing, the match of one packet, and the scan of the packet store that
// numbers packets as the Package View does. The rows' own text search is the window's.
#include "decoder/packet_search.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "decoder/dataparse.h"
#include "decoder/packet_check.h"
#include "decoder/pid_table.h"

namespace
{

constexpr int kMaxPacket = 4096;

// Tokens with an address and an endpoint, and data packets.
bool is_token(uint8_t pid)
{
    const PidFacts* facts = pid_facts(pid);
    return facts != nullptr && facts->pf_addressed;
}

bool is_data(uint8_t pid)
{
    return pid_in_class(pid, PidClass::Data);
}

std::string trimmed(const std::string& text)
{
    size_t a = 0;
    size_t b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1])))
        --b;
    return text.substr(a, b - a);
}

bool has_prefix(const std::string& text, const char* prefix, std::string* rest)
{
    const size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    *rest = trimmed(text.substr(n));
    return true;
}

PacketQuery refuse(std::string* error, const std::string& why)
{
    if (error != nullptr)
        *error = why;
    return PacketQuery();
}

} // namespace

bool PackageNumberer::decodable(const unsigned char* bytes, int len)
{
    return bytes != nullptr && len > 0 && usb_data_check(bytes, len) != 0;
}

PacketQuery parse_packet_query(const std::string& raw, std::string* error)
{
    const std::string text = trimmed(raw);
    PacketQuery query;
    std::string rest;
    if (has_prefix(text, "hex:", &rest)) {
        std::string digits;
        for (const char c : rest) {
            if (std::isxdigit(static_cast<unsigned char>(c)))
                digits += c;
            else if (!std::isspace(static_cast<unsigned char>(c)))
                return refuse(error, "hex: takes hex bytes, such as 55 53 42 43");
        }
        if (digits.empty() || digits.size() % 2 != 0)
            return refuse(error, "hex: takes whole bytes, two hex digits each");
        static const char upper[] = "0123456789ABCDEF";
        for (size_t i = 0; i < digits.size(); i += 2) {
            const auto byte = static_cast<unsigned char>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
            query.pq_bytes.push_back(byte);
            if (i > 0)
                query.pq_text += ' ';
            query.pq_text += upper[byte >> 4];
            query.pq_text += upper[byte & 0x0F];
        }
        query.pq_kind = PacketQuery::Payload;
        return query;
    }
    if (has_prefix(text, "addr:", &rest)) {
        char* end = nullptr;
        const unsigned long addr = std::strtoul(rest.c_str(), &end, 10);
        if (end == rest.c_str() || addr > 127)
            return refuse(error, "addr: takes a device address 0 to 127, and .endpoint 0 to 15");
        query.pq_addr = static_cast<uint8_t>(addr);
        query.pq_text = "Addr=" + std::to_string(addr);
        if (*end == '.') {
            const char* ep = end + 1;
            const unsigned long endpoint = std::strtoul(ep, &end, 10);
            if (end == ep || endpoint > 15)
                return refuse(error, "addr: takes a device address 0 to 127, and .endpoint 0 to 15");
            query.pq_ep = static_cast<uint8_t>(endpoint);
            query.pq_anyEp = false;
            query.pq_text += " | Point=" + std::to_string(endpoint);
        }
        if (*trimmed(end).c_str() != '\0')
            return refuse(error, "addr: takes a device address 0 to 127, and .endpoint 0 to 15");
        query.pq_kind = PacketQuery::Address;
        return query;
    }
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const PidFacts& pid : kPidTable) {
        if (upper == pid.pf_name) {
            query.pq_kind = PacketQuery::Pid;
            query.pq_pid = pid.pf_pid;
            // The word the rows show, for the text search of the views without packets.
            query.pq_text = std::string("=") + code_str[pid.pf_code];
            return query;
        }
    }
    query.pq_text = text;
    return query;
}

bool packet_matches(const PacketQuery& query, const unsigned char* bytes, int len)
{
    if (len < 1)
        return false;
    switch (query.pq_kind) {
    case PacketQuery::None:
        return false;
    case PacketQuery::Pid:
        return bytes[0] == query.pq_pid;
    case PacketQuery::Address: {
        if (!is_token(bytes[0]) || len < 3)
            return false;
        const uint8_t addr = bytes[1] & 0x7F;
        const uint8_t ep = static_cast<uint8_t>((bytes[1] >> 7) | ((bytes[2] & 0x07) << 1));
        return addr == query.pq_addr && (query.pq_anyEp || ep == query.pq_ep);
    }
    case PacketQuery::Payload: {
        // PID, payload, two CRC16 bytes.
        if (!is_data(bytes[0]) || len < 3)
            return false;
        const size_t n = query.pq_bytes.size();
        if (n == 0 || size_t(len - 3) < n)
            return false;
        const unsigned char* at = bytes + 1;
        const unsigned char* last = bytes + len - 2 - n; // the last place the sequence can begin
        const unsigned char first = query.pq_bytes[0];
        while (at <= last) {
            at = static_cast<const unsigned char*>(std::memchr(at, first, size_t(last - at) + 1));
            if (at == nullptr)
                return false;
            if (std::memcmp(at, query.pq_bytes.data(), n) == 0)
                return true;
            ++at;
        }
        return false;
    }
    }
    return false;
}

PacketSearchResult search_packet_store(dataParse* parser, const PacketQuery& query, bool forward, uint32_t from,
    const std::atomic<bool>* cancel, std::atomic<uint64_t>* progress)
{
    PacketSearchResult result;
    if (query.pq_kind == PacketQuery::None)
        return result;
    unsigned char packet[kMaxPacket];
    const int n = parser->PackageGetSize();
    PackageNumberer numbers;
    // The match of the last SOF, for when it gets its number with a later packet.
    bool lastSofMatches = false;
    int index = 0;
    bool matches = false;
    // True when the search is over.
    auto consider = [&](uint32_t number, uint64_t tag) {
        const bool match = int(tag) == index ? matches : lastSofMatches;
        if (!match)
            return false;
        if (forward) {
            if (number <= from)
                return false;
            result.found = true;
            result.package = number;
            result.storeIndex = int(tag);
            return true;
        }
        if (from != 0 && number >= from)
            return true;
        result.found = true;
        result.package = number;
        result.storeIndex = int(tag);
        return false;
    };
    for (index = 0; index < n; ++index) {
        if ((index & 0xFFFF) == 0) {
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
                result.cancelled = true;
                return result;
            }
            if (progress != nullptr)
                progress->store(uint64_t(index), std::memory_order_relaxed);
        }
        int len = 0;
        if (parser->PackageGetData(index, packet, &len, nullptr) < 1 || len > kMaxPacket)
            continue;
        matches = packet_matches(query, packet, len);
        if (numbers.feed(packet, len, uint64_t(index), consider))
            return result;
        if (packet[0] == PID_SOF)
            lastSofMatches = matches;
    }
    index = -1;
    numbers.finish(consider);
    if (progress != nullptr)
        progress->store(uint64_t(n), std::memory_order_relaxed);
    return result;
}
