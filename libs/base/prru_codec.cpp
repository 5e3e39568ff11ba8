// Line codec of the container: block encodings, reading and writing lines.
#include "libs/base/prru_internal.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

// Line words are kept in memory in the order of the files this program writes.
static_assert(std::endian::native == std::endian::little, "the container assumes a little-endian host");

// Turns lines of palette indices into packed blocks and back, and moves them to and from the open
// container. Writers pass one gate that reserves the line tables before the first block, then
// append data and record each block's length in file order. Readers load the line offsets on first
// use, fetch raw bytes, bring them to host order and the current run format, and only then decode.
// Line reads go by offset in any order, while block reads continue from a cursor of their own.
// Index bits and marker variant select the encoding for both directions.
static inline uint16_t load16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
static inline void store16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }

// Up to 15 bits leave at least one bit of a 16-bit word for a run count. At 16 bits there is no
// room for a count, so values are stored plainly; 17 bits with variant 0 also use two bytes, and
// everything else takes three.
int prru_encoding(int index_bits, int marker_variant)
{
    if (index_bits <= 15)
        return PRRU_ENC_RUNS;
    if (index_bits == 16 || (index_bits == 17 && marker_variant == 0))
        return PRRU_ENC_U16;
    return PRRU_ENC_U24;
}

int prru_index_bits(const PrruFile *file) { return file->header->index_bits; }

int prru_file_encoding(const PrruFile *file)
{
    return prru_encoding(file->header->index_bits, file->header->marker & 7);
}

// Packs one block of 1 to 1024 values and returns its byte count, or -1 without setting errno, so
// callers set it themselves. The output needs room for two bytes per pixel, or three with the
// 24-bit encoding.
int prru_encode_block(uint8_t *out, const uint32_t *values, const PrruFile *file, int n)
{
    if (n < 1 || n > PRRU_BLOCK_PIXELS)
        return -1;
    int b = prru_index_bits(file);
    uint32_t limit = b >= 32 ? 0xFFFFFFFFu : (1u << b);
    switch (prru_file_encoding(file)) {
    case PRRU_ENC_RUNS: {
        // A word keeps the value in its low b bits and the run length minus one above them. With b
        // = 8 the longest run is 256.
        const uint32_t longest = 1u << (16 - b);
        uint8_t *o = out;
        int i = 0;
        while (i < n) {
            uint32_t v = values[i];
            if (v >= limit)
                return -1;
            int j = i + 1;
            while (j < n && values[j] == v)
                j++;
            uint32_t run = uint32_t(j - i);
            // Cuts off full-length words until 1 to longest pixels remain. With b = 8, 600 pixels
            // of value 5 become 0xFF05, 0xFF05 and 0x5705, that is 256 + 256 + 88.
            for (; run > longest; run -= longest, o += 2)
                store16(o, uint16_t(v | ((longest - 1) << b)));
            store16(o, uint16_t(v | ((run - 1) << b)));
            o += 2;
            i = j;
        }
        return int(o - out);
    }
    case PRRU_ENC_U16:
        for (int i = 0; i < n; i++) {
            // The word size is the bound here, not limit: with 17 index bits a value above 65535
            // is refused rather than cut.
            if (values[i] > 0xFFFF)
                return -1;
            store16(out + 2 * i, uint16_t(values[i]));
        }
        return 2 * n;
    default:
        // Three bytes hold 24 bits: a 25-bit value with its marker bit set cannot be stored.
        for (int i = 0; i < n; i++) {
            uint32_t v = values[i];
            if (v >= limit || v > 0xFFFFFF)
                return -1;
            // Most significant byte first whatever the host, which is why finish_packed leaves
            // this encoding alone.
            out[3 * i] = uint8_t(v >> 16);
            out[3 * i + 1] = uint8_t(v >> 8);
            out[3 * i + 2] = uint8_t(v);
        }
        return 3 * n;
    }
}

