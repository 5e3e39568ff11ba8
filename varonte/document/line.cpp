/*
 * Moves spans of pixel values between flat 32-bit buffers and the document's rows, which are
 * stored as separately encoded segments. line_get and line_put wrap the position in repeat mode
 * and go through the reader and writer pointers; read_span and write_span then cut the span at
 * segment bounds. The direct pair works on the stored form, while the cached pair keeps touched
 * segments expanded and re-encodes them when they leave the session list or at a flush.
 * line_set_mode opens and closes that session and switches the pair; both writers journal a
 * segment for undo before changing its pixels.
 */
#include "varonte/document/line.h"
#include "libs/base/bytes.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using RowFn = void (*)(uint32_t *, int, int, int);
using PutFn = void (*)(const uint32_t *, int, int, int);

RowFn reader = line_read_direct;
PutFn writer = line_write_direct;
int session_state = LINE_NO_SESSION;

// Session list: nodes linked from the most recent (head) to the least recent
// (tail), found by key through an open-addressing index.
struct Node {
    uint64_t key;
    int older, newer;
};
// Twice as many slots as nodes means at least half stay empty, so every probe meets an empty slot
// and stops. The masks with INDEX_SLOTS - 1 need a power of two.
constexpr int INDEX_SLOTS = 2 * LINE_MAX_NODES;
Node *nodes;
int *slots; // node number + 1, 0 = empty
int node_count, head = -1, tail = -1;

// The column takes the low 8 bits, so it has to stay below 256: row 3, column 2 gives 770, and 770
// splits back into 3 and 2.
uint64_t make_key(int row, int column) { return uint64_t(uint32_t(row)) << 8 | uint8_t(column); }
int key_row(uint64_t k) { return int(uint32_t(k >> 8)); }
int key_column(uint64_t k) { return int(k & 0xFF); }
size_t slot_of(uint64_t k) { return size_t((k * 0x9E3779B97F4A7C15ull) >> 51) & (INDEX_SLOTS - 1); }

int index_find(uint64_t k)
{
    for (size_t i = slot_of(k);; i = (i + 1) & (INDEX_SLOTS - 1)) {
        if (!slots[i])
            return -1;
        if (nodes[slots[i] - 1].key == k)
            return slots[i] - 1;
    }
}

void index_add(int node)
{
    size_t i = slot_of(nodes[node].key);
    while (slots[i])
        i = (i + 1) & (INDEX_SLOTS - 1);
    slots[i] = node + 1;
}

// Removal with backward shift keeps every probe sequence unbroken.
void index_remove(uint64_t k)
{
    size_t i = slot_of(k);
    while (slots[i] && nodes[slots[i] - 1].key != k)
        i = (i + 1) & (INDEX_SLOTS - 1);
    if (!slots[i])
        return;
    slots[i] = 0;
    for (size_t j = (i + 1) & (INDEX_SLOTS - 1); slots[j]; j = (j + 1) & (INDEX_SLOTS - 1)) {
        size_t home = slot_of(nodes[slots[j] - 1].key);
        // The entry at j may fill the hole at i unless its home lies after i and up to j, going
        // round the end; a search from such a home would no longer reach it. With i = 5 and j = 7,
        // home 5 moves and home 6 stays.
        bool movable = (j > i) ? (home <= i || home > j) : (home <= i && home > j);
        if (movable) {
            slots[i] = slots[j];
            slots[j] = 0;
            i = j;
        }
    }
}

void unlink_node(int n)
{
    Node &e = nodes[n];
    if (e.newer >= 0)
        nodes[e.newer].older = e.older;
    else
        head = e.older;
    if (e.older >= 0)
        nodes[e.older].newer = e.newer;
    else
        tail = e.newer;
    e.older = e.newer = -1;
}

void push_head(int n)
{
    nodes[n].newer = -1;
    nodes[n].older = head;
    if (head >= 0)
        nodes[head].newer = n;
    head = n;
    if (tail < 0)
        tail = n;
}

bool is_expanded(int row, int column)
{
    // The stored size alone tells the form: a segment 100 pixels wide is expanded when its size
    // bits say 400.
    return (cur_doc.size_rows[row][column] & SEG_SIZE_MASK) == 4 * size_t(seg_width(column));
}

const SegmentFormat *own_format(const RowSegment &s)
{
    // The format byte holds the bit width from bit 3 up and the variant in bit 0. Without a byte,
    // or with one for which seg_format gives null, the current format stands in.
    const SegmentFormat *f = s.format ? seg_format(*s.format >> 3, *s.format & 1) : nullptr;
    return f ? f : seg_format_current;
}

