#include "varonte/document/dzn.h"
#include "libs/base/msg.h"
#include "libs/base/prru.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/document/imgio.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/document/palette.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/object.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int doc_loading_row;

namespace {

enum { MSG_LOADING = 935, MSG_SAVING = 340, MSG_UNDO_SNAPSHOT = 845 };

bool is_dzn_name(const char *name)
{
    size_t n = strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".dzn") == 0;
}

// The file part of a path: '\' is an ordinary character of a file name here.
const char *file_part(const char *path)
{
    const char *s = strrchr(path, '/');
    return s ? s + 1 : path;
}

bool same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The previous version of a file saved under a new name stays as "LastSave.dzn"
// beside it. The target itself is only replaced once the new file is complete.
void make_backup(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    std::string backup(path, size_t(file_part(path) - path));
    backup += "LastSave.dzn";
    if (same_file(path, backup.c_str()))
        return;
    unlink(backup.c_str());
    if (link(path, backup.c_str()) != 0)
        file_copy_progress(nullptr, path, backup.c_str());
}

} // namespace

void dzn_fill_info(const Document *d, PrruInfo *info)
{
    memset(info, 0, sizeof *info);
    info->width = d->width;
    info->height = d->height;
    info->repeat_width = d->repeat_width;
    info->repeat_height = d->repeat_height;
    info->step_x = d->step_x;
    info->step_y = d->step_y;
    info->pivot_x = d->pivot_x;
    info->pivot_y = d->pivot_y;
    info->colours = d->colours;
    info->x_resolution = d->x_res;
    info->y_resolution = d->y_res;
    info->index_bits = d->index_bits;
    info->marker_variant = d->marker_variant;
    info->repeat_mode = d->repeat_mode;
    info->image_mode = d->image_mode;
    info->mix_mode = d->mix_mode;
}

void dzn_header_from_info(Document *d, const PrruInfo *info)
{
    d->width = info->width;
    d->height = info->height;
    d->repeat_width = info->repeat_width;
    d->repeat_height = info->repeat_height;
    d->step_x = info->step_x;
    d->step_y = info->step_y;
    d->pivot_x = info->pivot_x;
    d->pivot_y = info->pivot_y;
    d->colours = info->colours;
    d->x_res = info->x_resolution;
    d->y_res = info->y_resolution;
    d->index_bits = info->index_bits;
    d->marker_variant = info->marker_variant;
    d->repeat_mode = info->repeat_mode;
    d->image_mode = info->image_mode;
    d->mix_mode = info->mix_mode;
}

