// The object tool (command 181): picking, dragging, nudging, merging, duplicating and
// deleting floating objects on the canvas, with its toolbar and popup menu.
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_track.h"
#include "varonte/document/doc.h"
#include "varonte/document/lut.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/shell/tools.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/object.h"
#include "varonte/editing/object_view.h"
#include "varonte/editing/object_ui.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr XwMenuItem MEND{nullptr, 0, 0, 0, 0};
XwMenuItem pivot_menu[] = {{"#676", 0, 50, 0, 0}, {"#677", 0, 81, 0, 0}, MEND};
// Each id is 353 plus the blend mode. popup subtracts 353 to get the mode and obj_menu_update adds
// it to place the mark, so the order and the numbering must stay together.
XwMenuItem blend_menu[] = {{"#846", MI_RADIO, 353, 0, 0}, {"#230", MI_RADIO, 354, 0, 0},
                           {"#231", MI_RADIO, 355, 0, 0}, {"#228", MI_RADIO, 356, 0, 0},
                           {"#229", MI_RADIO, 357, 0, 0}, {"#232", MI_RADIO, 358, 0, 0},
                           {"#663", MI_RADIO, 359, 0, 0}, MEND};
// For a submenu the id slot carries the address of its item array, and obj_menu_update enables the
// submenu by that same value. The two "#240" entries are alternatives: 363 merges at once with
// mode 0, the other opens the blend modes, and one of them is enabled at a time.
XwMenuItem popup_menu[] = {{"#235", 0, 58, 0, 0},
                           {"#236", 0, 59, 0, 0},
                           {"#237", 0, 57, 0, 0},
                           {"#238", 0, 360, 0, 0},
                           {"#70", 0, intptr_t(pivot_menu), 0, 0},
                           {"", 0, 0, 0, 0},
                           {"#239", 0, 361, 0, 0},
                           {"", 0, 0, 0, 0},
                           {"#240", 0, 363, 0, 0},
                           {"#240", 0, intptr_t(blend_menu), 0, 0},
                           MEND};

// The combo's lists: every mode for objects that share the design's model, else two.
const char *blend_names_all[8];
const char *blend_names_two[3];

// menu_set receives a pointer into this vector. Refilling can move its storage, so a rebuild has
// to be followed by a new menu_set, as install_toolbar does.
std::vector<XwToolbarItem> toolbar;
int toolbar_choices = 0;
bool toolbar_on = false;

// Builds the item list from the command ids in order. The combo gets the full list of names when
// choices is 7 and the list of two otherwise; toolbar_choices remembers the number so that callers
// can tell when a rebuild is due.
void build_toolbar(int choices)
{
    for (int m = 0; m < 7; m++)
        blend_names_all[m] = msg_text(obj_blend_name_message(m));
    blend_names_all[7] = nullptr;
    blend_names_two[0] = blend_names_all[0], blend_names_two[1] = blend_names_all[1], blend_names_two[2] = nullptr;
    // A 0 stands for a gap and 362 for the blend combo. The other ids are looked up with
    // toolbar_record, and one without a record is left out.
    static const int order[] = {24, 25, 0, 137, 138, 0, 140, 45, 139, 50, 0, 57, 58, 59, 60, 0,
                                79, 176, 177, 178, 0, 179, 0, 362, 0, 361, 73};
    toolbar.clear();
    for (int id : order) {
        if (!id)
            toolbar.push_back({XwToolbarDesc(TB_GAP), nullptr, 0, nullptr});
        else if (id == 362)
            toolbar.push_back({XwToolbarDesc(TB_COMBO), choices == 7 ? blend_names_all : blend_names_two, 362, nullptr});
        else if (const XwToolbarItem *r = toolbar_record(id))
            toolbar.push_back(*r);
    }
    toolbar.push_back({0, nullptr, 0, nullptr});
    toolbar_choices = choices;
}

void toolbar_pressed(int id)
{
    // The combo changes the current object's mode directly, with the value held to 0 to 6 before
    // it is narrowed to a byte. Other ids go on as ordinary menu commands.
    if (id == 362) {
        if (obj_current >= 0 && obj_current < obj_count) {
            obj_table[obj_current].obj.blend_mode = uint8_t(std::clamp<intptr_t>(XwCurrentEvent.value, 0, 6));
            obj_refresh_status();
        }
        return;
    }
    menu_command(id);
}

