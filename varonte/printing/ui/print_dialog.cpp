// The print dialog: printer, paper and profile, what is printed (the design with its tiles,
// chips and caption; colour chart pages; atlas pages), a live preview, and the print itself.
#include "varonte/printing/ui/print_dialog.h"

#include "libs/base/bytes.h"
#include "libs/base/job_submit.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/prru_records.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/colour/profile.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_aside.h"
#include "platform/ufx/ufx.h"
#include "platform/ufx/ufx_dialog.h"
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/curve.h"
#include "varonte/colourtools/cwwin.h"
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/printing/label_canvas.h"
#include "varonte/printing/output_job.h"
#include "varonte/printing/print_flow.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/printing/printer_setup.h"
#include "varonte/printing/ui/chart_pages.h"
#include "varonte/printing/ui/profile_manager.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

// Lets the user set up and start a print of the design, of colour chart pages or of atlas pages,
// chosen by a kind of 0, 1 or 2. The choices live in prt_chart, in the layout of the dialog state
// S and in the current printer record; each handled change goes through refresh, which reloads
// lists, fits sizes, rewrites the fields and redraws the preview. Preview and print share the page
// callbacks and differ in scale and canvas. print_pressed names the output file, closes the window
// and runs the print, while prt_print_dialog keeps the event loop and the colour profile until the
// end.
ChartParams prt_chart;
// At zero or below no timer is set, and the status line then changes just on exposure and after
// edits.
int prt_dialog_timer_ms = 1500;

// Kind 0 scales the design and keeps its proportions. The chart kinds divide the page among tiles
// and patches, where width and height are independent. Sizes are in millimetres.
void prt_fit(ChartParams *p, const PrintLayout *l, double design_w, double design_h, int across, int down)
{
    // A page without a height takes the proportions 210 to 297, so a width of 210 gives 297.
    const double pw = p->page_width, ph = p->page_height > 0 ? p->page_height : p->page_width * 297 / 210;
    const int cols = std::max(p->cols, 1), rows = std::max(p->rows, 1);
    if (p->kind == 0) {
        if (!(design_w > 0) || !(design_h > 0))
            return;
        // The tighter direction decides: a 100 x 100 design in one tile of a 210 x 297 page gets
        // the factor 2.1 and becomes 210 x 210.
        double s = std::min(pw / cols / design_w, ph / rows / design_h);
        p->item_width = design_w * s;
        p->item_height = design_h * s;
        return;
    }
    across = std::max(across, 1);
    down = std::max(down, 1);
    if (!p->rotate) {
        // One tile on a 210 wide page with 10 patches across and a gap of 0.5 gives 210 / 10 - 0.5
        // = 20.5. The gap is taken off after the division, so each patch and its gap fill one
        // share.
        p->item_width = (pw - (cols - 1) * l->spacing_x) / cols / across - p->gap_x;
        p->item_height = (ph - 4.0 * rows - (rows - 1) * l->spacing_y) / rows / down - p->gap_y;
    } else {
        // Rotation lays the patch height along the page width, so the 4 mm kept back per tile move
        // to that direction as well.
        p->item_height = (pw - 4.0 * cols - (cols - 1) * l->spacing_x) / cols / down - p->gap_y;
        p->item_width = (ph - (rows - 1) * l->spacing_y) / rows / across - p->gap_x;
    }
}

// Three colourways on a 2 x 2 grid give 1, 2, 3, 0. Without colourways every tile of the grid gets
// 1.
void prt_tile_colourways(ChartParams *p, int colourways)
{
    memset(p->tile_colourway, 0, sizeof p->tile_colourway);
    // The limit matches a grid of at most 10 x 10, which both ways of entering the grid keep to.
    const int tiles = std::min(std::max(p->cols, 1) * std::max(p->rows, 1), 100);
    for (int j = 0; j < tiles; j++)
        p->tile_colourway[j] = uint8_t(colourways <= 0 ? 1 : j < colourways && j < 255 ? j + 1 : 0);
}

// Rounds up: 25 entries at 4 x 6 per page make (25 + 23) / 24 = 2 pages. An empty library still
// has one page.
int prt_library_pages(int entries, int cols, int rows)
{
    const int per = std::max(cols, 1) * std::max(rows, 1);
    return std::max(1, (std::max(entries, 0) + per - 1) / per);
}

// Reads "page.sub/step": "12.5/63" gives page 12, sub 5 and step 60. A part that is absent or out
// of range leaves the caller's value, so *sub and *step must be set beforehand. The page is not
// limited here; handle_text does that.
void prt_atlas_parse(const char *text, int *page, int *sub, int *step)
{
    *page = atoi(text);
    if (const char *dot = strchr(text, '.')) {
        int v = atoi(dot + 1);
        if (v >= 0 && v < 136)
            *sub = v;
    }
    if (const char *slash = strchr(text, '/')) {
        int v = atoi(slash + 1);
        // Integer division rounds the step down to a multiple of 5.
        if (v >= 20 && v <= 500)
            *step = v / 5 * 5;
    }
}

// ---- Output file ----

int prt_output_file_types(const PrinterRecord *printer, const char **names, const char **patterns, int room,
                          int *first)
{
    *first = 0;
    if (room < 1)
        return 0;
    // Drivers other than "Image File" get one fixed type; for that driver the list comes from the
    // UFX formats.
    if (strcmp(printer->driver, "Image File") != 0) {
        names[0] = "Printer output";
        patterns[0] = "*.prn";
        return 1;
    }
    int count = 0, n = 0;
    const UfxFormatInfo *f = UFX_FormatInfo(&count);
    // One byte longer than the field, since the model may fill it without a terminator.
    char model[sizeof printer->model + 1];
    copy_text(model, sizeof model, printer->model);
    for (int i = 0; i < count && n < room; i++) {
        bool rgb = false;
        for (int t = 0; t < f[i].type_count && t < 10; t++)
            rgb |= f[i].types[t] == UFX_TYPE_RGB;
        // A format is offered when it can be written and has an RGB type among its first ten.
        if (!f[i].output || !rgb)
            continue;
        // The model text is looked for in the patterns to choose the preselected type. When
        // several match, the last one listed wins.
        if (model[0] && strstr(f[i].patterns, model))
            *first = n;
        names[n] = f[i].name;
        patterns[n] = f[i].patterns;
        n++;
    }
    return n;
}

