// A print server on loopback for the job loop's tests: it greets, answers raster handovers
// with a page of its own (or a failure row) and records delete requests.
#pragma once
#include "libs/base/bytes.h"
#include "varonte/printing/print_job.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

// One thread serves one connection at a time. The lock covers only the two recorded lists; width
// and height are read without it, so set them before a client asks for a page.
class FakeRasterHost {
public:
    uint32_t width = 3, height = 4; // page answered; width 0: height is the failure row
    FakeRasterHost()
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port stays 0, so the system picks a free one and getsockname reads it back below.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(listen_, 8);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Clients find the server through this variable, so create the host before the code under
        // test looks it up.
        setenv("VARONTE_PRINTSRV_PORT", std::to_string(port_).c_str(), 1);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeRasterHost()
    {
        // The thread sees the flag after at most one 50 ms poll when idle. It is joined before the
        // socket closes because it still polls that descriptor.
        stop_ = true;
        thread_.join();
        close(listen_);
        unsetenv("VARONTE_PRINTSRV_PORT");
    }
    std::vector<std::string> deleted()
    {
        std::lock_guard<std::mutex> g(m_);
        return deleted_;
    }
    std::vector<std::string> pages() // image paths of the jobs asked for
    {
        std::lock_guard<std::mutex> g(m_);
        return pages_;
    }
    int port() const { return port_; }

private:
    int listen_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<std::string> deleted_, pages_;

    // A stream socket may deliver a message in pieces, so this reads on until n bytes are in. It
    // fails when the peer closes, on an error or after the receive timeout.
    static bool recv_n(int s, void *p, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            ssize_t r = recv(s, static_cast<char *>(p) + got, n - got, 0);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        return true;
    }
    static bool send_n(int s, const void *p, size_t n)
    {
        return send(s, p, n, MSG_NOSIGNAL) == ssize_t(n);
    }
    void run()
    {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // Without time limits a silent client would hold the thread, and with it the join in
            // the destructor, for good.
            timeval tv{5, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            serve(c);
            close(c);
        }
    }
    // After the greeting, the fourth byte of each header picks the request. Deletes may follow one
    // another on a connection; a raster request ends it, as does an unknown number.
    void serve(int c)
    {
        uint8_t hello[4], head[4], one = 1;
        if (!recv_n(c, hello, 4) || !send_n(c, &one, 1))
            return;
        while (recv_n(c, head, 4)) {
            if (head[3] == 7) {
                char path[512];
                if (!recv_n(c, path, sizeof path))
                    return;
                path[511] = 0;
                {
                    std::lock_guard<std::mutex> g(m_);
                    // Recorded before the answer goes out, so a client that has its reply can
                    // already find the path in deleted().
                    deleted_.push_back(path);
                }
                send_n(c, &one, 1);
            } else if (head[3] == 8) {
                uint8_t rec[1248 + 1 + 72 + 4];
                if (!recv_n(c, rec, sizeof rec))
                    return;
                // The last four of the 1325 bytes give the length of a profile that follows. It is
                // read and dropped.
                uint32_t n = get_u32le(rec + sizeof rec - 4);
                std::vector<uint8_t> profile(n);
                if (n && !recv_n(c, profile.data(), n))
                    return;
                PrintJobRecord job;
                job_record_read(rec, 1248, &job);
                char image[300];
                // A job with a page count is recorded under the name of its current page, others
                // under the image path as it stands.
                if (job.page_count)
                    job_page_name(job.image_path, job.current_page, image, sizeof image);
                else
                    copy_text(image, sizeof image, job.image_path);
                {
                    std::lock_guard<std::mutex> g(m_);
                    pages_.push_back(image);
                }
                uint8_t size[8];
                put_u32le(size, width);
                put_u32le(size + 4, height);
                send_n(c, size, 8);
                // With width 0 the eight bytes are the whole answer, and the second number is the
                // failure row.
                if (width) {
                    std::vector<uint8_t> rows(size_t(width) * height * 4);
                    // Bytes count up and wrap after 255, so a test can work out any pixel; the
                    // default 3 x 4 page holds 0 to 47.
                    for (size_t i = 0; i < rows.size(); i++)
                        rows[i] = uint8_t(i);
                    send_n(c, rows.data(), rows.size());
                }
                return;
            } else {
                return;
            }
        }
    }
};
