// The SDL2 driver: every top-level window is a window of the desktop showing its buffer
// (menu strip and client area); the window manager draws the frame.
#include "platform/display/display_internal.h"
#include "libs/base/sys_text.h"

#include <SDL.h>
#ifdef VT_DISPLAY_X11
#include <SDL_syswm.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <unordered_map>

#ifdef VT_DISPLAY_X11
void dpy_x11_guard_errors();
int dpy_x11_fd(void *display);
int dpy_x11_events_waiting(void *display);
void dpy_x11_focus(void *display, unsigned long window);
void dpy_x11_lift(void *display, unsigned long window);
void dpy_x11_hand_focus(void *display, unsigned long from, unsigned long to);
void dpy_x11_set_owner(void *display, unsigned long window, unsigned long owner);
bool dpy_x11_pointer_root(const void *event, int *x, int *y);
#endif

namespace {

std::unordered_map<uint32_t, DpyWindow> by_sdl_id;
uint32_t wake_event = 0;
// On X11 the driver waits on SDL's connection itself, and other threads wake it through a
// pipe. SDL's own wait wakes itself by sending an event to its newest window over a second
// connection; when that window is a menu or a box closed at once, the event can reach the
// server after the window is gone.
std::atomic<void *> x_display{nullptr};
int wake_pipe[2] = {-1, -1};

SDL_Window *win_of(DpyWin *w) { return (SDL_Window *)w->native; }

#ifdef VT_DISPLAY_X11
// The X window behind a window of the X11 video driver.
bool x11_window(DpyWin *w, unsigned long *out)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!w->native || !SDL_GetWindowWMInfo(win_of(w), &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    *out = info.info.x11.window;
    return true;
}
#endif

int s_init()
{
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Keep the process's own signal handling: Ctrl-C and SIGTERM end a program as usual.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window system's own framebuffer (shared memory on X11): a flush sends only the
    // changed rectangle. The accelerated path would upload the whole window as a texture
    // on every flush, through a software GL where there is no GPU. The environment
    // variable SDL_FRAMEBUFFER_ACCELERATION still overrides this.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A window system's driver only: where none answers SDL would fall back to drawing
    // off screen, a program running with no window to be seen.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        fprintf(stderr, "display: %s\n", SDL_GetError());
        return 0;
    }
    const char *video = SDL_GetCurrentVideoDriver();
    if (!video || (strcmp(video, "x11") != 0 && strcmp(video, "wayland") != 0)) {
        fprintf(stderr, "display: SDL's \"%s\" driver shows no windows\n", video ? video : "");
        SDL_Quit();
        return 0;
    }
#ifdef VT_DISPLAY_X11
    const char *driver = SDL_GetCurrentVideoDriver();
    if (driver && strcmp(driver, "x11") == 0) {
        dpy_x11_guard_errors();
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE); // the pointer's screen position (mouse_at)
        if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            wake_pipe[0] = wake_pipe[1] = -1;
    }
#endif
    wake_event = SDL_RegisterEvents(1);
    SDL_StartTextInput();
    return 1;
}

void s_quit()
{
    x_display = nullptr;
    SDL_Quit();
}

void s_create(DpyWin *w)
{
    uint32_t flags = SDL_WINDOW_HIDDEN;
    if (w->kind == DPY_FRAME_POPUP)
        flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR;
    if (w->style & DPY_WS_TOPMOST)
        flags |= SDL_WINDOW_POPUP_MENU | SDL_WINDOW_ALWAYS_ON_TOP;
    if (w->kind == DPY_FRAME_TOOL)
        flags |= SDL_WINDOW_UTILITY;
    if (w->style & (DPY_WS_SIZING | DPY_WS_MAXBOX))
        flags |= SDL_WINDOW_RESIZABLE;
    SDL_Window *s = SDL_CreateWindow(w->title.c_str(), w->rect.x, w->rect.y - w->nc_top, w->bw, w->bh, flags);
    if (!s) {
        fprintf(stderr, "display: %s\n", SDL_GetError());
        return;
    }
    w->native = s;
    by_sdl_id[SDL_GetWindowID(s)] = w->id;
#ifdef VT_DISPLAY_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!x_display.load() && wake_pipe[0] >= 0 && SDL_GetWindowWMInfo(s, &info) && info.subsystem == SDL_SYSWM_X11)
        x_display = info.info.x11.display;
    DpyWin *owner = w->owner ? dpy_win(w->owner) : nullptr;
    unsigned long owner_x = 0;
    if (owner && owner->native && !(w->style & DPY_WS_TOPMOST) && x_display.load() && x11_window(owner, &owner_x) &&
        SDL_GetWindowWMInfo(s, &info) && info.subsystem == SDL_SYSWM_X11)
        dpy_x11_set_owner(x_display.load(), info.info.x11.window, owner_x);
#endif
}