// For a printer that is not a file, out receives a temporary file's name; for a file printer the
// user is asked. False means no print, either after a message or because the user cancelled.
bool prt_output_file_name(const PrinterRecord *printer, const char *document, char *out, size_t size)
{
    if (printer->kind != CONN_FILE) {
        std::string name = prt_temp_output_name();
        if (name.empty()) {
            file_error_box(nullptr); // errno says why
            return false;
        }
        // The print job's record names the page file for the print host: never cut.
        if (name.size() >= size) {
            // No job will name this file, so it is removed before the user is told.
            unlink(name.c_str());
            file_error_box(msg_path_too_long(name.c_str(), size).c_str());
            return false;
        }
        copy_text(out, size, name.c_str());
        return true;
    }
    const char *names[32], *patterns[32];
    int first = 0;
    int n = prt_output_file_types(printer, names, patterns, 32, &first);
    std::vector<UfxFileType> types;
    for (int i = 0; i < n; i++)
        types.push_back({names[i], patterns[i]});
    // The null pair ends the list for the file dialog.
    types.push_back({nullptr, nullptr});
    // The proposed name: the document's, without its extension, as the disk names it (the
    // job's name is text, which may have lost its letters).
    const std::string proposal = sys_path_name(document ? document : "", SYS_NAME_FIRST_DOT);
    // The dialog opens in the printer's folder as the disk names it.
    const std::string folder = sys_stored_path(printer->device, sizeof printer->device);
    char path[UFX_PATH_SIZE];
    // Without a stored folder the dialog starts from the bare name.
    std::string start = !folder.empty() ? folder + "/" + proposal : proposal;
    copy_text(path, sizeof path, start.c_str());
    uint8_t state[UFX_STATE_SIZE] = {};
    state[UFX_STATE_TYPE] = uint8_t(first);
    // The print dialog owns the file dialog while it is open; otherwise the main window does.
    ufx_set_owner(prt_print_dialog_handle() ? prt_print_dialog_handle() : ui_state.main_window);
    if (!UFX_SaveFileDialog("Printer output", path, nullptr, nullptr, state, types.data()))
        return false;
    return file_path_store(out, size, path);
}

// ---- The dialog ----

