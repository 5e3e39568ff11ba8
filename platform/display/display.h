// The native windowing layer under the toolkit: windows, a message queue with
// timers, and software drawing into one 32-bit 0x00RRGGBB buffer per top-level
// window. One interface; a driver behind it shows the buffers (SDL2) or keeps
// them for inspection (headless, with injected input and a controllable clock).
// Texts are 8-bit Windows-1252 on both sides of this interface.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

typedef uint32_t DpyWindow; // 0 = none
struct DpyDC;
struct DpyFont;
struct DpyCursor;

struct DpyRect {
    int x, y, w, h;
};

// ---- messages ------------------------------------------------------------
enum : uint32_t {
    DPY_MOVE = 0x0003,        // lparam: client origin (x low, y high; screen coordinates)
    DPY_SIZE = 0x0005,        // wparam: DPY_SIZE_*; lparam: client w low, h high
    DPY_ACTIVATE = 0x0006,    // wparam: 1 active, 0 inactive
    DPY_SETFOCUS = 0x0007,
    DPY_KILLFOCUS = 0x0008,
    DPY_PAINT = 0x000F,       // update area: dpy_get_update_rect
    DPY_CLOSE = 0x0010,
    DPY_QUIT = 0x0012,        // wparam: exit code
    DPY_ERASEBKGND = 0x0014,  // wparam: DpyDC*
    DPY_SETCURSOR = 0x0020,
    DPY_GETMINMAXINFO = 0x0024, // lparam: DpyMinMax*
    DPY_KEYDOWN = 0x0100,     // wparam: DPY_VK_*; lparam bit 30: key was already down
    DPY_KEYUP = 0x0101,
    DPY_CHAR = 0x0102,        // wparam: Windows-1252 character 1-255
    DPY_SYSKEYDOWN = 0x0104,
    DPY_SYSKEYUP = 0x0105,
    DPY_COMMAND = 0x0111,     // wparam: id low, notification high; lparam: control window
    DPY_TIMER = 0x0113,       // wparam: timer id
    DPY_HSCROLL = 0x0114,     // wparam: code low, position high; lparam: control window
    DPY_VSCROLL = 0x0115,
    DPY_INITMENUPOPUP = 0x0117, // wparam: native menu
    DPY_DRAWITEM = 0x002B,    // wparam: control id (0 for menus); lparam: DpyDrawItem*
    DPY_MEASUREITEM = 0x002C, // lparam: DpyMeasureItem*
    DPY_NCLBUTTONDOWN = 0x00A1, // a press on the menu strip; lparam: screen x low, y high
    DPY_CTLCOLOR = 0x0138,    // wparam: DpyDC* of the control; lparam: control. Non-zero: background painted
    DPY_MOUSEWHEEL = 0x020A,  // wparam: high word = signed delta (120 a notch); lparam: screen x, y
    DPY_MOUSEMOVE = 0x0200,   // wparam: DPY_MK_*; lparam: client x low, y high (16-bit signed)
    DPY_LBUTTONDOWN = 0x0201,
    DPY_LBUTTONUP = 0x0202,
    DPY_RBUTTONDOWN = 0x0204,
    DPY_RBUTTONUP = 0x0205,
    DPY_MBUTTONDOWN = 0x0207,
    DPY_MBUTTONUP = 0x0208,
    DPY_APP = 0x8000,         // application messages from here on
};

enum { DPY_SIZE_RESTORED = 0, DPY_SIZE_MINIMIZED = 1, DPY_SIZE_MAXIMIZED = 2 };
enum : uint32_t {
    DPY_MK_LBUTTON = 0x01, DPY_MK_RBUTTON = 0x02, DPY_MK_SHIFT = 0x04,
    DPY_MK_CONTROL = 0x08, DPY_MK_MBUTTON = 0x10,
};

