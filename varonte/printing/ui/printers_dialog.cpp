// The printers dialog and its small dialogs: device setup, printers of a print server,
// resolution, paper sizes and one paper.
#include "varonte/printing/ui/printers_dialog.h"
#include "varonte/printing/ui/prt_dialog.h"

#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_aside.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/menus.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Runs the modal windows through which prt_list is viewed and changed. The main window keeps its
// selection and scroll position in the shared L and paints its rows itself; the windows it opens
// run their own XwNextEvent loops nested inside the main one. Setup, remote browsing and
// resolution write the caller's PrinterRecord only on OK, and the list code then stores and saves
// it, while paper changes go straight into the record. A remote search works on a thread and
// reports by posting an event to its window. Many widgets are given pointers into vectors, so
// texts are completed before their addresses are taken.
constexpr uint32_t ON = WF_ENABLED | WF_VISIBLE;
enum { ID_OK = 185, ID_CANCEL = 186, ID_DPI = 390 };
enum { MSG_PRINTERS = 745, MSG_DELETE_QUESTION = 57, MSG_HOST_LISTED = 946 };

// The position goes into the trace after showing and raising, so it tells where the window really
// stands at that point.
void show(XwWin *dlg, const char *trace)
{
    XwShowWindow(dlg, 1);
    dpy_raise(dlg->native);
    app_trace("%s %d %d", trace, dlg->x, dlg->y);
}

// An id the dialog does not have is passed over, so callers need not check for the widget first.
void show_child(XwWin *dlg, int id, bool on)
{
    if (XwWin *w = XwFindChild(dlg, id))
        XwShowWindow(w, on);
}

// The delete question, with what goes named on a line above it.
bool delete_confirmed(const std::string &name)
{
    const std::string text = name + "\n" + msg_text(MSG_DELETE_QUESTION);
    // Answer 1 is the first of the two buttons; whatever else comes back counts as no, and nothing
    // is deleted.
    return alert_box('?', text.c_str(), msg_text(175), msg_text(41), nullptr) == 1;
}

// Reads a leading decimal number and brings it into 0 to 65535, so callers may cast it to uint16_t
// without wrapping. Text without a number gives 0, which callers treat as "nothing usable": "300"
// gives 300, "300x" also 300, "-5" gives 0 and "70000" gives 65535.
int typed_number(XwWin *dlg, int id)
{
    std::string t = prt_dlg_text(dlg, id);
    long v = strtol(t.c_str(), nullptr, 10);
    return int(std::clamp(v, 0L, 65535L));
}

// ---- Device setup ----

enum {
    ID_NAME = 603, ID_DRIVER = 604, ID_MODEL = 605, ID_CONN_LABEL = 606, ID_CONN = 607, ID_NET_LABEL = 608,
    ID_NET = 609, ID_CMD_LABEL = 610, ID_CMD = 611, ID_DIR_LABEL = 612, ID_DIR = 613,
};

// State of one open setup dialog. The record here is a working copy that reaches the caller only
// on OK. The vectors must live as long as the widgets use them, since the combos and the menu
// button are given their data() pointers. Within the menus, conn points into parallel and scsi,
// and scsi points into scsi_texts, so these have to be rebuilt together, as setup_menu does.
struct Setup {
    XwWin *dlg = nullptr;
    PrinterRecord r{};
    std::vector<const char *> templates, drivers, models;
    std::vector<XwMenuItem> parallel, scsi, conn;
    std::vector<std::string> scsi_texts;
};

// Looks the driver up by the name in the record. The result may be null for a name that is not
// known, and callers then work with no models and a port mask of 0.
const PrinterDriverDesc *driver_of(const PrinterRecord &r) { return prt_driver_find(prt_dlg_field(r.driver, sizeof r.driver).c_str()); }

// Refills the model combo from the record's driver and selects the record's model. A model the
// driver does not have selects entry 0. Needs the dialog's widgets to exist for the display part,
// so it runs after XwCreateWidgets.
void setup_models(Setup &s)
{
    s.models.clear();
    const PrinterDriverDesc *d = driver_of(s.r);
    int sel = 0;
    // A driver's model list ends at a null entry or after 20 models, whichever comes first;
    // without a driver the loop does not run.
    for (int i = 0; d && i < 20 && d->models[i]; i++) {
        if (prt_dlg_field(s.r.model, sizeof s.r.model) == d->models[i])
            sel = int(s.models.size());
        s.models.push_back(d->models[i]);
    }
    // The combo text list is null terminated, so the vector is one longer than the number of
    // models. A size of 1 therefore means no models, and the combo is disabled below.
    s.models.push_back(nullptr);
    if (XwWin *w = XwFindChild(s.dlg, ID_MODEL)) {
        XwSetText(w, s.models.data());
        XwSetValue(w, sel);
        XwEnableWindow(w, s.models.size() > 1);
    }
}

// Rebuilds the connection menu for the record's driver, with the ports its mask does not allow
// greyed out. The vectors may get new storage here, so once the popup button exists the caller has
// to set its range to s.conn.data() again.
void setup_menu(Setup &s)
{
    const PrinterDriverDesc *d = driver_of(s.r);
    const int mask = d ? d->port_mask : 0;
    // A menu item has no flags when the driver's mask allows its id, and MI_GREY when it does not.
    // The parallel submenu asks this for its three ports, while the entry that opens it looks at
    // mask bit 4 directly.
    auto flags = [&](int id) { return prt_conn_item_enabled(mask, id) ? 0u : uint32_t(MI_GREY); };
    s.parallel = {{"1", flags(0x5010), 0x5010, 0, 0}, {"2", flags(0x5020), 0x5020, 0, 0},
                  {"3", flags(0x5030), 0x5030, 0, 0}, {}};
    s.scsi.clear();
    s.scsi_texts.clear();
    // All 14 texts are made before the next loop takes their c_str(): a push_back that grows the
    // vector moves the strings and could leave earlier pointers dangling.
    for (int ctrl = 0; ctrl < 2; ctrl++)
        for (int dev = 1; dev <= 7; dev++)
            s.scsi_texts.push_back("CTRL " + std::to_string(ctrl) + "  ID " + std::to_string(dev));
    for (int i = 0; i < 14; i++) {
        // The device number goes into the second hex digit and the controller into the lowest.
        // Index 0 is controller 0, device 1, and adds 0x10; index 7 is controller 1, device 1, and
        // adds 0x11; index 13 is controller 1, device 7, and adds 0x71. The order matches that of
        // scsi_texts.
        const int id = PRT_CONN_SCSI + (i % 7 + 1) * 16 + i / 7;
        s.scsi.push_back({s.scsi_texts[size_t(i)].c_str(), MI_GREY, id, 0, 0});
    }
    s.scsi.push_back({});
    // No command pipe: the print daemon never runs one.
    s.conn = {{"Parallel port", (mask & 4) ? 0u : uint32_t(MI_GREY), intptr_t(s.parallel.data()), 0, 0},
              {"Network connection", flags(PRT_CONN_NETWORK), PRT_CONN_NETWORK, 0, 0},
              {"Scsi interface", MI_GREY, intptr_t(s.scsi.data()), 0, 0},
              {"Output to file", flags(PRT_CONN_FILE), PRT_CONN_FILE, 0, 0},
              {}};
}

