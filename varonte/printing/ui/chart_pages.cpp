// Colour chart and atlas sheets (library and atlas pages laid out down the columns), and the
// calibration pages the calibration reader measures.
#include "varonte/printing/ui/chart_pages.h"

#include "libs/base/prru_records.h"
#include "libs/colour/gamut.h"
#include "libs/colour/profile.h"
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/clib.h"
#include "varonte/printing/label_canvas.h"
#include "varonte/printing/printer_list.h"
#include "varonte/printing/ui/print_dialog.h"
#include "varonte/shell/app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Millimetres to pixels, cut towards zero: 0.5 mm at 11.8 pixels per mm gives 5.
int mm(const ChartParams *p, double v) { return int(v * p->ppmm); }

// An index at or past PRT_MAX_PRINTERS falls back to record 0, so the page code gets a record
// inside the list.
PrinterRecord *printer()
{
    return &prt_list[prt_current < PRT_MAX_PRINTERS ? prt_current : 0];
}

// ---- Chart and atlas sheets ----

ColorLibrary *chart_library; // the converted copy between phases 1 and 3

// Pixel size of one library or atlas page, with 4 mm added to its height before any turn.
// PAGE_SIZE and PAGE_DRAW both measure through here, which keeps the drawn cells in step with the
// reported sheet size. Three columns of 30 mm with a 2 mm gap at 10 pixels per mm give a width of
// 960.
void item_size(const ChartParams *p, int *w, int *h)
{
    int across = 1, down = 1;
    if (p->kind == 1) {
        // Outside the span between prepare and release there is no converted copy, so the size is
        // taken from the live library.
        const ColorLibrary *lib = chart_library ? chart_library : clib.library;
        across = lib ? std::max<int>(lib->columns, 1) : 1;
        down = lib ? std::max<int>(lib->rows, 1) : 1;
        *w = int((p->item_width + p->gap_x) * across * p->ppmm);
        *h = int(((p->item_height + p->gap_y) * down + 4) * p->ppmm);
    } else {
        atlas_page_grid(&across, &down);
        *w = int(across * p->item_width * p->ppmm);
        *h = int((down * p->item_height + 4) * p->ppmm);
    }
    if (p->rotate)
        std::swap(*w, *h);
}

// Shared page callback of kinds 1 and 2. For kind 1, PAGE_PREPARE must come before PAGE_DRAW,
// because drawing passes chart_library on, and PAGE_RELEASE gives the copy back. Atlas pages need
// no preparation.
int sheet_callback(int phase, ChartParams *p, int *width, int *height)
{
    PrintLayout layout;
    prt_layout_load(&layout);
    const int sx = mm(p, layout.spacing_x), sy = mm(p, layout.spacing_y);
    const int cols = std::max(p->cols, 1), rows = std::max(p->rows, 1);
    switch (phase) {
    case PAGE_PREPARE:
        if (p->kind != 1)
            return 0;
        // A copy left by an earlier prepare without a release is freed here; free accepts null.
        free(chart_library);
        // The colours are converted in a copy, so the open library keeps its own values and flags.
        chart_library = clib_copy();
        if (!chart_library)
            return -1;
        {
            const int profile = p->profile ? p->profile : ui_state.display_profile;
            ColorEntry *e = clib_entries(chart_library);
            for (int i = 0; i < chart_library->count; i++) {
                // The flag is cleared before the kind test, so after this loop it reflects the
                // conversion for this profile and not an older check. Entries that are not Lab
                // keep their stored r, g and b.
                e[i].flags &= uint8_t(~CE_OUT_OF_GAMUT);
                if ((e[i].flags & COLOR_KIND_MASK) != COLOR_KIND_LAB)
                    continue;
                int r = e[i].r, g = e[i].g, b = e[i].b;
                if (color_profile_lab_to_device(profile, e[i].values.f[0], e[i].values.f[1], e[i].values.f[2], &r, &g,
                                                &b) == 1)
                    e[i].flags |= CE_OUT_OF_GAMUT;
                // The conversion works on ints, so the results are clamped before narrowing;
                // without that, 260 would wrap to 4 in a byte.
                e[i].r = uint8_t(std::clamp(r, 0, 255));
                e[i].g = uint8_t(std::clamp(g, 0, 255));
                e[i].b = uint8_t(std::clamp(b, 0, 255));
            }
        }
        return 0;
    case PAGE_RELEASE:
        free(chart_library);
        chart_library = nullptr;
        return 0;
    case PAGE_SIZE: {
        int iw, ih;
        item_size(p, &iw, &ih);
        if (iw <= 0 || ih <= 0)
            return -1;
        *width = cols * iw + (cols - 1) * sx;
        *height = rows * ih + (rows - 1) * sy;
        return 0;
    }
    case PAGE_DRAW: break;
    default: return 0;
    }
    LabelCanvas *c = p->canvas;
    if (!c)
        return 0;
    int iw, ih;
    item_size(p, &iw, &ih);
    // The caller's clip is kept, because the loop replaces it for each cell it draws.
    const int keep_x = c->clip_x, keep_y = c->clip_y, keep_w = c->clip_w, keep_h = c->clip_h;
    for (int i = 0; i < cols; i++)
        for (int j = 0; j < rows; j++) {
            // Pages run down a column before the next column starts. With 3 rows, column 1, row 2
            // holds n = 5, that is page from + 5. The range includes p->to, and cells past it stay
            // blank.
            const int n = i * rows + j, page = p->from + n;
            if (page > p->to)
                continue;
            const int x = i * (iw + sx), y = j * (ih + sy);
            canvas_set_clip(c, x, y, iw, ih);
            // Turned, the item's own layout runs across the page's y: logical (lx, ly) lands on
            // page (x + iw - ly, lx).
            int lx = x, ly = y, lw = iw, lh = ih;
            if (p->rotate) {
                canvas_set_rotation(c, 270, x + iw, 0);
                // The item layout takes unturned sizes, so lw and lh undo the swap made by
                // item_size. The rotation is placed at page y 0, which is why the cell's y goes
                // into lx.
                lx = y, ly = 0, lw = ih, lh = iw;
            }
            if (p->kind == 1)
                clib_print_page(printer(), c, p->item_width, p->item_height, p->gap_x, p->gap_y, lx, ly, lw, lh,
                                p->ppmm, page, p->rotate, chart_library);
            else
                atlas_print_page(printer(), c, p->profile, lx, ly, lw, lh, p->ppmm, page, int(p->atlas_values[0]),
                                 p->atlas_values[1] / 100.0, p->rotate);
            // Put back for each cell, so the next one starts from an unturned canvas.
            canvas_set_rotation(c, 0, 0, 0);
        }
    canvas_set_clip(c, keep_x, keep_y, keep_w, keep_h);
    return 0;
}

