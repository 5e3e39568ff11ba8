// The raster stream: the server that renders one page and streams its rows, and the client
// end the printing daemon runs against it.
#include "vt-printd/raster_stream.h"
#include "libs/base/printsrv.h"
#include "libs/colour/profile.h"
#include "vt-printd/driver.h"
#include "vt-printd/printd.h"
#include "vt-printd/ras_colour.h"
#include "vt-printd/ras_layout.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

RasterSession raster_session;
int raster_width = 0, raster_height = 0;

long printd_session_read(void *buffer, size_t n)
{
    auto *p = static_cast<uint8_t *>(buffer);
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(raster_session.in_fd, p + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        got += size_t(r);
    }
    return long(n);
}

long printd_session_write(const void *buffer, size_t n)
{
    auto *p = static_cast<const uint8_t *>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t r = send(raster_session.out_fd, p + done, n - done, MSG_NOSIGNAL);
        if (r < 0 && errno == ENOTSOCK)
            r = write(raster_session.out_fd, p + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        done += size_t(r);
    }
    return long(n);
}

void printd_send_size(uint8_t mark, uint32_t width, uint32_t height)
{
    uint8_t b[8];
    bool swap = mark != RASTER_STREAM_MARK;
    put_u32(b, width, swap);
    put_u32(b + 4, height, swap);
    printd_session_write(b, 8);
}

namespace {

// Reads the handover form's mark, settings and profile. 1, or 0 when the stream broke.
int read_profile_part()
{
    uint8_t mark, settings[PROFILE_SETTINGS_SIZE], len[4];
    if (printd_session_read(&mark, 1) < 0 || printd_session_read(settings, sizeof settings) < 0 ||
        printd_session_read(len, 4) < 0)
        return 0;
    raster_session.mark = mark;
    bool swap = mark != RASTER_STREAM_MARK;
    profile_settings_read(settings, sizeof settings, &printd_settings, swap);
    uint32_t n = get_u32(len, swap);
    if (n > RASTER_MAX_PROFILE)
        return 0;
    if (n > 0) {
        std::vector<uint8_t> data(n);
        if (printd_session_read(data.data(), n) < 0)
            return 0;
        // Gamut texts and ICC profiles are told apart by their contents.
        raster_session.profile = color_profile_open_mem(data.data(), data.size());
    }
    return 1;
}

int fail(int row)
{
    printd_send_size(raster_session.mark, 0, uint32_t(row));
    ras_close_job_image();
    ras_init_marks(0);
    if (raster_session.profile)
        color_profile_close(raster_session.profile);
    raster_session.profile = 0;
    return -1;
}

} // namespace

