// Gradients of paint mode 5: stops, the five kinds of gradient value, dithered rounding,
// inks to palette indices and preview colours, the image and preview spans of the
// polygon fill, and the gradient tool that places the stops.
#pragma once
#include "varonte/editing/stroke_point.h"
#include <cstdint>
#include <vector>

enum {
    GRAD_MAX_STOPS = 65,
    GRAD_PATH_POINTS = 4000,
    GRAD_LINEAR = 0,
    GRAD_RADIAL = 1,
    GRAD_POINTS = 2,
    GRAD_PATHS = 3,
    GRAD_SHAPE = 4,
};

// points: one (point stops) or a path; value 0 full ink .. 255 none.
struct GradStop {
    StrokePoint *points;
    int32_t count;
    float value;
};

// Settings kept for the program's run.
struct GradSettings {
    int kind = GRAD_LINEAR;
    int op = 1;     // fill operator 0-7
    int dither = 1; // 0-9
    int grain = 1;  // 1-4
    int gamma_index = 8; // 5 degrees each from 5: 45 degrees, gamma 1
    double gamma = 1.0;
    int preview = 1;
    int percent = 50;
};
extern GradSettings grad_settings;

// The stops, the polygon and the tables of one run of the tool.
struct GradState {
    GradStop stops[GRAD_MAX_STOPS];
    int n = 0;
    int selected = -1;
    std::vector<StrokePoint> poly;    // the shape
    int flags = 0;
    std::vector<StrokePoint> outline; // simplified, closed
    // Kinds 0 and 1: bounds of the polygon, column and row tables, the linear profile.
    int bx0 = 0, by0 = 0, bx1 = -1, by1 = -1;
    std::vector<float> col, row;
    std::vector<int> profile;
    int radius = 0;
    double s2 = 0; // kind 4: squared distance of stops 0 and 1
    float val0 = 0, val1 = 0;
    std::vector<int> noise;
    std::vector<uint32_t> span; // the row buffer
};
extern GradState grad;

// Frees every stop's points; no stops, none selected.
void grad_free_stops();
// Adds a stop of a copy of the points; -1 when the array is full.
int grad_add_stop(const StrokePoint *points, int count, float value);
void grad_delete_stop(int k);
// Stops 0 and 1 at one point (kinds 0, 1 and 4): nothing to draw or apply.
bool grad_degenerate(const GradStop *stops);

void poly_simplify(const StrokePoint *points, int count);
void grad_noise_table(int n);
int poly_dither_round(double x);
void grad_tables(const StrokePoint *points, int count);
// The value before dithering at image point (x, y), with the tables of grad_tables.
double grad_value(int x, int y);
uint32_t grad_ink_index(uint32_t old, int ink, int x);
uint32_t grad_ink_rgb(uint32_t old, int ink, int x);
void grad_span_fill(int row, int x0, int x1);
void grad_span_preview(int row, int x0, int x1);
// The whole fill of the image with the current stops (one undo step); 0 when refused.
int grad_apply();
// The preview on the canvas at the current view (markers only when there is nothing to show).
void grad_preview();
void grad_draw_markers();

void grad_tool(StrokePoint *points, int count, int flags);
void grad_panel();
int grad_path_input(int k);
