// Files Manager: listing and typing a folder of 50,000 files beside a plain readdir and
// stat loop, sorting them, copying a large file beside cp, and the thumbnail of a large
// TIFF beside ImageMagick's "convert -sample" when /usr/bin/convert is there.
#include "bench_home.h"
#include "bench_magick.h"
#include "varonte/shell/fman.h"

#include "platform/ufx/ufx.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Times folder listing, sorting, file copying and thumbnail making, mostly beside a plain system
// call loop or an external program doing similar work. The input files are made on first use in
// one scratch folder, held by a function-local static and so shared by all benchmarks. Later calls
// reuse them: the folder through a static, the big file and the TIFF through a check that the path
// exists. Both copy benchmarks write to the same destination name.
std::string scratch()
{
    static BenchDir dir("vt-fman-bench");
    return dir.path;
}

// 50,000 empty files with a mix of typed and unknown extensions.
std::string big_folder()
{
    static std::string dir = [] {
        std::string d = scratch() + "/many";
        fs::create_directory(d);
        const char *ext[] = {"tif", "dzn", "txt", "png", "gamut", "jpg", "bin", "tfw"};
        for (int i = 0; i < 50000; i++) {
            char name[64];
            // 7919 shares no factor with 50,000, so each number appears exactly once but out of
            // order: 00000, 07919, 15838. Each extension gets 6,250 files.
            snprintf(name, sizeof name, "/file%05d.%s", (i * 7919) % 50000, ext[i % 8]);
            int fd = open((d + name).c_str(), O_CREAT | O_WRONLY, 0600);
            if (fd >= 0)
                close(fd);
        }
        return d;
    }();
    return dir;
}

void BM_FmanReadFolder50k(benchmark::State &state)
{
    std::string d = big_folder();
    // Called before the loop with its result unused, so that any work done on a first call stays
    // out of the timing.
    fman_format_list();
    std::vector<FmanEntry> list;
    for (auto _ : state) {
        fman_read_folder(d.c_str(), &list);
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["files"] = double(list.size());
}
BENCHMARK(BM_FmanReadFolder50k)->Unit(benchmark::kMillisecond);

void BM_PlainReaddirStat50k(benchmark::State &state)
{
    std::string d = big_folder();
    for (auto _ : state) {
        DIR *dir = opendir(d.c_str());
        int n = 0;
        while (dirent *de = readdir(dir)) {
            struct stat st;
            // Flag 0 follows symbolic links, as stat does. The entries "." and ".." are counted
            // too.
            n += fstatat(dirfd(dir), de->d_name, &st, 0) == 0;
        }
        closedir(dir);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_PlainReaddirStat50k)->Unit(benchmark::kMillisecond);

void BM_FmanSort50k(benchmark::State &state)
{
    std::vector<FmanEntry> list;
    fman_read_folder(big_folder().c_str(), &list);
    for (auto _ : state) {
        // Sorting works in place, so each pass needs a fresh unsorted copy; without it all passes
        // but the first would sort a sorted list. The copy is part of the measured time.
        std::vector<FmanEntry> l = list;
        fman_sort(&l, int(state.range(0)), 0);
        benchmark::DoNotOptimize(l.data());
    }
}
BENCHMARK(BM_FmanSort50k)->Arg(FMAN_SORT_NAME)->Arg(FMAN_SORT_TYPE)->Unit(benchmark::kMillisecond);

std::string big_file(int mb)
{
    std::string p = scratch() + "/big" + std::to_string(mb);
    // The size is part of the name, so a file is written once per size, in blocks of 1 MiB.
    if (!fs::exists(p)) {
        std::vector<char> buf(1 << 20, 'x');
        FILE *f = fopen(p.c_str(), "wb");
        for (int i = 0; f && i < mb; i++)
            fwrite(buf.data(), 1, buf.size(), f);
        if (f)
            fclose(f);
    }
    return p;
}

// Copy throughput in 131,072-byte chunks (no window: the progress polls cost nothing).
void BM_FmanCopyFile(benchmark::State &state)
{
    int mb = int(state.range(0));
    std::string src = big_file(mb), dst = scratch() + "/copy";
    for (auto _ : state)
        if (fman_copy_file(src.c_str(), dst.c_str()) != 0)
            state.SkipWithError("copy failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * mb * (1 << 20));
}
BENCHMARK(BM_FmanCopyFile)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpCommand(benchmark::State &state)
{
    int mb = int(state.range(0));
    std::string src = big_file(mb), dst = scratch() + "/copy";
    std::string cmd = "cp " + src + " " + dst;
    for (auto _ : state)
        if (system(cmd.c_str()) != 0)
            state.SkipWithError("cp failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * mb * (1 << 20));
}
// Wall-clock time is needed here: cp runs in a child process, whose processor time is not counted
// in this one.
BENCHMARK(BM_CpCommand)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string big_tiff(int w, int h)
{
    std::string p = scratch() + "/big" + std::to_string(w) + "x" + std::to_string(h) + ".tif";
    if (fs::exists(p))
        return p;
    UfxHandle o = UFX_Open(p.c_str(), "w");
    if (!o)
        return "";
    // The size and image type are set before UFX_WriteInfo, and the rows follow it from top to
    // bottom.
    o->info->width = w;
    o->info->height = h;
    UFX_SetImageType(o, UFX_TYPE_RGB);
    UFX_WriteInfo(o);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            row[size_t(x) * 3] = uint8_t(x ^ y), row[size_t(x) * 3 + 1] = uint8_t(y), row[size_t(x) * 3 + 2] = 0x40;
        UFX_WriteRGBLine(o, row.data());
    }
    // The path is returned only if closing succeeds; an empty string means the TIFF could not be
    // made.
    return UFX_Close(o) == 0 ? p : "";
}

// The preview's thumbnail from the start of the reader until it is finished.
void BM_FmanThumbnail(benchmark::State &state)
{
    std::string p = big_tiff(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        fman_thumb_start(UFX_Open(p.c_str(), "r"));
        // Polls every 100 microseconds, so a result may be noticed about that much late. The
        // sleeps use almost no processor time, hence UseRealTime below.
        while (fman_thumb_state() != FMAN_THUMB_DONE)
            usleep(100);
        fman_thumb_stop();
    }
}
BENCHMARK(BM_FmanThumbnail)->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertSample(benchmark::State &state)
{
    // Null means there is no program to run, and the benchmark ends before making the TIFF.
    const char *im = bench_magick_or_skip(state);
    if (!im)
        return;
    std::string p = big_tiff(int(state.range(0)), int(state.range(1))), out = scratch() + "/thumb.ppm";
    const char *args[] = {p.c_str(), "-sample", "276x246", out.c_str(), nullptr};
    for (auto _ : state)
        if (!bench_run_timed(state, im, args))
            break;
}
// Manual time: the figure comes from bench_run_timed, not from the loop's own clock.
BENCHMARK(BM_ConvertSample)->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
