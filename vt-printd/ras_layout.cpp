// Page layout: opening the page image, the tile grid with gaps, chips and captions, and
// rendering a raster row into device pixels.
#include "vt-printd/ras_layout.h"
#include "libs/base/bytes.h"
#include "libs/base/sys_text.h"
#include "libs/colour/profile.h"
#include "vt-printd/printd.h"
#include "vt-printd/ras_colour.h"
#include "vt-printd/raster_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Turns the job's page image into device rows of a tile grid, where tiles can differ in colourway
// and carry colour chips and a caption. The order is ras_open_job_image, then ras_compute_layout,
// then ras_render_row for rows 0 to raster_h - 1, then ras_close_job_image. Opening fills tile_way
// and one palette slot per colourway in use; the layout fixes sizes, scales and the column map;
// rendering combines them into printd_row. Hence printd_job, the page size, the resolution and the
// row buffer must be settled first. Failures come back as rows of the daemon's message table, 0
// meaning success.
RasLayout ras;
UfxHandle ras_image = nullptr;
// Indexed by the values of tile_way, which are bytes, so 256 slots cover them. Slot 0 is the blank
// tile, with white for its whole palette.
ColorwaySlot ras_slots[256] = {}; // initialised as constants: no constructor touches its pages at start

namespace {

// White as the current colour mode packs it. It is packed again when an image is opened, so the
// mode must be set before that.
uint32_t white = RAS_WHITE;
double xres, yres;                 // image pixels per mm
// An element per source column. An RGB row needs 3 bytes a pixel and therefore fits into the same
// 4-byte elements.
std::vector<uint32_t> source;      // one source row (indices, or R, G, B bytes)
std::vector<uint32_t> span;        // one packed tile row of an RGB image
std::vector<int> column_map;       // displayed column -> source column
uint8_t tile_way[RAS_MAX_TILES];   // colourway of each tile, 0 when blank
int chip_band = -1, caption_band = -1;
MarkRaster *chips[RAS_MAX_COLUMNS];
MarkRaster *captions[RAS_MAX_COLUMNS];

// Device pixels of a length in mm at the page's resolution, truncated. The small allowance
// keeps exact products (10 mm at 254 dpi) from falling one pixel short through rounding.
int64_t mm_px(double mm)
{
    double v = std::floor(mm * double(printd_fdpi) / 25.4 + 1e-9);
    // The clamp keeps the conversion defined, since a double beyond the range of int64_t has no
    // valid result. As for the truncation, 4 mm at 300 dpi is 47.24 and gives 47.
    return int64_t(std::clamp(v, -1e12, 1e12));
}

// A count of 0 in the job means 1. The limits protect the fixed arrays: columns index chips and
// captions, and columns times rows index tile_way.
bool tile_counts(int *n, int *m)
{
    *n = printd_job.tiles_across ? printd_job.tiles_across : 1;
    *m = printd_job.tiles_down ? printd_job.tiles_down : 1;
    return *n <= RAS_MAX_COLUMNS && *n * *m <= RAS_MAX_TILES;
}

void free_marks()
{
    for (int t = 0; t < RAS_MAX_COLUMNS; t++) {
        mark_free(chips[t]);
        mark_free(captions[t]);
        chips[t] = captions[t] = nullptr;
    }
}

// Fills the palette, chip colours and chip texts of slot k. k must be at least 1 and, if the image
// has colourways, no more than their number; ras.chip_count must already be set.
void build_slot(const UfxImageInfo *in, int k)
{
    ColorwaySlot &s = ras_slots[k];
    s.palette.assign(size_t(in->colors), white);
    bool ways = in->colorway_count > 0;
    // Slots count from 1 and colourways from 0, hence k - 1. Without colourways -1 asks for the
    // image's own colours, so any non-zero tile shows the image as it is.
    ras_build_palette(in, ways ? k - 1 : -1, s.palette.data(), in->colors, s.out_of_gamut);
    for (int j = 0; j < ras.chip_count; j++) {
        s.chip_colour[j] = white;
        s.chip_text[j][0] = 0;
    }
    if (ways) {
        const UfxColorway &w = in->colorways[k - 1];
        copy_text(s.name, sizeof s.name, w.name);
        for (int j = 0; j < ras.chip_count && j < w.count; j++) {
            ras_color_code(s.chip_text[j], RAS_CHIP_TEXT, &w.entries[j]);
            s.chip_colour[j] = ras_pack_rgb(w.entries[j].r, w.entries[j].g, w.entries[j].b);
        }
    } else {
        for (int j = 0; j < ras.chip_count; j++) {
            // Layer colours come first. Chips beyond the layers, possible when the count came from
            // the groups, take the palette entry of the same number, and those beyond the palette
            // stay white.
            if (in->layer_count && in->layers && j < in->layer_count)
                s.chip_colour[j] = ras_pack_rgb(in->layers[j].r, in->layers[j].g, in->layers[j].b);
            else if (j < in->colors) {
                const uint8_t *p = in->palette + size_t(j) * 4;
                s.chip_colour[j] = ras_pack_rgb(p[1], p[2], p[3]);
            }
        }
    }
    s.built = true;
}

// The results are rows of the daemon's message table, so the caller can pass them on unchanged.
// Error codes not listed become row 1.
int map_open_error(int e)
{
    switch (e) {
    case UFX_ERR_VERSION: return 2;
    case UFX_ERR_HEADER: return 3;
    case UFX_ERR_FORMAT: return 2;
    default: return 1;
    }
}

} // namespace

