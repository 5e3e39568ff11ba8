// The menu bar's tables (command ids with their label slots, "#n" is message slot n), the
// rules that show, grey and check their entries, and the menu bar's lock.
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_modal.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/undo.h"
#include "varonte/editing/object.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/shell/tools.h"
#include "varonte/printing/ui/screen_dialog.h"

#include <cstdlib>
#include <initializer_list>
#include <string>

// Holds the menu bar as static tables and derives from a snapshot of the program's state what each
// entry looks like. menu_update with no menu resolves the labels, adds the run-time entries once,
// sets visibility, greys and checks every table and hands the bar to the toolkit; with a menu it
// adjusts just that one. Tool and modal locks arrive through ui_lock, are counted in
// menu_bar_enable and grey whole bar entries on top of this. In an entry the third field is the
// command id or, as in SUB, the submenu's address.
#define SUB(slot, menu) {"#" #slot, 0, (intptr_t)(menu), 0, 0}
// The text is empty but not null, so scans over a table run on past a separator; its id is 0.
#define SEP {"", 0, 0, 0, 0}
// The null text is what stops every scan over a table.
#define END {nullptr, 0, 0, 0, 0}

namespace {

XwMenuItem import_menu[] = {{"#749", 0, 20, 0, 0}, {"#750", 0, 21, 0, 0}, {"#751", 0, 22, 0, 0}, {"#752", 0, 23, 0, 0}, END};

XwMenuItem file_menu[] = {
    {"#32", MI_DOTS, 24, 0, 0},  {"#828", 0, (intptr_t)recent_menu, 0, 0}, {"#798", MI_DOTS, 533, 0, 0},
    SUB(753, import_menu),       {"#31", MI_DOTS, 25, 0, 0},              {"#435", MI_DOTS, 26, 0, 0},
    SEP,                         {"#404", MI_DOTS, 27, 0, 0},             {"#437", 0, 28, 0, 0},
    SEP,                         {"#104", 0, 29, 0, 0},                   SEP,
    {"#27", MI_DOTS, 31, 0, 0},  {"#389", MI_DOTS, 11, 0, 0},             SEP,
    {"#13", 0, 32, 0, 0},        END,
};
// Takes the place of file_menu while a drop watcher is set. Labels without "#" are literal texts.
XwMenuItem file_dw_menu[] = {
    {"#32", MI_DOTS, 24, 0, 0}, {"#828", 0, (intptr_t)recent_menu, 0, 0}, {"#31", MI_DOTS, 25, 0, 0}, SEP,
    {"New Blank Image", 0, 676, 0, 0}, {"New Head layout", 0, 677, 0, 0}, {"#919", MI_DOTS, 675, 0, 0}, SEP,
    {"#13", 0, 32, 0, 0}, END,
};
// The first entry is relabelled by position in rename and must stay first.
XwMenuItem bitplane_menu[] = {{"#574", 0, 45, 0, 0}, SEP, {"#260", 0, 46, 0, 0}, {"#8", 0, 47, 0, 0},
                              {"#307", 0, 48, 0, 0}, SEP, {"#352", 0, 49, 0, 0}, END};
// The ids are the image mode plus 13, which menu_rules uses to set the check mark.
XwMenuItem mode_menu[] = {{"#219", MI_RADIO, 14, 0, 0}, {"#147", MI_RADIO, 15, 0, 0}, {"#64", MI_RADIO, 16, 0, 0},
                          {"#347", MI_RADIO, 17, 0, 0}, {"#221", MI_RADIO, 18, 0, 0}, {"#65", MI_RADIO, 19, 0, 0}, END};
XwMenuItem image_menu[] = {{"#70", 0, 50, 0, 0},        {"#66", 0, 51, 0, 0},   {"#444", 0, 52, 0, 0},
                           {"#445", MI_DOTS, 53, 0, 0}, {"#124", MI_DOTS, 54, 0, 0}, SUB(446, bitplane_menu),
                           SEP,                         SUB(733, mode_menu),    END};

// The checks in the tool submenus are the starting choice; menu_rules does not change them.
XwMenuItem paint_menu[] = {{"#499", MI_RADIO | MI_CHECKED, 141, 0, 0}, {"#500", MI_RADIO, 142, 0, 0}, {"#1008", MI_RADIO, 143, 0, 0}, END};
XwMenuItem line_menu[] = {{"#1009", MI_RADIO, 144, 0, 0}, {"#1012", MI_RADIO | MI_CHECKED, 145, 0, 0}, {"#315", MI_RADIO, 146, 0, 0},
                          {"#1013", MI_RADIO, 147, 0, 0}, {"#316", MI_RADIO, 148, 0, 0}, END};
XwMenuItem rect_menu[] = {{"#318", MI_RADIO | MI_CHECKED, 149, 0, 0}, {"#319", MI_RADIO, 150, 0, 0}, {"#315", MI_RADIO, 151, 0, 0}, END};
XwMenuItem polygon_menu[] = {{"#1014", MI_RADIO, 152, 0, 0}, {"#834", MI_RADIO, 153, 0, 0}, {"#440", MI_RADIO | MI_CHECKED, 154, 0, 0},
                             {"#321", MI_RADIO, 155, 0, 0}, {"#683", MI_RADIO, 156, 0, 0}, {"#835", MI_RADIO, 157, 0, 0},
                             {"#1015", MI_RADIO, 307, 0, 0}, END};
XwMenuItem arc_menu[] = {{"#265", MI_RADIO, 158, 0, 0}, {"#324", MI_RADIO, 159, 0, 0}, {"#325", MI_RADIO | MI_CHECKED, 160, 0, 0}, END};
XwMenuItem circle_menu[] = {{"#265", MI_RADIO | MI_CHECKED, 161, 0, 0}, {"#327", MI_RADIO, 162, 0, 0}, {"#324", MI_RADIO, 163, 0, 0},
                            {"#328", MI_RADIO, 164, 0, 0}, END};
XwMenuItem ellipse_menu[] = {{"#330", MI_RADIO | MI_CHECKED, 165, 0, 0}, {"#265", MI_RADIO, 166, 0, 0}, END};
XwMenuItem spline_menu[] = {{"Catmull", MI_RADIO, 308, 0, 0}, {"C-Spline", MI_RADIO, 168, 0, 0}, {"B-Spline", MI_RADIO | MI_CHECKED, 167, 0, 0},
                            {"B-Spline Vers. 5", MI_RADIO, 309, 0, 0}, {"#324", MI_RADIO, 169, 0, 0}, END};
XwMenuItem fill_menu[] = {{"#352", MI_RADIO | MI_CHECKED, 170, 0, 0}, {"#353", MI_RADIO, 171, 0, 0}, END};
// The nine tool submenus have their grey state from the bits of tools_allowed, in this order.
XwMenuItem tools_menu[] = {SUB(386, paint_menu), SUB(317, line_menu), SUB(320, rect_menu), SUB(322, polygon_menu),
                           SUB(326, arc_menu), SUB(329, circle_menu), SUB(332, ellipse_menu), SUB(333, spline_menu),
                           SUB(338, fill_menu), {"#780", 0, 501, 0, 0}, SEP, {"#438", MI_DOTS, 33, 0, 0},
                           {"#658", MI_DOTS, 34, 0, 0}, END};
XwMenuItem tools_dw_menu[] = {SUB(386, paint_menu), SUB(317, line_menu), SUB(320, rect_menu), SUB(322, polygon_menu),
                              SUB(338, fill_menu), END};

XwMenuItem crop_menu[] = {{"#439", 0, 35, 0, 0}, {"#440", 0, 36, 0, 0}, {"#441", 0, 37, 0, 0}, {"#365", 0, 38, 0, 0}, END};
XwMenuItem insert_menu[] = {{"#396", 0, 39, 0, 0}, {"#442", 0, 40, 0, 0}, {"#443", 0, 41, 0, 0}, END};
XwMenuItem remove_menu[] = {{"#396", 0, 42, 0, 0}, {"#442", 0, 43, 0, 0}, {"#443", 0, 44, 0, 0}, END};
XwMenuItem repeat_menu[] = {{"#439", 0, 55, 0, 0}, {"#447", 0, 56, 0, 0}, END};
XwMenuItem transform_menu[] = {{"#237", MI_DOTS, 57, 0, 0}, {"#235", MI_DOTS, 58, 0, 0}, {"#236", MI_DOTS, 59, 0, 0},
                               {"#448", MI_DOTS, 60, 0, 0}, {"#632", MI_DOTS, 61, 0, 0}, SEP,
                               SUB(449, crop_menu),         SUB(450, insert_menu),       SUB(451, remove_menu),
                               SEP,                         {"#300", MI_DOTS, 62, 0, 0}, {"#452", MI_DOTS, 63, 0, 0},
                               {"#453", MI_DOTS, 64, 0, 0}, SEP,                         SUB(454, repeat_menu),
                               END};

XwMenuItem place_menu[] = {{"#455", MI_DOTS, 65, 0, 0}, {"#456", MI_DOTS, 66, 0, 0}, END};
XwMenuItem copy_menu[] = {{"#439", MI_RADIO, 67, 0, 0}, {"#440", MI_RADIO | MI_CHECKED, 68, 0, 0}, {"#178", MI_RADIO, 69, 0, 0}, END};
XwMenuItem cut_menu[] = {{"#439", MI_RADIO, 70, 0, 0}, {"#440", MI_RADIO | MI_CHECKED, 71, 0, 0}, {"#178", MI_RADIO, 72, 0, 0}, END};
XwMenuItem delete_menu[] = {{"#457", 0, 73, 0, 0}, {"#458", 0, 74, 0, 0}, END};
XwMenuItem hide_menu[] = {{"#457", 0, 361, 0, 0}, {"#458", 0, 510, 0, 0}, END};
XwMenuItem merge_obj_menu[] = {{"#457", 0, 75, 0, 0}, {"#458", 0, 76, 0, 0}, {"#620", 0, 77, 0, 0}, END};
// Entries 1 and 2 are two forms of the same thing, one a command and one a submenu.
// menu_visibility hides one of them by position, so they must stay at these indexes.
XwMenuItem objects_menu[] = {{"#31", MI_DOTS, 78, 0, 0}, {"#32", MI_DOTS, 136, 0, 0}, SUB(32, place_menu),
                             SUB(7, copy_menu),         SUB(459, cut_menu),         {"#460", 0, 79, 0, 0},
                             SUB(115, delete_menu),     SUB(239, hide_menu),        SEP,
                             {"#626", MI_DOTS, 80, 0, 0}, SEP,                      {"#461", 0, 81, 0, 0},
                             SUB(240, merge_obj_menu),  SEP,                        {"#734", 0, 82, 0, 0},
                             END};

XwMenuItem palette_bw_menu[] = {{"#472", MI_DOTS, 83, 0, 0}, END};
XwMenuItem merge_pal_menu[] = {{"#314", 0, 84, 0, 0}, {"#465", 0, 85, 0, 0}, END};
XwMenuItem ctools_menu[] = {{"#177", 0, 86, 0, 0}, {"#178", MI_DOTS, 87, 0, 0}, {"#466", 0, 88, 0, 0}, {"#467", 0, 89, 0, 0}, END};
XwMenuItem palette_menu[] = {{"#468", MI_DOTS, 90, 0, 0}, {"#469", MI_DOTS, 91, 0, 0}, {"#158", MI_DOTS, 92, 0, 0}, SEP,
                             SUB(470, merge_pal_menu),   {"#1016", 0, 93, 0, 0},       {"#471", 0, 94, 0, 0},       SEP,
                             SUB(167, ctools_menu),      {"#472", MI_DOTS, 83, 0, 0}, SEP, {"#473", 0, 95, 0, 0}, END};
XwMenuItem ctools_cmy_menu[] = {{"#178", MI_DOTS, 87, 0, 0}, {"#1003", 0, 98, 0, 0}, END};
XwMenuItem palette_cmy_menu[] = {{"#468", MI_DOTS, 90, 0, 0}, SEP, {"#469", MI_DOTS, 91, 0, 0}, SUB(167, ctools_cmy_menu),
                                 {"#735", 0, 99, 0, 0}, SEP, {"#473", 0, 95, 0, 0}, END};
XwMenuItem clear_menu[] = {{"#197", 0, 102, 0, 0}, {"#615", MI_DOTS, 103, 0, 0}, END};
XwMenuItem merge_layer_menu[] = {{"#177", 0, 105, 0, 0}, {"#777", 0, 491, 0, 0}, END};
// The overprint mixing modes 0-5 in order (the ids are the mix commands').
const int mix_ids[6] = {536, 664, 635, 537, 538, 539};
// The order of the entries follows mix_ids; the ids themselves are not consecutive.
XwMenuItem mix_menu[] = {{"#913", MI_RADIO, 536, 0, 0}, {"#914", MI_RADIO, 664, 0, 0}, {"#915", MI_RADIO, 635, 0, 0},
                         {"#916", MI_RADIO, 537, 0, 0}, {"#917", MI_RADIO, 538, 0, 0}, {"#918", MI_RADIO, 539, 0, 0},
                         END};
XwMenuItem layers_menu[] = {{"#468", MI_DOTS, 90, 0, 0}, {"#158", MI_DOTS, 92, 0, 0}, SEP, {"#474", 0, 99, 0, 0},
                            {"#115", 0, 104, 0, 0},      SUB(8, clear_menu),          SUB(475, merge_layer_menu),
                            {"#471", 0, 106, 0, 0},      SUB(912, mix_menu),          SEP,
                            {"#472", MI_DOTS, 83, 0, 0}, SEP,                         {"#473", 0, 95, 0, 0},
                            {"#759", 0, 396, 0, 0},      END};
// The eight entries stand for panels 4 to 11 in order, as the id list in menu_rules does.
XwMenuItem windows_menu[] = {{"#477", 0, 107, 0, 0}, {"#179", 0, 487, 0, 0}, {"#275", 0, 109, 0, 0}, {"#285", 0, 110, 0, 0},
                             {"#479", 0, 111, 0, 0}, {"#480", 0, 112, 0, 0}, {"#481", 0, 113, 0, 0}, {"#482", 0, 114, 0, 0}, END};
XwMenuItem view_menu[] = {{"#483", 0, 115, 0, 0}, {"#70", 0, 116, 0, 0}, {"#484", 0, 117, 0, 0}, {"#486", 0, 118, 0, 0},
                          {"#487", 0, 119, 0, 0}, SEP, {"#788", 0, 500, 0, 0}, SEP, {"#299", 0, 121, 0, 0},
                          {"#431", MI_DOTS, 122, 0, 0}, END};
XwMenuItem calib_menu[] = {{"#215", MI_DOTS, 561, 0, 0}, {"#152", MI_DOTS, 562, 0, 0}, {"#408", MI_DOTS, 563, 0, 0}, END};
// Must equal the number of entries ahead of END in programs_menu, separator included, since the
// run-time entries are added from this index on.
enum { PROGRAMS_FIXED = 6 };
// The fixed entries, then the run-time ones and their end marker.
XwMenuItem programs_menu[int(PROGRAMS_FIXED) + int(MENU_RUNTIME_SLOTS) + 1] = {
    {"Files Manager", MI_DOTS, 564, 0, 0}, {"Printer Manager", MI_DOTS, 565, 0, 0}, SEP,
    {"File recovery", MI_DOTS, 567, 0, 0}, {"Gamut file conversion", MI_DOTS, 663, 0, 0},
    {"#182", MI_DOTS, (intptr_t)calib_menu, 0, 0}, END};
// Zero-filled at the start, so it reads as an empty table until it is built; the extra element
// leaves room for the end marker.
XwMenuItem language_menu[LANG_MAX + 1];

// The tables that full updates and menu_find_submenu go through. A new table has to be listed here
// as well as linked from its parent, or its rules run only when it is updated by itself.
XwMenuItem *const all_menus[] = {import_menu, file_menu, file_dw_menu, bitplane_menu, mode_menu, image_menu,
                                 paint_menu, line_menu, rect_menu, polygon_menu, arc_menu, circle_menu,
                                 ellipse_menu, spline_menu, fill_menu, tools_menu, tools_dw_menu, crop_menu,
                                 insert_menu, remove_menu, repeat_menu, transform_menu, place_menu, copy_menu,
                                 cut_menu, delete_menu, hide_menu, merge_obj_menu, objects_menu, palette_bw_menu,
                                 merge_pal_menu, ctools_menu, palette_menu, ctools_cmy_menu, palette_cmy_menu,
                                 clear_menu, merge_layer_menu, mix_menu, layers_menu, windows_menu, view_menu,
                                 calib_menu, programs_menu};

} // namespace

