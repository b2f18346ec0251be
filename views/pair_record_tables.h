// SPDX-License-Identifier: BSD-3-Clause
// Class-wide text and colour tables of a delegate whose rows hold key/data pairs, and the decoding
// that fills them from a row record. TableDelegate and DataDelegate each own one copy (the Owner
// parameter keeps the copies apart).
//
// Rules of use:
// - GUI thread only. The tables hold the record decoded last; every decode overwrites them in
//   place, so no heap work is done per row.
// - A decode reads kRecordCapacity bytes at the given address: the model's read buffer.
// - Slots beyond infoCount and valueCount are stale and never read.
#pragma once

#include <cstring>

#include "records/row_record.h"
#include "views/record_cells.h"
#include "views/time_reference.h"

template <typename Owner, int InfoSlots, int ValueSlots> class PairRecordTables
{
public:
    static constexpr int kInfoSlots = InfoSlots;
    static constexpr int kValueSlots = ValueSlots;
    static constexpr int kKeyChars = 64; // info texts and value keys
    static constexpr int kDataChars = 4096; // value data texts

    static char infoKey[InfoSlots][kKeyChars];
    static char infoData[InfoSlots][kKeyChars];
    static char infoKeyBgdColor[InfoSlots][kColorSlotChars];
    static char infoKeyColor[InfoSlots][kColorSlotChars];
    static char infoDataBgdColor[InfoSlots][kColorSlotChars];
    static char infoDataColor[InfoSlots][kColorSlotChars];
    static char valueKey[ValueSlots][kKeyChars];
    static char valueData[ValueSlots][kDataChars];
    static char valueKeyBgdColor[ValueSlots][kColorSlotChars];
    static char valueKeyColor[ValueSlots][kColorSlotChars];
    static char valueDataBgdColor[ValueSlots][kColorSlotChars];
    static char valueDataColor[ValueSlots][kColorSlotChars];
    static int infoCount;
    static int valueCount;
    // The info pair that shows the row's time (is_row_time_key), -1 for none.
    static int infoTimeSlot;

    // Empties every table and both counts.
    static void zeroTables()
    {
        std::memset(infoKey, 0, sizeof infoKey);
        std::memset(infoData, 0, sizeof infoData);
        std::memset(infoKeyBgdColor, 0, sizeof infoKeyBgdColor);
        std::memset(infoKeyColor, 0, sizeof infoKeyColor);
        std::memset(infoDataBgdColor, 0, sizeof infoDataBgdColor);
        std::memset(infoDataColor, 0, sizeof infoDataColor);
        std::memset(valueKey, 0, sizeof valueKey);
        std::memset(valueData, 0, sizeof valueData);
        std::memset(valueKeyBgdColor, 0, sizeof valueKeyBgdColor);
        std::memset(valueKeyColor, 0, sizeof valueKeyColor);
        std::memset(valueDataBgdColor, 0, sizeof valueDataBgdColor);
        std::memset(valueDataColor, 0, sizeof valueDataColor);
        infoCount = 0;
        valueCount = 0;
        infoTimeSlot = -1;
    }

    // -1 (tables untouched) for address 0 or a first byte of 0; else decodes the record there, 0.
    static int decodeRecordAt(unsigned long long address)
    {
        char* record = reinterpret_cast<char*>(static_cast<uintptr_t>(address));
        if (record == nullptr || record[0] == 0)
            return -1;
        // A value that is not a row record decodes as a row without lines.
        decodeRecord(record);
        return 0;
    }

    // Fills the tables from the record (kRecordCapacity bytes); 1, or 0 without the record magic.
    static int decodeRecord(char* record)
    {
        infoCount = 0;
        valueCount = 0;
        infoTimeSlot = -1;
        int infoPos = 0;
        int valuePos = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(record);
        if (!record_section_offsets(bytes, kRecordCapacity, &infoPos, &valuePos))
            return 0;
        infoCount = decodeInfoSection(record + infoPos, kRecordCapacity - infoPos);
        valueCount = valuePos < 0 ? 0 : decodeValueSection(record + valuePos, kRecordCapacity - valuePos);
        return 1;
    }

    // Decodes the info section at its u16 length (room bytes to the buffer end); the pair count.
    static int decodeInfoSection(char* section, int room)
    {
        return walk_record_section(reinterpret_cast<const unsigned char*>(section), room, 0, 2, InfoSlots,
            [](int n, const dataInfo* const* f) {
                if (infoTimeSlot < 0 && is_row_time_key(f[0], n))
                    infoTimeSlot = n;
                render_cell(f[0], { infoKey[n], kKeyChars, infoKeyBgdColor[n], infoKeyColor[n] });
                render_cell(f[1], { infoData[n], kKeyChars, infoDataBgdColor[n], infoDataColor[n] });
            });
    }

    // Decodes the value section at its u16 length (room bytes to the buffer end); the pair count.
    static int decodeValueSection(char* section, int room)
    {
        return walk_record_section(reinterpret_cast<const unsigned char*>(section), room, 0, 2, ValueSlots,
            [](int n, const dataInfo* const* f) {
                render_cell(f[0], { valueKey[n], kKeyChars, valueKeyBgdColor[n], valueKeyColor[n] });
                render_cell(f[1], { valueData[n], kDataChars, valueDataBgdColor[n], valueDataColor[n] });
            });
    }
};

template <typename O, int I, int V> char PairRecordTables<O, I, V>::infoKey[I][kKeyChars];
template <typename O, int I, int V> char PairRecordTables<O, I, V>::infoData[I][kKeyChars];
template <typename O, int I, int V> char PairRecordTables<O, I, V>::infoKeyBgdColor[I][kColorSlotChars];
template <typename O, int I, int V> char PairRecordTables<O, I, V>::infoKeyColor[I][kColorSlotChars];
template <typename O, int I, int V> char PairRecordTables<O, I, V>::infoDataBgdColor[I][kColorSlotChars];
template <typename O, int I, int V> char PairRecordTables<O, I, V>::infoDataColor[I][kColorSlotChars];
template <typename O, int I, int V> char PairRecordTables<O, I, V>::valueKey[V][kKeyChars];
template <typename O, int I, int V> char PairRecordTables<O, I, V>::valueData[V][kDataChars];
template <typename O, int I, int V> char PairRecordTables<O, I, V>::valueKeyBgdColor[V][kColorSlotChars];
template <typename O, int I, int V> char PairRecordTables<O, I, V>::valueKeyColor[V][kColorSlotChars];
template <typename O, int I, int V> char PairRecordTables<O, I, V>::valueDataBgdColor[V][kColorSlotChars];
template <typename O, int I, int V> char PairRecordTables<O, I, V>::valueDataColor[V][kColorSlotChars];
template <typename O, int I, int V> int PairRecordTables<O, I, V>::infoCount;
template <typename O, int I, int V> int PairRecordTables<O, I, V>::valueCount;
template <typename O, int I, int V> int PairRecordTables<O, I, V>::infoTimeSlot = -1;