namespace {

// A stored segment is its full raw width (2 or 3 bytes a pixel) or run words of
// at most one block; anything else is damage.
bool segment_size_ok(uint16_t size, int w)
{
    return size > 0 && (size == 2 * w || size == 3 * w || (size % 2 == 0 && size <= SEG_RUN_BLOCK));
}

// Segment sizes of tag 10 for the raster the header describes, flags dropped: a
// stored flag would make a block look foreign (never freed) or already journaled.
// 1 read, 0 the file has none (older files), -1 sizes present but damaged.
int read_sizes(PrruFile *f, const Document *d, std::vector<uint16_t> *sizes)
{
    if (f->mode != PRRU_MODE_V2 && f->mode != PRRU_MODE_V12 && f->mode != PRRU_MODE_V14)
        return 0;
    if (!prru_find_tag(f, PRRU_TAG_BLOCK_LENGTHS))
        return 0;
    int spr = (d->width + SEG_PIXELS - 1) / SEG_PIXELS;
    size_t count = size_t(spr) * size_t(d->height);
    errno = PRRU_ERR_FORMAT;
    if (prru_tag_count(f, PRRU_TAG_BLOCK_LENGTHS) < int64_t(count))
        return -1;
    sizes->assign(count, 0);
    if (prru_get_tag(f, PRRU_TAG_BLOCK_LENGTHS, sizes->data(), count * 2) < int64_t(count))
        return -1;
    for (size_t i = 0; i < count; i++) {
        uint16_t &s = (*sizes)[i];
        s &= SEG_SIZE_MASK;
        int c = int(i % size_t(spr));
        int w = c + 1 < spr ? SEG_PIXELS : d->width - SEG_PIXELS * (spr - 1);
        if (!segment_size_ok(s, w)) {
            errno = PRRU_ERR_FORMAT;
            return -1;
        }
    }
    return 1;
}

struct LoadResult {
    int next_row; // first row not read
    int changes;  // values the repair changed
    int err;
};

// Every segment of the new raster from the file: stored blocks as they are
// with sizes, else decoded lines of older files. Stops at the first failure.
LoadResult load_rows(PrruFile *f, const std::vector<uint16_t> *sizes, int repair, bool draw)
{
    Document &d = cur_doc;
    LoadResult res{0, 0, 0};
    int spr = d.segs_per_row;
    bool layered = d.layer_count > 0;
    std::vector<uint32_t> values;
    if (!sizes) {
        values.assign(size_t(spr) * SEG_PIXELS, 0);
        prru_set_masked(f, 0);
    }
    // A row's blocks are read in one go; a row that cannot be read whole is refilled whole.
    std::vector<uint8_t> buf(sizes ? size_t(spr) * PRRU_MAX_BLOCK_BYTES : 0);
    for (int r = 0; r < d.height; r++) {
        if (sizes) {
            const uint16_t *row_sizes = sizes->data() + size_t(r) * size_t(spr);
            if (prru_read_blocks(f, buf.data(), row_sizes, spr) < 0) {
                res.err = errno ? errno : PRRU_ERR_FORMAT;
                return res;
            }
            const uint8_t *p = buf.data();
            for (int c = 0; c < spr; c++) {
                uint16_t size = row_sizes[c];
                RowSegment s = seg_at(r, c);
                auto *block = static_cast<uint8_t *>(malloc_i(size));
                memcpy(block, p, size);
                p += size;
                *s.data = block;
                *s.size_word = size;
                if (layered)
                    layer_register_segment_combos(r, c);
            }
        } else {
            if (prru_read_line(f, r, values.data()) != 0) {
                res.err = errno ? errno : PRRU_ERR_FORMAT;
                return res;
            }
            seg_store_row(r, -1, values.data());
        }
        if (repair)
            for (int c = 0; c < spr; c++)
                res.changes += seg_clear_markers(r, c);
        if (draw) {
            view_render_rect(r, 0, d.width - 1);
            if (!sizes && ui_main_window()) { // a slow old file keeps the window alive
                int x, y;
                for (int guard = 0; guard < 100 && XwPollBusy(nullptr, &x, &y);)
                    guard++;
                XwReleaseInput();
            }
        }
        res.next_row = r + 1;
        doc_loading_row = r + 1;
        ui_progress_step(r);
    }
    return res;
}

// The end of every load of rows: the canvas draws the design whole again, and rows the
// file did not give are index 0.
void end_loading(int next_row)
{
    doc_loading_row = 0;
    if (next_row < cur_doc.height)
        doc_init_rows(next_row, 0);
}

bool inverted_grey_ramp(const Document &d)
{
    if (d.colours != 256 || !d.palette)
        return false;
    for (int i = 0; i < 256; i++) {
        const PaletteEntry &p = d.palette[i];
        if (p.r != 255 - i || p.g != 255 - i || p.b != 255 - i)
            return false;
    }
    return true;
}

// Colourways must hold one entry per layer (layered designs) or per colour:
// later code indexes them so. Short ones are padded with empty entries.
void fit_colourways(Document &d)
{
    int want = d.layer_count > 0 ? d.layer_count : d.colours;
    for (int i = 0; i < d.colourway_count; i++) {
        Colorway &cw = d.colourways[i];
        cw.name[sizeof cw.name - 1] = 0;
        if (cw.count == want)
            continue;
        if (want > INT16_MAX) {
            free(cw.entries);
            cw.entries = nullptr;
            cw.count = 0;
            continue;
        }
        auto *e = static_cast<ColorEntry *>(calloc(size_t(want) + 1, sizeof(ColorEntry)));
        if (!e)
            mem_fatal_error("malloc", long(want * sizeof(ColorEntry)));
        if (cw.entries)
            memcpy(e, cw.entries, size_t(std::min<int>(cw.count, want)) * sizeof(ColorEntry));
        free(cw.entries);
        cw.entries = e;
        cw.count = int16_t(want);
    }
}

// Layer records as the program expects them: names ended, tone counts and opacity in range.
bool check_layers(Document &d)
{
    for (int i = 0; i < d.layer_count; i++) {
        LayerRecord &l = d.layers[i];
        if (l.tones < 1 || l.tones > 256)
            return false;
        l.name[sizeof l.name - 1] = 0;
        l.tone_set[sizeof l.tone_set - 1] = 0;
        l.curve_name[sizeof l.curve_name - 1] = 0;
        // Versions before the record kept text kept the curve file's name as the disk has it
        // (UTF-8); a text reads back as itself, as its letters seldom spell UTF-8.
        snprintf(l.curve_name, sizeof l.curve_name, "%s", sys_text_from_utf8(l.curve_name).c_str());
        l.opacity = int8_t(std::clamp<int>(l.opacity, -100, 100));
        if (!l.name[0]) {
            if (i == 0)
                snprintf(l.name, sizeof l.name, "Fabric");
            else
                snprintf(l.name, sizeof l.name, "Layer %d", i);
        }
        if (l.tone_set[0] == '#')
            memset(l.tone_set, 0, sizeof l.tone_set);
    }
    return true;
}

// Reads the tags of an open file into the freed cur_doc; 0, or -1 with errno.
int read_doc_tags(PrruFile *f)
{
    Document &d = cur_doc;
    free(d.palette);
    d.palette = nullptr;
    int n = prru_read_tag(f, PRRU_TAG_PALETTE, &d.palette);
    if (n < 1) {
        if (n == 0)
            errno = PRRU_ERR_FORMAT;
        return -1;
    }
    d.palette_room = n;
    prru_free_tag(&d.selection, PRRU_TAG_SELECTION, 1);
    if (prru_read_tag(f, PRRU_TAG_SELECTION, &d.selection) < 0)
        return -1;
    n = prru_read_tag(f, PRRU_TAG_ANNOTATIONS, &d.annotations);
    if (n < 0 || n > INT16_MAX)
        return n < 0 ? -1 : (errno = PRRU_ERR_FORMAT, -1);
    d.annotation_count = int16_t(n);
    n = prru_read_tag(f, PRRU_TAG_LAYERS, &d.layers);
    if (n < 0)
        return -1;
    d.layer_count = int16_t(std::min(n, 255));
    if (n > DOC_MAX_LAYERS || !check_layers(d)) {
        errno = PRRU_ERR_FORMAT;
        return -1;
    }
    n = prru_read_tag(f, PRRU_TAG_COLORWAYS, &d.colourways);
    if (n < 0 || n > INT16_MAX)
        return n < 0 ? -1 : (errno = PRRU_ERR_FORMAT, -1);
    d.colourway_count = int16_t(n);
    PrruPoint *outline = nullptr;
    n = prru_read_tag(f, PRRU_TAG_OUTLINE, &outline);
    static_assert(sizeof(PrruPoint) == 2 * sizeof(int32_t));
    d.outline = reinterpret_cast<int32_t *>(outline);
    if (n < 0 || n > INT16_MAX)
        return n < 0 ? -1 : (errno = PRRU_ERR_FORMAT, -1);
    d.outline_count = int16_t(n);
    if (prru_read_tag(f, PRRU_TAG_OUTPUT, &d.output_settings) < 0)
        return -1;
    n = prru_read_tag(f, PRRU_TAG_SEPARATIONS, &d.sep_groups);
    if (n < 0 || n > INT16_MAX)
        return n < 0 ? -1 : (errno = PRRU_ERR_FORMAT, -1);
    d.sep_group_count = int16_t(n);
    if (n > 0) {
        Colorway *cw = nullptr;
        int m = prru_read_tag(f, PRRU_TAG_GROUP_COLORWAYS, &cw);
        if (m < 0 || m > INT16_MAX) {
            prru_free_tag(&cw, PRRU_TAG_GROUP_COLORWAYS, m);
            return m < 0 ? -1 : (errno = PRRU_ERR_FORMAT, -1);
        }
        if (m > 0) {
            prru_free_tag(&d.colourways, PRRU_TAG_COLORWAYS, d.colourway_count);
            d.colourways = cw;
            d.colourway_count = int16_t(m);
        }
    }
    fit_colourways(d);
    if (d.layer_count > 0) {
        size_t bytes = size_t(d.colours) * size_t(d.layer_count);
        d.combo_table = static_cast<uint8_t *>(calloc_m(bytes, 1));
        if (prru_get_tag(f, PRRU_TAG_COMBINATIONS, d.combo_table, bytes) < 0)
            return -1;
    }
    return 0;
}

void report(int err)
{
    errno = err;
    file_error_box(nullptr);
}

enum { MSG_DAMAGED_DESIGN = 920 };

// A design that lost its end (its directory with it) is no foreign file: File recovery
// reads what is left of it.
void report_open_failure(const char *path, int err)
{
    if (err == PRRU_ERR_HEADER) {
        if (PrruFile *f = prru_open_recover(path)) {
            prru_close(f);
            errno = err;
            file_error_box(msg_text(MSG_DAMAGED_DESIGN));
            return;
        }
    }
    report(err);
}

// The raster rebuild tints the markers (variant 2); a reload shows them as the design
// did. Called right after the rebuild, before any row is drawn.
void keep_marker_display(int shown)
{
    Document &d = cur_doc;
    if (shown != 1 || !d.marker_variant)
        return;
    d.marker_variant = 1;
    lut_build_marker_half(0, d.colours);
}

// The tools and the current colour the rebuild reset, back in place.
void restore_tools()
{
    tool_state_restore();
    paint_mode_apply(1);
}

} // namespace

