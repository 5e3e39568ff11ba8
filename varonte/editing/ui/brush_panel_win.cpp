// The brush options panel's window (docked in the main window or floating), its
// widget events, the preview and the shape and dash dialog.
#include "varonte/editing/brush.h"
#include "varonte/editing/brush_panel.h"
#include "libs/base/prru_records.h"
#include "varonte/editing/paint_curves.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/kern.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/object.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Shows the brush settings in a panel of widgets and writes the user's changes back to them.
// Toolkit events and numbered commands enter through brush_panel, which hands widget events to
// handlers that clamp the value, store it in the shared settings and refresh what depends on it.
// Loading values, laying out the widgets for the current paint mode and drawing the preview are
// separate steps, used in that order, since the layout depends on the mode that filling the mode
// list may reset. While the panel fills its own widgets, a loading flag keeps their events from
// being taken for user input. A modal dialog for shape, dash and spacing works on the same
// settings.
enum { MP_BRUSH_PRESETS = 0x357A }; // 16 x 120 bytes after the annotations' count
// With 16 presets of 120 bytes the area runs from byte 13690 up to 15610. More or larger presets
// would run into the print settings, and this stops the build before that.
static_assert(MP_BRUSH_PRESETS + BRUSH_PRESETS * BRUSH_PRESET_SIZE <= MP_PRINT, "presets fit before the print settings");

// Points straight into main_prefs, so a write through it changes the preferences themselves.
uint8_t *prefs_brush_presets() { return main_prefs + MP_BRUSH_PRESETS; }

