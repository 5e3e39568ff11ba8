/*
 * Packs rows of pixel values into segments and unpacks them again, choosing run words or raw
 * values by index width. The format table drives the encoders, while a stored segment's kind is
 * mostly recognised from its byte size against its width. Calls on the open design work through
 * cur_doc's row tables and encode in seg_format_current, so that pointer must match the design
 * before rows are stored, normalised or read. Replacing a stored block goes in a fixed order:
 * decode the old one, release it, then set the new block and size word.
 */
#include "varonte/document/seg.h"
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/shell/status.h"
#include <algorithm>
#include <cstring>

// Indexed by bits, then variant. Entries below SEG_MIN_BITS stay zero, and seg_format never hands
// them out.
SegmentFormat seg_formats[SEG_MAX_BITS + 1][2];
const SegmentFormat *seg_format_current;

// Derives each field from b. For b = 8: 128 colours, value mask 0xFF, run mask 0xFF00, longest run
// 256, marker bit 0x80, index mask 0x7F.
void seg_init_formats()
{
    for (int b = SEG_MIN_BITS; b <= SEG_MAX_BITS; b++)
        for (int v = 0; v < 2; v++) {
            SegmentFormat &f = seg_formats[b][v];
            f.bits = b;
            f.variant = v;
            f.max_colors = std::min<uint32_t>(1u << (b - 1), SEG_MAX_COLORS);
            f.value_range = 1u << b;
            f.max_run = (0xFFFFu >> b) + 1;
            f.value_mask = (1u << b) - 1;
            f.run_mask = uint16_t(((1u << b) - 1) ^ 0xFFFF);
            f.marker_bit = 1u << (b - 1);
            f.index_mask = (1u << (b - 1)) - 1;
            // Run words need room for a count above the value, so they end at 15 bits. With 17
            // bits and no marker in use the index alone fits 16 bits; with a marker the 17th bit
            // is needed and storage goes to 3 bytes.
            f.storage = b < 16 ? SEG_RLE : (b == 16 || (b == 17 && v == 0)) ? SEG_RAW16 : SEG_RAW24;
            f.run_shift = b;
            f.value_size = f.storage == SEG_RAW24 ? 3 : 2;
            f.marker_value = f.marker_bit;
            // At 17 bits the marker is 0x10000, outside a 16-bit value, so the mask is 0. The next
            // field does the same at 25 bits, where the marker lies above the third byte.
            f.marker_mask16 = f.storage == SEG_RAW16 && f.marker_bit <= 0x8000 ? uint16_t(f.marker_bit) : 0;
            f.marker_byte = f.storage == SEG_RAW24 && f.marker_bit <= 0x800000 ? uint8_t(f.marker_bit >> 16) : 0;
        }
    // Every call resets the current format to the narrowest one, so the open design's format has
    // to be chosen afterwards.
    seg_format_current = &seg_formats[SEG_MIN_BITS][0];
}

const SegmentFormat *seg_format(int bits, int variant)
{
    if (bits < SEG_MIN_BITS || bits > SEG_MAX_BITS)
        return nullptr;
    // A filled entry has non-zero bits, so this one entry tells whether the table was built. The
    // first lookup may therefore also set seg_format_current.
    if (!seg_formats[SEG_MIN_BITS][0].bits)
        seg_init_formats();
    return &seg_formats[bits][variant != 0];
}

// Finds the smallest b whose 2^(b-1) indices hold count, leaving the top bit for the marker: 32
// colours give 6, 33 give 7, 256 give 9. Larger counts stop at 25.
int seg_bits_for_colors(uint32_t count)
{
    int b = SEG_MIN_BITS;
    while (b < SEG_MAX_BITS && (1u << (b - 1)) < count)
        b++;
    return b;
}

// --- Encoding ---------------------------------------------------------------

