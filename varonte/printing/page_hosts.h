// Which host has the job of each page image: a record beside the page, in the folder of the
// process that rendered it, so that a later run knows whether the page is still needed. A page
// goes from a folder of an ended run only when its record says the job never went out, or the
// host where it went (as its connection reached it) listed its whole queue without it, asked
// after the run was known to have ended.
//
// The record ".<hex>.prnhost" beside ".<hex>.prntemp" (and its pages ".<hex>#NN.prntemp"):
//   +0  "VPH2" ("VPH1": the first 88 bytes alone, no place)
//   +4  u8 state: 0 not sent, 1 handed to the host
//   +5  3 bytes zero
//   +8  host as the printer list names it, 64 bytes NUL-padded
//   +72 the job's key once the host issued it, 16 bytes NUL-padded
//   +88 the host's IPv4 address as the connection reached it, 4 bytes in network order
//   +92 its port, u16 little-endian
//   +94 2 bytes zero
#pragma once
#include "varonte/printing/print_job.h"

#include <cstdint>
#include <string>
#include <vector>

enum { PAGE_HOST_RECORD_SIZE = 96, PAGE_HOST_RECORD_V1_SIZE = 88, PAGE_NOT_SENT = 0, PAGE_SENT = 1 };

struct PageHostRecord {
    uint8_t state;
    char host[64];
    char key[16];
    uint32_t address; // network order; 0 with port 0 when not known where the job went
    uint16_t port;
};

void page_host_record_write(const PageHostRecord *in, uint8_t out[PAGE_HOST_RECORD_SIZE]);
// False when the bytes are not a record (of either version).
bool page_host_record_read(const uint8_t *p, size_t n, PageHostRecord *out);

// The record's path for a page image ".<hex>.prntemp"; empty for any other name.
std::string prt_page_record_path(const char *image_path);
// Writes the record of image_path (through a temporary file): the job not sent yet.
bool prt_page_record_not_sent(const char *image_path);
// The same for a job about to go out on the connection fd (where it reached the host is read
// from it), under host's name and key. False when it could not be written (the old record stays).
bool prt_page_record_sent(const char *image_path, const char *host, const char *key, int fd);
// Removes the record of image_path.
void prt_page_record_remove(const char *image_path);

// Sweeps the page images of folders, the folders of runs known to have ended before the call
// (and held so while it runs): a page goes when its record says its job never went out, or when
// the host at the record's address and port, asked now, lists its whole queue and none of its
// jobs names the page (by key or by its files). Every other page stays: no record or a damaged
// one, no place, a host that does not answer or lists only part of its queue (as many jobs as
// the wire allows). Each host is asked once, on a thread of its own, every request bounded by the
// client's time-outs, so a host slow to answer holds back only its own pages. Returns once every
// host answered or did not. Records left without a page go too.
void prt_page_sweep(const std::vector<std::string> &folders);
// Removes the records of folder whose pages are gone (deleted by a host, or printed).
void prt_page_records_tidy(const std::string &folder);
