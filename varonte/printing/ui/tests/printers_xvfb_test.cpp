// A new user's first print, on a real X server (Xvfb) with the pointer and keyboard (XTest):
// Preferences > Printers adds the plotter of the print server on this machine, and File > Print
// prints the open design there; the file the server writes is the plotter's stream.
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"
#include "libs/base/tests/give_up_cases.h"
#include "libs/base/tests/host_named.h"
#include "libs/base/tests/reply_gate.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/tests/xw_texts.h"
#include "printmanager/tests/pm_xvfb.h"
#include "varonte/editing/tests/xvfb_shot.h"
#include "varonte/printing/ui/tests/page_images.h"
#include "varonte/printing/ui/tests/printers_driver.h"
#include "varonte/printing/ui/tests/stripes_golden.h"
#include "vt-printd/printd.h"
#include "vt-printd/tests/program_util.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Xvfb, a fresh folder and a free port for this machine's print server. The programs a
// test starts, and the daemons they start, are collected at its end, then the folder goes.
class PrintersXvfb : public ::testing::Test {
  protected:
    Reaper reaper;
    TestChild server;
    std::string display, dir, port_text;
    int port = 0;
    void SetUp() override
    {
        display = xvfb_start(&server, "1280x1024x24", X11SNAP);
        if (display.empty())
            GTEST_SKIP() << "Xvfb could not start";
        char tmpl[] = "/tmp/vt-printers-xvfb-XXXXXX";
        dir = mkdtemp(tmpl);
        port = test_free_port();
        port_text = std::to_string(port);
    }
    // The README's one machine: a print host on a home of its own (its file printer writes into
    // host/out) and the user's home, whose remote printer reaches the host at `address`. The
    // printer's profile is on the host; `mirrored` puts it on the user's side too. A host that
    // listens on another address than 127.0.0.1 stands for another machine: the user's home then
    // has a server of its own on 127.0.0.1.
    struct OneMachine {
        std::string host, hosted, home, varonte, design;
        PrinterRecord remote;
        char key[PRT_FOLDER_KEY_SIZE];
    };
    void one_machine(const char *address, bool mirrored, OneMachine *m, const char *host_address = "127.0.0.1")
    {
        m->host = dir + "/host", m->hosted = m->host + "/data/Varonte", m->home = dir + "/home",
        m->varonte = m->home + "/data/Varonte";
        const bool apart = strcmp(host_address, "127.0.0.1") != 0;
        ASSERT_EQ(system(("mkdir -p '" + m->hosted + "/spool' '" + m->host + "/out' '" + m->varonte +
                          (apart ? "/spool'" : "'"))
                             .c_str()),
                  0);
        ASSERT_TRUE(write_print_host_settings(m->hosted, port, host_address));
        if (apart) {
            ASSERT_TRUE(write_print_host_settings(m->varonte, port, "127.0.0.1"));
        }
        write_printer_list(m->hosted + "/PrinterList", {stripes_plotter(CONN_FILE, m->host + "/out")});
        PrinterRecord &remote = m->remote;
        remote = stripes_plotter(CONN_REMOTE, address);
        if (mirrored)
            copy_text(remote.profile, sizeof remote.profile, "Plain");
        write_printer_list(m->varonte + "/PrinterList", {remote});
        prt_folder_key(&remote, m->key);
        ASSERT_TRUE(write_plain_profile(m->hosted + "/gamut/" + m->key));
        if (mirrored) {
            ASSERT_TRUE(write_plain_profile(m->varonte + "/gamut/" + m->key));
        }
        m->design = dir + "/stripes.dzn";
        ASSERT_TRUE(write_image(m->design, stripes_image()));
    }
    void TearDown() override
    {
        if (dir.empty())
            return;
        // The X server is a child too: it goes first, so that the wait is for the others.
        server.stop();
        reaper.collect(20000);
        (void)!system(("rm -rf '" + dir + "'").c_str());
    }
};

// After File > Print: the print dialog's place, once it is ready for a print.
bool print_dialog_ready(int out, int *x, int *y)
{
    const std::string l = expect_line(out, "print dialog");
    return sscanf(l.c_str(), "print dialog %d %d", x, y) == 2 && expect_line(out, "print ready") == "print ready 1";
}

// The plain profile of a printer, in the profile folder its key names under a data folder.
bool write_printers_plain_profile(const std::string &data, const PrinterRecord &printer)
{
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&printer, key);
    return write_plain_profile(data + "/gamut/" + key);
}

// Varonte's trace, with the steps of a print and of its queue.
struct PrintTrace : KeptTrace {
    // After File > Print: Print pressed once the dialog is ready.
    bool print(const std::string &display)
    {
        int dx, dy;
        const std::string l = next("print dialog");
        if (sscanf(l.c_str(), "print dialog %d %d", &dx, &dy) != 2 || next("print ready") != "print ready 1")
            return false;
        click(display, dx + 400, dy + 522);
        return true;
    }
    // The print queue opened from the status bar's print-job field, once that counts a job, of
    // the main window at (wx, wy): the queue's place, false when it never opened.
    bool open_queue(const std::string &display, int wx, int wy, int *qx, int *qy)
    {
        int fx = -1, fy = -1, count = 0;
        auto field = [&] {
            for (const std::string &t : seen)
                if (sscanf(t.c_str(), "print jobs field %d %d %d", &count, &fx, &fy) == 3 && count > 0)
                    return true;
            return false;
        };
        while (!field() && !next("print jobs field").empty()) {
        }
        if (!field())
            return false;
        // Clicked until the count shows (the bar recounts every few seconds).
        for (int i = 0; i < 20; i++) {
            click(display, wx + fx, wy + fy);
            const std::string queue = next("print queue", 1500);
            if (sscanf(queue.c_str(), "print queue %d %d", qx, qy) == 2)
                return true;
        }
        return false;
    }
};

TEST_F(PrintersXvfb, ANewUserAddsThePlotterOfThisMachinesServerAndPrints)
{

    // The print server of this machine: the plotter writes its stream into a folder.
    const std::string host = dir + "/host", varonte = host + "/data/Varonte";
    ASSERT_EQ(system(("mkdir -p '" + varonte + "/spool' '" + host + "/out' '" + dir + "/home'").c_str()), 0);
    ASSERT_TRUE(write_print_host_settings(varonte, port));
    write_printer_list(varonte + "/PrinterList", {stripes_plotter(CONN_FILE, host + "/out")});
    PrinterRecord remote = stripes_plotter(CONN_REMOTE, "127.0.0.1");
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&remote, key);
    ASSERT_TRUE(write_plain_profile(varonte + "/gamut/" + key));
    const std::string design = dir + "/stripes.dzn";
    ASSERT_TRUE(write_image(design, stripes_image()));

    setenv("VARONTE_PRINTSRV_PORT", port_text.c_str(), 1);
    PrintHostDaemon netd(host);
    ASSERT_GT(netd.pid, 0);

    // Varonte of a user without printers, with the design open.
    TestChild app;
    int out = -1;
    start_varonte(display, dir + "/home", design.c_str(), &app, &out);
    unsetenv("VARONTE_PRINTSRV_PORT");
    ASSERT_GT(app.pid, 0);
    ASSERT_NE(expect_line(out, "ready"), "");
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));

    // File > Preferences > Printers, Remote: the server's printer. The list shows it, ticked
    // as offered by the print dialog: its name and connection in the first row, nothing in
    // the second.
    int ink_name = 0, ink_conn = 0, ink_second = 0;
    ASSERT_TRUE(add_server_printer(display, dir, out, [&] { return menu.pick(0, {10}); }, "127.0.0.1",
                                   [&](int lx, int ly) {
                                       const Shot list = shoot(display, dir, lx + 7, ly + 25, 670, 32);
                                       for (int y = 0; y < list.h; y++)
                                           for (int x = 0; x < list.w; x++) {
                                               const bool dark = (list.at(x, y) & 0xFF) < 0x80;
                                               ink_name += y < 16 && dark && x >= 46 && x < 240;
                                               ink_conn += y < 16 && dark && x >= 246;
                                               ink_second += y >= 16 && list.at(x, y) != 0xFFFFFF;
                                           }
                                   }));
    EXPECT_GT(ink_name, 20);  // "Plotter A"
    EXPECT_GT(ink_conn, 100); // "Connected to remote host '127.0.0.1'"
    EXPECT_EQ(ink_second, 0);

    // The printer's profile arrives from the server once the workstation connected to it.
    const std::string placeholder = dir + "/home/data/Varonte/gamut/" + key + "/Plain.cfg";
    ASSERT_TRUE(wait_for([&] { return access(placeholder.c_str(), F_OK) == 0; }, 30000));

    // File > Print, Print.
    ASSERT_TRUE(menu.pick(0, {8}));
    int x, y;
    ASSERT_TRUE(print_dialog_ready(out, &x, &y));
    const int dx = x, dy = y;
    snap(display, "click " + std::to_string(dx + 400) + " " + std::to_string(dy + 522));
    const std::string file = host + "/out/stripes.prn";
    const std::string golden = stripes_golden_stream();
    EXPECT_TRUE(wait_for([&] { return read_file_bytes(file) == golden; }, 60000))
        << read_file_bytes(host + "/kvtnetd.err");

    app.stop();
    netd.stop();
    close(out);
}

