// RuZav, the suite's windowing toolkit: process entry, windows, events, timers,
// hot spots and immediate drawing on the current window. Single-threaded; every
// function is called from the user-interface thread. Colours are 0xRRGGBB; texts
// are Windows-1252.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/display/display.h"

struct XwWin;
struct XwHotspotList;
struct XwMenuItem;

typedef int (*XwCallback)(int type);

// ---- records ------------------------------------------------------------

struct XwFont {
    DpyFont *handle;
    int32_t ascent, descent, avg_width;
};

struct XwIcon {
    int32_t width, height;
    DpyCursor *native; // made once by XwMakeIcon
    const uint8_t *bits; // height rows of (width + 7) / 8 bytes, least significant bit leftmost
};

struct XwCursorBitmap {
    uint8_t fg[3], bg[3];
    uint8_t width, height, hot_x, hot_y;
    const uint8_t *source, *mask; // rows of (width + 7) / 8 bytes, least significant bit leftmost
};

// Background picture of a window (a brush tiled from the client origin).
struct XwBrush {
    uint32_t *pixels;
    int w, h;
};

struct XwRange {
    int32_t min, max, step, page;
};

struct XwWin {
    DpyWindow native;
    DpyDC *dc;
    DpyProc old_proc;
    XwBrush *background;
    DpyCursor *cursor;
    DpyRect *clip;
    XwWin *parent;
    XwWin *toolbar;
    char name[200];
    uint8_t has_menu;
    uint32_t style, ex_style;
    int16_t min_w, min_h, max_w, max_h, inc_w, inc_h;
    XwCallback callback;
    int16_t frame_dx, frame_dy;
    int16_t x, y, w, h;
    XwHotspotList *hotspots;
    XwIcon *icon;
    uint8_t enabled;
    uint8_t kind;
    int16_t child_count;
    XwWin **children;
    XwWin *next, *prev;
    int32_t id;
    uint32_t flags;
    int32_t value;
    void *range;
    XwMenuItem *menu;
    uint8_t bits;
    uint8_t app_flags;
    int16_t child_cap; // slots allocated in `children`
};

// XW_BIT_EDITED: the user changed the text of a field or editable combo box since it was
// last reported or set by the program.
enum { XW_BIT_SHOWN = 0x10, XW_BIT_RANGE_NOT_OWNED = 0x04, XW_BIT_EDITED = 0x20 };

// Widget kinds and flags shared with the widgets.
enum {
    WK_WINDOW = 0, WK_BUTTON = 1, WK_CHECKBOX = 2, WK_TEXTFIELD = 3, WK_COMBOBOX = 4, WK_LABEL = 5,
    WK_SLIDER = 6, WK_SCROLLBAR = 7, WK_COLORBUTTON = 8, WK_LISTBOX = 9, WK_TOOLBAR = 11,
};
enum : uint32_t {
    WF_CENTER = 0x100, WF_RIGHT = 0x200, WF_LEFT = 0x400, WF_UNDERLINE = 0x800,
    WF_ENABLED = 0x10000, WF_VISIBLE = 0x20000, WF_DOTS = 0x40000, WF_COLON = 0x80000,
    WF_ALT1 = 0x100000, WF_ALT2 = 0x200000, WF_POPUP = 0x400000, WF_ARROWS = 0x800000,
    WF_GREYED = 0x8000000, WF_SHOWN = 0x10000000,
    WF_PLAIN = 0x1000, // in a widget table: the label is literal text, never a message slot
};

// ---- entry and set-up ----------------------------------------------------

enum { XW_INIT_SINGLE = 0x01, XW_INIT_NOREG = 0x08 };
enum { XW_CMDLINE_SIZE = 400, XW_MAX_ARGS = 31 };

// Splits "xwapp <cmdline>" in place into buf (XW_CMDLINE_SIZE bytes) and argv (XW_MAX_ARGS + 1
// slots); returns argc. A longer command line or more arguments are cut, with *cut set.
int XwSplitCommandLine(const char *cmdline, char *buf, char **argv, bool *cut);
// The process entry: argv from the command line, then exit(program_main(argc, argv)).
[[noreturn]] void XwAppMain(void *instance, void *prev, const char *cmdline, int show,
                            int (*program_main)(int, char **));
