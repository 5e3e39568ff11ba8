// Colour model conversions.
#include "libs/colour/convert.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Converts single colours between models with plain arithmetic, each call taking its inputs by
// value and writing its results through references. XYZ is the hub for measured colour: a spectrum
// is weighted into XYZ, which goes on to Lab and from there to LCh. HLS and HSV share a clamp and
// a hue helper and deal with greys before any division by the component range. The one shared
// state is the black start preset, held in atomics, which the RGB to CMYK conversion reads when
// its caller passes none.
const float WHITE_X = 94.81f, WHITE_Y = 100.0f, WHITE_Z = 107.33f;
const float RAD_TO_DEG = 57.29578f;

float lab_f(float t)
{
    // The straight line replaces the cube root near zero and meets it at the limit, where both
    // give about 0.2069. At t = 0 it yields 16/116, so black comes out as L = 0.
    return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116.0f;
}

// Set once by a program at start (the print daemon has its own); read by every conversion.
std::atomic<int> black_c{CMYK_BLACK_START_DEFAULT.c}, black_m{CMYK_BLACK_START_DEFAULT.m},
    black_y{CMYK_BLACK_START_DEFAULT.y}, black_k{CMYK_BLACK_START_DEFAULT.k},
    black_threshold{CMYK_BLACK_START_DEFAULT.threshold};

// HLS and HSV are defined over 0..1; NaN counts as 0.
float unit(float v)
{
    // Written as v > 0 so that NaN fails the test and falls to 0.
    return v > 0.0f ? std::min(v, 1.0f) : 0.0f;
}

// Hue in sixths of a turn from the components and their range.
float hue_sixths(float R, float G, float B, float max, float min)
{
    // Needs max > min, or the divisions below are by zero; callers return early for greys. The
    // result can be negative when red is largest: magenta (1, 0, 1) gives -1, which callers turn
    // from -60 into 300 degrees.
    float d = max - min;
    float r = (max - R) / d, g = (max - G) / d, b = (max - B) / d;
    if (R == max)
        return b - g;
    if (G == max)
        return 2.0f + r - b;
    return 4.0f + g - r;
}

// Rows are X, Y and Z. A flat 100 percent spectrum sums to about (94.8, 100, 107.4), close to the
// white that Lab is taken against.
const float SPECTRUM_WEIGHTS[3][COLOR_SPECTRUM_BANDS] = {
    {0.00251f, 0.03232f, 0.06679f, 0.06096f, 0.01721f, 0.00059f, 0.02184f, 0.0681f,
     0.12165f, 0.16467f, 0.17233f, 0.12894f, 0.06226f, 0.02111f, 0.00573f, 0.0012f},
    {0.00023f, 0.0033f, 0.01106f, 0.0262f, 0.04938f, 0.08668f, 0.13846f, 0.17355f,
     0.17157f, 0.14148f, 0.10105f, 0.0602f, 0.02587f, 0.00827f, 0.00222f, 0.00047f},
    {0.0109f, 0.15383f, 0.34376f, 0.35355f, 0.15897f, 0.03997f, 0.01046f, 0.00237f,
     0.00002f, -0.00002f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
};

} // namespace

void color_xyz_to_lab(float X, float Y, float Z, float &L, float &a, float &b)
{
    float fx = lab_f(X / WHITE_X), fy = lab_f(Y / WHITE_Y), fz = lab_f(Z / WHITE_Z);
    L = 116.0f * fy - 16.0f;
    a = 500.0f * (fx - fy);
    b = 200.0f * (fy - fz);
}

void color_lab_to_lch(float L, float a, float b, float &L_out, float &C, float &h)
{
    C = std::sqrt(a * a + b * b);
    // Keeps atan2 off a zero a, so a neutral colour gets hue 0 even when a is negative zero. C is
    // already computed and keeps its exact value.
    if (a == 0.0f)
        a = 0.0001f;
    h = std::atan2(b, a) * RAD_TO_DEG;
    if (h < 0.0f)
        h += 360.0f;
    L_out = L;
}

