// Segment codec and line store: rows of the open design are cut into segments
// of 1024 pixels, each held as 16-bit run words, raw 16-bit or raw 24-bit
// values according to the index width (6-25 bits).
#pragma once
#include <cstddef>
#include <cstdint>

struct Document;

enum {
    SEG_RLE = 0,
    SEG_RAW16 = 16,
    SEG_RAW24 = 24,
};

enum {
    SEG_PIXELS = 1024,        // pixels of a full segment
    SEG_MIN_BITS = 6,
    SEG_MAX_BITS = 25,
    SEG_MAX_COLORS = 16777216,
    SEG_RUN_BLOCK = 2048,     // block taken for run words (at most 1024 words)
    SEG_RAW24_BLOCK = 3072,
};

// Size word of a segment: byte size and flags.
enum : uint16_t {
    SEG_SIZE_MASK = 0x1FFF,
    SEG_JOURNALED = 0x2000, // journaled in the current undo step
    SEG_FOREIGN = 0x4000,   // block not owned by the private heap; never freed by the store
    SEG_FLAG_15 = 0x8000,
};

struct SegmentFormat {
    uint32_t max_colors;  // 2^(b-1), at most SEG_MAX_COLORS
    int bits;             // b
    uint32_t value_range; // 2^b
    uint32_t max_run;     // (0xFFFF >> b) + 1
    int variant;          // 0 no marker in use, 1 marker in use
    uint16_t run_mask;    // (2^b - 1) ^ 0xFFFF: the run bits of a run word
    uint32_t value_mask;  // 2^b - 1
    uint32_t marker_bit;  // 2^(b-1)
    uint32_t index_mask;  // 2^(b-1) - 1
    int storage;          // SEG_RLE, SEG_RAW16, SEG_RAW24
    int run_shift;        // b: run words keep run - 1 above the value
    int value_size;       // bytes per value of raw storage, 2 for run words
    uint32_t marker_value; // the marker bit, also the blank of uncovered pixels; above
                           // 0xFFFFFF the design's empty combination stands in for it
    uint16_t marker_mask16; // the marker bit inside a 16-bit value (raw 16-bit), else 0
    uint8_t marker_byte;    // the marker bit inside the top byte of a 3-byte value, else 0
};

// One segment as the store addresses it: data, size word and format byte
// (bits << 3 | variant) are kept in the Document's row tables.
struct RowSegment {
    uint8_t **data;      // the slot in the row table
    uint16_t *size_word;
    uint8_t *format; // null in a mapped design: the document's format applies
};

extern SegmentFormat seg_formats[SEG_MAX_BITS + 1][2];
extern const SegmentFormat *seg_format_current; // (index bits, marker variant != 0) of the open design

void seg_init_formats();
int seg_bits_for_colors(uint32_t count);
const SegmentFormat *seg_format(int bits, int variant); // null outside 6..25
inline uint8_t seg_format_byte(int bits, int variant) { return uint8_t(bits << 3 | (variant != 0)); }

// Encoders write count (<= 1024) values; values are masked to the format's value bits.
size_t seg_encode_fmt(const SegmentFormat *f, uint8_t *dst, const uint32_t *values, int count);
size_t seg_encode(uint8_t *dst, const uint32_t *values, int count);
size_t seg_encode_journal(uint8_t *dst, const uint32_t *values, int count);

// Decoders write at most dst_len values and return the number written, or -1 when
// the data holds more pixels than dst_len (the first dst_len are written).
int seg_decode_rle(const uint8_t *words, uint32_t *dst, size_t bytes, int bits, size_t dst_len);
int seg_decode_raw16(const uint8_t *src, uint32_t *dst, size_t bytes, size_t dst_len);
int seg_decode_raw24(const uint8_t *src, uint32_t *dst, size_t bytes, size_t dst_len);
// Decodes a segment of width w of any kind (recognised from its size) into w values;
// pixels a short segment lacks read 0. 0, or -1 when the segment is corrupt.
int seg_decode_any(const uint8_t *data, size_t bytes, int w, int bits, uint32_t *dst);

// Pixel x of a segment of any kind (recognised from its size), without decoding it.
uint32_t seg_pixel_any(const uint8_t *data, size_t bytes, int w, int bits, int x);

// Segments of the open design.
int seg_width(int column);
RowSegment seg_at(int row, int column);
// Decodes into dst (room for the segment's width); without dst expands the segment in place.
int seg_decode(int row, int column, uint32_t *dst);
void seg_store_row(int row, int column, const uint32_t *values);
int seg_emit_run(const Document *d, uint8_t *dst, uint32_t value, int count);
uint32_t seg_get_pixel(const Document *d, int row, int x);
int seg_cut_span(const Document *d, const uint8_t *seg, size_t bytes, uint8_t *dst, int a, int b);
size_t seg_convert(const uint8_t *src, size_t size, int sbits, int svar, uint8_t *dst, int dbits, int dvar);
size_t seg_convert_mapped(const uint8_t *src, size_t size, int sbits, int svar, uint8_t *dst, int dbits,
                          int dvar, const uint32_t *map, uint32_t map_len);
void seg_normalise(int row, int column);
void seg_normalise_all(int progress);
int seg_read_row(int row, int x, int count, uint8_t *dst);
int seg_clear_markers(int row, int column);

void fill_u16(uint16_t *dst, uint16_t value, int count);
void fill_rgb24(uint8_t *dst, uint32_t value, int count);
void fill_u32(uint32_t *dst, uint32_t value, int count);