// Brings the widgets in line with the record: caption, visible fields, their texts and the OK
// button. It overwrites what is typed in the connection and dpi fields, so typed text has to be
// taken over with setup_read before this is called. The name field is left alone.
void setup_show(Setup &s)
{
    XwWin *dlg = s.dlg;
    const PrinterDriverDesc *d = driver_of(s.r);
    const int mask = d ? d->port_mask : 0;
    const char kind = s.r.kind;
    char caption[100];
    prt_conn_popup_text(&s.r, caption, sizeof caption);
    if (XwWin *b = XwFindChild(dlg, ID_CONN))
        XwSetText(b, caption);
    show_child(dlg, ID_CONN_LABEL, mask != 0);
    show_child(dlg, ID_CONN, mask != 0);
    // The network, command and folder fields lie on the same spot of the dialog, so at most one
    // pair of label and field may show, chosen by the connection kind.
    show_child(dlg, ID_NET_LABEL, kind == CONN_LPR);
    show_child(dlg, ID_NET, kind == CONN_LPR);
    show_child(dlg, ID_CMD_LABEL, kind == CONN_COMMAND);
    show_child(dlg, ID_CMD, kind == CONN_COMMAND);
    show_child(dlg, ID_DIR_LABEL, kind == CONN_FILE);
    show_child(dlg, ID_DIR, kind == CONN_FILE);
    char text[120];
    prt_net_field_text(&s.r, text, sizeof text);
    // Fields of the other kinds are emptied as well as hidden, so that text from an earlier
    // connection does not stay behind when the kind changes.
    if (XwWin *w = XwFindChild(dlg, ID_NET))
        XwSetText(w, kind == CONN_LPR ? text : "");
    // The command and the folder share the record's device field; the kind decides which of the
    // two it holds.
    const std::string device = prt_dlg_field(s.r.device, sizeof s.r.device);
    if (XwWin *w = XwFindChild(dlg, ID_CMD))
        XwSetText(w, kind == CONN_COMMAND ? device.c_str() : "");
    if (XwWin *w = XwFindChild(dlg, ID_DIR))
        XwSetText(w, kind == CONN_FILE ? device.c_str() : "");
    snprintf(text, sizeof text, "%d", s.r.dpi);
    if (XwWin *w = XwFindChild(dlg, ID_DPI))
        XwSetText(w, text);
    prt_dlg_enable(dlg, ID_OK, prt_setup_ok_enabled(&s.r));
}

// Pairs the typed texts with the record's fields they belong to. The entries carry a label, the
// text and the size of the field, which lets setup_read store them and setup_texts_fit test them
// from the same list.
std::vector<PrtTypedText> setup_typed(Setup &s)
{
    return prt_setup_typed(&s.r, prt_dlg_text(s.dlg, ID_NAME).c_str(), prt_dlg_text(s.dlg, ID_NET).c_str(),
                           prt_dlg_text(s.dlg, ID_CMD).c_str(), prt_dlg_text(s.dlg, ID_DIR).c_str());
}

// The typed texts into the record; one that does not fit its field is left out. False when
// one was: its field keeps what was typed.
bool setup_read(Setup &s)
{
    const bool all = prt_typed_store(setup_typed(s)) == nullptr;
    const int dpi = typed_number(s.dlg, ID_DPI);
    // An empty, non-numeric or zero resolution keeps the earlier value. The next setup_show then
    // puts that value back into the field: with 600 in the record, typing "abc" shows 600 again.
    if (dpi > 0)
        s.r.dpi = uint16_t(dpi);
    return all;
}

// OK takes the texts only when each fits its field; else the user is told which does not.
bool setup_texts_fit(Setup &s)
{
    // Ends at the first text that does not fit, so the user gets one message at a time.
    for (const PrtTypedText &t : setup_typed(s))
        if (!prt_dlg_fits(s.dlg, t.label, t.text, t.size))
            return false;
    return true;
}

// OK takes a name no other printer of the list has, or the one the edited printer has (self:
// its place in the list, -1 for a new one); else the user is told, and the dialog stays open.
bool setup_name_free(Setup &s, int self)
{
    std::string name = prt_dlg_text(s.dlg, ID_NAME);
    // With the name field left empty the record's own name is the one tested.
    if (name.empty())
        name = prt_dlg_field(s.r.name, sizeof s.r.name);
    if (prt_name_free(prt_list, name.c_str(), self))
        return true;
    alert_box('e', prt_name_taken_text(name.c_str()).c_str(), msg_text(52), nullptr);
    dpy_raise(s.dlg->native);
    return false;
}

// A Dir that is no folder of this machine is kept only when the user says so; else the
// dialog stays open on it.
bool setup_folder_kept(Setup &s)
{
    const std::string dir = prt_dlg_text(s.dlg, ID_DIR);
    // The folder matters only for output to a file; for other kinds the hidden field is not looked
    // at.
    if (s.r.kind != CONN_FILE || prt_folder_exists(dir.c_str()))
        return true;
    const bool keep = alert_box('?', prt_no_folder_text(dir.c_str()).c_str(), msg_text(52), msg_text(41), nullptr) == 1;
    // The question took the front, so the dialog is raised again whatever the answer was. On a no
    // the focus goes to the folder field, ready for another try.
    dpy_raise(s.dlg->native);
    if (!keep)
        XwSetFocus(XwFindChild(s.dlg, ID_DIR));
    return keep;
}