int ras_open_job_image()
{
    // An image left open by an earlier call is closed first, so the function can be called for
    // page after page.
    ras_close_job_image();
    int n, m;
    if (!tile_counts(&n, &m))
        return PRINTD_ROW_SKIPPED;
    char path[300];
    if (printd_job.page_count) {
        if (!job_page_name(printd_job.image_path, printd_job.current_page, path, sizeof path))
            return PRINTD_ROW_SKIPPED;
    } else {
        copy_text(path, sizeof path, printd_job.image_path);
    }
    ras_image = UFX_Open(path, "r");
    if (!ras_image)
        return map_open_error(UFX_GetError());
    const UfxImageInfo *in = ras_image->info;
    // Later code divides by the height and the scale and takes width - 1 as the last column, so an
    // empty image is refused here.
    if (in->width <= 0 || in->height <= 0) {
        ras_close_job_image();
        return 3;
    }
    xres = in->x_res;
    yres = in->y_res;
    // An image without a resolution is taken to have the printer's. At 300 dpi that is 11.81
    // pixels per mm for both, so the natural size prints one image pixel per device pixel.
    if (xres <= 0 || yres <= 0)
        xres = yres = double(printd_fdpi) / 25.4;
    white = ras_pack_rgb(255, 255, 255);
    for (ColorwaySlot &s : ras_slots) {
        s.palette.clear();
        s.built = false;
        s.name[0] = 0;
        memset(s.out_of_gamut, 0, sizeof s.out_of_gamut);
        memset(s.chip_text, 0, sizeof s.chip_text);
    }
    memset(tile_way, 0, sizeof tile_way);
    ras.chip_count = 0;
    for (int i = 0; i < n * m; i++)
        tile_way[i] = printd_job.tile_colourway[i];
    if (in->colors > 0 && in->palette) {
        ras_classify_palette(in);
        // Chips stand for groups if the image has them, otherwise for layers, otherwise for
        // palette colours. An image with 12 layers and no groups gets 12 chips, subject to
        // RAS_MAX_CHIPS.
        int chips_n = in->group_count ? in->group_count : in->layer_count ? in->layer_count : in->colors;
        ras.chip_count = std::min(chips_n, int(RAS_MAX_CHIPS));
        ColorwaySlot &zero = ras_slots[0];
        // The blank slot gets a palette as long as the real ones, so blank tiles run through the
        // same lookup as the others.
        zero.palette.assign(size_t(in->colors), white);
        std::fill(std::begin(zero.chip_colour), std::end(zero.chip_colour), white);
        zero.built = true;
        for (int i = 0; i < n * m; i++) {
            int k = tile_way[i];
            // A colourway the image does not have prints as a blank tile.
            if (in->colorway_count > 0 && k > in->colorway_count)
                k = tile_way[i] = 0;
            // Tiles of the same colourway share a slot: a grid with the values 1, 1, 2, 0 builds
            // just two.
            if (k && !ras_slots[k].built)
                build_slot(in, k);
        }
    }
    if (raster_session.profile) {
        color_profile_close(raster_session.profile);
        raster_session.profile = 0;
    }
    source.assign(size_t(in->width), 0);
    // The sideways shift of the pattern from one vertical repeat to the next, in source pixels: a
    // width of 1000 with a step of 750 gives 250. ras_compute_layout scales it in place, so each
    // layout needs a freshly opened image.
    ras.drop = in->step_x ? in->width - in->step_x : 0;
    // Bounded by the buffer as well as the page width, so an unsized row buffer is not written
    // past its end.
    size_t fill = std::min(printd_row.size() / 4, size_t(printd_page_width));
    std::fill_n(reinterpret_cast<uint32_t *>(printd_row.data()), fill, white);
    chip_band = caption_band = -1;
    return 0;
}

