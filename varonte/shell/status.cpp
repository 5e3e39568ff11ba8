/*
 * Keeps the strip at the bottom of the main window, which shows either a message with document and
 * job fields or the progress of running work. The depth and refused counters decide which: while
 * either is non-zero the fields are not drawn, and popping the last level brings them back.
 * ui_progress opens, advances and closes the levels and reports a cancel to the caller. The window
 * callback handles repaints, clicks on fields and a timer that looks for changed job counts. Texts
 * set before the bar exists, or during progress, are stored and appear at the next redraw.
 */
#include "varonte/shell/status.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/document/undo.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/printing/ui/output_dialog.h"
#include "varonte/printing/ui/print_dialog.h"
#include "varonte/shell/app.h"

#include <cstdio>
#include <cstring>

namespace {

const char *const VERSION_TEXT = "Varonte III Version 9.82";

char text_buf[STATUS_TEXT_SIZE];
bool text_kept; // the message outlives the end of the command that set it
// A counter, not a flag, so nested locks need as many unlocks.
int click_lock;
// The counts last taken for display; status_recount compares against them to avoid needless
// redraws.
int output_jobs_seen, print_jobs_seen;
unsigned redraws;

// One piece of running work. A total of 0 shows the label without bar or percentage.
struct Level {
    char label[PROGRESS_LABEL];
    uint32_t total, done;
    int k; // cancel box width: 25, or 0 when the caller's total was negative
};
Level levels[PROGRESS_LEVELS];
int depth;
int refused; // pushes refused past the last level, popped before the levels are
// What the current level has on screen, so that step() redraws only on a change.
int last_percent, last_position;

enum { HOT_BASE = 10 }; // hot-spot values 3 and 4 are the toolkit's list operations

// 16 x 16 icons from pictures of '#' and '.'.
struct Icon {
    uint8_t bits[32];
    XwIcon icon;
    explicit Icon(const char *const rows[16])
    {
        memset(bits, 0, sizeof bits);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16 && rows[y][x]; x++)
                if (rows[y][x] == '#')
                    bits[y * 2 + x / 8] |= uint8_t(1 << (x % 8));
        icon = XwIcon{16, 16, nullptr, bits};
    }
};
const char *const zoom_rows[16] = {
    "....####........", "..##....##......", ".#........#.....", ".#...##...#.....", "#....##....#....",
    "#..######..#....", "#..######..#....", "#....##....#....", ".#...##...#.....", ".#........#.....",
    "..##....####....", "....####..###...", "...........###..", "............###.", ".............##.",
    "................"};
const char *const undo_rows[16] = {
    "................", "....#...........", "...##...........", "..##########....", ".############...",
    "..##########.#..", "...##.......##..", "....#........#..", ".............#..", ".............#..",
    "............##..", "...#########....", "...########.....", "................", "................",
    "................"};
const char *const jobs_rows[16] = {
    "................", "...##########...", "...#........#...", "...#.######.#...", "...#........#...",
    "...#.######.#...", "...#........#...", "...#.######.#...", "...#........#...", "...#.######.#...",
    "...#........#...", "...#.####...#...", "...#........#...", "...##########...", "................",
    "................"};
const char *const printer_rows[16] = {
    "................", ".....######.....", ".....#....#.....", ".....#....#.....", ".##############.",
    "#..............#", "#..........##..#", "#..............#", "#..............#", "################",
    "..#..........#..", "..#.######...#..", "..#..........#..", "..#.######...#..", "..############..",
    "................"};
Icon zoom_icon(zoom_rows), undo_icon(undo_rows), jobs_icon(jobs_rows), printer_icon(printer_rows);

const XwIcon *icon_of(int icon)
{
    switch (icon) {
    case ICON_ZOOM: return &zoom_icon.icon;
    case ICON_UNDO: return &undo_icon.icon;
    case ICON_JOBS: return &jobs_icon.icon;
    case ICON_PRINTER: return &printer_icon.icon;
    default: return nullptr;
    }
}

