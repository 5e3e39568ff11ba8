// The colour information panel: the current colour and the colour under the pointer,
// docked in the main window or floating.
#include "varonte/colourtools/colinfo.h"
#include "varonte/colourtools/color_code.h"
#include "libs/base/prru_records.h"
#include "varonte/shell/menus.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/editing/engine.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/prefs.h"
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Works out a colour and texts for each of two halves from the current colour and the pointer
// position, and paints them side by side in one window. Outside requests and the window's own
// events meet in colinfo_proc, which changes the state in cp and then draws; draw asks
// colinfo_content for both halves afresh each time. The place, open mark and dock flag live in the
// preferences record that slot() finds, and reopening reads them back. colinfo_set_second stores
// the hovered entry without drawing, so a redraw request has to follow it.
const uint8_t *colinfo_tone_map;
int (*colinfo_tone_at_pointer)();

namespace {

enum { DOCK_W = 180, DOCK_H = 140, FLOAT_W = 220, FLOAT_H = 50, TITLE = 285 };

// docked tells how the open window was created, which the preference flag may no longer match;
// source 0 means by image mode; second has meaning only while hovered is true.
struct Panel {
    XwWin *win;
    bool docked;
    int source;
    bool hovered;
    ColorEntry second;
};
Panel cp{nullptr, false, 0, false, {}};

uint8_t *slot() { return main_prefs + int(MP_PANELS) + int(COLINFO_PANEL) * int(PANEL_SIZE); }

// The weights add up to 1.000003, so a grey of level v comes out slightly above v and truncating
// it to an integer gives v back, not v - 1.
const double WR = 0.299001, WG = 0.586601, WB = 0.114401;

double luminance(uint32_t rgb) { return WR * (rgb >> 16 & 255) + WG * (rgb >> 8 & 255) + WB * (rgb & 255); }

uint32_t grey_rgb(int v)
{
    uint32_t g = uint32_t(std::clamp(v, 0, 255));
    return g << 16 | g << 8 | g;
}

uint32_t entry_rgb(const ColorEntry &e) { return uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b; }

bool valid_index(int i) { return i >= 0 && i < cur_doc.colours && cur_doc.palette && i < cur_doc.palette_room; }

// The current colour may also be the spare slot after the last colour, where a library or
// atlas colour is put.
bool valid_current(int i)
{
    return valid_index(i) || (i >= 0 && i == cur_doc.colours && cur_doc.palette && i < cur_doc.palette_room);
}

uint32_t palette_rgb(int i)
{
    const PaletteEntry &p = cur_doc.palette[i];
    return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
}

// The display colour of index i (the palette when no table is built).
uint32_t display_rgb(int i)
{
    // The table is read without a range check, so callers test pointer_in_image first.
    if (cur_doc.display_table)
        return cur_doc.display_table[i] & 0xFFFFFF;
    return valid_index(i) ? palette_rgb(i) : 0;
}

bool pointer_in_image() { return pointer_index >= 0 && pointer_index < cur_doc.colours; }

// The three lower lines are not touched; they stay blank because colinfo_content empties both
// halves beforehand. A null text gives a plain patch.
void show(ColinfoHalf *h, uint32_t rgb, const char *main_text)
{
    h->shown = 1;
    h->rgb = rgb;
    snprintf(h->main, sizeof h->main, "%s", main_text ? main_text : "");
}

void show_entry(ColinfoHalf *h, const ColorEntry &e)
{
    h->shown = 1;
    h->rgb = entry_rgb(e);
    colinfo_texts(&e, h->main, h->lines[0], h->lines[1], h->lines[2]);
}

void show_percent(ColinfoHalf *h, uint32_t rgb, double value, const char *suffix)
{
    char t[COLINFO_TEXT];
    snprintf(t, sizeof t, "%.2f%s", value, suffix);
    show(h, rgb, t);
}

const ColorEntry *colourway_entry(int index)
{
    const Document &d = cur_doc;
    if (!d.colourways || cw_current < 0 || cw_current >= d.colourway_count)
        return nullptr;
    const Colorway &c = d.colourways[cw_current];
    if (!c.entries || index < 0 || index >= c.count)
        return nullptr;
    return &c.entries[index];
}

} // namespace

