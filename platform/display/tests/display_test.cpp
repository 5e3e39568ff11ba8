#include "platform/display/display.h"
#include "libs/base/sys.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const uint32_t BG = 0x123456;

struct Headless : ::testing::Test {
    static void SetUpTestSuite()
    {
        setenv("VARONTE_DISPLAY", "headless", 1);
        ASSERT_EQ(dpy_init("headless"), 1);
    }
    std::vector<DpyWindow> made;
    DpyWindow top(int x, int y, int w, int h, int kind = DPY_FRAME_POPUP)
    {
        DpyCreate c;
        c.kind = kind;
        c.style = DPY_WS_CLIPCHILDREN;
        c.x = x;
        c.y = y;
        c.w = w;
        c.h = h;
        DpyWindow win = dpy_create_window(&c);
        dpy_show_window(win, DPY_SW_SHOW);
        made.push_back(win);
        return win;
    }
    DpyWindow child(DpyWindow parent, int x, int y, int w, int h)
    {
        DpyCreate c;
        c.parent = parent;
        c.style = DPY_WS_CLIPCHILDREN;
        c.x = x;
        c.y = y;
        c.w = w;
        c.h = h;
        DpyWindow win = dpy_create_window(&c);
        dpy_show_window(win, DPY_SW_SHOW);
        return win;
    }
    // Delivers whatever is pending (paints) so buffers hold their settled state.
    void settle()
    {
        DpyMsg m;
        while (dpy_peek_message(&m))
            dpy_dispatch(&m);
    }
    DpyDC *clean(DpyWindow w, int size)
    {
        settle();
        DpyDC *dc = dpy_get_dc(w);
        dpy_set_clip(dc, nullptr);
        dpy_fill_rect(dc, 0, 0, size, size, BG);
        return dc;
    }
    // The set pixels of a window as rows of '#' and '.'.
    std::string picture(DpyWindow w, int x0, int y0, int x1, int y1)
    {
        std::string s;
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++)
                s += dpy_read_pixel(w, x, y) == BG ? '.' : '#';
            s += '\n';
        }
        return s;
    }
    int count_set(DpyWindow w, int size)
    {
        int n = 0;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
                n += dpy_read_pixel(w, x, y) != BG;
        return n;
    }
    void TearDown() override
    {
        for (DpyWindow w : made)
            dpy_destroy_window(w);
        settle();
    }
};

TEST_F(Headless, RectanglesLinesAndClipsFollowTheEndPointRules)
{
    DpyWindow w = top(0, 0, 32, 32);
    struct Case {
        const char *what;
        void (*draw)(DpyDC *);
        int expect_count;
        int x, y; // one pixel that must be set
        int nx, ny; // one pixel that must stay clear
    };
    const Case cases[] = {
        {"1x1 frame is one pixel", [](DpyDC *d) { dpy_frame(d, 10, 10, 1, 1); }, 1, 10, 10, 11, 10},
        {"frame of width 5 covers x 10-14", [](DpyDC *d) { dpy_frame(d, 10, 10, 5, 3); }, 12, 14, 10, 15, 10},
        {"horizontal line leaves its end", [](DpyDC *d) { dpy_line(d, 2, 5, 12, 5); }, 10, 11, 5, 12, 5},
        {"vertical line leaves its end", [](DpyDC *d) { dpy_line(d, 4, 2, 4, 9); }, 7, 4, 8, 4, 9},
        {"diagonal line leaves its end", [](DpyDC *d) { dpy_line(d, 0, 0, 6, 6); }, 6, 5, 5, 6, 6},
        {"backwards line leaves its end", [](DpyDC *d) { dpy_line(d, 12, 5, 2, 5); }, 10, 3, 5, 2, 5},
        {"fill covers exactly w x h", [](DpyDC *d) { dpy_fill_rect(d, 3, 4, 5, 6, 0xFF0000); }, 30, 7, 9, 8, 9},
        {"clip cuts a fill", [](DpyDC *d) {
             DpyRect r{5, 5, 4, 4};
             dpy_set_clip(d, &r);
             dpy_fill_rect(d, 0, 0, 32, 32, 0xFF0000);
         }, 16, 8, 8, 9, 8},
        {"clip cuts a line", [](DpyDC *d) {
             DpyRect r{0, 0, 5, 32};
             dpy_set_clip(d, &r);
             dpy_line(d, 0, 3, 20, 3);
         }, 5, 4, 3, 5, 3},
        {"fills beyond the window are cut", [](DpyDC *d) { dpy_fill_rect(d, -5, 30, 100, 100, 1); }, 64, 31, 31, 0, 29},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DpyDC *dc = clean(w, 32);
        dpy_set_pen(dc, DPY_PEN_SOLID, 0x00FF00);
        c.draw(dc);
        EXPECT_EQ(count_set(w, 32), c.expect_count);
        EXPECT_NE(dpy_read_pixel(w, c.x, c.y), BG);
        EXPECT_EQ(dpy_read_pixel(w, c.nx, c.ny), BG);
    }
}

