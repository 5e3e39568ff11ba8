// The library window and the colour picker on a real X server (Xvfb) through the SDL2
// driver; their screenshots are left beside the test for a look.
#include "platform/display/tests/xvfb_server.h"
#include "libs/base/sys.h"
#include "varonte/colourtools/tests/x11snap_calls.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

TEST(ColourToolsXvfb, LibraryWindowAndPickerAreDrawn)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    std::string home;
    TestChild show;
    int out = start_show(display, COLOURSHOW, "colourshow", &home, &show);
    ASSERT_GE(out, 0);
    int lx, ly, lw, lh, px, py, pw, ph;
    std::string l = test_read_line(out, 60000), p = test_read_line(out, 60000);
    ASSERT_EQ(sscanf(l.c_str(), "library %d %d %d %d", &lx, &ly, &lw, &lh), 4) << l;
    ASSERT_EQ(sscanf(p.c_str(), "picker %d %d %d %d", &px, &py, &pw, &ph), 4) << p;
    int cx, cy, cw, ch;
    std::string c = test_read_line(out, 60000);
    ASSERT_EQ(sscanf(c.c_str(), "panel %d %d %d %d", &cx, &cy, &cw, &ch), 4) << c;
    // The first patch of the test page is magenta; the patch area's gaps are grey.
    EXPECT_TRUE(wait_pixel(display, lx + 5, ly + 34 + 5, "FF00FF"));
    // The picker's reference and working swatches show the colour handed in.
    EXPECT_TRUE(wait_pixel(display, px + 172 + 50, py + 87 + 30, "C86432"));
    EXPECT_TRUE(wait_pixel(display, px + 172 + 50, py + 167 + 30, "C86432"));
    snap(display, "shot " + std::to_string(lx) + " " + std::to_string(ly) + " " + std::to_string(lw) + " " +
                      std::to_string(lh) + " colour_library.ppm");
    snap(display, "shot " + std::to_string(px) + " " + std::to_string(py) + " " + std::to_string(pw) + " " +
                      std::to_string(ph) + " colour_picker.ppm");
    // The colour list panel: the swatch of the second row shows palette colour 1.
    EXPECT_TRUE(wait_pixel(display, cx + 28 + 10, cy + 18 + 24 + 3 + 8, "EB14C8"));
    // The first colour's selection mark: the tick's foot.
    EXPECT_TRUE(wait_pixel(display, cx + 70 + 6, cy + 18 + 4 + 12, "000000"));
    snap(display, "shot " + std::to_string(cx) + " " + std::to_string(cy) + " " + std::to_string(cw) + " " +
                      std::to_string(ch) + " colour_list_panel.ppm");
    FILE *f = fopen("colour_picker.ppm", "rb");
    EXPECT_NE(f, nullptr);
    if (f)
        fclose(f);
    close(out);
    std::string cmd = std::string("rm -rf '") + home + "'";
    (void)!system(cmd.c_str());
}
