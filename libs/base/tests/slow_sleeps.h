// Pauses made slow in a test program, as on a machine whose cores are all busy: while
// slow_sleep_extra_ms is above 0, every pause of the process (nanosleep, usleep) takes that
// much longer. A wait counted in pauses then runs long; one bounded by the clock does not.
// Add slow_sleeps.cpp to the test program's sources: it stands in for the C library's calls.
#pragma once
#include <atomic>

extern std::atomic<int> slow_sleep_extra_ms;

// Slows every pause while it lives.
struct SlowSleeps {
    explicit SlowSleeps(int extra_ms) { slow_sleep_extra_ms.store(extra_ms); }
    ~SlowSleeps() { slow_sleep_extra_ms.store(0); }
    SlowSleeps(const SlowSleeps &) = delete;
    SlowSleeps &operator=(const SlowSleeps &) = delete;
};