// Place of the record's driver in prt_driver_table, which is also its place in the driver combo,
// as that is filled in table order. A name not in the table gives 0; the record itself is not
// changed by this.
int driver_index(const PrinterRecord &r)
{
    for (int i = 0; i < PRT_DRIVER_COUNT; i++)
        if (prt_dlg_field(r.driver, sizeof r.driver) == prt_driver_table[i].name)
            return i;
    return 0;
}

void setup_driver_combo(Setup &s)
{
    if (XwWin *w = XwFindChild(s.dlg, ID_DRIVER))
        XwSetValue(w, driver_index(s.r));
}

// ---- Printers list ----

enum {
    // The row sizes tie in with the window: 14 rows of 16 pixels make 224, the height of the
    // scrollbar, and both start at y 25, right below the header buttons.
    LIST_W = 700, LIST_H = 290, ID_SCROLL = 383, ID_NEW = 598, ID_REMOTE = 599, ID_PAPERS = 602, ID_EDIT = 600,
    ID_DELETE = 175, ROW_Y = 25, ROW_H = 16, ROWS = 14,
};

// State of the printers dialog, of which one can be open at a time. A null dlg means closed. The
// selection is an index into prt_list, not a screen row, and -1 stands for none; top is the index
// of the first row shown. Since sel is an index, it must be reset when entries move.
struct List {
    XwWin *dlg = nullptr;
    int sel = -1, top = 0;
} L;

void draw_check(int x, int y)
{
    XwSetColor(0x000000);
    // Two passes one pixel apart make the strokes two pixels thick. For a box at 21, 25 the first
    // pass goes from 24, 32 down to 27, 35 and up to 33, 29.
    for (int d = 0; d < 2; d++) {
        XwDrawLine(x + 3, y + 7 + d, x + 6, y + 10 + d);
        XwDrawLine(x + 6, y + 10 + d, x + 12, y + 4 + d);
    }
}

// Sets the buttons that work on the selected printer. Without a valid selection all three are off.
// A remote printer has no edit, and the system kinds cannot be deleted. list_edit and list_delete
// test the same conditions again before they act.
void list_enable()
{
    const int n = prt_list_count(prt_list);
    const bool any = L.sel >= 0 && L.sel < n;
    const char kind = any ? prt_list[L.sel].kind : 0;
    prt_dlg_enable(L.dlg, ID_EDIT, any && kind != CONN_REMOTE);
    prt_dlg_enable(L.dlg, ID_PAPERS, any);
    prt_dlg_enable(L.dlg, ID_DELETE, any && kind != CONN_SYSTEM && kind != CONN_MACOSX && kind != CONN_LINUX);
}

// Paints the visible rows, then updates the scrollbar and the buttons, so it is the one call
// needed after a change of list, selection or scroll position. While the dialog is closed it does
// nothing.
void list_draw()
{
    if (!L.dlg)
        return;
    const int n = prt_list_count(prt_list);
    // Keeps the last page full and takes care of a list that got shorter: with 20 printers top is
    // at most 6, with 14 or fewer it is 0.
    L.top = std::clamp(L.top, 0, std::max(0, n - ROWS));
    XwPush(L.dlg);
    for (int i = 0; i < ROWS; i++) {
        const int row = L.top + i, y = ROW_Y + i * ROW_H;
        if (row >= n) {
            // Rows past the end are painted white, or the text of a deleted last printer would
            // stay on the screen.
            XwFillRect(7, y, 670, ROW_H, 0xffffff);
            continue;
        }
        const PrinterRecord &r = prt_list[row];
        uint32_t bg = 0xffffff, fg = 0x000000;
        if (row == L.sel)
            bg = 0x000080, fg = 0xffffff;
        XwFillRect(7, y, 670, ROW_H, bg);
        // The mark means that the printer is shown, so it is drawn when hidden is not set. Its box
        // is painted white first, which keeps the black mark readable on the dark selected row.
        if (!r.hidden) {
            XwFillRect(21, y, 16, 16, 0xffffff);
            draw_check(21, y);
        }
        char text[200];
        prt_printer_label(&r, text, sizeof text);
        XwDrawText(XwFontNormal, 0, 53, y, 196, ROW_H, text, int(fg), -1);
        prt_conn_list_text(&r, text, sizeof text);
        XwDrawText(XwFontNormal, 0, 253, y, 420, ROW_H, text, int(fg), -1);
    }
    XwPop();
    // Gets top as clamped above, so the scrollbar comes back to the position really shown after
    // being moved too far.
    if (XwWin *sb = XwFindChild(L.dlg, ID_SCROLL))
        XwSetScrollRange(sb, 0, std::max(0, n - 1), 1, ROWS, L.top);
    list_enable();
}

// Back in front after a dialog of its own closed.
void list_raise()
{
    if (L.dlg)
        dpy_raise(L.dlg->native);
}

// For changes that must be kept at once. Selecting or scrolling needs only list_draw.
void list_changed()
{
    list_draw();
    prt_list_save();
}

void list_click(int x, int y)
{
    if (y < ROW_Y || y >= ROW_Y + ROWS * ROW_H)
        return;
    // Turns the pixel into a list index: with top at 3, a click at y 41 is one row down and gives
    // index 4.
    const int row = (y - ROW_Y) / ROW_H + L.top, n = prt_list_count(prt_list);
    // The check column toggles the printer without changing the selection. A click elsewhere
    // selects the row, and one below the last printer, in whatever column, clears the selection.
    if (row < n && x >= 22 && x <= 36) {
        prt_list[row].hidden = !prt_list[row].hidden;
        // Saved with the dialog's next change or its closing.
    } else {
        L.sel = row < n ? row : -1;
    }
    list_draw();
}

void list_new()
{
    L.sel = -1;
    // Tested before the dialog opens, so that the user does not fill in a printer that has no
    // place in the list.
    if (prt_list_count(prt_list) >= PRT_MAX_PRINTERS) {
        alert_box('e', msg_text(864), msg_text(52), nullptr);
        list_draw();
        return;
    }
    // A new printer starts as a copy of the first template. Nothing enters prt_list until the
    // dialog returned true and the append worked; otherwise the list is just redrawn, as the
    // selection was cleared.
    PrinterRecord r = prt_model_templates()[0];
    const bool ok = prt_printer_setup_dialog(msg_text(723), &r);
    list_raise();
    if (ok && prt_list_append(&r))
        list_changed();
    else
        list_draw();
}

