// The canvas's buffers, colouring, copying to the window and the full redraw.
#include "varonte/shell/view_render.h"
#include "libs/xw/xw.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/seg.h"
#include "varonte/shell/status.h"
#include "varonte/shell/app.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/tools.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render_internal.h"
#include "varonte/shell/worker.h"

#include <algorithm>
#include <cstring>
#include <vector>

int32_t view_canvas_w, view_canvas_h;
uint32_t *view_stores[VIEW_STORE_SLOTS];
int32_t *view_index_buffer;
void (*view_blit_observer)(int x, int y, int w, int h);

namespace {

ViewExposeFn expose_callback;
int buf_w, buf_h; // size of the index buffer
size_t index_room; // cells the index buffer holds

// What the stores show, for scrolling: a change of any of these redraws everything.
struct Rendered {
    bool valid;
    int ox, oy, zin, zout, W, H, view_w, view_h, panes_x, panes_y;
};
Rendered rendered;
uint32_t design_serial; // view_design_serial

int level() { return std::min<int>(ui_state.overlay_level, VIEW_STORE_SLOTS - 1); }
int clamp1(int v) { return v < 1 ? 1 : v; }

bool have_buffers()
{
    return view_index_buffer && view_stores[0] && buf_w == view_canvas_w && buf_h == view_canvas_h &&
           view_canvas_w > 0 && view_canvas_h > 0;
}

} // namespace

// --- Geometry and colouring ---------------------------------------------------------

ViewGeom view_geom(bool align)
{
    ViewGeom g{};
    UiState &u = ui_state;
    g.W = view_canvas_w;
    g.H = view_canvas_h;
    g.zin = clamp1(u.zoom_in);
    g.zout = clamp1(u.zoom_out);
    g.panes_x = clamp1(u.panes_across);
    g.panes_y = clamp1(u.panes_down);
    g.pane_w = g.W / g.panes_x;
    g.pane_h = g.H / g.panes_y;
    int64_t ox = floor_div(u.origin_x, g.zout) * g.zout, oy = floor_div(u.origin_y, g.zout) * g.zout;
    ox = std::clamp<int64_t>(ox, INT32_MIN / 2, INT32_MAX / 2);
    oy = std::clamp<int64_t>(oy, INT32_MIN / 2, INT32_MAX / 2);
    if (align) {
        u.origin_x = int32_t(ox);
        u.origin_y = int32_t(oy);
    }
    g.ox = int(ox);
    g.oy = int(oy);
    g.img_x0 = ox > 0 ? int(ox) : 0;
    g.img_y0 = oy > 0 ? int(oy) : 0;
    int64_t cx0 = ox < 0 ? -ox / g.zout : 0, cy0 = oy < 0 ? -oy / g.zout : 0;
    int64_t cols = int64_t(std::max(u.view_w, 0)) / g.zout - g.img_x0 / g.zout;
    int64_t rows = int64_t(std::max(u.view_h, 0)) / g.zout - g.img_y0 / g.zout;
    cols = std::min<int64_t>(cols, g.pane_w / g.zin - cx0);
    rows = std::min<int64_t>(rows, g.pane_h / g.zin - cy0);
    if (cols <= 0 || rows <= 0 || !cur_doc.rows)
        cols = rows = 0;
    g.cell_x0 = int(std::min<int64_t>(cx0, g.W));
    g.cell_y0 = int(std::min<int64_t>(cy0, g.H));
    g.cols = int(cols);
    g.rows = int(rows);
    return g;
}

ViewTable view_doc_table()
{
    const Document &d = cur_doc;
    ViewTable t{nullptr, 0, 0xFFFFFF};
    if (d.display_table && d.index_bits >= SEG_MIN_BITS && d.index_bits <= SEG_MAX_BITS) {
        t.t = d.display_table;
        t.len = (1u << d.index_bits) + 20; // two halves of 2^(bits-1) + 10 entries
    }
    return t;
}

void view_colour_cells(uint32_t *store, const ViewGeom &g, int px, int py, int cell_row, int cell_col, int n,
                       const ViewTable &table)
{
    const int zin = g.zin, W = g.W, H = g.H;
    int x = px + cell_col * zin, y = py + cell_row * zin;
    if (n <= 0 || y >= H || x >= W || !store || !view_index_buffer)
        return;
    n = std::min(n, (W - x) / zin);
    const int32_t *idx = view_index_buffer + size_t(cell_row) * W + cell_col;
    uint32_t *dst = store + size_t(y) * W + x;
    if (zin == 1) {
        const ViewTable t = table; // a copy the stores cannot alias
        for (int i = 0; i < n; i++)
            dst[i] = view_colour(t, uint32_t(idx[i]));
        return;
    }
    uint32_t *p = dst;
    for (int i = 0; i < n; i++) {
        uint32_t c = view_colour(table, uint32_t(idx[i]));
        for (int k = 0; k < zin; k++)
            *p++ = c;
    }
    int lines = std::min(zin, H - y);
    for (int k = 1; k < lines; k++)
        memcpy(dst + size_t(k) * W, dst, size_t(n) * zin * 4);
}

