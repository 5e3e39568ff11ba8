// The selection bar over the main toolbar while a command collects colours, and the
// one-line dialog for a typed colour code.
#include "varonte/colourtools/color_code.h"
#include "varonte/colourtools/colsel.h"
#include "varonte/colourtools/palwin.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"

#include <algorithm>
#include <cstring>

namespace {

// Shows a bar in place of the main toolbar while a command collects colours, and separately runs a
// small modal loop that reads one typed colour code. The bar's state sits in one static record
// whose window pointer doubles as the open flag. Opening empties the shared colour list, hides the
// toolbar, builds the controls and switches the palette window to selecting; closing undoes the
// toolbar and palette changes from the saved values. Layout is kept apart from painting, so a
// redraw moves the buttons only after the main window's width has changed.
struct Bar {
    XwWin *win;
    int options;
    int saved_mode;
    int caption_w;
    int strip_end;
    int width; // the main window's width the bar was laid out for
};
Bar bar;

int main_width()
{
    XwWin *m = ui_state.main_window;
    return m ? dpy_get_client_rect(m->native).w : 0;
}

int bar_callback(int type) { return colsel_bar_proc(type); }

// Buttons 90 (Cancel) and 190 (OK) pixels from the right; the strip ends before them.
void place(int width)
{
    bar.width = width;
    // With a width of 1000 the strip ends at 905, or at 805 when OK is shown; the buttons start at
    // 910 and 810, so 5 pixels stay free before them.
    bar.strip_end = width - 95 - ((bar.options & COLSEL_BAR_OK) ? 100 : 0);
    XwMoveWindow(bar.win, 0, 0, width, COLSEL_BAR_H);
    if (XwWin *b = XwFindChild(bar.win, COLSEL_CANCEL_ID))
        XwMoveWindow(b, width - 90, (COLSEL_BAR_H - 24) / 2, 85, 24);
    if (XwWin *b = XwFindChild(bar.win, COLSEL_OK_ID))
        XwMoveWindow(b, width - 190, (COLSEL_BAR_H - 24) / 2, 90, 24);
}

void draw()
{
    if (!bar.win)
        return;
    XwPush(bar.win);
    const int x0 = bar.caption_w + 3, x1 = bar.strip_end;
    // Wipes the old swatches first, since the list may have become shorter. A window too narrow
    // for the caption and buttons gives x1 <= x0 and nothing to wipe.
    if (x1 > x0)
        XwFillRect(x0, 0, x1 - x0, COLSEL_BAR_H - 1, dpy_sys_color(DPY_COLOR_BTNFACE));
    ColselStrip s = colsel_strip_layout(x0, x1, COLSEL_BAR_H, colsel.items);
    if (s.bands) {
        XwSetColor(0x000000);
        XwDrawRect(s.frame.x, s.frame.y, s.frame.w, s.frame.h);
    }
    for (const ColselRect &r : s.rects) {
        // The separator must be tested before the colour lookups, because its value is a marker
        // and not a palette index.
        if (r.item == COLSEL_SEPARATOR)
            XwFillRect(r.x, r.y, r.w, r.h, 0x000000);
        else if (s.bands)
            XwFillRect(r.x, r.y, r.w, r.h, colsel_item_rgb(r.item));
        else
            palwin_draw_swatch(r.x, r.y, r.w, r.h, colsel_item_rgb(r.item));
    }
    XwPop();
}

} // namespace

XwWin *colsel_bar_window() { return bar.win; }

