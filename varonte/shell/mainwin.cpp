/*
 * Builds the workstation's main window, divides its area among canvas, rulers, scroll bars and
 * docked panels, and handles its events. Each layout takes the same path: mainwin_layout_input()
 * gathers sizes and panel states, mainwin_compute_layout() turns them into rectangles by
 * arithmetic alone, and mainwin_layout() moves the windows and redraws. Preferences hold the frame
 * and panel slots between runs, while ui_state holds the live windows. mainwin_create() has to
 * come first, since the other steps do nothing useful without ui_state.main_window. Timer events
 * also drive the measuring instrument, whose reading replaces the current colour.
 */
#include "varonte/shell/mainwin.h"
#include "libs/base/bytes.h"
#include "libs/base/prru_records.h"
#include "libs/colour/profile.h"
#include "libs/colour/spectro.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/file.h"
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/colinfo.h"
#include "varonte/colourtools/cwwin.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/printing/ui/dropwatcher.h"
#include "varonte/printing/ui/screen_dialog.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/tools.h"
#include "varonte/editing/object.h"
#include "varonte/shell/app.h"
#include "varonte/shell/input.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/command.h"
#include "varonte/shell/compare.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include "varonte/shell/prefs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>

// The rectangles of the latest mainwin_layout(), kept for readers outside this code; all zero
// before the first one.
MainLayout mainwin_last_layout;

