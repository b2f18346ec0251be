// SPDX-License-Identifier: BSD-3-Clause
// The row vocabulary: every word a D_CODE field can show, with its code, in one list. The enum
// RowCode and the word table code_str are both made from it, so a word is added, renamed or
// moved in one place. Rows store the code, not the word: a code keeps its number for good.
#pragma once

#include <cstdint>

// X(code name, number, word). Numbers run from 1 without a gap (checked below).
#define QUILLON_ROW_CODES(X)                                                                                           \
    X(RC_TYPE, 1, "Type")                                                                                              \
    X(RC_SOF, 2, "Sof")                                                                                                \
    X(RC_FRAME, 3, "Frame")                                                                                            \
    X(RC_CRC5, 4, "Crc5")                                                                                              \
    X(RC_SETUP, 5, "Setup")                                                                                            \
    X(RC_ADDR, 6, "Addr")                                                                                              \
    X(RC_IN, 7, "In")                                                                                                  \
    X(RC_POINT, 8, "Point")                                                                                            \
    X(RC_OUT, 9, "Out")                                                                                                \
    X(RC_PING, 10, "Ping")                                                                                             \
    X(RC_PORT, 11, "Port")                                                                                             \
    X(RC_HUB_ADDR, 12, "HubAddr")                                                                                      \
    X(RC_SSPLIT, 13, "SSplit")                                                                                         \
    X(RC_CSPLIT, 14, "CSplit")                                                                                         \
    X(RC_S, 15, "S")                                                                                                   \
    X(RC_E, 16, "E")                                                                                                   \
    X(RC_U, 17, "U")                                                                                                   \
    X(RC_ET, 18, "ET")                                                                                                 \
    X(RC_PACKAGE, 19, "Package")                                                                                       \
    X(RC_TIMESTAMP, 20, "TimeStamp")                                                                                   \
    X(RC_TOKEN, 21, "Token")                                                                                           \
    X(RC_RAW, 22, "Raw")                                                                                               \
    X(RC_DATA, 23, "Data")                                                                                             \
    X(RC_DATA0, 24, "Data0")                                                                                           \
    X(RC_DATA1, 25, "Data1")                                                                                           \
    X(RC_DATA2, 26, "Data2")                                                                                           \
    X(RC_MDATA, 27, "MData")                                                                                           \
    X(RC_CRC16, 28, "Crc16")                                                                                           \
    X(RC_HANDSHAKE, 29, "HandShake")                                                                                   \
    X(RC_ACK, 30, "Ack")                                                                                               \
    X(RC_NAK, 31, "Nak")                                                                                               \
    X(RC_STALL, 32, "Stall")                                                                                           \
    X(RC_NYET, 33, "Nyet")                                                                                             \
    X(RC_ERR, 34, "Err")                                                                                               \
    X(RC_DIR, 35, "Dir")                                                                                               \
    X(RC_UP, 36, "\u2191")                                                                                             \
    X(RC_DOWN, 37, "\u2193")                                                                                           \
    X(RC_SUCCESS, 38, "Success")                                                                                       \
    X(RC_FAILED, 39, "Failed")                                                                                         \
    X(RC_STATE, 40, "State")                                                                                           \
    X(RC_SPLIT, 41, "Split")                                                                                           \
    /* the Parse View's table headers and the setup packet's and descriptors' first fields */                          \
    X(RC_FIELD, 42, "Field")                                                                                           \
    X(RC_VALUE, 43, "Value")                                                                                           \
    X(RC_DESCRIPTION, 44, "Description")                                                                               \
    X(RC_BM_REQUEST, 45, "bmRequest")                                                                                  \
    X(RC_B_REQUEST, 46, "bRequest")                                                                                    \
    X(RC_W_VALUE, 47, "wValue")                                                                                        \
    X(RC_W_INDEX, 48, "wIndex")                                                                                        \
    X(RC_W_LENGTH, 49, "wLength")                                                                                      \
    X(RC_B_LENGTH, 50, "bLength")                                                                                      \
    X(RC_B_DESCRIPTOR_TYPE, 51, "bDescriptorType")                                                                     \
    X(RC_BCD_USB, 52, "bcdUSB")                                                                                        \
    X(RC_B_DEVICE_CLASS, 53, "bDeviceClass")                                                                           \
    /* the states a transaction, transfer or class command ends in, beside Success and Failed */                       \
    X(RC_STATE_NAK, 54, "NAK")                                                                                         \
    X(RC_STATE_NYET, 55, "NYET")                                                                                       \
    X(RC_STATE_STALL, 56, "STALL")                                                                                     \
    X(RC_STATE_ERROR, 57, "Error")                                                                                     \
    X(RC_STATE_OPEN, 58, "open")

