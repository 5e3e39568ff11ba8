// Printer manager: the raster preview of a 20,000 x 10,000 design fitted into 800 x 600
// through the print daemon's pipe form (a fresh "vt-printd -p" each time, as the window does),
// against ImageMagick resizing the same design, saved as a PNG, to 800 x 600 (a separate
// program: start-up and file input/output included).
#include "bench_home.h"
#include "bench_magick.h"
#include "bench_scale.h"
#include "libs/base/bytes.h"
#include "libs/base/sys.h"
#include "platform/ufx/ufx.h"
#include "printmanager/printmgr.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Scaled down, the design is still shrunk several times over into the box.
const int BOX_W = 800, BOX_H = 600, W = bench_size(20000, 4 * BOX_W), H = bench_size(10000, 4 * BOX_H);
// Null when no usable ImageMagick was found. BM_ImageMagickResize then skips itself, and
// BM_RasterPreview runs either way.
const char *const IMAGEMAGICK = bench_magick();

// A scratch home with a printer list and the design, as a design file and as a PNG.
struct Fixture {
    std::string home, design, png;
    // The encoded job, JOB_RECORD_SIZE bytes long, which is handed unchanged to every daemon
    // child. It stays zero unless the whole constructor succeeds.
    std::vector<uint8_t> record = std::vector<uint8_t>(JOB_RECORD_SIZE);
    // Set as the last step, so an early return in the constructor leaves it false. Both benchmarks
    // test it before they use the record or the paths.
    bool ok = false;
    Fixture()
    {
        home = bench_home();
        std::string varonte = std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte";
        // With -p a folder that already exists is no error, and the single quotes keep a path with
        // spaces in one piece.
        if (system(("mkdir -p '" + varonte + "/spool'").c_str()) != 0)
            return;
        PrinterRecord printer{};
        copy_text(printer.name, sizeof printer.name, "Plotter");
        copy_text(printer.driver, sizeof printer.driver, "HP-RTL");
        printer.kind = CONN_FILE;
        printer.dpi = 300;
        std::vector<uint8_t> list(PRINTER_LIST_SIZE, 0);
        // One byte comes before the printer record, which is why the record is encoded at offset
        // 1. The rest of the list stays zero.
        list[0] = 'I';
        printer_record_write(&printer, list.data() + 1);
        FILE *f = fopen((varonte + "/PrinterList").c_str(), "wb");
        if (!f)
            return;
        fwrite(list.data(), 1, list.size(), f);
        fclose(f);
        design = home + "/large.dzn";
        png = home + "/large.png";
        if (!write(design.c_str(), "w,dzn") || !write(png.c_str(), "w"))
            return;
        PrintDialogPrefs p;
        prefs_defaults(&p);
        // Set after prefs_defaults, so that filling in the defaults cannot overwrite it.
        p.size_mode = SIZE_FIT;
        PmImageInfo img;
        // Reads the design just written, so write() must have closed the file by now.
        if (printmgr_read_image_info(design.c_str(), &img) != 0)
            return;
        PmLayout l;
        // The full design of 20,000 x 10,000 pixels at 10 per mm measures 2000 x 1000 mm, the same
        // figures as here.
        l.last_pw = 2000;
        l.last_ph = 1000;
        PmIdentity id{};
        PrintJobRecord r;
        if (printmgr_fill_record(p, printer, img, l, design.c_str(), "", id, "127.0.0.1", &r) != 0)
            return;
        job_record_write(&r, record.data());
        ok = true;
    }
    // Four colours in bands and checks, 10 pixels per mm.
    static bool write(const char *path, const char *mode)
    {
        UfxHandle h = UFX_Open(path, mode);
        if (!h)
            return false;
        UfxImageInfo *in = h->info;
        in->width = W;
        in->height = H;
        in->x_res = in->y_res = 10;
        in->colors = 4;
        in->palette = static_cast<uint8_t *>(UFX_Alloc(16));
        const uint32_t colours[4] = {0x203040, 0xE0C0A0, 0x00A050, 0xC02020};
        for (int i = 0; i < 4; i++) {
            // Each palette entry takes four bytes, with red, green and blue in bytes 1 to 3.
            // Colour 0, 0x203040, puts 0x20, 0x30 and 0x40 at offsets 1, 2 and 3, and colour 1
            // starts at offset 4.
            in->palette[i * 4 + 1] = uint8_t(colours[i] >> 16);
            in->palette[i * 4 + 2] = uint8_t(colours[i] >> 8);
            in->palette[i * 4 + 3] = uint8_t(colours[i]);
        }
        // The image information goes out before the first row. If it fails, the row loop is
        // skipped but the handle is still closed below.
        bool ok = UFX_WriteInfo(h) == 0;
        std::vector<uint16_t> row(W);
        for (int y = 0; y < H && ok; y++) {
            // The column band and the row band add up to a palette index from 0 to 3. At x = 1200,
            // y = 600 that is 2 + 2 = 4, which wraps to colour 0.
            for (int x = 0; x < W; x++)
                row[size_t(x)] = uint16_t(((x / 500) + (y / 250)) % 4);
            ok = UFX_WriteIndexLine(h, row.data()) == 0;
        }
        // The close comes first in the condition so that it also runs after a failed row, and its
        // own failure counts as a failed write.
        return UFX_Close(h) == 0 && ok;
    }
};

