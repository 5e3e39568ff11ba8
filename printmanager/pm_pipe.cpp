// The preview raster server as a child process on two pipes: the job record and the box go
// in, the page size and its rows come back.
#include "printmanager/printmgr.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

bool pipe_spawn(const char *program, const char *const *argv, PipeChild *out)
{
    *out = PipeChild{};
    // A child that ends early must not end this process with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0)
        return false;
    if (pipe2(up, O_CLOEXEC) != 0) {
        close(down[0]);
        close(down[1]);
        return false;
    }
    SysSpawnOptions o;
    o.stdin_fd = down[0];
    o.stdout_fd = up[1];
    intptr_t pid = sys_spawn_opts(program, argv, &o);
    close(down[0]);
    close(up[1]);
    if (pid <= 0) {
        close(down[1]);
        close(up[0]);
        return false;
    }
    out->read_fd = up[0];
    out->write_fd = down[1];
    out->pid = pid;
    return true;
}

size_t pipe_write_all(PipeChild *c, const void *data, size_t n)
{
    const auto *p = static_cast<const uint8_t *>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(c->write_fd, p + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return 0;
        done += size_t(w);
    }
    return n;
}

size_t pipe_read_all(PipeChild *c, void *data, size_t n)
{
    auto *p = static_cast<uint8_t *>(data);
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(c->read_fd, p + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return 0;
        got += size_t(r);
    }
    return n;
}

void pipe_close_child(PipeChild *c)
{
    if (c->write_fd >= 0)
        close(c->write_fd);
    if (c->read_fd >= 0)
        close(c->read_fd);
    if (c->pid > 0) {
        kill(pid_t(c->pid), SIGTERM);
        if (sys_process_wait(c->pid, 2000) == -1) {
            kill(pid_t(c->pid), SIGKILL);
            sys_process_wait(c->pid, -1);
        }
    }
    *c = PipeChild{};
}

int printmgr_raster_exchange(PipeChild *c, const uint8_t record[JOB_RECORD_SIZE], int w, int h, uint32_t *buffer,
                             int buf_w, int buf_h)
{
    if (buffer && buf_w > 0 && buf_h > 0)
        std::fill(buffer, buffer + size_t(buf_w) * size_t(buf_h), 0xFFFFFFu);
    uint8_t box[8];
    int32_t bw = w, bh = h;
    memcpy(box, &bw, 4);
    memcpy(box + 4, &bh, 4);
    if (!pipe_write_all(c, record, JOB_RECORD_SIZE) || !pipe_write_all(c, box, 8))
        return 0;
    uint32_t size[2];
    if (!pipe_read_all(c, size, 8))
        return 0;
    uint32_t width = size[0], height = size[1];
    if (!buffer || width == 0)
        return 1;
    // Rows wider than the buffer are cut, rows below it are not read.
    if (width > (1u << 20))
        return 1;
    std::vector<uint8_t> row(size_t(width) * 4);
    int rows = int(std::min<uint32_t>(height, uint32_t(buf_h)));
    int keep = int(std::min<uint32_t>(width, uint32_t(buf_w)));
    for (int y = 0; y < rows; y++) {
        if (!pipe_read_all(c, row.data(), row.size()))
            break;
        const uint8_t *px = row.data();
        for (int x = 0; x < keep; x++, px += 4) // B, G, R and a byte the display does not take
            buffer[size_t(y) * size_t(buf_w) + size_t(x)] = uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0];
    }
    return 1;
}