// Null until request 3 of status_bar_proc has made the window, so users of it check first.
XwWin *bar() { return ui_state.status_bar; }
int main_width() { return ui_state.main_window ? ui_state.main_window->w : 0; }

// One field at *x, moving it left by the field's width; its hot spot carries value.
void draw_field(int *x, const StatusField &f, int value)
{
    int w = status_field_width(XwGetTextWidth(XwFontBold, f.text), f.icon);
    *x -= w;
    // The offset keeps field kinds clear of the values 3 and 4; click() takes it off again.
    XwHotspot(HOT_BASE + value, *x, 2, w, 21);
    XwDrawSeparator(*x, 1, 2, 23);
    // Up to the next field's separator: a field that was narrower or wider leaves nothing.
    XwClear(*x + 2, 1, w - 2, 23);
    XwDrawText(XwFontBold, f.icon != ICON_NONE ? int(WF_RIGHT) : 0, *x, 2, w, 21, f.text, 0x000000, -1);
    if (f.icon == ICON_DOTS) {
        XwFillRect(*x + 14, 7, 3, 3, 0xFF0000);
        XwFillRect(*x + 8, 12, 3, 3, 0x00FF00);
        XwFillRect(*x + 18, 14, 3, 3, 0x0000FF);
    } else if (const XwIcon *icon = icon_of(f.icon)) {
        XwDrawPattern(icon, *x + 4, 5, 16, 16, 0x000000, -1);
    }
}

void redraw_fields()
{
    XwWin *b = bar();
    // Progress owns the bar while a level is open. Nothing is lost by returning, since the last
    // pop() redraws the fields.
    if (!b || depth > 0 || refused > 0)
        return;
    redraws++;
    if (ui_state.main_window)
        XwSetValue(ui_state.main_window, cur_doc.state == DOC_MODIFIED ? 1 : 0);
    StatusInput in = status_input_now();
    // Stored with each redraw, so the next timer tick does not draw the same counts again.
    output_jobs_seen = in.output_jobs;
    print_jobs_seen = in.print_jobs;
    StatusField fields[6];
    int n = status_fields(in, fields);
    XwPush(b);
    XwHotspot(3, 0, 0, 0, 0);
    // Fields are laid out from the right edge towards the left; x is the left edge of the last one
    // drawn.
    int x = b->w - 2, jobs_x = -1;
    for (int i = 0; i < n; i++) {
        draw_field(&x, fields[i], fields[i].kind);
        if (fields[i].kind == FIELD_PRTJOBS)
            jobs_x = x;
    }
    // Where a click opens the print queue (in the main window), once per count shown.
    static int traced_jobs = 0;
    if (in.print_jobs != traced_jobs) {
        traced_jobs = in.print_jobs;
        if (jobs_x >= 0)
            app_trace("print jobs field %d %d %d", in.print_jobs, b->x + jobs_x + 8, b->y + 12);
    }
    XwHotspot(4, 0, 0, 0, 0);
    // The message gets what the fields leave free, and is dropped when they fill the bar.
    if (x > 1) {
        XwClear(1, 1, x - 1, 23);
        XwDrawText(XwFontBold, WF_LEFT, 0, 2, x, 21, text_buf, 0x000000, -1);
    }
    XwDrawSeparator(0, 0, b->w, 2);
    XwPop();
}

void field_action(int kind)
{
    switch (kind) {
    case FIELD_UNDO: undo_push_document(); break;
    case FIELD_OUTJOBS: outjob_queue_window(3); break;
    case FIELD_PRTJOBS: prt_queue_window(3); break;
    default: break;
    }
}

void click()
{
    XwWin *b = bar();
    if (!b || click_lock || depth > 0 || refused > 0)
        return;
    // Hit numbers start at 1 and 0 means no field, hence the hit - 1 below.
    int hit = XwFindHotspot(b->hotspots);
    if (hit > 0)
        field_action(b->hotspots->items[hit - 1].value - HOT_BASE);
}

// Percentage box and bar of the current level.
void draw_percent(const Level &l, int mw, int align)
{
    char t[16];
    snprintf(t, sizeof t, "%d %%", last_percent);
    XwDrawText(XwFontBold, align, mw - l.k - 50, 2, 48, 21, t, 0x000000, -2);
}

