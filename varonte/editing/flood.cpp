/*
 * Fills a connected area by rewriting stored index words, a whole run at a time, instead of single
 * pixels. A byte mask with one slot per stored value says what may be filled: flood_at builds it
 * from the clicked pixel, and flood_fill then pops seeds, fills the run through each and scans the
 * rows above and below for new seeds. Each value written loses its mask slot, so finished words
 * stop later walks and the loop ends. The combine callback can widen the index in the middle of a
 * run; the walk then returns its position and resumes under a fresh layout. Mask, seed stack and
 * fill mode are shared in fs.
 */
#include "varonte/editing/flood.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/shell/input.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/palette.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <cstring>
#include <vector>

FloodStats flood_stats;

namespace {
struct FloodState {
    uint8_t *mask = nullptr; // one byte a stored value: non-zero fillable
    size_t mask_len = 0;
    int mask_bits = 0;     // index width the mask is laid out for
    // While set, each word's new index comes from the combine callback; otherwise the value in
    // fixed is written everywhere.
    bool mixing = true;
    uint32_t fixed = 0;
    std::vector<FloodSeed> stack;
} fs;

// The word layout of the current format.
struct Layout {
    int bits;
    int storage;
    uint32_t vmask; // stored value bits
    uint32_t imask; // the index bits a fill replaces
    uint32_t marker;
};

// A snapshot of the format: it goes stale as soon as the index is widened, so code that may run
// after a widening takes a new one. In formats with a marker, the marker bit is normally left out
// of imask, so a fill keeps each pixel's marker.
Layout layout()
{
    const SegmentFormat *f = seg_format_current;
    Layout l{f->bits, f->storage, f->value_mask, f->variant ? f->index_mask : f->value_mask,
             f->variant ? f->marker_bit : 0u};
    if (brush_settings.paint_mode == 12)
        l.imask = f->value_mask; // marker painting: the marker bit is part of the index
    if (l.storage == SEG_RAW16)
        l.vmask &= 0xFFFF;
    return l;
}

// Values beyond the mask count as not fillable, so no caller needs a bounds check of its own.
bool fillable(uint32_t v) { return size_t(v) < fs.mask_len && fs.mask[v]; }

// The mask follows the index width: twice the capacity, marker values moved up.
void mask_fit()
{
    const SegmentFormat *f = seg_format_current;
    size_t want = size_t(f->max_colors) * 2;
    if (want <= fs.mask_len && fs.mask_bits == f->bits)
        return;
    if (want > fs.mask_len) {
        auto *m = static_cast<uint8_t *>(realloc_m(fs.mask, want));
        // The added tail must be zeroed, since leftover bytes there would make values fillable
        // that nobody marked.
        memset(m + fs.mask_len, 0, want - fs.mask_len);
        fs.mask = m;
        fs.mask_len = want;
    }
    // Old marker values sit where the wider format has plain indices. With mask_bits 8 and a new
    // marker_bit of 512, the slot for 128|5 = 133 moves to 512|5 = 517, and slot 133 is cleared
    // because it now means index 133. A mask_bits of 0 marks a new mask with nothing to move.
    if (f->variant && fs.mask_bits && fs.mask_bits < f->bits) {
        uint32_t old_marker = 1u << (fs.mask_bits - 1), old_index = old_marker - 1;
        for (uint32_t i = old_index + 1; i-- > 0;) {
            uint8_t m = fs.mask[old_marker | i];
            fs.mask[old_marker | i] = 0;
            fs.mask[f->marker_bit | i] = m;
        }
    }
    fs.mask_bits = f->bits;
}

// A seed is only a hint: its pixel may be filled by another run before it is popped, so
// run_dispatch tests it again and duplicates do no harm.
void push(int row, int x)
{
    // Grown by half (at least a block) so that deep fills copy the stack few times.
    if (fs.stack.size() == fs.stack.capacity())
        fs.stack.reserve(fs.stack.capacity() + std::max<size_t>(FLOOD_STACK_GROWTH, fs.stack.capacity() / 2));
    fs.stack.push_back({row, x, 0});
    flood_stats.peak = std::max<int64_t>(flood_stats.peak, int64_t(fs.stack.size()));
}

// ---- Words of a normalised segment ----------------------------------------------

struct Seg {
    int row = 0, c = 0;
    // Points into the segment's own block, so it must be read again whenever that block may have
    // moved, as word_put does after journaling.
    uint8_t *data = nullptr;
    size_t bytes = 0;
    int words = 0;   // run words, or pixels of raw segments
    int x = 0;       // first column of the segment
    int w = 0;
    // Belongs to this opened view and not to the segment, so a segment opened a second time asks
    // for journaling again at its first write.
    bool journaled = false;
};

// Normalising comes first because it may change the block; address and size are read only
// afterwards.
Seg open_seg(int row, int c)
{
    seg_normalise(row, c);
    RowSegment s = seg_at(row, c);
    Seg g;
    g.row = row;
    g.c = c;
    g.data = *s.data;
    g.x = c * SEG_PIXELS;
    g.w = seg_width(c);
    size_t bytes = *s.size_word & SEG_SIZE_MASK;
    g.bytes = bytes;
    int storage = seg_format_current->storage;
    g.words = storage == SEG_RAW24 ? int(bytes / 3) : int(bytes / 2);
    // Raw segments hold one word per pixel, so bytes past the segment's width are ignored. Run
    // words carry their own lengths and are not cut here.
    if (storage != SEG_RLE)
        g.words = std::min(g.words, g.w);
    return g;
}

uint32_t word_at(const Layout &l, const Seg &g, int k)
{
    // Three-byte pixels are stored high byte first: 12 34 56 reads as 0x123456. The two-byte words
    // are little-endian.
    if (l.storage == SEG_RAW24)
        return uint32_t(g.data[3 * k]) << 16 | uint32_t(g.data[3 * k + 1]) << 8 | g.data[3 * k + 2];
    return get_u16le(g.data + 2 * k);
}

void word_put(const Layout &l, Seg &g, int k, uint32_t w)
{
    // The segment is journaled before its first byte changes, so that the undo step can hold the
    // old words.
    if (!g.journaled) {
        undo_journal_segment(g.row, g.c, 0);
        // Journaling may have moved the block.
        g.data = *seg_at(g.row, g.c).data;
        g.journaled = true;
    }
    if (l.storage == SEG_RAW24) {
        g.data[3 * k] = uint8_t(w >> 16);
        g.data[3 * k + 1] = uint8_t(w >> 8);
        g.data[3 * k + 2] = uint8_t(w);
    } else {
        put_u16le(g.data + 2 * k, uint16_t(w));
    }
}

// The bits above the index hold the run length less one. With 10 index bits, 0x0C05 is value 5
// over 3 + 1 = 4 pixels.
int run_of(const Layout &l, uint32_t word) { return l.storage == SEG_RLE ? int(word >> l.bits) + 1 : 1; }

// First columns of the run words of recently located segments. A fill rewrites index
// bits only, so a segment keeps its runs until it is encoded again (another block).
struct Starts {
    int row = -1, c = -1, bits = 0;
    const uint8_t *data = nullptr;
    size_t bytes = 0;
    std::vector<uint16_t> at; // word k starts at column at[k]; at[words] ends the last
};
std::vector<Starts> starts_cache;

// A direct-mapped cache of 256 slots: row 10, segment 3 gives 313 & 255 = 57, and a colliding
// segment simply replaces the entry. The reference returned therefore holds only until the next
// lookup. Runs of 4, 2 and 10 pixels give the starts 0, 4, 6, 16.
const Starts &starts_of(const Layout &l, const Seg &g)
{
    if (starts_cache.empty())
        starts_cache.resize(256);
    Starts &e = starts_cache[(size_t(g.row) * 31 + size_t(g.c)) & 255];
    if (e.row == g.row && e.c == g.c && e.data == g.data && e.bytes == g.bytes && e.bits == l.bits)
        return e;
    e.row = g.row;
    e.c = g.c;
    e.data = g.data;
    e.bytes = g.bytes;
    e.bits = l.bits;
    e.at.resize(size_t(g.words) + 1);
    int s = 0;
    for (int k = 0; k < g.words; k++) {
        // Capped so that overlong runs cannot wrap round in 16 bits; the starts must stay in
        // ascending order for the binary search in locate.
        e.at[size_t(k)] = uint16_t(std::min(s, 0xFFFF));
        s += run_of(l, word_at(l, g, k));
    }
    e.at[size_t(g.words)] = uint16_t(std::min(s, 0xFFFF));
    return e;
}

// The word covering column x of the row (its first column in *start); -1 when a
// corrupt segment has none there.
int locate(const Layout &l, const Seg &g, int x, int *start)
{
    int o = x - g.x;
    if (l.storage != SEG_RLE) {
        *start = x;
        return o < g.words ? o : -1;
    }
    const Starts &e = starts_of(l, g);
    if (g.words <= 0 || o >= e.at[size_t(g.words)])
        return -1;
    // Finds the first start beyond the offset and steps back one. With starts 0, 4, 6, 16 and
    // offset 5, the search stops at 6 (index 2), so word 1 is returned with its start at column 4
    // of the segment.
    int k = int(std::upper_bound(e.at.begin(), e.at.begin() + g.words, uint16_t(o)) - e.at.begin()) - 1;
    *start = g.x + e.at[size_t(k)];
    return k;
}

// Where a run fill stands: the walk (0 left, 1 right) and its column, the filled span.
struct RunState {
    int row;
    int x;      // the column to go on from
    int phase;  // 0 left, 1 right, 2 done
    int x0, x1; // filled columns; x0 > x1 when none
};

// One word: filled when fillable. -1 not fillable, 0 filled, 1 the index was widened.
int fill_word(const Layout &l, Seg &g, int k)
{
    uint32_t word = word_at(l, g, k), v = word & l.vmask;
    if (!fillable(v))
        return -1;
    uint32_t idx;
    if (!fs.mixing) {
        idx = fs.fixed;
    } else {
        // Without a combine callback the index stays as it is.
        idx = paint_cb.combine ? paint_cb.combine(v & l.imask, 255, 0) : v & l.imask;
        // The callback widened the index, so the layout and the opened segment are out of date.
        // Nothing has been written yet, and the caller can retry this same word.
        if (cur_doc.index_bits != l.bits)
            return 1;
    }
    // Run length and other bits outside imask survive: with 10 index bits, 0x0C05 filled with
    // index 9 becomes 0x0C09, still four pixels long. This is why the cached run starts stay
    // valid.
    uint32_t nw = (word & ~l.imask) | (idx & l.imask);
    word_put(l, g, k, nw);
    // The written value stops being fillable, which keeps the fill from visiting its own output.
    // Pixels that held this value beforehand act as a border from now on.
    fs.mask[nw & l.vmask] = 0;
    return 0;
}

void push_wrapped(int row, int x);

// The run through st.x. False when the index was widened: st says where to go on.
template <int Storage> bool run_fill(RunState &st)
{
    const Layout l = layout();
    const Document &d = cur_doc;
    mask_fit();
    // Widening can also change the storage kind. Returning with the state untouched lets
    // run_dispatch choose the other instantiation.
    if ((l.storage == SEG_RAW24) != (Storage == SEG_RAW24))
        return false;
    Seg g = open_seg(st.row, st.x >> 10);
    int start;
    int k = locate(l, g, st.x, &start);
    if (k < 0) {
        st.phase = 2;
        return true;
    }
    // Walks left from the seed's word, filling it too. With runs starting at 0, 4 and 6 and a seed
    // at column 5, it fills 4-5, then 0-3, and leaves x1 at 5, so the right walk begins at column
    // 6. After a widening, st.x names the first word not yet filled, while x0 and x1 keep what is
    // done.
    if (st.phase == 0) {
        for (;;) {
            int r = fill_word(l, g, k);
            if (r > 0) {
                st.x = start;
                return false;
            }
            if (r < 0)
                break;
            st.x0 = start;
            st.x1 = std::max(st.x1, start + run_of(l, word_at(l, g, k)) - 1);
            if (k > 0) {
                k--;
                start -= run_of(l, word_at(l, g, k));
            } else if (g.c > 0) {
                g = open_seg(st.row, g.c - 1);
                if (g.words <= 0)
                    break;
                k = g.words - 1;
                // The last word of the previous segment ends at that segment's right edge, so its
                // start is found by counting back from there.
                start = g.x + g.w - run_of(l, word_at(l, g, k));
            } else {
                push_wrapped(st.row, -1);
                break;
            }
        }
        // The right walk starts after the rightmost word filled.
        st.phase = 1;
        if (st.x0 > st.x1) {
            st.phase = 2;
            return true;
        }
        st.x = st.x1 + 1;
        if (st.x >= d.width) {
            push_wrapped(st.row, d.width);
            st.phase = 2;
            return true;
        }
        g = open_seg(st.row, st.x >> 10);
        k = locate(l, g, st.x, &start);
        if (k < 0) {
            st.phase = 2;
            return true;
        }
    }
    // A walk resumed in phase 1 enters here directly, with k and start already located from st.x.
    for (;;) {
        int r = fill_word(l, g, k);
        if (r > 0) {
            st.x = start;
            return false;
        }
        if (r < 0)
            break;
        int run = run_of(l, word_at(l, g, k));
        st.x1 = std::max(st.x1, start + run - 1);
        st.x0 = std::min(st.x0, start);
        start += run;
        if (k + 1 < g.words) {
            k++;
        } else if (g.c + 1 < d.segs_per_row) {
            g = open_seg(st.row, g.c + 1);
            if (g.words <= 0)
                break;
            k = 0;
            start = g.x;
        } else {
            push_wrapped(st.row, d.width);
            break;
        }
    }
    st.phase = 2;
    return true;
}

bool flood_run16(RunState &st) { return run_fill<SEG_RLE>(st); }
bool flood_run24(RunState &st) { return run_fill<SEG_RAW24>(st); }

// Fills the run through (x, row); the filled columns in *x0, *x1 (x0 > x1: none).
void run_dispatch(int row, int x, int *x0, int *x1)
{
    const Layout l = layout();
    mask_fit();
    Seg g = open_seg(row, x >> 10);
    int start;
    int k = locate(l, g, x, &start);
    *x0 = 1;
    *x1 = 0;
    if (k < 0 || !fillable(word_at(l, g, k) & l.vmask))
        return;
    // A widened index re-encodes the segments: the walk goes on from its column.
    RunState st{row, x, 0, INT32_MAX, INT32_MIN};
    // Each widening costs one more pass; the storage is looked up again every time because it may
    // differ from the last pass.
    while (st.phase != 2) {
        if (seg_format_current->storage == SEG_RAW24)
            flood_run24(st);
        else
            flood_run16(st);
    }
    if (st.x0 > st.x1)
        return;
    *x0 = st.x0;
    *x1 = st.x1;
    view_render_row_range(row, st.x0, st.x1);
}

// Carries a run that reached the image's left or right edge over to the pixel it meets in repeat
// mode. Outside repeat mode the edge ends the fill.
void push_wrapped(int row, int x)
{
    if (!cur_doc.repeat_mode)
        return;
    view_repeat_wrap(&x, &row);
    if (x < 0 || row < 0 || x >= cur_doc.width || row >= cur_doc.height)
        return;
    seg_normalise(row, x >> 10);
    if (fillable(seg_get_pixel(&cur_doc, row, x) & layout().vmask))
        push(row, x);
}

// Pushes one seed for each fillable stretch touching x0 to x1, since the run fill later extends it
// both ways. If columns 0-3 and 6-15 are fillable, a scan from 2 to 10 pushes 2 and 6.
// Neighbouring words with different fillable values count as one stretch.
void scan_row(int x0, int row, int x1)
{
    const Document &d = cur_doc;
    if (row < 0 || row >= d.height) {
        if (!d.repeat_mode)
            return;
        if (!d.step_x) {
            // The remainder of a negative number is negative in C++, hence the second step: row -1
            // of 100 gives -1, then 99.
            row = (row % d.height + d.height) % d.height;
        } else {
            // With a step the columns shift as well, so the row is read in unwrapped coordinates
            // and each stretch's start is mapped back on its own.
            std::vector<uint32_t> v(size_t(x1 - x0 + 1));
            line_get(v.data(), row, x0, int(v.size()));
            const uint32_t vmask = layout().vmask;
            bool prev = false;
            for (size_t i = 0; i < v.size(); i++) {
                bool f = fillable(v[i] & vmask);
                if (f && !prev) {
                    int wx = x0 + int(i), wy = row;
                    view_repeat_wrap(&wx, &wy);
                    if (wx >= 0 && wy >= 0 && wx < d.width && wy < d.height)
                        push(wy, wx);
                }
                prev = f;
            }
            return;
        }
    }
    const Layout l = layout();
    mask_fit();
    Seg g = open_seg(row, x0 >> 10);
    int start;
    int k = locate(l, g, x0, &start);
    bool prev = false;
    while (k >= 0 && start <= x1) {
        bool f = fillable(word_at(l, g, k) & l.vmask);
        if (f && !prev)
            push(row, std::max(start, x0));
        prev = f;
        start += run_of(l, word_at(l, g, k));
        if (k + 1 < g.words) {
            k++;
        } else if (g.c + 1 < d.segs_per_row && start <= x1) {
            g = open_seg(row, g.c + 1);
            k = g.words > 0 ? 0 : -1;
            start = g.x;
        } else {
            break;
        }
    }
}

// A value is protected through its own entry or that of its unmarked form: with marker 512, value
// 517 is held back by entry 517 or entry 5. Without a selection table nothing is protected.
bool is_protected(uint32_t v, uint32_t marker)
{
    const SelectionRecord *s = cur_doc.selection;
    const uint8_t *sel = s ? s->selection : nullptr;
    return sel && (sel[v & 0xFFFFFF] || sel[v & ~marker & 0xFFFFFF]);
}

// Only adds slots, so the mask has to be cleared beforehand. The marker is stripped before the
// comparison with the colour count: with 200 colours and marker 512, slot 517 qualifies as index
// 5, while slot 300 does not.
void mark_unprotected()
{
    const Layout l = layout();
    const uint32_t colours = uint32_t(std::max(cur_doc.colours, 0));
    for (size_t v = 0; v < fs.mask_len; v++)
        if ((uint32_t(v) & ~l.marker) < colours && !is_protected(uint32_t(v), l.marker))
            fs.mask[v] = 1;
}
} // namespace

