// Command line, sample table, resume file and the finishing step: the gamut built on a
// worker thread under a progress window, then written.
#include "calibrator/calib.h"

#include "libs/base/fileio.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/colour/spectro.h"
#include "libs/xw/xw.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <unistd.h>
#include <vector>

// Turns the command line into one calibration run and holds what the runs share: the sample table,
// the instrument set-up, failure texts and the resume file. A run fills calib_samples and hands
// over to calib_build_gamut, which builds the gamut on a worker thread while the window thread
// keeps handling events. The two threads talk through the atomics fin_state and fin_percent; the
// window thread writes the file and joins the worker before it closes the profile handle. A resume
// file is removed only after its gamut has been written.
const char CALIB_TITLE[] = "Varonte III Calibration Reader Version 9.82";
const char CALIB_ERROR_TITLE[] = "Varonte III Calibration Reader Error";
const char CALIB_ASK_TITLE[] = "Varonte III Calibration Reader";

ChartSample calib_samples[CALIB_SAMPLES];
std::atomic<int> calib_current{-1};
void (*calib_tick_hook)(int) = nullptr;
XwWin *calib_window = nullptr;
int calib_ended = 0;

namespace {

int64_t system_clock() { return int64_t(time(nullptr)); }

// Finishing state: 1 running, 2 cancelled by the user, 3 done, 5 failed.
enum { FIN_RUNNING = 1, FIN_CANCELLED = 2, FIN_DONE = 3, FIN_FAILED = 5 };
// The window thread sets it to running or cancelled, the worker to done or failed when the builder
// returns. With no profile handle there is no worker and the window thread sets failed itself.
std::atomic<int> fin_state{FIN_RUNNING};
std::atomic<int> fin_percent{0};

// Called by the builder on the worker thread, so it touches nothing but the atomics. Returning 0
// after a cancel is how the builder learns that it should stop.
int progress_step(int percent)
{
    fin_percent = percent;
    return fin_state == FIN_CANCELLED ? 0 : 1;
}

void draw_progress(XwWin *win)
{
    XwPush(win);
    // Stops 34 pixels above the bottom edge to leave the button row alone.
    XwFillRect(0, 0, win->w, win->h - 34, 0xD4D0C8);
    char text[96];
    snprintf(text, sizeof text, msg_format(832, "%d %%"), fin_percent.load());
    XwDrawText(XwFontNormal, 0, 5, 5, 400, 20, text, 0x000000, -1);
    XwDrawSunken(5, 25, win->w - 10, 20, 0xFFFFFF);
    // In a window 410 wide the full bar is 390 pixels, so 50 percent fills 195.
    int filled = fin_percent * (win->w - 20) / 100;
    if (filled > 0)
        XwFillRect(10, 28, filled, 14, XwHighlightColor);
    XwPop();
}

} // namespace

int64_t (*calib_clock)() = system_clock;
int (*calib_builder)(ColorProfileHandle, const GamutProgress &) = gamut_build_lab_to_rgb;

// ---- command line

int calib_plain_name(const char *s, size_t max)
{
    // The null test has to come before strlen. max counts bytes, not characters, so a name in
    // UTF-8 may hold fewer letters.
    if (!s || !s[0] || strlen(s) > max || strcmp(s, ".") == 0 || strcmp(s, "..") == 0)
        return 0;
    // Read as unsigned, so bytes from 128 up, as in UTF-8 names, pass; as signed values they would
    // be below 32 and be refused.
    for (const unsigned char *p = (const unsigned char *)s; *p; p++)
        if (*p < 32 || *p == '/' || *p == '\\' || *p == 127)
            return 0;
    return 1;
}

