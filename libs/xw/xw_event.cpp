// Events: the window procedure that turns native messages into the current event,
// the event loop with its modal filter, posted events, timers, hot spots and grabs.
#include "libs/xw/xw_internal.h"
#include "libs/xw/xw_modal.h"
#include "libs/xw/xw_track.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/wintab/wintab.h"

XwEvent XwCurrentEvent;
DpyCursor *xw_grab_cursor = nullptr;

namespace {

struct TimerSlot {
    XwWin *win; // NULL = the main window
    int id;     // 0 = free
};
TimerSlot timer_slots[XW_TIMER_SLOTS];

int grab_depth = 0;
XwEvent save_stack[XW_SAVE_DEPTH];
int save_depth = 0;
XwHotspotRect pending_rect;

XwEvent &E = XwCurrentEvent;

bool alive(const XwWin *w)
{
    for (XwWin *p = XwMainWindow; p; p = p->next)
        if (p == w)
            return true;
    return false;
}

// The toolkit window under the pointer, looked up among all records by position.
XwWin *pointer_window(int *px, int *py)
{
    dpy_get_cursor_pos(px, py);
    for (DpyWindow n = dpy_window_from_point(*px, *py); n; n = dpy_get_parent(n))
        if (XwWin *w = XwFindWindow(n))
            return w;
    return nullptr;
}

void at_pointer(XwWin *w, int px, int py)
{
    DpyRect c = dpy_get_screen_client(w->native);
    E.window = E.pointer_window = w;
    E.time = (int32_t)dpy_message_time();
    E.root_x = px;
    E.root_y = py;
    E.x = (int16_t)(px - c.x);
    E.y = (int16_t)(py - c.y);
}

int key_code(int vk)
{
    switch (vk) {
    case DPY_VK_BACK: return KEY_BACKSPACE;
    case DPY_VK_TAB: return KEY_TAB;
    case DPY_VK_RETURN: return KEY_RETURN;
    case DPY_VK_ESCAPE: return KEY_ESCAPE;
    case DPY_VK_PRIOR: return KEY_PAGEUP;
    case DPY_VK_NEXT: return KEY_PAGEDOWN;
    case DPY_VK_END: return KEY_END;
    case DPY_VK_HOME: return KEY_HOME;
    case DPY_VK_LEFT: return KEY_LEFT;
    case DPY_VK_UP: return KEY_UP;
    case DPY_VK_RIGHT: return KEY_RIGHT;
    case DPY_VK_DOWN: return KEY_DOWN;
    case DPY_VK_INSERT: return KEY_INSERT;
    case DPY_VK_DELETE: return KEY_DELETE;
    default:
        if (vk >= DPY_VK_F1 && vk <= DPY_VK_F12)
            return KEY_F1 + (vk - DPY_VK_F1);
        return 0;
    }
}

void lock_bit(int vk, int bit)
{
    if (dpy_key_toggled(vk))
        E.state |= bit;
    else
        E.state &= ~bit;
}

intptr_t key_down(XwWin *win, uint32_t msg, uintptr_t wp, intptr_t lp, DpyWindow native)
{
    int vk = (int)wp;
    bool repeat = (lp >> 30) & 1;
    int px, py;
    XwWin *pw = pointer_window(&px, &py);
    if (msg == DPY_SYSKEYDOWN) {
        if (vk == DPY_VK_F10) {
            XwWin *t = pw ? pw : E.pointer_window;
            if (t) {
                at_pointer(t, px, py);
                E.type = KEY_F10;
            }
            return 0;
        }
        if (vk == DPY_VK_MENU) {
            if (!repeat) {
                E.state |= ST_ALT;
                if (pw) {
                    at_pointer(pw, px, py);
                    E.type = EV_MODIFIER;
                }
            }
            return 0;
        }
        return dpy_default_proc(native, msg, wp, lp);
    }
    if (vk == DPY_VK_CAPITAL || vk == DPY_VK_NUMLOCK || vk == DPY_VK_SCROLL) {
        lock_bit(DPY_VK_CAPITAL, ST_CAPSLOCK);
        lock_bit(DPY_VK_NUMLOCK, ST_NUMLOCK);
        lock_bit(DPY_VK_SCROLL, ST_SCROLLLOCK);
        return 0;
    }
    if (!pw) // the pointer over no window of ours: the window that has the keyboard
        pw = win;
    if (!pw)
        return 0;
    at_pointer(pw, px, py);
    if (vk == DPY_VK_SHIFT || vk == DPY_VK_CONTROL) {
        if (!repeat) {
            E.state |= vk == DPY_VK_SHIFT ? ST_SHIFT : ST_CTRL;
            E.type = EV_MODIFIER;
        }
        return 0;
    }
    if (int code = key_code(vk))
        E.type = code;
    return 0;
}

intptr_t key_up(uint32_t msg, uintptr_t wp, intptr_t lp, DpyWindow native)
{
    int vk = (int)wp;
    int px, py;
    XwWin *pw = pointer_window(&px, &py);
    if (msg == DPY_SYSKEYUP) {
        if (vk == DPY_VK_MENU) {
            E.state &= ~ST_ALT;
            if (pw) {
                at_pointer(pw, px, py);
                E.type = EV_MODIFIER;
            }
            return 0;
        }
        if (vk == DPY_VK_F10)
            return 0;
        return dpy_default_proc(native, msg, wp, lp);
    }
    if (vk == DPY_VK_SHIFT || vk == DPY_VK_CONTROL) {
        E.state &= vk == DPY_VK_SHIFT ? ~ST_SHIFT : ~ST_CTRL;
        if (pw) {
            at_pointer(pw, px, py);
            E.type = EV_MODIFIER;
        }
    } else if (vk == DPY_VK_SNAPSHOT && pw) {
        at_pointer(pw, px, py);
        E.type = KEY_PRINT;
    }
    return 0;
}

intptr_t dispatch_modal = 0; // the modal window of the loop dispatching a message
const DpyMsg *loop_message = nullptr; // the message a loop of ours is dispatching

// Paints of windows that their own loop draws (no callback), taken where that loop could not
// see them: by the loop of a modal window above them, a long operation's busy poll or a
// menu's tracking. Each is asked for again once a loop that delivers its events waits.
struct KeptPaint {
    XwWin *win;
    DpyRect r;
};
std::vector<KeptPaint> kept_paints;

void keep_paint(XwWin *w)
{
    DpyRect r{E.rect_x, E.rect_y, E.rect_w - 1, E.rect_h - 1};
    if (r.w <= 0 || r.h <= 0)
        r = DpyRect{0, 0, w->w, w->h};
    for (KeptPaint &k : kept_paints)
        if (k.win == w) {
            const int x = std::min(k.r.x, r.x), y = std::min(k.r.y, r.y);
            k.r = DpyRect{x, y, std::max(k.r.x + k.r.w, r.x + r.w) - x, std::max(k.r.y + k.r.h, r.y + r.h) - y};
            return;
        }
    kept_paints.push_back(KeptPaint{w, r});
}

bool in_modal(XwWin *modal, XwWin *w);

// A press on a window takes the keyboard from a widget that holds it (a field, a list):
// keys typed afterwards go to the window under the pointer and its tool again. A right
// press passed on by a widget leaves it alone, as do the field of XwInputText and a press
// outside the modal window whose loop runs (the loop drops it).
void take_keyboard(XwWin *win)
{
    const DpyWindow focus = dpy_get_focus();
    if (!focus || focus == win->native || xw_inline_field)
        return;
    if (dispatch_modal > 0 && !in_modal((XwWin *)dispatch_modal, win))
        return;
    XwWin *holder = XwFindWindow(focus);
    if (!holder) // the edit part of an editable combo box
        holder = XwFindWindow(dpy_get_parent(focus));
    if (!holder || holder->kind == WK_WINDOW || holder->kind == WK_TOOLBAR)
        return;
    int px, py;
    dpy_get_cursor_pos(&px, &py);
    if (dpy_window_from_point(px, py) != win->native)
        return;
    XwEvent keep = E;
    XwSetFocus(win);
    E = keep;
}

intptr_t mouse(XwWin *win, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    if (!win) {
        E.type = 0;
        return 0;
    }
    if (msg == DPY_LBUTTONDOWN || msg == DPY_RBUTTONDOWN || msg == DPY_MBUTTONDOWN)
        take_keyboard(win);
    switch (msg) {
    case DPY_LBUTTONDOWN: E.type = EV_SELECT; break;
    case DPY_RBUTTONDOWN: E.type = EV_CANCEL; break;
    case DPY_MBUTTONDOWN: E.type = EV_MIDDLE; break;
    case DPY_MOUSEMOVE: E.type = EV_MOVE; break;
    default: E.type = EV_BUTSTATE; break;
    }
    if (msg == DPY_LBUTTONDOWN || msg == DPY_RBUTTONDOWN || msg == DPY_MBUTTONDOWN)
        dpy_set_capture(win->native);
    else if (msg != DPY_MOUSEMOVE)
        dpy_release_capture();
    E.window = E.pointer_window = win;
    XwSetButtonState(wp);
    E.x = dpy_lo_word(lp);
    E.y = dpy_hi_word(lp);
    XwUpdateRootPosition(win->native);
    E.id = XwFindHotspot(win->hotspots);
    E.time = (int32_t)dpy_message_time();
    if (xw_tablet)
        XwTabletReadPacket();
    return 0;
}

int native_selection(XwWin *w) { return dpy_list_sel(w->native); }
int native_checked(XwWin *w) { return dpy_button_checked(w->native); }
void native_set_position(XwWin *w, int pos)
{
    if (w->kind == WK_SLIDER || w->kind == WK_SCROLLBAR)
        dpy_range_set_pos(w->native, pos);
    else
        dpy_list_set_sel(w->native, pos);
}
const char *native_item_text(XwWin *w, int i) { return dpy_list_text(w->native, i); }

// Focus gained by an editable field: its whole text is selected, so typing replaces it.
void select_all(XwWin *parent, int id)
{
    if (!parent)
        return;
    for (int i = 0; i < parent->child_count; i++) {
        XwWin *c = parent->children[i];
        if (c && c->id == id && ((c->kind == WK_TEXTFIELD && !(c->flags & WF_ALT1)) ||
                                 (c->kind == WK_COMBOBOX && (c->flags & WF_ALT2)))) {
            dpy_edit_set_sel(c->native, 0, -1);
            return;
        }
    }
}

unsigned text_reports = 0; // reports of fields that lost the keyboard, posted so far

// A field or editable combo box losing the keyboard reports the text the user changed
// since its last report, as Return does.
void report_left_text(XwWin *w)
{
    if (!(w->bits & XW_BIT_EDITED))
        return;
    w->bits &= (uint8_t)~XW_BIT_EDITED;
    XwPostEvent(w->parent, EV_TEXTCHANGED, w->id, 0, XW_TEXT_LEFT);
    text_reports++;
}

// Gives the focus back to a widget's parent. A field losing it reports at once through
// the current event, which must still describe the click or scroll that moved it.
// Returns true when a field posted its text on the way.
bool focus_parent(XwWin *parent)
{
    XwEvent keep = E;
    const unsigned before = text_reports;
    XwSetFocus(parent);
    E = keep;
    return text_reports != before;
}

intptr_t command(XwWin *win, uintptr_t wp, intptr_t lp)
{
    E.window = win;
    E.id = (int)(wp & 0xFFFF);
    E.time = (int32_t)dpy_message_time();
    E.extra = 0;
    if (lp == 0) {
        E.type = EV_MENUSELECT;
        return 0;
    }
    XwWin *w = XwFindWindow((DpyWindow)lp);
    if (!w)
        return 0;
    int note = (int)((wp >> 16) & 0xFFFF);
    E.id = w->id;
    XwWin *parent = w->parent;
    switch (w->kind) {
    case WK_TEXTFIELD:
        if (note == XW_EN_SETFOCUS || note == XW_EN_KILLFOCUS) {
            if (note == XW_EN_KILLFOCUS)
                report_left_text(w);
            XwPostEvent(parent, EV_TEXTEDIT, w->id, note == XW_EN_SETFOCUS, 0);
            E.type = 0;
        } else if (note == XW_EN_CHANGE) {
            w->bits |= XW_BIT_EDITED;
            E.type = EV_TEXTCHANGING;
        }
        break;
    case WK_COMBOBOX:
        if (note == XW_CBN_CLOSEUP) {
            XwSetFocus(parent);
        } else if (note == XW_CBN_SELCHANGE) {
            int i = native_selection(w);
            const char *t = native_item_text(w, i);
            if (t && !*t) { // an empty item is not a choice: put the selection back
                native_set_position(w, w->value);
                w->bits &= (uint8_t)~XW_BIT_EDITED;
                break;
            }
            w->bits &= (uint8_t)~XW_BIT_EDITED; // the chosen item's text is reported here
            w->value = i;
            E.value = i;
            E.type = EV_NOTIFY;
        } else if ((note == XW_CBN_SETFOCUS || note == XW_CBN_KILLFOCUS) && (w->flags & WF_ALT2)) {
            if (note == XW_CBN_KILLFOCUS)
                report_left_text(w);
            XwPostEvent(parent, EV_TEXTEDIT, w->id, note == XW_CBN_SETFOCUS, 0);
        } else if (note == XW_CBN_EDITCHANGE && (w->flags & WF_ALT2)) {
            w->bits |= XW_BIT_EDITED;
            E.type = EV_TEXTCHANGING; // the edit part's text changed, as a text field's does
        }
        break;
    case WK_LISTBOX:
        // With WF_ALT2 a double click on a row is a notification with extra 1, after the one of
        // its first click; with WF_ALT1 another press on the selected row is one with extra 2.
        if (note == XW_LBN_SELCHANGE || (note == XW_LBN_DBLCLK && (w->flags & WF_ALT2)) ||
            (note == XW_LBN_RESELECT && (w->flags & WF_ALT1))) {
            w->value = native_selection(w);
            E.value = w->value;
            E.extra = note == XW_LBN_DBLCLK ? 1 : note == XW_LBN_RESELECT ? 2 : 0;
            E.type = EV_NOTIFY;
        }
        break;
    default:
        if (note != XW_BN_CLICKED)
            break;
        if (w->kind == WK_BUTTON && (w->flags & WF_POPUP)) {
            int chosen = w->range ? XwPopupMenu((XwMenuItem *)w->range) : 0;
            if (chosen) {
                E.id = chosen;
                E.window = parent;
                E.value = 1;
                E.type = EV_NOTIFY;
            }
        } else {
            E.value = w->kind == WK_CHECKBOX ? native_checked(w) : 1;
            E.type = EV_NOTIFY;
        }
        // A field left by this click reports first: the click then acts on what it shows.
        if (focus_parent(parent) && E.type) {
            XwPostEvent(E.window, E.type, E.id, E.value, E.extra);
            E.type = 0;
        }
        break;
    }
    return 0;
}

intptr_t scroll(uintptr_t wp, intptr_t lp)
{
    XwWin *w = XwFindWindow((DpyWindow)lp);
    if (!w || !w->range)
        return 0;
    const XwRange *r = (const XwRange *)w->range;
    int code = (int)(wp & 0xFFFF), pos = (int)((wp >> 16) & 0xFFFF);
    int64_t v = w->value;
    E.type = EV_VALUECHANGING;
    switch (code) {
    case XW_SB_LINEUP: v -= r->step; break;
    case XW_SB_LINEDOWN: v += r->step; break;
    case XW_SB_PAGEUP: v -= r->page; break;
    case XW_SB_PAGEDOWN: v += r->page; break;
    case XW_SB_THUMBTRACK: v = (int64_t)r->min + pos; break;
    case XW_SB_TOP: v = r->min; break;
    case XW_SB_BOTTOM: v = r->max; break;
    case XW_SB_THUMBPOSITION:
        w->value = (int32_t)std::max<int64_t>(r->min, std::min<int64_t>(r->max, (int64_t)r->min + pos));
        E.type = 0;
        return 0;
    case XW_SB_ENDSCROLL:
        E.type = EV_VALUECHANGED;
        focus_parent(w->parent);
        break;
    default:
        E.type = 0;
        return 0;
    }
    v = std::max<int64_t>(r->min, std::min<int64_t>(r->max, v));
    w->value = (int32_t)v;
    native_set_position(w, (int)(v - r->min));
    E.value = (int32_t)v;
    E.id = w->id;
    E.window = w->parent;
    if (E.type == EV_VALUECHANGING && w->parent && w->parent->callback)
        w->parent->callback(EV_VALUECHANGING);
    return 0;
}

// Only the part to be painted again is cleared: the paint that follows draws that part
// alone, and what the window shows elsewhere stays.
void fill_background(XwWin *w)
{
    DpyRect r{0, 0, w->w, w->h};
    dpy_get_update_rect(w->native, &r);
    dpy_set_clip(w->dc, &r);
    dpy_fill_rect_pattern(w->dc, 0, 0, w->w, w->h, w->background->pixels, w->background->w, w->background->h);
    dpy_set_clip(w->dc, w->clip);
}

// A posted record names a window that may be gone since: such events are dropped.
bool take_posted(const DpyMsg &m)
{
    auto *copy = (XwEvent *)m.lparam;
    bool ok = copy && (!copy->window || alive(copy->window));
    if (ok) {
        E = *copy;
        if (E.pointer_window && !alive(E.pointer_window))
            E.pointer_window = nullptr;
    }
    delete copy;
    return ok;
}

bool is_posted(const DpyMsg &m)
{
    return m.window == 0 && m.message == DPY_APP;
}

void (*modal_hook)(int on) = nullptr;
std::vector<XwWin *> modal_windows; // whose loops run, in the order they started
bool tracking = false;              // XwTrackPointer's next wait: a drag, not a dialog

// A dialog's loop waits: it runs modally from now until its window is hidden or destroyed.
void modal_enter(intptr_t modal)
{
    auto *w = (XwWin *)modal;
    if (modal <= 0 || tracking || std::find(modal_windows.begin(), modal_windows.end(), w) != modal_windows.end())
        return;
    if (!alive(w) || w == XwMainWindow || w->parent || dpy_frame_kind(w->native) == DPY_FRAME_TOOL ||
        !dpy_is_visible(w->native))
        return;
    modal_windows.push_back(w);
    if (modal_hook)
        modal_hook(1);
}

bool in_modal(XwWin *modal, XwWin *w)
{
    return w == modal || XwIsDescendant(modal, w);
}

// Asks again for the kept paints of the windows whose events a loop of `modal` delivers.
void repaint_kept(intptr_t modal)
{
    for (size_t i = 0; i < kept_paints.size();) {
        const KeptPaint k = kept_paints[i];
        if (modal > 0 && !in_modal((XwWin *)modal, k.win)) {
            i++;
            continue;
        }
        kept_paints.erase(kept_paints.begin() + long(i));
        dpy_invalidate(k.win->native, &k.r);
    }
}

// A paint of a window that a modal loop does not own: painted all the same, by the window's
// callback, or kept for the window's own loop.
bool paints_beside(intptr_t modal)
{
    if (modal <= 0 || !E.window || in_modal((XwWin *)modal, E.window) ||
        (E.type != EV_EXPOSE && E.type != EV_CONFIG))
        return false;
    if (!E.window->callback && E.type == EV_EXPOSE)
        keep_paint(E.window);
    return E.window->callback != nullptr;
}

// While a modal window's loop runs, the menu bars of the other windows do not open.
bool menu_bar_refused(intptr_t modal, const DpyMsg &m)
{
    return modal > 0 && m.message == DPY_NCLBUTTONDOWN && !in_modal((XwWin *)modal, XwFindWindow(m.window));
}

// One message taken from the queue, as the event loops handle it.
int handle_one(const DpyMsg &m, intptr_t modal, int dispatch)
{
    if (m.message == DPY_QUIT)
        exit(0);
    if (is_posted(m)) {
        if (m.wparam != XW_POST_TAG || !take_posted(m))
            return 0;
    } else if (m.message >= DPY_APP || menu_bar_refused(modal, m)) {
        return 0;
    } else {
        const intptr_t outer = dispatch_modal;
        const DpyMsg *outer_message = loop_message;
        dispatch_modal = modal;
        loop_message = &m;
        dpy_dispatch(&m);
        dispatch_modal = outer;
        loop_message = outer_message;
    }
    if (E.type == 0)
        return 0;
    XwWin *mw = modal > 0 ? (XwWin *)modal : nullptr;
    if (!mw || in_modal(mw, E.window) || (dispatch && paints_beside(modal))) {
        if (dispatch && E.window && E.window->callback)
            E.type = E.window->callback(E.type);
    } else if (E.type == EV_SELECT) {
        XwBeep(-1, 200);
    }
    return E.type;
}

// One message without waiting; *took tells whether there was one.
int poll_one(intptr_t modal, int dispatch, bool *took)
{
    E.type = 0;
    DpyMsg m;
    *took = dpy_peek_message(&m) != 0;
    if (!*took)
        return 0;
    return handle_one(m, modal, dispatch);
}

std::vector<DpyMsg> held_input; // XwPollBusy's, in the order it came

} // namespace

