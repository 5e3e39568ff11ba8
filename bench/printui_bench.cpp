// The output queue window's tick: reading every job file of a full spool folder.
#include "varonte/printing/ui/output_dialog.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

static void BM_QueueRead256(benchmark::State &state)
{
    char tmpl[] = "/tmp/vt-bench-queue-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    OutputJobRecord r{};
    uint8_t bytes[OUTJOB_RECORD_SIZE];
    outjob_record_write(&r, bytes);
    for (int i = 0; i < 256; i++) {
        char name[64];
        snprintf(name, sizeof name, "%s/%08d.vto", dir.c_str(), i);
        FILE *f = fopen(name, "wb");
        fwrite(bytes, 1, sizeof bytes, f);
        fclose(f);
    }
    std::vector<OutjobQueueEntry> table(256);
    for (auto _ : state)
        benchmark::DoNotOptimize(outjob_queue_read_from(dir.c_str(), table.data(), 256));
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str())) {
    }
}
BENCHMARK(BM_QueueRead256)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
