// A print host on a loopback address whose job lists can be held back or trickled, over any
// number of connections: it lists its jobs, answers profile lists empty, and takes holds,
// releases and cancels. Shared by the tests of both programs' queues.
#pragma once
#include "libs/base/printsrv.h"
#include "varonte/printing/print_job.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Plays a print host for the queue tests on one background thread, which polls the listener and
// every connection and answers whatever requests have arrived whole. Tests steer it from their own
// thread: the atomic flags ask for a release, a cut or another way of answering lists, and the
// loop picks them up on its next pass. The job table is shared under lock_, so a test can add jobs
// and see what holds, releases and cancels did to them. A job list that is held or trickling stays
// in its connection's out buffer and blocks only that connection.
class SlowListHost {
public:
    // How a job list asked from now on is answered: at once; held back (as it was when asked)
    // until release(); or one byte at a time, every 50 ms, for as long as the host runs.
    enum Lists { ANSWER, HOLD, TRICKLE };

    SlowListHost(const char *addr, int port)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Lets a later host bind the same port while old connections linger in TIME_WAIT.
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, addr, &a.sin_addr);
        if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 8) != 0)
            ADD_FAILURE() << "slow host " << addr << " not listening";
        // Started last, once the listener is ready for the loop to poll.
        thread_ = std::thread([this] { run(); });
    }
    ~SlowListHost()
    {
        // The loop looks at the flag at least about every 20 ms. The listener is closed after the
        // join because the loop polls it until then.
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    void add_job(const PrintJobRecord &j)
    {
        std::lock_guard<std::mutex> g(lock_);
        jobs_.push_back(j);
    }
    // Returns a copy, so the caller can look through it while the loop goes on changing the table.
    std::vector<PrintJobRecord> jobs()
    {
        std::lock_guard<std::mutex> g(lock_);
        return jobs_;
    }
    void lists(Lists how) { how_ = how; }
    // Job-list replies asked for and not yet sent whole.
    int lists_stuck() { return stuck_; }
    // Sends the replies held back and answers at once from now on.
    void release()
    {
        // Set before release_: the other way round, a list asked for just after the loop had acted
        // on the release could still be held, with nothing left to free it.
        how_ = ANSWER;
        release_ = true;
    }
    // Closes every connection: the requests under way on them fail.
    void cut()
    {
        // The loop clears the flag after closing the connections, so on return they are really
        // gone. A host that is stopping ends the wait too.
        cut_ = true;
        while (cut_ && !stop_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    // in gathers bytes until a request is whole, and out keeps a list reply not yet sent. An fd of
    // -1 marks a closed connection, whose entry stays in place.
    struct Conn {
        int fd;
        std::string in, out;
        bool greeted = false, held = false, trickle = false;
    };

    void run()
    {
        std::vector<Conn> conns;
        auto last_drip = std::chrono::steady_clock::now();
        while (!stop_) {
            if (cut_) {
                for (Conn &c : conns)
                    if (c.fd >= 0)
                        close(c.fd);
                conns.clear();
                cut_ = false;
            }
            if (release_) {
                release_ = false;
                // Only held replies are sent here; one that is trickling keeps its pace.
                for (Conn &c : conns)
                    if (c.held) {
                        c.held = false;
                        flush(c);
                    }
            }
            // Entry 0 is the listener and entry i + 1 belongs to conns[i]. poll() skips the
            // negative descriptors of closed connections.
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (Conn &c : conns)
                fds.push_back({c.fd, POLLIN, 0});
            // The time limit lets the flags and the trickle move on when no client sends anything.
            poll(fds.data(), fds.size(), 20);
            if (fds[0].revents & POLLIN) {
                int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    conns.push_back({c, {}, {}});
            }
            // Bounded by fds and not by conns, because a connection accepted just above has no
            // poll entry until the next pass.
            for (size_t i = 0; i + 1 < fds.size(); i++) {
                Conn &c = conns[i];
                if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buf[4096];
                ssize_t r = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (r > 0) {
                    c.in.append(buf, size_t(r));
                } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                    close(c.fd); // closed by the client: left idle
                    c.fd = -1;
                }
            }
            const bool drip = std::chrono::steady_clock::now() - last_drip >= std::chrono::milliseconds(50);
            if (drip)
                last_drip = std::chrono::steady_clock::now();
            int stuck = 0;
            for (Conn &c : conns) {
                // One byte per tick: the list of a single job, 4 + 1248 bytes, would take a little
                // over a minute. Once out is empty the connection answers requests again.
                if (c.trickle && drip && !c.out.empty()) {
                    send_all(c, c.out.substr(0, 1));
                    c.out.erase(0, 1);
                    c.trickle = !c.out.empty();
                }
                // Called on every pass, not only after new bytes, since requests may have queued
                // up behind a reply that has just been sent.
                serve(c);
                stuck += c.held || c.trickle;
            }
            stuck_ = stuck;
        }
        for (Conn &c : conns)
            if (c.fd >= 0)
                close(c.fd);
    }

    // A client that has gone away must not end the test process with SIGPIPE, and a failed send is
    // ignored.
    void send_all(Conn &c, const std::string &b) { (void)!send(c.fd, b.data(), b.size(), MSG_NOSIGNAL); }

    void flush(Conn &c)
    {
        send_all(c, c.out);
        c.out.clear();
    }

    static std::string u32(uint32_t v)
    {
        std::string s(4, 0);
        memcpy(s.data(), &v, 4); // the client's order: this machine's
        return s;
    }

    // Answers the whole requests that have come, in order; a reply held back or trickling
    // holds the requests after it on its connection.
    void serve(Conn &c)
    {
        for (;;) {
            if (c.held || c.trickle || c.fd < 0)
                return;
            // The first four bytes of a connection are its greeting: they are dropped without a
            // check and answered with a single byte 1.
            if (!c.greeted) {
                if (c.in.size() < 4)
                    return;
                c.in.erase(0, 4);
                c.greeted = true;
                send_all(c, std::string(1, '\1'));
                continue;
            }
            if (c.in.size() < 4)
                return;
            // Each request starts with four bytes, the last of which is its code. need then grows
            // by what that code carries.
            const int code = uint8_t(c.in[3]);
            size_t need = 4;
            if (code == PRINTSRV_PROFILE_LIST)
                need += PRINTSRV_LIST_KEY_SIZE;
            else if (code == PRINTSRV_CANCEL)
                need += PRINTSRV_KEY_SIZE;
            else if (code == PRINTSRV_PUT_SPOOL) {
                // The length of the record stands after the key, so the full size isn't known
                // until these bytes are in.
                if (c.in.size() < 4 + PRINTSRV_KEY_SIZE + 4)
                    return;
                uint32_t n;
                memcpy(&n, c.in.data() + 4 + PRINTSRV_KEY_SIZE, 4);
                need += PRINTSRV_KEY_SIZE + 4 + n;
            }
            if (c.in.size() < need)
                return;
            const std::string req = c.in.substr(0, need);
            c.in.erase(0, need);
            // The key ends at its first zero byte or after 16 bytes. A job-list request has no
            // body, which leaves it empty.
            const std::string key(req.data() + 4, strnlen(req.data() + 4, std::min<size_t>(need - 4, 16)));
            std::lock_guard<std::mutex> g(lock_);
            if (code == PRINTSRV_JOB_LIST) {
                std::string body;
                for (const PrintJobRecord &j : jobs_) {
                    uint8_t rec[JOB_RECORD_SIZE];
                    job_record_write(&j, rec);
                    body.append(reinterpret_cast<char *>(rec), sizeof rec);
                }
                // The reply is fixed when the list is asked for: jobs added while it is held don't
                // appear in it.
                c.out = u32(uint32_t(body.size())) + body;
                c.held = how_ == HOLD;
                c.trickle = how_ == TRICKLE;
                if (!c.held && !c.trickle)
                    flush(c);
            } else if (code == PRINTSRV_PROFILE_LIST) {
                send_all(c, u32(0));
            } else if (code == PRINTSRV_PUT_SPOOL) {
                PrintJobRecord r;
                bool found = false;
                // A record that can't be read, or whose key matches no job, is answered with 0 and
                // changes nothing. Otherwise the job is replaced whole, which is how holds and
                // releases take effect.
                if (job_record_read(reinterpret_cast<const uint8_t *>(req.data()) + 4 + PRINTSRV_KEY_SIZE + 4,
                                    req.size() - 4 - PRINTSRV_KEY_SIZE - 4, &r) == 1)
                    for (PrintJobRecord &j : jobs_)
                        if (key == j.key)
                            j = r, found = true;
                send_all(c, std::string(1, found ? '\1' : '\0'));
            } else if (code == PRINTSRV_CANCEL) {
                size_t before = jobs_.size();
                std::erase_if(jobs_, [&](const PrintJobRecord &j) { return key == j.key; });
                send_all(c, std::string(1, jobs_.size() < before ? '\1' : '\0'));
            } else {
                // The length of an unknown request can't be told, so there is no way to find where
                // the next one starts.
                close(c.fd); // not spoken here
                c.fd = -1;
                return;
            }
        }
    }

    int listener_ = -1;
    // Set by the test's thread; release_ and cut_ are cleared again by the loop once it has acted
    // on them.
    std::atomic<bool> stop_{false}, release_{false}, cut_{false};
    std::atomic<Lists> how_{ANSWER};
    std::atomic<int> stuck_{0};
    std::mutex lock_;
    std::vector<PrintJobRecord> jobs_;
    std::thread thread_;
};
