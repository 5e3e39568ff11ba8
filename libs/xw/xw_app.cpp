// Toolkit entry, application set-up, window records and their bookkeeping.
#include "libs/xw/xw_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "libs/base/bytes.h"
#include "platform/registry/registry.h"
#include "platform/wintab/wintab.h"

// Brings the toolkit up and keeps its window records. XwInit starts the display layer and fills
// the fonts, cursors, colours and root record that later calls read; XwCreateWindow runs it with
// defaults if there is no root yet. A window record sits in its parent's child array, which drives
// teardown, and in a linked list from the main window, which serves lookup by native handle. The
// first top-level window becomes the main one and, unless the registry is switched off, takes its
// frame from the stored placement. XwQuitApp writes that placement back, so it must run while the
// main window still exists.
std::string xw_app_name, xw_app_title;
int xw_app_flags = 0;
XwWin *xw_root = nullptr;
XwPlacement xw_placement;
bool xw_move_main_with_zorder = false;
intptr_t xw_tablet = 0;

XwWin *XwMainWindow = nullptr;
int XwScreenWidth = 0, XwScreenHeight = 0;
XwFont *XwFontNormal = nullptr, *XwFontBold = nullptr, *XwFontNarrow = nullptr, *XwFontMessage = nullptr;
uint32_t XwHighlightColor = 0, XwHighlightTextColor = 0;

namespace {

// Last record of the list that starts at XwMainWindow and runs through next and prev. It stays
// null until the main window exists, and new records are appended here.
XwWin *list_tail = nullptr;
// Indexed by cursor slot 0 to 20 and filled by build_cursor_table. Read it through XwCursorSlot,
// which keeps the index in range.
DpyCursor *cursor_table[21];
WtAxes tablet_axes{255, 0, 0, 0, 0};
// Last packet read. Its cursor field tells XwTabletReadAxes which cursor's axes to fetch, so it
// must be updated before that call.
WtPacket tablet_last{};

// For an application named "demo" the suffix "_wp" gives "XW_demo_wp", the placement record, and
// an empty suffix gives "XW_demo", the main window's native handle.
std::string reg_name(const char *suffix)
{
    return "XW_" + xw_app_name + suffix;
}

// ---- built-in cursors: 'X' black, '.' white, ' ' transparent ----
const char *const arrow_art[16] = {
    "X               ", "XX              ", "X.X             ", "X..X            ",
    "X...X           ", "X....X          ", "X.....X         ", "X......X        ",
    "X.......X       ", "X....XXXXX      ", "X..X..X         ", "X.X X..X        ",
    "XX  X..X        ", "X    X..X       ", "     X..X       ", "      XX        ",
};
const char *const rotate_art[16] = {
    "                ", "     XXXXX  X   ", "   XX.....XX.X  ", "  X..XXXXX...X  ",
    " X.XX     XX..X ", " X.X     X....X ", "X.X      XXXXXX ", "X.X             ",
    "X.X             ", "X.X        X.X  ", " X.X      X.X   ", " X.XX    XX.X   ",
    "  X..XXXX..X    ", "   XX....XX     ", "     XXXX       ", "                ",
};
const char *const move_art[16] = {
    "       X        ", "      X.X       ", "     X...X      ", "    XXX.XXX     ",
    "   X  X.X  X    ", "  XX  X.X  XX   ", " X.XXXX.XXXX.X  ", "X.............X ",
    " X.XXXX.XXXX.X  ", "  XX  X.X  XX   ", "   X  X.X  X    ", "    XXX.XXX     ",
    "     X...X      ", "      X.X       ", "       X        ", "                ",
};
// Source for all four edge cursors: build_cursor_table mirrors and transposes it, so a change here
// shows in slots 8 to 11.
const char *const edge_up_art[16] = {
    " XXXXXXXXXXXXXX ", " X............X ", " XXXXXXXXXXXXXX ", "        X       ",
    "       X.X      ", "      X...X     ", "     X.....X    ", "    X.......X   ",
    "    XXXX.XXXX   ", "       X.X      ", "       X.X      ", "       X.X      ",
    "       X.X      ", "       X.X      ", "       XXX      ", "                ",
};
// Drawn for the top left corner; slots 13 to 15 are mirror images of it.
const char *const corner_art[16] = {
    "XXXXXXXXXX      ", "X.........X     ", "X.XXXXXXXX      ", "X.X.....X       ",
    "X.X....X        ", "X.X...X         ", "X.X....X        ", "X.X.X...X       ",
    "X.XX X...X      ", "X.X   X...X     ", "XX     X...X    ", "X       X...X   ",
    "         X...X  ", "          X..X  ", "           XX   ", "                ",
};
const char *const hand_art[16] = {
    "      XX        ", "   XXX..XXX     ", "  X..X..X..X    ", "  X..X..X..X X  ",
    "   X..X..X..XX. ", "   X..X..X..X..X", " XX X.......X..X", "X..XX..........X",
    "X...X.........X ", " X............X ", "  X...........X ", "  X..........X  ",
    "   X.........X  ", "    X.......X   ", "     X......X   ", "     XXXXXXXX   ",
};
const char *const zoom_art[16] = {
    "    XXXX        ", "  XX....XX      ", " X........X     ", " X........X     ",
    "X..........X    ", "X..........X    ", "X..........X    ", "X..........X    ",
    " X........X     ", " X........X     ", "  XX....XXX     ", "    XXXX XXX    ",
    "          XXX   ", "           XXX  ", "            XX  ", "                ",
};

// A plain value without string terminators. The transforms return a new Art, so one drawing can
// feed several slots without being altered.
struct Art {
    char px[16][16];
};

// Each row must hold at least 16 characters, since all 16 columns are read without looking for the
// terminator.
Art from_strings(const char *const s[16])
{
    Art a;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            a.px[y][x] = s[y][x];
    return a;
}

// Column x moves to 15 - x. The hot spot is not part of Art, so whoever mirrors a picture must
// mirror its hot spot too: x 1 becomes 14.
Art flip_h(const Art &a)
{
    Art b;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            b.px[y][x] = a.px[y][15 - x];
    return b;
}

Art flip_v(const Art &a)
{
    Art b;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            b.px[y][x] = a.px[15 - y][x];
    return b;
}

// Swaps rows and columns, which turns an upward edge picture into a leftward one; a hot spot of
// (9, 1) becomes (1, 9).
Art transpose(const Art &a)
{
    Art b;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            b.px[y][x] = a.px[x][y];
    return b;
}

// Draws a five pixel bar, and for a plus the upright bar as well. There is no bounds check, so cx,
// and cy for a plus, must lie between 2 and 13; the callers use 12 and 5.
void put_sign(Art &a, bool plus, int cx, int cy)
{
    for (int i = -2; i <= 2; i++) {
        a.px[cy][cx + i] = 'X';
        if (plus)
            a.px[cy + i][cx] = 'X';
    }
}

struct BuiltCursor {
    uint8_t source[32], mask[32];
    XwCursorBitmap bitmap;
};
// Static because each bitmap keeps pointers to the source and mask arrays beside it. The index is
// the cursor slot; slots 0 and 2 are system cursors and leave their entries unused.
BuiltCursor built[19];

// Packs a drawing into two planes of LSB-first bits, two bytes a row, and makes the cursor from
// them. The hot spot is in pixels from the top left corner.
void build(int slot, const Art &a, int hx, int hy)
{
    BuiltCursor &b = built[slot];
    // The loop below only ORs bits in, so both planes have to start at zero.
    memset(b.source, 0, sizeof b.source);
    memset(b.mask, 0, sizeof b.mask);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            char c = a.px[y][x];
            if (c == ' ')
                continue;
            // The pixel at x 10, y 3 lands in byte 3 * 2 + 1 = 7 as bit 2, value 4. 'X' sets both
            // planes, '.' only the mask, and a blank neither.
            b.mask[y * 2 + x / 8] |= (uint8_t)(1 << (x & 7));
            if (c == 'X')
                b.source[y * 2 + x / 8] |= (uint8_t)(1 << (x & 7));
        }
    b.bitmap = XwCursorBitmap{{0, 0, 0}, {255, 255, 255}, 16, 16, (uint8_t)hx, (uint8_t)hy, b.source, b.mask};
    cursor_table[slot] = XwMakeCursor(&b.bitmap);
}

