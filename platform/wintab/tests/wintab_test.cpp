/*
 * Checks the tablet layer with no tablet present, then runs its pressure arithmetic on hand-built
 * axes and packets. The table feeds the scaling directly with the button state given, while the
 * last test goes through a packet's button bits, so the choice of range is checked too.
 */
#include "platform/wintab/wintab.h"

#include <gtest/gtest.h>

TEST(Wintab, NoTabletGivesNoContext)
{
    EXPECT_EQ(wt_open("Pelltrex Digitizing 1", 1, 1024, 768), 0);
    WtPacket p;
    EXPECT_EQ(wt_read_packet(0, &p), 0);
}

TEST(Wintab, PressureScalesOverMarkOrAxisAndSurvivesZeroRanges)
{
    struct Case {
        const char *what;
        WtAxes axes;
        int pressure, down, expect;
    };
    const Case cases[] = {
        {"whole axis, middle", {0, 0, 1023, 0, 0}, 512, 0, 128},
        {"whole axis, top", {0, 0, 1023, 0, 0}, 1023, 0, 255},
        {"axis offset by its minimum", {0, 100, 200, 0, 0}, 200, 0, 128},
        {"past the press mark", {0, 0, 1023, 23, 1000}, 523, 1, 128},
        {"below the press mark", {0, 0, 1023, 23, 1000}, 10, 1, 0},
        {"zero press range at the mark", {0, 0, 1023, 1023, 0}, 1023, 1, 255},
        {"zero press range below it", {0, 0, 1023, 1023, 0}, 1000, 1, 0},
        {"zero axis range", {0, 0, 0, 0, 0}, 500, 0, 0},
        {"far past the mark", {0, 0, 1023, -2000000000, 1}, 2000000000, 1, 255},
        {"far below the axis", {0, 2000000000, 1, 0, 0}, -2000000000, 0, 0},
        {"largest values", {0, -2147483647 - 1, 2147483647, 0, 0}, 2147483647, 0, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wt_scale_pressure(&c.axes, c.pressure, c.down), c.expect);
    }
    EXPECT_EQ(wt_mul_div(1, 1, 2), 1);  // halves round away from zero
    EXPECT_EQ(wt_mul_div(-1, 1, 2), -1);
    EXPECT_EQ(wt_mul_div(5, 5, 0), 0);
}

TEST(Wintab, PacketPressureReadsOnlyButtonsThatExist)
{
    WtPacket p{};
    // Bits 0 and 31 are set, so a button number wrapped into 0-31 could pass for a pressed one.
    p.buttons = 0x80000001u;
    p.pressure = 1000;
    for (int button : {-1, -40, 32, 255}) {
        // Button down would give 0 here, as 1000 lies below the mark of 2000; button up gives
        // (1000 * 255 + 511) / 1023 = 249.
        WtAxes a{button, 0, 1023, 2000, 1000};
        EXPECT_EQ(wt_packet_pressure(&a, &p), 249) << button; // over the whole axis
    }
    WtAxes a{31, 0, 1023, 0, 1000};
    EXPECT_EQ(wt_packet_pressure(&a, &p), 255); // past the mark
}
