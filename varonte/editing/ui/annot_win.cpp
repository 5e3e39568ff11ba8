// The annotations dialog (command 122 on the design's annotations, the preferences' button on
// the defaults): the 80 x 25 grid with one small window per annotation.
#include "varonte/editing/annot.h"
#include "varonte/editing/annot_win.h"

#include "varonte/document/doc.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/units.h"
#include "varonte/shell/view.h"
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs a modal dialog that places, moves and edits annotations on a grid of cells, with a child
// window per record. The list, row height and units sit in ad, shared by the callbacks and the
// drawing, and must be set before a cell is placed or a text measured. The dialog loop appends a
// record for a press on the bare grid and sends keys to the edited one; a press on a record goes
// through its window's callback and drags it or starts editing. On closing, the records go to the
// design or the preferences.
const uint32_t ON = WF_ENABLED | WF_VISIBLE;
XwEvent &E = XwCurrentEvent;
constexpr int ANNOT_WIN_ID = 10000;

// State of the one open dialog. A null win means that none is open, which is how annot_list_dialog
// refuses a second one.
struct AnnotDialog {
    std::unique_ptr<AnnotList> list;
    XwWin *win = nullptr;
    int row_h = 16;
    int length_unit = UNIT_PIXELS;
    int resolution_unit = UNIT_PPM;
} ad;

AnnotContext context()
{
    return AnnotContext{&cur_doc, ad.length_unit, ad.resolution_unit, time(nullptr), unit_format_length};
}

// The top left corner of an annotation's cell in the dialog. Its window is placed from
// here, never from the window's own x, y: the toolkit holds a child window's screen
// position there once it was resized.
int cell_x(const AnnotRecord &r) { return r.stored.column * ANNOT_CELL + 7; }
int cell_y(const AnnotRecord &r) { return r.stored.row * ad.row_h + 7; }

// The x where the text starts: a 2 pixel margin, plus the bold caption and its ": " if there is
// one. Measuring, drawing and the cursor all rely on it.
int caption_width(const AnnotRecord &r)
{
    if (!r.stored.caption[0])
        return 2;
    std::string c = std::string(r.stored.caption) + ": ";
    return XwGetTextWidth(XwFontBold, c.c_str()) + 2;
}

} // namespace

// Gives the window width: caption and text, 5 more pixels for the cursor while editing, rounded up
// to whole cells, plus 1. With cells of 10, a text ending at 23 gives 10 * (32 / 10) + 1 = 31. A
// non-null width gets the unrounded 23.
int annot_measure_text(int index, int *width)
{
    const AnnotRecord &r = ad.list->records[index];
    AnnotContext ctx = context();
    int w = caption_width(r) + XwGetTextWidth(XwFontNormal, annot_expand_text(&r, &ctx).c_str());
    if (width)
        *width = w;
    int room = w + (r.edit != ANNOT_EDIT_NONE ? 5 : 0);
    return ANNOT_CELL * ((room + ANNOT_CELL - 1) / ANNOT_CELL) + 1;
}

