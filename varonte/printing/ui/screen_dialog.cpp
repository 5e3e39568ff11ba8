// The halftone screen dialog (F7): the current screen's parameters, its cell preview and
// tone curve, screen files, and the conversions between the cell and the design.
#include "varonte/printing/ui/screen_dialog.h"

#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/sys_text.h"
#include "libs/colour/screen.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "libs/base/prru_records.h"
#include "varonte/colourtools/curve.h"
#include "varonte/colourtools/cwwin.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/command.h"
#include "varonte/shell/app.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// Most control ids are also the number of the message that labels them, such as 533 for the ruling
// field and its label, so renumbering one side means checking the other.
enum {
    W = 422, H = 256,
    ID_SAVE = 901, ID_CELL = 758, ID_TOOLS = 293,
    ID_TO_CELL = 532, ID_TO_IMAGE = 531, ID_GREY100 = 1675, ID_GREY256 = 2675, ID_LV100 = 1778, ID_LV256 = 2778,
    ID_IMPORT = 779,
    ID_FILES = 497, ID_TYPE = 17, ID_JITTER = 361, ID_ANGLE = 341, ID_RULING = 533, ID_RES = 66, ID_UNIT = 67,
    ID_SIZE = 238, ID_OPTION = 757, ID_DOT = 759,
    PREVIEW_X = 217, PREVIEW_Y = 96, PREVIEW_W = 90, PREVIEW_H = 101,
    GRAPH_X = 312, GRAPH_Y = 94, GRAPH_S = 105,
};

// Null while the dialog is closed. Screens can be rebuilt without it, so the drawing and field
// helpers test it first.
XwWin *dialog;
// Last position, kept by EV_CONFIG for the next opening; a negative coordinate centres the window
// on that axis.
int dialog_x = -1, dialog_y = -1;
int res_in_dpi;
int last_percent = -1;
// Owned here: read when the dialog opens, replaced after a save and freed on closing.
const char **file_list;
// The curve editor's interpolation mode, carried from one edit to the next.
int curve_mode;

const char *type_texts[13];
const char *jitter_texts[] = {"0", "1", "2", "3", nullptr};
const char *option_texts[4];
const char *dot_texts[] = {"50 micron", "75 micron", "100 micron", "125 micron", "150 micron", "175 micron",
                           "200 micron", nullptr};

XwMenuItem grey_menu[] = {{"100", 0, ID_GREY100, 0, 0}, {"256", 0, ID_GREY256, 0, 0}, {nullptr, 0, 0, 0, 0}};
XwMenuItem lvalue_menu[] = {{"100", 0, ID_LV100, 0, 0}, {"256", 0, ID_LV256, 0, 0}, {nullptr, 0, 0, 0, 0}};
XwMenuItem cell_menu[3];
XwMenuItem tools_menu[4];

// Message numbers of the type names in row order; i must be 0 to 11, as in the loop that fills
// type_texts.
int efx_type_slot_at(int i)
{
    static const int slots[] = {518, 519, 756, 521, 754, 522, 793, 523, 524, 755, 525, 396};
    return slots[i];
}

void post_changed()
{
    if (ui_state.main_window)
        XwPostEvent(ui_state.main_window, EV_APP_SCREEN_CHANGED, 0, 0, 0);
}

// The strip is 210 pixels wide and leaves the right of the bottom row to the progress bar drawn by
// efx_progress.
void bottom_line(const char *text)
{
    if (!dialog)
        return;
    XwPush(dialog);
    XwFillRect(0, H - 23, W - 212, 23, 0xF0F0F0);
    XwDrawText(XwFontNormal, 0, 5, H - 23, W - 217, 23, text, 0x000000, -1);
    XwPop();
}

void set_field(int id, const char *text)
{
    if (XwWin *w = dialog ? XwFindChild(dialog, id) : nullptr)
        XwSetText(w, text);
}

void set_value(int id, int value)
{
    if (XwWin *w = dialog ? XwFindChild(dialog, id) : nullptr)
        XwSetValue(w, value);
}