// Virtual keys (the classic numbering, so tables stay familiar).
enum {
    DPY_VK_BACK = 0x08, DPY_VK_TAB = 0x09, DPY_VK_CLEAR = 0x0C, DPY_VK_RETURN = 0x0D,
    DPY_VK_SHIFT = 0x10, DPY_VK_CONTROL = 0x11, DPY_VK_MENU = 0x12, DPY_VK_PAUSE = 0x13,
    DPY_VK_CAPITAL = 0x14, DPY_VK_ESCAPE = 0x1B, DPY_VK_SPACE = 0x20, DPY_VK_PRIOR = 0x21,
    DPY_VK_NEXT = 0x22, DPY_VK_END = 0x23, DPY_VK_HOME = 0x24, DPY_VK_LEFT = 0x25,
    DPY_VK_UP = 0x26, DPY_VK_RIGHT = 0x27, DPY_VK_DOWN = 0x28, DPY_VK_SELECT = 0x29,
    DPY_VK_PRINT = 0x2A, DPY_VK_EXECUTE = 0x2B, DPY_VK_SNAPSHOT = 0x2C, DPY_VK_INSERT = 0x2D,
    DPY_VK_DELETE = 0x2E, DPY_VK_HELP = 0x2F, DPY_VK_F1 = 0x70, DPY_VK_F10 = 0x79,
    DPY_VK_F12 = 0x7B, DPY_VK_NUMLOCK = 0x90, DPY_VK_SCROLL = 0x91,
};

struct DpyMsg {
    DpyWindow window;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
    uint32_t time;   // milliseconds of the layer's clock
    int pt_x, pt_y;  // pointer position in screen coordinates when queued
};

struct DpyMinMax {
    int min_track_w, min_track_h, max_track_w, max_track_h, max_w, max_h;
};

typedef intptr_t (*DpyProc)(DpyWindow win, uint32_t msg, uintptr_t wparam, intptr_t lparam);

inline intptr_t dpy_make_lparam(int lo, int hi)
{
    return (intptr_t)(uint32_t)(((uint32_t)(uint16_t)lo) | ((uint32_t)(uint16_t)hi << 16));
}
inline int dpy_lo_word(intptr_t v) { return (int16_t)(uint16_t)(v & 0xFFFF); }
inline int dpy_hi_word(intptr_t v) { return (int16_t)(uint16_t)((v >> 16) & 0xFFFF); }

// ---- set-up --------------------------------------------------------------
// Chooses the driver: "headless", "sdl", or NULL = $VARONTE_DISPLAY, else SDL2 when a
// display server is named. 0, with the reason on the standard error, when no display is
// named or the window system cannot be reached; 1 on success; calling again is harmless.
int dpy_init(const char *driver);
const char *dpy_driver_name();
void dpy_quit();

// ---- windows -------------------------------------------------------------
enum DpyFrameKind { DPY_FRAME_CHILD = 0, DPY_FRAME_POPUP, DPY_FRAME_CAPTION, DPY_FRAME_TOOL, DPY_FRAME_DIALOG };
enum : uint32_t {
    DPY_WS_MINBOX = 0x08, DPY_WS_MAXBOX = 0x10, DPY_WS_SYSMENU = 0x20, DPY_WS_MENU = 0x40,
    DPY_WS_SIZING = 0x80, DPY_WS_CLIPCHILDREN = 0x100,
    DPY_WS_TOPMOST = 0x200, // popups of menus and drop-down lists: above all, never activated
};

struct DpyCreate {
    int kind = DPY_FRAME_CAPTION;
    uint32_t style = 0;
    DpyWindow parent = 0;  // child windows
    DpyWindow owner = 0;   // top-level windows
    int x = 0, y = 0, w = 0, h = 0; // client rectangle: screen (top-level) or parent client
    const char *title = "";
    DpyProc proc = nullptr;
    void *user = nullptr;
    uint32_t background = 0xFFFFFFFFu; // erase colour; all ones = the button face
};

DpyWindow dpy_create_window(const DpyCreate *c); // created hidden
void dpy_destroy_window(DpyWindow win);
int dpy_is_window(DpyWindow win);
void *dpy_get_user(DpyWindow win);
DpyWindow dpy_get_parent(DpyWindow win);
DpyWindow dpy_top_level(DpyWindow win);
int dpy_frame_kind(DpyWindow win);
uint32_t dpy_style(DpyWindow win);