intptr_t XwWindowProc(DpyWindow native, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    XwWin *win = XwFindWindow(native);
    switch (msg) {
    case DPY_MOVE:
    case DPY_SIZE: {
        if (!win || (msg == DPY_MOVE && win->parent))
            break;
        if (dpy_is_minimized(native) || (msg == DPY_SIZE && wp == DPY_SIZE_MINIMIZED))
            return 0;
        if (win == XwMainWindow)
            xw_refresh_placement();
        DpyRect f = dpy_get_frame_rect(native);
        DpyRect c = dpy_get_client_rect(native);
        win->x = (int16_t)(f.x + win->frame_dx);
        win->y = (int16_t)(f.y + win->frame_dy);
        win->w = (int16_t)c.w;
        win->h = (int16_t)c.h;
        E.rect_x = win->x;
        E.rect_y = win->y;
        E.window = win;
        E.type = EV_CONFIG;
        if (win->callback)
            win->callback(EV_CONFIG);
        return 0;
    }
    case DPY_PAINT: {
        if (!win)
            break;
        if (dpy_is_minimized(native))
            return 0;
        DpyRect r{0, 0, 0, 0};
        dpy_get_update_rect(native, &r);
        dpy_validate(native);
        E.window = win;
        E.rect_x = r.x;
        E.rect_y = r.y;
        E.rect_w = r.w + 1; // right - left + 1 of an end-exclusive rectangle
        E.rect_h = r.h + 1;
        E.value = 0;
        E.type = EV_EXPOSE;
        if (win->callback)
            win->callback(EV_EXPOSE);
        else if (!loop_message || loop_message->window != native || loop_message->message != DPY_PAINT)
            keep_paint(win); // a loop of the window system's took it (a menu's): ours never sees it
        return 0;
    }
    case DPY_CLOSE:
        E.window = win;
        E.type = win ? EV_KILLWIN : 0;
        return 0;
    case DPY_ERASEBKGND:
        if (win && win->background && win->background->pixels) {
            fill_background(win);
            return 1;
        }
        break;
    case DPY_SETCURSOR:
        if (xw_grab_cursor) {
            dpy_use_cursor(xw_grab_cursor);
            return 1;
        }
        if (win && win->cursor) {
            dpy_use_cursor(win->cursor);
            return 1;
        }
        break;
    case DPY_GETMINMAXINFO:
        if (win && lp) {
            auto *mm = (DpyMinMax *)lp;
            if (win->min_w)
                mm->min_track_w = win->min_w;
            if (win->min_h)
                mm->min_track_h = win->min_h;
            if (win->max_w)
                mm->max_w = mm->max_track_w = win->max_w;
            if (win->max_h)
                mm->max_h = mm->max_track_h = win->max_h;
            return 0;
        }
        break;
    case DPY_MOUSEMOVE:
    case DPY_LBUTTONDOWN:
    case DPY_LBUTTONUP:
    case DPY_RBUTTONDOWN:
    case DPY_RBUTTONUP:
    case DPY_MBUTTONDOWN:
    case DPY_MBUTTONUP:
        return mouse(win, msg, wp, lp);
    case DPY_KEYDOWN:
    case DPY_SYSKEYDOWN:
        return key_down(win, msg, wp, lp, native);
    case DPY_KEYUP:
    case DPY_SYSKEYUP:
        return key_up(msg, wp, lp, native);
    case DPY_CHAR: {
        int px, py;
        XwWin *pw = pointer_window(&px, &py);
        if (!pw)
            pw = win;
        if (pw) {
            at_pointer(pw, px, py);
            E.type = (int)(wp & 0xFF);
        }
        return 0;
    }
    case DPY_COMMAND:
        if (win)
            return command(win, wp, lp);
        break;
    case DPY_HSCROLL:
    case DPY_VSCROLL:
        return scroll(wp, lp);
    case DPY_INITMENUPOPUP:
        if (win) {
            E.window = win;
            E.value = (intptr_t)XwFindMenuByHandle(win->menu, wp);
            E.type = EV_MENUINIT;
            if (win->callback)
                win->callback(EV_MENUINIT);
            return 0;
        }
        break;
    case DPY_DRAWITEM:
        return xw_draw_item((const DpyDrawItem *)lp);
    case DPY_MEASUREITEM:
        return xw_measure_item((DpyMeasureItem *)lp);
    case DPY_CTLCOLOR:
        return xw_control_background((DpyDC *)wp, (DpyWindow)lp);
    case DPY_ACTIVATE:
        if (xw_tablet && wp)
            wt_overlap_top(xw_tablet);
        break;
    default:
        break;
    }
    return dpy_default_proc(native, msg, wp, lp);
}