// Fields from the working record (op 6).
void refresh_fields()
{
    ScreenRecord &r = efx_work;
    // Only these three types keep the supercell flag. It is dropped before the row is looked up
    // from the type and flag together.
    if (r.supercell && r.type != SCREEN_AM && r.type != SCREEN_DOT45_SQUARE && r.type != SCREEN_HEX)
        r.supercell = 0;
    char buf[64];
    set_value(ID_TYPE, std::min(efx_type_index(r.type, r.supercell), efx_type_rows() - 1));
    set_value(ID_JITTER, std::clamp(int(r.jitter), 0, 3));
    snprintf(buf, sizeof buf, "%.3lf", r.angle);
    set_field(ID_ANGLE, buf);
    snprintf(buf, sizeof buf, "%.3lf", r.ruling);
    set_field(ID_RULING, buf);
    // The record holds pixels per millimetre whatever the unit shown; res_in_dpi changes only this
    // text and how a typed value is read.
    if (res_in_dpi)
        snprintf(buf, sizeof buf, "%d", efx_dpi_from_ppm(r.resolution_x));
    else
        snprintf(buf, sizeof buf, "%.3lf", r.resolution_x);
    set_field(ID_RES, buf);
    set_field(ID_UNIT, res_in_dpi ? "dpi" : "ppm");
    snprintf(buf, sizeof buf, "%d", r.size);
    set_field(ID_SIZE, buf);
    set_value(ID_OPTION, std::clamp(int(r.option), 0, 2));
    // The dot row comes from resolution_y, so typing a resolution, which sets both axes, can move
    // this choice too.
    set_value(ID_DOT, efx_dot_index(r.resolution_y));
}

void draw_preview()
{
    const ScreenRecord *s = current_screen;
    // Starts white, so with no screen, an empty cell or a failed open the frame still gets a blank
    // picture.
    std::vector<uint32_t> px(size_t(PREVIEW_W) * PREVIEW_H, 0xFFFFFF);
    if (s && s->width && s->height) {
        ScreenContext *c = screen_open(s, nullptr, nullptr, 0);
        if (c) {
            for (int q = 0; q < PREVIEW_H; q++)
                for (int p = 0; p < PREVIEW_W; p++) {
                    // The clamp keeps the threshold in one byte; a larger value would spill into
                    // the next colour channel when packed below.
                    uint32_t g = uint32_t(std::clamp(screen_threshold(c, p, q), 0, 255));
                    px[size_t(q) * PREVIEW_W + p] = g << 16 | g << 8 | g;
                }
            screen_close(c);
        }
    }
    XwDrawSunken(PREVIEW_X - 2, PREVIEW_Y - 2, PREVIEW_W + 4, PREVIEW_H + 4, 0);
    XwPutPixels(PREVIEW_X, PREVIEW_Y, PREVIEW_W, PREVIEW_H, px.data());
    if (s) {
        char label[64];
        snprintf(label, sizeof label, " %dx%dx%d ", s->width, s->height, s->used_levels);
        XwDrawText(XwFontNormal, 0, PREVIEW_X, PREVIEW_Y + PREVIEW_H + 3, PREVIEW_W + 10, 16, label, 0x000000, -1);
    }
}

// Plots level_table in a 0 to 100 square, set 2 pixels inside the graph's box. The grid is drawn
// even when there is no screen.
void draw_graph()
{
    XwFillRect(GRAPH_X, GRAPH_Y, GRAPH_S, GRAPH_S, 0xFFFFFF);
    XwSetColor(0xC0C0C0);
    for (int i = 0; i < GRAPH_S; i += 10) {
        XwDrawLine(GRAPH_X + i, GRAPH_Y, GRAPH_X + i, GRAPH_Y + GRAPH_S - 1);
        XwDrawLine(GRAPH_X, GRAPH_Y + i, GRAPH_X + GRAPH_S - 1, GRAPH_Y + i);
    }
    const ScreenRecord *s = current_screen;
    if (!s)
        return;
    // A level count of 0 stands for the full 256.
    int levels = s->levels ? s->levels : 256;
    XwSetColor(0xFF0000);
    int px = -1, py = -1;
    for (int k = 0; k < levels; k++) {
        // With 256 levels, k = 128 gives x = 12800 / 255 = 50. A table value of 255 gives y = 0,
        // the top, and 0 gives y = 100, the bottom. A single level would divide by zero, hence the
        // test.
        int x = levels > 1 ? k * 100 / (levels - 1) : 0;
        int y = 100 - s->level_table[k] * 100 / 255;
        // The first point has no predecessor, so it only sets the start of the line.
        if (px >= 0)
            XwDrawLine(GRAPH_X + 2 + px, GRAPH_Y + 2 + py, GRAPH_X + 2 + x, GRAPH_Y + 2 + y);
        px = x;
        py = y;
    }
}