// A window that holds the keyboard hands it to the window it goes back to before it goes
// or hides: without a window manager the server would leave the keyboard nowhere until
// that window is given it, and a key typed meanwhile (the next one of a walk through the
// menus) would be lost.
void hand_on_keyboard(DpyWin *w)
{
#ifdef VT_DISPLAY_X11
    DpyWin *o = dpy_win(w->opener);
    if (!o || o == w || o->parent || !dpy_shown(o))
        o = dpy_win(w->owner);
    unsigned long from = 0, to = 0;
    if (void *display = x_display.load();
        display && o && o != w && !o->parent && dpy_shown(o) && x11_window(w, &from) && x11_window(o, &to))
        dpy_x11_hand_focus(display, from, to);
#else
    (void)w;
#endif
}

void s_destroy(DpyWin *w)
{
    if (!w->native)
        return;
    hand_on_keyboard(w);
    by_sdl_id.erase(SDL_GetWindowID(win_of(w)));
    SDL_DestroyWindow(win_of(w));
    w->native = nullptr;
}

void s_geometry(DpyWin *w)
{
    if (!w->native)
        return;
    SDL_SetWindowMinimumSize(win_of(w), std::max(1, w->min_cw), std::max(1, w->min_ch + w->nc_top));
    if (w->max_cw || w->max_ch)
        SDL_SetWindowMaximumSize(win_of(w), w->max_cw ? w->max_cw : 16384,
                                 w->max_ch ? w->max_ch + w->nc_top : 16384);
    SDL_SetWindowPosition(win_of(w), w->rect.x, w->rect.y - w->nc_top);
    SDL_SetWindowSize(win_of(w), w->bw, w->bh);
}

void s_show(DpyWin *w)
{
    if (!w->native)
        return;
    if (!w->visible) {
        hand_on_keyboard(w);
        SDL_HideWindow(win_of(w));
        return;
    }
    SDL_ShowWindow(win_of(w));
    if (w->minimized)
        SDL_MinimizeWindow(win_of(w));
}

void s_title(DpyWin *w)
{
    if (!w->native)
        return;
    // Titles are Windows-1252; SDL takes UTF-8.
    std::string u = sys_text_to_utf8(w->title);
    SDL_SetWindowTitle(win_of(w), u.c_str());
}

// Without a window manager nothing gives the keyboard to a window raised or shown again:
// it is set here (a window manager takes it the same way).
void s_focus(DpyWin *w)
{
#ifdef VT_DISPLAY_X11
    unsigned long x = 0;
    if (void *display = x_display.load(); display && x11_window(w, &x))
        dpy_x11_focus(display, x);
#else
    (void)w;
#endif
}

// Raised over its owner without taking the keyboard (other window systems keep their own order).
void s_lift(DpyWin *w)
{
#ifdef VT_DISPLAY_X11
    unsigned long x = 0;
    if (void *display = x_display.load(); display && x11_window(w, &x))
        dpy_x11_lift(display, x);
#else
    (void)w;
#endif
}

void s_raise(DpyWin *w)
{
    if (!w->native)
        return;
    SDL_RaiseWindow(win_of(w));
    s_focus(w);
}

void s_present(DpyWin *w, DpyRect r)
{
    if (!w->native)
        return;
    SDL_Surface *dst = SDL_GetWindowSurface(win_of(w));
    if (!dst)
        return;
    SDL_Surface *src = SDL_CreateRGBSurfaceWithFormatFrom(w->buf.data(), w->bw, w->bh, 32, w->bw * 4,
                                                          SDL_PIXELFORMAT_XRGB8888);
    if (!src)
        return;
    SDL_Rect sr{r.x, r.y, r.w, r.h};
    SDL_Rect dr = sr;
    SDL_BlitSurface(src, &sr, dst, &dr);
    SDL_FreeSurface(src);
    SDL_UpdateWindowSurfaceRects(win_of(w), &sr, 1);
}