int XwNextEvent(intptr_t modal)
{
    modal_enter(modal);
    repaint_kept(modal);
    tracking = false; // only this wait, not loops nested in the callbacks it calls
    for (;;) {
        E.type = 0;
        DpyMsg m;
        if (!dpy_get_message(&m))
            exit(0);
        if (is_posted(m)) {
            if (m.wparam != XW_POST_TAG || !take_posted(m))
                continue;
        } else if (m.message >= DPY_APP) {
            continue;
        } else if (m.message == DPY_TIMER) {
            TimerSlot *slot = nullptr;
            for (TimerSlot &s : timer_slots)
                if (s.id && (uintptr_t)s.id == m.wparam) {
                    slot = &s;
                    break;
                }
            if (!slot) {
                dpy_dispatch(&m);
                continue;
            }
            XwWin *w = slot->win ? slot->win : XwMainWindow;
            E.window = w;
            E.type = EV_TIMER;
            E.value = slot->id;
            E.time = (int32_t)m.time;
            if (!w || !w->callback)
                return EV_TIMER;
            w->callback(EV_TIMER);
            continue;
        } else if (menu_bar_refused(modal, m)) {
            continue;
        } else {
            const intptr_t outer = dispatch_modal;
            const DpyMsg *outer_message = loop_message;
            dispatch_modal = modal;
            loop_message = &m;
            dpy_dispatch(&m);
            dispatch_modal = outer;
            loop_message = outer_message;
        }
        if (E.type == 0)
            continue;
        if (E.type == EV_TEXTEDIT && E.value == 1)
            select_all(E.window, E.id);
        // Another window's input stays out of a modal loop; its paints do not.
        if (modal > 0 && !in_modal((XwWin *)modal, E.window) && !paints_beside(modal)) {
            if (E.type == EV_SELECT || E.type == EV_KILLWIN)
                continue;
            return E.type;
        }
        if (modal == -1 || !E.window || !E.window->callback)
            return E.type;
        XwWin *w = E.window;
        // A full window stack (a program pushing without popping) must not unbalance it.
        XwWin *saved = XwCurrentWindow;
        bool pushed = xw_try_push(nullptr);
        XwCurrentWindow = nullptr;
        int r = w->callback(E.type);
        if (pushed)
            XwPop();
        else
            XwCurrentWindow = saved && alive(saved) ? saved : nullptr;
        E.type = r;
        if (r == EV_CONFIG || r == EV_EXPOSE)
            continue;
        return r;
    }
}