void draw_level(const Level &l, int align)
{
    XwWin *b = bar();
    if (!b)
        return;
    int mw = main_width();
    XwPush(b);
    XwClear(1, 1, mw - 2, 23);
    XwDrawText(XwFontBold, WF_LEFT, 2 - 5, 2, 500, 21, l.label, 0x000000, -1);
    // The empty bar is drawn first and the filled part over it, which is left out at position 0.
    if (l.total) {
        XwDrawProgress(mw - l.k - 360, 3, 308, 19, 0, 5);
        if (last_position)
            XwDrawProgress(mw - l.k - 360, 3, 308, 19, last_position, 6);
        draw_percent(l, mw, align);
    }
    // The red box with the cross appears only for levels that offer a cancel; without it k is 0
    // and the bar sits 25 pixels further right.
    if (l.k == 25) {
        XwFillRect(mw - 25, 3, 19, 19, 0xFF0000);
        XwSetColor(0xFFFFFF);
        XwDrawLine(mw - 21, 7, mw - 11, 17);
        XwDrawLine(mw - 21, 17, mw - 11, 7);
    }
    XwPop();
}

void push(const char *text, int total)
{
    // Too deep to show, but still counted, so that the caller's matching pop does not close
    // somebody else's level.
    if (depth >= PROGRESS_LEVELS) {
        refused++;
        return;
    }
    Level &l = levels[depth++];
    // Cuts the text to leave room for the three dots and the closing zero.
    snprintf(l.label, sizeof l.label, "%.*s...", PROGRESS_LABEL - 4, text);
    // The sign says whether the work can be cancelled by mouse: 100 gives a cancel box, -100 the
    // same total without one. Widening before the negation keeps the smallest int from
    // overflowing.
    l.total = total < 0 ? uint32_t(-int64_t(total)) : uint32_t(total);
    l.done = 0;
    l.k = total >= 0 ? 25 : 0;
    last_percent = last_position = 0;
    draw_level(l, WF_RIGHT);
}

// Pending events, handled without waiting; 1 when one of them cancels the level.
int poll_cancel(const Level &l)
{
    if (!ui_state.main_window)
        return 0;
    // Windows repaint and timers run; what the user clicks or types meanwhile waits for the
    // end of the work, so no menu or tool acts on a design half done.
    int cancelled = 0;
    XwWin *box = l.k == 25 ? bar() : nullptr;
    // The bound stops a steady stream of events from holding up the work.
    for (int guard = 0; guard < 1000 && !cancelled; guard++) {
        int x = 0, y = 0;
        int t = XwPollBusy(box, &x, &y);
        if (t == 0)
            break;
        // Escape cancels any level, also one without a cancel box.
        if (t == KEY_ESCAPE) {
            cancelled = 1;
        } else if (t == EV_SELECT) {
            // The box is the last 25 pixels of the bar: x 975 to 999 in a window 1000 wide.
            int x0 = main_width() - l.k;
            cancelled = x >= x0 && x < x0 + 25 && y >= 0 && y < 25;
        }
    }
    XwReleaseInput();
    return cancelled;
}

// Returns 1 when the user cancels. The level stays open even then, so the caller still has to pop
// it.
int step(int64_t i)
{
    if (depth == 0)
        return 0;
    Level &l = levels[depth - 1];
    // With refused pushes the top level belongs to an outer caller, so its progress is left alone;
    // cancelling still works.
    if (refused > 0 || l.total == 0)
        return poll_cancel(l);
    // Held within 0 and total: with a total of 100, -5 counts as 0 and 150 as 100.
    l.done = i < 0 ? 0 : i > l.total ? l.total : uint32_t(i);
    int position = progress_position(l.done, l.total);
    // A position is a third of a percent, so 150 is 50 %. The bar can therefore move up to three
    // times before the number changes.
    int percent = position / 3;
    XwWin *b = bar();
    if (b && (percent != last_percent || position != last_position)) {
        int mw = main_width();
        XwPush(b);
        if (percent != last_percent) {
            last_percent = percent;
            draw_percent(l, mw, WF_RIGHT);
        }
        if (position != last_position) {
            last_position = position;
            XwDrawProgress(mw - l.k - 360, 3, 308, 19, position, 6);
        }
        XwPop();
    }
    last_percent = percent;
    last_position = position;
    return poll_cancel(l);
}

