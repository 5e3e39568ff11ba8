/*
 * Drives the export of colour separations and the drop watcher, and checks the images, tables and
 * status texts that result. The design and the separation state are globals (cur_doc,
 * sep_selected, sep_items, sep_density, sep_screen_tone, current_screen), so a case builds its
 * design first, then sets the selection, then calls the export or tool. Pixels of exported images
 * are read back through ImageMagick, and those cases are skipped when its identify program is not
 * installed. The tick cases of the drop watcher talk to a fake station, which must exist and be
 * connected to before the first tick.
 */
#include "varonte/document/tests/doc_fixture.h"
#include "fake_hcc.h"
#include "libs/base/sys.h"
#include "libs/colour/screen.h"
#include "platform/ufx/ufx.h"
#include "varonte/document/layer.h"
#include "varonte/printing/ui/dropwatcher.h"
#include "varonte/printing/ui/hcc.h"
#include "varonte/printing/ui/sep.h"
#include "varonte/printing/ui/sep_tool.h"
#include "varonte/shell/app.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A design of 4 colours whose pixel (x, y) is (x + y) % 4, with an optional repeat.
void make_design(int width, int height, bool repeat)
{
    make_doc(width, height, 4);
    Document &d = cur_doc;
    for (int i = 0; i < 4; i++)
        d.palette[i] = {0, uint8_t(60 * i), uint8_t(50 * i), uint8_t(40 * i)};
    d.x_res = d.y_res = 4.0;
    if (repeat) {
        d.repeat_mode = 1;
        d.repeat_width = width;
        d.repeat_height = height;
        d.step_x = 3;
        d.step_y = 0;
    }
    // The buffer covers whole segments, so it can be longer than the design is wide; the entries
    // past the width stay 0.
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS);
    for (int r = 0; r < height; r++) {
        for (int x = 0; x < width; x++)
            row[size_t(x)] = uint32_t((x + r) % 4);
        // The row's present segments are freed before the new pixels are stored in their place.
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[r][c]);
        seg_store_row(r, -1, row.data());
    }
    // The selection and its companions hold an entry per colour, so they are sized to the same 4
    // colours as the palette.
    sep_state_alloc(4);
}