Fixture &fixture()
{
    // Built on the first call and shared by both benchmarks, so the large design is written once
    // per run of the program.
    static Fixture f;
    return f;
}

void BM_RasterPreview(benchmark::State &state)
{
    // Fetched ahead of the loop, which keeps the writing of the design out of the measured time.
    Fixture &f = fixture();
    if (!f.ok) {
        state.SkipWithError("the design could not be written");
        return;
    }
    std::string program = sys_program_path("../bin/vt-printd");
    std::vector<uint32_t> buffer(size_t(BOX_W) * BOX_H);
    for (auto _ : state) {
        PipeChild c;
        const char *args[] = {"-p", nullptr};
        if (!pipe_spawn(program.c_str(), args, &c)) {
            state.SkipWithError("vt-printd did not start");
            return;
        }
        int r = printmgr_raster_exchange(&c, f.record.data(), BOX_W, BOX_H, buffer.data(), BOX_W, BOX_H);
        // The child is closed before the result is judged, so the error return below leaves no
        // process or pipe open.
        pipe_close_child(&c);
        int inked = 0;
        // Counts pixels that are not white. The buffer starts as zeros, which also count as inked,
        // so the result code has to be tested as well.
        for (uint32_t px : buffer)
            inked += px != 0xFFFFFFu;
        if (r != 1 || inked == 0) {
            state.SkipWithError("no raster came back");
            return;
        }
        state.counters["inked_pixels"] = inked;
        benchmark::DoNotOptimize(buffer.data());
    }
}

void BM_ImageMagickResize(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!IMAGEMAGICK) {
        state.SkipWithError("ImageMagick is not installed (Debian package imagemagick)");
        return;
    }
    if (!f.ok) {
        state.SkipWithError("the design could not be written");
        return;
    }
    bench_magick_policy(f.home, "4GiB");
    const std::string small = f.home + "/small.png";
    // ImageMagick keeps the proportions when it resizes, so 20,000 x 10,000 becomes 800 x 400
    // inside the box. The null ends the argument list.
    const char *args[] = {f.png.c_str(), "-resize", "800x600", small.c_str(), nullptr};
    for (auto _ : state)
        if (!bench_run_timed(state, IMAGEMAGICK, args))
            return;
}

} // namespace

BENCHMARK(BM_RasterPreview)->Iterations(bench_size(3))->Unit(benchmark::kMillisecond);
// With manual time the library uses the time reported for each run inside bench_run_timed, not the
// time of the loop itself.
BENCHMARK(BM_ImageMagickResize)->UseManualTime()->Iterations(bench_size(3))->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
