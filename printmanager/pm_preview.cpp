// The printer manager's page preview (tiles, chips, captions, clip marks, colourways and
// the print daemon's raster), the image choice, the tile grid chooser and the job record
// built from the window's settings.
#include "printmanager/printmgr.h"

#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "platform/ufx/ufx.h"
#include "platform/ufx/ufx_dialog.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Draws the page as a grid of tiles in a child of the main window, and turns the same settings
// into the record a print job carries. A redraw lays the page out from the shared pm state into
// pm.geometry, then paints outlines, chips and names, or puts pixels that a child process rendered
// from such a record. A click on a tile changes its entry in pm.layout.tile_cw and redraws.
// Choosing an image refills pm.image and part of pm.layout before the redraw. The main window must
// exist before code 3 creates the preview window.
XwWin *pm_preview_win = nullptr;

namespace {

const int dash[] = {3, 3};

// The room right of the controls: a main window 772 pixels wide leaves 772 - 513 = 259. Without a
// main window both functions give 0, so size_buffer raises the result to 1 and printmgr_build_job
// to 100.
int area_w() { return pm_main_win ? pm_main_win->w - 513 : 0; }
int area_h() { return pm_main_win ? pm_main_win->h - 48 : 0; }

// Keeps the pixels while the size is unchanged, so that an expose can put them again without
// rendering. A new size replaces the buffer with a white one, and the old picture is gone until
// the next render.
void size_buffer()
{
    int w = std::max(1, area_w()), h = std::max(1, area_h());
    if (pm.preview_pixels && w == pm.preview_w && h == pm.preview_h)
        return;
    delete[] pm.preview_pixels;
    pm.preview_pixels = new uint32_t[size_t(w) * size_t(h)];
    std::fill(pm.preview_pixels, pm.preview_pixels + size_t(w) * size_t(h), 0xFFFFFFu);
    pm.preview_w = w;
    pm.preview_h = h;
}

// Sizes are scaled from the layout's units to pixels by g.sx and g.sy and cut to whole pixels.
// With sx 0.5, a tile_w of 200 and a print_w of 180 give e = 100 and pw = 90, so the print is
// narrower than its tile and gets a dashed outline of its own.
void draw_tile(int x, int y, const PmGeometry &g, int index)
{
    const PrintDialogPrefs &p = pm.prefs;
    int pw = int(g.sx * g.print_w), e = int(g.sx * g.tile_w);
    int t = int(g.sy * g.print_h), r = int(g.sy * g.tile_h);
    // Entry 0 stands for no colourway and greys the outline; 1 is the first colourway. A tile past
    // the end of the table is drawn as 0 instead of being read from beyond it.
    uint8_t entry = index < PM_TILE_TABLE ? pm.layout.tile_cw[index] : 0;
    uint32_t colour = entry == 0 ? 0xC0C0C0 : 0x000000;
    // Set before the raster return below, because a tile needs its hotspot in both kinds of
    // preview.
    XwHotspot(1, x, y, e, r);
    if (p.raster_preview)
        return;
    if (pw < e || t < r) {
        XwSetDash(dash, 2, colour, 0xFFFFFF);
        XwDrawRect(x, y, std::min(pw, e) + 1, std::min(t, r) + 1);
    }
    XwSetColor(colour);
    XwDrawRect(x, y, e, r);
    int cw = int(g.sx * p.chip_w - 1), chh = int(g.sy * p.chip_h - 1);
    if (p.chips_on && cw > 0 && chh > 0) {
        // A chip takes chh + 1 pixels of height, so a tile 100 pixels high with chh = 9 shows at
        // most 10. The loop also stops at the end of the chips vector, whatever chip_colours says.
        int n = std::min(pm.image.chip_colours, r / (chh + 1));
        int cx = p.chips_inside ? x + e - cw : x + e + 1;
        for (int i = 0; i < n && i < int(pm.image.chips.size()); i++) {
            XwFillRect(cx, y + i * (chh + 1), cw, chh, pm.image.chips[size_t(i)]);
            XwSetColor(colour);
            XwDrawRect(cx, y + i * (chh + 1), cw, chh);
        }
    }
    if (g.clip_x) {
        XwSetDash(dash, 2, colour, 0xFFFFFF);
        XwDrawLine(x + e - 1, y, x + e - 1, y + r);
    }
    if (g.clip_y) {
        XwSetDash(dash, 2, colour, 0xFFFFFF);
        XwDrawLine(x, y + r - 1, x + e, y + r - 1);
    }
    XwSetColor(colour);
    int ways = int(pm.image.colourways.size());
    // Names are drawn when there is a choice of at least two colourways. The entry counts from 1,
    // hence the - 1 for the index, and one above the number of colourways gets no name.
    if (ways >= 2 && entry >= 1 && entry <= ways && e > 4) {
        const std::string &name = pm.image.colourways[size_t(entry - 1)];
        // The text box puts the name 5 pixels in and fits it to its width less 6.
        XwDrawText(XwFontNormal, WF_LEFT, x - 2, y + 2, e + 2, 16, name.c_str(), 0x000000, -1);
    }
}

// A hidden page leaves last_pw and last_ph at the values of the last page shown.
void layout_now()
{
    int dpi = pm.printer ? pm.printer->dpi : 0;
    printmgr_layout(pm.prefs, pm.image, pm.layout, dpi, area_w(), area_h(), &pm.geometry);
    if (!pm.geometry.hidden) {
        pm.layout.last_pw = pm.geometry.pw;
        pm.layout.last_ph = pm.geometry.ph;
    }
}

// With render set, a raster preview starts the print daemon and waits for its rows; without it the
// pixels kept from before are put again, which is what an expose needs. The early returns come
// before XwPush, so push and pop stay paired.
void redraw(bool render)
{
    if (!pm_preview_win)
        return;
    layout_now();
    const PmGeometry &g = pm.geometry;
    if (g.hidden) {
        XwShowWindow(pm_preview_win, 0);
        return;
    }
    XwMoveWindow(pm_preview_win, 504 + g.page_x, 9 + g.page_y, g.page_w, g.page_h);
    XwShowWindow(pm_preview_win, 1);
    XwPush(pm_preview_win);
    XwHotspot(3, 0, 0, 0, 0);
    // The raster covers the page itself, so the white ground is needed just for the drawn preview
    // or when there is no image.
    if (!pm.prefs.raster_preview || !g.image)
        XwFillRect(0, 0, g.page_w, g.page_h, 0xFFFFFF);
    if (g.image) {
        int across = std::clamp(pm.layout.across, 1, int(PM_MAX_TILES));
        int down = std::clamp(pm.layout.down, 1, int(PM_MAX_TILES));
        if (pm.prefs.raster_preview) {
            size_buffer();
            if (render)
                printmgr_render_preview(pm.preview_pixels, pm.preview_w, pm.preview_h, g.page_w, g.page_h);
            XwPutPixels(0, 0, pm.preview_w, pm.preview_h, pm.preview_pixels);
        }
        for (int row = 0; row < down; row++)
            for (int col = 0; col < across; col++)
                draw_tile(col * g.pitch_x, row * g.pitch_y, g, row * across + col);
    }
    XwHotspot(4, 0, 0, 0, 0);
    XwPop();
}

// The printmgr_tile_click result decides: -1 changes nothing, -2 asks with a popup list, and
// another value is the new entry itself.
void tile_click(int index)
{
    int ways = int(pm.image.colourways.size());
    int r = printmgr_tile_click(pm.layout, index, ways);
    if (r == -1)
        return;
    if (r == -2) {
        // The extra first item makes the list position equal to the table entry: position 0 is
        // entry 0 and position 1 the first colourway. The pointers borrow the names in pm.image,
        // which must stay unchanged while the popup is open.
        std::vector<const char *> items{msg_text(129)};
        for (const std::string &n : pm.image.colourways)
            items.push_back(n.c_str());
        items.push_back(nullptr);
        int chosen = XwPopupList(items.data(), -1);
        if (chosen < 0)
            return;
        r = std::min(chosen, 255);
    }
    pm.layout.tile_cw[index] = uint8_t(r);
    redraw(true);
}

int preview_cb(int type)
{
    switch (type) {
    case EV_EXPOSE:
        redraw(false);
        return type;
    case EV_SELECT:
        if (XwCurrentEvent.window == pm_preview_win && XwCurrentEvent.id > 0)
            tile_click(XwCurrentEvent.id - 1);
        return type;
    default:
        return type;
    }
}

} // namespace