// The page images under a home's temporary folder: in it and in its processes' folders.
std::vector<std::string> page_images(const std::string &home) { return page_images_under(home + "/temp/Mirelon"); }

// The job records of the print server at addr, whole (empty when it does not answer).
std::vector<std::string> jobs_at(const char *addr)
{
    std::vector<std::string> jobs;
    int s = printsrv_connect(addr);
    if (s < 0)
        return jobs;
    std::vector<uint8_t> buf(size_t(16) * JOB_RECORD_SIZE);
    const long n = printsrv_get_job_list(s, buf.data(), buf.size());
    net_close(s);
    for (long k = 0; k + JOB_RECORD_SIZE <= n; k += JOB_RECORD_SIZE)
        jobs.emplace_back(reinterpret_cast<const char *>(buf.data() + k), size_t(JOB_RECORD_SIZE));
    return jobs;
}

// A print to a host's file printer: Varonte renders the page image into its temporary folder,
// the host (127.0.0.2) fetches it from this machine's print server (127.0.0.1, on the user's
// home) and has that server delete it once the page printed.
// - Varonte running: the page prints and its image goes.
// - The host's printer busy (its lock held): the job waits, and its image stays through File >
//   Quit and the next start. With Varonte ended and the printer free, the host's queue goes
//   on: the page prints and its image goes.
TEST_F(PrintersXvfb, APagesImageGoesOnceItPrintedAlsoWhenVaronteEndedWhileItsJobWaited)
{
    OneMachine m;
    ASSERT_NO_FATAL_FAILURE(one_machine("127.0.0.2", true, &m, "127.0.0.2"));
    const std::string &host = m.host, &hosted = m.hosted, &home = m.home, &design = m.design;
    const PrinterRecord &remote = m.remote;

    setenv("VARONTE_PRINTSRV_PORT", port_text.c_str(), 1);
    PrintHostDaemon netd_host(host), netd_here(home);
    auto logs = [&] { return read_file_bytes(host + "/kvtnetd.err") + read_file_bytes(home + "/kvtnetd.err"); };
    ASSERT_TRUE(print_host_serving("127.0.0.2", 30000)) << logs();
    ASSERT_TRUE(print_host_serving("127.0.0.1", 30000)) << logs();
    const std::string page = host + "/out/stripes.prn";
    auto printed = [&] { return read_file_bytes(page) == stripes_golden_stream() && jobs_at("127.0.0.2").empty(); };
    auto images_gone = [&] { return page_images(home).empty(); };

    TestChild app;
    int out = -1;
    start_varonte(display, home, design.c_str(), &app, &out);
    ASSERT_GT(app.pid, 0);
    ASSERT_NE(expect_line(out, "ready"), "");
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));
    // File > Print, Print.
    auto print = [&] {
        ASSERT_TRUE(menu.pick(0, {8}));
        int x, y;
        ASSERT_TRUE(print_dialog_ready(out, &x, &y));
        click(display, x + 400, y + 522);
        ASSERT_EQ(expect_line(out, "print result"), "print result 1");
    };

    ASSERT_NO_FATAL_FAILURE(print());
    EXPECT_TRUE(wait_for(printed, 60000)) << logs();
    EXPECT_TRUE(wait_for(images_gone, 30000)) << page_images(home).size() << " page images left";

    // The printer busy: the job waits at the host, its page image here.
    ASSERT_EQ(unlink(page.c_str()), 0);
    char lock_name[100];
    printd_lock_name(remote.name, lock_name, sizeof lock_name);
    const int busy = open((hosted + "/spool/" + lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(flock(busy, LOCK_EX), 0);
    ASSERT_NO_FATAL_FAILURE(print());
    std::vector<std::string> jobs;
    ASSERT_TRUE(wait_for([&] { return (jobs = jobs_at("127.0.0.2")).size() == 1 && jobs[0][1] == JOB_QUEUED; }, 60000))
        << jobs.size() << " jobs; " << logs();
    const std::vector<std::string> images = page_images(home);
    ASSERT_EQ(images.size(), 1u);
    // File > Quit, the design's changes dropped (the box's first button, once it shows); then a
    // start and an end of Varonte: the waiting job's page stays.
    ASSERT_TRUE(menu.pick(0, {11}));
    int bx, by;
    const std::string box = expect_line(out, "box ");
    ASSERT_EQ(sscanf(box.c_str(), "box %d %d", &bx, &by), 2) << box;
    ASSERT_EQ(shoot_until(display, dir, bx - 35, by, 1, 1, [](const Shot &s) { return s.px[0] == 0xD4D0C8; }).at(0, 0),
              0xD4D0C8u);
    click(display, bx, by);
    ASSERT_EQ(expect_line(out, "quit"), "quit");
    EXPECT_EQ(sys_process_wait(app.pid, 30000), 0);
    app.pid = -1;
    close(out);
    EXPECT_EQ(page_images(home), images) << "the page went with Varonte";
    start_varonte(display, home, nullptr, &app, &out);
    ASSERT_GT(app.pid, 0);
    ASSERT_NE(expect_line(out, "ready"), "");
    app.stop();
    close(out);
    EXPECT_EQ(page_images(home), images) << "the next start took the page";
    EXPECT_FALSE(printed());

    // The printer free, the host's queue goes on as a release starts it: the page prints and
    // its image goes.
    close(busy);
    int s = printsrv_connect("127.0.0.2");
    ASSERT_GE(s, 0);
    const uint8_t *rec = reinterpret_cast<const uint8_t *>(jobs[0].data());
    PrintJobRecord job;
    ASSERT_TRUE(job_record_read(rec, JOB_RECORD_SIZE, &job));
    EXPECT_EQ(printsrv_put_spool_file(s, job.key, rec, JOB_RECORD_SIZE), 1);
    net_close(s);
    EXPECT_TRUE(wait_for(printed, 60000)) << logs();
    EXPECT_TRUE(wait_for(images_gone, 30000)) << "left: " << images[0] << "; " << logs();
    unsetenv("VARONTE_PRINTSRV_PORT");
}

// A job held on a print host keeps its page image through later starts: one whose printer list
// lacks the host's printer (removed in Preferences > Printers), where the host is asked all the
// same and lists the job, and one that finds the host's queue listed only in part (256 other
// jobs named before it, as many as a list holds). Released on the host, the job prints its page,
// and the image goes.
TEST_F(PrintersXvfb, AHeldJobsPageStaysThroughStartsThatCannotKnowItsJobGone)
{
    OneMachine m;
    ASSERT_NO_FATAL_FAILURE(one_machine("127.0.0.2", true, &m, "127.0.0.2"));
    const std::string &host = m.host, &hosted = m.hosted, &home = m.home, &varonte = m.varonte, &design = m.design;
    const PrinterRecord &remote = m.remote;

    setenv("VARONTE_PRINTSRV_PORT", port_text.c_str(), 1);
    PrintHostDaemon netd_host(host), netd_here(home);
    auto logs = [&] { return read_file_bytes(host + "/kvtnetd.err") + read_file_bytes(home + "/kvtnetd.err"); };
    ASSERT_TRUE(print_host_serving("127.0.0.2", 30000)) << logs();
    ASSERT_TRUE(print_host_serving("127.0.0.1", 30000)) << logs();
    const std::string page = host + "/out/stripes.prn";

    // The host's printer busy, File > Print, Print: the job waits there, and is held.
    char lock_name[100];
    printd_lock_name(remote.name, lock_name, sizeof lock_name);
    const int busy = open((hosted + "/spool/" + lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(flock(busy, LOCK_EX), 0);
    TestChild app;
    int out = -1;
    start_varonte(display, home, design.c_str(), &app, &out);
    ASSERT_GT(app.pid, 0);
    ASSERT_NE(expect_line(out, "ready"), "");
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));
    ASSERT_TRUE(menu.pick(0, {8}));
    int x, y;
    ASSERT_TRUE(print_dialog_ready(out, &x, &y));
    click(display, x + 400, y + 522);
    ASSERT_EQ(expect_line(out, "print result"), "print result 1");
    std::vector<std::string> jobs;
    ASSERT_TRUE(wait_for([&] { return (jobs = jobs_at("127.0.0.2")).size() == 1; }, 60000)) << logs();
    PrintJobRecord job;
    ASSERT_TRUE(job_record_read(reinterpret_cast<const uint8_t *>(jobs[0].data()), JOB_RECORD_SIZE, &job));
    job.state = JOB_HELD;
    uint8_t rec[JOB_RECORD_SIZE];
    job_record_write(&job, rec);
    int s = printsrv_connect("127.0.0.2");
    ASSERT_GE(s, 0);
    ASSERT_EQ(printsrv_put_spool_file(s, job.key, rec, JOB_RECORD_SIZE), 1);
    net_close(s);
    app.stop();
    close(out);
    const std::vector<std::string> images = page_images(home);
    ASSERT_EQ(images.size(), 1u);

    // A start, until its clean-up of ended runs' pages, and its end.
    auto start_and_stop = [&] {
        start_varonte(display, home, nullptr, &app, &out);
        ASSERT_GT(app.pid, 0);
        ASSERT_NE(expect_line(out, "ready"), "");
        ASSERT_EQ(expect_line(out, "page sweep"), "page sweep");
        app.stop();
        close(out);
    };
    // The host's printer removed from the list.
    write_printer_list(varonte + "/PrinterList", {});
    ASSERT_NO_FATAL_FAILURE(start_and_stop());
    EXPECT_EQ(page_images(home), images) << "taken by a start whose list lacks the host";
    // The printer back, and 256 other jobs on the host named before the held one.
    write_printer_list(varonte + "/PrinterList", {remote});
    std::vector<std::string> others;
    for (int i = 0; i < PRINTSRV_LIST_JOBS; i++) {
        PrintJobRecord other = make_job("Other", "/nowhere/x.tif");
        snprintf(other.key, sizeof other.key, "0000000000%05u", unsigned(i) % 100000u);
        other.state = JOB_HELD;
        others.push_back(hosted + "/spool/" + other.key + ".spl");
        write_job(others.back(), other);
    }
    ASSERT_NO_FATAL_FAILURE(start_and_stop());
    EXPECT_EQ(page_images(home), images) << "taken by a start that saw the host's list in part";
    for (const std::string &o : others)
        unlink(o.c_str());

    // Released on the host, its printer free: the page prints, and its image goes.
    close(busy);
    job.state = JOB_QUEUED;
    memset(job.status, 0, sizeof job.status);
    job_record_write(&job, rec);
    s = printsrv_connect("127.0.0.2");
    ASSERT_GE(s, 0);
    EXPECT_EQ(printsrv_put_spool_file(s, job.key, rec, JOB_RECORD_SIZE), 1);
    net_close(s);
    EXPECT_TRUE(wait_for([&] { return read_file_bytes(page) == stripes_golden_stream() && jobs_at("127.0.0.2").empty(); },
                         60000))
        << logs();
    EXPECT_TRUE(wait_for([&] { return page_images(home).empty(); }, 30000)) << "left: " << images[0] << "; " << logs();
    unsetenv("VARONTE_PRINTSRV_PORT");
}

// The README's one machine: the print host's kvtnetd on a home of its own is the only print
// server (127.0.0.1), and the user's Varonte on another home prints to it through File > Print.
// The host fetches the page from the user's temporary folder and, once it printed, has it deleted.
TEST_F(PrintersXvfb, TheReadmesOneMachineSetUpLeavesNoPageImageOnceItPrinted)
{
    OneMachine m;
    ASSERT_NO_FATAL_FAILURE(one_machine("127.0.0.1", true, &m));
    const std::string &host = m.host, &home = m.home, &design = m.design;

    setenv("VARONTE_PRINTSRV_PORT", port_text.c_str(), 1);
    PrintHostDaemon netd_host(host);
    ASSERT_TRUE(print_host_serving("127.0.0.1", 30000)) << read_file_bytes(host + "/kvtnetd.err");
    const std::string page = host + "/out/stripes.prn";
    TestChild app;
    int out = -1;
    start_varonte(display, home, design.c_str(), &app, &out);
    ASSERT_GT(app.pid, 0);
    ASSERT_NE(expect_line(out, "ready"), "");
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));
    ASSERT_TRUE(menu.pick(0, {8}));
    int x, y;
    ASSERT_TRUE(print_dialog_ready(out, &x, &y));
    click(display, x + 400, y + 522);
    ASSERT_EQ(expect_line(out, "print result"), "print result 1");
    EXPECT_TRUE(wait_for([&] { return read_file_bytes(page) == stripes_golden_stream() && jobs_at("127.0.0.1").empty(); },
                         60000))
        << read_file_bytes(host + "/kvtnetd.err");
    EXPECT_TRUE(wait_for([&] { return page_images(home).empty(); }, 30000))
        << page_images(home).size() << " page images left";
    app.stop();
    close(out);
    unsetenv("VARONTE_PRINTSRV_PORT");
}

