// SPDX-License-Identifier: BSD-3-Clause
// Rendering of class tables (class_decoder.h) into the decoder's Parse View chain.
//
// Rules of use: consumer thread only (the Parse View field scratch buffers are the decoder's).
#pragma once

#include <string>

#include "decoder/class_decoder.h"

// The value column's text of a field: hex, decimal or its text, by its kind.
std::string class_value_text(const ClassField& field);
// Pushes the table as one Parse View table: the header line, one line per field (its key
// indented by depth, value text, meaning or " "), titled with the table's title.
void push_class_table(dataParse& parser, const ClassTable& table);
