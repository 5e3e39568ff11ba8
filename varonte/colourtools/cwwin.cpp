// The colourway editor: its window of rows, its toolbar and loop, and the grid picker.
#include "varonte/colourtools/cwwin.h"
#include "varonte/colourtools/cards.h"
#include "varonte/colourtools/clib.h"
#include "libs/base/prru_records.h"
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/colinfo.h"
#include "varonte/colourtools/cwentry.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/printing/ui/sep.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/view_render.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/colourtools/picker.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/lut.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/tools.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_track.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

// Runs a session in which the document's colourways appear as rows of swatches and are changed by
// clicks, drags, keys and the toolbar. cw_editor_run opens the window, passes events one at a time
// to cw_editor_event, then runs a waiting toolbar choice, until one of them ends the session.
// Handlers change cur_doc, cw_tables and the selection in cw_current and cw_current_entry, and
// cw_window_proc repaints. draw_rows lays its hotspots in a fixed order that cw_spot_cell decodes,
// so the two must change together. Colourway indices start at 0, while pane values hold the index
// plus 1, with 0 for an empty pane.
CwEditorState cw_editor;

#include "varonte/editing/brush_panel.h"
void cw_copy_first_into_design();
void cw_editor_run();
int cw_editor_event(int t);

namespace {

// PANES bounds the loops that clear cw_pane_value, and pane_count is clamped to it, so a larger
// grid needs this raised together with the pane arrays.
enum { ID_SCROLL = 383, PANES = 40 };

int toolbar_pending;   // a toolbar choice waiting for the loop
// Stops cw_editor_run from being entered a second time while its own loop is still handling
// events.
bool editor_running;

// True when the design has layers and no separation groups. The header then labels entry 0 "S" and
// numbers the rest from 1, and open_editor starts on entry 1.
bool layered_no_groups()
{
    const Document &d = cur_doc;
    return !(d.sep_groups && d.sep_group_count > 0) && d.layer_count > 0;
}

// Clamped to 1..PANES, so a zero pane setting still gives one pane and callers can index pane
// arrays with anything below the result.
int pane_count() { return std::clamp(int(ui_state.panes_across) * int(ui_state.panes_down), 1, int(PANES)); }
bool grid_view() { return pane_count() > 1; }

// strnlen stops at the field's end, so a name that fills the field without a terminator is still
// read within bounds.
std::string cw_name(int k)
{
    const Colorway &cw = cur_doc.colourways[k];
    return std::string(cw.name, strnlen(cw.name, sizeof cw.name));
}

void set_name(Colorway &cw, const char *name) { snprintf(cw.name, sizeof cw.name, "%s", name); }

// Flags the colourways that some pane displays, for the markers in draw_rows. A pane value of 3
// sets shown[2]; values of 0 or less and values past the array are passed over.
void mark_shown()
{
    memset(cw_editor.shown, 0, sizeof cw_editor.shown);
    for (int p = 0; p < pane_count(); p++) {
        int v = cw_pane_value[p];
        if (v > 0 && v <= int(sizeof cw_editor.shown))
            cw_editor.shown[v - 1] = 1;
    }
}

// Builds the tables afresh in colourway order, so that cw_tables[j] belongs to colourway j. Used
// after changes that may have touched more than one colourway, such as undo or a sort.
void rebuild_tables()
{
    cw_tables.clear();
    for (int j = 0; j < cur_doc.colourway_count; j++)
        cw_build_rgb_table(j, nullptr);
}

// Packs an entry as 0xRRGGBB. An entry outside the colourway comes back white, so rows can draw
// the same number of swatches even when a colourway holds fewer.
uint32_t entry_colour(int k, int e)
{
    const Colorway &cw = cur_doc.colourways[k];
    if (!cw.entries || e < 0 || e >= cw.count)
        return 0xFFFFFF;
    // A reference, not a copy: the conversion works on the document's own entry, and r, g and b
    // are read from it afterwards.
    ColorEntry &c = cw.entries[e];
    cw_entry_to_rgb(&c);
    return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

} // namespace

// ---- arithmetic of the rows --------------------------------------------------------------------

void cw_spot_cell(int id, int entries, int top_row, int *row, int *cell)
{
    // A row owns entries + 2 ids: the marker, the name, then the swatches. With 4 entries and
    // top_row 2, id 9 gives row 8 / 6 + 2 = 3 and cell 8 % 6 = 2, the first swatch. The entry
    // count must be the one draw_rows used, and ids start at 1.
    int per_row = std::max(entries, 0) + 2;
    *row = (id - 1) / per_row + top_row;
    *cell = (id - 1) % per_row;
}

// Aims at 28 pixels a swatch plus 143 for the fixed parts. If that leaves less than 50 pixels of
// the screen free, the swatch width is cut to a whole number: 40 entries on a 1024 screen would
// need 1263, so the swatch becomes 831 / 40 = 20 and the width 943.
int cw_window_width(int entries, int screen_width)
{
    int n = std::max(entries, 1);
    int w = n * 28 + 143;
    if (w > screen_width - 50)
        w = n * std::max((screen_width - 193) / n, 1) + 143; // at least a pixel a swatch
    return w;
}

// Hands over both flags itself, so Tab does not depend on the toolbar's choices in
// cw_advance_options.
void cw_tab_next(int *colourway, int *entry) { cw_advance(CW_ADVANCE_ENTRY | CW_ADVANCE_COLOURWAY, colourway, entry); }

// Renumbers pane values in place; count is the number of colourways left after the deletion. With
// colourway 2 deleted and 4 left, value 5 becomes 4, 3 becomes 2 and 2 stays.
void cw_panes_after_delete(uint32_t *panes, int count_panes, int deleted, int count)
{
    for (int p = 0; p < count_panes; p++) {
        int v = int(panes[p]);
        if (v <= 0)
            continue;
        int c = v - 1;
        if (c >= deleted)
            c--; // later ones move down; the deleted one shows the one before it
        // Deleting colourway 0 turns its own pane value 1 into c = -1, which is stored as 0, an
        // empty pane. An index past the remaining colourways is emptied the same way.
        panes[p] = c < 0 || c >= count ? 0 : uint32_t(c + 1);
    }
}

// Fills map so that map[k] is the old index of the colourway that ends up in row k. Dragging 1 to
// 3 among 5 gives 0 2 3 1 4; dragging 3 to 1 gives 0 3 1 2 4. The caller supplies room for count
// bytes, 256 at the most because indices are stored in a byte.
void cw_drag_map(int start, int target, int count, uint8_t *map)
{
    count = std::clamp(count, 0, 256);
    for (int k = 0; k < count; k++)
        map[k] = uint8_t(k);
    // With a start or target out of range the map stays the identity, so applying it moves
    // nothing.
    if (start < 0 || target < 0 || start >= count || target >= count)
        return;
    // The dragged colourway at the target row; the rows between shift by one.
    if (target > start)
        for (int k = start; k < target; k++)
            map[k] = uint8_t(k + 1);
    else
        for (int k = target + 1; k <= start; k++)
            map[k] = uint8_t(k - 1);
    // Written last, since the shift loops leave the target row with its identity value.
    map[target] = uint8_t(start);
}

// Applies a map in the form cw_drag_map makes: row k receives old colourway map[k]. The map should
// be a permutation, because each table is swapped out of its old place and a repeated index would
// find it already gone.
void cw_reorder(const uint8_t *map, int count)
{
    Document &d = cur_doc;
    count = std::min<int>(count, d.colourway_count);
    if (count <= 1)
        return;
    // Copies are taken first because the loop below overwrites rows that later rows may still need
    // as their source.
    std::vector<Colorway> old(d.colourways, d.colourways + count);
    std::vector<std::vector<uint32_t>> tables(static_cast<size_t>(count));
    // cw_tables may hold fewer tables than there are colourways, so both loops check its size
    // before touching it.
    for (int k = 0; k < count && size_t(k) < cw_tables.size(); k++)
        tables[size_t(k)].swap(cw_tables[size_t(k)]);
    // The comparison below needs the old selection: cw_current is reassigned inside the loop, and
    // testing against it could match a second time.
    int current = cw_current;
    for (int k = 0; k < count; k++) {
        int from = std::min<int>(map[k], count - 1);
        d.colourways[k] = old[size_t(from)];
        if (size_t(k) < cw_tables.size())
            cw_tables[size_t(k)].swap(tables[size_t(from)]);
        // The selection stays with the colourway rather than the row: if old colourway 1 moves to
        // row 3, cw_current becomes 3.
        if (from == current)
            cw_current = k;
    }
    // Undo steps are recorded by colourway and entry index, so after a reorder they would land on
    // the wrong colourway.
    cw_undo_clear();
    d.state = DOC_MODIFIED;
}

// Sorts the colourways themselves and, when map is not null, also reports the order in it, one
// value per sorted colourway. Indices are kept in bytes, so at most the first 256 take part.
void cw_sort_by_name(uint32_t *map)
{
    Document &d = cur_doc;
    int n = std::min<int>(d.colourway_count, 256);
    std::vector<uint8_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) {
        // Compares raw bytes over the whole name field, not by language rules: "B" comes before
        // "a", and "10" before "2".
        return memcmp(d.colourways[a].name, d.colourways[b].name, sizeof d.colourways[a].name) < 0;
    });
    for (int k = 0; k < n; k++)
        if (map)
            map[k] = order[size_t(k)];
    cw_reorder(order.data(), n);
}

