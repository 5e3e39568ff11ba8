// Tags of the container: the image description (pseudo-tag 100) and the
// document tags, written and read in their stored layouts; and the copy.
#include "libs/base/prru_internal.h"
#include "libs/base/bytes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Converts a scaled resolution to a stored 32-bit value without leaving the range of the type:
// zero, negative and NaN input gives 0, and anything from 2147483647 up gives INT32_MAX. Fractions
// in between are cut off, so 1234.5 becomes 1234.
int32_t clamp_i32(double v)
{
    // The test is written as a negated comparison so that NaN, for which v > 0 is false, also ends
    // here. Converting NaN to int32_t further down would be undefined.
    if (!(v > 0))
        return 0;
    return v >= 2147483647.0 ? INT32_MAX : int32_t(v);
}

bool v14(const PrruFile *f) { return f->mode == PRRU_MODE_V14; }
// In these two modes a layer record is cut to 606 bytes and the combination table is entered in
// the directory as single bytes.
bool old_layout(const PrruFile *f) { return f->mode == PRRU_MODE_V2 || f->mode == PRRU_MODE_V12; }

// Writes a block of image-tag data; version 14 stores it scrambled.
int write_image_tag(PrruFile *f, int tag, uint8_t *buf, size_t size)
{
    // The directory entry takes write_pos as the offset of the block, so it has to be added before
    // prru_append puts the data there. The other writers here keep the same order.
    if (prru_add_entry(f, tag, 1, f->write_pos, int(size)) != 0)
        return -1;
    // Scrambling works on the caller's buffer, so buf no longer holds the plain record afterwards.
    // write_info fills it anew before each call.
    prru_scramble(f, buf, size);
    return prru_append(f, buf, size);
}

// Turns a PrruInfo into the four image blocks (header, header2, resolution, options). The values
// go into the in-memory records of f first, then the line buffer is sized, and only then are the
// blocks written from those records. Bad sizes and a failed allocation therefore return before
// anything reaches the file.
int write_info(PrruFile *f, const PrruInfo *in)
{
    // The description can be written once per file. After that the dimensions and colour count are
    // fixed, because later tags take their sizes from them.
    if (f->info_written || !f->pending)
        return prru_fail(EINVAL);
    // Sizes the codec cannot describe are refused rather than stored wrongly.
    if (in->width < 1 || in->width > PRRU_MAX_WIDTH || in->height < 1 || in->colours < 0 ||
        in->colours > PRRU_MAX_COLOURS || (in->index_bits != 0 && (in->index_bits < 6 || in->index_bits > 25)))
        return prru_fail(EINVAL);
    int bits = in->index_bits;
    // With no width given, picks the smallest index width from 6 to 25 whose bits, less the one
    // marker bit, can number every colour. 32 colours fit in 6 bits (2^5 = 32), 33 need 7 (2^6 =
    // 64) and 256 need 9 (2^8 = 256). The loop has no body because the result is the value bits
    // stops at.
    if (bits == 0)
        for (bits = 6; bits < 25 && (int64_t(1) << (bits - 1)) < in->colours; bits++) {
        }
    PrruHeader *h = f->header;
    h->width = in->width;
    h->height = in->height;
    h->pivot_x = in->pivot_x;
    h->pivot_y = in->pivot_y;
    // The 16-bit field holds hundredths, cut off and capped at 65535: 12.345 is stored as 1234,
    // and anything from 655.35 up as 65535. The resolution record below keeps six decimals.
    h->x_resolution = uint16_t(std::min<int32_t>(clamp_i32(in->x_resolution * 100), 0xFFFF));
    // Only the low 16 bits fit here, so 70000 colours are stored as 4464. The full count goes into
    // the resolution record.
    h->colours = uint16_t(in->colours);
    h->index_bits = uint8_t(bits);
    h->marker = in->marker_variant & 7;
    PrruHeader2 *h2 = f->header2;
    h2->repeat_mode = in->repeat_mode;
    h2->repeat_width = in->repeat_width;
    h2->repeat_height = in->repeat_height;
    h2->step_x = in->step_x;
    h2->step_y = in->step_y;
    PrruResolution &r = f->resolution;
    std::memset(&r, 0, sizeof r);
    r.x_resolution = clamp_i32(in->x_resolution * 1e6);
    // Capping at 2147 before scaling keeps the product at 2,147,000,000 or less, which fits an
    // int32_t. The fraction is dropped, so 11.8 is stored as 11,000,000.
    r.y_resolution = clamp_i32(std::trunc(std::min(in->y_resolution, 2147.0)) * 1e6);
    r.image_mode = in->image_mode;
    r.colours = in->colours;
    std::memset(&f->options, 0, sizeof f->options);
    f->options.mix_mode = in->mix_mode;
    // The two 16-bit values are split into bytes by hand, low byte first, so the options record
    // has the same layout in memory on any machine and can be copied to the file as it stands.
    f->options.screen[0] = uint8_t(in->screen_option);
    f->options.screen[1] = uint8_t(in->screen_option >> 8);
    f->options.screen[2] = uint8_t(in->dot_size);
    f->options.screen[3] = uint8_t(in->dot_size >> 8);
    f->colours = in->colours;
    // Rounds up, so a line whose width is not a multiple of PRRU_BLOCK_PIXELS gets one more block
    // for the remainder.
    f->blocks_per_line = uint8_t((in->width + PRRU_BLOCK_PIXELS - 1) / PRRU_BLOCK_PIXELS);
    // A description may be given again after a failed attempt, so a buffer from an earlier call is
    // released first. The new one has three bytes per pixel plus room for 200 more pixels: a width
    // of 1000 gives 3600 bytes.
    free(f->line_buffer);
    f->line_buffer_size = (size_t(in->width) + 200) * 3;
    f->line_buffer = static_cast<uint8_t *>(calloc(f->line_buffer_size, 1));
    if (!f->line_buffer)
        return prru_fail(ENOMEM);

    // One buffer serves all four records in turn. It has the size of the largest, the 64-byte
    // options; the others take 24, 20 and 16 bytes.
    uint8_t buf[PRRU_OPTIONS_SIZE];
    prru_header_write(h, buf);
    if (write_image_tag(f, PRRU_TAG_HEADER, buf, PRRU_HEADER_SIZE) != 0)
        return -1;
    prru_header2_write(h2, buf);
    if (write_image_tag(f, PRRU_TAG_HEADER2, buf, PRRU_HEADER2_SIZE) != 0)
        return -1;
    prru_resolution_write(&r, buf);
    if (write_image_tag(f, PRRU_TAG_RESOLUTION, buf, PRRU_RESOLUTION_SIZE) != 0)
        return -1;
    std::memcpy(buf, &f->options, PRRU_OPTIONS_SIZE);
    if (write_image_tag(f, PRRU_TAG_OPTIONS, buf, PRRU_OPTIONS_SIZE) != 0)
        return -1;
    // Set only once all four blocks are in the file. Until then write_tag refuses every document
    // tag.
    f->info_written = 1;
    return 0;
}

