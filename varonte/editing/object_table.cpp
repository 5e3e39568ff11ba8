// The floating object table: selecting, copying, deleting, hiding, reloading and
// saving objects, and their colour flags.
#include "varonte/editing/object.h"
#include "libs/base/msg.h"
#include "libs/base/prru.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/file.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/editing/object_ui.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/command.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/object_place.h"
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Holds the floating objects as whole document records in a fixed array, with the first obj_count
// slots in use and obj_current naming the selected one, or -1 for the design itself. Editing
// functions check the selection or index first, change the record, then ask the view, panels and
// tray to redraw. A record owns its heap blocks and, while keeps_file is 0, the file at its path
// too. Plain assignment therefore moves a record, while duplicating one needs deep_copy_owned and
// a file of its own. obj_free ends that ownership but leaves the counters to its callers.
Document obj_table[OBJ_MAX + 1];
int obj_count;
int obj_current = -1;
// Index obj_restore leaves here before it starts the object tool, in place of selecting the object
// itself; -1 means none.
int obj_pending = -1;

namespace {

enum {
    MSG_TABLE_FULL = 957,
    MSG_DUPLICATE = 246,
    MSG_COPY = 340,
    CMD_OBJECT_TOOL = 181,
};

void blit_canvas() { view_blit(0, 0, INT_MAX, INT_MAX); }

// The copy is shallow: pointers inside the elements still lead to the source's blocks, so callers
// duplicate nested arrays themselves. A null or empty source gives null, which lets optional
// blocks pass through without a test.
template <class T> T *dup_block(const T *src, size_t count)
{
    if (!src || count == 0)
        return nullptr;
    auto *p = static_cast<T *>(malloc(count * sizeof(T)));
    // The memcpy follows without another check, so this relies on mem_fatal_error not returning.
    if (!p)
        mem_fatal_error("malloc", long(count * sizeof(T)));
    memcpy(p, src, count * sizeof(T));
    return p;
}

// One slot for each value a pixel can take, marker bit included: 9 index bits give 512 slots. The
// clamp keeps the shift in range for a bad header.
size_t colour_slots(const Document &d) { return size_t(1) << std::clamp<int>(d.index_bits, 1, 25); }

// Gives the copy its own blocks of everything the record owns.
void deep_copy_owned(Document &d)
{
    // The record must already be a plain copy of its source: every pointer read here still belongs
    // to the source and is replaced by a fresh block.
    ObjectFields &o = d.obj;
    o.transparent = dup_block(o.transparent, colour_slots(d));
    o.display = dup_block(o.display, size_t(std::max(d.colours, 0)));
    o.thumbnail = dup_block(o.thumbnail, size_t(OBJ_THUMB) * OBJ_THUMB);
    if (o.map_lists) {
        uint32_t **lists = dup_block(o.map_lists, size_t(o.map_list_count));
        // The outer array was copied with the source's list pointers, so each list is replaced in
        // turn. Colours without a list stay null.
        for (int i = 0; i < o.map_list_count; i++)
            lists[i] = dup_block(lists[i], size_t(OBJ_MAP_PAIRS) * 2);
        o.map_lists = lists;
    }
    // The palette may have more room than colours in use; the larger number is copied so that the
    // copy's palette_room remains true.
    d.palette = dup_block(d.palette, size_t(std::max(d.palette_room, d.colours)));
    // An outline point is two integers, so 5 points need 10.
    d.outline = dup_block(d.outline, size_t(std::max<int>(d.outline_count, 0)) * 2);
    d.annotations = dup_block(d.annotations, size_t(std::max<int>(d.annotation_count, 0)));
    // The layer array has one element more than layer_count, and it is copied even when the count
    // is 0.
    d.layers = dup_block(d.layers, size_t(std::max<int>(d.layer_count, 0)) + 1);
    if (d.combo_table) {
        size_t bytes = size_t(std::max(d.colours, 0)) * size_t(std::max<int>(d.layer_count, 0));
        // This block comes from malloc_m because obj_free releases it with free_m. The minimum of
        // one byte keeps an empty table's pointer from depending on a zero-size request.
        auto *t = static_cast<uint8_t *>(malloc_m(std::max<size_t>(bytes, 1)));
        memcpy(t, d.combo_table, bytes);
        d.combo_table = t;
    }
    if (d.colourways) {
        Colorway *cw = dup_block(d.colourways, size_t(d.colourway_count));
        for (int k = 0; k < d.colourway_count; k++)
            cw[k].entries = dup_block(cw[k].entries, size_t(std::max<int>(cw[k].count, 0)));
        d.colourways = cw;
    }
    if (d.sep_groups) {
        SeparationGroup *g = dup_block(d.sep_groups, size_t(d.sep_group_count));
        for (int k = 0; k < d.sep_group_count; k++)
            g[k].indices = dup_block(g[k].indices, size_t(std::max(g[k].count, 0)));
        d.sep_groups = g;
    }
    // The row block is dropped, not copied. Sharing the pointer would make obj_free release it
    // once for each record.
    d.obj_rows = nullptr;
}

void refresh_after_change()
{
    lut_redraw(0);
    obj_draw_outlines();
}

} // namespace

