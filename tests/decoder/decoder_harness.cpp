// SPDX-License-Identifier: BSD-3-Clause
// Implementation of the decoder test harness: packet builders, the dispatcher-like feeding
// loop, rendering through the row record path, a log catcher and a small pcap/pcapng reader.
#include "tests/decoder/decoder_harness.h"

#include <QtGlobal>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "decoder/packet_check.h"
#include "decoder/packet_records.h"
#include "records/row_record.h"

// ---- packet builders ----

namespace usbpkt
{

Bytes token(unsigned char pid, unsigned addr, unsigned ep)
{
    unsigned word = (addr & 0x7F) | ((ep & 0x0F) << 7);
    word |= static_cast<unsigned>(crc5_usb(static_cast<unsigned short>(word), 11)) << 11;
    return { pid, static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8) };
}

Bytes sof(unsigned frame)
{
    unsigned word = frame & 0x7FF;
    word |= static_cast<unsigned>(crc5_usb(static_cast<unsigned short>(word), 11)) << 11;
    return { PID_SOF, static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8) };
}

Bytes split(unsigned hub, bool complete, unsigned port, unsigned s, unsigned eu, unsigned et, unsigned crc5)
{
    return { PID_SPLIT, static_cast<unsigned char>((hub & 0x7F) | (complete ? 0x80 : 0)),
        static_cast<unsigned char>((port & 0x7F) | ((s & 1) << 7)),
        static_cast<unsigned char>((eu & 1) | ((et & 3) << 1) | ((crc5 & 0x1F) << 3)) };
}

Bytes data(unsigned char pid, const Bytes& payload)
{
    Bytes packet;
    packet.reserve(payload.size() + 3);
    packet.push_back(pid);
    packet.insert(packet.end(), payload.begin(), payload.end());
    const int crc = crc16_usb(payload.data(), static_cast<unsigned>(payload.size())) & 0xFFFF;
    packet.push_back(static_cast<unsigned char>(crc));
    packet.push_back(static_cast<unsigned char>(crc >> 8));
    return packet;
}

Bytes handshake(unsigned char pid)
{
    return { pid };
}

Bytes counting(int n, unsigned char first)
{
    Bytes bytes(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(first + i);
    return bytes;
}

} // namespace usbpkt

// ---- rendering ----

std::string RenderedLine::text() const
{
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += '=';
        out += fields[i].text;
    }
    return out;
}

std::string RenderedList::text() const
{
    if (!present)
        return "(none)";
    if (!isRecord)
        return "(not a record)";
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += "; ";
        out += lines[i].text();
    }
    return out;
}

const RenderedLine* RenderedList::find(const std::string& key) const
{
    for (const RenderedLine& line : lines)
        if (!line.fields.empty() && line.key().text == key)
            return &line;
    return nullptr;
}

std::string RenderedList::value(const std::string& key) const
{
    const RenderedLine* line = find(key);
    return line && line->fields.size() > 1 ? line->value().text : "(missing key)";
}

const RenderedList& DecodeCall::slot(const std::string& name) const
{
    static const RenderedList kAbsent;
    for (const auto& entry : lists)
        if (entry.first == name)
            return entry.second;
    return kAbsent;
}

