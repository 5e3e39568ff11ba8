// Windows, the message queue and timers of the native layer.
#include "platform/display/display_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "libs/base/sys.h"

namespace {

const DpyDriver *drv = nullptr;
std::unordered_map<DpyWindow, DpyWin *> windows;
// Any thread may post: a post reads the window map and the driver under this lock, and
// the user-interface thread changes them under it (its own reads need none).
std::mutex windows_lock;
std::vector<DpyWin *> tops; // top-level windows, back to front
DpyWindow next_id = 0x100;
DpyWindow focus_win = 0, capture_win = 0, foreground_win = 0;
std::atomic<int> pointer_x{0}, pointer_y{0}; // read by posts from any thread
bool toggles[256];

// Input is given its window when it arrives, as the window system gives it: under the
// pointer, or the capture, or the keyboard focus. It keeps what it came as and what routed it:
// taken after the capture (a pointer message) or the focus (a key) changed since, it is
// routed again as things then stand. Read in one go on a busy machine, a press after a
// release would otherwise still go to the window whose capture the release ends, and keys
// typed after a click into a field to the window that had the keyboard before.
struct Queued {
    DpyMsg m;  // as routed
    enum : uint8_t { FINAL, ROUTED, DROPPED } route = FINAL;
    DpyMsg raw{};  // input as it came
    DpyWindow capture = 0, focus = 0, foreground = 0;
};

std::mutex queue_lock;
std::deque<Queued> queue;

struct Timer {
    DpyWindow win;
    uintptr_t id;
    uint32_t period;
    uint32_t due;
};
std::vector<Timer> timers;

DpyWindow popup_sink = 0;
int single_fd = -1;
int single_listen = -1;
std::string single_display; // the display this instance shows on, fixed before requests are served
DpyWindow single_window = 0;  // what a raise request brings forward

} // namespace

DpyCursor *dpy_current_cursor = nullptr;

DpyWin *dpy_win(DpyWindow id)
{
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : it->second;
}

