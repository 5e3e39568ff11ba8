// The Screens tool (command 28): palette colours of an indexed design are selected on the
// canvas, their densities shaped with the curve editor, previewed grey or halftoned through
// the current screen, and exported as a mask, grey or screened image. Layered designs other
// than CMY go to the output dialog instead.
#include "varonte/printing/ui/sep.h"
#include "varonte/printing/ui/sep_tool.h"
#include "libs/base/msg.h"
#include "libs/base/prru_records.h"
#include "libs/colour/screen.h"
#include "libs/xw/xw.h"
#include "varonte/colourtools/colinfo.h"
#include "varonte/colourtools/curve.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/doc.h"
#include "varonte/document/lut.h"
#include "varonte/document/seg.h"
#include "varonte/editing/poly.h"
#include "varonte/editing/shape.h"
#include "varonte/printing/ui/output_dialog.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/input.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

// Runs a modal loop in which palette colours are gathered into a selection and everything shown or
// exported is derived from it. Canvas and list events change sep_selected; a preview table built
// from the selection or its densities then drives the lookup table. The density items come from
// the selection, the curve editor works on their densities, and the tone table inverts those
// densities for the grey preview. Flags in sep_screens tie the steps together. The per-colour
// arrays are allocated before the loop starts, and released only after the curve editor and the
// lookup table have let go of them.
SepScreensState sep_screens;

