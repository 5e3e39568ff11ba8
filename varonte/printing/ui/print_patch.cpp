// The out-of-gamut marker: a warning triangle with an exclamation mark, 56 x 44 dots.
#include "varonte/printing/ui/print_dialog.h"

#include "varonte/printing/label_canvas.h"

#include <cstdlib>

namespace {

enum { MARK_W = 56, MARK_H = 44, MARK_ROW = MARK_W / 8 };

struct Marker {
    uint8_t bits[MARK_ROW * MARK_H] = {};
    void set(int x, int y) { bits[y * MARK_ROW + x / 8] |= uint8_t(1u << (x % 8)); }
    Marker()
    {
        // Triangle from the apex (27.5, 1) to the base row 42, 4 dots thick.
        for (int y = 1; y <= 42; y++) {
            double half = (y - 1) * 27.0 / 41.0;
            int l = int(27.5 - half), r = int(27.5 + half);
            for (int x = l; x <= r && x < MARK_W; x++)
                if (y >= 39 || x < l + 4 || x > r - 4)
                    set(x, y);
            // The exclamation mark: a bar and a dot.
            if ((y >= 14 && y <= 30) || (y >= 33 && y <= 36))
                for (int x = 26; x <= 29; x++)
                    set(x, y);
        }
    }
};

} // namespace

void prt_draw_patch(LabelCanvas *canvas, int x, int y, int w, int h, uint32_t foreground, uint32_t background)
{
    static const Marker marker;
    if (!canvas || w <= 0 || h <= 0)
        return;
    canvas_fill_rect(canvas, x, y, w, h, background);
    // A turned canvas turns the picture with its layout.
    if (canvas->rotation == 270)
        canvas_draw_bitmap(canvas, canvas->page_extent - y - h, x, MARK_W, MARK_H, w, h, foreground, 270, marker.bits);
    else
        canvas_draw_bitmap(canvas, x, y, MARK_W, MARK_H, w, h, foreground, 0, marker.bits);
}