// Outer frame offsets of a frame kind: left, top (caption and menu bar included), right, bottom.
void dpy_frame_insets(int kind, uint32_t style, int *l, int *t, int *r, int *b);
// Client rectangle -> outer frame rectangle.
DpyRect dpy_frame_from_client(DpyRect client, int kind, uint32_t style);

enum { DPY_SW_HIDE = 0, DPY_SW_SHOWNORMAL = 1, DPY_SW_SHOWMINIMIZED = 2, DPY_SW_SHOWMAXIMIZED = 3, DPY_SW_SHOW = 5, DPY_SW_MINIMIZE = 6, DPY_SW_RESTORE = 9 };
void dpy_show_window(DpyWindow win, int cmd);
int dpy_is_visible(DpyWindow win);
int dpy_is_minimized(DpyWindow win);
int dpy_is_maximized(DpyWindow win);
void dpy_enable_window(DpyWindow win, int on);
int dpy_is_enabled(DpyWindow win);
// Client rectangle (top-level: screen; child: parent client). Sends DPY_MOVE and DPY_SIZE
// at once when they change; a size change repaints the whole client area.
void dpy_set_client_rect(DpyWindow win, int x, int y, int w, int h);
// Asks a top-level window for its size limits again (DPY_GETMINMAXINFO, outer frame sizes);
// they bound later sizes, from the program and from the user.
void dpy_update_size_limits(DpyWindow win);
DpyRect dpy_get_client_rect(DpyWindow win);  // as set
DpyRect dpy_get_screen_client(DpyWindow win); // client area in screen coordinates
DpyRect dpy_get_frame_rect(DpyWindow win);    // outer frame in screen coordinates
void dpy_set_title(DpyWindow win, const char *text);
const char *dpy_get_title(DpyWindow win);
void dpy_raise(DpyWindow win); // to the front and active
DpyWindow dpy_get_foreground();
// Normal (restored) client rectangle in screen coordinates and the show state.
void dpy_get_placement(DpyWindow win, int *show_cmd, DpyRect *normal);
void dpy_set_focus(DpyWindow win);
DpyWindow dpy_get_focus();
void dpy_set_capture(DpyWindow win);
void dpy_release_capture();
DpyWindow dpy_get_capture();
// Innermost shown window at a screen point, or 0.
DpyWindow dpy_window_from_point(int x, int y);

void dpy_screen_size(int *w, int *h);
DpyRect dpy_work_area();
void dpy_get_cursor_pos(int *x, int *y);
int dpy_key_toggled(int vk); // lock keys: 1 when on

// ---- cursors -------------------------------------------------------------
enum { DPY_CURSOR_ARROW = 1, DPY_CURSOR_CROSS = 2 };
DpyCursor *dpy_system_cursor(int which);
// 1-bit planes, rows of (w + 7) / 8 bytes, most significant bit = leftmost pixel.
// mask and source set: black; mask set, source clear: white; mask clear: transparent.
DpyCursor *dpy_create_cursor(int w, int h, int hot_x, int hot_y, const uint8_t *source, const uint8_t *mask);
void dpy_set_window_cursor(DpyWindow win, DpyCursor *cursor); // NULL = the class arrow
DpyCursor *dpy_shown_cursor(); // what the pointer shows now
void dpy_use_cursor(DpyCursor *cursor); // shows a cursor now (answering DPY_SETCURSOR)
void dpy_refresh_cursor();              // asks the window under the pointer again

