// The print queue window: the joined job table of every print host, a line a job coloured by
// its state, with delete, hold and release.
#include "varonte/printing/ui/print_dialog.h"

#include "libs/base/host_order.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_aside.h"
#include "varonte/printing/print_flow.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

enum {
    QW = 630, QH = 142, ID_H_NAME = 62, ID_H_PRINTER = 113, ID_H_STATUS = 617, ID_SCROLL = 383,
    ID_DELETE = 175, ID_RELEASE = 615, ID_HOLD = 616, ID_CLOSE = 126, TIMER_ID = 85, ROW_H = 16, ROW_Y = 25,
};

enum {
    ID_REQUEST_DONE = 0x7E02, MSG_NO_ANSWER = 816, MSG_NOT_IN_QUEUE = 890, MSG_HOST_GONE = 893, MSG_NOT_DONE = 894,
    ACTION_POLL_MS = 3000,
};

// A job is its host's slot (with the slot's name, as slots are built again) and its key:
// keys are unique on one host only.
struct JobRef {
    int slot = -1;
    char host[63] = "";
    char key[16] = "";
};

// A job action on its way to the job's host (by name), on a thread of its own.
struct Request {
    PrintJobRecord job;
    char host[63] = "";
    HostTurn turn; // among the requests to the host, taken when asked; ends with the request's work
    bool del = false;
    int result = -1; // 1 done, 0 refused (a hold or release of a job no longer queued), < 0 failed
};
struct Pending {
    JobRef job;
    std::shared_ptr<Request> request;
    XwAsideRef aside;
};

XwWin *win;
JobRef chosen;     // the selected job
int selected = -1; // its line in the table as last drawn
std::vector<JobRef> drawn; // the jobs of the lines as last drawn: what a click picks
// The program's actions under way: they outlive the window, and a job of one is offered no
// other action in any window until it ends.
std::vector<Pending> pending;
bool finishing = false;
int laid_w, laid_h;
int shown_buttons = -1, shown_range = -1, shown_page = -1;

int rows_shown() { return win ? std::max(0, (win->h - 62) / ROW_H) : 0; }

JobRef ref_of(const PrintJobRecord &job)
{
    JobRef r;
    r.slot = job.host_slot;
    prt_host_slot_name(r.slot, r.host);
    memcpy(r.key, job.key, sizeof r.key);
    return r;
}

// The line of a job in the table (held lock), -1 when it is not there.
int line_of(const JobRef &ref)
{
    if (ref.slot < 0)
        return -1;
    char host[63];
    prt_host_slot_name(ref.slot, host);
    if (strncmp(host, ref.host, sizeof host) != 0)
        return -1;
    for (int r = 0; r < prt_job_count; r++)
        if (prt_jobs[r].host_slot == ref.slot && strncmp(prt_jobs[r].key, ref.key, sizeof ref.key) == 0)
            return r;
    return -1;
}

// A job is known by its host's name and its key here: slots are numbered anew by a restart.
bool requested(const JobRef &ref)
{
    for (const Pending &p : pending)
        if (ref.key[0] && strncmp(p.job.host, ref.host, sizeof ref.host) == 0 &&
            strncmp(p.job.key, ref.key, sizeof ref.key) == 0)
            return true;
    return false;
}

// Who is told when an action ends: the window while it is open, else nobody (it is taken in
// when the window opens again, or at quit).
void watch(Pending &p, XwWin *w)
{
    if (!p.aside)
        return;
    std::lock_guard<std::mutex> g(p.aside->lock);
    p.aside->notify = w ? w->native : 0;
    p.aside->id = ID_REQUEST_DONE;
}