TEST_F(Headless, DottedPenPaintsItsGapsInTheBackgroundColour)
{
    DpyWindow w = top(0, 0, 32, 32);
    DpyDC *dc = clean(w, 32);
    dpy_set_pen(dc, DPY_PEN_DOT, 0xFF0000);
    dpy_set_bk(dc, DPY_BK_OPAQUE, 0x0000FF);
    dpy_line(dc, 0, 0, 12, 0);
    const uint32_t R = 0xFF0000, B = 0x0000FF;
    const uint32_t expect[12] = {R, R, R, B, B, B, R, R, R, B, B, B};
    for (int x = 0; x < 12; x++)
        EXPECT_EQ(dpy_read_pixel(w, x, 0), expect[x]) << x;
    dpy_set_bk(dc, DPY_BK_TRANSPARENT, 0);
    dpy_line(dc, 0, 1, 12, 1);
    EXPECT_EQ(dpy_read_pixel(w, 4, 1), BG);
    dpy_set_bk(dc, DPY_BK_OPAQUE, 0xFFFFFF);
}

TEST_F(Headless, PolygonFillsEvenOddAndEllipseStaysInItsBox)
{
    DpyWindow w = top(0, 0, 32, 32);
    DpyDC *dc = clean(w, 32);
    dpy_set_pen(dc, DPY_PEN_NULL, 0);
    dpy_set_brush(dc, 0xFF0000);
    // An outer square traced twice around an inner one: the inner square stays empty.
    const int16_t pts[] = {0, 0, 20, 0, 20, 20, 0, 20, 0, 0, 5, 5, 5, 15, 15, 15, 15, 5, 5, 5};
    dpy_polygon(dc, pts, 10);
    EXPECT_NE(dpy_read_pixel(w, 2, 2), BG);
    EXPECT_EQ(dpy_read_pixel(w, 10, 10), BG);
    EXPECT_EQ(dpy_read_pixel(w, 20, 10), BG); // right edge excluded from the fill

    dc = clean(w, 32);
    dpy_set_pen(dc, DPY_PEN_SOLID, 0x00FF00);
    dpy_set_brush(dc, 0xFF0000);
    dpy_ellipse(dc, 4, 6, 24, 16); // 20 x 10
    EXPECT_EQ(picture(w, 0, 0, 32, 32).find('#') / 33, 6u); // first row touched is the top
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            if (x < 4 || x >= 24 || y < 6 || y >= 16) {
                ASSERT_EQ(dpy_read_pixel(w, x, y), BG) << x << "," << y;
            }
    EXPECT_EQ(dpy_read_pixel(w, 14, 11), 0xFF0000u); // brush inside
    EXPECT_EQ(dpy_read_pixel(w, 4, 11), 0x00FF00u);  // pen on the left
    EXPECT_EQ(dpy_read_pixel(w, 23, 11), 0x00FF00u); // and on the right, inside the box
    dpy_set_pen(dc, DPY_PEN_SOLID, 0);
}

