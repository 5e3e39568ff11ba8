// The colour library editor: a modal loop over the library window that edits the current
// library slot by slot, with an undo copy before every change.
#include "varonte/colourtools/clib_editor.h"
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/color_code.h"
#include "libs/base/prru_records.h"
#include "varonte/colourtools/cwentry.h"
#include "varonte/colourtools/cwwin.h"
#include "varonte/colourtools/picker.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/printing/ui/gamut_menu.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/prefs.h"
#include "libs/base/msg.h"
#include "libs/colour/profile.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_track.h"

#include <algorithm>
#include <climits>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Session state shared by the toolbar, the event handler and the edit calls. clib_edit_begin
// resets it except label_style, which carries over to the next session and is put back into the
// combo by open_editor; was_docked is set by open_editor itself.
ClibEditorState clib_editor;

namespace {

enum { PANEL_LIBRARY = 6, GAMUT_FIRST = 10000, GAMUT_LAST = 10049 };

// These buffers, the menu and the toolbar are static because the window's toolbar keeps pointing
// at them for as long as the editor is open.
char name_field[40], value_field[80];
char profile_item[120]; // the editor menu's measuring-profile entry: "Profile: <name>"
XwMenuItem *gamut_menu;
XwMenuItem editor_menu[10];
XwToolbarItem editor_toolbar[16];
const char *const style_items[] = {"Varonte", "Varonte #", "HTML #", "RGB", nullptr};

XwWin *win() { return ui_state.library_window; }

ColorLibrary *lib() { return clib.library; }

int page_size() { return clib_page_size(clib.library); }

void beep(int ms) { XwBeep(-1, ms); }

void push() { clib_undo(1); }

// Null without a library or for an index outside 0 to count - 1, so a selection of -1 needs no
// test of its own in the callers. The spare entry behind the last one is never handed out.
ColorEntry *entry_at(int i)
{
    ColorLibrary *l = lib();
    return l && i >= 0 && i < l->count ? &clib_entries(l)[i] : nullptr;
}

ColorEntry *selected() { return entry_at(clib.selection); }

// Resizes the block to n entries (zeroing new ones); false when it would pass 65,535 or
// the memory is not there.
bool set_count(int n)
{
    ColorLibrary *l = lib();
    if (!l || n < 0 || n > CLIB_MAX_COUNT)
        return false;
    int old = l->count;
    ColorLibrary *grown = static_cast<ColorLibrary *>(realloc(l, clib_block_size(n)));
    // A failed realloc leaves the old block intact, and clib.library still points to it.
    if (!grown)
        return false;
    // The block holds one entry more than the count, and that spare entry stays zero. Growing from
    // 40 to 80 clears entries 40 to 80, the old spare one included; shrinking clears only the new
    // spare one.
    if (n > old)
        memset(clib_entries(grown) + old, 0, size_t(n + 1 - old) * sizeof(ColorEntry));
    else
        memset(clib_entries(grown) + n, 0, sizeof(ColorEntry));
    grown->count = uint16_t(n);
    clib.library = grown;
    int P = page_size();
    // Rounds up and never falls below one page: with 40 cells a page, 41 entries make 2 pages and
    // 0 entries still make 1.
    clib.pages = std::max(1, (n + P - 1) / P);
    return true;
}

// The count in whole pages including slot n - 1.
bool grow_to(int n)
{
    ColorLibrary *l = lib();
    if (!l)
        return false;
    if (n <= l->count)
        return true;
    int P = page_size();
    // With 40 cells a page, n = 41 asks for 80 entries. Near the limit the rounded count can pass
    // 65,535, and the call then fails although n itself would fit.
    return set_count((n + P - 1) / P * P);
}

void redraw()
{
    if (win())
        clib_draw_page();
}

// Moves the selection to the next slot. That slot has index selection + 1 and so needs a count of
// selection + 2; when the library cannot grow, the selection stays where it is.
void advance()
{
    if (clib.selection < 0)
        return;
    if (grow_to(clib.selection + 2))
        clib.selection++;
    // Keep an empty page after the last present entry.
    clib_resize(0);
}

void show_selection_page()
{
    if (clib.selection >= 0 && lib()) {
        int P = page_size();
        // Integer division finds the page start: with 40 cells a page, selection 85 gives 80.
        clib.first = clib.selection / P * P;
    }
}

void set_field(int id, const char *text)
{
    if (XwWin *w = win())
        if (XwWin *f = XwFindToolbarItem(w, id))
            XwSetText(f, text);
}

// The buffer must hold XW_TEXT_SIZE bytes. It is emptied first, so the caller reads "" when the
// window or the field is not there.
void read_field(int id, char *buf)
{
    buf[0] = 0;
    if (XwWin *w = win())
        if (XwWin *f = XwFindToolbarItem(w, id))
            XwGetText(f, buf);
}

// Turns the entry into a present Lab colour and drops any earlier out-of-gamut mark. The screen
// colour is computed through the display profile, unless the user picked one by hand for this
// slot.
void make_lab(ColorEntry *e, float L, float a, float b)
{
    e->flags = uint8_t((e->flags & ~(COLOR_KIND_MASK | CE_OUT_OF_GAMUT)) | COLOR_KIND_LAB | CE_PRESENT |
                       CE_RGB_DERIVED);
    // The whole value field is cleared first, so nothing of the former kind of colour is left
    // beside the three new numbers.
    memset(&e->values, 0, sizeof e->values);
    e->values.f[0] = L, e->values.f[1] = a, e->values.f[2] = b;
    if (!clib_editor.picked_rgb) {
        int R = 0, G = 0, B = 0;
        color_profile_lab_to_device(ui_state.display_profile, L, a, b, &R, &G, &B);
        e->r = uint8_t(std::clamp(R, 0, 255)), e->g = uint8_t(std::clamp(G, 0, 255));
        e->b = uint8_t(std::clamp(B, 0, 255));
    }
}

// The counterpart of make_lab for device values. The numbers serve directly as the screen colour,
// so the derived mark is removed, and a hand-picked screen colour is kept here too.
void make_device(ColorEntry *e, int r, int g, int b)
{
    e->flags = uint8_t((e->flags & ~(COLOR_KIND_MASK | CE_RGB_DERIVED | CE_OUT_OF_GAMUT)) | COLOR_KIND_DEVICE |
                       CE_PRESENT);
    memset(&e->values, 0, sizeof e->values);
    e->values.i[0] = r, e->values.i[1] = g, e->values.i[2] = b;
    if (!clib_editor.picked_rgb)
        e->r = uint8_t(r), e->g = uint8_t(g), e->b = uint8_t(b);
}

// Common end of a value entry. The selection moves on and its page is set before the refresh,
// because request 2 works on the newly selected slot: it proposes a name, drops the hand-picked
// mark and redraws.
void after_value()
{
    advance();
    clib.modified = 1;
    show_selection_page();
    clib_edit_refresh(2);
}

// The current colour into the selected slot (the entry dialog's answer).
void take_current()
{
    ColorEntry *e = selected();
    if (!e)
        return;
    *e = color_current;
    // An RGB colour that comes without a name is named by its own colour code.
    if ((e->flags & COLOR_KIND_MASK) == COLOR_KIND_RGB && !e->name[0])
        color_code_format(e->r, e->g, e->b, e->name);
    e->flags |= CE_PRESENT;
    advance();
    show_selection_page();
    redraw();
    clib_edit_refresh(2);
}

// Source and target may overlap, hence memmove. The entries left behind keep their old content
// until the caller clears or overwrites them, and the caller must have made room at the target.
void move_entries(int to, int from, int n)
{
    if (n > 0)
        memmove(clib_entries(lib()) + to, clib_entries(lib()) + from, size_t(n) * sizeof(ColorEntry));
}

// One step of a drag that started at `from`, from slot `last` on to `target`: with Ctrl
// the dragged entry moves and the ones between shift back; without, only the start slot
// and the current target stay exchanged.
void drag_step(int from, int last, int target, bool ctrl)
{
    ColorEntry *e = clib_entries(lib());
    if (ctrl) {
        // The dragged entry sits at last, where the previous step put it, and is saved before the
        // shift overwrites that slot.
        ColorEntry moving = e[last];
        if (target > last)
            move_entries(last, last + 1, target - last);
        else
            move_entries(target + 1, target, last - target);
        e[target] = moving;
    } else {
        // Takes back the previous exchange, so slots merely passed over regain their own entries.
        // On the first step last equals from and there is nothing to take back.
        if (last != from)
            std::swap(e[from], e[last]);
        std::swap(e[from], e[target]);
    }
}

// Puts an empty page in front of the shown one. With 40 cells a page, first = 40 and 80 entries,
// the count becomes 120, entries 40-79 move to 80-119, and 40-79 are cleared.
void insert_page()
{
    ColorLibrary *l = lib();
    int P = page_size(), first = clib.first, old = l->count;
    if (old + P > CLIB_MAX_COUNT) {
        beep(200);
        return;
    }
    push();
    // The block must grow before the move, since the shifted entries end at old + P. The entries
    // are then reached through lib() again, as l may be stale.
    if (!set_count(old + P))
        return;
    move_entries(first + P, first, old - first);
    memset(clib_entries(lib()) + first, 0, size_t(P) * sizeof(ColorEntry));
    redraw();
}

void delete_page()
{
    ColorLibrary *l = lib();
    int P = page_size(), first = clib.first, count = l->count;
    int n = std::min(P, count - first);
    if (n <= 0)
        return;
    push();
    move_entries(first, first + n, count - first - n);
    int left = count - n;
    set_count(std::max(P, (left + P - 1) / P * P));
    if (clib.first >= lib()->count)
        clib.first = 0;
    if (clib.selection >= lib()->count)
        clib.selection = -1;
    redraw();
}

// Opens an empty slot at the selection and shifts the rest back by one. The count first rises by
// one so that the last entry is not lost.
void insert_entry()
{
    ColorLibrary *l = lib();
    int s = clib.selection, count = l->count;
    if (s < 0 || s >= count)
        return;
    if (count + 1 > CLIB_MAX_COUNT) {
        beep(200);
        return;
    }
    push();
    if (!set_count(count + 1))
        return;
    move_entries(s + 1, s, count - s);
    memset(clib_entries(lib()) + s, 0, sizeof(ColorEntry));
    clib_resize(0);
    redraw();
    clib_edit_refresh(2);
}

// Closes the gap at the selection. The count is not lowered here: with 40 entries and slot 3
// deleted, 4-39 move to 3-38 and slot 39 is cleared, after which clib_resize settles the size.
void delete_entry()
{
    ColorLibrary *l = lib();
    int s = clib.selection, count = l->count;
    if (s < 0 || s >= count)
        return;
    push();
    move_entries(s, s + 1, count - s - 1);
    memset(clib_entries(l) + count - 1, 0, sizeof(ColorEntry));
    clib_resize(0);
    redraw();
    clib_edit_refresh(2);
}

// Replaces the measuring profile, closing the one held before. An entry without a path, or a
// profile that does not open, leaves 0, which makes clib_edit_value store typed colour codes as
// device values.
void choose_profile(int id)
{
    char name[80] = "", path[PATH_MAX] = "";
    prt_gamut_menu_item(id, name, path);
    if (clib_editor.profile > 0)
        color_profile_close(clib_editor.profile);
    clib_editor.profile = path[0] ? color_profile_open(path) : 0;
    if (clib_editor.profile <= 0) {
        clib_editor.profile = 0;
        snprintf(clib_editor.profile_text, sizeof clib_editor.profile_text, "%s", msg_text(280));
    } else {
        snprintf(clib_editor.profile_text, sizeof clib_editor.profile_text, "%s", name);
    }
    snprintf(profile_item, sizeof profile_item, "%s: %s", msg_text(769), clib_editor.profile_text);
    // The submenu's address served as the id of its menu entry in build_toolbar, so the same
    // address finds the entry whose text changes.
    if (gamut_menu)
        XwSetMenuItemText(editor_menu, intptr_t(gamut_menu), profile_item);
}

// Fills the static menu and toolbar, each closed by a null entry. The menu takes at most 9 of its
// 10 places and the toolbar 12 of its 16, so further items need a look at the array sizes.
void build_toolbar()
{
    int n = 0;
    editor_menu[n++] = {msg_text(31), MI_DOTS, 25, 0, 0};
    editor_menu[n++] = {"", 0, 0, 0, 0};
    editor_menu[n++] = {msg_text(710), MI_DOTS, 208, 0, 0};
    editor_menu[n++] = {msg_text(711), MI_DOTS, 209, 0, 0};
    editor_menu[n++] = {"", 0, 0, 0, 0};
    editor_menu[n++] = {msg_text(1004), MI_DOTS, 471, 0, 0};
    // The measuring profile is chosen from the printers' gamut files.
    gamut_menu = prt_gamut_menu_build();
    snprintf(profile_item, sizeof profile_item, "%s: %s", msg_text(769), msg_text(280));
    if (gamut_menu) {
        editor_menu[n++] = {"", 0, 0, 0, 0};
        editor_menu[n++] = {profile_item, MI_PLAIN, intptr_t(gamut_menu), 0, 0};
    }
    editor_menu[n] = {nullptr, 0, 0, 0, 0};
    int t = 0;
    editor_toolbar[t++] = {XwToolbarDesc(TB_TEXT, 60), msg_text(796), 584, editor_menu};
    editor_toolbar[t++] = {XwToolbarDesc(TB_TEXT, 24), "<-", 137, nullptr};
    editor_toolbar[t++] = {XwToolbarDesc(TB_TEXT, 24), "+", 314, nullptr};
    editor_toolbar[t++] = {XwToolbarDesc(TB_TEXT, 24), "-", 315, nullptr};
    editor_toolbar[t++] = {XwToolbarDesc(TB_TEXT, 24), "x", 270, nullptr};
    editor_toolbar[t++] = {XwToolbarDesc(TB_LABEL), msg_text(62), 0, nullptr};
    editor_toolbar[t++] = {XwToolbarDesc(TB_FIELD, 200), name_field, CLIB_EDIT_NAME, nullptr};
    editor_toolbar[t++] = {XwToolbarDesc(TB_LABEL), msg_text(596), 0, nullptr};
    editor_toolbar[t++] = {XwToolbarDesc(TB_FIELD, 150), value_field, CLIB_EDIT_VALUE, nullptr};
    editor_toolbar[t++] = {XwToolbarDesc(TB_COMBO, 110), style_items, CLIB_EDIT_STYLE, nullptr};
    editor_toolbar[t++] = {XwToolbarDesc(TB_TEXT), msg_text(9), CLIB_EDIT_ENTRY_DIALOG, nullptr};
    editor_toolbar[t] = {0, nullptr, 0, nullptr};
}

// The library panel's record within the preference bytes. Bit 0 of its flags byte decides whether
// the window opens docked.
uint8_t *library_panel() { return main_prefs + int(MP_PANELS) + int(PANEL_LIBRARY) * int(PANEL_SIZE); }

// A press on a patch: a drag over other slots, else a click.
int press()
{
    XwWin *w = win();
    ColorLibrary *l = lib();
    if (!w || !l)
        return 0;
    // Hotspots count from 1, so spot p is entry first + p - 1. Cells behind the last entry of the
    // final page are refused.
    int p = XwFindHotspot(w->hotspots);
    if (p <= 0 || clib.first + p - 1 >= l->count)
        return 0;
    int start = clib.first + p - 1;
    bool dragged = false;
    int last = start;
    // Read once at the press, so pressing or releasing Ctrl during the drag does not change its
    // kind. drag_step relies on that, since each step builds on the one before.
    bool ctrl = (XwCurrentEvent.state & ST_CTRL) != 0;
    XwTrackPointer(w, 0, [&](int t) {
        if (t != EV_MOVE || !win())
            return true;
        int q = XwFindHotspot(win()->hotspots);
        int target = q > 0 ? clib.first + q - 1 : -1;
        if (target < 0 || target >= lib()->count || target == last)
            return true;
        // One undo copy for the whole drag, made only when the first real move comes. A press that
        // never leaves its slot therefore costs no undo step.
        if (!dragged)
            push();
        dragged = true;
        drag_step(start, last, target, ctrl);
        last = target;
        clib.selection = target;
        clib_draw_page();
        return true;
    });
    if (dragged) {
        clib.selection = last;
        clib_edit_refresh(2);
        return 0;
    }
    // A click on the slot already selected picks its screen colour by hand; a click on another
    // slot only selects it.
    if (start == clib.selection) {
        ColorEntry *e = selected();
        uint32_t rgb = uint32_t(e->r) << 16 | uint32_t(e->g) << 8 | e->b;
        if (palwin_pick_one_color(&rgb)) {
            push();
            e = selected();
            if (e) {
                e->r = uint8_t(rgb >> 16), e->g = uint8_t(rgb >> 8), e->b = uint8_t(rgb);
                // Marks the screen colour as chosen, so that a value typed next keeps it. For the
                // same reason only a redraw follows: a refresh with request 2 would clear the
                // mark.
                clib_editor.picked_rgb = 1;
            }
            redraw();
        }
        return 0;
    }
    clib.selection = start;
    clib_edit_refresh(2);
    return 0;
}

// Runs the whole session and returns when the window closes. clib_editor.open, set in
// clib_edit_begin, keeps a second call made from inside the event loop from starting another
// session.
void open_editor()
{
    if (clib_editor.open || !lib())
        return;
    if (!win())
        clib_window_proc(3);
    if (!win())
        return;
    clib_editor.was_docked = clib.docked;
    // The editor works in the floating window, so a docked one is closed, its docked bit cleared,
    // and the window opened again. The clearing has to come between the two calls.
    if (clib.docked) {
        clib_window_proc(4);
        library_panel()[PANEL_FLAGS] &= uint8_t(~1);
        clib_window_proc(3);
    }
    if (!win())
        return;
    clib_edit_begin();
    build_toolbar();
    XwSetToolbar(win(), editor_toolbar);
    if (XwWin *combo = XwFindToolbarItem(win(), CLIB_EDIT_STYLE))
        XwSetValue(combo, clib_editor.label_style);
    int W = 1000, H = 700;
    XwMoveWindow(win(), std::max(0, (XwScreenWidth - W) / 2), std::max(0, (XwScreenHeight - H) / 2), W, H);
    clib_draw_page();
    clib_edit_refresh(2);
    for (;;) {
        int t = XwNextEvent(0);
        // An event handler may have closed the window, so this is tested before the event is
        // compared with it.
        if (!win())
            break;
        if (t == EV_KILLWIN && XwCurrentEvent.window == win())
            break;
        if (t == EV_APP_MEASURED)
            clib_edit_measured();
    }
    clib_edit_end();
    if (win()) {
        XwSetToolbar(win(), nullptr);
        clib_window_proc(4);
        if (clib_editor.was_docked)
            library_panel()[PANEL_FLAGS] |= 1;
        clib_window_proc(3);
    }
}

} // namespace

