// Exact-colour octree and octree quantiser.
#include "libs/colour/octree.h"
#include "libs/colour/quantise.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

struct Rgb {
    uint8_t c[3];
};

// A smooth, photo-like picture: gradients, a soft disc and a little noise.
std::vector<Rgb> photo(int w, int h, unsigned seed)
{
    // A fixed seed gives the same picture on every run, which the error bounds further down rely
    // on.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    std::vector<Rgb> img(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double dx = x - w * 0.6, dy = y - h * 0.4;
            // A Gaussian falloff: at 200 by 150 the divisor is 2400, so the disc drops to 1/e
            // about 49 pixels from its centre.
            double disc = std::exp(-(dx * dx + dy * dy) / (0.08 * w * h));
            int r = int(40 + 180 * x / double(w) + 30 * disc) + noise(rng);
            int g = int(30 + 120 * y / double(h) + 90 * disc) + noise(rng);
            int b = int(200 - 150 * disc - 40 * x / double(w)) + noise(rng);
            Rgb &p = img[size_t(y) * w + x];
            p.c[0] = uint8_t(std::clamp(r, 0, 255));
            p.c[1] = uint8_t(std::clamp(g, 0, 255));
            p.c[2] = uint8_t(std::clamp(b, 0, 255));
        }
    return img;
}

// Looks only at the first n entries, since the buffer may be longer than the palette that was
// returned.
bool has(const std::vector<uint8_t> &pal, int n, int r, int g, int b)
{
    for (int i = 0; i < n; i++)
        if (pal[3 * i] == r && pal[3 * i + 1] == g && pal[3 * i + 2] == b)
            return true;
    return false;
}

} // namespace

// The calls take no tree argument and work on one current tree, so each octree_new is paired with
// an octree_free before the next. The map mirrors what each lookup must return.
TEST(Octree, ExactLookups)
{
    octree_new();
    EXPECT_EQ(octree_lookup(1, 2, 3), OCTREE_NONE);

    std::mt19937 rng(7);
    std::map<int, int> last; // colour -> index inserted last
    for (int i = 0; i < 5000; i++) {
        int c = int(rng() & 0xFFFFFF);
        // Every tenth round repeats the smallest colour so far, so overwriting an index is tested
        // many times over.
        if (i % 10 == 0 && !last.empty())
            c = last.begin()->first; // re-insert: the newest index wins
        EXPECT_EQ(octree_insert(i, c >> 16, (c >> 8) & 255, c & 255), i);
        last[c] = i;
    }
    for (const auto &[c, index] : last)
        ASSERT_EQ(octree_lookup(c >> 16, (c >> 8) & 255, c & 255), index) << std::hex << c;
    octree_free();
    EXPECT_EQ(octree_current(), nullptr);
}

TEST(Octree, NearestSibling)
{
    octree_new();
    octree_insert(7, 0, 0, 0);
    // With a single colour stored, a lookup follows the only branch there is at each level,
    // however far off the colour lies.
    for (int c : {0xFFFFFF, 0x808080, 0x010203, 0xFF0000})
        EXPECT_EQ(octree_lookup(c >> 16, (c >> 8) & 255, c & 255), 7);
    octree_free();

    octree_new();
    octree_insert(1, 255, 0, 0);
    octree_insert(2, 0, 0, 255);
    EXPECT_EQ(octree_lookup(200, 0, 0), 1);
    EXPECT_EQ(octree_lookup(0, 10, 200), 2);
    // Missing bit-7 red branch: the flipped red takes the top of the lower half.
    octree_insert(3, 127, 0, 255);
    // 128 and 127 differ in all eight bits though they are neighbours. After the flip at the top
    // bit the search must prefer high red, which finds 127 (index 3) and not 0 (index 2).
    EXPECT_EQ(octree_lookup(128, 0, 255), 3);
    octree_free();
}

