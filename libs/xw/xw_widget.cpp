// Widgets: native controls wrapped in XwWin records, widget tables, texts and values,
// backgrounds, focus, moving and destroying, the subclass procedures and owner drawing.
#include "libs/xw/xw_internal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const uint32_t NOFOCUS = DPY_CTL_NOFOCUS; // buttons never take the keyboard focus

// Built-in icons: rows of (w + 7) / 8 bytes, least significant bit leftmost.
const uint8_t down7x5[] = {0x7F, 0x3E, 0x1C, 0x08, 0x00};
const uint8_t up7x5[] = {0x08, 0x1C, 0x3E, 0x7F, 0x00};
const uint8_t right6x16[] = {0, 0, 0, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0, 0, 0, 0};
const uint8_t down7x16[] = {0, 0, 0, 0, 0, 0, 0x7F, 0x3E, 0x1C, 0x08, 0, 0, 0, 0, 0, 0};

XwFont *gui_font()
{
    return XwLoadFont("Normal");
}

DpyFont *icon_title_font()
{
    static DpyFont *f = nullptr; // made once, shared by every list box
    if (!f)
        f = dpy_create_font("Tahoma", 0, -13);
    // If the font can't be made the default one serves, and the next call tries again.
    return f ? f : dpy_default_font();
}

XwWin *make(XwWin *parent, int kind, int id, int x, int y, int w, int h, uint32_t flags)
{
    if (!parent)
        return nullptr;
    // Builds the record alone: zeroed, and not yet among the parent's children, which is left to
    // finish. Position and size are stored in 16 bits.
    auto *win = (XwWin *)calloc(1, sizeof(XwWin));
    win->parent = parent;
    win->kind = (uint8_t)kind;
    win->id = id;
    win->flags = flags;
    win->x = (int16_t)x;
    win->y = (int16_t)y;
    win->w = (int16_t)w;
    win->h = (int16_t)h;
    win->enabled = 1;
    // The name is the parent's plus the child's number: the third child of "main" becomes
    // "main+3". The parent's part is cut at 190 characters to leave room for the number.
    snprintf(win->name, sizeof win->name, "%.190s+%d", parent->name, parent->child_count + 1);
    return win;
}

// Native part made: link, subclass, font, state.
XwWin *finish(XwWin *win, DpyWindow native, DpyProc proc, DpyFont *font = nullptr)
{
    // Without a native control the record ends here, so a constructor that gets null back must not
    // touch win again.
    if (!native) {
        free(win->range);
        free(win);
        return nullptr;
    }
    win->native = native;
    // The control's own procedure is kept in old_proc, and call_old hands it the messages the
    // toolkit doesn't take for itself.
    win->old_proc = dpy_set_proc(native, proc);
    win->dc = dpy_get_dc(native);
    dpy_control_set_font(native, font ? font : gui_font()->handle);
    xw_link_window(win);
    XwAddChild(win, win->parent);
    if (!(win->flags & WF_ENABLED))
        dpy_enable_window(native, 0);
    // XW_BIT_SHOWN is the toolkit's own note of visibility, and XwFocusNext goes by it. The
    // control is shown last, once its record is linked and its font and enabled state are set.
    if (win->flags & WF_VISIBLE) {
        win->bits |= XW_BIT_SHOWN;
        dpy_show_window(native, DPY_SW_SHOW);
    }
    return win;
}

uint32_t align_style(uint32_t flags)
{
    // Bits 8 to 10 hold the alignment: 2 is right, 4 is left, the rest centre. draw_button reads
    // the same bits for the text of a colour button.
    switch ((flags >> 8) & 7) {
    case 2: return DPY_SS_RIGHT;
    case 4: return DPY_SS_LEFT;
    default: return DPY_SS_CENTER;
    }
}

std::string decorated(const XwWin *w, const char *text)
{
    // Dots win when both flags are set. The ending becomes part of the control's text, so
    // XwGetText returns it as well.
    std::string s = text ? text : "";
    if (w->flags & WF_DOTS)
        s += " ...";
    else if (w->flags & WF_COLON)
        s += ":";
    return s;
}

void fill_list(DpyWindow native, const char *const *items)
{
    dpy_list_reset(native);
    // A null list just leaves the control empty.
    for (int i = 0; items && items[i]; i++)
        dpy_list_add(native, items[i]);
}

bool editable(const XwWin *w)
{
    // The kinds a user can type into: a text field that is not read-only and a combo box with an
    // edit part. XwFocusNext moves among these.
    return (w->kind == WK_TEXTFIELD && !(w->flags & WF_ALT1)) || (w->kind == WK_COMBOBOX && (w->flags & WF_ALT2));
}

DpyWindow make_scrollbar(XwWin *parent, int x, int y, int w, int h)
{
    // A square bar counts as vertical. xw_move_widget decides by the same h >= w test whether a
    // bar must be made anew, so the two tests must agree.
    return dpy_create_control(DPY_CTL_SCROLLBAR, parent->native, 0, h >= w ? (uint32_t)DPY_CTL_VERT : 0u, x, y, w, h, nullptr);
}

// Event save stack around native calls that report back; a full stack is handled by a
// local copy so that deep nesting never loses the program's event.
struct SavedEvent {
    XwEvent copy;
    bool pushed;
    // Members are set in the order of their declaration, so the copy is taken before XwSaveEvent
    // runs.
    SavedEvent() : copy(XwCurrentEvent), pushed(XwSaveEvent() != 0) {}
    ~SavedEvent()
    {
        if (pushed)
            XwRestoreEvent();
        else
            XwCurrentEvent = copy;
    }
};