// Works in three steps: the size at which one whole image is shown (disp_w, disp_h), the part of
// it a tile shows (tile_w, tile_h), and the grid that results (raster_w, raster_h). Shrinking a
// tile to fit the page crops the pattern and leaves the scale alone.
int ras_compute_layout()
{
    if (!ras_image)
        return PRINTD_ROW_SKIPPED;
    const UfxImageInfo *in = ras_image->info;
    const PrintJobRecord &j = printd_job;
    int n, m;
    if (!tile_counts(&n, &m))
        return PRINTD_ROW_SKIPPED;
    ras.columns = n;
    ras.rows = m;
    ras.hgap = int(mm_px(j.tile_hspace));
    ras.vgap = int(mm_px(j.tile_vspace));
    ras.chip_w = int(mm_px(j.chip_width));
    ras.chip_h = int(mm_px(j.chip_height));
    // A chip smaller than a pixel in either direction is no chip.
    if (ras.chip_w < 1 || ras.chip_h < 1)
        ras.chip_w = ras.chip_h = 0;
    // Chips laid over the tile need no width of their own. Otherwise a column of chip width
    // follows each tile.
    ras.chip_col = j.chip_over_tile ? 0 : ras.chip_w;
    // A caption strip is 4 mm high, 47 pixels at 300 dpi. strnlen is used because the fixed-size
    // field may be full without a terminating zero.
    ras.caption_h = strnlen(j.caption, sizeof j.caption) ? int(mm_px(4)) : 0;
    int64_t pw = printd_page_width, ph = printd_page_height;
    // Gaps lie between tiles, while chip columns belong to each tile: 3 tiles with gaps of 20 and
    // chip columns of 50 need 2 * 20 + 3 * 50 = 190 pixels.
    int64_t extra_w = int64_t(n - 1) * ras.hgap + int64_t(n) * ras.chip_col;
    int64_t extra_h = int64_t(m - 1) * ras.vgap + int64_t(m) * ras.caption_h;
    double w = in->width, h = in->height;
    bool window = j.tile_area_width != 0 && j.tile_area_height != 0;
    int64_t tw, th;
    // A non-zero width means an explicit image size in millimetres. With a width of 0 the height
    // field is not a size but selects one of the modes below.
    if (j.size_width != 0) {
        if (j.size_width < 0 || j.size_height <= 0)
            return PRINTD_ROW_PAPER_TOO_SMALL;
        tw = mm_px(j.size_width);
        th = mm_px(j.size_height);
        ras.xscale = double(tw) / w;
        ras.yscale = double(th) / h;
    } else {
        switch (j.size_height) {
        case 0:
            // Natural size: device pixels per mm over image pixels per mm. At 254 dpi an image of
            // 5 pixels per mm gets the scale 10 / 5 = 2.
            ras.xscale = (double(printd_fdpi) / 25.4) / xres;
            ras.yscale = (double(printd_fdpi) / 25.4) / yres;
            break;
        case 1: {
            // Fits the grid into the page and keeps the proportions by taking the smaller scale.
            // Two tiles across a 1000 by 1000 page with no extras and an image of 250 by 800 give
            // 500 / 250 = 2 and 1000 / 800 = 1.25, so 1.25 is used.
            double sx = double((pw - extra_w) / n) / w, sy = double((ph - extra_h) / m) / h;
            ras.xscale = ras.yscale = std::min(sx, sy);
            window = false;
            break;
        }
        case 2:
            // The image is stretched to the page in both directions separately. Gaps and further
            // tiles are not allowed for here; the limits further down cut the tiles to what fits.
            ras.xscale = double(pw) / w;
            ras.yscale = double(ph) / h;
            window = false;
            break;
        case 3:
            ras.xscale = ras.yscale = 1;
            window = false;
            break;
        default:
            ras.xscale = ras.yscale = 1;
            break;
        }
        // Products of exact scales (a fit of 1000 into 500) must not lose a pixel.
        double dw = std::floor(w * ras.xscale + 1e-9), dh = std::floor(h * ras.yscale + 1e-9);
        // Written as a negation so that a scale that is not a number fails too, since its
        // comparisons are false. A negative scale, from extras wider than the page, gives a size
        // below 1 and is refused as well.
        if (!(dw >= 1 && dh >= 1 && dw <= PRINTD_MAX_PAGE_PIXELS && dh <= PRINTD_MAX_PAGE_PIXELS))
            return PRINTD_ROW_PAPER_TOO_SMALL;
        tw = int64_t(dw);
        th = int64_t(dh);
    }
    if (!(ras.xscale > 0) || !(ras.yscale > 0) || tw <= 0 || th <= 0 || tw > PRINTD_MAX_PAGE_PIXELS ||
        th > PRINTD_MAX_PAGE_PIXELS)
        return PRINTD_ROW_PAPER_TOO_SMALL;
    ras.disp_w = int(tw);
    ras.disp_h = int(th);
    ras.window = window;
    if (window) {
        if (j.tile_area_width < 0 || j.tile_area_height < 0)
            return PRINTD_ROW_PAPER_TOO_SMALL;
        // From here on the drop is in displayed pixels, the unit in which ras_source_column adds
        // it.
        ras.drop = int(ras.drop * ras.xscale);
        tw = mm_px(j.tile_area_width);
        th = mm_px(j.tile_area_height);
    }
    // Three tiles of 400 with 40 pixels of gaps need 1240. On a page of 1000 each is cut to (1000
    // - 40) / 3 = 320.
    if (n * tw + extra_w > pw)
        tw = (pw - extra_w) / n;
    if (m * th + extra_h > ph)
        th = (ph - extra_h) / m;
    // Reached when the gaps, chip columns or captions alone fill the page and leave nothing for
    // the tiles.
    if (tw <= 0 || th <= 0)
        return PRINTD_ROW_PAPER_TOO_SMALL;
    ras.tile_w = int(tw);
    ras.tile_h = int(th);
    // Chip and caption rasters are held whole for every tile column.
    int64_t mark_pixels = int64_t(n) * (int64_t(ras.chip_w) * ras.chip_h + int64_t(ras.tile_w) * ras.caption_h);
    if (mark_pixels > RAS_MAX_MARK_PIXELS)
        return PRINTD_ROW_PAPER_TOO_SMALL;
    // Must not exceed the page width, because ras_render_row fills this many pixels of printd_row,
    // which is sized for the page.
    ras.raster_w = int(std::min(n * tw + extra_w, pw));
    ras.raster_h = int(std::min(m * th + extra_h, ph));
    ras.inv_xscale = 1 / ras.xscale;
    ras.inv_yscale = 1 / ras.yscale;
    column_map.resize(size_t(ras.disp_w));
    for (int x = 0; x < ras.disp_w; x++)
        column_map[size_t(x)] = std::min(int(x / ras.xscale), in->width - 1);
    span.assign(size_t(ras.tile_w), white);
    return 0;
}

