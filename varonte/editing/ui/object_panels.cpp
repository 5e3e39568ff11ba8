// The floating objects' panels: the colour panel (rows of object colours or layers with
// their visibility and mapping lists), the grey ramp and mapping dialogs, and the tray
// of hidden objects.
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/prru_records.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_track.h"
#include "varonte/colourtools/color_code.h"
#include "varonte/document/doc.h"
#include "varonte/document/lut.h"
#include "varonte/document/seg.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/object.h"
#include "varonte/editing/object_ui.h"
#include "varonte/editing/object_view.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Panel slots of MainPrefs.
enum { COLOUR_SLOT = 1, TRAY_SLOT = 2 };
// The drawing code and the click handlers share these sizes, which is what keeps a click on the
// row or cell that was painted there.
enum { HEADER_H = 18, ROW_H = 24, MAP_X = 81, MAP_W = 40, CELL = 94, ID_SCROLL = 383, ID_FLAGS = 221, FLAGS_W = 40 };
constexpr uint32_t ON = WF_ENABLED | WF_VISIBLE;

// Points straight into the preferences block, so writing through it changes the stored preferences
// at once.
uint8_t *slot(int k) { return main_prefs + int(MP_PANELS) + k * int(PANEL_SIZE); }

void save_frame(int k, XwWin *w)
{
    // Position and size are stored as four 16-bit values. A negative x survives the unsigned cast:
    // -20 is written as 65516, and the signed read in open_tool() turns it back into -20.
    uint8_t *p = slot(k);
    put_u16le(p, uint16_t(w->x)), put_u16le(p + 2, uint16_t(w->y));
    put_u16le(p + 4, uint16_t(w->w)), put_u16le(p + 6, uint16_t(w->h));
}

XwWin *open_tool(int k, int dw, int dh, int dy, int min_w, int min_h, int max_w, int max_h, XwCallback cb)
{
    const uint8_t *p = slot(k);
    int x = get_i16le(p), y = get_i16le(p + 2), w = get_i16le(p + 4), h = get_i16le(p + 6);
    // A frame never stored (or out of range) takes the default size at the default place,
    // clear of the main window's menu bar.
    const bool stored = w >= min_w && h >= min_h && w <= max_w && h <= max_h;
    if (!stored)
        w = dw, h = dh;
    // A stored place is used only if at least 20 pixels of the window would remain within the
    // screen's left, right and bottom edges, so that it can still be grabbed. On a screen 1920
    // wide, a window 176 wide falls back to x 1704.
    if (!stored || x < -w + 20 || y < 0 || x > XwScreenWidth - 20 || y > XwScreenHeight - 20)
        x = XwScreenWidth - w - 40, y = dy;
    return XwCreateWindow(-(256 - (int(XWS_TOOL) | int(XWS_SIZING) | int(XWS_SYSMENU))), x, y, w, h, cb);
}

// The pointer leads into obj_table and is looked up afresh for each use, since the selection can
// change between events. Null means that no object is selected.
Document *current() { return obj_current >= 0 && obj_current < obj_count ? &obj_table[obj_current] : nullptr; }

bool grey_design() { return cur_doc.image_mode == MODE_GREY || cur_doc.image_mode == MODE_BITMAP; }

void redraw_object() { XwPostEvent(ui_state.main_window, 1034, 0, 0, 0); }

uint32_t design_rgb(uint32_t index)
{
    // Widening to 64 bits keeps a very large index large in the comparison, so the markers used in
    // mapping lists cannot pass as small or negative numbers. What lies outside the palette is
    // white.
    if (!cur_doc.palette || int64_t(index) >= cur_doc.colours)
        return 0xFFFFFF;
    const PaletteEntry &e = cur_doc.palette[index];
    return uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b;
}

// ---- colour panel -------------------------------------------------------------------

XwWin *panel;
int panel_top;     // first row shown
XwWin *mapping_dlg; // while the mapping dialog runs: the panel takes no clicks meanwhile

// A layered object shows no more rows than the design has layers, even if it holds more itself.
int panel_rows(const Document *o)
{
    if (!o)
        return 0;
    if (o->layer_count > 0)
        return std::min<int>(o->layer_count, std::max<int>(cur_doc.layer_count, 0));
    return std::max(o->colours, 0);
}

// The layer flags are a table of 65 entries, so later rows count as shown. Plain objects keep one
// flag per colour in a table that may be absent, and then nothing is off.
bool row_off(const Document *o, int r)
{
    if (o->layer_count > 0)
        return r < 65 && o->obj.layer_off[r];
    return o->obj.transparent && o->obj.transparent[r];
}

