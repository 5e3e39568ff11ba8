// Waiting for a part of the screen to settle, for the tests and the x11snap tool alike.
#pragma once
#include <unistd.h>
#include <utility>

// Reads `read()` again every `pause_us` microseconds until two reads in a row agree (`same`,
// which also refuses a failed read), at most `tries` times; the last read. A window may still
// be drawing where a first read looks.
template <class Read, class Same>
auto read_settled(Read read, Same same, int pause_us, int tries) -> decltype(read())
{
    auto last = read();
    for (int i = 0; i < tries; i++) {
        usleep(useconds_t(pause_us));
        auto now = read();
        const bool agree = same(now, last);
        last = std::move(now);
        if (agree)
            break;
    }
    return last;
}
