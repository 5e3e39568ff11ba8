// The colour picker: six colour models on sliders, a hue wheel or a Lab/LCh plane.
#include "varonte/colourtools/picker.h"
#include "varonte/colourtools/color_code.h"
#include "libs/base/prru_records.h"
#include "varonte/colourtools/colinfo.h"
#include "varonte/shell/menus.h"
#include "varonte/document/doc.h"
#include "varonte/document/seg.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/view.h"
#include "libs/base/msg.h"
#include "libs/colour/convert.h"
#include "libs/colour/profile.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Holds one colour as six sets of channel values and lets the user change it through sliders,
// number fields, a wheel or a plane. An input goes into picker.values, the channels of the current
// model; picker_apply_values then derives the other models and the working entry from them, after
// which the fields and pixels are refreshed and the callback is told. picker_proc takes both
// numbered requests from callers and the events of the picker window, so the two share the same
// state. The modal functions at the end run their own event loop around it and return once a
// colour is accepted or the picker is closed.
PickerState picker = {};

namespace {

// Each name doubles as the letters beside the sliders, so it needs exactly one character per
// channel, in the order of the values. HLS therefore keeps lightness in channel 1 and saturation
// in channel 2.
const char *const model_names[PICKER_MODELS] = {"RGB", "HSV", "CMY", "HLS", "Lab", "LCh"};
// Minimum and maximum by model and channel. The rows follow the same model numbers as model_names
// and picker.triples, so a reordering has to touch them together.
const float ranges[PICKER_MODELS][3][2] = {
    {{0, 255}, {0, 255}, {0, 255}},   {{0, 360}, {0, 100}, {0, 100}},       {{0, 100}, {0, 100}, {0, 100}},
    {{0, 360}, {0, 100}, {0, 100}},   {{0, 100}, {-127, 127}, {-127, 127}}, {{0, 100}, {0, 100}, {0, 360}},
};
// Fields and letters alternate in steps of two: channel c has field 455 + 2c and letter 454 + 2c.
// The radio button of model m is 28000 + m.
enum { ID_FIELD1 = 455, ID_LETTER1 = 454, ID_KEEP_LAB = 505, ID_OK = 185, ID_MODEL = 28000 };
enum { WHEEL_X = 7, WHEEL_Y = 87, REF_X = 172, REF_Y = 87, WORK_Y = 167, SWATCH_W = 116, SWATCH_H = 74,
       SLIDER_X = 22 };
const int slider_y[3] = {7, 32, 57};

XwWin *window;
bool model_chosen; // the first opening of a run selects HSV
// wheel_master is the hue wheel at full brightness, kept so that a brightness change only scales
// it; plane is the buffer that is shown. Both are allocated on first use and freed on closing.
uint32_t *wheel_master, *plane;
// A value outside the channel ranges, so that the first comparison in update_plane fails and the
// plane is computed.
float plane_fixed = -1e9f;
int plane_model = -1;
uint32_t gradients[3][PICKER_SLIDER_W * PICKER_SLIDER_H];

// A profile set in the picker state takes precedence over the application's display profile; 0
// means none is set.
int display_profile() { return picker.profile ? picker.profile : ui_state.display_profile; }

// Uses the application's handle when there is one. Otherwise it opens a profile itself and keeps
// the handle in h, trying again on later calls as long as the result is not positive.
int srgb_profile()
{
    static int h;
    if (ui_state.srgb_profile > 0)
        return ui_state.srgb_profile;
    if (h <= 0)
        h = color_profile_open("Generic sRGB");
    return h;
}

bool is_lab_model(int m) { return m == PICKER_LAB || m == PICKER_LCH; }
int kind_of(const ColorEntry &e) { return e.flags & COLOR_KIND_MASK; }

// Channels are masked, not clamped, so 256 would wrap to 0. The flag goes into the top byte, where
// the wheel image marks pixels outside the disc.
uint32_t pixel(int r, int g, int b, int flag = 0)
{
    return uint32_t(flag) << 24 | uint32_t(r & 255) << 16 | uint32_t(g & 255) << 8 | uint32_t(b & 255);
}

// Gradients and planes go through the sRGB profile, while the working colour in
// picker_apply_values goes through the display profile.
uint32_t lab_pixel(float L, float a, float b)
{
    int R = 0, G = 0, B = 0;
    color_profile_lab_to_device(srgb_profile(), L, a, b, &R, &G, &B);
    return pixel(R, G, B);
}

// Gives channels on a 0-255 scale, not rounded: cyan 25 in CMY becomes (100 - 25) / 100 * 255 =
// 191.25 red. Lab and LCh have no case here and would come out black, so callers convert them
// through a profile instead.
void rgb_of_model(int model, const float v[3], float rgb[3])
{
    float R = 0, G = 0, B = 0;
    switch (model) {
    case PICKER_RGB: R = v[0] / 255, G = v[1] / 255, B = v[2] / 255; break;
    case PICKER_HSV: color_hsv_to_rgb(v[0] / 360, v[1] / 100, v[2] / 100, R, G, B); break;
    case PICKER_CMY: R = (100 - v[0]) / 100, G = (100 - v[1]) / 100, B = (100 - v[2]) / 100; break;
    case PICKER_HLS: color_hsl_to_rgb(v[0] / 360, v[1] / 100, v[2] / 100, R, G, B); break;
    default: break;
    }
    rgb[0] = R * 255, rgb[1] = G * 255, rgb[2] = B * 255;
}

void show_fields()
{
    if (!window)
        return;
    for (int c = 0; c < 3; c++) {
        char text[32];
        snprintf(text, sizeof text, is_lab_model(picker.model) ? "%.2f" : "%.0f", double(picker.values[c]));
        if (XwWin *f = XwFindChild(window, ID_FIELD1 + 2 * c))
            XwSetText(f, text);
        char letter[2] = {model_names[picker.model][c], 0};
        if (XwWin *l = XwFindChild(window, ID_LETTER1 + 2 * c))
            XwSetText(l, letter);
    }
    // A spot entry keeps its kind in picker_apply_values and never receives Lab values there, so
    // the two Lab models are disabled for it.
    bool spot = kind_of(picker.working) == COLOR_KIND_SPOT;
    for (int m = 0; m < PICKER_MODELS; m++)
        if (XwWin *r = XwFindChild(window, ID_MODEL + m)) {
            XwSetValue(r, m == picker.model);
            XwEnableWindow(r, !(spot && is_lab_model(m)));
        }
}

// Each slider shows the colours reached by moving its own channel while the other two stay at
// their current values. One row of pixels is computed and copied to every line of the slider.
void draw_gradients()
{
    int m = picker.model;
    for (int c = 0; c < 3; c++) {
        uint32_t row[PICKER_SLIDER_W];
        for (int x = 0; x < PICKER_SLIDER_W; x++) {
            float v[3] = {picker.values[0], picker.values[1], picker.values[2]};
            if (m == PICKER_RGB) {
                v[c] = float(x * 255 / PICKER_SLIDER_W);
            } else if (m == PICKER_HSV || m == PICKER_HLS) {
                v[c] = float(x) / float(PICKER_SLIDER_W) * (c == 0 ? 360 : 100);
            } else if (m == PICKER_CMY) {
                v[c] = float(x) / float(PICKER_SLIDER_W) * 100;
            } else if (m == PICKER_LAB) {
                v[c] = c == 0 ? float(x * 100 / PICKER_SLIDER_W) : float(x * 255 / PICKER_SLIDER_W - 127);
                // Lab and LCh write their pixel directly and skip rgb_of_model, which does not
                // handle them.
                row[x] = lab_pixel(v[0], v[1], v[2]);
                continue;
            } else {
                v[c] = c == 2 ? float(x * 360 / PICKER_SLIDER_W) : float(x * 100 / PICKER_SLIDER_W);
                float L, a, b;
                color_lch_to_lab(v[0], v[1], v[2], L, a, b);
                row[x] = lab_pixel(L, a, b);
                continue;
            }
            float rgb[3];
            rgb_of_model(m, v, rgb);
            row[x] = pixel(int(rgb[0]), int(rgb[1]), int(rgb[2]));
        }
        float lo = ranges[m][c][0], hi = ranges[m][c][1];
        int mark = int((picker.values[c] - lo) / (hi - lo) * (PICKER_SLIDER_W - 1));
        // The mark is three pixels wide, so its centre stays one pixel away from both ends;
        // otherwise mark - 1 or mark + 1 would write outside the row.
        mark = std::clamp(mark, 1, PICKER_SLIDER_W - 2);
        for (int y = 0; y < PICKER_SLIDER_H; y++) {
            uint32_t *out = &gradients[c][y * PICKER_SLIDER_W];
            memcpy(out, row, sizeof row);
            out[mark - 1] = 0xFFFFFF, out[mark] = 0x808080, out[mark + 1] = 0;
        }
    }
}

// Fills the square below the sliders: a Lab or LCh section when such a model is current, otherwise
// the wheel dimmed to the current HSV value.
void update_plane()
{
    if (!plane)
        plane = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * PICKER_WHEEL * PICKER_WHEEL));
    int m = picker.model;
    if (is_lab_model(m)) {
        // The channel missing from the plane is L for Lab and the hue for LCh. It is rounded down,
        // so moving L from 50.2 to 50.9 does not recompute the image.
        float fixed = std::floor(m == PICKER_LAB ? picker.values[0] : picker.values[2]);
        if (fixed != plane_fixed || m != plane_model)
            picker_plane_images(m, fixed, plane);
        plane_fixed = fixed;
    } else {
        if (!wheel_master)
            wheel_master = picker_wheel_image(PICKER_WHEEL);
        float v = picker.triples[PICKER_HSV][2] / 100;
        for (int i = 0; i < PICKER_WHEEL * PICKER_WHEEL; i++) {
            uint32_t p = wheel_master[i];
            // Pixels outside the disc carry a nonzero top byte and are copied as they are, so the
            // surround stays white while the disc darkens.
            if (p >> 24) {
                plane[i] = p;
                continue;
            }
            plane[i] = pixel(int((p >> 16 & 255) * v), int((p >> 8 & 255) * v), int((p & 255) * v));
        }
        // The buffer now holds the wheel, so the remembered section no longer matches it and the
        // next Lab or LCh plane has to be computed again.
        plane_fixed = -1e9f;
    }
    plane_model = m;
}

