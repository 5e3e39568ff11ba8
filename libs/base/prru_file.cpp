// Whole-file operations of the container: open, headers and directory, tags,
// close and copy.
#include "libs/base/prru_internal.h"
#include "libs/base/bytes.h"
#include "libs/base/fileio.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Opens, recovers, finishes and closes PRRU container files. Reading goes from the head, which
// settles byte order and version, to the tag directory or the old header path, and then to the
// size checks. Writing fills a temporary file behind 16 reserved bytes; closing appends the
// directory, fills in the line tables and then the head, and renames the file over the target. The
// PrruFile carries the state between these steps: mode, swap functions, directory and stream
// position. Recovery rebuilds a lost directory from the places where the writer puts things.
const uint8_t prru_scramble_table[128] = {
    0x10, 0x96, 0x19, 0xEC, 0xDA, 0x0C, 0x94, 0x41, 0xAC, 0x5D, 0xA1, 0x9B, 0x57, 0x8D, 0x0F, 0xF5,
    0xC9, 0x13, 0x6B, 0xC0, 0x9A, 0x85, 0x0C, 0x6F, 0x15, 0x98, 0xA7, 0xD6, 0xC1, 0x78, 0x0C, 0x7B,
    0xB7, 0x1E, 0x4A, 0x29, 0x93, 0x6F, 0xA3, 0x1E, 0x26, 0xFC, 0x70, 0xB2, 0xC7, 0x05, 0x69, 0x86,
    0x08, 0x40, 0xC9, 0x7C, 0xD0, 0x32, 0x2D, 0x66, 0xBE, 0x48, 0xD9, 0xC8, 0xE0, 0xDB, 0xD6, 0xE0,
    0x67, 0x85, 0x3C, 0x61, 0x9D, 0x27, 0x94, 0x78, 0x27, 0x9B, 0x56, 0xB6, 0x5A, 0xBC, 0xB9, 0xA3,
    0x0E, 0x95, 0xB3, 0x9A, 0x96, 0x42, 0x79, 0x56, 0x54, 0x2A, 0x98, 0xF7, 0xE1, 0x4F, 0x51, 0xC9,
    0x98, 0x73, 0x53, 0x10, 0xFA, 0x51, 0xEF, 0x35, 0xC7, 0xF2, 0xD5, 0xB3, 0x4B, 0x0B, 0x22, 0x43,
    0xD5, 0x73, 0x60, 0xCF, 0x09, 0x36, 0x29, 0x6A, 0xA3, 0xD7, 0x6B, 0x9E, 0xD8, 0x15, 0xD4, 0x7B,
};

// XOR with a key that repeats every 128 bytes, so the same call scrambles and unscrambles. The key
// restarts at the buffer's first byte, so a piece must be passed whole, exactly as it was when
// scrambled. Modes other than V14 leave the buffer alone, so the mode has to be set before the
// first call.
void prru_scramble(PrruFile *file, void *buffer, size_t length)
{
    if (!file || file->mode != PRRU_MODE_V14)
        return;
    uint8_t *p = static_cast<uint8_t *>(buffer);
    for (size_t i = 0; i < length; i++)
        p[i] ^= prru_scramble_table[i & 127];
}

// These stand in for the swap functions when the file has the native order, so callers can go
// through the pointers without a test.
static void no_swap32_one(uint32_t *) {}
static void no_swap16_one(uint16_t *) {}
static void no_swap32(void *, size_t) {}
static void no_swap16(void *, size_t) {}
static void no_swap_record(int, void *, int) {}

// The flag and the five pointers must change together, because some code tests the flag and some
// calls the pointers. new_file sets them once, so they are not null in any container it returns.
static void set_swapped(PrruFile *f, bool swapped)
{
    f->swapped = swapped;
    f->swap32_one = swapped ? prru_swap32_one : no_swap32_one;
    f->swap16_one = swapped ? prru_swap16_one : no_swap16_one;
    f->swap32 = swapped ? prru_swap32 : no_swap32;
    f->swap16 = swapped ? prru_swap16 : no_swap16;
    f->swap_record = swapped ? prru_swap_record : no_swap_record;
}

// ---- low-level I/O ----

bool prru_span_ok(const PrruFile *file, int64_t offset, int64_t n)
{
    // Comparing n with the bytes left avoids computing offset + n, which could overflow. With a
    // file size of 100 and offset 90, n = 10 passes and n = 11 fails; n = 0 at offset 100 passes.
    return offset >= 0 && n >= 0 && offset <= file->file_size && n <= file->file_size - offset;
}

int prru_read_at(PrruFile *file, int64_t offset, void *buffer, size_t n)
{
    if (!prru_span_ok(file, offset, int64_t(n)))
        return prru_fail(PRRU_ERR_FORMAT);
    if (n == 0)
        return 0;
    // Sequential reads skip the seek, since position remembers where the last read ended. The
    // value -1 equals no offset that passed the check above, so it forces a seek.
    if (file->position != offset && fseeko(file->file, offset, SEEK_SET) != 0) {
        file->position = -1;
        return -1;
    }
    if (fread(buffer, 1, n, file->file) != n) {
        file->position = -1;
        return prru_fail(PRRU_ERR_FORMAT);
    }
    // The position is kept in 32 bits; past INT32_MAX it is forgotten and the next read seeks.
    file->position = offset + int64_t(n) > INT32_MAX ? -1 : int32_t(offset + int64_t(n));
    return 0;
}

