/*
 * Turns strip positions, wheel angles and picking events into changes of the colour marks in
 * cur_doc.selection and of the shared list colsel.items. The strip functions reach their marks
 * through level_marks, which chooses the palette colours' marks or one layer's; the hue range
 * writes the palette colours' marks directly. palwin_level_colors reads those palette marks to
 * tint the display table. Picking keeps its state in PickState and colsel together, so
 * palwin_pick_begin has to run before the first palwin_pick_event.
 */
#include "varonte/colourtools/seltools.h"
#include "varonte/colourtools/colsel.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/doc.h"
#include "varonte/editing/modes.h"
#include "varonte/shell/menus.h"
#include "varonte/document/file.h"
#include "libs/base/msg.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/palette.h"
#include "varonte/shell/app.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <cmath>

// Starts with cells 3 wide and widens them when the strip would be under 250: 10 tones give k =
// 250 / 10 + 1 = 26 and W = 260, while 100 tones keep k = 3 and W = 300.
LevelsLayout palwin_levels_layout(int n)
{
    n = std::clamp(n, 1, 256); // a layer without tones still has one level
    LevelsLayout l{n, 3, 3 * n};
    if (l.W < 250) {
        l.k = 250 / n + 1;
        l.W = l.k * n;
    }
    return l;
}

int palwin_levels_at(const LevelsLayout &l, int x)
{
    if (x < 8)
        return 0;
    // Cells start at x 7, so with k = 3 an x of 10 is level 1; positions past the right end stay
    // on the last level.
    return std::min((x - 7) / l.k, l.n - 1);
}

static uint8_t *level_marks(int layer, int *n)
{
    Document &d = cur_doc;
    if (!d.selection)
        return nullptr;
    if (layer < 0) {
        *n = std::min(256, std::max(d.colours, 0));
        return d.selection->selection;
    }
    if (layer >= std::min<int>(d.layer_count, LAYER_MAX) || !d.layers)
        return nullptr;
    *n = std::clamp<int>(d.layers[layer].tones, 1, 256);
    // Level i of a layer is kept in slot i + 1; level_mark reads it with the same offset.
    return d.selection->layer_marks[layer] + 1;
}

void palwin_levels_set(int layer, int a, int b, int value)
{
    int n = 0;
    uint8_t *m = level_marks(layer, &n);
    if (!m)
        return;
    if (a > b)
        std::swap(a, b);
    a = std::clamp(a, 0, n - 1);
    b = std::clamp(b, 0, n - 1);
    for (int i = a; i <= b; i++)
        m[i] = uint8_t(value);
}

void palwin_levels_invert(int layer)
{
    int n = 0;
    uint8_t *m = level_marks(layer, &n);
    for (int i = 0; m && i < n; i++)
        m[i] = !m[i];
}

void palwin_levels_clear(int layer)
{
    int n = 0;
    uint8_t *m = level_marks(layer, &n);
    for (int i = 0; m && i < n; i++)
        m[i] = 0;
}

uint32_t palwin_level_rgb(int v, bool grey_design)
{
    // The + 40 keeps a marked black visibly red. For v = 100 a grey design gives R 190 and G = B =
    // 75, taken from v; otherwise they are taken from R and come to 142.
    if (grey_design) {
        int r = std::min(int(1.5 * v + 40), 255), g = int(0.75 * v);
        return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(g);
    }
    int t = int(std::min(1.5 * v + 40, 255.0)), g = int(0.75 * t);
    return uint32_t(t) << 16 | uint32_t(g) << 8 | uint32_t(g);
}

void palwin_level_colors(int layer)
{
    Document &d = cur_doc;
    if (!d.display_table || !d.palette || !d.selection || !d.selection->selection)
        return;
    const uint8_t *sel = d.selection->selection;
    bool plain = d.image_mode == MODE_GREY || d.image_mode == MODE_CMY;
    int n = std::min(d.colours, d.palette_room);
    for (int i = 0; i < n; i++) {
        const PaletteEntry &p = d.palette[i];
        if (plain) {
            d.display_table[i] = sel[i] ? palwin_level_rgb(p.r, true) : uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
        } else if (layer >= 0 && layer < d.layer_count && d.combo_table) {
            // One row per colour, one tone per layer. Tone 0 is not tinted even when the colour is
            // marked.
            int tone = d.combo_table[size_t(i) * size_t(d.layer_count) + size_t(layer)];
            int g = 255 - d.layers[layer].values[tone];
            d.display_table[i] = sel[i] && tone ? palwin_level_rgb(g, false) : uint32_t(g) * 0x010101u;
        }
    }
    lut_redraw(1);
}

