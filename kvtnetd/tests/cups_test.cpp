// The printing system over a real CUPS scheduler that the test starts privately.
#include "kvtnetd/netd.h"
#include "netd_fixture.h"
#include "platform/spooler/spooler.h"
#include "platform/spooler/tests/private_cups.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/un.h>

namespace {

// Each thread keeps its own connection to the scheduler, so every check runs on a fresh one.
template <class F> void on_new_thread(F &&f)
{
    // The join makes the call synchronous, so callers may capture locals by reference. A failing
    // ASSERT inside f leaves only f, not the test that called it.
    std::thread t(f);
    t.join();
}

} // namespace

TEST(CupsDriver, NoSchedulerMeansNoPrintersAndNoJobs)
{
    // Set before the thread starts, so that its first contact with the scheduler already goes to a
    // socket that does not exist.
    setenv("CUPS_SERVER", "/nonexistent/vt-cups.sock", 1);
    on_new_thread([] {
        const SpoolerDriver *d = spooler_cups_driver();
        std::vector<SpoolerPrinter> printers;
        std::vector<SpoolerJob> jobs;
        EXPECT_EQ(d->printers(d->data, &printers), 0);
        EXPECT_EQ(d->jobs(d->data, "Any", 50, &jobs), 0);
        EXPECT_TRUE(printers.empty() && jobs.empty());
        EXPECT_NE(d->cancel(d->data, "Any", 3), 1);
    });
    unsetenv("CUPS_SERVER");
}