// A negative position counts from the parent's right or bottom edge, whoever creates the control.
void from_far_edges(const XwWin *parent, int *x, int *y)
{
    if (!parent)
        return;
    // In a parent 300 wide, x -80 becomes 220. Zero stays at the near edge. The constructors call
    // this before make, so the record holds the final place.
    if (*x < 0)
        *x += parent->w;
    if (*y < 0)
        *y += parent->h;
}

} // namespace

// ---- constructors -------------------------------------------------------------

XwWin *XwCreateButton(XwWin *parent, const void *text_or_icon, int id, int x, int y, int w, int h, uint32_t flags,
                      intptr_t value)
{
    from_far_edges(parent, &x, &y);
    XwWin *win = make(parent, WK_BUTTON, id, x, y, w, h, flags);
    if (!win)
        return nullptr;
    // The native button can't draw an icon, a menu arrow or up and down arrows, so a button with
    // one of these flags is drawn by draw_button.
    bool owner = flags & (WF_ALT2 | WF_POPUP | WF_ARROWS);
    // For a button with a menu, value is the address of its item array, which stays the caller's;
    // otherwise it is the pressed state.
    if (flags & WF_POPUP) {
        win->range = (void *)value;
        win->bits |= XW_BIT_RANGE_NOT_OWNED;
    } else {
        win->value = (int32_t)value;
    }
    win->enabled = (flags & WF_GREYED) ? 0 : 1;
    if (flags & WF_SHOWN)
        win->bits |= XW_BIT_SHOWN;
    if (flags & WF_ALT2)
        win->icon = XwMakeIcon((XwIcon *)text_or_icon);
    // The control sits one pixel lower than the record and is two shorter: a button at y 4 with
    // height 26 is placed at 5 with height 24. xw_move_widget repeats these offsets.
    DpyWindow n = dpy_create_control(DPY_CTL_BUTTON, parent->native, id,
                                     (owner ? DPY_BS_OWNERDRAW : DPY_BS_PUSH) | NOFOCUS, x, y + 1, w, h - 2, nullptr);
    if (!finish(win, n, XwWidgetProc))
        return nullptr;
    // With WF_ALT2 the argument is an icon, not a string, so it must not be set as text.
    if (!(flags & WF_ALT2))
        XwSetText(win, (const char *)text_or_icon);
    if (!(flags & WF_POPUP))
        dpy_button_set_check(n, value != 0);
    return win;
}

XwWin *XwCreateLabel(XwWin *parent, const char *text, int id, int x, int y, int w, int h, uint32_t flags)
{
    from_far_edges(parent, &x, &y);
    XwWin *win = make(parent, WK_LABEL, id, x, y, w, h, flags);
    if (!win)
        return nullptr;
    // The text gets 3 pixels of air on each side, so a label 100 wide has 94 for its words;
    // room_for_text in xw_layout.cpp counts on the same 6.
    DpyWindow n = dpy_create_control(DPY_CTL_STATIC, parent->native, id, align_style(flags) | DPY_SS_NOTIFY, x + 3,
                                     y, w - 6, h, nullptr);
    if (!finish(win, n, XwWidgetProc))
        return nullptr;
    XwSetText(win, text);
    return win;
}

XwWin *XwCreateColorButton(XwWin *parent, const char *text, int id, int x, int y, int w, int h, uint32_t flags,
                           uint32_t rgb)
{
    from_far_edges(parent, &x, &y);
    XwWin *win = make(parent, WK_COLORBUTTON, id, x, y, w, h, flags);
    if (!win)
        return nullptr;
    // The colour lives in value, so XwSetValue recolours the button and draw_button reads the low
    // 24 bits.
    win->value = (int32_t)rgb;
    DpyWindow n = dpy_create_control(DPY_CTL_BUTTON, parent->native, id, DPY_BS_OWNERDRAW | NOFOCUS, x, y + 1, w,
                                     h - 2, nullptr);
    if (!finish(win, n, XwWidgetProc))
        return nullptr;
    XwSetText(win, text);
    return win;
}

XwWin *XwCreateCheckBox(XwWin *parent, const char *text, int id, int x, int y, uint32_t flags, int value)
{
    from_far_edges(parent, &x, &y);
    // The caller gives no size: the width is the text's plus 20 for the box. It is fixed here, and
    // XwSetText does not widen it for a longer text.
    int w = XwGetTextWidth(XwFontNormal, text ? text : "") + 20, h = 16;
    XwWin *win = make(parent, WK_CHECKBOX, id, x, y, w, h, flags);
    if (!win)
        return nullptr;
    win->value = value;
    DpyWindow n = dpy_create_control(DPY_CTL_BUTTON, parent->native, id,
                                     ((flags & WF_ALT1) ? DPY_BS_RADIO : DPY_BS_CHECK) | NOFOCUS, x, y + 4, w, h,
                                     nullptr);
    if (!finish(win, n, XwWidgetProc))
        return nullptr;
    XwSetText(win, text);
    dpy_button_set_check(n, value != 0);
    return win;
}