// Code 3 creates the window, 2 follows a new size of the main window, 5 redraws after a change of
// settings, and an expose repaints without rendering.
int printmgr_preview(int code)
{
    switch (code) {
    case 3:
        pm_preview_win = XwCreateWindow(pm_main_win, 504, 9, std::max(1, area_w()), std::max(1, area_h()), preview_cb);
        size_buffer();
        redraw(true);
        return 0;
    case 2:
        size_buffer();
        redraw(true);
        return 0;
    case 5:
        redraw(true);
        return 0;
    case EV_EXPOSE:
        redraw(false);
        return 0;
    default:
        return 0;
    }
}

// ---- image choice and information ---------------------------------------------------------------

int printmgr_load_image_info()
{
    // The image's own area replaces the one in the layout and the grid goes back to 1x1, whatever
    // the read returned; the caller gets that result.
    PmImageInfo info;
    int r = printmgr_read_image_info(pm.image_path, &info);
    pm.image = info;
    pm.layout.area_w = pm.image.area_w_mm;
    pm.layout.area_h = pm.image.area_h_mm;
    pm.layout.across = pm.layout.down = 1;
    printmgr_fill_fields();
    return r;
}

// A null or empty path clears the image. So does a path that is too long or cannot be found: the
// previous image is not kept.
void printmgr_set_image(const char *path)
{
    struct stat st;
    if (path && *path && (strlen(path) >= PM_PATH_SIZE || stat(path, &st) != 0)) {
        XwBeep(-1, 700);
        // A print job's record names the image: a path it cannot hold whole is refused.
        if (strlen(path) >= PM_PATH_SIZE)
            printmgr_message(msg_path_too_long(path, PM_PATH_SIZE).c_str());
        path = "";
    }
    copy_text(pm.image_path, sizeof pm.image_path, path ? path : "");
    memset(pm.layout.tile_cw, 0, sizeof pm.layout.tile_cw);
    // The first tile starts with colourway 1 and the others with none, which fits the 1x1 grid set
    // by printmgr_load_image_info.
    pm.layout.tile_cw[0] = 1;
    printmgr_load_image_info();
    if (pm.prefs.size_mode == SIZE_CUSTOM)
        pm.prefs.size_mode = SIZE_OWN;
    // The fields were filled while the image was loaded, but the size mode may have changed since,
    // so they are filled again.
    printmgr_fill_fields();
    printmgr_enable_buttons();
    printmgr_preview(5);
}