// Derives the next name by counting up the first run of digits, keeping its width: "Red 09" gives
// "Red 10", "A007b" gives "A008b", "A99" gives "A100". A name without digits gets a 1, so "Blue"
// gives "Blue1". Results are cut to 31 characters.
void clib_edit_template_next(const char *tmpl, char out[32])
{
    char t[32];
    snprintf(t, sizeof t, "%.31s", tmpl ? tmpl : "");
    size_t start = strcspn(t, "0123456789");
    size_t digits = strspn(t + start, "0123456789");
    char buf[80];
    // Nine digits are the limit so that the number plus one fits even a 32-bit long; longer runs
    // are treated like a name without digits.
    if (digits == 0 || digits > 9) {
        snprintf(buf, sizeof buf, "%s1", t);
        snprintf(out, 32, "%.31s", buf);
        return;
    }
    char prefix[32], rest[32];
    snprintf(prefix, sizeof prefix, "%.*s", int(start), t);
    snprintf(rest, sizeof rest, "%s", t + start + digits);
    long number = 0;
    for (size_t i = 0; i < digits; i++)
        number = number * 10 + (t[start + i] - '0');
    snprintf(buf, sizeof buf, "%s%0*ld%s", prefix, int(digits), number + 1, rest);
    snprintf(out, 32, "%.31s", buf);
}

