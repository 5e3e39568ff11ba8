#include "varonte/colourtools/cwtable.h"
#include "varonte/colourtools/colourtools_seam.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/shell_seam.h"
#include "varonte/shell/app.h"
#include <algorithm>

std::vector<std::vector<uint32_t>> cw_tables;
int cw_isolate;

static uint32_t *mix_table;
static int mix_layer;

static uint32_t faded(uint32_t rgb)
{
    const uint8_t *f = ui_state.fade_table;
    return uint32_t(f[rgb >> 16 & 255]) << 16 | uint32_t(f[rgb >> 8 & 255]) << 8 | f[rgb & 255];
}

static uint32_t entry_rgb(ColorEntry &e)
{
    int kind = e.flags & COLOR_KIND_MASK;
    if (kind == COLOR_KIND_LAB) {
        e.flags &= uint8_t(~CE_RGB_DERIVED);
        cw_entry_to_rgb(&e);
    }
    return uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b;
}

void cw_mix_job(int first, int end, int, int, int)
{
    Document &d = cur_doc;
    size_t n = size_t(d.layer_count);
    end = std::min(end, d.colours);
    for (int i = std::max(first, 0); i < end; i++) {
        const uint8_t *row = d.combo_table + size_t(i) * n;
        int r, g, b;
        layer_mix_combo_rgb(row, layer_sel.all, &r, &g, &b);
        uint32_t rgb = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        if (cw_isolate) {
            int tone = mix_layer > 0 && mix_layer < d.layer_count ? row[mix_layer] : 0;
            int level = tone ? d.layers[mix_layer].levels[tone] : 0;
            rgb = level ? uint32_t(255 - level) * 0x010101u : faded(rgb);
        }
        mix_table[i] = rgb;
    }
}

void cw_build_rgb_table(int colourway, uint32_t *table)
{
    Document &d = cur_doc;
    if (colourway < 0 || colourway >= d.colourway_count || !d.colourways || !d.palette)
        return;
    const size_t n = size_t(std::max(d.colours, 0));
    if (!table) {
        if (cw_tables.size() < size_t(d.colourway_count))
            cw_tables.resize(size_t(d.colourway_count));
        cw_tables[size_t(colourway)].resize(n);
        table = cw_tables[size_t(colourway)].data();
    }
    Colorway &cw = d.colourways[colourway];
    const int entries = std::max<int>(cw.count, 0);
    for (size_t i = 0; i < n; i++) {
        const PaletteEntry &p = d.palette[i];
        table[i] = uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
    }
    if (!cw.entries)
        return;
    if (d.layer_count <= 0 || !d.layers || !d.combo_table) {
        for (size_t i = 0; i < n && int(i) < entries; i++) {
            uint32_t rgb = entry_rgb(cw.entries[i]);
            if (cw_isolate)
                rgb = int(i) == cw_current_entry ? 0 : faded(rgb);
            table[i] = rgb;
        }
        return;
    }
    for (int l = 0; l < d.layer_count && l < entries; l++) {
        uint32_t rgb = entry_rgb(cw.entries[l]);
        uint32_t ramp_rgb = rgb;
        layer_build_tone_rgb(l, &ramp_rgb);
    }
    mix_table = table;
    mix_layer = cw_current_entry;
    int workers = std::max(worker_count(), 1), k = 0;
    for (int first = 0; first < int(n); first += CW_MIX_JOB, k++)
        worker_submit(k % workers, cw_mix_job, first, std::min(first + int(CW_MIX_JOB), int(n)), 0, 0, 0);
    for (int w = 0; w < workers; w++)
        worker_barrier(w);
    for (int l = 0; l < d.layer_count; l++)
        layer_build_tone_rgb(l, nullptr);
}
