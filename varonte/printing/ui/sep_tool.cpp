// The separation tool: the records' toolbar and list panel, the editing loop of one record
// and the windows of the wheel, sector and diagram methods (the polygon method works on
// the canvas alone).
#include "varonte/printing/ui/sep.h"
#include "varonte/printing/ui/sep_tool.h"
#include "libs/base/msg.h"
#include "libs/base/prru_records.h"
#include "libs/xw/xw.h"
#include "varonte/colourtools/curve.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/doc.h"
#include "varonte/colourtools/picker.h"
#include "varonte/document/colorway.h"
#include "varonte/editing/object.h"
#include "varonte/document/file.h"
#include "varonte/document/lut.h"
#include "varonte/document/palette.h"
#include "varonte/document/seg.h"
#include "varonte/editing/poly.h"
#include "varonte/editing/shape.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/compare.h"
#include "varonte/shell/input.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs a modal session in which separation records are edited one at a time and then built into
// layers or groups. sep_separate_command prepares the document and calls edit_record repeatedly;
// each call returns a result code that tells the outer loop to switch, copy, delete, build or
// stop. Within a record, mode 0 works with the selection method, mode 1 with the density curve and
// mode 2 with the tone curve. The per-colour working tables are shared by the records, so a record
// is loaded when its editing begins and saved before another takes over.
enum {
    ID_ADD = SEP_ID_ADD, ID_DELETE, ID_PREVIEW, ID_CLEAR, ID_POLYGON, ID_WHEEL, ID_SECTORS, ID_DIAGRAM, ID_DENSITY, ID_TONE,
    ID_OK, ID_CANCEL, ID_COMPARE,
    ID_INVERT = 12, ID_CHANNEL, ID_MODE, ID_SLIDER0 = 20,
};
// ID_COMPARE gets its value by counting up from SEP_ID_ADD, so an entry added or moved in this
// list alone stops the build here.
static_assert(int(ID_COMPARE) == int(SEP_ID_COMPARE));

constexpr uint32_t TEXT = XwToolbarDesc(TB_TEXT);
constexpr uint32_t CHECK = XwToolbarDesc(TB_CHECK);
constexpr uint32_t GAP = XwToolbarDesc(TB_GAP);
const XwToolbarItem layer_toolbar[] = {
    {TEXT, "+", ID_ADD, nullptr},          {TEXT, "-", ID_DELETE, nullptr},         {CHECK, "#15", ID_PREVIEW, nullptr},
    {CHECK, "#788", ID_COMPARE, nullptr},  {TEXT, "#547", ID_CLEAR, nullptr},       {GAP, nullptr, 0, nullptr},
    {CHECK, "#322", ID_POLYGON, nullptr},
    {CHECK, "#988", ID_WHEEL, nullptr},   {CHECK, "#989", ID_SECTORS, nullptr}, {CHECK, "#990", ID_DIAGRAM, nullptr},
    {GAP, nullptr, 0, nullptr},            {CHECK, "#553", ID_DENSITY, nullptr},   {CHECK, "#644", ID_TONE, nullptr},
    {GAP, nullptr, 0, nullptr},            {TEXT, "#52", ID_OK, nullptr},          {TEXT, "#41", ID_CANCEL, nullptr},
    {0, nullptr, 0, nullptr},
};
// Has no preview, compare, density or tone entry, so a group record cannot be switched to a curve
// from its toolbar.
const XwToolbarItem group_toolbar[] = {
    {TEXT, "+", ID_ADD, nullptr},          {TEXT, "-", ID_DELETE, nullptr},         {TEXT, "#547", ID_CLEAR, nullptr},
    {GAP, nullptr, 0, nullptr},            {CHECK, "#322", ID_POLYGON, nullptr}, {CHECK, "#988", ID_WHEEL, nullptr},
    {CHECK, "#989", ID_SECTORS, nullptr}, {CHECK, "#990", ID_DIAGRAM, nullptr}, {GAP, nullptr, 0, nullptr},
    {TEXT, "#52", ID_OK, nullptr},         {TEXT, "#41", ID_CANCEL, nullptr},       {0, nullptr, 0, nullptr},
};

// The position is the channel number: entry k is shown with sep_sector_colour(k), and choosing it
// stores k in the record.
const char *const channel_names[14] = {"R", "R/Y", "Y", "Y/G", "G", "G/C", "C", "C/B", "B", "B/M", "M", "M/R", "W", "K"};
// Filled when the diagram window opens, since the texts come from msg_text at run time. Six texts
// and a closing null make up the seven entries.
const char *density_modes[7];
// In the order of the sector weights: slider k carries label k and edits weight[k].
const char *const slider_labels[8] = {"R", "G", "B", "C", "M", "Y", "W", "K"};

