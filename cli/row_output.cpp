// Laying out rendered rows as text lines or JSON objects.
#include "cli/row_output.h"

#include <cerrno>

#include "cli/json_text.h"
#include "decoder/packet_check.h"
#include "decoder/row_fields.h"

namespace
{

// A row must stay one line, and a string descriptor may hold any character: control
// characters are written as \xNN.
void appendText(std::string& out, const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += ch;
        }
    }
}

// Text: "key=value" or, with a description, "key=value (description)".
void appendTextLine(std::string& out, const DumpedLine& line, bool triple)
{
    appendText(out, line.key);
    out += '=';
    appendText(out, line.value);
    if (triple) {
        out += " (";
        appendText(out, line.desc);
        out += ')';
    }
}

void appendTextSection(std::string& out, const std::vector<DumpedLine>& lines, bool triple)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += " | ";
        appendTextLine(out, lines[i], triple);
    }
}

void appendJsonSection(std::string& out, const std::vector<DumpedLine>& lines, bool triple)
{
    out += '[';
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += '[';
        json_append_string(out, lines[i].key);
        out += ", ";
        json_append_string(out, lines[i].value);
        if (triple) {
            out += ", ";
            json_append_string(out, lines[i].desc);
        }
        out += ']';
    }
    out += ']';
}

// The attribute word's named bits (decoder/row_attribute.cpp): bits 0 to 5 the packet's kind,
// 11 to 15 the handshake that followed.
struct AttrFlag {
    uint32_t bit;
    const char* name;
};
const AttrFlag kAttrFlags[] = {
    { 0x1, "split" },
    { 0x2, "sof" },
    { 0x4, "setup" },
    { 0x8, "in" },
    { 0x10, "out" },
    { 0x20, "ping" },
    { 0x800, "ack" },
    { 0x1000, "nak" },
    { 0x2000, "stall" },
    { 0x4000, "nyet" },
    { 0x8000, "err" },
};
constexpr uint32_t kHandshakeBits = 0xF800;
constexpr uint32_t kNoAddress = 0xFF;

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
    if (!addressed && onePacket && (row.attr >> 24) != kNoAddress) {
        addr = row.attr >> 24;
        ep = (row.attr >> 16) & 0xFF;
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
    else if (onePacket && (row.attr & 0x8) != 0)
        dir = "in";
    else if (onePacket && (row.attr & (0x4 | 0x10 | 0x20)) != 0)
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
    const bool triple = cli_view_fields(view) == RowFields::Triples;
    std::string out(row.path.empty() ? 0 : 2 * (row.path.size() - 1), ' ');
    if (!row.isRecord)
        return out + "(not a record)";
    appendTextSection(out, row.info, triple);
    out += " || ";
    appendTextSection(out, row.values, triple);
    return out;
}

std::string RowWriter::jsonLine(unsigned view, const DumpedRow& row, const PacketLookup& lookup, uint64_t parentNumber)
{
    const bool triple = cli_view_fields(view) == RowFields::Triples;
    std::string out = "{\"view\": ";
    const char* word = cli_view_word(view);
    json_append_string(out, word != nullptr ? word : "");
    out += ", \"path\": [";
    for (size_t i = 0; i < row.path.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += std::to_string(row.path[i]);
    }
    out += "], \"attr\": ";
    out += std::to_string(row.attr);
    appendTypedFields(out, view, row, lookup, parentNumber);
    out += ", \"info\": ";
    appendJsonSection(out, row.info, triple);
    out += ", \"value\": ";
    appendJsonSection(out, row.values, triple);
    if (!row.isRecord)
        out += ", \"record\": false";
    if (isDamagedRow(view, row))
        out += ", \"damaged\": true";
    out += '}';
    return out;
}

void RowWriter::heading(unsigned view)
{
    if (m_format == CliFormat::Text && m_error == 0 && std::fprintf(m_out, "== %s ==\n", cli_view_title(view)) < 0)
        m_error = errno != 0 ? errno : EIO;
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
    std::string line = m_format == CliFormat::Text ? textLine(view, row) : jsonLine(view, row, m_lookup, m_rootNumber);
    line += '\n';
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), m_out) != line.size()) {
        m_error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}
