// Print daemon: device colour conversion, dithering and HP-RTL encoding of a 1440 dpi row
// stream (10 inches wide), Floyd-Steinberg against ImageMagick's "-dither FloydSteinberg"
// on the same grey image (a separate program: start-up and file input/output included), and
// LPR transfers to a daemon on loopback.
#include "bench_home.h"
#include "bench_magick.h"
#include "vt-printd/devcolour.h"
#include "vt-printd/dither.h"
#include "vt-printd/lpr.h"
#include "vt-printd/printd.h"
#include "libs/base/bytes.h"
#include "libs/base/sys.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// W is a multiple of 8, so a one-bit row fills exactly 1800 bytes with no padding bits.
const int W = 14400, H = 64;
// Null when no program is found; the ImageMagick benchmark tests this before use.
const char *const IMAGEMAGICK = bench_magick();

// A smooth colour field with some detail, as RGB rows.
const std::vector<uint8_t> &rgb_rows()
{
    // Built on the first call and shared by the benchmarks, which fetch it before their timed
    // loops. It holds 14400 * 64 * 3 = 2,764,800 bytes.
    static std::vector<uint8_t> img;
    if (img.empty()) {
        img.resize(size_t(W) * H * 3);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                uint8_t *p = &img[(size_t(y) * W + size_t(x)) * 3];
                p[0] = uint8_t(x * 255 / W);
                p[1] = uint8_t((x / 7 + y * 3) & 255);
                p[2] = uint8_t(255 - ((x ^ y) & 127));
            }
    }
    return img;
}

const uint8_t table_a[] = {6, 3, 31, 1, 42, 2, 45, 3, 47, 2, 79, 4, 95, 3, 115, 2, 135, 5, 176, 2, 255, 1};

// Creates one state for one ink plane. The result can be null for the fine matrix, which needs its
// file, so callers test it before dithering.
DitherState *new_state(int kind)
{
    switch (kind) {
    case DITHER_ORDERED: return dither_new_matrix();
    case DITHER_VARIABLE: return dither_new_diffusion(W, table_a);
    case DITHER_FINE: {
        // Only an empty path is filled in, so one set earlier stays in force.
        if (dither_fine_path.empty())
            dither_fine_path = sys_program_path("../bin/vt-printd.mtx");
        return dither_new_fine();
    }
    default: return dither_new_diffusion(W, nullptr);
    }
}

// Appends one plane record: the escape header with the byte count, then the raw bits. For b = 1800
// and end 'V' the header is ESC *b1800V, 8 bytes, and the record is 1808 bytes long.
void add_plane(std::string &s, char end, const uint8_t *bits, int b)
{
    char t[24];
    // snprintf fills t while the arguments are evaluated and append reads t afterwards, so its
    // return value can serve as the length.
    s.append(t, size_t(snprintf(t, sizeof t, "\033*b%d%c", b, end)));
    s.append(reinterpret_cast<const char *>(bits), size_t(b));
}