static bool rect_has(const DpyRect &r, int x, int y)
{
    return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

static DpyRect rect_union(const DpyRect &a, const DpyRect &b)
{
    if (a.w <= 0 || a.h <= 0)
        return b;
    if (b.w <= 0 || b.h <= 0)
        return a;
    int l = std::min(a.x, b.x), t = std::min(a.y, b.y);
    int r = std::max(a.x + a.w, b.x + b.w), btm = std::max(a.y + a.h, b.y + b.h);
    return {l, t, r - l, btm - t};
}

// SDL2 where a display server is named. The headless driver (made for tests: injected
// input and a clock that jumps to the next timer) only when asked for by name: a program
// that fell back to it would run with no window to be seen, or wait for input that can
// never come. NULL when there is nothing to show windows on.
static const char *choose_driver(const char *name)
{
    if (name && *name)
        return name;
    const char *env = getenv("VARONTE_DISPLAY");
    if (env && *env)
        return env;
    const char *x = getenv("DISPLAY"), *wl = getenv("WAYLAND_DISPLAY");
    if ((x && *x) || (wl && *wl))
        return "sdl";
    fprintf(stderr, "display: no display to open windows on (DISPLAY and WAYLAND_DISPLAY are not set)\n");
    return nullptr;
}

int dpy_init(const char *name)
{
    if (drv)
        return 1;
    const char *n = choose_driver(name);
    if (!n)
        return 0;
    const DpyDriver *d = strcmp(n, "sdl") == 0 ? &dpy_sdl_driver : &dpy_headless_driver;
    if (!d->init()) {
        // Never headless in its place: a program would run with no window to be seen.
        if (d != &dpy_headless_driver) {
            const char *x = getenv("DISPLAY"), *wl = getenv("WAYLAND_DISPLAY");
            fprintf(stderr, "display: cannot reach the window system (DISPLAY=\"%s\", WAYLAND_DISPLAY=\"%s\")\n",
                    x ? x : "", wl ? wl : "");
        }
        return 0;
    }
    {
        std::lock_guard<std::mutex> g(windows_lock);
        drv = d;
    }
    dpy_font_init();
    return 1;
}

static void need_init()
{
    if (!drv && !dpy_init(nullptr))
        exit(1); // the reason is on the standard error already
}

const char *dpy_driver_name()
{
    return drv ? drv->name : "";
}

void dpy_quit()
{
    if (!drv)
        return;
    while (!tops.empty())
        dpy_destroy_window(tops.back()->id);
    timers.clear();
    {
        std::lock_guard<std::mutex> g(queue_lock);
        queue.clear();
    }
    dpy_font_done();
    drv->quit();
    std::lock_guard<std::mutex> g(windows_lock);
    drv = nullptr;
}

// ---- geometry -------------------------------------------------------------

void dpy_frame_insets(int kind, uint32_t style, int *l, int *t, int *r, int *b)
{
    int border = 0, caption = 0;
    switch (kind) {
    case DPY_FRAME_CHILD:
    case DPY_FRAME_POPUP:
        border = 0;
        break;
    case DPY_FRAME_TOOL:
        border = (style & DPY_WS_SIZING) ? 4 : 3;
        caption = 16;
        break;
    case DPY_FRAME_DIALOG:
        border = (style & DPY_WS_SIZING) ? 4 : 3;
        caption = 19;
        break;
    default:
        border = (style & DPY_WS_SIZING) ? 4 : 1;
        caption = 19;
        break;
    }
    int menu = (kind != DPY_FRAME_CHILD && (style & DPY_WS_MENU)) ? 20 : 0;
    *l = border;
    *r = border;
    *b = border;
    *t = border + caption + menu;
}

DpyRect dpy_frame_from_client(DpyRect c, int kind, uint32_t style)
{
    int l, t, r, b;
    dpy_frame_insets(kind, style, &l, &t, &r, &b);
    return {c.x - l, c.y - t, c.w + l + r, c.h + t + b};
}

static int menu_strip(const DpyWin *w)
{
    return (w->kind != DPY_FRAME_CHILD && (w->style & DPY_WS_MENU)) ? 20 : 0;
}

// Client origin inside the top-level buffer.
void dpy_buffer_origin(const DpyWin *w, int *ox, int *oy)
{
    int x = 0, y = 0;
    while (w->parent) {
        x += w->rect.x;
        y += w->rect.y;
        w = w->parent;
    }
    *ox = x;
    *oy = y + w->nc_top;
}

DpyWin *dpy_top_of(DpyWin *w)
{
    while (w && w->parent)
        w = w->parent;
    return w;
}

static void screen_origin(const DpyWin *w, int *sx, int *sy)
{
    int x = 0, y = 0;
    while (w->parent) {
        x += w->rect.x;
        y += w->rect.y;
        w = w->parent;
    }
    *sx = x + w->rect.x;
    *sy = y + w->rect.y;
}

bool dpy_shown(const DpyWin *w)
{
    for (; w; w = w->parent)
        if (!w->visible || w->minimized)
            return false;
    return true;
}

static void resize_buffer(DpyWin *w)
{
    w->nc_top = menu_strip(w);
    int bw = std::max(1, (int)w->rect.w), bh = std::max(1, (int)w->rect.h + w->nc_top);
    if (bw == w->bw && bh == w->bh)
        return;
    w->bw = bw;
    w->bh = bh;
    w->buf.assign((size_t)bw * bh, dpy_sys_color(DPY_COLOR_BTNFACE));
    w->menu_dirty = w->nc_top > 0;
    w->dirty = true;
    w->dirty_rect = {0, 0, bw, bh};
}

// ---- windows ---------------------------------------------------------------

DpyWindow dpy_create_window(const DpyCreate *c)
{
    need_init();
    DpyWin *p = c->parent ? dpy_win(c->parent) : nullptr;
    if (c->parent && !p)
        return 0;
    auto *w = new DpyWin;
    w->id = next_id++;
    w->kind = p ? DPY_FRAME_CHILD : c->kind;
    w->style = c->style;
    w->parent = p;
    w->owner = p ? 0 : c->owner;
    w->rect = {c->x, c->y, std::max(0, c->w), std::max(0, c->h)};
    w->normal = w->rect;
    w->title = c->title ? c->title : "";
    w->proc = c->proc;
    w->user = c->user;
    w->background = c->background;
    w->dc.win = w->id;
    w->dc.font = dpy_default_font();
    {
        std::lock_guard<std::mutex> g(windows_lock);
        windows[w->id] = w;
    }
    if (p) {
        p->children.push_back(w);
    } else {
        tops.push_back(w);
        resize_buffer(w);
        drv->create(w);
    }
    return w->id;
}

static void restack(DpyWin *w);

static void invalidate_tree(DpyWin *w, bool erase)
{
    w->invalid = true;
    w->erase = w->erase || erase;
    w->update = {0, 0, w->rect.w, w->rect.h};
    for (DpyWin *c : w->children)
        invalidate_tree(c, erase);
}

// Repaints r (in w's client coordinates) in w and in its shown descendants there: a window
// clipping its children does not paint over them, so each paints its own share.
static void expose_tree(DpyWin *w, DpyRect r)
{
    dpy_invalidate(w->id, &r);
    for (DpyWin *c : w->children)
        if (c->visible)
            expose_tree(c, {r.x - c->rect.x, r.y - c->rect.y, r.w, r.h});
}

// Repaints what a child window covered (its parent and its siblings there, with theirs).
static void expose_under(DpyWin *w)
{
    DpyWin *p = w->parent;
    if (!p)
        return;
    DpyRect r = w->rect;
    dpy_invalidate(p->id, &r);
    for (DpyWin *s : p->children) {
        if (s == w || !s->visible)
            continue;
        expose_tree(s, {r.x - s->rect.x, r.y - s->rect.y, r.w, r.h});
    }
}

// A top-level window being shown remembers the window that is active now: the keyboard
// goes back there when it closes.
static void remember_opener(DpyWin *w)
{
    DpyWindow active = foreground_win != w->id && dpy_win(foreground_win) ? foreground_win : w->owner;
    w->opener = active;
    w->opener_focus = focus_win && dpy_top_level(focus_win) == active ? focus_win : 0;
}

// A top-level window closed or hidden. The window system may have given it the keyboard
// (without a window manager every window shown takes it, menus too) and nothing would give
// it back: the user's keys would go nowhere until a click. When it was the active window,
// the window that was active when it opened is activated again, with its own focus; when
// that one is still active, or the closing window is a menu (never raised over others),
// it only gets the keyboard back.
static void give_back_focus(const DpyWin *w, bool was_active)
{
    DpyWin *o = dpy_win(w->opener);
    if (!o || o == w || o->parent || !dpy_shown(o))
        o = dpy_win(w->owner);
    if (!o || o == w || o->parent || !dpy_shown(o))
        return;
    if (!was_active || (w->style & DPY_WS_TOPMOST)) {
        if (was_active) {
            foreground_win = o->id;
            dpy_post(o->id, DPY_ACTIVATE, 1, 0);
        }
        if (foreground_win == o->id)
            drv->focus(o);
        return;
    }
    dpy_raise(o->id);
    DpyWin *f = dpy_win(w->opener_focus);
    if (f && dpy_top_of(f) == o && dpy_shown(f))
        dpy_set_focus(f->id);
    else if (dpy_top_level(focus_win) != o->id)
        dpy_set_focus(o->id);
}

void dpy_destroy_window(DpyWindow id)
{
    DpyWin *w = dpy_win(id);
    if (!w)
        return;
    const bool was_active = foreground_win == id;
    while (!w->children.empty())
        dpy_destroy_window(w->children.back()->id);
    if (w->parent) {
        if (w->visible)
            expose_under(w);
        auto &v = w->parent->children;
        v.erase(std::remove(v.begin(), v.end(), w), v.end());
    } else {
        drv->destroy(w);
        tops.erase(std::remove(tops.begin(), tops.end(), w), tops.end());
    }
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer &t) { return t.win == id; }),
                 timers.end());
    if (focus_win == id)
        focus_win = 0;
    if (capture_win == id)
        capture_win = 0;
    if (foreground_win == id)
        foreground_win = 0;
    dpy_controls_forget(id);
    {
        std::lock_guard<std::mutex> g(windows_lock);
        windows.erase(id);
    }
    if (!w->parent && w->visible)
        give_back_focus(w, was_active);
    delete w;
}

int dpy_is_window(DpyWindow id)
{
    return dpy_win(id) != nullptr;
}

void *dpy_get_user(DpyWindow id)
{
    DpyWin *w = dpy_win(id);
    return w ? w->user : nullptr;
}

DpyWindow dpy_get_parent(DpyWindow id)
{
    DpyWin *w = dpy_win(id);
    return w && w->parent ? w->parent->id : 0;
}