// Position of the current colour inside the plane, the counterpart of plane_point. For Lab, a = 0
// gives 127 * 154 / 255, cut to 76. RGB, CMY and HLS share the wheel, so their position comes from
// the HSV triple.
void marker_xy(int *x, int *y)
{
    int m = picker.model;
    if (m == PICKER_LAB) {
        *x = int((picker.values[1] + 127) * 154 / 255);
        *y = int((picker.values[2] + 127) * 154 / 255);
    } else if (m == PICKER_LCH) {
        *x = int(picker.values[0] * 153 / 100);
        *y = int(picker.values[1] * 153 / 100);
    } else {
        picker_wheel_hs_to_xy(picker.triples[PICKER_HSV][0] / 360, picker.triples[PICKER_HSV][1] / 100, x, y);
    }
}

// Repaints all that depends on the colour. The marker is drawn after the plane, which would
// otherwise cover it, and its four arms leave the chosen pixel itself visible.
void redraw()
{
    if (!window)
        return;
    XwPush(window);
    draw_gradients();
    for (int c = 0; c < 3; c++)
        XwPutPixels(SLIDER_X, slider_y[c], PICKER_SLIDER_W, PICKER_SLIDER_H, gradients[c]);
    update_plane();
    XwPutPixels(WHEEL_X, WHEEL_Y, PICKER_WHEEL, PICKER_WHEEL, plane);
    int mx, my;
    marker_xy(&mx, &my);
    const ColorEntry &w = picker.working;
    XwSetColor(color_contrast_white(w.r, w.g, w.b) ? 0xFFFFFF : 0);
    mx += WHEEL_X, my += WHEEL_Y;
    XwDrawLine(mx - 3, my, mx - 1, my);
    XwDrawLine(mx + 1, my, mx + 3, my);
    XwDrawLine(mx, my - 3, mx, my - 1);
    XwDrawLine(mx, my + 1, mx, my + 3);
    const ColorEntry &r = picker.reference;
    XwFillRect(REF_X, REF_Y, SWATCH_W, SWATCH_H, pixel(r.r, r.g, r.b));
    XwFillRect(REF_X, WORK_Y, SWATCH_W, SWATCH_H, pixel(w.r, w.g, w.b));
    if (is_lab_model(picker.model) && picker.out_of_gamut) {
        // The warning triangle lies in the top left corner of the working swatch, so it is white
        // on dark colours and black on light ones, decided by weighted brightness against 129.
        uint32_t c = int(0.30 * w.r + 0.59 * w.g + 0.11 * w.b) < 129 ? 0xFFFFFF : 0;
        int16_t tri[] = {183, 170, 191, 184, 175, 184};
        XwSetColor(c);
        XwFillPolygon(tri, 3);
    }
    XwPop();
}