namespace {

XwFont *ruler_font;
XwFont *narrow_font;
// Starting at -1 makes the first size event differ and so forces a layout.
int last_mw = -1, last_mh = -1; // client size of the last layout
// The first blocks a tick that arrives while a reading is under way. The second stays set after a
// failed link until mainwin_instrument_reset(), so a missing instrument is not tried again on
// every tick.
bool instrument_busy, instrument_not_ready;

uint8_t view_bits() { return main_prefs[MP_VIEW]; }

// Panel slots are fixed-size byte records laid end to end in the preferences; i is the slot
// number, the same one the trace prints.
const uint8_t *panel(int i) { return main_prefs + MP_PANELS + i * PANEL_SIZE; }
bool panel_open(int i) { return panel(i)[PANEL_OPEN] != 0; }
// A closed panel never counts as docked, whatever its flags say. Slot 10 keeps its dock bit at
// 0x04, the others at 0x01.
bool panel_docked(int i) { return panel_open(i) && (panel(i)[PANEL_FLAGS] & (i == 10 ? 0x04 : 0x01)); }
// A docked panel's size in the dock: the size its slot records, kept within what the main
// window can show; a panel that recorded none (an older slot) takes the size of its window,
// so that it is never laid out to nothing while it counts as open.
int panel_dim(int i, const XwWin *w, int which, int limit)
{
    int sw = get_i16le(panel(i) + 4), sh = get_i16le(panel(i) + 6);
    int v = which ? sh : sw;
    // If either recorded size is unusable, both come from the window, never a mix: a slot of 300
    // by 0 with a window of 280 by 120 gives 280 by 120.
    if ((sw <= 0 || sh <= 0) && w)
        v = which ? w->h : w->w;
    // The inner max keeps the upper bound from falling below 0, since std::clamp is undefined when
    // its bounds cross.
    return std::clamp(v, 0, std::max(limit, 0));
}

void remember_frame(XwWin *w)
{
    ui_state.main_x = w->x;
    ui_state.main_y = w->y;
    ui_state.main_w = w->w;
    ui_state.main_h = w->h;
    // A maximised frame is not stored, so the preferences keep the last normal one for
    // mainwin_restore().
    if (view_bits() & VIEW_MAXIMISED)
        return;
    // Stored as 16 bits and read back signed, so a window left of the screen survives: -5 is
    // written as 65531 and returns as -5.
    put_u16le(main_prefs + MP_FRAME, uint16_t(w->x));
    put_u16le(main_prefs + MP_FRAME + 2, uint16_t(w->y));
    put_u16le(main_prefs + MP_FRAME + 4, uint16_t(w->w));
    put_u16le(main_prefs + MP_FRAME + 6, uint16_t(w->h));
}

// A child of the main window takes its place or is hidden; a floating panel is a window
// of its own, which the layout leaves where and as it is.
void place(XwWin *w, const LayoutRect &r, bool shown)
{
    if (!w || !XwIsDescendant(ui_state.main_window, w))
        return;
    // An empty rectangle hides the window even when shown is set, for example a library with no
    // width left.
    if (shown && r.w > 0 && r.h > 0) {
        XwMoveWindow(w, r.x, r.y, r.w, r.h);
        XwShowWindow(w, 1);
    } else {
        XwShowWindow(w, 0);
    }
}

// The docked panels' places in the main window, by panel slot, for the test trace.
void trace_docked(const MainLayoutIn &in, const MainLayout &L)
{
    // Each panel adds its slot number, x, y, width and height. Panels without an area are left
    // out.
    std::string line = "docked";
    auto add = [&](int k, bool on, const LayoutRect &r) {
        if (on && r.w > 0 && r.h > 0)
            line += " " + std::to_string(k) + " " + std::to_string(r.x) + " " + std::to_string(r.y) + " " +
                    std::to_string(r.w) + " " + std::to_string(r.h);
    };
    add(11, in.p11, L.p11);
    add(4, in.p4, L.p4);
    add(7, in.p7, L.p7);
    add(6, in.library, L.library);
    add(10, in.right_w > 0, L.right);
    app_trace("%s", line.c_str());
}

void set_solid_background(XwWin *w, uint32_t rgb)
{
    uint32_t px = rgb;
    XwSetBackground(w, &px, 1, 1);
}

// The open-document request: the path is copied with a bound, the folder becomes the
// current folder and the name alone the document path.
void open_request(const char *path)
{
    // If the user keeps the current design, nothing is changed, not even the folder.
    if (!path || !alert_confirm_discard())
        return;
    // The copy stops at MAINWIN_OPEN_MAX. A length equal to it means no end was found within the
    // bound, and the path is refused rather than cut.
    std::string p(path, strnlen(path, MAINWIN_OPEN_MAX));
    if (p.empty() || p.size() >= MAINWIN_OPEN_MAX)
        return;
    // The last backslash is the split point, and a slash counts only if there is no backslash.
    // "/work/a.dzn" becomes folder "/work" and name "a.dzn".
    size_t cut = p.rfind('\\');
    if (cut == std::string::npos)
        cut = p.rfind('/');
    std::string name = p;
    if (cut != std::string::npos) {
        // A separator in first place is the root folder itself, so it is kept; otherwise the
        // folder would be an empty string.
        std::string folder = cut == 0 ? p.substr(0, 1) : p.substr(0, cut);
        name = p.substr(cut + 1);
        // dzn_open() gets only the bare name, so the folder must be current by then. If it cannot
        // be entered, the document path stays as it was.
        if (chdir(folder.c_str()) != 0) {
            app_trace("open request: no folder %s", folder.c_str());
            file_error_box(nullptr);
            return;
        }
    }
    // The >= leaves a byte for the terminator in both buffers. A path that ends in a separator has
    // no name and stops here.
    if (name.empty() || name.size() >= sizeof ui_state.document_path || name.size() >= sizeof cur_doc.path)
        return;
    memcpy(ui_state.document_path, name.c_str(), name.size() + 1);
    app_trace("open request %s", name.c_str());
    dzn_open(name.c_str(), 4, 0);
}

} // namespace

// ---- layout ---------------------------------------------------------------------------------

