// The Screens tool's exports of the colour selection: a two-colour mask, a 256-level grey
// image of the densities, or a two-colour raster screened through the current halftone
// screen. The image library renames a written file into place only when every row was
// written, so a cancelled or failed export leaves no file and an older one intact.
#include "varonte/printing/ui/sep.h"
#include "libs/base/msg.h"
#include "libs/base/prru_records.h"
#include "libs/colour/screen.h"
#include "platform/ufx/ufx.h"
#include "platform/ufx/ufx_dialog.h"
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/document/line.h"
#include "varonte/document/seg.h"
#include "varonte/shell/status.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

// Writes the open design to an image file as a mask, a grey image or a screened raster. Each
// export opens the file, fills its header and palette, turns the per-colour selection state into a
// lookup table, and sends the design's rows through it. Failures after the open end in finish,
// which closes the file and shows the error once; a cancelled export takes the same path but shows
// nothing. The selection vectors, sep_curve_state and current_screen are only read here, so they
// must be up to date before an export starts.
std::vector<uint8_t> sep_screen_tone;
int sep_curve_state;

namespace {

// Closes the file if a scope is left without finish, for example by an exception from a vector.
// finish clears h, which prevents a second close.
struct Closer {
    UfxHandle h = nullptr;
    ~Closer()
    {
        if (h)
            UFX_Close(h);
    }
};

int ufx_error()
{
    // Never returns 0, even when neither the library nor errno holds a code, so callers can use
    // the result as their failure flag.
    int e = UFX_GetError();
    return e ? e : errno ? errno : UFX_ERR_WRITE;
}

void report(int err)
{
    if (err == UFX_ERR_SILENT)
        return;
    errno = err;
    file_error_box(nullptr);
}

// Header fields of the design shared by the mask and grey forms.
void design_header(UfxImageInfo &in, int format, int option)
{
    const Document &d = cur_doc;
    in.format_id = format;
    in.format_option = option;
    in.width = d.width;
    in.height = d.height;
    if (d.repeat_mode) {
        in.repeat_width = d.repeat_width;
        in.repeat_height = d.repeat_height;
        in.step_x = d.step_x;
        in.step_y = d.step_y;
        in.repeat_mode = d.repeat_mode;
    }
    in.x_res = in.y_res = d.x_res;
}

bool set_palette(UfxImageInfo &in, int count)
{
    in.colors = count;
    in.palette = static_cast<uint8_t *>(UFX_Alloc(size_t(count) * 4));
    if (!in.palette)
        return false;
    for (int i = 0; i < count; i++) {
        // Index 0 is white in both palettes. With two colours index 1 is black; with 256 the index
        // is the density, so 200 becomes grey 55 and 255 becomes black.
        uint8_t g = count == 2 ? uint8_t(i ? 0 : 255) : uint8_t(255 - i);
        uint8_t e[4] = {uint8_t(count == 2 && i == 0 ? 255 : 0), g, g, g};
        memcpy(in.palette + 4 * i, e, 4);
    }
    return true;
}

// Rows of the design through a per-colour table into index lines.
int write_rows(UfxHandle h, const std::vector<uint16_t> &table)
{
    const Document &d = cur_doc;
    std::vector<uint32_t> row(size_t(std::max(d.width, 1)));
    std::vector<uint16_t> out(row.size());
    // Covers the bits below the top index bit: 8 index bits give 127. It is applied only when
    // marker_variant is set, so that the top bit does not disturb the colour lookup.
    const uint32_t mask = d.index_bits ? (1u << (d.index_bits - 1)) - 1 : 0xFFFFFFFFu;
    ui_progress(msg_text(563), d.height);
    int err = 0;
    for (int y = 0; y < d.height && !err; y++) {
        line_get(row.data(), y, 0, d.width);
        for (int x = 0; x < d.width; x++) {
            uint32_t i = d.marker_variant ? row[size_t(x)] & mask : row[size_t(x)];
            // Colours beyond the table come out as index 0, which is white.
            out[size_t(x)] = i < table.size() ? table[i] : 0;
        }
        if (UFX_WriteIndexLine(h, out.data()) != 0)
            err = ufx_error();
        else if (ui_progress_step(y))
            err = UFX_ERR_SILENT;
    }
    ui_progress_end();
    return err;
}

int finish(Closer &file, int err)
{
    // Closing can fail too, so its result counts when no earlier error exists; an earlier error is
    // kept. The file is already closed when the error box appears.
    int rc = UFX_Close(file.h);
    file.h = nullptr;
    if (!err && rc != 0)
        err = ufx_error();
    if (err)
        report(err);
    return err;
}

int open_for(const char *path, Closer *file)
{
    file->h = path ? UFX_Open(path, "w") : nullptr;
    if (!file->h) {
        int err = ufx_error();
        report(err);
        return err;
    }
    return 0;
}

int write_info(Closer &file, bool warn)
{
    if (UFX_WriteInfo(file.h) == 0)
        return 0;
    // The code is fetched before the alert and the close, which could replace it. It is not 0, so
    // finish returns a failure and the caller stops.
    int err = ufx_error();
    if (warn && err == UFX_ERR_WRITE) {
        std::string text = std::string(msg_text(247)) + "\n" + msg_text(250);
        alert_box('i', text.c_str(), msg_text(52), nullptr);
    }
    return finish(file, err);
}

} // namespace

