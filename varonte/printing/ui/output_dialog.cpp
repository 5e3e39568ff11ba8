// The output dialog: one output job for the open layered design, with spread radii per
// pair of layers, screens, format and folder.
#include "varonte/printing/ui/output_dialog.h"

#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "platform/ufx/ufx.h"
#include "platform/ufx/ufx_dialog.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/file.h"
#include "varonte/printing/ui/screen_dialog.h"
#include "varonte/shell/app.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/status.h"
#include "varonte/shell/units.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Edits one output job in a modal dialog and hands it to the output daemon. outjob_dialog copies
// the open document's settings into outjob_record, mouse clicks and drags change that record's
// spread cells and marks, and ok_pressed reads the remaining controls, stores the settings back in
// the document, fills in the paths and submits the record. The functions above the unnamed
// namespace work on the record, the current radius and the unit without a window; those inside it
// draw the grid, find what lies under the mouse and run the controls. Drawing and hit testing
// share the same pixel geometry, so a change to one needs the other.
OutputJobRecord outjob_record;
int outjob_radius = 1;
int outjob_unit = UNIT_PIXELS;

// Has to run before the widget table is built, because the kernel, minimum ink, spread end and
// repeat controls take their first values from the record.
void outjob_load_settings()
{
    const Document &d = cur_doc;
    outjob_settings_to_record(d.output_settings, d.layer_count, d.layers, &outjob_record);
}

// Works on the record as it stands, so outjob_prepare and the reading of the controls come first,
// as ok_pressed does.
void outjob_save_settings()
{
    Document &d = cur_doc;
    // The document gets its settings block at the first save. It starts zeroed, and when there is
    // no memory for it the document is left without settings while the record keeps its values.
    if (!d.output_settings) {
        d.output_settings = static_cast<OutputSettings *>(calloc(1, sizeof(OutputSettings))); // freed with the tags
        if (!d.output_settings)
            return;
    }
    outjob_record_to_settings(&outjob_record, d.layer_count, d.output_settings);
}

// Cells at the current radius follow it when it changes. With the old radius 1 and a typed 4,
// cells holding 1 become 4 and a cell holding 7 stays. A cell that already held 4 can't be told
// from them afterwards, so it follows the next change too.
void outjob_enter_radius(const char *text, int layers)
{
    int v = unit_parse_length(text, outjob_unit);
    // Values below 2 collapse to 1, so a radius of 0 can't arise and a click on an empty cell has
    // something to set. The upper limit keeps the value within the byte of a cell.
    int r = v >= 2 ? std::min(v, int(OUTJOB_MAX_SPREAD)) : 1;
    layers = std::clamp(layers, 0, int(OUTJOB_ENTRIES));
    for (int e = 1; e < layers; e++)
        for (int j = 0; j < layers; j++)
            if (j != e && outjob_record.entries[e].spread[j] == outjob_radius)
                outjob_record.entries[e].spread[j] = uint8_t(r);
    // Assigned after the loop, which still compares the cells with the old radius.
    outjob_radius = r;
}

// The returned value is what a following drag paints, so 0 stands both for a cell just cleared and
// for a position outside the grid.
int outjob_cell_click(int entry, int layer)
{
    if (entry < 1 || entry >= OUTJOB_ENTRIES || layer < 0 || layer >= OUTJOB_ENTRIES || layer == entry)
        return 0;
    uint8_t &c = outjob_record.entries[entry].spread[layer];
    // With radius 4 an empty cell becomes 4, while a cell of 7 becomes 0: a second click clears
    // and does not bring the 7 back.
    c = c ? 0 : uint8_t(outjob_radius);
    return c;
}

