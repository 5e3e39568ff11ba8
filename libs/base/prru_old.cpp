// Designs of earlier generations: versions 1, 6, 7 and 8 with fixed headers,
// the version-1 line layout, and the older records (tag 7 layer descriptions,
// tag 9 colourways) turned into the current ones. Also the layer descriptions
// that version-2 files carry for older readers.
#include "libs/base/prru_internal.h"
#include "libs/base/bytes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Appends an entry to the in-memory directory, so that prru_find_tag can serve old files too.
// Count and tag share one 32-bit word with the count in the upper 24 bits: 3 records of tag 7 give
// 0x307. Counts above 0xFFFFFF and offsets outside the int32 range are refused, as they would not
// fit their fields.
int add_entry(PrruFile *f, int tag, int64_t count, int64_t offset, int size)
{
    if (f->entry_count >= PRRU_MAX_ENTRIES || count < 0 || count > 0xFFFFFF || offset < 0 || offset > INT32_MAX)
        return prru_fail(PRRU_ERR_FORMAT);
    PrruTagEntry &e = f->directory[f->entry_count++];
    e.tag_count = uint32_t(count) << 8 | uint32_t(tag);
    e.offset = int32_t(offset);
    e.size = uint16_t(size);
    e.zero = 0;
    return 0;
}

// Later entries move down one place, so pointers to them name different records afterwards. The
// index comes from pointer subtraction, hence e must point into f->directory.
void drop_entry(PrruFile *f, const PrruTagEntry *e)
{
    int i = int(e - f->directory);
    std::memmove(&f->directory[i], &f->directory[i + 1], sizeof(PrruTagEntry) * size_t(f->entry_count - i - 1));
    f->entry_count--;
}

} // namespace