int pending;
XwWin *list_win, *method_win;
bool polygon_open; // the polygon method's overlay level and picking cursor are in place
// One table per channel, computed from the palette when the sectors window opens and reused by
// each recompute.
std::vector<uint8_t> sector_ch[14];
std::vector<CurveBase> curve_base;
enum { LIST_ROW = SEP_LIST_ROW, LIST_TOP = SEP_LIST_TOP };

void choice(int id) { pending = id; }
bool on_canvas() { return ui_state.canvas && XwCurrentEvent.window == ui_state.canvas; }
// The reference belongs to the record that is current at the time of the call; a later change of
// sep_current does not move it.
SeparationRecord &cur() { return sep_records[sep_current]; }

// The full preview builds the layers with argument 0, where the final build on OK passes 1.
// Otherwise only the current record is shown. Group mode does not use the full preview.
void refresh()
{
    const SeparationRecord &r = cur();
    if (sep_full_preview && !sep_group_mode) {
        sep_build_layers(0);
        lut_update(LUT_REDRAW);
    } else {
        sep_refresh(r.method == SEP_POLYGON || sep_group_mode ? 0x6000000 : 0x7000000);
    }
}

// Pushes the list window as drawing target, so it can be called at times other than an expose. Row
// i starts at LIST_TOP + i * LIST_ROW, and the hit test in edit_record inverts exactly this
// formula, so change both together.
void list_draw()
{
    if (!list_win)
        return;
    XwPush(list_win);
    XwFillRect(0, 0, list_win->w, list_win->h, 0xD4D0C8);
    for (int i = 0; i < sep_record_count; i++) {
        int y = LIST_TOP + i * LIST_ROW;
        char t[16];
        snprintf(t, sizeof t, "%d", i + 1);
        XwDrawText(nullptr, WF_LEFT, 4, y + 3, 24, 18, t, i == sep_current ? 0xFFFFFF : 0, i == sep_current ? 0x800000 : -1);
        XwFillRect(SEP_LIST_SWATCH_X, y + 3, 33, 18, sep_records[i].color);
        if (!sep_group_mode) {
            snprintf(t, sizeof t, "%d", sep_records[i].tone_count);
            XwDrawText(nullptr, WF_LEFT, SEP_LIST_COUNT_X + 4, y + 3, 40, 18, t, 0, -1);
        }
    }
    XwPop();
}

// Runs on every turn of the editing loop and redraws the list as well, so a changed record count
// or colour shows up without a call of its own.
void toolbar_states()
{
    XwWin *main = ui_state.main_window;
    if (!main)
        return;
    if (XwWin *w = XwFindToolbarItem(main, ID_DELETE))
        XwEnableWindow(w, sep_record_count > 1);
    if (XwWin *w = XwFindToolbarItem(main, ID_ADD))
        XwEnableWindow(w, sep_record_count < SEP_MAX_RECORDS);
    const SeparationRecord &r = cur();
    // Relies on the four method ids following each other in the same order as the method values,
    // as does the method change in edit_record.
    for (int m = 0; m < 4; m++)
        XwSetToolbarItemState(main, ID_POLYGON + m, XwToolbarStateOf(true, r.method == m));
    // A polygon record offers curves only once it has items; the other methods offer them at any
    // time.
    const bool curves = !sep_items.empty() || r.method != SEP_POLYGON;
    XwSetToolbarItemState(main, ID_DENSITY, XwToolbarStateOf(curves, r.mode == 1));
    XwSetToolbarItemState(main, ID_TONE, XwToolbarStateOf(curves, r.mode == 2));
    XwSetToolbarItemState(main, ID_PREVIEW, XwToolbarStateOf(true, sep_full_preview));
    XwSetToolbarItemState(main, ID_COMPARE, XwToolbarStateOf(true, ui_state.compare_mode != COMPARE_CLOSED));
    list_draw();
}

// ---- method windows ------------------------------------------------------------------------------

int method_cb(int type);

// Undoes what open_method set up and may be called again with nothing open: the overlay level is
// popped only if it was pushed, and method_win is cleared so that later tests do not use a
// destroyed window.
void close_method()
{
    if (polygon_open) {
        overlay_stack(OVERLAY_POP);
        overlay_brush_cursor(BC_RESTORE, 0, 0, 0);
        polygon_open = false;
    }
    if (method_win)
        XwDestroyWindow(method_win);
    method_win = nullptr;
    pal_hsv_table_free();
    sep_method_win_free();
}

// The sectors window consists of controls alone, so there is nothing to draw for it here.
void draw_method()
{
    const SeparationRecord &r = cur();
    if (r.method == SEP_WHEEL)
        sep_wheel_draw(method_win, r.wheel);
    else if (r.method == SEP_DIAGRAM)
        sep_diagram_draw(method_win, r.diagram);
}