DpyWindow dpy_top_level(DpyWindow id)
{
    DpyWin *w = dpy_top_of(dpy_win(id));
    return w ? w->id : 0;
}

int dpy_frame_kind(DpyWindow id)
{
    DpyWin *w = dpy_win(id);
    return w ? w->kind : -1;
}

uint32_t dpy_style(DpyWindow id)
{
    DpyWin *w = dpy_win(id);
    return w ? w->style : 0;
}

static void send_size(DpyWin *w)
{
    DpyWindow id = w->id;
    int type = w->minimized ? DPY_SIZE_MINIMIZED : w->maximized ? DPY_SIZE_MAXIMIZED : DPY_SIZE_RESTORED;
    dpy_send(id, DPY_SIZE, type, dpy_make_lparam(w->rect.w, w->rect.h));
}

static void send_move(DpyWin *w)
{
    int sx, sy;
    screen_origin(w, &sx, &sy);
    dpy_send(w->id, DPY_MOVE, 0, w->parent ? dpy_make_lparam(w->rect.x, w->rect.y) : dpy_make_lparam(sx, sy));
}

static void query_limits(DpyWin *w)
{
    DpyMinMax mm{0, 0, 0, 0, 0, 0};
    dpy_send(w->id, DPY_GETMINMAXINFO, 0, (intptr_t)&mm);
    if (!dpy_win(w->id))
        return;
    int l, t, r, b;
    dpy_frame_insets(w->kind, w->style, &l, &t, &r, &b);
    w->min_cw = mm.min_track_w ? std::max(1, mm.min_track_w - l - r) : 0;
    w->min_ch = mm.min_track_h ? std::max(1, mm.min_track_h - t - b) : 0;
    w->max_cw = mm.max_track_w ? std::max(1, mm.max_track_w - l - r) : 0;
    w->max_ch = mm.max_track_h ? std::max(1, mm.max_track_h - t - b) : 0;
}

static DpyRect bounded(const DpyWin *w, DpyRect r)
{
    if (w->parent)
        return r;
    if (w->min_cw)
        r.w = std::max(r.w, w->min_cw);
    if (w->min_ch)
        r.h = std::max(r.h, w->min_ch);
    if (w->max_cw)
        r.w = std::min(r.w, w->max_cw);
    if (w->max_ch)
        r.h = std::min(r.h, w->max_ch);
    return r;
}

void dpy_update_size_limits(DpyWindow id)
{
    DpyWin *w = dpy_win(id);
    if (!w || w->parent)
        return;
    query_limits(w);
    if (dpy_win(id))
        drv->geometry(w);
}

static void place(DpyWin *w, DpyRect r)
{
    r = bounded(w, r);
    DpyWindow id = w->id;
    bool moved = r.x != w->rect.x || r.y != w->rect.y;
    bool sized = r.w != w->rect.w || r.h != w->rect.h;
    if (!moved && !sized)
        return;
    if (w->parent && w->visible)
        expose_under(w);
    w->rect = r;
    if (!w->parent) {
        if (!w->maximized && !w->minimized)
            w->normal = r;
        resize_buffer(w);
        drv->geometry(w);
    }
    if (sized)
        invalidate_tree(w, true);
    else if (w->parent)
        invalidate_tree(w, true);
    if (moved)
        send_move(w);
    if (sized && dpy_win(id))
        send_size(w);
}

void dpy_set_client_rect(DpyWindow id, int x, int y, int cw, int ch)
{
    DpyWin *w = dpy_win(id);
    if (!w)
        return;
    place(w, {x, y, std::max(0, cw), std::max(0, ch)});
}

DpyRect dpy_get_client_rect(DpyWindow id)
{
    DpyWin *w = dpy_win(id);
    return w ? w->rect : DpyRect{0, 0, 0, 0};
}

DpyRect dpy_get_screen_client(DpyWindow id)
{
    DpyWin *w = dpy_win(id);
    if (!w)
        return {0, 0, 0, 0};
    int sx, sy;
    screen_origin(w, &sx, &sy);
    return {sx, sy, w->rect.w, w->rect.h};
}

DpyRect dpy_get_frame_rect(DpyWindow id)
{
    DpyWin *w = dpy_win(id);
    if (!w)
        return {0, 0, 0, 0};
    DpyRect c = dpy_get_screen_client(id);
    return w->parent ? c : dpy_frame_from_client(c, w->kind, w->style);
}

void dpy_show_window(DpyWindow id, int cmd)
{
    DpyWin *w = dpy_win(id);
    if (!w)
        return;
    bool was = dpy_shown(w);
    if (cmd == DPY_SW_HIDE) {
        if (!w->visible)
            return;
        w->visible = false;
        if (w->parent) {
            expose_under(w);
        } else {
            drv->show(w);
            give_back_focus(w, foreground_win == id);
        }
        return;
    }
    if (!w->parent && !w->visible)
        remember_opener(w);
    w->visible = true;
    if (!w->parent) {
        if (cmd == DPY_SW_SHOWMINIMIZED || cmd == DPY_SW_MINIMIZE) {
            w->minimized = true;
        } else if (cmd == DPY_SW_SHOWMAXIMIZED) {
            w->minimized = false;
            if (!w->maximized) {
                w->normal = w->rect;
                w->maximized = true;
                DpyRect wa = dpy_work_area();
                DpyRect in{0, 0, 0, 0};
                DpyRect f = dpy_frame_from_client(in, w->kind, w->style);
                DpyRect c{wa.x - f.x, wa.y - f.y, std::max(0, wa.w - f.w), std::max(0, wa.h - f.h)};
                drv->show(w);
                place(w, c);
            }
        } else if (cmd == DPY_SW_RESTORE || cmd == DPY_SW_SHOWNORMAL) {
            bool was_min = w->minimized;
            w->minimized = false;
            if (w->maximized) {
                w->maximized = false;
                drv->show(w);
                place(w, w->normal);
            } else if (was_min) {
                invalidate_tree(w, true);
            }
        }
        drv->show(w);
        if (!was && dpy_shown(w))
            restack(w); // the window system maps a window shown at the front
    }
    if (!was && dpy_shown(w))
        invalidate_tree(w, true);
}

int dpy_is_visible(DpyWindow id)
{
    DpyWin *w = dpy_win(id);
    return w && w->visible;
}

int dpy_is_minimized(DpyWindow id)
{
    DpyWin *w = dpy_top_of(dpy_win(id));
    return w && w->minimized;
}