// Renames every colourway to the given text followed by its position from 1, so "Red" gives Red1,
// Red2 and so on. A null text leaves the bare numbers.
void cw_number_names(const char *text)
{
    Document &d = cur_doc;
    for (int k = 0; k < d.colourway_count; k++) {
        char num[16];
        int len = snprintf(num, sizeof num, "%d", k + 1);
        std::string t = text ? text : "";
        // The text gives way rather than the number: it is cut so that text, digits and terminator
        // together fit the name field.
        t.resize(std::min(t.size(), sizeof d.colourways[k].name - 1 - size_t(len)));
        set_name(d.colourways[k], (t + num).c_str());
    }
    d.state = DOC_MODIFIED;
}

// Tries name-1, name-2 and so on until no colourway has that name. A suffix is added even when the
// plain name is free. Candidates differ in their final number, so the search ends after at most
// one more try than there are colourways. The size must leave room for the suffix and the
// terminator.
void cw_unique_name(const char *name, char *out, size_t size)
{
    const Document &d = cur_doc;
    // Limits the result to the document's name field even if the caller's buffer is larger, so
    // that storing it later does not cut off the suffix that makes it unique.
    size = std::min(size, sizeof d.colourways[0].name);
    for (int n = 1;; n++) {
        char suffix[16];
        int len = snprintf(suffix, sizeof suffix, "-%d", n);
        std::string base = name ? name : "";
        base.resize(std::min(base.size(), size - 1 - size_t(len))); // cut to fit the name field
        std::string candidate = base + suffix;
        bool taken = false;
        for (int k = 0; k < d.colourway_count && !taken; k++)
            taken = cw_name(k) == candidate;
        if (!taken) {
            snprintf(out, size, "%s", candidate.c_str());
            return;
        }
    }
}

// ---- drawing -----------------------------------------------------------------------------------

