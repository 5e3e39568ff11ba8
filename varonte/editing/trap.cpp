// Trapping: colours (indexed designs) or layer tones (layered designs) spread into
// their neighbours by the widths of the trap matrix, through a type-2 window.
#include "varonte/editing/brush.h"
#include "varonte/editing/kern.h"
#include "varonte/editing/morph.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/seg.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include "varonte/document/undo.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include <algorithm>
#include <cmath>
#include <vector>

// Spreads colours or layer tones outward from their edges by the widths in the trap matrix. A run
// slides a window of 2r + 1 rows down the design, r being the largest width: the centre row is
// tested for edge pixels, which write into cells up to r away, and a row is stored once it reaches
// the top. Indexed designs take one pass for all colours, layered ones a pass for each spreading
// layer. The passes share the run state and the matrix, so runs cannot overlap. Marks on changed
// cells keep a spread from becoming a source itself.
TrapMatrix trap_matrix;
TrapSettings trap_settings;

// Cell (a, b) tells how a spreads into b. Code a makes the spread write a's own colour, and width
// 0 means no spread.
void trap_matrix_reset()
{
    for (int a = 0; a < TRAP_MAX; a++)
        for (int b = 0; b < TRAP_MAX; b++)
            trap_matrix.cell[a][b] = TrapCell{a, 0};
}

// Returns the largest width in the first n rows and columns. An entry of flags, which may be null,
// is the OR of its row's widths: nonzero exactly when that colour spreads into something.
int trap_row_flags(int n, int *flags)
{
    int r = 0;
    n = std::clamp(n, 0, int(TRAP_MAX));
    for (int a = 0; a < n; a++) {
        int f = 0;
        for (int b = 0; b < n; b++) {
            f |= trap_matrix.cell[a][b].width;
            r = std::max(r, int(trap_matrix.cell[a][b].width));
        }
        if (flags)
            flags[a] = f;
    }
    return r;
}

// Entry i * 256 + j is the distance for offsets i and j, so the table needs 65536 entries. Offsets
// 2 and 2 give 3 with circular on (2.83 rounded) and 2 with it off.
void trap_distance_table(int circular, uint16_t *table)
{
    for (int i = 0; i < 256; i++)
        for (int j = 0; j < 256; j++)
            table[i * 256 + j] = uint16_t(circular ? int(std::sqrt(double(i * i + j * j)) + 0.5) : std::max(i, j));
}

// Fills 2r + 1 entries, one for each window row, with how far a spread may go sideways there;
// entry r is the centre row.
void trap_half_widths(int circular, int r, int *out)
{
    int n = 2 * r + 1;
    for (int j = 0; j < n; j++) {
        if (!circular) {
            out[j] = r;
        } else if (r <= 1) {
            out[j] = 1;
        } else if (r <= 38) {
            BrushSpan s = brush_circle_row(n, j);
            out[j] = (s.right - s.left) / 2;
        } else {
            // Half the chord of a circle of radius r. For r = 40 the centre row gives 40, and the
            // end rows, where the root is 0, get 1 from the added term.
            double v = std::sqrt(double(r) * r - double(r - j) * (r - j));
            out[j] = std::min(r, int(v + 0.5)) + (j == 0 || j == n - 1);
        }
    }
}

