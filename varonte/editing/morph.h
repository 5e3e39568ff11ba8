// Whole-design commands over the neighbourhood window: thinning the areas of one
// colour to lines, matting the borders of a colour, and trapping (spreading colours
// or layer tones into their neighbours).
#pragma once
#include <cstdint>
#include <vector>

// ---- Thinning ------------------------------------------------------------------

enum {
    THIN_T = 128,
    THIN_B = 2,
    THIN_L = 32,
    THIN_R = 8,
    THIN_P = 16,
    THIN_UNTIL_STABLE = 10000,
};
// Mask bits: TL 256, T 128, TR 64, L 32, P 16, R 8, BL 4, B 2, BR 1.
extern const uint8_t *const morph_thin_table; // 512 entries: 1 deletable
// The table from the 8-connectivity rule: P set, C8 = 1, at least 2 neighbours.
void morph_thin_table_build(uint8_t *table);
// Thins palette index colour for the given passes (0: until stable); one undo step.
// The pixels changed, or -1 when the progress was cancelled.
int64_t morph_thin_run(int colour, int passes);
void morph_thin_command();
int morph_thin_dialog(int event);

// ---- Matte -----------------------------------------------------------------------

enum { MORPH_MAX_DISTANCE = 125 };
// Mattes target against the flagged colours within distance pixels; one undo step.
// 1 done, 0 nothing to do, -1 cancelled.
int morph_matte_run(int target, const std::vector<uint8_t> &flags, int distance);
void morph_matte_kernel(uint32_t *dst, int from, int to);
void morph_matte_command();
int morph_matte_dialog(int event);

// ---- Trapping --------------------------------------------------------------------

enum { TRAP_MAX = 48, TRAP_MAX_WIDTH = 125 };
struct TrapCell {
    int32_t code;
    int32_t width;
};
struct TrapMatrix {
    TrapCell cell[TRAP_MAX][TRAP_MAX]; // row: spreading colour or layer, column: receiving
};
static_assert(sizeof(TrapMatrix) == 18432, "the trap matrix is 48 x 48 cells of two 32-bit integers");

struct TrapSettings {
    int default_width = 1;
    int circular = 1;
    int amount = 4; // 0-4: 0 % .. 100 %
    int knockout = 0;
    int unit = 1;
};
extern TrapMatrix trap_matrix;
extern TrapSettings trap_settings;

// Every cell to {its row, 0}.
void trap_matrix_reset();
// Row flags (OR of each row's widths) into flags (may be null); the largest width.
int trap_row_flags(int n, int *flags);
// Distance table (256 x 256): rounded Euclidean or square.
void trap_distance_table(int circular, uint16_t *table);
// 2r + 1 half-widths, one per window row offset.
void trap_half_widths(int circular, int r, int *out);
// Runs the matrix over the design (n colours or layers); 1 when cancelled, -1 refused, 0 done.
int morph_trap_run(int n);
int morph_trap_command();
int morph_trap_dialog(int event);
