// The toolkit's modal message box. It stays alone in its file, so that a program or test
// may put a message box of its own in its place at link time.
#include "libs/xw/xw_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const int MAX_BUTTONS = 16, BUTTON_ID = 10000;

// The three 32x32 pictures: warning, question and information.
void draw_icon(DpyDC *dc, int kind, int x, int y)
{
    DpyFont *f = XwFontMessage ? XwFontMessage->handle : dpy_default_font();
    const char *mark;
    uint32_t ink;
    if (kind == '!' || kind == 'e') {
        const int16_t tri[] = {(int16_t)(x + 16), (int16_t)(y + 1), (int16_t)(x + 31), (int16_t)(y + 29),
                               (int16_t)(x + 1), (int16_t)(y + 29)};
        dpy_set_pen(dc, DPY_PEN_SOLID, 0);
        dpy_set_brush(dc, 0xFFD800);
        dpy_polygon(dc, tri, 3);
        mark = "!";
        ink = 0;
    } else if (kind == '?' || kind == 'i') {
        dpy_set_pen(dc, DPY_PEN_SOLID, 0x1F4E9C);
        dpy_set_brush(dc, kind == '?' ? 0x2F6FD0 : 0xFFFFFF);
        dpy_ellipse(dc, x + 1, y + 1, x + 31, y + 31);
        mark = kind == '?' ? "?" : "i";
        ink = kind == '?' ? 0xFFFFFF : 0x2F6FD0;
    } else {
        return;
    }
    int a, d, w;
    dpy_font_metrics(f, &a, &d, &w);
    int tw = dpy_text_width(f, mark, 1);
    dpy_select_font(dc, f);
    dpy_set_text_color(dc, ink);
    dpy_set_bk(dc, DPY_BK_TRANSPARENT, 0);
    dpy_text_out(dc, x + 16 - tw / 2, y + (kind == '!' || kind == 'e' ? 30 - a - d + 1 : 16 - (a + d) / 2), mark, 1);
}

} // namespace

int XwMessageBox(int kind, const char *title, const char *text, ...)
{
    const char *buttons[MAX_BUTTONS];
    int n = 0;
    va_list ap;
    va_start(ap, text);
    for (const char *b; n < MAX_BUTTONS && (b = va_arg(ap, const char *)) != nullptr;)
        buttons[n++] = b;
    va_end(ap);
    if (n == 0) // a box without buttons could never be left
        buttons[n++] = "OK";
    if (!text)
        text = "";
    int px, py;
    dpy_get_cursor_pos(&px, &py);
    const XwBoxLayout l = XwMessageBoxLayout(text, buttons, n, px, py);
    XwFont *font = XwFontMessage ? XwFontMessage : XwLoadFont("Normal"); // the toolkit is set up now
    XwWin *box = XwCreateWindow(XW_MESSAGE_BOX_STYLE, l.x, l.y, l.w, l.h, nullptr);
    if (!box)
        return 1;
    for (int j = 0; j < n; j++)
        XwCreateButton(box, buttons[j], BUTTON_ID + 1 + j, l.button_x + l.pitch * j, l.button_y, l.button_w,
                       l.button_h, WF_ENABLED | WF_VISIBLE, 0);
    XwSetText(box, title ? title : "");
    XwShowWindow(box, 1);
    dpy_raise(box->native);
    // The box takes the keyboard (a field that held it gets it back when the box closes):
    // Return and Space press the first button, the default, Escape the last, the one that
    // cancels. The characters act, not the key codes before them, so that no character of
    // the key is left over for the window underneath.
    const DpyWindow had_focus = dpy_get_focus();
    XwSetFocus(box);
    const std::string shown = XwMessageBoxText(text);
    for (;;) {
        int t = XwNextEvent(box);
        XwEvent &e = XwCurrentEvent;
        int r = 0;
        if (t == EV_EXPOSE && e.window == box) {
            draw_icon(box->dc, kind, 10, 10);
            xw_box_draw_text(box->dc, font, shown);
        } else if (t == EV_NOTIFY && e.window == box && e.id > BUTTON_ID && e.id <= BUTTON_ID + n) {
            r = e.id - BUTTON_ID; // only this box's own buttons end it
        } else if (t == '\r' || t == ' ') {
            r = 1;
        } else if (t == 27) {
            r = n;
        }
        if (r) {
            e.type = 0;
            XwDestroyWindow(box);
            if (had_focus && dpy_is_window(had_focus))
                dpy_set_focus(had_focus);
            return r;
        }
    }
}
