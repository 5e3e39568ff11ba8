// Instrument table, settings, set-up, calibration and measuring for each dialect.
#include "libs/colour/spectro.h"
#include "libs/colour/convert.h"
#include "libs/colour/spectro_internal.h"
#include "libs/colour/spectro_parse.h"
#include "libs/base/sys.h"
#include "platform/eyeone/eyeone.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Operates one measuring instrument at a time, over a serial line or through the Eye-One library.
// All functions share the state st: spectro_open picks the dialect by model name and sets the
// instrument up, spectro_calibrate grants an allowance of readings, and spectro_measure sends each
// reading to its dialect and leaves the colour values in st.last. Serial replies arrive in
// st.reply, so a reply must be parsed before the next command is sent. Failure details are kept
// apart from the return value, in st.error and failure.
const SpectroModel spectro_models[] = {
    {"Gretag SPM", SPECTRO_KIND_SPM, SPECTRO_REFLECTIVE},
    {"Gretag Spectrolino", SPECTRO_KIND_SPECTROLINO, SPECTRO_REFLECTIVE | SPECTRO_EMISSIVE},
    {"Gretag SpectroScan", SPECTRO_KIND_SPECTROSCAN, SPECTRO_REFLECTIVE | SPECTRO_EMISSIVE | SPECTRO_TABLE},
    {"X-Rite SP Serie", SPECTRO_KIND_XRITE, SPECTRO_REFLECTIVE},
    {"Minolta CM-2x00d", SPECTRO_KIND_MINOLTA, SPECTRO_REFLECTIVE},
    {"Gretag Eye-One", SPECTRO_KIND_EYEONE, SPECTRO_REFLECTIVE | SPECTRO_EMISSIVE | SPECTRO_STRIP},
    {"Gretag SpectroEye", SPECTRO_KIND_SPECTROEYE, SPECTRO_REFLECTIVE},
    {nullptr, 0, 0},
};