// The frames start two pixels outside the areas that redraw fills, so redraw never erases them and
// they are needed only on opening and exposure.
void frames()
{
    XwPush(window);
    for (int c = 0; c < 3; c++)
        XwDrawSunken(20, slider_y[c] - 2, PICKER_SLIDER_W + 4, PICKER_SLIDER_H + 4, 0);
    XwDrawSunken(5, 85, 158, 158, 0);
    XwDrawSunken(170, 85, 120, 78, 0);
    XwDrawSunken(170, 165, 120, 78, 0);
    XwPop();
}

// The callback gets a pointer to the live working entry, not a copy, and may be null.
void changed()
{
    if (picker.callback)
        picker.callback(&picker.working);
}

// The right and bottom edges are exclusive, so a point at rx + rw is outside.
bool in(int x, int y, int rx, int ry, int rw, int rh) { return x >= rx && y >= ry && x < rx + rw && y < ry + rh; }

// Hands the working colour to the application's current colour and, if one was given, to the
// caller's record. The event value is 1 for the OK button and 0 for a click on the working swatch.
// The window stays open; closing it is up to the receiver.
int accept(int value)
{
    color_current = picker.working;
    if (picker.record)
        *picker.record = picker.working;
    XwCurrentEvent.value = value;
    return EV_APP_COLOR_PICKED;
}

