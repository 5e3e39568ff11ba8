// Command line, chart geometry and keys, resume file and file names.
#include "calibrator/tests/calib_fixture.h"

#include <cmath>

namespace {

// Each row is checked twice, against the value calib_parse_args returns and against the run it
// stores in CalibArgs, so the two have to agree for refused command lines too.
TEST(CalibArgs, ModesAndTheirArguments)
{
    struct Case { std::vector<const char *> argv; int run; int n; };
    // The table below stores only the c_str() pointer, so this string has to outlive it.
    const std::string long_key(100, 'k');
    // Mode words count only in the spellings listed: "manual" and "Manual" pass, "MANUAL" does
    // not. Key and profile become a folder and a file name, which is why empty, overlong, ".." and
    // slashed ones are refused.
    const Case cases[] = {
        {{"xwapp"}, CALIB_RUN_NONE, 0},
        {{"xwapp", "mon", "5"}, CALIB_RUN_MONITOR, 5},
        {{"xwapp", "mon", "13"}, CALIB_RUN_MONITOR, 13},
        {{"xwapp", "mon", "2"}, CALIB_RUN_MONITOR, 2},
        {{"xwapp", "mon", "14"}, CALIB_RUN_BAD, 0},   // n^3 beyond the sample table
        {{"xwapp", "mon", "1"}, CALIB_RUN_BAD, 0},    // no cells
        {{"xwapp", "mon", "9x"}, CALIB_RUN_BAD, 0},
        {{"xwapp", "mon"}, CALIB_RUN_BAD, 0},
        {{"xwapp", "montest"}, CALIB_RUN_MONTEST, 0},
        {{"xwapp", "manual", "HP 650C,HP-RTL-Standard", "Silk"}, CALIB_RUN_MANUAL, 0},
        {{"xwapp", "Manual", "k", "p"}, CALIB_RUN_MANUAL, 0},
        {{"xwapp", "Stripes", "k", "p"}, CALIB_RUN_STRIPS, 0},
        {{"xwapp", "auto", "k", "p"}, CALIB_RUN_SCAN, 0},
        {{"xwapp", "SpectroScan", "k", "p"}, CALIB_RUN_SCAN, 0},
        {{"xwapp", "manual", "k"}, CALIB_RUN_BAD, 0},
        {{"xwapp", "manual"}, CALIB_RUN_BAD, 0},
        {{"xwapp", "MANUAL", "k", "p"}, CALIB_RUN_BAD, 0},
        {{"xwapp", "manual", "..", "p"}, CALIB_RUN_BAD, 0},
        {{"xwapp", "manual", "k", "../../x"}, CALIB_RUN_BAD, 0},
        {{"xwapp", "Stripes", "a/b", "p"}, CALIB_RUN_BAD, 0},
        {{"xwapp", "manual", "", "p"}, CALIB_RUN_BAD, 0},
        {{"xwapp", "manual", long_key.c_str(), "p"}, CALIB_RUN_BAD, 0},
        {{"xwapp", "print"}, CALIB_RUN_BAD, 0},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv;
        std::string trace;
        for (const char *a : c.argv) {
            argv.push_back(const_cast<char *>(a));
            trace += std::string(a).substr(0, 20) + " ";
        }
        SCOPED_TRACE(trace);
        // The parser gets an argv shaped like main's: a null pointer ends it, but the count passed
        // is c.argv.size(), which leaves that null out.
        argv.push_back(nullptr);
        CalibArgs a;
        EXPECT_EQ(calib_parse_args(int(c.argv.size()), argv.data(), &a), c.run);
        EXPECT_EQ(a.run, c.run);
        if (c.run == CALIB_RUN_MONITOR) {
            EXPECT_EQ(a.n, c.n);
        }
    }
}

// The cells pin down the layout: 20 pixels down per patch, 25 across per nine, in blocks of 81
// stacked three high, 185 apart down and 230 across. Patch 728 is in block 8, third across and
// third down: x = 9 + 2*230 + 8*25 = 669, y = 28 + 2*185 + 8*20 = 558.
TEST(CalibChart, ManualCellsAndKeys)
{
    struct Cell { int i, x, y; };
    for (Cell c : {Cell{0, 9, 28}, {8, 9, 188}, {9, 34, 28}, {80, 209, 188}, {81, 9, 213}, {243, 239, 28},
                   {728, 669, 558}}) {
        int x, y;
        calib_manual_cell(c.i, &x, &y);
        EXPECT_EQ(x, c.x) << c.i;
        EXPECT_EQ(y, c.y) << c.i;
    }
    // Page keys step 81 patches, left and right 9, up and down 1. A step that would leave 0..728
    // is dropped, not clamped: 647 + 81 reaches 728, but 700 stays. With no current patch (-1)
    // Home still goes to 0, while Down does nothing.
    struct Key { int cur, key, want; };
    const Key keys[] = {
        {700, KEY_PAGEDOWN, 700}, {647, KEY_PAGEDOWN, 728}, {81, KEY_PAGEUP, 0}, {80, KEY_PAGEUP, 80},
        {719, KEY_RIGHT, 728},    {720, KEY_RIGHT, 720},    {9, KEY_LEFT, 0},     {8, KEY_LEFT, 8},
        {728, KEY_DOWN, 728},     {0, KEY_UP, 0},           {5, KEY_UP, 4},       {500, KEY_HOME, 0},
        {-1, KEY_HOME, 0},        {-1, KEY_DOWN, -1},       {10, 'a', 10},
    };
    for (const Key &k : keys)
        EXPECT_EQ(calib_manual_key(k.cur, k.key), k.want) << k.cur << " " << k.key;
}

TEST(CalibChart, StripCellsKeysAndResume)
{
    int x, y;
    // Strips hold 22 cells and run upwards, 24 pixels a cell: cell 0 is at y 532, cell 21 at 532 -
    // 21*24 = 28.
    calib_strip_cell(0, &x, &y);
    EXPECT_EQ(x, 9);
    EXPECT_EQ(y, 532);
    calib_strip_cell(21, &x, &y);
    EXPECT_EQ(y, 28);
    // 729 patches do not fill whole strips; the grid is rounded up to 34 strips of 22, so its last
    // cell is 747, beyond the last patch.
    calib_strip_cell(747, &x, &y);
    EXPECT_EQ(x, 33 * 24 + 9);
    // Strips are resumed whole: patch 50 falls in strip 2, which starts at 2*22 = 44. No current
    // patch (-1) gives the first strip.
    EXPECT_EQ(calib_strip_start(50), 44);
    EXPECT_EQ(calib_strip_start(44), 44);
    EXPECT_EQ(calib_strip_start(-1), 0);
    EXPECT_EQ(calib_strip_key(725, KEY_DOWN), 747);
    EXPECT_EQ(calib_strip_key(726, KEY_RIGHT), 726);
    EXPECT_EQ(calib_strip_key(22, KEY_UP), 0);
    EXPECT_EQ(calib_strip_key(21, KEY_LEFT), 21);
}

TEST(CalibChart, TablePositionsAndTimeLine)
{
    // Positions count from 1 in rows of 31, because column 0 of row 0 belongs to the light mark.
    // So 729 = 23*31 + 16 is column 16 of row 23.
    struct Pos { int a, column, row; };
    for (Pos p : {Pos{1, 1, 0}, {30, 30, 0}, {31, 0, 1}, {729, 16, 23}}) {
        int c, r;
        calib_scan_position(p.a, &c, &r);
        EXPECT_EQ(c, p.column) << p.a;
        EXPECT_EQ(r, p.row) << p.a;
    }
    char line[96];
    // The remaining time extrapolates the pace so far: 10 of 125 in 100 s is 10 s each, so the
    // other 115 need 1150 s, or 0:19:10.
    calib_time_line(100, 10, 125, line, sizeof line);
    EXPECT_STREQ(line, "Elapsed: 0:01:40 - Remaining: 0:19:10");
    calib_time_line(3 * 3600 + 61, 729, 729, line, sizeof line);
    EXPECT_STREQ(line, "Elapsed: 3:01:01 - Remaining: 0:00:00");
}

TEST(CalibFiles, DisplayNameIsTheSameInEveryLocale)
{
    // The zone is fixed so that the expected text does not depend on the machine's setting; tzset
    // makes the C library take up the change. In UTC the first time lies 41400 s into its day,
    // hence 1130.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(calib_display_name(1781436600), "Display-14Jun2026-1130");
    EXPECT_EQ(calib_display_name(0), "Display-01Jan1970-0000");
}

// Adds nothing to CalibTest but a suite name; SetUp still clears the samples and the data folder
// before each test.
struct CalibResume : CalibTest {};

// calib_load_temp returns the first patch whose L is 0, the mark of an unread one. It gives 0 when
// there is no usable file and -1 when no patch is left to read.
TEST_F(CalibResume, SavedAndLoadedWhole)
{
    gamut_chart_samples(9, 0, calib_samples);
    EXPECT_EQ(calib_load_temp("k", "p", 9), 0); // none
    for (int i = 0; i < 9; i++)
        calib_samples[i].L = 50.0f + i;
    ASSERT_EQ(calib_save_temp("k", "p", 9), 1);
    std::string path = calib_temp_path("k", "p");
    EXPECT_EQ(path, gamut_dir() + "/k/p.temp");
    // The whole chart is saved however little has been read: 729 samples of 28 bytes.
    EXPECT_EQ(file_size(path), 20412);
    // Cleared so that the values checked next can only have come from the file.
    memset(calib_samples, 0, sizeof calib_samples);
    EXPECT_EQ(calib_load_temp("k", "p", 9), 9);
    EXPECT_FLOAT_EQ(calib_samples[8].L, 58.0f);
    EXPECT_EQ(calib_samples[728].R, 255);

    for (int i = 0; i < 729; i++)
        calib_samples[i].L = i < 100 ? 40.0f : 0.0f;
    calib_samples[300].L = 20; // read out of order: the first gap counts
    calib_save_temp("k", "p", 9);
    EXPECT_EQ(calib_load_temp("k", "p", 9), 100);
    for (int i = 0; i < 729; i++)
        calib_samples[i].L = 40.0f;
    calib_save_temp("k", "p", 9);
    EXPECT_EQ(calib_load_temp("k", "p", 9), -1);

    // Damaged files are ignored and leave the table alone.
    std::string good = read_text(path);
    // The good file holds L = 40 everywhere, so an L still 0 after a load shows that nothing was
    // copied from the damaged one.
    memset(calib_samples, 0, sizeof calib_samples);
    struct Bad { const char *why; std::string bytes; };
    std::string nan_L = good;
    const float nan = NAN;
    // Overwrites four bytes at the start of sample 5. The length stays 20412, so only a check of
    // the values can reject this file.
    memcpy(&nan_L[28 * 5], &nan, 4);
    const Bad bad[] = {{"short", good.substr(0, 20411)}, {"long", good + "x"}, {"empty", ""}, {"NaN", nan_L}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.why);
        std::ofstream(path, std::ios::binary) << b.bytes;
        EXPECT_EQ(calib_load_temp("k", "p", 9), 0);
        EXPECT_EQ(calib_samples[0].L, 0.0f);
    }
}

