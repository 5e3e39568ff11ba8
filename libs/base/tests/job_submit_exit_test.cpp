// A settling still running when the program calls exit: what it touches outlives exit's
// destructors, so a reply that lands late writes no freed memory. A program of its own: the
// hook that lets the settling land runs after every destructor of the program.
#include "libs/base/job_submit.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<int> armed{0}, go{0}, threads_before{0};

// The threads of this process.
int thread_count()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The last step of exit, after the static destructors: the settling's host answers now, and
// the settling lands; its thread ends (bounded) before the program does.
__attribute__((destructor)) void land_after_exit()
{
    if (!armed.load())
        return;
    go.store(1);
    for (int i = 0; i < 20000 && thread_count() > threads_before.load(); i++)
        usleep(1000);
    if (thread_count() > threads_before.load())
        _exit(5);
}

// An upload whose reply never came, its settling still looking at the host when exit begins.
[[noreturn]] void settle_then_exit()
{
    job_settle_tries = 1;
    job_settle_pause_ms = 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        _exit(3);
    // The host hands out a key and says no more: the upload is not answered.
    const char key[16] = "179745340700000";
    if (write(sv[1], key, sizeof key) != sizeof key)
        _exit(3);
    shutdown(sv[1], SHUT_WR);
    auto calls = std::make_shared<std::atomic<int>>(0);
    SubmitLink link = [calls, fd = sv[0]](const SubmitTalk &talk) {
        if (calls->fetch_add(1) == 0) {
            talk(fd);
            return 1;
        }
        while (!go.load())
            usleep(1000);
        return 0; // the settling's look at the host, answered once the program ended
    };
    uint8_t record[PRINTSRV_JOB_SIZE] = {};
    threads_before.store(thread_count());
    SubmitRef s = job_submit_begin("127.0.0.9");
    if (job_submit_run(s, link, record) != SUBMIT_UNCONFIRMED)
        _exit(4);
    armed.store(1);
    exit(0);
}

} // namespace

TEST(JobSubmitExit, ASettlingThatLandsAfterExitWritesNoFreedMemory)
{
    EXPECT_EXIT(settle_then_exit(), ::testing::ExitedWithCode(0), "");
}
