// Colour profile handles over gamut files and ICC profiles.
#include "libs/colour/profile.h"
#include "libs/colour/tests/icc_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Drives the profile handle functions end to end: gamuts and ICC profiles are written to a scratch
// folder, opened by path, then converted, described, written out and closed through integer
// handles. The open handles are state shared by the whole process, so the fixture closes them all
// before and after each test; that is what lets tests expect exact numbers, such as 1 for the
// first gamut and 200 for the first ICC profile. Conversions are checked against reference
// colours, by round trips, and by comparing row, single and threaded calls.
struct Handles : ::testing::Test {
    ScratchDir dir;
    void SetUp() override { color_profile_close(-1); }
    void TearDown() override { color_profile_close(-1); }

    // Format 3 is made from a channel gamut of 3 levels, the other formats from 5 levels of the
    // sRGB model. ray_tracing reaches only the second kind, so it has no effect with format 3.
    std::string gamut_file(const char *name, int format, int ray_tracing = 0)
    {
        std::unique_ptr<Gamut, void (*)(Gamut *)> g(
            format == 3 ? make_channel_gamut(3, 3, linear_model) : make_gamut(5, srgb_model, ray_tracing),
            gamut_free);
        if (format == 2) {
            g->version = 2;
            g->nL = g->nA = g->nB = 2;
            g->lab_table.assign(8, GamutNode{});
            for (int e = 0; e < 8; e++) {
                // The bits of e choose the corner: 4 for L, 2 for a, 1 for b. Node 5 is therefore
                // L 100, a -100, b 100 with device 255, 0, 255. Green stops at 200, so an answer
                // from this table can be told from plain white.
                GamutNode &t = g->lab_table[size_t(e)];
                t.L = (e & 4) ? 100 : 0, t.a = (e & 2) ? 100 : -100, t.b = (e & 1) ? 100 : -100;
                t.R = (e & 4) ? 255 : 0, t.G = (e & 2) ? 200 : 0, t.B = (e & 1) ? 255 : 0;
            }
            gamut_derive(g.get());
        }
        std::string p = dir.at(name);
        // EXPECT, not ASSERT: a failing ASSERT returns without a value, which does not compile in
        // a function returning a string.
        EXPECT_EQ(gamut_save(g.get(), p.c_str(), format), 1);
        return p;
    }
};

TEST_F(Handles, OpenTellsTheKindFromTheName)
{
    std::string srgb = dir.at("srgb.icc");
    ASSERT_TRUE(save_profile(cmsCreate_sRGBProfile(), srgb));
    std::string keyed = gamut_file("printer.mcc", 2);
    // The bytes of a version 2 gamut under an .icc name. The case below expects a gamut handle and
    // the extension .mcc, so here the contents decide, not the name.
    std::string renamed = dir.file("disguised.icc", slurp(keyed));
    struct Case {
        std::string path;
        int kind; // 0 fails, 1 gamut, 2 ICC
        const char *ext;
    };
    const Case cases[] = {
        {"Generic sRGB", 2, ".icc"},
        {"Monitor Generic sRGB profile", 2, ".icc"},
        {dir.at("Generic sRGB.icc"), 0, ""}, // has a '.', so a file, and there is none
        {srgb, 2, ".icc"},
        {renamed, 1, ".mcc"},
        {gamut_file("v1.gamut", 1), 1, ".gamut"},
        {gamut_file("v3.mcc", 3), 1, ".mcc"},
        {dir.file("short", "Mi"), 0, ""},
        {dir.file("empty", ""), 0, ""},
        {dir.file("bad.gamut", "!\n!\n"), 0, ""},
        {dir.at("missing.icc"), 0, ""},
        {dir.path, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ColorProfileHandle h = color_profile_open(c.path.c_str());
        if (c.kind == 0)
            EXPECT_EQ(h, 0);
        else if (c.kind == 1)
            EXPECT_TRUE(h >= 1 && h <= 50);
        else
            EXPECT_TRUE(h >= 200 && h <= 219);
        // Asked for failed opens too: handle 0 must give an empty string rather than a null
        // pointer, which EXPECT_STREQ tells apart.
        EXPECT_STREQ(color_profile_ext(h), c.ext);
        color_profile_close(h);
    }
}

TEST_F(Handles, ProfilesThatCannotConvertRgbAreRefused)
{
    cmsToneCurve *lin = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve *four[4] = {lin, lin, lin, lin};
    // None of these has RGB on its device side: the first is Lab, the second has one grey channel
    // and the third links CMYK to CMYK. Each save is asserted before the open, so a 0 is not for
    // want of a file.
    const std::pair<const char *, cmsHPROFILE> refused[] = {
        {"lab.icc", cmsCreateLab4Profile(nullptr)},
        {"grey.icc", cmsCreateGrayProfile(cmsD50_xyY(), lin)},
        {"cmyk-link.icc", cmsCreateLinearizationDeviceLink(cmsSigCmykData, four)},
    };
    for (const auto &[name, profile] : refused) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(save_profile(profile, dir.at(name)));
        EXPECT_EQ(color_profile_open(dir.at(name).c_str()), 0);
    }
    cmsFreeToneCurve(lin);
    // The refused opens took no slot.
    EXPECT_EQ(color_profile_open("Generic sRGB"), 200);
}