// Slot numbers are what callers pass to XwSetCursor, so the order here is fixed. It needs a
// working display layer, hence its place after dpy_init in XwInit.
void build_cursor_table()
{
    cursor_table[0] = dpy_system_cursor(DPY_CURSOR_ARROW);
    // Slot 1 has an all-blank mask, which gives an invisible pointer.
    Art blank;
    memset(blank.px, ' ', sizeof blank.px);
    build(1, blank, 0, 0);
    cursor_table[2] = dpy_system_cursor(DPY_CURSOR_CROSS);
    Art arrow = from_strings(arrow_art);
    build(3, arrow, 1, 1);
    Art plus = arrow, minus = arrow;
    put_sign(plus, true, 12, 12);
    put_sign(minus, false, 12, 12);
    build(4, plus, 1, 1);
    build(5, minus, 1, 1);
    build(6, from_strings(rotate_art), 8, 8);
    build(7, from_strings(move_art), 8, 8);
    // The hot spot follows the tip of the arrow through each transform: (9, 1) for up, (9, 14)
    // after the vertical flip, (1, 9) after the transpose and (14, 9) once that is mirrored.
    Art up = from_strings(edge_up_art);
    build(8, up, 9, 1);
    build(9, flip_v(up), 9, 14);
    build(10, flip_h(transpose(up)), 14, 9);
    build(11, transpose(up), 1, 9);
    Art corner = from_strings(corner_art);
    build(12, corner, 1, 1);
    build(13, flip_h(corner), 14, 1);
    build(14, flip_v(corner), 1, 14);
    build(15, flip_h(flip_v(corner)), 14, 14);
    build(16, from_strings(hand_art), 8, 8);
    Art zp = from_strings(zoom_art), zm = zp;
    put_sign(zp, true, 5, 5);
    put_sign(zm, false, 5, 5);
    build(17, zp, 8, 8);
    build(18, zm, 8, 8);
    // XwCursorSlot accepts these two slots and hands out null for them.
    cursor_table[19] = cursor_table[20] = nullptr;
}

