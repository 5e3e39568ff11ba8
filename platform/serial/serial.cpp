/*
 * Turns a COM number into an exclusively held raw terminal line and moves bytes over it under
 * deadlines. The number is resolved through the settings to a device path, and opening that path
 * yields a SerialPort that carries the descriptor and timeouts into the later calls. The
 * descriptor is non-blocking, so waiting happens in poll, against a steady clock. A port belongs
 * to the caller until serial_close, which frees it.
 */
#include "platform/serial/serial.h"
#include "platform/registry/registry.h"

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

struct SerialPort {
    int fd = -1;
    bool discard_nul = true;
    int interval_ms = 100;
    int read_total_ms = 500;
    int write_total_ms = 500;
};

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever"; a deadline already past
// makes poll look once and return.
int ms_left(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : left > INT_MAX ? INT_MAX : int(left);
}

// Waits for `events` on fd until the deadline; 1 ready, 0 timeout, -1 error or hang-up.
int wait_for(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, ms_left(deadline));
        // The deadline is absolute, so a retry after a signal waits only for the time that
        // remains.
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            return 0;
        // Tested before the error bits, so bytes that arrived ahead of a hang-up can still be
        // read.
        if (p.revents & events)
            return 1;
        return -1; // POLLERR, POLLHUP or POLLNVAL without data
    }
}

// B0 stands for an unsupported rate, and serial_open refuses it; set on a terminal it would mean
// hang up.
speed_t speed_of(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
    }
}

} // namespace

std::string serial_device_path(int com)
{
    if (com < 1 || com > SERIAL_PORTS)
        return "";
    char name[16], value[256];
    snprintf(name, sizeof name, "SerialCOM%d", com);
    std::string path;
    if (reg_get_string(name, value, sizeof value) && value[0])
        path = value;
    else
        path = "/dev/ttyS" + std::to_string(com - 1);
    // The setting may only point at a device: a text from the settings file must not
    // make the instrument driver write into an ordinary file.
    char real[PATH_MAX];
    // Links and ".." are resolved before the prefix test: "/dev/../tmp/x" becomes "/tmp/x" and is
    // refused.
    if (!realpath(path.c_str(), real) || strncmp(real, "/dev/", 5) != 0)
        return "";
    struct stat st;
    if (stat(real, &st) != 0 || !S_ISCHR(st.st_mode))
        return "";
    return real;
}

SerialPort *serial_open(int com, const SerialLine &line)
{
    std::string path = serial_device_path(com);
    speed_t speed = speed_of(line.baud);
    if (path.empty() || speed == B0)
        return nullptr;
    // O_NONBLOCK also keeps open from waiting for a carrier, and O_NOCTTY keeps the line from
    // becoming the controlling terminal.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    termios t;
    // The type is checked again on the descriptor, as the path may have changed since it was
    // resolved. The lock belongs to this open, so a second serial_open fails even within the same
    // process.
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ioctl(fd, TIOCEXCL) != 0 || tcgetattr(fd, &t) != 0) {
        close(fd);
        return nullptr;
    }
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (line.xon_xoff)
        t.c_iflag |= IXON | IXOFF;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        // Exclusive mode belongs to the terminal, not the descriptor, and could outlast this close
        // while someone else holds the terminal open.
        ioctl(fd, TIOCNXCL);
        close(fd);
        return nullptr;
    }
    // Bytes queued before the settings took effect must not be taken for a reply.
    tcflush(fd, TCIOFLUSH);
    SerialPort *port = new SerialPort;
    port->fd = fd;
    port->discard_nul = line.discard_nul;
    return port;
}

void serial_close(SerialPort *port)
{
    if (!port)
        return;
    ioctl(port->fd, TIOCNXCL);
    close(port->fd); // also drops the lock
    delete port;
}

void serial_set_timeouts(SerialPort *port, int interval_ms, int read_total_ms, int write_total_ms)
{
    if (!port)
        return;
    port->interval_ms = interval_ms < 1 ? 1 : interval_ms;
    // A total of 0 makes a read take what is already waiting and return.
    port->read_total_ms = read_total_ms < 0 ? 0 : read_total_ms;
    port->write_total_ms = write_total_ms < 0 ? 0 : write_total_ms;
}

int serial_read(SerialPort *port, void *buf, size_t n)
{
    return serial_read_until(port, buf, n, -1);
}

int serial_read_until(SerialPort *port, void *buf, size_t n, int stop)
{
    if (!port || !buf)
        return -1;
    if (n > INT_MAX)
        n = INT_MAX;
    uint8_t *out = static_cast<uint8_t *>(buf);
    size_t got = 0;
    Clock::time_point total = Clock::now() + std::chrono::milliseconds(port->read_total_ms);
    while (got < n) {
        // Before the first byte only the total counts; afterwards a silent interval ends the read.
        Clock::time_point deadline = total;
        // Only kept bytes count: after nothing but dropped NULs got is still 0, and the total time
        // alone applies.
        if (got > 0) {
            Clock::time_point gap = Clock::now() + std::chrono::milliseconds(port->interval_ms);
            if (gap < deadline)
                deadline = gap;
        }
        int w = wait_for(port->fd, POLLIN, deadline);
        if (w < 0)
            return got > 0 ? int(got) : -1;
        if (w == 0)
            break;
        ssize_t r = read(port->fd, out + got, n - got);
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (r <= 0)
            return got > 0 ? int(got) : -1;
        // Packs the chunk in place; kept never runs ahead of the byte being examined. "ab\0c"
        // becomes "abc" and got grows by 3.
        size_t kept = got;
        for (ssize_t i = 0; i < r; i++)
            if (!port->discard_nul || out[got + i] != 0)
                out[kept++] = out[got + i];
        got = kept;
        // Looks at the last kept byte only, so a stop byte in the middle of a chunk does not end
        // the read. A negative stop turns the test off.
        if (stop >= 0 && got > 0 && out[got - 1] == uint8_t(stop))
            break;
    }
    return int(got);
}

int serial_write(SerialPort *port, const void *buf, size_t n)
{
    if (!port || (!buf && n))
        return -1;
    if (n > INT_MAX)
        return -1;
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    size_t sent = 0;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(port->write_total_ms);
    while (sent < n) {
        ssize_t w = write(port->fd, in + sent, n - sent);
        if (w > 0) {
            sent += size_t(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return -1;
        // The deadline covers the whole write. After a timeout some bytes may already have been
        // sent, though the result is -1.
        if (wait_for(port->fd, POLLOUT, deadline) != 1)
            return -1;
    }
    return int(n);
}

int serial_pending(SerialPort *port)
{
    if (!port)
        return -1;
    int n = 0;
    // Counts raw bytes, including NULs that a read will drop, so a read may return fewer.
    if (ioctl(port->fd, FIONREAD, &n) != 0)
        return -1;
    return n;
}