// Checks the same two held jobs at three stages: through the driver alone, through a running
// kvtnetd that uses this driver, and through the driver again to see what the server's cancel
// left.
TEST_F(PrivateCups, QueuesJobsAndCancelsThroughTheServer)
{
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    std::string uri = "file:///dev/null";
    // Bureau is created first but expected second below, so the listing must not follow the order
    // of creation.
    ASSERT_EQ(run({"/usr/sbin/lpadmin", "-p", "Bureau", "-E", "-v", uri.c_str()}), 0);
    ASSERT_EQ(run({"/usr/sbin/lpadmin", "-p", "Atelier", "-E", "-v", uri.c_str()}), 0);
    put_file(dir + "/page.txt", "page\n");
    std::string page = dir + "/page.txt";
    // Held jobs stay in the queue; without the hold they could be printed to /dev/null before the
    // listing looks for them.
    for (const char *title : {"roses.dzn", "tulips.dzn"})
        ASSERT_EQ(run({"/usr/bin/lp", "-d", "Atelier", "-H", "indefinite", "-t", title, page.c_str()}), 0);

    const SpoolerDriver *d = spooler_cups_driver();
    std::vector<SpoolerJob> jobs;
    on_new_thread([&] {
        std::vector<SpoolerPrinter> printers;
        ASSERT_EQ(d->printers(d->data, &printers), 2);
        EXPECT_EQ(printers[0].name, "Atelier");
        EXPECT_EQ(printers[1].name, "Bureau");
        ASSERT_EQ(d->jobs(d->data, "Atelier", 50, &jobs), 2);
        EXPECT_EQ(d->jobs(d->data, "Bureau", 50, &jobs), 0);
        // The same vector serves all these calls, so each must replace its contents instead of
        // appending. The limit of 1 cuts the list short, and the last call brings both jobs back
        // for the checks after the thread.
        ASSERT_EQ(d->jobs(d->data, "Atelier", 1, &jobs), 1);
        ASSERT_EQ(d->jobs(d->data, "Atelier", 50, &jobs), 2);
    });
    // Guards the indexing below, as a failed ASSERT in the thread does not end the test.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].document, "roses.dzn");
    EXPECT_EQ(jobs[1].document, "tulips.dzn");
    EXPECT_EQ(jobs[0].user, "root");
    EXPECT_EQ(jobs[0].status & SPOOLER_JOB_HELD, SPOOLER_JOB_HELD);

    // The server lists them as held system jobs and cancels one by its key.
    ScratchHome home;
    NetdSettings s;
    s.port = -1;
    s.listen = {"127.0.0.1"};
    ASSERT_TRUE(netd_init(s));
    ASSERT_EQ(netd_listen_open(), 1);
    // Installed before the server thread starts and put back only after it is joined, so the
    // server never sees the driver change.
    const SpoolerDriver *saved = spooler_set_driver(d);
    std::thread server([] { netd_listen(); });
    int c = printsrv_connect_port("127.0.0.1", netd_bound_port());
    std::vector<uint8_t> buf(256 * 1248);
    EXPECT_EQ(printsrv_get_job_list(c, buf.data(), buf.size()), 2 * 1248);
    char key[32];
    // The key is the printer's index in the listing and the job's id: Atelier comes first, so job
    // 7 would be "*0-7". The server accepts it only on a connection that has listed the jobs,
    // hence the listing before the cancel.
    snprintf(key, sizeof key, "*0-%d", jobs[0].id);
    EXPECT_STREQ(reinterpret_cast<char *>(buf.data() + 922), key);
    EXPECT_EQ(buf[1], JOB_SPOOLER_HELD);
    EXPECT_STREQ(reinterpret_cast<char *>(buf.data() + 82), "job held");
    EXPECT_STREQ(reinterpret_cast<char *>(buf.data() + 2), "roses.dzn");
    // The reply is 0 for a system job even when the cancel works; the proof is the next listing,
    // one record of 1248 bytes instead of two.
    EXPECT_EQ(printsrv_cancel_job(c, key), 0);
    EXPECT_EQ(printsrv_get_job_list(c, buf.data(), buf.size()), 1248);
    net_close(c);
    netd_stop(5000);
    server.join();
    spooler_set_driver(saved);

    on_new_thread([&] {
        // This refills jobs with the one that is left, so jobs[0] below is tulips.dzn and no
        // longer the cancelled roses.dzn.
        EXPECT_EQ(d->jobs(d->data, "Atelier", 50, &jobs), 1);
        EXPECT_EQ(d->cancel(d->data, "Atelier", jobs[0].id), 1);
        EXPECT_EQ(d->jobs(d->data, "Atelier", 50, &jobs), 0);
        EXPECT_EQ(d->cancel(d->data, "Atelier", 99999), 0);
        std::vector<SpoolerPaper> papers;
        std::vector<uint8_t> settings;
        d->papers(d->data, "Atelier", &papers); // a raw queue may know none; it must answer
        EXPECT_GE(d->settings(d->data, "Atelier", &settings), 0);
    });
}

TEST_F(PrivateCups, CapabilitiesOfADescribedQueue)
{
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    if (run({"/usr/sbin/lpadmin", "-p", "Proofer", "-E", "-v", "file:///dev/null", "-m",
             "drv:///sample.drv/generic.ppd"}) != 0)
        GTEST_SKIP() << "the scheduler has no sample PostScript driver";
    const SpoolerDriver *d = spooler_cups_driver();
    on_new_thread([&] {
        std::vector<SpoolerPaper> papers;
        ASSERT_GT(d->papers(d->data, "Proofer", &papers), 0);
        // Physical sizes are in tenths of a millimetre, so A4 is 2100 by 2970, give or take 0.2
        // mm; the printable area below is in whole millimetres.
        auto a4 = std::find_if(papers.begin(), papers.end(),
                               [](const SpoolerPaper &p) { return abs(p.phys_width - 2100) <= 2 && abs(p.phys_height - 2970) <= 2; });
        ASSERT_NE(a4, papers.end());
        EXPECT_GT(a4->area_width, 180);
        EXPECT_LE(a4->area_width, 210);
        EXPECT_LE(a4->area_height, 297);
        std::vector<SpoolerResolution> res;
        ASSERT_GT(d->resolutions(d->data, "Proofer", &res), 0);
        EXPECT_GT(res[0].x, 0);
        EXPECT_GT(d->device_dpi(d->data, "Proofer"), 0);
    });
}