void mainwin_compute_layout(const MainLayoutIn &in, MainLayout *out)
{
    // Starts from zeros, so whatever is switched off keeps an empty rectangle. Only the finished
    // result is copied to out.
    MainLayout L{};
    // Scroll bars and rulers belong to a single pane; with a split view S and U are 0 and the
    // canvas takes their room.
    bool one_pane = in.panes_across <= 1 && in.panes_down <= 1;
    L.T = (in.view_bits & VIEW_TOOLBAR) ? MAINWIN_TOOLBAR_H : 0;
    L.S = (in.view_bits & VIEW_SCROLLBARS) && one_pane ? MAINWIN_SCROLL : 0;
    L.U = (in.view_bits & VIEW_RULERS) && one_pane ? MAINWIN_RULER : 0;
    int status_y = in.mh - MAINWIN_STATUS_H;
    // bottom band: the tallest docked panel, 140 with the library
    L.K = in.library ? 140 : 0;
    if (in.p11)
        L.K = std::max(L.K, in.p11_h);
    if (in.p4)
        L.K = std::max(L.K, in.p4_h);
    if (in.p7)
        L.K = std::max(L.K, in.p7_h);
    int R = std::max(in.right_w, 0), Lw = std::max(in.left_w, 0);
    // V is the width between the left and right columns.
    int V = in.mw - Lw - R;
    L.W = V - L.S - L.U;
    L.H = in.mh - L.T - L.S - L.U - MAINWIN_STATUS_H - L.K;
    if (in.compare_open) {
        // The compare pane has no ruler or scroll bar of its own, so it also takes the height of
        // the canvas's.
        L.CH = L.H + L.S + L.U;
        L.W = V / 2 + L.S + L.U;
        L.G = L.U ? 0 : 3;
        // CW is what remains, so that CW, G, U, W and S add up to V. With V 1000 and no rulers or
        // scroll bars, W is 500, G is 3 and CW is 497.
        L.CW = std::max(V - L.W - L.S - L.U - L.G, 1);
        L.CH = std::max(L.CH, 1);
        L.compare = {Lw, L.T, L.CW, L.CH};
    }
    // A small window can push these to zero or below; the canvas keeps at least one pixel each
    // way.
    L.W = std::max(L.W, 1);
    L.H = std::max(L.H, 1);
    int band_y = status_y - L.K;
    // The compare pane lies left of the canvas, so its width and the gap shift the canvas. Both
    // are 0 when it is closed.
    int cx = Lw + L.CW + L.U + L.G; // canvas left
    L.canvas = {cx, L.T + L.U, L.W, L.H};
    L.hscroll = {cx, L.T + L.U + L.H, L.W, L.S};
    L.vscroll = {cx + L.W, L.T + L.U, L.S, L.H};
    // G can be left out here, because it is 0 whenever there is a ruler.
    L.hruler = {Lw + L.CW + L.U, L.T, L.W + L.S, L.U};
    L.vruler = {Lw + L.CW, L.T + L.U, L.U, L.H + L.S};
    L.status = {0, status_y, in.mw, MAINWIN_STATUS_H};
    // Two pixels stay free beside the canvas: with a width of 1280 and R 200 the column runs from
    // 1082 to 1280. Both side columns end above the bottom band.
    if (R > 0)
        L.right = {in.mw - R + 2, L.T, R - 2, band_y - L.T};
    if (Lw > 0)
        L.left = {0, L.T, Lw, band_y - L.T};
    // The band fills from the left in the order 11, 4, 7, each panel starting where the one before
    // ended. The library takes the remaining width and the band's full height.
    int x = 0;
    if (in.p11) {
        L.p11 = {0, band_y, in.p11_w, in.p11_h};
        x = in.p11_w;
    }
    if (in.p4) {
        L.p4 = {x, band_y, in.p4_w, in.p4_h};
        x += in.p4_w;
    }
    if (in.p7) {
        L.p7 = {x, band_y, in.p7_w, in.p7_h};
        x += in.p7_w;
    }
    if (in.library)
        L.library = {x, band_y, std::max(in.mw - x, 0), L.K};
    *out = L;
}

MainLayoutIn mainwin_layout_input()
{
    MainLayoutIn in{};
    // Without a main window the size is 0 by 0, and mainwin_compute_layout() still returns usable
    // minimums for the canvas.
    XwWin *m = ui_state.main_window;
    in.mw = m ? m->w : 0;
    in.mh = m ? m->h : 0;
    in.view_bits = view_bits();
    in.panes_across = std::max<int>(ui_state.panes_across, 1);
    in.panes_down = std::max<int>(ui_state.panes_down, 1);
    in.compare_open = ui_state.compare_mode != COMPARE_CLOSED;
    if (ui_state.separation_panel)
        in.left_w = std::clamp<int>(ui_state.separation_panel->w, 0, in.mw / 2);
    if (ui_state.colour_list_panel && panel_docked(10))
        in.right_w = std::clamp(palwin_wanted_width(), 0, in.mw / 2);
    // A panel needs both a live window and an open, docked slot. Its height is limited to half the
    // window, so that the band cannot swallow the canvas.
    if (ui_state.paint_options_panel && panel_docked(11)) {
        in.p11 = 1;
        in.p11_w = panel_dim(11, ui_state.paint_options_panel, 0, in.mw);
        in.p11_h = panel_dim(11, ui_state.paint_options_panel, 1, in.mh / 2);
    }
    if (ui_state.measure_panel && panel_docked(4)) {
        in.p4 = 1;
        in.p4_w = panel_dim(4, ui_state.measure_panel, 0, in.mw);
        in.p4_h = panel_dim(4, ui_state.measure_panel, 1, in.mh / 2);
    }
    if (ui_state.colour_info_panel && panel_docked(7)) {
        in.p7 = 1;
        in.p7_w = panel_dim(7, ui_state.colour_info_panel, 0, in.mw);
        in.p7_h = panel_dim(7, ui_state.colour_info_panel, 1, in.mh / 2);
    }
    in.library = ui_state.library_window && panel_docked(6);
    return in;
}

