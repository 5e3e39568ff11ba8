// Display palette calls made by the store.
#pragma once
#include <cstdint>
void lut_update(uint32_t flags);
void lut_build_marker_half();