// With no valid selection this answers the design's record, so the result is never null.
Document *obj_current_header() { return obj_current >= 0 && obj_current < obj_count ? &obj_table[obj_current] : &cur_doc; }

// A full table gives the spare last slot, index OBJ_MAX, which lies outside the counted objects.
// Callers that mean to add an object ask obj_table_has_room first.
Document *obj_new_slot() { return &obj_table[std::min(obj_count, int(OBJ_MAX))]; }

int obj_table_has_room()
{
    if (obj_count < OBJ_MAX)
        return 1;
    alert_box('e', msg_text(MSG_TABLE_FULL), msg_text(251), nullptr);
    return 0;
}

const char *obj_current_file_name()
{
    // An object on a temporary file has no name worth showing, so it answers an empty string.
    if (obj_current < 0 || obj_current >= obj_count || !obj_table[obj_current].obj.keeps_file)
        return "";
    const char *path = obj_table[obj_current].path;
    // The backslash is tried only when the path has no slash. The result points into the record's
    // own path and changes with it.
    const char *s = strrchr(path, '/');
    if (!s)
        s = strrchr(path, '\\');
    return s ? s + 1 : path;
}

int obj_is_hidden(int i) { return i >= 0 && i < obj_count && obj_table[i].obj.hidden ? 1 : 0; }

// Passing -1 selects the design. Choosing what is already selected does nothing, so a caller that
// needs the full redraw must change obj_current first, as obj_delete does.
void obj_select(int i)
{
    if (i == obj_current || i < -1 || i >= obj_count)
        return;
    // Must be read before obj_current changes: the toolbar is shown only on the way from the
    // design to an object, not between two objects.
    const bool from_design = obj_current < 0;
    view_recolor_visible();
    blit_canvas();
    obj_current = i;
    obj_colour_panel(5);
    toolbar_update(0);
    // The other visible objects are drawn into the view here. The new current one is left out
    // because it appears through its preview further down.
    for (int k = 0; k < obj_count; k++)
        if (k != i && !obj_table[k].obj.hidden)
            obj_draw(k);
    overlay_stack(OVERLAY_RESTORE);
    lut_redraw(0);
    if (i < 0) {
        obj_toolbar_show(0);
        brush_panel_set_units(0);
    } else {
        if (from_design)
            obj_toolbar_show(1);
        obj_menu_update();
        obj_load_preview();
        brush_panel_set_units(1);
        const Document &d = obj_table[i];
        obj_draw_preview(d.obj.pos_x, d.obj.pos_y);
        obj_show_preview(0);
    }
    obj_draw_outlines();
}

void obj_duplicate(int select)
{
    if (obj_current < 0 || obj_current >= obj_count || !obj_table_has_room())
        return;
    const Document &src = obj_table[obj_current];
    std::string name = sys_temp_name("area");
    // The duplicate needs its own file, since a shared temporary file would vanish when either
    // object is freed.
    if (name.empty() || file_copy_progress(msg_text(MSG_DUPLICATE), src.path, name.c_str()) != 0) {
        // unlink can overwrite errno, so the cause of the failed copy is kept for the error box.
        int err = errno;
        if (!name.empty())
            unlink(name.c_str());
        errno = err;
        file_error_box(nullptr);
        return;
    }
    Document &d = obj_table[obj_count];
    // For the moment both records point at the same blocks; deep_copy_owned below must run before
    // either one is freed or edited.
    d = src;
    snprintf(d.path, sizeof d.path, "%s", name.c_str());
    int shift = 30 * std::max(view_zoom_in_factor(), 1);
    d.obj.pos_x += shift;
    d.obj.pos_y += shift;
    // The copied file is temporary even if the source's was a saved one, so obj_free may delete
    // it.
    d.obj.keeps_file = 0;
    deep_copy_owned(d);
    if (select) {
        blit_canvas();
        // The count goes up first because obj_select refuses an index at or beyond obj_count.
        obj_count++;
        obj_select(obj_count - 1);
    } else {
        obj_count++;
    }
}

