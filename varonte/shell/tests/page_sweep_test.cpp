// What a run killed or ended leaves in its temporary folder goes at a later start: its
// half-written files at once, its page images once the host where their jobs went (the address
// and port of their records), asked after the run was known to have ended, listed its whole
// queue and none of its jobs names them. A running process's folder and a page a job still
// names stay.
#include "libs/base/sys.h"
#include "varonte/printing/page_hosts.h"
#include "varonte/printing/print_job.h"
#include "varonte/shell/app.h"
#include "libs/base/tests/test_util.h"
#include "varonte/printing/tests/test_host.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

bool exists(const std::string &p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

void put(const std::string &path) { write_file(path, "x"); }

// One home for the process: Varonte claims its temporary folder once.
struct SweepHome {
    std::string home, base;
    SweepHome()
    {
        std::string tmpl = "/tmp/vt-sweep-XXXXXX";
        home = mkdtemp(tmpl.data());
        setenv("VARONTE_HOME", home.c_str(), 1);
        sys_folder_cache_clear();
        base = sys_special_folder(SYS_FOLDER_TEMP);
    }
    ~SweepHome() { (void)!system(("rm -rf '" + home + "'").c_str()); }
};

const SweepHome &sweep_home()
{
    static SweepHome h;
    return h;
}

// The record of a page whose job went to the host at addr:port under key, or never went out.
void sent_record(const std::string &image, const char *addr, int port, const char *key)
{
    PageHostRecord rec{};
    rec.state = PAGE_SENT;
    copy_text(rec.host, sizeof rec.host, "printhost");
    copy_text(rec.key, sizeof rec.key, key);
    inet_pton(AF_INET, addr, &rec.address);
    rec.port = uint16_t(port);
    uint8_t raw[PAGE_HOST_RECORD_SIZE];
    page_host_record_write(&rec, raw);
    write_file(prt_page_record_path(image.c_str()), std::string(reinterpret_cast<char *>(raw), sizeof raw));
}

void not_sent_record(const std::string &image) { ASSERT_TRUE(prt_page_record_not_sent(image.c_str())); }

// A process that made its folder under base as Varonte does (its lock held) and wrote names in
// it, then stopped: killed, or still running (the caller kills it). Its folder.
std::string run_process(const std::string &base, const std::vector<std::string> &names, bool killed, pid_t *child)
{
    int ready[2];
    if (pipe(ready) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        const std::string dir = base + "/p" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        int fd = open((dir + "/.lock").c_str(), O_CREAT | O_RDWR, 0600);
        flock(fd, LOCK_EX);
        for (const std::string &n : names)
            put(dir + "/" + n);
        char c = 1;
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    close(ready[1]);
    if (killed) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    *child = pid;
    return base + "/p" + std::to_string(pid);
}

} // namespace

TEST(PageSweep, AKilledRunsLeftoversGoAtTheNextStartButAPageAJobNamesStays)
{
    const std::string base = sweep_home().base;
    ASSERT_FALSE(base.empty());
    const int port = test_free_port();
    TestHost host("127.0.0.2", port);
    // A run killed while it rendered a page, with the page of a job still waiting on a host, a
    // page of several of another, and a page no job names; and a run still going.
    pid_t killed_pid, running_pid;
    const std::string killed = run_process(base,
                                           {"..5A.prntemp.1F2E3D.part", ".5A.prntemp", ".6B.prntemp", ".6B#00.prntemp",
                                            ".6B#01.prntemp", ".7C.prntemp", ".8D.undo"},
                                           true, &killed_pid);
    const std::string running = run_process(base, {"..9E.prntemp.1.part", ".9E.prntemp"}, false, &running_pid);
    ASSERT_FALSE(killed.empty());
    for (const char *page : {".5A.prntemp", ".6B.prntemp", ".7C.prntemp"})
        sent_record(killed + "/" + page, "127.0.0.2", port, "");
    sent_record(running + "/.9E.prntemp", "127.0.0.2", port, "");
    // Varonte's start: its own folder, then the clean-up.
    app_claim_temp_folder();
    app_cleanup_temp_files(false);
    EXPECT_FALSE(exists(killed + "/..5A.prntemp.1F2E3D.part"));
    EXPECT_FALSE(exists(killed + "/.8D.undo"));
    EXPECT_TRUE(exists(killed + "/.7C.prntemp")) << "gone before the host was asked";
    // The host's jobs name ".5A" and the pages of ".6B".
    PrintJobRecord one = make_job("P", (killed + "/.5A.prntemp").c_str());
    PrintJobRecord several = make_job("P", (killed + "/.6B.prntemp").c_str());
    several.page_count = 2;
    copy_text(one.key, sizeof one.key, "100000000000001");
    copy_text(several.key, sizeof several.key, "100000000000002");
    host.add_job(one);
    host.add_job(several);
    app_sweep_page_images();
    EXPECT_TRUE(exists(killed + "/.5A.prntemp"));
    for (const char *n : {".6B.prntemp", ".6B#00.prntemp", ".6B#01.prntemp", ".6B.prnhost"})
        EXPECT_TRUE(exists(killed + "/" + n)) << n;
    EXPECT_FALSE(exists(killed + "/.7C.prntemp"));
    EXPECT_FALSE(exists(killed + "/.7C.prnhost"));
    EXPECT_TRUE(exists(running + "/..9E.prntemp.1.part"));
    EXPECT_TRUE(exists(running + "/.9E.prntemp"));
    // The jobs gone, a later start takes the rest and the folder.
    host.remove_job(one.key);
    host.remove_job(several.key);
    app_sweep_page_images();
    EXPECT_FALSE(exists(killed));
    EXPECT_TRUE(exists(running + "/.9E.prntemp"));
    kill(running_pid, SIGKILL);
    waitpid(running_pid, nullptr, 0);
}

// A page of an ended run goes only when its job is known to be on no host: it never went out,
// or the host where it went (the address and port of its record, whatever printer list names
// it or not) listed its whole queue without it. A page whose host lists only part of its queue
// (as many jobs as the wire allows) or does not answer stays, however whole the list of a host
// of the same address on another port; so does a page whose record is missing, damaged or does
// not say where its job went. A record whose page a host deleted goes.
TEST(PageSweep, APageGoesOnlyWhenTheHostWhereItsJobWentListedItsWholeQueueWithoutIt)
{
    const std::string base = sweep_home().base;
    ASSERT_FALSE(base.empty());
    const int port_a = test_free_port(), port_b = test_free_port(), port_d = test_free_port();
    const int silent = test_free_port(); // nothing listens there
    TestHost a("127.0.0.2", port_a), b("127.0.0.3", port_b), d("127.0.0.2", port_d);
    enum Record { NONE, NOT_SENT, SENT, DAMAGED, FIRST_SENT, FIRST_NOT_SENT };
    struct Case {
        const char *what;
        const char *page;
        Record record;
        const char *addr;
        int port;
        const char *key;
        bool gone;
    };
    const Case cases[] = {
        {"never sent", ".1A.prntemp", NOT_SENT, "", 0, "", true},
        {"a host whose whole list lacks it", ".2B.prntemp", SENT, "127.0.0.2", port_a, "100000000000002", true},
        {"a host whose whole list has its key", ".4D.prntemp", SENT, "127.0.0.2", port_a, "100000000000004", false},
        {"a host whose whole list names its file", ".5E.prntemp", SENT, "127.0.0.2", port_a, "", false},
        {"the host of its port, another's list lacking it", ".6F.prntemp", SENT, "127.0.0.2", port_d,
         "100000000000006", false},
        {"a host listed in part", ".7A.prntemp", SENT, "127.0.0.3", port_b, "100000000000007", false},
        {"a host that does not answer", ".8B.prntemp", SENT, "127.0.0.4", silent, "", false},
        {"no record", ".9C.prntemp", NONE, "", 0, "", false},
        {"a damaged record", ".AD.prntemp", DAMAGED, "", 0, "", false},
        {"an earlier record, sent", ".CF.prntemp", FIRST_SENT, "", 0, "", false},
        {"an earlier record, never sent", ".DA.prntemp", FIRST_NOT_SENT, "", 0, "", true},
    };
    pid_t pid;
    const std::string ended = run_process(base, {}, true, &pid);
    ASSERT_FALSE(ended.empty());
    for (const Case &c : cases) {
        const std::string page = ended + "/" + c.page;
        put(page);
        if (c.record == NOT_SENT)
            not_sent_record(page);
        if (c.record == SENT)
            sent_record(page, c.addr, c.port, c.key);
        if (c.record == DAMAGED)
            write_file(prt_page_record_path(page.c_str()), "VPH2");
        if (c.record == FIRST_SENT || c.record == FIRST_NOT_SENT) {
            std::string raw(PAGE_HOST_RECORD_V1_SIZE, '\0');
            raw.replace(0, 5, std::string("VPH1") + char(c.record == FIRST_SENT ? PAGE_SENT : PAGE_NOT_SENT));
            if (c.record == FIRST_SENT)
                raw.replace(8, 9, "127.0.0.2");
            write_file(prt_page_record_path(page.c_str()), raw);
        }
    }
    // A record whose page went on its host.
    sent_record(ended + "/.BE.prntemp", "127.0.0.2", port_a, "");
    PrintJobRecord keyed = make_job("P", "/elsewhere/.4D.prntemp");
    copy_text(keyed.key, sizeof keyed.key, "100000000000004");
    PrintJobRecord named = make_job("P", (ended + "/.5E.prntemp").c_str());
    copy_text(named.key, sizeof named.key, "100000000000005");
    a.add_job(keyed);
    a.add_job(named);
    PrintJobRecord on_d = make_job("P", "/elsewhere/.6F.prntemp");
    copy_text(on_d.key, sizeof on_d.key, "100000000000006");
    d.add_job(on_d);
    for (int i = 0; i < PRINTSRV_LIST_JOBS; i++) {
        PrintJobRecord other = make_job("P", "/nowhere/x.tif");
        snprintf(other.key, sizeof other.key, "2000000000%05u", unsigned(i));
        b.add_job(other);
    }
    app_claim_temp_folder();
    app_sweep_page_images();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exists(ended + "/" + c.page), !c.gone);
        EXPECT_EQ(exists(prt_page_record_path((ended + "/" + c.page).c_str())), !c.gone && c.record != NONE);
    }
    EXPECT_FALSE(exists(ended + "/.BE.prnhost"));
}

