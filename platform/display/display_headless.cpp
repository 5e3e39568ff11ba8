// The headless driver: buffers stay in memory, input is injected, the clock is set by hand
// and jumps to the next timer when a wait would otherwise block.
#include "platform/display/display_internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

std::atomic<uint32_t> clock_ms{1000}; // read by posts from any thread
int screen_w = 1280, screen_h = 1024;
int beeps = 0;
void (*idle_hook)() = nullptr;
std::mutex wake_lock;
std::condition_variable wake_cv;
bool woken = false;

// The window system's stack, back to front, as an X server without a window manager keeps
// it: a window is created at the front, goes there when mapped, raised or lifted, and
// nowhere else; the keyboard moving changes nothing.
std::vector<DpyWin *> stack;
std::vector<DpyWin *> mapped;

void to_front(DpyWin *w)
{
    stack.erase(std::remove(stack.begin(), stack.end(), w), stack.end());
    stack.push_back(w);
}

int h_init() { return 1; }
void h_quit()
{
    stack.clear();
    mapped.clear();
}
void h_create(DpyWin *w) { to_front(w); }
void h_destroy(DpyWin *w)
{
    stack.erase(std::remove(stack.begin(), stack.end(), w), stack.end());
    mapped.erase(std::remove(mapped.begin(), mapped.end(), w), mapped.end());
}
void h_geometry(DpyWin *) {}
void h_show(DpyWin *w)
{
    const bool was = std::find(mapped.begin(), mapped.end(), w) != mapped.end();
    if (w->visible && !was) {
        mapped.push_back(w);
        to_front(w);
    } else if (!w->visible && was) {
        mapped.erase(std::remove(mapped.begin(), mapped.end(), w), mapped.end());
    }
}
void h_title(DpyWin *) {}
void h_raise(DpyWin *w) { to_front(w); }
void h_focus(DpyWin *) {}
void h_lift(DpyWin *w) { to_front(w); }
void h_present(DpyWin *, DpyRect) {}

int h_wait(int timeout_ms)
{
    if (timeout_ms == 0)
        return 1;
    if (timeout_ms > 0) { // nothing else can happen before the timer: let the clock run to it
        clock_ms += (uint32_t)timeout_ms;
        return 1;
    }
    if (idle_hook) {
        idle_hook();
        return 1;
    }
    // Another thread of the process may still post (a raise request): wait a while for it.
    std::unique_lock<std::mutex> g(wake_lock);
    bool got = wake_cv.wait_for(g, std::chrono::seconds(5), [] { return woken; });
    woken = false;
    return got ? 1 : 0;
}

void h_wake()
{
    std::lock_guard<std::mutex> g(wake_lock);
    woken = true;
    wake_cv.notify_all();
}

uint32_t h_now() { return clock_ms; }

void h_screen(int *w, int *h, DpyRect *work)
{
    *w = screen_w;
    *h = screen_h;
    *work = {0, 0, screen_w, screen_h - 30}; // a task bar along the bottom
}

void h_cursor(DpyCursor *) {}
void h_beep(int, int) { beeps++; }

int mk_state = 0;
bool shift_down = false, ctrl_down = false;
int mouse_x = 0, mouse_y = 0;

} // namespace

const DpyDriver dpy_headless_driver = {
    "headless", h_init, h_quit, h_create, h_destroy, h_geometry, h_show, h_title, h_raise,
    h_present, h_wait, h_wake, h_now, h_screen, h_cursor, h_beep, h_focus, h_lift,
};

void dpy_headless_set_screen(int w, int h)
{
    screen_w = w;
    screen_h = h;
}

void dpy_headless_set_time(uint32_t ms) { clock_ms = ms; }
void dpy_headless_advance(uint32_t ms) { clock_ms += ms; }
int dpy_headless_beeps() { return beeps; }
void dpy_headless_set_idle(void (*idle)()) { idle_hook = idle; }

int dpy_headless_stack(DpyWindow *out, int max)
{
    int n = 0;
    for (DpyWin *w : stack)
        if (w->visible && !w->minimized && std::find(mapped.begin(), mapped.end(), w) != mapped.end()) {
            if (n < max)
                out[n] = w->id;
            n++;
        }
    return n;
}

void dpy_headless_activate(DpyWindow win)
{
    DpyWin *w = dpy_win(win);
    if (!w || w->parent)
        return;
    if (DpyWin *old = dpy_win(dpy_get_foreground()); old && old != w)
        dpy_native_activate(old, 0);
    dpy_native_activate(w, 1);
}

int dpy_headless_raises(DpyWindow win)
{
    DpyWin *w = dpy_win(win);
    return w ? w->raises : 0;
}

static uintptr_t mk_flags()
{
    uintptr_t f = (uintptr_t)mk_state;
    if (shift_down)
        f |= DPY_MK_SHIFT;
    if (ctrl_down)
        f |= DPY_MK_CONTROL;
    return f;
}

void dpy_headless_mouse_move(int x, int y)
{
    mouse_x = x;
    mouse_y = y;
    dpy_queue_input(DPY_MOUSEMOVE, mk_flags(), x, y, clock_ms);
}

void dpy_headless_button(int button, int down)
{
    static const uint32_t downs[] = {DPY_LBUTTONDOWN, DPY_RBUTTONDOWN, DPY_MBUTTONDOWN};
    static const uint32_t ups[] = {DPY_LBUTTONUP, DPY_RBUTTONUP, DPY_MBUTTONUP};
    static const int bits[] = {DPY_MK_LBUTTON, DPY_MK_RBUTTON, DPY_MK_MBUTTON};
    if (button < 1 || button > 3)
        return;
    if (down)
        mk_state |= bits[button - 1];
    else
        mk_state &= ~bits[button - 1];
    dpy_queue_input(down ? downs[button - 1] : ups[button - 1], mk_flags(), mouse_x, mouse_y, clock_ms);
}

void dpy_headless_key(int vk, int down, int repeat)
{
    if (vk == DPY_VK_SHIFT)
        shift_down = down != 0;
    if (vk == DPY_VK_CONTROL)
        ctrl_down = down != 0;
    bool sys = vk == DPY_VK_MENU || vk == DPY_VK_F10;
    dpy_queue_key(sys ? (down ? DPY_SYSKEYDOWN : DPY_SYSKEYUP) : (down ? DPY_KEYDOWN : DPY_KEYUP), vk, repeat,
                  clock_ms);
    if (down && (vk == DPY_VK_BACK || vk == DPY_VK_TAB || vk == DPY_VK_RETURN || vk == DPY_VK_ESCAPE))
        dpy_queue_char(vk, clock_ms);
}

void dpy_headless_char(int c) { dpy_queue_char(c, clock_ms); }

void dpy_headless_toggle(int vk, int on) { dpy_set_toggle(vk, on); }

void dpy_headless_wheel(int notches) { dpy_queue_wheel(notches * 120, clock_ms); }