// Source of the single zero byte appended after data of odd length. The padding is not counted in
// the directory entry.
const uint8_t zero_pad[4] = {};

// Writes each variant as a 256-byte record followed at once by its own colour entries. The
// directory entry gives only the number of variants and the record size, so a reader has to walk
// the records in order and use each count to find the next one.
int write_colorways(PrruFile *f, int tag, const Colorway *cw, int count)
{
    // All variants are checked before the directory entry is added, so a bad one in the middle is
    // found before any data of this tag is written.
    for (int i = 0; i < count; i++)
        if (cw[i].count < 0 || (cw[i].count > 0 && !cw[i].entries))
            return prru_fail(EINVAL);
    if (prru_add_entry(f, tag, count, f->write_pos, COLORWAY_SIZE) != 0)
        return -1;
    uint8_t rec[COLORWAY_SIZE];
    for (int i = 0; i < count; i++) {
        colorway_write(&cw[i], rec);
        if (prru_append(f, rec, sizeof rec) != 0)
            return -1;
        for (int j = 0; j < cw[i].count; j++) {
            // color_entry_to_file converts in place, so it is given a copy. Working on the
            // original would leave the caller with scaled integers where it expects floats.
            ColorEntry e = cw[i].entries[j];
            uint8_t raw[COLOR_ENTRY_SIZE];
            color_entry_to_file(&e);
            color_entry_write(&e, raw);
            if (prru_append(f, raw, sizeof raw) != 0)
                return -1;
        }
    }
    return 0;
}

int write_layers(PrruFile *f, const LayerRecord *layers, int count)
{
    // The count is kept in the 8-bit layer_count, so 255 is the highest that can be stored there.
    if (count > 255)
        return prru_fail(EINVAL);
    size_t size = old_layout(f) ? LAYER_RECORD_OLD_SIZE : LAYER_RECORD_SIZE;
    if (prru_add_entry(f, PRRU_TAG_LAYERS, count, f->write_pos, int(size)) != 0)
        return -1;
    uint8_t rec[LAYER_RECORD_SIZE];
    for (int i = 0; i < count; i++) {
        layer_record_write(&layers[i], rec, size);
        if (prru_append(f, rec, size) != 0)
            return -1;
    }
    // write_combinations takes the number of table rows from here, so the layers have to be
    // written before the combinations.
    f->layer_count = uint8_t(count);
    // Version 2 files also carry layer descriptions. They are prepared here from the layers, but
    // are written only when write_combinations has the table to complete them.
    if (f->mode == PRRU_MODE_V2 && prru_build_descs_for_v2(f, layers, count) != 0)
        return -1;
    return 0;
}

int write_combinations(PrruFile *f, const uint8_t *table)
{
    // The table size is not passed in: it is the layer count left by write_layers times the colour
    // count, and the caller's table must hold that many bytes. With no layers or no colours there
    // is nothing to write, which counts as success.
    int64_t layers = f->layer_count;
    int64_t bytes = layers * f->colours;
    if (bytes == 0)
        return 0;
    // Both forms describe the same bytes. For 3 layers and 100 colours the old layouts enter 300
    // elements of 1 byte, the others 100 elements of 3 bytes. Readers therefore compare the
    // product of size and count, not either one alone.
    int r = old_layout(f) ? prru_add_entry(f, PRRU_TAG_COMBINATIONS, bytes, f->write_pos, 1)
                          : prru_add_entry(f, PRRU_TAG_COMBINATIONS, f->colours, f->write_pos, int(layers));
    if (r != 0 || prru_append(f, table, size_t(bytes)) != 0)
        return -1;
    // An odd table gets one byte of padding: 3 layers by 5 colours make 15 bytes, and 16 are
    // written.
    if ((bytes & 1) && prru_append(f, zero_pad, 1) != 0)
        return -1;
    if (f->mode == PRRU_MODE_V2 && f->descs_built)
        return prru_write_descs_v2(f, table);
    return 0;
}

int write_selection(PrruFile *f, const SelectionRecord *s)
{
    // The entry covers the fixed record only. The one byte per colour that follows is found by
    // read_selection at the entry's offset plus its element size.
    if (prru_add_entry(f, PRRU_TAG_SELECTION, 1, f->write_pos, SELECTION_RECORD_SIZE) != 0)
        return -1;
    // Starting from zeros covers two cases: a null selection is written as all 0, and the spare
    // last byte serves as padding. With 5 colours, 16548 + 5 + 1 = 16554 bytes are written; with
    // 4, the spare byte stays out.
    std::vector<uint8_t> buf(SELECTION_RECORD_SIZE + size_t(f->colours) + 1, 0);
    selection_record_write(s, buf.data());
    if (s->selection)
        std::memcpy(buf.data() + SELECTION_RECORD_SIZE, s->selection, size_t(f->colours));
    size_t n = SELECTION_RECORD_SIZE + size_t(f->colours) + (f->colours & 1);
    return prru_append(f, buf.data(), n);
}