// Shows the angle and ruling the screen really reached, not those asked for in the fields, then
// the cell and its curve.
void redraw()
{
    if (!dialog || !current_screen)
        return;
    const ScreenRecord *s = current_screen;
    char line[200];
    snprintf(line, sizeof line, "%.3lf\xB0 %.3lf l/cm %s", s->effective_angle, s->effective_ruling,
             s->angle_used == 0.0 ? msg_text(535) : "");
    bottom_line(line);
    XwPush(dialog);
    draw_preview();
    draw_graph();
    XwPop();
}

// After a load, rebuild or cell import.
void screen_replaced()
{
    // The working record follows the screen in force. This also takes back an edit whose rebuild
    // failed, so the fields return to the values in use.
    if (current_screen)
        efx_work = *current_screen;
    if (dialog) {
        refresh_fields();
        redraw();
    }
}

// Runs the curve editor as a modal loop on copies of the level table, then writes the result to
// the current screen. The cell matrix is not rebuilt.
void edit_curve()
{
    ScreenRecord *s = current_screen;
    if (!s)
        return;
    int levels = s->levels ? s->levels : 256;
    // The buffers hold 256 entries, and a curve needs at least two points.
    if (levels < 2 || levels > 256)
        return;
    static CurveBase base[256];
    static uint8_t table[256];
    for (int k = 0; k < levels; k++) {
        base[k] = {0, s->level_table[k]};
        table[k] = s->level_table[k];
    }
    // The low four bits of the mode go to the top of the flags: mode 3 becomes 0x30000000.
    crv_set_flags(CRV_INDEX_AXIS | (curve_mode & 15) << 28);
    crv_attach(base, levels, table);
    if (!crv_proc(3))
        return;
    for (;;) {
        int t = crv_next_event();
        if (t == EV_CANCEL || t == EV_APP_CURVE_CLOSED || t == EV_QUITAPP)
            break;
    }
    curve_mode = crv_get_ntrp();
    crv_proc(4);
    for (int k = 0; k < levels; k++)
        s->level_table[k] = table[k];
    // Without this copy, the next rebuild would start from a working record that still has the old
    // table.
    efx_work = *s;
    redraw();
    post_changed();
}

