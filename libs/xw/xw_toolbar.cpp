// The toolbar: a 34-pixel bar of widgets built from an XwToolbarItem array, reporting
// every use of its widgets to its owner as EV_TOOLBARSELECT.
#include "libs/xw/xw_internal.h"

#include <algorithm>
#include <cstdio>

namespace {

// The bitmap belongs to xw_widget.cpp, so the bits stay null until build meets a TB_ARROW item;
// the size here must match that bitmap.
XwIcon arrow_icon{6, 16, nullptr, nullptr};

int widest(const char *const *items)
{
    // A null list, or one with no texts, gives 0.
    int w = 0;
    for (int i = 0; items && items[i]; i++)
        w = std::max(w, XwGetTextWidth(XwFontNormal, items[i]));
    return w;
}

// Slider data "min,max,value"; a malformed text keeps the defaults 0, 100, 0.
void slider_range(const void *data, int *min, int *max, int *value)
{
    *min = 0;
    *max = 100;
    *value = 0;
    int a, b, c;
    // Scanned into locals so that a half-read text such as "5,x" leaves all three defaults
    // standing.
    if (data && sscanf((const char *)data, "%d,%d,%d", &a, &b, &c) == 3) {
        *min = a;
        *max = b;
        *value = c;
    }
}

// Lays the items out from x 4, creating their widgets in bar (none when bar is null); the
// x where a next item would start.
int build(XwWin *bar, const XwToolbarItem *items)
{
    // XwToolbarWidth runs this same loop without a bar, so a change to an item's step must stay
    // outside the tests for bar, or the measured width and the real layout drift apart.
    int x = 4;
    for (const XwToolbarItem *it = items; it && it->desc; it++) {
        // The kind sits in bits 24 to 27 and the width in the low 11 bits, so a width is at most
        // 2047.
        int kind = (int)((it->desc >> 24) & 0xF), width = (int)(it->desc & 0x7FF);
        uint32_t flags = WF_VISIBLE | ((it->desc & TB_DISABLED) ? 0u : (uint32_t)WF_ENABLED);
        auto text = (const char *)it->data;
        if ((kind == TB_TEXT || kind == TB_LABEL || kind == TB_CHECK) && !(it->desc & TB_PLAIN))
            text = XwLabelText(text);
        switch (kind) {
        case TB_TEXT: {
            // A text 40 pixels wide gives a 52-pixel button, or 68 with a menu, whose arrow needs
            // the extra 16; the next item starts 2 further on. A menu on an item without text is
            // not attached.
            int w = std::max(15, XwGetTextWidth(XwFontNormal, text ? text : "") + 12);
            if (it->menu && text && *text) {
                w += 16;
                flags |= WF_POPUP;
            }
            if (bar)
                XwCreateButton(bar, text, it->id, x, 4, w, 26, flags, (flags & WF_POPUP) ? (intptr_t)it->menu : 0);
            x += w + 2;
            break;
        }
        case TB_COMBO_EDIT:
        case TB_COMBO: {
            auto list = (const char *const *)it->data;
            // The given width is a minimum: a list whose widest text is 100 pixels makes the box
            // at least 135 wide.
            int w = std::max(width, widest(list) + 35);
            if (bar)
                XwCreateComboBox(bar, list, it->id, x, 4, w, 26, flags | (kind == TB_COMBO_EDIT ? (uint32_t)WF_ALT2 : 0u), 0);
            x += w + 2;
            break;
        }
        case TB_COLOR:
            if (bar)
                XwCreateColorButton(bar, "", it->id, x, 4, 50, 26, flags | WF_ALT2, (uint32_t)(uintptr_t)it->data);
            x += 52;
            break;
        case TB_GAP: x += 5; break;
        case TB_ICON: {
            auto *icon = (XwIcon *)it->data;
            // A 16-pixel icon gives a button of 26, or 38 when a menu arrow must fit beside it.
            int w = (icon ? icon->width : 0) + (it->menu ? 22 : 10);
            if (it->menu)
                flags |= WF_POPUP;
            if (bar)
                XwCreateButton(bar, icon, it->id, x, 4, w, 26, flags | WF_ALT2, (flags & WF_POPUP) ? (intptr_t)it->menu : 0);
            x += w + 2;
            break;
        }
        case TB_ARROW:
            arrow_icon.bits = xw_arrow_icon_bits();
            // Moved 3 left to join the item before it. After a 52-pixel button at x 4 the next x
            // is 58, so the arrow spans 55 to 70 and covers that button's last pixel; the
            // following item starts at 72.
            if (bar)
                XwCreateButton(bar, &arrow_icon, it->id, x - 3, 4, 15, 26, flags | WF_ALT2, 0);
            x += 14;
            break;
        case TB_LABEL: {
            // A width of 0 means the text is measured. Unlike a button, a label adds no gap after
            // itself.
            int w = width ? width : XwGetTextWidth(XwFontNormal, text ? text : "") + 25;
            if (bar)
                XwCreateTextField(bar, text, it->id, x, 4, w, 26, flags | WF_RIGHT | WF_ALT1);
            x += w;
            break;
        }
        case TB_SLIDER: {
            int min, max, value;
            slider_range(it->data, &min, &max, &value);
            if (bar)
                XwCreateSlider(bar, it->id, x, 4, width, 26, flags, min, max, value);
            x += width + 2;
            break;
        }
        case TB_FIELD:
            if (bar)
                XwCreateTextField(bar, text, it->id, x, 4, width, 26, flags | WF_POPUP | WF_RIGHT);
            x += width + 2;
            break;
        case TB_CHECK: {
            // XwCreateCheckBox measures its own width from the text, so w here sets just where the
            // next item starts.
            int w = width ? width : XwGetTextWidth(XwFontNormal, text ? text : "") + 45;
            if (bar)
                XwCreateCheckBox(bar, text, it->id, x, 8, flags, 0);
            x += w;
            break;
        }
        default: break;
        }
        // Applies after an item of whatever kind and draws the next one 3 pixels closer.
        if (it->desc & TB_PULL_LEFT)
            x -= 3;
    }
    return x;
}

} // namespace

