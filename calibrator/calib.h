// VaronteCalibrator: reads a measuring chart (printer or monitor) with a spectrophotometer
// into a table of samples and builds the device's gamut file from it.
#pragma once
#include "libs/colour/gamut.h"
#include "libs/colour/labtable.h"
#include "libs/colour/profile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct XwWin;

enum {
    CALIB_SAMPLES = 2198,  // 13^3 + 1
    CALIB_LEVELS = 9,      // printer charts: 9^3 patches
    CALIB_PATCHES = 729,
    CALIB_STRIP = 22,
    CALIB_STRIPS = 34,
    CALIB_STRIP_PATCHES = 748, // with the white fillers 729 .. 747
    CALIB_MON_MIN = 2,
    CALIB_MON_MAX = 13,
    CALIB_KEY_MAX = 99,    // bytes of a printer folder key
    CALIB_PROFILE_MAX = 39,
};

extern const char CALIB_TITLE[];
extern const char CALIB_ERROR_TITLE[];
extern const char CALIB_ASK_TITLE[];

// The sample table and the current patch (-1 none or all read; the monitor run also -2
// white and -3 grey). Reading threads store into the table; the window thread draws it.
extern ChartSample calib_samples[CALIB_SAMPLES];
extern std::atomic<int> calib_current;

// ---- command line
enum { CALIB_RUN_NONE, CALIB_RUN_MONITOR, CALIB_RUN_SCAN, CALIB_RUN_MANUAL, CALIB_RUN_STRIPS, CALIB_RUN_MONTEST,
       CALIB_RUN_BAD };
struct CalibArgs {
    int run;
    int n;               // monitor cube size
    const char *folder;  // printer folder key
    const char *profile;
};
// Which run the arguments ask for; CALIB_RUN_BAD for an unknown mode, missing arguments,
// a cube size outside 2..13 or a key or profile that is not a plain file name.
int calib_parse_args(int argc, char **argv, CalibArgs *out);
// Non-empty, at most max bytes, no path separator, not "." or "..", no control bytes.
int calib_plain_name(const char *s, size_t max);
// The program: exit code 1 when a gamut could not be written, else 0.
int calib_main(int argc, char **argv);
// One run of the toolkit-started program; "Missing Parameters" for CALIB_RUN_BAD. 1 when
// a gamut could not be written, else 0.
int calib_run(const CalibArgs *args);

// ---- resume file and gamut file
std::string calib_gamut_folder(const char *folder);
std::string calib_temp_path(const char *folder, const char *profile);
// 1 written (through a temporary file), 0 not.
int calib_save_temp(const char *folder, const char *profile, int n);
// Index of the first unread sample (modulo n^3), -1 when all are read, 0 without a usable
// file (missing, of another size, or with a reading that is not a number).
int calib_load_temp(const char *folder, const char *profile, int n);
// The n^3 28-byte samples of a resume file's bytes into out; 0 (out untouched) for another
// size or a reading that is not a number.
int calib_temp_parse(const uint8_t *data, size_t size, int n, ChartSample *out);
// "Display-%d%b%Y-%H%M" of a local time, in English month names whatever the locale.
std::string calib_display_name(int64_t when);
// Builds the gamut of n levels from the sample table under the progress window and writes
// it; 1 written, 0 cancelled or failed (nothing written, the resume file stays).
int calib_build_gamut(int n, const char *folder, const char *profile);
extern int calib_gamut_unwritten; // set when a built gamut could not be written (said in a box)

// ---- instrument set-up shared by the runs: 1 open; 0 after the error box
int calib_open_instrument(int need, int mode);
// Why the reading just made failed: the no-spectrum text or the instrument's reason; with
// `certain` (a reading that was due, not a poll that found none) a plain failure text when the
// instrument gives no reason; else "". calib_tell_failure says it in the error box: 1 when told.
std::string calib_failure_text(int certain);
int calib_tell_failure(int certain);

// ---- chart geometry and keys
void calib_manual_cell(int i, int *x, int *y);
int calib_manual_key(int current, int key);
void calib_strip_cell(int a, int *x, int *y);
int calib_strip_key(int current, int key);
int calib_strip_start(int current); // back to the start of its strip; -1 gives 0
// Table position of patch a - 1 (a = 1 .. 729) on the SpectroScan sheet.
void calib_scan_position(int a, int *column, int *row);
// One step of the mark search around (x, y): mode 1 lightest, 0 darkest. 1 moved.
// Sets *failed when the table does not answer.
int calib_align_step(int *x, int *y, int mode, int *mask, int *failed);
// "Elapsed: ... - Remaining: ..." of the monitor run.
void calib_time_line(int64_t elapsed, int current, int total, char *out, size_t size);

// ---- runs; each returns when it ends (the program then quits)
int calib_manual(const char *folder, const char *profile);
int calib_strips(const char *folder, const char *profile);
int calib_spectroscan(const char *folder, const char *profile);
int calib_monitor(int n);
int calib_montest();

// ---- seams for tests
// Called at every timer event of the chart, scan, monitor and progress windows (id) and
// when a window of the run has been created (0).
extern void (*calib_tick_hook)(int id);
// Seconds of the monitor run's time line.
extern int64_t (*calib_clock)();
// The build of the Lab-to-RGB table (gamut_build_lab_to_rgb).
extern int (*calib_builder)(ColorProfileHandle handle, const GamutProgress &progress);
// The window of the run in front (chart, scan, monitor or progress), or null.
extern XwWin *calib_window;
// The time line the monitor run drew last.
extern char calib_time_text[96];
// Set by the monitor and SpectroScan runs when the program is to end at once.
extern int calib_ended;
// Whether the SpectroScan reading thread still runs (a cancelled run does not wait long for it).
bool calib_scan_running();
