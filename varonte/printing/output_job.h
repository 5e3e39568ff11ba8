// Output jobs for the output daemon: the ".vto" job file, the output choices a design keeps
// (tag 26), the numbering and writing of job files and the "-sep" command-line job.
#pragma once
#include "libs/base/prru_records.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum { OUTJOB_WAITING = 0, OUTJOB_RUNNING = 1, OUTJOB_BUSY = 2, OUTJOB_FAILED = 3 };
enum { OUTJOB_COVERAGE = 1, OUTJOB_STEP_REPEAT = 2 };
enum {
    OUTJOB_RECORD_SIZE = 7568,
    OUTJOB_HEAD_SIZE = 101, // state and status text: all the daemon writes back
    OUTJOB_ENTRIES = 48,
    OUTJOB_MAX_SPREAD = 125,
};

struct OutputEntry {
    uint8_t enabled;
    uint8_t raster_on;
    uint8_t reserved0;
    uint8_t spread_on;
    uint8_t spread[48]; // radius in pixels into layer j (0 the ground)
    uint8_t reserved1[48];
    char raster_name[40]; // screen file in the Rasters folder
};
static_assert(sizeof(OutputEntry) == 140);

// The whole ".vto" file, little-endian.
struct OutputJobRecord {
    uint8_t state;
    char status_text[100];
    char base_name[100];
    OutputEntry entries[OUTJOB_ENTRIES];
    char image_path[300];
    char output_folder[291];
    int32_t out_width;
    int32_t out_height;
    uint8_t reserved0;
    uint8_t flags; // OUTJOB_COVERAGE, OUTJOB_STEP_REPEAT
    uint8_t spread_end_percent;
    uint8_t spread_kernel; // 1 circular, else square
    char output_ext[39];
    uint8_t min_ink; // 0..7
    uint8_t out_opt1;
    uint8_t out_opt2;
    uint8_t reserved1[2];
};
static_assert(sizeof(OutputJobRecord) == OUTJOB_RECORD_SIZE);
static_assert(offsetof(OutputJobRecord, entries) == 201 && offsetof(OutputJobRecord, image_path) == 6921 &&
              offsetof(OutputJobRecord, output_folder) == 7221 && offsetof(OutputJobRecord, out_width) == 7512 &&
              offsetof(OutputJobRecord, flags) == 7521 && offsetof(OutputJobRecord, output_ext) == 7524 &&
              offsetof(OutputJobRecord, min_ink) == 7563);

// Texts read from a file end inside their field.
void outjob_record_read(const uint8_t p[OUTJOB_RECORD_SIZE], OutputJobRecord *out);
void outjob_record_write(const OutputJobRecord *in, uint8_t p[OUTJOB_RECORD_SIZE]);

// "<common data>/Varonte/spool".
std::string outjob_spool_folder();
// The number the next job file takes: one above the highest "%08d.vto" of the folder, or 0.
int outjob_next_number(const char *spool_folder);
// Writes the record as the next job file of the folder (whole, never over another job) and
// starts the output daemon. 0 on success, -1 (errno set) when the job file was not written,
// OUTJOB_DAEMON_NOT_STARTED (errno set) when the job waits but the daemon did not start.
enum { OUTJOB_DAEMON_NOT_STARTED = 1 };
int outjob_submit(const OutputJobRecord *record);
int outjob_submit_to(const char *spool_folder, const OutputJobRecord *record, bool start_daemon);
// The output daemon's program, beside this one.
std::string outjob_daemon_path();

// An extension that can only name a file type: 1-8 letters and digits.
bool outjob_ext_valid(const char *ext);
// The "-sep" job: image = argv[first], optional extension argv[first + 1]. Returns the exit
// code: 0 submitted, -1 missing or unreadable image, bad extension or job not written, -2
// an image without layers.
int outjob_from_args_code(int argc, char **argv, int first);
[[noreturn]] void outjob_from_args(int argc, char **argv, int first);

// The output choices of a design (tag 26) to and from a job record; `layers` of the design.
// Without settings: circular kernel, no fall-off, each entry's screen = its layer's tone set.
void outjob_settings_to_record(const OutputSettings *settings, int layers, const LayerRecord *layer_records,
                               OutputJobRecord *record);
void outjob_record_to_settings(const OutputJobRecord *record, int layers, OutputSettings *settings);