// Window events are handled in the first switch; toolbar and control events pass on to the second,
// which goes by control id.
int dialog_proc(int type)
{
    XwEvent &e = XwCurrentEvent;
    // Null while the window is being created and while it is being destroyed, so events arriving
    // then are dropped.
    if (!dialog)
        return 0;
    switch (type) {
    case EV_CONFIG:
        dialog_x = dialog->x;
        dialog_y = dialog->y;
        return 0;
    case EV_EXPOSE: redraw(); return 0;
    case EV_KILLWIN: efx_dialog(4); return 0;
    case EV_SELECT:
        if (e.x >= GRAPH_X && e.x < GRAPH_X + GRAPH_S && e.y >= GRAPH_Y && e.y < GRAPH_Y + GRAPH_S)
            edit_curve();
        return 0;
    case EV_TEXTCHANGED: {
        // Maps the control to the field number efx_enter_value expects; other text fields give -1
        // and are ignored.
        int field = e.id == ID_ANGLE ? 0 : e.id == ID_RULING ? 1 : e.id == ID_RES ? 2 : e.id == ID_SIZE ? 3 : -1;
        if (field >= 0) {
            char buf[XW_TEXT_SIZE];
            efx_enter_value(field, XwGetText(XwFindChild(dialog, e.id), buf), res_in_dpi);
            // Runs even when the entry was refused, so unreadable text is replaced by the value in
            // force.
            screen_replaced();
        }
        return 0;
    }
    case EV_TOOLBARSELECT:
    case EV_NOTIFY: break;
    default: return 0;
    }
    switch (e.id) {
    case ID_SAVE:
        // The name dialog runs its own event loop, so the screen dialog may be gone by the time
        // the save returns. The list is read again to show the new file.
        if (efx_save_as() && dialog) {
            efx_file_list_free(file_list);
            file_list = efx_file_list(1);
            if (XwWin *w = file_list ? XwFindChild(dialog, ID_FILES) : nullptr)
                XwSetText(w, file_list);
        }
        break;
    case ID_TO_CELL: efx_cell_from_image(); break;
    case ID_TO_IMAGE: efx_cell_to_image(); break;
    case ID_GREY100: efx_grey_test_create(100); break;
    case ID_GREY256: efx_grey_test_create(256); break;
    case ID_LV100: efx_lvalue_dialog(3, 100); break;
    case ID_LV256: efx_lvalue_dialog(3, 256); break;
    case ID_IMPORT: {
        uint8_t table[256];
        if (efx_curve_import(table)) {
            efx_apply_curve(table);
            redraw();
        }
        break;
    }
    case ID_FILES: {
        int i = XwGetValue(XwFindChild(dialog, ID_FILES));
        // Row 0 of this list, made with argument 1, is not loaded as a file; the name dialog's
        // list, made with 0, does take its row 0 as one.
        if (file_list && i > 0 && efx_load(efx_file_list_name(file_list, i)) == 0) {
            screen_replaced();
            post_changed();
        }
        break;
    }
    case ID_TYPE: {
        int i = XwGetValue(XwFindChild(dialog, ID_TYPE));
        if (i <= 0 || i >= efx_type_rows())
            break;
        int t, f;
        efx_type_at(i, &t, &f);
        efx_work.type = uint8_t(t);
        efx_work.supercell = uint8_t(f);
        // A new type starts again at 100 percent, as a new ruling does in efx_enter_value.
        efx_work.size = 100;
        efx_regenerate();
        screen_replaced();
        break;
    }
    case ID_JITTER:
        efx_work.jitter = uint8_t(std::clamp(XwGetValue(XwFindChild(dialog, ID_JITTER)), 0, 3));
        efx_regenerate();
        screen_replaced();
        break;
    case ID_UNIT:
        res_in_dpi = !res_in_dpi;
        refresh_fields();
        break;
    case ID_OPTION:
        efx_work.option = uint8_t(std::clamp(XwGetValue(XwFindChild(dialog, ID_OPTION)), 0, 2));
        // The option is stored without a rebuild. It goes into both records, since screen_replaced
        // copies the current screen over the working one and would otherwise undo the choice.
        if (current_screen)
            current_screen->option = efx_work.option;
        break;
    case ID_DOT:
        efx_work.resolution_y = efx_dot_resolution(XwGetValue(XwFindChild(dialog, ID_DOT)));
        // Stored in both records for the same reason as the option.
        if (current_screen)
            current_screen->resolution_y = efx_work.resolution_y;
        break;
    default: break;
    }
    return 0;
}

