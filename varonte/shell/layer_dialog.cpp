// The workstation's layer dialogs: the new-layer and layer-properties dialog,
// the window that removes one layer where a set of layers overlaps, and the
// picking of layers over the selection bar for merge and reorder.
#include "libs/base/msg.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "platform/display/display.h"
#include "platform/ufx/ufx.h"
#include "platform/ufx/ufx_dialog.h"
#include "varonte/colourtools/colsel.h"
#include "varonte/colourtools/curve.h"
#include "varonte/colourtools/picker.h"
#include "varonte/colourtools/seltools.h"
#include "varonte/document/doc.h"
#include "varonte/document/file_dialog.h"
#include "varonte/document/layer.h"
#include "varonte/document/layer_cmd.h"
#include "varonte/document/lut.h"
#include "varonte/document/palette_edit.h"
#include "varonte/printing/ui/screen_dialog.h"
#include "varonte/shell/app.h"
#include "varonte/shell/input.h"
#include "varonte/shell/menus.h"
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Optional hook: both dialogs here call it with their window, once that is shown and raised and
// before their event loop starts. Null means nobody is told.
void (*layer_dialog_shown)(XwWin *win);

namespace {

// A reference, not a copy, so after each input_next_event() the loops read the window, id and
// value of the event just fetched.
const XwEvent &E = XwCurrentEvent;

enum {
    ID_NAME_LABEL = 22311,
    ID_NAME = 311,
    ID_COLOUR_LABEL = 22221,
    ID_COLOUR = 221,
    ID_TONE_SET = 312,
    ID_TONES = 392,
    ID_CURVE = 331,
    ID_CURVE_CLEAR = 175,
    ID_OPACITY = 217,
    ID_OPACITY_NUMBER = 21217,
    ID_OK = 185,
    ID_CANCEL = 186,
};

// The index in this table is what EV_NOTIFY reports for a pick, so order matters. The closing null
// ends the list and is kept out of reach by the bound in run(): 9 entries less 1 allows 0 to 7.
const char *const tone_counts[] = {"2", "4", "8", "16", "32", "64", "128", "256", nullptr};

// Packs as 0xRRGGBB with the top byte clear: r 16, g 32, b 48 gives 0x102030.
uint32_t rgb_of(const LayerRecord &r) { return uint32_t(r.r) << 16 | uint32_t(r.g) << 8 | r.b; }

// Cuts src to room - 1 bytes and zeroes the rest of the field, so no bytes of an older, longer
// text stay behind in the record. With room 8, "abcdefghij" leaves "abcdefg" and one zero. The
// room must be at least 1, and src must not overlap dst.
void copy_field(char *dst, size_t room, const char *src)
{
    size_t n = strnlen(src, room - 1);
    memcpy(dst, src, n);
    memset(dst + n, 0, room - n);
}

// State of one run of the dialog. The controls are only a view of e: the take_ methods change e
// and note what was touched in e.flags, show() copies e back to the controls, and ok() hands e to
// the document. Request 2 makes new layers, 3 edits the selected ones.
struct LayerDialog {
    XwWin *win = nullptr;
    int request = 0;
    LayerEdit e{};
    const char **tone_sets = nullptr;
    // Set once an opacity has been pushed to the selected layers before OK. It tells run() on
    // closing that the display still carries a value that was only tried out.
    bool previewed = false;

    XwWin *child(int id) const { return XwFindChild(win, id); }

    // Refills every field from e. A tone count of 0 leaves its box untouched, which lets the "2"
    // that run() writes beforehand stand as the starting text.
    void show()
    {
        char buf[16];
        XwSetText(child(ID_NAME), e.rec.name);
        XwSetValue(child(ID_COLOUR), intptr_t(rgb_of(e.rec)));
        if (e.tones) {
            snprintf(buf, sizeof buf, "%d", e.tones);
            XwSetText(child(ID_TONES), buf);
        }
        XwSetText(child(ID_TONE_SET), sys_text_from_utf8(e.rec.tone_set).c_str());
        XwSetText(child(ID_CURVE), e.rec.curve_name);
        XwSetValue(child(ID_OPACITY), e.rec.opacity);
        snprintf(buf, sizeof buf, "%d", int(e.rec.opacity));
        XwSetText(child(ID_OPACITY_NUMBER), buf);
    }

