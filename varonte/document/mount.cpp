/*
 * Builds one layered design out of several image files. A table of records, with slot 0 kept for
 * the base layer, is filled first; the composition then opens every file again, lines the images
 * up at their origins and, once nothing about the files or the size can refuse, replaces the open
 * design. After that it works row by row: file pixels become ink values per layer, ink values
 * become tones, and each distinct set of tones becomes a palette index stored in the raster.
 * Screens and contexts live in the table only while a composition runs.
 */
#include "varonte/document/mount.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/colour/convert.h"
#include "libs/colour/screen.h"
#include "libs/colour/screen_file.h"
#include "platform/ufx/ufx.h"
#include "varonte/colourtools/curve.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/file.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include <algorithm>
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

MountLayer mount_layers[MOUNT_MAX];
int mount_count;
int mount_common_resolution = 1;
int mount_random_dither;
int mount_colours_by_hand;
int mount_two_tone_table = 1;
int mount_failed_layer;

namespace {

// Bounds the pattern table of mount_compose: with 21 records it has 2^21 four-byte entries, 8 MiB,
// and each further record would double it.
enum { TWO_TONE_BELOW = 22 };

// Zero, negative, infinite, NaN or huge resolutions become 10, so the scale divisions in
// place_layers never divide by zero.
double usable_res(double r) { return r > 0 && std::isfinite(r) && r < 1e6 ? r : 10.0; }

// The weights add up to slightly more than 1, so that truncation still gives 255 for white and not
// 254.
int luma_of(int r, int g, int b) { return int(0.299001 * r + 0.586601 * g + 0.114401 * b); }

void identity_curve(uint8_t *curve)
{
    for (int i = 0; i < 256; i++)
        curve[i] = uint8_t(i);
}

// The open layer files of a composition, closed and their screens freed on every way out.
struct Files {
    UfxHandle h[MOUNT_MAX] = {};
    ~Files()
    {
        // Goes over the whole table, not just the records in use, because an early return may
        // leave any part of it opened.
        for (int i = 0; i < MOUNT_MAX; i++) {
            if (h[i])
                UFX_Close(h[i]);
            MountLayer &m = mount_layers[i];
            // The context was opened on the screen, so it is closed before the screen is freed.
            if (m.context)
                screen_close(m.context);
            if (m.screen)
                screen_free(m.screen);
            m.context = nullptr;
            m.screen = nullptr;
        }
    }
};

// The screen of a tone-set text naming a screen file, or null.
ScreenRecord *read_screen(const char *name)
{
    char path[PATH_MAX];
    if (!layer_tone_file_path(name, path, sizeof path))
        return nullptr;
    return screen_read(path);
}

// Geometry of the design: resolution, size and every record's placement.
// 0, or EFBIG when the design would exceed the size limits.
int place_layers(int count, double *res, int *width, int *height, int *left, int *up)
{
    // The target is the largest resolution of all files and screens, in either direction.
    double rmax = 0;
    for (int i = 1; i < count; i++) {
        MountLayer &m = mount_layers[i];
        rmax = std::max({rmax, m.x_res, m.y_res});
        if (m.screen)
            rmax = std::max({rmax, usable_res(m.screen->resolution_x), usable_res(m.screen->resolution_y)});
    }
    double l = 0, r = 0, u = 0, dn = 0;
    for (int i = 1; i < count; i++) {
        MountLayer &m = mount_layers[i];
        m.x_scale = m.y_scale = 1;
        m.rescaled = 0;
        // Resolutions are compared to two decimals: 10.001 and 10.004 count as equal and avoid a
        // needless resampling.
        if (mount_common_resolution && std::trunc(rmax * 100) != std::trunc(m.x_res * 100)) {
            m.x_scale = rmax / m.x_res;
            m.y_scale = rmax / m.y_res;
            m.rescaled = 1;
        }
        // The four extents are measured from the common origin. Widths 100 and 60 with origins 30
        // and 50 give l = 50 and r = 70, a design 120 wide, with the first layer at x0 = 20 and
        // the second at 0.
        u = std::max(u, std::trunc(m.origin_y * m.y_scale));
        dn = std::max(dn, std::trunc((double(m.height) - m.origin_y) * m.y_scale));
        l = std::max(l, std::trunc(m.origin_x * m.x_scale));
        r = std::max(r, std::trunc((double(m.width) - m.origin_x) * m.x_scale));
    }
    double w = l + r, h = u + dn;
    // Written as a negated test so that a NaN is refused too, and done on doubles, before any
    // conversion to int could overflow.
    if (!(w >= 1 && w <= double(DOC_MAX_WIDTH) && h >= 1 && h <= double(DOC_MAX_HEIGHT)))
        return EFBIG;
    for (int i = 1; i < count; i++) {
        MountLayer &m = mount_layers[i];
        if (m.rescaled) {
            // The whole can truncate to more than its parts: width 2 with origin 1 at scale 1.5
            // gives 3, while the extents give 1 + 1 = 2. The limit keeps the layer inside the
            // design.
            m.width = int32_t(std::min(std::trunc(m.width * m.x_scale), w));
            m.origin_x = int32_t(std::clamp(std::trunc(m.origin_x * m.x_scale), -w, w));
            m.height = int32_t(std::min(std::trunc(m.height * m.y_scale), h));
            m.origin_y = int32_t(std::clamp(std::trunc(m.origin_y * m.y_scale), -h, h));
        }
        m.x0 = int32_t(l) - m.origin_x;
        m.x1 = m.x0 + m.width - 1;
        m.y0 = int32_t(u) - m.origin_y;
        m.y1 = m.y0 + m.height - 1;
    }
    *res = rmax;
    *width = int(w);
    *height = int(h);
    *left = int(l);
    *up = int(u);
    return 0;
}

// One design row of every layer: ink values, noise, knock-out, screen.
struct Composer {
    int n = 0, width = 0;
    std::vector<uint8_t> ink[MOUNT_MAX];        // palette files: ink value per entry
    std::vector<uint8_t> rows;                  // n rows of width values
    std::vector<uint8_t> rgb;                   // one file row
    std::vector<uint32_t> idx;
    uint8_t *row(int i) { return rows.data() + size_t(i) * size_t(width); }

