/*
 * Turns a 16-band percent reading into XYZ by weighted sums, and XYZ into Lab or xyY, keeping no
 * state and using one white: 94.81, 100, 107.33.
 */
#include "libs/colour/spectro_convert_seam.h"

#include <cmath>

namespace convert_seam {

namespace {
// Weights of the 16 bands for X, Y and Z (D65, 10-degree observer).
const float WX[16] = {0.00251f, 0.03232f, 0.06679f, 0.06096f, 0.01721f, 0.00059f, 0.02184f, 0.0681f,
                      0.12165f, 0.16467f, 0.17233f, 0.12894f, 0.06226f, 0.02111f, 0.00573f, 0.0012f};
// Sums to about 1, so 100 percent in every band gives Y near 100.
const float WY[16] = {0.00023f, 0.0033f, 0.01106f, 0.0262f, 0.04938f, 0.08668f, 0.13846f, 0.17355f,
                      0.17157f, 0.14148f, 0.10105f, 0.0602f, 0.02587f, 0.00827f, 0.00222f, 0.00047f};
const float WZ[16] = {0.0109f, 0.15383f, 0.34376f, 0.35355f, 0.15897f, 0.03997f, 0.01046f, 0.00237f,
                      0.00002f, -0.00002f, 0, 0, 0, 0, 0, 0};
} // namespace

void color_spectrum_to_xyz(const float spectrum[16], float &X, float &Y, float &Z)
{
    X = Y = Z = 0;
    for (int i = 0; i < 16; i++) {
        X += spectrum[i] * WX[i];
        Y += spectrum[i] * WY[i];
        Z += spectrum[i] * WZ[i];
    }
}

void color_xyz_to_lab(float X, float Y, float Z, float &L, float &a, float &b)
{
    // The straight part near zero brings black out right: t = 0 gives 16/116, hence L = 0.
    auto f = [](float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116.0f; };
    float fx = f(X / 94.81f), fy = f(Y / 100.0f), fz = f(Z / 107.33f);
    L = 116 * fy - 16;
    a = 500 * (fx - fy);
    b = 200 * (fy - fz);
}

void color_xyz_to_xyy(float X, float Y, float Z, float &x, float &y, float &Y_out)
{
    Y_out = Y;
    float sum = X + Y + Z;
    // A zero sum, as for black, cannot be divided by, so the white's chromaticity stands in, about
    // 0.314 and 0.331; Y_out keeps the Y passed in.
    if (sum == 0) {
        sum = 94.81f + 100.0f + 107.33f;
        X = 94.81f, Y = 100.0f;
    }
    x = X / sum;
    y = Y / sum;
}

} // namespace convert_seam
