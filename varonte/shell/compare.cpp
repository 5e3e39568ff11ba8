/*
 * Shows a second picture in a pane for comparison with the canvas: either a snapshot, which
 * borrows the rows of the open design and keeps its own palette copy, or an image file unpacked
 * into a mapped temporary file. Opening fills the shared compare state and ends in finish_open,
 * which lays out the window, chooses zoom and origin, and renders. compare_render samples the
 * source into an off-screen image, and compare_blit copies that to the pane. Keys and canvas
 * changes go through compare_set_view, whose result tells the caller whether to render again.
 */
#include "varonte/shell/compare.h"
#include "libs/base/intmath.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "platform/ufx/ufx.h"
#include "platform/ufx/ufx_dialog.h"
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/status.h"
#include "varonte/shell/app.h"
#include "varonte/shell/input.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/command.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

enum { MSG_AUTO_ZOOM = 939 };

CompareState initial_state()
{
    CompareState s{};
    // 0 is a valid descriptor, so -1 marks none; release closes whatever is 0 or above.
    s.fd = -1;
    // The zooms are divisors and must not be 0.
    s.zin = s.zout = s.fit = 1;
    return s;
}

// Fills the pane around the picture and stands in for indices outside the palette.
constexpr uint32_t GREY = 0x808080;
constexpr int key_f8 = KEY_F1 + 7, key_f9 = KEY_F1 + 8;


// Closes what the open view holds; the mode stays for the caller to set.
void release()
{
    CompareState &c = compare;
    // Works for either kind of view and may be repeated: what a mode does not hold is null or -1,
    // and freeing null does nothing.
    free(c.palette);
    c.palette = nullptr;
    c.palette_count = 0;
    // Needs map_size as it was when mapped, so the size is reset afterwards.
    if (c.pixels)
        munmap(c.pixels, c.map_size);
    c.pixels = nullptr;
    c.map_size = 0;
    if (c.fd >= 0)
        close(c.fd);
    c.fd = -1;
    // The rows belong to the document, so the pointer is dropped, not freed.
    c.rows = nullptr;
}

// The snapshot still describes the open design's rows.
bool snapshot_current()
{
    // Compares sizes and the rows pointer, not pixels: edits made in place leave the snapshot
    // current, while replaced rows or a new size end it. Null rows count as out of date.
    const Document &d = cur_doc;
    const CompareState &c = compare;
    return d.width == c.width && d.height == c.height && d.index_bits == c.index_bits &&
           d.segs_per_row == c.segs_per_row && d.rows == c.rows && d.rows != nullptr;
}

void set_view_size()
{
    CompareState &c = compare;
    // From mode 2 on, one repeat is shown instead of the whole picture, provided its size is
    // known: a picture 1000 wide with a repeat of 400 gives a view width of 400.
    bool repeat = c.repeat_mode >= 2 && c.repeat_width > 0 && c.repeat_height > 0;
    c.view_w = repeat ? c.repeat_width : c.width;
    c.view_h = repeat ? c.repeat_height : c.height;
}

void clamp_origin()
{
    CompareState &c = compare;
    // The limits depend on view size, pane size and zoom, so those must be set first.
    c.origin_x = view_clamp_axis(c.origin_x, c.view_w, c.cw, c.zin, c.zout);
    c.origin_y = view_clamp_axis(c.origin_y, c.view_h, c.ch, c.zin, c.zout);
}

void take_canvas_view()
{
    CompareState &c = compare;
    c.zin = std::max<int>(ui_state.zoom_in, 1);
    c.zout = std::max<int>(ui_state.zoom_out, 1);
    c.origin_x = ui_state.origin_x;
    c.origin_y = ui_state.origin_y;
}

