// A print host seen through a gate on loopback: every connection to listen:port goes on to
// host:port, and the host's replies can be held back from a chosen command on, the requests
// still delivered (a host whose answers are stuck on the way), then let go, never, or lost with
// their connection; or a connection can be cut at a chosen command, its request never delivered.
#pragma once
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class ReplyGate {
public:
    ReplyGate(const char *listen_addr, const char *host_addr, int port) : host_(host_addr), port_(port)
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = address(listen_addr);
        ok_ = bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(listen_, 16) == 0;
        thread_ = std::thread([this] { run(); });
    }
    ~ReplyGate()
    {
        stop_ = true;
        thread_.join();
        for (Pair &p : pairs_) {
            close(p.client);
            close(p.host);
        }
        close(listen_);
    }
    bool listening() const { return ok_; }
    // From the next request of command on (after the next `pass` of them), a connection's
    // replies are held.
    void hold(int command, int pass = 0)
    {
        std::lock_guard<std::mutex> g(lock_);
        holding_.insert(command);
        passing_[command] = pass;
        newer_than_.erase(command);
    }
    // As hold, on the connections made from now on only: those a client keeps open from before
    // are answered.
    void hold_new(int command)
    {
        std::lock_guard<std::mutex> g(lock_);
        holding_.insert(command);
        passing_[command] = 0;
        newer_than_[command] = accepted_;
    }
    // From the next request of command on, the connection is closed instead of the request
    // going on: the host never sees it.
    void cut(int command)
    {
        std::lock_guard<std::mutex> g(lock_);
        cutting_.insert(command);
    }
    // The next connection held at command loses it once the host's reply came: the connection is
    // closed unanswered, as a client's wait for a host that never answers ends. Only the request
    // held so fails; command stays held for the others.
    void hang_up(int command)
    {
        std::lock_guard<std::mutex> g(lock_);
        hanging_[command]++;
    }
    // Replies held for command go on; it is no longer held.
    void release(int command)
    {
        std::lock_guard<std::mutex> g(lock_);
        holding_.erase(command);
    }
    // Requests of command delivered to the host so far.
    int seen(int command)
    {
        std::lock_guard<std::mutex> g(lock_);
        return command >= 0 && command < 256 ? seen_[command] : 0;
    }

private:
    struct Pair {
        int client = -1, host = -1;
        int serial = 0;    // the order it was accepted in, from 1
        int held_by = -1;  // the command whose replies are held, -1 none
        std::string held;  // replies kept back
        std::string tail;  // the last bytes from the client, for a header cut in two
    };

    sockaddr_in address(const char *text) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port_));
        inet_pton(AF_INET, text, &a.sin_addr);
        return a;
    }

    static bool send_all(int fd, const char *p, size_t n)
    {
        while (n) {
            ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    }

    // Requests begin "KVT" and the command byte. False when the connection is to be cut.
    bool scan(Pair &p, const char *data, size_t n)
    {
        bool cut = false;
        std::string s = p.tail + std::string(data, n);
        std::lock_guard<std::mutex> g(lock_);
        for (size_t at = s.find("KVT"); at != std::string::npos && at + 3 < s.size(); at = s.find("KVT", at + 1)) {
            if (at + 4 <= p.tail.size())
                continue; // counted with the earlier bytes
            const int command = uint8_t(s[at + 3]);
            if (cutting_.count(command)) {
                cut = true;
                continue;
            }
            seen_[command]++;
            if (p.held_by < 0 && holding_.count(command) &&
                (!newer_than_.count(command) || p.serial > newer_than_[command]) && passing_[command]-- <= 0)
                p.held_by = command;
        }
        p.tail = s.size() > 3 ? s.substr(s.size() - 3) : s;
        return !cut;
    }

    void run()
    {
        char buf[16384];
        while (!stop_) {
            // Replies no longer held go on; a held one whose connection is to be lost goes with it.
            {
                std::lock_guard<std::mutex> g(lock_);
                for (Pair &p : pairs_)
                    if (p.held_by >= 0 && !p.held.empty() && hanging_[p.held_by] > 0) {
                        hanging_[p.held_by]--;
                        p.held_by = -1;
                        p.held.clear();
                        shutdown(p.client, SHUT_RDWR);
                    } else if (p.held_by >= 0 && !holding_.count(p.held_by)) {
                        p.held_by = -1;
                        send_all(p.client, p.held.data(), p.held.size());
                        p.held.clear();
                    }
            }
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            for (const Pair &p : pairs_) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.host, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 10) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                int h = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a = address(host_.c_str());
                if (c >= 0 && connect(h, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
                    Pair p;
                    p.client = c;
                    p.host = h;
                    std::lock_guard<std::mutex> g(lock_);
                    p.serial = ++accepted_;
                    pairs_.push_back(std::move(p));
                } else {
                    if (c >= 0)
                        close(c);
                    close(h);
                }
            }
            std::vector<size_t> ended;
            const size_t polled = (fds.size() - 1) / 2; // a pair accepted now waits for the next round
            for (size_t i = 0; i < polled; i++) {
                Pair &p = pairs_[i];
                bool gone = false;
                if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t n = recv(p.client, buf, sizeof buf, 0);
                    if (n <= 0) {
                        gone = true;
                    } else {
                        gone = !scan(p, buf, size_t(n)) || !send_all(p.host, buf, size_t(n));
                    }
                }
                if (!gone && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    ssize_t n = recv(p.host, buf, sizeof buf, 0);
                    std::lock_guard<std::mutex> g(lock_);
                    if (n <= 0)
                        gone = p.held_by < 0; // a held connection stays to the client's end
                    else if (p.held_by >= 0)
                        p.held.append(buf, size_t(n));
                    else
                        gone = !send_all(p.client, buf, size_t(n));
                    if (n <= 0 && !gone) {
                        close(p.host);
                        p.host = -1;
                    }
                }
                if (gone)
                    ended.push_back(i);
            }
            for (size_t k = ended.size(); k-- > 0;) {
                Pair &p = pairs_[ended[k]];
                close(p.client);
                if (p.host >= 0)
                    close(p.host);
                pairs_.erase(pairs_.begin() + long(ended[k]));
            }
        }
    }

    std::string host_;
    int port_;
    int listen_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::set<int> holding_, cutting_;
    std::map<int, int> passing_, hanging_, newer_than_;
    int accepted_ = 0;
    int seen_[256] = {};
    std::vector<Pair> pairs_;
    std::thread thread_;
};
