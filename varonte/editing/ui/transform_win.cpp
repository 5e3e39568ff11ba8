// The commands of the geometric transforms and their dialogs.
#include "varonte/editing/transform_ui.h"
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "platform/display/display.h"
#include "varonte/document/doc.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include "varonte/document/lut.h"
#include "varonte/document/repeat.h"
#include "varonte/document/seg.h"
#include "varonte/editing/object.h"
#include "varonte/editing/shape.h"
#include "varonte/editing/transform.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/repeat_ui.h"
#include "varonte/shell/units.h"
#include "varonte/shell/view.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Shared widget flag sets for the dialog tables below: ON is a live widget, LABEL a right-aligned
// caption with a colon. SHOWN leaves out WF_ENABLED, which is what makes a field read-only.
const uint32_t ON = WF_ENABLED | WF_VISIBLE;
const uint32_t LABEL = ON | WF_RIGHT | WF_COLON;
const uint32_t SHOWN = WF_VISIBLE | WF_RIGHT; // read-only field
enum { ID_APPLY = 185, ID_CANCEL = 186, ID_UNIT = 306 };

// The dialogs run from the command loop: without a current object another pending
// command posts this one first.
bool from_loop(int id)
{
    // Each dialog command starts with this call and returns when it gives false. With an object
    // current the command runs at once. With the design itself current, a pending command other
    // than id makes it post id and back out, and the dialog opens when the loop comes round with
    // id pending.
    if (!cur_doc.rows)
        return false;
    if (obj_current_header() == &cur_doc && command_get() != id) {
        command_set(id, 1);
        return false;
    }
    return true;
}

// Centres the window on the pointer: a 270 by 155 dialog opened at (500, 400) gets its corner at
// (365, 323). Null means that the window could not be made, and each caller has to test for it
// before adding widgets.
XwWin *open_at_pointer(int w, int h, const char *title, XwCallback paint = nullptr)
{
    int px = 0, py = 0;
    dpy_get_cursor_pos(&px, &py);
    XwWin *win = XwCreateWindow(-221, px - w / 2, py - h / 2, w, h, paint);
    if (win)
        XwSetText(win, title);
    return win;
}

// The same for a title given by message number.
XwWin *open_at_pointer(int w, int h, int title, XwCallback paint = nullptr)
{
    return open_at_pointer(w, h, msg_text(title), paint);
}

// Called once the widgets exist, since the focus goes to a child looked up by id. A focus of 0, or
// an id without a child, leaves the focus alone.
void show(XwWin *win, int focus)
{
    XwShowWindow(win, 1);
    dpy_raise(win->native);
    if (focus)
        if (XwWin *c = XwFindChild(win, focus))
            XwSetFocus(c);
}

// Next event of the dialog: 0 when it is closed or cancelled.
int next_event(XwWin *win)
{
    // The dialogs run their own loops on this. Events of other windows give -1, which no branch of
    // the callers matches, so they are passed over. A cancel is also taken from a child window, so
    // that cancelling inside a field closes the dialog. The details stay in the global
    // XwCurrentEvent, and callers read them before the next call.
    int t = XwNextEvent(win);
    const XwEvent &e = XwCurrentEvent;
    if (e.window != win && !(t == EV_CANCEL && XwIsDescendant(win, e.window)))
        return -1;
    return t == EV_CANCEL || t == EV_KILLWIN ? 0 : t;
}

// An id without a child is skipped quietly, so the fill functions need not know which widgets a
// dialog was given.
void set_text(XwWin *win, int id, const char *text)
{
    if (XwWin *c = XwFindChild(win, id))
        XwSetText(c, text);
}

void set_length(XwWin *win, int id, int value, int unit)
{
    char buf[32];
    set_text(win, id, unit_format_length(buf, value, unit));
}

void set_number(XwWin *win, int id, const char *format, double value)
{
    char buf[64];
    snprintf(buf, sizeof buf, format, value);
    set_text(win, id, buf);
}

// Hands back the text of a child through the caller's buffer, which needs XW_TEXT_SIZE bytes and
// has to outlive the use of the result. A missing child reads as an empty text.
const char *field(XwWin *win, int id, char *buf)
{
    XwWin *c = XwFindChild(win, id);
    return c ? XwGetText(c, buf) : "";
}

int get_length(XwWin *win, int id, int unit)
{
    char buf[XW_TEXT_SIZE];
    return unit_parse_length(field(win, id, buf), unit);
}

double get_double(XwWin *win, int id)
{
    char buf[XW_TEXT_SIZE];
    // atof gives 0 for text that is no number but accepts "inf", "nan" and overflowing values such
    // as "1e999". Those become 0 too, so the sizes and angles computed from the result stay
    // finite.
    double v = atof(field(win, id, buf));
    return std::isfinite(v) ? v : 0;
}

void enable(XwWin *win, int id, bool on)
{
    if (XwWin *c = XwFindChild(win, id))
        XwEnableWindow(c, on);
}

// A size computed from typed values, held inside the integers.
int size_of(double v) { return !(v > 0) ? 0 : v >= 2147483647.0 ? 2147483647 : int(v); }

// The design was rewritten into the temporary design file: one undo step, the reload.
void reload_design()
{
    // Call this only after an operation has succeeded in writing the temporary design file, and
    // before that file is unlinked. The view is refitted after the reload because the design may
    // have changed its size.
    xf_reload(xf_temp_design_path());
    repeat_refit_view();
    palwin_proc(5);
    status_bar_proc(12);
}

// The refresh of reload_design() without the reload, for operations that are not followed by one
// here.
void view_after_reload()
{
    repeat_refit_view();
    palwin_proc(5);
    status_bar_proc(12);
}

// ---- scale ----------------------------------------------------------------------------------

enum { ID_OLD_W = 435, ID_OLD_H = 436, ID_NEW_W = 368, ID_NEW_H = 369, ID_PCT_W = 444, ID_PCT_H = 445,
       ID_KEEP = 446 };
// Kept between openings of the dialog. It affects only how lengths are shown and parsed; the sizes
// in ScaleState do not change with it.
int scale_unit = UNIT_PIXELS;

// The sizes the scale dialog works on. The old ones stay fixed and serve as divisors for the
// percentages. A nonzero keep ties width and height to the old proportions.
struct ScaleState {
    int old_w, old_h, new_w, new_h, keep;
};

// Writes the state back into the fields after each change. typed is the id of the field the user
// is editing; it is left out so that its text is not rewritten during entry. With 0 every field is
// written.
void scale_fill(XwWin *win, const ScaleState &s, int typed)
{
    set_length(win, ID_OLD_W, s.old_w, scale_unit);
    set_length(win, ID_OLD_H, s.old_h, scale_unit);
    if (typed != ID_NEW_W)
        set_length(win, ID_NEW_W, s.new_w, scale_unit);
    if (typed != ID_NEW_H)
        set_length(win, ID_NEW_H, s.new_h, scale_unit);
    // Worked out in floating point from the current size, not from what was typed: 300 out of an
    // old width of 400 shows 75.000.
    if (typed != ID_PCT_W)
        set_number(win, ID_PCT_W, "%.3f", 100.0 * s.new_w / s.old_w);
    if (typed != ID_PCT_H)
        set_number(win, ID_PCT_H, "%.3f", 100.0 * s.new_h / s.old_h);
    enable(win, ID_APPLY, xf_scale_apply_enabled(s.old_w, s.old_h, s.new_w, s.new_h));
}

// ---- mirror ---------------------------------------------------------------------------------

int mirror_doubling;