namespace {

// Draws the column headings over the swatches, using the same width arithmetic as draw_rows so
// that numbers and swatches line up.
void draw_header()
{
    XwWin *win = cw_editor.window;
    const int n = std::max(cw_entry_count(), 1), w = win->w;
    XwFillRect(0, 0, w, CW_HEADER_H, 0xD4D0C8);
    XwSetColor(0x808080);
    XwDrawLine(25, 0, 25, CW_HEADER_H);
    XwDrawLine(120, 0, 120, CW_HEADER_H);
    XwDrawText(XwFontNormal, 0, 27, 2, 0, 0, msg_text(62), 0, -1);
    const int sw = (w - 143) / n;
    const bool layered = layered_no_groups();
    for (int e = 0; e < n; e++) {
        char t[16];
        if (layered && e == 0)
            snprintf(t, sizeof t, "S");
        else
            snprintf(t, sizeof t, "%d", layered ? e : e + 1);
        // The 2 bytes moved are the last digit and the terminator, so in a 13 pixel column "12"
        // becomes "2".
        if (strlen(t) > 1 && sw < 14)
            memmove(t, t + strlen(t) - 1, 2); // only the last digit when two do not fit
        XwDrawText(XwFontNormal, 0, CW_SWATCH_X + e * sw + 2, 2, 0, 0, t, 0, -1);
    }
}

// Paints the visible rows and lays their hotspots. Both come from the same loop, so a change of
// top_row needs a repaint before clicks are decoded again.
void draw_rows()
{
    XwWin *win = cw_editor.window;
    Document &d = cur_doc;
    // At least one swatch is drawn even with no entries. The callers of cw_spot_cell apply the
    // same minimum, which keeps their ids in step with the hotspots.
    const int n = std::max(cw_entry_count(), 1), w = win->w;
    const int sw = std::max((w - 143) / n, 1);
    mark_shown();
    XwHotspot(3, 0, 0, 0, 0);
    for (int k = 0; k < cw_editor.visible_rows; k++) {
        const int r = cw_editor.top_row + k, y = CW_HEADER_H + CW_ROW_H * k;
        // Clears the row before the count is checked, so rows past the last colourway are wiped
        // after a deletion. The 16 pixels at the right belong to the scroll bar.
        XwFillRect(0, y, w - 16, CW_ROW_H, 0xD4D0C8);
        if (r >= d.colourway_count)
            continue;
        // While a name is dragged the rows show the order it would give.
        const int c = cw_editor.reordering && r < 256 ? std::min<int>(cw_editor.reorder[r], d.colourway_count - 1) : r;
        // From here c is the colourway shown and r only its place, so the marker, name and
        // highlight follow a colourway while it is dragged.
        const int ry = y + 4;
        if (cw_editor.shown[std::min(c, 199)])
            XwFillRect(4, ry + 6, 12, 10, 0x000080);
        bool current = c == cw_current;
        XwFillRect(29, ry, 89, 22, current ? 0x316AC5 : 0xFFFFFF);
        XwSetColor(0);
        XwDrawRect(29, ry, 89, 22);
        XwDrawText(XwFontNormal, 0, 29, ry, 89, 22, cw_name(c).c_str(), current ? 0xFFFFFF : 0, -1);
        for (int e = 0; e < n; e++) {
            uint32_t rgb = entry_colour(c, e);
            palwin_draw_swatch(CW_SWATCH_X + e * sw, ry, std::max(sw - 2, 1), 22, rgb);
            if (current && e == cw_current_entry) {
                // Weighted brightness picks a marker that stands out: pure green gives about 150
                // and a black square, pure red 76.5 and a white one.
                double luma = 0.59 * (rgb >> 8 & 255) + 0.30 * (rgb >> 16 & 255) + 0.11 * (rgb & 255);
                XwFillRect(CW_SWATCH_X + e * sw + std::max(sw - 2, 1) / 2 - 3, ry + 8, 6, 6,
                           luma < 129 ? 0xFFFFFF : 0x000000);
            }
        }
        // The order is marker, name, then swatches from left to right, as cw_spot_cell expects. An
        // extra hotspot here would shift the cells of all that follow.
        XwHotspot(1, 0, y, 25, CW_ROW_H);
        XwHotspot(1, 29, y, 89, CW_ROW_H);
        for (int e = 0; e < n; e++)
            XwHotspot(1, CW_SWATCH_X + e * sw, y, sw, CW_ROW_H);
    }
}

// The range runs to the last colourway, not to the last full page, so the bar can bring the final
// row to the top.
void set_scroll()
{
    XwWin *bar = XwFindChild(cw_editor.window, ID_SCROLL);
    if (bar)
        XwSetScrollRange(bar, 0, std::max(cur_doc.colourway_count - 1, 0), 1, cw_editor.visible_rows,
                         cw_editor.top_row);
}

// Scrolls by the least amount that shows the current colourway. With 3 visible rows, top_row 1 and
// colourway 5 current, top_row becomes 3 and rows 3 to 5 are shown. A list that fits entirely
// starts at 0.
void keep_in_view()
{
    int count = cur_doc.colourway_count, vis = std::max(cw_editor.visible_rows, 1);
    if (count <= vis)
        cw_editor.top_row = 0;
    else if (cw_current < cw_editor.top_row)
        cw_editor.top_row = cw_current;
    else if (cw_current >= cw_editor.top_row + vis)
        cw_editor.top_row = cw_current - vis + 1;
}

} // namespace

// Takes a request number or an event code. Request 2 brings the current row into view and paints
// the rows, 5 paints the header as well, 6 paints the rows where they stand, and 3 runs the whole
// editor and returns when it has ended. Painting requests do nothing visible while there is no
// window.
int cw_window_proc(int request)
{
    XwWin *win = cw_editor.window;
    switch (request) {
    case 2:
        keep_in_view();
        if (win) {
            set_scroll();
            XwPush(win);
            draw_rows();
            XwPop();
        }
        return 0;
    case 5:
    case EV_EXPOSE:
        if (win) {
            XwPush(win);
            draw_header();
            XwPop();
        }
        return cw_window_proc(2);
    case 6:
        if (win) {
            XwPush(win);
            draw_rows();
            XwPop();
        }
        return 0;
    case EV_CONFIG:
        if (win) {
            // At least one row is counted even in a very low window, which keeps the page size and
            // the scroll arithmetic above zero.
            cw_editor.visible_rows = std::max((win->h - CW_HEADER_H) / CW_ROW_H, 1);
            // After growing, the list is pulled back so the window does not end in blank rows: 10
            // colourways with 4 rows visible allow a top_row of 6 at most.
            cw_editor.top_row =
                std::clamp(cw_editor.top_row, 0, std::max(cur_doc.colourway_count - cw_editor.visible_rows, 0));
            if (XwWin *bar = XwFindChild(win, ID_SCROLL))
                XwMoveWindow(bar, win->w - 16, CW_HEADER_H, 16, std::max(win->h - CW_HEADER_H, 1));
            return cw_window_proc(5);
        }
        return 0;
    case EV_VALUECHANGING:
    case EV_VALUECHANGED:
        if (win) {
            if (XwWin *bar = XwFindChild(win, ID_SCROLL))
                cw_editor.top_row = std::clamp(XwGetValue(bar), 0, std::max(cur_doc.colourway_count - 1, 0));
            // Request 6, not 2: request 2 would scroll straight back to the current colourway and
            // undo the user's scrolling.
            cw_window_proc(6);
        }
        return 0;
    case 3: break;
    default: return 0;
    }
    cw_editor_run();
    return 0;
}

// ---- the toolbar ---------------------------------------------------------------------------------

