// Gamut download through the print-server client against a plain socket copy of the same
// bytes into a file, and the connections per second of job-list polling; all over loopback.
#include "bench_home.h"
#include "libs/base/bytes.h"
#include "libs/base/printsrv.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A minimal server: greets, then answers command 4 with a body of `size` bytes and command 1
// with an empty list; mode raw sends the body straight after accept.
class BenchServer {
public:
    // When the constructor returns, the socket is already listening, so a client may connect at
    // once and waits in the backlog until the thread accepts it.
    BenchServer(size_t size, bool raw) : body_(size, 'g'), raw_(raw)
    {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which makes the system choose a free one.
        // getsockname below reads back the number that clients need.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(listen_, 64);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, because run() uses the listening socket and the body.
        thread_ = std::thread([this] { run(); });
    }
    ~BenchServer()
    {
        // The order matters: the flag is set, the shutdown wakes a blocked accept, and the join
        // waits for the thread. Only then is the descriptor closed, so its number cannot be reused
        // while the thread might still call accept on it. A connection being served has to end
        // before the join returns.
        stop_ = true;
        shutdown(listen_, SHUT_RDWR);
        thread_.join();
        close(listen_);
    }
    int port() const { return port_; }

private:
    // Serves one client until it closes, sends an unknown command or breaks off. The caller closes
    // the socket, so each return here ends the connection.
    void serve(int c)
    {
        if (raw_) {
            net_send_all(c, body_.data(), body_.size());
            return;
        }
        uint8_t b[4];
        // The client speaks first with four bytes. Their content is not examined, and the answer
        // is a single byte of value 1.
        if (net_recv_all(c, b, 4) != 4)
            return;
        net_send_all(c, "\x01", 1);
        uint8_t h[4];
        // One connection may carry several commands. A short read means the client has gone and
        // ends the loop.
        while (net_recv_all(c, h, 4) == 4) {
            int code = printsrv_header_parse(h);
            if (code == PRINTSRV_GET_GAMUT) {
                // The request fields are read only to keep the stream in step with the next
                // header, so every name gets the same body.
                uint8_t fields[140];
                if (net_recv_all(c, fields, sizeof fields) != int(sizeof fields))
                    return;
                uint8_t head[8];
                put_u32le(head, 1700000000);
                // The body length follows the first number, low byte first: 1 MiB is sent as 00 00
                // 10 00.
                put_u32le(head + 4, uint32_t(body_.size()));
                net_send_all(c, head, 8);
                for (size_t off = 0; off < body_.size(); off += PRINTSRV_GAMUT_CHUNK) {
                    // The last piece is whatever remains. An empty body sends no piece at all.
                    size_t n = std::min<size_t>(PRINTSRV_GAMUT_CHUNK, body_.size() - off);
                    net_send_all(c, body_.data() + off, n);
                }
            } else if (code == PRINTSRV_JOB_LIST) {
                // The length is given explicitly because the literal consists of zero bytes, which
                // a string function would take for its end.
                net_send_all(c, "\0\0\0\0", 4);
            } else {
                return;
            }
        }
    }
    void run()
    {
        while (!stop_) {
            // Clients are taken one after another on this thread. After the destructor's shutdown
            // accept fails, and the thread ends.
            int c = accept(listen_, nullptr, nullptr);
            if (c < 0)
                return;
            serve(c);
            close(c);
        }
    }

    std::string body_;
    bool raw_;
    int listen_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it on one thread while run() reads it on another.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string bench_file()
{
    // Static, so the folder outlives the single call. Both download benchmarks use the same file
    // name in turn and unlink it when they finish.
    static BenchDir dir;
    return dir.file("b.gamut");
}

void BM_GamutDownload(benchmark::State &state)
{
    size_t size = size_t(state.range(0));
    BenchServer srv(size, false);
    std::string path = bench_file();
    for (auto _ : state) {
        int s = printsrv_connect_port("127.0.0.1", srv.port());
        // The test for a failed connection comes first, so no request is sent on a bad socket.
        if (s < 0 || printsrv_get_gamut(s, "P,HP-RTL-Standard", "Fine", path.c_str()) != 0)
            state.SkipWithError("download failed");
        net_close(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    unlink(path.c_str());
}
// Wall-clock time is used because the server works on its own thread while the client waits, which
// the client's CPU time would not show. The sizes are 1 MiB and 16 MiB.
BENCHMARK(BM_GamutDownload)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime();

// Reference: the same bytes received through the same 8192-byte buffer into a file.
void BM_PlainSocketCopy(benchmark::State &state)
{
    size_t size = size_t(state.range(0));
    BenchServer srv(size, true);
    std::string path = bench_file();
    std::vector<uint8_t> buf(PRINTSRV_GAMUT_CHUNK);
    for (auto _ : state) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(srv.port()));
        connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ssize_t n;
        // The raw server closes the connection after the body, so recv returns 0 and ends the
        // loop. An error or a short write ends it too.
        while ((n = recv(s, buf.data(), buf.size(), 0)) > 0)
            if (write(fd, buf.data(), size_t(n)) != n)
                break;
        close(fd);
        close(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    unlink(path.c_str());
}
BENCHMARK(BM_PlainSocketCopy)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime();

// The printer-list thread's poll: connect, greet, empty job list, close.
void BM_JobListPoll(benchmark::State &state)
{
    BenchServer srv(0, false);
    uint8_t buf[PRINTSRV_JOB_SIZE];
    for (auto _ : state) {
        int s = printsrv_connect_port("127.0.0.1", srv.port());
        // The server's list is empty, so anything but 0 is a failure, and a buffer for one job is
        // enough.
        if (s < 0 || printsrv_get_job_list(s, buf, sizeof buf) != 0)
            state.SkipWithError("poll failed");
        net_close(s);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JobListPoll)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
