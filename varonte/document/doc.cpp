#include "varonte/document/doc.h"
#include "varonte/document/palette_stats.h"
#include "libs/base/msg.h"
#include "libs/base/prru.h"
#include "varonte/editing/kern.h"
#include "varonte/editing/modes.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Holds the open design in one global record, cur_doc, and builds, resizes, recodes and frees the
// tables behind it. A caller fills in the header, palette and layers; doc_new_raster then lays out
// row tables whose segment pointers start null, and doc_init_rows or a file loader gives them
// blocks. pal_set_index_bits keeps the tables indexed by colour in step with the index width and
// sets seg_format_current, the format new segments are written in. doc_map_file lays similar row
// tables over a read-only mapping of a design file instead, and doc_unmap_file takes them down.
Document cur_doc;
uint32_t doc_raster_serial;
// Separate from doc_raster_serial, which other files can reach, so the count runs on whatever
// value that one holds.
static uint32_t rasters_made; // a serial once given is never given again

// The block comes back zeroed. A size of 0 still asks for one byte, so a null result can only mean
// that memory ran out.
static void *alloc_or_die(size_t n)
{
    void *p = calloc(1, n ? n : 1);
    if (!p)
        mem_fatal_error("malloc", long(n));
    return p;
}

int doc_check_header(const Document *d)
{
    if (d->width <= 0 || d->width > DOC_MAX_WIDTH || d->height <= 0 || d->height > DOC_MAX_HEIGHT)
        return -1;
    if (d->colours < 0 || d->colours > SEG_MAX_COLORS || d->marker_variant > 2 || d->image_mode > 6 ||
        d->mix_mode > 5 || d->layer_count < 0 || d->layer_count > DOC_MAX_LAYERS)
        return -1;
    // Zero index bits mean the width is still to be derived from the colour count. Half of the
    // values of a width are for plain indices, so 8 bits take up to 128 colours and 129 colours
    // are refused there.
    int bits = d->index_bits ? d->index_bits : seg_bits_for_colors(uint32_t(d->colours));
    if (bits < SEG_MIN_BITS || bits > SEG_MAX_BITS || (1u << (bits - 1)) < uint32_t(d->colours))
        return -1;
    // Raw 24-bit storage has no room for a marker above 24 index bits.
    if (bits == SEG_MAX_BITS && d->marker_variant)
        return -1;
    // The row tables must fit one heap block each.
    size_t segs = size_t(d->width + SEG_PIXELS - 1) / SEG_PIXELS;
    // There is one pointer per segment, with a part segment at the right edge rounded up to a
    // whole one.
    if (segs * size_t(d->height) * sizeof(void *) > MEM_BLOCK_MAX)
        return -1;
    return 0;
}

// Leaves an empty but usable design, not a null one: the selection record and a small zeroed
// palette are allocated again after the wipe. The free calls take their counts from the record, so
// they must all come before the memset.
void doc_free()
{
    Document &d = cur_doc;
    line_set_mode(LINE_END_NO_FLUSH);
    mem_heap_destroy();
    layer_hash_free();
    prru_free_tag(reinterpret_cast<void **>(&d.selection), 25, d.selection ? 1 : 0);
    prru_free_tag(reinterpret_cast<void **>(&d.annotations), 3, d.annotation_count);
    prru_free_tag(reinterpret_cast<void **>(&d.palette), 2, d.palette ? 1 : 0);
    prru_free_tag(reinterpret_cast<void **>(&d.layers), 21, d.layer_count);
    prru_free_tag(reinterpret_cast<void **>(&d.colourways), 23, d.colourway_count);
    prru_free_tag(reinterpret_cast<void **>(&d.sep_groups), 27, d.sep_group_count);
    prru_free_tag(reinterpret_cast<void **>(&d.output_settings), 26, d.output_settings ? 1 : 0);
    free(d.outline);
    free_m(d.combo_table);
    free_m(d.display_table);
    memset(&d, 0, sizeof d);
    // Zero is a valid file descriptor, so the wiped fields are set to -1 to mean none.
    d.map_fd = d.map_handle = -1;
    d.selection = static_cast<SelectionRecord *>(alloc_or_die(sizeof(SelectionRecord)));
    d.palette = static_cast<PaletteEntry *>(alloc_or_die(DOC_EMPTY_PALETTE * sizeof(PaletteEntry)));
    d.palette_room = DOC_EMPTY_PALETTE;
    doc_refresh_ui();
}

