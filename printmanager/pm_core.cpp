// The printer manager's settings record, page layout, field rules, queue lines and job records.
#include "printmanager/printmgr.h"

#include "libs/base/bytes.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys_text.h"
#include "platform/ufx/ufx.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- settings ----------------------------------------------------------------------

void prefs_defaults(PrintDialogPrefs *p)
{
    // Fields not set below stay zero: flags off, printer index 0, no open folder.
    memset(p, 0, sizeof *p);
    p->version = PREFS_VERSION;
    p->win_x = 300;
    p->win_y = 300;
    p->win_w = 700;
    p->win_h = 389;
    p->tile_gap_x = 2;
    p->tile_gap_y = 2;
    p->chip_w = 20;
    p->chip_h = 15;
    p->copies = 1;
    copy_text(p->caption, sizeof p->caption, PRT_DEFAULT_CAPTION);
    p->opt_show_printer = 1;
}

// Reads the little-endian record by fixed offsets. A missing or short record, or one of another
// version, gives the defaults as a whole, never a mix; bytes past PREFS_SIZE are ignored.
void prefs_read(const uint8_t *d, size_t n, PrintDialogPrefs *out)
{
    memset(out, 0, sizeof *out);
    if (!d || n < PREFS_SIZE || get_i16le(d) != PREFS_VERSION) {
        prefs_defaults(out);
        return;
    }
    out->version = get_i16le(d);
    // The order is the stored order, from offset 2 on, and must match the list in prefs_write; the
    // flags from offset 121 follow the same rule.
    int16_t *words[] = {&out->win_x, &out->win_y, &out->win_w, &out->win_h, &out->tile_gap_x,
                        &out->tile_gap_y, &out->chip_w, &out->chip_h};
    for (int i = 0; i < 8; i++)
        *words[i] = get_i16le(d + 2 + 2 * i);
    out->copies = d[18] < 1 ? 1 : d[18];
    // The record has no room for the typed width and height, which live in PmLayout, so a stored
    // custom mode falls back to the image's own size.
    out->size_mode = d[19] == SIZE_CUSTOM ? uint8_t(SIZE_OWN) : d[19];
    out->printer_index = d[20];
    memcpy(out->caption, d + 21, PREFS_CAPTION_SIZE);
    out->caption[PREFS_CAPTION_SIZE - 1] = 0;
    uint8_t *flags[] = {&out->chips_on, &out->chips_inside, &out->caption_on, &out->chip_labels,
                        &out->opt_job_end_beep, &out->opt_show_printer, &out->opt_popup_39, &out->raster_preview};
    for (int i = 0; i < 8; i++)
        *flags[i] = d[121 + i];
    memcpy(out->open_folder, d + 129, PREFS_FOLDER_SIZE);
    out->open_folder[PREFS_FOLDER_SIZE - 1] = 0;
    // Sizes typed long ago or written by hand stay within what the layout can use.
    if (out->size_mode > SIZE_FIT)
        out->size_mode = SIZE_OWN;
    // A job record keeps gaps and chip sizes in one byte each, so a larger value would wrap in
    // printmgr_fill_record.
    out->tile_gap_x = int16_t(std::clamp<int>(out->tile_gap_x, 0, 255));
    out->tile_gap_y = int16_t(std::clamp<int>(out->tile_gap_y, 0, 255));
    out->chip_w = int16_t(std::clamp<int>(out->chip_w, 0, 255));
    out->chip_h = int16_t(std::clamp<int>(out->chip_h, 0, 255));
}

void prefs_write(const PrintDialogPrefs *in, uint8_t out[PREFS_SIZE])
{
    // Clearing first gives the bytes that no field covers a fixed value.
    memset(out, 0, PREFS_SIZE);
    put_u16le(out, uint16_t(in->version));
    const int16_t words[] = {in->win_x, in->win_y, in->win_w, in->win_h, in->tile_gap_x,
                             in->tile_gap_y, in->chip_w, in->chip_h};
    for (int i = 0; i < 8; i++)
        put_u16le(out + 2 + 2 * i, uint16_t(words[i]));
    out[18] = in->copies;
    out[19] = in->size_mode;
    out[20] = in->printer_index;
    put_text(out + 21, PREFS_CAPTION_SIZE, in->caption);
    const uint8_t flags[] = {in->chips_on, in->chips_inside, in->caption_on, in->chip_labels,
                             in->opt_job_end_beep, in->opt_show_printer, in->opt_popup_39, in->raster_preview};
    memcpy(out + 121, flags, 8);
    put_text(out + 129, PREFS_FOLDER_SIZE, in->open_folder);
}