void xw_modal_forget(XwWin *win)
{
    kept_paints.erase(std::remove_if(kept_paints.begin(), kept_paints.end(),
                                     [win](const KeptPaint &k) { return k.win == win; }),
                      kept_paints.end());
    auto it = std::find(modal_windows.begin(), modal_windows.end(), win);
    if (it == modal_windows.end())
        return;
    modal_windows.erase(it);
    if (modal_hook)
        modal_hook(0);
}

void XwSetModalHook(void (*hook)(int on))
{
    modal_hook = hook;
}

int XwModalDepth()
{
    return int(modal_windows.size());
}

int XwPollEvent(intptr_t modal, int dispatch)
{
    repaint_kept(modal);
    bool took;
    return poll_one(modal, dispatch, &took);
}

int XwPollBusy(XwWin *cancel, int *x, int *y)
{
    E.type = 0;
    DpyMsg m;
    if (!dpy_peek_message(&m))
        return 0;
    if (!dpy_is_input(m.message) && m.message != DPY_NCLBUTTONDOWN) {
        if (handle_one(m, 0, 1) == EV_EXPOSE && E.window && !E.window->callback)
            keep_paint(E.window); // the loop that draws it waits further out
        return 1;
    }
    if (cancel && m.message == DPY_KEYDOWN && m.wparam == DPY_VK_ESCAPE)
        return KEY_ESCAPE;
    if (cancel && m.message == DPY_LBUTTONDOWN && m.window == cancel->native) {
        *x = dpy_lo_word(m.lparam);
        *y = dpy_hi_word(m.lparam);
        return EV_SELECT;
    }
    // Only the last of a run of moves matters once the work is done.
    if (m.message == DPY_MOUSEMOVE && !held_input.empty() && held_input.back().message == DPY_MOUSEMOVE &&
        held_input.back().window == m.window)
        held_input.back() = m;
    else
        held_input.push_back(m);
    return 1;
}

