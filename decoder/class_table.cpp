// SPDX-License-Identifier: BSD-3-Clause
// Building class tables and rendering them into Parse View tables: the one place where the
// typed fields of every class decoder become text, so every class reads the same way.
#include <QDebug>

#include <algorithm>
#include <cinttypes>

#include "decoder/class_decoder.h"
#include "decoder/class_table.h"
#include "decoder/parse_table.h"

ClassField& ClassTable::add(
    std::string key, ClassValueKind kind, int64_t number, std::string meaning, uint8_t width, uint8_t depth)
{
    // Most tables hold a dozen fields or fewer: one allocation instead of five growths.
    if (fields.empty())
        fields.reserve(16);
    ClassField field;
    field.key = std::move(key);
    field.kind = kind;
    field.width = width;
    field.depth = depth;
    field.number = number;
    field.meaning = std::move(meaning);
    fields.push_back(std::move(field));
    return fields.back();
}

ClassField& ClassTable::addText(std::string key, std::string text, std::string meaning, uint8_t depth)
{
    ClassField& field = add(std::move(key), ClassValueKind::Text, 0, std::move(meaning), 0, depth);
    field.text = std::move(text);
    return field;
}

std::string class_value_text(const ClassField& field)
{
    char buf[32];
    switch (field.kind) {
    case ClassValueKind::Hex:
        std::snprintf(
            buf, sizeof buf, "0x%0*" PRIx64, static_cast<int>(field.width), static_cast<uint64_t>(field.number));
        return buf;
    case ClassValueKind::Unsigned:
        std::snprintf(buf, sizeof buf, "%" PRIu64, static_cast<uint64_t>(field.number));
        return buf;
    case ClassValueKind::Signed:
        std::snprintf(buf, sizeof buf, "%" PRId64, field.number);
        return buf;
    case ClassValueKind::Text:
        break;
    }
    return field.text;
}

std::string class_field_name(const std::string& className, const ClassField& field, bool* member)
{
    *member = false;
    if (!field.name.empty() && field.name.back() == '.') {
        *member = true;
        return field.name.substr(0, field.name.size() - 1);
    }
    if (!field.name.empty())
        return field.name;
    // "Data Length" -> "data_length": lower case, one "_" for every run of other characters.
    std::string name = className.empty() ? std::string("class") : className;
    name += '.';
    bool gap = false;
    for (char c : field.key) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
        if (!word) {
            gap = name.back() != '.';
            continue;
        }
        if (gap)
            name += '_';
        gap = false;
        name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return name;
}

namespace
{

// A D_NAMED field of name, flags, number and the text shown, made in the column's scratch
// buffer as the other Parse View fields are; null when it cannot be made.
dataInfo* named_field(ParseColumn column, uint8_t textColor, uint8_t bgdColor, const std::string& name, uint8_t flags,
    int64_t number, const std::string& text)
{
    char* buf = column == PC_KEY ? kv_key_buf : kv_value_buf;
    const size_t room = column == PC_KEY ? sizeof kv_key_buf : sizeof kv_value_buf;
    // A text too long for the buffer is cut, as parse_text cuts it.
    const size_t fixed = kNamedFixedBytes + name.size();
    const size_t textLen = fixed >= room ? 0 : std::min(text.size(), room - fixed);
    const size_t n = named_field_payload(
        reinterpret_cast<unsigned char*>(buf), room, name.data(), name.size(), flags, number, text.data(), textLen);
    if (n == 0)
        return parse_text(column, bgdColor, textColor, "%s", text.c_str());
    dataInfo* field = create_data_info(static_cast<int>(n), buf, D_NAMED, bgdColor, textColor);
    (column == PC_KEY ? kv_keyP : kv_valueP) = field;
    return field;
}

} // namespace

void push_class_table(dataParse& parser, const ClassTable& table)
{
    parser.imageParseParamPush(parse_code(PC_KEY, 42, kParseHeaderBgd, kParseHeaderText),
        parse_code(PC_VALUE, 43, kParseHeaderBgd, kParseHeaderText),
        parse_code(PC_DESC, 44, kParseHeaderBgd, kParseHeaderText));
    for (const ClassField& field : table.fields) {
        // Nesting is shown the way bit fields are: one sub-field indent per level.
        std::string key;
        for (int i = 0; i < field.depth; ++i)
            key += kSubFieldIndent;
        key += field.key;
        bool member = false;
        const std::string name = class_field_name(table.className, field, &member);
        const uint8_t flags = static_cast<uint8_t>(
            (field.kind != ClassValueKind::Text ? kNamedHasNumber : 0) | (member ? kNamedMember : 0));
        parser.imageParseParamPush(parse_text(PC_KEY, kNoColor, kParseFieldText, "%s", key.c_str()),
            named_field(PC_VALUE, kParseFieldText, kNoColor, name, flags, field.number, class_value_text(field)),
            parse_text(PC_DESC, kNoColor, kParseFieldText, "%s", field.meaning.empty() ? " " : field.meaning.c_str()));
    }
    parser.imageParseInfoPush(
        named_field(PC_KEY, kParseTitleText, kParseTitleBgd, table.className, 0, 0, table.title), nullptr, nullptr);
    if (!parser.imageParsePush())
        qWarning("%s: no memory for its Parse View table; its lines join the next table", table.title.c_str());
}
