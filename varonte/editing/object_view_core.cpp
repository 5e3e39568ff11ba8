// Floating objects: the pure parts of the display (row decoding, point in polygon,
// repeat grid, status text).
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/prru.h"
#include "varonte/document/doc.h"
#include "varonte/document/seg.h"
#include "varonte/editing/object.h"
#include "varonte/editing/object_view.h"
#include "varonte/editing/transform.h"
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Computes what the object tool needs without drawing: decoded rows, hit tests, repeat positions,
// status text, colour mapping lists and dragged boxes. Most functions work just from their
// arguments, while the repeat grid and the design's colour count read the global design and object
// table. The mapping functions share one layout, a fixed block of pairs closed by an end mark,
// which obj_map_set creates and obj_map_delete shrinks. obj_map_tidy then drops the array once no
// list is left. The preview record is only stored here.
ObjPreview obj_preview;

int row_unpack_indices(const Document *object, int start, int n, int step, const uint8_t *packed, int length,
                       int32_t *out)
{
    if (!object || !packed || n <= 0 || start < 0 || step < 1 || length < 0)
        return 0;
    int bits = std::clamp<int>(object->index_bits, 1, 25);
    uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    int done = 0;
    switch (prru_encoding(bits, object->marker_variant)) {
    case PRRU_ENC_RUNS: {
        // Each 16-bit word, low byte first, holds the value in its low bits and the run length
        // less one above. With 8 bits, 0x0305 is value 5 for 4 pixels.
        int64_t x = 0, want = start; // x: first pixel of the current run
        for (int k = 0; k + 1 < length && done < n; k += 2) {
            uint16_t w = uint16_t(packed[k] | packed[k + 1] << 8);
            int64_t run = int64_t(w >> bits) + 1;
            int32_t v = int32_t(w & mask);
            // One run can serve several samples or none. From start 2 with step 3, a first run of
            // 4 pixels gives pixel 2, and pixel 5 waits for a later run.
            while (done < n && want < x + run) {
                out[done++] = v;
                want += step;
            }
            x += run;
        }
        break;
    }
    case PRRU_ENC_U16:
        // The test needs both bytes of a pixel, so a short row ends the output early. The 64-bit
        // position keeps 2 * p from overflowing.
        for (int64_t p = start; done < n && 2 * p + 1 < length; p += step)
            out[done++] = int32_t((packed[2 * p] | packed[2 * p + 1] << 8) & mask);
        break;
    default:
        for (int64_t p = start; done < n && 3 * p + 2 < length; p += step) {
            const uint8_t *b = packed + 3 * p;
            // Three-byte pixels are stored high byte first, unlike the 16-bit forms above.
            out[done++] = int32_t(((uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2]) & mask);
        }
        break;
    }
    return done;
}

// Counts the edges that a line running right from the point crosses; an odd count means inside.
// The last point is joined to the first, so the outline need not be closed.
int obj_point_in_polygon(const int32_t *points, int n, int x, int y)
{
    if (!points || n < 3)
        return 0;
    int count = 0;
    for (int i = 0; i < n; i++) {
        int64_t xi = points[2 * i], yi = points[2 * i + 1];
        int p = i ? i - 1 : n - 1;
        int64_t xp = points[2 * p], yp = points[2 * p + 1];
        // Only edges with ends on different sides of y count. An end exactly on y is treated as
        // not below it, which keeps a shared corner from being counted twice.
        if ((yi < y) == (yp < y))
            continue;
        if ((xi < x) != (xp < x)) {
            // Where the edge meets the row: from 10, 10 to 0, 0 at y = 4 this gives 10 - 6 = 4, so
            // a point at x = 3 has the edge to its right.
            if (xi - (xp - xi) * (yi - y) / (yp - yi) >= x)
                count++;
        } else if (xi >= x) {
            count++;
        }
    }
    return count & 1;
}

int obj_repeat_on()
{
    const Document &d = cur_doc;
    // Positive sizes are required because the grid divides by the tile size and steps by it.
    return d.repeat_mode != 0 && d.width > 0 && d.height > 0 && d.repeat_width > 0 && d.repeat_height > 0;
}

std::vector<ObjOffset> obj_repeat_offsets(int early)
{
    if (!obj_repeat_on())
        return {{0, 0}};
    const Document &d = cur_doc;
    const int64_t w = d.width, h = d.height, sx = d.step_x, sy = d.step_y;
    // The remainder stays non-negative for negative steps: -30 with 100 gives 70.
    auto mod = [](int64_t a, int64_t b) { return ((a % b) + b) % b; };
    int64_t x0 = -sx - w, y0 = -sy - h;
    int j0 = 0, k0 = 0;
    if (early > 0)
        x0 = -int64_t(early) * (sx + w), y0 = -int64_t(early) * (sy + h);
    std::vector<ObjOffset> out;
    // The limit of 100000 entries bounds the list when tiles are tiny against the repeat area.
    for (int j = j0; x0 + j * w < d.repeat_width && out.size() < 100000; j++)
        for (int k = k0; y0 + k * h < d.repeat_height && out.size() < 100000; k++) {
            // Row k shifts sideways by k steps and column j down by j steps, wrapped to one tile.
            // With width 100 and step 30, row 4 shifts by 120, which becomes 20.
            int64_t X = x0 + j * w + mod(k * sx, w), Y = y0 + k * h + mod(j * sy, h);
            out.push_back({int(X), int(Y)});
        }
    return out;
}