// Follows the pointer while the button is held; step gets the window coordinates.
template <class F> void drag(F step)
{
    // The press itself counts as the first step, so a click without movement already sets the
    // colour.
    step(XwCurrentEvent.x, XwCurrentEvent.y);
    redraw();
    XwTrackPointer(window, 0, [&](int t) {
        if (t == EV_MOVE) {
            step(XwCurrentEvent.x, XwCurrentEvent.y);
            redraw();
        }
        return true;
    });
    // The callback runs once after the tracking ends, not for each movement.
    changed();
}

// Turns a point of the plane into channel values. Points outside 0 to 153 are ignored, so a drag
// that leaves the square keeps the last colour found inside it.
void plane_point(int x, int y)
{
    int px = x - WHEEL_X, py = y - WHEEL_Y;
    if (px < 0 || py < 0 || px > 153 || py > 153)
        return;
    // A name belongs to the colour it was given with, so changing the colour by hand clears it.
    memset(picker.working.name, 0, sizeof picker.working.name);
    if (picker.model == PICKER_LAB) {
        // Integer division: px 77 gives 77 * 255 / 154 = 127, hence a = 0, and px 153 gives 126.
        picker.values[1] = float(px * 255 / 154 - 127);
        picker.values[2] = float(py * 255 / 154 - 127);
    } else if (picker.model == PICKER_LCH) {
        picker.values[0] = float(px * 100 / 154);
        picker.values[1] = float(py * 100 / 154);
    } else {
        float h, s, R, G, B;
        picker_wheel_xy_to_hs(px, py, &h, &s);
        // The wheel sets only hue and saturation; brightness is taken from the HSV triple. The
        // result is then expressed in the current model, because picker_apply_values starts from
        // that model's values.
        color_hsv_to_rgb(h, s, picker.triples[PICKER_HSV][2] / 100, R, G, B);
        float hsv[3] = {h * 360, s * 100, picker.triples[PICKER_HSV][2]};
        float rgb[3] = {R * 255, G * 255, B * 255};
        if (picker.model == PICKER_HSV)
            memcpy(picker.values, hsv, sizeof hsv);
        else if (picker.model == PICKER_RGB)
            memcpy(picker.values, rgb, sizeof rgb);
        else if (picker.model == PICKER_CMY)
            for (int c = 0; c < 3; c++)
                picker.values[c] = (255 - rgb[c]) * 100 / 255;
        else {
            float H, L, S;
            color_rgb_to_hsl(R, G, B, H, L, S);
            picker.values[0] = H < 0 ? 0 : H * 360, picker.values[1] = L * 100, picker.values[2] = S * 100;
        }
        memcpy(picker.triples[PICKER_HSV], hsv, sizeof hsv);
    }
    picker_apply_values();
    show_fields();
}

int on_select()
{
    int x = XwCurrentEvent.x, y = XwCurrentEvent.y;
    for (int c = 0; c < 3; c++)
        if (in(x, y, SLIDER_X, slider_y[c], PICKER_SLIDER_W, PICKER_SLIDER_H)) {
            memset(picker.working.name, 0, sizeof picker.working.name);
            // Only the horizontal position matters. picker_slider_value clamps it, so dragging
            // past an end holds the channel at its limit.
            drag([c](int px, int) {
                picker.values[c] = float(picker_slider_value(picker.model, c, px));
                picker_apply_values();
                show_fields();
            });
            return 0;
        }
    if (in(x, y, REF_X, REF_Y, SWATCH_W, SWATCH_H)) {
        ColorEntry ref = picker.reference;
        // Request 6 loads the reference colour back as the working colour and leaves the reference
        // itself in place.
        picker_proc(6, picker.callback, &ref);
        return 0;
    }
    if (in(x, y, REF_X, WORK_Y, SWATCH_W, SWATCH_H))
        return accept(0);
    if (in(x, y, WHEEL_X, WHEEL_Y, PICKER_WHEEL, PICKER_WHEEL))
        drag(plane_point);
    return 0;
}

// Window events carry no arguments, so the callback and record stored at opening are passed on.
int window_callback(int type) { return picker_proc(type, picker.callback, picker.record); }

void open_window()
{
    // at the pointer: the event that asks for the picker (a menu choice, a key) may hold no position
    int x = 0, y = 0;
    dpy_get_cursor_pos(&x, &y);
    x -= 175, y -= 140;
    // Command 90 places the window near the lower right corner of the screen instead, and further
    // down its OK button is created without WF_VISIBLE.
    if (command_get() == 90) {
        x = XwScreenWidth - 370, y = XwScreenHeight - 330;
    }
    window = XwCreateWindow(-221, x, y, PICKER_W, PICKER_H, window_callback);
    if (!window)
        return;
    XwSetText(window, msg_text(287));
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    for (int c = 0; c < 3; c++) {
        XwCreateLabel(window, "", ID_LETTER1 + 2 * c, 0, 5 + 25 * c, 20, 24, on | WF_CENTER);
        XwCreateTextField(window, "", ID_FIELD1 + 2 * c, 285, 5 + 25 * c, 60, 24, on);
    }
    static const int radio_y[PICKER_MODELS] = {85, 110, 135, 160, 185, 210};
    for (int m = 0; m < PICKER_MODELS; m++)
        XwCreateCheckBox(window, model_names[m], int(ID_MODEL) + m, int(PICKER_W) - 55, radio_y[m], on, m == picker.model);
    XwCreateCheckBox(window, msg_text(782), ID_KEEP_LAB, 5, PICKER_H - 30, on, picker.keep_lab);
    XwCreateButton(window, msg_text(250), ID_OK, PICKER_W - 80, PICKER_H - 30, 75, 24,
                   command_get() == 90 ? WF_ENABLED : on, 0);
    app_trace("picker window %d %d", window->x, window->y);
}

} // namespace