// A polygon has nothing to compute, since its selection is changed directly by clicks. Groups pass
// density mode 0 to the diagram because their window has no box to choose one.
void recompute()
{
    SeparationRecord &r = cur();
    switch (r.method) {
    case SEP_WHEEL: sep_wheel_compute(&r); break;
    case SEP_SECTORS: sep_sectors_compute(&r, sector_ch); break;
    case SEP_DIAGRAM: sep_diagram_compute(&r, sep_group_mode ? 0 : sep_diagram_density_mode); break;
    default: break;
    }
    refresh();
    list_draw();
}

// Can be called repeatedly. The flag keeps the polygon's overlay level from being pushed twice,
// and an existing window is not built again; in both cases only the display is refreshed.
void open_method()
{
    SeparationRecord &r = cur();
    if (r.method == SEP_POLYGON && !polygon_open) {
        // the polygon is drawn over the canvas on a level of its own
        overlay_stack(OVERLAY_PUSH);
        overlay_brush_cursor(BC_PICK, 0, 0, 0);
        polygon_open = true;
    }
    if (method_win || r.method == SEP_POLYGON) {
        refresh();
        return;
    }
    // The wheel, sectors and diagram windows share this table; close_method frees it, also after a
    // window could not be created.
    pal_hsv_table_build();
    const uint32_t on = WF_VISIBLE | WF_ENABLED;
    XwWin *main = ui_state.main_window;
    const int bottom = main ? main->y + main->h : XwScreenHeight;
    const int left = main ? main->x + 10 : 10;
    // Places the window near the lower left of the main window but never above the top of the
    // screen: with the bottom at 1000 and a height of 240 it starts at 720.
    auto window = [&](int w, int h) {
        method_win = XwCreateWindow(-(256 - (int(XWS_TOOL) | int(XWS_SYSMENU))), left, std::max(bottom - h - 40, 0), w, h, method_cb);
        if (method_win)
            XwSetText(method_win, msg_text(550));
        return method_win != nullptr;
    };
    if (r.method == SEP_WHEEL) {
        // A width of zero marks a wheel that has not been set up yet and is replaced by 5.
        if (r.wheel.width == 0)
            r.wheel.width = 5;
        if (!window(165, 194))
            return;
        XwCreateCheckBox(method_win, msg_text(556), ID_INVERT, 7, 164, on, r.wheel.invert);
    } else if (r.method == SEP_SECTORS) {
        // Must come before the recompute at the end, which reads these tables. The count is
        // limited both by the palette and by the working arrays.
        sep_sector_channels(cur_doc.palette, std::min(cur_doc.colours, sep_colours), sector_ch);
        if (!window(255, 240))
            return;
        XwCreateLabel(method_win, msg_text(789), 0, 5, 5, 100, 24, on);
        XwCreateColorButton(method_win, "", ID_CHANNEL, 110, 5, 40, 24, on, sep_sector_colour(r.sectors.channel));
        for (int k = 0; k < 8; k++) {
            XwCreateLabel(method_win, slider_labels[k], 0, 5, 35 + 25 * k, 20, 24, on);
            // Weights from -1 to 1 become slider positions from -100 to 100, so 0.5 is shown as
            // 50. The eighth slider starts at 35 + 25 * 7 = 210, still inside the height of 240.
            XwCreateSlider(method_win, ID_SLIDER0 + k, 30, 35 + 25 * k, 215, 24, on, -100, 100, int(r.sectors.weight[k] * 100));
        }
    } else {
        // A marker of 0 means the diagram has no values yet. Later openings keep what the record
        // holds.
        if (r.diagram.marker == 0)
            sep_diagram_defaults(&r.diagram, sep_group_mode);
        if (!window(400, 220))
            return;
        if (!sep_group_mode) {
            const int slots[6] = {799, 800, 801, 415, 802, 803};
            for (int i = 0; i < 6; i++)
                density_modes[i] = msg_text(slots[i]);
            density_modes[6] = nullptr;
            XwCreateLabel(method_win, msg_text(367), 0, 10, 180, 120, 24, on);
            XwCreateComboBox(method_win, density_modes, ID_MODE, 140, 180, 160, 24, on, sep_diagram_density_mode);
        }
    }
    XwShowWindow(method_win, 1);
    draw_method();
    recompute();
}

