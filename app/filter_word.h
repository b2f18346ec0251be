// SPDX-License-Identifier: BSD-3-Clause
// The filter word of the tool bar's filter groups: which packet kinds to hide and which device
// address and endpoint to show, in the layout of the rows' attribute words (bits 0 to 15 kind
// bits, 16 to 23 endpoint, 24 to 31 address, 0xFF meaning any).
//
// Rules of use: plain functions without state, usable from any thread.
#pragma once

#include <QString>
#include <cstdint>

#include "storage/attr_word.h"

// Kind bits the check boxes set while ticked. No box hides ACK or NYET.
constexpr uint32_t kFilterSplitBit = kAttrSplit;
constexpr uint32_t kFilterSofBit = kAttrSof;
constexpr uint32_t kFilterPingBit = kAttrPing;
constexpr uint32_t kFilterNakBit = kAttrNak;
constexpr uint32_t kFilterStallBit = kAttrStall;
constexpr uint32_t kFilterErrBit = kAttrErr;
// The selector byte that shows every address or endpoint.
constexpr uint32_t kFilterAny = kAttrSelectorAny;

// The selector byte of a box's text: 0xFF for an empty text, else the decimal number's low
// 8 bits, 0 for a text that is not a decimal number.
uint32_t filter_selector(const QString& text);
// The whole word: the kind bits (only bits 0 to 15 are kept) with the address and endpoint
// selectors of the two boxes' texts.
uint32_t filter_word(uint32_t kindBits, const QString& addressText, const QString& endpointText);
// What a filter word hides, for the tool bar and the status bar: "filtered: address 3,
// endpoint 1, without NAK, STALL"; empty for the word that shows every row.
QString filter_description(uint32_t word);