// Moves the marker bits of an expanded segment encoded at another width to the current one.
void align_markers(const RowSegment &s, uint32_t *px, int w)
{
    const SegmentFormat *f = seg_format_current;
    if (!s.format)
        return;
    int bits = *s.format >> 3;
    if ((*s.format & 1) && bits != f->bits && bits >= SEG_MIN_BITS && bits <= SEG_MAX_BITS)
        line_move_marker_bit(px, w, bits);
    *s.format = seg_format_byte(f->bits, f->variant);
}

// Encodes an expanded segment in the current format into a fresh heap block.
void reencode(int row, int column)
{
    if (!is_expanded(row, column))
        return;
    RowSegment s = seg_at(row, column);
    int w = seg_width(column);
    auto *px = reinterpret_cast<uint32_t *>(*s.data);
    const SegmentFormat *f = seg_format_current;
    if (s.format && (*s.format >> 3) != f->bits && (*s.format & 1))
        line_move_marker_bit(px, w, *s.format >> 3);
    // The new block is filled while the old pixels still exist; then the old one is freed unless
    // it is foreign, and the new one is cut to its real length. The size word keeps SEG_JOURNALED
    // and SEG_FLAG_15 but loses SEG_FOREIGN, as the block now comes from the store's own heap.
    size_t room = f->storage == SEG_RAW24 ? SEG_RAW24_BLOCK : SEG_RUN_BLOCK;
    auto *block = static_cast<uint8_t *>(malloc_i(room));
    size_t n = seg_encode_fmt(f, block, px, w);
    if (!(*s.size_word & SEG_FOREIGN))
        free_i(*s.data);
    if (n != room)
        block = static_cast<uint8_t *>(realloc_i(block, n));
    *s.data = block;
    *s.size_word = uint16_t((*s.size_word & (SEG_JOURNALED | SEG_FLAG_15)) | n);
    if (s.format)
        *s.format = seg_format_byte(f->bits, f->variant);
}

// A node for a segment entering the list: a free one, or the tail's after re-encoding it.
int take_node()
{
    if (node_count < LINE_MAX_NODES)
        return node_count++;
    // The least recent segment gives way. Its key is still in the node, which index_remove and
    // reencode both need; enter writes the new key afterwards.
    int n = tail;
    unlink_node(n);
    index_remove(nodes[n].key);
    reencode(key_row(nodes[n].key), key_column(nodes[n].key));
    return n;
}

void enter(int row, int column)
{
    uint64_t k = make_key(row, column);
    int n = index_find(k);
    if (n >= 0) {
        if (n != head) {
            unlink_node(n);
            push_head(n);
        }
        return;
    }
    n = take_node();
    nodes[n].key = k;
    index_add(n);
    push_head(n);
}

void session_flush()
{
    for (int n = head; n >= 0; n = nodes[n].older) {
        int r = key_row(nodes[n].key), c = key_column(nodes[n].key);
        // A key outside the present document is skipped before size_rows is indexed with it, and
        // foreign blocks are left as they are.
        if (r < cur_doc.height && c < cur_doc.segs_per_row && !(cur_doc.size_rows[r][c] & SEG_FOREIGN))
            reencode(r, c);
    }
    node_count = 0;
    head = tail = -1;
    if (slots)
        memset(slots, 0, sizeof(int) * INDEX_SLOTS);
}

void session_end()
{
    // Nothing is re-encoded here, so segments still expanded stay so unless session_flush ran
    // before. Putting the direct pair back keeps later calls off the freed list.
    free(nodes);
    free(slots);
    nodes = nullptr;
    slots = nullptr;
    node_count = 0;
    head = tail = -1;
    reader = line_read_direct;
    writer = line_write_direct;
    session_state = LINE_NO_SESSION;
}

bool have_rows() { return cur_doc.rows && cur_doc.width > 0 && cur_doc.height > 0; }

// The row's first and last stored values, masked to their segment's value bits.
uint32_t edge_pixel(int row, bool last)
{
    int c = last ? cur_doc.segs_per_row - 1 : 0;
    RowSegment s = seg_at(row, c);
    int w = seg_width(c);
    const SegmentFormat *f = own_format(s);
    uint32_t v = seg_pixel_any(*s.data, *s.size_word & SEG_SIZE_MASK, w, f->bits, last ? w - 1 : 0);
    return v & f->value_mask;
}

