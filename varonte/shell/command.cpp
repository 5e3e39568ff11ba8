/*
 * Turns command ids into work. An id either acts at once inside menu_command or is stored as the
 * pending command, with an EV_APP_COMMAND event to wake the loop. command_loop calls command_step
 * repeatedly; a step looks the pending id up in loop_rows, calls the handler found there, and then
 * either clears the id, keeps it or waits for the next event. Handlers and callbacks steer the
 * loop through the same pending_command, so its value before and after a handler runs decides what
 * comes next.
 */
#include "varonte/shell/command.h"
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/layer.h"
#include "varonte/document/layer_cmd.h"
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/colinfo.h"
#include "varonte/document/imgio.h"
#include "varonte/editing/modes.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include "varonte/document/lut.h"
#include "varonte/document/newdoc.h"
#include "varonte/document/mount.h"
#include "varonte/document/palette.h"
#include "varonte/document/palette_edit.h"
#include "varonte/document/palette_stats.h"
#include "varonte/document/undo.h"
#include "varonte/editing/annot_win.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/flood.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/editing/stripes_ui.h"
#include "varonte/editing/morph.h"
#include "varonte/editing/text_tool.h"
#include "varonte/printing/ui/output_dialog.h"
#include "varonte/printing/ui/profile_manager.h"
#include "varonte/printing/ui/screen_dialog.h"
#include "varonte/printing/ui/dropwatcher.h"
#include "varonte/printing/ui/sep.h"
#include "varonte/printing/ui/sep_tool.h"
#include "varonte/shell/app.h"
#include "varonte/shell/compare.h"
#include "varonte/shell/input.h"
#include "varonte/shell/fman.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/colourtools/seltools.h"
#include "varonte/colourtools/cwwin.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/repeat_ui.h"
#include "varonte/shell/tools.h"
#include "varonte/editing/object.h"
#include "varonte/editing/transform_ui.h"
#include "varonte/printing/ui/print_dialog.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

// The id that the next command_step looks up. Handlers that serve a range of ids also read it to
// learn which one was chosen, so it must stay unchanged until they have done so.
int pending_command;
// Set before 136 is posted, because the handler reads it only when the loop gets round to running
// it.
int place_flag;

