#include "platform/serial/serial.h"
#include "libs/base/sys.h"
#include "libs/base/tests/test_util.h"
#include "platform/registry/registry.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

using Home = ScratchHome;

struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty()
    {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = name;
    }
    ~Pty()
    {
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
    }
    void send(const std::string &s) { ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size())); }
};

using Clock = std::chrono::steady_clock;
long ms_since(Clock::time_point t)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

} // namespace

TEST(Serial, PortsMapToDevicesOnly)
{
    Home h;
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    EXPECT_EQ(serial_device_path(0), "");
    EXPECT_EQ(serial_device_path(5), "");
    reg_set_string("SerialCOM2", pty.path.c_str());
    EXPECT_EQ(serial_device_path(2), pty.path);

    // A setting naming an ordinary file, or a path leading out of /dev, is no port.
    std::string file = h.path + "/not-a-port";
    FILE *f = fopen(file.c_str(), "w");
    fclose(f);
    for (std::string bad : {file, std::string("/dev/../") + file.substr(1), std::string("/dev/null/x")}) {
        SCOPED_TRACE(bad);
        reg_set_string("SerialCOM3", bad.c_str());
        EXPECT_EQ(serial_device_path(3), "");
        EXPECT_EQ(serial_open(3, SerialLine()), nullptr);
    }
    // /dev/null is a device but no terminal.
    reg_set_string("SerialCOM4", "/dev/null");
    EXPECT_EQ(serial_open(4, SerialLine()), nullptr);
}

TEST(Serial, LineSettingsAndExclusiveOpen)
{
    Home h;
    Pty pty;
    reg_set_string("SerialCOM1", pty.path.c_str());
    SerialPort *p = serial_open(1, SerialLine());
    ASSERT_NE(p, nullptr);
    termios t;
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);

    EXPECT_EQ(serial_open(1, SerialLine()), nullptr); // held by the first
    serial_close(p);
    p = serial_open(1, SerialLine());
    EXPECT_NE(p, nullptr);
    serial_close(p);
}

TEST(Serial, ReadsEndOnCountSilenceOrTotalTime)
{
    Home h;
    Pty pty;
    reg_set_string("SerialCOM1", pty.path.c_str());
    SerialPort *p = serial_open(1, SerialLine());
    ASSERT_NE(p, nullptr);
    serial_set_timeouts(p, 100, 400, 400);
    char buf[64];

    // Nothing: the total time (bounded with room for a busy machine).
    auto t0 = Clock::now();
    EXPECT_EQ(serial_read(p, buf, sizeof buf), 0);
    EXPECT_GE(ms_since(t0), 350);
    EXPECT_LT(ms_since(t0), 5000);

    // Some bytes, then silence: what came, after the interval; NULs dropped.
    pty.send(std::string("ab\0c", 4));
    usleep(50000);
    EXPECT_EQ(serial_pending(p), 4);
    EXPECT_EQ(serial_read(p, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");

    // A full buffer returns at once; the rest waits.
    pty.send("0123456789");
    usleep(50000);
    EXPECT_EQ(serial_read(p, buf, 4), 4);
    EXPECT_EQ(serial_pending(p), 6);
    EXPECT_EQ(serial_read(p, buf, sizeof buf), 6);

    // A reply's end returns without waiting for the interval: long, so that a wait for it
    // stands out from what a busy machine adds.
    serial_set_timeouts(p, 6000, 20000, 400);
    pty.send("OK\r");
    t0 = Clock::now();
    EXPECT_EQ(serial_read_until(p, buf, sizeof buf, '\r'), 3);
    EXPECT_LT(ms_since(t0), 3000);

    // Writes reach the other side whole.
    EXPECT_EQ(serial_write(p, "; 0\r\n", 5), 5);
    char got[8] = {};
    usleep(50000);
    EXPECT_EQ(read(pty.master, got, sizeof got), 5);
    EXPECT_STREQ(got, "; 0\r\n");

    // The other side gone: an error, not a wait.
    close(pty.master);
    pty.master = -1;
    close(pty.slave);
    pty.slave = -1;
    t0 = Clock::now();
    EXPECT_EQ(serial_read(p, buf, sizeof buf), -1);
    EXPECT_LT(ms_since(t0), 3000);
    serial_close(p);
}
