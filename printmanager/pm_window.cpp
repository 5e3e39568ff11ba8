// The printer manager's main window: printer, paper and profile choice, the layout fields,
// the queue of every print server, and start-up and quitting.
#include "printmanager/printmgr.h"

#include "libs/base/bytes.h"
#include "libs/base/fileio.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "platform/ufx/ufx.h"
#include "platform/ufx/ufx_dialog.h"
#include "varonte/printing/printer_setup.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

// Runs the main window: it builds the controls, turns edits into changes of the shared pm state,
// and shows that state again in the fields, the preview and the queue. Start-up loads the settings
// and the printer list, creates the windows and then hands control to the event loop, which comes
// back through printmgr_event. Control events go on to notify or text_changed, while three timers
// poll the print servers, take in replies and finish requests. Hosts are thus dealt with in small
// steps between user events, and quitting first stops the timers and then waits a limited time for
// what is still under way.
PmState pm;
std::string pm_program_dir;

// A folder set in pm_program_dir takes precedence over the system's program folder. The message
// texts and the print daemon are both looked up from here.
std::string printmgr_program_dir()
{
    return pm_program_dir.empty() ? std::string(sys_special_folder(SYS_FOLDER_PROGRAM)) : pm_program_dir;
}
XwWin *pm_main_win = nullptr;
extern bool pm_job_ended;

static const char app_title[] = "Varonte III Printer Manager Version 9.82";

// These numbers tie a control to its cases in notify and text_changed. The grid chooser finds the
// tiles field by the literal 8, so ID_TILES cannot change alone. Labels count up from ID_LABELS,
// which must therefore stay above the other ids.
enum {
    ID_PRINTER = 1, ID_PAPER = 2, ID_IMAGE = 7, ID_TILES = 8, ID_COPIES = 9, ID_GAP_X = 10, ID_GAP_Y = 11,
    ID_CUSTOM_W = 12, ID_CUSTOM_H = 13, ID_AREA_W = 14, ID_AREA_H = 15, ID_SIZE_MODE = 16, ID_CAPTION_ON = 17,
    ID_CAPTION = 18, ID_CHIPS_ON = 19, ID_CHIP_W = 20, ID_CHIP_H = 21, ID_CHIPS_INSIDE = 22, ID_CHIP_LABELS = 23,
    ID_PRINT = 26, ID_CHOOSE = 34, ID_RASTER = 37, ID_SCROLL = 47, ID_HOLD = 48, ID_RELEASE = 49, ID_DELETE = 50,
    ID_PROFILE = 126, ID_STEP_X = 128, ID_STEP_Y = 129, ID_LABELS = 200,
};
// The queue shows lines of LINE_H pixels from QUEUE_Y + 2 down. MIN_W and MIN_H keep the areas
// computed by subtraction from the window's size positive.
enum { QUEUE_X = 5, QUEUE_Y = 270, QUEUE_W = 480, LINE_H = 16, MIN_W = 772, MIN_H = 389 };
// How long quitting waits for the submissions under way to be given up.
enum { QUIT_SUBMIT_MS = 5000 };

// True while the caption field is being edited: the legend of caption codes then takes the place
// of the preview.
static bool legend_shown = false;

// ---- settings and printer list ---------------------------------------------------------

void printmgr_load_prefs()
{
    // A settings file that is missing or cannot be read counts as 0 bytes, and prefs_read still
    // gets to fill pm.prefs from that.
    uint8_t buf[PREFS_SIZE];
    long n = file_read_prefix(prefs_path().c_str(), buf, sizeof buf);
    prefs_read(buf, n > 0 ? size_t(n) : 0, &pm.prefs);
    copy_text(pm.open_folder, sizeof pm.open_folder, pm.prefs.open_folder);
    // The table is allocated once and cleared on later loads, so pm.printer, which points into it,
    // keeps pointing at valid memory.
    if (!pm.printers)
        pm.printers = static_cast<PrinterRecord *>(calloc(PRT_MAX_PRINTERS, sizeof(PrinterRecord)));
    memset(pm.printers, 0, PRT_MAX_PRINTERS * sizeof(PrinterRecord));
    pm.printer_count = 0;
    std::vector<uint8_t> list;
    // The list is taken when it has its full size and begins with JOB_MARK. In other cases the
    // table stays cleared with a count of 0, and so it does in count when the parser returns a
    // negative number.
    if (file_read_all(prt_list_path().c_str(), PRINTER_LIST_SIZE + 1, &list) && list.size() >= PRINTER_LIST_SIZE &&
        list[0] == JOB_MARK) {
        int n_printers = prt_list_parse(list.data(), PRINTER_LIST_SIZE, pm.printers);
        pm.printer_count = n_printers > 0 ? n_printers : 0;
    }
}

void printmgr_save_prefs()
{
    // The folder is kept only when it fits whole; a cut folder would name another.
    if (strlen(pm.open_folder) < sizeof pm.prefs.open_folder)
        copy_text(pm.prefs.open_folder, sizeof pm.prefs.open_folder, pm.open_folder);
    uint8_t buf[PREFS_SIZE];
    prefs_write(&pm.prefs, buf);
    std::string folder = std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte";
    sys_mkdir(folder.c_str());
    file_write_atomic(prefs_path().c_str(), buf, sizeof buf);
}

void printmgr_message(const char *text)
{
    XwMessageBox('!', "Varonte III Printer Interface", text, msg_text(250), nullptr);
}

// Set once quitting began: a second close while requests are waited for is not a second quit.
static bool quitting = false;
static void queue_timers_stop();