void mainwin_layout()
{
    XwWin *m = ui_state.main_window;
    if (!m)
        return;
    XwShowToolbar(m, (view_bits() & VIEW_TOOLBAR) != 0);
    MainLayoutIn in = mainwin_layout_input();
    MainLayout L;
    mainwin_compute_layout(in, &L);
    mainwin_last_layout = L;
    // Recorded for EV_CONFIG, which lays out again only if the size differs from these.
    last_mw = in.mw;
    last_mh = in.mh;
    // The view learns its new size before limits and zoom are worked out from it; the windows are
    // moved after that, and drawing comes last.
    view_canvas_w = L.W;
    view_canvas_h = L.H;
    view_resize(L.W, L.H);
    compare_set_size(L.CW, L.CH);
    view_update_limits();
    view_set_zoom(0);
    overlay_stack(12);
    overlay_layout();

    // Floating panels come through here with shown false, but place() skips them because they are
    // not children of the main window.
    place(ui_state.colour_list_panel, L.right, L.right.w > 0);
    place(ui_state.paint_options_panel, L.p11, in.p11);
    place(ui_state.status_bar, L.status, true);
    place(ui_state.hscroll, L.hscroll, L.S > 0);
    place(ui_state.vscroll, L.vscroll, L.S > 0);
    place(ui_state.hruler, L.hruler, L.U > 0);
    place(ui_state.vruler, L.vruler, L.U > 0);
    place(ui_state.measure_panel, L.p4, in.p4);
    place(ui_state.colour_info_panel, L.p7, in.p7);
    place(ui_state.library_window, L.library, in.library);
    place(ui_state.separation_panel, L.left, L.left.w > 0);
    place(ui_state.compare_pane, L.compare, in.compare_open);
    place(ui_state.canvas, L.canvas, true);
    app_trace("layout %d %d %d %d canvas %d %d %d %d compare %d %d", in.mw, in.mh, L.T, L.K, L.canvas.x,
              L.canvas.y, L.W, L.H, L.CW, L.CH);
    trace_docked(in, L);

    view_refresh(0);
    obj_redraw_all(1);
    if (ui_state.compare_mode != COMPARE_CLOSED)
        compare_render();
    mainwin_trace_view();
}

void mainwin_trace_view()
{
    app_trace("view %d %d %d %d", int(ui_state.zoom_in), int(ui_state.zoom_out), int(ui_state.origin_x),
              int(ui_state.origin_y));
}

// The design was replaced: the compare view lets go of a snapshot of the old one, and the
// canvas takes the new design's limits.
void doc_refresh_ui()
{
    // Has to precede the layout, which may render the compare pane.
    compare_document_changed();
    if (ui_state.main_window && ui_state.canvas)
        mainwin_layout();
}

// ---- creation -------------------------------------------------------------------------------

