/*
 * Turns typed text into a colour entry, finds entries by name in a folder of colour library files,
 * and runs the dialog that joins the two. In the dialog's loop, run() filters events and handle()
 * acts on them; a typed value goes to the parser and a typed name to the search. One hit is
 * accepted at once, while several switch the dialog to browsing. Either way accept() writes the
 * entry into the record from ui_current_color_entry() and ends the loop. The checking profile in
 * ui_state is shared: the gamut menu replaces it, and the parser uses it for typed RGB numbers.
 */
#include "varonte/colourtools/cwentry.h"
#include "varonte/colourtools/color_code.h"
#include "libs/base/prru_records.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/shell/menus.h"
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/colourtools/picker.h"
#include "varonte/printing/ui/gamut_menu.h"
#include "varonte/shell/command.h"
#include "libs/base/msg.h"
#include "varonte/shell/app.h"
#include "libs/base/cfd.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/colour/convert.h"
#include "libs/colour/profile.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <climits>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

static void set_name(ColorEntry *e, const char *text)
{
    snprintf(e->name, sizeof e->name, "%s", text);
}

// Looks for the first a, then the first b and so on up to l, lower case before upper, so the order
// in the text does not matter. "a50 b100" sets byte 0 to 50 * 255 / 100 = 127 and byte 1 to 255. A
// letter of that range without a digit after it fails the whole text. Channels not named stay 0
// because the caller has cleared the entry.
static int parse_spot(const char *text, ColorEntry *e)
{
    int channels = 0;
    for (int n = 0; n < 12; n++) {
        const char *p = strchr(text, 'a' + n);
        if (!p)
            p = strchr(text, 'A' + n);
        if (!p)
            continue;
        if (!isdigit(static_cast<unsigned char>(p[1])))
            return 0;
        int v = atoi(p + 1);
        if (v > 100)
            return 0;
        reinterpret_cast<uint8_t *>(e->values.i)[n] = uint8_t(v * 255 / 100);
        channels++;
    }
    if (!channels)
        return 0;
    e->flags = COLOR_KIND_SPOT | CE_PRESENT;
    set_name(e, text);
    return 1;
}

// Returns 1 with CE_PRESENT set, or 0 for text it cannot read. The entry is cleared first, so
// after a failure its flags are still 0, though some values may have been written.
int cw_parse_entry_value(const char *text, ColorEntry *e, int gamut_profile)
{
    *e = {};
    if (!text || !*text)
        return 0;
    if (text[0] == '+')
        return parse_spot(text + 1, e);
    bool lch = text[0] == '*';
    float v[3];
    char tail;
    // The extra %c catches anything after the third number: "10 20 30" converts 3 items, "10 20
    // 30x" converts 4 and goes on to color_code_parse() instead.
    if (sscanf(text + (lch ? 1 : 0), "%f %f %f%c", &v[0], &v[1], &v[2], &tail) == 3) {
        float L, a, b;
        if (lch) {
            if (v[0] < 0 || v[0] > 100 || v[1] < 0 || v[1] > 100 || v[2] < 0 || v[2] > 360)
                return 0;
            // A point anywhere in the text is what tells Lab from RGB: "50.0 0 0" is Lab, "50 0 0"
            // is RGB.
            color_lch_to_lab(v[0], v[1], v[2], L, a, b);
        } else if (strchr(text, '.')) {
            if (v[0] < 0 || v[0] > 100 || v[1] < -127 || v[1] > 127 || v[2] < -127 || v[2] > 127)
                return 0;
            L = v[0], a = v[1], b = v[2];
        } else {
            for (float c : v)
                if (c < 0 || c > 255)
                    return 0;
            e->r = uint8_t(v[0]), e->g = uint8_t(v[1]), e->b = uint8_t(v[2]);
            e->flags = COLOR_KIND_RGB | CE_PRESENT;
            // With a checking profile open, the typed numbers count as that profile's RGB and the
            // entry becomes Lab. r, g and b still hold the typed numbers here; accept() derives
            // them anew. If the conversion fails, the entry stays plain RGB.
            if (gamut_profile > 0 && color_profile_rgb_to_lab(gamut_profile, e->r, e->g, e->b, &e->values.f[0],
                                                              &e->values.f[1], &e->values.f[2]))
                e->flags = COLOR_KIND_LAB | CE_PRESENT;
            set_name(e, text);
            return 1;
        }
        e->values.f[0] = L, e->values.f[1] = a, e->values.f[2] = b;
        e->flags = COLOR_KIND_LAB | CE_PRESENT;
        cw_entry_to_rgb(e);
        set_name(e, text);
        return 1;
    }
    int r, g, b;
    if (!color_code_parse(text, &r, &g, &b))
        return 0;
    e->r = uint8_t(r), e->g = uint8_t(g), e->b = uint8_t(b);
    e->flags = COLOR_KIND_RGB | CE_PRESENT;
    // Text without a minus or plus sign leaves the entry without a name.
    if (strchr(text, '-') || strchr(text, '+'))
        set_name(e, text);
    return 1;
}