// Returns a static buffer that the next call overwrites. Empty slots and unknown kinds give "".
// Lab values are printed with decimals, and that point makes clib_edit_value read them as Lab
// again.
const char *clib_edit_value_text(const ColorEntry *e, int style)
{
    static char buf[64];
    buf[0] = 0;
    if (!e || !(e->flags & CE_PRESENT))
        return buf;
    switch (e->flags & COLOR_KIND_MASK) {
    case COLOR_KIND_RGB: snprintf(buf, sizeof buf, "%s", color_label(e->r, e->g, e->b, style)); break;
    case COLOR_KIND_DEVICE:
        snprintf(buf, sizeof buf, "%s", color_label(e->values.i[0], e->values.i[1], e->values.i[2], style));
        break;
    case COLOR_KIND_LAB:
        snprintf(buf, sizeof buf, "%.2f %.2f %.2f", double(e->values.f[0]), double(e->values.f[1]),
                 double(e->values.f[2]));
        break;
    default: break;
    }
    return buf;
}

// Shows the selected slot in the fields. Request 2 means a slot newly arrived at: it may propose a
// name, forgets the hand-picked colour and focuses the name field. Other requests, such as 6, only
// update what is shown.
void clib_edit_refresh(int request)
{
    ColorLibrary *l = lib();
    if (!l)
        return;
    // Growing comes before the entry is fetched, as it can move the block.
    if (request == 2 && clib.selection >= l->count)
        grow_to(clib.selection + 1);
    ColorEntry *e = selected();
    if (request == 2 && clib_editor.name_template[0] && e) {
        char next[32];
        clib_edit_template_next(clib_editor.name_template, next);
        // Only an unnamed or empty slot takes the proposed name. The present flag is left alone,
        // so a slot that has just a proposed name still counts as empty.
        if (!e->name[0] || !(e->flags & CE_PRESENT))
            memcpy(e->name, next, sizeof e->name);
    }
    if (request == 2)
        clib_editor.picked_rgb = 0;
    if (!e)
        return;
    snprintf(name_field, sizeof name_field, "%.31s", e->name);
    snprintf(value_field, sizeof value_field, "%s", clib_edit_value_text(e, clib_editor.label_style));
    // The shown name becomes the template for the next slot, which is how a series such as "Red
    // 1", "Red 2" carries on by itself.
    snprintf(clib_editor.name_template, sizeof clib_editor.name_template, "%.31s", e->name);
    set_field(CLIB_EDIT_NAME, name_field);
    set_field(CLIB_EDIT_VALUE, value_field);
    if (request == 2)
        if (XwWin *w = win())
            if (XwWin *f = XwFindToolbarItem(w, CLIB_EDIT_NAME))
                XwSetFocus(f);
    redraw();
}