namespace {

enum {
    EMISSIVE_ALLOWANCE = 1000, // readings a monitor calibration covers
    // Half an hour; after that a new calibration is asked for even if readings are left.
    CALIBRATION_SECONDS = 1800,
    SPECTROEYE_WAKE_MS = 5500,
};

SpectroState make_state()
{
    SpectroState s;
    memset(&s, 0, sizeof s);
    // No kind or mode chosen yet. A mode of -1 differs from every mode spectro_open accepts, so
    // the first opening starts without a calibration allowance.
    s.kind = -1;
    s.mode = -1;
    s.short_timeout = 500;
    s.long_timeout = 3000;
    s.calibration_interval = 81;
    s.retries = 10;
    s.retry_pause = 2000;
    s.table_timeout = 10000;
    s.trace_out = stdout;
    return s;
}

SpectroState st = make_state();
int failure = 0; // SPECTRO_FAILED_* of the last reading
char failure_text[64];

// Takes a copy, cut to 63 characters, so the text outlives the caller's buffer. Null is stored as
// an empty text.
void instrument_failed(const char *text)
{
    failure = SPECTRO_FAILED_INSTRUMENT;
    snprintf(failure_text, sizeof failure_text, "%s", text ? text : "");
}

// A trigger the Eye-One refused: its error text is the reason.
int eyeone_trigger_failed()
{
    instrument_failed(eyeone_get_option("LastError"));
    return 0;
}
// Both are copies of st.last. The white one counts only once have_white is set.
SpectroReading black_ref, white_ref;
bool have_white = false;

int64_t system_now() { return int64_t(time(nullptr)); }
void system_sleep(int ms) { sys_sleep(ms); }
// Time and sleep go through these pointers so that spectro_set_clock can replace them; they are
// never null.
int64_t (*now_fn)() = system_now;
void (*sleep_fn)(int) = system_sleep;

bool is_gretag(int kind)
{
    return kind == SPECTRO_KIND_SPM || kind == SPECTRO_KIND_SPECTROLINO || kind == SPECTRO_KIND_SPECTROSCAN ||
           kind == SPECTRO_KIND_SPECTROEYE;
}

// False until st.open is set, so the open functions handle their line themselves.
bool is_serial() { return st.open && st.kind != SPECTRO_KIND_EYEONE; }

const SpectroModel *find_model(const char *name)
{
    for (const SpectroModel *m = spectro_models; m->name; m++)
        if (strcmp(m->name, name) == 0)
            return m;
    return nullptr;
}

// Numbers of a Gretag reply (read from its second character on); -1 when malformed.
int gretag_numbers(int *out, int max)
{
    // The parser writes doubles here first, which is why max is held to 16. On -1 the earlier
    // entries of out may already be filled.
    double v[16];
    if (max > 16)
        max = 16;
    int n = spectro_parse_numbers(st.reply_length > 0 ? st.reply + 1 : "", v, max);
    for (int i = 0; i < n; i++)
        if (!spectro_as_int(v[i], &out[i]))
            return -1;
    return n;
}

// Asks for one number only, so a reply with further numbers passes too, as the answer to "; 0"
// does: calibrate_gretag_emissive reads six numbers from it.
bool gretag_first_is(int want)
{
    int v[1];
    return gretag_numbers(v, 1) == 1 && v[0] == want;
}

// The reply reads `want` and then one of two status numbers; otherwise the status is kept
// as the instrument's error.
bool gretag_pair_is(int want, int ok1, int ok2)
{
    int v[2];
    // A reply without two numbers has no status to keep, so st.error stays as it was.
    if (gretag_numbers(v, 2) != 2)
        return false;
    if (v[0] == want && (v[1] == ok1 || v[1] == ok2))
        return true;
    st.error = v[1];
    return false;
}

// "%d %*d %d" of a reply to a table command: its second number, or `none`.
int gretag_table_answer(int none)
{
    // The caller picks what a malformed reply counts as: the calibration passes -1 to tell it from
    // the table's own 0, while the table commands pass 0.
    int v[3];
    return gretag_numbers(v, 3) == 3 ? v[2] : none;
}

// Sends `text` until the instrument answers, at most `attempts` times with a pause
// between; 1 when a reply came. A failing line or an overlong reply stops at once.
int command_until_reply(const char *text, int attempts, int pause_ms)
{
    // The command's last character also ends the reply, a line feed for Gretag and a carriage
    // return for X-Rite. The text must therefore not be empty.
    char term = text[strlen(text) - 1];
    for (int i = 0; i < attempts; i++) {
        if (i > 0 && pause_ms > 0)
            spectro_sleep(pause_ms);
        if (spectro_serial_send(text) < 0)
            return 0;
        // 0 means that the timeout passed without a reply, and the command is sent again; so it
        // must be one the instrument may receive twice.
        int r = spectro_serial_recv(0, term);
        if (r > 0)
            return 1;
        if (r < 0)
            return 0;
    }
    return 0;
}

// Spreads the long timeout over tries of the short one: 3000 / 500 gives 6. The SpectroScan's 3000
// / 5000 gives 0, which is raised to 1, as is the case of a short timeout of 0.
int measure_attempts()
{
    int n = st.short_timeout > 0 ? st.long_timeout / st.short_timeout : 1;
    return n < 1 ? 1 : n;
}

// Stops at 0, the value at which spectro_needs_calibration asks for a new calibration.
void count_reading()
{
    if (st.readings_left > 0)
        st.readings_left--;
}

void apply_correction()
{
    const SpectroCorrection &c = st.correction;
    // Both references are divisors below; without usable ones the reading is left uncorrected.
    if (!c.enabled || !(c.ref_Y != 0 && std::isfinite(c.ref_Y)) || !(c.ref_L != 0 && std::isfinite(c.ref_L)))
        return;
    SpectroReading &r = st.last;
    // The offset shrinks with the sample's luminance: Y = 45 against a reference of 90 takes off
    // half of x_offset. The ratio must be taken before Y is scaled, and the same goes for L below.
    // X and Z are not corrected.
    float k = r.Y / c.ref_Y;
    r.x -= c.x_offset * k;
    r.y -= c.y_offset * k;
    r.Y *= c.Y_factor;
    k = r.L / c.ref_L;
    r.a -= c.a_offset * k;
    r.b -= c.b_offset * k;
    r.L *= c.L_factor;
}

void colorimetry_from(const float spec[SPECTRO_BANDS])
{
    SpectroReading &r = st.last;
    color_spectrum_to_xyz(spec, r.X, r.Y, r.Z);
    color_xyz_to_lab(r.X, r.Y, r.Z, r.L, r.a, r.b);
    // Receives the luminance of the xyY result, so that r.Y keeps the value from the spectrum.
    float Y;
    color_xyz_to_xyy(r.X, r.Y, r.Z, r.x, r.y, Y);
}

// Common end of a reading from a spectrum.
void finish_reading(const float spec[SPECTRO_BANDS], float *out)
{
    if (out)
        memcpy(out, spec, SPECTRO_BANDS * sizeof(float));
    // No correction is applied on this path; apply_correction belongs to the emissive readings,
    // which do not end here.
    colorimetry_from(spec);
    count_reading();
}

bool eyeone_is_display()
{
    return strcmp(eyeone_get_option("DeviceType"), "EyeOneDisplay") == 0;
}

// Raw index 0 is 380 nm, so the first band comes from raw[2] at 400 nm and the last, i = 15, from
// raw[32] at 700 nm. The factor turns fractions into percent.
void eyeone_bands(const float raw[SPECTRO_RAW_BANDS], float spec[SPECTRO_BANDS])
{
    // 400 .. 700 nm in 20 nm steps out of 380 .. 730 nm in 10 nm steps.
    for (int i = 0; i < SPECTRO_BANDS; i++)
        spec[i] = raw[2 + 2 * i] * 100.0f;
}

// ---- set-up

int fail_open()
{
    spectro_serial_close();
    st.open = 0;
    return 0;
}

int open_gretag(int port)
{
    st.short_timeout = st.kind == SPECTRO_KIND_SPECTROSCAN ? 5000 : 500;
    st.long_timeout = 3000;
    if (!spectro_serial_open(port, port, 0))
        return 0;
    // A reply that does not begin with 11 is taken as no Gretag instrument on this port.
    if (!spectro_serial_command("; 0\r\n") || !gretag_first_is(11))
        return fail_open();
    if (!spectro_serial_command("; 90 1 4 5\r\n"))
        return fail_open();
    if (st.kind == SPECTRO_KIND_SPECTROEYE)
        spectro_sleep(SPECTROEYE_WAKE_MS);
    // The Spectrolino and the SpectroScan share one dialect here, the SPM and the SpectroEye the
    // other.
    bool lino = st.kind == SPECTRO_KIND_SPECTROLINO || st.kind == SPECTRO_KIND_SPECTROSCAN;
    if (!spectro_serial_command(lino ? "; 77 30\r\n" : "; 77 31\r\n"))
        return fail_open();
    if (!spectro_serial_command("; 22 1 1 2 1\r\n"))
        return fail_open();
    // The emissive pair 157 and 158 is also what calibrate_gretag_emissive ends with, so measuring
    // finds the same setting after a calibration as after opening.
    if (st.mode & SPECTRO_EMISSIVE) {
        if (!spectro_serial_command("; 77 157\r\n") || !spectro_serial_command("; 77 158\r\n"))
            return fail_open();
    } else if (!spectro_serial_command("; 77 155\r\n")) {
        return fail_open();
    }
    // The port number doubles as the open mark, so it must not be 0.
    return st.open = port;
}

int open_xrite(int port)
{
    st.short_timeout = 500;
    st.long_timeout = 3000;
    if (!spectro_serial_open(port, port, 0))
        return 0;
    if (!spectro_serial_command("p\r"))
        return fail_open();
    // It answers slowly once awake.
    st.short_timeout = 3000;
    // Changing the field alone does not reach the line that is already open. With 3000 for both
    // timeouts, measure_attempts now gives 1.
    spectro_serial_timeouts(st.short_timeout);
    for (const char *c : {"613sc\r", "10007ss\r", "04sa\r", "211sp\r"})
        if (!spectro_serial_command(c))
            return fail_open();
    return st.open = port;
}

int open_minolta(int port)
{
    st.short_timeout = 500;
    st.long_timeout = 25000;
    if (!spectro_serial_open(port, port, 200))
        return 0;
    // The first two commands need just an answer of some kind; the reply examined below is the one
    // to CPS,1,0.
    if (!spectro_serial_command("IDR\r") || !spectro_serial_command("SWE\r") ||
        !spectro_serial_command("CPS,1,0\r"))
        return fail_open();
    if (strncmp(st.reply, "ER", 2) == 0) {
        int e = spectro_parse_minolta_error(st.reply);
        // Error 25, or one that parses as 0, is met by falling back to CPS,0,0. Any other error
        // closes the line.
        if (e != 0 && e != 25)
            return fail_open();
        if (!spectro_serial_command("CPS,0,0\r") || strncmp(st.reply, "ER", 2) == 0)
            return fail_open();
    }
    return st.open = port;
}

int open_eyeone()
{
    eyeone_set_option("Reset", "All");
    // The library's calls return 0 for success, the reverse of the functions here.
    if (eyeone_connected() != 0) {
        if (st.trace_out)
            fprintf(st.trace_out, "%s\n", eyeone_get_option("LastError"));
        return 0;
    }
    // Emissive is tested first and wins over strip if both bits are set.
    if (st.mode & SPECTRO_EMISSIVE) {
        eyeone_set_option("MeasurementMode", "SingleEmission");
    } else if (st.mode & SPECTRO_STRIP) {
        eyeone_set_option("MeasurementMode", "ScanningReflectance");
        eyeone_set_option("Recognition", "yes");
    } else {
        eyeone_set_option("MeasurementMode", "SingleReflectance");
    }
    eyeone_set_option("Colorimetric.Illumination", "D65");
    eyeone_set_option("Colorimetric.Observer", "TenDegree");
    eyeone_set_option("ColorSpaceDescription.Type", "CIELab");
    eyeone_set_option("Beep", "yes");
    // The result is not used: the reflective readings call it again and check it then.
    eyeone_ready();
    // There is no port to report, so 1 stands for open.
    return st.open = 1;
}

// ---- measuring

// Gretag reply to "; 5 9 0": a spectrum, or a status whose last number 0 means the
// spectrum follows in a further reply.
int gretag_read_spectrum(float spec[SPECTRO_BANDS])
{
    if (!command_until_reply("; 5 9 0\r\n", measure_attempts(), 0))
        return 0;
    // The first reply may be just a status of 0, after which the spectrum is awaited without
    // sending the command again. The number of further receives is limited, so a silent instrument
    // ends the loop.
    for (int waited = 0;; waited++) {
        int last;
        int r = spectro_parse_gretag_spectrum(st.reply, spec, &last);
        if (r == 1)
            return 1;
        if (r < 0 || last != 0) {
            // A malformed reply has no usable status, so the error is cleared instead of keeping a
            // number from it.
            st.error = r < 0 ? 0 : last;
            return 0;
        }
        if (waited >= measure_attempts() || spectro_serial_recv(0, '\n') <= 0)
            return 0;
    }
}

int measure_gretag(float *out)
{
    float spec[SPECTRO_BANDS];
    if (st.mode & SPECTRO_EMISSIVE) {
        // The emissive trigger is sent once under the long timeout instead of being repeated. The
        // short one is restored before the result is looked at, so a failure leaves it restored
        // too.
        spectro_serial_timeouts(st.long_timeout);
        int ok = spectro_serial_command("; 32\r\n");
        spectro_serial_timeouts(st.short_timeout);
        if (!ok || !gretag_first_is(37))
            return 0;
    } else {
        int v[2];
        if (!command_until_reply("; 7\r\n", measure_attempts(), 0) || gretag_numbers(v, 2) != 2 || v[0] != 18 ||
            v[1] != 1)
            return 0;
    }
    if (!gretag_read_spectrum(spec))
        return 0;
    if (!(st.mode & SPECTRO_EMISSIVE)) {
        finish_reading(spec, out);
        return 1;
    }
    // Copied before the colour queries, so out may hold the new spectrum even if one of them fails
    // and the call returns 0.
    if (out)
        memcpy(out, spec, sizeof spec);
    // A monitor reading takes the instrument's own colorimetry.
    float xyz[3], xyY[3], lab[3];
    // Every query overwrites st.reply, hence the parse directly after each command.
    if (!spectro_serial_command("; 6 9 4\r\n") || !spectro_parse_gretag_colour(st.reply, 4, xyz) ||
        !spectro_serial_command("; 6 9 0\r\n") || !spectro_parse_gretag_colour(st.reply, 0, xyY) ||
        !spectro_serial_command("; 6 9 1\r\n") || !spectro_parse_gretag_colour(st.reply, 1, lab))
        return 0;
    // Y is taken from the xyY reply, not from XYZ, so that it belongs to the x and y beside it.
    st.last = {xyz[0], xyY[2], xyz[2], xyY[0], xyY[1], lab[0], lab[1], lab[2]};
    apply_correction();
    count_reading();
    return 1;
}

int count_char(const char *p, int n, char c)
{
    int k = 0;
    for (int i = 0; i < n; i++)
        k += p[i] == c;
    return k;
}

int measure_xrite(float *out)
{
    float spec[SPECTRO_BANDS];
    // Nothing has arrived yet. This returns at once and sets no error, so a caller can poll until
    // the user triggers the instrument.
    if (!spectro_serial_pending())
        return 0; // the reading is started on the instrument
    int len = 0;
    // The spectrum comes as 32 pieces ended by carriage returns. Each receive appends at offset
    // len and returns the new total length, which is why len is assigned and not added to.
    while (count_char(st.reply, len, '\r') < 32) {
        int r = spectro_serial_recv(len, '\r');
        if (r <= 0)
            return 0;
        len = r;
    }
    if (!spectro_parse_xrite_spectrum(st.reply, len, spec))
        return 0;
    // Asked for after the spectrum has been parsed, because the answer replaces it in st.reply. A
    // status other than 0 discards the reading.
    if (!command_until_reply("me\r", measure_attempts(), 0))
        return 0;
    int status = spectro_parse_xrite_status(st.reply);
    if (status != 0) {
        st.error = status;
        return 0;
    }
    finish_reading(spec, out);
    return 1;
}

int measure_minolta(float *out)
{
    float spec[SPECTRO_BANDS];
    if (!spectro_serial_pending())
        return 0;
    // Clears the earlier reply, so that the comparisons below cannot match old characters.
    memset(st.reply, 0, sizeof st.reply);
    if (spectro_serial_recv(0, '\r') <= 0)
        return 0;
    if (strncmp(st.reply, "ER07", 4) == 0) {
        // Both calibrations are due again.
        st.readings_left = 0;
        // Together with the zero allowance this makes spectro_needs_zero and
        // spectro_needs_calibration both ask again.
        st.zero_done = 0;
        st.error = 7;
        return 0;
    }
    if (strncmp(st.reply, "OK", 2) != 0) {
        st.error = spectro_parse_minolta_error(st.reply);
        return 0;
    }
    if (!spectro_parse_minolta_spectrum(st.reply, spec))
        return 0;
    finish_reading(spec, out);
    return 1;
}

// Sample `index` of a triggered measurement; an instrument that measured but gives tristimulus
// values only is told apart from one that failed.
bool eyeone_spectrum(float raw[SPECTRO_RAW_BANDS], int index)
{
    if (eyeone_get_spectrum(raw, index) == 0)
        return true;
    float xyz[3];
    // This leaves the library set to CIEXYZ. The display path sets the type before each
    // tristimulus query, so it does not depend on what was left here.
    if (eyeone_set_option("ColorSpaceDescription.Type", "CIEXYZ") == 0 && eyeone_get_tristimulus(xyz, index) == 0)
        failure = SPECTRO_FAILED_NO_SPECTRUM;
    return false;
}

// Returns 0 for failure and 1 for a single reading. In strip mode it returns the samples left
// including this one: a strip of three gives 3, 2, 1 on successive calls.
int measure_eyeone(float *out)
{
    float raw[SPECTRO_RAW_BANDS], spec[SPECTRO_BANDS];
    if (st.mode & SPECTRO_EMISSIVE) {
        if (eyeone_trigger() != 0)
            return eyeone_trigger_failed();
        // A display device delivers tristimulus values and no spectrum, so out is left untouched
        // on this path.
        if (eyeone_is_display()) {
            float xyz[3], xyY[3], lab[3];
            if (eyeone_set_option("ColorSpaceDescription.Type", "CIEXYZ") != 0 || eyeone_get_tristimulus(xyz, 0) != 0 ||
                eyeone_set_option("ColorSpaceDescription.Type", "CIExyY") != 0 || eyeone_get_tristimulus(xyY, 0) != 0 ||
                eyeone_set_option("ColorSpaceDescription.Type", "CIELab") != 0 || eyeone_get_tristimulus(lab, 0) != 0)
                return 0;
            st.last = {xyz[0], xyY[2], xyz[2], xyY[0], xyY[1], lab[0], lab[1], lab[2]};
        } else {
            if (!eyeone_spectrum(raw, 0))
                return 0;
            // Kept in the library's own bands and scale, before eyeone_bands picks every second
            // band and multiplies by 100.
            memcpy(st.raw_spectrum, raw, sizeof raw);
            eyeone_bands(raw, spec);
            if (out)
                memcpy(out, spec, sizeof spec);
            colorimetry_from(spec);
        }
        apply_correction();
        count_reading();
        return 1;
    }
    if (st.mode & SPECTRO_STRIP) {
        // One scan yields many samples. The device is triggered only when none are left; later
        // calls fetch the next sample of the same scan.
        if (st.strip_left <= 0) {
            if (eyeone_ready() != 0)
                return 0;
            if (eyeone_trigger() != 0) {
                // A refused strip trigger also ends the calibration allowance, so the next check
                // asks for a new one.
                st.readings_left = 0;
                return eyeone_trigger_failed();
            }
            int n = eyeone_sample_count();
            if (n <= 0)
                return 0;
            st.strip_left = n;
            st.strip_index = 0;
        }
        if (!eyeone_spectrum(raw, st.strip_index)) {
            st.strip_left = 0; // a broken strip is scanned again
            return 0;
        }
        st.strip_index++;
        st.strip_left--;
        eyeone_bands(raw, spec);
        finish_reading(spec, out);
        return st.strip_left + 1;
    }
    if (eyeone_ready() != 0)
        return 0;
    if (eyeone_trigger() != 0)
        return eyeone_trigger_failed();
    if (eyeone_sample_count() < 1 || !eyeone_spectrum(raw, 0))
        return 0;
    eyeone_bands(raw, spec);
    finish_reading(spec, out);
    return 1;
}

// ---- white calibration

int calibrate_gretag_emissive()
{
    int v[6];
    // The steps depend on their order: calibrate under 155, confirm through the sixth number of
    // the "; 0" reply, then switch to 157, run the emissive step and finish with 158. Any
    // unexpected reply stops the sequence.
    if (!spectro_serial_command("; 77 155\r\n") || !gretag_first_is(31))
        return 0;
    if (!spectro_serial_command("; 34 9 1\r\n") || !gretag_pair_is(37, 0, 19))
        return 0;
    if (!spectro_serial_command("; 0\r\n") || gretag_numbers(v, 6) != 6 || v[0] != 11 || v[5] != 1)
        return 0;
    if (!spectro_serial_command("; 77 157\r\n") || !gretag_first_is(31))
        return 0;
    // A single status is accepted here, so it is passed for both alternatives.
    if (!spectro_serial_command("; 34 9 8\r\n") || !gretag_pair_is(37, 52, 52))
        return 0;
    return spectro_serial_command("; 77 158\r\n");
}

int calibrate_gretag_reflective()
{
    bool table = st.mode & SPECTRO_TABLE;
    if (table) {
        // The table has to move, which takes longer than a plain command, so its own timeout of
        // 10000 ms applies until it has answered.
        spectro_serial_timeouts(st.table_timeout);
        // No answer, or an error number from the table, is a failed calibration.
        if (!spectro_serial_command("; 208 6 0 \r\n"))
            return 0;
        int answer = gretag_table_answer(-1);
        if (answer != 0) {
            st.error = answer;
            return 0;
        }
        spectro_serial_timeouts(st.long_timeout);
        spectro_table_mode(1);
    }
    // Repeated while there is no answer, by default 10 times with 2 seconds between, which gives
    // the user time to get the instrument in place.
    if (!command_until_reply("; 34 9 7\r\n", st.retries, st.retry_pause) || !gretag_pair_is(37, 0, 19))
        return 0;
    // The same command that starts a reflective reading; its result does not decide the
    // calibration.
    spectro_serial_command("; 7\r\n");
    if (table)
        spectro_table_mode(0);
    return 1;
}

int calibrate_spm()
{
    if (!command_until_reply("; 34 9 1\r\n", st.retries, st.retry_pause))
        return 0;
    int v[2];
    // The numbers are read before "; 7" goes out, because its answer replaces the reply. The
    // verdict comes after it, so the command is sent for a refused calibration too.
    int n = gretag_numbers(v, 2);
    spectro_serial_command("; 7\r\n");
    if (n != 2 || v[0] != 37 || (v[1] != 0 && v[1] != 19)) {
        if (n == 2)
            st.error = v[1];
        return 0;
    }
    return 1;
}

int calibrate_xrite()
{
    // The request is sent once and then only waited for, unlike command_until_reply, which would
    // send it again after each timeout.
    if (!spectro_serial_command("3ys\r") || spectro_serial_send("yw\r") < 0)
        return 0;
    // The user places the instrument on its white; each wait is one timeout.
    for (int i = 0; i < st.retries; i++) {
        int r = spectro_serial_recv(0, '\r');
        if (r > 0)
            return 1;
        if (r < 0)
            return 0;
    }
    return 0;
}

int calibrate_minolta()
{
    if (!spectro_serial_command("CAL\r"))
        return 0;
    // ER07 means the zero calibration is due again, so zero_done is cleared and
    // spectro_zero_calibrate has to come before another try.
    if (strncmp(st.reply, "ER07", 4) == 0) {
        st.zero_done = 0;
        st.readings_left = 0;
        st.error = 7;
        return 0;
    }
    if (strncmp(st.reply, "ER", 2) == 0) {
        st.error = spectro_parse_minolta_error(st.reply);
        return 0;
    }
    return 1;
}

int calibrate_eyeone()
{
    if (st.mode & SPECTRO_EMISSIVE)
        return eyeone_calibrate() == 0;
    // Both reflective modes are calibrated, so spectro_set_strip_mode can switch between them
    // afterwards. The chain stops at the first failure.
    int ok = eyeone_set_option("MeasurementMode", "ScanningReflectance") == 0 && eyeone_calibrate() == 0 &&
             eyeone_set_option("MeasurementMode", "SingleReflectance") == 0 && eyeone_calibrate() == 0;
    // The measuring mode is restored whatever the outcome.
    eyeone_set_option("MeasurementMode", (st.mode & SPECTRO_STRIP) ? "ScanningReflectance" : "SingleReflectance");
    return ok;
}

} // namespace