XwWin *XwSetToolbar(XwWin *win, const XwToolbarItem *items)
{
    if (!win)
        return nullptr;
    XwWin *bar = win->toolbar;
    // Null items remove the bar. Otherwise an existing bar is kept and only its widgets are
    // replaced, so pointers to the old widgets are dead after this call.
    if (!items) {
        if (bar)
            XwDestroyWindow(bar);
        win->toolbar = nullptr;
        return nullptr;
    }
    if (bar) {
        for (int i = 0; i < bar->child_count; i++)
            if (bar->children[i])
                XwDestroyWindow(bar->children[i]);
    } else {
        bar = XwCreateWindow(win, 0, 0, XwScreenWidth, 34, XwToolbarCallback);
        if (!bar)
            return nullptr;
        win->toolbar = bar;
        XwShowWindow(bar, 1);
    }
    XwPush(bar);
    // This kind is what makes xw_destroy_natives clear the parent's toolbar pointer when the bar
    // goes.
    bar->kind = WK_TOOLBAR;
    // The bar keeps the address of the caller's array and marks it as not its own.
    bar->range = (void *)items;
    bar->bits |= XW_BIT_RANGE_NOT_OWNED;
    build(bar, items);
    XwPop();
    return bar;
}

// With no bar, build creates nothing and just adds up the steps.
int XwToolbarWidth(const XwToolbarItem *items) { return build(nullptr, items) + 2; }

XwWin *XwFindToolbarItem(XwWin *win, int id)
{
    return win && win->toolbar ? XwFindChild(win->toolbar, id) : nullptr;
}

void XwSetToolbarItemState(XwWin *win, int id, XwToolbarState state)
{
    XwWin *w = XwFindToolbarItem(win, id);
    if (!w)
        return;
    // draw_button greys a button when either this field or the native state is off, so both are
    // set. The pressed state is stored as the value 1 or 0, and a button with a nonzero value is
    // drawn sunken.
    w->enabled = state != TBS_DISABLED;
    XwSetValue(w, (state & TBS_PRESSED) != 0);
    XwEnableWindow(w, state != TBS_DISABLED);
    dpy_invalidate(w->native, nullptr);
}

void XwShowToolbar(XwWin *win, int on)
{
    if (win && win->toolbar)
        XwShowWindow(win->toolbar, on);
}

int XwToolbarCallback(int type)
{
    XwEvent &e = XwCurrentEvent;
    XwWin *bar = e.window;
    e.type = 0;
    if (!bar)
        return 0;
    switch (type) {
    case EV_EXPOSE:
        // the classic look of a header strip: button face over an etched bottom edge
        dpy_fill_rect(bar->dc, 0, 0, XwScreenWidth, 34, dpy_sys_color(DPY_COLOR_BTNFACE));
        dpy_draw_edge(bar->dc, 0, 0, XwScreenWidth, 34, DPY_EDGE_ETCHED, DPY_BF_BOTTOM);
        return 0;
    case EV_NOTIFY:
    case EV_TEXTCHANGED:
    case EV_VALUECHANGED:
    case EV_VALUECHANGING:
        // The owner gets the widget's id and value. The last argument is 1 while a value is still
        // changing and 0 for a finished change, so costly work can wait for the 0.
        if (bar->parent)
            XwPostEvent(bar->parent, EV_TOOLBARSELECT, e.id, (int)e.value, type == EV_VALUECHANGING ? 1 : 0);
        return 0;
    default: return 0;
    }
}
