// Display tables of the colourways: one 0xRRGGBB per palette index, built from
// a colourway's entries for designs without layers or by mixing the layers.
#pragma once
#include <cstdint>
#include <vector>

enum { CW_MIX_JOB = 250000 }; // combinations per worker job

extern std::vector<std::vector<uint32_t>> cw_tables; // per colourway, while the editor is open
extern int cw_isolate;

// Builds colourway's table into table (colour count entries), or into its own table when null.
void cw_build_rgb_table(int colourway, uint32_t *table);
void cw_mix_job(int first, int end, int, int, int);