namespace {

// The legend labels take eleven ids from ID_LEGEND on. PV_X to PV_H give the area in which the
// preview is centred, not its final size.
enum {
    ID_PRINTER = 489, ID_PAPER = 259, ID_PROFILE = 484, ID_PROFILES = 618, ID_PRINT = 29, ID_CANCEL = 186,
    ID_COPIES = 544, ID_WIDTH = 368, ID_HEIGHT = 369, ID_OWN = 554, ID_FIT = 555, ID_CUSTOM = 556,
    ID_TILING = 560, ID_REPEAT = 367, ID_REPEAT_W = 439, ID_REPEAT_H = 440, ID_TILES = 376,
    ID_SPACE_X = 545, ID_SPACE_Y = 546, ID_CHIPS = 549, ID_CHIP_W = 550, ID_CHIP_H = 551,
    ID_CHIP_POS = 638, ID_CHIP_INSIDE = 552, ID_CHIP_LABEL = 553, ID_CAPTION = 547, ID_TEMPLATE = 548,
    ID_CAPTION_POS = 641, ID_CAPTION_SIZE = 640, ID_FROM = 485, ID_TO = 486, ID_ROTATE = 58, ID_GAP_X = 636,
    ID_GAP_Y = 637, ID_LEGEND = 900, TIMER_ID = 85,
    PV_X = 259, PV_Y = 94, PV_W = 262, PV_H = 296, // ends above the caption row
};

// One instance serves each opening in turn. The item vectors point into the strings of the name
// vectors, so a change to the names means rebuilding the items before a combo box uses them.
struct DialogState {
    XwWin *win = nullptr, *preview = nullptr;
    LabelCanvas *canvas = nullptr;
    int pv_w = 0, pv_h = 0;
    int kind = 0;
    std::vector<int> printers; // list position -> printer index
    std::vector<std::string> printer_names, paper_names, profile_names;
    std::vector<const char *> printer_items, paper_items, profile_items;
    int profile_handle = 0;
    int lo = 1, hi = 1;
    int atlas_sub = 0, atlas_step = 0;
    int across = 1, down = 1; // patches of an item (kinds 1-2)
    PrintLayout layout{};
    double design_w = 0, design_h = 0; // mm
    bool busy = false;                 // fields being filled: their notes are ours
    int print_ready = -1;              // Print's state as last traced
};
DialogState S;

// An index out of range falls back to the first printer. The pointer leads into prt_list itself,
// so changes to paper or profile made through it are kept by prt_list_save.
PrinterRecord *current() { return &prt_list[prt_current < PRT_MAX_PRINTERS ? prt_current : 0]; }

// Gives null when the dialog is closed or was built without the control, which lets the setters
// run for fields a kind does not have.
XwWin *child(int id) { return S.win ? XwFindChild(S.win, id) : nullptr; }

void set_text(int id, const char *text)
{
    if (XwWin *w = child(id))
        XwSetText(w, text);
}

void set_value(int id, int v)
{
    if (XwWin *w = child(id))
        XwSetValue(w, v);
}

// Reads the number at the start of the field. Empty text gives 0, and so do infinity and NaN,
// which strtod accepts as words and which would spoil the size sums.
double field_number(int id)
{
    char buf[XW_TEXT_SIZE] = "";
    XwWin *w = child(id);
    if (!w)
        return 0;
    XwGetText(w, buf);
    double v = strtod(buf, nullptr);
    return std::isfinite(v) ? v : 0;
}

// A paper with height 0 is laid out as 297 mm high, so the later fit divides up a real page.
void page_size_from_paper()
{
    const PrinterRecord *p = current();
    const PaperSize &paper = p->papers[p->paper_index < PRT_MAX_PAPERS ? p->paper_index : 0];
    prt_chart.page_width = paper.width;
    prt_chart.page_height = paper.height ? paper.height : 297;
}

// Has to follow page_size_from_paper, since the fit works on the page size in prt_chart.
void fit_if_needed()
{
    if (prt_chart.size_mode == 1)
        prt_fit(&prt_chart, &S.layout, S.design_w, S.design_h, S.across, S.down);
}

// Clearing the handle makes a second call harmless, which matters because refresh_lists and the
// end of the dialog both come here.
void close_profile()
{
    if (S.profile_handle)
        color_profile_close(S.profile_handle);
    S.profile_handle = 0;
}

void fill_printer_lists()
{
    // Hidden printers are left out, so positions in the list and printer indices drift apart. With
    // printer 1 of 0, 1, 2 hidden, position 1 means printer 2, and S.printers makes the
    // translation.
    S.printers.clear();
    S.printer_names.clear();
    int n = prt_list_count(prt_list);
    for (int i = 0; i < n; i++)
        if (!prt_list[i].hidden) {
            S.printers.push_back(i);
            char name[200];
            prt_printer_label(&prt_list[i], name, sizeof name);
            S.printer_names.push_back(name);
        }
    S.printer_items.clear();
    // The pointers are taken after the last name is added, because a growing vector moves its
    // strings.
    for (const std::string &s : S.printer_names)
        S.printer_items.push_back(s.c_str());
    S.printer_items.push_back(nullptr);
}

// The combo's list replaced by items, with entry sel chosen.
void set_combo(int id, const std::vector<const char *> &items, int sel)
{
    XwWin *w = child(id);
    if (!w)
        return;
    XwSetText(w, items.data());
    XwSetValue(w, sel);
}

// Validates the printer's paper and profile against what exists now and corrects the record where
// they no longer fit. The lists are prepared even without a window; the controls are set just when
// one is open.
void refresh_lists()
{
    PrinterRecord *p = current();
    // Papers.
    S.paper_names.clear();
    // The first empty name ends the papers.
    for (int i = 0; i < PRT_MAX_PAPERS && p->papers[i].name[0]; i++) {
        char name[sizeof p->papers[i].name + 1];
        copy_text(name, sizeof name, p->papers[i].name);
        S.paper_names.push_back(name);
    }
    S.paper_items.clear();
    for (const std::string &s : S.paper_names)
        S.paper_items.push_back(s.c_str());
    S.paper_items.push_back(nullptr);
    // Checked before the page size is taken from the chosen paper.
    if (p->paper_index >= S.paper_names.size())
        p->paper_index = 0;
    page_size_from_paper();
    // Profiles: the ".cfg" files of the printer folder, oldest first.
    S.profile_names = prt_profile_names(p);
    S.profile_items.clear();
    for (const std::string &s : S.profile_names)
        S.profile_items.push_back(s.c_str());
    S.profile_items.push_back(nullptr);
    // Stays at the first profile when the stored name is not in the folder; the record is then
    // given that name.
    int sel = 0;
    for (size_t i = 0; i < S.profile_names.size(); i++)
        if (S.profile_names[i] == std::string(p->profile, strnlen(p->profile, sizeof p->profile)))
            sel = int(i);
    if (!S.profile_names.empty())
        copy_text(p->profile, sizeof p->profile, S.profile_names[size_t(sel)].c_str());
    // The old handle is closed before its replacement is loaded, as the field holds just one.
    close_profile();
    if (!S.profile_names.empty())
        S.profile_handle = prt_profile_gamut_load(p);
    if (!S.win)
        return;
    int pos = 0;
    for (size_t i = 0; i < S.printers.size(); i++)
        if (S.printers[i] == prt_current)
            pos = int(i);
    // The controls' own notices of these changes are dropped by the event loop while busy is set;
    // otherwise filling the lists would act like a choice by the user.
    S.busy = true;
    set_value(ID_PRINTER, pos);
    set_combo(ID_PAPER, S.paper_items, p->paper_index);
    set_combo(ID_PROFILE, S.profile_items, sel);
    S.busy = false;
    // A remote printer's profiles can't be managed from here, so the button is disabled for it.
    XwEnableWindow(child(ID_PROFILES), p->kind != CONN_REMOTE);
}

// Picks the first state that applies: no profile, a host slot found, connection still pending, a
// remote host without a slot, or a local one without a slot. Only the second allows printing. The
// timer repeats this, so Print becomes available when the host answers.
void status_line()
{
    if (!S.win)
        return;
    const PrinterRecord *p = current();
    int slot = prt_host_slot_of(p);
    char text[300];
    uint32_t colour = 0xff0000;
    bool ok = false;
    if (S.profile_names.empty()) {
        copy_text(text, sizeof text, msg_text(814));
    } else if (slot >= 0) {
        int64_t created = 0;
        // Without a readable profile the host is still ready, and the text just lacks the date.
        if (S.profile_handle && color_profile_info(S.profile_handle, nullptr, &created, nullptr, nullptr, nullptr)) {
            time_t t = time_t(created);
            struct tm tm {};
            localtime_r(&t, &tm);
            char when[100];
            strftime(when, sizeof when, "%c", &tm);
            snprintf(text, sizeof text, "%s %s", msg_text(818), when);
        } else {
            copy_text(text, sizeof text, msg_text(817));
        }
        colour = 0x000000;
        ok = true;
    } else if (prt_host_pending(p)) {
        // Not yet asked: on its way, not a host that does not answer.
        char host[64] = "";
        if (p->kind == CONN_REMOTE)
            copy_text(host, sizeof host, std::string(p->device, strnlen(p->device, sizeof p->device)).c_str());
        else
            prt_host_slot_name(0, host);
        snprintf(text, sizeof text, msg_format(897, "Connecting to the print server %s."), host);
        colour = 0x000000;
    } else if (p->kind == CONN_REMOTE) {
        char host[sizeof p->device + 1];
        copy_text(host, sizeof host, p->device);
        // The message is a format with one %s at most.
        std::string f = msg_text(816);
        size_t at = f.find("%s");
        // The text is accepted as a format when its first percent sign begins "%s" and no other
        // follows. In the other case the percent signs are removed, so the host is left out but
        // the sentence stays readable.
        if (at != std::string::npos && f.find('%', at + 2) == std::string::npos && f.find('%') == at)
            f.replace(at, 2, host);
        else
            f.erase(std::remove(f.begin(), f.end(), '%'), f.end());
        copy_text(text, sizeof text, f.c_str());
    } else {
        copy_text(text, sizeof text, msg_text(815));
    }
    XwPush(S.win);
    XwFillRect(102, 58, 420, 20, 0xd4d0c8);
    XwDrawText(XwFontNormal, 0, 102, 58, 420, 20, text, int(colour), -1);
    XwPop();
    // A kind 0 dialog over an empty document has nothing to print, and its button stays as it was
    // built.
    if (S.kind != 0 || cur_doc.state != DOC_EMPTY) {
        XwEnableWindow(child(ID_PRINT), ok);
        // Traced on a change alone, since the timer calls this repeatedly. The initial -1 makes
        // the first state count as one.
        if (ok != S.print_ready) {
            S.print_ready = ok;
            app_trace("print ready %d", int(ok));
        }
    }
}

void put_number(int id, const char *fmt, double v)
{
    char b[64];
    snprintf(b, sizeof b, fmt, v);
    set_text(id, b);
}

// Writes values from the state into the fields and not the other way, with busy set so handle_text
// does not answer each write.
void refresh_fields()
{
    ChartParams &c = prt_chart;
    char b[64];
    S.busy = true;
    snprintf(b, sizeof b, "%d", c.copies);
    set_text(ID_COPIES, b);
    snprintf(b, sizeof b, "%dx%d", c.cols, c.rows);
    set_text(ID_TILES, b);
    put_number(ID_SPACE_X, "%.3f", S.layout.spacing_x);
    put_number(ID_SPACE_Y, "%.3f", S.layout.spacing_y);
    put_number(ID_WIDTH, "%.3f", c.item_width);
    put_number(ID_HEIGHT, "%.3f", c.item_height);
    set_value(ID_TILING, c.tiling);
    if (S.kind == 0) {
        set_value(ID_OWN, c.size_mode == 0);
        set_value(ID_FIT, c.size_mode == 1);
        set_value(ID_CUSTOM, c.size_mode == 2);
        put_number(ID_REPEAT_W, "%.3f", c.repeat_width);
        put_number(ID_REPEAT_H, "%.3f", c.repeat_height);
        set_value(ID_REPEAT, c.repeat_only);
        set_value(ID_CHIPS, S.layout.chip_flags & CHIP_ON);
        set_value(ID_CHIP_INSIDE, (S.layout.chip_flags & CHIP_INSIDE) ? 1 : 0);
        set_value(ID_CHIP_POS, chip_position(S.layout.chip_flags));
        set_value(ID_CHIP_LABEL, std::min(chip_label_mode(S.layout.chip_flags), 4));
        put_number(ID_CHIP_W, "%.3f", S.layout.chip_width);
        put_number(ID_CHIP_H, "%.3f", S.layout.chip_height);
        set_value(ID_CAPTION, S.layout.caption_on);
        set_value(ID_CAPTION_POS, S.layout.caption_position);
        // Sizes 3 to 8 stand at positions 0 to 5, so a stored 5 selects "5mm". handle_notify adds
        // the 3 again.
        set_value(ID_CAPTION_SIZE, std::clamp(S.layout.caption_size - 3, 0, 5));
        set_text(ID_TEMPLATE, S.layout.caption_template);
    } else {
        // from is limited first and then serves as the lower limit of to, so the range cannot be
        // reversed: 5 to 3 becomes 5 to 5.
        c.from = uint8_t(std::clamp<int>(c.from, S.lo, S.hi));
        c.to = uint8_t(std::clamp<int>(c.to, c.from, S.hi));
        set_value(ID_FIT, c.size_mode);
        set_value(ID_ROTATE, c.rotate);
        put_number(ID_GAP_X, "%.3f", c.gap_x);
        put_number(ID_GAP_Y, "%.3f", c.gap_y);
        for (int id : {int(ID_FROM), int(ID_TO)}) {
            const int page = id == ID_FROM ? c.from : c.to;
            S.atlas_sub = std::min(S.atlas_sub, 135);
            if (S.kind != 2)
                snprintf(b, sizeof b, "%d", page);
            else if (S.atlas_sub)
                snprintf(b, sizeof b, "%d.%d/%03d", page, S.atlas_sub, S.atlas_step);
            else
                snprintf(b, sizeof b, "%d/%03d", page, S.atlas_step);
            set_text(id, b);
        }
        // The page callbacks receive the chart parameters and not S, so the atlas values are
        // copied there after each change.
        c.atlas_values[0] = uint32_t(S.atlas_sub);
        c.atlas_values[1] = uint32_t(S.atlas_step);
    }
    S.busy = false;
}

// The order matters: the lists settle the page size, the fit uses it, the fields show the fitted
// size, and the preview draws the final values.
void refresh()
{
    refresh_lists();
    fit_if_needed();
    refresh_fields();
    status_line();
    prt_preview_window(2);
}

int preview_proc(int type)
{
    XwEvent &e = XwCurrentEvent;
    switch (type) {
    case EV_EXPOSE: prt_preview_window(5); return 0;
    case EV_SELECT: {
        // The pitches are divisors below, so a click is ignored until they are positive.
        if (S.kind != 0 || prt_cell_pitch_x <= 0 || prt_cell_pitch_y <= 0)
            return 0;
        int col = e.x / prt_cell_pitch_x, row = e.y / prt_cell_pitch_y;
        if (col >= prt_chart.cols || row >= prt_chart.rows || col < 0 || row < 0)
            return 0;
        // Tiles are stored row by row: with 3 columns, row 1 and column 2 give index 5. The test
        // above keeps the index inside the grid.
        uint8_t &v = prt_chart.tile_colourway[row * prt_chart.cols + col];
        const Document &d = cur_doc;
        // A design with several colourways offers a list. With one or none, a click switches the
        // tile between 0 and 1, provided the grid has more than one tile.
        if (d.colourway_count > 1) {
            std::vector<std::string> names{msg_text(129)};
            for (int k = 0; k < d.colourway_count && k < 255; k++)
                names.emplace_back(d.colourways[k].name, strnlen(d.colourways[k].name, sizeof d.colourways[k].name));
            std::vector<const char *> items;
            for (const std::string &s : names)
                items.push_back(s.c_str());
            items.push_back(nullptr);
            int chosen = XwPopupList(items.data());
            if (chosen >= 1)
                v = uint8_t(chosen - 1);
        } else if (prt_chart.cols * prt_chart.rows > 1) {
            v = v ? 0 : 1;
        }
        prt_preview_window(2);
        return 0;
    }
    default: return 0;
    }
}

// The legend of caption codes lies where the preview is, so one is hidden while the other shows.
void show_legend(bool on)
{
    for (int i = 0; i < 11; i++)
        if (XwWin *w = child(ID_LEGEND + i))
            XwShowWindow(w, on);
    prt_preview_window(on ? 0 : 1);
}

// Connects the renderer's progress hooks to the status display. The step hook answers true as long
// as ui_progress_step returns 0.
void install_progress()
{
    prt_render_progress.start = [](int total) { ui_progress(msg_text(141), total); };
    prt_render_progress.step = [](int done) { return ui_progress_step(done) == 0; };
    prt_render_progress.end = [] { ui_progress(nullptr, 0); };
}

} // namespace

