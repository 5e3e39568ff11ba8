// The image information window (menu 31): name, colours, mode, resolution, sizes,
// colourways and memory of the open design, lengths in a unit the user toggles.
#include "libs/base/msg.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/units.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// ROWS sizes the row array in draw_info and the background it clears, and image_info_rows fills
// exactly that many. A row added there needs ROWS raised with it, and the rows, now ending at 5 +
// 25 * 10 = 255, must stay above the buttons at y 265.
enum { ID_LENGTH_UNIT = 306, ID_RES_UNIT = 401, ROWS = 10 };

XwWin *info_window;
// Zero means that no unit has been chosen yet. Opening the window sets it afresh, so a toggle
// lasts until the next opening.
int length_unit;
int res_unit = -1; // kept between openings

std::string pair(int a, int b)
{
    // Both numbers are formatted in length_unit, after image_info_rows has passed the design's
    // resolution to unit_set_resolution.
    char x[32], y[32];
    unit_format_length(x, a, length_unit);
    unit_format_length(y, b, length_unit);
    return std::string(x) + ", " + y;
}

double memory_mbytes(const Document &d)
{
    // The casts to double come before the multiplications, so a large design can't overflow int.
    // With index_bits 9 the next step adds 256 * 9 = 2304 bytes, and layers add another 256 * 4 =
    // 1024. Testing index_bits first avoids a shift by a negative count.
    double bytes = double(mem_counters.used_bytes) + double(d.segs_per_row) * d.height * 7 + 90;
    if (d.index_bits > 0)
        bytes += double(1u << (d.index_bits - 1)) * 9;
    if (d.layer_count > 0 && d.index_bits > 0)
        bytes += 4.0 * double(1u << (d.index_bits - 1));
    return bytes / 1048576.0;
}

} // namespace

int image_info_rows(InfoRow *rows)
{
    const Document &d = cur_doc;
    // The rows can be requested before the window has ever been opened, so both units get their
    // defaults here as well.
    if (length_unit == 0)
        length_unit = unit_normalize(UNIT_VALUE);
    if (res_unit < 0)
        res_unit = prefs_inch() ? UNIT_DPI : UNIT_PPM;
    static const int mode_slots[] = {219, 147, 64, 220, 221, 65};
    char res[32];
    // The resolution must be set before the lengths below are formatted. It is put back to 0 once
    // the last row is built.
    unit_set_resolution(d.x_res);
    unit_format_length(res, int(d.x_res * 1000000.0 + 0.5), res_unit);
    // Modes 1 to 6 pick slots 219 to 65 in table order; a mode outside that range gives an empty
    // text instead of reading past the table.
    std::string mode = d.image_mode >= 1 && d.image_mode <= 6 ? msg_text(mode_slots[d.image_mode - 1]) : "";
    if (d.layer_count > 0)
        mode += "(" + std::to_string(d.layer_count) + ")";
    char mem[32];
    snprintf(mem, sizeof mem, "%.2f MBytes", memory_mbytes(d));
    int n = 0;
    rows[n++] = {62, sys_path_name_text(d.path, SYS_NAME_WHOLE), false};
    rows[n++] = {64, std::to_string(d.colours), false};
    rows[n++] = {17, mode, false};
    rows[n++] = {66, std::string(res) + " " + unit_suffix(res_unit), false};
    rows[n++] = {67, pair(d.width, d.height), false};
    // The last field greys a value that isn't set. A repeat is grey when either side is 0, but a
    // step or pivot only when both are, so a step of 0, 5 stays black.
    rows[n++] = {68, pair(d.repeat_width, d.repeat_height), d.repeat_width == 0 || d.repeat_height == 0};
    rows[n++] = {69, pair(d.step_x, d.step_y), d.step_x == 0 && d.step_y == 0};
    rows[n++] = {70, pair(d.pivot_x, d.pivot_y), d.pivot_x == 0 && d.pivot_y == 0};
    rows[n++] = {71, std::to_string(d.colourway_count), d.colourway_count == 0};
    rows[n++] = {72, mem, false};
    unit_set_resolution(0);
    return n;
}

static void draw_info()
{
    if (!info_window)
        return;
    InfoRow rows[ROWS];
    int n = image_info_rows(rows);
    XwPush(info_window);
    // Clearing first keeps a long value from showing behind a shorter one after a unit toggle.
    XwFillRect(0, 0, info_window->w, 5 + 25 * ROWS, 0xD4D0C8);
    for (int i = 0; i < n; i++) {
        std::string label = std::string(msg_text(rows[i].slot)) + ":";
        int y = 5 + 25 * i;
        XwDrawText(nullptr, WF_RIGHT, 0, y, 125, 25, label.c_str(), 0x000000, -1);
        XwDrawText(nullptr, WF_LEFT, 130, y, 145, 25, rows[i].value.c_str(), rows[i].grey ? 0x808080 : 0x000000, -1);
    }
    XwPop();
}

void image_info_proc(int request)
{
    // Request 5 redraws an open window. Request 3 opens it and stays in the loop below until it is
    // closed; a second request 3 meanwhile returns at once.
    if (request == 5) {
        draw_info();
        return;
    }
    if (request != 3 || info_window)
        return;
    length_unit = unit_normalize(UNIT_VALUE);
    if (res_unit < 0)
        res_unit = prefs_inch() ? UNIT_DPI : UNIT_PPM;
    XwWin *main = ui_state.main_window;
    int x = main ? main->x + (main->w - 280) / 2 : (XwScreenWidth - 280) / 2;
    int y = main ? main->y + (main->h - 295) / 2 : (XwScreenHeight - 295) / 2;
    info_window = XwCreateWindow(-221, x, y, 280, 295, nullptr);
    if (!info_window)
        return;
    XwSetText(info_window, msg_text(222));
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    XwCreateButton(info_window, unit_suffix(length_unit), ID_LENGTH_UNIT, 130, 265, 60, 24, on, 0);
    XwCreateButton(info_window, unit_suffix(res_unit), ID_RES_UNIT, 195, 265, 60, 24, on, 0);
    XwShowWindow(info_window, 1);
    dpy_raise(info_window->native);
    app_trace("info %d %d", info_window->x, info_window->y);
    for (;;) {
        int t = XwNextEvent(info_window);
        const XwEvent &e = XwCurrentEvent;
        bool ours = e.window == info_window || XwIsDescendant(info_window, e.window);
        // F1 closes the window wherever the event came from, while close and cancel count only for
        // this window or its children.
        if (t == KEY_F1 || (ours && (t == EV_KILLWIN || t == EV_CANCEL)))
            break;
        if (t == EV_EXPOSE && e.window == info_window && e.value == 0) {
            draw_info();
        } else if (t == EV_NOTIFY && ours && e.id == ID_LENGTH_UNIT) {
            length_unit = unit_toggle(length_unit);
            XwSetText(XwFindChild(info_window, ID_LENGTH_UNIT), unit_suffix(length_unit));
            draw_info();
        } else if (t == EV_NOTIFY && ours && e.id == ID_RES_UNIT) {
            res_unit = res_unit == UNIT_PPM ? UNIT_DPI : UNIT_PPM;
            XwSetText(XwFindChild(info_window, ID_RES_UNIT), unit_suffix(res_unit));
            draw_info();
        }
    }
    XwDestroyWindow(info_window);
    // The null pointer makes later redraw requests do nothing and lets request 3 open the window
    // again.
    info_window = nullptr;
}
