/*
 * GoogleTest cases for the logic behind the screen dialog, the grey test chart with its measured
 * curves, the output dialog and the output queue. Much of that code works on globals:
 * current_screen with its editable copy efx_work, ui_state.screen_name, cur_doc and outjob_record.
 * A test that depends on one of them therefore sets it up first, often through the small helpers
 * at the top. The file tests write real screen files into efx_folder(), while the queue test uses
 * a temporary directory of its own.
 */
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/tests/test_util.h"
#include "libs/colour/screen.h"
#include "libs/colour/screen_file.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/newdoc.h"
#include "varonte/printing/ui/output_dialog.h"
#include "varonte/printing/ui/screen_dialog.h"
#include "varonte/shell/app.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Neither result is checked, so folders left by an earlier run or test do no harm.
void make_rasters() { sys_mkdir((std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/(Varonte)").c_str()), sys_mkdir(efx_folder().c_str()); }

// Sets the three parts that must agree: the current record, the working copy the dialog edits, and
// the shown file name. With a stale efx_work, an unchanged entry could look like a change.
void default_screen()
{
    efx_set_current(screen_make_default());
    efx_work = *current_screen;
    strcpy(ui_state.screen_name, "Default.efx");
}

// Returns void because ASSERT_EQ needs that. A failed assertion leaves only this helper, not the
// test that called it.
void new_design(int type, int w, int h)
{
    DocNewSettings s;
    doc_new_defaults(&s);
    s.unit = UNIT_PIXELS;
    s.width = w;
    s.height = h;
    doc_new_set_type(&s, type);
    ASSERT_EQ(doc_new_create(&s), 0);
}

TEST(ScreenDialog, TypeRowsAndUnits)
{
    // The flag can move a type to another row: SCREEN_FM is row 2 without it and row 13 with it.
    // The unknown type 42 also falls to row 13.
    struct Case {
        int type, flag, index;
    } cases[] = {{SCREEN_EMPTY, 0, 0}, {SCREEN_FM, 0, 2},     {SCREEN_AM, 1, 4},   {SCREEN_DOT45_SQUARE, 1, 6},
                 {SCREEN_LINE, 0, 11}, {SCREEN_HILBERT, 0, 12}, {SCREEN_FM, 1, 13}, {42, 0, 13}};
    for (const Case &c : cases)
        EXPECT_EQ(efx_type_index(c.type, c.flag), c.index) << c.type << "/" << c.flag;
    // 20 pixels per mm times 25.4 mm per inch is 508.
    EXPECT_EQ(efx_dpi_from_ppm(20.0), 508);
    for (int i = 0; i < 7; i++) {
        // Index 0 is a dot of 50 micrometres, 1000 / 50 = 20 per mm; index 6 is 200 micrometres,
        // or 5 per mm. The next check takes each resolution back to its index.
        EXPECT_NEAR(efx_dot_resolution(i), 1000.0 / ((i + 2) * 25), 1e-9);
        EXPECT_EQ(efx_dot_index(efx_dot_resolution(i)), i);
    }
    EXPECT_EQ(efx_dot_index(0.0), 6);
    EXPECT_EQ(efx_dot_index(-0.001), 0); // no division by zero
}

TEST(ScreenDialog, TypedValuesRebuildOnlyWhenTheyChange)
{
    default_screen();
    // Kept only to compare addresses: a rebuild puts another record in place, so an equal pointer
    // means nothing was rebuilt. It is not read through, since the old record may be gone by then.
    ScreenRecord *before = current_screen;
    char angle[32];
    snprintf(angle, sizeof angle, "%.3f", efx_work.angle);
    // Entering the value already held must return 0 and keep both the record and the file name.
    EXPECT_EQ(efx_enter_value(0, angle, 0), 0);
    EXPECT_EQ(current_screen, before);
    EXPECT_STREQ(ui_state.screen_name, "Default.efx");

    // A value set by hand, to show that a real change puts the levels back to 256. The name is
    // emptied as well, because the edited screen no longer matches its file.
    efx_work.levels = 17;
    EXPECT_EQ(efx_enter_value(0, "30", 0), 1);
    EXPECT_NE(current_screen, before);
    EXPECT_EQ(efx_work.levels, 256);
    EXPECT_STREQ(ui_state.screen_name, "");

    // Moves away from 20 first, so that 508 dpi, which is 508 / 25.4 = 20 per mm, counts as a
    // change. Entering 20 per mm afterwards is then no change.
    EXPECT_EQ(efx_enter_value(2, "10", 0), 1);
    EXPECT_EQ(efx_enter_value(2, "508", 1), 1); // dpi
    EXPECT_NEAR(efx_work.resolution_x, 20.0, 1e-4);
    EXPECT_EQ(efx_enter_value(2, "20", 0), 0); // the same in ppm
    // The C library's number parsing accepts "nan" and "inf", so a successful parse alone is not
    // enough to take a value.
    for (const char *bad : {"", "abc", "nan", "inf"})
        EXPECT_EQ(efx_enter_value(1, bad, 0), 0) << bad;
    EXPECT_EQ(efx_enter_value(3, "1e9", 0), 1); // limited by the screen library, no overflow
    EXPECT_LE(efx_work.size, 100);
}

TEST(ScreenDialog, FilesLoadSaveAndLists)
{
    make_rasters();
    default_screen();
    ScreenRecord *before = current_screen;
    EXPECT_EQ(efx_load("missing.efx"), 1);
    // Names with a path step, and the empty name, give the same error as a missing file. The
    // pointer check after the loop shows that a failed load leaves the current screen in place.
    for (const char *bad : {"../x.efx", "a/b.efx", "..", ""})
        EXPECT_EQ(efx_load(bad), 1) << bad;
    EXPECT_EQ(current_screen, before);

    EXPECT_EQ(efx_enter_value(0, "22.5", 0), 1);
    EXPECT_EQ(efx_save_name("Mine"), 0);
    EXPECT_STREQ(ui_state.screen_name, "Mine.efx");
    // Only the end of the name counts as its extension: the inner .efx does not, so another one is
    // added.
    EXPECT_EQ(efx_save_name("a.efx.bak"), 0);
    EXPECT_STREQ(ui_state.screen_name, "a.efx.bak.efx");
    EXPECT_EQ(efx_save_name("../escape"), -1);
    EXPECT_STREQ(ui_state.screen_name, "a.efx.bak.efx");
    // Read from the built record and not from the typed 22.5, so the comparison after loading
    // still holds if building the screen adjusts the angle. It is copied now because
    // default_screen() replaces the record.
    double angle = current_screen->angle;
    default_screen();
    EXPECT_EQ(efx_load("Mine.efx"), 0);
    EXPECT_DOUBLE_EQ(current_screen->angle, angle);
    EXPECT_EQ(efx_work.width, current_screen->width);
    EXPECT_STREQ(ui_state.screen_name, "Mine.efx");

    // A failed write is reported and the name stays.
    std::string blocker = efx_folder() + "/Blocked.efx";
    // A directory with the target's name makes opening the file for writing fail.
    sys_mkdir(blocker.c_str());
    EXPECT_EQ(efx_save_name("Blocked"), -1);
    EXPECT_STREQ(ui_state.screen_name, "Mine.efx");
    // Must go before the lists are taken, because the checks below expect exactly two files.
    rmdir(blocker.c_str());

    // List kind 1 starts with a blank entry and ends with a null pointer. The fixed positions hold
    // only while the folder has no other screen files.
    const char **one = efx_file_list(1);
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(one[0], " ");
    // Plain byte order would put "Mine.efx" first, since 'M' is 77 and 'a' is 97.
    EXPECT_STREQ(one[1], "a.efx.bak.efx"); // by name without regard to case
    EXPECT_STREQ(one[2], "Mine.efx");
    EXPECT_EQ(one[3], nullptr);
    const char **two = efx_file_list(2);
    ASSERT_NE(two, nullptr);
    // List kind 2 has no blank entry: indexes 0 to 7 run from "#2 " to "#256 " and the files
    // follow. Mine.efx is at 9, which leaves 8 for the other file.
    EXPECT_EQ(std::string(two[0]).substr(0, 3), "#2 ");
    EXPECT_EQ(std::string(two[7]).substr(0, 5), "#256 ");
    EXPECT_STREQ(two[9], "Mine.efx");
    std::vector<const char **> more;
    // These eight with one and two make ten, the most that may be alive at once. The next request
    // gives null until a list is freed.
    for (int i = 0; i < 8; i++)
        more.push_back(efx_file_list(0));
    EXPECT_EQ(efx_file_list(0), nullptr); // ten alive
    efx_file_list_free(two);
    const char **again = efx_file_list(0);
    EXPECT_NE(again, nullptr);
    efx_file_list_free(again);
    efx_file_list_free(one);
    for (const char **l : more)
        efx_file_list_free(l);
}

// Screen files whose names show alike (an 8-bit name beside its UTF-8 twin): the lists show
// both as text and keep each entry's own name; a typed name reaches its UTF-8 form.
TEST(ScreenDialog, ListsShowNamesAsTextAndKeepTheirBytes)
{
    make_rasters();
    // The letter é is the single byte E9 in the 8-bit form and the pair C3 A9 in UTF-8. A hex
    // escape runs on over hex digits, so it matters that 't' and '.' are not among them.
    const std::string raw = "\xE9t\xE9.efx", utf8 = "\xC3\xA9t\xC3\xA9.efx";
    for (const std::string &n : {raw, utf8})
        write_file(efx_folder() + "/" + n, "x");
    const char **list = efx_file_list(1);
    ASSERT_NE(list, nullptr);
    // Other files of the folder come first: the two last, after the blank entry.
    int n = 0;
    while (list[n])
        n++;
    // With at least three entries, n - 2 is 1 or more, so the blank entry is not picked twice.
    ASSERT_GE(n, 3);
    std::vector<std::string> shown, names;
    // Shown texts of the last two are equal, so only efx_file_list_name() tells them apart, the
    // UTF-8 name before the 8-bit one.
    for (int i : {0, n - 2, n - 1}) {
        shown.push_back(list[i]);
        names.push_back(efx_file_list_name(list, i));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{" ", "\xE9t\xE9.efx", "\xE9t\xE9.efx"}));
    EXPECT_EQ(names, (std::vector<std::string>{" ", utf8, raw}));
    EXPECT_EQ(efx_file_list_name(list, n), nullptr);
    struct Case {
        const char *typed, *want;
    };
    // The typed text fits both files, and the UTF-8 one wins. Without the extension, or with
    // nothing typed, there is no match; the blank entry matches itself.
    const Case cases[] = {{"\xE9t\xE9.efx", utf8.c_str()}, {" ", " "}, {"\xE9t\xE9", nullptr}, {"", nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const char *got = efx_file_list_typed(list, c.typed);
        // A std::string must not be built from a null pointer, so "no match" is compared as a text
        // of its own.
        EXPECT_EQ(got ? std::string(got) : "(none)", c.want ? std::string(c.want) : "(none)");
    }
    efx_file_list_free(list);
    for (const std::string &n : {raw, utf8})
        unlink((efx_folder() + "/" + n).c_str());
}

TEST(ScreenDialog, CellFromAndToTheDesign)
{
    default_screen();
    new_design(NEWDOC_GREY, 2000, 1500);
    // Both sides exceed 1024, so the cell must be cut to 1024 x 1024. The diagonal ramp repeats
    // every 256 pixels and gives the cell many grey values.
    std::vector<uint32_t> row(2000);
    for (int y = 0; y < 1500; y++) {
        for (int x = 0; x < 2000; x++)
            row[size_t(x)] = uint32_t((x + y) & 255);
        line_put(row.data(), y, 0, 2000);
    }
    ASSERT_EQ(efx_cell_from_image(), 1);
    ASSERT_EQ(current_screen->width, 1024);
    ASSERT_EQ(current_screen->height, 1024);
    EXPECT_STREQ(ui_state.screen_name, "");
    EXPECT_EQ(efx_work.width, 1024);
    EXPECT_GT(current_screen->used_levels, 1);

    // An own copy of the cell, so the pixel comparison below does not depend on what
    // efx_cell_to_image() does with the current screen.
    ScreenRecord *cell = screen_copy(current_screen);
    cur_doc.state = DOC_SAVED;
    ASSERT_EQ(efx_cell_to_image(), 1);
    const Document &d = cur_doc;
    EXPECT_EQ(d.width, 1024);
    EXPECT_EQ(d.height, 1024);
    EXPECT_EQ(d.image_mode, MODE_GREY);
    EXPECT_EQ(d.repeat_mode, 2);
    EXPECT_GE(d.repeat_width, 1024);
    EXPECT_EQ(d.palette[0].r, 255);
    EXPECT_EQ(d.palette[255].r, 0);
    std::vector<uint32_t> got(1024);
    for (int y : {0, 511, 1023}) {
        line_get(got.data(), y, 0, 1024);
        // Steps of 97 sample 11 columns, 0 to 970, in the first, a middle and the last row.
        for (int x = 0; x < 1024; x += 97)
            ASSERT_EQ(got[size_t(x)], screen_matrix(cell)[size_t(y) * 1024 + x]) << x << "," << y;
    }
    screen_free(cell);
    doc_free();
}

TEST(GreyTest, ChartGeometry)
{
    // n is the number of patches along each side, enough for all levels: 10 x 10 = 100 and 16 x 16
    // = 256. The size is 20 + 240 * n by 20 + 170 * n, so n = 10 gives 2420 x 1720.
    struct Case {
        int levels, n, w, h;
    } cases[] = {{100, 10, 2420, 1720}, {256, 16, 3860, 2740}};
    for (const Case &c : cases) {
        ASSERT_EQ(efx_grey_test_make(c.levels), 0);
        const Document &d = cur_doc;
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_EQ(d.image_mode, MODE_GREY);
        EXPECT_EQ(d.colours, c.levels);
        EXPECT_DOUBLE_EQ(d.x_res, 10.0);
        EXPECT_EQ(d.palette[0].r, 255);
        EXPECT_EQ(d.palette[c.levels - 1].r, 0);
        // Integer division: 255 / 99 is 2, giving 253 for 100 levels; for 256 levels the result is
        // 254.
        EXPECT_EQ(d.palette[1].g, 255 - 255 / (c.levels - 1));
        std::vector<uint32_t> row(size_t(d.width));
        int r = 2, col = 3;
        // Ten rows into the patch at row 2, column 3, whose left edge is 20 + 240 * 3 = 740. Its
        // value is 23 with n = 10 and 35 with n = 16. It covers 220 pixels, 740 to 959, and a 20
        // pixel gap follows.
        line_get(row.data(), 20 + 170 * r + 10, 0, d.width);
        EXPECT_EQ(row[size_t(20 + 240 * col)], uint32_t(r * c.n + col));
        EXPECT_EQ(row[size_t(20 + 240 * col + 219)], uint32_t(r * c.n + col));
        EXPECT_EQ(row[size_t(20 + 240 * col + 220)], 0u); // gap
        // 150 rows below its top the patch has ended, and the next one starts at 170.
        line_get(row.data(), 20 + 170 * r + 150, 0, d.width);
        EXPECT_EQ(row[size_t(20 + 240 * col)], 0u);
        line_get(row.data(), 20 + 170 * (c.n - 1), 0, d.width);
        EXPECT_EQ(row[size_t(20 + 240 * (c.n - 1))], uint32_t(std::min(c.n * c.n - 1, c.levels - 1)));
    }
    doc_free();
}

TEST(GreyTest, Smoothing)
{
    const double src[6] = {90, 80, 70, 60, 50, 40};
    double out[6];
    efx_smooth_values(6, src, 0, out);
    EXPECT_EQ(std::vector<double>(out, out + 6), std::vector<double>(src, src + 6));
    // One pass averages a value with up to two neighbours on each side. Missing left neighbours
    // are left out of the sum and the divisor, while missing right ones are replaced by the value
    // itself: out[1] is 300 / 4 = 75 and out[5] is 230 / 5 = 46.
    efx_smooth_values(6, src, 1, out);
    EXPECT_DOUBLE_EQ(out[0], (90 + 80 + 70) / 3.0);
    EXPECT_DOUBLE_EQ(out[1], (80 + 90 + 70 + 60) / 4.0);
    EXPECT_DOUBLE_EQ(out[2], (70 + 80 + 90 + 60 + 50) / 5.0);
    EXPECT_DOUBLE_EQ(out[5], (40 + 50 + 60 + 40 + 40) / 5.0); // beyond the table: the value itself
    double two[6];
    efx_smooth_values(6, src, 2, two);
    EXPECT_DOUBLE_EQ(two[0], out[0]); // kept from the second pass on
    EXPECT_DOUBLE_EQ(two[1], out[1]);
    EXPECT_DOUBLE_EQ(two[5], out[5]);
    // The second pass averages results of the first: (70 + 75 + 80 + 60 + 54) / 5 = 67.8.
    EXPECT_DOUBLE_EQ(two[2], (out[2] + out[1] + out[0] + out[3] + out[4]) / 5.0);

    const double gap[5] = {90, 80, -1, 60, 50};
    efx_smooth_values(5, gap, 1, out);
    EXPECT_DOUBLE_EQ(out[0], (90 + 80 + 90) / 3.0); // a negative right neighbour: the value itself
    EXPECT_DOUBLE_EQ(out[2], -1);
    EXPECT_DOUBLE_EQ(out[3], 60); // the pass stopped
}

TEST(GreyTest, RecomputeOrderCheckAndGuards)
{
    EfxLvalues lv{};
    lv.steps = 100;
    // -1 marks a step as not measured. Only the first lv.steps values decide whether the table is
    // complete, so the -1 left from 100 on does not matter.
    std::fill_n(lv.value, 256, -1.0);
    for (int i = 0; i < 100; i++)
        lv.value[i] = 95.0 - i * 0.8;
    // Step 30 is 95 - 24 = 71, so step 40 becomes 72 instead of 63. Both steps of the pair get a
    // colour of their own, while step 50 keeps the ordinary one.
    lv.value[40] = lv.value[30] + 1; // printed with more ink, measured lighter
    efx_lvalue_recompute(&lv, 2);
    EXPECT_TRUE(lv.complete);
    EXPECT_EQ(lv.row_colour[40], 0xFF0000u);
    EXPECT_EQ(lv.row_colour[30], 0xFFFF00u);
    EXPECT_EQ(lv.row_colour[50], 0xFFFFFFFEu);
    EXPECT_EQ(lv.reference[0], 0);    // lightest
    EXPECT_EQ(lv.reference[255], 255); // darkest

    std::fill_n(lv.value, 100, 50.0); // all equal: a flat curve, no division by zero
    efx_lvalue_recompute(&lv, 2);
    EXPECT_EQ(lv.reference[128], 255);
    EXPECT_EQ(lv.base_y[128], 255);

    std::fill_n(lv.value, 100, -1.0); // incomplete: the reference spans 0..100
    lv.value[0] = 100;
    lv.value[1] = 50;
    efx_lvalue_recompute(&lv, 2);
    EXPECT_FALSE(lv.complete);
    EXPECT_EQ(lv.reference[0], 0);
    // Position 3 of 256 falls on step 1 of 100, and (100 - 50) / 100 * 255 = 127.5 is cut to 127.
    // Position 200 falls near step 78, which has no value.
    EXPECT_EQ(lv.reference[3], 127); // step 1 at 50
    EXPECT_EQ(lv.reference[200], 0);  // not measured

    // Returns the step to measure next.
    EXPECT_EQ(efx_lvalue_store_step(&lv, 98, 20), 99);
    EXPECT_EQ(efx_lvalue_store_step(&lv, 99, 10), 99); // the last step stays current
    EXPECT_EQ(lv.value[99], 10);

    uint8_t table[256], inv[256];
    // Outputs run only from 0 to 127, each of them twice, so the inverse must choose between equal
    // entries and also answer for values the table never reaches.
    for (int i = 0; i < 256; i++)
        table[i] = uint8_t(i / 2);
    efx_invert_table(table, inv);
    EXPECT_EQ(inv[0], 0);
    EXPECT_EQ(inv[10], 20); // first of 20 and 21
    EXPECT_EQ(inv[200], 254); // nearest is 127, first at 254
}

TEST(GreyTest, CurveOntoTheScreenLevels)
{
    default_screen();
    current_screen->levels = 5;
    uint8_t table[256];
    for (int i = 0; i < 256; i++)
        table[i] = uint8_t(255 - i);
    efx_apply_curve(table);
    // The curve is read at k * 255 / 4, cut to 0, 63, 127, 191 and 255. For k = 1 that is 255 - 63
    // = 192.
    const uint8_t want[5] = {255, 192, 128, 64, 0};
    for (int k = 0; k < 5; k++)
        EXPECT_EQ(current_screen->level_table[k], want[k]) << k;
}

TEST(OutputDialog, RadiusCellsAndDrags)
{
    memset(&outjob_record, 0, sizeof outjob_record);
    outjob_radius = 1;
    outjob_unit = UNIT_PIXELS;
    // A click on a zero cell stores the current radius and returns the new value. A layer's cell
    // against itself stays 0.
    EXPECT_EQ(outjob_cell_click(1, 2), 1);
    EXPECT_EQ(outjob_cell_click(2, 3), 1);
    EXPECT_EQ(outjob_cell_click(1, 1), 0); // its own layer
    outjob_enter_radius("7", 4);
    EXPECT_EQ(outjob_radius, 7);
    EXPECT_EQ(outjob_record.entries[1].spread[2], 7); // cells of the old radius follow
    EXPECT_EQ(outjob_record.entries[2].spread[3], 7);
    struct Case {
        const char *text;
        int radius;
    } cases[] = {{"0.5", 1}, {"", 1}, {"300", 125}, {"2", 2}, {"-4", 1}, {"x", 1}};
    for (const Case &c : cases) {
        outjob_enter_radius(c.text, 4);
        EXPECT_EQ(outjob_radius, c.radius) << c.text;
    }
    EXPECT_EQ(outjob_cell_click(1, 2), 0); // non-zero becomes 0

    // Fills entries 1 to 3 across layers 0 to 3 with 9, again leaving out each layer's own cell.
    outjob_fill_cells(1, 0, 3, 3, 9, 4);
    for (int e = 1; e < 4; e++)
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(outjob_record.entries[e].spread[j], j == e ? 0 : 9) << e << "," << j;
    // The first corner lies beyond the second, as when dragging upwards; entry 2 is still filled,
    // with 200 cut to 125.
    outjob_fill_cells(3, 0, 1, 3, 200, 60); // limits and layer counts out of range
    EXPECT_EQ(outjob_record.entries[2].spread[1], 125);
    outjob_fill_marks(1, 3, 1, 1);
    EXPECT_EQ(outjob_record.entries[2].raster_on, 1);
    EXPECT_EQ(outjob_record.entries[0].raster_on, 0);

    // Sets spread_on from the cells: entry 1 has non-zero ones, while entry 0 was never filled.
    outjob_prepare(4, 3);
    EXPECT_EQ(outjob_record.entries[1].spread_on, 1);
    EXPECT_EQ(outjob_record.entries[0].spread_on, 0);
    EXPECT_EQ(outjob_record.spread_end_percent, 75);
}

TEST(OutputDialog, PathsAndExtensions)
{
    char out[300];
    // Only a dot after the last slash starts an extension, so the one in the folder b.c is left
    // alone.
    struct Case {
        const char *in, *want;
    } cases[] = {{"/a/b/design.tif", "/a/b/design.dzn"}, {"/a/b.c/design", "/a/b.c/design.dzn"},
                 {"/a/x.y.dzn", "/a/x.y.dzn"}, {"plain", "plain.dzn"}};
    for (const Case &c : cases) {
        outjob_image_path(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.want);
    }
    // 400 characters do not fit in the 300 byte buffer; the result is an empty string, not a cut
    // path.
    std::string long_path(400, 'a');
    outjob_image_path(long_path.c_str(), out, sizeof out);
    EXPECT_STREQ(out, "");
    outjob_ext_from_pattern("*.tif|*.tiff", out, 39);
    EXPECT_STREQ(out, "tif");
    outjob_ext_from_pattern("*.png", out, 39);
    EXPECT_STREQ(out, "png");
    // What follows the dot holds slashes and cannot be an extension, so "tif" is used. The buffer
    // held "png" before, so this is not a leftover.
    outjob_ext_from_pattern("*./../x", out, 39);
    EXPECT_STREQ(out, "tif");
}

TEST(OutputQueue, ReadsWholeJobsByName)
{
    TempDir dir;
    OutputJobRecord r{};
    uint8_t bytes[OUTJOB_RECORD_SIZE];
    // The second job is written first, so the expected order can only come from the file names.
    strcpy(r.base_name, "second");
    r.state = OUTJOB_FAILED;
    outjob_record_write(&r, bytes);
    // The length is passed along because a record holds zero bytes, at which a plain C string
    // would end.
    dir.file("00000002.vto", std::string(reinterpret_cast<char *>(bytes), sizeof bytes));
    strcpy(r.base_name, "first");
    r.state = OUTJOB_WAITING;
    outjob_record_write(&r, bytes);
    dir.file("00000001.vto", std::string(reinterpret_cast<char *>(bytes), sizeof bytes));
    // Neither this file nor the next may count: this one is shorter than a record, and the other
    // holds a whole record under the wrong extension.
    dir.file("00000003.vto", "short");
    dir.file("other.txt", std::string(reinterpret_cast<char *>(bytes), sizeof bytes));
    std::vector<OutjobQueueEntry> table(4);
    ASSERT_EQ(outjob_queue_read_from(dir.path.c_str(), table.data(), 4), 2);
    EXPECT_STREQ(table[0].record.base_name, "first");
    EXPECT_STREQ(table[1].record.base_name, "second");
    EXPECT_EQ(table[1].record.state, OUTJOB_FAILED);
    // The table's capacity limits the count, though two jobs are there.
    EXPECT_EQ(outjob_queue_read_from(dir.path.c_str(), table.data(), 1), 1);
}

// The record keeps the design's file name as the disk has it, in UTF-8; its line shows text.
TEST(OutputQueue, LinesNameTheDesignAsText)
{
    OutputJobRecord r{};
    strcpy(r.base_name, "Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9.dzn");
    strcpy(r.status_text, "12 %");
    r.state = OUTJOB_BUSY;
    EXPECT_EQ(outjob_queue_line(r), "Ros\xE9 d'\xE9t\xE9.dzn: 12 %");
    // A waiting job ignores its status_text, still "12 %" here, and shows message 130 instead.
    r.state = OUTJOB_WAITING;
    EXPECT_EQ(outjob_queue_line(r), std::string("Ros\xE9 d'\xE9t\xE9.dzn: ") + msg_text(130));
}

} // namespace