// Packs RGB rows (CMYK mode), dithers C, M, Y and K and writes HP-RTL plane records with
// black printed through the three inks, as the generic HP-RTL driver does.
void BM_ConvertDitherEncode(benchmark::State &state)
{
    int kind = int(state.range(0));
    // The mode is global state that ras_pack_rgb uses, so it is set before any row is packed.
    ras_set_color_mode(RAS_MODE_CMYK, 100, 100, 90);
    const std::vector<uint8_t> &img = rgb_rows();
    DitherSet set;
    // Taken by reference so that the new pointers land in the set itself; each ink needs its own
    // state.
    for (DitherState *&d : set.s)
        d = new_state(kind);
    if (!set.s[0]) {
        state.SkipWithError("vt-printd.mtx not found");
        for (auto _ : state) {
        }
        return;
    }
    std::vector<uint32_t> row(W);
    // Rounds up to whole bytes: 14400 pixels give 1800, and 14401 would give 1801.
    int b = (W + 7) / 8;
    std::vector<uint8_t> planes(size_t(b) * 4);
    std::string out;
    int y = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        // The source row wraps after H rows, while y itself keeps growing and is what the ditherer
        // receives as the row number.
        const uint8_t *src = &img[size_t(y % H) * W * 3];
        for (int x = 0; x < W; x++)
            row[size_t(x)] = ras_pack_rgb(src[x * 3], src[x * 3 + 1], src[x * 3 + 2]);
        const uint8_t *px = reinterpret_cast<const uint8_t *>(row.data());
        // The four planes lie one after another in the buffer, at offsets 0, 1800, 3600 and 5400.
        uint8_t *c = planes.data(), *m = c + b, *yl = m + b, *k = yl + b;
        // Each packed pixel is read as four bytes, so an ink is its byte offset plus a step of 4
        // between pixels.
        const uint8_t *inks[4] = {px, px + 1, px + 2, px + 3};
        uint8_t *outs[4] = {c, m, yl, k}, any[4];
        dither_planes(set.s, 4, y, inks, W, 4, outs, any);
        // Each black dot is set in all three colour planes, which is why k is not written below. A
        // byte of 0x80 in c with 0x01 in k becomes 0x81.
        for (int i = 0; i < b; i++) {
            c[i] |= k[i];
            m[i] |= k[i];
            yl[i] |= k[i];
        }
        out.clear();
        // The last plane must carry 'W', which ends the row; 'V' sends a plane and stays on the
        // same row. One row comes to 3 * 1808 = 5424 bytes.
        add_plane(out, 'V', yl, b);
        add_plane(out, 'V', m, b);
        add_plane(out, 'W', c, b);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
        y++;
    }
    // A pixel counts once, however many ink planes it passes through.
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * W / 1e6, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(bytes));
}

// One ink plane of one row per iteration.
void BM_DitherPlane(benchmark::State &state)
{
    int kind = int(state.range(0));
    DitherState *s = new_state(kind);
    if (!s) {
        state.SkipWithError("vt-printd.mtx not found");
        for (auto _ : state) {
        }
        return;
    }
    const std::vector<uint8_t> &img = rgb_rows();
    std::vector<uint8_t> out((W + 7) / 8);
    int y = 0;
    for (auto _ : state) {
        // The pointer is at the first byte of the row and the step is 3, so only the red samples
        // are dithered.
        dither_row(s, y, &img[size_t(y % H) * W * 3], W, 3, out.data());
        benchmark::DoNotOptimize(out.data());
        y++;
    }
    dither_free(s);
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * W / 1e6, benchmark::Counter::kIsRate);
}

// The four ink planes of device rows at once, as the drivers dither them.
void BM_DitherFourPlanes(benchmark::State &state)
{
    int kind = int(state.range(0));
    DitherSet set;
    for (DitherState *&d : set.s)
        d = new_state(kind);
    if (!set.s[0]) {
        state.SkipWithError("vt-printd.mtx not found");
        for (auto _ : state) {
        }
        return;
    }
    const std::vector<uint8_t> &img = rgb_rows();
    std::vector<uint8_t> px(size_t(W) * 4);
    // Makes four planes out of three channels. The fourth reuses red, but XORed with 3 * 40 = 120,
    // so it differs from the first, which is XORed with 0.
    for (size_t i = 0; i < size_t(W); i++)
        for (int c = 0; c < 4; c++)
            px[i * 4 + size_t(c)] = img[i * 3 + size_t(c % 3)] ^ uint8_t(c * 40);
    int b = (W + 7) / 8;
    std::vector<uint8_t> planes(size_t(b) * 4);
    const uint8_t *src[4] = {px.data(), px.data() + 1, px.data() + 2, px.data() + 3};
    uint8_t *outs[4] = {planes.data(), planes.data() + b, planes.data() + 2 * b, planes.data() + 3 * b}, any[4];
    int y = 0;
    for (auto _ : state) {
        // The same source row is used throughout; only the row number advances.
        dither_planes(set.s, 4, y++, src, W, 4, outs, any);
        benchmark::DoNotOptimize(planes.data());
    }
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * W / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DitherFourPlanes)->ArgName("kind")->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void BM_PackRow(benchmark::State &state)
{
    // The mode must be set before packing, as the timed loop measures ras_pack_rgb in that mode.
    ras_set_color_mode(int(state.range(0)), 120, 110, 90);
    const std::vector<uint8_t> &img = rgb_rows();
    std::vector<uint32_t> row(W);
    int y = 0;
    for (auto _ : state) {
        const uint8_t *src = &img[size_t(y++ % H) * W * 3];
        for (int x = 0; x < W; x++)
            row[size_t(x)] = ras_pack_rgb(src[x * 3], src[x * 3 + 1], src[x * 3 + 2]);
        benchmark::DoNotOptimize(row.data());
    }
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * W / 1e6, benchmark::Counter::kIsRate);
}

