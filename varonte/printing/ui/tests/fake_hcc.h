// A scripted head controller on loopback for the client's tests: it answers command blocks,
// echoes upload lines (or spoils one, or answers 0xFF), asks for updates, and records every
// block, line and column packet it receives. Every wait is bounded. Its threads serve while
// the test runs: the script is atomic, and the records are read under the lock (seen()).
#pragma once
#include "varonte/printing/ui/hcc.h"
#include "platform/registry/registry.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Two listeners on loopback, one thread each: the control thread answers command blocks and takes
// upload lines, the data thread takes column packets. The constructor publishes the ports in the
// registry, so the object must exist before the client connects. What a request brings is recorded
// before it is answered, so a client that has its reply finds the matching entry in the records.
class FakeHcc {
  public:
    // Script.
    std::atomic<int> version{112514005};
    // Tenths, signed: GET_INFO carries it as one byte, so -12 goes out as 244 and the client has
    // to read it back as -1.2.
    std::atomic<int8_t> voltage_x10{15};
    std::atomic<int> temperature{3250};    // hundredths of a degree
    std::atomic<bool> silent{false};       // accept, never answer
    std::atomic<int> trickle_ms{0};        // > 0: replies sent a byte at a time, this pause after each
    // Counted from 0 on each control connection, not per upload; the byte changed is the one
    // before the LF.
    std::atomic<int> spoil_echo{-1};       // line whose echo differs in its last byte
    std::atomic<int> refuse_echo{-1};      // line whose echo begins with 0xFF
    // Compared with the packets since the connection opened or the last complete image ended,
    // whichever is later; -1 never matches, as that count is at least 1.
    std::atomic<int> close_data_after{-1}; // data connection closed after this many packets
    std::atomic<int> end_reply{1};

    // Under the lock: the replies to GET_INFO (set_info_word2) and the records (seen()).
    std::mutex lock;
    // A word 2 of 0 makes the client start an update, so {0} scripts one update and a normal
    // connection after it.
    std::deque<int> info_word2; // GET_INFO replies' word 2 in turn; 1 once they run out
    std::vector<HccCommand> blocks;
    std::vector<std::string> lines;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> waveform;
    int control_connections = 0;

    int control_port = 0, data_port = 0;

