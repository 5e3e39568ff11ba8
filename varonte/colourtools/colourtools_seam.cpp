// First forms of the calls the colour tools make into parts not built yet; each does
// the least the colour tools need and is weak, so that the real one replaces it.
#include "varonte/colourtools/colourtools_seam.h"
#include "varonte/colourtools/color_code.h"
#include "varonte/document/seam.h"
#include "varonte/shell/app.h"
#include "libs/colour/convert.h"
#include "libs/colour/profile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>


// The LCh and RGB pages 1-72, which the chart libraries and the atlas-number parser use.
VT_SEAM ColorEntry *atlas_page_generate(int *columns, int *rows, int model, int label_kind, int page, int, double,
                                        int profile)
{
    // Refused pages and a failed allocation return null and leave *columns and *rows untouched.
    // Otherwise the caller receives a calloc block of cols * rws entries, row by row.
    if (page < 1 || page > 72 || (model != 1 && model != 2))
        return nullptr;
    int cols = model == 1 ? 34 : 11, rws = model == 1 ? 34 : 20;
    ColorEntry *e = static_cast<ColorEntry *>(calloc(size_t(cols * rws), sizeof(ColorEntry)));
    if (!e)
        return nullptr;
    if (profile == 0)
        profile = ui_state.display_profile;
    for (int row = 0; row < rws; row++) {
        for (int column = 0; column < cols; column++) {
            ColorEntry &c = e[row * cols + column];
            if (model == 1) {
                // Lightness falls from 99 to 0 down the 34 rows and chroma rises from 0 to 99
                // across the columns. The hue turns by 5 degrees a page: page 1 is 30, page 67 is
                // 0 and page 72 is 25.
                int lightness = 99 - 3 * row, chroma = 3 * column, hue = (5 * page + 25) % 360;
                float L, a, b;
                color_lch_to_lab(float(lightness), float(chroma), float(hue), L, a, b);
                int R = 0, G = 0, B = 0;
                int outside = color_profile_lab_to_device(profile, L, a, b, &R, &G, &B);
                c.r = uint8_t(R), c.g = uint8_t(G), c.b = uint8_t(B);
                c.flags = COLOR_KIND_LAB | (outside ? CE_OUT_OF_GAMUT : 0);
                c.values.f[0] = L, c.values.f[1] = a, c.values.f[2] = b;
                snprintf(c.name, sizeof c.name, "*%d %d %d", lightness, chroma, hue);
            } else {
                float fr, fg, fb;
                // Each page has one hue at full saturation, and the value falls by a twentieth per
                // row, from 1.0 to 0.05.
                color_hsv_to_rgb(float(page) / 72.0f, 1.0f, 1.0f - float(row) / 20.0f, fr, fg, fb);
                int t[3] = {int(255.0f * fr), int(255.0f * fg), int(255.0f * fb)};
                uint8_t ch[3];
                // Each column moves a channel towards 255 by a whole eleventh of the distance:
                // from 0 the step is 23 and column 10 reaches 230, so no column arrives at pure
                // white. A channel at 255 stays there.
                for (int k = 0; k < 3; k++)
                    ch[k] = uint8_t(t[k] + column * ((255 - t[k]) / 11));
                c.r = ch[0], c.g = ch[1], c.b = ch[2];
                c.flags = COLOR_KIND_RGB;
                // Page, row and column are known here, so the atlas number is written directly, as
                // "12*0311" for page 12, row 3, column 11. The other label kinds are one above the
                // styles of color_label, hence label_kind - 1.
                if (label_kind == LABEL_ATLAS)
                    snprintf(c.name, sizeof c.name, "%d*%02d%02d", page, row + 1, column + 1);
                else if (label_kind != LABEL_NONE)
                    snprintf(c.name, sizeof c.name, "%s", color_label(c.r, c.g, c.b, label_kind - 1));
            }
        }
    }
    *columns = cols;
    *rows = rws;
    return e;
}

VT_SEAM int colinfo_proc(int, int) { return 0; }
VT_SEAM void colinfo_set_second(const ColorEntry *) {}
VT_SEAM int clib_editor_proc(int) { return 0; }
VT_SEAM void prt_print_dialog(int, int, int, int, int) {}
VT_SEAM void prt_draw_patch(LabelCanvas *, int, int, int, int, uint32_t, int) {}
VT_SEAM void layer_properties_dialog(int) {}