int64_t spectro_now() { return now_fn(); }
void spectro_sleep(int ms)
{
    if (ms > 0)
        sleep_fn(ms);
}

// Passing null for either function brings back the system's own.
void spectro_set_clock(int64_t (*now_seconds)(), void (*sleep_ms)(int))
{
    now_fn = now_seconds ? now_seconds : system_now;
    sleep_fn = sleep_ms ? sleep_ms : system_sleep;
}

// Gives out the live state itself, not a copy; changes made through it take effect here.
SpectroState *spectro_state() { return &st; }

const char *const *spectro_list_names()
{
    // The table's closing entry is counted in the size, which leaves room for the null that ends
    // the list.
    static const char *names[sizeof spectro_models / sizeof spectro_models[0]];
    size_t i = 0;
    for (const SpectroModel *m = spectro_models; m->name; m++)
        names[i++] = m->name;
    names[i] = nullptr;
    return names;
}

int spectro_caps_by_name(const char *name)
{
    const SpectroModel *m = name ? find_model(name) : nullptr;
    return m ? m->caps : 0;
}

// The name buffer must hold SPECTRO_NAME_MAX + 1 characters. It may be filled even when 0 is
// returned, since the port is checked after it; a port outside 1..4 counts as not configured.
int spectro_get_config(char *name, int *port)
{
    if (name)
        name[0] = 0;
    if (port)
        *port = 0;
    if (name)
        reg_get_string("SpectroName", name, SPECTRO_NAME_MAX + 1);
    uint32_t p = 0;
    if (!reg_get_dword("SpectroPort", &p) || p < 1 || p > 4)
        return 0;
    if (port)
        *port = int(p);
    return 1;
}

