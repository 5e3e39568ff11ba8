// Canvas tiling, the repeat origin, crops, trim, bands and the circular transform on
// designs made by the tests, against per-pixel references.
#include "xf_fixture.h"
#include "xf_shell_stubs.h"
#include "libs/base/msg.h"
#include "varonte/shell/status.h"
#include "varonte/document/dzn.h"
#include "varonte/document/undo.h"
#include "varonte/editing/poly.h"
#include "varonte/editing/xf_frame.h"
#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <unistd.h>

namespace {

// A test picture with values 0 to 102, for coordinates that are not negative. They stay below 128,
// so the top bit of an 8-bit index is free for the marker. The steps of 7 and 13 modulo 101 change
// the value between neighbours, so a copy that is off by one pixel shows up.
uint32_t pattern(int x, int y) { return uint32_t((x * 7 + y * 13) % 101 + (x % 3)); }

// Each test builds its design in cur_doc with xf_make and compares the result either with cur_doc
// itself or with a file read back by xf_read.
class Cut : public ::testing::Test {
  protected:
    // The message texts are loaded once for the suite, since the full palette test compares a
    // shown message with msg_text.
    static void SetUpTestSuite() { msg_load_from(VT_MSGS_DIR); }
    void SetUp() override
    {
        // The cancelling test leaves this at 10, so it is put back before each test; otherwise a
        // later rewrite could be cancelled too.
        cancel_at = -1;
        // The tests check absolute undo counts such as 0 and 1, which hold only from an empty
        // stack.
        undo_clear_all();
        path = temp_folder_path() + "/cut.dzn";
    }
    // VARONTE_HOME has to be set before a test runs, because a std::string cannot be built from
    // the null that getenv returns for an unset name.
    static std::string temp_folder_path() { return std::string(getenv("VARONTE_HOME")); }
    std::string path;
};

// Takes a decoded copy of the current design, so it stays usable after an undo or another rewrite
// changes cur_doc. Pixels are then read as at(row, column), the opposite order to pattern(x, y).
RefImage current()
{
    RefImage r;
    r.width = cur_doc.width;
    r.height = cur_doc.height;
    r.px = decode_all();
    return r;
}

TEST_F(Cut, TilingRepeatsWithOffsets)
{
    struct Case {
        int w, h, xoff, yoff;
    };
    // The sizes cover a last tile cut short (250 and 150), an offset in one direction at a time,
    // and a row of eleven tiles.
    const Case cases[] = {{250, 200, 0, 0}, {300, 200, 50, 0}, {200, 300, 0, 50}, {1100, 150, 30, 0}};
    for (const Form &f : xf_forms) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << f.name << " " << c.w << "x" << c.h << " " << c.xoff << "," << c.yoff);
            RefImage src = xf_make(f, 100, 100, pattern);
            // The rewrite takes height before width and the y offset before the x offset, unlike
            // the fields of the case.
            ASSERT_EQ(xf_tile_canvas(c.h, c.w, c.yoff, c.xoff, 0), 0);
            RefImage out = current();
            ASSERT_EQ(out.width, c.w);
            ASSERT_EQ(out.height, c.h);
            // An offset moves the tile forwards, so the source is read from 100 minus the offset;
            // the last modulo turns 100 back into 0. For 300x200 with an x offset of 50, pixel
            // (row 120, column 10) lies in the second tile row and reads source row 20, column 60.
            // The y offset works the same way on source rows, by tile column.
            int sx = (100 - c.xoff) % 100, sy = (100 - c.yoff) % 100, bad = 0;
            for (int r = 0; r < c.h; r++)
                for (int q = 0; q < c.w; q++)
                    bad += out.at(r, q) != src.at((r + (q / 100) * sy) % 100, (q + (r / 100) * sx) % 100);
            EXPECT_EQ(bad, 0);
            EXPECT_EQ(cur_doc.repeat_mode, 0);
            EXPECT_EQ(undo_counts[UNDO_STACK], 1);
            // The next case expects exactly one undo step again.
            undo_clear_all();
        }
    }
}