    // Fills row i for design row y; 0 done, -1 when the file cannot be read. Call it for rising i
    // within one y: knock-out erases rows of lower layers, which must already be filled.
    int layer_row(Files &f, int i, int y)
    {
        MountLayer &m = mount_layers[i];
        uint8_t *out = row(i);
        // Pixels the layer does not reach stay without ink.
        memset(out, 0, size_t(width));
        if (y < m.y0 || y > m.y1)
            return 0;
        const UfxImageInfo &in = *f.h[i]->info;
        // Nearest row, no interpolation: at scale 2, design rows 0 and 1 both read file row 0. The
        // limit catches rounding past the last row.
        int src_y = std::min(int((y - m.y0) / m.y_scale), in.height - 1);
        bool palette = in.colors > 0;
        if (palette) {
            idx.resize(size_t(in.width));
            if (UFX_ReadIndexLine(f.h[i], src_y, idx.data()) != 0)
                return -1;
        } else {
            rgb.resize(size_t(in.width) * 3);
            if (UFX_ReadRGBLine(f.h[i], src_y, rgb.data()) != 0)
                return -1;
        }
        // Clips the layer to the design, so that x0 + k stays a valid column.
        int first = std::max(0, -m.x0), last = std::min(m.width, width - m.x0);
        const std::vector<uint8_t> &table = ink[i];
        for (int k = first; k < last; k++) {
            int sx = m.rescaled ? std::min(int(k / m.x_scale), in.width - 1) : std::min(k, in.width - 1);
            uint8_t v;
            if (palette) {
                uint32_t e = idx[size_t(sx)];
                // A pixel index beyond the palette counts as no ink.
                v = e < table.size() ? table[e] : 0;
            } else {
                const uint8_t *p = &rgb[size_t(sx) * 3];
                v = m.curve[luma_of(p[0], p[1], p[2])];
            }
            out[m.x0 + k] = v;
        }
        // Noise 1 shifts a value by -4 to 3 for a non-negative random number. Blank pixels are
        // left out, or the ground would be speckled.
        if (m.noise > 0) {
            int span = 8 * m.noise, half = 4 * m.noise;
            for (int x = 0; x < width; x++)
                if (out[x])
                    out[x] = uint8_t(std::clamp(int(out[x]) + sys_random() % span - half, 0, 255));
        }
        // Runs before this layer's own screening, so ink that the screen then drops has still
        // cleared the layers below.
        if (m.knock_out)
            for (int x = 0; x < width; x++)
                if (out[x])
                    for (int j = 1; j < i; j++)
                        row(j)[x] = 0;
        // The threshold is taken at design coordinates, so the screen does not shift with the
        // layer's placement.
        if (m.context)
            for (int x = 0; x < width; x++)
                out[x] = out[x] > screen_threshold(m.context, x, y) ? 255 : 0;
        return 0;
    }
};

// Colour of a bit pattern: the base colour multiplied by every inked layer's colour.
uint32_t two_tone_colour(const uint8_t *tones, int n)
{
    const LayerRecord *l = cur_doc.layers;
    int c[3] = {l[0].r, l[0].g, l[0].b};
    for (int i = 1; i < n; i++)
        if (tones[i]) {
            c[0] = (c[0] * l[i].r) >> 8;
            c[1] = (c[1] * l[i].g) >> 8;
            c[2] = (c[2] * l[i].b) >> 8;
        }
    return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]);
}

} // namespace