namespace {
enum { MSG_SENDING = 143, MSG_NO_ANSWER = 816, MSG_NO_PRINTER = 849 };
} // namespace

void prt_host_wait_install()
{
    // The work is moved into the call, so it no longer depends on the caller's copy. A result that
    // is neither ended nor not run counts as given up by the user.
    prt_host_wait = [](std::function<void()> work) {
        const int r = XwRunAside(msg_text(MSG_SENDING), msg_text(41), std::move(work));
        app_trace("host wait %d", r);
        return r == XW_ASIDE_ENDED ? PRT_WAIT_ENDED : r == XW_ASIDE_NOT_RUN ? PRT_WAIT_NOT_RUN : PRT_WAIT_GIVEN_UP;
    };
}

void prt_print_notices_show()
{
    job_submit_tell_notices([](const char *text) { alert_box('!', text, msg_text(250), nullptr); });
}

// Tells the user how a print ended. A file error is shown with the page file's path when the job
// has one; other failures take their text from prt_print_failure_text, and a result without text
// stays silent.
void prt_print_ended(const PrinterRecord *p, int r, const PrintJobRecord *job)
{
    const char *output_file = job->output_file;
    // errno belongs to the failed print, so it is turned into text before further calls can change
    // it.
    const char *why = r == PRINT_FILE_ERROR ? file_error_text(errno) : nullptr;
    if (why && job->image_path[0]) {
        // The page file that could not be written, named as the disk names it.
        const std::string path = sys_text_from_utf8(std::string(job->image_path, strnlen(job->image_path, sizeof job->image_path)));
        file_error_box(msg_fill("%s: %s", path.c_str(), why).c_str());
    } else if (r == PRINT_FILE_ERROR || r == PRINT_TOO_MANY_PAGES)
        file_error_box(nullptr);
    else if (const char *failure = prt_print_failure_text(r, p, output_file))
        alert_box('e', failure, msg_text(250), nullptr);
    // A print given up that its host may still have.
    prt_print_notices_show();
    // A sending that never started left nothing in a queue.
    if (p->kind != CONN_FILE && r != PRINT_CANCELLED && r != PRINT_NOT_RUN) {
        // Not reached for file printers, which have no queue to show.
        prt_queue_window(6);
        status_bar_proc(6);
    }
}

