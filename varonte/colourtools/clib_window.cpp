// The colour library window: pages of patches, zoom, search, picking, the library
// commands, the layout dialog, the file dialog and the printing of one page.
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/color_code.h"
#include "libs/base/prru_records.h"
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/clib_editor.h"
#include "varonte/colourtools/colinfo.h"
#include "varonte/colourtools/colour_list.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/printing/label_canvas.h"
#include "varonte/printing/ui/print_dialog.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/input.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/overlay.h"
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/printing/printer_list.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/prefs.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/colour/convert.h"
#include "libs/colour/profile.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_track.h"
#include "platform/ufx/ufx_dialog.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// LIST_FIRST and the id after it are the two fixed rows of the library list, so files run from
// 10002 to 10098. Two ranges serve twice, and clib.editing decides between them in run_command:
// 515 is the search field here but the entry dialog in the editor, and 10000 to 10049 are list
// rows here but measuring profiles there.
enum { ID_SCROLL = 383, ID_POPUP = 584, ID_FIELD = 515, ID_PREV = 585, ID_NEXT = 586, ID_MARKS = 665,
       BLINK_TIMER = 587, LIST_FIRST = 10000, LIST_MAX = 97, TOOLBAR_H = 34, PANEL_LIBRARY = 6 };
const uint32_t AREA_GREY = 0x808080;

// Room for the two fixed rows, LIST_MAX files and the null row that ends the menu.
XwMenuItem list_menu[LIST_MAX + 3];
// The menu rows point into these strings, so they must stay in place and unchanged for as long as
// the built menu is in use.
std::string list_names[LIST_MAX]; // shown names
std::string list_files[LIST_MAX]; // file names to load, as on disk
// Exactly full: eleven rows and the null row. Another entry in build_menus needs a larger array.
XwMenuItem library_menu[12];
XwToolbarItem toolbar[9];
bool window_open;

// Points straight into main_prefs, so a write through it changes the preferences. Bytes 0 to 3
// hold the floating window's x and y, 16 bits each with the low byte first; PANEL_OPEN and
// PANEL_FLAGS index further bytes of the same record.
uint8_t *panel() { return main_prefs + int(MP_PANELS) + int(PANEL_LIBRARY) * int(PANEL_SIZE); }

int image_mode() { return cur_doc.image_mode; }

XwWin *win() { return ui_state.library_window; }

// The library list submenu, built natively again the next time the menu opens.
void build_list()
{
    // Dropped before the names its rows point at are rewritten below.
    XwDestroyMenu(library_menu);
    int n = 0;
    list_menu[n++] = {"RGB Palette", 0, LIST_FIRST, 0, 0};
    list_menu[n++] = {"", 0, LIST_FIRST + 1, 0, 0};
    const std::vector<DirItem> files = sys_list_dir(clib_colour_folder(), "*.cfd|*.aco", SYS_LIST_FILES, SYS_SORT_NAME);
    // Files beyond the first LIST_MAX in name order get no row; clib_file_dialog lists its files
    // without this limit.
    for (size_t i = 0; i < files.size() && i < size_t(LIST_MAX); i++) {
        // Shown without the extension; the item keeps its file's own name for loading, as
        // names that show alike cannot be told apart from the text.
        list_files[i] = files[i].name;
        const std::string shown = sys_text_from_utf8(files[i].name);
        // Both listed extensions are four characters with their dot, so "skin.cfd" shows as
        // "skin". A name of four characters or fewer is shown whole.
        list_names[i] = shown.size() > 4 ? shown.substr(0, shown.size() - 4) : shown;
        // The id carries the index into list_files: the third file, i = 2, gets 10004, and
        // run_command subtracts 10002 to find it again.
        list_menu[n++] = {list_names[i].c_str(), MI_PLAIN, intptr_t(LIST_FIRST + 2 + i), 0, 0};
    }
    list_menu[n] = {nullptr, 0, 0, 0, 0};
}

// Fills the static menu and toolbar tables. It must run before floating_size and XwSetToolbar in
// open_window, since both read the toolbar table.
void build_menus()
{
    build_list();
    int n = 0;
    library_menu[n++] = {msg_text(435), MI_DOTS, 26, 0, 0};
    // This row holds the address of list_menu where the others hold a command id, which hangs the
    // library list under it.
    library_menu[n++] = {msg_text(32), 0, intptr_t(list_menu), 0, 0};
    library_menu[n++] = {msg_text(31), MI_DOTS, 25, 0, 0};
    library_menu[n++] = {"", 0, 0, 0, 0};
    library_menu[n++] = {msg_text(80), MI_DOTS, 509, 0, 0};
    library_menu[n++] = {msg_text(781), MI_DOTS, 313, 0, 0};
    library_menu[n++] = {"", 0, 0, 0, 0};
    library_menu[n++] = {msg_text(104), MI_DOTS, 29, 0, 0};
    library_menu[n++] = {msg_text(1004), MI_DOTS, 471, 0, 0};
    library_menu[n++] = {"", 0, 0, 0, 0};
    library_menu[n++] = {msg_text(796), 0, 210, 0, 0};
    library_menu[n] = {nullptr, 0, 0, 0, 0};
    int t = 0;
    toolbar[t++] = {XwToolbarDesc(TB_TEXT, 60), msg_text(275), ID_POPUP, library_menu};
    toolbar[t++] = {XwToolbarDesc(TB_TEXT, 24), "-", 274, nullptr};
    toolbar[t++] = {XwToolbarDesc(TB_TEXT, 24), "+", 275, nullptr};
    toolbar[t++] = {XwToolbarDesc(TB_FIELD, 110), clib.search, ID_FIELD, nullptr};
    toolbar[t++] = {XwToolbarDesc(TB_TEXT, 24), "<", ID_PREV, nullptr};
    toolbar[t++] = {XwToolbarDesc(TB_TEXT, 24), ">", ID_NEXT, nullptr};
    toolbar[t++] = {XwToolbarDesc(TB_CHECK, 24), "!", ID_MARKS, nullptr};
    toolbar[t] = {0, nullptr, 0, nullptr};
}

void beep(int ms) { XwBeep(-1, ms); }

// Changes only what the field shows, not clib.search. After a patch is picked the field reads that
// patch's name, while find-previous and find-next still look for the text last taken by
// read_search_field.
void set_search_field(const char *text)
{
    if (XwWin *w = win())
        if (XwWin *f = XwFindToolbarItem(w, ID_FIELD))
            XwSetText(f, text);
}

// Takes the field's text into clib.search, cut to that buffer's size. Command 515 calls it just
// before searching; without a window or a field the old search text stays.
void read_search_field()
{
    if (XwWin *w = win())
        if (XwWin *f = XwFindToolbarItem(w, ID_FIELD)) {
            char buf[XW_TEXT_SIZE];
            snprintf(clib.search, sizeof clib.search, "%s", XwGetText(f, buf));
        }
}

// Rounds down to the start of a page, since clib.first must be a multiple of the page size: with
// 20 slots a page, index 47 gives first = 40. Needs a current library and does not redraw.
void show_page_of(int index)
{
    int P = clib_page_size(clib.library);
    clib.first = index / P * P;
}

