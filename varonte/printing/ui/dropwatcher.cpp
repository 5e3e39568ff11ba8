// The drop-watcher panel and the station's commands over the head-controller client.
#include "varonte/printing/ui/dropwatcher.h"
#include "libs/base/fileio.h"
#include "libs/base/msg.h"
#include "libs/base/prru_records.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "platform/ufx/ufx_dialog.h"
#include "platform/display/display.h"
#include "varonte/document/doc.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/object.h"
#include "varonte/document/file.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/printing/ui/hcc.h"
#include "varonte/shell/input.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Counts the ticks taken while the controller is ready. At 0, dw_tick does its one-time loading.
int dw_ticks;

namespace {

// Null while the panel is closed; show_status and the open command test it.
XwWin *panel;

// One run of dots at a single image row: n columns starting at x0, 16 apart, which dw_dot_table
// repeats 1328 columns further on.
struct DotRow {
    int16_t y, x0, n;
};
// The highest column comes from {406, 658, 49}: 658 + 48 * 16 + 1328 = 2754, exactly
// DW_DOT_COLUMNS.
const DotRow dot_rows[32] = {
    {10, 1, 49},   {28, 9, 48},   {70, 13, 47},  {88, 21, 46},  {82, 31, 45},  {100, 39, 44},  {140, 43, 43},
    {158, 51, 42}, {152, 64, 41}, {170, 72, 40}, {212, 76, 39}, {230, 84, 38}, {224, 94, 37},  {242, 102, 36},
    {282, 106, 35}, {300, 114, 34}, {406, 658, 49}, {388, 666, 48}, {346, 678, 47}, {328, 686, 46}, {334, 692, 45},
    {316, 700, 44}, {276, 712, 43}, {258, 720, 42}, {264, 723, 41}, {246, 731, 40}, {204, 743, 39}, {186, 751, 38},
    {192, 757, 37}, {174, 765, 36}, {134, 777, 35}, {116, 785, 34},
};

// The status bar gets the text whether or not the panel is open. XwPush and XwPop bracket the
// drawing into the panel and must stay paired.
void show_status()
{
    char s[HCC_STATUS_MAX + 1];
    hcc_status(s);
    status_set_text(s);
    if (panel) {
        XwPush(panel);
        XwFillRect(0, 0, panel->w, panel->h, 0xD4D0C8);
        XwDrawText(nullptr, WF_LEFT, 8, 8, panel->w - 16, 20, s, 0, -1);
        XwPop();
    }
}

// The trace names each new state with the screen centres of Send image and Start.
void trace_state(int state)
{
    // The last traced pair is remembered, because the toolbar is refreshed on each panel timer
    // event and would otherwise repeat the same line.
    static int last_state = -2, last_loaded = -1;
    const int loaded = hcc_job_loaded.load();
    if (state == last_state && loaded == last_loaded)
        return;
    last_state = state;
    last_loaded = loaded;
    // A button that is not on the toolbar is traced with centre 0 0.
    int at[4] = {};
    for (int k = 0; k < 2; k++)
        if (XwWin *b = ui_state.main_window ? XwFindToolbarItem(ui_state.main_window, 683 + k) : nullptr) {
            DpyRect c = dpy_get_screen_client(b->native);
            at[2 * k] = c.x + c.w / 2;
            at[2 * k + 1] = c.y + c.h / 2;
        }
    app_trace("drop watcher %d %d send %d %d start %d %d", state, loaded, at[0], at[1], at[2], at[3]);
}

void enable(int id, int on)
{
    if (XwWin *w = ui_state.main_window ? XwFindToolbarItem(ui_state.main_window, id) : nullptr)
        XwEnableWindow(w, on);
}

void refresh_toolbar()
{
    // The state is read once, so the buttons and the trace of one refresh agree even if a worker
    // thread changes it meanwhile.
    const int state = hcc_state.load();
    enable(683, state == HCC_READY && cur_doc.rows);
    enable(681, state == HCC_READY);
    enable(682, state == HCC_READY);
    // This depends on the loaded job and not on READY, because the same button must stay usable as
    // Stop while the heads are firing.
    enable(684, hcc_job_loaded.load() != 0);
    if (XwWin *start = ui_state.main_window ? XwFindToolbarItem(ui_state.main_window, 684) : nullptr)
        XwSetText(start, state == HCC_FIRING ? "Stop" : "Start");
    show_status();
    trace_state(state);
}

// Returns the caller's buf, which is an empty string when the toolbar has no such field.
const char *field_text(int id, char buf[XW_TEXT_SIZE])
{
    buf[0] = 0;
    if (XwWin *w = ui_state.main_window ? XwFindToolbarItem(ui_state.main_window, id) : nullptr)
        XwGetText(w, buf);
    return buf;
}

void set_field(int id, const char *text)
{
    if (XwWin *w = ui_state.main_window ? XwFindToolbarItem(ui_state.main_window, id) : nullptr)
        XwSetText(w, text);
}

// Text without a leading number gives 0, "12ab" gives 12, and a number too large for long is held
// at its limit by strtol.
long typed_long(const char *text)
{
    errno = 0;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    return end == text ? 0 : v;
}

// Event handler of the panel. dropwatcher_panel also sends operations it does not know here, so
// both ways in share the timer, expose and close handling.
int panel_cb(int type)
{
    switch (type) {
    case EV_TIMER:
        if (XwCurrentEvent.value == DW_TIMER) {
            dw_tick();
            refresh_toolbar();
        }
        return 0;
    case EV_EXPOSE: show_status(); return EV_EXPOSE;
    case EV_KILLWIN: dropwatcher_panel(4); return EV_KILLWIN;
    default: return type;
    }
}

void waveform_command()
{
    char folder[PATH_MAX], path[PATH_MAX] = "";
    hcc_folder(folder, sizeof folder);
    sys_mkdir(folder);
    // The working directory of the whole process moves to the controller's folder; if that fails,
    // no dialog is shown.
    if (chdir(folder) != 0)
        return;
    static const UfxFileType waveforms[] = {{"Waveform binary file", "*.wf"}, {nullptr, nullptr}};
    // READY is tested after the dialog returns, since the state can change while the user is
    // choosing a file.
    if (file_open_dialog(msg_text(919), path, sizeof path, folder, 0, waveforms) && hcc_state.load() == HCC_READY)
        hcc_send_waveform(path);
}

} // namespace

