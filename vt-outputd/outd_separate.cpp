// Separation of one colour layer into a grey index image, and step and repeat of it.
#include "vt-outputd/outd.h"
#include "libs/base/intmath.h"

#include "libs/base/msg.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The result is non-zero whenever the fallback is. Call it straight after the failing call, since
// a later library call may change errno.
int error_of_last_call(int fallback)
{
    return errno > 0 ? errno : fallback;
}

// Closes what an operation opened; a close that fails counts as the operation's error.
int close_both(UfxHandle out, PrruFile *in, int error, bool cancelled)
{
    // Either handle may be null, so the failed-open paths can come here too. The first error wins
    // over a failing close.
    if (in)
        prru_close(in);
    if (out && UFX_Close(out) != 0 && !error && !cancelled)
        error = error_of_last_call(UFX_ERR_WRITE);
    return error;
}


} // namespace

// The table holds r bytes per colour, one for each layer, so colour k starts at k * r. With r = 0
// the row counts as empty.
int outd_row_is_empty(int k, int r, const uint8_t *combo)
{
    const uint8_t *row = combo + size_t(k) * size_t(r);
    for (int j = 0; j < r; j++)
        if (row[j])
            return 0;
    return 1;
}

// Appends at out[n] and returns the new count. A word keeps the value in its low bits and the run
// length minus one above them, so the value must fit in `bits`. A length of 0 or less adds
// nothing.
int outd_put_run(uint16_t *out, int n, uint16_t value, int64_t length, int bits)
{
    const int64_t longest = (0xFFFF >> bits) + 1;
    // With 12 bits the longest run is 16 pixels, so a run of 40 becomes words of 16, 16 and 8.
    for (; length > longest; length -= longest)
        out[n++] = uint16_t(value | ((longest - 1) << bits));
    if (length > 0)
        out[n++] = uint16_t(value | ((length - 1) << bits));
    return n;
}

// Cuts pixels a to b, both included, out of a packed line and returns the number of words. Words
// are only copied or shortened, so no run can outgrow its word. From runs of 5, 3 and 4 pixels, a
// = 3 and b = 9 give runs of 2, 3 and 2.
int outd_rle_slice(const uint16_t *line, int words, int bits, int a, int b, uint16_t *out)
{
    const uint16_t low = uint16_t((1u << bits) - 1);
    int64_t start = 0;
    int i = 0;
    int64_t run = 0;
    for (; i < words; i++) {
        run = (line[i] >> bits) + 1;
        if (start + run > a)
            break;
        start += run;
    }
    // A line too short to reach a gives no words, and one that ends before b gives a shorter
    // slice.
    if (i == words || b < a)
        return 0;
    int64_t end = start + run; // one past the covering word
    // The slice lies within one word, and b - a is already its pixel count minus one.
    if (b < end) {
        out[0] = uint16_t(((b - a) << bits) | (line[i] & low));
        return 1;
    }
    int n = 0;
    out[n++] = uint16_t(((end - a - 1) << bits) | (line[i] & low));
    for (i++; i < words; i++) {
        run = (line[i] >> bits) + 1;
        if (end + run - 1 > b)
            break;
        out[n++] = line[i];
        end += run;
    }
    // Here `end` is the first pixel not yet copied. In the example above it is 8, so 9 - 8 = 1 is
    // stored, which means two pixels.
    if (end <= b && i < words)
        out[n++] = uint16_t(((b - end) << bits) | (line[i] & low));
    return n;
}

