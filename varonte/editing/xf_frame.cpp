/*
 * Carries a design rewrite from the size check to the reload of its result. A transform calls
 * xf_check_size on the planned header and xf_source_prepare on the source, then opens an XfOut,
 * writes it row by row and closes it with the error number gathered so far. That number decides
 * whether the file stays. The source helpers read rows segment by segment, as decoded values or as
 * stored bytes. The progress title lives in a static, so xf_reload shows the last one set.
 */
#include "varonte/editing/xf_frame.h"
#include "libs/base/msg.h"
#include "libs/base/prru.h"
#include "libs/base/sys.h"
#include "varonte/document/dzn.h"
#include "varonte/document/file.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/undo.h"
#include "varonte/editing/transform.h"
#include "varonte/shell/status.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

// The writers below set errno to 0 first, so a value found here belongs to their call; the
// fallback keeps a failure nonzero when the library set none.
int errno_or(int fallback) { return errno ? errno : fallback; }

// Why the temporary design could not be named, told by the open that gets its empty path.
int temp_path_error;

// The heap's own bytes around each block it gives.
constexpr uint64_t HEAP_BLOCK_OVERHEAD = 16;

std::string reload_title;

// The message of a refusal, 0 for other errors.
int refusal_message(int err)
{
    switch (err) {
    case XF_ERR_TOO_LARGE: return 844;
    case XF_ERR_ROOM_MEMORY: return 841;
    case XF_ERR_ROOM_DISK: return 842;
    case XF_ERR_TOO_SMALL: return 843;
    default: return 0;
    }
}

} // namespace

const char *xf_temp_design_path()
{
    static std::string path;
    // The name is made once and reused by later rewrites; an empty result is tried again at the
    // next call, with the cause kept for xf_out_open.
    if (path.empty()) {
        path = sys_temp_name("area");
        temp_path_error = path.empty() ? errno_or(EIO) : 0;
    }
    return path.c_str();
}

XfOut::~XfOut()
{
    if (file)
        prru_close(file);
    // Covers a return without xf_out_close: the half-written file is closed, then deleted, because
    // keep turns true only in a successful close.
    if (!keep && !path.empty())
        unlink(path.c_str());
}

int xf_out_open(XfOut *out, const Document &hdr, const char *path, const int32_t *outline, int count, bool all_tags)
{
    if (!path || !*path)
        return temp_path_error ? temp_path_error : EIO;
    out->path = path;
    errno = 0;
    out->file = prru_open(path, "w");
    if (!out->file)
        return errno_or(EIO);
    int rc;
    if (all_tags) {
        rc = dzn_write_doc_tags(out->file, &hdr);
    } else {
        PrruInfo info;
        dzn_fill_info(&hdr, &info);
        rc = prru_write_tag(out->file, PRRU_TAG_INFO, &info, 1);
    }
    if (rc == 0 && outline && count > 0)
        rc = prru_write_tag(out->file, PRRU_TAG_OUTLINE, outline, count);
    return rc == 0 ? 0 : errno_or(EIO);
}

int xf_out_row(XfOut *out, const uint32_t *values)
{
    errno = 0;
    if (prru_write_line(out->file, values) != 0)
        return errno_or(EIO);
    out->rows++;
    return 0;
}

int xf_out_packed(XfOut *out, const uint8_t *data, size_t bytes)
{
    errno = 0;
    // An empty row may come with a null pointer, so the writer gets a real address and length 0.
    static const uint8_t none = 0;
    if (prru_write_line_packed(out->file, bytes ? data : &none, int(bytes)) != 0)
        return errno_or(EIO);
    out->rows++;
    return 0;
}

int xf_out_close(XfOut *out, int err)
{
    if (out->file) {
        errno = 0;
        int rc = prru_close(out->file);
        // Cleared so the destructor does not close it again. An error passed in wins over one from
        // the close, while a failed close turns a success into an error.
        out->file = nullptr;
        if (!err && rc != 0)
            err = errno_or(EIO);
    }
    out->keep = err == 0;
    if (err && !out->path.empty())
        unlink(out->path.c_str());
    return err;
}