// The same from a real argument vector: "xwapp" replaces argv[0].
[[noreturn]] void XwAppRun(int argc, char **argv, int (*program_main)(int, char **));

void XwInit(const char *appname, const char *title, int flags, int argc = 0, char **argv = nullptr);
void XwQuitApp();

extern XwWin *XwMainWindow;
extern int XwScreenWidth, XwScreenHeight;
extern XwFont *XwFontNormal, *XwFontBold, *XwFontNarrow, *XwFontMessage;
extern uint32_t XwHighlightColor, XwHighlightTextColor;

// ---- windows ---------------------------------------------------------------

enum { XWS_POPUP = 0, XWS_TOOL = 2, XWS_DIALOG = 3 };
enum : uint32_t { XWS_MINBOX = 0x08, XWS_MAXBOX = 0x10, XWS_SYSMENU = 0x20, XWS_MENU = 0x40, XWS_SIZING = 0x80 };

// Frame kind (DPY_FRAME_*) and native style of a top-level style code (<= 0).
void XwStyleFromCode(intptr_t code, int *kind, uint32_t *style);
// The largest client area a top-level window of style code `style` can have with its whole
// frame (borders, caption and menu bar) on a screen of sw x sh pixels; at least 0 x 0.
void XwClientRoom(intptr_t style, int sw, int sh, int *w, int *h);

XwWin *XwCreateWindow(intptr_t parent_or_style, int x, int y, int w, int h, XwCallback callback);
template <class T> XwWin *XwCreateWindow(T *parent, int x, int y, int w, int h, XwCallback callback)
{
    return XwCreateWindow((intptr_t)parent, x, y, w, h, callback);
}
void XwDestroyWindow(XwWin *win);
void XwMoveWindow(XwWin *win, int x, int y, int w, int h);
void XwAddChild(XwWin *child, XwWin *parent);
void XwSetSizeLimits(XwWin *win, int min_w, int min_h, int max_w, int max_h, int inc_w, int inc_h);
void XwMaximizeMain();
void XwShowWindow(XwWin *win, int on);
void XwEnableWindow(XwWin *win, int on);
void XwSetFocus(XwWin *win);
XwWin *XwFindWindow(DpyWindow native);
int XwIsDescendant(XwWin *ancestor, XwWin *win);
XwFont *XwLoadFont(const char *name);
// Field n of an X logical font name into out (size bytes); 0 when it has no such field.
int XwGetFontField(int n, const char *xlfd, char *out, size_t size = 64);
XwIcon *XwMakeIcon(XwIcon *icon);
DpyCursor *XwMakeCursor(XwCursorBitmap *bitmap);
void XwSetCursor(XwWin *win, int slot);
DpyCursor *XwCursorSlot(int slot); // table slot 1-20, else slot 0

// The 44-byte window placement of the main window, as stored in "XW_%s_wp".
struct XwPlacement {
    uint32_t length, flags, show_cmd;
    int32_t min_x, min_y, max_x, max_y;
    int32_t left, top, right, bottom; // normal outer frame
};
static_assert(sizeof(XwPlacement) == 44, "the placement is a 44-byte record");
int xw_placement_read(const uint8_t *p, size_t n, XwPlacement *out);
void xw_placement_write(const XwPlacement *in, uint8_t out[44]);

// Tablet pressure (no tablet here; the arithmetic stands behind platform/wintab).
intptr_t XwTabletOpen(DpyWindow native);
void XwTabletReadAxes();
void XwTabletReadPacket();

// ---- events ------------------------------------------------------------------

struct XwEvent {
    XwWin *window;
    XwWin *pointer_window;
    int32_t time, type;
    intptr_t value; // also carries a menu array (EV_MENUINIT)
    int32_t id, extra;
    int32_t rect_x, rect_y, rect_w, rect_h;
    int32_t root_x, root_y, x, y;
    int32_t state, pressure;
};
extern XwEvent XwCurrentEvent;