TEST_F(Headless, ChildrenComposeIntoTheirTopLevelBufferAndClip)
{
    DpyWindow p = top(100, 100, 40, 40);
    DpyWindow c = child(p, 10, 10, 10, 10);
    DpyWindow c2 = child(p, 15, 15, 10, 10); // above c
    settle();
    dpy_fill_rect(dpy_get_dc(c), 0, 0, 100, 100, 0x00FF00);
    EXPECT_EQ(dpy_read_pixel(p, 10, 10), 0x00FF00u); // the child's pixels are the parent's buffer
    EXPECT_NE(dpy_read_pixel(p, 16, 16), 0x00FF00u); // the sibling above is spared
    EXPECT_NE(dpy_read_pixel(p, 20, 10), 0x00FF00u); // cut to the child's own area
    dpy_fill_rect(dpy_get_dc(p), 0, 0, 40, 40, BG);  // clip-children keeps both children
    EXPECT_EQ(dpy_read_pixel(p, 10, 10), 0x00FF00u);
    EXPECT_EQ(dpy_read_pixel(p, 9, 9), BG);
    EXPECT_EQ(dpy_window_from_point(117, 117), c2);
    EXPECT_EQ(dpy_window_from_point(111, 111), c);
    EXPECT_EQ(dpy_window_from_point(101, 101), p);
    DpyRect sc = dpy_get_screen_client(c);
    EXPECT_EQ(sc.x, 110);
    EXPECT_EQ(sc.y, 110);
}

// A window hidden, moved or destroyed over a sibling's own children (a panel over the
// toolbar's buttons) has them repainted too: nothing of it is left on the screen.
TEST_F(Headless, WhatAChildCoveredIsRepaintedDownToTheSiblingsChildren)
{
    struct Case {
        const char *what;
        void (*uncover)(DpyWindow);
    };
    const Case cases[] = {
        {"hidden", [](DpyWindow w) { dpy_show_window(w, DPY_SW_HIDE); }},
        {"moved", [](DpyWindow w) { dpy_set_client_rect(w, 0, 45, 40, 10); }},
        {"destroyed", [](DpyWindow w) { dpy_destroy_window(w); }},
    };
    for (const Case &c : cases) {
        DpyWindow p = top(100, 100, 60, 60);
        DpyWindow bar = child(p, 0, 0, 60, 20);
        DpyWindow button = child(bar, 5, 5, 10, 10);
        DpyWindow far_button = child(bar, 45, 5, 10, 10);
        DpyWindow panel = child(p, 0, 0, 40, 40); // above the bar
        settle();
        c.uncover(panel);
        DpyRect r{};
        ASSERT_EQ(dpy_get_update_rect(button, &r), 1) << c.what;
        EXPECT_EQ(r.x, 0) << c.what;
        EXPECT_EQ(r.y, 0) << c.what;
        EXPECT_EQ(r.w, 10) << c.what;
        EXPECT_EQ(r.h, 10) << c.what;
        EXPECT_EQ(dpy_get_update_rect(far_button, &r), 0) << c.what; // never under the panel
        settle();
    }
}

TEST_F(Headless, BlitsAreClippedOnEverySideAndKeepTheirWords)
{
    DpyWindow w = top(0, 0, 16, 16);
    DpyDC *dc = clean(w, 16);
    std::vector<uint32_t> px(8 * 8);
    for (int i = 0; i < 64; i++)
        px[i] = 0x010203u * (uint32_t)i;
    dpy_blit32(dc, -4, -4, 8, 8, px.data(), 8);
    EXPECT_EQ(dpy_read_pixel(w, 0, 0), px[4 * 8 + 4]);
    EXPECT_EQ(dpy_read_pixel(w, 3, 3), px[7 * 8 + 7]);
    EXPECT_EQ(dpy_read_pixel(w, 4, 4), BG);
    dpy_blit32(dc, 12, 12, 8, 8, px.data(), 8);
    EXPECT_EQ(dpy_read_pixel(w, 15, 15), px[3 * 8 + 3]);
    const uint8_t bits[2] = {0x81, 0x01}; // LSB first: pixels 0 and 7, then 0
    dc = clean(w, 16);
    dpy_mono_blit(dc, 2, 2, 8, 2, bits, 1, true, 0xFF0000, -1);
    EXPECT_EQ(picture(w, 2, 2, 10, 4), "#......#\n#.......\n");
}

