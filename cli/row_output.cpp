// Laying out rendered rows as text lines or JSON objects.
#include "cli/row_output.h"

#include <cerrno>

#include "cli/json_text.h"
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

std::string RowWriter::jsonLine(unsigned view, const DumpedRow& row)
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
    std::string line = m_format == CliFormat::Text ? textLine(view, row) : jsonLine(view, row);
    line += '\n';
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), m_out) != line.size()) {
        m_error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}
