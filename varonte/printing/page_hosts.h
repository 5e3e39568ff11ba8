// Which host has the job of each page image: a record beside the page, in the folder of the
// process that rendered it, so that a later run knows whether the page is still needed. A page
// goes from a folder of an ended run only when its record says the job never reached a host, or
// the host it names listed its whole queue without it.
//
// The record ".<hex>.prnhost" beside ".<hex>.prntemp" (and its pages ".<hex>#NN.prntemp"):
//   +0  "VPH1"
//   +4  u8 state: 0 not sent, 1 handed to the host
//   +5  3 bytes zero
//   +8  host as the printer list names it, 64 bytes NUL-padded
//   +72 the job's key once the host issued it, 16 bytes NUL-padded
#pragma once
#include "varonte/printing/print_job.h"

#include <string>
#include <vector>

enum { PAGE_HOST_RECORD_SIZE = 88, PAGE_NOT_SENT = 0, PAGE_SENT = 1 };

struct PageHostRecord {
    uint8_t state;
    char host[64];
    char key[16];
};

void page_host_record_write(const PageHostRecord *in, uint8_t out[PAGE_HOST_RECORD_SIZE]);
// False when the bytes are not a record.
bool page_host_record_read(const uint8_t *p, size_t n, PageHostRecord *out);

// The record's path for a page image ".<hex>.prntemp"; empty for any other name.
std::string prt_page_record_path(const char *image_path);
// Writes the record of image_path (through a temporary file); false when it could not be
// written (the old record stays).
bool prt_page_record_put(const char *image_path, int state, const char *host, const char *key);
// Removes the record of image_path.
void prt_page_record_remove(const char *image_path);

// One host's queue as a start read it: its name as the printer list holds it, whether the list
// was whole (a list that fills the room the wire allows is not), and its jobs.
struct PrtHostListing {
    std::string host;
    bool whole = false;
    std::vector<PrintJobRecord> jobs;
};

// The page images of folder (an ended run's) whose jobs no host can have: a record that says
// not sent, or one that names a host of hosts that listed its whole queue without the job
// (by key or by the page files). A page without a readable record, or whose host is not among
// hosts or listed in part, stays. Records left without a page go too.
void prt_page_sweep_folder(const std::string &folder, const std::vector<PrtHostListing> &hosts);
// Removes the records of folder whose pages are gone (deleted by a host, or printed).
void prt_page_records_tidy(const std::string &folder);