void view_fill_grey(uint32_t *store, int W, int H, int x, int y, int w, int h)
{
    if (!store)
        return;
    int x1 = std::min(W, x + w), y1 = std::min(H, y + h);
    x = std::max(x, 0);
    y = std::max(y, 0);
    for (int r = y; r < y1 && x < x1; r++)
        std::fill(store + size_t(r) * W + x, store + size_t(r) * W + x1, uint32_t(VIEW_GREY));
}

// --- Buffers ------------------------------------------------------------------------

int view_resize(int w, int h)
{
    view_design_touched();
    w = clamp1(w);
    h = clamp1(h);
    rendered.valid = false;
    buf_w = buf_h = 0;
    view_canvas_w = w;
    view_canvas_h = h;
    // The buffers of the last layout are kept when they hold the new size (and are not
    // far larger): fresh pages cost more than the fill.
    size_t n = size_t(w) * size_t(h);
    if (view_index_buffer && n <= index_room && n * 4 >= index_room) {
        memset(view_index_buffer, 0, n * sizeof(int32_t));
    } else {
        free(view_index_buffer);
        view_index_buffer = static_cast<int32_t *>(calloc(n, sizeof(int32_t)));
        index_room = view_index_buffer ? n : 0;
    }
    bool ok = view_index_buffer != nullptr;
    for (int s = 0; ok && s < VIEW_STORE_SLOTS; s++) {
        if (s > level()) {
            view_store_free(s);
            continue;
        }
        // A store made again comes grey; one of the same size is greyed here.
        bool same = view_stores[s] && XwImageWidth(view_stores[s]) == w && XwImageHeight(view_stores[s]) == h;
        ok = view_store_make(s) != nullptr;
        if (ok && same)
            std::fill(view_stores[s], view_stores[s] + n, uint32_t(VIEW_GREY));
    }
    if (!ok) {
        view_free_buffers();
        return -1;
    }
    buf_w = w;
    buf_h = h;
    return 0;
}

void view_free_buffers()
{
    view_design_touched();
    free(view_index_buffer);
    view_index_buffer = nullptr;
    index_room = 0;
    for (int n = 0; n < VIEW_STORE_SLOTS; n++)
        view_store_free(n);
    buf_w = buf_h = 0;
    rendered.valid = false;
}

uint32_t *view_store_make(int n)
{
    if (n < 0 || n >= VIEW_STORE_SLOTS || view_canvas_w <= 0 || view_canvas_h <= 0)
        return nullptr;
    uint32_t *&s = view_stores[n];
    if (s && XwImageWidth(s) == view_canvas_w && XwImageHeight(s) == view_canvas_h)
        return s;
    s = XwReshapeImage(s, view_canvas_w, view_canvas_h);
    if (s)
        std::fill(s, s + size_t(view_canvas_w) * view_canvas_h, uint32_t(VIEW_GREY));
    return s;
}

void view_store_free(int n)
{
    if (n < 0 || n >= VIEW_STORE_SLOTS)
        return;
    XwDestroyImage(view_stores[n]);
    view_stores[n] = nullptr;
}

uint32_t *view_shown_store()
{
    uint32_t *s = view_stores[level()];
    return s ? s : view_stores[0];
}

int32_t view_index_at(int canvas_x, int canvas_y)
{
    if (!have_buffers() || canvas_x < 0 || canvas_y < 0 || canvas_x >= view_canvas_w || canvas_y >= view_canvas_h)
        return -1;
    ViewGeom g = view_geom(false);
    if (g.pane_w <= 0 || g.pane_h <= 0 || canvas_x >= g.pane_w * g.panes_x || canvas_y >= g.pane_h * g.panes_y)
        return -1;
    int i = canvas_x % g.pane_w / g.zin, j = canvas_y % g.pane_h / g.zin;
    if (i < g.cell_x0 || i >= g.cell_x0 + g.cols || j < g.cell_y0 || j >= g.cell_y0 + g.rows)
        return -1;
    return view_index_buffer[size_t(j) * g.W + i];
}

// --- Window -------------------------------------------------------------------------

void view_clear(int repaint)
{
    if (!have_buffers())
        return;
    view_design_touched();
    size_t n = size_t(view_canvas_w) * view_canvas_h;
    memset(view_index_buffer, 0, n * sizeof(int32_t));
    std::fill(view_stores[0], view_stores[0] + n, uint32_t(VIEW_GREY));
    rendered.valid = false;
    if (repaint && ui_state.canvas) {
        XwPush(ui_state.canvas);
        XwClear(0, 0, view_canvas_w, view_canvas_h);
        XwPop();
    }
}