static size_t emit_run(const SegmentFormat *f, uint8_t *dst, uint32_t value, uint32_t count)
{
    size_t n = 0;
    // Splits a long run into full words and a remainder. With 8 bits, 600 pixels of value 5 become
    // 0xFF05, 0xFF05 and 0x5705 (256 + 256 + 88). The strict comparison leaves at least one pixel
    // for the last word, so no empty run is written.
    while (count > f->max_run) {
        // All run bits set means max_run - 1, the stored form of a full run.
        put_u16le(dst + n, uint16_t(value | f->run_mask));
        n += 2;
        count -= f->max_run;
    }
    if (count) {
        put_u16le(dst + n, uint16_t(value | (count - 1) << f->bits));
        n += 2;
    }
    return n;
}

// Returns bytes written. The caller provides 3 bytes per value for raw 24-bit and 2 otherwise; run
// words reach that limit when no two neighbours are equal.
size_t seg_encode_fmt(const SegmentFormat *f, uint8_t *dst, const uint32_t *values, int count)
{
    if (count <= 0)
        return 0;
    const uint32_t m = f->value_mask;
    if (f->storage == SEG_RAW24) {
        for (int i = 0; i < count; i++) {
            uint32_t v = values[i] & m;
            // Three-byte values are stored top byte first, unlike the little-endian 16-bit words.
            dst[3 * i] = uint8_t(v >> 16);
            dst[3 * i + 1] = uint8_t(v >> 8);
            dst[3 * i + 2] = uint8_t(v);
        }
        return size_t(count) * 3;
    }
    if (f->storage == SEG_RAW16) {
        for (int i = 0; i < count; i++)
            put_u16le(dst + 2 * i, uint16_t(values[i]));
        // The 16-bit cast above did the masking; at 17 bits without a marker it also drops bit 16.
        return size_t(count) * 2;
    }
    size_t n = 0;
    // Values are masked before comparing, so two that differ only above the value bits join one
    // run.
    uint32_t v = values[0] & m, run = 1;
    for (int i = 1; i < count; i++) {
        uint32_t w = values[i] & m;
        if (w == v) {
            run++;
            continue;
        }
        n += emit_run(f, dst + n, v, run);
        v = w;
        run = 1;
    }
    return n + emit_run(f, dst + n, v, run);
}

size_t seg_encode(uint8_t *dst, const uint32_t *values, int count)
{
    return seg_encode_fmt(seg_format_current, dst, values, count);
}

// Gives the same bytes as seg_encode, since both go through the current format.
size_t seg_encode_journal(uint8_t *dst, const uint32_t *values, int count)
{
    return seg_encode_fmt(seg_format_current, dst, values, count);
}

// Works in d's own format rather than the current one and returns units, not bytes: run words for
// run storage, otherwise one per pixel.
int seg_emit_run(const Document *d, uint8_t *dst, uint32_t value, int count)
{
    const SegmentFormat *f = seg_format(d->index_bits, d->marker_variant);
    if (!f || count <= 0)
        return 0;
    value &= f->value_mask;
    if (f->storage == SEG_RLE)
        return int(emit_run(f, dst, value, uint32_t(count)) / 2);
    for (int i = 0; i < count; i++) {
        if (f->storage == SEG_RAW24) {
            dst[3 * i] = uint8_t(value >> 16);
            dst[3 * i + 1] = uint8_t(value >> 8);
            dst[3 * i + 2] = uint8_t(value);
        } else {
            put_u16le(dst + 2 * i, uint16_t(value));
        }
    }
    return count;
}

// --- Decoding ---------------------------------------------------------------

int seg_decode_rle(const uint8_t *words, uint32_t *dst, size_t bytes, int bits, size_t dst_len)
{
    // Each word gives its run from the bits above the value: with 8 bits, 0x5705 is 88 pixels of
    // value 5.
    const uint32_t m = (1u << bits) - 1;
    size_t n = 0;
    // An odd byte at the end is ignored.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint16_t w = get_u16le(words + i);
        size_t run = (w >> bits) + 1;
        uint32_t v = w & m;
        // n never exceeds dst_len, so the subtraction cannot wrap. A run that is too long still
        // fills dst to its end before the failure is returned.
        if (run > dst_len - n) {
            std::fill(dst + n, dst + dst_len, v);
            return -1;
        }
        std::fill(dst + n, dst + n + run, v);
        n += run;
    }
    return int(n);
}