int obj_blend_name_message(int mode)
{
    static const int names[7] = {846, 230, 231, 228, 229, 232, 663};
    return names[std::clamp(mode, 0, 6)];
}

void obj_status_format(const Document *o, char *out, size_t cap)
{
    if (!cap)
        return;
    out[0] = 0;
    if (!o)
        return;
    // Turns 0-255 into a rounded percentage: 128 gives 50 and 255 gives 100.
    auto pct = [](int v) { return int(v / 2.55 + 0.5); };
    size_t n = size_t(snprintf(out, cap, "%s: %s", msg_text(240), msg_text(obj_blend_name_message(o->obj.blend_mode))));
    auto add = [&](const char *fmt, int msg, int v) {
        // snprintf answers the length it wanted, so n can pass cap after a cut text. The test then
        // stops further parts from writing beyond the buffer.
        if (n < cap)
            n += size_t(snprintf(out + n, cap - n, fmt, msg_text(msg), v));
    };
    if (o->obj.soft_edge)
        add(" - %s: %d mm", 383, pct(o->obj.soft_edge));
    if (o->obj.density != 255)
        add(" - %s: %d%%", 234, pct(o->obj.density));
    if (o->obj.opacity != 255)
        add(" - %s: %d%%", 366, pct(o->obj.opacity));
}

uint32_t obj_fill_value(const Document *object)
{
    const SegmentFormat *f = seg_format(object->index_bits, 1);
    if (!f)
        return 0;
    // A marker above 24 bits cannot be stored in a pixel, so a combination that shows nothing is
    // used in its place.
    return f->marker_value > 0xFFFFFF ? uint32_t(xf_find_empty_combo(object)) : f->marker_value;
}

int obj_nudge_delta(int key, int z, int *dx, int *dy)
{
    if (key < '1' || key > '9' || key == '5')
        return 0;
    // Laid out like a numeric keypad with y growing downwards: key 7 at zoom-out 4 gives -4, -4.
    static const int8_t kx[9] = {-1, 0, 1, -1, 0, 1, -1, 0, 1}, ky[9] = {1, 1, 1, 0, 0, 0, -1, -1, -1};
    *dx = kx[key - '1'] * std::max(z, 1);
    *dy = ky[key - '1'] * std::max(z, 1);
    return 1;
}

int obj_blend_choices(const Document *object) { return object && object->obj.shares_model ? 7 : 2; }

int obj_map_pairs(const uint32_t *list)
{
    int n = 0;
    // The last pair is never counted, as it is kept for the end mark. A null list counts as empty.
    while (list && n < int(OBJ_MAP_PAIRS) - 1 && list[2 * n] != OBJ_MAP_END)
        n++;
    return n;
}

int obj_map_set(Document *o, int colour, int column, uint32_t from, uint32_t to)
{
    if (!o || colour < 0 || colour >= o->colours || column < 0)
        return -1;
    if (!o->obj.map_lists) {
        o->obj.map_lists = static_cast<uint32_t **>(calloc(size_t(o->colours), sizeof(uint32_t *)));
        if (!o->obj.map_lists)
            return -1;
        // The count is fixed when the array is made, so a colour added later has no slot and is
        // refused below.
        o->obj.map_list_count = o->colours;
    }
    if (colour >= o->obj.map_list_count)
        return -1;
    uint32_t *&list = o->obj.map_lists[colour];
    if (!list) {
        list = static_cast<uint32_t *>(malloc(OBJ_MAP_PAIRS * 2 * sizeof(uint32_t)));
        if (!list)
            return -1;
        // Fills the block with the end mark, so a new list counts as empty.
        memset(list, 0xFF, OBJ_MAP_PAIRS * 2 * sizeof(uint32_t));
    }
    int n = obj_map_pairs(list);
    if (column >= n) {
        if (n >= int(OBJ_MAP_PAIRS) - 1)
            return -1; // the end mark needs the last pair
        // A column past the end appends without a gap: with 3 pairs, column 7 becomes 3.
        column = n;
    }
    // from must not be OBJ_MAP_END, since obj_map_pairs would stop there and lose the pairs after
    // it.
    list[2 * column] = from;
    list[2 * column + 1] = to;
    return 0;
}

void obj_map_delete(Document *o, int colour, int column)
{
    if (!o || !o->obj.map_lists || colour < 0 || colour >= o->obj.map_list_count)
        return;
    uint32_t *&list = o->obj.map_lists[colour];
    int n = obj_map_pairs(list);
    if (column < 0 || column >= n)
        return;
    // With 4 pairs and column 1 removed, pairs 2 and 3 move up, and the freed last place gets the
    // end mark.
    memmove(list + 2 * column, list + 2 * column + 2, size_t(n - column - 1) * 2 * sizeof(uint32_t));
    list[2 * (n - 1)] = list[2 * (n - 1) + 1] = OBJ_MAP_END;
    if (n == 1) {
        free(list);
        // The list is a reference to the array slot, so this clears the slot that obj_map_tidy
        // checks.
        list = nullptr;
    }
}

