// Dithering: one 8-bit ink plane of a device row into one bit per pixel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum {
    DITHER_ORDERED = 0,   // 16 x 16 matrix ("Square matrix")
    DITHER_VARIABLE = 1,  // error diffusion with level-dependent weights and noise
    DITHER_FINE = 2,      // 256 x 256 matrix from "vt-printd.mtx"
    DITHER_FLOYD = 3,     // serpentine Floyd-Steinberg
    DITHER_MTX_SIZE = 131072,
};

struct DitherState {
    int kind = DITHER_ORDERED;
    int width = 0, height = 0;          // matrix size (16 or 256)
    std::vector<uint8_t> cells;         // matrix, row by row
    int row_width = 0;                  // diffusion: pixels per row
    // Two error rows of row_width + 10 cells used from the second cell, so index -1 exists.
    std::vector<int16_t> err16[2];      // Floyd-Steinberg
    std::vector<int8_t> err8[2];        // variable diffusion: sums wrap to 8 bits
    int current = 0;
    // Four states dithered side by side keep their errors in the first one's lane rows, the
    // four planes' cells of a pixel together (16 bits each; variable diffusion keeps its error
    // plus 128 in the low 8), indexed like err16 and err8 from `current`. `lanes_of` names the
    // four in lane order in that first state; `lanes_holder` the state keeping a state's errors.
    std::vector<int16_t> lanes[2];
    DitherState *lanes_of[4] = {};
    DitherState *lanes_holder = nullptr;
    uint8_t mask[256] = {};             // variable diffusion: noise mask per input level
    int16_t offset[256] = {};           // and -(mask / 2)
};

// The 16 x 16 ordered matrix, row by row.
extern const uint8_t dither_matrix16[256];
// Where dither_new_fine reads the fine matrix; empty: "vt-printd.mtx" beside the program.
extern std::string dither_fine_path;

DitherState *dither_new_matrix();
// Without a level table (null) Floyd-Steinberg; with one variable diffusion. A level table
// is pairs (upper input level, noise bits) ending with upper level 255. Null when the width
// is not positive or the table does not end at 255.
DitherState *dither_new_diffusion(int width, const uint8_t *levels);
// One row of the shared weight table of variable diffusion, in sixteenths.
void dither_set_weights(int v, int right, int below_left, int below, int below_right);
// Null when the matrix file cannot be read in full or memory is short.
DitherState *dither_new_fine();
// The same from a given file.
DitherState *dither_new_fine_from(const char *path);
// The fine matrix from the 131,072 bytes of a matrix file.
void dither_build_fine(const uint8_t *mtx, uint8_t cells[65536]);
void dither_free(DitherState *state);
// Dithers `width` samples taken every `stride` bytes from src into (width + 7) / 8 bytes,
// most significant bit first, a set bit a dot. Returns the OR of the bytes written.
uint8_t dither_row(DitherState *state, int y, const uint8_t *src, int width, int stride, uint8_t *out);
// The same for 1-4 planes of one row (src[p] and out[p] for plane p, any[p] its OR): the
// result is that of dither_row on each plane in turn.
void dither_planes(DitherState *const states[], int planes, int y, const uint8_t *const src[], int width, int stride,
                   uint8_t *const out[], uint8_t any[]);
// Rows y0 .. y0 + rows - 1 of 32-bit device pixels (`pitch` bytes a row), plane p from byte p
// of each pixel, with the planes spread over the processors (four diffusion planes are worked
// side by side on one where SSE2 is at hand). Plane p of row r goes to out + (r x planes + p)
// x plane_bytes and its OR to any[r x planes + p]. The result is that of dither_row on each
// row and plane in order.
void dither_band(DitherState *const states[], int planes, int y0, int rows, const uint8_t *px, size_t pitch, int width,
                 uint8_t *out, size_t plane_bytes, uint8_t *any);
// Threads dither_band uses at most; 0: one per processor.
extern int dither_threads;

// A driver's states, freed on every path.
struct DitherSet {
    DitherState *s[4] = {};
    ~DitherSet()
    {
        for (DitherState *&d : s) {
            dither_free(d);
            d = nullptr;
        }
    }
};
