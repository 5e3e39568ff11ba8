// Varonte and VarontePrint on a real X server (Xvfb) with the pointer and keyboard (XTest) while
// the name of their first print host is answered late: host A (127.0.0.2) is named "hostslow",
// whose lookup waits until the test lets it go; host B (127.0.0.3) is given by address, listed
// after it. B's queue shows (and Varonte's print dialog offers B's printer) before the name
// answers; no box tells of a host that does not answer. Then the name answers and A's job is
// listed too.
#include "libs/base/tests/test_util.h"
#include "varonte/editing/tests/xvfb_shot.h"
#include "varonte/printing/ui/tests/stripes_golden.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The program's trace lines, each kept.
struct Trace : KeptTrace {
    // Reads until the status bar counts n print jobs (it tells whenever the count changes).
    bool jobs(int n, int ms)
    {
        char want[40];
        snprintf(want, sizeof want, "print jobs field %d ", n);
        return wait_for([&] { return !next(want, 1000).empty(); }, ms);
    }
    bool told_no_answer() const
    {
        for (const std::string &l : seen)
            if (l.compare(0, 4, "box ") == 0)
                return true;
        return false;
    }
    std::string all() const
    {
        std::string s;
        for (const std::string &l : seen)
            s += l + "\n";
        return s;
    }
};

// VarontePrint's queue: lines 16 pixels high, 460 wide, from (7, 272) of the window's inside (a
// fresh home's window is 389 high). Which of its first lines hold a job's text.
enum { PM_WIN_H = 389, PM_LINE_X = 7, PM_LINE_Y = 272, PM_LINE_W = 460, PM_LINE_H = 16 };

int queue_lines(const std::string &display, const std::string &dir, int x, int y)
{
    const Shot s = shoot(display, dir, x + PM_LINE_X, y + PM_LINE_Y, PM_LINE_W, 3 * PM_LINE_H);
    if (s.w != PM_LINE_W)
        return -1;
    int lines = 0;
    for (int i = 0; i < 3; i++) {
        int dark = 0;
        for (int py = i * PM_LINE_H; py < (i + 1) * PM_LINE_H; py++)
            for (int px = 0; px < s.w; px++)
                dark += (s.at(px, py) & 0xFF) < 0x60 && (s.at(px, py) >> 16) < 0x60;
        lines += dark > 20;
    }
    return lines;
}

// The named host's printer and B's by address, each host with one job, both servers started.
struct Hosts {
    int port = test_free_port();
    PrintHostHome a{"127.0.0.2", port}, b{"127.0.0.3", port}, user{"127.0.0.1", port};
    std::unique_ptr<PrintHostDaemon> netd_a, netd_b;
    std::string go = user.path + "/go";
    void start(const std::vector<PrinterRecord> &printers)
    {
        write_printer_list(user.varonte + "/PrinterList", printers);
        for (PrintHostHome *h : {&a, &b}) {
            PrintJobRecord j = make_job("Plotter A", "/nowhere/x.tif");
            copy_text(j.key, sizeof j.key, h == &a ? "100000000000001" : "100000000000002");
            copy_text(j.job_name, sizeof j.job_name, h == &a ? "studio:jobA.tif" : "studio:jobB.tif");
            write_job(h->spool + "/" + j.key + ".spl", j);
        }
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        netd_a = std::make_unique<PrintHostDaemon>(a);
        netd_b = std::make_unique<PrintHostDaemon>(b);
        ASSERT_TRUE(print_host_serving("127.0.0.2", 30000)) << read_file_bytes(a.path + "/kvtnetd.err");
        ASSERT_TRUE(print_host_serving("127.0.0.3", 30000)) << read_file_bytes(b.path + "/kvtnetd.err");
    }
    // The program spawned with the name table in front: "hostslow" is A once `go` is there.
    template <class Spawn> void spawn(Spawn spawn)
    {
        setenv("LD_PRELOAD", test_preload(LATE_NAMES).c_str(), 1);
        setenv("VT_TEST_NAMES", "hostslow=127.0.0.2", 1);
        setenv("VT_TEST_NAMES_GO", go.c_str(), 1);
        setenv("VARONTE_NET_CONNECT_MS", "1500", 1);
        spawn();
        for (const char *v : {"LD_PRELOAD", "VT_TEST_NAMES", "VT_TEST_NAMES_GO", "VARONTE_NET_CONNECT_MS"})
            unsetenv(v);
    }
    void answer() const { (void)!system(("touch '" + go + "'").c_str()); }
    // The name is let go however the test ends, so that the program's lookup ends.
    ~Hosts()
    {
        answer();
        netd_a.reset();
        netd_b.reset();
        unsetenv("VARONTE_PRINTSRV_PORT");
    }
};