TEST(Octree, IndicesBeyondSixteenBitsAreReported)
{
    octree_new();
    // 65534 is the largest index accepted.
    octree_insert(65534, 1, 1, 1);
    EXPECT_EQ(octree_lookup(1, 1, 1), 65534);
    EXPECT_EQ(octree_insert(65535, 2, 2, 2), OCTREE_TOO_MANY);
    // The overflow sticks to the tree: even a colour stored correctly before it now reports the
    // error. The fresh tree below starts without it.
    EXPECT_EQ(octree_lookup(1, 1, 1), OCTREE_TOO_MANY);
    octree_free();
    octree_new();
    EXPECT_EQ(octree_insert(-3, 2, 2, 2), OCTREE_TOO_MANY);
    octree_free();
}

TEST(Quantize, FewColoursAreKeptExactly)
{
    // Some of these differ only in the lowest bit of one channel, such as blue 7 and 6, so they
    // part only at the deepest level of the tree.
    const std::vector<Rgb> colours = {{{0, 0, 0}}, {{255, 255, 255}}, {{1, 0, 0}}, {{12, 200, 7}},
                                      {{12, 200, 6}}, {{90, 90, 90}}, {{255, 0, 254}}};
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        ASSERT_NE(quantize_begin(8, mode), nullptr);
        // Repeats raise a colour's count without adding an entry, and seven colours under a
        // maximum of 8 need no merge.
        for (int rep = 0; rep < 3; rep++)
            for (const Rgb &c : colours)
                quantize_add(c.c);
        std::vector<uint8_t> pal(3 * 8);
        ASSERT_EQ(quantize_palette(pal.data()), int(colours.size()));
        for (const Rgb &c : colours) {
            int i = quantize_index(c.c);
            ASSERT_GE(i, 0);
            EXPECT_EQ(pal[3 * i], c.c[0]);
            EXPECT_EQ(pal[3 * i + 1], c.c[1]);
            EXPECT_EQ(pal[3 * i + 2], c.c[2]);
        }
        quantize_end();
    }
}

TEST(Quantize, PaletteNumberingOrder)
{
    // Deepest lists first, newest node first, slots in order; the root's own leaves last.
    quantize_begin(8, 1);
    // a and c differ only in the lowest blue bit, so they share one deepest node and are numbered
    // by slot. b came after a and has a newer node, which puts it first.
    const uint8_t a[3] = {0, 0, 0}, b[3] = {255, 255, 255}, c[3] = {0, 0, 1};
    quantize_add(a);
    quantize_add(b);
    quantize_add(c);
    uint8_t pal[24];
    ASSERT_EQ(quantize_palette(pal), 3);
    EXPECT_EQ(quantize_index(b), 0);
    EXPECT_EQ(quantize_index(a), 1);
    EXPECT_EQ(quantize_index(c), 2);
    const uint8_t absent[3] = {128, 0, 0};
    // A colour that was not added gives -1 when its branch is missing; there is no fallback to the
    // nearest entry.
    EXPECT_EQ(quantize_index(absent), -1);
    quantize_end();
}

TEST(Quantize, MergeTakesTheTruncatedWeightedMean)
{
    quantize_begin(8, 1);
    const uint8_t p[3] = {2, 4, 6}, q2[3] = {3, 5, 7};
    quantize_add(p);
    quantize_add_count(q2, 2);
    // Seven colours in other top-level branches force one merge, of the only node with two leaves.
    for (int s = 1; s < 8; s++) {
        // The bits of s choose the top-level branch, so each colour gets one of its own. With p
        // and q2 that makes nine colours for eight entries.
        uint8_t c[3] = {uint8_t(s & 1 ? 200 : 0), uint8_t(s & 2 ? 200 : 0), uint8_t(s & 4 ? 200 : 0)};
        quantize_add_count(c, 50);
    }
    std::vector<uint8_t> pal(24);
    ASSERT_EQ(quantize_palette(pal.data()), 8);
    EXPECT_TRUE(has(pal, 8, 2, 4, 6)); // (2 + 2*3) / 3 = 2.67 and so on, truncated
    // Both merged colours still resolve, now to the shared entry.
    EXPECT_EQ(quantize_index(p), quantize_index(q2));
    quantize_end();
}

