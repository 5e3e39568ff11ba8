// Image fixtures of the benchmarks, written through the image-file library.
#pragma once
#include "platform/ufx/ufx.h"
#include <cstdint>
#include <string>
#include <vector>

// An RGB TIFF of w x h at x_res pixels per mm, row y filled by row(y, rgb); true when the
// whole file was written.
template <class RowFn>
bool bench_write_rgb_tiff(const std::string &path, int w, int h, double x_res, RowFn row)
{
    UfxHandle f = UFX_Open(path.c_str(), "w");
    if (!f)
        return false;
    f->info->width = w;
    f->info->height = h;
    f->info->x_res = x_res;
    if (UFX_WriteInfo(f) != 0)
        return false;
    std::vector<uint8_t> rgb(size_t(w) * 3);
    for (int y = 0; y < h; y++) {
        row(y, rgb.data());
        if (UFX_WriteRGBLine(f, rgb.data()) != 0)
            return false;
    }
    return UFX_Close(f) == 0;
}
