// The view through the current halftone screen: every cell row is screened at the
// view's zoom, dots black on white.
#include "libs/colour/screen.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/document/seg.h"
#include "varonte/shell/app.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include "varonte/shell/view_render_internal.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Draws the visible cells as black and white screen dots. view_refresh_halftone makes a copy of
// the current screen scaled to the zoom and one tone table, then samples cell row after cell row
// into the index buffer, looks up the tones and has the screen context turn them into zin pixel
// lines each in store 0. Only a pass that runs to its end reaches the margins, the overlay stores
// and the full redraw. view_refresh has checked the buffers by then and draws the plain view when
// the result is negative.
uint8_t grey_of(uint32_t rgb)
{
    // The sum is truncated, not rounded: pure red gives 76.5 and is stored as 76.
    double v = 0.30 * double(rgb >> 16 & 0xFF) + 0.59 * double(rgb >> 8 & 0xFF) + 0.11 * double(rgb & 0xFF);
    return uint8_t(std::min(255.0, v));
}

// A copy of the current screen at the view's zoom: resolution zin x the design's, ruling
// zout x its own within 1 .. 10 x that resolution.
ScreenRecord *preview_screen(const ViewGeom &g, double ppm_x, double ppm_y)
{
    ScreenRecord rec = *current_screen;
    rec.resolution_x = g.zin * ppm_x;
    rec.resolution_y = g.zin * ppm_y;
    double ruling = g.zout * (std::isfinite(rec.ruling) ? rec.ruling : 1.0);
    // With zin 2 and 10 per unit the resolution is 20 and the limit 200, so a ruling of 60 at zout
    // 4 (240) becomes 200. The inner max keeps the upper bound from falling below 1, which
    // std::clamp requires.
    rec.ruling = std::clamp(ruling, 1.0, std::max(1.0, 10.0 * rec.resolution_x));
    // An empty screen is copied rather than made, and only the two resolutions are carried over,
    // not the scaled ruling.
    if (rec.type == SCREEN_EMPTY) {
        ScreenRecord *s = screen_copy(current_screen);
        if (s) {
            s->resolution_x = rec.resolution_x;
            s->resolution_y = rec.resolution_y;
        }
        return s;
    }
    return screen_make(&rec, nullptr);
}

// One tone a palette colour, for every colour of the design: its grey, or with separation
// display mode 2 the inverted curve value of its nearest tone.
std::vector<uint8_t> tone_table(const ScreenRecord *screen)
{
    size_t listed = 0;
    const uint8_t *grey = sep_grey_table(&listed);
    ViewTable t = view_doc_table();
    std::vector<uint8_t> table(size_t(std::max(cur_doc.colours, 0)));
    // Colours past the end of the separation's grey list count as white.
    for (size_t i = 0; i < table.size(); i++)
        table[i] = grey ? (i < listed ? grey[i] : 255) : grey_of(view_colour(t, uint32_t(i)));
    if (sep_display_mode() == 2) {
        uint8_t tone[256] = {};
        sep_nearest_tone_table(screen, tone);
        // Grey 255 looks up tone 0 and grey 0 tone 255; a level of 200 is then stored as 55.
        for (uint8_t &v : table)
            v = uint8_t(~screen->level_table[tone[255 - v]]);
    }
    return table;
}

} // namespace

// Returns 0 when drawn, 1 when a key changed the zoom midway, -1 when nothing could be screened.
int view_refresh_halftone(int flags)
{
    const Document &d = cur_doc;
    ViewGeom g = view_geom(true);
    if (g.cols <= 0 || g.rows <= 0)
        return -1;
    status_bar_proc(5);
    view_update_scrollbars();
    view_rulers_proc(5);
    // This zeroes the index buffer, so it has to come before the rows are sampled.
    if (flags & VIEW_REFRESH_CLEAR)
        view_clear(1);
    // A NaN fails the comparison and also ends up as 10.
    double ppm_x = d.x_res >= 0.01 && std::isfinite(d.x_res) ? d.x_res : 10.0;
    double ppm_y = d.y_res >= 0.01 && std::isfinite(d.y_res) ? d.y_res : ppm_x;
    ScreenRecord *screen = preview_screen(g, ppm_x, ppm_y);
    if (!screen)
        return -1;
    // The cells' palette indices become their tones here, so a design of any number of
    // colours is screened as its export is.
    const std::vector<uint8_t> table = tone_table(screen);
    const uint32_t index_mask = seg_format_current ? seg_format_current->index_mask : 0xFFFFFFu;
    ScreenGeometry geo{ppm_x, ppm_y, uint32_t(d.width), uint32_t(d.height), d.step_x, d.step_y, d.width, d.height, 32};
    ScreenContext *ctx = screen_open(screen, &geo, nullptr, d.repeat_mode ? SCREEN_OPEN_FIT : 0);
    if (!ctx) {
        screen_free(screen);
        return -1;
    }
    std::vector<uint16_t> dots(std::max<size_t>(ctx->device_width, size_t(g.cols) * g.zin) + 1);
    std::vector<uint32_t> tones(size_t(std::max(g.cols, 0)));
    uint32_t *store = view_stores[0];
    int first_blit = 0, result = 0;
    for (int j = 0; j < g.rows; j++) {
        int cj = g.cell_y0 + j;
        auto *cells = reinterpret_cast<uint32_t *>(view_index_buffer + size_t(cj) * g.W + g.cell_x0);
        int y = g.img_y0 + j * g.zout;
        view_sample_row_tiled(y, g.img_x0, g.cols, g.zout, cells);
        for (int k = 0; k < g.cols; k++) {
            uint32_t i = cells[k] & index_mask;
            // Cells with the top bit set, or with an index outside the table, stay white.
            tones[size_t(k)] = int32_t(cells[k]) >= 0 && i < table.size() ? table[i] : 255;
        }
        for (int s = 0; s < g.zin; s++) {
            int py = cj * g.zin + s;
            if (py >= g.H)
                break;
            int n = screen_index_line(ctx, (y / g.zout) * g.zin + s, tones.data(), dots.data(), g.cols);
            int px0 = g.cell_x0 * g.zin, m = std::min({n, g.cols * g.zin, g.W - px0});
            uint32_t *p = store + size_t(py) * g.W + px0;
            for (int i = 0; i < m; i++)
                p[i] = dots[size_t(i)] ? 0u : 0xFFFFFFu;
            // Whatever the screen did not deliver is white; if n is negative, that is the whole
            // line.
            std::fill(p + std::max(m, 0), p + g.cols * g.zin, 0xFFFFFFu);
        }
        if ((j + 1) % 16 == 0 || j + 1 == g.rows) {
            if (flags & VIEW_REFRESH_INTERRUPT) {
                int key = XwPollEvent(intptr_t(0), 0);
                if (key > 0 && key < EV_CONFIG && view_set_zoom(key)) {
                    result = 1;
                    break;
                }
            }
            int y0 = (g.cell_y0 + first_blit) * g.zin;
            view_blit(g.cell_x0 * g.zin, y0, g.cols * g.zin, (cj + 1) * g.zin - y0);
            first_blit = j + 1;
        }
    }
    screen_close(ctx);
    screen_free(screen);
    if (result) {
        compare_refresh();
        return 1;
    }
    view_clear_margins();
    // The copy follows the margin clearing, so a store made here gets the margins along with the
    // dots.
    for (int s = 1; s <= ui_state.overlay_level && s < VIEW_STORE_SLOTS; s++)
        if (view_store_make(s))
            std::copy(store, store + size_t(g.W) * g.H, view_stores[s]);
    view_redraw_all();
    navigator_proc(6);
    return 0;
}