// The positions carry meaning: menu_visibility addresses the entries as 0 to 13, and
// menu_bar_enable treats the last three apart. Moving or adding an entry means changing both.
XwMenuItem main_menu_bar[] = {
    {"#1", 0, (intptr_t)file_menu, 0, 0},          {"#1", 0, (intptr_t)file_dw_menu, 0, 0},
    {"#476", 0, (intptr_t)image_menu, 0, 0},       {"#491", 0, (intptr_t)tools_menu, 0, 0},
    {"#491", 0, (intptr_t)tools_dw_menu, 0, 0},    {"#494", 0, (intptr_t)transform_menu, 0, 0},
    {"#422", 0, (intptr_t)objects_menu, 0, 0},     {"#147", 0, (intptr_t)palette_bw_menu, 0, 0},
    {"#64", 0, (intptr_t)palette_menu, 0, 0},      {"#64", 0, (intptr_t)palette_cmy_menu, 0, 0},
    {"#65", 0, (intptr_t)layers_menu, 0, 0},       {"#492", 0, (intptr_t)windows_menu, 0, 0},
    {"#3", 0, (intptr_t)view_menu, 0, 0},          {"#493", 0, (intptr_t)programs_menu, 0, 0},
    END,
};

// Label slots become the loaded texts once.
void menus_resolve_texts()
{
    static bool done;
    if (done)
        return;
    done = true;
    // The bar is not part of all_menus and needs its own call.
    XwResolveMenuLabels(main_menu_bar);
    for (XwMenuItem *m : all_menus)
        XwResolveMenuLabels(m);
}