void view_blit(int x, int y, int w, int h)
{
    if (!view_clip_rect(x, y, w, h, view_canvas_w, view_canvas_h) || !have_buffers())
        return;
    if (view_blit_observer)
        view_blit_observer(x, y, w, h);
    if (!ui_state.canvas)
        return;
    XwPush(ui_state.canvas);
    XwPutImage(x, y, x, y, w, h, view_shown_store());
    XwPop();
}

int view_canvas_proc(int request)
{
    if (request != EV_EXPOSE)
        return request; // pointer and keys go on to the loop that waits for them
    const XwEvent &e = XwCurrentEvent;
    if (e.window && e.window == ui_state.compare_pane) {
        compare_blit(e.rect_x, e.rect_y, e.rect_w, e.rect_h);
        return EV_EXPOSE;
    }
    if (expose_callback)
        expose_callback(EV_EXPOSE);
    else
        view_blit(e.rect_x, e.rect_y, e.rect_w, e.rect_h);
    return EV_EXPOSE;
}

void view_set_overlay(ViewExposeFn fn) { expose_callback = fn; }

// --- Cells --------------------------------------------------------------------------

void view_put_row(int cell_row, int cell_col, int n, const uint32_t *indices)
{
    if (!have_buffers() || !indices)
        return;
    ViewGeom g = view_geom(false);
    const int wc = g.W / g.zin, hc = g.H / g.zin;
    if (cell_row < 0 || cell_row >= hc || n <= 0)
        return;
    if (cell_col < 0) {
        indices += -int64_t(cell_col);
        n += cell_col;
        cell_col = 0;
    }
    n = std::min(n, wc - cell_col);
    if (n <= 0)
        return;
    memcpy(view_index_buffer + size_t(cell_row) * g.W + cell_col, indices, size_t(n) * 4);
    view_design_touched();
    view_colour_cells(view_stores[0], g, 0, 0, cell_row, cell_col, n, view_doc_table());
    int x = cell_col * g.zin, y = cell_row * g.zin, w = n * g.zin, h = std::min(g.zin, g.H - y);
    if (ui_state.overlay_level >= 1 && view_stores[1])
        for (int k = 0; k < h; k++)
            memcpy(view_stores[1] + size_t(y + k) * g.W + x, view_stores[0] + size_t(y + k) * g.W + x, size_t(w) * 4);
    view_blit(x, y, w, h);
}

void view_recolor_span(int cell_row, int cell_col, int n)
{
    if (!have_buffers())
        return;
    ViewGeom g = view_geom(false);
    const int wc = g.W / g.zin, hc = g.H / g.zin;
    if (cell_row < 0 || cell_row >= hc)
        return;
    if (cell_col < 0) {
        n += cell_col;
        cell_col = 0;
    }
    n = std::min(n, wc - cell_col);
    if (n <= 0)
        return;
    view_design_touched();
    view_colour_cells(view_stores[0], g, 0, 0, cell_row, cell_col, n, view_doc_table());
    if (ui_state.overlay_level >= 1)
        overlay_mark_dirty(cell_col * g.zin, cell_row * g.zin, n * g.zin, g.zin);
}

namespace {

// The table of pane k and whether it is coloured in this pass.
ViewTable pane_table(int k, bool colourway)
{
    if (!colourway)
        return view_doc_table();
    ViewTable t{nullptr, 0, seg_format_current ? seg_format_current->index_mask : 0xFFFFFFu};
    t.t = cw_pane_table(k, &t.len);
    if (!t.t)
        t.len = 0;
    return t;
}

// One pass over cell rows, shared by the full redraw and its worker jobs.
struct Pass {
    ViewGeom g;
    bool sample;
    bool colourway;
    int only_pane;             // -1: every pane
    uint32_t *store = nullptr; // null: store 0
};

void pass_rows(const Pass &pass, int j0, int j1)
{
    const ViewGeom &g = pass.g;
    for (int j = j0; j < j1; j++) {
        int cj = g.cell_y0 + j;
        int32_t *row = view_index_buffer + size_t(cj) * g.W + g.cell_x0;
        if (pass.sample)
            view_sample_row_tiled(g.img_y0 + j * g.zout, g.img_x0, g.cols, g.zout, reinterpret_cast<uint32_t *>(row));
        for (int pd = 0; pd < g.panes_y; pd++)
            for (int pa = 0; pa < g.panes_x; pa++) {
                int k = pd * g.panes_x + pa;
                if (pass.only_pane >= 0 && k != pass.only_pane)
                    continue;
                view_colour_cells(pass.store ? pass.store : view_stores[0], g, pa * g.pane_w, pd * g.pane_h, cj,
                                  g.cell_x0, g.cols, pane_table(k, pass.colourway));
            }
    }
}

void pass_job(const void *pass, int j0, int j1, int, int, int) { pass_rows(*static_cast<const Pass *>(pass), j0, j1); }

// Sampling may rewrite stale segments; those designs are sampled on this thread only.
bool may_split()
{
    return worker_count() > 1 && !(cur_doc.marker_variant && cur_doc.format_bytes);
}

void run_pass(const Pass &pass)
{
    const int rows = pass.g.rows;
    if (pass.g.cols <= 0 || rows <= 0)
        return;
    int workers = may_split() ? worker_count() : 1;
    if (workers <= 1 || rows < 32) {
        pass_rows(pass, 0, rows);
        return;
    }
    int bands = workers * 4, step = std::max(8, (rows + bands - 1) / bands);
    for (int j = 0; j < rows; j += step)
        worker_submit_context(0, pass_job, &pass, j, std::min(rows, j + step), 0, 0, 0);
    worker_barrier(0);
}

void remember(const ViewGeom &g)
{
    rendered = {true, g.ox, g.oy, g.zin, g.zout, g.W, g.H, ui_state.view_w, ui_state.view_h, g.panes_x, g.panes_y};
}

void copy_to_overlays()
{
    size_t n = size_t(view_canvas_w) * view_canvas_h;
    for (int s = 1; s <= level(); s++)
        if (view_store_make(s))
            memcpy(view_stores[s], view_stores[0], n * 4);
}

} // namespace

