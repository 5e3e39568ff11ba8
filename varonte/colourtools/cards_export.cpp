// Thumbnails of the colourways and the swatch document.
#include "varonte/colourtools/cards.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/document/line.h"
#include "varonte/document/seg.h"
#include "varonte/shell/status.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"
#include "libs/base/fileio.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/base/prru.h"
#include "libs/xw/xw.h"
#include "platform/ufx/ufx.h"
#include "platform/ufx/ufx_dialog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes two kinds of file from the open design: one small RGB image per colourway, and a swatch
// document with a stripe for each colour entry. For thumbnails, the dialog combines the stored
// settings with the formats that can take RGB, stores the choices on OK and hands them to
// cw_thumbnails_write. That samples the design's colour indices once and then recolours the same
// samples for each colourway. The swatch export asks for a name and writes a complete container
// holding palette, colourways and pixel rows. Both writers return 0 or an error number, which
// their callers place in errno before showing the error box.
void copy_text(char *out, size_t size, const char *text) { snprintf(out, size, "%s", text ? text : ""); }

// Low byte first, whatever the machine: the bytes E8 03 give 0x03E8 = 1000. The cast restores the
// sign.
int16_t get_i16(const uint8_t *p) { return int16_t(p[0] | p[1] << 8); }
void put_i16(uint8_t *p, int v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

std::string thumb_prefs_path() { return std::string(prefs_folder()) + "/ThumbnailsPrefs"; }

} // namespace

// The record is decoded at fixed offsets: two sizes at 0 and 2, base name at 4, folder at 260,
// format at 516 and 31 options from 517, which ends at 548. A null or short record leaves the
// defaults. The format and options pass through unchecked, so a caller must compare them with the
// current format list, as the dialog does.
void thumb_prefs_read(const uint8_t *p, size_t n, ThumbnailsPrefs *out)
{
    memset(out, 0, sizeof *out);
    out->max_width = out->max_height = 1000;
    if (!p || n < THUMB_PREFS_SIZE)
        return;
    int w = get_i16(p), h = get_i16(p + 2);
    // A size outside 16-1000 is replaced by 1000, not moved to the nearest limit, so a stored 8
    // reads back as 1000.
    out->max_width = int16_t(w >= 16 && w <= 1000 ? w : 1000);
    out->max_height = int16_t(h >= 16 && h <= 1000 ? h : 1000);
    memcpy(out->base_name, p + 4, 256);
    out->base_name[255] = 0;
    memcpy(out->folder, p + 260, 256);
    out->folder[255] = 0;
    out->format = p[516];
    memcpy(out->options, p + 517, 31);
}

void thumb_prefs_write(const ThumbnailsPrefs *in, uint8_t out[THUMB_PREFS_SIZE])
{
    memset(out, 0, THUMB_PREFS_SIZE);
    put_i16(out, in->max_width);
    put_i16(out + 2, in->max_height);
    // Copies 255 of the 256 bytes, so the last stays zero from the memset and the stored text is
    // terminated. The folder is handled the same way.
    memcpy(out + 4, in->base_name, 255);
    memcpy(out + 260, in->folder, 255);
    out[516] = in->format;
    memcpy(out + 517, in->options, 31);
}

// out is usable even when the result is 0, since a missing or short file still fills in the
// defaults. The dialog relies on this and ignores the result.
int thumb_prefs_load(ThumbnailsPrefs *out)
{
    uint8_t raw[THUMB_PREFS_SIZE];
    long n = file_read_prefix(thumb_prefs_path().c_str(), raw, sizeof raw);
    thumb_prefs_read(raw, n > 0 ? size_t(n) : 0, out);
    return n == THUMB_PREFS_SIZE;
}

int thumb_prefs_save(const ThumbnailsPrefs *in)
{
    uint8_t raw[THUMB_PREFS_SIZE];
    thumb_prefs_write(in, raw);
    sys_mkdir(prefs_folder());
    return file_write_atomic(thumb_prefs_path().c_str(), raw, sizeof raw) == 0;
}