XwMenuItem *menu_find_submenu(int id)
{
    // Some ids occur in several tables, and the first table in all_menus order wins: 83 gives
    // palette_bw_menu although palette_menu and layers_menu hold it too. Null when no table has
    // the id.
    for (XwMenuItem *m : all_menus)
        for (XwMenuItem *i = m; i->text; i++)
            if (i->id == id)
                return m;
    return nullptr;
}


// ---- state -------------------------------------------------------------------------

// A panel whose design cannot use it keeps its open flag (it comes back with a design that
// can) while its window is gone or hidden: it is not shown then.
static bool panel_shown(int p)
{
    XwWin *w = nullptr;
    switch (p) {
    case 4: w = ui_state.measure_panel; break;
    case 5: w = ui_state.atlas_window; break;
    case 6: w = ui_state.library_window; break;
    case 7: w = ui_state.colour_info_panel; break;
    case 8: w = navigator_window(); break;
    case 9: w = efx_dialog_handle(); break;
    case 10: w = ui_state.colour_list_panel; break;
    case 11: w = ui_state.paint_options_panel; break;
    // Panels without a case here are judged by their open flag alone.
    default: return true;
    }
    return w && (w->bits & XW_BIT_SHOWN);
}

MenuState menu_state_now()
{
    // One copy of everything the rules depend on, so that all tables of an update are judged by
    // the same state. The rules read only this and no globals of the document.
    MenuState s{};
    const Document &d = cur_doc;
    s.doc = d.state != DOC_EMPTY;
    s.drop_watcher = ui_state.drop_watcher;
    s.image_mode = d.image_mode;
    s.colours = d.colours;
    s.layers = d.layer_count;
    s.colourways = d.colourway_count;
    s.marker_variant = d.marker_variant;
    s.repeat_mode = d.repeat_mode;
    s.mix_mode = d.mix_mode;
    s.object_current = obj_current != -1;
    s.objects = obj_count != 0;
    s.cw_window = command_colourway_running();
    s.layers_selected = layer_sel.count;
    // Layer 0 is left out: this tells whether some layer other than the first is selected. The
    // second bound keeps the index inside the selection array.
    for (int i = 1; i < d.layer_count && i < LAYER_MAX; i++)
        if (layer_sel.selected[i])
            s.other_layer_selected = 1;
    // Tools 127 to 135 become bits 0 to 8, so tool 130 is bit 3, the polygon submenu.
    for (int t = 127; t <= 135; t++)
        if (paint_mode_allows_tool(t))
            s.tools_allowed |= 1u << (t - 127);
    s.fill_mode = shape_fill_mode();
    // A design without a selection counts as having no snap.
    s.grid_snap = d.selection && (d.selection->grid_flags & 1);
    s.undo_count = undo_counts[UNDO_STACK];
    s.redo_count = undo_counts[REDO_STACK];
    s.pending = pending_command;
    // Bit p is set only when the panel is both flagged open and really on screen; the measure
    // panel, number 4, gives bit 4.
    for (int p = 0; p < PANEL_COUNT; p++)
        if (main_prefs[MP_PANELS + p * PANEL_SIZE + PANEL_OPEN] && panel_shown(p))
            s.panels_open |= uint16_t(1u << p);
    s.repeat_frame = ui_state.repeat_frame_on;
    s.pivot_marker = ui_state.pivot_marker_on;
    s.view_bits = main_prefs[MP_VIEW];
    return s;
}

