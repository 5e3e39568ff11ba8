/*
 * Gathers palette indices of the current document into one shared list and lays such a list out as
 * a strip of rectangles. colsel_begin comes first: it empties the list and sets the limits and
 * options that later additions obey. Spans of a design row are decoded segment by segment and pass
 * through the same colsel_add as single picks, so limits and duplicate handling apply to both. A
 * flag for each index shadows the list, which lets a duplicate be found without a search. The
 * strip layout only calculates and draws nothing.
 */
#include "varonte/colourtools/colsel.h"
#include "varonte/document/doc.h"
#include "varonte/document/seg.h"
#include "varonte/shell/view.h"
#include "libs/xw/xw.h"
#include <algorithm>

ColselList colsel;

void colsel_begin(uint32_t capacity, uint32_t room, int options)
{
    colsel.items.clear();
    colsel.capacity = capacity;
    colsel.room = room;
    colsel.options = options;
    colsel.marks.assign(size_t(std::max(cur_doc.colours, 0)), 0);
}

static bool full()
{
    // Either limit is off when it is 0; separators count towards both.
    size_t n = colsel.items.size();
    return (colsel.capacity && n >= colsel.capacity) || (colsel.room && n >= colsel.room);
}

int colsel_add(uint32_t index)
{
    if (full())
        return -1;
    const SegmentFormat *f = seg_format_current;
    if (f)
        index &= f->index_mask;
    // The marks start at the document's colour count, but a pixel may hold a higher index, so they
    // grow on demand.
    if (index >= colsel.marks.size())
        colsel.marks.resize(size_t(index) + 1, 0);
    if (colsel.marks[index] && (colsel.options & COLSEL_NO_DUPLICATES)) {
        if (colsel.options & COLSEL_BEEP)
            XwBeep(-1, 200);
        return -1;
    }
    colsel.items.push_back(index);
    colsel.marks[index] = 1;
    return int(index);
}

int colsel_add_separator()
{
    if (full())
        return -1;
    colsel.items.push_back(COLSEL_SEPARATOR);
    return 0;
}

void colsel_remove_last()
{
    if (colsel.items.empty())
        return;
    uint32_t v = colsel.items.back();
    colsel.items.pop_back();
    // The mark is cleared only when no other copy is left: removing the last item of 3, 5, 3 keeps
    // index 3 marked.
    if (v != COLSEL_SEPARATOR && v < colsel.marks.size() &&
        std::find(colsel.items.begin(), colsel.items.end(), v) == colsel.items.end())
        colsel.marks[v] = 0;
}

static void add_span(int row, int x, int n)
{
    const Document &d = cur_doc;
    uint32_t seg[SEG_PIXELS];
    int col = -1;
    for (int i = 0; i < n; i++) {
        int c = (x + i) / SEG_PIXELS;
        // Decodes a segment only when the span enters it, not for each pixel. A segment that fails
        // to decode ends the span, and what was added before it stays.
        if (c != col) {
            if (seg_decode(row, c, seg) != 0)
                return;
            col = c;
        }
        colsel_add(seg[(x + i) % SEG_PIXELS]);
    }
    (void)d;
}

void colsel_row_cb(int row, int x0, int x1)
{
    const Document &d = cur_doc;
    if (!d.rows || d.width <= 0 || x1 < x0)
        return;
    // Both ends of the span are inclusive. The position is 64-bit so that stepping past an x1 near
    // the largest int cannot overflow.
    if (d.repeat_mode) {
        // Piecewise across the tile's right edge.
        for (int64_t ax = x0; ax <= x1;) {
            int wx = int(ax), wy = row;
            view_repeat_wrap(&wx, &wy);
            if (wy < 0 || wy >= d.height)
                return;
            int n = int(std::min<int64_t>(x1 - ax + 1, d.width - wx));
            add_span(wy, wx, n);
            ax += n;
        }
        return;
    }
    if (row < 0 || row >= d.height || x0 >= d.width)
        return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, d.width - 1);
    if (x1 >= x0)
        add_span(row, x0, x1 - x0 + 1);
}

uint32_t colsel_item_rgb(uint32_t index)
{
    const Document &d = cur_doc;
    if (!d.palette || index >= uint32_t(std::max(d.palette_room, 0)))
        return 0;
    // A layered design keeps its combinations' mixed colours in the palette.
    const PaletteEntry &p = d.palette[index];
    return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
}

ColselStrip colsel_strip_layout(int x0, int x1, int h, const std::vector<uint32_t> &items)
{
    ColselStrip s{};
    int w = x1 - x0;
    int count = int(items.size());
    if (w <= 0)
        return s;
    // Cells are 16 pixels apart, 14 wide with a gap of 2. A width of 100 has room for (100 - 36) /
    // 16 = 4 items; a fifth switches to bands.
    if ((w - 36) / 16 >= count) {
        for (int k = 0; k < count; k++) {
            if (items[size_t(k)] == COLSEL_SEPARATOR)
                s.rects.push_back({x0 + 16 * k + 6, 4, 2, h - 8, COLSEL_SEPARATOR});
            else
                s.rects.push_back({x0 + 16 * k, 4, 14, h - 8, items[size_t(k)]});
        }
        return s;
    }
    s.bands = true;
    int bw = w - 38;
    auto first_sep = std::find(items.begin(), items.end(), COLSEL_SEPARATOR);
    // The bands show only the items before the first separator.
    int n = int(first_sep - items.begin());
    s.frame = {x0, 3, bw + 2, h - 6, 0};
    if (n > 0 && bw > 0) {
        if (bw >= n) {
            // Bands of equal share, the remainder spread over the first ones.
            int x = x0 + 1;
            for (int k = 0; k < n; k++) {
                // With 62 pixels for 5 colours, 62 / 5 is 12 and 2 are left over, so the widths
                // are 13, 13, 12, 12, 12 and fill the frame exactly.
                int bwk = bw / n + (k < bw % n);
                s.rects.push_back({x, 4, bwk, h - 8, items[size_t(k)]});
                x += bwk;
            }
        } else {
            // With more colours than pixels each pixel column samples one: for 124 colours on 62
            // pixels, every second. The product is 64-bit so that it cannot overflow.
            for (int c = 0; c < bw; c++)
                s.rects.push_back({x0 + 1 + c, 4, 1, h - 8, items[size_t(int64_t(c) * n / bw)]});
        }
    }
    if (!items.empty() && items.back() == COLSEL_SEPARATOR)
        s.rects.push_back({x0 + bw + 4, 4, 2, h - 8, COLSEL_SEPARATOR});
    return s;
}
