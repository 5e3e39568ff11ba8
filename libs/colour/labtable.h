// Hull test and Lab-to-device tables of a gamut.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "libs/colour/gamut.h"

// Receives a whole percentage; returns 0 to cancel.
typedef std::function<int(int percent)> GamutProgress;

// 1 when Lab lies outside the gamut's hull (bounding box, then three slab tests).
int gamut_outside(const Gamut *gamut, const double lab[3]);

// A table built apart from the gamut, installed only when complete.
struct GamutLabTable {
    int32_t nL = 0, nA = 0, nB = 0;
    std::vector<GamutNode> entries;
};
// 1 built, -1 cancelled, 0 when memory cannot be had. The gamut is only read.
int gamut_make_lab_to_rgb(const Gamut *gamut, const GamutProgress &progress, GamutLabTable *out);
int gamut_make_lab_to_channels(const Gamut *gamut, const GamutProgress &progress, GamutLabTable *out);
// Takes the table into the gamut, sets the creation time to now, raises an RGB gamut to
// version 2 and derives the table's bounds, axes and index tables. 1, or 0 when the table
// cannot be indexed (the gamut is then unchanged).
int gamut_install_lab_table(Gamut *gamut, GamutLabTable *table);
