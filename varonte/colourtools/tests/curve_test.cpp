// The curve editor's maths, curve files and the window driven headless.
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/colourtools/curve.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "platform/ufx/ufx_dialog_ids.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Set in SetUp and deleted in TearDown, so it may only be used while tests run; path_of places the
// tests' files in its dir.
XwHome *home;

// One set-up serves the whole program, so the editor's global state passes from test to test. Each
// test therefore begins with attach.
struct Env : ::testing::Environment {
    void SetUp() override
    {
        home = new XwHome;
        XwInit("curvetest", "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
        XwWin *main = XwCreateWindow(-7, 0, 0, 1000, 900, nullptr);
        XwShowWindow(main, 1);
        xw_drain();
    }
    void TearDown() override { delete home; }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

// The editor keeps pointers to these arrays after crv_attach, so they must outlive it. Later calls
// such as crv_set_gamma rewrite table without being handed it again, and the tests read it
// directly.
CurveBase identity_base[4096];
uint8_t table[4096];

// Attaches an identity base curve of n entries, neutral state, in a mode.
void attach(int n, int mode = 1)
{
    // Entry 0 is 0 and entry n - 1 is 255; between them the value is cut to a whole number: with n
    // = 16, entry 1 is 255 / 15 = 17. An n of 1 would divide by zero.
    for (int i = 0; i < n; i++)
        identity_base[i] = {0, n == 256 ? i : int(long(i) * 255 / (n - 1))};
    // A length below 2 leaves nothing attached, so the next call does not start on top of the
    // previous test's arrays.
    crv_attach(nullptr, 0, nullptr);
    crv_attach(identity_base, n, table);
    crv_set_mode(mode);
    // The reset comes after the mode and leaves it in place; it brings back neutral sliders and
    // the two end points.
    crv_reset();
}

std::string path_of(const char *name) { return home->dir + "/" + name; }

std::string read_file(const std::string &p)
{
    // A missing file gives an empty string, the same as an empty file. Binary mode matters because
    // curve files can hold raw table bytes.
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string &p, const std::string &bytes)
{
    // Opening empties a file left by an earlier case, and the stream closes at the end of the
    // function, so the bytes are on file before crv_load opens it.
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

} // namespace

TEST(CurveMaths, GammaAndContrastTables)
{
    int g[256];
    // The return value is the exponent. The three checked here fit (v / 50)^4: 50 gives 1, 100
    // gives 16 and 25 gives 0.0625, printed as 0.06.
    EXPECT_DOUBLE_EQ(crv_gamma_table(50, g), 1.0);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(g[i], i);
    EXPECT_DOUBLE_EQ(crv_gamma_table(100, g), 16.0);
    char t[16];
    snprintf(t, sizeof t, "%.2f", crv_gamma_table(25, g));
    EXPECT_STREQ(t, "0.06");
    int c[256];
    // Full contrast turns the table into a step: 0 below 127 and 255 above 128. The two entries at
    // the step itself are not checked.
    EXPECT_EQ(crv_contrast_table(100, c), 127);
    for (int i = 0; i < 127; i++)
        ASSERT_EQ(c[i], 0) << i;
    for (int i = 129; i < 256; i++)
        ASSERT_EQ(c[i], 255) << i;
    EXPECT_EQ(crv_contrast_table(0, c), 0);
    EXPECT_EQ(c[77], 77);
}

TEST(CurveMaths, SlidersOffsetTheTableAndReset)
{
    attach(256, 1);
    crv_set_gamma(100);
    // The exponent is 16 here, so 255 * (128 / 255)^16 is about 0.004 and the middle entry falls
    // to 0, while the top entry stays at 255.
    EXPECT_EQ(table[128], int(255 * std::pow(128 / 255.0, 16)));
    EXPECT_EQ(table[255], 255);
    crv_set_gamma(50); // back to neutral: the identity again
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(table[i], i);
    crv_set_contrast(100);
    EXPECT_EQ(table[100], 0);
    EXPECT_EQ(table[200], 255);
    crv_set_brightness(500);
    EXPECT_EQ(crv.brightness, 120);
    crv_set_brightness(-500);
    EXPECT_EQ(crv.brightness, -120);
    // Contrast 100 and brightness -120 are both still set at this point, so getting the identity
    // back shows that both are cleared.
    crv_reset_sliders();
    crv_compute();
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(table[i], i);
}

TEST(CurveMaths, SmoothingPassesAndEdges)
{
    attach(8, 0);
    const uint8_t start[8] = {0, 100, 0, 100, 0, 100, 0, 200};
    // A pass averages five neighbours, using the values from before the pass: entry 2 is (0 + 100
    // + 0 + 100 + 0) / 5 = 40. Entry 1 averages the four it has, 200 / 4 = 50. Entry 6 counts
    // itself twice in place of its missing neighbour: (0 + 100 + 0 + 0 + 200) / 5 = 60, and in the
    // second pass (40 + 80 + 60 + 60 + 140) / 5 = 76.
    struct Case {
        int passes;
        uint8_t want[8];
    };
    // first: (0 + 100 + 0) / 3; last: (0 + 100 + 3 x 200) / 5 ... second pass keeps 0, 1 and 7
    const Case cases[] = {
        {1, {33, 50, 40, 60, 40, 80, 60, 140}},
        {2, {33, 50, 44, 54, 56, 76, 76, 140}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.passes);
        // Smoothing works on table in place, so each case has to put the starting values back
        // first.
        memcpy(table, start, 8);
        crv_smooth(c.passes);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(table[i], c.want[i]) << i;
    }
}

TEST(CurveMaths, SmoothModesRunTheirPasses)
{
    attach(256, 5); // "Smooth 2"
    // The offset is added to the base output, so entry 100 stands at 200 before smoothing. One
    // pass makes it (98 + 99 + 200 + 101 + 102) / 5 = 120 and lifts its neighbours.
    crv.base_off[100] = 100; // one spike
    crv_compute();
    EXPECT_LT(table[100], 200);
    EXPECT_GT(table[101], 101);
    EXPECT_EQ(table[0], 1); // (0 + 1 + 2) / 3
}

TEST(CurveMaths, NevilleDegreeThreeReproducesACubic)
{
    const int n = 256;
    attach(n, 2);
    // The cubic rises from 40 at 0 to 140 at 1, so clamping to 0..255 never touches it.
    auto f = [](double t) { return 40 + 300 * t * t - 200 * t * t * t; };
    // attach leaves two end points; emptying the list makes the points added below the only ones.
    crv.count = 0;
    for (int in : {0, 60, 130, 200, 255})
        crv_add_point(in, int(std::lround(f(double(in) / n))));
    // exact knot values: the cubic reproduced to rounding of the knots
    crv_compute();
    // Knots were taken at in / 256 but are compared at j / 255. That shift changes the value by
    // less than 1, which the tolerance of 2 covers along with the rounding of the knots.
    for (int j = 0; j < n; j++)
        ASSERT_NEAR(table[j], f(double(j) / (n - 1)), 2.0) << j;
    // degree 1 is the polyline between the points
    crv.count = 0;
    crv_add_point(0, 0);
    crv_add_point(255, 255);
    crv_set_mode(1);
    crv_compute();
    for (int j = 0; j < n; j++)
        ASSERT_NEAR(table[j], j, 1.0) << j;
}

TEST(CurveMaths, ResampleMatchesTheModeTwoCurve)
{
    const int n = 256;
    attach(n, 2);
    crv.count = 0;
    // The knots are deliberately out of order: both crv_add_point and crv_spline_resample have to
    // cope with unsorted input and still agree.
    const CurveKnot knots[] = {{255, 200, 0}, {0, 10, 0}, {100, 180, 0}, {180, 60, 0}};
    for (const CurveKnot &k : knots)
        crv_add_point(k.x, k.y);
    crv_compute();
    int out[n];
    crv_spline_resample(knots, 4, n, out, 0, 255);
    for (int j = 0; j < n; j++)
        ASSERT_NEAR(out[j], table[j], 1) << j;
    // The last two arguments limit the output: the knot (0, 10) is raised to 50 and the knot (100,
    // 180) is cut to 150.
    crv_spline_resample(knots, 4, n, out, 50, 150);
    EXPECT_EQ(out[0], 50);
    EXPECT_EQ(out[100], 150);
}

TEST(CurveMaths, ScreenMappingAndRange)
{
    attach(256, 1);
    crv.size = 3;
    for (int in : {0, 17, 128, 255})
        for (int out : {0, 99, 255}) {
            int x, y, i, o;
            // Size 3 spreads 256 entries over a grid about 300 pixels wide, so a round trip may
            // lose one step to rounding.
            crv_curve_to_screen(in, out, &x, &y);
            crv_screen_to_curve(x, y, &i, &o);
            EXPECT_NEAR(i, in, 1);
            EXPECT_NEAR(o, out, 1);
        }
    int i, o;
    // Points outside the grid are clamped to its edge. Screen y grows downwards, so a y above the
    // grid gives the highest output, 255.
    crv_screen_to_curve(10000, -5, &i, &o);
    EXPECT_EQ(i, 255);
    EXPECT_EQ(o, 255);
    // The low limit is inside the range and the high limit outside it, with 0 written beyond both.
    // That is why the full range is 0 to 256, not 255.
    crv_set_range(50, 100);
    EXPECT_EQ(table[49], 0);
    EXPECT_EQ(table[50], 50);
    EXPECT_EQ(table[99], 99);
    EXPECT_EQ(table[100], 0);
    crv_set_range(0, 256);
    EXPECT_EQ(table[200], 200);
}

TEST(CurveMaths, ClicksAddMoveAndDeletePoints)
{
    attach(256, 1);
    crv.size = 3;
    ASSERT_EQ(crv.count, 2);
    // Ctrl on an end point deletes nothing.
    EXPECT_EQ(crv_press(0, 300, true), 0);
    EXPECT_EQ(crv_press(300, 0, true), 0);
    EXPECT_EQ(crv.count, 2);
    // A press away from the points adds one; dragging moves it between its neighbours.
    EXPECT_EQ(crv_press(150, 100, false), 1);
    EXPECT_EQ(crv.count, 3);
    // The drag aims past the right end point, but the point stops one pixel short of it, so the
    // points keep their order. Its output is 255 - 50 * 255 / 300 = 213.
    crv_drag_to(500, 50);
    EXPECT_EQ(crv.points[1].sx, crv.points[2].sx - 1);
    EXPECT_EQ(crv.points[1].output, 255 - 50 * 255 / 300);
    EXPECT_GE(table[crv.points[1].input], crv.points[1].output);
    // An end point moves only vertically.
    crv_press(0, 300, false);
    crv_drag_to(80, 200);
    EXPECT_EQ(crv.points[0].sx, 0);
    EXPECT_EQ(crv.points[0].output, 255 - 200 * 255 / 300);
    // Ctrl on the inner point deletes it.
    EXPECT_EQ(crv_press(crv.points[1].sx, crv.points[1].sy, true), 1);
    EXPECT_EQ(crv.count, 2);
    // A full table takes no click.
    for (int k = 2; k < CRV_MAX_POINTS; k++)
        crv_add_point(k % 255, 100);
    EXPECT_EQ(crv.count, CRV_MAX_POINTS);
    EXPECT_EQ(crv_add_point(5, 5), -1);
    crv.flags = CRV_READ_ONLY;
    EXPECT_EQ(crv_press(150, 150, false), 0);
    // crv is shared with the tests that follow, which need an editor that takes presses.
    crv.flags = 0;
}

TEST(CurveMaths, FreeHandDrawsAStraightLine)
{
    attach(256, 0);
    crv.size = 3;
    // Free-hand drawing fills in the entries between the press and the drag's end: y 150 is output
    // 255 - 127 = 128, so entry 128, half way along, gets about 64.
    crv_press(0, 300, false);   // input 0, output 0
    crv_drag_to(299, 150);      // input 255, output 128
    EXPECT_EQ(table[0], 0);
    EXPECT_NEAR(table[128], 64, 1);
    EXPECT_NEAR(table[255], 128, 1);
    // inputs outside the range are not drawn
    attach(256, 0);
    crv_set_range(0, 100);
    crv_press(0, 0, false);
    crv_drag_to(299, 0);
    EXPECT_EQ(table[50], 255);
    // The offset is checked because table would prove nothing: entries outside the range read 0
    // whether they were drawn or not.
    EXPECT_EQ(crv.base_off[150], 0);
}

TEST(CurveFiles, IdentityTwoPointsSaveAsPoints)
{
    attach(256, 1);
    std::string p = path_of("identity.crv");
    ASSERT_EQ(crv_save(p.c_str()), 1);
    // Inputs are stored in thousandths of the width, so entry 255 of 256 is written as 1000;
    // outputs stay in 0..255.
    EXPECT_EQ(read_file(p), std::string("NTRP 0 2\n0 0 1000 255 "));
    // Gamma away from neutral switches to the table form.
    crv_set_gamma(60);
    ASSERT_EQ(crv_save(p.c_str()), 1);
    std::string s = read_file(p);
    // The table form is a 9-byte header and 1,024 bytes, although this curve has only 256 entries.
    ASSERT_EQ(s.size(), 9u + 1024u);
    EXPECT_EQ(s.substr(0, 9), "FLAT 0 0\n");
}

TEST(CurveFiles, TableFormRoundTrips)
{
    // Tables are stored with 1,024 entries, so the lengths cover exact divisors, one that does not
    // divide evenly, and the full length.
    for (int n : {16, 256, 1023, 1024}) {
        SCOPED_TRACE(n);
        attach(n, 0);
        // Subtracting the identity makes the table entry equal the scattered value itself: for n =
        // 256, entry 1 should be 7919 % 256 = 239, so its offset is 238.
        for (int i = 0; i < n; i++)
            crv.base_off[size_t(i)] = int((i * 7919) % 256) - identity_base[i].output;
        crv_compute();
        std::vector<uint8_t> want(table, table + n);
        // Set directly in the field, because crv_set_gamma would recompute the table just recorded
        // in want.
        crv.gamma = 51; // not a point curve
        std::string p = path_of("flat.crv");
        ASSERT_EQ(crv_save(p.c_str()), 1);
        crv_reset();
        ASSERT_EQ(crv_load(p.c_str()), 1);
        EXPECT_EQ(crv.mode, 0);
        for (int i = 0; i < n; i++)
            ASSERT_EQ(table[i], want[size_t(i)]) << i;
    }
}

TEST(CurveFiles, PointsSavedAndLoadedFiveTimesStayPut)
{
    for (int n : {256, 100, 1000}) {
        SCOPED_TRACE(n);
        attach(n, 1);
        for (int x : {64, 128, 190, 3, n - 4})
            crv_add_point(x * (n - 1) / 255, 255 - x);
        ASSERT_EQ(crv.count, 7);
        std::vector<std::pair<int, int>> want;
        for (int k = 0; k < crv.count; k++)
            want.emplace_back(crv.points[k].input, crv.points[k].output);
        std::vector<uint8_t> first_table;
        std::string p = path_of("points.crv");
        // Rounding to thousandths and back could move a point by one step a cycle. Every cycle is
        // compared with the points as first placed, so slow drift would show.
        for (int cycle = 0; cycle < 5; cycle++) {
            SCOPED_TRACE(cycle);
            ASSERT_EQ(crv_save(p.c_str()), 1);
            ASSERT_EQ(crv_load(p.c_str()), 1);
            ASSERT_EQ(crv.count, int(want.size()));
            for (int k = 0; k < crv.count; k++)
                EXPECT_EQ(std::make_pair(crv.points[k].input, crv.points[k].output), want[size_t(k)]) << k;
            if (cycle == 0)
                first_table.assign(table, table + n);
        }
        EXPECT_EQ(std::vector<uint8_t>(table, table + n), first_table);
    }
}

TEST(CurveFiles, ReadFormsAndRefusals)
{
    attach(256, 0);
    std::string p = path_of("in.crv");
    // A bare 1,024-byte table.
    std::string bare(1024, '\0');
    // Four stored bytes stand for each of the 256 entries: bytes 0 to 3 hold 255 and bytes 1020 to
    // 1023 hold 0.
    for (int i = 0; i < 1024; i++)
        bare[size_t(i)] = char(255 - i / 4);
    write_file(p, bare);
    ASSERT_EQ(crv_load(p.c_str()), 1);
    EXPECT_EQ(table[0], 255);
    EXPECT_EQ(table[255], 0);
    // A bare point list (mode 1), 1,025 bytes with padding.
    std::string list = "3 0 255 500 0 1000 255";
    // The padding makes the file one byte longer than a bare table, so its size cannot make it
    // pass for one.
    list.resize(1025, ' ');
    write_file(p, list);
    ASSERT_EQ(crv_load(p.c_str()), 1);
    EXPECT_EQ(crv.mode, 1);
    EXPECT_EQ(crv.count, 3);
    EXPECT_EQ(table[0], 255);
    EXPECT_NEAR(table[127], 0, 2);
    // Each refused file below must leave the table exactly as this last good load made it.
    std::vector<uint8_t> kept(table, table + 256);
    struct Bad {
        const char *name;
        std::string bytes;
    };
    // All 256 pairs are present, so this file is not refused for running short.
    std::string many = "256";
    for (int k = 0; k < 256; k++)
        many += " 1 1";
    const Bad bad[] = {
        {"count 256", many},
        {"negative count", "NTRP 0 -1\n"},
        {"mode 3", "NTRP 3 2\n0 0 1000 255 "},
        {"short pairs", "NTRP 1 3\n0 0 1000 "},
        {"short table", "FLAT 0 0\n" + std::string(1000, 'x')},
        {"junk", "hello world"},
        {"empty", ""},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        write_file(p, b.bytes);
        EXPECT_EQ(crv_load(p.c_str()), 0);
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(table[i], kept[size_t(i)]) << i;
    }
    EXPECT_EQ(crv_load(path_of("missing.crv").c_str()), 0);
    // Points out of range are clamped.
    write_file(p, "NTRP 0 2\n-50 -9 5000 999 ");
    ASSERT_EQ(crv_load(p.c_str()), 1);
    EXPECT_EQ(crv.points[0].input, 0);
    EXPECT_EQ(crv.points[0].output, 0);
    EXPECT_EQ(crv.points[1].input, 255);
    EXPECT_EQ(crv.points[1].output, 255);
}

TEST(CurveFiles, SaveFailsCleanly)
{
    attach(256, 1);
    EXPECT_EQ(crv_save((home->dir + "/no/such/folder/x.crv").c_str()), 0);
    crv_attach(nullptr, 1, nullptr); // N below 2 is refused: nothing attached
    EXPECT_EQ(crv.n, 0);
    // With nothing attached a save still returns 1; in this test only the path that cannot be
    // opened gives 0.
    EXPECT_EQ(crv_save(path_of("none.crv").c_str()), 1);
}

TEST(CurveFiles, LoadTableLeavesTheEditorAlone)
{
    attach(64, 2);
    crv.count = 0;
    crv_add_point(0, 10);
    crv_add_point(63, 20);
    std::string p = path_of("invert.crv");
    write_file(p, "NTRP 0 2\n0 255 1000 0 ");
    // The caller's table has 256 entries whatever the length of the attached curve, here 64. The
    // filler 7 shows whether a load wrote to it.
    uint8_t t[256];
    memset(t, 7, sizeof t);
    ASSERT_EQ(crv_load_table(p.c_str(), t), 1);
    for (int i = 0; i < 256; i++)
        ASSERT_NEAR(t[i], 255 - i, 2) << i;
    EXPECT_EQ(crv.n, 64);
    EXPECT_EQ(crv.count, 2);
    EXPECT_EQ(crv.mode, 2);
    memset(t, 7, sizeof t);
    EXPECT_EQ(crv_load_table(path_of("missing.crv").c_str(), t), 0);
    EXPECT_EQ(t[100], 7);
}

namespace {

DpyRect client() { return dpy_get_screen_client(crv.window->native); }

// A press at window point (x, y), moves to each further point, then the release; the
// moves are played while the editor follows the pointer.
int drag(int x, int y, std::vector<std::pair<int, int>> path, bool ctrl = false)
{
    DpyRect r = client();
    if (ctrl)
        dpy_headless_key(DPY_VK_CONTROL, 1);
    dpy_headless_mouse_move(r.x + x, r.y + y);
    dpy_headless_button(1, 1);
    // The moves and the release are queued, not sent now: they play one by one inside the
    // XwNextEvent calls below.
    for (auto [px, py] : path)
        xw_script().push_back([r, px, py] { dpy_headless_mouse_move(r.x + px, r.y + py); });
    xw_script().push_back([] { dpy_headless_button(1, 0); });
    int result = 0;
    // A drag that changes nothing never yields the changed event, so the limit of 20 ends the wait
    // and another result is returned.
    for (int k = 0; k < 20 && result != EV_APP_CURVE_CHANGED; k++)
        result = XwNextEvent(crv.window);
    // Steps not yet played would otherwise run during the next drag.
    xw_script().clear();
    if (ctrl)
        dpy_headless_key(DPY_VK_CONTROL, 0);
    xw_drain();
    return result;
}

} // namespace

TEST(CurveWindow, DragsChangeTheCurve)
{
    attach(256, 1);
    crv_set_flags(1 << 28); // opens in mode 1
    crv_set_geometry(50, 50, 3);
    ASSERT_EQ(crv_proc(3), 1);
    ASSERT_NE(crv.window, nullptr);
    xw_drain();
    // The window is 100 pixels per size step plus a fixed border: 300 + 56 wide and 300 + 135
    // high. Size 8 gives 856 wide. The grid starts at (25, 59).
    EXPECT_EQ(crv.window->w, 356);
    EXPECT_EQ(crv.window->h, 435);
    // The red curve crosses the grid's centre; the background is light grey.
    int red = 0;
    // At grid column 201 the identity lies near row 300 - 201 = 99, so rows 90 to 109 must hold
    // some red.
    for (int y = 59 + 90; y < 59 + 110; y++)
        red += (dpy_read_pixel(crv.window->native, 25 + 201, y) & 0xFFFFFF) == 0xFF0000u;
    EXPECT_GT(red, 0);
    EXPECT_EQ(dpy_read_pixel(crv.window->native, 25 + 1, 59 + 1) & 0xFFFFFF, 0xC0C0C0u);
    // A new point dragged up.
    EXPECT_EQ(drag(25 + 150, 59 + 150, {{25 + 150, 59 + 120}, {25 + 150, 59 + 60}}), EV_APP_CURVE_CHANGED);
    ASSERT_EQ(crv.count, 3);
    EXPECT_EQ(crv.points[1].sy, 60);
    // Row 60 is output 255 - 51 = 204 near entry 128, well above the 168 asked for.
    EXPECT_GT(table[128], 128 + 40);
    // Ctrl-click deletes it; on an end point it deletes nothing.
    drag(25 + 150, 59 + 60, {}, true);
    EXPECT_EQ(crv.count, 2);
    drag(25, 59 + 300, {}, true);
    EXPECT_EQ(crv.count, 2);
    // The brightness handle: dragged far up, it stops at 120.
    int hy = 301 / 2 + 51;
    drag(25 + 300 + 8, hy + 8, {{25 + 300 + 8, hy - 400}, {25 + 300 + 8, -500}});
    EXPECT_EQ(crv.brightness, 120);
    // The handle moves 301 * brightness / 256 pixels, so at 120 its top is at 150 - 141 + 51 = 60;
    // the press lands 8 pixels inside it.
    drag(25 + 300 + 8, (301 / 2 - 301 * 120 / 256 + 51) + 8, {{333, 2000}});
    EXPECT_EQ(crv.brightness, -120);
    crv_reset();
    // The range bar: the low limit dragged to the middle.
    drag(26, 45, {{25 + 150, 45}});
    EXPECT_EQ(crv.range_low, 128);
    EXPECT_EQ(crv.range_high, 256);
    EXPECT_EQ(table[100], 0);
    EXPECT_EQ(dpy_read_pixel(crv.window->native, 25 + 150, 59 + 10) & 0xFFFFFF, 0x00FF00u);
    // Size factor 8 and the close box.
    crv_proc(4);
    crv_set_geometry(0, 0, 8);
    ASSERT_EQ(crv_proc(3), 1);
    xw_drain();
    EXPECT_EQ(crv.window->w, 856);
    EXPECT_EQ(crv_proc(EV_KILLWIN), EV_APP_CURVE_CLOSED);
    // The close box only reports EV_APP_CURVE_CLOSED; the caller still makes this call to take the
    // window down.
    crv_proc(4);
    EXPECT_EQ(crv.window, nullptr);
    EXPECT_EQ(crv.size, 3);
    EXPECT_EQ(crv.x, -10000);
}

// The mode button opens its menu; it shows pressed while the mode is not free-hand and
// is disabled in a read-only editor.
TEST(CurveWindow, ModeButtonOpensItsMenuAndShowsTheMode)
{
    attach(256, 0);
    crv_set_flags(0);
    crv_set_geometry(50, 50, 3);
    ASSERT_EQ(crv_proc(3), 1);
    xw_drain();
    XwWin *mode = XwFindToolbarItem(crv.window, 453);
    ASSERT_NE(mode, nullptr);
    EXPECT_TRUE(dpy_is_enabled(mode->native));
    EXPECT_EQ(XwGetValue(mode), 0);
    // A click on the button, then an entry further down its menu.
    xw_click_win(mode);
    // These steps are queued before events are read, because the open menu takes its keys while
    // XwNextEvent is running.
    for (int i = 0; i < 3; i++)
        xw_script().push_back([] {
            dpy_headless_key(DPY_VK_DOWN, 1);
            dpy_headless_key(DPY_VK_DOWN, 0);
        });
    xw_script().push_back([] {
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    int result = 0;
    for (int k = 0; k < 20 && result != EV_APP_CURVE_CHANGED; k++)
        result = XwNextEvent(crv.window);
    xw_script().clear();
    xw_drain();
    EXPECT_EQ(result, EV_APP_CURVE_CHANGED);
    EXPECT_GT(crv_get_ntrp(), 0);
    EXPECT_TRUE(dpy_is_enabled(mode->native));
    EXPECT_NE(XwGetValue(mode), 0);
    crv_proc(4);
    // Read-only: the button stays disabled whatever the mode.
    crv_set_flags(CRV_READ_ONLY | 2 << 28);
    ASSERT_EQ(crv_proc(3), 1);
    xw_drain();
    // The editor was closed and reopened, so the button is looked up again; the earlier pointer
    // belonged to the old window.
    mode = XwFindToolbarItem(crv.window, 453);
    ASSERT_NE(mode, nullptr);
    EXPECT_FALSE(dpy_is_enabled(mode->native));
    crv_proc(4);
}

// Save and Load ask for curve files: the proposed "default.crv" is written as it stands,
// and the open dialog lists the curve files of the folder, not its images.
TEST(CurveFiles, DialogsOfferCurveFiles)
{
    attach(256, 1);
    // Moves the end point away from the identity so that the saved curve can be told from a reset
    // one. Writing the field does not update table, hence the crv_compute.
    crv.points[1].output = 200;
    crv_compute();
    const std::string folder = home->dir + "/curves";
    mkdir(folder.c_str(), 0755);
    snprintf(ui_state.last_folder, sizeof ui_state.last_folder, "%s", folder.c_str());
    ASSERT_EQ(app_start_folder(), folder);
    write_file(folder + "/photo.tif", "not a curve");
    // The foreground window is looked up when a step runs, not when it is queued, so the controls
    // found are those of the dialog then open.
    auto control = [](int id) { return XwFindChild(XwFindWindow(dpy_get_foreground()), id); };
    // Queued first because crv_save with no path does not return until its dialog is closed. The
    // empty script afterwards shows that the dialog did come up.
    xw_script().push_back([&] { xw_click_win(control(UFXD_OK)); });
    ASSERT_EQ(crv_save(nullptr), 1);
    EXPECT_TRUE(xw_script().empty());
    EXPECT_EQ(access((folder + "/default.crv").c_str(), F_OK), 0);
    EXPECT_NE(access((folder + "/default.crv.tif").c_str(), F_OK), 0);
    const std::vector<uint8_t> saved(table, table + 256);
    crv_reset_points();
    crv_compute();
    // Guards the load check below: if the reset had left the same table, a load that did nothing
    // would pass.
    ASSERT_NE(std::vector<uint8_t>(table, table + 256), saved);
    std::vector<std::string> listed;
    xw_script().push_back([&] {
        XwWin *files = control(UFXD_FILES);
        ASSERT_NE(files, nullptr);
        for (int i = 0; dpy_list_text(files->native, i); i++)
            listed.push_back(dpy_list_text(files->native, i));
        XwSetText(control(UFXD_NAME), "default.crv");
        xw_click_win(control(UFXD_OK));
    });
    ASSERT_EQ(crv_load(nullptr), 1);
    EXPECT_EQ(listed, std::vector<std::string>{"default.crv"});
    EXPECT_EQ(std::vector<uint8_t>(table, table + 256), saved);
    unlink((folder + "/default.crv").c_str());
    unlink((folder + "/photo.tif").c_str());
    // The folder setting is global state, so it is cleared to keep later dialogs from starting in
    // this test's folder.
    ui_state.last_folder[0] = 0;
    xw_drain();
}
