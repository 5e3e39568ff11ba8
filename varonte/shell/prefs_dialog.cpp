// The preferences dialog (menu 11): units, save reminder, whole-design undo, cursor and
// overlay options and the monitor profile; the grey curve in the curve editor.
#include "varonte/editing/annot_win.h"
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "libs/colour/spectro.h"
#include "platform/ufx/ufx_dialog.h"
#include "varonte/document/file.h"
#include "varonte/colourtools/curve.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/menus.h"
#include "varonte/printing/ui/printers_dialog.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/prefs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

enum {
    ID_INCH = 420, ID_PHYSICAL = 306, ID_MINUTES = 25, ID_UNDO = 137, ID_CURSOR = 541, ID_OVERLAY = 542,
    ID_INSTRUMENT = 426, ID_PROFILE = 484, ID_PRINTERS = 597, ID_GREY = 12, ID_ANNOT = 13,
};

// Ties a popup entry to a preference bit: the menu id, the message number of its text and the bit.
// {1, 428, 4} is entry 1 with message 428 and flips 0x10. The cursor options live in MP_VIEW
// beside the toolbar, scroll bar, ruler and maximised bits, so a new option must not take one of
// bits 0 to 3.
struct Option {
    int entry, slot, bit;
};
// The check entries of the two popup buttons, in their order.
const Option cursor_options[] = {{1, 428, 4}, {3, 19, 6}, {4, 285, 7}};
const Option overlay_options[] = {{5, 285, 1}, {423, 784, 0}, {424, 298, 2}};

// Joins the texts of the set options in table order. The default view byte 0x71 has bits 4 and 6
// set and bit 7 clear, so the cursor button shows messages 428 and 19 with a comma between them.
// With no option set, a row of dots stands in.
std::string summary(const Option *opts, int n, uint8_t bits)
{
    std::string s;
    for (int i = 0; i < n; i++)
        if (bits & (1 << opts[i].bit)) {
            if (!s.empty())
                s += ", ";
            s += msg_text(opts[i].slot);
        }
    return s.empty() ? " . . ." : s;
}

// The popup of check entries; flips the bit of the chosen one. 1 when one was chosen.
int pick_option(const Option *opts, int n, uint8_t *bits)
{
    // Room for three entries and the zeroed one that ends the menu, so n must not exceed 3.
    XwMenuItem menu[4] = {};
    for (int i = 0; i < n; i++)
        menu[i] = XwMenuItem{msg_text(opts[i].slot), (*bits & (1 << opts[i].bit)) ? uint32_t(MI_CHECKED) : 0u,
                             opts[i].entry, 0, 0};
    int id = XwPopupMenu(menu);
    XwDestroyMenu(menu);
    // The returned id is looked up in the table, and one that matches no entry leaves the byte
    // unchanged.
    for (int i = 0; i < n; i++)
        if (opts[i].entry == id) {
            *bits ^= uint8_t(1 << opts[i].bit);
            return 1;
        }
    return 0;
}