namespace {

XwMenuItem file_popup[] = {{"#598", 0, 25, 0, 0}, {"#71", 0, 529, 0, 0}, {"#481", 0, 559, 0, 0}, {nullptr, 0, 0, 0, 0}};
XwMenuItem header_popup[] = {{"#766", 0, 481, 0, 0}, {"#795", 0, 526, 0, 0}, {nullptr, 0, 0, 0, 0}};

constexpr uint32_t TEXT = XwToolbarDesc(TB_TEXT);
const XwToolbarItem toolbar[] = {
    {TEXT, "#1", 25, file_popup},
    {TEXT, "#104", 29, nullptr},
    {TEXT, "#991", 507, nullptr},
    {XwToolbarDesc(TB_GAP), nullptr, 0, nullptr},
    {TEXT, "#753", 313, nullptr},
    {TEXT, "+", 314, nullptr},
    {TEXT, "-", 315, nullptr},
    {TEXT, "#992", 319, nullptr},
    {XwToolbarDesc(TB_GAP), nullptr, 0, nullptr},
    {TEXT, "#445", 316, nullptr},
    {TEXT, ">", 317, nullptr},
    {TEXT, "v", 318, nullptr},
    {TEXT, "#993", 568, nullptr},
    {XwToolbarDesc(TB_CHECK), "#783", 84, nullptr},
    {XwToolbarDesc(TB_GAP), nullptr, 0, nullptr},
    {TEXT, "#297", 186, nullptr},
    {0, nullptr, 0, nullptr},
};

// Only notes the id; the loop in cw_editor_run carries it out once the current event is done. An
// id of 0 means nothing is waiting, and a second choice before then replaces the first.
void toolbar_choice(int id) { toolbar_pending = id; }

// Brings the toggles and the delete button in line with the state they stand for. Code that
// changes the advance options, the picker, the library option or the number of colourways calls
// this afterwards.
void toolbar_states()
{
    XwWin *main = ui_state.main_window;
    if (!main)
        return;
    XwSetToolbarItemState(main, 317, XwToolbarStateOf(true, cw_advance_options & CW_ADVANCE_ENTRY));
    XwSetToolbarItemState(main, 318, XwToolbarStateOf(true, cw_advance_options & CW_ADVANCE_COLOURWAY));
    XwSetToolbarItemState(main, 568, XwToolbarStateOf(true, cw_picker_shown));
    XwSetToolbarItemState(main, 84, XwToolbarStateOf(true, cw_nearest_library));
    if (XwWin *del = XwFindToolbarItem(main, 315))
        XwEnableWindow(del, cur_doc.colourway_count >= 2);
}

void refresh_panes()
{
    mark_shown();
    view_refresh(10);
}

// Keeps the view's pane and the document's record of it together. A negative colourway empties the
// pane, stored in the document as 0.
void set_pane(int p, int colourway)
{
    cw_pane_show(p, colourway);
    cur_doc.colourway_panes[p] = uint32_t(colourway < 0 ? 0 : colourway + 1);
}

void redraw() { cw_window_proc(2); }

// Puts the program's current colour into the selected entry. With the library option on, the
// nearest library colour replaces it in a local copy, so the current colour itself is left alone.
void store_current_colour()
{
    ColorEntry c = *ui_current_color_entry();
    if (cw_nearest_library)
        clib_nearest_entry(&c);
    // Recorded before the entry is set, since the push names only the place and not the colour
    // that is about to be replaced.
    cw_undo_push(cw_current, cw_current_entry);
    cw_set_color_entry(&c);
    colinfo_proc(5, 0);
    redraw();
}

// Adds a colourway, builds its table and selects it at entry 0. Nothing happens at the limit or
// when cw_add returns a negative index.
void add_colourway()
{
    Document &d = cur_doc;
    if (d.colourway_count >= CW_EDITOR_MAX)
        return;
    int k = cw_add();
    if (k < 0)
        return;
    cw_build_rgb_table(k, nullptr);
    // In a grid the new colourway takes the pane of its own index, provided the grid is large
    // enough: the fifth goes to pane 4 of a 3 x 2 grid.
    if (grid_view() && d.colourway_count <= pane_count())
        set_pane(k, k);
    cw_select(k);
    cw_select_color(0);
    toolbar_states();
    refresh_panes();
    redraw();
}

// Removes the current colourway after a question, which holding Ctrl skips. The last remaining one
// cannot be deleted here.
void delete_colourway()
{
    Document &d = cur_doc;
    if (d.colourway_count <= 1)
        return;
    if (!(XwCurrentEvent.state & ST_CTRL) && alert_box('?', msg_text(588), msg_text(175), msg_text(41), nullptr) != 1)
        return;
    int gone = cw_current;
    cw_delete(gone);
    // cw_tables is indexed by colourway, so the matching table has to go too or the later ones
    // would be off by one.
    if (size_t(gone) < cw_tables.size())
        cw_tables.erase(cw_tables.begin() + gone);
    // The selection keeps its index and so lands on the next colourway, or on the new last one if
    // the end was deleted.
    cw_current = std::min(cw_current, d.colourway_count - 1);
    if (!grid_view()) {
        set_pane(0, cw_current);
    } else {
        uint32_t panes[PANES];
        // Works on a copy with negative values raised to 0, the form cw_panes_after_delete
        // expects; set_pane then writes the results back to both places.
        for (int p = 0; p < PANES; p++)
            panes[p] = uint32_t(std::max<int>(cw_pane_value[p], 0));
        cw_panes_after_delete(panes, pane_count(), gone, d.colourway_count);
        for (int p = 0; p < pane_count(); p++)
            set_pane(p, int(panes[p]) - 1);
    }
    cw_select_color(0);
    toolbar_states();
    refresh_panes();
    redraw();
}

// Shows consecutive colourways from first onwards and empties the panes left over. With 5
// colourways, 4 panes and first 3, the panes show 3, 4 and two blanks.
void fill_panes_from(int first)
{
    for (int p = 0; p < pane_count(); p++)
        set_pane(p, first + p < cur_doc.colourway_count ? first + p : -1);
    refresh_panes();
}

void grid_choice()
{
    int cols = 1, rows = 1;
    if (!cw_grid_picker(6, 5, 20, 20, &cols, &rows))
        return;
    // Set before the panes are filled, because fill_panes_from asks pane_count how many there are.
    // The picker's 6 x 5 cells stay below PANES.
    ui_state.panes_across = uint16_t(cols);
    ui_state.panes_down = uint16_t(rows);
    if (cols * rows == 1) {
        // Clears all PANES entries rather than pane_count of them, which is already 1 here, so no
        // value from the former grid remains.
        for (int p = 0; p < PANES; p++)
            set_pane(p, -1);
        set_pane(0, cw_current);
    } else {
        fill_panes_from(0);
    }
    view_refresh(10);
    redraw();
}

// A drag of a name: the reorder map shown live, applied on release over another row.
void drag_name(int start_row)
{
    Document &d = cur_doc;
    XwWin *win = cw_editor.window;
    // The reorder map holds byte indices, so rows from 256 on can be neither dragged nor dropped
    // on.
    int n = std::min<int>(d.colourway_count, 256), target = start_row;
    bool moved = false;
    XwTrackPointer(win, 4, [&](int t) {
        const XwEvent &e = XwCurrentEvent;
        // The header is tested first because division rounds towards zero: a position just above
        // the rows would otherwise count as the first one.
        int row = e.y < CW_HEADER_H ? -1 : (e.y - CW_HEADER_H) / CW_ROW_H + cw_editor.top_row;
        if (t != EV_MOVE || row < 0 || row >= n)
            return true;
        if (row != target) {
            target = row;
            moved = true;
            // The map is made anew from the starting row at each step, so passing over several
            // rows does not add up. The document is untouched until release.
            cw_drag_map(start_row, target, n, cw_editor.reorder);
            cw_editor.reordering = 1;
            cw_window_proc(6);
        }
        return true;
    });
    cw_editor.reordering = 0;
    // Dragging back to the starting row counts as no move, so undo is not cleared and the document
    // is not marked as modified.
    if (!moved || target == start_row) {
        cw_window_proc(6);
        return;
    }
    uint8_t map[256];
    cw_drag_map(start_row, target, n, map);
    cw_reorder(map, n);
    refresh_panes();
    redraw();
}

// Edits the name in place over its row and asks again, with the typed text kept, while another
// colourway has that name. Leaving the input without confirming keeps the old name.
void rename_current()
{
    XwWin *win = cw_editor.window;
    Document &d = cur_doc;
    int y = CW_HEADER_H + (cw_current - cw_editor.top_row) * CW_ROW_H;
    char buf[XW_TEXT_SIZE];
    snprintf(buf, sizeof buf, "%s", cw_name(cw_current).c_str());
    for (;;) {
        if (!XwInputText(win, 25, y, win->w - 41, CW_ROW_H, buf))
            return;
        bool taken = false;
        // The current colourway is left out of the search, so confirming an unchanged name is
        // accepted.
        for (int k = 0; k < d.colourway_count && !taken; k++)
            taken = k != cw_current && cw_name(k) == buf;
        if (!taken)
            break;
        XwBeep(-1, 200);
    }
    set_name(d.colourways[cw_current], buf);
    d.state = DOC_MODIFIED;
    redraw();
}

void header_menu()
{
    int id = XwPopupMenu(header_popup);
    if (id == 481) {
        cw_sort_by_name(nullptr);
        rebuild_tables();
        refresh_panes();
        redraw();
    } else if (id == 526) {
        char buf[XW_TEXT_SIZE] = "";
        if (XwInputText(cw_editor.window, 27, 0, 200, CW_ROW_H, buf)) {
            cw_number_names(buf);
            redraw();
        }
    }
}

// Decodes the hotspot under the click into row and cell. The marker chooses what is shown, the
// name selects, renames or drags, and a swatch selects, copies, swaps or looks up its colour
// depending on the keys held.
void editor_click()
{
    Document &d = cur_doc;
    const XwEvent &e = XwCurrentEvent;
    const int n = std::max(cw_entry_count(), 1);
    if (e.id <= 0) {
        if (e.y <= CW_HEADER_H && e.x < CW_SWATCH_X)
            header_menu();
        return;
    }
    int row, cell;
    cw_spot_cell(e.id, n, cw_editor.top_row, &row, &cell);
    if (row < 0 || row >= d.colourway_count)
        return;
    if (cell == 0) {
        // In a grid the clicked row becomes the first pane and the following colourways fill the
        // rest; in a single view it is simply selected.
        if (grid_view())
            fill_panes_from(row);
        else
            cw_select(row);
        redraw();
        return;
    }
    if (cell == 1) {
        // A drag moves the name; a click on the current one renames it.
        XwEvent start = e;
        // The next event decides between drag and click: a move with the left button still down
        // starts a drag.
        int t = XwNextEvent(cw_editor.window);
        bool drag = t == EV_MOVE && (XwCurrentEvent.state & ST_LEFT);
        // XwNextEvent overwrites the global event that e refers to, so the original click is put
        // back before anything else reads it.
        XwCurrentEvent = start;
        if (drag) {
            drag_name(row);
            return;
        }
        if (row == cw_current)
            rename_current();
        else
            cw_select(row);
        redraw();
        return;
    }
    int entry = cell - 2;
    if (row == cw_current && entry == cw_current_entry) {
        // Clicking the swatch that is already current looks its colour up in the library and the
        // atlas. A copy is passed, so the document's entry does not change.
        ColorEntry c = d.colourways[row].entries[entry];
        clib_find_entry(&c);
        atlas_locate(&c);
    } else if (e.state & ST_CTRL) {
        cw_undo_push(cw_current, cw_current_entry);
        ColorEntry c = d.colourways[row].entries[entry];
        // The advance options are switched off around the call so that copying a colour does not
        // move the selection, then restored as the user had them.
        int keep = cw_advance_options;
        cw_advance_options = 0;
        cw_set_color_entry(&c);
        cw_advance_options = keep;
    } else if (e.state & ST_ALT) {
        if (entry < d.colourways[row].count && cw_current_entry < d.colourways[cw_current].count) {
            // A swap changes two entries, so both are recorded before it and both tables are
            // rebuilt after it.
            cw_undo_push(cw_current, cw_current_entry);
            cw_undo_push(row, entry);
            std::swap(d.colourways[cw_current].entries[cw_current_entry], d.colourways[row].entries[entry]);
            cw_build_rgb_table(cw_current, nullptr);
            cw_build_rgb_table(row, nullptr);
            d.state = DOC_MODIFIED;
            view_refresh(8);
        }
    } else {
        cw_select(row);
        cw_select_color(entry);
    }
    redraw();
}

// Selects the colour under the pointer, or with Ctrl copies it into the current entry. In a single
// view a plain click changes only the entry, not the current colourway.
void canvas_click()
{
    int colourway, entry;
    if (!cw_color_under_cursor(&colourway, &entry)) {
        XwBeep(-1, 200);
        return;
    }
    Document &d = cur_doc;
    if (XwCurrentEvent.state & ST_CTRL) {
        if (colourway < d.colourway_count && entry < d.colourways[colourway].count) {
            cw_undo_push(cw_current, cw_current_entry);
            ColorEntry c = d.colourways[colourway].entries[entry];
            int keep = cw_advance_options;
            cw_advance_options = 0;
            cw_set_color_entry(&c);
            cw_advance_options = keep;
        }
    } else {
        if (grid_view())
            cw_select(colourway);
        cw_select_color(entry);
    }
    redraw();
}

// Offers the colourways for the pane under the pointer. The first item stands for an empty pane,
// so list positions match pane values and the present value can be passed as the marked item.
void canvas_pane_menu()
{
    Document &d = cur_doc;
    XwWin *canvas = ui_state.canvas;
    if (!canvas)
        return;
    const int across = std::max<int>(ui_state.panes_across, 1), down = std::max<int>(ui_state.panes_down, 1);
    int pw = std::max(canvas->w / across, 1), ph = std::max(canvas->h / down, 1);
    // Panes are numbered row by row. With 3 across and panes of 100 x 100, the point 250,130 is in
    // pane 1 * 3 + 2 = 5. The limits catch leftover pixels: a 99 pixel position in a 100 pixel
    // canvas gives 99 / 33 = 3, which becomes column 2.
    int pane = std::min(XwCurrentEvent.y / ph, down - 1) * across + std::min(XwCurrentEvent.x / pw, across - 1);
    if (pane < 0 || pane >= PANES)
        return;
    std::vector<std::string> names;
    names.push_back(msg_text(129));
    for (int k = 0; k < d.colourway_count; k++)
        names.push_back(cw_name(k));
    std::vector<const char *> texts;
    for (auto &s : names)
        texts.push_back(s.c_str());
    texts.push_back(nullptr);
    int choice = XwPopupList(texts.data(), cw_pane_value[pane]);
    if (choice < 0)
        return;
    // Item 0 becomes -1 and empties the pane; item 3 shows colourway 2.
    set_pane(pane, choice - 1);
    refresh_panes();
    redraw();
}

// Fits the picker's const signature to cw_picker_changed_cb, which only reads the record, so the
// cast leads to no write through it.
void picker_bound_changed(const ColorEntry *record) { cw_picker_changed_cb(const_cast<ColorEntry *>(record)); }

void toggle_picker()
{
    if (cw_picker_shown) {
        picker_proc(4);
        cw_picker_shown = 0;
    } else {
        Document &d = cur_doc;
        // Stays null when the selection points at no existing entry; otherwise the picker receives
        // the address of the document's entry, not of a copy.
        ColorEntry *c = nullptr;
        if (cw_current < d.colourway_count && cw_current_entry < d.colourways[cw_current].count)
            c = &d.colourways[cw_current].entries[cw_current_entry];
        picker_proc(3, picker_bound_changed, c);
        cw_picker_shown = 1;
    }
    toolbar_states();
}

// 1 when the editor ends.
int toolbar_run(int id)
{
    switch (id) {
    case 25:
        // Without separation groups the design takes on the first colourway's colours before the
        // command is set, and the lookup tables are updated to match.
        if (!(cur_doc.sep_groups && cur_doc.sep_group_count > 0)) {
            cw_copy_first_into_design();
            lut_update(0x80);
        }
        command_set(25, 1);
        return 1;
    case 529: cw_thumbnails_dialog(3); break;
    case 559: cw_export_document(); break;
    case 29: command_set(29, 1); return 1;
    case 507: card_dialog(3); break;
    case 313: cw_import_dialog(3); break;
    case 314: add_colourway(); break;
    case 315: delete_colourway(); break;
    case 319:
        if (alert_box('?', msg_text(664), msg_text(175), msg_text(41), nullptr) == 1) {
            // Only noted here: close_editor still copies the first colourway into the design and
            // deletes the colourways after that.
            cw_delete_all_on_exit = 1;
            return 1;
        }
        break;
    case 316: grid_choice(); break;
    case 317: cw_advance_options ^= CW_ADVANCE_ENTRY; break;
    case 318: cw_advance_options ^= CW_ADVANCE_COLOURWAY; break;
    case 568: toggle_picker(); break;
    case 84: cw_nearest_library = !cw_nearest_library; break;
    case 186: return 1;
    default: break;
    }
    toolbar_states();
    return 0;
}

} // namespace

