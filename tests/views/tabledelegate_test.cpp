// SPDX-License-Identifier: BSD-3-Clause
// TableDelegate painting rows of the packet views into an image: cell geometry, fills, text
// colours, the gap between the tables, and the fitting of the widest column.
#include <QFontMetrics>
#include <gtest/gtest.h>

#include "tests/views/paint_fixture.h"
#include "views/tabledelegate.h"

namespace
{

const QColor kWhite(Qt::white);
const QColor kBlack(0, 0, 0);
const QColor kCadet(0x5f, 0x9e, 0xa0); // colour index 1
const QColor kGhost(0xf8, 0xf8, 0xff); // colour index 12
const QColor kGreen(0x22, 0x8b, 0x22); // colour index 13

int advance(const QFont& font, const char* text)
{
    return QFontMetrics(font).horizontalAdvance(QString::fromUtf8(text));
}

} // namespace

TEST(TableDelegate, PaintsKeyOverDataCellsWithTheirColours)
{
    PaintFixture f;
    TableDelegate delegate;
    // "Package" on cadet blue in black over 42 on ghost white; the data's own text colour (green)
    // is never used. Then the value table: "Addr" over "5" without colours.
    const QModelIndex row
        = f.addPairRow({ { code_field(19, 11, 1), i32_field(42, 13, 12) } }, { { code_field(6), text_field("5") } });
    const QImage image = f.paint(delegate, row, f.option(QRect(0, 100, 700, TableDelegate::kRowHeight)));

    const int w0 = qMax(advance(f.font, "Package"), advance(f.font, "42")) + 10;
    const int w1 = qMax(advance(f.font, "Addr"), advance(f.font, "5")) + 10;
    const int valueLeft = w0 + 10;

    // A 40-pixel row: key cells span y 102..119, data cells 120..137; outlines run along the top
    // and bottom, and two pixels of the row stay clear above and below.
    EXPECT_EQ(image.pixelColor(1, 101), kCanvas);
    EXPECT_EQ(image.pixelColor(1, 102), kWhite);
    EXPECT_EQ(image.pixelColor(1, 103), kCadet);
    EXPECT_EQ(image.pixelColor(w0 - 1, 119), kCadet);
    EXPECT_EQ(image.pixelColor(w0, 110), kWhite);
    EXPECT_EQ(image.pixelColor(1, 120), kWhite);
    EXPECT_EQ(image.pixelColor(1, 121), kGhost);
    EXPECT_EQ(image.pixelColor(w0 - 1, 137), kGhost);
    EXPECT_EQ(image.pixelColor(1, 138), kWhite);
    EXPECT_EQ(image.pixelColor(1, 139), kCanvas);

    const QRect key0(1, 103, w0 - 1, 17);
    const QRect data0(1, 121, w0 - 1, 17);
    EXPECT_GT(count_pixels(image, key0, kBlack), 0) << "key text in its own colour";
    EXPECT_GT(count_pixels(image, data0, kWhite), 0) << "data text in white";
    EXPECT_EQ(count_pixels(image, data0, kGreen), 0);

    // The value table follows a 10-pixel gap; unfilled cells show what lies beneath.
    EXPECT_EQ(count_pixels(image, QRect(w0 + 1, 103, 9, 35), kCanvas), 9 * 35);
    EXPECT_EQ(image.pixelColor(valueLeft, 110), kWhite);
    EXPECT_EQ(image.pixelColor(valueLeft + 1, 103), kCanvas);
    EXPECT_EQ(image.pixelColor(valueLeft + w1, 110), kWhite);
    EXPECT_GT(count_pixels(image, QRect(valueLeft + 1, 103, w1 - 1, 17), kWhite), 0);
    const QRect rightOfTables(QPoint(valueLeft + w1 + 1, 100), QPoint(699, 149));
    EXPECT_EQ(count_pixels(image, rightOfTables, kCanvas), rightOfTables.width() * rightOfTables.height());
}

TEST(TableDelegate, PlacesTheTablesFromTheLeftEdge)
{
    PaintFixture f;
    TableDelegate delegate;
    const QModelIndex infoOnly = f.addPairRow({ { code_field(19), i32_field(7) } }, {});
    const QModelIndex valuesOnly = f.addPairRow({}, { { code_field(6), text_field("5") } });
    const int w = qMax(advance(f.font, "Package"), advance(f.font, "7")) + 10;

    const QImage info = f.paint(delegate, infoOnly, f.option(QRect(0, 0, 700, 50)));
    EXPECT_EQ(info.pixelColor(0, 10), kWhite);
    EXPECT_EQ(info.pixelColor(w, 10), kWhite);
    const QRect rightOfColumn(QPoint(w + 1, 0), QPoint(699, 49));
    EXPECT_EQ(count_pixels(info, rightOfColumn, kCanvas), rightOfColumn.width() * rightOfColumn.height())
        << "one column only";

    const QImage values = f.paint(delegate, valuesOnly, f.option(QRect(0, 0, 700, 50)));
    EXPECT_EQ(count_pixels(values, QRect(0, 0, 10, 50), kCanvas), 10 * 50);
    EXPECT_EQ(values.pixelColor(10, 10), kWhite);
}