namespace
{

RenderedField render_field(const dataInfo* field)
{
    const size_t payload = data_info_payload_len(field);
    // A D_CODE field renders its vocabulary word, up to 15 characters ("bDescriptorType"),
    // whatever its one-byte payload.
    std::vector<char> text(3 * payload + 32);
    char bgd[8] = { 0 };
    char color[8] = { 0 };
    conv_kv_data(field, text.data(), bgd, color);
    RenderedField out;
    out.text = text.data();
    out.bgdColor = bgd;
    out.color = color;
    out.type = field->di_type;
    out.colorIndex = field->di_colorIndex;
    out.bgdColorIndex = field->di_bgdColorIndex;
    return out;
}

std::vector<RenderedLine> render_section(const unsigned char* section, int fieldsPerLine)
{
    std::vector<RenderedLine> lines;
    for_each_record_line(section, fieldsPerLine, [&](const dataInfo* const* fields, int) {
        RenderedLine line;
        for (int i = 0; i < fieldsPerLine; ++i)
            line.fields.push_back(render_field(fields[i]));
        lines.push_back(line);
    });
    return lines;
}

// Renders both lists (consumed) of one row; returns false when no valid record was made.
bool render_row(kvLinkedList* infos, kvLinkedList* values, int fieldsPerLine, std::vector<RenderedLine>* infoLines,
    std::vector<RenderedLine>* valueLines)
{
    unsigned char record[kRecordCapacity];
    if (!values)
        values = create_kv_linked_list();
    const int length = compose_row_record(infos, values, record);
    if (length < 6 || !is_row_record(record))
        return false;
    const unsigned char* info = record + 2;
    const int infoLen = info[0] | (info[1] << 8);
    *infoLines = render_section(info, fieldsPerLine);
    if (valueLines)
        *valueLines = render_section(info + 2 + infoLen, fieldsPerLine);
    return true;
}

// The slot of a name in kRowSlotNames.
size_t slot_index(const char* name)
{
    for (size_t i = 0; i < kRowSlotCount; ++i)
        if (std::strcmp(kRowSlotNames[i], name) == 0)
            return i;
    ADD_FAILURE() << "no row slot " << name;
    return 0;
}

// A row built from the packet file: its info section into *info, its value section into *value,
// as the two slots it would have filled render. Both absent when nothing could be built.
void render_built_row(uint32_t source, uint64_t ref, RenderedList* info, RenderedList* value)
{
    unsigned char record[kRecordCapacity];
    const int length = build_packet_record(source, ref, record);
    if (length == 0) {
        ADD_FAILURE() << "no record built for source " << source << " of packet " << ref;
        return;
    }
    info->present = value->present = true;
    if (length < 6 || !is_row_record(record))
        return;
    info->isRecord = value->isRecord = true;
    const unsigned char* infoSection = record + 2;
    const int infoLen = infoSection[0] | (infoSection[1] << 8);
    info->lines = render_section(infoSection, 2);
    value->lines = render_section(infoSection + 2 + infoLen, 2);
}

} // namespace

RenderedList render_list(kvLinkedList* list, int fieldsPerLine)
{
    RenderedList out;
    if (!list)
        return out;
    out.present = true;
    out.isRecord = render_row(list, nullptr, fieldsPerLine, &out.lines, nullptr);
    return out;
}

// ---- the harness ----

DecoderHarness::DecoderHarness()
    : m_parser(new dataParse(nullptr))
{
}

// The capture data file is its owner's to close, as the pipeline closes the live one.
DecoderHarness::~DecoderHarness()
{
    m_parser->close_data_file();
}

DecodeCall DecoderHarness::collect(int result)
{
    DecodeCall call;
    call.result = result;
    call.rowAttr = m_parser->rowAttr;
    std::vector<RenderedList> rendered(kRowSlotCount);
    const size_t splitInfo = slot_index("splitPackageInfo");
    for (size_t i = 0; i < kRowSlotCount; ++i) {
        // A SPLIT's Transfers View row waits in its slots until its token comes, as the
        // dispatch takes it.
        if ((i == splitInfo || i == splitInfo + 1) && !m_parser->splitRowReady)
            continue;
        kvLinkedList* list = (*m_parser).*kRowSlots[i];
        (*m_parser).*kRowSlots[i] = nullptr;
        if (!list)
            continue;
        if (m_render)
            rendered[i] = render_list(list);
        else
            free_kv_linked_list(list);
    }
    // A packet's own rows, when they are built on reading: rendered from the records the packet
    // file gives back, under the names of the two slots each would have filled.
    dataParse& p = *m_parser;
    const auto built = [&](uint32_t source, uint64_t ref, size_t infoSlot) {
        if (m_render)
            render_built_row(source, ref, &rendered[infoSlot], &rendered[infoSlot + 1]);
    };
    if (p.packageRows & packet_row_bit(kPacketSourcePackageRow))
        built(kPacketSourcePackageRow, p.packageRowRef, slot_index("rawPackageInfo"));
    if (p.packageRows & packet_row_bit(kPacketSourcePackageChild))
        built(kPacketSourcePackageChild, p.packageRowRef, slot_index("rawPackageParseInfo"));
    if (p.packageRows & packet_row_bit(kPacketSourceDataRow))
        built(kPacketSourceDataRow, p.packageRowRef, slot_index("capDataInfo"));
    if (p.transfersRowRef != 0)
        built(kPacketSourceTransfersRow, p.transfersRowRef, slot_index("viewPackageInfo"));
    if (p.splitRowReady && p.splitRowRef != 0)
        built(kPacketSourceTransfersRow, p.splitRowRef, splitInfo);
    if (p.splitRowReady) {
        p.splitRowReady = false;
        p.splitRowRef = 0;
    }
    p.packageRows = 0;
    p.packageRowRef = 0;
    p.transfersRowRef = 0;
    for (size_t i = 0; i < kRowSlotCount; ++i)
        if (rendered[i].present)
            call.lists.emplace_back(kRowSlotNames[i], rendered[i]);
    parseTableNode* node = m_parser->takeParseList();
    while (node) {
        parseTableNode* next = node->next;
        if (m_render) {
            RenderedTable table;
            table.title = render_list(node->title, 3);
            table.table = render_list(node->table, 3);
            call.tables.push_back(table);
        } else {
            free_kv_linked_list(node->title);
            free_kv_linked_list(node->table);
        }
        node->title = nullptr;
        node->table = nullptr;
        free_table_node(node);
        node = next;
    }
    return call;
}

