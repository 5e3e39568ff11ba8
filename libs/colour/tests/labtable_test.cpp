// Hull test and Lab-to-device table builds.
#include "libs/colour/labtable.h"
#include "libs/colour/profile.h"
#include "libs/colour/tests/icc_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

// Ownership through the deleter frees the gamut even when a failed ASSERT leaves the test early.
struct GamutDeleter {
    void operator()(Gamut *g) const { gamut_free(g); }
};
using GamutPtr = std::unique_ptr<Gamut, GamutDeleter>;

TEST(HullTest, SlabsAndBox)
{
    GamutPtr g(make_gamut(9, linear_model));
    const double centre_rgb[3] = {0.5, 0.5, 0.5};
    double centre[3];
    linear_model(centre_rgb, centre);
    EXPECT_EQ(gamut_outside(g.get(), centre), 0);
    const double beyond[3] = {g->lab_max[0] + 0.01, centre[1], centre[2]};
    EXPECT_EQ(gamut_outside(g.get(), beyond), 1);
    // Comparisons with NaN are false, so a plain range check would let this colour through; it has
    // to count as outside.
    const double nan_colour[3] = {NAN, 0, 0};
    EXPECT_EQ(gamut_outside(g.get(), nan_colour), 1);

    // Colours that invert are inside; so is the point a trace stops at.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.1, 0.9);
    for (int t = 0; t < 300; t++) {
        const double rgb[3] = {u(rng), u(rng), u(rng)};
        double lab[3];
        linear_model(rgb, lab);
        EXPECT_EQ(gamut_outside(g.get(), lab), 0);
    }
    // The trace ends on the hull itself, where the outside test has least room, and that point
    // must still count as inside.
    const double vivid[3] = {50, 90, 0};
    double hit[3], rgb[3], dist;
    ASSERT_EQ(gamut_trace(g.get(), vivid, centre, 0.015, hit, rgb, &dist), 1);
    EXPECT_EQ(gamut_outside(g.get(), hit), 0);

    // No node within 6 of the colour's a: outside, though inside the box.
    GamutPtr gap(make_gamut(9, [](const double c[3], double lab[3]) {
        // a jumps from -40 to 40 with no node between, so the box spans a range that holds no
        // colours.
        lab[0] = 20 + 60 * c[1];
        lab[1] = c[0] <= 0.5 ? -40 : 40;
        lab[2] = 60 * c[2] - 30;
    }));
    const double in_gap[3] = {50, 0, 0};
    EXPECT_EQ(gamut_outside(gap.get(), in_gap), 1);
    // Only 2 away from the nodes at a = -40, against 40 away for the colour before.
    const double near_nodes[3] = {50, -38, 0};
    EXPECT_EQ(gamut_outside(gap.get(), near_nodes), 0);

    // A slab whose nodes all equal the colour's coordinate passes.
    GamutPtr flat_b(make_gamut(3, [](const double c[3], double lab[3]) {
        // With b constant the box has no thickness along b, so a strict comparison on either side
        // would reject every colour.
        lab[0] = 20 + 30 * c[0] + 30 * c[2];
        lab[1] = 40 * c[1] - 20 + 5 * c[2];
        lab[2] = 0;
    }));
    const double on_plane[3] = {50, 0, 0};
    EXPECT_EQ(gamut_outside(flat_b.get(), on_plane), 0);
}

TEST(HullTest, Handles)
{
    color_profile_close(-1);
    // This colour is far out of any ordinary gamut, yet the answer is 0: without a gamut behind
    // the handle nothing is reported as outside. A 0 therefore does not prove that a colour is
    // inside.
    EXPECT_EQ(gamut_is_outside(0, 50, 200, 0), 0);
    ColorProfileHandle icc = color_profile_open("Generic sRGB");
    EXPECT_EQ(gamut_is_outside(icc, 50, 200, 0), 0);
    // Both builders of this test get 0 for a refusal, which is distinct from the -1 of a cancelled
    // build.
    EXPECT_EQ(gamut_build_lab_to_rgb(icc, nullptr), 0);
    EXPECT_EQ(gamut_build_lab_to_rgb(0, nullptr), 0);
    color_profile_close(-1);
}

// The table of a linear gamut: colours of the gamut invert the model, the others map onto
// the cube's surface.
void check_rgb_table(const Gamut *g)
{
    // 21 * 25 * 25 = 13125 entries, one for each Lab grid point.
    ASSERT_EQ(g->lab_table.size(), 21u * 25 * 25);
    int inside = 0;
    for (const GamutNode &e : g->lab_table) {
        const double lab[3] = {e.L, e.a, e.b};
        double rgb[3];
        if (gamut_invert(0.015, lab, g, rgb) == 1) {
            inside++;
            linear_inverse(lab, rgb);
            // One 8-bit level of slack covers rounding and the inversion tolerance.
            EXPECT_NEAR(e.R, rgb[0] * 255, 1.0);
            EXPECT_NEAR(e.G, rgb[1] * 255, 1.0);
            EXPECT_NEAR(e.B, rgb[2] * 255, 1.0);
        } else {
            // On the surface at least one channel sits at an end of its range; two levels are
            // allowed for rounding.
            int lo = std::min({e.R, e.G, e.B}), hi = std::max({e.R, e.G, e.B});
            EXPECT_TRUE(lo <= 2 || hi >= 253) << e.L << " " << e.a << " " << e.b;
        }
    }
    // Keeps the loop from passing with hardly any entry taking the exact branch.
    EXPECT_GT(inside, 200);
}

