// The main toolbar and the drop-watcher toolbar: their tables, the states of their
// buttons, the toolbar lock and the callback that a tool may install in place of the menus'.
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/printing/ui/dropwatcher.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/menus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// 16 x 16 icons drawn from a few strokes: "R x y w h" frame, "F x y w h" fill,
// "L x0 y0 x1 y1" line, "C cx cy r" circle.
struct Icon {
    // One bit per pixel, two bytes per row, top row first; the lowest bit of a byte is its
    // leftmost pixel.
    uint8_t bits[32];
    XwIcon icon;
    // Draws the strokes one after another into the cleared bitmap. Dots are only ever set, so
    // strokes may overlap and their order does not change the picture.
    explicit Icon(const char *strokes) : bits{}
    {
        const char *p = strokes;
        while (*p) {
            char op = *p++;
            int v[4] = {};
            // Four numbers are read whatever the letter. Where a circle gives three, strtol meets
            // the ';', converts nothing, leaves p in place and yields 0 for the fourth.
            for (int &x : v)
                x = int(strtol(p, const_cast<char **>(&p), 10));
            switch (op) {
            case 'R':
                // Width and height count pixels, edges included: "R1 5 14 9" covers columns 1 to
                // 14 and rows 5 to 13. A zero size, as in i_ellipse, draws nothing.
                for (int i = 0; i < v[2]; i++)
                    dot(v[0] + i, v[1]), dot(v[0] + i, v[1] + v[3] - 1);
                for (int i = 0; i < v[3]; i++)
                    dot(v[0], v[1] + i), dot(v[0] + v[2] - 1, v[1] + i);
                break;
            case 'F':
                for (int y = 0; y < v[3]; y++)
                    for (int x = 0; x < v[2]; x++)
                        dot(v[0] + x, v[1] + y);
                break;
            case 'L': {
                // The longer axis sets the number of steps, so the line has no holes. "L1 5 5 2"
                // gives n = 4, and step 2 lands on x = 1 + 4 * 2 / 4 = 3, y = 5 + (-3 * 2 / 4) =
                // 4, the division cutting towards zero. When both ends meet, n is 0 and the
                // division is skipped for a single dot.
                int n = std::max(abs(v[2] - v[0]), abs(v[3] - v[1]));
                for (int i = 0; i <= n; i++)
                    dot(v[0] + (n ? (v[2] - v[0]) * i / n : 0), v[1] + (n ? (v[3] - v[1]) * i / n : 0));
                break;
            }
            case 'C':
                for (int y = -v[2]; y <= v[2]; y++)
                    for (int x = -v[2]; x <= v[2]; x++) {
                        // Keeps the ring between radius r - 1 and r without a square root: for r =
                        // 2 the squared distance must be 2 to 4, which leaves the eight dots
                        // around the centre at distances 2 and 4.
                        int d = x * x + y * y;
                        if (d <= v[2] * v[2] && d > (v[2] - 1) * (v[2] - 1))
                            dot(v[0] + x, v[1] + y);
                    }
                break;
            default: break;
            }
            while (*p == ' ' || *p == ';')
                p++;
        }
        // The icon points into this object's own bits, so an Icon has to stay where it was built;
        // a copy would still refer to the bitmap of the first.
        icon = XwIcon{16, 16, nullptr, bits};
    }
    void dot(int x, int y)
    {
        // Strokes may run off the edge and are clipped here, which also keeps the index inside
        // bits. Dot (9, 3) goes to byte 3 * 2 + 1 = 7, bit 1.
        if (x >= 0 && x < 16 && y >= 0 && y < 16)
            bits[y * 2 + x / 8] |= uint8_t(1 << (x % 8));
    }
};