std::vector<DecodeCall> DecoderHarness::feed(const Bytes& packet, uint64_t timestamp)
{
    std::vector<DecodeCall> calls;
    int result;
    // Bounded like no dispatcher needs to be: a decoder that keeps asking fails the test
    // instead of hanging it.
    int guard = 0;
    do {
        result = m_parser->PackageParse(packet.data(), static_cast<int>(packet.size()), timestamp) & 0xFF;
        calls.push_back(collect(result));
    } while ((result & PR_CALL_AGAIN) && ++guard < 1000);
    m_calls.insert(m_calls.end(), calls.begin(), calls.end());
    m_nextTimestamp = timestamp + 1000;
    return calls;
}

std::vector<DecodeCall> DecoderHarness::feedAll(const std::vector<Bytes>& packets)
{
    std::vector<DecodeCall> calls;
    for (const Bytes& packet : packets) {
        std::vector<DecodeCall> more = feed(packet, m_nextTimestamp);
        calls.insert(calls.end(), more.begin(), more.end());
    }
    return calls;
}

std::vector<DecodeCall> DecoderHarness::finish()
{
    std::vector<DecodeCall> calls;
    int result;
    int guard = 0;
    do {
        result = m_parser->PackageParseEnd() & 0xFF;
        calls.push_back(collect(result));
    } while ((result & PR_CALL_AGAIN) && ++guard < 1000);
    m_calls.insert(m_calls.end(), calls.begin(), calls.end());
    return calls;
}

std::vector<int> DecoderHarness::results() const
{
    std::vector<int> out;
    for (const DecodeCall& call : m_calls)
        out.push_back(call.result);
    return out;
}

std::vector<const DecodeCall*> DecoderHarness::callsWith(const std::string& slot) const
{
    std::vector<const DecodeCall*> out;
    for (const DecodeCall& call : m_calls)
        if (call.has(slot))
            out.push_back(&call);
    return out;
}

// ---- log capture ----

namespace
{

std::vector<std::string> g_logLines;
QtMessageHandler g_previousHandler = nullptr;

void capture_message(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_logLines.push_back(message.toStdString());
}

} // namespace

LogCapture::LogCapture()
{
    g_logLines.clear();
    g_previousHandler = qInstallMessageHandler(capture_message);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previousHandler);
}

const std::vector<std::string>& LogCapture::lines() const
{
    return g_logLines;
}