// Rounds down to whole hundreds: 3456 gives 3400. Anything below 100, negative numbers included,
// gives 34. The cap is applied before multiplying, so the result fits an int.
int dw_frequency(long typed)
{
    long q = typed / 100;
    return q < 1 ? 34 : int(std::min<long>(q, INT_MAX / 100) * 100);
}

// Fills the table from dot_rows. The run {28, 9, 48} puts 28 into columns 9, 25 and so on to 761,
// and again into 1337 to 2089. Where two runs met on a column, the later one would win.
void dw_dot_table(int16_t table[DW_DOT_COLUMNS + 1])
{
    std::fill(table, table + DW_DOT_COLUMNS + 1, int16_t(0));
    for (const DotRow &r : dot_rows)
        for (int j = 0; j < r.n; j++)
            for (int e : {r.x0 + 16 * j, r.x0 + 1328 + 16 * j})
                if (e >= 1 && e <= DW_DOT_COLUMNS)
                    table[e] = r.y;
}

// Starts with the marker on the whole image and clears it under the dots. Table columns count from
// 1 and pixels from 0, so a dot of column e is centred on pixel e - 1.
std::vector<uint32_t> dw_test_pixels(uint32_t marker)
{
    const int W = DW_TEST_WIDTH, H = DW_TEST_HEIGHT;
    std::vector<uint32_t> px(size_t(W) * H, marker);
    int16_t table[DW_DOT_COLUMNS + 1];
    dw_dot_table(table);
    // Clears one horizontal run, both ends included, and clips it to the image. The dot of column
    // 1 needs this, as it would begin at pixel -2.
    auto span = [&](int y, int x0, int x1) {
        if (y < 0 || y >= H)
            return;
        for (int x = std::max(x0, 0); x <= std::min(x1, W - 1); x++)
            px[size_t(y) * W + size_t(x)] = 0;
    };
    for (int e = 1; e <= DW_DOT_COLUMNS; e++) {
        int y = table[e];
        if (y <= 0)
            continue;
        // A dot is 5 rows high: 3 pixels wide in the outer two rows and 5 in the middle three, 21
        // pixels in total.
        span(y - 2, e - 2, e);
        span(y + 2, e - 2, e);
        for (int r = y - 1; r <= y + 1; r++)
            span(r, e - 3, e + 1);
    }
    return px;
}