// The README's one machine again, the host reached through a gate that holds its replies
// (127.0.0.3 in front of the host's server on 127.0.0.1): Escape on the "sending" box while the
// upload's reply is held gives the print up; once the host answers again and the job is
// withdrawn, its page image is gone from the user's temporary folder.
TEST_F(PrintersXvfb, TheReadmesOneMachineSetUpLeavesNoPageImageAfterACancelWhileSending)
{
    OneMachine m;
    ASSERT_NO_FATAL_FAILURE(one_machine("127.0.0.3", false, &m));
    const std::string &host = m.host, &home = m.home, &varonte = m.varonte, &design = m.design;
    const char *key = m.key;

    setenv("VARONTE_PRINTSRV_PORT", port_text.c_str(), 1);
    PrintHostDaemon netd_host(host);
    ReplyGate gate("127.0.0.3", "127.0.0.1", port);
    ASSERT_TRUE(gate.listening());
    ASSERT_TRUE(print_host_serving("127.0.0.3", 30000)) << read_file_bytes(host + "/kvtnetd.err");
    TestChild app;
    int out = -1;
    start_varonte(display, home, design.c_str(), &app, &out);
    ASSERT_GT(app.pid, 0);
    ASSERT_NE(expect_line(out, "ready"), "");
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));
    const std::string placeholder = varonte + "/gamut/" + key + "/Plain.cfg";
    ASSERT_TRUE(wait_for([&] { return access(placeholder.c_str(), F_OK) == 0; }, 30000));

    gate.hold(PRINTSRV_PUT_SPOOL);
    ASSERT_TRUE(menu.pick(0, {8}));
    int x, y;
    ASSERT_TRUE(print_dialog_ready(out, &x, &y));
    click(display, x + 400, y + 522);
    ASSERT_TRUE(wait_for([&] { return gate.seen(PRINTSRV_PUT_SPOOL) >= 1; }, 60000)) << "the job never went out";
    ASSERT_EQ(page_images(home).size(), 1u);
    // Escape (again until the print is given up: a key may come before the box); the host then
    // answers again.
    std::string result;
    bool given_up = false;
    for (int i = 0; i < 20 && !given_up; i++) {
        snap(display, "key Escape");
        for (std::string t; !given_up && !(t = test_read_line(out, 1000)).empty();)
            given_up = t == "host wait 0";
    }
    ASSERT_TRUE(given_up);
    gate.release(PRINTSRV_PUT_SPOOL);
    for (std::string t; result.empty() && !(t = test_read_line(out, 60000)).empty();)
        if (t.compare(0, 13, "print result ") == 0)
            result = t;
    EXPECT_EQ(result, "print result 0");
    EXPECT_GE(gate.seen(PRINTSRV_CANCEL), 1);
    EXPECT_TRUE(wait_for([&] { return page_images(home).empty(); }, 30000))
        << page_images(home).size() << " page images left";
    EXPECT_TRUE(jobs_at("127.0.0.1").empty());
    app.stop();
    close(out);
    unsetenv("VARONTE_PRINTSRV_PORT");
}

// Profiles named with 39 characters, two of them alike but for the last, on a print host:
// the print dialog lists them whole, and the print made with the one the user picks uses its
// settings on the host (the others' would print another stream).
TEST_F(PrintersXvfb, AProfileNamedWith39CharactersIsListedWholeAndPrintsWithItsSettings)
{
    const std::string host = dir + "/host", hosted = host + "/data/Varonte", home = dir + "/home",
                      varonte = home + "/data/Varonte";
    ASSERT_EQ(system(("mkdir -p '" + hosted + "/spool' '" + host + "/out' '" + varonte + "'").c_str()), 0);
    ASSERT_TRUE(write_print_host_settings(hosted, port));
    write_printer_list(hosted + "/PrinterList", {stripes_plotter(CONN_FILE, host + "/out")});
    PrinterRecord remote = stripes_plotter(CONN_REMOTE, "127.0.0.1");
    copy_text(remote.profile, sizeof remote.profile, "Plain");
    write_printer_list(varonte + "/PrinterList", {remote});
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&remote, key);
    const std::string silk = "Silk 1.5 pass, heavy ink, 720 dpi, v2.5", twin = "Silk 1.5 pass, heavy ink, 720 dpi, v2.6";
    ASSERT_EQ(silk.size(), 39u);
    // On the host, only the long one prints the stream of gamma 1. The workstation's copies
    // are there already, oldest first: "Plain", the long one, its twin.
    const struct {
        std::string name;
        uint16_t gamma;
        long time;
    } profiles[] = {{"Plain", 300, 1000}, {silk, 100, 2000}, {twin, 300, 3000}};
    for (const std::string &folder : {hosted + "/gamut/" + key, varonte + "/gamut/" + key})
        ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    for (const auto &pr : profiles) {
        ProfileSettings s{};
        copy_text(s.name, sizeof s.name, pr.name.c_str());
        s.gamma = pr.gamma;
        uint8_t cfg[PROFILE_SETTINGS_SIZE];
        profile_settings_write(&s, cfg);
        write_file(hosted + "/gamut/" + key + "/" + pr.name + ".cfg",
                   std::string(reinterpret_cast<char *>(cfg), sizeof cfg), pr.time);
        write_file(varonte + "/gamut/" + key + "/" + pr.name + ".cfg", "", pr.time);
    }
    const std::string design = dir + "/stripes.dzn";
    ASSERT_TRUE(write_image(design, stripes_image()));

    setenv("VARONTE_PRINTSRV_PORT", port_text.c_str(), 1);
    PrintHostDaemon netd(host);
    ASSERT_GT(netd.pid, 0);
    ASSERT_TRUE(print_host_serving("127.0.0.1", 30000)) << read_file_bytes(host + "/kvtnetd.err");
    TestChild app;
    int out = -1;
    start_varonte(display, home, design.c_str(), &app, &out);
    unsetenv("VARONTE_PRINTSRV_PORT");
    ASSERT_GT(app.pid, 0);
    ASSERT_NE(expect_line(out, "ready"), "");
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));

    // File > Print; the profile list dropped down, the entry after "Plain" chosen.
    ASSERT_TRUE(menu.pick(0, {8}));
    int x, y;
    ASSERT_TRUE(print_dialog_ready(out, &x, &y));
    click(display, x + 300, y + 47);
    snap(display, "key Down");
    snap(display, "key Return");
    EXPECT_EQ(expect_line(out, "print profile"), "print profile " + silk);

    // Print: the stream of the long profile's settings arrives.
    click(display, x + 400, y + 522);
    const std::string file = host + "/out/stripes.prn";
    EXPECT_TRUE(wait_for([&] { return read_file_bytes(file) == stripes_golden_stream(); }, 60000))
        << read_file_bytes(file).size() << " bytes; " << read_file_bytes(host + "/kvtnetd.err");
    app.stop();
    netd.stop();
    close(out);
}

