// A scripted instrument on the far side of a pseudo-terminal: it waits for each expected
// command, records what came (NULs counted apart) and answers with the script's reply.
#pragma once
#include "libs/base/sys.h"
#include "platform/registry/registry.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// A fresh profile folder (the settings live there) for the length of a test.
struct TempHome {
    std::string dir;
    TempHome()
    {
        char t[] = "/tmp/vt-spectro-XXXXXX";
        dir = mkdtemp(t);
        setenv("VARONTE_HOME", dir.c_str(), 1);
        sys_folder_cache_clear();
    }
    ~TempHome()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str())) {
        }
        unsetenv("VARONTE_HOME");
        sys_folder_cache_clear();
    }
};

struct Step {
    std::string expect; // command awaited; "" sends the reply at once
    std::string reply;  // "" stays silent
    int delay_ms = 0;   // before the reply
};

class FakeInstrument {
public:
    std::string path;
    std::vector<std::string> commands; // as received, NULs removed
    int nuls = 0;                      // NUL bytes received
    int steps_done = 0;

    FakeInstrument()
    {
        char name[256];
        int slave;
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0)
            ADD_FAILURE() << "no pseudo-terminal";
        slave_ = slave;
        path = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~FakeInstrument()
    {
        finish();
        close(master_);
        close(slave_);
    }

    void play(std::vector<Step> steps)
    {
        finish();
        commands.clear();
        nuls = 0;
        steps_done = 0;
        done_ = false;
        thread_ = std::thread([this, steps] { run(steps); });
    }
    // Waits (bounded) for the script to end and returns the commands it saw.
    std::vector<std::string> finish()
    {
        if (thread_.joinable())
            thread_.join();
        return commands;
    }
    // Bytes straight to the driver, outside any script.
    void push(const std::string &bytes)
    {
        if (write(master_, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            ADD_FAILURE() << "push failed";
    }
    // Waits (bounded) until the instrument's bytes have reached the driver's side.
    void settle()
    {
        for (int i = 0; i < 100; i++) {
            int n = 0;
            ioctl(slave_, FIONREAD, &n);
            if (n > 0)
                return;
            usleep(10000);
        }
    }

private:
    int master_ = -1, slave_ = -1;
    std::thread thread_;
    std::atomic<bool> done_{false};

    void run(std::vector<Step> steps)
    {
        using Clock = std::chrono::steady_clock;
        for (const Step &s : steps) {
            std::string got;
            auto deadline = Clock::now() + std::chrono::seconds(8);
            while (got.size() < s.expect.size() && Clock::now() < deadline) {
                pollfd p{master_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                char c;
                while (got.size() < s.expect.size() && read(master_, &c, 1) == 1) {
                    if (c == 0)
                        nuls++;
                    else
                        got += c;
                }
            }
            if (!s.expect.empty()) {
                commands.push_back(got);
                if (got.size() < s.expect.size())
                    return; // the driver gave up
            }
            if (s.delay_ms)
                usleep(useconds_t(s.delay_ms) * 1000);
            if (!s.reply.empty())
                push(s.reply);
            steps_done++;
        }
        // Let the last reply drain before the script counts as played.
        usleep(20000);
    }
};

inline std::vector<std::string> expects(const std::vector<Step> &steps)
{
    std::vector<std::string> out;
    for (const Step &s : steps)
        if (!s.expect.empty())
            out.push_back(s.expect);
    return out;
}