int dpy_is_maximized(DpyWindow id)
{
    DpyWin *w = dpy_win(id);
    return w && w->maximized;
}

void dpy_enable_window(DpyWindow id, int on)
{
    DpyWin *w = dpy_win(id);
    if (!w || w->enabled == (on != 0))
        return;
    w->enabled = on != 0;
    if (dpy_control_kind(id)) // a control draws its state
        dpy_invalidate(id, nullptr);
}

int dpy_is_enabled(DpyWindow id)
{
    DpyWin *w = dpy_win(id);
    return w && w->enabled;
}

void dpy_set_title(DpyWindow id, const char *text)
{
    DpyWin *w = dpy_win(id);
    if (!w)
        return;
    w->title = text ? text : "";
    if (!w->parent)
        drv->title(w);
}

const char *dpy_get_title(DpyWindow id)
{
    DpyWin *w = dpy_win(id);
    return w ? w->title.c_str() : "";
}

// Whether window a owns b, directly or through a window it owns.
static bool owns(const DpyWin *a, const DpyWin *b)
{
    for (size_t hops = 0; b && b->owner && hops <= tops.size(); hops++) {
        if (b->owner == a->id)
            return true;
        b = dpy_win(b->owner);
    }
    return false;
}

// An owned window stays above its owner: w goes to the front of the stack with the windows
// it owns above it, in their order; popups of menus and lists stay above everything. The
// window system is told of every window the stack puts above w, in order, open popups
// included: a window raised, shown or activated under an open menu would cover it on the
// screen. w itself is the caller's to raise.
static void restack(DpyWin *w)
{
    std::vector<DpyWin *> below, group{w}, popups;
    const bool popup = w->style & DPY_WS_TOPMOST;
    for (DpyWin *t : tops) {
        if (t == w)
            continue;
        if (t->style & DPY_WS_TOPMOST)
            popups.push_back(t);
        else if (!popup && owns(w, t))
            group.push_back(t);
        else
            below.push_back(t);
    }
    if (popup) { // a popup raised goes above the other popups
        popups.push_back(w);
        group.clear();
    }
    tops = below;
    tops.insert(tops.end(), group.begin(), group.end());
    tops.insert(tops.end(), popups.begin(), popups.end());
    for (auto it = std::find(tops.begin(), tops.end(), w) + 1; it != tops.end(); ++it)
        if ((*it)->visible && !(*it)->minimized)
            drv->lift(*it);
}

// Whether w is behind a shown window that restack puts under it.
static bool behind_others(const DpyWin *w)
{
    const bool popup = w->style & DPY_WS_TOPMOST;
    if (!w->visible || w->minimized)
        return false;
    for (auto it = std::find(tops.begin(), tops.end(), w); it != tops.end(); ++it) {
        const DpyWin *t = *it;
        if (t != w && t->visible && !t->minimized && !(t->style & DPY_WS_TOPMOST) == !popup && !owns(w, t))
            return true;
    }
    return false;
}

void dpy_raise(DpyWindow id)
{
    DpyWin *w = dpy_top_of(dpy_win(id));
    if (!w)
        return;
    w->raises++;
    drv->raise(w);
    restack(w);
    if (foreground_win != w->id) {
        DpyWindow old = foreground_win;
        foreground_win = w->id;
        if (old && dpy_win(old))
            dpy_post(old, DPY_ACTIVATE, 0, 0);
        dpy_post(w->id, DPY_ACTIVATE, 1, 0);
    }
}

DpyWindow dpy_get_foreground()
{
    return foreground_win;
}

void dpy_get_placement(DpyWindow id, int *show_cmd, DpyRect *normal)
{
    DpyWin *w = dpy_win(id);
    if (!w) {
        *show_cmd = 0;
        *normal = {0, 0, 0, 0};
        return;
    }
    *show_cmd = !w->visible ? DPY_SW_HIDE
                : w->minimized ? DPY_SW_SHOWMINIMIZED
                : w->maximized ? DPY_SW_SHOWMAXIMIZED
                               : DPY_SW_SHOWNORMAL;
    *normal = w->maximized || w->minimized ? w->normal : w->rect;
}

void dpy_set_focus(DpyWindow id)
{
    if (id == focus_win)
        return;
    DpyWindow old = focus_win;
    focus_win = dpy_win(id) ? id : 0;
    if (old && dpy_win(old))
        dpy_send(old, DPY_KILLFOCUS, focus_win, 0);
    if (focus_win)
        dpy_send(focus_win, DPY_SETFOCUS, old, 0);
}

DpyWindow dpy_get_focus()
{
    return focus_win;
}

void dpy_set_capture(DpyWindow id)
{
    capture_win = dpy_win(id) ? id : 0;
}

void dpy_release_capture()
{
    capture_win = 0;
}

DpyWindow dpy_get_capture()
{
    return capture_win;
}

DpyWin *dpy_top_at(int sx, int sy)
{
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        DpyWin *w = *it;
        if (!w->visible || w->minimized)
            continue;
        DpyRect r{w->rect.x, w->rect.y - w->nc_top, w->rect.w, w->rect.h + w->nc_top};
        if (rect_has(r, sx, sy))
            return w;
    }
    return nullptr;
}

static DpyWin *child_at(DpyWin *w, int x, int y) // x, y in w's client coordinates
{
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        DpyWin *c = *it;
        if (c->visible && rect_has(c->rect, x, y))
            return child_at(c, x - c->rect.x, y - c->rect.y);
    }
    return w;
}

DpyWindow dpy_window_from_point(int sx, int sy)
{
    DpyWin *t = dpy_top_at(sx, sy);
    if (!t)
        return 0;
    if (!rect_has(t->rect, sx, sy))
        return t->id;
    return child_at(t, sx - t->rect.x, sy - t->rect.y)->id;
}

void dpy_screen_size(int *w, int *h)
{
    need_init();
    DpyRect wa;
    drv->screen(w, h, &wa);
}

DpyRect dpy_work_area()
{
    need_init();
    int w, h;
    DpyRect wa;
    drv->screen(&w, &h, &wa);
    return wa;
}

void dpy_get_cursor_pos(int *x, int *y)
{
    *x = pointer_x;
    *y = pointer_y;
}

int dpy_key_toggled(int vk)
{
    return vk >= 0 && vk < 256 && toggles[vk];
}

void dpy_set_pointer(int sx, int sy)
{
    pointer_x = sx;
    pointer_y = sy;
}

