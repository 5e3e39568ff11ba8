// Operations on the marker bit of every stored pixel value: invert, clear, and replace
// the marked pixels by the current colour. They work on the segments directly, each
// first brought to the format that holds the marker.
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "varonte/document/doc.h"
#include "varonte/document/palette.h"
#include "varonte/editing/modes.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "libs/xw/xw.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/tools.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// A block the store does not own (a mapped file's) is copied before it is written.
uint8_t *writable(const RowSegment &s, size_t size)
{
    if (!(*s.size_word & SEG_FOREIGN))
        return *s.data;
    auto *block = static_cast<uint8_t *>(malloc_i(size ? size : 1));
    memcpy(block, *s.data, size);
    *s.data = block;
    *s.size_word = uint16_t(*s.size_word & ~SEG_FOREIGN);
    return block;
}

// One value under the operation; m is the marker within the stored value.
inline uint32_t apply(int op, uint32_t v, uint32_t m, uint32_t colour)
{
    switch (op) {
    case 0: return v ^ m;
    case 1: return v & ~m;
    default: return (v & m) ? colour : v;
    }
}

void apply_segment(int row, int column, int op, uint32_t colour, const SegmentFormat *work)
{
    RowSegment s = seg_at(row, column);
    size_t size = *s.size_word & SEG_SIZE_MASK, w = size_t(seg_width(column));
    if (!*s.data || !size)
        return;
    colour &= work->value_mask;
    if (work->storage == SEG_RAW24) {
        if (size < 3 * w)
            return;
        // The marker lies in the most significant byte: a 24-bit XOR against it.
        uint32_t m = uint32_t(work->marker_byte) << 16;
        uint8_t *p = writable(s, size);
        for (size_t i = 0; i < w; i++, p += 3) {
            uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            uint32_t n = apply(op, v, m, colour & 0xFFFFFF);
            p[0] = uint8_t(n >> 16);
            p[1] = uint8_t(n >> 8);
            p[2] = uint8_t(n);
        }
        return;
    }
    uint32_t m = work->storage == SEG_RAW16 ? work->marker_mask16 : work->marker_bit;
    // Run words keep their run bits above the value; raw words are all value.
    uint32_t keep = work->storage == SEG_RAW16 ? 0 : work->run_mask;
    size_t words = work->storage == SEG_RAW16 ? (size >= 2 * w ? w : 0) : size / 2;
    uint8_t *p = writable(s, size);
    for (size_t i = 0; i < words; i++) {
        uint32_t wd = get_u16le(p + 2 * i);
        uint32_t v = wd & ~keep;
        put_u16le(p + 2 * i, uint16_t((wd & keep) | apply(op, v, m, colour)));
    }
}

int run(int op, uint32_t colour, int paint12, const char *progress)
{
    Document &d = cur_doc;
    if (op < 0 || op > 2 || !d.rows || d.width <= 0 || d.height <= 0 || !seg_format(d.index_bits, 0))
        return 0;
    int bits = d.index_bits;
    int variant = paint12 ? 2 : op == 0 ? 1 : 0;
    if (bits == SEG_MAX_BITS) { // 25-bit values keep no marker
        if (op == 0)
            return 0;
        variant = 0;
    }
    // Inverting needs a format that stores the marker; the others work in the current one.
    const SegmentFormat *work = seg_format(bits, op == 0 || d.marker_variant != 0);
    const SegmentFormat *fin = seg_format(bits, variant != 0);
    line_set_mode(LINE_FLUSH);
    if (progress)
        ui_progress(progress, -d.height); // no cancel: a row half done is never left
    for (int r = 0; r < d.height; r++) {
        for (int c = 0; c < d.segs_per_row; c++) {
            seg_format_current = work;
            seg_normalise(r, c);
            apply_segment(r, c, op, colour, work);
            seg_format_current = fin;
            seg_normalise(r, c);
        }
        if (progress) {
            ui_progress(reinterpret_cast<const char *>(2), r);
            view_render_row_range(r, 0, d.width - 1);
        }
    }
    if (progress)
        ui_progress(nullptr, 0);
    seg_format_current = fin;
    d.marker_variant = uint8_t(variant);
    // The marker half of the selection and of the display table follow the variant.
    size_t half = size_t(1) << (bits - 1);
    if (d.selection && d.selection->selection)
        memset(d.selection->selection + half, variant == 2 && !paint12, half);
    if (variant && d.display_table)
        lut_build_marker_half(0, d.colours);
    d.state = DOC_MODIFIED;
    if (op != 0) {
        free(d.outline);
        d.outline = nullptr;
        d.outline_count = 0;
    }
    return 1;
}

} // namespace

int bitplane_apply(int op, uint32_t colour, int paint12) { return run(op, colour, paint12, nullptr); }

void bitplane_op(int op)
{
    Document &d = cur_doc;
    if (op < 0 || op > 2 || !d.rows)
        return;
    const char *text = msg_text(581 + op);
    if (!alert_box('?', text, nullptr))
        return;
    uint32_t colour = 0;
    if (op == 2) {
        if (d.layer_count > 0) {
            int c = layer_current_combo();
            colour = c >= 0 ? uint32_t(c) : 0;
        } else {
            colour = pal_validate_current() ? uint32_t(std::max(ui_current_colour(), 0)) : 0;
        }
    }
    XwWin *drawing = XwCurrentWindow;
    if (ui_state.canvas)
        XwSetWindow(ui_state.canvas);
    run(op, colour, paint_mode_current() == 12, text);
    if (drawing)
        XwSetWindow(drawing);
    lut_update(LUT_BUILD);
    view_refresh(0);
}
