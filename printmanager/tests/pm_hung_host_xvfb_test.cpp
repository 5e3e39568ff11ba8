// VarontePrint on a real X server (Xvfb) through the SDL2 driver, driven with the pointer
// (XTest), against two print servers of the build on 127.0.0.2 (host A) and 127.0.0.3 (host B),
// each holding one job of the same key. Host B's server is stopped (SIGSTOP) and Hold, Release
// or Delete is pressed on its job: the window keeps taking clicks (a click on A's line shows
// selected within half a second, read from the screen), and when the reply time-out ends a
// box tells that host B's server does not answer. Host B answering again, its job is selected
// and deleted: its spool file goes, A's job of the same key stays.
#include "varonte/editing/tests/xvfb_shot.h"
#include "libs/base/msg.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/tests/xw_fixture.h"
#include "vt-printd/tests/moving_host.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The window's queue: lines 16 pixels high, 460 wide, from (7, 272) of the window's inside;
// the buttons 85 x 24, 30 pixels above its bottom (a fresh home's window is 772 x 389).
enum { WIN_H = 389, LINE_X = 7, LINE_Y = 272, LINE_W = 460, LINE_H = 16 };
enum { BUTTON_DELETE = 220, BUTTON_RELEASE = 310, BUTTON_HOLD = 400 };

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

// What the queue's first lines show: selected (white on black) or holding a job's text.
struct Lines {
    bool shot = false;
    bool selected[3] = {};
    bool text[3] = {};
};

Lines read_lines(const Shot &s)
{
    Lines l;
    if (s.w != LINE_W || s.h != 3 * LINE_H)
        return l;
    l.shot = true;
    for (int i = 0; i < 3; i++) {
        int black = 0, dark = 0, light = 0;
        for (int y = i * LINE_H; y < (i + 1) * LINE_H; y++)
            for (int x = 0; x < LINE_W; x++) {
                const uint32_t p = s.at(x, y);
                black += p == 0;
                dark += (p & 0xFF) < 0x60;
                light += (p & 0xFF) > 0xA0;
            }
        l.selected[i] = black > LINE_W * LINE_H / 2;
        // Text: dark pixels on a light line, light pixels on a selected one.
        l.text[i] = l.selected[i] ? light > 20 : dark > 20;
    }
    return l;
}

struct Case {
    const char *name;
    int button;     // pressed on B's job while B does not answer
    uint8_t state;  // of both jobs
};

class HungHostXvfb : public ::testing::TestWithParam<Case> {};

