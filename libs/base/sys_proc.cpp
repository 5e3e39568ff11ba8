// Processes, threads, pauses, the user's name, random numbers and ctime dates.
#include "libs/base/sys.h"
#include "libs/base/bytes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts child programs and collects their exit status, runs detached threads, and supplies
// pauses, the user's name, random numbers and date parsing. Both sys_spawn forms end in
// sys_spawn_opts, which prepares descriptors, folder and environment before the launch and returns
// the process id as a handle. That handle goes to sys_process_wait for the exit code, or to
// sys_process_reap when nobody needs it; otherwise the ended child stays as a zombie. The random
// functions share one state under a lock.
extern char **environ;

namespace {

// Descriptors this process inherited without close-on-exec are not passed on.
void close_inherited(posix_spawn_file_actions_t *fa, const SysSpawnOptions *opts)
{
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return;
    int self = dirfd(d);
    while (struct dirent *de = readdir(d)) {
        if (de->d_name[0] < '0' || de->d_name[0] > '9')
            continue;
        int fd = atoi(de->d_name);
        // The standard streams stay open. The listing's own descriptor is skipped because closedir
        // ends it before the child starts.
        if (fd <= 2 || fd == self)
            continue;
        bool keep = false;
        for (int i = 0; opts && i < opts->keep_count; i++)
            keep = keep || opts->keep_fds[i] == fd;
        if (opts && (fd == opts->stdin_fd || fd == opts->stdout_fd || fd == opts->stderr_fd))
            continue; // closed after its dup2 only when close-on-exec
        // Descriptors marked close-on-exec need no action, as the exec closes them.
        int fl = fcntl(fd, F_GETFD);
        if (!keep && fl >= 0 && !(fl & FD_CLOEXEC))
            posix_spawn_file_actions_addclose(fa, fd);
    }
    closedir(d);
}

} // namespace

intptr_t sys_spawn_opts(const char *program, const char *const *argv, const SysSpawnOptions *opts)
{
    if (!program || !*program) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char *> args;
    args.push_back(const_cast<char *>(program));
    // argv holds the arguments after the program name and ends with a null. At most 28 are passed
    // on; the rest are dropped.
    for (int i = 0; argv && argv[i] && i < 28; i++)
        args.push_back(const_cast<char *>(argv[i]));
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (opts) {
        // File actions run in the child in the order added, so these copies are made before the
        // closes that close_inherited appends. A negative descriptor leaves that stream inherited.
        const int std_fds[3] = {opts->stdin_fd, opts->stdout_fd, opts->stderr_fd};
        for (int i = 0; i < 3; i++)
            if (std_fds[i] >= 0)
                posix_spawn_file_actions_adddup2(&fa, std_fds[i], i);
        // dup2 onto itself clears close-on-exec in the child only.
        for (int i = 0; i < opts->keep_count; i++)
            posix_spawn_file_actions_adddup2(&fa, opts->keep_fds[i], opts->keep_fds[i]);
        if (opts->cwd)
            posix_spawn_file_actions_addchdir_np(&fa, opts->cwd);
    }
    close_inherited(&fa, opts);
    // This process's environment, with the given entries in place of those of the same name.
    std::vector<char *> env;
    if (opts && opts->env) {
        for (char **e = environ; *e; e++) {
            const char *eq = strchr(*e, '=');
            // The length includes the '=', so "PATH=" replaces "PATH=/bin" but not "PATHS=/x".
            const size_t name = eq ? size_t(eq - *e) + 1 : strlen(*e);
            bool replaced = false;
            for (const char *const *o = opts->env; *o && !replaced; o++)
                replaced = strncmp(*o, *e, name) == 0;
            if (!replaced)
                env.push_back(*e);
        }
        for (const char *const *o = opts->env; *o; o++)
            env.push_back(const_cast<char *>(*o));
        env.push_back(nullptr);
    }
    // With opts->env given, env holds at least its closing null, so an empty vector means that no
    // replacements were asked for.
    char **child_env = env.empty() ? environ : env.data();
    pid_t pid;
    // A program name with a slash is used as a path; one without is searched for in PATH.
    int rc = strchr(program, '/') ? posix_spawn(&pid, program, &fa, nullptr, args.data(), child_env)
                                  : posix_spawnp(&pid, program, &fa, nullptr, args.data(), child_env);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        errno = rc; // why the program did not start
        return -1;
    }
    return intptr_t(pid);
}

intptr_t sys_spawn(const char *program, const char *const *argv)
{
    return sys_spawn_opts(program, argv, nullptr);
}

intptr_t sys_spawn(const char *program, ...)
{
    const char *args[29];
    int n = 0;
    va_list ap;
    va_start(ap, program);
    // The list must end with a null pointer of type const char *. Arguments past 28 are still
    // read, to reach that end, but not kept.
    while (const char *a = va_arg(ap, const char *)) {
        if (n < 28)
            args[n++] = a;
    }
    va_end(ap);
    args[n] = nullptr;
    return sys_spawn_opts(program, args, nullptr);
}

// Returns the exit code, or 128 plus the signal number: a child killed by signal 9 gives 137. -1
// means an error or a time-out, after which the child can be waited for again. A negative
// timeout_ms waits without limit.
int sys_process_wait(intptr_t handle, int timeout_ms)
{
    if (handle <= 0)
        return -1;
    // By the clock: a busy machine that stretches each pause does not stretch the time-out.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_t(handle), &status, timeout_ms < 0 ? 0 : WNOHANG);
        if (r == pid_t(handle))
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR)
            return -1;
        // Tested after waitpid, so a time-out of 0 still looks at the child once.
        if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= end)
            return -1;
        if (r == 0)
            usleep(10000);
    }
}