int dzn_write_doc_tags(PrruFile *file, const Document *d)
{
    PrruInfo info;
    dzn_fill_info(d, &info);
    if (prru_write_tag(file, PRRU_TAG_INFO, &info, 1) != 0 ||
        prru_write_tag(file, PRRU_TAG_PALETTE, d->palette, d->colours) != 0 ||
        prru_write_tag(file, PRRU_TAG_SELECTION, d->selection, d->selection ? 1 : 0) != 0 ||
        prru_write_tag(file, PRRU_TAG_ANNOTATIONS, d->annotations, d->annotation_count) != 0 ||
        prru_write_tag(file, PRRU_TAG_LAYERS, d->layers, d->layer_count) != 0)
        return 1;
    if (d->layer_count > 0 && d->combo_table && prru_write_tag(file, PRRU_TAG_COMBINATIONS, d->combo_table, 1) != 0)
        return 1;
    bool groups = d->sep_groups && d->sep_group_count > 0;
    if (groups && prru_write_tag(file, PRRU_TAG_SEPARATIONS, d->sep_groups, d->sep_group_count) != 0)
        return 1;
    int cw_tag = groups ? PRRU_TAG_GROUP_COLORWAYS : PRRU_TAG_COLORWAYS;
    if (prru_write_tag(file, cw_tag, d->colourways, d->colourway_count) != 0)
        return 1;
    return 0;
}