void draw(bool expose)
{
    if (!win)
        return;
    prt_jobs_lock();
    const int count = prt_job_count;
    // The selection follows its job through new tables, and ends with it.
    selected = line_of(chosen);
    if (selected < 0)
        chosen = JobRef{};
    const int w = win->w, h = win->h;
    XwPush(win);
    XwDrawSunken(5, 5, w - 10, h - 40, expose ? 1 : 0);
    const int rows = rows_shown();
    drawn.assign(size_t(std::max(0, std::min(rows, count))), JobRef{});
    for (int r = 0; r < rows; r++) {
        const int y = ROW_Y + r * ROW_H;
        if (r >= count) {
            XwFillRect(7, y, w - 30, ROW_H, 0xffffff);
            continue;
        }
        const PrintJobRecord &job = prt_jobs[r];
        drawn[size_t(r)] = ref_of(job);
        uint32_t bg = prt_queue_colour(job.state), fg = 0x000000;
        if (r == selected)
            bg = 0x000080, fg = 0xffffff;
        char name[200], status[100], printer[sizeof job.printer + 1];
        char mine[20];
        prt_host_local_address(job.host_slot, mine);
        prt_queue_line(&job, mine, name, sizeof name);
        int slot = 0;
        prt_queue_status(&job, status, sizeof status, &slot);
        const char *shown = slot ? msg_text(slot) : status;
        size_t n = strnlen(job.printer, sizeof job.printer);
        memcpy(printer, job.printer, n);
        printer[n] = 0;
        XwFillRect(7, y, w - 30, ROW_H, bg);
        XwDrawText(XwFontNormal, 0, 7, y, 220, ROW_H, name, int(fg), -1);
        XwDrawText(XwFontNormal, 0, 227, y, 200, ROW_H, printer, int(fg), -1);
        XwDrawText(XwFontNormal, 0, 427, y, std::max(0, w - 434 - 23), ROW_H, shown, int(fg), -1);
    }
    XwPop();
    // A job whose action is on its way takes no other until it ends.
    const int buttons =
        selected >= 0 && selected < count && !requested(chosen) ? prt_queue_buttons(&prt_jobs[selected]) : 0;
    // Controls change only when their state does (a change redraws the window).
    if (buttons != shown_buttons) {
        shown_buttons = buttons;
        XwEnableWindow(XwFindChild(win, ID_DELETE), buttons & 1);
        XwEnableWindow(XwFindChild(win, ID_RELEASE), (buttons >> 1) & 1);
        XwEnableWindow(XwFindChild(win, ID_HOLD), (buttons >> 2) & 1);
    }
    if (count != shown_range || rows != shown_page) {
        shown_range = count;
        shown_page = rows;
        XwSetScrollRange(XwFindChild(win, ID_SCROLL), 0, std::max(0, count - 1), 1, rows, 0);
    }
    prt_jobs_unlock();
}

void layout()
{
    const int w = win->w, h = win->h;
    const int xs[] = {5, 100, 195};
    const int ids[] = {ID_DELETE, ID_RELEASE, ID_HOLD};
    for (int i = 0; i < 3; i++)
        if (XwWin *b = XwFindChild(win, ids[i]))
            XwMoveWindow(b, xs[i], h - 30, 90, 24);
    if (XwWin *b = XwFindChild(win, ID_CLOSE))
        XwMoveWindow(b, w - 95, h - 30, 90, 24);
    if (XwWin *b = XwFindChild(win, ID_H_STATUS))
        XwMoveWindow(b, 427, 7, w - 434, 18);
    if (XwWin *b = XwFindChild(win, ID_SCROLL))
        XwMoveWindow(b, w - 23, 25, 16, std::max(16, rows_shown() * ROW_H));
}

void close_window()
{
    if (!win)
        return;
    XwWin *w = win;
    win = nullptr;
    selected = -1;
    chosen = JobRef{};
    drawn.clear();
    // Actions on their way go on, and stay the program's.
    for (Pending &p : pending)
        watch(p, nullptr);
    XwSetTimer(w, TIMER_ID, 0);
    XwDestroyWindow(w);
}

// What the user is told of an action that ended.
std::string request_failure(const Request &q)
{
    char text[200] = "";
    if (q.result == PRT_HOST_KEPT)
        return job_submit_kept_text(q.host);
    if (q.result == PRT_HOST_GONE)
        snprintf(text, sizeof text,
                 msg_format(MSG_HOST_GONE, "The print server %s is no longer set up: request not sent."),
                 q.host);
    else if (q.result < 0)
        snprintf(text, sizeof text, msg_format(MSG_NO_ANSWER, "The print server %s does not answer."), q.host);
    else if (q.result == 0)
        return msg_format(MSG_NOT_IN_QUEUE, "The job is no longer in the queue.");
    return text;
}

