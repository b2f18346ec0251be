// Laying out rendered rows as text lines or JSON objects.
#include "cli/row_output.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "cli/json_text.h"
#include "decoder/row_fields.h"
#include "records/row_record.h"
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

// The record form of RowWriter::isDamagedRow: a Package View row whose first info key renders
// as "Damaged". Only that field is rendered, into scratch (kFieldTextRoom bytes).
bool isDamagedRecord(unsigned view, const unsigned char* record, char* scratch)
{
    if (view != kViewPackage || record == nullptr)
        return false;
    bool damaged = false;
    const int infoEnd = 4 + (record[2] | (record[3] << 8));
    const auto* key = reinterpret_cast<const dataInfo*>(record + 4);
    if (infoEnd >= 4 + static_cast<int>(sizeof(dataInfo)) && data_info_len(key) >= 2
        && 4 + static_cast<int>(data_info_size(key)) <= infoEnd) {
        char bgd[8];
        char color[8];
        conv_kv_data(key, scratch, bgd, color);
        damaged = std::strcmp(scratch, kDamagedKeyText) == 0;
    }
    return damaged;
}

void appendNumber(std::string& out, uint64_t n)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, static_cast<size_t>(end - digits));
}

template <typename Info, typename Values>
void jsonRow(std::string& out, unsigned view, const int* path, size_t depth, uint32_t attr, bool isRecord, bool damaged,
    bool triple, const Info& info, const Values& values)
{
    out.append("{\"view\": ");
    const char* word = cli_view_word(view);
    json_append_string(out, word != nullptr ? word : "", word != nullptr ? std::strlen(word) : 0);
    out.append(", \"path\": [");
    for (size_t i = 0; i < depth; ++i) {
        if (i > 0)
            out.append(", ", 2);
        if (path[i] < 0)
            out += '-';
        appendNumber(out, static_cast<uint64_t>(path[i] < 0 ? -static_cast<int64_t>(path[i]) : path[i]));
    }
    out.append("], \"attr\": ");
    appendNumber(out, attr);
    out.append(", \"info\": ");
    appendJsonSection(out, triple, info);
    out.append(", \"value\": ");
    appendJsonSection(out, triple, values);
    if (!isRecord)
        out.append(", \"record\": false");
    if (damaged)
        out.append(", \"damaged\": true");
    out += '}';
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

std::string RowWriter::jsonLine(unsigned view, const DumpedRow& row)
{
    std::string out;
    const bool triple = cli_view_fields(view) == RowFields::Triples;
    jsonRow(out, view, row.path.data(), row.path.size(), row.attr, row.isRecord, isDamagedRow(view, row), triple,
        DumpedLines { row.info }, DumpedLines { row.values });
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
    m_line = m_format == CliFormat::Text ? textLine(view, row) : jsonLine(view, row);
    return writeLine();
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
    m_line.clear();
    if (m_format == CliFormat::Text)
        row_text_append_row(m_line, row.depth, isRecord, triple, info, values);
    else
        jsonRow(m_line, view, row.path, row.depth, row.attr, isRecord,
            isDamagedRecord(view, row.record, m_scratch.get()), triple, info, values);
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