// The copies a cell makes, as the table of kinds names them.
const char *mirror_cell_text(int kind)
{
    // Copies are separated by spaces and rows by a slash, from top to bottom, which is the form
    // mirror_draw() splits up. Kinds 1 to 9 are the keypad keys and 11 to 19 the same keys with
    // doubling. Kind 11, for example, gives two rows, "H O" and "HV V", so the unflipped copy sits
    // top right. Kinds not listed, 0 among them, show the plain motif.
    switch (kind) {
    case 1: case 3: case 7: case 9: return "HV";
    case 2: case 8: return "V";
    case 4: case 6: return "H";
    case 11: return "H O / HV V";
    case 12: return "O / V";
    case 13: return "O H / V HV";
    case 14: return "H O";
    case 16: return "O H";
    case 17: return "HV V / H O";
    case 18: return "V / O";
    case 19: return "V HV / O H";
    default: return "O";
    }
}

// The chooser's motif, 32 rows of 32 one-bit pixels (bit c is column c): a notched flag on
// its pole with the foot to one side, so that every flip shows.
const uint32_t mirror_motif[32] = {
    0x00000000, 0x00000000, 0x00000000, 0x07FFFFC0, 0x07FFFFC0, 0x07FFFFC0, 0x07FFFFC0, 0x001FFFC0,
    0x001FFFC0, 0x001FFFC0, 0x001FFFC0, 0x07FFFFC0, 0x07FFFFC0, 0x07FFFFC0, 0x07FFFFC0, 0x000003C0,
    0x000003C0, 0x000003C0, 0x000003C0, 0x000003C0, 0x000003C0, 0x000003C0, 0x000003C0, 0x000003C0,
    0x000003C0, 0x000003C0, 0x0000FFF8, 0x0000FFF8, 0x0000FFF8, 0x00000000, 0x00000000, 0x00000000,
};

enum { MIRROR_CELL = 70, MIRROR_ICON = 32 };

// The four icons of the motif, made on first use: as stored (O), upside down (V), both
// flips (HV) and mirrored left to right (H).
struct MirrorIcons {
    // One bit per pixel, so a row takes 4 bytes and an icon 128. The icons below point into these
    // arrays, so the two must live equally long.
    uint8_t bits[4][MIRROR_ICON * 4];
    XwIcon icon[4];
};

// Chooses the icon by the letters in the copy's name; "O" contains neither H nor V and falls
// through to the motif as stored.
const XwIcon *mirror_icon(const char *copy)
{
    // Static, because callers keep using the returned pointer and the icons refer to the bits held
    // in the same object.
    static MirrorIcons m;
    static bool built;
    if (!built) {
        built = true;
        for (int k = 0; k < 4; k++) {
            for (int r = 0; r < MIRROR_ICON; r++) {
                // The order is O, V, HV, H for k from 0 to 3. The index chosen in the return
                // statement depends on it, so change both together.
                const bool flip_v = k == 1 || k == 2, flip_h = k == 2 || k == 3;
                uint32_t row = mirror_motif[flip_v ? MIRROR_ICON - 1 - r : r];
                if (flip_h) {
                    uint32_t rev = 0;
                    // Moves bit c to bit 31 - c. The pole row 0x000003C0, columns 6 to 9, becomes
                    // 0x03C00000, columns 22 to 25.
                    for (int c = 0; c < 32; c++)
                        rev |= (row >> c & 1u) << (31 - c);
                    row = rev;
                }
                // Low byte first, which puts columns 0 to 7 into the first byte of the row
                // whatever the byte order of the machine.
                put_u32le(m.bits[k] + 4 * r, row);
            }
            m.icon[k] = XwIcon{MIRROR_ICON, MIRROR_ICON, nullptr, m.bits[k]};
        }
    }
    const bool h = strchr(copy, 'H') != nullptr, v = strchr(copy, 'V') != nullptr;
    return &m.icon[h && v ? 2 : v ? 1 : h ? 3 : 0];
}

// Top-left corner of keypad cell k (1 bottom left ... 9 top right).
void mirror_cell_at(int k, int *x, int *y)
{
    *x = 5 + 72 * ((k - 1) % 3);
    *y = 149 - 72 * ((k - 1) / 3);
}

// The open mirror chooser, null at other times. The paint callback receives just an event type, so
// the drawing code finds its window here.
XwWin *mirror_win;

// A raised cell for each keypad key; the outer ones show the copies their kind makes
// (rows of copies as the table of kinds names them), the centre the motif itself.
void mirror_draw()
{
    // An expose can arrive before imgop_mirror_dialog() has stored the window or after it has
    // cleared it; there is nothing to draw on then.
    if (!mirror_win)
        return;
    XwPush(mirror_win);
    for (int k = 1; k <= 9; k++) {
        int x, y;
        mirror_cell_at(k, &x, &y);
        XwDrawBevel(x, y, MIRROR_CELL, MIRROR_CELL, 1);
        // The centre is drawn as kind 0 with or without doubling, since it is no choice. For the
        // other keys doubling adds 10, so key 1 shows kind 11, the same sum the dialog uses when a
        // cell is picked.
        const char *text = mirror_cell_text(k == 5 ? 0 : k + (mirror_doubling ? 10 : 0));
        // Starts with one empty row, so that rows.back() is valid for the first copy. "H O / HV V"
        // ends as two rows of two, and "O" as one row of one.
        std::vector<std::vector<std::string>> rows(1);
        for (const char *t = text; *t;) {
            if (*t == ' ') {
                t++;
            } else if (*t == '/') {
                rows.emplace_back();
                t++;
            } else {
                // The length up to the next blank or slash. It is at least 1, because both
                // characters were handled above, so the loop moves on each time round.
                size_t n = strcspn(t, " /");
                rows.back().emplace_back(t, n);
                t += n;
            }
        }
        const int ny = int(rows.size());
        for (int i = 0; i < ny; i++) {
            const int nx = int(rows[size_t(i)].size());
            // Centres the block of copies in the cell: two across take 64 of the 70 pixels and
            // leave a margin of 3, a single one leaves 19. Rows are centred on their own count of
            // copies.
            for (int j = 0; j < nx; j++)
                XwDrawPattern(mirror_icon(rows[size_t(i)][size_t(j)].c_str()),
                              x + (MIRROR_CELL - MIRROR_ICON * nx) / 2 + MIRROR_ICON * j,
                              y + (MIRROR_CELL - MIRROR_ICON * ny) / 2 + MIRROR_ICON * i, 0, 0, 0x000000, -1);
        }
    }
    XwPop();
}

// Repaints on expose and passes the event type on unchanged.
int mirror_cb(int type)
{
    if (type == EV_EXPOSE)
        mirror_draw();
    return type;
}

// The keypad cell (1-9) of a chooser under (x, y), 0 for none: cells of size x size
// placed by cell_at.
int keypad_cell_under(int x, int y, void (*cell_at)(int, int *, int *), int size)
{
    // Left and top edges belong to the cell, right and bottom ones do not. The cells stand further
    // apart than their size, 70 wide every 72 pixels in the mirror chooser, so a click in the gap
    // hits none and gives 0.
    for (int k = 1; k <= 9; k++) {
        int cx, cy;
        cell_at(k, &cx, &cy);
        if (x >= cx && x < cx + size && y >= cy && y < cy + size)
            return k;
    }
    return 0;
}

int mirror_cell_under(int x, int y) { return keypad_cell_under(x, y, mirror_cell_at, MIRROR_CELL); }

// ---- rotation -------------------------------------------------------------------------------