std::string prefs_path()
{
    return std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte/PrintDialogPrefs";
}

// ---- layout ----------------------------------------------------------------------------

namespace {

// Scale and centre the paper in the area.
void place_page(PmGeometry *g, int wp, int hp)
{
    // s is paper units per window pixel; the larger ratio is taken so that both sides fit. Paper
    // 210 x 297 in an area of 420 x 297 gives max(0.5, 1) = 1, so the page is 210 x 297 and starts
    // at x = 105.
    double s = std::max(double(g->pw) / wp, double(g->ph) / hp);
    g->page_w = std::max(1, int(g->pw / s));
    g->page_h = std::max(1, int(g->ph / s));
    g->page_x = (wp - g->page_w) / 2;
    g->page_y = (hp - g->page_h) / 2;
}

} // namespace

// Works out the preview in steps that build on each other: paper, space taken by gaps and chips,
// print size by mode, tile size, clipping, then the scale to pixels. Without paper or window area
// it stops before showing anything; without a usable image only the empty page is placed.
void printmgr_layout(const PrintDialogPrefs &p, const PmImageInfo &img, const PmLayout &l, int dpi, int wp, int hp,
                     PmGeometry *g)
{
    *g = PmGeometry{};
    if (l.paper_w <= 0 || wp <= 0 || hp <= 0)
        return;
    g->hidden = false;
    g->pw = l.paper_w;
    // A paper height of 0 or less means a roll. It gets the proportions of 210 x 297 for now,
    // which stand if there is no image and are replaced once the tile height is known.
    g->ph = l.paper_h > 0 ? l.paper_h : l.paper_w * 297 / 210;
    bool roll = l.paper_h <= 0;
    place_page(g, wp, hp);
    if (!img.loaded || img.width <= 0 || img.height <= 0)
        return;
    g->image = true;
    int across = std::clamp(l.across, 1, PM_MAX_TILES), down = std::clamp(l.down, 1, PM_MAX_TILES);
    // Chips inside the tile take no room of their own; otherwise each tile gets a strip of chip_w
    // beside it.
    g->cs = p.chips_inside ? 0 : (p.chips_on ? p.chip_w : 0);
    g->ch = p.caption_on ? 4 : 0;
    // Gaps lie between tiles, but every tile has its chip strip: three across with gap 2 and chips
    // of 20 take 2 * 2 + 20 * 3 = 64.
    int ew = p.tile_gap_x * (across - 1) + g->cs * across;
    int eh = p.tile_gap_y * (down - 1) + g->ch * down;
    switch (p.size_mode) {
    case SIZE_FIT: {
        int width = g->pw;
        // A roll has no height to fit into, so the image's height at full paper width is used: 600
        // wide with a 2000 x 1000 image gives 300, which the rows then share.
        int height = roll ? int(int64_t(g->pw) * img.height / img.width) : g->ph;
        int avail_w = (width - ew) / across, avail_h = (height - eh) / down;
        float f = std::min(float(avail_h) / float(img.height), float(avail_w) / float(img.width));
        // Gaps and chips can exceed the paper, which makes the available size negative; the print
        // then shrinks to nothing.
        if (f < 0)
            f = 0;
        g->print_w = int(f * float(img.width));
        g->print_h = int(float(img.height) * f);
        break;
    }
    case SIZE_CUSTOM:
        g->print_w = std::max(0, l.custom_w);
        g->print_h = std::max(0, l.custom_h);
        break;
    default: {
        // Pixels per millimetre, from the image, else the given dpi, else 300 dpi. At 300 dpi r is
        // about 11.81, so 1200 pixels give 101.6 + 0.5, cut to 102 mm.
        double r = img.res > 0 ? img.res : (dpi > 0 ? dpi : 300) / 25.4;
        // A resolution read from a file can be tiny: sizes stop at a kilometre, which keeps
        // the page arithmetic in range.
        auto mm = [r](int pixels) { return int(std::min(pixels / r + 0.5, 1048576.0)); };
        g->print_w = mm(img.width);
        g->print_h = mm(img.height);
        break;
    }
    }
    g->tile_w = g->print_w;
    g->tile_h = g->print_h;
    // A tile area counts only when both sides are set. It changes the tile, not the print size, so
    // the two may differ from here on.
    if (l.area_w > 0 && l.area_h > 0) {
        g->tile_w = l.area_w;
        g->tile_h = l.area_h;
    }
    // The paper limits the tiles, not the gaps: on 210 wide, three tiles of 60 with 64 of extras
    // need 244, so each is cut to (210 - 64) / 3 = 48.
    if (g->pw < g->tile_w * across + ew) {
        g->tile_w = std::max(0, (g->pw - ew) / across);
        g->clip_x = true;
    }
    if (roll) {
        // A roll becomes as long as its rows need, so the height test below finds nothing to clip.
        // The page is placed again because its proportions changed, and this must precede the
        // scales that use its size.
        g->ph = std::max(1, g->tile_h * down + eh);
        place_page(g, wp, hp);
    }
    if (g->ph < g->tile_h * down + eh) {
        g->tile_h = std::max(0, (g->ph - eh) / down);
        g->clip_y = true;
    }
    // The scales come from the page size already cut to whole pixels, so the pitches match the
    // page as placed.
    g->sx = double(g->page_w) / g->pw;
    g->sy = double(g->page_h) / g->ph;
    g->pitch_x = int((g->tile_w + g->cs + p.tile_gap_x) * g->sx);
    g->pitch_y = int((g->tile_h + g->ch + p.tile_gap_y) * g->sy);
}