// Fit, zoom and origin after opening (or after the design changed under a file view).
void start_view()
{
    CompareState &c = compare;
    // Following the canvas makes sense only for equal sizes, where the same origin shows the same
    // spot.
    c.auto_zoom = c.width == cur_doc.width && c.height == cur_doc.height;
    set_view_size();
    c.fit = compare_fit_zoom();
    c.zin = 1;
    c.zout = c.fit;
    // Far outside on purpose; clamp_origin pulls it back to the lowest allowed position.
    c.origin_x = c.origin_y = -10000000;
    // Replaces the fit zoom and the start position set above, so it must come after them.
    if (c.auto_zoom)
        take_canvas_view();
    clamp_origin();
}

void open_failed(const char *what)
{
    app_trace("compare: %s", what);
    file_error_box(nullptr);
}

} // namespace

CompareState compare = initial_state();

// ---- opening and closing ------------------------------------------------------------------

static int finish_open(int mode)
{
    // Set before the layout, so that the layout already sees the new mode.
    ui_state.compare_mode = uint8_t(mode);
    compare.zin = compare.zout = 1;
    mainwin_layout();
    if (mode == COMPARE_CLOSED)
        return 1;
    // Comes after the layout, because the fit zoom is computed from the pane size.
    start_view();
    compare_render();
    return 1;
}

// Returns 1 when the mode took effect and 0 on failure, a cancelled dialog or an unknown mode.
int compare_open(int mode)
{
    if (mode == COMPARE_CLOSED) {
        release();
        return finish_open(COMPARE_CLOSED);
    }
    if (mode == COMPARE_SNAPSHOT) {
        const Document &d = cur_doc;
        // These tests precede the release, so a refused snapshot leaves the present view open.
        if (d.state == DOC_EMPTY || d.width <= 0 || d.height <= 0 || !d.rows)
            return 0;
        // Limited to the room of the palette, so no entry beyond it is read. With no colours one
        // entry is still allocated, which keeps a null result meaning failure.
        int n = std::clamp(d.colours, 0, d.palette_room);
        auto *palette = static_cast<uint32_t *>(malloc(size_t(std::max(n, 1)) * sizeof(uint32_t)));
        if (!palette)
            return 0;
        // Packed as 0xRRGGBB, the form of GREY and of the file pixels: 255, 128, 0 becomes
        // 0xFF8000.
        for (int i = 0; i < n; i++)
            palette[i] = uint32_t(d.palette[i].r) << 16 | uint32_t(d.palette[i].g) << 8 | d.palette[i].b;
        // The new palette is still held in a local here, so the release frees just the old one.
        if (ui_state.compare_mode != COMPARE_CLOSED)
            compare_open(COMPARE_CLOSED); // a second open releases the first view
        CompareState &c = compare;
        c.width = d.width;
        c.height = d.height;
        c.repeat_width = d.repeat_width;
        c.repeat_height = d.repeat_height;
        c.step_x = d.step_x;
        c.step_y = d.step_y;
        c.repeat_mode = d.repeat_mode;
        c.x_res = d.x_res;
        c.y_res = d.y_res;
        c.index_bits = d.index_bits;
        c.segs_per_row = d.segs_per_row;
        // Borrowed from the document; snapshot_current must hold before the view is drawn again.
        c.rows = d.rows;
        c.palette = palette;
        c.palette_count = n;
        return finish_open(COMPARE_SNAPSHOT);
    }
    if (mode != COMPARE_FILE)
        return 0;
    char path[UFX_PATH_SIZE] = "";
    ui_lock(10);
    ufx_set_owner(ui_state.main_window);
    int chosen = UFX_OpenFileDialog(msg_text(345), path, main_prefs + MP_OPEN_DIALOG, nullptr);
    // Called before the result is tested, so a cancelled dialog passes through it too.
    ui_lock(11);
    if (!chosen || !path[0])
        return 0;
    return compare_open_file(path);
}