namespace {

// Print (29). False when the dialog stays open.
bool print_pressed()
{
    // Points into prt_list and not into S, so it stays usable after the window is closed below.
    PrinterRecord *p = current();
    const Document &d = cur_doc;
    // The design's file name as the disk has it, or what else prints.
    const std::string what = S.kind == 1 ? "Color Chart" : S.kind == 2 ? "Color Atlas" : sys_path_name(d.path, SYS_NAME_WHOLE);
    PrintJobRecord job;
    // The job names the design in the suite's text; the host's output file is named as the
    // design's file is on disk.
    prt_job_fill(&job, p, p->profile, prt_chart.copies, sys_text_from_utf8(what).c_str());
    if (p->kind == CONN_REMOTE) {
        // The host's answer is waited for off this thread, into a record of the request's own.
        struct Output {
            PrinterRecord printer;
            std::string document;
            char file[sizeof job.output_file] = "";
            int found = HOST_OUTPUT_NO_ANSWER;
        };
        // The request has copies of the printer and the name and is shared with the worker. If the
        // user gives up waiting, the worker can still finish and write its answer after this
        // function has returned.
        auto ask = std::make_shared<Output>();
        ask->printer = *p;
        ask->document = what;
        const int waited = prt_host_wait_for([ask] {
            ask->found = prt_host_output_file(&ask->printer, ask->document.c_str(), ask->file, sizeof ask->file);
        });
        // ask->found may be read only after the work has ended; before that the worker could still
        // be writing it.
        if (waited != PRT_WAIT_ENDED) // given up, or not run (the wait told why): the dialog stays open
            return false;
        // What the host would refuse, or fail on, is not sent: the user reads why.
        if (ask->found < HOST_OUTPUT_NONE) {
            // Values below HOST_OUTPUT_NONE are refusals or failures, and the dialog stays open
            // for another try.
            alert_box('e', prt_host_output_text(ask->found, p).c_str(), msg_text(250), nullptr);
            return false;
        }
        copy_text(job.output_file, sizeof job.output_file, ask->file);
    }
    char image[sizeof job.image_path];
    // The last step that can be cancelled, so it comes before the window is closed. "print" serves
    // as the name of a design without a path.
    if (!prt_output_file_name(p, what.empty() ? "print" : what.c_str(), image, sizeof image))
        return false;
    // The preview is a child of the window and goes first, together with its canvas. Clearing
    // S.win afterwards ends the event loop and turns the field setters into no-ops.
    prt_preview_window(4);
    XwDestroyWindow(S.win);
    S.win = nullptr;
    prt_list_save();
    // The print works on a copy, so its resolution and profile do not reach the dialog's own
    // parameters.
    ChartParams params = prt_chart;
    // Pixels per millimetre: 600 dpi gives about 23.6. A printer without a resolution counts as
    // 300 dpi, about 11.8.
    params.ppmm = (p->dpi ? p->dpi : 300) / 25.4;
    // The profile opened for the dialog is used for the print, which is why prt_print_dialog
    // closes it after this function and not before.
    params.profile = S.profile_handle;
    install_progress();
    int r = prt_print_run(p, &job, &params, image);
    // Empty hooks again, so later rendering does not drive this print's progress display.
    prt_render_progress = RenderProgress{};
    app_trace("print result %d", r);
    prt_print_ended(p, r, &job);
    // True even after a failed print, because the window no longer exists and the dialog can't
    // continue.
    return true;
}

// Moves one typed field into the state. refresh then rewrites the fields, so text that was refused
// or limited is replaced by the value in force.
void handle_text(int id)
{
    ChartParams &c = prt_chart;
    char buf[XW_TEXT_SIZE] = "";
    if (XwWin *w = child(id))
        XwGetText(w, buf);
    const double v = field_number(id);
    switch (id) {
    case ID_WIDTH:
    case ID_HEIGHT:
        if (!(v > 0))
            break;
        // A typed size turns automatic fitting off; otherwise the next refresh would overwrite it.
        c.size_mode = S.kind == 0 ? 2 : 0;
        (id == ID_WIDTH ? c.item_width : c.item_height) = v;
        // A design keeps its proportions: at 200 x 100 a typed width of 50 sets the height to 25.
        // Chart patches take width and height separately.
        if (S.kind == 0 && S.design_w > 0 && S.design_h > 0) {
            if (id == ID_WIDTH)
                c.item_height = v * S.design_h / S.design_w;
            else
                c.item_width = v * S.design_w / S.design_h;
        }
        break;
    // An empty or zero repeat returns to the design's own size.
    case ID_REPEAT_W: c.repeat_width = v > 0 ? v : S.design_w; break;
    case ID_REPEAT_H: c.repeat_height = v > 0 ? v : S.design_h; break;
    case ID_FROM:
    case ID_TO: {
        // The present sub and step values are passed in, so typing just a page number keeps them.
        int page = 0, sub = S.atlas_sub, step = S.atlas_step;
        prt_atlas_parse(buf, &page, &sub, &step);
        if (S.kind == 2)
            S.atlas_sub = sub, S.atlas_step = step;
        // S.hi is at most 255, so the page fits the byte it is stored in.
        page = std::clamp(page, S.lo, S.hi);
        (id == ID_FROM ? c.from : c.to) = uint8_t(page);
        break;
    }
    case ID_COPIES: c.copies = uint8_t(std::clamp(int(v), 1, 255)); break;
    case ID_SPACE_X: S.layout.spacing_x = std::clamp(v, 0.0, 1000.0); break;
    case ID_SPACE_Y: S.layout.spacing_y = std::clamp(v, 0.0, 1000.0); break;
    case ID_TEMPLATE: copy_text(S.layout.caption_template, sizeof S.layout.caption_template, buf); break;
    case ID_CHIP_W: S.layout.chip_width = std::clamp(v, 0.0, 1000.0); break;
    case ID_CHIP_H: S.layout.chip_height = std::clamp(v, 0.0, 1000.0); break;
    case ID_GAP_X: c.gap_x = std::clamp(v, 0.0, 1000.0); break;
    case ID_GAP_Y: c.gap_y = std::clamp(v, 0.0, 1000.0); break;
    case ID_TILES: {
        // Typed "CxR" as the grid picker gives it.
        int cols = 0, rows = 0;
        // Both numbers must be present and between 1 and 10. The product then stays within the 100
        // tiles that prt_tile_colourways fills.
        if (sscanf(buf, "%dx%d", &cols, &rows) == 2 && cols >= 1 && rows >= 1 && cols <= 10 && rows <= 10) {
            c.cols = cols;
            c.rows = rows;
            // A new grid discards the colourways chosen by clicking on tiles, since their
            // positions no longer mean the same.
            prt_tile_colourways(&c, cur_doc.colourway_count);
        }
        break;
    }
    default: return;
    }
    prt_layout_store(&S.layout);
    refresh();
}

// False when the dialog ends.
bool handle_notify(int id, int value)
{
    ChartParams &c = prt_chart;
    PrinterRecord *p = current();
    // Replaces just the bits of mask. The chip position takes two bits from bit 2 on, so a value
    // of 2 is stored as 8; the label mode takes three bits from bit 4 on.
    auto flags = [&](uint8_t mask, int v) {
        S.layout.chip_flags = uint8_t((S.layout.chip_flags & ~mask) | (v & mask));
    };
    switch (id) {
    case ID_PRINTER:
        // The combo gives a list position, which S.printers turns into a printer index.
        if (value >= 0 && size_t(value) < S.printers.size())
            prt_current = uint8_t(S.printers[size_t(value)]);
        page_size_from_paper();
        break;
    case ID_PAPER:
        if (value >= 0 && size_t(value) < S.paper_names.size())
            p->paper_index = uint8_t(value);
        page_size_from_paper();
        break;
    case ID_PROFILE:
        if (value >= 0 && size_t(value) < S.profile_names.size())
            copy_text(p->profile, sizeof p->profile, S.profile_names[size_t(value)].c_str());
        app_trace("print profile %.*s", int(strnlen(p->profile, sizeof p->profile)), p->profile);
        break;
    case ID_PROFILES: prt_profiles_dialog(3); break;
    case ID_TILES: {
        int cols = 0, rows = 0;
        if (cw_grid_picker(10, 10, 20, 20, &cols, &rows) && cols >= 1 && rows >= 1) {
            c.cols = std::min(cols, 10);
            c.rows = std::min(rows, 10);
            prt_tile_colourways(&c, cur_doc.colourway_count);
        }
        break;
    }
    case ID_OWN:
        // The size is set here because fit_if_needed acts in mode 1 alone and would leave the old
        // one in place.
        c.size_mode = 0;
        c.item_width = S.design_w;
        c.item_height = S.design_h;
        break;
    // For a design the three size boxes act as one choice, so a click on fit sets it even if it
    // was on. For charts the box is a real switch between 1 and 0.
    case ID_FIT: c.size_mode = uint8_t(S.kind == 0 ? 1 : value ? 1 : 0); break;
    case ID_CUSTOM: c.size_mode = 2; break;
    case ID_TILING: c.tiling = value ? 1 : 0; break;
    case ID_ROTATE: c.rotate = value ? 1 : 0; break;
    case ID_REPEAT: c.repeat_only = value ? 1 : 0; break;
    case ID_CAPTION: S.layout.caption_on = value ? 1 : 0; break;
    case ID_CHIPS: flags(CHIP_ON, value ? CHIP_ON : 0); break;
    case ID_CHIP_INSIDE: flags(CHIP_INSIDE, value ? CHIP_INSIDE : 0); break;
    case ID_CHIP_POS: flags(0x0c, (value & 3) << 2); break;
    case ID_CHIP_LABEL: flags(0x70, (value & 7) << 4); break;
    case ID_CAPTION_SIZE: S.layout.caption_size = uint8_t(std::clamp(value, 0, 5) + 3); break;
    case ID_CAPTION_POS: S.layout.caption_position = value ? 1 : 0; break;
    case ID_PRINT: return !print_pressed();
    case ID_CANCEL: return false;
    default: return true;
    }
    // Reached by each case that does not return early, so layout changes are kept even if the
    // dialog is cancelled later.
    prt_layout_store(&S.layout);
    refresh();
    return true;
}

// Makes the controls shared by the three kinds. The paper and profile lists begin empty and are
// filled by refresh_lists. With look_only the Print button is neither visible nor enabled.
void build_common(int w, int h, bool look_only)
{
    const uint32_t on = WF_ENABLED | WF_VISIBLE, label = on | WF_RIGHT;
    static const char *const none[] = {nullptr};
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(113), 0, 5, 5, 90, 24, label, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, S.printer_items.data(), ID_PRINTER, 105, 5, 240, 24, on, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, none, ID_PAPER, 350, 5, 175, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(389), 0, 5, 35, 90, 24, label, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, none, ID_PROFILE, 105, 35, 420, 24, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(813), ID_PROFILES, 5, int16_t(h - 30), 250, 24, on, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(104), ID_PRINT, int16_t(w - 170), int16_t(h - 30), 80, 24, look_only ? 0u : on, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(look_only ? 297 : 41), ID_CANCEL, int16_t(w - 85), int16_t(h - 30), 80, 24, on, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwCreateWidgets(S.win, table, 0, 0);
}

// Positions in the table are relative to x and y, below the shared controls.
void build_design_part()
{
    const uint32_t on = WF_ENABLED | WF_VISIBLE, label = on | WF_RIGHT;
    // The combos keep their lists: the texts live in the messages table.
    enum { MSG_NONE = 744, MSG_ABOVE = 928, MSG_BELOW, MSG_RIGHT, MSG_LEFT, MSG_TOP, MSG_BOTTOM };
    static const char *chip_pos[5], *chip_labels[6], *cap_pos[3];
    // The order of these slots is the meaning of the stored position bits, so a new entry can't be
    // put in between without changing saved layouts.
    const int pos_slots[] = {MSG_ABOVE, MSG_BELOW, MSG_RIGHT, MSG_LEFT};
    const int label_slots[] = {MSG_NONE, MSG_ABOVE, MSG_TOP, MSG_BOTTOM, MSG_BELOW};
    for (int i = 0; i < 4; i++)
        chip_pos[i] = msg_text(pos_slots[i]);
    for (int i = 0; i < 5; i++)
        chip_labels[i] = msg_text(label_slots[i]);
    cap_pos[0] = msg_text(MSG_ABOVE);
    cap_pos[1] = msg_text(MSG_BELOW);
    static const char *const cap_size[] = {"3mm", "4mm", "5mm", "6mm", "7mm", "8mm", nullptr};
    const int x = 5, y = 90;
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(122), 0, 0, 0, 70, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "1", ID_COPIES, 75, 0, 50, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(67), 0, 0, 28, 70, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_WIDTH, 75, 28, 80, 24, on, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_HEIGHT, 160, 28, 80, 24, on, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(118), ID_OWN, 75, 54, 0, 0, on, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(123), ID_FIT, 75, 74, 0, 0, on, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(716), ID_CUSTOM, 75, 94, 0, 0, on, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(807), ID_TILING, 75, 114, 0, 0, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(342), 0, 0, 138, 70, 24, label, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, "", ID_REPEAT, 75, 140, 0, 0, on, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_REPEAT_W, 100, 138, 70, 24, on, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_REPEAT_H, 175, 138, 70, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(125), 0, 0, 166, 70, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "1x1", ID_TILES, 75, 166, 60, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(126), 0, 0, 194, 70, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_SPACE_X, 75, 194, 80, 24, on, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_SPACE_Y, 160, 194, 80, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(127), 0, 0, 222, 70, 24, label, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, "", ID_CHIPS, 75, 224, 0, 0, on, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_CHIP_W, 100, 222, 70, 24, on, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_CHIP_H, 175, 222, 70, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(554), 0, 0, 250, 70, 24, label, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, chip_pos, ID_CHIP_POS, 75, 250, 100, 24, on, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(718), ID_CHIP_INSIDE, 180, 252, 0, 0, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(775), 0, 0, 278, 70, 24, label, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, chip_labels, ID_CHIP_LABEL, 75, 278, 100, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(121), 0, 0, 306, 70, 24, label, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, "", ID_CAPTION, 75, 308, 0, 0, on, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_TEMPLATE, 100, 306, 420, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(554), 0, 0, 334, 70, 24, label, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, cap_pos, ID_CAPTION_POS, 75, 334, 100, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(829), 0, 180, 334, 70, 24, label, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, cap_size, ID_CAPTION_SIZE, 255, 334, 70, 24, on, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwCreateWidgets(S.win, table, x, y);
    static const char *const codes[] = {"$p", "$n", "$v", "$c", "$s", "$r", "$e", "$t", "$d", "$m", "$y"};
    // Pairs with codes by index; a code added to one list needs its text in the other, and the
    // loops here and in show_legend need the new count.
    static const int slots[] = {113, 96, 97, 98, 67, 66, 68, 99, 100, 101, 102};
    for (int i = 0; i < 11; i++) {
        char text[160];
        snprintf(text, sizeof text, "%s = %s", codes[i], msg_text(slots[i]));
        // Created without WF_VISIBLE, so the legend stays hidden until the caption template is
        // being edited.
        XwCreateLabel(S.win, text, ID_LEGEND + i, 260, 95 + 20 * i, 250, 24, WF_ENABLED);
    }
}

// For the atlas the gap controls are created without flags and so stay hidden, while
// refresh_fields can still write to them.
void build_chart_part()
{
    const uint32_t on = WF_ENABLED | WF_VISIBLE, label = on | WF_RIGHT;
    const bool atlas = S.kind == 2;
    const int x = 5, y = 90;
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(122), 0, 0, 0, 70, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "1", ID_COPIES, 75, 0, 50, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(atlas ? 185 : 761), 0, 0, 28, 70, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_FROM, 75, 28, 80, 24, on, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_TO, 160, 28, 80, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(127), 0, 0, 56, 70, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_WIDTH, 75, 56, 80, 24, on, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_HEIGHT, 160, 56, 80, 24, on, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(123), ID_FIT, 75, 82, 0, 0, on, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(808), ID_ROTATE, 75, 102, 0, 0, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(830), 0, 0, 124, 70, 24, atlas ? 0u : label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_GAP_X, 75, 124, 80, 24, atlas ? 0u : on, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_GAP_Y, 160, 124, 80, 24, atlas ? 0u : on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(125), 0, 0, 152, 70, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "1x1", ID_TILES, 75, 152, 60, 24, on, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(126), 0, 0, 180, 70, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_SPACE_X, 75, 180, 80, 24, on, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_SPACE_Y, 160, 180, 80, 24, on, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(807), ID_TILING, 75, 208, 0, 0, on, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwCreateWidgets(S.win, table, x, y);
}

} // namespace

