// The profile manager: the current printer's profiles with their settings and gamut, the
// calibration prints and the calibration reader; the name dialog, the settings editor and the
// gamut conversion.
#include "varonte/printing/ui/profile_manager.h"
#include "varonte/printing/ui/prt_dialog.h"

#include "libs/base/bytes.h"
#include "libs/base/fileio.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/colour/profile.h"
#include "libs/xw/xw.h"
#include "platform/spooler/spooler.h"
#include "platform/ufx/ufx_dialog.h"
#include "varonte/document/file.h"
#include "varonte/printing/print_flow.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/printing/printer_setup.h"
#include "varonte/printing/ui/chart_pages.h"
#include "varonte/printing/ui/print_dialog.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/status.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t ON = WF_ENABLED | WF_VISIBLE;
enum { ID_OK = 185, ID_CANCEL = 186 };
enum { MSG_BAD_ARCHIVE = 936, MSG_PROFILE_NAME = 937 };

// An index past the end of the list falls back to the first record, so callers never get null. The
// pointer goes into prt_list itself: what the dialogs write through it is a change to the list,
// saved when the manager closes.
PrinterRecord *current() { return &prt_list[prt_current < PRT_MAX_PRINTERS ? prt_current : 0]; }

// Joins folder, name and extension without looking at the name. Callers pass it through
// printsrv_profile_name() first, since it becomes part of a path that gets renamed or deleted.
std::string profile_file(const PrinterRecord *r, const std::string &name, const char *ext)
{
    return prt_printer_folder(r) + "/" + name + ext;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// ---- The manager's window ----

enum {
    PM_W = 405, PM_H = 205, ID_PROFILE = 484, ID_NEW = 619, ID_DELETE = 620, ID_RENAME = 621, ID_SETTINGS = 622,
    ID_STATUS = 629, ID_IMPORT = 313, ID_EXPORT = 540, ID_REMOVE = 175, ID_SPARE = 31, ID_PRINT = 29, ID_READER = 30,
};

// State of the one manager window. A non-null dlg also means "open". items holds pointers into the
// strings of names, so it has to be rebuilt whenever names changes. gamut is the open handle of
// the current profile's gamut, 0 for none. The menus live here because the popup buttons are given
// their addresses.
struct Manager {
    XwWin *dlg = nullptr;
    std::vector<std::string> names;
    std::vector<const char *> items;
    int gamut = 0;
    XwMenuItem print_menu[4], reader_menu[4];
} M;

// Zeroing the handle makes a second call harmless, so refresh(), the removal and the closing of
// the dialog can each call this without knowing who came first.
void close_gamut()
{
    if (M.gamut)
        color_profile_close(M.gamut);
    M.gamut = 0;
}

// Brings record, gamut and widgets in line with the profiles found for the printer. If the
// record's profile is not among them, the first one becomes current, which is how a deletion moves
// on to another profile. Without a window it still updates the record and the gamut, then stops
// before the widgets.
void refresh()
{
    PrinterRecord *p = current();
    M.names = prt_profile_names(p);
    int sel = 0;
    for (size_t i = 0; i < M.names.size(); i++)
        if (M.names[i] == prt_dlg_field(p->profile, sizeof p->profile))
            sel = int(i);
    // With no profiles at all, the record's field is left as it is and no gamut is loaded.
    if (!M.names.empty()) {
        memset(p->profile, 0, sizeof p->profile);
        copy_text(p->profile, sizeof p->profile, M.names[size_t(sel)].c_str());
    }
    // The old handle goes first: the assignment below would otherwise overwrite it and leave it
    // open.
    close_gamut();
    if (!M.names.empty())
        M.gamut = prt_profile_gamut_load(p);
    if (!M.dlg)
        return;
    // names was replaced above, so the pointers collected last time no longer hold and are
    // gathered again before the combo box gets them.
    M.items.clear();
    for (const std::string &n : M.names)
        M.items.push_back(n.c_str());
    M.items.push_back(nullptr);
    if (XwWin *w = XwFindChild(M.dlg, ID_PROFILE)) {
        XwSetText(w, M.items.data());
        XwSetValue(w, sel);
    }
    char text[300];
    int64_t created = 0;
    // The status line shows the creation time in local time and the locale's format; without a
    // gamut, or when its information can't be read, it shows message 817 instead.
    if (M.gamut && color_profile_info(M.gamut, nullptr, &created, nullptr, nullptr, nullptr)) {
        time_t t = time_t(created);
        struct tm tm {};
        localtime_r(&t, &tm);
        char when[100];
        strftime(when, sizeof when, "%c", &tm);
        snprintf(text, sizeof text, "%s %s", msg_text(818), when);
    } else {
        copy_text(text, sizeof text, msg_text(817));
    }
    if (XwWin *w = XwFindChild(M.dlg, ID_STATUS))
        XwSetText(w, text);
    const bool any = !M.names.empty();
    // Export and removal need a loaded gamut, the other actions just a profile, so a gamut can be
    // imported into a profile that has none. The New button is in neither group and stays on even
    // with an empty list.
    prt_dlg_enable(M.dlg, ID_EXPORT, M.gamut != 0);
    prt_dlg_enable(M.dlg, ID_REMOVE, M.gamut != 0);
    for (int id : {int(ID_DELETE), int(ID_RENAME), int(ID_SETTINGS), int(ID_IMPORT), int(ID_PRINT), int(ID_READER)})
        prt_dlg_enable(M.dlg, id, any);
    app_trace("profiles %d %s", int(M.names.size()), any ? prt_dlg_field(p->profile, sizeof p->profile).c_str() : "");
}

// The settings editor of the printer's kind; true when it saved.
bool settings_editor()
{
    const char kind = current()->kind;
    if (kind == CONN_SYSTEM)
        return prt_windows_profile_dialog(M.dlg);
    // These kinds have no editor here. The false makes act_new() put the previous profile name
    // back.
    if (kind == CONN_LINUX || kind == CONN_MACOSX)
        return false;
    return prt_profile_settings_dialog();
}

// The new name goes into the record before the editor opens, because the editors load and save
// under the record's current profile. If the editor doesn't save, the old field is copied back
// byte for byte and no profile has been made.
void act_new()
{
    PrinterRecord *p = current();
    // An empty name asks the name dialog to propose a free one.
    char name[40] = "";
    if (!prt_profile_name_dialog(name))
        return;
    char before[sizeof p->profile];
    memcpy(before, p->profile, sizeof before);
    // Clears the whole field, so that no tail of a longer old name stays behind the new one.
    memset(p->profile, 0, sizeof p->profile);
    copy_text(p->profile, sizeof p->profile, name);
    if (!settings_editor())
        memcpy(p->profile, before, sizeof before);
    refresh();
}

// The name dialog edits the buffer in place, hence the copy in old. An unchanged name is refused
// there as one already taken. The record takes the new name only after the files have been
// renamed; if that fails it still points at the old profile.
void act_rename()
{
    PrinterRecord *p = current();
    char name[40];
    copy_text(name, sizeof name, prt_dlg_field(p->profile, sizeof p->profile).c_str());
    const std::string old = name;
    if (!prt_profile_name_dialog(name))
        return;
    if (prt_profile_rename(p, old.c_str(), name)) {
        memset(p->profile, 0, sizeof p->profile);
        copy_text(p->profile, sizeof p->profile, name);
    }
    refresh();
}

// Deletes the settings and the gamut of the current profile after a question. The unlink results
// are not looked at, as a profile need not have a gamut. refresh() then drops the handle of the
// deleted gamut and picks another profile if there is one.
void act_delete()
{
    PrinterRecord *p = current();
    const std::string name = prt_dlg_field(p->profile, sizeof p->profile);
    if (!printsrv_profile_name(name.c_str()))
        return;
    char question[200];
    snprintf(question, sizeof question, "%s (%s)", msg_text(824), name.c_str());
    if (alert_box('?', question, msg_text(52), msg_text(41), nullptr) != 1)
        return;
    unlink(profile_file(p, name, ".cfg").c_str());
    unlink(profile_file(p, name, ".gamut").c_str());
    refresh();
}

void act_remove_gamut()
{
    if (alert_box('?', msg_text(730), msg_text(175), msg_text(41), nullptr) != 1)
        return;
    // The handle is closed before its file is moved aside; refresh() afterwards loads what the
    // profile then has.
    close_gamut();
    prt_profile_remove_gamut(current(), prt_dlg_field(current()->profile, sizeof current()->profile).c_str());
    refresh();
}

// The chosen file is opened under a handle of its own, apart from M.gamut, saved into the current
// profile and closed again. refresh() then reopens the gamut from the profile, so the window shows
// what was stored rather than what was picked.
void act_import()
{
    static const UfxFileType types[] = {{"Gamut", "*.gamut"}, {nullptr, nullptr}};
    char path[UFX_PATH_SIZE] = "";
    uint8_t state[UFX_STATE_SIZE] = {};
    ufx_set_owner(M.dlg);
    if (!UFX_OpenFileDialog(msg_text(729), path, state, types))
        return;
    const int h = color_profile_open(path);
    if (h > 0) {
        prt_profile_gamut_save(current(), h);
        color_profile_close(h);
    } else {
        file_error_box(msg_text(MSG_BAD_ARCHIVE));
    }
    refresh();
}

void act_export()
{
    if (!M.gamut)
        return;
    // The filter follows the loaded gamut's own extension: if that is ".icc", the pattern becomes
    // "*.icc". The buffer must outlive the dialog call, since types points to it.
    char pattern[32];
    snprintf(pattern, sizeof pattern, "*%s", color_profile_ext(M.gamut));
    const UfxFileType types[] = {{"Gamut/ICC Files", pattern}, {nullptr, nullptr}};
    // The profile's name is text; the dialog proposes a name as the disk has it.
    char path[UFX_PATH_SIZE];
    copy_text(path, sizeof path, sys_text_to_utf8(prt_dlg_field(current()->profile, sizeof current()->profile)).c_str());
    uint8_t state[UFX_STATE_SIZE] = {};
    ufx_set_owner(M.dlg);
    // Cancelling skips the write and shows nothing; the error box is for a write that was tried
    // and failed.
    if (UFX_SaveFileDialog(msg_text(746), path, nullptr, nullptr, state, types) && !gamut_write(M.gamut, path))
        file_error_box(nullptr);
}

// kind is 3 to 5, the same numbers prt_calibration_print() takes. The calibrator is told the
// printer's folder key and the profile name, not a path, and is not started for an unacceptable
// name.
void act_reader(int kind)
{
    const PrinterRecord *p = current();
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(p, key);
    const std::string profile = prt_dlg_field(p->profile, sizeof p->profile);
    if (!printsrv_profile_name(profile.c_str()))
        return;
    launch_calibrator(prt_calibration_name(kind), key, profile.c_str());
}

} // namespace

