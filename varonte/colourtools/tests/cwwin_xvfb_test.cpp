// The colourway editor on a real X server (Xvfb) through the SDL2 driver; its screenshot
// is left beside the test for a look.
#include "platform/display/tests/xvfb_server.h"
#include "libs/base/sys.h"
#include "varonte/colourtools/tests/x11snap_calls.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

TEST(ColourwayWindowXvfb, RowsShowTheColourwaysEntries)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    std::string home;
    TestChild show;
    int out = start_show(display, CWWINSHOW, "cwwinshow", &home, &show);
    ASSERT_GE(out, 0);
    int x, y, w, h;
    std::string line = test_read_line(out, 60000);
    ASSERT_EQ(sscanf(line.c_str(), "colourways %d %d %d %d", &x, &y, &w, &h), 4) << line;
    // Four entries: swatches (width - 143) / 4 wide from x 125, rows of 30 below the header.
    const int sw = (w - 143) / 4;
    EXPECT_TRUE(wait_pixel(display, x + 125 + 4, y + 18 + 4 + 16, "FF0000"));
    EXPECT_TRUE(wait_pixel(display, x + 125 + sw + 4, y + 18 + 4 + 16, "00FF00"));
    EXPECT_TRUE(wait_pixel(display, x + 125 + 2 * sw + 4, y + 18 + 30 + 4 + 16, "C86432"));
    EXPECT_TRUE(wait_pixel(display, x + 125 + 3 * sw + 4, y + 18 + 60 + 4 + 16, "FF8000"));
    // The current colourway's name box is highlighted.
    EXPECT_TRUE(wait_pixel(display, x + 31, y + 18 + 4 + 2, "316AC5"));
    snap(display, "shot " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                      std::to_string(h) + " colourway_window.ppm");
    close(out);
    std::string cmd = std::string("rm -rf '") + home + "'";
    (void)!system(cmd.c_str());
}