// Owns the font records. Each is a separate heap object, so the pointers handed out stay valid
// when the vector grows.
std::vector<std::unique_ptr<XwFont>> loaded_fonts;

XwFont *make_font(DpyFont *f)
{
    loaded_fonts.push_back(std::make_unique<XwFont>());
    XwFont *x = loaded_fonts.back().get();
    x->handle = f;
    dpy_font_metrics(f, &x->ascent, &x->descent, &x->avg_width);
    return x;
}

// Made on first use and then shared. XwLoadFont("Normal") returns this same record, and the other
// sizes are derived from its height.
XwFont *gui_font()
{
    static XwFont *f = nullptr;
    if (!f)
        f = make_font(dpy_default_font());
    return f;
}

} // namespace

// ---- command line ------------------------------------------------------------

int XwSplitCommandLine(const char *cmdline, char *buf, char **argv, bool *cut)
{
    *cut = false;
    // The fixed first word becomes argv[0], so the arguments proper start at index 1. snprintf
    // returns the length it wanted to write, so a result of XW_CMDLINE_SIZE or more means the text
    // was cut.
    int n = snprintf(buf, XW_CMDLINE_SIZE, "xwapp %s", cmdline ? cmdline : "");
    if (n >= XW_CMDLINE_SIZE)
        *cut = true;
    // Taken before the loop writes zeros into the buffer, after which strlen would stop at the
    // first argument.
    char *end = buf + strlen(buf);
    int argc = 0;
    char *p = buf;
    bool quoted = false;
    argv[argc++] = p;
    // Each round ends the current argument in place and finds the start of the next. The line a "b
    // c" d gives xwapp, a, b c and d, so argc is 4. A quote counts only at the start of an
    // argument; an unclosed one takes the rest of the line.
    for (;;) {
        char *s = quoted ? strchr(p, '"') : strchr(p, ' ');
        if (!s)
            break;
        *s = 0;
        p = s + 1;
        while (*p == ' ')
            p++;
        quoted = false;
        if (*p == '"') {
            quoted = true;
            p++;
        }
        // Trailing blanks lead here and add no empty argument.
        if (p >= end)
            break;
        // argv must have XW_MAX_ARGS + 1 entries: this check keeps the last one free for the
        // closing null pointer.
        if (argc == XW_MAX_ARGS) {
            *cut = true;
            break;
        }
        argv[argc++] = p;
    }
    argv[argc] = nullptr;
    return argc;
}

// Splits a single command string and never returns: the program's result becomes the exit status.
// The buffers are static, so the argument strings last as long as the process.
void XwAppMain(void *, void *, const char *cmdline, int, int (*program_main)(int, char **))
{
    static char buf[XW_CMDLINE_SIZE];
    static char *argv[XW_MAX_ARGS + 1];
    bool cut;
    int argc = XwSplitCommandLine(cmdline, buf, argv, &cut);
    if (cut)
        fprintf(stderr, "xwapp: the command line is too long; the rest was dropped\n");
    // Streams are untranslated bytes here already: nothing to switch.
    exit(program_main(argc, argv));
}

// Counterpart of XwAppMain for a ready-made argv. It works on a copy of the pointer array, so the
// caller's array keeps its own first entry while the program sees "xwapp" in argv[0].
void XwAppRun(int argc, char **argv, int (*program_main)(int, char **))
{
    // At least one element is copied even when argc is 0, so that v[0] exists to be overwritten.
    std::vector<char *> v(argv, argv + std::max(argc, 1));
    static char name[] = "xwapp";
    v[0] = name;
    v.push_back(nullptr);
    exit(program_main((int)v.size() - 1, v.data()));
}

// ---- set-up --------------------------------------------------------------------

// A second start: the running instance is asked to come forward, not through the handle in
// the registry, which belongs to one home while the lock belongs to the user; and the one who
// started this is told, as nothing else may show it.
static void xw_tell_running(const char *lock)
{
    char where[200];
    const int r = dpy_ask_raise(lock, where, sizeof where);
    // The name the process was really started under; argv[0] as the program sees it has been
    // replaced by XwAppRun or XwAppMain.
    const char *me = program_invocation_short_name;
    if (r == DPY_RAISE_DONE)
        fprintf(stderr, "%s already runs for this user: its window is brought to the front.\n", me);
    else if (r == DPY_RAISE_ELSEWHERE)
        fprintf(stderr, "%s already runs for this user on display %s: only one runs at a time.\n", me, where);
    else
        fprintf(stderr, "%s already runs for this user and does not answer: only one runs at a time.\n", me);
}