int printd_raster_server(int form)
{
    signal(SIGPIPE, SIG_IGN);
    // A client sends its whole request at once; one that stalls does not keep a raster
    // server for ever. Writes stay unbounded: a printer may take its rows slowly.
    if (form == RASTER_FORM_HANDOVER) {
        struct timeval tv {RASTER_READ_TIMEOUT_S, 0};
        setsockopt(raster_session.in_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Rows are tens of kilobytes: a wider buffer lets the two sides wake each other less.
        int room = RASTER_SOCKET_BUFFER;
        setsockopt(raster_session.out_fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    }
    raster_session.mark = RASTER_STREAM_MARK;
    raster_session.profile = 0;
    uint8_t rec[JOB_RECORD_SIZE];
    if (printd_session_read(rec, sizeof rec) < 0)
        return -1;
    printd_job_to_host_order(rec);
    job_record_read(rec, sizeof rec, &printd_job);
    bool geometry = printd_job_geometry();
    if (form == RASTER_FORM_HANDOVER) {
        if (!read_profile_part())
            return -1;
        if (!geometry)
            return fail(PRINTD_ROW_PAPER_TOO_SMALL);
        DriverEntry d = driver_find();
        if (!d)
            return fail(PRINTD_ROW_NO_DRIVER);
        d(DRIVER_SETUP);
        printd_dpi = int(printd_fdpi);
    } else {
        uint8_t box[8];
        if (printd_session_read(box, 8) < 0)
            return -1;
        int32_t w, h;
        memcpy(&w, box, 4);
        memcpy(&h, box + 4, 4);
        if (!geometry || w <= 0 || h <= 0)
            return fail(PRINTD_ROW_PAPER_TOO_SMALL);
        double s = std::max(double(printd_page_width) / w, double(printd_page_height) / h);
        double pw = printd_page_width / s, ph = printd_page_height / s, dpi = printd_dpi / s;
        // A box far larger than the page would blow the page up beyond any row buffer.
        if (pw < 1 || ph < 1 || pw > PRINTD_MAX_PAGE_PIXELS || ph > PRINTD_MAX_PAGE_PIXELS || dpi > 1e6)
            return fail(PRINTD_ROW_PAPER_TOO_SMALL);
        printd_page_width = int(pw);
        printd_page_height = int(ph);
        printd_fdpi = float(dpi);
        printd_dpi = int(dpi);
        ras_set_color_mode(5, 100, 100, 0);
    }
    if (!printd_size_row_buffer(printd_page_width))
        return fail(PRINTD_ROW_PAPER_TOO_SMALL);
    ras_init_marks(3);
    int r = ras_open_job_image();
    if (r)
        return fail(r);
    r = ras_compute_layout();
    if (r)
        return fail(r);
    printd_send_size(raster_session.mark, uint32_t(ras.raster_w), uint32_t(ras.raster_h));
    // The size is sent: a row that cannot be rendered ends the stream short, which the
    // client reports as a row that did not arrive, and the page is not counted.
    int result = 0;
    for (int y = 0; y < ras.raster_h && result == 0; y++) {
        if (ras_render_row(y) != 0 || printd_session_write(printd_row.data(), size_t(ras.raster_w) * 4) < 0)
            result = -1;
    }
    ras_close_job_image();
    ras_init_marks(0);
    return result;
}

int printsrv_raster_session(int socket)
{
    uint8_t h[4];
    printsrv_header_make(h, PRINTSRV_HANDOVER);
    return net_send_all(socket, h, 4) == 4 ? 1 : -1;
}

void printd_find_profile_file(char *out, size_t size)
{
    out[0] = 0;
    if (!printd_profile_name_ok(printd_job.profile))
        return;
    static const char *const ext[] = {"gamut", "icc", "icm"};
    for (const char *e : ext) {
        const std::string path =
            prt_gamut_folder() + "/" + printd_folder_key + "/" + printd_job.profile + "." + e;
        if (path.size() >= size)
            return; // the caller's buffer cannot name it
        if (FILE *f = fopen(path.c_str(), "rb")) {
            fclose(f);
            copy_text(out, size, path.c_str());
            return;
        }
    }
}

int printd_raster_client(int socket)
{
    raster_session.in_fd = raster_session.out_fd = socket;
    int room = RASTER_SOCKET_BUFFER;
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    raster_width = 0;
    raster_height = PRINTD_ROW_READ_ERROR;
    printsrv_raster_session(socket);
    uint8_t rec[JOB_RECORD_SIZE];
    job_record_write(&printd_job, rec);
    uint8_t settings[PROFILE_SETTINGS_SIZE];
    profile_settings_write(&printd_settings, settings);
    const uint8_t mark = RASTER_STREAM_MARK;
    if (printd_session_write(rec, sizeof rec) < 0 || printd_session_write(&mark, 1) < 0 ||
        printd_session_write(settings, sizeof settings) < 0)
        return -1;
    std::vector<uint8_t> profile;
    char path[PATH_MAX];
    printd_find_profile_file(path, sizeof path);
    if (path[0]) {
        if (FILE *f = fopen(path, "rb")) {
            uint8_t buf[65536];
            size_t got;
            while ((got = fread(buf, 1, sizeof buf, f)) > 0 && profile.size() <= RASTER_MAX_PROFILE)
                profile.insert(profile.end(), buf, buf + got);
            fclose(f);
        }
        if (profile.size() > RASTER_MAX_PROFILE)
            profile.clear();
    }
    uint8_t len[4];
    put_u32le(len, uint32_t(profile.size()));
    if (printd_session_write(len, 4) < 0 ||
        (!profile.empty() && printd_session_write(profile.data(), profile.size()) < 0))
        return -1;
    uint8_t size[8];
    net_flow_start(&raster_session.flow, sizeof size);
    if (net_recv_flow(socket, size, sizeof size, &raster_session.flow) < 0)
        return -1;
    uint32_t w = get_u32le(size), h = get_u32le(size + 4);
    if (w == 0) {
        raster_height = printd_message_row(h);
        return 0;
    }
    // A raster larger than the page would overrun the row buffer: the page is refused.
    if (w > uint32_t(printd_page_width) || h > uint32_t(printd_page_height) ||
        printd_row.size() < size_t(w) * 4) {
        raster_height = PRINTD_ROW_READ_ERROR;
        return 0;
    }
    raster_width = int(w);
    raster_height = int(h);
    net_flow_start(&raster_session.flow, uint64_t(w) * h * 4);
    return 0;
}

int printd_receive_row(int y)
{
    size_t n = size_t(raster_width) * 4;
    // Rows fed without the client's exchange start their transfer here.
    if (raster_session.flow.window == 0)
        net_flow_start(&raster_session.flow, uint64_t(n) * uint64_t(std::max(raster_height, 0)));
    if (n > printd_row.size() || net_recv_flow(raster_session.in_fd, printd_row.data(), n, &raster_session.flow) < 0) {
        fprintf(stderr, "Read Error line %d %d\n", y, errno);
        return 1;
    }
    return 0;
}