// Adds the entries whose name begins with the given text, case included; an empty text matches
// them all. A file that cannot be read adds nothing.
void cw_cfd_search_file(const std::string &folder, const std::string &file, const char *name,
                        std::vector<ColorSearchResult> &out)
{
    std::string path = folder + "/" + file;
    ColorLibrary *lib = cfd_read(path.c_str());
    if (!lib)
        return;
    size_t n = strlen(name);
    const ColorEntry *e = clib_entries(lib);
    // A name may fill its field without a closing zero, so the comparison stops after n
    // characters, and a search text longer than the field is ruled out first. The entries are
    // copied because the library is freed below.
    for (int i = 0; i < lib->count; i++)
        if (n <= sizeof e[i].name && strncmp(e[i].name, name, n) == 0)
            out.push_back({sys_text_from_utf8(file), e[i]});
    free(lib);
}

std::vector<ColorSearchResult> cw_cfd_search(const char *folder, const char *name, const char *current_library)
{
    std::vector<ColorSearchResult> out;
    std::vector<std::string> files;
    std::error_code ec;
    // With the error code passed, a folder that cannot be opened yields an empty list instead of
    // an exception.
    for (const auto &de : std::filesystem::directory_iterator(folder, ec)) {
        std::string f = de.path().filename().string();
        if (sys_wildcard_match("*.cfd", f.c_str()))
            files.push_back(f);
    }
    std::sort(files.begin(), files.end());
    // The current library by its file's own name: names that show alike are other files.
    const std::string first = std::string(current_library ? current_library : "") + ".cfd";
    auto it = std::find(files.begin(), files.end(), first);
    // Moves the current library to the front and keeps the others in order: a, b, c, d with c
    // current becomes c, a, b, d.
    if (it != files.end())
        std::rotate(files.begin(), it, it + 1);
    for (const std::string &f : files)
        cw_cfd_search_file(folder, f, name, out);
    return out;
}

// Moves by one and stops at both ends without wrapping. The digits follow the numeric keypad, such
// as 2 for down and 9 for page up. Other keys return the position unchanged, which the caller
// takes as nothing to redraw.
int cw_search_step(int position, int count, int key)
{
    switch (key) {
    case '+': case '2': case '3': case '6': case KEY_PAGEDOWN: case KEY_DOWN: case KEY_RIGHT:
        return std::min(position + 1, std::max(count - 1, 0));
    case '-': case '4': case '8': case '9': case KEY_PAGEUP: case KEY_UP: case KEY_LEFT:
        return std::max(position - 1, 0);
    default:
        return position;
    }
}

// ---- the colour entry dialog --------------------------------------------------------