enum { ID_ANGLE = 335, ID_DIRECTION = 442, ID_MEASURE = 443 };
// In degrees and without a sign; the direction is kept apart and applied when the rotation is
// carried out. Both values survive the dialog, so it reopens with the last ones.
double rotate_angle;
// 0 or 1, the index in the direction list. With 1 the angle is negated before it is used.
int rotate_direction;

// An angle that turns the design: not 0, nor any whole number of turns.
bool rotate_turns() { return !xf_whole_turn(xf_angle_radians(rotate_angle)); }

// text is false when the change came from the angle field itself, whose text must then stay as
// typed. The direction is written in both cases, because measuring by points can change it along
// with the angle.
void rotate_fill(XwWin *win, bool text)
{
    if (text)
        set_number(win, ID_ANGLE, "%.3f", rotate_angle);
    if (XwWin *c = XwFindChild(win, ID_DIRECTION))
        XwSetValue(c, rotate_direction);
    enable(win, ID_APPLY, rotate_turns());
}

// ---- canvas ---------------------------------------------------------------------------------

enum { ID_XOFF = 437, ID_YOFF = 438, ID_RATIO_W = 439, ID_RATIO_H = 440, ID_MARKS = 441 };
// Display unit of the canvas dialog, kept between openings like scale_unit.
int canvas_unit = UNIT_PIXELS;

// The tile size, the size to fill with it and the shift of the tile. The dialog lets at most one
// of xoff and yoff be nonzero: setting one clears the other. marks is set only through a checkbox
// that appears when the document has a marker variant.
struct CanvasState {
    int old_w, old_h, new_w, new_h, xoff, yoff, marks;
};

// Takes the state by reference because it may correct it before showing it. typed works as in
// scale_fill(). The old sizes are used as integer divisors here and must not be 0.
void canvas_fill(XwWin *win, CanvasState &s, int typed)
{
    if (s.marks) {
        // With marks the new size has to be a whole multiple of the old one, otherwise it falls
        // back to the old one: with a width of 400, 800 stays and 1000 becomes 400. A new size of
        // 0 passes this test and is turned down by xf_canvas_apply_enabled().
        if (s.new_w % s.old_w)
            s.new_w = s.old_w;
        if (s.new_h % s.old_h)
            s.new_h = s.old_h;
    }
    set_length(win, ID_OLD_W, s.old_w, canvas_unit);
    set_length(win, ID_OLD_H, s.old_h, canvas_unit);
    if (typed != ID_NEW_W)
        set_length(win, ID_NEW_W, s.new_w, canvas_unit);
    if (typed != ID_NEW_H)
        set_length(win, ID_NEW_H, s.new_h, canvas_unit);
    if (typed != ID_XOFF)
        set_length(win, ID_XOFF, s.xoff, canvas_unit);
    if (typed != ID_YOFF)
        set_length(win, ID_YOFF, s.yoff, canvas_unit);
    if (typed != ID_RATIO_W)
        set_number(win, ID_RATIO_W, "%.3f", double(s.new_w) / s.old_w);
    if (typed != ID_RATIO_H)
        set_number(win, ID_RATIO_H, "%.3f", double(s.new_h) / s.old_h);
    enable(win, ID_APPLY, xf_canvas_apply_enabled(s.old_w, s.old_h, s.new_w, s.new_h, s.marks));
}

// ---- bands ----------------------------------------------------------------------------------

enum { ID_BAND_WIDTH = 310 };
int band_unit = UNIT_PIXELS, band_value; // the typed width, kept for the program run

struct BandGuide {
    int kind;
    std::vector<StrokePoint> line;
};
// What band_guides() draws. The drawing callback is handed just the points being entered, so
// band_input() leaves the finished cut here before asking for the width and empties it afterwards.
BandGuide band_guide;

// The cut and the band's far edge through the pointer.
void band_guides(StrokePoint *points, int n, int)
{
    // Used as the drawing callback while the width is picked. It draws the cut as entered, then a
    // shifted copy, so that the user sees both edges of the band.
    const BandGuide &g = band_guide;
    if (g.line.empty())
        return;
    // A copy, since the loop below moves its points while the stored cut has to stay as it was for
    // the next call.
    std::vector<StrokePoint> line = g.line;
    shape_stroke_polyline(line.data(), int(line.size()), 0x101);
    const StrokePoint &p = points[n > 0 ? n - 1 : 0];
    // A row cut takes over the pointer's y and a column cut its x. A path slides sideways until
    // its first point lies under the pointer: first point at 100 and pointer at 130 adds 30 to
    // each x. The distance is measured from g.line, as line[0] has already moved after the first
    // step.
    for (StrokePoint &q : line) {
        if (g.kind == XF_BAND_ROWS)
            q.y = p.y;
        else if (g.kind == XF_BAND_COLUMNS)
            q.x = p.x;
        else
            q.x += p.x - g.line[0].x;
    }
    shape_stroke_polyline(line.data(), int(line.size()), 0x101);
}