enum {
    EV_CONFIG = 768, EV_EXPOSE, EV_MOVE, EV_SELECT, EV_CANCEL, EV_MIDDLE, EV_BUTTON4, EV_BUTTON5,
    EV_BUTSTATE, EV_MODIFIER, EV_KILLWIN, EV_TIMER, EV_MAP, EV_UNMAP, EV_COLORMAP, EV_NOTIFY,
    EV_FOCUSIN, EV_FOCUSOUT, EV_ENTER, EV_LEAVE, EV_TEXTEDIT, EV_TEXTCHANGING, EV_TEXTCHANGED,
    EV_VALUECHANGED, EV_VALUECHANGING, EV_MENUINIT, EV_MENUSELECT, EV_TOOLBARSELECT, EV_QUITAPP,
    EV_SHOWPREFS,
};
// EV_TEXTCHANGED comes on Return or Tab (extra 0), and with extra XW_TEXT_LEFT when a field
// or editable combo box whose text the user changed since its last report loses the
// keyboard. A loop that closes on Return takes only extra 0.
enum { XW_TEXT_LEFT = 1 };
enum {
    KEY_F1 = 256, KEY_F10 = 265, KEY_F12 = 267,
    KEY_BACKSPACE = 512, KEY_TAB = 513, KEY_RETURN = 514, KEY_ESCAPE = 515, KEY_PRINT = 517,
    KEY_INSERT = 520, KEY_DELETE = 521, KEY_HOME = 522, KEY_END = 523, KEY_PAGEUP = 524,
    KEY_PAGEDOWN = 525, KEY_UP = 526, KEY_LEFT = 527, KEY_DOWN = 528, KEY_RIGHT = 529,
};
enum {
    ST_LEFT = 0x01, ST_RIGHT = 0x02, ST_MIDDLE = 0x04, ST_CTRL = 0x20, ST_SHIFT = 0x40, ST_ALT = 0x80,
    ST_NUMLOCK = 0x100, ST_CAPSLOCK = 0x200, ST_SCROLLLOCK = 0x400,
};
enum { XW_POST_TAG = 56014, XW_TIMER_SLOTS = 32, XW_SAVE_DEPTH = 20 };

// Control notifications carried by DPY_COMMAND (high word) from the widgets.
enum {
    XW_BN_CLICKED = 0, XW_EN_SETFOCUS = 0x100, XW_EN_KILLFOCUS = 0x200, XW_EN_CHANGE = 0x300,
    XW_CBN_SELCHANGE = 1, XW_CBN_SETFOCUS = 3, XW_CBN_KILLFOCUS = 4, XW_CBN_EDITCHANGE = 5, XW_CBN_CLOSEUP = 8,
    XW_LBN_SELCHANGE = 1, XW_LBN_DBLCLK = 2, XW_LBN_RESELECT = 6,
};
// Scroll codes carried by DPY_HSCROLL / DPY_VSCROLL (low word).
enum {
    XW_SB_LINEUP = 0, XW_SB_LINEDOWN = 1, XW_SB_PAGEUP = 2, XW_SB_PAGEDOWN = 3, XW_SB_THUMBPOSITION = 4,
    XW_SB_THUMBTRACK = 5, XW_SB_TOP = 6, XW_SB_BOTTOM = 7, XW_SB_ENDSCROLL = 8,
};

intptr_t XwWindowProc(DpyWindow native, uint32_t msg, uintptr_t wparam, intptr_t lparam);
int XwNextEvent(intptr_t modal);
template <class T> int XwNextEvent(T *modal) { return XwNextEvent((intptr_t)modal); }
int XwPollEvent(intptr_t modal, int dispatch);
template <class T> int XwPollEvent(T *modal, int dispatch) { return XwPollEvent((intptr_t)modal, dispatch); }
// Throws away pending input (pointer, keys, characters): clicks and keys that came in
// while a program was busy do not act later.
void XwFlushEvents();
// One pending message of a long operation, without waiting: paints, timers and posts are
// handled as XwPollEvent handles them, while the user's input (pointer, keys, the menu strip)
// is held back, in order, until XwReleaseInput. With `cancel`, Escape and a left press in
// that window are taken instead: KEY_ESCAPE, or EV_SELECT with the press's client x, y.
// 0 when nothing is pending, else 1.
int XwPollBusy(XwWin *cancel, int *x, int *y);
// Puts the input held back by XwPollBusy at the front of the queue.
void XwReleaseInput();
// Handles every pending message as XwPollEvent does, until none is left.
void XwFlushEvents(intptr_t modal, int dispatch);
int XwWaitEvent();
void XwPostEvent(XwWin *win, int type, int id, int value, int extra);
// 1 when started or stopped as asked; 0 when all slots are taken.
int XwSetTimer(XwWin *win, int id, int ms);
int XwIsDoubleClick(int32_t *last_time);
int XwIsPointerIn(int x, int y, int w, int h);

