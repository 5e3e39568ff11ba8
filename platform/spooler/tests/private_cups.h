// A CUPS scheduler of a test's own: its configuration in a scratch folder, a local socket
// that CUPS_SERVER names, queues whose device is a file, ended by its process id. Skips
// (why_not says why) where cupsd or root is missing.
#pragma once
#include "libs/base/bytes.h"
#include "libs/base/sys.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

// SetUp writes the configuration, starts cupsd and waits for its socket; TearDown stops it and
// removes the folder. On a failure SetUp only fills why_not and returns, so the test body still
// runs and must look at why_not first.
class PrivateCups : public ::testing::Test {
protected:
    std::string dir, sock, why_not;
    // Stays -1 until cupsd is spawned; TearDown signals positive ids only.
    intptr_t pid = -1;

    // Runs a program to its end (15 s at most); its exit code.
    static int run(std::vector<const char *> args)
    {
        // The spawn call gets the program apart from its arguments, which start at args[1] and
        // need a closing null.
        args.push_back(nullptr);
        int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        SysSpawnOptions o;
        o.stdout_fd = null_fd;
        intptr_t p = sys_spawn_opts(args[0], args.data() + 1, &o);
        close(null_fd);
        int rc = sys_process_wait(p, 15000);
        // After the time limit the child is killed and waited for again, so that it does not
        // linger; the caller still gets -1. The test for p > 0 matters because kill with -1 would
        // signal every process within reach.
        if (rc == -1 && p > 0) {
            kill(pid_t(p), SIGKILL);
            sys_process_wait(p, 5000);
        }
        return rc;
    }
    static void put_file(const std::string &path, const std::string &text)
    {
        FILE *f = fopen(path.c_str(), "wb");
        if (f) {
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
    }
    // A file that cannot be opened reads as empty, so SetUp can join logs that may not exist yet.
    static std::string get_file(const std::string &path)
    {
        std::string s;
        if (FILE *f = fopen(path.c_str(), "rb")) {
            char buf[65536];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                s.append(buf, n);
            fclose(f);
        }
        return s;
    }
    // Connects instead of looking for the file, since a socket file can exist with nobody
    // listening.
    static bool socket_answers(const std::string &path)
    {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        copy_text(a.sun_path, sizeof a.sun_path, path.c_str());
        bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(s);
        return ok;
    }
    // Counts only the sleeps, so slow calls of f lengthen the wait. With 10000 ms it makes up to
    // 500 tries, then a last one after the final sleep.
    template <class F> static bool wait_until(F &&f, int ms)
    {
        for (int t = 0; t < ms; t += 20) {
            if (f())
                return true;
            usleep(20000);
        }
        return f();
    }

    void SetUp() override
    {
        if (access("/usr/sbin/cupsd", X_OK) != 0) {
            why_not = "cupsd is not installed (Debian package cups)";
            return;
        }
        if (geteuid() != 0 || !getpwnam("lp") || !getgrnam("lp")) {
            why_not = "a private cupsd needs root and the lp user";
            return;
        }
        // mkdtemp writes the chosen name over the Xs, so this must be an array that can be
        // changed.
        char tmpl[] = "/tmp/vt-cups-XXXXXX";
        dir = mkdtemp(tmpl);
        // mkdtemp gives the folder mode 0700, which would shut out the lp user that
        // cups-files.conf names.
        chmod(dir.c_str(), 0755);
        for (const char *sub : {"/spool", "/cache", "/state", "/log", "/ppd"})
            mkdir((dir + sub).c_str(), 0755);
        sock = dir + "/cups.sock";
        put_file(dir + "/cupsd.conf", "Listen " + sock +
                                          "\nLogLevel warn\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
                                          "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                          "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                                          "<Policy default>\n  JobPrivateAccess all\n  JobPrivateValues none\n"
                                          "  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        // Everything the scheduler writes goes below the scratch folder, while its programs and
        // data come from the installed CUPS. FileDevice allows queues that print to a file.
        put_file(dir + "/cups-files.conf", "ServerRoot " + dir + "\nRequestRoot " + dir + "/spool\nCacheDir " + dir +
                                               "/cache\nStateDir " + dir + "/state\nErrorLog " + dir +
                                               "/log/error_log\nAccessLog " + dir + "/log/access_log\nPageLog " +
                                               dir + "/log/page_log\nUser lp\nGroup lp\nSystemGroup root\n"
                                               "FileDevice Yes\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n");
        int out = open((dir + "/log/console").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        SysSpawnOptions o;
        o.stdout_fd = out;
        o.stderr_fd = out;
        o.cwd = dir.c_str();
        std::string conf = dir + "/cupsd.conf", files = dir + "/cups-files.conf";
        // With -f cupsd stays in the foreground, so pid remains the scheduler's own and TearDown
        // can signal it.
        const char *const argv[] = {"-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
        pid = sys_spawn_opts("/usr/sbin/cupsd", argv, &o);
        close(out);
        // When the socket does not answer in time pid stays set, so TearDown still ends the
        // process.
        if (pid <= 0 || !wait_until([&] { return socket_answers(sock); }, 10000)) {
            why_not = "cupsd did not start: " + get_file(dir + "/log/console") + get_file(dir + "/log/error_log");
            return;
        }
        setenv("CUPS_SERVER", sock.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("CUPS_SERVER");
        if (pid > 0) {
            kill(pid_t(pid), SIGTERM);
            // SIGTERM lets cupsd shut down by itself; SIGKILL follows only when 10 s were not
            // enough.
            if (sys_process_wait(pid, 10000) == -1) {
                kill(pid_t(pid), SIGKILL);
                sys_process_wait(pid, 5000);
            }
        }
        // An empty dir means SetUp returned before making the folder.
        if (!dir.empty()) {
            std::string cmd = "rm -rf '" + dir + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
};