// Sizes the new palette by d.colours, which must be set first. The old palette is freed before the
// copy, so entries must not point into it. With null entries the colours stay zero.
void pal_alloc(const PaletteEntry *entries)
{
    Document &d = cur_doc;
    size_t n = size_t(std::max(d.colours, 0));
    free(d.palette);
    d.palette = static_cast<PaletteEntry *>(alloc_or_die(n * sizeof(PaletteEntry)));
    d.palette_room = int32_t(n);
    if (entries && n)
        memcpy(d.palette, entries, n * sizeof(PaletteEntry));
}

// Needs the header, palette and layers in cur_doc beforehand. A header that fails the check
// returns -1 before anything is changed. On success the segments have null data and size 0, so
// they must be filled before a decoder reads them.
int doc_new_raster(const char *name, int flag)
{
    Document &d = cur_doc;
    if (doc_check_header(&d) != 0)
        return -1;
    line_set_mode(LINE_END_NO_FLUSH); // a session names segments of the raster being replaced
    doc_raster_serial = ++rasters_made;
    mem_heap_create();
    // A raster with markers starts out tinted; a reload that wants variant 1 back sets it after
    // this call.
    if (d.marker_variant)
        d.marker_variant = 2;
    d.repeat_width = std::max(d.repeat_width, d.width);
    d.repeat_height = std::max(d.repeat_height, d.height);
    if (!d.index_bits)
        d.index_bits = uint8_t(seg_bits_for_colors(uint32_t(d.colours)));
    int spr = (d.width + SEG_PIXELS - 1) / SEG_PIXELS;
    size_t h = size_t(d.height), total = size_t(spr) * h;
    d.segs_per_row = uint16_t(spr);
    d.seg_widths = static_cast<uint16_t *>(malloc_i(size_t(spr) * sizeof(uint16_t)));
    // The widths add up to the design width. A width of SEG_PIXELS + 1 gives two segments, the
    // first full and the last one pixel wide.
    for (int c = 0; c < spr; c++)
        d.seg_widths[c] = uint16_t(c + 1 < spr ? SEG_PIXELS : d.width - SEG_PIXELS * (spr - 1));
    d.rows = static_cast<uint8_t ***>(malloc_i(h * sizeof(uint8_t **)));
    d.row_buffer = static_cast<uint32_t *>(malloc_i(size_t(spr) * SEG_PIXELS * sizeof(uint32_t)));
    // Both names share one buffer here, unlike in doc_map_file, where row_buffer2 is a block of
    // its own.
    d.row_buffer2 = d.row_buffer;
    d.size_rows = static_cast<uint16_t **>(malloc_i(h * sizeof(uint16_t *)));
    d.size_storage = static_cast<uint16_t *>(malloc_i(total * sizeof(uint16_t)));
    d.seg_storage = static_cast<uint8_t **>(malloc_i(total * sizeof(uint8_t *)));
    d.format_bytes = static_cast<uint8_t *>(malloc_i(total));
    memset(d.format_bytes, seg_format_byte(d.index_bits, d.marker_variant), total);
    memset(d.size_storage, 0, total * sizeof(uint16_t));
    memset(d.seg_storage, 0, total * sizeof(uint8_t *));
    // The row tables point into the flat row-major arrays, so segment c of row r is entry r * spr
    // + c of each array.
    for (size_t r = 0; r < h; r++) {
        d.rows[r] = d.seg_storage + r * size_t(spr);
        d.size_rows[r] = d.size_storage + r * size_t(spr);
    }
    // Runs even when the width has not changed, because it also sets the current segment format
    // and sizes the colour tables for it.
    pal_set_index_bits(d.index_bits, flag);
    lut_update(0x30);
    d.state = DOC_MODIFIED;
    // The source and d.path must not overlap, so a caller that keeps the design's name passes a
    // copy of it.
    if (name)
        strncpy(d.path, name, sizeof d.path - 1);
    else
        d.path[0] = 0;
    if (!d.image_mode)
        d.image_mode = uint8_t(doc_classify_mode(&d));
    doc_set_mode(d.image_mode);
    return 0;
}

