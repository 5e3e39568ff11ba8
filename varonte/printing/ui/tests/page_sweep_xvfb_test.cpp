// The page images that ended runs of Varonte leave, on a real X server (Xvfb) with the pointer
// and keyboard (XTest): a later start deletes a page only on the word of the host its job went
// to, as its connection reached it (address and port), asked after the page's run ended. Pages
// of jobs still waiting print once released; a host that does not answer keeps only its own.
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"
#include "libs/base/tests/reply_gate.h"
#include "libs/base/tests/test_util.h"
#include "varonte/editing/tests/xvfb_shot.h"
#include "varonte/printing/ui/tests/page_images.h"
#include "varonte/printing/ui/tests/stripes_golden.h"
#include "vt-printd/printd.h"
#include "vt-printd/tests/program_util.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class PageSweepXvfb : public ::testing::Test {
  protected:
    Reaper reaper;
    TestChild server;
    std::string display, dir;
    void SetUp() override
    {
        display = xvfb_start(&server, "1280x1024x24", X11SNAP);
        if (display.empty())
            GTEST_SKIP() << "Xvfb could not start";
        char tmpl[] = "/tmp/vt-sweep-xvfb-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        if (dir.empty())
            return;
        server.stop();
        reaper.collect(20000);
        (void)!system(("rm -rf '" + dir + "'").c_str());
    }
};

