// SPDX-License-Identifier: BSD-3-Clause
// Rendering of class tables (class_decoder.h) into the decoder's Enumeration View chain.
//
// Rules of use: consumer thread only (the Enumeration View field scratch buffers are the decoder's).
#pragma once

#include <string>

#include "decoder/class_decoder.h"

// The value column's text of a field: hex, decimal or its text, by its kind.
std::string class_value_text(const ClassField& field);
// The name a field's value is known by to readers (see ClassField::name), and whether it is a
// member of a group (the name is then the group's, without its final ".").
std::string class_field_name(const std::string& className, const ClassField& field, bool* member);
// The flags of a field's named value (records/datainfo.h): a number unless it is text, and a
// group's member.
uint8_t class_field_flags(const ClassField& field, bool member);
// A new D_NAMED field, owned by the caller: name, flags, number and the text shown (cut to the
// largest payload); a D_TEXT field of the text when the name is too long; null without memory.
dataInfo* make_named_field(const std::string& name, uint8_t flags, int64_t number, const std::string& text,
    uint8_t bgdColor, uint8_t textColor);
// Pushes the table as one Enumeration View table: the header line, one line per field (its key
// indented by depth, value text, meaning or " "), titled with the table's title.
// The title and the values are named fields (records/datainfo.h D_NAMED): the title names the
// class, each value its name and typed number, so readers take values, never the text.
void push_class_table(dataParse& parser, const ClassTable& table);
