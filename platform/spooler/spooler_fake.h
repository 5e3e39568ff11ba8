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
    bool keeps_jobs = false;                    // every cancel of its jobs is refused
};

// A document printed through the fake: what the printing system received.
struct SpoolerFakeDocument {
    int id = 0;
    std::string printer, title;
    std::vector<SpoolerOption> options;
    std::string data;
    bool ended = false;     // ended and printed
    bool cancelled = false; // ended by a cancel: nothing printed
};

struct SpoolerFake {
    std::vector<SpoolerFakePrinter> printers;
    SpoolerDriver driver;
    // Jobs cancelled through the driver ("printer:id"); a cancelled job leaves its list.
    std::vector<std::string> cancelled;
    std::vector<SpoolerFakeDocument> documents;
    bool refuse_documents = false; // every document start is refused
    bool fail_writes = false;      // document bytes are refused
    std::mutex lock; // the driver is called from server threads
    SpoolerFake();
};

// Makes the fake current until the returned driver is restored with spooler_set_driver.
const SpoolerDriver *spooler_fake_install(SpoolerFake *fake);