int mount_read_layer_info(int i)
{
    if (i < 0 || i >= MOUNT_MAX)
        return 1;
    MountLayer &m = mount_layers[i];
    if (i == 0) {
        m.state = MOUNT_READ;
        return 0;
    }
    // Set before the open, so a file that fails keeps this state and an empty tones text.
    m.state = MOUNT_READING;
    m.tones[0] = 0;
    UfxHandle h = UFX_Open(m.path, "i");
    if (!h)
        return 1;
    const UfxImageInfo &in = *h->info;
    m.height = in.height;
    m.width = in.width;
    m.origin_x = in.pivot_x;
    m.origin_y = in.pivot_y;
    m.x_res = usable_res(in.x_res);
    // A zero vertical resolution means the same as the horizontal one; other unusable values fall
    // back to 10.
    m.y_res = in.y_res == 0 ? m.x_res : usable_res(in.y_res);
    m.colours = in.colors == 2 ? 2 : 256;
    // mount_compose reads the number after '#' back with atoi, so it must stay directly behind the
    // sign.
    snprintf(m.tones, sizeof m.tones, "#%d %s", m.colours, msg_text(203));
    m.colour = uint32_t(sys_random()) & 0xFFFFFF;
    m.state = MOUNT_READ;
    m.keep_origin = 1;
    UFX_Close(h);
    return 0;
}

int mount_add_file(const char *path)
{
    // Slot 0 belongs to the base layer, so the first file gets index 1.
    if (mount_count < 1)
        mount_count = 1;
    // A path too long is refused rather than cut, as a cut one could name another file.
    if (mount_count >= MOUNT_MAX || !path || strlen(path) >= MOUNT_PATH_MAX)
        return -1;
    int i = mount_count++;
    MountLayer &m = mount_layers[i];
    memset(&m, 0, sizeof m);
    snprintf(m.path, sizeof m.path, "%s", path);
    // The zeroed curve would turn every value into no ink.
    identity_curve(m.curve);
    return i;
}

void mount_remove(int i)
{
    // The base record cannot be removed.
    if (i < 1 || i >= mount_count)
        return;
    memmove(&mount_layers[i], &mount_layers[i + 1], size_t(mount_count - i - 1) * sizeof(MountLayer));
    mount_count--;
    memset(&mount_layers[mount_count], 0, sizeof(MountLayer));
}

void mount_auto_colours()
{
    // With fewer than two files there is nothing to tell apart, and the colour given on reading
    // stays.
    if (mount_colours_by_hand || mount_count < 3)
        return;
    int layers = mount_count - 1;
    for (int f = 1; f < mount_count; f++) {
        float r, g, b;
        color_hsv_to_rgb(float(f - 1) / float(layers - 1 > 0 ? layers - 1 : 1), 1.0f, 1.0f, r, g, b);
        mount_layers[f].colour = uint32_t(int(r * 255)) << 16 | uint32_t(int(g * 255)) << 8 | uint32_t(int(b * 255));
    }
}

int mount_add_series(const char *folder, const char *name)
{
    const char *mark = strstr(name, "_01.");
    if (!mark)
        return 0;
    // The name around "_01." is taken literally (ignoring case): a '*' or '?' in it is a
    // character of the file's name, not a pattern that would take in other files.
    const std::string head(name, size_t(mark - name) + 1), tail(mark + 3);
    // For "rose_01.tif" the head is "rose_" and the tail ".tif"; the two characters between may be
    // anything, so "rose_12.tif" and "rose_ab.tif" both belong.
    auto member = [&](const char *n) {
        const size_t len = strlen(n);
        return len == head.size() + 2 + tail.size() && strncasecmp(n, head.c_str(), head.size()) == 0 &&
               strcasecmp(n + head.size() + 2, tail.c_str()) == 0;
    };
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder)) {
        while (dirent *e = readdir(dir)) {
            std::string p = std::string(folder) + "/" + e->d_name;
            struct stat st;
            // stat follows links, so a link to a regular file is taken and a folder with a fitting
            // name is not.
            if (e->d_name[0] != '.' && member(e->d_name) && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.push_back(e->d_name);
        }
        closedir(dir);
    }
    // readdir gives no fixed order, and the order here becomes the layer order. Names differing
    // only in case are settled by an exact comparison.
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        int c = strcasecmp(a.c_str(), b.c_str());
        return c ? c < 0 : a < b;
    });
    int added = 0;
    // Once the table is full the remaining names are passed over and not counted.
    for (const std::string &n : names)
        if (mount_add_file((std::string(folder) + "/" + n).c_str()) > 0)
            added++;
    return added;
}