// Reads the value field: three numbers with a point are Lab, three without are device values, and
// other text is tried as a colour code. "50.0 0 0" is thus Lab and "50 0 0" device. Returns 1 when
// stored; refused text beeps, returns 0 and leaves the entry and the undo copies untouched.
int clib_edit_value(const char *text)
{
    ColorEntry *e = selected();
    if (!e || !text)
        return 0;
    float v[3];
    int n = sscanf(text, "%f %f %f", &v[0], &v[1], &v[2]);
    if (n == 3) {
        // Three numbers: their ranges decide, with no other reading.
        if (strchr(text, '.')) {
            // Written as a negated test so that NaN, for which every comparison is false, is
            // refused as well.
            if (!(v[0] >= 0 && v[0] <= 100 && v[1] >= -127 && v[1] <= 127 && v[2] >= -127 && v[2] <= 127)) {
                beep(200);
                return 0;
            }
            push();
            make_lab(selected(), v[0], v[1], v[2]);
        } else {
            // The range test comes first, so the cast to int only sees values it can hold. The
            // second test refuses fractions written without a point, such as 1e-1.
            for (float x : v)
                if (!(x >= 0 && x <= 255) || x != float(int(x))) {
                    beep(200);
                    return 0;
                }
            push();
            make_device(selected(), int(v[0]), int(v[1]), int(v[2]));
        }
        after_value();
        return 1;
    }
    int r, g, b;
    if (!color_code_parse(text, &r, &g, &b)) {
        beep(200);
        return 0;
    }
    push();
    e = selected();
    // With a measuring profile the code's colour is converted and stored as Lab; without one the
    // three numbers are stored as device values.
    if (clib_editor.profile > 0) {
        float L, a, bb;
        color_profile_rgb_to_lab(clib_editor.profile, r, g, b, &L, &a, &bb);
        make_lab(e, L, a, bb);
    } else {
        make_device(e, r, g, b);
    }
    after_value();
    return 1;
}