int compare_open_file(const char *path)
{
    UfxHandle img = UFX_Open(path, "r");
    if (!img) {
        open_failed("no image");
        return 0;
    }
    // Copied, because the repeat and resolution values are used after the image is closed.
    const UfxImageInfo info = *img->info;
    int w = info.width, h = info.height;
    // Four bytes a pixel, counted in 64 bits, where even the largest int sides fit: 5000 by 4000
    // gives 80,000,000. Negative sides count as 0 and are refused below.
    uint64_t bytes = uint64_t(std::max(w, 0)) * uint64_t(std::max(h, 0)) * 4u;
    if (w <= 0 || h <= 0 || bytes > uint64_t(SIZE_MAX / 2)) {
        UFX_Close(img);
        errno = EINVAL;
        open_failed("bad size");
        return 0;
    }
    // a temporary file of the process's own folder, removed at once: only the descriptor
    // holds it, so it goes also when the program ends without closing the view
    std::string name = sys_temp_name("temp");
    // Without O_CREAT the file must already exist. O_NOFOLLOW refuses a symbolic link, and
    // O_CLOEXEC keeps the descriptor out of programs started from here.
    int fd = name.empty() ? -1 : open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (!name.empty())
        unlink(name.c_str());
    if (fd < 0) {
        // Closing the image may change errno, so it is saved and put back before the error is
        // reported.
        int err = errno;
        UFX_Close(img);
        errno = err;
        open_failed("no temporary file");
        return 0;
    }
    // the rows go to the file, which is then mapped whole
    std::vector<uint8_t> rgb(size_t(w) * 3);
    std::vector<uint32_t> line(static_cast<size_t>(w));
    ui_progress(msg_text(349), -h);
    bool ok = true;
    for (int y = 0; y < h && ok; y++) {
        if (UFX_ReadRGBLine(img, y, rgb.data()) != 0) {
            ok = false;
            break;
        }
        for (int x = 0; x < w; x++)
            line[size_t(x)] = uint32_t(rgb[3 * x]) << 16 | uint32_t(rgb[3 * x + 1]) << 8 | rgb[3 * x + 2];
        size_t n = size_t(w) * 4, done = 0;
        // Rows lie back to back: with a width of 100, row 2 starts at byte 800.
        off_t at = off_t(uint64_t(y) * n);
        // pwrite may take fewer bytes than asked, so the rest is written in further turns. An
        // interrupted call is repeated; another error, or no progress, fails the whole open.
        while (ok && done < n) {
            ssize_t r = pwrite(fd, reinterpret_cast<const char *>(line.data()) + done, n - done, at + off_t(done));
            if (r > 0)
                done += size_t(r);
            else if (!(r < 0 && errno == EINTR))
                ok = false;
        }
        ui_progress(reinterpret_cast<const char *>(2), y + 1);
    }
    int err = errno;
    ui_progress(nullptr, 0);
    UFX_Close(img);
    void *map = MAP_FAILED;
    if (ok) {
        // Mapped read-only, since the pixels are only sampled from here on. All rows have been
        // written, so the mapping matches the file's length.
        map = mmap(nullptr, size_t(bytes), PROT_READ, MAP_SHARED, fd, 0);
        err = errno;
    }
    // Also reached after a failed row, because map then still holds MAP_FAILED.
    if (map == MAP_FAILED) {
        // a row that cannot be read or written closes the view
        close(fd);
        if (ui_state.compare_mode != COMPARE_CLOSED)
            compare_open(COMPARE_CLOSED);
        errno = err;
        open_failed("read failed");
        return 0;
    }
    auto *pixels = static_cast<uint32_t *>(map);
    // The earlier view gives way only once the new pixels are ready. It has to happen before the
    // fields are filled, as release would clear them.
    if (ui_state.compare_mode != COMPARE_CLOSED)
        compare_open(COMPARE_CLOSED);
    CompareState &c = compare;
    // The state owns the descriptor and the mapping from here until release.
    c.fd = fd;
    c.pixels = pixels;
    c.map_size = bytes;
    c.width = w;
    c.height = h;
    // A negative repeat becomes 0, which set_view_size takes as no repeat.
    c.repeat_width = std::max(info.repeat_width, 0);
    c.repeat_height = std::max(info.repeat_height, 0);
    c.step_x = info.step_x;
    c.step_y = info.step_y;
    // Clamped before narrowing: 300 becomes 255, where a bare cast would give 44.
    c.repeat_mode = uint8_t(std::clamp(info.repeat_mode, 0, 255));
    // Infinite, undefined or too small resolutions are replaced by 10.
    c.x_res = std::isfinite(info.x_res) && info.x_res >= 1 ? info.x_res : 10;
    c.y_res = std::isfinite(info.y_res) && info.y_res >= 1 ? info.y_res : 10;
    c.index_bits = 0;
    c.rows = nullptr;
    app_trace("compare file %d %d", w, h);
    return finish_open(COMPARE_FILE);
}