// A file printer whose folder was typed with accented letters: its record holds the folder's
// Windows-1252 text, the disk its UTF-8 name. File > Print, Print: the "Printer output"
// dialog opens in that folder, Return takes the name it proposes, and the page is written
// there, not in the folder above it nor in one named by the text's bytes.
TEST_F(PrintersXvfb, APrintToAFolderTypedWithAccentedLettersLandsInIt)
{
    const std::string home = dir + "/home", varonte = home + "/data/Varonte";
    const std::string on_disk = dir + "/D\xC3\xA9signs-\xC3\xA9", typed = dir + "/D\xE9signs-\xE9";
    ASSERT_LT(typed.size(), sizeof(PrinterRecord::device));
    ASSERT_EQ(system(("mkdir -p '" + varonte + "/spool' '" + on_disk + "'").c_str()), 0);
    ASSERT_TRUE(write_print_host_settings(varonte, port));
    const PrinterRecord plotter = stripes_plotter(CONN_FILE, typed);
    write_printer_list(varonte + "/PrinterList", {plotter});
    ASSERT_TRUE(write_printers_plain_profile(varonte, plotter));
    const std::string design = dir + "/stripes.dzn";
    ASSERT_TRUE(write_image(design, stripes_image()));
    // This machine's print server: the print dialog offers a printer whose host is there.
    setenv("VARONTE_PRINTSRV_PORT", port_text.c_str(), 1);
    PrintHostDaemon netd(home);
    ASSERT_GT(netd.pid, 0);
    TestChild app;
    int out = -1;
    start_varonte(display, home, design.c_str(), &app, &out);
    unsetenv("VARONTE_PRINTSRV_PORT");
    ASSERT_GT(app.pid, 0);
    ASSERT_NE(expect_line(out, "ready"), "");
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));

    ASSERT_TRUE(menu.pick(0, {8}));
    int dx, dy;
    ASSERT_TRUE(print_dialog_ready(out, &dx, &dy));
    snap(display, "click " + std::to_string(dx + 400) + " " + std::to_string(dy + 522));
    // The file dialog, centred on the print dialog in the middle of the screen: its lists show.
    auto lists = [](const Shot &s) { return pixels_of(s, 0xFFFFFF) > 5000; };
    ASSERT_TRUE(lists(shoot_until(display, dir, 640 - 50, 512 - 100, 100, 150, lists))) << "no file dialog";
    snap(display, "key Return");
    EXPECT_EQ(expect_line(out, "print result"), "print result 1");
    // The page image.
    EXPECT_EQ(read_file_bytes(on_disk + "/stripes.prn").substr(0, 4), std::string("II*\0", 4));
    // Nothing went to the folder above it, nor to a folder named by the text's bytes.
    EXPECT_NE(access((dir + "/stripes.prn").c_str(), F_OK), 0);
    EXPECT_NE(access(typed.c_str(), F_OK), 0);
    app.stop();
    netd.stop();
    close(out);
}

// A design saved as "Rosé d'été.dzn" (its name UTF-8 on disk), printed from Varonte to a print
// host, on a machine named "studio.local": the host's record names the job in the suite's
// text after the machine without its suffix, and the queues of Varonte and VarontePrint show
// that name. VarontePrint's Image field, typed with the design's path, takes the design and
// shows its path as typed.
TEST_F(PrintersXvfb, ADesignNamedWithAccentsKeepsItsNameInTheQueuesAndTypedInVarontePrint)
{
    const std::string host = dir + "/host", hosted = host + "/data/Varonte", home = dir + "/home",
                      varonte = home + "/data/Varonte";
    ASSERT_EQ(system(("mkdir -p '" + hosted + "/spool' '" + varonte + "'").c_str()), 0);
    // The host's plotter writes into a "folder" that is a file: the job fails and stays listed.
    write_file(host + "/out", "");
    ASSERT_TRUE(write_print_host_settings(hosted, port));
    write_printer_list(hosted + "/PrinterList", {stripes_plotter(CONN_FILE, host + "/out")});
    PrinterRecord remote = stripes_plotter(CONN_REMOTE, "127.0.0.1");
    copy_text(remote.profile, sizeof remote.profile, "Plain");
    write_printer_list(varonte + "/PrinterList", {remote});
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&remote, key);
    ASSERT_TRUE(write_plain_profile(hosted + "/gamut/" + key));
    ASSERT_EQ(system(("mkdir -p '" + varonte + "/gamut/" + key + "'").c_str()), 0);
    write_file(varonte + "/gamut/" + key + "/Plain.cfg", "", 1000);
    const std::string design = dir + "/Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9.dzn";
    ASSERT_TRUE(write_image(design, stripes_image()));
    const std::string job = "studio:Ros\xE9 d'\xE9t\xE9";

    setenv("VARONTE_PRINTSRV_PORT", port_text.c_str(), 1);
    PrintHostDaemon netd(host);
    ASSERT_GT(netd.pid, 0);
    ASSERT_TRUE(print_host_serving("127.0.0.1", 30000)) << read_file_bytes(host + "/kvtnetd.err");
    const HostNamed named("studio.local");
    TestChild app;
    int out = -1;
    start_varonte(display, home, design.c_str(), &app, &out);
    ASSERT_GT(app.pid, 0);
    PrintTrace trace{{out, {}}};
    int wx = 0, wy = 0;
    const std::string ready = trace.next("ready");
    ASSERT_EQ(sscanf(ready.c_str(), "ready %d %d", &wx, &wy), 2) << ready;
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(trace.next("menu")));

    // File > Print, Print: the job reaches the host and fails there.
    ASSERT_TRUE(menu.pick(0, {8}));
    ASSERT_TRUE(trace.print(display));
    PrintJobRecord r{};
    auto failed = [&] {
        for (const DirItem &f : sys_list_dir((hosted + "/spool").c_str(), "*.spl", SYS_LIST_FILES, SYS_SORT_NAME)) {
            const std::string bytes = read_file_bytes(hosted + "/spool/" + f.name);
            if (bytes.size() == JOB_RECORD_SIZE && job_record_read(reinterpret_cast<const uint8_t *>(bytes.data()),
                                                                   bytes.size(), &r) == 1 && r.state == JOB_ERROR)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(wait_for(failed, 60000)) << read_file_bytes(host + "/kvtnetd.err");
    EXPECT_STREQ(r.job_name, (job + ".dzn").c_str());
    EXPECT_STREQ(r.machine, "studio");

    // Varonte's queue, opened from the status bar: the job's line.
    int qx, qy;
    ASSERT_TRUE(trace.open_queue(display, wx, wy, &qx, &qy)) << "the print queue never opened";
    const std::vector<bool> in_varonte = xw_text_ink(0, 220, 16, job.c_str());
    auto varonte_shows = [&] {
        const Shot s = shoot(display, dir, qx + 7, qy + 25, 220, 16);
        return s.w == 220 && xw_shows_text_ink([&](int px, int py) { return s.at(px, py); }, s.w, s.h, in_varonte,
                                               220, 0, 0);
    };
    EXPECT_TRUE(wait_for(varonte_shows, 30000)) << "Varonte's queue does not show " << job;
    app.stop();
    close(out);

    // VarontePrint of the same home: its queue's line.
    TestChild pm;
    int pm_out = -1;
    start_varonte(display, home, nullptr, &pm, &pm_out, VARONTE_PRINT);
    ASSERT_GT(pm.pid, 0);
    std::array<int, 4> win;
    ASSERT_TRUE(pm_window(display, &win));
    const int mx = win[0], my = win[1] + win[3] - PM_WIN_H;
    const std::vector<bool> in_pm = xw_text_ink(WF_LEFT, 461, 16, job.c_str());
    auto pm_shows = [&] {
        const Shot s = shoot(display, dir, mx + 5, my + 272, 461, 16);
        return s.w == 461 && xw_shows_text_ink([&](int px, int py) { return s.at(px, py); }, s.w, s.h, in_pm, 461, 3, 0);
    };
    EXPECT_TRUE(wait_for(pm_shows, 60000)) << "VarontePrint's queue does not show " << job;

    // The Image field typed with the design's path, Return: the design is taken (Print is
    // offered) and the field shows its path.
    EXPECT_LT(pm_button_ink(display, dir, mx + 95, my + PM_WIN_H - 30), 20) << "Print offered without an image";
    click(display, mx + 295, my + 86);
    snap(display, "type \"" + design + "\"");
    snap(display, "key Return");
    EXPECT_TRUE(wait_for([&] { return pm_button_ink(display, dir, mx + 95, my + PM_WIN_H - 30) > 20; }, 30000))
        << "the typed design was not taken";
    const std::string shown = dir + "/Ros\xE9 d'\xE9t\xE9.dzn";
    const std::vector<bool> in_field = xw_text_ink(WF_LEFT, 380, 22, shown.c_str());
    auto field_shows = [&] {
        const Shot s = shoot(display, dir, mx + 107, my + 77, 376, 18); // within its frame
        return s.w == 376 && xw_shows_text_ink([&](int px, int py) { return s.at(px, py); }, s.w, s.h, in_field, 380,
                                               370, 8);
    };
    EXPECT_TRUE(wait_for(field_shows, 30000)) << "the Image field does not show " << shown;
    pm.stop();
    close(pm_out);
    netd.stop();
    unsetenv("VARONTE_PRINTSRV_PORT");
}

// A print to a file printer of this machine whose folder cannot be written: the box names the
// file it could not write, in that folder, with the reason.
TEST_F(PrintersXvfb, APrintIntoAFolderThatCannotBeWrittenNamesTheFile)
{
    const std::string home = dir + "/home", varonte = home + "/data/Varonte", folder = dir + "/out";
    ASSERT_EQ(system(("mkdir -p '" + varonte + "/spool' '" + folder + "'").c_str()), 0);
    ASSERT_TRUE(write_print_host_settings(varonte, port));
    const PrinterRecord plotter = stripes_plotter(CONN_FILE, folder);
    write_printer_list(varonte + "/PrinterList", {plotter});
    ASSERT_TRUE(write_printers_plain_profile(varonte, plotter));
    const std::string design = dir + "/stripes.dzn";
    ASSERT_TRUE(write_image(design, stripes_image()));
    setenv("VARONTE_PRINTSRV_PORT", port_text.c_str(), 1);
    PrintHostDaemon netd(home);
    ASSERT_GT(netd.pid, 0);
    TestChild app;
    int out = -1;
    const std::string reason = start_varonte_read_only(display, home, folder, design.c_str(), &app, &out);
    unsetenv("VARONTE_PRINTSRV_PORT");
    ASSERT_FALSE(reason.empty());
    ASSERT_GT(app.pid, 0);
    ASSERT_NE(expect_line(out, "ready"), "");
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));

    ASSERT_TRUE(menu.pick(0, {8}));
    int dx, dy;
    ASSERT_TRUE(print_dialog_ready(out, &dx, &dy));
    snap(display, "click " + std::to_string(dx + 400) + " " + std::to_string(dy + 522));
    auto lists = [](const Shot &s) { return pixels_of(s, 0xFFFFFF) > 5000; };
    ASSERT_TRUE(lists(shoot_until(display, dir, 640 - 50, 512 - 100, 100, 150, lists))) << "no file dialog";
    snap(display, "key Return");
    EXPECT_EQ(expect_line(out, "print result"), "print result -1");
    const std::string box = expect_line(out, "box ");
    EXPECT_NE(box.find(folder + "/stripes.prn: " + reason), std::string::npos) << box;
    EXPECT_NE(access((folder + "/stripes.prn").c_str(), F_OK), 0);
    app.stop();
    netd.stop();
    close(out);
}