int seg_decode_raw16(const uint8_t *src, uint32_t *dst, size_t bytes, size_t dst_len)
{
    // n counts what the data holds and k what fits; comparing them afterwards reports the excess
    // without writing it.
    size_t n = bytes / 2, k = std::min(n, dst_len);
    for (size_t i = 0; i < k; i++)
        dst[i] = get_u16le(src + 2 * i);
    return n > dst_len ? -1 : int(n);
}

int seg_decode_raw24(const uint8_t *src, uint32_t *dst, size_t bytes, size_t dst_len)
{
    size_t n = bytes / 3, k = std::min(n, dst_len);
    for (size_t i = 0; i < k; i++)
        dst[i] = uint32_t(src[3 * i]) << 16 | uint32_t(src[3 * i + 1]) << 8 | src[3 * i + 2];
    return n > dst_len ? -1 : int(n);
}

// Tells the kind by size: for w = 1024, 3072 bytes are raw 24-bit, 2048 raw 16-bit, 4096 expanded
// values, all else run words. Run words that fill 2 * w bytes and cover exactly w pixels all have
// run 1, so their run bits are 0 and they read the same as raw 16-bit values.
int seg_decode_any(const uint8_t *data, size_t bytes, int w, int bits, uint32_t *dst)
{
    if (w <= 0)
        return 0;
    // Keeps the shifts in the run decoder within range when a format byte holds an impossible
    // width.
    if (bits < SEG_MIN_BITS || bits > SEG_MAX_BITS)
        bits = SEG_MIN_BITS;
    size_t s = bytes, uw = size_t(w);
    int n;
    if (!data && s)
        n = -1;
    else if (s == 3 * uw)
        n = seg_decode_raw24(data, dst, s, uw);
    else if (s == 2 * uw)
        n = seg_decode_raw16(data, dst, s, uw);
    else if (s == 4 * uw) {
        // Expanded values are in the machine's own byte order, as seg_decode leaves them in place.
        memcpy(dst, data, s);
        n = w;
    } else
        n = seg_decode_rle(data, dst, s, bits, uw);
    if (n < 0)
        return -1;
    // The missing pixels are zeroed, yet the result still reports the segment as corrupt.
    if (n < w) {
        std::fill(dst + n, dst + w, 0u);
        return -1;
    }
    return 0;
}

// --- Segments of the open design ----------------------------------------------

int seg_width(int column) { return cur_doc.seg_widths[column]; }

// The pointers lead into the document's tables, so writing through them changes the design. Row
// and column are not checked here.
RowSegment seg_at(int row, int column)
{
    Document &d = cur_doc;
    RowSegment s;
    s.data = &d.rows[row][column];
    s.size_word = &d.size_rows[row][column];
    s.format = d.format_bytes ? &d.format_bytes[size_t(row) * d.segs_per_row + column] : nullptr;
    return s;
}

// A format byte of 73 means 9 bits with a marker: 73 >> 3 is 9 and the low bit is 1.
static int bits_of(const RowSegment &s) { return s.format ? (*s.format >> 3) : cur_doc.index_bits; }
static int variant_of(const RowSegment &s) { return s.format ? (*s.format & 1) : (cur_doc.marker_variant != 0); }

// Gives a segment a new heap block: bit 14 cleared, bits 13 and 15 kept.
static void set_block(const RowSegment &s, uint8_t *block, size_t bytes)
{
    *s.size_word = uint16_t((*s.size_word & (SEG_JOURNALED | SEG_FLAG_15)) | (bytes & SEG_SIZE_MASK));
    *s.data = block;
}

