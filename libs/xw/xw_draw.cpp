// Drawing on the current window: the window stack, one current colour for pen and
// brush, edges and progress bars in the classic look, shapes, text and images.
#include "libs/xw/xw_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libs/base/bytes.h"

// Draws shapes, text and images on the window that XwCurrentWindow names; with no current window
// the drawing calls do nothing. Callers set that window directly or through a push and pop pair,
// then choose a colour, which the line and shape calls load into the window's drawing state just
// before they draw. The message box functions measure, break and place text before a box exists,
// and they share one font choice and line height so that what is measured matches what is drawn.
// Images are blocks with a hidden header in front of the pixels, so their pointers must go back to
// the image functions here and not to free().
XwWin *XwCurrentWindow = nullptr;

namespace {

// Each slot holds the window that was current before a push, not the one pushed. A null slot is a
// valid entry, meaning no window was current.
XwWin *window_stack[XW_STACK_DEPTH];
int stack_depth = 0;
uint32_t current_color = 0;
int current_pen = DPY_PEN_SOLID;

DpyDC *dc()
{
    return XwCurrentWindow ? XwCurrentWindow->dc : nullptr;
}

// The process keeps one current pen and brush; the window's drawing state takes them
// before each shape.
DpyDC *pen_dc()
{
    DpyDC *d = dc();
    if (d) {
        dpy_set_pen(d, current_pen, current_color);
        dpy_set_brush(d, current_color);
    }
    return d;
}

// Loads the normal font on first need and keeps it in XwFontNormal, so later calls with a null
// font reuse it.
XwFont *font_or_normal(XwFont *f)
{
    if (f)
        return f;
    if (!XwFontNormal)
        XwFontNormal = XwLoadFont("Normal");
    return XwFontNormal;
}

// 52 bytes are three 32-bit words (pixel capacity, width, height) followed by the 40-byte bitmap
// information header. Pixels start right after it.
const int image_header = 52;

// Valid just for pointers that XwCreateImage or XwReshapeImage returned; for other pixel memory it
// would point at bytes that are not a header.
uint8_t *image_base(const uint32_t *pixels)
{
    return (uint8_t *)pixels - image_header;
}

// Size fields of an image header: width and height, then the 40-byte bitmap
// information header.
void set_image_size(uint8_t *base, int w, int h)
{
    put_u32le(base + 4, (uint32_t)w);
    put_u32le(base + 8, (uint32_t)h);
    uint8_t *bih = base + 12;
    put_u32le(bih, 40);
    put_u32le(bih + 4, (uint32_t)w);
    // A negative height in a bitmap information header means the rows run from top to bottom. The
    // plain word at base + 8 keeps the positive height, and XwImageHeight reads that one.
    put_u32le(bih + 8, (uint32_t)-h);
    put_u16le(bih + 12, 1);
    put_u16le(bih + 14, 32);
}

} // namespace

void XwSetWindow(XwWin *win)
{
    XwCurrentWindow = win;
}

// Tells the caller whether a push happened, and so whether an XwPop is owed. XwPush's own result
// cannot tell: on a full stack it returns the unchanged depth, the same number the last successful
// push gave.
bool xw_try_push(XwWin *win)
{
    if (stack_depth >= XW_STACK_DEPTH)
        return false;
    XwPush(win);
    return true;
}

int XwPush(XwWin *win)
{
    if (stack_depth >= XW_STACK_DEPTH) {
        fprintf(stderr, "XwPush: the window stack is full; %p not pushed\n", (void *)win);
        return stack_depth;
    }
    window_stack[stack_depth++] = XwCurrentWindow;
    XwCurrentWindow = win;
    return stack_depth;
}

void XwPop()
{
    if (stack_depth == 0) {
        XwMessageBox('!', "RuZav Error", "XwPop Stack Underflow", "OK", nullptr);
        return;
    }
    // Brings back the window that was current before the matching push, which may be null.
    XwCurrentWindow = window_stack[--stack_depth];
}