namespace {
// State of one run, set up afresh by morph_trap_run. In layered runs colours holds the number of
// layers taken from the matrix, not of combinations.
struct TrapRun {
    int r = 0, n = 0, width = 0, height = 0, colours = 0;
    int flags[TRAP_MAX] = {};
    std::vector<uint16_t> dist;
    std::vector<int> half;
    std::vector<uint8_t> marks; // n rows of the window's columns (a ring): spread into in this command
    // Ring index of the mark row that belongs to window row 0.
    int mark_base = 0;
    int white = -1;
    uint32_t mask = 0;
    // Layered passes.
    int layer = 0, nl = 0, fade_count = 0;
    // Share of the source tone lost for each pixel of distance.
    double amount_step = 0;
    std::vector<uint8_t> source, receive; // per combination index
} tr;

// A pixel's code without its marker bit, at the current index width: a spread that adds
// combinations past the capacity widens the index and moves the marker bit.
uint32_t code_mask()
{
    const SegmentFormat *f = seg_format_current;
    return ~kern_marker_bit() & (f ? f->value_mask : 0xFFFFFFu);
}

uint8_t *mark_row(int k)
{
    return tr.marks.data() + size_t((tr.mark_base + k) % tr.n) * size_t(kern_win.count + KERN_ROW_SLACK);
}

// Window cell (k, c): row k of the window, buffer column c.
bool is_source(int k, int c, uint32_t a)
{
    // A marked cell does not count as a source even when it now holds code a; otherwise the spread
    // would feed itself and run on past its width. Columns and rows are not checked here, so
    // callers stay within one cell of a centre-row pixel.
    return (kern_win.rows[size_t(k)][c] & tr.mask) == a && !mark_row(k)[c];
}

// Tries to spread colour a into one cell at the given distance. Cells outside the window, codes
// beyond the matrix, protected pixels and pairs whose width is smaller than the distance stay as
// they are.
void reach(int a, int k, int c, int distance)
{
    const KernelWindow &w = kern_win;
    if (k < 0 || k >= w.n || c < 0 || c >= w.count)
        return;
    uint32_t &q = w.rows[size_t(k)][c];
    uint32_t b = q & tr.mask;
    if (b >= uint32_t(tr.colours) || b >= TRAP_MAX || kern_protected(q))
        return;
    const TrapCell &cell = trap_matrix.cell[a][b];
    if (!cell.width || distance > cell.width)
        return;
    uint32_t marker = kern_marker_bit();
    if (trap_settings.knockout) {
        // With knockout only colours that do not spread themselves turn white.
        if (tr.flags[b] || tr.white < 0)
            return;
        q = uint32_t(tr.white) | (q & marker);
    } else {
        // The marker bit is carried over, as only the code part of the cell may change.
        q = uint32_t(cell.code) | (q & marker);
    }
    mark_row(k)[c] = 1;
}

// Quadrant: rows dy = 0..r above (sy -1) or below (sy 1), dx = 0..half(dy) to side sx.
void quadrant(int a, int c, int sy, int sx)
{
    int r = tr.r;
    for (int dy = 0; dy <= r; dy++) {
        // The half width comes from the run's largest width and only bounds the loop; reach
        // applies the narrower width of each colour pair.
        int hw = tr.half[size_t(r + sy * dy)];
        for (int dx = 0; dx <= hw; dx++)
            reach(a, r + sy * dy, c + sx * dx, tr.dist[size_t(std::min(dy, 255)) * 256 + size_t(std::min(dx, 255))]);
    }
}

// Straight spread from the centre-row pixel in direction (dk, dc), where the step count is also
// the distance.
void line(int a, int c, int dk, int dc, int first)
{
    for (int k = first; k <= tr.r; k++)
        reach(a, tr.r + dk * k, c + dc * k, k);
}

// Spreads from the window's centre row, one colour after another, so a later colour can overwrite
// what an earlier one wrote if its cell for that code has a width.
void trap_row_indexed()
{
    const KernelWindow &w = kern_win;
    int r = tr.r;
    for (int a = 0; a < tr.colours && a < TRAP_MAX; a++) {
        if (!tr.flags[a])
            continue;
        uint32_t ua = uint32_t(a);
        for (int x = 0; x < w.width; x++) {
            int c = x + w.lead;
            if (!is_source(r, c, ua))
                continue;
            bool L = is_source(r, c - 1, ua), R = is_source(r, c + 1, ua);
            bool U = is_source(r - 1, c, ua), D = is_source(r + 1, c, ua);
            // Inside a horizontal run straight lines up and down suffice; the run's end pixels
            // fill the corners with quadrants.
            if (L && R) {
                if (!U)
                    line(a, c, -1, 0, 1);
                if (!D)
                    line(a, c, 1, 0, 1);
                continue;
            }
            if (!L) {
                line(a, c, 0, -1, 0);
                if (!U)
                    quadrant(a, c, -1, -1);
                if (!D)
                    quadrant(a, c, 1, -1);
            }
            if (!R) {
                line(a, c, 0, 1, 0);
                if (!U)
                    quadrant(a, c, -1, 1);
                if (!D)
                    quadrant(a, c, 1, 1);
            }
        }
    }
}

// ---- Layered passes ------------------------------------------------------------

const uint8_t *tones(uint32_t code)
{
    static const uint8_t none[LAYER_MAX] = {};
    const Document &d = cur_doc;
    uint32_t i = code & tr.mask;
    // An index outside the table reads as a combination with no tones.
    return d.combo_table && int64_t(i) < d.colours ? d.combo_table + size_t(i) * size_t(d.layer_count) : none;
}

// Tables over every index the current width can hold.
void trap_prepare_layer(int t)
{
    const Document &d = cur_doc;
    size_t cap = seg_format_current ? seg_format_current->max_colors : size_t(d.colours);
    tr.source.assign(cap, 0);
    tr.receive.assign(cap, 0);
    for (int c = 0; c < d.colours && size_t(c) < cap; c++) {
        const uint8_t *row = d.combo_table + size_t(c) * size_t(d.layer_count);
        tr.source[size_t(c)] = row[t] != 0;
        int w = 0;
        // With tones in layers 1 and 3 and widths 2 and 5 the result is 5; if layer 3 had width 0
        // it would stay 2.
        for (int i = 1; i < tr.nl; i++)
            if (row[i] && trap_matrix.cell[t][i].width)
                w = trap_matrix.cell[t][i].width; // a higher layer overrides a lower one
        // Column 0 of the matrix stands for the empty combination, which is why the loop over
        // layers starts at 1.
        if (layer_combo_is_empty(c))
            w = trap_matrix.cell[t][0].width;
        tr.receive[size_t(c)] = uint8_t(std::min(w, 255));
    }
}

bool layer_source(int k, int c)
{
    uint32_t i = kern_win.rows[size_t(k)][c] & tr.mask;
    return i < tr.source.size() && tr.source[i] && !mark_row(k)[c];
}

// Averages the layer's nonzero tones in a square around the source pixel, cut at the window's
// edges. Marked cells are left out so that tones already spread do not feed back into the average.
int trap_fade_value(int c)
{
    const KernelWindow &w = kern_win;
    int64_t sum = 0, count = 0;
    for (int k = std::max(w.r - tr.fade_count, 0); k <= std::min(w.r + tr.fade_count, w.n - 1); k++)
        for (int x = std::max(c - tr.fade_count, 0); x <= std::min(c + tr.fade_count, w.count - 1); x++) {
            if (mark_row(k)[x])
                continue;
            int v = tones(w.rows[size_t(k)][x])[tr.layer];
            if (v) {
                sum += v;
                count++;
            }
        }
    return count ? kern_round_random(double(sum) / double(count)) : 0;
}

void trap_apply(int k, int c, int v)
{
    const KernelWindow &w = kern_win;
    uint32_t &q = w.rows[size_t(k)][c];
    uint32_t i = q & tr.mask;
    if (i >= tr.receive.size() || !tr.receive[i] || kern_protected(q))
        return;
    const uint8_t *old = tones(q);
    // Tones only rise, so where spreads of this layer overlap the strongest one stays.
    if (old[tr.layer] >= v)
        return;
    uint8_t row[LAYER_MAX] = {};
    // Knockout drops the other layers' tones: a pixel that had this layer keeps it alone at tone
    // v, and one without it becomes all zero.
    if (trap_settings.knockout) {
        if (old[tr.layer])
            row[tr.layer] = uint8_t(v);
    } else {
        std::copy(old, old + tr.nl, row);
        row[tr.layer] = uint8_t(v);
    }
    int idx = layer_find_or_add_combo(row);
    // Taken again before the index is used, since adding a combination can move the marker bit.
    tr.mask = code_mask();
    if (idx < 0)
        return;
    if (size_t(idx) >= tr.receive.size()) {
        tr.receive.resize(size_t(idx) + 1, 0);
        tr.source.resize(size_t(idx) + 1, 0);
    }
    q = uint32_t(idx) | (q & kern_marker_bit());
    // A combination added just now would otherwise have width 0, and no later source with a higher
    // tone could raise it.
    tr.receive[size_t(idx)] = uint8_t(std::min(tr.r, 255));
    mark_row(k)[c] = 1;
}

void reach_layer(int k, int c, int distance, int v, double fade_per)
{
    const KernelWindow &w = kern_win;
    if (k < 0 || k >= w.n || c < 0 || c >= w.count)
        return;
    uint32_t i = w.rows[size_t(k)][c] & tr.mask;
    if (i >= tr.receive.size() || distance > tr.receive[i])
        return;
    // With v = 200 and a step of 0.15 the loss is 30 a pixel, so a cell at distance 3 gets 110.
    int fade = tr.fade_count ? kern_round_random(distance * fade_per) : 0;
    trap_apply(k, c, std::max(0, v - fade));
}

void trap_row_layers()
{
    const KernelWindow &w = kern_win;
    int r = tr.r;
    for (int x = 0; x < w.width; x++) {
        int c = x + w.lead;
        if (!layer_source(r, c))
            continue;
        // The tone and the four neighbour tests are read before anything is written, because the
        // spread below can change and mark the source pixel itself.
        int v = tr.fade_count ? trap_fade_value(c) : tones(w.rows[size_t(r)][c])[tr.layer];
        double fade_per = v * tr.amount_step;
        bool L = layer_source(r, c - 1), R = layer_source(r, c + 1);
        bool U = layer_source(r - 1, c), D = layer_source(r + 1, c);
        auto line = [&](int dk, int dc, int first) {
            for (int k = first; k <= r; k++)
                reach_layer(r + dk * k, c + dc * k, k, v, fade_per);
        };
        auto quad = [&](int sy, int sx) {
            for (int dy = 0; dy <= r; dy++) {
                int hw = tr.half[size_t(r + sy * dy)];
                for (int dx = 0; dx <= hw; dx++)
                    reach_layer(r + sy * dy, c + sx * dx,
                                tr.dist[size_t(std::min(dy, 255)) * 256 + size_t(std::min(dx, 255))], v, fade_per);
            }
        };
        if (L && R) {
            if (!U)
                line(-1, 0, 1);
            if (!D)
                line(1, 0, 1);
            continue;
        }
        if (!L) {
            // Starting at 0 includes the source pixel, which is raised when the averaged tone lies
            // above its own.
            line(0, -1, 0);
            if (!U)
                quad(-1, -1);
            if (!D)
                quad(1, -1);
        }
        if (!R) {
            line(0, 1, 0);
            if (!U)
                quad(-1, 1);
            if (!D)
                quad(1, 1);
        }
    }
}

// One window pass over the design; 1 when cancelled.
int window_pass(bool layered, int progress_base)
{
    Document &d = cur_doc;
    if (kern_win_open(tr.r, d.width, 0, 0, KERN_TYPE_2) != 0)
        return 0;
    const KernelWindow &w = kern_win;
    size_t stride = size_t(w.count) + KERN_ROW_SLACK;
    tr.marks.assign(stride * size_t(w.n), 0);
    tr.mark_base = 0;
    int cancelled = 0, colours = d.colours;
    // The centre is at design row step and the top at step - r, so r extra steps are needed to
    // store the last rows. With height 100 and r = 3, step 102 stores row 99.
    for (int step = 0; step < d.height + tr.r; step++) {
        if (step < d.height) {
            if (layered)
                trap_row_layers();
            else
                trap_row_indexed();
        }
        int top = step - tr.r;
        // No later centre row reaches this far up, so the row is final.
        if (top >= 0)
            line_put(w.rows[0] + w.lead, top, 0, d.width);
        // The top row leaves the window: its marks go with it.
        std::fill(mark_row(0), mark_row(0) + stride, 0);
        // Moving the base turns the row just cleared into the bottom one without copying: with n =
        // 7 and base now 1, window row 6 maps to ring row 0.
        tr.mark_base = (tr.mark_base + 1) % tr.n;
        kern_win_next_row();
        tr.mask = code_mask();
        if (layered && d.colours < colours)
            trap_prepare_layer(tr.layer); // the combinations were compacted
        colours = d.colours;
        // The extra steps are held at the last row so that progress stays within this pass's
        // share.
        if (ui_progress_step(progress_base + std::min(step, d.height - 1))) {
            cancelled = 1;
            break;
        }
    }
    kern_win_close();
    return cancelled;
}
} // namespace