void pop()
{
    // Refused pushes were the innermost, so they are taken back before a real level closes.
    if (refused > 0) {
        refused--;
        return;
    }
    if (depth == 0)
        return;
    depth--;
    if (XwWin *b = bar()) {
        XwPush(b);
        XwClear(1, 1, main_width() - 2, 23);
        XwPop();
    }
    if (depth == 0) {
        last_percent = last_position = 0;
        // Must follow the decrement, as the fields are not drawn while depth is above 0.
        status_bar_proc(5);
        return;
    }
    const Level &l = levels[depth - 1];
    // The outer level gets its own progress back from its stored done and total, since the inner
    // one overwrote the shared values.
    last_position = progress_position(l.done, l.total);
    last_percent = last_position / 3;
    draw_level(l, WF_RIGHT);
}

int status_cb(int type)
{
    switch (type) {
    case EV_EXPOSE:
        if (XwCurrentEvent.value == 0) { // the last expose of a series
            if (depth > 0 && refused == 0)
                draw_level(levels[depth - 1], 0);
            else
                redraw_fields();
        }
        return EV_EXPOSE;
    case EV_SELECT:
        click();
        return EV_SELECT;
    case EV_TIMER:
        // Recounting waits while clicks are locked or progress is shown; the print notices below
        // come up in both cases.
        if (XwCurrentEvent.value == STATUS_TIMER && !click_lock && depth == 0 && refused == 0)
            status_recount();
        if (XwCurrentEvent.value == STATUS_TIMER)
            prt_print_notices_show();
        return EV_CONFIG; // handled
    default:
        return type;
    }
}

} // namespace

int status_count_output_jobs(const char *folder)
{
    return int(sys_list_dir(folder, "*.vto", 0, 0).size());
}

StatusInput status_input_now()
{
    StatusInput in{};
    const Document &d = cur_doc;
    in.doc = d.state != DOC_EMPTY;
    in.image_mode = d.image_mode;
    in.colours = d.colours;
    in.layers = d.layer_count;
    in.colourways = d.colourway_count;
    in.zoom_in = ui_state.zoom_in;
    in.zoom_out = ui_state.zoom_out;
    in.undo_count = undo_counts[UNDO_STACK];
    in.redo_count = undo_counts[REDO_STACK];
    in.output_jobs = status_count_output_jobs(app_folder(3));
    // Relaxed order is enough because the number is only shown and compared, and no other data is
    // read on the strength of it.
    in.print_jobs = prt_job_count.load(std::memory_order_relaxed);
    // Points at the document's own text, so the result should be used before the document changes.
    in.path = d.path;
    return in;
}

// Depends on in alone, apart from the message text. out needs room for six entries, and their
// order is the drawing order from the right edge.
int status_fields(const StatusInput &in, StatusField *out)
{
    int n = 0;
    // Fills in kind and icon, counts the field and hands back its text buffer for the caller to
    // print into.
    auto add = [&](int kind, int icon) -> char * {
        out[n].kind = kind;
        out[n].icon = icon;
        return out[n++].text;
    };
    const size_t size = sizeof out[0].text;
    if (in.doc)
        snprintf(add(FIELD_ZOOM, ICON_ZOOM), size, "%d:%d", in.zoom_in, in.zoom_out);
    bool colours = in.image_mode == 0 || in.image_mode >= MODE_FABRIC_CMYK ||
                   (in.image_mode == MODE_INDEXED && in.colours <= 65536);
    if (in.doc && colours) {
        // Layers take the place of colours when there are some: 8 layers with 3 colourways read "8
        // x 3", and without colourways "8".
        int count = in.layers > 0 ? in.layers : in.colours;
        char *t = add(FIELD_COLOURS, ICON_DOTS);
        if (in.colourways > 0)
            snprintf(t, size, "%d x %d", count, in.colourways);
        else
            snprintf(t, size, "%d", count);
    }
    if (in.doc)
        snprintf(add(FIELD_UNDO, ICON_UNDO), size, "%d/%d", in.undo_count, in.redo_count);
    if (in.output_jobs)
        snprintf(add(FIELD_OUTJOBS, ICON_JOBS), size, "%d", in.output_jobs);
    if (in.print_jobs)
        snprintf(add(FIELD_PRTJOBS, ICON_PRINTER), size, "%d", in.print_jobs);
    if (in.path && in.path[0])
        snprintf(add(FIELD_FILE, ICON_NONE), size, "%s: %s", msg_text(1), sys_path_name_text(in.path, SYS_NAME_WHOLE).c_str());
    return n;
}