// Keeps the formats that can be written and that list RGB among their image types. Names and
// option names are pointers into the library's table, not copies. The limit of 31 matches
// ThumbnailsPrefs::options, which has one remembered option for each position in this list.
int thumb_formats(ThumbFormat *out, int max)
{
    int count = 0, n = 0;
    const UfxFormatInfo *fi = UFX_FormatInfo(&count);
    for (int i = 0; i < count && n < max && n < 31; i++) {
        const UfxFormatInfo &f = fi[i];
        if (!f.output)
            continue;
        // Positions count from 1, so 0 is free to mean that no RGB type was found.
        int id = 0;
        for (int t = 0; t < f.type_count && t < 10; t++)
            if (f.types[t] == UFX_TYPE_RGB) {
                id = t + 1;
                break;
            }
        if (!id)
            continue;
        ThumbFormat &o = out[n++];
        o = {};
        o.name = f.name;
        o.format_id = id;
        // The extension is the first pattern without its star: "*.tif|*.tiff" gives ".tif". The
        // dot stays, so the file name is built without adding one.
        const char *pat = f.patterns[0] == '*' ? f.patterns + 1 : f.patterns;
        size_t len = strcspn(pat, "|");
        len = std::min(len, sizeof o.extension - 1);
        memcpy(o.extension, pat, len);
        o.extension[len] = 0;
        // Option 0 is "Default" and the format's own option k sits at k + 1. At most 30 of them
        // are taken, which fills the 31 places of option_names.
        o.option_names[0] = "Default";
        o.option_count = 1;
        for (int k = 0; k < f.option_count && k < 30; k++)
            o.option_names[o.option_count++] = f.option_names[k];
    }
    return n;
}

void thumb_base_name(const char *path, char *out, size_t size)
{
    if (!path || !*path) {
        copy_text(out, size, "ImageName");
        return;
    }
    // The base is typed and shown in a field: the file's name as text.
    copy_text(out, size, sys_path_name_text(path, SYS_NAME_LAST_DOT).c_str());
}

void thumb_safe_name(const char *in, char *out, size_t size)
{
    if (!size)
        return;
    std::string s = in ? in : "";
    for (char &c : s)
        if (c == '/' || c == '\\' || uint8_t(c) < 32 || c == 127)
            c = '_';
    if (s == ".")
        s = "_";
    else if (s == "..")
        s = "__";
    copy_text(out, size, s.c_str());
}

// Divides both sides by the larger of the two ratios, so the result fits both limits and keeps its
// proportions. 4000 x 3000 under 1000 x 1000 gives f = 4 and 1000 x 750. A small design is
// enlarged: 500 x 250 gives f = 0.5 and 1000 x 500.
int thumb_size(int w, int h, int max_w, int max_h, int *tw, int *th, double *f)
{
    *tw = *th = 0;
    *f = 0;
    if (w <= 0 || h <= 0 || max_w <= 0 || max_h <= 0)
        return 0;
    *f = std::max(double(h) / max_h, double(w) / max_w);
    *tw = int(w / *f);
    *th = int(h / *f);
    // A very long, thin design can lose a side: 5000 x 2 gives f = 5 and a height of 0, which is
    // reported as no thumbnail.
    return *tw > 0 && *th > 0;
}