int flood_mode_mixing() { return fs.mixing ? 1 : 0; }

void flood_mask_alloc()
{
    flood_mask_free();
    fs.mask_bits = 0;
    mask_fit();
}

void flood_mask_free()
{
    if (fs.mask)
        free_m(fs.mask);
    fs.mask = nullptr;
    // The length must drop with the pointer: fillable checks only the length before it reads the
    // mask, and mask_fit allocates again because of it.
    fs.mask_len = 0;
    fs.mask_bits = 0;
}

void flood_mask_clear()
{
    mask_fit();
    memset(fs.mask, 0, fs.mask_len);
}

void flood_mask_mark(uint32_t value)
{
    mask_fit();
    if (value < fs.mask_len)
        fs.mask[value] = 1;
}

void flood_set_fixed(int on, uint32_t value)
{
    fs.mixing = !on;
    fs.fixed = value;
}

// Expects the mask to be marked already; with an empty mask the first seed fills nothing.
void flood_fill(int row, int x)
{
    Document &d = cur_doc;
    flood_stats = {};
    if (!d.rows || !pal_validate_current())
        return;
    if (!fs.mask)
        flood_mask_alloc();
    ui_progress(msg_text(338), 0);
    // Entries are recognised by block address, which memory reuse could give to other contents
    // between two fills.
    starts_cache.clear();
    view_repeat_wrap(&x, &row);
    if (x >= 0 && row >= 0 && x < d.width && row < d.height)
        push(row, x);
    while (!fs.stack.empty()) {
        FloodSeed s = fs.stack.back();
        fs.stack.pop_back();
        // Progress is polled at every 128th seed. On a stop, the runs already filled remain, and
        // the wait for the button's release keeps flood_tool from taking further drag moves as a
        // new fill.
        if (++flood_stats.pops % 128 == 0 && ui_progress_step(int(std::min<int64_t>(flood_stats.pops, INT32_MAX)))) {
            while (XwCurrentEvent.state & ST_LEFT)
                XwWaitEvent();
            break;
        }
        int x0, x1;
        run_dispatch(s.row, s.x, &x0, &x1);
        if (x0 > x1)
            continue;
        d.state = DOC_MODIFIED;
        // Both neighbours are scanned, even the row this seed came from, because the run may reach
        // past the one that found it.
        scan_row(x0, s.row - 1, x1);
        scan_row(x0, s.row + 1, x1);
    }
    ui_progress_end();
    // A stopped fill leaves seeds behind, which would otherwise be worked off by the next fill.
    fs.stack.clear();
    fs.stack.shrink_to_fit();
    starts_cache.clear();
    starts_cache.shrink_to_fit();
}