// Names the selected slot and makes it present, without moving on. Text starting with "=" is no
// name: the rest goes to the entry dialog, whose colour replaces the whole slot.
void clib_edit_name(const char *text)
{
    if (!selected() || !text)
        return;
    push();
    if (text[0] == '=') {
        if (cw_color_entry_dialog(3, text + 1, 0))
            take_current();
        if (XwWin *w = win())
            if (XwWin *f = XwFindToolbarItem(w, CLIB_EDIT_NAME))
                XwSetFocus(f);
        return;
    }
    ColorEntry *e = selected();
    if (!e)
        return;
    memset(e->name, 0, sizeof e->name);
    snprintf(e->name, sizeof e->name, "%.31s", text);
    snprintf(clib_editor.name_template, sizeof clib_editor.name_template, "%.31s", text);
    e->flags |= CE_PRESENT;
    clib_resize(0);
    // Request 6 rather than 2, so that a screen colour picked for this slot survives the naming.
    clib_edit_refresh(6);
}

void clib_edit_command(int id)
{
    if (!lib())
        return;
    switch (id) {
    case 137:
        clib_undo(2);
        break;
    case 208: insert_page(); break;
    case 209: delete_page(); break;
    // Empties the slot where it stands; unlike 315, no later entry moves up.
    case 270:
        if (ColorEntry *e = selected()) {
            push();
            memset(e, 0, sizeof *e);
            clib_edit_refresh(2);
        }
        break;
    case 314: insert_entry(); break;
    case 315: delete_entry(); break;
    case CLIB_EDIT_ENTRY_DIALOG:
        if (selected() && cw_color_entry_dialog(3, nullptr, 0))
            take_current();
        break;
    default:
        if (id >= GAMUT_FIRST && id <= GAMUT_LAST)
            choose_profile(id);
        break;
    }
}

