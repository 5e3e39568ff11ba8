// Fixtures of the driver and channel tests: a driver run from device rows to the bytes it
// wrote, and a line printer daemon on loopback that records what it receives.
#pragma once
#include "printd_fixtures.h"
#include "vt-printd/driver.h"
#include "vt-printd/lpr.h"
#include "vt-printd/outchan.h"
#include "vt-printd/raster_stream.h"

#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>

// Device rows: pixel (x, y) from a function giving the four bytes (byte 0 lowest).
inline std::string device_rows(int w, int h, const std::function<uint32_t(int, int)> &px)
{
    std::string s;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t v = px(x, y);
            // Pixels lie back to back with no row padding, so a row takes w * 4 bytes: 37 by 5
            // pixels make 740.
            s.append(reinterpret_cast<const char *>(&v), 4);
        }
    return s;
}

// One page through a driver: the printer, job and settings of the test; rows from a socket.
struct DriverRig {
    TempHome home;
    PrinterRecord printer{};
    int last_rc = -1;
    DriverRig()
    {
        copy_text(printer.name, sizeof printer.name, "Plotter");
        printer.kind = CONN_FILE;
        copy_text(printer.device, sizeof printer.device, home.path.c_str());
        printd_printer = &printer;
        job_record_clear(&printd_job);
        copy_text(printd_job.job_name, sizeof printd_job.job_name, "host:design");
        copy_text(printd_job.output_file, sizeof printd_job.output_file, "out.prn");
        printd_job.paper_width = 100;
        printd_job.paper_height = 200;
        printd_settings = ProfileSettings{};
        printd_settings.gamma = printd_settings.contrast = printd_settings.ink_limit = 100;
        printd_dpi = 300;
        printd_spool_name[0] = 0;
    }
    ~DriverRig()
    {
        // Closes a channel that a failed test left open, while printd_printer still points at a
        // live record.
        out_close();
        printd_printer = nullptr;
        printd_spool_name[0] = 0;
    }
    void model(const char *m) { copy_text(printd_job.model, sizeof printd_job.model, m); }
    // Runs setup and one page; the page's rows are sent until `rows_sent` rows (all: -1).
    int print(DriverEntry d, int w, int h, const std::string &rows, long rows_sent = -1)
    {
        // These flags are globals that a driver's setup may set; clearing them first keeps one
        // driver's answer out of the next run.
        driver_size_known = lpr_control_file_wanted = lpr_pause_after_send = false;
        int r = d(DRIVER_SETUP);
        if (r)
            return r;
        printd_size_row_buffer(w);
        raster_width = w;
        raster_height = h;
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return -1;
        // Sending fewer rows than h plays a page cut short: 3 rows of 37 pixels are 444 bytes.
        size_t n = rows_sent < 0 ? rows.size() : size_t(rows_sent) * size_t(w) * 4;
        // A page can be larger than the socket's buffer, so a second thread sends the rows while
        // the driver reads; sending them first on this thread could block for good.
        std::thread feeder([&] {
            size_t done = 0;
            while (done < n) {
                ssize_t k = send(sv[1], rows.data() + done, n - done, MSG_NOSIGNAL);
                if (k <= 0)
                    break;
                done += size_t(k);
            }
            shutdown(sv[1], SHUT_WR);
        });
        raster_session.in_fd = sv[0];
        if (out_open()) {
            r = -2;
        } else {
            r = d(DRIVER_PRINT_PAGE);
            out_close();
        }
        // A driver that stops early can leave the feeder blocked in send. Shutting this end down
        // makes that send fail, and MSG_NOSIGNAL turns the failure into an error return instead of
        // a fatal SIGPIPE. The order matters: shut down, join, and only then close the descriptor
        // the thread uses.
        shutdown(sv[0], SHUT_RDWR);
        feeder.join();
        close(sv[0]);
        close(sv[1]);
        raster_session.in_fd = 0;
        return last_rc = r;
    }
    std::string output() { return read_file_bytes(home.path + "/out.prn"); }
};

