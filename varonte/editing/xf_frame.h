// The common frame of the design rewrites: the output file, the source rows and
// the error report.
#pragma once
#include "varonte/document/doc.h"
#include "varonte/document/seg.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PrruFile;

enum {
    XF_ERR_NOMEM = 12,
    XF_ERR_CANCELLED = 3000,
    // Refusals that xf_report names with their own texts.
    XF_ERR_TOO_LARGE = 3100,   // beyond the limits of a design
    XF_ERR_ROOM_MEMORY = 3101, // the result would not fit in memory
    XF_ERR_ROOM_DISK = 3102,   // nor on the disk of the temporary folder
    XF_ERR_TOO_SMALL = 3103,   // the design is too small for the angle
};

// A design file being written: header tag (or the whole tag set) and rows.
struct XfOut {
    PrruFile *file = nullptr;
    std::string path;
    bool keep = false; // the file stays after close
    int rows = 0;
    ~XfOut();
};

// Opens path for writing under hdr: tag 100 alone, or every tag of the design with
// all_tags; then the outline (count points) as tag 6. 0 or the error number.
int xf_out_open(XfOut *out, const Document &hdr, const char *path, const int32_t *outline, int count,
                bool all_tags = false);
int xf_out_row(XfOut *out, const uint32_t *values);
int xf_out_packed(XfOut *out, const uint8_t *data, size_t bytes);
// Closes; keeps the file on success (0), deletes it on any failure. The error number.
int xf_out_close(XfOut *out, int err);

// Brings the record's rows into memory in its own format: maps a mapped design, else
// normalises every segment. 0 or 12.
int xf_source_prepare(Document *d);
// Decodes row r into dst (room for the width rounded up to whole segments). 0, or -1
// when the row's segments do not hold exactly the width.
int xf_row_values(const Document *d, int row, uint32_t *dst);
// Stored bytes of segment c of row r.
inline const uint8_t *xf_seg_data(const Document *d, int row, int c) { return d->rows[row][c]; }
inline size_t xf_seg_size(const Document *d, int row, int c) { return d->size_rows[row][c] & SEG_SIZE_MASK; }
// Format of the record's values.
const SegmentFormat *xf_format(const Document *d);
// True when every segment of row r is in the format's stored form.
bool xf_row_stored(const Document *d, int row);
// Appends row r in stored form, reversed (values last to first) when asked.
void xf_append_row(const Document *d, int row, bool reversed, std::vector<uint8_t> *dst);

// Progress over total rows with the title message (or text); step is 1 when cancelled.
// The title also names the reload that follows (xf_reload).
void xf_progress_begin(int message, int total);
void xf_progress_text(const char *title, int total);
int xf_progress_step(int i);
void xf_progress_end();

// The result's header checked before anything is written: against the limits of a design
// and against the memory and the disk its rows need at the least (from source, the open
// design gives back what it holds), with `working` bytes the transform holds while it
// writes. 0 or one of the refusals above.
int xf_check_size(const Document &hdr, const Document *source, uint64_t working = 0);
// The heap the result's rows take at the least: run words as many a pixel as the source
// holds (one a segment at the least), raw rows every value; with their tables.
uint64_t xf_heap_needed(const Document &hdr, const Document *source);
