// Halftone raster output: a grey layer screened into two-level dots at the screen's
// resolution, or a two-colour layer resampled to it.
#include "vt-outputd/outd.h"

#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/colour/screen_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// Screen names come from job files and designs: only a plain file name is looked up.
bool plain_name(const char *name)
{
    return name[0] && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

int fail_code(int fallback)
{
    return errno > 0 ? errno : fallback;
}

struct Opened {
    UfxHandle out = nullptr;
    PrruFile *in = nullptr;
    int failure = 0; // when they did not both open
};

Opened open_pair(OutdRun &outd)
{
    Opened o;
    o.out = outd_open_dest(outd);
    o.in = o.out ? outd_open_source(outd, o.out) : nullptr;
    if (!o.in)
        o.failure = outd_open_failure(o.out);
    if (!o.in && o.out) {
        UFX_Close(o.out);
        o.out = nullptr;
    }
    return o;
}

ScreenRecord *screen_for(const OutputEntry &e)
{
    ScreenRecord *s = outd_load_raster(e.raster_name);
    return s ? s : screen_make_default();
}

ScreenGeometry geometry_of_input(OutdRun &outd)
{
    ScreenGeometry g{};
    g.resolution_x = g.resolution_y = outd.resolution;
    g.width = uint32_t(std::max(outd.width, 0));
    g.height = uint32_t(std::max(outd.height, 0));
    g.offset_x = outd.step_x;
    g.offset_y = outd.step_y;
    g.bits = outd.bits;
    return g;
}

void header_from_geometry(UfxHandle out, const ScreenGeometry &g)
{
    UfxImageInfo *d = out->info;
    d->width = int32_t(g.width);
    d->height = int32_t(g.height);
    d->step_x = g.offset_x;
    d->step_y = g.offset_y;
    d->x_res = g.resolution_x;
    d->y_res = g.resolution_y;
    d->repeat_width = g.length_x;
    d->repeat_height = g.length_y;
}

// Makes a row of run words cover exactly `width` pixels: cuts what goes past it and
// extends the last run (or adds index 0) when it falls short.
int fit_words(uint16_t *w, int n, int bits, int width)
{
    int64_t x = 0;
    int i = 0;
    for (; i < n; i++) {
        int64_t run = (w[i] >> bits) + 1;
        if (x + run >= width) {
            w[i] = uint16_t((w[i] & ((1u << bits) - 1)) | uint32_t(width - x - 1) << bits);
            return i + 1;
        }
        x += run;
    }
    uint16_t value = n > 0 ? uint16_t(w[n - 1] & ((1u << (bits - 1)) - 1)) : 0;
    return width > x ? outd_put_run(w, n, value, width - x, bits) : n;
}

} // namespace

ScreenRecord *outd_load_raster(const char *name)
{
    if (!plain_name(name))
        return nullptr;
    std::string first = std::string(sys_special_folder(SYS_FOLDER_DOCUMENTS)) + "/(Varonte)/Rasters/" + name;
    if (ScreenRecord *s = screen_read(first.c_str()))
        return s;
    std::string second = std::string("/usr/lib/Varonte/.efx/") + name;
    return screen_read(second.c_str());
}

int outd_scale_runs(const uint16_t *in, int words, int in_bits, uint16_t *out, int bits, double from_res,
                    double to_res)
{
    double scale = from_res > 0.0 && to_res > 0.0 ? to_res / from_res : 1.0;
    const uint16_t index_mask = uint16_t((1u << (in_bits - 1)) - 1);
    int64_t d = 0, previous = 0;
    int n = 0;
    for (int i = 0; i < words; i++) {
        d += (in[i] >> in_bits) + 1;
        int64_t e = int64_t(scale * double(d));
        int64_t length = e - previous;
        previous = e;
        if (length <= 0)
            continue;
        n = outd_put_run(out, n, uint16_t(in[i] & index_mask), length, bits);
    }
    return n;
}

namespace {

// One raster operation: its images, screen and palette, and the screening of its rows.
struct RasterRun {
    explicit RasterRun(OutdRun &run) : outd(run) {}
    OutdRun &outd;
    Opened io;
    ScreenRecord *screen = nullptr;
    ScreenContext *ctx = nullptr;
    PaletteEntry *pal = nullptr;
    ScreenGeometry g = geometry_of_input(outd);
    uint8_t tone[256];                   // grey of each input colour, 255 = white
    const uint8_t *thresholds = nullptr; // tone when the screen dots the greys
    int error = 0;
    bool cancelled = false;