void printmgr_choose_image()
{
    char path[UFX_PATH_SIZE] = {};
    // The + 1 leaves room for the slash beside the terminator; a folder that does not fit is not
    // offered.
    if (pm.open_folder[0] && strlen(pm.open_folder) + 1 < sizeof path) {
        copy_text(path, sizeof path, pm.open_folder);
        strcat(path, "/");
    }
    ufx_set_owner(pm_main_win);
    if (!UFX_OpenFileDialog(msg_text(114), path, nullptr, nullptr))
        return;
    path[sizeof path - 1] = 0;
    std::string folder = path;
    // The folder is remembered even if the image is then refused. For a file directly under the
    // root the slash is at position 0 and the remembered folder stays as it was.
    size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0)
        copy_text(pm.open_folder, sizeof pm.open_folder, folder.substr(0, slash).c_str());
    printmgr_set_image(path);
}

// ---- tile grid chooser -------------------------------------------------------------------------------

int printmgr_grid_chooser(int cols, int rows, int cell_w, int cell_h, int *across, int *down)
{
    // The grid has a margin of 5 pixels on all sides: 6 columns of 18 pixels make a window 118
    // wide.
    int w = cols * cell_w + 10, h = rows * cell_h + 10;
    XwWin *pop = XwCreateWindow(-256, pm_main_win->x + 205, pm_main_win->y + 129, w, h, nullptr);
    XwShowWindow(pop, 1);
    XwGrabPointer(pop);
    int col = std::clamp(*across - 1, 0, cols - 1), row = std::clamp(*down - 1, 0, rows - 1);
    auto draw = [&] {
        XwPush(pop);
        XwFillRect(0, 0, w, h, 0xFFFFFF);
        XwFillRect(5, 5, (col + 1) * cell_w, (row + 1) * cell_h, XwHighlightColor);
        XwSetColor(0x000000);
        for (int i = 0; i <= cols; i++)
            XwDrawLine(5 + i * cell_w, 5, 5 + i * cell_w, 5 + rows * cell_h);
        for (int i = 0; i <= rows; i++)
            XwDrawLine(5, 5 + i * cell_h, 5 + cols * cell_w, 5 + i * cell_h);
        XwPop();
        char t[32];
        snprintf(t, sizeof t, "%dx%d", col + 1, row + 1);
        if (XwWin *f = XwFindChild(pm_main_win, 8))
            XwSetText(f, t);
    };
    draw();
    int result = 0;
    for (;;) {
        int t = XwNextEvent(pop);
        XwEvent &e = XwCurrentEvent;
        if (t == EV_MOVE || t == EV_SELECT) {
            DpyRect r = dpy_get_screen_client(pop->native);
            // The position is taken from the screen, less the window's origin and the margin. A
            // pointer 60 pixels into the window gives (60 - 5) / 18 = 3, the fourth column;
            // outside the grid the nearest edge cell is taken.
            col = std::clamp((e.root_x - r.x - 5) / cell_w, 0, cols - 1);
            row = std::clamp((e.root_y - r.y - 5) / cell_h, 0, rows - 1);
            draw();
            if (t == EV_SELECT) {
                *across = col + 1;
                *down = row + 1;
                result = 1;
                break;
            }
        } else if (t == EV_CANCEL || t == EV_KILLWIN || t == KEY_ESCAPE) {
            break;
        }
    }
    XwUngrabPointer();
    XwDestroyWindow(pop);
    return result;
}

