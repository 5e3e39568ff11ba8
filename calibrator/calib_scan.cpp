// Automatic reading on the SpectroScan table: the two marks of the sheet are searched, then
// a worker thread moves the head over every patch and reads it.
#include "calibrator/calib.h"

#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/colour/spectro.h"
#include "libs/xw/xw.h"

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Reads a printed chart on a motorised table: it calibrates, finds a light and a dark mark by
// stepping towards the extreme L, derives the patch spacing from them and lets a worker thread
// read the patches. While the worker runs, the window's thread leaves the instrument alone and
// only draws progress on a timer. The two share atomic flags, calib_current and the sample array;
// a negative calib_current tells the window that reading is over. The worker must be joined before
// its results are used or the instrument is closed.
enum { SCAN_COLUMNS = 31, CALIBRATE_TRIES = 3, ALIGN_STEPS = 10, CANCEL_WAIT_MS = 1000 };
enum { MSG_CALIBRATING = 941, MSG_ALIGNING = 942, MSG_READING = 943 };

std::atomic<int> scan_cancel{0};
std::atomic<int> scan_running{0};
std::atomic<int> scan_failed{0};
const char *scan_status = "";
bool in_scan_thread = false;

// The table moved, the head down and the instrument ready; 0 when any of them fails.
int position_head(int x, int y)
{
    int answer = spectro_table_move(0, x, y);
    // The move counts as done only with answer 0 and a reply that is not empty.
    if (answer != 0 || spectro_state()->reply_length <= 0)
        return 0;
    spectro_table_mode(1);
    return spectro_wait_ready();
}

int measure_at(int x, int y, float *L)
{
    if (!position_head(x, y) || !spectro_measure(nullptr))
        return 0;
    spectro_last_lab(L, nullptr, nullptr);
    return 1;
}

void draw_scan(XwWin *w)
{
    XwPush(w);
    XwFillRect(0, 0, w->w, w->h - 34, 0xD4D0C8);
    XwDrawText(XwFontNormal, 0, 5, 5, 400, 16, scan_status, 0x000000, -1);
    XwDrawSunken(5, 25, w->w - 10, 20, 0xFFFFFF);
    int cur = calib_current;
    // A negative value means two things: an empty bar while in_scan_thread is set, a full one
    // afterwards.
    if (cur < 0)
        cur = in_scan_thread ? 0 : CALIB_PATCHES;
    // The bar grows in proportion: in a 410 wide window it runs from 0 to 394 pixels.
    int filled = cur * (w->w - 16) / CALIB_PATCHES;
    if (filled > 0)
        XwFillRect(8, 28, filled, 14, XwHighlightColor);
    XwPop();
}

// Stops at a cancel, at a failure or after the last patch; each way goes through the same three
// closing lines.
void scan_thread(float x1, float y1, float px, float py)
{
    for (int a = 1; a <= CALIB_PATCHES && !scan_cancel; a++) {
        calib_current = a - 1;
        int column, row;
        calib_scan_position(a, &column, &row);
        // Column 0 comes up at every 31st patch, so the instrument is calibrated again once per
        // row, with up to three tries.
        if (column == 0) {
            int ok = 0;
            for (int i = 0; i < CALIBRATE_TRIES && !ok && !scan_cancel; i++)
                ok = spectro_calibrate();
            if (!ok) {
                scan_failed = 1;
                break;
            }
        }
        float L;
        if (!position_head(int(column * px + x1), int(row * py + y1)) || !spectro_measure(nullptr)) {
            scan_failed = 1; // a failed reading is never stored
            break;
        }
        float a_, b_;
        spectro_last_lab(&L, &a_, &b_);
        calib_samples[a - 1].L = L, calib_samples[a - 1].a = a_, calib_samples[a - 1].b = b_;
    }
    spectro_table_move(0, 0, 0);
    // Set after the table has been sent home, because the window's thread takes it as the sign to
    // join and go on with the instrument.
    calib_current = -1;
    scan_running = 0;
}

// The mark search: 1 found, 0 still moving after the steps, -1 the table failed.
int find_mark(int *x, int *y, int mode)
{
    int mask = 0, failed = 0;
    int moved = calib_align_step(x, y, mode, &mask, &failed);
    // With the call above this makes at most 11 steps of 10 units per axis. A mark counts as found
    // when a step no longer moves, so a search still moving at the last one gives 0.
    for (int i = 0; moved && !failed && i < ALIGN_STEPS; i++)
        moved = calib_align_step(x, y, mode, &mask, &failed);
    return failed ? -1 : moved ? 0 : 1;
}

} // namespace

bool calib_scan_running()
{
    return scan_running != 0;
}

// a counts from 1 and cell 0, where the first mark lies, is skipped: patch 1 is at column 1, row
// 0, patch 31 at column 0, row 1.
void calib_scan_position(int a, int *column, int *row)
{
    *column = a % SCAN_COLUMNS;
    *row = a / SCAN_COLUMNS;
}