// Fills the rows from first_row down with index 0, unmarked. The segment pointers are overwritten
// without freeing what they held, so this is for rows that have no blocks yet. A negative
// first_row starts at row 0.
void doc_init_rows(int first_row, int redraw)
{
    Document &d = cur_doc;
    if (!d.rows)
        return;
    const SegmentFormat *f = seg_format_current;
    uint8_t fb = seg_format_byte(f->bits, f->variant);
    uint8_t full[SEG_RUN_BLOCK], last[SEG_RUN_BLOCK];
    size_t nfull = 0, nlast = 0;
    int lastw = d.seg_widths[d.segs_per_row - 1];
    // All full segments of a blank raster encode alike, so the run words are made once for a full
    // segment and once for the last width, then copied. The emitter counts 16-bit words, hence the
    // doubling to bytes.
    if (f->storage == SEG_RLE) {
        nfull = size_t(seg_emit_run(&d, full, 0, SEG_PIXELS)) * 2;
        nlast = size_t(seg_emit_run(&d, last, 0, lastw)) * 2;
    }
    for (int r = std::max(first_row, 0); r < d.height; r++) {
        for (int c = 0; c < d.segs_per_row; c++) {
            RowSegment s = seg_at(r, c);
            int w = d.seg_widths[c];
            size_t n = f->storage == SEG_RLE ? (w == SEG_PIXELS ? nfull : nlast) : size_t(w) * f->value_size;
            auto *block = static_cast<uint8_t *>(malloc_i(n));
            if (f->storage == SEG_RLE)
                memcpy(block, w == SEG_PIXELS ? full : last, n);
            else
                memset(block, 0, n);
            *s.data = block;
            *s.size_word = uint16_t((*s.size_word & (SEG_JOURNALED | SEG_FLAG_15)) | n);
            *s.format = fb;
        }
        if (redraw)
            view_render_rect(r, 0, d.width - 1);
    }
}

