/*
 * Turns a colourway's entries into a table with one 0xRRGGBB per palette index, from which the
 * canvas draws its panes. cw_build_rgb_table chooses between shifted separation groups, plain
 * entries and mixed layers, and leaves the mixing to worker jobs. Selecting and editing work on
 * cw_current and cw_current_entry: an entry is stored first, then the table is rebuilt, then the
 * view refreshed. cw_pane_value links panes to colourways, and rebuilt_colourway lets the canvas
 * learn which single pane has changed.
 */
#include "varonte/colourtools/cwtable.h"
#include "libs/base/prru_records.h"
#include "varonte/colourtools/colinfo.h"
#include "varonte/colourtools/cwwin.h"
#include "varonte/shell/worker.h"
#include "varonte/colourtools/picker.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/seg.h"
#include "varonte/shell/app.h"
#include "varonte/shell/input.h"
#include "varonte/shell/view_render.h"
#include "libs/colour/convert.h"
#include "libs/colour/profile.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <cstring>

std::vector<std::vector<uint32_t>> cw_tables;
int cw_isolate;
int cw_nearest_library;
int cw_picker_shown;
int cw_delete_all_on_exit;
int16_t cw_pane_value[CW_MAX_PANES];

// Target table and isolated layer for the running mix jobs. They are set before the jobs are
// submitted and must stay unchanged until the workers' barriers have passed, so two tables cannot
// be mixed at the same time.
static uint32_t *mix_table;
static int mix_layer;

static uint32_t faded(uint32_t rgb)
{
    const uint8_t *f = ui_state.fade_table;
    return uint32_t(f[rgb >> 16 & 255]) << 16 | uint32_t(f[rgb >> 8 & 255]) << 8 | f[rgb & 255];
}

static uint32_t rgb_of(const ColorEntry &e) { return uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b; }

// Lab through the display profile, the gamut flag from that profile's test.
static void lab_to_display(ColorEntry &e, float L, float a, float b)
{
    int R = 0, G = 0, B = 0;
    color_profile_lab_to_device(ui_state.display_profile, L, a, b, &R, &G, &B);
    int outside = gamut_is_outside(ui_state.display_profile, L, a, b);
    e.r = uint8_t(std::clamp(R, 0, 255)), e.g = uint8_t(std::clamp(G, 0, 255)), e.b = uint8_t(std::clamp(B, 0, 255));
    // Replaces the gamut bit alone. The kind bits and the Lab or spectrum values stay, so the
    // entry can be converted again when the display profile changes.
    e.flags = uint8_t((e.flags & ~CE_OUT_OF_GAMUT) | (outside ? CE_OUT_OF_GAMUT : 0));
}

// An entry's display colour; Lab (and with spectra, spectrum) entries are converted and
// their R, G, B stored.
static uint32_t entry_rgb(ColorEntry &e, bool spectrum)
{
    int kind = e.flags & COLOR_KIND_MASK;
    if (kind == COLOR_KIND_LAB) {
        // The result is written back into the entry, so building a table also updates the R, G and
        // B of the document's entries.
        lab_to_display(e, e.values.f[0], e.values.f[1], e.values.f[2]);
    } else if (spectrum && kind == COLOR_KIND_SPECTRUM) {
        float L, a, b;
        color_spectrum_to_lab(e.values.f, L, a, b);
        lab_to_display(e, L, a, b);
    }
    return rgb_of(e);
}

// Mixes the combinations from first up to but not including end. Jobs cover separate ranges of
// mix_table, so they need no lock among themselves.
void cw_mix_job(int first, int end, int, int, int)
{
    Document &d = cur_doc;
    size_t n = size_t(d.layer_count);
    end = std::min(end, d.colours);
    for (int i = std::max(first, 0); i < end; i++) {
        // combo_table holds one row per palette index, with one tone number per layer.
        const uint8_t *row = d.combo_table + size_t(i) * n;
        int r, g, b;
        layer_mix_combo_rgb(row, layer_sel.all, &r, &g, &b);
        uint32_t rgb = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        if (cw_isolate) {
            int tone = mix_layer >= 0 && mix_layer < d.layer_count ? row[mix_layer] : 0;
            int level = tone ? d.layers[mix_layer].levels[tone] : 0;
            // With isolation on, the current layer shows as grey by its level and the rest is
            // faded. Level 255 gives black and level 55 gives 200, or 0xC8C8C8; without a tone or
            // with level 0 the faded mix remains.
            rgb = level ? uint32_t(255 - level) * 0x010101u : faded(rgb);
        }
        mix_table[i] = rgb;
    }
}

