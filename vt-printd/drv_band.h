// The row loop of the dithering drivers: rows received in bands of 32, the band's ink planes
// dithered with the planes spread over the processors, then each row encoded and written in
// order, with progress and the cancel check after every row as the drivers' own loops do.
#pragma once
#include "vt-printd/dither.h"
#include "vt-printd/outchan.h"
#include "vt-printd/printd.h"
#include "vt-printd/raster_stream.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

enum { DRIVER_BAND_ROWS = 32 };

// prepare(y, pixels) fills a band row of `width` device pixels from printd_row; encode(y,
// planes, record) appends the row's record from its dithered planes (plane p at planes[p],
// (width + 7) / 8 bytes each). 0, or the row 3 or 4 of a failed receive or write.
template <class Prepare, class Encode>
int driver_band_loop(DitherSet &set, int planes, int width, int h, Prepare prepare, Encode encode)
{
    const size_t pitch = size_t(width) * 4, plane_bytes = size_t(width + 7) / 8;
    std::vector<uint8_t> px(DRIVER_BAND_ROWS * pitch);
    std::vector<uint8_t> bits(DRIVER_BAND_ROWS * size_t(planes) * plane_bytes);
    std::vector<uint8_t> any(DRIVER_BAND_ROWS * size_t(planes));
    std::string rec;
    for (int y0 = 0; y0 < h; y0 += DRIVER_BAND_ROWS) {
        int rows = std::min<int>(DRIVER_BAND_ROWS, h - y0);
        for (int r = 0; r < rows; r++) {
            if (printd_receive_row(y0 + r))
                return PRINTD_ROW_READ_ERROR;
            prepare(y0 + r, px.data() + size_t(r) * pitch);
        }
        dither_band(set.s, planes, y0, rows, px.data(), pitch, width, bits.data(), plane_bytes, any.data());
        for (int r = 0; r < rows; r++) {
            uint8_t *row_bits[4];
            for (int p = 0; p < planes; p++)
                row_bits[p] = bits.data() + (size_t(r) * size_t(planes) + size_t(p)) * plane_bytes;
            rec.clear();
            encode(y0 + r, row_bits, rec);
            if (out_write(rec.data(), rec.size()))
                return PRINTD_ROW_WRITE_ERROR;
            printd_report_progress(nullptr, y0 + r, h);
            if (printd_job_cancelled())
                return 0;
        }
    }
    return 0;
}