// May end the process: with status 1 if the display layer cannot start, with 0 if XW_INIT_SINGLE
// is set and another instance holds the lock. Null names are taken as empty.
void XwInit(const char *appname, const char *title, int flags, int, char **)
{
    xw_app_name = appname ? appname : "";
    xw_app_title = title ? title : "";
    xw_app_flags = flags;
    if (!dpy_init(nullptr))
        exit(1); // the display layer has said why
    // Done before fonts and cursors are made, so a second start leaves without building anything
    // it would not use.
    if (flags & XW_INIT_SINGLE) {
        std::string lock = "XW_" + xw_app_name;
        if (!dpy_single_instance(lock.c_str())) {
            xw_tell_running(lock.c_str());
            exit(0);
        }
    }
    // Has to precede window creation, since clamp_frame and the full-screen default work from
    // these two values.
    dpy_screen_size(&XwScreenWidth, &XwScreenHeight);
    XwFontNormal = XwLoadFont("Normal");
    XwFontBold = XwLoadFont("Bold");
    XwFontNarrow = XwLoadFont("Narrow");
    XwFontMessage = XwLoadFont("-*-Arial-bold-r-normal-*-16-*-*-*-*-*-*-*");
    build_cursor_table();
    XwHighlightColor = dpy_sys_color(DPY_COLOR_HIGHLIGHT);
    XwHighlightTextColor = dpy_sys_color(DPY_COLOR_HIGHLIGHTTEXT);
    // The root is a zeroed record with no native window. It only holds the top-level windows as
    // children, and XwCreateWindow takes its presence as the sign that set-up has run.
    if (!xw_root)
        xw_root = (XwWin *)calloc(1, sizeof(XwWin));
    // Seeds the current event with the real pointer position, so code that reads it before the
    // first event does not see stale coordinates.
    int px, py;
    dpy_get_cursor_pos(&px, &py);
    XwCurrentEvent.root_x = px;
    XwCurrentEvent.root_y = py;
}

// Placement is saved only while XwMainWindow is set; XwDestroyWindow clears it, so destroying the
// main window first means nothing is stored.
void XwQuitApp()
{
    if (!(xw_app_flags & XW_INIT_NOREG) && XwMainWindow) {
        xw_refresh_placement();
        uint8_t b[44];
        xw_placement_write(&xw_placement, b);
        reg_set_binary(reg_name("_wp").c_str(), b, sizeof b);
    }
    if (xw_tablet) {
        wt_close(xw_tablet);
        // Cleared so that a repeated call does not close the context twice.
        xw_tablet = 0;
    }
    dpy_post_quit(0);
}

// ---- placement record -------------------------------------------------------------

int xw_placement_read(const uint8_t *p, size_t n, XwPlacement *out)
{
    if (n < 44)
        return 0;
    uint32_t v[11];
    for (int i = 0; i < 11; i++)
        v[i] = get_u32le(p + 4 * i);
    *out = XwPlacement{v[0], v[1], v[2], (int32_t)v[3], (int32_t)v[4], (int32_t)v[5], (int32_t)v[6],
                       (int32_t)v[7], (int32_t)v[8], (int32_t)v[9], (int32_t)v[10]};
    return 1;
}

void xw_placement_write(const XwPlacement *in, uint8_t out[44])
{
    const uint32_t v[11] = {in->length, in->flags, in->show_cmd, (uint32_t)in->min_x, (uint32_t)in->min_y,
                            (uint32_t)in->max_x, (uint32_t)in->max_y, (uint32_t)in->left, (uint32_t)in->top,
                            (uint32_t)in->right, (uint32_t)in->bottom};
    for (int i = 0; i < 11; i++)
        put_u32le(out + 4 * i, v[i]);
}

// Stores the outer frame, not the client area, as edges: a frame at 100, 50 of 800 by 600 is kept
// as 100, 50, 900, 650. XwCreateWindow takes the differences to get the size back and removes the
// frame insets.
void xw_refresh_placement()
{
    if (!XwMainWindow)
        return;
    int show;
    DpyRect n;
    dpy_get_placement(XwMainWindow->native, &show, &n);
    if (show == DPY_SW_HIDE) // a hidden main window opens normally next time
        show = DPY_SW_SHOWNORMAL;
    DpyRect f = dpy_frame_from_client(n, dpy_frame_kind(XwMainWindow->native), XwMainWindow->style);
    xw_placement = XwPlacement{44, 0, (uint32_t)show, -1, -1, -1, -1, f.x, f.y, f.x + f.w, f.y + f.h};
}

// ---- windows -------------------------------------------------------------------

void XwStyleFromCode(intptr_t code, int *kind, uint32_t *style)
{
    // Style codes are flag bits less 256, which keeps them at or below zero and apart from parent
    // pointers. Code -256 therefore means bits 0, a popup, while 0 itself and anything under -256
    // select the default caption window.
    if (code == 0 || code < -256) {
        *kind = DPY_FRAME_CAPTION;
        *style = DPY_WS_CLIPCHILDREN;
        return;
    }
    uint32_t bits = (uint32_t)(code + 256);
    // The low three bits choose the frame kind; the remaining flags are masked out separately
    // below.
    switch (bits & 7) {
    case 0:
    case 7:
        *kind = DPY_FRAME_POPUP;
        break;
    case XWS_TOOL:
        *kind = DPY_FRAME_TOOL;
        break;
    case XWS_DIALOG:
        *kind = DPY_FRAME_DIALOG;
        break;
    default:
        *kind = DPY_FRAME_CAPTION;
        break;
    }
    uint32_t s = bits & (XWS_MINBOX | XWS_MAXBOX | XWS_SYSMENU | XWS_MENU | XWS_SIZING);
    // A window that can be maximized is also made sizable.
    if (s & XWS_MAXBOX)
        s |= XWS_SIZING;
    if (*kind != DPY_FRAME_POPUP)
        s |= DPY_WS_CLIPCHILDREN;
    *style = s;
}