namespace {

// What follows a handler: CLEAR has command_loop reset the pending id to 0, KEEP leaves it so that
// a tool can run again. NONE is the answer for an id without a loop row.
enum { NONE = 0, CLEAR = 1, KEEP = 2 };

// Command 106 hands over to this id when it ends; 0 sends the loop back to waiting.
int return_command; // 90 while the colourway window runs
// Compared before and after a handler, to notice that it was given its own id afresh.
unsigned post_count; // EV_APP_COMMAND posts so far

void open_dialog() { dzn_open(nullptr, 2, 0); }
void recover_dialog() { dzn_open(nullptr, 2, 1); }

void trap_command() { morph_trap_command(); }

void open_recent()
{
    // The row for 642 to 651 keeps the index within 0 to 9; command 645 reads slot 3.
    const char *path = recent_files[pending_command - 642];
    // An empty slot ends the command without opening anything.
    if (!path[0])
        return;
    std::string p = path; // the slot changes when the open lists the document again
    copy_text(ui_state.document_path, sizeof ui_state.document_path, p.c_str());
    printf("%s\n", p.c_str());
    // Output to a pipe or file is buffered, so the flush gets the path out before the open begins.
    fflush(stdout);
    dzn_open(p.c_str(), 4, 0);
}

void screens_command() { sep_screens_command(); }

void compact_command()
{
    // With layers the work is done on the layers, and the modified state, the lookup table and the
    // palette window are brought up to date here; without layers pal_compact is called alone.
    if (cur_doc.layer_count > 0) {
        layer_compact_palette(0);
        cur_doc.state = DOC_MODIFIED;
        lut_redraw(1);
        palwin_proc(5);
    } else {
        pal_compact(0);
    }
}

// One handler and the ids it serves. Capture-less lambdas convert to the plain function pointer
// and supply fixed arguments or ones worked out from pending_command.
struct LoopRow {
    // Both ends are inclusive; a single id has them equal.
    int first, last;
    int after;
    const char *name; // the handler
    void (*run)();
    void (*installed)() = nullptr; // runs instead (command_install)
};

// Not const, because command_install writes into the rows. In the row for 39 to 44, id 39 calls
// imgop_band_command(true, 0) and id 44 calls it with (false, 2). The ranges must not overlap,
// since the search stops at the first match.
LoopRow loop_rows[] = {
    {14, 14, CLEAR, "doc_to_bitmap", doc_to_bitmap},
    {15, 15, CLEAR, "doc_to_grey", doc_to_grey},
    {16, 16, CLEAR, "doc_to_indexed", doc_to_indexed},
    {17, 17, CLEAR, "doc_to_cmy", doc_to_cmy},
    {18, 18, CLEAR, "doc_to_cmyk", doc_to_cmyk},
    {19, 19, CLEAR, "sep_separate_command", [] { sep_separate_command(0); }},
    {20, 23, CLEAR, "doc_import", [] { doc_import(nullptr, pending_command); }},
    {24, 24, CLEAR, "dzn_open", open_dialog},
    {26, 26, CLEAR, "doc_new_dialog", doc_new_dialog},
    {27, 27, CLEAR, "mount_layers_command", mount_layers_command},
    {28, 28, CLEAR, "sep_screens_tool", screens_command},
    {33, 33, CLEAR, "stripes_command", [] { stripes_command(3); }},
    {35, 36, CLEAR, "imgop_crop_command", [] { imgop_crop_command(pending_command == 36); }},
    {37, 37, CLEAR, "imgop_crop_at_point", imgop_crop_at_point},
    {38, 38, CLEAR, "imgop_trim", imgop_trim},
    {39, 44, CLEAR, "imgop_band_command", [] { imgop_band_command(pending_command <= 41, (pending_command - 39) % 3); }},
    {51, 51, CLEAR, "resolution_dialog", resolution_dialog},
    {52, 52, CLEAR, "xf_set_origin", xf_set_origin},
    {55, 55, CLEAR, "repeat_rect_dialog", repeat_rect_dialog},
    {56, 56, CLEAR, "repeat_pick_3_points", repeat_pick_3_points},
    {57, 57, CLEAR, "imgop_canvas_dialog", imgop_canvas_dialog},
    {58, 58, CLEAR, "imgop_rotate_dialog", imgop_rotate_dialog},
    {59, 59, CLEAR, "imgop_scale_dialog", imgop_scale_dialog},
    {60, 60, CLEAR, "imgop_mirror_dialog", imgop_mirror_dialog},
    {61, 61, CLEAR, "xf_circular", xf_circular},
    {62, 62, CLEAR, "morph_trap_command", trap_command},
    {63, 63, CLEAR, "morph_thin_command", morph_thin_command},
    {64, 64, CLEAR, "morph_matte_command", morph_matte_command},
    {83, 83, CLEAR, "pal_stats_window", [] { pal_stats_window(3); }},
    {84, 85, KEEP, "pal_merge_picked", [] { pal_merge_picked(pending_command == 85); }},
    {86, 86, KEEP, "pal_replace_by_nearest", pal_replace_by_nearest},
    {87, 87, CLEAR, "pal_reduce_dialog", pal_reduce_dialog},
    {88, 88, KEEP, "pal_select_by_tolerance", pal_select_by_tolerance},
    {89, 89, KEEP, "pal_keep_picked", pal_keep_picked},
    {90, 90, KEEP, "cw_window_proc", [] { cw_window_proc(3); }},
    {91, 91, CLEAR, "pal_color_correct_dialog", pal_color_correct_dialog},
    {93, 93, KEEP, "pal_swap_picked", pal_swap_picked},
    {94, 94, CLEAR, "pal_reorder_picked", pal_reorder_picked},
    {95, 95, CLEAR, "pal_compact", compact_command},
    {98, 98, CLEAR, "layer_cmy_tones_40", [] { layer_cmy_tones_40(); }},
    {99, 99, CLEAR, "layer_properties_dialog", [] { layer_properties_dialog(2); }},
    {102, 102, CLEAR, "layer_clear_selected", [] { layer_clear_selected(1); }},
    {103, 103, CLEAR, "layer_remove_overlap_dialog", [] { layer_remove_overlap_dialog(3); }},
    {104, 104, CLEAR, "layer_delete_selected", [] { layer_delete_selected(1); }},
    {105, 105, CLEAR, "layer_merge_identical", [] { layer_merge_identical(0); }},
    {106, 106, KEEP, "layer_reorder", layer_reorder},
    {127, 127, KEEP, "paint_tool", paint_tool},
    {128, 128, KEEP, "shape_line_tool", shape_line_tool},
    {129, 129, KEEP, "shape_rect_tool", shape_rect_tool},
    {130, 130, KEEP, "shape_polygon_tool", shape_polygon_tool},
    {131, 131, KEEP, "shape_arc_tool", shape_arc_tool},
    {132, 132, KEEP, "shape_circle_tool", shape_circle_tool},
    {133, 133, KEEP, "shape_ellipse_tool", shape_ellipse_tool},
    {134, 134, KEEP, "shape_spline_tool", shape_spline_tool},
    {135, 135, KEEP, "flood_tool", flood_tool},
    {136, 136, KEEP, "obj_place_image_file", [] { obj_place_image_file(place_flag); }},
    {177, 177, KEEP, "obj_from_selection", [] { obj_from_selection(0); }},
    {178, 178, KEEP, "obj_from_selection", [] { obj_from_selection(1); }},
    {181, 181, KEEP, "obj_mode_loop", obj_mode_loop},
    {396, 396, CLEAR, "layer_properties_dialog", [] { layer_properties_dialog(3); }},
    {491, 491, CLEAR, "layer_merge_identical", [] { layer_merge_identical(1); }},
    {501, 501, KEEP, "text_tool", text_tool},
    {533, 533, CLEAR, "fman_proc", [] { fman_proc(3); }},
    {567, 567, CLEAR, "dzn_open", recover_dialog},
    {642, 651, CLEAR, "dzn_open", open_recent},
};

// Returns the table's own row, so a write through the pointer lasts. Null is an ordinary result: 0
// and the ids that menu_command handles by itself have no row.
LoopRow *loop_row(int id)
{
    for (LoopRow &r : loop_rows)
        if (id >= r.first && id <= r.last)
            return &r;
    return nullptr;
}

// Waits for the next command; the main window's other events are handled on the way.
void wait_for_command()
{
    // The event merely wakes the loop and carries no id; the next step reads pending_command. An
    // event still queued from an earlier post ends the wait early, and the pending id is then
    // simply looked up again.
    while (input_next_event() != EV_APP_COMMAND) {
    }
}

void post_command(int id) { command_set(id, 1); }

// A choice of a popup menu becomes the pending command.
void popup_choice(XwMenuItem *menu)
{
    if (!menu)
        return;
    int id = XwPopupMenu(menu);
    // A result of 0 or less is no choice and leaves the pending command as it was.
    if (id > 0)
        post_command(id);
}

// The sub-mode ids differ from their tool's id, so tool_select skips its popup here and just posts
// the tool. Entry 145 gets the radio mark while 128 becomes pending.
void radio_and_select(int id, int tool)
{
    if (XwMenuItem *m = menu_find_submenu(id))
        XwCheckMenuRadio(m, 0, 0, id);
    tool_select(id, tool);
}

} // namespace