void view_recolor_visible()
{
    if (!have_buffers())
        return;
    view_design_touched();
    run_pass({view_geom(false), false, false, -1});
}

// Grey over everything outside the cells of each pane.
static void clear_margins_in(uint32_t *s, const ViewGeom &g)
{
    const int zin = g.zin;
    int top = g.cell_y0 * zin, bottom = (g.cell_y0 + g.rows) * zin;
    int left = g.cell_x0 * zin, right = (g.cell_x0 + g.cols) * zin;
    if (g.cols <= 0 || g.rows <= 0) {
        view_fill_grey(s, g.W, g.H, 0, 0, g.W, g.H);
        return;
    }
    for (int pd = 0; pd < g.panes_y; pd++) {
        int py = pd * g.pane_h;
        view_fill_grey(s, g.W, g.H, 0, py, g.W, top);
        view_fill_grey(s, g.W, g.H, 0, py + bottom, g.W, g.pane_h - bottom);
        for (int pa = 0; pa < g.panes_x; pa++) {
            int px = pa * g.pane_w;
            view_fill_grey(s, g.W, g.H, px, py + top, left, bottom - top);
            view_fill_grey(s, g.W, g.H, px + right, py + top, g.pane_w - right, bottom - top);
        }
        view_fill_grey(s, g.W, g.H, g.panes_x * g.pane_w, py + top, g.W, bottom - top);
    }
    view_fill_grey(s, g.W, g.H, 0, g.panes_y * g.pane_h, g.W, g.H);
}

void view_clear_margins()
{
    if (!have_buffers())
        return;
    ViewGeom g = view_geom(false);
    for (int s = 0; s <= level(); s++)
        clear_margins_in(view_stores[s], g);
}

// --- Full redraw --------------------------------------------------------------------

uint32_t view_design_serial() { return design_serial; }

void view_design_touched() { design_serial++; }

int view_render_design(uint32_t *dst)
{
    if (!have_buffers() || !dst)
        return -1;
    if (ui_state.halftone_preview_on && current_screen && cur_doc.rows && doc_loading_row == 0)
        return -1;
    const ViewGeom g = view_geom(false);
    clear_margins_in(dst, g);
    Pass pass{g, false, pending_command == 90, -1};
    pass.store = dst;
    run_pass(pass);
    grid_draw_into(dst, g.W, g.H, 0, 0, g.W, g.H);
    view_draw_repeat_frame_into(dst, g.W, g.H);
    view_draw_pivot_into(dst, g.W, g.H);
    return 0;
}

void view_redraw_all()
{
    if (!have_buffers())
        return;
    grid_draw(0, 0, view_canvas_w, view_canvas_h);
    view_draw_repeat_frame();
    view_draw_pivot();
    overlay_stack(6);
    view_blit(0, 0, view_canvas_w, view_canvas_h);
}

int view_refresh(int flags)
{
    if (!have_buffers())
        return 0;
    view_design_touched();
    view_update_limits();
    if (ui_state.halftone_preview_on && current_screen && cur_doc.rows && doc_loading_row == 0) {
        rendered.valid = false;
        if (view_refresh_halftone(flags) >= 0) {
            input_pointer_resampled();
            return 0;
        }
    }
    ViewGeom g = view_geom(true);
    if (g.cols > 0 && g.rows > 0) {
        status_bar_proc(5);
        view_update_scrollbars();
        view_rulers_proc(5);
    }
    if (flags & VIEW_REFRESH_CLEAR)
        view_clear(1);
    if (doc_loading_row != 0) {
        // Rows arrive one by one while the design loads.
        clear_margins_in(view_stores[0], g);
        for (int r = 0; r < doc_loading_row - 1 && r < cur_doc.height; r++)
            view_render_row(r, nullptr);
        rendered.valid = false;
        return 0;
    }
    bool colourway = pending_command == 90;
    int only = -1;
    if (colourway && (flags & VIEW_REFRESH_RECOLOR) && g.panes_x * g.panes_y > 1)
        only = cw_changed_pane();
    clear_margins_in(view_stores[0], g);
    run_pass({g, !(flags & VIEW_REFRESH_RECOLOR), colourway, only});
    remember(g);
    copy_to_overlays();
    view_redraw_all();
    input_pointer_resampled();
    if (flags & VIEW_REFRESH_NAVIGATOR)
        navigator_proc(6);
    return 0;
}