int LogCapture::count(const std::string& prefix) const
{
    int n = 0;
    for (const std::string& line : g_logLines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            ++n;
    return n;
}

// ---- pcap / pcapng reader ----

namespace
{

constexpr uint32_t kLinkTypeUsb20 = 288;

uint32_t read_u32(const unsigned char* p, bool swap)
{
    const uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return swap ? __builtin_bswap32(v) : v;
}

uint16_t read_u16(const unsigned char* p, bool swap)
{
    const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return swap ? static_cast<uint16_t>(__builtin_bswap16(v)) : v;
}

bool read_pcap(const Bytes& file, std::vector<TimedPacket>* packets, std::string* error)
{
    const uint32_t magic = read_u32(file.data(), false);
    bool swap = false;
    bool nanos = false;
    if (magic == 0xA1B2C3D4u || magic == 0xA1B23C4Du) {
        nanos = magic == 0xA1B23C4Du;
    } else if (magic == 0xD4C3B2A1u || magic == 0x4D3CB2A1u) {
        swap = true;
        nanos = magic == 0x4D3CB2A1u;
    } else {
        *error = "not a pcap file";
        return false;
    }
    if (read_u32(file.data() + 20, swap) != kLinkTypeUsb20) {
        *error = "link type is not USB 2.0";
        return false;
    }
    size_t pos = 24;
    while (pos + 16 <= file.size()) {
        const uint64_t sec = read_u32(&file[pos], swap);
        const uint64_t frac = read_u32(&file[pos + 4], swap);
        const uint32_t caught = read_u32(&file[pos + 8], swap);
        pos += 16;
        if (caught > file.size() - pos) {
            *error = "record runs past the end of the file";
            return false;
        }
        TimedPacket packet;
        packet.bytes.assign(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + caught));
        packet.timestamp = sec * 1000000000ull + (nanos ? frac : frac * 1000);
        packets->push_back(packet);
        pos += caught;
    }
    return true;
}

bool read_pcapng(const Bytes& file, std::vector<TimedPacket>* packets, std::string* error)
{
    bool swap = false;
    std::vector<uint64_t> unitsPerSecond; // per interface
    size_t pos = 0;
    while (pos + 12 <= file.size()) {
        uint32_t type = read_u32(&file[pos], swap);
        if (type == 0x0A0D0D0A) {
            const uint32_t order = read_u32(&file[pos + 8], false);
            swap = order == 0x4D3C2B1A;
            unitsPerSecond.clear();
        }
        const uint32_t length = read_u32(&file[pos + 4], swap);
        if (length < 12 || length > file.size() - pos) {
            *error = "block runs past the end of the file";
            return false;
        }
        const unsigned char* body = &file[pos + 8];
        const size_t bodyLen = length - 12;
        if (type == 1 && bodyLen >= 8) {
            if (read_u16(body, swap) != kLinkTypeUsb20) {
                *error = "link type is not USB 2.0";
                return false;
            }
            uint64_t units = 1000000;
            size_t opt = 8;
            while (opt + 4 <= bodyLen) {
                const uint16_t code = read_u16(body + opt, swap);
                const uint16_t optLen = read_u16(body + opt + 2, swap);
                if (code == 0 || opt + 4 + optLen > bodyLen)
                    break;
                if (code == 9 && optLen >= 1) {
                    const unsigned char res = body[opt + 4];
                    units = 1;
                    for (int i = 0; i < (res & 0x7F); ++i)
                        units *= (res & 0x80) ? 2 : 10;
                }
                opt += 4 + ((optLen + 3u) & ~3u);
            }
            unitsPerSecond.push_back(units);
        } else if (type == 6 && bodyLen >= 20) {
            const uint32_t iface = read_u32(body, swap);
            const uint64_t ts = (static_cast<uint64_t>(read_u32(body + 4, swap)) << 32) | read_u32(body + 8, swap);
            const uint32_t caught = read_u32(body + 12, swap);
            if (caught > bodyLen - 20 || iface >= unitsPerSecond.size()) {
                *error = "packet block does not fit";
                return false;
            }
            const uint64_t units = unitsPerSecond[iface];
            TimedPacket packet;
            packet.bytes.assign(body + 20, body + 20 + caught);
            packet.timestamp = (ts / units) * 1000000000ull + (ts % units) * 1000000000ull / units;
            packets->push_back(packet);
        }
        pos += length;
    }
    return true;
}

} // namespace

bool read_usb_capture(const std::string& path, std::vector<TimedPacket>* packets, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 24) {
        *error = "file too short";
        return false;
    }
    if (read_u32(file.data(), false) == 0x0A0D0D0A)
        return read_pcapng(file, packets, error);
    return read_pcap(file, packets, error);
}
