// What a run killed or ended leaves in its temporary folder goes at a later start: its
// half-written files at once, its page images once the queues of every print host are known and
// none of their jobs names them. A running process's folder and a page a job still names stay.
#include "libs/base/sys.h"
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
    std::string tmpl = "/tmp/vt-sweep-XXXXXX";
    const std::string home = mkdtemp(tmpl.data());
    setenv("VARONTE_HOME", home.c_str(), 1);
    sys_folder_cache_clear();
    const std::string base = sys_special_folder(SYS_FOLDER_TEMP);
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
    app_sweep_page_images({one, several});
    EXPECT_TRUE(exists(killed + "/.5A.prntemp"));
    for (const char *n : {".6B.prntemp", ".6B#00.prntemp", ".6B#01.prntemp"})
        EXPECT_TRUE(exists(killed + "/" + n)) << n;
    EXPECT_FALSE(exists(killed + "/.7C.prntemp"));
    EXPECT_TRUE(exists(running + "/..9E.prntemp.1.part"));
    EXPECT_TRUE(exists(running + "/.9E.prntemp"));
    // The jobs gone, a later start takes the rest and the folder.
    app_sweep_page_images({});
    EXPECT_FALSE(exists(killed));
    EXPECT_TRUE(exists(running + "/.9E.prntemp"));
    kill(running_pid, SIGKILL);
    waitpid(running_pid, nullptr, 0);
    (void)!system(("rm -rf '" + home + "'").c_str());
}
