// VarontePrint and Varonte's print queue window on a real X server (Xvfb) through the SDL2
// driver, driven with the pointer (XTest), against two print servers of the build on 127.0.0.2
// (host A) and 127.0.0.3 (host B), each holding one job of the same key. Host B's server is
// stopped (SIGSTOP) and Hold, Release or Delete is pressed on its job: the window keeps taking
// clicks (each shows on the screen well within the time-out) until, when the reply time-out ends,
// a box tells in words that host B's server does not answer. Host B answering again, its job
// is selected and deleted: its spool file goes, A's job of the same key stays. And with host B
// stopped while its job list is asked for, a job added on A shows in Varonte within a poll. And
// in both programs, Hold pressed on B's job that printed while its line was shown makes no
// spool file and is told in words. And in Varonte, a Delete on a stopped host's job whose printer
// is then deleted in Preferences > Printers reaches no host and is told in words; a Release on
// it, the window closed and opened again, keeps the job's actions greyed until it is done.
#include "varonte/editing/tests/xvfb_shot.h"
#include "libs/base/tests/test_util.h"
#include "printmanager/tests/pm_xvfb.h"
#include "varonte/shell/alert.h"
#include "vt-printd/tests/moving_host.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <poll.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// VarontePrint's queue: lines 16 pixels high, 460 wide, from (7, 272) of the window's inside;
// the buttons 85 x 24, 30 pixels above its bottom (a fresh home's window is 772 x 389).
enum { WIN_H = 389, LINE_X = 7, LINE_Y = 272, LINE_W = 460, LINE_H = 16 };
enum { BUTTON_PRINT = 95, BUTTON_DELETE = 220, BUTTON_RELEASE = 310, BUTTON_HOLD = 400 };
// Varonte's print queue window: rows 600 wide from (7, 25); buttons 90 x 24 at its bottom.
enum { QUEUE_H = 142, ROW_X = 7, ROW_Y = 25, ROW_W = 600, QUEUE_DELETE = 5, QUEUE_RELEASE = 100 };

const char key[] = "176600000000000"; // both hosts' first key in the same second

// A stopped process is let go on again however the test ends (before its daemon is ended).
struct Stopped {
    intptr_t pid;
    explicit Stopped(intptr_t p) : pid(p) { kill(pid_t(pid), SIGSTOP); }
    void resume()
    {
        if (pid > 0)
            kill(pid_t(pid), SIGCONT);
        pid = -1;
    }
    ~Stopped() { resume(); }
    Stopped(const Stopped &) = delete;
    Stopped &operator=(const Stopped &) = delete;
};

// What a queue's first three lines show: selected (light on the selection's colour) or
// holding a job's text.
struct Lines {
    bool selected[3] = {};
    bool text[3] = {};
    bool alone(int i) const { return (i < 0 || selected[i]) && selected[0] + selected[1] + selected[2] == (i >= 0); }
    bool listed(int n) const { return text[0] == (n > 0) && text[1] == (n > 1) && !text[2]; }
};

// A queue on the screen: its first line's top left, the lines' width and selection colour.
struct QueueShot {
    std::string display, dir;
    int x, y, w;
    uint32_t selection;

    Lines lines() const
    {
        Lines l;
        const Shot s = shoot(display, dir, x, y, w, 3 * LINE_H);
        if (s.w != w)
            return l;
        for (int i = 0; i < 3; i++) {
            int bg = 0, dark = 0, light = 0;
            for (int y = i * LINE_H; y < (i + 1) * LINE_H; y++)
                for (int x = 0; x < w; x++) {
                    const uint32_t p = s.at(x, y);
                    bg += p == selection;
                    dark += (p & 0xFF) < 0x60 && (p >> 16) < 0x60;
                    light += (p & 0xFF) > 0xA0 && (p >> 16) > 0xA0;
                }
            l.selected[i] = bg > w * LINE_H / 2;
            l.text[i] = l.selected[i] ? light > 20 : dark > 20;
        }
        return l;
    }
    Lines wait(const std::function<bool(const Lines &)> &ok, int ms) const
    {
        Lines l;
        wait_for([&] { return ok(l = lines()); }, ms);
        return l;
    }
    // Line i clicked `dx` pixels in from its left (or in from its right when negative).
    void click_line(int i, int dx = 100) const
    {
        click(display, dx >= 0 ? x + dx : x + w + dx, y + LINE_H * i + LINE_H / 2);
    }
    // Clicks line i: true when it alone shows selected (within a generous bound).
    bool select(int i) const
    {
        click_line(i);
        return wait([i](const Lines &l) { return l.alone(i); }, 30000).alone(i);
    }
};

// The network time-outs of the cases with a host that does not answer: long beside what a
// busy machine adds to a click's way to the screen (seconds, with every core busy several
// times over), so a window that waits on the host stands out. A click is to show within half
// of them.
const int NET_TIMEOUT_MS = 20000;
const double CLICK_BOUND_S = NET_TIMEOUT_MS / 2000.0;

// Until `box_shown` (a box came), a job's line (the first) and the empty line below are
// clicked in turn; the longest time a click took to show on the screen, in seconds. A click
// counts as not shown only as long as a read of the screen that began after it did not see
// it: a read that a busy machine makes slow adds nothing. A click's wait ends when the box
// comes (it may cover the lines): that click counts only when it stood longer than `bound` by
// then; one still not shown after reads begun 60 s on counts as that.
// The box opens below the pointer: the clicks go to the lines' two ends, off each other's box
// button.
double longest_response(const QueueShot &q, const std::function<bool()> &box_shown, double bound, int *clicks)
{
    double longest = 0;
    *clicks = 0;
    for (int k = 0; k < 1000 && !box_shown(); k++) {
        const int line = k % 2 ? 2 : 0;
        q.click_line(line, line ? -20 : 20);
        const auto from = Clock::now();
        auto took = [&] { return std::chrono::duration<double>(Clock::now() - from).count(); };
        double unshown = 0; // when the last read that did not see the click began
        for (;;) {
            const double read_from = took();
            if (q.lines().alone(line ? -1 : 0)) {
                longest = std::max(longest, unshown);
                ++*clicks;
                break;
            }
            unshown = read_from;
            if (box_shown())
                return unshown > bound ? std::max(longest, unshown) : longest;
            if (unshown > 60)
                return unshown;
        }
    }
    return longest;
}

// The screen left beside the test for a look when a step failed; says where.
std::string leave_screen(const std::string &display, const std::string &name)
{
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return "";
    const std::string path = std::string(cwd) + "/" + name;
    snap(display, "shot 0 0 1024 768 " + path);
    return "; the screen is in " + path;
}