// Nonzero bits switch the design to that width; zero keeps the width and only fits the tables to
// it. A refused width returns -1 before anything is changed. Segments already stored are not
// recoded here.
int pal_set_index_bits(int bits, int flag)
{
    Document &d = cur_doc;
    if (bits) {
        if (bits < SEG_MIN_BITS || bits > SEG_MAX_BITS || (bits == SEG_MAX_BITS && d.marker_variant))
            return -1;
        d.index_bits = uint8_t(bits);
        seg_format_current = seg_format(bits, d.marker_variant);
        kern_win_reformat();
    }
    bits = d.index_bits;
    if (bits < SEG_MIN_BITS || bits > SEG_MAX_BITS)
        return -1;
    // The lower half of the values are plain indices and the upper half marked ones, with ten
    // spare entries per half. At 8 bits half is 128 and n is 138, so the palette gets 138 entries
    // and the flag and display arrays 276 each.
    size_t half = size_t(1) << (bits - 1), n = half + 10;
    size_t colours = std::min(size_t(std::max(d.colours, 0)), n);
    if (!d.selection)
        d.selection = static_cast<SelectionRecord *>(alloc_or_die(sizeof(SelectionRecord)));
    bool fresh = !d.selection->selection;
    uint8_t *sel = static_cast<uint8_t *>(realloc(d.selection->selection, 2 * n));
    if (!sel)
        mem_fatal_error("realloc", long(2 * n));
    // A new array protects no colour; a grown one keeps the flags of the colours it held.
    memset(sel + (fresh ? 0 : colours), 0, 2 * n - (fresh ? 0 : colours));
    // The flags of the marked half are set as a block when markers are tinted, except in paint
    // mode 12.
    uint8_t mark = d.marker_variant == 2 && paint_mode_current() != 12;
    memset(sel + half, mark, half);
    d.selection->selection = sel;
    d.display_table = static_cast<uint32_t *>(realloc_m(d.display_table, 2 * n * sizeof(uint32_t)));
    auto *pal = static_cast<PaletteEntry *>(realloc(d.palette, n * sizeof(PaletteEntry)));
    if (!pal)
        mem_fatal_error("realloc", long(n * sizeof(PaletteEntry)));
    // realloc leaves the gained entries undefined, so they are zeroed from the old room on. A
    // narrower width shrinks the palette and drops the entries past n.
    if (n > size_t(std::max(d.palette_room, 0)))
        memset(pal + std::max(d.palette_room, 0), 0, (n - size_t(std::max(d.palette_room, 0))) * sizeof(PaletteEntry));
    d.palette = pal;
    d.palette_room = int32_t(n);
    if (d.layer_count > 0) {
        // A layer count without records cannot be used, so the design falls back to plain indexed
        // colour.
        if (!d.layers) {
            d.layer_count = 0;
            doc_set_mode(MODE_INDEXED);
        } else {
            layer_hash_resize(flag);
            // Sized by the format's max_colors and not by the colours in use: 5 layers at a
            // max_colors of 128 take 640 bytes.
            size_t combos = size_t(d.layer_count) * seg_format_current->max_colors;
            d.combo_table = static_cast<uint8_t *>(realloc_m(d.combo_table, combos));
        }
    }
    layer_bits_widened = 0;
    if (d.marker_variant)
        lut_build_marker_half(0, d.colours);
    return 0;
}

// Going between variants 1 and 2 changes only the field. The format is rebuilt just when markers
// are turned on or off, and not before a raster exists.
void doc_set_marker_variant(int variant)
{
    Document &d = cur_doc;
    bool was = d.marker_variant != 0;
    d.marker_variant = uint8_t(variant);
    if (was != (variant != 0) && d.rows)
        pal_set_index_bits(d.index_bits, 0); // refused at the widest format, which has no marker
}

static uint32_t layer_rgb(const Document &d, int i);

// Picks a mode from the layers if there are any, else from the palette, and never answers
// MODE_CMY. An empty or null palette counts as grey.
int doc_classify_mode(const Document *d)
{
    if (d->layer_count > 0) {
        static const int ref[4][3] = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {0, 0, 0}};
        // Record 0 is skipped, and records 1 to 4 must come close to cyan, magenta, yellow and
        // black in that order.
        if (d->layer_count != 5 || !d->layers)
            return MODE_LAYERS;
        for (int i = 0; i < 4; i++) {
            uint32_t rgb = layer_rgb(*d, i + 1);
            int dr = int(rgb >> 16) - ref[i][0], dg = int((rgb >> 8) & 255) - ref[i][1], db = int(rgb & 255) - ref[i][2];
            // The squared distance must stay below 256, that is, under 16 in RGB. A first ink of
            // (10, 250, 245) gives 100 + 25 + 100 = 225 and passes; (16, 255, 255) gives 256 and
            // fails.
            if (dr * dr + dg * dg + db * db >= 256)
                return MODE_LAYERS;
        }
        return MODE_FABRIC_CMYK;
    }
    const PaletteEntry *p = d->palette;
    int n = d->colours;
    // The order matters: index 0 must be white and index 1 black. The same two colours the other
    // way round are classed as grey.
    if (n == 2 && p && p[0].r == 255 && p[0].g == 255 && p[0].b == 255 && !p[1].r && !p[1].g && !p[1].b)
        return MODE_BITMAP;
    for (int i = 0; i < n && p; i++)
        if (p[i].r != p[i].g || p[i].g != p[i].b)
            return MODE_INDEXED;
    return MODE_GREY;
}