int spectro_set_config(const char *name, int port)
{
    // Port 0 is stored on purpose: spectro_get_config rejects it and so reports that no instrument
    // is set.
    if (name && !name[0] && port == 0) // no instrument
        return reg_set_string("SpectroName", "") && reg_set_dword("SpectroPort", 0);
    if (!name || port < 1 || port > 4)
        return 0;
    char cut[SPECTRO_NAME_MAX + 1];
    snprintf(cut, sizeof cut, "%s", name);
    return reg_set_string("SpectroName", cut) && reg_set_dword("SpectroPort", uint32_t(port));
}

int spectro_open(const char *name, int port, int mode)
{
    st.trace = getenv("SPM_DEBUG") != nullptr;
    if (!name || !name[0])
        return 0;
    // An instrument that is already open is returned as it is, without looking at the name, port
    // or mode. Switching to another needs spectro_close first.
    if (st.open)
        return st.open;
    const SpectroModel *m = find_model(name);
    if (!m)
        return 0;
    st.kind = m->kind;
    // The mode may contain only bits the model has: SPECTRO_EMISSIVE is refused for the SPM, which
    // is reflective only.
    if (mode <= 0 || (mode & ~m->caps) != 0)
        return 0;
    memset(&st.correction, 0, sizeof st.correction);
    // Another mode needs its own calibration. Reopening in the same mode keeps the readings that
    // were left.
    if (mode != st.mode) {
        st.readings_left = 0;
        st.mode = mode;
    }
    st.strip_left = st.strip_index = 0;
    st.error = 0;
    st.command_delay = 0;
    if (is_gretag(st.kind))
        return open_gretag(port);
    switch (st.kind) {
    case SPECTRO_KIND_XRITE: return open_xrite(port);
    case SPECTRO_KIND_MINOLTA: return open_minolta(port);
    case SPECTRO_KIND_EYEONE: return open_eyeone();
    }
    return 0;
}