// The reference: ImageMagick dithers the green channel of the same rows to one bit.
void BM_ImageMagickFloydSteinberg(benchmark::State &state)
{
    if (!IMAGEMAGICK) {
        state.SkipWithError("ImageMagick is not installed (Debian package imagemagick)");
        for (auto _ : state) {
        }
        return;
    }
    // The input image is written before the loop, so only the program's own reading of it falls
    // within the runs.
    BenchDir dir("vt-printd-bench");
    std::string in = dir.file("in.pgm"), out = dir.file("out.pbm");
    const std::vector<uint8_t> &img = rgb_rows();
    FILE *f = fopen(in.c_str(), "wb");
    fprintf(f, "P5 %d %d 255\n", W, H);
    // A binary PGM takes one byte per pixel after its header; i * 3 + 1 picks green, giving 14400
    // * 64 = 921,600 bytes.
    for (size_t i = 0; i < size_t(W) * H; i++)
        fputc(img[i * 3 + 1], f);
    fclose(f);
    for (auto _ : state) {
        const char *argv[] = {in.c_str(), "-dither", "FloydSteinberg", "-monochrome", out.c_str(), nullptr};
        // A failed run ends the loop. The benchmark is registered with manual time, so the clock
        // of this loop is not used.
        if (!bench_run_timed(state, IMAGEMAGICK, argv))
            break;
    }
    state.counters["MP/s"] =
        benchmark::Counter(double(state.iterations()) * W * H / 1e6, benchmark::Counter::kIsRate);
}

// The same grey rows through our Floyd-Steinberg, whole image per iteration.
void BM_OurFloydSteinbergImage(benchmark::State &state)
{
    const std::vector<uint8_t> &img = rgb_rows();
    std::vector<uint8_t> out((W + 7) / 8);
    for (auto _ : state) {
        // A fresh state for each image keeps the error of the previous image's last row out of the
        // first row; its creation and release are timed too.
        DitherState *s = dither_new_diffusion(W, nullptr);
        // Rows must go in order from the top, because diffusion carries error from one row to the
        // next. The + 1 selects green, as in the ImageMagick input, and each row overwrites out.
        for (int y = 0; y < H; y++)
            dither_row(s, y, &img[size_t(y) * W * 3 + 1], W, 3, out.data());
        dither_free(s);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["MP/s"] =
        benchmark::Counter(double(state.iterations()) * W * H / 1e6, benchmark::Counter::kIsRate);
}

// A line printer daemon on loopback that acknowledges every step and discards the data.
struct SinkLpd {
    int fd = -1, port = 0;
    // Set by the destructor and read by the server thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread thread;
    SinkLpd()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port in the address is zero, so the system picks a free one, and getsockname reads
        // it back below.
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0)
            return;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        // Started last, when fd and port are final. Clients may connect even before the thread
        // polls, since the listening socket queues them.
        thread = std::thread([this] { run(); });
    }
    ~SinkLpd()
    {
        // The order matters: raise the flag, wait for the thread, then close the socket that it
        // polls. The thread is joinable only if the constructor got as far as starting it.
        stop = true;
        if (thread.joinable())
            thread.join();
        close(fd);
    }
    // Reads a byte at a time so that nothing after the newline is consumed; the data that follows
    // is counted by run. The newline stays in l, and false means that the connection ended, failed
    // or timed out first.
    static bool line(int s, std::string &l)
    {
        l.clear();
        char c;
        while (recv(s, &c, 1, 0) == 1) {
            l += c;
            if (c == '\n')
                return true;
        }
        return false;
    }
    // Serves one connection at a time. The opening command line gets a zero byte as
    // acknowledgement; then each subcommand line is acknowledged, its data read and discarded, and
    // a second zero byte sent.
    void run()
    {
        std::vector<char> buf(1 << 16);
        while (!stop) {
            // The short timeout lets the loop look at stop about every 20 ms when no client comes.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            int s = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (s < 0)
                continue;
            // Limits each receive to 5 seconds, so a silent client cannot hold up the join in the
            // destructor for good.
            timeval tv{5, 0};
            setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string l;
            uint8_t zero = 0;
            if (line(s, l) && send(s, &zero, 1, MSG_NOSIGNAL) == 1) {
                while (line(s, l)) {
                    send(s, &zero, 1, MSG_NOSIGNAL);
                    // The first character is the subcommand code and the byte count follows it.
                    // The protocol ends the data with a zero byte, hence the + 1: a 16 MB file
                    // gives 16,777,216 + 1 bytes to read. Without it that byte would be taken as
                    // the start of the next line.
                    long left = atol(l.c_str() + 1) + 1;
                    while (left > 0) {
                        ssize_t r = recv(s, buf.data(), size_t(std::min<long>(left, long(buf.size()))), 0);
                        if (r <= 0)
                            break;
                        left -= r;
                    }
                    send(s, &zero, 1, MSG_NOSIGNAL);
                }
            }
            close(s);
        }
    }
};