// --- Rows and spans after loads and edits ---------------------------------------------

void view_render_row(int row, const uint32_t *buffer)
{
    if (!have_buffers() || row < 0 || row >= cur_doc.height)
        return;
    ViewGeom g = view_geom(false);
    if (row % g.zout != 0 || row < g.oy)
        return;
    int64_t cell_row = (int64_t(row) - g.oy) / g.zout;
    if (cell_row >= g.pane_h / g.zin)
        return;
    // Only the cells on the canvas are taken: rows of any width fit.
    int n = cur_doc.width / g.zout;
    int64_t cell_col = -(int64_t(g.ox) / g.zout);
    int64_t wc = g.pane_w / g.zin;
    int64_t k0 = std::max<int64_t>(0, -cell_col), k1 = std::min<int64_t>(n, wc - cell_col);
    if (k1 <= k0)
        return;
    int cnt = int(k1 - k0);
    std::vector<uint32_t> cells(size_t(cnt), 0);
    if (buffer)
        for (int k = 0; k < cnt; k++)
            cells[size_t(k)] = buffer[size_t(k0 + k) * g.zout];
    else
        view_sample_row(row, int(k0) * g.zout, cnt, g.zout, cells.data());
    view_put_row(int(cell_row), int(cell_col + k0), cnt, cells.data());
}

namespace {

// Puts the sampled view points (vy, vx_a .. vx_b) on the canvas, when visible and on
// sampled rows and columns; rgb: index buffer and store 0 only.
void render_view_span(const ViewGeom &g, int64_t vy, int64_t vxa, int64_t vxb, bool rgb)
{
    int64_t y_end = g.img_y0 + int64_t(g.rows) * g.zout, x_end = g.img_x0 + int64_t(g.cols) * g.zout;
    if (vy < g.img_y0 || vy >= y_end || (vy - g.img_y0) % g.zout)
        return;
    vxa = std::max<int64_t>(vxa, g.img_x0);
    vxb = std::min<int64_t>(vxb, x_end - 1);
    if (vxa > vxb)
        return;
    int64_t k0 = (vxa - g.img_x0 + g.zout - 1) / g.zout, k1 = (vxb - g.img_x0) / g.zout;
    if (k0 > k1)
        return;
    int cnt = int(k1 - k0 + 1);
    int cell_row = g.cell_y0 + int((vy - g.img_y0) / g.zout), cell_col = g.cell_x0 + int(k0);
    if (rgb) {
        view_sample_row_tiled(int(vy), int(g.img_x0 + k0 * g.zout), cnt, g.zout,
                              reinterpret_cast<uint32_t *>(view_index_buffer + size_t(cell_row) * g.W + cell_col));
        view_recolor_span(cell_row, cell_col, cnt);
        return;
    }
    std::vector<uint32_t> cells(static_cast<size_t>(cnt));
    view_sample_row_tiled(int(vy), int(g.img_x0 + k0 * g.zout), cnt, g.zout, cells.data());
    view_put_row(cell_row, cell_col, cnt, cells.data());
}

void render_all_visible(bool rgb)
{
    ViewGeom g = view_geom(false);
    view_design_touched();
    run_pass({g, true, false, -1});
    if (ui_state.overlay_level >= 1) {
        if (rgb)
            overlay_mark_dirty(0, 0, g.W, g.H);
        else
            copy_to_overlays();
    }
    if (!rgb)
        view_blit(0, 0, g.W, g.H);
}

void render_rect(int row, int x0, int x1, bool rgb)
{
    const Document &d = cur_doc;
    if (!have_buffers() || x1 < x0)
        return;
    ViewGeom g = view_geom(false);
    if (g.cols <= 0 || g.rows <= 0)
        return;
    if (d.repeat_mode < 2 || d.width <= 0 || d.height <= 0) {
        render_view_span(g, row, x0, x1, rgb);
        return;
    }
    // Every repeat copy of the span inside the visible area.
    const int64_t w = d.width, h = d.height;
    int64_t vx0 = g.img_x0, vx1 = g.img_x0 + int64_t(g.cols) * g.zout - 1;
    int64_t vy0 = g.img_y0, vy1 = g.img_y0 + int64_t(g.rows) * g.zout - 1;
    int64_t r = floor_mod(row, h), a = floor_mod(x0, w);
    int64_t b = a + std::min<int64_t>(int64_t(x1) - x0, w - 1);
    int64_t tiles = (vx1 / w - vx0 / w + 2) * (vy1 / h - vy0 / h + 2);
    if (tiles > int64_t(g.rows) + 64) {
        // Tiny tiles: one pass over the visible cells is cheaper.
        render_all_visible(rgb);
        return;
    }
    if (d.step_y) {
        int64_t e = h - d.step_y;
        for (int64_t k = floor_div(vx0 - b, w); k <= floor_div(vx1 - a, w); k++) {
            int64_t y = floor_mod(r - e * k, h);
            for (int64_t m = floor_div(vy0 - y, h); m <= floor_div(vy1 - y, h); m++)
                render_view_span(g, y + m * h, a + k * w, b + k * w, rgb);
        }
    } else {
        int64_t e = d.step_x ? w - d.step_x : 0;
        for (int64_t m = floor_div(vy0 - r, h); m <= floor_div(vy1 - r, h); m++) {
            int64_t s = floor_mod(-e * m, w);
            for (int64_t k = floor_div(vx0 - b - s, w); k <= floor_div(vx1 - a - s, w); k++)
                render_view_span(g, r + m * h, a + s + k * w, b + s + k * w, rgb);
        }
    }
}

} // namespace