TEST_F(Cut, TilingMarksClearTheMiddleAndToggleTheLast)
{
    for (const Form &f : {Form{"run words", 8, 1}, Form{"raw 16", 16, 1}, xf_forms[2]}) {
        SCOPED_TRACE(f.name);
        // The left half of the source carries the marker and the right half does not, so that
        // clearing and toggling can each be seen on both kinds of pixel.
        RefImage src = xf_make(f, 100, 50, [&](int x, int y) { return pattern(x, y) | (x < 50 ? 1u << (f.bits - 1) : 0); });
        uint32_t m = 1u << (f.bits - 1);
        ASSERT_EQ(xf_tile_canvas(50, 300, 0, 0, 1), 0);
        RefImage out = current();
        int bad = 0;
        for (int r = 0; r < 50; r++)
            for (int q = 0; q < 300; q++) {
                uint32_t s = src.at(r, q % 100);
                // With 8 bits the marker is 128. A marked 131 becomes 131, 3, 3 over the three
                // tiles, and an unmarked 3 becomes 3, 3, 131.
                uint32_t want = q < 100 ? s : q < 200 ? s & ~m : s ^ m;
                bad += out.at(r, q) != want;
            }
        EXPECT_EQ(bad, 0);
        // Down: rows of the last tile row toggled.
        xf_make(f, 100, 50, pattern);
        // Three tile rows of 50: row 120 is source row 20 in the last one, row 70 the same source
        // row in the middle one. The source has no markers here, so toggling sets them.
        ASSERT_EQ(xf_tile_canvas(150, 100, 0, 0, 1), 0);
        EXPECT_EQ(seg_get_pixel(&cur_doc, 120, 5), pattern(5, 20) | m);
        EXPECT_EQ(seg_get_pixel(&cur_doc, 70, 5), pattern(5, 20));
        EXPECT_EQ(seg_get_pixel(&cur_doc, 5, 5), pattern(5, 5));
    }
}

TEST_F(Cut, TilingRefusesSmallerAndCancelKeepsTheDesign)
{
    RefImage src = xf_make(xf_forms[0], 100, 100, pattern);
    // A height of 50 is below the design's 100, so the tiling is refused although the width would
    // grow.
    EXPECT_NE(xf_tile_canvas(50, 200, 0, 0, 0), 0);
    cancel_at = 10;
    EXPECT_EQ(xf_tile_canvas(300, 300, 0, 0, 0), XF_ERR_CANCELLED);
    EXPECT_EQ(decode_all(), src.px);
    EXPECT_EQ(undo_counts[UNDO_STACK], 0);
    // A cancelled rewrite must not leave its half-written temporary file behind; access gives a
    // nonzero result when the file is absent.
    EXPECT_NE(access(xf_temp_design_path(), F_OK), 0);
}

TEST_F(Cut, OriginMovesTheTileStart)
{
    struct Case {
        int step_x, step_y, x0, y0;
    };
    // The last case starts outside the design on both axes: -10 and 130 are the same origin as 90
    // and 30.
    const Case cases[] = {{0, 0, 0, 0}, {0, 0, 30, 20}, {0, 50, 30, 0}, {40, 0, 0, 10}, {0, 0, -10, 130}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.step_x << "," << c.step_y << " at " << c.x0 << "," << c.y0);
        RefImage src = xf_make(xf_forms[1], 100, 100, pattern);
        cur_doc.repeat_mode = 1;
        cur_doc.step_x = c.step_x, cur_doc.step_y = c.step_y;
        ASSERT_EQ(xf_origin_rewrite(c.x0, c.y0), 0);
        // The rewrite's result is read from the temporary file, as this test does not reload it
        // into cur_doc.
        XfResult r = xf_read(xf_temp_design_path());
        ASSERT_TRUE(r.ok);
        // C++ keeps the sign in a remainder, so 100 is added before the second modulo: -10 gives
        // 90.
        int x0 = ((c.x0 % 100) + 100) % 100, y0 = ((c.y0 % 100) + 100) % 100;
        // Crossing the bottom edge shifts the columns by bx, and crossing the right edge shifts
        // the rows by dy. With step_y 50 and origin (30, 0), column 70 of row 0 is the first past
        // the right edge and reads source row 50, column 0. With step_x 40 and y0 10, rows from 90
        // on start 60 columns further along.
        int bx = c.step_x ? 100 - c.step_x : 0, dy = c.step_y ? 100 - c.step_y : 0, bad = 0;
        for (int row = 0; row < 100; row++) {
            int j = (y0 + row) % 100, xs = (x0 + (y0 + row >= 100 ? bx : 0)) % 100;
            for (int q = 0; q < 100; q++) {
                bool wrapped = xs + q >= 100;
                uint32_t want = src.at(wrapped ? (j + dy) % 100 : j, (xs + q) % 100);
                bad += r.at(row, q) != want;
            }
        }
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(r.info.step_x, c.step_x);
    }
}