// Returns 0 without writing when the design has no rows, no colourways or no usable thumbnail
// size. Otherwise it stops at the first error; thumbnails finished before that stay on disk.
int cw_thumbnails_write(const ThumbnailsPrefs *prefs, const ThumbFormat *format, int option, int first, int last)
{
    Document &d = cur_doc;
    int tw, th;
    double f;
    if (!d.rows || d.colourway_count <= 0 || !d.colourways ||
        !thumb_size(d.width, d.height, prefs->max_width, prefs->max_height, &tw, &th, &f))
        return 0;
    // The range is forced into the existing colourways, and last cannot fall below first, so at
    // least one thumbnail is attempted.
    first = std::clamp(first, 0, d.colourway_count - 1);
    last = std::clamp(last, first, d.colourway_count - 1);
    // The mask keeps the colour index part of a pixel, and top then limits it to the last colour,
    // so every sample is a valid position in table.
    const uint32_t mask = seg_format_current ? seg_format_current->index_mask : 0xFFFFFFu;
    const uint32_t top = uint32_t(std::max(d.colours - 1, 0));
    // One round of th steps for the sampling and one for each colourway: 750 lines and three
    // colourways make 3000.
    const int steps = th * (last - first + 2);
    ui_progress(msg_text(340), steps);
    // The design's indices, sampled once.
    std::vector<uint32_t> index(size_t(tw) * size_t(th)), row(size_t(d.width));
    std::vector<int> columns(static_cast<size_t>(tw));
    // Each thumbnail column takes one design column, without averaging. At f = 4, column 10 reads
    // design column 40. The limit covers rounding at the right edge, and the row lookup below does
    // the same at the bottom.
    for (int x = 0; x < tw; x++)
        columns[size_t(x)] = std::min(int(x * f), d.width - 1);
    for (int y = 0; y < th; y++) {
        line_get(row.data(), std::min(int(y * f), d.height - 1), 0, d.width);
        for (int x = 0; x < tw; x++)
            index[size_t(y) * size_t(tw) + size_t(x)] = std::min(row[size_t(columns[size_t(x)])] & mask, top);
        ui_progress_step(y);
    }
    char base[256], name[256];
    // The base is free text from the dialog, so separators in it are replaced; otherwise a '/'
    // would point the file into another folder. The colourway's name gets the same treatment.
    thumb_safe_name(prefs->base_name, base, sizeof base);
    std::vector<uint32_t> table(size_t(std::max(d.colours, 1)));
    std::vector<uint8_t> rgb(size_t(tw) * 3);
    int err = 0, step = th;
    for (int j = first; j <= last && !err; j++) {
        char raw[sizeof d.colourways[j].name + 1];
        memcpy(raw, d.colourways[j].name, sizeof d.colourways[j].name);
        raw[sizeof raw - 1] = 0;
        thumb_safe_name(raw, name, sizeof name);
        // An empty folder gives a bare file name, which the system resolves against the current
        // directory.
        std::string path = prefs->folder;
        if (!path.empty())
            path += "/";
        // The base and the colourway's name are texts; the file is named as the disk names it.
        path += sys_text_to_utf8(std::string(base) + "-" + name) + format->extension;
        // This table is all that differs between colourways. The samples in index are reused, so
        // the design is not read again.
        cw_build_rgb_table(j, table.data());
        UfxHandle h = UFX_Open(path.c_str(), "w");
        if (!h) {
            // Falls back from the library's error to errno and then to EIO, because a 0 here would
            // be taken as success.
            err = UFX_GetError() ? UFX_GetError() : (errno ? errno : EIO);
            break;
        }
        h->info->width = tw;
        h->info->height = th;
        h->info->x_res = h->info->y_res = 2.834645669291339;
        // Selects the format's RGB type found by thumb_formats, which is what the RGB lines
        // written below need.
        h->info->format_id = format->format_id;
        h->info->format_option = option;
        if (UFX_WriteInfo(h) != 0) {
            err = UFX_GetError() ? UFX_GetError() : EIO;
        } else {
            for (int y = 0; y < th && !err; y++) {
                const uint32_t *src = &index[size_t(y) * size_t(tw)];
                for (int x = 0; x < tw; x++) {
                    uint32_t c = table[src[x]];
                    rgb[size_t(x) * 3] = uint8_t(c >> 16);
                    rgb[size_t(x) * 3 + 1] = uint8_t(c >> 8);
                    rgb[size_t(x) * 3 + 2] = uint8_t(c);
                }
                if (UFX_WriteRGBLine(h, rgb.data()) != 0)
                    err = UFX_GetError() ? UFX_GetError() : EIO;
                ui_progress_step(step++);
            }
        }
        // An unfinished file never replaces the target: the library drops it.
        if (UFX_Close(h) != 0 && !err)
            err = UFX_GetError() ? UFX_GetError() : EIO;
    }
    // Reached on success and on failure alike, since errors leave the loop rather than the
    // function, so the progress display is closed every time.
    ui_progress_end();
    return err;
}

// ---- the thumbnails dialog -------------------------------------------------------------------

namespace {

enum {
    TD_W = 415, TD_H = 155, ID_BASE = 311, ID_MAX_W = 368, ID_MAX_H = 369, ID_FIRST = 485, ID_LAST = 486,
    ID_FORMAT = 411, ID_OPTION = 413, ID_FOLDER = 414, ID_OK = 185, ID_CANCEL = 186,
};

// Reads leading digits and ignores what follows, so "300px" gives 300. Text without a number keeps
// the fallback, and other values are brought into 16-1000, the range thumb_prefs_read accepts, so
// a saved size survives the next load.
int field_number(XwWin *dlg, int id, int fallback)
{
    char buf[XW_TEXT_SIZE];
    XwGetText(XwFindChild(dlg, id), buf);
    char *end;
    long v = strtol(buf, &end, 10);
    if (end == buf)
        return fallback;
    return int(std::clamp(v, 16L, 1000L));
}

} // namespace