// Expects data already in host order with current run counts, as prru_read_line_packed delivers
// it. Returns the number of pixels decoded, which may be less than the width, or -1 when the data
// would run past it; values must have room for the full width.
int prru_decode_line(uint32_t *values, const uint8_t *packed, const PrruFile *file, int length)
{
    if (length < 0)
        return -1;
    int b = prru_index_bits(file);
    // Masking drops the top index bit: with b = 8 the mask is 127 instead of 255.
    uint32_t mask = file->masked ? (1u << (b - 1)) - 1 : (1u << b) - 1;
    size_t width = size_t(file->header->width);
    switch (prru_file_encoding(file)) {
    case PRRU_ENC_RUNS: {
        size_t out = 0;
        uint32_t field = (1u << b) - 1;
        for (int k = 0; k + 1 < length; k += 2) {
            uint16_t w = load16(packed + k);
            size_t n = size_t(w >> b) + 1;
            // Compared with the room left before filling, so a damaged run count cannot write
            // beyond the line.
            if (n > width - out)
                return -1;
            std::fill_n(values + out, n, uint32_t(w & field & mask));
            out += n;
        }
        return int(out);
    }
    case PRRU_ENC_U16: {
        size_t n = size_t(length) / 2;
        if (n > width)
            return -1;
        for (size_t i = 0; i < n; i++)
            values[i] = load16(packed + 2 * i) & mask;
        return int(n);
    }
    default: {
        size_t n = size_t(length) / 3;
        if (n > width)
            return -1;
        for (size_t i = 0; i < n; i++) {
            const uint8_t *p = packed + 3 * i;
            values[i] = ((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]) & mask;
        }
        return int(n);
    }
    }
}

// Affects later decoding only; packed reads and all writes keep the marker bit.
void prru_set_masked(PrruFile *file, int flag)
{
    if (file)
        file->masked = int16_t(flag ? 1 : 0);
}

// ---- writing ----

static int total_blocks(const PrruFile *file)
{
    return int(file->blocks_per_line) * file->header->height;
}

// Gate for the three write calls. It refuses a file whose image description is not yet written or
// that has already failed, and the first call through it reserves the line tables.
static int writable(PrruFile *file)
{
    if (!file || !file->writing || !file->info_written || file->failed)
        return prru_fail(EINVAL);
    if (file->pending && prru_reserve_line_tables(file) != 0)
        return -1;
    return 0;
}

// Sets aside room for the line offsets followed by the block lengths, so pixel data starts right
// behind them. With 1000 lines of 3 blocks that is 4000 + 6000 bytes. Does nothing once the tables
// are reserved.
int prru_reserve_line_tables(PrruFile *file)
{
    if (!file || !file->writing || !file->info_written || file->failed)
        return prru_fail(EINVAL);
    if (!file->pending)
        return 0;
    int64_t height = file->header->height;
    int64_t blocks = int64_t(file->blocks_per_line) * height;
    int64_t pos = file->write_pos;
    int64_t end = pos + height * 4 + blocks * 2;
    // Offsets are stored as signed 32-bit values, so the tables must end within that range.
    if (end > INT32_MAX) {
        file->failed = 1;
        return prru_fail(EFBIG);
    }
    if (prru_add_entry(file, PRRU_TAG_LINE_OFFSETS, height, pos, 4) != 0 ||
        prru_add_entry(file, PRRU_TAG_BLOCK_LENGTHS, blocks, pos + height * 4, 2) != 0) {
        file->failed = 1;
        return -1;
    }
    free(file->block_lengths);
    file->block_lengths = static_cast<uint16_t *>(calloc(size_t(blocks), 2));
    if (!file->block_lengths) {
        file->failed = 1;
        return prru_fail(ENOMEM);
    }
    // The tables are filled at close; their room is written as zeros now so the
    // lines follow at a known place.
    static const uint8_t zeros[4096] = {};
    for (int64_t left = end - pos; left > 0;) {
        size_t n = size_t(std::min<int64_t>(left, sizeof zeros));
        if (prru_append(file, zeros, n) != 0)
            return -1;
        left -= int64_t(n);
    }
    file->pending = 0;
    file->blocks_written = 0;
    file->data_start = int32_t(end);
    return 0;
}

// Appends one block that is already packed; its contents are not checked. Blocks must come left to
// right and line by line, because their position in the length table is just the running count.
int prru_write_block(PrruFile *file, const uint8_t *data, int length)
{
    if (writable(file) != 0)
        return -1;
    if (!data || length < 1 || length > PRRU_MAX_BLOCK_BYTES || file->blocks_written >= total_blocks(file))
        return prru_fail(EINVAL);
    if (prru_append(file, data, size_t(length)) != 0)
        return -1;
    // Counted only after the append succeeded, so the table never lists a block that was not
    // written.
    file->block_lengths[file->blocks_written++] = uint16_t(length);
    return 0;
}

