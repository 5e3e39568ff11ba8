// Palette statistics, reduction and correction: pixel counts and coverage per colour or
// layer, reduction by pixel count, the quantiser's reduction with a preview, and colour
// correction of the palette through curve slots and three sliders.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The histogram of palette indices over all segments, with 64-bit counts.
uint64_t *doc_index_histogram64(uint64_t *counts);

// One row of the statistics: a palette colour or a layer 1..n-1.
struct StatEntry {
    uint32_t colour;  // 0x00RRGGBB
    uint32_t number;  // palette index, or layer index
    uint64_t count;   // pixels; for a layer the pixels of every colour in which it is inked
    float coverage;   // percent
};

enum { STATS_BY_NUMBER = 0, STATS_BY_COVERAGE = 1 };

extern std::vector<StatEntry> pal_stats;
extern int pal_stats_key;        // STATS_BY_NUMBER or STATS_BY_COVERAGE
extern int pal_stats_descending;

// Fills and sorts the list (colours, or the layers of a layered design).
void pal_stats_compute();
void pal_stats_sort();
// Lightness of a bitmap or grey design: sum of count * G / (w * h * 255) * 100.
double pal_lightness();
// "%lu", "%lu K" or "%lu M" of a pixel count.
void pal_format_count(uint64_t count, char *out, size_t size);
// A typed pixel count: "5%" of the image area, "2k", "1.5M", or a whole number (a
// leading '-' gives a negative count); 0 for anything else.
int64_t pal_parse_pixel_count(const char *text);
// Replaces the least used colours by the nearest of the rest (see the statistics
// window); with apply the palette changes and is compacted, else only the display. The
// number of colours replaced.
int pal_reduce_to(const char *text, int apply);

// The quantiser's reduction: n limited to 32..colour count.
int pal_reduce_limit(int n);
// Display colours of the quantised palette of n colours (counts: null computes them);
// the colours produced.
int pal_quantise_preview(const uint64_t *counts, int n);

// Colour correction: 13 curve slots (a set flag, then 256 values), the slider table T of
// u, v, w (-10..10), and the corrected colour of one palette entry.
enum { CORRECT_SLOTS = 13 };
struct CorrectionState {
    uint8_t slots[CORRECT_SLOTS][257];
    uint8_t table[256]; // T
};
void pal_correction_table(int u, int v, int w, uint8_t *table);
uint32_t pal_correct_colour(const CorrectionState &s, uint8_t r, uint8_t g, uint8_t b, const float *hsv);

// Command 83 (request 3), command 87 and command 91.
void pal_stats_window(int request);
void pal_reduce_dialog();
void pal_color_correct_dialog();