static void build_groups(Colorway &cw, uint32_t *table, size_t n)
{
    const Document &d = cur_doc;
    // A colourway may have fewer entries than there are groups; the groups beyond them keep their
    // palette colours.
    const int groups = std::min<int>(d.sep_group_count, std::max<int>(cw.count, 0));
    if (cw_isolate) {
        // Isolation shows the current group in black on white and needs no entry colours.
        std::fill(table, table + n, 0xFFFFFFu);
        if (cw_current_entry >= 0 && cw_current_entry < d.sep_group_count) {
            const SeparationGroup &g = d.sep_groups[cw_current_entry];
            for (int k = 0; k < g.count && g.indices; k++)
                if (g.indices[k] < n)
                    table[g.indices[k]] = 0;
        }
        return;
    }
    for (int gi = 0; gi < groups; gi++) {
        const SeparationGroup &g = d.sep_groups[gi];
        const uint32_t e = entry_rgb(cw.entries[gi], false);
        // The group moves by the difference between its entry and its own reference colour, which
        // keeps its shades apart. With reference red 200 and entry red 180 the shift is -20: a
        // palette red of 210 becomes 190, and one of 10 is clamped to 0.
        const int delta[3] = {int(e >> 16 & 255) - int(g.rgb >> 16 & 255), int(e >> 8 & 255) - int(g.rgb >> 8 & 255),
                              int(e & 255) - int(g.rgb & 255)};
        for (int k = 0; k < g.count && g.indices; k++) {
            const uint32_t p = g.indices[k];
            if (p >= n)
                continue;
            const PaletteEntry &c = d.palette[p];
            const int ch[3] = {c.r, c.g, c.b};
            uint32_t v = 0;
            for (int j = 0; j < 3; j++)
                v = v << 8 | uint32_t(std::clamp(ch[j] + delta[j], 0, 255));
            table[p] = v;
        }
    }
}

// The colourway whose own table was rebuilt since the canvas last asked: -1 none, -2 more
// than one.
static int rebuilt_colourway = -1;

// Asking also resets the record, so one call per redraw is expected. The answer is -1 as well when
// the rebuilt colourway is shown in no pane or in several.
int cw_changed_pane()
{
    const int cw = rebuilt_colourway;
    rebuilt_colourway = -1;
    if (cw < 0)
        return -1;
    int pane = -1;
    for (int p = 0; p < CW_MAX_PANES; p++)
        if (cw_pane_value[p] == cw + 1) {
            if (pane >= 0)
                return -1;
            pane = p;
        }
    return pane;
}

void cw_build_rgb_table(int colourway, uint32_t *table)
{
    Document &d = cur_doc;
    if (colourway < 0 || colourway >= d.colourway_count || !d.colourways || !d.palette)
        return;
    // Bounded by both the colour count and the palette's room, so the loops below cannot read past
    // the palette.
    const size_t n = size_t(std::clamp(d.colours, 0, std::max<int>(d.palette_room, 0)));
    if (!table) {
        // Tables built for a caller are not recorded. Rebuilding colourway 2 twice leaves 2 here;
        // rebuilding 5 as well gives -2, which lasts until cw_changed_pane is called.
        rebuilt_colourway = rebuilt_colourway == -1 || rebuilt_colourway == colourway ? colourway : -2;
        if (cw_tables.size() < size_t(d.colourway_count))
            cw_tables.resize(size_t(d.colourway_count));
        cw_tables[size_t(colourway)].resize(n);
        table = cw_tables[size_t(colourway)].data();
    }
    Colorway &cw = d.colourways[colourway];
    const int entries = std::max<int>(cw.count, 0);
    // Starts from the design's palette, so indices that no entry or group covers keep a sensible
    // colour.
    for (size_t i = 0; i < n; i++) {
        const PaletteEntry &p = d.palette[i];
        table[i] = uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
    }
    if (!cw.entries)
        return;
    // Groups win over layers when a design has both.
    if (d.sep_group_count > 0 && d.sep_groups) {
        build_groups(cw, table, n);
        return;
    }
    if (d.layer_count <= 0 || !d.layers || !d.combo_table) {
        for (size_t i = 0; i < n && int(i) < entries; i++) {
            uint32_t rgb = entry_rgb(cw.entries[i], false);
            // Isolation paints the current entry black and fades the others.
            if (cw_isolate)
                rgb = int(i) == cw_current_entry ? 0 : faded(rgb);
            table[i] = rgb;
        }
        return;
    }
    // The tone ramps are built from the colourway's entries before the jobs start. This is also
    // the one path where spectrum entries are converted.
    for (int l = 0; l < d.layer_count && l < entries; l++) {
        uint32_t ramp_rgb = entry_rgb(cw.entries[l], true);
        layer_build_tone_rgb(l, &ramp_rgb);
    }
    mix_table = table;
    mix_layer = cw_current_entry;
    int workers = std::max(worker_count(), 1), k = 0;
    // Jobs are dealt out to the workers in turn. With 600000 colours and two workers, 0 to 250000
    // goes to worker 0, 250000 to 500000 to worker 1 and the last 100000 to worker 0.
    for (int first = 0; first < int(n); first += CW_MIX_JOB, k++)
        worker_submit(k % workers, cw_mix_job, first, std::min(first + int(CW_MIX_JOB), int(n)), 0, 0, 0);
    // Waits for every worker, since the ramps below must not change and the table must not be used
    // while jobs are still mixing.
    for (int w = 0; w < workers; w++)
        worker_barrier(w);
    // Builds the ramps again without an entry colour, so that this colourway's colours do not
    // linger in the layers.
    for (int l = 0; l < d.layer_count; l++)
        layer_build_tone_rgb(l, nullptr);
}