int spectro_close()
{
    // Has to be asked before st.open is cleared, as is_serial depends on it. The Eye-One has no
    // line to close and gives 0.
    int serial = is_serial();
    if (serial)
        spectro_serial_close();
    st.open = 0;
    st.strip_left = st.strip_index = 0;
    return serial ? 1 : 0;
}

int spectro_needs_calibration()
{
    if (st.open && st.kind == SPECTRO_KIND_EYEONE && eyeone_is_display()) {
        // A display device needs no white calibration here. The allowance is still filled, because
        // spectro_wait_ready refuses to go on without one.
        st.readings_left = EMISSIVE_ALLOWANCE;
        return 0;
    }
    if (!st.open)
        return 0;
    if (st.readings_left <= 0)
        return 1;
    // A calibration exactly 1800 seconds old still holds.
    return spectro_now() - st.calibration_time > CALIBRATION_SECONDS ? 1 : 0;
}

int spectro_calibrate()
{
    if (!st.open)
        return 0;
    st.error = 0;
    // Calibration answers are slow, so the long timeout applies to all serial dialects and is
    // taken back below whether or not the calibration succeeded.
    if (is_serial())
        spectro_serial_timeouts(st.long_timeout);
    int ok = 0;
    bool lino = st.kind == SPECTRO_KIND_SPECTROLINO || st.kind == SPECTRO_KIND_SPECTROSCAN;
    if (lino && (st.mode & SPECTRO_EMISSIVE))
        ok = calibrate_gretag_emissive();
    else if (lino)
        ok = calibrate_gretag_reflective();
    else if (is_gretag(st.kind))
        ok = calibrate_spm();
    else if (st.kind == SPECTRO_KIND_XRITE)
        ok = calibrate_xrite();
    else if (st.kind == SPECTRO_KIND_MINOLTA)
        ok = calibrate_minolta();
    else if (st.kind == SPECTRO_KIND_EYEONE)
        ok = calibrate_eyeone();
    if (is_serial())
        spectro_serial_timeouts(st.short_timeout);
    if (!ok)
        return 0;
    // Set only on success; a failed attempt leaves the earlier allowance and time, unless the
    // dialect cleared them itself.
    st.readings_left = (st.mode & SPECTRO_EMISSIVE) ? EMISSIVE_ALLOWANCE : st.calibration_interval;
    st.calibration_time = spectro_now();
    return 1;
}

