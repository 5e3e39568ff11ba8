// Colour correction of the palette (command 91): 13 curve slots edited in the curve
// editor (their tables kept in memory, the editor's curves in temporary files between
// visits), three sliders, a live preview in the display table.
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "platform/display/display.h"
#include "varonte/colourtools/curve.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/doc.h"
#include "varonte/document/lut.h"
#include "varonte/document/palette.h"
#include "varonte/document/palette_stats.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/menus.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

enum { ID_SLOT = 292, ID_U = 293, ID_V = 294, ID_W = 295, ID_OK = 185, ID_CANCEL = 186 };

// A slot's curve between visits: "CFCRV<nn>" in the temporary folder.
std::string slot_path(int slot)
{
    char name[16];
    snprintf(name, sizeof name, "/CFCRV%02d", slot);
    return sys_special_folder(SYS_FOLDER_TEMP) + std::string(name);
}

// Run both when the dialog opens and when it closes. A file left from an earlier visit would
// otherwise be found by crv_load in switch_to and bring an old curve into a slot that has none
// yet.
void remove_slot_files()
{
    for (int i = 0; i < CORRECT_SLOTS; i++)
        unlink(slot_path(i).c_str());
}

// base and table are handed to the curve editor by attach(), so the object must stay in place
// until the editor is detached with crv_attach(nullptr, 0, nullptr). s is what pal_correct_colour
// reads.
struct Correction {
    CorrectionState s{};
    CurveBase base[256]; // the identity: a slot's own curve comes from its file
    uint8_t table[256];
    int slot = 2, u = 0, v = 0, w = 0;

    // A slot holds a flag byte followed by 256 curve values, so input 10 is stored at dst[11]. The
    // flag is 1 as soon as one value differs from the identity, and goes back to 0 when the curve
    // is straight again.
    void store()
    {
        uint8_t *dst = s.slots[slot];
        bool differs = false;
        for (int i = 0; i < 256; i++) {
            dst[1 + i] = table[i];
            differs |= table[i] != i;
        }
        dst[0] = differs ? 1 : 0;
    }

    void attach()
    {
        for (int i = 0; i < 256; i++)
            base[i] = {0, i};
        crv_attach(base, 256, table);
        crv_reset();
    }

    // The editor keeps the slot's curve, points and all, in its file and takes up the
    // next slot's own curve, or the identity when that slot has none yet.
    void switch_to(int next)
    {
        // Save before slot changes: the path is built from slot, and the curve would otherwise be
        // written under the next slot's name.
        crv_save(slot_path(slot).c_str());
        slot = next;
        if (!crv_load(slot_path(slot).c_str()))
            crv_reset();
        // Store only after the load or reset, since store() copies whatever table holds at that
        // moment into the slot now selected.
        store();
        preview();
    }

    // Computes each displayed colour afresh from the untouched palette, so repeated slider moves
    // replace one another and do not add up. Without a display table or pal_hsv_table it does
    // nothing.
    void preview()
    {
        Document &d = cur_doc;
        if (!d.display_table || !pal_hsv_table)
            return;
        for (int i = 0; i < d.colours; i++) {
            const PaletteEntry &p = d.palette[i];
            d.display_table[i] = pal_correct_colour(s, p.r, p.g, p.b, &pal_hsv_table[size_t(i) * 4]);
        }
        lut_build_marker_half(0, d.colours);
        lut_update(LUT_REDRAW);
    }
};

} // namespace

void pal_color_correct_dialog()
{
    Document &d = cur_doc;
    // Needs an open design with colours and a display table. A design with layers is accepted only
    // in CMY mode.
    if (!d.rows || d.colours <= 0 || !d.display_table || (d.layer_count > 0 && d.image_mode != MODE_CMY))
        return;
    // Static, so the object is cleared on each opening; otherwise the curves and slider positions
    // of the last visit would still be in it.
    static Correction c;
    c = Correction{};
    pal_correction_table(0, 0, 0, c.s.table);
    // Must come before the first preview(), which returns early without this table.
    pal_hsv_table_build();
    lut_update(0x1000000);
    remove_slot_files();
    c.attach();
    crv_proc(3);
    XwWin *main = ui_main_window();
    int x = main ? main->x + 40 : 100, y = main ? main->y + 40 : 100;
    ui_lock(10);
    XwWin *win = XwCreateWindow(-250, x, y, 420, 100, nullptr);
    XwSetText(win, msg_text(469));
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    static char names[13][12];
    const char *slots[14] = {};
    for (int i = 0; i < 13; i++) {
        snprintf(names[i], sizeof names[i], "%d", i);
        slots[i] = names[i];
    }
    XwCreateComboBox(win, slots, ID_SLOT, 5, 5, 60, 24, on, c.slot);
    XwCreateSlider(win, ID_U, 70, 5, 110, 24, on, -10, 10, 0);
    XwCreateSlider(win, ID_V, 185, 5, 110, 24, on, -10, 10, 0);
    XwCreateSlider(win, ID_W, 300, 5, 110, 24, on, -10, 10, 0);
    XwCreateButton(win, msg_text(52), ID_OK, 420 - 190, 70, 90, 24, on, 0);
    XwCreateButton(win, msg_text(41), ID_CANCEL, 420 - 95, 70, 90, 24, on, 0);
    XwShowWindow(win, 1);
    dpy_raise(win->native);
    c.preview();
    int result = -1;
    while (result < 0) {
        int t = XwNextEvent(0); // the curve editor's window too
        const XwEvent &e = XwCurrentEvent;
        // Tested before the window filter below, because the curve editor's events come from
        // another window and would be skipped there.
        if (t == EV_APP_CURVE_CHANGED) {
            c.store();
            c.preview();
        } else if (t == EV_CANCEL || (t == EV_KILLWIN && e.window == win)) {
            result = 0;
        } else if (e.window != win) {
            continue;
        } else if (t == EV_VALUECHANGED && (e.id == ID_U || e.id == ID_V || e.id == ID_W)) {
            (e.id == ID_U ? c.u : e.id == ID_V ? c.v : c.w) = int(e.value);
            // One table combines the three sliders, so all three current values are passed even
            // though only one has moved.
            pal_correction_table(c.u, c.v, c.w, c.s.table);
            c.preview();
        } else if (t == EV_NOTIFY && e.id == ID_SLOT && e.value >= 0 && e.value < CORRECT_SLOTS) {
            c.switch_to(int(e.value));
        } else if (t == EV_NOTIFY && e.id == ID_OK) {
            result = 1;
        } else if (t == EV_NOTIFY && e.id == ID_CANCEL) {
            result = 0;
        }
    }
    // OK copies the previewed colours into the palette; 0xFF8000 becomes r 255, g 128, b 0. The
    // palette is not written before this point, so cancelling has nothing to restore in it.
    if (result == 1) {
        for (int i = 0; i < d.colours; i++) {
            uint32_t rgb = d.display_table[i];
            d.palette[i].r = uint8_t(rgb >> 16);
            d.palette[i].g = uint8_t(rgb >> 8);
            d.palette[i].b = uint8_t(rgb);
        }
        if (d.image_mode == MODE_CMY)
            doc_to_cmy();
        d.state = DOC_MODIFIED;
    }
    XwDestroyWindow(win);
    remove_slot_files();
    crv_proc(4);
    // Detaches the editor from the arrays of c, which the next opening overwrites.
    crv_attach(nullptr, 0, nullptr);
    pal_hsv_table_free();
    palwin_proc(5);
    brush_panel(5);
    lut_update(0x2000060);
    ui_lock(11);
}