void install_toolbar(int choices)
{
    build_toolbar(choices);
    menu_set(toolbar.data(), toolbar_pressed);
    toolbar_on = true;
}

// Gives null unless obj_current is a valid index, so callers make one null test in place of two
// range tests. The pointer leads into obj_table itself, so writes through it change the object.
Document *current() { return obj_current >= 0 && obj_current < obj_count ? &obj_table[obj_current] : nullptr; }

bool alt_held() { return (XwCurrentEvent.state & ST_ALT) != 0; }

// With Alt held the view is refreshed and no outlines are drawn. The loop also calls this on
// EV_MODIFIER, so the display follows the key as it goes down or up.
void outlines_or_blit()
{
    if (alt_held())
        obj_view_refresh();
    else
        obj_draw_outlines();
}

void wrap(int *x, int *y)
{
    if (obj_repeat_on())
        view_repeat_wrap(x, y);
}

// Rebuilds the preview when it does not hold the part of the object now visible.
void preview_cover()
{
    if (current() && !obj_preview_whole())
        obj_load_preview();
}

// Shows the preview only if obj_draw_preview reports that it drew something at the object's
// position.
void show_current()
{
    const Document *o = current();
    if (o && obj_draw_preview(o->obj.pos_x, o->obj.pos_y))
        obj_show_preview(1);
}

// The position is wrapped before the move, so with the repeat on an object pushed past one edge
// comes back in at the other.
void move_current(int x, int y)
{
    wrap(&x, &y);
    obj_move_to(x, y);
}

// Each move is worked out from the starting position and the press point, not from the previous
// step, so rounding does not add up. An object at 100, pressed at 130 with the pointer now at 150,
// goes to 100 + 150 - 130 = 120.
void drag_current()
{
    Document *o = current();
    if (!o)
        return;
    obj_view_refresh();
    overlay_brush_cursor(1025, 0, 0, 0);
    int px = XwCurrentEvent.x, py = XwCurrentEvent.y;
    // The pointer is converted without wrapping. A wrapped coordinate would jump by a whole repeat
    // at the border and throw the object with it; move_current wraps the finished position
    // instead.
    view_to_image_nowrap(&px, &py);
    const int ox = o->obj.pos_x, oy = o->obj.pos_y;
    XwTrackPointer(ui_state.canvas, 0, [&](int t) {
        if (t == EV_MOVE && (XwCurrentEvent.state & ST_LEFT)) {
            int x = XwCurrentEvent.x, y = XwCurrentEvent.y;
            view_to_image_nowrap(&x, &y);
            move_current(ox + x - px, oy + y - py);
        }
        return true;
    });
    // The drag may have brought a part of the object into view that the preview lacks, so it is
    // completed before it is shown.
    preview_cover();
    show_current();
    // Drains the events that are still waiting before the outlines are drawn for the final
    // position.
    while (XwPollEvent(0, 1)) {
    }
    outlines_or_blit();
    overlay_brush_cursor(2048, 0, 0, 0);
}

// Merges once with the given mode. The object's own mode is swapped out for the call and put back
// afterwards, so a choice in the popup does not alter what the combo shows.
void merge_with_mode(int mode)
{
    Document *o = current();
    if (!o)
        return;
    uint8_t old = o->obj.blend_mode;
    o->obj.blend_mode = uint8_t(mode);
    obj_merge_report(obj_merge(obj_current));
    o->obj.blend_mode = old;
    show_current();
    obj_draw_outlines();
}

void popup()
{
    if (!current())
        return;
    // The enabled entries and the radio mark depend on the current object, so they are brought up
    // to date just before the menu opens.
    obj_menu_update();
    int id = XwPopupMenu(popup_menu);
    switch (id) {
    case 58: piece_rotate_tool(); break;
    case 59: piece_move_tool(0); break;
    case 57: piece_move_tool(1); break;
    case 360: piece_distort_tool(); break;
    case 50: obj_pivot_pick(); break;
    case 81: obj_move_to_pivot(); break;
    case 361:
        view_refresh(0);
        // Hiding comes before deselecting, because obj_select(-1) would lose the index that
        // obj_hide needs.
        obj_hide(obj_current);
        obj_select(-1);
        obj_view_refresh();
        lut_redraw(0);
        obj_draw_outlines();
        break;
    case 363: merge_with_mode(0); break;
    default:
        // The entry gives the mode by subtraction: 356 merges with mode 3. An id outside the range
        // does nothing.
        if (id >= 353 && id <= 359)
            merge_with_mode(id - 353);
        break;
    }
}