TEST_F(Handles, SlotsAreLimitedAndReused)
{
    std::string v1 = gamut_file("v1.gamut", 1);
    std::vector<ColorProfileHandle> gamuts;
    // Gamut slots are handed out from 1 upward until 50 are taken, one for each open even of the
    // same file; the next open gives 0. ICC profiles have 20 slots of their own, 200 to 219, still
    // free at that point.
    for (int i = 0; i < 50; i++)
        gamuts.push_back(color_profile_open(v1.c_str()));
    EXPECT_EQ(gamuts.front(), 1);
    EXPECT_EQ(gamuts.back(), 50);
    EXPECT_EQ(color_profile_open(v1.c_str()), 0);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(color_profile_open("Generic sRGB"), 200 + i);
    EXPECT_EQ(color_profile_open("Generic sRGB"), 0);
    EXPECT_EQ(color_profile_info(49, nullptr, nullptr, nullptr, nullptr, nullptr), 1);

    EXPECT_EQ(color_profile_close(50), 0);
    EXPECT_EQ(color_profile_info(50, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // 50 is the only free gamut slot here, and 207 the only free ICC slot below, so the new open
    // must land in the hole. A handle kept after its close can thus come to name another profile.
    EXPECT_EQ(color_profile_open(v1.c_str()), 50);
    EXPECT_EQ(color_profile_close(207), 0);
    EXPECT_EQ(color_profile_open("Generic sRGB"), 207);
    // Handles that name nothing are ignored.
    for (int h : {0, 51, 199, 220, -2})
        EXPECT_EQ(color_profile_close(h), 0);

    // Closing -1 empties both ranges and returns 1, where closing a single number returns 0
    // whether or not it was open.
    EXPECT_EQ(color_profile_close(-1), 1);
    for (int h : {1, 50, 200, 219})
        EXPECT_EQ(color_profile_info(h, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(color_profile_open(v1.c_str()), 1);
}

TEST_F(Handles, InfoAndStaleHandles)
{
    std::string clut = dir.at("clut.icc");
    ASSERT_TRUE(save_clut_profile(clut, 9));
    ColorProfileHandle icc = color_profile_open(clut.c_str());
    ColorProfileHandle srgb = color_profile_open("Generic sRGB");
    ColorProfileHandle g1 = color_profile_open(gamut_file("v1.gamut", 1).c_str());
    ColorProfileHandle g3 = color_profile_open(gamut_file("v3.mcc", 3).c_str());
    ASSERT_TRUE(icc && srgb && g1 && g3);
    char desc[200];
    int64_t created = 0;
    // The -1 start values show what is left alone: for an ICC profile samples and kind are written
    // but channels is not, so it must still be -1 below.
    int samples = -1, channels = -1, kind = -1;
    ASSERT_EQ(color_profile_info(icc, desc, &created, &samples, &channels, &kind), 1);
    EXPECT_STREQ(desc, "Test CLUT printer");
    EXPECT_EQ(samples, 9);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(channels, -1);
    EXPECT_GT(created, 0);
    ASSERT_EQ(color_profile_info(srgb, desc, nullptr, &samples, nullptr, nullptr), 1);
    EXPECT_STREQ(desc, "ICC sRGB");
    EXPECT_EQ(samples, 0);
    ASSERT_EQ(color_profile_info(g1, desc, &created, &samples, &channels, &kind), 1);
    EXPECT_STREQ(desc, "synthetic 5");
    EXPECT_EQ(created, 1000000000);
    // Three outputs in one number: 5 samples, 1 channel and kind 0 give 500 + 10 + 0. The version
    // 3 gamut below has 3 samples, 3 channels and kind 1, hence 331.
    EXPECT_EQ(samples * 100 + channels * 10 + kind, 510);
    ASSERT_EQ(color_profile_info(g3, nullptr, nullptr, &samples, &channels, &kind), 1);
    EXPECT_EQ(samples * 100 + channels * 10 + kind, 331);
    EXPECT_EQ(color_profile_info(0, desc, nullptr, nullptr, nullptr, nullptr), 0);

    // Closed handles convert nothing.
    color_profile_close(icc);
    color_profile_close(g1);
    float L = 1, a = 1, b = 1;
    // Not 0 at the start, so the sum below shows that a closed handle still has its outputs set.
    // The return value cannot tell: from lab_to_device, 0 also means a colour inside the gamut.
    int R = 9, G = 9, B = 9;
    EXPECT_EQ(color_profile_rgb_to_lab(icc, 1, 2, 3, &L, &a, &b), 0);
    EXPECT_EQ(color_profile_rgb_to_lab(g1, 1, 2, 3, &L, &a, &b), 0);
    EXPECT_EQ(color_profile_lab_to_device(g1, 50, 0, 0, &R, &G, &B), 0);
    EXPECT_EQ(R + G + B, 0);
    EXPECT_STREQ(color_profile_ext(icc), "");
}

TEST_F(Handles, SrgbReferenceColours)
{
    ColorProfileHandle h = color_profile_open("Generic sRGB");
    ASSERT_EQ(h, 200);
    struct Case {
        int R, G, B;
        double L, a, b;
    };
    // Absolute colorimetric through LittleCMS 2: white lands on L 100 and the primaries on
    // their D50-adapted Lab (sRGB red is 54.29, 80.81, 69.89 there, not the D65 53.24, 80.09, 67.20).
    const Case cases[] = {
        {255, 255, 255, 100.0, 0.0, 0.0},
        {255, 0, 0, 54.290, 80.814, 69.890},
        {0, 255, 0, 87.819, -79.275, 80.993},
        {0, 0, 255, 29.566, 68.286, -112.033},
        {128, 128, 128, 53.585, 0.0, 0.0},
        {0, 0, 0, 0.0, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.R * 1000000 + c.G * 1000 + c.B);
        float L, a, b;
        ASSERT_EQ(color_profile_rgb_to_lab(h, c.R, c.G, c.B, &L, &a, &b), 1);
        EXPECT_NEAR(L, c.L, 0.05);
        EXPECT_NEAR(a, c.a, 0.05);
        EXPECT_NEAR(b, c.b, 0.05);
        int R, G, B;
        // The way back starts from the computed Lab, not the table's, so the difference of up to
        // 0.05 allowed above is not carried into this check.
        EXPECT_EQ(color_profile_lab_to_device(h, L, a, b, &R, &G, &B), 0);
        EXPECT_NEAR(R, c.R, 1);
        EXPECT_NEAR(G, c.G, 1);
        EXPECT_NEAR(B, c.B, 1);
    }
    // ICC profiles never report a colour as outside.
    int R, G, B;
    EXPECT_EQ(color_profile_lab_to_device(h, 50, 120, 120, &R, &G, &B), 0);
    EXPECT_EQ(R, 255);
}

TEST_F(Handles, ClutProfileConvertsBothWays)
{
    std::string clut = dir.at("clut.icc");
    ASSERT_TRUE(save_clut_profile(clut, 9));
    ColorProfileHandle h = color_profile_open(clut.c_str());
    ASSERT_GE(h, 200);
    // Packed as 0xRRGGBB, so 0x8040c0 is 128, 64, 192. The round trip may be off by 3, against 1
    // for sRGB, because a CLUT profile interpolates in a sampled grid.
    for (int rgb : {0x404040, 0x8040c0, 0x20e060}) {
        SCOPED_TRACE(rgb);
        float L, a, b;
        ASSERT_EQ(color_profile_rgb_to_lab(h, rgb >> 16, (rgb >> 8) & 255, rgb & 255, &L, &a, &b), 1);
        int R, G, B;
        EXPECT_EQ(color_profile_lab_to_device(h, L, a, b, &R, &G, &B), 0);
        EXPECT_NEAR(R, rgb >> 16, 3);
        EXPECT_NEAR(G, (rgb >> 8) & 255, 3);
        EXPECT_NEAR(B, rgb & 255, 3);
    }
}

TEST_F(Handles, LabToDeviceThroughGamuts)
{
    ColorProfileHandle v1 = color_profile_open(gamut_file("v1.gamut", 1).c_str());
    ColorProfileHandle ray = color_profile_open(gamut_file("ray.gamut", 1, 1).c_str());
    ColorProfileHandle v2 = color_profile_open(gamut_file("v2.mcc", 2).c_str());
    ColorProfileHandle v3 = color_profile_open(gamut_file("v3.mcc", 3).c_str());
    ASSERT_TRUE(v1 && ray && v2 && v3);
    struct Case {
        const char *name;
        ColorProfileHandle h;
        float L, a, b;
        int outside;
        int R, G, B; // -1: not checked
    };
    float gL, ga, gb;
    ASSERT_EQ(color_profile_rgb_to_lab(v1, 64, 128, 192, &gL, &ga, &gb), 1);
    // The version 2 cases read the table filled in by gamut_file. Lab 120, 130, 140 is clamped to
    // 100, 100, 100, the node with all bits set, giving 255, 200, 255. Both cases expect 1, even
    // the one exactly on the black corner, so for this file a 1 does not mean that the Lab lay
    // beyond the table.
    const Case cases[] = {
        {"v1 inside", v1, gL, ga, gb, 0, 64, 128, 192},
        {"v1 beyond the box", v1, 50, 150, 0, 1, -1, -1, -1},
        {"v1 inside the box, outside the gamut", v1, 95, 60, -60, 1, -1, -1, -1},
        {"ray-traced v1 beyond the box", ray, 50, 150, 0, 1, -1, -1, -1},
        {"v2 table, clamped to the table", v2, 120, 130, 140, 1, 255, 200, 255},
        {"v2 table, black corner", v2, 0, -100, -100, 1, 0, 0, 0},
        {"v3 always in gamut", v3, 50, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // -5 is no device value, so an output left unwritten fails the range check below.
        int R = -5, G = -5, B = -5;
        EXPECT_EQ(color_profile_lab_to_device(c.h, c.L, c.a, c.b, &R, &G, &B), c.outside);
        for (int v : {R, G, B}) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 255);
        }
        if (c.R >= 0) {
            EXPECT_NEAR(R, c.R, 1);
            EXPECT_NEAR(G, c.G, 1);
            EXPECT_NEAR(B, c.B, 1);
        }
        // v2 is left out because its table was filled by hand, unrelated to the sRGB model the
        // gamut was built from; converting its answer back would say nothing about distance.
        if (c.outside && c.h != v2) {
            // Mapped onto the hull: its colour is no farther than the nearest corner of the cube.
            float L, a, b;
            color_profile_rgb_to_lab(c.h, R, G, B, &L, &a, &b);
            const double want[3] = {c.L, c.a, c.b}, got[3] = {L, a, b};
            EXPECT_LT(lab_distance(want, got), 100.0);
        }
    }
    float L, a, b;
    // A return of 1 tells that the handle could be asked, not that it holds colours: the version 3
    // gamut answers 1 with values that sum to 0.
    ASSERT_EQ(color_profile_rgb_to_lab(v3, 10, 20, 30, &L, &a, &b), 1);
    EXPECT_EQ(L + a + b, 0.0f);
}

TEST_F(Handles, WriteThroughAHandle)
{
    ColorProfileHandle g = color_profile_open(gamut_file("v1.gamut", 1).c_str());
    ColorProfileHandle icc = color_profile_open("Generic sRGB");
    EXPECT_EQ(gamut_write(0, dir.at("x").c_str()), 0);
    // For an ICC handle the call returns 1 although no bytes come out, so 1 is not proof of a file
    // with contents.
    EXPECT_EQ(gamut_write(icc, dir.at("icc.out").c_str()), 1);
    EXPECT_TRUE(slurp(dir.at("icc.out")).empty());
    EXPECT_EQ(gamut_write(49, dir.at("x").c_str()), 0);
    ASSERT_EQ(gamut_write(g, dir.at("copy.gamut").c_str()), 1);
    EXPECT_EQ(slurp(dir.at("copy.gamut")), slurp(dir.at("v1.gamut")));
    EXPECT_EQ(gamut_write_v2(g, dir.at("x.mcc").c_str()), 0); // no table yet
    EXPECT_EQ(gamut_write_v1(g, dir.at("again.gamut").c_str()), 1);
}

TEST_F(Handles, RowFormsGiveWhatTheSingleFormsGive)
{
    std::string clut = dir.at("clut.icc");
    ASSERT_TRUE(save_clut_profile(clut, 9));
    struct Case {
        const char *name;
        ColorProfileHandle h;
    };
    const Case cases[] = {
        {"sRGB", color_profile_open("Generic sRGB")},
        {"CLUT profile", color_profile_open(clut.c_str())},
        {"v1 gamut", color_profile_open(gamut_file("v1.gamut", 1).c_str())},
        {"v2 gamut", color_profile_open(gamut_file("v2.mcc", 2).c_str())},
        {"v3 gamut", color_profile_open(gamut_file("v3.mcc", 3).c_str())},
        {"no profile", 0},
    };
    // 600 colours: more than one block of the ICC path; some Lab far outside every gamut.
    const int n = 600;
    std::vector<uint8_t> rgb;
    std::vector<float> lab;
    for (int i = 0; i < n; i++) {
        // The casts keep the low byte, so the channels wrap at different rates: i = 100 gives 188,
        // 20, 84. The Lab below covers L 0 to 99, a -120 to 120 and b -100 to 100; i = 100 gives
        // 0, -20, -1.
        rgb.insert(rgb.end(), {uint8_t(i * 7), uint8_t(i * 13), uint8_t(i * 29)});
        lab.insert(lab.end(), {float(i % 100), float(i % 241 - 120), float((i * 3) % 201 - 100)});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.h || !strcmp(c.name, "no profile"));
        std::vector<float> row_lab(3 * n, -1.0f);
        // Filled with marks so that elements a row call skips do not pass as zeros. This matters
        // for handle 0 as well, whose outputs must match the single calls although the row call
        // returns 0.
        std::vector<uint8_t> row_dev(3 * n, 7), row_out(n, 7);
        EXPECT_EQ(color_profile_rgb_to_lab_row(c.h, rgb.data(), row_lab.data(), n), c.h ? 1 : 0);
        int outside = color_profile_lab_to_device_row(c.h, lab.data(), row_dev.data(), row_out.data(), n);
        int count = 0;
        for (int i = 0; i < n; i++) {
            float L, a, b;
            color_profile_rgb_to_lab(c.h, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], &L, &a, &b);
            // No tolerance: a change to the arithmetic of one form, even in its rounding, has to
            // be made in the other too.
            ASSERT_EQ(row_lab[3 * i], L) << i;
            ASSERT_EQ(row_lab[3 * i + 1], a) << i;
            ASSERT_EQ(row_lab[3 * i + 2], b) << i;
            int R, G, B;
            int out = color_profile_lab_to_device(c.h, lab[3 * i], lab[3 * i + 1], lab[3 * i + 2], &R, &G, &B);
            ASSERT_EQ(row_out[i], out) << i;
            ASSERT_EQ(row_dev[3 * i], R) << i;
            ASSERT_EQ(row_dev[3 * i + 1], G) << i;
            ASSERT_EQ(row_dev[3 * i + 2], B) << i;
            count += out;
        }
        EXPECT_EQ(outside, count);
    }
}

TEST_F(Handles, ConversionsFromSeveralThreads)
{
    ColorProfileHandle icc = color_profile_open("Generic sRGB");
    ColorProfileHandle g = color_profile_open(gamut_file("v1.gamut", 1).c_str());
    auto run = [&](int seed, std::vector<int> *out) {
        for (int i = 0; i < 200; i++) {
            // Spreads the colours over 24 bits: seed 0 and i = 1 give 104729, which is RGB 1, 153,
            // 25. The largest sum is about 20.9 million, so the int does not overflow before the
            // mask.
            int v = (seed * 7919 + i * 104729) & 0xffffff;
            float L, a, b;
            int R, G, B;
            color_profile_rgb_to_lab(icc, v >> 16, (v >> 8) & 255, v & 255, &L, &a, &b);
            color_profile_lab_to_device(icc, L, a, b, &R, &G, &B);
            out->push_back(R << 16 | G << 8 | B);
            color_profile_lab_to_device(g, L, a * 1.2f, b, &R, &G, &B);
            out->push_back(R << 16 | G << 8 | B);
        }
    };
    std::vector<int> alone[4], together[4];
    // The same four seeds run first on one thread, giving answers that owe nothing to timing. Each
    // later thread fills its own vector, and these are compared only after the joins, when nothing
    // writes to them.
    for (int t = 0; t < 4; t++)
        run(t, &alone[t]);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back(run, t, &together[t]);
    for (auto &t : threads)
        t.join();
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(alone[t], together[t]);
}

} // namespace