TEST_P(HungHostXvfb, WindowAnswersAndTellsTheHostDoesNotAnswer)
{
    const Case &c = GetParam();
    Reaper reaper; // collects last: the server and the programs end first
    TestChild server;
    const std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";

    const int port = test_free_port();
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    PrintHostHome host_a("127.0.0.2", port), host_b("127.0.0.3", port);
    for (const PrintHostHome *h : {&host_a, &host_b}) {
        PrintJobRecord j = make_job("Alpha 1", "/nowhere/x.tif");
        copy_text(j.key, sizeof j.key, key);
        copy_text(j.job_name, sizeof j.job_name, h == &host_a ? "jobA.tif" : "jobB.tif");
        j.state = c.state;
        write_job(h->spool + "/" + key + ".spl", j);
    }
    const std::string spool_a = host_a.spool + "/" + key + ".spl", spool_b = host_b.spool + "/" + key + ".spl";
    PrintHostDaemon netd_a(host_a), netd_b(host_b);
    ASSERT_TRUE(print_host_serving("127.0.0.2", 30000)) << read_file_bytes(host_a.path + "/kvtnetd.err");
    ASSERT_TRUE(print_host_serving("127.0.0.3", 30000)) << read_file_bytes(host_b.path + "/kvtnetd.err");

    // The user's machine: Remote printers on both hosts; a fresh home's window (772 x 389).
    PrintHostHome user("127.0.0.1", port);
    write_printer_list(user.varonte + "/PrinterList",
                       {remote_printer("Alpha 1", "127.0.0.2"), remote_printer("Beta 1", "127.0.0.3")});

    TestChild prog;
    const std::string log_path = user.path + "/VarontePrint.log";
    {
        setenv("VARONTE_NET_REPLY_MS", "1500", 1);
        setenv("VARONTE_NET_CONNECT_MS", "1500", 1);
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        prog.pid = test_spawn_on_display(display, user.path, bin_program("VarontePrint").c_str(), nullptr, devnull, log);
        close(devnull);
        close(log);
        unsetenv("VARONTE_NET_REPLY_MS");
        unsetenv("VARONTE_NET_CONNECT_MS");
        ASSERT_GT(prog.pid, 0);
    }
    std::vector<std::array<int, 4>> win;
    ASSERT_TRUE(wait_for(
        [&] {
            win = shown_windows(display, "Varonte III Printer Manager Version 9.82");
            return win.size() == 1;
        },
        30000))
        << "VarontePrint never showed: " << read_file_bytes(log_path);
    const int mx = win[0][0], my = win[0][1] + win[0][3] - WIN_H;
    const std::string dir = user.path;
    auto lines = [&] { return read_lines(shoot(display, dir, mx + LINE_X, my + LINE_Y, LINE_W, 3 * LINE_H)); };
    auto wait_lines = [&](const std::function<bool(const Lines &)> &ok, int ms) {
        Lines l;
        wait_for([&] { return ok(l = lines()); }, ms);
        return l;
    };
    auto click_line = [&](int i) { click(display, mx + 100, my + LINE_Y + LINE_H * i + LINE_H / 2); };
    auto press = [&](int button_x) { click(display, mx + button_x + 42, my + WIN_H - 30 + 12); };
    // Clicks line i and reads the screen until that line alone shows selected: the time taken,
    // or -1 when it never did (within a generous bound).
    auto select_timed = [&](int i) {
        click_line(i);
        const auto from = Clock::now();
        auto alone = [i](const Lines &l) { return l.selected[i] && !l.selected[0] + !l.selected[1] + !l.selected[2] == 2; };
        if (!alone(wait_lines(alone, 30000)))
            return -1.0;
        return std::chrono::duration<double>(Clock::now() - from).count();
    };

    // Both jobs listed, A's first (the hosts' order in the printer list); B's line clicked:
    // it alone shows selected, though both jobs have the same key.
    Lines l = wait_lines([](const Lines &l) { return l.text[0] && l.text[1] && !l.text[2]; }, 60000);
    ASSERT_TRUE(l.text[0] && l.text[1] && !l.text[2]) << "the queue never listed both jobs; shot " << l.shot;
    ASSERT_GE(select_timed(1), 0) << "B's line never showed selected alone";

    // Host B stops answering; the button is pressed on its job. Until the box comes, A's line
    // and the empty line below are clicked in turn: each click shows on the screen within half
    // a second (a click the box met when it came is not counted).
    Stopped stopped(netd_b.pid);
    press(c.button);
    const char *box_title = "Varonte III Printer Interface";
    auto box_shown = [&] { return !shown_windows(display, box_title).empty(); };
    double longest = 0;
    int clicks = 0;
    bool met_box = false;
    for (int k = 0; !met_box && k < 100 && !box_shown(); k++) {
        const int line = k % 2 ? 2 : 0;
        click_line(line);
        const auto from = Clock::now();
        auto took = [&] { return std::chrono::duration<double>(Clock::now() - from).count(); };
        for (;;) {
            const Lines l = lines();
            const bool shows = line == 0 ? l.selected[0] && !l.selected[1] && !l.selected[2]
                                         : !l.selected[0] && !l.selected[1] && !l.selected[2];
            if (shows) {
                longest = std::max(longest, took());
                clicks++;
                break;
            }
            if (took() > 30) {
                ADD_FAILURE() << "click " << k << " never showed on the screen";
                longest = std::max(longest, took());
                met_box = true;
                break;
            }
            if (took() < 0.5 && box_shown()) {
                met_box = true;
                break;
            }
        }
    }
    EXPECT_GT(clicks, 0);
    EXPECT_LT(longest, 0.5) << "the window stood still after the press";
    printf("[ figure ] %s on the stopped host: %d clicks, the longest shown on the screen %.0f ms after it\n", c.name,
           clicks, longest * 1000);

    // The reply time-out ended: a box says in words that host B's server does not answer.
    char text[160];
    snprintf(text, sizeof text, msg_format(816, "The print server %s does not answer."), "127.0.0.3");
    const char *buttons[] = {msg_text(250)};
    const XwBoxLayout want = XwMessageBoxLayout(text, buttons, 1, 0, 0);
    std::vector<std::array<int, 4>> box;
    ASSERT_TRUE(wait_for(
        [&] {
            box = shown_windows(display, box_title);
            return box.size() == 1;
        },
        30000))
        << "no box told that host B does not answer";
    EXPECT_EQ((std::array<int, 2>{box[0][2], box[0][3]}), (std::array<int, 2>{want.w, want.h}))
        << "the box is not the one for \"" << text << "\"";
    click(display, box[0][0] + want.button_x + want.button_w / 2, box[0][1] + want.button_y + want.button_h / 2);
    EXPECT_TRUE(wait_for([&] { return !box_shown(); }, 30000))
        << "the box never closed";

    // Host B answers again: both jobs listed; B's job selected and deleted. Its spool file
    // goes, A's stays; the queue shows A's job alone.
    stopped.resume();
    l = wait_lines([](const Lines &l) { return l.text[0] && l.text[1] && !l.text[2]; }, 60000);
    ASSERT_TRUE(l.text[0] && l.text[1] && !l.text[2]) << "the queue never listed both jobs again";
    ASSERT_GE(select_timed(1), 0) << "B's line never showed selected alone";
    press(BUTTON_DELETE);
    EXPECT_TRUE(wait_for([&] { return access(spool_b.c_str(), F_OK) != 0; }, 30000)) << "B's job was not deleted";
    l = wait_lines([](const Lines &l) { return l.text[0] && !l.text[1]; }, 30000);
    EXPECT_TRUE(l.text[0] && !l.text[1]) << "the queue does not show A's job alone";
    EXPECT_EQ(access(spool_a.c_str(), F_OK), 0) << "A's job was deleted too";
    PrintJobRecord a;
    EXPECT_TRUE(read_job(spool_a, &a) && std::string(a.job_name) == "jobA.tif");

    prog.stop();
    netd_a.stop();
    netd_b.stop();
    unsetenv("VARONTE_PRINTSRV_PORT");
}

INSTANTIATE_TEST_SUITE_P(Presses, HungHostXvfb,
                         ::testing::Values(Case{"Hold", BUTTON_HOLD, JOB_WAITING}, Case{"Release", BUTTON_RELEASE, JOB_HELD},
                                           Case{"Delete", BUTTON_DELETE, JOB_HELD}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// This process lays the boxes out with the toolkit on the headless display.
struct Env : ::testing::Environment {
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        msg_load_from(getenv("VARONTE_BIN") ? getenv("VARONTE_BIN") : ".");
        XwInit("hungtest", "hung host test", 0);
    }
    void TearDown() override { delete home; }
};

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

} // namespace