int write_groups(PrruFile *f, const SeparationGroup *g, int count)
{
    for (int i = 0; i < count; i++)
        if (g[i].count < 0 || (g[i].count > 0 && !g[i].indices))
            return prru_fail(EINVAL);
    if (prru_add_entry(f, PRRU_TAG_SEPARATIONS, count, f->write_pos, SEPARATION_GROUP_SIZE) != 0)
        return -1;
    // Each group's 12-byte record is followed directly by its indices, 4 bytes each, before the
    // next group starts. As with colourways, the position of a group depends on the counts of
    // those before it.
    for (int i = 0; i < count; i++) {
        uint8_t rec[SEPARATION_GROUP_SIZE];
        separation_group_write(&g[i], rec);
        if (prru_append(f, rec, sizeof rec) != 0)
            return -1;
        std::vector<uint8_t> idx(size_t(g[i].count) * 4);
        for (int j = 0; j < g[i].count; j++)
            put_u32le(&idx[size_t(j) * 4], g[i].indices[j]);
        if (prru_append(f, idx.data(), idx.size()) != 0)
            return -1;
    }
    return 0;
}

int write_layer_descs(PrruFile *f, const PrruLayerDesc *d, int count)
{
    if (prru_add_entry(f, PRRU_TAG_LAYER_DESC, count, f->write_pos, PRRU_LAYER_DESC_SIZE) != 0)
        return -1;
    // The description record has an even size, so the total is odd only when both the colour count
    // and the number of descriptions are odd. In that case every description is padded, not just
    // the last: 3 descriptions with 5 colours take 3 x 2646 bytes, while 2 take 2 x 2645 with no
    // padding. The spacing thus depends on both counts, and a reader has to apply the same rule.
    bool pad = (f->colours & 1) && (count & 1);
    // Zeros written in place of the tone bytes for a description whose tone_bytes pointer is null.
    std::vector<uint8_t> tones(size_t(f->colours) + 1, 0);
    for (int i = 0; i < count; i++) {
        uint8_t rec[PRRU_LAYER_DESC_SIZE];
        layer_desc_write(&d[i], rec);
        if (prru_append(f, rec, sizeof rec) != 0)
            return -1;
        const uint8_t *t = d[i].tone_bytes ? d[i].tone_bytes : tones.data();
        if (prru_append(f, t, size_t(f->colours)) != 0 || (pad && prru_append(f, zero_pad, 1) != 0))
            return -1;
    }
    return 0;
}

} // namespace

namespace {

int write_tag(PrruFile *file, int tag, const void *data, int count)
{
    // The writers below use the colour count and the mode, and the image blocks come first, so
    // nothing else is accepted before the description.
    if (!file->info_written)
        return prru_fail(EINVAL);
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // Taken before anything is appended, so it is the offset at which this tag's data will start.
    int64_t at = file->write_pos;
    int rc;
    switch (tag) {
    case PRRU_TAG_PALETTE:
        rc = prru_add_entry(file, tag, count, at, PALETTE_ENTRY_SIZE);
        return rc ? rc : prru_append(file, bytes, size_t(count) * PALETTE_ENTRY_SIZE);
    case PRRU_TAG_ANNOTATIONS:
        rc = prru_add_entry(file, tag, count, at, ANNOTATION_SIZE);
        return rc ? rc : prru_append(file, bytes, size_t(count) * ANNOTATION_SIZE);
    case PRRU_TAG_OUTLINE: {
        if (prru_add_entry(file, tag, count, at, 8) != 0)
            return -1;
        const PrruPoint *p = static_cast<const PrruPoint *>(data);
        // Points are converted to explicit little-endian pairs, x then y, 8 bytes each, rather
        // than copied from memory, so the file does not depend on the machine's byte order.
        std::vector<uint8_t> buf(size_t(count) * 8);
        for (int i = 0; i < count; i++) {
            put_u32le(&buf[size_t(i) * 8], uint32_t(p[i].x));
            put_u32le(&buf[size_t(i) * 8 + 4], uint32_t(p[i].y));
        }
        return prru_append(file, buf.data(), buf.size());
    }
    case PRRU_TAG_LAYER_DESC:
        return write_layer_descs(file, static_cast<const PrruLayerDesc *>(data), count);
    case PRRU_TAG_BYTES:
        if (prru_add_entry(file, tag, count, at, 1) != 0 || prru_append(file, bytes, size_t(count)) != 0)
            return -1;
        return (count & 1) ? prru_append(file, zero_pad, 1) : 0;
    case PRRU_TAG_LAYERS:
        return write_layers(file, static_cast<const LayerRecord *>(data), count);
    case PRRU_TAG_COLORWAYS:
        return write_colorways(file, tag, static_cast<const Colorway *>(data), count);
    case PRRU_TAG_COMBINATIONS:
        return write_combinations(file, bytes);
    case PRRU_TAG_SELECTION:
        return write_selection(file, static_cast<const SelectionRecord *>(data));
    case PRRU_TAG_OUTPUT:
        // Version 2 files get no output settings. Dropping them returns 0, since an error here
        // would make prru_write_tag spoil the whole file.
        if (file->mode == PRRU_MODE_V2)
            return 0;
        rc = prru_add_entry(file, tag, 1, at, OUTPUT_SETTINGS_SIZE);
        return rc ? rc : prru_append(file, bytes, OUTPUT_SETTINGS_SIZE);
    case PRRU_TAG_SEPARATIONS:
        // Separation groups and their colourways are stored only in version 14; in other modes
        // they are left out and the call still succeeds.
        return v14(file) ? write_groups(file, static_cast<const SeparationGroup *>(data), count) : 0;
    case PRRU_TAG_GROUP_COLORWAYS:
        return v14(file) ? write_colorways(file, tag, static_cast<const Colorway *>(data), count) : 0;
    default:
        return 0;
    }
}

} // namespace

