// The native controls and menus on their own: editing keys, notifications, auto-repeat
// and menu state, driven with injected input on the headless driver.
#include "platform/display/display.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Note {
    uint32_t msg;
    int id, code, pos;
};
std::vector<Note> notes;

intptr_t parent_proc(DpyWindow win, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    if (msg == DPY_COMMAND)
        notes.push_back({msg, (int)(wp & 0xFFFF), (int)(wp >> 16), 0});
    else if (msg == DPY_HSCROLL || msg == DPY_VSCROLL)
        notes.push_back({msg, dpy_control_id((DpyWindow)lp), (int)(wp & 0xFFFF), (int)((wp >> 16) & 0xFFFF)});
    return dpy_default_proc(win, msg, wp, lp);
}

struct Controls : ::testing::Test {
    DpyWindow top = 0;
    static void SetUpTestSuite()
    {
        setenv("VARONTE_DISPLAY", "headless", 1);
        ASSERT_EQ(dpy_init("headless"), 1);
    }
    void SetUp() override
    {
        DpyCreate c;
        c.kind = DPY_FRAME_POPUP;
        c.x = 100;
        c.y = 100;
        c.w = 400;
        c.h = 300;
        c.proc = parent_proc;
        top = dpy_create_window(&c);
        dpy_show_window(top, DPY_SW_SHOW);
        settle();
        notes.clear();
    }
    void TearDown() override
    {
        dpy_destroy_window(top);
        settle();
    }
    void settle()
    {
        DpyMsg m;
        while (dpy_peek_message(&m))
            dpy_dispatch(&m);
    }
    DpyWindow make(int kind, uint32_t style, int x, int y, int w, int h, const char *text = nullptr)
    {
        DpyWindow c = dpy_create_control(kind, top, 7, style, x, y, w, h, text);
        dpy_show_window(c, DPY_SW_SHOW);
        settle();
        return c;
    }
    void click(DpyWindow w, int x, int y)
    {
        DpyRect r = dpy_get_screen_client(w);
        dpy_headless_mouse_move(r.x + x, r.y + y);
        dpy_headless_button(1, 1);
        settle();
        dpy_headless_button(1, 0);
        settle();
    }
    void key(int vk)
    {
        dpy_headless_key(vk, 1);
        dpy_headless_key(vk, 0);
        settle();
    }
    int count(int code)
    {
        int n = 0;
        for (const Note &x : notes)
            n += x.code == code;
        return n;
    }
};

TEST_F(Controls, EditKeysMoveSelectAndDelete)
{
    DpyWindow e = make(DPY_CTL_EDIT, 0, 10, 10, 300, 22, "abcdef");
    dpy_set_focus(e);
    settle();
    EXPECT_EQ(count(DPY_EN_SETFOCUS), 1);
    key(DPY_VK_HOME);
    key(DPY_VK_RIGHT);
    dpy_headless_key(DPY_VK_SHIFT, 1);
    key(DPY_VK_RIGHT);
    key(DPY_VK_RIGHT);
    dpy_headless_key(DPY_VK_SHIFT, 0);
    int s, t;
    dpy_edit_get_sel(e, &s, &t);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(t, 3);
    key(DPY_VK_DELETE); // the selection goes
    EXPECT_STREQ(dpy_control_text(e), "adef");
    key(DPY_VK_END);
    dpy_headless_key(DPY_VK_BACK, 1);
    settle();
    EXPECT_STREQ(dpy_control_text(e), "ade");
    dpy_headless_char('Z');
    settle();
    EXPECT_STREQ(dpy_control_text(e), "adeZ");
    EXPECT_EQ(count(DPY_EN_CHANGE), 3);
    dpy_edit_set_sel(e, 0, -1);
    dpy_headless_char('q');
    settle();
    EXPECT_STREQ(dpy_control_text(e), "q");
    // a full field refuses more, with a beep
    DpyWindow narrow = make(DPY_CTL_EDIT, 0, 10, 40, 20, 22, "");
    dpy_set_focus(narrow);
    int beeps = dpy_headless_beeps();
    for (int i = 0; i < 10; i++)
        dpy_headless_char('W');
    settle();
    EXPECT_LT(std::string(dpy_control_text(narrow)).size(), 10u);
    EXPECT_GT(dpy_headless_beeps(), beeps);
    dpy_set_focus(0);
    settle();
    EXPECT_EQ(count(DPY_EN_KILLFOCUS), 2);
}