// Releases one record's blocks and its temporary file, then empties the slot. It neither closes
// the gap nor changes obj_count or obj_current. The spare slot OBJ_MAX is accepted too.
void obj_free(int i)
{
    if (i < 0 || i > OBJ_MAX)
        return;
    Document &d = obj_table[i];
    ObjectFields &o = d.obj;
    free(o.transparent);
    free(o.display);
    free(o.thumbnail);
    if (o.map_lists) {
        for (int k = 0; k < o.map_list_count; k++)
            free(o.map_lists[k]);
        free(o.map_lists);
    }
    prru_free_tag(&d.annotations, PRRU_TAG_ANNOTATIONS, d.annotation_count);
    prru_free_tag(&d.palette, PRRU_TAG_PALETTE, d.colours);
    prru_free_tag(&d.layers, PRRU_TAG_LAYERS, d.layer_count);
    prru_free_tag(&d.colourways, PRRU_TAG_COLORWAYS, d.colourway_count);
    prru_free_tag(&d.sep_groups, PRRU_TAG_SEPARATIONS, d.sep_group_count);
    free(d.outline);
    free(d.obj_rows);
    if (d.combo_table)
        free_m(d.combo_table);
    // A saved file belongs to the user and stays on disk; only a temporary one is removed.
    if (!o.keeps_file && d.path[0])
        unlink(d.path);
    // Clearing the record leaves no pointer to the released blocks in the table.
    d = Document{};
}

void obj_delete(int all)
{
    if (obj_count == 0)
        return;
    blit_canvas();
    if (all) {
        for (int k = 0; k < obj_count; k++)
            obj_free(k);
        obj_count = 0;
        obj_current = -1;
    } else {
        if (obj_current < 0 || obj_current >= obj_count)
            return;
        int gone = obj_current;
        obj_free(gone);
        lut_redraw(1);
        // The freed record still sits in its slot until the move below, so drawing has to skip it.
        for (int k = 0; k < obj_count; k++)
            if (k != gone && !obj_table[k].obj.hidden)
                obj_draw(k);
        overlay_stack(OVERLAY_RESTORE);
        // Assignment hands each record's blocks to the slot before it. With 4 objects and number 1
        // deleted, 2 moves to 1 and 3 to 2.
        for (int k = gone; k + 1 < obj_count; k++)
            obj_table[k] = obj_table[k + 1];
        // The last slot still holds the same pointers as the one before it, so it is cleared
        // without freeing.
        obj_table[obj_count - 1] = Document{};
        obj_count--;
        obj_current = -1;
    }
    // The last object in the table is selected next, or the design when that object is hidden or
    // the table is empty.
    int next = obj_count > 0 && obj_table[obj_count - 1].obj.hidden ? -1 : obj_count - 1;
    obj_current = -2; // the selection runs even when next is -1
    obj_select(next);
    obj_current = next;
    obj_tray_window(5);
    if (obj_count > 0) {
        refresh_after_change();
    } else {
        obj_current = -1;
        command_set(0, 1);
    }
    obj_colour_panel(obj_count > 0 ? 5 : 4);
}

// Unlike obj_delete, this selects nothing and does not redraw the canvas; it also forgets a
// pending restore.
void obj_delete_all()
{
    if (obj_count == 0)
        return;
    for (int k = 0; k < obj_count; k++)
        obj_free(k);
    obj_count = 0;
    obj_current = -1;
    obj_pending = -1;
    obj_tray_window(5);
    obj_colour_panel(4);
}