int prru_write_line(PrruFile *file, const uint32_t *values)
{
    if (writable(file) != 0)
        return -1;
    int bpl = file->blocks_per_line;
    if (!values || file->blocks_written + bpl > total_blocks(file))
        return prru_fail(EINVAL);
    int width = file->header->width;
    size_t at = 0;
    uint16_t lengths[PRRU_MAX_BLOCKS];
    for (int k = 0; k < bpl; k++) {
        // The last block takes the remainder: a width of 2500 gives 1024, 1024 and 452 pixels.
        int n = std::min(PRRU_BLOCK_PIXELS, width - k * PRRU_BLOCK_PIXELS);
        int len = prru_encode_block(file->line_buffer + at, values + k * PRRU_BLOCK_PIXELS, file, n);
        // Nothing has been appended yet, so a value out of range leaves the file and its block
        // count as they were.
        if (len < 0)
            return prru_fail(EINVAL);
        lengths[k] = uint16_t(len);
        at += size_t(len);
    }
    if (prru_append(file, file->line_buffer, at) != 0)
        return -1;
    std::memcpy(file->block_lengths + file->blocks_written, lengths, size_t(bpl) * 2);
    file->blocks_written += bpl;
    return 0;
}

// Takes a whole line in the file's encoding, with 16-bit words in host order. Fixed-size data is
// appended as it is; run data is recut so that no word crosses a 1024-pixel block.
int prru_write_line_packed(PrruFile *file, const uint8_t *data, int length)
{
    if (writable(file) != 0)
        return -1;
    int bpl = file->blocks_per_line;
    int width = file->header->width;
    if (!data || length < 0 || file->blocks_written + bpl > total_blocks(file))
        return prru_fail(EINVAL);
    uint16_t lengths[PRRU_MAX_BLOCKS];
    int enc = prru_file_encoding(file);
    if (enc != PRRU_ENC_RUNS) {
        // Fixed-size values: the blocks are cut by their pixel counts.
        int bytes = enc == PRRU_ENC_U16 ? 2 : 3;
        if (length != width * bytes)
            return prru_fail(EINVAL);
        for (int k = 0; k < bpl; k++)
            lengths[k] = uint16_t(std::min(PRRU_BLOCK_PIXELS, width - k * PRRU_BLOCK_PIXELS) * bytes);
        if (prru_append(file, data, size_t(length)) != 0)
            return -1;
    } else {
        // Run words may cross block boundaries in the caller's data; recut them.
        size_t words = size_t(length) / 2;
        // Each word covers at least one pixel, so more words than pixels cannot be a valid line.
        if (words > size_t(width))
            return prru_fail(EINVAL);
        // Each of the bpl - 1 inner block boundaries splits at most one word in two, so bpl extra
        // words are enough.
        size_t need = (words + size_t(bpl)) * 2;
        if (need > file->pack_buffer_size) {
            uint8_t *p = static_cast<uint8_t *>(realloc(file->pack_buffer, need));
            if (!p)
                return prru_fail(ENOMEM);
            file->pack_buffer = p;
            file->pack_buffer_size = need;
        }
        int b = prru_index_bits(file);
        uint32_t field = (1u << b) - 1;
        uint8_t *o = file->pack_buffer;
        uint8_t *block_start = o;
        int d = 0, block = 0;
        int64_t pixels = 0;
        for (size_t i = 0; i < words; i++) {
            uint16_t w = load16(data + 2 * i);
            uint32_t x = w & field;
            int n = (w >> b) + 1;
            pixels += n;
            // Checked before the word is stored, which keeps both the block count and the pack
            // buffer within their bounds.
            if (pixels > width)
                return prru_fail(EINVAL);
            while (n > 0) {
                // A full block is closed only when another pixel arrives, so a line ending exactly
                // on a boundary gets no empty block.
                if (d == PRRU_BLOCK_PIXELS) {
                    lengths[block++] = uint16_t(o - block_start);
                    block_start = o;
                    d = 0;
                }
                // With 1000 pixels in the block, a run of 200 is split into 24 here and 176 in the
                // next block.
                int take = std::min(n, PRRU_BLOCK_PIXELS - d);
                store16(o, uint16_t(x | (uint32_t(take - 1) << b)));
                o += 2;
                d += take;
                n -= take;
            }
        }
        // A short line is refused as well; exactly width pixels guarantee that bpl lengths are
        // filled in.
        if (pixels != width)
            return prru_fail(EINVAL);
        lengths[block++] = uint16_t(o - block_start);
        if (prru_append(file, file->pack_buffer, size_t(o - file->pack_buffer)) != 0)
            return -1;
    }
    std::memcpy(file->block_lengths + file->blocks_written, lengths, size_t(bpl) * 2);
    file->blocks_written += bpl;
    return 0;
}