// The lines end at the panel's foot; a panel too low for them and the main text puts them
// under the main text, and the half clips what does not fit.
int colinfo_line_y(int height, int k) { return std::max(height - 55, 10 + 16) + 16 * k; }

namespace {

// H is the height of the whole panel, because colinfo_line_y counts from the panel's foot. At
// height 140 the lines start at 85, 101 and 117. At 50 they start at 26, 42 and 58, and the clip,
// which ends at 45, hides the last one.
void draw_half(const ColinfoHalf &h, int x, int y, int w, int hh, int H)
{
    if (w <= 0 || hh <= 0)
        return;
    if (!h.shown) {
        XwClear(x, y, w, hh);
        return;
    }
    XwFillRect(x, y, w, hh, h.rgb);
    int r = h.rgb >> 16 & 255, g = h.rgb >> 8 & 255, b = h.rgb & 255;
    int ink = int(0.30 * r + 0.59 * g + 0.11 * b) < 129 ? 0xFFFFFF : 0;
    XwSetClip(x, y, w, hh);
    if (h.main[0])
        XwDrawText(XwFontNarrow, 0, x + 5, 10, w - 10, 16, h.main, ink, -1);
    for (int k = 0; k < COLINFO_LINES; k++)
        if (h.lines[k][0])
            XwDrawText(XwFontNarrow, 0, x + 5, colinfo_line_y(H, k), w - 10, 16, h.lines[k], ink, -1);
    XwSetClip(0, 0, 0, 0);
}

void draw()
{
    XwWin *w = cp.win;
    if (!w)
        return;
    XwPush(w);
    if (cp.docked)
        XwDrawWindowFrame();
    if (cur_doc.state != DOC_EMPTY) {
        ColinfoHalf left, right;
        colinfo_content(&left, &right);
        int W = w->w, H = w->h;
        draw_half(left, 5, 5, W / 2 - 5, H - 10, H);
        draw_half(right, W / 2 + 5, 5, W - (W / 2 + 5) - 5, H - 10, H);
    }
    XwPop();
}

int panel_cb(int type) { return colinfo_proc(type, 0); }

void close_panel()
{
    if (!cp.win)
        return;
    XwDestroyWindow(cp.win);
    cp.win = nullptr;
    ui_state.colour_info_panel = nullptr;
    slot()[PANEL_OPEN] = 0;
    if (cp.docked)
        mainwin_layout();
}

void open_panel()
{
    if (cp.win)
        return;
    uint8_t *p = slot();
    XwWin *main = ui_state.main_window;
    // Docking needs a main window as parent; without one the panel floats even when the flag is
    // set.
    cp.docked = (p[PANEL_FLAGS] & 1) && main;
    if (cp.docked) {
        // The fixed dock size replaces the stored one, so a panel floated afterwards opens at 180
        // by 140.
        put_u16le(p + 4, DOCK_W);
        put_u16le(p + 6, DOCK_H);
        cp.win = XwCreateWindow(main, 0, 0, DOCK_W, DOCK_H, panel_cb);
        if (cp.win)
            cp.win->app_flags |= 0x04;
    } else {
        int w = get_i16le(p + 4), h = get_i16le(p + 6);
        // An unset size becomes 220 by 50. The bounds below equal the size limits given to the
        // window, so a stored 600 by 20 opens as 400 by 50.
        if (w <= 0 || h <= 0)
            w = FLOAT_W, h = FLOAT_H;
        w = std::clamp(w, 100, 400);
        h = std::clamp(h, 50, 200);
        cp.win = XwCreateWindow(-94, get_i16le(p), get_i16le(p + 2), w, h, panel_cb);
        if (cp.win) {
            XwSetSizeLimits(cp.win, 100, 50, 400, 200, 0, 0);
            XwSetText(cp.win, msg_text(TITLE));
        }
    }
    // A failed creation returns before the open mark and ui_state are changed.
    if (!cp.win)
        return;
    ui_state.colour_info_panel = cp.win;
    p[PANEL_OPEN] = 1;
    if (cp.docked)
        mainwin_layout();
    XwShowWindow(cp.win, 1);
    draw();
}

void store_place()
{
    // A docked window's position is relative to the main window and must not replace the stored
    // floating place.
    if (!cp.win || cp.docked)
        return;
    uint8_t *p = slot();
    put_u16le(p, uint16_t(cp.win->x));
    put_u16le(p + 2, uint16_t(cp.win->y));
    put_u16le(p + 4, uint16_t(cp.win->w));
    put_u16le(p + 6, uint16_t(cp.win->h));
}

} // namespace