// Thumbnail of an object: f = max(h, w) / 88, centred, nearest sample, transparent colours
// left grey. 0, or -1 when the file cannot be read (the picture stays grey).
int obj_make_thumbnail(const Document &d, uint32_t *thumb)
{
    std::fill(thumb, thumb + OBJ_THUMB * OBJ_THUMB, 0x808080u);
    if (d.width <= 0 || d.height <= 0)
        return 0;
    const double side = OBJ_THUMB;
    // An object 880 wide and 440 high gives f = 10, so 88 columns by 44 rows, placed 22 rows down.
    // A smaller object is enlarged, as f falls below 1.
    double f = std::max(d.height / side, d.width / side);
    int rows = int(d.height / f), cols = int(d.width / f);
    // A very thin object can round to no pixels: 1 by 1000 gives f of about 11.4 and 0 columns.
    // The plain grey picture then counts as success.
    if (rows <= 0 || cols <= 0)
        return 0;
    rows = std::min(rows, int(OBJ_THUMB));
    cols = std::min(cols, int(OBJ_THUMB));
    PrruFile *file = prru_open(d.path, "r");
    if (!file)
        return -1;
    prru_set_masked(file, 0);
    std::vector<uint32_t> line(size_t(d.width) + PRRU_BLOCK_PIXELS);
    int x0 = (OBJ_THUMB - cols) / 2, y0 = (OBJ_THUMB - rows) / 2, rc = 0;
    size_t slots = colour_slots(d);
    for (int r = 0; r < rows && rc == 0; r++) {
        int sy = std::min(int(r * f), d.height - 1);
        // After a failed read the rows already drawn stay and the rest keeps the grey.
        if (prru_read_line(file, sy, line.data()) != 0) {
            rc = -1;
            break;
        }
        for (int c = 0; c < cols; c++) {
            uint32_t v = line[size_t(std::min(int(c * f), d.width - 1))];
            // The flag is looked up with the whole value, marker bit included, because the table
            // has a slot for both forms.
            if (v < slots && d.obj.transparent && d.obj.transparent[v])
                continue;
            // Drops the top index bit to get the colour number: with 512 slots the mask is 255, so
            // 300 becomes 44. Numbers without a display colour are drawn black.
            uint32_t k = v & uint32_t(slots / 2 - 1);
            uint32_t rgb = d.obj.display && k < uint32_t(std::max(d.colours, 0)) ? d.obj.display[k] : 0;
            thumb[size_t(y0 + r) * OBJ_THUMB + size_t(x0 + c)] = rgb;
        }
    }
    prru_close(file);
    return rc;
}

void obj_hide(int i)
{
    // Refusing an object that is already hidden also keeps its existing thumbnail from being
    // overwritten and lost.
    if (i < 0 || i >= obj_count || obj_table[i].obj.hidden)
        return;
    Document &d = obj_table[i];
    blit_canvas();
    d.obj.hidden = 1;
    d.obj.thumbnail = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * OBJ_THUMB * OBJ_THUMB));
    if (!d.obj.thumbnail)
        mem_fatal_error("malloc", long(sizeof(uint32_t) * OBJ_THUMB * OBJ_THUMB));
    // The result is ignored on purpose of the grey fill: an unreadable file still leaves a valid
    // picture for the tray.
    obj_make_thumbnail(d, d.obj.thumbnail);
    obj_tray_window(3);
    obj_draw_outlines();
}

void obj_hide_all()
{
    for (int i = 0; i < obj_count; i++)
        obj_hide(i);
}

int obj_keeps_floating(int command) { return command == 177 || command == 178 || command == 136; }

// Brings a hidden object back, moving it if it would lie out of reach, and makes it current either
// directly or by starting the object tool.
void obj_restore(int i)
{
    if (i < 0 || i >= obj_count || !obj_table[i].obj.hidden)
        return;
    Document &d = obj_table[i];
    blit_canvas();
    free(d.obj.thumbnail);
    d.obj.thumbnail = nullptr;
    d.obj.hidden = 0;
    if (cur_doc.repeat_mode) {
        view_repeat_wrap(&d.obj.pos_x, &d.obj.pos_y);
    } else {
        int x0, y0, x1, y1;
        view_visible_image_rect(&x0, &y0, &x1, &y1);
        // With width 200, a position of -300 ends left of 0 and becomes 0; a position of 1000
        // beyond a visible edge of 800 becomes 600. The 64-bit sum cannot overflow.
        if (int64_t(d.obj.pos_x) + d.width < 0)
            d.obj.pos_x = 0;
        else if (d.obj.pos_x > x1)
            d.obj.pos_x = x1 - d.width;
        if (int64_t(d.obj.pos_y) + d.height < 0)
            d.obj.pos_y = 0;
        else if (d.obj.pos_y > y1)
            d.obj.pos_y = y1 - d.height;
    }
    if (command_get() == CMD_OBJECT_TOOL) {
        obj_select(i);
    } else {
        // Stored before command_set so that the index is in place when the tool starts.
        obj_pending = i;
        command_set(CMD_OBJECT_TOOL, 0);
    }
    obj_tray_window(5);
}