int prru_append(PrruFile *file, const void *data, size_t n)
{
    // Failure sticks: after one failed append the later ones are refused, and finish gives up too,
    // so a file with a gap is not put in place.
    if (file->failed)
        return prru_fail(EINVAL);
    // Offsets in the file are 32-bit: a file beyond 2 GiB cannot be described.
    if (file->write_pos + int64_t(n) > INT32_MAX) {
        file->failed = 1;
        return prru_fail(EFBIG);
    }
    // Written at the stream's current place without a seek, so nothing may move the stream before
    // the last append.
    if (n && fwrite(data, 1, n, file->file) != n) {
        file->failed = 1;
        if (errno == 0)
            errno = EIO;
        return -1;
    }
    file->write_pos += int64_t(n);
    return 0;
}

int prru_add_entry(PrruFile *file, int tag, int64_t count, int64_t offset, int size)
{
    if (file->entry_count >= PRRU_MAX_ENTRIES)
        return prru_fail(EINVAL);
    // The count shares a 32-bit word with the tag and has 24 bits, while the size has 16. Larger
    // values are refused before the directory changes.
    if (count < 0 || count > 0xFFFFFF || offset > INT32_MAX || size < 0 || size > 0xFFFF)
        return prru_fail(EFBIG);
    PrruTagEntry &e = file->directory[file->entry_count++];
    // Count in the upper 24 bits, tag in the low 8: count 3 with tag 21 gives 0x0315.
    e.tag_count = uint32_t(count) << 8 | uint32_t(tag & 0xFF);
    e.offset = int32_t(offset);
    e.size = uint16_t(size);
    e.zero = 0;
    return 0;
}

PrruTagEntry *prru_find_tag(PrruFile *file, int tag)
{
    if (!file)
        return nullptr;
    // With duplicate tags the first entry wins. The result points into the file's own directory,
    // so it must not be used after prru_close.
    for (int i = 0; i < file->entry_count; i++)
        if (prru_entry_tag(&file->directory[i]) == tag)
            return &file->directory[i];
    return nullptr;
}

int prru_tag_count(PrruFile *file, int tag)
{
    // An absent tag and a null file both count as 0, the same as an entry with count 0.
    const PrruTagEntry *e = prru_find_tag(file, tag);
    return e ? prru_entry_count(e) : 0;
}

// ---- opening ----

static void free_file(PrruFile *f)
{
    // Takes a half-built container too, since pointers not yet set are null. It does not close the
    // stream; callers do that first.
    free(f->header);
    free(f->header2);
    free(f->line_offsets);
    free(f->block_lengths);
    free(f->line_buffer);
    free(f->pack_buffer);
    free(f->combination_table);
    prru_free_layer_descs(f->layer_descs, f->layer_desc_count);
    free(f->target_path);
    free(f->temp_path);
    free(f);
}

static PrruFile *new_file()
{
    // Zeroed memory is what lets free_file run on a container that was only partly set up.
    PrruFile *f = static_cast<PrruFile *>(calloc(1, sizeof(PrruFile)));
    if (!f)
        return nullptr;
    f->header = static_cast<PrruHeader *>(calloc(1, sizeof(PrruHeader)));
    f->header2 = static_cast<PrruHeader2 *>(calloc(1, sizeof(PrruHeader2)));
    if (!f->header || !f->header2) {
        free_file(f);
        return nullptr;
    }
    set_swapped(f, false);
    f->next_block = -1;
    f->position = -1;
    return f;
}

// Reads one of the scrambled image tags (0, 1, 20, 30) into buf[size] as little-endian bytes.
static int read_image_tag(PrruFile *f, int tag, uint8_t *buf, size_t size, int kind)
{
    const PrruTagEntry *e = prru_find_tag(f, tag);
    // Zeroed first, so a record stored shorter than size reads as 0 in its tail. Returns 1 when
    // the tag is absent, which callers may treat differently from a read failure.
    std::memset(buf, 0, size);
    if (!e)
        return 1;
    // The size comes from the file; the smaller of the two keeps the read inside buf.
    size_t n = std::min<size_t>(e->size, size);
    if (prru_read_at(f, e->offset, buf, n) != 0)
        return -1;
    // Unscrambling comes before swapping, because the key applies to the bytes in their stored
    // order.
    prru_scramble(f, buf, n);
    if (f->swapped && kind >= 0)
        prru_swap_record(kind, buf, 1);
    return 0;
}

static int read_image_tags(PrruFile *f);