// A file view does not depend on the design's rows, so it stays open. It starts afresh, because
// whether it follows the canvas depends on the design's size; a zoom chosen by hand is lost.
void compare_document_changed()
{
    if (ui_state.compare_mode == COMPARE_SNAPSHOT && !snapshot_current()) {
        app_trace("compare: the design changed, the snapshot closes");
        compare_open(COMPARE_CLOSED);
    } else if (ui_state.compare_mode == COMPARE_FILE) {
        start_view();
        compare_render();
    }
}

// ---- geometry -------------------------------------------------------------------------------

int compare_fit_zoom()
{
    // Besides returning the fit, this stores it in c.fit and lowers a coarser c.zout to it.
    CompareState &c = compare;
    set_view_size();
    // Leaves 100 pixels of the pane free, and at least 1 to divide by.
    auto room = [](int pane) { return std::max(pane - 100, 1); };
    // Rounded up so that the whole picture fits: a 3000 by 1000 view in a 600 by 500 pane needs 6
    // across and 3 down, and the larger, 6, is used.
    int64_t fh = (int64_t(std::max(c.view_h, 0)) + room(c.ch) - 1) / room(c.ch);
    int64_t fw = (int64_t(std::max(c.view_w, 0)) + room(c.cw) - 1) / room(c.cw);
    int fit = int(std::clamp<int64_t>(std::max(fh, fw), 1, INT32_MAX / 4));
    c.fit = fit;
    if (c.zout > fit)
        c.zout = fit;
    return fit;
}

void compare_set_size(int cw, int ch)
{
    CompareState &c = compare;
    cw = std::max(cw, 0);
    ch = std::max(ch, 0);
    // The image is kept while the size stays the same. A pane without area has none, and
    // compare_render then returns early.
    if (c.store && (cw != c.cw || ch != c.ch || cw == 0 || ch == 0)) {
        XwDestroyImage(c.store);
        c.store = nullptr;
    }
    c.cw = cw;
    c.ch = ch;
    if (cw > 0 && ch > 0) {
        if (!c.store)
            c.store = XwCreateImage(cw, ch);
        if (c.store)
            std::fill(c.store, c.store + size_t(cw) * ch, GREY);
    }
}

