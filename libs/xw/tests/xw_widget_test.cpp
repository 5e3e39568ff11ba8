// Widgets, menus, the toolbar, the message box and inline input, driven as a user would:
// injected clicks and keys on the headless display.
#include "libs/xw/tests/xw_fixture.h"
#include "libs/xw/xw_internal.h"

#include <cstring>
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
    xw_script().push_back([] { xw_click(5, 5); }); // outside: no choice
    xw_click_win(combo);
    EXPECT_EQ(next_of(EV_NOTIFY), 0);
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
    XwWin *p = xw_popup(100, 100, 400, 400);
    XwWin *b = XwCreateButton(p, "OK", 1, 50, 60, 80, 24, ON, 0);
    xw_drain();
    DpyRect r = screen(b);
    xw_click(r.x + 7, r.y + 5, 2);
    ASSERT_EQ(next_of(EV_CANCEL), EV_CANCEL);
    EXPECT_EQ(E.window, p);
    EXPECT_EQ(E.x, 7); // still relative to the widget
    EXPECT_EQ(E.y, 5);
    close_all(p);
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

// A double click on a list row notifies the parent a second time, with extra 1.
TEST(Widgets, ListBoxReportsADoubleClick)
{
    XwWin *p = xw_popup(100, 100, 400, 400);
    const char *items[] = {"One", "Two", "Three", nullptr};
    XwWin *list = XwCreateListBox(p, items, 8, 10, 10, 150, 100, ON);
    xw_drain();
    DpyRect r = screen(list);
    dpy_headless_advance(1000);
    xw_click(r.x + 20, r.y + 1 + 16 + 8);
    xw_click(r.x + 20, r.y + 1 + 16 + 8);
    ASSERT_EQ(next_of(EV_NOTIFY), EV_NOTIFY);
    EXPECT_EQ(E.window, p);
    EXPECT_EQ(E.id, 8);
    EXPECT_EQ(E.value, 1);
    EXPECT_EQ(E.extra, 0);
    ASSERT_EQ(next_of(EV_NOTIFY), EV_NOTIFY);
    EXPECT_EQ(E.id, 8);
    EXPECT_EQ(E.value, 1);
    EXPECT_EQ(E.extra, 1);
    EXPECT_EQ(next_of(EV_NOTIFY), 0);
    close_all(p);
}
