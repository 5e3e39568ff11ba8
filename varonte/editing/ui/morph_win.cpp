// The dialogs and commands of thinning (63), matte (64) and trapping (62).
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/morph.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/tools.h"
#include "varonte/shell/units.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
const uint32_t ON = WF_ENABLED | WF_VISIBLE;
// The event loops and cell_press() read this shared record right after XwNextEvent(), so id,
// position and button state belong to the event just fetched.
XwEvent &E = XwCurrentEvent;

// The window is centred on the pointer: with w 260 and the pointer at x 500, its left edge lands
// at 370.
XwWin *dialog_at_pointer(int w, int h, XwCallback cb)
{
    int px, py;
    dpy_get_cursor_pos(&px, &py);
    return XwCreateWindow(intptr_t(int(XWS_DIALOG) + int(XWS_SYSMENU) - 256), px - w / 2, py - h / 2, w, h, cb);
}

// Layers take precedence over the palette, as in count_of_design(), so an index below that count
// names the same entry in both. Without a palette entry for i the result is black. The value is
// packed as 0xRRGGBB: 255, 128, 0 gives 0xFF8000.
uint32_t colour_rgb(int i)
{
    const Document &d = cur_doc;
    if (d.layer_count > 0 && d.layers && i < d.layer_count) {
        const LayerRecord &l = d.layers[i];
        return uint32_t(l.r) << 16 | uint32_t(l.g) << 8 | l.b;
    }
    if (!d.palette || i < 0 || i >= d.palette_room)
        return 0;
    const PaletteEntry &p = d.palette[i];
    return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
}

// Weighted brightness against 129, used to choose a white or black mark on a swatch. Pure red
// gives 76.5 and counts as dark, pure green gives about 150 and does not.
bool dark(uint32_t rgb) { return 0.3 * (rgb >> 16) + 0.59 * (rgb >> 8 & 255) + 0.11 * (rgb & 255) < 129; }

int count_of_design()
{
    const Document &d = cur_doc;
    return d.layer_count > 0 && d.layers ? d.layer_count : d.colours;
}

int pass_cb(int type) { return type; }
} // namespace

// ---- Thinning --------------------------------------------------------------------

namespace {
// Both choices outlive the dialog and are its starting values next time. The colour is 1-based as
// shown to the user, the option is the index of the combo box entry.
int thin_colour = 1, thin_option = 0;
}

