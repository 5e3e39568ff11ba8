// Flushing a window to a real display through the SDL2 driver: a 1x1 change and a whole
// 1920x1080 frame. With DISPLAY unset it starts its own Xvfb (1920x1080, 24 bits) when
// one is installed; without a display server it reports an error. Run it again with
// SDL_FRAMEBUFFER_ACCELERATION=1 in the environment to see SDL's texture path.
#include "libs/base/sys.h"
#include "platform/display/display.h"

#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

intptr_t xvfb_pid = -1;

// Starts Xvfb on a display number it picks itself and names it in DISPLAY.
bool start_xvfb()
{
    const char *xvfb = "/usr/bin/Xvfb";
    int fds[2];
    if (access(xvfb, X_OK) != 0 || pipe2(fds, O_CLOEXEC) != 0)
        return false;
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    SysSpawnOptions o;
    o.stdout_fd = devnull;
    o.stderr_fd = devnull;
    o.keep_fds = &fds[1];
    o.keep_count = 1;
    std::string fd = std::to_string(fds[1]);
    const char *args[] = {"-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", nullptr};
    xvfb_pid = sys_spawn_opts(xvfb, args, &o);
    close(devnull);
    close(fds[1]);
    std::string number;
    for (int waited = 0; waited < 10000 && xvfb_pid > 0;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            waited += 100;
            continue;
        }
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty())
        return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

void stop_xvfb()
{
    if (xvfb_pid > 0) {
        kill((pid_t)xvfb_pid, SIGTERM);
        sys_process_wait(xvfb_pid, 5000);
        xvfb_pid = -1;
    }
}

DpyWindow full_screen_window()
{
    static DpyWindow w = 0;
    if (w)
        return w;
    const char *x = getenv("DISPLAY");
    if ((!x || !*x) && !start_xvfb())
        return 0;
    if (!dpy_init("sdl") || std::string(dpy_driver_name()) != "sdl")
        return 0;
    DpyCreate c;
    c.kind = DPY_FRAME_POPUP;
    c.w = 1920;
    c.h = 1080;
    w = dpy_create_window(&c);
    dpy_show_window(w, DPY_SW_SHOW);
    DpyMsg m;
    while (dpy_peek_message(&m))
        dpy_dispatch(&m);
    return w;
}

void BM_FlushOnePixel(benchmark::State &state)
{
    DpyWindow w = full_screen_window();
    if (!w) {
        state.SkipWithError("no display server");
        return;
    }
    DpyDC *dc = dpy_get_dc(w);
    uint32_t colour = 0;
    dpy_flush();
    for (auto _ : state) {
        dpy_fill_rect(dc, 960, 540, 1, 1, ++colour);
        dpy_flush();
    }
}
BENCHMARK(BM_FlushOnePixel)->Unit(benchmark::kMicrosecond);

void BM_FlushFullFrame(benchmark::State &state)
{
    DpyWindow w = full_screen_window();
    if (!w) {
        state.SkipWithError("no display server");
        return;
    }
    DpyDC *dc = dpy_get_dc(w);
    uint32_t colour = 0;
    for (auto _ : state) {
        // Two corner pixels make the whole window the changed area.
        dpy_fill_rect(dc, 0, 0, 1, 1, ++colour);
        dpy_fill_rect(dc, 1919, 1079, 1, 1, colour);
        dpy_flush();
    }
    state.SetBytesProcessed(state.iterations() * 1920LL * 1080 * 4);
}
BENCHMARK(BM_FlushFullFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dpy_quit();
    stop_xvfb();
    return 0;
}
