/*
 * Turns a foreign image into the open design, and writes the open design out through the
 * image-file library. An import takes its rows in one of four ways: palette indices, ink channels,
 * RGB through the quantiser, or RGB split into cyan, magenta and yellow tones. The checks, a trial
 * read of very large images and the quantiser's first pass come before the open design is freed;
 * after that a failure reloads the snapshot held by Keeper. Layers, palette and tone tables are
 * set up in the global cur_doc before the rows, because the row readers look pixels up in them.
 */
#include "varonte/document/imgio.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/colour/quantise.h"
#include "platform/ufx/ufx.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/file.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/document/palette.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "varonte/editing/object.h"
#include "varonte/shell/app.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// For an image read as RGB, a colour limit below this selects the quantiser; at or above it the
// image is split into cyan, magenta and yellow layers. Commands 20 and 21 (256 and 4000 colours)
// fall below, command 22 (64000) does not.
enum { QUANTISE_BELOW = 4096 };

// Hands the error number to the error box through errno. FILE_ERR_REPORTED shows nothing: a
// cancelled quantiser pass or export ends with it, so the user gets no error box for a cancel of
// their own.
void report(int err)
{
    if (err == FILE_ERR_REPORTED)
        return;
    errno = err;
    file_error_box(nullptr);
}

// The library's own error comes first, then errno, then EIO. The result is never 0, so callers can
// store it and test it as a failure flag.
int ufx_error()
{
    int e = UFX_GetError();
    return e ? e : (errno ? errno : EIO);
}

// Copies at most src_room bytes, so src may be a fixed field without an ending zero. The rest of
// dst is zeroed, which also ends the text. room must be at least 1, since room - 1 would wrap
// round at 0.
void copy_text(char *dst, size_t room, const char *src, size_t src_room)
{
    size_t n = strnlen(src, std::min(room - 1, src_room));
    memcpy(dst, src, n);
    memset(dst + n, 0, room - n);
}

// The open design kept in a temporary file while an import replaces it, so that a
// failed import can put it back.
struct Keeper {
    // Empty as long as no snapshot exists, which is also how restore() and the destructor know
    // that there is nothing to reload or delete.
    std::string path;
    // The design's own path, kept apart because the snapshot is reloaded from a temporary file
    // with another name.
    char doc_path[sizeof cur_doc.path] = {};
    uint8_t state = DOC_EMPTY;

    // False when there is an open design and it could not be kept: the import must not
    // replace it then.
    bool keep()
    {
        if (!cur_doc.rows)
            return true;
        path = sys_temp_name("temp");
        memcpy(doc_path, cur_doc.path, sizeof doc_path);
        state = cur_doc.state;
        if (path.empty() || dzn_save(path.c_str(), DZN_SAVE_SNAPSHOT) != 0) {
            // The error is taken before unlink, which may set errno itself, and put back
            // afterwards for the caller to read.
            int err = errno ? errno : EIO;
            if (!path.empty())
                unlink(path.c_str());
            // With the path cleared, the destructor does not try to delete the file a second time.
            path.clear();
            errno = err;
            return false;
        }
        return true;
    }
    void restore()
    {
        // Drops the half-built import first. When no design was open before, the work ends here
        // and none is open afterwards.
        doc_free();
        if (path.empty())
            return;
        memcpy(cur_doc.path, doc_path, sizeof doc_path);
        dzn_open(path.c_str(), DZN_OPEN_RELOAD, 0);
        // Set after the reload, so that the state remembered by keep() is the one that stands,
        // whatever opening the snapshot left there.
        cur_doc.state = state;
    }
    // Deletes the snapshot however doc_import ends, so restore() has to run while the keeper is
    // still in scope.
    ~Keeper()
    {
        if (!path.empty())
            unlink(path.c_str());
    }
};

// Owns an open image handle and closes it on every early return. Callers that need the result of
// closing, or need the file closed sooner, use close().
struct UfxCloser {
    UfxHandle h = nullptr;
    ~UfxCloser()
    {
        if (h)
            UFX_Close(h);
    }
    int close()
    {
        int rc = h ? UFX_Close(h) : 0;
        // Cleared so that the destructor does not close the same handle again.
        h = nullptr;
        return rc;
    }
};