void list_remote()
{
    L.sel = -1;
    if (prt_list_count(prt_list) >= PRT_MAX_PRINTERS) {
        alert_box('e', msg_text(864), msg_text(52), nullptr);
        list_draw();
        return;
    }
    // Starts from an all-zero record, since browsing copies a complete one over it on OK. From
    // here on the steps are those of list_new.
    PrinterRecord r{};
    const bool ok = prt_remote_printer_browse(&r);
    list_raise();
    if (ok && prt_list_append(&r))
        list_changed();
    else
        list_draw();
}

void list_edit()
{
    const int n = prt_list_count(prt_list);
    if (L.sel < 0 || L.sel >= n || prt_list[L.sel].kind == CONN_REMOTE)
        return;
    // The dialogs work on a copy, so a cancelled edit leaves the entry in prt_list as it was.
    PrinterRecord r = prt_list[L.sel];
    const char k = r.kind;
    // For the system kinds only the resolution can be changed here; others get the full setup.
    // That one is given L.sel as the printer's own place, or its unchanged name would be found in
    // the list and refused as taken.
    bool ok = k == CONN_SYSTEM || k == CONN_MACOSX || k == CONN_LINUX
                  ? prt_resolution_dialog(&r)
                  : prt_printer_setup_dialog(prt_dlg_field(r.name, sizeof r.name).c_str(), &r, L.sel);
    list_raise();
    if (ok)
        prt_list[L.sel] = r;
    if (ok)
        list_changed();
    else
        list_draw();
}

void list_delete()
{
    const int n = prt_list_count(prt_list);
    if (L.sel < 0 || L.sel >= n)
        return;
    const char k = prt_list[L.sel].kind;
    if (k == CONN_SYSTEM || k == CONN_MACOSX || k == CONN_LINUX)
        return;
    // The name is taken for the question while the entry still exists.
    const bool yes = delete_confirmed(prt_dlg_field(prt_list[L.sel].name, sizeof prt_list[L.sel].name));
    list_raise();
    if (!yes)
        return;
    prt_list_remove(L.sel);
    // The entries after the removed one have moved up, so the old index would now select a
    // different printer.
    L.sel = -1;
    list_changed();
}

} // namespace

// ---- Printers dialog ----