// "Generic sRGB", then the gamut folder's profiles, each pattern sorted without regard to case.
std::vector<std::string> profile_names()
{
    // The order matters to the caller: the popup returns a position, and prefs_dialog uses it as
    // an index into this list.
    std::vector<std::string> names{"Generic sRGB"};
    std::string folder = std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte/gamut";
    for (const char *pattern : {"*.gamut", "*.icc", "*.icm", "*.mcc"}) {
        std::vector<std::string> part;
        // The chosen name is later joined to the gamut folder's path, so names that
        // prefs_plain_name refuses are not offered.
        for (const DirItem &e : sys_list_dir(folder.c_str(), pattern, 0, 0))
            if (prefs_plain_name(e.name.c_str()))
                part.push_back(e.name);
        std::sort(part.begin(), part.end(),
                  [](const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
        names.insert(names.end(), part.begin(), part.end());
    }
    return names;
}

// The second entry's text depends on the inch setting, so this runs once the widgets exist and
// again whenever that setting changes. The value is set after the list is replaced, to show the
// stored choice again.
void set_physical_items(XwWin *dlg)
{
    static const char *items[3];
    items[0] = msg_text(209);
    items[1] = msg_text(prefs_inch() ? 211 : 210);
    items[2] = nullptr;
    XwWin *combo = XwFindChild(dlg, ID_PHYSICAL);
    if (!combo)
        return;
    XwSetText(combo, items);
    XwSetValue(combo, prefs_physical());
}

// Reads everything back from the preferences, the UI state and the instrument's configuration, so
// it can be called after any change. With no instrument configured, the button shows message 744,
// the same text as the popup's first entry.
void show_summaries(XwWin *dlg)
{
    XwSetText(XwFindChild(dlg, ID_CURSOR), summary(cursor_options, 3, main_prefs[MP_VIEW]).c_str());
    XwSetText(XwFindChild(dlg, ID_OVERLAY), summary(overlay_options, 3, main_prefs[MP_OVERLAY]).c_str());
    XwSetText(XwFindChild(dlg, ID_PROFILE), sys_text_from_utf8(ui_state.display_profile_name).c_str());
    char name[SPECTRO_NAME_MAX + 1];
    int port;
    XwSetText(XwFindChild(dlg, ID_INSTRUMENT), spectro_get_config(name, &port) && name[0] ? name : msg_text(744));
}

// The instrument of the popup's entry k (0: none): tried on port 1, then port 2; the first
// that answers is stored.
void choose_instrument(int k)
{
    // The popup puts "none" before the names, so entry k stands for names[k - 1]: entry 1 is the
    // first instrument.
    if (k == 0) {
        spectro_set_config("", 0);
        return;
    }
    const char *const *names = spectro_list_names();
    const char *name = names[k - 1];
    for (int port = 1; port <= 2; port++) {
        int ok = spectro_open(name, port, 1);
        // Closed after each try, whether it answered or not, so the port is free for the next
        // attempt and for later use.
        spectro_close();
        if (ok) {
            spectro_set_config(name, port);
            return;
        }
    }
    // Reached only when neither port answered. The configuration stored before stays in force.
    file_error_box(msg_text(732));
}

// Text without a leading number counts as 0, as do negative values. 40000 is cut to 32767, the
// largest value the signed 16-bit field can give back.
void read_minutes(XwWin *dlg)
{
    char buf[XW_TEXT_SIZE];
    int m = atoi(XwGetText(XwFindChild(dlg, ID_MINUTES), buf));
    put_u16le(main_prefs + MP_REMINDER, uint16_t(std::clamp(m, 0, 32767)));
}

} // namespace

// Edits main_prefs directly, so there is no way to cancel: most choices take effect in memory at
// once, and closing the window by any route saves them. The minutes and the undo choice are also
// read from their widgets at the close.
void prefs_dialog(int request)
{
    if (request != 3)
        return;
    ui_lock(10);
    // Listed once for the whole visit; a profile file added while the dialog is open appears at
    // the next opening.
    std::vector<std::string> profiles = profile_names();
    static const char *inch_items[3];
    inch_items[0] = msg_text(206);
    inch_items[1] = msg_text(207);
    static const char *undo_items[3];
    undo_items[0] = msg_text(805);
    undo_items[1] = msg_text(806);
    static const char *physical_items[3] = {"", "", nullptr};
    char minutes[16];
    snprintf(minutes, sizeof minutes, "%d", get_i16le(main_prefs + MP_REMINDER));
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    const uint32_t label = on | WF_RIGHT;
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(208), 0, 0, 5, 165, 24, label, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, inch_items, ID_INCH, 170, 5, 145, 24, on, prefs_inch(), 0, 0, 0, 0},
        {WK_COMBOBOX, physical_items, ID_PHYSICAL, 320, 5, 145, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(217), 0, 0, 35, 165, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, minutes, ID_MINUTES, 170, 35, 45, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(218), 0, 220, 35, 100, 24, on | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(216), 0, 0, 65, 165, 24, label, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, undo_items, ID_UNDO, 170, 65, 150, 24, on, main_prefs[MP_DOC_UNDO] ? 1 : 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(430), 0, 0, 95, 165, 24, label, 0, 0, 0, 0, 0},
        {WK_BUTTON, "", ID_CURSOR, 170, 95, 295, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(760), 0, 0, 125, 165, 24, label, 0, 0, 0, 0, 0},
        {WK_BUTTON, "", ID_OVERLAY, 170, 125, 295, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(743), 0, 0, 155, 165, 24, label, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(744), ID_INSTRUMENT, 170, 155, 295, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(804), 0, 0, 185, 165, 24, label, 0, 0, 0, 0, 0},
        {WK_BUTTON, "", ID_PROFILE, 170, 185, 295, 24, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(745), ID_PRINTERS, 5, -30, 150, 24, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(705), ID_GREY, 160, -30, 150, 24, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(431), ID_ANNOT, 315, -30, 150, 24, on, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwWin *main = ui_state.main_window;
    // Centred over the main window, or on the screen when there is none.
    int x = main ? main->x + (main->w - 470) / 2 : (XwScreenWidth - 470) / 2;
    int y = main ? main->y + (main->h - 260) / 2 : (XwScreenHeight - 260) / 2;
    XwWin *dlg = XwCreateWindow(-221, x, y, 470, 260, nullptr);
    // The lock taken above must be released on this early way out too.
    if (!dlg) {
        ui_lock(11);
        return;
    }
    XwSetText(dlg, msg_text(204));
    XwCreateWidgets(dlg, table, 0, 0);
    // Both calls find their widgets by id, so they have to follow XwCreateWidgets, which was given
    // empty texts for them.
    set_physical_items(dlg);
    show_summaries(dlg);
    XwShowWindow(dlg, 1);
    dpy_raise(dlg->native);
    app_trace("prefs dialog %d %d", dlg->x, dlg->y);
    for (bool open = true; open;) {
        int t = XwNextEvent(dlg);
        const XwEvent &e = XwCurrentEvent;
        if (t == EV_CANCEL && (e.window == dlg || XwIsDescendant(dlg, e.window))) // a right click closes it
            break;
        if (e.window != dlg)
            continue;
        if (t == EV_KILLWIN)
            break;
        // The limited number is written back into the field, so typing 40000 shows 32767 at once.
        if (t == EV_TEXTCHANGED && e.id == ID_MINUTES) {
            read_minutes(dlg);
            char buf[16];
            snprintf(buf, sizeof buf, "%d", get_i16le(main_prefs + MP_REMINDER));
            XwSetText(XwFindChild(dlg, ID_MINUTES), buf);
            continue;
        }
        if (t != EV_NOTIFY)
            continue;
        switch (e.id) {
        case ID_INCH:
            // Stored before set_physical_items, which reads the new value to pick the text of its
            // second entry.
            main_prefs[MP_INCH] = XwGetValue(XwFindChild(dlg, ID_INCH)) == 1;
            set_physical_items(dlg);
            break;
        case ID_PHYSICAL: main_prefs[MP_PHYSICAL] = XwGetValue(XwFindChild(dlg, ID_PHYSICAL)) == 1; break;
        // The result is not needed: the summaries are shown afresh after the switch whether or not
        // a bit was flipped.
        case ID_CURSOR: pick_option(cursor_options, 3, &main_prefs[MP_VIEW]); break;
        case ID_OVERLAY: pick_option(overlay_options, 3, &main_prefs[MP_OVERLAY]); break;
        case ID_INSTRUMENT: {
            std::vector<const char *> texts{msg_text(744)};
            for (const char *const *n = spectro_list_names(); *n; n++)
                texts.push_back(*n);
            texts.push_back(nullptr);
            int k = XwPopupList(texts.data());
            // texts ends with a null that is no choice. With two instruments it holds four
            // elements, and k may be 0, 1 or 2.
            if (k >= 0 && size_t(k) + 1 < texts.size())
                choose_instrument(k);
            break;
        }
        case ID_PRINTERS:
            prt_printers_dialog(3);
            dpy_raise(dlg->native);
            break;
        case ID_GREY:
            lut_grey_curve_dialog();
            dpy_raise(dlg->native);
            break;
        case ID_ANNOT: annot_list_dialog(3, 2); break;
        case ID_PROFILE: {
            // The files' names as text; the choice keeps the name on disk.
            const std::vector<std::string> shown = ufx_shown_names(profiles);
            std::vector<const char *> texts;
            for (const std::string &p : shown)
                texts.push_back(p.c_str());
            texts.push_back(nullptr);
            int k = XwPopupList(texts.data());
            // k indexes profiles and not the shown texts, so both lists must keep the same order.
            // The bound also leaves out the closing null.
            if (k >= 0 && size_t(k) < profiles.size()) {
                copy_text(ui_state.display_profile_name, sizeof ui_state.display_profile_name, profiles[k].c_str());
                // Saved before it is applied: if the profile cannot be opened,
                // display_profile_apply changes the name in ui_state to sRGB, while the file keeps
                // what the user chose.
                display_profile_save_name();
                display_profile_apply();
            }
            break;
        }
        default: break;
        }
        // Only this dialog's own EV_NOTIFY events come this far; the others went on to the next
        // round or left the loop.
        show_summaries(dlg);
    }
    // Both widgets are read while the window still exists. The undo choice has no case in the
    // loop, so this is the only place where it is taken over.
    read_minutes(dlg);
    main_prefs[MP_DOC_UNDO] = XwGetValue(XwFindChild(dlg, ID_UNDO)) == 1;
    XwDestroyWindow(dlg);
    // A failed save is reported, but the changed settings stay in main_prefs and apply until the
    // program ends.
    if (!prefs_save()) {
        const std::string text = prefs_not_saved_text();
        alert_box('!', text.c_str(), msg_text(52), nullptr);
    }
    palwin_proc(12);
    ui_lock(11);
}

int lut_grey_curve_dialog()
{
    // The editor works on the 256 bytes inside main_prefs themselves, so no copying back is
    // needed. Nothing is written to disk here; when opened from the preferences dialog, the curve
    // is saved with the rest as that dialog closes.
    crv_edit_table(main_prefs + MP_GREY);
    return 1;
}