// Serves as the window's callback and is also called directly from edit_record for events of this
// window. It returns 0 for a press or a change it has handled, and otherwise passes the type back.
int method_cb(int type)
{
    SeparationRecord &r = cur();
    const XwEvent &e = XwCurrentEvent;
    if (type == EV_KILLWIN) {
        close_method();
        return EV_KILLWIN;
    }
    if (type == EV_EXPOSE && method_win && e.window == method_win) {
        draw_method();
        return type;
    }
    if (type == EV_SELECT && method_win && e.window == method_win) {
        // The diagram press also receives recompute as a callback; a true result from either press
        // function brings one more recompute here.
        if (r.method == SEP_WHEEL ? sep_wheel_press(method_win, &r.wheel)
                                  : r.method == SEP_DIAGRAM && sep_diagram_press(method_win, &r.diagram, sep_group_mode, recompute))
            recompute();
        return 0;
    }
    if (type != EV_VALUECHANGED && type != EV_NOTIFY)
        return type;
    XwWin *w = nullptr;
    for (int i = 0; method_win && i < method_win->child_count; i++)
        if (method_win->children[i] && method_win->children[i]->id == e.id)
            w = method_win->children[i];
    // The control's own value is preferred; the value in the event serves only when no child of
    // the window has that id.
    int v = w ? XwGetValue(w) : int(e.value);
    switch (e.id) {
    case ID_INVERT: r.wheel.invert = v != 0; break;
    case ID_CHANNEL: {
        if (type != EV_NOTIFY)
            return type;
        XwMenuItem items[15];
        for (int k = 0; k < 14; k++)
            items[k] = XwMenuItem{channel_names[k], MI_SWATCH, intptr_t(sep_sector_colour(k)), 0, 0};
        items[14] = XwMenuItem{nullptr, 0, 0, 0, 0};
        const int chosen = XwPopupMenu(items);
        // Destroyed before the answer is examined, so that leaving without a choice releases the
        // menu too.
        XwDestroyMenu(items);
        // A chosen swatch comes back as -k - 1, so channel 3 arrives as -4 and is turned back into
        // 3 below. Zero and above mean that no channel was chosen.
        if (chosen >= 0 || -chosen - 1 >= 14)
            return 0;
        r.sectors.channel = -chosen - 1;
        if (w)
            XwSetValue(w, intptr_t(sep_sector_colour(r.sectors.channel)));
        // A new channel starts with all weights at zero, so the record and the visible sliders are
        // reset together.
        for (int k = 0; k < 8; k++) {
            r.sectors.weight[k] = 0;
            for (int i = 0; i < method_win->child_count; i++)
                if (method_win->children[i] && method_win->children[i]->id == ID_SLIDER0 + k)
                    XwSetValue(method_win->children[i], 0);
        }
        break;
    }
    case ID_MODE: sep_diagram_density_mode = std::clamp(v, 0, 5); break;
    default:
        // The reverse of the scaling used when the sliders were made: position 50 is stored as
        // 0.5.
        if (e.id >= ID_SLIDER0 && e.id < ID_SLIDER0 + 8)
            r.sectors.weight[e.id - ID_SLIDER0] = std::clamp(v, -100, 100) / 100.0f;
        else
            return type;
    }
    // Reached only when a case has changed a parameter; the other paths have returned by now.
    recompute();
    return 0;
}

// The palette colour v becomes the diagram's reference; the offsets reset unless Ctrl is down.
void diagram_reference(uint32_t v, bool ctrl)
{
    const Document &d = cur_doc;
    SeparationRecord &r = cur();
    // The limit is raised to at least 0 before the unsigned cast, because a negative one would
    // turn into a huge number and let every index through.
    if (v >= uint32_t(std::max(std::min(d.colours, sep_colours), 0)))
        return;
    SepDiagramParams &p = r.diagram;
    p.r = d.palette[v].r, p.g = d.palette[v].g, p.b = d.palette[v].b;
    // Four floats per colour, of which the first three are used. Hue 0.5 becomes 179, as 359 * 0.5
    // is cut to a whole number. The table exists only while a method window is set up; without it
    // the old h0, s0 and v0 stay.
    const float *t = pal_hsv_table ? pal_hsv_table + 4 * size_t(v) : nullptr;
    if (t) {
        p.h0 = std::clamp(int(359 * t[0]), 0, 359);
        p.s0 = int(255 * t[1]);
        p.v0 = int(255 * t[2]);
    }
    if (!ctrl) {
        // Layer records get four distinct offsets, for hue -10, -5, 5 and 10. In group mode the
        // two lower offsets coincide and so do the two upper ones: -10, -10, 10, 10 for hue and
        // -50, -50, 50, 50 for the rest.
        const int hue[4] = {-10, -5, 5, 10}, sv[4] = {-50, sep_group_mode ? -50 : -40, sep_group_mode ? 50 : 40, 50};
        for (int k = 0; k < 4; k++) {
            p.hue[k] = sep_group_mode ? (k < 2 ? -10 : 10) : hue[k];
            p.sat[k] = sv[k];
            p.val[k] = sv[k];
        }
    }
    // Limits the new values before they are drawn and used for the selection.
    sep_diagram_limit(&p);
    sep_diagram_draw(method_win, p);
    recompute();
}

