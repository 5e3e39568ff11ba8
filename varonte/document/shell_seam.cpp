#include "varonte/document/shell_seam.h"
#include "varonte/document/doc.h"
#include "varonte/document/seam.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include <cstdarg>
#include <cstdlib>


VT_SEAM void palwin_proc(int) {}


VT_SEAM void cw_delete_all() {}
VT_SEAM void doc_to_grey() {}
VT_SEAM void doc_import(const char *, int) {}
VT_SEAM int doc_export(const char *, int, int) { return -1; }

#include "varonte/document/mem.h"
#include <algorithm>
#include <cstring>

VT_SEAM int prefs_fade_percent() { return 0; }
VT_SEAM uint32_t prefs_marker_colour(int paint12) { return paint12 ? 0xFF00FF : 0; }
static int current_colour;
VT_SEAM int ui_current_colour() { return current_colour; }
VT_SEAM void ui_set_current_colour(int index) { current_colour = index; }
// Every colourway grows by n zeroed entries carrying the appended colours.
VT_SEAM void cw_add_colors_to_all(int n, const PaletteEntry *entries)
{
    Document &d = cur_doc;
    for (int k = 0; k < d.colourway_count && n > 0; k++) {
        Colorway &cw = d.colourways[k];
        int count = std::max<int>(cw.count, 0);
        if (count + n > INT16_MAX)
            continue;
        auto *e = static_cast<ColorEntry *>(realloc(cw.entries, size_t(count + n + 1) * sizeof(ColorEntry)));
        if (!e)
            mem_fatal_error("realloc", long((count + n + 1) * sizeof(ColorEntry)));
        memset(e + count, 0, size_t(n + 1) * sizeof(ColorEntry));
        for (int i = 0; i < n; i++) {
            e[count + i].r = entries[i].r;
            e[count + i].g = entries[i].g;
            e[count + i].b = entries[i].b;
        }
        cw.entries = e;
        cw.count = int16_t(count + n);
    }
}
