// The neighbourhood engine: a sliding window of image rows around the row being
// filtered, the row kernels of the filter paint modes (noise removal, spray, blur,
// sharpen, contour, emboss), kernel dabs and kernel strokes, and the colour helpers.
#pragma once
#include <cstdint>
#include <vector>

// kernel(dst, from, to): all width codes of the centre row into dst; columns
// from..to (relative to x0) that are not protected get the filtered code.
typedef void (*KernelRowFn)(uint32_t *dst, int from, int to);

enum {
    KERN_TYPE_1 = 1, // rows read from x0 - r, width + 2r codes
    KERN_TYPE_2 = 2, // rows read from x0 - n, width + 2n + 1 codes
    KERN_MAX_RADIUS = 7,
    KERN_ROW_SLACK = 100,
};

struct KernelWindow {
    int r = 0, n = 0, n2 = 0;
    int width = 0, x0 = 0, type = 0;
    int row = 0;        // the centre row
    int lead = 0;       // buffer column of output column 0: r (type 1) or n (type 2)
    int count = 0;      // codes read per row
    int index_bits = 0; // index width the codes were read at
    double soft_r2 = 0; // soft-edge squared radius, 0 none
    int row_offset2 = 0;
    KernelRowFn kernel = nullptr;
    std::vector<uint32_t> store;
    std::vector<uint32_t *> rows; // n pointers, slot 0 the top row, slot r the centre
};
extern KernelWindow kern_win;

// 0 done, -1 when a window is already open or the radius is out of range.
int kern_win_open(int r, int width, int row, int x0, int type);
void kern_win_next_row();
void kern_win_close();
int kern_win_is_open();
// After a compaction: old palette index -> new (remap), marker bits kept.
void kern_win_remap_codes(const uint8_t *old_table, const uint32_t *remap, uint32_t *count);
// After the index width changed: marker bits move to the new width's top bit.
void kern_win_reformat();

void kern_brush_dab(int x, int y);
void kern_line_begin(int row, int x0, int x1, int last_row);
void kern_line_step(int row, int xa, int xb);
void kern_line_end();
int kern_soft_mix(int old, int value, int column);

// Setups of paint modes 6-11 and the spray kernel's row memory.
void kern_denoise_setup();
void kern_spray_setup();
void kern_blur_setup();
void kern_sharpen_setup();
void kern_contour_setup();
void kern_emboss_setup();
void linekern_reset();
// The row kernel a mode uses on the current image (null: none).
KernelRowFn kern_select(int mode);

// Row kernels.
void kern_median_grey(uint32_t *dst, int from, int to);
void kern_majority_small(uint32_t *dst, int from, int to);
void kern_majority_list(uint32_t *dst, int from, int to);
void kern_median_layers(uint32_t *dst, int from, int to);
void kern_denoise_layers(uint32_t *dst, int from, int to);
void kern_spray(uint32_t *dst, int from, int to);
void kern_blur_grey(uint32_t *dst, int from, int to);
void kern_blur_indexed(uint32_t *dst, int from, int to);
void kern_blur_layers(uint32_t *dst, int from, int to);
void kern_sharpen_grey(uint32_t *dst, int from, int to);
void kern_sharpen_indexed(uint32_t *dst, int from, int to);
void kern_sharpen_layers(uint32_t *dst, int from, int to);
void kern_contour(uint32_t *dst, int from, int to);
void kern_emboss_grey(uint32_t *dst, int from, int to);
void kern_emboss_indexed(uint32_t *dst, int from, int to);

// Options of the filter modes (options panel): noise-removal method 0-4,
// spray option 0-1, contour option 0-2.
extern int kern_denoise_method, kern_spray_option, kern_contour_option;

// Colour helpers.
void kern_colour_lookup_init();
void kern_colour_lookup_free();
int kern_near_or_add_colour(int r, int g, int b, int tolerance);
int kern_nearest_grey(int level);
int kern_rgb_dist2(int i, int j);

// Helpers shared with the whole-image commands.
// 1 when the code (or the code without its marker bit) is a protected colour.
int kern_protected(uint32_t code);
// The marker bit of the current format (0 when no marker is in use).
uint32_t kern_marker_bit();
// Stochastic rounding of a non-negative real: whole part, plus 1 by chance of the fraction.
int kern_round_random(double v);