void view_render_rect(int row, int x0, int x1) { render_rect(row, x0, x1, false); }

void view_render_rect_rgb(int row, int x0, int x1) { render_rect(row, x0, x1, true); }

void view_render_row_range(int row, int x0, int x1)
{
    const Document &d = cur_doc;
    if (row < 0 || row >= d.height || x0 >= d.width || x1 < 0)
        return;
    view_render_rect(row, std::max(x0, 0), std::min(x1, d.width - 1));
}

// --- Scrolling ----------------------------------------------------------------------

namespace {

// Asks for the design data and the lines that strip_cells reads and writes for row j
// (columns c0..c1-1, already clipped).
void prefetch_cells(const ViewGeom &g, int c0, int c1, int j)
{
    view_sample_prefetch(g.img_y0 + (j - g.cell_y0) * g.zout, g.img_x0 + (c0 - g.cell_x0) * g.zout, c1 - c0, g.zout);
    const int32_t *ip = view_index_buffer + size_t(j) * g.W + c0;
    const uint32_t *sp = view_stores[0] + size_t(j) * g.zin * g.W + size_t(c0) * g.zin;
    for (int k = 0; k < std::min(c1 - c0, 256); k += 16) {
        __builtin_prefetch(ip + k, 1);
        __builtin_prefetch(sp + k, 1);
    }
}

// Samples and colours the cells of columns c0..c1-1 and rows r0..r1-1 (canvas cells)
// that show the image.
void strip_cells(const ViewGeom &g, int c0, int c1, int r0, int r1)
{
    c0 = std::max(c0, g.cell_x0);
    c1 = std::min(c1, g.cell_x0 + g.cols);
    r0 = std::max(r0, g.cell_y0);
    r1 = std::min(r1, g.cell_y0 + g.rows);
    if (c0 >= c1 || r0 >= r1)
        return;
    ViewTable t = view_doc_table();
    // The data of a few rows ahead is asked for first.
    const int ahead = 8;
    for (int j = r0 + 1; j < std::min(r1, r0 + ahead); j++)
        prefetch_cells(g, c0, c1, j);
    for (int j = r0; j < r1; j++) {
        if (j + ahead < r1)
            prefetch_cells(g, c0, c1, j + ahead);
        int32_t *cells = view_index_buffer + size_t(j) * g.W + c0;
        view_sample_row_tiled(g.img_y0 + (j - g.cell_y0) * g.zout, g.img_x0 + (c0 - g.cell_x0) * g.zout, c1 - c0,
                              g.zout, reinterpret_cast<uint32_t *>(cells));
        view_colour_cells(view_stores[0], g, 0, 0, j, c0, c1 - c0, t);
    }
}

void copy_rect(int s, int x, int y, int w, int h)
{
    if (!view_stores[s] || !w || !h)
        return;
    const int W = view_canvas_w;
    int x1 = std::min(W, x + w), y1 = std::min(view_canvas_h, y + h);
    x = std::max(x, 0);
    for (int r = std::max(y, 0); r < y1 && x < x1; r++)
        memcpy(view_stores[s] + size_t(r) * W + x, view_stores[0] + size_t(r) * W + x, size_t(x1 - x) * 4);
}

// A scroll by (a, b) pixels, (cdx, cdy) cells, cut into parts for the pool. Cell row j
// of the index buffer takes row j - cdy and its pixel rows in the stores take theirs, so
// the rows fall into |cdy| chains (j mod |cdy|) that are independent of each other.
// The uncovered cells of a row are rendered as soon as no row left to move reads them,
// while the row is still in the cache.
struct Scroll {
    ViewGeom g;
    int a, b, cdx, cdy;
    int n_stores;
    uint32_t *stores[VIEW_STORE_SLOTS];
};

// Moves cell row j (and the pixel rows below the last whole cell row with it), then
// renders its uncovered columns.
void scroll_row(const Scroll &s, int j)
{
    const ViewGeom &g = s.g;
    const int W = g.W, wc = W / g.zin, hc = g.H / g.zin, na = std::abs(s.cdx);
    const int c0 = std::max(s.cdx > 0 ? 0 : wc - na, g.cell_x0), c1 = std::min(s.cdx > 0 ? na : wc, g.cell_x0 + g.cols);
    auto visible = [&](int r) { return c0 < c1 && r >= g.cell_y0 && r < g.cell_y0 + g.rows; };
    // The row of this chain in the next block (the next row without chains) is asked for.
    if (int next = s.cdy ? j - s.cdy : j + 1; visible(next))
        prefetch_cells(g, c0, c1, next);
    const bool strip = visible(j);
    if (j < hc) {
        int32_t *row = view_index_buffer + size_t(j) * W;
        memmove(row + std::max(s.cdx, 0), row - ptrdiff_t(s.cdy) * W + std::max(-s.cdx, 0),
                size_t(std::max(wc - na, 0)) * 4);
    }
    for (int y = j * g.zin; y < std::min((j + 1) * g.zin, g.H); y++)
        for (int k = 0; k < s.n_stores; k++) {
            uint32_t *row = s.stores[k] + size_t(y) * W;
            memmove(row + std::max(s.a, 0), row - ptrdiff_t(s.b) * W + std::max(-s.a, 0),
                    size_t(std::max(W - std::abs(s.a), 0)) * 4);
        }
    if (strip)
        strip_cells(g, c0, c1, j, j + 1);
}

// Part part of parts: its share of the chains (of the rows when cdy is 0), then the
// uncovered rows at their ends.
void scroll_part(const Scroll &s, int part, int parts)
{
    const ViewGeom &g = s.g;
    const int wc = g.W / g.zin, hc = g.H / g.zin, rows = (g.H + g.zin - 1) / g.zin;
    if (!s.cdy) {
        for (int j = int(int64_t(rows) * part / parts), j1 = int(int64_t(rows) * (part + 1) / parts); j < j1; j++)
            scroll_row(s, j);
        return;
    }
    // Blocks of d rows, each before the block it reads from; a few chains at a time, so
    // that the rows read are still in the cache when they are written.
    const int d = std::abs(s.cdy), r0 = int(int64_t(d) * part / parts), r1 = int(int64_t(d) * (part + 1) / parts);
    for (int q0 = r0, q1; q0 < r1; q0 = q1) {
        q1 = std::min(r1, q0 + 8);
        if (s.cdy > 0) {
            for (int top = (rows - 1) / d * d; top >= d; top -= d)
                for (int j = top + q0; j < std::min(top + q1, rows); j++)
                    scroll_row(s, j);
            strip_cells(g, 0, wc, q0, q1);
        } else {
            for (int top = 0; top < hc - d; top += d)
                for (int j = top + q0; j < std::min(top + q1, hc - d); j++)
                    scroll_row(s, j);
            // The uncovered rows hc - d .. hc - 1 of these chains: one run, wrapped at hc.
            int first = hc - d + int(floor_mod(q0 - (hc - d), d)), end = first + q1 - q0;
            strip_cells(g, 0, wc, first, std::min(end, hc));
            strip_cells(g, 0, wc, hc - d, hc - d + end - hc);
        }
    }
}

void scroll_job(const void *s, int part, int parts, int, int, int)
{
    scroll_part(*static_cast<const Scroll *>(s), part, parts);
}

// Parts 1..parts-1 on the pool and part 0 on this thread; returns when all are done.
void scroll_parts(const Scroll &s, int parts)
{
    if (parts < 1)
        return;
    for (int k = 1; k < parts; k++)
        worker_submit_context(0, scroll_job, &s, k, parts, 0, 0, 0);
    scroll_part(s, 0, parts);
    if (parts > 1)
        worker_barrier(0);
}

// The colour a redraw gives canvas pixel (x, y) of the single pane before the grid.
uint32_t base_pixel(const void *ctx, int x, int y)
{
    const ViewGeom &g = *static_cast<const ViewGeom *>(ctx);
    int i = x / g.zin, j = y / g.zin;
    if (i < g.cell_x0 || i >= g.cell_x0 + g.cols || j < g.cell_y0 || j >= g.cell_y0 + g.rows)
        return VIEW_GREY;
    return view_colour(view_doc_table(), uint32_t(view_index_buffer[size_t(j) * g.W + i]));
}

// The grid after a move of (a, b) pixels: store 0 holds the crosses of the old view,
// moved. Bars near the edges whose points left the canvas are taken away; then every
// cross reaching into a new strip, a margin or those edges is drawn again.
void scroll_grid(const ViewGeom &g, int a, int b)
{
    if (!grid_visible())
        return;
    uint32_t *s = view_stores[0];
    const int W = g.W, H = g.H, e = std::min({4 * g.zin, W, H});
    struct Rect {
        int x, y, w, h;
    };
    const Rect edges[] = {{0, 0, W, e}, {0, H - e, W, e}, {0, 0, e, H}, {W - e, 0, e, H}};
    for (const Rect &r : edges)
        for (int y = r.y; y < r.y + r.h; y++)
            for (int x = r.x; x < r.x + r.w; x++)
                s[size_t(y) * W + x] = base_pixel(&g, x, y);
    const int sa = std::abs(a) + W % g.zin, sb = std::abs(b) + H % g.zin;
    const int left = g.cell_x0 * g.zin, right = (g.cell_x0 + g.cols) * g.zin;
    const int top = g.cell_y0 * g.zin, bottom = (g.cell_y0 + g.rows) * g.zin;
    std::vector<Rect> fresh(std::begin(edges), std::end(edges));
    if (a)
        fresh.push_back({a > 0 ? 0 : W - sa, 0, sa, H});
    if (b)
        fresh.push_back({0, b > 0 ? 0 : H - sb, W, sb});
    if (g.cols > 0 && g.rows > 0) {
        fresh.push_back({0, 0, left, H});
        fresh.push_back({right, 0, W - right, H});
        fresh.push_back({0, 0, W, top});
        fresh.push_back({0, bottom, W, H - bottom});
    } else {
        fresh.push_back({0, 0, W, H});
    }
    for (const Rect &r : fresh)
        grid_draw_reaching(s, W, H, r.x, r.y, r.w, r.h, base_pixel, &g);
}

// The cells a move of (a, b) pixels uncovered: the columns, and the rows beside them.
void render_uncovered(const ViewGeom &g, int a, int b)
{
    int wc = g.pane_w / g.zin, hc = g.pane_h / g.zin;
    int na = a ? (std::abs(a) + g.zin - 1) / g.zin : 0, nb = b ? (std::abs(b) + g.zin - 1) / g.zin : 0;
    strip_cells(g, a > 0 ? 0 : wc - na, a > 0 ? na : wc, 0, hc);
    strip_cells(g, a > 0 ? na : 0, a < 0 ? wc - na : wc, b > 0 ? 0 : hc - nb, b > 0 ? nb : hc);
}

} // namespace