void dpy_set_toggle(int vk, int on)
{
    if (vk >= 0 && vk < 256)
        toggles[vk] = on != 0;
}

// ---- cursors ---------------------------------------------------------------

DpyCursor *dpy_system_cursor(int which)
{
    static DpyCursor arrow, cross;
    arrow.system = DPY_CURSOR_ARROW;
    cross.system = DPY_CURSOR_CROSS;
    return which == DPY_CURSOR_CROSS ? &cross : &arrow;
}

DpyCursor *dpy_create_cursor(int w, int h, int hot_x, int hot_y, const uint8_t *source, const uint8_t *mask)
{
    // Cursors live as long as the program: windows and records keep pointing at them.
    static std::vector<std::unique_ptr<DpyCursor>> made;
    made.push_back(std::make_unique<DpyCursor>());
    DpyCursor *c = made.back().get();
    c->w = w;
    c->h = h;
    c->hot_x = hot_x;
    c->hot_y = hot_y;
    c->argb.assign((size_t)w * h, 0);
    int stride = (w + 7) / 8;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int bit = 0x80 >> (x & 7);
            bool m = mask[y * stride + x / 8] & bit, s = source[y * stride + x / 8] & bit;
            c->argb[(size_t)y * w + x] = !m ? 0 : s ? 0xFF000000u : 0xFFFFFFFFu;
        }
    return c;
}

void dpy_set_window_cursor(DpyWindow id, DpyCursor *cursor)
{
    DpyWin *w = dpy_win(id);
    if (w)
        w->cursor = cursor;
}

DpyCursor *dpy_shown_cursor()
{
    return dpy_current_cursor ? dpy_current_cursor : dpy_system_cursor(DPY_CURSOR_ARROW);
}

// The window under the pointer chooses the cursor: it is asked with DPY_SETCURSOR and,
// when it leaves the choice to the default, its own cursor or the arrow shows.
void dpy_update_cursor()
{
    DpyWindow id = capture_win ? capture_win : dpy_window_from_point(pointer_x, pointer_y);
    if (!id || !dpy_send(id, DPY_SETCURSOR, id, 0)) {
        DpyWin *w = dpy_win(id);
        dpy_use_cursor(w && w->cursor ? w->cursor : dpy_system_cursor(DPY_CURSOR_ARROW));
    }
}

void dpy_use_cursor(DpyCursor *cursor)
{
    if (!cursor)
        cursor = dpy_system_cursor(DPY_CURSOR_ARROW);
    if (cursor != dpy_current_cursor) {
        dpy_current_cursor = cursor;
        if (drv)
            drv->set_cursor(cursor);
    }
}

void dpy_refresh_cursor()
{
    dpy_update_cursor();
}

// ---- the queue -------------------------------------------------------------

static uint32_t last_message_time = 0;

uint32_t dpy_message_time()
{
    return last_message_time;
}

static void push(const Queued &q)
{
    {
        std::lock_guard<std::mutex> g(queue_lock);
        queue.push_back(q);
    }
    if (drv)
        drv->wake();
}

uint32_t dpy_now_ms()
{
    need_init();
    return drv->now();
}

// Queues a message from any thread; 0 when it names a window that does not exist.
static int post_any_thread(DpyWindow id, uint32_t msg, uintptr_t wparam, intptr_t lparam)
{
    std::lock_guard<std::mutex> g(windows_lock);
    if (id && !windows.count(id))
        return 0;
    DpyMsg m{id, msg, wparam, lparam, drv ? drv->now() : 0, pointer_x, pointer_y};
    {
        std::lock_guard<std::mutex> q(queue_lock);
        queue.push_back(Queued{m});
    }
    if (drv)
        drv->wake();
    return 1;
}

int dpy_post(DpyWindow id, uint32_t msg, uintptr_t wparam, intptr_t lparam)
{
    return post_any_thread(id, msg, wparam, lparam);
}

void dpy_post_quit(int code)
{
    post_any_thread(0, DPY_QUIT, (uintptr_t)code, 0);
}

static bool route_input(DpyMsg *m);

// Routes input as it comes and queues it, with what routed it.
static void push_input(const DpyMsg &raw)
{
    Queued q{raw, Queued::ROUTED, raw, capture_win, focus_win, foreground_win};
    if (!route_input(&q.m))
        q.route = Queued::DROPPED;
    push(q);
}

void dpy_queue_input(uint32_t msg, uintptr_t wparam, int sx, int sy, uint32_t time)
{
    pointer_x = sx;
    pointer_y = sy;
    push_input(DpyMsg{0, msg, wparam, 0, time, sx, sy});
}

static DpyWindow key_target(int sx, int sy)
{
    if (focus_win && dpy_win(focus_win))
        return focus_win;
    if (foreground_win && dpy_win(foreground_win))
        return foreground_win;
    if (DpyWin *t = dpy_top_at(sx, sy))
        return t->id;
    return tops.empty() ? 0 : tops.front()->id;
}

void dpy_queue_key(uint32_t msg, int vk, int repeat, uint32_t time)
{
    push_input(DpyMsg{0, msg, (uintptr_t)vk, (intptr_t)(repeat ? (1 << 30) : 0), time, pointer_x, pointer_y});
}

void dpy_queue_char(int c, uint32_t time)
{
    push_input(DpyMsg{0, DPY_CHAR, (uintptr_t)(c & 0xFF), 0, time, pointer_x, pointer_y});
}

// The wheel turns what is under the pointer.
void dpy_queue_wheel(int delta, uint32_t time)
{
    push_input(DpyMsg{0, DPY_MOUSEWHEEL, (uintptr_t)(uint32_t)((uint16_t)(int16_t)delta << 16), 0, time, pointer_x,
                      pointer_y});
}