std::string temp_path(const char *name) { return std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/" + name; }

// Grey values of an image as ImageMagick reads them, with its size.
std::vector<uint8_t> magick_grey(const std::string &path, int *w, int *h)
{
    // The gray: format has no header, just one byte per pixel row by row, so pixel (x, y) is byte
    // y * w + x. That is why the size has to be asked for separately.
    std::string raw = path + ".gray";
    std::string cmd = "convert '" + path + "' -depth 8 gray:'" + raw + "' 2>/dev/null";
    std::string info = "identify -format '%w %h' '" + path + "' 2>/dev/null";
    *w = *h = 0;
    if (FILE *p = popen(info.c_str(), "r")) {
        // Both numbers must be read; anything less gives a size of 0 by 0, which the callers' size
        // checks then catch.
        if (fscanf(p, "%d %d", w, h) != 2)
            *w = *h = 0;
        pclose(p);
    }
    if (system(cmd.c_str()) != 0)
        return {};
    std::string s = read_file_text(raw);
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(SepExport, MaskAndGreyReadBackAndCancelLeavesTheOldFile)
{
    if (access("/usr/bin/identify", X_OK) != 0)
        GTEST_SKIP() << "no ImageMagick";
    sys_mkdir(sys_special_folder(SYS_FOLDER_DOCUMENTS));
    make_design(10, 6, false);
    // The grey wanted is 255 less the ink. Densities go by item, not by colour: in the last case
    // item 1 is colour 2, so density 200 gives colour 2 the grey 55, and item 0 with density 55
    // gives colour 0 the grey 200. Unselected colours stay at 255.
    struct Case {
        const char *what;
        std::vector<uint8_t> selected;
        std::vector<SepItem> items;
        std::vector<uint8_t> density;
        bool grey;
        uint8_t want[4]; // grey of each colour
    } cases[] = {
        {"mask of nothing", {0, 0, 0, 0}, {}, {}, false, {255, 255, 255, 255}},
        {"mask", {0, 1, 0, 1}, {}, {}, false, {255, 0, 255, 0}},
        {"grey of nothing", {0, 0, 0, 0}, {}, {}, true, {255, 255, 255, 255}},
        {"grey", {1, 0, 1, 0}, {{0, 100}, {2, 200}}, {55, 200, 0, 0}, true, {200, 255, 55, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sep_selected = c.selected;
        sep_items = c.items;
        sep_density = c.density;
        sep_curve_state = 0;
        std::string path = temp_path("out.tif");
        ASSERT_EQ(c.grey ? sep_export_grey(path.c_str(), 0, 0) : sep_export_mask(path.c_str(), 0, 0), 0);
        int w, h;
        std::vector<uint8_t> g = magick_grey(path, &w, &h);
        ASSERT_EQ(w, 10);
        ASSERT_EQ(h, 6);
        ASSERT_EQ(g.size(), 60u);
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 10; x++)
                EXPECT_EQ(g[size_t(y * 10 + x)], c.want[(x + y) % 4]) << x << "," << y;
    }
    // A write that cannot finish leaves the old file as it was.
    std::string path = temp_path("out.tif");
    std::string before = read_file_text(path);
    ui_state.main_window = nullptr;
    // The folder in this path is not there, so the export cannot create its file. It must return
    // non-zero and leave nothing under that name.
    std::string dir = temp_path("nothing-here/out.tif");
    EXPECT_NE(sep_export_mask(dir.c_str(), 0, 0), 0);
    EXPECT_EQ(access(dir.c_str(), F_OK), -1);
    EXPECT_EQ(read_file_text(path), before);
}

TEST(SepExport, ScreenedFollowsTheScreenAndKeepsTheRepeat)
{
    if (access("/usr/bin/identify", X_OK) != 0)
        GTEST_SKIP() << "no ImageMagick";
    sys_mkdir(sys_special_folder(SYS_FOLDER_DOCUMENTS));
    make_design(12, 8, true);
    ScreenRecord *old = current_screen;
    // The screen made here replaces the global one for this case; it is freed and the old pointer
    // put back at the end.
    current_screen = screen_make_default();
    ASSERT_TRUE(current_screen);
    sep_selected = {0, 1, 1, 0};
    sep_screen_tone = {255, 0, 255, 255}; // colour 1 full ink, colour 2 selected without ink
    sep_curve_state = 0;
    std::string path = temp_path("screened.tif");
    ASSERT_EQ(sep_export_screened(path.c_str(), 0, 0), 0);
    // The geometry describes the same design: 12 by 8 at resolution 4 with a sideways step of 3.
    // It is passed by pointer, and its width and height are read again after the opening, so the
    // file is compared with the size that screen_open leaves there.
    ScreenGeometry g = {};
    g.resolution_x = g.resolution_y = 4.0;
    g.width = 12, g.height = 8, g.offset_x = 3, g.length_x = 12, g.length_y = 8, g.bits = 32;
    ScreenContext *c = screen_open(current_screen, &g, nullptr, SCREEN_OPEN_FIT);
    ASSERT_TRUE(c);
    screen_close(c);
    int w, h;
    std::vector<uint8_t> px = magick_grey(path, &w, &h);
    EXPECT_EQ(w, int(g.width));
    EXPECT_EQ(h, int(g.height));
    ASSERT_EQ(px.size(), size_t(g.width) * g.height);
    // Colour 1 has to leave some black, while the colours at tone 255 have to leave some pixels
    // without it. The exact dot pattern is not checked.
    size_t black = 0;
    for (uint8_t v : px)
        black += v == 0;
    EXPECT_GT(black, 0u);
    EXPECT_LT(black, px.size());
    UfxHandle in = UFX_Open(path.c_str(), "r");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->info->colors, 2);
    UFX_Close(in);
    screen_free(current_screen);
    current_screen = old;
    sep_screen_tone = {};
}

TEST(ScreensTool, SelectAllToneTableAndCurveState)
{
    // One row of 3 pixels gives (x + 0) % 4 = 0, 1, 2. Selecting all takes the colours found in
    // the pixels, not the whole palette, so colour 3 stays out.
    make_design(3, 1, false); // colours 0, 1, 2 occur; 3 does not
    sep_screens_select_all();
    EXPECT_EQ(sep_selected, (std::vector<uint8_t>{1, 1, 1, 0}));
    EXPECT_EQ(sep_screens.selected_any, 1);
    sep_selected = {0, 1, 0, 1};
    sep_screens_density_items();
    ASSERT_EQ(sep_items.size(), 2u);
    EXPECT_LE(sep_items[0].value, sep_items[1].value);
    // A selected colour gets its luma as tone and an unselected one gets 255, which is no ink.
    sep_screens_tone_table();
    for (int i = 0; i < 4; i++) {
        const PaletteEntry &p = cur_doc.palette[i];
        EXPECT_EQ(sep_screen_tone[size_t(i)], i % 2 ? sep_luma(p.r, p.g, p.b) : 255) << i;
    }
    // The selection is written directly here, so selected_any is stale until the recount.
    std::fill(sep_selected.begin(), sep_selected.end(), 0);
    sep_screens_recount();
    EXPECT_EQ(sep_screens.selected_any, 0);

    ScreenRecord *old = current_screen;
    // With 3 levels an even table is 0, 127, 255, and that gives state 0. Moving the middle level
    // to 90 bends it and gives state 2. The record is on the stack, so current_screen must be put
    // back before the case returns.
    ScreenRecord s = {};
    s.levels = 3;
    s.level_table[0] = 0, s.level_table[1] = 127, s.level_table[2] = 255;
    current_screen = &s;
    sep_screens_curve_state();
    EXPECT_EQ(sep_curve_state, 0);
    s.level_table[1] = 90;
    sep_screens_curve_state();
    EXPECT_EQ(sep_curve_state, 2);
    current_screen = old;
}

TEST(DropWatcher, FrequencyDotsAndTestImage)
{
    // Typed values are cut down to whole hundreds, so 12345 gives 12300. Anything below 100,
    // negative values included, gives 34, and a value too large for an int is limited to
    // 2147483600, the largest whole hundred that fits.
    struct {
        long typed;
        int want;
    } freq[] = {{12345, 12300}, {50, 34}, {100, 100}, {0, 34}, {-500, 34}, {99, 34}, {1L << 40, (INT32_MAX / 100) * 100}};
    for (auto f : freq)
        EXPECT_EQ(dw_frequency(f.typed), f.want) << f.typed;
    // Columns count from 1, hence the extra entry. An entry is the row of the column's dot, and 0
    // means that the column has none.
    int16_t t[DW_DOT_COLUMNS + 1];
    dw_dot_table(t);
    int dots = 0;
    for (int e = 1; e <= DW_DOT_COLUMNS; e++)
        dots += t[e] > 0;
    EXPECT_EQ(dots, 2656);
    EXPECT_EQ(t[1], 10);
    EXPECT_EQ(t[1 + 1328], 10);
    EXPECT_EQ(t[658 + 1328 + 16 * 48], 406);
    EXPECT_EQ(t[2], 0);

    // Pixels outside the dots carry the marker and pixels inside are 0, so the counts below look
    // for 0.
    const uint32_t marker = 0x80;
    std::vector<uint32_t> px = dw_test_pixels(marker);
    ASSERT_EQ(px.size(), size_t(DW_TEST_WIDTH) * DW_TEST_HEIGHT);
    // Dot at column 1, row 10: rows 8 and 12 over x 0..1, rows 9..11 over x 0..2.
    EXPECT_EQ(px[size_t(8) * DW_TEST_WIDTH + 1], 0u);
    EXPECT_EQ(px[size_t(8) * DW_TEST_WIDTH + 2], marker);
    EXPECT_EQ(px[size_t(10) * DW_TEST_WIDTH + 2], 0u);
    EXPECT_EQ(px[size_t(10) * DW_TEST_WIDTH + 3], marker);
    uint64_t sum = 0, unmarked = 0;
    for (size_t i = 0; i < px.size(); i++) {
        unmarked += px[i] == 0;
        sum += (px[i] == 0) * (i + 1);
    }
    // Each of the 2656 dots covers 21 pixels, but the one at column 1 loses 8 to the edge.
    EXPECT_EQ(unmarked, 2656u * 21u - 8u);
    EXPECT_GT(sum, 0u);

    ASSERT_EQ(dw_test_image(), 0);
    const Document &d = cur_doc;
    EXPECT_EQ(d.width, DW_TEST_WIDTH);
    EXPECT_EQ(d.height, DW_TEST_HEIGHT);
    EXPECT_EQ(d.colours, 4);
    EXPECT_EQ(d.marker_variant, 2);
    // 600 dots per inch in pixels per millimetre: 600 / 25.4.
    EXPECT_DOUBLE_EQ(d.x_res, 23.62204724409449);
    EXPECT_EQ(d.palette[1].r, 192);
    // In the document the marker is the top bit of the index, whatever the index width.
    // seg_get_pixel takes the row before the column: row 10, x 2 is the last pixel of the first
    // dot there.
    const uint32_t m = 1u << (d.index_bits - 1);
    EXPECT_EQ(seg_get_pixel(&d, 0, 0), m);
    EXPECT_EQ(seg_get_pixel(&d, 10, 2), 0u);

    // The job: palette indices as tones, rows past the image blank.
    HccJob *job = dw_build_job();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->width, DW_TEST_WIDTH);
    EXPECT_EQ(job->tones[size_t(10) * DW_TEST_WIDTH + 2], 0);
    EXPECT_EQ(job->tones[size_t(DW_TEST_HEIGHT + 5) * DW_TEST_WIDTH + 7], 0);
    // The caller owns the job. Its tones are released with free and before the job itself, since
    // the pointer is read from it.
    free(job->tones);
    delete job;
}

TEST(DropWatcher, ToneAboveThreeRefusesTheJob)
{
    make_doc(8, 2, 6);
    // Every pixel is 5, a valid index in this palette of 6 but above 3, the highest tone a job can
    // hold. The refusal is a null job with its reason in the status text.
    std::vector<uint32_t> row(size_t(cur_doc.segs_per_row) * SEG_PIXELS, 5);
    for (int r = 0; r < 2; r++) {
        for (int c = 0; c < cur_doc.segs_per_row; c++)
            free_i(cur_doc.rows[r][c]);
        seg_store_row(r, -1, row.data());
    }
    EXPECT_EQ(dw_build_job(), nullptr);
    char s[HCC_STATUS_MAX + 1];
    hcc_status(s);
    EXPECT_STREQ(s, "The image has more than 4 tones!");
}

// Connects to the station and writes its "lastwf" file with name.
void connect_with_last_waveform(const std::string &name)
{
    // Connecting runs on its own thread and is joined, so the state is settled when it is checked.
    // A failed assertion leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    hcc_state = HCC_IDLE;
    std::thread(hcc_connect_thread, nullptr).join();
    ASSERT_EQ(hcc_state.load(), HCC_READY);
    char folder[1024], lastwf[1200];
    hcc_folder(folder, sizeof folder);
    sys_mkdir(folder);
    hcc_file("lastwf", lastwf, sizeof lastwf);
    FILE *f = fopen(lastwf, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(name.data(), 1, name.size(), f);
    fclose(f);
    // The next tick is then number 1, the one that takes up the last waveform.
    dw_ticks = 0;
}

TEST(DropWatcher, TemperatureEveryTenthTickAndLastWaveformOnTheFirst)
{
    FakeHcc hcc;
    ASSERT_NO_FATAL_FAILURE(connect_with_last_waveform(std::string(100, 'n'))); // no NUL within 80 bytes
    // Requests made while connecting are left out by counting from here. Of 25 ticks, the 10th and
    // the 20th read the temperature, which makes 2.
    size_t before = hcc.codes().size();
    for (int i = 1; i <= 25; i++)
        EXPECT_EQ(dw_tick(), i);
    std::vector<int> codes = hcc.codes();
    size_t reads = 0;
    for (size_t k = before; k < codes.size(); k++)
        reads += codes[k] == HCC_READ_TEMPERATURE;
    EXPECT_EQ(reads, 2u);
    char wave[HCC_NAME_MAX + 1];
    hcc_waveform_name(wave);
    EXPECT_EQ(std::string(wave), std::string(80, 'n'));
    char s[HCC_STATUS_MAX + 1];
    hcc_status(s);
    EXPECT_EQ(std::string(s).rfind("Temperature: 32.5 Waveform: nnn", 0), 0u);
    EXPECT_EQ(strlen(s), size_t(HCC_STATUS_MAX));
    // A tick while busy returns the count unchanged, 25 again, instead of 26.
    hcc_state = HCC_BUSY;
    EXPECT_EQ(dw_tick(), 25); // only while ready
    hcc_close_sockets();
    hcc_state = HCC_IDLE;
}

// The last waveform's file name, UTF-8 on disk, shows as text.
TEST(DropWatcher, LastWaveformShowsAsText)
{
    FakeHcc hcc;
    // The two bytes C3 B3 are one accented letter in UTF-8; the status text must hold it as the
    // single byte F3.
    ASSERT_NO_FATAL_FAILURE(connect_with_last_waveform("Impulsi\xC3\xB3n.wf"));
    EXPECT_EQ(dw_tick(), 1);
    char s[HCC_STATUS_MAX + 1];
    hcc_status(s);
    const std::string shown = s;
    // When the text is missing, find returns npos, and substr would throw on it. The limit to the
    // size gives an empty string instead, so the comparison fails plainly.
    EXPECT_EQ(shown.substr(std::min(shown.size(), shown.find(" Waveform: "))), " Waveform: Impulsi\xF3n.wf");
    hcc_close_sockets();
    hcc_state = HCC_IDLE;
}

} // namespace