// Header fields of the record, brought into range.
void header_from_record(Document &d, const UfxImageInfo &in)
{
    d.width = in.width;
    d.height = in.height;
    // A repeat is never smaller than the image itself: a width of 500 with a stored repeat of 300
    // gives a repeat of 500.
    d.repeat_width = std::max(in.repeat_width, in.width);
    d.repeat_height = std::max(in.repeat_height, in.height);
    // A step counts only strictly inside the image. With a width of 100, steps 1 to 99 are kept,
    // while 0, 100 or a negative step becomes 0.
    d.step_x = in.step_x > 0 && in.step_x < in.width ? in.step_x : 0;
    d.step_y = in.step_y > 0 && in.step_y < in.height ? in.step_y : 0;
    d.pivot_x = in.pivot_x;
    d.pivot_y = in.pivot_y;
    // Written as a negated comparison so that a NaN from the file also fails it; infinity is
    // caught by isfinite. A stored 0.5 becomes 10, and both axes take the horizontal value.
    double res = in.x_res;
    if (!(res >= 1.0) || !std::isfinite(res))
        res = 10.0;
    d.x_res = d.y_res = res;
}

// The formats whose rows are read channel by channel when the image has no palette.
bool multichannel(const UfxImageInfo &in) { return in.format_id == UFX_TYPE_CMYK || in.format_id == UFX_TYPE_MULTICHANNEL; }

void set_layer(LayerRecord &l, const char *name, uint32_t rgb, int tones)
{
    // Zeroing first leaves the fields not set below, such as the opacity, tone set and curve name,
    // empty. The colour is packed as 0xRRGGBB, so 0x00FFFF gives red 0, green 255 and blue 255.
    memset(&l, 0, sizeof l);
    l.r = uint8_t(rgb >> 16);
    l.g = uint8_t(rgb >> 8);
    l.b = uint8_t(rgb);
    l.tones = int16_t(tones);
    snprintf(l.name, sizeof l.name, "%s", name);
    for (int k = 0; k < tones; k++)
        l.levels[k] = l.values[k] = uint8_t(255 * k / tones);
}

// Layers of an indexed or multichannel image; the combination table of an indexed one.
void take_layers(const UfxImageInfo &in)
{
    Document &d = cur_doc;
    // A CMYK image gets a fixed set of layers, and those described in the file are not used.
    // doc_import_check has made sure that the file has five channels, which match these five
    // records one to one.
    if (in.format_id == UFX_TYPE_CMYK) {
        static const struct {
            const char *name;
            uint32_t rgb;
            int tones;
        } set[] = {{"Fabric", 0xFFFFFF, 2},
                   {"Cyan", 0x00FFFF, 256},
                   {"Magenta", 0xFF00FF, 256},
                   {"Yellow", 0xFFFF00, 256},
                   {"Black", 0x000000, 256}};
        // One zeroed record more than the layer count, as in the other layer allocations here.
        d.layers = static_cast<LayerRecord *>(calloc(6, sizeof(LayerRecord)));
        if (!d.layers)
            mem_fatal_error("malloc", long(6 * sizeof(LayerRecord)));
        d.layer_count = 5;
        for (int i = 0; i < 5; i++)
            set_layer(d.layers[i], set[i].name, set[i].rgb, set[i].tones);
        d.image_mode = MODE_FABRIC_CMYK;
        // No combination table is filled here: read_channel_rows enters the combinations as the
        // pixels bring them up.
        return;
    }
    int n = in.layer_count;
    // A plain indexed image leaves with no layers, and doc_import then takes its image mode from
    // the record.
    if (n <= 0 || !in.layers)
        return;
    d.layers = static_cast<LayerRecord *>(calloc(size_t(n) + 1, sizeof(LayerRecord)));
    if (!d.layers)
        mem_fatal_error("malloc", long((n + 1) * sizeof(LayerRecord)));
    // The count fits, and each tone count below lies between 1 and LAYER_MAX_TONES, because
    // doc_import_check ran on the same record first.
    d.layer_count = int16_t(n);
    for (int i = 0; i < n; i++) {
        const UfxLayer &s = in.layers[i];
        LayerRecord &l = d.layers[i];
        l.tones = s.tones;
        l.r = s.r, l.g = s.g, l.b = s.b;
        copy_text(l.name, sizeof l.name, s.name, sizeof s.name);
        memcpy(l.levels, s.levels, sizeof l.levels);
        memcpy(l.values, s.values, sizeof l.values);
        l.opacity = int8_t(std::clamp<int>(s.opacity, -100, 100));
    }
    d.image_mode = MODE_LAYERS;
    if (in.colors > 0) {
        // One row per palette colour with one tone byte per layer. With 3 layers, the tone of
        // colour 2 in layer 1 is byte 2 * 3 + 1 = 7.
        size_t bytes = size_t(in.colors) * size_t(n);
        d.combo_table = static_cast<uint8_t *>(calloc_m(bytes, 1));
        for (int i = 0; i < n; i++) {
            const uint8_t *col = in.layers[i].tone_bytes;
            // The layer's highest tone number. A larger one in the file is cut to it, so that no
            // combination names a tone the layer does not have.
            int top = std::max<int>(in.layers[i].tones - 1, 0);
            for (size_t c = 0; c < size_t(in.colors); c++) {
                // The tone comes from the file's combination table when there is one, otherwise
                // from the layer's own column, which holds one byte per colour.
                int t = in.combos ? in.combos[c * size_t(n) + size_t(i)] : col ? col[c] : 0;
                d.combo_table[c * size_t(n) + size_t(i)] = uint8_t(std::min(t, top));
            }
        }
    }
}