// Version-1 fields are first copied into the version-6 struct, so one path serves both layouts.
// From there p walks through the file region by region. The old headers store sizes rather than
// offsets, so each size must be added in file order; the position reached at the end is where the
// pixel data starts.
int prru_read_old_header(PrruFile *f, int version, const uint8_t head[8])
{
    // Zeroed because version 1 fills only part of it: its region sizes stay 0, and the matching
    // steps below add nothing to p.
    PrruHeaderV6 h6 = {};
    int64_t p;
    int further_blocks = 0, has_block576 = 0;
    if (version == 1) {
        uint8_t raw[PRRU_HEADER_V1_SIZE];
        if (prru_read_at(f, 8, raw, sizeof raw) != 0)
            return -1;
        if (f->swapped)
            prru_swap_record(PRRU_SWAP_HEADER_V1, raw, 1);
        PrruHeaderV1 h1;
        prru_header_v1_read(raw, &h1);
        // Kept in hundredths: 10.0 becomes 1000, and large values are held at 65535. Infinite, NaN
        // and negative values become 0. The tests precede the cast because converting an
        // out-of-range double to an integer is undefined.
        double res = std::isfinite(h1.resolution) ? h1.resolution * 100 : 0;
        h6.resolution = uint16_t(res <= 0 ? 0 : res >= 65535 ? 65535 : res);
        h6.width = h1.width;
        h6.height = h1.height;
        h6.pivot_x = h1.pivot_x;
        h6.pivot_y = h1.pivot_y;
        h6.repeat_mode = h1.repeat_mode;
        h6.repeat_width = h1.repeat_width;
        h6.repeat_height = h1.repeat_height;
        h6.step_x = h1.step_x;
        h6.step_y = h1.step_y;
        h6.colours = h1.colours;
        h6.annotations = h1.annotations;
        further_blocks = h1.palette_blocks;
        has_block576 = h1.has_block576;
        p = 8 + PRRU_HEADER_V1_SIZE;
    } else {
        uint8_t raw[PRRU_HEADER_V6_SIZE];
        if (prru_read_at(f, 8, raw, sizeof raw) != 0)
            return -1;
        if (f->swapped)
            prru_swap_record(PRRU_SWAP_HEADER_V6, raw, 1);
        prru_header_v6_read(raw, &h6);
        p = 8 + PRRU_HEADER_V6_SIZE;
    }
    f->mode = version == 1 ? PRRU_MODE_V1 : PRRU_MODE_V6;
    PrruHeader *h = f->header;
    h->width = h6.width;
    h->height = h6.height;
    h->pivot_x = h6.pivot_x;
    h->pivot_y = h6.pivot_y;
    h->x_resolution = h6.resolution;
    h->colours = h6.colours;
    // Versions 1, 6 and 7 imply 8, 9 and 12 bits. Otherwise the number comes from the file's first
    // eight bytes, held at 255 to fit its field.
    h->index_bits = uint8_t(version == 1 ? 8 : version == 6 ? 9 : version == 7 ? 12 : std::min<int>(get_u16le(head + 6), 255));
    h->marker = h6.marker & 7;
    f->header2->repeat_mode = h6.repeat_mode;
    f->header2->repeat_width = h6.repeat_width;
    f->header2->repeat_height = h6.repeat_height;
    f->header2->step_x = h6.step_x;
    f->header2->step_y = h6.step_y;
    std::memset(&f->resolution, 0, sizeof f->resolution);
    int64_t colours = h6.colours;

    // The two header structs are already filled in, so their entries carry offset 0 instead of a
    // place in the file.
    if (add_entry(f, PRRU_TAG_HEADER, 1, 0, PRRU_HEADER_SIZE) != 0 ||
        add_entry(f, PRRU_TAG_HEADER2, 1, 0, PRRU_HEADER2_SIZE) != 0 ||
        add_entry(f, PRRU_TAG_PALETTE, colours, p, 48) != 0)
        return -1;
    // The palette entry covers only the header's colours, yet p must also pass the further blocks
    // of 1024 records. With 200 colours and one such block it moves (200 + 1024) * 48 = 58752
    // bytes.
    p += (colours + 1024 * int64_t(further_blocks)) * 48;
    if (h6.annotations) {
        if (add_entry(f, PRRU_TAG_ANNOTATIONS, h6.annotations, p, ANNOTATION_SIZE) != 0)
            return -1;
        p += int64_t(h6.annotations) * ANNOTATION_SIZE;
    }
    // Version 1 takes its marker from this optional block; without it the marker stays 0. Skipping
    // the 576 bytes must depend on the flag, or data_start would be wrong.
    if (version == 1 && has_block576) {
        uint8_t b[4];
        if (prru_read_at(f, p, b, 4) != 0)
            return -1;
        h->marker = b[2] & 7;
        p += 576;
    }
    // A negative size would move p backwards and make regions overlap, so all six are checked
    // before the first is added.
    if (h6.size_a < 0 || h6.size_layers8242 < 0 || h6.size_layers1792 < 0 || h6.size_b < 0 || h6.size_c < 0 ||
        h6.size_colorways < 0)
        return prru_fail(PRRU_ERR_FORMAT);
    p += h6.size_a;
    if (h6.size_layers8242 != 0) {
        int64_t n = h6.size_layers8242 / 8242;
        if (add_entry(f, PRRU_TAG_LAYER_DESC, n, p, 8242) != 0)
            return -1;
        if (!prru_span_ok(f, p, n * 8242))
            return prru_fail(PRRU_ERR_FORMAT);
        for (int64_t i = 0; i < n; i++) {
            uint8_t b;
            if (prru_read_at(f, p + i * 8242 + 1, &b, 1) != 0)
                return -1;
            // A single record with 0 in its second byte rules out the whole set, and the entry
            // just added is taken out again. The bytes are still in the file, so p advances past
            // them regardless.
            if (b == 0) {
                drop_entry(f, prru_find_tag(f, PRRU_TAG_LAYER_DESC));
                break;
            }
        }
        p += h6.size_layers8242;
    }
    if (h6.size_layers1792 > 1) {
        // The record length follows from divisibility: 7168 bytes are 4 records of 1792, while
        // 4840 is no multiple of 1792 and is read as 2 records of 2420. Fewer than two records get
        // no entry, as load_1792 refuses such a set.
        int el = h6.size_layers1792 % 1792 != 0 ? 2420 : 1792;
        int64_t n = h6.size_layers1792 / el;
        if (n >= 2 && add_entry(f, PRRU_TAG_LAYER_DESC, n, p, el) != 0)
            return -1;
        p += h6.size_layers1792;
    }
    p += int64_t(h6.size_b) + h6.size_c;
    if (h6.size_colorways != 0) {
        // Each colourway is a 32-byte name and 80 bytes per palette colour, so with 10 colours
        // 1664 bytes hold two. The size in the entry is not the distance between these records;
        // prru_read_old_colorways works that out again from the colour count.
        if (add_entry(f, PRRU_TAG_OLD_COLORWAYS, h6.size_colorways / (colours * 80 + 32), p, COLORWAY_SIZE) != 0)
            return -1;
        p += h6.size_colorways;
    }
    // Rounded up, so a partly filled block at the end of a line counts as a whole one.
    int64_t bpl = (int64_t(h6.width) + PRRU_BLOCK_PIXELS - 1) / PRRU_BLOCK_PIXELS;
    if (version != 1) {
        // Two tables stand before the pixel data: a 4-byte offset for each line, then a 2-byte
        // length for each block. Version 1 has neither, which is why prru_old_line_packed has to
        // walk the blocks.
        if (add_entry(f, PRRU_TAG_LINE_OFFSETS, h6.height, p, 4) != 0 ||
            add_entry(f, PRRU_TAG_BLOCK_LENGTHS, bpl * h6.height, p + int64_t(h6.height) * 4, 2) != 0)
            return -1;
        p += int64_t(h6.height) * 4 + bpl * h6.height * 2;
    }
    if (p > INT32_MAX)
        return prru_fail(PRRU_ERR_FORMAT);
    f->data_start = int32_t(p);
    return 0;
}