// ---- the queue -----------------------------------------------------------
int dpy_get_message(DpyMsg *m);  // waits; 0 when the message is DPY_QUIT
int dpy_peek_message(DpyMsg *m); // removes one message without waiting; 0 when none
intptr_t dpy_dispatch(const DpyMsg *m);
intptr_t dpy_send(DpyWindow win, uint32_t msg, uintptr_t wparam, intptr_t lparam);
// Any thread may post; returns 0 for a window that does not exist (0 = to the queue itself).
int dpy_post(DpyWindow win, uint32_t msg, uintptr_t wparam, intptr_t lparam);
void dpy_post_quit(int code);
intptr_t dpy_default_proc(DpyWindow win, uint32_t msg, uintptr_t wparam, intptr_t lparam);
void dpy_set_timer(DpyWindow win, uintptr_t id, uint32_t ms);
void dpy_kill_timer(DpyWindow win, uintptr_t id);
uint32_t dpy_now_ms();
uint32_t dpy_message_time(); // time of the message last taken from the queue
void dpy_invalidate(DpyWindow win, const DpyRect *r); // NULL = the whole client area
void dpy_validate(DpyWindow win);
int dpy_get_update_rect(DpyWindow win, DpyRect *r); // 0 when nothing is pending
void dpy_beep(int frequency, int ms);

// Single instance: 1 when this process holds the lock "name" (it then listens for
// requests to raise its main window), 0 when another process holds it.
int dpy_single_instance(const char *name);
// The window a raise request brings forward: the program's main window.
void dpy_single_instance_window(DpyWindow win);
enum { DPY_RAISE_NO_ANSWER = 0, DPY_RAISE_DONE = 1, DPY_RAISE_ELSEWHERE = 2 };
// Asks the holder of "name" to raise its main window. DPY_RAISE_DONE when it shows on this
// display and was asked; DPY_RAISE_ELSEWHERE when it shows on another one (named in where),
// where nothing is raised; DPY_RAISE_NO_ANSWER when it could not be reached.
int dpy_ask_raise(const char *name, char *where, size_t size);

// ---- drawing -------------------------------------------------------------
enum { DPY_PEN_SOLID = 0, DPY_PEN_DOT = 2, DPY_PEN_DASHDOTDOT = 4, DPY_PEN_NULL = 5 };
enum { DPY_BK_TRANSPARENT = 1, DPY_BK_OPAQUE = 2 };
enum {
    DPY_COLOR_BTNFACE, DPY_COLOR_BTNHILIGHT, DPY_COLOR_BTNLIGHT, DPY_COLOR_BTNSHADOW,
    DPY_COLOR_BTNDKSHADOW, DPY_COLOR_HIGHLIGHT, DPY_COLOR_HIGHLIGHTTEXT, DPY_COLOR_ACTIVECAPTION,
    DPY_COLOR_WINDOW, DPY_COLOR_WINDOWTEXT, DPY_COLOR_MENU, DPY_COLOR_MENUTEXT, DPY_COLOR_COUNT
};
uint32_t dpy_sys_color(int which);

DpyDC *dpy_get_dc(DpyWindow win); // the window's one persistent drawing state
DpyWindow dpy_dc_window(DpyDC *dc);
void dpy_set_pen(DpyDC *dc, int style, uint32_t rgb);
void dpy_set_brush(DpyDC *dc, uint32_t rgb);
// A brush tiled from a 32-bit image anchored at the client origin (pixels copied).
void dpy_set_pattern_brush(DpyDC *dc, const uint32_t *pixels, int w, int h);
void dpy_set_text_color(DpyDC *dc, uint32_t rgb);
void dpy_set_bk(DpyDC *dc, int mode, uint32_t rgb);
void dpy_select_font(DpyDC *dc, DpyFont *font);
void dpy_set_clip(DpyDC *dc, const DpyRect *r); // NULL = none

