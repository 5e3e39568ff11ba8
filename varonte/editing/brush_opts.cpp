// The brush options without a window: percent fields, pressure targets, dash
// patterns and their mask, digit sizing, stored presets and the preview image.
#include "varonte/editing/brush.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/modes.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/colourtools/picker.h"
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {
std::vector<uint8_t> dash_mask = {1, 1};
int32_t last_digit_time = INT32_MIN;
bool digit_seen = false;
} // namespace

// 50 percent becomes 127.5, rounded up to 128, and brush_value_to_percent turns 128 (50.2) back
// into 50.
int brush_percent_to_value(double percent)
{
    // NaN is the one value unequal to itself; it would pass through the clamp, and converting it
    // to int is undefined.
    if (!(percent == percent))
        return 0;
    return int(std::floor(std::clamp(percent, 0.0, 100.0) * 255 / 100 + 0.5));
}

int brush_value_to_percent(int value) { return int(std::floor(std::clamp(value, 0, 255) * 100 / 255.0 + 0.5)); }

void brush_slider_ramp(uint32_t rgb, uint32_t *out)
{
    for (int i = 0; i < BRUSH_RAMP_STEPS; i++) {
        uint32_t px = 0;
        for (int sh = 0; sh <= 16; sh += 8) {
            const int ch = int(rgb >> sh & 255);
            px |= uint32_t(((BRUSH_RAMP_STEPS - 1 - i) * 255 + i * ch) / BRUSH_RAMP_STEPS) << sh;
        }
        out[i] = px;
    }
}

int brush_tone_strip(int image_mode, int w, uint32_t *out)
{
    if ((image_mode != MODE_BITMAP && image_mode != MODE_GREY) || w <= 0)
        return 0;
    for (int x = 0; x < w; x++) {
        // A strip one pixel wide would divide by zero, so its pixel takes tone 0. Tone 127 gives
        // grey 128, which a bitmap design shows white; tone 128 gives 127, which it shows black.
        const int tone = w > 1 ? x * 255 / (w - 1) : 0, grey = 255 - tone; // tone is ink
        out[x] = image_mode == MODE_GREY ? uint32_t(grey) * 0x010101u : grey < 128 ? 0 : 0xFFFFFF;
    }
    return 1;
}

int brush_layer_row(char *text, size_t cap)
{
    if (cap)
        text[0] = 0;
    const int n = std::min<int>(cur_doc.layer_count, LAYER_MAX);
    int first = -1;
    bool differ = false;
    for (int i = 0; i < n; i++) {
        if (!layer_sel.selected[i])
            continue;
        if (first < 0)
            first = i;
        else if (layer_sel.paint_level[i] != layer_sel.paint_level[first])
            differ = true;
    }
    if (!differ)
        return first;
    size_t used = 0;
    for (int i = first + 1; i < n && used < cap; i++)
        if (layer_sel.selected[i]) {
            // snprintf returns the length it wanted, so a cut-off entry pushes used to cap or
            // beyond and ends the loop; the text stays terminated.
            int k = snprintf(text + used, cap - used, "%d,", brush_value_to_percent(layer_sel.paint_level[i]));
            used += size_t(std::max(k, 0));
        }
    return first;
}

// Size and filter bounds are plain numbers, the others percentages that paint_pressure_lut_build
// scales to bytes. Choosing the current target again returns early, so bounds that were changed
// since are kept.
void brush_pressure_select(int param)
{
    BrushSettings &b = brush_settings;
    if (b.pressure_target == param)
        return;
    b.pressure_target = uint8_t(param);
    if (param == PARAM_SIZE) {
        b.pressure_min = 1;
        b.pressure_max = 250;
    } else if (param == PARAM_FILTER) {
        b.pressure_min = 1;
        b.pressure_max = 7;
    } else {
        b.pressure_min = 0;
        b.pressure_max = 100;
    }
}