// A document tag refused or written in part spoils the file: it is never finished
// (prru_close fails). A refused image description writes nothing and may be given again.
int prru_write_tag(PrruFile *file, int tag, const void *data, int count)
{
    if (!file || !file->writing)
        return prru_fail(EINVAL);
    // No data or no elements counts as success and writes nothing. This is tested before the
    // failed mark, so an empty tag returns 0 even on a spoiled file.
    if (!data || count <= 0)
        return 0;
    if (file->failed)
        return prru_fail(EINVAL);
    // The description returns directly, past the code below that marks the file as failed, which
    // is what lets a refused one be given again.
    if (tag == PRRU_TAG_INFO)
        return write_info(file, static_cast<const PrruInfo *>(data));
    if (write_tag(file, tag, data, count) == 0)
        return 0;
    int err = errno;
    file->failed = 1;
    return prru_fail(err);
}

// ---- reading ----

namespace {

// Reads n elements of the entry's size into out (out_size bytes each, zeroed
// beforehand), taking min(element size, out_size) bytes of each.
int read_elements(PrruFile *f, const PrruTagEntry *e, int64_t n, size_t out_size, uint8_t *out, int swap_kind)
{
    size_t el = e->size;
    // An element size of 0 has to be refused before the division that works out the chunk length.
    // The span check covers all n elements at their stored size.
    if (el == 0 || !prru_span_ok(f, e->offset, n * int64_t(el)))
        return prru_fail(PRRU_ERR_FORMAT);
    // Copies only what both sides have. A shorter stored element leaves the rest of its slot at
    // the caller's zeros, and the extra bytes of a longer one are skipped.
    size_t take = std::min(el, out_size);
    // Reads in pieces of up to 64 KB, so a large table needs no second buffer of its full size.
    // Elements of 4 bytes are read 16384 at a time.
    const size_t chunk = std::max<size_t>(1, 65536 / el);
    std::vector<uint8_t> buf(std::min<size_t>(size_t(n), chunk) * el);
    for (int64_t i = 0; i < n;) {
        size_t m = size_t(std::min<int64_t>(n - i, int64_t(chunk)));
        if (prru_read_at(f, e->offset + i * int64_t(el), buf.data(), m * el) != 0)
            return -1;
        for (size_t k = 0; k < m; k++)
            std::memcpy(out + (size_t(i) + k) * out_size, buf.data() + k * el, take);
        i += int64_t(m);
    }
    // Swapping waits until the elements stand back to back in out, as prru_swap_record expects. A
    // kind of -1 means byte data, or values that the caller swaps itself.
    if (f->swapped && swap_kind >= 0)
        prru_swap_record(swap_kind, out, int(n));
    return 0;
}

void info_from_headers(const PrruFile *f, PrruInfo *info)
{
    std::memset(info, 0, sizeof *info);
    const PrruHeader *h = f->header;
    info->width = h->width;
    info->height = h->height;
    info->repeat_width = f->header2->repeat_width;
    info->repeat_height = f->header2->repeat_height;
    info->step_x = f->header2->step_x;
    info->step_y = f->header2->step_y;
    info->pivot_x = h->pivot_x;
    info->pivot_y = h->pivot_y;
    // Taken from the file state, not from the header, whose field holds only the low 16 bits of
    // the count.
    info->colours = f->colours;
    // The finer value from the resolution record wins. Where that is 0, the header's hundredths
    // are used, so a stored 1234 gives 12.34. A result below 1 is replaced by 10.
    double x = f->resolution.x_resolution != 0 ? f->resolution.x_resolution / 1e6 : h->x_resolution / 100.0;
    info->x_resolution = x < 1.0 ? 10.0 : x;
    info->y_resolution = f->resolution.y_resolution == 0 ? 0.0 : 1.0;
    info->index_bits = h->index_bits;
    info->marker_variant = h->marker & 7;
    info->repeat_mode = uint8_t(f->header2->repeat_mode);
    info->image_mode = f->resolution.image_mode;
    info->mix_mode = f->options.mix_mode;
    info->screen_option = uint16_t(f->options.screen[0] | f->options.screen[1] << 8);
    info->dot_size = uint16_t(f->options.screen[2] | f->options.screen[3] << 8);
}

template <class T> T *alloc_zero(int64_t n)
{
    // Counts come from file contents, so negative ones and those whose byte size would pass half
    // the address space are refused before calloc.
    if (n < 0 || uint64_t(n) > SIZE_MAX / sizeof(T) / 2)
        return nullptr;
    // A count of 0 still allocates one element, so callers can treat a null result as a failure.
    // The memory comes from calloc because prru_free_tag releases it with free.
    return static_cast<T *>(calloc(size_t(n) ? size_t(n) : 1, sizeof(T)));
}

} // namespace

int prru_read_colorways_at(PrruFile *f, const PrruTagEntry *e, Colorway **out);