int mount_compose()
{
    mount_failed_layer = 0;
    const int n = std::clamp(mount_count, 1, int(MOUNT_MAX));
    Files files;
    Composer c;
    c.n = n;

    // Everything that can fail on the files' account comes before the design goes.
    for (int i = 1; i < n; i++) {
        MountLayer &m = mount_layers[i];
        if (!m.keep_origin)
            m.origin_x = m.origin_y = 0;
        // A text without '#' names a screen file. If it cannot be read, both pointers stay null
        // and the layer falls back to its own tone count below.
        if (m.tones[0] != '#') {
            m.screen = read_screen(m.tones);
            if (m.screen)
                m.context = screen_open(m.screen, nullptr, nullptr, 0);
        }
        identity_curve(m.curve);
        // A failed load may have left anything in the table, so it is reset.
        if (m.curve_path[0] && !crv_load_table(m.curve_path, m.curve))
            identity_curve(m.curve);
        files.h[i] = UFX_Open(m.path, "r");
        if (!files.h[i]) {
            mount_failed_layer = i;
            int e = UFX_GetError();
            // Falls back to errno and then EIO, so that a failure is never returned as 0.
            return e ? e : (errno ? errno : EIO);
        }
        const UfxImageInfo &in = *files.h[i]->info;
        // The header read now is the one composed, whatever the table read before.
        m.width = in.width;
        m.height = in.height;
        if (m.keep_origin) {
            m.origin_x = in.pivot_x;
            m.origin_y = in.pivot_y;
        }
        m.x_res = usable_res(in.x_res);
        m.y_res = in.y_res == 0 ? m.x_res : usable_res(in.y_res);
        // layer_row limits its source position to width - 1 and height - 1, which needs at least
        // one pixel.
        if (in.width < 1 || in.height < 1) {
            mount_failed_layer = i;
            return FILE_ERR_HEADER;
        }
        if (in.colors > 0) {
            if (!in.palette) {
                mount_failed_layer = i;
                return FILE_ERR_HEADER;
            }
            c.ink[i].resize(size_t(in.colors));
            // Luma and curve are worked out once per palette entry instead of per pixel. White
            // gives curve[0] and black curve[255]: dark means much ink.
            for (size_t e = 0; e < size_t(in.colors); e++) {
                const uint8_t *p = in.palette + e * 4;
                c.ink[i][e] = m.curve[255 - luma_of(p[1], p[2], p[3])];
            }
        }
    }
    double res;
    int width, height, left, up;
    if (n < 2)
        return EINVAL;
    if (int err = place_layers(n, &res, &width, &height, &left, &up))
        return err;

    // The old design is gone from here on; a later error leaves the new one in its place.
    doc_free();
    Document &d = cur_doc;
    d.width = d.repeat_width = width;
    d.height = d.repeat_height = height;
    d.x_res = d.y_res = res;
    // The pivot is the point where all layer origins meet.
    d.pivot_x = left;
    d.pivot_y = up;
    d.colours = 0;
    d.image_mode = MODE_LAYERS;
    layer_init(n);
    for (int i = 1; i < n; i++) {
        MountLayer &m = mount_layers[i];
        layer_set_rgb(i, m.colour);
        // "#16 ..." gives 16 tones, held within 2 and the layer limit. A screened layer has just
        // two, as its pixels are either 0 or 255.
        if (m.tones[0] == '#')
            layer_set_tone_count(i, std::clamp(atoi(m.tones + 1), 2, int(LAYER_MAX_TONES)));
        else
            layer_set_tone_count(i, m.context ? 2 : m.colours);
    }
    pal_alloc(nullptr);
    d.combo_table = static_cast<uint8_t *>(calloc_m(1, size_t(n)));
    if (doc_new_raster(nullptr, 1) != 0)
        return FILE_ERR_HEADER;
    // Includes the base layer, since layer_mix_combo_rgb starts every colour from its ramp.
    for (int i = 0; i < n; i++) {
        layer_build_tone_tables(i);
        layer_build_tone_rgb(i, nullptr);
    }
    lut_update(0xA0);

    uint8_t tones[LAYER_MAX] = {}, last[LAYER_MAX] = {};
    layer_find_or_add_combo(tones);
    // The bit-pattern table works only if every file layer has exactly two tones, one bit each.
    bool two_tone = mount_two_tone_table && n < TWO_TONE_BELOW;
    for (int i = 1; i < n && two_tone; i++)
        two_tone = d.layers[i].tones == 2;
    // Maps a pattern to its palette index, -1 while unseen. Keys use n - 1 bits, so they fit:
    // three files give n = 4, 16 slots and keys 0 to 7.
    std::vector<int32_t> patterns(two_tone ? size_t(1) << n : 0, -1);

    c.width = width;
    c.rows.assign(size_t(n) * size_t(width), 0);
    // Sized in whole segments, which may be wider than the design; the surplus stays 0.
    std::vector<uint32_t> out(size_t(d.segs_per_row) * SEG_PIXELS, 0);
    int err = 0, t = LAYER_MAX_TONES, y = 0;
    ui_progress(msg_text(404), height);
    for (; y < height && !err; y++) {
        for (int i = 1; i < n && !err; i++)
            if (c.layer_row(files, i, y) != 0) {
                mount_failed_layer = i;
                err = UFX_GetError() ? UFX_GetError() : EIO;
            }
        if (err)
            break;
        // Forgotten at each row, because a tone reduction after the previous row may have made the
        // index invalid.
        int last_index = -1;
        for (int x = 0; x < width; x++) {
            int index;
            if (two_tone) {
                // The first layer ends up in the highest bit: tones 1, 0, 1 give key 5.
                uint32_t key = 0;
                for (int i = 1; i < n; i++) {
                    tones[i] = layer_tone_index[i][c.row(i)[x]];
                    key = key << 1 | tones[i];
                }
                index = patterns[key];
                if (index < 0) {
                    uint32_t rgb = two_tone_colour(tones, n);
                    index = layer_add_combo_rgb(tones, int(rgb >> 16), int(rgb >> 8 & 255), int(rgb & 255));
                    if (index >= 0)
                        patterns[key] = index;
                }
            } else {
                // One random number serves all layers of the pixel. With a fraction of 8192, r is
                // below it in a quarter of its 32768 values, and the tone moves up from p to p +
                // 1.
                int r = mount_random_dither ? sys_random() & 0x7fff : 0;
                for (int i = 1; i < n; i++) {
                    int v = c.row(i)[x];
                    if (!mount_random_dither || d.layers[i].tones <= 2) {
                        tones[i] = layer_tone_index[i][v];
                    } else {
                        int p = int(layer_tone_position[i][v]);
                        tones[i] = uint8_t(r < layer_tone_fraction[i][v] ? p + 1 : p);
                    }
                }
                // Runs of equal pixels skip the combination search.
                if (!mount_random_dither && last_index >= 0 && memcmp(tones, last, size_t(n)) == 0) {
                    index = last_index;
                } else {
                    index = layer_add_combo_rgb(tones, -1, -1, -1);
                    memcpy(last, tones, size_t(n));
                }
            }
            if (index < 0) {
                err = FILE_ERR_COLOURS;
                break;
            }
            last_index = index;
            out[size_t(x)] = uint32_t(index);
        }
        if (err)
            break;
        seg_store_row(y, -1, out.data());
        view_render_rect(y, 0, width - 1);
        doc_loading_row = y + 1;
        if (uint32_t(d.colours) > layer_reduce_threshold) {
            // Too many combinations: the tones are reduced and composing goes on, with t carried
            // from one reduction to the next.
            if (layer_reduce_tones(&t, y) != 0) {
                err = FILE_ERR_COLOURS;
                file_error_box(msg_text(247));
                // The user has just seen the message, so the caller gets the code for an error
                // already reported.
                err = FILE_ERR_REPORTED;
                // Row y is already stored, so it counts as done and is not initialised below.
                // After a failed read or lookup y stays, since that row was never stored.
                y++;
                break;
            }
            // The reduction can renumber the combinations, so remembered indices must be looked up
            // afresh.
            std::fill(patterns.begin(), patterns.end(), -1);
        }
        // Cancelling leaves err at 0 and keeps the rows composed so far.
        if (ui_progress_step(y)) {
            y++;
            break;
        }
    }
    doc_loading_row = 0;
    // Rows never reached are initialised, so a shortened composition still ends as a complete
    // raster.
    if (y < height)
        doc_init_rows(y, 0);
    ui_progress_end();
    lut_update(LUT_BUILD);
    undo_clear_all();
    d.state = DOC_MODIFIED;
    return err;
}
