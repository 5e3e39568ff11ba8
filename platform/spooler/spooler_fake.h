// A printing system held in memory, for tests of the code above the spooler layer.
#pragma once
#include "platform/spooler/spooler.h"

#include <mutex>

struct SpoolerFakePrinter {
    SpoolerPrinter info;
    std::vector<SpoolerResolution> resolutions; // empty: the call fails and device_dpi answers
    int device_dpi = 300;
    std::vector<SpoolerPaper> papers;
    std::vector<uint8_t> settings;              // empty: the printer has no settings
    std::vector<SpoolerJob> jobs;
    bool jobs_fail = false;                     // the job list cannot be read
};

struct SpoolerFake {
    std::vector<SpoolerFakePrinter> printers;
    SpoolerDriver driver;
    // Jobs cancelled through the driver ("printer:id"); a cancelled job leaves its list.
    std::vector<std::string> cancelled;
    std::mutex lock; // the driver is called from server threads
    SpoolerFake();
};

// Makes the fake current until the returned driver is restored with spooler_set_driver.
const SpoolerDriver *spooler_fake_install(SpoolerFake *fake);