// Collects the cut and the width; the width, 0 when cancelled.
int band_input(int kind, int insert, const char *band_title, std::vector<int> *cut)
{
    // Works in two stages: first the cut is entered, by one click for rows and columns or as a
    // polyline for a path, then the width, by a second click or typed after Return. No stage
    // returns early, so the overlay pushed here is popped at the end in every case.
    Document &d = cur_doc;
    const int W = d.width, H = d.height;
    overlay_stack(OVERLAY_PUSH);
    overlay_brush_cursor(1077 + (kind == XF_BAND_ROWS ? 256 : kind == XF_BAND_COLUMNS ? 128 : 0), 0, 0, 0);
    // One more than the longest outline, because input_points() delivers the new point at index n,
    // which can have reached XF_OUTLINE_MAX.
    std::vector<StrokePoint> pts(size_t(XF_OUTLINE_MAX) + 1, StrokePoint{});
    int n = 0;
    bool cancelled = false;
    if (kind != XF_BAND_PATH) {
        int r = input_points(pts.data(), 0, 1, nullptr);
        if (r != INPUT_SELECT) {
            cancelled = true;
        } else if (kind == XF_BAND_ROWS) {
            // insert counts as a number here and has to be 0 or 1. With 100 rows, inserting may
            // start at 0 to 100, where 100 appends below the last row, while removing must start
            // on an existing row, 0 to 99.
            int y = std::clamp(pts[0].y, 0, H - 1 + insert);
            pts[0] = {0, y, 0, 0};
            pts[1] = {W, y, 0, 0};
            n = 2;
        } else {
            // The same limits across the width, with the line running from top to bottom.
            int x = std::clamp(pts[0].x, 0, W - 1 + insert);
            pts[0] = {x, 0, 0, 0};
            pts[1] = {x, H, 0, 0};
            n = 2;
        }
    } else {
        std::vector<int> strokes; // where each click and each drag began, for the right button
        bool dragging = false;
        for (;;) {
            // The middle button may end the path only once it has two points.
            int flags = 0x40001 | (n >= 2 ? INPUT_MIDDLE_ENDS : 0);
            int r = input_points(pts.data(), n, flags, shape_stroke_polyline);
            if (r == INPUT_SELECT || r == EV_APP_DRAG) {
                const StrokePoint p = pts[size_t(n)];
                const int before = n;
                // A path starts at the top edge whatever the height of the first click. A click at
                // (50, 30) gives the points (50, 0) and (50, 30); a click on the top edge or above
                // it gives just the first.
                if (n == 0) {
                    pts[0] = {p.x, 0, 0, 0};
                    n = 1;
                    if (p.y > 0 && n < XF_OUTLINE_MAX)
                        pts[size_t(n++)] = {p.x, std::min(p.y, H - 1), 0, 0};
                } else if (p.y > pts[size_t(n - 1)].y && p.y <= H - 1 && n < XF_OUTLINE_MAX) {
                    // Only points strictly below the last one and inside the design are taken, the
                    // others are dropped. The path thus crosses each row at one place, which suits
                    // a cut that holds one value per row.
                    pts[size_t(n++)] = {p.x, p.y, 0, 0};
                }
                // A click ends a running drag, so its point counts as a stroke of its own.
                if (r == INPUT_SELECT)
                    dragging = false;
                // Notes where a stroke began, once per drag. A first click adding points 0 and 1
                // stores 0, and a drag adding points 2 to 6 stores 2. The next cancel goes back to
                // 2 points and the one after it to none.
                if (n > before && !dragging)
                    strokes.push_back(before);
                if (n > before)
                    dragging = r == EV_APP_DRAG;
            } else if (r == INPUT_CANCEL) {
                // With points present a cancel takes back the last stroke; with none left it gives
                // up the whole command.
                if (n == 0) {
                    cancelled = true;
                    break;
                }
                n = strokes.empty() ? 0 : strokes.back();
                if (!strokes.empty())
                    strokes.pop_back();
                dragging = false;
            } else if (r == INPUT_DONE) {
                break;
            } else if (r == EV_APP_COMMAND) {
                // Another command arriving abandons the path, however many points it has.
                cancelled = true;
                break;
            }
        }
    }
    int width = 0;
    if (!cancelled && n > 0) {
        band_guide.kind = kind;
        band_guide.line.assign(pts.begin(), pts.begin() + n);
        overlay_brush_cursor(1025, 0, 0, 0);
        StrokePoint q[2] = {};
        // For a path the width is measured sideways from its first point, the same reference
        // band_guides() uses for the shifted copy.
        const int line = kind == XF_BAND_ROWS ? pts[0].y : pts[0].x;
        const int extent = kind == XF_BAND_ROWS ? H : W;
        for (;;) {
            int r = input_points(q, 0, 1 | INPUT_RETURN_KEY, band_guides);
            int pos = line;
            if (r == INPUT_SELECT) {
                int at = kind == XF_BAND_ROWS ? q[0].y : q[0].x;
                // A band to be removed has to end inside the design. An inserted one may reach
                // beyond the edge, so the pointer is not held back.
                if (!insert)
                    at = std::clamp(at, 0, extent - 1);
                // Both ends count: a line at 40 and a click at 44 give a width of 5. If the click
                // lies before the line, the band starts at the click, so a click at 35 gives width
                // 6 and position 35.
                int dd = line - at;
                width = std::abs(dd) + 1;
                pos = dd > 0 ? at : line;
            } else if (r == KEY_RETURN) {
                // A typed width runs from the line; removing takes at most what lies beyond it.
                width = xf_value_entry_dialog(band_title);
                // With 100 rows and the line at 90, a typed 25 is cut down to 10.
                if (!insert)
                    width = std::min(width, extent - line);
                // The entry dialog was cancelled, which does not cancel the command: the loop
                // returns to picking the width with the pointer.
                if (width <= 0) {
                    width = 0;
                    continue;
                }
            }
            if (r == INPUT_SELECT || r == KEY_RETURN) {
                // One entry per row. A path gets its own x for each row and a column cut the same
                // x throughout. A row cut uses only the first entry, for the row number.
                cut->assign(size_t(H), 0);
                if (kind == XF_BAND_PATH)
                    xf_band_cut_from_path(pts.data(), n, H, cut->data());
                else if (kind == XF_BAND_COLUMNS)
                    std::fill(cut->begin(), cut->end(), std::min(pos, W));
                else
                    (*cut)[0] = std::min(pos, H);
                break;
            }
            // Leaves width at 0 and cut untouched, which imgop_band_command() takes as cancelled.
            if (r == INPUT_CANCEL || r == EV_APP_COMMAND)
                break;
        }
        band_guide.line.clear();
    }
    // The common end of all paths above: puts the cursor and the overlay back and redraws, also
    // after a cancel.
    overlay_brush_cursor(2048, 0, 0, 0);
    overlay_stack(OVERLAY_POP);
    lut_redraw(0);
    return width;
}

// One point picked on the design (wrapped into the repeat tile); false when cancelled.
bool pick_point(int *x, int *y)
{
    // x and y are written only when the result is true, so callers must test it before using them.
    Document &d = cur_doc;
    overlay_stack(OVERLAY_PUSH);
    overlay_brush_cursor(1461, 0, 0, 0);
    StrokePoint p[2] = {};
    bool got = false;
    for (;;) {
        int r = input_points(p, 0, 1, nullptr);
        if (r == INPUT_SELECT) {
            // Without repeat display a point outside the design is refused with a beep and the
            // user may try again. With it such a point lies on a neighbouring copy and is
            // accepted, to be wrapped below.
            if (!d.repeat_mode && (p[0].x < 0 || p[0].y < 0 || p[0].x >= d.width || p[0].y >= d.height)) {
                XwBeep(-1, 200);
                continue;
            }
            got = true;
            break;
        }
        if (r == INPUT_CANCEL || r == EV_APP_COMMAND)
            break;
    }
    overlay_brush_cursor(2048, 0, 0, 0);
    overlay_stack(OVERLAY_POP);
    if (!got)
        return false;
    *x = p[0].x, *y = p[0].y;
    // Brings a point on a repeated copy back to the matching place in the design. The clamps after
    // it make sure that callers get a valid column and row.
    view_repeat_wrap(x, y);
    *x = std::clamp(*x, 0, d.width - 1);
    *y = std::clamp(*y, 0, d.height - 1);
    return true;
}

// ---- crop at a point ------------------------------------------------------------------------

enum { CROP_CELL = 68, CROP_PICTURE = 64 };

// The chooser's design picture and where its red lines split it.
struct CropChooser {
    // Null while the chooser is closed; crop_draw() then does nothing.
    XwWin *win = nullptr;
    std::vector<uint32_t> design; // CROP_PICTURE x CROP_PICTURE colours
    // Positions within the 64-pixel picture, either 20 or 40 depending on the half of the design
    // the picked point lies in. They are only a sketch; the crop itself uses the exact point.
    int line_x = 20, line_y = 20;
} crop_chooser;

// The design sampled to the picture's size in its display colours.
void crop_thumbnail(std::vector<uint32_t> &out)
{
    // Filled with white first, so the picture has its full size even when the design cannot be
    // sampled. crop_cell_picture() indexes it without checking.
    const Document &d = cur_doc;
    out.assign(size_t(CROP_PICTURE) * CROP_PICTURE, 0xFFFFFF);
    // The limits on index_bits also keep the shift below within 32 bits.
    if (!d.rows || d.width < 1 || d.height < 1 || d.index_bits < 1 || d.index_bits > 25)
        return;
    const uint32_t len = (1u << d.index_bits) + 20; // the display table's two halves
    // Takes one pixel per picture pixel without averaging. With a height of 640, picture row 63
    // reads design row 630; the result stays below the height. The 64-bit product keeps large
    // designs from overflowing.
    for (int r = 0; r < CROP_PICTURE; r++)
        for (int c = 0; c < CROP_PICTURE; c++) {
            const uint32_t v = seg_get_pixel(&d, int(int64_t(r) * d.height / CROP_PICTURE),
                                             int(int64_t(c) * d.width / CROP_PICTURE));
            // A pixel beyond the table, or a design without one, stays white. The mask keeps the
            // three colour bytes.
            if (d.display_table && v < len)
                out[size_t(r) * CROP_PICTURE + size_t(c)] = d.display_table[v] & 0xFFFFFF;
        }
}