// Runs one handle through a cancelled build, a full build, a save and reload, and a cancelled
// rebuild. The order matters, since each stage checks the state the previous one left behind.
TEST(LabTable, BuildCancelAndRebuild)
{
    color_profile_close(-1);
    ScratchDir dir;
    GamutPtr src(make_gamut(5, linear_model));
    ASSERT_EQ(gamut_save(src.get(), dir.at("p.gamut").c_str(), 1), 1);
    ColorProfileHandle h = color_profile_open(dir.at("p.gamut").c_str());
    ASSERT_EQ(h, 1);

    // Cancelled in the sampling phase: still version 1, no table.
    std::vector<int> seen;
    // Makes a progress callback that records each percentage and returns 0, meaning stop, once it
    // reaches the given value. A stop of 1000 is out of reach, so that build runs to its end.
    auto cancel_at = [&seen](int stop) {
        return GamutProgress([&seen, stop](int percent) {
            seen.push_back(percent);
            return percent >= stop ? 0 : 1;
        });
    };
    EXPECT_EQ(gamut_build_lab_to_rgb(h, cancel_at(25)), -1);
    EXPECT_STREQ(color_profile_ext(h), ".gamut");
    // The last value seen is the one that cancelled, so the callback is not called again after it
    // has returned 0.
    EXPECT_EQ(seen.back(), 25);

    seen.clear();
    ASSERT_EQ(gamut_build_lab_to_rgb(h, cancel_at(1000)), 1);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    int kind = 0;
    int64_t created = 0;
    color_profile_info(h, nullptr, &created, nullptr, nullptr, &kind);
    EXPECT_EQ(kind, 1);
    // The creation time is that of the build, with ten minutes of slack.
    EXPECT_GT(created, int64_t(time(nullptr)) - 600);
    EXPECT_STREQ(color_profile_ext(h), ".mcc");

    // Converts through the new table at once: a grey inside the gamut.
    double grey[3] = {50, 0, 0}, want[3];
    // Works out at about (0.417, 0.543, 0.430), or 106, 139 and 110 in 8 bits.
    linear_inverse(grey, want);
    int R, G, B;
    EXPECT_EQ(color_profile_lab_to_device(h, 50, 0, 0, &R, &G, &B), 0);
    EXPECT_NEAR(R, want[0] * 255, 2.0);
    EXPECT_NEAR(G, want[1] * 255, 2.0);
    EXPECT_NEAR(B, want[2] * 255, 2.0);
    // The return value flags a colour out of gamut: 0 for the grey above, 1 here.
    EXPECT_EQ(color_profile_lab_to_device(h, 50, 120, 0, &R, &G, &B), 1);

    // The handle does not expose the entries, so the table is written out and loaded again to be
    // examined.
    ASSERT_EQ(gamut_write(h, dir.at("p.mcc").c_str()), 1);
    GamutPtr built(gamut_load(dir.at("p.mcc").c_str()));
    ASSERT_TRUE(built);
    EXPECT_EQ(built->version, 2);
    check_rgb_table(built.get());

    // A cancelled rebuild in the table phase leaves the finished table in place.
    EXPECT_EQ(gamut_build_lab_to_rgb(h, cancel_at(75)), -1);
    ASSERT_EQ(gamut_write(h, dir.at("again.mcc").c_str()), 1);
    GamutPtr after(gamut_load(dir.at("again.mcc").c_str()));
    ASSERT_TRUE(after);
    ASSERT_EQ(after->lab_table.size(), built->lab_table.size());
    // Packing R, G and B as base-256 digits compares the whole entry in one assertion.
    for (size_t i = 0; i < after->lab_table.size(); i++)
        ASSERT_EQ(after->lab_table[i].R * 65536 + after->lab_table[i].G * 256 + after->lab_table[i].B,
                  built->lab_table[i].R * 65536 + built->lab_table[i].G * 256 + built->lab_table[i].B);
    EXPECT_EQ(gamut_build_lab_to_channels(h, nullptr), 0); // not a channel gamut
    color_profile_close(-1);
}