Icon i_open("R1 5 14 9;L1 5 5 2;L5 2 8 2;L8 2 9 5"), i_save("R2 1 12 14;F4 1 8 5;F5 10 6 4"),
    i_print("R4 1 8 5;R1 6 14 6;R4 10 8 5"), i_undo("L2 6 6 2;L2 6 6 10;L2 6 11 6;L11 6 13 9;L13 9 13 13"),
    i_redo("L13 6 9 2;L13 6 9 10;L13 6 4 6;L4 6 2 9;L2 9 2 13"), i_repeat("R1 1 7 7;R8 1 7 7;R1 8 7 7;R8 8 7 7"),
    i_marker("F2 2 5 5;F9 9 5 5;R1 1 14 14"), i_bits("R1 1 14 14;L1 1 14 14"),
    i_grid("L5 1 5 14;L10 1 10 14;L1 5 14 5;L1 10 14 10"), i_pivot("C8 8 5;L8 1 8 14;L1 8 14 8"),
    i_brush("L3 13 11 5;L4 13 12 5;F11 2 3 3"), i_line("L2 13 13 2"), i_rect("R2 3 12 10"),
    i_polygon("L2 12 5 3;L5 3 13 6;L13 6 10 13;L10 13 2 12"), i_arc("C8 10 6;F1 10 15 6"), i_circle("C8 8 6"),
    i_ellipse("C8 8 4;R0 0 0 0"), i_spline("L1 12 4 5;L4 5 8 10;L8 10 12 4;L12 4 14 6"),
    i_fill("R3 5 9 9;L12 7 14 12;F4 10 7 3"), i_text("L3 2 12 2;L7 2 7 13;L5 13 9 13"),
    i_shape("R2 2 12 12;F5 5 6 6"), i_canvas("R3 3 10 10;L1 1 4 4;L14 14 11 11"), i_rotate("C8 8 6;F9 1 5 5"),
    i_scale("R1 6 8 8;R5 2 9 9"), i_mirror("L8 1 8 14;L2 4 6 8;L2 12 6 8;L14 4 10 8;L14 12 10 8"),
    i_crop("L4 1 4 12;L4 12 15 12;L1 4 12 4;L12 4 12 15"), i_insert("R1 1 14 14;F1 6 14 4"),
    i_remove("R1 1 14 14;L1 8 14 8"), i_place("R1 4 10 10;R5 1 10 10"), i_copy("R1 1 9 9;R6 6 9 9"),
    i_cut("C4 12 2;C11 12 2;L5 10 11 1;L10 10 4 1"), i_duplicate("R1 1 9 9;R6 6 9 9;L8 10 12 10;L10 8 10 12"),
    i_colours("F1 2 5 3;L8 3 14 3;F1 7 5 3;L8 8 14 8;F1 12 5 3;L8 13 14 13"),
    i_hide("L8 1 8 9;L5 6 8 9;L11 6 8 9;L2 11 2 14;L2 14 13 14;L13 14 13 11"), i_delete("R1 1 14 14;L4 4 11 11;L11 4 4 11");

// Hangs on button 180 in table4; the record with a null text closes the list.
XwMenuItem bits_popup[] = {{"#260", 0, 46, 0, 0}, {"#8", 0, 47, 0, 0}, {"#307", 0, 48, 0, 0},
                           {"", 0, 0, 0, 0},      {"#352", 0, 49, 0, 0}, {nullptr, 0, 0, 0, 0}};

constexpr uint32_t ICON = XwToolbarDesc(TB_ICON), GAP = XwToolbarDesc(TB_GAP), ARROW = XwToolbarDesc(TB_ARROW);
// A zero descriptor ends a table for the loops below, so a real record needs a non-zero one.
constexpr XwToolbarItem END{0, nullptr, 0, nullptr};

// A record holds descriptor, data, command id and popup. Gaps carry id 0, which toolbar_update
// skips. The order within and between table1 to table7 is the order on the main toolbar.
const XwToolbarItem table1[] = {{ICON, &i_open.icon, 24, nullptr}, {ICON, &i_save.icon, 25, nullptr},
                                {ICON, &i_print.icon, 29, nullptr}, {GAP, nullptr, 0, nullptr},
                                {GAP, nullptr, 0, nullptr},        END};