// The first colourway's colours into the palette or the layer colours.
void cw_copy_first_into_design()
{
    Document &d = cur_doc;
    if (d.colourway_count <= 0 || !d.colourways || !d.colourways[0].entries)
        return;
    const Colorway &cw = d.colourways[0];
    if (d.layer_count > 0 && d.layers) {
        for (int l = 0; l < d.layer_count && l < cw.count; l++)
            d.layers[l].r = cw.entries[l].r, d.layers[l].g = cw.entries[l].g, d.layers[l].b = cw.entries[l].b;
    } else if (d.palette) {
        for (int i = 0; i < d.colours && i < cw.count && i < d.palette_room; i++)
            d.palette[i].r = cw.entries[i].r, d.palette[i].g = cw.entries[i].g, d.palette[i].b = cw.entries[i].b;
    }
}

// Called as the picker's colour changes: writes it into the current entry at once and refreshes
// the row, the information panel and the view. It records no undo step, and it paints with request
// 6 so the list does not scroll.
void cw_picker_changed_cb(ColorEntry *record)
{
    Document &d = cur_doc;
    if (!record || cw_current < 0 || cw_current >= d.colourway_count || !d.colourways[cw_current].entries ||
        cw_current_entry < 0 || cw_current_entry >= d.colourways[cw_current].count)
        return;
    d.colourways[cw_current].entries[cw_current_entry] = *record;
    cw_build_rgb_table(cw_current, nullptr);
    d.state = DOC_MODIFIED;
    cw_window_proc(6);
    colinfo_proc(5, 0);
    view_refresh(8);
}