static int read_directory(PrruFile *f)
{
    uint8_t head[8];
    if (prru_read_at(f, 8, head, 8) != 0)
        return -1;
    prru_scramble(f, head, 8);
    if (f->swapped)
        prru_swap_record(PRRU_SWAP_DIR_HEAD, head, 1);
    int count = get_u16le(head);
    int32_t offset = get_i32le(head + 4);
    // The count is checked before it sizes the read into raw, which holds PRRU_MAX_ENTRIES
    // entries. An offset below 16 would lie inside the file's head.
    if (count > PRRU_MAX_ENTRIES || offset < 16)
        return prru_fail(PRRU_ERR_FORMAT);
    uint8_t raw[PRRU_MAX_ENTRIES * PRRU_TAG_ENTRY_SIZE] = {};
    if (prru_read_at(f, offset, raw, size_t(count) * PRRU_TAG_ENTRY_SIZE) != 0)
        return -1;
    // The entries are unscrambled as one run, with the key carrying on from entry to entry, just
    // as finish scrambles them.
    prru_scramble(f, raw, size_t(count) * PRRU_TAG_ENTRY_SIZE);
    if (f->swapped)
        prru_swap_record(PRRU_SWAP_TAG_ENTRY, raw, count);
    for (int i = 0; i < count; i++)
        prru_tag_entry_read(raw + i * PRRU_TAG_ENTRY_SIZE, &f->directory[i]);
    f->entry_count = uint8_t(count);
    return read_image_tags(f);
}

// The image headers (tags 0, 1, 20, 30) and the data start, by the directory.
static int read_image_tags(PrruFile *f)
{
    // One buffer serves all four records, so PRRU_OPTIONS_SIZE must not be smaller than the other
    // three sizes.
    uint8_t buf[PRRU_OPTIONS_SIZE];
    int r = read_image_tag(f, PRRU_TAG_HEADER, buf, PRRU_HEADER_SIZE, PRRU_SWAP_HEADER);
    // The header tag is required. The three records after it are optional and read as zeros when
    // absent.
    if (r != 0)
        return r > 0 ? prru_fail(PRRU_ERR_FORMAT) : -1;
    prru_header_read(buf, f->header);
    if (read_image_tag(f, PRRU_TAG_HEADER2, buf, PRRU_HEADER2_SIZE, PRRU_SWAP_HEADER2) < 0)
        return -1;
    prru_header2_read(buf, f->header2);
    if (read_image_tag(f, PRRU_TAG_RESOLUTION, buf, PRRU_RESOLUTION_SIZE, -1) < 0)
        return -1;
    // This record is read with kind -1, so its 32-bit values at bytes 0, 4 and 12 are swapped here
    // by hand.
    if (f->swapped)
        for (int o : {0, 4, 12})
            prru_swap32(buf + o, 1);
    prru_resolution_read(buf, &f->resolution);
    if (read_image_tag(f, PRRU_TAG_OPTIONS, buf, PRRU_OPTIONS_SIZE, -1) < 0)
        return -1;
    std::memcpy(&f->options, buf, PRRU_OPTIONS_SIZE);
    // The first line offset is where the line data starts. During a rebuild this tag is not in the
    // directory yet, and rebuild_directory sets data_start itself.
    if (const PrruTagEntry *e = prru_find_tag(f, PRRU_TAG_LINE_OFFSETS)) {
        uint8_t v[4];
        if (prru_entry_count(e) > 0) {
            if (prru_read_at(f, e->offset, v, 4) != 0)
                return -1;
            if (f->swapped)
                prru_swap32(v, 1);
            f->data_start = get_i32le(v);
        }
    }
    return 0;
}

// The 8-byte head: byte order and version.
static int read_head(PrruFile *f)
{
    uint8_t head[8];
    if (prru_read_at(f, 0, head, 8) != 0)
        return prru_fail(PRRU_ERR_FORMAT);
    if (std::memcmp(head, "PRRU", 4) != 0) {
        // A file in the other byte order shows the magic only after a swap. The version below is
        // then read from the swapped copy, and set_swapped makes later reads swap as well.
        prru_swap_record(PRRU_SWAP_HEAD, head, 1);
        if (std::memcmp(head, "PRRU", 4) != 0)
            return prru_fail(PRRU_ERR_FORMAT);
        set_swapped(f, true);
    }
    int version = get_u16le(head + 4);
    switch (version) {
    case 2: f->mode = PRRU_MODE_V2; break;
    case 12: f->mode = PRRU_MODE_V12; break;
    case 14: f->mode = PRRU_MODE_V14; break;
    case 1: f->mode = PRRU_MODE_V1; break;
    case 6: case 7: case 8: f->mode = PRRU_MODE_V6; break;
    default: return prru_fail(PRRU_ERR_FORMAT);
    }
    // Kept in corrected order, since read_header takes the version from it again and passes it to
    // the old header reader.
    std::memcpy(f->head, head, sizeof head);
    return 0;
}