// The corners may come in either order. From entry 3, layer 1 to entry 1, layer 2 it sets (1,2),
// (2,1), (3,1) and (3,2), and passes over (1,1) and (2,2).
void outjob_fill_cells(int e0, int j0, int e1, int j1, int value, int layers)
{
    layers = std::clamp(layers, 0, int(OUTJOB_ENTRIES));
    // The lower bound of 1 keeps entry 0 out of the fill even when a corner lies there.
    for (int e = std::max(1, std::min(e0, e1)); e <= std::max(e0, e1) && e < layers; e++)
        for (int j = std::max(0, std::min(j0, j1)); j <= std::max(j0, j1) && j < layers; j++)
            if (j != e)
                outjob_record.entries[e].spread[j] = uint8_t(std::clamp(value, 0, int(OUTJOB_MAX_SPREAD)));
}

// Unlike the cell fill this takes no layer count and allows entry 0; the dialog passes entries
// that hit found, which lie within the shown rows.
void outjob_fill_marks(int column, int e0, int e1, int value)
{
    for (int e = std::max(0, std::min(e0, e1)); e <= std::max(e0, e1) && e < OUTJOB_ENTRIES; e++)
        (column ? outjob_record.entries[e].raster_on : outjob_record.entries[e].enabled) = value ? 1 : 0;
}

// "/work/rose.tif" gives "/work/rose.dzn", and "a.b.tif" gives "a.b.dzn", since the last dot
// counts.
void outjob_image_path(const char *design_path, char *out, size_t size)
{
    std::string p = design_path ? design_path : "";
    size_t slash = p.find_last_of("/\\");
    size_t dot = p.rfind('.');
    // A dot before the last slash belongs to a folder: "/work.v2/rose" has no extension to remove
    // and becomes "/work.v2/rose.dzn".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        p.erase(dot);
    p += ".dzn";
    // The comparison leaves room for the terminator. The empty result is a signal, which
    // ok_pressed turns into a message.
    if (p.size() >= size) // a path the field cannot hold is not cut into another file's name
        p.clear();
    copy_text(out, size, p.c_str());
}

// From "*.tif|*.tiff" the first two characters go, then everything from the bar on, which leaves
// "tif". A null or very short pattern, or an extension that outjob_ext_valid refuses, gives "tif"
// as well.
void outjob_ext_from_pattern(const char *pattern, char *out, size_t size)
{
    std::string p = pattern && strlen(pattern) > 2 ? pattern + 2 : "";
    // Without a bar find returns npos, and substr then keeps the whole string.
    p = p.substr(0, p.find('|'));
    copy_text(out, size, outjob_ext_valid(p.c_str()) ? p.c_str() : "tif");
}

// Derives the fields that have no editing of their own, so it must run after the last change to
// the cells and before the record is stored or submitted.
void outjob_prepare(int layers, int end_index)
{
    layers = std::clamp(layers, 0, int(OUTJOB_ENTRIES));
    for (int e = 1; e < layers; e++) {
        OutputEntry &en = outjob_record.entries[e];
        // Cleared first, so an entry whose cells were all emptied since the last run loses its
        // flag.
        en.spread_on = 0;
        for (int j = 0; j < layers; j++)
            if (en.spread[j])
                en.spread_on = 1;
    }
    outjob_record.out_width = cur_doc.repeat_width;
    outjob_record.out_height = cur_doc.repeat_height;
    // The list position becomes a percentage: 3 gives 75. Clamping before multiplying also covers
    // a negative position and keeps the result at 100 or less.
    outjob_record.spread_end_percent = uint8_t(std::clamp(end_index, 0, 4) * 25);
}