int calib_parse_args(int argc, char **argv, CalibArgs *out)
{
    *out = CalibArgs{CALIB_RUN_NONE, 0, nullptr, nullptr};
    // No arguments is not an error: calib_main leaves with 0 before the toolkit is started.
    if (argc < 2)
        return CALIB_RUN_NONE;
    const char *mode = argv[1];
    // Set ahead of the checks so that each early return leaves out->run equal to the returned
    // value.
    out->run = CALIB_RUN_BAD;
    if (strcmp(mode, "mon") == 0) {
        if (argc < 3)
            return CALIB_RUN_BAD;
        char *end = nullptr;
        long n = strtol(argv[2], &end, 10);
        // Refuses an empty argument, trailing characters as in "9x", and sizes such as 14 that are
        // out of range.
        if (end == argv[2] || *end || n < CALIB_MON_MIN || n > CALIB_MON_MAX)
            return CALIB_RUN_BAD;
        out->n = int(n);
        return out->run = CALIB_RUN_MONITOR;
    }
    if (strcmp(mode, "montest") == 0)
        return out->run = CALIB_RUN_MONTEST;
    int run = CALIB_RUN_BAD;
    if (strcmp(mode, "auto") == 0 || strcmp(mode, "SpectroScan") == 0)
        run = CALIB_RUN_SCAN;
    else if (strcmp(mode, "manual") == 0 || strcmp(mode, "Manual") == 0)
        run = CALIB_RUN_MANUAL;
    else if (strcmp(mode, "Stripes") == 0)
        run = CALIB_RUN_STRIPS;
    // The key and the profile name become file names in the gamut folder.
    if (run == CALIB_RUN_BAD || argc < 4 || !calib_plain_name(argv[2], CALIB_KEY_MAX) ||
        !calib_plain_name(argv[3], CALIB_PROFILE_MAX))
        return CALIB_RUN_BAD;
    // These point into argv and are not copies, so argv has to outlive the run.
    out->folder = argv[2];
    out->profile = argv[3];
    return out->run = run;
}

int calib_main(int argc, char **argv)
{
    CalibArgs a;
    // A bad command line goes on, because calib_run reports it in a message box and that needs the
    // toolkit.
    if (calib_parse_args(argc, argv, &a) == CALIB_RUN_NONE)
        return 0;
    msg_load();
    XwInit("Calib", CALIB_TITLE, 15);
    int r = calib_run(&a);
    XwQuitApp();
    return r;
}

int calib_run(const CalibArgs *args)
{
    const CalibArgs &a = *args;
    memset(calib_samples, 0, sizeof calib_samples);
    calib_current = -1;
    switch (a.run) {
    case CALIB_RUN_MONITOR: calib_monitor(a.n); break;
    case CALIB_RUN_SCAN: calib_spectroscan(a.folder, a.profile); break;
    case CALIB_RUN_MANUAL: calib_manual(a.folder, a.profile); break;
    case CALIB_RUN_STRIPS: calib_strips(a.folder, a.profile); break;
    case CALIB_RUN_MONTEST: calib_montest(); break;
    case CALIB_RUN_NONE: break;
    default: XwMessageBox('!', CALIB_TITLE, "Missing Parameters", "OK", nullptr); break;
    }
    // The runs' own results are not used: 0 from them may also mean a cancel, which is not an
    // error for the exit code.
    return calib_gamut_unwritten ? 1 : 0;
}

// ---- instrument

int calib_open_instrument(int need, int mode)
{
    char name[SPECTRO_NAME_MAX + 1];
    int port = 0;
    int configured = spectro_get_config(name, &port);
    // The Eye-One needs no port.
    bool eyeone = strcmp(name, "Gretag Eye-One") == 0;
    // Opening comes last, so an instrument without the needed capabilities is never opened.
    if ((!configured && !eyeone) || (spectro_caps_by_name(name) & need) != need || !spectro_open(name, port, mode)) {
        XwMessageBox('!', CALIB_ERROR_TITLE, msg_text(732), "OK", nullptr);
        return 0;
    }
    return 1;
}

std::string calib_failure_text(int certain)
{
    enum { MSG_NO_SPECTRUM = 889, MSG_READING_FAILED_WHY = 986, MSG_READING_FAILED = 987 };
    switch (spectro_failure()) {
    case SPECTRO_FAILED_NO_SPECTRUM: return msg_text(MSG_NO_SPECTRUM);
    case SPECTRO_FAILED_INSTRUMENT: {
        const char *why = spectro_failure_text();
        // An empty reason falls through to the plain failure text, even when certain is 0.
        if (!*why)
            break;
        char text[160];
        snprintf(text, sizeof text, msg_format(MSG_READING_FAILED_WHY, "The reading failed: %s"), why);
        return text;
    }
    default:
        if (!certain)
            return "";
    }
    return msg_text(MSG_READING_FAILED);
}

