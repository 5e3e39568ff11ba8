// Printer charts read patch by patch ("manual") or strip by strip ("Stripes"): the chart
// on screen, the instrument's prompts, the readings and the resume file.
#include "calibrator/calib.h"

#include "libs/base/msg.h"
#include "libs/colour/spectro.h"
#include "libs/xw/xw.h"

#include <cstdio>
#include <cstring>

namespace {

// Runs a printer chart on screen while a timer polls the instrument every 250 ms. Each successful
// reading goes into calib_samples at calib_current, which then moves on, and the resume file is
// saved at intervals. Manual and strip charts share one event loop, run_chart, and differ in
// geometry, in how many readings a poll takes and in when calibration is asked for. An L of 0
// marks an unread patch throughout, so the table has to be cleared before a chart is filled or
// resumed. When the 729 patches are read, the cancel button gives way to the one that builds the
// gamut.
enum { MSG_ZERO_CALIBRATION = 940, MSG_WHITE_CALIBRATION = 191 };

struct Chart {
    bool strips;
    const char *folder, *profile;
    XwWin *win;
    char title[200];
};

// Looks at the 729 real patches and not at the white fillers of the last strip, which the resume
// file does not hold either.
bool all_read()
{
    for (int i = 0; i < CALIB_PATCHES; i++)
        if (calib_samples[i].L == 0)
            return false;
    return true;
}

uint32_t rgb_of(const ChartSample &s) { return uint32_t(s.R) << 16 | uint32_t(s.G) << 8 | s.B; }

// A read patch is filled with its chart colour, not with the measured one; an unread patch is grey
// with white diagonals.
void draw_patch(const ChartSample &s, int x, int y, int w, int h)
{
    if (s.L != 0) {
        XwFillRect(x, y, w, h, rgb_of(s));
        return;
    }
    XwFillRect(x, y, w, h, 0x808080);
    XwSetColor(0xFFFFFF);
    XwSetClip(x, y, w, h);
    // Starts h pixels left of the patch so that the diagonals also cover its upper left corner;
    // the clip cuts off what sticks out. For a 21 x 16 patch d runs from -16 to 19, eight lines.
    for (int d = -h; d < w; d += 5)
        XwDrawLine(x + d, y + h - 1, x + d + h - 1, y);
    XwSetClip(0, 0, 0, 0);
}

// Two rings outside the cell, the outer one two pixels away. Whoever moves the highlight has to
// clear that margin too, as draw_manual_cell does.
void highlight(int x, int y, int w, int h)
{
    XwSetColor(0xFFFFFF);
    XwDrawRect(x - 1, y - 1, w + 2, h + 2);
    XwSetColor(XwHighlightColor);
    XwDrawRect(x - 2, y - 2, w + 4, h + 4);
}

void draw_manual_cell(int i, int cur)
{
    int x, y;
    calib_manual_cell(i, &x, &y);
    // Wipes the cell with its two-pixel margin, so an old highlight goes as well: 23 + 4 by 18 + 4
    // is 27 x 22. On the 25 x 20 pitch this reaches up to the next cell's frame but not into it.
    XwFillRect(x - 2, y - 2, 27, 22, 0xFFFFFF);
    XwSetColor(0x000000);
    XwDrawRect(x, y, 23, 18);
    draw_patch(calib_samples[i], x + 1, y + 1, 21, 16);
    if (i == cur)
        highlight(x, y, 23, 18);
}

// Both buttons sit on the same spot, so exactly one of them is shown: 121 while patches are
// missing, 67 once the gamut can be built.
void show_buttons(XwWin *w)
{
    bool done = all_read();
    XwShowWindow(XwFindChild(w, 121), done ? 0 : 1);
    XwShowWindow(XwFindChild(w, 67), done ? 1 : 0);
}

void draw_chart(const Chart &c)
{
    XwWin *w = c.win;
    XwPush(w);
    XwFillRect(0, 0, w->w, w->h, 0xD4D0C8);
    XwDrawText(XwFontNormal, 0, 5, 5, w->w - 10, 16, c.title, 0x000000, -1);
    XwFillRect(5, 24, w->w - 10, w->h - 61, 0xFFFFFF);
    const int cur = calib_current;
    // The hot spots are registered again at each full draw, in patch or strip order. The event
    // loop takes the id of a selection minus 1 as that index, so this order must not change.
    XwHotspot(3, 0, 0, 0, 0);
    if (!c.strips) {
        for (int i = 0; i < CALIB_PATCHES; i++) {
            draw_manual_cell(i, cur);
            int x, y;
            calib_manual_cell(i, &x, &y);
            XwHotspot(1, x, y, 23, 18);
        }
    } else {
        for (int a = 0; a < CALIB_STRIP_PATCHES; a++) {
            int x, y;
            calib_strip_cell(a, &x, &y);
            XwSetColor(0x000000);
            XwDrawRect(x, y, 22, 22);
            draw_patch(calib_samples[a], x + 1, y + 1, 20, 20);
            if (a % CALIB_STRIP == 0) {
                char num[16];
                snprintf(num, sizeof num, "%d", a / CALIB_STRIP + 1);
                XwDrawText(XwFontNarrow, 0x100, x - 2, y + 26, 25, 19, num, 0x000000, -1);
            }
        }
        // One spot per strip, covering its 22 patches and the number below them: from y = 27 down
        // to 579.
        for (int k = 0; k < CALIB_STRIPS; k++)
            XwHotspot(1, 8 + k * 24, 27, 24, 552);
        if (cur >= 0) {
            int x = 8 + (cur / CALIB_STRIP) * 24;
            highlight(x + 1, 28, 22, 550);
        }
    }
    XwHotspot(4, 0, 0, 0, 0);
    show_buttons(w);
    XwPop();
}

// Redraws only the patches a move of the current patch touches.
void draw_change(const Chart &c, int before)
{
    if (c.strips) {
        draw_chart(c);
        return;
    }
    const int cur = calib_current;
    XwPush(c.win);
    // The current cell comes last because wiping a neighbour also wipes the part of the highlight
    // that lies in the neighbour's margin. Indexes outside the chart, such as a previous position
    // of -1, are skipped.
    for (int i : {before - 1, before, cur})
        if (i >= 0 && i < CALIB_PATCHES)
            draw_manual_cell(i, cur);
    if (cur < 0)
        show_buttons(c.win);
    XwPop();
}

// Asks until a due calibration succeeds; 0 when the user gives up (the resume file is
// saved and the instrument closed).
int prompts(Chart &c)
{
    XwSetTimer(c.win, 82, 0); // no readings while a box is open
    // First pass zero calibration, second pass white. The need is asked again after each attempt,
    // so a failed calibration simply brings the question back.
    for (int zero = 1; zero >= 0; zero--) {
        while (zero ? spectro_needs_zero() : spectro_needs_calibration()) {
            // With no current patch the chart is drawn without a highlight while the question is
            // open; the position is put back on both ways out.
            int keep = calib_current;
            calib_current = -1;
            draw_chart(c);
            calib_save_temp(c.folder, c.profile, CALIB_LEVELS);
            for (int i = 0; i < 3; i++)
                XwBeep(-1, 200);
            int b = XwMessageBox('?', CALIB_ASK_TITLE, msg_text(zero ? MSG_ZERO_CALIBRATION : MSG_WHITE_CALIBRATION),
                                 msg_text(192), msg_text(41), nullptr);
            // The timer stays off on this way out, which is right because run_chart then leaves
            // its loop and destroys the window.
            if (b != 1) {
                calib_current = keep;
                spectro_close();
                return 0;
            }
            if (zero) {
                if (spectro_zero_calibrate())
                    spectro_measure(nullptr); // the first reading after it is not a patch
            } else {
                spectro_calibrate();
            }
            calib_current = keep;
            draw_chart(c);
        }
    }
    XwSetTimer(c.win, 82, 250);
    return 1;
}

// A poll that failed for a reason the instrument tells is said once, until a reading succeeds:
// the readings go on meanwhile. A strip broken after its first sample is said each time.
bool failure_told = false;

void tell_failure(Chart &c, bool certain)
{
    if (failure_told && !certain)
        return;
    XwSetTimer(c.win, 82, 0); // no readings while the box is open
    // The call stands first in the expression so that it is made even when a failure has been told
    // before.
    failure_told = calib_tell_failure(certain) || failure_told;
    XwSetTimer(c.win, 82, 250);
}

void store(int i)
{
    float L, a, b;
    spectro_last_lab(&L, &a, &b);
    calib_samples[i].L = L;
    calib_samples[i].a = a;
    calib_samples[i].b = b;
}

// One poll of the manual chart: takes a reading, stores it at the current patch and steps to the
// next. After the last patch the position becomes -1, even if earlier patches were skipped; those
// can still be picked with the mouse.
void read_manual(Chart &c)
{
    if (!spectro_measure(nullptr)) {
        tell_failure(c, false);
        return;
    }
    failure_told = false;
    int cur = calib_current;
    if (cur < 0)
        return; // every patch is read: the reading has no place
    store(cur);
    cur++;
    if (cur >= CALIB_PATCHES)
        cur = -1;
    calib_current = cur;
    // Saves after each column of nine: storing patch 8 makes cur 9. The end needs its own test, as
    // -1 % 9 is -1 and not 0.
    if (cur % CALIB_LEVELS == 0 || cur < 0)
        calib_save_temp(c.folder, c.profile, CALIB_LEVELS);
    draw_change(c, cur < 0 ? CALIB_PATCHES - 1 : cur - 1);
    XwBeep(-1, 200);
}

// One poll of the strip chart. The first spectro_measure returns how many readings the strip gave,
// and the following calls fetch the rest one at a time.
void read_strip(Chart &c)
{
    int count = spectro_measure(nullptr);
    if (count <= 0) {
        tell_failure(c, false);
        return;
    }
    failure_told = false;
    if (count != CALIB_STRIP) {
        // The first reading came with the count: the rest of the strip is thrown away.
        XwBeep(-1, 700);
        for (int i = 1; i < count; i++)
            if (!spectro_measure(nullptr))
                break;
        return;
    }
    // Collected aside first, so that a strip breaking off halfway leaves the earlier readings in
    // the table as they were.
    float got[CALIB_STRIP][3];
    spectro_last_lab(&got[0][0], &got[0][1], &got[0][2]);
    for (int i = 1; i < CALIB_STRIP; i++) {
        if (!spectro_measure(nullptr)) {
            XwBeep(-1, 700); // a broken strip stores nothing
            tell_failure(c, true);
            return;
        }
        spectro_last_lab(&got[i][0], &got[i][1], &got[i][2]);
    }
    // The position is the first patch of a strip. The last strip starts at 726 and 726 + 22 = 748
    // just fits; -1 means there is no strip to fill and the readings are dropped.
    int cur = calib_current;
    if (cur < 0 || cur + CALIB_STRIP > CALIB_STRIP_PATCHES)
        return;
    for (int i = 0; i < CALIB_STRIP; i++) {
        calib_samples[cur + i].L = got[i][0];
        calib_samples[cur + i].a = got[i][1];
        calib_samples[cur + i].b = got[i][2];
    }
    cur += CALIB_STRIP;
    calib_current = cur >= CALIB_STRIP_PATCHES ? -1 : cur;
    calib_save_temp(c.folder, c.profile, CALIB_LEVELS);
    draw_chart(c);
    XwBeep(-1, 200);
}

// Returns the result of calib_build_gamut when the user finishes the chart, and 0 when the
// instrument does not open or the run is left early.
int run_chart(const char *folder, const char *profile, bool strips)
{
    if (!calib_open_instrument(strips ? SPECTRO_REFLECTIVE | SPECTRO_STRIP : SPECTRO_REFLECTIVE,
                               strips ? SPECTRO_REFLECTIVE | SPECTRO_STRIP : SPECTRO_REFLECTIVE))
        return 0;
    Chart c = {strips, folder, profile, nullptr, {}};
    snprintf(c.title, sizeof c.title, "Calibration page for %s %s", folder, profile);
    memset(calib_samples, 0, sizeof calib_samples);
    // Lays down the chart colours before the resume file is read, so they stand when there is no
    // usable file.
    gamut_chart_samples(CALIB_LEVELS, 0, calib_samples);
    if (strips) {
        spectro_set_strip_mode(1);
        spectro_set_calibration_interval(1496);
        // The 19 fillers complete the last strip to 22 patches. They lie beyond the 729 samples of
        // the resume file, so after a resume they show as unread.
        for (int i = CALIB_PATCHES; i < CALIB_STRIP_PATCHES; i++)
            calib_samples[i].R = calib_samples[i].G = calib_samples[i].B = 255;
    }
    int cur = calib_load_temp(folder, profile, CALIB_LEVELS);
    // A strip is read whole, so a resume goes back to its first patch: 50 becomes 44. With
    // everything read, the strip chart starts again at 0 while the manual one stays at -1.
    calib_current = strips ? calib_strip_start(cur) : cur;

    const int W = strips ? 832 : 702, H = 617;
    c.win = XwCreateWindow(-256 + 1 + int(XWS_SYSMENU), (XwScreenWidth - W) / 2, (XwScreenHeight - H) / 2, W, H, nullptr);
    XwSetText(c.win, c.title);
    XwCreateButton(c.win, msg_text(297), 121, W - 100, H - 30, 95, 25, WF_ENABLED | WF_VISIBLE, 0);
    XwCreateButton(c.win, msg_text(52), 67, W - 100, H - 30, 95, 25, WF_ENABLED, 0);
    XwShowWindow(c.win, 1);
    calib_window = c.win;
    draw_chart(c);
    if (calib_tick_hook)
        calib_tick_hook(0);
    XwSetTimer(c.win, 82, 250);

    bool first = true;
    failure_told = false;
    for (;;) {
        int t = XwNextEvent(intptr_t(0));
        XwEvent &e = XwCurrentEvent;
        if (t == EV_TIMER && e.window == c.win && e.value == 82) {
            if (calib_tick_hook)
                calib_tick_hook(82);
            // The manual chart checks for a due calibration before each poll, the strip chart only
            // before its first.
            if ((!strips || first) && !prompts(c))
                break;
            first = false;
            if (strips)
                read_strip(c);
            else
                read_manual(c);
        } else if (t == EV_EXPOSE && e.window == c.win) {
            draw_chart(c);
        } else if (t == EV_SELECT && e.window == c.win && e.id > 0) {
            int before = calib_current;
            calib_current = strips ? (e.id - 1) * CALIB_STRIP : e.id - 1;
            draw_change(c, before);
        } else if (t >= KEY_HOME && t <= KEY_RIGHT && (e.window == c.win || XwIsDescendant(c.win, e.window))) {
            int cur = calib_current;
            int next = strips ? calib_strip_key(cur, t) : calib_manual_key(cur, t);
            if (next != cur) {
                calib_current = next;
                draw_change(c, cur);
            }
        } else if (t == EV_NOTIFY && e.window == c.win && e.id == 67) {
            // The instrument is closed and the timer stopped before the build. The chart window
            // must still exist here, since calib_build_gamut looks at calib_window for its place
            // and hides it.
            spectro_close();
            XwSetTimer(c.win, 82, 0);
            int r = calib_build_gamut(CALIB_LEVELS, folder, profile);
            XwDestroyWindow(c.win);
            calib_window = nullptr;
            return r;
        } else if ((t == EV_NOTIFY && e.window == c.win && e.id == 121) || (t == EV_KILLWIN && e.window == c.win) ||
                   t == EV_QUITAPP) {
            calib_save_temp(folder, profile, CALIB_LEVELS);
            spectro_close();
            break;
        }
    }
    XwSetTimer(c.win, 82, 0);
    XwDestroyWindow(c.win);
    calib_window = nullptr;
    return 0;
}

} // namespace