TEST_F(Cut, RectangleCropsCutOrWrap)
{
    for (const Form &f : xf_forms) {
        SCOPED_TRACE(f.name);
        RefImage src = xf_make(f, 1100, 100, pattern);
        cur_doc.pivot_x = 20, cur_doc.pivot_y = 30;
        // The arguments are y, x, height, width. With the repeat off, the 10 rows and columns
        // before the design are dropped, which leaves 50 x 50 starting at the source's corner; the
        // pivot therefore keeps its coordinates.
        ASSERT_EQ(xf_crop(path.c_str(), -10, -10, 60, 60), 0);
        XfResult r = xf_read(path.c_str());
        ASSERT_EQ(r.info.width, 50);
        ASSERT_EQ(r.info.height, 50);
        EXPECT_EQ(r.info.pivot_x, 20);
        int bad = 0;
        for (int y = 0; y < 50; y++)
            for (int x = 0; x < 50; x++)
                bad += r.at(y, x) != src.at(y, x);
        EXPECT_EQ(bad, 0);
        // With the repeat on a rectangle past the right edge goes on with the left part.
        cur_doc.repeat_mode = 1;
        // Rows 95 to 99 are followed by rows 0 to 4, and columns 1080 to 1099 by columns 0 to 19.
        // The pivot's column 20 is just past that range, so it is reset.
        ASSERT_EQ(xf_crop(path.c_str(), 95, 1080, 10, 40), 0);
        r = xf_read(path.c_str());
        ASSERT_EQ(r.info.width, 40);
        EXPECT_EQ(r.info.pivot_x, 0); // outside
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 40; x++)
                bad += r.at(y, x) != src.at((95 + y) % 100, (1080 + x) % 1100);
        EXPECT_EQ(bad, 0);
        cur_doc.repeat_mode = 0;
        // With the repeat off again, a rectangle starting at row 200 has nothing in common with a
        // design 100 rows high.
        EXPECT_EQ(xf_crop(path.c_str(), 200, 0, 10, 10), -1);
    }
}

