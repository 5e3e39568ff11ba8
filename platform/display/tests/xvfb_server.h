// A private X server for the tests that drive a program through the SDL2 driver: Xvfb on a
// display number it picks itself, so tests running at the same time never share a server.
#pragma once
#include "libs/base/sys.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <array>
#include <functional>
#include <initializer_list>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

// A started process, ended (TERM, then KILL) when it goes out of scope.
struct TestChild {
    intptr_t pid = -1;
    TestChild() = default;
    TestChild(const TestChild &) = delete;
    TestChild &operator=(const TestChild &) = delete;
    ~TestChild() { stop(); }
    void stop()
    {
        if (pid > 0) {
            kill(pid_t(pid), SIGTERM);
            if (sys_process_wait(pid, 5000) < 0) {
                kill(pid_t(pid), SIGKILL);
                sys_process_wait(pid, 5000);
            }
        }
        pid = -1;
    }
};

// One line from fd within ms milliseconds (what came, without the line end).
inline std::string test_read_line(int fd, int ms)
{
    std::string line;
    for (int waited = 0; waited < ms;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            waited += 100;
            continue;
        }
        char c;
        if (read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return line;
}

// What the shell command cmd writes to its standard output.
inline std::string capture(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

// A shown top-level window as the x11snap tool lists it: x, y, w, h and its title.
struct XvfbWindow {
    std::array<int, 4> frame;
    std::string title;
};

// The shown top-level windows, bottom to top, as the x11snap tool `snap` lists them.
inline std::vector<XvfbWindow> xvfb_windows(const char *snap, const std::string &display)
{
    std::vector<XvfbWindow> found;
    std::string list = capture(std::string(snap) + " " + display + " windows");
    size_t at = 0;
    for (size_t end; (end = list.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = list.substr(at, end - at);
        std::array<int, 4> g;
        int n = 0;
        if (sscanf(line.c_str(), "%d %d %d %d %n", &g[0], &g[1], &g[2], &g[3], &n) == 4)
            found.push_back({g, line.substr(size_t(n))});
    }
    return found;
}

// The shown top-level windows titled `title` (menus and drop-down lists have none), as x, y,
// w, h.
inline std::vector<std::array<int, 4>> xvfb_windows_titled(const char *snap, const std::string &display,
                                                           const std::string &title)
{
    std::vector<std::array<int, 4>> found;
    for (const XvfbWindow &w : xvfb_windows(snap, display))
        if (w.title == title)
            found.push_back(w.frame);
    return found;
}

// A click that is to close or open a window: `click` once `ready` holds (within 30 s), and
// again while `done` does not follow within ms, as a click may come before the window takes
// input; at most `tries` clicks. True once done.
inline bool xvfb_click_until(const std::function<bool()> &ready, const std::function<void()> &click,
                             const std::function<bool()> &done, int tries = 5, int ms = 10000)
{
    if (!sys_wait_while([&] { return !ready(); }, 30000))
        return false;
    for (int i = 0; i < tries; i++) {
        click();
        if (sys_wait_while([&] { return !done(); }, ms))
            return true;
    }
    return false;
}

// Starts program on the display through the SDL2 driver with its trace on, under home (""
// for none: the system's own folders, as HOME and the XDG variables give them), with
// the arguments args (null-ended, or null) in the folder cwd (or this one), its standard
// output on stdout_fd and its standard error on stderr_fd (-1: this process's): its id.
inline intptr_t test_spawn_on_display(const std::string &display, const std::string &home, const char *program,
                                      const char *const *args, int stdout_fd, int stderr_fd = -1,
                                      const char *cwd = nullptr)
{
    setenv("DISPLAY", display.c_str(), 1);
    setenv("VARONTE_DISPLAY", "sdl", 1);
    setenv("VARONTE_TRACE", "1", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // the X and D-Bus client libraries keep some memory
    if (home.empty())
        unsetenv("VARONTE_HOME");
    else
        setenv("VARONTE_HOME", home.c_str(), 1);
    SysSpawnOptions o;
    o.stdout_fd = stdout_fd;
    o.stderr_fd = stderr_fd;
    o.cwd = cwd;
    const intptr_t pid = sys_spawn_opts(program, args, &o);
    for (const char *v : {"DISPLAY", "VARONTE_DISPLAY", "VARONTE_TRACE", "ASAN_OPTIONS"})
        unsetenv(v);
    return pid;
}

// Starts Xvfb with a screen "WxHxD"; ":N", or "" when it cannot. With `snap` (the x11snap
// tool) it waits until the server answers.
inline std::string xvfb_start(TestChild *server, const char *screen, const char *snap = nullptr)
{
    const char *xvfb = "/usr/bin/Xvfb";
    int fds[2];
    if (access(xvfb, X_OK) != 0 || pipe2(fds, O_CLOEXEC) != 0)
        return "";
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    SysSpawnOptions o;
    o.stdout_fd = devnull;
    o.stderr_fd = devnull;
    o.keep_fds = &fds[1];
    o.keep_count = 1;
    std::string fd = std::to_string(fds[1]);
    // Without -noreset the server resets whenever its last client leaves, and a client
    // connecting meanwhile (a program starting while a test's snapshot ends) is refused.
    const char *args[] = {"-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset", nullptr};
    server->pid = sys_spawn_opts(xvfb, args, &o);
    close(devnull);
    close(fds[1]);
    std::string number = server->pid > 0 ? test_read_line(fds[0], 10000) : "";
    close(fds[0]);
    if (number.empty())
        return "";
    std::string display = ":" + number;
    if (!snap)
        return display;
    for (int i = 0; i < 50; i++) {
        if (system((std::string(snap) + " " + display + " ping 2>/dev/null").c_str()) == 0)
            return display;
        usleep(100000);
    }
    return "";
}