// ---- visibility ----------------------------------------------------------------------

namespace {

// Set by the first full update; until then ui_lock ignores lock and unlock requests.
int menus_built;
// A count, as tools can lock the bar more than once before they release it.
int bar_lock;
int modal_lock; // the whole bar: a modal box or panel is open
bool runtime_built;
// Starts at -1, for a bar that has not been set yet.
int shown_for = -1; // the state the bar was last set for

// Changes the table only; the bar on screen follows at the next set_bar.
void show(int entry, bool on)
{
    if (on)
        main_menu_bar[entry].flags &= ~uint32_t(MI_HIDDEN);
    else
        main_menu_bar[entry].flags |= MI_HIDDEN;
}

int bar_key(const MenuState &s)
{
    // Packs what menu_visibility and rename depend on: bit 0 the document, from bit 1 the image
    // mode, then bits 8, 9 and 10. A document in mode 3 gives 7, and 1031 once it has layers.
    // Anything new that those two functions read has to go in here too, or menu_refresh will miss
    // its change.
    return s.doc | s.image_mode << 1 | (s.drop_watcher != 0) << 8 | (s.marker_variant > 1) << 9 | (s.layers > 0) << 10;
}

void set_bar()
{
    // Nothing is set before the main window exists, nor at an order station.
    if (ui_state.main_window && !ui_state.order_station)
        XwSetMenuBar(ui_state.main_window, main_menu_bar);
}

// ---- greying, checks and names ---------------------------------------------------------

XwMenuItem *item(XwMenuItem *menu, intptr_t id)
{
    for (XwMenuItem *i = menu; i->text; i++)
        if (i->id == id)
            return i;
    return nullptr;
}

void enable(XwMenuItem *menu, intptr_t id, bool on, bool native)
{
    // An id that is not in the table is ignored, which lets one set of rules serve two versions of
    // a menu.
    XwMenuItem *i = item(menu, id);
    if (!i)
        return;
    // For a live menu the toolkit call does the whole job; otherwise the flag in the table is
    // changed and shows when the bar is next set.
    if (native) {
        XwEnableMenuItem(menu, id, on);
        return;
    }
    if (on)
        i->flags &= ~uint32_t(MI_GREY);
    else
        i->flags |= MI_GREY;
}
// A submenu entry has its table's address as id, so it is found by that.
void enable(XwMenuItem *menu, XwMenuItem *sub, bool on, bool native) { enable(menu, intptr_t(sub), on, native); }

void check(XwMenuItem *menu, intptr_t id, bool on, bool native)
{
    XwMenuItem *i = item(menu, id);
    if (!i)
        return;
    // Unlike enable, the table is changed in both cases and the toolkit told in addition.
    if (on)
        i->flags |= MI_CHECKED;
    else
        i->flags &= ~uint32_t(MI_CHECKED);
    if (native)
        XwCheckMenuItem(menu, id, on);
}

// Names that change with the design: the bar is set again when they do (see bar_key).
void rename(const MenuState &s)
{
    // Assigned by position, after the labels were resolved, so the slot text is fetched here
    // directly.
    bitplane_menu[0].text = msg_text(s.marker_variant > 1 ? 621 : 574);
    if (XwMenuItem *i = item(file_menu, 28)) {
        if (s.layers > 0)
            i->flags |= MI_DOTS;
        else
            i->flags &= ~uint32_t(MI_DOTS);
    }
}

} // namespace