// The frame is moved onto the screen with its size kept; a frame larger than the
// screen keeps its top left corner (caption and system menu) on it.
static void clamp_frame(DpyRect *f)
{
    if (f->x + f->w > XwScreenWidth)
        f->x -= f->x + f->w - XwScreenWidth;
    if (f->y + f->h > XwScreenHeight)
        f->y -= f->y + f->h - XwScreenHeight;
    // The left and top tests come last so that they win. On a screen 1000 wide, a frame at 300
    // with width 1200 is first moved to -200 and then to 0.
    if (f->x < 0)
        f->x = 0;
    if (f->y < 0)
        f->y = 0;
}

// Gives the largest client area whose frame still fits in sw by sh, never below zero.
void XwClientRoom(intptr_t style, int sw, int sh, int *w, int *h)
{
    int kind, l, t, r, b;
    uint32_t bits;
    XwStyleFromCode(style, &kind, &bits);
    dpy_frame_insets(kind, bits, &l, &t, &r, &b);
    *w = std::max(sw - l - r, 0);
    *h = std::max(sh - t - b, 0);
}

// Clamping has to be done on the frame, so the client rectangle is widened to its frame, moved,
// and reduced again by the insets. Only the position changes; the size is the caller's to limit.
void xw_onscreen_client(intptr_t style, int *x, int *y, int w, int h)
{
    int kind;
    uint32_t bits;
    XwStyleFromCode(style, &kind, &bits);
    DpyRect frame = dpy_frame_from_client({*x, *y, w, h}, kind, bits);
    clamp_frame(&frame);
    int l, t, r, b;
    dpy_frame_insets(kind, bits, &l, &t, &r, &b);
    *x = frame.x + l;
    *y = frame.y + t;
}

// A positive first argument is a parent record's address, anything else a style code for a
// top-level window. For top-level windows x, y, w and h describe the client area. Returns null if
// the native window cannot be made.
XwWin *XwCreateWindow(intptr_t parent_or_style, int x, int y, int w, int h, XwCallback callback)
{
    if (!xw_root)
        XwInit("xwapp", "", XW_INIT_NOREG);
    auto *win = (XwWin *)calloc(1, sizeof(XwWin));
    // One zero dimension is enough to ask for the whole screen, and the given position is then
    // dropped.
    if (w == 0 || h == 0) {
        x = y = 0;
        w = XwScreenWidth;
        h = XwScreenHeight;
    }
    DpyCreate c;
    c.proc = XwWindowProc;
    // The native window carries its record along as user data for XwWindowProc.
    c.user = win;
    c.title = xw_app_title.c_str();
    bool main = false;
    if (parent_or_style > 0) {
        XwWin *parent = (XwWin *)parent_or_style;
        win->parent = parent;
        win->style = DPY_WS_CLIPCHILDREN;
        // The first child of "First" is called "First+1". The parent's part is cut at 190
        // characters, which leaves room for the number.
        snprintf(win->name, sizeof win->name, "%.190s+%d", parent->name, parent->child_count + 1);
        c.kind = DPY_FRAME_CHILD;
        c.style = win->style;
        c.parent = parent->native;
        c.x = x;
        c.y = y;
        c.w = w;
        c.h = h;
    } else {
        int kind;
        uint32_t style;
        XwStyleFromCode(parent_or_style, &kind, &style);
        win->style = style;
        win->has_menu = (style & XWS_MENU) ? 1 : 0;
        bool placed = false;
        DpyRect frame = dpy_frame_from_client({x, y, w, h}, kind, style);
        if (!XwMainWindow) {
            main = true;
            strcpy(win->name, "First");
            // A zero show_cmd marks "no stored placement" both here and in XwShowWindow, so the
            // record is cleared before the registry is tried.
            memset(&xw_placement, 0, sizeof xw_placement);
            if (!(xw_app_flags & XW_INIT_NOREG)) {
                uint8_t b[44];
                size_t got = 0;
                XwPlacement p{};
                if (reg_get_binary(reg_name("_wp").c_str(), b, sizeof b, &got) && got == 44 &&
                    xw_placement_read(b, got, &p))
                    xw_placement = p;
            }
            // A stored normal frame of a sane size replaces the asked one.
            int pw = xw_placement.right - xw_placement.left, ph = xw_placement.bottom - xw_placement.top;
            // Up to four screen sizes are accepted and then cut to the screen. On a screen 1920
            // wide, a stored width of 2500 becomes 1920, while 7681 is rejected and the requested
            // frame stays.
            if (xw_placement.show_cmd != 0 && pw > 0 && ph > 0 && pw <= 4 * XwScreenWidth &&
                ph <= 4 * XwScreenHeight) {
                frame = {xw_placement.left, xw_placement.top, std::min(pw, XwScreenWidth),
                         std::min(ph, XwScreenHeight)};
                placed = true;
            }
        } else {
            // Later top-level windows are owned by the main window.
            c.owner = XwMainWindow->native;
        }
        (void)placed;
        clamp_frame(&frame);
        int l, t, r, b;
        dpy_frame_insets(kind, style, &l, &t, &r, &b);
        win->frame_dx = (int16_t)l;
        win->frame_dy = (int16_t)t;
        c.kind = kind;
        c.style = style;
        c.x = frame.x + l;
        c.y = frame.y + t;
        // Client size is worked out from the final frame, so a restored placement replaces the
        // requested w and h as well as the position.
        c.w = std::max(0, frame.w - l - r);
        c.h = std::max(0, frame.h - t - b);
        // Copied back so that the record below holds what was really used.
        x = c.x;
        y = c.y;
        w = c.w;
        h = c.h;
    }
    win->x = (int16_t)x;
    win->y = (int16_t)y;
    win->w = (int16_t)w;
    win->h = (int16_t)h;
    win->callback = callback;
    win->native = dpy_create_window(&c);
    // Nothing refers to the record yet, so freeing it is enough. XwMainWindow is still unset if
    // this was to be the main window, and the next attempt can take that role.
    if (!win->native) {
        free(win);
        return nullptr;
    }
    if (main) {
        XwMainWindow = win;
        list_tail = win;
        xw_tablet = XwTabletOpen(win->native);
        dpy_raise(win->native);
        if (!(xw_app_flags & XW_INIT_NOREG))
            reg_set_dword(reg_name("").c_str(), win->native);
        dpy_single_instance_window(win->native);
    } else if (list_tail) {
        list_tail->next = win;
        win->prev = list_tail;
        list_tail = win;
    }
    win->dc = dpy_get_dc(win->native);
    win->callback = callback;
    // Top-level windows keep a null parent but are listed under the root; XwDestroyWindow applies
    // the same rule to find their slot.
    XwAddChild(win, win->parent ? win->parent : xw_root);
    return win;
}

