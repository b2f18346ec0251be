// SPDX-License-Identifier: BSD-3-Clause
// Row painting and pixel probes for the delegate tests.
#include "tests/views/paint_fixture.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

const QColor kCanvas(0x10, 0x20, 0x30);

QFont PaintFixture::test_font()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    font.setStyleStrategy(QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

QModelIndex PaintFixture::addPairRow(const std::vector<PairSpec>& info, const std::vector<PairSpec>& values)
{
    model.appendRowPar_KV_P(make_pairs(info), make_pairs(values), 0);
    model.update_data_rows(model.rowCount(), model.rowCount(0));
    return model.index(model.rowCount() - 1, 0);
}

QModelIndex PaintFixture::addTripleRow(const std::vector<TripleSpec>& info, const std::vector<TripleSpec>& values)
{
    model.appendRowPar_KV_P(make_triples(info), make_triples(values), 0);
    model.update_data_rows(model.rowCount(), model.rowCount(0));
    return model.index(model.rowCount() - 1, 0);
}

QStyleOptionViewItem PaintFixture::option(const QRect& rect, bool selected) const
{
    QStyleOptionViewItem option;
    option.rect = rect;
    option.font = font;
    option.fontMetrics = QFontMetrics(font);
    option.palette = QApplication::palette();
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    // As a tree view selecting whole rows sets it.
    option.showDecorationSelected = true;
    if (selected)
        option.state |= QStyle::State_Selected;
    return option;
}

QImage PaintFixture::paint(const QAbstractItemDelegate& delegate, const QModelIndex& index,
    const QStyleOptionViewItem& option, QSize size) const
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(kCanvas);
    QPainter painter(&image);
    painter.setFont(font);
    delegate.paint(&painter, option, index);
    painter.end();
    return image;
}

int count_pixels(const QImage& image, const QRect& area, const QColor& colour)
{
    int n = 0;
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            n += image.pixelColor(x, y) == colour ? 1 : 0;
    return n;
}

std::optional<std::pair<int, int>> pixel_span(const QImage& image, const QRect& area, const QColor& colour)
{
    std::optional<std::pair<int, int>> span;
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (image.pixelColor(x, y) != colour)
                continue;
            if (!span)
                span = std::make_pair(x, x);
            span->first = qMin(span->first, x);
            span->second = qMax(span->second, x);
        }
    }
    return span;
}

std::optional<std::string> text_of_width(const QFontMetrics& metrics, int px)
{
    // Runs of two glyphs; some pair of these has advances without a common divisor.
    const std::string glyphs = "0.i:l-W";
    for (char a : glyphs) {
        for (char b : glyphs) {
            const int wa = metrics.horizontalAdvance(QLatin1Char(a));
            const int wb = metrics.horizontalAdvance(QLatin1Char(b));
            if (a == b || wa <= 0 || wb <= 0)
                continue;
            for (int na = px / wa; na >= 0; --na) {
                if ((px - na * wa) % wb != 0)
                    continue;
                const std::string text = std::string(size_t(na), a) + std::string(size_t((px - na * wa) / wb), b);
                if (metrics.horizontalAdvance(QString::fromStdString(text)) == px)
                    return text;
            }
        }
    }
    return std::nullopt;
}