int spectro_needs_zero()
{
    return st.open && st.kind == SPECTRO_KIND_MINOLTA && !st.zero_done ? 1 : 0;
}

int spectro_zero_calibrate()
{
    if (!st.open)
        return 0;
    // Other instruments have no such step, so for them the call just marks it as done.
    if (st.kind == SPECTRO_KIND_MINOLTA) {
        spectro_serial_timeouts(st.long_timeout);
        int ok = spectro_serial_command("UZC\n") && strncmp(st.reply, "ER", 2) != 0;
        spectro_serial_timeouts(st.short_timeout);
        if (!ok)
            return 0;
    }
    st.zero_done = 1;
    return 1;
}

// Returns 0 without a reading and a positive number with one, which for a strip is the count of
// samples left. After a 0, failure tells whether the instrument gave a reason; it stays 0 when
// there was simply nothing to read yet.
int spectro_measure(float *spectrum)
{
    failure = 0;
    failure_text[0] = 0;
    if (!st.open)
        return 0;
    if (is_serial())
        spectro_serial_timeouts(st.short_timeout);
    // A serial instrument's error number of this reading is its reason; the last one stays
    // when the reading fails for another cause.
    const int earlier_error = st.error;
    st.error = 0;
    int r = 0;
    if (is_gretag(st.kind))
        r = measure_gretag(spectrum);
    else if (st.kind == SPECTRO_KIND_XRITE)
        r = measure_xrite(spectrum);
    else if (st.kind == SPECTRO_KIND_MINOLTA)
        r = measure_minolta(spectrum);
    else if (st.kind == SPECTRO_KIND_EYEONE)
        r = measure_eyeone(spectrum);
    // Restored once more here because a dialect may have changed the timeout on its way out.
    if (is_serial())
        spectro_serial_timeouts(st.short_timeout);
    if (!r && st.error && is_serial()) {
        char number[16];
        snprintf(number, sizeof number, "%d", st.error);
        instrument_failed(number);
    } else if (!st.error) {
        // For example, error 7 from a past reading survives a poll that found nothing pending,
        // while failure stays 0 for that poll.
        st.error = earlier_error;
    }
    return r;
}