void obj_map_tidy(Document *o)
{
    if (!o || !o->obj.map_lists)
        return;
    for (int i = 0; i < o->obj.map_list_count; i++)
        if (o->obj.map_lists[i])
            return;
    free(o->obj.map_lists);
    o->obj.map_lists = nullptr;
    o->obj.map_list_count = 0;
}

int obj_map_design_colours()
{
    int own = std::max(cur_doc.colours, 0);
    for (int i = 0; i < obj_count; i++) {
        const Document &o = obj_table[i];
        // Objects with their own model keep their colours from index_offset on, so the smallest
        // offset ends the design's share. With 20 colours and offsets 12 and 16, the answer is 12.
        if (!o.obj.shares_model && o.obj.index_offset > 0)
            own = std::min(own, o.obj.index_offset);
    }
    return own;
}

void obj_panel_row_label(const Document *o, int row, char *out, size_t cap)
{
    // With layers on both sides, row 0 is "S" and row 3 with first_layer 4 is 7. Otherwise palette
    // numbers count from 1, so offset 10 and row 0 give 11.
    if (row >= 99)
        snprintf(out, cap, "...");
    else if (o && o->layer_count > 0 && cur_doc.layer_count > 0)
        row == 0 ? snprintf(out, cap, "S") : snprintf(out, cap, "%d", o->obj.first_layer + row);
    else
        snprintf(out, cap, "%d", (o ? o->obj.index_offset : 0) + row + 1);
}

int obj_ramp_pick(int x, int colours)
{
    if (colours <= 0)
        return -1;
    // Two ramp pixels make one of 256 grey steps: x = 263 is step 128, which with 64 colours picks
    // 32. The clamp covers points beside the ramp.
    int v = int(std::trunc((x - 7) * 0.5)) * colours / 256;
    return std::clamp(v, 0, colours - 1);
}

int piece_handle_bits(const PieceBox &b, int x, int y, int m)
{
    if (x < b.x0 - m || x > b.x1 + m || y < b.y0 - m || y > b.y1 + m)
        return 0;
    int bits = 0;
    // The left edge is tested first, so it wins on a box too narrow to tell the sides apart; the
    // top wins likewise.
    if (std::abs(x - b.x0) <= m)
        bits |= 1;
    else if (std::abs(x - b.x1) <= m)
        bits |= 2;
    if (std::abs(y - b.y0) <= m)
        bits |= 4;
    else if (std::abs(y - b.y1) <= m)
        bits |= 8;
    return bits ? bits : 0xF;
}

int piece_cursor_for_bits(int bits)
{
    // 5, 6, 9 and 10 are the corners, each a side bit plus a top or bottom bit; 15 is the inside.
    switch (bits) {
    case 1: return 4;
    case 2: return 6;
    case 4: return 8;
    case 5: return 7;
    case 6: return 9;
    case 8: return 2;
    case 9: return 1;
    case 10: return 3;
    case 15: return 5;
    default: return 0;
    }
}

PieceBox piece_drag_box(const PieceBox &s, int bits, int dx, int dy, int min, bool keep, int w, int h, int px, int py)
{
    PieceBox b = s;
    if (bits == 0xF) {
        b.x0 += dx, b.x1 += dx, b.y0 += dy, b.y1 += dy;
        return b;
    }
    // The moving edge stops min short of the opposite one: with the left edge at 0, the right at
    // 100 and min 10, a drag of 95 ends at 90.
    if (bits & 1)
        b.x0 = std::min(s.x0 + dx, b.x1 - min);
    if (bits & 2)
        b.x1 = std::max(s.x1 + dx, b.x0 + min);
    if (bits & 4)
        b.y0 = std::min(s.y0 + dy, b.y1 - min);
    if (bits & 8)
        b.y1 = std::max(s.y1 + dy, b.y0 + min);
    if (keep && w > 0 && h > 0) {
        int ex = std::min(std::abs(px - b.x0), std::abs(px - b.x1));
        int ey = std::min(std::abs(py - b.y0), std::abs(py - b.y1));
        // The edge nearer to the pointer sets the scale. For a 200 by 100 object, a width dragged
        // to 300 gives f = 1.5 and a 300 by 150 box.
        double f = ex < ey ? double(b.x1 - b.x0) / w : double(b.y1 - b.y0) / h;
        int nw = std::max(int(w * f), min), nh = std::max(int(h * f), min);
        // The side opposite the dragged edge stays put. When neither side edge is dragged, the
        // left one stays and the right one follows the scale.
        if (bits & 1)
            b.x0 = b.x1 - nw;
        else
            b.x1 = b.x0 + nw;
        if (bits & 4)
            b.y0 = b.y1 - nh;
        else
            b.y1 = b.y0 + nh;
    }
    return b;
}
