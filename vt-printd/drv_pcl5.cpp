// HP-PCL5: raster graphics with a one-plane (black) or three-plane (CMY) palette.
#include "vt-printd/drivers.h"
#include "vt-printd/drv_band.h"
#include "vt-printd/devcolour.h"
#include "vt-printd/lpr.h"
#include "vt-printd/outchan.h"
#include "vt-printd/printd.h"
#include "vt-printd/raster_stream.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char pcl5_end[] = "\033*rC\033E";

bool mono() { return strcmp(printd_job.model, "Mono") == 0; }

// Options outside 0 to 2 count as 0. Set-up and page both ask here, so the colour mode and the
// dither kind agree, and the index stays inside the three-entry kinds table.
int dithering()
{
    int o = driver_option(1);
    return o >= 0 && o <= 2 ? o : 0;
}

// The value is a long so that int arguments are widened to match the %ld in the formats.
void add(std::string &s, const char *fmt, long v)
{
    char b[48];
    snprintf(b, sizeof b, fmt, v);
    s += b;
}

// V carries a plane with more to follow for the same row, W the last one, which also ends the row:
// a colour row is V, V, W and a grey row a single W.
void add_plane(std::string &s, char end, const uint8_t *bits, int b)
{
    add(s, end == 'V' ? "\033*b%ldV" : "\033*b%ldW", b);
    s.append(reinterpret_cast<const char *>(bits), size_t(b));
}

int print_page()
{
    int w = raster_width, h = raster_height;
    if (w <= 0 || h <= 0)
        return PRINTD_ROW_READ_ERROR;
    bool grey = mono();
    int dither = dithering(), b = (w + 7) / 8;
    std::string s = "\033E\033*b0M\033&l2O";
    s += grey ? "\033*r1U" : "\033*r-3U";
    add(s, "\033*r%ldS", w);
    add(s, "\033*r%ldT", h);
    add(s, "\033*t%ldR", printd_dpi);
    s += "\033*r1A";
    if (out_write(s.data(), s.size()))
        return PRINTD_ROW_WRITE_ERROR;
    static const int kinds[] = {DITHER_ORDERED, DITHER_FLOYD, DITHER_FINE};
    DitherSet set;
    for (DitherState *&d : set.s)
        if (!(d = driver_new_dither(kinds[dither], w, nullptr)))
            return PRINTD_ROW_WRITE_ERROR;
    std::string t;
    // V and W commands are equally long, so one sample header sizes every plane. For w = 2400, b
    // is 300 and the header 7 bytes: 307 bytes a row in grey, 921 in colour. The opening sequence
    // is already written and not counted.
    add(t, "\033*b%ldV", b);
    size_t record = grey ? t.size() + size_t(b) : 3 * (t.size() + size_t(b));
    if (LPR_StartStream(long(record) * h + long(strlen(pcl5_end))))
        return PRINTD_ROW_READ_ERROR;

    int r = 0;
    if (!grey) {
        // Cyan, magenta and yellow; black, dithered with options 1 and 2, as C + M + Y.
        r = driver_band_loop(set, dither != 0 ? 4 : 3, w, h,
            [&](int, uint8_t *dst) { memcpy(dst, printd_row.data(), size_t(w) * 4); },
            [&](int, uint8_t *const *bits, std::string &rec) {
                uint8_t *c = bits[0], *m = bits[1], *yl = bits[2];
                // With option 0 only three planes are dithered and bits[3] is left unset, so it
                // may be read only under this test.
                if (dither != 0)
                    for (int i = 0; i < b; i++) {
                        c[i] |= bits[3][i];
                        m[i] |= bits[3][i];
                        yl[i] |= bits[3][i];
                    }
                add_plane(rec, 'V', c, b);
                add_plane(rec, 'V', m, b);
                add_plane(rec, 'W', yl, b);
            });
        if (r)
            return r;
        return out_write(pcl5_end, 0) ? PRINTD_ROW_WRITE_ERROR : 0;
    }
    // The static_cast matters: with size_t(b) in its place the line would declare a function named
    // planes.
    std::vector<uint8_t> planes(static_cast<size_t>(b));
    uint8_t *k = planes.data();
    std::string rec;
    for (int y = 0; y < h; y++) {
        if (printd_receive_row(y)) {
            r = PRINTD_ROW_READ_ERROR;
            break;
        }
        const uint8_t *px = printd_row.data();
        rec.clear();
        // Grey takes its samples from the fourth byte of each pixel, hence the offset of 3.
        dither_row(set.s[3], y, px + 3, w, 4, k);
        add_plane(rec, 'W', k, b);
        if (out_write(rec.data(), rec.size())) {
            r = PRINTD_ROW_WRITE_ERROR;
            break;
        }
        printd_report_progress(nullptr, y, h);
        if (printd_job_cancelled())
            break;
    }
    if (r)
        return r;
    return out_write(pcl5_end, 0) ? PRINTD_ROW_WRITE_ERROR : 0;
}

} // namespace

int HPPCL5_Driver(int command)
{
    if (command == DRIVER_SETUP) {
        driver_size_known = true;
        lpr_control_file_wanted = false;
        lpr_pause_after_send = false;
        // print_page reads byte 3 for grey, bytes 0 to 2 for option 0 and all four otherwise, so
        // the mode is chosen by the same two tests.
        int mode = mono() ? RAS_MODE_GRAY : dithering() == 0 ? RAS_MODE_CMYK_INVERSE : RAS_MODE_CMYK;
        ras_set_color_mode(mode, printd_settings.gamma, printd_settings.contrast, printd_settings.ink_limit);
        return 0;
    }
    if (command == DRIVER_PRINT_PAGE || command == DRIVER_PRINT_DOCUMENT_PAGE) {
        int r = print_page();
        if (r)
            out_discard(); // a failed page keeps no output file
        return r;
    }
    return 0;
}