namespace {

void annot_redraw(int index)
{
    AnnotRecord &r = ad.list->records[index];
    auto *w = static_cast<XwWin *>(r.window);
    if (!w)
        return;
    int text_end = 0;
    int width = annot_measure_text(index, &text_end);
    if (width != w->w)
        XwMoveWindow(w, cell_x(r), cell_y(r), width, ad.row_h + 1);
    AnnotContext ctx = context();
    XwPush(w);
    int x = 2;
    if (r.stored.caption[0]) {
        std::string c = std::string(r.stored.caption) + ": ";
        XwDrawText(XwFontBold, 0, 2, 0, 0, 0, c.c_str(), 0, 0xFFFFFF);
        x = caption_width(r);
    }
    std::string t = annot_expand_text(&r, &ctx);
    XwDrawText(XwFontNormal, 0, x, 0, 0, 0, t.c_str(), 0, 0xFFFFFF);
    XwSetColor(r.edit != ANNOT_EDIT_NONE ? 0xFF0000 : 0x646464);
    XwDrawRect(0, 0, width, ad.row_h + 1);
    // The text brings its own white background, so just the strip right of it is cleared of older,
    // longer text: 5 pixels when text_end is 23 and width is 31.
    if (width - 3 > text_end)
        XwFillRect(text_end, 1, width - 3 - text_end, ad.row_h - 2, 0xFFFFFF);
    // The cursor stands after the first r.cursor bytes of the edited string. The copies take
    // exactly that many bytes, so cursor must not lie beyond the string's end.
    if (r.edit != ANNOT_EDIT_NONE) {
        int cx;
        if (r.edit == ANNOT_EDIT_CAPTION) {
            std::string head(r.stored.caption, size_t(r.cursor));
            cx = 2 + XwGetTextWidth(XwFontBold, head.c_str());
        } else {
            std::string head(r.stored.text, size_t(r.cursor));
            cx = caption_width(r) + XwGetTextWidth(XwFontNormal, head.c_str());
        }
        XwFillRect(cx, 2, 2, ad.row_h - 3, 0);
    }
    XwPop();
}

void redraw_all()
{
    for (int i = 0; i < ad.list->count; i++)
        annot_redraw(i);
}

int annot_cb(int type)
{
    XwWin *w = E.window;
    if (!w || !ad.list)
        return type;
    int index = w->id - ANNOT_WIN_ID;
    if (index < 0 || index >= ad.list->count)
        return type;
    annot_window(type, index);
    return type;
}

void paint_grid()
{
    XwPush(ad.win);
    XwFillRect(5, 5, ANNOT_COLUMNS * ANNOT_CELL + 5, ANNOT_ROWS * ad.row_h + 5, 0xFFFFFF);
    XwSetColor(0xC0C0C0);
    for (int i = 0; i <= ANNOT_COLUMNS; i++)
        XwDrawLine(7 + ANNOT_CELL * i, 7, 7 + ANNOT_CELL * i, 7 + ANNOT_ROWS * ad.row_h);
    for (int j = 0; j <= ANNOT_ROWS; j++)
        XwDrawLine(7, 7 + ad.row_h * j, 7 + ANNOT_COLUMNS * ANNOT_CELL, 7 + ad.row_h * j);
    XwPop();
}

int dialog_cb(int type)
{
    if ((type == EV_EXPOSE && E.value == 0) || type == 5)
        paint_grid();
    return type;
}

void create_window(int index)
{
    AnnotRecord &r = ad.list->records[index];
    XwWin *w = XwCreateWindow(ad.win, cell_x(r), cell_y(r), annot_measure_text(index, nullptr), ad.row_h + 1, annot_cb);
    if (!w)
        return;
    w->id = ANNOT_WIN_ID + index;
    r.window = w;
    XwShowWindow(w, 1);
    annot_redraw(index);
}

// Follows the pointer while the left button stays down; true when the annotation moved.
bool drag(int index)
{
    AnnotRecord &r = ad.list->records[index];
    auto *w = static_cast<XwWin *>(r.window);
    // Movement is measured in root coordinates from the cell held at the press, since the window
    // moves under the pointer. With cells of 10, column 3 and dx = 25 give (25 - 7 + 37) / 10 =
    // column 5.
    int start_x = cell_x(r), start_y = cell_y(r), root_x = E.root_x, root_y = E.root_y;
    bool moved = false;
    for (;;) {
        int t = XwNextEvent(ad.win);
        if (t == EV_BUTSTATE || t == EV_KILLWIN || t == EV_CANCEL)
            break;
        if (t != EV_MOVE)
            continue;
        int dx = E.root_x - root_x, dy = E.root_y - root_y;
        int column = int(floor_div(dx - 7 + start_x, ANNOT_CELL));
        int row = int(floor_div(dy - 7 + start_y, ad.row_h));
        if (annot_move(ad.list.get(), index, column, row)) {
            XwMoveWindow(w, cell_x(r), cell_y(r), w->w, w->h);
            moved = true;
        }
    }
    return moved;
}

void store_back(int mode)
{
    AnnotText kept[ANNOT_RECORDS];
    int n = annot_store(ad.list.get(), kept);
    if (mode == 2) {
        memset(main_prefs + MP_ANNOTATIONS, 0, size_t(ANNOT_MAX) * sizeof(AnnotText));
        memcpy(main_prefs + MP_ANNOTATIONS, kept, size_t(n) * sizeof(AnnotText));
        put_u16le(main_prefs + MP_ANNOT_COUNT, uint16_t(n));
        return;
    }
    Document &d = cur_doc;
    // The old records are copied out before annot_store_design runs, because the comparison after
    // it needs both the old and the new bytes.
    const size_t before = d.annotations ? size_t(std::abs(d.annotation_count)) * sizeof(AnnotText) : 0;
    std::vector<char> old(before);
    if (before)
        memcpy(old.data(), d.annotations, before);
    annot_store_design(ad.list.get(), &d);
    // Changed annotations are work to save like any other change of the design.
    const size_t after = d.annotations ? size_t(d.annotation_count) * sizeof(AnnotText) : 0;
    if (after != before || (after && memcmp(old.data(), d.annotations, after) != 0))
        d.state = DOC_MODIFIED;
}

} // namespace