// The common frame of both readers: row clamp, edge fills, and the touched segments.
template <typename CopySeg>
void read_span(uint32_t *buffer, int row, int x, int n, CopySeg copy_seg)
{
    Document &d = cur_doc;
    if (!have_rows() || n <= 0)
        return;
    row = std::clamp(row, 0, d.height - 1);
    if (x < 0) {
        // In a 1000-pixel row, x = -3 with n = 10 fills 3 values with the first pixel and reads 7
        // from x = 0. The 64-bit negation also holds for the lowest int.
        int64_t left = std::min<int64_t>(-int64_t(x), n);
        fill_u32(buffer, edge_pixel(row, false), int(left));
        n -= int(left);
        buffer += left;
        x = 0;
        if (n == 0)
            return;
    }
    // At x = 995 with n = 10 in the same row, 5 pixels come from segments and 5 repeat the last
    // one; from x = 1000 on, all are fill.
    int dcount = x < d.width ? std::min(n, d.width - x) : 0;
    if (dcount > 0) {
        int c0 = x / SEG_PIXELS, c1 = (x + dcount - 1) / SEG_PIXELS;
        for (int c = c0; c <= c1; c++) {
            int seg_x = c * SEG_PIXELS;
            int a = std::max(x, seg_x), b = std::min(x + dcount, seg_x + seg_width(c));
            copy_seg(row, c, buffer + (a - x), a - seg_x, b - a);
        }
    }
    if (dcount < n)
        fill_u32(buffer + dcount, edge_pixel(row, true), n - dcount);
}

bool same_format_rle(const RowSegment &s)
{
    const SegmentFormat *f = seg_format_current;
    return f->storage == SEG_RLE && s.format && *s.format == seg_format_byte(f->bits, f->variant);
}

// Splices count values at offset into the run words of a segment; the words
// outside the span are kept as they are. -1 when the old runs do not cover the width.
int splice(const uint8_t *old, size_t old_bytes, int w, const uint32_t *values, int offset, int count, uint8_t *out)
{
    const SegmentFormat *f = seg_format_current;
    const int b = f->bits;
    const uint32_t vm = f->value_mask, maxrun = f->max_run;
    size_t nw = old_bytes / 2, i = 0, o = 0;
    long total = 0;
    // A run word has the value in its low b bits and the run length less one above them. The runs
    // must add up to the width exactly, since the splice below counts pixels by them.
    for (size_t k = 0; k < nw; k++)
        total += (get_u16le(old + 2 * k) >> b) + 1;
    if (total != w)
        return -1;
    auto word = [&](size_t k) { return get_u16le(old + 2 * k); };
    auto put = [&](uint32_t v, uint32_t run) {
        put_u16le(out + 2 * o, uint16_t(v | (run - 1) << b));
        o++;
    };
    int pos = 0;
    while (i < nw && pos + int(word(i) >> b) + 1 <= offset) {
        put_u16le(out + 2 * o++, word(i));
        pos += int(word(i) >> b) + 1;
        i++;
    }
    uint32_t left = 0, old_val = 0;
    if (i < nw) {
        uint32_t run = (word(i) >> b) + 1;
        old_val = word(i) & vm;
        // Cuts the run that holds offset: with runs of 5 A and 5 B, offset 3 and count 4, 3 A are
        // put out here and left is 2, the A pixels still to be replaced.
        uint32_t before = uint32_t(offset - pos);
        if (before > 0)
            put(old_val, before);
        left = run - before;
        i++;
    }
    for (int k = 0; k < count; k++) {
        uint32_t v = values[k] & vm;
        if (o > 0) {
            uint16_t last = get_u16le(out + 2 * (o - 1));
            uint32_t run = (last >> b) + 1;
            if ((last & vm) == v && run < maxrun) {
                // One more in the bits above b lengthens the previous word by a pixel, so equal
                // neighbours merge, also with a word before the span, up to maxrun.
                put_u16le(out + 2 * (o - 1), uint16_t(last + (1u << b)));
                goto consumed;
            }
        }
        put(v, 1);
    consumed:
        if (left > 0)
            left--;
        // Each new value uses up one old pixel. No run is opened after the last value, so a run
        // starting right behind the span is copied whole below.
        while (left == 0 && i < nw && k + 1 < count) {
            left = (word(i) >> b) + 1;
            old_val = word(i) & vm;
            i++;
        }
    }
    // In the example 2 A and 2 B are used up and the remaining 3 B go out here: 3 + 4 + 3 covers
    // the 10 pixels.
    if (left > 0)
        put(old_val, left);
    while (i < nw)
        put_u16le(out + 2 * o++, word(i++));
    return int(o * 2);
}

} // namespace