TEST_F(Controls, ScrollBarRepeatsWhileHeld)
{
    DpyWindow sb = make(DPY_CTL_SCROLLBAR, DPY_CTL_VERT, 10, 10, 16, 200);
    dpy_range_set(sb, 100, 10, 0);
    DpyRect r = dpy_get_screen_client(sb);
    dpy_headless_mouse_move(r.x + 8, r.y + 192);
    dpy_headless_button(1, 1);
    settle();
    EXPECT_EQ(count(DPY_SB_LINEDOWN), 1);
    for (int i = 0; i < 5; i++) { // the first repeat after 350 ms, then every 50 ms
        dpy_headless_advance(i == 0 ? 350 : 50);
        settle();
    }
    EXPECT_EQ(count(DPY_SB_LINEDOWN), 6);
    dpy_headless_button(1, 0);
    settle();
    EXPECT_EQ(count(DPY_SB_ENDSCROLL), 1);
    dpy_headless_advance(500);
    settle();
    EXPECT_EQ(count(DPY_SB_LINEDOWN), 6); // nothing after the release
    // nothing to scroll: no notifications
    dpy_range_set(sb, 5, 10, 0);
    notes.clear();
    click(sb, 8, 192);
    EXPECT_TRUE(notes.empty());
}

TEST_F(Controls, TrackBarKeysAndPages)
{
    DpyWindow tb = make(DPY_CTL_TRACKBAR, 0, 10, 10, 114, 24);
    dpy_range_set(tb, 10, 0, 5);
    click(tb, 110, 12); // right of the thumb: a page towards the end
    EXPECT_EQ(dpy_range_pos(tb), 6);
    EXPECT_EQ(count(DPY_SB_PAGEDOWN), 1);
    EXPECT_EQ(count(DPY_SB_ENDSCROLL), 1);
    EXPECT_EQ(dpy_get_focus(), tb);
    key(DPY_VK_LEFT);
    key(DPY_VK_LEFT);
    EXPECT_EQ(dpy_range_pos(tb), 4);
    for (int i = 0; i < 8; i++)
        key(DPY_VK_LEFT);
    EXPECT_EQ(dpy_range_pos(tb), 0); // kept in the range
    DpyWindow quiet = make(DPY_CTL_TRACKBAR, DPY_CTL_NOFOCUS, 10, 40, 114, 24);
    click(quiet, 110, 12);
    EXPECT_EQ(dpy_get_focus(), tb);
}

TEST_F(Controls, ButtonClicksOnlyWhenReleasedInside)
{
    DpyWindow b = make(DPY_CTL_BUTTON, DPY_BS_CHECK, 10, 10, 80, 16, "On");
    click(b, 5, 5);
    EXPECT_EQ(dpy_button_checked(b), 1);
    EXPECT_EQ(count(DPY_BN_CLICKED), 1);
    DpyRect r = dpy_get_screen_client(b);
    dpy_headless_mouse_move(r.x + 5, r.y + 5);
    dpy_headless_button(1, 1);
    settle();
    dpy_headless_mouse_move(r.x + 200, r.y + 100); // dragged off: no click
    settle();
    dpy_headless_button(1, 0);
    settle();
    EXPECT_EQ(dpy_button_checked(b), 1);
    EXPECT_EQ(count(DPY_BN_CLICKED), 1);
}

// Turning a control off and on again redraws it: its look follows at once.
TEST_F(Controls, EnabledStateChangesRedrawTheControl)
{
    const uint32_t face = dpy_sys_color(DPY_COLOR_BTNFACE);
    struct Case {
        int kind;
        uint32_t style;
        int x, y; // a point of the white ground
    } cases[] = {{DPY_CTL_EDIT, 0, 40, 8}, {DPY_CTL_BUTTON, DPY_BS_CHECK, 6, 29}, {DPY_CTL_LIST, 0, 20, 30}};
    for (const Case &k : cases) {
        DpyWindow c = make(k.kind, k.style, 10, 10, 100, 60, "");
        EXPECT_EQ(dpy_read_pixel(c, k.x, k.y), 0xFFFFFFu) << k.kind;
        dpy_enable_window(c, 0);
        settle();
        EXPECT_EQ(dpy_read_pixel(c, k.x, k.y), face) << k.kind;
        dpy_enable_window(c, 1);
        settle();
        EXPECT_EQ(dpy_read_pixel(c, k.x, k.y), 0xFFFFFFu) << k.kind;
        dpy_destroy_window(c);
    }
}

TEST(Menus, StateByCommandReachesSubmenusAndByPositionStaysHere)
{
    DpyMenu top = dpy_menu_create(), sub = dpy_menu_create();
    dpy_menu_append(sub, 0, 20, "Twenty");
    dpy_menu_append(top, 0, 10, "Ten");
    dpy_menu_append(top, DPY_MF_SEPARATOR, 0, "");
    dpy_menu_append(top, DPY_MF_POPUP, sub, "Sub");
    EXPECT_EQ(dpy_menu_enable(top, 20, DPY_MF_GRAYED), 0);
    EXPECT_TRUE(dpy_menu_state(sub, 0, DPY_MF_BYPOSITION) & DPY_MF_GRAYED);
    EXPECT_EQ(dpy_menu_check(top, 2, DPY_MF_CHECKED | DPY_MF_BYPOSITION), 0);
    EXPECT_TRUE(dpy_menu_state(top, 2, DPY_MF_BYPOSITION) & DPY_MF_CHECKED);
    EXPECT_EQ(dpy_menu_enable(top, 99, 0), -1);
    dpy_menu_radio(top, 0, 2, 0);
    EXPECT_EQ(dpy_menu_state(top, 0, DPY_MF_BYPOSITION) & (DPY_MF_CHECKED | DPY_MF_RADIO),
              (int)(DPY_MF_CHECKED | DPY_MF_RADIO));
    EXPECT_FALSE(dpy_menu_state(top, 2, DPY_MF_BYPOSITION) & DPY_MF_CHECKED);
    EXPECT_EQ(dpy_menu_submenu(top, 2), sub);
    dpy_menu_remove(top, 2); // the submenu lives on
    EXPECT_TRUE(dpy_menu_valid(sub));
    dpy_menu_destroy(top);
    EXPECT_FALSE(dpy_menu_valid(top));
    dpy_menu_destroy(sub);
    EXPECT_FALSE(dpy_menu_valid(sub));
}

} // namespace