TEST_F(Headless, TextUsesTheFontCellsAndConvertsCp1252)
{
    DpyWindow w = top(0, 0, 64, 32);
    DpyDC *dc = clean(w, 64);
    DpyFont *cells = dpy_create_cell_font(3, 5, 2);
    EXPECT_EQ(dpy_text_width(cells, "ab c", 4), 12);
    dpy_select_font(dc, cells);
    dpy_set_text_color(dc, 0xFF0000);
    dpy_set_bk(dc, DPY_BK_OPAQUE, 0x0000FF);
    dpy_text_out(dc, 10, 10, "ab c", 4);
    EXPECT_EQ(dpy_read_pixel(w, 10, 10), 0xFF0000u);
    EXPECT_EQ(dpy_read_pixel(w, 17, 10), 0x0000FFu); // the blank shows the background
    EXPECT_EQ(dpy_read_pixel(w, 21, 16), 0x0000FFu); // descent rows are background
    EXPECT_EQ(dpy_read_pixel(w, 22, 10), BG);

    // A real face draws inside its cell.
    DpyFont *f = dpy_create_font("Arial", 0, 16);
    int asc, desc, avg;
    dpy_font_metrics(f, &asc, &desc, &avg);
    EXPECT_GT(asc, 8);
    EXPECT_GT(avg, 3);
    dc = clean(w, 64);
    dpy_select_font(dc, f);
    dpy_set_bk(dc, DPY_BK_TRANSPARENT, 0);
    dpy_set_text_color(dc, 0);
    dpy_text_out(dc, 2, 2, "HH", 2);
    int tw = dpy_text_width(f, "HH", 2);
    int inside = 0, outside = 0;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++)
            if (dpy_read_pixel(w, x, y) != BG) {
                (x >= 2 && x < 2 + tw + 1 && y >= 2 && y < 2 + asc + desc ? inside : outside)++;
            }
    EXPECT_GT(inside, 10);
    EXPECT_EQ(outside, 0);
    dpy_select_font(dc, nullptr);

}

TEST_F(Headless, QueueOrdersPostedInputPaintThenTimersOnTheFakeClock)
{
    DpyWindow w = top(0, 0, 20, 20);
    settle();
    dpy_headless_set_time(5000);
    dpy_set_timer(w, 9, 300);
    dpy_invalidate(w, nullptr);
    dpy_post(w, DPY_APP + 1, 1, 0);
    dpy_post(w, DPY_APP + 1, 2, 0);
    DpyMsg m;
    ASSERT_EQ(dpy_get_message(&m), 1);
    EXPECT_EQ(m.wparam, 1u);
    ASSERT_EQ(dpy_get_message(&m), 1);
    EXPECT_EQ(m.wparam, 2u);
    ASSERT_EQ(dpy_get_message(&m), 1);
    EXPECT_EQ(m.message, (uint32_t)DPY_PAINT);
    dpy_dispatch(&m);
    ASSERT_EQ(dpy_get_message(&m), 1); // nothing else: the clock runs to the timer
    EXPECT_EQ(m.message, (uint32_t)DPY_TIMER);
    EXPECT_EQ(m.wparam, 9u);
    EXPECT_EQ(m.time, 5300u);
    ASSERT_EQ(dpy_get_message(&m), 1);
    EXPECT_EQ(m.time, 5600u);
    dpy_kill_timer(w, 9);
    EXPECT_EQ(dpy_peek_message(&m), 0);
    EXPECT_EQ(dpy_post(0xFFFFFF, DPY_APP, 0, 0), 0); // no such window
    dpy_post_quit(3);
    EXPECT_EQ(dpy_get_message(&m), 0);
    EXPECT_EQ(m.wparam, 3u);
}