XwWin *XwCreateTextField(XwWin *parent, const char *text, int id, int x, int y, int w, int h, uint32_t flags)
{
    from_far_edges(parent, &x, &y);
    XwWin *win = make(parent, WK_TEXTFIELD, id, x, y, w, h, flags);
    if (!win)
        return nullptr;
    DpyWindow n;
    DpyProc proc;
    // A read-only field is a static control with an edge and needs just the common procedure. An
    // editable one gets XwTextFieldProc, which acts on Return, Tab and Escape.
    if (flags & WF_ALT1) {
        n = dpy_create_control(DPY_CTL_STATIC, parent->native, id, align_style(flags) | DPY_SS_EDGE, x + 3, y, w - 6,
                               h, nullptr);
        proc = XwWidgetProc;
    } else {
        n = dpy_create_control(DPY_CTL_EDIT, parent->native, id, 0, x, y, w, h, nullptr);
        proc = XwTextFieldProc;
    }
    if (!finish(win, n, proc))
        return nullptr;
    XwSetText(win, text);
    return win;
}

XwWin *XwCreateComboBox(XwWin *parent, const char *const *items, int id, int x, int y, int w, int h,
                        uint32_t flags, int selection)
{
    from_far_edges(parent, &x, &y);
    XwWin *win = make(parent, WK_COMBOBOX, id, x, y, w, h, flags);
    if (!win)
        return nullptr;
    // The native height includes the dropped list, hence the 280 added to the closed height: 26
    // becomes 306. xw_move_widget adds the same amount.
    DpyWindow n = dpy_create_control(DPY_CTL_COMBO, parent->native, id, (flags & WF_ALT2) ? (uint32_t)DPY_CBS_EDITABLE : 0u, x,
                                     y + 1, w, h + 280, nullptr);
    if (!finish(win, n, XwComboBoxProc))
        return nullptr;
    dpy_list_set_item_height(n, 16);
    fill_list(n, items);
    // The edit part is a native window without a record of its own. Its former procedure is kept
    // in its user data, where XwComboBoxProc finds it. The starting selection applies to the kind
    // without an edit part.
    if (DpyWindow edit = dpy_combo_edit(n)) {
        dpy_set_user(edit, (void *)dpy_set_proc(edit, XwComboBoxProc));
    } else {
        win->value = selection;
        dpy_list_set_sel(n, selection);
    }
    return win;
}

XwWin *XwCreateSlider(XwWin *parent, int id, int x, int y, int w, int h, uint32_t flags, int min, int max, int value)
{
    from_far_edges(parent, &x, &y);
    XwWin *win = make(parent, WK_SLIDER, id, x, y, w, h, flags);
    if (!win)
        return nullptr;
    auto *r = (XwRange *)calloc(1, sizeof(XwRange));
    *r = XwRange{min, max, 1, 1};
    win->range = r;
    win->value = value;
    DpyWindow n = dpy_create_control(DPY_CTL_TRACKBAR, parent->native, id, h >= w ? (uint32_t)DPY_CTL_VERT : 0u, x, y + 1, w,
                                     h - 2, nullptr);
    if (!finish(win, n, XwWidgetProc))
        return nullptr;
    // Native ranges start at 0, so the minimum is subtracted: 10 to 50 with value 25 becomes 0 to
    // 40 at 15. The record keeps the real numbers.
    dpy_range_set(n, max - min, 0, value - min);
    dpy_range_set_line(n, 1);
    return win;
}

void XwSetSliderRange(XwWin *s, int min, int max, int value)
{
    // The range field means different things by kind: in a button with a menu it is an item array.
    // So s must really be a slider; the test catches just a missing range.
    if (!s || !s->range)
        return;
    auto *r = (XwRange *)s->range;
    *r = XwRange{min, max, 1, r->page};
    s->value = value;
    dpy_range_set(s->native, max - min, 0, value - min);
}

XwWin *XwCreateScrollBar(XwWin *parent, int id, int x, int y, int w, int h, uint32_t flags, int min, int max,
                         int step, int page, int value)
{
    from_far_edges(parent, &x, &y);
    // The record is a pixel higher and two taller than the control: a bar asked for at y 20 with
    // height 100 is recorded as 19 and 102. The layout check takes this off again.
    XwWin *win = make(parent, WK_SCROLLBAR, id, x, y - 1, w, h + 2, flags);
    if (!win)
        return nullptr;
    auto *r = (XwRange *)calloc(1, sizeof(XwRange));
    *r = XwRange{min, max, step, page};
    win->range = r;
    win->value = value;
    // The native bar is made with id 0; the caller's id is kept in the record, where XwFindChild
    // looks.
    DpyWindow n = make_scrollbar(parent, x, y, w, h);
    if (!finish(win, n, XwWidgetProc))
        return nullptr;
    dpy_range_set(n, max - min, page, value - min);
    return win;
}

void XwSetScrollRange(XwWin *s, int min, int max, int step, int page, int value)
{
    if (!s || !s->range)
        return;
    *(XwRange *)s->range = XwRange{min, max, step, page};
    // The record keeps the real value while the control gets it less min. Step and page are both
    // replaced here, whereas XwSetSliderRange keeps the old page.
    s->value = value;
    dpy_range_set(s->native, max - min, page, value - min);
}

XwWin *XwCreateListBox(XwWin *parent, const char *const *items, int id, int x, int y, int w, int h, uint32_t flags)
{
    from_far_edges(parent, &x, &y);
    XwWin *win = make(parent, WK_LISTBOX, id, x - 1, y - 1, w + 2, h + 2, flags);
    if (!win)
        return nullptr;
    // -1 stands for no selection. Here record and control alike are one pixel larger on each side
    // than asked.
    win->value = -1;
    DpyWindow n = dpy_create_control(DPY_CTL_LIST, parent->native, id, 0, x - 1, y - 1, w + 2, h + 2, nullptr);
    if (!finish(win, n, XwWidgetProc, icon_title_font()))
        return nullptr;
    fill_list(n, items);
    return win;
}

