// The statistics window of command 83 and the reduce dialog of command 87.
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "platform/display/display.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/palette.h"
#include "varonte/document/palette_stats.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/menus.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ID_SLIDER, ID_FIELD and ID_OK belong to the reduce dialog, the other ids to the statistics
// window. PAGE rows of ROW_H make a list of 10 * 24 = 240 pixels, the height that pal_stats_window
// also gives the scroll bar as a plain number, so the two must change together.
enum {
    ID_NUMBER = 406,
    ID_COVERAGE = 407,
    ID_SCROLL = 383,
    ID_CLOSE = 186,
    ID_COUNT_TEXT = 310,
    ID_MINUS = 405,
    ID_APPLY = 404,
    ID_SLIDER = 183,
    ID_FIELD = 190,
    ID_OK = 185,
    WIDTH = 256,
    ROW_Y = 21,
    ROW_H = 24,
    PAGE = 10,
};

// State of the one statistics window. win is null whenever the window is closed, which
// pal_stats_window uses to refuse a second opening; first is the index in pal_stats of the top
// visible row; layers is set at opening and decides how draw reads an entry.
struct StatsWindow {
    XwWin *win = nullptr;
    int first = 0;
    bool layers = false;

    XwWin *child(int id) const { return XwFindChild(win, id); }

    void headers()
    {
        // A header button's value is 0 when the list is not sorted by it, 1 for ascending and 2
        // for descending.
        const int key = pal_stats_key, state = pal_stats_descending ? 2 : 1;
        XwSetValue(child(ID_NUMBER), key == STATS_BY_NUMBER ? state : 0);
        XwSetValue(child(ID_COVERAGE), key == STATS_BY_COVERAGE ? state : 0);
    }

    void draw()
    {
        const Document &d = cur_doc;
        // At least 1, so that the percentage below never divides by zero.
        double px = double(std::max<int64_t>(int64_t(d.width) * d.height, 1));
        XwPush(win);
        // Clears the full page first, because a list shorter than PAGE would otherwise leave old
        // rows standing.
        XwFillRect(0, ROW_Y, WIDTH - 16, PAGE * ROW_H, 0xFFFFFF);
        for (int r = 0; r < PAGE && size_t(first + r) < pal_stats.size(); r++) {
            const StatEntry &e = pal_stats[size_t(first + r)];
            int y = ROW_Y + r * ROW_H;
            char num[16], cov[32], last[32];
            // Palette indices start at 0 and are shown from 1; layer entries already start at 1
            // and are shown as they are.
            snprintf(num, sizeof num, "%u", layers ? e.number : e.number + 1);
            snprintf(cov, sizeof cov, "%5.2f %%", double(e.coverage));
            // For a layer the last column is the share of the image area it inks: 2500 inked
            // pixels of 10000 give 25.00 %. Colours show the pixel count instead.
            if (layers)
                snprintf(last, sizeof last, "%5.2f %%", double(e.count) * 100.0 / px);
            else
                pal_format_count(e.count, last, sizeof last);
            XwDrawText(nullptr, WF_CENTER, 0, y, 35, ROW_H, num, 0, -1);
            XwFillRect(37, y + 3, 30, ROW_H - 6, e.colour);
            XwDrawText(nullptr, WF_RIGHT, 70, y, 85, ROW_H, cov, 0, -1);
            XwDrawText(nullptr, WF_RIGHT, 160, y, 80, ROW_H, last, 0, -1);
        }
        XwPop();
    }

    // Any new order or length of pal_stats goes through here: the list returns to its top and the
    // scroll range is set again, since the old position may lie past the end. 25 entries give a
    // range of 0 to 15; 10 or fewer give 0.
    void resort()
    {
        pal_stats_sort();
        first = 0;
        XwSetScrollRange(child(ID_SCROLL), 0, std::max(int(pal_stats.size()) - PAGE, 0), 1, PAGE, 0);
        headers();
        draw();
    }

    void header(int key)
    {
        // A second click on the active column turns the direction round; a click on the other
        // column starts ascending.
        if (pal_stats_key == key) {
            pal_stats_descending = !pal_stats_descending;
        } else {
            pal_stats_key = key;
            pal_stats_descending = 0;
        }
        resort();
    }

    // Runs the reduction with apply 0, so the palette stays as it is, and shows the result as a
    // negative number: 7 replaced colours read "-7". The apply button works only while there is
    // something to replace.
    void preview()
    {
        char buf[XW_TEXT_SIZE];
        int n = pal_reduce_to(XwGetText(child(ID_COUNT_TEXT), buf), 0);
        char text[16];
        snprintf(text, sizeof text, "%d", -n);
        XwSetText(child(ID_MINUS), text);
        XwEnableWindow(child(ID_APPLY), n != 0);
    }