// Opens the dialog, or only redraws it when it is already open. Texts and menus are filled in here
// because their messages are looked up at run time.
void open_dialog()
{
    if (dialog) {
        redraw();
        return;
    }
    // With no current screen, the working record keeps its earlier values and the fields show
    // those.
    if (current_screen)
        efx_work = *current_screen;
    for (int i = 0; i < 12; i++)
        type_texts[i] = msg_text(efx_type_slot_at(i));
    type_texts[12] = nullptr;
    option_texts[0] = msg_text(528);
    option_texts[1] = msg_text(526);
    option_texts[2] = msg_text(527);
    option_texts[3] = nullptr;
    cell_menu[0] = {msg_text(532), 0, ID_TO_CELL, 0, 0};
    cell_menu[1] = {msg_text(531), 0, ID_TO_IMAGE, 0, 0};
    cell_menu[2] = {nullptr, 0, 0, 0, 0};
    // A submenu's address travels in the member that holds the command id for a plain item.
    tools_menu[0] = {msg_text(675), 0, intptr_t(grey_menu), 0, 0};
    tools_menu[1] = {msg_text(778), 0, intptr_t(lvalue_menu), 0, 0};
    tools_menu[2] = {msg_text(779), 0, ID_IMPORT, 0, 0};
    tools_menu[3] = {nullptr, 0, 0, 0, 0};
    static XwToolbarItem toolbar[4];
    toolbar[0] = {XwToolbarDesc(TB_TEXT), msg_text(995), ID_SAVE, nullptr};
    toolbar[1] = {XwToolbarDesc(TB_TEXT), msg_text(758), ID_CELL, cell_menu};
    toolbar[2] = {XwToolbarDesc(TB_TEXT), msg_text(293), ID_TOOLS, tools_menu};
    toolbar[3] = {0, nullptr, 0, nullptr};
    file_list = efx_file_list(1);
    // Stands in for a missing file list. It is not assigned to file_list, so closing does not try
    // to free it.
    static const char *const empty_list[] = {" ", nullptr};
    const uint32_t on = WF_ENABLED | WF_VISIBLE, label = on | WF_RIGHT;
    const int L = 5, LW = 70, X = 80, CW = 130;
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(497), 0, L, 40, LW, 24, label, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, file_list ? file_list : empty_list, ID_FILES, X, 40, W - X - 5, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(17), 0, L, 68, LW, 24, label, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, type_texts, ID_TYPE, X, 68, CW, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(361), 0, L, 96, LW, 24, label, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, jitter_texts, ID_JITTER, X, 96, 50, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(341), 0, L, 124, LW, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_ANGLE, X, 124, 80, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, "\xB0", 0, X + 85, 124, 40, 24, on | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(533), 0, L, 152, LW, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_RULING, X, 152, 80, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, "l/cm", 0, X + 85, 152, 40, 24, on | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(66), 0, L, 180, LW, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_RES, X, 180, 80, 24, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, "ppm", ID_UNIT, X + 85, 180, 40, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(238), 0, L, 208, LW, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_SIZE, X, 208, 80, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, "%", 0, X + 85, 208, 40, 24, on | WF_LEFT, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(757), 0, 217, 40 + 28, 60, 24, label, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, option_texts, ID_OPTION, 282, 68, 135, 24, on, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    int x = dialog_x >= 0 ? dialog_x : (XwScreenWidth - W) / 2;
    int y = dialog_y >= 0 ? dialog_y : (XwScreenHeight - H) / 2;
    dialog = XwCreateWindow(-256 + XWS_TOOL + int(XWS_SYSMENU), x, y, W, H, dialog_proc);
    // close_dialog does nothing without a window, so the list has to be freed here.
    if (!dialog) {
        efx_file_list_free(file_list);
        file_list = nullptr;
        return;
    }
    XwSetText(dialog, msg_text(480));
    XwSetToolbar(dialog, toolbar);
    XwCreateWidgets(dialog, table, 0, 0);
    XwCreateComboBox(dialog, dot_texts, ID_DOT, 217, 208, 200, 24, on, 0); // under the cell and its curve
    // The fields can be filled only once the controls exist; doing it before the window is shown
    // avoids showing them empty.
    refresh_fields();
    XwShowWindow(dialog, 1);
    app_trace("screen dialog %d %d", dialog->x, dialog->y);
    app_trace_toolbar(dialog);
}

void close_dialog()
{
    if (!dialog)
        return;
    XwWin *d = dialog;
    // Cleared before the window is destroyed, so events sent during destruction find no dialog and
    // cannot close it a second time.
    dialog = nullptr;
    XwDestroyWindow(d);
    // Freed only after the window is gone, as its combo box was given this array.
    efx_file_list_free(file_list);
    file_list = nullptr;
}

bool parse_float(const char *text, float *out)
{
    double d;
    // A number beyond the range of float, about 3.4e38, turns infinite and is refused; out is then
    // left as it was.
    if (!efx_parse_number(text, &d) || !std::isfinite(float(d)))
        return false;
    *out = float(d);
    return true;
}

} // namespace

// Takes a typed angle (0), ruling (1), resolution (2) or size (3) into the working record and
// rebuilds the screen. Returns 0 for unreadable or unchanged values, so retyping the same number
// costs no rebuild; 1 means the value was taken, not that the rebuild succeeded.
int efx_enter_value(int field, const char *text, int dpi)
{
    float v;
    if (!parse_float(text, &v))
        return 0;
    ScreenRecord &r = efx_work;
    switch (field) {
    case 0:
        if (float(r.angle) == v)
            return 0;
        r.angle = v;
        break;
    case 1:
        if (float(r.ruling) == v)
            return 0;
        r.ruling = v;
        r.size = 100;
        break;
    case 2: {
        // The record is in pixels per millimetre: 1270 dpi becomes 1270 / 25.4 = 50.
        double ppm = dpi ? double(v) / 25.4 : double(v);
        if (float(r.resolution_x) == float(ppm))
            return 0;
        r.resolution_x = r.resolution_y = ppm;
        break;
    }
    case 3: {
        // Clamped as a float first, because converting an out-of-range float to int is undefined.
        // Typing 300 gives 255; typing -5 gives -1 here and is stored as 0.
        int size = int(std::clamp(v, -1.0f, 255.0f));
        if (size == r.size)
            return 0;
        r.size = uint8_t(std::clamp(size, 0, 255));
        break;
    }
    default: return 0;
    }
    r.levels = 256;
    // The screen no longer matches the file it was loaded from, so its name is dropped.
    ui_state.screen_name[0] = 0;
    efx_regenerate();
    return 1;
}