// Inside the outline the source, outside the blank with the marker; every row present.
TEST_F(Cut, OutlineCutKeepsTheInside)
{
    // Static, so that the lambda given to poly_fill can fill it without capturing anything.
    // Entries are (row, x) pairs in design coordinates.
    static std::set<std::pair<int, int>> covered;
    for (const Form &f : xf_forms) {
        SCOPED_TRACE(f.name);
        RefImage src = xf_make(f, 1200, 80, pattern);
        std::vector<StrokePoint> tri = {{1000, 10, 0, 0}, {1150, 70, 0, 0}, {1010, 60, 0, 0}};
        covered.clear();
        // The spans include both ends, hence the <= in the loop. The reference uses the same fill
        // routine, so edge pixels are judged by its rule.
        poly_fill(nullptr, tri.data(), 3, SHAPE_OVERLAY, [](int row, int x0, int x1) {
            for (int x = x0; x <= x1; x++)
                covered.insert({row, x});
        });
        ASSERT_EQ(xf_crop_to_outline(608, path.c_str(), tri.data(), 3), 0);
        XfResult r = xf_read(path.c_str());
        ASSERT_TRUE(r.ok);
        // The size is that of the outline's bounding box with both ends counted: 1000 to 1150
        // gives 151 columns, 10 to 70 gives 61 rows.
        ASSERT_EQ(r.info.width, 151);
        ASSERT_EQ(r.info.height, 61);
        // The three corners are stored with the first repeated at the end, which closes the
        // outline.
        ASSERT_EQ(r.outline.size(), 4u);
        EXPECT_EQ(r.outline[3].x, r.outline[0].x);
        // The blank is index 0 with the marker bit set.
        uint32_t blank = 1u << (f.bits - 1);
        int bad = 0;
        for (int y = 0; y < 61; y++)
            for (int x = 0; x < 151; x++) {
                bool in = covered.count({y + 10, x + 1000}) > 0;
                bad += r.at(y, x) != (in ? src.at(y + 10, x + 1000) : blank);
            }
        EXPECT_EQ(bad, 0);
    }
    // A thin outline still gives every row; nothing inside gives 22.
    std::vector<StrokePoint> line = {{5, 5, 0, 0}, {5, 40, 0, 0}};
    ASSERT_EQ(xf_crop_to_outline(608, path.c_str(), line.data(), 2), 0);
    EXPECT_TRUE(xf_read(path.c_str()).ok);
    std::vector<StrokePoint> outside = {{-50, -50, 0, 0}, {-10, -40, 0, 0}, {-30, -5, 0, 0}};
    EXPECT_EQ(xf_crop_to_outline(608, path.c_str(), outside.data(), 3), 22);
}

TEST_F(Cut, OutlineThinningDropsClosePoints)
{
    xf_make(xf_forms[0], 1000, 1000, pattern);
    std::vector<StrokePoint> pts;
    // The circle is about 2513 pixels round, so 9000 points lie roughly 0.28 pixels apart and many
    // fall on the same pixel once truncated.
    for (int i = 0; i < 9000; i++) {
        double a = i * 2 * M_PI / 9000;
        pts.push_back({500 + int(400 * std::cos(a)), 500 + int(400 * std::sin(a)), 0, 0});
    }
    ASSERT_EQ(xf_crop_to_outline(608, path.c_str(), pts.data(), int(pts.size())), 0);
    XfResult r = xf_read(path.c_str());
    ASSERT_GT(r.outline.size(), 100u);
    EXPECT_LT(r.outline.size(), 1000u);
    // Kept neighbours must be more than the square root of 40, about 6.3 pixels, apart. The loop
    // stops before the last two points, so the distances at the closing end are not held to this.
    for (size_t i = 1; i + 2 < r.outline.size(); i++) {
        int64_t dx = r.outline[i].x - r.outline[i - 1].x, dy = r.outline[i].y - r.outline[i - 1].y;
        EXPECT_GT(dx * dx + dy * dy, 40) << i;
    }
}

// Points far apart: their squared distance is no overflow.
TEST_F(Cut, OutlineThinningOfFarPoints)
{
    xf_make(xf_forms[0], 100, 100, pattern);
    // The first two points differ by 4294967294 in x. That does not fit in 32 bits, and its
    // square, nearly 2 to the 64th, does not fit in a signed 64-bit integer either.
    std::vector<StrokePoint> far = {{INT_MIN + 1, 0, 0, 0}, {INT_MAX, 0, 0, 0}, {INT_MAX, INT_MAX, 0, 0},
                                    {INT_MIN + 1, INT_MIN + 1, 0, 0}};
    ASSERT_EQ(xf_crop_to_outline(608, path.c_str(), far.data(), int(far.size())), 0);
    XfResult r = xf_read(path.c_str());
    // The box of the outline is limited to the design. The outline keeps its four points plus the
    // closing one, since none of them are close together.
    EXPECT_EQ(r.info.width, 100);
    EXPECT_EQ(r.outline.size(), 5u);
}