[[noreturn]] void printmgr_quit(int code)
{
    // Set before anything that waits, because a close event handled meanwhile would otherwise
    // start a second quit from within the first.
    quitting = true;
    printmgr_save_prefs();
    // A print still being sent is given up, a settling left to its host. Requests on their way
    // to a host get the time one may take; the user is told of those not done. The queue is no
    // longer polled meanwhile.
    queue_timers_stop();
    printmgr_give_up_submissions(QUIT_SUBMIT_MS);
    int connect_ms = 0, reply_ms = 0;
    net_get_timeouts(&connect_ms, &reply_ms);
    // The wait allows one connection and two replies: with 3000 ms to connect and 5000 ms to reply
    // it is 13000 ms.
    printmgr_requests_quit(connect_ms + 2 * reply_ms);
    XwQuitApp();
    // Done after the requests have had their time, since they may still need their connections.
    // The loop begins at slot 1 and leaves slot 0 alone; a negative socket is not open.
    for (int i = 1; i < pm.slot_count; i++)
        if (pm.slots[i].socket >= 0)
            net_close(pm.slots[i].socket);
    exit(code);
}

// ---- widgets ----------------------------------------------------------------------------

static XwWin *child(int id)
{
    // Gives null before the main window exists, which lets the helpers below be called early and
    // do nothing.
    return pm_main_win ? XwFindChild(pm_main_win, id) : nullptr;
}

static void set_field(int id, int value)
{
    if (XwWin *w = child(id)) {
        char t[16];
        snprintf(t, sizeof t, "%d", value);
        XwSetText(w, t);
    }
}

static int get_field(int id, int lo, int hi)
{
    // A missing control reads as empty text. Callers cast the result to narrow types such as
    // uint8_t and rely on printmgr_field_number keeping it between lo and hi.
    char t[XW_TEXT_SIZE] = {};
    if (XwWin *w = child(id))
        XwGetText(w, t);
    return printmgr_field_number(t, lo, hi);
}

static void enable(int id, bool on)
{
    if (XwWin *w = child(id))
        XwEnableWindow(w, on);
}

// Item lists of the combos live as long as the combos show them.
static std::vector<std::string> printer_texts, paper_texts, profile_texts;
static std::vector<const char *> printer_items, paper_items, profile_items;

// The pointers borrow the strings in texts, so the texts must be complete before this call: a
// later push could move them and leave the combo with dangling pointers. The null at the end marks
// the end of the list.
static const char *const *items_of(const std::vector<std::string> &texts, std::vector<const char *> *items)
{
    items->clear();
    for (const std::string &t : texts)
        items->push_back(t.c_str());
    items->push_back(nullptr);
    return items->data();
}

// The window never waits on a host: connections under way and replies on their way are taken
// in by timer 2 of the main window, the ends of queue actions and submissions by timer 3.
enum { TIMER_POLL = 1, TIMER_REPLIES = 2, TIMER_REQUESTS = 3, POLL_MS = 5000, REPLIES_MS = 50, REQUESTS_MS = 100 };

// An interval of 0 stops a timer.
static void queue_timers_stop()
{
    if (pm_main_win)
        for (int t : {TIMER_POLL, TIMER_REPLIES, TIMER_REQUESTS})
            XwSetTimer(pm_main_win, t, 0);
}

static void start_collecting()
{
    // Started whenever replies are pending; replies_came stops it again once none is awaited.
    // Calling it while the timer runs just sets the same interval.
    if (pm_main_win)
        XwSetTimer(pm_main_win, TIMER_REPLIES, REPLIES_MS);
}

// Rebuilds the printer, profile and paper lists from pm.prefs.printer_index and makes pm.printer,
// pm.folder_key and the paper size of the layout follow. Handlers store the new index or name
// first and then call this, which also puts an index out of range back to 0. It does not redraw
// the preview.
void printmgr_select_printer()
{
    printer_texts.clear();
    for (int i = 0; i < pm.printer_count; i++) {
        char label[200];
        prt_printer_label(&pm.printers[i], label, sizeof label);
        printer_texts.emplace_back(label);
    }
    // The stored index may come from a longer list. It has to be corrected before it is used to
    // index the table below.
    if (pm.prefs.printer_index >= pm.printer_count)
        pm.prefs.printer_index = 0;
    paper_texts.clear();
    profile_texts.clear();
    pm.profile_count = 0;
    // Without printers pm.printer is null, which printmgr_build_job and the paper and profile
    // handlers test for. The combos still get their empty lists, because the texts they showed
    // have just been cleared.
    if (pm.printer_count == 0) {
        pm.printer = nullptr;
        pm.layout.paper_w = pm.layout.paper_h = 0;
        if (XwWin *w = child(ID_PRINTER))
            XwSetText(w, items_of(printer_texts, &printer_items));
        if (XwWin *w = child(ID_PAPER))
            XwSetText(w, items_of(paper_texts, &paper_items));
        if (XwWin *w = child(ID_PROFILE))
            XwSetText(w, items_of(profile_texts, &profile_items));
        enable(ID_CHOOSE, false);
        return;
    }
    PrinterRecord *pr = &pm.printers[pm.prefs.printer_index];
    pm.printer = pr;
    prt_folder_key(pr, pm.folder_key);
    int slot = printmgr_slot_of_printer(pr);
    bool listed = false;
    // A printer without a server slot keeps an empty profile list and a disabled profile combo.
    if (slot >= 0) {
        // A host that has not answered yet fills the list when its reply comes in.
        int n = printmgr_profile_list(slot, pm.folder_key, pm.profiles, PM_MAX_PROFILES);
        // A negative count means there is no list yet, while 0 is a list without entries. Both
        // show nothing, but just the second enables the combo.
        listed = n >= 0;
        pm.profile_count = std::max(n, 0);
        if (printmgr_replies_pending())
            start_collecting();
    }
    int chosen = 0;
    for (int i = 0; i < pm.profile_count; i++) {
        DirEntry &e = pm.profiles[i];
        // The name is ended by force before it is used as a string, since a name that fills its
        // field may have no terminator.
        e.name[sizeof e.name - 1] = 0;
        std::string item = e.name;
        // A time of 0 means no date. Otherwise the local date follows the name, as in "
        // (05/03/24)" for 5 March 2024.
        if (e.time) {
            time_t t = time_t(e.time);
            struct tm lt;
            char date[40];
            if (localtime_r(&t, &lt) && strftime(date, sizeof date, "   (%d/%m/%y)", &lt))
                item += date;
        }
        profile_texts.push_back(item);
        if (strncmp(e.name, pr->profile, sizeof pr->profile) == 0)
            chosen = i;
    }
    // The printer takes the name the combo is about to show: the one it had when the list contains
    // it, else the first, or an empty name when the list is empty.
    copy_text(pr->profile, sizeof pr->profile, pm.profile_count ? pm.profiles[chosen].name : "");
    if (XwWin *w = child(ID_PROFILE)) {
        XwSetText(w, items_of(profile_texts, &profile_items));
        XwSetValue(w, chosen);
        XwEnableWindow(w, listed);
    }
    int papers = 0;
    // The list ends at the first empty name or at PRT_MAX_PAPERS. The length is limited to 40
    // because a name may lack a terminator.
    while (papers < PRT_MAX_PAPERS && pr->papers[papers].name[0]) {
        paper_texts.emplace_back(pr->papers[papers].name, strnlen(pr->papers[papers].name, 40));
        papers++;
    }
    // Needs the count from the loop above. It also catches an index that the ID_PAPER handler
    // accepted, since that one checks against PRT_MAX_PAPERS and not against the papers this
    // printer has.
    if (pr->paper_index >= papers)
        pr->paper_index = 0;
    if (papers) {
        pm.layout.paper_w = pr->papers[pr->paper_index].width;
        pm.layout.paper_h = pr->papers[pr->paper_index].height;
    } else {
        pm.layout.paper_w = pm.layout.paper_h = 0;
    }
    if (XwWin *w = child(ID_PRINTER)) {
        XwSetText(w, items_of(printer_texts, &printer_items));
        XwSetValue(w, pm.prefs.printer_index);
    }
    if (XwWin *w = child(ID_PAPER)) {
        XwSetText(w, items_of(paper_texts, &paper_items));
        XwSetValue(w, pr->paper_index);
    }
    enable(ID_CHOOSE, pm.printer_count > 0);
}