namespace {

// Set by the toolbar callback and used up by the event loop, so a command runs from the loop and
// not inside the callback. A second choice made before the loop gets there replaces the first.
int pending; // toolbar choice

constexpr uint32_t TEXT = XwToolbarDesc(TB_TEXT);
constexpr uint32_t CHECK = XwToolbarDesc(TB_CHECK);
const XwToolbarItem toolbar[] = {
    {TEXT, "#15", SEP_SCR_ALL, nullptr},
    {TEXT, "#547", SEP_SCR_CLEAR, nullptr},
    {CHECK, "#553", SEP_SCR_DENSITY, nullptr},
    {CHECK, "#437", SEP_SCR_GREY, nullptr},
    {CHECK, "#644", SEP_SCR_CURVE, nullptr},
    {XwToolbarDesc(TB_GAP), nullptr, 0, nullptr},
    {TEXT, "#31", SEP_SCR_EXPORT, nullptr},
    {TEXT, "#297", SEP_SCR_LEAVE, nullptr},
    {0, nullptr, 0, nullptr},
};

void choice(int id) { pending = id; }

// Unselected entries hold 0xFFFF, which reads as -1 through the int16_t pointer and so stays apart
// from the greys 0 to 255. The lookup table keeps pointing into sep_preview afterwards, so that
// storage must stay in place until lut_grey_values is cleared.
void show_selection()
{
    std::fill(sep_preview.begin(), sep_preview.end(), 0xFFFF);
    for (int i = 0; i < sep_colours; i++)
        if (sep_selected[size_t(i)])
            sep_preview[size_t(i)] = 255;
    lut_grey_values = reinterpret_cast<const int16_t *>(sep_preview.data());
    lut_update(0x6000000 | LUT_BUILD | LUT_REDRAW);
}

// sep_density is ordered like sep_items, not by palette index, so each value is carried back
// through the item's index. If item 2 has index 7 and density 90, sep_preview[7] becomes 90.
void show_densities()
{
    std::fill(sep_preview.begin(), sep_preview.end(), 0xFFFF);
    for (size_t k = 0; k < sep_items.size(); k++)
        sep_preview[size_t(sep_items[k].index)] = sep_density[k];
    lut_grey_values = reinterpret_cast<const int16_t *>(sep_preview.data());
    lut_update(0x6000000 | LUT_BUILD | LUT_REDRAW);
}

void plain_view() { lut_update(0x1000000 | LUT_BUILD | LUT_REDRAW); }

// Keeps the tool's flag and the shell's halftone flag in step. The tone table is rebuilt before
// the view is refreshed, because sep_grey_table hands out that table.
void set_grey_preview(int on)
{
    sep_screens.grey_preview = on;
    ui_state.halftone_preview_on = uint8_t(on);
    if (on) {
        sep_screens_tone_table();
        view_refresh(2);
    } else {
        lut_redraw(1);
    }
}

// May be called with density mode off; it then only detaches the curve. The flag is cleared last
// because both tests above it still need the old value.
void density_off()
{
    if (sep_screens.density_mode && crv.window)
        crv_proc(4);
    crv_attach(nullptr, 0, nullptr);
    if (sep_screens.density_mode)
        colinfo_proc(2, 0); // the panel by the image mode again
    sep_screens.density_mode = 0;
}

// The curve editor is given a pointer into this vector, so it lives outside density_on and is not
// resized while the curve is attached.
std::vector<CurveBase> curve_base;

// The items are built and sorted first, so that curve point k, sep_items[k] and sep_density[k] all
// mean the same colour. The tables are attached before the editor is started with crv_proc(3).
void density_on()
{
    sep_screens_density_items();
    curve_base.assign(sep_items.size(), CurveBase{0, 0});
    for (size_t k = 0; k < sep_items.size(); k++)
        curve_base[k].output = sep_items[k].value;
    crv_set_flags(0x21);
    crv_set_title(msg_text(553));
    crv_attach(curve_base.data(), int(curve_base.size()), sep_density.data());
    crv_proc(3);
    sep_screens.density_mode = 1;
    colinfo_proc(2, 1); // the densities under the pointer
    show_densities();
}

void toolbar_states()
{
    XwWin *main = ui_state.main_window;
    if (!main)
        return;
    // Everything that needs a selection follows this one flag. The curve button instead follows
    // sep_curve_state: 0 greys it out, 1 offers it unchecked, 2 shows it checked.
    const int any = sep_screens.selected_any;
    auto enable = [&](int id, int on) {
        if (XwWin *w = XwFindToolbarItem(main, id))
            XwEnableWindow(w, on);
    };
    enable(SEP_SCR_CLEAR, any);
    enable(SEP_SCR_EXPORT, any);
    XwSetToolbarItemState(main, SEP_SCR_GREY, XwToolbarStateOf(any, sep_screens.grey_preview));
    XwSetToolbarItemState(main, SEP_SCR_DENSITY, XwToolbarStateOf(any, sep_screens.density_mode));
    XwSetToolbarItemState(main, SEP_SCR_CURVE, XwToolbarStateOf(sep_curve_state != 0, sep_curve_state == 2));
}

// sep_marks collects only the colours touched by this gesture, and they are then merged into the
// selection. Ctrl and the start position are copied from the global event before input_polyline
// runs.
void canvas_click()
{
    const Document &d = cur_doc;
    const bool ctrl = (XwCurrentEvent.state & ST_CTRL) != 0;
    std::fill(sep_marks.begin(), sep_marks.end(), 0);
    int x = XwCurrentEvent.x, y = XwCurrentEvent.y;
    view_to_image(&x, &y);
    enum { POINTS = 4096 };
    std::vector<StrokePoint> points(POINTS);
    int count = 0;
    input_polyline(points.data(), POINTS, 0, &count);
    // Two points or fewer enclose no area, so the gesture counts as a click on the single pixel
    // where it began.
    if (count > 2) {
        poly_fill(nullptr, points.data(), count, SHAPE_OVERLAY, sep_mark_span_colours);
    } else {
        view_repeat_wrap(&x, &y);
        if (d.rows && x >= 0 && y >= 0 && x < d.width && y < d.height)
            sep_mark_pixel(x, y);
    }
    // Unmarked colours keep their state, so successive gestures add up; with Ctrl the marked
    // colours are taken out instead.
    for (int i = 0; i < sep_colours; i++)
        if (sep_marks[size_t(i)])
            sep_selected[size_t(i)] = !ctrl;
    sep_screens_recount();
    show_selection();
}

// 1 when the tool ends.
bool command(int id)
{
    switch (id) {
    case SEP_SCR_ALL:
        sep_screens_select_all();
        show_selection();
        break;
    case SEP_SCR_CLEAR:
        // Density mode ends while the selection its items came from is still in place; the
        // selection is emptied after that.
        density_off();
        if (sep_screens.grey_preview)
            set_grey_preview(0);
        std::fill(sep_selected.begin(), sep_selected.end(), 0);
        sep_screens_recount();
        plain_view();
        break;
    case SEP_SCR_DENSITY:
        if (sep_screens.density_mode) {
            density_off();
            plain_view();
        } else {
            density_on();
        }
        // Switching density mode either way ends the grey preview, so the two displays do not
        // start out together.
        if (sep_screens.grey_preview)
            set_grey_preview(0);
        break;
    case SEP_SCR_GREY:
        // Outside density mode the items are rebuilt from the present selection. In density mode
        // that is skipped, since it would overwrite the densities shaped with the curve.
        if (!sep_screens.density_mode)
            sep_screens_density_items();
        set_grey_preview(!sep_screens.grey_preview);
        break;
    case SEP_SCR_CURVE:
        // Swaps 1 and 2 only; 0 means the current screen has a linear tone and there is nothing to
        // switch.
        if (sep_curve_state)
            sep_curve_state = sep_curve_state == 2 ? 1 : 2;
        if (sep_screens.grey_preview)
            view_refresh(2);
        break;
    case SEP_SCR_EXPORT:
        sep_export_dialog(sep_screens.density_mode, sep_screens.grey_preview);
        break;
    case SEP_SCR_LEAVE:
        // Without a selection the tool ends with no question asked; otherwise only the answer 1
        // ends it.
        return !sep_screens.selected_any || alert_box('?', msg_text(674), nullptr) == 1;
    default:
        break;
    }
    return false;
}

} // namespace