const XwToolbarItem table2[] = {{ICON, &i_undo.icon, 137, nullptr}, {ICON, &i_redo.icon, 138, nullptr},
                                {GAP, nullptr, 0, nullptr},        {GAP, nullptr, 0, nullptr}, END};
const XwToolbarItem table3[] = {{ICON, &i_repeat.icon, 140, nullptr}, {ARROW, nullptr, 54, nullptr}, END};
const XwToolbarItem table4[] = {{ICON | TB_PULL_LEFT, &i_marker.icon, 45, nullptr},
                                {ICON, &i_bits.icon, 180, bits_popup},
                                {ICON, &i_grid.icon, 139, nullptr},
                                {ARROW, nullptr, 53, nullptr},
                                {ICON, &i_pivot.icon, 50, nullptr},
                                {GAP, nullptr, 0, nullptr},
                                {GAP, nullptr, 0, nullptr},
                                END};
// Ids 127 to 135 must stay consecutive: toolbar_button_state turns id - 127 into a bit number of
// tools_allowed.
const XwToolbarItem table5[] = {
    {ICON, &i_brush.icon, 127, nullptr}, {ICON, &i_line.icon, 128, nullptr},    {ICON, &i_rect.icon, 129, nullptr},
    {ICON, &i_polygon.icon, 130, nullptr}, {ICON, &i_arc.icon, 131, nullptr},   {ICON, &i_circle.icon, 132, nullptr},
    {ICON, &i_ellipse.icon, 133, nullptr}, {ICON, &i_spline.icon, 134, nullptr}, {ICON, &i_fill.icon, 135, nullptr},
    {ICON, &i_text.icon, 501, nullptr},  {GAP, nullptr, 0, nullptr},            {ICON, &i_shape.icon, 172, nullptr},
    {GAP, nullptr, 0, nullptr},          {GAP, nullptr, 0, nullptr},            END};
const XwToolbarItem table6[] = {
    {ICON, &i_canvas.icon, 57, nullptr}, {ICON, &i_rotate.icon, 58, nullptr}, {ICON, &i_scale.icon, 59, nullptr},
    {ICON, &i_mirror.icon, 60, nullptr}, {GAP, nullptr, 0, nullptr},          {ICON, &i_crop.icon, 173, nullptr},
    {ICON, &i_insert.icon, 174, nullptr}, {ICON, &i_remove.icon, 175, nullptr}, {GAP, nullptr, 0, nullptr},
    {GAP, nullptr, 0, nullptr},          END};
const XwToolbarItem table7[] = {{ICON, &i_place.icon, 176, nullptr}, {ICON, &i_copy.icon, 177, nullptr},
                                {ICON, &i_cut.icon, 178, nullptr},   END};
// Buttons of the object toolbar that the main toolbar does not have.
const XwToolbarItem object_only[] = {{ICON, &i_duplicate.icon, 79, nullptr}, {ICON, &i_colours.icon, 179, nullptr},
                                     {ICON, &i_hide.icon, 361, nullptr},     {ICON, &i_delete.icon, 73, nullptr},
                                     END};

// The seven tables give 5 + 4 + 2 + 7 + 14 + 10 + 3 = 45 records, 46 with END. Raise this when
// adding more than four, because toolbar_table_append drops the surplus without a word.
enum { MAIN_RECORDS = 50 };
XwToolbarItem main_table[MAIN_RECORDS];