// A token yields the digits it contains, so "6, 3px;0 9" stores 6 and 3 and returns 2: the 0 stops
// the parse. A token without digits stops it too.
int brush_dash_parse(const char *text, uint16_t *pattern)
{
    static const char seps[] = "| ,;.:-_/";
    int n = 0;
    const char *p = text ? text : "";
    while (*p && n < BRUSH_DASH_MAX) {
        // strchr also matches the terminating zero, so *p is tested first; without that the loop
        // would run past the end of the text.
        while (*p && strchr(seps, *p))
            p++;
        if (!*p)
            break;
        long v = 0;
        bool digits = false;
        while (*p && !strchr(seps, *p)) {
            if (*p >= '0' && *p <= '9') {
                // Capping at each digit keeps the number inside uint16_t and keeps a long run of
                // digits from overflowing v.
                v = std::min(v * 10 + (*p - '0'), 65535L);
                digits = true;
            }
            p++;
        }
        if (!digits || v == 0)
            break; // a 0 entry ends the pattern
        pattern[n++] = uint16_t(v);
    }
    for (int i = n; i < BRUSH_DASH_MAX; i++)
        pattern[i] = 0;
    return n;
}

// The pattern {3, 2} becomes 1, 1, 1, 0, 0 with length 5: entries at even positions are lit, the
// others are gaps.
int brush_dash_build(const uint16_t *pattern, int count)
{
    dash_mask.clear();
    for (int i = 0; i < std::min(count, int(BRUSH_DASH_MAX)) && pattern[i]; i++)
        dash_mask.insert(dash_mask.end(), pattern[i], uint8_t(i % 2 == 0));
    // The mask must not be empty, because the stroke walk takes its dash counter modulo the
    // length.
    if (dash_mask.empty() || std::find(dash_mask.begin(), dash_mask.end(), 1) == dash_mask.end())
        dash_mask = {1, 1};
    return int(dash_mask.size());
}

// The pointer refers to dash_mask itself and holds until the next brush_dash_build, which may move
// the bytes.
const uint8_t *brush_dash_mask(int *length)
{
    *length = int(dash_mask.size());
    return dash_mask.data();
}

// Digits typed within BRUSH_DIGIT_MS of each other build one number: 1, 2, 5 give sizes 1, 12,
// 125, and a further quick 7 starts again at 7 because the size has reached 100.
int brush_size_key_at(int key, int alt, int32_t time)
{
    BrushSettings &b = brush_settings;
    if (b.pressure_target == PARAM_SIZE || !((key >= '0' && key <= '9') || key == '.'))
        return 0;
    int old = b.size, size = old;
    bool quick = digit_seen && int64_t(time) - last_digit_time < BRUSH_DIGIT_MS;
    // The point key grows the size and a lone 0 shrinks it; a quick 0 is a digit instead, turning
    // 12 into 120.
    if (key == '.') {
        size = std::min(size + (alt ? 10 : 1), 999);
    } else if (key == '0') {
        if (quick)
            size = size >= 100 ? 10 : size * 10;
        else
            size = std::max(size - (alt ? 10 : 1), 1);
    } else {
        int digit = key - '0';
        size = !quick || size >= 100 ? digit : size * 10 + digit;
    }
    // The time is stored even when the size stays the same, and for the point key too, so a 0 soon
    // after it counts as quick.
    last_digit_time = time;
    digit_seen = true;
    size = std::clamp(size, 1, 999);
    if (size == old)
        return 0;
    b.size = uint16_t(size);
    paint_brush_build(b.shape, b.size, b.aspect, b.angle, b.hardness, &brush_footprint);
    return 1;
}

// ---- Presets -----------------------------------------------------------------

// Stored copy: u16 size, u16 spacing, u16 dash[30], then one byte each from 64:
// dash on, paint mode, tone, opacity, hardness, shape, density, grain, threshold,
// pressure target, minimum, maximum, filter radius, shift sign, marker operation,
// current tones; f64 aspect at 80, f64 angle at 88; byte 0x61 the stored flag.
void brush_preset_encode(const BrushSettings *b, uint8_t *out)
{
    memset(out, 0, BRUSH_PRESET_SIZE);
    put_u16le(out, b->size);
    put_u16le(out + 2, b->spacing);
    for (int i = 0; i < BRUSH_DASH_MAX; i++)
        put_u16le(out + 4 + 2 * i, b->dash[i]);
    // brush_preset_decode reads these sixteen bytes by position, so a change of order here must be
    // made there too and would misread copies already stored.
    const uint8_t bytes[16] = {b->dash_on,   b->paint_mode,      b->tone,         b->opacity,
                               b->hardness,  b->shape,           b->density,      b->grain,
                               b->threshold, b->pressure_target, b->pressure_min, b->pressure_max,
                               b->filter_radius, b->shift_sign,  b->mark_op,      b->current_tones};
    memcpy(out + 64, bytes, sizeof bytes);
    put_f64le(out + 80, b->aspect);
    put_f64le(out + 88, b->angle);
    out[BRUSH_PRESET_STORED] = 1;
}

