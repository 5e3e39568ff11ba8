// A time zone of the test's choosing, for code that reads or writes local times.
#pragma once
#include <cstdlib>
#include <ctime>
#include <string>

// While it lives, the process's local time follows `tz` (a zone name or a POSIX rule such as
// "CET-1CEST,M3.5.0,M10.5.0/3", which needs no zone files); the zone before comes back after.
struct TestZone {
    std::string old;
    bool had = false;
    explicit TestZone(const char *tz)
    {
        if (const char *o = getenv("TZ")) {
            old = o;
            had = true;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TestZone()
    {
        if (had)
            setenv("TZ", old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TestZone(const TestZone &) = delete;
    TestZone &operator=(const TestZone &) = delete;
};
