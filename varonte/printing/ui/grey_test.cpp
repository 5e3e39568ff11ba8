// The grey test chart and the L-value linearisation of the current screen.
#include "varonte/printing/ui/screen_dialog.h"

#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/colour/screen.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "libs/base/prru_records.h"
#include "varonte/colourtools/curve.h"
#include "varonte/colourtools/cwwin.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/command.h"
#include "varonte/shell/app.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Builds a square chart of numbered grey patches, 16 x 16 or 10 x 10, each 220 x 150 pixels with
// 20 pixels around it. For 256 levels that makes 3860 x 2740. Any other level count is refused
// before the open document is touched.
int efx_grey_test_make(int levels)
{
    if (levels != 100 && levels != 256)
        return -1;
    int n = levels == 256 ? 16 : 10;
    doc_free();
    Document &d = cur_doc;
    d.width = n * 240 + 20;
    d.height = n * 170 + 20;
    d.x_res = 10.0;
    d.y_res = 1.0;
    d.colours = levels;
    d.image_mode = MODE_GREY;
    PaletteEntry pal[256] = {};
    for (int i = 0; i < levels; i++) {
        // Index 0 is white and the last index black. With 100 levels, index 50 gives 255 - 50 *
        // 255 / 99 = 127.
        uint8_t g = uint8_t(255 - i * 255 / (levels - 1));
        pal[i] = {0, g, g, g};
    }
    pal_alloc(pal);
    if (doc_new_raster("GreyTest", 0) != 0) {
        doc_free();
        return -1;
    }
    doc_init_rows(0, 0);
    std::vector<uint32_t> row(size_t(d.width), 0);
    for (int r = 0; r < n; r++) {
        // The gaps between patches use index 0, the white entry.
        std::fill(row.begin(), row.end(), 0u);
        for (int c = 0; c < n; c++)
            std::fill_n(row.begin() + 20 + 240 * c, 220, uint32_t(r * n + c < levels ? r * n + c : 0));
        // One prepared line serves the 150 lines of a patch row; the 20 lines between patch rows
        // are not written.
        for (int y = 20 + 170 * r; y < 20 + 170 * r + 150; y++)
            line_put(row.data(), y, 0, d.width);
    }
    lut_update(0xF0);
    return 0;
}

// Asks before building, since efx_grey_test_make frees the open document.
void efx_grey_test_create(int levels)
{
    if (!alert_confirm_discard())
        return;
    if (efx_grey_test_make(levels) == 0) {
        lut_redraw(1);
        doc_refresh_ui();
    }
}

// Moving average over up to five values, repeated passes times. It stops at the first negative
// value, which marks a step not yet measured, and leaves that value and those after it as copied.
// With 0 passes the result is a plain copy.
void efx_smooth_values(int count, const double *source, int passes, double *result)
{
    if (count <= 0)
        return;
    std::copy(source, source + count, result);
    std::vector<double> t(static_cast<size_t>(count));
    for (int pass = 0; pass < passes; pass++) {
        // A pass reads from this copy, so values already averaged do not feed into their
        // neighbours within the same pass.
        std::copy(result, result + count, t.begin());
        for (int j = 0; j < count; j++) {
            if (t[size_t(j)] < 0)
                break;
            // Later passes leave the first two values and the last one as the first pass made
            // them, so the ends do not drift inwards with more smoothing.
            if (pass > 0 && (j == 0 || j == 1 || j == count - 1))
                continue;
            double sum = t[size_t(j)];
            int left = 0;
            if (j >= 1) {
                sum += t[size_t(j - 1)];
                left++;
            }
            if (j >= 2) {
                sum += t[size_t(j - 2)];
                left++;
            }
            for (int k = j + 1; k <= j + 2; k++)
                sum += k < count && t[size_t(k)] >= 0 ? t[size_t(k)] : t[size_t(j)];
            result[j] = sum / (3 + left);
        }
    }
}

// For each output v, finds the input whose table value lies nearest. The strict comparison keeps
// the lowest input on a tie: if table[k] is k / 2, then v = 100 gives 200 and not 201. A value
// beyond the table's reach gets the closest end, here 254 for v = 200.
void efx_invert_table(const uint8_t table[256], uint8_t out[256])
{
    for (int v = 0; v < 256; v++) {
        int best = 0, dist = 1 << 30;
        for (int k = 0; k < 256; k++) {
            int e = std::abs(int(table[k]) - v);
            if (e < dist) {
                dist = e;
                best = k;
            }
        }
        out[v] = uint8_t(best);
    }
}

