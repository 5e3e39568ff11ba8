// Monitor reading: full-screen patches read by an emissive instrument after a white and a
// black reference; and the live test of the instrument ("montest").
#include "calibrator/calib.h"

#include "libs/base/msg.h"
#include "libs/colour/spectro.h"
#include "libs/xw/xw.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

// Shows colour patches full screen one after another, has an emissive instrument read them, and
// passes the readings on to the gamut builder; a second entry point takes a reading every three
// seconds and shows it until closed. calib_current drives the run: drawing picks its colour from
// it, while the reading loop moves it from -3 (prompts) through -2 (white) and -1 (black) to the
// patches. A step has to be drawn, and the pending events handled, before it is measured. Drawing
// happens both from that loop and from the window's callback, on the same thread.
char calib_time_text[96];

namespace {

enum { MSG_START_READING = 944 };

int mon_total = 0;
int64_t mon_start = 0;

// Negative steps have fixed colours, the others take the RGB of their chart sample. A step at or
// past mon_total gives black, so the draw that follows the last patch does not look up a sample
// beyond the chart.
uint32_t patch_colour(int cur)
{
    if (cur == -3)
        return 0x808080;
    if (cur == -2)
        return 0xFFFFFF;
    if (cur == -1 || cur >= mon_total)
        return 0x000000;
    const ChartSample &s = calib_samples[cur];
    // Packed as 0xRRGGBB: R 255, G 128, B 0 gives 0xFF8000.
    return uint32_t(s.R) << 16 | uint32_t(s.G) << 8 | s.B;
}

void draw_monitor(XwWin *w)
{
    const int cur = calib_current;
    XwPush(w);
    XwFillRect(0, 0, w->w, w->h, 0x000000);
    // The start time is taken again whenever patch 0 is drawn, so the prompts and the two
    // references do not count as elapsed time.
    if (cur == 0)
        mon_start = calib_clock();
    // The remaining time is projected from the patches already read, so it is shown only once four
    // of them are done.
    if (cur >= 4) {
        char line[96];
        calib_time_line(calib_clock() - mon_start, cur, mon_total, line, sizeof line);
        snprintf(calib_time_text, sizeof calib_time_text, "%s", line);
        XwDrawText(XwFontNormal, 0, 0, 0, 350, 16, line, 0x808080, 0x000000);
    }
    // Centred: on a 1024 by 768 window the square starts at 312, 184.
    XwFillRect((w->w - 400) / 2, (w->h - 400) / 2, 400, 400, patch_colour(cur));
    XwPop();
    // The measurement follows soon after, so the patch must reach the screen now and not wait in a
    // queue.
    dpy_flush();
}

bool mon_drawn = false;

// The monitor window's callback: every expose is drawn, also those that come while a
// prompt's own loop runs.
int monitor_window(int code)
{
    XwEvent &e = XwCurrentEvent;
    if (code == EV_EXPOSE && e.window && e.window == calib_window) {
        draw_monitor(e.window);
        mon_drawn = true;
    }
    return code;
}

// Shows the window and waits (a moment at most) until its first expose has been drawn: a
// paint before that is lost, and a prompt opened at once would leave the toolkit's ground.
void show_monitor(XwWin *w)
{
    // Cleared for each run, since an earlier one leaves it true and the wait below would end at
    // once.
    mon_drawn = false;
    XwShowWindow(w, 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    while (!mon_drawn && std::chrono::steady_clock::now() < end) {
        if (!XwPollEvent(intptr_t(0), 1))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Drawn once more in either case, so the window is also painted when the wait ran out.
    draw_monitor(w);
}

// Handles what is pending; 1 when the user ended the run (Escape, close, quit).
int monitor_events(XwWin *w)
{
    for (;;) {
        int t = XwPollEvent(intptr_t(0), 0);
        if (t == 0)
            return 0;
        XwEvent &e = XwCurrentEvent;
        if (t == EV_EXPOSE && e.window == w)
            draw_monitor(w);
        else if (t == KEY_ESCAPE || (t == EV_KILLWIN && e.window == w) || t == EV_QUITAPP)
            return 1;
    }
}

// Made on first use and kept for later runs; the exits only take it off the window and do not
// destroy it. It keeps the pointer from covering the patch being read.
DpyCursor *blank_cursor()
{
    static DpyCursor *c = nullptr;
    static const uint8_t zero[4] = {0, 0, 0, 0};
    if (!c)
        c = dpy_create_cursor(1, 1, 0, 0, zero, zero);
    return c;
}

} // namespace

// Projects the remaining time from the mean time per patch, in whole seconds. With e 100, current
// 10 and total 125 the whole run is 1250 seconds, so 1150 remain: 0:01:40 elapsed and 0:19:10
// remaining. A current of 0 gives 0 and avoids the division.
void calib_time_line(int64_t e, int current, int total, char *out, size_t size)
{
    int64_t rem = current > 0 ? e * total / current - e : 0;
    snprintf(out, size, "Elapsed: %01d:%02d:%02d - Remaining: %01d:%02d:%02d", int(e / 3600), int(e / 60 % 60),
             int(e % 60), int(rem / 3600), int(rem / 60 % 60), int(rem % 60));
}

// Returns the result of calib_build_gamut, or 0 when the run ended before it. n is the number of
// levels per channel, so 5 reads 125 patches.
int calib_monitor(int n)
{
    if (n < CALIB_MON_MIN || n > CALIB_MON_MAX)
        return 0;
    if (!calib_open_instrument(SPECTRO_EMISSIVE, SPECTRO_EMISSIVE))
        return 0;
    calib_ended = 0;
    calib_current = -3;
    mon_total = n * n * n;
    // Clears the Lab values of an earlier run before the chart's RGB values are filled in.
    memset(calib_samples, 0, sizeof calib_samples);
    gamut_chart_samples(n, 0, calib_samples);
    XwWin *w = XwCreateWindow(-256, 0, 0, XwScreenWidth, XwScreenHeight, monitor_window);
    XwSetText(w, CALIB_TITLE);
    // Has to be set before show_monitor: the callback draws only for calib_window, and without it
    // the wait would last its full three seconds.
    calib_window = w;
    show_monitor(w);
    if (calib_tick_hook)
        calib_tick_hook(0);

    auto leave = [&](int r) {
        spectro_close();
        dpy_set_window_cursor(w->native, nullptr);
        XwDestroyWindow(w);
        calib_window = nullptr;
        return r;
    };
    // A reading that fails ends the run without a gamut; the user is told why first.
    auto failed = [&] {
        // The pointer comes back before the box opens, so that the user can see it to press the
        // button.
        dpy_set_window_cursor(w->native, nullptr);
        calib_tell_failure(1);
        return leave(0);
    };
    // The outcome of a calibration is not looked at here: the condition asks the instrument again,
    // and the question returns until it is satisfied or the user declines.
    while (spectro_needs_calibration()) {
        if (XwMessageBox('?', CALIB_ASK_TITLE, msg_text(191), msg_text(192), msg_text(41), nullptr) != 1)
            return leave(0);
        XwBeep(-1, 200);
        spectro_calibrate();
    }
    const char *start = msg_text(MSG_START_READING);
    if (spectro_is_display()) {
        int b = XwMessageBox('?', CALIB_ASK_TITLE, start, "CRT", "LCD", msg_text(41), nullptr);
        if (b == 3)
            return leave(0);
        // Buttons count from 1: CRT (1) passes 2, LCD (2) passes 1.
        spectro_set_screen_type(b == 1 ? 2 : 1);
    } else if (XwMessageBox('?', CALIB_ASK_TITLE, start, msg_text(52), msg_text(41), nullptr) != 1) {
        return leave(0);
    }

    dpy_set_window_cursor(w->native, blank_cursor());
    calib_current = -2;
    draw_monitor(w);
    if (monitor_events(w))
        return leave(0);
    if (!spectro_measure_white())
        return failed();
    calib_current = -1;
    draw_monitor(w);
    if (monitor_events(w))
        return leave(0);
    if (!spectro_measure_black())
        return failed();
    // Switched on only after both references have been read, so it applies from the first patch
    // on.
    spectro_set_white_correction(1);
    calib_current = 0;
    draw_monitor(w);
    while (calib_current < mon_total) {
        if (monitor_events(w)) {
            // Set only when the user stops during the patches; leaving at a prompt or a reference
            // keeps it 0.
            calib_ended = 1;
            return leave(0);
        }
        if (!spectro_measure(nullptr))
            return failed(); // a failed reading is never stored
        float L, a, b;
        spectro_last_lab(&L, &a, &b);
        int cur = calib_current;
        calib_samples[cur].L = L, calib_samples[cur].a = a, calib_samples[cur].b = b;
        // Advanced after the Lab values are stored, so calib_current is also the number of
        // finished patches.
        calib_current = cur + 1;
        draw_monitor(w);
        if (calib_tick_hook)
            calib_tick_hook(cur + 1);
    }
    spectro_close();
    dpy_set_window_cursor(w->native, nullptr);
    int r = calib_build_gamut(n, "Monitor", "");
    XwDestroyWindow(w);
    calib_window = nullptr;
    return r;
}

// Runs on its own timer and stores no samples, so it returns 0 however it ends.
int calib_montest()
{
    if (!calib_open_instrument(SPECTRO_EMISSIVE, SPECTRO_EMISSIVE))
        return 0;
    XwWin *w = XwCreateWindow(-253, 100, 100, 410, 80, nullptr);
    XwSetText(w, CALIB_TITLE);
    XwFont *font = XwLoadFont("-*-helvetica-bold-r-normal-*-32-*-*-*-*-*-*-*");
    XwShowWindow(w, 1);
    calib_window = w;
    if (calib_tick_hook)
        calib_tick_hook(0);
    while (spectro_needs_calibration()) {
        if (XwMessageBox('?', CALIB_ASK_TITLE, msg_text(191), msg_text(192), msg_text(41), nullptr) != 1) {
            spectro_close();
            XwDestroyWindow(w);
            calib_window = nullptr;
            return 0;
        }
        XwBeep(-1, 200);
        spectro_calibrate();
    }
    XwSetTimer(w, 1, 3000);
    for (;;) {
        int t = XwNextEvent(intptr_t(0));
        XwEvent &e = XwCurrentEvent;
        if (t == EV_TIMER && e.window == w && e.value == 1) {
            if (calib_tick_hook)
                calib_tick_hook(1);
            // Each reading shows its L, a and b, a failed one why it failed.
            std::string text;
            // A reading is short and uses the large font; a failure text is longer and falls back
            // to the normal one.
            XwFont *shown = font;
            if (spectro_measure(nullptr)) {
                float L, a, b;
                spectro_last_lab(&L, &a, &b);
                char line[64];
                snprintf(line, sizeof line, "% 6.2f % 6.2f % 6.2f", L, a, b);
                text = line;
            } else {
                text = calib_failure_text(1);
                shown = XwFontNormal;
            }
            XwPush(w);
            XwFillRect(0, 0, w->w, w->h, 0xFFFFFF);
            XwDrawText(shown, 0x100, 0, 0, w->w, w->h, text.c_str(), 0x000000, -1);
            XwPop();
        } else if ((t == EV_NOTIFY || t == EV_KILLWIN) && e.window == w) {
            break;
        } else if (t == EV_QUITAPP || t == KEY_ESCAPE) {
            break;
        }
    }
    XwSetTimer(w, 1, 0);
    spectro_close();
    XwDestroyWindow(w);
    calib_window = nullptr;
    return 0;
}