// What every version shares once its headers are read; sizes are checked before
// anything is sized by them.
static int check_header(PrruFile *f)
{
    PrruHeader *h = f->header;
    if (h->width < 1 || h->width > PRRU_MAX_WIDTH || h->height < 1 || h->index_bits < 6 || h->index_bits > 25)
        return prru_fail(PRRU_ERR_FORMAT);
    // Rounded up, so a partly filled last block counts as a block.
    f->blocks_per_line = uint8_t((h->width + PRRU_BLOCK_PIXELS - 1) / PRRU_BLOCK_PIXELS);
    f->masked = 1;
    f->line_buffer_size = size_t(h->width) * 3 + 600;
    f->line_buffer = static_cast<uint8_t *>(calloc(f->line_buffer_size, 1));
    if (!f->line_buffer)
        return prru_fail(ENOMEM);
    // A pivot row beyond the image's height drops the whole pivot, column included.
    if (h->height < h->pivot_y) {
        h->pivot_x = 0;
        h->pivot_y = 0;
    }
    // The resolution record's colour count wins when it is not 0; otherwise the header's count is
    // used.
    f->colours = f->resolution.colours != 0 ? f->resolution.colours : h->colours;
    if (f->colours < 0 || f->colours > PRRU_MAX_COLOURS)
        return prru_fail(PRRU_ERR_FORMAT);
    return 0;
}

static int read_header(PrruFile *f)
{
    if (read_head(f) != 0)
        return -1;
    // Versions 6, 7 and 8 share one mode, so the old header reader is given the number itself. The
    // comparison of modes relies on V1 and V6 being ordered below V2.
    int version = get_u16le(f->head + 4);
    int r = f->mode >= PRRU_MODE_V2 ? read_directory(f) : prru_read_old_header(f, version, f->head);
    return r != 0 ? -1 : check_header(f);
}

// ---- recovering a file whose end is lost ----

// The writer puts the image headers, the palette and the selection at places that
// follow from the colour count, then the document's other tags, then the line tables
// (tag 11, then tag 10) and the lines; the directory comes last. A file cut short
// loses the directory first: its directory is rebuilt from those places, and the
// line tables are found by their first offset, which points just past tag 10.

