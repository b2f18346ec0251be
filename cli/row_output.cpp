// Laying out rendered rows as text lines or JSON objects.
#include "cli/row_output.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "cli/json_text.h"
#include "decoder/row_fields.h"
#include "decoder/packet_check.h"
#include "records/row_record.h"
#include "storage/attr_word.h"
#include "views/row_text.h"

namespace
{

template <typename ForEachLine> void appendJsonSection(std::string& out, bool triple, ForEachLine&& forEachLine)
{
    out += '[';
    bool first = true;
    forEachLine([&](const RowTextField* f) {
        if (!first)
            out.append(", ", 2);
        first = false;
        out += '[';
        json_append_string(out, f[0].s, f[0].n);
        out.append(", ", 2);
        json_append_string(out, f[1].s, f[1].n);
        if (triple) {
            out.append(", ", 2);
            json_append_string(out, f[2].s, f[2].n);
        }
        out += ']';
    });
    out += ']';
}

// The lines of a row already rendered to strings.
struct DumpedLines {
    const std::vector<DumpedLine>& lines;
    template <typename Visit> void operator()(Visit&& visit) const
    {
        for (const DumpedLine& line : lines) {
            const RowTextField f[3] = { { line.key.data(), line.key.size() }, { line.value.data(), line.value.size() },
                { line.desc.data(), line.desc.size() } };
            visit(f);
        }
    }
};

// The lines of one stored section, each field rendered into its part of scratch as the
// delegates render it (the text up to its terminator); none when the bytes are no record.
struct RecordLines {
    const unsigned char* record;
    int pos; // offset of the section's u16 length
    int fieldsPerLine;
    char* scratch; // fieldsPerLine * kFieldTextRoom bytes
    template <typename Visit> void operator()(Visit&& visit) const
    {
        if (record == nullptr || pos + 2 > kRecordCapacity)
            return;
        for_each_record_line(
            record + pos, kRecordCapacity - pos, fieldsPerLine, [&](const dataInfo* const* fields, int) {
                RowTextField f[3] = { { "", 0 }, { "", 0 }, { "", 0 } };
                char bgd[8];
                char color[8];
                for (int i = 0; i < fieldsPerLine; ++i) {
                    char* text = scratch + static_cast<size_t>(i) * RowWriter::kFieldTextRoom;
                    conv_kv_data(fields[i], text, bgd, color);
                    f[i] = { text, std::strlen(text) };
                }
                visit(f);
            });
    }
};

void appendNumber(std::string& out, uint64_t n)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, static_cast<size_t>(end - digits));
}

// The attribute word's named bits (decoder/row_attribute.cpp): bits 0 to 5 the packet's kind,
// 11 to 15 the handshake that followed.
struct AttrFlag {
    uint32_t bit;
    const char* name;
};
const AttrFlag kAttrFlags[] = {
    { kAttrSplit, "split" },
    { kAttrSof, "sof" },
    { kAttrSetup, "setup" },
    { kAttrIn, "in" },
    { kAttrOut, "out" },
    { kAttrPing, "ping" },
    { kAttrAck, "ack" },
    { kAttrNak, "nak" },
    { kAttrStall, "stall" },
    { kAttrNyet, "nyet" },
    { kAttrErr, "err" },
};
constexpr uint32_t kHandshakeBits = kAttrAck | kAttrNak | kAttrStall | kAttrNyet | kAttrErr;

// PID names, USB 2.0 table 8-1.
const char* pidName(unsigned char pid)
{
    static const std::pair<unsigned char, const char*> names[] = { { PID_OUT, "OUT" }, { PID_IN, "IN" },
        { PID_SOF, "SOF" }, { PID_SETUP, "SETUP" }, { PID_PING, "PING" }, { PID_SPLIT, "SPLIT" },
        { PID_DATA0, "DATA0" }, { PID_DATA1, "DATA1" }, { PID_DATA2, "DATA2" }, { PID_MDATA, "MDATA" },
        { PID_ACK, "ACK" }, { PID_NAK, "NAK" }, { PID_STALL, "STALL" }, { PID_NYET, "NYET" }, { PID_ERR, "ERR" } };
    for (const auto& n : names) {
        if (n.first == pid)
            return n.second;
    }
    return nullptr;
}

// The value of the first line with that key in either section, or null.
const std::string* field(const DumpedRow& row, const char* key)
{
    for (const std::vector<DumpedLine>* section : { &row.info, &row.values }) {
        for (const DumpedLine& line : *section) {
            if (line.key == key)
                return &line.value;
        }
    }
    return nullptr;
}

// Digits at text[at...], skipping blanks first; false when there are none.
bool readNumber(const std::string& text, size_t& at, uint64_t& n)
{
    while (at < text.size() && text[at] == ' ')
        ++at;
    const size_t start = at;
    n = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 18)
        n = n * 10 + static_cast<uint64_t>(text[at++] - '0');
    return at > start;
}

