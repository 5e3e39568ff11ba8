// Rendering prints into page image files.
#include "varonte/printing/page_render.h"

#include "libs/base/sys.h"
#include "platform/ufx/ufx.h"
#include "varonte/printing/label_canvas.h"
#include "varonte/printing/print_job.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

// Renders a print into image files without holding a whole page in memory: the content is drawn
// band by band, and its rows are copied to the tile files that cover them. The callback of the
// print's kind gives the content size and does the drawing. Planning and rendering take their
// geometry from the same layout function. Rendering plans first, which also checks the kind and
// the sizes, then works sheet by sheet, moving the from field on by the items a sheet holds.
PageCallback prt_page_callbacks[6];
int64_t prt_render_band_bytes = 33554432;
RenderProgress prt_render_progress;

namespace {

// The canvas of a band stays near 32 MiB.

struct SheetLayout {
    int width, height;      // content pixels
    int across, down;       // tiles
    int tile_w, tile_h;     // tile size in pixels
    int step_x, step_y;     // tile pitch (size less the overlap)
};

int items_per_sheet(const ChartParams &p)
{
    // The floor of 1 matters because the sheet count is divided by this result.
    if (p.kind == 1 || p.kind == 2)
        return std::max(1, p.cols * p.rows);
    return 1;
}

void normalise(ChartParams &p)
{
    // With both ends at 0 and one item per sheet, the plan comes to exactly one sheet.
    if (p.kind == 0)
        p.from = p.to = 0;
    if (p.ppmm <= 0)
        p.ppmm = 10; // kind 0: the dialog always gives the printer's resolution
    if (p.page_height <= 0)
        p.page_height = p.page_width * 297 / 210;
}

int sheet_layout(const PrinterRecord *printer, ChartParams &p, SheetLayout *out)
{
    PageCallback cb = p.kind < 6 ? prt_page_callbacks[p.kind] : nullptr;
    if (!cb)
        return -1;
    int w = 0, h = 0;
    if (cb(PAGE_SIZE, &p, &w, &h) < 0 || w <= 0 || h <= 0)
        return -1;
    // Untiled, the single tile is the whole content and its pitch equals its size, so nothing
    // overlaps.
    SheetLayout l{w, h, 1, 1, w, h, w, h};
    if (p.tiling) {
        const PaperSize &paper = printer->papers[printer->paper_index < PRT_MAX_PAPERS ? printer->paper_index : 0];
        // Neighbouring tiles share 3 mm. At 10 pixels per mm and paper 210 wide, the tile is 2100
        // pixels, the overlap 30 and the pitch 2070.
        double e = 3 * p.ppmm;
        double g = paper.width * p.ppmm;
        // Checked while still doubles, since converting a value beyond int's range is undefined.
        if (e > 1e9 || g > 1e9)
            return -1;
        int overlap = int(e);
        l.tile_w = int(g);
        l.step_x = l.tile_w - overlap;
        // Paper no wider than the overlap would never advance, and the division below needs a
        // positive pitch.
        if (l.step_x <= 0)
            return -1;
        // Rounds up: content 5000 wide at pitch 2070 gives 7069 / 2070 = 3 tiles.
        l.across = int((int64_t(w) + l.step_x - 1) / l.step_x);
        if (paper.height == 0) {
            // A roll: no split down the content.
            l.tile_h = l.step_y = h;
            l.down = 1;
        } else {
            double i = paper.height * p.ppmm;
            if (i > 1e9)
                return -1;
            l.tile_h = int(i);
            l.step_y = l.tile_h - overlap;
            if (l.step_y <= 0)
                return -1;
            l.down = int((int64_t(h) + l.step_y - 1) / l.step_y);
        }
        l.across = std::max(l.across, 1);
        l.down = std::max(l.down, 1);
    }
    *out = l;
    return 0;
}

} // namespace