// A print host's home under dir: its file printer (writing into <home>/out), the plain profile
// of that printer, and kvtnetd's settings for listen:port.
struct HostHome {
    std::string path, varonte;
    HostHome(const std::string &at, const char *listen, int port, const PrinterRecord &printer)
        : path(at), varonte(at + "/data/Varonte")
    {
        EXPECT_EQ(system(("mkdir -p '" + varonte + "/spool' '" + path + "/out'").c_str()), 0);
        EXPECT_TRUE(write_print_host_settings(varonte, port, listen));
        if (!printer.name[0])
            return;
        write_printer_list(varonte + "/PrinterList", {printer});
        char key[PRT_FOLDER_KEY_SIZE];
        prt_folder_key(&printer, key);
        EXPECT_TRUE(write_plain_profile(varonte + "/gamut/" + key));
    }
    // The printer busy: its daemon's lock held by the test (-1 when it cannot be).
    int hold_printer(const PrinterRecord &printer) const
    {
        char lock_name[100];
        printd_lock_name(printer.name, lock_name, sizeof lock_name);
        const int fd = open((varonte + "/spool/" + lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
};

// kvtnetd on a home, serving the port of its settings (its daemons told the same).
std::unique_ptr<PrintHostDaemon> start_host(const HostHome &home, int port)
{
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    auto netd = std::make_unique<PrintHostDaemon>(home.path);
    unsetenv("VARONTE_PRINTSRV_PORT");
    return netd;
}

// Whether a print server answers at addr:port within 30 s.
bool serving(const char *addr, int port)
{
    return wait_for(
        [&] {
            int s = printsrv_connect_port(addr, port);
            net_close(s);
            return s >= 0;
        },
        30000);
}

// Whether the trace showed line, before or after the lines read so far.
bool traced(KeptTrace &t, const std::string &line)
{
    for (const std::string &l : t.seen)
        if (l == line)
            return true;
    return t.next(line) == line;
}

PrinterRecord remote_printer(const char *name, const char *host)
{
    PrinterRecord r = stripes_plotter(CONN_REMOTE, host);
    copy_text(r.name, sizeof r.name, name);
    copy_text(r.profile, sizeof r.profile, "Plain");
    return r;
}

PrinterRecord file_printer(const char *name, const std::string &folder)
{
    PrinterRecord r = stripes_plotter(CONN_FILE, folder);
    copy_text(r.name, sizeof r.name, name);
    return r;
}

// The user's printers in a common data folder, with their profiles mirrored.
void write_user_printers(const std::string &varonte, const std::vector<PrinterRecord> &printers)
{
    ASSERT_EQ(system(("mkdir -p '" + varonte + "'").c_str()), 0);
    write_printer_list(varonte + "/PrinterList", printers);
    for (const PrinterRecord &p : printers) {
        char key[PRT_FOLDER_KEY_SIZE];
        prt_folder_key(&p, key);
        ASSERT_TRUE(write_plain_profile(varonte + "/gamut/" + key));
    }
}

// The job records of the print server at addr:port, whole (empty when it does not answer).
std::vector<PrintJobRecord> jobs_at(const char *addr, int port)
{
    std::vector<PrintJobRecord> jobs;
    int s = printsrv_connect_port(addr, port);
    if (s < 0)
        return jobs;
    std::vector<uint8_t> buf(size_t(16) * JOB_RECORD_SIZE);
    const long n = printsrv_get_job_list(s, buf.data(), buf.size());
    net_close(s);
    for (long k = 0; k + JOB_RECORD_SIZE <= n; k += JOB_RECORD_SIZE) {
        PrintJobRecord j;
        job_record_read(buf.data() + k, JOB_RECORD_SIZE, &j);
        jobs.push_back(j);
    }
    return jobs;
}

// A command sent to the print server at addr:port on a connection of its own: the job uploaded
// again as it stands (a queue change, which starts the printer's daemon), or cancelled.
bool put_job(const char *addr, int port, const PrintJobRecord &job)
{
    uint8_t rec[JOB_RECORD_SIZE];
    job_record_write(&job, rec);
    int s = printsrv_connect_port(addr, port);
    const bool ok = s >= 0 && printsrv_put_spool_file(s, job.key, rec, JOB_RECORD_SIZE) == 1;
    net_close(s);
    return ok;
}

bool cancel_job(const char *addr, int port, const char *key)
{
    int s = printsrv_connect_port(addr, port);
    const bool ok = s >= 0 && printsrv_cancel_job(s, key) == 1;
    net_close(s);
    return ok;
}

// The page images under a temporary folder "<top>/Mirelon".
std::set<std::string> page_images(const std::string &mirelon)
{
    const std::vector<std::string> found = page_images_under(mirelon);
    return {found.begin(), found.end()};
}

// The one page image of now that was not among before ("" unless there is exactly one).
std::string new_page(const std::set<std::string> &before, const std::set<std::string> &now)
{
    std::vector<std::string> added;
    for (const std::string &p : now)
        if (!before.count(p))
            added.push_back(p);
    return added.size() == 1 ? added[0] : "";
}

bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

// After File > Print: Print pressed once the dialog is ready.
bool press_print(const std::string &display, int out)
{
    int x, y;
    const std::string l = expect_line(out, "print dialog");
    if (sscanf(l.c_str(), "print dialog %d %d", &x, &y) != 2 || expect_line(out, "print ready") != "print ready 1")
        return false;
    click(display, x + 400, y + 522);
    return true;
}

// A user of the machine without VARONTE_HOME: a home folder of their own, the temporary folder
// $TMPDIR given (shared with another such home), and a runtime folder of their own, where the
// single-instance lock of a home lies. Varonte started in it with the print server's port.
struct PlainHome {
    std::string home, tmp, run, varonte;
    int port;
    PlainHome(const std::string &dir, const char *name, const std::string &shared_tmp, int p)
        : home(dir + "/" + name), tmp(shared_tmp), run(dir + "/" + name + "-run"),
          varonte(dir + "/" + name + "/.local/share/Varonte"), port(p)
    {
        for (const std::string &d : {home, tmp, run})
            EXPECT_TRUE(mkdir(d.c_str(), 0700) == 0 || errno == EEXIST) << d;
    }
    void start(const std::string &display, const char *design, TestChild *app, int *out) const
    {
        std::map<std::string, std::string> kept;
        for (const char *v : {"HOME", "TMPDIR", "XDG_RUNTIME_DIR"})
            kept[v] = getenv(v) ? getenv(v) : "";
        setenv("HOME", home.c_str(), 1);
        setenv("TMPDIR", tmp.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
        start_varonte(display, "", design, app, out);
        for (const auto &[v, value] : kept)
            setenv(v.c_str(), value.c_str(), 1);
        unsetenv("VARONTE_PRINTSRV_PORT");
    }
    std::string mirelon() const { return tmp + "/varonte-" + std::to_string(geteuid()) + "/Mirelon"; }
};

} // namespace

// Two homes of one user share one temporary folder, each with its own port, and a print host on
// 127.0.0.2 at each port. Home B starts while a host of its list (127.0.0.3) holds back its job
// lists. Meanwhile home A prints to its 127.0.0.2, whose printer is busy, and ends: its job waits
// there. Once B's slow host answers, B's clean-up has not taken A's page; nor does a later start
// of B, whose 127.0.0.2 (on its own port) lists no job at all. Released on A's host, the job
// prints its page, and the image goes.
TEST_F(PageSweepXvfb, AnotherHomesStartKeepsThePageOfAJobWaitingOnItsOwnHostAndPort)
{
    const int port_a = test_free_port(), port_b = test_free_port();
    const PrinterRecord plotter = file_printer("Plotter A", dir + "/xa/out");
    HostHome xa(dir + "/xa", "127.0.0.2", port_a, plotter), here_a(dir + "/ra", "127.0.0.1", port_a, {});
    HostHome xb(dir + "/xb", "127.0.0.2", port_b, file_printer("Plotter A", dir + "/xb/out")),
        here_b(dir + "/rb", "127.0.0.1", port_b, {});
    const std::unique_ptr<PrintHostDaemon> netd[] = {start_host(xa, port_a), start_host(here_a, port_a),
                                                     start_host(xb, port_b), start_host(here_b, port_b)};
    auto logs = [&] {
        std::string all;
        for (const HostHome *h : {&xa, &here_a, &xb, &here_b})
            all += read_file(h->path + "/kvtnetd.err");
        return all;
    };
    for (auto [addr, port] : {std::pair{"127.0.0.2", port_a}, std::pair{"127.0.0.1", port_a},
                              std::pair{"127.0.0.2", port_b}, std::pair{"127.0.0.1", port_b}})
        ASSERT_TRUE(serving(addr, port)) << addr << ":" << port << " " << logs();
    // Host Y of B's list: this machine's server on B's port, seen at 127.0.0.3, its lists held.
    ReplyGate slow("127.0.0.3", "127.0.0.1", port_b);
    ASSERT_TRUE(slow.listening());
    slow.hold(PRINTSRV_JOB_LIST);

    const std::string tmp = dir + "/tmp";
    PlainHome a(dir, "ha", tmp, port_a), b(dir, "hb", tmp, port_b);
    ASSERT_NO_FATAL_FAILURE(write_user_printers(a.varonte, {remote_printer("Plotter A", "127.0.0.2")}));
    ASSERT_NO_FATAL_FAILURE(write_user_printers(
        b.varonte, {remote_printer("Plotter A", "127.0.0.2"), remote_printer("Plotter Y", "127.0.0.3")}));
    const std::string design = dir + "/stripes.dzn";
    ASSERT_TRUE(write_image(design, stripes_image()));

    TestChild app_b;
    int out_b = -1;
    b.start(display, nullptr, &app_b, &out_b);
    ASSERT_GT(app_b.pid, 0);
    KeptTrace trace_b{out_b};
    ASSERT_NE(trace_b.next("ready"), "");

    // A prints to its host, whose printer is busy, and ends.
    const int busy = xa.hold_printer(plotter);
    ASSERT_GE(busy, 0);
    TestChild app_a;
    int out_a = -1;
    a.start(display, design.c_str(), &app_a, &out_a);
    ASSERT_GT(app_a.pid, 0);
    ASSERT_NE(expect_line(out_a, "ready"), "");
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out_a, "menu")));
    ASSERT_TRUE(menu.pick(0, {8}));
    ASSERT_TRUE(press_print(display, out_a));
    ASSERT_EQ(expect_line(out_a, "print result"), "print result 1");
    std::vector<PrintJobRecord> jobs;
    ASSERT_TRUE(wait_for([&] { return (jobs = jobs_at("127.0.0.2", port_a)).size() == 1; }, 60000)) << logs();
    app_a.stop();
    close(out_a);
    const std::set<std::string> pages = page_images(a.mirelon());
    ASSERT_EQ(pages.size(), 1u);
    const std::string page = *pages.begin();

