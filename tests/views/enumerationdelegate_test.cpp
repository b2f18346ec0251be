// SPDX-License-Identifier: BSD-3-Clause
// EnumerationDelegate painting Enumeration View tables into an image: row heights, column spans, the
// title line, alignment of the field names and the cutting of long texts.
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <gtest/gtest.h>

#include "tests/views/paint_fixture.h"
#include "views/enumerationdelegate.h"

namespace
{

const QColor kWhite(Qt::white);
const QColor kBlack(0, 0, 0);
// The number beside each colour is the index the triples pass to code_field and text_field to fill
// a cell with it; the pixel checks compare against the colour itself.
const QColor kCadet(0x5f, 0x9e, 0xa0); // 35
const QColor kGrey(0xa9, 0xa9, 0xa9); // 33
const QColor kKhaki(0xf0, 0xe6, 0x8c); // 30
const QColor kOrchid(0xba, 0x55, 0xd3); // 20

TripleSpec title_triple()
{
    // Only the first cell carries the title; the other two hold a blank, yet the painted title is
    // expected to run across all three columns.
    return { code_field(5, 35, 34), text_field(" "), text_field(" ") };
}

// The header line as the decoder builds it: white text (background index 34) on cadet blue (35).
TripleSpec header_triple()
{
    return { code_field(42, 35, 34), code_field(43, 35, 34), code_field(44, 35, 34) };
}

// A table line whose three cells are filled grey, khaki and orchid, with black text.
TripleSpec coloured_triple(const std::string& field, const std::string& value)
{
    return { text_field(field, 33, 11), text_field(value, 30, 11), text_field("desc", 20, 11) };
}

} // namespace

TEST(EnumerationDelegate, RowHeightFollowsTheLines)
{
    PaintFixture f;
    EnumerationDelegate delegate(nullptr);
    const QStyleOptionViewItem option = f.option(QRect(0, 0, 310, 10));
    struct Case {
        const char* what;
        bool title;
        int lines;
        int height;
    };
    // Every height is 30 per line plus 55, with or without a title: 4 * 30 + 55 = 175, 3 * 30 + 55
    // = 145, and 55 alone for no lines.
    const Case cases[] = {
        { "title and four lines", true, 4, 175 },
        { "three lines without title", false, 3, 145 },
        { "title without lines", true, 0, 55 },
    };
    for (const Case& c : cases) {
        std::vector<TripleSpec> lines(static_cast<size_t>(c.lines), coloured_triple("f", "v"));
        const QModelIndex row
            = f.addTripleRow(c.title ? std::vector<TripleSpec> { title_triple() } : std::vector<TripleSpec> {}, lines);
        EXPECT_EQ(delegate.sizeHint(option, row), QSize(310, c.height)) << c.what;
    }

    // An invalid index and an unreadable record both take no room at all, while a row that merely
    // lacks a value keeps the width of the option and a height of 50.
    EXPECT_EQ(delegate.sizeHint(option, QModelIndex()), QSize(0, 0));
    const QModelIndex unreadable = f.addTripleRow({}, triples_filling_the_record(1));
    EXPECT_EQ(delegate.sizeHint(option, unreadable), QSize(0, 0)) << "record too long to read back";
    QStandardItemModel noRecords(1, 1);
    EXPECT_EQ(delegate.sizeHint(option, noRecords.index(0, 0)), QSize(310, 50)) << "a model without a value";
}

TEST(EnumerationDelegate, SplitsTheRowIntoThreeEqualColumnsUnderTheTitle)
{
    struct Case {
        int rowWidth;
        int column; // (width - 10) / 3
    };
    // The second width does not divide evenly: (309 - 10) / 3 is 99, so the columns end at 297 and
    // the remaining pixels stay at the right.
    for (const Case c : { Case { 310, 100 }, Case { 309, 99 } }) {
        SCOPED_TRACE(c.rowWidth);
        PaintFixture f;
        EnumerationDelegate delegate(nullptr);
        const QModelIndex row = f.addTripleRow({ title_triple() }, { header_triple(), coloured_triple("a", "b") });
        QStyleOptionViewItem option = f.option(QRect(0, 0, c.rowWidth, 10));
        // The option starts only 10 pixels high; the painted rectangle has to take its height from
        // sizeHint, as a view would give it, before the lines fit.
        option.rect.setHeight(delegate.sizeHint(option, row).height());
        ASSERT_EQ(option.rect.height(), 30 * 2 + 55);
        const QImage image = f.paint(delegate, row, option);
        // That is y = 81: 5 pixels above the title, 45 of title, 30 of first line, and one more to
        // step past the white outline.
        const int line = 5 + 45 + 30 + 1; // first pixel row inside the second line
        const int cx = c.column;

        // Title line: y 5..49 across the three columns, cadet blue.
        EXPECT_EQ(image.pixelColor(1, 4), kCanvas);
        // The outline takes the first pixel row of a cell and the fill starts one further in. On
        // the right the outline lies at 3 * cx, 300 for the wider row, and the canvas resumes at
        // 301.
        EXPECT_EQ(image.pixelColor(1, 5), kWhite);
        EXPECT_EQ(image.pixelColor(1, 6), kCadet);
        EXPECT_EQ(image.pixelColor(3 * cx - 1, 49), kCadet);
        EXPECT_EQ(image.pixelColor(3 * cx, 20), kWhite);
        EXPECT_EQ(image.pixelColor(3 * cx + 1, 20), kCanvas);
        EXPECT_EQ(image.pixelColor(1, 50), kWhite) << "the first line starts at 50";

        // Second line: grey, khaki, orchid columns with white outlines between them.
        const struct {
            int x;
            // The probes sit on both sides of each column border, so a column one pixel too wide
            // or too narrow fails. With cx = 99 the outlines are expected at 0, 99, 198 and 297.
            QColor colour;
        } probes[] = { { 0, kWhite }, { 1, kGrey }, { cx - 1, kGrey }, { cx, kWhite }, { cx + 1, kKhaki },
            { 2 * cx - 1, kKhaki }, { 2 * cx, kWhite }, { 2 * cx + 1, kOrchid }, { 3 * cx - 1, kOrchid },
            { 3 * cx, kWhite }, { 3 * cx + 1, kCanvas } };
        for (const auto& p : probes)
            EXPECT_EQ(image.pixelColor(p.x, line), p.colour) << "x = " << p.x;
        EXPECT_EQ(image.pixelColor(1, 5 + 45 + 60), kWhite) << "the last line ends at 109";
        EXPECT_EQ(image.pixelColor(1, 5 + 45 + 61), kCanvas) << "five free pixels at the bottom";
    }
}

