// Print daemon drivers: the ESC/P2 weaving form on a whole A3 page at 720 dpi (8419 x 11905
// device pixels, rows arriving on a socket as from the raster stream, the stream written to
// /dev/null as a parallel port), and the PostScript sample writer per coding on 30,000-byte
// planes, beside memcpy of the same bytes.
#include "vt-printd/dither.h"
#include "vt-printd/drivers.h"
#include "vt-printd/lpr.h"
#include "vt-printd/outchan.h"
#include "vt-printd/printd.h"
#include "vt-printd/raster_stream.h"
#include "libs/base/bytes.h"
#include "libs/base/sys.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One device row of a smooth CMYK field with detail, repeated down the page.
std::vector<uint8_t> device_row(int w, int y)
{
    // Four ink samples per pixel, interleaved. The first is a ramp: with w = 8419 the last pixel
    // gets 8418 * 255 / 8419 = 254. The fourth is 200 on diagonal bands 20 pixels wide, repeating
    // each 97 pixels, and 0 elsewhere.
    std::vector<uint8_t> row(size_t(w) * 4);
    for (int x = 0; x < w; x++) {
        uint8_t *p = &row[size_t(x) * 4];
        p[0] = uint8_t(x * 255 / w);
        p[1] = uint8_t((x / 7 + y * 3) & 255);
        p[2] = uint8_t(255 - ((x ^ y) & 127));
        p[3] = uint8_t((x + y) % 97 < 20 ? 200 : 0);
    }
    return row;
}

// Runs the driver through its globals as the daemon would: the printer record, job, settings and
// resolution are set first. Then a feeder thread supplies rows on one end of a socket pair while
// the driver reads the other end through raster_session.
void BM_Escp2WeaveA3At720(benchmark::State &state)
{
    static PrinterRecord printer{};
    printer.kind = CONN_PARALLEL;
    printer.device[0] = '1';
    out_lpt_format = "/dev/null";
    printd_printer = &printer;
    printd_spool_name[0] = 0;
    job_record_clear(&printd_job);
    copy_text(printd_job.model, sizeof printd_job.model, "Model 3000");
    printd_settings = ProfileSettings{};
    printd_settings.gamma = printd_settings.contrast = printd_settings.ink_limit = 100;
    printd_settings.options[1] = uint16_t(state.range(0)); // 0 Floyd-Steinberg, 1 fine matrix
    printd_dpi = 720;
    if (dither_fine_path.empty())
        dither_fine_path = sys_program_path("../bin/vt-printd.mtx");
    const int w = 8419, h = 11905;
    // Only 64 distinct rows are kept and sent in rotation. They take about 2.2 MB, where the whole
    // page would take 8419 * 4 * 11905 bytes, about 401 MB.
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < 64; y++)
        rows.push_back(device_row(w, y));
    int64_t pixels = 0;
    for (auto _ : state) {
        // Setup is part of the timed work. It comes before the socket pair and the thread exist,
        // so a failure can leave the loop with nothing to join or close.
        if (ESCP2_Driver(DRIVER_SETUP) || !printd_size_row_buffer(w)) {
            state.SkipWithError("setup failed");
            break;
        }
        raster_width = w;
        raster_height = h;
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            break;
        std::thread feeder([&] {
            for (int y = 0; y < h; y++) {
                const std::vector<uint8_t> &r = rows[size_t(y % 64)];
                size_t done = 0;
                // A stream socket may accept only part of a row, so the rest is sent again from
                // where it stopped.
                while (done < r.size()) {
                    // Once the other end is shut down, MSG_NOSIGNAL turns the SIGPIPE that would
                    // end the process into an error return, and the feeder leaves.
                    ssize_t k = send(sv[1], r.data() + done, r.size() - done, MSG_NOSIGNAL);
                    if (k <= 0)
                        return;
                    done += size_t(k);
                }
            }
        });
        raster_session.in_fd = sv[0];
        // A channel that does not open gives -1 without printing, and the teardown below still
        // runs.
        int r = out_open() ? -1 : ESCP2_Driver(DRIVER_PRINT_PAGE);
        out_close();
        // If the driver stops early, the feeder may be blocked on a full socket. The shutdown
        // wakes it so that join returns, and the descriptors are closed only after that, when the
        // thread no longer uses them.
        shutdown(sv[0], SHUT_RDWR);
        feeder.join();
        close(sv[0]);
        close(sv[1]);
        if (r) {
            state.SkipWithError("the page failed");
            break;
        }
        pixels += int64_t(w) * h;
    }
    raster_session.in_fd = 0;
    printd_printer = nullptr;
    state.counters["MP/s"] = benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(pixels * 4);
}
BENCHMARK(BM_Escp2WeaveA3At720)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

int discard(void *, const void *data, size_t)
{
    benchmark::DoNotOptimize(data);
    return 0;
}

// A plane of 30,000 samples as an image gives them: runs of flat colour and detail.
const std::vector<uint8_t> &plane()
{
    static std::vector<uint8_t> p;
    if (p.empty()) {
        p.resize(30000);
        // Samples go in runs of 600, with the first of each three flat: 0 to 599 are 200, 600 to
        // 1799 vary, and 1800 starts the next flat run.
        for (size_t i = 0; i < p.size(); i++)
            p[i] = (i / 600) % 3 == 0 ? uint8_t(200) : uint8_t((i * 37) ^ (i >> 3));
    }
    return p;
}

void BM_PsWriteData(benchmark::State &state)
{
    int flags = int(state.range(0));
    PsSink sink{discard, nullptr};
    const std::vector<uint8_t> &p = plane();
    for (auto _ : state)
        ps_write_to(&sink, p.data(), p.size(), flags);
    // The rate counts input samples, not encoded output, so the codings compare directly with each
    // other and with memcpy.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.size()));
    // The numbers are the combined PS_ flags registered below; a combination not listed here gets
    // an empty label.
    state.SetLabel(flags == 4 ? "hex" : flags == 9 ? "ASCII85" : flags == 11 ? "RunLength+ASCII85" :
                   flags == 25 ? "fixed ASCII85" : flags == 3 ? "RunLength" : "");
}
BENCHMARK(BM_PsWriteData)->Arg(PS_HEX)->Arg(PS_ASCII85 | PS_END)->Arg(PS_RUNLENGTH | PS_ASCII85 | PS_END)
    ->Arg(PS_ASCII85 | PS_FIXED85 | PS_END)->Arg(PS_RUNLENGTH | PS_END);

void BM_MemcpyPlane(benchmark::State &state)
{
    const std::vector<uint8_t> &p = plane();
    std::vector<uint8_t> out(p.size());
    for (auto _ : state) {
        memcpy(out.data(), p.data(), p.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the copy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.size()));
}
BENCHMARK(BM_MemcpyPlane);

} // namespace

BENCHMARK_MAIN();