// Decides which bar entries exist for this state. With a drop watcher only 1 and 4 are left.
// Otherwise a bar without a document shows 0, 3, 11, 12 and 13, and an indexed document adds 2, 5,
// 6 and 8. Some entries share a label, and the conditions let at most one of them through.
void menu_visibility(const MenuState &s)
{
    bool dw = s.drop_watcher != 0;
    bool doc = s.doc != 0;
    int mode = s.image_mode;
    show(0, !dw);
    show(1, dw);
    show(2, !dw && doc);
    show(3, !dw);
    show(4, dw);
    show(5, !dw && doc);
    show(6, !dw && doc);
    show(7, !dw && doc && (mode == MODE_BITMAP || mode == MODE_GREY));
    show(8, !dw && doc && mode == MODE_INDEXED);
    show(9, !dw && doc && mode == MODE_CMY);
    show(10, !dw && doc && (mode == MODE_FABRIC_CMYK || mode == MODE_LAYERS));
    for (int e : {11, 12, 13})
        show(e, !dw);
    // place as one entry or as a submenu by the image mode
    bool place_sub = mode == MODE_INDEXED || mode == MODE_LAYERS;
    // The flags are assigned whole, so a grey or check mark on these two entries does not outlast
    // this.
    objects_menu[1].flags = place_sub ? uint32_t(MI_DOTS | MI_HIDDEN) : uint32_t(MI_DOTS);
    objects_menu[2].flags = place_sub ? 0u : uint32_t(MI_HIDDEN);
    rename(s);
}

