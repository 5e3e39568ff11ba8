// Starting the daemon program in tests: bounded waits, and every process collected.
#pragma once
#include "libs/base/sys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

inline std::string bin_program(const char *name)
{
    const char *bin = getenv("VARONTE_BIN");
    return std::string(bin ? bin : ".") + "/" + name;
}

inline bool wait_for(const std::function<bool()> &done, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Daemons started by the programs a test starts become this process's children, so the
// test collects them all before it ends.
struct Reaper {
    Reaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    // Waits up to ms for every child to end; children still running then are killed. The
    // number that had to be killed.
    int collect(int ms)
    {
        auto reap = [] {
            int st;
            pid_t p;
            while ((p = waitpid(-1, &st, WNOHANG)) > 0) {
            }
            return p < 0 && errno == ECHILD;
        };
        if (wait_for(reap, ms))
            return 0;
        int killed = 0;
        if (DIR *d = opendir("/proc")) {
            while (dirent *e = readdir(d)) {
                int pid = atoi(e->d_name);
                if (pid <= 0)
                    continue;
                char path[64], buf[512];
                snprintf(path, sizeof path, "/proc/%d/stat", pid);
                FILE *f = fopen(path, "r");
                if (!f)
                    continue;
                size_t n = fread(buf, 1, sizeof buf - 1, f);
                fclose(f);
                buf[n] = 0;
                const char *close_paren = strrchr(buf, ')');
                int ppid = 0;
                if (close_paren && sscanf(close_paren + 2, "%*c %d", &ppid) == 1 && ppid == getpid()) {
                    kill(pid, SIGKILL);
                    killed++;
                }
            }
            closedir(d);
        }
        wait_for(reap, 5000);
        return killed;
    }
    ~Reaper()
    {
        collect(10000);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
};