// Runs the trap for the first n colours or layers. Returns 1 when cancelled, -1 when n exceeds the
// matrix, else 0, also when there is nothing to spread.
int morph_trap_run(int n)
{
    Document &d = cur_doc;
    if (!d.rows || n < 1)
        return 0;
    if (n > TRAP_MAX)
        return -1;
    bool layered = d.layer_count > 0 && d.combo_table;
    tr = TrapRun{};
    tr.r = std::min(trap_row_flags(n, tr.flags), int(TRAP_MAX_WIDTH));
    if (tr.r <= 0)
        return 0;
    tr.n = 2 * tr.r + 1;
    tr.colours = std::min(n, layered ? int(d.layer_count) : d.colours);
    tr.nl = layered ? d.layer_count : 0;
    tr.mask = code_mask();
    tr.dist.resize(256 * 256);
    trap_distance_table(trap_settings.circular, tr.dist.data());
    tr.half.resize(size_t(tr.n));
    trap_half_widths(trap_settings.circular, tr.r, tr.half.data());
    // A colour does not spread into itself. The zeros stay in the shared matrix after the run.
    for (int a = 0; a < tr.colours; a++)
        trap_matrix.cell[a][a].width = 0;
    // A line session that was already open is only flushed, here and at the end; one started here
    // is also ended here.
    bool session = line_set_mode(LINE_FLUSH) == LINE_IN_SESSION;
    if (!session)
        line_set_mode(LINE_START);
    undo_begin_step(UNDO_SEGMENTS);
    if (trap_settings.knockout && !layered) {
        tr.white = pal_append_rgb(255, 255, 255); // inside the step: undo takes it back
        palwin_proc(5);
    }
    int cancelled = 0;
    if (!layered) {
        ui_progress(msg_text(300), d.height);
        cancelled = window_pass(false, 0);
    } else {
        TrapMatrix copy = trap_matrix;
        int spreading = 0;
        for (int t = 1; t < tr.colours; t++)
            spreading += tr.flags[t] != 0;
        ui_progress(msg_text(300), std::max(spreading, 1) * d.height);
        // The amount counts quarters of the tone left at distance r: amount 1 with r = 5 gives
        // 0.75 / 5 = 0.15 a pixel.
        tr.amount_step = (1 - std::clamp(trap_settings.amount, 0, 4) * 0.25) / tr.r;
        int done = 0;
        for (int t = 1; t < tr.colours && !cancelled; t++) {
            if (!tr.flags[t])
                continue;
            const LayerRecord &l = d.layers[t];
            // Layers with fewer than three tones, or the full amount, spread without fading.
            // Otherwise this is the averaging radius: r = 5 gives 2, a 5 by 5 square.
            tr.fade_count = l.tones < 3 || trap_settings.amount >= 4 ? 0 : std::clamp(tr.r / 2, 1, 3);
            trap_matrix_reset();
            for (int b = 0; b < tr.nl; b++)
                trap_matrix.cell[t][b] = copy.cell[t][b];
            tr.layer = t;
            trap_prepare_layer(t);
            cancelled = window_pass(true, done * d.height);
            done++;
        }
        // During the passes the matrix holds just the row of the current layer; this puts the
        // whole one back, after a cancel too.
        trap_matrix = copy;
        tr.source.clear();
        tr.receive.clear();
    }
    ui_progress_end();
    line_set_mode(session ? LINE_FLUSH : LINE_END);
    undo_close_step();
    d.state = DOC_MODIFIED;
    view_redraw_all();
    return cancelled;
}
