// Laying out rendered rows as text lines or JSON objects.
#include "cli/row_output.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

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
    const char* upperName; // as a handshake's status
};
const AttrFlag kAttrFlags[] = {
    { kAttrSplit, "split", "SPLIT" },
    { kAttrSof, "sof", "SOF" },
    { kAttrSetup, "setup", "SETUP" },
    { kAttrIn, "in", "IN" },
    { kAttrOut, "out", "OUT" },
    { kAttrPing, "ping", "PING" },
    { kAttrAck, "ack", "ACK" },
    { kAttrNak, "nak", "NAK" },
    { kAttrStall, "stall", "STALL" },
    { kAttrNyet, "nyet", "NYET" },
    { kAttrErr, "err", "ERR" },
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

// The keys of the lines whose values the typed fields are read from.
enum TypedKey { kKeyPackage, kKeyAddr, kKeyPoint, kKeyDir, kKeyState, kTypedKeyCount };
static_assert(kTypedKeyCount == RowWriter::kTypedKeys, "the writer keeps one value per typed key");
const char* const kTypedKeyNames[kTypedKeyCount] = { "Package", "Addr", "Point", "Dir", "State" };

// The typed key a line's key names, or -1.
int typedKeyOf(const char* key, size_t n)
{
    if (n < 3 || n > 7)
        return -1;
    for (int k = 0; k < kTypedKeyCount; ++k) {
        if (std::strlen(kTypedKeyNames[k]) == n && std::memcmp(kTypedKeyNames[k], key, n) == 0)
            return k;
    }
    return -1;
}

// What a row says for each typed key: the value of the first line with that key, in the info
// lines and then the value lines. The texts belong to the row (or the writer) it was read from.
struct KeyedTexts {
    bool found[kTypedKeyCount] = {};
    std::string_view value[kTypedKeyCount];

    const std::string_view* get(TypedKey k) const { return found[k] ? &value[k] : nullptr; }
    // Keeps value for key unless an earlier line had that key; false when it is no typed key.
    void note(const char* key, size_t keyLength, std::string_view text)
    {
        const int k = typedKeyOf(key, keyLength);
        if (k >= 0 && !found[k]) {
            found[k] = true;
            value[k] = text;
        }
    }
};

KeyedTexts keyedTextsOf(const DumpedRow& row)
{
    KeyedTexts keyed;
    for (const std::vector<DumpedLine>* section : { &row.info, &row.values }) {
        for (const DumpedLine& line : *section)
            keyed.note(line.key.data(), line.key.size(), line.value);
    }
    return keyed;
}

// Digits at text[at...], skipping blanks first; false when there are none.
bool readNumber(std::string_view text, size_t& at, uint64_t& n)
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
bool packetNumbers(const KeyedTexts& keyed, uint64_t& first, uint64_t& last)
{
    const std::string_view* text = keyed.get(kKeyPackage);
    size_t at = 0;
    if (text == nullptr || !readNumber(*text, at, first) || first == 0)
        return false;
    last = first;
    while (at < text->size() && (*text)[at] == ' ')
        ++at;
    if (at < text->size() && (*text)[at] == '~') {
        ++at;
        if (!readNumber(*text, at, last) || last < first)
            last = first;
    }
    return true;
}

bool smallNumber(const std::string_view* text, uint64_t& n)
{
    size_t at = 0;
    return text != nullptr && readNumber(*text, at, n) && n < 256;
}

void appendKey(std::string& out, const char* key, size_t n)
{
    out.append(", \"", 3);
    out.append(key, n);
    out.append("\": ", 3);
}
template <size_t N> void appendKey(std::string& out, const char (&key)[N])
{
    appendKey(out, key, N - 1);
}

void appendNumberField(std::string& out, const char* key, size_t n, uint64_t value)
{
    appendKey(out, key, n);
    appendNumber(out, value);
}
template <size_t N> void appendNumberField(std::string& out, const char (&key)[N], uint64_t value)
{
    appendNumberField(out, key, N - 1, value);
}

// The typed fields of a row, from its attribute word, its keyed texts and the packet it names.
void appendTypedFields(std::string& out, unsigned view, size_t depth, uint32_t attr, bool isRecord,
    const KeyedTexts& keyed, const PacketLookup& lookup, uint64_t parentNumber)
{
    appendKey(out, "flags");
    out += '[';
    bool firstFlag = true;
    for (const AttrFlag& f : kAttrFlags) {
        if ((attr & f.bit) == 0)
            continue;
        out.append(firstFlag ? "\"" : ", \"");
        out.append(f.name);
        out += '"';
        firstFlag = false;
    }
    out += ']';
    if (!isRecord)
        return;

    uint64_t first = 0;
    uint64_t last = 0;
    bool numbered = packetNumbers(keyed, first, last);
    if (!numbered && view == kViewPackage && depth == 2 && parentNumber != 0) {
        first = last = parentNumber;
        numbered = true;
    }
    const std::string_view* numberText = keyed.get(kKeyPackage);
    const bool onePacket = numbered && (numberText == nullptr || numberText->find('~') == std::string_view::npos);
    PacketFacts facts;
    const bool known = numbered && lookup && lookup(first, facts);
    if (numbered) {
        if (known)
            appendNumberField(out, "index", facts.captureIndex);
        appendNumberField(out, "number", first);
        if (!onePacket) {
            appendKey(out, "packets");
            out += '[';
            appendNumber(out, first);
            out.append(", ", 2);
            appendNumber(out, last);
            out += ']';
        }
        if (known)
            appendNumberField(out, "ts_ns", facts.timestampNs);
    }
    const char* pid = onePacket && known ? pidName(facts.pid) : nullptr;
    if (pid != nullptr) {
        appendKey(out, "pid");
        json_append_string(out, pid, std::strlen(pid));
    }

    // Address and endpoint: as the row shows them, else from the word of a packet's row.
    uint64_t addr = 0;
    uint64_t ep = 0;
    bool addressed = smallNumber(keyed.get(kKeyAddr), addr) && smallNumber(keyed.get(kKeyPoint), ep);
    if (!addressed && onePacket && (attr >> kAttrAddressShift) != kAttrSelectorAny) {
        addr = attr >> kAttrAddressShift;
        ep = (attr >> kAttrEndpointShift) & 0xFF;
        addressed = true;
    }
    if (addressed) {
        appendNumberField(out, "addr", addr);
        appendNumberField(out, "ep", ep);
    }

    // Direction: the arrow a row shows (up: device to host), else the token's kind.
    const std::string_view* arrow = keyed.get(kKeyDir);
    const char* dir = nullptr;
    if (arrow != nullptr && arrow->find("\xE2\x86\x91") != std::string_view::npos)
        dir = "in";
    else if (arrow != nullptr && arrow->find("\xE2\x86\x93") != std::string_view::npos)
        dir = "out";
    else if (onePacket && (attr & kAttrIn) != 0)
        dir = "in";
    else if (onePacket && (attr & (kAttrSetup | kAttrOut | kAttrPing)) != 0)
        dir = "out";
    if (dir != nullptr) {
        appendKey(out, "dir");
        json_append_string(out, dir, std::strlen(dir));
    }

    // Status: the handshake that ended the packet's transaction, else the row's own State.
    const AttrFlag* handshake = nullptr;
    for (const AttrFlag& f : kAttrFlags) {
        if ((f.bit & kHandshakeBits) != 0 && (attr & f.bit) != 0 && handshake == nullptr)
            handshake = &f;
    }
    const std::string_view* state = keyed.get(kKeyState);
    if (handshake != nullptr) {
        appendKey(out, "status");
        json_append_string(out, handshake->upperName, std::strlen(handshake->upperName));
    } else if (state != nullptr) {
        appendKey(out, "status");
        json_append_string(out, state->data(), state->size());
    }
}

// The JSON object of a row around its sections, already laid out as ", \"info\": [...],
// \"value\": [...]": view, path, attr, the typed fields, the sections and the marks.
void appendJsonRow(std::string& out, unsigned view, const int* path, size_t depth, uint32_t attr, bool isRecord,
    bool damaged, const KeyedTexts& keyed, const PacketLookup& lookup, uint64_t parentNumber,
    const std::string& sections)
{
    out.append("{\"view\": ");
    const char* word = cli_view_word(view);
    json_append_string(out, word != nullptr ? word : "", word != nullptr ? std::strlen(word) : 0);
    out.append(", \"path\": [");
    for (size_t i = 0; i < depth; ++i) {
        if (i > 0)
            out.append(", ", 2);
        appendNumber(out, static_cast<uint64_t>(path[i]));
    }
    out.append("], \"attr\": ");
    appendNumber(out, attr);
    appendTypedFields(out, view, depth, attr, isRecord, keyed, lookup, parentNumber);
    out.append(sections);
    if (!isRecord)
        out.append(", \"record\": false");
    if (damaged)
        out.append(", \"damaged\": true");
    out += '}';
}

// The info and value sections of a row as appendJsonRow takes them.
template <typename Info, typename Values>
void appendJsonSections(std::string& out, bool triple, const Info& info, const Values& values)
{
    out.append(", \"info\": ");
    appendJsonSection(out, triple, info);
    out.append(", \"value\": ");
    appendJsonSection(out, triple, values);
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
    std::string sections;
    appendJsonSections(sections, cli_view_fields(view) == RowFields::Triples, DumpedLines { row.info },
        DumpedLines { row.values });
    std::string out;
    appendJsonRow(out, view, row.path.data(), row.path.size(), row.attr, row.isRecord, isDamagedRow(view, row),
        keyedTextsOf(row), lookup, parentNumber, sections);
    return out;
}

RowWriter::~RowWriter()
{
    flush();
}

void RowWriter::heading(unsigned view)
{
    if (m_format != CliFormat::Text || m_error != 0)
        return;
    m_pending.append("== ");
    m_pending.append(cli_view_title(view));
    m_pending.append(" ==\n");
}

bool RowWriter::endLine()
{
    m_pending += '\n';
    if (m_pending.size() >= kBlockBytes)
        return flush();
    return true;
}

bool RowWriter::flush()
{
    if (m_error != 0)
        return false;
    errno = 0;
    if (!m_pending.empty() && std::fwrite(m_pending.data(), 1, m_pending.size(), m_out) != m_pending.size()) {
        m_error = errno != 0 ? errno : EIO;
        return false;
    }
    m_pending.clear();
    return true;
}

bool RowWriter::row(unsigned view, const DumpedRow& row)
{
    if (m_error != 0)
        return false;
    if (row.path.size() == 1) {
        uint64_t first = 0;
        uint64_t last = 0;
        m_rootNumber = packetNumbers(keyedTextsOf(row), first, last) ? first : 0;
    }
    m_pending += m_format == CliFormat::Text ? textLine(view, row) : jsonLine(view, row, m_lookup, m_rootNumber);
    return endLine();
}

bool RowWriter::record(unsigned view, const VisitedRecord& row)
{
    if (m_error != 0)
        return false;
    const bool triple = cli_view_fields(view) == RowFields::Triples;
    const int fieldsPerLine = triple ? 3 : 2;
    if (m_scratch == nullptr)
        m_scratch.reset(new char[3 * kFieldTextRoom]);
    const bool isRecord = row.record != nullptr;
    const int infoLen = isRecord ? (row.record[2] | (row.record[3] << 8)) : 0;
    const RecordLines info { row.record, 2, fieldsPerLine, m_scratch.get() };
    const RecordLines values { row.record, 4 + infoLen, fieldsPerLine, m_scratch.get() };
    if (m_format == CliFormat::Text) {
        row_text_append_row(m_pending, row.depth, isRecord, triple, info, values);
        return endLine();
    }

    // The sections are laid out first: the typed fields before them are read from their lines.
    // The rendered fields live in the scratch room for one line only, so the values of the
    // typed keys are kept in m_keyed.
    bool found[kTypedKeyCount] = {};
    bool firstInfoLine = true;
    bool damaged = false;
    auto noting = [&](const RecordLines& lines, bool infoLines) {
        return [&, lines, infoLines](auto&& visit) {
            lines([&](const RowTextField* f) {
                if (infoLines && firstInfoLine)
                    damaged = view == kViewPackage && f[0].n == sizeof kDamagedKeyText - 1
                        && std::memcmp(f[0].s, kDamagedKeyText, f[0].n) == 0;
                if (infoLines)
                    firstInfoLine = false;
                const int k = typedKeyOf(f[0].s, f[0].n);
                if (k >= 0 && !found[k]) {
                    found[k] = true;
                    m_keyed[k].assign(f[1].s, f[1].n);
                }
                visit(f);
            });
        };
    };
    m_sections.clear();
    appendJsonSections(m_sections, triple, noting(info, true), noting(values, false));
    KeyedTexts keyed;
    for (int k = 0; k < kTypedKeyCount; ++k) {
        if (found[k])
            keyed.note(kTypedKeyNames[k], std::strlen(kTypedKeyNames[k]), m_keyed[k]);
    }
    if (row.depth == 1) {
        uint64_t first = 0;
        uint64_t last = 0;
        m_rootNumber = packetNumbers(keyed, first, last) ? first : 0;
    }
    appendJsonRow(m_pending, view, row.path, row.depth, row.attr, isRecord, damaged, keyed, m_lookup, m_rootNumber,
        m_sections);
    return endLine();
}

bool RowWriter::deviceRow(const DeviceTreeRow& row)
{
    if (m_error != 0)
        return false;
    if (m_format == CliFormat::Text) {
        m_pending += device_row_text(row);
        return endLine();
    }
    static const char* const kinds[] = { "device", "descriptor", "configuration", "interface", "endpoint" };
    m_pending += "{\"view\": \"devices\", \"kind\": \"";
    m_pending += kinds[row.kind];
    m_pending += "\", \"depth\": " + std::to_string(row.depth) + ", \"address\": " + std::to_string(row.address)
        + ", \"endpoint\": " + std::to_string(row.endpoint) + ", \"package\": " + std::to_string(row.package)
        + ", \"text\": ";
    json_append_string(m_pending, row.text);
    m_pending += '}';
    return endLine();
}
