// SPDX-License-Identifier: BSD-3-Clause
// Decoding and painting of the Enumeration View's table rows (triples of field, value, description).
#include "views/enumerationdelegate.h"

#include <QPainter>

#include "records/row_record.h"
#include "records/table_origin.h"

// Decodes the record behind a table row into class-wide tables and draws those tables as a title
// over lines of three cells. paint() and sizeHint() each take the record's address from the
// model's UserRole value and decode it afresh through decodeRecordAt(). The tables are static, so
// all instances share them and the const methods can fill them; they hold one record at a time,
// and the next decode overwrites it. Whatever is read from them must therefore be used before
// another row is decoded. The two counts tell how many slots belong to the current record.
char EnumerationDelegate::infoKey[kInfoSlots][kShortChars];
char EnumerationDelegate::infoData[kInfoSlots][kShortChars];
char EnumerationDelegate::infoDesc[kInfoSlots][kShortChars];
char EnumerationDelegate::infoKeyColor[kInfoSlots][kColorSlotChars];
char EnumerationDelegate::infoKeyBgdColor[kInfoSlots][kColorSlotChars];
char EnumerationDelegate::infoDataColor[kInfoSlots][kColorSlotChars];
char EnumerationDelegate::infoDataBgdColor[kInfoSlots][kColorSlotChars];
char EnumerationDelegate::infoDescColor[kInfoSlots][kColorSlotChars];
char EnumerationDelegate::infoDescBgdColor[kInfoSlots][kColorSlotChars];
char EnumerationDelegate::valueKey[kValueSlots][kShortChars];
char EnumerationDelegate::valueData[kValueSlots][kLongChars];
char EnumerationDelegate::valueDesc[kValueSlots][kLongChars];
char EnumerationDelegate::valueKeyColor[kValueSlots][kColorSlotChars];
char EnumerationDelegate::valueKeyBgdColor[kValueSlots][kColorSlotChars];
char EnumerationDelegate::valueDataColor[kValueSlots][kColorSlotChars];
char EnumerationDelegate::valueDataBgdColor[kValueSlots][kColorSlotChars];
char EnumerationDelegate::valueDescColor[kValueSlots][kColorSlotChars];
char EnumerationDelegate::valueDescBgdColor[kValueSlots][kColorSlotChars];
// Slots at or beyond these counts may still hold text of an earlier record, since decoding resets
// the counts and not the tables.
int EnumerationDelegate::infoCount;
int EnumerationDelegate::valueCount;

namespace
{

// One cell: filled with the field's text colour, outlined in white, text in its background colour
// when it names one (white otherwise). Texts are never elided.
void draw_line_cell(
    QPainter* painter, const QRect& cell, int flags, const char* text, const char* fillColor, const char* textColor)
{
    // The pen is set to white for the outline on each call, because the previous cell may have
    // left its text colour in the painter.
    painter->setPen(Qt::white);
    if (fillColor[0] != '\0')
        painter->fillRect(cell, QColor(QLatin1String(fillColor)));
    painter->drawRects(&cell, 1);
    if (textColor[0] != '\0')
        painter->setPen(QColor(QLatin1String(textColor)));
    painter->drawText(cell, flags, QString::fromUtf8(text));
}

} // namespace

// Gives the bare name when the origin is unknown, otherwise two lines such as "Name" and "Device 5
// · Package 12". The separator is written as UTF-8 bytes, which draw_line_cell() decodes with
// fromUtf8.
std::string parse_table_title(const char* name, const ParseTableOrigin& origin)
{
    if (!origin.pto_known)
        return name;
    // A second line under the name: the dock is narrow, and a long name with its origin on one
    // line would be cut at its edge.
    return std::string(name) + "\nDevice " + std::to_string(origin.pto_address) + " \xC2\xB7 Package "
        + std::to_string(origin.pto_package);
}

EnumerationDelegate::EnumerationDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

// Returns -1 for a null address or a record whose first byte is 0. The tables and counts then
// still describe the record decoded before, so callers must test for -1 before they use them. A
// return of 0 does not promise any lines: decodeRecord()'s own result is dropped and valueCount
// may be 0.
int EnumerationDelegate::decodeRecordAt(unsigned long long address) const
{
    char* record = reinterpret_cast<char*>(static_cast<uintptr_t>(address));
    if (record == nullptr || record[0] == 0)
        return -1;
    decodeRecord(record);
    return 0;
}

int EnumerationDelegate::decodeRecord(char* record) const
{
    // Reset before the sections are looked up, so a record whose offsets cannot be read shows no
    // lines instead of the previous record's.
    infoCount = 0;
    valueCount = 0;
    int infoPos = 0;
    int valuePos = 0;
    if (!record_section_offsets(reinterpret_cast<const unsigned char*>(record), kRecordCapacity, &infoPos, &valuePos))
        return 0;
    infoCount = decodeInfoSection(record + infoPos, kRecordCapacity - infoPos);
    // A negative valuePos means the record has no value section. Each section gets only the room
    // left between its start and the end of the record's capacity.
    valueCount = valuePos < 0 ? 0 : decodeValueSection(record + valuePos, kRecordCapacity - valuePos);
    return 1;
}