void line_move_marker_bit(uint32_t *values, int count, int old_bits)
{
    const SegmentFormat *f = seg_format_current;
    if (old_bits < SEG_MIN_BITS || old_bits > SEG_MAX_BITS)
        return;
    // m is the top bit at the old width, and bits above it are dropped. At 12 bits, 0x805 becomes
    // 5 plus the current marker bit.
    uint32_t m = 1u << (old_bits - 1);
    for (int i = 0; i < count; i++) {
        uint32_t v = values[i];
        values[i] = (v & (m - 1)) | ((v & m) ? f->marker_bit : 0);
    }
}

void line_read_direct(uint32_t *buffer, int row, int x, int n)
{
    Document &d = cur_doc;
    if (!have_rows() || n <= 0)
        return;
    int r = std::clamp(row, 0, d.height - 1);
    if (d.marker_variant && d.format_bytes && x < d.width && int64_t(x) + n > 0) {
        int a = std::max(x, 0), b = int(std::min<int64_t>(int64_t(x) + n, d.width)) - 1;
        for (int c = a / SEG_PIXELS; c <= b / SEG_PIXELS; c++)
            seg_normalise(r, c);
    }
    read_span(buffer, r, x, n, [&](int rr, int c, uint32_t *dst, int off, int cnt) {
        // Raw and expanded segments are read at the span; run words are decoded whole.
        const uint8_t *p = d.rows[rr][c];
        // The size also picks the decoder: at 100 pixels, 300 bytes are raw24, 200 raw16, 400
        // expanded, and other sizes are run words.
        size_t size = d.size_rows[rr][c] & SEG_SIZE_MASK, w = size_t(seg_width(c));
        if (size == 3 * w) {
            seg_decode_raw24(p + 3 * size_t(off), dst, 3 * size_t(cnt), size_t(cnt));
        } else if (size == 2 * w) {
            seg_decode_raw16(p + 2 * size_t(off), dst, 2 * size_t(cnt), size_t(cnt));
        } else if (size == 4 * w) {
            memcpy(dst, p + 4 * size_t(off), size_t(cnt) * 4);
        } else {
            uint32_t *rb = d.row_buffer + size_t(c) * SEG_PIXELS;
            seg_decode(rr, c, rb);
            memcpy(dst, rb + off, size_t(cnt) * 4);
        }
    });
}

void line_read_cached(uint32_t *buffer, int row, int x, int n)
{
    read_span(buffer, row, x, n, [&](int rr, int c, uint32_t *dst, int off, int cnt) {
        // The copy is made at once, because a later touch may push this segment out of the list
        // and free its block.
        memcpy(dst, line_cache_touch(rr, c) + off, size_t(cnt) * 4);
    });
}

template <typename WriteSeg>
static void write_span(const uint32_t *buffer, int row, int x, int n, WriteSeg write_seg)
{
    Document &d = cur_doc;
    // Unlike a read, a write outside the document is dropped: no row clamp and no edge pixels.
    if (!have_rows() || row < 0 || row >= d.height || n <= 0 || x >= d.width || int64_t(x) + n <= 0)
        return;
    if (x < 0) {
        buffer += -int64_t(x);
        n += x;
        x = 0;
    }
    n = std::min(n, d.width - x);
    for (int c = x / SEG_PIXELS; c <= (x + n - 1) / SEG_PIXELS; c++) {
        int seg_x = c * SEG_PIXELS;
        int a = std::max(x, seg_x), b = std::min(x + n, seg_x + seg_width(c));
        write_seg(row, c, buffer + (a - x), a - seg_x, b - a);
    }
    view_render_rect(row, x, x + n - 1);
}

void line_write_direct(const uint32_t *buffer, int row, int x, int n)
{
    write_span(buffer, row, x, n, line_write_segment);
}

void line_write_cached(const uint32_t *buffer, int row, int x, int n)
{
    write_span(buffer, row, x, n, line_cache_write);
}