// ---- version-1 lines: every block is a u16 length and its data ----

static int read_len(PrruFile *f, int64_t at, int *len)
{
    uint8_t b[2];
    if (prru_read_at(f, at, b, 2) != 0)
        return -1;
    // The length word follows the file's byte order. Values above PRRU_MAX_BLOCK_BYTES are
    // refused, and *len is set only on success.
    int v = f->swapped ? get_u16be(b) : get_u16le(b);
    if (v > PRRU_MAX_BLOCK_BYTES)
        return prru_fail(PRRU_ERR_FORMAT);
    *len = v;
    return 0;
}

// Gathers the data of one version-1 line in buffer without the length words and returns the byte
// total. The line must lie between 0 and height - 1, and buffer must hold line_buffer_size bytes.
// Offsets found on the way stay in f, so going back to an earlier line needs no new walk.
int prru_old_line_packed(PrruFile *f, int line, uint8_t *buffer)
{
    int height = f->header->height;
    if (!f->line_offsets) {
        f->line_offsets = static_cast<int32_t *>(calloc(size_t(height) + 1, 4));
        if (!f->line_offsets)
            return prru_fail(ENOMEM);
        f->line_offsets[0] = f->data_start;
        f->lines_known = 1;
    }
    // Offsets are learnt by walking forward from the last line known.
    while (f->lines_known <= line) {
        int64_t at = f->line_offsets[f->lines_known - 1];
        for (int k = 0; k < f->blocks_per_line; k++) {
            int len;
            if (read_len(f, at, &len) != 0)
                return -1;
            // A block takes two bytes for its length plus its data: after blocks of 10 and 20
            // bytes, the line following one at 1000 starts at 1000 + 12 + 22 = 1034.
            at += 2 + len;
        }
        if (at > INT32_MAX)
            return prru_fail(PRRU_ERR_FORMAT);
        f->line_offsets[f->lines_known++] = int32_t(at);
    }
    int64_t at = f->line_offsets[line];
    size_t total = 0;
    for (int k = 0; k < f->blocks_per_line; k++) {
        int len;
        if (read_len(f, at, &len) != 0)
            return -1;
        // Checked before the read, because blocks that are each within their limit can together
        // exceed the line buffer.
        if (total + size_t(len) > f->line_buffer_size)
            return prru_fail(PRRU_ERR_FORMAT);
        if (prru_read_at(f, at + 2, buffer + total, size_t(len)) != 0)
            return -1;
        total += size_t(len);
        at += 2 + len;
    }
    return int(total);
}

int prru_old_read_block(PrruFile *f, uint8_t *buffer, int length)
{
    // A negative next_block means that sequential reading has not begun yet.
    if (f->next_block < 0)
        f->next_block = f->data_start;
    int len;
    if (read_len(f, f->next_block, &len) != 0)
        return -1;
    // An empty block is an error here, whereas prru_old_line_packed accepts it and adds nothing.
    if (len == 0 || len > length)
        return prru_fail(PRRU_ERR_FORMAT);
    if (prru_read_at(f, f->next_block + 2, buffer, size_t(len)) != 0)
        return -1;
    // Moved only after the data has been read, so a failed call leaves the position at the same
    // block.
    f->next_block += 2 + len;
    return len;
}

// Reads in portions of at most 4096 records, which bounds the buffer whatever the count. Only the
// first three bytes of a record are used; being single bytes, they need no swapping in files of
// the other byte order.
int prru_old_palette(PrruFile *f, const PrruTagEntry *e, PaletteEntry *out, int32_t count)
{
    if (e->size < 3 || !prru_span_ok(f, e->offset, int64_t(count) * e->size))
        return prru_fail(PRRU_ERR_FORMAT);
    std::vector<uint8_t> buf(size_t(std::min<int32_t>(count, 4096)) * e->size);
    for (int32_t i = 0; i < count;) {
        int32_t m = std::min<int32_t>(count - i, 4096);
        if (prru_read_at(f, e->offset + int64_t(i) * e->size, buf.data(), size_t(m) * e->size) != 0)
            return -1;
        for (int32_t k = 0; k < m; k++) {
            const uint8_t *r = &buf[size_t(k) * e->size];
            out[i + k] = PaletteEntry{0, r[0], r[1], r[2]};
        }
        i += m;
    }
    return 0;
}

// ---- tone levels ----

void prru_level_table(PrruLayerDesc *d)
{
    int t = std::min<int>(d->tones, 64);
    std::memset(d->levels, 0, 64);
    // Fewer than two tones: a single level 0 to which every value maps.
    if (t >= 2)
        for (int i = 0; i < t; i++)
            d->levels[i] = uint8_t(i * 255 / (t - 1));
    std::memcpy(d->levels_copy, d->levels, 64);
    // Must follow the filling of levels, which prru_nearest_level searches.
    for (int v = 0; v < 256; v++)
        d->nearest[v] = uint8_t(prru_nearest_level(d, v));
}