void take_colourways(const UfxImageInfo &in)
{
    Document &d = cur_doc;
    // A layered design has one colourway entry per layer, any other design one per palette colour.
    // Entry counts are stored in 16 bits, so a design with more than 32767 gets no colourways.
    int want = d.layer_count > 0 ? d.layer_count : d.colours;
    if (in.colorway_count <= 0 || !in.colorways || want <= 0 || want > INT16_MAX)
        return;
    int n = std::min(in.colorway_count, int(INT16_MAX));
    d.colourways = static_cast<Colorway *>(calloc(size_t(n), sizeof(Colorway)));
    if (!d.colourways)
        mem_fatal_error("malloc", long(n * sizeof(Colorway)));
    d.colourway_count = int16_t(n);
    for (int k = 0; k < n; k++) {
        const UfxColorway &src = in.colorways[k];
        Colorway &cw = d.colourways[k];
        copy_text(cw.name, sizeof cw.name, src.name, sizeof src.name);
        cw.count = int16_t(want);
        cw.entries = static_cast<ColorEntry *>(calloc(size_t(want) + 1, sizeof(ColorEntry)));
        if (!cw.entries)
            mem_fatal_error("malloc", long((want + 1) * sizeof(ColorEntry)));
        // Entries the file lacks stay zero from calloc, and those beyond the design's own count
        // are dropped.
        int have = src.entries ? std::min(src.count, want) : 0;
        for (int j = 0; j < have; j++) {
            const UfxColorEntry &s = src.entries[j];
            ColorEntry &e = cw.entries[j];
            e.r = s.r, e.g = s.g, e.b = s.b;
            e.flags = uint8_t(s.kind & 7);
            copy_text(e.name, sizeof e.name, s.name, sizeof s.name);
            // The kind decides which values are stored: device numbers or Lab figures. For other
            // kinds the value fields stay zero.
            if ((s.kind & 7) == COLOR_KIND_DEVICE)
                memcpy(e.values.i, s.device, sizeof s.device);
            else if ((s.kind & 7) == COLOR_KIND_LAB)
                memcpy(e.values.f, s.lab, sizeof s.lab);
        }
    }
}

// How a row reader ended. next_row is the first row not stored. A cancel leaves err at 0, so
// doc_import keeps the rows already read and initialises the rest, while an error brings the old
// design back.
struct RowResult {
    int next_row = 0;
    int err = 0;
    bool cancelled = false;
};

// Rows of an indexed image; indices beyond the palette become 0.
RowResult read_index_rows(UfxHandle h)
{
    Document &d = cur_doc;
    RowResult res;
    // As wide as the row's segments together, which can be more than the image; the pixels past
    // the width stay 0.
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS, 0);
    // At least 1, so that index 0 always passes as valid.
    const uint32_t colours = uint32_t(std::max(d.colours, 1));
    for (int r = 0; r < d.height; r++) {
        if (UFX_ReadIndexLine(h, r, row.data()) != 0) {
            res.err = ufx_error();
            break;
        }
        for (int x = 0; x < d.width; x++)
            if (row[size_t(x)] >= colours)
                row[size_t(x)] = 0;
        seg_store_row(r, -1, row.data());
        view_render_rect(r, 0, d.width - 1);
        res.next_row = doc_loading_row = r + 1;
        if (ui_progress_step(r)) {
            res.cancelled = true;
            break;
        }
    }
    return res;
}

