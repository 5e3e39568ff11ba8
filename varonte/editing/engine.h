// The painting engine: brush settings, the paint callback set, strokes walked
// into dabs, the row painter with per-stroke coverage, the work tables that
// journal each touched segment once, the span accumulator and stylus pressure.
#pragma once
#include <cstdint>

enum {
    PAINT_CMD = 127,
    PAINT_FREEHAND = 141,
    PAINT_SMOOTHED = 142,
    PAINT_ONE_DAB = 143,
    PAINT_LEVEL_SCALE = 32, // coverage 0-8191 to strength 0-255
    PAINT_COVER_MAX = 8191,
    PAINT_TIMER_AIR = 80,
    PAINT_TIMER_CURSOR = 85,
};

// Selected parameter (also the pressure target).
enum {
    PARAM_NONE = 0,
    PARAM_SIZE = 2,
    PARAM_DENSITY = 3,
    PARAM_OPACITY = 4,
    PARAM_FILTER = 5,
    PARAM_THRESHOLD = 6,
    PARAM_TONE = 7,
    PARAM_HARDNESS = 8,
};

struct BrushSettings {
    uint16_t size;    // 1-999
    uint16_t spacing; // percent of the size
    uint16_t dash[30];
    uint8_t dash_on;
    uint8_t paint_mode;
    uint8_t tone;
    uint8_t opacity; // 255 opaque
    uint8_t hardness;
    uint8_t shape; // 0-5
    uint8_t density; // 255 off
    uint8_t grain;   // 1 single pixels
    uint8_t threshold; // 255 off
    uint8_t pressure_target; // PARAM_*: the selected parameter
    uint8_t pressure_min, pressure_max;
    uint8_t filter_radius;
    uint8_t shift_sign;    // mode 15
    uint8_t mark_op;       // mode 12: 0 set, 1 clear, 2 toggle
    uint8_t current_tones; // mode 0 with layers: paint the current combination
    double aspect; // 1.0 circular
    double angle;  // radians
};
extern BrushSettings brush_settings;
void brush_settings_defaults(BrushSettings *b);
// Brings preset values into range (size 1-999, grain >= 1, shape 0-5, aspect within 0..2).
void brush_settings_validate(BrushSettings *b);

typedef void (*PaintDabFn)(int x, int y);
typedef void (*PaintSpanFn)(int row, int x0, int x1);
typedef uint32_t (*PaintCombineFn)(uint32_t code, int strength, uint32_t source);
typedef void (*PaintHookFn)();

struct PaintCallbacks {
    PaintDabFn dab;
    PaintSpanFn span;
    PaintCombineFn combine;
    PaintHookFn finish;
    PaintHookFn leave;
};
extern PaintCallbacks paint_cb;
extern int paint_span_kind;     // 0 brush span painter, 4 kernel row step
extern uint8_t paint_run_uniform;
extern int paint_command;       // the active tool's command (127 the paint tool)
extern int paint_submode;       // 141, 142, 143
extern int paint_erasing;
extern int paint_repeat_flag;   // the paint tool's airbrush: dabs repeat while the pointer rests
extern uint16_t paint_dash_step; // dash position, reset at the start of every shape
extern int paint_clone_src_x, paint_clone_src_y, paint_clone_dst_x, paint_clone_dst_y; // -1 unset
extern uint8_t paint_pressure_curve[256]; // response curve of the preferences
// The halftone screen of screened painting (threshold below 255, or mode 15); null: none.
struct ScreenContext;
extern ScreenContext *paint_screen;

void paint_set_callbacks(PaintDabFn dab, int span_kind, PaintCombineFn combine, PaintHookFn finish,
                         PaintHookFn leave);

// lx null: a stroke starts with one dab at (x, y).
void paint_stroke_segment(int *lx, int *ly, int *lsize, int x, int y, int size, int draw_end);
void paint_stroke_begin(); // per-stroke state (smoothing history) before the first segment
void paint_dab_spans(int x, int y);
void paint_dab_solid(int x, int y);
void paint_row_apply(int row, int x0, int x1, const uint16_t *strengths);
void paint_row_paint(int row, int x0, int x1, const uint16_t *strengths);

// Per-pixel work entry of a stroke.
struct PaintWorkEntry {
    uint32_t pre;      // index before the stroke
    uint16_t coverage; // 0-8191
    uint16_t pad;
};
static_assert(sizeof(PaintWorkEntry) == 8, "PaintWorkEntry is 8 bytes");

void paint_work_alloc();
void paint_work_commit();
void paint_work_free();
void paint_work_rewidth();
PaintWorkEntry *paint_work_entry(int row, int column); // null when untouched

void paint_spans_begin(int kind);
void paint_spans_add(int row, int x0, int x1);
void paint_spans_flush();
void paint_spans_end();
void paint_spans_restart();

void paint_pressure_lut_build();
void paint_pressure_apply(int pressure);
void paint_pressure_curve_default(uint8_t *curve);

// One stroke from a list of pointer samples (x, y, pressure), as the tool loop paints
// a press, its moves and the release: one undo step.
struct PaintSample {
    int x, y, pressure;
};
void paint_stroke_run(const PaintSample *samples, int count);
void paint_stroke_start(int x, int y, int pressure);
void paint_stroke_move(int x, int y, int pressure);
void paint_stroke_end();
// The freehand paint tool: command 127's interaction loop.
void paint_tool();