int dzn_save(const char *name, int mode)
{
    // The tags are written from a copy, so that nothing the save touches moves under it.
    Document snap = cur_doc;
    ui_lock(10);
    char path[sizeof cur_doc.path];
    bool save_as = mode == DZN_SAVE_AS;
    if (save_as) {
        snprintf(path, sizeof path, "%s", cur_doc.path);
        int format = 0, option = 0;
        // a design is saved as a design unless the user picks another type (an export)
        if (!file_save_dialog(msg_text(339), path, sizeof path, &format, &option, app_start_folder(), "*.dzn") ||
            !file_confirm_overwrite(path)) {
            ui_lock(11);
            return 1;
        }
        if (!is_dzn_name(path)) {
            doc_export(path, format, option);
            ui_lock(11);
            return 1;
        }
    } else {
        if (!name || !*name || strlen(name) + 5 > sizeof path) {
            ui_lock(11);
            report(name && *name ? ENAMETOOLONG : EINVAL);
            return -1;
        }
        snprintf(path, sizeof path, "%s", name);
        if (!strchr(file_part(path), '.'))
            strcat(path, ".dzn");
    }
    // An undo snapshot is taken on the way of another command: it says what it is for.
    const char *title = msg_text(mode == DZN_SAVE_SNAPSHOT ? MSG_UNDO_SNAPSHOT : MSG_SAVING);
    line_set_mode(LINE_FLUSH);
    if (save_as)
        make_backup(path);

    int err = 0;
    PrruFile *f = prru_open(path, "w");
    if (!f || !cur_doc.rows) {
        err = f ? EINVAL : (errno ? errno : EIO);
    } else if (dzn_write_doc_tags(f, &snap) != 0 ||
               prru_write_tag(f, PRRU_TAG_OUTLINE, snap.outline, snap.outline ? snap.outline_count : 0) != 0 ||
               (snap.output_settings && prru_write_tag(f, PRRU_TAG_OUTPUT, snap.output_settings, 1) != 0)) {
        err = errno ? errno : EIO;
    } else {
        ui_progress(title, -cur_doc.height);
        for (int r = 0; r < cur_doc.height && !err; r++) {
            for (int c = 0; c < cur_doc.segs_per_row; c++) {
                seg_normalise(r, c);
                RowSegment s = seg_at(r, c);
                if (prru_write_block(f, *s.data, *s.size_word & SEG_SIZE_MASK) != 0) {
                    err = errno ? errno : EIO;
                    break;
                }
            }
            ui_progress_step(r);
        }
        ui_progress_end();
    }
    if (f) {
        int rc = prru_close(f); // the file replaces the target only when complete
        if (!err && rc != 0)
            err = errno ? errno : EIO;
    }
    ui_lock(11);
    if (err) {
        report(err);
        return -1;
    }
    if (save_as) {
        memcpy(cur_doc.path, path, sizeof cur_doc.path);
        app_remember_folder(path);
        recent_files_add(path);
    }
    // A snapshot for undo is no save of the user's work.
    if (mode != DZN_SAVE_SNAPSHOT)
        cur_doc.state = DOC_SAVED;
    status_bar_proc(12);
    return 0;
}