uint32_t row_rgb(const Document *o, int r)
{
    if (o->layer_count > 0) {
        // An object that shares the design's model takes its colours from the design's layers,
        // shifted by its first layer: row 2 with first layer 3 is layer 5. The index stops at the
        // last layer of the design. Other objects use their own layers.
        const LayerRecord *l = o->obj.shares_model && cur_doc.layers ? &cur_doc.layers[std::min(r + o->obj.first_layer, cur_doc.layer_count - 1)]
                                                                     : (o->layers ? &o->layers[r] : nullptr);
        return l ? (uint32_t(l->r) << 16 | uint32_t(l->g) << 8 | l->b) : 0;
    }
    return o->obj.display ? o->obj.display[r] & 0xFFFFFF : 0;
}

void swatch(int x, int y, uint32_t value, bool object_side)
{
    // The end marker gives a blank field and the any marker a star. Both are handled before
    // design_rgb(), which knows only palette indexes.
    if (value == OBJ_MAP_END) {
        XwFillRect(x, y, 18, 18, 0xFFFFFF);
    } else if (value == OBJ_MAP_ANY) {
        XwFillRect(x, y, 18, 18, 0xFFFFFF);
        XwDrawText(XwFontNarrow, 0, x, y, 18, 18, "*", 0, -1);
    } else {
        (void)object_side;
        XwFillRect(x, y, 18, 18, design_rgb(value));
    }
}

void panel_draw()
{
    if (!panel)
        return;
    const Document *o = current();
    XwPush(panel);
    XwClear(0, 0, panel->w, panel->h);
    XwDrawText(XwFontNarrow, 0, FLAGS_W + 4, 0, panel->w - FLAGS_W - 24, HEADER_H, msg_text(463), 0, -1);
    // Only whole rows are counted: a panel 401 high has (401 - 18) / 24 = 15 of them.
    int rows = panel_rows(o), shown = std::max((panel->h - HEADER_H) / ROW_H, 0);
    int maxcols = 0;
    for (int k = 0; k < shown && panel_top + k < rows; k++) {
        int r = panel_top + k, y = HEADER_H + k * ROW_H;
        char label[16];
        obj_panel_row_label(o, r, label, sizeof label);
        XwDrawText(XwFontNarrow, 0, 2, y + 3, 22, 18, label, 0, -1);
        XwFillRect(24, y + 3, 30, 18, row_rgb(o, r));
        if (row_off(o, r))
            XwDrawText(XwFontNarrow, 0, 60, y + 3, 18, 18, "x", 0, -1);
        // Each row's list holds pairs, the design colour at 2 * c and its result right after it. A
        // row beyond the number of lists simply has none.
        const uint32_t *list = o->obj.map_lists && r < o->obj.map_list_count ? o->obj.map_lists[r] : nullptr;
        int n = obj_map_pairs(list);
        // One column more than the longest list in view is ruled, which leaves an empty place
        // where a click can add a pair.
        maxcols = std::max(maxcols, n + 1);
        for (int c = 0; c < n; c++) {
            swatch(MAP_X + c * MAP_W, y + 3, list[2 * c], false);
            swatch(MAP_X + c * MAP_W + 19, y + 3, list[2 * c + 1], false);
        }
    }
    // The column widths end with a zero. The first two add up to 81, where the mapping columns
    // start, and the loop below stops at 38 entries so that the remainder and the zero still fit
    // in the 40.
    int widths[40] = {56, 25};
    int nw = 2, used = 56 + 25;
    if (o && o->obj.map_lists)
        for (int c = 0; c < maxcols && nw < 38; c++, used += MAP_W)
            widths[nw++] = MAP_W;
    // The last column reaches the scroll bar, so that the header's frame holds the whole header.
    if (int rest = panel->w - 16 - 2 - used; rest > 0)
        widths[nw++] = rest;
    widths[nw] = 0;
    XwDrawGrid(0, HEADER_H, std::min(shown, std::max(rows - panel_top, 0)), ROW_H, widths);
    XwPop();
    // Set on every repaint, so the scroll bar follows a change of object or of the panel's height
    // without any further call.
    if (XwWin *sb = XwFindChild(panel, ID_SCROLL))
        XwSetScrollRange(sb, 0, std::max(rows - 1, 0), 1, std::max(shown, 1), panel_top);
}

// Every flag of the listed rows cleared (270) or inverted (271).
void panel_flags(int how)
{
    Document *o = current();
    if (!o)
        return;
    for (int r = 0; r < panel_rows(o); r++) {
        // Picks the same table that row_off() reads, so the crosses change with it. Rows without a
        // flag are passed over.
        uint8_t *f = o->layer_count > 0 ? (r < 65 ? &o->obj.layer_off[r] : nullptr)
                                        : (o->obj.transparent ? &o->obj.transparent[r] : nullptr);
        if (f)
            *f = how == 270 ? 0 : uint8_t(!*f);
    }
    // Hiding layers changes which colours the object shows, so these are worked out again. The
    // transparency flags of a plain object need no such step.
    if (o->layer_count > 0)
        obj_recompute_colours();
}