// Nine blocks of 81 patches, three down and then three across, each filled column by column. Patch
// 100 is in block 1 at k = 19, so column 2, row 1: x = 2 * 25 + 9 = 59, y = 185 + 20 + 28 = 233.
void calib_manual_cell(int i, int *x, int *y)
{
    int block = i / 81, k = i % 81;
    *x = (k / 9) * 25 + (block / 3) * 230 + 9;
    *y = (block % 3) * 185 + (k % 9) * 20 + 28;
}

// Up and down move by one patch, left and right by a column of 9, the page keys by a block of 81;
// a move that would leave the chart is ignored. With no current patch only Home has an effect.
int calib_manual_key(int cur, int key)
{
    if (key == KEY_HOME)
        return 0;
    if (cur < 0)
        return cur;
    switch (key) {
    case KEY_PAGEUP: return cur >= 81 ? cur - 81 : cur;
    case KEY_PAGEDOWN: return cur < 648 ? cur + 81 : cur;
    case KEY_UP: return cur >= 1 ? cur - 1 : cur;
    case KEY_DOWN: return cur < 728 ? cur + 1 : cur;
    case KEY_LEFT: return cur >= 9 ? cur - 9 : cur;
    case KEY_RIGHT: return cur < 720 ? cur + 9 : cur;
    }
    return cur;
}

// Strips run from bottom to top: patch 0 is at (9, 532), patch 21 at (9, 28), and patch 22 starts
// the next column at (33, 532).
void calib_strip_cell(int a, int *x, int *y)
{
    *x = (a / CALIB_STRIP) * 24 + 9;
    *y = 532 - (a % CALIB_STRIP) * 24;
}

// 726 is the start of the last strip, so the position never passes it. With no current strip the
// keys do nothing and a click has to choose one.
int calib_strip_key(int cur, int key)
{
    if (cur < 0)
        return cur;
    if ((key == KEY_UP || key == KEY_LEFT) && cur >= 22)
        return cur - 22;
    if ((key == KEY_DOWN || key == KEY_RIGHT) && cur < 726)
        return cur + 22;
    return cur;
}

int calib_strip_start(int cur) { return cur < 0 ? 0 : cur - cur % CALIB_STRIP; }

int calib_manual(const char *folder, const char *profile) { return run_chart(folder, profile, false); }
int calib_strips(const char *folder, const char *profile) { return run_chart(folder, profile, true); }