// Replays a drag from a list of slots through the same drag_step as the mouse. Slots out of range
// or equal to the last one are skipped, and the path as a whole makes one undo copy.
void clib_edit_drag(int from, const int *path, int n, int ctrl)
{
    ColorLibrary *l = lib();
    if (!l || from < 0 || from >= l->count)
        return;
    int last = from;
    bool dragged = false;
    for (int i = 0; i < n; i++) {
        int target = path[i];
        if (target < 0 || target >= l->count || target == last)
            continue;
        if (!dragged)
            push();
        dragged = true;
        drag_step(from, last, target, ctrl != 0);
        last = target;
    }
    if (dragged) {
        clib.selection = last;
        clib_edit_refresh(2);
    }
}

// Stores the colour in color_current as Lab in the selected slot. A named slot becomes present and
// the selection moves on, so a series can be measured without typing. A nameless one keeps its
// present flag as it was and stays selected, to be named.
void clib_edit_measured()
{
    ColorEntry *e = selected();
    if (!e)
        return;
    push();
    e = selected();
    const ColorEntry &c = color_current;
    e->flags = uint8_t((e->flags & ~(COLOR_KIND_MASK | CE_OUT_OF_GAMUT)) | COLOR_KIND_LAB | CE_RGB_DERIVED);
    memset(&e->values, 0, sizeof e->values);
    e->values.f[0] = c.values.f[0], e->values.f[1] = c.values.f[1], e->values.f[2] = c.values.f[2];
    e->r = c.r, e->g = c.g, e->b = c.b;
    if (e->name[0]) {
        e->flags |= CE_PRESENT;
        advance();
        show_selection_page();
        clib_edit_refresh(2);
    } else {
        redraw();
    }
}