TEST(Quantize, TiesMergeTheNewestNode)
{
    quantize_begin(8, 1);
    // Two pairs of equal weight, each differing only in the lowest red bit. Five more colours make
    // nine, so exactly one pair has to merge.
    const uint8_t p1[3] = {0, 0, 0}, p1b[3] = {1, 0, 0}, p2[3] = {0, 0, 2}, p2b[3] = {1, 0, 2};
    for (const uint8_t *c : {p1, p1b, p2, p2b})
        quantize_add(c);
    for (int s = 1; s < 6; s++) {
        uint8_t c[3] = {uint8_t(s & 1 ? 200 : 0), uint8_t(s & 2 ? 200 : 0), uint8_t(s & 4 ? 200 : 0)};
        quantize_add(c);
    }
    std::vector<uint8_t> pal(24);
    int n = quantize_palette(pal.data());
    EXPECT_EQ(n, 8);
    // The older pair survives intact. The newer one averages to red 0.5, truncated to 0, so (1, 0,
    // 2) disappears from the palette.
    EXPECT_TRUE(has(pal, n, 1, 0, 0));
    EXPECT_FALSE(has(pal, n, 1, 0, 2));
    EXPECT_EQ(quantize_index(p2), quantize_index(p2b));
    EXPECT_NE(quantize_index(p1), quantize_index(p1b));
    quantize_end();
}

TEST(Quantize, LimitsOfTheMaximum)
{
    EXPECT_EQ(quantize_begin(32768, 1), nullptr);
    ASSERT_NE(quantize_begin(3, 1), nullptr); // raised to 8
    std::vector<Rgb> img = photo(64, 64, 3);
    for (const Rgb &p : img)
        quantize_add(p.c);
    // The buffer is sized for the raised maximum of 8, not the 3 asked for, because eight entries
    // are written.
    std::vector<uint8_t> pal(3 * 8);
    EXPECT_EQ(quantize_palette(pal.data()), 8);
    quantize_end();

    // Weights far beyond 32 bits neither wrap nor disturb the mean.
    quantize_begin(8, 1);
    const uint8_t x[3] = {10, 20, 30}, y[3] = {11, 21, 31};
    // A 32-bit counter would hold 0 after adding 2 to the power 40, so the mean of x would be
    // lost.
    quantize_add_count(x, uint64_t(1) << 40);
    quantize_add_count(x, uint64_t(1) << 40);
    quantize_add_count(y, 1);
    // A zero count must leave y as it was.
    quantize_add_count(y, 0);
    int n = quantize_palette(pal.data());
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(has(pal, n, 10, 20, 30));
    quantize_end();
}

TEST(Quantize, PhotoReducesWithinBound)
{
    const int w = 200, h = 150;
    std::vector<Rgb> img = photo(w, h, 11);
    struct Case { int max, mode; double bound; };
    // The bounds are mean RGB distances per pixel. They tighten as the palette grows, and mode 0
    // is allowed a little more than mode 1 at 256 colours.
    const Case cases[] = {{8, 1, 40}, {16, 0, 35}, {256, 1, 11}, {256, 0, 13}, {4000, 1, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.max << " colours, mode " << c.mode);
        ASSERT_NE(quantize_begin(c.max, c.mode), nullptr);
        for (const Rgb &p : img)
            quantize_add(p.c);
        std::vector<uint8_t> pal(3 * size_t(c.max));
        int n = quantize_palette(pal.data());
        EXPECT_LE(n, c.max);
        // The palette may come out smaller than the maximum but not below 8, the least that a
        // maximum can be.
        EXPECT_GE(n, std::min(c.max, 8));
        double err = 0;
        std::set<int> used;
        for (const Rgb &p : img) {
            // Every pixel was added, so each must still find an entry after the merges.
            int i = quantize_index(p.c);
            ASSERT_GE(i, 0);
            ASSERT_LT(i, n);
            used.insert(i);
            double d = 0;
            for (int k = 0; k < 3; k++)
                d += (pal[3 * i + k] - p.c[k]) * (pal[3 * i + k] - p.c[k]);
            err += std::sqrt(d);
        }
        // Valid indices in range plus as many distinct ones as entries means that no entry is left
        // unused.
        EXPECT_EQ(int(used.size()), n); // every entry stands for some pixel
        err /= double(img.size());
        EXPECT_LT(err, c.bound);
        RecordProperty("mean_error_" + std::to_string(c.max), std::to_string(err));
        quantize_end();
    }
}