int xf_source_prepare(Document *d)
{
    if (!d->rows) {
        if (doc_map_file(d) != 0 || !d->rows)
            return XF_ERR_NOMEM;
        return 0;
    }
    // Only the open design is normalised; other documents keep mixed segments, which xf_row_values
    // decodes by their own format bytes.
    if (d == &cur_doc && d->format_bytes)
        seg_normalise_all(0);
    return 0;
}

const SegmentFormat *xf_format(const Document *d)
{
    const SegmentFormat *f = seg_format(d->index_bits, d->marker_variant);
    // Callers use the result without a null test, so an unknown pair of bits and variant falls
    // back to the SEG_MIN_BITS format.
    return f ? f : seg_format(SEG_MIN_BITS, 0);
}

int xf_row_values(const Document *d, int row, uint32_t *dst)
{
    int rc = 0;
    for (int c = 0; c < d->segs_per_row; c++) {
        // The format byte holds the value bits above its low three: 66 >> 3 gives 8. A bad segment
        // sets -1, but the others are still decoded.
        int bits = d->format_bytes ? d->format_bytes[size_t(row) * d->segs_per_row + c] >> 3 : d->index_bits;
        if (seg_decode_any(xf_seg_data(d, row, c), xf_seg_size(d, row, c), d->seg_widths[c], bits,
                           dst + size_t(c) * SEG_PIXELS) != 0)
            rc = -1;
    }
    return rc;
}

bool xf_row_stored(const Document *d, int row)
{
    const SegmentFormat *f = xf_format(d);
    uint8_t own = seg_format_byte(f->bits, f->variant);
    for (int c = 0; c < d->segs_per_row; c++) {
        if (d->format_bytes && d->format_bytes[size_t(row) * d->segs_per_row + c] != own)
            return false;
        size_t size = xf_seg_size(d, row, c), w = size_t(d->seg_widths[c]);
        if (f->storage == SEG_RLE) {
            // A run word takes two bytes and covers at least one pixel, so valid sizes are even
            // and at most 2 * w. Three or four bytes a pixel cannot be run words: for 100 pixels,
            // 300 and 400 are refused.
            if (size % 2 || size == 4 * w || (size == 3 * w && w > 0))
                return false;
            // Run words must cover the segment exactly.
            const uint8_t *p = xf_seg_data(d, row, c);
            size_t sum = 0;
            // The bits above the value hold the length less one, so two words with 3 and 0 there
            // cover 4 + 1 = 5 pixels.
            for (size_t i = 0; i + 1 < size; i += 2)
                sum += size_t((p[i] | p[i + 1] << 8) >> f->bits) + 1;
            if (sum != w)
                return false;
        } else if (size != size_t(f->value_size) * w) {
            return false;
        }
    }
    return true;
}

void xf_append_row(const Document *d, int row, bool reversed, std::vector<uint8_t> *dst)
{
    const SegmentFormat *f = xf_format(d);
    size_t unit = f->storage == SEG_RAW24 ? 3 : 2;
    if (!reversed) {
        for (int c = 0; c < d->segs_per_row; c++) {
            const uint8_t *p = xf_seg_data(d, row, c);
            dst->insert(dst->end(), p, p + xf_seg_size(d, row, c));
        }
        return;
    }
    // Segments last to first, their values (3-byte groups or 16-bit words, which
    // reverses raw pixels and run words alike) last to first.
    for (int c = d->segs_per_row - 1; c >= 0; c--) {
        const uint8_t *p = xf_seg_data(d, row, c);
        size_t n = xf_seg_size(d, row, c) / unit;
        size_t at = dst->size();
        dst->resize(at + n * unit);
        uint8_t *o = dst->data() + at;
        for (size_t i = 0; i < n; i++)
            memcpy(o + i * unit, p + (n - 1 - i) * unit, unit);
    }
}

void xf_progress_begin(int message, int total) { xf_progress_text(msg_text(message), total); }