// Reads the layout that write_colorways produces. The position p moves through the file record by
// record, because the length of each variant is known only after its count has been read. Returns
// the number of variants and hands the array, with an entries block for each, to the caller, who
// releases it through prru_free_tag.
int prru_read_colorways_at(PrruFile *f, const PrruTagEntry *e, Colorway **out)
{
    int32_t count = prru_entry_count(e);
    // Covers only the fixed records. The colour entries between them are checked one variant at a
    // time, once their count is known.
    if (e->size == 0 || !prru_span_ok(f, e->offset, int64_t(count) * e->size))
        return prru_fail(PRRU_ERR_FORMAT);
    Colorway *cw = alloc_zero<Colorway>(count);
    if (!cw)
        return prru_fail(ENOMEM);
    int64_t p = e->offset;
    size_t take = std::min<size_t>(e->size, COLORWAY_SIZE);
    std::vector<uint8_t> raw;
    for (int32_t i = 0; i < count; i++) {
        uint8_t rec[COLORWAY_SIZE] = {};
        if (prru_read_at(f, p, rec, take) != 0)
            goto fail;
        // The count has to be in little-endian order before colorway_read takes it out, since it
        // decides how much is read next.
        if (f->swapped)
            prru_swap_record(PRRU_SWAP_COLORWAY, rec, 1);
        colorway_read(rec, &cw[i]);
        // Steps by the stored record size, which may differ from the 256 bytes used in memory.
        p += e->size;
        if (cw[i].count < 0 || !prru_span_ok(f, p, int64_t(cw[i].count) * COLOR_ENTRY_SIZE)) {
            errno = PRRU_ERR_FORMAT;
            cw[i].count = 0;
            goto fail;
        }
        cw[i].entries = alloc_zero<ColorEntry>(cw[i].count);
        raw.resize(size_t(cw[i].count) * COLOR_ENTRY_SIZE);
        if (!cw[i].entries || prru_read_at(f, p, raw.data(), raw.size()) != 0) {
            if (!cw[i].entries)
                errno = ENOMEM;
            goto fail;
        }
        if (f->swapped)
            prru_swap_record(PRRU_SWAP_COLOR_ENTRY, raw.data(), cw[i].count);
        for (int j = 0; j < cw[i].count; j++) {
            color_entry_read(&raw[size_t(j) * COLOR_ENTRY_SIZE], &cw[i].entries[j]);
            color_entry_from_file(&cw[i].entries[j]);
        }
        p += int64_t(raw.size());
    }
    *out = cw;
    return count;
// The array started as zeros, so variants not yet reached have null entries and the full count can
// be passed to prru_free_tag. The error code is saved first because the cleanup may change errno.
fail:
    int err = errno;
    void *v = cw;
    prru_free_tag(&v, PRRU_TAG_COLORWAYS, count);
    return prru_fail(err);
}

// Returns 1 when the tag is stored and 0 when it is not, but in both cases hands out a record with
// one selection byte per colour, all zero when absent. The caller has to free it even after a
// result of 0.
static int read_selection(PrruFile *f, SelectionRecord **out)
{
    SelectionRecord *s = alloc_zero<SelectionRecord>(1);
    uint8_t *sel = alloc_zero<uint8_t>(f->colours);
    if (!s || !sel) {
        free(s);
        free(sel);
        return prru_fail(ENOMEM);
    }
    const PrruTagEntry *e = prru_find_tag(f, PRRU_TAG_SELECTION);
    int rc = 0;
    if (e && prru_entry_count(e) > 0) {
        std::vector<uint8_t> raw(SELECTION_RECORD_SIZE, 0);
        size_t take = std::min<size_t>(e->size, SELECTION_RECORD_SIZE);
        if (prru_read_at(f, e->offset, raw.data(), take) != 0 ||
            prru_read_at(f, int64_t(e->offset) + e->size, sel, size_t(f->colours)) != 0) {
            int err = errno;
            free(s);
            free(sel);
            return prru_fail(err);
        }
        if (f->swapped)
            prru_swap_record(PRRU_SWAP_SELECTION, raw.data(), 1);
        selection_record_read(raw.data(), s);
        rc = 1;
    }
    s->selection = sel;
    *out = s;
    return rc;
}

static int read_groups(PrruFile *f, const PrruTagEntry *e, SeparationGroup **out)
{
    int32_t count = prru_entry_count(e);
    if (e->size == 0 || !prru_span_ok(f, e->offset, int64_t(count) * e->size))
        return prru_fail(PRRU_ERR_FORMAT);
    SeparationGroup *g = alloc_zero<SeparationGroup>(count);
    if (!g)
        return prru_fail(ENOMEM);
    int64_t p = e->offset;
    for (int32_t i = 0; i < count; i++) {
        uint8_t rec[SEPARATION_GROUP_SIZE] = {};
        if (prru_read_at(f, p, rec, std::min<size_t>(e->size, sizeof rec)) != 0)
            goto fail;
        // Only the first two words, colour and count, are file data. The third is the slot of the
        // memory pointer and is ignored.
        if (f->swapped)
            prru_swap32(rec, 2);
        separation_group_read(rec, &g[i]);
        p += e->size;
        // A group lists palette indices: never more than there are colours.
        if (g[i].count < 0 || g[i].count > f->colours) {
            // Resetting the count keeps the group consistent for the cleanup below, since its
            // indices were never allocated.
            g[i].count = 0;
            errno = PRRU_ERR_FORMAT;
            goto fail;
        }
        g[i].indices = alloc_zero<uint32_t>(g[i].count);
        if (!g[i].indices) {
            errno = ENOMEM;
            goto fail;
        }
        if (prru_read_at(f, p, g[i].indices, size_t(g[i].count) * 4) != 0)
            goto fail;
        if (f->swapped)
            prru_swap32(g[i].indices, size_t(g[i].count));
        p += int64_t(g[i].count) * 4;
    }
    *out = g;
    return count;
fail:
    int err = errno;
    void *v = g;
    prru_free_tag(&v, PRRU_TAG_SEPARATIONS, count);
    return prru_fail(err);
}

