// The raster server on an arbitrary stream: the first byte picks the form (handover or pipe),
// the rest is what the peer sends. The page image is a small design made once, so the job's
// layout fields (tiles, gaps, chips, captions, sizes) are what the input varies; paper and
// resolution are kept small so every page renders quickly.
#include "fuzz/fuzz_scratch.h"
#include "libs/base/bytes.h"
#include "platform/ufx/ufx.h"
#include "vt-printd/printd.h"
#include "vt-printd/raster_stream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

std::string make_design()
{
    std::string path = fuzz_scratch_dir("raster") + "/page.dzn";
    UfxHandle h = UFX_Open(path.c_str(), "w,dzn");
    UfxImageInfo *in = h->info;
    in->width = 7;
    in->height = 5;
    in->x_res = in->y_res = 2;
    in->step_x = 3;
    in->repeat_width = 7;
    in->repeat_height = 5;
    in->colors = 3;
    in->palette = static_cast<uint8_t *>(UFX_Alloc(12));
    for (int i = 0; i < 3; i++)
        in->palette[i * 4 + 1 + i] = 200;
    in->colorway_count = 2;
    in->colorways = static_cast<UfxColorway *>(UFX_Alloc(2 * sizeof(UfxColorway)));
    for (int k = 0; k < 2; k++) {
        UfxColorway &w = in->colorways[k];
        memset(static_cast<void *>(&w), 0, sizeof w);
        snprintf(w.name, sizeof w.name, "Way (%d) one)", k);
        w.count = 3;
        w.entries = static_cast<UfxColorEntry *>(UFX_Alloc(3 * sizeof(UfxColorEntry)));
        memset(static_cast<void *>(w.entries), 0, 3 * sizeof(UfxColorEntry));
        for (int j = 0; j < 3; j++) {
            w.entries[j].r = uint8_t(40 * j + k);
            snprintf(w.entries[j].name, sizeof w.entries[j].name, "C%d|%d", j, k);
        }
    }
    if (UFX_WriteInfo(h) != 0)
        abort();
    uint16_t row[7];
    for (int y = 0; y < 5; y++) {
        for (int x = 0; x < 7; x++)
            row[x] = uint16_t((x + y) % 3);
        UFX_WriteIndexLine(h, row);
    }
    if (UFX_Close(h) != 0)
        abort();
    return path;
}

} // namespace

// Bit 1 of the first byte: the rest is the whole stream as a peer sends it. Otherwise the rest
// overlays the layout fields of a valid job (+1086 on: tiles, gaps, chips, colourways,
// caption, paper and sizes) and what is left follows the record as the stream's tail.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string design = make_design();
    static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (size < 1)
        return 0;
    std::vector<uint8_t> in;
    if (data[0] & 2) {
        in.assign(data + 1, data + size);
    } else {
        PrintJobRecord j;
        job_record_clear(&j);
        copy_text(j.driver, sizeof j.driver, "HP-RTL");
        copy_text(j.printer, sizeof j.printer, "Fuzz");
        in.resize(JOB_RECORD_SIZE);
        job_record_write(&j, in.data());
        size_t n = size - 1 < 158 ? size - 1 : 158;
        memcpy(in.data() + 1086, data + 1, n);
        in.insert(in.end(), data + 1 + n, data + size);
    }
    if (in.size() >= JOB_RECORD_SIZE) {
        uint8_t *rec = in.data();
        bool big = rec[0] != 'I';
        auto clamp16 = [&](int off, int mod) {
            uint16_t v = big ? uint16_t(rec[off] << 8 | rec[off + 1]) : uint16_t(rec[off] | rec[off + 1] << 8);
            v = uint16_t(v % mod);
            rec[off] = uint8_t(big ? v >> 8 : v);
            rec[off + 1] = uint8_t(big ? v : v >> 8);
        };
        clamp16(404, 200);  // dpi
        clamp16(1232, 80);  // paper width, mm
        clamp16(1234, 80);  // paper height, mm
        rec[406] = 0;       // no page suffix: always the design above
        memset(rec + 410, 0, 256);
        memcpy(rec + 410, design.data(), design.size());
        // The preview box scales the page; a small box keeps it small.
        if ((data[0] & 1) && in.size() >= JOB_RECORD_SIZE + 8)
            for (int k = 0; k < 2; k++) {
                int32_t v;
                memcpy(&v, rec + JOB_RECORD_SIZE + 4 * k, 4);
                v = v < 0 ? v : v % 1024;
                memcpy(rec + JOB_RECORD_SIZE + 4 * k, &v, 4);
            }
    }
    int fd = memfd_create("raster", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (!in.empty() && write(fd, in.data(), in.size()) != ssize_t(in.size())) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    raster_session.in_fd = fd;
    raster_session.out_fd = null_fd;
    printd_raster_server(data[0] & 1 ? RASTER_FORM_PIPE : RASTER_FORM_HANDOVER);
    close(fd);
    return 0;
}