    // A tone set is taken only as an entry of the listing, by its name on disk (a blank entry
    // clears it); null: the text named none.
    void take_tone_set(const char *pick)
    {
        if (!pick) {
            XwSetText(child(ID_TONE_SET), sys_text_from_utf8(e.rec.tone_set).c_str());
            return;
        }
        // The blank entry is a single space in the list but an empty name in the record, hence the
        // translation.
        copy_field(e.rec.tone_set, sizeof e.rec.tone_set, strcmp(pick, " ") == 0 ? "" : pick);
        e.flags |= LAYER_EDIT_TONE_SET;
    }

    // A text that gives no count parses to 0 and is ignored, so the last good count stays in e
    // while the user is still typing.
    void take_tones(const char *text)
    {
        if (int n = layer_parse_tone_count(text)) {
            e.tones = n;
            e.flags |= LAYER_EDIT_TONES;
        }
    }

    // The clamp comes before the narrowing to int8_t, so 250 becomes 100 instead of wrapping
    // round. With preview set, the selected layers take the value at once, ahead of OK.
    void take_opacity(int op, bool preview)
    {
        e.rec.opacity = int8_t(std::clamp(op, -100, 100));
        e.flags |= LAYER_EDIT_OPACITY;
        if (preview) {
            layer_set_opacity_selected(e.rec.opacity);
            previewed = true;
        }
    }

    // The file dialog is owned by this window while it is open. Owner and focus are put back
    // before the result is looked at, so a cancelled choice restores them too. The record gets the
    // bare file name for display, and the full path goes to curve_path; both change together under
    // one flag.
    void choose_curve()
    {
        char path[PATH_MAX] = "";
        ufx_set_owner(win);
        int chosen = ufx_open_file_dialog(msg_text(634), path, sizeof path, app_start_folder(), 0, crv_file_types());
        ufx_set_owner(ui_main_window());
        XwSetFocus(win);
        if (!chosen)
            return;
        copy_field(e.curve_path, sizeof e.curve_path, path);
        copy_field(e.rec.curve_name, sizeof e.rec.curve_name, sys_path_name_text(path, SYS_NAME_WHOLE).c_str());
        e.flags |= LAYER_EDIT_CURVE;
        XwSetText(child(ID_CURVE), e.rec.curve_name);
    }

    // A name that cannot be fetched leaves the old one standing. Unlike tones, opacity and curve,
    // the name and the colour raise no edit flag here.
    void read_name()
    {
        char buf[XW_TEXT_SIZE];
        if (XwGetText(child(ID_NAME), buf))
            copy_field(e.rec.name, sizeof e.rec.name, buf);
    }

    // OK: a new layer keeps the dialog open for the next one. True when it closes.
    bool ok()
    {
        read_name();
        // Editing ends here. Clearing previewed keeps run() from undoing on screen the opacity
        // that has just been applied.
        if (request == 3) {
            layer_edit_apply(&e);
            previewed = false;
            return true;
        }
        layer_edit_append(&e);
        // Tone count and tone set are saved around layer_edit_init() and put back, so a series of
        // new layers keeps them whatever the init writes. show() then brings the controls into
        // line with the fresh record.
        int tones = e.tones;
        char tone_set[sizeof e.rec.tone_set];
        memcpy(tone_set, e.rec.tone_set, sizeof tone_set);
        layer_edit_init(&e, 1);
        e.tones = tones;
        memcpy(e.rec.tone_set, tone_set, sizeof tone_set);
        show();
        return false;
    }