namespace {

// The first record follows directly after the 16-byte head that prru_open reserves.
constexpr int64_t HEADERS_AT = 16;
constexpr int64_t HEADERS_END =
    HEADERS_AT + PRRU_HEADER_SIZE + PRRU_HEADER2_SIZE + PRRU_RESOLUTION_SIZE + PRRU_OPTIONS_SIZE;

// The line tables at `at`, checked whole: every line starts where the previous
// one ends, the first just past the tables. 1 found, 0 not here, -1 read failure.
int line_tables_at(PrruFile *f, int64_t at, std::vector<int32_t> &offsets, std::vector<uint16_t> &lengths)
{
    int64_t h = f->header->height, bpl = f->blocks_per_line;
    int64_t start = at + 4 * h + 2 * bpl * h;
    if (!prru_span_ok(f, at, start - at))
        return 0;
    // The caller must have sized the vectors for h offsets and bpl * h lengths.
    if (prru_read_at(f, at, offsets.data(), size_t(h) * 4) != 0 ||
        prru_read_at(f, at + 4 * h, lengths.data(), size_t(bpl * h) * 2) != 0)
        return -1;
    f->swap32(offsets.data(), size_t(h));
    f->swap16(lengths.data(), size_t(bpl * h));
    int64_t line = start;
    for (int64_t y = 0; y < h; y++) {
        if (offsets[size_t(y)] != line)
            return 0;
        for (int64_t k = 0; k < bpl; k++) {
            uint16_t n = lengths[size_t(y * bpl + k)];
            if (n == 0 || n > PRRU_MAX_BLOCK_BYTES)
                return 0;
            line += n;
        }
    }
    // The lines' end is held to 32 bits but not to the file size, so a file cut off within its
    // lines is still recognised by its tables.
    return line <= INT32_MAX ? 1 : 0;
}

// Offset of tag 11, searched from `from` on for a 32-bit value that names the
// offset just past both tables; -1 when there is none.
int64_t find_line_tables(PrruFile *f, int64_t from)
{
    int64_t h = f->header->height, bpl = f->blocks_per_line;
    int64_t span = 4 * h + 2 * bpl * h;
    // Checked before the vectors are made, so a huge height in the header cannot ask for more
    // memory than the file's size accounts for.
    if (span > f->file_size)
        return -1;
    std::vector<int32_t> offsets(static_cast<size_t>(h));
    std::vector<uint16_t> lengths(static_cast<size_t>(bpl * h));
    std::vector<uint8_t> chunk(65536 + 4);
    // Every tag the writer puts before the tables has an even size.
    for (int64_t at = from + (from & 1); at + span <= f->file_size;) {
        size_t n = size_t(std::min<int64_t>(int64_t(chunk.size()), f->file_size - at));
        if (n < 4 || prru_read_at(f, at, chunk.data(), n) != 0)
            return -1;
        for (size_t i = 0; i + 4 <= n; i += 2) {
            uint32_t v = get_u32le(&chunk[i]);
            f->swap32_one(&v);
            int64_t here = at + int64_t(i);
            // The cheap comparison comes first; the full tables are read only for a value that
            // fits. A read failure there counts as no match and the search goes on.
            if (int64_t(v) == here + span && line_tables_at(f, here, offsets, lengths) == 1)
                return here;
        }
        // Chunks overlap by 2 bytes so that no position is skipped. A full chunk has 65540 bytes
        // and its last tested position is 65536, so the next chunk starts at 65538.
        at += int64_t(n) - 2;
        if (n < chunk.size())
            break;
    }
    return -1;
}

// The document's tags the writer puts between the selection and the line tables, in
// its order: annotations (3), layers (21) with their combinations (24), separation
// groups (27) and colourways (23, or 28 after groups). Each is taken while its records
// look like it; the walk ends at the first thing that does not, and what lies past it
// (outline and output settings, which have no form to tell them by) stays lost.
void find_document_tags(PrruFile *f, int64_t at, int64_t end)
{
    const int layer_size = f->mode == PRRU_MODE_V14 ? LAYER_RECORD_SIZE : LAYER_RECORD_OLD_SIZE;
    // Shared by the checks below: each read overwrites it, and u16_at and ended look at whatever
    // was read last.
    std::vector<uint8_t> rec(LAYER_RECORD_SIZE);
    auto read = [&](int64_t p, int64_t n) {
        // end is where the line tables start, so no record is accepted that runs into them.
        return n <= int64_t(rec.size()) && p + n <= end && prru_read_at(f, p, rec.data(), size_t(n)) == 0;
    };
    auto ended = [&](size_t from, size_t n) { return std::memchr(&rec[from], 0, n) != nullptr; };
    auto u16_at = [&](size_t o) {
        uint16_t v = get_u16le(&rec[o]);
        f->swap16_one(&v);
        return v;
    };
    // A layer's tone count, 0 when the record is no layer. A named layer starts as no other
    // record here does; a layered design's layers may have no name (New makes them so).
    auto layer_tones = [&](int64_t p, bool named) -> int {
        if (!read(p, layer_size))
            return 0;
        int tones = u16_at(4), opacity = int8_t(rec[598]);
        bool ok = rec[3] == 0 && tones >= 1 && tones <= 256 && (!named || rec[6] >= 0x20) && ended(6, 40) &&
                  ended(46, 40) && opacity >= -100 && opacity <= 100;
        return ok ? tones : 0;
    };
    // An annotation: column, row, kind, a spare byte, then a caption and a text of
    // 62 bytes each, ended, not both empty.
    auto text_ok = [&](size_t from) {
        const uint8_t *t = &rec[from], *nul = static_cast<const uint8_t *>(std::memchr(t, 0, 62));
        return nul && std::all_of(t, nul, [](uint8_t ch) { return ch >= 0x20; });
    };
    auto annotation_at = [&](int64_t p) {
        return read(p, 128) && rec[0] < 80 && rec[1] < 25 && rec[2] <= 18 && text_ok(4) && text_ok(66) &&
               (rec[4] || rec[66]);
    };
    auto colourway_at = [&](int64_t p, int entries) {
        return read(p, COLORWAY_SIZE) && ended(0, 250) && u16_at(250) == entries;
    };

    // The layers at p with their combinations, every combination naming a tone of each
    // layer; false when there are none or the combinations do not fit them.
    std::vector<int> tones;
    auto layers_at_p = [&](int64_t p, bool named) {
        tones.clear();
        // p moves past each accepted layer, so after the loop it stands at the combination table.
        // tones stays filled for the caller, which takes the layer count from it.
        for (int t; tones.size() < 48 && (t = layer_tones(p, named)) != 0; p += layer_size)
            tones.push_back(t);
        size_t n = tones.size();
        int64_t bytes = int64_t(n) * f->colours;
        if (n == 0 || p + bytes > end)
            return false;
        std::vector<uint8_t> table(static_cast<size_t>(bytes));
        if (prru_read_at(f, p, table.data(), table.size()) != 0)
            return false;
        // The table has a row for each colour with one tone number per layer. With two layers of 3
        // and 5 tones, byte 7 belongs to the second layer and must be below 5.
        for (size_t i = 0; i < table.size(); i++)
            if (table[i] >= tones[i % n])
                return false;
        return true;
    };

    int64_t notes_at = at;
    int notes = 0;
    while (!layer_tones(at, true) && annotation_at(at)) {
        notes++;
        at += 128;
    }
    // A layered design's unnamed layers can look like annotations of one letter: the
    // annotations end where the layers and their combinations fit, the most first.
    bool layered = f->resolution.image_mode >= 4, walk_on = true, found = layers_at_p(at, true);
    // Tries the layers after k annotations, from the highest k down. If 3 records looked like
    // annotations but the layers fit after 1, notes becomes 1 and at moves back to 128 bytes past
    // notes_at.
    for (int k = notes; !found && layered && k >= 0; k--)
        if (layers_at_p(notes_at + 128 * int64_t(k), false)) {
            found = true;
            notes = k;
            at = notes_at + 128 * int64_t(k);
        }
    int64_t layers_at = at;
    int layers = found ? int(tones.size()) : 0;
    int64_t combos_at = at + int64_t(layers) * layer_size, combo_bytes = int64_t(layers) * f->colours;
    if (found) {
        // A combination table of odd length is followed by one filler byte: 3 layers by 5 colours
        // take 15 bytes, and the next tag starts after 16.
        at = combos_at + combo_bytes + (combo_bytes & 1);
    } else if (layer_tones(at, !layered)) {
        // Layers whose combinations do not fit: what follows cannot be told apart.
        walk_on = false;
    }
    // A colourway has one entry per layer in a layered design, otherwise one per colour.
    // colourway_at tells it by this number.
    int entries = layers > 0 ? layers : f->colours;
    int64_t groups_at = at;
    int groups = 0;
    // The colourway test goes first at each step, because the checks on a group are loose enough
    // that a colourway might pass them.
    if (walk_on && f->mode == PRRU_MODE_V14)
        for (; !colourway_at(at, entries) && read(at, SEPARATION_GROUP_SIZE); groups++) {
            uint32_t rgb = get_u32le(&rec[0]), n = get_u32le(&rec[4]);
            f->swap32_one(&rgb);
            f->swap32_one(&n);
            // A group is a fixed record followed by n 4-byte values. Bounding n by the colour
            // count stops a stray number from carrying the walk far ahead.
            if (rgb > 0xFFFFFF || n > uint32_t(f->colours) || at + SEPARATION_GROUP_SIZE + 4 * int64_t(n) > end)
                break;
            at += SEPARATION_GROUP_SIZE + 4 * int64_t(n);
        }
    int64_t ways_at = at;
    int ways = 0;
    for (; walk_on && colourway_at(at, entries) && at + COLORWAY_SIZE + int64_t(entries) * COLOR_ENTRY_SIZE <= end; ways++)
        at += COLORWAY_SIZE + int64_t(entries) * COLOR_ENTRY_SIZE;
    // Groups are only written with colourways after them.
    if (groups > 0 && ways == 0)
        groups = 0;

    if (notes > 0)
        prru_add_entry(f, PRRU_TAG_ANNOTATIONS, notes, notes_at, 128);
    if (layers > 0) {
        prru_add_entry(f, PRRU_TAG_LAYERS, layers, layers_at, layer_size);
        // The same bytes are described in two ways: 5 colours with 3 layers become 5 records of 3
        // bytes in V14, and 15 records of 1 byte in the older modes.
        if (f->mode == PRRU_MODE_V14)
            prru_add_entry(f, PRRU_TAG_COMBINATIONS, f->colours, combos_at, layers);
        else
            prru_add_entry(f, PRRU_TAG_COMBINATIONS, combo_bytes, combos_at, 1);
    }
    if (groups > 0)
        prru_add_entry(f, PRRU_TAG_SEPARATIONS, groups, groups_at, SEPARATION_GROUP_SIZE);
    if (ways > 0)
        prru_add_entry(f, groups > 0 ? PRRU_TAG_GROUP_COLORWAYS : PRRU_TAG_COLORWAYS, ways, ways_at, COLORWAY_SIZE);
}

// Tag 25: its record's spare bytes are 0, its selection bytes flags 0 or 1, with a
// zero byte after an odd count.
bool selection_at(PrruFile *f, int64_t at, int64_t end)
{
    // The flags are padded to an even count. With 5 colours 6 bytes are read, and the sixth must
    // be 0.
    int64_t n = int64_t(f->colours) + (f->colours & 1);
    uint8_t head[16];
    if (at + SELECTION_RECORD_SIZE + n > end || prru_read_at(f, at, head, sizeof head) != 0 || head[3] != 0 ||
        head[13] != 0 || head[14] != 0 || head[15] != 0)
        return false;
    std::vector<uint8_t> flags(static_cast<size_t>(n));
    if (prru_read_at(f, at + SELECTION_RECORD_SIZE, flags.data(), flags.size()) != 0)
        return false;
    for (int64_t i = 0; i < n; i++)
        if (flags[size_t(i)] > (i < f->colours ? 1 : 0))
            return false;
    return true;
}

int rebuild_directory(PrruFile *f)
{
    // The other modes take their headers through prru_read_old_header and have no directory to
    // rebuild.
    if (f->mode != PRRU_MODE_V2 && f->mode != PRRU_MODE_V12 && f->mode != PRRU_MODE_V14)
        return prru_fail(PRRU_ERR_FORMAT);
    f->entry_count = 0;
    int64_t at = HEADERS_AT;
    // Each call moves at on by the size of the record before it, so the order of these four lines
    // is the order in the file.
    prru_add_entry(f, PRRU_TAG_HEADER, 1, at, PRRU_HEADER_SIZE);
    prru_add_entry(f, PRRU_TAG_HEADER2, 1, at += PRRU_HEADER_SIZE, PRRU_HEADER2_SIZE);
    prru_add_entry(f, PRRU_TAG_RESOLUTION, 1, at += PRRU_HEADER2_SIZE, PRRU_RESOLUTION_SIZE);
    prru_add_entry(f, PRRU_TAG_OPTIONS, 1, at += PRRU_RESOLUTION_SIZE, PRRU_OPTIONS_SIZE);
    // Needs the four entries above, and supplies the colour count, height and blocks per line on
    // which the search below depends.
    if (read_image_tags(f) != 0 || check_header(f) != 0)
        return -1;
    f->data_start = 0;
    int64_t palette = HEADERS_END, selection = palette + 4 * int64_t(f->colours);
    int64_t tables = find_line_tables(f, selection);
    if (tables < 0 || f->colours < 1)
        return prru_fail(PRRU_ERR_FORMAT);
    prru_add_entry(f, PRRU_TAG_PALETTE, f->colours, palette, 4);
    int64_t tags = selection;
    // The selection is optional. Without it the walk over the document's tags starts right after
    // the palette.
    if (selection_at(f, selection, tables)) {
        prru_add_entry(f, PRRU_TAG_SELECTION, 1, selection, SELECTION_RECORD_SIZE);
        tags += SELECTION_RECORD_SIZE + f->colours + (f->colours & 1);
    }
    find_document_tags(f, tags, tables);
    int64_t h = f->header->height;
    prru_add_entry(f, PRRU_TAG_LINE_OFFSETS, h, tables, 4);
    prru_add_entry(f, PRRU_TAG_BLOCK_LENGTHS, h * f->blocks_per_line, tables + 4 * h, 2);
    f->data_start = int32_t(tables + 4 * h + 2 * h * f->blocks_per_line);
    return 0;
}

} // namespace

