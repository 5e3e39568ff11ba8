// Colourways imported from other design files: reading them and their windows.
#include "varonte/colourtools/cwtable.h"
#include "varonte/colourtools/cwwin.h"
#include "libs/base/prru_records.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/view_render.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "libs/base/msg.h"
#include "libs/base/prru.h"
#include "libs/xw/xw.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// IMPORT_REFUSED is cw_import_read's own result for a file with no usable colours; open_window
// tells it apart from the other errors and shows a message of its own.
enum { ID_SCROLL = 383, ROW_H = 30, IMPORT_REFUSED = -247 };
enum { MSG_COLOURWAY_EXISTS = 938 };

// One slot per open import window. A null win marks the slot as free, and a slot in use owns the
// colourways in imp until close_window releases them.
struct ImportWindow {
    XwWin *win;
    CwImport imp;
    // top is the index of the colourway in the first row, visible the number of whole rows that
    // fit the window height.
    int top, visible;
};
ImportWindow windows[CW_IMPORT_MAX];

void terminate_entry(ColorEntry &e) { e.name[sizeof e.name - 1] = 0; }

// True when the current document's entries stand for layers: separation groups take precedence, so
// a design with both does not count. Entry 0 is then the fabric, which whole-colourway copies
// leave alone.
bool layered_no_groups()
{
    const Document &d = cur_doc;
    return !(d.sep_groups && d.sep_group_count > 0) && d.layer_count > 0;
}

// Zeroed colourways with room for the same number of entries in each. The caller owns them and
// releases them through cw_import_free; null means that the outer array could not be allocated.
Colorway *new_colourways(int count, int entries)
{
    auto *cws = static_cast<Colorway *>(calloc(size_t(count), sizeof(Colorway)));
    if (!cws)
        return nullptr;
    for (int k = 0; k < count; k++) {
        cws[k].count = int16_t(entries);
        // At least one entry is requested, because calloc of zero elements may return null and
        // would look like a failed allocation.
        cws[k].entries = static_cast<ColorEntry *>(calloc(size_t(std::max(entries, 1)), sizeof(ColorEntry)));
    }
    return cws;
}

} // namespace

// Releases the entry arrays before the array that points to them, then clears the struct, so a
// second call finds nothing to free.
void cw_import_free(CwImport *imp)
{
    // count may be set while colourways is null, as cw_import_read fills it in before it checks
    // the allocation.
    if (imp->colourways)
        for (int k = 0; k < imp->count; k++)
            free(imp->colourways[k].entries);
    free(imp->colourways);
    *imp = {};
}