void XwCreateWidgets(XwWin *parent, const XwWidgetDesc *t, int x0, int y0)
{
    if (!parent || !t)
        return;
    for (; t->kind; t++) {
        // A negative position counts from the far edge and must reach the constructor unchanged:
        // with x0 20, an x of -10 would otherwise turn into 10 from the left.
        int x = t->x < 0 ? t->x : x0 + t->x;
        int y = t->y < 0 ? t->y : y0 + t->y;
        // labels of buttons, check boxes and captions may name a message slot; a field's text is a value
        bool icon = t->kind == WK_BUTTON && (t->flags & WF_ALT2);
        bool label = (t->kind == WK_BUTTON && !icon) || t->kind == WK_CHECKBOX || t->kind == WK_LABEL ||
                     t->kind == WK_COLORBUTTON;
        const char *text = label && !(t->flags & WF_PLAIN) ? XwLabelText((const char *)t->text) : (const char *)t->text;
        auto list = (const char *const *)t->text;
        switch (t->kind) {
        case WK_BUTTON: XwCreateButton(parent, icon ? t->text : text, t->id, x, y, t->w, t->h, t->flags, t->value); break;
        case WK_CHECKBOX: XwCreateCheckBox(parent, text, t->id, x, y, t->flags, t->value); break;
        case WK_TEXTFIELD: {
            XwWin *f = XwCreateTextField(parent, text, t->id, x, y, t->w, t->h, t->flags);
            // A field given no text shows its number instead, so a table can state numeric fields
            // by value alone.
            if (f && !text)
                XwSetValue(f, t->value);
            break;
        }
        case WK_COMBOBOX: XwCreateComboBox(parent, list, t->id, x, y, t->w, t->h, t->flags, t->value); break;
        case WK_LABEL: XwCreateLabel(parent, text, t->id, x, y, t->w, t->h, t->flags); break;
        case WK_SLIDER: XwCreateSlider(parent, t->id, x, y, t->w, t->h, t->flags, t->min, t->max, t->value); break;
        case WK_SCROLLBAR:
            XwCreateScrollBar(parent, t->id, x, y, t->w, t->h, t->flags, t->min, t->max, t->step, t->page, t->value);
            break;
        case WK_COLORBUTTON:
            XwCreateColorButton(parent, text, t->id, x, y, t->w, t->h, t->flags, (uint32_t)t->value);
            break;
        case WK_LISTBOX: XwCreateListBox(parent, list, t->id, x, y, t->w, t->h, t->flags); break;
        default: break;
        }
    }
}

// ---- access -------------------------------------------------------------------

XwWin *XwFindChild(XwWin *win, int id)
{
    if (!win)
        return nullptr;
    // Looks at direct children and returns the first with the id; emptied slots in the array are
    // passed over.
    for (int i = 0; i < win->child_count; i++)
        if (win->children[i] && win->children[i]->id == id)
            return win->children[i];
    return nullptr;
}

static const char *native_text(XwWin *w)
{
    const char *t;
    // A combo box without an edit part shows the text of its selected entry; other controls have a
    // text of their own, and plain windows a title.
    if (w->kind == WK_COMBOBOX && !(w->flags & WF_ALT2))
        t = dpy_list_text(w->native, dpy_list_sel(w->native));
    else if (dpy_control_kind(w->native))
        t = dpy_control_text(w->native);
    else
        t = dpy_get_title(w->native);
    // A missing text, such as that of a list with nothing selected, becomes "" so callers can copy
    // the result without a test.
    return t ? t : "";
}

char *XwGetText(XwWin *w, char *buf)
{
    if (!w || !buf)
        return nullptr;
    // The buffer must hold XW_TEXT_SIZE characters, and a longer text is cut to fit.
    // XwGetWholeText returns it uncut.
    snprintf(buf, XW_TEXT_SIZE, "%s", native_text(w));
    return buf;
}

std::string XwGetWholeText(XwWin *w)
{
    return w ? native_text(w) : "";
}

void XwSetText(XwWin *w, const void *text)
{
    if (!w)
        return;
    // The native calls below may report back and overwrite XwCurrentEvent; this puts the program's
    // event back on return.
    SavedEvent keep;
    const char *s = (const char *)text;
    switch (w->kind) {
    case WK_WINDOW:
    case WK_TOOLBAR:
        dpy_set_title(w->native, s ? s : "");
        // The title also becomes the window's name, from which make derives the names of widgets
        // created later.
        snprintf(w->name, sizeof w->name, "%s", s ? s : "");
        break;
    case WK_COMBOBOX:
        // What text points to depends on the widget: a string for an editable combo box, a
        // null-ended array of strings for the other kind and for a list box.
        if (w->flags & WF_ALT2) {
            dpy_control_set_text(w->native, s);
        } else {
            auto list = (const char *const *)text;
            fill_list(w->native, list);
            // An empty list gets one blank entry, so that selecting entry 0 below has something to
            // select.
            if (dpy_list_count(w->native) == 0)
                dpy_list_add(w->native, "");
            dpy_list_set_sel(w->native, 0);
            w->value = 0;
        }
        break;
    case WK_LISTBOX:
        fill_list(w->native, (const char *const *)text);
        break;
    default:
        dpy_control_set_text(w->native, decorated(w, s).c_str());
        break;
    }
    w->bits &= (uint8_t)~XW_BIT_EDITED; // the program's text is no edit of the user
}