// Each pixel's channel bytes become one tone per layer, and that row of tones is looked up or
// added as a combination, whose index is the pixel. Channel 0 belongs to the fabric layer and is
// not read: its tone stays 0.
RowResult read_channel_rows(UfxHandle h, int channels)
{
    Document &d = cur_doc;
    RowResult res;
    const int n = d.layer_count;
    std::vector<uint8_t> ch(size_t(d.width) * size_t(channels));
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS, 0);
    uint8_t tones[LAYER_MAX] = {}, last[LAYER_MAX];
    int t = LAYER_MAX_TONES;
    for (int r = 0; r < d.height; r++) {
        if (UFX_ReadMultiChannel(h, r, ch.data()) != 0) {
            res.err = ufx_error();
            break;
        }
        // Forgotten at each new row, because layer_reduce_tones may have renumbered the
        // combinations after the last one.
        int last_index = -1;
        for (int x = 0; x < d.width; x++) {
            const uint8_t *px = ch.data() + size_t(x) * size_t(channels);
            tones[0] = 0;
            for (int i = 1; i < n; i++)
                tones[i] = i < channels ? layer_tone_index[i][px[i]] : 0;
            // Neighbouring pixels are often alike, so the hash lookup runs only when the tones
            // differ from the pixel before.
            if (last_index < 0 || memcmp(tones, last, size_t(n)) != 0) {
                // The negative colour asks for the palette colour to be mixed from the layers.
                last_index = layer_add_combo_rgb(tones, -1, -1, -1);
                if (last_index < 0) {
                    res.err = FILE_ERR_COLOURS;
                    return res;
                }
                memcpy(last, tones, size_t(n));
            }
            row[size_t(x)] = uint32_t(last_index);
        }
        seg_store_row(r, -1, row.data());
        view_render_rect(r, 0, d.width - 1);
        res.next_row = doc_loading_row = r + 1;
        // Runs after the row is stored, because compaction scans and recodes the stored rows, this
        // one included. t lives across the rows, so a later reduction goes on from the tone count
        // the last one reached.
        if (layer_reduce_tones(&t, r) != 0) {
            res.err = FILE_ERR_COLOURS;
            break;
        }
        if (ui_progress_step(r)) {
            res.cancelled = true;
            break;
        }
    }
    return res;
}

// Rows of an RGB image through the quantiser or into CMY layers of q levels.
RowResult read_rgb_rows(UfxHandle h, const uint8_t *q)
{
    Document &d = cur_doc;
    RowResult res;
    std::vector<uint8_t> rgb(size_t(d.width) * 3);
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS, 0);
    uint8_t tones[LAYER_MAX] = {};
    for (int r = 0; r < d.height; r++) {
        if (UFX_ReadRGBLine(h, r, rgb.data()) != 0) {
            res.err = ufx_error();
            break;
        }
        // No 24-bit colour equals UINT32_MAX, so the first pixel of each row is always looked up.
        uint32_t last_rgb = UINT32_MAX, last_index = 0;
        for (int x = 0; x < d.width; x++) {
            const uint8_t *p = rgb.data() + size_t(x) * 3;
            uint32_t c = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            if (c != last_rgb) {
                int index;
                if (q) {
                    tones[0] = 0;
                    // Ink is the complement of light: a red of 255 asks for cyan level 0 and a red
                    // of 0 for level 255. Layer 0 is the fabric, so channel i goes to layer i + 1.
                    for (int i = 0; i < 3; i++)
                        tones[i + 1] = layer_tone_index[i + 1][255 - p[i]];
                    // The palette colour is the pixel's own, rounded to the level table. It is set
                    // when the combination is new; later pixels with the same tones share it.
                    index = layer_add_combo_rgb(tones, q[p[0]], q[p[1]], q[p[2]]);
                    if (index < 0) {
                        res.err = FILE_ERR_COLOURS;
                        return res;
                    }
                } else {
                    // A negative answer from the quantiser falls back to colour 0.
                    index = std::max(quantize_index(p), 0);
                }
                last_rgb = c;
                last_index = uint32_t(index);
            }
            row[size_t(x)] = last_index;
        }
        seg_store_row(r, -1, row.data());
        view_render_rect(r, 0, d.width - 1);
        res.next_row = doc_loading_row = r + 1;
        if (ui_progress_step(r)) {
            res.cancelled = true;
            break;
        }
    }
    return res;
}

// The first pass of a quantised import: every pixel into the quantiser.
int quantise_pass(UfxHandle h, const UfxImageInfo &in, int limit)
{
    quantize_begin(limit, QUANTIZE_FEWEST);
    std::vector<uint8_t> rgb(size_t(in.width) * 3);
    int err = 0;
    ui_progress(msg_text(348), in.height);
    for (int r = 0; r < in.height; r++) {
        if (UFX_ReadRGBLine(h, r, rgb.data()) != 0) {
            err = ufx_error();
            break;
        }
        // Runs of one colour go in as one weighted pixel.
        int x = 0;
        // With a row of A A A B, the quantiser gets A with a count of 3 and B with a count of 1.
        while (x < in.width) {
            const uint8_t *p = rgb.data() + size_t(x) * 3;
            int run = 1;
            while (x + run < in.width && memcmp(p, p + size_t(run) * 3, 3) == 0)
                run++;
            quantize_add_count(p, uint64_t(run));
            x += run;
        }
        if (ui_progress_step(r)) {
            // A cancel stops the import before the open design has been touched, and report()
            // stays silent about it.
            err = FILE_ERR_REPORTED;
            break;
        }
    }
    ui_progress_end();
    // On failure the quantiser is closed here. On success it stays open for quantize_palette and
    // quantize_index, and doc_import has to end it on each of its later paths.
    if (err)
        quantize_end();
    return err;
}

} // namespace