void dpy_fill_rect(DpyDC *dc, int x, int y, int w, int h, uint32_t rgb);
void dpy_fill_rect_brush(DpyDC *dc, int x, int y, int w, int h);
// Fills with a tiled 32-bit picture anchored at the client origin; the brush is left alone.
void dpy_fill_rect_pattern(DpyDC *dc, int x, int y, int w, int h, const uint32_t *pixels, int pw, int ph);
void dpy_line(DpyDC *dc, int x1, int y1, int x2, int y2); // end point excluded
void dpy_polyline(DpyDC *dc, const int16_t *xy, int n);
void dpy_polygon(DpyDC *dc, const int16_t *xy, int n); // brush fill (even-odd) and pen outline
void dpy_ellipse(DpyDC *dc, int l, int t, int r, int b); // right and bottom excluded
void dpy_frame(DpyDC *dc, int x, int y, int w, int h);   // pen outline through x+w-1, y+h-1
enum { DPY_EDGE_RAISED = 1, DPY_EDGE_SUNKEN = 2, DPY_EDGE_ETCHED = 3 };
enum { DPY_BF_LEFT = 1, DPY_BF_TOP = 2, DPY_BF_RIGHT = 4, DPY_BF_BOTTOM = 8, DPY_BF_RECT = 15, DPY_BF_SOFT = 0x1000, DPY_BF_MIDDLE = 0x800 };
void dpy_draw_edge(DpyDC *dc, int x, int y, int w, int h, int edge, int flags);
// 1-bit image, rows of `stride` bytes, least significant bit leftmost when lsb_first;
// set bits in fg, clear bits in bg (bg < 0: left alone).
void dpy_mono_blit(DpyDC *dc, int x, int y, int w, int h, const uint8_t *bits, int stride, bool lsb_first,
                   uint32_t fg, int64_t bg);
// 32-bit top-down 0x00RRGGBB pixels; clipped on every side.
void dpy_blit32(DpyDC *dc, int dx, int dy, int w, int h, const uint32_t *src, int src_stride);
void dpy_text_out(DpyDC *dc, int x, int y, const char *text, int len);

// Fonts: a face found by name through the font configuration.
// height > 0: em height in pixels; height < 0: cell height (ascent + descent).
DpyFont *dpy_create_font(const char *face, int bold, int height);
void dpy_font_metrics(const DpyFont *f, int *ascent, int *descent, int *avg_width);
int dpy_text_width(DpyFont *f, const char *text, int len);
DpyFont *dpy_default_font();
// A font without a face: every character but the blank advances `advance` pixels and
// draws as a solid block from the cell top to the baseline (exact tests of text layout).
DpyFont *dpy_create_cell_font(int advance, int ascent, int descent);

void dpy_flush(); // uploads what changed since the last flush

// ---- inspection and input for tests (headless driver) ---------------------
// Pixel of a top-level window's buffer at a window-relative point (client of a child:
// relative to that child), 0xFF000000 outside.
uint32_t dpy_read_pixel(DpyWindow win, int x, int y);
void dpy_headless_set_screen(int w, int h);
void dpy_headless_set_time(uint32_t ms);
void dpy_headless_advance(uint32_t ms);
void dpy_headless_mouse_move(int x, int y);              // screen coordinates
void dpy_headless_button(int button, int down);           // 1 left, 2 right, 3 middle
void dpy_headless_key(int vk, int down, int repeat = 0);  // Return, Tab, BS and Esc add their character
void dpy_headless_char(int c);
void dpy_headless_toggle(int vk, int on);                 // lock-key state
void dpy_headless_wheel(int notches);                     // positive = away from the user
int dpy_headless_beeps();
int dpy_headless_raises(DpyWindow win);                   // times the window was raised
// The shown top-level windows in the window system's stack, back to front (up to max in
// out); the count. The window system reports win active (a click with no window manager:
// the keyboard moves, nothing is raised).
int dpy_headless_stack(DpyWindow *out, int max);
void dpy_headless_activate(DpyWindow win);
// Called when a wait finds nothing to deliver and no timer pending; without one the wait
// gives other threads a few seconds to post, then reports the stall and aborts.
void dpy_headless_set_idle(void (*idle)());