// ---- opening, the loop and ending ---------------------------------------------------------------

namespace {

// Prepares the document, window, panes and toolbar. False means the editor must not run, and the
// instrument link is closed again on the failures that come after it was opened.
bool open_editor()
{
    Document &d = cur_doc;
    cw_undo_clear();
    cw_isolate = 0;
    cw_current = 0;
    cw_current_entry = layered_no_groups() ? 1 : 0;
    cw_delete_all_on_exit = 0;
    memset(&cw_editor, 0, sizeof cw_editor);
    // A CMY design needs separation groups first. If the command leaves none, opening stops before
    // the link or a window exists.
    if (d.image_mode == MODE_CMY && !(d.sep_groups && d.sep_group_count > 0)) {
        sep_separate_command(1);
        if (!(d.sep_groups && d.sep_group_count > 0))
            return false;
    }
    cw_instrument_link(1);
    if (d.colourway_count <= 0)
        cw_add();
    const int n = cw_entry_count();
    if (n <= 0 || d.colourway_count <= 0) {
        cw_instrument_link(0);
        return false;
    }
    // layered_no_groups may have chosen entry 1, which does not exist when there is a single
    // entry.
    cw_current_entry = std::min(cw_current_entry, n - 1);
    const int w = cw_window_width(n, XwScreenWidth);
    cw_editor.visible_rows = 3;
    const int h = cw_editor.visible_rows * CW_ROW_H + CW_HEADER_H;
    XwWin *main = ui_state.main_window;
    int x = main ? main->x + main->w - w - 30 : std::max(XwScreenWidth - w - 30, 0);
    int y = main ? main->y + 60 : 60;
    cw_editor.window = XwCreateWindow(-94, x, y, w, h, nullptr);
    if (!cw_editor.window) {
        cw_instrument_link(0);
        return false;
    }
    XwWin *win = cw_editor.window;
    XwSetText(win, msg_text(71));
    XwSetSizeLimits(win, std::min(n * 15 + 143, 2000), 78, 2000, 1218, n, CW_ROW_H);
    XwCreateScrollBar(win, ID_SCROLL, w - 16, CW_HEADER_H, 16, h - CW_HEADER_H, WF_ENABLED | WF_VISIBLE, 0,
                      std::max(d.colourway_count - 1, 0), 1, cw_editor.visible_rows, 0);
    // Tables come before the first view refresh, and pane 0 is given colourway 0 so the canvas
    // starts with the selected one.
    rebuild_tables();
    memset(d.colourway_panes, 0, sizeof d.colourway_panes);
    for (int p = 0; p < PANES; p++)
        cw_pane_value[p] = 0;
    set_pane(0, 0);
    view_refresh(10);
    XwShowWindow(win, 1);
    // Remembers which panels were open before closing them, so that close_editor reopens just
    // those.
    cw_editor.panels[0] = ui_state.measure_panel != nullptr;
    cw_editor.panels[1] = ui_state.colour_list_panel != nullptr;
    cw_editor.panels[2] = ui_state.paint_options_panel != nullptr;
    if (cw_editor.panels[0])
        measure_proc(4, 0);
    if (cw_editor.panels[1])
        palwin_proc(4);
    if (cw_editor.panels[2])
        brush_panel(4);
    colinfo_proc(2, 2);
    menu_set(toolbar, toolbar_choice);
    toolbar_states();
    cw_window_proc(5);
    app_trace("colourway window %d %d %d %d", win->x, win->y, win->w, win->h);
    return true;
}

// Undoes open_editor in an order that matters: the first colourway is copied into the design while
// it still exists, and a requested deletion of all colourways follows. The document is marked as
// modified whether or not a colour was changed.
void close_editor()
{
    Document &d = cur_doc;
    cw_import_dialog(4);
    if (cw_editor.window)
        XwDestroyWindow(cw_editor.window);
    cw_editor.window = nullptr;
    menu_set(nullptr, nullptr);
    if (cw_picker_shown)
        picker_proc(4);
    cw_picker_shown = 0;
    palwin_proc(5);
    colinfo_proc(2, 0);
    if (!(d.sep_groups && d.sep_group_count > 0))
        cw_copy_first_into_design();
    lut_update(0xe0);
    if (!grid_view()) {
        view_refresh(10);
    } else {
        ui_state.panes_across = ui_state.panes_down = 1;
        view_refresh(10);
    }
    for (int p = 0; p < PANES; p++)
        cw_pane_value[p] = 0;
    memset(d.colourway_panes, 0, sizeof d.colourway_panes);
    cw_tables.clear();
    if (cw_delete_all_on_exit) {
        cw_delete_all(0);
        cw_delete_all_on_exit = 0;
    }
    d.state = DOC_MODIFIED;
    cw_instrument_link(0);
    if (cw_editor.panels[0])
        measure_proc(3, 0);
    if (cw_editor.panels[1])
        palwin_proc(3);
    if (cw_editor.panels[2])
        brush_panel(3);
    cw_undo_clear();
}

} // namespace