// Returns the option 0 to 3 after OK, and -1 after Cancel or when no window could be made. The
// chosen colour is not returned but left in thin_colour, where morph_thin_command() picks it up.
int morph_thin_dialog(int event)
{
    if (event != 3)
        return 0;
    XwWin *dlg = dialog_at_pointer(260, 105, pass_cb);
    if (!dlg)
        return -1;
    XwSetText(dlg, msg_text(452));
    int n = count_of_design();
    // The colour kept from the last run may not exist in this design: 12 becomes 8 when there are
    // 8 colours. The inner max keeps the clamp's bounds in order for a design with none.
    thin_colour = std::clamp(thin_colour, 1, std::max(n, 1));
    XwCreateLabel(dlg, msg_text(699), 0, 5, 8, 90, 22, ON);
    XwWin *swatch = XwCreateColorButton(dlg, "", 67, 100, 8, 30, 22, ON, colour_rgb(thin_colour - 1));
    char text[16];
    snprintf(text, sizeof text, "%d", thin_colour);
    XwWin *field = XwCreateTextField(dlg, text, 73, 135, 8, 50, 22, ON);
    // The items array points into this string, so it must stay alive as long as the combo box may
    // read the text.
    static std::string first;
    first = msg_text(669);
    const char *const items[] = {first.c_str(), "1", "2", "3", nullptr};
    XwCreateLabel(dlg, msg_text(700), 0, 5, 38, 90, 22, ON);
    XwWin *combo = XwCreateComboBox(dlg, items, 80, 100, 38, 150, 100, ON, thin_option);
    XwCreateButton(dlg, msg_text(52), 185, 60, 72, 90, 24, ON, 0);
    XwCreateButton(dlg, msg_text(41), 126, 160, 72, 90, 24, ON, 0);
    XwShowWindow(dlg, 1);
    int result = 0;
    while (!result) {
        int t = XwNextEvent(dlg);
        // Control ids are only meaningful together with their window, so an event of another
        // window with the same id must not be acted on. EV_CANCEL alone is accepted from anywhere.
        bool mine = E.window == dlg;
        if (t == EV_NOTIFY && mine && E.id == 185)
            result = 1;
        else if ((t == EV_NOTIFY && mine && E.id == 126) || t == EV_CANCEL || (t == EV_KILLWIN && mine))
            result = -1;
        else if (t == EV_NOTIFY && mine && E.id == 67 && n <= 31) {
            thin_colour = brush_colour_list_popup(thin_colour - 1, 0, 0, n) + 1;
            snprintf(text, sizeof text, "%d", thin_colour);
            XwSetText(field, text);
            XwSetValue(swatch, intptr_t(colour_rgb(thin_colour - 1)));
        } else if ((t == EV_TEXTCHANGED || t == KEY_RETURN) && mine && E.id == 73) {
            char buf[XW_TEXT_SIZE];
            XwGetText(field, buf);
            char *end;
            long v = strtol(buf, &end, 10);
            // No digits, or a number outside 1 to n, leaves the last valid colour in force while
            // the user is still typing. Text after the digits is ignored, so "3x" counts as 3.
            if (end != buf && v >= 1 && v <= n) {
                thin_colour = int(v);
                XwSetValue(swatch, intptr_t(colour_rgb(thin_colour - 1)));
            }
        } else if (t == EV_NOTIFY && mine && E.id == 80) {
            thin_option = std::clamp(int(E.value), 0, 3);
        }
    }
    // The combo box must be read before its dialog is destroyed. The option is remembered after
    // Cancel too, though -1 is returned then.
    thin_option = std::clamp(XwGetValue(combo), 0, 3);
    XwDestroyWindow(dlg);
    // Clears the event that closed the dialog, so that code looking at the shared record
    // afterwards does not find it still there.
    E.type = 0;
    return result > 0 ? thin_option : -1;
}

void morph_thin_command()
{
    if (!cur_doc.rows)
        return;
    int option = morph_thin_dialog(3);
    if (option < 0)
        return;
    // The dialog counts colours from 1 and the run from 0. Options 1 to 3 are passed on as they
    // are, while 0, the first entry, is replaced by THIN_UNTIL_STABLE.
    morph_thin_run(thin_colour - 1, option == 0 ? int(THIN_UNTIL_STABLE) : option);
}

// ---- Matte -------------------------------------------------------------------------

namespace {
// Target, distance and unit carry over from one opening to the next, while the flags are cleared
// each time. The window pointer is set only while the dialog runs, and matte_draw() relies on that
// to know whether there is anything to paint.
struct MatteDialog {
    int target = 0;
    int distance = 3;
    int unit = UNIT_PIXELS;
    std::vector<uint8_t> flags;
    XwWin *win = nullptr;
} md;

void matte_draw()
{
    if (!md.win)
        return;
    int n = std::min(cur_doc.colours, 256);
    XwPush(md.win);
    uint32_t t = colour_rgb(md.target);
    XwFillRect(5, 35, 38, 18, t);
    char text[16];
    snprintf(text, sizeof text, "%d", md.target + 1);
    XwDrawText(XwFontNormal, 0, 45, 35, 25, 18, text, 0, -1);
    // Swatches stand 22 apart from x 75, and the click test in morph_matte_dialog() divides by the
    // same numbers. A change to the layout has to be made in both places.
    for (int i = 0; i < n; i++) {
        uint32_t c = colour_rgb(i);
        XwFillRect(75 + 22 * i, 35, 20, 18, c);
        // The flags were sized when the dialog opened, so the index is checked against them and
        // not only against the present number of colours.
        if (i < int(md.flags.size()) && md.flags[size_t(i)])
            XwFillRect(75 + 22 * i + 7, 35 + 6, 6, 6, dark(c) ? 0xFFFFFF : 0);
    }
    XwPop();
}

int matte_cb(int type)
{
    if (type == EV_EXPOSE)
        matte_draw();
    return type;
}
} // namespace