// A new user sets up a file printer on a folder longer than the printer record's field: the
// setup refuses it in words that name the field and its limit, stays open with the folder as
// typed (a second OK is refused again), and after Cancel no printer is in the list.
TEST_F(PrintersXvfb, ASetupGivenAFolderTooLongForItsFieldRefusesItAndAddsNoPrinter)
{
    const std::string home = dir + "/home", folder = dir + "/Designs for 2026";
    ASSERT_EQ(folder.size(), 45u);
    ASSERT_EQ(system(("mkdir -p '" + home + "' '" + folder + "'").c_str()), 0);
    TestChild app;
    int out = -1;
    start_varonte(display, home, nullptr, &app, &out);
    ASSERT_GT(app.pid, 0);
    ASSERT_NE(expect_line(out, "ready"), "");
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));

    // File > Preferences > Printers > New printer: "Generic File Output", the folder typed.
    int px, py, lx, ly, sx, sy;
    ASSERT_TRUE(open_printers_dialog(display, dir, out, [&] { return menu.pick(0, {10}); }, &px, &py, &lx, &ly));
    click(display, lx + 65, ly + 269); // New
    const std::string l = expect_line(out, "printer setup");
    ASSERT_EQ(sscanf(l.c_str(), "printer setup %d %d", &sx, &sy), 2) << l;
    ASSERT_TRUE(screen_shows(display, dir, sx + 200, sy + 101, 0xFFFFFF));
    click(display, sx + 200, sy + 101);
    snap(display, "type '" + folder + "'");

    // OK, twice: each time a box says why, and the dialog stays.
    for (int attempt = 0; attempt < 2; attempt++) {
        SCOPED_TRACE(attempt);
        click(display, sx + 265, sy + 143); // OK
        const std::string box = expect_line(out, "box ");
        int bx, by, n = 0;
        ASSERT_EQ(sscanf(box.c_str(), "box %d %d %n", &bx, &by, &n), 2) << box;
        EXPECT_EQ(box.substr(size_t(n)), "Dir takes at most 39 characters.");
        ASSERT_TRUE(close_error_box(display, bx, by)) << "the box never closed";
    }
    click(display, sx + 350, sy + 143); // Cancel
    ASSERT_TRUE(screen_shows(display, dir, lx + 300, ly + 30, 0xFFFFFF));
    click(display, lx + 300, ly + 200, 3);
    ASSERT_EQ(expect_line(out, "printers dialog closed"), "printers dialog closed");

    // The list as saved holds no printer.
    const std::string list = read_file_bytes(home + "/data/Varonte/PrinterList");
    ASSERT_EQ(list.size(), size_t(PRINTER_LIST_SIZE));
    EXPECT_EQ(list[1], 0) << "a printer was added: " << list.substr(1, 80) << " into "
                          << list.substr(1 + 8603, 40).c_str();
    app.stop();
    close(out);
}