static uint32_t layer_rgb(const Document &d, int i)
{
    const LayerRecord *l = &d.layers[i];
    return uint32_t(l->r) << 16 | uint32_t(l->g) << 8 | l->b;
}

// Besides storing the mode this resets the layer selection and ends in paint mode 12, so a caller
// that wants the user's tools kept must save them before and restore them after.
void doc_set_mode(int mode)
{
    Document &d = cur_doc;
    d.image_mode = uint8_t(mode);
    if (d.layer_count > 0) {
        memset(layer_sel.excluded, 1, sizeof layer_sel.excluded);
        memset(layer_sel.selected, 0, sizeof layer_sel.selected);
        if (mode == MODE_CMY || mode == MODE_FABRIC_CMYK)
            memset(layer_sel.selected + 1, 1, size_t(std::min<int>(d.layer_count, DOC_MAX_LAYERS) - 1));
        else if (mode == MODE_LAYERS && d.layer_count > 1)
            layer_sel.selected[1] = 1;
        layer_refresh_all();
        layer_count_selected();
    } else {
        layer_hash_free();
    }
    paint_mode_apply(12);
}

namespace {
template <class Count> Count *index_histogram(Count *counts)
{
    Document &d = cur_doc;
    size_t n = size_t(std::max(d.colours, 0));
    if (!counts)
        counts = static_cast<Count *>(alloc_or_die(n * sizeof(Count)));
    memset(counts, 0, n * sizeof(Count));
    if (!d.rows)
        return counts;
    const char *title = msg_text(291);
    uint32_t px[SEG_PIXELS];
    ui_progress(title, -d.height);
    for (int r = 0; r < d.height; r++) {
        for (int c = 0; c < d.segs_per_row; c++) {
            RowSegment s = seg_at(r, c);
            int w = d.seg_widths[c];
            // Segments may differ in width, so each is decoded by its own format byte. Without a
            // byte, or with one that names no format, the current format is used.
            const SegmentFormat *f = s.format ? seg_format(*s.format >> 3, *s.format & 1) : seg_format_current;
            if (!f)
                f = seg_format_current;
            seg_decode_any(*s.data, *s.size_word & SEG_SIZE_MASK, w, f->bits, px);
            // Indices a damaged file holds beyond the colour count are not counted.
            for (int i = 0; i < w; i++) {
                // The mask takes the marker off, so marked and unmarked pixels count under the
                // same colour.
                uint32_t idx = px[i] & f->index_mask;
                if (idx < n)
                    counts[idx]++;
            }
        }
        ui_progress_step(r);
    }
    ui_progress_end();
    return counts;
}
} // namespace

uint32_t *doc_index_histogram(uint32_t *counts) { return index_histogram(counts); }
// For counts that may pass 32 bits: one colour filling 70000 x 70000 pixels comes to 4900000000,
// above the 4294967295 a uint32_t holds.
uint64_t *doc_index_histogram64(uint64_t *counts) { return index_histogram(counts); }

