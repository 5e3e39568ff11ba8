// VarontePrint on a real X server (Xvfb) with the pointer, and this machine's print host over a
// CUPS scheduler of the test's own: the system jobs its queue shows, chosen and deleted, go from
// their print queues. Each request of VarontePrint's is a connection of its own, and the host
// knows a system job's key only through the printer table that a job list on the same
// connection builds; a queue added meanwhile moves the job's printer in that table.
#include "platform/spooler/spooler.h"
#include "platform/spooler/tests/private_cups.h"
#include "printmanager/tests/pm_xvfb.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

void click(const std::string &display, int x, int y)
{
    (void)!system((std::string(X11SNAP) + " " + display + " click " + std::to_string(x) + " " + std::to_string(y) +
                   " >/dev/null 2>&1")
                      .c_str());
}

// A print queue's unfinished jobs, asked on a thread of its own (each thread keeps its own
// connection to the scheduler).
std::vector<SpoolerJob> queue_jobs(const char *queue)
{
    std::vector<SpoolerJob> jobs;
    std::thread t([&] {
        const SpoolerDriver *d = spooler_cups_driver();
        d->jobs(d->data, queue, 50, &jobs);
    });
    t.join();
    return jobs;
}

std::vector<std::string> queue_documents(const char *queue)
{
    std::vector<std::string> docs;
    for (const SpoolerJob &j : queue_jobs(queue))
        docs.push_back(j.document);
    return docs;
}

using Docs = std::vector<std::string>;

} // namespace

using SpoolerXvfb = PrivateCups;

TEST_F(SpoolerXvfb, SystemJobsChosenWithThePointerAreDeletedFromTheirQueues)
{
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    PmSession pm;
    if (!pm.open_display())
        GTEST_SKIP() << "Xvfb could not start";
    const std::string &display = pm.display;
    // Atelier is stopped with a job waiting on it; Bureau holds two jobs; Chambre prints one to a
    // printer that never answers (a port nothing listens on), which its backend tries again and again.
    const std::string page = dir + "/page.txt";
    put_file(page, "page\n");
    const std::string silent = "socket://127.0.0.1:" + std::to_string(test_free_port());
    for (const char *queue : {"Atelier", "Bureau", "Chambre"})
        ASSERT_EQ(run({"/usr/sbin/lpadmin", "-p", queue, "-E", "-v",
                       strcmp(queue, "Chambre") == 0 ? silent.c_str() : "file:///dev/null"}),
                  0);
    ASSERT_EQ(run({"/usr/sbin/cupsdisable", "Atelier"}), 0);
    ASSERT_EQ(run({"/usr/bin/lp", "-d", "Atelier", "-t", "lilies.dzn", page.c_str()}), 0);
    for (const char *title : {"roses.dzn", "tulips.dzn"})
        ASSERT_EQ(run({"/usr/bin/lp", "-d", "Bureau", "-H", "indefinite", "-t", title, page.c_str()}), 0);
    ASSERT_EQ(run({"/usr/bin/lp", "-d", "Chambre", "-t", "irises.dzn", page.c_str()}), 0);
    ASSERT_EQ(queue_documents("Atelier"), Docs{"lilies.dzn"});
    ASSERT_TRUE(wait_for(
        [] {
            const std::vector<SpoolerJob> jobs = queue_jobs("Chambre");
            return jobs.size() == 1 && (jobs[0].status & SPOOLER_JOB_PRINTING);
        },
        30000))
        << "Chambre's job never showed printing";

    // This machine's print host over the scheduler (CUPS_SERVER), with a printer of the suite so
    // that VarontePrint lists this machine's queue.
    PrintHostHome host("127.0.0.1", pm.port);
    put_file(host.varonte + "/kvtnetd.conf", "Port " + std::to_string(pm.port) + "\nListen 127.0.0.1\nSpooler cups\n");
    ASSERT_EQ(chmod((host.varonte + "/kvtnetd.conf").c_str(), 0600), 0);
    write_printer_list(host.varonte + "/PrinterList", {make_printer("Plotter A", CONN_FILE)});
    PrintHostDaemon netd(host);
    ASSERT_TRUE(print_host_serving("127.0.0.1", 30000)) << read_file_bytes(host.path + "/kvtnetd.err");
    ASSERT_TRUE(pm.start(host.path));

    // Queue lines 16 high and 460 wide from (7, 272) inside the window, Delete at x 220. A line
    // holds a job (dark text on its ground), is selected (mostly black) or is empty.
    const int wx = pm.mx, wy = pm.my;
    auto line = [&](int i) {
        const std::vector<uint32_t> px = pm_screen_rect(display, host.path, wx + 7, wy + 272 + 16 * i, 460, 16);
        const long dark = std::count_if(px.begin(), px.end(), [](uint32_t p) { return (p & 0xFFFFFF) < 0x303030; });
        return px.size() != 460 * 16 ? -1 : dark > 460 * 16 / 2 ? 2 : dark > 20 ? 1 : 0;
    };
    auto listed = [&](int n) {
        for (int i = 0; i < 5; i++)
            if (line(i) != (i < n ? 1 : 0))
                return false;
        return true;
    };
    ASSERT_TRUE(wait_for([&] { return listed(4); }, 30000)) << "the queue never listed the four jobs";
    // A queue whose name comes first: a new connection's printer table has it in front.
    ASSERT_EQ(run({"/usr/sbin/lpadmin", "-p", "Annexe", "-E", "-v", "file:///dev/null"}), 0);

    const char *box_title = "Varonte III Printer Interface";
    struct Step {
        int line;
        const char *queue;
        Docs left;
        int lines;
    };
    // Bureau's first job (held), Atelier's (waiting on its stopped queue), then Chambre's
    // (printing), at their lines in the spooler's order, the jobs left.
    const Step steps[] = {{1, "Bureau", {"tulips.dzn"}, 3}, {0, "Atelier", {}, 2}, {1, "Chambre", {}, 1}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.queue);
        ASSERT_TRUE(wait_for(
            [&] {
                click(display, wx + 7 + 100, wy + 272 + 16 * s.line + 8);
                return wait_for([&] { return line(s.line) == 2; }, 3000);
            },
            30000))
            << "the job's line never showed selected";
        click(display, wx + 220 + 42, wy + PM_WIN_H - 30 + 12);
        auto box = [&] { return !xvfb_windows_titled(X11SNAP, display, box_title).empty(); };
        EXPECT_TRUE(wait_for([&] { return queue_documents(s.queue) == s.left || box(); }, 30000));
        EXPECT_EQ(queue_documents(s.queue), s.left);
        EXPECT_FALSE(box()) << "a box told of the delete: " << read_file_bytes(pm.log_path);
        ASSERT_TRUE(wait_for([&] { return listed(s.lines); }, 30000)) << "the queue still shows the job";
    }
    EXPECT_EQ(queue_documents("Bureau"), Docs{"tulips.dzn"});
    pm.prog.stop();
    netd.stop();
}
