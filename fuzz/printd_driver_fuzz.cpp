// The raster and PostScript drivers on settings and rows from outside: profile options from ".cfg" files
// or the network, any model, page sizes and resolutions, and short row streams.
#include "vt-printd/drivers.h"
#include "vt-printd/lpr.h"
#include "vt-printd/outchan.h"
#include "vt-printd/printd.h"
#include "vt-printd/raster_stream.h"
#include "libs/base/bytes.h"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

// Sets up the daemon's global printer, job and profile state from the first 12 bytes, then has one
// driver print a small page from the remaining bytes. The rows reach the driver through a socket
// pair standing in for the session's input, and its output goes to /dev/null. Setup has to succeed
// and the row buffer be sized before the page is printed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 12)
        return 0;
    static PrinterRecord printer{};
    printer.kind = CONN_PARALLEL; // a port that discards what it is sent
    printer.device[0] = '1';
    out_lpt_format = "/dev/null";
    printd_printer = &printer;
    printd_spool_name[0] = 0;
    job_record_clear(&printd_job);
    static const char *const models[] = {"Model 5xxx", "Mono", "Encad", "Designjet",
                                         "PhotoEX",    "Model 9600", "L2 Mono", "Direct"};
    static const DriverEntry drivers[] = {HPRTL_Driver,  ENRTL_Driver,      HPPCL5_Driver,    ESCP2_Driver,
                                          CanonBJC_Driver, PostScript_Driver, ColorPass_Driver, TekPhaser_Driver};
    copy_text(printd_job.model, sizeof printd_job.model, models[data[0] & 7]);
    DriverEntry d = drivers[data[1] % 8];
    printd_settings = ProfileSettings{};
    // Options are little-endian: bytes 0x34, 0x12 give 0x1234.
    printd_settings.options[0] = uint16_t(data[2] | data[3] << 8);
    printd_settings.options[1] = uint16_t(data[4] | data[5] << 8);
    printd_settings.gamma = uint16_t(data[6] * 3);
    printd_settings.contrast = uint16_t(data[7] * 2);
    printd_settings.ink_limit = data[8];
    printd_dpi = data[9] * 12;
    printd_job.paper_width = data[10];
    int w = 1 + data[10] % 64, h = 1 + data[11] % 8;
    data += 12;
    size -= 12;
    if (d(DRIVER_SETUP) || !printd_size_row_buffer(w))
        return 0;
    raster_width = w;
    raster_height = h;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    // At four bytes a pixel this is at most 64 * 8 * 4 = 2048 bytes, little enough to send before
    // anything reads.
    size_t n = std::min(size, size_t(w) * size_t(h) * 4);
    if (n && send(sv[1], data, n, MSG_NOSIGNAL) < 0) {
    }
    // Closing the sending side makes a short row stream end in end-of-file; otherwise the driver
    // would wait for more.
    shutdown(sv[1], SHUT_WR);
    raster_session.in_fd = sv[0];
    if (out_open() == 0) {
        d(DRIVER_PRINT_PAGE);
        out_close();
    }
    close(sv[0]);
    close(sv[1]);
    raster_session.in_fd = 0;
    return 0;
}