intptr_t sys_process_reap(intptr_t handle)
{
    // A detached thread waits for the child, so it leaves no zombie. The caller must not wait on
    // the handle as well, since the status can be collected only once.
    if (handle > 0)
        std::thread([handle] { sys_process_wait(handle, -1); }).detach();
    return handle;
}

namespace {

struct ThreadStart {
    void (*function)(void *);
    void *argument;
};

void *thread_main(void *p)
{
    // Copied and freed before the call, because the function may end through sys_end_thread and
    // never come back here.
    ThreadStart s = *static_cast<ThreadStart *>(p);
    delete static_cast<ThreadStart *>(p);
    s.function(s.argument);
    return nullptr;
}

} // namespace

intptr_t sys_start_thread(void (*function)(void *), void *argument)
{
    auto *s = new ThreadStart{function, argument};
    pthread_t t;
    if (pthread_create(&t, nullptr, thread_main, s) != 0) {
        // No thread took the block over, so it is freed here; otherwise thread_main frees it.
        delete s;
        return -1;
    }
    // A detached thread cannot be joined; the system releases it when it ends.
    pthread_detach(t);
    return intptr_t(t);
}

void sys_end_thread()
{
    pthread_exit(nullptr);
}

int sys_sleep(int milliseconds)
{
    if (milliseconds > 0) {
        struct timespec ts = {milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
        // A signal cuts the sleep short and leaves the remaining time in ts, so the loop sleeps
        // just the rest.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    return milliseconds;
}

// Returns true once cond is false, or false on time-out. A negative ms waits without limit; 0
// tests cond once.
bool sys_wait_while(const std::function<bool()> &cond, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    while (cond()) {
        if (ms >= 0 && std::chrono::steady_clock::now() >= end)
            return false;
        sys_sleep(25);
    }
    return true;
}

const char *sys_user_name()
{
    // Kept after the first success. The account entry comes before USER, and with neither the name
    // stays "".
    static char name[64];
    if (!name[0]) {
        struct passwd pw, *res = nullptr;
        char buf[1024];
        if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res)
            copy_text(name, sizeof name, res->pw_name);
        else if (const char *u = getenv("USER"))
            copy_text(name, sizeof name, u);
    }
    return name;
}

// Additive lagged-Fibonacci generator, degree 31, separation 3.
namespace {

// front stays 3 places ahead of rear, counted round the 31 words; both move one place per draw.
struct RandomState {
    uint32_t words[31];
    int front = 3;
    int rear = 0;
};

constexpr RandomState initial_state()
{
    RandomState s{};
    uint32_t w = 0x2545F491u;
    for (int i = 0; i < 31; i++) {
        w = w * 1103515245u + 12345u;
        s.words[i] = w;
    }
    return s;
}

// Starts from a fixed value, so draws made before sys_srandom repeat from run to run.
RandomState rstate = initial_state();
std::mutex rlock; // serialises concurrent draws; held for a few instructions

// The caller must hold rlock.
int draw_locked()
{
    rstate.words[rstate.front] += rstate.words[rstate.rear];
    // Dropping the low bit leaves 31 bits, so the result is 0 to 0x7FFFFFFF and never negative.
    int result = int(rstate.words[rstate.front] >> 1);
    // Being 3 apart, the two never wrap on the same draw: front goes from 30 to 0 as rear goes
    // from 27 to 28.
    if (++rstate.front >= 31) {
        rstate.front = 0;
        ++rstate.rear;
    } else if (++rstate.rear >= 31) {
        rstate.rear = 0;
    }
    return result;
}


} // namespace

int sys_random()
{
    std::lock_guard<std::mutex> g(rlock);
    return draw_locked();
}

void sys_srandom(uint32_t seed)
{
    std::lock_guard<std::mutex> g(rlock);
    rstate.words[0] = seed;
    for (int i = 1; i < 31; i++)
        rstate.words[i] = rstate.words[i - 1] * 1103515145u + 12345u;
    // Both positions go back to the start, so the same seed gives the same sequence however many
    // draws came before.
    rstate.front = 3;
    rstate.rear = 0;
    // Ten rounds of the 31 words are thrown away to mix the seed through them. rlock is already
    // held, so sys_random here would lock it twice.
    for (int i = 0; i < 310; i++)
        draw_locked();
}

int64_t sys_parse_ctime(const char *text)
{
    static const char *const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char wday[16] = "", mon[16] = "";
    int day = 0, hour = 0, min = 0, sec = 0, year = 0;
    // The widths keep each word within its 16 bytes. The weekday is read only to step over it.
    if (text)
        sscanf(text, "%15s %15s %d %d:%d:%d %d", wday, mon, &day, &hour, &min, &sec, &year);
    struct tm tm {};
    // Months count from 0, so "Mar" gives 2; an unknown name leaves January.
    for (int i = 0; i < 12; i++)
        if (strcmp(mon, months[i]) == 0)
            tm.tm_mon = i;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_year = year - 1900;
    // The text is a local time without its offset: let the zone's rules say whether summer
    // time was in force then, so a date written in summer reads back as the moment it was.
    tm.tm_isdst = -1;
    return int64_t(mktime(&tm));
}