// Has to run before set_block, which overwrites both the pointer and the flag tested here.
static void release_block(const RowSegment &s)
{
    if (!(*s.size_word & SEG_FOREIGN))
        free_i(*s.data);
}

// Expanding in place leaves the format byte alone: the size of 4 * w marks the new kind, and the
// byte still says how many bits the values have.
int seg_decode(int row, int column, uint32_t *dst)
{
    RowSegment s = seg_at(row, column);
    int w = seg_width(column);
    size_t size = *s.size_word & SEG_SIZE_MASK;
    if (dst)
        return seg_decode_any(*s.data, size, w, bits_of(s), dst);
    if (size == 4 * size_t(w))
        return 0;
    auto *block = static_cast<uint32_t *>(malloc_i(4 * size_t(w) + 10));
    int r = seg_decode_any(*s.data, size, w, bits_of(s), block);
    // The old block was the decoder's source, so it is released only now. Even a corrupt segment
    // is replaced by its zero-padded values.
    release_block(s);
    set_block(s, reinterpret_cast<uint8_t *>(block), 4 * size_t(w));
    return r;
}

// With a negative column, values holds the whole row and segment c starts at c * 1024; otherwise
// values starts at the given segment's first pixel.
void seg_store_row(int row, int column, const uint32_t *values)
{
    const SegmentFormat *f = seg_format_current;
    int first = column < 0 ? 0 : column, last = column < 0 ? cur_doc.segs_per_row - 1 : column;
    for (int c = first; c <= last; c++) {
        RowSegment s = seg_at(row, c);
        size_t room = f->storage == SEG_RAW24 ? SEG_RAW24_BLOCK : SEG_RUN_BLOCK;
        auto *block = static_cast<uint8_t *>(malloc_i(room));
        if (s.format)
            *s.format = seg_format_byte(f->bits, f->variant);
        const uint32_t *v = column < 0 ? values + size_t(c) * SEG_PIXELS : values;
        size_t n = seg_encode_fmt(f, block, v, seg_width(c));
        // Only run storage is shrunk to its size. A raw block keeps its full room even for a
        // narrow last segment, and the size word alone gives the length.
        if (f->storage == SEG_RLE && n != room)
            block = static_cast<uint8_t *>(realloc_i(block, n));
        *s.size_word = uint16_t((*s.size_word & (SEG_JOURNALED | SEG_FLAG_15)) | n);
        *s.data = block;
    }
}

// Pixel x of a segment of any kind without decoding it.
static uint32_t segment_pixel(const uint8_t *p, size_t size, int w, int bits, int x, bool full_inner)
{
    // Uses the same size rules as seg_decode_any, so both agree on a segment's kind.
    size_t uw = size_t(w);
    if (size == 3 * uw)
        return uint32_t(p[3 * x]) << 16 | uint32_t(p[3 * x + 1]) << 8 | p[3 * x + 2];
    if (size == 2 * uw)
        return get_u16le(p + 2 * x);
    if (size == 4 * uw) {
        uint32_t v; // a mapped file's segment need not be aligned
        memcpy(&v, p + 4 * size_t(x), 4);
        return v;
    }
    const uint32_t m = (1u << bits) - 1;
    size_t words = size / 2;
    if (!words)
        return 0;
    // Walking back relies on the runs adding up to 1024, which the caller vouches for with
    // full_inner. For x = 1000 and a last run of 100, start becomes 924 and the first word read
    // answers.
    if (full_inner && x > SEG_PIXELS / 2) {
        // Scan back from the end of a full segment.
        int start = SEG_PIXELS;
        for (size_t i = words; i-- > 0;) {
            uint16_t wd = get_u16le(p + 2 * i);
            start -= int(wd >> bits) + 1;
            if (start <= x)
                return wd & m;
        }
        return get_u16le(p) & m;
    }
    int end = 0;
    for (size_t i = 0; i < words; i++) {
        uint16_t wd = get_u16le(p + 2 * i);
        end += int(wd >> bits) + 1;
        if (end > x)
            return wd & m;
    }
    // An uncovered pixel reads 0, as the decoder fills it.
    return 0;
}