void XwReleaseInput()
{
    if (held_input.empty())
        return;
    dpy_requeue(held_input.data(), held_input.size());
    held_input.clear();
}

void XwFlushEvents()
{
    dpy_discard_input();
}

void XwFlushEvents(intptr_t modal, int dispatch)
{
    bool took = true;
    for (int guard = 0; took && guard < 100000; guard++)
        poll_one(modal, dispatch, &took);
}

int XwWaitEvent()
{
    for (;;) {
        int t = XwNextEvent(-1);
        if (t == EV_TIMER && E.window && E.window->callback)
            continue;
        return t;
    }
}

void XwPostEvent(XwWin *win, int type, int id, int value, int extra)
{
    auto *copy = new XwEvent(E);
    copy->window = win;
    copy->type = type;
    copy->id = id;
    copy->value = value;
    copy->extra = extra;
    if (!dpy_post(0, DPY_APP, XW_POST_TAG, (intptr_t)copy))
        delete copy;
}

// ---- timers ----------------------------------------------------------------------

static DpyWindow timer_native(XwWin *win)
{
    XwWin *w = win ? win : XwMainWindow;
    return w ? w->native : 0;
}

int XwSetTimer(XwWin *win, int id, int ms)
{
    if (id == 0) {
        for (TimerSlot &s : timer_slots)
            if (s.id && s.win == win) {
                dpy_kill_timer(timer_native(win), (uintptr_t)s.id);
                s = TimerSlot{nullptr, 0};
            }
        return 1;
    }
    TimerSlot *found = nullptr, *free_slot = nullptr;
    for (TimerSlot &s : timer_slots) {
        if (s.id == id && s.win == win && !found)
            found = &s;
        if (!s.id && !free_slot)
            free_slot = &s;
    }
    if (!found) {
        if (ms <= 0)
            return 1;
        if (!free_slot) // every slot is taken: refuse rather than lose a running timer
            return 0;
        found = free_slot;
    } else {
        dpy_kill_timer(timer_native(win), (uintptr_t)found->id);
        if (ms <= 0) {
            *found = TimerSlot{nullptr, 0};
            return 1;
        }
    }
    *found = TimerSlot{win, id};
    dpy_set_timer(timer_native(win), (uintptr_t)id, (uint32_t)ms);
    return 1;
}