void line_write_segment(int row, int column, const uint32_t *values, int offset, int count)
{
    int w = seg_width(column);
    if (count <= 0 || offset < 0 || offset >= w)
        return;
    count = std::min(count, w - offset);
    seg_normalise(row, column);
    RowSegment s = seg_at(row, column);
    const SegmentFormat *f = seg_format_current;
    size_t size = *s.size_word & SEG_SIZE_MASK;
    // Storage of a fixed size per value is overwritten in place at the pixel's byte offset, after
    // the journal call has seen the old bytes.
    if (f->storage != SEG_RLE && size == size_t(w) * f->value_size) {
        undo_journal_segment(row, column, 0);
        seg_encode_fmt(f, *s.data + size_t(offset) * f->value_size, values, count);
        return;
    }
    size_t room = f->storage == SEG_RAW24 ? SEG_RAW24_BLOCK : SEG_RUN_BLOCK;
    auto *block = static_cast<uint8_t *>(malloc_i(room));
    // Splicing run words needs them in exactly the current format; any other form gets -1 and is
    // rebuilt from pixels.
    int n = same_format_rle(s) ? splice(*s.data, size, w, values, offset, count, block) : -1;
    if (n < 0) {
        // Runs that do not cover the segment: rebuild it from its decoded pixels.
        uint32_t px[SEG_PIXELS];
        seg_decode_any(*s.data, size, w, s.format ? *s.format >> 3 : f->bits, px);
        memcpy(px + offset, values, size_t(count) * 4);
        n = int(seg_encode_fmt(f, block, px, w));
    }
    // The old block is not freed in this method, and the journal is called while s still points at
    // it. The flags are read from the size word after that, so a change the journal makes to them
    // is kept.
    undo_journal_segment(row, column, 1);
    if (size_t(n) != room)
        block = static_cast<uint8_t *>(realloc_i(block, size_t(n)));
    *s.data = block;
    *s.size_word = uint16_t((*s.size_word & (SEG_JOURNALED | SEG_FLAG_15)) | n);
    if (s.format)
        *s.format = seg_format_byte(f->bits, f->variant);
}

uint32_t *line_cache_touch(int row, int column)
{
    RowSegment s = seg_at(row, column);
    int w = seg_width(column);
    // Entering moves a listed segment to the head, or may evict the tail for a new one, so the
    // segment asked for is at the head before it is expanded. Outside a session nothing records
    // the expansion.
    if (session_state == LINE_IN_SESSION)
        enter(row, column);
    if (!is_expanded(row, column)) {
        seg_decode(row, column, nullptr);
    } else if (*s.size_word & SEG_FOREIGN) {
        // An expanded block the store does not own is copied before it can be written.
        auto *block = static_cast<uint8_t *>(malloc_i(4 * size_t(w) + 10));
        memcpy(block, *s.data, 4 * size_t(w));
        *s.data = block;
        *s.size_word = uint16_t((*s.size_word & (SEG_JOURNALED | SEG_FLAG_15)) | (4 * w));
    }
    // The pointer is read again through s, as the block may have been replaced; it holds until the
    // segment is evicted or flushed.
    auto *px = reinterpret_cast<uint32_t *>(*s.data);
    align_markers(s, px, w);
    return px;
}

void line_cache_write(int row, int column, const uint32_t *values, int offset, int count)
{
    int w = seg_width(column);
    if (count <= 0 || offset < 0 || offset >= w)
        return;
    count = std::min(count, w - offset);
    // Journalling precedes the touch, so undo sees the segment before it is expanded or changed.
    undo_journal_segment(row, column, 0);
    RowSegment s = seg_at(row, column);
    uint32_t *px;
    // An expanded, owned and listed segment skips the touch, which also means that writing to it
    // does not move it up the list.
    bool listed = session_state == LINE_IN_SESSION && index_find(make_key(row, column)) >= 0;
    if (!is_expanded(row, column) || (*s.size_word & SEG_FOREIGN) || !listed) {
        px = line_cache_touch(row, column);
    } else {
        px = reinterpret_cast<uint32_t *>(*s.data);
        if (cur_doc.marker_variant)
            align_markers(s, px, w);
    }
    memcpy(px + offset, values, size_t(count) * 4);
}

int line_cache_adopt(int row, int column)
{
    if (!is_expanded(row, column))
        return 0;
    // With no list to re-encode it later, the segment is encoded at once. The result is 1 only for
    // a segment newly entered.
    if (session_state != LINE_IN_SESSION) {
        reencode(row, column);
        return 0;
    }
    if (index_find(make_key(row, column)) >= 0)
        return 0;
    enter(row, column);
    return 1;
}

