// A print given up after its release, whose withdrawal no thread can take: the user is told at
// once that the host kept it. A program of its own: it refuses threads.
#include "libs/base/job_submit.h"
#include "libs/base/tests/refuse_threads.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const char KEY[PRINTSRV_KEY_SIZE] = "179745340700001";

// A host that gives a key and takes every upload, on the other end of a socket pair.
int played_host(const SubmitTalk &talk)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    std::thread host([fd = sv[1]] {
        uint8_t head[4];
        while (net_recv_all(fd, head, 4) == 4) {
            if (head[3] == PRINTSRV_NEW_JOB_ID) {
                net_send_all(fd, KEY, sizeof KEY);
                continue;
            }
            uint8_t key[PRINTSRV_KEY_SIZE], len[4];
            std::vector<uint8_t> record(PRINTSRV_JOB_SIZE);
            if (head[3] != PRINTSRV_PUT_SPOOL || net_recv_all(fd, key, sizeof key) != int(sizeof key) ||
                net_recv_all(fd, len, 4) != 4 || net_recv_all(fd, record.data(), record.size()) != int(record.size()))
                break;
            net_send_all(fd, "\1", 1);
        }
        close(fd);
    });
    talk(sv[0]);
    close(sv[0]);
    host.join();
    return 1;
}

} // namespace

TEST(JobSubmitThreads, AWithdrawalNoThreadCanTakeIsToldAtOnce)
{
    job_submit_notices();
    SubmitRef s = job_submit_begin("127.0.0.9");
    uint8_t record[PRINTSRV_JOB_SIZE] = {};
    ASSERT_EQ(job_submit_run(s, played_host, record), SUBMIT_DONE);
    job_submit_give_up(s);
    int r;
    {
        RefuseThreads none;
        r = job_submit_withdraw_later(s);
    }
    EXPECT_EQ(r, SUBMIT_NOT_WITHDRAWN);
    EXPECT_EQ(job_submit_notices(), std::vector<std::string>{job_submit_not_withdrawn_text("127.0.0.9")});
    EXPECT_EQ(job_submit_under_way(), 0);
}