// Acts on the whole row: a handler installed for 21 also serves 20, 22 and 23. An id without a row
// is ignored.
void command_install(int id, void (*run)())
{
    if (LoopRow *r = loop_row(id))
        r->installed = run;
}

int command_kind(int id)
{
    const LoopRow *r = loop_row(id);
    return r ? r->after : NONE;
}

// Gives the row's own name even while another handler is installed in it.
const char *command_handler_name(int id)
{
    const LoopRow *r = loop_row(id);
    return r ? r->name : nullptr;
}

int command_get() { return pending_command; }

// While layer reorder runs from the colourway window the pending id is 106, and return_command
// alone still tells that the window is in use.
int command_colourway_running() { return pending_command == 90 || return_command == 90; }

// With post 0 the id changes but nobody is woken and the post count stands still. There is one
// slot and no queue: a second call before the loop looks replaces the first id.
void command_set(int id, int post)
{
    // Stored before the event is posted, so whoever wakes on the event finds the new id.
    pending_command = id;
    if (post) {
        post_count++;
        XwPostEvent(ui_state.main_window, EV_APP_COMMAND, 0, 0, 0);
    }
}

// id is the entry chosen and tool the command it belongs to; they are equal when the tool itself
// was chosen rather than one of its sub-modes.
void tool_select(int id, int tool)
{
    if (id == tool && pending_command == tool) {
        // the tool again: its sub-mode menu at the pointer
        static const int first[] = {141, 144, 149, 152, 158, 161, 165, 167, 170};
        // Keeps the index inside the table of nine entries; tool 130 gives first[3], which is 152.
        if (tool >= 127 && tool <= 135) {
            if (XwMenuItem *m = menu_find_submenu(first[tool - 127])) {
                int choice = XwPopupMenu(m);
                if (choice > 0)
                    XwCheckMenuRadio(m, 0, 0, choice);
            }
        }
    }
    // Posted even when the menu was cancelled. The post count moves, so command_step starts the
    // tool again instead of waiting.
    command_set(tool, 1);
}