// Derives row colours, base curve and reference from the measured values. It counts the unbroken
// run of measurements from step 0; a gap ends the run, and the base curve stays at 0 until the run
// covers every step.
void efx_lvalue_recompute(EfxLvalues *lv, int passes)
{
    const int n = lv->steps;
    // This value stands for "no remark"; lv_draw_rows replaces it with the plain background.
    std::fill_n(lv->row_colour, n, 0xFFFFFFFEu);
    int m = 0;
    while (m < n && lv->value[m] >= 0)
        m++;
    lv->complete = m == n;
    // A later step (more ink) measured lighter than an earlier one.
    for (int j = 0; j < m; j++)
        for (int k = 0; k < j; k++)
            if (lv->value[k] < lv->value[j]) {
                // Red marks the lighter later step and yellow the darker earlier one. The last
                // assignment wins, so a row that was red turns yellow when a still later step is
                // lighter than it.
                lv->row_colour[j] = 0xFF0000;
                lv->row_colour[k] = 0xFFFF00;
            }
    double smooth[256];
    // Steps that smoothing does not reach stay at -1, which the test on ss below relies on.
    std::fill_n(smooth, 256, -1.0);
    efx_smooth_values(m, lv->value, passes, smooth);
    // Until the series is complete, the reference is scaled against the full range of 0 to 100
    // instead of the measured extremes.
    double lmin = 0, lmax = 100, smin = 0, smax = 0;
    if (lv->complete) {
        lmin = *std::min_element(lv->value, lv->value + n);
        lmax = *std::max_element(lv->value, lv->value + n);
        smin = *std::min_element(smooth, smooth + n);
        smax = *std::max_element(smooth, smooth + n);
    }
    for (int i = 0; i < 256; i++) {
        // Spreads the steps over 256 positions: with 100 steps, position 128 reads step 49; with
        // 256 steps the two are equal.
        int s = i * (n - 1) / 255;
        double ls = lv->value[s], ss = smooth[s];
        if (ls < 0) {
            lv->base_y[i] = 0;
            lv->reference[i] = 0;
            continue;
        }
        // Equal values everywhere give a flat curve instead of a division by zero.
        double sr = smax - smin, lr = lmax - lmin;
        lv->base_y[i] = lv->complete && ss >= 0 ? int(255 - (sr > 0 ? (ss - smin) * 255 / sr : 0)) : 0;
        // The lightest value becomes 0 and the darkest 255. Between 20 and 90, a value of 55 gives
        // 255 - 127.5, cut to 127.
        lv->reference[i] = uint8_t(std::clamp(int(255 - (lr > 0 ? (ls - lmin) * 255 / lr : 0)), 0, 255));
    }
}

// Stores a value and returns the step to measure next. The last step returns itself, so further
// measurements overwrite it.
int efx_lvalue_store_step(EfxLvalues *lv, int current, double value)
{
    current = std::clamp(current, 0, lv->steps - 1);
    lv->value[current] = value;
    return current < lv->steps - 1 ? current + 1 : current;
}