int prt_render_plan(const PrinterRecord *printer, const ChartParams *params, RenderPlan *plan)
{
    ChartParams p = *params;
    normalise(p);
    int items = items_per_sheet(p);
    // Both ends of the range count, and a part-filled last sheet is a sheet: 1 to 30 at 12 per
    // sheet gives 41 / 12 = 3. A range that ends before it starts gives 0 or less and is refused.
    int sheets = (int(p.to) + items - int(p.from)) / items;
    if (sheets <= 0)
        return -1;
    int64_t files = 0;
    int band = 1;
    for (int s = 0; s < sheets; s++) {
        SheetLayout l;
        if (sheet_layout(printer, p, &l) != 0)
            return -1;
        files += int64_t(l.across) * l.down;
        band = std::max<int64_t>(1, prt_render_band_bytes / (4 * int64_t(l.width)));
        // May wrap past 255, but only after the last sheet: the loop runs on the sheet count, not
        // on this value.
        p.from = uint8_t(p.from + items);
    }
    if (files > 1000000)
        return -1;
    *plan = RenderPlan{sheets, int(files), band, p.ppmm, p.page_height};
    return 0;
}

namespace {

bool writable_extension(const char *ext)
{
    // The extension is lowered in ASCII and matched between bars, so only a whole entry counts:
    // "ti" does not match "tif|tiff".
    std::string e;
    for (const char *c = ext; *c; c++)
        e += char(*c >= 'A' && *c <= 'Z' ? *c + 32 : *c);
    int count = 0;
    const UfxFormatInfo *f = UFX_FormatInfo(&count);
    for (int i = 0; f && i < count; i++) {
        if (!f[i].output)
            continue;
        std::string list = std::string("|") + f[i].siblings + "|";
        if (!e.empty() && list.find("|" + e + "|") != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

std::string prt_temp_output_name() { return sys_temp_name("prntemp"); }

int prt_render_pages(const PrinterRecord *printer, const char *path, const ChartParams *params)
{
    RenderPlan plan;
    if (prt_render_plan(printer, params, &plan) != 0)
        return -1;
    ChartParams p = *params;
    normalise(p);
    const bool file_printer = printer->kind == CONN_FILE;
    const char *slash = strrchr(path, '/');
    // Searching after the last slash keeps a dot in a folder name from passing as the extension.
    const char *dot = strrchr(slash ? slash : path, '.');
    if (file_printer && !dot)
        return -1; // the format comes from the extension
    // A printer's own output (".prn") is a TIFF page; an image format's extension picks it.
    const char *mode = file_printer && writable_extension(dot + 1) ? "w" : "w,tif";
    // No range check is needed here, as a successful plan has already found a callback for this
    // kind.
    const PageCallback cb = prt_page_callbacks[p.kind];
    const int items = items_per_sheet(p);
    const bool several = plan.files > 1;

    int64_t total_rows = 0;
    {
        // Progress counts content rows, not tile rows. The copy leaves p at the first sheet for
        // the loop below.
        ChartParams q = p;
        for (int s = 0; s < plan.sheets; s++) {
            SheetLayout l;
            sheet_layout(printer, q, &l);
            total_rows += l.height;
            q.from = uint8_t(q.from + items);
        }
    }
    if (prt_render_progress.start)
        prt_render_progress.start(int(std::min<int64_t>(total_rows, INT32_MAX)));

    // Status is 1 while all goes well, 0 once cancelled and -1 on an error.
    int status = 1, written = 0, done_rows = 0;
    for (int s = 0; s < plan.sheets && status == 1; s++) {
        SheetLayout l;
        if (sheet_layout(printer, p, &l) != 0) {
            status = -1;
            break;
        }
        const int tiles = l.across * l.down;
        std::vector<UfxHandle> files(size_t(tiles), nullptr);
        std::vector<std::string> names(static_cast<size_t>(tiles));
        for (int t = 0; t < tiles && status == 1; t++) {
            char name[1100];
            if (several) {
                // Page numbers run on across sheets: after a first sheet of 4 tiles, tile 1 of the
                // next has index 5.
                if (!job_page_name(path, written + t, name, sizeof name)) {
                    status = -1;
                    break;
                }
            } else if (strlen(path) < sizeof name) {
                strcpy(name, path);
            } else {
                status = -1;
                break;
            }
            // Noted before the open, so the clean-up also unlinks a file whose opening failed.
            names[size_t(t)] = name;
            UfxHandle h = UFX_Open(name, mode);
            if (!h) {
                status = -1;
                break;
            }
            files[size_t(t)] = h;
            int r = t / l.across, k = t % l.across;
            // Tiles on the right and bottom edges take only what is left: the third of 5000 pixels
            // at pitch 2070 is 5000 - 4140 = 860 wide.
            h->info->width = std::min(l.width - l.step_x * k, l.tile_w);
            h->info->height = std::min(l.height - l.step_y * r, l.tile_h);
            h->info->x_res = h->info->y_res = p.ppmm;
            if (UFX_SetImageType(h, UFX_TYPE_RGB) != 0 || UFX_WriteInfo(h) != 0)
                status = -1;
        }
        LabelCanvas *canvas = nullptr;
        std::vector<uint8_t> rgb;
        bool prepared = false;
        if (status == 1) {
            int band = int(std::max<int64_t>(1, prt_render_band_bytes / (4 * int64_t(l.width))));
            band = std::min(band, l.height);
            canvas = canvas_new(l.width, band);
            if (!canvas)
                status = -1;
            else {
                rgb.resize(size_t(l.width) * 3);
                p.canvas = canvas;
                // Remembered because the release below is due only after a prepare that succeeded.
                prepared = cb(PAGE_PREPARE, &p, nullptr, nullptr) >= 0;
                if (!prepared)
                    status = -1;
            }
        }
        for (int y = 0; y < l.height && status == 1; y++) {
            // The callback draws anew for each band, with the origin moved to the band's first
            // row. Content of 4000 rows in bands of 1677 is drawn at rows 0, 1677 and 3354.
            if (y % canvas->height == 0) {
                canvas_fill(canvas, 0xffffff);
                canvas_set_origin(canvas, 0, y);
                cb(PAGE_DRAW, &p, nullptr, nullptr);
            }
            const uint32_t *row = canvas_row(canvas, y, nullptr);
            for (int x = 0; x < l.width; x++) {
                uint32_t v = row[x];
                rgb[size_t(x) * 3] = uint8_t(v >> 16);
                rgb[size_t(x) * 3 + 1] = uint8_t(v >> 8);
                rgb[size_t(x) * 3 + 2] = uint8_t(v);
            }
            for (int r = 0; r < l.down; r++) {
                int64_t top = int64_t(r) * l.step_y;
                // A row in the overlap goes to two tile rows: with height 2970 and pitch 2940, row
                // 2950 belongs to both the first and the second.
                if (y < top || y >= top + l.tile_h)
                    continue;
                for (int k = 0; k < l.across; k++)
                    if (UFX_WriteRGBLine(files[size_t(r * l.across + k)], rgb.data() + size_t(k) * l.step_x * 3) !=
                        0)
                        status = -1;
            }
            done_rows++;
            // A cancel does not replace an error already met on this row.
            if (prt_render_progress.step && !prt_render_progress.step(done_rows) && status == 1)
                status = 0;
        }
        // Released while the canvas still exists, since the callback reaches it through p.
        if (prepared)
            cb(PAGE_RELEASE, &p, nullptr, nullptr);
        p.canvas = nullptr;
        canvas_free(canvas);
        int err = errno; // why a page failed, kept over the clean-up for the message
        // A close that fails counts as a failed page. Files are closed before any is unlinked.
        for (UfxHandle h : files)
            if (h && UFX_Close(h) != 0 && status == 1) {
                status = -1;
                err = errno;
            }
        if (status != 1) {
            // Only this sheet's files go; those of earlier sheets are left to the caller, as
            // prt_print_run does with remove_pages.
            for (const std::string &n : names)
                if (!n.empty())
                    unlink(n.c_str());
            errno = err;
            break;
        }
        written += tiles;
        p.from = uint8_t(p.from + items);
    }
    // Saved again because the progress callback may change errno, which callers read after a
    // failure.
    const int err = errno;
    if (prt_render_progress.end)
        prt_render_progress.end();
    errno = err;
    return status == 1 ? written : status;
}