const char *const dw_modes[] = {"20KHz/4,7,12 pl", "20KHz/7,12,18 pl", "30KHz/4,7,12 pl", nullptr};
// The colour record's data slot carries the number 0xFFFFFF cast to a pointer, not an address. Ids
// 678 to 684 have no rule in toolbar_button_state; the tool ids shared with the main toolbar do.
const XwToolbarItem dw_table[] = {
    {XwToolbarDesc(TB_COLOR, 40), reinterpret_cast<const void *>(uintptr_t(0xFFFFFF)), 678, nullptr},
    {GAP, nullptr, 0, nullptr},
    {ICON, &i_brush.icon, 127, nullptr},
    {ICON, &i_line.icon, 128, nullptr},
    {ICON, &i_rect.icon, 129, nullptr},
    {ICON, &i_polygon.icon, 130, nullptr},
    {ICON, &i_fill.icon, 135, nullptr},
    {GAP, nullptr, 0, nullptr},
    {ICON, &i_shape.icon, 172, nullptr},
    {GAP, nullptr, 0, nullptr},
    {XwToolbarDesc(TB_LABEL), "Mode:", 0, nullptr},
    {XwToolbarDesc(TB_COMBO), dw_modes, 679, nullptr},
    {XwToolbarDesc(TB_LABEL), "Freq:", 0, nullptr},
    {XwToolbarDesc(TB_FIELD, 55), "10000", 680, nullptr},
    {XwToolbarDesc(TB_LABEL), "Tset:", 0, nullptr},
    {XwToolbarDesc(TB_FIELD, 40), "32", 681, nullptr},
    {XwToolbarDesc(TB_LABEL), "Voff:", 0, nullptr},
    {XwToolbarDesc(TB_FIELD, 40), "0.0", 682, nullptr},
    {GAP, nullptr, 0, nullptr},
    {XwToolbarDesc(TB_TEXT), "Send image", 683, nullptr},
    {XwToolbarDesc(TB_TEXT), "Start", 684, nullptr},
    END};

// Depth of nested locks rather than a flag: each request 10 needs its own request 11 before clicks
// pass again.
int toolbar_lock;
const XwToolbarItem *installed_table; // null: the main (or drop-watcher) toolbar
// Set only together with installed_table; null sends clicks to menu_command.
void (*installed_callback)(int id) = nullptr;

void join_main()
{
    static bool joined;
    if (joined)
        return;
    joined = true;
    // toolbar_table_append writes at the first END it finds, so the table has to start with one.
    main_table[0] = END;
    for (const XwToolbarItem *t : {table1, table2, table3, table4, table5, table6, table7})
        toolbar_table_append(main_table, MAIN_RECORDS, t);
}

// A table installed by a tool wins over the drop-watcher's, which wins over the main one.
const XwToolbarItem *current_table()
{
    if (installed_table)
        return installed_table;
    return ui_state.drop_watcher ? dw_table : toolbar_main_table();
}

bool pending_in(int pending, int first, int last) { return pending >= first && pending <= last; }

} // namespace

// The way to reach main_table, since it is empty until the first call joins it.
const XwToolbarItem *toolbar_main_table()
{
    join_main();
    return main_table;
}

const XwToolbarItem *toolbar_dw_table() { return dw_table; }

// The first match wins, the main toolbar before object_only. The drop-watcher table is not
// searched, so 678 to 684 give null.
const XwToolbarItem *toolbar_record(int id)
{
    for (const XwToolbarItem *table : {toolbar_main_table(), object_only})
        for (const XwToolbarItem *t = table; t->desc; t++)
            if (t->id == id)
                return t;
    return nullptr;
}

int toolbar_table_append(XwToolbarItem *table, int capacity, const XwToolbarItem *more)
{
    int n = 0;
    while (n < capacity && table[n].desc)
        n++;
    // One place is kept back for END. With capacity 50 and 48 records present, adding three copies
    // one to index 48, puts END at 49, drops two and returns 49.
    for (; more && more->desc && n < capacity - 1; more++)
        table[n++] = *more;
    // A table already full with no END in it is left untouched, and its capacity is returned.
    if (n < capacity)
        table[n] = END;
    return n;
}