int colsel_bar_proc(int request, const char *caption, int options)
{
    const XwEvent &e = XwCurrentEvent;
    switch (request) {
    case 3: {
        XwWin *m = ui_state.main_window;
        // A second open while the bar is up returns here, so the colours collected so far and the
        // saved palette mode survive.
        if (bar.win || !m)
            return 0;
        colsel.items.clear();
        // The marks mirror the items; left set, they would still report indices of the emptied
        // list as listed.
        std::fill(colsel.marks.begin(), colsel.marks.end(), 0);
        XwShowToolbar(m, 0);
        bar.options = options;
        const int width = main_width();
        bar.win = XwCreateWindow(m, 0, 0, width, COLSEL_BAR_H, bar_callback);
        if (!bar.win) {
            // The toolbar was hidden before the window existed, so a failed creation has to bring
            // it back.
            XwShowToolbar(m, 1);
            return 0;
        }
        const char *text = caption ? caption : "";
        bar.caption_w = XwGetTextWidth(XwFontNormal, text) + 20;
        const uint32_t on = WF_VISIBLE | WF_ENABLED;
        XwCreateLabel(bar.win, text, COLSEL_CAPTION_ID, 0, (COLSEL_BAR_H - 24) / 2, bar.caption_w, 24,
                      on | WF_CENTER);
        // The zero position is provisional: place() below puts both buttons where the width
        // demands.
        XwCreateButton(bar.win, msg_text(41), COLSEL_CANCEL_ID, 0, 0, 85, 24, on, 0);
        if (options & COLSEL_BAR_OK)
            XwCreateButton(bar.win, msg_text(52), COLSEL_OK_ID, 0, 0, 90, 24, on, 0);
        place(width);
        XwShowWindow(bar.win, 1);
        if (options & COLSEL_BAR_PANEL)
            palwin_proc(3);
        // Read after the panel has been opened and before the mode is changed, so that closing
        // restores the mode in force at this point.
        bar.saved_mode = palwin_get_mode();
        palwin_set_mode(PALWIN_SELECTING);
        draw();
        return 0;
    }
    case 4:
        if (!bar.win)
            return 0;
        XwDestroyWindow(bar.win);
        // Clearing the pointer marks the bar as closed for the later requests. The collected items
        // are left alone, so they can still be read after closing.
        bar.win = nullptr;
        if (ui_state.main_window)
            XwShowToolbar(ui_state.main_window, 1);
        palwin_set_mode(bar.saved_mode);
        if (bar.options & COLSEL_BAR_PANEL)
            palwin_proc(4);
        return 0;
    case 5:
    case EV_EXPOSE:
        if (!bar.win)
            return request == EV_EXPOSE ? EV_EXPOSE : 0;
        if (main_width() != bar.width)
            place(main_width());
        draw();
        return request == EV_EXPOSE ? EV_EXPOSE : 0;
    case 6:
        draw();
        return 0;
    case EV_NOTIFY:
        if (e.id == COLSEL_OK_ID)
            return EV_APP_SELECTION_DONE;
        if (e.id == COLSEL_CANCEL_ID)
            command_set(0, 1);
        return 0;
    default:
        // Window events not handled here pass through to the caller unchanged, while unknown
        // request numbers give 0.
        return request >= EV_CONFIG ? request : 0;
    }
}

int color_code_dialog(int *r, int *g, int *b)
{
    if (!r || !g || !b)
        return 0;
    // Remembered because the dialog takes over as current window; it is set again once the dialog
    // is gone.
    XwWin *saved = XwCurrentWindow;
    const char *label = msg_text(279);
    const int lw = XwGetTextWidth(XwFontNormal, label);
    // The field starts at lw + 15 and is 70 wide, so it ends at lw + 85 and leaves a 10-pixel
    // margin on the right.
    const int w = lw + 95, h = 34;
    int px, py;
    dpy_get_cursor_pos(&px, &py);
    XwWin *dlg = XwCreateWindow(intptr_t(int(XWS_DIALOG) + int(XWS_SYSMENU) - 256), px - w / 2, py - h / 2, w, h,
                                nullptr);
    if (!dlg)
        return 0;
    const uint32_t on = WF_VISIBLE | WF_ENABLED;
    XwCreateLabel(dlg, label, 0, 5, 5, lw + 7, 24, on); // a label's text sits 3 pixels in from each side
    XwWin *field = XwCreateTextField(dlg, "", COLOR_CODE_FIELD_ID, lw + 15, 5, 70, 24, on);
    XwShowWindow(dlg, 1);
    dpy_raise(dlg->native);
    XwSetFocus(field);
    int result = -1;
    while (result < 0) {
        const int t = XwNextEvent(dlg);
        const XwEvent &e = XwCurrentEvent;
        if (t == KEY_ESCAPE || t == EV_CANCEL || (t == EV_KILLWIN && e.window == dlg)) {
            // A change reported because the field was left is skipped, so moving the focus away
            // does not submit the text.
            result = 0;
        } else if (t == EV_TEXTCHANGED && e.id == COLOR_CODE_FIELD_ID && e.extra != XW_TEXT_LEFT) {
            char text[XW_TEXT_SIZE];
            XwGetText(field, text);
            // A code that does not parse keeps the dialog open and returns the focus to the field
            // for another try.
            if (color_code_parse(text, r, g, b))
                result = 1;
            else
                XwSetFocus(field);
        }
    }
    XwDestroyWindow(dlg);
    XwSetWindow(saved);
    // Blanks the event that ended the dialog, so the caller does not act on the same key or close
    // request again.
    XwCurrentEvent.type = 0;
    return result;
}