void XwNop() {}

void xw_stack_forget(XwWin *win)
{
    // Entries are blanked and not removed, so the depth stays the same and pops still pair with
    // their pushes. Popping a blanked entry leaves no current window instead of a pointer to a
    // destroyed one.
    for (int i = 0; i < stack_depth; i++)
        if (window_stack[i] == win)
            window_stack[i] = nullptr;
    if (XwCurrentWindow == win)
        XwCurrentWindow = nullptr;
}

// ---- state ------------------------------------------------------------------------

void XwSetClip(int x, int y, int w, int h)
{
    XwWin *win = XwCurrentWindow;
    if (!win)
        return;
    // A zero width or height removes the clip; it does not clip everything away.
    if (w == 0 || h == 0) {
        free(win->clip);
        win->clip = nullptr;
        dpy_set_clip(win->dc, nullptr);
        return;
    }
    // The window owns this rectangle and it is reused by later calls. It has to outlive the call
    // because the background fill in the event code sets a clip of its own and then restores
    // win->clip.
    if (!win->clip)
        win->clip = (DpyRect *)malloc(sizeof(DpyRect));
    *win->clip = DpyRect{x, y, w, h};
    dpy_set_clip(win->dc, win->clip);
}

void XwSetColor(uint32_t rgb)
{
    current_color = rgb & 0xFFFFFF;
    // Choosing a colour also ends a dash pattern set by XwSetDash.
    current_pen = DPY_PEN_SOLID;
}

void XwSetDash(const int *dashes, int, uint32_t fg, uint32_t bg)
{
    if (!dashes)
        return;
    current_color = fg & 0xFFFFFF;
    // Just the first dash length matters: 2 gives the dotted pen, 4 or more the dash-dot-dot pen.
    // The array needs at least one element. Colour and pen are kept for later windows too, while
    // the background colour goes to the current window alone.
    current_pen = dashes[0] < 4 ? DPY_PEN_DOT : DPY_PEN_DASHDOTDOT;
    if (DpyDC *d = dc())
        dpy_set_bk(d, DPY_BK_OPAQUE, bg);
}

// ---- areas and edges ----------------------------------------------------------------

void XwClear(int x, int y, int w, int h)
{
    XwWin *win = XwCurrentWindow;
    if (!win)
        return;
    // Zero stands for the window's full width or height, not for what remains beyond x or y.
    if (w == 0)
        w = win->w;
    if (h == 0)
        h = win->h;
    if (win->background && win->background->pixels)
        dpy_fill_rect_pattern(win->dc, x, y, w, h, win->background->pixels, win->background->w, win->background->h);
    else
        dpy_fill_rect(win->dc, x, y, w, h, dpy_sys_color(DPY_COLOR_BTNFACE));
}

void XwFillRect(int x, int y, int w, int h, uint32_t rgb)
{
    if (DpyDC *d = dc())
        dpy_fill_rect(d, x, y, w, h, rgb);
}

void XwFillRectCurrent(int x, int y, int w, int h)
{
    if (DpyDC *d = pen_dc())
        dpy_fill_rect_brush(d, x, y, w, h);
}

void XwDrawBevel(int x, int y, int w, int h, int kind)
{
    if (DpyDC *d = dc())
        dpy_draw_edge(d, x, y, w, h, kind == 2 ? DPY_EDGE_SUNKEN : DPY_EDGE_RAISED,
                      DPY_BF_RECT | DPY_BF_SOFT | DPY_BF_MIDDLE);
}

void XwDrawSunken(int x, int y, int w, int h, int fill)
{
    DpyDC *d = dc();
    if (!d)
        return;
    dpy_draw_edge(d, x, y, w, h, DPY_EDGE_SUNKEN, DPY_BF_RECT);
    // The edge takes two pixels on each side, so the inside is 4 smaller both ways. A negative
    // fill leaves the inside as it was.
    if (fill >= 0)
        dpy_fill_rect(d, x + 2, y + 2, w - 4, h - 4, (uint32_t)fill);
}

