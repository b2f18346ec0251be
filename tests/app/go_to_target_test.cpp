// SPDX-License-Identifier: BSD-3-Clause
// The Go to dialog's text: package numbers, frame numbers in the forms people type, and what is
// neither.
#include <gtest/gtest.h>

#include "app/go_to_target.h"

// Runs each text of a table through parse_go_to_target and compares both the kind and the number
// it returns. Digits alone give a package, while a frame word or # before them gives a frame.
TEST(GoToTarget, ReadsPackagesAndFramesAndRefusesTheRest)
{
    const struct {
        const char* text;
        GoToTarget::Kind kind;
        // Refused texts expect 0 here as well as None: 4294967296, one past the largest 32-bit
        // value, must not come back clamped to 4294967295.
        unsigned long number;
    } cases[] = {
        { "18637", GoToTarget::Package, 18637 },
        { "  42 ", GoToTarget::Package, 42 },
        { "frame 1162", GoToTarget::Frame, 1162 },
        { "Frame 7", GoToTarget::Frame, 7 },
        { "FRAME7", GoToTarget::Frame, 7 },
        { "f 3", GoToTarget::Frame, 3 },
        { "#12", GoToTarget::Frame, 12 },
        { "4294967295", GoToTarget::Package, 4294967295ul },
        { "4294967296", GoToTarget::None, 0 },
        { "frames 3", GoToTarget::None, 0 },
        { "fr 3", GoToTarget::None, 0 },
        { "frame", GoToTarget::None, 0 },
        { "0", GoToTarget::None, 0 },
        { "frame 0", GoToTarget::None, 0 },
        { "12 13", GoToTarget::None, 0 },
        { "-4", GoToTarget::None, 0 },
        { "", GoToTarget::None, 0 },
    };
    for (const auto& c : cases) {
        // The expectations below don't stop the loop, so this names the row that a failure belongs
        // to.
        SCOPED_TRACE(c.text);
        const GoToTarget t = parse_go_to_target(c.text);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.number, c.number);
    }
}