// "Package" is "N" for a packet's row and "A ~ B" for a transaction's or transfer's.
bool packetNumbers(const DumpedRow& row, uint64_t& first, uint64_t& last)
{
    const std::string* text = field(row, "Package");
    size_t at = 0;
    if (text == nullptr || !readNumber(*text, at, first) || first == 0)
        return false;
    last = first;
    while (at < text->size() && text->at(at) == ' ')
        ++at;
    if (at < text->size() && text->at(at) == '~') {
        ++at;
        if (!readNumber(*text, at, last) || last < first)
            last = first;
    }
    return true;
}

bool smallNumber(const std::string* text, uint64_t& n)
{
    size_t at = 0;
    return text != nullptr && readNumber(*text, at, n) && n < 256;
}

void appendKey(std::string& out, const char* key)
{
    out += ", \"";
    out += key;
    out += "\": ";
}

// The typed fields of a row, from its attribute word, its text and the packet it names.
void appendTypedFields(
    std::string& out, unsigned view, const DumpedRow& row, const PacketLookup& lookup, uint64_t parentNumber)
{
    appendKey(out, "flags");
    out += '[';
    bool firstFlag = true;
    for (const AttrFlag& f : kAttrFlags) {
        if ((row.attr & f.bit) == 0)
            continue;
        out += firstFlag ? "\"" : ", \"";
        out += f.name;
        out += '"';
        firstFlag = false;
    }
    out += ']';
    if (!row.isRecord)
        return;

    uint64_t first = 0;
    uint64_t last = 0;
    bool numbered = packetNumbers(row, first, last);
    if (!numbered && view == kViewPackage && row.path.size() == 2 && parentNumber != 0) {
        first = last = parentNumber;
        numbered = true;
    }
    const std::string* numberText = field(row, "Package");
    const bool onePacket = numbered && (numberText == nullptr || numberText->find('~') == std::string::npos);
    PacketFacts facts;
    const bool known = numbered && lookup && lookup(first, facts);
    if (numbered) {
        if (known) {
            appendKey(out, "index");
            out += std::to_string(facts.captureIndex);
        }
        appendKey(out, "number");
        out += std::to_string(first);
        if (!onePacket) {
            appendKey(out, "packets");
            out += "[" + std::to_string(first) + ", " + std::to_string(last) + "]";
        }
        if (known) {
            appendKey(out, "ts_ns");
            out += std::to_string(facts.timestampNs);
        }
    }
    if (onePacket && known && pidName(facts.pid) != nullptr) {
        appendKey(out, "pid");
        json_append_string(out, pidName(facts.pid));
    }

    // Address and endpoint: as the row shows them, else from the word of a packet's row.
    uint64_t addr = 0;
    uint64_t ep = 0;
    bool addressed = smallNumber(field(row, "Addr"), addr) && smallNumber(field(row, "Point"), ep);
    if (!addressed && onePacket && (row.attr >> kAttrAddressShift) != kAttrSelectorAny) {
        addr = row.attr >> kAttrAddressShift;
        ep = (row.attr >> kAttrEndpointShift) & 0xFF;
        addressed = true;
    }
    if (addressed) {
        appendKey(out, "addr");
        out += std::to_string(addr);
        appendKey(out, "ep");
        out += std::to_string(ep);
    }

    // Direction: the arrow a row shows (up: device to host), else the token's kind.
    const std::string* arrow = field(row, "Dir");
    const char* dir = nullptr;
    if (arrow != nullptr && arrow->find("\xE2\x86\x91") != std::string::npos)
        dir = "in";
    else if (arrow != nullptr && arrow->find("\xE2\x86\x93") != std::string::npos)
        dir = "out";
    else if (onePacket && (row.attr & kAttrIn) != 0)
        dir = "in";
    else if (onePacket && (row.attr & (kAttrSetup | kAttrOut | kAttrPing)) != 0)
        dir = "out";
    if (dir != nullptr) {
        appendKey(out, "dir");
        json_append_string(out, dir);
    }

    // Status: the handshake that ended the packet's transaction, else the row's own State.
    const char* handshake = nullptr;
    for (const AttrFlag& f : kAttrFlags) {
        if ((f.bit & kHandshakeBits) != 0 && (row.attr & f.bit) != 0 && handshake == nullptr)
            handshake = f.name;
    }
    const std::string* state = field(row, "State");
    if (handshake != nullptr) {
        appendKey(out, "status");
        std::string upper(handshake);
        for (char& c : upper)
            c = static_cast<char>(c - 'a' + 'A');
        json_append_string(out, upper);
    } else if (state != nullptr) {
        appendKey(out, "status");
        json_append_string(out, *state);
    }
}

} // namespace