// A list an older Varonte saved holds a printer of this machine and a print host's printer of
// one name, "Generic File Output" (every host's first printer is named so). The local one
// stays editable: Edit, a Dir typed, OK takes it. Remote, a host whose first printer is named
// so too: OK is refused in words, the browser stays, and nothing is added.
TEST_F(PrintersXvfb, APrinterNameTakenKeepsTheListEditableAndARemotePrinterOut)
{
    const std::string host = dir + "/host", hosted = host + "/data/Varonte", home = dir + "/home",
                      out_folder = dir + "/out", moved = out_folder + "2";
    ASSERT_EQ(system(("mkdir -p '" + hosted + "/spool' '" + host + "/out' '" + home + "/data/Varonte' '" + out_folder +
                      "' '" + moved + "'")
                         .c_str()),
              0);
    ASSERT_TRUE(write_print_host_settings(hosted, port));
    PrinterRecord hosts = prt_model_templates()[0], local = hosts, elsewhere = hosts;
    hosts.kind = CONN_FILE;
    copy_text(hosts.device, sizeof hosts.device, (host + "/out").c_str());
    write_printer_list(hosted + "/PrinterList", {hosts});
    local.kind = CONN_FILE;
    copy_text(local.device, sizeof local.device, out_folder.c_str());
    elsewhere.kind = CONN_REMOTE;
    copy_text(elsewhere.device, sizeof elsewhere.device, "127.0.0.2");
    write_printer_list(home + "/data/Varonte/PrinterList", {local, elsewhere});
    setenv("VARONTE_PRINTSRV_PORT", port_text.c_str(), 1);
    PrintHostDaemon netd(host);
    ASSERT_GT(netd.pid, 0);
    ASSERT_TRUE(print_host_serving("127.0.0.1", 30000)) << read_file_bytes(host + "/kvtnetd.err");
    TestChild app;
    int out = -1;
    start_varonte(display, home, nullptr, &app, &out);
    unsetenv("VARONTE_PRINTSRV_PORT");
    ASSERT_GT(app.pid, 0);
    ASSERT_NE(expect_line(out, "ready"), "");
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));
    // The list as saved: its printers' names and devices, up to the first empty name.
    auto saved = [&] {
        const std::string list = read_file_bytes(home + "/data/Varonte/PrinterList");
        std::vector<std::string> rows;
        for (size_t at = 1; list.size() == size_t(PRINTER_LIST_SIZE) && at < list.size() && list[at];
             at += PRINTER_RECORD_SIZE)
            rows.push_back(std::string(list.c_str() + at) + " " + (list.c_str() + at + 8603));
        return rows;
    };
    const std::vector<std::string> edited = {"Generic File Output " + moved, "Generic File Output 127.0.0.2"};

    // File > Preferences > Printers; the first row chosen, Edit: the Dir made the other folder.
    int px, py, lx, ly, sx, sy, bx, by;
    ASSERT_TRUE(open_printers_dialog(display, dir, out, [&] { return menu.pick(0, {10}); }, &px, &py, &lx, &ly));
    // The row shows chosen before Edit (once more when a busy machine gave the click before the
    // dialog took input).
    bool chosen = false;
    for (int attempt = 0; attempt < 3 && !chosen; attempt++) {
        click(display, lx + 150, ly + 33);
        chosen = shoot_until(display, dir, lx + 12, ly + 34, 1, 1, [](const Shot &s) { return s.px[0] == 0x000080; })
                     .at(0, 0) == 0x000080;
    }
    ASSERT_TRUE(chosen) << "the first printer never showed chosen";
    click(display, lx + 440, ly + 269); // Edit
    const std::string setup = expect_line(out, "printer setup");
    ASSERT_EQ(sscanf(setup.c_str(), "printer setup %d %d", &sx, &sy), 2) << setup;
    // The Dir field, right of the folder it shows.
    ASSERT_TRUE(screen_shows(display, dir, sx + 375, sy + 101, 0xFFFFFF));
    click(display, sx + 375, sy + 101);
    snap(display, "key End");
    snap(display, "type 2");
    click(display, sx + 265, sy + 143); // OK
    EXPECT_TRUE(wait_for([&] { return saved() == edited; }, 30000)) << "the edited printer was not taken";

    // Remote: the host's "Generic File Output", OK: a box says why it is not added.
    ASSERT_TRUE(choose_server_printer(display, dir, out, lx, ly, "127.0.0.1", &bx, &by));
    const std::string box = expect_line(out, "box ");
    int ex, ey, n = 0;
    ASSERT_EQ(sscanf(box.c_str(), "box %d %d %n", &ex, &ey, &n), 2) << box;
    EXPECT_EQ(box.substr(size_t(n)), "A printer named Generic File Output is already in the list. A print host's "
                                     "printer keeps the name it has there.");
    ASSERT_TRUE(close_error_box(display, ex, ey)) << "the box never closed";
    // The browser stays: Cancel there, then the printers dialog closed.
    ASSERT_TRUE(screen_shows(display, dir, bx + 130, by + 37, 0xFFFFFF));
    click(display, bx + 210, by + 243); // Cancel
    ASSERT_TRUE(screen_shows(display, dir, lx + 300, ly + 30, 0xFFFFFF));
    click(display, lx + 300, ly + 200, 3);
    ASSERT_EQ(expect_line(out, "printers dialog closed"), "printers dialog closed");
    EXPECT_EQ(saved(), edited);
    app.stop();
    netd.stop();
    close(out);
}

// The print host stops answering at a chosen moment: Escape on the "sending" box gives the
// print up. The host goes on: the job it took is withdrawn, nothing stays queued and nothing
// prints, or the user is told in a box that it may print or may have printed; never
// silence and a print.
// - after the upload: the held upload's reply does not come;
// - after the release: the release is answered, and the box waits for the host's queue;
// - the job printing: the release's reply does not come until the host's printer took the job
//   (it stays printing: its LPR server refuses the connection and the daemon retries); the job
//   is withdrawn from the host's queue, and a box tells that it may have printed.
// The host is reached through a gate that holds its replies (127.0.0.3 in front of the server
// on 127.0.0.2), so that it stops at that very request.
TEST_F(PrintersXvfb, EscapeOnTheSendingBoxLeavesNoJobAndNoPrintOrTellsIt)
{
    enum Moment { AFTER_UPLOAD, AFTER_RELEASE, PRINTING };
    const char *const moments[] = {"after the upload", "after the release", "the job printing"};
    for (const Moment moment : {AFTER_UPLOAD, AFTER_RELEASE, PRINTING}) {
        SCOPED_TRACE(moments[moment]);
        const bool after_release = moment != AFTER_UPLOAD;
        const std::string top = dir + "/" + std::to_string(moment);
        const std::string host = top + "/host", varonte = host + "/data/Varonte", home = top + "/home";
        ASSERT_EQ(system(("mkdir -p '" + varonte + "/spool' '" + host + "/out' '" + home + "/data/Varonte'").c_str()), 0);
        const int case_port = test_free_port();
        ASSERT_TRUE(write_print_host_settings(varonte, case_port, "127.0.0.2"));
        write_printer_list(varonte + "/PrinterList", {moment == PRINTING ? stripes_plotter(CONN_LPR, "127.0.0.1")
                                                                         : stripes_plotter(CONN_FILE, host + "/out")});
        const PrinterRecord remote = stripes_plotter(CONN_REMOTE, "127.0.0.3");
        write_printer_list(home + "/data/Varonte/PrinterList", {remote});
        char key[PRT_FOLDER_KEY_SIZE];
        prt_folder_key(&remote, key);
        ASSERT_TRUE(write_plain_profile(varonte + "/gamut/" + key));
        const std::string design = top + "/stripes.dzn";
        ASSERT_TRUE(write_image(design, stripes_image()));

        setenv("VARONTE_PRINTSRV_PORT", std::to_string(case_port).c_str(), 1);
        setenv("VARONTE_LPD_PORT", std::to_string(test_free_port()).c_str(), 1); // nothing listens there
        PrintHostDaemon netd(host);
        unsetenv("VARONTE_LPD_PORT");
        ASSERT_GT(netd.pid, 0);
        ReplyGate gate("127.0.0.3", "127.0.0.2", case_port);
        ASSERT_TRUE(gate.listening());
        ASSERT_TRUE(print_host_serving("127.0.0.3", 30000)) << read_file_bytes(host + "/kvtnetd.err");
        TestChild app;
        int out = -1;
        start_varonte(display, home, design.c_str(), &app, &out);
        unsetenv("VARONTE_PRINTSRV_PORT");
        ASSERT_GT(app.pid, 0);
        ASSERT_NE(expect_line(out, "ready"), "");
        MenuBar menu{display, dir};
        ASSERT_TRUE(menu.read(expect_line(out, "menu")));
        const std::string placeholder = home + "/data/Varonte/gamut/" + key + "/Plain.cfg";
        ASSERT_TRUE(wait_for([&] { return access(placeholder.c_str(), F_OK) == 0; }, 30000));

        // File > Print, Print; the host takes the job (and its release) and answers no more.
        gate.hold(PRINTSRV_PUT_SPOOL, after_release ? 1 : 0);
        ASSERT_TRUE(menu.pick(0, {8}));
        int x, y;
        ASSERT_TRUE(print_dialog_ready(out, &x, &y));
        snap(display, "click " + std::to_string(x + 400) + " " + std::to_string(y + 522));
        const int held = after_release ? 2 : 1;
        ASSERT_TRUE(wait_for([&] { return gate.seen(PRINTSRV_PUT_SPOOL) >= held; }, 60000)) << "the job never went out";
        int lists = gate.seen(PRINTSRV_JOB_LIST);
        if (moment == AFTER_RELEASE) {
            gate.hold(PRINTSRV_JOB_LIST);
            gate.release(PRINTSRV_PUT_SPOOL);
            ASSERT_TRUE(wait_for([&] { return gate.seen(PRINTSRV_JOB_LIST) > lists; }, 30000)) << "no queue asked";
        }
        if (moment == PRINTING) {
            ASSERT_TRUE(wait_for([&] { return printer_took_a_job(varonte + "/spool"); }, 30000))
                << "the host's printer never took the job";
        }
        // Escape on the box (again until the print is given up: a key may come before the box).
        // The host goes on once the print was given up.
        std::string result, box, trace;
        bool given_up = false;
        auto read_lines = [&](int ms) {
            for (std::string t; result.empty() && !(t = test_read_line(out, ms)).empty();) {
                trace += t + "\n";
                if (t.compare(0, 13, "print result ") == 0)
                    result = t;
                if (!given_up && t == "host wait 0") {
                    given_up = true;
                    return;
                }
            }
        };
        for (int i = 0; i < 20 && !given_up && result.empty(); i++) {
            snap(display, "key Escape");
            read_lines(1000);
        }
        EXPECT_TRUE(given_up);
        gate.release(PRINTSRV_PUT_SPOOL);
        gate.release(PRINTSRV_JOB_LIST);
        read_lines(60000);
        // A box that tells follows the result at once.
        for (std::string t; box.empty() && !(t = test_read_line(out, 3000)).empty();)
            if (t.compare(0, 4, "box ") == 0)
                box = t;
        const bool told = result == "print result -6" && (box.find("it may print or have printed") != std::string::npos ||
                                                         box.find("may have printed the job") != std::string::npos);
        if (moment == PRINTING) {
            EXPECT_EQ(result, "print result -6") << trace;
            EXPECT_NE(box.find("may have printed the job"), std::string::npos) << "no box told it: " << box;
        } else if (!told) {
            EXPECT_EQ(result, "print result 0") << "the print was not given up; " << box;
        }

        lists = gate.seen(PRINTSRV_JOB_LIST);
        // The host goes on. Its queue is asked again once the submission let the connection go.
        EXPECT_TRUE(wait_for([&] { return gate.seen(PRINTSRV_JOB_LIST) > lists; }, 30000));
        EXPECT_GE(gate.seen(PRINTSRV_CANCEL), 1) << trace << result << box;
        auto names = [](const std::string &folder, const char *ending) {
            std::string found;
            DIR *d = opendir(folder.c_str());
            while (dirent *e = d ? readdir(d) : nullptr) {
                const std::string n = e->d_name;
                if (n[0] != '.' && n.size() >= strlen(ending) && n.compare(n.size() - strlen(ending), strlen(ending), ending) == 0)
                    found += n + " ";
            }
            if (d)
                closedir(d);
            return found;
        };
        if (!told) {
            EXPECT_EQ(names(varonte + "/spool", ".spl"), "") << "a job stayed queued, untold";
            EXPECT_EQ(names(host + "/out", ""), "") << "something printed, untold";
        }
        app.stop();
        netd.stop();
        close(out);
    }
}

