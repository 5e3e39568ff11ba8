// The shape tools: the stroke sink's dab line, the filled/outline switch, the status
// text of the shape, paint and fill tools, the shape routines and the seven tool loops.
#pragma once
#include "varonte/editing/geom.h"
#include "varonte/editing/stroke_point.h"
#include <cstdint>
#include <vector>

struct XwMenuItem;

enum {
    SHAPE_LINE_CMD = 128,
    SHAPE_RECT_CMD = 129,
    SHAPE_POLYGON_CMD = 130,
    SHAPE_ARC_CMD = 131,
    SHAPE_CIRCLE_CMD = 132,
    SHAPE_ELLIPSE_CMD = 133,
    SHAPE_SPLINE_CMD = 134,
    FLOOD_CMD = 135,
    SHAPE_POLYGON_POINTS = 20000,
    SHAPE_SPLINE_POINTS = 1000,
};

// Status kinds: 1 plain shape, 2 with the filled word, 3 paint tool, 4 fill tool, 5 spline.
enum { STATUS_SHAPE = 1, STATUS_FILLED = 2, STATUS_PAINT = 3, STATUS_FILL = 4, STATUS_SPLINE = 5 };

extern int shape_filled;       // 0 outline, 1 filled (always 1 in paint mode 5)
extern int shape_arc_submode;  // 158, 159 or 160
extern int shape_handle_cursor[10];

// Dabs of the hard-brush path: the line with size interpolation and dashes, one dab.
// With a kernel stroke window open, dabs are clipped to it.
struct ShapeDabWindow {
    bool clip = false;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};
extern ShapeDabWindow shape_dab_window;

// A gap of a polyline stroked in pieces: no segment runs into point `at` (0: no closing
// segment), and the dashes run on by dash_steps over the part of the shape left out.
struct ShapeGap {
    int at;
    uint16_t dash_steps;
};
// The sink on a shape given only in the pieces that can show (gaps in the order of their
// points, at 0 first): one undo step, the dashes running on over the gaps. Not for fills,
// which need the whole outline.
void shape_stroke_pieces(StrokePoint *points, int n, const std::vector<ShapeGap> &gaps, int flags);
// Where a shape stroked with these flags can show, widened by reach image pixels: the
// canvas for a rubber band; else the design, or with the repeat on, the repeat the view
// shows and a tile around it, whose paint wraps into the design.
GeomBox shape_reach_box(int flags, int reach);
// How far the sink's dabs reach beyond a polyline of dabs up to `largest` in size.
int shape_dab_reach(int largest);
void shape_dab_line(int x0, int y0, int size0, int x1, int y1, int size1);
void shape_dab_stamp(int x, int y, int size);

// Empty arguments keep the remembered ones; acts only while a tool 127-135 is current.
void shape_tool_status(const char *title, XwMenuItem *menu, int kind);
void shape_next_mode();
void shape_submode_popup();
// 7 toggles, any other value sets; the running tool re-reads its flags (event 1035).
void shape_toggle_filled(int value);
int shape_fill_mode(); // 2 filled, 1 outline
void shape_handle_cursors_init();
// The selected sub-mode of a menu (0 when none is checked).
int shape_checked_submode(const XwMenuItem *menu);

// Shape routines (points, count, flags): rubber bands (0x100) and the final shapes.
void shape_rect_stroke(StrokePoint *points, int n, int flags);
void shape_parallelogram(StrokePoint *points, int n, int flags);
void shape_circle_centre(StrokePoint *points, int n, int flags);
void shape_circle3(StrokePoint *points, int n, int flags);
void shape_ellipse_centre(StrokePoint *points, int n, int flags);
void shape_arc_centre(StrokePoint *points, int n, int flags);
void shape_arc3(StrokePoint *points, int n, int flags);
// Centre of the circle through three points, written over the second; 1 when degenerate.
int geom_circle_centre3(int x1, int y1, int *x2, int *y2, int x3, int y3);
// The line from (x, y) in direction (dx, dy) while the pixels keep the colour found there.
void shape_line_until_change(int x, int y, int dx, int dy, int both);

void shape_line_tool();
void shape_rect_tool();
void shape_polygon_tool();
void shape_arc_tool();
void shape_circle_tool();
void shape_ellipse_tool();
void shape_spline_tool();