// Hosts A (127.0.0.2) and B (127.0.0.3) each with one job of the same key in `state`, their
// servers started; the user's home with Remote printers on both.
struct TwoHosts {
    int port = test_free_port();
    PrintHostHome a{"127.0.0.2", port}, b{"127.0.0.3", port}, user{"127.0.0.1", port};
    std::string spool_a = a.spool + "/" + key + ".spl", spool_b = b.spool + "/" + key + ".spl";
    std::unique_ptr<PrintHostDaemon> netd_a, netd_b;

    void start(uint8_t state)
    {
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        for (const PrintHostHome *h : {&a, &b}) {
            PrintJobRecord j = make_job("Alpha 1", "/nowhere/x.tif");
            copy_text(j.key, sizeof j.key, key);
            copy_text(j.job_name, sizeof j.job_name, h == &a ? "jobA.tif" : "jobB.tif");
            j.state = state;
            write_job(h->spool + "/" + key + ".spl", j);
        }
        netd_a = std::make_unique<PrintHostDaemon>(a);
        netd_b = std::make_unique<PrintHostDaemon>(b);
        ASSERT_TRUE(print_host_serving("127.0.0.2", 30000)) << read_file_bytes(a.path + "/kvtnetd.err");
        ASSERT_TRUE(print_host_serving("127.0.0.3", 30000)) << read_file_bytes(b.path + "/kvtnetd.err");
        write_printer_list(user.varonte + "/PrinterList",
                           {remote_printer("Alpha 1", "127.0.0.2"), remote_printer("Beta 1", "127.0.0.3")});
    }
    ~TwoHosts()
    {
        netd_a.reset();
        netd_b.reset();
        unsetenv("VARONTE_PRINTSRV_PORT");
    }
};

// Host B answers again: both jobs listed; B's job is selected and deleted with `press`. Its
// spool file goes, A's stays; the queue shows A's job alone.
void delete_bs_job(const QueueShot &q, const TwoHosts &h, const std::function<void()> &press)
{
    ASSERT_TRUE(q.wait([](const Lines &l) { return l.listed(2); }, 60000).listed(2)) << "the queue never listed both jobs again";
    // The first click may meet the table while the returning host's jobs are taken in again
    // (seen in Varonte's window under load): clicked again until it shows, a few times.
    bool selected = false;
    int tries = 0;
    for (; tries < 5 && !selected; tries++) {
        q.click_line(1);
        selected = q.wait([](const Lines &l) { return l.alone(1); }, 6000).alone(1);
    }
    ASSERT_TRUE(selected) << "B's line never showed selected alone" << leave_screen(q.display, "not_selected.ppm");
    if (tries > 1)
        printf("[ note ] B's line showed selected at click %d\n", tries);
    press();
    EXPECT_TRUE(wait_for([&] { return access(h.spool_b.c_str(), F_OK) != 0; }, 30000)) << "B's job was not deleted";
    EXPECT_TRUE(q.wait([](const Lines &l) { return l.listed(1); }, 30000).listed(1)) << "the queue does not show A's job alone";
    PrintJobRecord a;
    EXPECT_TRUE(read_job(h.spool_a, &a) && std::string(a.job_name) == "jobA.tif") << "A's job was deleted too";
}

// Starts `start` with the network time-outs NET_TIMEOUT_MS.
template <class Start> void with_net_timeouts(Start start)
{
    setenv("VARONTE_NET_REPLY_MS", std::to_string(NET_TIMEOUT_MS).c_str(), 1);
    setenv("VARONTE_NET_CONNECT_MS", std::to_string(NET_TIMEOUT_MS).c_str(), 1);
    start();
    unsetenv("VARONTE_NET_REPLY_MS");
    unsetenv("VARONTE_NET_CONNECT_MS");
}

struct Case {
    const char *name;
    int button;     // pressed on B's job while B does not answer
    uint8_t state;  // of both jobs
};

class HungHostXvfb : public ::testing::TestWithParam<Case> {};

TEST_P(HungHostXvfb, VarontePrintAnswersAndTellsTheHostDoesNotAnswer)
{
    const Case &c = GetParam();
    Reaper reaper; // collects last: the server and the programs end first
    TestChild server;
    const std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    TwoHosts hosts;
    ASSERT_NO_FATAL_FAILURE(hosts.start(c.state));

    TestChild prog;
    const std::string log_path = hosts.user.path + "/VarontePrint.log";
    with_net_timeouts([&] { prog.pid = pm_spawn(display, hosts.user.path, nullptr, log_path); });
    ASSERT_GT(prog.pid, 0);
    std::array<int, 4> win;
    ASSERT_TRUE(pm_window(display, &win)) << "VarontePrint never showed: " << read_file_bytes(log_path);
    const int mx = win[0], my = win[1] + win[3] - WIN_H;
    const QueueShot q{display, hosts.user.path, mx + LINE_X, my + LINE_Y, LINE_W, 0x000000};
    auto press = [&](int button_x) { click(display, mx + button_x + 42, my + WIN_H - 30 + 12); };

    // Both jobs listed, A's first (the hosts' order in the printer list); B's line clicked:
    // it alone shows selected, though both jobs have the same key.
    ASSERT_TRUE(q.wait([](const Lines &l) { return l.listed(2); }, 60000).listed(2)) << "the queue never listed both jobs";
    ASSERT_TRUE(q.select(1)) << "B's line never showed selected alone";

    // Host B stops answering; the button is pressed on its job. Until the box comes, the
    // window shows each click well within the time-out.
    Stopped stopped(hosts.netd_b->pid);
    press(c.button);
    const char *box_title = "Varonte III Printer Interface";
    auto box_shown = [&] { return !shown_windows(display, box_title).empty(); };
    int clicks = 0;
    const double longest = longest_response(q, box_shown, CLICK_BOUND_S, &clicks);
    EXPECT_GT(clicks, 0);
    EXPECT_LT(longest, CLICK_BOUND_S) << "the window stood still after the press";
    printf("[ figure ] VarontePrint, %s on the stopped host: %d clicks, the longest shown %.0f ms after it\n", c.name,
           clicks, longest * 1000);

    // The reply time-out ended: a box says in words that host B's server does not answer (it
    // is the size of the box laid out for those words).
    char text[160];
    snprintf(text, sizeof text, msg_format(816, "The print server %s does not answer."), "127.0.0.3");
    const XwBoxLayout want = pm_ok_box_layout(text);
    std::array<int, 4> box;
    ASSERT_TRUE(pm_wait_window(display, box_title, &box, 30000))
        << "no box told that host B does not answer" << leave_screen(display, "varonteprint_no_box.ppm");
    EXPECT_EQ((std::array<int, 2>{box[2], box[3]}), (std::array<int, 2>{want.w, want.h}))
        << "the box is not the one for \"" << text << "\"";
    ASSERT_TRUE(pm_press_ok(display, box_title, box, want))
        << "the box never closed";

    stopped.resume();
    delete_bs_job(q, hosts, [&] { press(BUTTON_DELETE); });
}