namespace {

enum { LV_ROWS = 15, LV_W = 156, ID_SCROLL = 10, ID_FIELD = 11, ID_SMOOTH = 12, ID_N = 13, ID_L = 14 };

// Kept outside lv_state, which is cleared on opening, so the chosen smoothing lasts from one
// dialog to the next.
int smooth_passes = 2;
XwWin *lv_win;
EfxLvalues lv_state;
int lv_first, lv_current;
CurveBase lv_base[256];
uint8_t lv_table[256];

// Hands the base curve to the curve editor together with lv_table, the table that operation 6
// later inverts. The arrays have file scope, so they outlast this call.
void lv_attach()
{
    for (int i = 0; i < 256; i++)
        lv_base[i] = {0, lv_state.base_y[i]};
    crv_attach(lv_base, 256, lv_table);
    crv_set_reference(0, lv_state.reference);
}

// Moves the one input field over the row of the current step; rows start 18 pixels down and are 24
// high.
void lv_place_field()
{
    if (XwWin *f = lv_win ? XwFindChild(lv_win, ID_FIELD) : nullptr)
        XwMoveWindow(f, 40, 18 + 24 * (lv_current - lv_first), 100, 24);
}

void lv_draw_rows()
{
    if (!lv_win)
        return;
    XwPush(lv_win);
    for (int r = 0; r < LV_ROWS; r++) {
        int s = lv_first + r, y = 18 + 24 * r;
        // Rows past the last step are painted white, so nothing from an earlier drawing remains.
        if (s >= lv_state.steps) {
            XwFillRect(0, y, 140, 24, 0xFFFFFF);
            continue;
        }
        uint32_t bg = lv_state.row_colour[s] == 0xFFFFFFFEu ? 0xF0F0F0 : lv_state.row_colour[s];
        char num[16], val[32] = "";
        snprintf(num, sizeof num, "%d", s + 1);
        if (lv_state.value[s] >= 0)
            snprintf(val, sizeof val, "%.2f", lv_state.value[s]);
        XwDrawText(XwFontNormal, 0, 0, y, 40, 24, num, 0x000000, int(bg));
        XwDrawText(XwFontNormal, 0, 40, y, 100, 24, val, 0x000000, 0xFFFFFF);
    }
    XwPop();
}

// Common path of typed and measured values: store, step on, scroll if needed, then recompute and
// redraw.
void lv_store(double value)
{
    int next = efx_lvalue_store_step(&lv_state, lv_current, value);
    if (next != lv_current) {
        lv_current = next;
        if (lv_current - lv_first >= LV_ROWS)
            lv_first = lv_current - LV_ROWS + 1;
        if (XwWin *sb = XwFindChild(lv_win, ID_SCROLL))
            XwSetScrollRange(sb, 0, lv_state.steps - 1, 1, LV_ROWS, lv_first);
    }
    crv_reset();
    efx_lvalue_dialog(2, lv_state.steps);
    lv_place_field();
    XwSetText(XwFindChild(lv_win, ID_FIELD), "");
}

} // namespace

