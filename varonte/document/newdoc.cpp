/*
 * Turns the settings of a new image into an empty design. The defaults are filled in first, the
 * window then edits them through the type and field setters, and the size check decides whether OK
 * is allowed. Creation repeats that check on its own copy before it clears the open design and
 * builds palette, layers and raster in the shared cur_doc. In drop-watcher mode unit, resolution,
 * height, type and background are fixed, and the setters refuse to change those they handle.
 */
#include "varonte/document/newdoc.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/document/undo.h"
#include "varonte/editing/object.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/prefs.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

static uint32_t default_background(int type)
{
    return type == NEWDOC_INDEXED ? 0xB0B0B0 : type == NEWDOC_LAYERS ? 0xFF0000 : 0xFFFFFF;
}

// Leaves the width as it is, so the number is from now on read as pixels.
static void apply_drop_watcher(DocNewSettings *s)
{
    s->unit = UNIT_PIXELS;
    s->resolution = NEWDOC_DROP_WATCHER_RES;
    s->height = NEWDOC_DROP_WATCHER_HEIGHT;
    s->type = NEWDOC_LAYERS;
    s->background = 0x000000;
}

void doc_new_defaults(DocNewSettings *s)
{
    *s = DocNewSettings{};
    int unit = prefs_length_unit();
    s->unit = unit >= UNIT_PIXELS && unit <= UNIT_INCHES ? unit : UNIT_MM;
    s->width = 1000;
    s->height = 640;
    s->resolution = 10;
    s->res_dpi = prefs_resolution_dpi() != 0;
    s->type = NEWDOC_CMY;
    s->background = 0xFFFFFF;
    s->drop_watcher = app_drop_watcher_mode() != 0;
    // Has to come last, as it overrides several of the defaults above.
    if (s->drop_watcher)
        apply_drop_watcher(s);
}

void doc_new_set_type(DocNewSettings *s, int type)
{
    if (type < NEWDOC_BITMAP || type > NEWDOC_LAYERS || s->drop_watcher)
        return;
    s->type = type;
    if (!s->background_picked)
        s->background = default_background(type);
}

int doc_new_set_field(DocNewSettings *s, int field, const char *text)
{
    if (!text)
        return 0;
    // strtod sets errno on a range error but does not clear it, so an old ERANGE would make a good
    // number fail.
    errno = 0;
    char *end = nullptr;
    double v = strtod(text, &end);
    while (end && (*end == ' ' || *end == '\t'))
        end++;
    // Refuses an empty text, anything but blanks after the number, overflow, infinity, NaN and
    // negative values. Zero passes here and is held back by doc_new_ok_enabled.
    if (end == text || (end && *end) || errno == ERANGE || !std::isfinite(v) || v < 0)
        return 0;
    switch (field) {
    case NEWDOC_WIDTH: s->width = v; return 1;
    case NEWDOC_HEIGHT:
        if (s->drop_watcher)
            return 0;
        s->height = v;
        return 1;
    case NEWDOC_RESOLUTION:
        if (s->drop_watcher)
            return 0;
        // Stored in pixels per mm whatever is shown: a typed 254 dpi becomes 10.
        s->resolution = s->res_dpi ? v / 25.4 : v;
        return 1;
    default: return 0;
    }
}

// At 10 pixels per mm, 10 inches give 10 * 25.4 * 10 = 2540 pixels and 10 mm give 100.
static double to_pixels(const DocNewSettings *s, double v)
{
    switch (s->unit) {
    case UNIT_PIXELS: return v;
    case UNIT_INCHES: return v * 25.4 * s->resolution;
    default: return v * s->resolution;
    }
}

int doc_new_pixel_size(const DocNewSettings *s, int *width, int *height)
{
    double w = std::trunc(to_pixels(s, s->width));
    double h = s->drop_watcher ? NEWDOC_DROP_WATCHER_HEIGHT : std::trunc(to_pixels(s, s->height));
    // A line holds at most 255 blocks; the row count stays within what sessions and journals name.
    if (!(w >= 1 && w <= double(DOC_MAX_WIDTH) && h >= 1 && h <= double(DOC_MAX_HEIGHT)))
        return -1;
    *width = int(w);
    *height = int(h);
    return 0;
}

int doc_new_ok_enabled(const DocNewSettings *s)
{
    int w, h;
    // Width and height are compared in their own unit, so a width of 1 inch is refused however
    // many pixels it makes.
    return s->resolution >= 1 && s->width > 1 && s->height > 1 && doc_new_pixel_size(s, &w, &h) == 0;
}

