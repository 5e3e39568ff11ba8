// The status bar's fields and job counts, and the nested progress levels with their
// cancel, on the headless display.
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/document/undo.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/shell/app.h"
#include "varonte/shell/status.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Path of the temporary folder, filled by SetUp and removed with all its contents by TearDown.
std::string home;

// gtest runs SetUp once before the first test and TearDown after the last, so the tests share one
// window, one bar and one spool folder. Each test therefore has to put back what it changes.
class StatusEnv : public ::testing::Environment {
  public:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/vt-status-test-XXXXXX";
        home = mkdtemp(tmpl);
        // Both variables are set before the folder cache is cleared and before XwInit and the app
        // calls, so those calls run with the temporary home and the headless display in place.
        setenv("VARONTE_HOME", home.c_str(), 1);
        setenv("VARONTE_DISPLAY", "headless", 1);
        sys_folder_cache_clear();
        msg_load_from(VT_MSGS_DIR);
        dpy_headless_set_screen(1280, 1024);
        XwInit("statustest", "", XW_INIT_NOREG);
        app_init_globals();
        app_make_folders();
        XwWin *m = XwCreateWindow(-7, 10, 10, 900, 400, nullptr);
        // The main window is stored before the bar's first call. The tests use ui_state.status_bar
        // without making it, so it has to exist by the end of SetUp.
        ui_state.main_window = m;
        XwShowWindow(m, 1);
        status_bar_proc(3);
    }
    void TearDown() override
    {
        // With an error_code, a failed removal is ignored instead of throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};
// The initialiser registers the environment before main runs. gtest takes ownership of the object
// and deletes it, so nothing here may.
const auto *env = ::testing::AddGlobalTestEnvironment(new StatusEnv);

// ---- fields -----------------------------------------------------------------------------

std::string fields_of(const StatusInput &in)
{
    // Six entries is the most the tests expect, reached when both job counts are shown;
    // status_fields returns how many it filled.
    StatusField f[6];
    int n = status_fields(in, f);
    std::string out;
    for (int i = 0; i < n; i++)
        out += std::string(out.empty() ? "" : " | ") + f[i].text;
    return out;
}

TEST(StatusFields, PureFunctionOfTheDesignAndCounts)
{
    // The values follow the declaration order of StatusInput, so reordering its members changes
    // this row. Here 20 is the colour count, 2 and 1 give "2:1", 3 and 1 give "3/1", and the zeros
    // leave layers, colourways and both job counts at 0.
    StatusInput indexed{1, MODE_INDEXED, 20, 0, 0, 2, 1, 3, 1, 0, 0, "/w/My.Designs/flower.dzn"};
    struct Case {
        const char *what;
        StatusInput in;
        const char *fields; // right to left
    };
    // Each variant starts as a copy of an earlier input and changes only what its case is about,
    // so a failing row points at that change.
    StatusInput jobs = indexed;
    jobs.output_jobs = 4;
    jobs.print_jobs = 2;
    StatusInput big = indexed;
    // Above the limit the colour field is left out altogether and the later fields move up, while
    // 65536 itself is still shown.
    big.colours = 70000;
    StatusInput limit = indexed;
    limit.colours = 65536;
    StatusInput ways = indexed;
    ways.image_mode = MODE_LAYERS;
    ways.layers = 5;
    // In layers mode the field reads layers x colourways, "5 x 3", and the 900 colours must not
    // appear.
    ways.colours = 900;
    ways.colourways = 3;
    StatusInput cmy = indexed;
    cmy.image_mode = MODE_CMY;
    StatusInput grey = indexed;
    grey.image_mode = MODE_GREY;
    StatusInput unnamed = indexed;
    unnamed.path = "";
    // names on disk are UTF-8: shown as text (Windows-1252), a name that is not UTF-8 as its bytes
    StatusInput accented = indexed;
    // The two bytes C3 A9 are one UTF-8 character and come out as the single Windows-1252 byte E9.
    accented.path = "/w/Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9.dzn";
    StatusInput euro = indexed;
    // The euro sign has a Windows-1252 code, 80, but the second character has none and becomes one
    // question mark, not one for each of its three bytes.
    euro.path = "/w/\xE2\x82\xAC \xE6\x9F\x84.dzn";
    StatusInput latin1 = indexed;
    // E9 followed by a full stop is not a valid UTF-8 sequence, so the name passes through
    // unconverted.
    latin1.path = "/w/Ros\xE9.dzn";
    StatusInput none{};
    none.path = "";
    StatusInput only_jobs = none;
    // Job counts do not depend on an open design, and a count of 0 takes no field: the output jobs
    // are absent here and the text is just "1".
    only_jobs.print_jobs = 1;
    const Case cases[] = {
        {"no jobs: the file name follows the undo field", indexed, "2:1 | 20 | 3/1 | File: flower.dzn"},
        {"jobs", jobs, "2:1 | 20 | 3/1 | 4 | 2 | File: flower.dzn"},
        {"indexed with 70,000 colours", big, "2:1 | 3/1 | File: flower.dzn"},
        {"indexed with 65,536 colours", limit, "2:1 | 65536 | 3/1 | File: flower.dzn"},
        {"layers with colourways", ways, "2:1 | 5 x 3 | 3/1 | File: flower.dzn"},
        {"CMY shows no colours", cmy, "2:1 | 3/1 | File: flower.dzn"},
        {"grey shows no colours", grey, "2:1 | 3/1 | File: flower.dzn"},
        {"no path", unnamed, "2:1 | 20 | 3/1"},
        {"accented name", accented, "2:1 | 20 | 3/1 | File: Ros\xE9 d'\xE9t\xE9.dzn"},
        {"a character Windows-1252 lacks", euro, "2:1 | 20 | 3/1 | File: \x80 ?.dzn"},
        {"a name that is not UTF-8", latin1, "2:1 | 20 | 3/1 | File: Ros\xE9.dzn"},
        {"no design", none, ""},
        {"no design, a print job", only_jobs, "1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fields_of(c.in), c.fields) << c.what;

    StatusField f[6];
    // An ASSERT, because the loop below reads all six entries and a smaller count would leave some
    // of them unset.
    ASSERT_EQ(status_fields(jobs, f), 6);
    const int icons[] = {ICON_ZOOM, ICON_DOTS, ICON_UNDO, ICON_JOBS, ICON_PRINTER, ICON_NONE};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(f[i].icon, icons[i]) << i;
    // For a text 40 wide the field adds 20, and 8 more when it has an icon: 68 against 60.
    EXPECT_EQ(status_field_width(40, ICON_ZOOM), 68);
    EXPECT_EQ(status_field_width(40, ICON_NONE), 60);

    // a long name is cut to its field, never past it
    std::string path = "/" + std::string(300, 'n') + ".dzn";
    StatusInput long_name = indexed;
    long_name.path = path.c_str();
    ASSERT_EQ(status_fields(long_name, f), 4);
    // With no job fields the name is entry 3. The text must fill its array up to the last byte,
    // which is left for the terminator.
    EXPECT_EQ(strlen(f[3].text), sizeof f[3].text - 1);
}

TEST(StatusText, BoundedCopyAndReset)
{
    // The length must stay above STATUS_TEXT_SIZE, or the copy would not be cut and the check
    // would fail.
    std::string long_text(1000, 'x');
    status_set_text(long_text.c_str());
    EXPECT_EQ(strlen(status_text()), size_t(STATUS_TEXT_SIZE - 1));
    status_bar_proc(0);
    EXPECT_STREQ(status_text(), "Varonte III Version 9.82");
}

// The bar's 4-second timer.
void tick()
{
    // The callback receives only the event code; the window and the timer's number travel in
    // XwCurrentEvent, so both are set first. Calling it directly spares the test the real wait.
    XwCurrentEvent.window = ui_state.status_bar;
    XwCurrentEvent.value = STATUS_TIMER;
    ui_state.status_bar->callback(EV_TIMER);
}

TEST(StatusTimer, RecountsTheOutputJobsInTheSpool)
{
    fs::path spool = app_folder(3);
    for (const auto &e : fs::directory_iterator(spool))
        fs::remove_all(e.path());
    XwFlushEvents(intptr_t(0), 1);
    status_bar_proc(5);
    // Returns 1 when a count differs from the one last taken and 0 otherwise; this also fixes the
    // starting point for the redraw checks below.
    EXPECT_EQ(status_recount(), 0);

    // the bar's timer recounts: a changed count redraws, the same count does not
    unsigned before = status_redraw_count();
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // next count.
    std::ofstream(spool / "00000001.vto") << "job";
    std::ofstream(spool / "notes.txt") << "not a job";
    EXPECT_EQ(status_count_output_jobs(spool.c_str()), 1);
    tick();
    EXPECT_EQ(status_redraw_count(), before + 1);
    tick();
    EXPECT_EQ(status_redraw_count(), before + 1);
    // The print job count is part of the comparison too: the first recount sees the change and the
    // second finds nothing new.
    prt_job_count = 3;
    EXPECT_EQ(status_recount(), 1);
    EXPECT_EQ(status_recount(), 0);
    prt_job_count = 0;
    // while the clicks are locked the timer counts nothing
    status_bar_proc(10);
    // Two changes are now waiting, this file and the print count just set back to 0, so an
    // unlocked tick would redraw.
    std::ofstream(spool / "00000002.vto") << "job";
    before = status_redraw_count();
    tick();
    EXPECT_EQ(status_redraw_count(), before);
    status_bar_proc(11);
    for (const auto &e : fs::directory_iterator(spool))
        fs::remove_all(e.path());
    // Takes the emptied spool into the kept counts, so later tests start with no job fields.
    status_recount();
}

// The bar as drawn, every pixel.
std::vector<uint32_t> bar_pixels()
{
    XwWin *b = ui_state.status_bar;
    std::vector<uint32_t> px;
    for (int y = 0; y < b->h; y++)
        for (int x = 0; x < b->w; x++)
            px.push_back(dpy_read_pixel(b->native, x, y));
    return px;
}

// Fields that change width redraw over what the old ones left: the bar then looks as
// when drawn on a blank bar.
TEST(StatusFields, ChangedWidthsLeaveNothingBehind)
{
    Document &d = cur_doc;
    // A full copy of the global document, written back at the end because the loop overwrites its
    // path and colours.
    const Document kept = d;
    struct State {
        const char *path;
        int colours, undo;
        const char *text;
    };
    const State states[] = {{"/w/stripes.dzn", 7, 0, "Ready"},
                            {"/w/a much longer design name.dzn", 1000, 12, "Saved"},
                            {"/w/b.dzn", 2, 3, "Opening a design with a long message"},
                            {"/w/stripes.dzn", 65536, 0, ""},
                            {"", 5, 1, "x"}};
    d.state = DOC_MODIFIED;
    d.image_mode = MODE_INDEXED;
    for (const State &was : states)
        for (const State &now : states) {
            // Compares addresses, since both loops walk the same array. Five states give 20
            // ordered pairs, so every change is tried in both directions, wider to narrower and
            // back.
            if (&was == &now)
                continue;
            SCOPED_TRACE(std::string(was.path) + " -> " + now.path);
            for (const State *s : {&was, &now}) {
                snprintf(d.path, sizeof d.path, "%s", s->path);
                d.colours = s->colours;
                undo_counts[UNDO_STACK] = s->undo;
                // The text is set last because this call has to draw the bar with the path,
                // colours and undo count already in place.
                status_set_text(s->text);
            }
            std::vector<uint32_t> changed = bar_pixels();
            // Makes the bar the target of the clear, and the pop restores the previous one. The
            // redraw that follows uses the same values as the pixels saved above, so any
            // difference is left over from the earlier state.
            XwPush(ui_state.status_bar);
            XwClear(0, 0, ui_state.status_bar->w, ui_state.status_bar->h);
            XwPop();
            status_bar_proc(5);
            std::vector<uint32_t> fresh = bar_pixels();
            ASSERT_EQ(changed.size(), fresh.size());
            int w = ui_state.status_bar->w, stale = 0;
            for (size_t i = 0; i < fresh.size(); i++)
                if (changed[i] != fresh[i] && stale++ == 0)
                    ADD_FAILURE() << "first stale pixel at x " << int(i) % w << ", y " << int(i) / w;
            EXPECT_EQ(stale, 0);
        }
    undo_counts[UNDO_STACK] = 0;
    d = kept;
    status_bar_proc(0);
}

// ---- progress -----------------------------------------------------------------------------

TEST(Progress, PositionArithmetic)
{
    struct Case {
        uint32_t i, total;
        int position, percent;
    };
    // The position is i * 300 / total rounded down, and the percentage is a third of it: 2 of 3
    // gives 200 and 66. A total of 0 gives 0, and a step past the total stops at 300. In the last
    // row group the product no longer fits 32 bits (19999999 * 300 is 5999999700), yet the result
    // must be 299, not 300.
    const Case cases[] = {
        {0, 100, 0, 0},         {1, 100, 3, 1},          {99, 100, 297, 99},   {100, 100, 300, 100},
        {1, 3, 100, 33},        {2, 3, 200, 66},         {5, 0, 0, 0},         {150, 100, 300, 100},
        {19999999, 20000000, 299, 99}, {16777215, 16777216, 299, 99}, {4294967295u, 4294967295u, 300, 100},
    };
    for (const Case &c : cases) {
        int p = progress_position(c.i, c.total);
        EXPECT_EQ(p, c.position) << c.i << "/" << c.total;
        EXPECT_EQ(p / 3, c.percent) << c.i << "/" << c.total;
    }
    // through the steps: total 100 draws 0 .. 100
    ui_progress("Counting", 100);
    for (int i = 0; i <= 100; i++) {
        EXPECT_EQ(ui_progress_step(i), 0);
        ASSERT_EQ(progress_percent(), i);
    }
    ui_progress_end();
    ui_progress("Many", 20000000);
    ui_progress_step(19999999);
    EXPECT_EQ(progress_percent(), 99);
    ui_progress_end();
    EXPECT_EQ(progress_depth(), 0);
}

TEST(Progress, NestedLevelsAndDepthGuards)
{
    ui_progress("Outer", 10);
    ui_progress_step(5);
    EXPECT_EQ(progress_percent(), 50);
    // A negative total counts by its size, so step 1 of 4 is 25 percent; the sign takes away the
    // cancel box, as the cancel test shows.
    ui_progress("Inner", -4);
    EXPECT_EQ(progress_depth(), 2);
    EXPECT_STREQ(progress_label(), "Inner...");
    ui_progress_step(1);
    EXPECT_EQ(progress_percent(), 25);
    ui_progress(nullptr, 0); // pop: the outer level comes back where it was
    EXPECT_EQ(progress_depth(), 1);
    EXPECT_STREQ(progress_label(), "Outer...");
    EXPECT_EQ(progress_percent(), 50);

    // a fifth push is refused and its pop balances it
    for (int i = 0; i < 4; i++)
        ui_progress("Deep", 2);
    EXPECT_EQ(progress_depth(), 4);
    EXPECT_STREQ(progress_label(), "Deep...");
    ui_progress_end();
    EXPECT_EQ(progress_depth(), 4);
    for (int i = 0; i < 4; i++)
        ui_progress_end();
    EXPECT_EQ(progress_depth(), 0);
    ui_progress_end(); // a pop at depth 0 stays there
    ui_progress("Again", 3);
    EXPECT_EQ(progress_depth(), 1);
    ui_progress_end();
    EXPECT_EQ(progress_depth(), 0);

    // the label keeps 76 characters of the caller's text and the dots
    std::string text(200, 'a');
    ui_progress(text.c_str(), 1);
    EXPECT_EQ(std::string(progress_label()), std::string(76, 'a') + "...");
    ui_progress_end();
    // codes below 4096 other than the step and the expose do nothing
    EXPECT_EQ(ui_progress(reinterpret_cast<const char *>(intptr_t(7)), 1), 0);
    EXPECT_EQ(progress_depth(), 0);
}

void point_at_bar(int x, int y)
{
    // The headless mouse works in screen coordinates, so the bar's client origin is added to the
    // position within the bar.
    DpyRect c = dpy_get_screen_client(ui_state.status_bar->native);
    dpy_headless_mouse_move(c.x + x, c.y + y);
}

TEST(Progress, CancelByEscapeOrAClickInTheBox)
{
    XwWin *b = ui_state.status_bar;
    ASSERT_NE(b, nullptr);
    // The box is measured from the right end, using the main window's width: 12 and 25 pixels in
    // from it are inside the box, 40 is outside.
    const int mw = ui_state.main_window->w;
    XwFlushEvents(intptr_t(0), 1);
    struct Case {
        const char *what;
        int total;
        // A plain function pointer, so the lambdas cannot capture and get the width as an
        // argument.
        void (*inject)(int mw);
        int cancelled;
    };
    const Case cases[] = {
        {"nothing pending", 100, [](int) {}, 0},
        {"Escape", 100, [](int) { point_at_bar(10, 10), dpy_headless_key(DPY_VK_ESCAPE, 1); }, 1},
        {"a click in the box", 100,
         [](int w) { point_at_bar(w - 12, 12), dpy_headless_button(1, 1), dpy_headless_button(1, 0); }, 1},
        {"a click at the box's left edge", 100,
         [](int w) { point_at_bar(w - 25, 2), dpy_headless_button(1, 1), dpy_headless_button(1, 0); }, 1},
        {"a click left of the box", 100,
         [](int w) { point_at_bar(w - 40, 12), dpy_headless_button(1, 1), dpy_headless_button(1, 0); }, 0},
        {"Escape without a cancel box", -100, [](int) { point_at_bar(10, 10), dpy_headless_key(DPY_VK_ESCAPE, 1); }, 0},
        {"a click where the box would be", -100,
         [](int w) { point_at_bar(w - 12, 12), dpy_headless_button(1, 1), dpy_headless_button(1, 0); }, 0},
    };
    for (const Case &c : cases) {
        ui_progress("Working", c.total);
        // Input goes in after the level is opened and before the step, which is what looks for a
        // cancel.
        c.inject(mw);
        EXPECT_EQ(ui_progress_step(1), c.cancelled) << c.what;
        // Drops whatever the step left queued, so the second step shows that one cancel is not
        // reported twice.
        XwFlushEvents(intptr_t(0), 1);
        EXPECT_EQ(ui_progress_step(2), 0) << c.what << ": the queue is empty again";
        ui_progress_end();
    }
    EXPECT_EQ(progress_depth(), 0);
}

// What the user types or clicks while the work runs is not handled by its steps: it waits
// for the loop that runs after the work, and a cancel still ends the work.
TEST(Progress, InputWaitsForTheEndOfTheWork)
{
    XwFlushEvents(intptr_t(0), 1);
    ui_progress("Working", 100);
    point_at_bar(10, 10);
    dpy_headless_char('p');
    dpy_headless_button(1, 1);
    dpy_headless_button(1, 0);
    EXPECT_EQ(ui_progress_step(1), 0);
    EXPECT_EQ(ui_progress_step(2), 0);
    // The key is queued behind the held 'p' and the button release, so the step has to look past
    // them to find it.
    dpy_headless_key(DPY_VK_ESCAPE, 1);
    EXPECT_EQ(ui_progress_step(3), 1) << "Escape behind held input still cancels";
    ui_progress_end();
    std::vector<int> got;
    // Polls until the queue gives 0; the guard ends the loop after 100 events should it never run
    // dry.
    for (int guard = 0, t; guard < 100 && (t = XwPollEvent(intptr_t(0), 0)) != 0; guard++)
        got.push_back(t);
    // The press on the bar away from the box is taken by the step; its release waits.
    EXPECT_EQ(got, (std::vector<int>{EV_MOVE, 'p', EV_BUTSTATE, 27}));
    XwFlushEvents(intptr_t(0), 1);
}

} // namespace