// Event 5 repaints an open dialog and event 3 runs one to its end. The result is the distance,
// with 0 standing for Cancel, so a distance of 0 and a cancelled dialog look the same to the
// caller.
int morph_matte_dialog(int event)
{
    if (event == 5) {
        matte_draw();
        return 0;
    }
    if (event != 3)
        return 0;
    int n = std::min(cur_doc.colours, 256);
    md.flags.assign(size_t(n), 0);
    md.target = std::clamp(md.target, 0, std::max(n - 1, 0));
    md.unit = unit_normalize(md.unit);
    // at least as wide as the distance row: field, units, then OK and Cancel
    int w = std::max(std::max(n, 8) * 22 + 80, 180 + 5 + 190);
    // The swatch row sets the width only from 14 colours on: 13 need 366, less than the 375 of the
    // distance row, and 14 need 388.
    md.win = dialog_at_pointer(w, 110, matte_cb);
    if (!md.win)
        return 0;
    XwSetText(md.win, "Matte");
    XwCreateLabel(md.win, msg_text(670), 0, 5, 5, 65, 22, ON);
    XwCreateLabel(md.win, msg_text(671), 0, 75, 5, w - 80, 22, ON);
    XwCreateLabel(md.win, msg_text(19), 0, 5, 72, 63, 24, ON);
    char text[40];
    unit_format_length(text, md.distance, md.unit);
    XwWin *field = XwCreateTextField(md.win, text, 310, 68, 72, 60, 24, ON);
    units_combo(md.win, 130, 72, 0, 50, 0, md.unit, 0);
    XwCreateButton(md.win, msg_text(52), 185, w - 190, 72, 90, 24, ON, 0);
    XwCreateButton(md.win, msg_text(41), 126, w - 95, 72, 90, 24, ON, 0);
    XwShowWindow(md.win, 1);
    matte_draw();
    int result = 0;
    while (!result) {
        int t = XwNextEvent(md.win);
        bool mine = E.window == md.win;
        if (t == EV_NOTIFY && mine && E.id == 185) {
            result = 1;
        } else if ((t == EV_NOTIFY && mine && E.id == 126) || t == EV_CANCEL || (t == EV_KILLWIN && mine)) {
            result = -1;
        } else if (t == EV_SELECT && mine && E.y >= 35 && E.y < 53) {
            // The test for 75 must come before the division, which rounds towards zero and would
            // turn x 60 into swatch 0. At x 120 the result is 45 / 22 = 2, the third colour. The
            // gap of two pixels counts as part of the swatch before it.
            if (E.x >= 75 && (E.x - 75) / 22 < n) {
                int i = (E.x - 75) / 22;
                md.flags[size_t(i)] ^= 1;
            } else if (E.x < 70) {
                md.target = brush_colour_list_popup(md.target, 0, 0, n);
            }
            matte_draw();
        } else if (t == EV_NOTIFY && mine && E.id == 306) {
            char buf[XW_TEXT_SIZE];
            XwGetText(field, buf);
            // The text is read in the old unit before the unit is switched, so a value just typed
            // is converted and not lost. The field is then rewritten from the same distance in the
            // new unit.
            if (buf[0] >= '0' && buf[0] <= '9')
                md.distance = unit_parse_length(buf, md.unit);
            md.unit = unit_toggle(md.unit);
            unit_format_length(text, md.distance, md.unit);
            XwSetText(field, text);
        }
    }
    char buf[XW_TEXT_SIZE];
    XwGetText(field, buf);
    // OK takes what stands in the field at that moment. Text that does not begin with a digit
    // keeps the earlier distance.
    if (result > 0 && buf[0] >= '0' && buf[0] <= '9')
        md.distance = std::max(unit_parse_length(buf, md.unit), 0);
    XwDestroyWindow(md.win);
    md.win = nullptr;
    E.type = 0;
    return result > 0 ? md.distance : 0;
}

