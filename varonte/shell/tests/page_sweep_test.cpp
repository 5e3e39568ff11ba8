// What a run killed or ended leaves in its temporary folder goes at a later start: its
// half-written files at once, its page images once the host their records name listed its whole
// queue and none of its jobs names them. A running process's folder and a page a job still
// names stay.
#include "libs/base/sys.h"
#include "varonte/printing/page_hosts.h"
#include "varonte/printing/print_job.h"
#include "varonte/shell/app.h"
#include "libs/base/tests/test_util.h"
#include "vt-printd/tests/printd_fixtures.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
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

PrtHostListing listing(const char *host, bool whole, const std::vector<PrintJobRecord> &jobs)
{
    PrtHostListing l;
    l.host = host;
    l.whole = whole;
    l.jobs = jobs;
    return l;
}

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
        ASSERT_TRUE(prt_page_record_put((killed + "/" + page).c_str(), PAGE_SENT, "127.0.0.2", ""));
    ASSERT_TRUE(prt_page_record_put((running + "/.9E.prntemp").c_str(), PAGE_SENT, "127.0.0.2", ""));
    // Varonte's start: its own folder, then the clean-up.
    app_claim_temp_folder();
    app_cleanup_temp_files(false);
    EXPECT_FALSE(exists(killed + "/..5A.prntemp.1F2E3D.part"));
    EXPECT_FALSE(exists(killed + "/.8D.undo"));
    EXPECT_TRUE(exists(killed + "/.7C.prntemp")) << "gone before the hosts' queues were known";
    // Every host's queue read: the jobs name ".5A" and the pages of ".6B".
    PrintJobRecord one = make_job("P", (killed + "/.5A.prntemp").c_str());
    PrintJobRecord several = make_job("P", (killed + "/.6B.prntemp").c_str());
    several.page_count = 2;
    app_sweep_page_images({listing("127.0.0.2", true, {one, several})});
    EXPECT_TRUE(exists(killed + "/.5A.prntemp"));
    for (const char *n : {".6B.prntemp", ".6B#00.prntemp", ".6B#01.prntemp", ".6B.prnhost"})
        EXPECT_TRUE(exists(killed + "/" + n)) << n;
    EXPECT_FALSE(exists(killed + "/.7C.prntemp"));
    EXPECT_FALSE(exists(killed + "/.7C.prnhost"));
    EXPECT_TRUE(exists(running + "/..9E.prntemp.1.part"));
    EXPECT_TRUE(exists(running + "/.9E.prntemp"));
    // The jobs gone, a later start takes the rest and the folder.
    app_sweep_page_images({listing("127.0.0.2", true, {})});
    EXPECT_FALSE(exists(killed));
    EXPECT_TRUE(exists(running + "/.9E.prntemp"));
    kill(running_pid, SIGKILL);
    waitpid(running_pid, nullptr, 0);
}

// A page of an ended run goes only when its job is known to be on no host: it never went out,
// or the host its record names listed its whole queue without it. A page whose host this start
// does not ask (its printer removed from the list, or another home's Varonte, whose list lacks
// it, sharing the temporary folder), or that listed only part of its queue (a list as long as
// the wire allows), stays; so does a page whose record is missing or damaged. A record whose
// page a host deleted goes.
TEST(PageSweep, APageGoesOnlyWhenTheHostItsRecordNamesListedItsWholeQueueWithoutIt)
{
    const std::string base = sweep_home().base;
    ASSERT_FALSE(base.empty());
    enum Record { NONE, NOT_SENT, SENT, DAMAGED };
    struct Case {
        const char *what;
        const char *page;
        Record record;
        const char *host, *key;
        bool gone;
    };
    const Case cases[] = {
        {"never sent", ".1A.prntemp", NOT_SENT, "", "", true},
        {"a host whose whole list lacks it", ".2B.prntemp", SENT, "hosta", "100000000000002", true},
        {"named as the list names the host", ".3C.prntemp", SENT, "HostA", "", true},
        {"a host whose whole list has its key", ".4D.prntemp", SENT, "hosta", "100000000000004", false},
        {"a host whose whole list names its file", ".5E.prntemp", SENT, "hosta", "", false},
        {"its printer removed, or another home's", ".6F.prntemp", SENT, "127.0.0.9", "100000000000006", false},
        {"a host listed in part", ".7A.prntemp", SENT, "hostb", "100000000000007", false},
        {"a host that did not answer", ".8B.prntemp", SENT, "hostc", "", false},
        {"no record", ".9C.prntemp", NONE, "", "", false},
        {"a damaged record", ".AD.prntemp", DAMAGED, "", "", false},
    };
    pid_t pid;
    const std::string ended = run_process(base, {}, true, &pid);
    ASSERT_FALSE(ended.empty());
    for (const Case &c : cases) {
        put(ended + "/" + c.page);
        if (c.record == NOT_SENT || c.record == SENT) {
            ASSERT_TRUE(prt_page_record_put((ended + "/" + c.page).c_str(), c.record == SENT ? PAGE_SENT : PAGE_NOT_SENT,
                                            c.host, c.key));
        }
        if (c.record == DAMAGED)
            write_file(prt_page_record_path((ended + "/" + c.page).c_str()), "VPH1");
    }
    // A record whose page went on its host.
    ASSERT_TRUE(prt_page_record_put((ended + "/.BE.prntemp").c_str(), PAGE_SENT, "hosta", ""));
    PrintJobRecord keyed = make_job("P", "/elsewhere/.4D.prntemp");
    copy_text(keyed.key, sizeof keyed.key, "100000000000004");
    PrintJobRecord named = make_job("P", (ended + "/.5E.prntemp").c_str());
    copy_text(named.key, sizeof named.key, "100000000000005");
    app_claim_temp_folder();
    app_sweep_page_images({listing("localhost", true, {}), listing("hosta", true, {keyed, named}),
                           listing("hostb", false, {}), listing("hostc", false, {})});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exists(ended + "/" + c.page), !c.gone);
        EXPECT_EQ(exists(prt_page_record_path((ended + "/" + c.page).c_str())), !c.gone && c.record != NONE);
    }
    EXPECT_FALSE(exists(ended + "/.BE.prnhost"));
}