void dzn_open(const char *name, int mode, int repair)
{
    ui_lock(10);
    char path[sizeof cur_doc.path];
    if (name && strlen(name) >= sizeof path) {
        report(ENAMETOOLONG);
        ui_lock(11);
        return;
    }
    snprintf(path, sizeof path, "%s", name ? name : "");
    if (mode == DZN_OPEN_DIALOG) {
        snprintf(path, sizeof path, "%s", cur_doc.path);
        if (!file_open_dialog(msg_text(345), path, sizeof path, app_start_folder(), 0)) {
            ui_lock(11);
            return;
        }
    }
    bool reload = mode == DZN_OPEN_RELOAD;
    // Another design replaces this one, whichever way it was named: its objects go with it.
    if (!reload)
        obj_delete_all();
    if (!reload && !is_dzn_name(path)) {
        doc_import(path, 0);
        ui_lock(11);
        return;
    }
    // Recovery also takes a file that lost its end, directory and all.
    PrruFile *f = repair ? prru_open_recover(path) : prru_open(path, "r");
    if (!f) {
        if (repair)
            report(errno);
        else
            report_open_failure(path, errno);
        ui_lock(11);
        return;
    }
    // The header is checked before anything of the open design is given up.
    PrruInfo *info = nullptr;
    int err = 0;
    if (prru_read_tag(f, PRRU_TAG_INFO, &info) < 1) {
        err = errno ? errno : PRRU_ERR_FORMAT;
    } else if (info->colours > PAL_CAPACITY) {
        err = FILE_ERR_COLOURS;
    } else {
        Document probe{};
        dzn_header_from_info(&probe, info);
        probe.layer_count = int16_t(std::min(prru_tag_count(f, PRRU_TAG_LAYERS), 255));
        if (doc_check_header(&probe) != 0)
            err = PRRU_ERR_FORMAT;
    }
    if (err) {
        free(info);
        prru_close(f);
        report(err);
        ui_lock(11);
        return;
    }

    // A reload puts back the design's own name: the snapshot is no document of the user's.
    char doc_path[sizeof cur_doc.path];
    memcpy(doc_path, reload ? cur_doc.path : path, sizeof doc_path);
    doc_path[sizeof doc_path - 1] = 0;
    const int shown = info->marker_variant;
    if (reload)
        tool_state_keep();
    doc_free();
    if (!reload)
        undo_clear_all();
    Document &d = cur_doc;
    dzn_header_from_info(&d, info);
    free(info);
    if (read_doc_tags(f) != 0) {
        err = errno ? errno : PRRU_ERR_FORMAT;
        prru_close(f);
        doc_free();
        report(err);
        ui_lock(11);
        return;
    }
    // A rebuilt directory finds no layers: the palette still shows the combinations.
    if (f->recovered && d.layer_count == 0 && d.image_mode >= MODE_CMY)
        d.image_mode = MODE_INDEXED;
    const char *title = msg_text(MSG_LOADING);
    doc_loading_row = 1;
    if (!reload)
        app_remember_folder(path);
    for (int i = 0; i < d.colours; i++)
        d.palette[i].flag = 0;

    std::vector<uint16_t> sizes;
    int have_sizes = read_sizes(f, &d, &sizes);
    if (doc_new_raster(doc_path, 0) != 0) {
        doc_loading_row = 0;
        prru_close(f);
        doc_free();
        report(PRRU_ERR_FORMAT);
        ui_lock(11);
        return;
    }
    if (reload)
        keep_marker_display(shown);
    LoadResult res{0, 0, 0};
    if (have_sizes < 0)
        res.err = PRRU_ERR_FORMAT; // sizes present but damaged: no row can be trusted
    else {
        ui_progress(title, -d.height);
        res = load_rows(f, have_sizes ? &sizes : nullptr, repair, !have_sizes);
        ui_progress_end();
    }
    if (repair && (res.err || f->recovered)) {
        // What the recovery kept: the rows read, out of the design's.
        char text[200];
        snprintf(text, sizeof text, "%s %d / %d", msg_text(343), res.next_row, d.height);
        alert_box('i', text, msg_text(250), nullptr);
    } else if (res.err) {
        report(res.err);
    }
    if (repair && res.changes > 0) {
        char text[200];
        snprintf(text, sizeof text, "%d %s", res.changes, msg_text(792));
        alert_box('i', text, msg_text(250), nullptr);
    }
    end_loading(res.next_row);
    bool recovered = f->recovered;
    prru_close(f);
    view_refresh(2);
    if (d.image_mode == MODE_GREY && !inverted_grey_ramp(d)) {
        cw_delete_all();
        doc_to_grey();
    }
    if (reload)
        restore_tools();
    view_redraw_all();
    if (!reload)
        recent_files_add(path);
    status_bar_proc(12);
    ui_lock(11);
    // A design read short or recovered, or a reload for undo, still has to be saved by the user.
    d.state = reload || recovered || res.next_row < d.height ? DOC_MODIFIED : DOC_SAVED;
}

