// SPDX-License-Identifier: BSD-3-Clause
// Painting a delegate's row into an image for the delegate tests: a model holding the rows, a
// fixed font without antialiasing (so text pixels have exactly the pen's colour), and pixel probes.
#pragma once

#include <QAbstractItemDelegate>
#include <QFont>
#include <QImage>
#include <QStyleOptionViewItem>
#include <optional>

#include "tests/support/temp_cwd.h"
#include "tests/views/row_fixtures.h"
#include "views/largetreemodel.h"

// The image's colour before any painting; no delegate or palette uses it.
extern const QColor kCanvas;

struct PaintFixture {
    TempCwd cwd;
    LargeTreeModel model { "v.tavlo", "i.tavlo" };
    QFont font = test_font();

    static QFont test_font();

    // Appends a top-level row and announces it; its index.
    QModelIndex addPairRow(const std::vector<PairSpec>& info, const std::vector<PairSpec>& values);
    QModelIndex addTripleRow(const std::vector<TripleSpec>& info, const std::vector<TripleSpec>& values);
    // The option a view would paint the row with.
    QStyleOptionViewItem option(const QRect& rect, bool selected = false) const;
    // A canvas-filled image of size, with the row painted by the delegate.
    QImage paint(const QAbstractItemDelegate& delegate, const QModelIndex& index, const QStyleOptionViewItem& option,
        QSize size = QSize(800, 400)) const;
};

// Pixels of colour inside the rectangle (inclusive coordinates).
int count_pixels(const QImage& image, const QRect& area, const QColor& colour);
// Leftmost and rightmost x of the pixels of colour inside the rectangle; nullopt when none.
std::optional<std::pair<int, int>> pixel_span(const QImage& image, const QRect& area, const QColor& colour);
// A text whose horizontal advance is exactly px pixels, made of two runs of glyphs; nullopt when the
// font's advances allow none.
std::optional<std::string> text_of_width(const QFontMetrics& metrics, int px);