// Returns 1 when a count had changed. The folder is listed on each call, so this belongs on the
// slow timer and not in a drawing loop.
int status_recount()
{
    int out = status_count_output_jobs(app_folder(3));
    int prt = prt_job_count.load(std::memory_order_relaxed);
    if (out == output_jobs_seen && prt == print_jobs_seen)
        return 0;
    output_jobs_seen = out;
    print_jobs_seen = prt;
    redraw_fields();
    return 1;
}

unsigned status_redraw_count() { return redraws; }

void status_set_text(const char *text)
{
    snprintf(text_buf, sizeof text_buf, "%s", text ? text : "");
    // A new text starts unkept. Request 13 therefore has to come after the text is set, not
    // before.
    text_kept = false;
    redraw_fields();
}

const char *status_text() { return text_buf; }

void status_bar_proc(int request)
{
    switch (request) {
    case 0:
        // A kept message survives this request once; the next one puts the version text back.
        if (text_kept) {
            text_kept = false;
            redraw_fields();
            return;
        }
        status_set_text(VERSION_TEXT);
        return;
    case 3: {
        XwWin *m = ui_state.main_window;
        snprintf(text_buf, sizeof text_buf, "%s", VERSION_TEXT);
        // A second request resets the text but does not make another bar.
        if (!m || ui_state.status_bar)
            return;
        XwWin *b = XwCreateWindow(m, 0, m->h - STATUS_HEIGHT, m->w, STATUS_HEIGHT, status_cb);
        // Set before the first redraw, which finds the window through bar().
        ui_state.status_bar = b;
        if (!b)
            return;
        XwShowWindow(b, 1);
        redraw_fields();
        // Every four seconds the callback looks for new job counts and print notices.
        XwSetTimer(b, STATUS_TIMER, 4000);
        return;
    }
    case 5:
    case 6:
    case 12:
        redraw_fields();
        return;
    case 13:
        text_kept = true;
        return;
    case 10:
        click_lock++;
        return;
    // An unlock without a lock is ignored, so the count never goes below zero.
    case 11:
        if (click_lock > 0)
            click_lock--;
        return;
    default:
        return;
    }
}

// One entry for all progress calls, told apart by text: null with number 0 closes a level, the
// small code 2 advances it to number, and a real string opens one with number as total. For 100
// items a caller opens with 100, steps with 50 half way, and closes with null and 0. Only a step
// can return 1, for cancelled.
int ui_progress(const char *text, int number)
{
    uintptr_t code = uintptr_t(text);
    if (!text)
        return number == 0 ? (pop(), 0) : 0;
    // Values below 4096 are taken as codes and never read as strings.
    if (code < 4096) {
        if (code == 2)
            return step(number);
        if (code == uintptr_t(EV_EXPOSE) && depth > 0 && refused == 0)
            draw_level(levels[depth - 1], 0);
        return 0;
    }
    push(text, number);
    return 0;
}

void ui_progress_end() { pop(); }

int progress_depth() { return depth; }
const char *progress_label() { return depth > 0 ? levels[depth - 1].label : ""; }
// Belongs to the innermost shown level and is 0 when no level is open.
int progress_percent() { return last_percent; }