// Top-left corner of keypad cell k (7 top left ... 3 bottom right), and the cell under a point.
void crop_cell_at(int k, int *x, int *y)
{
    *x = 5 + 70 * ((k - 1) % 3);
    *y = 5 + 70 * (2 - (k - 1) / 3);
}

int crop_cell_under(int x, int y) { return keypad_cell_under(x, y, crop_cell_at, CROP_CELL); }

// The picture of cell k: the design, the part the cell cuts away grey, the red lines.
void crop_cell_picture(int k, uint32_t *px)
{
    const CropChooser &c = crop_chooser;
    // Splits the key into column and row as on a keypad. Key 7 gives column 0 and row 2, the top
    // left.
    const int col = (k - 1) % 3, row = (k - 1) / 3; // row 0 the bottom
    for (int r = 0; r < CROP_PICTURE; r++)
        for (int x = 0; x < CROP_PICTURE; x++) {
            // An outer column or row loses what lies beyond its line. Key 7 greys the part left of
            // and above the lines; key 8, in the middle column, greys only the part above.
            const bool cut = (col == 0 && x < c.line_x) || (col == 2 && x > c.line_x) ||
                             (row == 2 && r < c.line_y) || (row == 0 && r > c.line_y);
            uint32_t v = cut ? 0x808080 : c.design[size_t(r) * CROP_PICTURE + size_t(x)];
            // Tested after the grey, so the red lines run through both parts.
            if (x == c.line_x || r == c.line_y)
                v = 0xFF0000;
            px[size_t(r) * CROP_PICTURE + size_t(x)] = v;
        }
}

void crop_draw()
{
    CropChooser &c = crop_chooser;
    if (!c.win)
        return;
    // One image serves all the cells, redrawn for each before it is put on the window. It is made
    // before XwPush(), so that the early return leaves nothing to pop.
    uint32_t *img = XwCreateImage(CROP_PICTURE, CROP_PICTURE);
    if (!img)
        return;
    XwPush(c.win);
    const int inset = (CROP_CELL - CROP_PICTURE) / 2;
    for (int k = 1; k <= 9; k++) {
        // The centre cell would cut nothing away and is left empty; the dialog ignores clicks on
        // it as well.
        if (k == 5)
            continue;
        int x, y;
        crop_cell_at(k, &x, &y);
        XwDrawBevel(x, y, CROP_CELL, CROP_CELL, 1);
        crop_cell_picture(k, img);
        XwPutImage(0, 0, x + inset, y + inset, CROP_PICTURE, CROP_PICTURE, img);
    }
    XwPop();
    XwDestroyImage(img);
}

int crop_cb(int type)
{
    if (type == EV_EXPOSE)
        crop_draw();
    return type;
}

// Crops the design to a rectangle through the temporary design file.
void crop_design(int y, int x, int h, int w)
{
    // The order is y, x, height, width, as xf_crop() takes it. The file is removed whether or not
    // the crop worked, but after the reload, which still reads it. On failure the design stays as
    // it was.
    const char *tmp = xf_temp_design_path();
    if (xf_crop(tmp, y, x, h, w) == 0)
        reload_design();
    unlink(tmp);
}

// ---- circular -------------------------------------------------------------------------------

enum { ID_DESIGN_W = 368, ID_DESIGN_H = 369, ID_RADIUS = 366, ID_COPIES = 367 };
int circular_unit = UNIT_PIXELS;

// Edits the caller's values directly while the user types, so they may have changed even when the
// result is 0. Returns 1 once Apply is accepted, 0 on cancel or when no window could be made.
int xf_circular_dialog(int *radius, int *copies, double *angle)
{
    const Document &d = cur_doc;
    circular_unit = unit_normalize(circular_unit);
    XwWin *win = open_at_pointer(250, 190, 632);
    if (!win)
        return 0;
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(67), 0, 5, 5, 100, 24, LABEL, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_DESIGN_W, 105, 5, 70, 24, SHOWN, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_DESIGN_H, 175, 5, 70, 24, SHOWN, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(747), 0, 5, 35, 170, 24, LABEL, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_RADIUS, 175, 35, 70, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(264), 0, 5, 65, 170, 24, LABEL, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_COPIES, 175, 65, 70, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(642), 0, 5, 95, 170, 24, LABEL, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_ANGLE, 175, 95, 70, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(52), ID_APPLY, -200, -30, 95, 24, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(41), ID_CANCEL, -100, -30, 95, 24, ON, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwCreateWidgets(win, table, 0, 0);
    XwCreateComboBox(win, unit_choice_list(), ID_UNIT, 5, 125, 80, 24, ON, circular_unit == UNIT_PIXELS ? 0 : 1);
    // Refills the fields and sets the state of Apply, leaving out the field being typed in, or
    // none with 0. It captures by reference and so picks up a changed unit.
    auto fill = [&](int typed) {
        set_length(win, ID_DESIGN_W, d.width, circular_unit);
        set_length(win, ID_DESIGN_H, d.height, circular_unit);
        if (typed != ID_RADIUS)
            set_length(win, ID_RADIUS, *radius, circular_unit);
        if (typed != ID_COPIES)
            set_number(win, ID_COPIES, "%.0f", *copies);
        if (typed != ID_ANGLE)
            set_number(win, ID_ANGLE, "%.2f", *angle);
        enable(win, ID_APPLY, xf_circular_valid(d.height, *radius, *copies, *angle));
    };
    fill(0);
    show(win, ID_RADIUS);
    // -1 means still open; 0 and 1 are the two ways out and become the return value.
    int result = -1;
    while (result < 0) {
        int t = next_event(win);
        const XwEvent &e = XwCurrentEvent;
        if (t == 0)
            result = 0;
        else if (t == EV_TEXTCHANGED || t == EV_TEXTCHANGING) {
            // Reacts to both text events, so Apply follows the entry while it is still going on.
            // Text that is no number reads as 0 and is left to xf_circular_valid() to judge.
            char buf[XW_TEXT_SIZE];
            if (e.id == ID_RADIUS)
                *radius = get_length(win, ID_RADIUS, circular_unit);
            else if (e.id == ID_COPIES)
                *copies = atoi(field(win, ID_COPIES, buf));
            else if (e.id == ID_ANGLE)
                *angle = get_double(win, ID_ANGLE);
            fill(e.id);
        } else if (t == EV_NOTIFY) {
            if (e.id == ID_UNIT) {
                // Only the display changes: the radius is kept independently of the unit and
                // written anew.
                circular_unit = unit_toggle(circular_unit);
                fill(0);
            } else if (e.id == ID_APPLY && xf_circular_valid(d.height, *radius, *copies, *angle)) {
                result = 1;
            } else if (e.id == ID_CANCEL) {
                result = 0;
            }
        }
    }
    XwDestroyWindow(win);
    return result;
}

} // namespace

// Decides for both the look of the Apply button and the click on it. The new size must lie within
// the document limits and differ from the old one in at least one direction.
int xf_scale_apply_enabled(int old_w, int old_h, int new_w, int new_h)
{
    if (new_w < 1 || new_h < 1 || new_w > DOC_MAX_WIDTH || new_h > DOC_MAX_HEIGHT)
        return 0;
    return new_w != old_w || new_h != old_h;
}

