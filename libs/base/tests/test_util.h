// Scratch folders, scratch homes and whole-file helpers shared by the tests of every module.
#pragma once
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include "libs/base/sys.h"
#include <random>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/vt-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    std::string file(const std::string &name, const std::string &content = "", long mtime = 0) const
    {
        std::string p = path + "/" + name;
        FILE *f = fopen(p.c_str(), "wb");
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        if (mtime) {
            struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
            utimes(p.c_str(), tv);
        }
        return p;
    }
    std::string at(const std::string &name) const { return path + "/" + name; }
    std::string dir(const std::string &name) const
    {
        std::string p = path + "/" + name;
        mkdir(p.c_str(), 0755);
        return p;
    }
};

inline std::string read_file(const std::string &p)
{
    std::string s;
    if (FILE *f = fopen(p.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        fclose(f);
    }
    return s;
}

inline void write_file(const std::string &p, const std::string &content, long mtime = 0)
{
    FILE *f = fopen(p.c_str(), "wb");
    if (!f)
        return;
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    if (mtime) {
        struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
        utimes(p.c_str(), tv);
    }
}

// A path of exactly `length` characters below base, not made: folders of at most 200
// characters each (the system takes no longer name), the last one at least 20.
inline std::string long_folder(const std::string &base, size_t length)
{
    std::string p = base;
    for (char c = 'a'; p.size() + 1 < length; c = c == 'z' ? 'a' : char(c + 1)) {
        size_t left = length - p.size() - 1, n = left > 200 ? (left - 200 < 20 ? left - 20 : 200) : left;
        p += "/" + std::string(n, c);
    }
    return p;
}

// A fresh VARONTE_HOME for one test, so special folders are the test's own; removed afterwards.
struct ScratchHome : TempDir {
    ScratchHome()
    {
        setenv("VARONTE_HOME", path.c_str(), 1);
        sys_folder_cache_clear();
    }
    ~ScratchHome()
    {
        unsetenv("VARONTE_HOME");
        sys_folder_cache_clear();
    }
    // The suite's folder in the common data folder: printer list, spool, gamut folders.
    std::string data() const { return path + "/data/Varonte"; }
};

// The process number a started program writes into path, waited for up to 10 s; 0 when
// none came.
inline int test_read_pid(const std::string &path)
{
    int pid = 0;
    for (int i = 0; i < 1000 && pid <= 0; i++) {
        pid = atoi(read_file(path).c_str());
        if (pid <= 0)
            usleep(10000);
    }
    return pid;
}

// Whether an ended process is gone within 10 s: a zombie nobody waits for still answers
// kill(pid, 0).
inline bool test_process_gone(int pid)
{
    for (int i = 0; i < 1000; i++) {
        if (kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        usleep(10000);
    }
    return false;
}

// A loopback TCP port that was free a moment ago, for a server the test starts.
// A port free on every address, below the range the system hands to outgoing connections: a
// test binds it on any loopback address later, and a connection of a test running beside it
// must not have taken it meanwhile.
inline int test_free_port()
{
    static std::mt19937 pick(std::random_device{}() ^ uint32_t(getpid()));
    for (int tries = 0; tries < 1000; tries++) {
        const int port = 20000 + int(pick() % 12000);
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool free = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(s);
        if (free)
            return port;
    }
    return 0;
}

// While it lives, writes that would make a regular file longer than `bytes` fail with EFBIG,
// as a full disk fails them (the signal the limit raises is ignored).
struct FileSizeLimit {
    rlimit old{};
    void (*old_handler)(int) = SIG_DFL;
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        old_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, old_handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
};