// Greys and checks one table, picked by its address; a table with no branch is left as it is.
// native is true for a menu the toolkit already has and false while the tables are prepared for
// set_bar.
void menu_rules(XwMenuItem *m, const MenuState &s, bool native)
{
    if (!m)
        return;
    // obj means an object is current, objs that there is any object at all; many rules differ only
    // in this.
    const bool doc = s.doc != 0, obj = s.object_current != 0, objs = s.objects != 0, cws = s.colourways > 0;
    const int mode = s.image_mode;
    // The count that the limits apply to: 12 layers with 60 colours count as 12, while 60 colours
    // without layers count as 60.
    const int n = s.layers > 0 ? s.layers : s.colours;
    if (m == file_menu || m == file_dw_menu) {
        // file_dw_menu lacks 28, 31 and 29, and those calls do nothing for it.
        enable(m, 25, doc, native);
        enable(m, 28, doc, native);
        enable(m, 31, doc, native);
        enable(m, 29, true, native);
    } else if (m == image_menu) {
        enable(m, 51, !objs, native);
        enable(m, bitplane_menu, s.marker_variant != 0, native);
        enable(m, mode_menu, doc, native);
    } else if (m == mode_menu) {
        // Mode 3 checks id 16. The rules below then grey the mode the design is already in, apart
        // from 19, which is only checked.
        for (int id = 14; id <= 19; id++)
            check(m, id, id == 13 + mode, native);
        enable(m, 14, mode != MODE_BITMAP, native);
        enable(m, 15, mode != MODE_GREY, native);
        enable(m, 16, mode != MODE_INDEXED && s.colours <= 64999, native);
        enable(m, 17, mode != MODE_CMY, native);
        enable(m, 18, mode != MODE_FABRIC_CMYK, native);
    } else if (m == tools_menu || m == tools_dw_menu) {
        // The order must match the tool bits: element t belongs to tool 127 + t. For the shorter
        // tools_dw_menu the submenus it lacks are skipped.
        XwMenuItem *subs[] = {paint_menu, line_menu, rect_menu, polygon_menu, arc_menu,
                              circle_menu, ellipse_menu, spline_menu, fill_menu};
        for (int t = 0; t < 9; t++)
            enable(m, subs[t], (s.tools_allowed >> t) & 1, native);
        enable(m, 34, doc, native);
    } else if (m == transform_menu) {
        // Cropping, inserting, removing and repeating are closed while an object is current.
        for (XwMenuItem *sub : {crop_menu, insert_menu, remove_menu, repeat_menu})
            enable(m, sub, !obj, native);
        enable(m, 62, n <= 31 && !obj && !cws, native);
        // The range test relies on the modes from MODE_BITMAP to MODE_INDEXED having neighbouring
        // values.
        enable(m, 63, mode >= MODE_BITMAP && mode <= MODE_INDEXED && !obj && !cws, native);
        // Tests the colours themselves and not n, so layers play no part in this limit.
        enable(m, 64, s.colours <= 31 && mode == MODE_INDEXED && !obj && !cws, native);
    } else if (m == objects_menu) {
        for (int id : {78, 79, 81, 82})
            enable(m, id, obj, native);
        enable(m, merge_obj_menu, obj, native);
        enable(m, 80, obj && mode != MODE_BITMAP && mode != MODE_GREY, native);
        enable(m, copy_menu, true, native);
        enable(m, cut_menu, true, native);
    } else if (m == delete_menu) {
        // The first entry needs a current object, the second is content with any object.
        enable(m, 73, obj, native);
        enable(m, 74, objs, native);
    } else if (m == palette_menu) {
        // Besides the limit of 47, entry 90 is closed while objects exist or the colourway window
        // runs.
        enable(m, 90, n <= 47 && !objs && !s.cw_window, native);
        for (int id : {91, 92, 93})
            enable(m, id, !cws, native);
        enable(m, merge_pal_menu, !cws, native);
        for (int id : {94, 83, 95})
            enable(m, id, !objs, native);
        enable(m, ctools_menu, !cws && !objs, native);
    } else if (m == layers_menu) {
        // The same limits as in palette_menu, and closed altogether in MODE_FABRIC_CMYK.
        enable(m, 90, mode != MODE_FABRIC_CMYK && n <= 47 && !objs && !s.cw_window, native);
        enable(m, 92, !cws && !objs, native);
        enable(m, 99, !objs && s.layers <= 47 && !s.cw_window, native);
        enable(m, clear_menu, !objs && !s.cw_window, native);
        enable(m, merge_layer_menu, !objs && !s.cw_window, native);
        // One selected layer is enough here, the first included; 104 below needs a selected layer
        // other than the first.
        enable(m, 396, !objs && s.layers_selected >= 1 && !s.cw_window, native);
        enable(m, 104, !objs && s.other_layer_selected, native);
        enable(m, mix_menu, s.layers > 0 && !s.cw_window, native);
    } else if (m == mix_menu) {
        // the colourway window keeps the colours of the mode it opened with
        for (int mode = 0; mode < 6; mode++) {
            // mode is the loop's mixing mode here and hides the image mode of the same name:
            // mixing mode 1 checks id 664.
            check(m, mix_ids[mode], mode == s.mix_mode, native);
            enable(m, mix_ids[mode], s.layers > 0 && !s.cw_window, native);
        }
    } else if (m == windows_menu) {
        static const int ids[] = {107, 487, 109, 110, 111, 112, 113, 114};
        // Entry i shows panel 4 + i: bit 10, the colour list, checks id 113.
        for (int i = 0; i < 8; i++)
            check(m, ids[i], (s.panels_open >> (4 + i)) & 1, native);
    } else if (m == view_menu) {
        check(m, 115, s.repeat_frame, native);
        check(m, 116, s.pivot_marker, native);
        check(m, 117, s.view_bits & VIEW_RULERS, native);
        check(m, 118, s.view_bits & VIEW_SCROLLBARS, native);
        check(m, 119, s.view_bits & VIEW_MAXIMISED, native);
        enable(m, 122, doc, native);
    }
}