TEST(EnumerationDelegate, WithoutTitleTheLinesStartAtTheTopAndTheBottomStaysEmpty)
{
    PaintFixture f;
    EnumerationDelegate delegate(nullptr);
    const QModelIndex row = f.addTripleRow({}, { header_triple(), coloured_triple("a", "b") });
    // The row starts at y = 20 rather than 0, so offsets not taken from the top of the rectangle
    // would show.
    QStyleOptionViewItem option = f.option(QRect(0, 20, 310, 10));
    option.rect.setHeight(delegate.sizeHint(option, row).height());
    const QImage image = f.paint(delegate, row, option);

    EXPECT_EQ(image.pixelColor(1, 25), kWhite);
    EXPECT_EQ(image.pixelColor(1, 26), kCadet) << "header line from top + 5";
    EXPECT_EQ(image.pixelColor(1, 56), kGrey) << "second line from top + 35";
    EXPECT_EQ(image.pixelColor(1, 85), kWhite) << "its bottom outline";
    // The height is 2 * 30 + 55 = 115 even without a title, so the row reaches y = 134. The lines
    // end at 85, and the 49 pixel rows from 86 on must be untouched canvas.
    EXPECT_EQ(count_pixels(image, QRect(0, 86, 310, 20 + 115 - 86), kCanvas), 310 * (20 + 115 - 86));
}

TEST(EnumerationDelegate, CentresTheHeaderFieldAndLeftAlignsTheOthers)
{
    PaintFixture f;
    EnumerationDelegate delegate(nullptr);
    // Both lines have the same colours and values; they differ only in their field text and their
    // position.
    const QModelIndex row = f.addTripleRow({}, { coloured_triple("Field", "v"), coloured_triple("bLength", "v") });
    QStyleOptionViewItem option = f.option(QRect(0, 0, 310, 10));
    option.rect.setHeight(delegate.sizeHint(option, row).height());
    const QImage image = f.paint(delegate, row, option);

    // The areas start one pixel inside the first column, past the left and top outlines: y 6 to 34
    // for the first line, 36 to 64 for the second.
    const auto first = pixel_span(image, QRect(1, 6, 99, 29), kBlack);
    const auto second = pixel_span(image, QRect(1, 36, 99, 29), kBlack);
    ASSERT_TRUE(first && second);
    EXPECT_NEAR((first->first + first->second) / 2.0, 50.0, 3.0) << "centred in 0..99";
    // A text filling the whole cell would have its middle near 50 as well; starting beyond 20
    // shows that there is free space on the left.
    EXPECT_GT(first->first, 20);
    EXPECT_LE(second->first, 3) << "at the left edge of its cell";
}

TEST(EnumerationDelegate, LongValueIsCutAtTheCellEdgesWithoutEllipsis)
{
    PaintFixture f;
    EnumerationDelegate delegate(nullptr);
    const std::string wide(40, 'W');
    // Only the middle cell asks for black text (11). The zero counts below rely on this: black in
    // a neighbouring column can then come only from the long value spilling over.
    const QModelIndex row
        = f.addTripleRow({}, { { text_field("f", 33), text_field(wide, 30, 11), text_field("d", 20) } });
    QStyleOptionViewItem option = f.option(QRect(0, 0, 310, 10));
    option.rect.setHeight(delegate.sizeHint(option, row).height());
    const QImage image = f.paint(delegate, row, option);

    // The middle column covers x 100 to 199. Forty wide letters need far more than that, so black
    // is expected within a few pixels of both edges.
    const auto inside = pixel_span(image, QRect(100, 5, 100, 30), kBlack);
    ASSERT_TRUE(inside.has_value());
    EXPECT_LE(inside->first, 102) << "the text reaches the left edge";
    EXPECT_GE(inside->second, 198) << "and the right edge";
    EXPECT_EQ(count_pixels(image, QRect(0, 0, 100, 40), kBlack), 0);
    EXPECT_EQ(count_pixels(image, QRect(200, 0, 200, 40), kBlack), 0);
}

TEST(EnumerationDelegate, TitleWithoutLinesDrawsOnlyTheBaseItem)
{
    PaintFixture f;
    EnumerationDelegate delegate(nullptr);
    QStyledItemDelegate base;
    const QModelIndex row = f.addTripleRow({ title_triple() }, {});
    // 55 is the height sizeHint gives for a title without lines, so there is room for the title,
    // and its absence is not due to a row too small.
    const QStyleOptionViewItem option = f.option(QRect(0, 0, 310, 55), true);
    const QImage painted = f.paint(delegate, row, option);
    // The plain Qt delegate paints the same row with the same option, so equal images mean that
    // nothing was added to the base item; the count then confirms that no title fill is there.
    EXPECT_EQ(painted, f.paint(base, row, option));
    EXPECT_EQ(count_pixels(painted, painted.rect(), kCadet), 0);
}