static void set_layer(int i, uint32_t rgb, int tones)
{
    layer_set_rgb(i, rgb);
    layer_set_tone_count(i, tones);
}

int doc_new_create(const DocNewSettings *in)
{
    DocNewSettings s = *in;
    if (s.drop_watcher)
        apply_drop_watcher(&s);
    int width, height;
    // The last point where a refusal leaves the open design untouched. If the raster fails later,
    // the old design is already gone and cur_doc is left freed.
    if (!doc_new_ok_enabled(&s) || doc_new_pixel_size(&s, &width, &height) != 0)
        return -1;
    obj_delete_all();
    doc_free();
    undo_clear_all();
    Document &d = cur_doc;
    d.width = width;
    d.height = height;
    d.x_res = s.resolution;
    d.y_res = 1.0;
    uint8_t r = uint8_t(s.background >> 16), g = uint8_t(s.background >> 8), b = uint8_t(s.background);
    PaletteEntry pal[256] = {};
    d.colours = 1;
    switch (s.type) {
    case NEWDOC_BITMAP:
        d.colours = 2;
        pal[0] = {0, 255, 255, 255};
        pal[1] = {0, 0, 0, 0};
        d.image_mode = MODE_BITMAP;
        break;
    case NEWDOC_GREY:
        d.colours = 256;
        // The scale runs backwards: index 0 is white and 255 is black.
        for (int i = 0; i < 256; i++)
            pal[i] = {0, uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)};
        d.image_mode = MODE_GREY;
        break;
    case NEWDOC_INDEXED:
        pal[0] = {0, r, g, b};
        d.image_mode = MODE_INDEXED;
        break;
    case NEWDOC_CMY:
    case NEWDOC_CMYK: {
        bool k_layer = s.type == NEWDOC_CMYK;
        // Slot 0 counts as well, so three colour layers need 4 and four need 5.
        int n = k_layer ? 5 : 4;
        pal[0] = {0, r, g, b};
        layer_init(n);
        set_layer(1, 0x00FFFF, 256);
        set_layer(2, 0xFF00FF, 256);
        set_layer(3, 0xFFFF00, 256);
        // Tones are the complement of the background: 0xFF8000 gives 0, 127 and 255.
        int t[3] = {255 - r, 255 - g, 255 - b};
        int k = 0;
        if (k_layer) {
            set_layer(4, 0x000000, 256);
            // Black is looked up from the smallest of the three tones, and the rest is stretched
            // over what black leaves. With k = 100 a tone of 200 becomes 100 * 255 / 155 = 164. At
            // k = 255 nothing is left and the division would be by zero, so the tones are 0.
            k = prefs_grey_curve()[std::min({t[0], t[1], t[2]})];
            // A curve above the diagonal gives k above a tone: that tone is 0, not negative.
            for (int &v : t)
                v = k == 255 ? 0 : std::max(v - k, 0) * 255 / (255 - k);
        }
        d.combo_table = static_cast<uint8_t *>(calloc_m(size_t(n), 1));
        d.combo_table[1] = uint8_t(t[0]);
        d.combo_table[2] = uint8_t(t[1]);
        d.combo_table[3] = uint8_t(t[2]);
        if (k_layer)
            d.combo_table[4] = uint8_t(k);
        d.image_mode = uint8_t(k_layer ? MODE_FABRIC_CMYK : MODE_CMY);
        break;
    }
    default:
        pal[0] = {0, 255, 255, 255};
        layer_init(2);
        // Here the background colours layer 1, while the palette entry stays white and the layer's
        // tone in combo_table stays 0.
        set_layer(1, s.background, s.drop_watcher ? 4 : 256);
        d.combo_table = static_cast<uint8_t *>(calloc_m(2, 1));
        d.image_mode = MODE_LAYERS;
        break;
    }
    pal_alloc(pal);
    if (doc_new_raster(nullptr, 0) != 0) {
        doc_free();
        return -1;
    }
    if (d.layer_count > 0)
        layer_hash_insert(0); // the design's one combination
    lut_update(0xF0);
    doc_init_rows(0, 0);
    return 0;
}

void doc_new_dialog()
{
    if (!alert_confirm_discard())
        return;
    DocNewSettings s;
    doc_new_defaults(&s);
    if (!doc_new_dialog_window(&s))
        return;
    // The canvas was laid out for no design while the old one went: it takes the new one's
    // limits, centred as an opened design is.
    if (doc_new_create(&s) == 0)
        doc_refresh_ui();
}
