// Time the user-interface thread spends in one instrument reading: a Gretag reflective
// reading against an instrument answering at once on a pseudo-terminal, and the reply
// reader alone. sscanf of the same reply is the reference for the reader.
#include "bench_home.h"
#include "libs/base/sys.h"
#include "libs/colour/spectro.h"
#include "libs/colour/spectro_parse.h"
#include "platform/registry/registry.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Measures an instrument reading end to end by playing the instrument in a second thread. That
// thread holds the master end of a pseudo-terminal and answers commands, while the spectro library
// opens the slave end as its serial port through a registry entry. The two parser benchmarks need
// no terminal and work on the same canned reply.
std::string spectrum_reply()
{
    std::string s = ": 16 9 0 0.0 0.0";
    for (int i = 0; i < 16; i++)
        s += " 0.5000 0.0";
    return s + " 0.0 0.0 0 0\r\n";
}

// Answers every command line of the Gretag set-up and reading at once.
void answer(int master, std::atomic<bool> *stop)
{
    std::string line, spec = spectrum_reply();
    // The 20 ms poll limit lets the thread notice the stop flag while no command arrives.
    while (!*stop) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        char c;
        while (read(master, &c, 1) == 1) {
            // Zero bytes are dropped, as they would spoil the exact comparison of the line below.
            if (c == 0)
                continue;
            line += c;
            if (c != '\n')
                continue;
            // The match includes the CR LF ending; a command not listed gets the plain ": 0"
            // reply.
            std::string reply = line == "; 0\r\n"      ? ": 11 0 0 0 0 1\r\n"
                                : line == "; 7\r\n"     ? ": 18 1\r\n"
                                : line == "; 5 9 0\r\n" ? spec
                                                        : ": 0\r\n";
            if (write(master, reply.data(), reply.size()) < 0)
                return;
            line.clear();
        }
    }
}

} // namespace

static void BM_GretagReading(benchmark::State &state)
{
    bench_home();
    int master, slave;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    // Without this the inner read loop would block once the input is drained, and the thread would
    // never see the stop flag.
    fcntl(master, F_SETFL, O_NONBLOCK);
    reg_set_string("SerialCOM1", name);
    std::atomic<bool> stop{false};
    // Started before the open, because the set-up commands already wait for answers.
    std::thread t(answer, master, &stop);
    if (spectro_open("Gretag Spectrolino", 1, SPECTRO_REFLECTIVE)) {
        float spec[16];
        for (auto _ : state)
            benchmark::DoNotOptimize(spectro_measure(spec));
        spectro_close();
    } else {
        state.SkipWithError("open failed");
    }
    // Reached after a failed open too. The thread is joined before the descriptors close, so it
    // never polls a closed one.
    stop = true;
    t.join();
    close(master);
    close(slave);
}
// Wall time is used because the reading waits on another thread, which this thread's CPU time
// would leave out.
BENCHMARK(BM_GretagReading)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_ParseGretagSpectrum(benchmark::State &state)
{
    std::string r = spectrum_reply();
    float spec[16];
    int last;
    for (auto _ : state)
        benchmark::DoNotOptimize(spectro_parse_gretag_spectrum(r.c_str(), spec, &last));
}
BENCHMARK(BM_ParseGretagSpectrum);

static void BM_SscanfGretagSpectrum(benchmark::State &state)
{
    std::string r = spectrum_reply();
    std::string f = "%d %d %*d %*f %*f";
    for (int i = 0; i < 16; i++)
        f += " %f %*f";
    f += " %*f %*f %d %d";
    float s[16];
    int a, b, c, d;
    // The + 1 skips the leading colon. The format stores 2 + 16 + 2 = 20 values, matching the
    // pointers passed; the starred fields are read but not stored.
    for (auto _ : state)
        benchmark::DoNotOptimize(sscanf(r.c_str() + 1, f.c_str(), &a, &b, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5],
                                        &s[6], &s[7], &s[8], &s[9], &s[10], &s[11], &s[12], &s[13], &s[14], &s[15],
                                        &c, &d));
}
BENCHMARK(BM_SscanfGretagSpectrum);
BENCHMARK_MAIN();