int sep_export_mask(const char *path, int format, int option)
{
    Closer file;
    if (int err = open_for(path, &file))
        return err;
    UfxImageInfo &in = *file.h->info;
    design_header(in, format, option);
    if (!set_palette(in, 2))
        return finish(file, ENOMEM);
    if (int err = write_info(file, true))
        return err;
    std::vector<uint16_t> table(size_t(sep_colours), 0);
    for (int i = 0; i < sep_colours; i++)
        table[size_t(i)] = sep_selected[size_t(i)] ? 1 : 0;
    return finish(file, write_rows(file.h, table));
}

int sep_export_grey(const char *path, int format, int option)
{
    Closer file;
    if (int err = open_for(path, &file))
        return err;
    UfxImageInfo &in = *file.h->info;
    design_header(in, format, option);
    if (!set_palette(in, 256))
        return finish(file, ENOMEM);
    if (int err = write_info(file, true))
        return err;
    // Starts at density 0, so colours that are unselected or have no item stay white.
    std::vector<uint16_t> table(size_t(sep_colours), 0);
    const ScreenRecord *s = current_screen;
    for (size_t k = 0; k < sep_items.size(); k++) {
        int i = sep_items[k].index;
        if (i < 0 || i >= sep_colours || !sep_selected[size_t(i)])
            continue;
        int d = k < sep_density.size() ? sep_density[k] : sep_items[k].value;
        // With the tone curve applied, the density is replaced by the level table's entry for the
        // nearest tone of the screen.
        if (sep_curve_state == 2 && s)
            d = s->level_table[sep_nearest_tone(s, d)];
        table[size_t(i)] = uint16_t(d);
    }
    return finish(file, write_rows(file.h, table));
}

