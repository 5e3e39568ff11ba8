// The curve editor: one tool window shaping a caller-owned tone table of N output bytes
// over a base curve, from control points or free-hand offsets, gamma, contrast,
// brightness, smoothing and an input range; and curve files (".crv").
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct XwWin;

// One entry of a caller's base curve: callers pass reserved 0.
struct CurveBase {
    int32_t reserved, output;
};
static_assert(sizeof(CurveBase) == 8);

// A control point of the editor, kept sorted by screen x.
struct CurvePoint {
    int32_t sx, sy, input, output;
};
static_assert(sizeof(CurvePoint) == 16);

// A knot handed to crv_spline_resample: (input, output) and a value it ignores.
struct CurveKnot {
    int32_t x, y, flags;
};
static_assert(sizeof(CurveKnot) == 12);

enum : int {
    CRV_TOOL_FRAME = 0x01,
    CRV_INDEX_AXIS = 0x20,
    CRV_SHOW_LUT = 0x40,
    CRV_INVERTED = 0x200,
    CRV_RESET_POINTS = 0x2000,
    CRV_READ_ONLY = 0x4000,
    CRV_MAX_POINTS = 256,
    CRV_OUTSIDE = -1000000, // range offset of an input outside the active range
};

struct CurveEditor {
    CurveEditor()
    {
        for (int i = 0; i < 256; i++)
            lut[i] = uint8_t(i);
    }
    uint8_t *table = nullptr;
    int n = 0;
    const CurveBase *base = nullptr;
    int first = 0, last = 0;
    int range_low = 0, range_high = 0;
    CurvePoint points[CRV_MAX_POINTS] = {};
    int count = 0;
    int mode = 0;
    int gamma = 50, contrast = 0, brightness = 0;
    bool inverted = false;
    // Offsets of N + 128 entries: range, interpolation or free-hand, contrast, gamma.
    std::vector<int> range_off, base_off, contrast_off, gamma_off;
    uint8_t lut[256]; // identity until set
    const uint8_t *refs[3] = {};
    int size = 3; // S: the graph is 100 S pixels square
    int16_t x = -10000, y = -10000;
    int flags = 0;
    const char *title = nullptr;
    XwWin *window = nullptr;
    uint32_t *grid = nullptr;
};
extern CurveEditor crv;

void crv_set_geometry(int x, int y, int size);
int crv_get_geometry(int *x, int *y, int *size); // 0 when no window
void crv_set_flags(int flags);
void crv_set_title(const char *text);
void crv_lut_identity();
void crv_set_lut(const uint8_t lut[256]);
int crv_get_ntrp();
void crv_set_reference(int which, const uint8_t *table); // 0-2; null removes
// Attaches a base curve and the table of n entries the editor writes (n below 2 detaches).
void crv_attach(const CurveBase *base, int n, uint8_t *table);
// Edits a 256-entry table in the editor, from a curve through its own values, until the
// window is closed or cancelled; the table then holds the result.
void crv_edit_table(uint8_t table[256]);
// 3 open (1 when open), 4 close, 5 and 6 redraw, and the window's events; returns the
// event type the caller sees (1028 after a change, 1038 on the close box).
int crv_proc(int request);
// The next event of a caller that waits only for the editor: its window runs as a modal
// dialog (the menus locked) until it is closed.
int crv_next_event();
void crv_reset();
void crv_refresh();
void crv_straight_line();
void crv_reset_points();
void crv_reset_sliders();

// The curve maths, usable without a window once a table is attached.
void crv_compute();
void crv_smooth(int passes);
void crv_base_curve();
double crv_gamma_table(int v, int g[256]); // the gamma (v / 50)^4
int crv_contrast_table(int v, int c[256]); // k
void crv_set_gamma(int v);
void crv_set_contrast(int v);
void crv_set_brightness(int v);
void crv_set_mode(int mode);
void crv_set_range(int low, int high);
void crv_screen_to_curve(int x, int y, int *input, int *output); // graph coordinates
void crv_curve_to_screen(int input, int output, int *x, int *y);
// Adds a point at an input and output (kept sorted); its index, -1 when the table is full.
int crv_add_point(int input, int output);
// A press in the graph at graph coordinates: takes, adds or (ctrl) deletes a point in the
// point modes, or starts a free-hand line; crv_drag_to continues it. 1 when changed.
int crv_press(int x, int y, bool ctrl);
int crv_drag_to(int x, int y);
void crv_invert();
void crv_spline_resample(const CurveKnot *points, int count, int n, int *out, int min, int max);

// Curve files: 1 done, 0 failure or cancelled; a null path asks with a dialog.
int crv_save(const char *path);
int crv_load(const char *path);
// Loads a curve file into a 256-entry table without the window; the editor is untouched.
int crv_load_table(const char *path, uint8_t *table);
// A loaded file's bytes applied to the attached curve (the same rules as crv_load).
int crv_load_bytes(const uint8_t *data, size_t size);
// The file type every dialog that asks for a curve file offers: curve files alone.
struct UfxFileType;
const UfxFileType *crv_file_types();