// The combination table (layers x colours bytes) into buf of `capacity` bytes.
static int read_combinations(PrruFile *f, uint8_t *buf, size_t capacity)
{
    // Depends on layer_count, which reading the layers tag sets, so callers should read the layers
    // first, as prru_copy does.
    int64_t need = int64_t(f->layer_count) * f->colours;
    const PrruTagEntry *e = prru_find_tag(f, PRRU_TAG_COMBINATIONS);
    if (!e) {
        // Served from the layer descriptions when they were read.
        if (!f->combination_table)
            return 0;
        // Without a stored table the number of rows is that of the layer descriptions, so the
        // layer count is set to match and the size worked out again.
        f->layer_count = uint8_t(f->layer_desc_count);
        need = int64_t(f->layer_count) * f->colours;
        std::memcpy(buf, f->combination_table, size_t(std::min<int64_t>(need, int64_t(capacity))));
        return 1;
    }
    if (need == 0)
        return 0;
    // Compares total bytes because the two stored forms divide them differently between element
    // size and count.
    if (int64_t(e->size) * prru_entry_count(e) < need)
        return prru_fail(PRRU_ERR_FORMAT);
    if (prru_read_at(f, e->offset, buf, size_t(std::min<int64_t>(need, int64_t(capacity)))) != 0)
        return -1;
    return f->colours;
}

// Returns the number of elements with a newly allocated block in *out, 0 when the tag is absent,
// or the result of prru_fail on error. The block belongs to the caller, who passes it to
// prru_free_tag with the same tag and count.
int prru_read_tag(PrruFile *file, int tag, void **out)
{
    if (!file || !out || file->writing)
        return prru_fail(EINVAL);
    *out = nullptr;
    const PrruTagEntry *e = prru_find_tag(file, tag);
    int32_t count = e ? prru_entry_count(e) : 0;
    switch (tag) {
    case PRRU_TAG_INFO: {
        PrruInfo *info = alloc_zero<PrruInfo>(1);
        if (!info)
            return prru_fail(ENOMEM);
        info_from_headers(file, info);
        *out = info;
        return 1;
    }
    case PRRU_TAG_HEADER:
    case PRRU_TAG_HEADER2:
    case PRRU_TAG_RESOLUTION:
    case PRRU_TAG_OPTIONS: {
        const void *src = tag == PRRU_TAG_HEADER    ? static_cast<const void *>(file->header)
                          : tag == PRRU_TAG_HEADER2 ? static_cast<const void *>(file->header2)
                          : tag == PRRU_TAG_RESOLUTION ? static_cast<const void *>(&file->resolution)
                                                       : static_cast<const void *>(&file->options);
        size_t size = tag == PRRU_TAG_HEADER ? sizeof(PrruHeader)
                      : tag == PRRU_TAG_HEADER2 ? sizeof(PrruHeader2)
                      : tag == PRRU_TAG_RESOLUTION ? sizeof(PrruResolution) : sizeof(PrruOptions);
        // The header and header2 are handed out from the file state even without a directory
        // entry. The test relies on the resolution and options tags having higher numbers than
        // these two.
        if (!e && tag > PRRU_TAG_HEADER2)
            return 0;
        void *p = malloc(size);
        if (!p)
            return prru_fail(ENOMEM);
        std::memcpy(p, src, size);
        *out = p;
        return 1;
    }
    case PRRU_TAG_PALETTE: {
        if (!e)
            return 0;
        // Every colour in use needs its entry.
        if (count < file->colours || !prru_span_ok(file, e->offset, int64_t(file->colours) * e->size))
            return prru_fail(PRRU_ERR_FORMAT);
        PaletteEntry *pal = alloc_zero<PaletteEntry>(file->colours);
        if (!pal)
            return prru_fail(ENOMEM);
        int r = file->mode <= PRRU_MODE_V6 ? prru_old_palette(file, e, pal, file->colours)
                                          : read_elements(file, e, file->colours, 4, reinterpret_cast<uint8_t *>(pal), -1);
        if (r != 0) {
            free(pal);
            return -1;
        }
        *out = pal;
        // Returns the number of colours in use, which may be less than the entry's count; surplus
        // stored entries are not read.
        return file->colours;
    }
    case PRRU_TAG_ANNOTATIONS:
    case PRRU_TAG_OUTLINE:
    case PRRU_TAG_BYTES:
    case PRRU_TAG_BLOCK_LENGTHS:
    case PRRU_TAG_LINE_OFFSETS:
    case PRRU_TAG_OUTPUT: {
        if ((tag == PRRU_TAG_BLOCK_LENGTHS || tag == PRRU_TAG_LINE_OFFSETS) && file->mode == PRRU_MODE_V1)
            return prru_fail(PRRU_ERR_FORMAT);
        if (!e || count == 0)
            return 0;
        size_t size = tag == PRRU_TAG_ANNOTATIONS ? ANNOTATION_SIZE
                      : tag == PRRU_TAG_OUTLINE   ? 8
                      : tag == PRRU_TAG_BYTES     ? 1
                      : tag == PRRU_TAG_BLOCK_LENGTHS ? 2
                      : tag == PRRU_TAG_LINE_OFFSETS  ? 4 : OUTPUT_SETTINGS_SIZE;
        int kind = tag == PRRU_TAG_OUTLINE ? PRRU_SWAP_POINT : tag == PRRU_TAG_LINE_OFFSETS ? PRRU_SWAP_U32 : -1;
        // There is one settings record per file, so a larger count in the entry is ignored.
        if (tag == PRRU_TAG_OUTPUT)
            count = 1;
        if (!prru_span_ok(file, e->offset, int64_t(count) * e->size))
            return prru_fail(PRRU_ERR_FORMAT);
        uint8_t *p = alloc_zero<uint8_t>(int64_t(count) * int64_t(size));
        if (!p)
            return prru_fail(ENOMEM);
        if (read_elements(file, e, count, size, p, kind) != 0) {
            free(p);
            return -1;
        }
        // The swap kinds include one for 32-bit values but none for plain 16-bit ones, so the
        // block lengths are read with kind -1 and turned here.
        if (tag == PRRU_TAG_BLOCK_LENGTHS && file->swapped)
            prru_swap16(p, size_t(count));
        *out = p;
        return count;
    }
    case PRRU_TAG_LAYERS: {
        // Files without layer records have them built from their layer descriptions.
        if (!e)
            return prru_layers_from_descs(file, reinterpret_cast<LayerRecord **>(out));
        if (count > 255)
            return prru_fail(PRRU_ERR_FORMAT);
        if (e->size == 0 || !prru_span_ok(file, e->offset, int64_t(count) * e->size))
            return prru_fail(PRRU_ERR_FORMAT);
        LayerRecord *layers = alloc_zero<LayerRecord>(count + 1);
        std::vector<uint8_t> raw(LAYER_RECORD_SIZE);
        if (!layers)
            return prru_fail(ENOMEM);
        for (int32_t i = 0; i < count; i++) {
            // Cleared for each layer because a stored record may be shorter than 902 bytes. The
            // missing end then reads as zeros instead of keeping bytes of the layer before.
            std::fill(raw.begin(), raw.end(), 0);
            if (prru_read_at(file, e->offset + int64_t(i) * e->size, raw.data(),
                             std::min<size_t>(e->size, LAYER_RECORD_SIZE)) != 0) {
                free(layers);
                return -1;
            }
            if (file->swapped)
                prru_swap_record(PRRU_SWAP_LAYER, raw.data(), 1);
            layer_record_read(raw.data(), LAYER_RECORD_SIZE, &layers[i]);
        }
        file->layer_count = uint8_t(count);
        *out = layers;
        return count;
    }
    case PRRU_TAG_COLORWAYS:
        if (!e)
            return prru_read_old_colorways(file, reinterpret_cast<Colorway **>(out));
        return prru_read_colorways_at(file, e, reinterpret_cast<Colorway **>(out));
    case PRRU_TAG_GROUP_COLORWAYS:
        return e ? prru_read_colorways_at(file, e, reinterpret_cast<Colorway **>(out)) : 0;
    case PRRU_TAG_OLD_COLORWAYS:
        return prru_read_old_colorways(file, reinterpret_cast<Colorway **>(out));
    case PRRU_TAG_COMBINATIONS: {
        // read_combinations makes the same change of the layer count, but it has to happen here
        // first: the table is allocated from this product, and a stale count would give it the
        // wrong size.
        if (!e && file->combination_table)
            file->layer_count = uint8_t(file->layer_desc_count);
        int64_t need = int64_t(file->layer_count) * file->colours;
        if (e && (int64_t(e->size) * prru_entry_count(e) < need || !prru_span_ok(file, e->offset, need)))
            return prru_fail(PRRU_ERR_FORMAT);
        uint8_t *t = alloc_zero<uint8_t>(need);
        if (!t)
            return prru_fail(ENOMEM);
        int r = read_combinations(file, t, size_t(need));
        // On 0 the unused table is released and *out stays null. Otherwise the colour count is
        // returned, also where read_combinations reports a table from the descriptions as 1.
        if (r <= 0) {
            free(t);
            return r;
        }
        *out = t;
        return file->colours;
    }
    case PRRU_TAG_SELECTION:
        return read_selection(file, reinterpret_cast<SelectionRecord **>(out));
    case PRRU_TAG_SEPARATIONS:
        return e ? read_groups(file, e, reinterpret_cast<SeparationGroup **>(out)) : 0;
    case PRRU_TAG_LAYER_DESC:
        return prru_copy_layer_descs(file, reinterpret_cast<PrruLayerDesc **>(out));
    default:
        return 0;
    }
}