// Appends a record to the list XwFindWindow walks. Its next pointer is not reset here, so it must
// already be null. Before the main window exists the call does nothing.
void xw_link_window(XwWin *win)
{
    if (!list_tail)
        return;
    list_tail->next = win;
    win->prev = list_tail;
    list_tail = win;
}

// Fills the first empty slot left by a destroyed child before it extends the array, so array order
// need not be creation order.
void XwAddChild(XwWin *child, XwWin *parent)
{
    if (!child || !parent)
        return;
    for (int i = 0; i < parent->child_count; i++)
        if (!parent->children[i]) {
            parent->children[i] = child;
            return;
        }
    if (parent->child_count >= parent->child_cap) {
        // child_cap is 16 bits wide and grows by 20, so the array stops at 32760 entries. At that
        // limit, or when realloc fails, the old array stays in place and the child is not added.
        if (parent->child_cap > INT16_MAX - 20)
            return;
        int cap = parent->child_cap + 20;
        auto **n = (XwWin **)realloc(parent->children, sizeof(XwWin *) * cap);
        if (!n)
            return;
        parent->children = n;
        parent->child_cap = (int16_t)cap;
    }
    parent->children[parent->child_count++] = child;
}

// Tears down the whole subtree and frees the record, so no pointer to win or its children may be
// used afterwards. Null and the root are ignored.
void XwDestroyWindow(XwWin *win)
{
    if (!win || win == xw_root)
        return;
    xw_modal_forget(win);
    xw_timers_forget(win);
    // Each child clears its own slot in this array but never shortens it, so the index stays valid
    // during the recursion. The array itself is freed only at the end.
    for (int i = 0; i < win->child_count; i++)
        if (win->children[i])
            XwDestroyWindow(win->children[i]);
    XwFreeHotspots(win->hotspots);
    win->hotspots = nullptr;
    xw_destroy_natives(win);
    // The range is freed only for sliders and scroll bars that own it; XW_BIT_RANGE_NOT_OWNED
    // marks one that belongs to someone else.
    if (win->range && !(win->bits & XW_BIT_RANGE_NOT_OWNED) && (win->kind == WK_SLIDER || win->kind == WK_SCROLLBAR))
        free(win->range);
    if (win->background) {
        free(win->background->pixels);
        free(win->background);
    }
    free(win->clip);
    dpy_destroy_window(win->native);
    XwWin *parent = win->parent ? win->parent : xw_root;
    // The slot is emptied rather than closed up, because the parent may be looping over this same
    // array; XwAddChild reuses it later.
    for (int i = 0; parent && i < parent->child_count; i++)
        if (parent->children[i] == win)
            parent->children[i] = nullptr;
    if (win->prev)
        win->prev->next = win->next;
    if (win->next)
        win->next->prev = win->prev;
    if (list_tail == win)
        list_tail = win->prev;
    xw_stack_forget(win);
    // The event record outlives the window, so its references are dropped before the memory goes.
    if (XwCurrentEvent.window == win)
        XwCurrentEvent.window = nullptr;
    if (XwCurrentEvent.pointer_window == win)
        XwCurrentEvent.pointer_window = nullptr;
    // With this cleared, the next top-level window created becomes the main window.
    if (win == XwMainWindow)
        XwMainWindow = nullptr;
    free(win->children);
    free(win);
}