// A second press on the same row of a list box within the double-click time is reported
// as a double click, after the selection; a later press on the row already selected is
// reported apart from a selection change; presses that select, and those on other rows,
// are neither, and a third press starts counting anew.
TEST_F(Controls, ListBoxReportsDoubleClicksAndPressesOnTheSelectedRow)
{
    DpyWindow l = make(DPY_CTL_LIST, 0, 10, 10, 200, 100);
    for (const char *t : {"one", "two", "three"})
        dpy_list_add(l, t);
    struct Case {
        const char *what;
        int selected; // before the presses
        std::vector<int> rows;
        uint32_t gap;
        int changes, doubles, again;
    };
    const Case cases[] = {
        {"a first press selects", -1, {1}, 0, 1, 0, 0},
        {"same row at once", -1, {1, 1}, 0, 1, 1, 0},
        {"same row just in time", -1, {1, 1}, DPY_DOUBLE_CLICK_MS - 1, 1, 1, 0},
        {"same row too late", -1, {1, 1}, DPY_DOUBLE_CLICK_MS, 1, 0, 1},
        {"another row", -1, {0, 1}, 0, 2, 0, 0},
        {"another row later", -1, {0, 1}, DPY_DOUBLE_CLICK_MS, 2, 0, 0},
        {"the row selected before", 2, {2}, 0, 0, 0, 1},
        {"three presses", -1, {2, 2, 2}, 0, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dpy_list_set_sel(l, c.selected);
        dpy_headless_advance(1000);
        notes.clear();
        for (size_t k = 0; k < c.rows.size(); k++) {
            if (k)
                dpy_headless_advance(c.gap);
            click(l, 20, 1 + 16 * c.rows[k] + 8);
        }
        EXPECT_EQ(count(DPY_LBN_SELCHANGE), c.changes);
        EXPECT_EQ(count(DPY_LBN_DBLCLK), c.doubles);
        EXPECT_EQ(count(DPY_LBN_RESELECT), c.again);
        EXPECT_EQ(dpy_list_sel(l), c.rows.back());
        if (c.doubles) { // after the selection; only a later press on the selected row follows
            size_t k = notes.size();
            while (k > 0 && notes[k - 1].code == DPY_LBN_RESELECT)
                k--;
            ASSERT_GT(k, 0u);
            EXPECT_EQ(notes[k - 1].code, DPY_LBN_DBLCLK);
        }
    }
}

// The second press of a double click belongs to the row its first press picked: when the
// program has replaced the rows (a folder list opening the folder) or moved the selection
// after the first press, it picks nothing of what the list shows now.
TEST_F(Controls, ListBoxSecondPressAfterTheProgramMovedOnPicksNothing)
{
    DpyWindow l = make(DPY_CTL_LIST, 0, 10, 10, 200, 100);
    struct Case {
        const char *what;
        void (*after_first)(DpyWindow);
        int selected; // afterwards
    };
    const Case cases[] = {
        {"rows replaced",
         [](DpyWindow w) {
             dpy_list_reset(w);
             for (const char *t : {"sub one", "sub two", "sub three"})
                 dpy_list_add(w, t);
         },
         -1},
        {"selection moved", [](DpyWindow w) { dpy_list_set_sel(w, 0); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dpy_list_reset(l);
        for (const char *t : {"one", "two", "three"})
            dpy_list_add(l, t);
        dpy_headless_advance(1000);
        notes.clear();
        click(l, 20, 1 + 16 + 8);
        ASSERT_EQ(count(DPY_LBN_SELCHANGE), 1);
        c.after_first(l);
        click(l, 20, 1 + 16 + 8);
        EXPECT_EQ(count(DPY_LBN_SELCHANGE), 1);
        EXPECT_EQ(count(DPY_LBN_DBLCLK), 0);
        EXPECT_EQ(count(DPY_LBN_RESELECT), 0);
        EXPECT_EQ(dpy_list_sel(l), c.selected);
        // a later press is a click again
        dpy_headless_advance(1000);
        click(l, 20, 1 + 16 + 8);
        EXPECT_EQ(count(DPY_LBN_SELCHANGE), 2);
        EXPECT_EQ(dpy_list_sel(l), 1);
    }
}