// One step of the search: measures the current point, then its neighbours 10 units away, and moves
// towards lighter (mode 1) or darker (other modes) ones. Returns whether the position changed. On
// a failed measurement it sets failed and returns 0, so the caller has to check failed before
// taking 0 as found.
int calib_align_step(int *x, int *y, int mode, int *mask, int *failed)
{
    static const int dirs[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
    const int x0 = *x, y0 = *y;
    XwFlushEvents(intptr_t(0), 0);
    float best;
    if (!measure_at(x0, y0, &best)) {
        *failed = 1;
        return 0;
    }
    int moved = 0;
    for (int d = 0; d < 4; d++) {
        // Set bits are directions to skip. After a step only those that helped stay open: a move
        // to the right alone (bit 3) leaves mask 0xF7, and the next step tries just that
        // direction.
        if (*mask & (1 << d))
            continue;
        XwFlushEvents(intptr_t(0), 0);
        float L;
        // Neighbours are taken from the starting point x0, y0, not from the position already
        // shifted in this step.
        if (!measure_at(x0 + 10 * dirs[d][0], y0 + 10 * dirs[d][1], &L)) {
            *failed = 1;
            return 0;
        }
        if (mode == 1 ? L > best : L < best) {
            // Raises the bar for the rest of the step: a later direction must beat this value, not
            // just the centre.
            best = L;
            *x += 10 * dirs[d][0];
            *y += 10 * dirs[d][1];
            moved |= 1 << d;
        }
    }
    *mask = moved ^ 0xFF;
    return *x != x0 || *y != y0;
}

int calib_spectroscan(const char *folder, const char *profile)
{
    if (!calib_open_instrument(SPECTRO_TABLE, SPECTRO_TABLE))
        return 0;
    calib_ended = 0;
    memset(calib_samples, 0, sizeof calib_samples);
    gamut_chart_samples(CALIB_LEVELS, 0, calib_samples);
    calib_current = 0;
    scan_status = msg_text(MSG_CALIBRATING);
    XwWin *w = XwCreateWindow(-253, 100, 100, 410, 80, nullptr);
    XwSetText(w, CALIB_TITLE);
    XwWin *cancel = XwCreateButton(w, msg_text(41), 121, w->w - 100, w->h - 30, 95, 25, WF_ENABLED, 0);
    XwShowWindow(w, 1);
    calib_window = w;
    draw_scan(w);
    if (calib_tick_hook)
        calib_tick_hook(0);
    auto leave = [&](int slot) {
        if (slot)
            XwMessageBox('!', CALIB_ERROR_TITLE, msg_text(slot), "OK", nullptr);
        spectro_table_move(0, 0, 0);
        spectro_close();
        XwDestroyWindow(w);
        calib_window = nullptr;
        return 0;
    };
    if (!spectro_calibrate())
        return leave(283);

    scan_status = msg_text(MSG_ALIGNING);
    draw_scan(w);
    int x1 = 255, y1 = 65;
    int r = find_mark(&x1, &y1, 1);
    if (r <= 0)
        return leave(195);
    // The second search starts at the nominal distance from the first mark as found, so a shifted
    // sheet shifts both.
    int x2 = x1 + 3000, y2 = y1 + 2300;
    r = find_mark(&x2, &y2, 0);
    if (r <= 0)
        return leave(195);
    // The marks lie 30 columns and 23 rows apart. Found at 255, 65 and 3255, 2365 they give a
    // pitch of 100 each way, so patch 32 (column 1, row 1) is read at 355, 165. Floats keep a
    // fractional pitch from adding up over the row.
    float px = float(x2 - x1) / 30.0f, py = float(y2 - y1) / 23.0f;

    scan_status = msg_text(MSG_READING);
    XwShowWindow(cancel, 1);
    scan_cancel = 0;
    scan_failed = 0;
    in_scan_thread = true;
    draw_scan(w);
    // Set before the thread starts, so a cancel that comes early still sees a running worker and
    // waits for it.
    scan_running = 1;
    std::thread worker(scan_thread, float(x1), float(y1), px, py);
    XwSetTimer(w, 85, 250);
    int result = 0;
    for (bool done = false; !done;) {
        int t = XwNextEvent(intptr_t(0));
        XwEvent &e = XwCurrentEvent;
        if (t == EV_TIMER && e.window == w && e.value == 85) {
            if (calib_tick_hook)
                calib_tick_hook(85);
            if (scan_cancel) {
                // The reading thread stops before its next patch; an instrument that does not
                // answer keeps it in its call for long, so it is waited for only a moment.
                // Until it stops it owns the instrument: it moves the table home itself.
                sys_wait_while([] { return scan_running.load() != 0; }, CANCEL_WAIT_MS);
                in_scan_thread = false;
                calib_ended = 1;
                if (scan_running) {
                    // The worker got its arguments by value and uses only globals besides, so it
                    // does not depend on this window or on this function's locals.
                    worker.detach();
                    XwDestroyWindow(w);
                    calib_window = nullptr;
                    return 0;
                }
                worker.join();
                return leave(0);
            }
            // The join comes before scan_failed and the samples are read, so both are final by
            // then.
            if (calib_current < 0 && (worker.joinable() ? (worker.join(), true) : true)) {
                in_scan_thread = false;
                XwSetTimer(w, 85, 0);
                if (scan_failed)
                    return leave(732);
                spectro_table_move(0, 0, 0);
                spectro_close();
                result = calib_build_gamut(CALIB_LEVELS, folder, profile);
                done = true;
            } else {
                draw_scan(w);
            }
        } else if (t == EV_EXPOSE && e.window == w) {
            draw_scan(w);
        } else if ((t == EV_NOTIFY && e.window == w && e.id == 121) || (t == EV_KILLWIN && e.window == w) ||
                   t == EV_QUITAPP) {
            // Only a request: the next timer tick, at most about 250 ms later, does the waiting
            // and cleaning up.
            scan_cancel = 1;
        }
    }
    XwDestroyWindow(w);
    calib_window = nullptr;
    return result;
}