// ---- Calibration pages ----

std::vector<ChartSample> samples; // phase 1 to 3

// Packs sample i as 0xRRGGBB. An index outside the list gives white, so callers need no range
// check of their own.
uint32_t sample_rgb(int i)
{
    if (i < 0 || i >= int(samples.size()))
        return 0xffffff;
    const ChartSample &s = samples[size_t(i)];
    return uint32_t(s.R) << 16 | uint32_t(s.G) << 8 | s.B;
}

// Takes at most size bytes, because a fixed-size record field may be full and have no terminator.
std::string field(const char *p, size_t size) { return std::string(p, strnlen(p, size)); }

// Draws the title line, 4 mm high, with today's local date and the current printer's fields. A
// page of 0 leaves the number out, and text longer than the buffer is cut by snprintf.
void header(const ChartParams *p, LabelCanvas *c, int x, int y, int page)
{
    char date[16];
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    strftime(date, sizeof date, "%d/%m/%y", &tm);
    const PrinterRecord *r = printer();
    const std::string name = field(r->name, sizeof r->name), driver = field(r->driver, sizeof r->driver),
                      model = field(r->model, sizeof r->model), profile = field(r->profile, sizeof r->profile);
    char text[400];
    const char *kind = prt_calibration_name(p->kind);
    if (page > 0)
        snprintf(text, sizeof text, "Calibration page #%d (%s) - %s - Printer: %s  Driver: %s %s   Profile: %s", page,
                 kind, date, name.c_str(), driver.c_str(), model.c_str(), profile.c_str());
    else
        snprintf(text, sizeof text, "Calibration page (%s) - %s - Printer: %s  Driver: %s %s   Profile: %s", kind, date,
                 name.c_str(), driver.c_str(), model.c_str(), profile.c_str());
    canvas_draw_text(c, mm(p, 4), text, x, y, 0x000000, 0);
}