// A canvas never shrinks, but it may keep its size, since shifting the tile alone is a change too.
// Old sizes below 1 are refused first, which keeps the remainders below from dividing by 0.
int xf_canvas_apply_enabled(int old_w, int old_h, int new_w, int new_h, int marks)
{
    if (old_w < 1 || old_h < 1 || new_w < old_w || new_h < old_h || new_w > DOC_MAX_WIDTH || new_h > DOC_MAX_HEIGHT)
        return 0;
    return !marks || (new_w % old_w == 0 && new_h % old_h == 0);
}

void imgop_scale_dialog()
{
    if (!from_loop(59))
        return;
    // Either the current object or the design itself. The same dialog serves both, and the end of
    // the function decides which one gets resized.
    Document *rec = obj_current_header();
    // New equals old at the start, so Apply is disabled until something is typed. The 1 turns the
    // proportions on and has to agree with the checkbox value in the table.
    ScaleState s{rec->width, rec->height, rec->width, rec->height, 1};
    scale_unit = unit_normalize(scale_unit);
    // Paired with ui_lock(11), which has to be called on each way out, including the failure to
    // open the window.
    ui_lock(10);
    XwWin *win = open_at_pointer(270, 155, 236);
    if (!win) {
        ui_lock(11);
        return;
    }
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(598), 0, 5, 5, 100, 24, LABEL, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_OLD_W, 105, 5, 80, 24, SHOWN, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_OLD_H, 185, 5, 80, 24, SHOWN, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(67), 0, 5, 35, 100, 24, LABEL, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_NEW_W, 105, 35, 80, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_NEW_H, 185, 35, 80, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(603), 0, 5, 65, 100, 24, LABEL, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_PCT_W, 105, 65, 80, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_PCT_H, 185, 65, 80, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(604), ID_KEEP, 5, -30, 0, 0, ON, 1, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(52), ID_APPLY, -95, -30, 90, 24, ON, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwCreateWidgets(win, table, 0, 0);
    XwCreateComboBox(win, unit_choice_list(), ID_UNIT, 5, 95, 80, 24, ON, scale_unit == UNIT_PIXELS ? 0 : 1);
    scale_fill(win, s, 0);
    show(win, ID_NEW_W);
    bool accepted = false;
    for (bool open = true; open;) {
        int t = next_event(win);
        const XwEvent &e = XwCurrentEvent;
        if (t == 0)
            break;
        if (t == EV_TEXTCHANGED) {
            // Sizes are taken as typed and percentages converted through size_of(), which cuts off
            // fractions: 33.333 percent of 300 is 99.999 and gives 99.
            switch (e.id) {
            case ID_NEW_W: s.new_w = get_length(win, ID_NEW_W, scale_unit); break;
            case ID_NEW_H: s.new_h = get_length(win, ID_NEW_H, scale_unit); break;
            case ID_PCT_W: s.new_w = size_of(get_double(win, ID_PCT_W) * s.old_w / 100); break;
            case ID_PCT_H: s.new_h = size_of(get_double(win, ID_PCT_H) * s.old_h / 100); break;
            // Continues the event loop, not just the switch, so text events of other fields cause
            // no refill.
            default: continue;
            }
            // The side that was edited leads and the other follows. For 400 x 300 a typed width of
            // 200 gives a height of 150, and a typed height of 150 gives a width of 200.
            if (s.keep) {
                if (e.id == ID_NEW_W || e.id == ID_PCT_W)
                    s.new_h = size_of(double(s.new_w) / s.old_w * s.old_h);
                else
                    s.new_w = size_of(s.old_w * (double(s.new_h) / s.old_h));
            }
            scale_fill(win, s, e.id);
        } else if (t == EV_NOTIFY) {
            if (e.id == ID_KEEP) {
                // Turning the proportions back on keeps the width and adapts the height to it.
                // Turning them off changes no size.
                s.keep = e.value != 0;
                if (s.keep)
                    s.new_h = size_of(double(s.new_w) / s.old_w * s.old_h);
                scale_fill(win, s, 0);
            } else if (e.id == ID_UNIT) {
                scale_unit = unit_toggle(scale_unit);
                scale_fill(win, s, 0);
            } else if (e.id == ID_APPLY && xf_scale_apply_enabled(s.old_w, s.old_h, s.new_w, s.new_h)) {
                accepted = true;
                open = false;
            }
        }
    }
    // The window is gone and the lock released before the work starts. Both resize calls take the
    // height first.
    XwDestroyWindow(win);
    ui_lock(11);
    if (!accepted)
        return;
    if (rec != &cur_doc) {
        obj_resize(s.new_h, s.new_w);
        return;
    }
    imgop_resample(s.new_h, s.new_w);
    view_after_reload();
}

void imgop_mirror_dialog()
{
    if (!from_loop(60))
        return;
    ui_lock(10);
    XwWin *win = open_at_pointer(224, 249, 605, mirror_cb);
    if (!win) {
        ui_lock(11);
        return;
    }
    // Must be set before the first mirror_draw(), which returns at once without it. An expose
    // during creation drew nothing, hence the direct call below.
    mirror_win = win;
    XwCreateCheckBox(win, msg_text(606), 427, 5, -25, ON, mirror_doubling);
    show(win, 0);
    mirror_draw();
    const DpyRect at = dpy_get_screen_client(win->native);
    app_trace("mirror dialog %d %d %d %d", at.x, at.y, at.w, at.h);
    // 0 stands for no choice. Closing the window leaves it at 0, and the command then ends without
    // a change.
    int kind = 0;
    while (!kind) {
        int t = next_event(win);
        const XwEvent &e = XwCurrentEvent;
        if (t == 0)
            break;
        if (t == EV_NOTIFY && e.id == 427) {
            // Doubling changes what the cells offer, so they are redrawn at once. The setting is
            // kept for the next time.
            mirror_doubling = e.value != 0;
            mirror_draw();
        } else if (t == EV_SELECT) {
            const int k = mirror_cell_under(e.x, e.y);
            // A click in a gap or on the centre leaves kind at 0 and the loop running. Key 3 picks
            // kind 3, or 13 with doubling.
            if (k && k != 5)
                kind = k + (mirror_doubling ? 10 : 0);
        }
    }
    // Cleared before the window is destroyed, so that a late expose does not draw on it.
    mirror_win = nullptr;
    XwDestroyWindow(win);
    ui_lock(11);
    if (!kind)
        return;
    // An object is mirrored directly. The design goes through the temporary design file, which is
    // reloaded only when the operation reports 0.
    if (obj_current_header() != &cur_doc)
        obj_mirror(kind);
    else if (xf_mirror_repeat(&cur_doc, kind) == 0)
        reload_design();
}

// Collects up to three points. Ending after two is enough, and the angle is then taken from those
// two. With fewer the result is 0 and angle and direction keep their values.
int xf_rotate_by_points(double *angle, int *direction)
{
    overlay_stack(OVERLAY_PUSH);
    overlay_brush_cursor(1077, 0, 0, 0);
    StrokePoint pts[4] = {};
    int n = 0;
    while (n < 3) {
        int r = input_points(pts, n, 1, shape_two_segments);
        if (r == INPUT_SELECT)
            n++;
        else if (r == INPUT_CANCEL || r == EV_APP_COMMAND)
            break;
        else if (r == EV_APP_SCROLLED)
            obj_redraw_all(0);
    }
    overlay_brush_cursor(2048, 0, 0, 0);
    overlay_stack(OVERLAY_POP);
    view_refresh(8);
    obj_redraw_all(0);
    return n < 2 ? 0 : xf_angle_from_points(pts, n, angle, direction);
}