// Passes false for full_inner because nothing here shows that the runs fill the width, so the scan
// starts at the front.
uint32_t seg_pixel_any(const uint8_t *data, size_t bytes, int w, int bits, int x)
{
    if (!data || x < 0 || x >= w || bits < SEG_MIN_BITS || bits > SEG_MAX_BITS)
        return 0;
    return segment_pixel(data, bytes, w, bits, x, false);
}

uint32_t seg_get_pixel(const Document *d, int row, int x)
{
    if (!d->rows || row < 0 || row >= d->height || x < 0 || x >= d->width)
        return 0;
    // Pixel 2500 lies in segment 2 at offset 452.
    int c = x / SEG_PIXELS, o = x % SEG_PIXELS;
    const uint8_t *p = d->rows[row][c];
    size_t size = d->size_rows[row][c] & SEG_SIZE_MASK;
    int bits = d->format_bytes ? d->format_bytes[size_t(row) * d->segs_per_row + c] >> 3 : d->index_bits;
    if (bits < SEG_MIN_BITS || bits > SEG_MAX_BITS)
        bits = d->index_bits;
    int w = d->seg_widths[c];
    bool full_inner = w == SEG_PIXELS && c + 1 < d->segs_per_row;
    return segment_pixel(p, size, w, bits, o, full_inner);
}

// Copies pixels a to b, both included, and returns units. With 8 bits, the words 0x0905 and 0x1307
// (10 pixels of 5, 20 of 7) cut to 4..14 give 0x0505 and 0x0407, which is 6 + 5 pixels. The
// segment must already be in d's format, and a short one yields fewer pixels.
int seg_cut_span(const Document *d, const uint8_t *seg, size_t bytes, uint8_t *dst, int a, int b)
{
    const SegmentFormat *f = seg_format(d->index_bits, d->marker_variant);
    if (!f || a < 0 || b < a)
        return 0;
    if (f->storage != SEG_RLE) {
        size_t vs = size_t(f->value_size);
        size_t have = bytes / vs;
        if (size_t(a) >= have)
            return 0;
        size_t n = std::min(size_t(b - a + 1), have - size_t(a));
        memcpy(dst, seg + vs * size_t(a), n * vs);
        return int(n);
    }
    const int bits = f->bits;
    size_t words = bytes / 2, i = 0;
    int start = 0;
    // Find the word whose run covers a.
    for (; i < words; i++) {
        uint16_t wd = get_u16le(seg + 2 * i);
        int end = start + int(wd >> bits) + 1;
        if (end > a)
            break;
        start = end;
    }
    if (i == words)
        return 0;
    int out = 0;
    uint16_t wd = get_u16le(seg + 2 * i);
    int end = start + int(wd >> bits) + 1;
    uint32_t v = wd & f->value_mask;
    // The span lies inside one run, so a single word with a shortened count is enough.
    if (b < end) {
        put_u16le(dst, uint16_t(v | uint32_t(b - a) << bits));
        return 1;
    }
    put_u16le(dst, uint16_t(v | uint32_t(end - a - 1) << bits));
    out = 1;
    for (i++; i < words; i++) {
        wd = get_u16le(seg + 2 * i);
        start = end;
        end = start + int(wd >> bits) + 1;
        v = wd & f->value_mask;
        if (end - 1 <= b) {
            put_u16le(dst + 2 * out++, wd);
            // Without this stop the next run would start at b + 1 and b - start would be negative.
            if (end - 1 == b)
                break;
        } else {
            put_u16le(dst + 2 * out++, uint16_t(v | uint32_t(b - start) << bits));
            break;
        }
    }
    return out;
}

// --- Conversion ---------------------------------------------------------------