// The profile manager of a printer of this machine, opened from the print dialog: its
// calibration print waits on the print server (held by a gate, 127.0.0.1 in front of the
// server on 127.0.0.2) under the "sending" box. The print was chosen in the manager's own
// popup menu, just closed over the manager's window; a drop-down list was opened and closed
// over it before. While the box is up, the manager's window is as it was drawn before the
// print; once the host answers, the job is queued.
TEST_F(PrintersXvfb, TheProfileManagerUnderTheSendingBoxShowsItsWholeWindow)
{
    const std::string home = dir + "/home", varonte = home + "/data/Varonte";
    ASSERT_EQ(system(("mkdir -p '" + varonte + "/spool'").c_str()), 0);
    ASSERT_TRUE(write_print_host_settings(varonte, port, "127.0.0.2"));
    const PrinterRecord plotter = stripes_plotter(CONN_LPR, "127.0.0.1");
    write_printer_list(varonte + "/PrinterList", {plotter});
    ASSERT_TRUE(write_printers_plain_profile(varonte, plotter));
    const std::string design = dir + "/stripes.dzn";
    ASSERT_TRUE(write_image(design, stripes_image()));

    // The print server of this machine, and an LPR port nobody serves for its plotter.
    setenv("VARONTE_PRINTSRV_PORT", port_text.c_str(), 1);
    setenv("VARONTE_LPD_PORT", std::to_string(test_free_port()).c_str(), 1);
    PrintHostDaemon netd(home);
    ASSERT_GT(netd.pid, 0);
    ReplyGate gate("127.0.0.1", "127.0.0.2", port);
    ASSERT_TRUE(gate.listening());
    ASSERT_TRUE(print_host_serving("127.0.0.1", 30000)) << read_file_bytes(home + "/kvtnetd.err");
    // The held reply is waited for as long as the test looks.
    setenv("VARONTE_NET_REPLY_MS", "300000", 1);
    TestChild app;
    int out = -1;
    start_varonte(display, home, design.c_str(), &app, &out);
    unsetenv("VARONTE_NET_REPLY_MS");
    unsetenv("VARONTE_LPD_PORT");
    unsetenv("VARONTE_PRINTSRV_PORT");
    ASSERT_GT(app.pid, 0);
    ASSERT_NE(expect_line(out, "ready"), "");
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));

    // File > Print, Profiles...
    ASSERT_TRUE(menu.pick(0, {8}));
    int x, y;
    ASSERT_TRUE(print_dialog_ready(out, &x, &y));
    click(display, x + 130, y + 522);
    std::string l = expect_line(out, "profile manager");
    int mx, my;
    ASSERT_EQ(sscanf(l.c_str(), "profile manager %d %d", &mx, &my), 2) << l;
    ASSERT_EQ(expect_line(out, "profiles"), "profiles 1 Plain");

    // The window as drawn: the same in two shots in a row.
    const int mw = 405, mh = 205;
    const Shot drawn = shoot_settled_until(display, dir, mx, my, mw, mh, [](const Shot &) { return true; });
    ASSERT_EQ(drawn.w, mw);
    // Pixels of the window that differ from the drawn one.
    auto differ = [&](const Shot &s) {
        int n = 0;
        for (size_t i = 0; i < s.px.size() && s.px.size() == drawn.px.size(); i++)
            n += s.px[i] != drawn.px[i];
        return s.px.size() == drawn.px.size() ? n : mw * mh;
    };
    auto as_drawn = [&](const Shot &s) { return differ(s) == 0; };

    // The profiles' drop-down list opened over the window and closed again.
    click(display, mx + 200, my + 37);
    EXPECT_GT(differ(shoot_until(display, dir, mx, my, mw, mh, [&](const Shot &s) { return !as_drawn(s); })), 0)
        << "the list did not drop down";
    snap(display, "key Escape");
    EXPECT_EQ(differ(shoot_until(display, dir, mx, my, mw, mh, as_drawn)), 0);

    // Print calibration: its menu opens at the pointer, over the window's foot. The pointer
    // then rests below the window, where the box opens; the first entry is chosen by keys.
    gate.hold(PRINTSRV_PUT_SPOOL);
    const int px = mx + mw / 2, py = my + mh + 160;
    const Shot under_box = shoot(display, dir, px - 40, py - 30, 80, 60);
    click(display, mx + 100, my + 182);
    EXPECT_GT(differ(shoot_until(display, dir, mx, my, mw, mh, [&](const Shot &s) { return !as_drawn(s); })), 0)
        << "the menu did not open";
    snap(display, "move " + std::to_string(px) + " " + std::to_string(py));
    snap(display, "key Down");
    snap(display, "key Return");
    ASSERT_TRUE(wait_for([&] { return gate.seen(PRINTSRV_PUT_SPOOL) > 0; }, 60000)) << "the job never went out";
    const Shot box = shoot_until(display, dir, px - 40, py - 30, 80, 60, [&](const Shot &s) { return s.px != under_box.px; });
    ASSERT_NE(box.px, under_box.px) << "the sending box did not show";

    // The box up and the host held: the window shows whole, as drawn.
    const Shot waiting = shoot_until(display, dir, mx, my, mw, mh, as_drawn);
    EXPECT_EQ(differ(waiting), 0) << "pixels of the profile manager not drawn while the box is up";
    EXPECT_EQ(gate.seen(PRINTSRV_PUT_SPOOL), 1);
    EXPECT_NE(shoot(display, dir, px - 40, py - 30, 80, 60).px, under_box.px) << "the box went before the host answered";

    // The host answers: the box goes and the job is queued.
    gate.release(PRINTSRV_PUT_SPOOL);
    EXPECT_EQ(shoot_until(display, dir, px - 40, py - 30, 80, 60, [&](const Shot &s) { return s.px == under_box.px; }).px,
              under_box.px)
        << "the box stayed";
    auto queued = [&] {
        return int(sys_list_dir((varonte + "/spool").c_str(), "*.spl", SYS_LIST_FILES, SYS_SORT_NAME).size());
    };
    EXPECT_TRUE(wait_for([&] { return queued() == 1; }, 30000)) << read_file_bytes(home + "/kvtnetd.err");

    app.stop();
    netd.stop();
    close(out);
}