namespace {
// The preset buttons take consecutive ids from ID_PRESET: 16 of them use 241 to 256, just below
// ID_PRESSURE. The percent fields lie 20000 higher than their sliders, so text_changed finds the
// slider by subtracting ID_FIELD.
enum {
    PANEL_SLOT = 11,
    ID_ASPECT = 372,
    ID_SIZE = 373,
    ID_DENSITY = 189,
    ID_THRESHOLD = 214,
    ID_SOFT = 216,
    ID_OPACITY = 217,
    ID_TONE = 219,
    ID_FIELD = 20000, // a slider's percent field is its id + 20000
    ID_GRAIN = 213,
    ID_SCREEN = 215,
    ID_SOFT_UNIT = 267,
    ID_MODE = 218,
    ID_COLOUR = 221,
    ID_CURRENT_TONES = 222,
    ID_TONE_CURVE = 223,
    ID_APPLY_CURVE = 483,
    ID_SIGN = 230,
    ID_OPERATOR = 234,
    ID_FILTER = 236,
    ID_METHOD = 237,
    ID_SPRAY = 238,
    ID_CONTOUR = 239,
    ID_MARK = 240,
    ID_PRESET = 241,
    ID_PRESSURE = 257,
    ID_PRESSURE_LABEL = 259,
    ID_MIN = 288,
    ID_MAX = 290,
    ID_MIN_LABEL = 287,
    ID_MAX_LABEL = 289,
};
constexpr int PREVIEW_X = 23, PREVIEW_Y = 7;

// What the panel keeps between events. The brush values themselves are not here but in
// brush_settings, or in the current object while object mode is on.
struct PanelState {
    // Null while the panel is closed; the public functions test it before they touch a widget.
    XwWin *win = nullptr;
    // How the open window was made. close_panel goes by this and not by the flag in the
    // preferences, which may be changed between closing and opening.
    bool docked = false;
    // The mode behind each position of the mode list: notify turns the chosen position into a
    // paint mode through it.
    std::vector<uint8_t> mode_ids;
    std::vector<std::string> mode_names;
    // Pointers into the strings of mode_names with a null at the end, so they have to be collected
    // again whenever mode_names is assigned.
    std::vector<const char *> mode_items;
    // The rendered preview. draw_preview copies it to the window as it is; brush_preview_draw(1)
    // renders it anew.
    uint32_t image[BRUSH_PREVIEW * BRUSH_PREVIEW];
    // True while the panel sets its own widgets; brush_panel then drops their notify, text and
    // value events, which would otherwise write back into the settings being shown.
    bool loading = false;
} P;

// This panel's record in the preferences: x at byte 0, y at 2, width at 4 and height at 6 as 16
// bit numbers, then the flags, whose bit 0 means docked, and the open mark at their own offsets.
uint8_t *slot() { return main_prefs + int(MP_PANELS) + PANEL_SLOT * int(PANEL_SIZE); }
// Widgets are looked up by id at each use and not kept as pointers, because the mode list is
// destroyed and made again while the panel is open.
XwWin *child(int id) { return XwFindChild(P.win, id); }

// Like set_value, show and place below, this does nothing when the widget does not exist, so
// callers can name ids without testing for them.
void set_text(int id, const char *text)
{
    if (XwWin *w = child(id))
        XwSetText(w, text);
}

void set_value(int id, int v)
{
    if (XwWin *w = child(id))
        XwSetValue(w, v);
}

void show(int id, bool on)
{
    if (XwWin *w = child(id))
        XwShowWindow(w, on);
}

void place(int id, int x, int y, int w, int h)
{
    if (XwWin *c = child(id)) {
        XwMoveWindow(c, x, y, w, h);
        XwShowWindow(c, 1);
    }
}

const char *const filter_items[] = {"Mat. 1", "Mat. 2", "Mat. 3", "Mat. 4", "Mat. 5", "Mat. 6", "Mat. 7", nullptr};
const char *const operator_items[] = {"add", "sub", "min", "max", "mul", "mix", nullptr};
const char *const grain_items[] = {"x1", "x2", "x3", "x4", nullptr};

// Builds the descriptions from which open_panel makes the widgets. The mode list is missing here
// because brush_mode_list_fill makes it. The item vectors are static since the returned rows hold
// pointers into them, which must outlive this call.
std::vector<XwWidgetDesc> widget_table()
{
    static const char *const *lists[5];
    static std::vector<const char *> m237, m238, m239, m240, m230;
    // The empty entry holds position 3, so the last text is choice 4. notify stores the position
    // itself as the method, which makes the order of the entries part of its meaning.
    m237 = {msg_text(152), msg_text(377), msg_text(378), "", msg_text(379), nullptr};
    m238 = {msg_text(209), msg_text(397), nullptr};
    m239 = {msg_text(399), msg_text(400), msg_text(147), nullptr};
    m240 = {msg_text(380), msg_text(8), msg_text(260), nullptr};
    m230 = {msg_text(688), msg_text(689), nullptr};
    lists[0] = m237.data();
    lists[1] = m238.data();
    lists[2] = m239.data();
    lists[3] = m240.data();
    lists[4] = m230.data();
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    // Many rows share the place around x = 197, y = 110: they are the options of different paint
    // modes, and brush_panel_layout shows those of the current mode. The aspect bar runs from 0 to
    // 80 with 40 for an aspect of 1.0.
    std::vector<XwWidgetDesc> t = {
        {WK_SCROLLBAR, nullptr, ID_ASPECT, 7, 7, 16, 80, on, 40, 0, 80, 1, 8},
        {WK_SCROLLBAR, nullptr, ID_SIZE, 23, 87, 80, 16, on, 1, 1, 80, 1, 8},
        {WK_LABEL, msg_text(234), 0, 110, 5, 60, 22, on, 0, 0, 0, 0, 0},
        {WK_SLIDER, nullptr, ID_DENSITY, 170, 5, 100, 22, on, 255, 0, 255, 0, 0},
        {WK_TEXTFIELD, "100", ID_FIELD + ID_DENSITY, 275, 5, 35, 22, on, 0, 0, 0, 0, 0},
        {WK_LABEL, "%", 0, 312, 5, 18, 22, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, "x1", ID_GRAIN, 330, 5, 35, 22, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(368), 0, 110, 30, 60, 22, on, 0, 0, 0, 0, 0},
        {WK_SLIDER, nullptr, ID_THRESHOLD, 170, 30, 100, 22, on, 255, 0, 255, 0, 0},
        {WK_TEXTFIELD, "100", ID_FIELD + ID_THRESHOLD, 275, 30, 35, 22, on, 0, 0, 0, 0, 0},
        {WK_LABEL, "%", 0, 312, 30, 18, 22, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, "...", ID_SCREEN, 330, 30, 35, 22, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(337), 0, 104, 55, 66, 22, on, 0, 0, 0, 0, 0},
        {WK_SLIDER, nullptr, ID_SOFT, 170, 55, 100, 22, on, 0, 0, 255, 0, 0},
        {WK_TEXTFIELD, "0", ID_FIELD + ID_SOFT, 275, 55, 35, 22, on, 0, 0, 0, 0, 0},
        {WK_LABEL, "%", ID_SOFT_UNIT, 312, 55, 24, 22, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(366), 0, 110, 80, 60, 22, on, 0, 0, 0, 0, 0},
        {WK_SLIDER, nullptr, ID_OPACITY, 170, 80, 100, 22, on, 255, 0, 255, 0, 0},
        {WK_TEXTFIELD, "100", ID_FIELD + ID_OPACITY, 275, 80, 35, 22, on, 0, 0, 0, 0, 0},
        {WK_LABEL, "%", 0, 312, 80, 18, 22, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(387), 521, 5, 110, 78, 22, on, 0, 0, 0, 0, 0},
        {WK_SLIDER, nullptr, ID_TONE, 197, 110, 95, 22, on, 255, 0, 255, 0, 0},
        {WK_TEXTFIELD, "100", ID_FIELD + ID_TONE, 295, 110, 35, 22, on, 0, 0, 0, 0, 0},
        {WK_COLORBUTTON, "", ID_COLOUR, 333, 110, 73, 22, on, 0, 0, 0, 0, 0}, // room for "255,255,255"
        {WK_CHECKBOX, "", ID_CURRENT_TONES, 348, 113, 20, 20, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(389), ID_TONE_CURVE, 197, 110, 100, 22, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(767), ID_APPLY_CURVE, 300, 110, 100, 22, on, 0, 0, 0, 0, 0},
        {WK_COLORBUTTON, "1", 224, 197, 110, 50, 22, on, 0, 0, 0, 0, 0},
        {WK_COLORBUTTON, "2", 226, 250, 110, 50, 22, on, 0, 0, 0, 0, 0},
        {WK_COLORBUTTON, "1", 227, 197, 110, 50, 22, on, 0, 0, 0, 0, 0},
        {WK_COLORBUTTON, "2", 229, 250, 110, 50, 22, on, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, lists[4], ID_SIGN, 197, 110, 100, 120, on, 0, 0, 0, 0, 0},
        {WK_COLORBUTTON, "1", 231, 197, 110, 40, 22, on, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, operator_items, ID_OPERATOR, 240, 110, 60, 160, on, 0, 0, 0, 0, 0},
        {WK_COLORBUTTON, "2", 233, 303, 110, 40, 22, on, 0, 0, 0, 0, 0},
        {WK_COLORBUTTON, "3", 235, 346, 110, 40, 22, on, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, filter_items, ID_FILTER, 197, 110, 75, 170, on, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, lists[0], ID_METHOD, 277, 110, 125, 130, on, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, lists[1], ID_SPRAY, 277, 110, 125, 80, on, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, lists[2], ID_CONTOUR, 277, 110, 125, 100, on, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, lists[3], ID_MARK, 197, 110, 125, 100, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(385), ID_PRESSURE, 410, 110, 97, 22, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(385), ID_PRESSURE_LABEL, 0, 0, 60, 18, on, 0, 0, 0, 0, 0},
        {WK_LABEL, "Min:", ID_MIN_LABEL, 0, 0, 30, 18, on, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "1", ID_MIN, 0, 0, 35, 22, on, 0, 0, 0, 0, 0},
        {WK_LABEL, "Max:", ID_MAX_LABEL, 0, 0, 30, 18, on, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "100", ID_MAX, 0, 0, 35, 22, on, 0, 0, 0, 0, 0},
    };
    static const char *const numbers[16] = {"1", "2", "3",  "4",  "5",  "6",  "7",  "8",
                                            "9", "10", "11", "12", "13", "14", "15", "16"};
    // Four buttons to a row, 25 pixels apart: k = 5 lands in column 1 of row 1, at x = 435 and y =
    // 30.
    for (int k = 0; k < BRUSH_PRESETS; k++)
        t.push_back({WK_BUTTON, numbers[k], int16_t(ID_PRESET + k), int16_t(410 + 25 * (k % 4)),
                     int16_t(5 + 25 * (k / 4)), 23, 23, on, 0, 0, 0, 0, 0});
    // The row of zeros ends the table, since XwCreateWidgets gets no count.
    t.push_back({0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    return t;
}

int selected() { return brush_settings.pressure_target; }
int mode() { return brush_settings.paint_mode; }
// Layers alone are not enough: without a combo_table the design is treated as one of palette
// colours throughout the panel.
bool layered() { return cur_doc.layer_count > 0 && cur_doc.combo_table; }

// The object whose blend options the panel edits (object mode), else null.
Document *panel_object()
{
    // The index is tested against the table on each call, so a removed or missing selection gives
    // null and the panel falls back to the brush's own values.
    return brush_panel_object_mode && obj_current >= 0 && obj_current < obj_count ? &obj_table[obj_current] : nullptr;
}

// The slider a percent value belongs to, and where its field is: in object mode the
// current object's density, threshold, soft edge and opacity.
uint8_t *slider_byte(int id)
{
    BrushSettings &b = brush_settings;
    if (Document *o = panel_object()) {
        switch (id) {
        case ID_DENSITY: return &o->obj.density;
        case ID_THRESHOLD: return &o->obj.threshold;
        case ID_SOFT: return &o->obj.soft_edge;
        case ID_OPACITY: return &o->obj.opacity;
        // The tone has no counterpart in an object, so it goes on to the brush's value below even
        // in object mode.
        default: break;
        }
    }
    switch (id) {
    case ID_DENSITY: return &b.density;
    case ID_THRESHOLD: return &b.threshold;
    case ID_SOFT: return &b.hardness;
    case ID_OPACITY: return &b.opacity;
    case ID_TONE: return &b.tone;
    // Null marks an id that is no slider; text_changed and slider_moved rely on it to ignore other
    // widgets.
    default: return nullptr;
    }
}

void set_percent_field(int id, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", brush_value_to_percent(value));
    set_text(ID_FIELD + id, text);
}

void set_number(XwWin *field, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    XwSetText(field, text);
}

// The number typed into a field (blanks around it and a percent sign after it allowed);
// false when the text is no number, and the field then shows again what it holds.
bool field_number(XwWin *field, double *out)
{
    char text[XW_TEXT_SIZE] = "";
    XwGetText(field, text);
    char *end;
    const double v = strtod(text, &end);
    // strtod skips leading blanks and leaves end at the start when it finds no number. It also
    // accepts words such as "inf" and "nan", which the finite test turns away before a caller
    // clamps them.
    if (end == text || !std::isfinite(v))
        return false;
    // Blanks and percent signs may follow the number, and whatever else is left over rejects the
    // text: "42 %" gives 42, "42x" gives false.
    while (*end == ' ' || *end == '%')
        end++;
    if (*end)
        return false;
    *out = v;
    return true;
}

// Paints the stored image and the labels over it without rendering anything, so after a change of
// the brush brush_preview_draw(1) has to come first.
void draw_preview()
{
    if (!P.win)
        return;
    XwPush(P.win);
    // With pressure on the size, layout_pressure puts the Min and Max fields inside this square,
    // and in object mode there is no brush to show, so a plain sunken area takes the image's
    // place.
    if (brush_panel_object_mode || selected() == PARAM_SIZE) {
        XwFillRect(PREVIEW_X, PREVIEW_Y, BRUSH_PREVIEW, BRUSH_PREVIEW, 0xC0C0C0);
        XwDrawSunken(PREVIEW_X, PREVIEW_Y, BRUSH_PREVIEW, BRUSH_PREVIEW, -1); // the face inside stays
        XwPop();
        return;
    }
    XwPutPixels(PREVIEW_X, PREVIEW_Y, BRUSH_PREVIEW, BRUSH_PREVIEW, P.image);
    const BrushSettings &b = brush_settings;
    char text[32];
    // A stretched brush shows the width and height of the built footprint, a plain one its single
    // size. The footprint must therefore be up to date, which rebuild_cursor sees to.
    if (b.aspect != 1.0)
        snprintf(text, sizeof text, "%d,%d", brush_footprint.width, brush_footprint.height);
    else
        snprintf(text, sizeof text, "%d", b.size);
    XwDrawText(XwFontNormal, 0, PREVIEW_X + 2, PREVIEW_Y + 1, 60, 14, text, 0xFFFFFF, -1);
    if (b.angle != 0) {
        // The angle is kept in radians and shown in whole degrees, cut off towards zero: 0.8 gives
        // 45.
        snprintf(text, sizeof text, "%d", int(b.angle * 180 / M_PI));
        XwDrawText(XwFontNormal, 0, PREVIEW_X + 2, PREVIEW_Y + BRUSH_PREVIEW - 15, 60, 14, text, 0xFFFFFF, -1);
    }
    // The icon's square, 16 pixels from x = 7 and y = 87, is the one brush_panel tests for a press
    // that resets the angle. The two have to be moved together.
    XwFillRect(7, 87, 16, 16, 0xE0E0E0); // the angle reset icon
    XwDrawLine(9, 95, 21, 95);
    XwPop();
}

// Brings brush_footprint in line with the settings. The preview's size label reads its width and
// height.
void rebuild_cursor()
{
    const BrushSettings &b = brush_settings;
    paint_brush_build(b.shape, b.size, b.aspect, b.angle, b.hardness, &brush_footprint);
}

// Pressure fields of the selected parameter, placed in its row.
void layout_pressure()
{
    static const int ids[] = {ID_PRESSURE_LABEL, ID_MIN_LABEL, ID_MIN, ID_MAX_LABEL, ID_MAX};
    // The same five widgets serve whichever parameter is selected, so they are hidden first and
    // then placed again. With no matching parameter they stay hidden.
    for (int id : ids)
        show(id, false);
    int s = selected();
    // These heights repeat the slider rows of widget_table; moving a row there means changing its
    // number here.
    int row_y = s == PARAM_DENSITY ? 5 : s == PARAM_THRESHOLD ? 30 : s == PARAM_HARDNESS ? 55 : s == PARAM_OPACITY ? 80 : 110;
    if (s == PARAM_SIZE) {
        place(ID_MIN, 52, 45, 45, 22);
        place(ID_MAX, 52, 75, 45, 22);
        place(ID_MIN_LABEL, 23, 48, 28, 18);
        place(ID_MAX_LABEL, 23, 78, 28, 18);
    } else if (s == PARAM_FILTER && mode() >= 6 && mode() <= 11) {
        // The two fields take the place of the filter list, which brush_panel_layout leaves hidden
        // while the filter is the selected parameter.
        place(ID_MIN, 197, 110, 48, 22);
        place(ID_MAX, 245, 110, 48, 22);
    } else if (s == PARAM_DENSITY || s == PARAM_THRESHOLD || s == PARAM_HARDNESS || s == PARAM_OPACITY ||
               (s == PARAM_TONE && mode() == 0)) {
        // The Min field covers the row's percent field, which is therefore hidden.
        // brush_panel_layout shows the density, threshold, soft edge and opacity fields again
        // before each call, so the one hidden earlier comes back when another parameter is
        // selected.
        show(ID_FIELD + (s == PARAM_DENSITY ? ID_DENSITY : s == PARAM_THRESHOLD ? ID_THRESHOLD
                         : s == PARAM_HARDNESS ? ID_SOFT : s == PARAM_OPACITY ? ID_OPACITY : ID_TONE), false);
        place(ID_MIN, 279, row_y, 35, 22);
        place(ID_MAX, 314, row_y, 35, 22);
    }
}

bool other_layered() { return layered() && cur_doc.image_mode != MODE_CMY; }

uint32_t rgb_of(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | b; }

// Colour of choice n of the mode options: layer n in layered designs, else palette colour n.
uint32_t choice_rgb(int n)
{
    // The index is checked against the layer count or the palette, whichever is in use, and a
    // choice outside it gives white. A palette index must lie below both the number of colours and
    // the room of the table.
    const Document &d = cur_doc;
    if (layered() && d.layers && n >= 0 && n < d.layer_count)
        return rgb_of(d.layers[n].r, d.layers[n].g, d.layers[n].b);
    if (!layered() && d.palette && n >= 0 && int64_t(n) < std::min<int64_t>(d.colours, d.palette_room))
        return rgb_of(d.palette[n].r, d.palette[n].g, d.palette[n].b);
    return 0xFFFFFF;
}

// Mode 0's colour row: button 221 with the current colour and its "R,G,B" (indexed, CMY) or
// the other selected layers' percentages, the tone of the first selected layer, and the tone
// slider's background.
void mode_row_colour()
{
    const Document &d = cur_doc;
    // This runs both inside brush_panel_load_values, where loading is already set, and on its own.
    // Restoring the former value instead of clearing it keeps the outer guard alive.
    const bool was_loading = P.loading;
    P.loading = true;
    char text[64] = "";
    uint32_t rgb = 0xFFFFFF;
    int first = -1;
    if (d.image_mode == MODE_INDEXED && d.palette) {
        // A colour made current from outside the palette (the colour library) waits in the
        // entry after the last until a stroke adds it: it shows already.
        const int last = int(std::min<int64_t>(d.colours, std::max<int64_t>(d.palette_room - 1, 0)));
        // The limit is inclusive: with 10 colours and room for 256, last is 10 and the waiting
        // entry can be shown; with 256 colours it is 255, the final entry of the table.
        int c = std::clamp(ui_current_colour(), 0, std::max(last, 0));
        const PaletteEntry &p = d.palette[c];
        snprintf(text, sizeof text, "%d,%d,%d", p.r, p.g, p.b);
        rgb = rgb_of(p.r, p.g, p.b);
    } else if (d.image_mode == MODE_CMY && d.layer_count >= 4) {
        // Paint levels are ink amounts, so they are turned round for the R,G,B text: levels 0,
        // 255, 0 on layers 1 to 3 read "255,0,255".
        snprintf(text, sizeof text, "%d,%d,%d", 255 - layer_sel.paint_level[1], 255 - layer_sel.paint_level[2],
                 255 - layer_sel.paint_level[3]);
        rgb = layer_current_tones_rgb(0) & 0xFFFFFF;
    } else if (other_layered()) {
        // brush_layer_row writes the text and returns the first selected layer, negative if there
        // is none. In that case the tone slider keeps the value it had.
        first = brush_layer_row(text, sizeof text);
        if (first >= 0) {
            set_value(ID_TONE, layer_sel.paint_level[first]);
            set_percent_field(ID_TONE, layer_sel.paint_level[first]);
        }
        rgb = layer_current_tones_rgb(0) & 0xFFFFFF;
    }
    set_text(ID_COLOUR, text);
    set_value(ID_COLOUR, rgb);
    // Layered designs keep the current-tones toggle in the button's place: the list moves right.
    if (XwWin *b = child(ID_COLOUR)) {
        // For layered designs outside CMY an empty text means there is nothing to list, and the
        // button is hidden. Both of its places end at x = 406, just short of the preset buttons at
        // 410.
        const bool shown = !brush_panel_object_mode && mode() == 0 &&
                           (d.image_mode == MODE_INDEXED || d.image_mode == MODE_CMY || (other_layered() && text[0]));
        if (other_layered())
            XwMoveWindow(b, 370, 110, 36, 22);
        else
            XwMoveWindow(b, 333, 110, 73, 22);
        XwShowWindow(b, shown);
    }
    if (XwWin *slider = child(ID_TONE)) {
        // Kept at one element or more, so that the buffer exists even for a slider without width.
        std::vector<uint32_t> strip(size_t(std::max<int>(slider->w, 1)));
        uint32_t ramp[BRUSH_RAMP_STEPS];
        if (brush_tone_strip(d.image_mode, slider->w, strip.data())) {
            // A strip made for the image mode comes first. Failing that, a single selected layer,
            // seen by the empty text, gets a ramp of its tone; otherwise the background set
            // earlier is taken off again.
            XwSetBackground(slider, strip.data(), slider->w, 1);
        } else if (first >= 0 && !text[0]) {
            brush_slider_ramp(layer_current_tones_rgb(1) & 0xFFFFFF, ramp);
            XwSetBackground(slider, ramp, BRUSH_RAMP_STEPS, 1);
        } else {
            XwSetBackground(slider, nullptr, 0, 0);
        }
    }
    P.loading = was_loading;
}
} // namespace

// Shows or hides the widgets in a list that ends with 0, so 0 cannot stand for a widget. A null
// list is accepted and does nothing.
void brush_panel_show_group(const int *ids, int shown)
{
    for (; ids && *ids; ids++)
        show(*ids, shown != 0);
}

void brush_panel_colour_row()
{
    if (!P.win)
        return;
    mode_row_colour();
    // Layers are shown by their own number with "S" for layer 0, palette colours counted from 1:
    // choice 3 reads "3" in a layered design and "4" in one of palette colours.
    auto label = [](int id, int n) {
        char text[16];
        if (layered() && n == 0)
            snprintf(text, sizeof text, "S");
        else
            snprintf(text, sizeof text, "%d", layered() ? n : n + 1);
        set_text(id, text);
        set_value(id, choice_rgb(n));
    };
    label(224, paint_layer_first);
    label(226, paint_layer_second);
    label(227, paint_layer_first);
    label(229, paint_layer_second);
    // The operands may point past the layers of the present design, so what is shown is held to
    // the last layer. The stored operands are left as they are.
    int last = std::max(cur_doc.layer_count - 1, 0);
    label(231, std::min(paint_op_a, last));
    label(233, std::min(paint_op_b, last));
    label(235, std::min(paint_op_target, last));
}

// Lists the paint modes that the design's image mode allows and marks the current one. It can
// change brush_settings.paint_mode, so it has to run before code that shows or lays out by mode.
void brush_mode_list_fill()
{
    if (!P.win)
        return;
    std::vector<uint8_t> ids;
    std::vector<std::string> names;
    // The table ends at the row whose id and name are both 0; id 0 alone is a real mode. Rows with
    // id 255 are left out of the list.
    for (const PaintModeRow *r = paint_mode_table; r->id || r->name_slot; r++)
        if (r->id != 255 && paint_mode_allows_image(r->id, cur_doc.image_mode)) {
            ids.push_back(r->id);
            names.push_back(msg_text(r->name_slot));
        }
    // A mode that this kind of image does not allow is replaced by mode 0, so the settings and the
    // list agree on what is selected.
    if (std::find(ids.begin(), ids.end(), brush_settings.paint_mode) == ids.end())
        brush_settings.paint_mode = 0;
    int sel = int(std::find(ids.begin(), ids.end(), brush_settings.paint_mode) - ids.begin());
    XwWin *combo = child(ID_MODE);
    // The missing combo counts as well as a changed list: mode_ids survives the closing of the
    // panel, and a reopened one has the same ids but no widget yet.
    if (!combo || ids != P.mode_ids) {
        // A new list (another image mode): the combo is made again.
        P.mode_ids = ids;
        P.mode_names = names;
        P.mode_items.clear();
        for (auto &s : P.mode_names)
            P.mode_items.push_back(s.c_str());
        P.mode_items.push_back(nullptr);
        if (combo)
            XwDestroyWindow(combo);
        XwCreateComboBox(P.win, P.mode_items.data(), ID_MODE, 85, 110, 105, 300, WF_ENABLED | WF_VISIBLE, sel);
    } else {
        XwSetValue(combo, sel);
    }
    // brush_panel_preset counts from 1 and 0 means none, so the value 3 presses the button with k
    // = 2.
    for (int k = 0; k < BRUSH_PRESETS; k++)
        set_value(ID_PRESET + k, brush_panel_preset == k + 1);
}

// Copies the settings into the widgets, under the loading flag. It moves and hides none of the
// fixed option groups; brush_panel_layout does that.
void brush_panel_load_values()
{
    if (!P.win)
        return;
    P.loading = true;
    const BrushSettings &b = brush_settings;
    // The slider ends at 80 while the brush may be larger: a size of 120 puts it at its end, and
    // the setting itself stays 120.
    set_value(ID_SIZE, std::min<int>(b.size, 80));
    // The bar holds the aspect in fortieths: 1.0 is position 40 and 1.5 is 60. slider_moved
    // divides by the same 40.
    set_value(ID_ASPECT, int(b.aspect * 40));
    // The pointer needs no test here, because slider_byte has a value for these five ids with or
    // without an object.
    for (int id : {ID_DENSITY, ID_THRESHOLD, ID_SOFT, ID_OPACITY, ID_TONE}) {
        set_value(id, *slider_byte(id));
        set_percent_field(id, *slider_byte(id));
    }
    // The list counts from 0 and the radius from 1, so radius 3 is position 2. notify adds the 1
    // back.
    set_value(ID_FILTER, std::clamp<int>(b.filter_radius, 1, 7) - 1);
    set_value(ID_OPERATOR, std::clamp(paint_op_index, 0, 5));
    set_value(ID_CURRENT_TONES, b.current_tones);
    char text[16];
    snprintf(text, sizeof text, "x%d", b.grain);
    set_text(ID_GRAIN, text);
    set_value(ID_METHOD, kern_denoise_method);
    set_value(ID_SPRAY, kern_spray_option);
    set_value(ID_CONTOUR, kern_contour_option);
    set_value(ID_MARK, b.mark_op);
    set_value(ID_SIGN, b.shift_sign);
    set_value(ID_MIN, b.pressure_min);
    set_value(ID_MAX, b.pressure_max);
    set_text(ID_SOFT_UNIT, brush_panel_object_mode ? "mm" : "%");
    brush_panel_colour_row();
    P.loading = false;
}

// Chooses the visible widgets from the paint mode, the selected pressure parameter and object
// mode. The mode's options are hidden first and then shown by group, so nothing of the former mode
// stays on the shared places.
void brush_panel_layout()
{
    if (!P.win)
        return;
    int m = mode();
    bool object = brush_panel_object_mode != 0;
    static const int options[] = {ID_TONE,   ID_FIELD + ID_TONE, ID_COLOUR, ID_CURRENT_TONES, ID_TONE_CURVE,
                                  ID_APPLY_CURVE, 224, 226, 227, 229, ID_SIGN, 231, ID_OPERATOR, 233, 235,
                                  ID_FILTER, ID_METHOD, ID_SPRAY, ID_CONTOUR, ID_MARK, 0};
    brush_panel_show_group(options, 0);
    for (int id : {ID_FIELD + ID_DENSITY, ID_FIELD + ID_THRESHOLD, ID_FIELD + ID_SOFT, ID_FIELD + ID_OPACITY})
        show(id, true);
    static const int object_hidden[] = {ID_SIZE, ID_ASPECT, ID_MODE, 521, ID_PRESSURE, 0};
    brush_panel_show_group(object_hidden, !object);
    for (int k = 0; k < BRUSH_PRESETS; k++)
        show(ID_PRESET + k, !object);
    if (!object) {
        // Modes 6 to 11 have the filter list, unless pressure drives the filter: its place then
        // belongs to the Min and Max fields.
        if (m >= 6 && m <= 11 && selected() != PARAM_FILTER)
            show(ID_FILTER, true);
        if (m == 0) {
            if (selected() != PARAM_TONE) {
                show(ID_TONE, true);
                show(ID_FIELD + ID_TONE, true);
            }
            show(ID_CURRENT_TONES, other_layered());
            mode_row_colour();
        }
        // 224 and 226 choose the same two variables as 227 and 229. The pairs lie on the same
        // place and belong to different modes, so at most one pair is visible.
        static const int g2[] = {ID_TONE_CURVE, ID_APPLY_CURVE, 0}, g34[] = {224, 226, 0}, g13[] = {227, 229, 0},
                         g16[] = {231, ID_OPERATOR, 233, 235, 0};
        brush_panel_show_group(g2, m == 2);
        brush_panel_show_group(g34, m == 3 || m == 4);
        brush_panel_show_group(g13, m == 13);
        brush_panel_show_group(g16, m == 16);
        show(ID_SIGN, m == 15);
        show(ID_SPRAY, m == 7);
        show(ID_METHOD, m == 6);
        show(ID_CONTOUR, m == 10);
        show(ID_MARK, m == 12);
        // Comes after the groups because it hides the percent field of the selected row, which was
        // shown above.
        layout_pressure();
    } else {
        // The object's four options, never a pressure row in their place.
        static const int pressure[] = {ID_PRESSURE_LABEL, ID_MIN_LABEL, ID_MIN, ID_MAX_LABEL, ID_MAX, 0};
        brush_panel_show_group(pressure, 0);
    }
    draw_preview();
}

void brush_panel_set_units(int object_mode)
{
    // The flag goes first: slider_byte reads it to decide whether the object's or the brush's
    // values are loaded, and the layout depends on it too.
    brush_panel_object_mode = object_mode != 0;
    brush_panel_load_values();
    brush_panel_layout();
    brush_preview_draw(1);
}

void brush_preview_draw(int rebuild)
{
    // Rebuilding also renews brush_footprint, and does so with the panel closed, when just the
    // drawing is skipped. A call with 0 repaints the image rendered last.
    if (rebuild) {
        rebuild_cursor();
        brush_preview_render(P.image, cur_doc.image_mode == MODE_INDEXED);
    }
    draw_preview();
}

// Draws into the window pushed by the caller. The shape is built in a footprint of its own, so the
// brush in use is not disturbed, and that footprint is freed before returning.
void brush_shape_icon(int x, int y, int shape, int size, int framed)
{
    BrushFootprint *f = new BrushFootprint();
    // Set to -1, which no hardness held in a byte can equal, before the footprint is built for the
    // first time.
    f->cache_hardness = -1;
    paint_brush_build(shape, size, 1.0, 0, 0, f);
    XwFillRect(x, y, 37, 37, 0xFFFFFF);
    for (int i = 0; i < f->height && i < 37; i++) {
        const BrushSpan &s = f->rows[i];
        // A row whose left end lies right of its right end is empty. The 5 pixel offset gives a
        // shape of 27 an equal margin in the 37 pixel square.
        if (s.left <= s.right)
            XwFillRect(x + 5 + s.left, y + 5 + i, s.right - s.left + 1, 1, 0);
    }
    if (framed) {
        XwSetColor(0xFF0000);
        XwDrawRect(x, y, 37, 37);
    }
    brush_footprint_free(f);
    delete f;
}

void brush_angle_drag()
{
    XwEvent &e = XwCurrentEvent;
    // 63, 47 is the middle of the preview, 40 pixels in from its corner. The angle at the press is
    // subtracted from later ones, so the brush turns by the pointer's movement and does not jump
    // when the drag starts.
    double start = std::atan2(double(e.x - 63), double(e.y - 47)), angle0 = brush_settings.angle;
    XwGrabPointer(P.win);
    for (;;) {
        int t = XwNextEvent(0);
        // The button state is tested on each event as well, so the drag ends even if the release
        // itself was not seen.
        if (t == EV_BUTSTATE || t == EV_KILLWIN || t == EV_CANCEL || !(e.state & ST_LEFT))
            break;
        if (t == EV_MOVE && e.window == P.win) {
            brush_settings.angle = std::atan2(double(e.x - 63), double(e.y - 47)) - start + angle0;
            brush_preview_draw(1);
        }
    }
    XwUngrabPointer();
}

// ---- Shape and dash dialog ---------------------------------------------------------

namespace {
const char *const dash_items[] = {"10,10", "20,20", "40,40", "40,40,10,40", "40,40,5,35,5,35", nullptr};
XwWin *dash_win = nullptr;
int dash_shape = 0;

void dash_draw()
{
    if (!dash_win)
        return;
    XwPush(dash_win);
    for (int s = 0; s < 6; s++)
        brush_shape_icon(5 + 40 * s, 5, s, 27, s == dash_shape);
    int len;
    const uint8_t *m = brush_dash_mask(&len);
    // Repeats the mask along 230 pixels: with a length of 20, x = 25 reads entry 5. A dash
    // switched off or an empty mask draws a solid line, and testing len first keeps the remainder
    // from dividing by zero.
    for (int x = 0; x < 230; x++)
        XwFillRect(10 + x, 50, 1, 3, brush_settings.dash_on && len > 0 && !m[x % len] ? 0xFFFFFF : 0);
    XwPop();
}

int dash_cb(int type) { return type == EV_EXPOSE ? (dash_draw(), EV_EXPOSE) : type; }

// Parses the pattern into the settings, rebuilds the mask and switches dashes on, ticking the box
// to match: entering a pattern counts as wanting it.
void dash_take_text()
{
    char text[XW_TEXT_SIZE];
    XwGetText(XwFindChild(dash_win, 512), text);
    int n = brush_dash_parse(text, brush_settings.dash);
    brush_dash_build(brush_settings.dash, n);
    brush_settings.dash_on = 1;
    XwSetValue(XwFindChild(dash_win, 511), 1);
}
} // namespace

// Opens at the pointer and runs its own event loop until closed. Changes go into brush_settings as
// they are made, so there is no way to cancel them. Returns 1 after it has run and 0 if the event
// is not 3, the dialog is already open or no window could be made.
int brush_dash_dialog(int event)
{
    if (event != 3 || dash_win)
        return 0;
    int px, py;
    dpy_get_cursor_pos(&px, &py);
    dash_win = XwCreateWindow(intptr_t(int(XWS_DIALOG) + int(XWS_SYSMENU) - 256), px - 125, py - 75, 250, 150, dash_cb);
    if (!dash_win)
        return 0;
    BrushSettings &b = brush_settings;
    dash_shape = b.shape;
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    XwCreateLabel(dash_win, "Dash", 0, 10, 62, 40, 20, on);
    XwCreateCheckBox(dash_win, "", 511, 52, 64, on, b.dash_on);
    XwWin *combo = XwCreateComboBox(dash_win, dash_items, 512, 75, 62, 160, 120, on | WF_ALT2, -1);
    std::string current;
    // The dash list ends at the first 0 or when the array is full, so both have to be tested.
    // Entries 40, 10 give the text "40,10".
    for (int i = 0; i < BRUSH_DASH_MAX && b.dash[i]; i++) {
        if (i)
            current += ',';
        current += std::to_string(b.dash[i]);
    }
    if (combo && !current.empty())
        XwSetText(combo, current.c_str());
    char label[64];
    snprintf(label, sizeof label, "%s %%", msg_text(571));
    XwCreateLabel(dash_win, label, 0, 5, 92, 75, 20, on);
    XwCreateSlider(dash_win, 514, 80, 90, 110, 22, on, 0, 1000, b.spacing);
    char sp[16];
    snprintf(sp, sizeof sp, "%d", b.spacing);
    XwCreateTextField(dash_win, sp, 513, 195, 90, 45, 22, on);
    XwShowWindow(dash_win, 1);
    dash_draw();
    XwEvent &e = XwCurrentEvent;
    bool done = false, typed = false;
    while (!done) {
        int t = XwNextEvent(dash_win);
        bool mine = e.window == dash_win;
        if (t == EV_CANCEL || (t == EV_KILLWIN && mine)) {
            done = true;
        } else if (t == EV_SELECT && mine && e.y >= 5 && e.y < 42 && e.x >= 5 && e.x < 245) {
            // Icons stand 40 pixels apart from x = 5, so x = 130 is shape 3. A press on the shape
            // already marked closes the dialog; on another one it just moves the mark, and the
            // shape is stored on closing.
            int s = (e.x - 5) / 40;
            if (s == dash_shape)
                done = true;
            dash_shape = std::clamp(s, 0, 5);
            dash_draw();
        } else if (t == EV_NOTIFY && mine && e.id == 511) {
            b.dash_on = uint8_t(e.value != 0);
            dash_draw();
        } else if (t == EV_TEXTCHANGING && mine && e.id == 512) {
            typed = true;
        } else if ((t == EV_NOTIFY || t == EV_TEXTCHANGED) && mine && e.id == 512) {
            dash_take_text();
            typed = false;
            dash_draw();
        } else if ((t == EV_VALUECHANGED || t == EV_VALUECHANGING) && mine && e.id == 514) {
            // The slider and the field show the same spacing, so a change in either is copied to
            // the other.
            b.spacing = uint16_t(std::clamp<intptr_t>(e.value, 0, 1000));
            XwSetValue(XwFindChild(dash_win, 513), b.spacing);
        } else if (t == EV_TEXTCHANGED && mine && e.id == 513) {
            XwWin *field = XwFindChild(dash_win, 513);
            double v;
            if (field_number(field, &v))
                b.spacing = uint16_t(std::clamp(v, 0.0, 1000.0));
            // Written back in either case: a value out of range shows its clamped form, and a text
            // that is no number gives way to the spacing still in use.
            set_number(field, b.spacing);
            XwSetValue(XwFindChild(dash_win, 514), b.spacing);
        }
    }
    // A pattern typed and not yet taken when the dialog closes (a click on the icon, the
    // close box) is the one shown: it is taken.
    if (typed)
        dash_take_text();
    int n = 0;
    while (n < BRUSH_DASH_MAX && b.dash[n])
        n++;
    brush_dash_build(b.dash, n);
    b.shape = uint8_t(dash_shape);
    // Closing puts the aspect and angle back to plain values, also when the shape was not changed.
    b.aspect = 1.0;
    b.angle = 0;
    XwDestroyWindow(dash_win);
    dash_win = nullptr;
    // e is the shared current event and still describes the one that ended this loop. It is
    // cleared so that code further up does not act on it.
    e.type = 0;
    brush_preview_draw(1);
    return 1;
}

// ---- The panel -------------------------------------------------------------------

namespace {
int panel_cb(int type) { return brush_panel(type); }

// The pointers are cleared right after the window goes, so later calls find the panel closed. The
// main window is laid out last, once paint_options_panel no longer names the panel.
void close_panel()
{
    if (!P.win)
        return;
    XwDestroyWindow(P.win);
    P.win = nullptr;
    ui_state.paint_options_panel = nullptr;
    slot()[PANEL_OPEN] = 0;
    if (P.docked)
        mainwin_layout();
}

void open_panel()
{
    if (P.win)
        return;
    uint8_t *p = slot();
    XwWin *main = ui_state.main_window;
    // Docking needs a main window to sit in; without one the panel floats, whatever the flag says.
    P.docked = (p[PANEL_FLAGS] & 1) && main;
    if (P.docked) {
        put_u16le(p + 4, BRUSH_PANEL_W);
        put_u16le(p + 6, BRUSH_PANEL_H);
        P.win = XwCreateWindow(main, 0, 0, BRUSH_PANEL_W, BRUSH_PANEL_H, panel_cb);
        if (P.win)
            P.win->app_flags |= 0x04;
    } else {
        // The position is read as signed, since a floating panel can stand left of or above the
        // screen's origin.
        P.win = XwCreateWindow(-94, get_i16le(p), get_i16le(p + 2), BRUSH_PANEL_W, BRUSH_PANEL_H, panel_cb);
        if (P.win)
            XwSetText(P.win, msg_text(385));
    }
    if (!P.win)
        return;
    ui_state.paint_options_panel = P.win;
    p[PANEL_OPEN] = 1;
    auto table = widget_table();
    // The widgets must exist before they are filled, as the setters skip missing ones without a
    // word. The mode list follows because it may correct the mode, then come the values and the
    // layout that depend on it.
    XwCreateWidgets(P.win, table.data(), 0, 0);
    brush_mode_list_fill();
    brush_panel_load_values();
    if (P.docked)
        mainwin_layout();
    XwShowWindow(P.win, 1);
    brush_panel_layout();
    brush_preview_draw(1);
}

// Puts the changed mode into effect. If the active tool does not work with it, a beep tells so and
// command 0 replaces the tool before the options are laid out again.
void after_notify()
{
    paint_mode_apply(0);
    if (!paint_mode_allows_tool(command_get())) {
        XwBeep(0, 200);
        command_set(0, 1);
    }
    brush_panel_layout();
}

// The target is an index into the layers or into the palette, depending on the design, and n is
// the number of entries to choose from.
void choose_layer_or_colour(int *target)
{
    int n = layered() ? cur_doc.layer_count : cur_doc.colours;
    *target = brush_colour_list_popup(*target, 0, 0, n);
    brush_panel_colour_row();
}

void pressure_menu()
{
    XwMenuItem items[] = {
        {msg_text(303), 0, 268, 0, 0}, {"", 0, 0, 0, 0},           {msg_text(19), 0, 259, 0, 0},
        {msg_text(234), 0, 260, 0, 0}, {msg_text(368), 0, 214, 0, 0}, {msg_text(337), 0, 262, 0, 0},
        {msg_text(369), 0, 265, 0, 0}, {"", 0, 0, 0, 0},           {msg_text(638), 0, 269, 0, 0},
        {nullptr, 0, 0, 0, 0},
    };
    int chosen = XwPopupMenu(items);
    XwDestroyMenu(items);
    static const int map[][2] = {{268, PARAM_NONE}, {259, PARAM_SIZE},    {260, PARAM_DENSITY}, {214, PARAM_THRESHOLD},
                                 {262, PARAM_HARDNESS}, {263, PARAM_OPACITY}, {264, PARAM_TONE}, {265, PARAM_FILTER}};
    // The curve dialog selects no parameter, so the settings and the fields are left alone.
    if (chosen == 269) {
        paint_pressure_curve_dialog();
        return;
    }
    // The menu's ids are not parameter numbers, hence the table. A menu closed without a choice
    // matches no row and leaves the selection as it was.
    for (auto &m : map)
        if (m[0] == chosen)
            brush_pressure_select(m[1]);
    // Another parameter can come with other bounds, so the fields are loaded again and the
    // pressure table is rebuilt for it.
    brush_panel_load_values();
    paint_pressure_lut_build();
}

// With layers the tone is every selected layer's paint level: the selection is recounted.
void tone_to_layers()
{
    if (!layered())
        return;
    layer_brush_level = brush_settings.tone;
    layer_count_selected();
    brush_panel_colour_row();
}

void text_changed(int id)
{
    XwWin *field = child(id);
    double typed = 0;
    const bool number = field_number(field, &typed);
    BrushSettings &b = brush_settings;
    if (id == ID_MIN || id == ID_MAX) {
        uint8_t &bound = id == ID_MIN ? b.pressure_min : b.pressure_max;
        if (number) {
            // The bounds depend on the selected parameter: size takes 1 to 250, the filter 1 to 7
            // and the rest 0 to 100.
            int s = selected(), lo = s == PARAM_SIZE || s == PARAM_FILTER ? 1 : 0;
            int hi = s == PARAM_SIZE ? 250 : s == PARAM_FILTER ? 7 : 100;
            int v = int(std::clamp(typed, double(lo), double(hi)));
            if (id == ID_MIN)
                b.pressure_min = uint8_t(std::min(v, int(b.pressure_max)));
            else
                b.pressure_max = uint8_t(std::max(v, int(b.pressure_min)));
            paint_pressure_lut_build();
        }
        // bound refers to the setting itself, so the field shows the value just stored, or the old
        // one again if no number was typed.
        set_number(field, bound);
        return;
    }
    // Id 20189 is the field of slider 189. Text from a widget that belongs to no slider gives null
    // and is ignored.
    uint8_t *v = slider_byte(id - ID_FIELD);
    if (!v)
        return;
    if (!number) {
        set_percent_field(id - ID_FIELD, *v);
        return;
    }
    *v = uint8_t(brush_percent_to_value(typed));
    set_value(id - ID_FIELD, *v);
    set_percent_field(id - ID_FIELD, *v);
    // An object's options do not change the brush, so its status is refreshed and the preview left
    // alone. The tone is the brush's own even in object mode and goes on below.
    if (panel_object() && id - ID_FIELD != ID_TONE) {
        obj_refresh_status();
        return;
    }
    if (id - ID_FIELD == ID_TONE)
        tone_to_layers();
    brush_preview_draw(1);
}

// Stores the value at each step of a drag, while rebuilding the brush and applying the mode wait
// for the release.
void slider_moved(int id, int value, bool released)
{
    BrushSettings &b = brush_settings;
    if (id == ID_ASPECT)
        b.aspect = std::clamp(value, 0, 80) / 40.0;
    else if (id == ID_SIZE)
        b.size = uint16_t(std::clamp(value, 1, 80));
    else if (uint8_t *v = slider_byte(id)) {
        *v = uint8_t(std::clamp(value, 0, 255));
        set_percent_field(id, *v);
        if (id == ID_TONE)
            tone_to_layers();
    } else {
        return;
    }
    if (released && panel_object() && id != ID_TONE) {
        obj_refresh_status();
    } else if (released) {
        brush_preview_draw(1);
        paint_mode_apply(0);
    }
}

void notify(int id, int value)
{
    BrushSettings &b = brush_settings;
    switch (id) {
    case ID_GRAIN: {
        // The list counts from 0 and the grain from 1, so picking "x3" gives k = 2 and grain 3. A
        // negative result leaves the grain alone.
        int k = XwPopupList(grain_items);
        if (k >= 0)
            b.grain = uint8_t(k + 1);
        brush_panel_load_values();
        break;
    }
    case ID_MODE:
        // value is a position in the filtered list, not a mode. It is checked against mode_ids
        // before it is used as an index.
        if (value >= 0 && value < int(P.mode_ids.size()))
            b.paint_mode = P.mode_ids[size_t(value)];
        brush_preset_click(0);
        break;
    case ID_CURRENT_TONES: b.current_tones = uint8_t(value != 0); break;
    case ID_TONE_CURVE: paint_tone_curve_dialog(); break;
    case ID_APPLY_CURVE: paint_apply_tone_lut(-1); break;
    case 224:
    case 227: choose_layer_or_colour(&paint_layer_first); break;
    case 226:
    case 229: choose_layer_or_colour(&paint_layer_second); break;
    case 231: choose_layer_or_colour(&paint_op_a); break;
    case 233: choose_layer_or_colour(&paint_op_b); break;
    case 235: choose_layer_or_colour(&paint_op_target); break;
    case ID_SIGN: b.shift_sign = uint8_t(value != 0); brush_preset_click(0); break;
    case ID_METHOD: kern_denoise_method = std::clamp(value, 0, 4); brush_preset_click(0); break;
    case ID_SPRAY: kern_spray_option = std::clamp(value, 0, 1); brush_preset_click(0); break;
    case ID_CONTOUR: kern_contour_option = std::clamp(value, 0, 2); brush_preset_click(0); break;
    case ID_MARK: b.mark_op = uint8_t(std::clamp(value, 0, 2)); brush_preset_click(0); break;
    case ID_OPERATOR: paint_op_index = std::clamp(value, 0, 5); break;
    case ID_FILTER: b.filter_radius = uint8_t(std::clamp(value + 1, 1, 7)); brush_preset_click(0); break;
    case ID_PRESSURE: pressure_menu(); break;
    case 269: paint_pressure_curve_dialog(); break;
    default:
        if (id >= ID_PRESET && id < int(ID_PRESET) + int(BRUSH_PRESETS))
            brush_preset_click(id);
        break;
    }
    // Reached from every case, since they all break out of the switch: a change of mode, preset or
    // option gets the same check of the tool and a new layout.
    after_notify();
}
} // namespace

// Takes both the toolkit's events for the panel and the program's numbered commands: 3 opens it, 4
// closes it, 7 and 267 toggle it, 5 and 6 refresh it. Most handled events return 0; those that are
// not its own come back unchanged.
int brush_panel(int event)
{
    XwEvent &e = XwCurrentEvent;
    switch (event) {
    case 3: open_panel(); return 0;
    case 4: close_panel(); return 0;
    case EV_KILLWIN: close_panel(); return EV_KILLWIN;
    case 7:
    case 267:
        if (P.win)
            close_panel();
        else
            open_panel();
        return 0;
    case 5:
        brush_panel_load_values();
        brush_preview_draw(1);
        return 0;
    case 6:
        // Just the colours are renewed here, so the preview is repainted without rendering the
        // brush again.
        brush_panel_colour_row();
        brush_preview_draw(0);
        return 0;
    case EV_EXPOSE: draw_preview(); return EV_EXPOSE;
    case 12:
        brush_panel_preset = 0;
        if (P.win) {
            // The list comes first because it may set the paint mode to 0, which the values and
            // the layout then have to follow.
            brush_mode_list_fill();
            brush_panel_load_values();
            brush_panel_layout();
        }
        return 0;
    case 13: brush_mode_list_fill(); return 0;
    case EV_CONFIG:
        // Only a floating panel's position is remembered. A docked one is placed by the main
        // window's layout, and saving that would overwrite the floating place.
        if (P.win && !P.docked && e.window == P.win) {
            uint8_t *p = slot();
            put_u16le(p, uint16_t(P.win->x));
            put_u16le(p + 2, uint16_t(P.win->y));
        }
        return EV_CONFIG;
    case EV_TIMER:
    case 32:
        if (P.win && !P.docked)
            input_panel_autohide(P.win);
        return 0;
    case EV_CANCEL: {
        if (!P.win)
            return 0;
        int id = menu_popup(P.docked, nullptr);
        if (id == 123) {
            input_panel_autohide(P.win);
        } else if (id == 126) {
            close_panel();
        } else if (id == 124 || id == 125) {
            close_panel();
            // open_panel reads the flag to decide between docked and floating, so it is flipped
            // before opening. Either of the two menu commands switches to the other state.
            slot()[PANEL_FLAGS] ^= 1;
            open_panel();
        }
        return 0;
    }
    case EV_SELECT:
        // A press in another window, such as one of the panel's widgets, is passed on.
        if (!P.win || e.window != P.win)
            return event;
        if (e.x >= PREVIEW_X && e.x < PREVIEW_X + BRUSH_PREVIEW && e.y >= PREVIEW_Y &&
            e.y < PREVIEW_Y + BRUSH_PREVIEW) {
            // With Alt held a press on the preview turns the brush; without it the shape and dash
            // dialog opens. Both have finished by the time the preview is rendered below.
            if (e.state & ST_ALT)
                brush_angle_drag();
            else
                brush_dash_dialog(3);
        } else if (e.x >= 7 && e.x < 23 && e.y >= 87 && e.y < 103) {
            brush_settings.angle = 0;
        } else {
            return 0; // a press on the panel's background is no press on the design
        }
        brush_preview_draw(1);
        return 0;
    case EV_NOTIFY:
        // The loading test keeps out events caused by the panel's own filling of its widgets, here
        // and in the two cases below.
        if (P.win && e.window == P.win && !P.loading)
            notify(e.id, int(e.value));
        return 0;
    case EV_TEXTCHANGED:
        if (P.win && e.window == P.win && !P.loading)
            text_changed(e.id);
        return 0;
    case EV_VALUECHANGING:
    case EV_VALUECHANGED:
        if (P.win && e.window == P.win && !P.loading)
            slider_moved(e.id, int(e.value), event == EV_VALUECHANGED);
        return 0;
    default: return event;
    }
}