void panel_click(int x, int y)
{
    Document *o = current();
    if (!o || y < HEADER_H)
        return;
    // At y 70 this gives (70 - 18) / 24 = 2, the third visible row, to which the scroll position
    // is added.
    int r = panel_top + (y - HEADER_H) / ROW_H;
    if (r >= panel_rows(o))
        return;
    // The left part, with label, colour and cross, switches the row on or off. The part to the
    // right opens the mapping dialog, for objects without layers in an indexed design only.
    if (x < 80) {
        if (o->layer_count > 0) {
            if (r < 65)
                o->obj.layer_off[r] ^= 1;
            obj_recompute_colours();
        } else if (grey_design()) {
            obj_toggle_grey_of(r);
        } else if (o->obj.transparent) {
            o->obj.transparent[r] ^= 1;
        }
    } else if (cur_doc.image_mode == MODE_INDEXED && o->layer_count <= 0) {
        // At x 170 the column is 89 / 40 = 2. The dialog runs its own event loop, and the object
        // or the panel may be gone when it returns, so o is not used after this call.
        obj_mapping_dialog(3, r, std::max((x - MAP_X) / MAP_W, 0));
    }
    panel_draw();
    redraw_object();
}

// The window's events go through the same entry as the program's own codes. Only an expose is
// handed on, everything else ends here as 0.
int panel_cb(int type) { return obj_colour_panel(type), type == EV_EXPOSE ? EV_EXPOSE : 0; }

void panel_close()
{
    if (!panel)
        return;
    // The frame is read from the window, so it must be saved before the window is destroyed.
    save_frame(COLOUR_SLOT, panel);
    XwDestroyWindow(panel);
    panel = nullptr;
    slot(COLOUR_SLOT)[PANEL_OPEN] = 0;
}

void panel_open()
{
    // Opening twice must not create a second window, so an open panel is only painted again.
    if (panel) {
        panel_draw();
        return;
    }
    panel = open_tool(COLOUR_SLOT, 176, 401, 80, 176, 89, 976, 1217, panel_cb);
    if (!panel)
        return;
    XwSetText(panel, msg_text(626));
    // The limits equal those given to open_tool(), so a size the user can reach is accepted again
    // when it is read back. The steps of 40 and 24 are one mapping column and one row.
    XwSetSizeLimits(panel, 176, 89, 976, 1217, 40, 24);
    XwCreateButton(panel, msg_text(352), ID_FLAGS, 2, 0, FLAGS_W, HEADER_H - 1, ON, 0);
    XwCreateScrollBar(panel, ID_SCROLL, panel->w - 16, HEADER_H, 16, panel->h - HEADER_H, ON, 0, 0, 1, 1, 0);
    panel_top = 0;
    slot(COLOUR_SLOT)[PANEL_OPEN] = 1;
    XwShowWindow(panel, 1);
    panel_draw();
}

// ---- tray ---------------------------------------------------------------------------

XwWin *tray;
int tray_top;
uint32_t *tray_image;

// The indexes come in table order, and cell k of the tray stands for entry k. The list is built
// anew for each use because restoring or hiding an object shifts the later cells.
std::vector<int> hidden_objects()
{
    std::vector<int> v;
    for (int i = 0; i < obj_count; i++)
        if (obj_table[i].obj.hidden)
            v.push_back(i);
    return v;
}

// The first cell shown, kept where the cells below it fill the tray: restoring or
// hiding objects changes their number.
void tray_clamp(size_t hidden)
{
    // With 5 hidden objects and a tray 282 high, 3 cells fit and the first cell shown is at most
    // 2. A tray lower than one cell still counts as one.
    const int rows = tray ? std::max(tray->h / CELL, 1) : 1;
    tray_top = std::clamp(tray_top, 0, std::max(int(hidden) - rows, 0));
}

void tray_draw()
{
    if (!tray)
        return;
    // Created at the first painting and kept until the tray closes. All thumbnails pass through
    // this one image, so each must be put on the window before the next is copied in.
    if (!tray_image)
        tray_image = XwCreateImage(OBJ_THUMB, OBJ_THUMB);
    XwPush(tray);
    XwClear(0, 0, tray->w, tray->h);
    std::vector<int> list = hidden_objects();
    tray_clamp(list.size());
    for (size_t k = size_t(std::max(tray_top, 0)); k < list.size(); k++) {
        int top = int(k - size_t(tray_top)) * CELL;
        if (top >= tray->h)
            break;
        const Document &o = obj_table[list[k]];
        if (o.obj.thumbnail && tray_image) {
            memcpy(tray_image, o.obj.thumbnail, sizeof(uint32_t) * OBJ_THUMB * OBJ_THUMB);
            XwPutImage(0, 0, 3, top + 3, OBJ_THUMB, OBJ_THUMB, tray_image);
        } else {
            // A grey square holds the place of an object without a thumbnail, so the cells still
            // match the list for clicks.
            XwFillRect(3, top + 3, OBJ_THUMB, OBJ_THUMB, 0x808080);
        }
    }
    XwPop();
    if (XwWin *sb = XwFindChild(tray, ID_SCROLL))
        XwSetScrollRange(sb, 0, std::max(int(list.size()) - 1, 0), 1, std::max(tray->h / CELL, 1), tray_top);
}