int colinfo_source()
{
    if (cp.source)
        return cp.source;
    switch (cur_doc.image_mode) {
    case MODE_BITMAP: return 5;
    case MODE_GREY: return 6;
    case MODE_INDEXED: return 3;
    default: return 7;
    }
}

void colinfo_set_second(const ColorEntry *entry)
{
    // With null the old copy stays in cp.second, and the cleared flag keeps it from being shown.
    cp.hovered = entry != nullptr;
    if (entry)
        cp.second = *entry;
}

void colinfo_content(ColinfoHalf *left, ColinfoHalf *right)
{
    *left = ColinfoHalf{};
    *right = ColinfoHalf{};
    const Document &d = cur_doc;
    int current = ui_state.current_colour;
    bool in = pointer_in_image();
    char t[COLINFO_TEXT];
    switch (colinfo_source()) {
    case 1: {
        // The percentage runs from 0 for white to 100 for black: grey 128 reads 49.80 and is shown
        // on a patch of the same grey.
        if (valid_current(current)) {
            double lum = luminance(palette_rgb(current));
            show_percent(left, grey_rgb(int(lum)), 100 - 100 * lum / 255, "");
        }
        if (in) {
            int g = int(display_rgb(pointer_index) >> 8 & 255);
            show_percent(right, grey_rgb(g), 100 - 100.0 * g / 255, "");
        }
        break;
    }
    case 2: {
        if (const ColorEntry *e = colourway_entry(cw_current_entry))
            show_entry(left, *e);
        if (cp.hovered)
            show_entry(right, cp.second);
        else if (in)
            if (const ColorEntry *e = colourway_entry(pointer_index))
                show_entry(right, *e);
        break;
    }
    case 3:
        // Numbers are one higher than the index: index 0 reads 1, and in a design of 8 colours the
        // spare slot reads 9.
        if (valid_current(current)) {
            snprintf(t, sizeof t, "%d", current + 1);
            show(left, palette_rgb(current), t);
        }
        if (cp.hovered) {
            char name[32];
            snprintf(name, sizeof name, "%.31s", cp.second.name);
            show(right, entry_rgb(cp.second), name);
        } else if (in) {
            snprintf(t, sizeof t, "%d", pointer_index + 1);
            show(right, display_rgb(pointer_index), t);
        }
        break;
    case 4:
        if (colinfo_tone_at_pointer && in) {
            // Tone 0 is white and 255 black, the reverse of a grey level, so tone 51 reads 20.00
            // on grey 204. The clamp also keeps the lookup in the tone map within 256 entries.
            int tone = std::clamp(colinfo_tone_at_pointer(), 0, 255);
            show_percent(left, grey_rgb(255 - tone), 100.0 * tone / 255, "");
            if (colinfo_tone_map) {
                int mapped = colinfo_tone_map[tone];
                show_percent(right, grey_rgb(255 - mapped), 100.0 * mapped / 255, "");
            }
        }
        break;
    case 5:
        if (valid_current(current))
            show(left, palette_rgb(current), nullptr);
        // Coverage is measured only while command_get() returns 0; a quarter covered reads 25.00 %
        // on grey 191.
        if (in && command_get() == 0) {
            double c = color_coverage_at(pointer_image_x, pointer_image_y);
            show_percent(right, grey_rgb(int(255 - 255 * c)), 100 * c, " %");
        }
        break;
    case 6:
        if (valid_current(current)) {
            int g = int(palette_rgb(current) >> 16 & 255);
            show_percent(left, grey_rgb(g), 100 - 100.0 * g / 255, "");
        }
        if (in) {
            int g = int(display_rgb(pointer_index) >> 16 & 255);
            show_percent(right, grey_rgb(g), 100 - 100.0 * g / 255, "");
        }
        break;
    // Kind 7 ends up here, since request 2 limits the source to 0-7 and colinfo_source resolves 0.
    default:
        if (d.layer_count > 0 && d.layers)
            show(left, layer_current_tones_rgb(1) & 0xFFFFFF, nullptr);
        if (cp.hovered)
            show_entry(right, cp.second);
        else if (in)
            show(right, display_rgb(pointer_index), nullptr);
        break;
    }
}