// Maps tile row v to a source row and repeats the image downwards. With a height of 100 and a
// scale of 2, row 250 is source row 125: repeat 1, row 25, and the offset is one drop if a tile
// area is set.
int ras_source_row(int v, int *offset)
{
    int h = ras_image->info->height;
    int r = int(v / ras.yscale);
    *offset = ras.window ? (r / h) * ras.drop : 0;
    return r % h;
}

int ras_source_column(int x, int offset)
{
    int64_t xx = (int64_t(x) + offset) % ras.disp_w;
    // The remainder takes the sign of the sum in C++, and the drop is negative when the step is
    // wider than the image. Adding disp_w brings the column back into the map.
    if (xx < 0)
        xx += ras.disp_w;
    return column_map[size_t(xx)];
}

namespace {

// Calls f(x, columns, run) over the tile pixels 0 .. width - 1 in runs of consecutive
// displayed columns (as ras_source_column gives them), without a division per pixel.
template <class F> void for_columns(int offset, int width, F f)
{
    // With disp_w 400, an offset of 100 and a width of 700, f gets 300 pixels from displayed
    // column 100 and then 400 from column 0.
    int64_t xx = int64_t(offset) % ras.disp_w;
    if (xx < 0)
        xx += ras.disp_w;
    for (int x = 0; x < width;) {
        int run = int(std::min<int64_t>(width - x, ras.disp_w - xx));
        f(x, column_map.data() + xx, run);
        x += run;
        xx = 0;
    }
}

} // namespace

