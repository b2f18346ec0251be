// SPDX-License-Identifier: BSD-3-Clause
// Item delegate of the Enumeration View: paints one decoded request or descriptor as a table across the
// row, an optional 45-pixel title line, then one 30-pixel line of field, value and description per
// value triple. A row is as high as its lines need.
//
// Rules of use:
// - GUI thread only. The decoded texts live in class-wide tables, separate from TableDelegate's;
//   every paint and every sizeHint decodes its own row before it reads them.
// - The model's data(Qt::UserRole) hands over the address of its read buffer; it is decoded before
//   the model is asked for anything else.
// - Here the colour a field names as its text colour fills the cell, and its background colour,
//   when it names one, colours the text.
#pragma once

#include <QStyledItemDelegate>

#include <string>

#include "views/record_cells.h"

struct ParseTableOrigin;

// The title a table is painted with: its name, then on a second line the device address and
// package it came from when its record carries them (records/table_origin.h).
std::string parse_table_title(const char* name, const ParseTableOrigin& origin);

class EnumerationDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kInfoSlots = 8;
    static constexpr int kValueSlots = 128;
    static constexpr int kShortChars = 64; // info texts and field names
    static constexpr int kLongChars = 4096; // value and description texts
    static constexpr int kTitleHeight = 45;
    static constexpr int kLineHeight = 30;
    static constexpr int kMargin = 5;

    static char infoKey[kInfoSlots][kShortChars];
    static char infoData[kInfoSlots][kShortChars];
    static char infoDesc[kInfoSlots][kShortChars];
    static char infoKeyColor[kInfoSlots][kColorSlotChars];
    static char infoKeyBgdColor[kInfoSlots][kColorSlotChars];
    static char infoDataColor[kInfoSlots][kColorSlotChars];
    static char infoDataBgdColor[kInfoSlots][kColorSlotChars];
    static char infoDescColor[kInfoSlots][kColorSlotChars];
    static char infoDescBgdColor[kInfoSlots][kColorSlotChars];
    static char valueKey[kValueSlots][kShortChars];
    static char valueData[kValueSlots][kLongChars];
    static char valueDesc[kValueSlots][kLongChars];
    static char valueKeyColor[kValueSlots][kColorSlotChars];
    static char valueKeyBgdColor[kValueSlots][kColorSlotChars];
    static char valueDataColor[kValueSlots][kColorSlotChars];
    static char valueDataBgdColor[kValueSlots][kColorSlotChars];
    static char valueDescColor[kValueSlots][kColorSlotChars];
    static char valueDescBgdColor[kValueSlots][kColorSlotChars];
    static int infoCount;
    static int valueCount;

    // parent is the Enumeration View; the tables are left as they are.
    explicit EnumerationDelegate(QObject* parent = nullptr);

    // Draws the base item, then the title line and the value lines.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The option's width by 30 per value line + 55; 50 high without a value; 0 x 0 without a record.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // -1 for address 0 or a first byte of 0; else decodes the record there (kRecordCapacity bytes), 0.
    int decodeRecordAt(unsigned long long address) const;
    // Fills the tables from a record; 1, or 0 (no lines) without the record magic.
    int decodeRecord(char* record) const;
    // Decodes the info section at its u16 length (room bytes to the buffer end); the triple count.
    int decodeInfoSection(char* section, int room) const;
    // Decodes the value section at its u16 length (room bytes to the buffer end); the triple count.
    int decodeValueSection(char* section, int room) const;
};