// The result tells the caller whether a box was shown, which the chart uses to avoid repeating
// itself at each poll.
int calib_tell_failure(int certain)
{
    std::string text = calib_failure_text(certain);
    if (text.empty())
        return 0;
    XwMessageBox('!', CALIB_ERROR_TITLE, text.c_str(), "OK", nullptr);
    return 1;
}

// ---- resume file

std::string calib_gamut_folder(const char *folder)
{
    // Creates each level on the way down, so a path made from the result has its folders on a
    // first run too. A null or empty folder gives the common gamut folder itself.
    std::string root = std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte";
    sys_mkdir(root.c_str());
    root += "/gamut";
    sys_mkdir(root.c_str());
    if (folder && folder[0]) {
        root += "/";
        root += folder;
        sys_mkdir(root.c_str());
    }
    return root;
}

std::string calib_temp_path(const char *folder, const char *profile)
{
    return calib_gamut_folder(folder) + "/" + profile + ".temp";
}

// Writes the first n^3 samples, read or not, at 28 bytes each: 729 * 28 = 20,412 bytes for a
// printer chart. The atomic write keeps an earlier file whole if this one fails.
int calib_save_temp(const char *folder, const char *profile, int n)
{
    if (n < 2 || n > CALIB_MON_MAX)
        return 0;
    const int n3 = n * n * n;
    std::vector<uint8_t> data(size_t(n3) * 28);
    for (int i = 0; i < n3; i++)
        chart_sample_write(&calib_samples[i], &data[size_t(i) * 28]);
    return file_write_atomic(calib_temp_path(folder, profile).c_str(), data.data(), data.size()) == 0 ? 1 : 0;
}

int calib_temp_parse(const uint8_t *data, size_t size, int n, ChartSample *out)
{
    if (n < 2 || n > CALIB_MON_MAX)
        return 0;
    const size_t n3 = size_t(n) * n * n;
    // The size is the one sign of which cube a file belongs to, so it must match exactly.
    if (!data || size != n3 * 28)
        return 0;
    // Parsed into a local table first, so that a bad sample halfway through leaves out untouched.
    std::vector<ChartSample> got(n3);
    for (size_t i = 0; i < n3; i++) {
        chart_sample_read(data + i * 28, &got[i]);
        if (!std::isfinite(got[i].L) || !std::isfinite(got[i].a) || !std::isfinite(got[i].b))
            return 0; // a damaged file: the chart starts afresh
    }
    memcpy(out, got.data(), n3 * sizeof(ChartSample));
    return 1;
}

// On success the samples replace the first n^3 entries of calib_samples, chart colours included;
// on failure the table stays as the caller prepared it.
int calib_load_temp(const char *folder, const char *profile, int n)
{
    if (n < 2 || n > CALIB_MON_MAX)
        return 0;
    const int n3 = n * n * n;
    std::vector<uint8_t> data;
    if (!file_read_all(calib_temp_path(folder, profile).c_str(), size_t(n3) * 28 + 1, &data) ||
        !calib_temp_parse(data.data(), data.size(), n, calib_samples))
        return 0;
    // Stops at the first gap. With samples 0 to 39 read it gives 40, even if some after that were
    // read out of order.
    int count = 0;
    while (count < n3 && calib_samples[count].L != 0)
        count++;
    return count == n3 ? -1 : count % n3;
}

// The name goes down to the minute, so two gamuts finished within the same minute get the same
// one.
std::string calib_display_name(int64_t when)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t t = time_t(when);
    struct tm tm;
    localtime_r(&t, &tm);
    char name[64];
    snprintf(name, sizeof name, "Display-%02d%s%04d-%02d%02d", tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year + 1900,
             tm.tm_hour, tm.tm_min);
    return name;
}

// ---- finishing

int calib_gamut_unwritten = 0;