// Pages count from 0 here. Callers may pass one page too low or too high, as the page keys do at
// either end, because the number is clamped; the inner max keeps the range valid even if there are
// no pages.
void goto_page(int page)
{
    if (!clib.library)
        return;
    page = std::clamp(page, 0, std::max(0, clib.pages - 1));
    clib.first = page * clib_page_size(clib.library);
    clib_draw_page();
}

int window_callback(int type) { return clib_window_proc(type); }

// The floating window's size for the current library: its patch area with the scroll bar and
// toolbar, and never narrower than the toolbar (find-next and the gamut marks stay in reach).
void floating_size(int *w, int *h)
{
    *w = std::max(150, int(clib.library->window_width) + 16);
    *h = std::max(100, int(clib.library->window_height) + TOOLBAR_H);
    // The editing window gets no toolbar, so the toolbar's width does not bind it.
    if (!clib.editing)
        *w = std::max(*w, XwToolbarWidth(toolbar));
}

// Creates the window from the stored panel record and the current library's own size, or merely
// shows it if it exists. Image modes 1 and 2 do not open it.
void open_window()
{
    if (image_mode() == 1 || image_mode() == 2)
        return;
    // The size, the page count and the scroll position below are all read from the library, so one
    // has to be current before the window is made.
    if (!clib.library)
        clib_load_by_name("", 0);
    if (win()) {
        XwShowWindow(win(), 1);
        return;
    }
    // Bit 0 of the panel flags asks for docking, but that takes a main window to dock in. Without
    // one the window floats and the stored bit is left as it is.
    clib.docked = (panel()[PANEL_FLAGS] & 1) != 0 && ui_state.main_window;
    // The cast to int16_t brings back negative positions: bytes F6 FF make 0xFFF6, which is -10.
    int16_t px = int16_t(panel()[0] | panel()[1] << 8), py = int16_t(panel()[2] | panel()[3] << 8);
    int w = std::max(150, int(clib.library->window_width) + 16);
    int h = std::max(100, int(clib.library->window_height) + TOOLBAR_H);
    build_menus();
    if (!clib.docked)
        floating_size(&w, &h);
    XwWin *window;
    if (clib.docked) {
        // Hidden until the layout gives it the rest of the bottom band.
        window = XwCreateWindow(ui_state.main_window, 0, 0, w, h, window_callback);
    } else {
        window = XwCreateWindow(-94, px, py, w, h, window_callback);
        if (window) {
            XwSetSizeLimits(window, 150, 100, 0, 0, 0, 0);
            XwSetText(window, msg_text(275));
            // One scroll step is one page. The bar is made at the right-hand side; clib_draw_page
            // moves it to the bottom for a column-major library.
            XwCreateScrollBar(window, ID_SCROLL, w - 16, TOOLBAR_H, 16, h - TOOLBAR_H, WF_ENABLED | WF_VISIBLE, 0,
                              std::max(0, clib.pages - 1), 1, 1, clib.first / clib_page_size(clib.library));
        }
    }
    if (!window)
        return;
    // Set before the layout and the drawing below, because win() reads this pointer and
    // clib_draw_page does nothing while it is null.
    ui_state.library_window = window;
    if (!clib.editing)
        XwSetToolbar(window, toolbar);
    panel()[PANEL_OPEN] = 1;
    window_open = true;
    if (clib.docked)
        mainwin_layout();
    else
        XwShowWindow(window, 1);
    clib_draw_page();
    app_trace_toolbar(window);
}

// Removes only the window; the library, the selection and the page stay in clib, so open_window
// comes back to them. The pointer is cleared before the layout runs so that win() cannot hand out
// the destroyed window.
void close_window()
{
    if (!win())
        return;
    XwDestroyWindow(win());
    ui_state.library_window = nullptr;
    panel()[PANEL_OPEN] = 0;
    window_open = false;
    if (clib.docked)
        mainwin_layout();
}

// Keeps a floating window's position in the preferences and its patch area in the library, so each
// library carries its own size. It undoes the sums of floating_size: a window of 316 by 234 stores
// 300 by 200. A docked window is skipped, as its size belongs to the main window's layout.
void store_position()
{
    XwWin *w = win();
    if (!w || clib.docked || !clib.library)
        return;
    uint8_t *p = panel();
    p[0] = uint8_t(w->x), p[1] = uint8_t(w->x >> 8), p[2] = uint8_t(w->y), p[3] = uint8_t(w->y >> 8);
    clib.library->window_width = uint16_t(std::max(0, w->w - 16));
    clib.library->window_height = uint16_t(std::max(0, w->h - TOOLBAR_H));
}

// Pans a zoomed page while the button is held.
void pan_drag()
{
    XwWin *w = win();
    // Every move is measured from the press and the offsets of that moment, so dragging past a
    // limit and back does not build up an error.
    int sx = XwCurrentEvent.x, sy = XwCurrentEvent.y, ox = clib.offset_x, oy = clib.offset_y;
    bool panning = false;
    XwTrackPointer(w, 0, [&](int t) {
        int dx = XwCurrentEvent.x - sx, dy = XwCurrentEvent.y - sy;
        // A pan begins once the pointer is more than 9 pixels away in x or y; from then on small
        // distances count too, so the page can be dragged back to where it started.
        if (t != EV_MOVE || (!panning && std::abs(dx) <= 9 && std::abs(dy) <= 9))
            return true;
        panning = true;
        ClibGeometry g = clib_geometry(clib.library, w->w, w->h, clib.docked, clib.zoom);
        // clib_geometry gives the zoomed area; dividing by the zoom gives the part that is visible
        // in the window.
        int ew = g.area_w / clib.zoom, eh = g.area_h / clib.zoom;
        // The offset runs from 0, the left edge, down to the hidden width as a negative number:
        // 200 visible pixels at zoom 3 allow -400 to 0.
        clib.offset_x = std::clamp(ox + dx, (1 - clib.zoom) * ew, 0);
        clib.offset_y = std::clamp(oy + dy, (1 - clib.zoom) * eh, 0);
        clib_draw_page();
        return true;
    });
    // A press that never became a pan counts as a plain click on a patch.
    if (!panning)
        clib_pick_at_cursor();
}