TEST_F(CalibResume, BuildStatesWriteOrKeep)
{
    // A finished build writes the gamut and deletes the resume file; a failed or cancelled
    // one writes nothing and keeps it.
    gamut_chart_samples(9, 0, calib_samples);
    // L runs from 10 to 86.5 as R goes from 0 to 255, so no patch looks unread.
    for (int i = 0; i < 729; i++)
        calib_samples[i].L = 10.0f + calib_samples[i].R * 0.3f;
    struct Case { const char *why; int (*build)(ColorProfileHandle, const GamutProgress &); bool cancel; int written; };
    // "built" has to stay last: the gamut file it writes is not removed between rows and would
    // fail the size check of a row after it.
    const Case cases[] = {
        {"failed", [](ColorProfileHandle, const GamutProgress &) { return 0; }, false, 0},
        {"stopped", [](ColorProfileHandle, const GamutProgress &) { return -1; }, false, 0},
        {"cancelled", gamut_build_lab_to_rgb, true, 0},
        {"built", gamut_build_lab_to_rgb, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Saved anew for each row, since a finished build deletes the file.
        ASSERT_EQ(calib_save_temp("k", "p", 9), 1);
        calib_builder = c.build;
        calib_tick_hook = nullptr;
        if (c.cancel)
            calib_tick_hook = [](int id) {
                // The click lands while the real builder is at work, so this row tests the cancel
                // path and not a made-up return value.
                if (id == 0)
                    click_child(121);
            };
        EXPECT_EQ(calib_build_gamut(9, "k", "p"), c.written);
        std::string gamut = gamut_dir() + "/k/p.gamut";
        EXPECT_EQ(file_size(gamut) > 0, c.written == 1);
        EXPECT_EQ(file_size(calib_temp_path("k", "p")) == 20412, c.written == 0);
        if (c.written) {
            EXPECT_EQ(read_text(gamut).rfind("KVT Gamut Version: 2", 0), 0u);
        }
    }
    // No free gamut slot: the build fails at once.
    std::string v = gamut_dir() + "/k/p.gamut";
    // The handles are not kept; closing the gamuts is left to TearDown.
    for (int i = 0; i < 50; i++)
        ASSERT_GT(gamut_from_samples(9, 0, calib_samples), 0);
    // Removes the gamut left by the "built" row, so that the missing file below shows this build
    // wrote none.
    unlink(v.c_str());
    calib_builder = gamut_build_lab_to_rgb;
    calib_tick_hook = nullptr;
    EXPECT_EQ(calib_build_gamut(9, "k", "p"), 0);
    EXPECT_EQ(file_size(v), -1);
}

} // namespace