// Takes in the actions that ended: the window shows the table asked for after them, and a
// host that did not answer, or a hold or release of a job no longer queued, is told.
void finish_requests()
{
    if (finishing)
        return;
    finishing = true;
    for (bool any = true; any;) {
        any = false;
        std::vector<std::string> failures;
        for (size_t i = 0; i < pending.size();) {
            if (!XwAsideDone(pending[i].aside)) {
                i++;
                continue;
            }
            std::string failure = request_failure(*pending[i].request);
            if (!failure.empty())
                failures.push_back(failure);
            pending.erase(pending.begin() + long(i));
            any = true;
        }
        if (!any)
            break;
        draw(false);
        if (win)
            status_bar_proc(6);
        for (const std::string &f : failures)
            alert_box('e', f.c_str(), msg_text(250), nullptr);
    }
    finishing = false;
}

// Delete, hold or release of the selected job: the request waits on its host on a thread of
// its own, so the window keeps repainting and taking input; the job's buttons are greyed
// until it ends.
void act(int id)
{
    prt_jobs_lock();
    const int line = line_of(chosen);
    if (line < 0 || requested(chosen)) {
        prt_jobs_unlock();
        return;
    }
    auto request = std::make_shared<Request>();
    request->job = prt_jobs[line];
    const int buttons = prt_queue_buttons(&request->job);
    prt_jobs_unlock();
    request->del = id == ID_DELETE;
    if (!(request->del ? buttons & 1 : (id == ID_HOLD && (buttons & 4)) || (id == ID_RELEASE && (buttons & 2))))
        return;
    // The job's host by name: the request goes to the slot serving it when it is sent. Its
    // turn among the requests to that host is taken now, in the order the user asked; a request
    // whose work never runs ends it as it goes.
    memcpy(request->host, chosen.host, sizeof request->host);
    request->turn = HostTurn(request->host);
    auto work = [request] {
        request->result = request->del ? prt_host_job_delete(request->host, &request->job, std::move(request->turn))
                                       : prt_host_job_hold_toggle(request->host, &request->job, std::move(request->turn));
        // The window shows the change once the job's host has been asked again; a host slow to
        // answer is not waited for past a moment.
        if (request->result >= 0 || request->result == PRT_HOST_KEPT)
            prt_jobs_poll_now(ACTION_POLL_MS, prt_host_slot_serving(request->host));
    };
    Pending p{chosen, request, XwAsideStart(win, ID_REQUEST_DONE, work)};
    if (!p.aside) { // waiting on the host here would freeze every window: not sent
        const std::string name(request->job.job_name, strnlen(request->job.job_name, sizeof request->job.job_name));
        alert_box('e', XwNoThreadText(name.c_str()).c_str(), msg_text(250), nullptr);
        return;
    }
    pending.push_back(std::move(p));
    app_trace("print queue request %d", id);
    draw(false);
    finish_requests();
}

int queue_proc(int type)
{
    XwEvent &e = XwCurrentEvent;
    if (!win)
        return 0;
    switch (type) {
    case EV_CONFIG:
        // Only a new size moves the buttons (moving them reports again).
        if (win->w != laid_w || win->h != laid_h) {
            laid_w = win->w;
            laid_h = win->h;
            layout();
        }
        return 0;
    case EV_EXPOSE: draw(true); return 0;
    case EV_TIMER:
        draw(false);
        finish_requests(); // also those whose news a modal loop took
        return 0;
    case EV_MENUSELECT:
        if (e.id == ID_REQUEST_DONE)
            finish_requests();
        return 0;
    case EV_SELECT: {
        // The job of the line the user saw: the table may have changed since it was drawn.
        int row = e.y >= ROW_Y ? (e.y - ROW_Y) / ROW_H : -1;
        chosen = row >= 0 && row < rows_shown() && row < int(drawn.size()) ? drawn[size_t(row)] : JobRef{};
        draw(false);
        return 0;
    }
    case EV_KILLWIN: close_window(); return 0;
    case EV_NOTIFY:
        if (e.id == ID_CLOSE)
            close_window();
        else if (e.id == ID_DELETE || e.id == ID_HOLD || e.id == ID_RELEASE)
            act(e.id);
        return 0;
    default: return 0;
    }
}

} // namespace

