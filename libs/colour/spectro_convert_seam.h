// Stand-in for the colour conversions the instrument drivers need (spectrum to XYZ, XYZ
// to Lab and xyY) until the conversion module is part of this library; same signatures.
#pragma once

namespace convert_seam {
void color_spectrum_to_xyz(const float spectrum[16], float &X, float &Y, float &Z);
void color_xyz_to_lab(float X, float Y, float Z, float &L, float &a, float &b);
void color_xyz_to_xyy(float X, float Y, float Z, float &x, float &y, float &Y_out);
} // namespace convert_seam
