// ImageMagick beside the suite's own code in the benchmarks: where it is, its run timed as
// a separate program, and a resource policy of the run's own. Debian's policy caps it at
// 16,000 pixels a side, 128 megapixels and 1 GiB of disk cache, too little for the
// benchmarks' images, so a run writes a policy into its scratch folder and points
// ImageMagick at it. Its pixel cache stays in memory up to 12 GiB, so that the largest run
// (ten 10,000 x 10,000 layers multiplied) needs no disk cache: disk is scarcer than memory
// on the machines that run the check.
#pragma once
#include "libs/base/sys.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// ImageMagick's convert, or null when it is not installed.
inline const char *bench_magick()
{
    for (const char *p : {"/usr/bin/convert", "/usr/local/bin/convert", "/usr/bin/magick", "/usr/local/bin/magick"})
        if (access(p, X_OK) == 0)
            return p;
    return nullptr;
}

// bench_magick, or null with the benchmark skipped.
inline const char *bench_magick_or_skip(benchmark::State &state)
{
    const char *program = bench_magick();
    if (!program)
        state.SkipWithError("ImageMagick is not installed (Debian package imagemagick)");
    return program;
}

// Runs program with args (after the program, null-ended) and waits for it; its wall time,
// start-up and file input and output included, is the iteration's time. False, with the
// benchmark skipped, when it did not exit with 0.
inline bool bench_run_timed(benchmark::State &state, const char *program, const char *const *args)
{
    auto t0 = std::chrono::steady_clock::now();
    intptr_t child = sys_spawn(program, args);
    int rc = child > 0 ? sys_process_wait(child, 3600000) : -1;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (rc != 0)
        state.SkipWithError("convert failed");
    return rc == 0;
}

inline void bench_magick_policy(const std::string &dir, const char *disk)
{
    const std::string policy = dir + "/policy.xml";
    if (FILE *p = fopen(policy.c_str(), "w")) {
        fprintf(p,
                "<policymap>\n"
                "  <policy domain=\"resource\" name=\"memory\" value=\"12GiB\"/>\n"
                "  <policy domain=\"resource\" name=\"map\" value=\"4GiB\"/>\n"
                "  <policy domain=\"resource\" name=\"width\" value=\"1MP\"/>\n"
                "  <policy domain=\"resource\" name=\"height\" value=\"1MP\"/>\n"
                "  <policy domain=\"resource\" name=\"area\" value=\"1GP\"/>\n"
                "  <policy domain=\"resource\" name=\"disk\" value=\"%s\"/>\n"
                "</policymap>\n",
                disk);
        fclose(p);
    }
    setenv("MAGICK_CONFIGURE_PATH", dir.c_str(), 1);
    // Its pixel cache files too, so that they go with the folder even when a run is killed.
    setenv("MAGICK_TEMPORARY_PATH", dir.c_str(), 1);
}
