// A print given up once its host released it: withdrawn, and told as such by silence, only
// when the host's list showed the job had not begun printing; any other listing (printing, a
// copy counted, held while it printed, not listed, gone by the withdrawal) is told as a print
// that may have printed. Given up while the release's reply is on its way, after the
// submission ended, and while an upload whose reply never came is being settled; the host is
// played by the test on the other end of socket pairs.
#include "libs/base/job_submit.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

enum { REC_STATE = 1, REC_STATUS = 82, REC_COPY = 409, REC_KEY = 922 };
const char KEY[PRINTSRV_KEY_SIZE] = "179745340700001";

// The host's end of each connection the submission's link makes, in turn.
class PlayedHost {
public:
    SubmitLink link()
    {
        return [this](const SubmitTalk &talk) {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
                return 0;
            {
                std::lock_guard<std::mutex> g(lock_);
                ends_.push_back(sv[1]);
            }
            came_.notify_all();
            talk(sv[0]);
            close(sv[0]);
            return 1;
        };
    }
    // The next connection's host end, or -1 when none comes before `over` holds.
    int next(const std::function<bool()> &over)
    {
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            if (!ends_.empty()) {
                int fd = ends_.front();
                ends_.pop_front();
                return fd;
            }
            if (over())
                return -1;
            came_.wait_for(g, std::chrono::milliseconds(20));
        }
    }

private:
    std::mutex lock_;
    std::condition_variable came_;
    std::deque<int> ends_;
};

bool read_n(int fd, void *p, size_t n)
{
    auto *b = static_cast<uint8_t *>(p);
    for (size_t got = 0; got < n;) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 30000) != 1)
            return false;
        ssize_t r = recv(fd, b + got, n - got, 0);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

void write_all(int fd, const std::string &s)
{
    EXPECT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
}

std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

struct Request {
    int command = -1;
    std::vector<uint8_t> record; // of an upload
};

// The next request on fd with its fields; command -1 when the connection ended.
Request read_request(int fd)
{
    Request q;
    uint8_t head[4];
    if (!read_n(fd, head, 4) || memcmp(head, "KVT", 3) != 0)
        return q;
    char key[PRINTSRV_KEY_SIZE];
    uint32_t len = 0;
    if (head[3] == PRINTSRV_PUT_SPOOL) {
        if (!read_n(fd, key, sizeof key) || !read_n(fd, &len, 4) || len != PRINTSRV_JOB_SIZE)
            return q;
        q.record.resize(len);
        if (!read_n(fd, q.record.data(), len))
            return q;
    } else if (head[3] == PRINTSRV_CANCEL && !read_n(fd, key, sizeof key)) {
        return q;
    }
    q.command = head[3];
    return q;
}

// How the host lists the job when the withdrawal comes, and what it answers the withdrawal.
struct Listing {
    const char *what;
    bool listed;
    uint8_t state;
    const char *status;
    uint8_t copy;
    int cancel_reply;
    bool withdrawn; // told by silence
};

std::string job_list(const Listing &l)
{
    if (!l.listed)
        return u32(0);
    std::string rec(PRINTSRV_JOB_SIZE, '\0');
    rec[REC_STATE] = char(l.state);
    memcpy(&rec[REC_STATUS], l.status, strlen(l.status));
    rec[REC_COPY] = char(l.copy);
    memcpy(&rec[REC_KEY], KEY, sizeof KEY);
    std::string other(PRINTSRV_JOB_SIZE, '\0');
    memcpy(&other[REC_KEY], "179745340600009", 16); // another job, before it in the queue
    return u32(2 * PRINTSRV_JOB_SIZE) + other + rec;
}

enum Path { RUN, WITHDRAW, SETTLE };

} // namespace