// Returns 0 with out filled, or 1 with out reset. Texts and colours are copied into out, so
// nothing in it points into the file's handle, which is closed on each path after a successful
// open.
int printmgr_read_image_info(const char *path, PmImageInfo *out)
{
    *out = PmImageInfo{};
    if (!path || !*path)
        return 1;
    UfxHandle h = UFX_Open(path, "i");
    if (!h)
        return 1;
    const UfxImageInfo *in = h->info;
    if (in->width <= 0 || in->height <= 0) {
        UFX_Close(h);
        return 1;
    }
    out->width = in->width;
    out->height = in->height;
    // 0 stands for an unknown resolution; printmgr_layout then falls back to the dpi it is given.
    out->res = in->x_res > 0 && in->x_res < 1e6 ? in->x_res : 0;
    // Layers take precedence over the palette, both for the count and for the colours.
    int count = in->layer_count > 0 ? in->layer_count : std::max(0, in->colors);
    out->chip_colours = std::min<int>(PM_MAX_CHIPS, count);
    for (int i = 0; i < out->chip_colours; i++) {
        // Stays black when there are neither layers nor a palette to read. A palette entry is four
        // bytes, with the colour in the last three.
        uint32_t c = 0;
        if (in->layer_count > 0 && in->layers)
            c = uint32_t(in->layers[i].r) << 16 | uint32_t(in->layers[i].g) << 8 | in->layers[i].b;
        else if (in->palette)
            c = uint32_t(in->palette[i * 4 + 1]) << 16 | uint32_t(in->palette[i * 4 + 2]) << 8 | in->palette[i * 4 + 3];
        out->chips.push_back(c);
    }
    if (out->res > 0) {
        out->step_x_mm = int(in->step_x / out->res + 0.5);
        out->step_y_mm = int(in->step_y / out->res + 0.5);
    }
    // The repeat needs a known resolution, as its size is divided by it, and is dropped when there
    // is a vertical step.
    out->repeat = (in->repeat_mode != 0 || in->repeat_width > 0) && in->step_y == 0 && out->res > 0;
    if (out->repeat) {
        // 32767 is the most the job record's 16-bit tile area can hold.
        out->area_w_mm = int(std::clamp(in->repeat_width / out->res + 0.5, 0.0, 32767.0));
        out->area_h_mm = int(std::clamp(in->repeat_height / out->res + 0.5, 0.0, 32767.0));
    }
    int ways = in->colorways ? std::clamp(in->colorway_count, 0, 255) : 0;
    for (int k = 0; k < ways; k++)
        out->colourways.emplace_back(in->colorways[k].name, strnlen(in->colorways[k].name, 255));
    out->loaded = true;
    UFX_Close(h);
    return 0;
}

void printmgr_tiles_chosen(PmLayout *l, int across, int down, int colourways)
{
    l->across = std::clamp(across, 1, PM_MAX_TILES);
    l->down = std::clamp(down, 1, PM_MAX_TILES);
    int tiles = l->across * l->down;
    // Tiles get colourways 1, 2, 3 and so on in index order. Tiles beyond the number of colourways
    // keep their entry: 3 x 2 tiles with 4 colourways set entries 0-3 and leave 4 and 5.
    if (colourways > 0) {
        for (int i = 0; i < std::min(tiles, colourways) && i < PM_TILE_TABLE; i++)
            l->tile_cw[i] = uint8_t(std::min(i + 1, 255));
    } else {
        for (int i = 0; i < tiles; i++)
            l->tile_cw[i] = 1;
    }
}