int XwGetValue(XwWin *w)
{
    if (!w)
        return 0;
    switch (w->kind) {
    case WK_CHECKBOX: return dpy_button_checked(w->native);
    case WK_TEXTFIELD: {
        char buf[XW_TEXT_SIZE];
        XwGetText(w, buf);
        errno = 0;
        long v = strtol(buf, nullptr, 10);
        // strtol takes the leading number, so "12abc" gives 12 and a text without digits 0. The
        // clamp keeps numbers beyond an int at its limits where long is wider.
        return (int)std::max<long>(INT_MIN, std::min<long>(INT_MAX, v));
    }
    case WK_LISTBOX: return dpy_list_sel(w->native);
    // The other kinds answer from the record, not the native control.
    default: return w->value;
    }
}

void XwSetValue(XwWin *w, intptr_t value)
{
    if (!w)
        return;
    SavedEvent keep;
    w->value = (int32_t)value;
    switch (w->kind) {
    case WK_BUTTON:
        dpy_button_set_check(w->native, value != 0);
        dpy_invalidate(w->native, nullptr);
        break;
    case WK_COLORBUTTON: dpy_invalidate(w->native, nullptr); break;
    case WK_CHECKBOX: dpy_button_set_check(w->native, value != 0); break;
    case WK_TEXTFIELD: {
        char buf[16];
        // A number is set without the dots or colon that XwSetText would add; 16 characters hold
        // the longest int, "-2147483648".
        snprintf(buf, sizeof buf, "%d", (int)value);
        dpy_control_set_text(w->native, buf);
        break;
    }
    case WK_COMBOBOX:
        // For an editable combo box value is the address of a list of texts, so the cut-down
        // number stored above means nothing and is replaced by 0.
        if (w->flags & WF_ALT2) {
            fill_list(w->native, (const char *const *)value);
            dpy_list_set_sel(w->native, 0);
            w->value = 0;
        } else {
            dpy_list_set_sel(w->native, (int)value);
        }
        break;
    case WK_SLIDER:
    case WK_SCROLLBAR:
        // The control counts from 0: with min 10, a value of 25 puts it at 15.
        if (w->range)
            dpy_range_set_pos(w->native, (int)(value - ((XwRange *)w->range)->min));
        break;
    case WK_LISTBOX: dpy_list_set_sel(w->native, (int)value); break;
    default: break;
    }
    w->bits &= (uint8_t)~XW_BIT_EDITED;
}

void XwSetBackground(XwWin *win, const uint32_t *pixels, int w, int h)
{
    if (!win)
        return;
    // The old pattern goes first, so a null or refused new one leaves the window without a
    // background.
    if (win->background) {
        free(win->background->pixels);
        free(win->background);
        win->background = nullptr;
    }
    // The product is formed in 64 bits so that large sizes can't overflow before they meet the
    // limit of 16777216 pixels. The pixels are copied, so the caller keeps its own.
    if (pixels && w > 0 && h > 0 && (int64_t)w * h <= 4096 * 4096) {
        auto *b = (XwBrush *)calloc(1, sizeof(XwBrush));
        b->pixels = (uint32_t *)malloc(sizeof(uint32_t) * (size_t)w * h);
        b->w = w;
        b->h = h;
        // the first row given is the pattern's bottom row
        for (int y = 0; y < h; y++)
            memcpy(b->pixels + (size_t)(h - 1 - y) * w, pixels + (size_t)y * w, sizeof(uint32_t) * w);
        win->background = b;
    }
    dpy_invalidate(win->native, nullptr);
}

void XwFocusNext(XwWin *w)
{
    if (!w || !w->parent)
        return;
    XwWin *p = w->parent;
    int at = -1;
    for (int i = 0; i < p->child_count; i++)
        if (p->children[i] == w)
            at = i;
    if (at < 0)
        return;
    // Searches onward from w and wraps round: from slot 3 of 5 it tries 4, 0, 1, 2 and last 3
    // itself, so a lone editable field gets the focus back.
    for (int k = 1; k <= p->child_count; k++) {
        XwWin *c = p->children[(at + k) % p->child_count];
        if (c && (c->bits & XW_BIT_SHOWN) && editable(c)) {
            XwSetFocus(c);
            return;
        }
    }
}

// ---- moving and destroying ----------------------------------------------------------