int prt_queue_timer_ms = 2500;

int prt_queue_buttons(const PrintJobRecord *job)
{
    const bool spooler = job->key[0] == '*';
    return 1 | (job->state >= JOB_HELD && !spooler ? 2 : 0) | (job->state <= JOB_SKIPPED && !spooler ? 4 : 0);
}

XwWin *prt_queue_handle() { return win; }
int prt_queue_selected() { return selected; }
int prt_queue_requests() { return int(pending.size()); }

void prt_queue_window(int event)
{
    if (event == 6) {
        if (win) {
            draw(false);
            finish_requests();
        }
        return;
    }
    if (event != 3) {
        queue_proc(event);
        return;
    }
    if (win)
        return;
    win = XwCreateWindow(-256 + XWS_TOOL + int(XWS_SYSMENU), (XwScreenWidth - QW) / 2, (XwScreenHeight - QH) / 2,
                         QW, QH, queue_proc);
    if (!win)
        return;
    XwSetSizeLimits(win, 530, 110, 800, 302, 0, 16);
    XwSetText(win, msg_text(826));
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    XwCreateButton(win, msg_text(62), ID_H_NAME, 7, 7, 220, 18, on, 0);
    XwCreateButton(win, msg_text(113), ID_H_PRINTER, 227, 7, 200, 18, on, 0);
    XwCreateButton(win, msg_text(825), ID_H_STATUS, 427, 7, QW - 434, 18, on, 0);
    XwCreateScrollBar(win, ID_SCROLL, QW - 23, 25, 16, 80, on, 0, 0, 1, 1, 0);
    XwCreateButton(win, msg_text(115), ID_DELETE, 5, QH - 30, 90, 24, WF_VISIBLE, 0);
    XwCreateButton(win, msg_text(116), ID_RELEASE, 100, QH - 30, 90, 24, WF_VISIBLE, 0);
    XwCreateButton(win, msg_text(117), ID_HOLD, 195, QH - 30, 90, 24, WF_VISIBLE, 0);
    XwCreateButton(win, msg_text(297), ID_CLOSE, QW - 95, QH - 30, 90, 24, on, 0);
    laid_w = QW;
    laid_h = QH;
    shown_buttons = shown_range = shown_page = -1;
    if (prt_queue_timer_ms > 0)
        XwSetTimer(win, TIMER_ID, prt_queue_timer_ms);
    XwShowWindow(win, 1);
    app_trace("print queue %d %d", win->x, win->y);
    for (Pending &p : pending)
        watch(p, win);
    draw(true);
    finish_requests(); // those that ended while the window was closed
}

bool prt_queue_quit(int ms)
{
    close_window();
    // The wait has its own references: given up, it runs on after these are gone.
    std::vector<XwAsideRef> asides;
    for (const Pending &p : pending)
        asides.push_back(p.aside);
    auto running = [asides] {
        for (const XwAsideRef &a : asides)
            if (!XwAsideDone(a))
                return true;
        return false;
    };
    // A box with Cancel shows once the wait takes more than a moment.
    if (running())
        XwRunAside(msg_text(143), msg_text(41), [running, ms] { sys_wait_while(running, std::max(ms, 0)); });
    std::vector<std::string> told;
    std::string not_done;
    for (const Pending &p : pending) {
        if (XwAsideDone(p.aside)) {
            std::string failure = request_failure(*p.request);
            if (!failure.empty())
                told.push_back(failure);
            continue;
        }
        char line[300];
        snprintf(line, sizeof line, "%s%.*s (%s)", not_done.empty() ? "" : ", ", int(sizeof p.request->job.job_name),
                 p.request->job.job_name, p.request->host);
        not_done += line;
    }
    if (!not_done.empty()) {
        char text[600];
        snprintf(text, sizeof text, msg_format(MSG_NOT_DONE, "Not done, the program ended: %s"), not_done.c_str());
        told.push_back(text);
    }
    const bool all_done = not_done.empty();
    // What runs on is left to end unwatched; its tickets end with it.
    for (Pending &p : pending)
        XwAsideDrop(p.aside);
    pending.clear();
    for (const std::string &t : told)
        alert_box('e', t.c_str(), msg_text(250), nullptr);
    return all_done;
}