// Gives input its window, as things stand now; false when it goes to none (a disabled
// window, outside every window) and is dropped.
static bool route_input(DpyMsg *m)
{
    const int sx = m->pt_x, sy = m->pt_y;
    if (m->message >= DPY_KEYDOWN && m->message <= DPY_SYSKEYUP) {
        m->window = key_target(sx, sy);
        return true;
    }
    if (m->message == DPY_MOUSEWHEEL) {
        m->window = capture_win ? capture_win : dpy_window_from_point(sx, sy);
        m->lparam = dpy_make_lparam(sx, sy);
        return m->window != 0;
    }
    DpyWin *t = nullptr;
    int cx = 0, cy = 0;
    if (capture_win && dpy_win(capture_win)) {
        t = dpy_win(capture_win);
    } else {
        DpyWin *top = dpy_top_at(sx, sy);
        if (top && !rect_has(top->rect, sx, sy) && !popup_sink) { // the menu strip
            if (m->message != DPY_LBUTTONDOWN || !top->enabled || !top->menu)
                return false;
            *m = DpyMsg{top->id, DPY_NCLBUTTONDOWN, 0, dpy_make_lparam(sx, sy), m->time, sx, sy};
            return true;
        }
        if (!top || !rect_has(top->rect, sx, sy)) { // outside every client area
            DpyWin *s = dpy_win(popup_sink);
            if (!s || m->message == DPY_MOUSEMOVE)
                return false;
            t = s;
            screen_origin(t, &cx, &cy);
            m->window = t->id;
            m->lparam = dpy_make_lparam(sx - cx, sy - cy);
            return true;
        }
        t = child_at(top, sx - top->rect.x, sy - top->rect.y);
        for (DpyWin *a = t; a; a = a->parent)
            if (!a->enabled)
                return false; // disabled windows take no input
    }
    screen_origin(t, &cx, &cy);
    m->window = t->id;
    m->lparam = dpy_make_lparam(sx - cx, sy - cy);
    return true;
}

DpyProc dpy_set_proc(DpyWindow id, DpyProc proc)
{
    DpyWin *w = dpy_win(id);
    if (!w)
        return nullptr;
    DpyProc old = w->proc;
    w->proc = proc;
    return old;
}

void dpy_set_user(DpyWindow id, void *user)
{
    if (DpyWin *w = dpy_win(id))
        w->user = user;
}

int dpy_remove_message(DpyWindow win, uint32_t msg)
{
    std::lock_guard<std::mutex> g(queue_lock);
    for (auto it = queue.begin(); it != queue.end(); ++it)
        if (it->route != Queued::DROPPED && it->m.message == msg && (!win || it->m.window == win)) {
            queue.erase(it);
            return 1;
        }
    return 0;
}

void dpy_unget(const DpyMsg &m)
{
    std::lock_guard<std::mutex> g(queue_lock);
    queue.push_front(Queued{m});
}

void dpy_requeue(const DpyMsg *m, size_t n)
{
    std::lock_guard<std::mutex> g(queue_lock);
    for (size_t i = n; i-- > 0;)
        queue.push_front(Queued{m[i]});
}

void dpy_menus_changed()
{
    for (DpyWin *w : tops)
        if (w->menu)
            w->menu_dirty = true;
}

int dpy_discard_input()
{
    std::lock_guard<std::mutex> g(queue_lock);
    size_t before = queue.size();
    queue.erase(std::remove_if(queue.begin(), queue.end(), [](const Queued &q) { return dpy_is_input(q.m.message); }),
                queue.end());
    return (int)(before - queue.size());
}

bool dpy_is_input(uint32_t msg)
{
    return (msg >= DPY_KEYDOWN && msg <= DPY_SYSKEYUP) || (msg >= DPY_MOUSEMOVE && msg <= DPY_MOUSEWHEEL);
}

static int get(DpyMsg *m, bool wait);

void dpy_modal_loop(DpyWindow sink, const std::function<bool(const DpyMsg &)> &input)
{
    need_init();
    DpyWindow old_sink = popup_sink;
    popup_sink = sink;
    std::vector<DpyMsg> later;
    for (;;) {
        DpyMsg m;
        get(&m, true);
        if (m.message == DPY_QUIT || (m.window == 0 && m.message >= DPY_APP) || (m.window && !dpy_win(m.window))) {
            if (m.message == DPY_QUIT) {
                later.push_back(m);
                break;
            }
            if (m.window == 0)
                later.push_back(m);
            // A flood of posts that this loop cannot take ends it rather than grow without end.
            if (later.size() > 100000)
                break;
            continue;
        }
        last_message_time = m.time;
        if (dpy_is_input(m.message)) {
            if (!input(m))
                break;
            continue;
        }
        dpy_dispatch(&m);
    }
    popup_sink = old_sink;
    {
        std::lock_guard<std::mutex> g(queue_lock);
        for (auto it = later.rbegin(); it != later.rend(); ++it)
            queue.push_front(Queued{*it});
    }
    dpy_flush();
}

void dpy_native_moved(DpyWin *w, int sx, int sy)
{
    if (w->rect.x == sx && w->rect.y == sy)
        return;
    w->rect.x = sx;
    w->rect.y = sy;
    if (!w->maximized && !w->minimized)
        w->normal = w->rect;
    send_move(w);
}

void dpy_native_resized(DpyWin *w, int cw, int ch)
{
    if (w->rect.w == cw && w->rect.h == ch)
        return;
    w->rect.w = cw;
    w->rect.h = ch;
    if (!w->maximized && !w->minimized)
        w->normal = w->rect;
    resize_buffer(w);
    invalidate_tree(w, true);
    send_size(w);
}

void dpy_native_exposed(DpyWin *w)
{
    w->dirty = true;
    w->dirty_rect = {0, 0, w->bw, w->bh};
}

void dpy_native_close(DpyWin *w)
{
    dpy_post(w->id, DPY_CLOSE, 0, 0);
}

void dpy_native_activate(DpyWin *w, int on)
{
    if (on) {
        foreground_win = w->id;
        // A window manager raises the window it activates; without one the window system
        // only moved the keyboard, and the window goes to the front as the stack has it.
        if (behind_others(w))
            drv->lift(w);
        restack(w);
    }
    dpy_post(w->id, DPY_ACTIVATE, on, 0);
}

void dpy_native_minimized(DpyWin *w, int on)
{
    if (w->minimized == (on != 0))
        return;
    w->minimized = on != 0;
    if (!on)
        invalidate_tree(w, true);
    send_size(w);
}

intptr_t dpy_send(DpyWindow id, uint32_t msg, uintptr_t wparam, intptr_t lparam)
{
    DpyWin *w = dpy_win(id);
    if (!w)
        return 0;
    if (!w->proc)
        return dpy_default_proc(id, msg, wparam, lparam);
    return w->proc(id, msg, wparam, lparam);
}

intptr_t dpy_dispatch(const DpyMsg *m)
{
    if (!m->window)
        return 0;
    return dpy_send(m->window, m->message, m->wparam, m->lparam);
}