int sep_export_screened(const char *path, int format, int option)
{
    const Document &d = cur_doc;
    const ScreenRecord *s = current_screen;
    Closer file;
    if (int err = open_for(path, &file))
        return err;
    std::vector<uint8_t> tone(size_t(sep_colours), 255);
    for (size_t i = 0; i < tone.size() && i < sep_screen_tone.size(); i++)
        tone[i] = sep_screen_tone[i];
    if (sep_curve_state == 2 && s) {
        uint8_t nearest[256];
        sep_nearest_tone_table(s, nearest);
        // Tones run opposite to densities, so the value is inverted for the lookup and back again
        // afterwards: tone 55 is looked up as density 200.
        for (uint8_t &t : tone)
            t = uint8_t(255 - s->level_table[nearest[255 - t]]);
    }
    ScreenGeometry g = {};
    g.resolution_x = g.resolution_y = d.x_res;
    g.width = uint32_t(std::max(d.width, 0));
    g.height = uint32_t(std::max(d.height, 0));
    g.offset_x = d.step_x;
    g.offset_y = d.step_y;
    g.length_x = d.repeat_width;
    g.length_y = d.repeat_height;
    g.bits = 32; // tone bytes, one a pixel
    ScreenContext *c = s ? screen_open(s, &g, nullptr, d.repeat_mode ? SCREEN_OPEN_FIT : 0) : nullptr;
    // A missing screen, a failed screen_open and an empty size all end as EINVAL.
    if (!c || g.width == 0 || g.height == 0) {
        if (c)
            screen_close(c);
        return finish(file, EINVAL);
    }
    UfxImageInfo &in = *file.h->info;
    in.format_id = format;
    in.format_option = option;
    // Header and output line use g as it stands after screen_open, not cur_doc, so the declared
    // size matches the lines written below.
    in.width = int32_t(g.width);
    in.height = int32_t(g.height);
    in.x_res = g.resolution_x;
    in.y_res = g.resolution_y;
    if (d.repeat_mode) {
        in.repeat_width = g.length_x;
        in.repeat_height = g.length_y;
        in.step_x = g.offset_x;
        in.step_y = g.offset_y;
        in.repeat_mode = d.repeat_mode;
    }
    int err = set_palette(in, 2) ? 0 : ENOMEM;
    // Errors are carried in err instead of returned, because nothing but the screen_close at the
    // end releases c.
    if (!err && UFX_WriteInfo(file.h) != 0)
        err = ufx_error();
    std::vector<uint32_t> row(size_t(std::max(d.width, 1))), tones(row.size());
    std::vector<uint16_t> out(g.width);
    const uint32_t mask = d.index_bits ? (1u << (d.index_bits - 1)) - 1 : 0xFFFFFFFFu;
    // Fixed before the loop, since a cancel or write error changes err while the progress display
    // still has to be ended.
    const bool progress = !err;
    if (progress)
        ui_progress(msg_text(563), int(g.height));
    for (uint32_t y = 0; y < g.height && !err; y++) {
        int src = 0;
        // The tones are rebuilt only when screen_row reports a new source row, and otherwise
        // reused for the next output line. Row 0 is forced because tones holds nothing yet.
        if (screen_row(c, int(y), &src) || y == 0) {
            line_get(row.data(), std::clamp(src, 0, d.height - 1), 0, d.width);
            for (size_t x = 0; x < row.size(); x++) {
                uint32_t i = d.marker_variant ? row[x] & mask : row[x];
                tones[x] = i < tone.size() ? tone[i] : 255;
            }
        }
        // The buffer is shared by all lines, so clearing it keeps ink of the previous line out of
        // this one.
        std::fill(out.begin(), out.end(), uint16_t(0));
        screen_index_line(c, int(y), tones.data(), out.data(), d.width);
        if (UFX_WriteIndexLine(file.h, out.data()) != 0)
            err = ufx_error();
        else if (ui_progress_step(int(y)))
            err = UFX_ERR_SILENT;
    }
    if (progress)
        ui_progress_end();
    screen_close(c);
    return finish(file, err);
}

void sep_export_dialog(int grey, int screened)
{
    char path[PATH_MAX] = "";
    int format = 0, option = 0;
    ufx_set_owner(ui_state.main_window);
    if (!file_save_dialog(msg_text(559), path, sizeof path, &format, &option, nullptr, nullptr))
        return;
    // screened wins over grey when both are set. The results are dropped because the exports have
    // already shown their errors.
    if (screened)
        sep_export_screened(path, format, option);
    else if (grey)
        sep_export_grey(path, format, option);
    else
        sep_export_mask(path, format, option);
}