// Returns the index of the closest level, not its value. A tie goes to the lower index: with
// levels 0, 127, 255 the value 191 is 64 away from both upper levels and yields 1. At least one
// level is examined even when tones is 0.
int prru_nearest_level(const PrruLayerDesc *d, int v)
{
    int t = std::max(1, std::min<int>(d->tones, 64));
    int best = 0, dist = INT_MAX;
    for (int i = 0; i < t; i++) {
        int dd = std::abs(int(d->levels[i]) - v);
        if (dd < dist) {
            dist = dd;
            best = i;
        }
    }
    return best;
}

// ---- layer descriptions (tag 7) ----

void prru_free_layer_descs(PrruLayerDesc *descs, int count)
{
    if (!descs)
        return;
    // Runs one past count because the arrays carry a spare record, which may own tone bytes as
    // well. Records without tone bytes hold null, which free accepts.
    for (int i = 0; i <= count; i++)
        free(descs[i].tone_bytes);
    free(descs);
}

namespace {

// Owns the records while they are being loaded, so every early return releases them. A caller that
// keeps the array must set d to null, or the destructor would free it.
struct Descs {
    PrruLayerDesc *d = nullptr;
    int n = 0; // records in use; room for n + 1
    ~Descs() { prru_free_layer_descs(d, n); }
    bool alloc(int count, int32_t colours)
    {
        d = static_cast<PrruLayerDesc *>(calloc(size_t(count) + 1, sizeof(PrruLayerDesc)));
        if (!d)
            return false;
        // Set before the tone buffers are allocated: if one of those fails, the destructor walks
        // all records and finds null in the rest, thanks to calloc.
        n = count;
        for (int i = 0; i <= count; i++)
            if (!(d[i].tone_bytes = static_cast<uint8_t *>(calloc(size_t(colours) + 1, 1))))
                return false;
        return true;
    }
};

// Reads the current layout, where each record is followed by one tone byte per colour. A record
// shorter than PRRU_LAYER_DESC_SIZE is filled up with zeros, and the tail of a longer one is
// skipped because p advances by the stored size.
int load_current(PrruFile *f, const PrruTagEntry *e, Descs &out)
{
    int n = prru_entry_count(e);
    int32_t colours = f->colours;
    // A pad byte after each layer's tones requires an odd colour count and an odd layer count, the
    // same parity prru_write_descs_v2 uses; the reader also asks for an even data_start.
    bool pad = (colours & 1) && (n & 1) && (f->data_start % 2 == 0);
    if (e->size == 0 || !prru_span_ok(f, e->offset, int64_t(n) * (e->size + colours)))
        return prru_fail(PRRU_ERR_FORMAT);
    if (!out.alloc(n, colours))
        return prru_fail(ENOMEM);
    int64_t p = e->offset;
    std::vector<uint8_t> raw(PRRU_LAYER_DESC_SIZE);
    for (int k = 0; k < n; k++) {
        std::fill(raw.begin(), raw.end(), 0);
        if (prru_read_at(f, p, raw.data(), std::min<size_t>(e->size, PRRU_LAYER_DESC_SIZE)) != 0)
            return -1;
        if (f->swapped)
            prru_swap_record(PRRU_SWAP_LAYER_DESC, raw.data(), 1);
        // Saved across layer_desc_read, which sets the pointer to null; without this the buffer
        // would be lost.
        uint8_t *tones = out.d[k].tone_bytes;
        layer_desc_read(raw.data(), PRRU_LAYER_DESC_SIZE, &out.d[k]);
        out.d[k].tone_bytes = tones;
        p += e->size;
        if (prru_read_at(f, p, tones, size_t(colours)) != 0)
            return -1;
        p += colours + (pad ? 1 : 0);
        PrruLayerDesc &d = out.d[k];
        if (d.opacity < -100 || d.opacity > 100)
            d.opacity = 100;
        // Level tables hold 64 tones.
        d.tones = std::min<uint8_t>(d.tones, 64);
    }
    bool others_empty = true;
    for (int k = 1; k < n && others_empty; k++)
        for (uint8_t b : out.d[k].tone_tables)
            if (b) {
                others_empty = false;
                break;
            }
    // When only the first record has tone tables, it holds those of all layers in rows of 64
    // bytes, and layer k takes the row at 64 * k. The 2048 bytes suffice for 32 layers. Layer 0
    // copies onto itself, hence memmove.
    if (others_empty)
        for (int k = 0; k < n && 64 * k + 64 <= 2048; k++)
            std::memmove(out.d[k].tone_tables, out.d[0].tone_tables + 64 * k, out.d[k].tones);
    return n;
}

int load_8242(PrruFile *f, const PrruTagEntry *e, Descs &out)
{
    int n = prru_entry_count(e);
    int32_t colours = f->colours;
    if (!prru_span_ok(f, e->offset, int64_t(n) * 8242))
        return prru_fail(PRRU_ERR_FORMAT);
    std::vector<uint8_t> raw(size_t(n) * 8242);
    if (prru_read_at(f, e->offset, raw.data(), raw.size()) != 0)
        return -1;
    if (f->swapped)
        prru_swap_record(PRRU_SWAP_OLD_LAYER, raw.data(), n);
    // Colour counts and indices come from the file: a set that does not add up is ignored.
    int64_t sum = 0;
    for (int k = 0; k < n; k++) {
        const uint8_t *r = &raw[size_t(k) * 8242];
        int cnt = get_i16le(r + 2);
        int pal = get_i16le(r + 8198);
        if (cnt < 0 || cnt > 4096 || pal < 0 || pal >= colours)
            return 0;
        for (int j = 0; j < cnt; j++) {
            int idx = get_i16le(r + 6 + 2 * j);
            if (idx < 0 || idx >= colours)
                return 0;
        }
        sum += cnt;
    }
    // Returning 0 instead of an error lets the design open without layer descriptions.
    if (sum != colours)
        return 0;
    const PrruTagEntry *pe = prru_find_tag(f, PRRU_TAG_PALETTE);
    std::vector<PaletteEntry> pal(size_t(colours) + 1);
    if (!pe || prru_entry_count(pe) < colours || prru_old_palette(f, pe, pal.data(), colours) != 0)
        return 0;
    // One record more than the file holds, since a white background with 16 tones is put in front
    // as layer 0.
    if (!out.alloc(n + 1, colours))
        return prru_fail(ENOMEM);
    PrruLayerDesc &bg = out.d[0];
    bg.r = bg.g = bg.b = 255;
    bg.palette_index = 0;
    bg.tones = 16;
    prru_level_table(&bg);
    for (int k = 0; k < n; k++) {
        const uint8_t *r = &raw[size_t(k) * 8242];
        PrruLayerDesc &d = out.d[k + 1];
        int cnt = get_i16le(r + 2);
        int np = cnt + 1;
        d.palette_index = uint16_t(get_i16le(r + 8198));
        d.r = pal[d.palette_index].r;
        d.g = pal[d.palette_index].g;
        d.b = pal[d.palette_index].b;
        // The tone count is the colour count plus one, kept between 2 and 32. Colours are listed
        // from the highest tone down: 3 colours give np = 4 and 4 tones, and the colours get 3*3/4
        // = 2, 2*3/4 = 1 and 1*3/4 = 0.
        int tones = std::clamp(np, 2, 32);
        d.tones = uint8_t(tones);
        for (int j = 0; j <= np - 2; j++)
            d.tone_bytes[get_i16le(r + 6 + 2 * j)] = uint8_t((np - 1 - j) * (tones - 1) / np);
        prru_level_table(&d);
    }
    return n + 1;
}

int load_1792(PrruFile *f, const PrruTagEntry *e, Descs &out)
{
    int n = prru_entry_count(e);
    int32_t colours = f->colours;
    // Behind the records lies one table with a 32-byte row per colour and a column per layer.
    int64_t table_at = e->offset + int64_t(n) * e->size;
    if (n < 2 || !prru_span_ok(f, e->offset, int64_t(n) * e->size + int64_t(colours) * 32))
        return prru_fail(PRRU_ERR_FORMAT);
    if (!out.alloc(n, colours))
        return prru_fail(ENOMEM);
    // Read into room for the larger layout: the 1792-byte one ends before the palette index.
    std::vector<uint8_t> raw(2420);
    for (int k = 0; k < n; k++) {
        std::fill(raw.begin(), raw.end(), 0);
        if (prru_read_at(f, e->offset + int64_t(k) * e->size, raw.data(), std::min<size_t>(e->size, raw.size())) != 0)
            return -1;
        if (f->swapped)
            prru_swap_record(PRRU_SWAP_OLD_LAYER2, raw.data(), 1);
        PrruLayerDesc &d = out.d[k];
        std::memcpy(d.name, raw.data(), strnlen(reinterpret_cast<const char *>(raw.data()), 40));
        d.palette_index = get_u16le(&raw[2164]);
        // The low byte of a 32-bit field; swap_one reverses that field, so the byte is at 40 for
        // either byte order.
        d.tones = std::min<uint8_t>(raw[40], 64);
        d.zero2626 = 0;
        d.r = raw[112];
        d.g = raw[113];
        d.b = raw[114];
        std::memcpy(d.old_table, &raw[48], 32);
    }
    std::vector<uint8_t> table(size_t(colours) * 32);
    if (prru_read_at(f, table_at, table.data(), table.size()) != 0)
        return -1;
    // A row has 32 columns, so layers from the 33rd on keep the zero tones from calloc.
    for (int k = 0; k < n && k < 32; k++)
        for (int32_t i = 0; i < colours; i++)
            out.d[k].tone_bytes[i] = table[size_t(i) * 32 + size_t(k)];
    // The last record stands for the first layer; the spare slot takes its place.
    free(out.d[0].tone_bytes);
    out.d[0] = out.d[n - 1];
    out.d[n - 1] = out.d[n];
    out.d[n] = PrruLayerDesc{};
    // Tone buffers have moved with their records, so each is still owned once. The vacated last
    // place now acts as the spare record that prru_free_layer_descs expects.
    out.n = n - 1;
    for (int k = 0; k < n - 1; k++)
        prru_level_table(&out.d[k]);
    return n - 1;
}

} // namespace

