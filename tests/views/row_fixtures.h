// SPDX-License-Identifier: BSD-3-Clause
// Builders of display fields, key/value lists and row records for the view tests, so that each
// test states its rows as short tables of fields.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "records/datainfo.h"

struct FieldSpec {
    uint8_t type = D_TEXT;
    std::vector<unsigned char> payload;
    uint8_t colorIndex = 0; // text colour (0: none)
    uint8_t bgdColorIndex = 0; // background colour (0: none)
};

FieldSpec code_field(int code, uint8_t colorIndex = 0, uint8_t bgdColorIndex = 0);
FieldSpec text_field(const std::string& text, uint8_t colorIndex = 0, uint8_t bgdColorIndex = 0);
FieldSpec i32_field(int32_t value, uint8_t colorIndex = 0, uint8_t bgdColorIndex = 0);
FieldSpec hex_field(const std::vector<unsigned char>& bytes, uint8_t colorIndex = 0, uint8_t bgdColorIndex = 0);

using PairSpec = std::pair<FieldSpec, FieldSpec>;
using TripleSpec = std::array<FieldSpec, 3>;

// A new field with the wanted bytes (create_data_info); the caller owns it.
dataInfo* make_field(const FieldSpec& wanted);
// A new list of pairs or triples; the caller (or the model it is handed to) owns it.
kvLinkedList* make_pairs(const std::vector<PairSpec>& lines);
kvLinkedList* make_triples(const std::vector<TripleSpec>& lines);

// The record the model stores for a row of these lines, built by the record builder.
std::vector<unsigned char> pair_record(const std::vector<PairSpec>& info, const std::vector<PairSpec>& values);
std::vector<unsigned char> triple_record(const std::vector<TripleSpec>& info, const std::vector<TripleSpec>& values);

// Value lines whose record (with an empty info section) is exactly the record capacity long: it
// is stored, but never read back, since a read needs a byte more room than the record. The
// payload bytes are fill.
std::vector<PairSpec> pairs_filling_the_record(unsigned char fill);
std::vector<TripleSpec> triples_filling_the_record(unsigned char fill);
