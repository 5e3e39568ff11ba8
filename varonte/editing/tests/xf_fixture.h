// Designs made by the transform tests in the three stored forms, and the written
// design files read back as plain arrays.
#pragma once
#include "libs/base/prru.h"
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/editing/transform.h"
#include <cerrno>
#include <functional>

// Stored forms: run words (8 bits), raw 16-bit (16 bits), raw 24-bit (17 bits with a marker).
struct Form {
    const char *name;
    int bits, variant;
};
inline const Form xf_forms[] = {{"run words", 8, 0}, {"raw 16", 16, 0}, {"raw 24", 17, 1}};

// A design of the form whose pixels are px(x, y) (masked to the format's values).
inline RefImage xf_make(const Form &f, int w, int h, const std::function<uint32_t(int, int)> &px)
{
    make_doc(w, h, 1 << (f.bits - 1), f.bits, f.variant);
    RefImage ref;
    ref.width = w;
    ref.height = h;
    ref.px.resize(size_t(w) * size_t(h));
    const SegmentFormat *sf = seg_format(f.bits, f.variant);
    std::vector<uint32_t> row(size_t(cur_doc.segs_per_row) * SEG_PIXELS);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            ref.at(y, x) = row[size_t(x)] = px(x, y) & (f.variant ? sf->value_mask : sf->index_mask);
        for (int c = 0; c < cur_doc.segs_per_row; c++)
            free_i(cur_doc.rows[y][c]);
        seg_store_row(y, -1, row.data());
    }
    return ref;
}

// A random-run design of the form.
inline RefImage xf_make_random(const Form &f, int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    make_doc(w, h, 1 << (f.bits - 1), f.bits, f.variant);
    return fill_random(rng);
}

struct XfResult {
    bool ok = false;
    PrruInfo info{};
    RefImage img;
    std::vector<PrruPoint> outline;
    uint32_t at(int r, int x) { return img.at(r, x); }
};

// Reads a written design file: header, outline and every row as values.
inline XfResult xf_read(const char *path)
{
    XfResult res;
    PrruFile *f = prru_open(path, "r");
    if (!f)
        return res;
    prru_set_masked(f, 0);
    PrruInfo *info = nullptr;
    if (prru_read_tag(f, PRRU_TAG_INFO, &info) < 1) {
        prru_close(f);
        return res;
    }
    res.info = *info;
    free(info);
    PrruPoint *pts = nullptr;
    int n = prru_read_tag(f, PRRU_TAG_OUTLINE, &pts);
    if (n > 0)
        res.outline.assign(pts, pts + n);
    free(pts);
    res.img.width = res.info.width;
    res.img.height = res.info.height;
    res.img.px.resize(size_t(res.info.width) * size_t(res.info.height));
    res.ok = true;
    for (int r = 0; r < res.info.height; r++)
        if (prru_read_line(f, r, &res.img.px[size_t(r) * size_t(res.info.width)]) != 0)
            res.ok = false;
    prru_close(f);
    return res;
}