// Sets up a session at the first slot of the first page. The lock and the instrument link taken
// here are released in clib_edit_end, so the two calls must come in pairs.
void clib_edit_begin()
{
    clib.zoom = 1;
    clib.offset_x = clib.offset_y = 0;
    clib_undo(3);
    ui_lock(10);
    cw_instrument_link(1);
    clib_editor.name_template[0] = 0;
    clib_editor.picked_rgb = 0;
    clib.editing = 1;
    clib.selection = 0;
    clib.first = 0;
    clib_resize(0);
    if (clib_editor.profile > 0)
        color_profile_close(clib_editor.profile);
    clib_editor.profile = 0;
    clib_editor.profile_text[0] = 0;
    clib_editor.open = 1;
}

void clib_edit_end()
{
    clib_undo(3);
    clib.editing = 0;
    clib.selection = -1;
    clib.modified = 1;
    if (ColorLibrary *l = lib()) {
        // Finds the last present slot so that the empty ones behind it can be cut: with the last
        // at index 10, 11 entries are asked for. Gaps before it stay, and a library with nothing
        // present still asks for one entry.
        int last = -1;
        const ColorEntry *e = clib_entries(l);
        for (int i = 0; i < l->count; i++)
            if (e[i].flags & CE_PRESENT)
                last = i;
        clib_resize(std::max(1, last + 1));
        if (clib.first >= lib()->count)
            clib.first = 0;
    }
    cw_instrument_link(0);
    ui_lock(11);
    if (clib_editor.profile > 0)
        color_profile_close(clib_editor.profile);
    clib_editor.profile = 0;
    clib_editor.open = 0;
}