// Carries out the commands of the toolbar, the menus and the popup. The result is 0 except where
// the editor's own result is passed on.
int run_command(int id)
{
    // While editing, ids from 10000 on are the editor's measuring profiles.
    if (clib.editing && id >= 10000 && id < 10050)
        return clib_editor_proc(id);
    switch (id) {
    // The list is read again after saving, as the folder may now hold a new file.
    case 25: clib_save_cfd(); build_list(); break;
    // Ids 26 and 471 open the same dialog: 26 starts a new library, 471 changes the layout of the
    // current one.
    case 26: clib_from_palette_dialog(1); break;
    // The print dialog takes pages counted from 1, hence the + 1.
    case 29: prt_print_dialog(1, clib.first / clib_page_size(clib.library) + 1, 0, 0, 0); break;
    case 123: input_panel_autohide(win()); break;
    case 124:
    case 125:
        // The order matters: close_window still needs the old clib.docked to know whether the main
        // window must be laid out again, and open_window then reads the flipped bit and builds the
        // other kind of window.
        close_window();
        panel()[PANEL_FLAGS] ^= 1;
        open_window();
        break;
    case 210: clib_editor_proc(3); break;
    case 274:
    case 275:
        // Zoom stays within 1 to 10. The offsets are worked out again before drawing, since their
        // limits depend on the zoom.
        clib.zoom = std::clamp(clib.zoom + (id == 275 ? 1 : -1), 1, 10);
        clib_compute_offsets();
        clib_draw_page();
        break;
    case 311: case 531: case 137: case 208: case 209: case 270: case 314: case 315: case 506:
        clib_editor_proc(id);
        break;
    case 313: clib_import_text(); break;
    case 471: clib_from_palette_dialog(0); break;
    case 495: clib_apply_gamut(); break;
    case 509: clib_load_by_name(nullptr, 1); break;
    case 515:
        if (clib.editing)
            return clib_editor_proc(515);
        // clib_search looks at clib.search and not at the field, so the typed text must be fetched
        // first.
        read_search_field();
        clib_search(515);
        break;
    case 540: clib_export_text(); break;
    case 585:
    case 586: clib_search(id); break;
    case 665:
        clib.gamut_marks = !clib.gamut_marks;
        clib_draw_page();
        break;
    default:
        // Covers ids 10002 to 10098, the rows filled by build_list. The file's name on disk is
        // loaded, not the shown name.
        if (id >= LIST_FIRST + 2 && id < LIST_FIRST + 2 + LIST_MAX)
            clib_load_file(list_files[id - LIST_FIRST - 2].c_str(), 0);
        else if (id == LIST_FIRST)
            clib_load_by_name("RGB Palette", 0);
        break;
    }
    return 0;
}

void outline(int x, int y, int w, int h)
{
    static const int dashes[] = {3, 3};
    XwSetDash(dashes, 2, 0xFFFFFF, AREA_GREY);
    XwDrawRect(x, y, w - 1, h - 1);
    // Dashing is switched off again so that later lines come out solid.
    XwSetDash(nullptr, 0, 0xFFFFFF, AREA_GREY);
}

// The out-of-gamut icon: a small triangle with a bar.
void gamut_icon(int x, int y, uint32_t rgb)
{
    // One filled triangle, 16 wide and 14 high, in the box whose top left corner is x, y.
    int16_t tri[] = {int16_t(x + 8), int16_t(y), int16_t(x + 16), int16_t(y + 14), int16_t(x), int16_t(y + 14)};
    XwSetColor(rgb);
    XwFillPolygon(tri, 3);
}

} // namespace

// Brings the open window to the size stored in the current library, for instance after another
// library took its place. Docked windows, windows with a negative x and libraries with no stored
// size are left alone.
void clib_window_fit()
{
    XwWin *w = win();
    const ColorLibrary *lib = clib.library;
    if (!w || clib.docked || w->x < 0 || !lib || !lib->window_width || !lib->window_height)
        return;
    int fw, fh;
    floating_size(&fw, &fh);
    XwMoveWindow(w, w->x, w->y, fw, fh);
}

// Divides a window of w by h into the patch area and the pitch of its cells. The area and the
// pitch are in zoomed pixels, so a caller wanting the visible size divides by the zoom again.
// Drawing, panning and centring all use it and therefore agree on where a cell lies.
ClibGeometry clib_geometry(const ColorLibrary *lib, int w, int h, int docked, int zoom)
{
    ClibGeometry g;
    g.area_y = TOOLBAR_H;
    if (docked) {
        g.area_x = 2;
        g.area_w = w - 4;
        g.area_h = h - 37;
    } else if (lib->flags & CL_COLUMN_MAJOR) {
        g.area_x = 0;
        g.area_w = w;
        // 50 is the toolbar's 34 and the 16 of the scroll bar, which lies along the bottom for a
        // column-major library; otherwise the bar takes 16 from the width.
        g.area_h = h - 50;
    } else {
        g.area_x = 0;
        g.area_w = w - 16;
        g.area_h = h - TOOLBAR_H;
    }
    g.area_w *= zoom;
    g.area_h *= zoom;
    // The gap is added once because the last column and row need none after them. With a width of
    // 300, a gap of 4 and 10 columns the pitch is 30.4; the tenth cell ends at 304 and its patch
    // at 300, the edge of the area.
    int gap = int(lib->flags & CL_GAP_MASK);
    g.pw = double(gap + g.area_w) / std::max(1, int(lib->columns));
    g.ph = double(gap + g.area_h) / std::max(1, int(lib->rows));
    return g;
}

// Gives a cell in window pixels, gap included, shifted by the current pan. Width and height are
// taken from the truncated start, so neighbours meet with no seam: at a pitch of 30.4, columns 0,
// 1 and 2 start at 0, 30 and 60 with widths 30, 30 and 31, and column 3 starts at 91.
void clib_cell_rect(const ClibGeometry &g, int column, int row, int *x, int *y, int *w, int *h)
{
    int x0 = int(g.pw * column), y0 = int(g.ph * row);
    *x = x0 + g.area_x + clib.offset_x;
    *y = y0 + g.area_y + clib.offset_y;
    *w = int(g.pw * (column + 1) - x0);
    *h = int(g.ph * (row + 1) - y0);
}