void picker_range(int model, int channel, float *min, float *max)
{
    *min = ranges[model][channel][0];
    *max = ranges[model][channel][1];
}

// Takes picker.values as the truth and rebuilds the rest: the RGB triple, the other models and the
// working entry. It must run after every change of values or model, since picker_select_model
// reads the triples and redraw reads the working entry.
void picker_apply_values()
{
    int m = picker.model;
    memcpy(picker.triples[m], picker.values, sizeof picker.values);
    float rgb[3];
    // Points into the triples, so in the Lab model it already holds the values just copied; for
    // LCh it is filled from the conversion below.
    float *lab = picker.triples[PICKER_LAB];
    if (is_lab_model(m)) {
        if (m == PICKER_LCH)
            color_lch_to_lab(picker.values[0], picker.values[1], picker.values[2], lab[0], lab[1], lab[2]);
        int R = 0, G = 0, B = 0;
        picker.out_of_gamut = color_profile_lab_to_device(display_profile(), lab[0], lab[1], lab[2], &R, &G, &B);
        rgb[0] = float(R), rgb[1] = float(G), rgb[2] = float(B);
    } else {
        rgb_of_model(m, picker.values, rgb);
        picker.out_of_gamut = 0;
    }
    for (float &c : rgb)
        c = std::clamp(c, 0.0f, 255.0f);
    memcpy(picker.triples[PICKER_RGB], rgb, sizeof rgb);
    float H, S, V;
    // The current HSV, CMY or HLS triple is not derived back from RGB. At saturation 0 the RGB
    // colour is grey, and a hue of 200 set by the user would be lost on the way back.
    if (m != PICKER_HSV) {
        color_rgb_to_hsv(rgb[0] / 255, rgb[1] / 255, rgb[2] / 255, H, S, V);
        float *t = picker.triples[PICKER_HSV];
        t[0] = H < 0 ? 0 : H * 360, t[1] = S * 100, t[2] = V * 100;
    }
    if (m != PICKER_CMY)
        for (int c = 0; c < 3; c++)
            picker.triples[PICKER_CMY][c] = (255 - rgb[c]) * 100 / 255;
    if (m != PICKER_HLS) {
        float L;
        color_rgb_to_hsl(rgb[0] / 255, rgb[1] / 255, rgb[2] / 255, H, L, S);
        float *t = picker.triples[PICKER_HLS];
        t[0] = H < 0 ? 0 : H * 360, t[1] = L * 100, t[2] = S * 100;
    }
    // The other models reach Lab through the rounded RGB bytes, whereas Lab and LCh keep the exact
    // values that were entered.
    if (!is_lab_model(m))
        color_profile_rgb_to_lab(display_profile(), color_channel_byte(rgb[0]), color_channel_byte(rgb[1]),
                                 color_channel_byte(rgb[2]), &lab[0], &lab[1], &lab[2]);
    // Comes after the Lab step because it reads lab, which is complete for every model only here.
    if (m != PICKER_LCH) {
        float *t = picker.triples[PICKER_LCH];
        color_lab_to_lch(lab[0], lab[1], lab[2], t[0], t[1], t[2]);
    }
    ColorEntry &w = picker.working;
    bool spot = kind_of(w) == COLOR_KIND_SPOT;
    w.r = color_channel_byte(rgb[0]), w.g = color_channel_byte(rgb[1]), w.b = color_channel_byte(rgb[2]);
    // Only the kind and the gamut mark are cleared; other flag bits of the entry survive.
    uint8_t flags = uint8_t((w.flags & ~(COLOR_KIND_MASK | CE_OUT_OF_GAMUT)) | CE_PRESENT);
    flags |= spot ? COLOR_KIND_SPOT : COLOR_KIND_RGB;
    // The entry is stored as Lab when a Lab model is current or the keep-Lab box is ticked. In
    // that case the Lab numbers are written too, and r, g and b are marked as derived from them.
    // Spot colours are exempt.
    if (!spot && (is_lab_model(m) || picker.keep_lab)) {
        flags = uint8_t((flags & ~COLOR_KIND_MASK) | COLOR_KIND_LAB | CE_RGB_DERIVED);
        if (picker.out_of_gamut)
            flags |= CE_OUT_OF_GAMUT;
        w.values.f[0] = lab[0], w.values.f[1] = lab[1], w.values.f[2] = lab[2];
    }
    w.flags = flags;
}