TEST_F(Handles, GamutFromMeasuredSamples)
{
    // An RGB chart of 9 levels whose readings follow the device values.
    std::vector<ChartSample> s(729);
    ASSERT_EQ(gamut_chart_samples(9, 0, s.data()), 729);
    for (ChartSample &c : s) {
        // Each Lab axis follows one channel in a straight line, so values between nodes can be
        // checked by formula. L runs from 10 to 86.5, a from -12.5 to 13 and b from 0 to -51.
        c.L = 10.0f + c.R * 0.3f;
        c.a = c.G * 0.1f - 12.5f;
        c.b = -c.B * 0.2f;
    }
    ColorProfileHandle h = gamut_from_samples(9, 0, s.data());
    ASSERT_EQ(h, 1);
    int64_t created = 0;
    int samples = 0, channels = 0, kind = -1;
    ASSERT_EQ(color_profile_info(h, nullptr, &created, &samples, &channels, &kind), 1);
    EXPECT_GT(created, 0);
    EXPECT_EQ(samples, 9);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(kind, 0);
    EXPECT_STREQ(color_profile_ext(h), ".gamut");
    // Readings come back at the nodes and in between.
    float L, a, b;
    ASSERT_EQ(color_profile_rgb_to_lab(h, 255, 0, 127, &L, &a, &b), 1);
    EXPECT_NEAR(L, 10 + 255 * 0.3, 1e-3);
    EXPECT_NEAR(a, -12.5, 1e-3);
    // One device step in B is worth 0.2 in b, so the limit allows for one step at mid scale. R and
    // G sit at the ends of their axes and get a tight limit.
    EXPECT_NEAR(b, -127 * 0.2, 0.2);

    // Version 1 on disk; the axis and cell index follow the levels.
    std::string path = dir.at("m.gamut");
    ASSERT_EQ(gamut_write(h, path.c_str()), 1);
    std::unique_ptr<Gamut, void (*)(Gamut *)> g(gamut_load(path.c_str()), gamut_free);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->node_count, 729);
    EXPECT_DOUBLE_EQ(g->axis[1], 0.125);
    EXPECT_DOUBLE_EQ(g->lab_min[1], -12.5);
    EXPECT_NEAR(g->lab_max[0], 86.5, 1e-4);
    struct Cell { int v, cell; };
    // Nine levels make eight cells of 0.125, and a cell begins where v / 255 reaches its step: 31
    // / 255 = 0.1216 is in cell 0, 32 / 255 = 0.1255 in cell 1. 255 is the far end of the axis and
    // belongs to cell 7, as there is no cell 8.
    for (Cell c : {Cell{0, 0}, {31, 0}, {32, 1}, {63, 1}, {64, 2}, {223, 6}, {224, 7}, {255, 7}})
        EXPECT_EQ(g->cell_index[c.v], c.cell) << c.v;

    // Description of gamut and ICC handles.
    EXPECT_EQ(color_profile_set_description(h, "Calibration for Mimaki (Silk)"), 1);
    char d[200];
    color_profile_info(h, d, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(d, "Calibration for Mimaki (Silk)");
    ColorProfileHandle icc = color_profile_open("Generic sRGB");
    EXPECT_EQ(color_profile_set_description(icc, "mine"), 1);
    color_profile_info(icc, d, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(d, "mine");
    EXPECT_EQ(color_profile_set_description(0, "x"), 0);
    EXPECT_EQ(color_profile_set_description(49, "x"), 0);

    // A channel chart copies the channel bytes; bad sizes and readings are refused.
    std::vector<ChartSample> ch(27 * 2);
    ASSERT_EQ(gamut_chart_samples(3, 3, ch.data()), 54);
    ColorProfileHandle hc = gamut_from_samples(3, 3, ch.data());
    ASSERT_GT(hc, 0);
    EXPECT_STREQ(color_profile_ext(hc), ".mcc");
    EXPECT_EQ(gamut_from_samples(1, 0, s.data()), 0);
    EXPECT_EQ(gamut_from_samples(9, 1, s.data()), 0);
    EXPECT_EQ(gamut_from_samples(9, 0, nullptr), 0);
    // A single reading that is not a number refuses the whole chart. It is replaced afterwards
    // because the loop below needs the same samples to be accepted.
    s[300].L = NAN;
    EXPECT_EQ(gamut_from_samples(9, 0, s.data()), 0);
    s[300].L = 50;

    // Every slot taken: 0.
    for (int i = 0; i < 48; i++) // two are open
        ASSERT_GT(gamut_from_samples(9, 0, s.data()), 0);
    EXPECT_EQ(gamut_from_samples(9, 0, s.data()), 0);
}