const char* cli_view_title(unsigned view)
{
    switch (view) {
    case kViewPackage:
        return "Package View";
    case kViewTransfers:
        return "Transfers View";
    case kViewData:
        return "Data View";
    case kViewParse:
        return "Parse View";
    case kViewDevices:
        return "Devices";
    default:
        return "";
    }
}

RowFields cli_view_fields(unsigned view)
{
    return view == kViewParse ? RowFields::Triples : RowFields::Pairs;
}

bool RowWriter::isDamagedRow(unsigned view, const DumpedRow& row)
{
    return view == kViewPackage && row.isRecord && !row.info.empty() && row.info[0].key == kDamagedKeyText;
}

std::string RowWriter::textLine(unsigned view, const DumpedRow& row)
{
    return row_text_line(row, cli_view_fields(view));
}

std::string RowWriter::jsonLine(unsigned view, const DumpedRow& row, const PacketLookup& lookup, uint64_t parentNumber)
{
    const bool triple = cli_view_fields(view) == RowFields::Triples;
    std::string out("{\"view\": ");
    const char* word = cli_view_word(view);
    json_append_string(out, word != nullptr ? word : "", word != nullptr ? std::strlen(word) : 0);
    out.append(", \"path\": [");
    for (size_t i = 0; i < row.path.size(); ++i) {
        if (i > 0)
            out.append(", ", 2);
        out += std::to_string(row.path[i]);
    }
    out.append("], \"attr\": ");
    appendNumber(out, row.attr);
    appendTypedFields(out, view, row, lookup, parentNumber);
    out.append(", \"info\": ");
    appendJsonSection(out, triple, DumpedLines { row.info });
    out.append(", \"value\": ");
    appendJsonSection(out, triple, DumpedLines { row.values });
    if (!row.isRecord)
        out.append(", \"record\": false");
    if (isDamagedRow(view, row))
        out.append(", \"damaged\": true");
    out += '}';
    return out;
}

void RowWriter::heading(unsigned view)
{
    if (m_format == CliFormat::Text && m_error == 0 && std::fprintf(m_out, "== %s ==\n", cli_view_title(view)) < 0)
        m_error = errno != 0 ? errno : EIO;
}

bool RowWriter::writeLine()
{
    m_line += '\n';
    errno = 0;
    if (std::fwrite(m_line.data(), 1, m_line.size(), m_out) != m_line.size()) {
        m_error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool RowWriter::row(unsigned view, const DumpedRow& row)
{
    if (m_error != 0)
        return false;
    if (row.path.size() == 1) {
        uint64_t first = 0;
        uint64_t last = 0;
        m_rootNumber = packetNumbers(row, first, last) ? first : 0;
    }
    m_line = m_format == CliFormat::Text ? textLine(view, row) : jsonLine(view, row, m_lookup, m_rootNumber);
    return writeLine();
}

bool RowWriter::record(unsigned view, const VisitedRecord& row)
{
    if (m_error != 0)
        return false;
    // jsonl's typed fields read the row's rendered text: it goes through the rendered row.
    if (m_format != CliFormat::Text)
        return this->row(view, dumped_row_of(row, cli_view_fields(view)));
    const bool triple = cli_view_fields(view) == RowFields::Triples;
    const int fieldsPerLine = triple ? 3 : 2;
    if (m_scratch == nullptr)
        m_scratch.reset(new char[3 * kFieldTextRoom]);
    const bool isRecord = row.record != nullptr;
    const int infoLen = isRecord ? (row.record[2] | (row.record[3] << 8)) : 0;
    const RecordLines info { row.record, 2, fieldsPerLine, m_scratch.get() };
    const RecordLines values { row.record, 4 + infoLen, fieldsPerLine, m_scratch.get() };
    m_line.clear();
    row_text_append_row(m_line, row.depth, isRecord, triple, info, values);
    return writeLine();
}

bool RowWriter::deviceRow(const DeviceTreeRow& row)
{
    if (m_error != 0)
        return false;
    if (m_format == CliFormat::Text) {
        m_line = device_row_text(row);
        return writeLine();
    }
    static const char* const kinds[] = { "device", "descriptor", "configuration", "interface", "endpoint" };
    m_line = "{\"view\": \"devices\", \"kind\": \"";
    m_line += kinds[row.kind];
    m_line += "\", \"depth\": " + std::to_string(row.depth) + ", \"address\": " + std::to_string(row.address)
        + ", \"endpoint\": " + std::to_string(row.endpoint) + ", \"package\": " + std::to_string(row.package)
        + ", \"text\": ";
    json_append_string(m_line, row.text);
    m_line += '}';
    return writeLine();
}