TEST_F(Cut, CropAtPointRegions)
{
    struct Case {
        int cell, x, y, w, h;
    };
    // The cells are laid out like a number pad and tell where the point ends up in the part that
    // is kept: 7 makes it the top-left corner, 6 puts it on the right edge. The point's own row
    // and column are kept, so 50 to 100 and 0 to 50 both give 51.
    const Case cases[] = {{7, 50, 50, 51, 51}, {8, 0, 50, 101, 51}, {9, 0, 50, 51, 51}, {4, 50, 0, 51, 101},
                          {6, 0, 0, 51, 101},  {1, 50, 0, 51, 51},  {2, 0, 0, 101, 51}, {3, 0, 0, 51, 51}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cell);
        int x, y, w, h;
        ASSERT_EQ(xf_crop_point_region(c.cell, 50, 50, 101, 101, &x, &y, &w, &h), 0);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    int x, y, w, h;
    // Cell 5, the middle, would cut nothing away and is refused.
    EXPECT_EQ(xf_crop_point_region(5, 50, 50, 101, 101, &x, &y, &w, &h), -1);
}

TEST_F(Cut, TrimFindsTheUnmarkedBounds)
{
    for (const Form &f : {Form{"run words", 8, 1}, Form{"raw 16", 16, 1}, xf_forms[2]}) {
        SCOPED_TRACE(f.name);
        uint32_t m = 1u << (f.bits - 1);
        // Unmarked pixels fill x from 10 to the right edge and y from 5 to 20. The index is 3 on
        // both sides, so the bounds can come only from the marker.
        xf_make(f, 1100, 60, [&](int x, int y) { return (x >= 10 && y >= 5 && y <= 20 ? 0 : m) | 3u; });
        int l, t, r, b;
        ASSERT_EQ(xf_trim_bounds(&l, &t, &r, &b), 0);
        EXPECT_EQ(l, 10);
        EXPECT_EQ(t, 5);
        EXPECT_EQ(r, 1099); // the last column kept
        EXPECT_EQ(b, 20);
        // With each pixel marked there are no bounds to report.
        xf_make(f, 100, 10, [&](int, int) { return m | 1u; });
        EXPECT_EQ(xf_trim_bounds(&l, &t, &r, &b), -1);
    }
}