// Serves the diagram, where the clicked pixel gives the reference colour, and the polygon, where
// the marked colours change the selection. The wheel and the sectors ignore the canvas.
void canvas_click()
{
    const Document &d = cur_doc;
    SeparationRecord &r = cur();
    const bool ctrl = (XwCurrentEvent.state & ST_CTRL) != 0;
    int x = XwCurrentEvent.x, y = XwCurrentEvent.y;
    view_to_image(&x, &y);
    view_repeat_wrap(&x, &y);
    if (r.method == SEP_DIAGRAM) {
        if (!d.rows || x < 0 || y < 0 || x >= d.width || y >= d.height)
            return;
        uint32_t v = seg_get_pixel(&d, y, x);
        // The same marker bit is removed here as in sep_mark_pixel, so that the value can index
        // the palette.
        if (d.marker_variant && d.index_bits)
            v &= (1u << (d.index_bits - 1)) - 1;
        diagram_reference(v, ctrl);
        return;
    }
    if (r.method != SEP_POLYGON)
        return;
    std::fill(sep_marks.begin(), sep_marks.end(), 0);
    enum { POINTS = 4096 };
    std::vector<StrokePoint> points(POINTS);
    int count = 0;
    input_polyline(points.data(), POINTS, 0, &count);
    // More than two points are needed to enclose an area; a shorter gesture marks the pixel under
    // the click.
    if (count > 2)
        poly_fill(nullptr, points.data(), count, SHAPE_OVERLAY, sep_mark_span_colours);
    else if (d.rows && x >= 0 && y >= 0 && x < d.width && y < d.height)
        sep_mark_pixel(x, y);
    sep_polygon_apply(ctrl);
    refresh();
}

// A pick in the colour list: the polygon method toggles the colour, the diagram takes it
// as its reference.
void list_pick(int index)
{
    // The bound covers both the palette and the working arrays, either of which may be the shorter
    // one.
    SeparationRecord &r = cur();
    if (index < 0 || index >= std::min(sep_colours, cur_doc.colours))
        return;
    if (r.method == SEP_DIAGRAM) {
        diagram_reference(uint32_t(index), (XwCurrentEvent.state & ST_CTRL) != 0);
    } else if (r.method == SEP_POLYGON) {
        std::fill(sep_marks.begin(), sep_marks.end(), 0);
        sep_marks[size_t(index)] = 1;
        // The argument asks for removal, as Ctrl does on the canvas. Passing the present state
        // makes the pick a toggle: a selected colour is removed and an unselected one added.
        sep_polygon_apply(sep_selected[size_t(index)]);
        refresh();
        list_draw();
    }
}

// Clearing dens_valid makes the next density curve start from the values of the new items. The
// emptied record is saved before the display is refreshed.
void clear_selection()
{
    SeparationRecord &r = cur();
    std::fill(sep_selected.begin(), sep_selected.end(), 0);
    std::fill(sep_grey.begin(), sep_grey.end(), 255);
    sep_items.clear();
    r.dens_valid = 0;
    sep_record_save(sep_current);
    refresh();
}

// May be called with no curve open. The window goes first, then the tables are detached, so that
// they can be resized or released.
void curve_close()
{
    if (crv.window)
        crv_proc(4);
    crv_attach(nullptr, 0, nullptr);
}

// Any mode other than 1 gives the tone curve's file, so callers must make sure that a curve mode
// is on.
const char *curve_file(const SeparationRecord &r) { return r.mode == 1 ? r.dens_file : r.curve_file; }

void curve_file_save()
{
    const SeparationRecord &r = cur();
    // Does nothing without a curve mode, without an open editor or with an empty file name.
    if (r.mode && crv.window && curve_file(r)[0])
        crv_save(curve_file(r));
}

// The editor takes the curve the record's file holds (a new record's is empty): 1 when
// loaded. A file that cannot be read is reported.
int curve_file_load()
{
    const SeparationRecord &r = cur();
    const char *path = curve_file(r);
    struct stat st;
    // A missing or empty file is the normal state of a new record and gives 0 without a message;
    // only a file with content that fails to load is reported.
    if (!path[0] || stat(path, &st) != 0 || st.st_size == 0)
        return 0;
    if (crv_load(path))
        return 1;
    char text[512];
    snprintf(text, sizeof text, "%s: %s", msg_text(r.mode == 1 ? 553 : 644), msg_text(51));
    file_error_box(text);
    return 0;
}