int palwin_hue_angle(int x, int y)
{
    // The wheel counts hue counter-clockwise with y upwards.
    double a = std::atan2(-(y - 107), x - 107) * 180 / M_PI;
    // atan2 gives -180 to 180; adding 360 before the cast keeps it positive, so straight down,
    // -90, becomes 270.
    return int(a + 360) % 360;
}

void palwin_hue_select(int a, int w)
{
    Document &d = cur_doc;
    if (!d.selection || !d.selection->selection || !d.palette)
        return;
    uint8_t *sel = d.selection->selection;
    int n = std::min(d.colours, d.palette_room);
    if (w == 0) {
        std::fill(sel, sel + n, 0);
        return;
    }
    pal_hsv_table_build();
    double lo = (a - w) / 360.0, hi = (a + w) / 360.0;
    // A bound outside 0-1 wraps round the circle: a = 10 and w = 20 give lo = 350 / 360 and hi =
    // 30 / 360. With lo above hi, the test below takes the pieces on either side of 0. A stored
    // hue of exactly 0 matches neither form.
    if (lo < 0)
        lo += 1;
    else if (lo > 1)
        lo -= 1;
    if (hi < 0)
        hi += 1;
    else if (hi > 1)
        hi -= 1;
    for (int i = 0; i < n; i++) {
        double h = pal_hsv_table[4 * i];
        sel[i] = lo < hi ? (lo < h && h < hi) : ((0 < h && h < hi) || (lo < h && h < 1));
    }
    pal_hsv_table_free();
    paint_mode_apply(1);
}

void palwin_pick_begin(PickState *s, uint32_t capacity, int flags, uint32_t room)
{
    *s = {flags, capacity, 0, 0};
    colsel_begin(capacity, room, flags | COLSEL_NO_DUPLICATES | COLSEL_BEEP);
}

static void remove_last(PickState *s)
{
    if (colsel.items.empty())
        return;
    bool sep = colsel.items.back() == COLSEL_SEPARATOR;
    colsel_remove_last();
    // Removing the separator that opened the second group returns to the first: duplicates are
    // refused again and the capacity drops to 0, no limit.
    if (sep && (s->flags & PICK_TWO_GROUPS)) {
        s->group_two = 0;
        colsel.options |= COLSEL_NO_DUPLICATES;
        colsel.capacity = s->capacity = 0;
    }
}

int palwin_pick_event(PickState *s, int type, intptr_t value)
{
    auto &items = colsel.items;
    if (type == EV_CANCEL || (type == KEY_BACKSPACE && !items.empty())) {
        remove_last(s);
    } else if (type == ' ' && (s->flags & PICK_SEPARATORS)) {
        if (!items.empty() && items.back() != COLSEL_SEPARATOR)
            colsel_add_separator();
    } else if (type == EV_APP_CURRENT_COLOR) {
        colsel_add(uint32_t(value));
    } else if (type == EV_APP_COLOR_CHOSEN && (s->flags & PICK_TYPED)) {
        if (!colsel.capacity || items.size() + 1 == colsel.capacity)
            colsel_add(uint32_t(std::max(cur_doc.colours, 0)));
    } else if (type == EV_APP_COMMAND) {
        items.clear();
        s->done = 1;
    } else if (type == EV_APP_SELECTION_DONE || type == ' ') {
        if (!(s->flags & PICK_TWO_GROUPS)) {
            s->done = 1;
        } else if (!items.empty()) {
            if (!s->group_two) {
                s->group_two = 1;
                colsel.options &= ~COLSEL_NO_DUPLICATES;
                // Room for the separator and one more colour: with 3 colours listed the capacity
                // is 5, the separator makes 4 and the next colour ends the loop.
                colsel.capacity = s->capacity = uint32_t(items.size()) + 2;
                colsel_add_separator();
            } else if (items.back() != COLSEL_SEPARATOR) {
                s->done = 1;
            }
        }
    }
    if (colsel.capacity && items.size() >= colsel.capacity)
        s->done = 1;
    return s->done;
}

void palwin_import_colors()
{
    char path[512] = "";
    ui_lock(10);
    if (file_open_dialog(msg_text(158), path, sizeof path, app_start_folder(), 0, file_design_types()) == 1 && path[0]) {
        if (pal_import_file(path) != 0)
            file_error_box(nullptr);
        palwin_proc(5);
    }
    ui_lock(11);
}