int prru_load_layer_descs(PrruFile *f)
{
    if (f->layer_descs_loaded)
        return f->layer_desc_count;
    // Set before the work starts, so a failed load is not tried again; later calls return
    // layer_desc_count as it stands.
    f->layer_descs_loaded = 1;
    const PrruTagEntry *e = prru_find_tag(f, PRRU_TAG_LAYER_DESC);
    if (!e)
        return 0;
    // A layer count is a byte: more records than that describe no design.
    if (prru_entry_count(e) > 254)
        return prru_fail(PRRU_ERR_FORMAT);
    Descs d;
    int n;
    if (f->mode >= PRRU_MODE_V2)
        n = prru_entry_count(e) < 2 ? 0 : load_current(f, e, d);
    else if (e->size == 8242)
        n = load_8242(f, e, d);
    else
        n = load_1792(f, e, d);
    if (n <= 0)
        return n;
    if (n > 255)
        return prru_fail(PRRU_ERR_FORMAT);
    // A layer without a tone set name gets one made from its tone count, such as #04 or #16.
    for (int k = 0; k < n; k++)
        if (!d.d[k].tone_set[0])
            snprintf(d.d[k].tone_set, sizeof d.d[k].tone_set, "#%02d", d.d[k].tones);
    uint8_t *table = static_cast<uint8_t *>(calloc(size_t(f->colours) * size_t(n) + 1, 1));
    if (!table)
        return prru_fail(ENOMEM);
    // Turns the per-layer arrays into one row per colour: with 3 layers, the tone of colour 2 in
    // layer 1 is at 2 * 3 + 1 = 7.
    for (int32_t i = 0; i < f->colours; i++)
        for (int k = 0; k < n; k++)
            table[size_t(i) * size_t(n) + size_t(k)] = d.d[k].tone_bytes[i];
    free(f->combination_table);
    f->combination_table = table;
    f->layer_descs = d.d;
    f->layer_desc_count = n;
    // The file object owns the records from here on.
    d.d = nullptr;
    return n;
}