    void apply()
    {
        char buf[XW_TEXT_SIZE];
        if (pal_reduce_to(XwGetText(child(ID_COUNT_TEXT), buf), 1) == 0)
            return;
        // The palette has been compacted, so the old entries carry stale indices and counts; they
        // are rebuilt before the list is drawn again.
        pal_stats_compute();
        XwSetText(child(ID_COUNT_TEXT), "0");
        XwSetText(child(ID_MINUS), "0");
        XwEnableWindow(child(ID_APPLY), 0);
        resort();
        cur_doc.state = DOC_MODIFIED;
    }
};

StatsWindow stats;

} // namespace

void pal_stats_window(int request)
{
    Document &d = cur_doc;
    // While the window is open, these requests only redraw it; every other request falls through
    // to the next test and is dropped.
    if (stats.win && (request == 5 || request == 6 || request == EV_EXPOSE)) {
        stats.draw();
        return;
    }
    if (request != 3 || stats.win || !d.rows)
        return;
    if (d.image_mode == MODE_BITMAP || d.image_mode == MODE_GREY) {
        char text[160];
        snprintf(text, sizeof text, "%s %.2f %%", msg_text(420), 100.0 - pal_lightness());
        alert_box('i', text, msg_text(52), nullptr);
        return;
    }
    stats.layers = d.layer_count > 0;
    // Reduction by pixel count is offered only for designs without layers and colourways. Its
    // input row needs 25 more pixels of height, and the ids ID_COUNT_TEXT, ID_MINUS and ID_APPLY
    // exist only in that case.
    bool reduction = !stats.layers && d.colourway_count <= 0;
    int height = reduction ? 323 : 298;
    lut_update(0x1000060);
    pal_stats_key = STATS_BY_NUMBER;
    pal_stats_descending = 0;
    pal_stats_compute();
    XwWin *main = ui_main_window();
    int x = main ? main->x + (main->w - WIDTH) / 2 : 100, y = main ? main->y + (main->h - height) / 2 : 100;
    // Paired with ui_lock(11) at the end. All early returns lie above this line, and a new one
    // below it would have to release the lock.
    ui_lock(10);
    stats.win = XwCreateWindow(-250, x, y, WIDTH, height, nullptr);
    XwSetText(stats.win, msg_text(421));
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    XwCreateButton(stats.win, msg_text(stats.layers ? 197 : 352), ID_NUMBER, 0, 0, 70, 18, on, 0);
    XwCreateButton(stats.win, msg_text(420), ID_COVERAGE, 70, 0, 90, 18, on, 0);
    XwCreateButton(stats.win, msg_text(stats.layers ? 422 : 423), 0, 160, 0, 96, 18, on, 0);
    XwCreateScrollBar(stats.win, ID_SCROLL, WIDTH - 16, 18, 16, 240, on, 0,
                      std::max(int(pal_stats.size()) - PAGE, 0), 1, PAGE, 0);
    XwCreateButton(stats.win, msg_text(297), ID_CLOSE, WIDTH - 95, height - 30, 90, 24, on, 0);
    if (reduction) {
        XwCreateLabel(stats.win, msg_text(425), 0, 5, 263, 145, 24, on | WF_LEFT);
        XwCreateTextField(stats.win, "0", ID_COUNT_TEXT, 150, 263, 50, 24, on);
        XwCreateTextField(stats.win, "0", ID_MINUS, 200, 263, 50, 24, WF_VISIBLE);
        XwCreateButton(stats.win, msg_text(167), ID_APPLY, WIDTH - 190, height - 30, 90, 24, WF_VISIBLE, 0);
    }
    XwShowWindow(stats.win, 1);
    dpy_raise(stats.win->native);
    stats.first = 0;
    stats.headers();
    stats.draw();
    for (bool open = true; open;) {
        int t = XwNextEvent(stats.win);
        const XwEvent &e = XwCurrentEvent;
        if (t == EV_CANCEL || (t == EV_KILLWIN && e.window == stats.win)) {
            open = false;
        } else if (e.window != stats.win) {
            continue;
        } else if (t == EV_EXPOSE) {
            stats.draw();
        } else if (t == EV_TEXTCHANGED && e.id == ID_COUNT_TEXT) {
            stats.preview();
        } else if ((t == EV_VALUECHANGED || t == EV_VALUECHANGING) && e.id == ID_SCROLL) {
            // The value is held to the last full page, so first stays a valid start even for a
            // short list.
            stats.first = std::clamp(int(e.value), 0, std::max(int(pal_stats.size()) - PAGE, 0));
            stats.draw();
        } else if (t == EV_NOTIFY) {
            switch (e.id) {
            case ID_NUMBER: stats.header(STATS_BY_NUMBER); break;
            case ID_COVERAGE: stats.header(STATS_BY_COVERAGE); break;
            case ID_APPLY: stats.apply(); break;
            case ID_CLOSE: open = false; break;
            default: break;
            }
        }
    }
    XwDestroyWindow(stats.win);
    // Must be cleared after the destruction: a later redraw request would otherwise draw into a
    // window that is gone, and the window could not be opened again.
    stats.win = nullptr;
    pal_stats.clear();
    pal_stats.shrink_to_fit();
    lut_update(0x60);
    palwin_proc(5);
    ui_lock(11);
}