void printmgr_fill_fields()
{
    // Copies from pm to the controls, never back. Handlers change pm and then call this, so a
    // value that was limited or refused is shown as it was really kept.
    if (!pm_main_win)
        return;
    PrintDialogPrefs &p = pm.prefs;
    set_field(ID_COPIES, p.copies);
    char tiles[16];
    snprintf(tiles, sizeof tiles, "%dx%d", pm.layout.across, pm.layout.down);
    XwSetText(child(ID_TILES), tiles);
    set_field(ID_GAP_X, p.tile_gap_x);
    set_field(ID_GAP_Y, p.tile_gap_y);
    set_field(ID_CUSTOM_W, pm.layout.custom_w);
    set_field(ID_CUSTOM_H, pm.layout.custom_h);
    set_field(ID_AREA_W, pm.layout.area_w);
    set_field(ID_AREA_H, pm.layout.area_h);
    set_field(ID_STEP_X, pm.image.step_x_mm);
    set_field(ID_STEP_Y, pm.image.step_y_mm);
    set_field(ID_CHIP_W, p.chip_w);
    set_field(ID_CHIP_H, p.chip_h);
    XwSetText(child(ID_CAPTION), p.caption);
    XwSetText(child(ID_IMAGE), sys_text_from_utf8(pm.image_path).c_str());
    XwSetValue(child(ID_SIZE_MODE), p.size_mode);
    XwSetValue(child(ID_CAPTION_ON), p.caption_on);
    XwSetValue(child(ID_CHIPS_ON), p.chips_on);
    XwSetValue(child(ID_CHIPS_INSIDE), p.chips_inside);
    XwSetValue(child(ID_CHIP_LABELS), p.chip_labels);
    XwSetValue(child(ID_RASTER), p.raster_preview);
}

// The line under the profile tells why the chosen printer offers no Print: its host does
// not answer, or has no profile for it; and that its host is being reached meanwhile.
enum { STATUS_X = 102, STATUS_Y = 58, STATUS_W = 378, STATUS_H = 16 };
enum { MSG_NO_PROFILES = 814, MSG_NO_SERVER = 815, MSG_NO_ANSWER = 816, MSG_CONNECTING = 897 };
// What the status line shows now. It lets draw_status be called on each timer tick without
// painting the same text again.
static std::string status_shown;
static uint32_t status_colour_shown;

// With always set the line is painted even if nothing changed, as a repaint of the window needs.
// Otherwise both text and colour must match for the drawing to be skipped.
static void draw_status(bool always)
{
    if (!pm_main_win)
        return;
    char host[PM_HOST_SIZE], text[300] = "";
    uint32_t colour = 0xFF0000;
    switch (printmgr_printer_state(host)) {
    // The text stays empty, so a message shown earlier is cleared away.
    case PM_PRINTER_READY: break;
    case PM_PRINTER_NO_PROFILES: copy_text(text, sizeof text, msg_text(MSG_NO_PROFILES)); break;
    case PM_PRINTER_CONNECTING:
        snprintf(text, sizeof text, msg_format(MSG_CONNECTING, "Connecting to the print server %s."), host);
        colour = 0x000000;
        break;
    case PM_PRINTER_NO_ANSWER:
        // The host is named for a remote printer with a known host name; other printers get the
        // general message.
        if (pm.printer->kind == CONN_REMOTE && host[0])
            snprintf(text, sizeof text, msg_format(MSG_NO_ANSWER, "The print server %s does not answer."), host);
        else
            copy_text(text, sizeof text, msg_text(MSG_NO_SERVER));
        break;
    }
    if (!always && text == status_shown && colour == status_colour_shown)
        return;
    status_shown = text;
    status_colour_shown = colour;
    XwPush(pm_main_win);
    XwClear(STATUS_X, STATUS_Y, STATUS_W, STATUS_H);
    if (text[0])
        XwDrawText(XwFontNormal, WF_LEFT, STATUS_X, STATUS_Y, STATUS_W, STATUS_H, text, int(colour), -1);
    XwPop();
}