TEST(JobSubmit, AJobGivenUpAfterItsReleaseIsToldAsWithdrawnOnlyWhenItHadNotBegunPrinting)
{
    const Listing listings[] = {
        {"waiting", true, 0, "", 0, 1, true},
        {"held", true, 5, "", 0, 1, true},
        {"printing", true, 1, "Printing: 40%", 0, 1, false},
        {"a copy printed, the next waiting", true, 0, "", 1, 1, false},
        {"held while it printed", true, 5, "Printing: 40%", 0, 1, false},
        {"not listed", false, 0, "", 0, 0, false},
        {"waiting, gone by the withdrawal", true, 0, "", 0, 0, false},
    };
    const char *path_names[] = {"given up while the release's reply is on its way", "given up after the submission",
                                "given up while an unanswered release is settled"};
    const int tries = job_settle_tries, pause = job_settle_pause_ms;
    job_settle_tries = 3;
    job_settle_pause_ms = 0;
    for (Path path : {RUN, WITHDRAW, SETTLE})
        for (const Listing &l : listings) {
            SCOPED_TRACE(std::string(path_names[path]) + ", " + l.what);
            job_submit_notices();
            PlayedHost host;
            SubmitRef s = job_submit_begin("127.0.0.9");
            std::atomic<int> result{SUBMIT_NO_ANSWER}, after{SUBMIT_NO_ANSWER};
            std::atomic<bool> over{false};
            std::thread client([&] {
                uint8_t record[PRINTSRV_JOB_SIZE] = {};
                result = job_submit_run(s, host.link(), record);
                if (path == WITHDRAW) {
                    job_submit_give_up(s);
                    after = job_submit_withdraw(s);
                }
                EXPECT_TRUE(job_submit_wait(30000));
                over = true;
            });
            int lists = 0, cancels = 0;
            for (int fd; (fd = host.next([&] { return over.load(); })) >= 0; close(fd))
                for (Request q; (q = read_request(fd)).command >= 0;) {
                    if (q.command == PRINTSRV_NEW_JOB_ID) {
                        write_all(fd, std::string(KEY, sizeof KEY));
                    } else if (q.command == PRINTSRV_PUT_SPOOL && q.record[REC_STATE] == 5) {
                        write_all(fd, "\1"); // the held upload
                    } else if (q.command == PRINTSRV_PUT_SPOOL) {
                        // The release reached the host, which took it; its reply is on its way.
                        if (path == SETTLE)
                            break; // and never comes
                        if (path == RUN)
                            job_submit_give_up(s);
                        write_all(fd, "\1");
                    } else if (q.command == PRINTSRV_JOB_LIST) {
                        if (path == SETTLE && lists == 0)
                            job_submit_give_up(s); // before the settling reads the list
                        lists++;
                        write_all(fd, job_list(l));
                    } else if (q.command == PRINTSRV_CANCEL) {
                        cancels++;
                        write_all(fd, std::string(1, char(l.cancel_reply)));
                    } else {
                        ADD_FAILURE() << "command " << q.command;
                        break;
                    }
                }
            client.join();
            const std::vector<std::string> notices = job_submit_notices();
            const std::vector<std::string> told =
                l.withdrawn ? std::vector<std::string>{}
                            : std::vector<std::string>{job_submit_may_have_printed_text("127.0.0.9")};
            EXPECT_EQ(notices, told);
            EXPECT_GE(lists, 1) << "the job's state was not read before the withdrawal";
            EXPECT_EQ(cancels, path == SETTLE && !l.listed ? 0 : 1);
            const int outcome = l.withdrawn ? SUBMIT_GIVEN_UP : SUBMIT_NOT_WITHDRAWN;
            EXPECT_EQ(result.load(), path == RUN ? outcome : path == WITHDRAW ? SUBMIT_DONE : SUBMIT_UNCONFIRMED);
            if (path == WITHDRAW) {
                EXPECT_EQ(after.load(), outcome);
            }
            EXPECT_EQ(job_submit_under_way(), 0);
        }
    job_settle_tries = tries;
    job_settle_pause_ms = pause;
}