int command_step()
{
    menu_refresh();
    toolbar_update(6);
    if (!ui_state.drop_watcher)
        status_bar_proc(0);
    // Copied because the handler may change pending_command; the tests after the call need the id
    // that ran.
    int id = pending_command;
    const LoopRow *row = loop_row(id);
    if (!row) {
        wait_for_command();
        // KEEP, not CLEAR: the reset in command_loop would wipe the id that has just been posted.
        return KEEP;
    }
    app_trace("run %d", id);
    // Taken just before the handler, so that posts made while it runs show up as a difference.
    unsigned posts = post_count;
    // Only layer reorder chosen from the colourway window goes back to it.
    if (id == 90)
        return_command = 90;
    else if (id != 106)
        return_command = 0;
    (row->installed ? row->installed : row->run)();
    // Becomes 90 if the reorder came from the colourway window, else 0. Either way 106 is no
    // longer pending, so it does not repeat although its row says KEEP.
    if (id == 106)
        pending_command = return_command;
    // If the window leaves another id behind, return_command stays 90 and the next step decides:
    // 106 keeps it, other ids reset it.
    if (id == 90 && pending_command == 0)
        return_command = 0; // the window ended by itself
    // The reset in command_loop that follows also drops an id set while the handler ran, so a
    // command that hands over to another needs a KEEP row.
    if (row->after == CLEAR) {
        return_command = 0;
        return CLEAR;
    }
    // A handler that ended without a new command would run again at once: wait.
    if (pending_command == id && post_count == posts)
        wait_for_command();
    return KEEP;
}

void command_loop()
{
    overlay_brush_cursor(2, 0, 0, 0);
    return_command = 0;
    for (;;) {
        // Reached at the start and after a CLEAR row. An id set before the loop starts is
        // therefore dropped.
        pending_command = 0;
        while (command_step() == KEEP) {
        }
    }
}