int sep_display_mode() { return sep_screens.running && sep_screens.grey_preview ? sep_curve_state : 0; }

// On nullptr the count is left untouched, so test the pointer before reading it. The pointer leads
// into sep_screen_tone, which is emptied when the tool ends.
const uint8_t *sep_grey_table(size_t *count)
{
    if (!sep_screens.running || !sep_screens.grey_preview || sep_screen_tone.empty())
        return nullptr;
    *count = sep_screen_tone.size();
    return sep_screen_tone.data();
}

// The caller must have checked x and y against the image. With a marker variant the top index bit
// is masked off: for 8 bits the mask is 127, so 0x85 marks colour 5. Values beyond the table are
// dropped.
void sep_mark_pixel(int x, int y)
{
    const Document &d = cur_doc;
    uint32_t v = seg_get_pixel(&d, y, x);
    if (d.marker_variant && d.index_bits)
        v &= (1u << (d.index_bits - 1)) - 1;
    if (v < sep_marks.size())
        sep_marks[v] = 1;
}

// Span callback for poly_fill; x1 is included. Each pixel is wrapped on its own, because one span
// can cross from one repeat of the design into the next.
void sep_mark_span_colours(int row, int x0, int x1)
{
    const Document &d = cur_doc;
    for (int x = x0; x <= x1; x++) {
        int wx = x, wy = row;
        view_repeat_wrap(&wx, &wy);
        if (d.rows && wx >= 0 && wy >= 0 && wx < d.width && wy < d.height)
            sep_mark_pixel(wx, wy);
    }
}

// Must follow each change to sep_selected during the loop: the toolbar, the cancel event and the
// leave question go by this cached flag.
void sep_screens_recount()
{
    sep_screens.selected_any = std::any_of(sep_selected.begin(), sep_selected.end(), [](uint8_t v) { return v != 0; });
}

// Takes only colours that occur in the image and replaces the earlier selection, so unused palette
// entries drop out. The histogram has at least one entry even for an empty palette.
void sep_screens_select_all()
{
    std::vector<uint32_t> counts(size_t(std::max(cur_doc.colours, 1)), 0);
    doc_index_histogram(counts.data());
    for (int i = 0; i < sep_colours && size_t(i) < counts.size(); i++)
        sep_selected[size_t(i)] = counts[size_t(i)] != 0;
    sep_screens_recount();
}

// Sets the densities back to the items' own values, so earlier curve edits are lost. The table has
// at least sep_colours entries; those past the last item stay 0.
void sep_screens_density_items()
{
    sep_items_from_selection();
    qsort(sep_items.data(), sep_items.size(), sizeof(SepItem), sep_compare_value);
    sep_density.assign(std::max(sep_items.size(), size_t(sep_colours)), 0);
    for (size_t k = 0; k < sep_items.size(); k++)
        sep_density[k] = uint8_t(sep_items[k].value);
}