// Operation 3 opens the window and stays in its own event loop until it is closed. Meanwhile 2
// recomputes and redraws, 5 redraws the rows, and 6 rebuilds the inverse after a change to the
// curve.
void efx_lvalue_dialog(int op, int steps)
{
    switch (op) {
    case 2:
        efx_lvalue_recompute(&lv_state, smooth_passes);
        lv_attach();
        lv_draw_rows();
        crv_refresh();
        return;
    case 5: lv_draw_rows(); return;
    case 6:
        // An unfinished series has a flat base curve, so its inverse would mean nothing yet.
        if (lv_state.complete) {
            efx_invert_table(lv_table, lv_state.inverse);
            crv_set_reference(1, lv_state.inverse);
        }
        return;
    case 3: break;
    default: return;
    }
    // The state is shared by the file, so a second window is refused while one is open.
    if (lv_win || (steps != 100 && steps != 256))
        return;
    // Paired with ui_lock(11), as the instrument session is with its closing call. Both the
    // failure path and the normal end must undo the two.
    ui_lock(10);
    lv_state = {};
    lv_state.steps = steps;
    // Clearing the struct leaves 0, which would count as a measured value, so the steps are set to
    // -1.
    std::fill_n(lv_state.value, 256, -1.0);
    lv_first = lv_current = 0;
    cw_instrument_session(1);
    static const char *smooth_texts[] = {"0", "1", "2", "3", "4", "5", "6", "7", nullptr};
    const int h = LV_ROWS * 24 + 53;
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    XwWin *main = ui_state.main_window;
    int x = main ? main->x + (main->w - LV_W) / 2 : (XwScreenWidth - LV_W) / 2;
    int y = main ? main->y + (main->h - h) / 2 : (XwScreenHeight - h) / 2;
    lv_win = XwCreateWindow(-221, x, y, LV_W, h, nullptr);
    if (!lv_win) {
        cw_instrument_session(0);
        ui_lock(11);
        return;
    }
    XwSetText(lv_win, msg_text(778));
    XwCreateButton(lv_win, "N", ID_N, 0, 0, 40, 18, on, 0);
    XwCreateButton(lv_win, "L-Value", ID_L, 40, 0, 100, 18, on, 0);
    XwCreateScrollBar(lv_win, ID_SCROLL, 140, 0, 16, 18 + LV_ROWS * 24, on, 0, steps - 1, 1, LV_ROWS, 0);
    XwCreateTextField(lv_win, "", ID_FIELD, 40, 18, 100, 24, on);
    XwCreateLabel(lv_win, "Smooth", 0, 5, h - 30, 60, 24, on);
    XwCreateComboBox(lv_win, smooth_texts, ID_SMOOTH, 70, h - 30, 60, 24, on, smooth_passes);
    XwShowWindow(lv_win, 1);
    dpy_raise(lv_win->native);
    app_trace("lvalue dialog %d %d", lv_win->x, lv_win->y);
    crv_set_flags(0);
    if (crv_proc(3) && main)
        app_trace("curve editor at %d %d", main->x + 20, main->y + 34);
    efx_lvalue_dialog(2, steps);
    XwEvent &e = XwCurrentEvent;
    for (bool open = true; open;) {
        int t = XwNextEvent(lv_win);
        // Measurements and curve changes are handled ahead of the window test, as they need not be
        // addressed to this window. A negative lightness is ignored.
        if (t == EV_APP_MEASURED) {
            double l = cw_last_lightness();
            if (l >= 0)
                lv_store(l);
            continue;
        }
        if (t == EV_APP_CURVE_CHANGED) {
            efx_lvalue_dialog(6, steps);
            continue;
        }
        if (t == EV_QUITAPP)
            break;
        if (e.window != lv_win)
            continue;
        switch (t) {
        case EV_KILLWIN: open = false; break;
        case EV_EXPOSE: lv_draw_rows(); break;
        case EV_SELECT:
            if (e.y >= 18 && e.y < 18 + LV_ROWS * 24 && e.x < 140) {
                // Clicking a row makes it current, to measure it again: y = 70 gives (70 - 18) /
                // 24 = 2, the third visible row. The test on x leaves out the scroll bar.
                int s = lv_first + (e.y - 18) / 24;
                if (s < steps) {
                    lv_current = s;
                    lv_place_field();
                }
            }
            break;
        case EV_TEXTCHANGED:
            if (e.id == ID_FIELD) {
                char buf[XW_TEXT_SIZE];
                XwGetText(XwFindChild(lv_win, ID_FIELD), buf);
                double v;
                // Negative input is refused, because it would read as an unmeasured step, and
                // larger numbers are held at 100.
                if (efx_parse_number(buf, &v) && v >= 0)
                    lv_store(std::min(v, 100.0));
            }
            break;
        case EV_NOTIFY:
            if (e.id == ID_SMOOTH) {
                smooth_passes = std::clamp(XwGetValue(XwFindChild(lv_win, ID_SMOOTH)), 0, 7);
                efx_lvalue_dialog(2, steps);
            } else if (e.id == ID_SCROLL) {
                // The first row is limited so that the last page stays full: 85 at most for 100
                // steps.
                lv_first = std::clamp(XwGetValue(XwFindChild(lv_win, ID_SCROLL)), 0, std::max(0, steps - LV_ROWS));
                lv_draw_rows();
                lv_place_field();
            }
            break;
        default: break;
        }
    }
    // The curve editor is closed before the window. Setting lv_win to null afterwards turns later
    // redraws into no-ops and allows the dialog to open again.
    crv_proc(4);
    XwDestroyWindow(lv_win);
    lv_win = nullptr;
    cw_instrument_session(0);
    ui_lock(11);
}

// Loads a curve file and returns its inverse in table. On cancel or a failed load it returns 0 and
// leaves table untouched, because the file is read into a local buffer first.
int efx_curve_import(uint8_t table[256])
{
    char path[PATH_MAX] = "";
    if (!file_open_dialog(msg_text(634), path, sizeof path, app_start_folder(), 0, crv_file_types()) || !path[0])
        return 0;
    uint8_t loaded[256];
    if (!crv_load_table(path, loaded))
        return 0;
    efx_invert_table(loaded, table);
    return 1;
}

// Samples the 256-entry curve at the levels of the current screen, where a count of 0 means 256.
// With 17 levels, level 8 takes entry 8 * 255 / 16 = 127. A single level takes entry 0, which
// avoids dividing by zero.
void efx_apply_curve(const uint8_t table[256])
{
    ScreenRecord *s = current_screen;
    if (!s)
        return;
    int levels = s->levels ? s->levels : 256;
    for (int k = 0; k < levels && k < 256; k++)
        s->level_table[k] = table[levels > 1 ? k * 255 / (levels - 1) : 0];
    // The working copy is renewed so that it matches the changed screen record.
    efx_work = *s;
}
