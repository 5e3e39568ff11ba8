// First forms of the calls the colourway editor makes into parts not built yet; each
// does the least the editor needs and is weak, so that the real one replaces it.
#include "varonte/colourtools/cwwin_seam.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/seam.h"

VT_SEAM int16_t cw_pane_value[40];
VT_SEAM int cw_nearest_library;
VT_SEAM int cw_picker_shown;
VT_SEAM int cw_delete_all_on_exit;
VT_SEAM int cw_advance_options;

VT_SEAM void cw_pane_show(int pane, int colourway)
{
    if (pane >= 0 && pane < 40)
        cw_pane_value[pane] = int16_t(colourway < 0 ? 0 : colourway + 1);
}
VT_SEAM void cw_select(int n)
{
    int count = cur_doc.colourway_count;
    if (count > 0)
        cw_current = (n % count + count) % count;
}
VT_SEAM void cw_select_color(int i)
{
    int n = cw_entry_count();
    if (n > 0)
        cw_current_entry = (i % n + n) % n;
}
VT_SEAM void cw_set_color_entry(const ColorEntry *colour)
{
    Document &d = cur_doc;
    if (!colour || cw_current < 0 || cw_current >= d.colourway_count || !d.colourways)
        return;
    Colorway &cw = d.colourways[cw_current];
    if (!cw.entries || cw_current_entry < 0 || cw_current_entry >= cw.count)
        return;
    cw.entries[cw_current_entry] = *colour;
    cw_build_rgb_table(cw_current, nullptr);
    d.state = DOC_MODIFIED;
    cw_advance(cw_advance_options, &cw_current, &cw_current_entry);
}
VT_SEAM int cw_color_under_cursor(int *colourway, int *entry)
{
    *colourway = cw_current;
    *entry = cw_current_entry;
    return 0;
}
VT_SEAM int cw_color_entry_dialog(int, const char *, int) { return 0; }
VT_SEAM void atlas_locate(const ColorEntry *) {}
VT_SEAM void sep_separate_command(int) {}