// Lays the 729 samples out as nine blocks of 9 x 9, three blocks across and three down, below the
// title. Blocks are 2 mm apart, which takes the 4 mm held back from the width and the height.
void draw_manual(const ChartParams *p, LabelCanvas *c, int W, int H)
{
    const int hh = mm(p, 4), m4 = mm(p, 4), m2 = mm(p, 2), half = mm(p, 0.5);
    header(p, c, 0, 0, 0);
    const double cw = (W - m4) / 27.0, ch = (H - m4 - hh) / 27.0;
    for (int i = 0; i < 729; i++) {
        // Blocks fill down first, and so do the cells within a block. Sample 500 gives b = 6 and k
        // = 14, hence block column 2, block row 0, cell column 1 and cell row 5.
        const int b = i / 81, k = i % 81, bc = b / 3, br = b % 3, q = k / 9, s = k % 9;
        const int x = int(q * cw) + int(bc * (W - m4) / 3.0 + bc * m2);
        const int y = int(s * ch) + int(br * (H - hh - m4) / 3.0 + br * m2 + hh);
        // The size is the difference of two truncated edges, so rounding does not add up across a
        // block; the half millimetre taken off leaves the gap between patches.
        const int w = int((q + 1) * cw) - int(q * cw) - half;
        const int h = int((s + 1) * ch) - int(s * ch) - half;
        canvas_fill_rect(c, x, y, w, h, sample_rgb(i));
    }
}

// Fixed layout in millimetres: 31 patches of 10 x 10 mm per row over 24 rows, the last one partly
// filled. Sample 728 lands in column 15 of row 23.
void draw_spectroscan(const ChartParams *p, LabelCanvas *c)
{
    const double cell = 10 * p->ppmm;
    canvas_draw_text(c, mm(p, 4), "Cut the paper and allign the dashed line to the top border of the SpectroScan", 0, 0,
                     0x000000, 0);
    header(p, c, mm(p, 0.5), mm(p, 245.5), 0);
    for (int i = 0; i < 729; i++) {
        const int col = i % 31, row = i / 31;
        const int x = int(col * cell) + mm(p, 0.5), y = int(row * cell) + mm(p, 5);
        const int w = int((col + 1) * cell) - int(col * cell), h = int((row + 1) * cell) - int(row * cell);
        canvas_fill_rect(c, x, y, w, h, sample_rgb(i));
    }
    // Ten nested squares in two corner cells, each 1 mm smaller and moved by 0.5 mm, so they share
    // a centre. One set runs from black outside to white inside, the other the reverse. The first
    // set lies over the cell of sample 0, so it must be drawn after the patches.
    for (int j = 0; j < 10; j++) {
        const int size = mm(p, 10 - j);
        const uint32_t g1 = uint32_t(255 * j / 9), g2 = uint32_t(255 * (9 - j) / 9);
        // The multiplication copies one grey byte into the three channels: 255 * 4 / 9 = 113, or
        // 0x71, becomes 0x717171.
        canvas_fill_rect(c, mm(p, 0.5 + 0.5 * j), mm(p, 5 + 0.5 * j), size, size, g1 * 0x010101u);
        canvas_fill_rect(c, mm(p, 300.5 + 0.5 * j), mm(p, 235 + 0.5 * j), size, size, g2 * 0x010101u);
    }
    // Dashes of 3 mm every 5 mm frame the patches. The text at the top of the page refers to the
    // upper line.
    for (int x = 0; x <= 310; x += 5)
        for (double y : {4.5, 250.0})
            canvas_fill_rect(c, mm(p, x), mm(p, y), mm(p, 3), mm(p, 0.3), 0x000000);
    for (double y = 4.5; y <= 249.5; y += 5)
        for (int x : {0, 311})
            canvas_fill_rect(c, mm(p, x), mm(p, y), mm(p, 0.3), mm(p, 3), 0x000000);
}

// Rows of 22 patches, either 34 rows on one page or 17 rows on each of two. In the split layout
// p->from is the page counted from 0, so 1 starts at sample 374 and is titled page 2.
void draw_stripes(const ChartParams *p, LabelCanvas *c, int W)
{
    const bool split = p->calibration_layout != 0;
    const int first = split ? 374 * p->from : 0, count = split ? 374 : 748;
    header(p, c, 0, 0, split ? p->from + 1 : 0);
    const double cw = 11 * p->ppmm, rh = 10 * p->ppmm;
    const int m = (W - mm(p, 242)) / 2, top = mm(p, 25);
    for (int n = 0; n < count && first + n < 750; n++) {
        const int g = first + n, row = n / 22, col = n % 22;
        const int x = int(col * cw) + m, y = int(row * rh) + top;
        const int w = int((col + 1) * cw) - int(col * cw);
        const int h = int((row + 1) * rh - 0.5 * p->ppmm) - int(row * rh);
        const uint32_t rgb = sample_rgb(g);
        const int R = int(rgb >> 16), G = int(rgb >> 8 & 0xff), B = int(rgb & 0xff);
        // White separators go beside dark patches and black beside light ones. Full green weighs
        // 150.45 and gets black, full red weighs 76.5 and gets white.
        const uint32_t contrast = 0.59 * G + 0.3 * R + 0.11 * B < 129 ? 0xffffff : 0x000000;
        if (col == 0) {
            char number[16];
            // Row numbers continue over the split pages: sample 374 starts row 18.
            snprintf(number, sizeof number, "%d", g / 22 + 1);
            canvas_draw_text(c, mm(p, 5), number, x - mm(p, 15), y + mm(p, 3), 0x000000, 0);
            // This bar is as wide as a patch but starts 1 mm to the left; the patch drawn next
            // covers the rest. Swapping the two fills would hide most of the patch.
            canvas_fill_rect(c, x - mm(p, 1), y, w, h, contrast);
        }
        canvas_fill_rect(c, x, y, w, h, rgb);
        // The last millimetre of the 11 mm cell is the separator from the next patch.
        canvas_fill_rect(c, x + mm(p, 10), y, w - mm(p, 10), h, contrast);
    }
}