void XwDrawWindowFrame()
{
    XwWin *win = XwCurrentWindow;
    if (!win)
        return;
    // The frame runs from -1 to one pixel past the client size; with bit 0x04 set its bottom lies
    // one pixel lower.
    int h = win->h + ((win->app_flags & 0x04) ? 3 : 2);
    dpy_draw_edge(win->dc, -1, -1, win->w + 2, h, DPY_EDGE_ETCHED, DPY_BF_RECT);
}

void XwDrawSeparator(int x, int y, int w, int h)
{
    if (DpyDC *d = dc())
        dpy_draw_edge(d, x, y, w, h, DPY_EDGE_ETCHED, h < w ? DPY_BF_TOP : DPY_BF_LEFT);
}

void XwDrawProgress(int x, int y, int w, int h, int filled, int mode)
{
    DpyDC *d = dc();
    if (!d)
        return;
    // Mode 5 draws the frame and a white inside first; other modes add the bar to what is already
    // there.
    if (mode == 5)
        XwDrawSunken(x, y, w, h, 0xFFFFFF);
    // filled counts pixels, not percent. With w = 104, 50 draws a bar of 54 pixels, and 96 or more
    // draws the full 100.
    if (filled) {
        // The fill stays inside the sunken frame however far the caller counts.
        int fw = std::min(filled + 4, w - 4);
        dpy_fill_rect(d, x + 2, y + 2, fw, h - 4, dpy_sys_color(DPY_COLOR_ACTIVECAPTION));
    }
    // Flushed so that progress shows even while the caller works on without returning to its event
    // loop.
    dpy_flush();
}

void XwDrawGrid(int x, int y, int rows, int row_h, const int *col_widths)
{
    DpyDC *d = dc();
    if (!d || !col_widths)
        return;
    int W = 0;
    // The column widths end with a zero. Widths 50, 80, 0 give W = 130.
    for (const int *c = col_widths; *c; c++)
        W += *c;
    for (int r = 0; r < rows; r++) {
        int ry = y + r * row_h;
        dpy_draw_edge(d, x, ry, W, 2, DPY_EDGE_ETCHED, DPY_BF_TOP);
        int cx = x;
        for (const int *c = col_widths; *c; c++) {
            dpy_draw_edge(d, cx, ry, 2, row_h, DPY_EDGE_ETCHED, DPY_BF_LEFT);
            cx += *c;
        }
    }
    // This stays the current colour after the call, so a caller must set its own again.
    XwSetColor(0x808080);
    // Called for its effect: it loads the grey into d, which dpy_frame then uses.
    pen_dc();
    // The heading box is 19 high from y - 18, so its last row is y and it shares that line with
    // the frame of the rows below.
    dpy_frame(d, x, y - 18, W + 2, 19);
    dpy_frame(d, x, y, W + 2, rows * row_h + 1);
}

// ---- shapes ---------------------------------------------------------------------------

void XwDrawLine(int x1, int y1, int x2, int y2)
{
    if (DpyDC *d = pen_dc())
        dpy_line(d, x1, y1, x2, y2);
}

void XwDrawPolyline(const int16_t *points, int n)
{
    if (DpyDC *d = pen_dc())
        dpy_polyline(d, points, n);
}

void XwDrawRect(int x, int y, int w, int h)
{
    if (DpyDC *d = pen_dc())
        dpy_frame(d, x, y, w, h);
}

void XwFillPolygon(const int16_t *points, int n)
{
    if (DpyDC *d = pen_dc())
        dpy_polygon(d, points, n);
}

void XwFillEllipse(int x, int y, int w, int h)
{
    // The ellipse call takes the right and bottom corner, not a size.
    if (DpyDC *d = pen_dc())
        dpy_ellipse(d, x, y, x + w, y + h);
}