namespace {

std::string box_title;

TEST_F(CalibTest, MissingParametersBox)
{
    CalibArgs a = {CALIB_RUN_BAD, 0, nullptr, nullptr};
    box_title.clear();
    // This step waits until a message box is in front and then runs inside calib_run. The title is
    // read before the button is pressed, because the press dismisses the box.
    xw_script().push_back(XwStep(xw_box_in_front, [] {
        char t[XW_TEXT_SIZE] = "";
        XwGetText(XwFindWindow(dpy_get_foreground()), t);
        box_title = t;
        xw_press_box_button(0);
    }));
    EXPECT_EQ(calib_run(&a), 0);
    // An empty script proves that the box came up and was answered.
    EXPECT_TRUE(xw_script().empty());
    EXPECT_EQ(box_title, CALIB_TITLE);
}

// Runs the installed program as a separate process, so VARONTE_BIN has to name its folder. The
// argument list holds just its terminating null, and the program must exit with 0 within ten
// seconds.
TEST(CalibProgram, WithoutArgumentsEndsAtOnce)
{
    std::string bin = std::string(getenv("VARONTE_BIN")) + "/VaronteCalibrator";
    ASSERT_EQ(access(bin.c_str(), X_OK), 0);
    const char *args[] = {nullptr};
    intptr_t pid = sys_spawn(bin.c_str(), args);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(sys_process_wait(pid, 10000), 0);
}

} // namespace