// ---- native controls ------------------------------------------------------
// Child windows drawn in the classic look that report to their parent as the classic
// controls do: DPY_COMMAND (id low, notification high, lparam = control) and, for scroll
// bars and track bars, DPY_HSCROLL / DPY_VSCROLL (code low, position high, lparam = control).
enum {
    DPY_CTL_BUTTON = 1, DPY_CTL_STATIC, DPY_CTL_EDIT, DPY_CTL_COMBO, DPY_CTL_LIST, DPY_CTL_SCROLLBAR,
    DPY_CTL_TRACKBAR,
};
enum : uint32_t {
    // buttons: the low nibble is the kind
    DPY_BS_PUSH = 0, DPY_BS_CHECK = 1, DPY_BS_RADIO = 2, DPY_BS_OWNERDRAW = 3, DPY_BS_KIND = 0x0F,
    // statics: alignment in the low two bits
    DPY_SS_LEFT = 0, DPY_SS_CENTER = 1, DPY_SS_RIGHT = 2, DPY_SS_ALIGN = 3,
    DPY_SS_NOTIFY = 0x100, DPY_SS_EDGE = 0x200,
    DPY_CBS_EDITABLE = 0x10,   // combo box with an edit field
    DPY_CTL_VERT = 0x20,       // vertical scroll bar or track bar
    DPY_CTL_HOVER = 0x40,      // list box that follows the pointer (drop-down lists)
    DPY_CTL_NOFOCUS = 0x80,    // buttons and track bars that leave the keyboard focus alone
};
enum {
    DPY_BN_CLICKED = 0, DPY_STN_CLICKED = 0,
    DPY_EN_SETFOCUS = 0x100, DPY_EN_KILLFOCUS = 0x200, DPY_EN_CHANGE = 0x300,
    DPY_CBN_SELCHANGE = 1, DPY_CBN_SETFOCUS = 3, DPY_CBN_KILLFOCUS = 4, DPY_CBN_EDITCHANGE = 5,
    DPY_CBN_CLOSEUP = 8, DPY_LBN_SELCHANGE = 1, DPY_LBN_DBLCLK = 2, DPY_LBN_RESELECT = 6,
};
// A second press on the same row of a list box within this time is a double click
// (DPY_LBN_DBLCLK), and picks nothing when that row is no longer the selected one; any
// other press on the row already selected is DPY_LBN_RESELECT.
enum { DPY_DOUBLE_CLICK_MS = 400 };
enum {
    DPY_SB_LINEUP = 0, DPY_SB_LINEDOWN = 1, DPY_SB_PAGEUP = 2, DPY_SB_PAGEDOWN = 3, DPY_SB_THUMBPOSITION = 4,
    DPY_SB_THUMBTRACK = 5, DPY_SB_TOP = 6, DPY_SB_BOTTOM = 7, DPY_SB_ENDSCROLL = 8,
};
enum { DPY_COMBO_EDIT_ID = 1001 };

// Owner drawing: buttons of DPY_BS_OWNERDRAW (sent to the parent) and owner-drawn menu
// items (sent to the menu's owner window).
enum { DPY_ODT_MENU = 1, DPY_ODT_BUTTON = 4 };
struct DpyDrawItem {
    int type, id;
    DpyWindow win;   // the button, or the menu's drop-down window
    uintptr_t menu;  // menus
    uintptr_t data;  // menus: the item's data
    DpyDC *dc;
    DpyRect rc;      // in dc's client coordinates
    int selected, disabled;
};
struct DpyMeasureItem {
    int type, id;
    uintptr_t data;
    int w, h; // filled in by the owner
};

DpyWindow dpy_create_control(int kind, DpyWindow parent, int id, uint32_t style, int x, int y, int w, int h,
                             const char *text);
int dpy_control_kind(DpyWindow win); // 0 for other windows
int dpy_control_id(DpyWindow win);
// Subclassing: the window's procedure is replaced and the old one returned.
DpyProc dpy_set_proc(DpyWindow win, DpyProc proc);
void dpy_set_user(DpyWindow win, void *user);
void dpy_control_set_font(DpyWindow win, DpyFont *font);
// Text of a control: the edit text of edits and editable combo boxes, else the caption.
void dpy_control_set_text(DpyWindow win, const char *text);
const char *dpy_control_text(DpyWindow win);
int dpy_button_checked(DpyWindow win);
void dpy_button_set_check(DpyWindow win, int on); // push buttons: the pushed look
void dpy_edit_set_sel(DpyWindow win, int start, int end); // end -1 = the end of the text
void dpy_edit_get_sel(DpyWindow win, int *start, int *end);
DpyWindow dpy_combo_edit(DpyWindow combo); // 0 unless editable
int dpy_combo_dropped(DpyWindow combo);
// Items of list boxes and combo boxes.
void dpy_list_reset(DpyWindow win);
int dpy_list_add(DpyWindow win, const char *text);
int dpy_list_count(DpyWindow win);
const char *dpy_list_text(DpyWindow win, int i); // NULL outside the list
void dpy_list_set_sel(DpyWindow win, int i);     // -1 = none
int dpy_list_sel(DpyWindow win);
int dpy_list_top(DpyWindow win);
void dpy_list_set_item_height(DpyWindow win, int h);
// Scroll bars and track bars: positions 0 .. max; page 0 for track bars.
void dpy_range_set(DpyWindow win, int max, int page, int pos);
void dpy_range_set_pos(DpyWindow win, int pos);
int dpy_range_pos(DpyWindow win);
void dpy_range_set_line(DpyWindow win, int line);