// One event of the editor's loop; 1 when the editor ends.
int cw_editor_event(int t)
{
    Document &d = cur_doc;
    const XwEvent &e = XwCurrentEvent;
    XwWin *win = cw_editor.window;
    if (cw_import_owns(e.window)) {
        cw_import_dialog(t);
        return 0;
    }
    switch (t) {
    case ' ':
        cw_editor.hidden = !cw_editor.hidden;
        if (win)
            XwShowWindow(win, !cw_editor.hidden);
        return 0;
    case KEY_BACKSPACE:
        if (e.state & (ST_SHIFT | ST_CTRL))
            cw_redo();
        else
            cw_undo();
        // An undo step may concern a colourway other than the current one, so all tables are
        // rebuilt.
        rebuild_tables();
        view_refresh(8);
        redraw();
        return 0;
    case KEY_TAB: {
        int c = cw_current, en = cw_current_entry;
        cw_tab_next(&c, &en);
        cw_select(c);
        cw_select_color(en);
        redraw();
        return 0;
    }
    case KEY_RETURN:
        if (cw_color_entry_dialog(3, nullptr, 0)) {
            // The picker is told before store_current_colour, which may move the selection through
            // the advance options.
            if (cw_picker_shown)
                picker_proc(5);
            store_current_colour();
        }
        return 0;
    case 1025: // EV_APP_COLOR_CHOSEN
    case 1027: // EV_APP_COLOR_PICKED
    case 1036: // EV_APP_MEASURED
        store_current_colour();
        return 0;
    case KEY_INSERT: add_colourway(); return 0;
    case KEY_DELETE: delete_colourway(); return 0;
    case EV_APP_PICKER_CLOSED:
        cw_picker_shown = 0;
        toolbar_states();
        return 0;
    case EV_APP_COMMAND: return 1;
    default: break;
    }
    if (win && e.window == win) {
        switch (t) {
        case EV_KILLWIN: return 1;
        case EV_EXPOSE: cw_window_proc(EV_EXPOSE); break;
        case EV_CONFIG: cw_window_proc(EV_CONFIG); break;
        case EV_NOTIFY:
        case EV_VALUECHANGING:
        case EV_VALUECHANGED:
            // Notifications from the bar and both value events end in the same request, which
            // reads the position from the bar itself.
            if (e.id == ID_SCROLL)
                cw_window_proc(EV_VALUECHANGED);
            break;
        case EV_SELECT: editor_click(); break;
        case EV_CANCEL:
            if (e.id > 0) {
                int row, cell;
                cw_spot_cell(e.id, std::max(cw_entry_count(), 1), cw_editor.top_row, &row, &cell);
                // Acts on swatches only: the clicked row's table is built again from its entries
                // and the view refreshed. Cells 0 and 1 are ignored.
                if (row < d.colourway_count && cell >= 2) {
                    cw_build_rgb_table(row, nullptr);
                    view_refresh(8);
                    redraw();
                }
            }
            break;
        default: break;
        }
        return 0;
    }
    if (ui_state.canvas && e.window == ui_state.canvas) {
        if (t == EV_SELECT)
            canvas_click();
        else if (t == EV_CANCEL)
            canvas_pane_menu();
    }
    return 0;
}