// A new container on the file at path, open for reading at its start; errno on failure.
static PrruFile *open_file_read(const char *path)
{
    PrruFile *f = new_file();
    if (!f) {
        errno = ENOMEM;
        return nullptr;
    }
    f->file = fopen(path, "rb");
    if (!f->file) {
        // Saved because the clean-up may change errno.
        int e = errno;
        free_file(f);
        errno = e;
        return nullptr;
    }
    struct stat st;
    // If fstat fails the size is 0, so the first read is refused and opening ends as a header
    // error.
    f->file_size = fstat(fileno(f->file), &st) == 0 ? int64_t(st.st_size) : 0;
    f->position = 0;
    return f;
}

PrruFile *prru_open(const char *path, const char *mode)
{
    if (!path || !mode || (mode[0] != 'r' && mode[0] != 'w') || strchr(mode, '+') || strchr(mode, 'a')) {
        errno = EINVAL;
        return nullptr;
    }
    if (mode[0] == 'r') {
        PrruFile *f = open_file_read(path);
        if (!f)
            return nullptr;
        if (read_header(f) != 0) {
            fclose(f->file);
            free_file(f);
            // Failures of every kind while reading the headers, lack of memory included, come out
            // as this one code, which prru_open_recover tests for.
            errno = PRRU_ERR_HEADER;
            return nullptr;
        }
        f->pending = 1;
        return f;
    }

    PrruFile *f = new_file();
    if (!f) {
        errno = ENOMEM;
        return nullptr;
    }
    int fd = file_temp_beside(path, &f->target_path, &f->temp_path);
    if (fd < 0 || !(f->file = fdopen(fd, "wb"))) {
        int e = errno;
        // Without a stream the descriptor still belongs to this function, so it is closed and its
        // file removed by hand.
        if (fd >= 0) {
            close(fd);
            unlink(f->temp_path);
        }
        free_file(f);
        errno = e;
        return nullptr;
    }
    f->writing = 1;
    f->mode = PRRU_MODE_V14;
    // Room for the head. It stays zero until finish writes it, so a file left unfinished does not
    // open as a container.
    static const uint8_t room[16] = {};
    if (prru_append(f, room, sizeof room) != 0) {
        int e = errno;
        fclose(f->file);
        unlink(f->temp_path);
        free_file(f);
        errno = e;
        return nullptr;
    }
    // finish refuses a file whose pending flag is still set, so it must be cleared before
    // prru_close can succeed.
    f->pending = 1;
    return f;
}

