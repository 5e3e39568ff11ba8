// A scripted print server on loopback for client tests: it accepts one connection, then
// reads and writes exactly what its script says and records every byte it received.
#pragma once
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct FakeStep {
    enum Kind { Expect, Send, Close, Stall, Trickle } kind;
    size_t count = 0;       // Expect: bytes to read; Trickle: bytes a piece
    std::string bytes;      // Send, Trickle
    int ms = 0;             // Stall; Trickle: pause after each piece
};

inline FakeStep expect(size_t n) { return {FakeStep::Expect, n, {}, 0}; }
inline FakeStep reply(std::string b) { return {FakeStep::Send, 0, std::move(b), 0}; }
inline FakeStep hang_up() { return {FakeStep::Close, 0, {}, 0}; }
inline FakeStep stall(int ms) { return {FakeStep::Stall, 0, {}, ms}; }
// Sends b in pieces of `piece` bytes with a pause of ms after each, until the client hangs up.
inline FakeStep trickle(std::string b, int ms, size_t piece = 1) { return {FakeStep::Trickle, piece, std::move(b), ms}; }

inline std::string u32le(uint32_t v)
{
    std::string s(4, 0);
    for (int i = 0; i < 4; i++)
        s[i] = char(v >> (8 * i));
    return s;
}

// The greeting of a client and the accepting answer.
inline std::vector<FakeStep> greeted(std::vector<FakeStep> rest, char answer = 1)
{
    std::vector<FakeStep> v{expect(4), reply(std::string(1, answer))};
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
}

class FakeServer {
public:
    // On 127.0.0.1 and a port of its own, or on a loopback address and port of the test's.
    explicit FakeServer(std::vector<FakeStep> script, const char *address = "127.0.0.1", int port = 0)
        : script_(std::move(script))
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        a.sin_port = htons(uint16_t(port));
        bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(listen_, 4);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(listen_);
    }
    int port() const { return port_; }
    // How many bytes the client has sent so far.
    size_t got() const { return got_.load(); }
    // What the client sent, once the script is done.
    const std::string &received()
    {
        if (thread_.joinable())
            thread_.join();
        return received_;
    }

private:
    // A busy machine may take its time to connect or send: waits long, but ends at once when
    // the server is destroyed.
    bool readable(int fd)
    {
        for (int waited = 0; waited < WAIT_MS && !stop_; waited += 50) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) == 1)
                return true;
        }
        return false;
    }

    void run()
    {
        if (!readable(listen_))
            return;
        int c = accept(listen_, nullptr, nullptr);
        if (c < 0)
            return;
        for (const FakeStep &st : script_) {
            if (st.kind == FakeStep::Expect) {
                std::string buf(st.count, 0);
                size_t got = 0;
                while (got < st.count && readable(c)) {
                    ssize_t r = recv(c, buf.data() + got, st.count - got, 0);
                    if (r <= 0)
                        break;
                    got += size_t(r);
                    got_ += size_t(r);
                }
                received_.append(buf.data(), got);
                if (got < st.count)
                    break;
            } else if (st.kind == FakeStep::Send) {
                if (send(c, st.bytes.data(), st.bytes.size(), MSG_NOSIGNAL) != ssize_t(st.bytes.size()))
                    break;
            } else if (st.kind == FakeStep::Trickle) {
                bool sent = true;
                for (size_t at = 0; sent && at < st.bytes.size() && !stop_; at += st.count) {
                    size_t n = std::min(st.count, st.bytes.size() - at);
                    sent = send(c, st.bytes.data() + at, n, MSG_NOSIGNAL) == ssize_t(n);
                    std::this_thread::sleep_for(std::chrono::milliseconds(st.ms));
                }
                if (!sent)
                    break;
            } else if (st.kind == FakeStep::Stall) {
                std::this_thread::sleep_for(std::chrono::milliseconds(st.ms));
            } else {
                break;
            }
        }
        close(c);
    }

    static constexpr int WAIT_MS = 60000;
    std::vector<FakeStep> script_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> got_{0};
    int listen_ = -1;
    int port_ = 0;
    std::string received_;
    std::thread thread_;
};