namespace {

enum {
    ID_VALUE = 310, ID_NAME = 311, ID_FILE = 312, ID_FOUND = 313, ID_COLOUR = 221, ID_GAMUT = 484,
    ID_VALUE_LABEL = 1, ID_NAME_LABEL, ID_FILE_LABEL, ID_FOUND_LABEL, ID_GAMUT_LABEL,
    GAMUT_FIRST = 10000, GAMUT_LAST = 10049, GREY = 0x808080,
};

// position switches between the dialog's two states: below 0 the user types, otherwise it must be
// a valid index into results. run() loops until done leaves -1.
struct EntryDialog {
    XwWin *win = nullptr;
    std::vector<ColorSearchResult> results;
    int position = -1; // the result shown while browsing, else -1
    // The typing field last in use; Tab and choose_gamut() go by it, so focus should be set
    // through focus_field().
    int focus = ID_VALUE;
    int done = -1; // 1 accepted, 0 cancelled
};

void beep() { XwBeep(-1, 200); }

XwWin *child(const EntryDialog &d, int id) { return XwFindChild(d.win, id); }

void focus_field(EntryDialog &d, int id)
{
    d.focus = id;
    XwSetFocus(child(d, id));
}

// Also called before a window exists, when a name has a single match, so it must not touch d.win.
void accept(EntryDialog &d, const ColorEntry &entry)
{
    ColorEntry *current = ui_current_color_entry();
    *current = entry;
    current->name[sizeof current->name - 1] = 0; // names read from colour folders may run on
    if ((current->flags & COLOR_KIND_MASK) == COLOR_KIND_LAB) {
        // Cleared so that r, g and b are worked out again from the Lab values, even for an entry
        // that arrives with the flag set.
        current->flags &= uint8_t(~CE_RGB_DERIVED);
        cw_entry_to_rgb(current);
    }
    d.done = 1;
}

void show_fields(EntryDialog &d, bool browsing)
{
    for (int id : {ID_VALUE, ID_NAME, ID_VALUE_LABEL, ID_NAME_LABEL})
        XwShowWindow(child(d, id), !browsing);
    for (int id : {ID_FILE, ID_FOUND, ID_FILE_LABEL, ID_FOUND_LABEL})
        XwShowWindow(child(d, id), browsing);
    XwEnableWindow(child(d, ID_GAMUT), !browsing);
}

void show_result(EntryDialog &d)
{
    const ColorSearchResult &r = d.results[size_t(d.position)];
    char text[32];
    snprintf(text, sizeof text, "%d / %d", d.position + 1, int(d.results.size()));
    XwSetText(child(d, ID_FILE), r.file.c_str());
    // One byte longer than the field and zeroed, so a name that fills the field still ends
    // properly.
    char name[sizeof r.entry.name + 1] = {};
    memcpy(name, r.entry.name, sizeof r.entry.name);
    XwSetText(child(d, ID_FOUND), name);
    XwWin *button = child(d, ID_COLOUR);
    XwSetText(button, text);
    XwSetValue(button, intptr_t(uint32_t(r.entry.r) << 16 | uint32_t(r.entry.g) << 8 | r.entry.b));
}

// Needs at least one result. The focus goes to the dialog window itself, so that keys step through
// the results instead of landing in a text field.
void start_browsing(EntryDialog &d)
{
    d.position = 0;
    show_fields(d, true);
    show_result(d);
    XwSetFocus(d.win);
}

void stop_browsing(EntryDialog &d)
{
    d.position = -1;
    d.results.clear();
    for (int id : {ID_VALUE, ID_NAME, ID_FILE, ID_FOUND})
        XwSetText(child(d, id), "");
    XwWin *button = child(d, ID_COLOUR);
    XwSetText(button, "");
    XwSetValue(button, GREY);
    show_fields(d, false);
    focus_field(d, ID_VALUE);
}

void search_name(EntryDialog &d, const char *name)
{
    d.results = cw_cfd_search(clib_colour_folder(), name, clib_disk_name());
    if (d.results.empty()) {
        beep();
        focus_field(d, ID_NAME);
    } else if (d.results.size() == 1) {
        accept(d, d.results[0].entry);
    } else {
        start_browsing(d);
    }
}

void typed(EntryDialog &d, int id)
{
    char text[XW_TEXT_SIZE];
    XwGetText(child(d, id), text);
    // Confirming an empty field moves on to the other one instead of reporting an error.
    if (!*text) {
        focus_field(d, id == ID_VALUE ? ID_NAME : ID_VALUE);
        return;
    }
    if (id == ID_NAME) {
        search_name(d, text);
        return;
    }
    ColorEntry entry;
    if (cw_parse_entry_value(text, &entry, ui_state.check_profile)) {
        accept(d, entry);
    } else {
        beep();
        focus_field(d, ID_VALUE);
    }
}

// The old profile is closed before the new one is opened. An empty path means no profile, and a
// failed open ends the same way, with the handle at 0 and the stored name and path emptied.
void choose_gamut(EntryDialog &d, int id)
{
    char name[80] = "", path[PATH_MAX] = "";
    prt_gamut_menu_item(id, name, path);
    if (ui_state.check_profile > 0)
        color_profile_close(ui_state.check_profile);
    ui_state.check_profile = path[0] ? color_profile_open(path) : 0;
    if (ui_state.check_profile > 0) {
        snprintf(ui_state.check_printer_name, sizeof ui_state.check_printer_name, "%s", name);
        // A path too long for the state is not kept cut short.
        const size_t n = strlen(path);
        ui_state.check_profile_path[0] = 0;
        if (n < sizeof ui_state.check_profile_path)
            memcpy(ui_state.check_profile_path, path, n + 1);
    } else {
        ui_state.check_profile = 0;
        ui_state.check_printer_name[0] = ui_state.check_profile_path[0] = 0;
    }
    XwSetText(child(d, ID_GAMUT), ui_state.check_profile ? ui_state.check_printer_name : msg_text(280));
    if (d.position < 0)
        focus_field(d, d.focus);
}

DpyProc field_proc; // the toolkit's text field procedure

// Escape in a typing field cancels like Escape over the dialog.
intptr_t escape_proc(DpyWindow native, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    // 27 is the Escape character. It is turned into EV_CANCEL for the dialog and kept from the
    // field; everything else goes on to the field's own procedure.
    if (msg == DPY_CHAR && wp == 27) {
        XwWin *w = XwFindWindow(native);
        if (w && w->parent)
            XwPostEvent(w->parent, EV_CANCEL, w->id, 0, 0);
        return 0;
    }
    return field_proc ? field_proc(native, msg, wp, lp) : dpy_default_proc(native, msg, wp, lp);
}

XwWin *make_window(XwMenuItem *gamut_menu)
{
    int px = 0, py = 0;
    dpy_get_cursor_pos(&px, &py);
    XwWin *w = XwCreateWindow(-221, px - CW_DIALOG_W / 2, py - 32, CW_DIALOG_W, CW_DIALOG_H, nullptr);
    if (!w)
        return nullptr;
    XwSetText(w, msg_text(595));
    XwFont *font = XwFontNormal ? XwFontNormal : XwLoadFont("Normal");
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    struct Row {
        int label_id, slot, field, y;
        uint32_t flags;
    } rows[] = {
        {ID_VALUE_LABEL, 279, ID_VALUE, 5, on},
        {ID_NAME_LABEL, 62, ID_NAME, 35, on},
        {ID_FILE_LABEL, 682, ID_FILE, 5, WF_ENABLED | WF_GREYED},
        {ID_FOUND_LABEL, 62, ID_FOUND, 35, WF_ENABLED | WF_GREYED},
    };
    for (const Row &r : rows) {
        const int tw = XwGetTextWidth(font, msg_text(r.slot));
        XwCreateLabel(w, msg_text(r.slot), r.label_id, 5, r.y, tw + 15, 24, (r.flags & WF_VISIBLE) | WF_ENABLED | WF_LEFT);
        // Label and field share a fixed span: a label text 60 wide puts the field at 80 with width
        // 215, so it ends at 295, just short of the colour button at 300. The browsing fields sit
        // on the same rows as the typing fields and start hidden.
        XwWin *f = XwCreateTextField(w, "", r.field, 5 + tw + 15, r.y, std::max(275 - tw, 40), 24, r.flags);
        if (f && (r.field == ID_VALUE || r.field == ID_NAME)) {
            DpyProc old = dpy_set_proc(f->native, escape_proc);
            // Storing escape_proc as the old procedure would make it call itself without end.
            if (old != escape_proc)
                field_proc = old;
        }
    }
    XwCreateColorButton(w, "", ID_COLOUR, 300, 5, CW_DIALOG_W - 5 - 300, 54, on, GREY);
    const char *gamut_label = msg_text(179);
    const int gw = XwGetTextWidth(font, gamut_label) + 15;
    XwCreateLabel(w, gamut_label, ID_GAMUT_LABEL, 5, 65, gw, 24, on | WF_LEFT);
    XwCreateButton(w, ui_state.check_profile > 0 ? ui_state.check_printer_name : msg_text(280), ID_GAMUT, 5 + gw, 65,
                   CW_DIALOG_W - 10 - gw, 24, on | WF_POPUP, intptr_t(gamut_menu));
    return w;
}

// One event of the dialog's loop.
void handle(EntryDialog &d, int type)
{
    const XwEvent &e = XwCurrentEvent;
    const bool browsing = d.position >= 0;
    // Comes before the browsing branch, which would otherwise swallow the menu's notifications.
    if ((type == EV_NOTIFY || type == EV_MENUSELECT) && e.id >= GAMUT_FIRST && e.id <= GAMUT_LAST) {
        choose_gamut(d, e.id);
        return;
    }
    if (browsing) {
        switch (type) {
        case KEY_RETURN:
        case EV_SELECT: accept(d, d.results[size_t(d.position)].entry); return;
        case EV_NOTIFY:
            if (e.id == ID_COLOUR)
                accept(d, d.results[size_t(d.position)].entry);
            return;
        case KEY_ESCAPE:
        // While browsing, cancelling leads back to the typing fields; it takes a second one to
        // close the dialog.
        case EV_CANCEL: stop_browsing(d); return;
        default: {
            int next = cw_search_step(d.position, int(d.results.size()), type);
            if (next != d.position) {
                d.position = next;
                show_result(d);
            }
            return;
        }
        }
    }
    switch (type) {
    // Counts as accepted, but nothing is written to the record here.
    case EV_APP_SELECTION_DONE: d.done = 1; return;
    case KEY_ESCAPE:
    case EV_CANCEL: d.done = 0; return;
    case KEY_TAB: focus_field(d, d.focus == ID_VALUE ? ID_NAME : ID_VALUE); return;
    case EV_TEXTCHANGED:
        if (e.id == ID_VALUE || e.id == ID_NAME)
            typed(d, e.id);
        return;
    case EV_TEXTEDIT:
        if (e.value == 1 && (e.id == ID_VALUE || e.id == ID_NAME))
            d.focus = e.id;
        return;
    default: return;
    }
}

void run(EntryDialog &d)
{
    while (d.done < 0) {
        int type = XwNextEvent(d.win);
        const XwEvent &e = XwCurrentEvent;
        if (type == EV_KILLWIN && e.window == d.win) {
            d.done = 0;
            break;
        }
        // Events for windows outside the dialog are dropped, so the rest of the program does not
        // react to them through this loop.
        if (e.window != d.win && !(e.window && XwIsDescendant(d.win, e.window)))
            continue;
        handle(d, type);
    }
}

} // namespace

