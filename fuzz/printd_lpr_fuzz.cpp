// The LPD client on the replies of a line printer daemon: a loopback server answers every
// command with the bytes after the first, then hangs up. The first byte chooses the transfer
// (bit 0: a temporary file sent whole, else streamed as the driver writes) and whether the
// control file is sent (bit 1).
#include "fuzz/fuzz_scratch.h"
#include "vt-printd/lpr.h"
#include "vt-printd/outchan.h"
#include "vt-printd/printd.h"
#include "libs/base/bytes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::string scratch;
int start_folder = -1;
int listener = -1;
int client_done[2] = {-1, -1}; // a pipe: written when the client has finished
PrinterRecord printer{};

int no_wait(int) { return 0; }

// One connection: the replies sent at once, then everything the client sends read until it
// closes. A client that ends without connecting ends the server too.
void serve(const uint8_t *replies, size_t n)
{
    pollfd p[2] = {{listener, POLLIN, 0}, {client_done[0], POLLIN, 0}};
    while (poll(p, 2, -1) < 0 && errno == EINTR) {
    }
    if (!(p[0].revents & POLLIN))
        return;
    int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0)
        return;
    if (n && send(s, replies, n, MSG_NOSIGNAL) < 0) {
    }
    shutdown(s, SHUT_WR);
    char sink[4096];
    while (recv(s, sink, sizeof sink, 0) > 0) {
    }
    close(s);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The client works in its spool folder: a scratch folder here, entered for each input
    // only (libFuzzer names its corpus folders relative to where it started). Its log also
    // goes to standard output.
    scratch = fuzz_scratch_dir("printd_lpr");
    start_folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
        abort();
    close(null);
    if (pipe2(client_done, O_CLOEXEC) != 0)
        abort();
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        abort();
    printer.kind = CONN_LPR;
    copy_text(printer.device, sizeof printer.device, "127.0.0.1");
    copy_text(printer.second, sizeof printer.second, "raw");
    printd_printer = &printer;
    printd_spool_name[0] = 0; // no job record to update, and the job never cancelled
    lpr_port = ntohs(a.sin_port);
    lpr_sleep = no_wait;
    lpr_reply_timeout_ms = 2000;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    if (start_folder < 0 || chdir(scratch.c_str()) != 0)
        abort();
    job_record_clear(&printd_job);
    copy_text(printd_job.job_name, sizeof printd_job.job_name, "fuzz");
    const bool whole_file = data[0] & 1;
    lpr_control_file_wanted = data[0] & 2;
    driver_size_known = !whole_file;
    std::thread server(serve, data + 1, size - 1);
    static const char page[] = "\x1b%-12345X@PJL page\x1b%-12345X";
    if (out_open() == 0) {
        out_write(page, sizeof page - 1); // streamed: held until the size is announced
        if (whole_file) {
            std::string file = out_path();
            out_close();
            LPR_Send(file.c_str());
        } else {
            if (LPR_StartStream(long(sizeof page - 1)) == 0)
                out_write(page, sizeof page - 1);
            out_close();
        }
    }
    if (write(client_done[1], "", 1) != 1)
        abort();
    server.join();
    char byte;
    if (read(client_done[0], &byte, 1) != 1)
        abort();
    unlink(".vtlpr.log");
    if (fchdir(start_folder) != 0)
        abort();
    return 0;
}