void xw_move_widget(XwWin *win, int x, int y, int w, int h)
{
    // The old shape has to be read before the record takes the new size, as it decides below
    // whether a scroll bar changes direction.
    bool was_vert = win->h >= win->w;
    win->x = (int16_t)x;
    win->y = (int16_t)y;
    win->w = (int16_t)w;
    win->h = (int16_t)h;
    DpyWindow n = win->native;
    switch (win->kind) {
    // Each case repeats the offsets its constructor used between record and control; change both
    // together, or a widget shifts when it is first moved.
    case WK_LABEL: dpy_set_client_rect(n, x + 3, y, w - 6, h); return;
    case WK_TEXTFIELD:
        if (win->flags & WF_ALT1)
            dpy_set_client_rect(n, x + 3, y, w - 6, h);
        else
            dpy_set_client_rect(n, x, y, w, h);
        return;
    case WK_BUTTON:
    case WK_COLORBUTTON:
    case WK_SLIDER: dpy_set_client_rect(n, x, y + 1, w, h - 2); return;
    // The drop-down part keeps its height when a combo box moves.
    case WK_COMBOBOX: dpy_set_client_rect(n, x, y + 1, w, h + 280); return;
    case WK_CHECKBOX: dpy_set_client_rect(n, x, y + 4, w, 16); return;
    case WK_SCROLLBAR: {
        bool vert = h >= w;
        if (vert == was_vert) {
            dpy_set_client_rect(n, x, y, w, h);
            return;
        }
        // The orientation is fixed at creation: a new control takes the old one's place.
        DpyRect pr = dpy_get_client_rect(n);
        (void)pr;
        int max = 0, page = 0;
        auto *r = (XwRange *)win->range;
        if (r) {
            max = r->max - r->min;
            page = r->page;
        }
        // Position and state are read while the old control still exists. The position already
        // counts from 0, so it passes to the new one without min.
        int pos = dpy_range_pos(n);
        bool shown = dpy_is_visible(n), enabled = dpy_is_enabled(n);
        DpyWindow m = make_scrollbar(win->parent, x, y, w, h);
        if (!m)
            return;
        dpy_range_set(m, max, page, pos);
        dpy_range_set_pos(m, pos);
        if (!enabled)
            dpy_enable_window(m, 0);
        win->old_proc = dpy_set_proc(m, XwWidgetProc);
        // The record points to the new control before the old one is destroyed, so it does not
        // hold a dead handle.
        win->native = m;
        win->dc = dpy_get_dc(m);
        dpy_destroy_window(n);
        if (shown)
            dpy_show_window(m, DPY_SW_SHOW);
        return;
    }
    default: dpy_set_client_rect(n, x, y, w, h); return;
    }
}

void xw_destroy_natives(XwWin *win)
{
    // Destroys the native menu and leaves the item array, which is the program's. An array shared
    // with another button is simply built again at its next use.
    if (win->kind == WK_BUTTON && (win->flags & WF_POPUP) && win->range)
        XwDestroyMenu((XwMenuItem *)win->range);
    if (!win->parent && win->menu) {
        // The bar is taken off the window before its native menu is destroyed.
        dpy_set_menu(win->native, 0);
        XwDestroyMenu(win->menu);
    }
    // With the parent's pointer cleared, XwFindToolbarItem finds nothing and the next XwSetToolbar
    // makes a new bar.
    if (win->kind == WK_TOOLBAR && win->parent && win->parent->toolbar == win)
        win->parent->toolbar = nullptr;
}

// ---- subclass procedures ------------------------------------------------------------

static intptr_t call_old(XwWin *w, DpyWindow native, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    // A window without a record or a former procedure falls back to the default handling, so
    // callers may pass a null w.
    return w && w->old_proc ? w->old_proc(native, msg, wp, lp) : dpy_default_proc(native, msg, wp, lp);
}

// A right press on a widget goes to the parent, which reports EV_CANCEL with the point
// still relative to the widget.
static bool right_press(XwWin *w, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    if (msg != DPY_RBUTTONDOWN || !w || !w->parent)
        return false;
    // Posted, not called, so the parent handles it after the current message. True tells the
    // caller to stop, and the native control doesn't get the press.
    dpy_post(w->parent->native, DPY_RBUTTONDOWN, wp, lp);
    return true;
}

// A list box that holds the keyboard keeps its moving keys; the characters and the other
// keys belong to the window under the pointer, as they do when no widget holds it.
static bool list_passes_key(XwWin *w, uint32_t msg, uintptr_t wp)
{
    if (!w || w->kind != WK_LISTBOX || !w->parent)
        return false;
    if (msg == DPY_CHAR || msg == DPY_KEYUP || msg == DPY_SYSKEYDOWN || msg == DPY_SYSKEYUP)
        return true;
    if (msg != DPY_KEYDOWN)
        return false;
    switch ((int)wp) {
    case DPY_VK_UP:
    case DPY_VK_DOWN:
    case DPY_VK_PRIOR:
    case DPY_VK_NEXT:
    case DPY_VK_HOME:
    case DPY_VK_END: return false;
    default: return true;
    }
}

intptr_t XwWidgetProc(DpyWindow native, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    // The record may be null: both helpers below answer false for that, and call_old uses the
    // default procedure.
    XwWin *w = XwFindWindow(native);
    if (right_press(w, msg, wp, lp))
        return 0;
    if (list_passes_key(w, msg, wp))
        return XwWindowProc(w->parent->native, msg, wp, lp);
    return call_old(w, native, msg, wp, lp);
}

static void text_done(XwWin *field, XwWin *report, int key)
{
    report->bits &= (uint8_t)~XW_BIT_EDITED; // reported: leaving the field adds nothing
    XwPostEvent(report->parent, EV_TEXTCHANGED, report->id, 0, 0);
    // Return in a field with WF_POPUP gives the keyboard back to the parent; Tab, and Return
    // elsewhere, go on to the next editable sibling.
    if (key == '\r' && (field->flags & WF_POPUP))
        XwSetFocus(field->parent);
    else
        XwFocusNext(field);
}

intptr_t XwTextFieldProc(DpyWindow native, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    XwWin *w = XwFindWindow(native);
    // Both characters finish the field and are swallowed here, so the edit control doesn't receive
    // them as input.
    if (w && msg == DPY_CHAR && (wp == '\r' || wp == '\t')) {
        text_done(w, w, (int)wp);
        return 0;
    }
    // Escape cancels just for the field in xw_inline_field; in other fields it goes on to the edit
    // control.
    if (w && w == xw_inline_field && msg == DPY_CHAR && wp == 27) {
        XwPostEvent(w->parent, EV_CANCEL, 0, 0, 0);
        return 0;
    }
    if (right_press(w, msg, wp, lp))
        return 0;
    return call_old(w, native, msg, wp, lp);
}

