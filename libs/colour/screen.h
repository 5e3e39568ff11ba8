// Halftone screens: the screen record with its threshold matrix, the matrix generators
// of the ten screen types, and screening of image lines into device dots.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum {
    SCREEN_EMPTY = 0,
    SCREEN_RANDOM = 1,
    SCREEN_FM = 2,
    SCREEN_AM = 3,
    SCREEN_DOT45_SQUARE = 4,
    SCREEN_DOT45_DIAMOND = 5,
    SCREEN_HEX = 6,
    SCREEN_DOT45_ROUND = 7,
    SCREEN_LINE = 8,
    SCREEN_HILBERT = 9,
    SCREEN_TYPES = 10,
};

// The head of a screen; its width x height threshold matrix follows in the same
// allocation (screen_matrix). Stored in screen files by screen_write / screen_read.
struct ScreenRecord {
    uint8_t type;             // SCREEN_*
    uint8_t size;             // dot width in percent, 10..100
    uint8_t supercell;        // 1 = allow several cells per tile
    uint8_t spare;
    uint16_t levels;          // tone levels 1..256, 0 = 256
    double angle;             // degrees
    double ruling;            // lines per centimetre, 1..100
    double resolution_x;      // device pixels per millimetre
    double resolution_y;      // resolution in use; equal to x after screen_make
    uint8_t level_table[256]; // tone curve: output value of each level
    uint8_t level_values[508];
    uint16_t reserved1;
    uint8_t reserved2;
    uint8_t jitter;           // random displacement, 0 = none
    uint8_t option;           // chosen in the screen settings, copied into output headers
    uint8_t supercell_factor; // matrix cells per screening step, f >= 1
    int16_t used_levels;      // distinct matrix values after equalisation
    uint16_t width, height;   // matrix size in cells
    double effective_angle;   // of the dots as generated
    double angle_used;        // rotation at screening time; 0 = tiled unrotated
    double effective_ruling;  // lines per centimetre as generated
    double reserved3;
};
static_assert(offsetof(ScreenRecord, level_table) == 40 && offsetof(ScreenRecord, level_values) == 296,
              "callers copy the tone tables from these offsets");
static_assert(sizeof(ScreenRecord) == 848, "the matrix follows the record");

inline uint8_t *screen_matrix(ScreenRecord *s) { return reinterpret_cast<uint8_t *>(s + 1); }
inline const uint8_t *screen_matrix(const ScreenRecord *s) { return reinterpret_cast<const uint8_t *>(s + 1); }

typedef void (*ScreenProgress)(int percent);

// Building. Every screen is one malloc block of record and matrix; screen_free releases it.
// Clamps the caller's record in place and gives it the derived values; none = the
// default screen. Null for a type outside SCREEN_EMPTY..SCREEN_HILBERT.
ScreenRecord *screen_make(ScreenRecord *record, ScreenProgress progress);
ScreenRecord *screen_make_default();
void screen_free(ScreenRecord *screen);
ScreenRecord *screen_copy(const ScreenRecord *screen);
// A screen with the record's fields and a zeroed w x h matrix (null when too large).
ScreenRecord *screen_alloc(const ScreenRecord *record, int width, int height);
void screen_equalize(ScreenRecord *screen);
void screen_scale_width(ScreenRecord *screen);
void screen_jitter(ScreenRecord *screen, int amount);
void screen_tone_tables(const ScreenRecord *screen, uint8_t tone[256], uint8_t step[256]);

// Generation. A growth order lists a dot's cells from its centre outwards; dots are
// grown into the matrix of `screen`.
struct ScreenGrowth {
    std::vector<int16_t> dx, dy;
    ScreenRecord *screen = nullptr;
};
void screen_order_square(ScreenGrowth *g, int n);
void screen_order_diamond(ScreenGrowth *g, int n);
// Fills at most the length of the round spiral; returns the cells filled.
int screen_order_round(ScreenGrowth *g, int n);
void screen_round_spiral_init();
int screen_round_spiral_length();
void screen_grow_dot(ScreenGrowth *g, int n, int x, int y);
int screen_gcd(int a, int b);

// The generators make a new screen from a clamped record and write the derived values
// (supercell factor, effective angle, angle used; type 3 also the effective ruling)
// back into it.
ScreenRecord *screen_make_empty(ScreenRecord *record);
ScreenRecord *screen_make_random(ScreenRecord *record, ScreenProgress progress);
ScreenRecord *screen_make_fm(ScreenRecord *record, ScreenProgress progress);
ScreenRecord *screen_make_am(ScreenRecord *record, ScreenProgress progress);
ScreenRecord *screen_make_dot45_square(ScreenRecord *record, ScreenProgress progress);
ScreenRecord *screen_make_dot45_diamond(ScreenRecord *record, ScreenProgress progress);
ScreenRecord *screen_make_hex(ScreenRecord *record, ScreenProgress progress);
ScreenRecord *screen_make_dot45_round(ScreenRecord *record, ScreenProgress progress);
ScreenRecord *screen_make_line(ScreenRecord *record);
ScreenRecord *screen_make_hilbert(ScreenRecord *record);

// Screening. The geometry of the image is rewritten by screen_open in device units.
struct ScreenGeometry {
    double resolution_x, resolution_y; // pixels per millimetre
    uint32_t width, height;            // pixels
    int32_t offset_x, offset_y;        // repeat step (brick and drop)
    int32_t length_x, length_y;        // repeat width and height
    int32_t bits;                      // width of one input value
};

enum { SCREEN_OPEN_FIT = 1 }; // fit whole tiles to the image and convert its offsets

enum ScreenFunction { SCREEN_FN_RANDOM, SCREEN_FN_TILE, SCREEN_FN_TILE_FIT, SCREEN_FN_ROTATED };

struct ScreenContext {
    const ScreenRecord *screen;
    const uint8_t *matrix;
    ScreenFunction function;
    bool exchanged;            // tile pixel with exchanged axes (SCREEN_AM)
    double cos_a, sin_a;       // of the angle used
    double row_a, row_b;       // rotation terms of the last row
    int rotation_row;          // row of row_a, row_b
    double fit_x, fit_y;       // fit scales
    double shift_x, shift_y;   // repeat-step shifts of the fitted tiling, device pixels
    double scale_x, scale_y;   // device pixels per image pixel
    int32_t bits, mask;
    int32_t offset_x, offset_y;
    int last_device_row, last_image_row;
    uint32_t device_width, device_height; // 0 without a geometry
    std::vector<int32_t> columns;         // i * f mod width for one period of device columns
    const uint8_t *threshold;             // 256 entries, caller's; 255 = no dot
};

// Null for a screen without a matrix.
ScreenContext *screen_open(const ScreenRecord *screen, ScreenGeometry *geometry, const uint8_t *threshold,
                           int flags);
// The image row of a device row; 1 when it is a new image row, else 0.
int screen_row(ScreenContext *context, int device_row, int *image_row);
int screen_threshold(ScreenContext *context, int p, int q);
// Screens one image line into one 16-bit flag (1 = dot) per device pixel. Input: with
// more than 16 bits, `count` 32-bit values, one a pixel; else `count` 16-bit run words
// (value in the low bits, run - 1 above them). Writes at most the device width and
// returns the device pixels written (0 without a geometry).
int screen_index_line(ScreenContext *context, int device_row, const void *input, uint16_t *out, int count);
void screen_close(ScreenContext *context);