XwWin *prt_print_dialog_handle() { return S.win; }

// One entry for the preview's whole life: 3 creates it, 2 draws the page into the canvas, 5 copies
// the canvas to the window, 0 and 1 hide and show it, and 4 frees both. Exposure needs just 5,
// which avoids rendering the page again.
void prt_preview_window(int event)
{
    switch (event) {
    case 3:
        if (!S.win || S.preview)
            return;
        S.preview = XwCreateWindow(S.win, PV_X, PV_Y, PV_W, PV_H, preview_proc);
        S.canvas = canvas_new(PV_W, PV_H);
        if (S.preview)
            XwShowWindow(S.preview, 1);
        return;
    case 4:
        if (S.preview)
            XwDestroyWindow(S.preview);
        S.preview = nullptr;
        canvas_free(S.canvas);
        S.canvas = nullptr;
        return;
    case 0:
    case 1:
        if (S.preview)
            XwShowWindow(S.preview, event);
        return;
    case 5:
        // The sizes are zero until a page has been drawn, and there is nothing to copy before
        // that.
        if (S.preview && S.canvas && prt_chart.page_width > 0 && S.pv_w > 0 && S.pv_h > 0) {
            XwPush(S.preview);
            XwPutPixels(0, 0, S.pv_w, S.pv_h, S.canvas->pixels);
            XwPop();
        }
        return;
    case 2: break;
    default: return;
    }
    if (!S.preview || !S.canvas)
        return;
    // A copy, because the preview's scale, profile and canvas must not reach the print.
    ChartParams p = prt_chart;
    PageCallback cb = p.kind <= 2 ? prt_page_callbacks[p.kind] : nullptr;
    // At one pixel per millimetre the size reported by PAGE_SIZE can be read as millimetres, which
    // the sheet count below relies on.
    p.ppmm = 1;
    p.profile = 0;
    double w = p.page_width, h = p.page_height > 0 ? p.page_height : p.page_width * 297 / 210;
    int cw = 0, ch = 0;
    // Neighbouring sheets share 3 mm, so each adds 3 less than its own size.
    const double sheet_w = w - 3, sheet_h = h - 3;
    if (p.tiling && cb && cb(PAGE_SIZE, &p, &cw, &ch) == 0 && sheet_w > 0 && sheet_h > 0) {
        // For a 500 mm wide print on 210 mm paper a sheet adds 207: 497 / 207 rounds up to 3
        // sheets, shown 621 wide.
        w = sheet_w * std::max(1.0, std::ceil((cw - 3) / sheet_w));
        h = sheet_h * std::max(1.0, std::ceil((ch - 3) / sheet_h));
    }
    if (!(w > 0) || !(h > 0))
        return;
    // Millimetres per preview pixel. The larger ratio wins, so the page fits in both directions:
    // 210 x 297 gives about 1.003 and a preview of about 209 x 296.
    const double e = std::max(h / double(PV_H), w / double(PV_W));
    S.pv_w = std::clamp(int(w / e), 1, int(PV_W));
    S.pv_h = std::clamp(int(h / e), 1, int(PV_H));
    // The window takes the shape of the page and is centred in the reserved area.
    XwMoveWindow(S.preview, PV_X + (PV_W - S.pv_w) / 2, PV_Y + (PV_H - S.pv_h) / 2, S.pv_w, S.pv_h);
    // The canvas keeps its 262 x 342 pixels; the page uses its top-left part row by row.
    LabelCanvas *c = S.canvas;
    c->width = S.pv_w;
    c->height = S.pv_h;
    canvas_set_origin(c, 0, 0);
    canvas_set_clip(c, 0, 0, 0, 0);
    canvas_fill(c, 0xffffff);
    p.canvas = c;
    p.ppmm = 1 / e;
    // The size is asked again because the scale has changed since the first call. Drawing needs a
    // successful prepare, and just then is there something to release.
    if (cb && cb(PAGE_SIZE, &p, &cw, &ch) == 0 && cb(PAGE_PREPARE, &p, &cw, &ch) == 0) {
        cb(PAGE_DRAW, &p, &cw, &ch);
        cb(PAGE_RELEASE, &p, &cw, &ch);
    }
    if (p.tiling) {
        // Marks the borders between sheets, drawn after the page so they lie on top.
        for (double x = sheet_w / e; x < S.pv_w; x += sheet_w / e)
            canvas_fill_rect(c, int(x), 0, 1, S.pv_h, 0x000000);
        for (double y = sheet_h / e; y < S.pv_h; y += sheet_h / e)
            canvas_fill_rect(c, 0, int(y), S.pv_w, 1, 0x000000);
    }
    prt_preview_window(5);
}