void printmgr_enable_buttons()
{
    draw_status(false);
    // A job with a request under way offers nothing until it ends; nor does a printer whose
    // host is taking a submission.
    const PrintJobRecord *sel = printmgr_selected_job();
    // A busy job is treated as no selection, so that a second hold or delete cannot be sent while
    // the first is on its way.
    if (sel && printmgr_job_busy(sel->host_slot, sel->key))
        sel = nullptr;
    PmButtons b = printmgr_buttons(sel, pm.image.loaded, pm.profile_count);
    // With a null key printmgr_job_busy is asked about a submission to the host, not about one of
    // its jobs. This comes after printmgr_buttons because it takes back a Print that the other
    // conditions allowed.
    int slot = printmgr_slot_of_printer(pm.printer);
    if (slot >= 0 && printmgr_job_busy(slot, nullptr))
        b.print = false;
    enable(ID_PRINT, b.print);
    enable(ID_HOLD, b.hold);
    enable(ID_RELEASE, b.release);
    enable(ID_DELETE, b.del);
}

// ---- queue --------------------------------------------------------------------------------

static int queue_height()
{
    // Rounded down to whole lines plus 4 pixels for the frame. A window 400 high gives 95, of
    // which 91 / 16 = 5 lines fit, so the height is 5 * 16 + 4 = 84. Below 4 there is room for the
    // frame alone.
    int h = pm_main_win->h - 305;
    if (h < 4)
        return 4;
    return 4 + (h - 4) / LINE_H * LINE_H;
}

static void draw_queue_line(int y, const PrintJobRecord *job, bool selected)
{
    // A null job paints an empty white line, which wipes what an earlier, longer queue left there.
    // A selected job is white on black, and the colour of its state is not seen.
    uint32_t bg = job ? printmgr_queue_colour(job->state) : 0xFFFFFF;
    uint32_t fg = 0x000000;
    if (job && selected)
        std::swap(bg, fg), bg = 0x000000, fg = 0xFFFFFF;
    XwFillRect(QUEUE_X + 2, y, 460, LINE_H, bg);
    if (!job)
        return;
    std::string t = printmgr_queue_text(*job, pm.prefs.opt_show_printer, msg_text(131), msg_text(130));
    XwDrawText(XwFontNormal, WF_LEFT, 5, y, 461, LINE_H, t.c_str(), int(fg), -1); // fitted, from x 10
}

// The jobs of the queue's lines as last drawn (slot -1: an empty line): a click picks the job
// the user saw on its line, whatever the table holds now.
struct DrawnLine {
    int slot;
    char key[PRINTSRV_KEY_SIZE];
};
// Filled by draw_queue and read by the click handler, so the two must use the same line count and
// order.
static std::vector<DrawnLine> drawn_lines;

// The selected job's status, whole, on the line above the queue, where its queue line may
// have cut it; in the narrow font when the normal one would cut it too.
enum { SELECTED_STATUS_Y = 250 };

static void draw_selected_status()
{
    // The status may fill its field without a terminator, hence strnlen. The line is cleared even
    // when no job is selected, so the status of a former selection does not linger.
    const PrintJobRecord *sel = printmgr_selected_job();
    const std::string text = sel ? std::string(sel->status, strnlen(sel->status, sizeof sel->status)) : "";
    const int w = QUEUE_W - 4;
    XwPush(pm_main_win);
    XwClear(QUEUE_X, SELECTED_STATUS_Y, QUEUE_W, LINE_H);
    if (!text.empty()) {
        XwFont *font = XwGetTextWidth(XwFontNormal, text.c_str()) > w ? XwFontNarrow : XwFontNormal;
        XwDrawText(font, WF_LEFT, QUEUE_X + 2, SELECTED_STATUS_Y, w, LINE_H, text.c_str(), 0x000000, -1);
    }
    XwPop();
}

static void draw_queue()
{
    int h = queue_height();
    int lines = (h - 4) / LINE_H;
    // Keeps the last page full after jobs have gone or the window has grown: with 12 jobs and 5
    // lines the first line can be at most 7. The scroll bar is set afterwards, from the corrected
    // value.
    if (pm.first_line > std::max(0, pm.job_count - lines))
        pm.first_line = std::max(0, pm.job_count - lines);
    if (XwWin *bar = child(ID_SCROLL))
        XwSetScrollRange(bar, 0, std::max(0, pm.job_count - lines), 1, std::max(1, lines), pm.first_line);
    XwPush(pm_main_win);
    // All lines start as empty, so a line without a job keeps slot -1 and a click on it clears the
    // selection.
    drawn_lines.assign(size_t(std::max(0, lines)), DrawnLine{-1, {}});
    for (int i = 0; i < lines; i++) {
        int j = pm.first_line + i;
        const PrintJobRecord *job = j < pm.job_count ? &pm.jobs[j] : nullptr;
        if (job) {
            drawn_lines[size_t(i)].slot = job->host_slot;
            static_assert(sizeof job->key == PRINTSRV_KEY_SIZE);
            memcpy(drawn_lines[size_t(i)].key, job->key, PRINTSRV_KEY_SIZE);
            // The handler copies this key as a string, so it must end within its field.
            drawn_lines[size_t(i)].key[PRINTSRV_KEY_SIZE - 1] = 0;
        }
        // The key counts together with the host slot: the same key on another host is a different
        // job.
        bool sel = job && pm.selected[0] && job->host_slot == pm.selected_slot &&
                   strncmp(job->key, pm.selected, sizeof pm.selected) == 0;
        draw_queue_line(QUEUE_Y + 2 + LINE_H * i, job, sel);
    }
    XwPop();
    draw_selected_status();
}

static void draw_frames()
{
    // Forced, because the frames are drawn when the window's contents may have been lost.
    draw_status(true);
    XwPush(pm_main_win);
    XwDrawSunken(QUEUE_X, QUEUE_Y, QUEUE_W, queue_height(), -1);
    XwDrawSunken(500, 5, pm_main_win->w - 505, pm_main_win->h - 40, 0xA0A0A0);
    XwPop();
}