// The entry number p also picks the layer: its levels make the palette, and column p of the
// combination table turns each design colour into a tone. Colours without ink in this layer may
// get a marker value from T upwards instead, which outd_op_spread takes as leave to grow ink
// there.
int outd_op_separate(OutdRun &outd)
{
    const int p = outd.p;
    const OutputEntry &e = outd.job.entries[p];
    UfxHandle out = outd_open_dest(outd);
    PrruFile *in = out ? outd_open_source(outd, out) : nullptr;
    if (!out || !in) {
        // Worked out before close_both(), because it takes the handle that is about to be closed.
        int failure = outd_open_failure(out);
        close_both(out, in, -1, false);
        outd_finish_op(outd, failure);
        return failure;
    }

    int error = 0;
    bool cancelled = false;
    LayerRecord *layers = nullptr;
    uint8_t *combo = nullptr;
    int r = prru_read_tag(in, PRRU_TAG_LAYERS, &layers);
    // Column p must exist, so at least p + 1 layers are needed, and every colour needs its row. If
    // the layers fail, the combinations are not read and combo stays null.
    if (r <= p || !layers || prru_read_tag(in, PRRU_TAG_COMBINATIONS, &combo) < outd.colours || !combo) {
        if (layers)
            prru_free_tag(&layers, PRRU_TAG_LAYERS, r);
        if (combo)
            prru_free_tag(&combo, PRRU_TAG_COMBINATIONS, outd.colours);
        error = close_both(out, in, -2, false);
        outd_finish_op(outd, error);
        return -2;
    }

    // Tone levels of the layer, through the screen's tone curve when its screen file loads.
    const int T = std::clamp<int>(layers[p].tones, 1, 256);
    uint8_t tone[256] = {};
    memcpy(tone, layers[p].levels, size_t(T));
    if (e.raster_name[0]) {
        if (ScreenRecord *s = outd_load_raster(e.raster_name)) {
            uint8_t table[256], step[256];
            screen_tone_tables(s, table, step);
            // The curve changes the level behind a tone number, not the number, so image values
            // keep their meaning. If the screen file does not load, the layer's own levels stay.
            for (int i = 0; i < T; i++)
                tone[i] = table[tone[i]];
            double res = s->resolution_y > 0.0 ? s->resolution_y : s->resolution_x;
            outd.screen_option = s->option;
            // A resolution of 500 gives 2. A resolution of zero, or one so small that the quotient
            // would pass 65535, gives 0.
            outd.dot_size = res >= 1000.0 / 65535 ? uint16_t(std::min(65535.0, 1000.0 / res)) : 0;
            screen_free(s);
        }
    }
    outd.tones = T;

    const int spread_layers = std::min(r, int(OUTJOB_ENTRIES));
    // With 16 tones and 4 layers the palette has 20 entries: 0 to 15 are tones and 16 + j is the
    // marker of layer j.
    const int n = T + (e.spread_on ? spread_layers : 0);
    std::vector<uint8_t> palette_tones(size_t(n), 0);
    memcpy(palette_tones.data(), tone, size_t(T));
    if (outd_set_index_palette(outd, n, palette_tones.data(), out) < 0)
        error = ENOMEM;
    else if (e.spread_on) {
        uint8_t *pal = out->info->palette;
        for (int i = 0; i < spread_layers; i++) {
            uint8_t *c = pal + 4 * (T + i);
            // Markers run from red towards blue: with 4 layers, marker 1 gets red 192 and blue 63.
            c[1] = uint8_t(255 - i * 255 / spread_layers);
            c[2] = 0;
            c[3] = uint8_t(i * 255 / spread_layers);
        }
    }
    if (!error && UFX_WriteInfo(out) != 0)
        error = error_of_last_call(UFX_ERR_WRITE);

    // Design colour -> output value.
    std::vector<uint16_t> map(size_t(std::max(outd.colours, 1)), 0);
    if (!error) {
        for (int k = 0; k < outd.colours; k++) {
            int t = combo[size_t(k) * size_t(r) + size_t(p)];
            map[size_t(k)] = uint16_t(t < T ? t : 0);
        }
        // With 16 tones a min_ink of 40 gives 40 * 16 / 255 = 2, so tones 1 and 2 are dropped.
        // This comes before the markers are set, because a threshold of T would clear marker T as
        // well.
        if (outd.job.min_ink) {
            int threshold = outd.job.min_ink * T / 255;
            for (uint16_t &m : map)
                if (m <= threshold)
                    m = 0;
        }
        if (e.spread_on) {
            for (int k = 0; k < outd.colours; k++) {
                const uint8_t *row = combo + size_t(k) * size_t(r);
                // The test reads the table and not the map, so a colour whose tone min_ink has
                // dropped gets no marker either.
                if (row[p])
                    continue;
                // Spread slot 0 serves the colours with no ink in any layer. The search below
                // therefore starts at 1, and best = 0 means nothing was found.
                if (e.spread[0] && outd_row_is_empty(k, r, combo)) {
                    map[size_t(k)] = uint16_t(T);
                    continue;
                }
                int best = 0;
                // The widest spread wins, and the lower layer on a tie: spreads 3, 5 and 5 on
                // inked layers 1 to 3 choose layer 2.
                for (int j = 1; j < spread_layers; j++)
                    if (e.spread[j] && row[j] && (!best || e.spread[j] > e.spread[best]))
                        best = j;
                if (best)
                    map[size_t(k)] = uint16_t(T + best);
            }
        }
    }

    const int W = outd.width, H = outd.height;
    // Leaves out the top bit of the index: 12 bits give 0x7FF.
    const uint32_t index_mask = (uint32_t(1) << (outd.bits - 1)) - 1;
    uint64_t sum = 0;
    auto mapped = [&](uint32_t v) { return v < uint32_t(outd.colours) ? map[v] : uint16_t(0); };
    if (!error && outd.raw) {
        std::vector<uint32_t> values(static_cast<size_t>(W));
        std::vector<uint16_t> row(static_cast<size_t>(W));
        for (int y = 0; y < H && !error; y++) {
            if (prru_read_line(in, y, values.data()) != 0) {
                error = error_of_last_call(3001);
                break;
            }
            for (int x = 0; x < W; x++) {
                uint16_t v = mapped(values[size_t(x)] & index_mask);
                row[size_t(x)] = v;
                // Markers have no tone level, so they add nothing to the coverage.
                if (v < T)
                    sum += tone[v];
            }
            if (UFX_WriteIndexLine(out, row.data()) != 0) {
                error = error_of_last_call(UFX_ERR_WRITE);
                break;
            }
            if (outd_report_progress(outd, msg_text(199), y, H)) {
                cancelled = true;
                break;
            }
        }
    } else if (!error) {
        std::vector<uint8_t> packed(size_t(W) * 3 + 1024);
        // Runs are cut at W and each word covers at least one pixel, so a line needs no more than
        // W words.
        std::vector<uint16_t> words(size_t(W) + 64);
        const int B = outd.bits, ob = outd.out_bits;
        for (int y = 0; y < H && !error; y++) {
            int len = prru_read_line_packed(in, y, packed.data());
            if (len < 0) {
                error = error_of_last_call(3001);
                break;
            }
            int nw = 0;
            int64_t x = 0, run_length = 0;
            uint16_t run_value = 0;
            // Leaves run_length as it is, so a caller that goes on with the line must set it to 0.
            auto flush = [&] {
                if (run_length <= 0)
                    return;
                if (run_value < T)
                    sum += uint64_t(tone[run_value]) * uint64_t(run_length);
                nw = outd_put_run(words.data(), nw, run_value, run_length, ob);
            };
            for (int i = 0; i + 1 < len && x < W; i += 2) {
                uint16_t w;
                memcpy(&w, &packed[size_t(i)], 2);
                int64_t run = std::min<int64_t>((w >> B) + 1, W - x);
                uint16_t v = mapped(w & index_mask);
                // Neighbouring colours with the same output value are joined: runs of 5 and 9 that
                // both map to 0 become one run of 14.
                if (run_length && v != run_value) {
                    flush();
                    run_length = 0;
                }
                run_value = v;
                run_length += run;
                x += run;
            }
            if (x < W) { // a line that ends early reads as colour 0 to its end
                uint16_t v = mapped(0);
                if (run_length && v != run_value) {
                    flush();
                    run_length = 0;
                }
                run_value = v;
                run_length += W - x;
            }
            flush();
            if (UFX_WriteRLELine(out, words.data(), ob) != 0) {
                error = error_of_last_call(UFX_ERR_WRITE);
                break;
            }
            if (outd_report_progress(outd, msg_text(199), y, H)) {
                cancelled = true;
                break;
            }
        }
    }
    // Two pixels of level 255 in a 2 x 2 image give a sum of 510 and a coverage of 50. After an
    // error or a cancel the sum lacks lines, so the old value stays.
    if (!error && !cancelled && W > 0 && H > 0)
        outd.coverage = double(sum) * 100.0 / (double(W) * double(H)) / 255.0;

    prru_free_tag(&layers, PRRU_TAG_LAYERS, r);
    prru_free_tag(&combo, PRRU_TAG_COMBINATIONS, outd.colours);
    error = close_both(out, in, error, cancelled);
    outd_finish_op(outd, error);
    return cancelled ? 0 : error;
}