TEST_F(Cut, BandsOfRowsAndColumns)
{
    for (const Form &f : xf_forms) {
        SCOPED_TRACE(f.name);
        RefImage src = xf_make(f, 1030, 40, pattern);
        ui_set_current_colour(7);
        // Holds one entry for each of the 40 rows. The row bands below set just the first one, as
        // the row where the band starts; column and path bands get a position for each row.
        int cut[40];
        cut[0] = 0;
        ASSERT_EQ(xf_band_along_path("band", XF_BAND_ROWS, cut, 10), 0);
        EXPECT_EQ(cur_doc.height, 50);
        EXPECT_EQ(seg_get_pixel(&cur_doc, 9, 500), 7u);
        EXPECT_EQ(seg_get_pixel(&cur_doc, 10, 500), src.at(0, 500));
        undo_revert_step();
        // A cut equal to the height puts the band after the last row.
        cut[0] = 40;
        ui_set_current_colour(7);
        ASSERT_EQ(xf_band_along_path("band", XF_BAND_ROWS, cut, 10), 0);
        EXPECT_EQ(seg_get_pixel(&cur_doc, 39, 3), src.at(39, 3));
        EXPECT_EQ(seg_get_pixel(&cur_doc, 40, 3), 7u);
        undo_revert_step();
        cut[0] = 5;
        // A negative size removes: rows 5 to 10 go, and row 11 moves up to row 5.
        ASSERT_EQ(xf_band_along_path("band", XF_BAND_ROWS, cut, -6), 0);
        EXPECT_EQ(cur_doc.height, 34);
        EXPECT_EQ(seg_get_pixel(&cur_doc, 5, 3), src.at(11, 3));
        undo_revert_step();
        // Columns: 6 removed starting at the line.
        std::fill(cut, cut + 40, 100);
        ASSERT_EQ(xf_band_along_path("band", XF_BAND_COLUMNS, cut, -6), 0);
        EXPECT_EQ(cur_doc.width, 1024);
        EXPECT_EQ(seg_get_pixel(&cur_doc, 3, 99), src.at(3, 99));
        EXPECT_EQ(seg_get_pixel(&cur_doc, 3, 100), src.at(3, 106));
        undo_revert_step();
        // Left of the design: 7 fill before, 3 after.
        std::fill(cut, cut + 40, -3);
        ui_set_current_colour(7);
        ASSERT_EQ(xf_band_along_path("band", XF_BAND_PATH, cut, 10), 0);
        RefImage out = current();
        int bad = 0;
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 1040; x++)
                bad += out.at(y, x) != (x < 7 || x >= 1037 ? 7u : src.at(y, x - 7));
        EXPECT_EQ(bad, 0);
        undo_revert_step();
        // Removing everything beeps and leaves the design without an undo step.
        int before = undo_counts[UNDO_STACK];
        std::fill(cut, cut + 40, 0);
        // Removing 1030 columns from column 0 would leave a width of zero.
        EXPECT_EQ(xf_band_along_path("band", XF_BAND_COLUMNS, cut, -1030), -1);
        EXPECT_EQ(undo_counts[UNDO_STACK], before);
        EXPECT_EQ(decode_all(), src.px);
        undo_clear_all();
    }
}

// A band whose colour cannot be added to a full palette says so once, and leaves the design.
TEST_F(Cut, BandOfAColourAFullPaletteCannotTake)
{
    const int full = 1 << 23; // 24-bit indices with a marker: no wider format is left
    make_doc(40, 5, full, 24, 1);
    // The colour is written one past the palette's last entry, so the array needs room beyond its
    // count.
    ASSERT_GT(cur_doc.palette_room, full);
    cur_doc.palette[full] = PaletteEntry{0, 1, 2, 3};
    ui_set_current_colour(full); // a colour picked outside the palette
    const std::vector<uint32_t> before = decode_all();
    int cut[5] = {0};
    have_window = true;
    // Emptied just before the call, so that the count checked below belongs to this band alone.
    boxes.clear();
    EXPECT_NE(xf_band_along_path("band", XF_BAND_ROWS, cut, 3), 0);
    have_window = false;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], msg_text(247));
    EXPECT_EQ(cur_doc.height, 5);
    EXPECT_EQ(decode_all(), before);
    EXPECT_EQ(undo_counts[UNDO_STACK], 0);
}

TEST_F(Cut, PathCutInterpolatesDownwards)
{
    // The fourth point goes back up from row 50 to row 40 and must not change rows already passed:
    // row 40 stays at 55, halfway between 50 and 60. The last point lies below the design and is
    // brought to row 99, where 60 plus -4.5 truncated to -4 gives 56.
    std::vector<StrokePoint> p = {{50, 0, 0, 0}, {50, 30, 0, 0}, {60, 50, 0, 0}, {90, 40, 0, 0}, {55, 500, 0, 0}};
    int cut[100];
    xf_band_cut_from_path(p.data(), int(p.size()), 100, cut);
    EXPECT_EQ(cut[0], 50);
    EXPECT_EQ(cut[30], 50);
    EXPECT_EQ(cut[31], 51); // 30 + 0.5 rounds up
    EXPECT_EQ(cut[40], 55);
    EXPECT_EQ(cut[50], 60);
    EXPECT_EQ(cut[99], 56); // held on the last row; -4.5 truncates toward zero
}