// Takes the colours from the first source that the file offers: its stored colourways, else the
// colours of its layers when it has at least two, else a palette of 1 to 32 colours. Returns 0, or
// an error with out left empty. On success the caller must release out with cw_import_free.
int cw_import_read(const char *path, CwImport *out)
{
    *out = {};
    PrruFile *f = prru_open(path, "r");
    if (!f)
        return errno ? errno : FILE_ERR_FORMAT;
    int err = 0;
    PrruInfo *info = nullptr;
    if (prru_read_tag(f, PRRU_TAG_INFO, &info) <= 0 || !info) {
        prru_close(f);
        return errno ? errno : FILE_ERR_HEADER;
    }
    LayerRecord *layers = nullptr;
    int layer_count = std::max(prru_read_tag(f, PRRU_TAG_LAYERS, &layers), 0);
    // Remembered for the copy functions, which skip entry 0 of a layered import.
    out->layered = layer_count > 1;
    Colorway *cws = nullptr;
    // The count from the file is kept apart from n, which is cut to CW_EDITOR_MAX below, because
    // prru_free_tag needs the full number.
    int read = std::max(prru_read_tag(f, PRRU_TAG_COLORWAYS, &cws), 0); // all are freed
    int n = read;
    if (n > 0 && cws) {
        n = std::min(n, int(CW_EDITOR_MAX));
        // The first colourway sets the entry count for the whole import. If it has 6 entries, a
        // later one with 4 is copied and padded with two zeroed entries, and one with 9 loses its
        // last three.
        int entries = std::clamp<int>(cws[0].count, 0, 16384);
        out->colourways = new_colourways(n, entries);
        out->count = n;
        out->entries = entries;
        for (int k = 0; k < n && out->colourways; k++) {
            Colorway &to = out->colourways[k];
            memcpy(to.name, cws[k].name, sizeof to.name);
            to.name[sizeof to.name - 1] = 0;
            int m = std::clamp<int>(cws[k].count, 0, entries);
            if (cws[k].entries && to.entries)
                memcpy(to.entries, cws[k].entries, size_t(m) * sizeof(ColorEntry));
            // Names come straight from the file and may lack a terminator.
            for (int e = 0; e < entries && to.entries; e++)
                terminate_entry(to.entries[e]);
        }
    } else if (layer_count >= 2 && layers) {
        out->colourways = new_colourways(1, layer_count);
        out->count = 1;
        out->entries = layer_count;
        if (out->colourways) {
            snprintf(out->colourways[0].name, sizeof out->colourways[0].name, "# %d", 1);
            for (int l = 0; l < layer_count; l++) {
                ColorEntry &e = out->colourways[0].entries[l];
                // The remaining fields stay zero from calloc, so such an entry carries just its R,
                // G and B.
                e.r = layers[l].r, e.g = layers[l].g, e.b = layers[l].b;
            }
        }
    } else {
        int colours = info->colours;
        // The upper bound matches the 32 elements of pal, which the loop below indexes by colour.
        if (colours >= 33 || colours <= 0) {
            err = IMPORT_REFUSED;
        } else {
            PaletteEntry pal[32] = {};
            prru_get_tag(f, PRRU_TAG_PALETTE, pal, sizeof pal);
            out->colourways = new_colourways(1, colours);
            out->count = 1;
            out->entries = colours;
            if (out->colourways) {
                snprintf(out->colourways[0].name, sizeof out->colourways[0].name, "# %d", 1);
                for (int i = 0; i < colours; i++) {
                    ColorEntry &e = out->colourways[0].entries[i];
                    e.r = pal[i].r, e.g = pal[i].g, e.b = pal[i].b;
                }
            }
        }
    }
    if (cws)
        prru_free_tag(&cws, PRRU_TAG_COLORWAYS, read);
    if (layers)
        prru_free_tag(&layers, PRRU_TAG_LAYERS, layer_count);
    prru_free_tag(&info, PRRU_TAG_INFO, 1);
    prru_close(f);
    // A null array at this point means that the allocation failed, since a refused palette has
    // already set err.
    if (!err && (!out->colourways || out->count <= 0))
        err = out->colourways ? FILE_ERR_FORMAT : ENOMEM;
    if (err)
        cw_import_free(out);
    return err;
}

// Entries of import colourway k from src on into colourway dst from entry to on.
static void copy_entries(const CwImport *imp, int k, int src, int dst, int to)
{
    Document &d = cur_doc;
    // An index outside the import or the document makes the copy a silent no-op.
    if (k < 0 || k >= imp->count || dst < 0 || dst >= d.colourway_count || !d.colourways[dst].entries)
        return;
    Colorway &cw = d.colourways[dst];
    // Stops at the end of the shorter side. With src 1, to 0, five imported entries and three in
    // the document, entries 1, 2 and 3 land in 0, 1 and 2.
    for (; src < imp->entries && to < cw.count; src++, to++)
        cw.entries[to] = imp->colourways[k].entries[src];
    // The display table is derived from the entries, so it has to be rebuilt after they change.
    cw_build_rgb_table(dst, nullptr);
    d.state = DOC_MODIFIED;
}

// A negative e copies the whole colourway. Otherwise the copy runs on from e, not just that one
// entry: with e 2 and current entry 4, entry 2 goes to 4, 3 to 5 and so on.
void cw_import_copy(const CwImport *imp, int k, int e)
{
    if (e < 0) // the whole colourway, past the fabric on either side
        copy_entries(imp, k, imp->layered ? 1 : 0, cw_current, layered_no_groups() ? 1 : 0);
    else
        copy_entries(imp, k, e, cw_current, cw_current_entry);
}

