// "Image File": the page written as an image file in the format of the output file's
// extension, through the image-file library, on the path the file channel chose.
#include "vt-printd/drivers.h"
#include "vt-printd/devcolour.h"
#include "vt-printd/lpr.h"
#include "vt-printd/outchan.h"
#include "vt-printd/printd.h"
#include "vt-printd/raster_stream.h"
#include "platform/ufx/ufx.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum { ROW_FILE_FAILED = 9 };

int print_image()
{
    // Only the file channel of an 'F' printer confines the name the job brings.
    if (!printd_printer || printd_printer->kind != CONN_FILE || out_kind() != 'F') {
        out_discard();
        return ROW_FILE_FAILED;
    }
    std::string path = out_path();
    // The library writes the file itself: the channel's own file is dropped.
    out_discard();
    out_close();
    int w = raster_width, h = raster_height;
    if (w <= 0 || h <= 0)
        return PRINTD_ROW_READ_ERROR;
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (slash == std::string::npos || dot == std::string::npos || dot < slash)
        return ROW_FILE_FAILED;
    // Written under a name of its own with the same extension, and renamed over the output
    // file only when the page is whole.
    char tmp_name[64];
    snprintf(tmp_name, sizeof tmp_name, "/.vt-printd-%d", int(getpid()));
    std::string tmp = path.substr(0, slash) + tmp_name + path.substr(dot);
    UfxHandle img = UFX_Open(tmp.c_str(), "w");
    if (!img)
        return ROW_FILE_FAILED;
    UfxImageInfo *in = img->info;
    in->width = w;
    in->height = h;
    in->x_res = in->y_res = printd_dpi / 25.4;
    int r = UFX_WriteInfo(img) ? ROW_FILE_FAILED : 0;
    std::vector<uint8_t> rgb(size_t(w) * 3);
    bool cancelled = false;
    for (int y = 0; y < h && r == 0 && !cancelled; y++) {
        if (printd_receive_row(y)) {
            r = PRINTD_ROW_READ_ERROR;
            break;
        }
        const uint8_t *px = printd_row.data();
        for (int x = 0; x < w; x++)
            memcpy(&rgb[size_t(x) * 3], px + size_t(x) * 4, 3);
        if (UFX_WriteRGBLine(img, rgb.data()))
            r = ROW_FILE_FAILED;
        printd_report_progress(nullptr, y, h);
        cancelled = printd_job_cancelled() != 0;
    }
    bool closed = UFX_Close(img) == 0;
    if (r == 0 && !cancelled && closed && rename(tmp.c_str(), path.c_str()) == 0)
        return 0;
    unlink(tmp.c_str());
    if (r == 0 && !cancelled)
        r = ROW_FILE_FAILED;
    return r;
}

} // namespace

int ImageFile_Driver(int command)
{
    if (command == DRIVER_SETUP) {
        driver_size_known = lpr_control_file_wanted = lpr_pause_after_send = false;
        ras_set_color_mode(RAS_MODE_RGBK, printd_settings.gamma, printd_settings.contrast, printd_settings.ink_limit);
        return 0;
    }
    if (command != DRIVER_PRINT_PAGE && command != DRIVER_PRINT_DOCUMENT_PAGE)
        return 0;
    return print_image();
}