// ---- Rules ----

bool prt_profile_exists(const PrinterRecord *printer, const char *name)
{
    // The .cfg alone decides: a .gamut left without settings is not a profile, and an unacceptable
    // name counts as not existing.
    return printsrv_profile_name(name) && exists(profile_file(printer, name, ".cfg"));
}

// Counts up from 1 to the first free name, so gaps are filled: with Profile1 and Profile3 present
// the result is Profile2.
void prt_profile_default_name(const PrinterRecord *printer, char out[40])
{
    for (int n = 1;; n++) {
        snprintf(out, 40, "Profile%d", n);
        if (!prt_profile_exists(printer, out))
            return;
    }
}

// Turns the text of a settings field into its stored number. Gamma and contrast are kept in
// hundredths, cut off rather than rounded: "1.5" becomes 150 and "1.239" becomes 123. A gamma of
// "9" would be 900 and is held at 400. Text that is no number counts as 0 and ends at the lower
// limit.
void prt_settings_typed(ProfileSettings *s, int field_id, const char *text)
{
    const double v = strtod(text, nullptr);
    // strtod also accepts "inf" and "nan". They become 0 here, because a NaN would pass both
    // comparisons below and has no defined conversion to an integer.
    const double x = std::isfinite(v) ? v : 0;
    // The limits are applied while the value is still a double, so a huge entry such as 1e300
    // can't overflow the 16-bit field.
    auto hundredths = [&](int lo, int hi) {
        const double t = std::trunc(x * 100);
        return uint16_t(t < lo ? lo : t > hi ? hi : t);
    };
    switch (field_id) {
    case 630: s->gamma = hundredths(10, 400); break;
    case 631: s->contrast = hundredths(10, 200); break;
    case 632: {
        // Whole numbers only: reading stops at the first character that is no digit, so "75.9"
        // gives 75, and "abc" gives 0, which is raised to 10.
        const long i = strtol(text, nullptr, 10);
        s->ink_limit = uint16_t(std::clamp(i, 10L, 100L));
        break;
    }
    default: break;
    }
}