TEST(LabTable, ChannelTablePicksTheFirstCloseSample)
{
    GamutPtr g(make_channel_gamut(3, 3, linear_model));
    ASSERT_TRUE(g);
    GamutLabTable table;
    ASSERT_EQ(gamut_make_lab_to_channels(g.get(), nullptr, &table), 1);
    ASSERT_EQ(table.entries.size(), 21u * 25 * 25);

    // The samples as the builder makes them, scanned in order.
    const long per_block = 128L * 128 * 128;
    // Two blocks of 2097152 samples with three doubles each take about 100 MB.
    std::vector<double> lab(size_t(2 * per_block) * 3);
    long s = 0;
    for (int m = 1; m <= 2; m++) {
        GamutNode q{};
        // Block m varies channel 0, channel m and the one after it, wrapping back to 1: block 1
        // uses 1 and 2, block 2 uses 2 and 1.
        q.channel[1] = uint8_t(m), q.channel[2] = uint8_t(m == 2 ? 1 : 2);
        for (int i = 0; i < 128; i++)
            for (int j = 0; j < 128; j++)
                for (int k = 0; k < 128; k++, s++) {
                    // Stretches 0..127 over 0..255 in integer arithmetic: 64 gives 128. The
                    // nesting, k fastest, has to match the builder, because the scan depends on
                    // the order.
                    q.value[0] = uint8_t(i * 255 / 127), q.value[m] = uint8_t(j * 255 / 127),
                    q.value[q.channel[2]] = uint8_t(k * 255 / 127);
                    gamut_rgb_to_lab_idx(g.get(), &q, &lab[size_t(3 * s)]);
                }
    }
    auto scan = [&](const double p[3]) {
        // This is a squared distance, so samples 100 or more away never count and the scan may
        // return -1.
        double best = 10000;
        long found = -1;
        for (long i = 0; i < s; i++) {
            double d = 0;
            for (int c = 0; c < 3; c++)
                d += (lab[size_t(3 * i + c)] - p[c]) * (lab[size_t(3 * i + c)] - p[c]);
            // The strict comparison keeps the earliest of equal samples, and the scan ends at the
            // first one closer than 1 even if a later one is nearer.
            if (d < best) {
                best = d;
                found = i;
                if (d < 1)
                    break;
            }
        }
        return found;
    };
    int checked = 0;
    // Each scan may pass over four million samples, so only every 97th entry is checked, 136 in
    // all.
    for (size_t e = 0; e < table.entries.size(); e += 97) {
        const GamutNode &t = table.entries[e];
        double p[3] = {t.L, t.a, t.b};
        SCOPED_TRACE(std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]));
        if (gamut_outside(g.get(), p)) {
            // An outside colour walks towards (50, 0, 0) in 36ths until it is inside. It takes at
            // most 35 steps, so it stops short of the grey: a = 72 moves by 2 and ends at 2 at the
            // latest.
            const double step[3] = {(p[0] - 50) / 36, p[1] / 36, p[2] / 36};
            for (int i = 0; i < 35; i++) {
                for (int c = 0; c < 3; c++)
                    p[c] -= step[c];
                if (!gamut_outside(g.get(), p))
                    break;
            }
        }
        long want = scan(p);
        // With no sample in reach the entry keeps channel 0 in slot 1, which no block uses there.
        if (want < 0) {
            EXPECT_EQ(t.channel[1], 0);
            continue;
        }
        // Splits the sample number back into its loop counters. For example, 2097152 + 5 * 16384 +
        // 3 * 128 + 7 is block 2 with i = 5, j = 3, k = 7, giving values 10, 6 and 14.
        int m = int(want / per_block) + 1, next = m == 2 ? 1 : 2;
        long k = want % per_block;
        EXPECT_EQ(t.channel[1], m);
        EXPECT_EQ(t.channel[2], next);
        EXPECT_EQ(t.value[0], (k / 16384) * 255 / 127);
        EXPECT_EQ(t.value[m], (k / 128 % 128) * 255 / 127);
        EXPECT_EQ(t.value[next], (k % 128) * 255 / 127);
        checked++;
    }
    EXPECT_GT(checked, 50);

    // Installed, the table keeps version 3 and is indexed for lookups.
    ASSERT_EQ(gamut_install_lab_table(g.get(), &table), 1);
    EXPECT_EQ(g->version, 3);
    EXPECT_EQ(g->L_low, 0);
    EXPECT_EQ(g->a_low, -96);
    EXPECT_EQ(g->b_high, 96);
}

TEST(LabTable, TwelveChannelTableKeepsTheLastChannels)
{
    GamutPtr g(make_channel_gamut(2, 12, linear_model));
    ASSERT_TRUE(g);
    GamutLabTable table;
    ASSERT_EQ(gamut_make_lab_to_channels(g.get(), nullptr, &table), 1);
    int high_blocks = 0;
    for (const GamutNode &e : table.entries) {
        // With twelve channels there are eleven blocks, and the last pairs channel 11 with channel
        // 1.
        const int m = e.channel[1], next = e.channel[2];
        ASSERT_TRUE(m >= 1 && m <= 11);
        ASSERT_EQ(next, m == 11 ? 1 : m + 1);
        // Channel 0 is shared by all blocks and is left out; beyond it only the block's own pair
        // may carry a value.
        for (int k = 1; k < 12; k++) {
            if (k != m && k != next) {
                ASSERT_EQ(e.value[k], 0) << k;
            }
        }
        // Counts entries that really use the later blocks, so a builder that stopped after the
        // first few would fail.
        if (m >= 8 && (e.value[m] || e.value[next]))
            high_blocks++;
    }
    EXPECT_GT(high_blocks, 0);
}

} // namespace