TEST_F(Headless, InputGoesToTheInnermostEnabledWindowOrTheCapture)
{
    DpyWindow p = top(300, 300, 50, 50);
    DpyWindow c = child(p, 10, 10, 20, 20);
    settle();
    DpyMsg m;
    dpy_headless_mouse_move(315, 316);
    ASSERT_EQ(dpy_peek_message(&m), 1);
    EXPECT_EQ(m.window, c);
    EXPECT_EQ(dpy_lo_word(m.lparam), 5);
    EXPECT_EQ(dpy_hi_word(m.lparam), 6);
    dpy_enable_window(c, 0);
    dpy_headless_button(1, 1);
    dpy_headless_button(1, 0);
    EXPECT_EQ(dpy_peek_message(&m), 0); // disabled: the click is lost
    dpy_enable_window(c, 1);
    dpy_set_capture(p);
    dpy_headless_mouse_move(290, 280);
    ASSERT_EQ(dpy_peek_message(&m), 1);
    EXPECT_EQ(m.window, p);
    EXPECT_EQ(dpy_lo_word(m.lparam), -10); // coordinates outside the window are negative
    EXPECT_EQ(dpy_hi_word(m.lparam), -20);
    dpy_release_capture();
}

// Input that came in one go, before the program took any of it (a busy program), goes where
// the input before it left the capture and the focus, as a toolkit handles it here: a press
// captures the pointer and takes the keyboard, a release ends the capture and, on the first
// window, enables the second. The press after the release that ends a drag goes to the window
// under the pointer, not to the one that held the capture; the keys typed then go to the
// window that press gave the keyboard to. A click on a window disabled when it came is lost,
// as the window system loses it.
TEST_F(Headless, InputThatCameInOneGoGoesWhereTheInputBeforeItLeftThings)
{
    DpyWindow p = top(300, 300, 100, 50);
    DpyWindow a = child(p, 0, 0, 40, 40), b = child(p, 50, 0, 40, 40);
    settle();
    // What each window got, as "a down" (move, down, up, key, char).
    std::vector<std::string> got;
    auto take_all = [&] {
        got.clear();
        DpyMsg m;
        while (dpy_peek_message(&m)) {
            if (!dpy_is_input(m.message)) {
                dpy_dispatch(&m);
                continue;
            }
            const char *what = m.message == DPY_MOUSEMOVE     ? "move"
                               : m.message == DPY_LBUTTONDOWN ? "down"
                               : m.message == DPY_LBUTTONUP   ? "up"
                               : m.message == DPY_KEYDOWN     ? "key"
                               : m.message == DPY_CHAR        ? "char"
                                                              : "other";
            got.push_back(std::string(m.window == a ? "a " : m.window == b ? "b " : "? ") + what);
            if (m.message == DPY_LBUTTONDOWN) {
                dpy_set_capture(m.window);
                dpy_set_focus(m.window);
            } else if (m.message == DPY_LBUTTONUP) {
                dpy_release_capture();
                if (m.window == a)
                    dpy_enable_window(b, 1);
            }
        }
    };
    auto click_at = [](int x, int y) {
        dpy_headless_mouse_move(x, y);
        dpy_headless_button(1, 1);
        dpy_headless_button(1, 0);
    };
    dpy_headless_mouse_move(310, 310);
    dpy_headless_button(1, 1);
    take_all();
    ASSERT_EQ(dpy_get_capture(), a);
    dpy_headless_mouse_move(320, 310); // the drag's end
    dpy_headless_button(1, 0);
    click_at(360, 310);
    dpy_headless_key('X', 1, 0);
    dpy_headless_char('x');
    take_all();
    EXPECT_EQ(got, (std::vector<std::string>{"a move", "a up", "b move", "b down", "b up", "b key", "b char"}));

    dpy_enable_window(b, 0);
    click_at(310, 310);
    click_at(360, 310);
    take_all();
    EXPECT_EQ(got, (std::vector<std::string>{"a move", "a down", "a up"}));
    dpy_headless_key('X', 0, 0);
    settle();
}