// Returns the new colourway's index, or -1 when k is out of range, the editor is full, the user
// declines a duplicate name or cw_add fails. The question comes before cw_add, so declining leaves
// the document unchanged.
int cw_import_add(const CwImport *imp, int k)
{
    Document &d = cur_doc;
    if (k < 0 || k >= imp->count || d.colourway_count >= CW_EDITOR_MAX)
        return -1;
    const char *name = imp->colourways[k].name;
    char unique[sizeof d.colourways[0].name];
    snprintf(unique, sizeof unique, "%s", name);
    for (int j = 0; j < d.colourway_count; j++) {
        if (strncmp(d.colourways[j].name, name, sizeof d.colourways[j].name) != 0)
            continue;
        if (alert_box('!', msg_text(MSG_COLOURWAY_EXISTS), msg_text(175), msg_text(41), nullptr) != 1)
            return -1;
        // One match is enough to ask, and cw_unique_name then replaces the name, so the search
        // ends here.
        cw_unique_name(name, unique, sizeof unique);
        break;
    }
    int n = cw_add();
    if (n < 0)
        return -1;
    snprintf(d.colourways[n].name, sizeof d.colourways[n].name, "%s", unique);
    cw_select(n);
    copy_entries(imp, k, imp->layered ? 1 : 0, n, layered_no_groups() ? 1 : 0);
    // Comes after the copy because it hands entry 0 to the picker, which should show the imported
    // colour.
    cw_select_color(0);
    return n;
}

// ---- the windows ---------------------------------------------------------------------------------

