// SPDX-License-Identifier: BSD-3-Clause
// Building class tables and rendering them into Enumeration View tables: the one place where the
// typed fields of every class decoder become text, so every class reads the same way.
#include <QDebug>

#include <algorithm>
#include <cinttypes>

#include "decoder/class_decoder.h"
#include "decoder/class_table.h"
#include "decoder/parse_table.h"

// Collects the decoded fields of a class table and turns them into the key, value and description
// lines of an Enumeration View table. add and addText fill the table. push_class_table then pushes
// a header, one line per field and the title, and closes the table with imageParsePush. Each value
// travels twice in one named field: as text from class_value_text for people, and as a name, flags
// and raw number for readers. The push relies on the parser's open title and line lists, so
// another table's lines must not be pushed in between.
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
    // The reference points into fields, so a later add that outgrows the capacity leaves it
    // dangling; finish with it before adding again.
    return fields.back();
}

ClassField& ClassTable::addText(std::string key, std::string text, std::string meaning, uint8_t depth)
{
    // The number stays 0 for a text field; its text is set through the returned reference, before
    // another add can move the element.
    ClassField& field = add(std::move(key), ClassValueKind::Text, 0, std::move(meaning), 0, depth);
    field.text = std::move(text);
    return field;
}

std::string class_value_text(const ClassField& field)
{
    char buf[32];
    switch (field.kind) {
    case ClassValueKind::Hex:
        // The width is a minimum count of digits: 0x1f with width 4 gives "0x001f", while a larger
        // number keeps all its digits. The cast makes a negative number show as its 64-bit two's
        // complement.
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
    // A final "." marks a group member: "lun." gives the name "lun" with *member set, so several
    // fields can share one group name.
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
            // A gap is only noted here and written before the next word character, so trailing
            // separators leave nothing. The "." test drops leading ones: "(Data) Length" ends as
            // "data_length". Bytes outside ASCII letters and digits count as separators.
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

dataInfo* make_named_field(const std::string& name, uint8_t flags, int64_t number, const std::string& text,
    uint8_t bgdColor, uint8_t textColor)
{
    // A text too long for a field is cut, as the Enumeration View cuts its values.
    const size_t fixed = kNamedFixedBytes + name.size();
    const size_t room = static_cast<size_t>(kMaxFieldPayload);
    // The test comes first because room - fixed is unsigned and would wrap for a long name.
    const size_t textLen = fixed >= room ? 0 : std::min(text.size(), room - fixed);
    unsigned char payload[kMaxFieldPayload];
    const size_t n = named_field_payload(payload, room, name.data(), name.size(), flags, number, text.data(), textLen);
    if (n == 0)
        return create_data_info(static_cast<int>(textLen), text.data(), D_TEXT, bgdColor, textColor);
    return create_data_info(static_cast<int>(n), payload, D_NAMED, bgdColor, textColor);
}

uint8_t class_field_flags(const ClassField& field, bool member)
{
    // The number is passed on for text fields too, so the missing kNamedHasNumber flag is what
    // tells a reader to ignore it.
    return static_cast<uint8_t>(
        (field.kind != ClassValueKind::Text ? kNamedHasNumber : 0) | (member ? kNamedMember : 0));
}

void push_class_table(dataParse& parser, const ClassTable& table)
{
    parser.imageParseParamPush(parse_code(PC_KEY, RC_FIELD, kParseHeaderBgd, kParseHeaderText),
        parse_code(PC_VALUE, RC_VALUE, kParseHeaderBgd, kParseHeaderText),
        parse_code(PC_DESC, RC_DESCRIPTION, kParseHeaderBgd, kParseHeaderText));
    for (const ClassField& field : table.fields) {
        // Nesting is shown the way bit fields are: one sub-field indent per level.
        std::string key;
        // The indent goes into the shown key only; the name is built from field.key, so depth does
        // not change it.
        for (int i = 0; i < field.depth; ++i)
            key += kSubFieldIndent;
        key += field.key;
        bool member = false;
        const std::string name = class_field_name(table.className, field, &member);
        parser.imageParseParamPush(parse_text(PC_KEY, kNoColor, kParseFieldText, "%s", key.c_str()),
            make_named_field(name, class_field_flags(field, member), field.number, class_value_text(field), kNoColor,
                kParseFieldText),
            parse_text(PC_DESC, kNoColor, kParseFieldText, "%s", field.meaning.empty() ? " " : field.meaning.c_str()));
    }
    // With both other columns null, imageParseInfoPush fills in the device address and package
    // number of the table origin when one is set, and placeholders otherwise.
    parser.imageParseInfoPush(
        make_named_field(table.className, 0, 0, table.title, kParseTitleBgd, kParseTitleText), nullptr, nullptr);
    // On failure imageParsePush returns before it detaches the title and line lists, so what was
    // pushed here stays in them.
    if (!parser.imageParsePush())
        qWarning("%s: no memory for its Parse View table; its lines join the next table", table.title.c_str());
}