// Renames the .cfg first and then the .gamut if there is one; a missing gamut is no error. A stray
// .gamut under the new name also blocks the rename, since rename() would replace it. Equal names
// return false, so the caller sees no change.
bool prt_profile_rename(const PrinterRecord *printer, const char *from, const char *to)
{
    if (!printsrv_profile_name(from) || !printsrv_profile_name(to) || strcmp(from, to) == 0)
        return false;
    const std::string cfg_from = profile_file(printer, from, ".cfg"), cfg_to = profile_file(printer, to, ".cfg");
    const std::string gam_from = profile_file(printer, from, ".gamut"), gam_to = profile_file(printer, to, ".gamut");
    // Never over another profile.
    if (exists(cfg_to) || exists(gam_to) || !exists(cfg_from))
        return false;
    if (rename(cfg_from.c_str(), cfg_to.c_str()) != 0)
        return false;
    if (exists(gam_from) && rename(gam_from.c_str(), gam_to.c_str()) != 0) {
        // Half a profile under each name is worse than the old name.
        if (rename(cfg_to.c_str(), cfg_from.c_str()) != 0) {
        }
        return false;
    }
    return true;
}

// Despite its name this deletes nothing: the gamut is moved to "removed-NAME.gamut" in the same
// folder, then to "removed-NAME(2).gamut" and so on up to 999. When those are all taken, the gamut
// stays where it is and the result is false.
bool prt_profile_remove_gamut(const PrinterRecord *printer, const char *name)
{
    if (!printsrv_profile_name(name))
        return false;
    const std::string from = profile_file(printer, name, ".gamut");
    if (!exists(from))
        return false;
    for (int n = 1; n < 1000; n++) {
        char aside[80];
        if (n == 1)
            snprintf(aside, sizeof aside, "removed-%s", name);
        else
            snprintf(aside, sizeof aside, "removed-%s(%d)", name, n);
        const std::string to = profile_file(printer, aside, ".gamut");
        // Moved aside under a free name only, where rename() would replace an older one.
        if (file_publish_new(from.c_str(), to.c_str()) == 0)
            return true;
        // A taken name is the one error worth another number; a different one would most likely
        // come back for each further name.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Prints one calibration chart for the current printer and profile. Returns 1 when printed, 0 when
// cancelled, -1 when the paper is too small (the user has been told) and -2 for a kind outside 3
// to 5 or a print that failed.
int prt_calibration_print(int kind)
{
    if (kind < 3 || kind > 5)
        return -2;
    PrinterRecord *p = current();
    const PaperSize &paper = p->papers[p->paper_index < PRT_MAX_PAPERS ? p->paper_index : 0];
    // A paper without a height gets the proportions of A4, in whole numbers: a width of 610 gives
    // 610 * 297 / 210 = 862.
    const int pw = paper.width, ph = paper.height ? paper.height : paper.width * 297 / 210;
    char what[80];
    snprintf(what, sizeof what, "Calibration page (%s)", prt_calibration_name(kind));
    PrintJobRecord job;
    prt_job_fill(&job, p, prt_dlg_field(p->profile, sizeof p->profile).c_str(), 1, what);
    ChartParams params{};
    params.kind = uint8_t(kind);
    params.page_width = pw;
    params.page_height = ph;
    params.ppmm = 10;
    // Kind 4 needs 250 x 311 in either orientation, so 210 x 297 is refused and 297 x 420 passes.
    // Kind 5 needs more than 179 in width and more than 194 in height, and is not tried turned
    // round. Kind 3 has no minimum here.
    const bool too_small = (kind == 4 && !((pw >= 311 && ph >= 250) || (pw >= 250 && ph >= 311))) ||
                           (kind == 5 && !(ph > 194 && pw > 179));
    if (too_small) {
        alert_box('e', msg_text(831), msg_text(250), nullptr);
        return -1;
    }
    // Kind 5 on paper that passed the minimum but is below 280 x 315 either way round uses the
    // other layout: 210 x 297 gets layout 1, 297 x 420 keeps the default.
    if (kind == 5 && !((pw >= 280 && ph >= 315) || (pw >= 315 && ph >= 280))) {
        params.calibration_layout = 1;
        params.from = 0;
        params.to = 1;
    }
    prt_chart_pages_install();
    prt_host_wait_install();
    char image[sizeof job.image_path];
    // Asked before the print starts; a false here ends the call like a cancelled print.
    if (!prt_output_file_name(p, what, image, sizeof image))
        return 0;
    const int r = prt_print_run(p, &job, &params, image);
    // Called for every outcome of the run, failed and cancelled ones included, before the result
    // is translated for the caller.
    prt_print_ended(p, r, &job);
    return r == PRINT_DONE ? 1 : r == PRINT_CANCELLED ? 0 : -2;
}

// ---- Dialogs ----

void prt_profiles_dialog(int event)
{
    // Redraw requests are served whether the window is open or not, while a second open request is
    // ignored, as M holds the state of a single window.
    if (event == 6) {
        refresh();
        return;
    }
    if (event != 3 || M.dlg)
        return;
    PrinterRecord *p = current();
    // The item ids encode the chart kind: 623 to 625 less 620, and 626 to 628 less 623, both give
    // 3 to 5. The order of the two menus must therefore stay the same. An empty entry ends each.
    M.print_menu[0] = {msg_text(1017), 0, 623, 0, 0};
    M.print_menu[1] = {"SpectroScan", 0, 624, 0, 0};
    M.print_menu[2] = {"EyeOne", 0, 625, 0, 0};
    M.print_menu[3] = {};
    M.reader_menu[0] = {msg_text(1017), 0, 626, 0, 0};
    M.reader_menu[1] = {"SpectroScan", 0, 627, 0, 0};
    M.reader_menu[2] = {"EyeOne", 0, 628, 0, 0};
    M.reader_menu[3] = {};
    static const char *const none[] = {nullptr};
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(819), 0, 5, 5, 395, 20, ON | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, none, ID_PROFILE, 5, 25, 395, 24, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(474), ID_NEW, 5, 55, 95, 24, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(115), ID_DELETE, 105, 55, 95, 24, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(848), ID_RENAME, 205, 55, 95, 24, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(1006), ID_SETTINGS, 305, 55, 95, 24, ON, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(820), ID_STATUS, 5, 110, 395, 20, ON | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(715), ID_IMPORT, 5, 135, 95, 24, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(719), ID_EXPORT, 105, 135, 95, 24, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(115), ID_REMOVE, 205, 135, 95, 24, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(821), ID_SPARE, 305, 135, 95, 24, ON | WF_GREYED, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    M.dlg = prt_dlg_centred(PM_W, PM_H, prt_dlg_field(p->name, sizeof p->name).c_str());
    // M.dlg is null again in this case, so a later event 3 can try once more.
    if (!M.dlg)
        return;
    XwCreateWidgets(M.dlg, table, 0, 0);
    XwCreateButton(M.dlg, msg_text(822), ID_PRINT, 5, 170, 195, 24, ON | WF_POPUP, intptr_t(M.print_menu));
    XwCreateButton(M.dlg, msg_text(823), ID_READER, 205, 170, 195, 24, ON | WF_POPUP, intptr_t(M.reader_menu));
    XwShowWindow(M.dlg, 1);
    dpy_raise(M.dlg->native);
    app_trace("profile manager %d %d", M.dlg->x, M.dlg->y);
    refresh();
    // A reference to the global event, not a copy. The dialogs opened by the actions below run
    // their own loops over the same global, so e must not be read again once an action has
    // returned.
    const XwEvent &e = XwCurrentEvent;
    for (bool open = true; open;) {
        int t = XwNextEvent(M.dlg);
        if (prt_dlg_closes(M.dlg, t))
            break;
        if (e.window != M.dlg)
            continue;
        // The separator is drawn, not a widget, so it has to be painted anew on each expose.
        if (t == EV_EXPOSE) {
            XwPush(M.dlg);
            XwDrawSeparator(5, 105, PM_W - 10, 2);
            XwPop();
            continue;
        }
        if (t != EV_NOTIFY)
            continue;
        switch (e.id) {
        // A pick is written to the printer's record at once; refresh() then loads that profile's
        // gamut and sets status line and buttons to match.
        case ID_PROFILE: {
            const int k = XwGetValue(XwFindChild(M.dlg, ID_PROFILE));
            if (k >= 0 && k < int(M.names.size())) {
                memset(current()->profile, 0, sizeof current()->profile);
                copy_text(current()->profile, sizeof current()->profile, M.names[size_t(k)].c_str());
            }
            refresh();
            break;
        }
        case ID_NEW: act_new(); break;
        case ID_SETTINGS: settings_editor(); break;
        case ID_RENAME: act_rename(); break;
        case ID_DELETE: act_delete(); break;
        case ID_REMOVE: act_remove_gamut(); break;
        case ID_IMPORT: act_import(); break;
        case ID_EXPORT: act_export(); break;
        case 623:
        case 624:
        case 625: prt_calibration_print(e.id - 620); break;
        case 626:
        case 627:
        case 628: act_reader(e.id - 623); break;
        default: break;
        }
        if (M.dlg)
            dpy_raise(M.dlg->native);
    }
    // The popups' menus are ours.
    for (int id : {int(ID_PRINT), int(ID_READER)})
        if (XwWin *b = XwFindChild(M.dlg, id))
            b->range = nullptr;
    XwDestroyWindow(M.dlg);
    M.dlg = nullptr;
    M.names.clear();
    close_gamut();
    // The one save in this dialog. It comes after the loop, so the chosen profile is kept however
    // the window was closed.
    prt_list_save();
}

// name is both input and result and must hold at least 40 bytes and the size of the record's
// profile field. An empty one is filled with a proposal before the window opens, so after a cancel
// it may hold that proposal: callers must go by the return value.
bool prt_profile_name_dialog(char *name)
{
    enum { ID_NAME = 311 };
    const PrinterRecord *p = current();
    if (!name[0])
        prt_profile_default_name(p, name);
    const XwWidgetDesc table[] = {
        {WK_TEXTFIELD, name, ID_NAME, 5, 5, 355, 24, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(52), ID_OK, -175, -30, 80, 26, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(41), ID_CANCEL, -90, -30, 80, 26, ON, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwWin *dlg = prt_dlg_centred(365, 65, msg_text(MSG_PROFILE_NAME));
    if (!dlg)
        return false;
    XwCreateWidgets(dlg, table, 0, 0);
    auto typed = [&] { return prt_dlg_text(dlg, ID_NAME); };
    // Acceptable as a file name and not in use by another profile of this printer.
    auto allowed = [&](const std::string &t) { return printsrv_profile_name(t.c_str()) && !prt_profile_exists(p, t.c_str()); };
    // A name too long for its field leaves OK on: OK then tells why it is refused.
    auto ok_on = [&](const std::string &t) { return allowed(t) || !prt_text_fits(t.c_str(), sizeof p->profile); };
    prt_dlg_enable(dlg, ID_OK, ok_on(typed()));
    XwShowWindow(dlg, 1);
    dpy_raise(dlg->native);
    app_trace("profile name %d %d", dlg->x, dlg->y);
    bool ok = false;
    const XwEvent &e = XwCurrentEvent;
    for (bool open = true; open;) {
        int t = XwNextEvent(dlg);
        if (prt_dlg_closes(dlg, t))
            break;
        if (e.window != dlg)
            continue;
        if (t == EV_TEXTCHANGED || t == EV_TEXTCHANGING) {
            prt_dlg_enable(dlg, ID_OK, ok_on(typed()));
            continue;
        }
        if (t != EV_NOTIFY)
            continue;
        if (e.id == ID_OK) {
            const std::string n = typed();
            // Checked again although OK was enabled, because OK is also on for a name that is too
            // long. The length comes first, so that its message appears; a refused name leaves the
            // dialog open.
            if (prt_dlg_fits(dlg, msg_text(MSG_PROFILE_NAME), n, sizeof p->profile) && allowed(n)) {
                prt_text_store(name, sizeof p->profile, n.c_str());
                ok = true;
                open = false;
            }
        } else if (e.id == ID_CANCEL) {
            open = false;
        }
    }
    XwDestroyWindow(dlg);
    return ok;
}

// Edits a local copy of the current profile's settings, with sliders, text fields and the option
// lists the printer's driver offers. Nothing reaches the disk before OK, and true means the save
// succeeded.
bool prt_profile_settings_dialog()
{
    enum { ID_GAMMA = 293, ID_CONTRAST = 294, ID_INK = 633, ID_GAMMA_T = 630, ID_CONTRAST_T = 631, ID_INK_T = 632,
           ID_PRESETS = 20000 };
    const PrinterRecord *p = current();
    const std::string profile = prt_dlg_field(p->profile, sizeof p->profile);
    if (!printsrv_profile_name(profile.c_str()))
        return false;
    ProfileSettings s{};
    // A profile without readable settings starts from zero options with gamma 1.00, contrast 1.00
    // and an ink limit of 100. The reset comes first, in case the failed load had filled part of
    // the record.
    if (!prt_profile_settings_load(p, profile.c_str(), &s)) {
        s = ProfileSettings{};
        s.gamma = s.contrast = s.ink_limit = 100;
    }
    // The name inside the stored settings can be an older one, as prt_profile_rename() moves the
    // file without changing its content.
    memset(s.name, 0, sizeof s.name);
    copy_text(s.name, sizeof s.name, profile.c_str());
    const PrinterDriverDesc *d = prt_driver_find(prt_dlg_field(p->driver, sizeof p->driver).c_str());
    const char *const *lists[5] = {};
    int list_len[5] = {};
    static const char *const labels[5] = {"Quality", "Dithering", "Print mode", "Dot size", "Microweave"};
    if (d) {
        lists[0] = d->quality, lists[1] = d->dithering, lists[2] = d->print_mode, lists[3] = d->dot_size,
        lists[4] = d->microweave;
        // A list ends at its first null or at its cap, so one filled up to the cap needs no null
        // of its own. Without a driver all lengths stay 0 and no option rows appear.
        const int caps[5] = {10, 6, 5, 10, 10};
        for (int k = 0; k < 5; k++)
            while (list_len[k] < caps[k] && lists[k][list_len[k]])
                list_len[k]++;
    }
    std::vector<std::vector<const char *>> items(5);
    int rows = 0;
    for (int k = 0; k < 5; k++)
        if (list_len[k]) {
            // The copy gets a closing null in each case, which a list filled to its cap may lack.
            items[size_t(k)].assign(lists[k], lists[k] + list_len[k]);
            items[size_t(k)].push_back(nullptr);
            rows++;
        }
    const int presets = d ? prt_driver_preset_count(d) : 0;
    std::vector<XwMenuItem> preset_menu;
    for (int i = 0; i < presets; i++)
        preset_menu.push_back({d->presets[i].name, 0, ID_PRESETS + i, 0, 0});
    preset_menu.push_back({});
    // 280 is the height with all five option rows, each missing one saves 30. With two rows it is
    // 190, and the buttons, starting at 95 + 60 + 5 = 160 and 26 high, still fit.
    const int e_missing = 5 - rows, H = 280 - 30 * e_missing;
    XwWin *dlg = prt_dlg_centred(360, H, msg_text(1006));
    if (!dlg)
        return false;
    auto put = [&](int id, const char *fmt, double v) {
        char b[32];
        snprintf(b, sizeof b, fmt, v);
        if (XwWin *w = XwFindChild(dlg, id))
            XwSetText(w, b);
    };
    // Writes s to all widgets at once, so a slider and its text field can't disagree. A stored
    // option beyond the driver's list is shown as the last entry (7 in a list of 4 shows entry 3),
    // while s keeps the stored number.
    auto show_values = [&] {
        put(ID_GAMMA_T, "%.2f", s.gamma / 100.0);
        put(ID_CONTRAST_T, "%.2f", s.contrast / 100.0);
        char b[16];
        snprintf(b, sizeof b, "%d", s.ink_limit);
        if (XwWin *w = XwFindChild(dlg, ID_INK_T))
            XwSetText(w, b);
        XwSetValue(XwFindChild(dlg, ID_GAMMA), s.gamma);
        XwSetValue(XwFindChild(dlg, ID_CONTRAST), s.contrast);
        XwSetValue(XwFindChild(dlg, ID_INK), s.ink_limit);
        for (int k = 0; k < 5; k++)
            if (XwWin *w = XwFindChild(dlg, 10000 + k))
                XwSetValue(w, std::min<int>(s.options[k], list_len[k] - 1));
    };
    XwCreateLabel(dlg, msg_text(164), 0, 5, 5, 90, 24, ON | WF_RIGHT);
    XwCreateSlider(dlg, ID_GAMMA, 100, 5, 180, 24, ON, 10, 400, s.gamma);
    XwCreateTextField(dlg, "", ID_GAMMA_T, 290, 5, 60, 24, ON);
    XwCreateLabel(dlg, msg_text(165), 0, 5, 35, 90, 24, ON | WF_RIGHT);
    XwCreateSlider(dlg, ID_CONTRAST, 100, 35, 180, 24, ON, 10, 200, s.contrast);
    XwCreateTextField(dlg, "", ID_CONTRAST_T, 290, 35, 60, 24, ON);
    XwCreateLabel(dlg, msg_text(367), 0, 5, 65, 90, 24, ON | WF_RIGHT);
    // From 10: no ink at all is no print.
    XwCreateSlider(dlg, ID_INK, 100, 65, 180, 24, ON, 10, 100, std::max<int>(s.ink_limit, 10));
    XwCreateTextField(dlg, "", ID_INK_T, 290, 65, 60, 24, ON);
    int y = 95;
    for (int k = 0; k < 5; k++) {
        if (!list_len[k])
            continue;
        XwCreateLabel(dlg, labels[k], 0, 5, y, 90, 24, ON | WF_RIGHT);
        // The id carries the option's own number k, not the row. An absent list leaves a gap in
        // the ids, so a pick still lands in the right slot of s.options.
        XwCreateComboBox(dlg, items[size_t(k)].data(), 10000 + k, 100, y, 250, 24, ON,
                         std::min<int>(s.options[k], list_len[k] - 1));
        y += 30;
    }
    y += 5;
    // The button's id is one below the first menu item's, so pressing it can't be taken for a
    // preset.
    if (presets)
        XwCreateButton(dlg, "Presets", ID_PRESETS - 1, 5, y, 120, 26, ON | WF_POPUP, intptr_t(preset_menu.data()));
    XwCreateButton(dlg, msg_text(52), ID_OK, 190, y, 80, 26, ON, 0);
    XwCreateButton(dlg, msg_text(41), ID_CANCEL, 275, y, 80, 26, ON, 0);
    show_values();
    XwShowWindow(dlg, 1);
    dpy_raise(dlg->native);
    app_trace("profile settings %d %d", dlg->x, dlg->y);
    bool ok = false;
    const XwEvent &e = XwCurrentEvent;
    for (bool open = true; open;) {
        int t = XwNextEvent(dlg);
        if (prt_dlg_closes(dlg, t))
            break;
        if (e.window != dlg)
            continue;
        switch (t) {
        case EV_VALUECHANGED:
        case EV_VALUECHANGING: {
            const int v = int(e.value);
            if (e.id == ID_GAMMA)
                s.gamma = uint16_t(std::clamp(v, 10, 400));
            else if (e.id == ID_CONTRAST)
                s.contrast = uint16_t(std::clamp(v, 10, 200));
            else if (e.id == ID_INK)
                s.ink_limit = uint16_t(std::clamp(v, 10, 100));
            else
                break;
            show_values();
            break;
        }
        // Typed values are taken over when the change is complete. Doing so on EV_TEXTCHANGING as
        // well would let show_values() rewrite the field in the middle of typing.
        case EV_TEXTCHANGED:
            if (e.id == ID_GAMMA_T || e.id == ID_CONTRAST_T || e.id == ID_INK_T) {
                // The ids of these three fields are the numbers prt_settings_typed() switches on
                // (630 to 632), so both places must change together.
                prt_settings_typed(&s, e.id, prt_dlg_text(dlg, e.id).c_str());
                show_values();
            }
            break;
        case EV_NOTIFY:
            if (e.id >= 10000 && e.id < 10005) {
                const int v = XwGetValue(XwFindChild(dlg, e.id));
                // Without this check a -1 for "nothing chosen" would be stored as 65535 in the
                // 16-bit option.
                if (v >= 0)
                    s.options[e.id - 10000] = uint16_t(v);
            } else if (e.id >= ID_PRESETS && e.id < ID_PRESETS + presets) {
                s = d->presets[e.id - ID_PRESETS];
                show_values();
            } else if (e.id == ID_OK) {
                uint8_t raw[PROFILE_SETTINGS_SIZE];
                profile_settings_write(&s, raw);
                ok = prt_profile_blob_save(p, profile.c_str(), std::vector<uint8_t>(raw, raw + sizeof raw)) != 0;
                open = false;
            } else if (e.id == ID_CANCEL) {
                open = false;
            }
            break;
        default: break;
        }
    }
    // The menu is a local vector of this function, so the button gives up its pointer before it is
    // destroyed.
    if (XwWin *b = XwFindChild(dlg, ID_PRESETS - 1))
        b->range = nullptr;
    XwDestroyWindow(dlg);
    return ok;
}

// ---- A system printer's queue options ----

bool prt_windows_profile_dialog(XwWin *)
{
    enum { ID_LIST = 601, ID_VALUE = 611 };
    const PrinterRecord *p = current();
    const std::string profile = prt_dlg_field(p->profile, sizeof p->profile);
    if (!printsrv_profile_name(profile.c_str()))
        return false;
    // The stored options, else the queue's own defaults.
    std::vector<uint8_t> blob;
    if (!prt_profile_blob_load(p, profile.c_str(), &blob) &&
        spooler_settings(prt_dlg_field(p->device, sizeof p->device).c_str(), &blob) < 0)
        blob.clear();
    std::vector<std::string> lines;
    std::string line;
    // The options are text, one "key=value" per line. Carriage returns are dropped, so both line
    // ending styles are read. Lines without "=" or with nothing before it are left out of the
    // list, and so also out of what OK saves.
    for (uint8_t c : blob) {
        if (c == '\n') {
            if (line.find('=') != std::string::npos && line[0] != '=')
                lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += char(c);
        }
    }
    // The last line may come without a newline and would otherwise be lost.
    if (line.find('=') != std::string::npos && line[0] != '=')
        lines.push_back(line);
    std::vector<const char *> items;
    // Must run after each change to lines: assigning to a string can move its text and leave the
    // old pointer in items invalid.
    auto fill = [&] {
        items.clear();
        for (const std::string &l : lines)
            items.push_back(l.c_str());
        items.push_back(nullptr);
    };
    fill();
    XwWin *dlg = prt_dlg_centred(360, 260, prt_dlg_field(p->name, sizeof p->name).c_str());
    if (!dlg)
        return false;
    XwCreateListBox(dlg, items.data(), ID_LIST, 5, 5, 350, 185, ON);
    XwCreateTextField(dlg, "", ID_VALUE, 5, 198, 350, 24, ON | WF_GREYED);
    XwCreateButton(dlg, msg_text(52), ID_OK, 190, 230, 80, 26, ON, 0);
    XwCreateButton(dlg, msg_text(41), ID_CANCEL, 275, 230, 80, 26, ON, 0);
    XwShowWindow(dlg, 1);
    dpy_raise(dlg->native);
    app_trace("queue options %d %d", dlg->x, dlg->y);
    int sel = -1;
    bool ok = false;
    const XwEvent &e = XwCurrentEvent;
    for (bool open = true; open;) {
        int t = XwNextEvent(dlg);
        if (prt_dlg_closes(dlg, t))
            break;
        if (e.window != dlg)
            continue;
        // Replaces what follows the first "=": typing 3 for "A=1=2" gives "A=3". The list is then
        // filled again from the new pointers and the selection set back to the same line.
        if (t == EV_TEXTCHANGED && e.id == ID_VALUE && sel >= 0 && sel < int(lines.size())) {
            // Only the value changes; a line stays one option.
            std::string &l = lines[size_t(sel)];
            l = l.substr(0, l.find('=') + 1) + prt_dlg_text(dlg, ID_VALUE);
            fill();
            XwSetText(XwFindChild(dlg, ID_LIST), items.data());
            XwSetValue(XwFindChild(dlg, ID_LIST), sel);
            continue;
        }
        if (t != EV_NOTIFY)
            continue;
        if (e.id == ID_LIST) {
            // An index outside the list becomes -1, which empties and greys the value field and
            // makes later text changes go nowhere.
            sel = e.value >= 0 && e.value < int(lines.size()) ? int(e.value) : -1;
            XwWin *v = XwFindChild(dlg, ID_VALUE);
            XwSetText(v, sel >= 0 ? lines[size_t(sel)].substr(lines[size_t(sel)].find('=') + 1).c_str() : "");
            XwEnableWindow(v, sel >= 0);
        } else if (e.id == ID_OK) {
            std::string text;
            for (const std::string &l : lines)
                text += l + "\n";
            ok = prt_profile_blob_save(p, profile.c_str(), std::vector<uint8_t>(text.begin(), text.end())) != 0;
            open = false;
        } else if (e.id == ID_CANCEL) {
            open = false;
        }
    }
    XwDestroyWindow(dlg);
    return ok;
}

// ---- Gamut conversion ----

int prt_gamut_convert_progress(int step) { return ui_progress_step(step) == 0 ? 1 : 0; }

// Opens a gamut file, builds its Lab to RGB table under a progress display and writes the result
// beside it as .mcc. From the successful open on, each way out closes the handle.
void prt_gamut_convert_command()
{
    static const UfxFileType types[] = {{"Gamut", "*.gamut"}, {nullptr, nullptr}};
    char path[UFX_PATH_SIZE] = "";
    uint8_t state[UFX_STATE_SIZE] = {};
    ufx_set_owner(ui_state.main_window);
    if (!UFX_OpenFileDialog("Convert gamut file", path, state, types))
        return;
    const int h = color_profile_open(path);
    if (h <= 0) {
        file_error_box(msg_text(MSG_BAD_ARCHIVE));
        return;
    }
    std::string target = path;
    // Only an ending is replaced: "photo.gamut" becomes "photo.mcc", while "photo.gamut.old"
    // becomes "photo.gamut.old.mcc".
    const size_t at = target.rfind(".gamut");
    if (at != std::string::npos && at + 6 == target.size())
        target.replace(at, 6, ".mcc");
    else
        target += ".mcc";
    // Asked before the long computation, so a refusal costs no time and leaves the existing file
    // alone.
    if (exists(target) && alert_box('?', msg_text(55), msg_text(52), msg_text(41), nullptr) != 1) {
        color_profile_close(h);
        return;
    }
    ui_progress("Gamut file conversion", 100);
    const int built = gamut_build_lab_to_rgb(h, [](int percent) { return prt_gamut_convert_progress(percent); });
    // The progress display is taken down before a possible error box. The file is written for a
    // result of 1; with another result the target is not touched and no message appears here.
    ui_progress(nullptr, 0);
    if (built == 1 && !gamut_write(h, target.c_str()))
        file_error_box(nullptr);
    color_profile_close(h);
}