// Without a curve file the editor starts from the table the selection file gave, as
// the samples of a curve file.
void curve_from_table(const std::vector<uint8_t> &table)
{
    // Needs at least two entries, which curve_open checks. The table is stretched to 1024 samples
    // by i * n1 / 1023: with 256 entries sample 512 takes entry 127, and sample 1023 takes the
    // last one, 255.
    const size_t n1 = table.size() - 1;
    std::string flat = "FLAT 0 0\n";
    for (size_t i = 0; i < 1024; i++)
        flat += char(table[i * n1 / 1023]);
    // The samples are raw bytes and may include zero, so the length is passed along and not left
    // to a terminator.
    if (crv_load_bytes(reinterpret_cast<const uint8_t *>(flat.data()), flat.size()))
        crv_proc(5);
}

void curve_open(int mode)
{
    SeparationRecord &r = cur();
    // Read before the flag is set to 1 further down, because the choice at the end depends on
    // whether the densities were valid on entry.
    const bool dens_valid = r.dens_valid;
    curve_close();
    r.mode = uint8_t(mode);
    if (mode == 1) {
        // Only invalid densities are taken afresh from the items, sorted by value. Valid ones are
        // kept, so earlier curve work on the record survives. The table may grow here but does not
        // shrink.
        if (!r.dens_valid) {
            qsort(sep_items.data(), sep_items.size(), sizeof(SepItem), sep_compare_value);
            sep_density.resize(std::max(sep_density.size(), sep_items.size()));
            for (size_t k = 0; k < sep_items.size(); k++)
                sep_density[k] = uint8_t(sep_items[k].value);
        }
        r.dens_valid = 1;
        // The base holds the items' unshaped values, while sep_density holds the result the editor
        // works on.
        curve_base.assign(sep_items.size(), CurveBase{0, 0});
        for (size_t k = 0; k < sep_items.size(); k++)
            curve_base[k].output = sep_items[k].value;
        crv_set_title(msg_text(553));
        crv_attach(curve_base.data(), int(curve_base.size()), sep_density.data());
    } else if (mode == 2) {
        // The tone curve starts from the identity, where entry i gives i, over all 256 levels.
        curve_base.resize(256);
        for (int i = 0; i < 256; i++)
            curve_base[size_t(i)] = CurveBase{0, i};
        crv_set_title(msg_text(644));
        crv_attach(curve_base.data(), 256, r.tone_map);
    }
    // Mode 0 ends here: the curve is closed and the record's mode is off, with nothing attached.
    if (!mode)
        return;
    const uint8_t *table = mode == 1 ? sep_density.data() : r.tone_map;
    const size_t n = mode == 1 ? sep_items.size() : 256;
    // Copied before the editor opens, since it has been handed the table itself and opening may
    // change the contents.
    const std::vector<uint8_t> kept(table, table + n);
    crv_proc(3);
    // The tone curve tries its file each time. Densities do so only if they were valid before,
    // because a file from an earlier selection would not fit freshly made items.
    if ((mode == 2 || dens_valid) && curve_file_load())
        return;
    // If opening changed the table and no file was loaded, the saved copy is fed back as a curve.
    if (n >= 2 && !std::equal(kept.begin(), kept.end(), table))
        curve_from_table(kept);
}