TEST(TableDelegate, SelectionShowsThroughUnfilledCells)
{
    PaintFixture f;
    TableDelegate delegate;
    const QModelIndex row = f.addPairRow({ { code_field(19, 11, 0), i32_field(42, 0, 12) } }, {});
    const QStyleOptionViewItem option = f.option(QRect(0, 0, 700, 50), true);
    const QImage image = f.paint(delegate, row, option);
    const QColor highlight = option.palette.color(QPalette::Active, QPalette::Highlight);
    ASSERT_NE(highlight, kCanvas);
    const int w = qMax(advance(f.font, "Package"), advance(f.font, "42")) + 10;

    EXPECT_EQ(image.pixelColor(1, 6), highlight);
    EXPECT_GT(count_pixels(image, QRect(1, 6, w - 1, 19), kBlack), 0);
    EXPECT_EQ(image.pixelColor(1, 26), kGhost);
    EXPECT_GT(count_pixels(image, QRect(1, 26, w - 1, 19), kWhite), 0);
    EXPECT_EQ(image.pixelColor(600, 2), highlight) << "the base item paints the selection";
}

TEST(TableDelegate, RowWithoutRecordDrawsNothingNotEvenTheSelection)
{
    PaintFixture f;
    TableDelegate delegate;
    f.addPairRow({ { code_field(19), i32_field(1) } }, {});
    // As long as the read buffer: stored, but never read back into it.
    const QModelIndex unreadable = f.addPairRow({}, pairs_filling_the_record(0x11));
    const QImage image = f.paint(delegate, unreadable, f.option(QRect(0, 0, 700, 50), true));
    EXPECT_EQ(count_pixels(image, image.rect(), kCanvas), image.width() * image.height());

    EXPECT_EQ(delegate.sizeHint(f.option(QRect(0, 0, 700, 50)), QModelIndex()), QSize(0, 0));
    EXPECT_EQ(delegate.sizeHint(f.option(QRect(0, 0, 700, 50)), unreadable), QSize(700, TableDelegate::kRowHeight));
}

TEST(TableDelegate, WidestColumnGivesUpTheRoomTheRowLacks)
{
    PaintFixture f;
    const QFontMetrics metrics(f.font);
    const int sample = metrics.horizontalAdvance(QStringLiteral("0123456789012345678901"));
    if (sample <= 120 || sample >= 200)
        GTEST_SKIP() << "the cases need a sample width between 120 and 200 pixels, the font gives " << sample;

    // A column is as wide as the wider of its two texts, plus 10.
    const std::optional<std::string> key30 = text_of_width(metrics, 30);
    const std::optional<std::string> data50 = text_of_width(metrics, 50);
    if (!key30 || !data50)
        GTEST_SKIP() << "no texts of 30 and 50 pixels in this font";
    const QModelIndex pair = f.addPairRow({ { text_field(*key30), text_field(*data50) } }, {});
    ASSERT_EQ(TableDelegate().decodeRecordAt(f.model.data(pair, Qt::UserRole).toULongLong()), 0);
    EXPECT_EQ(TableDelegate::fittedColumnWidths(metrics, 700), QVector<int> { 60 });

    // Columns of the stated widths (data text width + 10, empty keys) on a 700-pixel row.
    struct Case {
        const char* what;
        std::vector<int> widths;
        std::vector<int> fitted; // -1: the sample width
    };
    const Case cases[] = {
        { "400 of 900 shrinks by the overflow", { 400, 250, 250 }, { 200, 250, 250 } },
        { "250 of 900 stops at the sample width", { 250, 250, 200, 200 }, { -1, 250, 200, 200 } },
        { "120 of 900 is narrower than the sample", { 120, 115, 115, 110, 110, 110, 110, 110 },
            { 120, 115, 115, 110, 110, 110, 110, 110 } },
        { "of two equal widest columns the first shrinks", { 400, 400, 100 }, { 200, 400, 100 } },
        { "a row that fits leaves every column alone", { 300, 200 }, { 300, 200 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PairSpec> values;
        for (int w : c.widths) {
            const std::optional<std::string> text = text_of_width(metrics, w - 10);
            if (!text)
                GTEST_SKIP() << "no text of " << w - 10 << " pixels in this font";
            values.push_back({ text_field(""), text_field(*text) });
        }
        const QModelIndex row = f.addPairRow({}, values);
        ASSERT_EQ(TableDelegate().decodeRecordAt(f.model.data(row, Qt::UserRole).toULongLong()), 0);
        const QVector<int> fitted = TableDelegate::fittedColumnWidths(metrics, 700);
        ASSERT_EQ(fitted.size(), static_cast<int>(c.fitted.size()));
        for (size_t i = 0; i < c.fitted.size(); ++i)
            EXPECT_EQ(fitted[int(i)], c.fitted[i] < 0 ? sample : c.fitted[i]) << "column " << i;

        // The painted columns follow the fitted widths: each right edge is an outline.
        TableDelegate delegate;
        const QImage image = f.paint(delegate, row, f.option(QRect(0, 0, 700, 50)), QSize(1400, 60));
        int x = 10;
        for (int w : fitted) {
            x += w;
            EXPECT_EQ(image.pixelColor(x, 8), kWhite) << "right edge at " << x;
        }
    }
}
