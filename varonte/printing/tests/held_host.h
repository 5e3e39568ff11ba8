// A print host on loopback for the job actions' tests, over any number of connections: it lists
// its jobs and one profile, and takes holds, releases (command 3), cancels and file deletes,
// keeping a log of the changes in the order it made them. hold() stops it as a stopped print
// server looks: what comes in is left unread, connection by connection (also on a connection
// the client gave up on); release() lets it go on, and it then serves the connections it held
// latest first, as a server whose threads run in any order may.
#pragma once
#include "libs/base/printsrv.h"
#include "varonte/printing/print_job.h"

#include <arpa/inet.h>
#include <atomic>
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

class HeldHost {
public:
    HeldHost(const char *addr, int port) : addr_(addr)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, addr, &a.sin_addr);
        if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 16) != 0)
            ADD_FAILURE() << "held host " << addr << " not listening";
        thread_ = std::thread([this] { run(); });
    }
    ~HeldHost()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    void add_job(const PrintJobRecord &j)
    {
        std::lock_guard<std::mutex> g(lock_);
        jobs_.push_back(j);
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
    // Stops taking requests: job changes only, or with lists every request.
    void hold(bool lists = false)
    {
        hold_lists_ = lists;
        held_ = true;
    }
    void release() { release_ = true; }
    // Requests that came while held and wait to be served.
    int waiting() { return waiting_; }
    // Job lists asked while held (left unanswered when lists are held).
    int lists_asked() { return lists_asked_; }
    // New job keys handed out (command 5).
    int keys_asked() { return keys_asked_; }

private:
    struct Conn {
        int fd;
        std::string in;
        bool greeted = false, closed = false;
        int held = 0; // the order it was held in, 0 when served
    };

    void run()
    {
        std::vector<Conn> conns;
        int held_count = 0;
        while (!stop_) {
            if (release_.exchange(false)) {
                held_ = false;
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
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (Conn &c : conns)
                fds.push_back({c.fd, short(c.closed || c.held ? 0 : POLLIN), 0});
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    conns.push_back(Conn{c, {}, false, false, 0});
            }
            for (size_t i = 0; i + 1 < fds.size() && i < conns.size(); i++) {
                if (!(fds[i + 1].revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[4096];
                ssize_t r = recv(conns[i].fd, buf, sizeof buf, 0);
                if (r <= 0) {
                    conns[i].closed = true; // what came before stays to be served
                    continue;
                }
                conns[i].in.append(buf, size_t(r));
                serve(conns[i], &held_count);
            }
        }
        for (Conn &c : conns)
            close(c.fd);
    }

    void send_all(Conn &c, const std::string &b) { (void)!send(c.fd, b.data(), b.size(), MSG_NOSIGNAL); }

    static std::string u32(uint32_t v)
    {
        std::string s(4, 0);
        memcpy(s.data(), &v, 4); // the client's order: this machine's
        return s;
    }

    // Serves every whole request that has come, until one is to be held.
    void serve(Conn &c, int *held_count)
    {
        for (;;) {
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
            int code = uint8_t(c.in[3]);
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
            }
            if (c.in.size() < need)
                return;
            const bool list = code == PRINTSRV_JOB_LIST || code == PRINTSRV_PROFILE_LIST;
            if (code == PRINTSRV_JOB_LIST && held_)
                lists_asked_++;
            if (held_ && (!list || hold_lists_)) {
                c.held = ++*held_count;
                waiting_++;
                return;
            }
            std::string req = c.in.substr(0, need);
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
            send_all(c, u32(uint32_t(body.size())) + body);
            return;
        }
        if (code == PRINTSRV_PROFILE_LIST) {
            std::string e(PRINTSRV_DIR_ENTRY_SIZE, '\0');
            e.replace(0, 5, "Plain");
            send_all(c, u32(1) + e);
            return;
        }
        std::string key(req.data() + 4, strnlen(req.data() + 4, PRINTSRV_KEY_SIZE));
        std::lock_guard<std::mutex> g(lock_);
        if (code == PRINTSRV_NEW_JOB_ID) {
            keys_asked_++;
            send_all(c, std::string("100000000000099", 16));
        } else if (code == PRINTSRV_PUT_SPOOL) {
            PrintJobRecord r;
            bool found = false;
            if (job_record_read(reinterpret_cast<const uint8_t *>(req.data()) + 4 + PRINTSRV_KEY_SIZE + 4,
                                req.size() - 4 - PRINTSRV_KEY_SIZE - 4, &r) == 1)
                for (PrintJobRecord &j : jobs_)
                    if (key == j.key)
                        j = r, found = true;
            log_.push_back("put " + key + " " + std::to_string(int(r.state)));
            send_all(c, std::string(1, found ? '\1' : '\0'));
        } else if (code == PRINTSRV_CANCEL) {
            size_t before = jobs_.size();
            std::erase_if(jobs_, [&](const PrintJobRecord &j) { return key == j.key; });
            log_.push_back("cancel " + key);
            send_all(c, std::string(1, jobs_.size() < before ? '\1' : '\0'));
        } else {
            log_.push_back("delete " + std::string(req.data() + 4, strnlen(req.data() + 4, req.size() - 4)));
            send_all(c, std::string(1, '\1'));
        }
    }

    const char *addr_;
    int listener_ = -1;
    std::atomic<bool> stop_{false}, held_{false}, hold_lists_{false}, release_{false};
    std::atomic<int> waiting_{0}, lists_asked_{0}, keys_asked_{0};
    std::mutex lock_;
    std::vector<PrintJobRecord> jobs_;
    std::vector<std::string> log_;
    std::thread thread_;
};