PrruFile *prru_open_recover(const char *path)
{
    PrruFile *f = prru_open(path, "r");
    // A file that opens normally is returned as it is, and errors such as a file that cannot be
    // opened pass through. Recovery is tried for header failures alone.
    if (f || errno != PRRU_ERR_HEADER || !path)
        return f;
    if (!(f = open_file_read(path)))
        return nullptr;
    // read_head comes first because the rebuild needs the mode and byte order; a file whose first
    // 8 bytes are damaged cannot be recovered.
    if (read_head(f) != 0 || rebuild_directory(f) != 0) {
        fclose(f->file);
        free_file(f);
        errno = PRRU_ERR_HEADER;
        return nullptr;
    }
    f->recovered = 1;
    f->pending = 1;
    return f;
}

// ---- closing ----

static int write_at(PrruFile *f, int64_t offset, const void *data, size_t n)
{
    // Moves the stream and leaves write_pos alone, so it may be used only after the last append.
    if (fseeko(f->file, offset, SEEK_SET) != 0 || fwrite(data, 1, n, f->file) != n)
        return -1;
    return 0;
}

static int version_of(const PrruFile *f)
{
    switch (f->mode) {
    case PRRU_MODE_V14: return 14;
    case PRRU_MODE_V12: return 12;
    default: {
        // Version 12 is chosen for more than 65534 colours, more than 17 index bits, or a layered
        // image without built descriptions; otherwise version 2 is enough.
        bool big = f->colours > 65534 || f->header->index_bits > 17 ||
                   (f->resolution.image_mode >= 4 && !f->descs_built);
        return big ? 12 : 2;
    }
    }
}

