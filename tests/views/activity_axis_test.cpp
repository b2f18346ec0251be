// SPDX-License-Identifier: BSD-3-Clause
// The activity timeline's time axis: tick steps of 1, 2 or 5 times a power of ten milliseconds,
// about 110 pixels apart, and their labels.
#include <gtest/gtest.h>

#include "views/activity_view.h"

TEST(ActivityAxis, TicksAreRoundStepsAReadableDistanceApart)
{
    struct Case {
        double start, span;
        int width;
        double step;
        QVector<double> ticks;
    };
    const Case cases[] = {
        { 0, 2000, 440, 500, { 0, 500, 1000, 1500, 2000 } },
        { 3, 40, 400, 20, { 20, 40 } },
        { 0, 5, 1000, 1, { 0, 1, 2, 3, 4, 5 } }, // never finer than a slice
        { 1234, 60000, 660, 10000, { 10000, 20000, 30000, 40000, 50000, 60000 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.span);
        double step = 0;
        EXPECT_EQ(ActivityView::axisTicks(c.start, c.span, c.width, &step), c.ticks);
        EXPECT_EQ(step, c.step);
    }
    EXPECT_EQ(ActivityView::timeLabel(1500, 500).toStdString(), "1500 ms");
    EXPECT_EQ(ActivityView::timeLabel(1500, 1000).toStdString(), "1.5 s");
    EXPECT_EQ(ActivityView::timeLabel(20000, 10000).toStdString(), "20 s");
}