    // B's slow host answers: B's clean-up, whenever it ran, left A's page.
    slow.release(PRINTSRV_JOB_LIST);
    ASSERT_TRUE(traced(trace_b, "page sweep"));
    EXPECT_TRUE(exists(page)) << "taken by another home's start";
    app_b.stop();
    close(out_b);
    // B again, A's run ended before it: its 127.0.0.2 lists no job, on another port.
    b.start(display, nullptr, &app_b, &out_b);
    ASSERT_GT(app_b.pid, 0);
    ASSERT_EQ(expect_line(out_b, "page sweep"), "page sweep");
    EXPECT_TRUE(exists(page)) << "taken by a start whose host of that name, on another port, lists no job";
    app_b.stop();
    close(out_b);
    EXPECT_EQ(page_images(a.mirelon()).size(), 1u);

    // Released on A's host, its printer free: the page prints, and its image goes.
    close(busy);
    ASSERT_TRUE(put_job("127.0.0.2", port_a, jobs[0]));
    EXPECT_TRUE(wait_for(
        [&] { return read_file_bytes(xa.path + "/out/stripes.prn") == stripes_golden_stream() && jobs_at("127.0.0.2", port_a).empty(); },
        60000))
        << logs();
    EXPECT_TRUE(wait_for([&] { return !exists(page); }, 30000)) << page << " left; " << logs();
}