// Returns 0, with no undo step, when the point is outside the image, protected, or would keep its
// index in the cases that test this. Otherwise it marks the mask, runs the fill as one undo step
// and returns 1.
int flood_at(int x, int y, int submode)
{
    Document &d = cur_doc;
    if (!d.rows || x < 0 || y < 0)
        return 0;
    if (d.repeat_mode)
        view_repeat_wrap(&x, &y);
    if (x >= d.width || y >= d.height)
        return 0;
    if (!fs.mask)
        flood_mask_alloc();
    mask_fit();
    const uint32_t v = seg_get_pixel(&d, y, x);
    const int mode = brush_settings.paint_mode;
    Layout l = layout();
    // In mode 12 a pixel that already carries the marker skips the protection test.
    if (!((v & l.marker) && mode == 12) && is_protected(v, l.marker))
        return 0;
    flood_mask_clear();
    auto combine = [&](uint32_t value) {
        return paint_cb.combine ? paint_cb.combine(value & l.imask, 255, 0) : value & l.imask;
    };
    if (d.layer_count == 0 && d.image_mode == MODE_GREY) {
        if (mode == 12) {
            if (combine(v) == (v & l.imask))
                return 0;
        } else {
            flood_set_fixed(1, brush_settings.tone);
        }
        if (submode == FLOOD_ONE_COLOUR) {
            const PaletteEntry *p = d.palette;
            int red = p && int64_t(v & l.imask & ~l.marker) < d.palette_room ? p[v & l.imask & ~l.marker].r : int(v & 255);
            for (size_t i = 0; i < fs.mask_len; i++) {
                uint32_t idx = uint32_t(i) & ~l.marker;
                if (idx >= uint32_t(std::max(d.colours, 0)))
                    continue;
                int r = p && int64_t(idx) < d.palette_room ? p[idx].r : int(idx & 255);
                // Squared distance below 384 means at most 19 tones apart (361 passes, 400 does
                // not): a click on tone 100 marks 81 to 119. Marked and unmarked forms of an index
                // are both set.
                if ((r - red) * (r - red) < 384)
                    fs.mask[i] = 1;
            }
        } else {
            mark_unprotected();
        }
    } else {
        uint32_t nv;
        if (d.layer_count > 0) {
            layer_build_hidden_mask();
            // With layers, the new index is either mixed from the clicked pixel or the current
            // combination, which then serves the whole fill.
            nv = fs.mixing ? combine(v) : uint32_t(layer_current_combo());
            if (!fs.mixing)
                fs.fixed = nv;
        } else {
            nv = combine(v);
        }
        if (nv == (v & l.imask))
            return 0;
        // One colour here means the exact stored value, marker bit included, without the tolerance
        // used for grey.
        if (submode == FLOOD_ONE_COLOUR)
            flood_mask_mark(v & l.vmask);
        else
            mark_unprotected();
    }
    // The step has to be open before flood_fill, since word_put journals segments during the fill.
    undo_begin_step(UNDO_SEGMENTS);
    flood_fill(y, x);
    undo_close_step();
    return 1;
}

