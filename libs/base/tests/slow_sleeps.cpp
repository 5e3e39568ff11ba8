// Stands in for the C library's nanosleep and usleep in a test program (see slow_sleeps.h).
#include "libs/base/tests/slow_sleeps.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

std::atomic<int> slow_sleep_extra_ms{0};

extern "C" int nanosleep(const struct timespec *request, struct timespec *remain)
{
    const int extra = slow_sleep_extra_ms.load();
    if (extra <= 0) {
        const int e = clock_nanosleep(CLOCK_MONOTONIC, 0, request, remain);
        if (e == 0)
            return 0;
        errno = e;
        return -1;
    }
    // The whole pause, signals or not: a slow pause is what is measured.
    long long ns = request->tv_sec * 1000000000LL + request->tv_nsec + extra * 1000000LL;
    struct timespec left = {time_t(ns / 1000000000LL), long(ns % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
    if (remain)
        *remain = {0, 0};
    return 0;
}

extern "C" int usleep(useconds_t us)
{
    const struct timespec t = {time_t(us / 1000000), long(us % 1000000) * 1000};
    return nanosleep(&t, nullptr);
}