TEST_F(Cut, CircularSizesAndPixels)
{
    struct Case {
        int copies;
        double angle;
        int w, h;
    };
    // The angle is the whole sweep, shared by the copies. With radius 200, 90 degrees needs a 200
    // x 200 quarter, 180 degrees a half 400 high, and 360 degrees the full 400 x 400.
    const Case cases[] = {{4, 90, 200, 200}, {2, 180, 200, 400}, {4, 360, 400, 400}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.copies << " x " << c.angle);
        xf_make(xf_forms[0], 300, 50, pattern);
        // Gives the design a file name, so that the checks can see the transform clear it and the
        // undo restore it.
        snprintf(cur_doc.path, sizeof cur_doc.path, "ring.dzn");
        ASSERT_EQ(xf_circular_apply(200, c.copies, c.angle), 0);
        EXPECT_EQ(cur_doc.width, c.w);
        EXPECT_EQ(cur_doc.height, c.h);
        EXPECT_EQ(cur_doc.path[0], 0);
        EXPECT_EQ(cur_doc.pivot_x, 0);
    }
    // Four copies around the full circle repeat every quarter turn, within rounding.
    RefImage full = current();
    int same = 0, total = 0;
    // Starts at 1 because row 0 would turn to column 400, one past the right edge.
    for (int y = 1; y < 400; y += 3)
        for (int x = 0; x < 400; x += 3) {
            int rx = 400 - y, ry = x; // a quarter turn about the centre
            total++;
            same += full.at(y, x) == full.at(ry, rx);
        }
    EXPECT_GT(same, total * 9 / 10);
    undo_revert_step();
    EXPECT_EQ(cur_doc.width, 300);
    EXPECT_STREQ(cur_doc.path, "ring.dzn"); // the undo gives the name back

    // One copy over 180 degrees with R = H: the top row on the outer arc, the bottom
    // row at the centre.
    RefImage src = xf_make(xf_forms[1], 300, 50, pattern);
    // With the radius equal to the height the inner radius is zero. The centre is at the left
    // edge, halfway down, so along row 50 column 49 is near the outer arc and column 1 near the
    // centre. Both show source column 149, the middle of the sweep.
    ASSERT_EQ(xf_circular_apply(50, 1, 180), 0);
    EXPECT_NEAR(cur_doc.width, 51, 1);
    EXPECT_NEAR(cur_doc.height, 101, 1);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 50, 49), src.at(1, 149));
    EXPECT_EQ(seg_get_pixel(&cur_doc, 50, 1), src.at(49, 149));
    EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 50), 1u << 15); // outside: blank
    EXPECT_EQ(xf_circular_valid(50, 100, 2, 100), 0);
    EXPECT_EQ(xf_circular_valid(50, 100, 1, 0), 0);
    // A radius of 40 is less than the height of 50, so the bottom row would fall beyond the
    // centre.
    EXPECT_EQ(xf_circular_valid(50, 40, 1, 90), 0);
    EXPECT_EQ(xf_circular_valid(50, 100, 0, 90), 0);
    EXPECT_EQ(xf_circular_valid(50, 100, 3, 360), 1);
}

// The dialog's rule takes exactly what the transform does.
TEST_F(Cut, CircularAppliesWhatItCallsValid)
{
    xf_make(xf_forms[0], 60, 20, pattern);
    EXPECT_EQ(xf_circular_valid(20, 20, 1, 0.001), 0);
    for (double angle : {0.001, 0.5, 2.0, 3.0, 45.0, 180.0})
        for (int radius : {20, 21, 400}) {
            SCOPED_TRACE(testing::Message() << angle << " degrees, radius " << radius);
            // Skipped combinations add no undo step, so they must also miss the revert at the end
            // of the loop.
            if (!xf_circular_valid(20, radius, 1, angle))
                continue;
            have_window = true;
            boxes.clear();
            EXPECT_EQ(xf_circular_apply(radius, 1, angle), 0);
            have_window = false;
            // The message is read only when the expectation fails, and then there is at least one
            // box.
            EXPECT_TRUE(boxes.empty()) << boxes[0];
            // Brings back the 60 x 20 design for the next angle and radius.
            undo_revert_step();
        }
}