// ---- panes -----------------------------------------------------------------------

static int pane_count()
{
    int n = std::max<int>(ui_state.panes_across, 1) * std::max<int>(ui_state.panes_down, 1);
    return std::min(n, int(CW_MAX_PANES));
}

static bool grid_view() { return pane_count() > 1; }

static void refresh_view(int one_pane, int grid) { view_refresh(grid_view() ? grid : one_pane); }

void cw_pane_show(int pane, int colourway)
{
    if (pane < 0 || pane >= CW_MAX_PANES)
        return;
    // Stored as colourway + 1, so that 0 can mean empty; an index outside the document empties the
    // pane too.
    cw_pane_value[pane] = int16_t(colourway >= 0 && colourway < cur_doc.colourway_count ? colourway + 1 : 0);
}

// The pointer leads into cw_tables and holds until that table or the list of tables is resized.
// Null means an empty pane or a table not built yet.
const uint32_t *cw_pane_table(int pane, uint32_t *len)
{
    *len = 0;
    if (pane < 0 || pane >= CW_MAX_PANES)
        return nullptr;
    const int cw = cw_pane_value[pane] - 1;
    if (cw < 0 || size_t(cw) >= cw_tables.size() || cw_tables[size_t(cw)].empty())
        return nullptr;
    *len = uint32_t(cw_tables[size_t(cw)].size());
    return cw_tables[size_t(cw)].data();
}

// ---- selection -------------------------------------------------------------------

void cw_select(int n)
{
    const int count = cur_doc.colourway_count;
    if (count <= 0)
        return;
    // Adding count before the second modulo handles negative steps: with five colourways, -1 gives
    // 4 and 5 gives 0.
    n = (n % count + count) % count;
    if (n != cw_current) {
        // In the grid the colourway being left stays visible in its pane, so its table is rebuilt
        // with isolation switched off for the moment.
        if (grid_view() && cw_isolate) {
            cw_isolate = 0;
            cw_build_rgb_table(cw_current, nullptr);
            cw_isolate = 1;
            view_refresh(8);
        }
        cw_current = n;
        if (!grid_view())
            cw_pane_show(0, n);
        if (cw_isolate)
            cw_build_rgb_table(n, nullptr);
        view_refresh(8);
    }
    colinfo_proc(5, 0);
}

void cw_select_color(int i)
{
    Document &d = cur_doc;
    // At least 1, so that the modulo below never divides by zero.
    const int n = std::max(cw_entry_count(), 1);
    i = (i % n + n) % n;
    // Entries match layers only in a design without separation groups; the LAYER_MAX test keeps i
    // inside layer_sel.selected.
    if (d.sep_group_count <= 0 && d.layer_count > 0 && i < LAYER_MAX) {
        memset(layer_sel.selected, 0, sizeof layer_sel.selected);
        layer_sel.selected[i] = 1;
        layer_sel.count = 1;
        layer_sel.last_selected = i;
    }
    cw_current_entry = i;
    if (cw_current >= 0 && cw_current < d.colourway_count && d.colourways[cw_current].entries &&
        i < d.colourways[cw_current].count)
        picker_proc(2, nullptr, &d.colourways[cw_current].entries[i]);
    colinfo_proc(5, 0);
    if (cw_isolate) {
        cw_build_rgb_table(cw_current, nullptr);
        refresh_view(10, 2);
    }
}

void cw_entry_changed(int colourway)
{
    if (colourway == cw_current)
        cw_build_rgb_table(colourway, nullptr);
    cw_window_proc(6);
    refresh_view(10, 2);
}