// Returns 1 when the thumbnails were written, and 0 for a cancel, a failure or nothing to offer.
int cw_thumbnails_dialog(int request)
{
    Document &d = cur_doc;
    if (request != 3 || d.colourway_count <= 0 || !d.colourways)
        return 0;
    static ThumbFormat formats[31];
    int format_count = thumb_formats(formats, 31);
    if (format_count == 0)
        return 0;
    ThumbnailsPrefs prefs;
    thumb_prefs_load(&prefs);
    // The base name comes from the current design each time and replaces the stored one.
    thumb_base_name(d.path, prefs.base_name, sizeof prefs.base_name);
    // The stored format and options are positions in lists that may have been longer when they
    // were saved. One past the end goes back to 0 before it is used as an index.
    if (prefs.format >= format_count)
        prefs.format = 0;
    for (int k = 0; k < format_count; k++)
        if (prefs.options[k] >= formats[k].option_count)
            prefs.options[k] = 0;

    std::vector<std::string> names(size_t(d.colourway_count));
    std::vector<const char *> name_ptrs;
    for (int j = 0; j < d.colourway_count; j++) {
        char raw[sizeof d.colourways[j].name + 1];
        memcpy(raw, d.colourways[j].name, sizeof d.colourways[j].name);
        raw[sizeof raw - 1] = 0;
        names[size_t(j)] = raw;
    }
    // Pointers are taken only after names is complete. Changing or resizing names later would
    // leave them dangling, and the combo boxes are created from them further down.
    for (auto &n : names)
        name_ptrs.push_back(n.c_str());
    name_ptrs.push_back(nullptr);
    std::vector<const char *> format_names;
    for (int k = 0; k < format_count; k++)
        format_names.push_back(ufx_shown_name(formats[k].name));
    format_names.push_back(nullptr);
    // Room for the 31 options thumb_formats can list, plus the closing null.
    const char *option_names[32];
    auto fill_options = [&](int k) {
        int n = formats[k].option_count;
        for (int i = 0; i < n; i++)
            option_names[i] = ufx_shown_name(formats[k].option_names[i]);
        option_names[n] = nullptr;
    };
    fill_options(prefs.format);

    XwWin *main = ui_state.main_window;
    int x = main ? main->x + (main->w - TD_W) / 2 : (XwScreenWidth - TD_W) / 2;
    int y = main ? main->y + (main->h - TD_H) / 2 : (XwScreenHeight - TD_H) / 2;
    XwWin *dlg = XwCreateWindow(-221, x, y, TD_W, TD_H, nullptr);
    if (!dlg)
        return 0;
    const uint32_t on = WF_ENABLED | WF_VISIBLE;
    char num[16];
    XwSetText(dlg, msg_text(71));
    XwCreateLabel(dlg, msg_text(62), 0, 5, 5, 90, 22, on);
    XwCreateTextField(dlg, prefs.base_name, ID_BASE, 100, 5, 150, 22, on);
    XwCreateLabel(dlg, msg_text(19), 0, 255, 5, 70, 22, on);
    snprintf(num, sizeof num, "%d", prefs.max_width);
    XwCreateTextField(dlg, num, ID_MAX_W, 325, 5, 40, 22, on);
    snprintf(num, sizeof num, "%d", prefs.max_height);
    XwCreateTextField(dlg, num, ID_MAX_H, 368, 5, 40, 22, on);
    XwCreateLabel(dlg, msg_text(71), 0, 5, 32, 90, 22, on);
    XwWin *first_box = XwCreateComboBox(dlg, name_ptrs.data(), ID_FIRST, 100, 32, 150, 200, on, 0);
    XwWin *last_box = XwCreateComboBox(dlg, name_ptrs.data(), ID_LAST, 258, 32, 150, 200, on, d.colourway_count - 1);
    XwCreateLabel(dlg, msg_text(63), 0, 5, 59, 90, 22, on);
    XwWin *format_box = XwCreateComboBox(dlg, format_names.data(), ID_FORMAT, 100, 59, 150, 200, on, prefs.format);
    XwWin *option_box =
        XwCreateComboBox(dlg, option_names, ID_OPTION, 258, 59, 150, 200, on, prefs.options[prefs.format]);
    XwCreateLabel(dlg, msg_text(40), 0, 5, 86, 90, 22, on);
    // The folder is kept as the disk names it, and shown as text.
    XwWin *folder_button = XwCreateButton(dlg, prefs.folder[0] ? sys_text_from_utf8(prefs.folder).c_str() : ".", ID_FOLDER, 100, 86, 308, 22, on, 0);
    XwCreateButton(dlg, msg_text(52), ID_OK, TD_W - 175, TD_H - 30, 80, 24, on, 0);
    XwCreateButton(dlg, msg_text(41), ID_CANCEL, TD_W - 90, TD_H - 30, 80, 24, on, 0);
    XwShowWindow(dlg, 1);
    app_trace("thumbnails dialog %d %d", dlg->x, dlg->y);
    // -1 keeps the loop running, 0 means leave without writing and 1 means OK.
    int result = -1;
    while (result < 0) {
        int t = XwNextEvent(dlg);
        const XwEvent &e = XwCurrentEvent;
        if (t == EV_QUITAPP) {
            result = 0;
            break;
        }
        if (e.window != dlg)
            continue;
        if (t == EV_KILLWIN || t == EV_CANCEL)
            result = 0;
        if (t != EV_NOTIFY)
            continue;
        switch (e.id) {
        case ID_FIRST:
            // Keeps the range in order by moving the other box: choosing the sixth colourway as
            // first while last is the fourth moves last to the sixth. ID_LAST does the reverse.
            if (XwGetValue(first_box) > XwGetValue(last_box))
                XwSetValue(last_box, XwGetValue(first_box));
            break;
        case ID_LAST:
            if (XwGetValue(last_box) < XwGetValue(first_box))
                XwSetValue(first_box, XwGetValue(last_box));
            break;
        case ID_FORMAT: {
            int k = std::clamp(XwGetValue(format_box), 0, format_count - 1);
            prefs.format = uint8_t(k);
            fill_options(k);
            // The option list belongs to the format, so the box is replaced by one with the new
            // format's names, set to the option last chosen for that format. option_box must be
            // reassigned, because ID_OPTION reads from it.
            XwDestroyWindow(option_box);
            option_box = XwCreateComboBox(dlg, option_names, ID_OPTION, 258, 59, 150, 200, on, prefs.options[k]);
            break;
        }
        case ID_OPTION:
            // Stored under the current format, so each format remembers its own option while the
            // user switches between them.
            prefs.options[prefs.format] = uint8_t(std::clamp(XwGetValue(option_box), 0, 30));
            break;
        case ID_FOLDER: {
            char folder[UFX_PATH_SIZE];
            copy_text(folder, sizeof folder, prefs.folder);
            // The settings keep the folder whole or not at all.
            if (UFX_ListDirDialog(folder) && folder[0] && file_path_store(prefs.folder, sizeof prefs.folder, folder))
                XwSetText(folder_button, sys_text_from_utf8(prefs.folder).c_str());
            break;
        }
        case ID_OK: result = 1; break;
        case ID_CANCEL: result = 0; break;
        default: break;
        }
    }
    // The boxes and fields are read while the window still exists; XwDestroyWindow comes after.
    int first = XwGetValue(first_box), last = XwGetValue(last_box);
    if (result == 1) {
        char buf[XW_TEXT_SIZE];
        XwGetText(XwFindChild(dlg, ID_BASE), buf);
        copy_text(prefs.base_name, sizeof prefs.base_name, buf);
        prefs.max_width = int16_t(field_number(dlg, ID_MAX_W, prefs.max_width));
        prefs.max_height = int16_t(field_number(dlg, ID_MAX_H, prefs.max_height));
    }
    XwDestroyWindow(dlg);
    if (result != 1)
        return 0;
    // Settings are stored before the images are written, so they are kept even if writing fails.
    thumb_prefs_save(&prefs);
    const ThumbFormat &f = formats[prefs.format];
    int err = cw_thumbnails_write(&prefs, &f, prefs.options[prefs.format], first, last);
    if (err) {
        errno = err;
        file_error_box(nullptr);
        return 0;
    }
    return 1;
}