int brush_preset_decode(const uint8_t *in, BrushSettings *b)
{
    if (in[BRUSH_PRESET_STORED] != 1)
        return 0;
    // Fields are decoded into a copy and *b is written after the range checks pass, so a rejected
    // preset leaves the caller's settings whole.
    BrushSettings s = *b;
    s.size = get_u16le(in);
    s.spacing = get_u16le(in + 2);
    for (int i = 0; i < BRUSH_DASH_MAX; i++)
        s.dash[i] = get_u16le(in + 4 + 2 * i);
    const uint8_t *p = in + 64;
    s.dash_on = p[0];
    s.paint_mode = p[1];
    s.tone = p[2];
    s.opacity = p[3];
    s.hardness = p[4];
    s.shape = p[5];
    s.density = p[6];
    s.grain = p[7];
    s.threshold = p[8];
    s.pressure_target = p[9];
    s.pressure_min = p[10];
    s.pressure_max = p[11];
    s.filter_radius = p[12];
    s.shift_sign = p[13];
    s.mark_op = p[14];
    s.current_tones = p[15];
    s.aspect = get_f64le(in + 80);
    s.angle = get_f64le(in + 88);
    int t = s.pressure_target;
    // The same upper limits that brush_pressure_select sets: 250 for size, 7 for the filter, 100
    // percent otherwise.
    int bound = t == PARAM_SIZE ? 250 : t == PARAM_FILTER ? 7 : 100;
    // Tone, opacity, hardness, density and threshold are not tested, since each byte value is in
    // range for them. The isfinite tests turn down NaN and infinity in the two doubles.
    bool ok = s.size >= 1 && s.size <= 999 && s.spacing <= 1000 && s.dash_on <= 1 && paint_mode_row(s.paint_mode) &&
              s.shape <= 5 && s.grain >= 1 && s.grain <= 4 && (t == 0 || (t >= 2 && t <= 8)) &&
              s.pressure_min <= s.pressure_max && s.pressure_max <= bound && s.filter_radius >= 1 &&
              s.filter_radius <= 7 && s.shift_sign <= 1 && s.mark_op <= 2 && s.current_tones <= 1 &&
              std::isfinite(s.aspect) && s.aspect >= 0 && s.aspect <= 2 && std::isfinite(s.angle) &&
              std::fabs(s.angle) <= 8;
    if (!ok)
        return 0;
    *b = s;
    return 1;
}

// ---- Preview -----------------------------------------------------------------

void brush_preview_render(uint32_t *image, int indexed)
{
    const BrushSettings &b = brush_settings;
    const BrushFootprint &f = brush_footprint;
    const int N = BRUSH_PREVIEW;
    std::fill(image, image + N * N, 0xFFFFFFu);
    if (!f.strengths || !f.width || !f.height)
        return;
    int w = f.width, h = std::min<int>(f.height, BRUSH_MAX_ROWS);
    double scale = 1;
    int ox = 39 - f.cx, oy = 39 - f.cy;
    // A footprint of 160 x 80 gets scale 2: it fills the width, and oy = 20 centres its 40 rows.
    if (w - 1 > N || h - 1 > N) {
        scale = double(std::max(w, h)) / N;
        ox = int((N - w / scale) / 2);
        oy = int((N - h / scale) / 2);
    }
    static const uint8_t bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int py = 0; py < N; py++)
        for (int px = 0; px < N; px++) {
            int sx = int(std::floor((px - ox) * scale)), sy = int(std::floor((py - oy) * scale));
            if (sx < 0 || sy < 0 || sx >= w || sy >= h)
                continue;
            const BrushSpan &s = f.rows[sy];
            if (sx < s.left || sx > s.right)
                continue;
            int grey = 255 - f.strengths[size_t(sy) * size_t(w) + size_t(sx)] / 32;
            // Density 63 keeps a pixel for 64 of the 256 possible draws; 255 means no thinning, so
            // no draw is made.
            if (b.density != 255 && (sys_random() & 255) > b.density)
                continue;
            // The matrix gives cut-offs from 8 to 248 in steps of 16, so threshold 128 keeps the 8
            // of 16 cells with cut-offs up to 120.
            if (b.threshold != 255 && bayer[py & 3][px & 3] * 16 + 8 > b.threshold)
                continue;
            if (indexed)
                grey = (sys_random() & 255) < grey ? 255 : 0;
            image[py * N + px] = uint32_t(grey) * 0x010101u;
        }
}