// A reply byte other than yes or no to the held upload or to the release is no refusal: the
// host did not confirm the job, and its job list settles it as when no reply came (a held job
// is released there, a released one stands).
TEST(JobSubmit, AReplyOutOfStepIsUnconfirmedAndSettled)
{
    struct Case {
        const char *what;
        bool at_release; // else at the held upload
        char reply;
    };
    const Case cases[] = {
        {"upload answered 2", false, 2},
        {"upload answered 0xff", false, char(0xff)},
        {"release answered 2", true, 2},
        {"release answered 'I'", true, 'I'},
    };
    const int tries = job_settle_tries, pause = job_settle_pause_ms;
    job_settle_tries = 3;
    job_settle_pause_ms = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        job_submit_notices();
        PlayedHost host;
        SubmitRef s = job_submit_begin("127.0.0.9");
        std::atomic<int> result{SUBMIT_NO_ANSWER};
        std::atomic<bool> over{false};
        std::thread client([&] {
            uint8_t record[PRINTSRV_JOB_SIZE] = {};
            result = job_submit_run(s, host.link(), record);
            EXPECT_TRUE(job_submit_wait(30000));
            over = true;
        });
        int held_state = -1; // of the job as the host keeps it
        int lists = 0, releases_after_list = 0;
        for (int fd; (fd = host.next([&] { return over.load(); })) >= 0; close(fd))
            for (Request q; (q = read_request(fd)).command >= 0;) {
                if (q.command == PRINTSRV_NEW_JOB_ID) {
                    write_all(fd, std::string(KEY, sizeof KEY));
                } else if (q.command == PRINTSRV_PUT_SPOOL) {
                    const bool release = q.record[REC_STATE] != 5;
                    held_state = q.record[REC_STATE];
                    releases_after_list += release && lists > 0;
                    write_all(fd, std::string(1, release == c.at_release && lists == 0 ? c.reply : '\1'));
                } else if (q.command == PRINTSRV_JOB_LIST) {
                    lists++;
                    write_all(fd, job_list({"", true, uint8_t(held_state), "", 0, 1, false}));
                } else {
                    ADD_FAILURE() << "command " << q.command;
                    break;
                }
            }
        client.join();
        EXPECT_EQ(result.load(), SUBMIT_UNCONFIRMED);
        EXPECT_GE(lists, 1) << "not settled by the host's list";
        EXPECT_EQ(releases_after_list, c.at_release ? 0 : 1);
        EXPECT_EQ(held_state, 0) << "left held";
        EXPECT_EQ(job_submit_notices(), std::vector<std::string>{});
        EXPECT_EQ(job_submit_under_way(), 0);
    }
    job_settle_tries = tries;
    job_settle_pause_ms = pause;
}

// The program quits while the release's reply is on its way: its printer may already have
// written the page, and the words say so.
TEST(JobSubmit, AQuitAfterTheReleaseSaysTheJobMayHavePrinted)
{
    const int tries = job_settle_tries, pause = job_settle_pause_ms;
    job_settle_tries = 1;
    job_settle_pause_ms = 0;
    job_submit_notices();
    PlayedHost host;
    SubmitRef s = job_submit_begin("127.0.0.9");
    std::atomic<bool> released{false}, over{false};
    std::thread client([&] {
        uint8_t record[PRINTSRV_JOB_SIZE] = {};
        job_submit_run(s, host.link(), record);
        EXPECT_TRUE(job_submit_wait(30000));
        over = true;
    });
    std::thread quit([&] {
        while (!released.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        job_submit_quit(100, [](std::function<void()> work) { work(); });
    });
    for (int fd; (fd = host.next([&] { return over.load(); })) >= 0; close(fd))
        for (Request q; (q = read_request(fd)).command >= 0;) {
            if (q.command == PRINTSRV_NEW_JOB_ID) {
                write_all(fd, std::string(KEY, sizeof KEY));
            } else if (q.command == PRINTSRV_PUT_SPOOL && q.record[REC_STATE] == 5) {
                write_all(fd, "\1");
            } else if (q.command == PRINTSRV_PUT_SPOOL) {
                // The host took the release; its reply does not come before the quit is over.
                released = true;
                quit.join();
                break;
            } else {
                break; // the host stopped answering
            }
        }
    released = true;
    if (quit.joinable())
        quit.join();
    client.join();
    const std::vector<std::string> notices = job_submit_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("have printed"), std::string::npos) << notices[0];
    job_settle_tries = tries;
    job_settle_pause_ms = pause;
}


