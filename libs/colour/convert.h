// Colour model conversions: XYZ, Lab, LCh, xyY, HLS, HSV, CMYK and 16-band spectra.
// Stateless; inputs by value, outputs through references.
#pragma once
#include <cstdint>

// XYZ on the scale where white has Y = 100; Lab against the white (94.81, 100, 107.33).
void color_xyz_to_lab(float X, float Y, float Z, float &L, float &a, float &b);
void color_lab_to_lch(float L, float a, float b, float &L_out, float &C, float &h);
void color_lch_to_lab(float L, float C, float h, float &L_out, float &a, float &b);
// A zero sum (black) gives the white's chromaticity.
void color_xyz_to_xyy(float X, float Y, float Z, float &x, float &y, float &Y_out);

// Black generation of the RGB to CMYK conversion: the preset that a colour is drawn
// towards while its largest component is below `threshold`.
struct CmykBlackStart {
    int c, m, y, k;
    int threshold;
};
inline constexpr CmykBlackStart CMYK_BLACK_START_DEFAULT = {160, 160, 0, 255, 4};

// Process-wide black generation used when a call passes none; null restores the default.
void color_cmyk_black_start_set(const CmykBlackStart *black);
CmykBlackStart color_cmyk_black_start();

// RGB 0..255 to CMYK 0..255; `table` is an optional 256-entry tone table.
void color_rgb_to_cmyk(int R, int G, int B, int &C, int &M, int &Y, int &K,
                       const int16_t *table = nullptr, const CmykBlackStart *black = nullptr);
void color_cmyk_to_rgb(int C, int M, int Y, int K, int &R, int &G, int &B);

// HLS and HSV over RGB 0..1 with the hue 0..1 for a full turn.
float color_hsl_channel(float m1, float m2, float hue_degrees);
void color_hsl_to_rgb(float H, float L, float S, float &R, float &G, float &B);
void color_rgb_to_hsl(float R, float G, float B, float &H, float &L, float &S);
void color_hsv_to_rgb(float H, float S, float V, float &R, float &G, float &B);
// A grey has no hue: H = -1/360.
void color_rgb_to_hsv(float R, float G, float B, float &H, float &S, float &V);
// A channel on the 0..255 scale as the nearest byte, clamped.
uint8_t color_channel_byte(float v);

enum { COLOR_SPECTRUM_BANDS = 16 };
// Reflectances in percent for 16 bands of rising wavelength.
void color_spectrum_to_xyz(const float spectrum[COLOR_SPECTRUM_BANDS], float &X, float &Y, float &Z);
void color_spectrum_to_lab(const float spectrum[COLOR_SPECTRUM_BANDS], float &L, float &a, float &b);