int tray_cb(int type) { return obj_tray_window(type), type == EV_EXPOSE ? EV_EXPOSE : 0; }

} // namespace

// Single entry for the program's codes (3 opens, 4 closes, 7 toggles, 5 and 6 repaint) and for the
// events panel_cb() passes on. The cases test for an open panel, here or in the function they
// call, so a code may come at any time.
void obj_colour_panel(int code)
{
    // A grey design has no colour panel: any code closes one left open, and the codes that would
    // open it start the grey ramp dialog instead. Bitmap designs keep the panel.
    if (grey_design() && cur_doc.image_mode == MODE_GREY) {
        panel_close();
        if (code == 3 || code == 7)
            obj_colour_dialog(code);
        return;
    }
    const XwEvent &e = XwCurrentEvent;
    switch (code) {
    case 3: panel_open(); break;
    case 4:
    case EV_KILLWIN: panel_close(); break;
    case 7: panel ? panel_close() : panel_open(); break;
    case 5:
    case 6:
    case EV_EXPOSE:
        // Without an object there are no rows, so the next object starts from the top and not from
        // the old scroll position.
        if (panel && !current() && code == 5)
            panel_top = 0;
        panel_draw();
        break;
    case EV_CONFIG:
        if (panel) {
            // The frame is saved on each move or resize, and the scroll bar is fitted to the new
            // height before the rows are painted.
            save_frame(COLOUR_SLOT, panel);
            if (XwWin *sb = XwFindChild(panel, ID_SCROLL))
                XwMoveWindow(sb, panel->w - 16, HEADER_H, 16, std::max<int>(panel->h - HEADER_H, 1));
            panel_draw();
        }
        break;
    case EV_SELECT:
        // While the mapping dialog runs, a click could switch flags or open a second dialog on top
        // of it, so it is dropped.
        if (panel && e.window == panel && !mapping_dlg)
            panel_click(e.x, e.y);
        break;
    case EV_NOTIFY:
        if (panel && e.id == ID_FLAGS) {
            static XwMenuItem menu[] = {{"#260", 0, 271, 0, 0}, {"#115", 0, 270, 0, 0}, {nullptr, 0, 0, 0, 0}};
            int id = XwPopupMenu(menu);
            if (id == 270 || id == 271) {
                panel_flags(id);
                panel_draw();
                redraw_object();
            }
        }
        break;
    case EV_VALUECHANGED:
    case EV_VALUECHANGING:
        if (panel && e.id == ID_SCROLL) {
            panel_top = std::max(int(e.value), 0);
            panel_draw();
        }
        break;
    case 32:
    case 779:
        if (panel)
            input_panel_autohide(panel);
        break;
    default: break;
    }
}

namespace {

// The grey ramp: one bar per object colour in its grey, a green (shown) or blue
// (transparent) strip under it.
void ramp_draw(XwWin *dlg, const Document *o)
{
    XwPush(dlg);
    for (int g = 0; g < o->colours; g++) {
        // The bars divide 512 pixels, and the extra pixel of width closes the gaps left by
        // rounding. Three colours start at 7, 177 and 348, each 171 wide.
        int x = 7 + g * 512 / o->colours, w = 512 / o->colours + 1;
        // Without a palette the greys are spread evenly: the third of five colours gets 2 * 255 /
        // 4 = 127. The multiplication below copies the value into red, green and blue.
        uint8_t v = o->palette ? o->palette[g].r : uint8_t(g * 255 / std::max(o->colours - 1, 1));
        XwFillRect(x, 5, w, 20, uint32_t(v) * 0x010101u);
        bool off = o->obj.transparent && o->obj.transparent[g];
        XwFillRect(x, 25, w, 4, off ? 0x0000FF : 0x00FF00);
    }
    XwPop();
}

XwWin *ramp_dlg; // while the grey ramp dialog runs

void ramp_set(Document *o, int g, uint8_t state)
{
    if (o->obj.transparent && g >= 0 && g < o->colours)
        o->obj.transparent[g] = state;
}

} // namespace