void prt_printers_dialog(int event)
{
    // Event 6 asks for a repaint and event 3 opens the dialog; others are ignored. A second
    // request to open while it is up does nothing, because its state is the single L.
    if (event == 6) {
        list_draw();
        return;
    }
    if (event != 3 || L.dlg)
        return;
    static const char *const none[] = {nullptr};
    (void)none;
    const XwWidgetDesc table[] = {
        {WK_BUTTON, "Menu", 0, 7, 7, 44, 18, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(113), 0, 51, 7, 200, 18, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, "Driver - Port", 0, 251, 7, 426, 18, ON, 0, 0, 0, 0, 0},
        {WK_SCROLLBAR, nullptr, ID_SCROLL, 677, 25, 16, 224, ON, 0, 0, 0, 1, ROWS},
        {WK_BUTTON, msg_text(723), ID_NEW, 5, -34, 120, 26, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(724), ID_REMOTE, 130, -34, 120, 26, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(726), ID_PAPERS, 255, -34, 120, 26, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(1005), ID_EDIT, 380, -34, 120, 26, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(115), ID_DELETE, -125, -34, 120, 26, ON, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    // Created before ui_lock(10), so the early return leaves no ui_lock(10) without its
    // ui_lock(11) at the end.
    XwWin *dlg = prt_dlg_centred(LIST_W, LIST_H, msg_text(MSG_PRINTERS));
    if (!dlg)
        return;
    ui_lock(10);
    L = List{};
    L.dlg = dlg;
    XwCreateWidgets(dlg, table, 0, 0);
    show(dlg, "printers dialog");
    list_draw();
    // A view of the shared current event, not a copy. Dialogs opened from this loop fetch events
    // of their own and change it, so nothing of e may be relied on after one of them returns.
    const XwEvent &e = XwCurrentEvent;
    for (bool open = true; open;) {
        int t = XwNextEvent(dlg);
        if (prt_dlg_closes(dlg, t))
            break;
        if (e.window != dlg)
            continue;
        switch (t) {
        case EV_EXPOSE: list_draw(); break;
        case EV_SELECT: list_click(e.x, e.y); break;
        case EV_VALUECHANGED:
        case EV_VALUECHANGING:
            if (e.id == ID_SCROLL) {
                // The value is taken as it comes; list_draw brings it into range.
                L.top = int(e.value);
                list_draw();
            }
            break;
        case EV_NOTIFY:
            switch (e.id) {
            case ID_NEW: list_new(); break;
            case ID_REMOTE: list_remote(); break;
            case ID_EDIT: list_edit(); break;
            case ID_PAPERS:
                // The paper dialog gets the entry in the list itself, not a copy, and returns no
                // result. The list is therefore redrawn and saved each time it closes.
                if (L.sel >= 0 && L.sel < prt_list_count(prt_list)) {
                    prt_paper_sizes_dialog(&prt_list[L.sel]);
                    list_raise();
                    list_changed();
                }
                break;
            case ID_DELETE: list_delete(); break;
            default: break;
            }
            break;
        default: break;
        }
    }
    // Cleared before the window goes, so that a repaint request from now on finds no dialog
    // instead of a destroyed window. It also lets the dialog be opened again.
    L = List{};
    XwDestroyWindow(dlg);
    // The hidden flags toggled last are kept too.
    prt_list_save();
    ui_lock(11);
    prt_host_threads_restart();
    app_trace("printers dialog closed");
}

// ---- Device setup ----

bool prt_printer_setup_dialog(const char *title, PrinterRecord *record, int self)
{
    Setup s;
    s.r = *record;
    const PrinterRecord *templates = prt_model_templates();
    for (int i = 0; i < PRT_MODEL_TEMPLATE_COUNT; i++)
        s.templates.push_back(templates[i].name);
    s.templates.push_back(nullptr);
    for (int i = 0; i < PRT_DRIVER_COUNT; i++)
        s.drivers.push_back(prt_driver_table[i].name);
    s.drivers.push_back(nullptr);
    s.models.push_back(nullptr);
    // Needed before the window is built, since the popup button is created with a pointer to the
    // finished menu. The models can wait until the combo exists, which is why their list holds
    // just the terminator so far.
    setup_menu(s);
    const std::string name = prt_dlg_field(s.r.name, sizeof s.r.name);
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(62), 0, 0, 0, 60, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, s.templates.data(), ID_NAME, 65, 0, 320, 24, ON | WF_ALT2, -1, 0, 0, 0, 0},
        {WK_LABEL, "Driver", 0, 0, 28, 60, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, s.drivers.data(), ID_DRIVER, 65, 28, 130, 24, ON, driver_index(s.r), 0, 0, 0, 0},
        {WK_COMBOBOX, s.models.data(), ID_MODEL, 200, 28, 110, 24, ON, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_DPI, 315, 28, 45, 24, ON, 0, 0, 0, 0, 0},
        {WK_LABEL, "dpi", 0, 362, 28, 25, 24, ON | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(727), ID_CONN_LABEL, 0, 56, 64, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_LABEL, "IP addr", ID_NET_LABEL, 0, 84, 60, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_NET, 65, 84, 320, 24, ON, 0, 0, 0, 0, 0},
        {WK_LABEL, "Cmd", ID_CMD_LABEL, 0, 84, 60, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_CMD, 65, 84, 320, 24, ON, 0, 0, 0, 0, 0},
        {WK_LABEL, "Dir", ID_DIR_LABEL, 0, 84, 60, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_DIR, 65, 84, 320, 24, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(52), ID_OK, -175, -30, 80, 26, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(41), ID_CANCEL, -90, -30, 80, 26, ON, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    s.dlg = prt_dlg_centred(400, 160, title);
    if (!s.dlg)
        return false;
    XwCreateWidgets(s.dlg, table, 5, 5);
    XwCreateButton(s.dlg, "", ID_CONN, 70, 61, 200, 24, ON | WF_POPUP, intptr_t(s.conn.data()));
    if (XwWin *w = XwFindChild(s.dlg, ID_NAME))
        XwSetText(w, name.c_str());
    // A driver whose port mask is exactly 1 is put on file output, whatever connection the record
    // came with. Done before setup_show, so that the folder field is the one that appears.
    if (const PrinterDriverDesc *d = driver_of(s.r); d && d->port_mask == 1 && s.r.kind != CONN_FILE)
        prt_conn_item_apply(&s.r, PRT_CONN_FILE);
    setup_models(s);
    setup_show(s);
    show(s.dlg, "printer setup");
    bool ok = false;
    const XwEvent &e = XwCurrentEvent;
    for (bool open = true; open;) {
        int t = XwNextEvent(s.dlg);
        if (prt_dlg_closes(s.dlg, t))
            break;
        if (e.window != s.dlg)
            continue;
        if (t == EV_TEXTCHANGED) {
            // Shown again only when all texts were stored. Otherwise setup_show would replace the
            // text that is too long with the old value, and the user could not shorten it.
            if (setup_read(s))
                setup_show(s);
            continue;
        }
        if (t != EV_NOTIFY)
            continue;
        switch (e.id) {
        case ID_NAME: {
            const int k = XwGetValue(XwFindChild(s.dlg, ID_NAME));
            if (k >= 0 && k < PRT_MODEL_TEMPLATE_COUNT) {
                // Choosing a template replaces the whole working copy, so connection, resolution
                // and model typed or chosen before are gone. The driver combo, menu, models and
                // fields below are then all refreshed from the new record.
                s.r = templates[k];
                if (const PrinterDriverDesc *d = driver_of(s.r); d && d->port_mask == 1 && s.r.kind != CONN_FILE)
                    prt_conn_item_apply(&s.r, PRT_CONN_FILE);
                if (XwWin *w = XwFindChild(s.dlg, ID_NAME))
                    XwSetText(w, prt_dlg_field(s.r.name, sizeof s.r.name).c_str());
                setup_driver_combo(s);
                setup_menu(s);
                // setup_menu may have given the menu new storage, and the button still holds the
                // old address.
                if (XwWin *b = XwFindChild(s.dlg, ID_CONN))
                    b->range = s.conn.data();
                setup_models(s);
                setup_show(s);
            }
            break;
        }
        case ID_DRIVER: {
            const int k = XwGetValue(XwFindChild(s.dlg, ID_DRIVER));
            if (k >= 0 && k < PRT_DRIVER_COUNT) {
                // Typed texts go into the record first, because setup_show writes the fields from
                // the record at the end.
                setup_read(s);
                prt_setup_choose_driver(&s.r, &prt_driver_table[k]);
                // The model belonged to the previous driver. With the name cleared, setup_models
                // begins the new driver's list at its first entry unless a name matches.
                memset(s.r.model, 0, sizeof s.r.model);
                setup_menu(s);
                if (XwWin *b = XwFindChild(s.dlg, ID_CONN))
                    b->range = s.conn.data();
                setup_models(s);
                setup_show(s);
            }
            break;
        }
        // Nothing to do yet: the combo itself holds the choice, and OK reads it from there.
        case ID_MODEL: break;
        case ID_OK:
            // The tests run left to right and stop at the first that fails, so at most one message
            // comes up and the dialog stays open with the texts as typed. The folder question
            // comes last, so it is asked only when nothing else stands in the way.
            if (!prt_setup_ok_enabled(&s.r) || !setup_texts_fit(s) || !setup_name_free(s, self) ||
                !setup_folder_kept(s))
                break;
            setup_read(s);
            {
                memset(s.r.model, 0, sizeof s.r.model);
                const int k = XwGetValue(XwFindChild(s.dlg, ID_MODEL));
                // The last entry is the terminator, so with two models the size is 3 and k may be
                // 0 or 1. For a driver without models nothing is copied and the model stays empty.
                if (k >= 0 && k + 1 < int(s.models.size()))
                    copy_text(s.r.model, sizeof s.r.model, s.models[size_t(k)]);
            }
            ok = true;
            open = false;
            break;
        case ID_CANCEL: open = false; break;
        default:
            // Ids in this range are picks from the connection menu, for example 0x5010 for the
            // first parallel port. The new kind can change which field is visible, so the typed
            // texts are stored before and the fields shown again after.
            if (e.id >= 0x4000 && e.id < 0x6000) {
                setup_read(s);
                prt_conn_item_apply(&s.r, e.id);
                setup_show(s);
            }
            break;
        }
    }
    // The popup's menu is ours: the button must not free it.
    if (XwWin *b = XwFindChild(s.dlg, ID_CONN))
        b->range = nullptr;
    XwDestroyWindow(s.dlg);
    if (ok)
        *record = s.r;
    return ok;
}

// ---- Printers of a print server ----

namespace {

// A search of a host's printers runs on a thread of its own, so that the dialog repaints and
// takes Cancel while the name service and the host answer. A search the dialog stopped
// waiting for (a new Return, OK, Cancel) is dropped: its thread then only ends.
struct BrowseSearch {
    std::mutex lock;
    std::atomic<bool> dropped{false};
    bool done = false; // result in
    DpyWindow dialog = 0;
    std::string host;
    std::vector<PrinterRecord> list; // the printers list as it was at the Return
    PrtBrowseResult result;
};

// Id of the event posted when a search is done; the browse loop sees it as EV_MENUSELECT with this
// id.
enum { ID_SEARCHED = 0x7E01 };
// Number of search threads not yet ended, dropped ones included. prt_remote_searches_running
// reports it.
std::atomic<int> browse_searches{0};

void browse_search_thread(void *arg)
{
    // The start routine passes one untyped pointer, so the shared_ptr travels in a small heap
    // object. The thread takes its share out of it and deletes the carrier.
    auto *held = static_cast<std::shared_ptr<BrowseSearch> *>(arg);
    std::shared_ptr<BrowseSearch> s = std::move(*held);
    delete held;
    PrtBrowseResult r;
    // The long part runs without the lock, so the dialog can drop the search meanwhile without
    // waiting for the host to answer.
    prt_browse_search(s->host.c_str(), s->list, &r, &s->dropped);
    {
        std::lock_guard<std::mutex> g(s->lock);
        s->result = std::move(r);
        s->done = true;
        // Posted under the lock: a dropped search never reaches a window that may be gone.
        if (!s->dropped)
            dpy_post(s->dialog, DPY_COMMAND, ID_SEARCHED, 0);
    }
    // The thread's share goes before the count falls, so a count of zero also means that no search
    // thread still holds a search.
    s.reset();
    browse_searches.fetch_sub(1);
}

std::shared_ptr<BrowseSearch> browse_search_start(XwWin *dlg, const std::string &host)
{
    auto s = std::make_shared<BrowseSearch>();
    s->dialog = dlg->native;
    s->host = host;
    // A snapshot, so that the thread does not read prt_list while the dialogs may be changing it.
    s->list.assign(prt_list, prt_list + prt_list_count(prt_list));
    // Counted before the start: a quick thread could otherwise subtract its one before it was
    // added. A failed start takes it back.
    browse_searches.fetch_add(1);
    auto *held = new std::shared_ptr<BrowseSearch>(s);
    // Once the thread runs, the carrier is the thread's to delete; only when it could not be
    // started is it deleted here.
    if (sys_start_thread(browse_search_thread, held) == -1) {
        delete held;
        browse_searches.fetch_sub(1);
        return nullptr;
    }
    return s;
}

void browse_search_drop(std::shared_ptr<BrowseSearch> &s)
{
    if (!s)
        return;
    std::lock_guard<std::mutex> g(s->lock);
    // Set under the lock that the thread holds while it posts. The thread has either posted
    // already or will see the flag and not post.
    s->dropped = true;
    s.reset();
}

} // namespace

int prt_remote_searches_running() { return browse_searches.load(); }

// Lets the user name a host, searches it in the background and copies the chosen printer to the
// record on OK. The found records, their names and the list items keep the same order, so a list
// row is also an index into found. At most one search is current; a new Return replaces it.
bool prt_remote_printer_browse(PrinterRecord *record)
{
    enum { ID_HOST = 614, ID_LIST = 601 };
    static const char *const empty[] = {nullptr};
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(728), 0, 5, 5, 250, 20, ON | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_HOST, 5, 25, 250, 24, ON, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(725), 0, 5, 53, 250, 20, ON | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_LISTBOX, empty, ID_LIST, 5, 73, 250, 150, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(52), ID_OK, -175, -30, 80, 26, ON | WF_GREYED, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(41), ID_CANCEL, -90, -30, 80, 26, ON, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwWin *dlg = prt_dlg_centred(260, 260, msg_text(724));
    if (!dlg)
        return false;
    XwCreateWidgets(dlg, table, 0, 0);
    XwSetFocus(XwFindChild(dlg, ID_HOST));
    show(dlg, "remote browse");
    std::vector<PrinterRecord> found;
    std::vector<std::string> names;
    std::vector<const char *> items{nullptr};
    std::shared_ptr<BrowseSearch> search;
    bool ok = false;
    const XwEvent &e = XwCurrentEvent;
    for (bool open = true; open;) {
        int t = XwNextEvent(dlg);
        if (prt_dlg_closes(dlg, t))
            break;
        if (e.window != dlg)
            continue;
        if (t == EV_TEXTCHANGED && e.id == ID_HOST && e.extra != XW_TEXT_LEFT) { // a search only on Return
            // The old result goes before the new host is even tested, with OK switched off, so
            // printers of the previous host cannot be chosen under the new name.
            found.clear();
            names.clear();
            items.assign(1, nullptr);
            XwSetText(XwFindChild(dlg, ID_LIST), items.data());
            prt_dlg_enable(dlg, ID_OK, false);
            // Done before the length test, so that a host name that is refused does not leave the
            // previous search running towards this list.
            browse_search_drop(search);
            const std::string host = prt_dlg_text(dlg, ID_HOST);
            if (!prt_dlg_fits(dlg, msg_text(728), host, sizeof record->device))
                continue;
            search = browse_search_start(dlg, host);
            if (!search) { // an empty list would read as a server without printers
                alert_box('e', XwNoThreadText(msg_text(725)).c_str(), msg_text(52), nullptr);
                continue;
            }
            app_trace("remote search started");
            continue;
        }
        if (t == EV_MENUSELECT && e.id == ID_SEARCHED) {
            PrtBrowseResult r;
            std::string host;
            {
                // The news of a search dropped after it posted may come in after a new one began.
                if (!search)
                    continue;
                std::lock_guard<std::mutex> g(search->lock);
                // A search that is not done did not send this event: it came from an earlier one,
                // and the current one will post its own. Should the current one be done by now,
                // its result is taken here and its own event finds no search later.
                if (!search->done)
                    continue;
                r = std::move(search->result);
                host = search->host.empty() ? "localhost" : search->host;
            }
            // Let go only after the block, because the guard in it still has to unlock the mutex
            // that lives in the search.
            search.reset();
            found = std::move(r.found);
            for (const PrinterRecord &p : found)
                names.push_back(prt_dlg_field(p.name, sizeof p.name));
            // The names are complete at this point; pointers taken while they were still being
            // added could be left dangling when the vector grew.
            items.clear();
            for (const std::string &n : names)
                items.push_back(n.c_str());
            items.push_back(nullptr);
            XwSetText(XwFindChild(dlg, ID_LIST), items.data());
            app_trace("remote printers %d", int(found.size()));
            // A host whose printers are all in the list already would only add them twice.
            if (found.empty() && r.listed > 0) {
                char text[200];
                const char *f = msg_format(MSG_HOST_LISTED, "The printers of %s are already in the list");
                snprintf(text, sizeof text, f, host.c_str());
                alert_box('i', text, msg_text(52), nullptr);
            }
            continue;
        }
        if (t != EV_NOTIFY)
            continue;
        switch (e.id) {
        case ID_LIST:
            prt_dlg_enable(dlg, ID_OK, e.value >= 0 && e.value < int(found.size()));
            app_trace("remote printer chosen %d", int(e.value));
            break;
        case ID_OK: {
            const int k = XwGetValue(XwFindChild(dlg, ID_LIST));
            if (k >= 0 && k < int(found.size())) {
                // It keeps its name: one the list has already would be two printers of one
                // name and one folder of profiles. The user is told, and may choose another.
                const std::string name = prt_dlg_field(found[size_t(k)].name, sizeof record->name);
                // The -1 excludes no entry from the test, as the printer is not in the list yet.
                // On a clash the dialog stays open with its list, and the record is not written.
                if (!prt_name_free(prt_list, name.c_str(), -1)) {
                    alert_box('e', prt_remote_name_taken_text(name.c_str()).c_str(), msg_text(52), nullptr);
                    dpy_raise(dlg->native);
                    break;
                }
                *record = found[size_t(k)];
                ok = true;
                open = false;
            }
            break;
        }
        case ID_CANCEL: open = false; break;
        default: break;
        }
    }
    // Before the window is destroyed, so that the thread can no longer post to it. The thread
    // itself is not waited for.
    browse_search_drop(search);
    XwDestroyWindow(dlg);
    return ok;
}

// ---- Resolution ----

bool prt_resolution_dialog(PrinterRecord *record)
{
    char dpi[16];
    snprintf(dpi, sizeof dpi, "%d", record->dpi);
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(66), 0, 5, 5, 100, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, dpi, ID_DPI, 110, 5, 60, 24, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(52), ID_OK, -170, -32, 80, 26, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(41), ID_CANCEL, -85, -32, 80, 26, ON, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwWin *dlg = prt_dlg_centred(180, 70, msg_text(66));
    if (!dlg)
        return false;
    XwCreateWidgets(dlg, table, 0, 0);
    show(dlg, "resolution dialog");
    bool ok = false;
    const XwEvent &e = XwCurrentEvent;
    for (bool open = true; open;) {
        int t = XwNextEvent(dlg);
        if (prt_dlg_closes(dlg, t))
            break;
        if (e.window != dlg || t != EV_NOTIFY)
            continue;
        if (e.id == ID_OK) {
            const int v = typed_number(dlg, ID_DPI);
            if (v > 0) {
                record->dpi = uint16_t(v);
                ok = true;
            }
            open = false;
        } else if (e.id == ID_CANCEL) {
            open = false;
        }
    }
    XwDestroyWindow(dlg);
    return ok;
}

// ---- Paper sizes ----

void prt_paper_sizes_dialog(PrinterRecord *record)
{
    enum { ID_PAPERLIST = 602, ID_PNEW = 314, ID_PEDIT = 310, ID_PDELETE = 175 };
    const char k = record->kind;
    const bool system = k == CONN_SYSTEM || k == CONN_MACOSX || k == CONN_LINUX;
    const bool fixed = system || k == CONN_REMOTE;
    // Called before the first fill, so that the list shows the papers it leaves in the record.
    if (system)
        prt_windows_paper_list(record);
    std::vector<std::string> lines;
    std::vector<const char *> items;
    auto fill = [&] {
        lines.clear();
        items.clear();
        // The papers in use lie together at the front and the first empty name ends them. A line's
        // index is therefore also the paper's index in the record, which Edit and Delete rely on.
        // A line reads like 'A4' [210 x 297 mm].
        for (const PaperSize &p : record->papers) {
            if (!p.name[0])
                break;
            char line[120];
            snprintf(line, sizeof line, "'%s' [%d x %d mm]", prt_dlg_field(p.name, sizeof p.name).c_str(), p.width, p.height);
            lines.push_back(line);
        }
        // In a loop of its own, after the last line was added, because growing the vector can move
        // the strings.
        for (const std::string &l : lines)
            items.push_back(l.c_str());
        items.push_back(nullptr);
    };
    fill();
    const XwWidgetDesc table[] = {
        {WK_LISTBOX, items.data(), ID_PAPERLIST, 5, 5, 350, 160, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(474), ID_PNEW, 5, -30, 80, 26, fixed ? ON | WF_GREYED : ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(1005), ID_PEDIT, 90, -30, 80, 26, ON | WF_GREYED, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(115), ID_PDELETE, -85, -30, 80, 26, ON | WF_GREYED, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwWin *dlg = prt_dlg_centred(360, 200, msg_text(726));
    if (!dlg)
        return;
    XwCreateWidgets(dlg, table, 0, 0);
    show(dlg, "paper sizes dialog");
    int sel = -1;
    // After a change the old item pointers are no longer valid, so the list box gets the new ones
    // at once. Indexes may have shifted too, so the selection is dropped and the buttons that need
    // one are switched off.
    auto refresh = [&] {
        fill();
        XwSetText(XwFindChild(dlg, ID_PAPERLIST), items.data());
        sel = -1;
        prt_dlg_enable(dlg, ID_PEDIT, false);
        prt_dlg_enable(dlg, ID_PDELETE, false);
    };
    const XwEvent &e = XwCurrentEvent;
    for (bool open = true; open;) {
        int t = XwNextEvent(dlg);
        if (prt_dlg_closes(dlg, t))
            break;
        if (e.window != dlg || t != EV_NOTIFY)
            continue;
        switch (e.id) {
        case ID_PAPERLIST:
            sel = e.value >= 0 && e.value < int(lines.size()) ? int(e.value) : -1;
            prt_dlg_enable(dlg, ID_PEDIT, sel >= 0 && !fixed);
            prt_dlg_enable(dlg, ID_PDELETE, sel >= 0 && !fixed);
            break;
        case ID_PNEW: {
            if (fixed)
                break;
            char name[40];
            snprintf(name, sizeof name, "%s", msg_text(862));
            // Size offered for a new paper, in millimetres; the user can type over it.
            int w = 180, h = 280;
            if (prt_paper_size_dialog(name, &w, &h)) {
                // The add can fail, and then the record gets no new paper; the user is told and
                // the list is refreshed all the same.
                if (!prt_paper_add(record, name, w, h))
                    alert_box('e', msg_text(865), msg_text(52), nullptr);
                refresh();
            }
            break;
        }
        case ID_PEDIT: {
            if (fixed || sel < 0)
                break;
            PaperSize &p = record->papers[sel];
            char name[40];
            // The name is edited in a separate buffer, so Cancel leaves the paper as it was.
            copy_text(name, sizeof name, prt_dlg_field(p.name, sizeof p.name).c_str());
            int w = p.width, h = p.height;
            if (prt_paper_size_dialog(name, &w, &h)) {
                // Cleared first, so that a shorter new name leaves no letters of the old one
                // behind it.
                memset(p.name, 0, sizeof p.name);
                copy_text(p.name, sizeof p.name, name);
                // The paper dialog returns sizes between 1 and 65535, so the casts lose nothing.
                p.width = uint16_t(w);
                p.height = uint16_t(h);
                refresh();
            }
            break;
        }
        case ID_PDELETE:
            if (fixed || sel < 0)
                break;
            if (delete_confirmed(prt_dlg_field(record->papers[sel].name, sizeof record->papers[sel].name))) {
                prt_paper_remove(record, sel);
                refresh();
            }
            break;
        default: break;
        }
    }
    XwDestroyWindow(dlg);
}

// Edits one paper through its arguments: they give the starting values and are written only when
// OK is accepted. The name buffer must hold at least sizeof(PaperSize::name) bytes, as that is the
// limit used for storing.
bool prt_paper_size_dialog(char *name, int *width, int *height)
{
    enum { ID_PNAME = 411, ID_PW = 368, ID_PH = 369 };
    static const char *const presets[] = {"A4: 210x297",  "A3: 297x420",  "A2: 420x594",  "A1: 594x840",
                                          "A0: 840x1188", "A4R: 297x210", "A3R: 420x297", "A2R: 594x420",
                                          "A1R: 840x594", "A0R: 1188x840", nullptr};
    char w[16], h[16];
    snprintf(w, sizeof w, "%d", *width);
    snprintf(h, sizeof h, "%d", *height);
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(62), 0, 5, 5, 60, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, presets, ID_PNAME, 70, 5, 185, 24, ON | WF_ALT2, -1, 0, 0, 0, 0},
        {WK_LABEL, msg_text(67), 0, 5, 33, 60, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, w, ID_PW, 70, 33, 50, 24, ON, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, h, ID_PH, 125, 33, 50, 24, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(52), ID_OK, -170, -30, 80, 26, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(41), ID_CANCEL, -85, -30, 80, 26, ON, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwWin *dlg = prt_dlg_centred(260, 95, msg_text(726));
    if (!dlg)
        return false;
    XwCreateWidgets(dlg, table, 0, 0);
    XwSetText(XwFindChild(dlg, ID_PNAME), name);
    show(dlg, "paper dialog");
    // OK needs a name and both sizes above 0. It is worked out from the widgets each time, so it
    // follows typing as well as a chosen preset.
    auto complete = [&] {
        return !prt_dlg_text(dlg, ID_PNAME).empty() && typed_number(dlg, ID_PW) > 0 && typed_number(dlg, ID_PH) > 0;
    };
    prt_dlg_enable(dlg, ID_OK, complete());
    bool ok = false;
    const XwEvent &e = XwCurrentEvent;
    for (bool open = true; open;) {
        int t = XwNextEvent(dlg);
        if (prt_dlg_closes(dlg, t))
            break;
        if (e.window != dlg)
            continue;
        if (t == EV_NOTIFY && e.id == ID_PNAME) {
            const int k = XwGetValue(XwFindChild(dlg, ID_PNAME));
            int pw, ph;
            // The limit of 10 keeps out the null that ends the presets. Choosing "A4R: 297x210"
            // gives the name "A4R", the part before the colon, with 297 as width and 210 as
            // height.
            if (k >= 0 && k < 10 && prt_paper_parse(presets[k], &pw, &ph)) {
                std::string n = presets[k];
                XwSetText(XwFindChild(dlg, ID_PNAME), n.substr(0, n.find(':')).c_str());
                snprintf(w, sizeof w, "%d", pw);
                snprintf(h, sizeof h, "%d", ph);
                XwSetText(XwFindChild(dlg, ID_PW), w);
                XwSetText(XwFindChild(dlg, ID_PH), h);
            }
        } else if (t == EV_NOTIFY && e.id == ID_OK) {
            const std::string typed = prt_dlg_text(dlg, ID_PNAME);
            // A name too long for its field keeps the dialog open with the text as typed, so the
            // user can shorten it.
            if (complete() && prt_dlg_fits(dlg, msg_text(62), typed, sizeof(PaperSize::name))) {
                prt_text_store(name, sizeof(PaperSize::name), typed.c_str());
                *width = typed_number(dlg, ID_PW);
                *height = typed_number(dlg, ID_PH);
                ok = true;
                open = false;
            }
        } else if (t == EV_NOTIFY && e.id == ID_CANCEL) {
            open = false;
        }
        // Runs after each event of this window that gets this far, so OK switches on or off as the
        // fields are filled or emptied.
        prt_dlg_enable(dlg, ID_OK, complete());
    }
    XwDestroyWindow(dlg);
    return ok;
}
