// Scratch homes, raw loopback clients and record writers for kvtnetd's tests.
#pragma once
#include "libs/base/bytes.h"
#include "libs/base/tests/test_util.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"
#include "varonte/printing/print_job.h"
#include "varonte/printing/printer_list.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Lets tests speak kvtnetd's protocol byte by byte and lay out the files it reads. A test connects
// with raw_connect, sends the greeting itself, then joins header, field and u32_order into
// requests and compares what recv_n returns. Socket waits are bounded, so a silent server shows up
// as a short reply and not as a hang. The printer list and job builders go through the record
// writers, which keeps their layout in step with the program's.
inline std::string read_all(const std::string &p) { return read_file(p); }

// lstat does not follow links, so a link counts as existing even when its target is gone.
inline bool exists(const std::string &p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// Waits up to ms for a condition.
template <class F> bool wait_for(F &&f, int ms = 5000)
{
    // Counts its pauses, not the clock: 5000 ms means 500 pauses of 10 ms, which take longer on a
    // busy machine.
    for (int waited = 0; waited < ms; waited += 10) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the last pause, which also gives a call with ms 0 its single check.
    return f();
}

// A TCP connection to 127.0.0.1:port with 5-second time-outs, not greeted.
inline int raw_connect(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

inline bool send_str(int s, const std::string &b)
{
    return net_send_all(s, b.data(), b.size()) == int(b.size());
}

// Exactly n bytes, or what arrived before the peer closed or 5 s passed.
inline std::string recv_n(int s, size_t n)
{
    std::string b(n, 0);
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(s, b.data() + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        // A time-out comes back as -1 and ends the loop like a close, so callers see only a
        // shorter string.
        if (r <= 0)
            break;
        got += size_t(r);
    }
    b.resize(got);
    return b;
}

// Whether the server closed the connection (a read sees its end within 5 s).
inline bool closed_by_peer(int s)
{
    char b;
    ssize_t r;
    do
        r = recv(s, &b, 1, 0);
    while (r < 0 && errno == EINTR);
    // An unread reply byte makes this false, so read the expected replies first. A reset or a
    // time-out counts as not closed too.
    return r == 0;
}

// Appending a char keeps a zero byte, so header(0) is four bytes long as well.
inline std::string header(int code) { return std::string("KVT") + char(code); }

inline std::string field(const std::string &text, size_t width)
{
    // Text that fills the width gets no terminating NUL, which tests use to send unterminated
    // names; shorter text is padded with NULs.
    std::string f = text.substr(0, width);
    f.resize(width, '\0');
    return f;
}

inline std::string u32_order(uint32_t v, bool big)
{
    std::string s(4, 0);
    put_u32(reinterpret_cast<uint8_t *>(s.data()), v, big);
    return s;
}

// "PrinterList" with these printers (name, kind, device).
struct TestPrinter {
    const char *name;
    char kind;
    std::string device;
};
inline void write_printer_list(const std::string &path, const std::vector<TestPrinter> &printers)
{
    // The image is one leading byte and then the records, so record i starts at 1 + i *
    // PRINTER_RECORD_SIZE. Slots without a printer stay zero, and the printers given must fit into
    // PRINTER_LIST_SIZE.
    std::string img(PRINTER_LIST_SIZE, '\0');
    // Must not be 0: the server answers a list whose first byte is 0 as if there were none.
    img[0] = 'I';
    for (size_t i = 0; i < printers.size(); i++) {
        auto r = std::make_unique<PrinterRecord>();
        memset(r.get(), 0, sizeof *r);
        copy_text(r->name, sizeof r->name, printers[i].name);
        copy_text(r->driver, sizeof r->driver, "HP-RTL");
        r->kind = printers[i].kind;
        copy_text(r->device, sizeof r->device, printers[i].device.c_str());
        printer_record_write(r.get(), reinterpret_cast<uint8_t *>(img.data()) + 1 + i * PRINTER_RECORD_SIZE);
    }
    write_file(path, img);
}

// A new job as the print dialog makes it.
inline std::string job_bytes(const char *printer, const char *raster_host = "127.0.0.1",
                             const char *output = "", uint8_t state = 0)
{
    PrintJobRecord r;
    job_record_clear(&r);
    r.state = state;
    copy_text(r.job_name, sizeof r.job_name, "studio:roses.dzn");
    copy_text(r.printer, sizeof r.printer, printer);
    copy_text(r.image_path, sizeof r.image_path, "/tmp/roses.dzn");
    copy_text(r.output_file, sizeof r.output_file, output);
    // For a new job the server wants the address the client connects from, so tests using another
    // loopback address must pass it.
    copy_text(r.raster_host, sizeof r.raster_host, raster_host);
    copy_text(r.machine, sizeof r.machine, "studio");
    copy_text(r.user, sizeof r.user, "anna");
    r.copies = 1;
    std::string b(JOB_RECORD_SIZE, '\0');
    job_record_write(&r, reinterpret_cast<uint8_t *>(b.data()));
    return b;
}
