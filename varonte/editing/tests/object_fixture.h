// Object files for the floating-object tests, written through the container's own calls.
#pragma once
#include "libs/base/prru.h"
#include "varonte/document/doc.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Input of obj_test_write. The defaults give a 2 x 2 object whose pixels are all index 0. A
// non-empty px must hold at least w * h entries, since the writer indexes it without a check.
struct ObjFile {
    int w = 2, h = 2;
    std::vector<PaletteEntry> pal;
    std::vector<LayerRecord> layers;
    std::vector<uint8_t> combos; // colours x layers
    std::vector<uint32_t> px;    // row-major; empty: all 0
    double res = 10;
    int mode = MODE_INDEXED;
};

// Levels, values and curve are all the identity, so tone 0 stays 0 and tone 255 stays 255.
inline LayerRecord obj_test_layer(uint8_t r, uint8_t g, uint8_t b)
{
    LayerRecord l{};
    l.r = r;
    l.g = g;
    l.b = b;
    l.tones = 256;
    for (int t = 0; t < 256; t++)
        l.levels[t] = l.values[t] = l.curve[t] = uint8_t(t);
    return l;
}

// 0 written.
inline int obj_test_write(const std::string &path, const ObjFile &o)
{
    PrruFile *f = prru_open(path.c_str(), "w");
    if (!f)
        return -1;
    PrruInfo info{};
    info.width = o.w;
    info.height = o.h;
    info.repeat_width = o.w;
    info.repeat_height = o.h;
    info.colours = int32_t(o.pal.size());
    info.x_resolution = o.res;
    info.y_resolution = 1.0;
    info.image_mode = uint8_t(o.mode);
    int rc = prru_write_tag(f, PRRU_TAG_INFO, &info, 1) | prru_write_tag(f, PRRU_TAG_PALETTE, o.pal.data(), int(o.pal.size()));
    if (!o.layers.empty()) {
        rc |= prru_write_tag(f, PRRU_TAG_LAYERS, o.layers.data(), int(o.layers.size()));
        // The count passed is 1, not the table's length, so combos must already hold a byte per
        // colour and layer: 6 for 3 colours and 2 layers.
        rc |= prru_write_tag(f, PRRU_TAG_COMBINATIONS, o.combos.data(), 1);
    }
    // One block longer than the width; the entries past o.w stay 0.
    std::vector<uint32_t> row(size_t(o.w) + PRRU_BLOCK_PIXELS);
    for (int y = 0; y < o.h && rc == 0; y++) {
        for (int x = 0; x < o.w; x++)
            row[size_t(x)] = o.px.empty() ? 0 : o.px[size_t(y) * size_t(o.w) + size_t(x)];
        rc |= prru_write_line(f, row.data());
    }
    // Has to come before prru_close, the last call that gets f. OR-ing rc into the result reports
    // an earlier error even if the close returns 0.
    if (rc)
        f->failed = 1;
    return prru_close(f) | rc;
}

// What a written object file holds.
struct ObjRead {
    PrruInfo info{};
    std::vector<PaletteEntry> pal;
    std::vector<LayerRecord> layers;
    std::vector<uint8_t> combos;
    std::vector<uint32_t> px;
    // What reading the outline tag returned; the points themselves are dropped.
    int outline = 0;
};

// Pixels are appended to out->px, so pass a fresh ObjRead. False means the open, the info tag or a
// row failed; out may then be partly filled.
inline bool obj_test_read(const std::string &path, ObjRead *out)
{
    PrruFile *f = prru_open(path.c_str(), "r");
    if (!f)
        return false;
    PrruInfo *info = nullptr;
    bool ok = prru_read_tag(f, PRRU_TAG_INFO, &info) == 1;
    if (ok) {
        out->info = *info;
        PaletteEntry *pal = nullptr;
        int n = prru_read_tag(f, PRRU_TAG_PALETTE, &pal);
        // A negative n becomes an empty range.
        out->pal.assign(pal, pal + std::max(n, 0));
        free(pal);
        LayerRecord *layers = nullptr;
        n = prru_read_tag(f, PRRU_TAG_LAYERS, &layers);
        out->layers.assign(layers, layers + std::max(n, 0));
        free(layers);
        // Sized from the two counts just read; without layers it is empty and the tag is skipped.
        out->combos.assign(out->pal.size() * out->layers.size(), 0);
        if (!out->combos.empty())
            prru_get_tag(f, PRRU_TAG_COMBINATIONS, out->combos.data(), out->combos.size());
        PrruPoint *pts = nullptr;
        out->outline = prru_read_tag(f, PRRU_TAG_OUTLINE, &pts);
        free(pts);
        int w = info->width;
        std::vector<uint32_t> row(size_t(w) + PRRU_BLOCK_PIXELS);
        for (int y = 0; y < info->height && ok; y++) {
            ok = prru_read_line(f, y, row.data()) == 0;
            out->px.insert(out->px.end(), row.begin(), row.begin() + w);
        }
    }
    free(info);
    prru_close(f);
    return ok;
}