// Draws the current page and also brings the hotspots, title, find buttons and scroll bar into
// line with clib. Code that changes the page, zoom, selection or library calls it afterwards;
// without a window or a library it does nothing.
void clib_draw_page()
{
    XwWin *w = win();
    ColorLibrary *lib = clib.library;
    if (!w || !lib)
        return;
    XwPush(w);
    XwHotspot(3, 0, 0, 0, 0);
    // A docked window shows no labels at all; a floating one shows them when the library asks for
    // it, and in any case while editing.
    bool labels = !clib.docked && ((lib->flags & CL_LABELS) || clib.editing);
    ClibGeometry g = clib_geometry(lib, w->w, w->h, clib.docked, clib.zoom);
    // Only the visible part may be painted, as the cells of a zoomed and panned page reach beyond
    // it, over the toolbar too.
    XwSetClip(g.area_x, g.area_y, g.area_w / clib.zoom, g.area_h / clib.zoom);
    XwFillRect(g.area_x, g.area_y, g.area_w / clib.zoom, g.area_h / clib.zoom, AREA_GREY);
    int gap = int(lib->flags & CL_GAP_MASK), P = clib_page_size(lib);
    ColorEntry *e = clib_entries(lib);
    // The last page may be short, so the loop also ends with the library's count.
    for (int q = 0; q < P && clib.first + q < lib->count; q++) {
        int i = clib.first + q, column, row, x, y, cw, ch;
        clib_cell_of(lib, i, &column, &row);
        clib_cell_rect(g, column, row, &x, &y, &cw, &ch);
        // Registered for empty slots as well, before the early continue below. Picking and pointer
        // tracking rely on hotspot p standing for entry first + p - 1; leaving out a slot would
        // shift all the later ones.
        XwHotspot(1, x, y, cw, ch);
        int iw = std::max(0, cw - gap), ih = std::max(0, ch - gap);
        ColorEntry &c = e[i];
        if (!(c.flags & CE_PRESENT)) {
            XwFillRect(x, y, cw, ch, AREA_GREY);
            if (i == clib.selection)
                outline(x, y, iw, ih);
            continue;
        }
        // Lab entries get their screen colour only when they are first drawn. The result is
        // written into the library's own entry, and clearing CE_RGB_DERIVED makes it be worked out
        // again.
        if ((c.flags & COLOR_KIND_MASK) == COLOR_KIND_LAB && !(c.flags & CE_RGB_DERIVED))
            cw_entry_to_rgb(&c);
        uint32_t rgb = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        uint32_t contrast = color_contrast_white(c.r, c.g, c.b) ? 0xFFFFFF : 0;
        // The gap is painted as a strip to the right of the patch and one below it.
        XwFillRect(x + iw, y, cw - iw, ch, AREA_GREY);
        XwFillRect(x, y + ih, iw, ch - ih, AREA_GREY);
        // On odd blink counts the selected patch is filled with its contrast colour, which makes a
        // found patch flash while the timer counts.
        XwFillRect(x, y, iw, ih, (clib.blink & 1) && i == clib.selection ? contrast : rgb);
        if (labels) {
            char text[40];
            int kind = c.flags & COLOR_KIND_MASK;
            // A name comes first; an entry without one is labelled by its kind, from its stored
            // values.
            if (c.name[0])
                snprintf(text, sizeof text, "%.31s", c.name);
            else if (kind == COLOR_KIND_DEVICE)
                color_code_format(c.values.i[0], c.values.i[1], c.values.i[2], text);
            else if (kind == COLOR_KIND_LAB)
                snprintf(text, sizeof text, "Lab");
            else if (kind == COLOR_KIND_NUMBER)
                snprintf(text, sizeof text, "%ld", long(c.values.i[0]));
            else if (kind == COLOR_KIND_SPECTRUM)
                snprintf(text, sizeof text, "Spectrum");
            else
                text[0] = 0;
            char *line = text;
            for (int k = 0; k < 10 && line && 18 + 16 * k <= ih - 2; k++) {
                char *bar = strchr(line, '|');
                if (bar)
                    *bar = 0;
                if (*line)
                    XwDrawText(XwFontNarrow, 0, x + 1, y + 2 + 16 * k, iw - 2, 16,
                               XwEllipsizeText(XwFontNarrow, line, iw - 2), int(contrast), -1);
                line = bar ? bar + 1 : nullptr;
            }
        }
        // Cells at most 40 wide or 20 high get no mark, as the icon needs an 18 pixel corner.
        if (clib.gamut_marks && (c.flags & CE_OUT_OF_GAMUT) && g.pw > 40 && g.ph > 20)
            gamut_icon(x + iw - 18, y + ih - 18, contrast);
        if (i == clib.selection)
            outline(x, y, iw, ih);
    }
    XwSetClip(0, 0, 0, 0);
    int page = clib.first / P + 1;
    char title[200];
    snprintf(title, sizeof title, "%s: %s - %s %d %s %d", msg_text(275), clib.name, msg_text(680), page,
             msg_text(810), clib.pages);
    if (!clib.docked)
        XwSetText(w, title);
    // Both find buttons follow whether there is any search text, as clib_search has nothing to do
    // without it.
    XwSetToolbarItemState(w, ID_PREV, XwToolbarStateOf(clib.search[0], false));
    XwSetToolbarItemState(w, ID_NEXT, XwToolbarStateOf(clib.search[0], false));
    if (!clib.docked)
        if (XwWin *sb = XwFindChild(w, ID_SCROLL)) {
            // Placed anew on each drawing, since another library or a changed layout can switch
            // between column-major and row-major.
            if (lib->flags & CL_COLUMN_MAJOR)
                XwMoveWindow(sb, 0, w->h - 16, w->w, 16);
            else
                XwMoveWindow(sb, w->w - 16, TOOLBAR_H, 16, w->h - TOOLBAR_H);
            XwSetScrollRange(sb, 0, std::max(0, clib.pages - 1), 1, 1, page - 1);
        }
    XwPop();
}

// Sets the pan so that the selected patch sits in the middle of the window, or the page's centre
// if the selection is not on this page. With 300 visible pixels, zoom 2 and a pitch of 60, column
// 4 has its centre at 270 and gives 150 - 270 = -120; column 9 would give -420 and is held at
// -300. Without zoom both offsets are 0.
void clib_compute_offsets()
{
    if (clib.zoom <= 1 || !clib.library || !win()) {
        clib.offset_x = clib.offset_y = 0;
        return;
    }
    ClibGeometry g = clib_geometry(clib.library, win()->w, win()->h, clib.docked, clib.zoom);
    int ew = g.area_w / clib.zoom, eh = g.area_h / clib.zoom;
    double cx = g.area_w / 2.0, cy = g.area_h / 2.0;
    if (clib.selection >= clib.first && clib.selection < clib.first + clib_page_size(clib.library)) {
        int column, row;
        clib_cell_of(clib.library, clib.selection, &column, &row);
        cx = g.pw * (column + 0.5);
        cy = g.ph * (row + 0.5);
    }
    clib.offset_x = std::clamp(int(ew / 2.0 - cx), (1 - clib.zoom) * ew, 0);
    clib.offset_y = std::clamp(int(eh / 2.0 - cy), (1 - clib.zoom) * eh, 0);
}

// Turns the pointer position into a selection by way of the hotspots of the last drawing. A click
// beside the patches clears the selection. The result tells the caller whether a colour was
// chosen.
int clib_pick_at_cursor()
{
    XwWin *w = win();
    if (!w || !clib.library)
        return 0;
    int p = XwFindHotspot(w->hotspots);
    int index = -1;
    // Hotspots count from 1, and entry p of the page is first + p - 1.
    if (p > 0 && clib.first + p - 1 < clib.library->count) {
        index = clib.first + p - 1;
        // Empty slots can be selected only while editing, where they are there to be filled.
        if (!clib.editing && !(clib_entries(clib.library)[index].flags & CE_PRESENT))
            index = -1;
    }
    clib.selection = index;
    clib_draw_page();
    clib_select_entry(clib.selection, 0);
    return clib.selection >= 0 ? EV_APP_COLOR_CHOSEN : 0;
}

// Makes an entry the selection and the current colour, and passes it on to the document. An index
// outside the library clears the selection and the field but leaves color_current as it was. A
// nonzero jump also turns to the entry's page.
void clib_select_entry(int index, int jump)
{
    if (!clib.library)
        return;
    if (index < 0 || index >= clib.library->count) {
        clib.selection = -1;
        clib_draw_page();
        set_search_field("");
        return;
    }
    if (jump)
        show_page_of(index);
    clib.selection = index;
    // A copy, so later changes to color_current do not reach the library by themselves.
    color_current = clib_entries(clib.library)[index];
    // An empty slot may still hold an old name, which must not travel with the current colour.
    if (!(color_current.flags & CE_PRESENT))
        memset(color_current.name, 0, sizeof color_current.name);
    clib_apply_current();
    clib_draw_page();
    char name[32];
    snprintf(name, sizeof name, "%.31s", color_current.name);
    set_search_field(name);
}