void XwDrawPattern(const XwIcon *icon, int x, int y, int w, int h, uint32_t fg, int bg)
{
    DpyDC *d = dc();
    // The size checks also keep the tiling loops below going forward: a zero step would never end
    // them.
    if (!d || !icon || !icon->bits || icon->width <= 0 || icon->height <= 0)
        return;
    if (w == 0)
        w = icon->width;
    if (h == 0)
        h = icon->height;
    // Bitmap rows are padded to whole bytes: a width of 12 takes 2.
    int stride = (icon->width + 7) / 8;
    // Tiles at the right and bottom are cut to fit: a 16-wide icon over w = 20 draws 16 and then 4
    // columns. A negative bg is passed on as -1, and the 64-bit type keeps that apart from every
    // 32-bit colour.
    for (int ty = 0; ty < h; ty += icon->height)
        for (int tx = 0; tx < w; tx += icon->width)
            dpy_mono_blit(d, x + tx, y + ty, std::min(icon->width, w - tx), std::min(icon->height, h - ty),
                          icon->bits, stride, true, fg, bg < 0 ? -1 : (int64_t)(uint32_t)bg);
}

// ---- text -------------------------------------------------------------------------------

int XwGetTextWidth(XwFont *font, const char *text)
{
    if (!text)
        return 0;
    return dpy_text_width(font_or_normal(font)->handle, text, (int)strlen(text));
}

namespace {

// The largest client area a message box can have on the screen (the toolkit is set up
// first, as the box's window would set it up).
void box_room(int *w, int *h)
{
    // Layout is worked out before the box's window is created, so the screen size may not be known
    // yet.
    if (!xw_root)
        XwInit("xwapp", "", XW_INIT_NOREG);
    XwClientRoom(XW_MESSAGE_BOX_STYLE, XwScreenWidth, XwScreenHeight, w, h);
}

// A line of text broken into lines no wider than width: at the last blank that fits, else
// after the last '/' (a path keeps its folders whole), else where the width ends.
void break_line(DpyFont *f, const char *p, int len, int width, std::vector<std::string> *out)
{
    while (len > 0 && dpy_text_width(f, p, len) > width) {
        // Binary search over prefix lengths. Starting at 1 guarantees progress even when a single
        // character is wider than the line.
        int lo = 1, hi = len; // the longest prefix that fits, at least one character
        while (lo < hi) {
            // Rounded up, because with lo = 3 and hi = 4 a rounded-down middle would be 3 again
            // and the search would not end.
            const int mid = (lo + hi + 1) / 2;
            if (dpy_text_width(f, p, mid) <= width)
                lo = mid;
            else
                hi = mid - 1;
        }
        // cut is where this line ends and next is where the following one starts. A blank is
        // dropped between them: "abc def" with 5 fitting gives cut 3 and next 4. A slash stays on
        // its line: "/home/user/file" with 12 fitting breaks after 11.
        int cut = lo, next = lo;
        bool found = false;
        for (int i = lo; i > 0 && !found; i--)
            if (p[i] == ' ')
                cut = i, next = i + 1, found = true;
        for (int i = lo - 1; i > 0 && !found; i--)
            if (p[i] == '/')
                cut = next = i + 1, found = true;
        out->emplace_back(p, cut);
        p += next;
        len -= next;
    }
    // The remainder is added even when it is empty, so blank lines in a message survive.
    out->emplace_back(p, len);
}

} // namespace

int XwMessageBoxPitch(const char *const *buttons, int n)
{
    // Buttons are 5 pixels narrower than the pitch; a text keeps 8 pixels each side.
    int room_w, room_h;
    box_room(&room_w, &room_h);
    XwFont *font = XwLoadFont("Normal"); // the buttons' own
    // One pitch serves all buttons, so the widest label decides: 100 pixels of text make 121, and
    // short labels keep 90.
    int pitch = 90;
    for (int j = 0; j < n; j++)
        if (buttons[j])
            pitch = std::max(pitch, XwGetTextWidth(font, buttons[j]) + 16 + 5);
    // The row of buttons stays on the screen.
    if (n > 0 && pitch * n > room_w - 5)
        pitch = std::max(1, (room_w - 5) / n);
    return pitch;
}