// Runs the dialog from start to end and returns once it is closed or the print is done. An open
// dialog makes a second call do nothing.
void prt_print_dialog(int kind, int page, int atlas_sub, int atlas_step, int label_kind)
{
    if (S.win || kind < 0 || kind > 2)
        return;
    // The printer list is loaded by another thread. Until it is there the user gets a message and
    // the dialog does not open.
    if (prt_list_state.load() == 0) {
        // A job-list thread that could not start at start-up is started now, or the user is
        // told why there is none.
        if (!prt_list_thread_start())
            alert_box('e', XwNoThreadText(msg_text(811)).c_str(), msg_text(41), nullptr);
        else
            alert_box('i', msg_text(812), msg_text(41), nullptr);
        return;
    }
    fill_printer_lists();
    if (S.printers.empty()) {
        char text[300];
        snprintf(text, sizeof text, msg_format(MSG_NO_PRINTER, "No printer is set up: printers are set up under %s, %s."),
                 msg_text(204), msg_text(745));
        alert_box('i', text, msg_text(52), nullptr);
        return;
    }
    // The remembered printer may have been removed or hidden, so the first visible one replaces
    // it.
    if (prt_current >= prt_list_count(prt_list) || prt_list[prt_current].hidden)
        prt_current = uint8_t(S.printers[0]);
    prt_page_callbacks[0] = prt_page_image;
    prt_chart_pages_install();
    prt_host_wait_install();
    S.kind = kind;
    prt_layout_load(&S.layout);
    // Chart parameters start afresh at each opening, while the layout comes from the stored one.
    prt_chart = ChartParams{};
    ChartParams &c = prt_chart;
    c.kind = uint8_t(kind);
    // The paper must be known before the atlas sizes below are worked out from it.
    page_size_from_paper();
    c.cols = c.rows = 1;
    c.copies = 1;
    const Document &d = cur_doc;
    // A design has one resolution (its y value is a stored flag).
    const bool design = kind == 0 && d.state != DOC_EMPTY && d.width > 0 && d.x_res > 0;
    int w = 530, h = 480;
    if (kind == 1) {
        c.item_width = 15;
        c.item_height = 12;
        c.gap_x = c.gap_y = 0.5;
        const ColorLibrary *lib = clib.library;
        c.label_kind = lib && (lib->flags & CL_LABELS) ? 1 : 0;
        S.across = lib ? std::max<int>(lib->columns, 1) : 1;
        S.down = lib ? std::max<int>(lib->rows, 1) : 1;
        S.lo = 1;
        // Limited to 255 because the page range is kept in bytes.
        S.hi = std::min(255, prt_library_pages(lib ? lib->count : 0, S.across, S.down));
        c.from = c.to = uint8_t(std::clamp(page, S.lo, S.hi));
    } else if (kind == 2) {
        // The atlas begins with fitting on, so the item size set below is recalculated by the
        // first refresh.
        c.size_mode = 1;
        S.atlas_sub = std::clamp(atlas_sub, 0, 135);
        S.atlas_step = atlas_step;
        c.atlas_values[0] = uint32_t(S.atlas_sub);
        c.atlas_values[1] = uint32_t(atlas_step);
        S.lo = 0;
        S.hi = 72;
        c.from = c.to = uint8_t(std::clamp(page, S.lo, S.hi));
        c.label_kind = uint8_t(label_kind);
        atlas_page_grid(&S.across, &S.down);
        S.across = std::max(S.across, 1);
        S.down = std::max(S.down, 1);
        c.item_width = (c.page_width) / S.across;
        c.item_height = (c.page_height - 4) / S.down;
    } else if (design) {
        h = 540;
        c.tile_colourway[0] = 1;
        c.repeat_only = d.repeat_mode == 2;
        // Pixels divided by pixels per millimetre: 2400 at 12 make 200 mm.
        S.design_w = d.width / d.x_res;
        S.design_h = d.height / d.x_res;
        c.item_width = S.design_w;
        c.item_height = S.design_h;
        // A design without a repeat uses its own width and height.
        c.repeat_width = (d.repeat_width ? d.repeat_width : d.width) / d.x_res;
        c.repeat_height = (d.repeat_height ? d.repeat_height : d.height) / d.x_res;
        c.step_x = d.step_x / d.x_res;
        c.step_y = d.step_y / d.x_res;
    } else {
        h = 120;
    }
    const bool look_only = kind == 0 && !design;
    S.win = XwCreateWindow(-221, (XwScreenWidth - w) / 2, (XwScreenHeight - h) / 2, w, h, nullptr);
    if (!S.win)
        return;
    ui_lock(10);
    S.print_ready = -1;
    XwSetText(S.win, msg_text(104));
    build_common(w, h, look_only);
    if (kind != 0)
        build_chart_part();
    else if (design)
        build_design_part();
    // Created before the first refresh, so that call already draws the page.
    if (!look_only)
        prt_preview_window(3);
    if (prt_dialog_timer_ms > 0)
        XwSetTimer(S.win, TIMER_ID, prt_dialog_timer_ms);
    XwShowWindow(S.win, 1);
    dpy_raise(S.win->native);
    app_trace("print dialog %d %d", S.win->x, S.win->y);
    refresh();
    XwEvent &e = XwCurrentEvent;
    bool printed = false;
    // S.win is tested as well, because handlers called from the loop can close the window.
    for (bool open = true; open && S.win;) {
        int t = XwNextEvent(S.win);
        if (!S.win)
            break;
        if (t == EV_CANCEL && (e.window == S.win || XwIsDescendant(S.win, e.window)))
            break;
        if (e.window != S.win)
            continue;
        switch (t) {
        case EV_KILLWIN: open = false; break;
        case EV_EXPOSE:
        case EV_TIMER: status_line(); break;
        case EV_TEXTEDIT:
            // The legend appears while the template field is being edited and makes way for the
            // preview afterwards.
            if (e.id == ID_TEMPLATE)
                show_legend(e.value == 1);
            break;
        case EV_TEXTCHANGED:
            // Changes that refresh_fields makes itself are skipped; they would otherwise call
            // refresh again.
            if (!S.busy)
                handle_text(e.id);
            break;
        case EV_NOTIFY:
            if (S.busy)
                break;
            // Handled here and not through handle_notify, so printed records that the window and
            // the preview are already gone.
            if (e.id == ID_PRINT) {
                if (print_pressed()) {
                    printed = true;
                    open = false;
                }
                break;
            }
            open = handle_notify(e.id, int(e.value));
            break;
        default: break;
        }
    }
    // After a print, print_pressed has done this clean-up and saved the list before starting.
    if (!printed) {
        prt_preview_window(4);
        if (S.win)
            XwDestroyWindow(S.win);
        S.win = nullptr;
        prt_list_save();
    }
    // Closed on both ways out, after the print that may have used it.
    close_profile();
    ui_lock(11);
}