// Codes of the vocabulary code_str (1-based).
enum RowCode : uint8_t {
// Each list entry becomes one enumerator with its number spelled out, so an enumerator's value
// comes from the list and not from its position here. The word is dropped at this point. Because
// the underlying type is uint8_t, a number above 255 would not compile, which keeps each code
// within the one payload byte of a D_CODE field.
#define QUILLON_ROW_CODE_ENUM(name, number, word) name = number,
    // Expands to RC_TYPE = 1, RC_SOF = 2 and so on to RC_STATE_OPEN = 58. The comma after the last
    // entry is legal in an enum, so the list needs no special final entry. A repeated name fails
    // to compile here, but a repeated number would not, since two enumerators may share a value;
    // the order check below catches that case. No enumerator has the value 0, as codes are
    // 1-based.
    QUILLON_ROW_CODES(QUILLON_ROW_CODE_ENUM)
#undef QUILLON_ROW_CODE_ENUM
};

namespace row_codes_detail
{
// True when the list's numbers run 1, 2, 3, ... in order.
constexpr bool numbered_in_order()
{
    // The number the next entry must carry. It starts at 1 because slot 0 of the word table
    // belongs to no code.
    int expected = 1;
    // Stays true until an entry breaks the sequence and can never become true again, so one wrong
    // entry anywhere decides the result. An empty list would count as ordered.
    bool ok = true;
// Each entry turns into one statement, with == binding tighter than &&. While the sequence holds,
// expected moves on by one per entry. For numbers 1, 2, 4 the third entry compares 4 with 3 and
// clears ok; from then on && skips the comparison, and expected stops advancing, which no longer
// matters.
#define QUILLON_ROW_CODE_CHECK(name, number, word) ok = ok && (number) == expected++;
    // The statements run in list order, so a gap, a duplicate and two swapped entries all fail,
    // not just a wrong total.
    QUILLON_ROW_CODES(QUILLON_ROW_CODE_CHECK)
#undef QUILLON_ROW_CODE_CHECK
    return ok;
}
// Counts entries without looking at their numbers, so the result equals the highest code only
// while numbered_in_order() holds. It has to be constexpr because kCodeCount, which is built from
// it, sizes the array code_str.
constexpr int count()
{
    // An empty list would leave this at 0.
    int n = 0;
// All three arguments are ignored; only the fact that an entry exists adds to the total.
#define QUILLON_ROW_CODE_COUNT(name, number, word) ++n;
    // With the list as it stands this expands to 58 increments, matching the last code,
    // RC_STATE_OPEN.
    QUILLON_ROW_CODES(QUILLON_ROW_CODE_COUNT)
#undef QUILLON_ROW_CODE_COUNT
    return n;
}
} // namespace row_codes_detail

// This ties the count to the codes: with 58 entries numbered 1 to 58, code_str has 59 slots and
// index 58 is its last. If a number were skipped, the highest code would be 59 and index past the
// table. The check sees numbers only: inserting a word in the middle and renumbering the rest
// would still compile, yet rows already stored would show different words. A new word therefore
// goes at the end, with the next free number.
static_assert(row_codes_detail::numbered_in_order(), "row codes are numbered 1, 2, 3, ... in list order");

// Number of words; codes run from 1 to kCodeCount.
constexpr int kCodeCount = row_codes_detail::count();
