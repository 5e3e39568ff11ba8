// Widgets, menus, the toolbar, the message box and inline input, driven as a user would:
// injected clicks and keys on the headless display.
#include "libs/xw/tests/xw_fixture.h"
#include "libs/xw/xw_internal.h"
#include "libs/base/msg.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

XwEvent &E = XwCurrentEvent;
const uint32_t ON = WF_ENABLED | WF_VISIBLE;

void type(const char *s)
{
    for (; *s; s++)
        dpy_headless_char((unsigned char)*s);
}

void key(int vk)
{
    dpy_headless_key(vk, 1);
    dpy_headless_key(vk, 0);
}

// The next event of the given type from the loop (callbacks not called), or 0 when the
// loop runs dry first.
int next_of(int type)
{
    for (int i = 0; i < 1000; i++) {
        int t = XwNextEvent(-1);
        if (t == type)
            return t;
        if (t == EV_SENTINEL)
            return 0;
    }
    return 0;
}

// Runs the loop (without callbacks) until nothing is left: focus changes select texts.
void settle()
{
    for (int i = 0; i < 1000 && XwNextEvent(-1) != EV_SENTINEL; i++) {
    }
}

// Ends a test with nothing left in the queue.
void close_all(XwWin *w)
{
    xw_drain();
    XwDestroyWindow(w);
    xw_drain();
}

// Height of a menu item and the popup's border.
int line()
{
    return XwFontNormal->ascent + XwFontNormal->descent + 6;
}
const int BORDER = 3;

DpyRect screen(XwWin *w)
{
    return dpy_get_screen_client(w->native);
}

} // namespace