namespace {

// Controls are looked up by these ids, so they must differ within the dialog. Several equal the
// message number of the text beside them, but the widget table gives the message numbers
// separately.
enum {
    ID_RADIUS = 300, ID_UNIT = 301, ID_KERNEL = 302, ID_END = 337, ID_FORMAT = 63, ID_OPT1 = 64, ID_OPT2 = 65,
    ID_FOLDER = 40, ID_MININK = 115, ID_REPEAT = 124, ID_COVERAGE = 809, ID_SAVE_OUT = 797, ID_OK = 52,
    ID_CANCEL = 41, ID_H_LAYER = 197, ID_H_SPREAD = 310, ID_H_SCREEN = 497, ID_H_RASTER = 498,
};

// The two option lists end with a null pointer, as the combo boxes need, and belong to the format
// at the same position in the format combo.
struct Format {
    const UfxFormatInfo *info;
    std::vector<const char *> opt1, opt2;
};

// Non-null exactly while the dialog is open, which outjob_dialog uses to refuse a second opening.
XwWin *dlg;
int layers_n;
// At least 9, so that with few layers the screen and raster columns still sit clear of the header
// and the controls below keep their width.
int grid_cols;
std::vector<Format> formats;
std::vector<const char *> format_names;
const char **screen_list;
// drag_kind takes hit's codes 1, 2 and 4, with 0 for no drag. drag_value is what the first click
// set, so a drag paints that value instead of toggling the cells it passes.
int drag_kind, drag_e, drag_j, drag_value;
int32_t last_click;

// For nine grid columns this is 365, and the raster column begins at 490. The header buttons in
// the widget table repeat the same sums and must move with them.
int screen_col_x() { return 100 + 29 * grid_cols + 4; }
int raster_col_x() { return screen_col_x() + 125; }

// White stands in for a layer that does not exist or a document without layers.
uint32_t layer_rgb(int j)
{
    const Document &d = cur_doc;
    if (!d.layers || j < 0 || j >= d.layer_count)
        return 0xFFFFFF;
    return uint32_t(d.layers[j].r) << 16 | uint32_t(d.layers[j].g) << 8 | d.layers[j].b;
}

void draw_mark(int x, int y, bool on)
{
    XwFillRect(x, y + 2, 14, 14, 0xFFFFFF);
    XwSetColor(0x000000);
    XwDrawRect(x, y + 2, 14, 14);
    if (on)
        XwFillRect(x + 3, y + 5, 8, 8, 0x000000);
}

// Repaints every row from the record, so callers change the record first and then call this. Entry
// 0 has no row: entry e begins at y = 19 + 24 * (e - 1), which is 67 for entry 3.
void draw_rows()
{
    XwPush(dlg);
    for (int e = 1; e < layers_n; e++) {
        const OutputEntry &en = outjob_record.entries[e];
        int y = 19 + 24 * (e - 1);
        XwFillRect(0, y, dlg->w, 24, 0xF0F0F0);
        draw_mark(5, y, en.enabled);
        char num[16];
        snprintf(num, sizeof num, "%d", e);
        XwDrawText(XwFontNormal, 0, 22, y, 30, 20, num, 0x000000, -1);
        XwFillRect(55, y + 2, 40, 18, layer_rgb(e));
        for (int j = 0; j < layers_n; j++) {
            if (j == e)
                continue;
            int x = 100 + 29 * j;
            uint32_t rgb = layer_rgb(j);
            XwFillRect(x, y + 2, 30, 18, rgb);
            // Brightness chooses readable text: pure red comes to 76 and gets white text, white
            // comes to about 255 and gets black.
            int luma = int(0.30 * (rgb >> 16 & 255) + 0.59 * (rgb >> 8 & 255) + 0.11 * (rgb & 255));
            int fg = luma <= 128 ? 0xFFFFFF : 0x000000;
            // An empty cell shows its layer colour without text.
            if (!en.spread[j])
                continue;
            char text[32];
            // A star marks the cells that will follow the next change of the radius field; other
            // cells show their own value.
            if (en.spread[j] == outjob_radius)
                copy_text(text, sizeof text, "*");
            else
                unit_format_length(text, en.spread[j], outjob_unit);
            XwDrawText(XwFontNarrow ? XwFontNarrow : XwFontNormal, 1, x, y + 2, 30, 18, text, fg, -1);
        }
        XwDrawText(XwFontNormal, 0, screen_col_x(), y, 120, 20, sys_text_from_utf8(en.raster_name).c_str(), 0x000000,
                   0xFFFFFF);
        draw_mark(raster_col_x(), y, en.raster_on);
    }
    XwPop();
}

// What lies under a point of the grid: 1 output mark, 2 cell, 3 screen name, 4 raster mark.
int hit(int x, int y, int *e, int *j)
{
    // The row goes to *e as soon as the point is below the header, but *j is written just for a
    // point in the cell columns, so callers preset both. At y = 70 the row is (70 - 19) / 24 + 1 =
    // 3.
    if (y < 19)
        return 0;
    *e = (y - 19) / 24 + 1;
    if (*e >= layers_n)
        return 0;
    if (x >= 5 && x < 19)
        return 1;
    if (x >= 100 && x < 100 + 29 * layers_n) {
        *j = (x - 100) / 29;
        // The place of a row's own layer is left blank by draw_rows and counts as nothing here,
        // which keeps clicks and drags off it.
        return *j != *e ? 2 : 0;
    }
    if (x >= screen_col_x() && x < screen_col_x() + 120)
        return 3;
    if (x >= raster_col_x() && x < raster_col_x() + 14)
        return 4;
    return 0;
}

// f is a position in formats, not in the UFX table. Both choices return to 0, because a position
// from the previous format may not exist in the new lists.
void load_format_lists(int f)
{
    XwWin *o1 = XwFindChild(dlg, ID_OPT1), *o2 = XwFindChild(dlg, ID_OPT2);
    if (f < 0 || size_t(f) >= formats.size())
        return;
    XwSetText(o1, formats[size_t(f)].opt1.data());
    XwSetText(o2, formats[size_t(f)].opt2.data());
    XwSetValue(o1, 0);
    XwSetValue(o2, 0);
}

// Cleared at each opening, since the vectors live on after the dialog closes. Formats that cannot
// be written are skipped, so positions here differ from those in the UFX table.
void build_formats()
{
    formats.clear();
    format_names.clear();
    int count = 0;
    const UfxFormatInfo *info = UFX_FormatInfo(&count);
    for (int i = 0; i < count && info; i++) {
        if (!info[i].output)
            continue;
        Format f{&info[i], {}, {}};
        // A format with one type lists just that type. Otherwise "Default" takes position 0 and
        // type k stands at k + 1. The job record receives the position itself.
        if (info[i].type_count == 1)
            f.opt1.push_back(ufx_shown_name(info[i].type_names[0]));
        else {
            f.opt1.push_back("Default");
            for (int k = 0; k < std::min<int>(info[i].type_count, 10); k++)
                f.opt1.push_back(ufx_shown_name(info[i].type_names[k]));
        }
        f.opt2.push_back("Default");
        for (int k = 0; k < std::min<int>(info[i].option_count, 30); k++)
            f.opt2.push_back(ufx_shown_name(info[i].option_names[k]));
        f.opt1.push_back(nullptr);
        f.opt2.push_back(nullptr);
        formats.push_back(std::move(f));
    }
    for (const Format &f : formats)
        format_names.push_back(ufx_shown_name(f.info->name));
    format_names.push_back(nullptr);
}

// Returns false to keep the dialog open, which happens for a path that is too long and for a
// failed save. The submission comes last, and the dialog closes whatever its result.
bool ok_pressed(bool save_first)
{
    Document &d = cur_doc;
    outjob_prepare(layers_n, XwGetValue(XwFindChild(dlg, ID_END)));
    // The list position is the reverse of the stored value: position 0 stores 1. The widget table
    // makes the opposite conversion.
    outjob_record.spread_kernel = XwGetValue(XwFindChild(dlg, ID_KERNEL)) == 0 ? 1 : 0;
    outjob_record.min_ink = uint8_t(std::clamp(XwGetValue(XwFindChild(dlg, ID_MININK)), 0, 7));
    outjob_record.flags = uint8_t((XwGetValue(XwFindChild(dlg, ID_REPEAT)) ? OUTJOB_STEP_REPEAT : 0) |
                                  (XwGetValue(XwFindChild(dlg, ID_COVERAGE)) ? OUTJOB_COVERAGE : 0));
    outjob_record.out_opt1 = uint8_t(std::max(0, XwGetValue(XwFindChild(dlg, ID_OPT1))));
    outjob_record.out_opt2 = uint8_t(std::max(0, XwGetValue(XwFindChild(dlg, ID_OPT2))));
    // Stored before dzn_save, so the document holds this dialog's settings when it is saved.
    outjob_save_settings();
    // Paths the job's record cannot hold whole are refused, not cut into other names.
    char image[sizeof outjob_record.image_path];
    outjob_image_path(d.path, image, sizeof image);
    // An empty folder means the start of the dialog found it too long. An empty image path counts
    // as too long just when the design has a path, which tells the two cases apart.
    const std::string too_long = !outjob_record.output_folder[0]
                                     ? msg_path_too_long(sys_special_folder(SYS_FOLDER_DOCUMENTS),
                                                          sizeof outjob_record.output_folder)
                                 : d.path[0] && !image[0] ? msg_path_too_long(d.path, sizeof outjob_record.image_path)
                                                          : "";
    if (!too_long.empty()) {
        file_error_box(too_long.c_str());
        return false;
    }
    if (save_first) {
        // A design without a path has nowhere to be saved and is treated like a failed save.
        int r = d.path[0] ? dzn_save(d.path, 0) : -1;
        if (r != 0) {
            file_error_box(nullptr);
            return false;
        }
    }
    const char *name = strrchr(d.path, '/');
    copy_text(outjob_record.base_name, sizeof outjob_record.base_name, name ? name + 1 : d.path);
    outjob_image_path(d.path, outjob_record.image_path, sizeof outjob_record.image_path);
    int f = XwGetValue(XwFindChild(dlg, ID_FORMAT));
    outjob_ext_from_pattern(f >= 0 && size_t(f) < formats.size() ? formats[size_t(f)].info->patterns : "*.tif",
                            outjob_record.output_ext, sizeof outjob_record.output_ext);
    // errno is copied right after the call, before the message functions can change it.
    int rc = outjob_submit(&outjob_record), err = errno;
    if (rc < 0)
        file_error_box(strerror(err));
    else if (rc == OUTJOB_DAEMON_NOT_STARTED)
        program_cannot_start(outjob_daemon_path().c_str(), err);
    status_bar_proc(12);
    return true;
}

void handle_click(int x, int y, bool dbl)
{
    int e = 0, j = 0;
    int kind = hit(x, y, &e, &j);
    // Each press ends the previous drag, so a press on an inactive place can't continue it.
    drag_kind = 0;
    OutputEntry &en = outjob_record.entries[e];
    switch (kind) {
    case 1:
        en.enabled = !en.enabled;
        drag_kind = 1, drag_e = e, drag_value = en.enabled;
        break;
    case 4:
        en.raster_on = !en.raster_on;
        drag_kind = 4, drag_e = e, drag_value = en.raster_on;
        break;
    case 2:
        if (dbl) {
            char buf[XW_TEXT_SIZE];
            unit_format_length(buf, en.spread[j], outjob_unit);
            // A typed value is limited to the range 0 to OUTJOB_MAX_SPREAD. Zero is allowed here,
            // unlike in the radius field, and empties the cell.
            if (XwInputText(dlg, 100 + 29 * j, 19 + 24 * (e - 1), 60, 20, buf) > 0)
                en.spread[j] = uint8_t(std::clamp(unit_parse_length(buf, outjob_unit), 0, int(OUTJOB_MAX_SPREAD)));
        } else {
            drag_value = outjob_cell_click(e, j);
            drag_kind = 2, drag_e = e, drag_j = j;
        }
        break;
    case 3: {
        // A negative result leaves the name alone, and 0 stores an empty name.
        int k = screen_list ? XwPopupList(screen_list) : -1;
        if (k >= 0)
            copy_text(en.raster_name, sizeof en.raster_name, k == 0 ? "" : efx_file_list_name(screen_list, k));
        break;
    }
    default: return;
    }
    draw_rows();
}

// Each move fills the whole rectangle between the first cell and the present one. Drawing the
// rectangle smaller again does not restore cells already painted.
void handle_drag(int x, int y)
{
    int e = 0, j = 0;
    int kind = hit(x, y, &e, &j);
    if (!drag_kind || !kind)
        return;
    // A cell drag needs a cell under the mouse. A mark drag takes just the row, so the mouse may
    // stray into other active columns.
    if (drag_kind == 2 && kind == 2)
        outjob_fill_cells(drag_e, drag_j, e, j, drag_value, layers_n);
    else if (drag_kind == 1 || drag_kind == 4)
        outjob_fill_marks(drag_kind == 4, drag_e, e, drag_value);
    draw_rows();
}

void header_click(int x)
{
    if (x >= screen_col_x() && x < screen_col_x() + 120 && screen_list) {
        int k = XwPopupList(screen_list);
        if (k >= 0)
            for (int e = 1; e < layers_n; e++)
                copy_text(outjob_record.entries[e].raster_name, 40, k == 0 ? "" : efx_file_list_name(screen_list, k));
    } else if (x >= raster_col_x() && x < raster_col_x() + 14) {
        // Each mark is inverted on its own: on, off, on becomes off, on, off.
        for (int e = 0; e < layers_n; e++)
            outjob_record.entries[e].raster_on = !outjob_record.entries[e].raster_on;
    } else {
        return;
    }
    draw_rows();
}

} // namespace

