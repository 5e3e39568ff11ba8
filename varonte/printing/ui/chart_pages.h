// Page callbacks of the colour chart (kind 1), the atlas pages (kind 2) and the calibration
// pages "Manual" (3), "SpectroScan" (4) and "Stripes" (5).
#pragma once
#include "varonte/printing/page_render.h"

#include <cstdint>

int prt_page_colour_chart(int phase, ChartParams *params, int *width, int *height);
int prt_page_atlas(int phase, ChartParams *params, int *width, int *height);
int prt_page_calibration(int phase, ChartParams *params, int *width, int *height);
// Installs the callbacks of kinds 1-5.
void prt_chart_pages_install();

// The name of a calibration kind in texts: "Manual", "SpectroScan", "Stripes" ("" otherwise).
const char *prt_calibration_name(int kind);