double color_coverage_at(int x, int y)
{
    const Document &d = cur_doc;
    if (!d.palette || d.colours < 2 || d.width <= 0 || d.height <= 0)
        return 0;
    int size = std::clamp(int(brush_settings.size), 1, 999);
    // The area read is somewhat larger than the brush: size 1 gives dd 3 and so 7 rows of 6
    // pixels, 42 in all.
    int dd = size / 2 + 3, n = 2 * dd;
    std::vector<uint32_t> row(size_t(n), 0);
    long ones = 0, total = 0;
    // The mode outlasts this call, so it is set back to cached once the rows are read. The early
    // return above comes before the change and needs no reset.
    line_set_mode(LINE_DIRECT);
    for (int r = y - dd - 1; r <= y + dd - 1; r++) {
        line_get(row.data(), r, x - dd - 1, n);
        for (uint32_t v : row)
            ones += v & 1;
        total += n;
    }
    line_set_mode(LINE_CACHED);
    // The darker of colours 0 and 1; colour 0 only when strictly darker.
    bool zero_darker = luminance(palette_rgb(0)) < luminance(palette_rgb(1));
    long dark = zero_darker ? total - ones : ones;
    return double(dark) / (double(total) + 0.001);
}

// Event codes and request numbers share this switch, since panel_cb passes the event type on as
// the request. value is used by request 2 alone.
int colinfo_proc(int request, int value)
{
    const XwEvent &e = XwCurrentEvent;
    switch (request) {
    case 2:
        // The kind is kept even while the panel is closed, when draw does nothing.
        cp.source = std::clamp(value, 0, 7);
        draw();
        return 0;
    case 3: open_panel(); return 0;
    case 4:
    case EV_KILLWIN: close_panel(); return request == EV_KILLWIN ? EV_KILLWIN : 0;
    case 5: draw(); return 0;
    case 6:
        // The pointer moved over the image: a patch is no longer under it.
        cp.hovered = false;
        draw();
        return 0;
    case 7:
        if (cp.win)
            close_panel();
        else
            open_panel();
        return 0;
    case EV_CONFIG:
        // cp.win is still null while XwCreateWindow runs, so a size event arriving then is passed
        // over and cannot overwrite the stored place.
        if (cp.win && e.window == cp.win) {
            store_place();
            draw();
        }
        return EV_CONFIG;
    case EV_EXPOSE: draw(); return EV_EXPOSE;
    case EV_CANCEL: {
        if (!cp.win)
            return 0;
        int id = menu_popup(cp.docked, nullptr);
        if (id == 123) {
            input_panel_autohide(cp.win);
        } else if (id == 126) {
            close_panel();
        } else if (id == 124 || id == 125) {
            // The parent is given at creation, so changing between docked and floating takes a new
            // window. close_panel relies on cp.docked and open_panel on the flag, which is
            // therefore flipped between the two.
            close_panel();
            slot()[PANEL_FLAGS] ^= 1;
            open_panel();
        }
        return 0;
    }
    case ' ':
    case EV_TIMER:
        if (cp.win)
            input_panel_autohide(cp.win);
        return 0;
    default: return 0;
    }
}