int prru_copy_layer_descs(PrruFile *f, PrruLayerDesc **out)
{
    int n = prru_load_layer_descs(f);
    if (n <= 0)
        return n;
    Descs c;
    if (!c.alloc(n, f->colours))
        return prru_fail(ENOMEM);
    for (int k = 0; k < n; k++) {
        // The struct assignment also copies the tone_bytes pointer. The copy's own buffer is put
        // back afterwards, otherwise both sets would free the same memory. The caller releases the
        // result with prru_free_layer_descs.
        uint8_t *t = c.d[k].tone_bytes;
        c.d[k] = f->layer_descs[k];
        c.d[k].tone_bytes = t;
        std::memcpy(t, f->layer_descs[k].tone_bytes, size_t(f->colours));
    }
    *out = c.d;
    c.d = nullptr;
    return n;
}

int prru_layers_from_descs(PrruFile *f, LayerRecord **out)
{
    int n = prru_load_layer_descs(f);
    if (n <= 0)
        return n;
    LayerRecord *l = static_cast<LayerRecord *>(calloc(size_t(n) + 1, sizeof(LayerRecord)));
    if (!l)
        return prru_fail(ENOMEM);
    for (int k = 0; k < n; k++) {
        const PrruLayerDesc &d = f->layer_descs[k];
        l[k].r = d.r;
        l[k].g = d.g;
        l[k].b = d.b;
        l[k].tones = d.tones;
        l[k].opacity = d.opacity;
        get_text(reinterpret_cast<const uint8_t *>(d.name), 40, l[k].name);
        get_text(reinterpret_cast<const uint8_t *>(d.tone_set), 40, l[k].tone_set);
        // Descriptions hold 64 levels and layer records 256; the remainder stays zero from calloc.
        std::memcpy(l[k].levels, d.levels, 64);
        std::memcpy(l[k].values, d.levels_copy, 64);
    }
    f->layer_count = uint8_t(n);
    *out = l;
    return n;
}

// ---- colourways of older files (tag 9) ----