intptr_t XwComboBoxProc(DpyWindow native, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    // Serves two native windows: the combo box, which has a record, and its edit part, which has
    // none and is handled below through its parent.
    if (XwWin *w = XwFindWindow(native))
        return right_press(w, msg, wp, lp) ? 0 : call_old(w, native, msg, wp, lp);
    // the edit part of an editable combo box; its own procedure is in its user data
    auto old = (DpyProc)dpy_get_user(native);
    XwWin *combo = XwFindWindow(dpy_get_parent(native));
    if (combo && msg == DPY_RBUTTONDOWN) { // as a press on the combo box
        // The press is relative to the edit part, so its place in the combo box is added: with the
        // edit at 3, 3 a press at 10, 5 becomes 13, 8.
        const DpyRect at = dpy_get_client_rect(native);
        right_press(combo, msg, wp, dpy_make_lparam(dpy_lo_word(lp) + at.x, dpy_hi_word(lp) + at.y));
        return 0;
    }
    if (combo && msg == DPY_CHAR && (wp == '\r' || wp == '\t')) {
        text_done(combo, combo, (int)wp);
        return 0;
    }
    return old ? old(native, msg, wp, lp) : dpy_default_proc(native, msg, wp, lp);
}

// ---- owner drawing --------------------------------------------------------------------

uint32_t xw_label_color(uint32_t rgb)
{
    int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    // Green counts most. Pure red gives 76 and gets white text, pure green 150 and gets black;
    // grey 0x808080 gives 128, just inside white, and 0x818181 gives 129, black.
    int lum = (59 * g + 30 * r + 11 * b) / 100; // in integers: no rounding at the boundary
    return lum < 129 ? 0xFFFFFF : 0x000000;
}

static void blit_icon(DpyDC *dc, int x, int y, int w, int h, const uint8_t *bits, uint32_t fg)
{
    dpy_mono_blit(dc, x, y, w, h, bits, (w + 7) / 8, true, fg, -1);
}

static void text_line(DpyDC *dc, DpyFont *f, int x, int y, const char *t, uint32_t fg)
{
    dpy_select_font(dc, f);
    dpy_set_text_color(dc, fg);
    dpy_set_bk(dc, DPY_BK_TRANSPARENT, 0);
    dpy_text_out(dc, x, y, t, (int)strlen(t));
}

static void draw_button(XwWin *b, const DpyDrawItem *di)
{
    DpyDC *dc = di->dc;
    DpyRect r = di->rc;
    // Either the record or the native state can grey the button, so XwSetToolbarItemState sets
    // both.
    bool enabled = b->enabled && !di->disabled;
    XwFont *f = gui_font();
    int th = f->ascent + f->descent;
    uint32_t grey = dpy_sys_color(DPY_COLOR_BTNSHADOW);
    // A colour button is drawn and left here: a sunken field, a raised button that sinks while
    // pressed, or a plain black frame, each filled with the colour.
    if (b->kind == WK_COLORBUTTON) {
        uint32_t rgb = (uint32_t)b->value & 0xFFFFFF;
        if (b->flags & WF_ALT1) {
            dpy_draw_edge(dc, r.x, r.y, r.w, r.h, DPY_EDGE_SUNKEN, DPY_BF_RECT);
            dpy_fill_rect(dc, r.x + 2, r.y + 2, r.w - 4, r.h - 4, rgb);
        } else if (b->flags & WF_ALT2) {
            dpy_draw_edge(dc, r.x, r.y, r.w, r.h, di->selected ? DPY_EDGE_SUNKEN : DPY_EDGE_RAISED,
                          DPY_BF_RECT | DPY_BF_MIDDLE);
            dpy_fill_rect(dc, r.x + 2, r.y + 2, r.w - 4, r.h - 4, rgb);
        } else {
            dpy_set_pen(dc, DPY_PEN_SOLID, 0);
            dpy_frame(dc, r.x, r.y, r.w, r.h);
            dpy_fill_rect(dc, r.x + 1, r.y + 1, r.w - 2, r.h - 2, rgb);
        }
        char t[101];
        snprintf(t, sizeof t, "%s", dpy_get_title(b->native)); // at most 100 characters
        if (*t) {
            const char *fit = XwFitText(f, t, r.w - 6);
            // Measured after fitting, so that the words really drawn are aligned. In a button 100
            // wide, 40 pixels of text start at 55 when right-aligned, 5 when left and 30 when
            // centred.
            int tw = XwGetTextWidth(f, fit);
            int al = (b->flags >> 8) & 7;
            int x = al == 2 ? r.w - tw - 5 : al == 4 ? 5 : (r.w - tw) / 2;
            text_line(dc, f->handle, r.x + x, r.y + (r.h - th) / 2, fit, xw_label_color(rgb));
        }
        return;
    }
    bool arrows = b->flags & WF_ARROWS;
    // A nonzero value keeps the button sunken after release; di->selected sinks it while it is
    // held.
    bool pushed = b->value != 0 || di->selected;
    dpy_fill_rect(dc, r.x, r.y, r.w, r.h, dpy_sys_color(DPY_COLOR_BTNFACE));
    if (arrows)
        dpy_draw_edge(dc, r.x - 1, r.y - 1, r.w + 2, r.h + 2, DPY_EDGE_ETCHED, DPY_BF_RECT | DPY_BF_MIDDLE);
    else
        dpy_draw_edge(dc, r.x, r.y, r.w, r.h, pushed ? DPY_EDGE_SUNKEN : DPY_EDGE_RAISED, DPY_BF_RECT | DPY_BF_MIDDLE);
    if ((b->flags & WF_ALT2) && b->icon && b->icon->bits) {
        XwIcon *ic = b->icon;
        int y = r.y + (r.h - ic->height) / 2;
        // A disabled icon is drawn twice: a light copy one pixel right and down, then the grey one
        // over it, which looks engraved. The order matters, and the text below is done the same
        // way.
        if (!enabled)
            blit_icon(dc, r.x + 6, y + 1, ic->width, ic->height, ic->bits, dpy_sys_color(DPY_COLOR_BTNHILIGHT));
        blit_icon(dc, r.x + 5, y, ic->width, ic->height, ic->bits, enabled ? 0 : grey);
    } else {
        const char *t = dpy_get_title(b->native);
        int tw = XwGetTextWidth(f, t);
        // With a menu the text starts at the left edge, leaving the right end free for the arrow.
        int x = (b->flags & WF_POPUP) ? 5 : (r.w - tw) / 2, y = (r.h - th) / 2;
        if (!enabled)
            text_line(dc, f->handle, r.x + x + 1, r.y + y + 1, t, dpy_sys_color(DPY_COLOR_BTNHILIGHT));
        text_line(dc, f->handle, r.x + x, r.y + y, t, enabled ? 0 : grey);
    }
    uint32_t ink = enabled ? 0 : grey;
    // The arrow is 7 wide and starts 12 from the right, which leaves 5 pixels beside it. A button
    // with no menu behind it gets none.
    if ((b->flags & WF_POPUP) && !arrows && b->range)
        blit_icon(dc, r.x + r.w - 12, r.y + r.h - 16, 7, 16, down7x16, ink);
    // Value 1 draws the up arrow and 2 the down arrow; other values draw neither.
    if (arrows && (b->value == 1 || b->value == 2))
        blit_icon(dc, r.x + r.w - 12, r.y + r.h - 10, 7, 5, b->value == 1 ? up7x5 : down7x5, ink);
}

