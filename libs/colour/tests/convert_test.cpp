// Colour model conversions against known values and round trips.
#include "libs/colour/convert.h"

#include <cmath>
#include <gtest/gtest.h>
#include <utility>

// Checks the colour conversions one model pair at a time, from tables of known results and by
// converting there and back. Edge inputs get their own checks: black, grey, hues beyond a full
// turn, values out of range and NaN. The black start used by the CMYK conversion is state shared
// between calls, so the test that replaces it also puts it back.
TEST(ColorConvert, XyzToLab)
{
    struct Case { const char *name; float X, Y, Z, L, a, b; };
    // The last row is the white point scaled by 0.0088 (94.81 * 0.0088 = 0.8343), so all three
    // ratios are equal and a and b come out 0; L is about 7.95.
    const Case cases[] = {
        {"white", 94.81f, 100.0f, 107.33f, 100.0f, 0.0f, 0.0f},
        {"black by the linear branch", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {"sRGB red", 41.24f, 21.26f, 1.93f, 53.233f, 80.424f, 66.970f},
        {"sRGB green", 35.76f, 71.52f, 11.92f, 87.737f, -85.884f, 82.722f},
        {"sRGB blue", 18.05f, 7.22f, 95.05f, 32.303f, 79.436f, -108.781f},
        // Y / 100 just below the knee: 7.787 * 0.0088 + 16/116 = 0.20646
        {"below the knee", 0.8343f, 0.88f, 0.9445f, 116.0f * 0.20646f - 16.0f, 0.0f, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        float L, a, b;
        color_xyz_to_lab(c.X, c.Y, c.Z, L, a, b);
        EXPECT_NEAR(L, c.L, 0.01);
        EXPECT_NEAR(a, c.a, 0.02);
        EXPECT_NEAR(b, c.b, 0.02);
    }
}

TEST(ColorConvert, LabLchAndXyy)
{
    float L, C, h;
    color_lab_to_lch(50, 0, 10, L, C, h);
    EXPECT_EQ(L, 50);
    EXPECT_NEAR(C, 10, 1e-5);
    EXPECT_NEAR(h, 90, 0.001);
    color_lab_to_lch(50, 0, 0, L, C, h);
    EXPECT_EQ(h, 0);
    color_lab_to_lch(50, 10, -10, L, C, h);
    EXPECT_NEAR(h, 315, 0.001);
    for (float hue : {0.0f, 45.0f, 135.0f, 200.0f, 359.0f}) {
        float l2, a, b, l3, c2, h2;
        color_lch_to_lab(60, 30, hue, l2, a, b);
        color_lab_to_lch(l2, a, b, l3, c2, h2);
        EXPECT_NEAR(c2, 30, 1e-3);
        EXPECT_NEAR(std::fmod(h2 - hue + 360.0f, 360.0f), 0, 1e-2) << hue;
    }

    float x, y, Y;
    color_xyz_to_xyy(20, 30, 50, x, y, Y);
    EXPECT_FLOAT_EQ(x, 0.2f);
    EXPECT_FLOAT_EQ(y, 0.3f);
    EXPECT_EQ(Y, 30);
    // A zero sum cannot be divided by; x and y fall back to those of the white point, 94.81 /
    // (94.81 + 100 + 107.33) = 0.3138, while Y stays 0.
    color_xyz_to_xyy(0, 0, 0, x, y, Y);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
    EXPECT_NEAR(x, 94.81 / 302.14, 1e-4);
    EXPECT_EQ(Y, 0);
}

TEST(ColorConvert, RgbToCmyk)
{
    struct Case { int R, G, B, C, M, Y, K; };
    // K is 255 minus the largest channel. Below 4 the inks blend toward (160, 160, 0): for (1, 0,
    // 0) the preset weighs 3/4 and the plain inks 1/4, so M = 120 + 63 = 183 and Y = 0 + 63. For
    // (100, 50, 25), M = 255 - 127 = 128, the ratio being truncated before the subtraction.
    const Case cases[] = {
        {0, 0, 0, 160, 160, 0, 255},  {2, 2, 2, 80, 80, 0, 253},     {1, 0, 0, 120, 183, 63, 254},
        {3, 3, 3, 40, 40, 0, 252},    {4, 4, 4, 0, 0, 0, 251},       {255, 0, 0, 0, 255, 255, 0},
        {128, 0, 0, 0, 255, 255, 127}, {255, 255, 255, 0, 0, 0, 0},   {100, 50, 25, 0, 128, 192, 155},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.R << "," << c.G << "," << c.B);
        int C, M, Y, K;
        color_rgb_to_cmyk(c.R, c.G, c.B, C, M, Y, K);
        EXPECT_EQ(C, c.C);
        EXPECT_EQ(M, c.M);
        EXPECT_EQ(Y, c.Y);
        EXPECT_EQ(K, c.K);
    }

    // A tone table shapes every channel, K included.
    int16_t table[256];
    for (int i = 0; i < 256; i++)
        table[i] = int16_t(i / 2);
    int C, M, Y, K;
    // C looks up the full ratio, table[255] = 127, and K the largest channel, table[128] = 64.
    color_rgb_to_cmyk(128, 0, 0, C, M, Y, K, table);
    EXPECT_EQ(C, 255 - 127);
    EXPECT_EQ(M, 255);
    EXPECT_EQ(K, 255 - 64);

    // The print daemon's own black start: preset (160, 160, 160, 255), threshold 10.
    const CmykBlackStart daemon = {160, 160, 160, 255, 10};
    // Halfway to the threshold of 10, half the preset remains: 160 * 5 / 10 = 80.
    color_rgb_to_cmyk(5, 5, 5, C, M, Y, K, nullptr, &daemon);
    EXPECT_EQ(C, 80);
    EXPECT_EQ(Y, 80);
    EXPECT_EQ(K, 250);
    color_cmyk_black_start_set(&daemon);
    color_rgb_to_cmyk(0, 0, 0, C, M, Y, K);
    EXPECT_EQ(Y, 160);
    // Null brings the built-in start back; left in place, the daemon's start would change the
    // results of later calls.
    color_cmyk_black_start_set(nullptr);
    color_rgb_to_cmyk(0, 0, 0, C, M, Y, K);
    EXPECT_EQ(Y, 0);
}

TEST(ColorConvert, CmykToRgb)
{
    int R, G, B;
    color_cmyk_to_rgb(0, 0, 0, 0, R, G, B);
    EXPECT_EQ(R + G + B, 3 * 255);
    color_cmyk_to_rgb(10, 100, 200, 255, R, G, B);
    EXPECT_EQ(R + G + B, 0);
    // K 127 leaves 255 - 127 = 128; G is 128 * 127 / 255 = 63.75, truncated to 63.
    color_cmyk_to_rgb(0, 128, 255, 127, R, G, B);
    EXPECT_EQ(R, 128);
    EXPECT_EQ(G, 63);
    EXPECT_EQ(B, 0);
}

TEST(ColorConvert, HlsAndHsv)
{
    struct Case { float R, G, B, hls_h, hls_l, hls_s, hsv_h, hsv_s, hsv_v; };
    // Grey has no hue: HSL gives 0 and HSV -1/360, and both must still convert back to grey. The
    // last row has maximum 0.6 and minimum 0.2, so its saturation is 0.4 / 0.8 in HSL but 0.4 /
    // 0.6 in HSV, and its hue is (4 - 0.5) / 6 = 0.58333.
    const Case cases[] = {
        {0.5f, 0.5f, 0.5f, 0.0f, 0.5f, 0.0f, -1.0f / 360.0f, 0.0f, 0.5f},
        {1, 0, 0, 0.0f, 0.5f, 1.0f, 0.0f, 1.0f, 1.0f},
        {1, 1, 0, 1.0f / 6, 0.5f, 1.0f, 1.0f / 6, 1.0f, 1.0f},
        {0, 1, 0, 2.0f / 6, 0.5f, 1.0f, 2.0f / 6, 1.0f, 1.0f},
        {0, 1, 1, 3.0f / 6, 0.5f, 1.0f, 3.0f / 6, 1.0f, 1.0f},
        {0, 0, 1, 4.0f / 6, 0.5f, 1.0f, 4.0f / 6, 1.0f, 1.0f},
        {1, 0, 1, 5.0f / 6, 0.5f, 1.0f, 5.0f / 6, 1.0f, 1.0f},
        {0.2f, 0.4f, 0.6f, 0.58333f, 0.4f, 0.5f, 0.58333f, 0.66667f, 0.6f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.R << "," << c.G << "," << c.B);
        float h, l, s, v, r, g, b;
        color_rgb_to_hsl(c.R, c.G, c.B, h, l, s);
        EXPECT_NEAR(h, c.hls_h, 1e-4);
        EXPECT_NEAR(l, c.hls_l, 1e-4);
        EXPECT_NEAR(s, c.hls_s, 1e-4);
        color_hsl_to_rgb(h, l, s, r, g, b);
        EXPECT_NEAR(r, c.R, 1e-4);
        EXPECT_NEAR(g, c.G, 1e-4);
        EXPECT_NEAR(b, c.B, 1e-4);

        color_rgb_to_hsv(c.R, c.G, c.B, h, s, v);
        EXPECT_NEAR(h, c.hsv_h, 1e-4);
        EXPECT_NEAR(s, c.hsv_s, 1e-4);
        EXPECT_NEAR(v, c.hsv_v, 1e-4);
        color_hsv_to_rgb(h, s, v, r, g, b);
        EXPECT_NEAR(r, c.R, 1e-4);
        EXPECT_NEAR(g, c.G, 1e-4);
        EXPECT_NEAR(b, c.B, 1e-4);
    }

    // Hues of a full turn and beyond wrap; every output is written.
    for (float H : {1.0f, 1.0000001f, 2.0f, -1.0f}) {
        SCOPED_TRACE(H);
        float r = -9, g = -9, b = -9;
        color_hsv_to_rgb(H, 1, 1, r, g, b);
        EXPECT_NEAR(r, 1, 1e-3);
        EXPECT_NEAR(g, 0, 1e-3);
        EXPECT_NEAR(b, 0, 1e-3);
    }
    float r = -9, g = -9, b = -9;
    color_hsv_to_rgb(NAN, 1, 1, r, g, b);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(g, 0);

    // Components outside 0..1 count as their nearest bound.
    float h, s, v;
    color_rgb_to_hsv(2.0f, -1.0f, 0.0f, h, s, v);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(v, 1);
    // Angles are in degrees and wrap: 390 becomes 30, halfway up the 60-degree ramp from 0 to 1,
    // and -300 becomes 60, its top.
    EXPECT_EQ(color_hsl_channel(0, 1, 390), 0.5f);
    EXPECT_EQ(color_hsl_channel(0, 1, -300), 1.0f);
}

// A channel value becomes the nearest byte, within 0..255; a HSV round trip of every byte
// gives that byte back.
TEST(ColorConvert, ChannelBytes)
{
    // 229.99998 tells rounding from truncation, which would give 229.
    const std::pair<float, int> cases[] = {{-3, 0}, {0.49f, 0}, {0.5f, 1}, {229.99998f, 230}, {254.49f, 254},
                                           {254.5f, 255}, {300, 255}, {NAN, 0}};
    for (auto [v, byte] : cases)
        EXPECT_EQ(color_channel_byte(v), byte) << v;
    for (int v = 0; v < 256; v++) {
        float h, s, val, r, g, b;
        // The factor 7 is odd, so the third channel visits each byte once, in another order: v =
        // 40 gives (40, 215, 24).
        color_rgb_to_hsv(v / 255.0f, (255 - v) / 255.0f, (v * 7 % 256) / 255.0f, h, s, val);
        color_hsv_to_rgb(h, s, val, r, g, b);
        EXPECT_EQ(color_channel_byte(r * 255), v);
        EXPECT_EQ(color_channel_byte(g * 255), 255 - v);
        EXPECT_EQ(color_channel_byte(b * 255), v * 7 % 256);
    }
}

TEST(ColorConvert, Spectrum)
{
    float flat[COLOR_SPECTRUM_BANDS], zero[COLOR_SPECTRUM_BANDS] = {};
    for (float &v : flat)
        v = 100;
    float X, Y, Z, L, a, b;
    color_spectrum_to_xyz(flat, X, Y, Z);
    EXPECT_NEAR(X, 94.82, 0.01);
    EXPECT_NEAR(Y, 100.0, 0.01);
    EXPECT_NEAR(Z, 107.38, 0.01);
    color_spectrum_to_lab(flat, L, a, b);
    EXPECT_NEAR(L, 100, 0.01);
    // The flat spectrum's X and Z lie slightly above the white point (94.82 against 94.81, 107.38
    // against 107.33), so a and b are only near 0.
    EXPECT_NEAR(a, 0, 0.05);
    EXPECT_NEAR(b, 0, 0.1);
    color_spectrum_to_lab(zero, L, a, b);
    EXPECT_NEAR(L, 0, 1e-4);
    float x, y;
    color_spectrum_to_xyz(zero, X, Y, Z);
    color_xyz_to_xyy(X, Y, Z, x, y, Y);
    EXPECT_TRUE(std::isfinite(x));
}