// Turns densities into a table by palette index with the scale reversed: density 90 gives 165, and
// density 0 or an unselected colour gives 255.
void sep_screens_tone_table()
{
    sep_screen_tone.assign(size_t(sep_colours), 255);
    for (size_t k = 0; k < sep_items.size(); k++) {
        int i = sep_items[k].index;
        if (i >= 0 && i < sep_colours && sep_selected[size_t(i)])
            sep_screen_tone[size_t(i)] = uint8_t(255 - (k < sep_density.size() ? sep_density[k] : sep_items[k].value));
    }
}

void sep_screens_curve_state() { sep_curve_state = sep_tone_is_linear(current_screen) ? 0 : 2; }

int sep_screens_command()
{
    if (cur_doc.layer_count > 0 && cur_doc.image_mode != MODE_CMY) {
        outjob_dialog(3);
        return 0;
    }
    sep_screens_tool();
    return 1;
}

void sep_screens_tool()
{
    // The running flag keeps a second loop from starting inside the first one, whose events are
    // still being read.
    if (sep_screens.running || !cur_doc.rows)
        return;
    menu_bar_enable(10);
    status_set_text(msg_text(437));
    crv_lut_identity();
    sep_state_alloc(cur_doc.colours);
    sep_screen_tone.assign(size_t(sep_colours), 255);
    sep_screens = SepScreensState{};
    sep_screens.running = 1;
    overlay_stack(OVERLAY_PUSH);
    overlay_brush_cursor(BC_PICK, 0, 0, 0);
    pending = 0;
    menu_set(toolbar, choice);
    const int list_mode = palwin_get_mode();
    palwin_set_mode(PALWIN_SELECTING);
    plain_view();
    sep_screens_curve_state();
    for (bool open = true; open;) {
        toolbar_states();
        int t = input_next_event();
        const XwEvent &e = XwCurrentEvent;
        if (sep_screens.density_mode && t == EV_APP_CURVE_CHANGED) {
            if (sep_screens.grey_preview) {
                sep_screens_tone_table();
                view_refresh(2);
            } else {
                show_densities();
            }
        } else if (sep_screens.density_mode && (t == EV_APP_CURVE_CLOSED || !crv.window)) {
            // Also reached by other events once the curve window is gone, so density mode cannot
            // outlive its window. The event is used up here.
            density_off();
            if (sep_screens.grey_preview)
                set_grey_preview(0);
            plain_view();
        } else if (t == EV_SELECT && ui_state.canvas && e.window == ui_state.canvas && !sep_screens.density_mode) {
            // Skipped in density mode, where the items and the curve still stand for the selection
            // they were built from.
            canvas_click();
        } else if (t == EV_APP_CURRENT_COLOR && !sep_screens.density_mode) {
            const int i = ui_state.current_colour;
            if (i >= 0 && i < std::min(sep_colours, cur_doc.colours)) {
                sep_selected[size_t(i)] = !sep_selected[size_t(i)];
                sep_screens_recount();
                show_selection();
            }
        } else if (t == EV_CANCEL && ui_state.canvas && e.window == ui_state.canvas) {
            if (!sep_screens.selected_any)
                open = false;
        } else if (t == 1033) {
            sep_screens_curve_state();
            if (sep_screens.grey_preview)
                view_refresh(2);
        } else if (t == 1030 || t == EV_QUITAPP) {
            if (command(SEP_SCR_LEAVE) || t == EV_QUITAPP)
                open = false;
        }
        if (pending) {
            int id = pending;
            // Cleared before the command runs, so a choice made during a dialog is kept for the
            // next turn.
            pending = 0;
            if (command(id))
                open = false;
        }
    }
    // The curve is detached here, and lut_grey_values cleared below, before sep_state_free, so
    // that neither is left pointing into the per-colour arrays.
    density_off();
    std::fill(sep_selected.begin(), sep_selected.end(), 0);
    if (sep_screens.grey_preview) {
        ui_state.halftone_preview_on = 0;
        sep_screens.grey_preview = 0;
    }
    sep_screens.running = 0;
    overlay_stack(OVERLAY_POP);
    overlay_brush_cursor(BC_RESTORE, 0, 0, 0);
    menu_set(nullptr, nullptr);
    palwin_set_mode(list_mode);
    lut_grey_values = nullptr;
    plain_view();
    menu_bar_enable(11);
    sep_state_free();
    sep_screen_tone = {};
}
