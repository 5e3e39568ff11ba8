#include "libs/xw/tests/xw_fixture.h"
#include "libs/xw/xw_aside.h"
#include "libs/xw/xw_modal.h"
#include "libs/xw/xw_track.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest-spi.h>
#include <thread>
#include <vector>

namespace {

XwEvent &E = XwCurrentEvent;

// Puts the pointer over a window's client point and lets the move pass.
void point_at(XwWin *w, int x, int y)
{
    DpyRect c = dpy_get_screen_client(w->native);
    dpy_headless_mouse_move(c.x + x, c.y + y);
    xw_drain();
}

TEST(Events, KeysGoToTheWindowUnderThePointer)
{
    XwWin *w = xw_popup(600, 500, 100, 100);
    point_at(w, 20, 30);
    struct Case {
        const char *what;
        void (*inject)();
        std::vector<int> types;
        int state_on, state_off;
    };
    const Case cases[] = {
        {"Return: key code, then character", [] { dpy_headless_key(DPY_VK_RETURN, 1); }, {KEY_RETURN, 13}, 0, 0},
        {"Escape", [] { dpy_headless_key(DPY_VK_ESCAPE, 1); }, {KEY_ESCAPE, 27}, 0, 0},
        {"a character", [] { dpy_headless_char(0xE9); }, {0xE9}, 0, 0},
        {"F5", [] { dpy_headless_key(DPY_VK_F1 + 4, 1); }, {KEY_F1 + 4}, 0, 0},
        {"Page Down", [] { dpy_headless_key(DPY_VK_NEXT, 1); }, {KEY_PAGEDOWN}, 0, 0},
        {"F10 comes as a system key", [] { dpy_headless_key(DPY_VK_F10, 1); }, {KEY_F10}, 0, 0},
        {"Shift first press", [] { dpy_headless_key(DPY_VK_SHIFT, 1); }, {EV_MODIFIER}, ST_SHIFT, 0},
        {"Shift auto-repeat", [] { dpy_headless_key(DPY_VK_SHIFT, 1, 1); }, {}, ST_SHIFT, 0},
        {"Shift release", [] { dpy_headless_key(DPY_VK_SHIFT, 0); }, {EV_MODIFIER}, 0, ST_SHIFT},
        {"Alt press", [] { dpy_headless_key(DPY_VK_MENU, 1); }, {EV_MODIFIER}, ST_ALT, 0},
        {"Alt release", [] { dpy_headless_key(DPY_VK_MENU, 0); }, {EV_MODIFIER}, 0, ST_ALT},
        {"Caps Lock sets its bit silently",
         [] {
             dpy_headless_toggle(DPY_VK_CAPITAL, 1);
             dpy_headless_key(DPY_VK_CAPITAL, 1);
         },
         {}, ST_CAPSLOCK, 0},
        {"Print Screen on press: nothing", [] { dpy_headless_key(DPY_VK_SNAPSHOT, 1); }, {}, 0, 0},
        {"Print Screen on release", [] { dpy_headless_key(DPY_VK_SNAPSHOT, 0); }, {KEY_PRINT}, 0, 0},
        {"a letter key gives no key event", [] { dpy_headless_key('A', 1); }, {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.inject(); // the wait after the last event finds the sentinel
        std::vector<int> got;
        for (int t; (t = XwNextEvent(-1)) != EV_SENTINEL;) {
            got.push_back(t);
            EXPECT_EQ(E.window, w);
            EXPECT_EQ(E.x, 20);
            EXPECT_EQ(E.y, 30);
        }
        EXPECT_EQ(got, c.types);
        if (c.state_on) {
            EXPECT_EQ(E.state & c.state_on, c.state_on);
        }
        if (c.state_off) {
            EXPECT_EQ(E.state & c.state_off, 0);
        }
    }
    XwDestroyWindow(w);
}

TEST(Events, MouseEventsCarryStatePositionAndCapture)
{
    XwWin *w = xw_popup(600, 500, 100, 100);
    point_at(w, 10, 12);
    dpy_headless_key(DPY_VK_CONTROL, 1);
    dpy_headless_button(1, 1);
    EXPECT_EQ(XwNextEvent(-1), EV_MODIFIER);
    EXPECT_EQ(XwNextEvent(-1), EV_SELECT);
    EXPECT_EQ(E.window, w);
    EXPECT_EQ(E.pointer_window, w);
    EXPECT_EQ(E.state & (ST_LEFT | ST_CTRL), ST_LEFT | ST_CTRL);
    EXPECT_EQ(E.root_x, 610);
    EXPECT_EQ(E.root_y, 512);
    EXPECT_EQ(dpy_get_capture(), w->native);
    dpy_headless_mouse_move(590, 490); // outside, still captured
    EXPECT_EQ(XwNextEvent(-1), EV_MOVE);
    EXPECT_EQ(E.x, -10);
    EXPECT_EQ(E.y, -10);
    dpy_headless_button(1, 0);
    EXPECT_EQ(XwNextEvent(-1), EV_BUTSTATE);
    EXPECT_EQ(E.state & ST_LEFT, 0);
    EXPECT_EQ(dpy_get_capture(), 0u);
    dpy_headless_key(DPY_VK_CONTROL, 0);
    xw_drain();
    XwDestroyWindow(w);
}

int expose_calls, config_calls;
int counting_cb(int type)
{
    if (type == EV_EXPOSE)
        expose_calls++;
    if (type == EV_CONFIG)
        config_calls++;
    return type;
}

TEST(Events, PaintAndResizeReachTheCallbackTwice)
{
    XwWin *w = xw_popup(600, 500, 100, 100, counting_cb);
    expose_calls = config_calls = 0;
    dpy_invalidate(w->native, nullptr);
    EXPECT_EQ(XwNextEvent(0), EV_SENTINEL); // handled events keep the loop waiting
    EXPECT_EQ(expose_calls, 2);
    EXPECT_EQ(E.rect_w, 101); // right - left + 1
    XwMoveWindow(w, 600, 500, 120, 100);
    EXPECT_EQ(config_calls, 1); // called at once
    EXPECT_EQ(w->w, 120);
    XwDestroyWindow(w);
}

int zero_cb(int)
{
    return 0;
}

TEST(Events, ACallbackResultIsTheLoopsResult)
{
    XwWin *w = xw_popup(600, 500, 100, 100, zero_cb);
    XwPostEvent(w, 1500, 0, 0, 0);
    EXPECT_EQ(XwNextEvent(0), 0);
    EXPECT_EQ(XwCurrentWindow, nullptr); // restored after the callback
    XwDestroyWindow(w);
}

TEST(Events, ModalLoopDropsForeignClicksAndReturnsForeignKeys)
{
    XwWin *m = XwMainWindow;
    XwWin *dlg = XwCreateWindow(-221, 700, 600, 100, 100, counting_cb);
    XwShowWindow(dlg, 1);
    xw_drain();
    point_at(m, 50, 50);
    dpy_headless_button(1, 1);
    dpy_headless_button(1, 0);
    dpy_post(m->native, DPY_CLOSE, 0, 0);
    dpy_headless_key(DPY_VK_TAB, 1);
    // The press is dropped, the release and the key are returned uncalled.
    EXPECT_EQ(XwNextEvent(dlg), EV_BUTSTATE);
    EXPECT_EQ(XwNextEvent(dlg), KEY_TAB);
    EXPECT_EQ(E.window, m);
    EXPECT_EQ(XwNextEvent(dlg), 9);
    EXPECT_EQ(XwNextEvent(dlg), EV_SENTINEL);

    // With a poll, a foreign click beeps.
    int beeps = dpy_headless_beeps();
    dpy_headless_button(1, 1);
    EXPECT_EQ(XwPollEvent(dlg, 1), EV_SELECT);
    EXPECT_EQ(dpy_headless_beeps(), beeps + 1);
    dpy_headless_button(1, 0);
    xw_drain();
    XwDestroyWindow(dlg);
}

XwWin *outer_win, *inner_dlg;
int nested_result;
int inner_cb(int type)
{
    return type == 1600 ? 1601 : type;
}
int outer_cb(int type)
{
    if (type != EV_SELECT)
        return type;
    inner_dlg = XwCreateWindow(-221, 300, 300, 80, 80, inner_cb);
    XwShowWindow(inner_dlg, 1);
    XwPostEvent(inner_dlg, 1600, 0, 0, 0);
    int t;
    while ((t = XwNextEvent(inner_dlg)) != 1601)
        ;
    nested_result = t;
    XwDestroyWindow(inner_dlg);
    return 1700;
}

TEST(Events, ModalLoopsNestInsideCallbacks)
{
    outer_win = xw_popup(600, 500, 100, 100, outer_cb);
    point_at(outer_win, 5, 5);
    dpy_headless_button(1, 1);
    EXPECT_EQ(XwNextEvent(0), 1700);
    EXPECT_EQ(nested_result, 1601);
    dpy_headless_button(1, 0);
    xw_drain();
    XwDestroyWindow(outer_win);
}

TEST(Events, PostedEventsFollowQueuedOnesAndSkipDestroyedWindows)
{
    XwWin *w = xw_popup(600, 500, 100, 100);
    XwWin *gone = xw_popup(10, 10, 10, 10);
    dpy_headless_mouse_move(610, 510);
    XwPostEvent(w, 1501, 7, 8, 1);
    XwPostEvent(gone, 1502, 0, 0, 0);
    XwPostEvent(w, 1503, 0, 0, 0);
    XwDestroyWindow(gone);
    EXPECT_EQ(XwNextEvent(-1), EV_MOVE);
    EXPECT_EQ(XwNextEvent(-1), 1501);
    EXPECT_EQ(E.id, 7);
    EXPECT_EQ(E.value, 8);
    EXPECT_EQ(E.extra, 1);
    EXPECT_EQ(XwNextEvent(-1), 1503);
    XwDestroyWindow(w);
}

int timer_cb_calls;
int timer_cb(int type)
{
    if (type == EV_TIMER) {
        timer_cb_calls++;
        XwSetTimer(nullptr, XwCurrentEvent.value, 0); // once is enough
    }
    return type;
}

TEST(Events, TimersAreKeptInSlotsByWindowAndId)
{
    XwWin *w = xw_popup(600, 500, 100, 100);
    dpy_headless_set_time(10000);
    EXPECT_EQ(XwSetTimer(w, 7, 500), 1);
    EXPECT_EQ(XwSetTimer(w, 7, 300), 1); // re-armed, not doubled
    EXPECT_EQ(XwNextEvent(-1), EV_TIMER);
    EXPECT_EQ(E.value, 7);
    EXPECT_EQ(E.window, w);
    EXPECT_EQ(E.time, 10300);
    EXPECT_EQ(XwNextEvent(-1), EV_TIMER);
    EXPECT_EQ(E.time, 10600);
    XwSetTimer(w, 7, 0);
    EXPECT_EQ(XwNextEvent(-1), EV_SENTINEL);

    // NULL names the main window; a window with a callback gets the timer there.
    XwMainWindow->callback = timer_cb;
    timer_cb_calls = 0;
    XwSetTimer(nullptr, 8, 100);
    XwPostEvent(nullptr, 1510, 0, 0, 0);
    dpy_headless_advance(100);
    EXPECT_EQ(XwNextEvent(-1), 1510);
    EXPECT_EQ(XwNextEvent(-1), EV_SENTINEL); // the timer went to the callback
    EXPECT_EQ(timer_cb_calls, 1);
    XwSetTimer(nullptr, 0, 0);
    XwMainWindow->callback = nullptr;

    for (int id = 1; id <= 32; id++)
        ASSERT_EQ(XwSetTimer(w, id, 1000), 1);
    EXPECT_EQ(XwSetTimer(w, 33, 1000), 0); // no slot left: refused
    EXPECT_EQ(XwSetTimer(w, 5, 2000), 1);  // re-arming still works
    XwSetTimer(w, 0, 0);                   // all of w's timers
    EXPECT_EQ(XwSetTimer(w, 33, 1000), 1);
    XwDestroyWindow(w); // takes its timers along
    EXPECT_EQ(XwNextEvent(-1), EV_SENTINEL);
}

TEST(Events, DoubleClicksAndPointerTests)
{
    int32_t last = 0;
    E.id = 3;
    E.time = 1000;
    XwIsDoubleClick(&last);
    struct Case {
        int id, time, expect;
    };
    const Case cases[] = {{3, 1219, 1}, {3, 1439, 0}, {4, 1440, 0}, {4, 1500, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time);
        E.id = c.id;
        E.time = c.time;
        EXPECT_EQ(XwIsDoubleClick(&last), c.expect);
    }
    E.x = 10;
    E.y = 10;
    EXPECT_EQ(XwIsPointerIn(9, 9, 5, 5), 1);
    EXPECT_EQ(XwIsPointerIn(10, 9, 5, 5), 0); // the left edge does not count
    EXPECT_EQ(XwIsPointerIn(9, 10, 5, 5), 0);
    EXPECT_EQ(XwIsPointerIn(5, 5, 5, 6), 0); // nor the right
}

TEST(Events, HotspotsSearchFromTheLastAndBlock)
{
    XwWin *w = xw_popup(600, 500, 100, 100);
    XwSetWindow(w);
    XwHotspot(3, 0, 0, 0, 0);
    XwHotspot(1, 0, 0, 50, 50);
    XwHotspot(2, 20, 20, 20, 20);
    XwHotspot(1, 65, 5, 10, 10); // under the blocker that follows: hidden
    XwHotspot(0, 60, 0, 30, 30); // blocking
    XwHotspot(1, 85, 40, 10, 10);
    XwHotspot(4, 0, 0, 0, 0);
    XwHotspot(1, 0, 0, 100, 100); // frozen: ignored
    EXPECT_EQ(w->hotspots->count, 5);
    E.window = w;
    struct Case {
        int x, y, expect;
    };
    const Case cases[] = {{30, 30, 2}, {10, 10, 1}, {20, 30, 1}, {0, 10, 0}, {70, 10, 0}, {80, 25, 0}, {90, 45, 5}, {95, 95, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        E.x = c.x;
        E.y = c.y;
        EXPECT_EQ(XwFindHotspot(w->hotspots), c.expect);
    }
    E.x = 30;
    E.y = 30;
    XwFindHotspot(w->hotspots);
    EXPECT_EQ(E.rect_x, 20);
    EXPECT_EQ(E.rect_w, 20);
    E.window = XwMainWindow; // events of another window see no hot spots of w
    EXPECT_EQ(XwFindHotspot(w->hotspots), 0);

    XwHotspot(3, 0, 0, 0, 0);
    for (int i = 0; i < 25; i++) // grows past its first 10
        XwHotspot(1, i, 0, 2, 2);
    EXPECT_EQ(w->hotspots->count, 25);
    point_at(w, 40, 1);
    dpy_headless_button(1, 1);
    EXPECT_EQ(XwNextEvent(-1), EV_SELECT);
    EXPECT_EQ(E.id, 0); // 40 is past every rectangle
    dpy_headless_button(1, 0);
    xw_drain();
    XwSetWindow(nullptr);
    XwDestroyWindow(w);
}

int changing_calls;
int range_parent_cb(int type)
{
    if (type == EV_VALUECHANGING)
        changing_calls++;
    return type;
}

TEST(Events, ScrollMessagesMoveAndClampTheWidgetValue)
{
    XwWin *p = xw_popup(600, 500, 200, 100, range_parent_cb);
    XwWin *bar = XwCreateWindow(p, 0, 80, 200, 16, nullptr);
    bar->kind = WK_SCROLLBAR;
    bar->id = 42;
    bar->range = calloc(1, sizeof(XwRange));
    *(XwRange *)bar->range = XwRange{10, 20, 3, 5};
    bar->value = 19;
    changing_calls = 0;
    struct Case {
        const char *what;
        int code, pos, type, value, stored;
    };
    const Case cases[] = {
        {"line down clamps", XW_SB_LINEDOWN, 0, EV_VALUECHANGING, 20, 20},
        {"page up", XW_SB_PAGEUP, 0, EV_VALUECHANGING, 15, 15},
        {"thumb track counts from the minimum", XW_SB_THUMBTRACK, 4, EV_VALUECHANGING, 14, 14},
        {"top", XW_SB_TOP, 0, EV_VALUECHANGING, 10, 10},
        {"line up clamps", XW_SB_LINEUP, 0, EV_VALUECHANGING, 10, 10},
        {"thumb position is stored silently", XW_SB_THUMBPOSITION, 7, 0, -1, 17},
        {"end of scroll", XW_SB_ENDSCROLL, 0, EV_VALUECHANGED, 17, 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        E.type = 0;
        dpy_send(p->native, DPY_VSCROLL, (uintptr_t)(c.code | (c.pos << 16)), (intptr_t)bar->native);
        EXPECT_EQ(E.type, c.type);
        if (c.type) {
            EXPECT_EQ(E.value, c.value);
            EXPECT_EQ(E.id, 42);
            EXPECT_EQ(E.window, p);
        }
        EXPECT_EQ(bar->value, c.stored);
    }
    EXPECT_EQ(changing_calls, 5);
    EXPECT_EQ(dpy_get_focus(), p->native); // the end gives the focus back to the parent
    XwDestroyWindow(p);
}

TEST(Events, WidgetNotificationsGoToTheParent)
{
    XwWin *p = xw_popup(600, 500, 200, 100);
    XwWin *check = XwCreateCheckBox(p, "On", 5, 0, 0, WF_ENABLED | WF_VISIBLE, 1);
    XwWin *field = XwCreateTextField(p, "", 6, 0, 20, 50, 16, WF_ENABLED | WF_VISIBLE);
    xw_drain();
    dpy_post(p->native, DPY_COMMAND, 5 | (XW_BN_CLICKED << 16), (intptr_t)check->native);
    dpy_post(p->native, DPY_COMMAND, 6 | (XW_EN_SETFOCUS << 16), (intptr_t)field->native);
    dpy_post(p->native, DPY_COMMAND, 6 | (XW_EN_CHANGE << 16), (intptr_t)field->native);
    dpy_post(p->native, DPY_COMMAND, 77, 0);
    EXPECT_EQ(XwNextEvent(-1), EV_NOTIFY);
    EXPECT_EQ(E.id, 5);
    EXPECT_EQ(E.value, 1);
    EXPECT_EQ(E.window, p);
    EXPECT_EQ(XwNextEvent(-1), EV_TEXTCHANGING); // the focus change was posted behind
    EXPECT_EQ(XwNextEvent(-1), EV_MENUSELECT);
    EXPECT_EQ(E.id, 77);
    EXPECT_EQ(XwNextEvent(-1), EV_TEXTEDIT);
    EXPECT_EQ(E.value, 1);
    EXPECT_EQ(E.id, 6);
    EXPECT_EQ(E.window, p);
    XwDestroyWindow(p);
}

TEST(Events, ResizingAChildLeavesItsScreenPosition)
{
    XwWin *p = xw_popup(200, 100, 300, 200);
    XwWin *c = XwCreateWindow(p, 10, 10, 50, 50, nullptr);
    XwMoveWindow(c, 10, 10, 60, 50);
    EXPECT_EQ(c->x, 210);
    EXPECT_EQ(c->y, 110);
    EXPECT_EQ(c->w, 60);
    XwDestroyWindow(p);
}

TEST(Events, CursorsFollowThePointerAndTheGrab)
{
    XwWin *w = xw_popup(600, 500, 100, 100);
    XwWin *other = xw_popup(800, 500, 100, 100);
    XwSetCursor(w, 16);
    point_at(w, 10, 10);
    EXPECT_EQ(dpy_shown_cursor(), XwCursorSlot(16));
    point_at(other, 10, 10);
    EXPECT_EQ(dpy_shown_cursor(), XwCursorSlot(0)); // no cursor of its own: the arrow
    XwGrabPointer(w, 7);
    EXPECT_EQ(dpy_shown_cursor(), XwCursorSlot(7));
    point_at(other, 20, 20); // captured: the grab cursor stays
    EXPECT_EQ(dpy_shown_cursor(), XwCursorSlot(7));
    XwUngrabPointer();
    EXPECT_EQ(dpy_shown_cursor(), XwCursorSlot(0));
    XwDestroyWindow(other);
    XwDestroyWindow(w);
}

// A whole drag queued before the loop reads it (a program that fell behind): each move
// carries the button state of its moment, and the drag ends at the release, where it was.
TEST(Events, TrackPointerFollowsAQueuedDragToItsRelease)
{
    XwWin *w = xw_popup(600, 500, 100, 100);
    DpyRect c = dpy_get_screen_client(w->native);
    point_at(w, 10, 10);
    dpy_headless_button(1, 1);
    EXPECT_EQ(XwNextEvent(-1), EV_SELECT);
    for (int x = 20; x <= 50; x += 10)
        dpy_headless_mouse_move(c.x + x, c.y + 10);
    dpy_headless_button(2, 1); // another button pressed and let go: the drag goes on
    dpy_headless_button(2, 0);
    dpy_headless_mouse_move(c.x + 60, c.y + 20);
    dpy_headless_button(1, 0);
    dpy_headless_mouse_move(c.x + 90, c.y + 90); // after the release: not part of the drag
    std::vector<std::pair<int, int>> seen;
    EXPECT_EQ(XwTrackPointer(w, 0, [&](int t) {
                  EXPECT_EQ(XwGetGrabDepth(), 1);
                  seen.push_back({t, E.x});
                  return true;
              }),
              1);
    std::vector<std::pair<int, int>> want = {
        {EV_MOVE, 20}, {EV_MOVE, 30}, {EV_MOVE, 40}, {EV_MOVE, 50}, {EV_MOVE, 60}, {EV_BUTSTATE, 60}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(XwGetGrabDepth(), 0);
    EXPECT_EQ(XwNextEvent(-1), EV_MOVE); // the move after the release stays queued
    EXPECT_EQ(E.x, 90);

    // A step that declines ends the drag; a move without the button (the release went
    // elsewhere) ends it too.
    dpy_headless_button(1, 1);
    EXPECT_EQ(XwNextEvent(-1), EV_SELECT);
    dpy_headless_mouse_move(c.x + 30, c.y + 30);
    dpy_headless_mouse_move(c.x + 40, c.y + 30);
    int steps = 0;
    EXPECT_EQ(XwTrackPointer(w, 0, [&](int) { return ++steps < 1; }), 0);
    EXPECT_EQ(steps, 1);
    dpy_headless_button(1, 0);
    xw_drain();
    dpy_headless_button(1, 1);
    EXPECT_EQ(XwNextEvent(-1), EV_SELECT);
    dpy_headless_button(1, 0);
    EXPECT_EQ(XwNextEvent(-1), EV_BUTSTATE);
    dpy_headless_mouse_move(c.x + 35, c.y + 35);
    steps = 0;
    EXPECT_EQ(XwTrackPointer(w, 0, [&](int) { return ++steps > 0; }), 1);
    EXPECT_EQ(steps, 0);
    XwDestroyWindow(w);
}

TEST(Events, GrabsNestAndSaveStackIsBounded)
{
    XwWin *w = xw_popup(600, 500, 100, 100);
    XwGrabPointer(w, 7);
    XwGrabPointer(w, 7);
    EXPECT_EQ(XwGetGrabDepth(), 2);
    EXPECT_EQ(dpy_shown_cursor(), XwCursorSlot(7));
    XwUngrabPointer();
    XwUngrabPointer();
    XwUngrabPointer(); // unmatched: stays at 0
    EXPECT_EQ(XwGetGrabDepth(), 0);
    for (int i = 0; i < XW_SAVE_DEPTH; i++)
        EXPECT_EQ(XwSaveEvent(), 1);
    EXPECT_EQ(XwSaveEvent(), 0);
    for (int i = 0; i < XW_SAVE_DEPTH + 2; i++)
        XwRestoreEvent();
    XwDestroyWindow(w);
}

std::vector<int> busy_seen;
int busy_cb(int type)
{
    busy_seen.push_back(type);
    return type;
}

// While busy, posts reach their callbacks at once and the user's input waits, in its order,
// for the release; with a cancel window its Escape and presses are taken instead.
TEST(Events, BusyPollHoldsInputUntilReleasedAndTakesTheCancel)
{
    XwWin *w = xw_popup(600, 500, 100, 100, busy_cb);
    point_at(w, 20, 30);
    busy_seen.clear();
    dpy_headless_button(1, 1);
    dpy_headless_button(1, 0);
    dpy_headless_char('p');
    XwPostEvent(w, 1501, 0, 0, 0);
    int x = -1, y = -1, polls = 0;
    while (XwPollBusy(nullptr, &x, &y))
        polls++;
    EXPECT_EQ(polls, 4);
    EXPECT_EQ(busy_seen, std::vector<int>{1501});
    EXPECT_EQ(XwPollBusy(nullptr, &x, &y), 0) << "held input is not polled again before the release";
    XwReleaseInput();
    std::vector<int> got;
    for (int t; (t = XwNextEvent(-1)) != EV_SENTINEL;)
        got.push_back(t);
    EXPECT_EQ(got, (std::vector<int>{EV_SELECT, EV_BUTSTATE, 'p'}));

    // Escape, then a press in the cancel window: each is taken, the keys after the Escape wait.
    dpy_headless_key(DPY_VK_ESCAPE, 1);
    EXPECT_EQ(XwPollBusy(w, &x, &y), KEY_ESCAPE);
    while (XwPollBusy(w, &x, &y) == 1) {
    }
    XwReleaseInput();
    xw_drain();
    point_at(w, 7, 9);
    dpy_headless_button(1, 1);
    EXPECT_EQ(XwPollBusy(w, &x, &y), EV_SELECT);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 9);
    XwReleaseInput();
    xw_drain();
    dpy_headless_button(1, 0);
    xw_drain();
    XwDestroyWindow(w);
}

// Runs a step from a timer of a window of its own: while a box waits on work aside, its own
// timer keeps the display's clock running, so the waits never idle.
XwWin *step_win;
std::function<void()> step_fn;
int step_cb(int type)
{
    if (type == EV_TIMER && E.value == 1901) {
        XwSetTimer(step_win, 1901, 0);
        auto f = std::move(step_fn);
        step_fn = nullptr;
        if (f)
            f();
    }
    return type;
}
void at_next_wait(std::function<void()> f)
{
    if (!step_win)
        step_win = XwCreateWindow(-256, 5, 5, 10, 10, step_cb);
    step_fn = std::move(f);
    XwSetTimer(step_win, 1901, 1);
}

// Work aside: a quick one shows nothing; a slow one shows its box, which locks the menus while
// it waits, and ends with the work, or at once on Cancel or Escape while the work runs on.
int aside_locks = 0;
void count_locks(int on) { aside_locks += on ? 1 : 0; }

TEST(Events, WorkAsideEndsWithItsWorkOrTheCancel)
{
    XwSetModalHook(count_locks);
    std::atomic<bool> ran{false};
    EXPECT_EQ(XwRunAside("Waiting", "Cancel", [&] { ran = true; }), 1);
    EXPECT_TRUE(ran);
    EXPECT_EQ(aside_locks, 0);

    enum { ENDS, CANCEL, ESCAPE };
    for (int how : {ENDS, CANCEL, ESCAPE}) {
        SCOPED_TRACE(how);
        aside_locks = 0;
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        bool boxed = false;
        at_next_wait([&] {
            boxed = XwModalDepth() == 1 && xw_box_shows("Waiting");
            if (how == ENDS)
                *release = true;
            else if (how == CANCEL)
                xw_press_box_button(0);
            else
                dpy_headless_key(DPY_VK_ESCAPE, 1), dpy_headless_key(DPY_VK_ESCAPE, 0);
        });
        const int r = XwRunAside("Waiting", "Cancel", [release, ended] {
            for (int i = 0; i < 2000 && !*release; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            *ended = true;
        });
        EXPECT_TRUE(boxed);
        EXPECT_EQ(aside_locks, 1);
        EXPECT_EQ(XwModalDepth(), 0);
        EXPECT_EQ(r, how == ENDS ? 1 : 0);
        EXPECT_EQ(bool(*ended), how == ENDS);
        *release = true;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!*ended && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(*ended);
        xw_drain();
    }
    XwSetModalHook(nullptr);
}

// The waiting box of a long text fits the screen like a message box: its lines drawn as
// fitted, its button on the screen.
TEST(Events, WorkAsideBoxOfALongTextFitsTheScreen)
{
    std::string text = "Sending to the print server";
    while (text.size() < 600)
        text += "/" + std::string(150, char('a' + text.size() % 26));
    auto release = std::make_shared<std::atomic<bool>>(false);
    bool boxed = false, on_screen = false;
    at_next_wait([&] {
        XwWin *box = XwFindWindow(dpy_get_foreground());
        XwWin *cancel = box ? XwFindChild(box, 10001) : nullptr;
        if (cancel) {
            const DpyRect r = dpy_get_screen_client(cancel->native), b = dpy_get_screen_client(box->native);
            on_screen = r.x >= 0 && r.x + r.w <= XwScreenWidth && r.y + r.h <= XwScreenHeight && b.x >= 0 &&
                        b.x + b.w <= XwScreenWidth;
        }
        boxed = xw_box_shows(text.c_str());
        xw_press_box_button(0);
    });
    EXPECT_EQ(XwRunAside(text.c_str(), "Cancel", [release] {
                  for (int i = 0; i < 2000 && !*release; i++)
                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }),
              0);
    *release = true;
    EXPECT_TRUE(boxed);
    EXPECT_TRUE(on_screen);
    xw_drain();
}

// The box's end notice taken by a loop nested in a callback: the box still sees the end, on
// its own, without waiting for the user's next move.
enum { NOT_YET, NESTED, AFTER } nested_phase;
bool waited_idle_after_end;
void idle_while_nested()
{
    if (nested_phase == AFTER && XwModalDepth() == 1) {
        waited_idle_after_end = true; // the box waits on, its work over: only the user ends it now
        xw_press_box_button(0);
        return;
    }
    XwPostEvent(nullptr, EV_SENTINEL, 0, 0, 0);
}

TEST(Events, WorkAsideEndsThoughANestedLoopTookItsNotice)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    nested_phase = NOT_YET;
    waited_idle_after_end = false;
    bool notice_taken = false;
    at_next_wait([&] {
        nested_phase = NESTED;
        *release = true;
        for (int i = 0; i < 1000000 && !notice_taken; i++)
            notice_taken = XwNextEvent(-1) == EV_MENUSELECT && E.id == 10002;
        XwFlushEvents(-1, 0); // what the nested loop left: nothing wakes the box but its own watch
        nested_phase = AFTER;
    });
    dpy_headless_set_idle(idle_while_nested);
    const int r = XwRunAside("Waiting", "Cancel", [release] {
        for (int i = 0; i < 2000 && !*release; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    dpy_headless_set_idle(xw_idle_sentinel);
    EXPECT_TRUE(notice_taken);
    EXPECT_EQ(r, 1);
    EXPECT_FALSE(waited_idle_after_end);
    EXPECT_EQ(XwModalDepth(), 0);
    xw_drain();
}

// Without a thread for the work the window's thread would wait on it: the work is not done, a
// box tells so, and the caller learns that it did not run (not that the user gave up).
intptr_t no_thread(void (*)(void *), void *) { return -1; }

TEST(Events, WorkAsideWithoutAThreadIsToldNotDone)
{
    xw_aside_spawn = no_thread;
    bool ran = false, told = false;
    xw_script().push_back([&] {
        told = xw_box_shows("Not done, the program is short of resources: Waiting");
        xw_press_box_button(0);
    });
    EXPECT_EQ(XwRunAside("Waiting", "Cancel", [&] { ran = true; }), XW_ASIDE_NOT_RUN);
    xw_aside_spawn = sys_start_thread;
    EXPECT_FALSE(ran);
    EXPECT_TRUE(told);
    EXPECT_EQ(XwModalDepth(), 0);
    xw_drain();
}

// A modal loop keeps other windows' input out but has them painted: a window with a callback
// by its callback (the window system's paints as outside a modal loop, and the program's own
// requests), a window its own loop draws by that loop once it waits again. The same holds
// after a busy poll and a menu, which hand no paint to that loop either.
std::vector<int> pic_seen;
uint32_t pic_rgb;
int pic_cb(int type)
{
    pic_seen.push_back(type);
    if (type == EV_EXPOSE) {
        XwPush(E.window);
        XwFillRect(0, 0, 100, 100, pic_rgb);
        XwPop();
    }
    return type;
}

TEST(Events, ModalLoopsPaintOtherWindowsButKeepTheirInputOut)
{
    XwWin *pic = xw_popup(600, 500, 100, 100, pic_cb);
    XwWin *own = xw_popup(720, 500, 100, 100);
    XwWin *dlg = XwCreateWindow(-221, 300, 300, 100, 100, nullptr);
    XwShowWindow(dlg, 1);
    xw_drain();
    auto modal_loop = [dlg] {
        std::vector<int> got;
        for (int t; (t = XwNextEvent(dlg)) != EV_SENTINEL;)
            got.push_back(t);
        return got;
    };

    // The program's request to redraw: painted, pixels and all.
    pic_seen.clear();
    pic_rgb = 0x00FF00;
    XwPostEvent(pic, EV_EXPOSE, 0, 0, 0);
    modal_loop();
    EXPECT_EQ(pic_seen, std::vector<int>{EV_EXPOSE});
    EXPECT_EQ(dpy_read_pixel(pic->native, 50, 50) & 0xFFFFFF, 0x00FF00u);

    // The window system's paint reaches the callback twice, as outside; the click does not.
    point_at(pic, 50, 50);
    pic_seen.clear();
    dpy_invalidate(pic->native, nullptr);
    dpy_headless_button(1, 1);
    dpy_headless_button(1, 0);
    std::vector<int> got = modal_loop();
    EXPECT_EQ(pic_seen, (std::vector<int>{EV_EXPOSE, EV_EXPOSE}));
    EXPECT_EQ(std::count(got.begin(), got.end(), EV_SELECT), 0);

    // A window drawn by its own loop: its paint comes to that loop once it waits again.
    dpy_invalidate(own->native, nullptr);
    modal_loop();
    XwDestroyWindow(dlg);
    EXPECT_EQ(XwNextEvent(own), EV_EXPOSE);
    EXPECT_EQ(E.window, own);
    EXPECT_EQ(XwNextEvent(own), EV_SENTINEL) << "asked once";

    // After a busy poll and after a menu.
    dpy_invalidate(own->native, nullptr);
    int x, y;
    while (XwPollBusy(nullptr, &x, &y)) {
    }
    XwReleaseInput();
    EXPECT_EQ(XwNextEvent(own), EV_EXPOSE);
    EXPECT_EQ(E.window, own);
    EXPECT_EQ(XwNextEvent(own), EV_SENTINEL);

    static XwMenuItem menu[] = {{"One", 0, 501, 0, 0}, {nullptr, 0, 0, 0, 0}};
    point_at(own, 50, 50);
    dpy_invalidate(own->native, nullptr);
    xw_script().push_back([] { xw_click(5, 5); }); // outside the menu: it closes
    EXPECT_EQ(XwPopupMenu(menu), 0);
    XwDestroyMenu(menu);
    xw_drain();
    EXPECT_EQ(XwNextEvent(own), EV_EXPOSE);
    EXPECT_EQ(E.window, own);
    XwDestroyWindow(own);
    XwDestroyWindow(pic);
    xw_drain();
}

} // namespace

// A scripted step waits for the box it answers: one shown only after a wait on another thread's
// work is answered once it shows, not passed by while the wait's box is in front. A loop that
// waits for input the test never gives fails the test, and its box is closed: the test goes on.
TEST(Events, AScriptedStepWaitsForItsBoxAndALoopWithoutInputFailsTheTest)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    int polls = 0, answered = 0;
    // The work ends once the loop has waited a while with the step not ready.
    xw_script().push_back(XwStep(
        [&] {
            if (++polls == 50)
                *release = true;
            return xw_box_shows("Done late");
        },
        [&] {
            answered++;
            xw_press_box_button(0);
        }));
    const int watch = xw_aside_watch_ms;
    xw_aside_watch_ms = 0; // the box's waits idle, as a display server's would
    const int waited = XwRunAside("Waiting", "Cancel", [release] {
        for (int i = 0; i < 30000 && !*release; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    xw_aside_watch_ms = watch;
    EXPECT_EQ(waited, 1) << "the step pressed the wait's box";
    EXPECT_EQ(XwMessageBox('i', "Late", "Done late", "OK", nullptr), 1);
    EXPECT_EQ(answered, 1);
    EXPECT_TRUE(xw_script().empty());

    const int bound = xw_script_wait_ms;
    xw_script_wait_ms = 200;
    int r = 0;
    EXPECT_NONFATAL_FAILURE(r = XwMessageBox('i', "Nobody", "Nobody answers", "OK", "Cancel", nullptr),
                            "a loop waits for input that the test never gives");
    EXPECT_EQ(r, 2) << "closed as Escape closes it";
    xw_script_wait_ms = bound;
    xw_drain();
}