// Whether to turn the page. For kinds 4 and 5 a page that fits upright stays as it is; otherwise
// it turns if the chart fits sideways or the page is portrait. SpectroScan on 260 x 320 mm turns,
// since 311 mm is too wide but 250 x 311 fits.
bool turns(const ChartParams *p, int W, int H)
{
    auto fits = [&](double w, double h) { return W >= mm(p, w) && H >= mm(p, h); };
    switch (p->kind) {
    case 3: return W < H;
    case 4: return !fits(311, 250) && (fits(250, 311) || W < H);
    case 5:
        if (p->calibration_layout == 0)
            return !fits(280, 315) && (fits(315, 280) || W < H);
        return !fits(280, 195) && (fits(195, 280) || W < H);
    default: return false;
    }
}

} // namespace

const char *prt_calibration_name(int kind)
{
    switch (kind) {
    case 3: return "Manual";
    case 4: return "SpectroScan";
    case 5: return "Stripes";
    default: return "";
    }
}

int prt_page_colour_chart(int phase, ChartParams *params, int *width, int *height)
{
    return sheet_callback(phase, params, width, height);
}

int prt_page_atlas(int phase, ChartParams *params, int *width, int *height)
{
    return sheet_callback(phase, params, width, height);
}

// Callback of kinds 3 to 5. PAGE_PREPARE fills the shared samples, PAGE_DRAW reads them and
// PAGE_RELEASE empties them; a draw without samples leaves the canvas untouched and still returns
// 0.
int prt_page_calibration(int phase, ChartParams *p, int *width, int *height)
{
    const int W = int(p->page_width * p->ppmm);
    // A page without a height gets A4 proportions: a width of 210 gives 297.
    const int H = int((p->page_height > 0 ? p->page_height : p->page_width * 297 / 210) * p->ppmm);
    switch (phase) {
    case PAGE_SIZE:
        *width = W;
        *height = H;
        return W > 0 && H > 0 ? 0 : -1;
    case PAGE_PREPARE:
        samples.assign(750, ChartSample{});
        // Nine steps in three channels make 9 * 9 * 9 = 729 samples; any other count fails the
        // page. The 21 entries after them are set to white, because the stripes layout reads up to
        // sample 747.
        if (gamut_chart_samples(9, 0, samples.data()) != 729)
            return -1;
        for (int i = 729; i < 750; i++)
            samples[size_t(i)].R = samples[size_t(i)].G = samples[size_t(i)].B = 255;
        return 0;
    case PAGE_RELEASE:
        samples.clear();
        samples.shrink_to_fit();
        return 0;
    case PAGE_DRAW: break;
    default: return 0;
    }
    LabelCanvas *c = p->canvas;
    if (!c || samples.empty())
        return 0;
    int w = W, h = H;
    if (turns(p, W, H)) {
        canvas_set_rotation(c, 270, W, H);
        // The manual and stripes layouts work from the turned size; the SpectroScan one has fixed
        // positions and takes no size.
        std::swap(w, h);
    }
    switch (p->kind) {
    case 3: draw_manual(p, c, w, h); break;
    case 4: draw_spectroscan(p, c); break;
    case 5: draw_stripes(p, c, w); break;
    default: break;
    }
    canvas_set_rotation(c, 0, 0, 0);
    return 0;
}

void prt_chart_pages_install()
{
    prt_page_callbacks[1] = prt_page_colour_chart;
    prt_page_callbacks[2] = prt_page_atlas;
    prt_page_callbacks[3] = prt_page_callbacks[4] = prt_page_callbacks[5] = prt_page_calibration;
}