// Rewrites the raster through map, which needs an entry for each old index, with results below
// new_count. The palette is resized but not reordered, so the caller must put its entries in the
// new order. It reads each segment's format byte and so cannot run on a mapped design.
void doc_recode_segments(int new_count, const uint32_t *map, int redraw)
{
    Document &d = cur_doc;
    // Read before d.colours is overwritten, as it bounds the lookups in map.
    uint32_t old_count = uint32_t(std::max(d.colours, 0));
    int bits = seg_bits_for_colors(uint32_t(std::max(new_count, 0)));
    // Returns with the design unchanged and gives the caller no sign of it.
    if (bits == SEG_MAX_BITS && d.marker_variant)
        return;
    line_set_mode(LINE_FLUSH);
    d.colours = new_count;
    pal_set_index_bits(bits, 1);
    if (!d.rows)
        return;
    const SegmentFormat *f = seg_format_current;
    const char *title = msg_text(290);
    ui_progress(title, -d.height);
    for (int r = 0; r < d.height; r++) {
        for (int c = 0; c < d.segs_per_row; c++) {
            RowSegment s = seg_at(r, c);
            int w = d.seg_widths[c];
            size_t size = *s.size_word & SEG_SIZE_MASK;
            const SegmentFormat *sf = seg_format(*s.format >> 3, *s.format & 1);
            if (!sf)
                sf = f;
            uint32_t px[SEG_PIXELS];
            seg_decode_any(*s.data, size, w, sf->bits, px);
            for (int i = 0; i < w; i++) {
                uint32_t v = px[i] & sf->value_mask, idx = v & sf->index_mask;
                // The marker is lifted out of the old format and set again at the new format's
                // bit. With 3 old colours and a map of 0, 2, 1, a marked index 1 becomes a marked
                // 2, while a stray index 7 becomes 0.
                uint32_t marker = (sf->variant && (v & sf->marker_bit)) ? f->marker_bit : 0;
                px[i] = (idx < old_count ? map[idx] : 0) | marker;
            }
            // The encoded length is not known beforehand, so run storage gets a full run block
            // first and is cut to n bytes afterwards.
            size_t room = f->storage == SEG_RLE ? size_t(SEG_RUN_BLOCK) : size_t(w) * f->value_size;
            auto *block = static_cast<uint8_t *>(malloc_i(room));
            size_t n = seg_encode_fmt(f, block, px, w);
            // Must come before the new block is stored, while the segment still holds its old
            // data. The size word is read again below, so a journal flag set by now is kept.
            undo_journal_segment(r, c, 1);
            if (n != room)
                block = static_cast<uint8_t *>(realloc_i(block, n));
            *s.data = block;
            *s.size_word = uint16_t((*s.size_word & (SEG_JOURNALED | SEG_FLAG_15)) | n);
            *s.format = seg_format_byte(f->bits, f->variant);
        }
        ui_progress_step(r);
    }
    ui_progress_end();
    if (redraw)
        view_refresh(0);
}

// Segment sizes (tag 10), the offset of the first line and the container's mode of
// a design file. Only the byte order and block encodings of this program's own
// versions can be mapped as they lie.
static int read_segment_sizes(const char *path, uint16_t *sizes, size_t count, int64_t *data_start, int *mode)
{
    PrruFile *f = prru_open(path, "r");
    if (!f)
        return -1;
    int r = -1;
    bool own = f->mode == PRRU_MODE_V2 || f->mode == PRRU_MODE_V12 || f->mode == PRRU_MODE_V14;
    // The tag reader answers in entries, not bytes, and the count must fit an int for the
    // comparison. A table shorter than the raster is refused.
    if (own && !f->swapped && count <= size_t(INT32_MAX) &&
        prru_get_tag(f, PRRU_TAG_BLOCK_LENGTHS, sizes, count * sizeof(uint16_t)) >= int(count)) {
        *data_start = f->data_start;
        *mode = f->mode;
        r = 0;
    }
    prru_close(f);
    return r;
}