// The '-' key: the object colour under the pointer turns transparent or back.
void toggle_colour_under_pointer()
{
    Document *o = current();
    // Works on designs without layers, and on layered ones only in MODE_CMY.
    if (!o || (cur_doc.layer_count > 0 && cur_doc.image_mode != MODE_CMY))
        return;
    int c = obj_hit_test_at(XwCurrentEvent.x, XwCurrentEvent.y, nullptr, nullptr);
    if (c < 0)
        return;
    // The marker is the highest bit of the object's index: with 8 index bits it is 128. If the
    // object has as many colours as the design, an index with that bit set, such as 200, is left
    // alone, while 5 is toggled. With no index bits the marker is 0 and holds nothing back.
    uint32_t marker = o->index_bits > 0 ? 1u << (o->index_bits - 1) : 0;
    if (o->colours == cur_doc.colours && (uint32_t(c) & marker))
        return;
    // Bitmap and grey designs go through obj_toggle_grey_of. In the other modes the colour's own
    // flag is flipped, so a second press restores it.
    if (cur_doc.image_mode == MODE_BITMAP || cur_doc.image_mode == MODE_GREY)
        obj_toggle_grey_of(c);
    else if (o->obj.transparent)
        o->obj.transparent[c] ^= 1;
    obj_colour_panel(5);
    show_current();
}

// Undoes the setup of obj_mode_loop, including its overlay push. The objects stay floating if the
// next command can work with them and are hidden otherwise. The view is not refreshed when command
// 136 follows.
void loop_end()
{
    int next = command_get();
    if (!obj_keeps_floating(next))
        obj_hide_all();
    obj_select(-1);
    if (next != 136) {
        obj_view_refresh();
        view_refresh(2);
    }
    brush_panel(5);
    obj_toolbar_show(0);
    brush_panel_set_units(0);
    overlay_brush_cursor(2048, 0, 0, 0);
    overlay_stack(OVERLAY_POP);
    view_set_overlay(nullptr);
}

} // namespace

XwMenuItem *obj_popup_menu() { return popup_menu; }
int obj_toolbar_choices() { return toolbar_on ? toolbar_choices : 0; }

// Brings the popup menu, the object's mode and the toolbar combo into agreement. It is called
// after a selection and before the popup, since each of them depends on the current object.
void obj_menu_update()
{
    // A layered or grey design offers the blend submenu; other designs offer the plain merge, 363,
    // in its place.
    const bool layered = cur_doc.layer_count > 0 || cur_doc.image_mode == MODE_GREY;
    XwEnableMenuItem(popup_menu, 363, !layered);
    XwEnableMenuItem(popup_menu, intptr_t(blend_menu), layered);
    Document *o = current();
    if (!o)
        return;
    // An object that does not share the design's model has just modes 0 and 1, matching the short
    // combo list. A higher mode left from before, such as 4, becomes 1.
    if (!o->obj.shares_model && o->obj.blend_mode != 0)
        o->obj.blend_mode = 1;
    XwCheckMenuRadio(blend_menu, 0, 0, 353 + o->obj.blend_mode);
    for (int id = 355; id <= 359; id++)
        XwEnableMenuItem(blend_menu, id, o->obj.shares_model != 0);
    if (!toolbar_on)
        return;
    // The length of the combo's list follows the object, so a new selection can require the whole
    // toolbar to be rebuilt. This must come before the lookup below, which needs the combo now
    // installed.
    if (int choices = obj_blend_choices(o); choices != toolbar_choices)
        install_toolbar(choices);
    if (ui_state.main_window) {
        if (XwWin *combo = XwFindToolbarItem(ui_state.main_window, 362)) {
            XwSetValue(combo, o->obj.blend_mode);
            XwEnableWindow(combo, layered);
        }
    }
}

// Switching on is cheap to repeat: the toolbar is rebuilt only if it was off or the number of
// blend choices has changed.
void obj_toolbar_show(int on)
{
    if (!on) {
        menu_set(nullptr, nullptr);
        toolbar_on = false;
    } else if (int choices = obj_blend_choices(current()); !toolbar_on || choices != toolbar_choices) {
        install_toolbar(choices);
    }
}