// Writes n pixels starting at x, step apart, from the picture repeated without end in all
// directions; negative coordinates work through floor_div and floor_mod.
void compare_sample_row(int row, int x, int n, int step, uint32_t *out)
{
    const CompareState &c = compare;
    if (n <= 0)
        return;
    if (c.width <= 0 || c.height <= 0 || !c.pixels) {
        std::fill(out, out + n, 0u);
        return;
    }
    int64_t w = c.width, h = c.height;
    // With width 100, height 80 and step_x 50, row 85 lies in the second tile row: the shift is
    // 50, so x 10 reads column 60 of row 5.
    if (c.step_y == 0) {
        // one tile row for the whole call: its brick shift is fixed
        int64_t shift = c.step_x ? (w - c.step_x) * floor_div(row, h) : 0;
        const uint32_t *src = c.pixels + size_t(floor_mod(row, h)) * size_t(w);
        // The step is reduced below the width, so one subtraction is enough to wrap after each
        // move.
        int64_t px = floor_mod(int64_t(x) + shift, w), st = floor_mod(step, w);
        for (int i = 0; i < n; i++) {
            out[i] = src[px];
            px += st;
            if (px >= w)
                px -= w;
        }
        return;
    }
    for (int i = 0; i < n; i++) {
        int64_t px = int64_t(x) + int64_t(i) * step, py = row;
        // Here tile columns are shifted, so the row depends on x. The column number must be taken
        // before px is wrapped: with width 100, height 80 and step_y 20, x 110 in row 30 gives 30
        // + 60 = 90, which wraps to row 10.
        py += (h - c.step_y) * floor_div(px, w);
        px = floor_mod(px, w);
        py = floor_mod(py, h);
        out[i] = c.pixels[size_t(py) * size_t(w) + size_t(px)];
    }
}

void compare_render()
{
    CompareState &c = compare;
    // Closing sets the mode to closed before the layout runs, so a render called from there does
    // not come back to this branch.
    if (ui_state.compare_mode == COMPARE_SNAPSHOT && !snapshot_current()) {
        compare_document_changed();
        return;
    }
    if (!c.store || c.cw <= 0 || c.ch <= 0)
        return;
    std::fill(c.store, c.store + size_t(c.cw) * c.ch, GREY);
    if (ui_state.compare_mode == COMPARE_CLOSED)
        return;
    int zin = std::clamp(c.zin, 1, 16), zout = std::max(c.zout, 1);
    // Rounded down to a multiple of the zoom, so that scrolling keeps hitting the same source
    // pixels: -5 at zoom 4 becomes -8.
    c.origin_x = int32_t(floor_div(c.origin_x, zout) * zout);
    c.origin_y = int32_t(floor_div(c.origin_y, zout) * zout);
    // fx is the first picture cell shown, cx the empty cells before the picture; at least one of
    // them is 0. Origin -8 at zoom 4 gives cx 2 and fx 0.
    int64_t fx = c.origin_x > 0 ? c.origin_x / zout : 0, fy = c.origin_y > 0 ? c.origin_y / zout : 0;
    int64_t cx = c.origin_x < 0 ? -int64_t(c.origin_x) / zout : 0, cy = c.origin_y < 0 ? -int64_t(c.origin_y) / zout : 0;
    // The smaller of what is left of the picture and what the pane holds, in whole cells; 0 or
    // less means nothing is visible.
    int64_t cols = std::min<int64_t>(c.view_w / zout - fx, c.cw / zin - cx);
    int64_t rows = std::min<int64_t>(c.view_h / zout - fy, c.ch / zin - cy);
    if (cols > 0 && rows > 0) {
        std::vector<uint32_t> cells(static_cast<size_t>(cols));
        bool snapshot = ui_state.compare_mode == COMPARE_SNAPSHOT;
        // 8 index bits give 0xFF, and a marker bit then lowers it to 0x7F.
        uint32_t mask = c.index_bits >= 1 && c.index_bits < 32 ? (1u << c.index_bits) - 1 : 0xFFFFFFu;
        if (snapshot && cur_doc.marker_variant && c.index_bits > 1)
            mask >>= 1; // the marker bit is not part of the colour
        for (int64_t r = 0; r < rows; r++) {
            int row = int((fy + r) * zout);
            if (snapshot) {
                view_sample_row_tiled(row, int(fx * zout), int(cols), zout, cells.data());
                for (auto &v : cells) {
                    uint32_t i = v & mask;
                    v = i < uint32_t(c.palette_count) ? c.palette[i] : GREY;
                }
            } else {
                compare_sample_row(row, int(fx * zout), int(cols), zout, cells.data());
                for (auto &v : cells)
                    v &= 0xFFFFFF;
            }
            // cy and cx count cells, so both are multiplied by zin to reach pane pixels.
            uint32_t *line = c.store + size_t(cy + r) * zin * c.cw + size_t(cx) * zin;
            if (zin == 1)
                memcpy(line, cells.data(), size_t(cols) * sizeof(uint32_t));
            else
                for (int64_t k = 0; k < cols; k++)
                    std::fill(line + k * zin, line + (k + 1) * zin, cells[size_t(k)]);
            // The first pixel line of a cell row is finished by now and is copied to the zin - 1
            // lines below it.
            for (int j = 1; j < zin; j++)
                memcpy(line + size_t(j) * c.cw, line, size_t(cols) * zin * sizeof(uint32_t));
        }
    }
    if (ui_state.compare_pane)
        compare_blit(0, 0, c.cw, c.ch);
}