void menu_update(XwMenuItem *menu)
{
    // A given menu is brought up to date alone, straight in the toolkit; null stands for the whole
    // bar.
    if (menu) {
        menu_rules(menu, menu_state_now(), true);
        return;
    }
    // The labels come first, and the run-time entries are added after that single pass over the
    // tables.
    menus_resolve_texts();
    if (!runtime_built) {
        // Built once per run, so a second full update does not append the entries again.
        runtime_built = true;
        std::string locales = std::string(sys_special_folder(SYS_FOLDER_PROGRAM)) + "/locales";
        menu_build_runtime(programs_menu, PROGRAMS_FIXED, language_menu, locales.c_str(), utility_menu_path());
    }
    MenuState s = menu_state_now();
    // Noted together with the state the bar is made from, so that menu_refresh compares against
    // what is shown.
    shown_for = bar_key(s);
    menu_visibility(s);
    // These calls change only the tables; set_bar then hands all of it over in one step.
    for (XwMenuItem *m : all_menus)
        menu_rules(m, s, false);
    set_bar();
    app_trace("bar %d", s.doc ? 1 : 0);
    // Lets lock requests through from now on. Later updates repeat it with the same values.
    ui_lock(1);
}

void menu_update_bar() { menu_update(nullptr); }

void menu_refresh()
{
    // Only a changed key rebuilds the bar; greys and checks that depend on other state do not
    // trigger it.
    if (bar_key(menu_state_now()) != shown_for)
        menu_update(nullptr);
}