void efx_progress(int percent)
{
    // Repeated values are skipped to avoid needless drawing. efx_regenerate resets last_percent to
    // -1, so a new run draws its first step even if the last run ended on the same value.
    if (!dialog || percent == last_percent)
        return;
    last_percent = percent;
    int p = std::clamp(percent, 0, 100);
    XwPush(dialog);
    const int bx = W - 213, by = H - 21;
    XwFillRect(bx, by, 208, 19, 0xFFFFFF);
    // Two pixels for each percent: 50 fills 100 pixels, and 100 fills 200 of the 208.
    XwFillRect(bx, by, std::min(2 * p, 208), 19, 0x000080);
    XwPop();
}

// Builds a screen from the working record and makes it current. If the build fails, the current
// screen stays and the working record keeps the edit until a caller runs screen_replaced.
void efx_regenerate()
{
    ScreenRecord *cur = current_screen;
    // A cell taken from an image has no type to compute it from. Its matrix is kept, and only the
    // angle and resolutions are passed on.
    if (efx_work.type == SCREEN_EMPTY && cur) {
        cur->angle_used = efx_work.angle;
        cur->resolution_x = efx_work.resolution_x;
        cur->resolution_y = efx_work.resolution_y;
        efx_set_current(cur);
        return;
    }
    ui_state.screen_name[0] = 0;
    char line[160];
    snprintf(line, sizeof line, "%s...", msg_text(541));
    bottom_line(line);
    last_percent = -1;
    ScreenRecord *s = screen_make(&efx_work, efx_progress);
    if (!s)
        return;
    efx_set_current(s);
    // Reads back the record as built, so the next edit starts from the values the new screen
    // holds.
    efx_work = *s;
    post_changed();
}

// Turns the design into a screen cell, darker pixels getting higher thresholds. Returns 0, with
// the current screen untouched, when there is no usable design or no memory for the cell.
int efx_cell_from_image()
{
    const Document &d = cur_doc;
    if (d.state == DOC_EMPTY || d.width <= 0 || d.height <= 0 || !d.palette)
        return 0;
    // A larger design is cut to its top left 1024 x 1024 pixels.
    int w = std::min(d.width, 1024), h = std::min(d.height, 1024);
    ScreenRecord rec = current_screen ? *current_screen : efx_work;
    rec.type = SCREEN_EMPTY;
    rec.supercell_factor = 1;
    rec.resolution_x = rec.resolution_y = d.x_res;
    ScreenRecord *s = screen_alloc(&rec, w, h);
    if (!s)
        return 0;
    // Sized for the whole line, since line_get is asked for d.width pixels even when only the
    // first w are used.
    std::vector<uint32_t> row(static_cast<size_t>(d.width));
    uint8_t *m = screen_matrix(s);
    for (int y = 0; y < h; y++) {
        line_get(row.data(), y, 0, d.width);
        for (int x = 0; x < w; x++) {
            uint32_t i = row[size_t(x)];
            // An index past the palette counts as black and so gives 255.
            PaletteEntry p = int64_t(i) < d.colours ? d.palette[i] : PaletteEntry{};
            // The weights add up to 1.000003, so white comes to 255.0008 and truncates to 255, not
            // 254. White is therefore stored as 0 and black as 255.
            int luma = int(0.299001 * p.r + 0.586601 * p.g + 0.114401 * p.b);
            m[size_t(y) * w + x] = uint8_t(255 - std::clamp(luma, 0, 255));
        }
    }
    // Needs the complete matrix, so it follows the loop, and it runs before the screen becomes
    // current.
    screen_equalize(s);
    efx_set_current(s);
    ui_state.screen_name[0] = 0;
    screen_replaced();
    post_changed();
    return 1;
}

