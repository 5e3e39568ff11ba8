// A print host on loopback for the tests of both programs' queues and requests, over any number
// of connections: it lists its jobs and one profile ("Plain"), hands out a new key and takes
// puts (a key it does not hold is a new job), cancels and file deletes, keeping a log of the
// changes in the order it made them. Its manners, set while it runs:
// - hold() stops it as a stopped print server looks: what comes in is left unread, connection
//   by connection (also on a connection the client gave up on); release() lets it go on, and
//   it then serves the connections it held latest first, as a server whose threads run in any
//   order may. hold_uploads() holds so the uploads (command 3) alone.
// - lists(HOLD) makes a job-list reply when it is asked and holds it back until release();
//   lists(TRICKLE) sends it a byte every 50 ms. Either holds the requests after it on its
//   connection.
// - hang(MUTE): job changes are left unanswered and new connections are never read;
//   hang(BACKLOG): job changes are left unanswered and nothing more is accepted, its accept
//   queue filled, so a connect never completes. freeze(): nothing more is answered at all.
// - cut() closes every connection: the requests under way on them fail.
// - keep_on_cancel() answers a cancel no and keeps the job, as a host whose spool file cannot be
//   deleted does.
// - lose_cancel_reply() makes the next cancel delete the job and close its connection unanswered,
//   as a server stopped between the two does.
#pragma once
#include "libs/base/printsrv.h"
#include "varonte/printing/print_job.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

class TestHost {
public:
    enum Lists { ANSWER, HOLD, TRICKLE };
    enum Hang { MUTE, BACKLOG };