// Builds each output row from slices of packed source lines without expanding them. The index
// width stays the same, so whole words can be copied as they are.
int outd_op_step_repeat(OutdRun &outd)
{
    UfxHandle out = outd_open_dest(outd);
    PrruFile *in = out ? outd_open_source(outd, out) : nullptr;
    if (!out || !in) {
        int failure = outd_open_failure(out);
        close_both(out, in, -1, false);
        outd_finish_op(outd, failure);
        return failure;
    }
    int error = 0;
    bool cancelled = false;
    const int Ws = outd.width, Hs = outd.height;
    const int OW = outd.job.out_width, OH = outd.job.out_height;
    const int B = outd.bits;
    PaletteEntry *pal = nullptr;
    // Separations are always run words; the output size must make an image.
    if (outd.raw || OW <= 0 || OH <= 0 || OW > PRRU_MAX_WIDTH || Ws <= 0 || Hs <= 0)
        error = EINVAL;
    else if (prru_read_tag(in, PRRU_TAG_PALETTE, &pal) < outd.colours || !pal)
        error = error_of_last_call(3001);
    if (!error) {
        UfxImageInfo *d = out->info;
        d->width = OW;
        d->height = OH;
        // The repeats are written out as pixels here, so the result carries repeat mode 0.
        d->repeat_mode = 0;
        d->colors = outd.colours;
        d->index_bits = B;
        d->screen_option = outd.screen_option;
        d->dot_size = outd.dot_size;
        d->palette = static_cast<uint8_t *>(UFX_Alloc(size_t(4) * size_t(outd.colours)));
        if (!d->palette)
            error = ENOMEM;
        else {
            for (int i = 0; i < outd.colours; i++) {
                d->palette[4 * i + 1] = pal[i].r;
                d->palette[4 * i + 2] = pal[i].g;
                d->palette[4 * i + 3] = pal[i].b;
            }
            if (UFX_WriteInfo(out) != 0)
                error = error_of_last_call(UFX_ERR_WRITE);
        }
    }
    if (pal)
        prru_free_tag(&pal, PRRU_TAG_PALETTE, outd.colours);

    if (!error) {
        std::vector<uint8_t> packed(size_t(Ws) * 3 + 1024);
        std::vector<uint16_t> line(packed.size() / 2);
        // A slice never has more words than pixels, so OW words already hold a full row.
        std::vector<uint16_t> row(size_t(OW) + size_t(OW / Ws + 2) * 2 + 16);
        int held = -1, words = 0;
        for (int j = 0; j < OH; j++) {
            // Each further row of tiles starts step_x columns later in the source. With Ws = 100
            // and step_x = 30 the second one starts at column 30, and its first slice is at most
            // 70 pixels. A step of -30 becomes column 70.
            int64_t c0 = floor_mod(int64_t(j / Hs) * outd.step_x, Ws);
            int64_t x = 0, len = std::min<int64_t>(Ws - c0, OW);
            int n = 0;
            while (x < OW) {
                // With Hs = 50 and step_y = 20, row 15 at x = 2 * Ws reads source row (40 + 15)
                // mod 50 = 5.
                int f = int(floor_mod(int64_t(x / Ws) * outd.step_y + j, Hs));
                // With step_y = 0 one source line serves the whole output row and is read once.
                if (f != held) {
                    int bytes = prru_read_line_packed(in, f, packed.data());
                    if (bytes < 0) {
                        error = error_of_last_call(3001);
                        break;
                    }
                    words = bytes / 2;
                    memcpy(line.data(), packed.data(), size_t(words) * 2);
                    held = f;
                }
                n += outd_rle_slice(line.data(), words, B, int(c0), int(c0 + len - 1), row.data() + n);
                x += len;
                // Only the first slice may start inside the source line; later ones start at
                // column 0.
                c0 = 0;
                len = std::min<int64_t>(Ws, OW - x);
            }
            // The break above leaves only the inner loop, and a half-filled row must not be
            // written.
            if (error)
                break;
            if (UFX_WriteRLELine(out, row.data(), B) != 0) {
                error = error_of_last_call(UFX_ERR_WRITE);
                break;
            }
            if (outd_report_progress(outd, "step & repeat", j, OH)) {
                cancelled = true;
                break;
            }
        }
    }
    error = close_both(out, in, error, cancelled);
    outd_finish_op(outd, error);
    return cancelled ? 0 : error;
}