// Replaces the design with a grey image of the current cell, the reverse of efx_cell_from_image.
// The user is asked about discarding the design only once there is a cell to show.
int efx_cell_to_image()
{
    ScreenRecord *s = current_screen;
    if (!s || !s->width || !s->height || !alert_confirm_discard())
        return 0;
    int w = s->width, h = s->height;
    doc_free();
    Document &d = cur_doc;
    d.width = w;
    d.height = h;
    d.x_res = s->resolution_x > 0 ? s->resolution_x : 10.0;
    d.y_res = 1.0;
    d.colours = 256;
    d.image_mode = MODE_GREY;
    d.repeat_mode = 2;
    // The repeat area covers at least the canvas, so a small cell fills the view.
    d.repeat_width = std::max<int32_t>(ui_state.canvas ? ui_state.canvas->w : 0, w);
    d.repeat_height = std::max<int32_t>(ui_state.canvas ? ui_state.canvas->h : 0, h);
    PaletteEntry pal[256];
    // Index 0 is white and 255 black, matching the matrix: a black pixel taken into a cell as 255
    // comes back as index 255, black again.
    for (int i = 0; i < 256; i++)
        pal[i] = {0, uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)};
    pal_alloc(pal);
    if (doc_new_raster(ui_state.screen_name[0] ? ui_state.screen_name : nullptr, 0) != 0) {
        // The earlier design is already gone here, so a failure leaves an empty document.
        doc_free();
        return 0;
    }
    // The rows are set up before line_put writes into them.
    doc_init_rows(0, 0);
    std::vector<uint32_t> row(static_cast<size_t>(w));
    const uint8_t *m = screen_matrix(s);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            row[size_t(x)] = m[size_t(y) * w + x];
        line_put(row.data(), y, 0, w);
    }
    lut_update(0xF0);
    doc_refresh_ui();
    return 1;
}

XwWin *efx_dialog_handle() { return dialog; }

// 3 opens, 4 closes and 7 toggles. 5 only redraws the pictures and status line, while 6 also
// reloads the working record and the fields from the current screen.
void efx_dialog(int op)
{
    switch (op) {
    case 3: open_dialog(); break;
    case 4: close_dialog(); break;
    case 7:
        if (dialog)
            close_dialog();
        else
            open_dialog();
        break;
    case 5: redraw(); break;
    case 6: screen_replaced(); break;
    default: break;
    }
}

// Asks for a name until one is saved or the user cancels. A refused path or a declined overwrite
// returns to the name dialog with the chosen name still filled in; a failed write shows an error
// and ends with 0.
int efx_save_as()
{
    char name[XW_TEXT_SIZE];
    copy_text(name, sizeof name, ui_state.screen_name);
    for (;;) {
        if (!efx_name_dialog(msg_text(542), name, 1))
            return 0;
        // A listed name may lack the extension; a typed one has it.
        std::string full = name;
        size_t n = full.size();
        if (n < 4 || strcasecmp(full.c_str() + n - 4, ".efx") != 0)
            full += ".efx";
        std::string path = efx_path(full.c_str());
        if (path.empty()) {
            alert_box('!', msg_text(542), msg_text(52), nullptr);
            continue;
        }
        if (!file_confirm_overwrite(path.c_str()))
            continue;
        if (efx_save_name(full.c_str()) != 0) {
            file_error_box(nullptr);
            return 0;
        }
        return 1;
    }
}

