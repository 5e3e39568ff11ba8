// This process, and the programs it starts, taken for a machine of another name while the
// object lives (VARONTE_HOST_NAME): a test of what a machine's name reaches runs alike on
// every machine.
#pragma once
#include <cstdlib>

struct HostNamed {
    explicit HostNamed(const char *name) { setenv("VARONTE_HOST_NAME", name, 1); }
    ~HostNamed() { unsetenv("VARONTE_HOST_NAME"); }
    HostNamed(const HostNamed &) = delete;
    HostNamed &operator=(const HostNamed &) = delete;
};