// Widgets are passed on to xw_move_widget; child windows and toolbars have their position stored
// here, and top-level windows only have the native rectangle set.
void XwMoveWindow(XwWin *win, int x, int y, int w, int h)
{
    if (!win)
        return;
    if (!win->parent) {
        // The main window after XwMaximizeMain is placed with its z-order (not topmost).
        if (win == XwMainWindow && xw_move_main_with_zorder)
            dpy_raise(win->native);
    } else {
        if (win->kind != WK_WINDOW && win->kind != WK_TOOLBAR) {
            xw_move_widget(win, x, y, w, h);
            return;
        }
        win->x = (int16_t)x;
        win->y = (int16_t)y;
    }
    dpy_set_client_rect(win->native, x, y, w, h); // the size comes back through the window procedure
}

// Limits are given as client sizes but stored as frame sizes. A pair of two zeros leaves the old
// limit alone, whereas the increments are overwritten on each call, zeros included.
void XwSetSizeLimits(XwWin *win, int min_w, int min_h, int max_w, int max_h, int inc_w, int inc_h)
{
    if (!win)
        return;
    if (win->kind == WK_WINDOW) {
        int kind = dpy_frame_kind(win->native);
        if (min_w || min_h) {
            DpyRect f = dpy_frame_from_client({0, 0, min_w, min_h}, kind, win->style);
            win->min_w = (int16_t)f.w;
            win->min_h = (int16_t)f.h;
        }
        if (max_w || max_h) {
            DpyRect f = dpy_frame_from_client({0, 0, max_w, max_h}, kind, win->style);
            win->max_w = (int16_t)f.w;
            win->max_h = (int16_t)f.h;
        }
    }
    win->inc_w = (int16_t)inc_w;
    win->inc_h = (int16_t)inc_h;
    if (!win->parent)
        dpy_update_size_limits(win->native);
}

void XwMaximizeMain()
{
    XwWin *m = XwMainWindow;
    if (!m)
        return;
    XwSetSizeLimits(m, 640, 480, 3000, 3000, 2, 1);
    // Set before the move so that XwMoveWindow already raises the window; it stays set for later
    // moves of the main window.
    xw_move_main_with_zorder = true;
    DpyRect wa = dpy_work_area();
    int kind = dpy_frame_kind(m->native);
    // The frame is laid around the work area as if there were no menu, then the insets of the real
    // style are taken off. Without a menu the two steps cancel and the client fills the work area;
    // whatever a menu adds to the insets comes off the client.
    DpyRect f = dpy_frame_from_client(wa, kind, m->style & ~(uint32_t)XWS_MENU);
    int l, t, r, b;
    dpy_frame_insets(kind, m->style, &l, &t, &r, &b);
    XwMoveWindow(m, f.x + l, f.y + t, std::max(0, f.w - l - r), std::max(0, f.h - t - b));
}

void XwShowWindow(XwWin *win, int on)
{
    if (!win)
        return;
    if (on) {
        win->bits |= XW_BIT_SHOWN;
        int cmd = DPY_SW_SHOW;
        // The main window opens in its remembered show state instead of the plain one.
        if (win == XwMainWindow && xw_placement.show_cmd != 0)
            cmd = (int)xw_placement.show_cmd;
        dpy_show_window(win->native, cmd);
    } else {
        win->bits &= (uint8_t)~XW_BIT_SHOWN;
        dpy_show_window(win->native, DPY_SW_HIDE);
        // Hiding drops the window from the modal state just as destroying it does.
        xw_modal_forget(win);
    }
}

void XwEnableWindow(XwWin *win, int on)
{
    if (win)
        dpy_enable_window(win->native, on);
}

void XwSetFocus(XwWin *win)
{
    if (win)
        dpy_set_focus(win->native);
}

// Linear walk from the main window, so it finds nothing while there is none.
XwWin *XwFindWindow(DpyWindow native)
{
    for (XwWin *w = XwMainWindow; w; w = w->next)
        if (w->native == native)
            return w;
    return nullptr;
}

// A window does not count as its own descendant. The root is not found either, since top-level
// windows have a null parent.
int XwIsDescendant(XwWin *ancestor, XwWin *win)
{
    if (!ancestor || !win)
        return 0;
    for (XwWin *p = win->parent; p; p = p->parent)
        if (p == ancestor)
            return 1;
    return 0;
}

// ---- fonts -----------------------------------------------------------------------

int XwGetFontField(int n, const char *xlfd, char *out, size_t size)
{
    if (size)
        *out = 0;
    if (!xlfd || n < 1 || size == 0)
        return 0;
    const char *p = xlfd;
    for (int i = 0; i < n; i++) {
        p = strchr(p, '-');
        if (!p)
            return 0;
        p++;
    }
    const char *e = strchr(p, '-');
    size_t len = e ? (size_t)(e - p) : strlen(p);
    if (len >= size)
        len = size - 1;
    memcpy(out, p, len);
    out[len] = 0;
    return 1;
}

static XwFont *load_font(const char *name);

// Fonts are made once per name and live as long as the program.
XwFont *XwLoadFont(const char *name)
{
    static std::map<std::string, XwFont *> by_name;
    // Null shares the entry of "Normal".
    std::string key = name ? name : "Normal";
    auto it = by_name.find(key);
    if (it != by_name.end())
        return it->second;
    XwFont *f = load_font(key.c_str());
    by_name[key] = f;
    return f;
}