void xf_progress_text(const char *title, int total)
{
    reload_title = title ? title : "";
    ui_progress(reload_title.c_str(), std::max(total, 1));
}
int xf_progress_step(int i) { return ui_progress_step(i); }
void xf_progress_end() { ui_progress_end(); }

void xf_report(int err)
{
    if (!err || err == XF_ERR_CANCELLED)
        return;
    errno = err;
    int message = refusal_message(err);
    file_error_box(message ? msg_text(message) : nullptr);
}

void xf_reload(const char *path)
{
    // The undo step opens before the reload replaces the pixels, and the file is deleted last
    // because the reload reads it by path.
    undo_begin_step(UNDO_DOCUMENT);
    dzn_reload_pixels(path, 1, reload_title.c_str());
    unlink(path);
}

namespace {

// The bytes a result row stores: every value of raw rows; run words at the source's own
// density (bytes per pixel of its stored rows), one a segment at the least and never more
// than one a pixel.
uint64_t stored_per_row(const Document &hdr, const Document *source)
{
    const SegmentFormat *f = xf_format(&hdr);
    const uint64_t width = uint64_t(std::max(hdr.width, 0)), segs = (width + SEG_PIXELS - 1) / SEG_PIXELS;
    if (f->storage != SEG_RLE)
        return width * uint64_t(f->value_size);
    uint64_t least = 2 * segs;
    if (!source || !source->rows || !source->size_rows || source->width <= 0 || source->height <= 0)
        return least;
    uint64_t bytes = 0;
    for (int r = 0; r < source->height; r++)
        for (int c = 0; c < source->segs_per_row; c++)
            bytes += xf_seg_size(source, r, c);
    // A source of 100 by 50 pixels in 2500 bytes has 0.5 bytes a pixel, so a row of 300 needs 150.
    // The cap of 2.0 is one run word for each pixel.
    const double per_pixel = std::min(2.0, double(bytes) / (double(source->width) * double(source->height)));
    return std::max(least, uint64_t(std::ceil(per_pixel * double(width))));
}

// The heap of rows of `stored` bytes with their tables.
uint64_t heap_of(const Document &hdr, uint64_t stored)
{
    const uint64_t rows = uint64_t(std::max(hdr.height, 0));
    const uint64_t segs = (uint64_t(std::max(hdr.width, 0)) + SEG_PIXELS - 1) / SEG_PIXELS;
    // With 8-byte pointers a segment adds 8 + 3 + 16 = 27 bytes and a row 16: 500 stored bytes in
    // 4 segments take 500 + 108 + 16 = 624.
    return rows * (stored + segs * (sizeof(void *) + 3 + HEAP_BLOCK_OVERHEAD) + 2 * sizeof(void *));
}

} // namespace

uint64_t xf_heap_needed(const Document &hdr, const Document *source)
{
    return heap_of(hdr, stored_per_row(hdr, source));
}

int xf_check_size(const Document &hdr, const Document *source, uint64_t working)
{
    Document probe = hdr;
    if (doc_check_header(&probe) != 0)
        return XF_ERR_TOO_LARGE;
    // What the result takes: on the disk its rows with the segment sizes, in the heap with
    // the row tables, beside what the transform holds while it writes.
    const uint64_t rows = uint64_t(hdr.height), segs = (uint64_t(hdr.width) + SEG_PIXELS - 1) / SEG_PIXELS;
    const uint64_t stored = stored_per_row(hdr, source);
    const uint64_t disk = rows * (stored + 2 * segs);
    const uint64_t heap = heap_of(hdr, stored) + working;
    uint64_t memory = sys_memory_available();
    // UINT64_MAX stays as it is, since adding to it would wrap to a small number and cause a false
    // refusal.
    if (source == &cur_doc && memory != UINT64_MAX)
        memory += mem_counters.used_bytes; // the open design's heap goes when the result replaces it
    if (heap > memory)
        return XF_ERR_ROOM_MEMORY;
    if (disk > sys_disk_free(sys_special_folder(SYS_FOLDER_TEMP)))
        return XF_ERR_ROOM_DISK;
    return 0;
}