// Runs a modal file name dialog. On acceptance it returns 1 with the name in buf, which must hold
// XW_TEXT_SIZE bytes; on cancel it returns 0 and leaves buf as it was. With editable 0 the field
// is greyed and names come from the list.
int efx_name_dialog(const char *title, char *buf, int editable)
{
    enum { ID_LIST = 10, ID_NAME = 11, ID_OK = 12, ID_CANCEL = 13, DW = 310, DH = 300 };
    const char **names = efx_file_list(0);
    static const char *const none[] = {nullptr};
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    // The name put in the field (the proposed one, a listed entry clicked): the field names
    // it by its own bytes while it shows its text, as names that show alike cannot be told
    // apart from the text.
    std::string pick = buf, pick_text = sys_text_from_utf8(buf);
    const XwWidgetDesc table[] = {
        {WK_LISTBOX, names ? names : none, ID_LIST, 5, 5, DW - 10, DH - 75, on | WF_ALT2, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, pick_text.c_str(), ID_NAME, 5, DH - 65, DW - 10, 24, editable ? on : on | WF_GREYED, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(52), ID_OK, DW - 170, DH - 33, 80, 26, buf[0] ? on : WF_VISIBLE, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(41), ID_CANCEL, DW - 85, DH - 33, 80, 26, on, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    // A reference to the global event, so after each XwNextEvent the loop below sees the new one
    // through it.
    XwEvent &e = XwCurrentEvent;
    // Centred on the pointer and kept on the screen. The inner max keeps the clamp's upper limit
    // from going below 0 on a screen smaller than the dialog.
    int x = std::clamp(e.root_x - DW / 2, 0, std::max(0, XwScreenWidth - DW));
    int y = std::clamp(e.root_y - DH / 2, 0, std::max(0, XwScreenHeight - DH));
    XwWin *dlg = XwCreateWindow(-221, x, y, DW, DH, nullptr);
    if (!dlg) {
        efx_file_list_free(names);
        return 0;
    }
    XwSetText(dlg, title);
    XwCreateWidgets(dlg, table, 0, 0);
    XwShowWindow(dlg, 1);
    dpy_raise(dlg->native);
    app_trace("screen name dialog %d %d", dlg->x, dlg->y);
    int result = 0, last_pick = -1;
    auto current_name = [&](char *out) {
        XwGetText(XwFindChild(dlg, ID_NAME), out);
        return out[0] != 0;
    };
    // Takes the name the field's text names into buf; false (with a beep) when it names
    // none that fits.
    auto take = [&](const char *text) {
        std::string file = text;
        // Untouched text stands for the picked entry and returns its exact bytes; edited text gets
        // the extension if it lacks one and is matched to a name in the screen folder.
        if (!pick.empty() && text == pick_text) {
            file = pick;
        } else {
            const size_t n = file.size();
            if (n < 4 || strcasecmp(file.c_str() + n - 4, ".efx") != 0)
                file += ".efx";
            file = sys_disk_name(efx_folder(), file);
        }
        if (file.size() >= XW_TEXT_SIZE) {
            XwBeep(-1, 200);
            return false;
        }
        copy_text(buf, XW_TEXT_SIZE, file.c_str());
        return true;
    };
    for (bool open = true; open;) {
        int t = XwNextEvent(dlg);
        if (t == EV_CANCEL && (e.window == dlg || XwIsDescendant(dlg, e.window)))
            break;
        if (e.window != dlg)
            continue;
        if (t == EV_KILLWIN)
            break;
        char name[XW_TEXT_SIZE];
        // Merely leaving the field does not accept the name; otherwise a click on the list or on
        // Cancel would confirm it.
        if (t == EV_TEXTCHANGED && e.id == ID_NAME && e.extra != XW_TEXT_LEFT) {
            if (current_name(name) && take(name)) {
                result = 1;
                open = false;
            }
            continue;
        }
        if (t == EV_TEXTCHANGING || t == EV_TEXTEDIT) {
            // OK follows the field while typing and is disabled when it becomes empty.
            XwEnableWindow(XwFindChild(dlg, ID_OK), current_name(name));
            continue;
        }
        if (t != EV_NOTIFY)
            continue;
        if (e.id == ID_LIST && names) {
            int i = XwGetValue(XwFindChild(dlg, ID_LIST));
            if (i < 0 || !names[i])
                continue;
            pick = efx_file_list_name(names, i);
            pick_text = names[i];
            XwSetText(XwFindChild(dlg, ID_NAME), names[i]);
            XwEnableWindow(XwFindChild(dlg, ID_OK), 1);
            // Choosing the same row twice in succession accepts it, like a double click.
            if (i == last_pick && take(names[i])) {
                result = 1;
                open = false;
            }
            last_pick = i;
        } else if (e.id == ID_OK && current_name(name) && take(name)) {
            result = 1;
            open = false;
        } else if (e.id == ID_CANCEL) {
            open = false;
        }
    }
    XwDestroyWindow(dlg);
    efx_file_list_free(names);
    return result;
}