static XwFont *load_font(const char *name)
{
    XwFont *gui = gui_font();
    int gui_height = gui->ascent + gui->descent;
    if (!name || strcmp(name, "Normal") == 0)
        return gui;
    if (strcmp(name, "Bold") == 0)
        return make_font(dpy_create_font("MS Shell Dlg", 1, -gui_height));
    if (strcmp(name, "Narrow") == 0)
        return make_font(dpy_create_font("Arial narrow", 1, gui_height));
    char face[64], weight[64], height[64];
    XwGetFontField(2, name, face, sizeof face);
    XwGetFontField(3, name, weight, sizeof weight);
    int px = 0;
    if (XwGetFontField(7, name, height, sizeof height))
        px = atoi(height);
    // A "*" or a missing height reads as 0 and falls back to 11, as does anything above 1000.
    if (px <= 0 || px > 1000)
        px = 11;
    return make_font(dpy_create_font(face, strcasecmp(weight, "bold") == 0, px));
}

// ---- icons and cursors ----------------------------------------------------------------

static int native_size(int w, int h)
{
    return (w <= 16 && h <= 16) ? 16 : (w <= 32 && h <= 32) ? 32 : 48;
}

// Swaps halves, then pairs, then neighbouring bits: 0x01 becomes 0x10, 0x40 and finally 0x80.
static uint8_t reverse_bits(uint8_t b)
{
    b = (uint8_t)((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = (uint8_t)((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return (uint8_t)((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Places rows of LSB-first bits at the top left of an n x n MSB-first plane.
static std::vector<uint8_t> to_native(const uint8_t *bits, int w, int h, int n)
{
    int in_stride = (w + 7) / 8, out_stride = n / 8;
    std::vector<uint8_t> out((size_t)out_stride * n, 0);
    for (int y = 0; y < std::min(h, n); y++)
        for (int i = 0; i < std::min(in_stride, out_stride); i++)
            out[(size_t)y * out_stride + i] = reverse_bits(bits[y * in_stride + i]);
    // bits past the width in the last byte are not part of the image
    if (w % 8 && w < n)
        for (int y = 0; y < std::min(h, n); y++)
            out[(size_t)y * out_stride + w / 8] &= (uint8_t)(0xFF << (8 - w % 8));
    return out;
}

// Safe to repeat: an icon that already has its native form, or has no bits, comes back unchanged.
// One plane serves as both image and mask, so clear bits are transparent.
XwIcon *XwMakeIcon(XwIcon *icon)
{
    if (!icon || icon->native || !icon->bits)
        return icon;
    int n = native_size(icon->width, icon->height);
    std::vector<uint8_t> plane = to_native(icon->bits, icon->width, icon->height, n);
    icon->native = dpy_create_cursor(n, n, 0, 0, plane.data(), plane.data()); // set bits black
    return icon;
}

DpyCursor *XwMakeCursor(XwCursorBitmap *b)
{
    if (!b)
        return nullptr;
    int n = native_size(b->width, b->height);
    std::vector<uint8_t> src = to_native(b->source, b->width, b->height, n);
    std::vector<uint8_t> mask = to_native(b->mask, b->width, b->height, n);
    // The image sits at the top left of the larger square, so the hot spot needs no adjustment.
    return dpy_create_cursor(n, n, b->hot_x, b->hot_y, src.data(), mask.data());
}

// Any number outside 1 to 20 falls back to slot 0, the system arrow.
DpyCursor *XwCursorSlot(int slot)
{
    if (slot < 1 || slot > 20)
        slot = 0;
    return cursor_table[slot];
}

void XwSetCursor(XwWin *win, int slot)
{
    if (!win)
        return;
    win->cursor = XwCursorSlot(slot);
    dpy_set_window_cursor(win->native, win->cursor);
    dpy_refresh_cursor();
}

// ---- tablet ------------------------------------------------------------------------

intptr_t XwTabletOpen(DpyWindow native)
{
    char name[64];
    snprintf(name, sizeof name, "Pelltrex Digitizing %x", (unsigned)getpid());
    intptr_t ctx = wt_open(name, native, XwScreenWidth, -XwScreenHeight);
    if (ctx) {
        // Set before the axes are read, because XwTabletReadAxes works on the global and does
        // nothing while it is zero.
        xw_tablet = ctx;
        XwTabletReadAxes();
    }
    return ctx;
}

void XwTabletReadAxes()
{
    if (xw_tablet)
        wt_read_axes(xw_tablet, tablet_last.cursor, &tablet_axes);
}

void XwTabletReadPacket()
{
    WtPacket p;
    if (!xw_tablet || !wt_read_packet(xw_tablet, &p))
        return;
    // Another cursor may have other axes. The new number is stored first, since XwTabletReadAxes
    // looks it up there, and the axes are refreshed before the pressure below is worked out from
    // them.
    if (p.cursor != tablet_last.cursor) {
        tablet_last.cursor = p.cursor;
        XwTabletReadAxes();
    }
    tablet_last = p;
    XwCurrentEvent.pressure = wt_packet_pressure(&tablet_axes, &p);
}