void morph_matte_command()
{
    const Document &d = cur_doc;
    // The matte works on palette colours, so a design with layers is left alone.
    if (!d.rows || d.layer_count > 0)
        return;
    int distance = morph_matte_dialog(3);
    if (distance <= 0)
        return;
    // Too large a distance is cut to the limit after a notice, and the command still runs.
    if (distance > MORPH_MAX_DISTANCE) {
        char text[160];
        snprintf(text, sizeof text, "%s: %d", msg_text(19), int(MORPH_MAX_DISTANCE));
        alert_box('i', text, msg_text(52), nullptr);
        distance = MORPH_MAX_DISTANCE;
    }
    morph_matte_run(md.target, md.flags, distance);
}

// ---- Trapping ----------------------------------------------------------------------

namespace {
// State shared by the drawing, the hit test and the mouse handling while the dialog is open. A
// drag is under way while drag_a is not negative, and start then holds the matrix as it was before
// the drag.
struct TrapDialog {
    XwWin *win = nullptr;
    int n = 0;
    bool layered = false;
    int drag_value = 0, drag_a = -1, drag_b = -1;
    TrapMatrix start;
    int32_t last_click = 0;
} td;

// With layers, row 0 is left out of the grid although its column is still shown. Drawing and hit
// test both go through this offset.
int first_row() { return td.layered ? 1 : 0; }

void trap_draw()
{
    if (!td.win)
        return;
    XwPush(td.win);
    char text[40];
    for (int a = first_row(); a < td.n; a++) {
        // The first row shown lies at y 45, whichever index it has, and cell_at() counts from
        // there. Row numbers are the layer index itself, or the colour index plus 1.
        int y = 21 + 24 * (a - first_row() + 1);
        snprintf(text, sizeof text, "%d", a + (td.layered ? 0 : 1));
        XwDrawText(XwFontNormal, 0, 5, y, 25, 18, text, 0, 0xE0E0E0);
        XwFillRect(30, y, 38, 18, colour_rgb(a));
        for (int b = 0; b < td.n; b++) {
            int x = 75 + 29 * b;
            uint32_t c = colour_rgb(b);
            if (a == b) {
                XwFillRect(x, y, 30, 18, 0xE0E0E0);
                continue;
            }
            const TrapCell &cell = trap_matrix.cell[a][b];
            XwFillRect(x, y, 30, 18, c);
            // The strip at the bottom appears only where the cell's code differs from its own row.
            if (cell.code != a)
                XwFillRect(x + 1, y + 13, 28, 5, colour_rgb(cell.code));
            // A square marks the default width, a number any other width, and an empty cell means
            // zero.
            if (cell.width == trap_settings.default_width)
                XwFillRect(x + 12, y + 6, 6, 6, dark(c) ? 0xFFFFFF : 0);
            else if (cell.width) {
                unit_format_length(text, cell.width, trap_settings.unit);
                XwDrawText(XwFontNormal, 0x100, x, y, 30, 18, text, dark(c) ? 0xFFFFFF : 0, -1);
            }
        }
    }
    XwPop();
    // The button follows every repaint, so a change to the matrix has to be followed by
    // trap_draw() for OK to be enabled correctly.
    XwEnableWindow(XwFindChild(td.win, 185), trap_row_flags(td.n, nullptr) > 0);
}

int trap_cb(int type)
{
    if (type == EV_EXPOSE)
        trap_draw();
    return type;
}

// Inverse of the layout in trap_draw(). At x 140, y 100 the column is 65 / 29 = 2 and the row 55 /
// 24 = 2, plus 1 with layers. The outputs are to be used only when the result is true.
bool cell_at(int x, int y, int *a, int *b)
{
    if (x < 75 || y < 45)
        return false;
    *b = (x - 75) / 29;
    *a = (y - 45) / 24 + first_row();
    return *b < td.n && *a < td.n && *a >= first_row();
}

void fill_rect(int a0, int b0, int a1, int b1, int value)
{
    // Starting again from the matrix before the drag gives back their old widths to cells the
    // rectangle no longer covers when the pointer moves back. The diagonal, a colour against
    // itself, is skipped.
    trap_matrix = td.start;
    for (int a = std::min(a0, a1); a <= std::max(a0, a1); a++)
        for (int b = std::min(b0, b1); b <= std::max(b0, b1); b++)
            if (a != b)
                trap_matrix.cell[a][b].width = value;
}

void set_default_width(XwWin *field)
{
    char buf[XW_TEXT_SIZE];
    XwGetText(field, buf);
    if (!(buf[0] >= '0' && buf[0] <= '9'))
        return;
    int v = unit_parse_length(buf, trap_settings.unit);
    v = v < 2 ? 1 : std::min(v, int(TRAP_MAX_WIDTH));
    // Cells that hold the old default follow the new one, so the old value must be read before it
    // is replaced. The default stays at 1 or more here, which keeps it distinct from the zero of
    // an empty cell.
    int old = trap_settings.default_width;
    for (auto &row : trap_matrix.cell)
        for (auto &cell : row)
            if (cell.width == old)
                cell.width = v;
    trap_settings.default_width = v;
}

void cell_press(int a, int b)
{
    if (XwIsDoubleClick(&td.last_click)) {
        char buf[XW_TEXT_SIZE] = "";
        if (trap_matrix.cell[a][b].width)
            unit_format_length(buf, trap_matrix.cell[a][b].width, trap_settings.unit);
        if (XwInputText(td.win, 75 + 29 * b, 21 + 24 * (a - first_row() + 1), 40, 18, buf) && buf[0]) {
            int v = unit_parse_length(buf, trap_settings.unit);
            trap_matrix.cell[a][b].width = v > 124 ? TRAP_MAX_WIDTH : std::max(v, 0);
        }
        return;
    }
    // On the diagonal the chosen code goes to the whole row and the widths stay. On another cell
    // it also gives an empty cell the default width, so that the code has something to act on.
    if ((E.state & ST_CTRL) && !td.layered) {
        int code = brush_colour_list_popup(trap_matrix.cell[a][b].code, 1, 0, cur_doc.colours);
        if (a == b) {
            for (int k = 0; k < td.n; k++)
                trap_matrix.cell[a][k].code = code;
        } else {
            trap_matrix.cell[a][b].code = code;
            if (!trap_matrix.cell[a][b].width)
                trap_matrix.cell[a][b].width = trap_settings.default_width;
        }
        return;
    }
    if (a == b)
        return;
    // The first cell decides for the whole drag: an empty one makes it set the default width, a
    // filled one makes it clear. The copy must be taken before fill_rect(), which starts from it.
    td.start = trap_matrix;
    td.drag_value = trap_matrix.cell[a][b].width ? 0 : trap_settings.default_width;
    td.drag_a = a;
    td.drag_b = b;
    fill_rect(a, b, a, b, td.drag_value);
}
} // namespace