// Walks the section in groups of three fields and writes group n to slot n as key, data and
// description. kInfoSlots is passed as the limit because the tables have no more rows than that.
int EnumerationDelegate::decodeInfoSection(char* section, int room) const
{
    return walk_record_section(
        reinterpret_cast<const unsigned char*>(section), room, 0, 3, kInfoSlots, [](int n, const dataInfo* const* f) {
            render_cell(f[0], { infoKey[n], kShortChars, infoKeyBgdColor[n], infoKeyColor[n] });
            render_cell(f[1], { infoData[n], kShortChars, infoDataBgdColor[n], infoDataColor[n] });
            render_cell(f[2], { infoDesc[n], kShortChars, infoDescBgdColor[n], infoDescColor[n] });
        });
}

int EnumerationDelegate::decodeValueSection(char* section, int room) const
{
    // Works as for the info section, but data and description go to the wider kLongChars buffers;
    // the size given to render_cell must match the array it fills.
    return walk_record_section(
        reinterpret_cast<const unsigned char*>(section), room, 0, 3, kValueSlots, [](int n, const dataInfo* const* f) {
            render_cell(f[0], { valueKey[n], kShortChars, valueKeyBgdColor[n], valueKeyColor[n] });
            render_cell(f[1], { valueData[n], kLongChars, valueDataBgdColor[n], valueDataColor[n] });
            render_cell(f[2], { valueDesc[n], kLongChars, valueDescBgdColor[n], valueDescColor[n] });
        });
}

void EnumerationDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid() || index.model() == nullptr)
        return;
    const QVariant value = index.model()->data(index, Qt::UserRole);
    if (!value.isValid())
        return;

    // The base item (background, selection) shows even for a row that has no lines to draw.
    QStyledItemDelegate::paint(painter, option, index);
    // Each return after this point needs a matching restore(), or the pen set here would leak into
    // the items painted next.
    painter->save();
    painter->setPen(Qt::white);
    // The test for -1 comes first because valueCount would be left over from another row. The test
    // for zero also protects the division for the line height.
    if (decodeRecordAt(record_address(value)) == -1 || valueCount == 0) {
        painter->restore();
        return;
    }

    const QRect& row = option.rect;
    // Integer division drops the remainder, so the three cells stay equally wide: a right minus
    // left of 609 gives (609 - 9) / 3 = 200 each.
    const int columnWidth = (row.right() - row.left() - 9) / 3;
    // The lines share the row's actual height, so they stretch or shrink with it: a bottom minus
    // top of 354 and three lines give 100 each.
    const int lineHeight = (row.bottom() - row.top() - 54) / valueCount;
    int y = row.top() + kMargin;

    // Only the first info key is drawn, as a title across all three columns. Without info fields
    // the lines move up and start right at the margin.
    if (infoCount != 0) {
        ParseTableOrigin origin;
        parse_table_origin(reinterpret_cast<const unsigned char*>(record_address(value)), &origin);
        draw_line_cell(painter, QRect(row.left(), y, 3 * columnWidth, kTitleHeight), Qt::AlignCenter,
            parse_table_title(infoKey[0], origin).c_str(), infoKeyColor[0], infoKeyBgdColor[0]);
        y += kTitleHeight;
    }
    for (int i = 0; i < valueCount; ++i) {
        // The first line's key is centred like its other cells; the keys of later lines are
        // aligned left.
        const int fieldFlags = i == 0 ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
        draw_line_cell(painter, QRect(row.left(), y, columnWidth, lineHeight), fieldFlags, valueKey[i],
            valueKeyColor[i], valueKeyBgdColor[i]);
        draw_line_cell(painter, QRect(row.left() + columnWidth, y, columnWidth, lineHeight), Qt::AlignCenter,
            valueData[i], valueDataColor[i], valueDataBgdColor[i]);
        draw_line_cell(painter, QRect(row.left() + 2 * columnWidth, y, columnWidth, lineHeight), Qt::AlignCenter,
            valueDesc[i], valueDescColor[i], valueDescBgdColor[i]);
        y += lineHeight;
    }
    painter->restore();
}

// Has to decode the record just to learn valueCount, which overwrites the shared tables; paint()
// decodes again and does not depend on this call. The title's height is included even when the
// record has no info fields.
QSize EnumerationDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid() || index.model() == nullptr)
        return QSize(0, 0);
    const QVariant value = index.model()->data(index, Qt::UserRole);
    if (!value.isValid())
        return QSize(option.rect.width(), 50);
    if (decodeRecordAt(record_address(value)) == -1)
        return QSize(0, 0);
    return QSize(option.rect.width(), kLineHeight * valueCount + kTitleHeight + 2 * kMargin);
}