int xw_box_line_height(XwFont *font)
{
    return font->ascent + font->descent;
}

std::string XwMessageBoxText(const char *text)
{
    int room_w, room_h;
    box_room(&room_w, &room_h);
    XwFont *font = XwFontMessage ? XwFontMessage : XwLoadFont("Normal");
    // The text starts 60 pixels in and keeps 10 from the right edge; the box is 5 wider.
    const int width = std::max(1, room_w - 5 - 70);
    std::vector<std::string> lines;
    for (const char *p = text ? text : "";;) {
        const char *end = strchr(p, '\n');
        break_line(font->handle, p, end ? int(end - p) : int(strlen(p)), width, &lines);
        if (!end)
            break;
        p = end + 1;
    }
    // Lines beyond the screen's height give way in the middle: the start says what, the end
    // names the file and the reason.
    const size_t most = size_t(std::max(1, 1 + (room_h - 80) / std::max(1, xw_box_line_height(font))));
    if (lines.size() > most) {
        // With room for 33 lines, 16 from the start and 16 from the end are kept around the dots.
        // With room for fewer than three there are no dots, just the first lines.
        const size_t head = most >= 3 ? (most - 1) / 2 : most, tail = most >= 3 ? most - 1 - head : 0;
        std::vector<std::string> kept(lines.begin(), lines.begin() + head);
        if (tail) {
            kept.push_back("...");
            kept.insert(kept.end(), lines.end() - tail, lines.end());
        }
        lines = kept;
    }
    std::string shown;
    for (size_t i = 0; i < lines.size(); i++)
        shown += (i ? "\n" : "") + lines[i];
    return shown;
}

void xw_box_draw_text(DpyDC *dc, XwFont *font, const std::string &shown)
{
    // shown must come from XwMessageBoxText: lines are split at newlines here but not broken to a
    // width.
    dpy_select_font(dc, font->handle);
    dpy_set_text_color(dc, 0);
    dpy_set_bk(dc, DPY_BK_TRANSPARENT, 0);
    int y = 15;
    for (const char *p = shown.c_str();; y += xw_box_line_height(font)) {
        const char *end = strchr(p, '\n');
        dpy_text_out(dc, 60, y, p, end ? int(end - p) : int(strlen(p)));
        if (!end)
            break;
        p = end + 1;
    }
}

XwBoxLayout XwMessageBoxLayout(const char *text, const char *const *buttons, int n, int px, int py)
{
    const int pitch = XwMessageBoxPitch(buttons, n);
    XwFont *font = XwFontMessage ? XwFontMessage : XwLoadFont("Normal");
    // The message as the box shows it: the widest line sets the width, each line after the
    // first adds its height.
    const std::string shown = XwMessageBoxText(text);
    // lines ends up as the number of line breaks, since the last line leaves the loop before the
    // increment. The fixed 80 pixels of height already hold the first line.
    int widest = 0, lines = 0;
    for (const char *p = shown.c_str();; lines++) {
        const char *end = strchr(p, '\n');
        const int len = end ? int(end - p) : int(strlen(p));
        widest = std::max(widest, dpy_text_width(font->handle, p, len));
        if (!end)
            break;
        p = end + 1;
    }
    const int b = std::max({270, pitch * n, widest + 70});
    XwBoxLayout l{px - (b + 5) / 2, py - 40, b + 5, 80 + lines * xw_box_line_height(font), 0, 0, pitch - 5, 24, pitch};
    xw_onscreen_client(XW_MESSAGE_BOX_STYLE, &l.x, &l.y, l.w, l.h);
    // Centres the row of buttons. With pitch 90, one button and widest 300, b is 370 and l.w 375,
    // so the button starts at 375 - 90 - 140 = 145 and, being 85 wide, leaves 145 on its right
    // too.
    l.button_x = l.w - pitch * n - (b - pitch * n) / 2;
    l.button_y = l.h - 30;
    return l;
}