namespace {

// A job list of n other jobs, each keyed before KEY, as a host lists them.
std::string others_list(int n)
{
    std::string body;
    for (int i = 0; i < n; i++) {
        std::string rec(PRINTSRV_JOB_SIZE, '\0');
        char key[PRINTSRV_KEY_SIZE];
        snprintf(key, sizeof key, "1000000000%05u", unsigned(i) % 100000u);
        memcpy(&rec[REC_KEY], key, sizeof key);
        body += rec;
    }
    return u32(uint32_t(body.size())) + body;
}

} // namespace

// A host lists at most as many jobs as the wire allows: a list that long may lack a job it still
// has, so that nothing it lacks is taken as gone; one shorter is the whole queue. Asked after a
// no to a delete, and by the settling of an upload whose reply did not come.
TEST(JobSubmit, AJobAbsentFromAListAsLongAsTheWireAllowsIsNotTakenAsGone)
{
    const struct Case {
        int others;
        bool gone;
    } cases[] = {{0, true}, {PRINTSRV_LIST_JOBS - 1, true}, {PRINTSRV_LIST_JOBS, false}};
    const int tries = job_settle_tries, pause = job_settle_pause_ms;
    job_settle_tries = 3;
    job_settle_pause_ms = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.others);
        // A delete the host answered no to.
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        std::thread host([&] {
            EXPECT_EQ(read_request(sv[1]).command, PRINTSRV_CANCEL);
            write_all(sv[1], std::string(1, '\0'));
            EXPECT_EQ(read_request(sv[1]).command, PRINTSRV_JOB_LIST);
            write_all(sv[1], others_list(c.others));
        });
        EXPECT_EQ(printsrv_cancel_job_gone(sv[0], KEY, "P"), c.gone ? 1 : 0);
        host.join();
        close(sv[0]);
        close(sv[1]);

        // An upload whose reply was out of step, settled by the host's lists.
        job_submit_notices();
        PlayedHost played;
        SubmitRef s = job_submit_begin("127.0.0.9");
        std::atomic<int> gone{0};
        s->gone = [&] { gone++; };
        std::atomic<bool> over{false};
        std::thread client([&] {
            uint8_t record[PRINTSRV_JOB_SIZE] = {};
            EXPECT_EQ(job_submit_run(s, played.link(), record), SUBMIT_UNCONFIRMED);
            EXPECT_TRUE(job_submit_wait(30000));
            over = true;
        });
        int lists = 0, cancels = 0;
        for (int fd; (fd = played.next([&] { return over.load(); })) >= 0; close(fd))
            for (Request q; (q = read_request(fd)).command >= 0;) {
                if (q.command == PRINTSRV_NEW_JOB_ID) {
                    write_all(fd, std::string(KEY, sizeof KEY));
                } else if (q.command == PRINTSRV_PUT_SPOOL) {
                    write_all(fd, std::string(1, '\2'));
                } else if (q.command == PRINTSRV_JOB_LIST) {
                    lists++;
                    write_all(fd, others_list(c.others));
                } else if (q.command == PRINTSRV_CANCEL) {
                    cancels++;
                    write_all(fd, std::string(1, '\0'));
                } else {
                    ADD_FAILURE() << "command " << q.command;
                    break;
                }
            }
        client.join();
        EXPECT_GE(lists, 2);
        EXPECT_EQ(cancels, c.gone ? 1 : 0);
        EXPECT_EQ(gone.load(), c.gone ? 1 : 0) << "the pages' job taken as gone";
        job_submit_notices();
    }
    job_settle_tries = tries;
    job_settle_pause_ms = pause;
}