// Gives 0 when the command lacks what it needs, such as a document, 1 when it is available, 2 when
// it is active, and -1 for an id without a rule here.
int toolbar_button_state(int id, const MenuState &s)
{
    const int doc = s.doc ? 1 : 0;
    const int p = s.pending;
    switch (id) {
    case 24: return p == 24 ? 2 : 1;
    case 25: case 54: case 180: case 53: case 50: case 57: case 58: case 59: case 60: return doc;
    case 29: return 1;
    case 137: return doc && s.undo_count > 0;
    case 138: return doc && s.redo_count > 0;
    case 140: return s.repeat_mode ? 2 : doc;
    // Variant 2 and up shows as active even without a document; variant 1 needs one.
    case 45: return s.marker_variant >= 2 ? 2 : s.marker_variant == 1 && doc ? 1 : 0;
    case 139: return !doc ? 0 : s.grid_snap ? 2 : 1;
    case 127: case 128: case 129: case 130: case 131: case 132: case 133: case 134: case 135:
        // The pending tool shows as active before its permission bit is looked at. Otherwise id
        // 130 tests bit 3, so it is available when tools_allowed has 8 set.
        return p == id ? 2 : doc && ((s.tools_allowed >> (id - 127)) & 1) ? 1 : 0;
    case 501: return p == id ? 2 : doc;
    // fill_mode is passed on as the state itself, so its values must keep to the same scale.
    case 172: return doc ? s.fill_mode : 0;
    case 173: return !doc || s.objects ? 0 : pending_in(p, 35, 38) ? 2 : 1;
    case 174: return !doc ? 0 : pending_in(p, 39, 41) ? 2 : 1;
    case 175: return !doc ? 0 : pending_in(p, 42, 44) ? 2 : 1;
    // Here the pending command has another number, 136, than the button's own id.
    case 176: return p == 136 ? 2 : doc;
    case 177: case 178: return p == id ? 2 : doc;
    default: return -1;
    }
}

// Request 3 puts the current table into the window, 6 refreshes the button states, 10 and 11 lock
// and unlock; other numbers do nothing.
void toolbar_update(int request)
{
    XwWin *main = ui_state.main_window;
    switch (request) {
    case 3:
        if (main && !ui_state.order_station)
            XwSetToolbar(main, current_table());
        return;
    case 6: {
        // The ids of an installed table belong to the tool that brought it, so the menu rules must
        // not set their states.
        if (!main || !main->toolbar || installed_table)
            return;
        // One snapshot serves the whole pass, so the buttons agree with each other.
        MenuState s = menu_state_now();
        for (const XwToolbarItem *it = current_table(); it->desc; it++) {
            int state = it->id ? toolbar_button_state(it->id, s) : -1;
            if (state >= 0)
                XwSetToolbarItemState(main, it->id, XwToolbarState(state));
        }
        if (ui_state.drop_watcher)
            dropwatcher_panel(6);
        return;
    }
    case 10:
        toolbar_lock++;
        return;
    case 11:
        // An extra unlock must not take the count below zero: menu_forward treats any non-zero
        // count as locked.
        if (toolbar_lock > 0)
            toolbar_lock--;
        return;
    default:
        return;
    }
}

int toolbar_locked() { return toolbar_lock; }

// Passes a click to the installed callback in place of the menus, never to both.
void menu_forward(int id)
{
    if (toolbar_lock)
        return; // dropped, not queued
    if (installed_callback)
        installed_callback(id);
    else
        menu_command(id);
}

// A null table brings back the main or drop-watcher toolbar and ignores the callback. The lock
// count is left as it is.
void menu_set(const XwToolbarItem *table, void (*callback)(int id))
{
    // Both are stored before XwSetToolbar, because current_table reads installed_table to choose
    // what to show.
    installed_table = table;
    installed_callback = table ? callback : nullptr;
    if (ui_state.main_window && !ui_state.order_station)
        XwSetToolbar(ui_state.main_window, current_table());
    // Refreshes were skipped while a tool's table was installed, so the returning buttons need
    // their states set now.
    if (!table)
        toolbar_update(6);
    else
        app_trace_toolbar(ui_state.main_window);
}