// Puts color_current to work in the document by image mode: a palette entry in mode 3, paint
// levels of three layers in mode 4 and of four in mode 5. Other modes only refresh the brush panel
// and the overlay.
void clib_apply_current()
{
    Document &d = cur_doc;
    const ColorEntry &c = color_current;
    switch (d.image_mode) {
    case 3: {
        // The entry just past the document's counted colours holds the chosen colour. d.colours is
        // not raised, so the next choice overwrites it, and palette_room bounds the write.
        int n = d.colours;
        if (d.palette && n >= 0 && n < d.palette_room) {
            d.palette[n].r = c.r, d.palette[n].g = c.g, d.palette[n].b = c.b;
            ui_set_current_colour(n);
            if (d.display_table)
                d.display_table[n] = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
            // Sounds when the document already has this exact colour among its counted entries,
            // except during command 90.
            if (command_get() != 90)
                for (int i = 0; i < n; i++)
                    if (d.palette[i].r == c.r && d.palette[i].g == c.g && d.palette[i].b == c.b)
                        beep(200);
            palwin_proc(5);
            colinfo_proc(5, 0);
        }
        break;
    }
    case 4:
        if (d.layer_count >= 3 && d.layers) {
            // Paint levels run opposite to light: a red of 200 becomes a level of 55.
            int tones[3] = {255 - c.r, 255 - c.g, 255 - c.b};
            for (int k = 0; k < 3; k++)
                layer_sel.paint_level[k] = uint8_t(tones[k]), layer_sel.selected[k] = 1;
            // The selected flags were just written directly, so the count has to be brought up to
            // date.
            layer_count_selected();
        }
        break;
    case 5:
        if (d.layer_count >= 4 && d.layers) {
            int C, M, Y, K;
            color_rgb_to_cmyk(c.r, c.g, c.b, C, M, Y, K);
            int tones[4] = {C, M, Y, K};
            for (int k = 0; k < 4; k++)
                layer_sel.paint_level[k] = uint8_t(tones[k]), layer_sel.selected[k] = 1;
            layer_count_selected();
        }
        break;
    default: break;
    }
    brush_panel(6); // the paint options' colour field shows the new current colour
    overlay_set_color();
}

// Finds an entry by the start of its name: 515 takes the first in the library, 586 goes forward
// from the selection, other ids go backward. A hit is selected and its page shown, and its index
// returned; with no search text, no library or no hit the result is -1 and the selection stays.
int clib_search(int command)
{
    ColorLibrary *lib = clib.library;
    if (!lib || !clib.search[0])
        return -1;
    size_t n = strlen(clib.search);
    const ColorEntry *e = clib_entries(lib);
    // Compares only as many characters as were typed, minding case, so "Blu" finds "Blue 3". The
    // limit keeps the comparison inside the name field.
    auto match = [&](int i) { return strncmp(e[i].name, clib.search, std::min(n, sizeof e[i].name)) == 0; };
    int count = lib->count, found = -1;
    if (command == 515) {
        for (int i = 0; i < count && found < 0; i++)
            if (match(i))
                found = i;
    } else if (command == 586) {
        // Starts after the selection and wraps: from entry 9 of 10 it goes on at 0. The walk
        // covers count entries, so it comes to the selected one last and finds it again if it is
        // the sole match.
        int i = clib.selection < 0 ? 0 : (clib.selection + 1) % count;
        for (int k = 0; k < count && found < 0; k++, i = (i + 1) % count)
            if (match(i))
                found = i;
    } else {
        int i = clib.selection <= 1 ? 0 : clib.selection - 1;
        // Adding count - 1 steps back by one without going negative: from 0 the next index is
        // count - 1.
        for (int k = 0; k < count && found < 0; k++, i = (i + count - 1) % count)
            if (match(i))
                found = i;
    }
    if (found < 0) {
        beep(700);
        return -1;
    }
    clib_select_entry(found, 1);
    if (command == 515) {
        // Starts the flashing; EV_TIMER counts blink up to 12 and then stops the timer.
        // Find-previous and find-next do not flash.
        clib.blink = 1;
        if (win())
            XwSetTimer(win(), BLINK_TIMER, 100);
        beep(700);
    }
    return found;
}

// Marks every entry's screen colour as out of date. The page redrawn here converts its Lab entries
// again at once, other pages when they are shown. CE_OUT_OF_GAMUT is not touched by this loop.
void clib_clear_gamut_marks()
{
    if (!clib.library)
        return;
    ColorEntry *e = clib_entries(clib.library);
    for (int i = 0; i < clib.library->count; i++)
        e[i].flags &= uint8_t(~CE_RGB_DERIVED);
    clib_draw_page();
}

// Turns the library's RGB entries into Lab through the given profile; entries of other kinds are
// skipped. If the profile does not open, nothing changes.
void clib_apply_gamut_file(const char *path)
{
    if (!clib.library || !path)
        return;
    ColorProfileHandle h = color_profile_open(path);
    if (h <= 0)
        return;
    const char *slash = strrchr(path, '/');
    const std::string shown = sys_text_from_utf8(slash ? slash + 1 : path); // the names go into colour names
    const char *base = shown.c_str();
    char printer[32] = "", profile[32] = "";
    bool named = false;
    // The part of the file name before the first dash and the part after it, up to its first dot,
    // go into the colour names: "P800-Matte.icc" gives "P800" and "Matte". With no dash the names
    // are left alone.
    if (const char *dash = strchr(base, '-')) {
        named = true;
        snprintf(printer, sizeof printer, "%.*s", int(dash - base), base);
        snprintf(profile, sizeof profile, "%s", dash + 1);
        if (char *dot = strchr(profile, '.'))
            *dot = 0;
    }
    // Pushed before the first entry changes, so that an undo gets the old colours back.
    if (clib.editing)
        clib_undo(1);
    ColorEntry *e = clib_entries(clib.library);
    for (int i = 0; i < clib.library->count; i++) {
        ColorEntry &c = e[i];
        if ((c.flags & COLOR_KIND_MASK) != COLOR_KIND_RGB)
            continue;
        float L, a, b;
        color_profile_rgb_to_lab(h, c.r, c.g, c.b, &L, &a, &b);
        c.values.f[0] = L, c.values.f[1] = a, c.values.f[2] = b;
        // Dropping CE_RGB_DERIVED makes the next drawing work out the screen colour from the new
        // Lab values.
        c.flags = uint8_t((c.flags & ~(COLOR_KIND_MASK | CE_RGB_DERIVED)) | COLOR_KIND_LAB);
        if (named) {
            char name[120];
            // "Blue" becomes "P800Blue (Matte)"; what does not fit the name field is cut off.
            snprintf(name, sizeof name, "%.31s%.31s (%.31s)", printer, c.name, profile);
            memcpy(c.name, name, sizeof c.name - 1);
            c.name[sizeof c.name - 1] = 0;
        }
    }
    // The entries changed: a later load or quit must ask first.
    clib.modified = 1;
    color_profile_close(h);
    clib_draw_page();
}

void clib_apply_gamut()
{
    static const UfxFileType profiles[] = {{"Gamut/ICC Files", "*.gamut|*.icc|*.icm|*.mcc"}, {nullptr, nullptr}};
    char path[PATH_MAX] = "";
    if (!file_open_dialog(msg_text(769), path, sizeof path, app_start_folder(), 0, profiles))
        return;
    clib_apply_gamut_file(path);
}

// Returns 1 when the caller may replace the library: nothing was modified, or the first button was
// pressed. Any other answer counts as a no.
int clib_confirm_discard()
{
    if (!clib.modified)
        return 1;
    return alert_box('!', msg_text(697), msg_text(175), msg_text(41), nullptr) == 1;
}