const char *XwFitText(XwFont *font, const char *text, int width)
{
    // The result lives in this buffer until the next call, and holds at most 199 bytes of the
    // text.
    static char buf[200];
    buf[0] = 0;
    if (!text || !*text)
        return buf;
    DpyFont *f = font_or_normal(font)->handle;
    int n = (int)strnlen(text, sizeof buf - 1);
    int best = 0, sum = 0;
    for (int i = 0; i < n; i++) {
        sum += dpy_text_width(f, text + i, 1);
        // The result stays strictly narrower than width: with characters of 10 pixels and a width
        // of 30, two are kept.
        if (sum >= width)
            break;
        best = i + 1;
    }
    memcpy(buf, text, best);
    buf[best] = 0;
    return buf;
}

const char *XwEllipsizeText(XwFont *font, const char *text, int width)
{
    // Separate from XwFitText's buffer, so a shortened text can be handed to XwDrawText, which
    // calls XwFitText. The caller may also get its own pointer back, when the text fits whole.
    static char buf[200];
    buf[0] = 0;
    if (!text)
        return buf;
    DpyFont *f = font_or_normal(font)->handle;
    // The same 6 pixels that XwDrawText holds back in a cell, so text that passes here is not cut
    // again there.
    int limit = width - 6;
    int n = (int)strlen(text);
    if (dpy_text_width(f, text, n) < limit)
        return text;
    if (n <= 4)
        return buf;
    // Each round drops a character on both sides of the middle: "abcdefghij" is tried as
    // "abcd...ghij", then "abc...hij". The front stops shrinking at one character while the tail
    // goes on.
    int k = n / 2, tail = k + 1;
    while (tail < n) {
        if (k > 1)
            k--;
        // Forms too long for the buffer are passed over whole: cut short, they would lose
        // the end of the text (a path's file name).
        int len = k + 3 + (n - tail);
        if (len < (int)sizeof buf) {
            snprintf(buf, sizeof buf, "%.*s...%s", k, text, text + tail);
            if (dpy_text_width(f, buf, len) < limit)
                return buf;
        }
        tail++;
    }
    // Clears the last form tried, which was too wide; the caller gets an empty string.
    buf[0] = 0;
    return buf;
}

void XwDrawText(XwFont *font, int align, int x, int y, int w, int h, const char *text, int fg, int bg)
{
    DpyDC *d = dc();
    // An empty text still goes on when a background is asked for, so that a cell can be wiped.
    if (!d || !text || (!*text && bg == -1))
        return;
    XwFont *f = font_or_normal(font);
    // With both w and h given, x, y, w, h is a cell to fill and align within; otherwise x, y is
    // where the text itself starts and align matters just for the underline.
    if (w && h) {
        // In a cell, bg is a colour, -2 for the window's own background, or -1 to leave what is
        // there.
        if (bg >= 0)
            dpy_fill_rect(d, x, y, w, h, (uint32_t)bg);
        else if (bg == -2)
            XwClear(x, y, w, h);
        text = XwFitText(f, text, w - 6);
        int tw = XwGetTextWidth(f, text);
        if (align & WF_RIGHT)
            x = x + w - tw - 5;
        else if (align & WF_LEFT)
            x = x + 5;
        else
            x = x + (w - tw) / 2;
        y += (h - (f->ascent + f->descent) + 1) / 2;
        // The cell is already filled, so the text goes over it transparently.
        bg = -1;
    }
    dpy_select_font(d, f->handle);
    dpy_set_text_color(d, (uint32_t)fg);
    if (bg < 0)
        dpy_set_bk(d, DPY_BK_TRANSPARENT, 0);
    else
        dpy_set_bk(d, DPY_BK_OPAQUE, (uint32_t)bg);
    int len = (int)strlen(text);
    dpy_text_out(d, x, y, text, len);
    if (align & WF_UNDERLINE)
        dpy_fill_rect(d, x, y + f->ascent + f->descent, dpy_text_width(f->handle, text, len), 1, (uint32_t)fg);
}