// The two tables belong together by index: legend_codes[i] is explained by message
// legend_slots[i]. draw_legend runs over a fixed 11, so both tables and that loop must change
// together.
static const int legend_slots[11] = {113, 96, 97, 98, 67, 66, 68, 99, 100, 101, 102};
static const char *const legend_codes[11] = {"$p", "$n", "$v", "$c", "$s", "$r", "$e", "$t", "$d", "$m", "$y"};

static void draw_legend()
{
    XwPush(pm_main_win);
    // Drawn on the main window, inside the frame at the right. The preview window lies over the
    // same place and must be hidden first, as the EV_TEXTEDIT handler does.
    XwFillRect(502, 7, pm_main_win->w - 509, pm_main_win->h - 44, 0xFFFFFF);
    for (int i = 0; i < 11; i++) {
        XwDrawText(XwFontNormal, WF_LEFT, 505, 10 + 25 * i, 30, 20, legend_codes[i], 0x000000, -1);
        XwDrawText(XwFontNormal, WF_LEFT, 535, 10 + 25 * i, pm_main_win->w - 545, 20, msg_text(legend_slots[i]),
                   0x000000, -1);
    }
    XwPop();
}

// ---- the window -------------------------------------------------------------------------------

static void create_controls()
{
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    XwWin *w = pm_main_win;
    int lid = ID_LABELS;
    auto label = [&](int slot, int x, int y, int width) {
        XwCreateLabel(w, msg_text(slot), lid++, x, y, width, 22, on | WF_LEFT);
    };
    auto field = [&](int id, int x, int y, int width, uint32_t extra = 0) {
        XwCreateTextField(w, "", id, x, y, width, 22, on | extra);
    };
    // The combos start empty; printmgr_select_printer fills them once they exist.
    static const char *const empty[] = {nullptr};
    label(113, 5, 5, 90);
    XwCreateComboBox(w, empty, ID_PRINTER, 100, 5, 220, 22, on, 0);
    XwCreateComboBox(w, empty, ID_PAPER, 325, 5, 155, 22, on, 0);
    label(769, 5, 35, 90);
    XwCreateComboBox(w, empty, ID_PROFILE, 100, 35, 380, 22, on, 0);
    int y = 75;
    label(598, 5, y, 100);
    field(ID_IMAGE, 105, y, 380);
    y += 30;
    label(122, 5, y, 100);
    field(ID_COPIES, 105, y, 35);
    label(125, 150, y, 50);
    field(ID_TILES, 205, y, 45);
    label(126, 260, y, 55);
    field(ID_GAP_X, 320, y, 35);
    field(ID_GAP_Y, 360, y, 35);
    y += 30;
    label(67, 5, y, 100);
    field(ID_CUSTOM_W, 105, y, 50);
    field(ID_CUSTOM_H, 160, y, 50);
    label(236, 220, y, 80);
    // Static so that the list outlives this function, as the combo's item lists must. The position
    // of an item is the value kept in size_mode, so the order cannot be changed freely.
    static const char *size_items[4];
    size_items[0] = msg_text(118);
    size_items[1] = msg_text(123);
    size_items[2] = msg_text(716);
    size_items[3] = nullptr;
    XwCreateComboBox(w, size_items, ID_SIZE_MODE, 305, y, 175, 22, on, pm.prefs.size_mode);
    y += 30;
    label(124, 5, y, 100);
    field(ID_AREA_W, 105, y, 50);
    field(ID_AREA_H, 160, y, 50);
    label(599, 220, y, 80);
    // The step fields show figures of the image. text_changed has no case for them, so typing
    // there changes nothing in pm.
    field(ID_STEP_X, 305, y, 50, WF_ALT1);
    field(ID_STEP_Y, 360, y, 50, WF_ALT1);
    y += 30;
    XwCreateCheckBox(w, msg_text(121), ID_CAPTION_ON, 5, y, on, pm.prefs.caption_on);
    field(ID_CAPTION, 105, y, 380);
    y += 30;
    XwCreateCheckBox(w, msg_text(127), ID_CHIPS_ON, 5, y, on, pm.prefs.chips_on);
    field(ID_CHIP_W, 105, y, 40);
    field(ID_CHIP_H, 150, y, 40);
    XwCreateCheckBox(w, msg_text(718), ID_CHIPS_INSIDE, 200, y, on, pm.prefs.chips_inside);
    XwCreateCheckBox(w, msg_text(108), ID_CHIP_LABELS, 340, y, on, pm.prefs.chip_labels);
    // From here the places depend on the window's height. follow_bottom repeats them after a
    // resize and must be changed along with them.
    int h = w->h;
    XwCreateScrollBar(w, ID_SCROLL, 467, QUEUE_Y + 2, 16, queue_height() - 4, on, 0, 0, 1, 1, 0);
    XwCreateButton(w, msg_text(103), ID_CHOOSE, 5, h - 30, 85, 24, on, 0);
    XwCreateButton(w, msg_text(104), ID_PRINT, 95, h - 30, 85, 24, on, 0);
    XwCreateButton(w, msg_text(115), ID_DELETE, 220, h - 30, 85, 24, on, 0);
    XwCreateButton(w, msg_text(116), ID_RELEASE, 310, h - 30, 85, 24, on, 0);
    XwCreateButton(w, msg_text(117), ID_HOLD, 400, h - 30, 85, 24, on, 0);
    XwCreateCheckBox(w, msg_text(145), ID_RASTER, 500, h - 28, on, pm.prefs.raster_preview);
}

static void follow_bottom()
{
    int h = pm_main_win->h;
    // ids and xs go together by index and repeat the places given in create_controls.
    const int ids[] = {ID_CHOOSE, ID_PRINT, ID_DELETE, ID_RELEASE, ID_HOLD};
    const int xs[] = {5, 95, 220, 310, 400};
    for (int i = 0; i < 5; i++)
        if (XwWin *b = child(ids[i]))
            XwMoveWindow(b, xs[i], h - 30, 85, 24);
    if (XwWin *c = child(ID_RASTER))
        XwMoveWindow(c, 500, h - 28, c->w, c->h);
    if (XwWin *s = child(ID_SCROLL))
        XwMoveWindow(s, 467, QUEUE_Y + 2, 16, std::max(4, queue_height() - 4));
}

