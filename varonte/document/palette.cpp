// Renumbering, counting and compacting the palette of the open design.
#include "varonte/document/palette.h"
#include "varonte/document/doc.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/editing/modes.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "libs/base/msg.h"
#include "libs/colour/convert.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

// Four floats a colour: hue, saturation, value and brightness. They are worked out when the table
// is built and do not follow later palette changes.
float *pal_hsv_table;

// The weights add up to 1.000003. The small excess keeps the cut to int from losing a step on
// greys: 255 gives 255.0008 and so 255.
int pal_luma(int r, int g, int b)
{
    return int(0.299001 * r + 0.586601 * g + 0.114401 * b);
}

// Makes sure that the current colour is a real palette entry. One held in a slot past d.colours is
// appended and the new index selected: with 200 colours and slot 230 current, the colour of slot
// 230 is added. Returns 0 only when the append fails; having nothing to do counts as success.
int pal_validate_current()
{
    Document &d = cur_doc;
    if (d.image_mode != MODE_INDEXED || paint_mode_current() != 0)
        return 1;
    int cur = ui_current_colour();
    if (cur < d.colours || !d.palette || cur >= d.palette_room)
        return 1;
    // Colour, count and index width are taken before the append, which changes the palette; the
    // undo note needs the old values.
    const PaletteEntry p = d.palette[cur];
    const int colours = d.colours, bits = d.index_bits;
    int index = pal_append_rgb(p.r, p.g, p.b);
    if (index < 0)
        return 0;
    undo_note_palette_ahead(colours, bits); // the tool's step takes it back
    ui_set_current_colour(index);
    paint_mode_apply(1);
    return 1;
}

// Colourways whose entries are numbered like the palette.
static bool colourways_follow_palette()
{
    const Document &d = cur_doc;
    return d.layer_count <= 0 && d.sep_group_count <= 0;
}

// map needs an entry for each of the d.colours indices, holding its new index or PAL_KEEP.
// Palette, selection, combinations, colourways and pixels move together. If two indices map to
// one, the higher source is written last and wins. d.colours is not changed; the caller sets it.
// used, if given, receives the indices the pixels have after the move.
void pal_remap_indices(const char *title, const uint32_t *map, uint8_t *used)
{
    Document &d = cur_doc;
    const uint32_t n = uint32_t(std::max(d.colours, 0));
    // Entries move through scratch copies: a permutation overwrites nothing unread.
    if (d.palette) {
        std::vector<PaletteEntry> pal(d.palette, d.palette + n);
        for (uint32_t i = 0; i < n; i++)
            if (map[i] != PAL_KEEP && map[i] < uint32_t(d.palette_room))
                d.palette[map[i]] = pal[i];
    }
    if (d.selection && d.selection->selection) {
        uint8_t *sel = d.selection->selection;
        std::vector<uint8_t> copy(sel, sel + n);
        for (uint32_t i = 0; i < n; i++)
            if (map[i] != PAL_KEEP && map[i] < n)
                sel[map[i]] = copy[i];
    }
    // A layered design's combinations move with their indices.
    const size_t L = size_t(std::max<int>(d.layer_count, 0));
    if (L && d.combo_table) {
        std::vector<uint8_t> copy(d.combo_table, d.combo_table + size_t(n) * L);
        // The table may have room past the colours in use, up to the format's maximum, so a target
        // beyond n is allowed here.
        const size_t room = seg_format_current ? size_t(seg_format_current->max_colors) : size_t(n);
        for (uint32_t i = 0; i < n; i++)
            if (map[i] != PAL_KEEP && map[i] < room)
                memcpy(d.combo_table + size_t(map[i]) * L, &copy[size_t(i) * L], L);
    }
    if (colourways_follow_palette())
        for (int k = 0; k < d.colourway_count; k++) {
            Colorway &cw = d.colourways[k];
            uint32_t cn = uint32_t(std::max<int>(cw.count, 0));
            if (!cw.entries)
                continue;
            std::vector<ColorEntry> copy(cw.entries, cw.entries + cn);
            for (uint32_t i = 0; i < std::min(n, cn); i++)
                if (map[i] != PAL_KEEP && map[i] < cn)
                    cw.entries[map[i]] = copy[i];
        }
    if (used)
        memset(used, 0, n);
    if (!d.rows)
        return;
    line_set_mode(LINE_FLUSH);
    const SegmentFormat *f = seg_format_current;
    uint32_t px[SEG_PIXELS];
    for (int r = 0; r < d.height; r++) {
        for (int c = 0; c < d.segs_per_row; c++) {
            // The decoding below assumes the current format, so each segment is brought to it
            // first.
            seg_normalise(r, c);
            RowSegment s = seg_at(r, c);
            int w = d.seg_widths[c];
            seg_decode_any(*s.data, *s.size_word & SEG_SIZE_MASK, w, f->bits, px);
            for (int i = 0; i < w; i++) {
                uint32_t v = px[i] & f->value_mask, idx = v & f->index_mask;
                // Each pixel is looked up once, so a swap of 0 and 1 does not chain. An index
                // outside the palette stays as it is.
                if (idx < n && map[idx] != PAL_KEEP)
                    idx = map[idx] & f->index_mask;
                if (used && idx < n)
                    used[idx] = 1;
                // The bits of the value outside the index are carried over unchanged.
                px[i] = (v & ~f->index_mask) | idx;
            }
            // Run-length data has no size known beforehand, so a full run block is allocated and
            // then cut to the bytes used.
            size_t room = f->storage == SEG_RLE ? size_t(SEG_RUN_BLOCK) : size_t(w) * f->value_size;
            auto *block = static_cast<uint8_t *>(malloc_i(room));
            size_t bytes = seg_encode_fmt(f, block, px, w);
            if (bytes != room)
                block = static_cast<uint8_t *>(realloc_i(block, bytes));
            // A block marked SEG_FOREIGN is not the segment's to free. The mark is dropped with
            // the new size word, as the new block is the segment's own.
            if (!(*s.size_word & SEG_FOREIGN))
                free_i(*s.data);
            *s.data = block;
            *s.size_word = uint16_t((*s.size_word & (SEG_JOURNALED | SEG_FLAG_15)) | bytes);
            if (s.format)
                *s.format = seg_format_byte(f->bits, f->variant);
        }
        ui_progress(title, r);
    }
}

