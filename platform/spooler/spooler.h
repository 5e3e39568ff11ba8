// The printing system of this machine, as the printer list and the print daemon see it:
// system printers with their resolutions, papers and an opaque settings blob. One driver
// table is current; the default driver knows no printers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SpoolerPrinter {
    std::string name;    // full name as the printing system knows it
    std::string server;  // host of a printer shared by another machine, else empty
    std::string printer; // the printer part of the name
};

struct SpoolerResolution {
    int x, y;            // dots per inch
};

struct SpoolerPaper {
    std::string name;
    int code;            // the printing system's paper code
    int phys_width;      // tenths of a millimetre
    int phys_height;
    int area_width;      // printable area, millimetres
    int area_height;
};

// Status bits of a job in a system print queue, as the print server's job list maps them.
enum : uint32_t {
    SPOOLER_JOB_ERROR = 0x01,
    SPOOLER_JOB_PAPEROUT = 0x02,
    SPOOLER_JOB_HELD = 0x04,     // held in its queue
    SPOOLER_JOB_PAUSED = 0x08,   // stopped
    SPOOLER_JOB_DELETING = 0x10, // cancelled or being cancelled
    SPOOLER_JOB_PRINTING = 0x20,
    SPOOLER_JOB_PRINTED = 0x40,
    SPOOLER_JOB_SPOOLING = 0x80, // still arriving; not listed
};

struct SpoolerJob {
    int id;
    std::string document;
    std::string user;
    std::string host;        // the machine that submitted it; may be empty
    std::string status_text; // the printing system's message, empty when it has none
    uint32_t status;         // SPOOLER_JOB_* bits; 0 waiting
};

// A printing-system option of a document ("media", "copies", a queue's own option).
struct SpoolerOption {
    std::string name, value;
};

struct SpoolerDriver {
    const char *name;
    void *data;
    // Every function returns -1 when the printing system cannot answer.
    int (*printers)(void *data, std::vector<SpoolerPrinter> *out);
    int (*resolutions)(void *data, const char *printer, std::vector<SpoolerResolution> *out);
    int (*device_dpi)(void *data, const char *printer); // the resolution a page is drawn at
    int (*papers)(void *data, const char *printer, std::vector<SpoolerPaper> *out);
    // The printer's current settings; 0 and an empty blob when it has none.
    int (*settings)(void *data, const char *printer, std::vector<uint8_t> *out);
    // Up to max unfinished jobs of a printer in queue order; their number.
    int (*jobs)(void *data, const char *printer, int max, std::vector<SpoolerJob> *out);
    // Cancels a job of a printer: 1 cancelled, 0 refused or unknown, -1 no answer.
    int (*cancel)(void *data, const char *printer, int job_id);
    // Document printing, one document at a time per thread: start a PostScript document on
    // a printer (its job id, or -1 when the printer is unknown or refuses it), add bytes
    // (0, or -1), end it: printed (cancel 0) or cancelled with nothing printed. 0, or -1.
    int (*doc_start)(void *data, const char *printer, const char *title, const std::vector<SpoolerOption> &options);
    int (*doc_write)(void *data, int job_id, const void *bytes, size_t n);
    int (*doc_end)(void *data, int job_id, int cancel);
};

// Makes a driver current (null: the default one); the previous one.
const SpoolerDriver *spooler_set_driver(const SpoolerDriver *d);
const SpoolerDriver *spooler_driver();

int spooler_printers(std::vector<SpoolerPrinter> *out);
int spooler_resolutions(const char *printer, std::vector<SpoolerResolution> *out);
int spooler_device_dpi(const char *printer);
int spooler_papers(const char *printer, std::vector<SpoolerPaper> *out);
int spooler_settings(const char *printer, std::vector<uint8_t> *out);
int spooler_jobs(const char *printer, int max, std::vector<SpoolerJob> *out);
int spooler_cancel(const char *printer, int job_id);
int spooler_doc_start(const char *printer, const char *title, const std::vector<SpoolerOption> &options);
int spooler_doc_write(int job_id, const void *bytes, size_t n);
int spooler_doc_end(int job_id, int cancel);

// The driver over the system's CUPS scheduler (CUPS_SERVER and the client settings choose
// which). Without a running scheduler it knows no printers and no jobs.
const SpoolerDriver *spooler_cups_driver();