// Points the current object at another file and takes over that file's size and outline. The
// record stays as it was if the file cannot be opened or lacks a usable info tag. A non-zero keeps
// marks the file as one obj_free must not delete.
int obj_reload_header(const char *path, int keeps)
{
    if (obj_current < 0 || obj_current >= obj_count)
        return -1;
    Document &d = obj_table[obj_current];
    PrruFile *file = prru_open(path, "r");
    if (!file) {
        file_error_box(nullptr);
        return -1;
    }
    PrruInfo *info = nullptr;
    if (prru_read_tag(file, PRRU_TAG_INFO, &info) < 1 || info->width <= 0 || info->height <= 0) {
        // A tag that reads well but has a zero or negative size sets no error number, so a format
        // error stands in.
        if (!errno)
            errno = PRRU_ERR_FORMAT;
        int err = errno;
        free(info);
        prru_close(file);
        errno = err;
        file_error_box(nullptr);
        return -1;
    }
    PrruPoint *outline = nullptr;
    int n = prru_read_tag(file, PRRU_TAG_OUTLINE, &outline);
    prru_close(file);
    blit_canvas();
    // The new width and height must be in the record before the fallback outline below uses them.
    dzn_header_from_info(&d, info);
    free(info);
    free(d.outline);
    // An outline needs 3 points to enclose an area, and its count must fit 16 bits. An accepted
    // block passes to the record; otherwise it is freed.
    if (n >= 3 && n <= INT16_MAX) {
        d.outline = reinterpret_cast<int32_t *>(outline);
        d.outline_count = int16_t(n);
    } else {
        free(outline);
        // The whole rectangle as a closed outline of 5 points, the first repeated at the end.
        const int32_t box[10] = {0, 0, d.width, 0, d.width, d.height, 0, d.height, 0, 0};
        d.outline = dup_block(box, 10);
        d.outline_count = 5;
    }
    // The old temporary file goes before its path is overwritten, unless the new path is the same.
    if (!d.obj.keeps_file && strcmp(d.path, path) != 0)
        unlink(d.path);
    snprintf(d.path, sizeof d.path, "%s", path);
    d.obj.keeps_file = uint8_t(keeps ? 1 : 0);
    obj_load_preview();
    lut_redraw(0);
    obj_draw_preview(d.obj.pos_x, d.obj.pos_y);
    obj_show_preview(0);
    return 0;
}

int obj_copy_file(Document *object, const char *path)
{
    ui_progress(msg_text(MSG_COPY), object->height);
    int failed = 0;
    PrruFile *in = prru_open(object->path, "r");
    // The target is opened only once the source is open, so a missing source does not touch it.
    PrruFile *out = in ? prru_open(path, "w") : nullptr;
    if (!in || !out) {
        failed = 1;
    } else if (dzn_write_doc_tags(out, object) != 0 ||
               (object->outline_count > 0 &&
                prru_write_tag(out, PRRU_TAG_OUTLINE, object->outline, object->outline_count) != 0)) {
        failed = 1;
    } else {
        std::vector<uint8_t> packed(in->line_buffer_size + 16);
        for (int y = 0; y < object->height; y++) {
            // Lines are copied in packed form, without decoding the pixels.
            int len = prru_read_line_packed(in, y, packed.data());
            if (len < 0 || prru_write_line_packed(out, packed.data(), len) != 0) {
                failed = 1;
                break;
            }
            if (ui_progress_step(y + 1)) {
                errno = FILE_ERR_REPORTED;
                failed = 1;
                break;
            }
        }
    }
    // The closes below can change errno, so the first cause is kept.
    int err = errno;
    if (out) {
        if (failed) {
            out->failed = 1;
            // This close result is ignored because the failure is already known. On the other
            // branch a failing close turns the copy into a failure.
            prru_close(out);
        } else if (prru_close(out) != 0) {
            err = errno;
            failed = 1;
        }
    }
    if (in)
        prru_close(in);
    ui_progress_end();
    if (failed) {
        errno = err;
        file_error_box(nullptr);
    }
    return failed;
}