// Decodes a source of the given format's storage into at most 1024 values.
static int decode_by_format(const uint8_t *src, size_t size, const SegmentFormat *sf, uint32_t *vals)
{
    int n;
    if (sf->storage == SEG_RAW24)
        n = seg_decode_raw24(src, vals, size, SEG_PIXELS);
    else if (sf->storage == SEG_RAW16)
        n = seg_decode_raw16(src, vals, size, SEG_PIXELS);
    else
        n = seg_decode_rle(src, vals, size, sf->bits, SEG_PIXELS);
    // A failed decode means the source held too much, and then all 1024 values were written.
    return n < 0 ? SEG_PIXELS : n;
}

static void map_values(uint32_t *vals, int n, const SegmentFormat *sf, const SegmentFormat *df, const uint32_t *map,
                       uint32_t map_len)
{
    for (int i = 0; i < n; i++) {
        uint32_t v = vals[i] & sf->value_mask;
        // A destination without a marker in use keeps no marker bits.
        uint32_t marker = (sf->variant && df->variant && (v & sf->marker_bit)) ? df->marker_bit : 0;
        if (map) {
            // The map is looked up by the bare index and the marker is added back at the
            // destination's position. From 9 to 10 bits, both with markers, 0x105 looks up entry 5
            // and gains 0x200. Indices past the map become 0.
            uint32_t idx = v & sf->index_mask;
            v = (idx < map_len ? map[idx] : 0) | marker;
        } else if (sf->variant) {
            v = (v & sf->index_mask) | marker;
        }
        vals[i] = v;
    }
}

static size_t convert(const uint8_t *src, size_t size, int sbits, int svar, uint8_t *dst, int dbits, int dvar,
                      const uint32_t *map, uint32_t map_len)
{
    // Returns 0 when either width is out of range. The source is fully decoded before dst is
    // written; dst needs up to 3072 bytes for a raw 24-bit target and 2048 otherwise.
    const SegmentFormat *sf = seg_format(sbits, svar), *df = seg_format(dbits, dvar);
    if (!sf || !df)
        return 0;
    uint32_t vals[SEG_PIXELS];
    int n = decode_by_format(src, size, sf, vals);
    map_values(vals, n, sf, df, map, map_len);
    return seg_encode_fmt(df, dst, vals, n);
}

size_t seg_convert(const uint8_t *src, size_t size, int sbits, int svar, uint8_t *dst, int dbits, int dvar)
{
    return convert(src, size, sbits, svar, dst, dbits, dvar, nullptr, 0);
}

size_t seg_convert_mapped(const uint8_t *src, size_t size, int sbits, int svar, uint8_t *dst, int dbits, int dvar,
                          const uint32_t *map, uint32_t map_len)
{
    return convert(src, size, sbits, svar, dst, dbits, dvar, map, map_len);
}

// Brings one segment to the current format and returns early when it already is. Expanded segments
// are encoded again here, and a short one gains zero pixels.
void seg_normalise(int row, int column)
{
    const SegmentFormat *f = seg_format_current;
    RowSegment s = seg_at(row, column);
    int w = seg_width(column);
    size_t size = *s.size_word & SEG_SIZE_MASK, uw = size_t(w);
    int sb = bits_of(s), sv = variant_of(s);
    bool same = sb == f->bits && sv == f->variant;
    if (same) {
        if (f->storage == SEG_RAW16 && size == 2 * uw)
            return;
        if (f->storage == SEG_RAW24 && size == 3 * uw)
            return;
        // A size of 2 * w passes as run words, since such words all have run 1.
        if (f->storage == SEG_RLE && size != 4 * uw && size != 3 * uw)
            return;
    }
    // Decode by the segment's own kind, then re-encode in the current format.
    const SegmentFormat *sf = seg_format(sb, sv);
    if (!sf)
        sf = f;
    uint32_t vals[SEG_PIXELS];
    seg_decode_any(*s.data, size, w, sf->bits, vals);
    map_values(vals, w, sf, f, nullptr, 0);
    size_t room = f->storage == SEG_RAW24 ? 3 * uw : f->storage == SEG_RAW16 ? 2 * uw : size_t(SEG_RUN_BLOCK);
    auto *block = static_cast<uint8_t *>(malloc_i(room));
    size_t n = seg_encode_fmt(f, block, vals, w);
    // Raw storage fills its room exactly, so only run words are shrunk.
    if (n != room)
        block = static_cast<uint8_t *>(realloc_i(block, n));
    release_block(s);
    set_block(s, block, n);
    if (s.format)
        *s.format = seg_format_byte(f->bits, f->variant);
}