// ---- the job record ------------------------------------------------------------------------------------

int printmgr_output_file_dialog(const char *image, char *out)
{
    // A printer that does not write to a file needs no name: the result is 1 and out stays
    // untouched, so the caller clears it beforehand. 0 means the user cancelled or the path was
    // too long.
    const PrinterRecord *pr = pm.printer;
    if (!pr || pr->kind != CONN_FILE)
        return 1;
    static const UfxFileType prn[] = {{"Printer output", "*.prn"}, {nullptr, nullptr}};
    std::vector<UfxFileType> types;
    uint8_t state[UFX_STATE_SIZE] = {};
    if (strcmp(pr->driver, "Image File") == 0) {
        int count = 0;
        const UfxFormatInfo *f = UFX_FormatInfo(&count);
        for (int i = 0; i < count; i++) {
            bool rgb = false;
            for (int k = 0; k < f[i].type_count && k < 10; k++)
                rgb = rgb || f[i].types[k] == UFX_TYPE_RGB;
            if (!f[i].output || !rgb)
                continue;
            // The size before the push is the index this format is about to get, so the dialog
            // opens on the format whose patterns contain the printer's model. With several matches
            // the last one counts.
            if (pr->model[0] && strstr(f[i].patterns, pr->model))
                state[UFX_STATE_TYPE] = uint8_t(types.size());
            types.push_back({f[i].name, f[i].patterns});
        }
        types.push_back({nullptr, nullptr});
    }
    char cwd[4096];
    // The dialog runs in the printer's folder, and the working folder of the whole process is put
    // back before any return.
    bool back = getcwd(cwd, sizeof cwd) != nullptr;
    const std::string folder = sys_stored_path(pr->device, sizeof pr->device);
    if (!folder.empty() && chdir(folder.c_str()) != 0) {
    }
    char path[UFX_PATH_SIZE] = {};
    copy_text(path, sizeof path, sys_path_name(image, SYS_NAME_FIRST_DOT).c_str());
    ufx_set_owner(pm_main_win);
    int ok = UFX_SaveFileDialog("Printer output", path, nullptr, nullptr, state, types.empty() ? prn : types.data());
    if (back && chdir(cwd) != 0) {
    }
    if (!ok)
        return 0;
    path[sizeof path - 1] = 0;
    if (strlen(path) >= PM_PATH_SIZE) { // the job's record names the file: never cut
        printmgr_message(msg_path_too_long(path, PM_PATH_SIZE).c_str());
        return 0;
    }
    copy_text(out, PM_PATH_SIZE, path);
    return 1;
}