    // Both sockets listen before the threads start, so an early connection waits in the backlog
    // and is not refused.
    FakeHcc()
    {
        control_ = listen_on(&control_port);
        data_ = listen_on(&data_port);
        reg_set_string("HCCAddress", "127.0.0.1");
        reg_set_dword("HCCControlPort", uint32_t(control_port));
        reg_set_dword("HCCDataPort", uint32_t(data_port));
        control_thread_ = std::thread([this] { serve(control_, true); });
        data_thread_ = std::thread([this] { serve(data_, false); });
    }
    ~FakeHcc()
    {
        // Each loop looks at the flag at least every 50 ms or between trickled bytes. The sockets
        // are closed after the joins, so that no thread polls a descriptor already closed.
        stop_ = true;
        control_thread_.join();
        data_thread_.join();
        close(control_);
        close(data_);
    }
    void set_info_word2(std::deque<int> words)
    {
        std::lock_guard<std::mutex> hold(lock);
        info_word2 = std::move(words);
    }
    // A copy of one record, e.g. seen(&FakeHcc::packets).
    template <class T> T seen(T FakeHcc::*record)
    {
        std::lock_guard<std::mutex> hold(lock);
        return this->*record;
    }
    // Word 0 of every block in order of arrival, over all control connections.
    std::vector<int> codes()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<int> v;
        for (const HccCommand &c : blocks)
            v.push_back(c.word[0]);
        return v;
    }

  private:
    int control_, data_;
    std::atomic<bool> stop_{false};
    std::thread control_thread_, data_thread_;
    std::atomic<int> job_width_{0}; // set on the control connection, read on the data one

    // Binds to port 0, so the kernel picks a free port and tests running side by side do not
    // collide; getsockname then reads back which one it was.
    static int listen_on(int *port)
    {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(s, 4);
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
        *port = ntohs(a.sin_port);
        return s;
    }
    // Waits in slices of 50 ms so that stop_ is noticed on an idle connection. False when the peer
    // closes, an error comes or the test stops before n bytes are in; a partial block is then
    // dropped.
    bool read_all(int c, void *p, size_t n)
    {
        auto *b = static_cast<uint8_t *>(p);
        size_t got = 0;
        while (got < n && !stop_) {
            pollfd f = {c, POLLIN, 0};
            if (poll(&f, 1, 50) <= 0)
                continue;
            ssize_t r = recv(c, b + got, n - got, 0);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        return got == n;
    }
    // Without MSG_NOSIGNAL a client that has hung up would end the whole test program with
    // SIGPIPE. The result is ignored, as the next read finds the closed connection.
    static void write_all(int c, const void *p, size_t n) { (void)!send(c, p, n, MSG_NOSIGNAL); }
    void reply(int c, const HccCommand &r)
    {
        uint8_t out[HCC_BLOCK_BYTES];
        hcc_command_write(&r, out);
        if (trickle_ms <= 0) {
            write_all(c, out, sizeof out);
            return;
        }
        for (size_t i = 0; i < sizeof out && !stop_; i++) {
            if (send(c, out + i, 1, MSG_NOSIGNAL) != 1)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(trickle_ms));
        }
    }
    // Reads a byte at a time so that nothing after the LF is taken: the next line or command block
    // stays in the socket. The LF is kept in the line.
    bool read_line(int c, std::string *line)
    {
        line->clear();
        for (uint8_t b; read_all(c, &b, 1);) {
            line->push_back(char(b));
            if (b == '\n')
                return true;
        }
        return false;
    }
    // One connection at a time per listener; another waits in the backlog until the current one is
    // closed. Polling first keeps accept from blocking past stop_.
    void serve(int listener, bool control)
    {
        while (!stop_) {
            pollfd f = {listener, POLLIN, 0};
            if (poll(&f, 1, 50) <= 0)
                continue;
            int c = accept(listener, nullptr, nullptr);
            if (c < 0)
                continue;
            if (control)
                serve_control(c);
            else
                serve_data(c);
            close(c);
        }
    }
    void serve_data(int c)
    {
        int n = 0;
        std::vector<uint8_t> p(HCC_PACKET_BYTES);
        while (read_all(c, p.data(), p.size())) {
            {
                std::lock_guard<std::mutex> hold(lock);
                packets.push_back(p);
            }
            // Tested before the width, so a close due on the last column wins over the reply.
            if (++n == close_data_after)
                return;
            // An image gets a single reply, after its last column, and the count restarts for the
            // next. Before any job header the width is 0, which n never equals here.
            if (n == job_width_) {
                HccCommand r = {};
                r.word[0] = 1;
                reply(c, r);
                n = 0;
            }
        }
    }
    void serve_control(int c)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            control_connections++;
        }
        uint8_t in[HCC_BLOCK_BYTES];
        int line_index = 0;
        while (read_all(c, in, sizeof in)) {
            HccCommand b, r = {};
            hcc_command_read(in, &b);
            {
                std::lock_guard<std::mutex> hold(lock);
                blocks.push_back(b);
            }
            // The block is already recorded, so a test can still see what was asked.
            if (silent)
                continue;
            r.word[0] = 1;
            switch (b.word[0]) {
            case HCC_BITSTREAM_VERSION: r.word[0] = version; break;
            case HCC_GET_INFO: {
                // Held for this case only and released before reply(), which may trickle for a
                // long time.
                std::lock_guard<std::mutex> hold(lock);
                r.word[2] = info_word2.empty() ? 1 : info_word2.front();
                if (!info_word2.empty())
                    info_word2.pop_front();
                r.word[3] = uint8_t(voltage_x10);
                break;
            }
            case HCC_READ_TEMPERATURE: r.word[0] = temperature; break;
            // Stored before the reply goes out, so a client that waits for it sends its columns
            // with the width in place.
            case HCC_JOB_HEADER: job_width_ = b.word[1]; break;
            case HCC_BITSTREAM_END: case HCC_FIRMWARE_END: r.word[0] = end_reply; break;
            default: break;
            }
            reply(c, r);
            // This command has two replies: one to the block, and one with word 0 = 7 once the
            // word 1 bytes of waveform are in.
            if (b.word[0] == HCC_LOAD_WAVEFORM) {
                std::vector<uint8_t> w(size_t(b.word[1]));
                if (!read_all(c, w.data(), w.size()))
                    return;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    waveform = w;
                }
                r.word[0] = 7;
                reply(c, r);
            }
            // The number of lines to follow stands in word 3 for a bitstream and in word 1 for
            // firmware.
            int count = b.word[0] == HCC_BITSTREAM_START ? b.word[3] : b.word[0] == HCC_FIRMWARE_START ? b.word[1] : 0;
            for (int i = 0; i < count; i++) {
                std::string line;
                if (!read_line(c, &line))
                    return;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    lines.push_back(line);
                }
                std::string echo = line;
                if (line_index == spoil_echo)
                    echo[echo.size() - 2] ^= 1;
                if (line_index == refuse_echo)
                    echo[0] = char(0xFF);
                line_index++;
                write_all(c, echo.data(), echo.size());
                // The index has already moved on, hence the - 1. After a bad echo the rest of the
                // upload is not awaited: the next bytes are read as a command block.
                if (line_index - 1 == spoil_echo || line_index - 1 == refuse_echo)
                    break;
            }
            // Returning makes serve() close the connection, so the client must connect again.
            if (b.word[0] == HCC_FIRMWARE_END)
                return; // the controller reboots
        }
    }
};