TEST(Widgets, TablesPlaceWidgetsWithTheirNativeOffsets)
{
    XwWin *p = xw_popup(100, 100, 400, 300);
    static const char *const items[] = {"a", "b", nullptr};
    const XwWidgetDesc table[] = {
        {WK_LABEL, "Name", 1, -100, -30, 80, 20, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, "OK", 2, 10, 10, 80, 24, ON, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, "On", 3, 10, 40, 500, 50, ON, 1, 0, 0, 0, 0},
        {WK_LISTBOX, items, 4, 10, 70, 100, 80, ON, 0, 0, 0, 0, 0},
        {WK_SCROLLBAR, nullptr, 5, 150, 10, 16, 100, ON, 0, 0, 50, 1, 10},
        {WK_TEXTFIELD, nullptr, 6, 200, 10, 60, 22, ON, 42, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwCreateWidgets(p, table, 0, 0);
    struct Case {
        int id;
        DpyRect record, native;
    };
    int on_w = XwGetTextWidth(XwFontNormal, "On") + 20;
    const Case cases[] = {
        {1, {300, 270, 80, 20}, {303, 270, 74, 20}}, {2, {10, 10, 80, 24}, {10, 11, 80, 22}},
        {3, {10, 40, on_w, 16}, {10, 44, on_w, 16}}, {4, {9, 69, 102, 82}, {9, 69, 102, 82}},
        {5, {150, 9, 16, 102}, {150, 10, 16, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        XwWin *w = XwFindChild(p, c.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->x, c.record.x);
        EXPECT_EQ(w->y, c.record.y);
        EXPECT_EQ(w->w, c.record.w);
        EXPECT_EQ(w->h, c.record.h);
        DpyRect n = dpy_get_client_rect(w->native);
        EXPECT_EQ(n.x, c.native.x);
        EXPECT_EQ(n.y, c.native.y);
        EXPECT_EQ(n.w, c.native.w);
        EXPECT_EQ(n.h, c.native.h);
    }
    EXPECT_EQ(XwGetValue(XwFindChild(p, 6)), 42); // a field without text shows its value
    EXPECT_EQ(XwGetValue(XwFindChild(p, 3)), 1);
    close_all(p);
}

TEST(Widgets, TextsAndValuesFollowTheKind)
{
    XwWin *p = xw_popup(100, 100, 400, 300);
    XwWin *colon = XwCreateLabel(p, "Width", 1, 0, 0, 100, 20, ON | WF_COLON);
    XwWin *dots = XwCreateLabel(p, "Width", 2, 0, 20, 100, 20, ON | WF_DOTS);
    XwWin *field = XwCreateTextField(p, "", 3, 0, 40, 300, 22, ON);
    XwWin *combo = XwCreateComboBox(p, nullptr, 4, 0, 70, 100, 22, ON, 0);
    char buf[XW_TEXT_SIZE];
    EXPECT_STREQ(XwGetText(colon, buf), "Width:");
    EXPECT_STREQ(XwGetText(dots, buf), "Width ...");
    struct Case {
        const char *text;
        int value;
    };
    const Case cases[] = {{"12abc", 12}, {"abc", 0}, {"-7", -7}, {"99999999999", 2147483647}, {"", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        XwSetText(field, c.text);
        EXPECT_EQ(XwGetValue(field), c.value);
    }
    XwSetValue(field, -15);
    EXPECT_STREQ(XwGetText(field, buf), "-15");
    XwSetText(combo, nullptr); // an empty list gives one empty item
    EXPECT_EQ(dpy_list_count(combo->native), 1);
    EXPECT_EQ(dpy_list_sel(combo->native), 0);
    std::string longer(300, 'x');
    XwSetText(colon, longer.c_str());
    EXPECT_EQ(strlen(XwGetText(colon, buf)), 119u);
    EXPECT_EQ(XwGetText(nullptr, buf), nullptr);
    EXPECT_EQ(XwGetValue(nullptr), 0);
    close_all(p);
}

TEST(Widgets, TypingTabAndReturnMoveThroughTheFields)
{
    XwWin *p = xw_popup(100, 100, 400, 300);
    XwWin *a = XwCreateTextField(p, "old", 1, 10, 10, 200, 22, ON);
    XwCreateButton(p, "OK", 9, 10, 40, 80, 24, ON, 0);
    XwWin *b = XwCreateTextField(p, "", 2, 10, 70, 200, 22, ON);
    xw_drain();
    xw_click_win(a);
    settle(); // the focus selects the whole text, so typing replaces it
    type("12");
    dpy_headless_key(DPY_VK_BACK, 1);
    type("5");
    key(DPY_VK_TAB);
    ASSERT_EQ(next_of(EV_TEXTCHANGED), EV_TEXTCHANGED);
    EXPECT_EQ(E.window, p);
    EXPECT_EQ(E.id, 1);
    char got[XW_TEXT_SIZE];
    EXPECT_STREQ(XwGetText(a, got), "15");
    EXPECT_EQ(XwGetValue(a), 15);
    EXPECT_EQ(dpy_get_focus(), b->native);
    xw_drain();
    key(DPY_VK_TAB); // from the last field round to the first
    xw_drain();
    EXPECT_EQ(dpy_get_focus(), a->native);
    // a field takes no more characters than it can show
    XwWin *narrow = XwCreateTextField(p, "", 3, 10, 100, 30, 22, ON);
    xw_drain();
    xw_click_win(narrow);
    xw_drain();
    type("WWWWWWWWWWWW");
    xw_drain();
    char buf[XW_TEXT_SIZE];
    XwGetText(narrow, buf);
    EXPECT_GT(strlen(buf), 0u);
    EXPECT_LT(XwGetTextWidth(XwFontNormal, buf), 30);
    close_all(p);
}

TEST(Widgets, AScrollThatTakesTheFocusFromAFieldIsStillReported)
{
    XwWin *p = xw_popup(100, 100, 400, 300);
    XwWin *field = XwCreateTextField(p, "", 1, 10, 10, 200, 22, ON);
    XwWin *bar = XwCreateScrollBar(p, 3, 250, 10, 16, 200, ON, 0, 100, 5, 10, 0);
    xw_drain();
    xw_click_win(field);
    settle();
    ASSERT_EQ(dpy_get_focus(), field->native);
    DpyRect s = screen(bar);
    xw_click(s.x + 8, s.y + s.h - 8); // the down arrow
    ASSERT_EQ(next_of(EV_VALUECHANGED), EV_VALUECHANGED);
    EXPECT_EQ(E.window, p);
    EXPECT_EQ(E.id, 3);
    EXPECT_EQ(E.value, 5);
    close_all(p);
}

TEST(Widgets, ReturnInAPopupFieldGivesTheFocusToTheParent)
{
    XwWin *p = xw_popup(100, 100, 400, 300);
    XwWin *a = XwCreateTextField(p, "", 1, 10, 10, 200, 22, ON | WF_POPUP);
    XwCreateTextField(p, "", 2, 10, 40, 200, 22, ON);
    xw_drain();
    xw_click_win(a);
    xw_drain();
    key(DPY_VK_RETURN);
    ASSERT_EQ(next_of(EV_TEXTCHANGED), EV_TEXTCHANGED);
    EXPECT_EQ(dpy_get_focus(), p->native);
    close_all(p);
}

TEST(Widgets, CheckBoxesToggleAndRadiosKeepOneOfTheirGroup)
{
    XwWin *p = xw_popup(100, 100, 400, 300);
    XwWin *check = XwCreateCheckBox(p, "Check", 1, 10, 10, ON, 0);
    XwWin *r[3];
    for (int i = 0; i < 3; i++)
        r[i] = XwCreateCheckBox(p, "Radio", 10 + i, 10, 40 + 20 * i, ON | WF_ALT1, i == 0);
    xw_drain();
    xw_click_win(check);
    ASSERT_EQ(next_of(EV_NOTIFY), EV_NOTIFY);
    EXPECT_EQ(E.id, 1);
    EXPECT_EQ(E.value, 1);
    EXPECT_EQ(XwGetValue(check), 1);
    xw_click_win(r[2]);
    ASSERT_EQ(next_of(EV_NOTIFY), EV_NOTIFY);
    EXPECT_EQ(E.id, 12);
    EXPECT_EQ(XwGetValue(r[0]), 0);
    EXPECT_EQ(XwGetValue(r[1]), 0);
    EXPECT_EQ(XwGetValue(r[2]), 1);
    EXPECT_NE(dpy_get_focus(), r[2]->native); // buttons never take the focus
    close_all(p);
}

TEST(Widgets, ComboSelectionReportsAndAnEmptyItemIsRefused)
{
    XwWin *p = xw_popup(100, 100, 400, 400);
    static const char *const items[] = {"Red", "", "Blue", nullptr};
    XwWin *combo = XwCreateComboBox(p, items, 7, 10, 10, 120, 22, ON, 0);
    xw_drain();
    DpyRect r = screen(combo);
    auto pick = [r](int i) { return [r, i] { xw_click(r.x + 20, r.y + r.h + 1 + 16 * i + 8); }; };
    xw_script().push_back(pick(2));
    xw_click_win(combo);
    ASSERT_EQ(next_of(EV_NOTIFY), EV_NOTIFY);
    EXPECT_EQ(E.window, p);
    EXPECT_EQ(E.id, 7);
    EXPECT_EQ(E.value, 2);
    EXPECT_EQ(XwGetValue(combo), 2);
    char buf[XW_TEXT_SIZE];
    EXPECT_STREQ(XwGetText(combo, buf), "Blue");
    xw_script().push_back(pick(1)); // the empty item
    xw_click_win(combo);
    EXPECT_EQ(next_of(EV_NOTIFY), 0);
    EXPECT_EQ(dpy_list_sel(combo->native), 2);
    // A press outside every window closes the list at once, with no choice.
    bool stayed = false;
    xw_script().push_back([] { xw_click(5, 5); });
    xw_script().push_back([&] {
        stayed = dpy_combo_dropped(combo->native);
        if (stayed)
            key(DPY_VK_ESCAPE);
    });
    xw_click_win(combo);
    EXPECT_EQ(next_of(EV_NOTIFY), 0);
    EXPECT_FALSE(stayed) << "the list stayed open";
    EXPECT_EQ(XwGetValue(combo), 2);
    close_all(p);
}

TEST(Widgets, EditableComboTakesTypingAndListChoices)
{
    XwWin *p = xw_popup(100, 100, 400, 400);
    static const char *const items[] = {"10", "20", nullptr};
    XwWin *combo = XwCreateComboBox(p, items, 5, 10, 10, 120, 22, ON | WF_ALT2, 0);
    xw_drain();
    char buf[XW_TEXT_SIZE];
    EXPECT_STREQ(XwGetText(combo, buf), ""); // starts empty
    DpyRect r = screen(combo);
    xw_script().push_back([r] { xw_click(r.x + 20, r.y + r.h + 1 + 16 + 8); });
    xw_click(r.x + r.w - 8, r.y + r.h / 2); // the arrow
    ASSERT_EQ(next_of(EV_NOTIFY), EV_NOTIFY);
    EXPECT_EQ(E.value, 1);
    EXPECT_STREQ(XwGetText(combo, buf), "20");
    settle();
    EXPECT_EQ(dpy_get_focus(), p->native); // closing the list gives the focus back
    xw_click(r.x + 20, r.y + r.h / 2);     // into the edit: its text is selected
    settle();
    type("35");
    key(DPY_VK_RETURN);
    ASSERT_EQ(next_of(EV_TEXTCHANGED), EV_TEXTCHANGED);
    EXPECT_EQ(E.window, p);
    EXPECT_EQ(E.id, 5);
    EXPECT_STREQ(XwGetText(combo, buf), "35");
    static const char *const other[] = {"a", "b", nullptr};
    XwSetValue(combo, (intptr_t)other); // an editable combo takes a new list
    EXPECT_EQ(dpy_list_count(combo->native), 2);
    close_all(p);
}

TEST(Widgets, RightPressOnAWidgetIsTheParentsCancel)
{
    static const char *const items[] = {"one", "two", nullptr};
    struct Case {
        const char *what;
        std::function<XwWin *(XwWin *)> make;
    } cases[] = {
        {"button", [](XwWin *p) { return XwCreateButton(p, "OK", 1, 50, 60, 80, 24, ON, 0); }},
        {"text field", [](XwWin *p) { return XwCreateTextField(p, "text", 1, 50, 60, 80, 24, ON); }},
        {"combo box", [](XwWin *p) { return XwCreateComboBox(p, items, 1, 50, 60, 120, 24, ON, 0); }},
        {"editable combo box", [](XwWin *p) { return XwCreateComboBox(p, items, 1, 50, 60, 120, 24, ON | WF_ALT2, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XwWin *p = xw_popup(100, 100, 400, 400);
        XwWin *w = c.make(p);
        ASSERT_NE(w, nullptr);
        xw_drain();
        DpyRect r = screen(w);
        xw_click(r.x + 7, r.y + 5, 2);
        if (next_of(EV_CANCEL) == EV_CANCEL) {
            EXPECT_EQ(E.window, p);
            EXPECT_EQ(E.x, 7); // still relative to the widget
            EXPECT_EQ(E.y, 5);
        } else {
            ADD_FAILURE() << "no cancel";
        }
        close_all(p);
    }
}

TEST(Widgets, ListBoxSelectsByClickAndKeys)
{
    XwWin *p = xw_popup(100, 100, 400, 400);
    std::vector<std::string> names;
    for (int i = 0; i < 50; i++)
        names.push_back("Item " + std::to_string(i));
    std::vector<const char *> items;
    for (auto &n : names)
        items.push_back(n.c_str());
    items.push_back(nullptr);
    XwWin *list = XwCreateListBox(p, items.data(), 8, 10, 10, 150, 100, ON);
    xw_drain();
    DpyRect r = screen(list);
    int ih = 16;
    (void)ih;
    xw_click(r.x + 20, r.y + 3);
    ASSERT_EQ(next_of(EV_NOTIFY), EV_NOTIFY);
    EXPECT_EQ(E.value, 0);
    key(DPY_VK_END);
    ASSERT_EQ(next_of(EV_NOTIFY), EV_NOTIFY);
    EXPECT_EQ(E.value, 49);
    EXPECT_EQ(XwGetValue(list), 49);
    EXPECT_GT(dpy_list_top(list->native), 0); // scrolled to show it
    close_all(p);
}

TEST(Widgets, ScrollBarArrowsAndThumbDrag)
{
    XwWin *p = xw_popup(100, 100, 400, 400);
    XwWin *sb = XwCreateScrollBar(p, 9, 10, 10, 16, 216, ON, 10, 110, 3, 10, 10);
    xw_drain();
    DpyRect r = screen(sb);
    xw_click(r.x + 8, r.y + r.h - 8); // the down arrow
    ASSERT_EQ(next_of(EV_VALUECHANGING), EV_VALUECHANGING);
    EXPECT_EQ(E.value, 13);
    ASSERT_EQ(next_of(EV_VALUECHANGED), EV_VALUECHANGED);
    EXPECT_EQ(XwGetValue(sb), 13);
    // drag the thumb to the bottom: tracking reports each move, the end reports once
    dpy_headless_mouse_move(r.x + 8, r.y + 28); // on the thumb (position 3 of 91)
    dpy_headless_button(1, 1);
    xw_drain(); // the bar takes the pointer before it moves on
    dpy_headless_mouse_move(r.x + 8, r.y + 120);
    dpy_headless_mouse_move(r.x + 8, r.y + 400);
    dpy_headless_button(1, 0);
    int changing = 0, last = 0;
    for (int t, i = 0; i < 1000 && (t = XwNextEvent(-1)) != EV_VALUECHANGED && t != EV_SENTINEL; i++)
        if (t == EV_VALUECHANGING) {
            changing++;
            last = E.value;
        }
    EXPECT_GE(changing, 2);
    EXPECT_EQ(last, 101); // max - page + 1: the last page shows
    EXPECT_EQ(XwGetValue(sb), 101);
    // a tall bar made wide is made anew, keeping its place in the range
    XwMoveWindow(sb, 10, 300, 200, 16);
    EXPECT_EQ(dpy_range_pos(sb->native), 91);
    EXPECT_EQ(dpy_get_client_rect(sb->native).w, 200);
    xw_click(screen(sb).x + 8, screen(sb).y + 8); // left arrow of the new bar
    ASSERT_EQ(next_of(EV_VALUECHANGING), EV_VALUECHANGING);
    EXPECT_EQ(E.value, 98);
    close_all(p);
}

TEST(Toolbar, LayoutStatesAndSliderDrag)
{
    XwWin *owner = xw_popup(50, 50, 800, 300);
    static uint8_t bits[32];
    static XwIcon icon{16, 16, nullptr, bits};
    static const char *const sizes[] = {"Small", "Much longer text", nullptr};
    static const XwToolbarItem items[] = {
        {XwToolbarDesc(TB_TEXT), "A", 1, nullptr},
        {XwToolbarDesc(TB_GAP), nullptr, 0, nullptr},
        {XwToolbarDesc(TB_ICON) | TB_PULL_LEFT, &icon, 2, nullptr},
        {XwToolbarDesc(TB_COMBO, 40), sizes, 3, nullptr},
        {XwToolbarDesc(TB_SLIDER, 100) | TB_DISABLED, "0,10,5", 4, nullptr},
        {XwToolbarDesc(TB_SLIDER, 100), "junk", 5, nullptr},
        {0, nullptr, 0, nullptr},
    };
    XwWin *bar = XwSetToolbar(owner, items);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(owner->toolbar, bar);
    EXPECT_EQ(bar->h, 34);
    int aw = std::max(15, XwGetTextWidth(XwFontNormal, "A") + 12);
    XwWin *a = XwFindToolbarItem(owner, 1), *ic = XwFindToolbarItem(owner, 2), *cb = XwFindToolbarItem(owner, 3);
    EXPECT_EQ(a->x, 4);
    EXPECT_EQ(a->w, aw);
    EXPECT_EQ(ic->x, 4 + aw + 2 + 5);
    EXPECT_EQ(ic->w, 26);
    EXPECT_EQ(cb->x, ic->x + 26 + 2 - 3);
    EXPECT_EQ(cb->w, XwGetTextWidth(XwFontNormal, "Much longer text") + 35);
    XwWin *s4 = XwFindToolbarItem(owner, 4), *s5 = XwFindToolbarItem(owner, 5);
    EXPECT_FALSE(dpy_is_enabled(s4->native));
    EXPECT_TRUE(dpy_is_visible(s4->native));
    EXPECT_EQ(XwGetValue(s4), 5);
    EXPECT_EQ(((XwRange *)s5->range)->max, 100); // malformed data keeps the defaults
    XwSetToolbarItemState(owner, 1, TBS_PRESSED);
    EXPECT_EQ(a->value, 1);
    EXPECT_TRUE(dpy_is_enabled(a->native));
    XwSetToolbarItemState(owner, 1, TBS_DISABLED);
    EXPECT_FALSE(dpy_is_enabled(a->native));
    XwSetToolbarItemState(owner, 1, TBS_ENABLED);
    EXPECT_TRUE(dpy_is_enabled(a->native));
    EXPECT_EQ(a->value, 0);
    xw_drain();
    DpyRect r = screen(s5);
    dpy_headless_mouse_move(r.x + 7, r.y + r.h / 2); // the thumb at 0
    dpy_headless_button(1, 1);
    xw_drain();
    dpy_headless_mouse_move(r.x + 40, r.y + r.h / 2);
    dpy_headless_mouse_move(r.x + 60, r.y + r.h / 2);
    dpy_headless_button(1, 0);
    std::vector<int> extras;
    for (int i = 0; i < 200; i++) {
        int t = XwNextEvent(0);
        if (t == EV_SENTINEL)
            break;
        if (t == EV_TOOLBARSELECT) {
            EXPECT_EQ(E.window, owner);
            EXPECT_EQ(E.id, 5);
            extras.push_back(E.extra);
        }
    }
    ASSERT_GE(extras.size(), 3u);
    EXPECT_EQ(extras.front(), 1);
    EXPECT_EQ(extras.back(), 0);
    XwSetToolbar(owner, items); // a rebuild replaces every widget
    EXPECT_NE(XwFindToolbarItem(owner, 1), nullptr);
    XwSetToolbar(owner, nullptr);
    EXPECT_EQ(owner->toolbar, nullptr);
    EXPECT_EQ(XwFindToolbarItem(owner, 1), nullptr);
    close_all(owner);
}

// ---- menus -----------------------------------------------------------------------------

namespace {
XwMenuItem sub_menu[] = {{"Inner", 0, 301, 0, 0}, {nullptr, 0, 0, 0, 0}};
XwMenuItem file_menu[] = {
    {"Hidden", MI_HIDDEN, 100, 0, 0}, {"Open", MI_DOTS, 101, 0, 0}, {"", 0, 0, 0, 0},
    {"Radio A", MI_RADIO, 102, 0, 0}, {"Radio B", MI_RADIO | MI_CHECKED, 103, 0, 0},
    {"More", 0, (intptr_t)sub_menu, 0, 0}, {nullptr, 0, 0, 0, 0},
};
XwMenuItem bar_menu[] = {{"File", 0, (intptr_t)file_menu, 0, 0}, {"Go", 0, 401, 0, 0}, {nullptr, 0, 0, 0, 0}};

int menu_inits = 0;
int count_inits(int type)
{
    if (type == EV_MENUINIT)
        menu_inits++;
    return type;
}
} // namespace

TEST(Menus, BuildKeepsPositionsFlagsAndLookups)
{
    XwDestroyMenu(file_menu);
    uintptr_t h = XwBuildMenu(file_menu);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(XwBuildMenu(file_menu), h); // built once
    EXPECT_EQ(file_menu[1].position, 0);  // the hidden record takes no place
    EXPECT_EQ(file_menu[4].position, 3);
    EXPECT_EQ(dpy_menu_count(h), 5);
    EXPECT_EQ(XwGetCheckedMenuItem(file_menu, 0, 0), 103);
    XwCheckMenuRadio(file_menu, 0, 0, 102);
    EXPECT_EQ(XwGetCheckedMenuItem(file_menu, 0, 0), 102);
    EXPECT_TRUE(file_menu[3].flags & MI_CHECKED);
    EXPECT_FALSE(file_menu[4].flags & MI_CHECKED);
    EXPECT_EQ(XwFindMenuItem(file_menu, 301), &sub_menu[0]);
    EXPECT_EQ(XwFindMenuItem(file_menu, (intptr_t)sub_menu), &file_menu[5]);
    EXPECT_EQ(XwFindMenuByHandle(file_menu, sub_menu[0].native), sub_menu);
    XwEnableMenuItem(file_menu, (intptr_t)sub_menu, 0); // a submenu entry greys by position
    EXPECT_TRUE(dpy_menu_state(h, 4, DPY_MF_BYPOSITION) & DPY_MF_GRAYED);
    XwEnableMenuItem(file_menu, (intptr_t)sub_menu, 1);
    XwEnableMenuItem(file_menu, 301, 0); // a command greys wherever it is
    EXPECT_TRUE(dpy_menu_state(sub_menu[0].native, 0, DPY_MF_BYPOSITION) & DPY_MF_GRAYED);
    XwEnableMenuItem(file_menu, 301, 1);
    char buf[XW_MENU_TEXT];
    XwSetMenuItemText(file_menu, 101, "Open file");
    EXPECT_STREQ(XwGetMenuItemText(file_menu, 101, buf), "Open file");
    EXPECT_STREQ(XwGetMenuItemText(file_menu, 999, buf), "");
    XwCheckMenuItem(file_menu, 101, 1); // native only: lost when the menu is built again
    XwDestroyMenu(file_menu);
    EXPECT_FALSE(file_menu[0].flags & MI_BUILT);
    XwBuildMenu(file_menu);
    EXPECT_FALSE(dpy_menu_state(file_menu[0].native, 101, 0) & DPY_MF_CHECKED);
    XwSetMenuItemText(file_menu, 101, "Open");
}

// A submenu built on its own (a radio checked in it) while its entry is hidden is not part of
// its menu's native menu: destroying the menu destroys it all the same.
TEST(Menus, DestroyTakesASubmenuBuiltApartFromItsMenu)
{
    XwDestroyMenu(file_menu);
    file_menu[5].flags |= MI_HIDDEN;
    XwCheckMenuRadio(sub_menu, 0, 0, 301);
    const uintptr_t sub = sub_menu[0].native;
    ASSERT_TRUE(dpy_menu_valid(sub));
    const uintptr_t h = XwBuildMenu(file_menu);
    EXPECT_EQ(dpy_menu_count(h), 4); // the hidden entry takes no place
    XwDestroyMenu(file_menu);
    EXPECT_FALSE(dpy_menu_valid(h));
    EXPECT_FALSE(dpy_menu_valid(sub));
    EXPECT_FALSE(sub_menu[0].flags & MI_BUILT);
    file_menu[5].flags &= ~MI_HIDDEN;
    sub_menu[0].flags &= ~MI_CHECKED;
}

TEST(Menus, MenuBarCommandAndInitHook)
{
    XwWin *w = XwCreateWindow(-7 + 0, 100, 100, 500, 300, count_inits);
    XwShowWindow(w, 1);
    XwSetMenuBar(w, bar_menu);
    xw_drain();
    DpyRect c = screen(w);
    int file_w = XwGetTextWidth(XwFontNormal, "File") + 16;
    menu_inits = 0;
    // the drop-down opens under "File"; its second shown item is "Radio A"
    xw_script().push_back([c] { xw_click(c.x + 30, c.y + BORDER + line() + 9 + line() / 2); });
    xw_click(c.x + 5, c.y - 10);
    int got = 0;
    for (int i = 0; i < 100 && !got; i++) {
        int t = XwNextEvent(0);
        if (t == EV_MENUSELECT)
            got = E.id;
        if (t == EV_SENTINEL)
            break;
    }
    EXPECT_EQ(got, 102);
    EXPECT_GE(menu_inits, 1);
    dpy_headless_mouse_move(c.x + file_w + 5, c.y - 10); // a command on the bar itself
    dpy_headless_button(1, 1);
    xw_script().push_back([] { dpy_headless_button(1, 0); });
    EXPECT_EQ(next_of(EV_MENUSELECT), EV_MENUSELECT);
    EXPECT_EQ(E.id, 401);
    close_all(w); // its menu tree is unbuilt with it
    EXPECT_FALSE(bar_menu[0].flags & MI_BUILT);
}

TEST(Menus, PopupsReturnTheChoiceAndSwallowTheClosingPress)
{
    XwWin *p = xw_popup(100, 100, 600, 600);
    dpy_headless_mouse_move(200, 200);
    xw_drain();
    xw_script().push_back([] { xw_click(230, 200 + BORDER + line() + line() / 2); });
    EXPECT_EQ(XwPopupMenu(sub_menu), 0); // a click on nothing of the one-item menu
    xw_drain();                           // (that click then reaches the window below)
    dpy_headless_mouse_move(200, 200); // popups open at the pointer
    xw_script().push_back([] { xw_click(230, 200 + BORDER + line() / 2); });
    EXPECT_EQ(XwPopupMenu(sub_menu), 301);
    xw_drain();
    xw_script().push_back([] { xw_click(650, 650, 2); });
    EXPECT_EQ(XwPopupMenu(sub_menu), 0);
    EXPECT_EQ(dpy_remove_message(0, DPY_RBUTTONDOWN), 0); // the closing press is gone
    xw_drain();
    dpy_headless_mouse_move(200, 200);
    static const char *const texts[] = {"one", "two", "three", nullptr};
    xw_script().push_back([] { xw_click(230, 200 + BORDER + 2 * line() + line() / 2); });
    EXPECT_EQ(XwPopupList(texts), 2);
    xw_drain();
    dpy_headless_mouse_move(200, 200);
    xw_script().push_back([] { key(DPY_VK_ESCAPE); });
    EXPECT_EQ(XwPopupList(texts, -1), -1);
    xw_drain();
    static XwMenuItem swatches[] = {{"Red", MI_SWATCH, 0xFF0000, 0, 0}, {"Blue", MI_SWATCH, 0x0000FF, 0, 0},
                                    {nullptr, 0, 0, 0, 0}};
    xw_script().push_back([] { key(DPY_VK_DOWN); key(DPY_VK_DOWN); key(DPY_VK_RETURN); });
    EXPECT_EQ(XwPopupMenu(swatches), -2); // the second swatch
    XwDestroyMenu(swatches);
    close_all(p);
}

// A popup opened by a press takes the press's release with it: whichever way it ends, the
// window pressed keeps no hold on the pointer, and the next click goes where it is made.
TEST(Menus, APopupOpenedByAPressLeavesThePointerFree)
{
    XwWin *a = xw_popup(100, 100, 300, 300), *b = xw_popup(500, 100, 200, 200);
    static const char *const texts[] = {"one", "two", nullptr};
    struct Case {
        const char *how;
        int button;
        std::function<void()> end; // after the release, in the open popup
        std::function<int()> open;
        int result;
    };
    auto item = [] { xw_click(230, 200 + BORDER + line() / 2); };
    const Case cases[] = {
        {"menu, item clicked", 1, item, [] { return XwPopupMenu(sub_menu); }, 301},
        {"menu, Escape", 1, [] { key(DPY_VK_ESCAPE); }, [] { return XwPopupMenu(sub_menu); }, 0},
        {"menu by a right press, item clicked", 2, item, [] { return XwPopupMenu(sub_menu); }, 301},
        {"list, Escape", 1, [] { key(DPY_VK_ESCAPE); }, [] { return XwPopupList(texts); }, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        dpy_headless_mouse_move(200, 200);
        dpy_headless_button(c.button, 1);
        ASSERT_EQ(next_of(c.button == 1 ? EV_SELECT : EV_CANCEL), c.button == 1 ? EV_SELECT : EV_CANCEL);
        ASSERT_EQ(E.window, a);
        const int button = c.button;
        const std::function<void()> end = c.end;
        xw_script().push_back([button, end] {
            dpy_headless_button(button, 0);
            end();
        });
        EXPECT_EQ(c.open(), c.result);
        xw_drain();
        xw_click_win(b);
        EXPECT_EQ(next_of(EV_SELECT), EV_SELECT);
        EXPECT_EQ(E.window, b);
        xw_drain();
    }
    XwDestroyWindow(b);
    close_all(a);
}

TEST(Menus, KeysWalkIntoSubmenus)
{
    XwWin *p = xw_popup(100, 100, 600, 600);
    dpy_headless_mouse_move(200, 200);
    xw_drain();
    // Open..., Radio A, Radio B, More > Inner: down four times, right, return
    xw_script().push_back([] {
        for (int i = 0; i < 4; i++)
            key(DPY_VK_DOWN);
        key(DPY_VK_RIGHT);
        key(DPY_VK_RETURN);
    });
    EXPECT_EQ(XwPopupMenu(file_menu), 301);
    xw_drain();
    xw_script().push_back([] {
        key(DPY_VK_UP); // round to the last item, the submenu
        key(DPY_VK_RIGHT);
        key(DPY_VK_ESCAPE); // closes the submenu only
        key(DPY_VK_UP);
        key(DPY_VK_RETURN); // Radio B
    });
    EXPECT_EQ(XwPopupMenu(file_menu), 103);
    close_all(p);
}

TEST(Menus, MenusTallerThanTheScreenScroll)
{
    XwWin *p = xw_popup(100, 100, 600, 600);
    static std::vector<std::string> names;
    static std::vector<XwMenuItem> m;
    for (int i = 0; i < 200; i++)
        names.push_back("Colour " + std::to_string(i));
    for (int i = 0; i < 200; i++)
        m.push_back({names[i].c_str(), MI_SWATCH, i, 0, 0});
    m.push_back({nullptr, 0, 0, 0, 0});
    dpy_headless_mouse_move(200, 200);
    xw_drain();
    xw_script().push_back([] { key(DPY_VK_UP); key(DPY_VK_RETURN); }); // round to the last one
    EXPECT_EQ(XwPopupMenu(m.data()), -200);
    xw_drain();
    dpy_headless_mouse_move(200, 200);
    xw_script().push_back([] {
        dpy_headless_wheel(-3); // three notches down: nine items
        xw_click(230, BORDER + line() / 2);
    });
    EXPECT_EQ(XwPopupMenu(m.data()), -10);
    XwDestroyMenu(m.data());
    close_all(p);
}

TEST(Menus, LongTextsAreCut)
{
    std::string longer(200, 'm');
    XwMenuItem m[] = {{longer.c_str(), MI_DOTS, 5, 0, 0}, {nullptr, 0, 0, 0, 0}};
    EXPECT_NE(XwBuildMenu(m), 0u);
    XwDestroyMenu(m);
}

// ---- message box and inline input -------------------------------------------------

TEST(MessageBox, ReturnsTheButtonPressedAndIgnoresOtherWindows)
{
    XwWin *other = xw_popup(700, 700, 100, 100);
    dpy_headless_mouse_move(400, 400);
    xw_drain();
    xw_script().push_back([] { xw_press_box_button(1); });
    EXPECT_EQ(XwMessageBox('?', "Question", "Go on?", "OK", "Cancel", nullptr), 2);
    xw_script().push_back([other] {
        XwPostEvent(other, EV_NOTIFY, 10002, 1, 0); // another window's button
        XwPostEvent(XwFindWindow(dpy_get_foreground()), EV_NOTIFY, 10009, 1, 0); // no such button
    });
    xw_script().push_back([] { xw_press_box_button(0); });
    EXPECT_EQ(XwMessageBox('!', "Warning", "Careful", "Yes", "No", "Maybe", nullptr), 1);
    // geometry: one button in a box of the least width, a long message widens it
    xw_script().push_back([] {
        XwWin *box = XwFindWindow(dpy_get_foreground());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->w, 275);
        EXPECT_EQ(box->h, 80);
        XwWin *b = XwFindChild(box, 10001);
        EXPECT_EQ(b->x, 95);
        EXPECT_EQ(b->y, 50);
        xw_press_box_button(0);
    });
    EXPECT_EQ(XwMessageBox('i', "Note", "Hi", "OK", nullptr), 1);
    std::string msg(80, 'W');
    xw_script().push_back([msg] {
        XwWin *box = XwFindWindow(dpy_get_foreground());
        int b = XwGetTextWidth(XwFontMessage, msg.c_str()) + 70;
        EXPECT_EQ(box->w, b + 5);
        EXPECT_EQ(XwFindChild(box, 10002)->x, b + 5 - 180 + 90 - (b - 180) / 2);
        xw_press_box_button(1);
    });
    EXPECT_EQ(XwMessageBox('e', "Error", msg.c_str(), "A", "B", nullptr), 2);
    xw_script().push_back([] { xw_press_box_button(0); });
    EXPECT_EQ(XwMessageBox('!', "No buttons", "Still closable", nullptr), 1);
    close_all(other);
}

TEST(MessageBox, AButtonIsAsWideAsItsText)
{
    dpy_headless_mouse_move(400, 400);
    xw_drain();
    const char *const texts[] = {"One layer per colour", "Continue", "Cancel"};
    xw_script().push_back([&] {
        XwWin *box = XwFindWindow(dpy_get_foreground());
        ASSERT_NE(box, nullptr);
        int right = 0;
        for (int j = 0; j < 3; j++) {
            SCOPED_TRACE(texts[j]);
            XwWin *b = XwFindChild(box, 10001 + j);
            ASSERT_NE(b, nullptr);
            EXPECT_GE(b->w, XwGetTextWidth(XwLoadFont("Normal"), texts[j]) + 16); // the text is not clipped
            EXPECT_GE(b->x, right + (j ? 5 : 0));                               // nor covered by its neighbour
            right = b->x + b->w;
        }
        EXPECT_LE(right, box->w);
        xw_press_box_button(0);
    });
    EXPECT_EQ(XwMessageBox('?', "Request", "Separation into layers", texts[0], texts[1], texts[2], nullptr), 1);
    EXPECT_EQ(XwMessageBoxPitch(texts + 1, 2), 90); // short texts keep the usual pitch
}

int input_pic_paints = 0;
int input_pic_cb(int type)
{
    input_pic_paints += type == EV_EXPOSE;
    return type;
}

// Inline input keeps the other windows' input out, not their paints: a window's callback gets
// the program's request to redraw.
TEST(InputText, OtherWindowsArePaintedWhileItRuns)
{
    XwWin *p = xw_popup(100, 100, 400, 300);
    XwWin *pic = xw_popup(600, 100, 100, 100, input_pic_cb);
    char buf[XW_TEXT_SIZE] = "old";
    input_pic_paints = 0;
    xw_script().push_back([pic] { XwPostEvent(pic, EV_EXPOSE, 0, 0, 0); });
    xw_script().push_back([] {
        type("new");
        key(DPY_VK_RETURN);
    });
    EXPECT_EQ(XwInputText(p, 10, 10, 200, 22, buf), 1);
    EXPECT_EQ(input_pic_paints, 1);
    close_all(pic);
    close_all(p);
}

TEST(InputText, ReturnKeepsTheTextAndARightClickOrEscapeCancels)
{
    XwWin *p = xw_popup(100, 100, 400, 300);
    xw_drain();
    char buf[XW_TEXT_SIZE] = "old";
    DpyRect c = screen(p);
    xw_script().push_back([] {
        type("new");
        key(DPY_VK_RETURN);
    });
    EXPECT_EQ(XwInputText(p, 10, 10, 200, 22, buf), 1);
    EXPECT_STREQ(buf, "new"); // the old text was selected and replaced
    xw_script().push_back([c] {
        type("zzz");
        xw_click(c.x + 300, c.y + 200, 2);
    });
    EXPECT_EQ(XwInputText(p, 10, 10, 200, 22, buf), 0);
    EXPECT_STREQ(buf, "new");
    xw_script().push_back([] {
        type("zzz");
        key(DPY_VK_ESCAPE);
    });
    EXPECT_EQ(XwInputText(p, 10, 10, 200, 22, buf), 0);
    EXPECT_STREQ(buf, "new");
    // Return in another field of the window does not end it
    XwWin *other = XwCreateTextField(p, "", 5, 10, 100, 200, 22, ON);
    xw_drain();
    // (keys go where the focus is when they come: each step waits for the one before)
    xw_script().push_back([other] { xw_click_win(other); });
    xw_script().push_back([] {
        type("x");
        key(DPY_VK_RETURN); // the focus moves on to the input field, its text selected
    });
    xw_script().push_back([] {
        type("fine");
        key(DPY_VK_RETURN);
    });
    EXPECT_EQ(XwInputText(p, 10, 10, 200, 22, buf), 1);
    EXPECT_STREQ(buf, "fine");
    close_all(p);
}

// ---- drawing helpers and lifetime ---------------------------------------------------

TEST(Widgets, ColourButtonTextIsWhiteOnDarkColours)
{
    struct Case {
        uint32_t rgb, text;
    };
    const Case cases[] = {{0x000000, 0xFFFFFF}, {0xFFFFFF, 0x000000}, {0x0000FF, 0xFFFFFF},
                          {0x808080, 0xFFFFFF}, {0x818181, 0x000000}, {0x00FF00, 0x000000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rgb);
        EXPECT_EQ(xw_label_color(c.rgb), c.text);
    }
    XwWin *p = xw_popup(100, 100, 200, 100);
    XwWin *b = XwCreateColorButton(p, "Navy", 1, 10, 10, 80, 30, ON, 0x000080);
    xw_drain();
    EXPECT_EQ(dpy_read_pixel(b->native, 3, 3), 0x000080u);
    EXPECT_EQ(dpy_read_pixel(b->native, 0, 0), 0x000000u); // the outline
    close_all(p);
}

TEST(Widgets, DestroyTakesChildrenAndFreesTheSlot)
{
    XwWin *p = xw_popup(100, 100, 200, 100);
    XwWin *box = XwCreateWindow(p, 0, 0, 100, 50, nullptr);
    XwCreateButton(box, "x", 1, 0, 0, 20, 20, ON, 0);
    XwSetTimer(box, 4711, 100);
    int slot = -1;
    for (int i = 0; i < p->child_count; i++)
        if (p->children[i] == box)
            slot = i;
    XwDestroyWindow(box);
    EXPECT_EQ(p->children[slot], nullptr);
    XwWin *again = XwCreateLabel(p, "y", 2, 0, 0, 50, 20, ON);
    EXPECT_EQ(p->children[slot], again);
    uint32_t tile[4] = {0x111111, 0x222222, 0x333333, 0x444444};
    XwSetBackground(again, tile, 2, 2);
    xw_drain();
    EXPECT_EQ(again->background->pixels[0], 0x333333u); // the first row given is the bottom row
    close_all(p);
}

TEST(Events, FlushThrowsAwayPendingInputOnly)
{
    XwWin *p = xw_popup(100, 100, 200, 100);
    xw_click_win(p);
    dpy_headless_char('x');
    XwPostEvent(p, 1500, 0, 0, 0);
    XwFlushEvents();
    EXPECT_EQ(XwNextEvent(-1), 1500); // posted events stay
    EXPECT_EQ(XwNextEvent(-1), EV_SENTINEL);
    close_all(p);
}

TEST(Widgets, AButtonClickedWhileAFieldHasTheFocusNotifies)
{
    XwWin *p = xw_popup(100, 100, 400, 300);
    XwWin *a = XwCreateTextField(p, "", 1, 10, 10, 200, 22, ON);
    XwWin *ok = XwCreateButton(p, "OK", 9, 10, 40, 80, 24, ON, 0);
    xw_drain();
    xw_click_win(a);
    settle();
    type("42");
    xw_click_win(ok);
    ASSERT_EQ(next_of(EV_NOTIFY), EV_NOTIFY);
    EXPECT_EQ(E.window, p);
    EXPECT_EQ(E.id, 9);
    close_all(p);
}

namespace {

// Black pixels of a window's client rows [y0, y1) right of the icon.
int dark_in_rows(XwWin *w, int y0, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = 60; x < w->w; x++)
            n += dpy_read_pixel(w->native, x, y) == 0;
    return n;
}

} // namespace

TEST(MessageBox, KeysPressTheDefaultAndTheCancellingButton)
{
    // Return and Space press the first button, Escape the last, in boxes of every kind
    // and of one to four buttons; a field that held the keyboard has it back afterwards,
    // and no character of the key reaches it.
    XwWin *p = xw_popup(100, 100, 400, 300);
    XwWin *field = XwCreateTextField(p, "kept", 7, 10, 10, 200, 22, ON);
    xw_drain();
    struct Case {
        int kind, n, vk, ch; // a key (with its character) or a character alone
        int pressed;
    };
    const Case cases[] = {
        {'?', 2, DPY_VK_RETURN, 0, 1}, {'?', 2, DPY_VK_ESCAPE, 0, 2}, {'?', 2, 0, ' ', 1},
        {'!', 3, DPY_VK_RETURN, 0, 1}, {'!', 3, DPY_VK_ESCAPE, 0, 3}, {'e', 1, DPY_VK_ESCAPE, 0, 1},
        {'e', 1, DPY_VK_RETURN, 0, 1}, {'i', 4, DPY_VK_ESCAPE, 0, 4}, {'i', 4, 0, ' ', 1},
    };
    const char *const texts[] = {"Yes", "No", "Later", "Cancel"};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, char(c.kind)) + " " + std::to_string(c.n) + " " + std::to_string(c.vk) + " " +
                     std::to_string(c.ch));
        dpy_raise(p->native); // the window the user works in is in front
        xw_click_win(field);
        settle();
        ASSERT_EQ(dpy_get_focus(), field->native);
        DpyRect r = screen(p);
        dpy_headless_mouse_move(r.x + 300, r.y + 200); // the box opens over the window
        xw_drain();
        xw_script().push_back([c] {
            if (c.vk)
                key(c.vk);
            else
                dpy_headless_char(c.ch);
        });
        const char *b[4] = {};
        for (int j = 0; j < c.n; j++)
            b[j] = texts[j];
        EXPECT_EQ(XwMessageBox(c.kind, "Keys", "Go on?", b[0], b[1], b[2], b[3], nullptr), c.pressed);
        EXPECT_EQ(dpy_get_focus(), field->native);
        settle();
        char buf[XW_TEXT_SIZE];
        EXPECT_STREQ(XwGetText(field, buf), "kept");
    }
    close_all(p);
}

TEST(MessageBox, BreaksItsLinesAtNewLines)
{
    dpy_headless_mouse_move(400, 400);
    xw_drain();
    XwFont *font = XwFontMessage;
    const int line_h = font->ascent + font->descent;
    const std::string longest(60, 'W');
    struct Case {
        std::string text;
        int lines;
        std::string widest;
    };
    const Case cases[] = {
        {"One line", 1, "One line"},
        {"Overwrite it?\n" + longest, 2, longest},
        {longest + "\nshort\n\nlast", 4, longest},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const char *ok[] = {"OK"};
        const XwBoxLayout l = XwMessageBoxLayout(c.text.c_str(), ok, 1, 400, 400);
        EXPECT_EQ(l.h, 80 + (c.lines - 1) * line_h);
        EXPECT_EQ(l.w, std::max(270, XwGetTextWidth(font, c.widest.c_str()) + 70) + 5);
        EXPECT_EQ(l.button_y, l.h - 30);
        xw_script().push_back([&c, line_h] {
            XwWin *box = XwFindWindow(dpy_get_foreground());
            ASSERT_NE(box, nullptr);
            xw_drain();
            // the first and the last line each in their own band of rows
            const int last = 15 + (c.lines - 1) * line_h;
            EXPECT_GT(dark_in_rows(box, 15, 15 + line_h), 0);
            EXPECT_GT(dark_in_rows(box, last, last + line_h), 0);
            xw_press_box_button(0);
        });
        EXPECT_EQ(XwMessageBox('!', "Lines", c.text.c_str(), "OK", nullptr), 1);
    }
}

// A path long enough for the system: folders of 200 characters, each ending with '/'.
static std::string long_path_text(size_t length)
{
    std::string p;
    while (p.size() < length)
        p += "/" + std::string(std::min<size_t>(200, length - p.size() - 1), char('a' + p.size() % 26));
    return p;
}

// Texts wider or taller than the screen, and buttons too wide for it: the box stays on the
// screen with every button, its lines broken at blanks or after a path's '/', the middle
// lines giving way when there are too many, so that the start and the end of the text show.
TEST(MessageBox, LongTextsAndButtonsFitTheScreen)
{
    dpy_headless_mouse_move(1200, 40); // near an edge: the box is moved onto the screen
    xw_drain();
    std::string many;
    for (int i = 0; i < 120; i++)
        many += "line " + std::to_string(i) + "\n";
    std::string words(40, ' ');
    for (int i = 0; i < 300; i++)
        words += "word ";
    const std::string wide_button(70, 'B');
    struct Case {
        const char *what;
        std::string text;
        std::vector<const char *> buttons;
        bool whole; // every character shows (no middle lines given way)
    };
    const Case cases[] = {
        {"a path", "No temporary file can be made in " + long_path_text(243) + "/temp/Mirelon: Permission denied",
         {"OK"}, true},
        {"a path as long as the system takes", "Cannot open " + long_path_text(4000) + ": File name too long", {"OK"}, true},
        {"words", words, {"OK", "Cancel"}, true},
        {"one long word", std::string(700, 'W'), {"OK"}, true},
        {"many lines", "First\n" + many + long_path_text(300) + " is the end", {"OK"}, false},
        {"wide buttons", "Which?", {wide_button.c_str(), wide_button.c_str(), wide_button.c_str(), wide_button.c_str()}, true},
    };
    XwFont *font = XwFontMessage;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int n = int(c.buttons.size());
        const XwBoxLayout l = XwMessageBoxLayout(c.text.c_str(), c.buttons.data(), n, 1200, 40);
        EXPECT_GE(l.x, 0);
        EXPECT_LE(l.x + l.w, XwScreenWidth);
        EXPECT_GE(l.y, 0);
        EXPECT_LE(l.y + l.h, XwScreenHeight);
        EXPECT_GE(l.button_x, 0);
        EXPECT_LE(l.button_x + (n - 1) * l.pitch + l.button_w, l.w);
        const std::string shown = XwMessageBoxText(c.text.c_str());
        std::vector<std::string> lines;
        for (size_t at = 0;;) {
            const size_t end = shown.find('\n', at);
            lines.push_back(shown.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        for (const std::string &line : lines)
            EXPECT_LE(XwGetTextWidth(font, line.c_str()) + 70 + 5, l.w) << line;
        const std::string first = c.text.substr(0, c.text.find('\n')), last = c.text.substr(c.text.rfind('\n') + 1);
        EXPECT_EQ(first.rfind(lines.front(), 0), 0u) << "the start shows first";
        EXPECT_EQ(last.size() >= lines.back().size() && last.compare(last.size() - lines.back().size(), std::string::npos,
                                                                     lines.back()) == 0,
                  true)
            << "the end shows last: " << lines.back();
        auto bare = [](std::string t) {
            t.erase(std::remove_if(t.begin(), t.end(), [](char ch) { return ch == '\n' || ch == ' '; }), t.end());
            return t;
        };
        if (c.whole)
            EXPECT_EQ(bare(shown), bare(c.text));
        else
            EXPECT_NE(std::find(lines.begin(), lines.end(), "..."), lines.end());
        // Shown: every button on the screen, the text drawn as fitted; the last button pressed.
        bool on_screen = false, drawn = false;
        xw_script().push_back([&] {
            XwWin *box = XwFindWindow(dpy_get_foreground());
            ASSERT_NE(box, nullptr);
            xw_drain();
            on_screen = true;
            for (int j = 0; j < n; j++) {
                XwWin *b = XwFindChild(box, 10001 + j);
                ASSERT_NE(b, nullptr);
                const DpyRect r = dpy_get_screen_client(b->native);
                on_screen = on_screen && r.x >= 0 && r.y >= 0 && r.x + r.w <= XwScreenWidth && r.y + r.h <= XwScreenHeight;
            }
            drawn = n > 1 || xw_box_shows(c.text.c_str());
            xw_press_box_button(n - 1);
        });
        std::vector<const char *> args = c.buttons;
        while (args.size() < 4)
            args.push_back(nullptr);
        EXPECT_EQ(XwMessageBox('!', "Long", c.text.c_str(), args[0], args[1], args[2], args[3], nullptr), n);
        EXPECT_TRUE(on_screen);
        EXPECT_TRUE(drawn);
    }
}

TEST(Widgets, APressOnAWindowTakesTheKeyboardFromTheWidgetHoldingIt)
{
    // A field, the edit part of an editable combo box and a list box hold the keyboard
    // after a click; a press on a window of the same top-level window (a docked panel
    // beside the canvas) or of another one (a floating panel) gives it back, and the
    // next character typed over that window is that window's.
    XwWin *p = xw_popup(100, 100, 400, 400);
    XwWin *near = XwCreateWindow(p, 200, 200, 150, 150, nullptr);
    XwShowWindow(near, 1);
    XwWin *far = xw_popup(600, 100, 200, 200);
    static const char *const items[] = {"10", "20", "30", nullptr};
    XwWin *field = XwCreateTextField(p, "50", 1, 10, 10, 100, 22, ON);
    XwWin *combo = XwCreateComboBox(p, items, 2, 10, 50, 100, 22, ON | WF_ALT2, 0);
    XwWin *list = XwCreateListBox(p, items, 3, 10, 90, 100, 80, ON);
    xw_drain();
    struct Case {
        const char *name;
        XwWin *widget;
    };
    const Case holders[] = {{"field", field}, {"combo", combo}, {"list", list}};
    for (const Case &h : holders)
        for (XwWin *target : {near, far}) {
            SCOPED_TRACE(std::string(h.name) + (target == near ? " near" : " far"));
            XwSetText(field, "50");
            DpyRect w = screen(h.widget);
            xw_click(w.x + 20, w.y + 8);
            settle();
            ASSERT_NE(dpy_get_focus(), p->native);
            DpyRect t = screen(target);
            xw_click(t.x + 50, t.y + 50);
            ASSERT_EQ(next_of(EV_SELECT), EV_SELECT);
            EXPECT_EQ(E.window, target); // the press itself is not lost
            settle();
            type("p");
            ASSERT_EQ(next_of('p'), 'p');
            EXPECT_EQ(E.window, target);
            char buf[XW_TEXT_SIZE];
            EXPECT_STREQ(XwGetText(field, buf), "50");
            settle();
        }
    // A press outside a modal window, which its loop drops, leaves the keyboard in its field.
    xw_click(screen(field).x + 20, screen(field).y + 8);
    settle();
    ASSERT_EQ(dpy_get_focus(), field->native);
    xw_click(screen(far).x + 50, screen(far).y + 50);
    for (int i = 0; i < 100 && XwNextEvent(p) != EV_SENTINEL; i++) {
    }
    EXPECT_EQ(dpy_get_focus(), field->native);
    close_all(far);
    close_all(p);
}

TEST(Widgets, AListHoldingTheKeyboardKeepsOnlyItsMovingKeys)
{
    // After a click in a list (a font family) the characters and the keys that do not
    // move the list, typed over another window, are that window's; the arrows still
    // move the list.
    XwWin *p = xw_popup(100, 100, 400, 400);
    XwWin *canvas = xw_popup(600, 100, 200, 200);
    static const char *const items[] = {"Serif", "Sans", "Mono", nullptr};
    XwWin *list = XwCreateListBox(p, items, 3, 10, 10, 150, 100, ON);
    xw_drain();
    DpyRect l = screen(list), c = screen(canvas);
    xw_click(l.x + 20, l.y + 3);
    ASSERT_EQ(next_of(EV_NOTIFY), EV_NOTIFY);
    settle();
    ASSERT_EQ(dpy_get_focus(), list->native);
    dpy_headless_mouse_move(c.x + 50, c.y + 50);
    xw_drain();
    struct Case {
        int vk, ch; // a key or a character
        int type;   // what the canvas gets
    };
    const Case cases[] = {{0, 'A', 'A'}, {0, ' ', ' '}, {DPY_VK_BACK, 0, KEY_BACKSPACE}, {DPY_VK_F1, 0, KEY_F1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.type);
        if (k.vk)
            key(k.vk);
        else
            dpy_headless_char(k.ch);
        ASSERT_EQ(next_of(k.type), k.type);
        EXPECT_EQ(E.window, canvas);
        settle();
    }
    EXPECT_EQ(XwGetValue(list), 0);
    key(DPY_VK_DOWN);
    ASSERT_EQ(next_of(EV_NOTIFY), EV_NOTIFY);
    EXPECT_EQ(XwGetValue(list), 1);
    close_all(canvas);
    close_all(p);
}

TEST(Menus, AMenuBarDoesNotOpenWhileAModalWindowRuns)
{
    // A press on another window's menu bar while a message box or a modal dialog's loop
    // runs opens nothing; after the loop it opens again.
    XwWin *w = XwCreateWindow(-7 + 0, 100, 100, 500, 300, count_inits);
    XwShowWindow(w, 1);
    XwSetMenuBar(w, bar_menu);
    xw_drain();
    DpyRect c = screen(w);
    menu_inits = 0;
    dpy_headless_mouse_move(c.x + 250, c.y + 150);
    xw_drain();
    xw_script().push_back([c] { xw_click(c.x + 5, c.y - 10); }); // "File"
    xw_script().push_back([] { EXPECT_EQ(menu_inits, 0); });
    xw_script().push_back([] { key(DPY_VK_ESCAPE); });
    EXPECT_EQ(XwMessageBox('?', "Modal", "Open a menu?", "Yes", "No", nullptr), 2);
    XwWin *dlg = xw_popup(150, 150, 200, 100);
    dpy_raise(dlg->native);
    xw_click(c.x + 5, c.y - 10);
    for (int i = 0; i < 100 && XwNextEvent(dlg) != EV_SENTINEL; i++) {
    }
    EXPECT_EQ(menu_inits, 0);
    close_all(dlg);
    dpy_raise(w->native);
    xw_script().push_back([] { key(DPY_VK_ESCAPE); }); // the open menu is left
    xw_click(c.x + 5, c.y - 10);
    for (int i = 0; i < 100 && XwNextEvent(0) != EV_SENTINEL; i++) {
    }
    EXPECT_GE(menu_inits, 1);
    close_all(w);
}

TEST(MessageBox, TakesTheKeysWithThePointerOverNoWindow)
{
    // At the screen's corner the box is moved onto the screen, away from the pointer, which
    // then lies over no window of the program: the keys still reach the box.
    dpy_headless_mouse_move(XwScreenWidth - 1, XwScreenHeight - 1);
    xw_drain();
    xw_script().push_back([] { key(DPY_VK_RETURN); });
    EXPECT_EQ(XwMessageBox('?', "Corner", "Go on?", "Yes", "No", nullptr), 1);
    xw_script().push_back([] { key(DPY_VK_ESCAPE); });
    EXPECT_EQ(XwMessageBox('?', "Corner", "Go on?", "Yes", "No", nullptr), 2);
}

// A label "#n" names message slot n: every menu, popup and toolbar table and every widget
// table shows the slot's text, wherever the table is built; other texts stay as they are.
TEST(Labels, SlotLabelsShowTheirTextInEveryTable)
{
    snprintf(msg_table[900], MSG_SLOT_SIZE, "%s", "Merge");
    snprintf(msg_table[901], MSG_SLOT_SIZE, "%s", "Pivot point");
    snprintf(msg_table[902], MSG_SLOT_SIZE, "%s", "Centre");
    snprintf(msg_table[903], MSG_SLOT_SIZE, "%s", "Compare with the original");
    snprintf(msg_table[904], MSG_SLOT_SIZE, "%s", "Leave");
    static XwMenuItem sub[] = {{"#902", 0, 51, 0, 0}, {nullptr, 0, 0, 0, 0}};
    static XwMenuItem popup[] = {{"#900", MI_DOTS, 50, 0, 0}, {"", 0, 0, 0, 0},  {"#901", 0, (intptr_t)sub, 0, 0},
                                 {"Plain", 0, 52, 0, 0},      {"#12x", 0, 53, 0, 0}, {"#77", MI_SWATCH, 0x123456, 0, 0},
                                 {nullptr, 0, 0, 0, 0}};
    uintptr_t h = XwBuildMenu(popup);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(dpy_menu_text(h, 0), "Merge...");
    EXPECT_EQ(dpy_menu_text(h, 2), "Pivot point");
    EXPECT_EQ(dpy_menu_text(dpy_menu_submenu(h, 2), 0), "Centre");
    EXPECT_EQ(dpy_menu_text(h, 3), "Plain");
    EXPECT_EQ(dpy_menu_text(h, 4), "#12x");                            // not a slot number
    EXPECT_EQ(dpy_menu_text(h, 1), "");                                 // a separator
    EXPECT_EQ(dpy_menu_text(h, 5), "#77");                              // a swatch shows a colour's name
    char buf[XW_MENU_TEXT];
    EXPECT_STREQ(XwGetMenuItemText(popup, 51, buf), "Centre");
    XwDestroyMenu(popup);

    XwWin *owner = xw_popup(50, 50, 800, 300);
    static const XwToolbarItem items[] = {
        {XwToolbarDesc(TB_CHECK), "#903", 1, nullptr}, {XwToolbarDesc(TB_TEXT), "#904", 2, popup},
        {XwToolbarDesc(TB_LABEL), "#900", 3, nullptr}, {XwToolbarDesc(TB_FIELD, 50), "#900", 4, nullptr},
        {0, nullptr, 0, nullptr},
    };
    XwSetToolbar(owner, items);
    char t[XW_TEXT_SIZE];
    EXPECT_STREQ(XwGetText(XwFindToolbarItem(owner, 1), t), "Compare with the original");
    EXPECT_STREQ(XwGetText(XwFindToolbarItem(owner, 2), t), "Leave");
    EXPECT_EQ(XwFindToolbarItem(owner, 2)->w, XwGetTextWidth(XwFontNormal, "Leave") + 12 + 16);
    EXPECT_STREQ(XwGetText(XwFindToolbarItem(owner, 3), t), "Merge");
    EXPECT_STREQ(XwGetText(XwFindToolbarItem(owner, 4), t), "#900"); // a field holds a value
    XwSetToolbar(owner, nullptr);

    const XwWidgetDesc table[] = {
        {WK_BUTTON, "#904", 5, 10, 10, 80, 24, ON, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, "#903", 6, 10, 40, 0, 0, ON, 0, 0, 0, 0, 0},
        {WK_LABEL, "#901", 7, 10, 70, 120, 24, ON, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "#901", 8, 10, 100, 120, 24, ON, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwCreateWidgets(owner, table, 0, 0);
    EXPECT_STREQ(XwGetText(XwFindChild(owner, 5), t), "Leave");
    EXPECT_STREQ(XwGetText(XwFindChild(owner, 6), t), "Compare with the original");
    EXPECT_EQ(XwFindChild(owner, 6)->w, XwGetTextWidth(XwFontNormal, "Compare with the original") + 20);
    EXPECT_STREQ(XwGetText(XwFindChild(owner, 7), t), "Pivot point");
    EXPECT_STREQ(XwGetText(XwFindChild(owner, 8), t), "#901");

    XwResolveMenuLabels(popup);
    EXPECT_STREQ(popup[0].text, "Merge");
    EXPECT_STREQ(sub[0].text, "Centre");
    EXPECT_STREQ(popup[5].text, "#77");
    close_all(owner);
}

// A label marked literal (a name a user or the disk gave) shows as it is written, also when
// it reads "#n"; the same label unmarked beside it still shows slot n.
TEST(Labels, LiteralLabelsShowAsWritten)
{
    char kept[MSG_SLOT_SIZE];
    memcpy(kept, msg_table[3], sizeof kept);
    snprintf(msg_table[3], MSG_SLOT_SIZE, "%s", "View");
    static XwMenuItem sub[] = {{"#3", MI_PLAIN, 61, 0, 0}, {"#3", 0, 62, 0, 0}, {nullptr, 0, 0, 0, 0}};
    static XwMenuItem popup[] = {{"#3", MI_PLAIN, 60, 0, 0},
                                 {"#3", 0, 63, 0, 0},
                                 {"#3", MI_PLAIN | MI_DOTS, 64, 0, 0},
                                 {"#3", MI_PLAIN, (intptr_t)sub, 0, 0},
                                 {nullptr, 0, 0, 0, 0}};
    uintptr_t h = XwBuildMenu(popup);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(dpy_menu_text(h, 0), "#3");
    EXPECT_EQ(dpy_menu_text(h, 1), "View");
    EXPECT_EQ(dpy_menu_text(h, 2), "#3...");
    EXPECT_EQ(dpy_menu_text(h, 3), "#3");
    EXPECT_EQ(dpy_menu_text(dpy_menu_submenu(h, 3), 0), "#3");
    EXPECT_EQ(dpy_menu_text(dpy_menu_submenu(h, 3), 1), "View");
    char buf[XW_MENU_TEXT];
    EXPECT_STREQ(XwGetMenuItemText(popup, 61, buf), "#3");
    EXPECT_STREQ(XwGetMenuItemText(popup, 62, buf), "View");
    XwDestroyMenu(popup);
    // Rewritten in place: the literal labels keep their text, and show so when built again.
    XwResolveMenuLabels(popup);
    EXPECT_STREQ(popup[0].text, "#3");
    EXPECT_STREQ(popup[1].text, "View");
    EXPECT_STREQ(popup[3].text, "#3");
    EXPECT_STREQ(sub[0].text, "#3");
    EXPECT_STREQ(sub[1].text, "View");
    h = XwBuildMenu(popup);
    EXPECT_EQ(dpy_menu_text(h, 0), "#3");
    EXPECT_EQ(dpy_menu_text(dpy_menu_submenu(h, 3), 0), "#3");
    XwDestroyMenu(popup);

    XwWin *owner = xw_popup(50, 50, 800, 300);
    static const XwToolbarItem items[] = {
        {XwToolbarDesc(TB_TEXT) | TB_PLAIN, "#3", 1, nullptr}, {XwToolbarDesc(TB_LABEL) | TB_PLAIN, "#3", 2, nullptr},
        {XwToolbarDesc(TB_CHECK) | TB_PLAIN, "#3", 3, nullptr}, {XwToolbarDesc(TB_TEXT), "#3", 4, nullptr},
        {0, nullptr, 0, nullptr},
    };
    XwSetToolbar(owner, items);
    char t[XW_TEXT_SIZE];
    for (int id : {1, 2, 3})
        EXPECT_STREQ(XwGetText(XwFindToolbarItem(owner, id), t), "#3") << id;
    EXPECT_STREQ(XwGetText(XwFindToolbarItem(owner, 4), t), "View");
    XwSetToolbar(owner, nullptr);

    const XwWidgetDesc table[] = {
        {WK_BUTTON, "#3", 5, 10, 10, 80, 24, ON | WF_PLAIN, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, "#3", 6, 10, 40, 0, 0, ON | WF_PLAIN, 0, 0, 0, 0, 0},
        {WK_LABEL, "#3", 7, 10, 70, 120, 24, ON | WF_PLAIN, 0, 0, 0, 0, 0},
        {WK_LABEL, "#3", 8, 10, 100, 120, 24, ON, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwCreateWidgets(owner, table, 0, 0);
    for (int id : {5, 6, 7})
        EXPECT_STREQ(XwGetText(XwFindChild(owner, id), t), "#3") << id;
    EXPECT_STREQ(XwGetText(XwFindChild(owner, 8), t), "View");
    close_all(owner);
    memcpy(msg_table[3], kept, sizeof kept);
}

// Every kind of control created at a negative position lies that far from the parent's right
// or bottom edge, whether made alone or from a table.
TEST(Widgets, NegativePositionsCountFromTheFarEdges)
{
    XwWin *p = xw_popup(100, 100, 400, 300);
    static const char *const items[] = {"a", "b", nullptr};
    struct Case {
        const char *what;
        std::function<XwWin *()> make;
        int x, y; // the record's position
    };
    const Case cases[] = {
        {"button", [&] { return XwCreateButton(p, "OK", 1, -100, -30, 90, 24, ON, 0); }, 300, 270},
        {"label", [&] { return XwCreateLabel(p, "L", 2, -100, 10, 90, 24, ON); }, 300, 10},
        {"colour button", [&] { return XwCreateColorButton(p, "", 3, 10, -50, 90, 24, ON, 0); }, 10, 250},
        {"check box", [&] { return XwCreateCheckBox(p, "Double", 4, 5, -25, ON, 0); }, 5, 275},
        {"text field", [&] { return XwCreateTextField(p, "", 5, -200, -60, 90, 24, ON); }, 200, 240},
        {"combo box", [&] { return XwCreateComboBox(p, items, 6, -120, -90, 90, 24, ON, 0); }, 280, 210},
        {"slider", [&] { return XwCreateSlider(p, 7, -150, 40, 100, 24, ON, 0, 10, 0); }, 250, 40},
        {"scroll bar", [&] { return XwCreateScrollBar(p, 8, -16, 0, 16, 200, ON, 0, 10, 1, 2, 0); }, 384, -1},
        {"list box", [&] { return XwCreateListBox(p, items, 9, 20, -100, 90, 60, ON); }, 19, 199},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XwWin *w = c.make();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->x, c.x);
        EXPECT_EQ(w->y, c.y);
        DpyRect r = screen(w), in = screen(p);
        EXPECT_GE(r.x, in.x);
        EXPECT_GE(r.y, in.y);
        EXPECT_LE(r.y + std::min<int>(r.h, 30), in.y + p->h);
    }
    const XwWidgetDesc table[] = {
        {WK_CHECKBOX, "Marks", 10, 5, -30, 0, 0, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, "Apply", 11, -95, -30, 90, 24, ON, 0, 0, 0, 0, 0},
        {WK_LABEL, "At", 12, 10, 10, 50, 24, ON, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwCreateWidgets(p, table, 20, 40); // the origin moves positive positions only
    EXPECT_EQ(XwFindChild(p, 10)->y, 270);
    EXPECT_EQ(XwFindChild(p, 10)->x, 25);
    EXPECT_EQ(XwFindChild(p, 11)->x, 305);
    EXPECT_EQ(XwFindChild(p, 12)->x, 30);
    EXPECT_EQ(XwFindChild(p, 12)->y, 50);
    close_all(p);
}

// The layout check finds a control outside its window, words wider than their control and
// two controls over each other, and nothing in a sound window; hidden controls do not count.
TEST(Layout, FaultsOfControlsOutsideClippedOrOverlapping)
{
    struct Case {
        const char *what;
        std::function<void(XwWin *)> make;
        int faults;
    };
    const Case cases[] = {
        {"sound", [](XwWin *p) {
             XwCreateLabel(p, "Name", 0, 5, 5, 60, 24, ON);
             XwCreateTextField(p, "", 1, 70, 5, 100, 24, ON);
             XwCreateButton(p, "OK", 2, 90, 40, 90, 24, ON, 0);
             XwCreateScrollBar(p, 3, 184, 0, 16, 100, ON, 0, 10, 1, 2, 0);
             XwCreateLabel(p, "Hidden over everything", 4, 0, 0, 200, 100, WF_ENABLED);
         }, 0},
        {"outside", [](XwWin *p) { XwCreateButton(p, "OK", 2, 150, 40, 90, 24, ON, 0); }, 1},
        {"clipped", [](XwWin *p) { XwCreateLabel(p, "A caption far too long", 0, 5, 5, 40, 24, ON); }, 1},
        {"over", [](XwWin *p) {
             XwCreateTextField(p, "", 1, 10, 10, 100, 24, ON);
             XwCreateButton(p, "OK", 2, 100, 20, 50, 24, ON, 0);
         }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XwWin *p = xw_popup(100, 100, 200, 100);
        c.make(p);
        std::vector<std::string> found;
        EXPECT_EQ(XwLayoutFaults(p, [](void *ctx, const char *f) { static_cast<std::vector<std::string> *>(ctx)->push_back(f); },
                                 &found),
                  c.faults);
        EXPECT_EQ(int(found.size()), c.faults);
        close_all(p);
    }
}

// A list box reports a double click a second time (extra 1) only when it asks for it
// (WF_ALT2), and a later press on its selected row (extra 2) only with WF_ALT1: without
// them a double click is one notification, as a single click is.
TEST(Widgets, ListBoxReportsDoubleClicksAndSecondPressesOnlyWhenAsked)
{
    const char *items[] = {"One", "Two", "Three", nullptr};
    struct Case {
        const char *what;
        uint32_t flags;
        std::vector<int> double_click, later_press; // extras of the notifications
    };
    const Case cases[] = {
        {"plain", 0, {0}, {}},
        {"WF_ALT1", WF_ALT1, {0}, {2}},
        {"WF_ALT2", WF_ALT2, {0, 1}, {}},
        {"both", WF_ALT1 | WF_ALT2, {0, 1}, {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XwWin *p = xw_popup(100, 100, 400, 400);
        XwWin *list = XwCreateListBox(p, items, 8, 10, 10, 150, 100, ON | c.flags);
        xw_drain();
        DpyRect r = screen(list);
        auto notes = [&] {
            std::vector<int> extras;
            while (next_of(EV_NOTIFY) == EV_NOTIFY) {
                EXPECT_EQ(E.window, p);
                EXPECT_EQ(E.id, 8);
                EXPECT_EQ(E.value, 2);
                extras.push_back(E.extra);
            }
            return extras;
        };
        dpy_headless_advance(1000);
        xw_click(r.x + 20, r.y + 1 + 16 * 2 + 8);
        xw_click(r.x + 20, r.y + 1 + 16 * 2 + 8);
        EXPECT_EQ(notes(), c.double_click);
        dpy_headless_advance(1000);
        xw_click(r.x + 20, r.y + 1 + 16 * 2 + 8);
        EXPECT_EQ(notes(), c.later_press);
        close_all(p);
    }
}

// A field or editable combo box that loses the keyboard reports its text as Return does
// (extra XW_TEXT_LEFT), once per change by the user: not after Return or Tab reported it,
// not when only the program set it, not when nothing was typed. A button pressed to leave
// it is reported after the text, so that it acts on what the field shows.
TEST(Widgets, AFieldLeftWithAChangedTextReportsItOnce)
{
    const char *sizes[] = {"10", "12", nullptr};
    for (bool combo : {false, true}) {
        SCOPED_TRACE(combo ? "editable combo box" : "text field");
        XwWin *p = xw_popup(100, 100, 400, 300);
        XwWin *f = combo ? XwCreateComboBox(p, sizes, 1, 10, 10, 100, 24, ON | WF_ALT2, -1)
                         : XwCreateTextField(p, "old", 1, 10, 10, 100, 24, ON);
        XwWin *other = XwCreateTextField(p, "", 2, 10, 50, 100, 24, ON);
        XwWin *ok = XwCreateButton(p, "OK", 9, 10, 90, 80, 24, ON, 0);
        xw_drain();
        // the types and extras of the reports and notifications that follow
        auto reports = [&] {
            std::vector<std::pair<int, int>> got;
            for (int i = 0; i < 1000; i++) {
                int t = XwNextEvent(-1);
                if (t == EV_SENTINEL)
                    break;
                if (t == EV_TEXTCHANGED || t == EV_NOTIFY) {
                    EXPECT_EQ(E.window, p);
                    got.push_back({E.id, t == EV_TEXTCHANGED ? E.extra : -1});
                }
            }
            return got;
        };
        using R = std::vector<std::pair<int, int>>;
        char buf[XW_TEXT_SIZE];

        xw_click_win(f);
        settle();
        type("24");
        xw_click_win(other); // another field takes the keyboard
        EXPECT_EQ(reports(), (R{{1, XW_TEXT_LEFT}}));
        EXPECT_STREQ(XwGetText(f, buf), "24");

        xw_click_win(f); // in and out again without typing
        settle();
        xw_click_win(other);
        EXPECT_EQ(reports(), R{});

        xw_click_win(f); // Return reports; leaving adds nothing
        settle();
        type("30");
        key(DPY_VK_RETURN);
        xw_click_win(other);
        EXPECT_EQ(reports(), (R{{1, 0}}));

        XwSetText(f, "40"); // the program's text is no change of the user's
        xw_click_win(f);
        settle();
        xw_click_win(other);
        EXPECT_EQ(reports(), R{});

        xw_click_win(f); // a button that takes the keyboard back comes after the text
        settle();
        type("50");
        xw_click_win(ok);
        EXPECT_EQ(reports(), (R{{1, XW_TEXT_LEFT}, {9, -1}}));
        EXPECT_STREQ(XwGetText(f, buf), "50");
        close_all(p);
    }
}