// Changes act on the object at once and there is no way to cancel them: closing the dialog only
// refreshes the display. It needs the transparency table and does nothing without it.
void obj_colour_dialog(int)
{
    Document *o = current();
    if (!o || o->colours <= 0 || !o->obj.transparent)
        return;
    int px, py;
    dpy_get_cursor_pos(&px, &py);
    XwWin *dlg = XwCreateWindow(-(256 - (int(XWS_DIALOG) | int(XWS_SYSMENU))), std::max(px - 263, 0), std::max(py - 80, 0),
                                526, 65, nullptr);
    if (!dlg)
        return;
    XwCreateButton(dlg, msg_text(260), 271, 7, 36, 90, 24, ON, 0);
    XwCreateButton(dlg, msg_text(115), 270, 102, 36, 90, 24, ON, 0);
    XwCreateButton(dlg, msg_text(297), 126, 429, 36, 90, 24, ON, 0);
    XwShowWindow(dlg, 1);
    ramp_dlg = dlg;
    ramp_draw(dlg, o);
    for (bool open = true; open;) {
        int t = XwNextEvent(dlg);
        const XwEvent &e = XwCurrentEvent;
        if (t == EV_KILLWIN || t == EV_QUITAPP || (t == EV_NOTIFY && e.id == 126))
            break;
        if (t == EV_EXPOSE) {
            ramp_draw(dlg, o);
        } else if (t == EV_NOTIFY && (e.id == 270 || e.id == 271)) {
            // The new state is computed per bar, so 271 inverts each one by itself, while 270 sets
            // them all to 0.
            for (int g = 0; g < o->colours; g++)
                ramp_set(o, g, e.id == 270 ? 0 : uint8_t(!o->obj.transparent[g]));
            ramp_draw(dlg, o);
            obj_refresh_status();
        } else if (t == EV_SELECT && e.window == dlg && e.x >= 7 && e.x < 519 && e.y < 30) {
            // The first bar decides: its inverted state is given to the bars the drag reaches.
            // Pressing on a shown bar therefore hides the whole stretch, including bars that were
            // hidden already.
            int first = obj_ramp_pick(e.x, o->colours);
            uint8_t state = uint8_t(!o->obj.transparent[first]);
            ramp_set(o, first, state);
            ramp_draw(dlg, o);
            // This loop takes the events the object tool would redraw on: the object is
            // drawn again here after each change.
            obj_refresh_status();
            XwTrackPointer(dlg, 0, [&](int) {
                int now = obj_ramp_pick(std::clamp(XwCurrentEvent.x, 7, 518), o->colours);
                // The range runs from the first bar to the present one, so bars the pointer jumped
                // over in a fast drag are set too. Moving back does not undo bars set earlier.
                for (int g = std::min(first, now); g <= std::max(first, now); g++)
                    ramp_set(o, g, state);
                ramp_draw(dlg, o);
                obj_refresh_status();
                return true;
            });
            obj_draw_outlines();
            paint_mode_apply(1);
        }
        (void)open;
    }
    XwDestroyWindow(dlg);
    ramp_dlg = nullptr;
    // The order matters: the object has to be drawn after the display tables are updated,
    // otherwise the design would cover it.
    lut_update(96);
    // The display tables' redraw showed the design alone.
    obj_redraw_all(0);
    paint_mode_apply(1);
}