    void run()
    {
        // With several layers selected, one name or colour cannot stand for all of them, so those
        // two controls and their labels are shown without WF_ENABLED.
        const bool several = request == 3 && layer_sel.count != 1;
        const uint32_t on = WF_ENABLED | WF_VISIBLE, one = several ? WF_VISIBLE : on;
        // May be null, in which case the combo box gets the one-entry blank list. The loop looks
        // names up in this list, so it is freed only after the window is gone, or at once if no
        // window could be made.
        tone_sets = efx_file_list(1);
        static const char *const blank[] = {" ", nullptr};
        const XwWidgetDesc table[] = {
            {WK_LABEL, msg_text(62), ID_NAME_LABEL, 0, 0, 65, 24, one | WF_RIGHT, 0, 0, 0, 0, 0},
            {WK_TEXTFIELD, "", ID_NAME, 65, 0, 370, 24, one, 0, 0, 0, 0, 0},
            {WK_LABEL, msg_text(352), ID_COLOUR_LABEL, 0, 30, 65, 24, one | WF_RIGHT, 0, 0, 0, 0, 0},
            {WK_COLORBUTTON, "", ID_COLOUR, 65, 30, 70, 24, one, int32_t(rgb_of(e.rec)), 0, 0, 0, 0},
            {WK_LABEL, msg_text(497), 0, 135, 30, 80, 24, on | WF_RIGHT, 0, 0, 0, 0, 0},
            {WK_COMBOBOX, tone_sets ? tone_sets : blank, ID_TONE_SET, 215, 30, 220, 24, on | WF_ALT2, 0, 0, 0, 0, 0},
            {WK_LABEL, msg_text(203), 0, 0, 60, 65, 24, on | WF_RIGHT, 0, 0, 0, 0, 0},
            {WK_COMBOBOX, tone_counts, ID_TONES, 65, 60, 70, 24, on | WF_ALT2, 0, 0, 0, 0, 0},
            {WK_LABEL, msg_text(1002), 0, 135, 60, 80, 24, on | WF_RIGHT, 0, 0, 0, 0, 0},
            {WK_TEXTFIELD, "", ID_CURVE, 215, 60, 195, 24, on, 0, 0, 0, 0, 0},
            {WK_BUTTON, "x", ID_CURVE_CLEAR, 411, 60, 24, 24, on, 0, 0, 0, 0, 0},
            {WK_LABEL, msg_text(366), 0, 0, 90, 65, 24, on | WF_RIGHT, 0, 0, 0, 0, 0},
            {WK_SLIDER, nullptr, ID_OPACITY, 65, 90, 325, 24, on, 0, -100, 100, 1, 10},
            {WK_TEXTFIELD, "", ID_OPACITY_NUMBER, 395, 90, 40, 24, on, 0, 0, 0, 0, 0},
            {WK_BUTTON, msg_text(request == 2 ? 474 : 52), ID_OK, -190, -30, 90, 24, on, 0, 0, 0, 0, 0},
            {WK_BUTTON, msg_text(request == 2 ? 297 : 41), ID_CANCEL, -95, -30, 90, 24, on, 0, 0, 0, 0, 0},
            {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        };
        int px = 0, py = 0;
        dpy_get_cursor_pos(&px, &py);
        // Half of 445 by 155 is 222 by 77, so the dialog opens centred on the pointer: at 500, 300
        // its corner is 278, 223.
        win = XwCreateWindow((intptr_t)((int)XWS_DIALOG + (int)XWS_SYSMENU - 256), px - 222, py - 77, 445, 155, nullptr);
        if (!win) {
            efx_file_list_free(tone_sets);
            return;
        }
        XwSetText(win, msg_text(request == 2 ? 738 : 759));
        XwCreateWidgets(win, table, 0, 0);
        // Must come before show(), which overwrites it only when e already holds a count.
        XwSetText(child(ID_TONES), "2");
        show();
        XwShowWindow(win, 1);
        dpy_raise(win->native);
        if (layer_dialog_shown)
            layer_dialog_shown(win);
        for (bool open = true; open;) {
            int t = input_next_event();
            // Events of other windows are dropped while the dialog is open, which makes it modal.
            // EV_CANCEL is let through whichever window it names.
            if (E.window != win && t != EV_CANCEL)
                continue;
            char buf[XW_TEXT_SIZE];
            switch (t) {
            case EV_KILLWIN:
            case EV_CANCEL: open = false; break;
            case EV_TEXTCHANGED:
                if (E.id == ID_NAME) {
                    read_name();
                } else if (E.id == ID_TONE_SET) {
                    // The text of the tone set taken (a pick from the list) stays that file.
                    const char *text = XwGetText(child(ID_TONE_SET), buf);
                    // The record holds the name as UTF-8 and the field holds the converted text,
                    // so the record is converted before comparing.
                    if (sys_text_from_utf8(e.rec.tone_set) != text)
                        take_tone_set(efx_file_list_typed(tone_sets, text));
                } else if (E.id == ID_TONES) {
                    take_tones(XwGetText(child(ID_TONES), buf));
                } else if (E.id == ID_OPACITY_NUMBER) {
                    // Typed numbers preview immediately, and show() writes the clamped value back:
                    // 250 turns into 100 in the field and on the slider. Text without a number
                    // counts as 0.
                    take_opacity(int(strtol(XwGetText(child(ID_OPACITY_NUMBER), buf), nullptr, 10)), true);
                    show();
                }
                break;
            case EV_TEXTEDIT:
                // The field gets the keyboard back when the picker closes, after which the
                // picker moves it on: only a field that still holds it opens the picker.
                if (E.id == ID_CURVE && E.value && dpy_get_focus() == child(ID_CURVE)->native)
                    choose_curve();
                break;
            case EV_VALUECHANGING:
            case EV_VALUECHANGED:
                if (E.id == ID_OPACITY) {
                    // While the slider is being dragged only the number follows. The layers are
                    // previewed when EV_VALUECHANGED reports the final position.
                    take_opacity(int(E.value), t == EV_VALUECHANGED);
                    snprintf(buf, sizeof buf, "%d", int(e.rec.opacity));
                    XwSetText(child(ID_OPACITY_NUMBER), buf);
                }
                break;
            case EV_NOTIFY:
                switch (E.id) {
                case ID_TONE_SET:
                    if (tone_sets && E.value >= 0)
                        take_tone_set(efx_file_list_name(tone_sets, int(E.value)));
                    break;
                case ID_TONES:
                    if (E.value >= 0 && E.value < int(sizeof tone_counts / sizeof *tone_counts) - 1)
                        take_tones(tone_counts[E.value]);
                    break;
                case ID_CURVE_CLEAR:
                    // Name and path are both emptied, and the flag is still raised, so that
                    // removing a curve counts as an edit too.
                    e.rec.curve_name[0] = 0;
                    e.curve_path[0] = 0;
                    e.flags |= LAYER_EDIT_CURVE;
                    XwSetText(child(ID_CURVE), "");
                    break;
                case ID_COLOUR: {
                    uint32_t rgb = rgb_of(e.rec);
                    // The picker works on a copy, so the record keeps its colour unless the picker
                    // reports a choice.
                    if (palwin_pick_one_color(&rgb)) {
                        e.rec.r = uint8_t(rgb >> 16), e.rec.g = uint8_t(rgb >> 8), e.rec.b = uint8_t(rgb);
                        XwSetValue(child(ID_COLOUR), intptr_t(rgb & 0xFFFFFF));
                    }
                    break;
                }
                // ok() returns false after adding a new layer, and the loop goes on with the
                // refreshed dialog.
                case ID_OK: open = !ok(); break;
                case ID_CANCEL: open = false; break;
                default: break;
                }
                break;
            default: break;
            }
        }
        // The stored opacities return after a preview that was not kept.
        if (previewed)
            lut_update(224);
        XwDestroyWindow(win);
        efx_file_list_free(tone_sets);
    }
};

// ---- remove where layers overlap ------------------------------------------------------------

struct Overlap {
    XwWin *win = nullptr;
    int target = 1;
    uint64_t set = 0;
    int width = 270;
    std::vector<uint8_t> flags;
};
Overlap ov;
const int OV_HEIGHT = 85;

int layer_count() { return std::clamp<int>(cur_doc.layer_count, 0, LAYER_MAX); }
uint32_t layer_rgb(int i) { return rgb_of(cur_doc.layers[i]); }
// Masks out the target's own bit: target 1 with set 6 leaves 4, so layer 2 is in the set as well;
// set 2 alone leaves 0.
bool more_than_target() { return (ov.set & ~(uint64_t(1) << ov.target)) != 0; }

void overlap_draw()
{
    if (!ov.win)
        return;
    // Drawing goes to this window until the matching XwPop().
    XwPush(ov.win);
    char num[8];
    snprintf(num, sizeof num, "%d", ov.target);
    XwFillRect(0, 21, 25, 18, 0xD4D0C8);
    XwDrawText(nullptr, WF_CENTER, 0, 21, 25, 18, num, 0, -1);
    XwFillRect(25, 21, 38, 18, layer_rgb(ov.target));
    // Layer 0 gets no swatch. Layer i sits at 75 + 21 * (i - 1), 19 wide with a gap of 2, so layer
    // 3 starts at 117. overlap_click() inverts the same numbers, so change both together.
    for (int i = 1; i < layer_count(); i++) {
        int x = 75 + 21 * (i - 1);
        uint32_t c = layer_rgb(i);
        XwFillRect(x, 21, 19, 18, c);
        if (ov.set >> i & 1) {
            // Weighted brightness picks a tick that stands out: yellow 0xFFFF00 comes to 226 and
            // gets a black one, blue 0x0000FF comes to 28 and gets a white one.
            int luma = int(0.30 * (c >> 16) + 0.59 * (c >> 8 & 255) + 0.11 * (c & 255));
            XwSetColor(luma > 128 ? 0x000000 : 0xFFFFFF);
            XwDrawLine(x + 4, 30, x + 8, 34);
            XwDrawLine(x + 8, 34, x + 15, 25);
        }
    }
    XwPop();
}

// Every colour inked in the whole set shows without the target layer.
void overlap_flag()
{
    Document &d = cur_doc;
    const int n = layer_count();
    // Marks from the previous choice go first. With the target alone in the set there is no
    // overlap, and nothing is marked again.
    std::fill(ov.flags.begin(), ov.flags.end(), 0);
    if (more_than_target()) {
        for (int k = 0; k < d.colours; k++) {
            // The step between rows is the document's own layer count, not the clamped n, which
            // only limits how many columns are looked at.
            const uint8_t *row = d.combo_table + size_t(k) * size_t(d.layer_count);
            uint64_t m = 0;
            for (int i = 1; i < n; i++)
                if (row[i])
                    m |= uint64_t(1) << i;
            // The colour must ink all layers of the set, and further layers do not matter. With
            // set 6, a colour on layers 1, 2 and 3 has m = 14 and matches; one on layer 1 alone
            // has m = 2 and does not.
            if ((m & ov.set) == ov.set)
                ov.flags[size_t(k)] = uint8_t(ov.target);
        }
    }
    // Runs after the marking, because the rebuild works from the flags.
    lut_update(LUT_BUILD | LUT_REDRAW);
    XwEnableWindow(XwFindChild(ov.win, ID_OK), more_than_target());
    overlap_draw();
}

void overlap_click(int x, int y)
{
    const int n = layer_count();
    // The swatch row covers y 21 to 38, as drawn.
    if (y < 21 || y >= 39)
        return;
    if (x >= 25 && x < 63) {
        std::vector<std::string> texts;
        for (int i = 1; i < n; i++)
            texts.push_back(" " + std::to_string(i));
        // Pointers are taken only once texts is complete: a later push_back could move the strings
        // and leave the pointers dangling.
        std::vector<const char *> list;
        for (const auto &t : texts)
            list.push_back(t.c_str());
        list.push_back(nullptr);
        int chosen = XwPopupList(list.data());
        if (chosen >= 0 && chosen < n - 1) {
            // The popup lists layers from 1, so entry 0 is layer 1. A new target starts a new set
            // holding only itself.
            ov.target = chosen + 1;
            ov.set = uint64_t(1) << ov.target;
        }
    } else if (x >= 75) {
        // At x 117 this gives 42 / 21 + 1 = 3. Offsets 19 and 20 within a step are the gap and
        // select nothing.
        int i = (x - 75) / 21 + 1;
        if (i >= n || (x - 75) % 21 >= 19)
            return;
        // Toggles the layer, then puts the target back in, so a click on the target's own swatch
        // cannot remove it.
        ov.set ^= uint64_t(1) << i;
        ov.set |= uint64_t(1) << ov.target;
    } else {
        return;
    }
    overlap_flag();
}

} // namespace

void layer_properties_dialog(int request)
{
    if (request != 2 && request != 3)
        return;
    // Editing needs a selected layer; creating works in a document that has none.
    if (request == 3 && (cur_doc.layer_count <= 0 || layer_sel.count <= 0))
        return;
    // Paired with ui_lock(11) after the dialog. The overlap window uses the same pair, also when
    // its window cannot be created.
    ui_lock(10);
    LayerDialog dlg;
    dlg.request = request;
    layer_edit_init(&dlg.e, request == 2);
    dlg.run();
    ui_lock(11);
}

// Request 3 opens the window and returns when it closes. Requests 5, 6 and EV_EXPOSE only redraw
// it, and do nothing if it is closed.
int layer_remove_overlap_dialog(int request)
{
    if (request == 5 || request == 6 || request == EV_EXPOSE) {
        overlap_draw();
        return EV_EXPOSE;
    }
    // Refuses a second window while one is open. Since layer 0 is not offered, an overlap takes at
    // least layers 0, 1 and 2, and the marking reads combo_table.
    if (request != 3 || ov.win || cur_doc.layer_count < 3 || !cur_doc.combo_table)
        return 0;
    const int n = layer_count();
    ov = Overlap{};
    // Wide enough for all swatches: with 10 layers the last one ends at 262 in a window of 290.
    ov.width = n > 9 ? n * 22 + 70 : 270;
    ov.set = uint64_t(1) << ov.target;
    // The extra byte keeps data() non-null even in a document without colours.
    ov.flags.assign(size_t(std::max(cur_doc.colours, 0)) + 1, 0);
    XwWin *main = ui_main_window();
    int x = main ? main->x + (main->w - ov.width) / 2 : 100, y = main ? main->y + (main->h - OV_HEIGHT) / 2 : 100;
    ui_lock(10);
    ov.win = XwCreateWindow((intptr_t)((int)XWS_DIALOG + (int)XWS_SYSMENU - 256), x, y, ov.width, OV_HEIGHT, nullptr);
    if (!ov.win) {
        ui_lock(11);
        return 0;
    }
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    XwSetText(ov.win, msg_text(624));
    XwCreateLabel(ov.win, msg_text(197), 0, 0, 0, 70, 18, on | WF_LEFT);
    XwCreateLabel(ov.win, msg_text(625), 0, 70, 0, ov.width - 70, 18, on | WF_LEFT);
    // Created without WF_ENABLED because the set starts with the target alone. overlap_flag()
    // enables it once another layer joins.
    XwCreateButton(ov.win, msg_text(52), ID_OK, ov.width - 190, OV_HEIGHT - 30, 90, 24, WF_VISIBLE, 0);
    XwCreateButton(ov.win, msg_text(41), ID_CANCEL, ov.width - 95, OV_HEIGHT - 30, 90, 24, on, 0);
    // Lends the vector's storage to the display tables. It must not be resized until the pointer
    // is cleared after the loop.
    lut_colour_flags = ov.flags.data();
    lut_update(uint32_t(LUT_VIEW_LAYER_REMOVED) << 24 | LUT_BUILD | LUT_REDRAW);
    XwShowWindow(ov.win, 1);
    dpy_raise(ov.win->native);
    overlap_draw();
    if (layer_dialog_shown)
        layer_dialog_shown(ov.win);
    bool apply = false;
    for (bool open = true; open;) {
        int t = input_next_event();
        if (t == EV_CANCEL || (t == EV_KILLWIN && E.window == ov.win)) {
            open = false;
        } else if (E.window != ov.win) {
            continue;
        } else if (t == EV_EXPOSE) {
            overlap_draw();
        } else if (t == EV_SELECT) {
            overlap_click(E.x, E.y);
        } else if (t == EV_NOTIFY && E.id == ID_OK && more_than_target()) {
            apply = true;
            open = false;
        } else if (t == EV_NOTIFY && E.id == ID_CANCEL) {
            open = false;
        }
    }
    // Cleared before the vector is released, so the tables never point at freed memory.
    lut_colour_flags = nullptr;
    XwDestroyWindow(ov.win);
    ov.win = nullptr;
    int target = ov.target;
    uint64_t set = ov.set;
    ov.flags.clear();
    ov.flags.shrink_to_fit();
    // The layers change only after the window and its marks are gone, and before the last rebuild,
    // which therefore shows the result. That rebuild also runs after a cancel, to leave the
    // overlap view.
    if (apply)
        layer_remove_overlap(target, set);
    lut_update(uint32_t(LUT_VIEW_SINGLE_LAYER) << 24 | LUT_BUILD | LUT_REDRAW);
    ui_lock(11);
    return 0;
}

// Returns the number of entries written to items, with -1 as the separator between groups; 0 means
// nothing was picked or there was no room. The picks land in a buffer of their own first, since
// the picker writes unsigned values.
int layer_pick_layers(int caption, int flags, int *items, int room)
{
    if (!items || room <= 0)
        return 0;
    std::vector<uint32_t> picked(static_cast<size_t>(room));
    colsel_bar_proc(3, msg_text(caption), 3);
    int n = palwin_pick_colors(0, flags, picked.data(), room);
    colsel_bar_proc(4, nullptr, 0);
    n = std::clamp(n, 0, room);
    // 0xFFFFFFFF is the separator and becomes -1. Other values are capped at 0x7FFFFFFF, so none
    // of them can turn negative and pass for one.
    for (int i = 0; i < n; i++)
        items[i] = picked[size_t(i)] == 0xFFFFFFFFu ? -1 : int(std::min<uint32_t>(picked[size_t(i)], 0x7FFFFFFF));
    // A trailing separator closes the last group.
    return n;
}

// Works like layer_pick_layers(), but the picker writes straight into the caller's array, so
// separators stay as they come. A caption of 0 passes no text to the bar.
int pal_pick_colors(int caption, int capacity, int flags, uint32_t *items, int room)
{
    if (!items || room <= 0)
        return 0;
    colsel_bar_proc(3, caption ? msg_text(caption) : nullptr, 3);
    int n = palwin_pick_colors(capacity, flags, items, room);
    colsel_bar_proc(4, nullptr, 0);
    // A negative result is reported as 0, and a count never exceeds the room of the array.
    return std::clamp(n, 0, room);
}