DpyWin *target(uint32_t sdl_id)
{
    auto it = by_sdl_id.find(sdl_id);
    return it == by_sdl_id.end() ? nullptr : dpy_win(it->second);
}

// Button and modifier state as the events delivered so far left it: a queued event
// carries the state of its own moment, not the state when the queue is read.
uint32_t held_buttons = 0; // SDL_BUTTON_*MASK
uint16_t held_mods = 0;    // KMOD_*

uintptr_t mk_flags(uint32_t b)
{
    uintptr_t f = 0;
    if (b & SDL_BUTTON_LMASK)
        f |= DPY_MK_LBUTTON;
    if (b & SDL_BUTTON_RMASK)
        f |= DPY_MK_RBUTTON;
    if (b & SDL_BUTTON_MMASK)
        f |= DPY_MK_MBUTTON;
    if (held_mods & KMOD_SHIFT)
        f |= DPY_MK_SHIFT;
    if (held_mods & KMOD_CTRL)
        f |= DPY_MK_CONTROL;
    return f;
}

int vk_of(SDL_Keycode k)
{
    if (k >= 'a' && k <= 'z')
        return k - 'a' + 'A';
    if (k >= '0' && k <= '9')
        return k;
    if (k >= SDLK_F1 && k <= SDLK_F12)
        return DPY_VK_F1 + (k - SDLK_F1);
    switch (k) {
    case SDLK_BACKSPACE: return DPY_VK_BACK;
    case SDLK_TAB: return DPY_VK_TAB;
    case SDLK_RETURN: case SDLK_KP_ENTER: return DPY_VK_RETURN;
    case SDLK_ESCAPE: return DPY_VK_ESCAPE;
    case SDLK_SPACE: return DPY_VK_SPACE;
    case SDLK_PAGEUP: return DPY_VK_PRIOR;
    case SDLK_PAGEDOWN: return DPY_VK_NEXT;
    case SDLK_END: return DPY_VK_END;
    case SDLK_HOME: return DPY_VK_HOME;
    case SDLK_LEFT: return DPY_VK_LEFT;
    case SDLK_UP: return DPY_VK_UP;
    case SDLK_RIGHT: return DPY_VK_RIGHT;
    case SDLK_DOWN: return DPY_VK_DOWN;
    case SDLK_INSERT: return DPY_VK_INSERT;
    case SDLK_DELETE: return DPY_VK_DELETE;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return DPY_VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return DPY_VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return DPY_VK_MENU;
    case SDLK_CAPSLOCK: return DPY_VK_CAPITAL;
    case SDLK_NUMLOCKCLEAR: return DPY_VK_NUMLOCK;
    case SDLK_SCROLLLOCK: return DPY_VK_SCROLL;
    case SDLK_PRINTSCREEN: return DPY_VK_SNAPSHOT;
    case SDLK_CLEAR: return DPY_VK_CLEAR;
    case SDLK_SELECT: return DPY_VK_SELECT;
    case SDLK_EXECUTE: return DPY_VK_EXECUTE;
    case SDLK_HELP: return DPY_VK_HELP;
    case SDLK_PAUSE: return DPY_VK_PAUSE;
    default: return 0;
    }
}

// On X11, the screen position the X server gave a core pointer event, for the pointer events
// SDL makes of it (known until the next event of the server). SDL gives them relative to the
// window the server sent the event to, held inside that window unless SDL holds the pointer
// for it. SDL holds the pointer for a window from the moment it reads a press there until it
// reads the release: on a busy machine the server sends a click made meanwhile (the button
// long released) to that window, and SDL puts it at its edge.
bool root_known = false;
int root_x = 0, root_y = 0;

void mouse_at(DpyWin *w, int x, int y, int *sx, int *sy)
{
    if (root_known) {
        *sx = root_x;
        *sy = root_y;
        return;
    }
    *sx = w->rect.x + x;
    *sy = w->rect.y - w->nc_top + y;
}

