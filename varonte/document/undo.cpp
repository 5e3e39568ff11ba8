#include "varonte/document/undo.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/editing/object.h"
#include "varonte/shell/app.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "libs/base/bytes.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

UndoEntry undo_stacks[2][UNDO_SLOTS];
uint8_t undo_counts[2];
ssize_t (*undo_write)(int fd, const void *buf, size_t n) = ::write;

namespace {

enum { MSG_HISTORY_ENDED = 840 };

int journal_fd = -1; // the open segment step's journal
// The palette before a colour appended for the next segment step (-1: none).
int ahead_colours = -1;
int ahead_bits;
// Segments marked journaled in the open step: only they need their mark cleared.
std::vector<std::pair<int, int>> marked;

// The files of every step go at exit too, however the program ends its run.
void remove_files_at_exit()
{
    for (auto &stack : undo_stacks)
        for (UndoEntry &e : stack)
            if (!e.path.empty())
                unlink(e.path.c_str());
}

void watch_exit()
{
    static const bool registered = atexit(remove_files_at_exit) == 0;
    (void)registered;
}

void reset_entry(UndoEntry &e)
{
    free(e.palette);
    e.kind = UNDO_NONE;
    e.journaled = 0;
    e.path.clear();
    e.palette = nullptr;
    e.palette_count = 0;
    e.colours_at = 0;
    e.bits_at = 0;
    e.raster = 0;
    e.doc_path.clear();
}

UndoEntry &open_slot() { return undo_stacks[UNDO_STACK][undo_counts[UNDO_STACK]]; }

bool step_open() { return journal_fd >= 0 && open_slot().kind == UNDO_SEGMENTS; }

// Temporary files of the folder only this user can enter; never through a planted link.
int open_new(const std::string &path)
{
    return path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
}

int open_read(const std::string &path)
{
    return path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

bool write_all(int fd, const void *data, size_t n)
{
    const auto *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        ssize_t w = undo_write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool read_all(int fd, void *data, size_t n)
{
    auto *p = static_cast<uint8_t *>(data);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool write_record(int fd, int row, int column, uint8_t format, const uint8_t *data, size_t size)
{
    uint8_t buf[UNDO_RECORD_HEADER + 4 * SEG_PIXELS + 16];
    if (size > 4 * SEG_PIXELS || (size && !data))
        return false;
    put_u32le(buf, uint32_t(row));
    put_u32le(buf + 4, uint32_t(column & 0xFF) | uint32_t(format >> 3) << 8 | uint32_t(format & 1) << 14 |
                           uint32_t(size) << 16);
    if (size)
        memcpy(buf + UNDO_RECORD_HEADER, data, size);
    return write_all(fd, buf, UNDO_RECORD_HEADER + size);
}

void remove_entry(int stack, int index)
{
    UndoEntry &e = undo_stacks[stack][index];
    if (e.kind == UNDO_SEGMENTS || e.kind == UNDO_DOCUMENT || e.kind == UNDO_COMBOS)
        if (!e.path.empty())
            unlink(e.path.c_str());
    reset_entry(e);
    // Entries above move down, the open step at the count among them.
    for (int i = index; i + 1 < UNDO_SLOTS; i++)
        std::swap(undo_stacks[stack][i], undo_stacks[stack][i + 1]);
    if (undo_counts[stack] > 0)
        undo_counts[stack]--;
}

void clear_stack(int stack)
{
    while (undo_counts[stack] > 0)
        remove_entry(stack, 0);
}

void clear_marks()
{
    Document &d = cur_doc;
    for (auto [r, c] : marked)
        if (d.size_rows && r < d.height && c < d.segs_per_row)
            d.size_rows[r][c] &= uint16_t(~SEG_JOURNALED);
    marked.clear();
}

// The open step is given up: its journal goes, editing goes on without undo.
void abandon_step()
{
    if (journal_fd >= 0)
        close(journal_fd);
    journal_fd = -1;
    UndoEntry &e = open_slot();
    if (!e.path.empty())
        unlink(e.path.c_str());
    reset_entry(e);
    clear_marks();
}

// Appends a record to the open journal; on a full disk the oldest steps are
// given up one by one to make room. false when nothing older was left.
bool journal_record(int row, int column, uint8_t format, const uint8_t *data, size_t size)
{
    off_t at = lseek(journal_fd, 0, SEEK_CUR);
    while (!write_record(journal_fd, row, column, format, data, size)) {
        if (undo_counts[UNDO_STACK] == 0 || at < 0) {
            abandon_step();
            return false;
        }
        undo_drop_oldest(UNDO_STACK);
        if (lseek(journal_fd, at, SEEK_SET) != at || ftruncate(journal_fd, at) != 0) {
            abandon_step();
            return false;
        }
    }
    return true;
}

uint8_t format_of(const RowSegment &s)
{
    return s.format ? *s.format : seg_format_byte(cur_doc.index_bits, cur_doc.marker_variant);
}

// Replays a journal onto the design: each record's segment goes to `out` as it
// is now (when out is open), then takes the journaled bytes. Records that do
// not name a segment of this design stop the replay. The count of records written to out.
uint32_t replay(int in, int &out, bool adopt)
{
    Document &d = cur_doc;
    uint32_t written = 0;
    uint8_t head[UNDO_RECORD_HEADER];
    while (d.rows && read_all(in, head, sizeof head)) {
        uint32_t row = get_u32le(head), w2 = get_u32le(head + 4);
        int column = int(w2 & 0xFF), bits = int((w2 >> 8) & 0x1F), variant = int((w2 >> 14) & 1);
        size_t size = (w2 >> 16) & SEG_SIZE_MASK;
        if (row >= uint32_t(d.height) || column >= d.segs_per_row || size == 0 || size > 4 * SEG_PIXELS ||
            bits < SEG_MIN_BITS || bits > SEG_MAX_BITS)
            break;
        auto *block = static_cast<uint8_t *>(malloc_i(size));
        if (!read_all(in, block, size)) {
            free_i(block);
            break;
        }
        RowSegment s = seg_at(int(row), column);
        if (out >= 0) {
            if (write_record(out, int(row), column, format_of(s), *s.data, *s.size_word & SEG_SIZE_MASK)) {
                written++;
            } else {
                close(out);
                out = -2; // the counterpart could not be kept
            }
        }
        if (!(*s.size_word & SEG_FOREIGN))
            free_i(*s.data);
        *s.data = block;
        *s.size_word = uint16_t((*s.size_word & (SEG_JOURNALED | SEG_FLAG_15)) | size);
        if (s.format)
            *s.format = seg_format_byte(bits, variant);
        if (adopt)
            line_cache_adopt(int(row), column);
    }
    return written;
}

size_t combo_bytes()
{
    const Document &d = cur_doc;
    return d.combo_table && d.layer_count > 0 ? size_t(std::max(d.colours, 0)) * size_t(d.layer_count) : 0;
}

// The combination table into a new temporary file of the kind; "" when it could not be written.
std::string save_combos(const char *kind)
{
    std::string path = sys_temp_name(kind);
    int fd = open_new(path);
    bool ok = fd >= 0 && write_all(fd, cur_doc.combo_table, combo_bytes());
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (!ok) {
        if (!path.empty())
            unlink(path.c_str());
        return "";
    }
    return path;
}

void load_combos(const std::string &path)
{
    int fd = open_read(path);
    if (fd < 0)
        return;
    size_t n = combo_bytes();
    if (n)
        (void)!read(fd, cur_doc.combo_table, n);
    close(fd);
}

// Undoing a step that noted its palette: the redo entry keeps the colours it appended and
// the palette's size after it; the palette goes back to the size the step began from.
void keep_appended(const UndoEntry &e, UndoEntry &re)
{
    const Document &d = cur_doc;
    re.colours_at = d.colours;
    re.bits_at = d.index_bits;
    int n = d.colours - e.colours_at;
    if (n <= 0 || !d.palette)
        return;
    re.palette = static_cast<PaletteEntry *>(malloc(size_t(n) * sizeof(PaletteEntry)));
    if (!re.palette)
        mem_fatal_error("malloc", long(size_t(n) * sizeof(PaletteEntry)));
    memcpy(re.palette, d.palette + e.colours_at, size_t(n) * sizeof(PaletteEntry));
    re.palette_count = n;
}

// Redoing such a step: its colours are appended again and the index bits it left are set;
// false when the palette cannot take them.
bool regrow(const UndoEntry &re, UndoEntry &ue)
{
    Document &d = cur_doc;
    ue.colours_at = d.colours;
    ue.bits_at = d.index_bits;
    if (!pal_append_many(re.palette_count, re.palette))
        return false;
    if (re.bits_at != d.index_bits)
        pal_set_index_bits(re.bits_at, 1);
    return true;
}

void grab()
{
    if (XwWin *w = ui_main_window())
        XwGrabPointer(w);
}

void ungrab()
{
    if (ui_main_window())
        XwUngrabPointer();
}

void refresh()
{
    toolbar_update(6);
    status_bar_proc(12);
}

// A change that cannot be undone, or a design replaced under the steps: none of the
// steps recorded before can be applied any more.
void end_history()
{
    clear_stack(UNDO_STACK);
    clear_stack(REDO_STACK);
    // Shown once the command has ended: the loop clears the bar as the next step begins.
    status_set_text(msg_text(MSG_HISTORY_ENDED));
    status_bar_proc(13);
    refresh();
}

// A new slot of the stack at its count, for a step on the open design.
UndoEntry &fresh_slot(int stack)
{
    UndoEntry &e = undo_stacks[stack][undo_counts[stack]];
    reset_entry(e);
    e.raster = doc_raster_serial;
    return e;
}

} // namespace

void undo_reset()
{
    for (auto &stack : undo_stacks)
        for (UndoEntry &e : stack)
            reset_entry(e);
    undo_counts[0] = undo_counts[1] = 0;
    journal_fd = -1;
    ahead_colours = -1;
    marked.clear();
}

void undo_drop_oldest(int stack)
{
    if (stack >= 0 && stack < 2 && undo_counts[stack] > 0)
        remove_entry(stack, 0);
}

void undo_clear_all()
{
    ahead_colours = -1;
    if (step_open() || journal_fd >= 0)
        abandon_step();
    clear_stack(UNDO_STACK);
    clear_stack(REDO_STACK);
    reset_entry(open_slot());
}

void undo_begin_step(int kind)
{
    if (journal_fd >= 0)
        undo_close_step();
    clear_stack(REDO_STACK);
    if (undo_counts[UNDO_STACK] >= UNDO_MAX_STEPS)
        undo_drop_oldest(UNDO_STACK);
    watch_exit();
    UndoEntry &e = fresh_slot(UNDO_STACK);
    e.kind = uint32_t(kind);
    Document &d = cur_doc;
    const int ahead_at = ahead_colours;
    ahead_colours = -1;
    switch (kind) {
    case UNDO_SEGMENTS:
        e.path = sys_temp_name("undo");
        journal_fd = open_new(e.path);
        if (journal_fd < 0) {
            if (!e.path.empty())
                unlink(e.path.c_str());
            reset_entry(e);
        } else if (d.layer_count <= 0) {
            // Colours the step appends are taken back with it (kept only when it appends any).
            bool ahead = ahead_at >= 0 && ahead_at < d.colours;
            e.colours_at = ahead ? ahead_at : d.colours;
            e.bits_at = uint8_t(ahead ? ahead_bits : d.index_bits);
        }
        break;
    case UNDO_PALETTE: {
        size_t n = size_t(std::max(d.colours, 0));
        e.palette = static_cast<PaletteEntry *>(malloc(std::max<size_t>(n, 1) * sizeof(PaletteEntry)));
        if (!e.palette)
            mem_fatal_error("malloc", long(n * sizeof(PaletteEntry)));
        if (n && d.palette)
            memcpy(e.palette, d.palette, n * sizeof(PaletteEntry));
        e.palette_count = int32_t(n);
        undo_counts[UNDO_STACK]++;
        toolbar_update(6);
        break;
    }
    case UNDO_DOCUMENT: {
        reset_entry(e);
        int before = undo_counts[UNDO_STACK];
        if (prefs_document_snapshots())
            undo_push_document();
        if (undo_counts[UNDO_STACK] == before)
            end_history();
        break;
    }
    case UNDO_COMBOS:
        e.path = combo_bytes() ? save_combos("undo") : "";
        if (e.path.empty()) {
            reset_entry(e);
            break;
        }
        undo_counts[UNDO_STACK]++;
        refresh();
        break;
    default:
        reset_entry(e);
        break;
    }
    // The change of a palette, document or combination step follows at once; a segment
    // step marks the design as its first segment is journaled.
    if (kind == UNDO_PALETTE || kind == UNDO_DOCUMENT || kind == UNDO_COMBOS)
        d.state = DOC_MODIFIED;
}

void undo_push_document()
{
    watch_exit();
    clear_stack(REDO_STACK);
    if (undo_counts[UNDO_STACK] >= UNDO_MAX_STEPS)
        undo_drop_oldest(UNDO_STACK);
    std::string path = sys_temp_name("undo");
    UndoEntry &e = fresh_slot(UNDO_STACK);
    if (!path.empty() && dzn_save(path.c_str(), DZN_SAVE_SNAPSHOT) == 0) {
        e.kind = UNDO_DOCUMENT;
        e.path = path;
        e.doc_path = cur_doc.path;
        undo_counts[UNDO_STACK]++;
    } else {
        if (!path.empty())
            unlink(path.c_str());
        reset_entry(e);
    }
    refresh();
}

int undo_journal_segment(int row, int column, int free_flag)
{
    Document &d = cur_doc;
    d.state = DOC_MODIFIED; // every segment write is journaled first, in a step or not
    RowSegment s = seg_at(row, column);
    int r = 1;
    if (step_open() && !(*s.size_word & SEG_JOURNALED)) {
        if (journal_record(row, column, format_of(s), *s.data, *s.size_word & SEG_SIZE_MASK)) {
            *s.size_word |= SEG_JOURNALED;
            marked.emplace_back(row, column);
            open_slot().journaled++;
        } else {
            r = 0;
        }
    }
    (void)d;
    if (free_flag && !(*s.size_word & SEG_FOREIGN))
        free_i(*s.data);
    return r;
}

int undo_journal_values(int row, int column, const uint32_t *values)
{
    cur_doc.state = DOC_MODIFIED;
    if (!step_open() || !values)
        return step_open() ? 1 : 0;
    uint8_t buf[4 * SEG_PIXELS];
    int w = seg_width(column);
    size_t n = seg_encode_journal(buf, values, w);
    const SegmentFormat *f = seg_format_current;
    if (!journal_record(row, column, seg_format_byte(f->bits, f->variant), buf, n))
        return 0;
    open_slot().journaled++;
    return 1;
}

void undo_close_step()
{
    UndoEntry &e = open_slot();
    if (e.kind != UNDO_SEGMENTS) {
        if (journal_fd >= 0)
            close(journal_fd);
        journal_fd = -1;
        return;
    }
    bool ok = journal_fd >= 0 && close(journal_fd) == 0;
    journal_fd = -1;
    if (ok && e.journaled > 0) {
        const Document &d = cur_doc;
        if (e.colours_at == d.colours && e.bits_at == d.index_bits)
            e.bits_at = 0; // nothing appended: undo leaves the palette alone
        undo_counts[UNDO_STACK]++;
    } else {
        if (!e.path.empty())
            unlink(e.path.c_str());
        reset_entry(e);
    }
    clear_marks();
    refresh();
    reset_entry(open_slot());
}

void undo_note_palette_ahead(int colours, int bits)
{
    ahead_colours = colours;
    ahead_bits = bits;
}

void undo_note_palette(int colours, int bits)
{
    UndoEntry *e = nullptr;
    if (step_open())
        e = &open_slot();
    else if (undo_counts[UNDO_STACK] > 0 && undo_stacks[UNDO_STACK][undo_counts[UNDO_STACK] - 1].kind == UNDO_PALETTE)
        e = &undo_stacks[UNDO_STACK][undo_counts[UNDO_STACK] - 1];
    if (!e)
        return;
    e->colours_at = colours;
    e->bits_at = uint8_t(bits);
}

void undo_revert_step()
{
    if (journal_fd >= 0)
        undo_close_step();
    uint8_t &count = undo_counts[UNDO_STACK];
    if (count == 0)
        return;
    UndoEntry &e = undo_stacks[UNDO_STACK][count - 1];
    // A snapshot gives back a whole design; any other step only the one it was taken on.
    if (e.kind != UNDO_DOCUMENT && e.raster != doc_raster_serial) {
        end_history();
        return;
    }
    grab();
    Document &d = cur_doc;
    switch (e.kind) {
    case UNDO_SEGMENTS: {
        line_set_mode(LINE_FLUSH);
        int in = open_read(e.path);
        if (in >= 0) {
            if (undo_counts[REDO_STACK] >= UNDO_MAX_STEPS)
                undo_drop_oldest(REDO_STACK);
            UndoEntry &re = fresh_slot(REDO_STACK);
            re.kind = UNDO_SEGMENTS;
            re.path = sys_temp_name("redo");
            if (e.bits_at)
                keep_appended(e, re);
            int out = open_new(re.path);
            re.journaled = replay(in, out, true);
            close(in);
            if (e.bits_at)
                pal_drop_appended(e.colours_at, e.bits_at);
            if (out >= 0 && close(out) == 0) {
                undo_counts[REDO_STACK]++;
            } else {
                if (!re.path.empty())
                    unlink(re.path.c_str());
                reset_entry(re);
            }
        }
        view_refresh(2);
        break;
    }
    case UNDO_PALETTE: {
        clear_stack(REDO_STACK);
        size_t n = size_t(std::min(e.palette_count, d.palette_room));
        if (n && d.palette && e.palette)
            memcpy(d.palette, e.palette, n * sizeof(PaletteEntry));
        if (e.bits_at) {
            pal_drop_appended(e.colours_at, e.bits_at);
        } else {
            lut_update(0x60);
            palwin_proc(5);
        }
        break;
    }
    case UNDO_DOCUMENT: {
        clear_stack(REDO_STACK);
        const std::string path = e.path, name = e.doc_path;
        const uint32_t raster = e.raster, replaced = doc_raster_serial;
        dzn_open(path.c_str(), DZN_OPEN_RELOAD, 0);
        if (doc_raster_serial != replaced && d.rows) {
            // The design of the steps before the snapshot is back, under its name.
            doc_raster_serial = raster;
            snprintf(d.path, sizeof d.path, "%s", name.c_str());
        }
        break;
    }
    case UNDO_COMBOS: {
        if (undo_counts[REDO_STACK] >= UNDO_MAX_STEPS)
            undo_drop_oldest(REDO_STACK);
        UndoEntry &re = fresh_slot(REDO_STACK);
        re.path = save_combos("redo");
        if (!re.path.empty()) {
            re.kind = UNDO_COMBOS;
            undo_counts[REDO_STACK]++;
        }
        load_combos(e.path);
        lut_update(0xE0);
        break;
    }
    default:
        break;
    }
    d.state = DOC_MODIFIED;
    // The entry's file goes with it.
    UndoEntry &top = undo_stacks[UNDO_STACK][count - 1];
    if (!top.path.empty())
        unlink(top.path.c_str());
    reset_entry(top);
    count--;
    reset_entry(open_slot());
    refresh();
    obj_redraw_all(1);
    ungrab();
}

void undo_redo_step()
{
    if (journal_fd >= 0)
        undo_close_step();
    uint8_t &count = undo_counts[REDO_STACK];
    if (count == 0)
        return;
    UndoEntry &e = undo_stacks[REDO_STACK][count - 1];
    if (e.raster != doc_raster_serial) {
        end_history();
        return;
    }
    grab();
    cur_doc.state = DOC_MODIFIED;
    if (e.kind == UNDO_SEGMENTS || e.kind == UNDO_COMBOS) {
        if (undo_counts[UNDO_STACK] >= UNDO_MAX_STEPS)
            undo_drop_oldest(UNDO_STACK);
        UndoEntry &ue = fresh_slot(UNDO_STACK);
        if (e.kind == UNDO_SEGMENTS) {
            line_set_mode(LINE_FLUSH);
            int in = open_read(e.path);
            if (in >= 0 && e.bits_at && !regrow(e, ue)) {
                close(in);
                in = -1;
            }
            if (in >= 0) {
                ue.kind = UNDO_SEGMENTS;
                ue.path = sys_temp_name("undo");
                int out = open_new(ue.path);
                ue.journaled = replay(in, out, false);
                close(in);
                if (out >= 0 && close(out) == 0) {
                    undo_counts[UNDO_STACK]++;
                } else {
                    if (!ue.path.empty())
                        unlink(ue.path.c_str());
                    reset_entry(ue);
                }
            }
            view_refresh(2);
        } else {
            ue.path = save_combos("undo");
            if (!ue.path.empty()) {
                ue.kind = UNDO_COMBOS;
                undo_counts[UNDO_STACK]++;
            }
            load_combos(e.path);
            lut_update(0xE0);
        }
    }
    if (!e.path.empty())
        unlink(e.path.c_str());
    reset_entry(e);
    count--;
    refresh();
    obj_redraw_all(1);
    ungrab();
}