// A box closed gives the activation and the focus back to the window active when it
// opened (a dialog over the main window, and the field of the dialog that had the focus);
// the dialog closed, to the main window.
TEST_F(Headless, ClosingAWindowGivesActivationAndFocusBackToItsOpener)
{
    DpyWindow main = top(0, 20, 400, 300, DPY_FRAME_CAPTION);
    dpy_raise(main);
    DpyWindow dialog = top(50, 60, 200, 150, DPY_FRAME_DIALOG);
    dpy_raise(dialog);
    DpyWindow field = child(dialog, 10, 10, 80, 20);
    dpy_set_focus(field);
    DpyWindow box = top(70, 90, 150, 80, DPY_FRAME_CAPTION);
    dpy_raise(box);
    dpy_set_focus(box);
    dpy_destroy_window(box);
    EXPECT_EQ(dpy_get_foreground(), dialog);
    EXPECT_EQ(dpy_get_focus(), field);
    dpy_show_window(dialog, DPY_SW_HIDE);
    EXPECT_EQ(dpy_get_foreground(), main);
    EXPECT_EQ(dpy_top_level(dpy_get_focus()), main);
    settle();
}

// Windows owned by another stay above it: raising the owner (a dialog closing gives the
// keyboard back to it), showing it again, or the window manager activating it lifts the
// windows it owns above it in their order; a window raised over its owner stays there.
// What is in front is what a click at a point reaches.
TEST_F(Headless, OwnedWindowsStayAboveTheirOwner)
{
    auto owned = [&](DpyWindow owner, int x, int y) {
        DpyCreate c;
        c.kind = DPY_FRAME_POPUP;
        c.owner = owner;
        c.x = x;
        c.y = y;
        c.w = 100;
        c.h = 80;
        DpyWindow win = dpy_create_window(&c);
        made.push_back(win);
        return win;
    };
    DpyWindow main = top(0, 0, 600, 400, DPY_FRAME_POPUP);
    dpy_show_window(main, DPY_SW_HIDE);
    // panel 40-140 x 60-140, its own window 45-145 x 65-145, fonts 120-220 x 120-200
    DpyWindow panel = owned(main, 40, 60), fonts = owned(main, 120, 120), sub = owned(panel, 45, 65);
    for (DpyWindow w : {panel, fonts, sub})
        dpy_show_window(w, DPY_SW_SHOW);
    // What a click reaches, which the window system shows in front there too.
    auto at = [](int x, int y) {
        const DpyWindow w = dpy_window_from_point(x, y);
        DpyWindow ids[16], shown = 0;
        for (int i = 0, n = std::min(dpy_headless_stack(ids, 16), 16); i < n; i++) {
            const DpyRect r = dpy_get_screen_client(ids[i]);
            if (x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h)
                shown = ids[i];
        }
        EXPECT_EQ(shown, w) << "on the screen at " << x << ", " << y;
        return w;
    };
    dpy_show_window(main, DPY_SW_SHOW); // the owner shown last
    EXPECT_EQ(at(130, 130), sub);
    EXPECT_EQ(at(210, 190), fonts);
    EXPECT_EQ(at(42, 62), panel);
    EXPECT_EQ(at(500, 300), main);

    dpy_raise(fonts);
    EXPECT_EQ(at(130, 130), fonts);
    dpy_raise(panel); // with the window it owns
    EXPECT_EQ(at(130, 130), sub);
    DpyWindow box = owned(main, 300, 200);
    dpy_show_window(box, DPY_SW_SHOW);
    dpy_raise(box);
    dpy_destroy_window(box); // the keyboard back to the panel
    EXPECT_EQ(dpy_get_foreground(), panel);
    EXPECT_EQ(at(130, 130), sub);

    dpy_raise(main); // as a dialog giving the keyboard back to the main window leaves it
    EXPECT_EQ(dpy_get_foreground(), main);
    EXPECT_EQ(at(130, 130), sub) << "the owned windows in their order";
    EXPECT_EQ(at(210, 190), fonts);
    EXPECT_EQ(at(500, 300), main);
    dpy_show_window(sub, DPY_SW_HIDE);
    EXPECT_EQ(at(130, 130), panel);
    dpy_show_window(sub, DPY_SW_SHOW);
    EXPECT_EQ(at(130, 130), sub);
    settle();
}