namespace {

// The swatch and field ids run in the same order, object, design, result. map_show() gets from a
// field to its button by their difference, 73 to 67 and 75 to 69, and the dialog creates them by
// counting up.
enum { ID_OBJ_SWATCH = 67, ID_DES_SWATCH = 68, ID_RES_SWATCH = 69, ID_OBJ = 73, ID_DES = 74, ID_RES = 75,
       ID_DELETE = 364, ID_CLOSE = 126, POPUP_MAX = 50 };

// A typed 1-based colour number within count, "*" as any (when allowed); -1 when not valid.
int64_t typed_colour(const char *text, int64_t count, bool star)
{
    while (*text == ' ')
        text++;
    if (star && text[0] == '*')
        return OBJ_MAP_ANY;
    char *end = nullptr;
    long long v = strtoll(text, &end, 10);
    // Text without digits fails here, but letters after a number are ignored. The result is
    // 0-based: "12" gives 11.
    if (end == text || v < 1 || v > count)
        return -1;
    return v - 1;
}

// The pair being edited: object colour, position in its list and the two design colours.
struct MapEdit {
    XwWin *dlg;
    Document *o;
    // The column may lie at or beyond the end of the list. The fields are then empty, and the next
    // result is added as a new pair.
    int colour, column;
    uint32_t from = OBJ_MAP_END, to = OBJ_MAP_END;
    int field = ID_DES; // the field a picked colour goes to
};

// An object's colours begin at this index in the design's numbering. The dialog shows and accepts
// design numbers, while MapEdit counts from the object's first colour.
int object_offset(const Document *o) { return std::max(o->obj.index_offset, 0); }

const uint32_t *map_list(const MapEdit &m)
{
    const Document *o = m.o;
    return o->obj.map_lists && m.colour < o->obj.map_list_count ? o->obj.map_lists[m.colour] : nullptr;
}

void map_show(MapEdit &m, int id, uint32_t value, uint32_t rgb)
{
    char text[24] = "";
    if (value == OBJ_MAP_ANY)
        snprintf(text, sizeof text, "*");
    else if (value != OBJ_MAP_END)
        snprintf(text, sizeof text, "%lld", (long long)value + 1);
    if (XwWin *f = XwFindChild(m.dlg, id))
        XwSetText(f, text);
    if (XwWin *b = XwFindChild(m.dlg, id - ID_OBJ + ID_OBJ_SWATCH))
        XwSetValue(b, intptr_t(value >= OBJ_MAP_ANY ? 0xFFFFFFu : rgb));
}

void map_focus(MapEdit &m, int id)
{
    // The field is noted here as well as focused, so the next pick goes to the right place without
    // waiting for the focus event.
    m.field = id;
    XwSetFocus(XwFindChild(m.dlg, id));
}

// Shows the pair at the current position (empty when the list ends before it).
void map_load(MapEdit &m)
{
    const Document *o = m.o;
    const uint32_t *list = map_list(m);
    // Cleared first, so a position past the end of the list shows empty fields and
    // map_take_result() can tell that no design colour has been given.
    m.from = m.to = OBJ_MAP_END;
    if (m.column < obj_map_pairs(list))
        m.from = list[2 * m.column], m.to = list[2 * m.column + 1];
    map_show(m, ID_OBJ, uint32_t(object_offset(o) + m.colour), o->obj.display ? o->obj.display[m.colour] & 0xFFFFFF : 0);
    map_show(m, ID_DES, m.from, design_rgb(m.from));
    map_show(m, ID_RES, m.to, design_rgb(m.to));
}

// Object colour c (counted from the object's first) becomes the one edited, from its
// first pair.
void map_take_object(MapEdit &m, int c)
{
    m.colour = c;
    m.column = 0;
    map_load(m);
    map_focus(m, ID_DES);
}

void map_take_design(MapEdit &m, uint32_t c)
{
    // Only held in the dialog for now. The list changes when the result completes the pair.
    m.from = c;
    map_show(m, ID_DES, c, design_rgb(c));
    map_focus(m, ID_RES);
}

// A result completes the pair: stored, and the dialog goes on with the next position.
void map_take_result(MapEdit &m, uint32_t c)
{
    if (m.from == OBJ_MAP_END) {
        XwBeep(-1, 200);
        map_focus(m, ID_DES);
        return;
    }
    // Keeps the list free of gaps: a click in column 5 of a row with 2 pairs stores the new one at
    // position 2.
    m.column = std::min(m.column, obj_map_pairs(map_list(m)));
    // On failure the position and the fields stay as they are, so the user can delete a pair and
    // try again.
    if (obj_map_set(m.o, m.colour, m.column, m.from, c) != 0) {
        XwBeep(-1, 200); // the list is full
        return;
    }
    // The object and the panel are brought up to date before moving on, so the stored pair is
    // visible while the next one is entered.
    obj_refresh_status();
    obj_colour_panel(6);
    m.column++;
    map_load(m);
    map_focus(m, ID_DES);
}

// A design colour picked in the colour list or on the canvas, into the current field.
void map_take_pick(MapEdit &m, int64_t c)
{
    const int64_t first = object_offset(m.o);
    // In the object field only the object's own range is valid. With an offset of 10 and 4
    // colours, picks 10 to 13 are accepted, and 12 selects object colour 2.
    if (c < 0 || c >= cur_doc.colours || (m.field == ID_OBJ && (c < first || c >= first + m.o->colours))) {
        XwBeep(-1, 200);
        return;
    }
    if (m.field == ID_OBJ)
        map_take_object(m, int(c - first));
    else if (m.field == ID_DES)
        map_take_design(m, uint32_t(c));
    else
        map_take_result(m, uint32_t(c));
}

void map_typed(MapEdit &m, int id)
{
    char text[XW_TEXT_SIZE] = "";
    if (XwWin *f = XwFindChild(m.dlg, id))
        XwGetText(f, text);
    const Document *o = m.o;
    if (id == ID_OBJ) {
        const int64_t first = object_offset(o);
        int64_t c = typed_colour(text, first + o->colours, false);
        // One test turns away both the -1 for invalid text and numbers below the object's first
        // colour.
        if (c >= first)
            map_take_object(m, int(c - first));
    } else if (id == ID_DES) {
        int64_t c = typed_colour(text, cur_doc.colours, true);
        // An invalid entry is ignored without a beep. The any marker passes because typed_colour()
        // returns 64 bits, where it stays positive.
        if (c >= 0)
            map_take_design(m, uint32_t(c));
    } else if (text[0]) {
        int64_t c = typed_colour(text, cur_doc.colours, false);
        map_take_result(m, c >= 0 ? uint32_t(c) : OBJ_MAP_ANY); // any other text: the average
    }
}

// The colour list of a swatch button; more than POPUP_MAX entries only beep.
void map_swatch(MapEdit &m, int id)
{
    const int first = object_offset(m.o);
    const int count = id == ID_OBJ_SWATCH ? m.o->colours : id == ID_DES_SWATCH ? obj_map_design_colours() : cur_doc.colours;
    if (count > POPUP_MAX) {
        XwBeep(-1, 200);
        return;
    }
    if (id == ID_OBJ_SWATCH) {
        int c = brush_colour_list_popup(-1, 0, first, first + count);
        if (c >= 0)
            map_take_object(m, c);
        return;
    }
    // New colours are offered only for the result, and only in a design without colourways, the
    // same condition as in map_take_chosen().
    const bool picker = id == ID_RES_SWATCH && cur_doc.colourway_count <= 0;
    int c = brush_colour_list_popup(-1, picker, 0, count);
    // A negative value means that nothing was chosen.
    if (c < 0 || c >= cur_doc.colours)
        return;
    if (id == ID_DES_SWATCH)
        map_take_design(m, uint32_t(c));
    else
        map_take_result(m, uint32_t(c));
}

// A colour chosen in a colour picker: appended to the palette as the result.
void map_take_chosen(MapEdit &m)
{
    if (m.field != ID_RES || cur_doc.colourway_count > 0) {
        XwBeep(-1, 200);
        return;
    }
    // The palette grows by one entry and its index becomes the result. A negative index means that
    // nothing was added, and the pair stays open.
    int k = pal_append_rgb(color_current.r, color_current.g, color_current.b);
    if (k >= 0)
        map_take_result(m, uint32_t(k));
}

} // namespace