void mainwin_create()
{
    view_set_overlay(nullptr);
    ruler_font = XwLoadFont("-*-helvetica-medium-r-normal-*-10-*-*-*-*-*-*-*");
    narrow_font = XwFontNarrow;
    int x = 0, y = 0, w = 0, h = 0;
    // For a maximised start the frame stays 0 here, and XwMaximizeMain() sizes the window further
    // down.
    if (!(view_bits() & VIEW_MAXIMISED)) {
        x = get_i16le(main_prefs + MP_FRAME);
        y = get_i16le(main_prefs + MP_FRAME + 2);
        w = get_i16le(main_prefs + MP_FRAME + 4);
        h = get_i16le(main_prefs + MP_FRAME + 6);
    }
    ui_state.main_x = int16_t(x);
    ui_state.main_y = int16_t(y);
    ui_state.main_w = int16_t(w);
    ui_state.main_h = int16_t(h);
    XwWin *win = XwCreateWindow(MAINWIN_STYLE, x, y, w, h, mainwin_proc);
    ui_state.main_window = win;
    XwMainWindow = win;
    // On failure ui_state.main_window is null, which the other functions test for.
    if (!win)
        return;
    XwSetSizeLimits(win, 640, 480, 0, 0, 2, 1);
    remember_frame(win);

    // The sizes of the children are placeholders until mainwin_layout() runs below.
    ui_state.canvas = XwCreateWindow(win, 0, 0, 100, 100, view_canvas_proc);
    set_solid_background(ui_state.canvas, 0x808080);
    XwShowWindow(ui_state.canvas, 1);
    ui_state.compare_pane = XwCreateWindow(win, 0, 0, 30, 30, view_canvas_proc);
    set_solid_background(ui_state.compare_pane, 0x808080);
    XwShowWindow(ui_state.compare_pane, 0);
    ui_state.hscroll = XwCreateScrollBar(win, MAINWIN_HSCROLL, 0, 0, 100, 16, WF_ENABLED, 0, 10, 1, 100, 0);
    ui_state.vscroll = XwCreateScrollBar(win, MAINWIN_VSCROLL, 0, 0, 16, 100, WF_ENABLED, 0, 10, 1, 100, 0);
    ui_state.hruler = XwCreateWindow(win, 0, 0, 2, 2, view_rulers_proc);
    ui_state.vruler = XwCreateWindow(win, 0, 0, 2, 2, view_rulers_proc);
    set_solid_background(ui_state.hruler, 0xFFFFFF);
    set_solid_background(ui_state.vruler, 0xFFFFFF);
    XwSetTimer(win, MAINWIN_TIMER_REMINDER, 10000);

    // On an order station the window stays hidden and no panels are opened; mainwin_show() can
    // bring it up later.
    if (!ui_state.order_station) {
        XwShowWindow(win, 1);
        if (panel_open(4))
            measure_proc(3, 0);
        if (panel_open(5))
            atlas_window_proc(3);
        if (panel_open(6))
            clib_window_proc(3);
        if (panel_open(7))
            colinfo_proc(3, 0);
        if (panel_open(9))
            efx_dialog(3);
        if (panel_open(10))
            palwin_proc(3);
        if (panel_open(11))
            brush_panel(3);
        if (view_bits() & VIEW_MAXIMISED)
            XwMaximizeMain();
    }
    // Follows the opening of the panels, so that the docked ones get their places in this first
    // layout.
    mainwin_layout();
    menu_update(nullptr);
    status_bar_proc(3);
    toolbar_update(3);
    if (ui_state.drop_watcher)
        dropwatcher_panel(3);
}

// Lays out again after showing, so that changes made while the window was hidden are taken in.
void mainwin_show()
{
    if (ui_state.main_window) {
        XwShowWindow(ui_state.main_window, 1);
        menu_update_bar();
        mainwin_layout();
    }
}

// Goes back to the stored frame, which remember_frame() leaves alone while the window is
// maximised.
void mainwin_restore()
{
    XwWin *w = ui_state.main_window;
    if (!w)
        return;
    XwSetSizeLimits(w, 640, 480, 0, 0, 2, 1);
    if (view_bits() & VIEW_MAXIMISED)
        XwMaximizeMain();
    else
        XwMoveWindow(w, get_i16le(main_prefs + MP_FRAME), get_i16le(main_prefs + MP_FRAME + 2),
                     get_i16le(main_prefs + MP_FRAME + 4), get_i16le(main_prefs + MP_FRAME + 6));
}

// ---- events ---------------------------------------------------------------------------------