// ---- the swatch document ---------------------------------------------------------------------

void cw_export_name(const char *path, char *out, size_t size)
{
    std::string p = path ? path : "";
    size_t slash = p.find_last_of("/\\");
    // The search starts after the last separator and takes the first dot, so dots in folder names
    // do not count: "/work/v1.2/rose.old.x" gives "/work/v1.2/rose_cw".
    size_t dot = p.find('.', slash == std::string::npos ? 0 : slash + 1);
    if (dot != std::string::npos)
        p.resize(dot);
    p += "_cw";
    copy_text(out, size, p.c_str());
}

// Writes tags first and pixel rows after them, each step skipped once an error is noted, while the
// file is closed in any case. The checks come before the open, so unusable input returns EINVAL
// without touching the target.
int cw_export_write(const char *path)
{
    const Document &d = cur_doc;
    const int n = cw_entry_count();
    if (n <= 0 || n > 16384 || d.colourway_count <= 0 || !d.colourways || !d.colourways[0].entries)
        return EINVAL;
    // The same test as for the colour card: separation groups take precedence over layers. It
    // decides the image mode and whether the layer tags are written.
    const bool layered = !(d.sep_groups && d.sep_group_count > 0) && d.layer_count > 0;
    PrruFile *f = prru_open(path, "w");
    if (!f)
        return errno ? errno : EIO;
    PrruInfo info = {};
    info.width = 16 * n;
    info.height = 50;
    info.colours = n;
    info.x_resolution = d.x_res;
    info.y_resolution = d.y_res;
    info.image_mode = uint8_t(layered ? MODE_LAYERS : MODE_INDEXED);
    std::vector<PaletteEntry> palette(static_cast<size_t>(n));
    const Colorway &first = d.colourways[0];
    // The first colourway supplies the palette. It may hold fewer entries than n, so its own count
    // limits the loop too.
    for (int i = 0; i < n && i < first.count; i++)
        palette[size_t(i)] = {0, first.entries[i].r, first.entries[i].g, first.entries[i].b};
    int err = 0;
    // Keeps the first error, so a later failure that follows from it does not hide the cause. EIO
    // is used when errno is 0.
    auto check = [&](int rc) {
        if (rc != 0 && !err)
            err = errno ? errno : EIO;
    };
    check(prru_write_tag(f, PRRU_TAG_INFO, &info, 1));
    if (!err)
        check(prru_write_tag(f, PRRU_TAG_PALETTE, palette.data(), n));
    if (!err && layered) {
        // A layered document also needs a record for each layer. Each gets two tones: index 0
        // stays zero from the memset and index 1 is set to 1, with the colour taken from the first
        // colourway.
        std::vector<LayerRecord> layers(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) {
            LayerRecord &l = layers[size_t(i)];
            memset(&l, 0, sizeof l);
            l.tones = 2;
            if (i < first.count)
                l.r = first.entries[i].r, l.g = first.entries[i].g, l.b = first.entries[i].b;
            l.levels[1] = 1;
            l.values[1] = 1;
        }
        check(prru_write_tag(f, PRRU_TAG_LAYERS, layers.data(), n));
        std::vector<uint8_t> combos(size_t(n) * size_t(n), 0);
        if (!err)
            check(prru_write_tag(f, PRRU_TAG_COMBINATIONS, combos.data(), 1));
    }
    // Writes every colourway of the design, not just the first one that gave the palette.
    if (!err)
        check(prru_write_tag(f, PRRU_TAG_COLORWAYS, d.colourways, d.colourway_count));
    // One row serves all 50 lines. Each entry gets 16 pixels: 0-15 hold entry 0, 16-31 entry 1,
    // and so on up to n - 1.
    std::vector<uint32_t> row(size_t(16 * n));
    for (int x = 0; x < 16 * n; x++)
        row[size_t(x)] = uint32_t(x / 16);
    for (int y = 0; y < 50 && !err; y++)
        check(prru_write_line(f, row.data()));
    // The container replaces the target only when complete; a failed one is removed.
    if (prru_close(f) != 0 && !err)
        err = errno ? errno : EIO;
    return err;
}

// Cancelling the file dialog also returns 1, so a caller cannot tell it from a failed write; the
// failure has already been shown in the error box.
int cw_export_document()
{
    char path[UFX_PATH_SIZE];
    cw_export_name(cur_doc.path, path, sizeof path);
    if (!UFX_SaveFileDialog(msg_text(339), path, nullptr, nullptr, main_prefs + MP_SAVE_DIALOG, file_design_types()))
        return 1;
    int err = cw_export_write(path);
    if (err) {
        errno = err;
        file_error_box(nullptr);
        return 1;
    }
    return 0;
}