void dzn_reload_pixels(const char *name, int restore, const char *title)
{
    PrruFile *f = name ? prru_open(name, "r") : nullptr;
    if (!f) {
        report(name ? errno : EINVAL);
        return;
    }
    Document &d = cur_doc;
    PrruInfo *info = nullptr;
    PrruPoint *outline = nullptr;
    int err = 0, outline_count = 0;
    Document probe = d;
    std::vector<uint16_t> sizes;
    if (prru_read_tag(f, PRRU_TAG_INFO, &info) < 1) {
        err = errno ? errno : PRRU_ERR_FORMAT;
    } else {
        if (info->x_resolution < 1.0)
            info->x_resolution = 10.0;
        dzn_header_from_info(&probe, info);
        // The raster is only replaced when the file can give every segment's size.
        if (doc_check_header(&probe) != 0 || probe.colours < 1)
            err = PRRU_ERR_FORMAT;
        else if (read_sizes(f, &probe, &sizes) != 1)
            err = PRRU_ERR_FORMAT;
        // The rewrite's outline (moved with its pixels); a rewrite that writes none keeps the design's.
        else if ((outline_count = prru_read_tag(f, PRRU_TAG_OUTLINE, &outline)) < 0 || outline_count > INT16_MAX)
            err = PRRU_ERR_FORMAT;
    }
    if (err) {
        free(info);
        free(outline);
        prru_close(f);
        report(err);
        return;
    }
    view_refresh(0);
    tool_state_keep();
    const int shown = d.marker_variant;
    dzn_header_from_info(&d, info);
    free(info);
    if (outline_count > 0) {
        free(d.outline);
        d.outline = reinterpret_cast<int32_t *>(outline);
        d.outline_count = int16_t(outline_count);
    } else {
        free(outline);
    }
    char doc_path[sizeof d.path];
    memcpy(doc_path, d.path, sizeof doc_path);
    doc_path[sizeof doc_path - 1] = 0;
    if (doc_new_raster(doc_path, 0) != 0) {
        prru_close(f);
        report(PRRU_ERR_FORMAT);
        return;
    }
    keep_marker_display(shown);
    ui_progress(title ? title : "", -cur_doc.height);
    LoadResult res = load_rows(f, &sizes, 0, true);
    ui_progress_end();
    end_loading(res.next_row);
    if (res.err)
        report(res.err);
    prru_close(f);
    if (d.repeat_mode == 2)
        view_refresh(2);
    view_redraw_all();
    d.state = DOC_MODIFIED;
    if (restore) {
        restore_tools();
        palwin_proc(5);
    }
}