// A line printer daemon on loopback. It answers each step of a job with `reply` (and the
// end of the data file with `final_ack`), or with nothing when `stall` is set.
struct FakeLpd {
    int listen_fd = -1, port = 0;
    uint8_t reply = 0, final_ack = 0;
    bool stall = false;
    bool close_after_count = false; // hang up after the data-file line
    // Guards the recorded strings below, which the daemon's thread writes; tests hold it while
    // they read them.
    std::mutex m;
    std::string queue_line, control_line, control, data_line, data;
    std::atomic<int> connections{0};
    std::atomic<bool> stop{false};
    std::thread thread;

    explicit FakeLpd(int want_port = 0) { start(want_port); }
    ~FakeLpd() { end(); }
    void start(int want_port)
    {
        listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Lets a port that closed_port just gave up be bound again by a daemon started later in
        // the test.
        setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(want_port));
        if (bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_fd, 4) != 0)
            return;
        socklen_t len = sizeof a;
        getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        stop = false;
        thread = std::thread([this] { run(); });
    }
    // Can run twice, as in closed_port and then the destructor: joinable() and the -1 leave the
    // second run nothing to do. The thread is joined before the socket closes, since run() polls
    // it.
    void end()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (listen_fd >= 0)
            close(listen_fd);
        listen_fd = -1;
    }
    // A port on which nothing listens (refused connections).
    static int closed_port()
    {
        FakeLpd probe;
        int p = probe.port;
        probe.end();
        return p;
    }

private:
    // Reads one byte at a time so that no byte of the file after the line is taken with it. False
    // means a hang-up, an error or the 5-second timeout.
    static bool read_line(int s, std::string &line)
    {
        line.clear();
        char c;
        while (recv(s, &c, 1, 0) == 1) {
            line += c;
            if (c == '\n')
                return true;
        }
        return false;
    }
    static bool read_n(int s, std::string &out, size_t n)
    {
        out.clear();
        std::vector<char> buf(65536);
        while (out.size() < n) {
            ssize_t r = recv(s, buf.data(), std::min(buf.size(), n - out.size()), 0);
            if (r <= 0)
                return false;
            out.append(buf.data(), size_t(r));
        }
        return true;
    }
    void ack(int s, uint8_t v) { send(s, &v, 1, MSG_NOSIGNAL); }
    void serve(int s)
    {
        timeval tv{5, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string line, body;
        if (!read_line(s, line))
            return;
        {
            std::lock_guard<std::mutex> g(m);
            queue_line = line;
        }
        // A stalled daemon keeps the connection open in silence, and looks at stop every 10 ms so
        // that end() can join the thread.
        if (stall) {
            while (!stop)
                usleep(10000);
            return;
        }
        ack(s, reply);
        while (read_line(s, line)) {
            // The first byte is the command code, so the count is read after it: "\0035 dfA101"
            // gives 5.
            long count = atol(line.c_str() + 1);
            bool is_control = line[0] == '\002';
            {
                std::lock_guard<std::mutex> g(m);
                (is_control ? control_line : data_line) = line;
            }
            ack(s, reply);
            if (!is_control && close_after_count)
                return;
            // A zero byte follows the file. For "hello" 6 bytes are read and the 5 announced are
            // kept.
            if (!read_n(s, body, size_t(count) + 1))
                return;
            {
                std::lock_guard<std::mutex> g(m);
                (is_control ? control : data) = body.substr(0, size_t(count));
            }
            // The body is stored before this answer goes out, so once a client has the answer, the
            // test finds the data recorded.
            ack(s, is_control ? reply : final_ack);
        }
    }
    void run()
    {
        while (!stop) {
            pollfd p{listen_fd, POLLIN, 0};
            // The 20 ms limit lets the loop notice stop when no client connects.
            if (poll(&p, 1, 20) <= 0)
                continue;
            int s = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (s < 0)
                continue;
            connections++;
            serve(s);
            close(s);
        }
    }
};
