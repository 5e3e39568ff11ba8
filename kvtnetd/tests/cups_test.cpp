// The printing system over a real CUPS scheduler that the test starts privately: its own
// configuration, queues whose device is a file, a local socket, ended by its process id.
#include "kvtnetd/netd.h"
#include "netd_fixture.h"
#include "platform/spooler/spooler.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/un.h>

namespace {

int run(std::vector<const char *> args)
{
    args.push_back(nullptr);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    SysSpawnOptions o;
    o.stdout_fd = null_fd;
    intptr_t pid = sys_spawn_opts(args[0], args.data() + 1, &o);
    close(null_fd);
    int rc = sys_process_wait(pid, 15000);
    if (rc == -1 && pid > 0) {
        kill(pid_t(pid), SIGKILL);
        sys_process_wait(pid, 5000);
    }
    return rc;
}

bool socket_answers(const std::string &path)
{
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    copy_text(a.sun_path, sizeof a.sun_path, path.c_str());
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// A scheduler of our own in a scratch folder.
class PrivateCups : public ::testing::Test {
protected:
    std::string dir, sock, why_not;
    intptr_t pid = -1;

    void SetUp() override
    {
        if (access("/usr/sbin/cupsd", X_OK) != 0) {
            why_not = "cupsd is not installed (Debian package cups)";
            return;
        }
        if (geteuid() != 0 || !getpwnam("lp") || !getgrnam("lp")) {
            why_not = "a private cupsd needs root and the lp user";
            return;
        }
        char tmpl[] = "/tmp/vt-cups-XXXXXX";
        dir = mkdtemp(tmpl);
        chmod(dir.c_str(), 0755);
        for (const char *sub : {"/spool", "/cache", "/state", "/log", "/ppd"})
            mkdir((dir + sub).c_str(), 0755);
        sock = dir + "/cups.sock";
        write_file(dir + "/cupsd.conf", "Listen " + sock +
                                            "\nLogLevel warn\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
                                            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                            "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                                            "<Policy default>\n  JobPrivateAccess all\n  JobPrivateValues none\n"
                                            "  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        write_file(dir + "/cups-files.conf", "ServerRoot " + dir + "\nRequestRoot " + dir + "/spool\nCacheDir " + dir +
                                                 "/cache\nStateDir " + dir + "/state\nErrorLog " + dir +
                                                 "/log/error_log\nAccessLog " + dir + "/log/access_log\nPageLog " +
                                                 dir + "/log/page_log\nUser lp\nGroup lp\nSystemGroup root\n"
                                                 "FileDevice Yes\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n");
        int out = open((dir + "/log/console").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        SysSpawnOptions o;
        o.stdout_fd = out;
        o.stderr_fd = out;
        o.cwd = dir.c_str();
        std::string conf = dir + "/cupsd.conf", files = dir + "/cups-files.conf";
        const char *const argv[] = {"-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
        pid = sys_spawn_opts("/usr/sbin/cupsd", argv, &o);
        close(out);
        if (pid <= 0 || !wait_for([&] { return socket_answers(sock); }, 10000)) {
            why_not = "cupsd did not start: " + read_all(dir + "/log/console") + read_all(dir + "/log/error_log");
            return;
        }
        setenv("CUPS_SERVER", sock.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("CUPS_SERVER");
        if (pid > 0) {
            kill(pid_t(pid), SIGTERM);
            if (sys_process_wait(pid, 10000) == -1) {
                kill(pid_t(pid), SIGKILL);
                sys_process_wait(pid, 5000);
            }
        }
        if (!dir.empty()) {
            std::string cmd = "rm -rf '" + dir + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
};

// Each thread keeps its own connection to the scheduler, so every check runs on a fresh one.
template <class F> void on_new_thread(F &&f)
{
    std::thread t(f);
    t.join();
}

} // namespace

TEST(CupsDriver, NoSchedulerMeansNoPrintersAndNoJobs)
{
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

TEST_F(PrivateCups, QueuesJobsAndCancelsThroughTheServer)
{
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    std::string uri = "file:///dev/null";
    ASSERT_EQ(run({"/usr/sbin/lpadmin", "-p", "Bureau", "-E", "-v", uri.c_str()}), 0);
    ASSERT_EQ(run({"/usr/sbin/lpadmin", "-p", "Atelier", "-E", "-v", uri.c_str()}), 0);
    write_file(dir + "/page.txt", "page\n");
    std::string page = dir + "/page.txt";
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
        ASSERT_EQ(d->jobs(d->data, "Atelier", 1, &jobs), 1);
        ASSERT_EQ(d->jobs(d->data, "Atelier", 50, &jobs), 2);
    });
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
    const SpoolerDriver *saved = spooler_set_driver(d);
    std::thread server([] { netd_listen(); });
    int c = printsrv_connect_port("127.0.0.1", netd_bound_port());
    std::vector<uint8_t> buf(256 * 1248);
    EXPECT_EQ(printsrv_get_job_list(c, buf.data(), buf.size()), 2 * 1248);
    char key[32];
    snprintf(key, sizeof key, "*0-%d", jobs[0].id);
    EXPECT_STREQ(reinterpret_cast<char *>(buf.data() + 922), key);
    EXPECT_EQ(buf[1], JOB_SPOOLER_HELD);
    EXPECT_STREQ(reinterpret_cast<char *>(buf.data() + 82), "job held");
    EXPECT_STREQ(reinterpret_cast<char *>(buf.data() + 2), "roses.dzn");
    EXPECT_EQ(printsrv_cancel_job(c, key), 0);
    EXPECT_EQ(printsrv_get_job_list(c, buf.data(), buf.size()), 1248);
    net_close(c);
    netd_stop(5000);
    server.join();
    spooler_set_driver(saved);

    on_new_thread([&] {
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