int line_cache_count() { return session_state == LINE_IN_SESSION ? node_count : 0; }

int line_set_mode(int command)
{
    bool active = session_state == LINE_IN_SESSION;
    switch (command) {
    case LINE_DIRECT:
        // Switching has an effect inside a session alone; segments already expanded remain on the
        // list in direct mode.
        if (active) {
            reader = line_read_direct;
            writer = line_write_direct;
        }
        break;
    case LINE_CACHED:
        if (active) {
            reader = line_read_cached;
            writer = line_write_cached;
        }
        break;
    case LINE_START:
        if (!active) {
            nodes = static_cast<Node *>(calloc(LINE_MAX_NODES, sizeof(Node)));
            slots = static_cast<int *>(calloc(INDEX_SLOTS, sizeof(int)));
            if (!nodes || !slots) {
                free(nodes);
                free(slots);
                nodes = nullptr;
                slots = nullptr;
                mem_fatal_error("malloc", long(LINE_MAX_NODES * sizeof(Node)));
            }
            node_count = 0;
            head = tail = -1;
            reader = line_read_cached;
            writer = line_write_cached;
            session_state = LINE_IN_SESSION;
        }
        break;
    case LINE_FLUSH:
        if (active && cur_doc.rows)
            session_flush();
        break;
    case LINE_END:
        if (active) {
            if (cur_doc.rows)
                session_flush();
            session_end();
        }
        break;
    case LINE_END_NO_FLUSH:
        if (active)
            session_end();
        break;
    default:
        break;
    }
    return session_state;
}

void line_get(uint32_t *buffer, int row, int x, int n)
{
    Document &d = cur_doc;
    if (n <= 0 || !have_rows())
        return;
    if (d.repeat_mode) {
        while (n > 0) {
            int xx = x, yy = row;
            view_repeat_wrap(&xx, &yy);
            if (xx < 0 || xx >= d.width)
                break; // a wrap that left the tile
            // Each turn copies up to the right edge: at width 100, if the wrap leaves x = 90 in
            // place, n = 30 takes 10 values first, and x = 100 is then wrapped for the other 20.
            // row carries over, as the wrap may change it too.
            int c = std::min(n, d.width - xx);
            reader(buffer, yy, xx, c);
            buffer += c;
            n -= c;
            x = d.width; // the next wrap moves on to the next tile
            row = yy;
        }
        return;
    }
    // A span wholly outside leaves the buffer as it was; one partly outside gets edge pixels from
    // the reader.
    if (int64_t(x) + n <= 0 || x >= d.width)
        return;
    reader(buffer, row, x, n);
}

void line_put(const uint32_t *buffer, int row, int x, int n)
{
    Document &d = cur_doc;
    if (n <= 0 || !have_rows())
        return;
    if (d.repeat_mode) {
        while (n > 0) {
            int xx = x, yy = row;
            view_repeat_wrap(&xx, &yy);
            if (xx < 0 || xx >= d.width)
                break;
            int c = std::min(n, d.width - xx);
            writer(buffer, yy, xx, c);
            buffer += c;
            n -= c;
            x = d.width;
            row = yy;
        }
    } else if (int64_t(x) + n > 0) {
        writer(buffer, row, x, n);
    }
    d.state = DOC_MODIFIED;
}

void line_get_rows(uint32_t *buffer, int row, int x, int count, int n)
{
    Document &d = cur_doc;
    if (count <= 0 || n <= 0)
        return;
    if (d.repeat_mode && have_rows()) {
        for (int i = 0; i < count; i++)
            line_get(buffer + size_t(i) * size_t(n), row + i, x, n);
        return;
    }
    if (have_rows() && x < d.width && int64_t(x) + n > 0) {
        for (int i = 0; i < count; i++)
            reader(buffer + size_t(i) * size_t(n), row + i, x, n);
        return;
    }
    // Here a span beside the row gives zeros, where line_get leaves the buffer alone.
    memset(buffer, 0, size_t(count) * size_t(n) * 4);
}

void line_put_rows(const uint32_t *buffer, int row, int x, int count, int n)
{
    Document &d = cur_doc;
    if (count <= 0 || n <= 0)
        return;
    // In repeat mode such an x is still passed on, since line_put wraps it.
    if (!d.repeat_mode && (x >= d.width || int64_t(x) + n <= 0))
        return;
    for (int i = 0; i < count; i++)
        line_put(buffer + size_t(i) * size_t(n), row + i, x, n);
}