void handle(const SDL_Event &e)
{
    switch (e.type) {
    case SDL_MOUSEMOTION:
        if (DpyWin *w = target(e.motion.windowID)) {
            int sx, sy;
            mouse_at(w, e.motion.x, e.motion.y, &sx, &sy);
            held_buttons = e.motion.state;
            dpy_queue_input(DPY_MOUSEMOVE, mk_flags(held_buttons), sx, sy, e.motion.timestamp);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
        if (down)
            held_buttons |= SDL_BUTTON(e.button.button);
        else
            held_buttons &= ~SDL_BUTTON(e.button.button);
        if (DpyWin *w = target(e.button.windowID)) {
            uint32_t msg;
            if (e.button.button == SDL_BUTTON_LEFT)
                msg = down ? DPY_LBUTTONDOWN : DPY_LBUTTONUP;
            else if (e.button.button == SDL_BUTTON_RIGHT)
                msg = down ? DPY_RBUTTONDOWN : DPY_RBUTTONUP;
            else if (e.button.button == SDL_BUTTON_MIDDLE)
                msg = down ? DPY_MBUTTONDOWN : DPY_MBUTTONUP;
            else
                break;
            int sx, sy;
            mouse_at(w, e.button.x, e.button.y, &sx, &sy);
            dpy_queue_input(msg, mk_flags(held_buttons), sx, sy, e.button.timestamp);
        }
        break;
    }
    case SDL_MOUSEWHEEL:
        if (e.wheel.y)
            dpy_queue_wheel(e.wheel.y * 120, e.wheel.timestamp);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        bool down = e.type == SDL_KEYDOWN;
        held_mods = e.key.keysym.mod;
        int vk = vk_of(e.key.keysym.sym);
        if (!vk)
            break;
        uint16_t m = held_mods;
        dpy_set_toggle(DPY_VK_CAPITAL, (m & KMOD_CAPS) != 0);
        dpy_set_toggle(DPY_VK_NUMLOCK, (m & KMOD_NUM) != 0);
        dpy_set_toggle(DPY_VK_SCROLL, (m & KMOD_SCROLL) != 0);
        bool sys = vk == DPY_VK_MENU || vk == DPY_VK_F10 || ((m & KMOD_ALT) && vk != DPY_VK_MENU);
        uint32_t msg = sys ? (down ? DPY_SYSKEYDOWN : DPY_SYSKEYUP) : (down ? DPY_KEYDOWN : DPY_KEYUP);
        dpy_queue_key(msg, vk, e.key.repeat, e.key.timestamp);
        if (down && (vk == DPY_VK_BACK || vk == DPY_VK_TAB || vk == DPY_VK_RETURN || vk == DPY_VK_ESCAPE))
            dpy_queue_char(vk, e.key.timestamp);
        else if (down && (m & KMOD_CTRL) && !(m & KMOD_ALT) && vk >= 'A' && vk <= 'Z')
            dpy_queue_char(vk - 'A' + 1, e.key.timestamp);
        break;
    }
    case SDL_TEXTINPUT: {
        const unsigned char *p = (const unsigned char *)e.text.text;
        while (*p) {
            uint32_t u;
            int n;
            if (*p < 0x80) { u = *p; n = 1; }
            else if ((*p & 0xE0) == 0xC0) { u = *p & 0x1F; n = 2; }
            else if ((*p & 0xF0) == 0xE0) { u = *p & 0x0F; n = 3; }
            else { u = *p & 0x07; n = 4; }
            int i = 1;
            for (; i < n && (p[i] & 0xC0) == 0x80; i++)
                u = (u << 6) | (p[i] & 0x3F);
            p += i;
            int c = sys_unicode_to_cp1252(u);
            if (c > 0)
                dpy_queue_char(c, e.text.timestamp);
        }
        break;
    }
#ifdef VT_DISPLAY_X11
    case SDL_SYSWMEVENT:
        if (e.syswm.msg && e.syswm.msg->subsystem == SDL_SYSWM_X11)
            root_known = dpy_x11_pointer_root(&e.syswm.msg->msg.x11.event, &root_x, &root_y);
        break;
#endif
    case SDL_WINDOWEVENT:
        if (DpyWin *w = target(e.window.windowID)) {
            switch (e.window.event) {
            case SDL_WINDOWEVENT_MOVED:
                dpy_native_moved(w, e.window.data1, e.window.data2 + w->nc_top);
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                dpy_native_resized(w, e.window.data1, e.window.data2 - w->nc_top);
                break;
            case SDL_WINDOWEVENT_EXPOSED:
                dpy_native_exposed(w);
                break;
            case SDL_WINDOWEVENT_CLOSE:
                dpy_native_close(w);
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                dpy_native_activate(w, 1);
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                dpy_native_activate(w, 0);
                break;
            case SDL_WINDOWEVENT_MINIMIZED:
                dpy_native_minimized(w, 1);
                break;
            case SDL_WINDOWEVENT_RESTORED:
                dpy_native_minimized(w, 0);
                break;
            default:
                break;
            }
        }
        break;
    default:
        break;
    }
}