// Loads picker.values from the working entry after choosing a model that suits its kind. A Lab
// entry needs Lab or LCh, other kinds leave those two for RGB, and a spot entry is shown in RGB:
// with HSV current, a spot colour switches to RGB but a plain one stays in HSV.
void picker_set_from_entry()
{
    const ColorEntry &w = picker.working;
    int kind = kind_of(w);
    if (kind == COLOR_KIND_LAB && !is_lab_model(picker.model))
        picker.model = PICKER_LAB;
    else if (kind != COLOR_KIND_LAB && is_lab_model(picker.model))
        picker.model = PICKER_RGB;
    if (kind == COLOR_KIND_SPOT)
        picker.model = PICKER_RGB;
    picker.out_of_gamut = 0;
    float rgb[3] = {float(w.r), float(w.g), float(w.b)};
    float *v = picker.values, H, S, V, L;
    switch (picker.model) {
    case PICKER_RGB: memcpy(v, rgb, sizeof rgb); break;
    case PICKER_HSV:
        color_rgb_to_hsv(rgb[0] / 255, rgb[1] / 255, rgb[2] / 255, H, S, V);
        v[0] = H < 0 ? 0 : H * 360, v[1] = S * 100, v[2] = V * 100;
        break;
    case PICKER_CMY:
        for (int c = 0; c < 3; c++)
            v[c] = (255 - rgb[c]) * 100 / 255;
        break;
    case PICKER_HLS:
        color_rgb_to_hsl(rgb[0] / 255, rgb[1] / 255, rgb[2] / 255, H, L, S);
        v[0] = H < 0 ? 0 : H * 360, v[1] = L * 100, v[2] = S * 100;
        break;
    // Lab entries are read from their stored Lab numbers, not from r, g and b.
    case PICKER_LAB: memcpy(v, w.values.f, 3 * sizeof(float)); break;
    default: color_lab_to_lch(w.values.f[0], w.values.f[1], w.values.f[2], v[0], v[1], v[2]); break;
    }
    picker_apply_values();
    show_fields();
}

// Takes over the triple that picker_apply_values last derived for the model, so the colour carries
// across the switch. Applying it again updates the entry's kind, for example to Lab. Model numbers
// out of range are ignored.
void picker_select_model(int model)
{
    if (model < 0 || model >= PICKER_MODELS)
        return;
    picker.model = model;
    memcpy(picker.values, picker.triples[model], sizeof picker.values);
    picker_apply_values();
}

// Sets one channel of the current model, clamped to its range: a hue of 400 becomes 360. Channels
// other than 0 to 2 are ignored, and the entry loses its name.
void picker_set_channel(int channel, int value)
{
    if (channel < 0 || channel > 2)
        return;
    float lo, hi;
    picker_range(picker.model, channel, &lo, &hi);
    picker.values[channel] = std::clamp(float(value), lo, hi);
    memset(picker.working.name, 0, sizeof picker.working.name);
    picker_apply_values();
}

int picker_slider_value(int model, int channel, int x)
{
    int lo = int(ranges[model][channel][0]), hi = int(ranges[model][channel][1]);
    // x is a window coordinate, and 254 pixels starting at 24 are shared among hi - lo + 1 values.
    // For RGB, x = 151 gives 256 * 127 / 254 = 128; x = 278 gives 256, which the clamp turns into
    // 255.
    int v = lo + (hi - lo + 1) * (x - 24) / 254;
    return std::clamp(v, lo, hi);
}

void picker_wheel_xy_to_hs(int x, int y, float *hue, float *saturation)
{
    // Scales the point to about -1 to 1 around the centre at 77 and flips y, so hue runs
    // counterclockwise from the right. Point (77, 0) gives dy = 154 / 153, saturation clamped to 1
    // and hue 0.25.
    double dx = (2.0 * x - 154) / 153, dy = -(2.0 * y - 154) / 153;
    *saturation = float(std::min(1.0, std::sqrt(dx * dx + dy * dy)));
    double h = std::atan2(dy, dx) / (2 * M_PI);
    *hue = float(h < 0 ? h + 1 : h);
}

// Hue and saturation are fractions from 0 to 1. The centre is 77 and the radius 73, so hue 0.25 at
// full saturation lands on (77, 4).
void picker_wheel_hs_to_xy(float hue, float saturation, int *x, int *y)
{
    *x = int(std::lround(77 + 73 * saturation * std::cos(2 * M_PI * hue)));
    *y = int(std::lround(77 - 73 * saturation * std::sin(2 * M_PI * hue)));
}