// Gives the tile's new table value, 1 for an empty tile and 0 for a filled one, or a negative code
// when a plain toggle does not apply. The colourway test comes before the single-tile test, so a
// lone tile with several colourways gives -2, not -1.
int printmgr_tile_click(const PmLayout &l, int index, int colourways)
{
    if (index < 0 || index >= l.across * l.down || index >= PM_TILE_TABLE)
        return -1;
    if (colourways >= 2)
        return -2;
    if (l.across == 1 && l.down == 1)
        return -1;
    return l.tile_cw[index] ? 0 : 1;
}

// ---- fields -------------------------------------------------------------------------------

void printmgr_pair(int value, int *self, int *other)
{
    *self = value;
    // Zero clears both fields, while another value fills the partner only if it was empty: 50
    // beside 0 gives 50 and 50, and a later 80 leaves the partner at 50.
    if (value == 0)
        *other = 0;
    else if (*other == 0)
        *other = value;
}

int printmgr_aspect(int value, int from, int to)
{
    if (from <= 0 || to <= 0)
        return 0;
    // The product is taken in 64 bits and the result cut, not rounded: 100 with a ratio of 400 to
    // 300 gives 75.
    return int(int64_t(value) * to / from);
}

int printmgr_field_number(const char *text, int lo, int hi)
{
    if (!text)
        return std::clamp(0, lo, hi);
    while (*text == ' ')
        text++;
    char *end = nullptr;
    // Text after the digits is ignored, so "12mm" reads as 12. A number too long for strtol comes
    // back as the largest or smallest long, which the clamp turns into hi or lo.
    long v = strtol(text, &end, 10);
    if (end == text)
        v = 0;
    // No digits count as 0, which is still moved into the range: an empty field limited to 1-99
    // gives 1.
    return int(std::clamp<long>(v, lo, hi));
}

// ---- queue --------------------------------------------------------------------------------

PmButtons printmgr_buttons(const PrintJobRecord *job, bool image_loaded, int profiles)
{
    // Printing depends on the image and a profile, not on the queue; the other three stay off
    // while no job is given.
    PmButtons b{};
    b.print = image_loaded && profiles > 0;
    if (job) {
        b.hold = job_can_hold(job);
        b.release = job_can_release(job);
        b.del = true;
    }
    return b;
}

std::string printmgr_queue_text(const PrintJobRecord &j, bool show_printer, const char *held, const char *waiting)
{
    std::string t = job_display_name(&j);
    char buf[200];
    if (j.page_count > 0) {
        // Pages and copies are counted from 0 in the record and shown from 1.
        snprintf(buf, sizeof buf, " #%d", j.current_page + 1);
        t += buf;
    }
    if (j.copies > 1) {
        snprintf(buf, sizeof buf, " (%d/%d)", j.current_copy + 1, j.copies);
        t += buf;
    }
    // The record's texts are fixed fields that may be full with no ending zero, so their length is
    // bounded.
    if (show_printer)
        t += " on " + std::string(j.printer, strnlen(j.printer, sizeof j.printer));
    t += " - ";
    // The job's own status text wins over its state; without one, any state but held reads as
    // waiting.
    if (j.status[0])
        t.append(j.status, strnlen(j.status, sizeof j.status));
    else
        t += j.state == JOB_HELD ? held : waiting;
    return t;
}

uint32_t printmgr_queue_colour(int state)
{
    if (state == JOB_WAITING || state == JOB_RETRY)
        return 0xFFFF00;
    if (state == JOB_SKIPPED || state == JOB_ERROR)
        return 0xFF0000;
    return 0xFFFFFF;
}

// Adds one host's records after the first `have` entries and returns the new count, so calls for
// several slots chain into one table. A cut record at the end is ignored, an unreadable one is
// skipped, and a full table ends the loop.
int printmgr_append_jobs(const uint8_t *data, size_t n, int slot, PrintJobRecord *table, int have, int room)
{
    for (size_t at = 0; at + JOB_RECORD_SIZE <= n && have < room; at += JOB_RECORD_SIZE) {
        PrintJobRecord r;
        if (job_record_read(data + at, JOB_RECORD_SIZE, &r) != 1)
            continue;
        // The key is later used as a C string, so it must end within its field.
        r.key[sizeof r.key - 1] = 0;
        // Two hosts may hand out the same key, so the slot is part of a job's identity.
        r.host_slot = uint8_t(slot);
        table[have++] = r;
    }
    return have;
}