// Renders row y into printd_row, with y from 0 to raster_h - 1. The row starts out white, so the
// gaps between tiles and bands need no code of their own.
int ras_render_row(int y)
{
    const UfxImageInfo *in = ras_image->info;
    uint32_t *row = reinterpret_cast<uint32_t *>(printd_row.data());
    std::fill_n(row, ras.raster_w, white);
    int band_h = ras.tile_h + ras.vgap + ras.caption_h;
    // A band is tile, then caption, then gap. With 500, 47 and 23 pixels a band has 570, so y =
    // 1200 is band 2, row 60, which lies in the tile.
    int band = y / band_h, v = y % band_h;
    int pitch = ras.tile_w + ras.hgap + ras.chip_col;
    int n = ras.columns;
    auto way_of = [&](int t) { int i = band * n + t; return i < RAS_MAX_TILES ? tile_way[i] : 0; };
    // Number of pixels of a piece starting at x0 that lie inside the raster, 0 when it starts
    // beyond the right edge.
    auto clip_w = [&](int x0, int w) { return std::max(0, std::min(w, ras.raster_w - x0)); };
    if (v < ras.tile_h) {
        int o;
        int sr = ras_source_row(v, &o);
        if (in->colors > 0 && in->palette) {
            // A row that cannot be read fails the page rather than printing as paper.
            if (UFX_ReadIndexLine(ras_image, sr, source.data()) != 0)
                return PRINTD_ROW_READ_ERROR;
            bool chips_on = ras.chip_w > 0 && ras.chip_count > 0;
            int ci = chips_on ? v / ras.chip_h : -1;
            if (chips_on && ci != chip_band) {
                for (int t = 0; t < n; t++)
                    ras_make_chip(t, ci, band * n + t);
                chip_band = ci;
            }
            // One source row serves all tiles of the band; they differ just in the palette the
            // indices are looked up in.
            for (int t = 0; t < n; t++) {
                int x0 = t * pitch;
                int way = way_of(t);
                const std::vector<uint32_t> &pal = ras_slots[way].palette;
                const uint32_t *colours = pal.data();
                size_t count = pal.size();
                for_columns(o, clip_w(x0, ras.tile_w), [&](int x, const int *cols, int run) {
                    for (int i = 0; i < run; i++) {
                        uint32_t idx = source[size_t(cols[i])];
                        // An index beyond the palette prints white instead of reading past its
                        // end.
                        row[x0 + x + i] = idx < count ? colours[idx] : white;
                    }
                });
                if (chips_on && ci < ras.chip_count && chips[t]) {
                    // With a chip column the chip stands right of the tile, otherwise it covers
                    // the tile's right edge. A chip wider than the tile can start left of the
                    // page, hence the bounds test per pixel.
                    int cx = ras.chip_col ? x0 + ras.tile_w : x0 + ras.tile_w - ras.chip_w;
                    std::vector<uint32_t> chip(size_t(ras.chip_w));
                    mark_row(chips[t], v, chip.data());
                    for (int x = 0; x < ras.chip_w; x++)
                        if (cx + x >= 0 && cx + x < ras.raster_w)
                            row[cx + x] = chip[size_t(x)];
                }
            }
        } else {
            auto *rgb = reinterpret_cast<uint8_t *>(source.data());
            if (UFX_ReadRGBLine(ras_image, sr, rgb) != 0)
                return PRINTD_ROW_READ_ERROR;
            // Packed once at full tile width and then copied, because an RGB image looks the same
            // in every tile that is not blank. Clipping waits until the copy, where the tile's
            // position is known.
            for_columns(o, ras.tile_w, [&](int x, const int *cols, int run) {
                ras_pack_rgb_columns(rgb, cols, run, span.data() + x);
            });
            for (int t = 0; t < n; t++) {
                int x0 = t * pitch;
                if (way_of(t))
                    std::copy_n(span.data(), clip_w(x0, ras.tile_w), row + x0);
            }
        }
    } else if (v < ras.tile_h + ras.caption_h) {
        // Captions are drawn once, on the first caption row of a band, and the rows after that
        // read from the stored raster.
        if (band != caption_band) {
            for (int t = 0; t < n; t++)
                ras_make_caption(t, band * n + t);
            caption_band = band;
        }
        for (int t = 0; t < n; t++) {
            int x0 = t * pitch;
            if (!captions[t])
                continue;
            std::vector<uint32_t> line(size_t(ras.tile_w));
            mark_row(captions[t], v - ras.tile_h, line.data());
            std::copy_n(line.data(), clip_w(x0, ras.tile_w), row + x0);
        }
    }
    return 0;
}