// Open menus stay in front on the window system's screen, not only in the layer's stack,
// whatever raises, shows or activates a window under them; the screen's order is the
// layer's. The headless window system stacks as an X server with no window manager does.
TEST_F(Headless, OpenMenusStayInFrontOnTheScreen)
{
    auto make = [&](int kind, uint32_t style, DpyWindow owner, int x, int y) {
        DpyCreate c;
        c.kind = kind;
        c.style = style;
        c.owner = owner;
        c.x = x;
        c.y = y;
        c.w = 120;
        c.h = 100;
        DpyWindow win = dpy_create_window(&c);
        made.push_back(win);
        return win;
    };
    auto screen = [] {
        DpyWindow ids[16];
        int n = dpy_headless_stack(ids, 16);
        return std::vector<DpyWindow>(ids, ids + std::min(n, 16));
    };
    struct Case {
        const char *what;
        void (*act)(DpyWindow main, DpyWindow tool, DpyWindow other);
        bool other_shown; // `other` (a window the main window owns) is on the screen after
    };
    const Case cases[] = {
        {"the main window raised", [](DpyWindow main, DpyWindow, DpyWindow) { dpy_raise(main); }, false},
        {"the main window reported active (a menu walked from closed)",
         [](DpyWindow main, DpyWindow, DpyWindow) { dpy_headless_activate(main); }, false},
        {"the tool window reported active", [](DpyWindow, DpyWindow tool, DpyWindow) { dpy_headless_activate(tool); },
         false},
        {"the tool window raised", [](DpyWindow, DpyWindow tool, DpyWindow) { dpy_raise(tool); }, false},
        {"the tool window hidden and shown again",
         [](DpyWindow, DpyWindow tool, DpyWindow) {
             dpy_show_window(tool, DPY_SW_HIDE);
             dpy_show_window(tool, DPY_SW_SHOW);
         },
         false},
        {"an owned window shown", [](DpyWindow, DpyWindow, DpyWindow other) { dpy_show_window(other, DPY_SW_SHOW); },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const DpyWindow main = make(DPY_FRAME_CAPTION, 0, DPY_WS_MENU, 0, 20);
        const DpyWindow tool = make(DPY_FRAME_TOOL, 0, main, 10, 30), other = make(DPY_FRAME_TOOL, 0, main, 60, 60);
        dpy_show_window(main, DPY_SW_SHOW);
        dpy_show_window(tool, DPY_SW_SHOW);
        dpy_raise(main);
        // A menu and its submenu over the tool window.
        const DpyWindow menu = make(DPY_FRAME_POPUP, DPY_WS_TOPMOST, main, 20, 40),
                        sub = make(DPY_FRAME_POPUP, DPY_WS_TOPMOST, main, 130, 60);
        dpy_show_window(menu, DPY_SW_SHOW);
        dpy_headless_activate(menu); // without a window manager every window shown takes the keyboard
        dpy_show_window(sub, DPY_SW_SHOW);
        dpy_headless_activate(sub);
        ASSERT_EQ(screen(), (std::vector<DpyWindow>{main, tool, menu, sub}));

        c.act(main, tool, other);
        std::vector<DpyWindow> want{main, tool, menu, sub};
        if (c.other_shown)
            want.insert(want.begin() + 2, other);
        EXPECT_EQ(screen(), want);
        EXPECT_EQ(dpy_window_from_point(25, 45), menu) << "the layer's own stack";
        EXPECT_EQ(dpy_window_from_point(135, 65), sub);
        for (DpyWindow w : {sub, menu, other, tool, main})
            dpy_destroy_window(w);
        made.clear();
        settle();
    }
    // A window behind another one reported active, with no window manager to raise it,
    // comes to the front on the screen as in the layer's stack.
    const DpyWindow back = make(DPY_FRAME_CAPTION, 0, 0, 0, 20), front = make(DPY_FRAME_CAPTION, 0, 0, 40, 40);
    dpy_show_window(back, DPY_SW_SHOW);
    dpy_show_window(front, DPY_SW_SHOW);
    dpy_headless_activate(back);
    EXPECT_EQ(screen(), (std::vector<DpyWindow>{front, back}));
    EXPECT_EQ(dpy_window_from_point(50, 50), back);
}

} // namespace