static void poll_and_show()
{
    // The poll does not wait for the hosts: what is known now is drawn at once, and the reply
    // timer brings the rest.
    printmgr_poll_queue();
    if (printmgr_replies_pending())
        start_collecting();
    printmgr_enable_buttons();
    draw_queue();
}

// Timer 3: requests that ended; the queue shows what they did. The timer stops when none runs.
static void requests_ended()
{
    // When a request has ended the queues are polled, since its effect shows up there. Otherwise
    // the buttons alone are refreshed.
    if (printmgr_finish_requests())
        poll_and_show();
    else
        printmgr_enable_buttons();
    if (!printmgr_requests_running())
        XwSetTimer(pm_main_win, TIMER_REQUESTS, 0);
}

// Timer 2: connections and replies that came in since; the timer stops when none is awaited.
static void replies_came()
{
    if (printmgr_collect_replies()) {
        printmgr_enable_buttons();
        draw_queue();
    } else {
        // Without a new reply the state of the printer's host may still have changed, for example
        // from connecting to not answering.
        draw_status(false);
    }
    if (!printmgr_replies_pending())
        XwSetTimer(pm_main_win, TIMER_REPLIES, 0);
}

static void after_layout_change()
{
    printmgr_fill_fields();
    printmgr_preview(5);
}

static void notify(int id, int value)
{
    // Cases that break reach after_layout_change, which refills the fields and redraws; those that
    // return have done their own refresh. The check boxes flip the value in pm, and the refill
    // then sets the box from it.
    PrintDialogPrefs &p = pm.prefs;
    switch (id) {
    case ID_PRINTER:
        // Limited to what a byte holds; printmgr_select_printer brings an index past the last
        // printer back to 0.
        pm.prefs.printer_index = uint8_t(std::clamp(value, 0, 255));
        printmgr_select_printer();
        printmgr_enable_buttons();
        printmgr_preview(5);
        return;
    case ID_PAPER:
        if (pm.printer && value >= 0 && value < PRT_MAX_PAPERS)
            pm.printer->paper_index = uint8_t(value);
        printmgr_select_printer();
        printmgr_preview(5);
        return;
    case ID_PROFILE:
        // Storing the name is enough: printmgr_select_printer finds the entry again by comparing
        // names.
        if (pm.printer && value >= 0 && value < pm.profile_count)
            copy_text(pm.printer->profile, sizeof pm.printer->profile, pm.profiles[value].name);
        printmgr_select_printer();
        return;
    case ID_TILES: {
        // The chooser works on copies, so a cancelled choice leaves the layout alone. The field
        // shows the size under the pointer meanwhile, and the refill after the break puts the real
        // one back.
        int across = pm.layout.across, down = pm.layout.down;
        if (printmgr_grid_chooser(6, 6, 18, 18, &across, &down))
            printmgr_tiles_chosen(&pm.layout, across, down, int(pm.image.colourways.size()));
        // The tiles field opens the chooser when it takes the focus, so the focus must leave it
        // before it can be opened again.
        XwSetFocus(pm_main_win);
        break;
    }
    case ID_SIZE_MODE:
        p.size_mode = uint8_t(std::clamp(value, 0, 2));
        break;
    case ID_CAPTION_ON: p.caption_on = !p.caption_on; break;
    case ID_CHIPS_ON: p.chips_on = !p.chips_on; break;
    case ID_CHIPS_INSIDE: p.chips_inside = !p.chips_inside; break;
    case ID_CHIP_LABELS: p.chip_labels = !p.chip_labels; break;
    case ID_CHOOSE:
        printmgr_choose_image();
        return;
    case ID_RASTER:
        p.raster_preview = !p.raster_preview;
        printmgr_preview(5);
        return;
    case ID_PRINT:
    case ID_HOLD:
    case ID_RELEASE:
    case ID_DELETE:
        // A null buffer makes printmgr_build_job send a real job. Hold and Release share one
        // function.
        if (id == ID_PRINT)
            printmgr_build_job(nullptr);
        else if (id == ID_DELETE)
            printmgr_delete_job();
        else
            printmgr_toggle_hold();
        // The request runs on; its end polls the queues.
        if (printmgr_requests_running())
            XwSetTimer(pm_main_win, TIMER_REQUESTS, REQUESTS_MS);
        // The request just started makes its job or host busy, so the buttons go grey now and not
        // at the next timer tick.
        printmgr_enable_buttons();
        draw_queue();
        return;
    default:
        return;
    }
    after_layout_change();
}