int obj_save_as_path(const char *path)
{
    if (obj_current < 0 || obj_current >= obj_count)
        return 1;
    Document &d = obj_table[obj_current];
    struct stat a, b;
    // Device and inode are compared instead of names, so another spelling or a link to the same
    // file is recognised.
    if (stat(path, &b) == 0) {
        // Saving onto the object's own file needs no work if it is a saved one, and is refused if
        // it is temporary.
        if (stat(d.path, &a) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
            return d.obj.keeps_file ? 0 : 1;
        for (int k = 0; k < obj_count; k++)
            if (k != obj_current && stat(obj_table[k].path, &a) == 0 && a.st_dev == b.st_dev &&
                a.st_ino == b.st_ino) {
                // Writing here would destroy the pixels another floating object still reads from
                // this file.
                errno = EBUSY;
                file_error_box(nullptr);
                return 1;
            }
    }
    if (obj_copy_file(&d, path) != 0)
        return 1;
    // An object that already has a saved file keeps it, and the new path is just a further copy.
    if (!d.obj.keeps_file) {
        // The record owns the saved file from now on; its temporary file goes.
        d.obj.keeps_file = 1;
        unlink(d.path);
        snprintf(d.path, sizeof d.path, "%s", path);
    }
    return 0;
}

int obj_colour_is_empty(const Document *object, int colour)
{
    int layers = object->layer_count;
    if (layers <= 0 || !object->combo_table || colour < 0 || colour >= object->colours)
        return 0;
    // The table holds one row of layer_count bytes per colour.
    const uint8_t *row = object->combo_table + size_t(colour) * size_t(layers);
    if (row[0] != 0)
        return 1;
    // One layer that is switched on and has a non-zero byte makes the colour visible. For the row
    // 0, 0, 1, 0 this depends on layer 2 alone; with it off, the flag of entry 0 decides.
    for (int l = 1; l < layers && l < 65; l++)
        if (!object->obj.layer_off[l] && row[l] != 0)
            return 0;
    return object->obj.layer_off[0];
}

void obj_recompute_colours()
{
    if (obj_current < 0 || obj_current >= obj_count)
        return;
    Document &d = obj_table[obj_current];
    // Only slots below the colour count are recomputed; higher ones, such as values with the
    // marker bit, keep their flags.
    if (d.obj.transparent)
        for (int c = 0; c < d.colours; c++)
            d.obj.transparent[c] = uint8_t(obj_colour_is_empty(&d, c));
    obj_compute_layer_rgb(&d);
}

void obj_set_colour_flag(int index, int how)
{
    if (obj_current < 0 || obj_current >= obj_count)
        return;
    Document &d = obj_table[obj_current];
    if (!d.obj.transparent || index < 0 || size_t(index) >= colour_slots(d))
        return;
    uint8_t &t = d.obj.transparent[index];
    // 0 clears the flag, 1 sets it and 7 flips it; other values leave it alone.
    t = how == 0 ? 0 : how == 1 ? 1 : how == 7 ? uint8_t(!t) : t;
}

void obj_toggle_colour_group(int grey)
{
    if (obj_current < 0 || obj_current >= obj_count)
        return;
    Document &d = obj_table[obj_current];
    if (!d.obj.transparent || !d.palette)
        return;
    // Each match is flipped on its own, so flags 1 and 0 become 0 and 1. Only the red part of the
    // palette entry is compared.
    for (int c = 0; c < d.colours; c++)
        if (d.palette[c].r == grey)
            d.obj.transparent[c] = uint8_t(!d.obj.transparent[c]);
}

void obj_toggle_grey_of(int colour)
{
    if (obj_current < 0 || obj_current >= obj_count)
        return;
    const Document &d = obj_table[obj_current];
    if (d.palette && colour >= 0 && colour < d.colours)
        obj_toggle_colour_group(d.palette[colour].r);
}

void obj_move_to_pivot()
{
    if (obj_current < 0 || obj_current >= obj_count)
        return;
    const Document &d = obj_table[obj_current];
    blit_canvas();
    // Puts the object's pivot on the design's: pivots at 500, 400 and 100, 50 give the position
    // 400, 350.
    obj_move_to(cur_doc.pivot_x - d.pivot_x, cur_doc.pivot_y - d.pivot_y);
    obj_show_preview(0);
    obj_draw_outlines();
}