// Edits one record until a command ends it.
int edit_record(int index)
{
    sep_current = index;
    // Stays bound to the record being edited, even after a click in the list has moved sep_current
    // to another row.
    SeparationRecord &r = cur();
    sep_record_load(index);
    // A record left while a curve was open still carries its mode and comes back with that curve.
    if (r.mode == 0)
        open_method();
    else
        curve_open(r.mode);
    int result = 0;
    while (!result) {
        toolbar_states();
        const int t = input_next_event();
        const XwEvent &e = XwCurrentEvent;
        if (r.mode && t == EV_APP_CURVE_CHANGED) {
            // The curve file and the record are written on each change, before the refresh.
            curve_file_save();
            sep_record_save(sep_current);
            refresh();
        } else if (r.mode && (t == EV_APP_CURVE_CLOSED || !crv.window)) {
            // Once the editor window is gone, the next event other than a change leads back to the
            // method, even if no close event arrived.
            curve_close();
            r.mode = 0;
            open_method();
        } else if (method_win && e.window == method_win) {
            method_cb(t);
        } else if (list_win && e.window == list_win && t == EV_SELECT) {
            int row = (e.y - LIST_TOP) / LIST_ROW;
            // The test on e.y is needed besides the one on row: division cuts towards zero, so a
            // click just above LIST_TOP would otherwise count as row 0.
            if (e.y >= LIST_TOP && row >= 0 && row < sep_record_count) {
                // The row has three zones: the swatch changes the colour, the count opens the tone
                // menu, and the rest switches to that record.
                if (e.x >= SEP_LIST_SWATCH_X && e.x < SEP_LIST_COUNT_X) {
                    uint32_t rgb = sep_records[row].color;
                    if (palwin_pick_one_color(&rgb)) {
                        sep_records[row].color = rgb & 0xFFFFFF;
                        sep_records[row].user_color = 1;
                        refresh();
                    }
                } else if (e.x >= SEP_LIST_COUNT_X && !sep_group_mode) {
                    static XwMenuItem counts[] = {{"2", 0, 2, 0, 0},    {"4", 0, 4, 0, 0},    {"8", 0, 8, 0, 0},
                                                  {"16", 0, 16, 0, 0},  {"32", 0, 32, 0, 0},  {"64", 0, 64, 0, 0},
                                                  {"128", 0, 128, 0, 0}, {"256", 0, 256, 0, 0}, {nullptr, 0, 0, 0, 0}};
                    int n = XwPopupMenu(counts);
                    // The menu returns the tone count itself, so values below 2 mean that nothing
                    // was chosen.
                    if (n >= 2) {
                        sep_record_set_tones(&sep_records[row], n);
                        refresh();
                    }
                } else if (row != sep_current) {
                    // Saved while sep_current still names the old record, since the shared tables
                    // hold its data.
                    sep_record_save(sep_current);
                    sep_current = row;
                    result = SEP_CHOSEN;
                }
            }
        } else if (t == EV_EXPOSE && list_win && e.window == list_win) {
            list_draw();
        } else if (t == EV_SELECT && on_canvas() && r.mode == 0) {
            canvas_click();
        } else if (t == EV_APP_CURRENT_COLOR && r.mode == 0) {
            list_pick(ui_state.current_colour);
        } else if (t == 1030 || t == EV_QUITAPP) {
            // These events cancel the session at once, whereas the toolbar's Cancel asks first.
            result = SEP_CANCEL;
        }
        if (pending) {
            int id = pending;
            pending = 0;
            switch (id) {
            case ID_ADD: result = SEP_DUPLICATE; break;
            case ID_DELETE:
                // At least one record must remain, because the editing loop always works on a
                // current one.
                if (sep_record_count > 1)
                    result = SEP_DELETE;
                break;
            case ID_PREVIEW:
                sep_full_preview = !sep_full_preview;
                refresh();
                break;
            case ID_COMPARE:
                // the design as it was, beside the preview
                compare_open(ui_state.compare_mode == COMPARE_SNAPSHOT ? COMPARE_CLOSED : COMPARE_SNAPSHOT);
                break;
            case ID_CLEAR:
                // Not done while a curve is open, as the editor is attached to tables that belong
                // to the selection.
                if (r.mode == 0)
                    clear_selection();
                break;
            // Choosing the curve that is already open closes it; choosing the other one switches
            // straight over.
            case ID_DENSITY: curve_open(r.mode == 1 ? 0 : 1); break;
            case ID_TONE: curve_open(r.mode == 2 ? 0 : 2); break;
            case ID_OK: result = SEP_OK; break;
            case ID_CANCEL:
                if (alert_box('?', msg_text(643), nullptr) == 1)
                    result = SEP_CANCEL;
                break;
            default:
                // The selection and density file belong to the old method, so they are discarded.
                // SEP_METHOD then ends this call, and the outer loop enters the same record again
                // with the new method.
                if (id >= ID_POLYGON && id <= ID_DIAGRAM && id - ID_POLYGON != r.method) {
                    r.method = id - ID_POLYGON;
                    sep_items.clear();
                    std::fill(sep_selected.begin(), sep_selected.end(), 0);
                    std::fill(sep_grey.begin(), sep_grey.end(), 255);
                    if (r.dens_file[0])
                        unlink(r.dens_file);
                    r.dens_valid = 0;
                    sep_record_save(sep_current);
                    result = SEP_METHOD;
                }
                break;
            }
            if (result == SEP_METHOD && r.mode) {
                curve_close();
                // Without this the next entry would reopen the curve instead of the new method.
                r.mode = 0;
            }
            // Brings the method back after a curve was toggled off. A method window the user has
            // closed also returns with the next toolbar command.
            if (r.mode == 0 && !method_win && !result)
                open_method();
        }
    }
    if (r.mode == 0 || result != SEP_METHOD)
        curve_close();
    close_method();
    // After SEP_CHOSEN the record was already saved at the click in the list.
    if (result != SEP_CHOSEN)
        sep_record_save(index);
    return result;
}

int list_cb(int type)
{
    if (type == EV_EXPOSE)
        list_draw();
    return type;
}

} // namespace