// Takes both small request numbers from the program and the window's own events, whose details are
// in XwCurrentEvent. Requests: 3 opens, 4 closes, 7 toggles, 2 and 5 bring it up to date, 10 and
// 11 lock and unlock. While clib.editing is set, clicks, size changes and notifications go to the
// editor instead.
int clib_window_proc(int request)
{
    const XwEvent &e = XwCurrentEvent;
    switch (request) {
    case 3: open_window(); return 0;
    case 4:
    case EV_KILLWIN:
        // While editing, the request is handed back as EV_KILLWIN and the window stays open.
        if (clib.editing)
            return EV_KILLWIN;
        // A dialog working on the library holds the lock, so the window must stay until it is
        // done.
        if (clib.lock > 0) {
            beep(200);
            return 0;
        }
        if (image_mode() != 1 && image_mode() != 2)
            close_window();
        return 0;
    case 7:
        if (win())
            clib_window_proc(4);
        else
            open_window();
        return 0;
    // A count and not a flag, so users of the lock can nest; each 10 needs its own 11.
    case 10: clib.lock++; return 0;
    case 11: clib.lock = std::max(0, clib.lock - 1); return 0;
    case 2:
    case 5:
    case EV_EXPOSE:
        if (!win())
            return request == EV_EXPOSE ? EV_EXPOSE : 0;
        // These modes hide the window but keep it, so it is back as soon as the image mode changes
        // and a refresh arrives.
        if (image_mode() == 1 || image_mode() == 2) {
            XwShowWindow(win(), 0);
            return request == EV_EXPOSE ? EV_EXPOSE : 0;
        }
        XwShowWindow(win(), 1);
        if (request != 2)
            clib_draw_page();
        return request == EV_EXPOSE ? EV_EXPOSE : 0;
    case EV_CONFIG:
        if (clib.editing)
            return clib_editor_proc(EV_CONFIG);
        store_position();
        clib_draw_page();
        return EV_CONFIG;
    case EV_MOVE: {
        XwWin *w = win();
        int p = w ? XwFindHotspot(w->hotspots) : 0;
        // The colour info shows the patch under the pointer as its second colour, and loses it
        // when the pointer is on none.
        if (p > 0 && clib.library && clib.first + p - 1 < clib.library->count)
            colinfo_set_second(&clib_entries(clib.library)[clib.first + p - 1]);
        else
            colinfo_set_second(nullptr);
        colinfo_proc(5, 0);
        return 0;
    }
    case EV_SELECT:
        if (clib.editing)
            return clib_editor_proc(EV_SELECT);
        if (clib.zoom > 1) {
            pan_drag();
            return clib.selection >= 0 ? EV_APP_COLOR_CHOSEN : 0;
        }
        return clib_pick_at_cursor();
    case EV_CANCEL:
        if (clib.lock > 0)
            return 0;
        {
            int id = menu_popup(clib.docked, library_menu);
            // Closing goes through request 4, so the lock is honoured; the other choices are
            // ordinary commands.
            if (id == 126)
                clib_window_proc(4);
            else if (id > 0)
                run_command(id);
        }
        return 0;
    case EV_TIMER:
        if (e.value == BLINK_TIMER) {
            // The search starts at 1, so eleven ticks bring the count to 12 and the twelfth stops
            // the timer and leaves the patch in its own colour.
            if (clib.blink == 12) {
                clib.blink = 0;
                XwSetTimer(win(), BLINK_TIMER, 0);
            } else {
                clib.blink++;
            }
            clib_draw_page();
        } else {
            input_panel_autohide(win());
        }
        return 0;
    case EV_NOTIFY:
        if (clib.editing)
            return clib_editor_proc(EV_NOTIFY);
        return 0;
    case EV_VALUECHANGING:
    case EV_VALUECHANGED:
        // The scroll bar's value is the page number, counted from 0.
        if (e.id == ID_SCROLL)
            goto_page(int(e.value));
        return 0;
    case KEY_HOME: goto_page(0); return 0;
    case KEY_END: goto_page(clib.pages - 1); return 0;
    case KEY_PAGEUP:
        if (clib.library)
            goto_page(clib.first / clib_page_size(clib.library) - 1);
        return 0;
    case KEY_PAGEDOWN:
        if (clib.library)
            goto_page(clib.first / clib_page_size(clib.library) + 1);
        return 0;
    case KEY_F1 + 3: return clib.editing ? 0 : request;
    case 32:
        if (!clib.editing)
            input_panel_autohide(win());
        return 0;
    case EV_TOOLBARSELECT:
    case EV_MENUSELECT: return run_command(e.id);
    default: return 0;
    }
}

// ---- layout dialog -------------------------------------------------------------

namespace {

// Reads a leading whole number and holds it within lo and hi: with 1 to 64, "12x" gives 12 and
// "300" gives 64. Text that does not begin with a number, an empty field included, gives
// non_number.
int clamp_field(const char *text, int lo, int hi, int non_number)
{
    char *end;
    long v = strtol(text, &end, 10);
    if (end == text)
        return non_number;
    return int(std::clamp(v, long(lo), long(hi)));
}

// Reads all four fields and applies them to the current library at once, so the window shows the
// layout as it is typed. The dialog calls it for each change of a field.
void layout_apply(XwWin *dlg, bool palette_on)
{
    ColorLibrary *lib = clib.library;
    char buf[XW_TEXT_SIZE];
    int columns = clamp_field(XwGetText(XwFindChild(dlg, 469), buf), 1, 64, 1);
    int rows = clamp_field(XwGetText(XwFindChild(dlg, 470), buf), 1, 64, 1);
    int pages = clamp_field(XwGetText(XwFindChild(dlg, 468), buf), 1, 250, 1);
    XwGetText(XwFindChild(dlg, 472), buf);
    char *end;
    long gap = strtol(buf, &end, 10);
    gap = end == buf ? 0 : gap < 0 ? 0 : gap > 15 ? 15 : gap;
    // The count is 16 bits: no more pages than fit.
    pages = std::min(pages, CLIB_MAX_COUNT / (columns * rows));
    // Columns, rows and gap are written before the resize, as clib_resize may put another library
    // in place and lib would then point at the old one.
    lib->columns = uint8_t(columns);
    lib->rows = uint8_t(rows);
    lib->flags = (lib->flags & ~CL_GAP_MASK) | uint32_t(gap);
    // With the palette taken over, its colours set the number of slots and the page field is not
    // used.
    if (!palette_on)
        clib_resize(pages * columns * rows);
    else
        clib_resize(0);
    // The old first slot need not begin a page in the new layout.
    clib.first = 0;
    clib.modified = 1;
    clib_draw_page();
}

} // namespace