int prru_read_old_colorways(PrruFile *f, Colorway **out)
{
    const PrruTagEntry *e = prru_find_tag(f, PRRU_TAG_OLD_COLORWAYS);
    if (!e)
        return 0;
    int count = prru_entry_count(e);
    int32_t colours = f->colours;
    // The records must lie in the file before anything is sized by their count.
    int64_t stride = f->mode >= PRRU_MODE_V2 ? e->size : int64_t(colours) * 80 + 32;
    if (stride == 0 || !prru_span_ok(f, e->offset, int64_t(count) * stride))
        return prru_fail(PRRU_ERR_FORMAT);
    Colorway *cw = static_cast<Colorway *>(calloc(size_t(count) + 1, sizeof(Colorway)));
    if (!cw)
        return prru_fail(ENOMEM);
    // Frees what has been read so far and then reports the error. The code is passed by value, so
    // a change of errno during the freeing does not alter it.
    auto fail = [&](int err) {
        void *v = cw;
        prru_free_tag(&v, PRRU_TAG_COLORWAYS, count);
        return prru_fail(err);
    };
    if (f->mode >= PRRU_MODE_V2) {
        int64_t p = e->offset;
        for (int i = 0; i < count; i++) {
            uint8_t rec[COLORWAY_SIZE] = {};
            if (prru_read_at(f, p, rec, std::min<size_t>(e->size, COLORWAY_SIZE)) != 0)
                return fail(errno);
            if (e->size < COLORWAY_SIZE) {
                // A 40-byte head: name, u16 entry count at 32.
                if (f->swapped)
                    prru_swap16(rec + 32, 1);
                uint16_t n = get_u16le(rec + 32);
                // The short head has its count where the long record still has name bytes. The
                // count moves to 250, where colorway_read looks, and the space is cleared so that
                // the name ends there.
                std::memset(rec + 32, 0, COLORWAY_SIZE - 32);
                put_u16le(rec + 250, n);
            } else if (f->swapped) {
                prru_swap_record(PRRU_SWAP_COLORWAY, rec, 1);
            }
            colorway_read(rec, &cw[i]);
            p += e->size;
            int n = cw[i].count;
            if (n < 0 || !prru_span_ok(f, p, int64_t(n) * COLOR_ENTRY_OLD_SIZE)) {
                // No entries have been allocated for this record yet, so the count must be 0
                // before the cleanup sees it.
                cw[i].count = 0;
                return fail(PRRU_ERR_FORMAT);
            }
            cw[i].entries = static_cast<ColorEntry *>(calloc(size_t(n) + 1, sizeof(ColorEntry)));
            std::vector<uint8_t> raw(size_t(n) * COLOR_ENTRY_OLD_SIZE);
            if (!cw[i].entries)
                return fail(ENOMEM);
            if (prru_read_at(f, p, raw.data(), raw.size()) != 0)
                return fail(errno);
            for (int j = 0; j < n; j++) {
                uint8_t slot[COLOR_ENTRY_SIZE] = {};
                // Old entries are shorter. Placed in a zeroed full-size slot, they can go through
                // the same swapping and decoding as current ones, with the absent values reading
                // as 0.
                std::memcpy(slot, &raw[size_t(j) * COLOR_ENTRY_OLD_SIZE], COLOR_ENTRY_OLD_SIZE);
                if (f->swapped)
                    prru_swap_record(PRRU_SWAP_COLOR_ENTRY, slot, 1);
                color_entry_read(slot, &cw[i].entries[j]);
                // Comes last because it needs decoded flags to tell whether the values are scaled
                // integers.
                color_entry_from_file(&cw[i].entries[j]);
            }
            p += int64_t(raw.size());
        }
        *out = cw;
        return count;
    }

    // Versions 6-8: one 80-byte record per palette colour; the colourway lists
    // the colours of the layer descriptions, or every colour.
    std::vector<int32_t> list;
    int nd = prru_load_layer_descs(f);
    if (nd < 0)
        return fail(errno);
    if (nd > 0)
        for (int k = 0; k < nd; k++)
            list.push_back(f->layer_descs[k].palette_index);
    else
        for (int32_t i = 0; i < colours; i++)
            list.push_back(i);
    // The count is stored in a signed 16-bit field.
    if (list.size() > 0x7FFF)
        return fail(PRRU_ERR_FORMAT);
    for (int i = 0; i < count; i++) {
        int64_t p = e->offset + int64_t(i) * stride;
        uint8_t head[32];
        if (prru_read_at(f, p, head, 32) != 0)
            return fail(errno);
        get_text(head, 32, cw[i].name);
        cw[i].count = int16_t(list.size());
        cw[i].entries = static_cast<ColorEntry *>(calloc(list.size() + 1, sizeof(ColorEntry)));
        if (!cw[i].entries)
            return fail(ENOMEM);
        for (size_t j = 0; j < list.size(); j++) {
            ColorEntry &ce = cw[i].entries[j];
            if (nd > 0 && j == 0) {
                // The background layer.
                ce.r = ce.g = ce.b = 255;
                ce.flags = CE_PRESENT;
                continue;
            }
            if (list[j] < 0 || list[j] >= colours)
                return fail(PRRU_ERR_FORMAT);
            uint8_t r[80];
            // Colour records follow the 32-byte name in palette order, so colour 3 starts 32 + 3 *
            // 80 = 272 bytes into the colourway.
            if (prru_read_at(f, p + 32 + int64_t(list[j]) * 80, r, 80) != 0)
                return fail(errno);
            if (f->swapped)
                prru_swap_record(PRRU_SWAP_OLD_COLOUR, r, 1);
            ce.r = r[0];
            ce.g = r[1];
            ce.b = r[2];
            ce.flags = CE_PRESENT;
            get_text(r + 4, 32, ce.name);
            uint32_t flags = get_u32le(r + 44);
            if (flags & 0x2000000) {
                ce.flags |= COLOR_KIND_DEVICE;
                // The three device values share the flag word with the highest first: 0x02102030
                // gives 0x10, 0x20 and 0x30.
                ce.values.i[0] = r[46];
                ce.values.i[1] = r[45];
                ce.values.i[2] = r[44];
            } else if (flags & 0x8000000) {
                ce.flags |= COLOR_KIND_LAB;
                for (int c = 0; c < 3; c++) {
                    // These are real floats, not integers scaled by 10000 as in newer entries, so
                    // the bits are copied and color_entry_from_file is not called.
                    uint32_t bits = get_u32le(r + 48 + 4 * c);
                    std::memcpy(&ce.values.f[c], &bits, 4);
                }
            }
        }
    }
    *out = cw;
    return count;
}

