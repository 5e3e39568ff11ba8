// A program that exits while a poller of its job-list thread waits on a host's reply, as Varonte
// does when quitting: the reply lands after exit has torn down the program's globals. Run in a
// child process (under the address sanitizer where the build has it), which must end cleanly.
#include "libs/base/tests/test_util.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/printing/tests/test_host.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::atomic<int> exit_tell{-1}; // set in the child as it exits: where it tells that it did

// Runs at exit after every static destructor of the program: the host is let answer now, and
// the child waits (bounded) for the reply to be taken in (the table changes: its list, or none
// as the connection was retired meanwhile), then ends without further teardown.
__attribute__((destructor)) void after_teardown()
{
    const int tell = exit_tell.load();
    if (tell < 0)
        return;
    (void)!write(tell, "R", 1);
    for (int i = 0; i < 4000 && prt_job_count.load() == 1; i++)
        usleep(5000);
    _exit(prt_job_count.load() != 1 ? 0 : 3);
}

// One byte from fd within ms; 0 when none came.
char read_byte(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    if (poll(&p, 1, ms) > 0 && read(fd, &c, 1) == 1)
        return c;
    return 0;
}

PrintJobRecord job(const char *key)
{
    PrintJobRecord j = make_job("Remote B", "/nowhere/x.tif");
    copy_text(j.key, sizeof j.key, key);
    return j;
}

} // namespace

TEST(PrintHostsExit, AReplyLandingAfterExitWritesNothingFreed)
{
    const int port = test_free_port();
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    setenv("VARONTE_NET_REPLY_MS", "20000", 1);
    setenv("VARONTE_NET_CONNECT_MS", "1500", 1);
    PrintHostHome here("127.0.0.1", port);
    PrinterRecord on_b = make_printer("Remote B", CONN_REMOTE, "HP-RTL");
    copy_text(on_b.device, sizeof on_b.device, "127.0.0.2");
    write_printer_list(here.varonte + "/PrinterList", {on_b});
    setenv("VARONTE_HOME", here.path.c_str(), 1);
    sys_folder_cache_clear();
    const std::string report = here.path + "/child.err";
    int up[2], down[2];
    ASSERT_EQ(pipe2(up, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(down, O_CLOEXEC), 0);

    // Forked while this process has one thread; the host is the parent's.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int err = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        prt_list_thread_start();
        if (!wait_for([] { return prt_list_state.load() == 1 && prt_job_count.load() == 1; }, 30000))
            _exit(4);
        (void)!write(up[1], "L", 1);
        if (read_byte(down[0], 60000) != 'P')
            _exit(5);
        prt_jobs_poll.store(1); // a round that B holds
        if (read_byte(down[0], 60000) != 'X')
            _exit(6);
        exit_tell.store(up[1]);
        prt_list_thread_stop(0);
        exit(0);
    }
    close(up[1]);
    close(down[0]);
    TestHost b("127.0.0.2", port);
    b.add_job(job("100000000000001"));
    int status = -1;
    auto reap = [&](int ms) {
        if (!wait_for([&] { return waitpid(child, &status, WNOHANG) == child; }, ms)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        close(up[0]);
        close(down[1]);
        return read_file(report);
    };
    if (read_byte(up[0], 40000) != 'L') {
        ADD_FAILURE() << "the child never listed B's job: " << reap(0);
        return;
    }
    b.hold(true);
    b.add_job(job("100000000000002"));
    (void)!write(down[1], "P", 1);
    EXPECT_TRUE(wait_for([&] { return b.lists_asked() > 0; }, 20000));
    (void)!write(down[1], "X", 1);
    EXPECT_EQ(read_byte(up[0], 20000), 'R');
    b.release();
    const std::string err = reap(40000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status << "\n" << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    for (const char *v : {"VARONTE_PRINTSRV_PORT", "VARONTE_NET_REPLY_MS", "VARONTE_NET_CONNECT_MS", "VARONTE_HOME"})
        unsetenv(v);
    sys_folder_cache_clear();
}