// Blocks until the editor ends. It returns at once if the editor is already running, if the
// document has no image mode or if opening fails.
void cw_editor_run()
{
    if (editor_running || !cur_doc.image_mode)
        return;
    if (!open_editor())
        return;
    editor_running = true;
    toolbar_pending = 0;
    for (bool open = true; open;) {
        int t = input_next_event();
        if (cw_editor_event(t))
            open = false;
        // The id is cleared before it is run, so a choice made while it runs is kept for the next
        // round instead of being wiped.
        if (toolbar_pending) {
            int id = toolbar_pending;
            toolbar_pending = 0;
            if (toolbar_run(id))
                open = false;
        }
        // Tested after the event has been handled, so quitting still passes through close_editor.
        if (t == EV_QUITAPP)
            open = false;
    }
    // Ended by itself: the command ends first, so that the view shows the design's own
    // colours again while the editor's tables go.
    if (pending_command == 90)
        command_set(0, 0);
    close_editor();
    editor_running = false;
}

int cw_instrument_session(int op) { return cw_instrument_link(op); }

// First Lab component, the lightness, of the current colour, or -1 when no colour is present or it
// is of another kind.
double cw_last_lightness()
{
    const ColorEntry *c = ui_current_color_entry();
    if ((c->flags & CE_PRESENT) && (c->flags & COLOR_KIND_MASK) == COLOR_KIND_LAB)
        return c->values.f[0];
    return -1.0;
}

// ---- the grid picker -----------------------------------------------------------------------------

int cw_grid_picker(int cols, int rows, int w, int h, int *chosen_cols, int *chosen_rows)
{
    // 5 pixels of margin on each side, plus a line of text below: 6 x 5 cells of 20 make a window
    // of 130 x 128.
    const int W = cols * w + 10, H = rows * h + 28;
    // Offset by the same 5 pixels as the margin, so the pointer starts on the first cell unless
    // the screen edge pushes the window aside.
    XwWin *win = XwCreateWindow(-256, std::max(XwCurrentEvent.root_x - 5, 0), std::max(XwCurrentEvent.root_y - 5, 0),
                                W, H, nullptr);
    if (!win)
        return 0;
    XwShowWindow(win, 1);
    XwGrabPointer(win, 0);
    int cur_c = 0, cur_r = 0, result = -1;
    // Captures by reference, so each call paints the present cur_c and cur_r. Cells up to and
    // including that one are filled, and the text shows the size counted from 1.
    auto draw = [&] {
        XwPush(win);
        XwFillRect(0, 0, W, H, 0xD4D0C8);
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++)
                XwFillRect(5 + c * w + 1, 5 + r * h + 1, w - 1, h - 1, c <= cur_c && r <= cur_r ? 0x316AC5 : 0xFFFFFF);
        XwSetColor(0x808080);
        for (int c = 0; c <= cols; c++)
            XwDrawLine(5 + c * w, 5, 5 + c * w, 5 + rows * h);
        for (int r = 0; r <= rows; r++)
            XwDrawLine(5, 5 + r * h, 5 + cols * w, 5 + r * h);
        char t[96];
        snprintf(t, sizeof t, "%s: %d x %d", msg_text(125), cur_c + 1, cur_r + 1);
        XwDrawText(XwFontNormal, 0, 5, rows * h + 8, 0, 0, t, 0, -1);
        XwPop();
    };
    draw();
    while (result < 0) {
        int t = XwNextEvent(win);
        const XwEvent &e = XwCurrentEvent;
        if (t == EV_QUITAPP || t == EV_CANCEL || t == KEY_ESCAPE) {
            result = 0;
            break;
        }
        if (e.window != win)
            continue;
        // x = 47 with cells of 20 gives column 42 / 20 = 2, a width of 3. Positions in the margin
        // or outside the window are held to the nearest cell.
        int c = std::clamp((e.x - 5) / std::max(w, 1), 0, cols - 1);
        int r = std::clamp((e.y - 5) / std::max(h, 1), 0, rows - 1);
        // Repaints only when the pointer enters another cell, not on each small move.
        if (t == EV_MOVE && (c != cur_c || r != cur_r)) {
            cur_c = c, cur_r = r;
            draw();
        } else if (t == EV_SELECT) {
            *chosen_cols = c + 1;
            *chosen_rows = std::min((e.y - 5) / std::max(h, 1), rows - 1) + 1;
            *chosen_rows = std::max(*chosen_rows, 1);
            result = 1;
        } else if (t == EV_EXPOSE) {
            draw();
        }
    }
    XwUngrabPointer();
    XwDestroyWindow(win);
    return result;
}