// Can be called with no image open. shrink_to_fit asks for the memory back, which clear alone
// would keep. The chip and caption rasters are left in place.
void ras_close_job_image()
{
    if (ras_image)
        UFX_Close(ras_image);
    ras_image = nullptr;
    for (ColorwaySlot &s : ras_slots) {
        s.palette.clear();
        s.palette.shrink_to_fit();
        s.built = false;
    }
    source.clear();
    source.shrink_to_fit();
}

// Drops the marks and the font of the previous page, then loads a font for the given height. With
// a size of 0 the font stays empty. printd_fdpi must be set, as it converts the height to pixels.
void ras_init_marks(int size_mm)
{
    free_marks();
    ras_font = BitmapFont{};
    if (size_mm)
        ras_load_font(int(std::min<int64_t>(mm_px(size_mm), 1 << 20)), &ras_font);
}

// Draws one chip into the raster of its column, reusing the raster while its size fits. A chip
// number outside the image's chips leaves it white.
void ras_make_chip(int column, int chip, int tile)
{
    if (column < 0 || column >= RAS_MAX_COLUMNS || ras.chip_w <= 0)
        return;
    if (chips[column] && (chips[column]->width != ras.chip_w || chips[column]->height != ras.chip_h)) {
        mark_free(chips[column]);
        chips[column] = nullptr;
    }
    if (!chips[column])
        chips[column] = mark_new(0, 0, ras.chip_w, ras.chip_h);
    MarkRaster *mk = chips[column];
    mark_fill(mk, white);
    int way = tile >= 0 && tile < RAS_MAX_TILES ? tile_way[tile] : 0;
    if (chip < 0 || chip >= ras.chip_count)
        return;
    const ColorwaySlot &s = ras_slots[way];
    // Margins in whole pixels: at 300 dpi 0.5 mm is 5.9 and gives 5, and 1 mm is 11.8 and gives
    // 11.
    int half = int(mm_px(0.5)), one = int(mm_px(1));
    mark_fill_rect(mk, half, 0, ras.chip_w - half, ras.chip_h - half, s.chip_colour[chip]);
    if (!printd_job.chip_text || !s.chip_text[chip][0])
        return;
    char text[RAS_CHIP_TEXT + 4];
    // The text is copied because splitting it writes zeros over the bars, and the slot's text is
    // needed again for other tiles.
    copy_text(text, sizeof text, s.chip_text[chip]);
    int line = 0;
    // Each "|" starts a new line, so "12|Red" is drawn as two. An out-of-gamut mark goes on the
    // first line.
    for (char *p = text; p; line++) {
        char *bar = strchr(p, '|');
        if (bar)
            *bar = 0;
        char out[RAS_CHIP_TEXT + 8];
        snprintf(out, sizeof out, " %s%s ", p, line == 0 && s.out_of_gamut[chip] ? " !" : "");
        mark_draw_text(mk, out, one, one + line * ras_font.height * ras_font.scale, ras_pack_rgb(0, 0, 0), white);
        p = bar ? bar + 1 : nullptr;
    }
}