INSTANTIATE_TEST_SUITE_P(Presses, HungHostXvfb,
                         ::testing::Values(Case{"Hold", BUTTON_HOLD, JOB_WAITING}, Case{"Release", BUTTON_RELEASE, JOB_HELD},
                                           Case{"Delete", BUTTON_DELETE, JOB_HELD}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// Host B's job printed and left its spool while VarontePrint still showed it (B's server stood
// still, so no poll could take it away), and Hold was pressed on its line: B makes no spool file
// of the job, a box tells in words that it is no longer in the queue, and the queue shows A's
// job alone.
TEST(GoneJobXvfb, HoldOnAJobThatEndedMakesNoJobAndTells)
{
    Reaper reaper;
    TestChild server;
    const std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    TwoHosts hosts;
    ASSERT_NO_FATAL_FAILURE(hosts.start(JOB_WAITING));
    // B knows the job's printer: its record, sent again, is one B would take as a new job.
    write_printer_list(hosts.b.varonte + "/PrinterList", {remote_printer("Alpha 1", "127.0.0.2")});

    // The network's own time-outs: host B stands still for as long as the test needs.
    TestChild prog;
    const std::string log_path = hosts.user.path + "/VarontePrint.log";
    prog.pid = pm_spawn(display, hosts.user.path, nullptr, log_path);
    ASSERT_GT(prog.pid, 0);
    std::array<int, 4> win;
    ASSERT_TRUE(pm_window(display, &win)) << "VarontePrint never showed: " << read_file_bytes(log_path);
    const int mx = win[0], my = win[1] + win[3] - WIN_H;
    const QueueShot q{display, hosts.user.path, mx + LINE_X, my + LINE_Y, LINE_W, 0x000000};
    const int hold_x = mx + BUTTON_HOLD, hold_y = my + WIN_H - 30;
    ASSERT_TRUE(q.wait([](const Lines &l) { return l.listed(2); }, 60000).listed(2)) << "the queue never listed both jobs";
    ASSERT_TRUE(q.select(1)) << "B's line never showed selected alone";
    int ink = 0;
    ASSERT_TRUE(wait_for([&] { return (ink = pm_button_ink(display, hosts.user.path, hold_x, hold_y)) > 20; }, 30000))
        << "Hold is not offered for B's job";

    {
        Stopped stopped(hosts.netd_b->pid);
        ASSERT_EQ(unlink(hosts.spool_b.c_str()), 0);
        click(display, hold_x + 42, hold_y + 12);
        // The request is on its way once the job's buttons are greyed.
        auto greyed = [&] { return pm_greyed(pm_button_ink(display, hosts.user.path, hold_x, hold_y), ink / 4); };
        ASSERT_TRUE(wait_for(greyed, 30000))
            << "Hold was not taken" << leave_screen(display, "gone_hold_not_taken.ppm");
    }

    const char *box_title = "Varonte III Printer Interface";
    const char *text = msg_text(890);
    ASSERT_STRNE(text, "");
    const XwBoxLayout want = pm_ok_box_layout(text);
    std::array<int, 4> box;
    ASSERT_TRUE(pm_wait_window(display, box_title, &box, 30000))
        << "no box told that the job is gone" << leave_screen(display, "gone_no_box.ppm");
    EXPECT_EQ((std::array<int, 2>{box[2], box[3]}), (std::array<int, 2>{want.w, want.h}))
        << "the box is not the one for \"" << text << "\"";
    EXPECT_NE(access(hosts.spool_b.c_str(), F_OK), 0) << "B made a spool file of the ended job";
    ASSERT_TRUE(pm_press_ok(display, box_title, box, want))
        << "the box never closed";
    EXPECT_TRUE(q.wait([](const Lines &l) { return l.listed(1); }, 30000).listed(1)) << "the queue still shows B's job";
    EXPECT_NE(access(hosts.spool_b.c_str(), F_OK), 0) << "B made a spool file of the ended job";
    PrintJobRecord a;
    EXPECT_TRUE(read_job(hosts.spool_a, &a) && a.state == JOB_WAITING) << "A's job changed";
}

// A program's trace, read as it comes without waiting.
struct Trace {
    int fd;
    std::string part;
    std::vector<std::string> lines;
    void drain()
    {
        pollfd p{fd, POLLIN, 0};
        char buf[4096];
        ssize_t n;
        while (poll(&p, 1, 0) > 0 && (n = read(fd, buf, sizeof buf)) > 0) {
            part.append(buf, size_t(n));
            for (size_t at; (at = part.find('\n')) != std::string::npos; part.erase(0, at + 1))
                lines.push_back(part.substr(0, at));
        }
    }
    // The first line from `*from` on that starts with prefix; `*from` passes it. "" when none came.
    std::string next(const std::string &prefix, size_t *from)
    {
        drain();
        for (; *from < lines.size(); ++*from)
            if (lines[*from].compare(0, prefix.size(), prefix) == 0)
                return lines[(*from)++];
        return "";
    }
    std::string wait(const std::string &prefix, size_t *from, int ms)
    {
        std::string l;
        wait_for([&] { return !(l = next(prefix, from)).empty(); }, ms);
        return l;
    }
};

// Varonte's print queue window, opened from the status bar's job count, Release pressed on the
// stopped host's job.
TEST(HungHostVaronteXvfb, PrintQueueWindowAnswersAndTellsTheHostDoesNotAnswer)
{
    Reaper reaper;
    TestChild server;
    const std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    TwoHosts hosts;
    ASSERT_NO_FATAL_FAILURE(hosts.start(JOB_HELD));
    const std::string home = hosts.user.path;
    write_main_prefs(home, [](uint8_t *) {});

    TestChild app;
    int out = -1;
    const std::string varonte = bin_program("Varonte");
    with_net_timeouts([&] { start_varonte(display, home, nullptr, &app, &out, varonte.c_str()); });
    ASSERT_GT(app.pid, 0);
    Trace trace{out, "", {}};
    size_t at = 0;
    int wx, wy, ww, wh;
    const std::string ready = trace.wait("ready ", &at, 60000);
    ASSERT_EQ(sscanf(ready.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << ready;
    // The status bar counts both jobs; a click there opens the queue window (clicked again
    // until it does: the bar recounts every few seconds).
    int count = 0, fx = 0, fy = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            for (std::string l; !(l = trace.next("print jobs field ", &at)).empty();)
                if (sscanf(l.c_str(), "print jobs field %d %d %d", &count, &fx, &fy) != 3)
                    count = 0;
            return count == 2;
        },
        60000))
        << "the status bar never counted both jobs";
    std::string queue;
    for (int i = 0; i < 20 && queue.empty(); i++) {
        click(display, wx + fx, wy + fy);
        queue = trace.wait("print queue ", &at, 1500);
    }
    int qx, qy;
    ASSERT_EQ(sscanf(queue.c_str(), "print queue %d %d", &qx, &qy), 2) << queue;
    const QueueShot q{display, home, qx + ROW_X, qy + ROW_Y, ROW_W, 0x000080};
    auto press = [&](int button_x) { click(display, qx + button_x + 45, qy + QUEUE_H - 30 + 12); };
    ASSERT_TRUE(q.wait([](const Lines &l) { return l.listed(2); }, 60000).listed(2)) << "the queue never listed both jobs";
    ASSERT_TRUE(q.select(1)) << "B's line never showed selected alone";

    // Host B stops answering; Release is pressed on its job: the window shows each click well
    // within the time-out until the box says in words that B's server does not answer.
    Stopped stopped(hosts.netd_b->pid);
    press(QUEUE_RELEASE);
    char text[160];
    snprintf(text, sizeof text, msg_format(816, "The print server %s does not answer."), "127.0.0.3");
    std::string box;
    size_t box_from = at;
    auto box_shown = [&] { return !box.empty() || !(box = trace.next("box ", &box_from)).empty(); };
    int clicks = 0;
    const double longest = longest_response(q, box_shown, CLICK_BOUND_S, &clicks);
    EXPECT_GT(clicks, 0);
    EXPECT_LT(longest, CLICK_BOUND_S) << "the window stood still after the press";
    printf("[ figure ] Varonte's print queue, Release on the stopped host: %d clicks, the longest shown %.0f ms after it\n",
           clicks, longest * 1000);
    ASSERT_TRUE(wait_for(box_shown, 30000)) << "no box told that host B does not answer"
                                            << leave_screen(display, "varonte_no_box.ppm");
    int bx, by, n = 0;
    ASSERT_EQ(sscanf(box.c_str(), "box %d %d %n", &bx, &by, &n), 2) << box;
    EXPECT_EQ(box.substr(size_t(n)), text);
    char title[64];
    ASSERT_TRUE(pm_close_box(display, alert_title('e', title, sizeof title), bx, by)) << "the box never closed";

    stopped.resume();
    delete_bs_job(q, hosts, [&] { press(QUEUE_DELETE); });
    if (HasFailure()) {
        trace.drain();
        std::string tail;
        for (size_t i = box_from > 40 ? box_from - 40 : 0; i < trace.lines.size(); i++)
            tail += trace.lines[i] + "\n";
        ADD_FAILURE() << "Varonte's trace from the box on:\n" << tail;
    }
    app.stop();
    close(out);
}

// Varonte's print queue window, Hold pressed on host B's job that printed and left B's spool
// while the window still showed it (B's server stood still, so no poll could take it away): B
// makes no spool file of it, a box tells in words that it is no longer in the queue, and the
// queue shows A's job alone.
TEST(GoneJobVaronteXvfb, HoldOnAJobThatEndedMakesNoJobAndTells)
{
    Reaper reaper;
    TestChild server;
    const std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    TwoHosts hosts;
    ASSERT_NO_FATAL_FAILURE(hosts.start(JOB_WAITING));
    write_printer_list(hosts.b.varonte + "/PrinterList", {remote_printer("Alpha 1", "127.0.0.2")});
    const std::string home = hosts.user.path;
    write_main_prefs(home, [](uint8_t *) {});

    // The network's own time-outs: host B stands still for as long as the test needs.
    TestChild app;
    int out = -1;
    start_varonte(display, home, nullptr, &app, &out, bin_program("Varonte").c_str());
    ASSERT_GT(app.pid, 0);
    Trace trace{out, "", {}};
    size_t at = 0;
    int wx, wy, ww, wh;
    const std::string ready = trace.wait("ready ", &at, 60000);
    ASSERT_EQ(sscanf(ready.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << ready;
    int count = 0, fx = 0, fy = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            for (std::string l; !(l = trace.next("print jobs field ", &at)).empty();)
                if (sscanf(l.c_str(), "print jobs field %d %d %d", &count, &fx, &fy) != 3)
                    count = 0;
            return count == 2;
        },
        60000))
        << "the status bar never counted both jobs";
    std::string queue;
    for (int i = 0; i < 20 && queue.empty(); i++) {
        click(display, wx + fx, wy + fy);
        queue = trace.wait("print queue ", &at, 1500);
    }
    int qx, qy;
    ASSERT_EQ(sscanf(queue.c_str(), "print queue %d %d", &qx, &qy), 2) << queue;
    const QueueShot q{display, home, qx + ROW_X, qy + ROW_Y, ROW_W, 0x000080};
    ASSERT_TRUE(q.wait([](const Lines &l) { return l.listed(2); }, 60000).listed(2)) << "the queue never listed both jobs";
    ASSERT_TRUE(q.select(1)) << "B's line never showed selected alone";

    {
        Stopped stopped(hosts.netd_b->pid);
        ASSERT_EQ(unlink(hosts.spool_b.c_str()), 0);
        // Clicked again until taken, as a user would on a busy machine: while its request waits on
        // the stopped host, the job's actions are refused, so no second request is made.
        const int queue_hold = 195;
        bool taken = false;
        for (int i = 0; i < 20 && !taken; i++) {
            click(display, qx + queue_hold + 45, qy + QUEUE_H - 30 + 12);
            taken = !trace.wait("print queue request ", &at, 1500).empty();
        }
        ASSERT_TRUE(taken) << "Hold was not taken";
    }
    std::string box;
    ASSERT_FALSE((box = trace.wait("box ", &at, 60000)).empty())
        << "no box told that the job is gone" << leave_screen(display, "varonte_gone_no_box.ppm");
    int bx, by, n = 0;
    ASSERT_EQ(sscanf(box.c_str(), "box %d %d %n", &bx, &by, &n), 2) << box;
    EXPECT_EQ(box.substr(size_t(n)), msg_text(890));
    EXPECT_NE(access(hosts.spool_b.c_str(), F_OK), 0) << "B made a spool file of the ended job";
    char title[64];
    ASSERT_TRUE(pm_close_box(display, alert_title('e', title, sizeof title), bx, by)) << "the box never closed";
    EXPECT_TRUE(q.wait([](const Lines &l) { return l.listed(1); }, 30000).listed(1)) << "the queue still shows B's job";
    EXPECT_NE(access(hosts.spool_b.c_str(), F_OK), 0) << "B made a spool file of the ended job";
    PrintJobRecord a;
    EXPECT_TRUE(read_job(hosts.spool_a, &a) && a.state == JOB_WAITING) << "A's job changed";
    app.stop();
    close(out);
}