    TestHost(const char *addr, int port) : addr_(addr), port_(port)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = address();
        if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 16) != 0)
            ADD_FAILURE() << "test host " << addr << " not listening";
        thread_ = std::thread([this] { run(); });
    }
    ~TestHost()
    {
        stop_ = true;
        thread_.join();
        for (int f : fillers_)
            close(f);
        close(listener_);
    }
    TestHost(const TestHost &) = delete;
    TestHost &operator=(const TestHost &) = delete;

    void add_job(const PrintJobRecord &j)
    {
        std::lock_guard<std::mutex> g(lock_);
        jobs_.push_back(j);
    }
    void remove_job(const char *key)
    {
        std::lock_guard<std::mutex> g(lock_);
        std::erase_if(jobs_, [&](const PrintJobRecord &j) { return strcmp(j.key, key) == 0; });
    }
    std::vector<PrintJobRecord> jobs()
    {
        std::lock_guard<std::mutex> g(lock_);
        return jobs_;
    }
    // The changes made, in order: "put <key> <state>", "cancel <key>", "delete <path>".
    std::vector<std::string> log()
    {
        std::lock_guard<std::mutex> g(lock_);
        return log_;
    }
    int changes() { return int(log().size()); }

    // Stops taking requests: job changes only, or with lists every request.
    void hold(bool lists = false)
    {
        hold_lists_ = lists;
        held_ = true;
    }
    void hold_uploads()
    {
        hold_uploads_ = true;
        held_ = true;
    }
    // Serves what hold() left unread, sends the job lists held back, and answers at once from
    // now on.
    void release()
    {
        lists_ = ANSWER;
        release_ = true;
    }
    // Requests that came while held and wait to be served.
    int waiting() { return waiting_; }
    // Job lists asked while held (left unanswered when lists are held).
    int lists_asked() { return lists_asked_; }
    // New job keys handed out (command 5).
    int keys_asked() { return keys_asked_; }

    // How a job list asked from now on is answered.
    void lists(Lists how) { lists_ = how; }
    // Job-list replies asked for and not yet sent whole.
    int lists_stuck() { return stuck_; }

    void hang(Hang how)
    {
        hold();
        if (how == BACKLOG) {
            accepting_ = false;
            while (!idle_ && !stop_) // the thread's poll no longer watches the listener
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            fill_backlog();
        }
        mute_new_ = how == MUTE;
    }
    void freeze()
    {
        hang(MUTE);
        hold(true);
    }
    void keep_on_cancel(bool on = true) { keep_on_cancel_ = on; }
    void lose_cancel_reply() { lose_cancel_reply_ = true; }
    void cut()
    {
        cut_ = true;
        while (cut_ && !stop_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    struct Conn {
        int fd;
        std::string in, out;
        bool greeted = false, closed = false, mute = false;
        bool list_held = false, trickle = false; // a job-list reply in `out` waits
        int held = 0;                            // the order it was held in, 0 when served
    };

    sockaddr_in address() const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port_));
        inet_pton(AF_INET, addr_, &a.sin_addr);
        return a;
    }

    void fill_backlog()
    {
        // Connections the host never accepts, until one no longer completes.
        sockaddr_in a = address();
        for (int k = 0; k < 64; k++) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers_.push_back(s);
            if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                continue;
            pollfd p{s, POLLOUT, 0};
            if (poll(&p, 1, 300) != 1)
                return;
        }
        ADD_FAILURE() << "the accept queue of " << addr_ << " does not fill";
    }

    void run()
    {
        std::vector<Conn> conns;
        int held_count = 0;
        auto last_drip = std::chrono::steady_clock::now();
        while (!stop_) {
            if (cut_) {
                for (Conn &c : conns)
                    close(c.fd);
                conns.clear();
                held_count = 0;
                waiting_ = 0;
                cut_ = false;
            }
            if (release_.exchange(false)) {
                held_ = false;
                hold_uploads_ = false;
                for (Conn &c : conns)
                    if (c.list_held) {
                        c.list_held = false;
                        flush(c);
                    }
                // Latest held first.
                for (int n = held_count; n > 0; n--)
                    for (Conn &c : conns)
                        if (c.held == n) {
                            c.held = 0;
                            serve(c, &held_count);
                        }
                held_count = 0;
                waiting_ = 0;
            }
            const bool watch = accepting_;
            idle_ = !watch;
            std::vector<pollfd> fds;
            if (watch)
                fds.push_back({listener_, POLLIN, 0});
            for (Conn &c : conns)
                fds.push_back({c.fd, short(c.closed || c.mute || c.held ? 0 : POLLIN), 0});
            if (poll(fds.data(), fds.size(), 20) > 0) {
                size_t k = 0;
                if (watch && (fds[k++].revents & POLLIN)) {
                    int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) {
                        Conn n{c, {}, {}};
                        n.mute = mute_new_;
                        conns.push_back(n);
                    }
                }
                for (size_t i = 0; k < fds.size(); i++, k++) {
                    if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    char buf[4096];
                    ssize_t r = recv(conns[i].fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (r > 0)
                        conns[i].in.append(buf, size_t(r));
                    else if (r == 0 || (errno != EAGAIN && errno != EINTR))
                        conns[i].closed = true; // by the client: what came before stays to be served
                }
            }
            const bool drip = std::chrono::steady_clock::now() - last_drip >= std::chrono::milliseconds(50);
            if (drip)
                last_drip = std::chrono::steady_clock::now();
            int stuck = 0;
            for (Conn &c : conns) {
                if (c.trickle && drip) {
                    send_all(c, c.out.substr(0, 1));
                    c.out.erase(0, 1);
                    c.trickle = !c.out.empty();
                }
                serve(c, &held_count);
                stuck += c.list_held || c.trickle;
            }
            stuck_ = stuck;
        }
        for (Conn &c : conns)
            close(c.fd);
    }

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

    // Serves every whole request that has come, until one is to be held; a connection that
    // sends a code not spoken here is closed.
    void serve(Conn &c, int *held_count)
    {
        for (;;) {
            if (c.mute || c.held || c.list_held || c.trickle)
                return;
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
            const int code = uint8_t(c.in[3]);
            size_t need = 4;
            if (code == PRINTSRV_PROFILE_LIST)
                need += PRINTSRV_LIST_KEY_SIZE;
            else if (code == PRINTSRV_CANCEL)
                need += PRINTSRV_KEY_SIZE;
            else if (code == PRINTSRV_DELETE_FILE)
                need += PRINTSRV_PATH_SIZE;
            else if (code == PRINTSRV_PUT_SPOOL) {
                if (c.in.size() < 4 + PRINTSRV_KEY_SIZE + 4)
                    return;
                uint32_t n;
                memcpy(&n, c.in.data() + 4 + PRINTSRV_KEY_SIZE, 4);
                need += PRINTSRV_KEY_SIZE + 4 + n;
            } else if (code != PRINTSRV_JOB_LIST && code != PRINTSRV_NEW_JOB_ID) {
                c.mute = true; // not spoken here
                shutdown(c.fd, SHUT_RDWR);
                return;
            }
            if (c.in.size() < need)
                return;
            const bool list = code == PRINTSRV_JOB_LIST || code == PRINTSRV_PROFILE_LIST;
            if (code == PRINTSRV_JOB_LIST && held_)
                lists_asked_++;
            if (held_ && (hold_uploads_ ? code == PRINTSRV_PUT_SPOOL : !list || hold_lists_)) {
                c.held = ++*held_count;
                waiting_++;
                return;
            }
            const std::string req = c.in.substr(0, need);
            c.in.erase(0, need);
            answer(c, code, req);
        }
    }

    void answer(Conn &c, int code, const std::string &req)
    {
        if (code == PRINTSRV_JOB_LIST) {
            std::string body;
            for (const PrintJobRecord &j : jobs()) {
                uint8_t rec[JOB_RECORD_SIZE];
                job_record_write(&j, rec);
                body.append(reinterpret_cast<char *>(rec), sizeof rec);
            }
            c.out = u32(uint32_t(body.size())) + body;
            c.list_held = lists_ == HOLD;
            c.trickle = lists_ == TRICKLE;
            if (!c.list_held && !c.trickle)
                flush(c);
            return;
        }
        if (code == PRINTSRV_PROFILE_LIST) {
            std::string e(PRINTSRV_DIR_ENTRY_SIZE, '\0');
            e.replace(0, 5, "Plain");
            send_all(c, u32(1) + e);
            return;
        }
        std::string key(req.data() + 4, strnlen(req.data() + 4, std::min<size_t>(req.size() - 4, PRINTSRV_KEY_SIZE)));
        std::lock_guard<std::mutex> g(lock_);
        if (code == PRINTSRV_NEW_JOB_ID) {
            keys_asked_++;
            send_all(c, std::string("100000000000099", 16));
        } else if (code == PRINTSRV_PUT_SPOOL) {
            PrintJobRecord r;
            bool read = job_record_read(reinterpret_cast<const uint8_t *>(req.data()) + 4 + PRINTSRV_KEY_SIZE + 4,
                                        req.size() - 4 - PRINTSRV_KEY_SIZE - 4, &r) == 1;
            bool found = false;
            if (read)
                for (PrintJobRecord &j : jobs_)
                    if (key == j.key)
                        j = r, found = true;
            if (read && !found)
                jobs_.push_back(r);
            log_.push_back("put " + key + " " + std::to_string(read ? int(r.state) : -1));
            send_all(c, std::string(1, read ? '\1' : '\0'));
        } else if (code == PRINTSRV_CANCEL) {
            size_t before = jobs_.size();
            if (!keep_on_cancel_)
                std::erase_if(jobs_, [&](const PrintJobRecord &j) { return key == j.key; });
            log_.push_back("cancel " + key);
            if (lose_cancel_reply_.exchange(false)) {
                c.mute = true;
                shutdown(c.fd, SHUT_RDWR);
                return;
            }
            send_all(c, std::string(1, jobs_.size() < before ? '\1' : '\0'));
        } else {
            log_.push_back("delete " + std::string(req.data() + 4, strnlen(req.data() + 4, req.size() - 4)));
            send_all(c, std::string(1, '\1'));
        }
    }

    const char *addr_;
    int port_;
    int listener_ = -1;
    std::vector<int> fillers_;
    std::atomic<bool> stop_{false}, held_{false}, hold_lists_{false}, hold_uploads_{false}, release_{false}, cut_{false};
    std::atomic<bool> accepting_{true}, idle_{false}, mute_new_{false}, keep_on_cancel_{false}, lose_cancel_reply_{false};
    std::atomic<Lists> lists_{ANSWER};
    std::atomic<int> waiting_{0}, lists_asked_{0}, stuck_{0}, keys_asked_{0};
    std::mutex lock_;
    std::vector<PrintJobRecord> jobs_;
    std::vector<std::string> log_;
    std::thread thread_;
};