// Fills a buffer of the caller instead of allocating one. The return value is the stored element
// count even when the capacity held fewer, so a caller can see that its result was cut short.
int prru_get_tag(PrruFile *file, int tag, void *buffer, size_t capacity)
{
    if (!file || file->writing)
        return prru_fail(EINVAL);
    const PrruTagEntry *e = prru_find_tag(file, tag);
    // Handled before the test for a missing entry, since the table can also come from the layer
    // descriptions.
    if (tag == PRRU_TAG_COMBINATIONS)
        return buffer ? read_combinations(file, static_cast<uint8_t *>(buffer), capacity) : prru_fail(EINVAL);
    if ((tag == PRRU_TAG_BLOCK_LENGTHS || tag == PRRU_TAG_LINE_OFFSETS) && file->mode == PRRU_MODE_V1)
        return prru_fail(PRRU_ERR_FORMAT);
    if (!e)
        return 0;
    int32_t count = prru_entry_count(e);
    size_t size;
    switch (tag) {
    case PRRU_TAG_PALETTE: size = 4; break;
    case PRRU_TAG_BYTES: size = 1; break;
    case PRRU_TAG_BLOCK_LENGTHS: size = 2; break;
    case PRRU_TAG_LINE_OFFSETS: size = 4; break;
    default:
        // For other tags nothing is copied and the buffer is not used: the file is placed at the
        // start of the data, with position kept in step, for the caller to read on from.
        if (fseeko(file->file, e->offset, SEEK_SET) != 0)
            return -1;
        file->position = e->offset;
        return count;
    }
    if (!buffer)
        return prru_fail(EINVAL);
    // Only whole elements are delivered: a capacity of 10 bytes takes two of the 4-byte elements.
    int64_t n = std::min<int64_t>(count, int64_t(capacity / size));
    uint8_t *out = static_cast<uint8_t *>(buffer);
    std::memset(out, 0, size_t(n) * size);
    int r = tag == PRRU_TAG_PALETTE && file->mode <= PRRU_MODE_V6
                ? prru_old_palette(file, e, reinterpret_cast<PaletteEntry *>(out), int32_t(n))
                : read_elements(file, e, n, size, out, -1);
    if (r != 0)
        return -1;
    if (file->swapped) {
        if (tag == PRRU_TAG_BLOCK_LENGTHS)
            prru_swap16(out, size_t(n));
        else if (tag == PRRU_TAG_LINE_OFFSETS)
            prru_swap32(out, size_t(n));
    }
    return count;
}