void obj_mapping_dialog(int, int colour, int column)
{
    Document *o = current();
    // The program's events still run while the dialog is open, so a second call could arrive. It
    // is turned away here.
    if (!o || colour < 0 || colour >= o->colours || mapping_dlg)
        return;
    // Beside the pointer, clear of the panel's row that opened it.
    int px, py;
    dpy_get_cursor_pos(&px, &py);
    XwWin *dlg = XwCreateWindow(-(256 - (int(XWS_DIALOG) | int(XWS_SYSMENU))), std::max(px - 218, 0), std::max(py - 20, 0),
                                210, 114, nullptr);
    if (!dlg)
        return;
    // Set before the loop starts, since from now on the panel uses it to refuse clicks.
    mapping_dlg = dlg;
    XwSetText(dlg, msg_text(463));
    for (int k = 0; k < 3; k++) {
        XwCreateLabel(dlg, msg_text(785 + k), 0, 5, 5 + 25 * k, 90, 22, ON);
        XwCreateColorButton(dlg, "", ID_OBJ_SWATCH + k, 100, 5 + 25 * k, 22, 22, ON, 0xFFFFFF);
        XwCreateTextField(dlg, "", ID_OBJ + k, 127, 5 + 25 * k, 78, 22, ON);
    }
    XwCreateButton(dlg, msg_text(115), ID_DELETE, 5, 84, 95, 24, ON, 0);
    XwCreateButton(dlg, msg_text(297), ID_CLOSE, 110, 84, 95, 24, ON, 0);
    MapEdit m{dlg, o, colour, std::max(column, 0)};
    map_load(m);
    XwShowWindow(dlg, 1);
    map_focus(m, ID_DES);
    const DpyRect at = dpy_get_screen_client(dlg->native);
    app_trace("mapping dialog %d %d", at.x, at.y);
    // The colour list and the canvas stay live for picks; menus and toolbar wait.
    ui_lock(10);
    for (;;) {
        // Takes events for the whole program and not for this dialog alone, so that the canvas and
        // the colour list can deliver picks.
        int t = input_next_event();
        const XwEvent &e = XwCurrentEvent;
        const bool mine = e.window == dlg;
        // Checked after each event and before any use of o, because the event may have removed the
        // object, selected another or reduced its colours.
        if (current() != o || m.colour >= o->colours)
            break; // the object went (a click in the tray selects another)
        if (t == EV_QUITAPP || (mine && (t == EV_KILLWIN || t == EV_CANCEL || (t == EV_NOTIFY && e.id == ID_CLOSE))))
            break;
        if (t == EV_APP_COMMAND) { // another command: it runs once the dialog is closed
            // The event has already been taken from the queue, so it is posted again for the main
            // window to find once this loop has ended.
            XwPostEvent(ui_state.main_window, EV_APP_COMMAND, 0, 0, 0);
            break;
        }
        // A click on the canvas first sets the current colour and is then treated as a change of
        // that colour, so both kinds of pick share one path below.
        if (t == EV_SELECT && ui_state.canvas && e.window == ui_state.canvas && pointer_index >= 0) {
            input_pick_color(pointer_index);
            t = EV_APP_CURRENT_COLOR;
        }
        if (t == EV_APP_SCROLLED) {
            obj_redraw_all(1);
        } else if (t == EV_APP_CURRENT_COLOR) {
            // The current colour may carry bits beyond the index, which the mask removes. A
            // negative one is passed as -1 and only causes a beep.
            const uint32_t mask = seg_format_current ? seg_format_current->index_mask : 0xFFFFFF;
            map_take_pick(m, ui_state.current_colour < 0 ? -1 : int64_t(uint32_t(ui_state.current_colour) & mask));
        } else if (t == EV_APP_COLOR_CHOSEN) {
            map_take_chosen(m);
        } else if (!mine) {
            // The tests after this one go by control id alone and depend on foreign events having
            // been sent away here.
            continue;
        } else if (t == EV_TEXTEDIT && e.value == 1 && e.id >= ID_OBJ && e.id <= ID_RES) {
            // Keeps the target of picks in step when the user enters a field by hand.
            m.field = int(e.id);
        } else if (t == EV_TEXTCHANGED && e.id >= ID_OBJ && e.id <= ID_RES) {
            map_typed(m, int(e.id));
        } else if (t == EV_NOTIFY && e.id == ID_DELETE) {
            obj_map_delete(o, m.colour, m.column);
            // Shows whatever now stands at the same position, or empty fields if that was the last
            // pair.
            map_load(m);
            obj_refresh_status();
            obj_colour_panel(6);
        } else if (t == EV_NOTIFY && e.id >= ID_OBJ_SWATCH && e.id <= ID_RES_SWATCH) {
            map_swatch(m, int(e.id));
        }
    }
    // Releases the lock taken before the loop. Every way out of the loop is a break, so this point
    // is reached each time.
    ui_lock(11);
    XwDestroyWindow(dlg);
    mapping_dlg = nullptr;
    // If the object was removed meanwhile, o may lie past the end of the table and must not be
    // touched.
    if (o < obj_table + obj_count)
        obj_map_tidy(o);
}