// One home, restarted. Its first runs leave three page images: one of a job waiting on host X,
// one of a job waiting on host S, and one of a print ended (killed) before its job went out,
// S holding back the key it was asked for. X's job is deleted there. The next start, with S
// silent (its job lists held back), takes at once the page never sent and the page of the job X
// deleted, and keeps S's. Later, S's job deleted and S answering again, a start whose printer
// list no longer names S takes its page too.
TEST_F(PageSweepXvfb, ASilentHostKeepsOnlyItsOwnPagesAndAHostNoLongerListedIsStillAsked)
{
    const int port = test_free_port();
    const PrinterRecord plotter_x = file_printer("Plotter A", dir + "/x/out"),
                        plotter_z = file_printer("Plotter Z", dir + "/z/out");
    HostHome x(dir + "/x", "127.0.0.2", port, plotter_x), z(dir + "/z", "127.0.0.4", port, plotter_z),
        home(dir + "/home", "127.0.0.1", port, {});
    const std::unique_ptr<PrintHostDaemon> netd[] = {start_host(x, port), start_host(z, port), start_host(home, port)};
    auto logs = [&] {
        return read_file(x.path + "/kvtnetd.err") + read_file(z.path + "/kvtnetd.err") +
               read_file(home.path + "/kvtnetd.err");
    };
    for (const char *addr : {"127.0.0.2", "127.0.0.4", "127.0.0.1"})
        ASSERT_TRUE(serving(addr, port)) << addr << " " << logs();
    // S: host Z seen at 127.0.0.3.
    ReplyGate s_gate("127.0.0.3", "127.0.0.4", port);
    ASSERT_TRUE(s_gate.listening());
    const PrinterRecord to_x = remote_printer("Plotter A", "127.0.0.2"), to_s = remote_printer("Plotter Z", "127.0.0.3");
    const std::string design = dir + "/stripes.dzn";
    ASSERT_TRUE(write_image(design, stripes_image()));
    const int busy_x = x.hold_printer(plotter_x), busy_z = z.hold_printer(plotter_z);
    ASSERT_GE(busy_x, 0);
    ASSERT_GE(busy_z, 0);
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    TestChild app;
    int out = -1;
    KeptTrace trace{-1};
    // A start of Varonte on home with the printers given, the design open when given.
    auto start = [&](const std::vector<PrinterRecord> &printers, const char *with) {
        write_user_printers(home.varonte, printers);
        start_varonte(display, home.path, with, &app, &out);
        ASSERT_GT(app.pid, 0);
        trace = KeptTrace{out};
        ASSERT_NE(trace.next("ready"), "");
    };
    // File > Print, Print: the job handed to the printer's host.
    auto print = [&](MenuBar &menu) {
        ASSERT_TRUE(menu.pick(0, {8}));
        ASSERT_TRUE(press_print(display, out));
    };
    const std::string mirelon = home.path + "/temp/Mirelon";

    // The job of a page waits on X.
    ASSERT_NO_FATAL_FAILURE(start({to_x}, design.c_str()));
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));
    ASSERT_NO_FATAL_FAILURE(print(menu));
    ASSERT_EQ(expect_line(out, "print result"), "print result 1");
    std::vector<PrintJobRecord> on_x;
    ASSERT_TRUE(wait_for([&] { return (on_x = jobs_at("127.0.0.2", port)).size() == 1; }, 60000)) << logs();
    app.stop();
    close(out);
    const std::string to_x_page = new_page({}, page_images(mirelon));
    ASSERT_FALSE(to_x_page.empty());
    // The job of a page waits on S; another print is killed while S holds back its key.
    ASSERT_NO_FATAL_FAILURE(start({to_s}, design.c_str()));
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));
    ASSERT_NO_FATAL_FAILURE(print(menu));
    ASSERT_EQ(expect_line(out, "print result"), "print result 1");
    std::vector<PrintJobRecord> on_z;
    ASSERT_TRUE(wait_for([&] { return (on_z = jobs_at("127.0.0.4", port)).size() == 1; }, 60000)) << logs();
    const std::string to_s_page = new_page({to_x_page}, page_images(mirelon));
    ASSERT_FALSE(to_s_page.empty());
    const int keys = s_gate.seen(PRINTSRV_NEW_JOB_ID);
    s_gate.hold(PRINTSRV_NEW_JOB_ID);
    ASSERT_NO_FATAL_FAILURE(print(menu));
    ASSERT_TRUE(wait_for([&] { return s_gate.seen(PRINTSRV_NEW_JOB_ID) > keys; }, 60000));
    kill(pid_t(app.pid), SIGKILL);
    app.stop();
    close(out);
    const std::string unsent_page = new_page({to_x_page, to_s_page}, page_images(mirelon));
    ASSERT_FALSE(unsent_page.empty());

    // X's job deleted; S silent. The next start takes what is known unneeded at once.
    ASSERT_TRUE(cancel_job("127.0.0.2", port, on_x[0].key));
    s_gate.hold(PRINTSRV_JOB_LIST);
    ASSERT_NO_FATAL_FAILURE(start({to_x, to_s}, nullptr));
    EXPECT_TRUE(wait_for([&] { return !exists(to_x_page) && !exists(unsent_page); }, 30000))
        << "left: " << (exists(to_x_page) ? to_x_page : "") << " " << (exists(unsent_page) ? unsent_page : "");
    EXPECT_TRUE(exists(to_s_page)) << "taken while its host did not answer";
    app.stop();
    close(out);

    // S's job deleted and S answering again: a start whose list no longer names S asks it still.
    ASSERT_TRUE(cancel_job("127.0.0.4", port, on_z[0].key));
    s_gate.release(PRINTSRV_JOB_LIST);
    s_gate.release(PRINTSRV_NEW_JOB_ID);
    ASSERT_NO_FATAL_FAILURE(start({}, nullptr));
    ASSERT_TRUE(traced(trace, "page sweep"));
    EXPECT_FALSE(exists(to_s_page)) << "kept: its host, no longer listed, was not asked";
    EXPECT_TRUE(page_images(mirelon).empty());
    app.stop();
    close(out);
    unsetenv("VARONTE_PRINTSRV_PORT");
    close(busy_x);
    close(busy_z);
}
