// The whole print path per dithering method: an RGB TIFF of 14,400-pixel rows read, laid out
// and colour-packed by the raster server on one thread, streamed over a socket pair, and
// dithered and encoded by the HP-RTL (matrix, variable diffusion, fine matrix) or HP-PCL5
// (Floyd-Steinberg) driver into a printer file on another; beside ImageMagick converting the
// same TIFF to CMYK and dithering its four planes to one bit, in the same run. Counters: MP/s
// of wall time, and MP/s per core (pixels over the CPU time of all threads, or of the child);
// on one dithering thread, the goal per core beside it: every method at least 45.
#include "bench_magick.h"
#include "bench_home.h"
#include "bench_scale.h"
#include "libs/base/bytes.h"
#include "libs/base/sys.h"
#include "platform/ufx/ufx.h"
#include "vt-printd/driver.h"
#include "vt-printd/drivers.h"
#include "vt-printd/drv_band.h"
#include "vt-printd/dither.h"
#include "vt-printd/outchan.h"
#include "vt-printd/printd.h"
#include "vt-printd/raster_stream.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Scaled down, a page of several bands of rows.
const int W = 14400, H = bench_size(1024, 4 * DRIVER_BAND_ROWS), DPI = 720;
const double GOAL_MP_PER_CORE = 45;
const char *const IMAGEMAGICK = bench_magick();

// The run's home with the print host's spool folder.
const std::string &home()
{
    static bool spool = [] {
        bench_home();
        std::string varonte = std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte";
        sys_mkdir(varonte.c_str());
        sys_mkdir((varonte + "/spool").c_str());
        return true;
    }();
    (void)spool;
    return bench_home();
}

// A photograph-like field: smooth gradients with fine detail, every row different.
// Uncompressed, or LZW (the image library's default for TIFF); `rows` of the photograph.
std::string make_tiff(bool lzw, int rows = H)
{
    std::string path = home() + (lzw ? "/photo-lzw" : "/photo") + std::to_string(rows) + ".tif";
    if (access(path.c_str(), F_OK) == 0)
        return path;
    UfxHandle h = UFX_Open(path.c_str(), "w,tif");
    h->info->format_option = lzw ? 0 : 1;
    h->info->width = W;
    h->info->height = rows;
    h->info->x_res = h->info->y_res = DPI / 25.4;
    UFX_WriteInfo(h);
    std::vector<uint8_t> rgb(size_t(W) * 3);
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < W; x++) {
            uint8_t *p = &rgb[size_t(x) * 3];
            p[0] = uint8_t(x * 255 / W);
            p[1] = uint8_t(128 + 100 * ((x / 37 + y / 5) % 7) / 7);
            p[2] = uint8_t(255 - ((x / 3) ^ y) % 200);
        }
        UFX_WriteRGBLine(h, rgb.data());
    }
    UFX_Close(h);
    return path;
}

double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

