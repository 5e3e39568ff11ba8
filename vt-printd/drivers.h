// Raster printer drivers: HP-RTL (with PJL and HP-GL/2 set-up), Encad RTL and HP-PCL5.
#pragma once
#include "vt-printd/driver.h"
#include "vt-printd/dither.h"

#include <cstdint>
#include <string>

int HPRTL_Driver(int command);
int ENRTL_Driver(int command);
int HPPCL5_Driver(int command);
int RTL_Print5000(int command);
int RTL_PrintGeneric(int command);

// Level table A of variable diffusion: (upper input level, noise bits) pairs.
extern const uint8_t rtl_level_table_a[22];

// The profile's dithering and quality options as the drivers read them (signed 16-bit).
int driver_option(int index);
// A dither state of a driver's dithering option; a missing fine matrix falls back to the
// 16 x 16 matrix so that the page still prints. Null for an unknown kind.
DitherState *driver_new_dither(int kind, int width, const uint8_t *levels);
// The end sequence of the RTL drivers.
extern const char rtl_end_sequence[];
