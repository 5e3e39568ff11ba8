// Thinning and matte: whole-design passes of the neighbourhood window.
#include "varonte/editing/morph.h"
#include "varonte/editing/kern.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/seg.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include "varonte/document/undo.h"
#include "libs/base/msg.h"
#include <algorithm>
#include <array>
#include <cstdio>

// Changes whole designs row by row through the sliding window kern_win, writing results with
// line_put. Thinning looks up each pixel's 3 x 3 mask in a table built once at start-up and peels
// the colour from one side at a time until a pass changes nothing. Matting first appends a blended
// colour for each flagged colour, then lets morph_matte_kernel pick among them; the two share the
// state in mr, which must be filled before the kernel runs. Both commands hold a DesignEdit, so
// every exit after its construction closes the line session and the undo step.
void morph_thin_table_build(uint8_t *table)
{
    // x1..x8 = R, TR, T, TL, L, BL, B, BR as mask bits.
    static const int bit[8] = {THIN_R, 64, THIN_T, 256, THIN_L, 4, THIN_B, 1};
    for (int m = 0; m < 512; m++) {
        int x[9], count = 0;
        for (int k = 0; k < 8; k++) {
            x[k] = (m & bit[k]) != 0;
            count += x[k];
        }
        x[8] = x[0];
        int c8 = 0;
        for (int k = 0; k < 8; k += 2) {
            int a = 1 - x[k], b = 1 - x[k + 1], c = 1 - x[(k + 2) % 8];
            // Counts the separate runs of neighbours around P. With only R and TR set, just the B
            // term gives 1, so c8 is 1; with only L and R set, T and B both give 1, and deleting P
            // would cut the line.
            c8 += a - a * b * c;
        }
        // Needing two neighbours preserves line ends: a pixel with R alone has c8 1 but stays.
        table[m] = (m & THIN_P) && c8 == 1 && count >= 2;
    }
}

namespace {
const uint8_t *thin_table_make()
{
    // Static storage, because morph_thin_table keeps pointing here after the return.
    static uint8_t t[512];
    morph_thin_table_build(t);
    return t;
}

uint32_t index_mask()
{
    const SegmentFormat *f = seg_format_current;
    // Callers compare codes under this mask, so bits outside it do not affect which colour a pixel
    // counts as.
    return !f ? 0xFFFFFF : f->variant ? f->index_mask : f->value_mask;
}

// One undo step around whole-design row writes, inside an editing session.
struct DesignEdit {
    bool session;
    DesignEdit()
    {
        // The answer tells whether a session was already running; only one started here is ended
        // in the destructor.
        session = line_set_mode(LINE_FLUSH) == LINE_IN_SESSION;
        if (!session)
            line_set_mode(LINE_START);
        undo_begin_step(UNDO_SEGMENTS);
    }
    ~DesignEdit()
    {
        // Done while the undo step is still open, so that row writes it sets off belong to the
        // step.
        line_set_mode(session ? LINE_FLUSH : LINE_END);
        undo_close_step();
        cur_doc.state = DOC_MODIFIED;
        view_redraw_all();
    }
};
} // namespace

// Filled during dynamic initialisation, so static initialisers in other source files may still
// find it null.
const uint8_t *const morph_thin_table = thin_table_make();

int64_t morph_thin_run(int colour, int passes)
{
    Document &d = cur_doc;
    if (!d.rows || colour < 0 || colour >= d.colours || d.width < 1)
        return 0;
    if (passes <= 0)
        passes = THIN_UNTIL_STABLE;
    DesignEdit edit;
    uint32_t mask = index_mask(), marker = kern_marker_bit(), c = uint32_t(colour);
    // The last column has a right neighbour only through the repeat.
    int w = d.width, last = d.repeat_mode ? w - 1 : std::max(w - 2, 0);
    std::vector<uint32_t> out(size_t(w) + KERN_ROW_SLACK);
    static const int dirs[4] = {THIN_T, THIN_B, THIN_L, THIN_R};
    int64_t total = 0;
    bool cancelled = false;
    for (int pass = 1; pass <= passes && !cancelled; pass++) {
        char title[128];
        snprintf(title, sizeof title, "%s %d", msg_text(301), pass);
        ui_progress(title, 4 * d.height);
        int64_t changed = 0;
        for (int sub = 0; sub < 4 && !cancelled; sub++) {
            int dir = dirs[sub];
            if (kern_win_open(1, w, 0, 0, KERN_TYPE_1) != 0)
                break;
            // One side per sweep keeps thin strokes whole. In a bar two rows high, an inner top
            // pixel has mask 63 and goes in the THIN_T sweep; the pixel below then has only L and
            // R, c8 is 2, and it stays.
            const KernelWindow &kw = kern_win;
            for (int y = 0; y < d.height; y++) {
                const uint32_t *up = kw.rows[0] + kw.lead, *mid = kw.rows[1] + kw.lead, *down = kw.rows[2] + kw.lead;
                // Changes go to the copy, so tests further along the row still see the old mid.
                std::copy(mid, mid + w, out.begin());
                bool row_changed = false;
                for (int x = 0; x <= last; x++) {
                    if ((mid[x] & mask) != c || kern_protected(mid[x]))
                        continue;
                    auto is = [&](const uint32_t *row, int dx) { return (row[x + dx] & mask) == c; };
                    // P is set without a test, since the pixel matched the colour above.
                    int m = is(up, -1) << 8 | is(up, 0) << 7 | is(up, 1) << 6 | is(mid, -1) << 5 | THIN_P |
                            is(mid, 1) << 3 | is(down, -1) << 2 | is(down, 0) << 1 | int(is(down, 1));
                    // Skipping pixels whose dir neighbour has the colour also ensures that nb
                    // below is a different colour.
                    if ((m & dir) || !morph_thin_table[m])
                        continue;
                    uint32_t nb = dir == THIN_T ? up[x] : dir == THIN_B ? down[x] : dir == THIN_L ? mid[x - 1] : mid[x + 1];
                    // The pixel takes the neighbour's colour but keeps its own marker bit.
                    out[size_t(x)] = (nb & ~marker) | (mid[x] & marker);
                    row_changed = true;
                    changed++;
                }
                if (row_changed)
                    line_put(out.data(), y, 0, w);
                if (ui_progress_step(sub * d.height + y)) {
                    cancelled = true;
                    break;
                }
                kern_win_next_row();
            }
            kern_win_close();
        }
        ui_progress_end();
        total += changed;
        if (!changed)
            break;
    }
    // Cancelling does not roll back: rows already written remain, inside the undo step.
    return cancelled ? -1 : total;
}

