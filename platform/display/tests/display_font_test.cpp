// The drawing layer's fonts with the embedded bitmap strikes of a user's font: a face found
// through the font configuration, each strike depth drawn as the coverage its levels give.
#include "platform/display/display.h"
#include "platform/display/tests/sfnt_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

// A font configuration naming only a folder of the test's own fonts, one family a depth.
class StrikeFonts : public ::testing::Environment {
  public:
    std::string dir;
    // Order matters: the fonts and the configuration are written and FONTCONFIG_FILE is set before
    // dpy_init, as fontconfig reads the variable when it loads its configuration.
    void SetUp() override
    {
        char tmpl[] = "/tmp/vt-display-font-XXXXXX";
        // mkdtemp writes the unique name into this array, so it has to be a writable one.
        dir = mkdtemp(tmpl);
        for (int depth : {1, 2, 4, 8}) {
            // The test asks for the same family name, "Strike D" and the depth, so the two
            // spellings must stay in step.
            std::vector<uint8_t> font = sfnt_font("Strike D" + std::to_string(depth), "Regular", 16, depth);
            std::ofstream(dir + "/strike" + std::to_string(depth) + ".ttf", std::ios::binary)
                .write(reinterpret_cast<const char *>(font.data()), std::streamsize(font.size()));
        }
        // The cache lies inside the folder too, so it is removed along with the fonts.
        std::ofstream(dir + "/fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << dir
                                           << "</dir><cachedir>" << dir << "/cache</cachedir></fontconfig>\n";
        setenv("FONTCONFIG_FILE", (dir + "/fonts.conf").c_str(), 1);
        setenv("VARONTE_DISPLAY", "headless", 1);
        ASSERT_EQ(dpy_init("headless"), 1);
    }
    void TearDown() override
    {
        // With an error code remove_all does not throw; a failed removal does not fail the run.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new StrikeFonts);

} // namespace

TEST(DisplayFont, EmbeddedStrikesOfEveryDepthDrawTheirLevels)
{
    DpyCreate c;
    c.kind = DPY_FRAME_POPUP;
    c.w = 64;
    c.h = 40;
    DpyWindow w = dpy_create_window(&c);
    dpy_show_window(w, DPY_SW_SHOW);
    DpyMsg m;
    while (dpy_peek_message(&m))
        dpy_dispatch(&m);
    DpyDC *dc = dpy_get_dc(w);
    for (int depth : {1, 2, 4, 8}) {
        SCOPED_TRACE(depth);
        DpyFont *f = dpy_create_font(("Strike D" + std::to_string(depth)).c_str(), 0, 16);
        int ascent = 0;
        dpy_font_metrics(f, &ascent, nullptr, nullptr);
        EXPECT_EQ(dpy_text_width(f, "AB", 2), 2 * SFNT_STRIKE_ADVANCE);
        dpy_set_clip(dc, nullptr);
        // White over the whole window also wipes the glyph of the depth before.
        dpy_fill_rect(dc, 0, 0, 64, 40, 0xFFFFFF);
        dpy_select_font(dc, f);
        dpy_set_bk(dc, DPY_BK_TRANSPARENT, 0);
        dpy_set_text_color(dc, 0);
        const int x0 = 4, y0 = 4;
        dpy_text_out(dc, x0, y0, "A", 1);
        // The text position is the top of the line: the baseline is `ascent` below it, and the
        // strike's top is counted upwards from the baseline.
        const int left = x0 + SFNT_STRIKE_LEFT, top = y0 + ascent - SFNT_STRIKE_TOP;
        const int max = (1 << depth) - 1;
        int wrong = 0;
        for (int y = 0; y < SFNT_STRIKE_H; y++)
            for (int x = 0; x < SFNT_STRIKE_W; x++) {
                // Black on white, so full coverage gives 0. At depth 2 the maximum is 3, and level
                // 1 gives 255 - 85 = 170. The division is exact at each depth, as 1, 3, 15 and 255
                // all divide 255.
                const uint32_t grey = uint32_t(255 - sfnt_strike_level(x, y, depth) * 255 / max);
                // `wrong` rises only on a mismatch; the first five are described, the rest just
                // counted.
                if (dpy_read_pixel(w, left + x, top + y) != (grey << 16 | grey << 8 | grey) && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << dpy_read_pixel(w, left + x, top + y);
            }
        EXPECT_EQ(wrong, 0);
        // Nothing beside the glyph's box.
        int outside = 0;
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 64; x++)
                if ((x < left || x >= left + SFNT_STRIKE_W || y < top || y >= top + SFNT_STRIKE_H) &&
                    dpy_read_pixel(w, x, y) != 0xFFFFFFu)
                    outside++;
        EXPECT_EQ(outside, 0);
        dpy_select_font(dc, nullptr);
    }
    dpy_destroy_window(w);
}