void cw_set_color_entry(const ColorEntry *colour)
{
    Document &d = cur_doc;
    if (!colour || cw_current < 0 || cw_current >= d.colourway_count)
        return;
    Colorway &cw = d.colourways[cw_current];
    if (!cw.entries || cw_current_entry < 0 || cw_current_entry >= cw.count)
        return;
    cw.entries[cw_current_entry] = *colour;
    d.state = DOC_MODIFIED;
    cw_build_rgb_table(cw_current, nullptr);
    refresh_view(10, 2);
    const int options = cw_advance_options & (CW_ADVANCE_ENTRY | CW_ADVANCE_COLOURWAY);
    if (options) {
        int next_cw = cw_current, next_entry = cw_current_entry;
        // The next position is worked out first and then selected, colourway before entry, because
        // cw_select_color loads the picker from the current colourway.
        cw_advance(options, &next_cw, &next_entry);
        cw_select(next_cw);
        cw_select_color(next_entry);
    }
    cw_window_proc(options ? 2 : 6);
}

// CE_RGB_DERIVED makes this a one-time conversion: whoever changes the values must clear the flag
// to get new R, G and B. Device values are clamped to 0..255, and kinds other than Lab and device
// keep the R, G and B they have.
void cw_entry_to_rgb(ColorEntry *e)
{
    if (e->flags & CE_RGB_DERIVED)
        return;
    int kind = e->flags & COLOR_KIND_MASK;
    if (kind == COLOR_KIND_LAB) {
        lab_to_display(*e, e->values.f[0], e->values.f[1], e->values.f[2]);
    } else if (kind == COLOR_KIND_DEVICE) {
        auto clamp = [](int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
        e->r = clamp(e->values.i[0]), e->g = clamp(e->values.i[1]), e->b = clamp(e->values.i[2]);
    }
    e->flags |= CE_RGB_DERIVED;
}

// ---- the pointer -----------------------------------------------------------------

int cw_color_under_cursor(int *colourway, int *entry)
{
    const Document &d = cur_doc;
    *colourway = cw_current;
    *entry = cw_current_entry;
    int x = pointer_canvas_x, y = pointer_canvas_y;
    const XwEvent &ev = XwCurrentEvent;
    // The event's own position is used when it belongs to the canvas, otherwise the last stored
    // pointer position.
    if (ui_state.canvas && ev.window == ui_state.canvas)
        x = ev.x, y = ev.y;
    if (x < 0 || y < 0 || x >= view_canvas_w || y >= view_canvas_h)
        return 0;
    const int across = std::max<int>(ui_state.panes_across, 1), down = std::max<int>(ui_state.panes_down, 1);
    if (across * down > 1) {
        const int pw = view_canvas_w / across, ph = view_canvas_h / down;
        if (pw <= 0 || ph <= 0)
            return 0;
        // The division can leave spare pixels at the right and bottom, which count to the last
        // pane. With a width of 1000 and three panes, pw is 333 and x 999 would give column 3, so
        // it is limited to 2.
        const int pane = std::min(y / ph, down - 1) * across + std::min(x / pw, across - 1);
        const int cw = pane < CW_MAX_PANES ? cw_pane_value[pane] - 1 : -1;
        if (cw >= 0 && cw < d.colourway_count)
            *colourway = cw;
    }
    const int32_t raw = view_index_at(x, y);
    if (raw < 0 || !seg_format_current)
        return 0;
    // Keeps just the bits of the pixel value that hold the palette index in the current segment
    // format.
    const uint32_t index = uint32_t(raw) & seg_format_current->index_mask;
    if (d.sep_group_count > 0) {
        // The first group that contains the index wins; a pixel in no group counts as not found,
        // though the colourway may already have been set.
        for (int g = 0; g < d.sep_group_count && d.sep_groups; g++)
            for (int k = 0; k < d.sep_groups[g].count && d.sep_groups[g].indices; k++)
                if (d.sep_groups[g].indices[k] == index) {
                    *entry = g;
                    return 1;
                }
        return 0;
    }
    if (index >= uint32_t(std::max(d.colours, 0)))
        return 0;
    if (d.layer_count <= 0 || !d.combo_table) {
        *entry = int(index);
        return 1;
    }
    const uint8_t *row = d.combo_table + size_t(index) * size_t(d.layer_count);
    int found = -1, toned = 0;
    // Layer 0 is left out of the count. A row of 1, 0, 5, 0 finds layer 2, while 1, 3, 5, 0 has
    // two toned layers and is ambiguous.
    for (int l = 1; l < d.layer_count; l++)
        if (row[l]) {
            toned++;
            found = l;
        }
    if (toned != 1)
        return 0;
    *entry = found;
    return 1;
}