// ---- reading ----

int prru_load_line_index(PrruFile *file)
{
    if (!file || file->writing)
        return prru_fail(EINVAL);
    int32_t height = file->header->height;
    int bpl = file->blocks_per_line;
    const PrruTagEntry *e11 = prru_find_tag(file, PRRU_TAG_LINE_OFFSETS);
    const PrruTagEntry *e10 = prru_find_tag(file, PRRU_TAG_BLOCK_LENGTHS);
    // Without both tables the end of the last line is unknown: the file is damaged.
    if (!e11 || !e10 || e11->size != 4 || e10->size != 2 || prru_entry_count(e11) < height ||
        prru_entry_count(e10) < int64_t(bpl) * height || !prru_span_ok(file, e11->offset, int64_t(height) * 4))
        return prru_fail(PRRU_ERR_FORMAT);
    int32_t *offsets = static_cast<int32_t *>(calloc(size_t(height) + 1, 4));
    if (!offsets)
        return prru_fail(ENOMEM);
    uint16_t last[PRRU_MAX_BLOCKS];
    // Only the last line's block lengths are needed, to work out where it ends.
    if (prru_read_at(file, e11->offset, offsets, size_t(height) * 4) != 0 ||
        prru_read_at(file, e10->offset + int64_t(bpl) * (height - 1) * 2, last, size_t(bpl) * 2) != 0) {
        free(offsets);
        return -1;
    }
    if (file->swapped) {
        prru_swap32(offsets, size_t(height));
        prru_swap16(last, size_t(bpl));
    }
    int64_t end = offsets[height - 1];
    // A last line at 50000 with blocks of 300 and 120 bytes ends at 50420.
    for (int k = 0; k < bpl; k++)
        end += last[k];
    if (end > INT32_MAX || end < 0) {
        free(offsets);
        return prru_fail(PRRU_ERR_FORMAT);
    }
    offsets[height] = int32_t(end);
    // The old table is replaced only after all checks have passed, so a failed load leaves the
    // file's state as it was.
    free(file->line_offsets);
    file->line_offsets = offsets;
    file->data_start = offsets[0];
    file->pending = 0;
    return 0;
}

// Older files store the run length itself rather than the length minus one. With b = 8, 0x0305
// becomes 0x0205, still three pixels; counts 0 and 1 both become a single pixel. Must run just
// once on the same data, since a second pass would shorten the runs again.
void prru_old_runs(const PrruFile *file, uint8_t *data, int length)
{
    int b = prru_index_bits(file);
    uint32_t field = (1u << b) - 1;
    for (int k = 0; k + 1 < length; k += 2) {
        uint16_t w = load16(data + k);
        int n = w >> b;
        store16(data + k, uint16_t((w & field) + (uint32_t(n > 1 ? n - 1 : 0) << b)));
    }
}

// After the raw bytes are in: byte order and the older run counts.
static void finish_packed(const PrruFile *file, uint8_t *data, int length)
{
    if (prru_file_encoding(file) == PRRU_ENC_U24)
        return;
    // Swapping comes first, because prru_old_runs splits host-order words into value and count.
    if (file->swapped)
        prru_swap16(data, size_t(length) / 2);
    if (file->mode <= PRRU_MODE_V6 && prru_file_encoding(file) == PRRU_ENC_RUNS)
        prru_old_runs(file, data, length);
}