static void draw_swatch(const DpyDrawItem *di)
{
    // The item data is the address of the menu entry, as build in xw_menu.cpp handed it over when
    // appending.
    auto *it = (const XwMenuItem *)di->data;
    DpyDC *dc = di->dc;
    DpyRect r = di->rc;
    uint32_t bg = di->selected ? dpy_sys_color(DPY_COLOR_HIGHLIGHT) : dpy_sys_color(DPY_COLOR_MENU);
    uint32_t fg = di->selected ? dpy_sys_color(DPY_COLOR_HIGHLIGHTTEXT) : dpy_sys_color(DPY_COLOR_MENUTEXT);
    dpy_fill_rect(dc, r.x, r.y, r.w, r.h, bg);
    dpy_set_pen(dc, DPY_PEN_SOLID, 0);
    dpy_frame(dc, r.x, r.y + 1, 25, r.h - 2);
    // The low 24 bits of the id are the colour, filled inside the 25-pixel frame so that the black
    // outline stays.
    dpy_fill_rect(dc, r.x + 1, r.y + 2, 23, r.h - 4, (uint32_t)it->id & 0xFFFFFF);
    char t[64];
    // Short names are padded to 40 characters and long ones cut at 60, which fits the buffer with
    // its ending zero.
    snprintf(t, sizeof t, "%-40.60s", it->text ? it->text : "");
    int a, d, aw;
    dpy_font_metrics(dpy_default_font(), &a, &d, &aw);
    text_line(dc, dpy_default_font(), r.x + 28, r.y + (r.h - a - d) / 2, t, fg);
}

int xw_draw_item(const DpyDrawItem *di)
{
    if (!di)
        return 0;
    // Menu items have no XwWin record and must be told apart before the lookup below. The result
    // is 1 for a handled item and 0 for a control the toolkit doesn't know.
    if (di->type == DPY_ODT_MENU) {
        if (di->data)
            draw_swatch(di);
        return 1;
    }
    XwWin *b = XwFindWindow(di->win);
    if (!b)
        return 0;
    draw_button(b, di);
    return 1;
}

int xw_measure_item(DpyMeasureItem *mi)
{
    if (!mi || mi->type != DPY_ODT_MENU || !mi->data)
        return 0;
    auto *it = (const XwMenuItem *)mi->data;
    // Sets the width alone, from the entry's text plus 25 pixels; the height stays as it came in.
    mi->w = XwGetTextWidth(XwFontNormal, it->text ? it->text : "") + 25;
    return 1;
}

int xw_control_background(DpyDC *dc, DpyWindow control)
{
    XwWin *w = XwFindWindow(control);
    // 0 tells the caller that nothing was painted, because the control has no pattern of its own
    // from XwSetBackground.
    if (!w || !w->background || !w->background->pixels)
        return 0;
    DpyRect r = dpy_get_client_rect(control);
    dpy_fill_rect_pattern(dc, 0, 0, r.w, r.h, w->background->pixels, w->background->w, w->background->h);
    return 1;
}

const uint8_t *xw_arrow_icon_bits()
{
    // Lets the toolbar use the bitmap for its TB_ARROW items; it is static data, so the pointer
    // stays valid and must not be freed.
    return right6x16;
}