double children_cpu_seconds()
{
    rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Method {
    const char *driver;
    int option;
};
// By dithering kind: 0 square matrix, 1 variable diffusion, 2 fine matrix, 3 Floyd-Steinberg.
const Method methods[] = {{"HP-RTL", 0}, {"HP-RTL", 1}, {"HP-RTL", 3}, {"HP-PCL5", 1}};

void BM_PrintPath(benchmark::State &state)
{
    const Method &m = methods[state.range(0)];
    std::string image = make_tiff(state.range(1) != 0);
    dither_threads = int(state.range(2));
    dither_fine_path = sys_program_path("../bin/vt-printd.mtx");
    PrinterRecord printer{};
    copy_text(printer.name, sizeof printer.name, "Plotter");
    printer.kind = CONN_FILE;
    copy_text(printer.device, sizeof printer.device, home().c_str());
    printd_printer = &printer;
    PrintJobRecord job;
    job_record_clear(&job);
    copy_text(job.job_name, sizeof job.job_name, "bench:photo");
    copy_text(job.printer, sizeof job.printer, "Plotter");
    copy_text(job.driver, sizeof job.driver, m.driver);
    copy_text(job.model, sizeof job.model, "Designjet");
    copy_text(job.image_path, sizeof job.image_path, image.c_str());
    copy_text(job.output_file, sizeof job.output_file, (home() + "/out.prn").c_str());
    copy_text(job.raster_host, sizeof job.raster_host, "127.0.0.1");
    job.dpi = DPI;
    job.paper_width = uint16_t(W * 254 / (DPI * 10) + 2);
    job.paper_height = uint16_t(H * 254 / (DPI * 10) + 2);
    job.copies = job.tiles_across = job.tiles_down = 1;
    job.tile_colourway[0] = 1;
    job.size_height = 3; // pixel for pixel
    ProfileSettings settings{};
    settings.gamma = settings.contrast = settings.ink_limit = 100;
    settings.options[1] = uint16_t(m.option);
    uint8_t rec[JOB_RECORD_SIZE], set[PROFILE_SETTINGS_SIZE];
    job_record_write(&job, rec);
    profile_settings_write(&settings, set);
    std::string request(reinterpret_cast<char *>(rec), sizeof rec);
    request += 'I';
    request.append(reinterpret_cast<char *>(set), sizeof set);
    request.append(4, '\0'); // no profile

    std::string daemon = sys_program_path("../bin/vt-printd");
    int64_t pixels = 0;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            abort();
        double c0 = cpu_seconds() + children_cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        // The raster server is the print daemon in a process of its own, as kvtnetd starts it.
        SysSpawnOptions opts;
        opts.stdin_fd = opts.stdout_fd = sv[0];
        const char *const args[] = {"-l", nullptr};
        intptr_t server = sys_spawn_opts(daemon.c_str(), args, &opts);
        close(sv[0]);
        if (server <= 0) {
            state.SkipWithError("vt-printd cannot start");
            break;
        }
        if (write(sv[1], request.data(), request.size()) != ssize_t(request.size()))
            abort();
        uint8_t size[8];
        size_t got = 0;
        while (got < 8) {
            ssize_t n = read(sv[1], size + got, 8 - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        if (got < 8)
            memset(size, 0, sizeof size);
        int w = int(get_u32le(size)), h = int(get_u32le(size + 4));
        printd_job = job;
        printd_job_geometry();
        printd_settings = settings;
        printd_spool_name[0] = 0;
        DriverEntry d = driver_find_name(m.driver);
        raster_session.in_fd = sv[1];
        int r = -1;
        if (w > 0 && d(DRIVER_SETUP) == 0 && printd_size_row_buffer(printd_page_width) && out_open() == 0) {
            raster_width = w;
            raster_height = h;
            r = d(DRIVER_PRINT_PAGE);
            out_close();
        }
        close(sv[1]);
        int status = sys_process_wait(server, 60000);
        auto t1 = std::chrono::steady_clock::now();
        cpu += cpu_seconds() + children_cpu_seconds() - c0;
        wall += std::chrono::duration<double>(t1 - t0).count();
        if (status != 0) {
            fprintf(stderr, "raster server exit %d\n", status);
            r = -1;
        }
        if (r != 0) {
            state.SkipWithError("page failed");
            break;
        }
        pixels += int64_t(w) * h;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["MP/s"] = double(pixels) / 1e6 / (wall > 0 ? wall : 1);
    state.counters["MP/s/core"] = double(pixels) / 1e6 / (cpu > 0 ? cpu : 1);
    if (state.range(2) == 1)
        state.counters["goal_MP/s/core"] = GOAL_MP_PER_CORE;
    printd_printer = nullptr;
    dither_threads = 0;
}
// kind, LZW, dithering threads (0: one per processor).
BENCHMARK(BM_PrintPath)
    ->ArgNames({"kind", "lzw", "threads"})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Args({2, 0, 1})
    ->Args({3, 0, 1})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({2, 0, 0})
    ->Args({3, 0, 0})
    ->Args({0, 1, 1})
    ->Args({3, 1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_time(1.0));

// ImageMagick on the first 64 rows of the same photograph (Debian's policy keeps its pixel
// cache in 256 MB of memory; a whole page would go to disk): to CMYK, the four planes apart,
// each dithered to one bit (Floyd-Steinberg, or an 8 x 8 ordered matrix), written raw.
// Arg 1: one thread.
const int IM_ROWS = 64;
void BM_ImageMagick(benchmark::State &state)
{
    if (!IMAGEMAGICK) {
        state.SkipWithError("ImageMagick is not installed (Debian package imagemagick)");
        for (auto _ : state) {
        }
        return;
    }
    bool ordered = state.range(0) != 0;
    bool one_thread = state.range(1) != 0;
    // One bit a pixel, raw: ImageMagick's bitmap writer takes ten times its dithering.
    std::string in = make_tiff(false, IM_ROWS), out = "gray:" + home() + "/im-%d.raw";
    std::vector<const char *> argv;
    if (one_thread)
        argv.insert(argv.end(), {"-limit", "thread", "1"});
    argv.insert(argv.end(), {in.c_str(), "-colorspace", "CMYK", "-separate"});
    if (ordered)
        argv.insert(argv.end(), {"-ordered-dither", "o8x8"});
    else
        argv.insert(argv.end(), {"-dither", "FloydSteinberg", "-monochrome"});
    argv.insert(argv.end(), {"-depth", "1", out.c_str(), nullptr});
    double cpu = 0, wall = 0;
    int64_t pixels = 0;
    for (auto _ : state) {
        double c0 = children_cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        intptr_t child = sys_spawn(IMAGEMAGICK, argv.data());
        int rc = child > 0 ? sys_process_wait(child, 600000) : -1;
        auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError("convert failed");
            break;
        }
        cpu += children_cpu_seconds() - c0;
        wall += std::chrono::duration<double>(t1 - t0).count();
        pixels += int64_t(W) * IM_ROWS;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["MP/s"] = double(pixels) / 1e6 / (wall > 0 ? wall : 1);
    state.counters["MP/s/core"] = double(pixels) / 1e6 / (cpu > 0 ? cpu : 1);
}
BENCHMARK(BM_ImageMagick)
    ->ArgNames({"ordered", "one_thread"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->UseManualTime()
    ->Iterations(bench_size(3))
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
