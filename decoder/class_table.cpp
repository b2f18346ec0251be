// SPDX-License-Identifier: BSD-3-Clause
// Building class tables and rendering them into Parse View tables: the one place where the
// typed fields of every class decoder become text, so every class reads the same way.
#include <QDebug>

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

void push_class_table(dataParse& parser, const ClassTable& table)
{
    parser.imageParseParamPush(parse_code(PC_KEY, RC_FIELD, kParseHeaderBgd, kParseHeaderText),
        parse_code(PC_VALUE, RC_VALUE, kParseHeaderBgd, kParseHeaderText),
        parse_code(PC_DESC, RC_DESCRIPTION, kParseHeaderBgd, kParseHeaderText));
    for (const ClassField& field : table.fields) {
        // Nesting is shown the way bit fields are: one sub-field indent per level.
        std::string key;
        for (int i = 0; i < field.depth; ++i)
            key += kSubFieldIndent;
        key += field.key;
        const std::string value = class_value_text(field);
        parser.imageParseParamPush(parse_text(PC_KEY, kNoColor, kParseFieldText, "%s", key.c_str()),
            parse_text(PC_VALUE, kNoColor, kParseFieldText, "%s", value.c_str()),
            parse_text(PC_DESC, kNoColor, kParseFieldText, "%s", field.meaning.empty() ? " " : field.meaning.c_str()));
    }
    parser.imageParseInfoPush(
        parse_text(PC_KEY, kParseTitleBgd, kParseTitleText, "%s", table.title.c_str()), nullptr, nullptr);
    if (!parser.imageParsePush())
        qWarning("%s: no memory for its Parse View table; its lines join the next table", table.title.c_str());
}