void obj_hide_from_menu(int all)
{
    view_refresh(0);
    if (all) {
        obj_hide_all();
    } else if (obj_current >= 0) {
        obj_hide(obj_current);
    }
    obj_select(-1);
    obj_view_refresh();
    lut_redraw(0);
}

// Runs the tool until another command or the end of the program is signalled, then hands over to
// loop_end. Without objects it switches to command 0 before anything is set up, so there is
// nothing to undo.
void obj_mode_loop()
{
    if (!obj_count) {
        command_set(0, 1);
        return;
    }
    overlay_brush_cursor(1024, 0, 0, 0);
    overlay_stack(OVERLAY_PUSH);
    view_set_overlay(obj_overlay_expose);
    brush_panel(5);
    obj_status_text();
    obj_toolbar_show(1);
    brush_panel_set_units(1);
    toolbar_update(6);
    // An object waiting in obj_pending is selected as the tool starts. Resetting the index to -1
    // keeps it from being selected again at the next start.
    if (obj_pending >= 0) {
        obj_select(obj_pending);
        obj_pending = -1;
    }
    obj_menu_update();
    int shown_zoom = ui_state.zoom_out;
    for (;;) {
        int t = input_next_event();
        const XwEvent &e = XwCurrentEvent;
        bool on_canvas = ui_state.canvas && e.window == ui_state.canvas;
        if (t == EV_APP_COMMAND || t == EV_QUITAPP)
            break;
        switch (t) {
        case EV_MOVE:
            if (on_canvas)
                XwSetCursor(ui_state.canvas, obj_pick() >= 0 && obj_pick() == obj_current ? 2 : 0);
            break;
        case EV_SELECT:
            if (!on_canvas)
                break;
            // A press on the current object drags it. A press elsewhere changes the selection, or
            // clears it where no object is hit, so another object takes two presses: one to select
            // and one to drag.
            if (int picked = obj_pick(); picked >= 0 && picked == obj_current) {
                drag_current();
            } else {
                obj_select(picked);
                obj_status_text();
                obj_menu_update();
            }
            break;
        case EV_CANCEL:
            if (on_canvas)
                popup();
            break;
        case EV_MODIFIER: outlines_or_blit(); break;
        case EV_TOOLBARSELECT: toolbar_pressed(int(e.id)); break;
        case 1024:
            // The preview is redrawn here only while the zoom is still the one recorded at the
            // last full redraw. After a change of zoom, EV_APP_SCROLLED redraws the objects and
            // records the new value.
            if (current() && obj_preview.valid && shown_zoom == ui_state.zoom_out)
                show_current();
            break;
        case 1026:
            // The other objects are drawn and flushed first; the fall-through then puts the
            // current one and the outlines on top.
            if (obj_preview.valid && obj_count > 1) {
                view_refresh(0);
                for (int i = 0; i < obj_count; i++)
                    if (i != obj_current)
                        obj_draw(i);
                overlay_stack(OVERLAY_FLUSH);
            }
            [[fallthrough]];
        case 1034:
            show_current();
            obj_draw_outlines();
            break;
        case EV_APP_SCROLLED:
            obj_redraw_all(1);
            shown_zoom = ui_state.zoom_out;
            break;
        case KEY_INSERT: obj_duplicate(1); break;
        case KEY_DELETE: obj_delete(0); break;
        case KEY_RETURN:
            // A result of 1 from the dialog means that ui_state holds the target point in last_x
            // and last_y. The move then ends with the same steps as a drag.
            if (current() && measure_points_dialog() == 1) {
                obj_view_refresh();
                move_current(ui_state.last_x, ui_state.last_y);
                preview_cover();
                show_current();
                outlines_or_blit();
            }
            break;
        case '-': toggle_colour_under_pointer(); break;
        case 'P':
        case 'p':
            // Merges with the object's own blend mode, unlike the popup entries, which bring their
            // own through merge_with_mode.
            if (current()) {
                obj_merge_report(obj_merge(obj_current));
                show_current();
                obj_draw_outlines();
            }
            break;
        default: {
            int dx, dy;
            Document *o = current();
            // Keys that obj_nudge_delta does not accept as a nudge are ignored.
            if (o && obj_nudge_delta(t, ui_state.zoom_out, &dx, &dy)) {
                move_current(o->obj.pos_x + dx, o->obj.pos_y + dy);
                outlines_or_blit();
                show_current();
            }
            break;
        }
        }
    }
    loop_end();
}