void compare_blit(int x, int y, int w, int h)
{
    const CompareState &c = compare;
    if (ui_state.compare_mode == COMPARE_CLOSED || !c.store || !ui_state.compare_pane)
        return;
    // Cut to the stored image, which is read at the same coordinates as it is drawn.
    x = std::max(x, 0);
    y = std::max(y, 0);
    w = std::min(w, c.cw - x);
    h = std::min(h, c.ch - y);
    if (w <= 0 || h <= 0)
        return;
    XwPush(ui_state.compare_pane);
    XwPutImage(x, y, x, y, w, h, c.store);
    XwPop();
}

// ---- keys, refresh and the popup --------------------------------------------------------------

int compare_set_view(int key)
{
    // Returns 1 when zoom or origin changed and the caller has to render. Key 0 presses nothing
    // and just brings the view up to date.
    CompareState &c = compare;
    if (ui_state.compare_mode == COMPARE_CLOSED)
        return 0;
    // While following the canvas the key goes to the canvas, and the nested call with key 0 then
    // copies the result. Rendering is done here, hence the 0.
    if (key != 0 && c.auto_zoom) {
        view_set_zoom(key);
        view_refresh(7);
        overlay_brush_cursor(0x4000, 0, 0, 0);
        if (compare_set_view(0))
            compare_render();
        XwCurrentEvent.type = EV_APP_SCROLLED;
        return 0;
    }
    int zin0 = c.zin, zout0 = c.zout, ox0 = c.origin_x, oy0 = c.origin_y;
    if (key == 0 && c.auto_zoom)
        take_canvas_view();
    c.zin = std::clamp(c.zin, 1, 16);
    c.zout = std::max(c.zout, 1);
    int fit = std::max(c.fit, 1);
    int px = XwCurrentEvent.x, py = XwCurrentEvent.y;
    // Turns the pointer's pane position into picture coordinates: origin 200, zout 4 and pointer
    // 50 give 400.
    auto at_pointer = [&](int64_t *x, int64_t *y) {
        *x = c.origin_x + int64_t(c.zout) * px / c.zin;
        *y = c.origin_y + int64_t(c.zout) * py / c.zin;
    };
    auto inside = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < c.view_w && y < c.view_h; };
    int64_t p, q;
    switch (key) {
    case '+':
        at_pointer(&p, &q);
        // Centres the point under the pointer; a point outside the picture is ignored.
        if (inside(p, q)) {
            c.origin_x = int32_t(p - int64_t(c.zout) * (c.cw / 2) / c.zin);
            c.origin_y = int32_t(q - int64_t(c.zout) * (c.ch / 2) / c.zin);
        }
        break;
    case key_f8: // fit
        // A zout equal to a fit above 1 is already the fit view. At fit 1 zout cannot tell,
        // because zin may still be enlarged.
        if (c.zout != fit || fit == 1) {
            c.zin = 1;
            c.zout = fit;
            // Centres the picture: 3000 wide at fit 6 is 500 cells, so in a 600 pane the origin is
            // -300, a margin of 50 pixels.
            c.origin_x = fit * ((c.view_w / fit - c.cw) / 2);
            c.origin_y = fit * ((c.view_h / fit - c.ch) / 2);
        }
        break;
    case key_f9: // zoom out about the pointer
        // The point is taken with the old zoom, and the origin recomputed with the new one, so it
        // stays under the pointer. From 400 at pointer 50, zoom 5 gives origin 150.
        at_pointer(&p, &q);
        if (c.zin > 1)
            c.zin--;
        else if (c.zout < fit + 3)
            c.zout++;
        c.origin_x = int32_t(p - int64_t(c.zout) * px / c.zin);
        c.origin_y = int32_t(q - int64_t(c.zout) * py / c.zin);
        break;
    case KEY_F10: // zoom in about the pointer
        at_pointer(&p, &q);
        if (c.zin > 15 || !inside(p, q))
            break;
        // Reduction is undone first; enlargement starts once zout is 1.
        if (c.zout == 1)
            c.zin++;
        else
            c.zout--;
        c.origin_x = int32_t(p - int64_t(c.zout) * px / c.zin);
        c.origin_y = int32_t(q - int64_t(c.zout) * py / c.zin);
        break;
    case KEY_HOME:
        c.origin_x = c.origin_y = -10000000;
        break;
    case KEY_END:
        c.origin_x = c.origin_y = 10000000;
        break;
    case KEY_UP:
    case KEY_DOWN:
    case KEY_LEFT:
    case KEY_RIGHT: {
        int k = (XwCurrentEvent.state & ST_SCROLLLOCK) ? 2 : 15;
        bool vertical = key == KEY_UP || key == KEY_DOWN;
        // Moves 15/16 of the pane, or 2/16 with Scroll Lock: a 640 wide pane at zout 4 moves 40 *
        // 4 * 15 = 2400.
        int64_t d = int64_t((vertical ? c.ch : c.cw) / 16) * c.zout / c.zin * k;
        int sign = key == KEY_UP || key == KEY_LEFT ? -1 : 1;
        int32_t &o = vertical ? c.origin_y : c.origin_x;
        // Kept well inside the int range before narrowing; clamp_origin then applies the real
        // limits.
        o = int32_t(std::clamp<int64_t>(o + sign * d, INT32_MIN / 2, INT32_MAX / 2));
        break;
    }
    default:
        break;
    }
    clamp_origin();
    // Compared after clamping, so a key pressed at the edge that moves nothing causes no render.
    return c.zin != zin0 || c.zout != zout0 || c.origin_x != ox0 || c.origin_y != oy0;
}