void xw_timers_forget(XwWin *win)
{
    for (TimerSlot &s : timer_slots)
        if (s.id && (s.win == win || (!s.win && win == XwMainWindow))) {
            dpy_kill_timer(win->native, (uintptr_t)s.id);
            s = TimerSlot{nullptr, 0};
        }
}

int XwIsDoubleClick(int32_t *last_time)
{
    static int32_t prev_id = INT_MIN;
    int r = E.id == prev_id && (uint32_t)(E.time - *last_time) < 220u;
    *last_time = E.time;
    prev_id = E.id;
    return r;
}

int XwIsPointerIn(int x, int y, int w, int h)
{
    return x < E.x && E.x < x + w && y < E.y && E.y < y + h;
}

// ---- hot spots -------------------------------------------------------------------

void XwFreeHotspots(XwHotspotList *list)
{
    if (!list)
        return;
    free(list->items);
    free(list);
}

void XwHotspot(int op, int x, int y, int w, int h)
{
    XwWin *win = XwCurrentWindow;
    if (!win)
        return;
    if (op == 3) {
        XwFreeHotspots(win->hotspots);
        auto *l = (XwHotspotList *)calloc(1, sizeof(XwHotspotList));
        l->items = (XwHotspotRect *)calloc(10, sizeof(XwHotspotRect));
        l->owner = win;
        l->cap = 10;
        win->hotspots = l;
        return;
    }
    if (op == 4) {
        if (win->hotspots)
            win->hotspots->cap = -1;
        return;
    }
    pending_rect = XwHotspotRect{(int16_t)x, (int16_t)y, (int16_t)w, (int16_t)h, 0};
    XwAddHotspot(win->hotspots, op);
}

