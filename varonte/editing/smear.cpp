// Paint mode 14: the smear dab carries a block of the design along the stroke.
#include "varonte/editing/brush.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/seg.h"
#include <algorithm>
#include <cmath>
#include <vector>

namespace {
// Side of the carried block, fixed by the first dab of a stroke. 0 means no stroke is under way,
// so the next dab picks up a block instead of painting.
int block_size = 0;
// Index width for which the marker bits in carried are placed.
int block_bits = 0;
std::vector<uint32_t> carried, work;

// Clears the block first, so a pixel that line_get_rows leaves unwritten reads as 0 and not as
// paint from an earlier dab.
void read_block(std::vector<uint32_t> &b, int x, int y)
{
    std::fill(b.begin(), b.end(), 0u);
    line_get_rows(b.data(), y, x, block_size, block_size);
}

// Moves the marker bit of a carried block to the index width now in force.
void rewiden(std::vector<uint32_t> &b, int old_bits, int new_bits)
{
    if (!cur_doc.marker_variant || old_bits == new_bits)
        return;
    // The marker is the top bit of the index width: going from 8 to 9 bits, 0x83 becomes 0x103.
    uint32_t old_bit = 1u << (old_bits - 1), new_bit = 1u << (new_bits - 1);
    for (uint32_t &v : b)
        if (v & old_bit)
            v = (v & (old_bit - 1)) | new_bit;
}

// Mixes carried into work inside a circle of radius d2. False means that a new colour changed the
// index width halfway: the masks taken at the top no longer fit, and the caller must read work
// again.
bool blend_block(int d2)
{
    Document &d = cur_doc;
    const BrushSettings &b = brush_settings;
    const SegmentFormat *f = seg_format_current;
    uint32_t marker = f && f->variant ? f->marker_bit : 0, index_mask = f ? (marker ? f->index_mask : f->value_mask) : 0xFFFFFF;
    const uint8_t *sel = d.selection ? d.selection->selection : nullptr;
    int bits = d.index_bits, n = d.layer_count;
    for (int i = 0; i < block_size; i++)
        for (int j = 0; j < block_size; j++) {
            float r = std::hypot(float(d2 - i), float(d2 - j));
            if (r >= d2)
                continue;
            uint32_t &cur = work[size_t(i) * size_t(block_size) + size_t(j)];
            uint32_t car = carried[size_t(i) * size_t(block_size) + size_t(j)];
            if (sel && (sel[cur] || sel[cur & ~marker]))
                continue;
            // The weight stops at 200, so even at opacity 255 some of the design remains: grey 255
            // carried over 0 gives 200.
            int w = std::min<int>(brush_footprint.profile[std::min(int(r * 10), BRUSH_PROFILE - 1)], 200);
            int v = w * b.opacity / 255;
            if (v == 0)
                continue;
            uint32_t ci = cur & index_mask, ki = car & index_mask, out = ci;
            if (d.image_mode == MODE_GREY) {
                out = uint32_t(std::clamp(int((v * ki + (255 - v) * ci) / 255), 0, 255));
            } else if (n > 0 && d.combo_table && int64_t(ci) < d.colours && int64_t(ki) < d.colours) {
                uint8_t row[LAYER_MAX];
                const uint8_t *cr = d.combo_table + size_t(ci) * size_t(n), *kr = d.combo_table + size_t(ki) * size_t(n);
                for (int k = 0; k < n; k++) {
                    // An unselected layer keeps the byte of the design; a selected one gets its
                    // mixed level turned back into a byte.
                    row[k] = cr[k];
                    if (!layer_sel.selected[k])
                        continue;
                    int lv = (d.layers[k].levels[cr[k]] * (255 - v) + d.layers[k].levels[kr[k]] * v) / 255;
                    row[k] = uint8_t(tone_stochastic31(k, lv));
                }
                int idx = layer_find_or_add_combo(row);
                if (d.index_bits != bits)
                    return false; // widened: blend the block again
                if (idx >= 0)
                    out = uint32_t(idx);
            }
            cur = out | (cur & marker);
        }
    return true;
}
} // namespace

void paint_dab_smear(int x, int y)
{
    Document &d = cur_doc;
    if (!block_size) {
        block_size = std::max<int>(brush_settings.size, 1);
        block_bits = d.index_bits;
        carried.assign(size_t(block_size) * size_t(block_size), 0);
        work = carried;
        read_block(carried, x - block_size / 2, y - block_size / 2);
        brush_profile_build(&brush_footprint, brush_settings.hardness);
        int sp = brush_settings.size / 12;
        // Stored squared: size 60 gives 5, kept as 25.
        brush_footprint.spacing2 = sp * sp;
        return;
    }
    int d2 = block_size / 2;
    // Each pass reads the design afresh, because a blend broken off by widening leaves work half
    // done.
    for (int tries = 0; tries < 4; tries++) {
        read_block(work, x - d2, y - d2);
        if (d.index_bits != block_bits) {
            rewiden(carried, block_bits, d.index_bits);
            block_bits = d.index_bits;
        }
        if (blend_block(d2))
            break;
    }
    line_put_rows(work.data(), y - d2, x - d2, block_size, block_size);
    // The blended block is what the next dab carries on.
    std::swap(carried, work);
}

void paint_smear_finish()
{
    // Without this the next stroke would start by laying down the old block.
    block_size = 0;
    carried.clear();
    work.clear();
}