struct XwHotspotRect {
    int16_t x, y, w, h, value;
};
struct XwHotspotList {
    XwHotspotRect *items;
    XwWin *owner;
    int16_t count, cap; // cap -1 = frozen
};
void XwHotspot(int op, int x, int y, int w, int h);
void XwAddHotspot(XwHotspotList *list, int value);
int XwFindHotspot(XwHotspotList *list);
void XwFreeHotspots(XwHotspotList *list);

void XwGrabPointer(XwWin *win, int slot = 0);
void XwUngrabPointer();
int XwGetGrabDepth();
void XwUpdateRootPosition(DpyWindow native);
void XwSetRootPosition(XwWin *win, int x, int y);
void XwSetButtonState(uintptr_t mk_flags);
void XwBeep(int frequency, int ms);
// Event save stack around native calls that may deliver events (text and value changes).
int XwSaveEvent();    // 0 when the stack is full (nothing saved)
void XwRestoreEvent(); // no effect on an empty stack

// ---- drawing ---------------------------------------------------------------

extern XwWin *XwCurrentWindow;
enum { XW_STACK_DEPTH = 200 };
void XwSetWindow(XwWin *win);
int XwPush(XwWin *win); // new depth; the current depth when the stack is full (refused)
void XwPop();
void XwNop();

void XwSetClip(int x, int y, int w, int h);
void XwSetColor(uint32_t rgb);
void XwSetDash(const int *dashes, int n, uint32_t fg, uint32_t bg);
void XwClear(int x, int y, int w, int h);
void XwFillRect(int x, int y, int w, int h, uint32_t rgb);
void XwFillRectCurrent(int x, int y, int w, int h);
void XwDrawBevel(int x, int y, int w, int h, int kind);
void XwDrawSunken(int x, int y, int w, int h, int fill);
void XwDrawWindowFrame();
void XwDrawSeparator(int x, int y, int w, int h);
void XwDrawProgress(int x, int y, int w, int h, int filled, int mode);
void XwDrawGrid(int x, int y, int rows, int row_h, const int *col_widths);
void XwDrawLine(int x1, int y1, int x2, int y2);
void XwDrawPolyline(const int16_t *points, int n);
void XwDrawRect(int x, int y, int w, int h);
void XwFillPolygon(const int16_t *points, int n);
void XwFillEllipse(int x, int y, int w, int h);
void XwDrawPattern(const XwIcon *icon, int x, int y, int w, int h, uint32_t fg, int bg);

int XwGetTextWidth(XwFont *font, const char *text);
const char *XwFitText(XwFont *font, const char *text, int width);
const char *XwEllipsizeText(XwFont *font, const char *text, int width);
void XwDrawText(XwFont *font, int align, int x, int y, int w, int h, const char *text, int fg, int bg);

uint32_t *XwCreateImage(int w, int h);
void XwDestroyImage(uint32_t *pixels);
uint32_t *XwRecreateImage(uint32_t *pixels, int w, int h);
// The image as w x h: the same block when it holds w x h pixels and is at most four times
// that (the pixels are left as they lie), else a new zeroed image (the old one freed).
// Null when w x h cannot be had.
uint32_t *XwReshapeImage(uint32_t *pixels, int w, int h);
void XwPutImage(int srcx, int srcy, int dstx, int dsty, int w, int h, const uint32_t *pixels);
void XwPutPixels(int dstx, int dsty, int w, int h, const uint32_t *pixels);
int XwImageWidth(const uint32_t *pixels);
int XwImageHeight(const uint32_t *pixels);

// ---- menus ------------------------------------------------------------------

// One menu is an array of these ending with a NULL text. id: a command 1..0xFFFF, a
// submenu array (a pointer, above 0xFFFF), or the 0xRRGGBB colour of a swatch item.
struct XwMenuItem {
    const char *text; // "" = separator
    uint32_t flags;
    intptr_t id;
    uintptr_t native; // first record: the built native menu
    int32_t position; // place in the built native menu (hidden items take none)
};
enum : uint32_t {
    MI_GREY = 0x01, MI_DOTS = 0x02, MI_RADIO = 0x08, MI_CHECKED = 0x10, MI_HIDDEN = 0x20, MI_SWATCH = 0x40,
    MI_PLAIN = 0x80, // the label is literal text (a name a user or the disk gave), never a message slot
    MI_BUILT = 0x8000,
};
enum { XW_MENU_TEXT = 64 }; // shown texts: 60 characters and "..."

