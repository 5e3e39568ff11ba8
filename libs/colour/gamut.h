// Gamut model: a measured grid of device values with their Lab colours, interpolated
// forwards (device to Lab) and inverted by Newton iteration; out-of-gamut colours are
// replaced by a point on the hull, by ray tracing or by the nearest-hull search.
// Gamut files (three text versions) and the measuring-chart samples live here too.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// One grid node, also the entry type of the Lab-to-device table. An in-memory record only.
struct GamutNode {
    int32_t R, G, B;     // device values 0..255 (versions 1 and 2)
    double L, a, b;
    uint8_t channel[3];  // channel numbers of the outer, middle and inner axis (version 3)
    uint8_t spare;
    uint8_t value[12];   // channel k's value in byte k (version 3)
};
static_assert(sizeof(GamutNode) == 56, "GamutNode keeps its 56-byte layout");

enum { GAMUT_MAX_CHANNELS = 12, GAMUT_MAX_SIDE = 256, GAMUT_MAX_LAB_SIDE = 256 };

struct Gamut {
    int32_t version = 0;  // 0 for the '!' format; every test treats below 2 as version 1
    int64_t created = 0;
    char description[200] = {};
    int32_t n = 0, n2 = 0, n3 = 0;
    int32_t channels = 1;
    int32_t node_count = 0;
    std::vector<GamutNode> nodes;
    std::vector<GamutNode> lab_table;  // nL * nA * nB entries, empty when absent
    double lab_min[3] = {1.7e300, 1.7e300, 1.7e300};
    double lab_max[3] = {-1.7e300, -1.7e300, -1.7e300};
    std::vector<double> axis;  // n positions i / (n - 1)
    int32_t cell_index[256] = {};
    uint8_t ray_tracing = 0;
    uint8_t hull_check = 1;
    int32_t nL = 0, nA = 0, nB = 0;
    int32_t L_low = 0, L_high = 0, a_low = 0, a_high = 0, b_low = 0, b_high = 0;
    std::vector<double> L_axis, a_axis, b_axis;
    int32_t L_index[256] = {}, a_index[256] = {}, b_index[256] = {};
};

// Diagnostics printed on standard output: 1 abort texts, 2 entry lines, 3 every step.
extern std::atomic<int> gamut_log_level;

// Lifecycle
Gamut *gamut_load(const char *path);
Gamut *gamut_load_stream(FILE *f);
void gamut_free(Gamut *gamut);
// Derives the Lab bounds, the axis positions and the cell index from the nodes, and for
// version 2 and above the Lab-table bounds, axes and index tables. 0 when the grid or the
// table cannot be indexed (fewer than 2 samples on an axis, a table span above 255,
// node count not matching n and channels).
int gamut_derive(Gamut *gamut);

// Interpolation and inversion. RGB in 0..1, Lab as L, a, b.
void gamut_rgb_to_lab(const Gamut *gamut, const double rgb[3], double lab[3]);
// Version 3: query->channel holds the outer, middle and inner channel numbers,
// query->value the channel values. 0 (and Lab 0) when the query names no block.
int gamut_rgb_to_lab_idx(const Gamut *gamut, const GamutNode *query, double lab[3]);
// 0..255 doubles by the Lab table; lab is clamped in place. 0 when there is no table.
int gamut_lab_to_rgb_table(const Gamut *gamut, double lab[3], double rgb[3]);
void gamut_jacobian(const double lab[3], const double rgb[3], const Gamut *gamut, double J[3][3]);
int gamut_newton(const Gamut *gamut, int iR, int iG, int iB, const double target[3], double tolerance,
                 double rgb[3]);
int gamut_nearest_node(const Gamut *gamut, const double lab[3], int *iR, int *iG, int *iB, double *d2);
// 1 with rgb; 0 outside the Lab bounding box; -1 when the Newton iteration fails.
int gamut_invert(double tolerance, const double lab[3], const Gamut *gamut, double rgb[3]);
// 1 with the point reached, its RGB and the distance walked; 0 when the target does not invert.
int gamut_trace(const Gamut *gamut, const double colour[3], const double target[3], double tolerance,
                double lab_out[3], double rgb_out[3], double *distance);

struct GamutHit {
    int hit;
    double foot[3];
    double rgb[3];
    double distance;
};
void check_line_dist(const double p0[3], const double rgb0[3], const double p1[3], const double rgb1[3],
                     const double q[3], GamutHit *out);
void check_plane_dist(const double p1[3], const double rgb1[3], const double p2[3], const double rgb2[3],
                      const double p3[3], const double rgb3[3], const double q[3], GamutHit *out);
void gamut_grid_min(const Gamut *gamut, const double lab[3], int *iR, int *iG, int *iB);
void gamut_min_dist(const Gamut *gamut, const double lab[3], double lab_out[3], double rgb_out[3],
                    double *distance);
void gamut_vec_normalize(double v[3]);

// Gamut files
int gamut_read_file(Gamut *gamut, const char *path);
int gamut_read_stream(Gamut *gamut, FILE *f);
// Writes a gamut in one format (1, 2 or 3) through a temporary file renamed into place.
// 0 when the gamut lacks what the format needs or the file cannot be written.
int gamut_save(const Gamut *gamut, const char *path, int format);

// One patch of a measuring chart; arrays of them are stored raw, little-endian.
struct ChartSample {
    float L, a, b;
    uint8_t R, G, B;
    uint8_t channel[3];  // outer (always 0), middle and inner channel numbers of the block
    uint8_t value[10];   // channel k at offset 18 + k
};
static_assert(sizeof(ChartSample) == 28, "ChartSample is a 28-byte stored record");
void chart_sample_write(const ChartSample *in, uint8_t out[28]);
void chart_sample_read(const uint8_t in[28], ChartSample *out);
// Fills the device side of a chart: n^3 samples (channels 0) or n^3 * (channels - 1).
// Returns the number of samples filled; 0 for n < 2 or a channel count outside 0, 2..10.
int gamut_chart_samples(int n, int channels, ChartSample *samples);