// The open design, its objects and its undo steps are dropped before the new raster is allocated,
// so they are gone even when this returns -1. The command asks for confirmation first.
int dw_test_image()
{
    obj_delete_all();
    doc_free();
    undo_clear_all();
    Document &d = cur_doc;
    d.width = DW_TEST_WIDTH;
    d.height = DW_TEST_HEIGHT;
    d.x_res = 23.62204724409449;
    d.y_res = 1.0;
    d.colours = 4;
    d.marker_variant = 2;
    d.image_mode = MODE_INDEXED;
    const PaletteEntry pal[4] = {{255, 255, 255, 255}, {192, 192, 192, 192}, {96, 96, 96, 96}, {0, 0, 0, 0}};
    pal_alloc(pal);
    if (doc_new_raster(nullptr, 0) != 0) {
        doc_free();
        return -1;
    }
    doc_init_rows(0, 0);
    // The marker is the top index bit, for example 128 with 8 index bits. It is derived once the
    // raster has been set up, and dw_build_job masks the same bit off.
    const uint32_t marker = 1u << (d.index_bits - 1);
    std::vector<uint32_t> px = dw_test_pixels(marker);
    // The buffer covers whole segments, so the pixels between the image width and the end of the
    // last segment carry the marker too.
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS, marker);
    for (int y = 0; y < d.height; y++) {
        std::copy(px.begin() + ptrdiff_t(y) * d.width, px.begin() + ptrdiff_t(y + 1) * d.width, row.begin());
        // The row's present segments are released before seg_store_row stores the new pixels.
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[y][c]);
        seg_store_row(y, -1, row.data());
    }
    lut_update(0xF0);
    d.state |= DOC_MODIFIED;
    return 0;
}

// Turns the first HCC_ROWS rows of the design into one tone byte per pixel, 0 to 3. The job takes
// over the calloc'ed tones and passes to the caller, which hands it to the sending thread.
HccJob *dw_build_job()
{
    const Document &d = cur_doc;
    if (!d.rows || d.width <= 0) {
        hcc_set_status("No image to send!");
        return nullptr;
    }
    const int w = d.width, layers = d.layer_count > 0 && d.combo_table ? d.layer_count : 0;
    // Drops the marker bit so that the palette index remains: with 8 index bits the mask is 127.
    const uint32_t mask = d.marker_variant && d.index_bits ? (1u << (d.index_bits - 1)) - 1 : 0xFFFFFFFFu;
    // Zeroed memory matters here: rows skipped below the end of the image stay at tone 0.
    auto *tones = static_cast<uint8_t *>(calloc(size_t(HCC_ROWS), size_t(w)));
    if (!tones) {
        hcc_set_status("Out of memory!");
        return nullptr;
    }
    std::vector<uint32_t> row(static_cast<size_t>(w));
    for (int y = 0; y < HCC_ROWS; y++) {
        // Rows past the image are blank unless the design repeats.
        if (y >= d.height && !d.repeat_mode)
            break;
        line_get(row.data(), y, 0, w);
        uint8_t *t = tones + size_t(y) * size_t(w);
        for (int x = 0; x < w; x++) {
            uint32_t i = row[size_t(x)] & mask;
            // An index outside the palette counts as tone 0. With more than one layer the tone is
            // the second entry of the index's combination, so with 3 layers index 4 reads entry
            // 13; otherwise the index is the tone.
            int tone = i >= uint32_t(std::max(d.colours, 0)) ? 0 : layers > 1 ? d.combo_table[size_t(i) * size_t(layers) + 1] : int(i);
            if (tone > 3) {
                // No job exists yet to own the tones, so they are freed here.
                free(tones);
                hcc_set_status("The image has more than 4 tones!");
                return nullptr;
            }
            t[x] = uint8_t(tone);
        }
    }
    return new HccJob{w, hcc_mode_index.load(), tones};
}

// Ticks before the controller is ready are not counted, which delays the first-tick loading until
// it is.
int dw_tick()
{
    if (hcc_state.load() != HCC_READY)
        return dw_ticks;
    if (dw_ticks == 0) {
        char v[32];
        snprintf(v, sizeof v, "%.1f", hcc_voltage_offset.load());
        set_field(682, v);
        char path[PATH_MAX], name[HCC_NAME_MAX + 1] = {};
        hcc_file("lastwf", path, sizeof path);
        long n = file_read_prefix(path, name, HCC_NAME_MAX);
        // The clamp keeps the terminator inside the buffer: a negative result gives an empty name.
        name[std::clamp<long>(n, 0, HCC_NAME_MAX)] = 0;
        hcc_set_waveform_name(name);
    }
    // The temperature is asked for on every tenth counted tick; the status text in between repeats
    // the last reading.
    if (++dw_ticks % 10 == 0)
        hcc_temperature = hcc_get_temperature();
    char wave[HCC_NAME_MAX + 1];
    hcc_waveform_name(wave);
    // "lastwf" keeps the file's name as the disk has it
    hcc_set_status("Temperature: %.1f Waveform: %s", hcc_temperature.load(), sys_text_from_utf8(wave).c_str());
    return dw_ticks;
}

