// The print daemon's hot paths: rendering page rows of 20,000 pixels (2 x 2 tiles, indexed
// and RGB), a whole page streamed by the raster server over a pipe against a plain pipe copy
// of the same bytes, and the per-row job checks of the printing daemon.
#include "bench_home.h"
#include "platform/ufx/ufx.h"
#include "libs/base/bytes.h"
#include "libs/base/sys.h"
#include "vt-printd/printd.h"
#include "vt-printd/ras_colour.h"
#include "vt-printd/ras_layout.h"
#include "vt-printd/raster_stream.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string &home() { return bench_home(); }

// A 10,000 x 64 image, indexed (a design of 16 colours) or RGB (TIFF).
std::string make_image(bool indexed)
{
    std::string path = home() + (indexed ? "/bench.dzn" : "/bench.tif");
    if (access(path.c_str(), F_OK) == 0)
        return path;
    UfxHandle h = UFX_Open(path.c_str(), indexed ? "w,dzn" : "w,tif");
    UfxImageInfo *in = h->info;
    in->width = 10000;
    in->height = 64;
    in->x_res = in->y_res = 10;
    if (indexed) {
        in->colors = 16;
        in->palette = static_cast<uint8_t *>(UFX_Alloc(16 * 4));
        for (int i = 0; i < 16; i++)
            in->palette[i * 4 + 1] = uint8_t(i * 16);
    }
    UFX_WriteInfo(h);
    std::vector<uint16_t> idx(10000);
    std::vector<uint8_t> rgb(30000);
    for (int y = 0; y < 64; y++) {
        for (int x = 0; x < 10000; x++) {
            idx[size_t(x)] = uint16_t((x / 7 + y) % 16);
            rgb[size_t(x) * 3] = uint8_t(x);
            rgb[size_t(x) * 3 + 1] = uint8_t(y);
            rgb[size_t(x) * 3 + 2] = uint8_t(x ^ y);
        }
        if (indexed)
            UFX_WriteIndexLine(h, idx.data());
        else
            UFX_WriteRGBLine(h, rgb.data());
    }
    UFX_Close(h);
    return path;
}

// A job laying the image out 2 x 2 at actual size: 20,000-pixel rows at 254 dpi.
PrintJobRecord bench_job(const std::string &image, int height_mm)
{
    PrintJobRecord j;
    job_record_clear(&j);
    copy_text(j.image_path, sizeof j.image_path, image.c_str());
    copy_text(j.driver, sizeof j.driver, "HP-RTL");
    j.dpi = 254;
    j.paper_width = 2000;
    j.paper_height = uint16_t(height_mm);
    j.tiles_across = 2;
    j.tiles_down = 2;
    memset(j.tile_colourway, 1, 4);
    j.size_height = 0;
    return j;
}

void BM_RenderRow(benchmark::State &state)
{
    bool indexed = state.range(0) != 0;
    printd_job = bench_job(make_image(indexed), 20);
    printd_job_geometry();
    printd_size_row_buffer(printd_page_width);
    ras_set_color_mode(0, 100, 100, 0);
    if (ras_open_job_image() || ras_compute_layout()) {
        state.SkipWithError("layout");
        return;
    }
    int y = 0;
    for (auto _ : state) {
        ras_render_row(y);
        y = (y + 1) % ras.raster_h;
        benchmark::DoNotOptimize(printd_row.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * ras.raster_w * 4);
    state.counters["width"] = ras.raster_w;
    ras_close_job_image();
}
BENCHMARK(BM_RenderRow)->Arg(1)->Arg(0)->ArgName("indexed");

// The raster server for a page of 20,000 x 128 pixels, its output read from a pipe.
void BM_ServePageOverPipe(benchmark::State &state)
{
    std::string image = make_image(true);
    PrintJobRecord j = bench_job(image, 13);
    uint8_t rec[JOB_RECORD_SIZE];
    job_record_write(&j, rec);
    int64_t bytes = 0;
    for (auto _ : state) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC))
            abort();
        uint8_t req[JOB_RECORD_SIZE + 1 + 72 + 4] = {};
        memcpy(req, rec, sizeof rec);
        req[JOB_RECORD_SIZE] = 'I';
        if (write(in[1], req, sizeof req) != ssize_t(sizeof req))
            abort();
        close(in[1]);
        std::thread reader([&] {
            std::vector<char> buf(1 << 20);
            ssize_t n;
            while ((n = read(out[0], buf.data(), buf.size())) > 0)
                bytes += n;
        });
        raster_session.in_fd = in[0];
        raster_session.out_fd = out[1];
        printd_raster_server(RASTER_FORM_HANDOVER);
        close(out[1]);
        reader.join();
        close(in[0]);
        close(out[0]);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ServePageOverPipe)->Unit(benchmark::kMillisecond);

// Reference: the same number of bytes written through a pipe in rows of 80,000 bytes.
void BM_PipeCopyReference(benchmark::State &state)
{
    const size_t row = 20000 * 4, rows = 128;
    std::vector<char> data(row, 'r');
    int64_t bytes = 0;
    for (auto _ : state) {
        int p[2];
        if (pipe2(p, O_CLOEXEC))
            abort();
        std::thread reader([&] {
            std::vector<char> buf(1 << 20);
            ssize_t n;
            while ((n = read(p[0], buf.data(), buf.size())) > 0)
                bytes += n;
        });
        for (size_t r = 0; r < rows; r++)
            for (size_t done = 0; done < row;)
                done += size_t(write(p[1], data.data() + done, row - done));
        close(p[1]);
        reader.join();
        close(p[0]);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PipeCopyReference)->Unit(benchmark::kMillisecond);

// The printing daemon's checks per row: the job file still there, and the progress line
// (a spool re-read and rewrite when the percentage changes) over a page of N rows.
void BM_RowChecks(benchmark::State &state)
{
    const int rows = int(state.range(0));
    std::string spool = home() + "/bench.spl";
    PrintJobRecord j;
    job_record_clear(&j);
    uint8_t rec[JOB_RECORD_SIZE];
    job_record_write(&j, rec);
    FILE *f = fopen(spool.c_str(), "wb");
    fwrite(rec, 1, sizeof rec, f);
    fclose(f);
    copy_text(printd_spool_name, sizeof printd_spool_name, spool.c_str());
    printd_job = j;
    for (auto _ : state) {
        printd_report_progress("Printing", -1000, 1000); // -100 %: the next row writes again
        for (int y = 0; y < rows; y++) {
            printd_report_progress("Printing", y, rows);
            benchmark::DoNotOptimize(printd_job_cancelled());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * rows);
    printd_spool_name[0] = 0;
}
BENCHMARK(BM_RowChecks)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