void compare_refresh()
{
    // The canvas is refreshed first, because a following view copies its zoom and origin next.
    view_refresh(7);
    overlay_brush_cursor(0x4000, 0, 0, 0);
    if (ui_state.compare_mode != COMPARE_CLOSED && compare_set_view(0))
        compare_render();
}

int compare_popup_menu()
{
    static XwMenuItem menu[4];
    // Filled again for each popup, so the check mark shows the present setting.
    menu[0] = {msg_text(MSG_AUTO_ZOOM), compare.auto_zoom ? MI_CHECKED : 0u, COMPARE_MENU_AUTO_ZOOM, 0, 0};
    menu[1] = {"", 0, 0, 0, 0};
    menu[2] = {msg_text(297), 0, COMPARE_MENU_CLOSE, 0, 0};
    menu[3] = {nullptr, 0, 0, 0, 0};
    int chosen = XwPopupMenu(menu);
    XwDestroyMenu(menu);
    if (chosen == COMPARE_MENU_CLOSE) {
        compare_open(COMPARE_CLOSED);
    } else if (chosen == COMPARE_MENU_AUTO_ZOOM) {
        compare.auto_zoom = !compare.auto_zoom;
        // Switching on takes over the canvas view at once; switching off keeps the present view,
        // so there is nothing to redraw.
        if (compare.auto_zoom) {
            compare_set_view(0);
            compare_render();
        }
    }
    return 0;
}
