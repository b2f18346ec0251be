// SPDX-License-Identifier: BSD-3-Clause
// Painting of key/data pair rows: column measuring, fitting and the two-cell columns.
#include "views/tabledelegate.h"

#include "views/largetreemodel.h"
#include "views/model_dump.h"

#include <QFontMetrics>
#include <QPainter>

namespace
{

// A column may not shrink below the width of this many digits, so that numbers stay readable.
const char kSampleText[] = "0123456789012345678901";

QColor slot_color(const char* colorSlot)
{
    return QColor(QLatin1String(colorSlot));
}

// Key cell: filled with the key's background colour, outlined in white, text in the key's colour.
void draw_key_cell(QPainter* painter, const QRect& cell, const char* text, const char* bgdColor, const char* color)
{
    painter->setPen(Qt::white);
    if (bgdColor[0] != '\0')
        painter->fillRect(cell, slot_color(bgdColor));
    painter->drawRects(&cell, 1);
    if (color[0] != '\0')
        painter->setPen(slot_color(color));
    painter->drawText(cell, Qt::AlignCenter, QString::fromUtf8(text));
}

// Data cell: like a key cell, but the text is always white and elided to the column.
void draw_data_cell(
    QPainter* painter, const QFontMetrics& metrics, const QRect& cell, const char* text, const char* bgdColor)
{
    painter->setPen(Qt::white);
    if (bgdColor[0] != '\0')
        painter->fillRect(cell, slot_color(bgdColor));
    painter->drawRects(&cell, 1);
    painter->drawText(cell, Qt::AlignCenter, metrics.elidedText(QString::fromUtf8(text), Qt::ElideRight, cell.width()));
}

} // namespace

TableDelegate::TableDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
    zeroTables();
}

QVector<int> TableDelegate::fittedColumnWidths(const QFontMetrics& metrics, int rowWidth)
{
    QVector<int> widths;
    widths.reserve(infoCount + valueCount);
    int sum = 0;
    int widest = -1;
    int greatest = 0;
    auto measure = [&](const char* key, const char* data) {
        const int w = qMax(metrics.horizontalAdvance(QString::fromUtf8(key)),
                          metrics.horizontalAdvance(QString::fromUtf8(data)))
            + kColumnPadding;
        // Strictly wider only: of equal columns the first one gives up the room.
        if (widest < 0 || w > greatest) {
            greatest = w;
            widest = widths.size();
        }
        sum += w;
        widths.append(w);
    };
    for (int i = 0; i < infoCount; ++i)
        measure(infoKey[i], infoData[i]);
    for (int i = 0; i < valueCount; ++i)
        measure(valueKey[i], valueData[i]);
    if (widest < 0)
        return widths;

    const int overflow = qMax(0, sum - rowWidth);
    const int sample = metrics.horizontalAdvance(QLatin1String(kSampleText));
    if (greatest - overflow > sample)
        widths[widest] = greatest - overflow;
    else
        widths[widest] = qMin(greatest, sample);
    return widths;
}

void TableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid() || index.model() == nullptr)
        return;
    const QVariant value = index.model()->data(index, Qt::UserRole);
    if (!value.isValid())
        return;
    if (decodeRecordAt(record_address(value)) == -1)
        return;
    rebaseTime(index);

    QStyledItemDelegate::paint(painter, option, index);
    if (m_compact) {
        paintCompact(painter, option.rect);
        return;
    }

    painter->save();
    painter->setPen(Qt::white);
    const QFontMetrics metrics = painter->fontMetrics();
    const QVector<int> widths = fittedColumnWidths(metrics, option.rect.width());
    const QRect& row = option.rect;
    const int cellHeight = (row.height() - 2 * kRowInset) / 2;
    const int keyTop = row.top() + kRowInset;
    const int dataTop = keyTop + cellHeight;

    int x = row.left();
    int column = 0;
    for (int i = 0; i < infoCount; ++i, ++column) {
        const int w = widths[column];
        draw_key_cell(painter, QRect(x, keyTop, w, cellHeight), infoKey[i], infoKeyBgdColor[i], infoKeyColor[i]);
        draw_data_cell(painter, metrics, QRect(x, dataTop, w, cellHeight), infoData[i], infoDataBgdColor[i]);
        x += w;
    }
    x += kTableGap;
    for (int i = 0; i < valueCount; ++i, ++column) {
        const int w = widths[column];
        draw_key_cell(painter, QRect(x, keyTop, w, cellHeight), valueKey[i], valueKeyBgdColor[i], valueKeyColor[i]);
        draw_data_cell(painter, metrics, QRect(x, dataTop, w, cellHeight), valueData[i], valueDataBgdColor[i]);
        x += w;
    }
    painter->restore();
}

void TableDelegate::rebaseTime(const QModelIndex& index)
{
    if (infoTimeSlot < 0)
        return;
    const auto* model = qobject_cast<const LargeTreeModel*>(index.model());
    static_assert(kRebasedTimeCapacity <= kKeyChars, "an info text slot takes a time text");
    if (model != nullptr)
        rebased_row_time(*model, index, infoData[infoTimeSlot]);
}

QSize TableDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid() || index.model() == nullptr)
        return QSize(0, 0);
    return QSize(option.rect.width(), m_compact ? kCompactRowHeight : kRowHeight);
}

void TableDelegate::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    emit sizeHintChanged(QModelIndex());
}

void TableDelegate::paintCompact(QPainter* painter, const QRect& rect) const
{
    painter->save();
    const QFontMetrics metrics = painter->fontMetrics();
    const int top = rect.top() + kCompactRowInset;
    const int height = rect.height() - 2 * kCompactRowInset;
    int x = rect.left();
    // Each pair as key then data; the last one that does not fit is elided, the rest left out.
    auto draw_pair
        = [&](const char* key, const char* data, const char* keyBgd, const char* keyColor, const char* dataBgd) {
              const int room = rect.right() - x;
              if (room <= kColumnPadding)
                  return;
              const int keyWidth = qMin(room, metrics.horizontalAdvance(QString::fromUtf8(key)) + kColumnPadding);
              draw_key_cell(painter, QRect(x, top, keyWidth, height), key, keyBgd, keyColor);
              x += keyWidth;
              const int dataWidth
                  = qMin(rect.right() - x, metrics.horizontalAdvance(QString::fromUtf8(data)) + kColumnPadding);
              if (dataWidth > kColumnPadding)
                  draw_data_cell(painter, metrics, QRect(x, top, dataWidth, height), data, dataBgd);
              x += qMax(0, dataWidth) + 2;
          };
    for (int i = 0; i < infoCount; ++i)
        draw_pair(infoKey[i], infoData[i], infoKeyBgdColor[i], infoKeyColor[i], infoDataBgdColor[i]);
    x += kTableGap;
    for (int i = 0; i < valueCount; ++i)
        draw_pair(valueKey[i], valueData[i], valueKeyBgdColor[i], valueKeyColor[i], valueDataBgdColor[i]);
    painter->restore();
}