// A 16 MB temporary file sent to the daemon on loopback, as after a PostScript page.
void BM_LprSend(benchmark::State &state)
{
    const size_t size = 16 << 20;
    BenchDir dir("vt-printd-lpr");
    char cwd[4096];
    std::string old = getcwd(cwd, sizeof cwd) ? cwd : "/";
    // The page file is named without a directory, so the process moves into the temporary one and
    // returns to the old one at the end.
    if (chdir(dir.path.c_str()) != 0)
        return;
    SinkLpd lpd;
    static PrinterRecord printer{};
    printer.kind = CONN_LPR;
    copy_text(printer.device, sizeof printer.device, "127.0.0.1");
    printd_printer = &printer;
    printd_spool_name[0] = 0;
    // Points the sender at the port the system chose; it goes back to 0 after the run.
    lpr_port = lpd.port;
    std::vector<char> data(size, 'x');
    // The transfer log goes to the standard output too; not here.
    fflush(stdout);
    // Keeps a copy of the standard output for restoring it later. The flush before it sends
    // earlier buffered text to the real output.
    int saved = dup(1), null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    for (auto _ : state) {
        // Writing the 16 MB file anew for each transfer is kept out of the measured time.
        state.PauseTiming();
        FILE *f = fopen("page.tmp", "wb");
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        state.ResumeTiming();
        if (LPR_Send("page.tmp") != 0) {
            state.SkipWithError("LPR_Send failed");
            break;
        }
    }
    // Flushed while descriptor 1 is still /dev/null; otherwise log text left in the buffer would
    // appear on the restored output.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    if (chdir(old.c_str()) != 0) {
    }
    lpr_port = 0;
    printd_printer = nullptr;
}

} // namespace

// Real time is used because the transfer waits on a socket served by another thread, which this
// thread's CPU time would not show.
BENCHMARK(BM_LprSend)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackRow)->Arg(RAS_MODE_CMYK_INVERSE)->Arg(RAS_MODE_CMYK)->Arg(RAS_MODE_CMYK_UCR);
BENCHMARK(BM_DitherPlane)->Arg(DITHER_ORDERED)->Arg(DITHER_VARIABLE)->Arg(DITHER_FINE)->Arg(DITHER_FLOYD);
BENCHMARK(BM_ConvertDitherEncode)->Arg(DITHER_ORDERED)->Arg(DITHER_VARIABLE)->Arg(DITHER_FINE)->Arg(DITHER_FLOYD);
BENCHMARK(BM_OurFloydSteinbergImage)->Unit(benchmark::kMillisecond);
// Three fixed iterations, timed manually, since each one starts a separate program.
BENCHMARK(BM_ImageMagickFloydSteinberg)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
