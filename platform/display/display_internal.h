// Shared between the layer's core and its drivers.
#pragma once
#include "platform/display/display.h"

#include <functional>
#include <string>
#include <vector>

struct DpyCursor {
    int system = 0; // DPY_CURSOR_* or 0 for a bitmap cursor
    int w = 0, h = 0, hot_x = 0, hot_y = 0;
    std::vector<uint32_t> argb; // w * h, alpha in the top byte
    void *native = nullptr;
};

struct DpyFontGlyph;

struct DpyWin;

struct DpyDC {
    DpyWindow win = 0;
    int pen_style = DPY_PEN_SOLID;
    uint32_t pen = 0;
    uint32_t brush = 0xFFFFFF;
    std::vector<uint32_t> pattern; // pattern brush tile when not empty
    int pattern_w = 0, pattern_h = 0;
    uint32_t text = 0;
    uint32_t bk = 0xFFFFFF;
    int bk_mode = DPY_BK_OPAQUE;
    DpyFont *font = nullptr;
    bool has_clip = false;
    DpyRect clip{};
    bool nonclient = false; // draws on the menu strip of a top-level window
};

struct DpyWin {
    DpyWindow id = 0;
    int kind = DPY_FRAME_CAPTION;
    uint32_t style = 0;
    DpyWin *parent = nullptr;
    DpyWindow owner = 0;
    std::vector<DpyWin *> children; // back to front
    DpyRect rect{};                 // client: screen (top-level) or parent client
    DpyRect normal{};               // restored client rectangle of a top-level window
    bool visible = false, enabled = true, minimized = false, maximized = false;
    std::string title;
    DpyProc proc = nullptr;
    void *user = nullptr;
    uint32_t background = 0xFFFFFFFFu;
    DpyCursor *cursor = nullptr;
    DpyDC dc;
    // pending repaint (client coordinates)
    bool invalid = false, erase = false;
    DpyRect update{};
    // top-level windows: the pixels of the menu strip and client area
    std::vector<uint32_t> buf;
    int bw = 0, bh = 0, nc_top = 0;
    bool dirty = false;
    DpyRect dirty_rect{};
    void *native = nullptr;
    int raises = 0;
    // top-level windows: the window that was active when this one was shown, and its focus
    DpyWindow opener = 0, opener_focus = 0;
    int min_cw = 0, min_ch = 0, max_cw = 0, max_ch = 0; // client size limits, 0 = none
    DpyMenu menu = 0;          // menu bar
    bool menu_dirty = false;   // the strip is drawn again at the next flush
};

struct DpyDriver {
    const char *name;
    int (*init)();
    void (*quit)();
    void (*create)(DpyWin *w);   // top-level windows only
    void (*destroy)(DpyWin *w);
    void (*geometry)(DpyWin *w); // position, size or buffer changed
    void (*show)(DpyWin *w);     // visible, minimized, maximized changed
    void (*title)(DpyWin *w);
    void (*raise)(DpyWin *w);
    void (*present)(DpyWin *w, DpyRect r); // buffer coordinates
    // Waits for outside events up to timeout_ms (-1: until one arrives) and queues them.
    // Returns 0 when it can never deliver anything more (headless stall).
    int (*wait)(int timeout_ms);
    void (*wake)(); // any thread
    uint32_t (*now)();
    void (*screen)(int *w, int *h, DpyRect *work);
    void (*set_cursor)(DpyCursor *c);
    void (*beep)(int frequency, int ms);
    void (*focus)(DpyWin *w); // the window system's keyboard to a shown top-level window
    void (*lift)(DpyWin *w);  // to the front of the window system's stack, keyboard left alone
};

extern const DpyDriver dpy_headless_driver;
extern const DpyDriver dpy_sdl_driver;

// Core services for drivers.
DpyWin *dpy_win(DpyWindow id);
DpyWin *dpy_top_at(int sx, int sy); // front-most shown top-level window whose client or menu strip holds the point
void dpy_queue_input(uint32_t msg, uintptr_t wparam, int sx, int sy, uint32_t time); // mouse
void dpy_queue_key(uint32_t msg, int vk, int repeat, uint32_t time);
void dpy_queue_char(int c, uint32_t time);
void dpy_queue_wheel(int delta, uint32_t time); // at the pointer
void dpy_set_pointer(int sx, int sy);
void dpy_set_toggle(int vk, int on);
void dpy_native_moved(DpyWin *w, int sx, int sy);      // client origin moved by the window manager
void dpy_native_resized(DpyWin *w, int cw, int ch);   // client size changed by the window manager
void dpy_native_exposed(DpyWin *w);
void dpy_native_close(DpyWin *w);
void dpy_native_activate(DpyWin *w, int on);
void dpy_native_minimized(DpyWin *w, int on);
extern DpyCursor *dpy_current_cursor;
void dpy_buffer_origin(const DpyWin *w, int *ox, int *oy);
DpyWin *dpy_top_of(DpyWin *w);
bool dpy_shown(const DpyWin *w);
void dpy_update_cursor();

// Drawing
void dpy_font_init();
void dpy_font_done();
// Text rendering into a window (client coordinates); returns the advance.
struct DpyTarget;
int dpy_font_draw(DpyDC *dc, int x, int y, const char *text, int len);

// Popups with their own loop (menus, drop-down lists): input goes to `input` until it
// returns false; paint and timers are dispatched; posted messages wait for the loop's end.
// While it runs, presses outside every window reach `sink`.
void dpy_modal_loop(DpyWindow sink, const std::function<bool(const DpyMsg &)> &input);
void dpy_unget(const DpyMsg &m); // back to the front of the queue
void dpy_controls_forget(DpyWindow id);
void dpy_menu_bar_track(DpyWin *w, int sx, int sy);
void dpy_menu_bar_paint(DpyWin *w);
void dpy_menus_changed(); // menu bars are drawn again at the next flush