// ---- Keys, presets and the colour chooser -------------------------------------

int brush_panel_preset = 0;
int brush_panel_object_mode = 0;

int brush_size_key(int key)
{
    const XwEvent &e = XwCurrentEvent;
    if (!brush_size_key_at(key, (e.state & ST_ALT) != 0, e.time))
        return 0;
    brush_panel(5);
    return 1;
}

void brush_preset_click(int button)
{
    uint8_t *presets = prefs_brush_presets();
    int k = button - 240;
    if (button == 0 || k < 1 || k > BRUSH_PRESETS || !presets) {
        brush_panel_preset = 0;
    } else if (XwCurrentEvent.state & ST_CTRL) {
        brush_preset_encode(&brush_settings, presets + size_t(k - 1) * BRUSH_PRESET_SIZE);
        XwBeep(0, 700);
        brush_panel_preset = k;
    } else if (k != brush_panel_preset) {
        BrushSettings b = brush_settings;
        if (brush_preset_decode(presets + size_t(k - 1) * BRUSH_PRESET_SIZE, &b)) {
            // A preset saved in a design of another kind may hold a paint mode this image cannot
            // use; it falls back to mode 0.
            if (!paint_mode_allows_image(b.paint_mode, cur_doc.image_mode))
                b.paint_mode = 0;
            brush_settings = b;
            // The dash mask and the footprint are derived from the settings, so both must be
            // rebuilt before the next stroke.
            brush_dash_build(b.dash, BRUSH_DASH_MAX);
            paint_brush_build(b.shape, b.size, b.aspect, b.angle, b.hardness, &brush_footprint);
            brush_panel_preset = k;
            brush_panel(5);
        } else {
            brush_panel_preset = 0;
        }
    }
    brush_panel(13); // the paint-mode list and the preset buttons
}

int brush_colour_list_popup(int current, int with_picker, int from, int to)
{
    const Document &d = cur_doc;
    bool layered = d.layer_count > 0 && d.layers;
    int count = layered ? d.layer_count : std::min(d.colours, d.palette_room);
    from = std::max(from, 0);
    to = std::min({to, count, from + 1000});
    std::vector<XwMenuItem> items;
    std::vector<std::string> labels;
    // Menu items point into these strings. Reserving the full count up front keeps the vector from
    // reallocating, which would leave earlier items with dangling text.
    labels.reserve(size_t(std::max(to - from, 0)) + 1);
    for (int i = from; i < to; i++) {
        uint32_t rgb;
        char text[16];
        if (layered) {
            const LayerRecord &l = d.layers[i];
            rgb = uint32_t(l.r) << 16 | uint32_t(l.g) << 8 | l.b;
            if (i == 0)
                snprintf(text, sizeof text, " S");
            else
                snprintf(text, sizeof text, " %d", i);
        } else {
            const PaletteEntry &p = d.palette[i];
            rgb = uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
            snprintf(text, sizeof text, " %d", i + 1);
        }
        labels.push_back(text);
        items.push_back(XwMenuItem{labels.back().c_str(), MI_SWATCH, intptr_t(rgb), 0, 0});
    }
    if (with_picker)
        items.push_back(XwMenuItem{msg_text(660), 0, 1, 0, 0});
    items.push_back(XwMenuItem{nullptr, 0, 0, 0, 0});
    int chosen = XwPopupMenu(items.data());
    XwDestroyMenu(items.data());
    // The first swatch comes back as -1, the second as -2, so -chosen - 1 is the position counted
    // from from.
    if (chosen < 0 && -chosen - 1 < to - from)
        return -chosen - 1;
    if (chosen == 1 && with_picker) {
        XwCurrentEvent.type = 0;
        uint32_t rgb = 0;
        if (palwin_pick_one_color(&rgb)) {
            int k = pal_append_rgb(int(rgb >> 16 & 255), int(rgb >> 8 & 255), int(rgb & 255));
            if (k >= 0)
                return k;
        }
    }
    return current;
}