// For commands 22 and 23 the colour limit is the cube of the levels: three inks of 40 levels give
// 40 * 40 * 40 = 64000 combinations, and 128 levels give 2097152. Commands 20 and 21 have no
// levels, as they go through the quantiser.
ImportLimits doc_import_limits(int command)
{
    switch (command) {
    case 20: return {256, 0};
    case 21: return {4000, 0};
    case 22: return {64000, 40};
    case 23: return {2097152, 128};
    default: return {PAL_CAPACITY, 256};
    }
}

void doc_import_level_table(int levels, uint8_t *q)
{
    // At least 1, so that a level count of 0 or 1 does not divide by zero. With 40 levels, 128
    // becomes step 128 * 39 / 255 = 19 and then 19 * 255 / 39 = 124, while 255 stays 255.
    int l1 = std::max(levels - 1, 1);
    for (int v = 0; v < 256; v++)
        q[v] = uint8_t((v * l1 / 255) * 255 / l1);
}

int doc_import_check(const UfxImageInfo *in)
{
    if (!in)
        return EINVAL;
    // An empty design header with just the size filled in, so that images and designs pass the
    // same size check.
    Document probe{};
    probe.width = in->width;
    probe.height = in->height;
    if (doc_check_header(&probe) != 0)
        return FILE_ERR_HEADER;
    if (in->colors < 0 || in->colors > PAL_CAPACITY)
        return FILE_ERR_COLOURS;
    if (in->colors > 0 && !in->palette)
        return FILE_ERR_HEADER;
    // An indexed image without layers is done at this point; the checks below concern layers and
    // combinations.
    bool layered = multichannel(*in) || (in->colors > 0 && in->layer_count > 0);
    if (!layered)
        return 0;
    if (in->layer_count < 1 || in->layer_count > DOC_MAX_LAYERS || !in->layers)
        return FILE_ERR_COLOURS;
    if (in->format_id == UFX_TYPE_CMYK && in->layer_count != 5)
        return FILE_ERR_HEADER;
    // Tone counts are checked here because take_layers copies them unchanged.
    for (int i = 0; i < in->layer_count; i++)
        if (in->layers[i].tones < 1 || in->layers[i].tones > LAYER_MAX_TONES)
            return FILE_ERR_COLOURS;
    // Without a combination table each layer must bring its own column of tones, or take_layers
    // would have nothing to build the combinations from.
    if (in->colors > 0 && !in->combos)
        for (int i = 0; i < in->layer_count; i++)
            if (!in->layers[i].tone_bytes)
                return FILE_ERR_HEADER;
    return 0;
}

std::string doc_import_design_name(const char *source)
{
    std::string p = source ? source : "";
    const size_t slash = p.rfind('/'), dot = p.rfind('.');
    // Only a dot inside the file name starts an extension. "/a/rose.tif" gives "/a/rose.dzn",
    // "/a.b/rose" gives "/a.b/rose.dzn", and "/a/.rose" keeps its leading dot and becomes
    // "/a/.rose.dzn".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        p.erase(dot);
    p += ".dzn";
    // A name the record cannot hold is not cut into another file's name.
    return p.size() < sizeof cur_doc.path ? p : std::string();
}