void color_lch_to_lab(float L, float C, float h, float &L_out, float &a, float &b)
{
    a = C * std::cos(h / RAD_TO_DEG);
    b = C * std::sin(h / RAD_TO_DEG);
    L_out = L;
}

void color_xyz_to_xyy(float X, float Y, float Z, float &x, float &y, float &Y_out)
{
    float sum = X + Y + Z;
    if (sum == 0.0f) {
        // Black has no chromaticity of its own; plot it at the white.
        float w = WHITE_X + WHITE_Y + WHITE_Z;
        x = WHITE_X / w;
        y = WHITE_Y / w;
    } else {
        x = X / sum;
        y = Y / sum;
    }
    Y_out = Y;
}

void color_cmyk_black_start_set(const CmykBlackStart *black)
{
    const CmykBlackStart &b = black ? *black : CMYK_BLACK_START_DEFAULT;
    black_c = b.c;
    black_m = b.m;
    black_y = b.y;
    black_k = b.k;
    black_threshold = b.threshold;
}

CmykBlackStart color_cmyk_black_start()
{
    return {black_c.load(), black_m.load(), black_y.load(), black_k.load(), black_threshold.load()};
}

void color_rgb_to_cmyk(int R, int G, int B, int &C, int &M, int &Y, int &K, const int16_t *table,
                       const CmykBlackStart *black)
{
    CmykBlackStart bs = black ? *black : color_cmyk_black_start();
    R = std::clamp(R, 0, 255);
    G = std::clamp(G, 0, 255);
    B = std::clamp(B, 0, 255);
    int max = std::max({R, G, B});
    // Must return before the divisions by max below.
    if (max == 0) {
        C = bs.c;
        M = bs.m;
        Y = bs.y;
        K = bs.k;
        return;
    }
    // The colour at full strength; its darkness goes into K.
    int r = R * 255 / max, g = G * 255 / max, b = B * 255 / max;
    // The clamps and the scaling by max keep these indices within 0..255. Without a table, (100,
    // 50, 0) scales to (255, 127, 0) and gives CMYK (0, 128, 255, 155).
    if (table) {
        C = 255 - table[r];
        M = 255 - table[g];
        Y = 255 - table[b];
        K = 255 - table[max];
    } else {
        C = 255 - r;
        M = 255 - g;
        Y = 255 - b;
        K = 255 - max;
    }
    // Fades C, M and Y linearly into the preset, so near-blacks don't jump to it; K stays as
    // computed. With the default, (1, 1, 1) has x = 0.25 and C = 0.75 * 160 = 120. A threshold of
    // 0 or less never gets here, as max is at least 1.
    if (max < bs.threshold) {
        double x = double(max) / bs.threshold;
        C = int(x * C + (1.0 - x) * bs.c);
        M = int(x * M + (1.0 - x) * bs.m);
        Y = int(x * Y + (1.0 - x) * bs.y);
    }
}

// Integer division truncates, so a round trip can lose a step: (0, 128, 255, 155) gives (100, 49,
// 0), not (100, 50, 0).
void color_cmyk_to_rgb(int C, int M, int Y, int K, int &R, int &G, int &B)
{
    R = (255 - C) * (255 - K) / 255;
    G = (255 - M) * (255 - K) / 255;
    B = (255 - Y) * (255 - K) / 255;
}

float color_hsl_channel(float m1, float m2, float hue)
{
    // One wrap is enough for hues within a turn of the range; color_hsl_to_rgb passes -120 to 480
    // when H is 0..1.
    if (hue > 360.0f)
        hue -= 360.0f;
    else if (hue < 0.0f)
        hue += 360.0f;
    if (hue < 60.0f)
        return m1 + (m2 - m1) * hue / 60.0f;
    if (hue < 180.0f)
        return m2;
    if (hue < 240.0f)
        return m1 + (m2 - m1) * (240.0f - hue) / 60.0f;
    return m1;
}