int mainwin_proc(int type)
{
    // Null until mainwin_create() has stored the new window, so the size and expose cases test it.
    XwWin *w = ui_state.main_window;
    XwEvent &e = XwCurrentEvent;
    switch (type) {
    case EV_CONFIG:
        if (!w)
            return 0;
        remember_frame(w);
        // A plain move keeps the layout and only redraws the objects.
        if (w->w != last_mw || w->h != last_mh)
            mainwin_layout();
        else
            obj_redraw_all(1);
        return 0;
    case EV_EXPOSE:
        if (w) {
            XwPush(w);
            XwClear(0, 0, 0, 0);
            XwPop();
        }
        return type;
    case EV_SELECT:
        return 0;
    case EV_KILLWIN:
    case EV_QUITAPP:
        app_quit(); // returns only when the user cancelled
        return 0;
    case EV_TIMER:
        // Both timers arrive as the same event and are told apart by value.
        if (e.value == MAINWIN_TIMER_REMINDER) {
            if (get_i16le(main_prefs + MP_REMINDER) != 0)
                app_save_reminder_tick();
        } else if (e.value == MAINWIN_TIMER_INSTRUMENT) {
            mainwin_instrument_tick();
        }
        return 0;
    case EV_VALUECHANGED:
        // Scrolling has come to rest, so everything is drawn afresh; EV_VALUECHANGING only shifts
        // what is already there.
        view_refresh(0);
        view_clear_margins();
        view_blit(0, 0, view_canvas_w, view_canvas_h);
        if (ui_state.compare_mode != COMPARE_CLOSED && compare_set_view(0))
            compare_render();
        obj_redraw_all(1);
        return type;
    case EV_VALUECHANGING: {
        int old_x = ui_state.origin_x, old_y = ui_state.origin_y;
        // Scroll positions count in zoomed-out steps: position 50 at zoom_out 4 is origin 200. The
        // product is formed in 64 bits, and the clamp to half the 32-bit range means two such
        // origins differ by no more than 2147483647, which still fits an int.
        int64_t v = int64_t(e.value) * std::max<int>(ui_state.zoom_out, 1);
        v = std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2);
        if (e.id == MAINWIN_VSCROLL)
            ui_state.origin_y = int32_t(v);
        else
            ui_state.origin_x = int32_t(v);
        e.value = intptr_t(v);
        view_set_zoom(0);
        // Compared after view_set_zoom(0), so if that call puts the origin back, nothing is
        // redrawn.
        if (ui_state.origin_x == old_x && ui_state.origin_y == old_y)
            return 0;
        obj_view_refresh();
        // Passes old minus new: going from 200 to 240 shifts by -40.
        view_scroll_by(old_x - ui_state.origin_x, old_y - ui_state.origin_y);
        obj_redraw_all(1);
        mainwin_trace_view();
        return EV_APP_SCROLLED;
    }
    case EV_MENUINIT:
        menu_update(reinterpret_cast<XwMenuItem *>(e.value));
        return type;
    case EV_MENUSELECT:
        menu_command(e.id);
        return 0;
    case EV_TOOLBARSELECT:
        menu_forward(e.id);
        return 0;
    case EV_SHOWPREFS:
        prefs_dialog(3);
        return 0;
    case EV_APP_OPEN_DOCUMENT:
        // The event value carries a pointer to the path; open_request() makes its own bounded
        // copy.
        open_request(reinterpret_cast<const char *>(e.value));
        return 0;
    default:
        return type;
    }
}

// ---- instrument reading ---------------------------------------------------------------------

void mainwin_instrument_tick()
{
    if (instrument_busy || instrument_not_ready)
        return;
    instrument_busy = true;
    // A failed link stops further attempts, whereas a failed measurement changes nothing and the
    // next tick tries again.
    if (!cw_instrument_link(2)) {
        instrument_not_ready = true;
    } else if (spectro_measure(nullptr)) {
        float L, a, b;
        spectro_last_lab(&L, &a, &b);
        ColorEntry *c = ui_current_color_entry();
        // The entry is wiped first, so nothing of the previous colour remains beside the new Lab
        // values.
        memset(c, 0, sizeof *c);
        c->values.f[0] = L;
        c->values.f[1] = a;
        c->values.f[2] = b;
        c->flags = COLOR_KIND_LAB | CE_PRESENT;
        int R = 0, G = 0, B = 0;
        // the display profile, or sRGB while none is loaded
        int profile = ui_state.display_profile ? ui_state.display_profile : ui_state.srgb_profile;
        color_profile_lab_to_device(profile, L, a, b, &R, &G, &B);
        // The conversion result is clamped before narrowing: 260 becomes 255, not 4.
        c->r = uint8_t(std::clamp(R, 0, 255));
        c->g = uint8_t(std::clamp(G, 0, 255));
        c->b = uint8_t(std::clamp(B, 0, 255));
        // Posted once the entry is complete, so a receiver finds the finished colour.
        if (ui_state.main_window)
            XwPostEvent(ui_state.main_window, EV_APP_MEASURED, 0, 0, 0);
        XwBeep(-1, 200);
    }
    instrument_busy = false;
}

// Clears the latch too, so the next tick tries the link again.
void mainwin_instrument_reset() { instrument_busy = instrument_not_ready = false; }
// True until a link has failed, and also during a reading; it does not prove that an instrument
// answered.
int mainwin_instrument_ready() { return !instrument_not_ready; }
XwFont *mainwin_ruler_font() { return ruler_font; }
XwFont *mainwin_narrow_font() { return narrow_font; }