// ---- Matte ---------------------------------------------------------------------

namespace {
// Set up by morph_matte_run and read by morph_matte_kernel through matte_for; a new run replaces
// it whole.
struct MatteRun {
    uint32_t target = 0;
    int distance = 0;
    std::vector<uint8_t> flags;    // per colour
    std::vector<int32_t> matte_of; // per colour: its matte colour, -1 none
    std::vector<uint8_t> is_matte; // per index: a matte colour of this run
} mr;

// The matte colour a pixel leads to, or -1.
int matte_for(uint32_t code, uint32_t mask)
{
    uint32_t i = code & mask;
    if (i < mr.flags.size() && mr.flags[i])
        return mr.matte_of[i];
    // A matte colour stands for itself, so pixels that already carry one still count as a border.
    if (i < mr.is_matte.size() && mr.is_matte[i])
        return int(i);
    return -1;
}
} // namespace

void morph_matte_kernel(uint32_t *dst, int from, int to)
{
    const KernelWindow &w = kern_win;
    uint32_t mask = index_mask(), marker = kern_marker_bit();
    const uint32_t *c = w.rows[size_t(w.r)] + w.lead;
    std::copy(c, c + w.width, dst);
    static const int dirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    // One step beyond the distance, to reach the flagged pixel behind it, but never outside the
    // window.
    int reach = std::min(mr.distance + 1, w.r);
    for (int x = from; x <= to; x++) {
        uint32_t own = c[x];
        if ((own & mask) != mr.target || kern_protected(own))
            continue;
        for (auto &dv : dirs) {
            auto at = [&](int k) { return w.rows[size_t(w.r + k * dv[1])][w.lead + x + k * dv[0]]; };
            bool ahead = false;
            // Both ways along the line must lead to a matte colour. With distance 2, reach is 3:
            // of three target pixels between flagged ones, the first finds them 3 ahead and 1
            // behind, so it changes.
            for (int k = 0; k <= reach && !ahead; k++)
                ahead = matte_for(at(k), mask) >= 0;
            if (!ahead)
                continue;
            int found = -1;
            for (int k = 0; k <= reach && found < 0; k++)
                found = matte_for(at(-k), mask);
            // The colour comes from the nearest hit on the negative side, and the first direction
            // that succeeds wins.
            if (found >= 0) {
                dst[x] = uint32_t(found) | (own & marker);
                break;
            }
        }
    }
}

int morph_matte_run(int target, const std::vector<uint8_t> &flags, int distance)
{
    Document &d = cur_doc;
    if (!d.rows || !d.palette || target < 0 || target >= d.colours || distance <= 0)
        return 0;
    distance = std::min(distance, int(MORPH_MAX_DISTANCE));
    // Fixed before any colour is appended, so the loops below do not visit the new matte colours.
    int n = std::min<int>(int(flags.size()), d.colours);
    mr = MatteRun{};
    mr.target = uint32_t(target);
    mr.distance = distance;
    mr.flags.assign(size_t(n), 0);
    mr.matte_of.assign(size_t(n), -1);
    // A copy, so it stays valid whatever pal_append_rgb does to the palette array.
    const PaletteEntry t = d.palette[target];
    bool wanted = false;
    for (int j = 0; j < n; j++)
        wanted |= flags[size_t(j)] && j != target;
    // Tested before DesignEdit exists, so a run with nothing to do opens no undo step.
    if (!wanted)
        return 0;
    DesignEdit edit; // the matte colours are appended inside the step: undo takes them back
    bool any = false;
    for (int j = 0; j < n; j++) {
        if (!flags[size_t(j)] || j == target)
            continue;
        const PaletteEntry p = d.palette[j];
        int k = pal_append_rgb((p.r + t.r) / 2, (p.g + t.g) / 2, (p.b + t.b) / 2);
        // When no more colours can be added, the run goes on with the mattes made so far.
        if (k < 0)
            break;
        mr.flags[size_t(j)] = 1;
        mr.matte_of[size_t(j)] = k;
        if (size_t(k) >= mr.is_matte.size())
            mr.is_matte.resize(size_t(k) + 1, 0);
        mr.is_matte[size_t(k)] = 1;
        any = true;
    }
    palwin_proc(5);
    if (!any)
        return 0;
    ui_progress(msg_text(302), d.height);
    std::vector<uint32_t> row(size_t(d.width) + KERN_ROW_SLACK);
    int result = 1;
    if (kern_win_open(distance + 2, d.width, 0, 0, KERN_TYPE_1) == 0) {
        for (int y = 0; y < d.height; y++) {
            morph_matte_kernel(row.data(), 0, d.width - 1);
            line_put(row.data(), y, 0, d.width);
            kern_win_next_row();
            if (ui_progress_step(y)) {
                result = -1;
                break;
            }
        }
        kern_win_close();
    }
    ui_progress_end();
    return result;
}