// A rewrite that writes no outline leaves the design's own, also in the saved file.
TEST_F(Cut, RewritesWithoutAnOutlineKeepTheDesigns)
{
    const char *tmp = xf_temp_design_path();
    // Takes x, y, width, height and reorders them for xf_crop. The undo step is begun before the
    // reload replaces the design, as it has to hold the old one.
    auto crop = [tmp](int x, int y, int w, int h) {
        undo_begin_step(UNDO_DOCUMENT);
        if (xf_crop(tmp, y, x, h, w) != 0)
            return 1;
        xf_reload(tmp);
        return 0;
    };
    struct Case {
        const char *name;
        std::function<int()> run;
    };
    const Case cases[] = {
        {"crop to a rectangle", [&] { return crop(10, 5, 60, 40); }},
        {"trim",
         [&] {
             int l, t, r, b;
             // The bounds include the last column and row, hence the + 1. On the design below they
             // are 10 to 99 and 5 to 69, a crop of 90 x 65.
             return xf_trim_bounds(&l, &t, &r, &b) != 0 ? 1 : crop(l, t, r - l + 1, b - t + 1);
         }},
        {"crop at a point",
         [&] {
             int x, y, w, h;
             return xf_crop_point_region(7, 50, 40, cur_doc.width, cur_doc.height, &x, &y, &w, &h) != 0
                        ? 1
                        : crop(x, y, w, h);
         }},
        {"band of rows",
         [&] {
             std::vector<int> cut(size_t(cur_doc.height), 0);
             return xf_band_along_path("band", XF_BAND_ROWS, cut.data(), 10);
         }},
        {"band of columns removed",
         [&] {
             std::vector<int> cut(size_t(cur_doc.height), 30);
             return xf_band_along_path("band", XF_BAND_COLUMNS, cut.data(), -6);
         }},
        {"canvas tiling", [&] { return xf_tile_canvas(160, 240, 0, 0, 0); }},
        {"circular transform", [&] { return xf_circular_apply(200, 4, 90); }},
    };
    // Five x, y pairs, the last repeating the first.
    const int32_t points[] = {3, 4, 90, 4, 90, 60, 3, 60, 3, 4};
    const uint32_t m = 1u << 7;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        undo_clear_all();
        // The modulo keeps the index below 100, clear of the marker at 128; the unmarked block
        // inside gives the trim case something to find.
        xf_make(Form{"run words", 8, 1}, 120, 80,
                [&](int x, int y) { return pattern(x, y) % 100 | (x >= 10 && x < 100 && y >= 5 && y < 70 ? 0 : m); });
        // The copy is handed over to cur_doc and not freed here, while points stays with the test
        // for the comparison.
        cur_doc.outline = static_cast<int32_t *>(malloc(sizeof points));
        memcpy(cur_doc.outline, points, sizeof points);
        cur_doc.outline_count = 5;
        ASSERT_EQ(c.run(), 0);
        // Packs both sizes into one number, so a change in either counts. A command that did
        // nothing would otherwise pass the outline checks.
        ASSERT_NE(cur_doc.width * 1000 + cur_doc.height, 120 * 1000 + 80); // rewritten
        ASSERT_EQ(cur_doc.outline_count, 5);
        ASSERT_NE(cur_doc.outline, nullptr);
        // The coordinates must be identical even where a crop moved the picture's corner.
        EXPECT_EQ(memcmp(cur_doc.outline, points, sizeof points), 0);
        // Saving and reading back checks the outline in the file as well as the one in memory.
        ASSERT_EQ(dzn_save(path.c_str(), DZN_SAVE), 0);
        XfResult r = xf_read(path.c_str());
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.outline.size(), 5u);
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(r.outline[size_t(i)].x, points[2 * i]);
            EXPECT_EQ(r.outline[size_t(i)].y, points[2 * i + 1]);
        }
    }
}

} // namespace