// Lets the user pick a colour count and previews it in the display colours only; OK then copies
// those previewed colours into the design. Layered designs are accepted only in CMY mode.
void pal_reduce_dialog()
{
    Document &d = cur_doc;
    if (!d.rows || d.colours <= 0 || !d.display_table || (d.layer_count > 0 && d.image_mode != MODE_CMY))
        return;
    int m = std::min(d.colours, 4096), n = pal_reduce_limit(m);
    // Counted once and reused for each preview, since the pixels do not change while the dialog is
    // open.
    std::vector<uint64_t> counts(size_t(d.colours) + 1, 0);
    doc_index_histogram64(counts.data());
    XwWin *main = ui_main_window();
    int x = main ? main->x + 40 : 100, y = main ? main->y + 40 : 100;
    ui_lock(10);
    XwWin *win = XwCreateWindow(-250, x, y, 330, 70, nullptr);
    XwSetText(win, msg_text(348));
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    XwCreateSlider(win, ID_SLIDER, 5, 5, 200, 24, on, 32, std::max(m, 32), n);
    char text[16];
    snprintf(text, sizeof text, "%d", n);
    XwCreateTextField(win, text, ID_FIELD, 210, 5, 60, 24, on);
    XwCreateButton(win, msg_text(52), ID_OK, 330 - 190, 40, 90, 24, on, 0);
    XwCreateButton(win, msg_text(41), 186, 330 - 95, 40, 90, 24, on, 0);
    XwShowWindow(win, 1);
    dpy_raise(win->native);
    // Needed before the loop, so that OK without any input has previewed colours to copy.
    pal_quantise_preview(counts.data(), n);
    int result = -1;
    while (result < 0) {
        int t = XwNextEvent(win);
        const XwEvent &e = XwCurrentEvent;
        if (t == EV_CANCEL || (t == EV_KILLWIN && e.window == win)) {
            result = 0;
        } else if (e.window != win) {
            continue;
        } else if ((t == EV_VALUECHANGED || t == EV_VALUECHANGING) && e.id == ID_SLIDER) {
            n = pal_reduce_limit(int(e.value));
            snprintf(text, sizeof text, "%d", n);
            XwSetText(XwFindChild(win, ID_FIELD), text);
            // While the slider moves only the number follows; the quantiser runs once the value is
            // final.
            if (t == EV_VALUECHANGED)
                pal_quantise_preview(counts.data(), n);
        } else if (t == EV_TEXTCHANGED && e.id == ID_FIELD) {
            char buf[XW_TEXT_SIZE];
            // Text without a leading number reads as 0 and is brought into range by
            // pal_reduce_limit; the limited number is written back to both controls.
            n = pal_reduce_limit(atoi(XwGetText(XwFindChild(win, ID_FIELD), buf)));
            snprintf(text, sizeof text, "%d", n);
            XwSetText(XwFindChild(win, ID_FIELD), text);
            XwSetValue(XwFindChild(win, ID_SLIDER), n);
            pal_quantise_preview(counts.data(), n);
        } else if (t == EV_NOTIFY && e.id == ID_OK) {
            result = 1;
        } else if (t == EV_NOTIFY && e.id == 186) {
            result = 0;
        }
    }
    XwDestroyWindow(win);
    if (result == 1) {
        // The display table holds 0x00RRGGBB, so 0x00FF8040 becomes r 255, g 128, b 64. It must be
        // read before anything refreshes the table.
        if (d.image_mode != MODE_CMY) {
            for (int i = 0; i < d.colours; i++) {
                uint32_t c = d.display_table[i];
                d.palette[i].r = uint8_t(c >> 16);
                d.palette[i].g = uint8_t(c >> 8);
                d.palette[i].b = uint8_t(c);
            }
            pal_compact(1);
        } else if (d.combo_table && d.layer_count >= 4) {
            for (int i = 0; i < d.colours; i++) {
                uint32_t c = d.display_table[i];
                uint8_t *row = d.combo_table + size_t(i) * size_t(d.layer_count);
                // Layers 1 to 3 take the complement of red, green and blue: 0x00FF8040 gives 0,
                // 127 and 191. Layer 0 and layers from 4 on keep their values, and the test for
                // four layers keeps row[3] inside the row.
                row[1] = uint8_t(255 - (c >> 16 & 255));
                row[2] = uint8_t(255 - (c >> 8 & 255));
                row[3] = uint8_t(255 - (c & 255));
            }
            layer_compact_palette(d.height);
        }
        d.state = DOC_MODIFIED;
    }
    lut_update(0x60);
    palwin_proc(5);
    ui_lock(11);
}