// Releases what prru_read_tag handed out, inner arrays first, then the block, and sets the pointer
// to null so a second call does nothing. The count must be the one the read returned, because it
// tells how many inner arrays there are.
void prru_free_tag(void **data, int tag, int count)
{
    if (!data || !*data)
        return;
    switch (tag) {
    case PRRU_TAG_LAYER_DESC: {
        // Read results carry one spare record after the last.
        PrruLayerDesc *d = static_cast<PrruLayerDesc *>(*data);
        for (int i = 0; i <= count; i++)
            free(d[i].tone_bytes);
        break;
    }
    case PRRU_TAG_OLD_COLORWAYS:
    case PRRU_TAG_COLORWAYS:
    case PRRU_TAG_GROUP_COLORWAYS: {
        Colorway *c = static_cast<Colorway *>(*data);
        for (int i = 0; i < count; i++)
            free(c[i].entries);
        break;
    }
    case PRRU_TAG_SELECTION:
        // One record, also when the tag was absent and the count was 0.
        free(static_cast<SelectionRecord *>(*data)->selection);
        break;
    case PRRU_TAG_SEPARATIONS: {
        SeparationGroup *g = static_cast<SeparationGroup *>(*data);
        for (int i = 0; i < count; i++)
            free(g[i].indices);
        break;
    }
    default:
        break;
    }
    free(*data);
    *data = nullptr;
}

// ---- copy ----

int prru_copy(const char *from, const char *to, int (*progress)(int line, int height))
{
    // Copies the tags first and then the image block by block, passing the block bytes on as they
    // were read. Returns 0 or an error code, unlike the functions above, which report through
    // errno.
    PrruFile *src = prru_open(from, "r");
    if (!src)
        return errno ? errno : PRRU_ERR_HEADER;
    PrruFile *dst = prru_open(to, "w");
    if (!dst) {
        int err = errno ? errno : EIO;
        prru_close(src);
        return err;
    }
    // The order matters. The description has to come first because write_tag refuses the rest
    // without it, and the layers come before the combinations because both reading and writing the
    // table use the layer count they set.
    static const int tags[] = {PRRU_TAG_INFO, PRRU_TAG_PALETTE, PRRU_TAG_ANNOTATIONS, PRRU_TAG_OUTLINE,
                               PRRU_TAG_BYTES, PRRU_TAG_LAYERS, PRRU_TAG_COLORWAYS, PRRU_TAG_COMBINATIONS,
                               PRRU_TAG_SELECTION, PRRU_TAG_OUTPUT, PRRU_TAG_SEPARATIONS, PRRU_TAG_GROUP_COLORWAYS};
    int err = 0;
    uint16_t *lengths = nullptr;
    std::vector<uint8_t> block(PRRU_MAX_BLOCK_BYTES);
    for (int tag : tags) {
        void *data = nullptr;
        int n = prru_read_tag(src, tag, &data);
        if (n < 0 || (n > 0 && prru_write_tag(dst, tag, data, n) != 0))
            err = errno ? errno : PRRU_ERR_FORMAT;
        // Runs whatever n is: an absent selection returns 0 but still hands out a record, and
        // after a failed read data is null and the call does nothing.
        prru_free_tag(&data, tag, n);
        if (err)
            goto done;
    }
    {
        int height = src->header->height;
        int bpl = src->blocks_per_line;
        if (src->mode != PRRU_MODE_V1) {
            void *p = nullptr;
            int n = prru_read_tag(src, PRRU_TAG_BLOCK_LENGTHS, &p);
            lengths = static_cast<uint16_t *>(p);
            // Every block needs a length: 4 blocks per line and 100 lines take at least 400. A
            // failed read gives a negative n and ends here too.
            if (n < int64_t(bpl) * height) {
                err = n < 0 && errno ? errno : PRRU_ERR_FORMAT;
                goto done;
            }
        }
        for (int y = 0; y < height; y++) {
            for (int k = 0; k < bpl; k++) {
                // Version 1 has no table of lengths, so the largest block size is asked for and
                // the length returned is accepted. With a table, any other length than the stored
                // one ends the copy.
                int want = lengths ? lengths[size_t(y) * bpl + k] : PRRU_MAX_BLOCK_BYTES;
                int len = prru_read_block(src, block.data(), want);
                if (len <= 0 || (lengths && len != want) || prru_write_block(dst, block.data(), len) != 0) {
                    err = errno ? errno : PRRU_ERR_FORMAT;
                    goto done;
                }
            }
            // A stopped copy leaves no partial target behind.
            if (progress && progress(y + 1, height) == 0) {
                err = PRRU_ERR_CANCELLED;
                goto done;
            }
        }
    }
// Every way out after both files are open passes here. lengths is still null if the tags failed or
// the source is version 1, and free accepts that.
done:
    free(lengths);
    prru_close(src);
    if (err) {
        prru_close(dst);
        return err;
    }
    // Closing can still fail after all blocks were written, so the copy counts as successful only
    // once this returns 0.
    if (prru_close(dst) != 0)
        return errno ? errno : EIO;
    return 0;
}