// The label a table names: "#n" is the text of message slot n, any other label is itself.
// Menus, toolbars and widget tables show their labels through it, except those marked
// literal (MI_PLAIN, TB_PLAIN, WF_PLAIN): names, which may look like "#3", show as they are.
const char *XwLabelText(const char *label);
// Stores the shown text in every "#n" label of a menu tree but the MI_PLAIN ones (for code
// that reads the records).
void XwResolveMenuLabels(XwMenuItem *menu);

uintptr_t XwBuildMenu(XwMenuItem *menu);
void XwSetMenuBar(XwWin *win, XwMenuItem *menu);
void XwDestroyMenu(XwMenuItem *menu);
XwMenuItem *XwFindMenuItem(XwMenuItem *menu, intptr_t id);
XwMenuItem *XwFindMenuByHandle(XwMenuItem *menu, uintptr_t native);
void XwEnableMenuItem(XwMenuItem *menu, intptr_t id, int on);
void XwSetMenuItemText(XwMenuItem *menu, intptr_t id, const char *text);
void XwSetMenuItemFlags(XwMenuItem *menu, intptr_t id, uint32_t flags);
void XwCheckMenuItem(XwMenuItem *menu, intptr_t id, int on);
// Programs pass first = last = 0 (the whole array).
void XwCheckMenuRadio(XwMenuItem *menu, int first, int last, intptr_t id);
intptr_t XwGetCheckedMenuItem(XwMenuItem *menu, int from_id, int to_id);
char *XwGetMenuItemText(XwMenuItem *menu, intptr_t id, char *buf); // buf of XW_MENU_TEXT
// The chosen command, 0 when dismissed. A swatch item i answers -(i + 1).
int XwPopupMenu(XwMenuItem *menu);
// 0-based index of the chosen text, -1 when dismissed; the second argument is not used.
int XwPopupList(const char *const *texts, int unused = -1);

// ---- widgets -------------------------------------------------------------------

// One element of a widget table; the table ends with kind 0.
struct XwWidgetDesc {
    uint8_t kind;
    const void *text; // text, or for combo and list boxes a NULL-terminated list
    int16_t id, x, y, w, h; // negative x, y count from the parent's right and bottom
    uint32_t flags;
    int32_t value, min, max, step, page;
};
enum { XW_TEXT_SIZE = 120 }; // buffers of XwGetText and XwInputText

// Every control: a negative x or y counts from the parent's right or bottom edge.
XwWin *XwCreateButton(XwWin *parent, const void *text_or_icon, int id, int x, int y, int w, int h, uint32_t flags,
                      intptr_t value);
XwWin *XwCreateLabel(XwWin *parent, const char *text, int id, int x, int y, int w, int h, uint32_t flags);
XwWin *XwCreateColorButton(XwWin *parent, const char *text, int id, int x, int y, int w, int h, uint32_t flags,
                           uint32_t rgb);
XwWin *XwCreateCheckBox(XwWin *parent, const char *text, int id, int x, int y, uint32_t flags, int value);
XwWin *XwCreateTextField(XwWin *parent, const char *text, int id, int x, int y, int w, int h, uint32_t flags);
XwWin *XwCreateComboBox(XwWin *parent, const char *const *items, int id, int x, int y, int w, int h,
                        uint32_t flags, int selection);
XwWin *XwCreateSlider(XwWin *parent, int id, int x, int y, int w, int h, uint32_t flags, int min, int max, int value);
void XwSetSliderRange(XwWin *slider, int min, int max, int value);
XwWin *XwCreateScrollBar(XwWin *parent, int id, int x, int y, int w, int h, uint32_t flags, int min, int max,
                         int step, int page, int value);
void XwSetScrollRange(XwWin *scrollbar, int min, int max, int step, int page, int value);
// With WF_ALT1 a press on the row already selected notifies too (extra 2); with WF_ALT2 a
// double click on a row notifies a second time (extra 1). Without them a double click
// notifies once, as a single click does.
XwWin *XwCreateListBox(XwWin *parent, const char *const *items, int id, int x, int y, int w, int h, uint32_t flags);
void XwCreateWidgets(XwWin *parent, const XwWidgetDesc *table, int x0, int y0);