void seg_normalise_all(int progress)
{
    Document &d = cur_doc;
    if (!d.rows)
        return;
    line_set_mode(LINE_FLUSH);
    const char *title = msg_text(427);
    // The negative total shows no cancel box, so the step's result is ignored and every row is
    // converted.
    if (progress)
        ui_progress(title, -d.height);
    for (int r = 0; r < d.height; r++) {
        for (int c = 0; c < d.segs_per_row; c++)
            seg_normalise(r, c);
        if (progress)
            ui_progress_step(r);
    }
    if (progress)
        ui_progress_end();
}

int seg_read_row(int row, int x, int count, uint8_t *dst)
{
    Document &d = cur_doc;
    if (!d.rows || count <= 0 || row < 0 || row >= d.height || x >= d.width || int64_t(x) + count <= 0)
        return 0;
    // A span reaching outside the row is cut to it.
    int64_t end = std::min<int64_t>(int64_t(x) + count, d.width);
    if (x < 0)
        x = 0;
    count = int(end - x);
    const SegmentFormat *f = seg_format_current;
    int c0 = x / SEG_PIXELS, c1 = int((end - 1) / SEG_PIXELS);
    // All touched segments are normalised first, so the output has one format throughout. Runs are
    // not joined across segment borders.
    for (int c = c0; c <= c1; c++)
        seg_normalise(row, c);
    int units = 0;
    size_t off = 0;
    for (int c = c0; c <= c1; c++) {
        RowSegment s = seg_at(row, c);
        size_t size = *s.size_word & SEG_SIZE_MASK;
        // For x = 1000 and count 100 this takes 1000..1023 of segment 0 and 0..75 of segment 1.
        int a = c == c0 ? x - c * SEG_PIXELS : 0;
        int b = c == c1 ? int(end - 1) - c * SEG_PIXELS : seg_width(c) - 1;
        if (a == 0 && b == seg_width(c) - 1) {
            memcpy(dst + off, *s.data, size);
            off += size;
            units += int(size / (f->storage == SEG_RAW24 ? 3 : 2));
        } else {
            // Cuts by the document's bits and variant, which therefore have to agree with the
            // current format used for the offsets.
            int u = seg_cut_span(&d, *s.data, size, dst + off, a, b);
            units += u;
            off += size_t(u) * size_t(f->storage == SEG_RAW24 ? 3 : 2);
        }
    }
    return units;
}