// The same machine's print server as a remote printer beside the local printer it serves, in
// a list an older Varonte saved (the printers dialog now refuses a second printer of one name):
// both share one folder of profiles, and the local one's settings must survive the mirroring.
// A print through the remote printer lands in the local printer's folder; one that fails on
// the host shows, with its message, in the print queue that the status bar opens.
TEST_F(PrintersXvfb, ThisMachinesServerAsRemoteKeepsTheLocalProfileAndShowsAFailedJob)
{

    // One home for the user's Varonte and this machine's print server. The local printer
    // ("Generic File Output" writing into the out folder) is left out of the print dialog, so
    // that the remote one prints; its profile "Default" is made at the start.
    const std::string home = dir + "/home", varonte = home + "/data/Varonte", out_folder = dir + "/out";
    ASSERT_EQ(system(("mkdir -p '" + varonte + "/spool' '" + out_folder + "'").c_str()), 0);
    ASSERT_TRUE(write_print_host_settings(varonte, port));
    PrinterRecord local = prt_model_templates()[0], remote = local;
    local.kind = CONN_FILE;
    copy_text(local.device, sizeof local.device, out_folder.c_str());
    local.hidden = 1;
    remote.kind = CONN_REMOTE;
    copy_text(remote.device, sizeof remote.device, "127.0.0.1");
    write_printer_list(varonte + "/PrinterList", {local, remote});
    char key[PRT_FOLDER_KEY_SIZE];
    prt_folder_key(&local, key);
    const std::string settings = varonte + "/gamut/" + key + "/Default.cfg";
    const std::string design = dir + "/stripes.dzn";
    ASSERT_TRUE(write_image(design, stripes_image()));
    setenv("VARONTE_PRINTSRV_PORT", port_text.c_str(), 1);
    PrintHostDaemon netd(home);
    ASSERT_GT(netd.pid, 0);
    TestChild app;
    int out = -1;
    start_varonte(display, home, design.c_str(), &app, &out);
    unsetenv("VARONTE_PRINTSRV_PORT");
    ASSERT_GT(app.pid, 0);
    const std::string ready = expect_line(out, "ready");
    int wx = 0, wy = 0;
    ASSERT_EQ(sscanf(ready.c_str(), "ready %d %d", &wx, &wy), 2) << ready;
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));
    ASSERT_TRUE(wait_for([&] { return read_file_bytes(settings).size() == PROFILE_SETTINGS_SIZE; }, 20000));
    const std::string made = read_file_bytes(settings);

    // From here every trace line is kept: the status bar tells where its print-job field is
    // whenever the count changes, maybe during the first print already.
    PrintTrace trace{{out, {}}};

    // File > Print: the printer's profile arrived, and the local settings are as they were.
    ASSERT_TRUE(menu.pick(0, {8}));
    ASSERT_TRUE(trace.print(display));
    EXPECT_EQ(read_file_bytes(settings), made);
    // The page arrives in the local printer's folder.
    auto printed = [&] {
        DIR *d = opendir(out_folder.c_str());
        bool any = false;
        while (dirent *e = d ? readdir(d) : nullptr)
            any = any || strncmp(e->d_name, "stripes", 7) == 0;
        if (d)
            closedir(d);
        return any;
    };
    // What a failure leaves: the files of a folder, a job's status text.
    auto listing = [](const std::string &folder) {
        std::string names;
        DIR *d = opendir(folder.c_str());
        while (dirent *e = d ? readdir(d) : nullptr) {
            const std::string file = read_file_bytes(folder + "/" + e->d_name);
            names += std::string(e->d_name) + " " + (file.size() == JOB_RECORD_SIZE ? file.substr(82, 80).c_str() : "");
            names += "\n";
        }
        if (d)
            closedir(d);
        return names;
    };
    EXPECT_TRUE(wait_for(printed, 60000))
        << read_file_bytes(home + "/kvtnetd.err") << listing(out_folder) << listing(varonte + "/spool");
    EXPECT_EQ(read_file_bytes(settings), made);

    // The folder gone, the next print fails on the host: the status bar counts the job, and
    // the queue it opens shows it failed (a red row with the host's message).
    ASSERT_EQ(system(("rm -rf '" + out_folder + "' && touch '" + out_folder + "'").c_str()), 0);
    ASSERT_TRUE(menu.pick(0, {8}));
    ASSERT_TRUE(trace.print(display));
    auto failed = [&] {
        DIR *d = opendir((varonte + "/spool").c_str());
        bool any = false;
        while (dirent *e = d ? readdir(d) : nullptr) {
            const std::string job = read_file_bytes(varonte + "/spool/" + e->d_name);
            any = any || (job.size() == JOB_RECORD_SIZE && job[1] == JOB_ERROR);
        }
        if (d)
            closedir(d);
        return any;
    };
    ASSERT_TRUE(wait_for(failed, 60000)) << read_file_bytes(home + "/kvtnetd.err");
    int qx, qy;
    ASSERT_TRUE(trace.open_queue(display, wx, wy, &qx, &qy)) << "the print queue never opened";
    const Shot row = shoot_until(display, dir, qx + 7, qy + 25, 600, 16, [](const Shot &s) {
        return s.px[size_t(s.w) * 8 + 200] == 0xFF0000;
    });
    ASSERT_EQ(row.at(200, 8), 0xFF0000u);
    int message_ink = 0;
    for (int y = 0; y < row.h; y++)
        for (int x = 420; x < row.w; x++)
            message_ink += (row.at(x, y) & 0xFF) < 0x80;
    EXPECT_GT(message_ink, 20);

    app.stop();
    netd.stop();
    close(out);
}

// This machine's print server, set to a port of its own and started without it in its
// environment, a remote printer beside the local printer it serves (a list an older Varonte
// saved): a print through it arrives, and VarontePrint of the same home shows a job of that
// server once.
TEST_F(PrintersXvfb, ThisMachinesServerOnAnotherPortPrintsAndVarontePrintShowsItsJobOnce)
{
    const std::string home = dir + "/home", varonte = home + "/data/Varonte", out_folder = dir + "/out";
    ASSERT_EQ(system(("mkdir -p '" + varonte + "/spool' '" + out_folder + "'").c_str()), 0);
    ASSERT_TRUE(write_print_host_settings(varonte, port));
    // The local printer is left out of the print dialog, so that the remote one prints. The
    // remote one is named "localhost", which VarontePrint can tell to be this machine only by
    // its address (on a machine whose own address is 127.0.0.1, "127.0.0.1" would match by
    // its text).
    PrinterRecord local = stripes_plotter(CONN_FILE, out_folder);
    local.hidden = 1;
    write_printer_list(varonte + "/PrinterList", {local, stripes_plotter(CONN_REMOTE, "localhost")});
    ASSERT_TRUE(write_printers_plain_profile(varonte, local));
    const std::string design = dir + "/stripes.dzn";
    ASSERT_TRUE(write_image(design, stripes_image()));
    unsetenv("VARONTE_PRINTSRV_PORT");
    PrintHostDaemon netd(home, true); // its log tells the job lists asked
    ASSERT_GT(netd.pid, 0);

    // The workstation's programs reach the server on its port.
    setenv("VARONTE_PRINTSRV_PORT", port_text.c_str(), 1);
    TestChild app;
    int out = -1;
    start_varonte(display, home, design.c_str(), &app, &out);
    ASSERT_GT(app.pid, 0);
    ASSERT_NE(expect_line(out, "ready"), "");
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));
    auto click = [&](int x, int y) { snap(display, "click " + std::to_string(x) + " " + std::to_string(y)); };
    auto print = [&] {
        if (!menu.pick(0, {8}))
            return false;
        int dx, dy;
        if (!print_dialog_ready(out, &dx, &dy))
            return false;
        click(dx + 400, dy + 522);
        return true;
    };
    // The print daemon the server starts reaches it: the stream arrives.
    ASSERT_TRUE(print());
    const std::string golden = stripes_golden_stream();
    EXPECT_TRUE(wait_for([&] { return read_file_bytes(out_folder + "/stripes.prn") == golden; }, 60000))
        << read_file_bytes(home + "/kvtnetd.err");

    // The folder gone, the next job fails on the host and stays in its queue.
    ASSERT_EQ(system(("rm -rf '" + out_folder + "' && touch '" + out_folder + "'").c_str()), 0);
    ASSERT_TRUE(print());
    auto failed = [&] {
        DIR *d = opendir((varonte + "/spool").c_str());
        int n = 0;
        while (dirent *e = d ? readdir(d) : nullptr) {
            const std::string job = read_file_bytes(varonte + "/spool/" + e->d_name);
            n += job.size() == JOB_RECORD_SIZE && job[1] == JOB_ERROR;
        }
        if (d)
            closedir(d);
        return n;
    };
    ASSERT_TRUE(wait_for([&] { return failed() == 1; }, 60000)) << read_file_bytes(home + "/kvtnetd.err");
    app.stop();
    close(out);

    // VarontePrint: this machine's server is one host, by name or address, so the failed job
    // is one red row of its queue.
    TestChild pm;
    int pm_out = -1;
    start_varonte(display, home, nullptr, &pm, &pm_out, VARONTE_PRINT);
    ASSERT_GT(pm.pid, 0);
    int red = 0;
    auto drawn = [&] {
        const Shot s = shoot(display, dir, 0, 0, 1280, 1024);
        red = pixels_of(s, 0xFF0000);
        return red > 460 * 8;
    };
    EXPECT_TRUE(wait_for(drawn, 20000)) << red;
    // Two more job lists asked after the job was drawn (a host is asked again only once its
    // last list came in): every host has been polled since, and the job is still there once.
    auto lists_asked = [&] {
        const std::string log = read_file_bytes(home + "/kvtnetd.err"), line = "Got command code: 1\n";
        int n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            n++;
        return n;
    };
    const int asked = lists_asked();
    EXPECT_TRUE(wait_for([&] { return lists_asked() >= asked + 2; }, 60000)) << lists_asked() - asked;
    EXPECT_FALSE(wait_for([&] { return drawn() && red >= 460 * 16 * 3 / 2; }, 5000)) << "the job shown twice";
    EXPECT_GT(red, 460 * 8);
    pm.stop();
    close(pm_out);
    netd.stop();
    unsetenv("VARONTE_PRINTSRV_PORT");
}

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new PmXvfbEnv("printerstest"));

} // namespace
