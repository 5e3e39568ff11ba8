// The head controller's client against a controller on loopback that answers with the input.
// The input: a flags byte (1 bitstream, 2 firmware, 4 waveform, 8 image job), then the
// bitstream, firmware and waveform files, each behind a little-endian 16-bit length (present
// or not, as the flags say), then the bytes the controller sends on every control
// connection, as they come: reply blocks and upload echoes. The data port answers each
// connection with the last 64 bytes of the input. Waits run on a clock of their own.
#include "fuzz/fuzz_scratch.h"
#include "libs/base/sys.h"
#include "platform/registry/registry.h"
#include "varonte/printing/ui/hcc.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int listen_control = -1, listen_data = -1;
int64_t fake_now = 0;

int64_t clock_now() { return fake_now; }
void clock_sleep(int ms) { fake_now += ms; }

int listener(int *port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return s;
}

bool setup()
{
    std::string home = fuzz_scratch_home("hcc");
    setenv("VARONTE_NET_CONNECT_MS", "1000", 1);
    setenv("VARONTE_NET_REPLY_MS", "1000", 1);
    int control_port = 0, data_port = 0;
    listen_control = listener(&control_port);
    listen_data = listener(&data_port);
    if (listen_control < 0 || listen_data < 0)
        return false;
    reg_set_string("HCCAddress", "127.0.0.1");
    reg_set_dword("HCCControlPort", uint32_t(control_port));
    reg_set_dword("HCCDataPort", uint32_t(data_port));
    char folder[1024];
    hcc_folder(folder, sizeof folder);
    sys_mkdir(sys_special_folder(SYS_FOLDER_PROGRAM));
    sys_mkdir(folder);
    hcc_clock = {clock_now, clock_sleep};
    return true;
}

// The next part of the input behind its 16-bit length.
std::string part(const uint8_t *&p, const uint8_t *end)
{
    if (end - p < 2)
        return {};
    size_t n = size_t(p[0] | p[1] << 8);
    p += 2;
    n = std::min(n, size_t(end - p));
    std::string s(reinterpret_cast<const char *>(p), n);
    p += n;
    return s;
}

void put(const char *name, const std::string &body, bool present)
{
    char path[1200];
    hcc_file(name, path, sizeof path);
    if (!present) {
        unlink(path);
        return;
    }
    if (FILE *f = fopen(path, "wb")) {
        fwrite(body.data(), 1, body.size(), f);
        fclose(f);
    }
}

// Accepts and answers every connection until stop; each one gets its answer at once and is
// then read until the client closes it.
void serve(const std::string &control, const std::string &data, const std::atomic<bool> &stop)
{
    std::vector<pollfd> fds = {{listen_control, POLLIN, 0}, {listen_data, POLLIN, 0}};
    while (!stop.load() || fds.size() > 2) {
        if (poll(fds.data(), fds.size(), 10) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (i < 2) {
                int c = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c < 0)
                    continue;
                const std::string &answer = i == 0 ? control : data;
                // Small enough for the socket's buffer: never blocks.
                if (!answer.empty() && send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
                }
                shutdown(c, SHUT_WR);
                fds.push_back({c, POLLIN, 0});
                continue;
            }
            char buf[4096];
            ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0) {
                close(fds[i].fd);
                fds.erase(fds.begin() + long(i));
                i--;
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = setup();
    if (!ready || size < 1 || size > 8192)
        return 0;
    const uint8_t flags = data[0];
    const uint8_t *p = data + 1, *end = data + size;
    std::string mcs = flags & 1 ? part(p, end) : "", srec = flags & 2 ? part(p, end) : "",
                wf = flags & 4 ? part(p, end) : "";
    put("dw_bitstream.mcs", mcs, flags & 1);
    put("dw_firmware.srec", srec, flags & 2);
    put("pulse.wf", wf, flags & 4);
    std::string control(reinterpret_cast<const char *>(p), size_t(end - p));
    std::string reply = control.size() >= 64 ? control.substr(control.size() - 64) : control;

    std::atomic<bool> stop{false};
    std::thread server(serve, std::cref(control), std::cref(reply), std::cref(stop));
    fake_now = 0;
    hcc_state = HCC_IDLE;
    hcc_connect_thread(nullptr);
    if (hcc_state.load() == HCC_READY) {
        char path[1200];
        hcc_file("pulse.wf", path, sizeof path);
        hcc_send_waveform(path);
        hcc_set_voltage_offset(1.5);
        hcc_set_temperature(40);
        if (flags & 8) {
            auto *job = new HccJob{1 + flags / 16 % 3, flags / 64 % 3, nullptr};
            job->tones = static_cast<uint8_t *>(calloc(size_t(HCC_ROWS) * size_t(job->width), 1));
            for (size_t i = 0; job->tones && i < size_t(HCC_ROWS) * size_t(job->width); i++)
                job->tones[i] = uint8_t(i * 7 % 4);
            if (job->tones)
                hcc_send_job_thread(job);
            else
                delete job;
        }
        hcc_fire(1);
        hcc_fire(0);
    }
    hcc_close_sockets();
    stop = true;
    server.join();
    return 0;
}