// With a buffer of JOB_RECORD_SIZE bytes the record is just written there, without dialogs or
// messages, for the preview. With null the job is real: the user may be asked for a file and the
// record is submitted.
int printmgr_build_job(uint8_t *buffer)
{
    if (!pm.image_path[0] || !pm.printer)
        return -1;
    // The paper sent is the layout's: laid out now, whether or not the preview shows it.
    int dpi = pm.printer->dpi;
    // A local geometry, because redraw still holds a reference to pm.geometry while the preview
    // render comes through here.
    PmGeometry g;
    printmgr_layout(pm.prefs, pm.image, pm.layout, dpi, std::max(area_w(), 100), std::max(area_h(), 100), &g);
    // These must be set before printmgr_fill_record, which is given pm.layout. A hidden page
    // counts as 0 here, unlike in layout_now.
    pm.layout.last_pw = g.hidden ? 0 : g.pw;
    pm.layout.last_ph = g.hidden ? 0 : g.ph;
    char output[PM_PATH_SIZE] = {};
    if (!buffer) {
        if (!printmgr_output_file_dialog(pm.image_path, output))
            return -1;
    }
    char raster_host[20];
    printmgr_raster_host(pm.printer, raster_host);
    PrintJobRecord r;
    if (printmgr_fill_record(pm.prefs, *pm.printer, pm.image, pm.layout, pm.image_path, output, pm.id, raster_host,
                             &r) != 0) {
        if (!buffer)
            printmgr_message(msg_text(193));
        return -1;
    }
    uint8_t rec[JOB_RECORD_SIZE];
    job_record_write(&r, rec);
    if (buffer) {
        memcpy(buffer, rec, JOB_RECORD_SIZE);
        return 0;
    }
    return printmgr_submit(rec);
}

// Blocks until the child has delivered its rows or closed its pipe. A result of 1 means that a
// child was started and a record built for it; it does not tell whether rows arrived.
int printmgr_render_preview(uint32_t *buffer, int buf_w, int buf_h, int w, int h)
{
    std::string program = printmgr_program_dir() + "/vt-printd";
    const char *args[] = {"-p", nullptr};
    PipeChild c;
    if (!pipe_spawn(program.c_str(), args, &c))
        return 0;
    uint8_t rec[JOB_RECORD_SIZE];
    // From here on the child runs, so this path too must close it or its pipes and process would
    // stay behind.
    if (printmgr_build_job(rec) != 0) {
        pipe_close_child(&c);
        return 0;
    }
    printmgr_raster_exchange(&c, rec, w, h, buffer, buf_w, buf_h);
    pipe_close_child(&c);
    return 1;
}