static void text_changed(int id)
{
    PrintDialogPrefs &p = pm.prefs;
    PmLayout &l = pm.layout;
    switch (id) {
    case ID_COPIES: p.copies = uint8_t(get_field(ID_COPIES, 1, 255)); break;
    case ID_GAP_X: p.tile_gap_x = int16_t(get_field(ID_GAP_X, 0, 255)); break;
    case ID_GAP_Y: p.tile_gap_y = int16_t(get_field(ID_GAP_Y, 0, 255)); break;
    case ID_CUSTOM_W:
        // With an image loaded the other side follows from its proportions and is limited to 32767
        // as well; without one the two sides are independent. Editing either side switches the
        // size mode to custom.
        l.custom_w = get_field(ID_CUSTOM_W, 0, 32767);
        if (pm.image.loaded)
            l.custom_h = std::min(32767, printmgr_aspect(l.custom_w, pm.image.width, pm.image.height));
        p.size_mode = SIZE_CUSTOM;
        break;
    case ID_CUSTOM_H:
        l.custom_h = get_field(ID_CUSTOM_H, 0, 32767);
        if (pm.image.loaded)
            l.custom_w = std::min(32767, printmgr_aspect(l.custom_h, pm.image.height, pm.image.width));
        p.size_mode = SIZE_CUSTOM;
        break;
    // printmgr_pair takes the edited side first and the other second, which is why the next case
    // passes the same two the other way round.
    case ID_AREA_W: printmgr_pair(get_field(ID_AREA_W, 0, 32767), &l.area_w, &l.area_h); break;
    case ID_AREA_H: printmgr_pair(get_field(ID_AREA_H, 0, 32767), &l.area_h, &l.area_w); break;
    case ID_CHIP_W: {
        // The chip sizes are int16_t while printmgr_pair works on int, so they pass through local
        // copies.
        int w = p.chip_w, h = p.chip_h;
        printmgr_pair(get_field(ID_CHIP_W, 0, 255), &w, &h);
        p.chip_w = int16_t(w), p.chip_h = int16_t(h);
        break;
    }
    case ID_CHIP_H: {
        int w = p.chip_w, h = p.chip_h;
        printmgr_pair(get_field(ID_CHIP_H, 0, 255), &h, &w);
        p.chip_w = int16_t(w), p.chip_h = int16_t(h);
        break;
    }
    case ID_CAPTION: {
        char t[XW_TEXT_SIZE] = {};
        XwGetText(child(ID_CAPTION), t);
        copy_text(p.caption, sizeof p.caption, t);
        break;
    }
    case ID_TILES: {
        char t[XW_TEXT_SIZE] = {};
        XwGetText(child(ID_TILES), t);
        // Both numbers are needed, as in "4x3". Other text leaves the layout as it is, and the
        // refill replaces it with the current grid.
        int across = 0, down = 0;
        if (sscanf(t, "%dx%d", &across, &down) == 2)
            printmgr_tiles_chosen(&pm.layout, across, down, int(pm.image.colourways.size()));
        break;
    }
    case ID_IMAGE: {
        // Read whole: a path may be longer than a text buffer, and one cut short names
        // another file, or none.
        const std::string t = XwGetWholeText(child(ID_IMAGE));
        // The field holds the suite's text, the disk its own names. The path as shown, left
        // unchanged, stays the file it names; a typed one is found as the file dialogs find
        // it, each part the entry it names (sys_disk_name), a relative one from the working
        // folder. One longer than the job's record holds is refused in words.
        std::string path;
        char cwd[PATH_MAX];
        if (sys_text_from_utf8(pm.image_path) == t)
            path = pm.image_path;
        else if (t[0] == '/' || (t[0] && getcwd(cwd, sizeof cwd)))
            path = ufx_typed_path(t[0] == '/' ? "/" : cwd, t);
        else
            path = sys_text_to_utf8(t);
        printmgr_set_image(path.c_str());
        return;
    }
    default:
        return;
    }
    after_layout_change();
}