int morph_trap_dialog(int event)
{
    if (event == 5 || event == 6) {
        trap_draw();
        return 0;
    }
    if (event != 3)
        return 0;
    const Document &d = cur_doc;
    td.layered = d.layer_count > 0 && d.layers;
    td.n = std::min(count_of_design(), int(TRAP_MAX));
    trap_matrix_reset();
    trap_settings.unit = unit_normalize(trap_settings.unit);
    // One heading line plus the rows shown: with layers row 0 is missing, so n lines are enough,
    // otherwise n + 1. Five plain colours give 6 * 24 + 65 = 209.
    int rows = td.layered ? td.n : td.n + 1;
    int w = std::max(td.layered ? 520 : 400, td.n * 29 + 81), h = rows * 24 + 65;
    // the bottom row keeps OK and Cancel clear of the knockout box
    const int knockout_x = td.layered ? 372 : 240;
    w = std::max(w, knockout_x + XwGetTextWidth(XwFontNormal, msg_text(668)) + 20 + 5 + 150);
    XwWin *main = ui_main_window();
    int x = main ? main->x + (main->w - w) / 2 : 100, y = main ? main->y + (main->h - h) / 2 : 100;
    td.win = XwCreateWindow(intptr_t(int(XWS_DIALOG) + int(XWS_SYSMENU) - 256), x, y, w, h, trap_cb);
    if (!td.win)
        return 0;
    XwSetText(td.win, msg_text(300));
    XwCreateLabel(td.win, msg_text(td.layered ? 197 : 352), 0, 5, 21, 65, 20, ON);
    XwCreateLabel(td.win, msg_text(300), 0, 75, 21, w - 80, 20, ON);
    int by = h - 32;
    XwCreateLabel(td.win, msg_text(300), 0, 5, by, 55, 24, ON);
    char text[40];
    unit_format_length(text, trap_settings.default_width, trap_settings.unit);
    XwWin *field = XwCreateTextField(td.win, text, 310, 60, by, 45, 24, ON);
    units_combo(td.win, 107, by, 0, 45, 0, trap_settings.unit, 0);
    static std::string shapes[2];
    // Both strings are set before the array takes their pointers, since a later assignment could
    // move the text.
    shapes[0] = msg_text(521);
    shapes[1] = msg_text(522);
    const char *const shape_items[] = {shapes[0].c_str(), shapes[1].c_str(), nullptr};
    XwCreateComboBox(td.win, shape_items, 415, 155, by, 80, 60, ON, trap_settings.circular ? 0 : 1);
    static const char *const amounts[] = {" 0 %", " 25 %", " 50 %", " 75 %", " 100 %", nullptr};
    if (td.layered) {
        XwCreateLabel(td.win, msg_text(337), 267, 240, by, 62, 24, ON);
        XwCreateComboBox(td.win, amounts, 216, 302, by, 65, 120, ON, trap_settings.amount);
    }
    XwCreateCheckBox(td.win, msg_text(668), 417, knockout_x, by + 2, ON, trap_settings.knockout);
    XwCreateButton(td.win, msg_text(52), 185, w - 150, by, 70, 24, ON, 0);
    XwCreateButton(td.win, msg_text(41), 186, w - 75, by, 70, 24, ON, 0);
    XwShowWindow(td.win, 1);
    trap_draw();
    int result = -1;
    while (result < 0) {
        int t = XwNextEvent(td.win);
        bool mine = E.window == td.win;
        int a, b;
        if (t == EV_NOTIFY && mine && E.id == 185) {
            // A width still standing in the field is applied first, because it may change the
            // matrix the result is computed from.
            set_default_width(field);
            result = trap_row_flags(td.n, nullptr);
        } else if ((t == EV_NOTIFY && mine && E.id == 186) || t == EV_CANCEL || (t == EV_KILLWIN && mine)) {
            result = 0;
        } else if (t == EV_SELECT && mine && cell_at(E.x, E.y, &a, &b)) {
            cell_press(a, b);
            trap_draw();
        } else if (t == EV_MOVE && mine && td.drag_a >= 0 && (E.state & ST_LEFT) && cell_at(E.x, E.y, &a, &b)) {
            fill_rect(td.drag_a, td.drag_b, a, b, td.drag_value);
            trap_draw();
        } else if (t == EV_BUTSTATE && !(E.state & ST_LEFT)) {
            td.drag_a = -1;
        } else if ((t == EV_TEXTCHANGED || t == KEY_RETURN) && mine && E.id == 310) {
            set_default_width(field);
            trap_draw();
        } else if (t == EV_NOTIFY && mine && E.id == 306) {
            trap_settings.unit = unit_toggle(trap_settings.unit);
            unit_format_length(text, trap_settings.default_width, trap_settings.unit);
            XwSetText(field, text);
            trap_draw();
        } else if (t == EV_NOTIFY && mine && E.id == 415) {
            trap_settings.circular = E.value == 0;
        } else if (t == EV_NOTIFY && mine && E.id == 216) {
            trap_settings.amount = std::clamp(int(E.value), 0, 4);
        } else if (t == EV_NOTIFY && mine && E.id == 417) {
            trap_settings.knockout = E.value != 0;
        }
    }
    XwDestroyWindow(td.win);
    td.win = nullptr;
    E.type = 0;
    return result;
}

int morph_trap_command()
{
    const Document &d = cur_doc;
    if (!d.rows)
        return 0;
    // A larger design is refused before the dialog, which would otherwise show only its first
    // TRAP_MAX entries.
    if (count_of_design() > TRAP_MAX) {
        alert_box('!', msg_text(300), msg_text(52), nullptr);
        return 0;
    }
    if (morph_trap_dialog(3) <= 0)
        return 0;
    return morph_trap_run(std::min(count_of_design(), int(TRAP_MAX))) == 1;
}