// ---- menus ----------------------------------------------------------------
typedef uintptr_t DpyMenu;
enum : uint32_t {
    DPY_MF_GRAYED = 0x01, DPY_MF_CHECKED = 0x08, DPY_MF_POPUP = 0x10, DPY_MF_OWNERDRAW = 0x100,
    DPY_MF_RADIO = 0x200, DPY_MF_BYPOSITION = 0x400, DPY_MF_SEPARATOR = 0x800,
};
enum : uint32_t { DPY_TPM_NONOTIFY = 0x80, DPY_TPM_RETURNCMD = 0x100 };
DpyMenu dpy_menu_create();
void dpy_menu_destroy(DpyMenu menu); // with its submenus
int dpy_menu_valid(DpyMenu menu);
// id_or_sub: a command id, or with DPY_MF_POPUP the submenu. Texts: '&' is not shown
// ("&&" shows one).
int dpy_menu_append(DpyMenu menu, uint32_t flags, uintptr_t id_or_sub, const char *text, uintptr_t data = 0);
int dpy_menu_remove(DpyMenu menu, int pos); // a submenu is kept
int dpy_menu_count(DpyMenu menu);
// The text the item at `pos` shows ('&' marks dropped); "" when there is no such item.
std::string dpy_menu_text(DpyMenu menu, int pos);
// item: a command id (searched through the submenus) or with DPY_MF_BYPOSITION a
// position; each returns the item's previous state bits, -1 when there is no such item.
int dpy_menu_enable(DpyMenu menu, int item, uint32_t how); // how: DPY_MF_GRAYED or 0, | BYPOSITION
int dpy_menu_check(DpyMenu menu, int item, uint32_t how);  // how: DPY_MF_CHECKED or 0, | BYPOSITION
int dpy_menu_state(DpyMenu menu, int item, uint32_t how);
// Checks position `pos` with a bullet and clears positions first .. last otherwise.
int dpy_menu_radio(DpyMenu menu, int first, int last, int pos);
DpyMenu dpy_menu_submenu(DpyMenu menu, int pos); // 0 when not a popup entry
void dpy_set_menu(DpyWindow win, DpyMenu menu); // the menu bar of a top-level window with DPY_WS_MENU
DpyMenu dpy_get_menu(DpyWindow win);
void dpy_draw_menu_bar(DpyWindow win);
// Tracks a popup menu at x, y (screen) for owner; with DPY_TPM_RETURNCMD returns the chosen
// command (0 none), else posts it to owner as DPY_COMMAND. DPY_TPM_NONOTIFY: no
// DPY_INITMENUPOPUP. A press outside the menu ends it and stays queued.
int dpy_track_popup(DpyMenu menu, uint32_t flags, int x, int y, DpyWindow owner);
int dpy_discard_input(); // removes every queued pointer, key and character message; the count
bool dpy_is_input(uint32_t msg); // a pointer, key or character message
// Puts messages back at the front of the queue, in their order (input held back while busy).
void dpy_requeue(const DpyMsg *m, size_t n);
// Removes the first queued message of that kind (for win, or for any window when 0).
int dpy_remove_message(DpyWindow win, uint32_t msg);