// Returns the byte count of the line in host order and current run format, or -1. For versions
// with line tables, the buffer must hold line_buffer_size bytes, the longest line accepted; a
// length of 0 is allowed.
int prru_read_line_packed(PrruFile *file, int line, uint8_t *buffer)
{
    if (!file || file->writing || !buffer || line < 0 || line >= file->header->height)
        return prru_fail(EINVAL);
    if (file->mode == PRRU_MODE_V1) {
        int len = prru_old_line_packed(file, line, buffer);
        if (len > 0)
            finish_packed(file, buffer, len);
        return len;
    }
    if (file->pending && prru_load_line_index(file) != 0)
        return -1;
    int64_t at = file->line_offsets[line];
    int64_t len = int64_t(file->line_offsets[line + 1]) - at;
    if (len < 0 || len > int64_t(file->line_buffer_size) || at < 0)
        return prru_fail(PRRU_ERR_FORMAT);
    // Lines read in sequence skip the seek, as the file already stands at the next offset.
    if (file->position != at && fseeko(file->file, at, SEEK_SET) != 0)
        return -1;
    if (len > 0 && fread(buffer, 1, size_t(len), file->file) != size_t(len)) {
        // The position after a short read is unknown; -1 matches no valid offset and forces the
        // next call to seek.
        file->position = -1;
        return prru_fail(PRRU_ERR_FORMAT);
    }
    file->position = int32_t(at + len);
    finish_packed(file, buffer, int(len));
    return int(len);
}

int prru_read_line(PrruFile *file, int line, uint32_t *values)
{
    if (!values)
        return prru_fail(EINVAL);
    // A null file gets a null buffer here, and the packed reader rejects it with EINVAL.
    int len = prru_read_line_packed(file, line, file ? file->line_buffer : nullptr);
    if (len < 0)
        return -1;
    int n = prru_decode_line(values, file->line_buffer, file, len);
    if (n < 0)
        return prru_fail(PRRU_ERR_FORMAT);
    // A line that ends early (older files) reads as index 0 to its end.
    std::fill(values + n, values + file->header->width, 0u);
    return 0;
}

// Reads the next block in file order; the caller supplies its length, since the block table is not
// consulted. The cursor moves only after a successful read, so a failed call can be repeated.
int prru_read_block(PrruFile *file, uint8_t *buffer, int length)
{
    if (!file || file->writing || !buffer)
        return prru_fail(EINVAL);
    if (file->mode == PRRU_MODE_V1) {
        int len = prru_old_read_block(file, buffer, length);
        if (len > 0)
            finish_packed(file, buffer, len);
        return len;
    }
    if (length < 1 || length > PRRU_MAX_BLOCK_BYTES)
        return prru_fail(PRRU_ERR_FORMAT);
    // A negative cursor means no block has been read yet: start at the first line's data, whose
    // offset the index provides.
    if (file->next_block < 0) {
        if (file->pending && prru_load_line_index(file) != 0)
            return -1;
        file->next_block = file->data_start;
    }
    if (prru_read_at(file, file->next_block, buffer, size_t(length)) != 0)
        return -1;
    file->next_block += length;
    finish_packed(file, buffer, length);
    return length;
}

// Gives the same result as calling prru_read_block for each length in turn, and moves the same
// cursor. All lengths are checked before anything is read.
int prru_read_blocks(PrruFile *file, uint8_t *buffer, const uint16_t *lengths, int count)
{
    if (!file || file->writing || !buffer || !lengths || count < 0)
        return prru_fail(EINVAL);
    int64_t total = 0;
    for (int i = 0; i < count; i++) {
        if (lengths[i] < 1 || lengths[i] > PRRU_MAX_BLOCK_BYTES)
            return prru_fail(PRRU_ERR_FORMAT);
        total += lengths[i];
    }
    if (file->mode == PRRU_MODE_V1) {
        for (int i = 0; i < count; i++) {
            if (prru_read_block(file, buffer, lengths[i]) != lengths[i])
                return -1;
            buffer += lengths[i];
        }
        return int(total);
    }
    if (file->next_block < 0) {
        if (file->pending && prru_load_line_index(file) != 0)
            return -1;
        file->next_block = file->data_start;
    }
    // The blocks follow each other in the file: one read takes them all.
    if (prru_read_at(file, file->next_block, buffer, size_t(total)) != 0)
        return -1;
    file->next_block += total;
    for (int i = 0; i < count; i++) {
        // Handled block by block so that words are counted from each block's own start, even after
        // a block of odd length.
        finish_packed(file, buffer, lengths[i]);
        buffer += lengths[i];
    }
    return int(total);
}