static int finish(PrruFile *f)
{
    int64_t height = f->header->height;
    int64_t blocks = int64_t(f->blocks_per_line) * height;
    // The file must be complete: every block of every line written, the info written and nothing
    // pending. After a failed append errno is left as it is, otherwise it becomes EINVAL.
    if (f->failed || !f->info_written || f->pending || f->blocks_written != blocks || blocks == 0) {
        if (!f->failed)
            errno = EINVAL;
        return 1;
    }
    // Directory at the end.
    int64_t dir_offset = f->write_pos;
    uint8_t raw[PRRU_MAX_ENTRIES * PRRU_TAG_ENTRY_SIZE] = {};
    size_t dir_size = size_t(f->entry_count) * PRRU_TAG_ENTRY_SIZE;
    for (int i = 0; i < f->entry_count; i++)
        prru_tag_entry_write(&f->directory[i], raw + i * PRRU_TAG_ENTRY_SIZE);
    prru_scramble(f, raw, dir_size);
    if (prru_append(f, raw, dir_size) != 0)
        return 1;
    uint8_t head[16];
    std::memcpy(head, "PRRU", 4);
    put_u16le(head + 4, uint16_t(version_of(f)));
    put_u16le(head + 6, 0);
    put_u16le(head + 8, f->entry_count);
    put_u16le(head + 10, 0);
    put_u32le(head + 12, uint32_t(dir_offset));
    // Bytes 0 to 7 stay plain, since a reader must know the version before it can tell whether the
    // rest is scrambled.
    prru_scramble(f, head + 8, 8);

    const PrruTagEntry *e10 = prru_find_tag(f, PRRU_TAG_BLOCK_LENGTHS);
    const PrruTagEntry *e11 = prru_find_tag(f, PRRU_TAG_LINE_OFFSETS);
    if (!e10 || !e11)
        return 1;
    // Used for both tables in turn, so it takes the larger size: 100 lines of 3 blocks need 600
    // bytes for lengths and 400 for offsets.
    std::vector<uint8_t> buf(size_t(std::max(blocks * 2, height * 4)));
    for (int64_t i = 0; i < blocks; i++)
        put_u16le(&buf[size_t(i) * 2], f->block_lengths[i]);
    if (write_at(f, e10->offset, buf.data(), size_t(blocks) * 2) != 0)
        return 1;
    int64_t at = f->data_start;
    for (int64_t y = 0; y < height; y++) {
        put_u32le(&buf[size_t(y) * 4], uint32_t(at));
        for (int k = 0; k < f->blocks_per_line; k++)
            at += f->block_lengths[y * f->blocks_per_line + k];
    }
    if (write_at(f, e11->offset, buf.data(), size_t(height) * 4) != 0)
        return 1;
    // The head goes last, so the magic is written only after the directory and tables it leads to.
    if (write_at(f, 0, head, sizeof head) != 0)
        return 1;
    // The data is forced to disk before prru_close renames the file; otherwise a crash could leave
    // the target's name on incomplete contents.
    if (fflush(f->file) != 0 || fsync(fileno(f->file)) != 0)
        return 1;
    return 0;
}

int prru_close(PrruFile *file)
{
    if (!file)
        return 0;
    int rc = 0;
    if (file->writing) {
        rc = finish(file);
        int e = errno;
        // Closing can still report a write error, so it counts as failure, but an earlier error
        // keeps its own errno.
        if (fclose(file->file) != 0 && rc == 0) {
            rc = 1;
            e = errno;
        }
        // The target is replaced only here, after everything succeeded. On failure the temporary
        // file is removed and an existing target keeps its contents.
        if (rc == 0 && rename(file->temp_path, file->target_path) != 0) {
            rc = 1;
            e = errno;
        }
        if (rc != 0)
            unlink(file->temp_path);
        errno = e;
    } else if (file->file && fclose(file->file) != 0) {
        rc = 1;
    }
    // Comes last because the paths are used above. The container is gone even when closing fails,
    // so the caller must not use or close it again.
    free_file(file);
    return rc;
}