void doc_import(const char *name, int command)
{
    char path[sizeof cur_doc.path];
    if (!name) {
        ui_lock(10);
        status_bar_proc(10);
        snprintf(path, sizeof path, "%s", cur_doc.path);
        int chosen = file_open_dialog(msg_text(345), path, sizeof path, app_start_folder(), 0);
        status_bar_proc(11);
        ui_lock(11);
        if (!chosen)
            return;
        obj_delete_all();
    } else {
        // A name that does not fit is refused, since a shortened one could name another file.
        if (strlen(name) >= sizeof path) {
            report(ENAMETOOLONG);
            return;
        }
        snprintf(path, sizeof path, "%s", name);
    }
    UfxCloser file;
    file.h = UFX_Open(path, "r");
    if (!file.h) {
        report(ufx_error());
        return;
    }
    const UfxImageInfo in = *file.h->info; // the arrays stay the open image's
    ImportLimits lim = doc_import_limits(command);
    if (int err = doc_import_check(&in)) {
        report(err);
        return;
    }
    bool indexed = in.colors != 0, multi = !indexed && multichannel(in);
    // An image with more colours than the command allows is read as RGB instead. Command 20 on an
    // image of 300 colours quantises it to at most 256; command 0 keeps the palette as it is.
    if (command != 0 && in.colors > lim.colours)
        indexed = multi = false;
    if (indexed && in.colors > PAL_CAPACITY) {
        report(FILE_ERR_COLOURS);
        return;
    }
    bool quantised = !indexed && !multi && lim.colours < QUANTISE_BELOW;

    // A header may claim far more pixels than the file holds: a large image shows its first row,
    // through a handle of its own, before its raster is made (a few bytes claiming 100,000 x
    // 2,000,000 pixels would otherwise cost gigabytes first).
    if (int64_t(in.width) * in.height > (int64_t(1) << 26)) {
        // The limit is 2 to the power 26, or 67,108,864 pixels, so an image of 8192 x 8192 is
        // still read without this trial. The product is taken in 64 bits, as it can exceed an int.
        UfxCloser probe;
        probe.h = UFX_Open(path, "r");
        int bad = probe.h ? 0 : 1;
        if (probe.h && indexed) {
            std::vector<uint32_t> row(size_t(in.width));
            bad = UFX_ReadIndexLine(probe.h, 0, row.data());
        } else if (probe.h && multi) {
            std::vector<uint8_t> row(size_t(in.width) * size_t(std::max(in.layer_count, 1)));
            bad = UFX_ReadMultiChannel(probe.h, 0, row.data());
        } else if (probe.h) {
            std::vector<uint8_t> row(size_t(in.width) * 3);
            bad = UFX_ReadRGBLine(probe.h, 0, row.data());
        }
        if (bad) {
            report(ufx_error());
            return;
        }
    }

    // The quantiser's pass reads the whole image before anything of the open design goes.
    if (quantised) {
        if (int err = quantise_pass(file.h, in, lim.colours)) {
            report(err);
            return;
        }
        file.close();
        file.h = UFX_Open(path, "r");
        if (!file.h) {
            quantize_end();
            report(ufx_error());
            return;
        }
    }

    Keeper keeper;
    if (!keeper.keep()) {
        // errno is saved first, because ending the quantiser could change it.
        int err = errno;
        if (quantised)
            quantize_end();
        report(err);
        return;
    }
    // From here on the old design exists only in the snapshot, so an error has to go through
    // keeper.restore().
    doc_free();
    Document &d = cur_doc;
    header_from_record(d, in);
    std::vector<PaletteEntry> pal;
    uint8_t q[256];
    int channels = 0;
    if (indexed || multi) {
        // A multichannel image starts without colours; its palette grows with the combinations
        // found in the rows.
        d.colours = indexed ? in.colors : 0;
        // A design brings its own mix mode; other layered files mix in mode 1.
        bool design = in.format_id == UFX_TYPE_DESIGN && in.combination_mode >= 0 && in.combination_mode <= 5;
        d.mix_mode = uint8_t(design ? in.combination_mode : 1);
        take_layers(in);
        // The record's mode counts only for a design without layers. For a layered one the mode
        // set by take_layers stands.
        if (in.image_mode >= MODE_BITMAP && in.image_mode <= MODE_LAYERS && !d.layer_count)
            d.image_mode = uint8_t(in.image_mode);
        if (indexed)
            pal.assign(reinterpret_cast<const PaletteEntry *>(in.palette),
                       reinterpret_cast<const PaletteEntry *>(in.palette) + in.colors);
        channels = in.layer_count;
    } else if (quantised) {
        std::vector<uint8_t> rgb(size_t(QUANTIZE_MAX_COLORS) * 3);
        d.colours = quantize_palette(rgb.data());
        pal.resize(size_t(d.colours));
        for (int i = 0; i < d.colours; i++)
            pal[size_t(i)] = PaletteEntry{0, rgb[size_t(i) * 3], rgb[size_t(i) * 3 + 1], rgb[size_t(i) * 3 + 2]};
        d.image_mode = MODE_INDEXED;
    } else {
        d.colours = 0;
        d.image_mode = MODE_CMY;
        d.layers = static_cast<LayerRecord *>(calloc(5, sizeof(LayerRecord)));
        if (!d.layers)
            mem_fatal_error("malloc", long(5 * sizeof(LayerRecord)));
        // Must be set before the calls below, because layer_set_rgb and layer_set_tone_count
        // ignore a layer at or past the count.
        d.layer_count = 4;
        layer_set_rgb(0, 0xFFFFFF);
        layer_set_tone_count(0, 2);
        static const uint32_t ink[3] = {0x00FFFF, 0xFF00FF, 0xFFFF00};
        for (int i = 1; i < 4; i++) {
            layer_set_tone_count(i, lim.levels);
            layer_set_rgb(i, ink[i - 1]);
        }
        doc_import_level_table(lim.levels, q);
    }
    // A set flag tells layer_register_segment_combos that a colour is already in the hash, so
    // flags from the file must not get through.
    for (PaletteEntry &p : pal)
        p.flag = 0;
    take_colourways(in);
    pal_alloc(pal.empty() ? nullptr : pal.data());
    // Without a table layer_find_combo answers LAYER_HASH_FULL, and no combination could be added.
    if (d.layer_count > 0 && !d.combo_table)
        d.combo_table = static_cast<uint8_t *>(calloc_m(1, size_t(d.layer_count)));
    doc_loading_row = 1;
    // A new design, named after the image as a design, so that no save replaces the image.
    if (doc_new_raster(doc_import_design_name(path).c_str(), 1) != 0) {
        if (quantised)
            quantize_end();
        keeper.restore();
        report(FILE_ERR_HEADER);
        return;
    }
    // The row readers turn channel bytes into tones through layer_tone_index, so these tables have
    // to be ready before the first row.
    for (int i = 0; i < d.layer_count; i++) {
        layer_build_tone_tables(i);
        layer_build_tone_rgb(i, nullptr);
    }
    if (d.layer_count > 0)
        lut_update(0xA0);

    ui_progress(msg_text(349), d.height);
    RowResult res;
    if (indexed)
        res = read_index_rows(file.h);
    else if (multi)
        res = read_channel_rows(file.h, channels);
    else
        res = read_rgb_rows(file.h, quantised ? nullptr : q);
    ui_progress_end();
    file.close();
    // Not before this point: read_rgb_rows asks the quantiser for the index of each new colour.
    if (quantised)
        quantize_end();
    doc_loading_row = 0;
    if (res.err) {
        keeper.restore();
        report(res.err);
        return;
    }
    // Reached with rows missing after a cancel: if rows 0 to 99 were stored, the rows from 100 on
    // are initialised.
    if (res.next_row < d.height)
        doc_init_rows(res.next_row, 0);
    if (d.layer_count > 0)
        lut_update(LUT_BUILD);
    if (d.image_mode == MODE_GREY) {
        // A grey design expects index 0 as white and index 255 as black. A palette that is exactly
        // this falling ramp is kept, any other is converted.
        bool ramp = d.colours == 256;
        for (int i = 0; ramp && i < 256; i++)
            ramp = d.palette[i].r == 255 - i && d.palette[i].g == 255 - i && d.palette[i].b == 255 - i;
        if (!ramp)
            doc_to_grey();
    }
    undo_clear_all();
    view_refresh(2);
    view_redraw_all();
    // The new design exists only in memory so far, so it counts as modified.
    d.state = DOC_MODIFIED;
    app_remember_folder(path);
    recent_files_add(path);
    status_bar_proc(12);
}