int annot_window(int event, int index)
{
    AnnotList *list = ad.list.get();
    AnnotRecord &r = list->records[index];
    switch (event) {
    case 3: create_window(index); return 0;
    case 5:
    case 6: annot_redraw(index); return 0;
    case EV_EXPOSE:
        if (E.value == 0)
            annot_redraw(index);
        return 0;
    case EV_SELECT:
        // A press on the annotation being edited does nothing here. On another one, a press that
        // moved nothing starts editing, and the full redraw takes the red frame and cursor off the
        // one edited before.
        if (r.edit != ANNOT_EDIT_NONE)
            return 0;
        if (!drag(index)) {
            annot_start_editing(list, index);
            redraw_all();
        }
        return 0;
    default: break;
    }
    return event;
}

int annot_list_dialog(int event, int mode)
{
    if (event != 3 || ad.win)
        return 0;
    ad.length_unit = unit_normalize(0);
    ad.resolution_unit = prefs_inch() ? UNIT_DPI : UNIT_PPM;
    ad.row_h = XwFontBold->ascent + XwFontBold->descent;
    int w = 814, h = ANNOT_ROWS * ad.row_h + 45;
    XwWin *main = ui_state.main_window;
    int x = main ? main->x + main->w / 2 - 407 : (XwScreenWidth - w) / 2;
    int y = main ? main->y + main->h / 2 - h / 2 : (XwScreenHeight - h) / 2;
    ad.win = XwCreateWindow(intptr_t(int(XWS_DIALOG) + int(XWS_SYSMENU) - 256), x, y, w, h, dialog_cb);
    if (!ad.win)
        return 0;
    XwSetText(ad.win, msg_text(431));
    XwCreateButton(ad.win, msg_text(297), 126, w - 85, h - 30, 80, 24, ON, 0);
    ad.list = std::make_unique<AnnotList>();
    const Document &d = cur_doc;
    // A design without annotations starts from the defaults in the preferences. store_back then
    // writes them into the design, which counts as modified if records are stored, because before
    // was 0.
    if (mode == 1 && d.annotations && d.annotation_count != 0) {
        annot_load(ad.list.get(), reinterpret_cast<const AnnotText *>(d.annotations), d.annotation_count, mode);
    } else {
        int n = get_i16le(main_prefs + MP_ANNOT_COUNT);
        annot_load(ad.list.get(), reinterpret_cast<const AnnotText *>(main_prefs + MP_ANNOTATIONS), n, mode);
    }
    for (int i = 0; i < ad.list->count; i++)
        create_window(i);
    XwShowWindow(ad.win, 1);
    XwSetFocus(ad.win); // typing goes to the edited annotation
    paint_grid();
    app_trace("annot %d %d %d", ad.win->x, ad.win->y, ad.row_h);
    for (;;) {
        int t = XwNextEvent(ad.win);
        bool mine = E.window == ad.win;
        // Both ways out lead to store_back, so the close box keeps the edits just as the button
        // does.
        if ((t == EV_KILLWIN && mine) || (t == EV_NOTIFY && E.id == 126))
            break;
        if (t == EV_SELECT && mine) {
            // A press left of x = 7 must give a negative column for the range test to drop it;
            // truncating division would turn -6 to -1 into cell 0. With cells of 10, E.x = 132 is
            // column 12.
            int column = int(floor_div(E.x - 7, ANNOT_CELL)), row = int(floor_div(E.y - 7, ad.row_h));
            if (column < 0 || column >= ANNOT_COLUMNS || row < 0 || row >= ANNOT_ROWS)
                continue;
            int i = annot_append(ad.list.get(), column, row);
            if (i < 0) {
                XwBeep(-1, 200);
                continue;
            }
            redraw_all();
            create_window(i);
        } else if (t == KEY_BACKSPACE || t == KEY_RETURN || t == KEY_TAB || t == KEY_DELETE || t == KEY_LEFT ||
                   t == KEY_RIGHT || (t >= 32 && t <= 255)) {
            // Read before annot_key, which may end the editing: the annotation to redraw is the
            // one that had the cursor when the key came.
            int edited = ad.list->edited;
            int done = annot_key(ad.list.get(), t);
            if (done < 0)
                XwBeep(-1, 200);
            else if (done > 0 && edited >= 0)
                annot_redraw(edited);
        }
    }
    // The list is released last: store_back reads it, and the child windows' callbacks look into
    // it while they exist.
    store_back(mode);
    XwDestroyWindow(ad.win);
    ad.win = nullptr;
    ad.list.reset();
    return 1;
}