intptr_t dpy_default_proc(DpyWindow id, uint32_t msg, uintptr_t wparam, intptr_t lparam)
{
    DpyWin *w = dpy_win(id);
    if (!w)
        return 0;
    switch (msg) {
    case DPY_PAINT:
        dpy_validate(id);
        return 0;
    case DPY_ERASEBKGND: {
        uint32_t c = w->background != 0xFFFFFFFFu ? w->background : dpy_sys_color(DPY_COLOR_BTNFACE);
        DpyDC *dc = (DpyDC *)wparam;
        if (!dc)
            dc = dpy_get_dc(id);
        bool had = dc->has_clip;
        DpyRect old = dc->clip;
        dc->has_clip = true;
        dc->clip = w->update;
        dpy_fill_rect(dc, 0, 0, w->rect.w, w->rect.h, c);
        dc->has_clip = had;
        dc->clip = old;
        return 1;
    }
    case DPY_CLOSE:
        dpy_destroy_window(id);
        return 0;
    case DPY_NCLBUTTONDOWN:
        if (!w->parent && w->menu)
            dpy_menu_bar_track(w, dpy_lo_word(lparam), dpy_hi_word(lparam));
        return 0;
    case DPY_SETCURSOR:
        return 0;
    default:
        return 0;
    }
}

void dpy_invalidate(DpyWindow id, const DpyRect *r)
{
    DpyWin *w = dpy_win(id);
    if (!w)
        return;
    DpyRect a = r ? *r : DpyRect{0, 0, w->rect.w, w->rect.h};
    // keep to the client area
    int l = std::max(0, a.x), t = std::max(0, a.y);
    int rr = std::min((int)w->rect.w, a.x + a.w), b = std::min((int)w->rect.h, a.y + a.h);
    if (rr <= l || b <= t)
        return;
    DpyRect c{l, t, rr - l, b - t};
    w->update = w->invalid ? rect_union(w->update, c) : c;
    w->invalid = true;
    w->erase = true;
}

void dpy_validate(DpyWindow id)
{
    DpyWin *w = dpy_win(id);
    if (w) {
        w->invalid = false;
        w->erase = false;
    }
}

int dpy_get_update_rect(DpyWindow id, DpyRect *r)
{
    DpyWin *w = dpy_win(id);
    if (!w || !w->invalid)
        return 0;
    *r = w->update;
    return 1;
}

static DpyWin *find_invalid(DpyWin *w)
{
    if (!w->visible || w->minimized)
        return nullptr;
    if (w->invalid)
        return w;
    for (DpyWin *c : w->children)
        if (DpyWin *f = find_invalid(c))
            return f;
    return nullptr;
}

void dpy_set_timer(DpyWindow id, uintptr_t tid, uint32_t ms)
{
    need_init();
    if (!dpy_win(id))
        return;
    uint32_t now = drv->now();
    if (ms == 0)
        ms = 1;
    for (Timer &t : timers)
        if (t.win == id && t.id == tid) {
            t.period = ms;
            t.due = now + ms;
            return;
        }
    timers.push_back({id, tid, ms, now + ms});
}

void dpy_kill_timer(DpyWindow id, uintptr_t tid)
{
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const Timer &t) { return t.win == id && t.id == tid; }),
                 timers.end());
}

// The window the last key press went to, for the characters it made: they follow it there
// when taking the press moved the keyboard focus.
static DpyWindow chars_window = 0;

static bool take_queued(DpyMsg *m)
{
    for (;;) {
        Queued q;
        {
            std::lock_guard<std::mutex> g(queue_lock);
            if (queue.empty())
                return false;
            q = queue.front();
            queue.pop_front();
        }
        if (q.route == Queued::FINAL) {
            *m = q.m;
            return true;
        }
        const bool key = q.raw.message >= DPY_KEYDOWN && q.raw.message <= DPY_SYSKEYUP;
        if (key ? q.focus != focus_win || q.foreground != foreground_win : q.capture != capture_win) {
            q.m = q.raw;
            q.route = route_input(&q.m) ? Queued::ROUTED : Queued::DROPPED;
            if (q.m.message == DPY_CHAR && chars_window && dpy_win(chars_window))
                q.m.window = chars_window;
        }
        if (q.route == Queued::DROPPED)
            continue;
        chars_window = q.m.message == DPY_KEYDOWN || q.m.message == DPY_SYSKEYDOWN ? q.m.window
                       : q.m.message == DPY_CHAR                                   ? chars_window
                                                                                   : 0;
        if (q.m.message == DPY_MOUSEMOVE)
            dpy_update_cursor();
        *m = q.m;
        return true;
    }
}

// Paint before timers, as the native systems order them.
static bool take_synthetic(DpyMsg *m, int *timeout)
{
    for (DpyWin *t : tops)
        if (DpyWin *w = find_invalid(t)) {
            *m = DpyMsg{w->id, DPY_PAINT, 0, 0, drv->now(), pointer_x, pointer_y};
            if (w->erase) {
                w->erase = false;
                DpyWindow id = w->id;
                dpy_send(id, DPY_ERASEBKGND, (uintptr_t)dpy_get_dc(id), 0);
            }
            return true;
        }
    *timeout = -1;
    if (timers.empty())
        return false;
    uint32_t now = drv->now();
    Timer *best = nullptr;
    for (Timer &t : timers)
        if (!best || (int32_t)(t.due - best->due) < 0)
            best = &t;
    int32_t left = (int32_t)(best->due - now);
    if (left > 0) {
        *timeout = left;
        return false;
    }
    *m = DpyMsg{best->win, DPY_TIMER, best->id, 0, now, pointer_x, pointer_y};
    best->due = now + best->period;
    return true;
}

bool dpy_core_filter(const DpyMsg *m);

static int get(DpyMsg *m, bool wait)
{
    need_init();
    dpy_flush();
    for (;;) {
        if (take_queued(m)) {
            if (dpy_core_filter(m))
                continue;
            return 1;
        }
        int timeout;
        if (take_synthetic(m, &timeout))
            return 1;
        if (!wait) {
            drv->wait(0);
            while (take_queued(m))
                if (!dpy_core_filter(m))
                    return 1;
            return 0;
        }
        dpy_flush();
        if (!drv->wait(timeout)) {
            fprintf(stderr, "display: waiting for input that can never come\n");
            abort();
        }
    }
}

int dpy_get_message(DpyMsg *m)
{
    get(m, true);
    last_message_time = m->time;
    return m->message != DPY_QUIT;
}

int dpy_peek_message(DpyMsg *m)
{
    int got = get(m, false);
    if (got)
        last_message_time = m->time;
    return got;
}