int spectro_failure() { return failure; }
const char *spectro_failure_text() { return failure == SPECTRO_FAILED_INSTRUMENT ? failure_text : ""; }

void spectro_last_lab(float *L, float *a, float *b)
{
    if (L)
        *L = st.last.L;
    if (a)
        *a = st.last.a;
    if (b)
        *b = st.last.b;
}

int spectro_table_mode(int on)
{
    if (!st.open || st.kind != SPECTRO_KIND_SPECTROSCAN)
        return 0;
    char cmd[32];
    snprintf(cmd, sizeof cmd, "; 208 %d\r\n", on ? 4 : 3);
    if (!spectro_serial_command(cmd))
        return 0;
    // 0 can also mean that the table is not open, did not answer or sent a malformed reply.
    return gretag_table_answer(0);
}

void spectro_set_calibration_interval(int n)
{
    if (n < 0)
        n = 0;
    // The new interval also replaces the current allowance at once, while the time of the last
    // calibration stays.
    st.calibration_interval = n;
    st.readings_left = n;
}

int spectro_set_correction(const SpectroCorrection *c)
{
    if (!c) {
        memset(&st.correction, 0, sizeof st.correction);
        return 1;
    }
    // The references divide in apply_correction, so an enabled correction without usable ones is
    // refused, and the old one is cleared as well.
    bool refs = c->ref_Y != 0 && std::isfinite(c->ref_Y) && c->ref_L != 0 && std::isfinite(c->ref_L);
    if (c->enabled && !refs) {
        memset(&st.correction, 0, sizeof st.correction);
        return 0;
    }
    st.correction = *c;
    return 1;
}

