// The print daemon: roles, the per-printer job loop over the spool folder and the state
// every part of the daemon shares (one printer, one job, one page copy per process).
#pragma once
#include "varonte/printing/print_job.h"
#include "varonte/printing/printer_list.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum {
    PRINTD_MESSAGE_ROWS = 15,
    PRINTD_ROW_SKIPPED = 1,     // image could not be opened: the job is passed over
    PRINTD_ROW_READ_ERROR = 3,  // a row did not arrive in full
    PRINTD_ROW_WRITE_ERROR = 4,
    PRINTD_ROW_NO_DRIVER = 12,
    PRINTD_ROW_PAPER_TOO_SMALL = 13,
    PRINTD_ROW_NO_CONNECTION = 14, // the system's printer queue did not take the document
    PRINTD_DEFAULT_DPI = 300,
};
// Largest page side in device pixels (a row buffer of 16 MB): 65535 mm at 1440 dpi fits.
constexpr int PRINTD_MAX_PAGE_PIXELS = 1 << 22;

// ---- Process-global state ----

extern PrinterRecord printd_printers[PRT_MAX_PRINTERS];
extern const PrinterRecord *printd_printer;     // the current printer, or null
extern char printd_folder_key[PRT_FOLDER_KEY_SIZE];
extern PrintJobRecord printd_job;               // host order, mark 'I'
extern char printd_spool_name[256];             // bare name in the spool folder; "" before a job
extern int printd_dpi;                          // the job's resolution, 300 when it gives 0
extern float printd_fdpi;                       // the same for the drivers
extern int printd_page_width, printd_page_height; // device pixels
extern std::vector<uint8_t> printd_row;         // one device row: page width x 4 + 40 bytes
extern ProfileSettings printd_settings;
extern bool copies_by_printer;
extern bool document_mode;
// Milliseconds of the retry pause (10 s); tests shorten it.
extern int printd_retry_ms;

// The daemon's job messages: the state a row puts the job into and its status text.
int printd_message_state(int row);
const char *printd_message_text(int row);
// Rows a peer or a driver reports are untrusted: out-of-table rows become row 1.
int printd_message_row(long row);

// ---- Operations ----

// The whole "PrinterList" into printd_printers. 1 loaded (or missing: empty table), 0 short.
int printd_load_printers();
// Job geometry of printd_job: resolution, page size in pixels. 0 when the page is empty or
// too large to lay out.
int printd_job_geometry();
// A row buffer for a page width; false when it cannot be had.
bool printd_size_row_buffer(int page_width);

enum { PRINTD_FIND_TAKEN = 1, PRINTD_FIND_NONE = 0 };
// Selects the next job of the printer into printd_job and printd_spool_name. PRINTD_FIND_NONE
// means the process ends with exit code 0 (no job, or the queue is blocked).
int printd_find_job(const char *printer);
// 1 on success or when the printer needs no settings, 0 on failure.
int printd_load_profile_settings();
// Sets the job's state and, with a text, its status, and writes the record into the spool
// file. A failed job (JOB_ERROR) holds up its printer's queue: its status says so after the
// reason.
void printd_set_job_state(int state, const char *text);
// The status of a job failed for reason: the reason, then that the queue waits until the job
// is released or deleted and where. The second part is always whole in the field; the reason is
// cut when a long translation leaves no room.
void printd_failed_status(const char *reason, char *out, size_t size);
// The reason a job failed for when the file printer's folder could not take its file for the
// system's reason err: the folder and err when both fit beside the words that the queue waits,
// else the folder alone, its end kept when it is cut.
std::string printd_folder_failure(const char *folder, int err);
// Writes a printd_messages row's state and text.
void printd_set_job_row(int row);
void printd_report_progress(const char *text, int row, int rows);
int printd_job_cancelled();
// With a name, takes the printer's lock (0 when another process holds it); with null,
// releases it (1).
int printd_lock_printer(const char *name);
// The lock file name of a printer ("_" for every character but letters and digits).
void printd_lock_name(const char *printer, char *out, size_t size);
void printd_job_to_host_order(uint8_t record[JOB_RECORD_SIZE]);

void ras_delete_page_image();
void ras_delete_page_images();

// Whether a job may name this profile and whether the daemon may talk to this raster host
// (kvtnetd's allow-list of the print host: "<common data>/Varonte/kvtnetd.conf").
bool printd_profile_name_ok(const char *name);
bool printd_raster_host_allowed(const char *host);
// The allow-list rules on an address text and a settings text (exposed for tests).
bool printd_host_allowed_by(const char *host, const char *settings_text);

// ---- Roles and the loop ----

enum { PRINTD_PASS_EXIT = 0, PRINTD_PASS_AGAIN = 1, PRINTD_PASS_RESTART = 2 };
// One pass of the job loop (select, print one page copy, count it). PRINTD_PASS_EXIT with
// *exit_code set ends the process; PRINTD_PASS_RESTART asks for a fresh instance.
int printd_daemon_pass(int *exit_code);
// Start-up after the lock: messages, current printer, folder key. 0 when the printer is not
// configured (the lock is released then).
int printd_daemon_start(const char *printer);

// Replaces the process by a fresh daemon for the printer; returns only when that fails.
// Tests point it elsewhere.
extern void (*printd_exec_hook)(const char *printer);

// The program: argv[0] is the toolkit's "xwapp", argv[1] the role. Returns the exit code.
int printd_main(int argc, char **argv);
