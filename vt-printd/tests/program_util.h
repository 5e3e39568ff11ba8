// Starting the daemon program in tests: bounded waits, and every process collected.
#pragma once
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <link.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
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

// What goes in LD_PRELOAD to put lib in front of a program: after the address sanitizer's
// runtime when this build has one (it must come first).
inline std::string test_preload(const std::string &lib)
{
    std::string first;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("libasan.so") != std::string::npos)
                *static_cast<std::string *>(out) = name;
            return 0;
        },
        &first);
    return first.empty() ? lib : first + " " + lib;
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

// kvtnetd's settings in a common data folder: the port, one listening address, no system
// spooler; readable by the owner only, as the server requires.
inline bool write_print_host_settings(const std::string &varonte, int port, const char *listen = "127.0.0.1")
{
    const std::string conf = varonte + "/kvtnetd.conf";
    FILE *f = fopen(conf.c_str(), "wb");
    if (!f)
        return false;
    fprintf(f, "Port %d\nListen %s\nSpooler none\n", port, listen);
    return fclose(f) == 0 && chmod(conf.c_str(), 0600) == 0;
}

// A print host's home in a temporary folder: the common data folder with its spool, an
// "out" folder for file printers, and kvtnetd's settings. Removed at the end.
struct PrintHostHome {
    std::string path, varonte, spool;
    PrintHostHome(const char *listen, int port, const char *pattern = "/tmp/vt-host-XXXXXX")
    {
        std::string tmpl = pattern;
        path = mkdtemp(tmpl.data());
        varonte = path + "/data/Varonte";
        spool = varonte + "/spool";
        if (system(("mkdir -p '" + spool + "' '" + path + "/out'").c_str()) != 0 ||
            !write_print_host_settings(varonte, port, listen))
            fprintf(stderr, "print host home %s not made\n", path.c_str());
    }
    ~PrintHostHome() { (void)!system(("rm -rf '" + path + "'").c_str()); }
};

// kvtnetd started with home as its VARONTE_HOME and working folder, its output in
// home/kvtnetd.err (with logged, its "-debug" log too); stopped and collected however the
// test ends.
struct PrintHostDaemon {
    intptr_t pid = -1;
    explicit PrintHostDaemon(const std::string &home, bool logged = false)
    {
        const char *old = getenv("VARONTE_HOME");
        const std::string keep = old ? old : "";
        setenv("VARONTE_HOME", home.c_str(), 1);
        int out = open((home + "/kvtnetd.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        SysSpawnOptions o;
        o.stdout_fd = out;
        o.stderr_fd = out;
        o.cwd = home.c_str();
        const char *none[] = {nullptr}, *debug[] = {"-debug", nullptr};
        pid = sys_spawn_opts(bin_program("kvtnetd").c_str(), logged ? debug : none, &o);
        close(out);
        if (old)
            setenv("VARONTE_HOME", keep.c_str(), 1);
        else
            unsetenv("VARONTE_HOME");
    }
    explicit PrintHostDaemon(const PrintHostHome &h) : PrintHostDaemon(h.path) {}
    void stop()
    {
        if (pid <= 0)
            return;
        kill(pid_t(pid), SIGTERM);
        if (sys_process_wait(pid, 20000) == -1) {
            kill(pid_t(pid), SIGKILL);
            sys_process_wait(pid, 5000);
        }
        pid = -1;
    }
    ~PrintHostDaemon() { stop(); }
};

// Whether a print server answers at addr within ms.
inline bool print_host_serving(const char *addr, int ms = 10000)
{
    return wait_for(
        [&] {
            int s = printsrv_connect(addr);
            if (s >= 0)
                net_close(s);
            return s >= 0;
        },
        ms);
}
