// The CUPS driver's readers of the scheduler's replies, apart from the requests, so that any
// reply can be tried on them.
#pragma once
#include "platform/spooler/spooler.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum { SPOOLER_MAX_DPI = 65535, SPOOLER_CUPS_MAX_JOBS = 50 };

// A resolution in dots per inch (from dots per centimetre when per_cm); 0 for one no device
// has: not positive, or above SPOOLER_MAX_DPI.
int spooler_cups_dpi(int value, bool per_cm);

// What the driver reads from one reply: printer names, supported resolutions, the default
// resolution (-1 none) and the jobs.
struct SpoolerCupsReply {
    std::vector<SpoolerPrinter> printers;
    std::vector<SpoolerResolution> resolutions;
    int dpi = -1;
    std::vector<SpoolerJob> jobs;
};
// An IPP message as the scheduler sends it, read by every reader; 0 when it is not one.
int spooler_cups_read_reply(const uint8_t *data, size_t n, SpoolerCupsReply *out);