// Whether a request waits unread on a connection that the server on addr:port accepted (the
// server stopped): its socket's receive queue holds bytes.
bool request_waiting(const char *addr, int port)
{
    FILE *f = fopen("/proc/net/tcp", "r");
    if (!f)
        return false;
    in_addr want{};
    inet_pton(AF_INET, addr, &want);
    char line[512];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
        unsigned local, local_port, remote, remote_port, state, tx, rx;
        if (sscanf(line, " %*d: %X:%X %X:%X %X %X:%X", &local, &local_port, &remote, &remote_port, &state, &tx, &rx) ==
            7)
            found = local == want.s_addr && int(local_port) == port && state == 1 && rx > 0;
    }
    fclose(f);
    return found;
}

// Varonte with host B stopped while its job list is asked for: a job added on host A shows in
// the status bar's count and in the print queue window within a poll, B's job still listed.
TEST(HungHostVaronteXvfb, AJobAddedOnAnotherHostShowsWhileOneIsStopped)
{
    Reaper reaper;
    TestChild server;
    const std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    TwoHosts hosts;
    ASSERT_NO_FATAL_FAILURE(hosts.start(JOB_HELD));
    const std::string home = hosts.user.path;
    write_main_prefs(home, [](uint8_t *) {});

    TestChild app;
    int out = -1;
    const std::string varonte = bin_program("Varonte");
    setenv("VARONTE_NET_REPLY_MS", "120000", 1); // B's request stays under way for the whole test
    start_varonte(display, home, nullptr, &app, &out, varonte.c_str());
    unsetenv("VARONTE_NET_REPLY_MS");
    ASSERT_GT(app.pid, 0);
    Trace trace{out, "", {}};
    size_t at = 0;
    int wx, wy, ww, wh;
    const std::string ready = trace.wait("ready ", &at, 60000);
    ASSERT_EQ(sscanf(ready.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << ready;
    int count = 0, fx = 0, fy = 0;
    auto counted = [&](int n) {
        return wait_for(
            [&] {
                for (std::string l; !(l = trace.next("print jobs field ", &at)).empty();)
                    if (sscanf(l.c_str(), "print jobs field %d %d %d", &count, &fx, &fy) != 3)
                        count = 0;
                return count == n;
            },
            n == 2 ? 60000 : 15000);
    };
    ASSERT_TRUE(counted(2)) << "the status bar never counted both jobs";
    std::string queue;
    for (int i = 0; i < 20 && queue.empty(); i++) {
        click(display, wx + fx, wy + fy);
        queue = trace.wait("print queue ", &at, 1500);
    }
    int qx, qy;
    ASSERT_EQ(sscanf(queue.c_str(), "print queue %d %d", &qx, &qy), 2) << queue;
    const QueueShot q{display, home, qx + ROW_X, qy + ROW_Y, ROW_W, 0x000080};
    ASSERT_TRUE(q.wait([](const Lines &l) { return l.listed(2); }, 60000).listed(2)) << "the queue never listed both jobs";

    // B stops; once its job list is asked for (the request waits unread), A gets a new job.
    Stopped stopped(hosts.netd_b->pid);
    ASSERT_TRUE(wait_for([&] { return request_waiting("127.0.0.3", hosts.port); }, 30000))
        << "B's job list was never asked for";
    PrintJobRecord j = make_job("Alpha 1", "/nowhere/y.tif");
    copy_text(j.key, sizeof j.key, "176600000000001");
    copy_text(j.job_name, sizeof j.job_name, "jobA2.tif");
    j.state = JOB_HELD;
    write_job(hosts.a.spool + "/176600000000001.spl", j);
    EXPECT_TRUE(counted(3)) << "the status bar still counts " << count;
    const Lines l = q.wait([](const Lines &l) { return l.text[0] && l.text[1] && l.text[2]; }, 15000);
    EXPECT_TRUE(l.text[0] && l.text[1] && l.text[2]) << "the queue window does not list three jobs"
                                                     << leave_screen(display, "varonte_stale_queue.ppm");
    stopped.resume();
    app.stop();
    close(out);
}

// Varonte of the two hosts' user, its replies waited for long, its trace followed: where its
// menu bar and its status bar's job count are, and its print queue window opened from there.
struct VaronteUser {
    std::string display, home;
    TestChild app;
    int out = -1;
    Trace trace{-1, "", {}};
    size_t at = 0;
    int fx = 0, fy = 0;
    MenuBar menu{display, home};

    VaronteUser(const std::string &d, const std::string &h) : display(d), home(h) {}
    // True once its window is up and the status bar counts both jobs.
    bool start(const char *reply_ms)
    {
        write_main_prefs(home, [](uint8_t *) {});
        setenv("VARONTE_NET_REPLY_MS", reply_ms, 1);
        setenv("VARONTE_NET_CONNECT_MS", "1500", 1);
        start_varonte(display, home, nullptr, &app, &out, bin_program("Varonte").c_str());
        unsetenv("VARONTE_NET_REPLY_MS");
        unsetenv("VARONTE_NET_CONNECT_MS");
        if (app.pid <= 0)
            return false;
        trace.fd = out;
        int wx, wy, ww, wh;
        if (sscanf(trace.wait("ready ", &at, 60000).c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh) != 4)
            return false;
        // The count may be traced before the menu bar is: read from the window's start on.
        size_t jobs_at = at;
        if (!menu.read(trace.wait("menu ", &at, 30000)))
            return false;
        int count = 0;
        return wait_for(
            [&] {
                for (std::string l; !(l = trace.next("print jobs field ", &jobs_at)).empty();)
                    if (sscanf(l.c_str(), "print jobs field %d %d %d", &count, &fx, &fy) != 3)
                        count = 0;
                    else
                        fx += wx, fy += wy;
                return count == 2;
            },
            60000);
    }
    // A click on the job count (again until the window opens): the window's top left.
    bool open_queue(int *qx, int *qy)
    {
        std::string queue;
        for (int i = 0; i < 20 && queue.empty(); i++) {
            click(display, fx, fy);
            queue = trace.wait("print queue ", &at, 1500);
        }
        return sscanf(queue.c_str(), "print queue %d %d", qx, qy) == 2;
    }
    // The trace lines so far that start with prefix.
    int lines(const std::string &prefix)
    {
        trace.drain();
        int n = 0;
        for (const std::string &l : trace.lines)
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    ~VaronteUser()
    {
        app.stop();
        if (out >= 0)
            close(out);
    }
};

// Varonte's print queue window: its width, and the Hold button's left.
enum { QUEUE_W = 630, QUEUE_HOLD = 195 };

// Varonte's print queue window. Host A's job is selected; A stops answering while its job list
// is asked for, and Delete is pressed on the job; then A's printer is deleted in File >
// Preferences > Printers, so that host B comes in A's place, and A answers again. The delete
// reaches neither host: both jobs stay, and a box tells in words that A is no longer set up.
TEST(QueueActionVaronteXvfb, ADeleteWhoseHostIsNoLongerSetUpReachesNoOtherHost)
{
    Reaper reaper;
    TestChild server;
    const std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    TwoHosts hosts;
    ASSERT_NO_FATAL_FAILURE(hosts.start(JOB_HELD));
    const std::string home = hosts.user.path;
    VaronteUser v{display, home};
    // A's job-list request stays under way while the printers are set up again.
    ASSERT_TRUE(v.start("120000")) << "Varonte never counted both jobs";
    int qx, qy;
    ASSERT_TRUE(v.open_queue(&qx, &qy)) << "the print queue window never opened";
    const QueueShot q{display, home, qx + ROW_X, qy + ROW_Y, ROW_W, 0x000080};
    ASSERT_TRUE(q.wait([](const Lines &l) { return l.listed(2); }, 60000).listed(2)) << "the queue never listed both jobs";
    ASSERT_TRUE(q.select(0)) << "A's line never showed selected alone";

    Stopped stopped(hosts.netd_a->pid);
    ASSERT_TRUE(wait_for([&] { return request_waiting("127.0.0.2", hosts.port); }, 30000))
        << "A's job list was never asked for";
    click(display, qx + QUEUE_DELETE + 45, qy + QUEUE_H - 30 + 12);
    ASSERT_EQ(v.trace.wait("print queue request ", &v.at, 30000), "print queue request 175") << "Delete was not taken";

    // File > Preferences > Printers: the first printer (A's) selected, deleted and the deletion
    // confirmed; the dialog closed with a right click.
    ASSERT_TRUE(v.menu.pick(0, {10})) << "the File menu did not open";
    int px, py, lx, ly, bx, by;
    const std::string prefs = v.trace.wait("prefs dialog ", &v.at, 30000);
    ASSERT_EQ(sscanf(prefs.c_str(), "prefs dialog %d %d", &px, &py), 2) << prefs;
    auto shows = [&](int x, int y, uint32_t rgb) {
        return shoot_until(display, home, x, y, 1, 1, [&](const Shot &s) { return s.px[0] == rgb; }).at(0, 0) == rgb;
    };
    ASSERT_TRUE(shows(px + 100, py + 220, 0xD4D0C8)) << "Preferences not shown";
    click(display, px + 80, py + 242);
    const std::string printers = v.trace.wait("printers dialog ", &v.at, 30000);
    ASSERT_EQ(sscanf(printers.c_str(), "printers dialog %d %d", &lx, &ly), 2) << printers;
    ASSERT_TRUE(shows(lx + 300, ly + 30, 0xFFFFFF)) << "the printers dialog not shown";
    click(display, lx + 100, ly + 33);
    ASSERT_TRUE(shows(lx + 660, ly + 30, 0x000080)) << "A's printer not selected";
    click(display, lx + 635, ly + 269);
    const std::string question = v.trace.wait("box ", &v.at, 30000);
    ASSERT_EQ(sscanf(question.c_str(), "box %d %d", &bx, &by), 2) << question;
    char title[64];
    ASSERT_TRUE(pm_close_box(display, alert_title('?', title, sizeof title), bx, by)) << "the question never closed";
    ASSERT_TRUE(shows(lx + 660, ly + 30, 0xFFFFFF)) << "A's printer not deleted";
    click(display, lx + 300, ly + 200, 3);
    ASSERT_EQ(v.trace.wait("printers dialog closed", &v.at, 30000), "printers dialog closed");
    const std::string list = read_file_bytes(home + "/data/Varonte/PrinterList");
    EXPECT_TRUE(list.find("Alpha 1") == std::string::npos && list.find("Beta 1") != std::string::npos);

    // A answers again. Preferences are closed, and a box in front closed with its button,
    // until a box told of the delete or a job went.
    stopped.resume();
    alert_title('e', title, sizeof title);
    const std::string prefs_title = msg_text(204);
    std::string told;
    size_t told_from = v.at;
    auto told_or_gone = [&] {
        return !told.empty() || !(told = v.trace.next("box ", &told_from)).empty() ||
               access(hosts.spool_a.c_str(), F_OK) != 0 || access(hosts.spool_b.c_str(), F_OK) != 0;
    };
    const auto until = Clock::now() + std::chrono::seconds(90);
    for (;;) {
        const bool box_up = !shown_windows(display, title).empty();
        const bool prefs_up = !shown_windows(display, prefs_title).empty();
        if ((!box_up && !prefs_up && told_or_gone()) || Clock::now() > until)
            break;
        if (box_up && told_or_gone() && sscanf(told.c_str(), "box %d %d", &bx, &by) == 2) {
            click(display, bx, by);
            wait_for([&] { return shown_windows(display, title).empty(); }, 3000);
        } else if (prefs_up && !box_up) {
            click(display, px + 100, py + 220, 3);
            wait_for([&] { return shown_windows(display, prefs_title).empty() || !shown_windows(display, title).empty(); },
                     3000);
        } else {
            wait_for([&] { return told_or_gone() && !shown_windows(display, title).empty(); }, 1000);
        }
    }
    char text[160];
    snprintf(text, sizeof text, msg_format(893, "The print server %s is no longer set up: request not sent."),
             "127.0.0.2");
    int n = 0;
    EXPECT_FALSE(told.empty()) << "no box told of the delete" << leave_screen(display, "gone_host_no_box.ppm");
    if (!told.empty()) {
        EXPECT_EQ(sscanf(told.c_str(), "box %d %d %n", &bx, &by, &n), 2) << told;
        EXPECT_EQ(told.substr(size_t(n)), text);
    }
    PrintJobRecord a, b;
    EXPECT_TRUE(read_job(hosts.spool_b, &b) && std::string(b.job_name) == "jobB.tif") << "the delete reached B";
    EXPECT_TRUE(read_job(hosts.spool_a, &a) && std::string(a.job_name) == "jobA.tif") << "the delete reached A";
    // The queue shows B's job alone: B was asked for its jobs after the box, and still has it.
    EXPECT_TRUE(q.wait([](const Lines &l) { return l.listed(1); }, 30000).listed(1))
        << "the queue does not show B's job alone" << leave_screen(display, "gone_host_queue.ppm");
    EXPECT_TRUE(read_job(hosts.spool_b, &b) && std::string(b.job_name) == "jobB.tif") << "the delete reached B";
    EXPECT_EQ(v.lines("print queue request "), 1);
}

// Varonte's print queue window. Host A stops answering and Release is pressed on its held job;
// the window is closed and opened again: the job offers no action (its buttons greyed) while
// the release is on its way, and Delete pressed there does nothing. A answers again: the job is
// released (queued on A), and only then does a Delete pressed on it remove it, for good.
TEST(QueueActionVaronteXvfb, ReleaseCloseReopenDeleteReachTheHostInThatOrder)
{
    Reaper reaper;
    TestChild server;
    const std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    TwoHosts hosts;
    ASSERT_NO_FATAL_FAILURE(hosts.start(JOB_HELD));
    const std::string home = hosts.user.path;
    VaronteUser v{display, home};
    // The release stays under way for as long as A stands still.
    ASSERT_TRUE(v.start("120000")) << "Varonte never counted both jobs";
    int qx, qy;
    ASSERT_TRUE(v.open_queue(&qx, &qy)) << "the print queue window never opened";
    auto queue = [&] { return QueueShot{display, home, qx + ROW_X, qy + ROW_Y, ROW_W, 0x000080}; };
    auto ink = [&](int button_x) { return pm_button_ink(display, home, qx + button_x, qy + QUEUE_H - 30); };
    auto press = [&](int button_x) { click(display, qx + button_x + 45, qy + QUEUE_H - 30 + 12); };
    ASSERT_TRUE(queue().wait([](const Lines &l) { return l.listed(2); }, 60000).listed(2)) << "the queue never listed both jobs";
    ASSERT_TRUE(queue().select(0)) << "A's line never showed selected alone";
    int del = 0, rel = 0;
    ASSERT_TRUE(wait_for([&] { return (del = ink(QUEUE_DELETE)) > 20 && (rel = ink(QUEUE_RELEASE)) > 20; }, 30000))
        << "Delete and Release are not offered for A's held job";

    Stopped stopped(hosts.netd_a->pid);
    press(QUEUE_RELEASE);
    ASSERT_EQ(v.trace.wait("print queue request ", &v.at, 30000), "print queue request 615") << "Release was not taken";
    click(display, qx + QUEUE_W - 95 + 45, qy + QUEUE_H - 30 + 12); // Close
    ASSERT_TRUE(wait_for([&] { return shown_windows(display, msg_text(826)).empty(); }, 30000)) << "the window never closed";

    // Opened again: B's job offers Delete, A's offers nothing while its release is on its way.
    ASSERT_TRUE(v.open_queue(&qx, &qy)) << "the print queue window never opened again";
    const QueueShot q = queue();
    ASSERT_TRUE(q.wait([](const Lines &l) { return l.listed(2); }, 60000).listed(2)) << "the queue lost a job";
    ASSERT_TRUE(q.select(1)) << "B's line never showed selected alone";
    ASSERT_TRUE(wait_for([&] { return ink(QUEUE_DELETE) > del / 2; }, 30000)) << "Delete is not offered for B's job";
    ASSERT_TRUE(q.select(0)) << "A's line never showed selected alone";
    EXPECT_TRUE(
        wait_for([&] { return pm_greyed(ink(QUEUE_DELETE), del / 4) && pm_greyed(ink(QUEUE_RELEASE), rel / 4); }, 15000))
        << "A's job offers an action while its release is on its way" << leave_screen(display, "reopened_buttons.ppm");
    press(QUEUE_DELETE);

    // A answers: the release is done (its job queued) and the window offers Hold on it.
    stopped.resume();
    PrintJobRecord a;
    ASSERT_TRUE(wait_for([&] { return read_job(hosts.spool_a, &a) && a.state == JOB_QUEUED; }, 60000))
        << "A's job was not released (" << (access(hosts.spool_a.c_str(), F_OK) == 0 ? "still held" : "gone") << ")";
    ASSERT_TRUE(wait_for([&] { return ink(QUEUE_HOLD) > 20 && ink(QUEUE_DELETE) > del / 2; }, 30000))
        << "the released job offers no Hold and Delete" << leave_screen(display, "released_buttons.ppm");
    EXPECT_EQ(v.lines("print queue request "), 1) << "Delete was taken while the release was on its way";

    // Delete now: A's job goes and does not come back; B's stays.
    press(QUEUE_DELETE);
    EXPECT_EQ(v.trace.wait("print queue request ", &v.at, 30000), "print queue request 175") << "Delete was not taken";
    EXPECT_TRUE(wait_for([&] { return access(hosts.spool_a.c_str(), F_OK) != 0; }, 30000)) << "A's job was not deleted";
    EXPECT_TRUE(q.wait([](const Lines &l) { return l.listed(1); }, 30000).listed(1)) << "the queue does not show B's job alone";
    EXPECT_NE(access(hosts.spool_a.c_str(), F_OK), 0) << "A's job came back";
    PrintJobRecord b;
    EXPECT_TRUE(read_job(hosts.spool_b, &b) && b.state == JOB_HELD) << "B's job changed";
    EXPECT_EQ(v.lines("box "), 0) << "a box came";
}

// Varonte's print queue window, Varonte started with threads refused while a file exists.
// Release is pressed on A's held job while no thread can start: a box tells in words that it
// was not done, and nothing reaches A. With threads back, Release pressed again releases the
// job on A, and Delete then removes it.
TEST(QueueActionVaronteXvfb, AReleaseNoThreadTookLeavesTheNextOnItsHostWorking)
{
    Reaper reaper;
    TestChild server;
    const std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    TwoHosts hosts;
    ASSERT_NO_FATAL_FAILURE(hosts.start(JOB_HELD));
    const std::string home = hosts.user.path;
    const std::string refuse = home + "/no-threads";
    VaronteUser v{display, home};
    setenv("LD_PRELOAD", test_preload(NO_THREADS).c_str(), 1);
    setenv("VT_TEST_NO_THREADS", refuse.c_str(), 1);
    const bool started = v.start("20000");
    unsetenv("LD_PRELOAD");
    unsetenv("VT_TEST_NO_THREADS");
    ASSERT_TRUE(started) << "Varonte never counted both jobs";
    int qx, qy;
    ASSERT_TRUE(v.open_queue(&qx, &qy)) << "the print queue window never opened";
    const QueueShot q{display, home, qx + ROW_X, qy + ROW_Y, ROW_W, 0x000080};
    auto ink = [&](int button_x) { return pm_button_ink(display, home, qx + button_x, qy + QUEUE_H - 30); };
    auto press = [&](int button_x) { click(display, qx + button_x + 45, qy + QUEUE_H - 30 + 12); };
    ASSERT_TRUE(q.wait([](const Lines &l) { return l.listed(2); }, 60000).listed(2)) << "the queue never listed both jobs";
    ASSERT_TRUE(q.select(0)) << "A's line never showed selected alone";
    int rel = 0;
    ASSERT_TRUE(wait_for([&] { return (rel = ink(QUEUE_RELEASE)) > 20; }, 30000)) << "Release is not offered";

    write_file(refuse, "");
    press(QUEUE_RELEASE);
    const std::string box = v.trace.wait("box ", &v.at, 30000);
    unlink(refuse.c_str());
    int bx = 0, by = 0, n = 0;
    ASSERT_EQ(sscanf(box.c_str(), "box %d %d %n", &bx, &by, &n), 2) << "no box told of the release: " << box;
    char text[200];
    snprintf(text, sizeof text, msg_format(895, "Not done, the program is short of resources: %s"), "jobA.tif");
    EXPECT_EQ(box.substr(size_t(n)), text);
    char title[64];
    ASSERT_TRUE(pm_close_box(display, alert_title('e', title, sizeof title), bx, by)) << "the box never closed";
    PrintJobRecord a;
    EXPECT_TRUE(read_job(hosts.spool_a, &a) && a.state == JOB_HELD) << "the release reached A";

    // Threads back: Release again reaches A, then Delete.
    ASSERT_TRUE(q.select(0)) << "A's line never showed selected alone";
    ASSERT_TRUE(wait_for([&] { return ink(QUEUE_RELEASE) > rel / 2; }, 30000)) << "Release is not offered again";
    press(QUEUE_RELEASE);
    ASSERT_EQ(v.trace.wait("print queue request ", &v.at, 30000), "print queue request 615") << "Release was not taken";
    EXPECT_TRUE(wait_for([&] { return read_job(hosts.spool_a, &a) && a.state == JOB_QUEUED; }, 30000))
        << "A's job was not released" << leave_screen(display, "no_thread_release.ppm");
    ASSERT_TRUE(wait_for([&] { return ink(QUEUE_HOLD) > 20; }, 30000)) << "the released job offers no Hold";
    press(QUEUE_DELETE);
    EXPECT_EQ(v.trace.wait("print queue request ", &v.at, 30000), "print queue request 175") << "Delete was not taken";
    EXPECT_TRUE(wait_for([&] { return access(hosts.spool_a.c_str(), F_OK) != 0; }, 30000)) << "A's job was not deleted";
    PrintJobRecord b;
    EXPECT_TRUE(read_job(hosts.spool_b, &b) && b.state == JOB_HELD) << "B's job changed";
}

// VarontePrint started with threads refused while a file exists. Hold, Delete and Print are
// pressed while no thread can start: none is sent, and for each a box tells in words that it was
// not done, the program being short of resources (not that the host does not answer). With
// threads back, Delete reaches the host.
TEST(NoThreadXvfb, VarontePrintTellsARequestNoThreadTookAsNotDone)
{
    Reaper reaper;
    TestChild server;
    const std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    TwoHosts hosts;
    ASSERT_NO_FATAL_FAILURE(hosts.start(JOB_WAITING));
    // Host A offers its printer a profile, and a design is given: Print is offered.
    char key_a[PRT_FOLDER_KEY_SIZE];
    const PrinterRecord alpha = remote_printer("Alpha 1", "127.0.0.2");
    prt_folder_key(&alpha, key_a);
    ASSERT_TRUE(write_plain_profile(hosts.a.varonte + "/gamut/" + key_a));
    const std::string design = hosts.user.path + "/stripes.dzn";
    ASSERT_TRUE(write_stripes(design));
    const std::string refuse = hosts.user.path + "/no-threads";

    TestChild prog;
    const std::string log_path = hosts.user.path + "/VarontePrint.log";
    {
        setenv("LD_PRELOAD", test_preload(NO_THREADS).c_str(), 1);
        setenv("VT_TEST_NO_THREADS", refuse.c_str(), 1);
        const char *args[] = {design.c_str(), nullptr};
        prog.pid = pm_spawn(display, hosts.user.path, args, log_path);
        unsetenv("LD_PRELOAD");
        unsetenv("VT_TEST_NO_THREADS");
    }
    ASSERT_GT(prog.pid, 0);
    std::array<int, 4> win;
    ASSERT_TRUE(pm_window(display, &win)) << "VarontePrint never showed: " << read_file_bytes(log_path);
    const int mx = win[0], my = win[1] + win[3] - WIN_H;
    const QueueShot q{display, hosts.user.path, mx + LINE_X, my + LINE_Y, LINE_W, 0x000000};
    auto ink = [&](int button_x) { return pm_button_ink(display, hosts.user.path, mx + button_x, my + WIN_H - 30); };
    auto press = [&](int button_x) { click(display, mx + button_x + 42, my + WIN_H - 30 + 12); };
    ASSERT_TRUE(q.wait([](const Lines &l) { return l.listed(2); }, 60000).listed(2)) << "the queue never listed both jobs";
    ASSERT_TRUE(q.select(0)) << "A's line never showed selected alone";
    ASSERT_TRUE(wait_for([&] { return ink(BUTTON_HOLD) > 20 && ink(BUTTON_PRINT) > 20; }, 30000))
        << "Hold or Print is not offered" << leave_screen(display, "no_thread_not_offered.ppm");

    char host[64];
    net_host_name(host);
    const std::string machine = job_machine_name(host);
    const struct {
        const char *what;
        int button;
        std::string job;
    } cases[] = {{"Hold", BUTTON_HOLD, "jobA.tif"}, {"Delete", BUTTON_DELETE, "jobA.tif"},
                 {"Print", BUTTON_PRINT, machine + ":stripes.dzn"}};
    const char *box_title = "Varonte III Printer Interface";
    write_file(refuse, "");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        press(c.button);
        char text[200];
        snprintf(text, sizeof text, msg_format(895, "Not done, the program is short of resources: %s"), c.job.c_str());
        const XwBoxLayout want = pm_ok_box_layout(text);
        std::array<int, 4> box;
        ASSERT_TRUE(pm_wait_window(display, box_title, &box, 30000))
            << "no box told of the " << c.what << leave_screen(display, "no_thread_no_box.ppm");
        EXPECT_EQ((std::array<int, 2>{box[2], box[3]}), (std::array<int, 2>{want.w, want.h}))
            << "the box is not the one for \"" << text << "\"";
        ASSERT_TRUE(pm_press_ok(display, box_title, box, want))
            << "the box never closed";
    }
    unlink(refuse.c_str());
    PrintJobRecord a;
    EXPECT_TRUE(read_job(hosts.spool_a, &a) && a.state == JOB_WAITING) << "A's job changed";
    EXPECT_EQ(sys_list_dir(hosts.a.spool.c_str(), "*.spl", 0, 0).size(), 1u) << "a job reached A";

    // Threads back: Delete reaches A.
    ASSERT_TRUE(q.select(0)) << "A's line never showed selected alone";
    ASSERT_TRUE(wait_for([&] { return ink(BUTTON_DELETE) > 20; }, 30000)) << "Delete is not offered";
    press(BUTTON_DELETE);
    EXPECT_TRUE(wait_for([&] { return access(hosts.spool_a.c_str(), F_OK) != 0; }, 30000)) << "A's job was not deleted";
}

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new PmXvfbEnv("hungtest"));

} // namespace