// Runs its own event loop until the build ends. It expects a table of n^3 samples and a folder
// that is not null; the folder "Monitor" selects a dated file name and has no resume file handled
// here.
int calib_build_gamut(int n, const char *folder, const char *profile)
{
    // Both are globals that may still hold the end of an earlier build, so they are reset before
    // the worker starts.
    fin_state = FIN_RUNNING;
    fin_percent = 0;
    ColorProfileHandle handle = gamut_from_samples(n, 0, calib_samples);
    if (handle) {
        char text[200];
        snprintf(text, sizeof text, "Calibration for %s (%s)", folder, profile);
        color_profile_set_description(handle, text);
    }

    XwWin *chart = calib_window;
    int x = XwScreenWidth - 450, y = XwScreenHeight - 150;
    // A window of the same 410 x 80 size is replaced on its spot; otherwise the progress window
    // goes to the lower right, (1470, 930) on a 1920 x 1080 screen.
    if (chart && chart->w == 410 && chart->h == 80)
        x = chart->x, y = chart->y;
    XwWin *win = XwCreateWindow(-253, x, y, 410, 80, nullptr);
    XwSetText(win, CALIB_TITLE);
    XwCreateButton(win, msg_text(41), 121, win->w - 100, win->h - 30, 95, 25, WF_ENABLED | WF_VISIBLE, 0);
    XwShowWindow(win, 1);
    if (chart)
        XwShowWindow(chart, 0);
    calib_window = win;
    if (calib_tick_hook)
        calib_tick_hook(0);

    std::thread worker;
    if (!handle) {
        fin_state = FIN_FAILED; // no gamut slot: nothing to build
    } else {
        // The handle belongs to the worker until fin_state says done or failed; the window thread
        // leaves it alone until then.
        worker = std::thread([handle] {
            int r = calib_builder(handle, progress_step);
            fin_state = r == 1 ? FIN_DONE : FIN_FAILED;
        });
    }
    XwSetTimer(win, 85, 250);
    int written = 0;
    std::string unwritten;
    for (bool done = false; !done;) {
        int t = XwNextEvent(intptr_t(0));
        XwEvent &e = XwCurrentEvent;
        if (t == EV_TIMER && e.window == win && e.value == 85) {
            if (calib_tick_hook)
                calib_tick_hook(85);
            // Read once, so that the branches below judge the same value even if the worker
            // changes it meanwhile.
            int s = fin_state;
            if (s == FIN_RUNNING) {
                draw_progress(win);
            } else if (s == FIN_DONE) {
                std::string path;
                if (strcmp(folder, "Monitor") == 0)
                    path = calib_gamut_folder(nullptr) + "/" + calib_display_name(calib_clock()) +
                           color_profile_ext(handle);
                else
                    path = calib_gamut_folder(folder) + "/" + profile + ".gamut";
                // Cleared so that an older error is not reported as the cause; EIO stands in when
                // the failed write sets none.
                errno = 0;
                written = gamut_write(handle, path.c_str());
                if (written && strcmp(folder, "Monitor") != 0)
                    unlink(calib_temp_path(folder, profile).c_str());
                if (!written)
                    unwritten = path + ": " + strerror(errno ? errno : EIO);
                done = true;
            } else if (s != FIN_CANCELLED) {
                done = true;
            }
        } else if (t == EV_EXPOSE && e.window == win) {
            draw_progress(win);
        } else if ((t == EV_NOTIFY && e.window == win && e.id == 121) || (t == EV_KILLWIN && e.window == win) ||
                   t == EV_QUITAPP) {
            int running = FIN_RUNNING;
            // Cancels only a build that is still running, so a late click cannot overwrite done or
            // failed.
            fin_state.compare_exchange_strong(running, FIN_CANCELLED);
        }
    }
    XwSetTimer(win, 85, 0);
    // Has to precede color_profile_close, since the worker uses the handle. Without a handle no
    // thread was started and there is nothing to join.
    if (worker.joinable())
        worker.join();
    XwDestroyWindow(win);
    calib_window = nullptr;
    color_profile_close(handle);
    if (!unwritten.empty()) {
        // The readings stay in the resume file for another try.
        if (strcmp(folder, "Monitor") != 0)
            calib_save_temp(folder, profile, n);
        // Makes calib_run return 1, which becomes the exit code of the program.
        calib_gamut_unwritten = 1;
        std::string text = "The gamut could not be written: " + unwritten;
        fprintf(stderr, "VaronteCalibrator: %s\n", text.c_str());
        XwMessageBox('!', CALIB_TITLE, text.c_str(), "OK", nullptr);
    }
    return written;
}