// used must have room for d.colours bytes. Without rows it comes back all zero.
void pal_used_mask(uint8_t *used)
{
    Document &d = cur_doc;
    const uint32_t n = uint32_t(std::max(d.colours, 0));
    memset(used, 0, n);
    if (!d.rows)
        return;
    line_set_mode(LINE_FLUSH);
    const char *title = msg_text(291);
    uint32_t px[SEG_PIXELS];
    for (int r = 0; r < d.height; r++) {
        for (int c = 0; c < d.segs_per_row; c++) {
            RowSegment s = seg_at(r, c);
            // Nothing is rewritten here, so a segment is read in its own format, given by its
            // format byte, instead of being converted first.
            const SegmentFormat *f = s.format ? seg_format(*s.format >> 3, *s.format & 1) : seg_format_current;
            if (!f)
                f = seg_format_current;
            int w = d.seg_widths[c];
            seg_decode_any(*s.data, *s.size_word & SEG_SIZE_MASK, w, f->bits, px);
            for (int i = 0; i < w; i++) {
                uint32_t idx = px[i] & f->index_mask;
                if (idx < n)
                    used[idx] = 1;
            }
        }
        ui_progress(title, r);
    }
}

// True for a single colourway in which no entry has a colour kind; one without entries counts too.
static bool only_blank_colourway()
{
    const Document &d = cur_doc;
    if (d.colourway_count != 1 || !d.colourways)
        return false;
    const Colorway &cw = d.colourways[0];
    for (int i = 0; i < cw.count; i++)
        if (cw.entries && (cw.entries[i].flags & COLOR_KIND_MASK) != 0)
            return false;
    return true;
}

// Allocates one entry more than count and clears whatever is new: from 10 to 12, entries 10 to 12
// are zeroed. Shrinking cuts the end off, so entries to be kept must have moved down before.
static void resize_colourways(int count)
{
    Document &d = cur_doc;
    for (int k = 0; k < d.colourway_count; k++) {
        Colorway &cw = d.colourways[k];
        int old = std::max<int>(cw.count, 0);
        auto *e = static_cast<ColorEntry *>(realloc(cw.entries, size_t(count + 1) * sizeof(ColorEntry)));
        if (!e)
            mem_fatal_error("realloc", long(size_t(count + 1) * sizeof(ColorEntry)));
        if (count + 1 > old)
            memset(e + old, 0, size_t(count + 1 - old) * sizeof(ColorEntry));
        cw.entries = e;
        cw.count = int16_t(std::min(count, int(INT16_MAX)));
    }
}