void imgop_rotate_dialog()
{
    if (!from_loop(58))
        return;
    // The six entries match the bound of 6 in the selection branch below; change them together.
    // The trailing null ends the list.
    static const char *const presets[] = {"15", "30", "45", "90", "180", "270", nullptr};
    const char *directions[] = {msg_text(764), msg_text(765), nullptr};
    XwWin *win = open_at_pointer(330, 70, 235);
    if (!win)
        return;
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(235), 0, 5, 5, 100, 24, LABEL, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, presets, ID_ANGLE, 105, 5, 95, 24, ON | WF_ALT2, -1, 0, 0, 0, 0},
        {WK_COMBOBOX, directions, ID_DIRECTION, 205, 5, 120, 24, ON, rotate_direction, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(602), ID_MEASURE, 5, -30, 100, 24, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(52), ID_APPLY, -95, -30, 90, 24, ON, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwCreateWidgets(win, table, 0, 0);
    rotate_fill(win, true);
    show(win, ID_ANGLE);
    const DpyRect at = dpy_get_screen_client(win->native);
    app_trace("rotate dialog %d %d %d %d", at.x, at.y, at.w, at.h);
    bool accepted = false;
    for (bool open = true; open;) {
        int t = next_event(win);
        const XwEvent &e = XwCurrentEvent;
        if (t == 0)
            break;
        // Keeps the typed text and updates only the state, so that Apply goes grey at once for 0
        // or 360.
        if ((t == EV_TEXTCHANGED || t == EV_TEXTCHANGING) && e.id == ID_ANGLE) {
            rotate_angle = get_double(win, ID_ANGLE);
            rotate_fill(win, false);
        } else if (t == EV_NOTIFY) {
            if (e.id == ID_ANGLE && e.value >= 0 && e.value < 6) {
                // The text field is rewritten here because the angle came from the list and not
                // from typing.
                rotate_angle = std::fmod(atof(presets[e.value]), 360.0);
                rotate_fill(win, true);
            } else if (e.id == ID_DIRECTION) {
                rotate_direction = e.value != 0;
            } else if (e.id == ID_MEASURE) {
                // Hidden while the points are picked, so that it does not cover the design, then
                // shown again with the focus on the angle. Breaking off early leaves the old angle
                // in place.
                XwShowWindow(win, 0);
                xf_rotate_by_points(&rotate_angle, &rotate_direction);
                show(win, ID_ANGLE);
                rotate_fill(win, true);
            } else if (e.id == ID_APPLY && rotate_turns()) {
                accepted = true;
                open = false;
            }
        }
    }
    XwDestroyWindow(win);
    if (!accepted)
        return;
    // Direction and angle are joined here: 30 with direction 1 becomes the radians of -30.
    double radians = xf_angle_radians(rotate_direction ? -rotate_angle : rotate_angle);
    if (obj_current_header() != &cur_doc)
        obj_rotate(radians);
    else if (imgop_rotate(&cur_doc, radians) == 0)
        reload_design();
}

void imgop_canvas_dialog()
{
    if (!from_loop(57))
        return;
    Document &d = *obj_current_header();
    CanvasState s{d.width, d.height, d.width, d.height, 0, 0, 0};
    // When a repeat larger than the design in both directions is set, its size is offered as the
    // new canvas.
    if (d.repeat_width > d.width && d.repeat_height > d.height)
        s.new_w = d.repeat_width, s.new_h = d.repeat_height;
    canvas_unit = unit_normalize(canvas_unit);
    static const char *const items[] = {"1/1", "1/2", "1/3", "1/4", "1/5", nullptr};
    XwWin *win = open_at_pointer(270, 190, 237);
    if (!win)
        return;
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(598), 0, 5, 5, 100, 24, LABEL, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_OLD_W, 105, 5, 80, 24, SHOWN, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_OLD_H, 185, 5, 80, 24, SHOWN, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(67), 0, 5, 35, 100, 24, LABEL, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_NEW_W, 105, 35, 80, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_NEW_H, 185, 35, 80, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(599), 0, 5, 65, 100, 24, LABEL, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, items, ID_XOFF, 105, 65, 80, 24, ON | WF_ALT2, -1, 0, 0, 0, 0},
        {WK_COMBOBOX, items, ID_YOFF, 185, 65, 80, 24, ON | WF_ALT2, -1, 0, 0, 0, 0},
        {WK_LABEL, msg_text(264), 0, 5, 95, 100, 24, LABEL, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_RATIO_W, 105, 95, 80, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_RATIO_H, 185, 95, 80, 24, ON | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(52), ID_APPLY, -95, -30, 90, 24, ON, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwCreateWidgets(win, table, 0, 0);
    // Without the checkbox marks stays 0, and sizes that are no whole multiples are accepted.
    if (d.marker_variant)
        XwCreateCheckBox(win, msg_text(600), ID_MARKS, 5, -30, ON, 0);
    XwCreateComboBox(win, unit_choice_list(), ID_UNIT, 5, 125, 80, 24, ON, canvas_unit == UNIT_PIXELS ? 0 : 1);
    canvas_fill(win, s, 0);
    show(win, ID_NEW_W);
    bool accepted = false;
    for (bool open = true; open;) {
        int t = next_event(win);
        const XwEvent &e = XwCurrentEvent;
        if (t == 0)
            break;
        if (t == EV_TEXTCHANGED) {
            switch (e.id) {
            case ID_NEW_W: s.new_w = get_length(win, ID_NEW_W, canvas_unit); break;
            case ID_NEW_H: s.new_h = get_length(win, ID_NEW_H, canvas_unit); break;
            case ID_XOFF:
                // Brings any entry into 0 to old_w - 1, negative ones too: -50 with a width of 400
                // becomes 350. The shift in the other direction is dropped.
                s.xoff = int(floor_mod(get_length(win, ID_XOFF, canvas_unit), s.old_w));
                s.yoff = 0;
                break;
            case ID_YOFF:
                s.yoff = int(floor_mod(get_length(win, ID_YOFF, canvas_unit), s.old_h));
                s.xoff = 0;
                break;
            case ID_RATIO_W:
                // A ratio of 2.5 on a width of 400 gives 1000. With marks on, the height goes back
                // to the old one, so a ratio enlarges the canvas in one direction at a time.
                s.new_w = size_of(get_double(win, ID_RATIO_W) * s.old_w);
                if (s.marks)
                    s.new_h = s.old_h;
                break;
            case ID_RATIO_H:
                s.new_h = size_of(get_double(win, ID_RATIO_H) * s.old_h);
                if (s.marks)
                    s.new_w = s.old_w;
                break;
            default: continue;
            }
            canvas_fill(win, s, e.id);
        } else if (t == EV_NOTIFY) {
            // An entry picked from a shift list, as opposed to typed text. repeat_step_item()
            // turns its index into a shift, and all fields are rewritten, since none is being
            // typed in.
            if ((e.id == ID_XOFF || e.id == ID_YOFF) && e.value >= 0 && e.value < 5) {
                if (e.id == ID_XOFF)
                    s.xoff = repeat_step_item(s.old_w, int(e.value)), s.yoff = 0;
                else
                    s.yoff = repeat_step_item(s.old_h, int(e.value)), s.xoff = 0;
                canvas_fill(win, s, 0);
            } else if (e.id == ID_MARKS) {
                s.marks = e.value != 0;
                canvas_fill(win, s, 0);
            } else if (e.id == ID_UNIT) {
                canvas_unit = unit_toggle(canvas_unit);
                canvas_fill(win, s, 0);
            } else if (e.id == ID_APPLY && xf_canvas_apply_enabled(s.old_w, s.old_h, s.new_w, s.new_h, s.marks)) {
                accepted = true;
                open = false;
            }
        }
    }
    XwDestroyWindow(win);
    if (accepted && &d != &cur_doc) {
        // The object call takes the shift as its complement: 100 of 400 is passed as 300. The
        // remainder keeps a shift of 0 at 0 instead of 400.
        obj_rewrite_tiled(s.new_h, s.new_w, (s.old_h - s.yoff) % s.old_h, (s.old_w - s.xoff) % s.old_w, 0);
        return;
    }
    // The design takes the shifts as entered, y before x.
    if (accepted && xf_tile_canvas(s.new_h, s.new_w, s.yoff, s.xoff, s.marks) == 0) {
        obj_redraw_all(0);
        view_after_reload();
    }
}