// Runs the layout dialog, whose changes act on the current library straight away. For a new
// library the old one is kept aside and comes back unless the button with id 185 is pressed. With
// is_new 0 nothing is kept aside, so the changes stay however the dialog is closed.
void clib_from_palette_dialog(int is_new)
{
    if (!clib.library)
        return;
    ColorLibrary *kept = nullptr;
    if (is_new) {
        if (!clib_confirm_discard())
            return;
        kept = clib_copy();
        ColorLibrary *lib = clib_alloc(clib.library->columns * clib.library->rows);
        // Copies the header only, so the new library starts with the old layout and empty slots.
        // The old count comes along with it and is therefore set again right after.
        memcpy(lib, clib.library, sizeof(ColorLibrary));
        lib->count = uint16_t(clib.library->columns * clib.library->rows);
        clib_set_current(lib);
        clib_set_name(""); // no file's name: the old one's is not searched first
        clib.modified = 1;
    }
    ColorLibrary *lib = clib.library;
    // Only a new library can take the palette, and only from an image in mode 3 with 1 to 4095
    // colours; otherwise the check box is neither shown nor enabled.
    bool can_take = is_new && cur_doc.image_mode == 3 && cur_doc.palette && cur_doc.colours > 0 &&
                    cur_doc.colours < 4096;
    char pages[16], columns[16], rows[16], gap[16];
    snprintf(pages, sizeof pages, "%d", clib.pages);
    snprintf(columns, sizeof columns, "%d", lib->columns);
    snprintf(rows, sizeof rows, "%d", lib->rows);
    snprintf(gap, sizeof gap, "%d", int(lib->flags & CL_GAP_MASK));
    uint32_t background = lib->flags & CL_OWN_BACKGROUND
                              ? uint32_t(lib->background[0]) << 16 | uint32_t(lib->background[1]) << 8 | lib->background[2]
                              : 0x808080;
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(761), 1, 5, 5, 80, 22, on | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, pages, 468, 90, 5, 50, 22, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(442), 2, 5, 30, 80, 22, on | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, columns, 469, 90, 30, 50, 22, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(343), 3, 5, 55, 80, 22, on | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, rows, 470, 90, 55, 50, 22, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(126), 4, 5, 80, 80, 22, on | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, gap, 472, 90, 80, 50, 22, on, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(762), 194, 160, 5, 150, 22, on, (lib->flags & CL_COLUMN_MAJOR) ? 1 : 0, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(274), 206, 160, 30, 150, 22, on, (lib->flags & CL_LABELS) ? 1 : 0, 0, 0, 0, 0},
        {WK_COLORBUTTON, msg_text(352), 221, 160, 55, 150, 22, on, int32_t(background), 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(455), 473, 160, 80, 150, 22, can_take ? on : 0, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(250), 185, -85, -30, 75, 24, on, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwWin *parent = ui_main_window();
    XwWin *dlg = XwCreateWindow(-221, parent ? parent->x + 60 : 100, parent ? parent->y + 60 : 100, 320, 155, nullptr);
    XwSetText(dlg, msg_text(is_new ? 271 : 275));
    XwCreateWidgets(dlg, table, 0, 0);
    XwShowWindow(dlg, 1);
    dpy_raise(dlg->native);
    // Holds the lock while the dialog is up, so the library window can be neither closed nor asked
    // for its menu. The matching 11 follows the loop.
    clib_window_proc(10);
    bool palette_on = false, keep = false;
    for (bool open = true; open;) {
        int t = XwNextEvent(dlg);
        const XwEvent &e = XwCurrentEvent;
        if (e.window != dlg && t != EV_KILLWIN)
            continue;
        switch (t) {
        case EV_KILLWIN:
        case EV_CANCEL:
            if (e.window == dlg)
                open = false;
            break;
        case EV_TEXTCHANGED:
            if (e.id == 468 || e.id == 469 || e.id == 470 || e.id == 472)
                layout_apply(dlg, palette_on);
            break;
        case EV_NOTIFY:
            if (e.id == 185) {
                keep = true;
                open = false;
            } else if (e.id == 194 || e.id == 206) {
                // Flipping the bit stays in step with the check box because the box was created
                // from the same bit.
                clib.library->flags ^= e.id == 194 ? CL_COLUMN_MAJOR : CL_LABELS;
                clib.modified = 1;
                clib_draw_page();
            } else if (e.id == 473) {
                palette_on = XwGetValue(XwFindChild(dlg, 473)) != 0;
                // The palette decides how many pages there are, so the page field is closed while
                // it is in use.
                XwEnableWindow(XwFindChild(dlg, 468), !palette_on);
                if (palette_on) {
                    int n = std::min(int(cur_doc.colours), int(CLIB_MAX_COUNT));
                    ColorLibrary *old = clib.library;
                    ColorLibrary *lib = clib_alloc(n);
                    // As above, the header brings the layout and the old count, which is then
                    // replaced by the number of palette colours.
                    memcpy(lib, old, sizeof(ColorLibrary));
                    lib->count = uint16_t(n);
                    for (int i = 0; i < n; i++) {
                        ColorEntry &c = clib_entries(lib)[i];
                        c.r = cur_doc.palette[i].r, c.g = cur_doc.palette[i].g, c.b = cur_doc.palette[i].b;
                        c.flags = CE_PRESENT | COLOR_KIND_RGB;
                    }
                    clib_set_current(lib);
                } else { // the library of the moment: taking the palette or a field replaced it
                    // Unticking goes back to a single page, the size a new library starts with: 10
                    // columns and 6 rows give 60 slots.
                    clib_resize(clib.library->columns * clib.library->rows);
                }
                clib_draw_page();
            }
            break;
        default: break;
        }
    }
    clib_window_proc(11);
    XwDestroyWindow(dlg);
    if (is_new && !keep && kept) {
        clib_set_current(kept);
        // The library in use now owns this memory; clearing the pointer keeps the free below from
        // releasing it.
        kept = nullptr;
        clib_draw_page();
    }
    free(kept);
}

// ---- file dialog -----------------------------------------------------------------

