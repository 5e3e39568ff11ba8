// Spectrophotometers: the table of supported instruments, the chosen instrument and
// port in the user's settings, the serial line and each instrument's command dialect,
// white and zero calibration, and measuring. One instrument is open at a time per
// process, driven by one thread at a time; every wait for the instrument is bounded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

enum {
    SPECTRO_REFLECTIVE = 1, // single reflective readings of samples
    SPECTRO_EMISSIVE = 2,   // readings of a monitor
    SPECTRO_TABLE = 4,      // the SpectroScan's motorised table
    SPECTRO_STRIP = 8,      // the Eye-One scanning a strip of patches
};

enum {
    SPECTRO_KIND_SPM = 0,
    SPECTRO_KIND_SPECTROLINO = 1,
    SPECTRO_KIND_SPECTROSCAN = 2,
    SPECTRO_KIND_XRITE = 3,
    SPECTRO_KIND_MINOLTA = 4,
    SPECTRO_KIND_EYEONE = 6,
    SPECTRO_KIND_SPECTROEYE = 7,
};

enum {
    SPECTRO_NAME_MAX = 40,  // bytes of an instrument name in the settings
    SPECTRO_BANDS = 16,     // spectral values of a reading, in percent
    SPECTRO_RAW_BANDS = 36, // values of an Eye-One spectrum
    SPECTRO_REPLY_SIZE = 400,
};

struct SpectroModel {
    const char *name; // nullptr ends the table
    int kind;
    int caps;         // SPECTRO_* bits
};
extern const SpectroModel spectro_models[];

// Monitor correction filled by the calibration reader after a monitor calibration;
// applied to emissive readings while `enabled` is not 0.
struct SpectroCorrection {
    uint32_t enabled;
    uint8_t spare[384];
    float ref_Y, ref_L;       // white references the offsets are scaled by
    float L_factor, Y_factor;
    float a_offset, b_offset;
    float x_offset, y_offset;
};
static_assert(sizeof(SpectroCorrection) == 420, "the correction block is 420 bytes");
static_assert(offsetof(SpectroCorrection, ref_Y) == 388, "its factors begin at byte 388");

struct SpectroReading {
    float X, Y, Z, x, y, L, a, b;
};

// Process-wide instrument state; the calibration reader reads and extends it.
struct SpectroState {
    int open;                 // COM number of an open serial instrument, 1 for an Eye-One, 0 closed
    int kind;                 // of the open or last looked-up instrument, -1 none
    int mode;                 // SPECTRO_* bits of the last successful look-up, -1 none
    int short_timeout;        // ms, ordinary commands
    int long_timeout;         // ms, measuring and calibrating
    int timeout;              // ms, the one in force
    int command_delay;        // ms before each command
    int readings_left;        // readings the last white calibration still covers
    int calibration_interval; // readings one calibration covers
    int64_t calibration_time; // seconds
    int zero_done;            // the Minolta's zero calibration was made
    int strip_left, strip_index;
    int error;                // the instrument's error number of the last failed step, 0 none
    int retries;              // attempts of a command repeated until the instrument answers
    int retry_pause;          // ms between them
    int table_timeout;        // ms, the SpectroScan's calibration move
    SpectroReading last;
    float raw_spectrum[SPECTRO_RAW_BANDS]; // last Eye-One emissive spectrum
    SpectroCorrection correction;
    char reply[SPECTRO_REPLY_SIZE];
    int reply_length;
    int trace;                // SPM_DEBUG: commands and replies are printed
    FILE *trace_out;          // where (stdout unless a caller sets it)
};
SpectroState *spectro_state();

// The table's names, ended by nullptr.
const char *const *spectro_list_names();
// Capability bits of a name of the table, 0 for any other name.
int spectro_caps_by_name(const char *name);

// Settings "SpectroName" and "SpectroPort". get: 1 when a port 1..4 is stored; an absent
// value gives an empty name and port 0. `name` holds SPECTRO_NAME_MAX + 1 bytes.
int spectro_get_config(char *name, int *port);
// 1 when stored; a name is cut to 40 bytes, a port outside 1..4 is refused. An empty name
// with port 0 stores no instrument.
int spectro_set_config(const char *name, int port);

// Opens an instrument of the table for a measuring mode; the open value (non-zero) when
// it is ready, 0 when not. An instrument already open gives its open value.
int spectro_open(const char *name, int port, int mode);
// 1 when a serial port was closed, else 0.
int spectro_close();

int spectro_needs_calibration();
int spectro_calibrate();        // non-zero on success
int spectro_needs_zero();
int spectro_zero_calibrate();   // 1 on success
// One reading: 1 on success (strip mode: the strip's samples still to come plus 1), 0 on
// failure. The 16 spectral values go to `spectrum` when it is given.
int spectro_measure(float *spectrum);
// Why the last reading failed, where the instrument tells: a SPECTRO_FAILED_*, else 0.
enum {
    SPECTRO_FAILED_NO_SPECTRUM = 1, // it measured tristimulus values only
    SPECTRO_FAILED_INSTRUMENT = 2,  // it reported an error: spectro_failure_text
};
int spectro_failure();
// The instrument's own words for a SPECTRO_FAILED_INSTRUMENT (the Eye-One's error text, a
// serial instrument's error number), "" otherwise.
const char *spectro_failure_text();
void spectro_last_lab(float *L, float *a, float *b);
// SpectroScan head down (on) or up; the instrument's answer number, 0 when none.
int spectro_table_mode(int on);
void spectro_set_calibration_interval(int n);
// Puts a correction block in place; 0 (and correction off) for an enabled block whose
// references are zero or not finite.
int spectro_set_correction(const SpectroCorrection *c);

// Monitor and table extras of the calibration reader.
// 1 when the open instrument is an Eye-One whose "DeviceType" is "EyeOneDisplay".
int spectro_is_display();
// Eye-One only: 1 "LCD", 2 "CRT" as its "ScreenType"; 1 when set, 0 otherwise.
int spectro_set_screen_type(int type);
// Strip scanning on or off (mode bit SPECTRO_STRIP and the Eye-One's measuring options).
void spectro_set_strip_mode(int on);
// Readings kept as the monitor's black and white references; the result of the reading.
int spectro_measure_black();
int spectro_measure_white();
// On: the correction block from the white reference (factors min(1, 98 / L) and
// min(1, 98 / Y), the white's a and b as offsets); 0 when there is no usable white.
// Off: correction off.
int spectro_set_white_correction(int on);
// 1 when the instrument is ready for a reading. The Gretag kinds are asked "; 32" at most
// `retries` times and are ready on 37; the Eye-One when its trigger succeeds.
int spectro_wait_ready();
// SpectroScan table move "; 208 0 a x y": the reply's last number, 0 when no table is open
// or no reply comes (then the state's reply_length is 0).
int spectro_table_move(int a, int x, int y);
// The references kept by spectro_measure_black / _white.
const SpectroReading *spectro_black_reference();
const SpectroReading *spectro_white_reference();

// Clock and sleep of the calibration rules and pauses (tests put their own in place;
// nullptr restores the system's).
void spectro_set_clock(int64_t (*now_seconds)(), void (*sleep_ms)(int));

// Serial layer of the instruments. open: `value` on success, 0 on failure.
int spectro_serial_open(int port, int value, int command_delay);
void spectro_serial_close();
void spectro_serial_timeouts(int ms);
int spectro_serial_pending();
int spectro_serial_send(const char *text);               // 0, or -1
int spectro_serial_recv(int start, char terminator);     // length, 0 timeout, -1 error or overlong
int spectro_serial_command(const char *text);            // 1 when a reply came