XwWin *XwFindChild(XwWin *win, int id);
char *XwGetText(XwWin *widget, char *buf); // buf of XW_TEXT_SIZE
// The whole text, however long: a field may show a path longer than XwGetText's buffer.
std::string XwGetWholeText(XwWin *widget);
void XwSetText(XwWin *widget, const void *text);
int XwGetValue(XwWin *widget);
void XwSetValue(XwWin *widget, intptr_t value);
void XwSetBackground(XwWin *win, const uint32_t *pixels, int w, int h);
void XwFocusNext(XwWin *widget);
// The layout faults of a window's shown controls at its present size (and of its child
// windows'): a control outside the window, words wider than their control, two controls over
// each other. Each is described to report; the count.
int XwLayoutFaults(XwWin *win, void (*report)(void *ctx, const char *fault), void *ctx);

intptr_t XwWidgetProc(DpyWindow native, uint32_t msg, uintptr_t wparam, intptr_t lparam);
intptr_t XwTextFieldProc(DpyWindow native, uint32_t msg, uintptr_t wparam, intptr_t lparam);
intptr_t XwComboBoxProc(DpyWindow native, uint32_t msg, uintptr_t wparam, intptr_t lparam);

// ---- toolbar, message box, inline text input ------------------------------------

struct XwToolbarItem {
    uint32_t desc; // bits 24-27 kind, 0-10 width; bit 30 next item 3 px left; bit 31 disabled
    const void *data;
    int32_t id;
    XwMenuItem *menu;
};
enum { TB_TEXT = 1, TB_COMBO_EDIT, TB_COMBO, TB_COLOR, TB_GAP, TB_ICON, TB_ARROW, TB_LABEL, TB_SLIDER, TB_FIELD, TB_CHECK };
constexpr uint32_t XwToolbarDesc(int kind, int width = 0) { return (uint32_t)(kind & 0xF) << 24 | (uint32_t)(width & 0x7FF); }
// TB_PLAIN: the label of a text button, label or check box is literal text.
enum : uint32_t { TB_PLAIN = 0x20000000u, TB_PULL_LEFT = 0x40000000u, TB_DISABLED = 0x80000000u };

// The state of a toolbar item: 0 disabled, else enabled; bit 0x02 drawn pressed (a toggle
// that is on, a check box checked).
enum XwToolbarState : int { TBS_DISABLED = 0, TBS_ENABLED = 1, TBS_PRESSED = 2 };
constexpr XwToolbarState XwToolbarStateOf(bool enabled, bool pressed)
{
    return !enabled ? TBS_DISABLED : pressed ? TBS_PRESSED : TBS_ENABLED;
}

XwWin *XwSetToolbar(XwWin *win, const XwToolbarItem *items);
void XwSetToolbarItemState(XwWin *win, int id, XwToolbarState state);
XwWin *XwFindToolbarItem(XwWin *win, int id);
// The width a bar of these items needs to show them all.
int XwToolbarWidth(const XwToolbarItem *items);
void XwShowToolbar(XwWin *win, int on);
int XwToolbarCallback(int type);

// The 1-based number of the button pressed; the button texts end with NULL.
int XwMessageBox(int kind, const char *title, const char *text, ...);
// The message box's button pitch: 90 pixels, more when a button's text needs more room, less when
// the row would not fit on the screen.
int XwMessageBoxPitch(const char *const *buttons, int n);
// A message box's text as it shows it, fitted to the screen: its lines ("\n") broken at
// blanks, else after a '/' of a path, else where the width ends; lines beyond the screen's
// height give way in the middle to one "...", so that the start and the end show.
std::string XwMessageBoxText(const char *text);
// Where a message box of this text and these buttons opens with the pointer at (px, py):
// its client area on the screen (moved onto it near an edge), and its first button's
// position in the client area; the others follow at the pitch.
struct XwBoxLayout {
    int x, y, w, h;
    int button_x, button_y, button_w, button_h, pitch;
};
XwBoxLayout XwMessageBoxLayout(const char *text, const char *const *buttons, int n, int px, int py);
int XwInputText(XwWin *parent, int x, int y, int w, int h, char *buf);