void color_hsl_to_rgb(float H, float L, float S, float &R, float &G, float &B)
{
    if (S == 0.0f) {
        R = G = B = L;
        return;
    }
    // m2 and m1 are the highest and lowest channel values, with L as their mean. Pure red (H 0, L
    // 0.5, S 1) gives 1 and 0.
    float m2 = L <= 0.5f ? L * (1.0f + S) : L + S - L * S;
    float m1 = 2.0f * L - m2;
    float hue = H * 360.0f;
    R = color_hsl_channel(m1, m2, hue + 120.0f);
    G = color_hsl_channel(m1, m2, hue);
    B = color_hsl_channel(m1, m2, hue - 120.0f);
}

void color_rgb_to_hsl(float R, float G, float B, float &H, float &L, float &S)
{
    R = unit(R);
    G = unit(G);
    B = unit(B);
    float max = std::max({R, G, B}), min = std::min({R, G, B});
    L = (max + min) / 2.0f;
    if (max == min) {
        S = 0.0f;
        H = 0.0f;
        return;
    }
    // Neither divisor can be zero here, because max and min differ.
    S = L <= 0.5f ? (max - min) / (max + min) : (max - min) / (2.0f - max - min);
    float hue = hue_sixths(R, G, B, max, min) * 60.0f;
    if (hue < 0.0f)
        hue += 360.0f;
    H = hue / 360.0f;
}

void color_hsv_to_rgb(float H, float S, float V, float &R, float &G, float &B)
{
    if (S == 0.0f) {
        R = G = B = V;
        return;
    }
    // Typed or rounded hues outside one turn wrap onto it, so all three outputs are always set.
    float hue = std::isfinite(H) ? std::fmod(H * 360.0f, 360.0f) : 0.0f;
    if (hue < 0.0f)
        hue += 360.0f;
    // Adding 360 to a tiny negative hue can round to exactly 360, which belongs to sector 0.
    if (hue >= 360.0f)
        hue = 0.0f;
    float e = hue / 60.0f;
    int i = std::clamp(int(std::floor(e)), 0, 5);
    float f = e - float(i);
    float p = V * (1.0f - S), q = V * (1.0f - S * f), t = V * (1.0f - S * (1.0f - f));
    switch (i) {
    case 0: R = V; G = t; B = p; break;
    case 1: R = q; G = V; B = p; break;
    case 2: R = p; G = V; B = t; break;
    case 3: R = p; G = q; B = V; break;
    case 4: R = t; G = p; B = V; break;
    default: R = V; G = p; B = q; break;
    }
}

uint8_t color_channel_byte(float v)
{
    // NaN also lands here, before the cast to a byte.
    if (!(v > 0.0f))
        return 0;
    return v >= 255.0f ? 255 : uint8_t(v + 0.5f);
}

void color_rgb_to_hsv(float R, float G, float B, float &H, float &S, float &V)
{
    R = unit(R);
    G = unit(G);
    B = unit(B);
    float max = std::max({R, G, B}), min = std::min({R, G, B});
    V = max;
    S = max > 0.0f ? (max - min) / max : 0.0f;
    // Covers black as well, and keeps hue_sixths from dividing by zero.
    if (S == 0.0f) {
        H = -1.0f / 360.0f;
        return;
    }
    float hue = hue_sixths(R, G, B, max, min) * 60.0f;
    if (hue < 0.0f)
        hue += 360.0f;
    H = hue / 360.0f;
}

void color_spectrum_to_xyz(const float spectrum[COLOR_SPECTRUM_BANDS], float &X, float &Y, float &Z)
{
    float s[3] = {0.0f, 0.0f, 0.0f};
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < COLOR_SPECTRUM_BANDS; i++)
            s[c] += spectrum[i] * SPECTRUM_WEIGHTS[c][i];
    X = s[0];
    Y = s[1];
    Z = s[2];
}

void color_spectrum_to_lab(const float spectrum[COLOR_SPECTRUM_BANDS], float &L, float &a, float &b)
{
    float X, Y, Z;
    color_spectrum_to_xyz(spectrum, X, Y, Z);
    color_xyz_to_lab(X, Y, Z, L, a, b);
}