int doc_export(const char *path, int format, int option)
{
    Document &d = cur_doc;
    if (!path || !d.rows) {
        report(EINVAL);
        return -1;
    }
    UfxCloser file;
    // The early returns below leave the closing of the file to UfxCloser.
    file.h = UFX_Open(path, "w");
    if (!file.h) {
        report(ufx_error());
        return -1;
    }
    UfxImageInfo &in = *file.h->info;
    in.repeat_mode = d.repeat_mode;
    in.colors = d.colours;
    in.marker_variant = d.marker_variant;
    in.width = d.width;
    in.height = d.height;
    in.repeat_width = d.repeat_width;
    in.repeat_height = d.repeat_height;
    in.step_x = d.step_x;
    in.step_y = d.step_y;
    in.pivot_x = d.pivot_x;
    in.pivot_y = d.pivot_y;
    in.x_res = in.y_res = d.x_res;
    in.format_id = format;
    in.format_option = option;
    in.image_mode = d.image_mode;
    in.combination_mode = d.mix_mode;
    in.index_bits = d.index_bits;
    size_t colours = size_t(std::max(d.colours, 0));
    // At least one entry, so that a design without colours does not ask for zero bytes and mistake
    // a null answer for lack of memory.
    in.palette = static_cast<uint8_t *>(UFX_Alloc(std::max<size_t>(colours, 1) * 4));
    if (!in.palette) {
        report(ENOMEM);
        return -1;
    }
    memcpy(in.palette, d.palette, colours * 4);
    int n = d.layer_count > 0 && d.layers ? d.layer_count : 0;
    if (n > 0) {
        in.layer_count = n;
        in.layers = static_cast<UfxLayer *>(UFX_Alloc(size_t(n) * sizeof(UfxLayer)));
        if (!in.layers) {
            report(ENOMEM);
            return -1;
        }
        for (int i = 0; i < n; i++) {
            const LayerRecord &l = d.layers[i];
            UfxLayer &o = in.layers[i];
            o.tones = l.tones;
            o.r = l.r, o.g = l.g, o.b = l.b;
            copy_text(o.name, sizeof o.name, l.name, sizeof l.name);
            copy_text(o.tone_set, sizeof o.tone_set, l.tone_set, sizeof l.tone_set);
            // The copy length is held between 0 and 256, the size of the level tables.
            int t = std::clamp<int>(l.tones, 0, 256);
            memcpy(o.levels, l.levels, size_t(t));
            memcpy(o.values, l.values, size_t(t));
            o.opacity = l.opacity;
        }
        in.combos = d.combo_table;
    }
    int cws = d.colourways ? d.colourway_count : 0;
    if (cws > 0) {
        in.colorway_count = cws;
        in.colorways = static_cast<UfxColorway *>(UFX_Alloc(size_t(cws) * sizeof(UfxColorway)));
        if (!in.colorways) {
            report(ENOMEM);
            return -1;
        }
        for (int k = 0; k < cws; k++) {
            const Colorway &cw = d.colourways[k];
            UfxColorway &o = in.colorways[k];
            copy_text(o.name, sizeof o.name, cw.name, sizeof cw.name);
            int m = cw.entries ? std::max<int>(cw.count, 0) : 0;
            o.count = m;
            o.entries = static_cast<UfxColorEntry *>(UFX_Alloc(std::max(m, 1) * sizeof(UfxColorEntry)));
            if (!o.entries) {
                report(ENOMEM);
                return -1;
            }
            for (int j = 0; j < m; j++) {
                const ColorEntry &e = cw.entries[j];
                UfxColorEntry &oe = o.entries[j];
                oe.r = e.r, oe.g = e.g, oe.b = e.b;
                oe.kind = uint8_t(e.flags & 7);
                copy_text(oe.name, sizeof oe.name, e.name, sizeof e.name);
                if (oe.kind == COLOR_KIND_DEVICE)
                    memcpy(oe.device, e.values.i, sizeof oe.device);
                else if (oe.kind == COLOR_KIND_LAB)
                    memcpy(oe.lab, e.values.f, sizeof oe.lab);
            }
        }
    }
    // The record has to be complete before this call. The number of passes is read from it only
    // afterwards.
    if (UFX_WriteInfo(file.h) != 0) {
        report(ufx_error());
        return -1;
    }
    // ufx_error falls back on errno, so an old value must not be taken for a write error.
    errno = 0;
    line_set_mode(LINE_FLUSH);
    int passes = 1;
    if (in.passes > 1) {
        passes = in.passes;
        in.passes_ack = 1;
    }
    std::vector<uint8_t> buf(size_t(d.segs_per_row) * SEG_RAW24_BLOCK);
    int err = 0;
    // The whole image is sent once per pass. With 3 passes of 1000 rows, step 1500 is row 500 of
    // the second pass.
    int64_t total = int64_t(passes) * d.height;
    ui_progress(msg_text(340), int(std::min<int64_t>(total, INT32_MAX)));
    for (int64_t u = 0; u < total && !err; u++) {
        int row = int(u % d.height);
        size_t at = 0;
        for (int c = 0; c < d.segs_per_row; c++) {
            seg_normalise(row, c);
            // Fetched after seg_normalise, so that the size and data are those of the normalised
            // segment.
            RowSegment s = seg_at(row, c);
            size_t size = *s.size_word & SEG_SIZE_MASK;
            memcpy(buf.data() + at, *s.data, size);
            at += size;
        }
        if (UFX_WriteRLELine(file.h, buf.data(), d.index_bits) != 0)
            err = ufx_error();
        else if (ui_progress_step(int(std::min<int64_t>(u, INT32_MAX))))
            err = FILE_ERR_REPORTED;
    }
    int rc = file.close();
    ui_progress_end();
    // Closing can still fail after the rows went through, so its result counts too, unless an
    // earlier error or a cancel is already held.
    if (!err && rc != 0)
        err = ufx_error();
    if (err) {
        report(err);
        return -1;
    }
    return 0;
}