// Takes window requests and toolbar events alike. Apart from opening the editor and noting the
// label style, edits are passed on only while clib.editing is set.
int clib_editor_proc(int request)
{
    const XwEvent &e = XwCurrentEvent;
    switch (request) {
    case 3: open_editor(); return 0;
    case 2:
    case 6:
        if (clib.editing)
            clib_edit_refresh(request);
        return 0;
    case 12:
        if (clib.editing)
            clib_edit_refresh(6);
        return 0;
    case EV_CONFIG: return EV_CONFIG;
    case EV_SELECT: return clib.editing ? press() : 0;
    case EV_NOTIFY:
    case EV_TEXTCHANGED:
    case EV_TOOLBARSELECT:
        // The two fields and the combo return here with their id as the request, reaching the
        // cases below; other toolbar and menu ids are commands.
        if (e.id == CLIB_EDIT_NAME || e.id == CLIB_EDIT_VALUE || e.id == CLIB_EDIT_STYLE)
            return clib_editor_proc(e.id);
        if (clib.editing)
            clib_edit_command(e.id);
        return 0;
    case CLIB_EDIT_NAME: {
        if (!clib.editing)
            return 0;
        char buf[XW_TEXT_SIZE];
        read_field(CLIB_EDIT_NAME, buf);
        clib_edit_name(buf);
        return 0;
    }
    case CLIB_EDIT_VALUE: {
        if (!clib.editing)
            return 0;
        char buf[XW_TEXT_SIZE];
        read_field(CLIB_EDIT_VALUE, buf);
        // A refused value puts the focus back into its field, so the text can be corrected.
        if (!clib_edit_value(buf))
            if (XwWin *w = win())
                if (XwWin *f = XwFindToolbarItem(w, CLIB_EDIT_VALUE))
                    XwSetFocus(f);
        return 0;
    }
    case CLIB_EDIT_STYLE:
        if (XwWin *w = win())
            if (XwWin *c = XwFindToolbarItem(w, CLIB_EDIT_STYLE))
                clib_editor.label_style = std::clamp(XwGetValue(c), 0, 3);
        if (clib.editing)
            clib_edit_refresh(6);
        return 0;
    default:
        if (clib.editing)
            clib_edit_command(request);
        return 0;
    }
}
