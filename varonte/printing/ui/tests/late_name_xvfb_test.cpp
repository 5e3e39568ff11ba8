// Varonte on a real X server (Xvfb) with the pointer and keyboard (XTest) while the name of its
// first print host is answered late: host A (127.0.0.2) is named "hostslow", whose lookup waits
// until the test lets it go; host B (127.0.0.3) is given by address, listed after it. B's queue
// shows and the print dialog offers B's printer before the name answers; no box tells of a host
// that does not answer. Then the name answers and A's job is listed too.
#include "libs/base/tests/test_util.h"
#include "varonte/editing/tests/xvfb_shot.h"
#include "varonte/printing/ui/tests/stripes_golden.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <link.h>
#include <string>
#include <vector>

namespace {

// What goes in LD_PRELOAD: the name table, after the address sanitizer's runtime when this
// build has one (it must come first).
std::string preload()
{
    std::string first;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("libasan.so") != std::string::npos)
                *static_cast<std::string *>(out) = name;
            return 0;
        },
        &first);
    return first.empty() ? LATE_NAMES : first + " " + LATE_NAMES;
}

// The program's trace lines, each kept, read up to the first that starts with prefix.
struct Trace {
    int fd;
    std::vector<std::string> seen;
    std::string next(const std::string &prefix, int ms = 30000)
    {
        for (int i = 0; i < 300; i++) {
            std::string t = test_read_line(fd, ms);
            if (t.empty())
                return t;
            seen.push_back(t);
            if (t.compare(0, prefix.size(), prefix) == 0)
                return t;
        }
        return "";
    }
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

TEST(LateNameXvfb, AHostGivenByAddressShowsItsQueueWhileAnEarlierNameIsLookedUp)
{
    Reaper reaper;
    TestChild server;
    const std::string display = xvfb_start(&server, "1280x1024x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    const int port = test_free_port();
    PrintHostHome a("127.0.0.2", port), b("127.0.0.3", port), user("127.0.0.1", port);

    // The user's printers: the named host's first, left out of the print dialog; B's offered.
    PrinterRecord slow = stripes_plotter(CONN_REMOTE, "hostslow"), beta = stripes_plotter(CONN_REMOTE, "127.0.0.3");
    copy_text(slow.name, sizeof slow.name, "Slow 1");
    slow.hidden = 1;
    copy_text(beta.name, sizeof beta.name, "Beta 1");
    write_printer_list(user.varonte + "/PrinterList", {slow, beta});
    // Host B knows its plotter and offers it a profile; each host holds one job.
    PrinterRecord b_own = beta;
    b_own.kind = CONN_FILE;
    copy_text(b_own.device, sizeof b_own.device, (b.path + "/out").c_str());
    write_printer_list(b.varonte + "/PrinterList", {b_own});
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&beta, key);
    ASSERT_TRUE(write_plain_profile(b.varonte + "/gamut/" + key));
    for (PrintHostHome *h : {&a, &b}) {
        PrintJobRecord j = make_job("Plotter A", "/nowhere/x.tif");
        copy_text(j.key, sizeof j.key, h == &a ? "100000000000001" : "100000000000002");
        copy_text(j.job_name, sizeof j.job_name, h == &a ? "studio:jobA.tif" : "studio:jobB.tif");
        write_job(h->spool + "/" + j.key + ".spl", j);
    }
    const std::string design = user.path + "/stripes.dzn";
    ASSERT_TRUE(write_image(design, stripes_image()));

    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    PrintHostDaemon netd_a(a), netd_b(b);
    ASSERT_TRUE(print_host_serving("127.0.0.2", 30000)) << read_file_bytes(a.path + "/kvtnetd.err");
    ASSERT_TRUE(print_host_serving("127.0.0.3", 30000)) << read_file_bytes(b.path + "/kvtnetd.err");

    // Varonte with the name table in front: "hostslow" is A, once the go file is there.
    const std::string go = user.path + "/go";
    TestChild app;
    int out = -1;
    setenv("LD_PRELOAD", preload().c_str(), 1);
    setenv("VT_TEST_NAMES", "hostslow=127.0.0.2", 1);
    setenv("VT_TEST_NAMES_GO", go.c_str(), 1);
    setenv("VARONTE_NET_CONNECT_MS", "1500", 1);
    start_varonte(display, user.path, design.c_str(), &app, &out);
    for (const char *v : {"LD_PRELOAD", "VT_TEST_NAMES", "VT_TEST_NAMES_GO", "VARONTE_NET_CONNECT_MS", "VARONTE_PRINTSRV_PORT"})
        unsetenv(v);
    ASSERT_GT(app.pid, 0);
    // The name is let go however the test ends: Varonte's lookup ends, and Varonte with it.
    struct LetGo {
        std::string path;
        ~LetGo() { (void)!system(("touch '" + path + "'").c_str()); }
    } let_go{go};
    Trace trace{out, {}};
    ASSERT_NE(trace.next("ready"), "");
    MenuBar menu{display, user.path};
    ASSERT_TRUE(menu.read(trace.next("menu")));

    // B's job counts in the status bar while the name is still looked up.
    EXPECT_TRUE(trace.jobs(1, 30000)) << "B's queue never showed\n" << trace.all();
    ASSERT_NE(access(go.c_str(), F_OK), 0);
    // File > Print: B's printer is ready to print.
    ASSERT_TRUE(menu.pick(0, {8}));
    ASSERT_NE(trace.next("print dialog"), "");
    EXPECT_TRUE(wait_for([&] { return trace.next("print ready", 1000) == "print ready 1"; }, 30000))
        << "the print dialog never offered B's printer\n" << trace.all();
    EXPECT_FALSE(trace.told_no_answer()) << trace.all();
    snap(display, "key Escape");

    // The name answers: A's job is listed too.
    ASSERT_EQ(system(("touch '" + go + "'").c_str()), 0);
    EXPECT_TRUE(trace.jobs(2, 30000)) << "A's job never showed\n" << trace.all();
    EXPECT_FALSE(trace.told_no_answer()) << trace.all();
    app.stop();
    close(out);
}

} // namespace