void dropwatcher_panel(int op)
{
    switch (op) {
    case 3: {
        // Opening starts a connect thread even when the panel already exists; the window itself is
        // created once.
        sys_start_thread(hcc_connect_thread, nullptr);
        if (!panel) {
            panel = XwCreateWindow(-(256 - (int(XWS_TOOL) | int(XWS_SYSMENU))), std::max(XwScreenWidth - 360, 0),
                                   std::max(XwScreenHeight - 180, 0), 355, 150, panel_cb);
            if (panel) {
                XwSetText(panel, msg_text(866));
                XwShowWindow(panel, 1);
                XwSetTimer(panel, DW_TIMER, 1000);
            }
        }
        refresh_toolbar();
        return;
    }
    case 4:
        if (panel) {
            // The timer belongs to the window, so it is set to 0 while the window still exists.
            XwSetTimer(panel, DW_TIMER, 0);
            XwDestroyWindow(panel);
        }
        // Clearing the pointer stops show_status from drawing into the destroyed window and lets
        // the next open create a new one.
        panel = nullptr;
        ui_state.drop_watcher = 0;
        return;
    case 5:
    case 6: refresh_toolbar(); return;
    default: panel_cb(op); return;
    }
}

// Carries out one station command, then refreshes the toolbar so that its buttons match the new
// state. Commands that talk to the controller check its state themselves as well.
void dropwatcher_command(int id)
{
    char buf[XW_TEXT_SIZE];
    switch (id) {
    case 675: waveform_command(); break;
    case 677:
        // The confirmation has to come first, because dw_test_image discards the open design.
        if (alert_confirm_discard() && dw_test_image() == 0)
            view_refresh(10);
        break;
    case 678:
        if (cur_doc.rows) {
            const Document &d = cur_doc;
            const bool layered = d.layer_count > 0 && d.layers;
            // A reference, so the popup's choice goes straight back into the layer or the colour,
            // whichever this design paints with.
            int &target = layered ? paint_colour.layer : paint_colour.colour;
            target = brush_colour_list_popup(target, 0, 0, layered ? d.layer_count : d.colours);
            paint_mode_apply(1);
        }
        break;
    case 679:
        // The mode is copied into a job when it is built, so a change here affects the next image
        // sent.
        if (XwWin *w = ui_state.main_window ? XwFindToolbarItem(ui_state.main_window, 679) : nullptr)
            hcc_mode_index = std::clamp(XwGetValue(w), 0, 2);
        break;
    case 680: {
        int f = dw_frequency(typed_long(field_text(680, buf)));
        hcc_frequency = f;
        snprintf(buf, sizeof buf, "%d", f);
        // The accepted value is written back: typing 3456 leaves 3400 in the field.
        set_field(680, buf);
        break;
    }
    case 681:
        // The range is limited while the value is still a long, so the cast to int cannot lose
        // digits.
        if (hcc_state.load() == HCC_READY)
            hcc_set_temperature(int(std::clamp<long>(typed_long(field_text(681, buf)), -1000, 1000)));
        break;
    case 682:
        if (hcc_state.load() == HCC_READY) {
            double v = strtod(field_text(682, buf), nullptr);
            // strtod also accepts "inf" and "nan"; both become 0 here.
            hcc_set_voltage_offset(std::isfinite(v) ? std::clamp(v, -100.0, 100.0) : 0.0);
        }
        break;
    case 683:
        if (hcc_state.load() == HCC_READY && cur_doc.rows) {
            // Cleared before building, so the earlier job cannot be started while a new one is
            // being made, nor after the build has failed.
            hcc_job_loaded = 0;
            if (HccJob *job = dw_build_job()) {
                // BUSY is set before the thread starts; set afterwards, it could overwrite a state
                // the thread had already reported. It also blocks a second send.
                hcc_state = HCC_BUSY;
                refresh_toolbar();
                sys_start_thread(hcc_send_job_thread, job);
            }
        }
        break;
    case 684:
        if (hcc_state.load() == HCC_FIRING) {
            // The state changes before the fire call in both directions. Stopping needs no loaded
            // job, starting does.
            hcc_state = HCC_READY;
            hcc_fire(0);
        } else if (hcc_job_loaded.load()) {
            hcc_state = HCC_FIRING;
            hcc_fire(1);
        }
        break;
    default: break;
    }
    refresh_toolbar();
}