int sep_edit_record(int index) { return edit_record(index); }
XwWin *sep_method_window() { return method_win; }
XwWin *sep_list_window() { return list_win; }

// Returns 0 if nothing was done or the session was cancelled, 1 after making one layer per colour,
// and otherwise the result of the build.
int sep_separate_command(int group)
{
    Document &d = cur_doc;
    if (!d.rows || !d.palette)
        return 0;
    if (!group && d.image_mode == MODE_FABRIC_CMYK) {
        doc_set_mode(MODE_LAYERS);
        return 0;
    }
    // Asked before any state is set up, so a refusal here needs no cleaning up.
    if (!cw_delete_all(1))
        return 0;
    // With fewer colours than the record limit, a direct split is offered: answer 2 makes one
    // layer per colour without a session, 0 gives up, and any other goes on to the records.
    if (!group && d.colours < SEP_MAX_RECORDS) {
        int b = alert_box('?', msg_text(739), msg_text(1018), msg_text(1019), msg_text(41), nullptr);
        if (b == 0)
            return 0;
        if (b == 2) {
            obj_delete_all();
            if (!sep_layer_per_colour())
                return 0;
            lut_update(0xF0);
            view_refresh(10);
            return 1;
        }
    }
    sep_group_mode = group;
    sep_full_preview = 0;
    sep_state_alloc(d.colours);
    // Records left from before are released first. The first new one gets 256 tones for a palette
    // of at least 256 colours, otherwise 2; if it cannot be made, the working state is given back.
    sep_records_free();
    if (sep_record_new(d.colours >= 256 ? 256 : 2) < 0) {
        sep_state_free();
        return 0;
    }
    sep_record_save(0);
    obj_delete_all();
    // The document is treated as indexed while records are edited. The old mode must be put back
    // on both ways out, OK and cancel.
    const uint8_t mode = d.image_mode;
    d.image_mode = MODE_INDEXED;
    lut_update(0x1000000 | LUT_BUILD | LUT_REDRAW);
    status_set_text(msg_text(739));
    overlay_brush_cursor(BC_PICK, 0, 0, 0);
    menu_bar_enable(10);
    pending = 0;
    menu_set(group ? group_toolbar : layer_toolbar, choice);
    const int list_mode = palwin_get_mode();
    palwin_set_mode(PALWIN_SELECTING);
    XwWin *main = ui_state.main_window;
    const int lw = group ? 82 : 126;
    list_win = XwCreateWindow(-(256 - (int(XWS_TOOL) | int(XWS_SYSMENU))), main ? main->x + main->w - lw - 30 : 40,
                              main ? main->y + 80 : 80, lw, LIST_TOP + LIST_ROW * 12, list_cb);
    if (list_win) {
        XwSetText(list_win, msg_text(197));
        XwShowWindow(list_win, 1);
    }
    int result = 0;
    for (bool open = true; open;) {
        // Each turn edits whichever record is current. A switch of record or a change of method
        // needs no case below: the loop simply enters edit_record again.
        int r = edit_record(sep_current);
        switch (r) {
        case SEP_DELETE: sep_record_delete(sep_current); break;
        case SEP_DUPLICATE: {
            int k = sep_record_duplicate(sep_current);
            // If no copy could be made, the index is negative and the old record stays current.
            if (k >= 0)
                sep_current = k;
            break;
        }
        case SEP_OK:
            if (group) {
                // Groups are built while the document still counts as indexed, and the mode is
                // restored afterwards; for layers the mode is restored first.
                result = sep_build_groups();
                d.image_mode = mode;
            } else {
                d.image_mode = mode;
                result = sep_build_layers(1);
                lut_update(0xF0);
            }
            open = false;
            break;
        case SEP_CANCEL:
            d.image_mode = mode;
            open = false;
            break;
        default: break;
        }
    }
    curve_close();
    close_method();
    // The comparison may have been opened from this toolbar, so it is closed together with the
    // session.
    if (ui_state.compare_mode != COMPARE_CLOSED)
        compare_open(COMPARE_CLOSED);
    if (list_win)
        XwDestroyWindow(list_win);
    list_win = nullptr;
    menu_set(nullptr, nullptr);
    overlay_brush_cursor(BC_RESTORE, 0, 0, 0);
    palwin_set_mode(list_mode);
    menu_bar_enable(11);
    // Cleared before the redraw and before the working state is freed, so that the display does
    // not go on reading the session's tables.
    lut_grey_values = nullptr;
    lut_colour_bytes = nullptr;
    lut_update(0x1000000 | LUT_BUILD | LUT_REDRAW);
    sep_records_free();
    sep_state_free();
    sep_group_mode = 0;
    return result;
}