// Works like obj_colour_panel(): 3 opens, 7 toggles, 4 closes, and window events arrive through
// tray_cb(). Closing is done by calling itself with 4, so saving the frame and freeing the image
// stand in one place.
void obj_tray_window(int code)
{
    const XwEvent &e = XwCurrentEvent;
    switch (code) {
    case 3:
    case 7:
        if (tray) {
            if (code == 7) {
                obj_tray_window(4);
                return;
            }
            tray_draw();
            return;
        }
        tray = open_tool(TRAY_SLOT, 110, 93, 80 + 401 + 40, 110, 93, 4699, 4699, tray_cb); // below the colour panel
        if (!tray)
            return;
        XwSetText(tray, msg_text(242));
        XwSetSizeLimits(tray, 110, 93, 94, 4699, 0, 94);
        XwCreateScrollBar(tray, ID_SCROLL, tray->w - 16, 0, 16, tray->h, ON, 0, 0, 1, 1, 0);
        tray_top = 0;
        slot(TRAY_SLOT)[PANEL_OPEN] = 1;
        XwShowWindow(tray, 1);
        tray_draw();
        break;
    case 4:
    case EV_KILLWIN:
        if (tray) {
            save_frame(TRAY_SLOT, tray);
            XwDestroyWindow(tray);
            tray = nullptr;
            slot(TRAY_SLOT)[PANEL_OPEN] = 0;
        }
        // Freed along with the tray and set to null, so tray_draw() creates it again at the next
        // opening.
        if (tray_image)
            XwDestroyImage(tray_image);
        tray_image = nullptr;
        break;
    case 5:
    case 6:
        // The tray shows while it holds an object: the last one restored or deleted closes it.
        if (tray && hidden_objects().empty()) {
            obj_tray_window(4);
            return;
        }
        tray_draw();
        break;
    case EV_EXPOSE: tray_draw(); break;
    case EV_CONFIG:
        if (tray) {
            save_frame(TRAY_SLOT, tray);
            if (XwWin *sb = XwFindChild(tray, ID_SCROLL))
                XwMoveWindow(sb, tray->w - 16, 0, 16, std::max<int>(tray->h, 1));
            tray_draw();
        }
        break;
    case EV_VALUECHANGED:
    case EV_VALUECHANGING:
        if (tray && e.id == ID_SCROLL) {
            // Only the lower bound is needed here, as tray_draw() limits the upper one by the
            // number of hidden objects.
            tray_top = std::max(int(e.value), 0);
            tray_draw();
        }
        break;
    case EV_SELECT:
        if (tray && e.window == tray) {
            std::vector<int> list = hidden_objects();
            // The same clamp as in tray_draw(), so the click is matched to what was painted. With
            // the first cell at 2 and y 200, the entry is 2 + 200 / 94 = 4.
            tray_clamp(list.size());
            size_t k = size_t(tray_top + e.y / CELL);
            if (k < list.size()) {
                // A running object tool selects the object at once; otherwise the click
                // starts the tool, which ends the command running now.
                const bool starts = command_get() != 181;
                // The running command was asked for above, before the restore can change anything.
                // The list is out of date after this call, and tray_draw() builds its own.
                obj_restore(list[k]);
                tray_draw();
                if (starts)
                    XwPostEvent(ui_state.main_window, EV_APP_COMMAND, 0, 0, 0);
            }
        }
        break;
    default: break;
    }
}

// These give other code the open windows, or null while the window in question is closed.
XwWin *obj_colour_panel_window() { return panel; }
XwWin *obj_tray_handle() { return tray; }
XwWin *obj_mapping_window() { return mapping_dlg; }
XwWin *obj_ramp_window() { return ramp_dlg; }