    // The input palette, the screen of the entry, the output geometry and header; `palette`
    // sets the output palette from the input's.
    void open(void (*palette)(RasterRun &))
    {
        if (outd.raw || outd.colours < 1)
            error = EINVAL;
        else if (prru_read_tag(io.in, PRRU_TAG_PALETTE, &pal) < outd.colours || !pal)
            error = fail_code(3001);
        if (!error) {
            palette(*this);
            if (!error && !(screen = screen_for(outd.job.entries[outd.p])))
                error = ENOMEM;
        }
        if (!error) {
            ctx = screen_open(screen, &g, thresholds, outd.repeat_mode > 0 ? SCREEN_OPEN_FIT : 0);
            if (!ctx || g.width == 0 || g.height == 0 || g.width > uint32_t(PRRU_MAX_WIDTH))
                error = EINVAL;
        }
        if (!error) {
            header_from_geometry(io.out, g);
            if (UFX_WriteInfo(io.out) != 0)
                error = fail_code(UFX_ERR_WRITE);
        }
    }

    // Every output row: the input row it falls in is read when it begins (run words take
    // at most 2 bytes a pixel; sized for any packed row all the same), then write_row makes
    // and writes the output row (0 when written).
    template <class WriteRow> void rows(int progress_slot, WriteRow write_row)
    {
        if (error)
            return;
        std::vector<uint8_t> packed(size_t(std::max(outd.width, 1)) * 3 + 1024);
        std::vector<uint16_t> words(packed.size() / 2);
        int nwords = 0;
        for (int y = 0; y < int(g.height); y++) {
            int irow = 0;
            if (screen_row(ctx, y, &irow)) {
                int len = prru_read_line_packed(io.in, std::clamp(irow, 0, outd.height - 1), packed.data());
                if (len < 0) {
                    error = fail_code(3001);
                    return;
                }
                nwords = len / 2;
                memcpy(words.data(), packed.data(), size_t(nwords) * 2);
            }
            if (write_row(y, words.data(), nwords) != 0) {
                error = fail_code(UFX_ERR_WRITE);
                return;
            }
            if (outd_report_progress(outd, msg_text(progress_slot), y, int(g.height))) {
                cancelled = true;
                return;
            }
        }
    }

    // Closes and frees everything; the operation's result. Raster output is always the
    // last of its chain, so Dest is never involved.
    int finish()
    {
        if (ctx)
            screen_close(ctx);
        if (screen)
            screen_free(screen);
        if (pal)
            prru_free_tag(&pal, PRRU_TAG_PALETTE, outd.colours);
        prru_close(io.in);
        if (UFX_Close(io.out) != 0 && !error && !cancelled)
            error = fail_code(UFX_ERR_WRITE);
        unlink(outd.source.c_str());
        return cancelled ? 0 : error;
    }
};

} // namespace

int outd_op_raster(OutdRun &outd)
{
    RasterRun r{outd};
    r.io = open_pair(outd);
    if (!r.io.out) {
        outd_finish_op(outd, r.io.failure);
        return r.io.failure;
    }
    if (outd.colours <= 2) {
        prru_close(r.io.in);
        UFX_Close(r.io.out);
        outd.input = outd.source;
        return outd_op_raster_bilevel(outd);
    }
    // Two-level output, the input's greys as the screen's thresholds.
    r.open([](RasterRun &run) {
        memset(run.tone, 255, sizeof run.tone);
        for (int k = 0; k < std::min(run.outd.colours, 256); k++)
            run.tone[k] = run.pal[k].r;
        run.thresholds = run.tone;
        const uint8_t bw[2] = {0, 255};
        if (outd_set_index_palette(run.outd, 2, bw, run.io.out) < 0)
            run.error = ENOMEM;
    });
    std::vector<uint16_t> line(r.g.width);
    r.rows(202, [&](int y, const uint16_t *words, int nwords) {
        std::fill(line.begin(), line.end(), uint16_t(0));
        screen_index_line(r.ctx, y, words, line.data(), nwords);
        return UFX_WriteIndexLine(r.io.out, line.data());
    });
    return r.finish();
}

int outd_op_raster_bilevel(OutdRun &outd)
{
    RasterRun r{outd};
    r.io = open_pair(outd);
    if (!r.io.out) {
        outd_finish_op(outd, r.io.failure);
        return r.io.failure;
    }
    // The output keeps the input's greys; the screen gives only the geometry.
    r.open([](RasterRun &run) {
        std::vector<uint8_t> greys(size_t(run.outd.colours));
        for (int k = 0; k < run.outd.colours; k++)
            greys[size_t(k)] = uint8_t(255 - run.pal[k].r);
        if (outd_set_index_palette(run.outd, run.outd.colours, greys.data(), run.io.out) < 0)
            run.error = ENOMEM;
    });
    const int in_bits = outd.bits, out_bits = outd.out_bits;
    std::vector<uint16_t> scaled(size_t(r.g.width) + size_t(std::max(outd.width, 1)) * 3 + 16);
    r.rows(201, [&](int, const uint16_t *words, int nwords) {
        int n = outd_scale_runs(words, nwords, in_bits, scaled.data(), out_bits, outd.resolution, r.g.resolution_x);
        fit_words(scaled.data(), n, out_bits, int(r.g.width));
        return UFX_WriteRLELine(r.io.out, scaled.data(), out_bits);
    });
    return r.finish();
}
