// The canvas view as Varonte's trace names it ("view zin zout origin-x origin-y"), and the
// canvas that view shows of a checker design: palette index i in colour checker_rgb(i), in
// squares of 8 x 8 that show where every image pixel lands.
#pragma once
#include "varonte/editing/tests/xvfb_shot.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

inline uint32_t checker_rgb(uint32_t i) { return (i * 37 & 0xFF) << 16 | (i * 91 & 0xFF) << 8 | ((i * 13 + 40) & 0xFF); }
inline uint32_t checker_index(int x, int y) { return uint32_t(x / 8 + y / 8) % 16; }

struct ViewState {
    int zin = 0, zout = 0, ox = 0, oy = 0;
};

inline bool read_view(int fd, ViewState *v)
{
    std::string l = expect_line(fd, "view ");
    return sscanf(l.c_str(), "view %d %d %d %d", &v->zin, &v->zout, &v->ox, &v->oy) == 4;
}

// Canvas pixel (px, py) of a w x h canvas over a design_w x design_h checker: cell (px / zin,
// py / zin) shows the image pixel origin + cell * zout when the whole cell lies in the design
// and on the canvas; else grey.
inline uint32_t view_expected_pixel(const ViewState &v, int design_w, int design_h, int w, int h, int px, int py)
{
    if (px / v.zin >= w / v.zin || py / v.zin >= h / v.zin)
        return 0x808080;
    int64_t x = v.ox + int64_t(px / v.zin) * v.zout, y = v.oy + int64_t(py / v.zin) * v.zout;
    if (x < 0 || y < 0 || x + v.zout > design_w || y + v.zout > design_h)
        return 0x808080;
    return checker_rgb(checker_index(int(x), int(y)));
}

// Pixels of the canvas (at cx, cy on the screen, w x h) that differ from the view, polled
// until none do or the time is up; the number left.
inline int view_canvas_mismatches(const std::string &display, const std::string &dir, int cx, int cy, int w, int h,
                                  const ViewState &v, int design_w, int design_h)
{
    int bad = -1;
    for (int tries = 0; tries < 100 && bad != 0; tries++) {
        if (tries)
            usleep(150000);
        Shot s = shoot(display, dir, cx, cy, w, h);
        if (s.w != w)
            continue;
        bad = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                bad += s.at(x, y) != view_expected_pixel(v, design_w, design_h, w, h, x, y);
    }
    return bad;
}