int clib_file_dialog(const char *title, char *name, int save)
{
    // Lets the user pick or type a file of the colour folder and returns 1 with its name on disk
    // in name, or 0 with name empty. The caller's buffer must hold CLIB_FILE_SIZE bytes. The
    // dialog runs its own event loop and returns when it closes.
    const std::string folder = clib_colour_folder();
    const std::vector<DirItem> files =
        sys_list_dir(folder.c_str(), save ? "*.cfd" : "*.cfd|*.atl|*.aco", SYS_LIST_FILES, SYS_SORT_NAME);
    const int count = int(files.size());
    std::vector<std::string> shown;
    for (const DirItem &f : files)
        shown.push_back(sys_text_from_utf8(f.name));
    // The pointers are taken only once shown is complete, as a growing vector may move its
    // strings.
    std::vector<const char *> items;
    for (const std::string &n : shown)
        items.push_back(n.c_str());
    items.push_back(nullptr);
    name[0] = 0;
    XwWin *parent = ui_main_window();
    XwWin *dlg = XwCreateWindow(-221, parent ? parent->x + 60 : 100, parent ? parent->y + 60 : 100, 310, 300, nullptr);
    XwSetText(dlg, title);
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    XwCreateListBox(dlg, items.data(), 1, 5, 5, 300, 230, on | WF_ALT1 | WF_ALT2);
    XwWin *field = XwCreateTextField(dlg, "", 2, 5, 237, 300, 24, on);
    // Starts disabled and is enabled as soon as the field has text.
    XwWin *ok = XwCreateButton(dlg, msg_text(52), 185, 310 - 170, 300 - 32, 80, 24, WF_VISIBLE, 0);
    XwCreateButton(dlg, msg_text(41), 186, 310 - 85, 300 - 32, 80, 24, on, 0);
    XwShowWindow(dlg, 1);
    dpy_raise(dlg->native);
    // The row clicked last: the field names its file while it shows the row's text, as
    // names that show alike cannot be told apart from the text.
    int picked = -1;
    // The file the field names, its name on disk; "" when the name cannot be one.
    auto chosen = [&](const char *text) -> std::string {
        // The clicked row counts only while the field still shows its text; once that is edited,
        // the text is taken as a typed name.
        if (picked >= 0 && shown[size_t(picked)] == text)
            return files[size_t(picked)].name;
        std::string typed = text;
        // When saving, "sky" becomes "sky.cfd"; a name that already contains ".cfd" is left as
        // typed.
        if (save && !strstr(text, ".cfd"))
            typed += ".cfd";
        std::string file = sys_disk_name(folder, save ? typed : clib_file_name(typed));
        // A longer name would be cut when copied out and would then name a different file, so it
        // is refused instead.
        return file.size() < CLIB_FILE_SIZE ? file : "";
    };
    std::string file;
    int result = 0;
    char buf[XW_TEXT_SIZE];
    // Accepts the field's name when it can be a file's; read whole, as a name may be longer
    // than a text buffer.
    auto accept = [&] {
        file = chosen(XwGetWholeText(field).c_str());
        if (file.empty())
            XwBeep(-1, 200);
        return !file.empty();
    };
    for (bool open = true; open;) {
        int t = XwNextEvent(dlg);
        const XwEvent &e = XwCurrentEvent;
        if (e.window != dlg)
            continue;
        switch (t) {
        case EV_KILLWIN: open = false; break;
        case EV_TEXTCHANGING:
        case EV_TEXTCHANGED:
            if (e.id == 2) {
                XwEnableWindow(ok, XwGetText(field, buf)[0] != 0);
                // A finished entry accepts the name, but merely leaving the field does not.
                if (t == EV_TEXTCHANGED && e.extra != XW_TEXT_LEFT && buf[0] && accept()) {
                    result = 1;
                    open = false;
                }
            }
            break;
        case EV_NOTIFY:
            if (e.id == 1) {
                const bool twice = e.extra != 0; // a second or double click on the selected row accepts it
                int row = XwGetValue(XwFindChild(dlg, 1));
                if (row >= 0 && row < count) {
                    // Set before accept() runs, because chosen() looks up the file by this row.
                    picked = row;
                    XwSetText(field, shown[size_t(row)].c_str());
                    XwEnableWindow(ok, 1);
                    if (twice && accept()) {
                        result = 1;
                        open = false;
                    }
                }
            } else if (e.id == 185) {
                if (XwGetText(field, buf)[0] && accept()) {
                    result = 1;
                    open = false;
                }
            } else if (e.id == 186) {
                open = false;
            }
            break;
        default: break;
        }
    }
    if (result)
        snprintf(name, CLIB_FILE_SIZE, "%s", file.c_str());
    XwDestroyWindow(dlg);
    return result;
}

// ---- printing ------------------------------------------------------------------------

void clib_print_page(const PrinterRecord *printer, LabelCanvas *canvas, double patch_w, double patch_h,
                     double gap_x, double gap_y, int x, int y, int w, int h, double ppm, int page, int rotate,
                     const ColorLibrary *library)
{
    (void)h;
    // Pages count from 1. A page outside the library draws nothing at all, not even the caption.
    if (!library || page < 1)
        return;
    int P = clib_page_size(library);
    // Rounds up so that a part-filled page counts: 45 entries at 20 a page make 64 / 20 = 3 pages.
    int pages = std::max(1, (library->count + P - 1) / P);
    if (page > pages)
        return;
    int gx = int(gap_x * ppm), gy = int(gap_y * ppm);
    // A gap that was asked for never vanishes: 0.05 mm at 12 pixels per mm truncates to 0 and is
    // raised to 1, while a gap of 0 stays 0.
    if (gap_x != 0 && gx < 1)
        gx = 1;
    if (gap_y != 0 && gy < 1)
        gy = 1;
    int angle = rotate ? 270 : 0;
    int text_h = int(4 * ppm);
    // Rotated, the canvas turns every rectangle and text within the page.
    int cx = rotate ? x + w : x;
    char date[16];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(date, sizeof date, "%d/%m/%y", &tm);
    char caption[600];
    snprintf(caption, sizeof caption, "%s %s: %d - %s - Printer: %s  Driver: %s %s   Profile: %s", clib.name,
             msg_text(680), page, date, printer ? printer->name : "", printer ? printer->driver : "",
             printer ? printer->model : "", printer ? printer->profile : "");
    canvas_draw_text(canvas, text_h, caption, cx, y, 0, 0, angle);
    // The pitch stays a fraction, and each patch is placed from column or row times pitch, so
    // rounding does not add up across the page.
    double pitch_x = (patch_w + gap_x) * ppm, pitch_y = (patch_h + gap_y) * ppm;
    int top = y + text_h;
    const ColorEntry *e = clib_entries(library);
    // ppm is pixels per millimetre, so this is pixels per inch. The mark is 56 by 44 units of
    // 1/400 inch: at 10 pixels per mm that gives 35 by 27 pixels.
    double inch = ppm * 25.4;
    int mark_w = int(56.0 / 400 * inch), mark_h = int(44.0 / 400 * inch);
    for (int q = 0; q < P; q++) {
        int i = (page - 1) * P + q;
        if (i >= library->count)
            break;
        const ColorEntry &c = e[i];
        // An empty slot leaves the paper bare but keeps its place, as positions come from the
        // index.
        if (!(c.flags & CE_PRESENT))
            continue;
        int column, row;
        clib_cell_of(library, i, &column, &row);
        int px = x + int(pitch_x * column), py = top + int(pitch_y * row);
        int pw = int(pitch_x) - gx, ph = int(pitch_y) - gy;
        uint32_t rgb = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        canvas_fill_rect(canvas, px, py, pw, ph, rgb);
        // White text on dark patches, black on light ones, by weighted brightness: 200, 50, 50
        // gives 60 + 29.5 + 5.5 = 95, which is below 129, so white.
        uint32_t contrast = int(0.30 * c.r + 0.59 * c.g + 0.11 * c.b) < 129 ? 0xFFFFFF : 0;
        // Printed from the entry's flag alone, whether or not the window shows its marks; it sits
        // half a millimetre in from the lower right corner.
        if (c.flags & CE_OUT_OF_GAMUT)
            prt_draw_patch(canvas, px + pw - int(0.5 * ppm) - mark_w, py + ph - int(0.5 * ppm) - mark_h, mark_w,
                           mark_h, contrast, rgb);
        // A copy, since the loop below overwrites the bars with line ends.
        char name[32];
        snprintf(name, sizeof name, "%.31s", c.name);
        char *line = name;
        // Lines are 3 mm apart and are not limited by the patch's height. Printing stops at the
        // first empty line, so "A||B" prints only "A", whereas the window goes on to "B".
        for (int k = 0; line && *line; k++) {
            char *bar = strchr(line, '|');
            if (bar)
                *bar = 0;
            canvas_draw_text(canvas, int(3 * ppm), line, px + int(0.5 * ppm), py + int(0.5 * ppm + 3 * ppm * k),
                             contrast, 0, angle);
            line = bar ? bar + 1 : nullptr;
        }
    }
}