// ---- job records ----------------------------------------------------------------------------

void printmgr_identity(PmIdentity *id)
{
    memset(id, 0, sizeof *id);
    net_host_name(id->host);
    id->host[sizeof id->host - 1] = 0;
    net_local_address(id->address);
    copy_text(id->user, sizeof id->user, sys_user_name());
}

// Turns the settings, printer, image and layout into a job record. Returns 0, or -1 when the image
// path is missing or a path is too long; the record is then only cleared.
int printmgr_fill_record(const PrintDialogPrefs &p, const PrinterRecord &printer, const PmImageInfo &img,
                         const PmLayout &l, const char *image_path, const char *output_file, const PmIdentity &id,
                         const char *raster_host, PrintJobRecord *r)
{
    job_record_clear(r);
    if (!image_path || !*image_path)
        return -1;
    // A path cut to its field would name another file.
    if (strlen(image_path) >= sizeof r->image_path || (output_file && strlen(output_file) >= sizeof r->output_file))
        return -1;
    // The path names the file as the disk does; the job's name is the suite's text.
    job_set_origin(r, id.host, sys_path_name_text(image_path, SYS_NAME_WHOLE).c_str());
    copy_text(r->raster_host, sizeof r->raster_host, raster_host);
    copy_text(r->user, sizeof r->user, id.user);
    copy_text(r->image_path, sizeof r->image_path, image_path);
    // The output file is stored only for a printer that writes to a file here, though its length
    // is checked for any printer.
    if (printer.kind == CONN_FILE && output_file)
        copy_text(r->output_file, sizeof r->output_file, output_file);
    copy_text(r->printer, sizeof r->printer, printer.name);
    r->paper_index = printer.paper_index;
    copy_text(r->driver, sizeof r->driver, printer.driver);
    copy_text(r->model, sizeof r->model, printer.model);
    copy_text(r->profile, sizeof r->profile, printer.profile);
    int dpi = printer.dpi;
    // A printer without a dpi takes the image's: 11.811 pixels per mm * 25.4 + 0.5 gives 300. With
    // the resolution unknown too, the result is 0.
    if (dpi == 0)
        dpi = int(std::min(img.res * 25.4 + 0.5, 65535.0));
    r->dpi = uint16_t(dpi);
    r->copies = p.copies < 1 ? 1 : p.copies;
    int across = std::clamp(l.across, 1, PM_MAX_TILES), down = std::clamp(l.down, 1, PM_MAX_TILES);
    r->tiles_across = uint8_t(across);
    r->tiles_down = uint8_t(down);
    // Gaps mean nothing for a single tile, so they stay as job_record_clear left them.
    if (across > 1 || down > 1) {
        r->tile_hspace = uint8_t(p.tile_gap_x);
        r->tile_vspace = uint8_t(p.tile_gap_y);
    }
    if (p.chips_on) {
        r->chip_width = uint8_t(p.chip_w);
        r->chip_height = uint8_t(p.chip_h);
        r->chip_over_tile = p.chips_inside;
        r->chip_text = p.chip_labels;
    }
    // Only the tiles in use are copied, and never more than the record's table holds.
    memcpy(r->tile_colourway, l.tile_cw, std::min<size_t>(size_t(across * down), sizeof r->tile_colourway));
    if (p.caption_on)
        copy_text(r->caption, sizeof r->caption, p.caption);
    r->paper_width = uint16_t(std::clamp(l.last_pw, 0, 65535));
    r->paper_height = uint16_t(std::clamp(l.last_ph, 0, 65535));
    if (p.size_mode == SIZE_CUSTOM) {
        r->size_width = int16_t(std::clamp(l.custom_w, 0, 32767));
        r->size_height = int16_t(std::clamp(l.custom_h, 0, 32767));
    } else {
        // For the other modes the width is 0 and the height field carries the mode number instead
        // of a length.
        r->size_width = 0;
        r->size_height = p.size_mode;
    }
    // 0 here means no tile area was set, as in printmgr_layout.
    r->tile_area_width = int16_t(std::clamp(l.area_w, 0, 32767));
    r->tile_area_height = int16_t(std::clamp(l.area_h, 0, 32767));
    return 0;
}