void dpy_beep(int frequency, int ms)
{
    need_init();
    drv->beep(frequency, ms);
}

// ---- flushing --------------------------------------------------------------

void dpy_flush()
{
    if (!drv)
        return;
    for (DpyWin *w : tops) {
        if (w->menu_dirty) {
            w->menu_dirty = false;
            dpy_menu_bar_paint(w);
        }
        if (!w->dirty)
            continue;
        w->dirty = false;
        if (w->visible && !w->minimized)
            drv->present(w, w->dirty_rect);
    }
}

// ---- single instance -------------------------------------------------------

// The lock or socket of name for this home (VARONTE_HOME), else for this user; "" when the
// folder it belongs in cannot be had: a folder shared by other homes (the top of the disk, for
// an empty path) would refuse a start for another home's instance.
static std::string instance_path(const char *name, const char *suffix)
{
    std::string n;
    for (const char *p = name; *p; p++)
        n += (isalnum((unsigned char)*p) || *p == '_' || *p == '-') ? *p : '_';
    const char *dir = getenv("XDG_RUNTIME_DIR");
    std::string base;
    if (getenv("VARONTE_HOME") || !dir || !*dir)
        base = sys_special_folder(SYS_FOLDER_TEMP);
    else
        base = dir;
    return base.empty() ? "" : base + "/" + n + suffix;
}

// Binds (or connects) s to the socket at path. A path longer than a socket address holds is
// reached through its folder, opened: the system's name of a process's open folder is short.
static int socket_at(int s, const std::string &path, bool bind_it)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string name = path;
    int dir = -1;
    const size_t slash = path.rfind('/');
    if (name.size() >= sizeof a.sun_path && slash != std::string::npos) {
        dir = open(slash ? path.substr(0, slash).c_str() : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return -1;
        name = "/proc/self/fd/" + std::to_string(dir) + path.substr(slash);
    }
    int r = -1;
    if (name.size() < sizeof a.sun_path) {
        memcpy(a.sun_path, name.c_str(), name.size() + 1);
        r = bind_it ? bind(s, (sockaddr *)&a, sizeof a) : connect(s, (sockaddr *)&a, sizeof a);
    } else {
        errno = ENAMETOOLONG;
    }
    if (dir >= 0)
        close(dir);
    return r;
}

// The display a window shows on, told alike by every process of this user: the driver and
// the window system's display without its screen number.
static std::string display_identity()
{
    if (!drv || strcmp(drv->name, "sdl") != 0)
        return dpy_driver_name();
    const char *x = getenv("DISPLAY"), *wl = getenv("WAYLAND_DISPLAY");
    std::string d = x && *x ? x : wl && *wl ? std::string("wayland ") + wl : "";
    const size_t colon = d.rfind(':'), dot = d.rfind('.');
    if (x && *x && colon != std::string::npos && dot != std::string::npos && dot > colon)
        d.erase(dot);
    return d;
}

static void serve_raise(int fd)
{
    for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Only the same user can reach the socket (folder and mode); the peer still has
        // to be this user before its request is believed.
        struct ucred cred {};
        socklen_t len = sizeof cred;
        char line[256] = {0};
        if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid()) {
            struct timeval tv = {2, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            ssize_t n = read(c, line, sizeof line - 1);
            if (n > 0 && strncmp(line, "raise ", 6) == 0) {
                std::string where(line + 6, strcspn(line + 6, "\n"));
                std::string reply;
                if (where == single_display) {
                    // Handled inside the layer (dpy_core_filter); built here without touching
                    // state that belongs to the user-interface thread.
                    push(Queued{DpyMsg{0, DPY_APP - 1, 0, 0, 0, 0, 0}});
                    reply = "raised\n";
                } else {
                    // A window raised on another screen is one the asker never sees.
                    reply = "elsewhere " + single_display + "\n";
                }
                if (write(c, reply.data(), reply.size()) < 0) {
                }
            }
        }
        close(c);
    }
}

int dpy_single_instance(const char *name)
{
    need_init();
    if (single_fd >= 0)
        return 1;
    std::string lock = instance_path(name, ".lock");
    int fd = lock.empty() ? -1 : open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return 1; // cannot tell: run rather than refuse
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return 0;
    }
    single_fd = fd;
    single_display = display_identity();
    std::string sock = instance_path(name, ".sock");
    unlink(sock.c_str());
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
        mode_t old = umask(0077);
        int ok = socket_at(s, sock, true) == 0 && listen(s, 4) == 0;
        umask(old);
        if (ok) {
            single_listen = s;
            std::thread(serve_raise, s).detach();
            return 1;
        }
    }
    if (s >= 0)
        close(s);
    return 1;
}

void dpy_single_instance_window(DpyWindow win) { single_window = win; }

int dpy_ask_raise(const char *name, char *where, size_t size)
{
    if (size)
        where[0] = 0;
    std::string sock = instance_path(name, ".sock");
    int s = sock.empty() ? -1 : socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return DPY_RAISE_NO_ANSWER;
    int r = DPY_RAISE_NO_ANSWER;
    const std::string request = "raise " + display_identity() + "\n";
    if (socket_at(s, sock, false) == 0 && write(s, request.data(), request.size()) == ssize_t(request.size())) {
        // The running instance answers from a thread of its own, at once; one that is stopped
        // is not waited for.
        struct timeval tv = {2, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char reply[256];
        size_t got = 0;
        for (ssize_t n; got < sizeof reply - 1 && (n = read(s, reply + got, sizeof reply - 1 - got)) > 0;)
            got += size_t(n);
        reply[got] = 0;
        reply[strcspn(reply, "\n")] = 0;
        if (strcmp(reply, "raised") == 0) {
            r = DPY_RAISE_DONE;
        } else if (strncmp(reply, "elsewhere ", 10) == 0) {
            r = DPY_RAISE_ELSEWHERE;
            if (size)
                snprintf(where, size, "%s", reply + 10);
        }
    }
    close(s);
    return r;
}

// A raise request brings this instance's main window forward, shown, when it is a top-level window.
bool dpy_core_filter(const DpyMsg *m)
{
    if (m->window || m->message != DPY_APP - 1)
        return false;
    DpyWin *w = dpy_win(single_window);
    if (w && !w->parent) {
        if (!w->visible || w->minimized)
            dpy_show_window(w->id, w->minimized ? DPY_SW_RESTORE : DPY_SW_SHOW);
        dpy_raise(w->id);
    }
    return true;
}