void view_render_scrolled_strip(int a, int b)
{
    if (!have_buffers())
        return;
    view_design_touched();
    const ViewGeom g = view_geom(true);
    render_uncovered(g, a, b);
}

void view_scroll_by(int, int)
{
    if (!have_buffers())
        return;
    view_design_touched();
    ViewGeom g = view_geom(true);
    const Rendered &r = rendered;
    bool same = r.valid && r.zin == g.zin && r.zout == g.zout && r.W == g.W && r.H == g.H &&
                r.view_w == ui_state.view_w && r.view_h == ui_state.view_h && r.panes_x == 1 && r.panes_y == 1 &&
                g.panes_x == 1 && g.panes_y == 1 && !ui_state.halftone_preview_on && doc_loading_row == 0;
    // The move in cells follows the aligned origins, whatever the caller's rounding.
    int64_t cdx = same ? (int64_t(r.ox) - g.ox) / g.zout : 0, cdy = same ? (int64_t(r.oy) - g.oy) / g.zout : 0;
    int64_t a = cdx * g.zin, b = cdy * g.zin;
    if (!same || std::abs(a) >= g.W || std::abs(b) >= g.H) {
        view_refresh(0);
        return;
    }
    if (a || b) {
        Scroll sc{g, int(a), int(b), int(cdx), int(cdy), 0, {}};
        for (int s = 0; s <= level(); s++)
            if (view_stores[s])
                sc.stores[sc.n_stores++] = view_stores[s];
        // Sampling may rewrite stale segments: then one part on this thread.
        const int64_t chains = cdy ? std::abs(cdy) : (g.H + g.zin - 1) / g.zin;
        scroll_parts(sc, may_split() ? int(std::min<int64_t>(worker_count(), chains)) : 1);
        // The overlay copies take the new strips from the view.
        int sa = int(std::abs(a)), sb = int(std::abs(b));
        for (int s = 1; s <= level(); s++) {
            copy_rect(s, a > 0 ? 0 : g.W - sa - g.W % g.zin, 0, sa + g.W % g.zin, g.H);
            copy_rect(s, 0, b > 0 ? 0 : g.H - sb - g.H % g.zin, g.W, sb + g.H % g.zin);
        }
    }
    remember(g);
    view_clear_margins();
    scroll_grid(g, int(a), int(b));
    view_draw_repeat_frame();
    view_draw_pivot();
    view_blit(0, 0, g.W, g.H);
    view_rulers_proc(5);
}