// The raster stays owned here and is freed when its size changes or the marks are reset, so the
// pointer should not be kept. An unused column gives null.
const MarkRaster *ras_chip_raster(int column)
{
    return column >= 0 && column < RAS_MAX_COLUMNS ? chips[column] : nullptr;
}

const MarkRaster *ras_caption_raster(int column)
{
    return column >= 0 && column < RAS_MAX_COLUMNS ? captions[column] : nullptr;
}

// Draws the caption of one tile into its column's raster. A blank tile gets a white strip, so no
// text of the band before stays behind.
void ras_make_caption(int column, int tile)
{
    if (column < 0 || column >= RAS_MAX_COLUMNS || ras.caption_h <= 0)
        return;
    if (captions[column] && (captions[column]->width != ras.tile_w || captions[column]->height != ras.caption_h)) {
        mark_free(captions[column]);
        captions[column] = nullptr;
    }
    if (!captions[column])
        captions[column] = mark_new(0, 0, ras.tile_w, ras.caption_h);
    MarkRaster *mk = captions[column];
    mark_fill(mk, white);
    int way = tile >= 0 && tile < RAS_MAX_TILES ? tile_way[tile] : 0;
    if (way == 0)
        return;
    char text[RAS_CAPTION_SIZE];
    ras_expand_caption(printd_job.caption, sizeof printd_job.caption, tile, text, sizeof text);
    mark_draw_text(mk, text, int(mm_px(0.5)), int(mm_px(0.5)), ras_pack_rgb(0, 0, 0), white);
}

// Replaces "$" and a letter by a value: with 6 chips "$c colours" becomes "6 colours". Unknown
// letters, "$$" included, give nothing, as does a "$" at the very end. The template need not end
// with a zero.
void ras_expand_caption(const char *templ, size_t templ_size, int tile, char *out, size_t size)
{
    const UfxImageInfo *in = ras_image ? ras_image->info : nullptr;
    // The time is read once, so date and time within one caption belong together.
    time_t now = ras_clock();
    struct tm tm {};
    localtime_r(&now, &tm);
    std::string s;
    size_t len = strnlen(templ, templ_size);
    for (size_t i = 0; i < len; i++) {
        if (templ[i] != '$') {
            s += templ[i];
            continue;
        }
        if (++i >= len)
            break;
        char buf[300] = "";
        switch (templ[i]) {
        case 'c': snprintf(buf, sizeof buf, "%d", ras.chip_count); break;
        case 'd': strftime(buf, sizeof buf, "%d", &tm); break;
        case 'm': strftime(buf, sizeof buf, "%m", &tm); break;
        case 'y': strftime(buf, sizeof buf, "%Y", &tm); break;
        case 't': strftime(buf, sizeof buf, "%H:%M", &tm); break;
        case 'p': copy_text(buf, sizeof buf, printd_job.printer); break;
        case 'e':
            if (in)
                snprintf(buf, sizeof buf, "%d,%d", int(in->repeat_width / xres), int(in->repeat_height / yres));
            break;
        case 's':
            if (in)
                snprintf(buf, sizeof buf, "%d,%d", int(in->width / xres), int(in->height / yres));
            break;
        case 'r': snprintf(buf, sizeof buf, "%.2f", xres); break;
        case 'n': copy_text(buf, sizeof buf, sys_path_name_text(printd_job.image_path, SYS_NAME_FIRST_DOT).c_str()); break;
        case 'v': {
            int way = tile >= 0 && tile < RAS_MAX_TILES ? tile_way[tile] : 0;
            if (!in || in->colorway_count <= 0 || way == 0)
                break;
            int depth = 0;
            size_t k = 0;
            // Leaves out what stands in parentheses, nested ones included: "Blue (dark) mat"
            // becomes "Blue  mat" with both spaces kept. A closing parenthesis without an opening
            // one is dropped, and the depth stays at 0.
            for (const char *p = ras_slots[way].name; *p && k + 1 < sizeof buf; p++) {
                if (*p == '(')
                    depth++;
                else if (*p == ')')
                    depth = depth > 0 ? depth - 1 : 0;
                else if (depth == 0)
                    buf[k++] = *p;
            }
            buf[k] = 0;
            break;
        }
        default: break;
        }
        s += buf;
    }
    copy_text(out, size, s.c_str());
}