// Op 3 opens the dialog and returns when it has closed; 5 and 6 repaint an open one; other values
// do nothing.
void outjob_dialog(int op)
{
    if (op == 5 || op == 6) {
        if (dlg)
            draw_rows();
        return;
    }
    if (op != 3 || dlg)
        return;
    Document &d = cur_doc;
    layers_n = std::clamp<int>(d.layer_count, 0, OUTJOB_ENTRIES);
    if (d.state == DOC_EMPTY || layers_n < 1)
        return;
    grid_cols = std::max(layers_n, 9);
    screen_list = efx_file_list(1);
    build_formats();
    // Static, so the texts outlast this block for the combo box that points to them.
    static const char *inks[9];
    static char ink_texts[8][64];
    for (int i = 0; i < 8; i++) {
        // Position 7 reads 2.75 %. The position itself is stored as min_ink, not the percentage.
        snprintf(ink_texts[i], sizeof ink_texts[i], "%s %0.2f %%", msg_text(794), i * 0.39215686274509803);
        inks[i] = ink_texts[i];
    }
    inks[8] = nullptr;
    static const char *ends[] = {" 0 %", " 25 %", " 50 %", " 75 %", " 100 %", nullptr};
    static const char *kernels[3];
    kernels[0] = msg_text(521);
    kernels[1] = msg_text(522);
    kernels[2] = nullptr;
    ui_lock(10);
    outjob_load_settings();
    // Integer division picks the step at or below the stored percentage: 75 gives position 3, 60
    // gives 2.
    int end_index = std::clamp(outjob_record.spread_end_percent / 25, 0, 4);
    outjob_radius = 1;
    outjob_unit = unit_normalize(UNIT_PIXELS);
    // A folder the job's record cannot hold whole is left out, not cut into another: OK says so.
    const char *docs = sys_special_folder(SYS_FOLDER_DOCUMENTS);
    // The strict comparison leaves room for the terminator.
    copy_text(outjob_record.output_folder, sizeof outjob_record.output_folder,
              strlen(docs) < sizeof outjob_record.output_folder ? docs : "");
    const int w = grid_cols * 29 + 265, h = layers_n * 24 + 154;
    const int y0 = 19 + 24 * std::max(0, layers_n - 1) + 8;
    const uint32_t on = WF_ENABLED | WF_VISIBLE, label = on | WF_RIGHT;
    // Step and repeat needs a repeat at least as large as the design. Otherwise the box is shown
    // disabled and unticked, whatever the stored flag says.
    bool repeat_ok = d.repeat_mode && d.repeat_width >= d.width && d.repeat_height >= d.height;
    char radius[32];
    unit_format_length(radius, outjob_radius, outjob_unit);
    static const char *const no_list[] = {"Default", nullptr};
    // The folder is kept as the disk names it, and shown as text.
    const std::string shown_folder = sys_text_from_utf8(outjob_record.output_folder);
    // OK is disabled while the design has unsaved changes, which leaves the button that saves
    // first. A zero row ends the table.
    const XwWidgetDesc table[] = {
        {WK_BUTTON, msg_text(197), ID_H_LAYER, 0, 0, 95, 18, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(300), ID_H_SPREAD, 100, 0, int16_t(29 * grid_cols), 18, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(497), ID_H_SCREEN, int16_t(100 + 29 * grid_cols + 4), 0, 120, 18, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, "", ID_H_RASTER, int16_t(100 + 29 * grid_cols + 129), 0, 14, 18, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(300), 0, 5, int16_t(y0), 80, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, radius, ID_RADIUS, 90, int16_t(y0), 60, 24, on, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, unit_choice_list(), ID_UNIT, 155, int16_t(y0), 60, 24, on, outjob_unit == UNIT_PIXELS ? 0 : 1, 0, 0, 0, 0},
        {WK_COMBOBOX, kernels, ID_KERNEL, 220, int16_t(y0), 120, 24, on, outjob_record.spread_kernel == 1 ? 0 : 1, 0, 0, 0, 0},
        {WK_LABEL, msg_text(337), 0, 5, int16_t(y0 + 28), 80, 24, label, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, ends, ID_END, 90, int16_t(y0 + 28), 80, 24, on, end_index, 0, 0, 0, 0},
        {WK_LABEL, msg_text(115), 0, 175, int16_t(y0 + 28), 60, 24, label, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, inks, ID_MININK, 240, int16_t(y0 + 28), 150, 24, on, outjob_record.min_ink, 0, 0, 0, 0},
        {WK_LABEL, msg_text(63), 0, 5, int16_t(y0 + 56), 80, 24, label, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, format_names.data(), ID_FORMAT, 90, int16_t(y0 + 56), 120, 24, on, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, no_list, ID_OPT1, 215, int16_t(y0 + 56), 100, 24, on, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, no_list, ID_OPT2, 320, int16_t(y0 + 56), 100, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(40), 0, 5, int16_t(y0 + 84), 80, 24, label, 0, 0, 0, 0, 0},
        {WK_BUTTON, shown_folder.c_str(), ID_FOLDER, 90, int16_t(y0 + 84), int16_t(w - 95), 24, on | WF_LEFT | WF_PLAIN,
         0, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(124), ID_REPEAT, 5, int16_t(y0 + 114), 0, 0, repeat_ok ? on : WF_VISIBLE,
         (outjob_record.flags & OUTJOB_STEP_REPEAT) && repeat_ok ? 1 : 0, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(809), ID_COVERAGE, 140, int16_t(y0 + 114), 0, 0, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(797), ID_SAVE_OUT, -255, -30, 100, 26, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(52), ID_OK, -150, -30, 70, 26, d.state == DOC_MODIFIED ? WF_VISIBLE : on, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(41), ID_CANCEL, -75, -30, 70, 26, on, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwWin *main = ui_state.main_window;
    int x = main ? main->x + (main->w - w) / 2 : (XwScreenWidth - w) / 2;
    int y = main ? main->y + (main->h - h) / 2 : (XwScreenHeight - h) / 2;
    dlg = XwCreateWindow(-221, x, y, w, h, nullptr);
    // The screen list and the UI lock were taken before the window, so this way out has to give
    // both back.
    if (!dlg) {
        efx_file_list_free(screen_list);
        screen_list = nullptr;
        ui_lock(11);
        return;
    }
    XwSetText(dlg, msg_text(437));
    XwCreateWidgets(dlg, table, 0, 0);
    load_format_lists(0);
    XwShowWindow(dlg, 1);
    dpy_raise(dlg->native);
    app_trace("output dialog %d %d", dlg->x, dlg->y);
    draw_rows();
    XwEvent &e = XwCurrentEvent;
    for (bool open = true; open;) {
        int t = XwNextEvent(dlg);
        // A cancel from a child control also ends the dialog; other events from foreign windows
        // are skipped below.
        if (t == EV_CANCEL && (e.window == dlg || XwIsDescendant(dlg, e.window)))
            break;
        if (e.window != dlg)
            continue;
        switch (t) {
        case EV_KILLWIN: open = false; break;
        case EV_EXPOSE: draw_rows(); break;
        case EV_SELECT: handle_click(e.x, e.y, XwIsDoubleClick(&last_click)); break;
        case EV_MOVE:
            // Moving without the left button held ends the drag, which covers a release outside
            // the window.
            if (e.state & ST_LEFT)
                handle_drag(e.x, e.y);
            else
                drag_kind = 0;
            break;
        case EV_TEXTCHANGED:
            if (e.id == ID_RADIUS) {
                char buf[XW_TEXT_SIZE];
                outjob_enter_radius(XwGetText(XwFindChild(dlg, ID_RADIUS), buf), layers_n);
                // The accepted radius is written back, so text that was limited or could not be
                // used is replaced by the value in force.
                XwSetText(XwFindChild(dlg, ID_RADIUS), unit_format_length(buf, outjob_radius, outjob_unit));
                draw_rows();
            }
            break;
        case EV_NOTIFY:
            switch (e.id) {
            case ID_UNIT: {
                // The unit changes just the display; cells and radius stay in pixels.
                outjob_unit = unit_toggle(outjob_unit);
                char buf[32];
                XwSetText(XwFindChild(dlg, ID_RADIUS), unit_format_length(buf, outjob_radius, outjob_unit));
                draw_rows();
                break;
            }
            case ID_FORMAT: load_format_lists(XwGetValue(XwFindChild(dlg, ID_FORMAT))); break;
            case ID_FOLDER: {
                char folder[UFX_PATH_SIZE];
                copy_text(folder, sizeof folder, outjob_record.output_folder);
                ufx_set_owner(dlg);
                // The field changes after the record has taken the folder, so it shows what the
                // job will use.
                if (UFX_ListDirDialog(folder) > 0 && folder[0] &&
                    file_path_store(outjob_record.output_folder, sizeof outjob_record.output_folder, folder))
                    XwSetText(XwFindChild(dlg, ID_FOLDER), sys_text_from_utf8(outjob_record.output_folder).c_str());
                break;
            }
            case ID_H_SCREEN:
            // The buttons cover the header, so the column's left edge stands in for the click
            // position.
            case ID_H_RASTER: header_click(e.id == ID_H_SCREEN ? screen_col_x() : raster_col_x()); break;
            case ID_OK:
            case ID_SAVE_OUT:
                if (ok_pressed(e.id == ID_SAVE_OUT))
                    open = false;
                break;
            case ID_CANCEL: open = false; break;
            default: break;
            }
            break;
        default: break;
        }
    }
    // The window goes before the list it offered, and clearing dlg lets the dialog open again.
    XwDestroyWindow(dlg);
    dlg = nullptr;
    efx_file_list_free(screen_list);
    screen_list = nullptr;
    ui_lock(11);
}