int pal_compact(int quiet)
{
    Document &d = cur_doc;
    if (!d.palette || d.colours <= 0)
        return 0;
    if (only_blank_colourway()) {
        free(d.colourways[0].entries);
        free(d.colourways);
        d.colourways = nullptr;
        d.colourway_count = 0;
    }
    const bool colourways = d.colourway_count > 0;
    undo_clear_all();
    undo_push_document();
    bool merge = true;
    // Without the question equal colours are merged. With colourways the box offers no merging,
    // and an answer of 0 leaves without compacting.
    if (!quiet) {
        int b;
        if (colourways) {
            b = alert_box('?', msg_text(290), msg_text(289), msg_text(41), nullptr);
            if (b == 0)
                return 0;
            merge = false;
        } else {
            b = alert_box('?', msg_text(290), msg_text(288), msg_text(289), msg_text(41), nullptr);
            if (b == 0)
                return 0;
            merge = b == 2;
        }
    }
    // Colourways keep one entry per index; distinct combinations of a layered design may
    // share a display colour: neither is merged.
    if (colourways || d.layer_count > 0)
        merge = false;
    d.state = DOC_MODIFIED;
    const uint32_t n = uint32_t(d.colours);
    std::vector<uint8_t> used(n);
    std::vector<uint32_t> map(n);
    bool have_used = false;
    if (merge) {
        // Exact colours; the lowest index of equal colours wins.
        std::unordered_map<uint32_t, uint32_t> first;
        first.reserve(n);
        uint32_t next = 0;
        bool dup = false;
        for (uint32_t i = 0; i < n; i++) {
            // Colours A, B, A, C give the map 0, 1, 0, 2 and a new count of 3. New indices never
            // exceed old ones.
            const PaletteEntry &p = d.palette[i];
            uint32_t key = uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
            auto [it, fresh] = first.try_emplace(key, next);
            if (fresh)
                map[i] = next++;
            else
                map[i] = it->second, dup = true;
        }
        if (dup) {
            pal_remap_indices(msg_text(291), map.data(), used.data());
            d.colours = int32_t(next);
            // The remapping has already marked the indices in use, which saves a second pass over
            // the pixels.
            have_used = true;
        }
    }
    if (!have_used)
        pal_used_mask(used.data());
    const uint32_t count = uint32_t(d.colours);
    uint32_t kept = 0;
    // Indices in use close up in their old order: used 1, 0, 1 gives 0, PAL_KEEP, 1.
    for (uint32_t i = 0; i < count; i++)
        map[i] = used[i] ? kept++ : PAL_KEEP;
    // Without rows every index looks unused, so the palette is then left alone.
    if (kept < count && d.rows) {
        pal_remap_indices(msg_text(290), map.data(), nullptr);
        d.colours = int32_t(std::max<uint32_t>(kept, 1)); // a design keeps one colour
    }
    // Comes after the renumbering, because a narrower index can only hold the new, lower numbers.
    pal_set_index_bits(seg_bits_for_colors(uint32_t(d.colours)), 1);
    seg_normalise_all(1);
    // The combinations have moved with their indices, so the old hash no longer matches the table.
    if (d.layer_count > 0 && d.combo_table) {
        layer_hash_free();
        layer_hash_resize(1);
    }
    if (colourways && colourways_follow_palette())
        resize_colourways(d.colours);
    lut_update(LUT_BUILD);
    // The former current index may be gone or mean another colour; index 0 exists in every design.
    ui_set_current_colour(0);
    paint_mode_apply(1);
    palwin_proc(5);
    view_refresh(0);
    return 1;
}

void pal_hsv_table_build()
{
    Document &d = cur_doc;
    pal_hsv_table_free();
    size_t n = size_t(std::max(d.colours, 0));
    // At least one colour's room is asked for, as malloc of zero bytes may return null and would
    // look like a failure.
    pal_hsv_table = static_cast<float *>(malloc(std::max<size_t>(n, 1) * 4 * sizeof(float)));
    if (!pal_hsv_table)
        mem_fatal_error("malloc", long(n * 4 * sizeof(float)));
    for (size_t i = 0; i < n && d.palette; i++) {
        float R = d.palette[i].r / 255.0f, G = d.palette[i].g / 255.0f, B = d.palette[i].b / 255.0f;
        float *t = pal_hsv_table + 4 * i;
        color_rgb_to_hsv(R, G, B, t[0], t[1], t[2]);
        t[3] = 0.30f * R + 0.59f * G + 0.11f * B;
    }
}

void pal_hsv_table_free()
{
    free(pal_hsv_table);
    // Cleared so that a second call, or the one at the start of pal_hsv_table_build, frees nothing
    // twice.
    pal_hsv_table = nullptr;
}