// Draws the wheel at full brightness into a malloc buffer that the caller frees. It returns null
// for sizes outside 1 to 4096 or when the allocation fails.
uint32_t *picker_wheel_image(int size)
{
    if (size <= 0 || size > 4096)
        return nullptr;
    uint32_t *out = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * size_t(size) * size_t(size)));
    if (!out)
        return nullptr;
    double c = size / 2.0, r = 0.95 * c;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            double dx = x - c, dy = c - y, d = std::sqrt(dx * dx + dy * dy);
            if (d > r) {
                // The flag 1 marks the pixel as lying outside the disc, which reaches 95% of half
                // the size.
                out[y * size + x] = pixel(255, 255, 255, 1);
                continue;
            }
            double h = std::fmod(std::atan2(dy, dx) + 2 * M_PI, 2 * M_PI) / (2 * M_PI);
            float R, G, B;
            color_hsv_to_rgb(float(h), float(d / r), 1.0f, R, G, B);
            out[y * size + x] = pixel(int(R * 255), int(G * 255), int(B * 255));
        }
    return out;
}

// Lab shows a across and b down at a fixed L; LCh shows L across and C down at a fixed hue. pixels
// must have room for PICKER_WHEEL squared values. Each row goes through the profile in one call.
void picker_plane_images(int model, float fixed, uint32_t *pixels)
{
    enum { N = PICKER_WHEEL };
    float lab[N * 3];
    uint8_t rgb[N * 3];
    for (int y = 0; y < N; y++) {
        for (int x = 0; x < N; x++) {
            float *p = &lab[3 * x];
            if (model == PICKER_LAB) {
                p[0] = fixed, p[1] = float(x * 255 / N - 127), p[2] = float(y * 255 / N - 127);
            } else {
                color_lch_to_lab(float(x * 100 / N), float(y * 100 / N), fixed, p[0], p[1], p[2]);
            }
        }
        color_profile_lab_to_device_row(srgb_profile(), lab, rgb, nullptr, N);
        for (int x = 0; x < N; x++)
            pixels[y * N + x] = pixel(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
    }
}

// A colour handed in is shown as it stands: its fields are loaded, and the working colour
// stays the record byte for byte (a Lab colour takes its display RGB from the profile), so
// that showing an entry never rewrites it.
static void load_record(const ColorEntry &record)
{
    picker.working = record;
    picker_set_from_entry();
    if (kind_of(record) != COLOR_KIND_LAB)
        picker.working = record;
}

// Requests: 3 opens, 4 closes, 5 repaints. 2, 6 and 12 load a record into an open picker: 2 and 12
// also make it the reference, while 2 and 6 also run the callback. The callback argument is used
// only by request 3; the others use the stored one.
int picker_proc(int request, PickerCallback callback, ColorEntry *record)
{
    const XwEvent &e = XwCurrentEvent;
    switch (request) {
    case 3:
        // An open picker is only shown again, and the new callback and record are ignored. A
        // caller that needs its own has to close the picker first.
        if (window) {
            XwShowWindow(window, 1);
            return 0;
        }
        if (!model_chosen) {
            picker.model = PICKER_HSV;
            model_chosen = true;
        }
        picker.callback = callback;
        // accept writes through this pointer later, so the record has to live as long as the
        // picker can be accepted.
        picker.record = record;
        if (record) {
            picker.working = *record;
        } else {
            memset(&picker.working, 0, sizeof picker.working);
            uint32_t rgb = color_current_rgb();
            picker.working.r = uint8_t(rgb >> 16), picker.working.g = uint8_t(rgb >> 8), picker.working.b = uint8_t(rgb);
            picker.working.flags = CE_PRESENT;
        }
        // The window comes before the loading because show_fields can only fill widgets that
        // exist. The reference is copied in between, while the working entry is still the colour
        // as handed in.
        open_window();
        picker.reference = picker.working;
        load_record(picker.working);
        if (window) {
            XwShowWindow(window, 1);
            dpy_raise(window->native);
            frames();
            redraw();
        }
        return 0;
    case 2:
        if (!window || !record)
            return 0;
        picker.reference = *record;
        [[fallthrough]];
    case 6:
        if (!window || !record)
            return 0;
        load_record(*record);
        redraw();
        changed();
        return 0;
    case 12:
        if (!window || !record)
            return 0;
        picker.reference = *record;
        load_record(*record);
        redraw();
        return 0;
    case 5: redraw(); return 0;
    case 4:
    case EV_KILLWIN:
        if (window) {
            XwDestroyWindow(window);
            window = nullptr;
        }
        free(wheel_master);
        free(plane);
        wheel_master = plane = nullptr;
        // The plane buffer is gone, so no model may count as drawn; the next opening then computes
        // its section again.
        plane_model = -1;
        return EV_APP_PICKER_CLOSED;
    case EV_CONFIG: return EV_CONFIG;
    case EV_EXPOSE:
        if (window) {
            frames();
            redraw();
        }
        return EV_EXPOSE;
    case EV_SELECT: return window ? on_select() : 0;
    case EV_NOTIFY:
        if (e.id == ID_OK)
            return accept(1);
        if (e.id == ID_KEEP_LAB) {
            picker.keep_lab = XwGetValue(XwFindChild(window, ID_KEEP_LAB)) != 0;
            // Applied at once, so the working entry changes its kind with the box, before the
            // callback sees it.
            picker_apply_values();
            changed();
        } else if (e.id >= ID_MODEL && e.id < int(ID_MODEL) + int(PICKER_MODELS)) {
            picker_select_model(e.id - ID_MODEL);
            show_fields();
            redraw();
        }
        return 0;
    case EV_TEXTCHANGED:
        if (window && (e.id == ID_FIELD1 || e.id == ID_FIELD1 + 2 || e.id == ID_FIELD1 + 4)) {
            char buf[XW_TEXT_SIZE];
            XwGetText(XwFindChild(window, e.id), buf);
            char *end;
            long v = strtol(buf, &end, 10);
            // Text without a leading number, such as an emptied field or a lone minus sign,
            // changes nothing, so the user can go on typing.
            if (end == buf)
                return 0;
            // Limits the number before it is narrowed to int; picker_set_channel then clamps it to
            // the channel, so 300 typed in an RGB field ends as 255.
            v = std::clamp(v, -100000L, 100000L);
            picker_set_channel((e.id - ID_FIELD1) / 2, int(v));
            show_fields();
            redraw();
            changed();
        }
        return 0;
    default: return 0;
    }
}

// The picker run modally for one colour: canvas clicks over a colour of a design
// without layers and the current colour of the list set it; OK accepts.
int palwin_pick_one_color(PickerCallback callback, ColorEntry *record)
{
    if (!record)
        return 0;
    // Request 3 on an open picker would keep the old callback and record, so that picker is closed
    // first.
    if (window)
        picker_proc(4);
    ui_lock(10);
    picker_proc(3, callback, record);
    // If the window could not be created, the loop is skipped and the result is 0, but the closing
    // steps below still run.
    int result = window ? -1 : 0;
    auto show = [](int request, uint32_t rgb) {
        ColorEntry c = {};
        c.r = uint8_t(rgb >> 16), c.g = uint8_t(rgb >> 8), c.b = uint8_t(rgb);
        c.flags = CE_PRESENT;
        picker_proc(request, nullptr, &c);
    };
    while (result < 0) {
        const int t = XwNextEvent(0);
        const XwEvent &e = XwCurrentEvent;
        const Document &d = cur_doc;
        if (!window || t == EV_CANCEL || t == EV_APP_PICKER_CLOSED) {
            result = 0;
        } else if (t == EV_APP_COLOR_PICKED) {
            // accept has already written the chosen colour to the record by the time this event
            // arrives.
            result = 1;
        } else if (t == EV_SELECT && ui_state.canvas && e.window == ui_state.canvas && d.layer_count == 0) {
            int x = e.x, y = e.y;
            view_to_image(&x, &y);
            // The wrap comes before the bounds check, so a click on a repeat of the design can
            // count as a click on the design itself.
            view_repeat_wrap(&x, &y);
            if (d.palette && x >= 0 && y >= 0 && x < d.width && y < d.height) {
                uint32_t i = seg_get_pixel(&d, y, x) & (seg_format_current ? seg_format_current->index_mask : 0xFFFFFF);
                // The index must lie below both the colour count and the room of the palette
                // before the entry is read.
                if (int64_t(i) < std::min(d.colours, d.palette_room)) {
                    const PaletteEntry &p = d.palette[i];
                    // A colour taken from the canvas also becomes the reference, while a new
                    // current colour below only replaces the working one.
                    show(2, uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b);
                }
            }
        } else if (t == EV_APP_CURRENT_COLOR || t == EV_APP_COLOR_CHOSEN) {
            show(6, color_current_rgb());
        }
    }
    colinfo_proc(5, 0);
    // Acceptance leaves the window open, so it is closed here; after the user has closed it there
    // is nothing left to do.
    if (window)
        picker_proc(4);
    ui_lock(11);
    // Clears the event that ended the loop, so that it is not taken for a new one after the
    // return.
    XwCurrentEvent.type = 0;
    return result;
}

// The same for a plain colour.
int palwin_pick_one_color(uint32_t *rgb)
{
    if (!rgb)
        return 0;
    ColorEntry entry = {};
    entry.r = uint8_t(*rgb >> 16), entry.g = uint8_t(*rgb >> 8), entry.b = uint8_t(*rgb);
    entry.flags = CE_PRESENT;
    // When the user cancels, *rgb keeps its old value. A colour chosen in Lab comes back as the r,
    // g and b derived from it.
    if (!palwin_pick_one_color(nullptr, &entry))
        return 0;
    *rgb = uint32_t(entry.r) << 16 | uint32_t(entry.g) << 8 | entry.b;
    return 1;
}