int printmgr_event(int code)
{
    // Serves as the window's callback and is also called directly with small codes: 3 creates the
    // window, 5 repaints everything and 6 the queue alone. The event's fields belong to the
    // toolkit's codes, so the direct ones must not rely on them.
    XwEvent &e = XwCurrentEvent;
    switch (code) {
    case 3: {
        // A stored size may be anything: the window, its frame and menu bar included, stays
        // within the screen.
        int room_w, room_h;
        XwClientRoom(-7, XwScreenWidth, XwScreenHeight, &room_w, &room_h);
        // The minimum is applied last and wins over a small screen. With room for 1900, a stored
        // width of 5000 becomes 1900 and one of 0 becomes 772.
        int w = std::max<int>(std::min<int>(pm.prefs.win_w, room_w), MIN_W);
        int h = std::max<int>(std::min<int>(pm.prefs.win_h, room_h), MIN_H);
        pm_main_win = XwCreateWindow(-7, pm.prefs.win_x, pm.prefs.win_y, w, h, printmgr_event);
        XwSetText(pm_main_win, app_title);
        XwSetSizeLimits(pm_main_win, MIN_W, MIN_H, 0, 0, 0, 0);
        // The controls must exist before the next three calls, which skip or fill what they find.
        // The window is shown last, with its contents in place.
        create_controls();
        printmgr_select_printer();
        printmgr_fill_fields();
        printmgr_enable_buttons();
        XwShowWindow(pm_main_win, 1);
        return 0;
    }
    case EV_CONFIG:
        if (e.window != pm_main_win)
            return code;
        // The place and size are kept in the settings as they change and written to disk on
        // quitting.
        pm.prefs.win_x = int16_t(pm_main_win->x);
        pm.prefs.win_y = int16_t(pm_main_win->y);
        pm.prefs.win_w = int16_t(pm_main_win->w);
        pm.prefs.win_h = int16_t(pm_main_win->h);
        follow_bottom();
        printmgr_preview(2);
        return code;
    case EV_EXPOSE:
        if (e.window != pm_main_win || e.value != 0)
            return code;
        [[fallthrough]];
    case 5:
        // The frames come first, because the legend and the queue lines are painted inside them.
        draw_frames();
        if (legend_shown)
            draw_legend();
        [[fallthrough]];
    case 6:
        draw_queue();
        return code;
    case EV_SELECT: {
        if (e.window != pm_main_win || e.x < QUEUE_X || e.x >= QUEUE_X + 460 || e.y < QUEUE_Y)
            return code;
        // With the queue at y 270 a click at 300 gives 30 / 16 = 1, the second line. A click below
        // the last whole line is ignored, while one on an empty line clears the selection.
        int line = (e.y - QUEUE_Y) / LINE_H;
        int lines = (queue_height() - 4) / LINE_H;
        if (line >= lines)
            return code;
        if (line >= 0 && line < int(drawn_lines.size()) && drawn_lines[size_t(line)].slot >= 0) {
            copy_text(pm.selected, sizeof pm.selected, drawn_lines[size_t(line)].key);
            pm.selected_slot = drawn_lines[size_t(line)].slot;
        } else {
            pm.selected[0] = 0;
            pm.selected_slot = -1;
        }
        draw_queue();
        printmgr_enable_buttons();
        return code;
    }
    case EV_CANCEL: {
        if (e.window != pm_main_win || e.x < QUEUE_X || e.x >= QUEUE_X + QUEUE_W || e.y < QUEUE_Y)
            return code;
        XwMenuItem menu[] = {
            {msg_text(110), pm.prefs.opt_job_end_beep ? MI_CHECKED : 0u, 38, 0, 0},
            {msg_text(111), pm.prefs.opt_show_printer ? MI_CHECKED : 0u, 1, 0, 0},
            {msg_text(112), pm.prefs.opt_popup_39 ? MI_CHECKED : 0u, 39, 0, 0},
            {nullptr, 0, 0, 0, 0},
        };
        // The result is the id of the chosen item. A dismissed menu matches none of the three, and
        // the options stay as they are.
        int chosen = XwPopupMenu(menu);
        if (chosen == 38)
            pm.prefs.opt_job_end_beep = !pm.prefs.opt_job_end_beep;
        else if (chosen == 1)
            pm.prefs.opt_show_printer = !pm.prefs.opt_show_printer;
        else if (chosen == 39)
            pm.prefs.opt_popup_39 = !pm.prefs.opt_popup_39;
        draw_queue();
        return code;
    }
    case EV_TIMER:
        if (e.value == TIMER_REPLIES) {
            replies_came();
        } else if (e.value == TIMER_REQUESTS) {
            requests_ended();
        } else {
            // The poll timer is stopped while a poll runs and set again afterwards, so the 5
            // seconds count from the end of one poll to the start of the next.
            XwSetTimer(pm_main_win, TIMER_POLL, 0);
            poll_and_show();
            XwSetTimer(pm_main_win, TIMER_POLL, POLL_MS);
        }
        // What a submission's settling found, told while the program runs.
        if (!quitting)
            printmgr_show_notices();
        // One beep per tick, however many jobs ended. The flag is cleared even with the beep
        // switched off, so turning it on later does not beep for an old job.
        if (pm_job_ended && pm.prefs.opt_job_end_beep)
            XwBeep(-1, 200);
        pm_job_ended = false;
        return code;
    case EV_NOTIFY:
        if (e.window == pm_main_win)
            notify(e.id, int(e.value));
        return code;
    case EV_TEXTEDIT:
        // The tiles field is chosen on a grid as soon as it takes the focus.
        if (e.window == pm_main_win && e.id == ID_TILES && e.value) {
            notify(ID_TILES, 0);
            return code;
        }
        if (e.window == pm_main_win && e.id == ID_CAPTION) {
            legend_shown = e.value != 0;
            // The preview comes back when the caption loses the focus, but not if the layout has
            // the page hidden.
            if (pm_preview_win)
                XwShowWindow(pm_preview_win, !legend_shown && !pm.geometry.hidden);
            if (legend_shown)
                draw_legend();
            else
                printmgr_event(5);
        }
        return code;
    case EV_TEXTCHANGED:
        if (e.window == pm_main_win)
            text_changed(e.id);
        return code;
    case EV_VALUECHANGED:
    case EV_VALUECHANGING:
        if (XwWin *bar = child(ID_SCROLL)) {
            // The position is read from the scroll bar itself. The lower limit is applied here and
            // the upper one by draw_queue.
            pm.first_line = std::max(0, int(bar->value));
            draw_queue();
        }
        return code;
    case EV_KILLWIN:
    case EV_QUITAPP:
        // Closing counts for the main window alone, whereas a request to quit the application
        // counts whatever window it names.
        if ((e.window == pm_main_win || code == EV_QUITAPP) && !quitting)
            printmgr_quit(0);
        return code;
    default:
        return code;
    }
}

// ---- start -------------------------------------------------------------------------------------

int printmgr_start(int argc, char **argv)
{
    // Returns 1 with the windows up, or 0 after "-c", which loads the settings and the identity
    // and opens nothing. The order matters: the printer list comes before the server slots, the
    // message texts before the controls that show them, and the main window before the preview.
    pm.prefs = PrintDialogPrefs{};
    if (!pm.jobs)
        pm.jobs = static_cast<PrintJobRecord *>(calloc(PM_MAX_JOBS, sizeof(PrintJobRecord)));
    pm.job_count = 0;
    printmgr_load_prefs();
    printmgr_identity(&pm.id);
    copy_text(pm.local_address, sizeof pm.local_address, pm.id.address);
    if (argc > 1 && strcmp(argv[1], "-c") == 0)
        return 0;
    XwInit("Printer", app_title, XW_INIT_SINGLE | 2 | 4);
    msg_load_in(printmgr_program_dir().c_str());
    UFX_SetLocale(msg_text(837));
    printmgr_build_server_slots();
    pm.image = PmImageInfo{};
    pm.layout = PmLayout{};
    printmgr_event(3);
    printmgr_preview(3);
    XwSetTimer(pm_main_win, TIMER_POLL, POLL_MS);
    if (pm.printer_count == 0)
        XwMessageBox('!', "Varonte III Printer Manager Version ", msg_text(95), msg_text(297), nullptr);
    // The first poll is made at once, not after the timer's first 5 seconds.
    printmgr_poll_queue();
    if (printmgr_replies_pending())
        start_collecting();
    // Selected a second time, now that the servers have been polled and may have a profile list to
    // give.
    printmgr_select_printer();
    // An image named on the command line is chosen at once.
    if (argc > 1 && argv[1][0] && argv[1][0] != '-')
        printmgr_set_image(argv[1]);
    printmgr_enable_buttons();
    // A last full repaint, so that the frames and the queue show what the steps above have
    // changed.
    printmgr_event(5);
    return 1;
}

int printmgr_main(int argc, char **argv)
{
    // After a start that opened no window the program ends here. Otherwise the loop has no exit of
    // its own, and the process ends in printmgr_quit.
    if (!printmgr_start(argc, argv))
        return 0;
    for (;;)
        XwNextEvent(0);
}