namespace {

void draw(ImportWindow &w)
{
    XwPush(w.win);
    XwHotspot(3, 0, 0, 0, 0);
    XwFillRect(0, 0, w.win->w, w.win->h, 0xD4D0C8);
    // One row more than visible is drawn, to fill a partly shown row at the bottom.
    for (int r = 0; r < w.visible + 1; r++) {
        int k = w.top + r, y = r * ROW_H;
        if (k >= w.imp.count)
            break;
        XwFillRect(0, y + 4, 118, 22, 0xFFFFFF);
        XwSetColor(0);
        XwDrawRect(0, y + 4, 118, 22);
        XwDrawText(XwFontNormal, 0, 0, y + 4, 118, 22, w.imp.colourways[k].name, 0, -1);
        // The order of the hotspots matters: the name first, then the swatches from left to right,
        // row by row. click works out row and cell from the event's id on that basis.
        XwHotspot(1, 0, y, 120, ROW_H);
        for (int e = 0; e < w.imp.entries; e++) {
            const ColorEntry &c = w.imp.colourways[k].entries[e];
            palwin_draw_swatch(125 + 26 * e, y + 4, 22, 22, uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
            XwHotspot(1, 125 + 26 * e, y, 26, ROW_H);
        }
    }
    XwPop();
}

// Also works on a free slot, where there is no window to destroy and nothing to release; request 4
// relies on this.
void close_window(ImportWindow &w)
{
    if (w.win)
        XwDestroyWindow(w.win);
    cw_import_free(&w.imp);
    w = {};
}

void open_window()
{
    // The slot is looked for first, so that no file is asked for when CW_IMPORT_MAX windows are
    // already open.
    int slot = 0;
    while (slot < CW_IMPORT_MAX && windows[slot].win)
        slot++;
    if (slot >= CW_IMPORT_MAX)
        return;
    char path[512] = "";
    if (!file_open_dialog(msg_text(587), path, sizeof path, app_start_folder(), 0, file_design_types()) || !path[0])
        return;
    CwImport imp;
    int err = cw_import_read(path, &imp);
    if (err == IMPORT_REFUSED) {
        file_error_box(msg_text(247));
        return;
    }
    if (err) {
        errno = err;
        file_error_box(nullptr);
        return;
    }
    ImportWindow &w = windows[slot];
    w.imp = imp;
    // 125 pixels for the name column and 26 per swatch, plus 18 for the scroll bar when there are
    // several colourways. Four entries give 229 or 247 pixels, and in the latter case the 16-pixel
    // bar starts at 231.
    int width = imp.entries * 26 + (imp.count == 1 ? 125 : 143);
    w.visible = std::min(imp.count, 5);
    int height = w.visible * ROW_H;
    XwWin *main = ui_state.main_window;
    int x = main ? main->x + (main->w - width) / 2 : (XwScreenWidth - width) / 2;
    int y = main ? main->y + (main->h - height) / 2 : (XwScreenHeight - height) / 2;
    w.win = XwCreateWindow(-94, x, y, width, height, nullptr);
    if (!w.win) {
        // win is still null here, so releasing the colourways is enough to leave the slot free.
        cw_import_free(&w.imp);
        return;
    }
    XwSetText(w.win, path);
    if (imp.count > 1) {
        XwSetSizeLimits(w.win, width, ROW_H, width, imp.count * ROW_H + ROW_H, 0, ROW_H);
        XwCreateScrollBar(w.win, ID_SCROLL, width - 16, 0, 16, height, WF_ENABLED | WF_VISIBLE, 0, imp.count - 1, 1,
                          w.visible, 0);
    }
    XwShowWindow(w.win, 1);
    draw(w);
}

ImportWindow *find(XwWin *win)
{
    // The test for a window keeps a null win from matching a free slot.
    for (auto &w : windows)
        if (w.win && w.win == win)
            return &w;
    return nullptr;
}

// A click on a name adds the colourway to the document, with Ctrl it overwrites the current one. A
// click on a swatch makes it the current colour, with Ctrl it copies the entries from that swatch
// on.
void click(ImportWindow &w)
{
    const XwEvent &e = XwCurrentEvent;
    if (e.id <= 0)
        return;
    // Ids start at 1 and a row has one name and its swatches. With four entries per_row is 5, so
    // id 8 gives row 1 and cell 2, which is entry 1; top is added for the scrolled rows.
    int per_row = w.imp.entries + 1;
    int k = (e.id - 1) / per_row + w.top, cell = (e.id - 1) % per_row;
    if (k >= w.imp.count)
        return;
    const bool ctrl = (e.state & ST_CTRL) != 0;
    if (cell == 0) {
        if (ctrl)
            cw_import_copy(&w.imp, k, -1);
        else
            cw_import_add(&w.imp, k);
    } else if (ctrl) {
        cw_import_copy(&w.imp, k, cell - 1);
    } else {
        *ui_current_color_entry() = w.imp.colourways[k].entries[cell - 1];
        if (ui_state.main_window)
            XwPostEvent(ui_state.main_window, EV_APP_COLOR_CHOSEN, 0, 0, 0);
        return;
    }
    // Reached after an add or a copy, which may change the document; picking a colour has returned
    // above.
    view_refresh(8);
    cw_window_proc(2);
}

} // namespace

int cw_import_owns(XwWin *win) { return win && find(win) ? 1 : 0; }

// Requests 3 and 4 open a window and close them all. Other values are event types, handled for the
// import window that the current event belongs to and ignored when there is none.
int cw_import_dialog(int request)
{
    if (request == 3) {
        open_window();
        return 0;
    }
    if (request == 4) {
        for (auto &w : windows)
            close_window(w);
        return 0;
    }
    ImportWindow *w = find(XwCurrentEvent.window);
    if (!w)
        return 0;
    switch (request) {
    case EV_KILLWIN: close_window(*w); break;
    case EV_EXPOSE: draw(*w); break;
    case EV_CONFIG:
        w->visible = std::max(w->win->h / ROW_H, 1);
        draw(*w);
        break;
    case EV_SELECT: click(*w); break;
    case EV_MOVE:
        XwSetCursor(w->win, (XwCurrentEvent.state & ST_CTRL) ? 5 : XwCurrentEvent.x < 125 ? 4 : 0);
        break;
    case EV_NOTIFY:
    case EV_VALUECHANGING:
    case EV_VALUECHANGED:
        if (XwCurrentEvent.id == ID_SCROLL) {
            // The last colourway can be scrolled up to the first row; draw stops at the end of the
            // list.
            w->top = std::clamp(XwGetValue(XwFindChild(w->win, ID_SCROLL)), 0, std::max(w->imp.count - 1, 0));
            draw(*w);
        }
        break;
    default: break;
    }
    return 0;
}