#ifdef VT_DISPLAY_X11
// SDL is only polled; the wait is on its X connection and the wake pipe.
int x11_wait(void *display, int timeout_ms)
{
    const uint32_t start = SDL_GetTicks();
    for (;;) {
        bool any = false;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            handle(e);
            any = true;
        }
        char drained[64];
        bool woken = false;
        while (read(wake_pipe[0], drained, sizeof drained) > 0)
            woken = true;
        if (any || woken)
            return 1;
        // Events Xlib read meanwhile (a flush waits for the server's answer) are not on
        // the socket any more.
        if (dpy_x11_events_waiting(display) > 0)
            continue;
        int left = -1;
        if (timeout_ms >= 0) {
            left = timeout_ms - int(SDL_GetTicks() - start);
            if (left <= 0)
                return 1;
        }
        pollfd p[2] = {{dpy_x11_fd(display), POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        if (poll(p, 2, left) == 0)
            return 1;
    }
}
#endif

int s_wait(int timeout_ms)
{
#ifdef VT_DISPLAY_X11
    if (void *display = x_display.load())
        return x11_wait(display, timeout_ms);
#endif
    SDL_Event e;
    int got = timeout_ms < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout_ms);
    if (got)
        handle(e);
    while (SDL_PollEvent(&e))
        handle(e);
    return 1;
}

void s_wake()
{
    if (x_display.load()) {
        const char byte = 1;
        (void)!write(wake_pipe[1], &byte, 1); // a full pipe wakes the waiter as well
        return;
    }
    SDL_Event e{};
    e.type = wake_event;
    SDL_PushEvent(&e);
}

uint32_t s_now() { return SDL_GetTicks(); }

void s_screen(int *w, int *h, DpyRect *work)
{
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(0, &m) == 0) {
        *w = m.w;
        *h = m.h;
    } else {
        *w = 1024;
        *h = 768;
    }
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) == 0)
        *work = {r.x, r.y, r.w, r.h};
    else
        *work = {0, 0, *w, *h};
}

void s_cursor(DpyCursor *c)
{
    if (!c)
        return;
    if (!c->native) {
        if (c->system) {
            c->native = SDL_CreateSystemCursor(c->system == DPY_CURSOR_CROSS ? SDL_SYSTEM_CURSOR_CROSSHAIR
                                                                             : SDL_SYSTEM_CURSOR_ARROW);
        } else {
            SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(c->argb.data(), c->w, c->h, 32, c->w * 4,
                                                                SDL_PIXELFORMAT_ARGB8888);
            if (s) {
                c->native = SDL_CreateColorCursor(s, c->hot_x, c->hot_y);
                SDL_FreeSurface(s);
            }
        }
    }
    if (c->native)
        SDL_SetCursor((SDL_Cursor *)c->native);
}

void s_beep(int, int)
{
    fputc('\a', stderr);
}

} // namespace

const DpyDriver dpy_sdl_driver = {
    "sdl", s_init, s_quit, s_create, s_destroy, s_geometry, s_show, s_title, s_raise,
    s_present, s_wait, s_wake, s_now, s_screen, s_cursor, s_beep, s_focus, s_lift,
};