void XwAddHotspot(XwHotspotList *list, int value)
{
    if (!list || list->cap < 0)
        return;
    if (list->count >= list->cap) {
        if (list->cap > INT16_MAX - 10)
            return;
        int cap = list->cap + 10;
        auto *n = (XwHotspotRect *)realloc(list->items, sizeof(XwHotspotRect) * cap);
        if (!n)
            return;
        list->items = n;
        list->cap = (int16_t)cap;
    }
    XwHotspotRect r = pending_rect;
    r.value = (int16_t)value;
    list->items[list->count++] = r;
}

int XwFindHotspot(XwHotspotList *list)
{
    if (!list || list->owner != E.window)
        return 0;
    for (int i = list->count - 1; i >= 0; i--) {
        const XwHotspotRect &r = list->items[i];
        if (r.x < E.x && E.x < r.x + r.w && r.y < E.y && E.y < r.y + r.h) {
            if (r.value == 0)
                return 0;
            E.rect_x = r.x;
            E.rect_y = r.y;
            E.rect_w = r.w;
            E.rect_h = r.h;
            return i + 1;
        }
    }
    return 0;
}

// ---- pointer, state, beep --------------------------------------------------------

void XwGrabPointer(XwWin *win, int slot)
{
    if (!win)
        return;
    dpy_set_capture(win->native);
    grab_depth++;
    xw_grab_cursor = XwCursorSlot(slot);
    dpy_use_cursor(xw_grab_cursor);
}