// The tables are not judged again, the bar is just handed over with the new recent entries.
void menu_recent_changed() { set_bar(); }

void menu_bar_enable(int request)
{
    // 10 and 11 lock and unlock for a tool, 12 and 13 for a modal box. Locks nest and need as many
    // unlocks; an unlock without a lock, like an unknown request, falls through to the return.
    if (request == 10)
        bar_lock++;
    else if (request == 11 && bar_lock > 0)
        bar_lock--;
    else if (request == 12)
        modal_lock++;
    else if (request == 13 && modal_lock > 0)
        modal_lock--;
    else
        return;
    // A tool leaves the windows, view and programs menus (the last three) open to the user;
    // a modal box or panel leaves none.
    const int n = int(sizeof main_menu_bar / sizeof main_menu_bar[0]) - 1;
    // The end marker is not counted, so n is 14 and a tool lock greys entries 0 to 10. The greys
    // are worked out from both counts each time, so ending a tool under an open dialog keeps the
    // whole bar grey. A full update leaves them alone too, as it does not touch MI_GREY on the
    // bar.
    for (int e = 0; e < n; e++) {
        if (modal_lock || (bar_lock && e < n - 3))
            main_menu_bar[e].flags |= MI_GREY;
        else
            main_menu_bar[e].flags &= ~uint32_t(MI_GREY);
    }
    set_bar();
}

// Zero when neither kind of lock is held.
int menu_bar_locked() { return bar_lock + modal_lock; }

namespace {
// A modal loop (a dialog, a file dialog, a message box) greys the whole bar while it runs.
void modal_loop_lock(int on) { ui_lock(on ? 12 : 13); }
} // namespace

void ui_lock(int request)
{
    if (request == 1) {
        menus_built = 1;
        // From here on the toolkit's modal loops lock and unlock the bar through requests 12 and
        // 13.
        XwSetModalHook(modal_loop_lock);
        return;
    }
    if ((request == 10 || request == 11) && menus_built) {
        menu_bar_enable(request);
        toolbar_update(request);
    } else if ((request == 12 || request == 13) && menus_built) {
        menu_bar_enable(request);
        // The toolbar gets tool and modal locks alike as 10 and 11.
        toolbar_update(request - 2);
    }
}

// Shows the context menu of a panel: the caller's entries, if there are any, then the fixed ones
// 123 to 126. Returns the chosen id, or 0 when nothing was chosen.
int menu_popup(int docked, const XwMenuItem *entries)
{
    enum { MAX = 40 };
    // The 8 extra places are used up exactly: after 40 entries come a separator at 40, the fixed
    // part from 41 to 46 and the end marker at 47. A new fixed entry needs a larger number, and
    // caller entries past 40 are dropped.
    static XwMenuItem menu[MAX + 8];
    int n = 0;
    for (; entries && entries[n].text && n < MAX; n++) {
        menu[n] = entries[n];
        // The copy must not carry over the built mark and native handle of the table it came from,
        // as it is built and destroyed on its own.
        menu[n].flags &= ~uint32_t(MI_BUILT);
        menu[n].native = 0;
    }
    // The dividing line is left out when the caller gave no entries.
    if (n)
        menu[n++] = SEP;
    menu[n++] = XwMenuItem{msg_text(740), docked ? uint32_t(MI_GREY) : 0u, 123, 0, 0};
    menu[n++] = SEP;
    // 124 is open only for a floating panel and 125 only for a docked one, so a caller can treat
    // both as a switch of the dock state.
    menu[n++] = XwMenuItem{msg_text(741), docked ? uint32_t(MI_GREY) : 0u, 124, 0, 0};
    menu[n++] = XwMenuItem{msg_text(742), docked ? 0u : uint32_t(MI_GREY), 125, 0, 0};
    menu[n++] = SEP;
    menu[n++] = XwMenuItem{msg_text(297), 0, 126, 0, 0};
    menu[n] = END;
    int id = XwPopupMenu(menu);
    XwDestroyMenu(menu);
    return id > 0 ? id : 0;
}