// ---- calibration reader extras

int spectro_is_display()
{
    return st.open && st.kind == SPECTRO_KIND_EYEONE && eyeone_is_display() ? 1 : 0;
}

int spectro_set_screen_type(int type)
{
    if (!st.open || st.kind != SPECTRO_KIND_EYEONE || (type != 1 && type != 2))
        return 0;
    return eyeone_set_option("ScreenType", type == 1 ? "LCD" : "CRT") == 0 ? 1 : 0;
}

void spectro_set_strip_mode(int on)
{
    // The unset value -1 has all bits on, so clearing the strip bit alone would leave the emissive
    // and table bits set.
    if (st.mode < 0)
        st.mode = 0;
    if (on)
        st.mode |= SPECTRO_STRIP;
    else
        st.mode &= ~SPECTRO_STRIP;
    // Samples of a scan made in the earlier mode are dropped, so the next strip reading triggers
    // anew.
    st.strip_left = st.strip_index = 0;
    if (!st.open || st.kind != SPECTRO_KIND_EYEONE)
        return;
    if (on) {
        if (eyeone_set_option("MeasurementMode", "ScanningReflectance") == 0)
            eyeone_set_option("Recognition", "yes");
    } else {
        eyeone_set_option("MeasurementMode", "SingleReflectance");
        eyeone_set_option("Recognition", "no");
    }
}

int spectro_measure_black()
{
    int r = spectro_measure(nullptr);
    // The reference is replaced only by a successful reading. In emissive modes st.last already
    // includes any correction in force.
    if (r)
        black_ref = st.last;
    return r;
}

int spectro_measure_white()
{
    int r = spectro_measure(nullptr);
    if (r) {
        white_ref = st.last;
        have_white = true;
    }
    return r;
}

const SpectroReading *spectro_black_reference() { return &black_ref; }
const SpectroReading *spectro_white_reference() { return have_white ? &white_ref : nullptr; }

int spectro_set_white_correction(int on)
{
    if (!on)
        return spectro_set_correction(nullptr);
    const SpectroReading &w = white_ref;
    // Written as !(w.L > 0) so that a NaN is refused along with zero and negative values.
    if (!have_white || !(w.L > 0) || !(w.Y > 0) || !std::isfinite(w.L) || !std::isfinite(w.Y) ||
        !std::isfinite(w.a) || !std::isfinite(w.b)) {
        spectro_set_correction(nullptr);
        return 0;
    }
    SpectroCorrection c;
    memset(&c, 0, sizeof c);
    c.enabled = 1;
    c.ref_Y = w.Y;
    c.ref_L = w.L;
    // Brings a white above 98 down to 98 and never brightens a darker one: L = 100 gives 0.98, L =
    // 80 gives 1. With the white's own a and b as offsets, the white itself comes out neutral; x
    // and y keep zero offsets.
    c.L_factor = std::min(1.0f, 98.0f / w.L);
    c.Y_factor = std::min(1.0f, 98.0f / w.Y);
    c.a_offset = w.a;
    c.b_offset = w.b;
    return spectro_set_correction(&c);
}

int spectro_wait_ready()
{
    if (!st.open || st.readings_left <= 0)
        return 0;
    if (is_gretag(st.kind)) {
        // A table that never answers must not hold the reading thread for ever.
        if (!command_until_reply("; 32\r\n", st.retries, st.retry_pause / 10))
            return 0;
        return gretag_first_is(37) ? 1 : 0;
    }
    // For the Eye-One, being ready means accepting a trigger, so this call starts a measurement.
    if (st.kind == SPECTRO_KIND_EYEONE)
        return eyeone_trigger() == 0 ? 1 : 0;
    return 1;
}

int spectro_table_move(int a, int x, int y)
{
    if (!st.open || st.kind != SPECTRO_KIND_SPECTROSCAN)
        return 0;
    char cmd[64];
    // Builds the move from the arguments as they come; no range is checked here, so limits are up
    // to the caller.
    snprintf(cmd, sizeof cmd, "; 208 0 %d %d %d\r\n", a, x, y);
    if (!spectro_serial_command(cmd)) {
        st.reply_length = 0; // tells a silent table from an answer of 0
        return 0;
    }
    return gretag_table_answer(0);
}