// Each host is asked on its own: while one holds back its list, the pages that never went out
// and those of a host that answered go; the held host's page waits for its answer, which lacks
// the job. A run that ends while the sweep asks is not among those it judges: its pages are a
// later start's.
TEST(PageSweep, ASilentHostHoldsBackOnlyItsOwnPagesAndARunEndedMeanwhileWaits)
{
    const std::string base = sweep_home().base;
    ASSERT_FALSE(base.empty());
    const int port_a = test_free_port(), port_s = test_free_port();
    TestHost a("127.0.0.2", port_a), slow("127.0.0.3", port_s);
    slow.lists(TestHost::HOLD);
    pid_t pid, later_pid;
    const std::string ended = run_process(base, {".1A.prntemp", ".2B.prntemp", ".3C.prntemp"}, true, &pid);
    const std::string later = run_process(base, {".4D.prntemp"}, false, &later_pid);
    ASSERT_FALSE(ended.empty());
    ASSERT_FALSE(later.empty());
    not_sent_record(ended + "/.1A.prntemp");
    sent_record(ended + "/.2B.prntemp", "127.0.0.2", port_a, "100000000000002");
    sent_record(ended + "/.3C.prntemp", "127.0.0.3", port_s, "100000000000003");
    sent_record(later + "/.4D.prntemp", "127.0.0.2", port_a, "100000000000004");
    app_claim_temp_folder();
    std::thread sweep([] { app_sweep_page_images(); });
    EXPECT_TRUE(wait_for([&] { return slow.lists_stuck() >= 1; }, 30000));
    EXPECT_TRUE(wait_for([&] { return !exists(ended + "/.1A.prntemp") && !exists(ended + "/.2B.prntemp"); }, 30000));
    EXPECT_TRUE(exists(ended + "/.3C.prntemp")) << "gone before its host answered";
    // The other run ends while the held host has not answered.
    kill(later_pid, SIGKILL);
    waitpid(later_pid, nullptr, 0);
    slow.release();
    sweep.join();
    EXPECT_FALSE(exists(ended)) << "its host's whole list, once it came, lacked the job";
    EXPECT_TRUE(exists(later + "/.4D.prntemp")) << "judged in a sweep that began before its run ended";
    app_sweep_page_images();
    EXPECT_FALSE(exists(later));
}
