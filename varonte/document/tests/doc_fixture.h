// Designs built for the tests through the store's own calls, with a plain
// array of stored values as the reference the store must always equal.
#pragma once
#include "libs/base/sys.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"
#include "varonte/shell/prefs.h"
#include "libs/base/bytes.h"
#include <cstring>
#include <unistd.h>
#include <string>
#include <gtest/gtest.h>
#include <random>
#include <vector>

struct RefImage {
    int width = 0, height = 0;
    std::vector<uint32_t> px; // row-major stored values
    uint32_t &at(int r, int x) { return px[size_t(r) * size_t(width) + size_t(x)]; }
};

// A new design in cur_doc (every segment zero) of the given header.
inline void make_doc(int width, int height, int colours, int bits = 0, int variant = 0)
{
    doc_free();
    Document &d = cur_doc;
    d.width = width;
    d.height = height;
    d.colours = colours;
    d.index_bits = uint8_t(bits);
    d.marker_variant = uint8_t(variant);
    d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    ASSERT_EQ(doc_new_raster(nullptr, 0), 0);
    doc_init_rows(0, 0);
}

// Random stored values with runs: valid indices, the marker bit when the format uses it.
inline std::vector<uint32_t> random_values(std::mt19937 &rng, int n, uint32_t colours, bool marker, int bits)
{
    std::vector<uint32_t> v(static_cast<size_t>(n));
    uint32_t m = 1u << (bits - 1);
    uint32_t cur = 0;
    for (int i = 0; i < n; i++) {
        if (i == 0 || rng() % 6 == 0) {
            cur = colours ? uint32_t(rng() % colours) : 0;
            if (marker && (rng() & 1))
                cur |= m;
        }
        v[size_t(i)] = cur;
    }
    return v;
}

// Fills the design and the reference with random rows written through seg_store_row.
inline RefImage fill_random(std::mt19937 &rng)
{
    Document &d = cur_doc;
    RefImage ref;
    ref.width = d.width;
    ref.height = d.height;
    ref.px.resize(size_t(d.width) * size_t(d.height));
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS);
    for (int r = 0; r < d.height; r++) {
        auto v = random_values(rng, d.width, uint32_t(d.colours), d.marker_variant != 0, d.index_bits);
        std::copy(v.begin(), v.end(), row.begin());
        std::copy(v.begin(), v.end(), ref.px.begin() + ptrdiff_t(r) * d.width);
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[r][c]);
        seg_store_row(r, -1, row.data());
    }
    return ref;
}

inline std::string read_file_text(const std::string &path)
{
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        fclose(f);
    }
    return s;
}

// The design as a save writes it and as it lies in memory: colour count, index bits,
// palette, colourways, every segment's format and bytes.
inline std::string design_bytes()
{
    line_set_mode(LINE_FLUSH);
    const Document &d = cur_doc;
    std::string path = std::string(sys_special_folder(SYS_FOLDER_TEMP)) + "/design-bytes.dzn";
    EXPECT_EQ(dzn_save(path.c_str(), DZN_SAVE_SNAPSHOT), 0);
    std::string s = read_file_text(path) + "|" + std::to_string(d.colours) + "," + std::to_string(d.index_bits);
    unlink(path.c_str());
    s.append(reinterpret_cast<const char *>(d.palette), size_t(d.colours) * sizeof(PaletteEntry));
    for (int k = 0; k < d.colourway_count; k++)
        s.append(reinterpret_cast<const char *>(d.colourways[k].entries),
                 size_t(d.colourways[k].count) * sizeof(ColorEntry));
    for (int r = 0; r < d.height; r++)
        for (int c = 0; c < d.segs_per_row; c++) {
            RowSegment seg = seg_at(r, c);
            s += char(*seg.format);
            s.append(reinterpret_cast<const char *>(*seg.data), *seg.size_word & SEG_SIZE_MASK);
        }
    return s;
}

// A stroke of a 7-pixel brush in paint mode `mode` across row 12 of the design, from x 5
// to x 55, with the filter radius filter_radius (-1: as it is); paint mode 0 again after.
inline void stroke_across(int mode, int filter_radius = -1)
{
    brush_settings.paint_mode = uint8_t(mode);
    brush_settings.size = 7;
    if (filter_radius >= 0)
        brush_settings.filter_radius = uint8_t(filter_radius);
    paint_mode_apply(0);
    line_set_mode(LINE_START);
    paint_work_alloc();
    PaintSample path[2] = {{5, 12, 0}, {55, 12, 0}};
    paint_stroke_run(path, 2);
    paint_work_free();
    line_set_mode(LINE_END);
    brush_settings.paint_mode = 0;
    paint_mode_apply(0);
}

// Every pixel of the design as the store decodes it, segment by segment.
inline std::vector<uint32_t> decode_all()
{
    Document &d = cur_doc;
    std::vector<uint32_t> out(static_cast<size_t>(d.width) * d.height);
    uint32_t seg[SEG_PIXELS];
    for (int r = 0; r < d.height; r++)
        for (int c = 0; c < d.segs_per_row; c++) {
            EXPECT_EQ(seg_decode(r, c, seg), 0) << "row " << r << " column " << c;
            std::memcpy(&out[size_t(r) * d.width + size_t(c) * SEG_PIXELS], seg, d.seg_widths[c] * 4u);
        }
    return out;
}

// The marker half of the display table shows each colour as a marked pixel of it: the
// same colour (marker variant 1), or halfway to the highlight (variant 2).
inline void expect_marked_colours_follow(const char *what)
{
    const Document &d = cur_doc;
    ASSERT_TRUE(d.marker_variant == 1 || d.marker_variant == 2);
    size_t m = size_t(1) << (d.index_bits - 1);
    uint32_t h = prefs_marker_colour(paint_mode_current() == 12);
    for (int i = 0; i < d.colours; i++) {
        uint32_t c = d.display_table[i], want = c;
        if (d.marker_variant == 2)
            want = (((c >> 16) + (h >> 16)) / 2) << 16 | (((c >> 8 & 255) + (h >> 8 & 255)) / 2) << 8 |
                   ((c & 255) + (h & 255)) / 2;
        EXPECT_EQ(d.display_table[m + size_t(i)], want) << what << ": colour " << i;
    }
}