// Ids that act at once run here, inside the callback, and leave the loop's command pending. Ids
// posted instead run after the current handler returns to command_step.
void menu_command(int id)
{
    // The ranges are tested from the top down, so each test needs only a lower bound: 65102
    // selects language 2, 65003 runs utility 3, and smaller ids go on to the switch.
    if (id >= CMD_IGNORED || id < 0)
        return;
    if (id >= CMD_LANGUAGE) {
        language_select(id - CMD_LANGUAGE);
        return;
    }
    if (id >= CMD_UTILITY) {
        utility_run_command(id - CMD_UTILITY);
        return;
    }
    app_trace("menu %d", id);
    switch (id) {
    case 0:
    case 120:
        return;
    case 11: prefs_dialog(3); return;
    case 20: case 21: case 22: case 23: case 24: case 567:
    case 642: case 643: case 644: case 645: case 646: case 647: case 648: case 649: case 650: case 651:
        // Asked before posting, so a refusal leaves both the design and the pending command alone.
        if (alert_confirm_discard())
            post_command(id);
        return;
    case 25: dzn_save(nullptr, 16); return;
    case 29: prt_print_dialog(0, 0, 0, 0, 0); return;
    case 31: image_info_proc(3); return;
    case 32: app_quit(); return;
    case 34: mirror_tile_proc(3); return;
    case 45:
        // Toggles between 1 and 2; a design with variant 0 goes to 2.
        doc_set_marker_variant(cur_doc.marker_variant == 2 ? 1 : 2);
        if (cur_doc.marker_variant == 1 && paint_mode_current() == 12) {
            paint_mode_apply(12);
        } else {
            lut_update(0x20);
            view_refresh(0);
            paint_mode_apply(1);
        }
        toolbar_update(6);
        return;
    case 46: case 47: case 48: bitplane_op(id - 46); toolbar_update(6); return;
    case 49: pick_marker_colour(); return;
    case 50: obj_pivot_pick(); return;
    case 53: grid_settings_dialog(); return;
    case 54: repeat_params_dialog(); return;
    // 57 to 60 have loop rows as well; from the menu they run directly, without touching the
    // pending command.
    case 57: imgop_canvas_dialog(); return;
    case 58: imgop_rotate_dialog(); return;
    case 59: imgop_scale_dialog(); return;
    case 60: imgop_mirror_dialog(); return;
    case 65: place_flag = 0; post_command(136); return;
    case 66: case 136: place_flag = 1; post_command(136); return;
    case 67: case 68: case 69:
        if (XwMenuItem *m = menu_find_submenu(id))
            XwCheckMenuRadio(m, 0, 0, id);
        // The three entries post the same command, so the radio mark is what tells them apart
        // here.
        post_command(177);
        return;
    case 70: case 71: case 72:
        if (XwMenuItem *m = menu_find_submenu(id))
            XwCheckMenuRadio(m, 0, 0, id);
        post_command(178);
        return;
    case 73: case 74: obj_delete(id - 73); return;
    case 75:
        if (obj_current >= 0)
            obj_merge_report(obj_merge(obj_current));
        return;
    case 76: // stops at the first merge that fails or is cancelled
        for (int i = 0; i < obj_count; i++)
            if (obj_merge_report(obj_merge(i)) != 0)
                break;
        return;
    case 77:
        if (obj_current >= 0)
            obj_merge_report(obj_merge_tiled(obj_current));
        return;
    case 78: obj_save_as(); return;
    case 79: obj_duplicate(1); return;
    case 80: case 179: obj_colour_panel(7); return;
    case 81: obj_move_to_pivot(); return;
    case 82: obj_radial_repeat_dialog(); return;
    case 92: palwin_import_colors(); return;
    case 107: measure_proc(7, 0); return;
    case 109: clib_window_proc(7); return;
    case 110: colinfo_proc(7, 0); return;
    case 111:
        if (cur_doc.state != DOC_EMPTY)
            navigator_proc(7);
        return;
    case 112: efx_dialog(7); return;
    case 113: palwin_proc(7); return;
    case 114: brush_panel(7); return;
    case 115:
        // Flips the lowest bit and leaves the others.
        ui_state.repeat_frame_on ^= 1;
        view_refresh(0);
        return;
    case 116:
        ui_state.pivot_marker_on ^= 1;
        view_refresh(0);
        return;
    // The flag shares one preference word with the other view flags, so just its own bit is
    // flipped before the window is laid out again.
    case 117: main_prefs[MP_VIEW] ^= VIEW_RULERS; mainwin_layout(); return;
    case 118: main_prefs[MP_VIEW] ^= VIEW_SCROLLBARS; mainwin_layout(); return;
    case 119: main_prefs[MP_VIEW] ^= VIEW_MAXIMISED; mainwin_restore(); return;
    case 121: palwin_isolate_intensity(); return;
    case 122: annot_list_dialog(3, 1); return;
    case 137: undo_revert_step(); return;
    case 138: undo_redo_step(); return;
    case 139: grid_toggle(); return;
    case 140: repeat_view_toggle(); return;
    case 172: shape_toggle_filled(7); return;
    // The number is an entry of the wanted menu. The choice is posted straight to the loop and
    // does not pass through this switch.
    case 173: popup_choice(menu_find_submenu(35)); return;
    case 174: popup_choice(menu_find_submenu(39)); return;
    case 175: popup_choice(menu_find_submenu(42)); return;
    case 176:
        // The other image modes get no menu and place into the design. Cancelling the menu leaves
        // both place_flag and the pending command unchanged.
        if (cur_doc.image_mode == MODE_INDEXED || cur_doc.image_mode == MODE_LAYERS) {
            int choice = XwPopupMenu(menu_find_submenu(65));
            if (choice <= 0)
                return;
            place_flag = choice == 66 ? 1 : 0;
        } else {
            place_flag = 1;
        }
        post_command(136);
        return;
    case 177:
    case 178:
        // The first choice starts the command; choosing it again while it is pending offers its
        // sub-modes. Unlike in tool_select, cancelling, or finding no menu, posts nothing.
        if (pending_command == id) {
            XwMenuItem *m = menu_find_submenu(id == 177 ? 67 : 70);
            int choice = m ? XwPopupMenu(m) : 0;
            if (choice <= 0)
                return;
            XwCheckMenuRadio(m, 0, 0, choice);
        }
        post_command(id);
        return;
    case 361: case 510: obj_hide_from_menu(id == 510); return;
    case 487: atlas_window_proc(7); return;
    case 500: compare_open(COMPARE_FILE); return;
    case 536: case 537: case 538: case 539: case 635: case 664: layer_set_mix_mode(id); return;
    case 561: launch_calibrator("mon", "5", nullptr); return;
    case 562: launch_calibrator("mon", "9", nullptr); return;
    case 563: launch_calibrator("mon", "13", nullptr); return;
    case 564: launch_program("Varonte", "-fman", nullptr, nullptr); return;
    case 565: launch_program("VarontePrint", nullptr, nullptr, nullptr); return;
    case 663: prt_gamut_convert_command(); return;
    default:
        break;
    }
    if (id >= 127 && id <= 135) {
        // The id is passed twice so that tool_select can recognise the tool being chosen again.
        tool_select(id, id);
        return;
    }
    // The sub-mode entries of the Tools menu, by their tool.
    static const struct { int first, last, tool; } submodes[] = {
        {141, 143, 127}, {144, 148, 128}, {149, 151, 129}, {152, 157, 130}, {307, 307, 130},
        {158, 160, 131}, {161, 164, 132}, {165, 166, 133}, {167, 169, 134}, {308, 309, 134},
        {170, 171, 135},
    };
    // Ranges are inclusive and a tool may have several: 152 to 157 and 307 both lead to 130.
    for (const auto &s : submodes)
        if (id >= s.first && id <= s.last) {
            radio_and_select(id, s.tool);
            return;
        }
    if (id >= 675 && id <= 684) {
        if (id == 676) // a new blank design
            post_command(26);
        else
            dropwatcher_command(id);
        return;
    }
    // Whatever was not handled above becomes pending. If it has no loop row either, the loop just
    // waits again.
    post_command(id);
}