void xf_set_origin()
{
    int x, y;
    // The order matters: without a design no point is asked for, and x and y are set only when
    // pick_point() succeeds.
    if (!cur_doc.rows || !pick_point(&x, &y))
        return;
    if (xf_origin_rewrite(x, y) == 0)
        reload_design();
}

void imgop_crop_command(int outline)
{
    Document &d = cur_doc;
    if (!d.rows)
        return;
    if (!outline) {
        // Waits until the buttons are up, so that the press that started the command does not
        // begin the rectangle.
        input_wait_release();
        SelRect r{};
        if (input_rect(&r) != 1)
            return;
        // Corners left of or above the design are pulled to its edge. The right and bottom ends
        // are passed on as drawn.
        int x0 = std::max(r.p0.x, 0), y0 = std::max(r.p0.y, 0);
        int x1 = std::max(r.p1.x, 0), y1 = std::max(r.p1.y, 0);
        // Both corners belong to the rectangle, hence the added 1: columns 10 to 19 are 10 wide.
        crop_design(y0, x0, y1 - y0 + 1, x1 - x0 + 1);
        return;
    }
    std::vector<StrokePoint> pts(size_t(XF_OUTLINE_MAX) + 1, StrokePoint{});
    overlay_stack(OVERLAY_PUSH);
    int count = 0;
    input_polyline(pts.data(), XF_OUTLINE_MAX, INPUT_MIDDLE_ENDS, &count);
    overlay_stack(OVERLAY_POP);
    if (count < 1)
        return;
    const char *tmp = xf_temp_design_path();
    // Positive results are error numbers and reported as they are; negative ones are reported as
    // EIO. The file is removed in both cases, after any reload.
    int err = xf_crop_to_outline(608, tmp, pts.data(), count);
    if (err == 0)
        reload_design();
    else
        xf_report(err > 0 ? err : EIO);
    unlink(tmp);
}

void imgop_crop_at_point()
{
    Document &d = cur_doc;
    int px, py;
    if (!d.rows || !pick_point(&px, &py))
        return;
    CropChooser &c = crop_chooser;
    // Filled before the window opens, because its paint callback reads the picture.
    crop_thumbnail(c.design);
    // The lines cross in the same quarter of the picture as the point in the design. With a width
    // of 300, a point at 200 draws the line at 40 and one at 100 at 20.
    c.line_x = px >= d.width / 2 ? 40 : 20;
    c.line_y = py >= d.height / 2 ? 40 : 20;
    c.win = open_at_pointer(218, 218, 441, crop_cb);
    if (!c.win)
        return;
    show(c.win, 0);
    crop_draw();
    int cell = 0;
    while (!cell) {
        int t = next_event(c.win);
        if (t == 0)
            break;
        const XwEvent &e = XwCurrentEvent;
        if (t == EV_SELECT) {
            cell = crop_cell_under(e.x, e.y);
            if (cell == 5)
                cell = 0;
        }
    }
    XwDestroyWindow(c.win);
    // The chooser outlives the dialog as a global, so the handle is cleared to keep crop_draw()
    // off a destroyed window.
    c.win = nullptr;
    int x, y, w, h;
    // The cell says which parts to keep and the picked point where to cut. A nonzero result means
    // no usable region, and the design is left alone.
    if (cell && xf_crop_point_region(cell, px, py, d.width, d.height, &x, &y, &w, &h) == 0)
        crop_design(y, x, h, w);
}

void imgop_trim()
{
    int l, t, r, b;
    if (!cur_doc.rows || xf_trim_bounds(&l, &t, &r, &b) != 0)
        return;
    // The bounds already span the whole design, so no rewrite, reload or undo step is made.
    if (l == 0 && t == 0 && r == cur_doc.width - 1 && b == cur_doc.height - 1)
        return;
    // The bounds are inclusive, so columns 5 to 9 give a width of 5.
    crop_design(t, l, b - t + 1, r - l + 1);
}

int xf_value_entry_dialog(const char *title)
{
    band_unit = unit_normalize(band_unit);
    const char *label = msg_text(126);
    // The window is laid out from the width of the label, whose length depends on the message
    // text.
    const int w = XwGetTextWidth(XwFontBold, label);
    XwWin *win = open_at_pointer(w + 180, 35, title);
    if (!win)
        return 0;
    XwCreateLabel(win, label, 0, 0, 5, w + 15, 24, LABEL);
    XwCreateTextField(win, "", ID_BAND_WIDTH, w + 20, 5, 75, 24, ON | WF_RIGHT);
    XwCreateComboBox(win, unit_choice_list(), ID_UNIT, w + 100, 5, 80, 24, ON, band_unit == UNIT_PIXELS ? 0 : 1);
    if (band_value > 0) // none typed yet: an empty field
        set_length(win, ID_BAND_WIDTH, band_value, band_unit);
    show(win, ID_BAND_WIDTH);
    int result = 0;
    for (;;) {
        int t = next_event(win);
        const XwEvent &e = XwCurrentEvent;
        if (t == 0)
            break;
        // There is no Apply button: a finished entry above 0 closes the dialog and is remembered
        // for the next time. Anything else leaves it open, and closing it gives 0.
        if (t == EV_TEXTCHANGED && e.id == ID_BAND_WIDTH) {
            int v = get_length(win, ID_BAND_WIDTH, band_unit);
            if (v > 0) {
                band_value = result = v;
                break;
            }
        } else if (t == EV_NOTIFY && e.id == ID_UNIT) {
            // The text is read in the old unit before the switch and written in the new one after
            // it. In the other order the same digits would come to mean another length.
            int v = get_length(win, ID_BAND_WIDTH, band_unit);
            band_unit = unit_toggle(band_unit);
            set_length(win, ID_BAND_WIDTH, v, band_unit);
        }
    }
    XwDestroyWindow(win);
    return result;
}

void imgop_band_command(int insert, int kind)
{
    Document &d = cur_doc;
    if (!d.rows)
        return;
    char title[128];
    snprintf(title, sizeof title, "%s", msg_text(insert ? 613 : 614));
    std::vector<int> cut;
    int width = band_input(kind, insert, title, &cut);
    // Both tests are needed to tell a cancel from a cut: the width may be 0, and cut is filled
    // only once a width is settled.
    if (width <= 0 || cut.empty())
        return;
    // The sign carries the direction of the change: a positive width inserts a band, a negative
    // one removes it.
    if (xf_band_along_path(title, kind, cut.data(), insert ? width : -width) == 0)
        view_after_reload();
}

void xf_circular()
{
    Document &d = cur_doc;
    if (!d.rows)
        return;
    // Starting values for the dialog, which changes them in place: the height of the design as
    // radius, one copy, 90 degrees.
    int radius = d.height, copies = 1;
    double angle = 90;
    if (xf_circular_dialog(&radius, &copies, &angle) && xf_circular_apply(radius, copies, angle) == 0)
        view_after_reload();
    // Sets the pending command to 0 after a cancel or a failure as well as after success.
    command_set(0, 1);
}