// A second start asks the running instance to raise itself through a socket in the
// temporary folder, also when that folder's path is longer than a socket address holds.
TEST_F(Headless, ARaiseRequestReachesTheInstanceUnderALongTemporaryFolder)
{
    char tmpl[] = "/tmp/vt-display-test-XXXXXX";
    std::string home = mkdtemp(tmpl);
    while (home.size() < 243)
        home += "/" + std::string(std::min<size_t>(120, 243 - home.size() - 1), 'h');
    setenv("VARONTE_HOME", home.c_str(), 1);
    sys_folder_cache_clear();
    DpyCreate c;
    c.kind = DPY_FRAME_CAPTION;
    c.w = c.h = 50;
    DpyWindow w = dpy_create_window(&c); // hidden
    made.push_back(w);
    ASSERT_EQ(dpy_single_instance("LongHome"), 1);
    dpy_single_instance_window(w);
    EXPECT_EQ(dpy_ask_raise("LongHome", nullptr, 0), DPY_RAISE_DONE);
    for (int i = 0; i < 2000 && !dpy_is_visible(w); i++) {
        settle();
        usleep(5000);
    }
    EXPECT_TRUE(dpy_is_visible(w));
    unsetenv("VARONTE_HOME");
    sys_folder_cache_clear();
    std::string cmd = "rm -rf '" + std::string(tmpl) + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

// A home whose temporary folder cannot be made keeps no lock: two such homes are two users'
// worth of instances, and neither may refuse the other's start (nor lock a folder above them).
TEST_F(Headless, HomesWhoseTemporaryFolderCannotBeMadeDoNotRefuseEachOther)
{
    char tmpl[] = "/tmp/vt-display-test-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string home_a = dir + "/a", home_b = dir + "/b"; // files: no folder below them
    for (const std::string &h : {home_a, home_b})
        if (FILE *f = fopen(h.c_str(), "w"))
            fclose(f);
    // Each start in a process of its own, as the programs do: one lock per process.
    auto start_in = [](const std::string &home, int tell) {
        setenv("VARONTE_HOME", home.c_str(), 1);
        sys_folder_cache_clear();
        const char ran = dpy_single_instance("BrokenHome") ? 'r' : 'n';
        if (write(tell, &ran, 1) != 1)
            _exit(2);
    };
    int first[2], second[2];
    ASSERT_EQ(pipe(first), 0);
    ASSERT_EQ(pipe(second), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        start_in(home_a, first[1]);
        pause(); // holds whatever it took until the test ends it
        _exit(0);
    }
    char a = 0, b = 0;
    ASSERT_EQ(read(first[0], &a, 1), 1);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        start_in(home_b, second[1]);
        _exit(0);
    }
    EXPECT_EQ(read(second[0], &b, 1), 1);
    kill(holder, SIGKILL);
    for (pid_t p : {holder, other})
        waitpid(p, nullptr, 0);
    for (int fd : {first[0], first[1], second[0], second[1]})
        close(fd);
    EXPECT_EQ(a, 'r');
    EXPECT_EQ(b, 'r') << "a start in another home was refused";
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}