TEST(LateNameXvfb, VarontePrintShowsTheQueueOfAHostGivenByAddressWhileAnEarlierNameIsLookedUp)
{
    Reaper reaper;
    TestChild server;
    const std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    Hosts hosts;
    ASSERT_NO_FATAL_FAILURE(hosts.start({stripes_plotter(CONN_REMOTE, "hostslow"), stripes_plotter(CONN_REMOTE, "127.0.0.3")}));
    TestChild prog;
    const std::string log_path = hosts.user.path + "/VarontePrint.log";
    hosts.spawn([&] {
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        prog.pid = test_spawn_on_display(display, hosts.user.path, bin_program("VarontePrint").c_str(), nullptr,
                                         devnull, log);
        close(devnull);
        close(log);
    });
    ASSERT_GT(prog.pid, 0);
    std::vector<std::array<int, 4>> win;
    ASSERT_TRUE(wait_for(
        [&] {
            win = shown_windows(display, "Varonte III Printer Manager Version 9.82");
            return win.size() == 1;
        },
        30000))
        << "VarontePrint never showed: " << read_file_bytes(log_path);
    const int x = win[0][0], y = win[0][1] + win[0][3] - PM_WIN_H;
    const std::string dir = hosts.user.path;
    auto no_box = [&] { return shown_windows(display, "Varonte III Printer Interface").empty(); };

    // B's job alone is listed while the name is still looked up.
    EXPECT_TRUE(wait_for([&] { return queue_lines(display, dir, x, y) == 1; }, 30000)) << "B's queue never showed";
    EXPECT_NE(access(hosts.go.c_str(), F_OK), 0);
    EXPECT_TRUE(no_box());
    // The name answers: A's job is listed too.
    hosts.answer();
    EXPECT_TRUE(wait_for([&] { return queue_lines(display, dir, x, y) == 2; }, 30000)) << "A's job never showed";
    EXPECT_TRUE(no_box());
    prog.stop();
}

TEST(LateNameXvfb, AHostGivenByAddressShowsItsQueueWhileAnEarlierNameIsLookedUp)
{
    Reaper reaper;
    TestChild server;
    const std::string display = xvfb_start(&server, "1280x1024x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    // The named host's printer first, left out of the print dialog; B's offered. Host B knows
    // its plotter and offers it a profile.
    Hosts hosts;
    PrinterRecord slow = stripes_plotter(CONN_REMOTE, "hostslow"), beta = stripes_plotter(CONN_REMOTE, "127.0.0.3");
    copy_text(slow.name, sizeof slow.name, "Slow 1");
    slow.hidden = 1;
    copy_text(beta.name, sizeof beta.name, "Beta 1");
    PrinterRecord b_own = beta;
    b_own.kind = CONN_FILE;
    copy_text(b_own.device, sizeof b_own.device, (hosts.b.path + "/out").c_str());
    write_printer_list(hosts.b.varonte + "/PrinterList", {b_own});
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&beta, key);
    ASSERT_TRUE(write_plain_profile(hosts.b.varonte + "/gamut/" + key));
    ASSERT_NO_FATAL_FAILURE(hosts.start({slow, beta}));
    const std::string design = hosts.user.path + "/stripes.dzn";
    ASSERT_TRUE(write_image(design, stripes_image()));

    TestChild app;
    int out = -1;
    hosts.spawn([&] { start_varonte(display, hosts.user.path, design.c_str(), &app, &out); });
    ASSERT_GT(app.pid, 0);
    Trace trace{{out, {}}};
    ASSERT_NE(trace.next("ready"), "");
    MenuBar menu{display, hosts.user.path};
    ASSERT_TRUE(menu.read(trace.next("menu")));

    // B's job counts in the status bar while the name is still looked up.
    EXPECT_TRUE(trace.jobs(1, 60000)) << "B's queue never showed\n" << trace.all();
    ASSERT_NE(access(hosts.go.c_str(), F_OK), 0);
    // File > Print: B's printer is ready to print.
    ASSERT_TRUE(menu.pick(0, {8}));
    ASSERT_NE(trace.next("print dialog"), "");
    EXPECT_TRUE(wait_for([&] { return trace.next("print ready", 1000) == "print ready 1"; }, 30000))
        << "the print dialog never offered B's printer\n" << trace.all();
    EXPECT_FALSE(trace.told_no_answer()) << trace.all();
    snap(display, "key Escape");

    // The name answers: A's job is listed too.
    hosts.answer();
    EXPECT_TRUE(trace.jobs(2, 30000)) << "A's job never showed\n" << trace.all();
    EXPECT_FALSE(trace.told_no_answer()) << trace.all();
    app.stop();
    close(out);
}

} // namespace