// Repairs values the palette or format does not allow and returns the number of changes: pixels in
// raw storage, words in run storage, plus one for each correction of length.
int seg_clear_markers(int row, int column)
{
    Document &d = cur_doc;
    RowSegment s = seg_at(row, column);
    int w = seg_width(column);
    size_t size = *s.size_word & SEG_SIZE_MASK, uw = size_t(w);
    const SegmentFormat *own = seg_format(bits_of(s), variant_of(s));
    if (!own)
        own = seg_format_current;
    uint32_t colours = uint32_t(std::max(d.colours, 0));
    int changes = 0;
    auto repair = [&](const SegmentFormat *f, uint32_t v) {
        uint32_t idx = v & f->index_mask;
        // An index past the palette becomes 0 and keeps its marker bit: with 9 bits and 100
        // colours, 0x1C8 becomes 0x100.
        if (idx >= colours)
            return v & f->marker_bit;
        if (!f->variant && (v & f->marker_bit))
            return v & ~f->marker_bit;
        return v;
    };
    if (size == 3 * uw) {
        const SegmentFormat *f = seg_format_current;
        uint8_t *p = *s.data;
        for (int i = 0; i < w; i++) {
            uint32_t v = uint32_t(p[3 * i]) << 16 | uint32_t(p[3 * i + 1]) << 8 | p[3 * i + 2];
            uint32_t n = repair(f, v);
            if (n != v) {
                p[3 * i] = uint8_t(n >> 16);
                p[3 * i + 1] = uint8_t(n >> 8);
                p[3 * i + 2] = uint8_t(n);
                changes++;
            }
        }
        return changes;
    }
    if (own->storage == SEG_RAW16 || size == 2 * uw) {
        // A raw segment of the wrong length is cut or padded with 0 to the width, which counts as
        // one change.
        if (own->storage == SEG_RAW16 && size != 2 * uw) {
            auto *block = static_cast<uint8_t *>(malloc_i(2 * uw));
            memset(block, 0, 2 * uw);
            memcpy(block, *s.data, std::min(size, 2 * uw));
            release_block(s);
            set_block(s, block, 2 * uw);
            changes++;
        }
        if (own->storage == SEG_RAW16) {
            uint8_t *p = *s.data;
            for (int i = 0; i < w; i++) {
                uint32_t v = get_u16le(p + 2 * i), n = repair(own, v);
                if (n != v) {
                    put_u16le(p + 2 * i, uint16_t(n));
                    changes++;
                }
            }
            return changes;
        }
    }
    if (size == 4 * uw)
        return changes; // held expanded by a session; repaired when it is re-encoded
    // Run words: values repaired, runs cut to the width or filled with 0.
    const uint8_t *p = *s.data;
    size_t words = size / 2;
    auto *block = static_cast<uint8_t *>(malloc_i(SEG_RUN_BLOCK + 4));
    size_t out = 0;
    int covered = 0;
    size_t i = 0;
    bool cut = false;
    // Each word covers at least one pixel and the loop stops at w, so the output, with any filling
    // below, stays within w words.
    for (; i < words && covered < w; i++) {
        uint16_t wd = get_u16le(p + 2 * i);
        int run = (wd >> own->bits) + 1;
        uint32_t v = wd & own->value_mask, n = repair(own, v);
        if (n != v) {
            wd = uint16_t((wd & ~own->value_mask) | n);
            changes++;
        }
        if (covered + run > w) {
            run = w - covered;
            wd = uint16_t(n | uint32_t(run - 1) << own->bits);
            cut = true;
        }
        put_u16le(block + out, wd);
        out += 2;
        covered += run;
    }
    // A shortened last run and dropped surplus words count together as one change.
    if (cut || i < words)
        changes++;
    if (covered < w) {
        out += emit_run(own, block + out, 0, uint32_t(w - covered));
        changes++;
    }
    // The loop reads from the old block through p, so it is released only after the new words are
    // complete.
    release_block(s);
    block = static_cast<uint8_t *>(realloc_i(block, out));
    set_block(s, block, out);
    return changes;
}

void fill_u16(uint16_t *dst, uint16_t value, int count)
{
    for (int i = 0; i < count; i++)
        dst[i] = value;
}

// Writes the byte order of raw 24-bit segments, top byte first.
void fill_rgb24(uint8_t *dst, uint32_t value, int count)
{
    for (int i = 0; i < count; i++) {
        dst[3 * i] = uint8_t(value >> 16);
        dst[3 * i + 1] = uint8_t(value >> 8);
        dst[3 * i + 2] = uint8_t(value);
    }
}

void fill_u32(uint32_t *dst, uint32_t value, int count)
{
    for (int i = 0; i < count; i++)
        dst[i] = value;
}
