#include "libs/base/sys.h"
#include "libs/base/tests/slow_sleeps.h"
#include "test_util.h"
#include "test_zone.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(Spawn, ArgumentsArriveIntact)
{
    TempDir d;
    std::string out = d.path + "/args";
    intptr_t h = sys_spawn(ECHO_ARGS, out.c_str(), "with blank", "with \"quote\"", "", "a|b;c", (const char *)nullptr);
    ASSERT_GT(h, 0);
    EXPECT_EQ(sys_process_wait(h, 10000), 7);
    EXPECT_EQ(read_file(out), "with blank\nwith \"quote\"\n\na|b;c\n");

    const char *argv[] = {out.c_str(), "array form", nullptr};
    h = sys_spawn(ECHO_ARGS, argv);
    EXPECT_EQ(sys_process_wait(h, 10000), 7);
    EXPECT_EQ(read_file(out), "array form\n");

    EXPECT_EQ(sys_spawn("/nonexistent/program", (const char *)nullptr), -1);
}

TEST(Spawn, OnlyHandedDescriptorsAreInherited)
{
    TempDir d;
    int raw = open((d.path + "/x").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    int fd = fcntl(raw, F_DUPFD_CLOEXEC, 200);
    close(raw);
    ASSERT_GE(fd, 200);
    int leaked = fcntl(fd, F_DUPFD, 220); // no close-on-exec: still not passed on
    ASSERT_GE(leaked, 220);
    // The child lists its open descriptors; /bin/sh's own are 0-2 and the one ls reads.
    std::string script = "ls /proc/self/fd > '" + d.path + "/fds'";
    const char *argv[] = {"-c", script.c_str(), nullptr};
    SysSpawnOptions o;
    EXPECT_EQ(sys_process_wait(sys_spawn_opts("/bin/sh", argv, &o), 10000), 0);
    std::string fds = read_file(d.path + "/fds");
    EXPECT_EQ(fds.find("\n" + std::to_string(fd) + "\n"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << fds;
    close(leaked);
    o.keep_fds = &fd;
    o.keep_count = 1;
    EXPECT_EQ(sys_process_wait(sys_spawn_opts("/bin/sh", argv, &o), 10000), 0);
    fds = read_file(d.path + "/fds");
    EXPECT_NE(fds.find("\n" + std::to_string(fd) + "\n"), std::string::npos) << fds;
    close(fd);
}

TEST(Threads, StartRunsFunction)
{
    static std::atomic<int> hit{0};
    static int value = 42;
    intptr_t t = sys_start_thread([](void *p) { hit = *static_cast<int *>(p); }, &value);
    EXPECT_NE(t, -1);
    for (int i = 0; i < 500 && hit == 0; i++)
        sys_sleep(10);
    EXPECT_EQ(hit, 42);
    EXPECT_EQ(sys_sleep(0), 0);
    EXPECT_NE(std::string(sys_user_name()), "");
}

// A wait's bound is the clock's: steps that a busy machine stretches (here each look at the
// condition takes 200 ms) end it after its time, not after as many steps as fit in it unstretched.
TEST(Threads, AWaitEndsByTheClockHoweverLongItsStepsTake)
{
    int looks = 0;
    auto slow = [&] {
        looks++;
        sys_sleep(200);
        return true;
    };
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(sys_wait_while(slow, 1000));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, 5.0) << looks << " looks"; // 40 steps of 225 ms when counted
    EXPECT_GE(s, 1.0);
    int left = 3;
    EXPECT_TRUE(sys_wait_while([&] { return --left > 0; }, -1));
}

// So is a wait for a child that runs on, however long each of its pauses takes (here 200 ms
// more, as on a machine whose cores are all busy).
TEST(Spawn, AWaitForAChildEndsByTheClockHoweverLongItsPausesTake)
{
    const char *argv[] = {"60", nullptr};
    SysSpawnOptions o;
    const intptr_t h = sys_spawn_opts("/bin/sleep", argv, &o);
    ASSERT_GT(h, 0);
    double s;
    {
        SlowSleeps slow(200);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(sys_process_wait(h, 1000), -1);
        s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    EXPECT_LT(s, 5.0); // 100 pauses of 210 ms when counted
    EXPECT_GE(s, 1.0);
    kill(pid_t(h), SIGKILL);
    EXPECT_EQ(sys_process_wait(h, 10000), 128 + SIGKILL);
}

TEST(Random, KnownAnswersAfterSeed)
{
    // Computed once from the generator's definition by an independent program.
    const int expect[] = {269167349, 1169529124, 889801541, 1254073978, 374297457, 2065258565, 1482041942, 628309313};
    for (int round = 0; round < 2; round++) {
        sys_srandom(1);
        for (int v : expect)
            EXPECT_EQ(sys_random(), v);
    }
}

TEST(Random, ConcurrentDrawsKeepState)
{
    sys_srandom(7);
    std::atomic<int> done{0};
    auto worker = [](void *p) {
        for (int i = 0; i < 20000; i++)
            sys_random();
        ++*static_cast<std::atomic<int> *>(p);
    };
    for (int i = 0; i < 4; i++)
        sys_start_thread(worker, &done);
    while (done < 4)
        sys_sleep(1);
    // The state advanced exactly 80000 draws: compare with a single-threaded run.
    int after = sys_random();
    sys_srandom(7);
    for (int i = 0; i < 80000; i++)
        sys_random();
    EXPECT_EQ(sys_random(), after);
}

TEST(Ctime, ParsesLayout)
{
    struct tm tm {};
    tm.tm_year = 109;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 10;
    tm.tm_min = 20;
    tm.tm_sec = 30;
    tm.tm_isdst = -1;
    EXPECT_EQ(sys_parse_ctime("Thu Mar 05 10:20:30 2009"), int64_t(mktime(&tm)));
    tm = {};
    tm.tm_year = 109;
    tm.tm_mday = 5;
    tm.tm_hour = 10;
    tm.tm_min = 20;
    tm.tm_sec = 30;
    tm.tm_isdst = -1;
    EXPECT_EQ(sys_parse_ctime("Thu mar 05 10:20:30 2009"), int64_t(mktime(&tm))); // exact case: January
    std::string huge(5000, 'W');
    sys_parse_ctime(huge.c_str()); // long words stay within their fields
}

// A date written as the local time of the moment reads back as that moment, in summer and in
// winter, north and south of the equator.
TEST(Ctime, LocalTimeReadsBackAsTheSameMomentInEveryZone)
{
    const char *zones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                           "AEST-10AEDT,M10.1.0,M4.1.0/3", "NZST-12NZDT,M9.5.0,M4.1.0/3"};
    const int64_t moments[] = {1000000000, 1234567890, 1751364000, 1767225600};
    for (const char *zone : zones) {
        TestZone tz(zone);
        for (int64_t t : moments) {
            SCOPED_TRACE(std::string(zone) + " at " + std::to_string(t));
            time_t tt = time_t(t);
            struct tm tm;
            char text[64];
            ASSERT_TRUE(localtime_r(&tt, &tm) && asctime_r(&tm, text));
            EXPECT_EQ(sys_parse_ctime(text), t) << text;
        }
    }
    TestZone rome("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(sys_parse_ctime("Sun Sep 09 03:46:40 2001"), 1000000000); // 01:46:40 UTC
    EXPECT_EQ(sys_parse_ctime("Mon Jan 01 01:00:00 2001"), 978307200);  // midnight UTC
}

TEST(Spawn, GivenEnvironmentEntriesReplaceOrJoinTheInheritedOnes)
{
    TempDir d;
    const std::string out = d.path + "/env";
    setenv("VT_SPAWN_A", "inherited", 1);
    setenv("VT_SPAWN_AB", "kept", 1);
    const std::string script = "echo \"$VT_SPAWN_A|$VT_SPAWN_AB|$VT_SPAWN_B\" > '" + out + "'";
    const char *argv[] = {"-c", script.c_str(), nullptr};
    const char *env[] = {"VT_SPAWN_A=given", "VT_SPAWN_B=added", nullptr};
    SysSpawnOptions o;
    o.env = env;
    intptr_t h = sys_spawn_opts("/bin/sh", argv, &o);
    ASSERT_GT(h, 0);
    EXPECT_EQ(sys_process_wait(h, 10000), 0);
    EXPECT_EQ(read_file(out), "given|kept|added\n");
    // This process's own environment is as it was.
    EXPECT_STREQ(getenv("VT_SPAWN_A"), "inherited");
    EXPECT_EQ(getenv("VT_SPAWN_B"), nullptr);
    unsetenv("VT_SPAWN_A");
    unsetenv("VT_SPAWN_AB");
}
