// The painting curves in the curve editor: the tone curve of paint mode 2 with its preview
// on the canvas, and the stylus pressure response curve of the preferences.
#include "libs/xw/xw.h"
#include "varonte/colourtools/colinfo.h"
#include "varonte/colourtools/curve.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/paint_curves.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"

#include <cstring>

namespace {

// The tone curve: the editor's control entries, the last curve kind and what the canvas
// previews while the editor is open.
struct ToneCurve {
    bool started = false;
    CurveBase control[256];
    int kind = 0;
    uint8_t background[256];
    uint8_t preview[256];
};
ToneCurve tone;

int current_layer()
{
    const Document &d = cur_doc;
    int l = layer_sel.last_selected;
    return l > 0 && l < d.layer_count ? l : (d.layer_count > 1 ? 1 : 0);
}

// Without layers the identity; with layers the levels the current layer's tones show.
void tone_background()
{
    const Document &d = cur_doc;
    const int l = current_layer();
    for (int v = 0; v < 256; v++)
        tone.background[v] = d.layer_count > 1 && d.layers ? d.layers[l].levels[layer_nearest_tone(l, v)] : uint8_t(v);
    crv_set_reference(0, tone.background);
}

void tone_preview()
{
    for (int i = 0; i < 256; i++)
        tone.preview[i] = tone.background[paint_tone_table[i]];
}

// The colour information panel's source 4: the current layer's level under the pointer.
int tone_at_pointer()
{
    const Document &d = cur_doc;
    const int i = pointer_index;
    if (i < 0 || i >= d.colours)
        return 0;
    if (d.layer_count > 1 && d.combo_table && d.layers) {
        const int l = current_layer();
        return d.layers[l].levels[d.combo_table[size_t(i) * size_t(d.layer_count) + size_t(l)]];
    }
    return d.palette ? 255 - d.palette[i].r : 0;
}

} // namespace

int paint_tone_curve_dialog()
{
    if (!tone.started) {
        for (int i = 0; i < 256; i++)
            tone.control[i] = {0, i};
        tone.started = true;
    }
    ui_lock(10);
    tone_background();
    crv_attach(tone.control, 256, paint_tone_table);
    crv_set_mode(tone.kind);
    crv_set_flags(CRV_SHOW_LUT | (layer_sel.count <= 1 ? CRV_INDEX_AXIS : 0));
    crv_reset();
    crv_proc(3);
    colinfo_tone_at_pointer = tone_at_pointer;
    colinfo_tone_map = paint_tone_table;
    colinfo_proc(2, 4);
    tone_preview();
    lut_grey_curve = tone.preview;
    lut_update(0x4000060 | (ui_state.display_mode ? uint32_t(LUT_ISOLATE) : 0u));
    for (;;) {
        int t = XwNextEvent(0);
        if (t == EV_APP_CURVE_CHANGED) {
            tone_preview();
            lut_update(LUT_BUILD | LUT_REDRAW);
        } else if (t == EV_APP_CURRENT_COLOR && cur_doc.layer_count > 1) {
            tone_background();
            tone_preview();
            crv_refresh();
        } else if (t == EV_CANCEL || t == EV_APP_CURVE_CLOSED) {
            break;
        }
    }
    tone.kind = crv_get_ntrp();
    crv_proc(4);
    crv_attach(nullptr, 0, nullptr);
    crv_set_reference(0, nullptr);
    for (int i = 0; i < 256; i++)
        tone.control[i].output = paint_tone_table[i];
    lut_grey_curve = nullptr;
    lut_update(0x2000060);
    colinfo_tone_at_pointer = nullptr;
    colinfo_tone_map = nullptr;
    colinfo_proc(2, 0);
    ui_lock(11);
    return 1;
}

int paint_pressure_curve_dialog()
{
    crv_edit_table(main_prefs + MP_PRESSURE);
    memcpy(paint_pressure_curve, main_prefs + MP_PRESSURE, sizeof paint_pressure_curve);
    paint_pressure_lut_build();
    return 1;
}