int doc_map_file(Document *d)
{
    // A record that already has rows is left as it is and counts as done.
    if (d->rows || d->map_base)
        return 0;
    if (d->width <= 0 || d->width > DOC_MAX_WIDTH || d->height <= 0 || d->height > DOC_MAX_HEIGHT ||
        !seg_format(d->index_bits, d->marker_variant))
        return -1;
    struct stat st;
    if (stat(d->path, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    size_t spr = size_t(d->width + SEG_PIXELS - 1) / SEG_PIXELS, h = size_t(d->height), count = spr * h;
    if (count * sizeof(void *) > MEM_BLOCK_MAX)
        return -1;
    auto *sizes = static_cast<uint16_t *>(calloc(count, sizeof(uint16_t)));
    if (!sizes)
        return -1;
    int64_t start = 0;
    int mode = 0;
    if (read_segment_sizes(d->path, sizes, count, &start, &mode) != 0) {
        free(sizes);
        return -1;
    }
    // Every segment must lie inside the file: a short or damaged file is refused here,
    // not discovered by a reader running past the mapping.
    uint64_t file_size = uint64_t(st.st_size), off = uint64_t(start);
    bool fits = start >= 0 && off <= file_size;
    for (size_t i = 0; fits && i < count; i++) {
        // Flags stored in the file are dropped, and each block is marked foreign because it lies
        // in the mapping and must not be freed as a heap block.
        sizes[i] = uint16_t((sizes[i] & SEG_SIZE_MASK) | SEG_FOREIGN);
        // With a start of 1000 and sizes 300 and 200, the running end goes to 1300 and 1500, so
        // the file must hold at least 1500 bytes.
        off += sizes[i] & SEG_SIZE_MASK;
        fits = off <= file_size;
    }
    int fd = fits ? open(d->path, O_RDONLY | O_CLOEXEC) : -1;
    void *base = fd >= 0 && file_size ? mmap(nullptr, file_size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    // A mapping stays valid after its descriptor is closed, so no descriptor is kept.
    if (fd >= 0)
        close(fd);
    if (base == MAP_FAILED) {
        free(sizes);
        return -1;
    }
    madvise(base, file_size, MADV_SEQUENTIAL);
    // From here on the record owns the mapping and the sizes array. The pages are read-only, so
    // writing through a segment pointer would fault.
    d->map_base = base;
    d->map_size = file_size;
    d->map_fd = d->map_handle = -1;
    d->container_mode = mode;
    d->segs_per_row = uint16_t(spr);
    // These tables come from calloc and not from malloc_i as in doc_new_raster, which is why
    // doc_unmap_file can release them with plain free.
    d->seg_widths = static_cast<uint16_t *>(alloc_or_die(spr * sizeof(uint16_t)));
    for (size_t c = 0; c < spr; c++)
        d->seg_widths[c] = uint16_t(c + 1 < spr ? SEG_PIXELS : d->width - SEG_PIXELS * int(spr - 1));
    d->size_storage = sizes;
    d->seg_storage = static_cast<uint8_t **>(alloc_or_die(count * sizeof(uint8_t *)));
    d->rows = static_cast<uint8_t ***>(alloc_or_die(h * sizeof(uint8_t **)));
    d->size_rows = static_cast<uint16_t **>(alloc_or_die(h * sizeof(uint16_t *)));
    d->row_buffer2 = alloc_or_die(size_t(d->width) * 2);
    d->format_bytes = nullptr;
    auto *p = static_cast<uint8_t *>(base) + start;
    // The blocks lie end to end in the file, so each pointer is the one before it moved on by that
    // block's size.
    for (size_t i = 0; i < count; i++) {
        d->seg_storage[i] = p;
        p += sizes[i] & SEG_SIZE_MASK;
    }
    for (size_t r = 0; r < h; r++) {
        d->rows[r] = d->seg_storage + r * spr;
        d->size_rows[r] = sizes + r * spr;
    }
    return 0;
}

// Does nothing without a mapping, so it can be called twice and leaves a heap raster alone.
// Segment pointers taken from the record are dead afterwards.
int doc_unmap_file(Document *d)
{
    if (!d->map_base)
        return 0;
    munmap(d->map_base, d->map_size);
    free(d->seg_widths);
    free(d->rows);
    free(d->row_buffer2);
    free(d->size_rows);
    free(d->seg_storage);
    free(d->size_storage);
    // Clearing map_base and rows also lets doc_map_file map the record again, as it takes either
    // one to mean that the rows are present.
    d->map_base = nullptr;
    d->map_size = 0;
    d->seg_widths = nullptr;
    d->rows = nullptr;
    d->row_buffer2 = nullptr;
    d->size_rows = nullptr;
    d->seg_storage = nullptr;
    d->size_storage = nullptr;
    d->segs_per_row = 0;
    return 0;
}