void flood_tool()
{
    paint_command = FLOOD_CMD;
    paint_mode_apply(0);
    overlay_brush_cursor(1027, 0, 0, 0);
    fs.mixing = true;
    flood_mask_alloc();
    XwMenuItem *menu = menu_find_submenu(FLOOD_ONE_COLOUR);
    shape_tool_status(msg_text(338), menu, cur_doc.layer_count > 0 ? STATUS_FILL : STATUS_SHAPE);
    bool down = false;
    for (;;) {
        int ev = input_next_event();
        const XwEvent &e = XwCurrentEvent;
        if (ev == 772 || ev == 1030)
            break;
        // Only the canvas's presses and drags fill: other windows pass theirs on.
        const bool on_canvas = input_on_canvas();
        bool press = ev == 771 && on_canvas;
        // A drag fills only after a press on the canvas, so a button pressed elsewhere and moved
        // in does nothing.
        if (press || (ev == EV_MOVE && on_canvas && down && (e.state & ST_LEFT))) {
            down = down || press;
            int x = e.x, y = e.y;
            view_to_image(&x, &y);
            int sub = shape_checked_submode(menu);
            if (!flood_at(x, y, sub ? sub : FLOOD_ONE_COLOUR)) {
                // Only a press beeps; dragging across areas with nothing to fill stays silent.
                if (press)
                    XwBeep(-1, 200);
            } else {
                // Events queued up during the fill are dropped, so old moves don't start further
                // fills. A button change ends the draining, because down must follow it.
                while (XwPollEvent(intptr_t(0), 0)) {
                    if (XwCurrentEvent.type == EV_BUTSTATE) {
                        down = XwCurrentEvent.state & ST_LEFT;
                        break;
                    }
                }
            }
            // Grey fills outside mode 12 are fixed: the status shows it.
            shape_tool_status(nullptr, nullptr, 0);
        } else if (ev == EV_BUTSTATE) {
            down = e.state & ST_LEFT;
        } else if (ev == 777 && !(e.state & ST_CTRL) && cur_doc.layer_count > 0) {
            // With layers, switches between mixing through the combine callback and painting the
            // current combination; flood_at reads the choice at the next fill.
            fs.mixing = !fs.mixing;
            shape_tool_status(nullptr, nullptr, 0);
        } else if (ev == KEY_TAB) {
            shape_next_mode();
        }
    }
    flood_mask_free();
    overlay_brush_cursor(2048, 0, 0, 0);
}