// Returns 1 when a colour was accepted, else 0. A name with exactly one match is settled without
// showing anything, before the picker is closed or the lock taken.
int cw_color_entry_dialog(int, const char *name, int)
{
    EntryDialog d;
    if (name && *name) {
        d.results = cw_cfd_search(clib_colour_folder(), name, clib_disk_name());
        if (d.results.size() == 1) {
            accept(d, d.results[0].entry);
            return 1;
        }
    }
    const bool picker_open = cw_picker_shown != 0;
    // The picker's callback and record are noted before it is closed, so that it can be reopened
    // with both at the end.
    const PickerCallback picker_callback = picker.callback;
    ColorEntry *const picker_record = picker.record;
    if (picker_open)
        picker_proc(4);
    ui_lock(10);
    d.win = make_window(prt_gamut_menu_build());
    if (d.win) {
        XwShowWindow(d.win, 1);
        dpy_raise(d.win->native);
        if (d.results.size() > 1) {
            start_browsing(d);
        } else {
            if (name && *name)
                XwSetText(child(d, ID_NAME), name);
            focus_field(d, ID_VALUE);
        }
        run(d);
        XwDestroyWindow(d.win);
    }
    // Outside the window test, so the lock is undone and the picker restored even if the window
    // could not be made. In that case done is still -1 and the result is 0.
    ui_lock(11);
    if (picker_open)
        picker_proc(3, picker_callback, picker_record);
    return d.done == 1 ? 1 : 0;
}
