// The colour atlas on a real X server (Xvfb) through the SDL2 driver; its screenshot
// "colour_atlas.ppm" is left beside the test for a look.
#include "platform/display/tests/xvfb_server.h"
#include "libs/base/sys.h"
#include "varonte/colourtools/tests/x11snap_calls.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

TEST(AtlasXvfb, HueTrianglePageIsDrawn)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    std::string home;
    TestChild show;
    int out = start_show(display, ATLASSHOW, "atlasshow", &home, &show);
    ASSERT_GE(out, 0);
    std::string line = test_read_line(out, 60000);
    int x, y, w, h, px, py;
    char rgb[8];
    ASSERT_EQ(sscanf(line.c_str(), "atlas %d %d %d %d %6s %d %d", &x, &y, &w, &h, rgb, &px, &py), 7) << line;
    // The first patch of the triangle, then the background grey between the columns.
    EXPECT_TRUE(wait_pixel(display, x + px, y + py, rgb));
    EXPECT_TRUE(wait_pixel(display, x + w - 3, y + 66 + 2, "808080"));
    snap(display, "shot " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                      std::to_string(h) + " colour_atlas.ppm");
    FILE *f = fopen("colour_atlas.ppm", "rb");
    EXPECT_NE(f, nullptr);
    if (f)
        fclose(f);
    close(out);
    std::string cmd = std::string("rm -rf '") + home + "'";
    (void)!system(cmd.c_str());
}