// ---- layer descriptions written into version-2 files ----

int prru_build_descs_for_v2(PrruFile *f, const LayerRecord *layers, int count)
{
    prru_free_layer_descs(f->layer_descs, f->layer_desc_count);
    f->layer_descs = nullptr;
    f->layer_desc_count = 0;
    f->descs_built = 0;
    // Here and for layers with more than 64 tones the function succeeds without descriptions;
    // descs_built stays 0 to show it.
    if (f->colours >= 65534)
        return 0;
    for (int k = 0; k < count; k++)
        if (layers[k].tones > 64)
            return 0;
    // tone_bytes stays null in these records: prru_write_descs_v2 takes the tones from the table
    // it is given.
    PrruLayerDesc *d = static_cast<PrruLayerDesc *>(calloc(size_t(count) + 1, sizeof(PrruLayerDesc)));
    if (!d)
        return prru_fail(ENOMEM);
    for (int k = 0; k < count; k++) {
        const LayerRecord &l = layers[k];
        d[k].tones = uint8_t(l.tones);
        d[k].opacity = l.opacity;
        d[k].r = l.r;
        d[k].g = l.g;
        d[k].b = l.b;
        get_text(reinterpret_cast<const uint8_t *>(l.name), 40, d[k].name);
        get_text(reinterpret_cast<const uint8_t *>(l.tone_set), 40, d[k].tone_set);
        std::memcpy(d[k].levels, l.levels, 64);
        std::memcpy(d[k].levels_copy, l.values, 64);
        for (int v = 0; v < 256; v++)
            d[k].nearest[v] = uint8_t(prru_nearest_level(&d[k], v));
    }
    f->layer_descs = d;
    f->layer_desc_count = count;
    f->descs_built = 1;
    return 0;
}

int prru_write_descs_v2(PrruFile *f, const uint8_t *table)
{
    int n = f->layer_desc_count;
    int32_t colours = f->colours;
    if (prru_add_entry(f, PRRU_TAG_LAYER_DESC, n, f->write_pos, PRRU_LAYER_DESC_SIZE) != 0)
        return -1;
    // With an odd colour count the product is odd exactly when the layer count is: 5 colours and 3
    // layers give 15, so each layer gets a pad byte.
    bool pad = (colours & 1) && ((int64_t(n) * colours) & 1);
    std::vector<uint8_t> buf(PRRU_LAYER_DESC_SIZE + size_t(colours) + 1, 0);
    for (int k = 0; k < n; k++) {
        layer_desc_write(&f->layer_descs[k], buf.data());
        // Picks column k from a table laid out like combination_table, one row per colour and one
        // column per layer.
        for (int32_t i = 0; i < colours; i++)
            buf[PRRU_LAYER_DESC_SIZE + size_t(i)] = table[size_t(i) * size_t(n) + size_t(k)];
        buf[PRRU_LAYER_DESC_SIZE + size_t(colours)] = 0;
        if (prru_append(f, buf.data(), PRRU_LAYER_DESC_SIZE + size_t(colours) + (pad ? 1 : 0)) != 0)
            return -1;
    }
    return 0;
}