void XwUngrabPointer()
{
    if (grab_depth > 0)
        grab_depth--;
    dpy_release_capture();
    if (grab_depth == 0) {
        xw_grab_cursor = nullptr;
        dpy_refresh_cursor();
    }
}

int XwGetGrabDepth()
{
    return grab_depth;
}

int XwTrackPointer(XwWin *win, int slot, const std::function<bool(int type)> &step, intptr_t modal)
{
    if (!win || !alive(win))
        return 0;
    XwGrabPointer(win, slot);
    int released = 0;
    for (;;) {
        tracking = true;
        int t = XwNextEvent(modal ? modal : (intptr_t)win);
        if (t == EV_KILLWIN || t == EV_QUITAPP || t == EV_SELECT || !alive(win))
            break;
        bool up = !(E.state & ST_LEFT);
        if (t != EV_MOVE && t != EV_BUTSTATE) {
            if (up && t != EV_TIMER) { // a release the window's callback took for itself
                released = 1;
                break;
            }
            continue;
        }
        if (t == EV_MOVE && up) { // the release went elsewhere
            released = 1;
            break;
        }
        if (t == EV_BUTSTATE && !up)
            continue; // another button let go
        if (!step(t))
            break;
        if (t == EV_BUTSTATE) {
            released = 1;
            break;
        }
    }
    XwUngrabPointer();
    return released;
}

void XwUpdateRootPosition(DpyWindow native)
{
    DpyRect c = dpy_get_screen_client(native);
    E.root_x = c.x + E.x;
    E.root_y = c.y + E.y;
}

void XwSetRootPosition(XwWin *win, int x, int y)
{
    if (!win)
        return;
    E.root_x = win->x + x;
    E.root_y = win->y + y;
}

void XwSetButtonState(uintptr_t mk)
{
    E.state &= ~(ST_LEFT | ST_RIGHT | ST_MIDDLE | ST_SHIFT | ST_CTRL);
    if (mk & DPY_MK_LBUTTON)
        E.state |= ST_LEFT;
    if (mk & DPY_MK_RBUTTON)
        E.state |= ST_RIGHT;
    if (mk & DPY_MK_MBUTTON)
        E.state |= ST_MIDDLE;
    if (mk & DPY_MK_SHIFT)
        E.state |= ST_SHIFT;
    if (mk & DPY_MK_CONTROL)
        E.state |= ST_CTRL;
}

void XwBeep(int frequency, int ms)
{
    dpy_beep(frequency, ms);
}

int XwSaveEvent()
{
    if (save_depth >= XW_SAVE_DEPTH)
        return 0;
    save_stack[save_depth++] = E;
    return 1;
}

void XwRestoreEvent()
{
    if (save_depth > 0)
        E = save_stack[--save_depth];
}