// ---- images -------------------------------------------------------------------------------

uint32_t *XwCreateImage(int w, int h)
{
    // If either size is zero, both are taken from the current window.
    if ((w == 0 || h == 0) && XwCurrentWindow) {
        w = XwCurrentWindow->w;
        h = XwCurrentWindow->h;
    }
    // The limit of 2^28 pixels (16384 x 16384) keeps w * h within an int for the capacity word
    // below; the product is checked in 64 bits so that it cannot overflow first.
    if (w <= 0 || h <= 0 || (int64_t)w * h > (int64_t)1 << 28)
        return nullptr;
    auto *base = (uint8_t *)calloc(1, image_header + (size_t)w * h * 4);
    if (!base)
        return nullptr;
    put_u32le(base, (uint32_t)(w * h)); // pixels the block holds
    set_image_size(base, w, h);
    return (uint32_t *)(base + image_header);
}

uint32_t *XwReshapeImage(uint32_t *pixels, int w, int h)
{
    if (pixels && w > 0 && h > 0) {
        uint8_t *base = image_base(pixels);
        int64_t room = get_u32le(base), need = (int64_t)w * h;
        // The block is reused when the new size fits and needs at least a quarter of it: with room
        // for 10000 pixels, 50 x 50 stays and 49 x 50 gets a new block. The capacity word is left
        // alone, so the image can grow back. Reused pixels are not cleared, while a new block
        // starts at zero.
        if (need <= room && need * 4 >= room) {
            set_image_size(base, w, h);
            return pixels;
        }
    }
    // The old block is gone even if the new one cannot be made, so the caller must replace its
    // pointer with the result, null included.
    XwDestroyImage(pixels);
    return XwCreateImage(w, h);
}

void XwDestroyImage(uint32_t *pixels)
{
    if (pixels)
        free(image_base(pixels));
}

uint32_t *XwRecreateImage(uint32_t *pixels, int w, int h)
{
    XwDestroyImage(pixels);
    return XwCreateImage(w, h);
}

int XwImageWidth(const uint32_t *pixels)
{
    return pixels ? (int)get_u32le(image_base(pixels) + 4) : 0;
}

int XwImageHeight(const uint32_t *pixels)
{
    return pixels ? (int)get_u32le(image_base(pixels) + 8) : 0;
}

void XwPutImage(int srcx, int srcy, int dstx, int dsty, int w, int h, const uint32_t *pixels)
{
    DpyDC *d = dc();
    if (!d || !pixels)
        return;
    int iw = XwImageWidth(pixels), ih = XwImageHeight(pixels);
    // A source corner left of or above the image is cut like the right and bottom edges.
    if (srcx < 0) {
        // Subtracting a negative source moves the target right: srcx = -10 with w = 50 draws 40
        // columns, starting 10 further on.
        dstx -= srcx;
        w += srcx;
        srcx = 0;
    }
    if (srcy < 0) {
        dsty -= srcy;
        h += srcy;
        srcy = 0;
    }
    w = std::min(w, iw - srcx);
    h = std::min(h, ih - srcy);
    // A source corner beyond the image makes these sizes negative, and nothing is drawn.
    if (w <= 0 || h <= 0)
        return;
    dpy_blit32(d, dstx, dsty, w, h, pixels + (size_t)srcy * iw + srcx, iw);
}

void XwPutPixels(int dstx, int dsty, int w, int h, const uint32_t *pixels)
{
    DpyDC *d = dc();
    // These pixels have no header to check against, so the array must hold w * h of them, in rows
    // exactly w long.
    if (d && pixels && w > 0 && h > 0)
        dpy_blit32(d, dstx, dsty, w, h, pixels, w);
}
