// The neighbourhood engine: every row kernel against a naive reference over
// random grey, indexed and layered designs, uniform and protected areas, the
// window's sliding and re-widening, the colour helpers and kernel dabs with undo.
#include "varonte/document/tests/layer_fixture.h"
#include "varonte/document/lut.h"
#include "varonte/document/palette.h"
#include "varonte/document/undo.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/kern.h"
#include "varonte/editing/modes.h"
#include "libs/base/sys.h"
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Gathers the design row by row, so pixel (x, y) sits at y * width + x. It returns a copy, which
// lets a test compare the state before a dab or stroke with the state after it.
std::vector<uint32_t> pixels()
{
    const Document &d = cur_doc;
    std::vector<uint32_t> v(size_t(d.width) * size_t(d.height));
    for (int r = 0; r < d.height; r++)
        line_get(v.data() + size_t(r) * size_t(d.width), r, 0, d.width);
    return v;
}

// The inverse of pixels(): v must hold width * height codes in the same row order, as its length
// is not checked here.
void put_all(const std::vector<uint32_t> &v)
{
    const Document &d = cur_doc;
    for (int r = 0; r < d.height; r++)
        line_put(v.data() + size_t(r) * size_t(d.width), r, 0, d.width);
}

// Grey design: code c shows red 255 - c.
void make_grey_doc(int w, int h)
{
    make_doc(w, h, 256);
    cur_doc.image_mode = MODE_GREY;
    for (int i = 0; i < 256; i++)
        cur_doc.palette[i] = PaletteEntry{0, uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)};
    // brush_settings is global, so it is reset here to keep one test's size, hardness or filter
    // radius out of the next one.
    brush_settings_defaults(&brush_settings);
}

// Fills the palette with random colours and leaves the pixels to the caller. Taking rng by
// reference continues the caller's sequence, so a fixed seed gives the same palette and pixels on
// each run.
void make_indexed_doc(int w, int h, int colours, std::mt19937 &rng)
{
    make_doc(w, h, colours);
    for (int i = 0; i < colours; i++)
        cur_doc.palette[i] = PaletteEntry{0, uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    brush_settings_defaults(&brush_settings);
}

// Runs the kernel over every row of the design (nothing written back).
std::vector<uint32_t> run_rows(KernelRowFn k, int r)
{
    const Document &d = cur_doc;
    std::vector<uint32_t> out(size_t(d.width) * size_t(d.height));
    // One window can be open at a time, so each run has to reach kern_win_close before the next
    // one starts.
    EXPECT_EQ(kern_win_open(r, d.width, 0, 0, KERN_TYPE_1), 0);
    kern_win.kernel = k;
    // At 0 the soft edge is off and kern_soft_mix returns the new value, so the output is the bare
    // kernel result that the references compute.
    kern_win.soft_r2 = 0;
    for (int y = 0; y < d.height; y++) {
        // The kernel works on the row the window currently stands on. The window must move on once
        // after each call, or the output rows would no longer match y.
        k(out.data() + size_t(y) * size_t(d.width), 0, d.width - 1);
        kern_win_next_row();
    }
    kern_win_close();
    return out;
}

// The window around (x, y) as the row access gives it: edge rows and columns repeated.
struct Img {
    // A copy of the pixels, so the reference keeps reading the original codes whatever is done to
    // the design later. Positions outside are clamped: at(-1, 5) reads column 0 of row 5.
    int w, h;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const
    {
        y = std::clamp(y, 0, h - 1);
        x = std::clamp(x, 0, w - 1);
        return px[size_t(y) * size_t(w) + size_t(x)];
    }
    // Visits the (2r + 1)^2 cells row by row from the top left. The order matters to the majority
    // reference, which breaks ties by the colour seen first.
    template <class F> void window(int x, int y, int r, F f) const
    {
        for (int dy = -r; dy <= r; dy++)
            for (int dx = -r; dx <= r; dx++)
                f(at(x + dx, y + dy));
    }
};

Img snapshot() { return Img{cur_doc.width, cur_doc.height, pixels()}; }

// Looks in the live palette, so it gives the tone of a code as the palette stands at the time of
// the call.
int red(uint32_t c) { return cur_doc.palette[c].r; }

void random_grey(std::mt19937 &rng)
{
    const Document &d = cur_doc;
    std::vector<uint32_t> v(size_t(d.width) * size_t(d.height));
    // Three in four pixels get a code from 100 to 159, the rest one from 0 to 255. The windows
    // thus hold close tones mixed with outliers.
    for (auto &x : v)
        x = rng() % 4 ? uint32_t(100 + rng() % 60) : uint32_t(rng() % 256);
    put_all(v);
}

TEST(Kernels, GreyKernelsMatchNaiveReference)
{
    std::mt19937 rng(11);
    make_grey_doc(57, 23);
    random_grey(rng);
    Img img = snapshot();
    // Seeds the program's own random source, so that any random draw during the kernel runs
    // repeats from run to run.
    sys_srandom(3);
    for (int r : {1, 2, 4}) {
        int n2 = (2 * r + 1) * (2 * r + 1);
        auto blur = run_rows(kern_blur_grey, r);
        auto sharpen = run_rows(kern_sharpen_grey, r);
        auto median = run_rows(kern_median_grey, r);
        auto emboss = run_rows(kern_emboss_grey, r);
        for (int y = 0; y < img.h; y++)
            for (int x = 0; x < img.w; x++) {
                size_t i = size_t(y) * size_t(img.w) + size_t(x);
                std::vector<int> reds;
                img.window(x, y, r, [&](uint32_t c) { reds.push_back(red(c)); });
                int64_t s = 0;
                for (int v : reds)
                    s += v;
                double mean = double(s) / n2;
                // The kernels return codes while the reference works in red values, hence 255 -
                // code. The tolerance of 1 leaves room for rounding the mean either way.
                EXPECT_LE(std::abs(double(255 - int(blur[i])) - mean), 1.0) << r << " " << x << "," << y;
                int q = red(img.at(x, y));
                // The added term equals q minus the mean of the other cells. With r = 1, q = 120
                // and eight neighbours at 100, s is 920, (9 * 120 - 920) / 8 is 20 and the result
                // is 140.
                double sh = std::clamp(q + double(int64_t(n2) * q - s) / (n2 - 1), 0.0, 255.0);
                EXPECT_LE(std::abs(double(255 - int(sharpen[i])) - sh), 1.0) << r << " " << x << "," << y;
                std::sort(reds.begin(), reds.end());
                // n2 is odd, so the sorted list has one middle element, such as index 4 of 9, and
                // the match can be exact.
                EXPECT_EQ(255 - int(median[i]), reds[size_t(n2 / 2)]) << r << " " << x << "," << y;
                // Emboss compares the pixel with the one r columns right and r rows down. Equal
                // tones give code 127, and the extreme differences of 255 and -255 give 0 and 254,
                // so the code stays in range. This check is on the code itself, not on the red
                // value.
                int nb = red(img.at(x + r, y + r));
                EXPECT_EQ(int(emboss[i]), 127 - (q - nb) / 2);
            }
    }
}

TEST(Kernels, MajorityMatchesReferenceSmallAndLargePalettes)
{
    std::mt19937 rng(5);
    for (int colours : {6, 300}) {
        make_indexed_doc(41, 17, colours, rng);
        std::vector<uint32_t> v(41 * 17);
        // Two in three pixels come from the first four indices, so clear majorities occur even
        // with 300 colours.
        for (auto &x : v)
            x = rng() % 3 ? uint32_t(rng() % 4) : uint32_t(rng() % uint32_t(colours));
        put_all(v);
        Img img = snapshot();
        kern_denoise_method = 0;
        // With 6 colours the small kernel runs, with 300 the list kernel. They break ties
        // differently, so the reference below branches on the kernel.
        KernelRowFn k = colours <= 128 ? kern_majority_small : kern_majority_list;
        for (int r : {1, 3}) {
            auto out = run_rows(k, r);
            for (int y = 0; y < img.h; y++)
                for (int x = 0; x < img.w; x++) {
                    std::vector<uint32_t> order;
                    std::map<uint32_t, int> count;
                    img.window(x, y, r, [&](uint32_t c) {
                        if (!count[c]++)
                            order.push_back(c);
                    });
                    // The own colour starts as best with a count of 1, not with its real count. A
                    // window of nine different colours therefore keeps the pixel, while an own
                    // colour seen three times can still lose to another seen three times that
                    // comes earlier in the order.
                    uint32_t own = img.at(x, y), best = own;
                    int bc = 1;
                    // The strict comparison lets the first colour to reach the highest count win:
                    // the lowest index for the small kernel, the first one met in the window for
                    // the list kernel.
                    if (k == kern_majority_small) {
                        for (auto &[c, m] : count) // ascending index
                            if (m > bc)
                                bc = m, best = c;
                    } else {
                        for (uint32_t c : order) // first seen
                            if (count[c] > bc)
                                bc = count[c], best = c;
                    }
                    EXPECT_EQ(out[size_t(y) * 41 + size_t(x)], best) << colours << " r" << r << " " << x << "," << y;
                }
        }
    }
}

TEST(Kernels, MajorityMethodsOnAnIsolatedPixel)
{
    std::mt19937 rng(1);
    make_indexed_doc(9, 9, 8, rng);
    std::vector<uint32_t> v(81, 2);
    v[4 * 9 + 4] = 5;
    put_all(v);
    // Each case gives the denoise method, how many of the nine window cells hold index 5, and the
    // index expected in the centre. A lone 5 is replaced by 2 under all four methods, but three of
    // them survive method 1 and two survive method 2.
    struct {
        int method, own_count;
        uint32_t expect;
    } cases[] = {{0, 1, 2}, {1, 1, 2}, {2, 1, 2}, {3, 1, 2}, {1, 3, 5}, {2, 2, 5}};
    for (auto c : cases) {
        // own_count pixels of index 5 in the centre's 3 x 3 window
        std::vector<uint32_t> w = v;
        // Counting starts at 1 because the centre already holds 5. The extra pixels go in the row
        // above it from column 3, so own_count 3 fills (3, 3) and (4, 3).
        int placed = 1;
        for (int x = 3; x <= 5 && placed < c.own_count; x++)
            w[3 * 9 + size_t(x)] = 5, placed++;
        put_all(w);
        kern_denoise_method = c.method;
        auto out = run_rows(kern_majority_small, 1);
        EXPECT_EQ(out[4 * 9 + 4], c.expect) << "method " << c.method << " own " << c.own_count;
    }
    // The method is a global that other tests read through the kernels, so it goes back to 0.
    kern_denoise_method = 0;
}

// A layered design of 3 layers with random tone rows; layers 1 and 2 selected.
void make_random_layered(std::mt19937 &rng, int w, int h)
{
    make_layered(rng, 3, w, h, 8);
    // Six tones mean values 0 to 5, which is why the random rows use % 6 and the sharpen reference
    // clamps at 5.
    for (int i = 1; i < 3; i++)
        layer_set_tone_count(i, 6);
    layer_sel = LayerSelection{};
    layer_sel.selected[1] = layer_sel.selected[2] = 1;
    brush_settings_defaults(&brush_settings);
    std::vector<uint32_t> idx;
    for (int k = 0; k < 12; k++) {
        uint8_t row[LAYER_MAX] = {};
        row[1] = uint8_t(rng() % 6);
        // Layer 2 is left blank in about two of three combinations, which gives the denoise kernel
        // both blank and inked cells to decide on.
        row[2] = uint8_t(rng() % 3 ? 0 : rng() % 6);
        // Equal rows may yield the same combination again, so idx can hold duplicates; they just
        // make that combination more frequent.
        int c = layer_find_or_add_combo(row);
        ASSERT_GE(c, 0);
        idx.push_back(uint32_t(c));
    }
    std::vector<uint32_t> v(size_t(w) * size_t(h));
    for (auto &x : v)
        x = idx[rng() % idx.size()];
    put_all(v);
    memset(cur_doc.selection->selection, 0, size_t(cur_doc.colours)); // nothing protected
}

TEST(Kernels, LayeredKernelsMatchNaiveReference)
{
    std::mt19937 rng(9);
    make_random_layered(rng, 37, 15);
    Img img = snapshot();
    sys_srandom(4);
    auto tone = [](uint32_t code, int k) { return int(row_of(int(code))[size_t(k)]); };
    for (int r : {1, 2}) {
        int n2 = (2 * r + 1) * (2 * r + 1);
        // Tones read at once: later runs may widen and re-number the combinations.
        auto tones = [&](KernelRowFn k) {
            std::vector<std::vector<uint8_t>> t;
            for (uint32_t c : run_rows(k, r))
                t.push_back(row_of(int(c)));
            return t;
        };
        auto blur = tones(kern_blur_layers), sharpen = tones(kern_sharpen_layers);
        auto median = tones(kern_median_layers);
        kern_denoise_method = 1;
        auto denoise = tones(kern_denoise_layers);
        auto tone_at = [](const std::vector<uint8_t> &t, int k) { return int(t[size_t(k)]); };
        for (int y = 0; y < img.h; y++)
            for (int x = 0; x < img.w; x++) {
                size_t i = size_t(y) * size_t(img.w) + size_t(x);
                uint32_t own = img.at(x, y);
                for (int k = 1; k < 3; k++) {
                    std::vector<int> t;
                    img.window(x, y, r, [&](uint32_t c) { t.push_back(tone(c, k)); });
                    int64_t s = 0, inked = 0;
                    for (int v : t)
                        s += v, inked += v != 0;
                    int ot = tone(own, k);
                    EXPECT_LE(std::abs(tone_at(blur[i], k) - double(s) / n2), 1.0);
                    // The difference between the own tone and the window mean is added once more,
                    // within 0 to 5. With tone 4 and a mean of 2 the sum of 6 is cut to 5.
                    double st = double(int64_t(n2) * ot - s) / n2;
                    double expect = st < 0 && -st > ot + 1 ? 0 : std::clamp(ot + st, 0.0, 5.0);
                    EXPECT_LE(std::abs(tone_at(sharpen[i], k) - expect), 1.0) << x << "," << y;
                    std::sort(t.begin(), t.end());
                    EXPECT_EQ(tone_at(median[i], k), t[size_t(n2 / 2)]) << x << "," << y << " k" << k << " r" << r;
                    int dt = tone_at(denoise[i], k);
                    // A blank pixel is filled with the mean of the inked cells when blanks number
                    // less than half of them, and an inked one is cleared in the opposite case.
                    // With r = 1, 7 inked and 2 blank fill the pixel since 2 < 3.5, while 6 and 3
                    // leave it alone since 3 is not below 3. The fill branch has inked above 0, so
                    // the division holds.
                    int64_t blank = n2 - inked;
                    if (!ot && blank < double(inked) / 2)
                        EXPECT_LE(std::abs(dt - double(s) / double(inked)), 1.0);
                    else if (ot && inked < double(blank) / 2)
                        EXPECT_EQ(dt, 0);
                    else
                        EXPECT_EQ(dt, ot);
                }
                EXPECT_EQ(tone_at(blur[i], 0), tone(own, 0)); // unselected layers keep their tones
            }
    }
    kern_denoise_method = 0;
}

TEST(Kernels, IndexedBlurSharpenAndEmbossFindOrAddColours)
{
    std::mt19937 rng(2);
    make_indexed_doc(30, 12, 10, rng);
    std::vector<uint32_t> v(30 * 12);
    for (auto &x : v)
        x = uint32_t(rng() % 10);
    put_all(v);
    Img img = snapshot();
    // The kernels may append colours while they run, so the reference reads the palette as it was
    // before.
    std::vector<PaletteEntry> before(cur_doc.palette, cur_doc.palette + 10);
    // The lookup is set up before the kernels that search for colours and freed once they are
    // done.
    kern_colour_lookup_init();
    auto blur = run_rows(kern_blur_indexed, 1);
    auto emboss = run_rows(kern_emboss_indexed, 1);
    kern_colour_lookup_free();
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++) {
            int s[3] = {};
            img.window(x, y, 1, [&](uint32_t c) {
                const PaletteEntry &p = before[c];
                s[0] += p.r, s[1] += p.g, s[2] += p.b;
            });
            const PaletteEntry &got = cur_doc.palette[blur[size_t(y) * 30 + size_t(x)]];
            int e = 0, ch[3] = {got.r, got.g, got.b};
            for (int j = 0; j < 3; j++) {
                // One unit per channel is forgiven for rounding the mean before the squared
                // distance is summed. The result may be up to 75 off, since a near enough existing
                // colour can be used in place of a new one.
                double d = std::max(std::abs(ch[j] - s[j] / 9.0) - 1, 0.0);
                e += int(d * d);
            }
            EXPECT_LE(e, 75) << x << "," << y;
            const PaletteEntry &a = before[img.at(x, y)];
            uint32_t nbc = img.at(x + 1, y + 1);
            int lb = pal_luma(before[nbc].r, before[nbc].g, before[nbc].b);
            // Half the luma difference to the lower right neighbour around a middle of 128, so
            // equal lumas give the grey 128 in all three channels.
            int dv = (pal_luma(a.r, a.g, a.b) - lb) / 2 + 128;
            const PaletteEntry &em = cur_doc.palette[emboss[size_t(y) * 30 + size_t(x)]];
            EXPECT_LE((em.r - dv) * (em.r - dv) + (em.g - dv) * (em.g - dv) + (em.b - dv) * (em.b - dv), 75);
        }
    EXPECT_GT(cur_doc.colours, 10);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(cur_doc.palette[i].r, before[size_t(i)].r); // old colours stay
}

TEST(Kernels, UniformAreasAndProtectedColoursNeverChange)
{
    std::mt19937 rng(3);
    // Uniform grey, indexed and layered areas.
    make_grey_doc(20, 9);
    put_all(std::vector<uint32_t>(180, 77));
    for (KernelRowFn k : {kern_blur_grey, kern_sharpen_grey, kern_median_grey})
        for (int r : {1, 3}) {
            auto out = run_rows(k, r);
            for (uint32_t c : out)
                EXPECT_EQ(c, 77u);
        }
    make_indexed_doc(20, 9, 5, rng);
    put_all(std::vector<uint32_t>(180, 3));
    kern_colour_lookup_init();
    for (KernelRowFn k : {kern_blur_indexed, kern_sharpen_indexed, kern_majority_small, kern_majority_list})
        for (uint32_t c : run_rows(k, 2))
            EXPECT_EQ(c, 3u);
    kern_colour_lookup_free();
    // The exact colour was there already, so blurring and sharpening a flat area must not have
    // appended one.
    EXPECT_EQ(cur_doc.colours, 5);
    make_random_layered(rng, 20, 9);
    uint32_t c0 = pixels()[0];
    put_all(std::vector<uint32_t>(180, c0));
    for (KernelRowFn k : {kern_blur_layers, kern_sharpen_layers, kern_median_layers, kern_denoise_layers})
        for (uint32_t c : run_rows(k, 2))
            EXPECT_EQ(c, c0);

    // Protected colours under every filter mode's dab, grey and indexed.
    for (int image : {MODE_GREY, MODE_INDEXED}) {
        if (image == MODE_GREY) {
            make_grey_doc(40, 30);
            random_grey(rng);
        } else {
            make_indexed_doc(40, 30, 12, rng);
            std::vector<uint32_t> v(1200);
            for (auto &x : v)
                x = uint32_t(rng() % 12);
            put_all(v);
        }
        uint32_t guarded = pixels()[0];
        // A non-zero selection entry protects that code. Taking the code of the first pixel makes
        // sure that it occurs in the design.
        cur_doc.selection->selection[guarded] = 1;
        for (int mode = 6; mode <= 11; mode++) {
            if (!paint_mode_allows_image(mode, image))
                continue;
            // Taken anew for each mode, because a dab works on what the modes before it left
            // behind.
            auto before = pixels();
            brush_settings.paint_mode = uint8_t(mode);
            brush_settings.size = 30;
            brush_settings.filter_radius = 2;
            // Called after the settings are changed and before the dabs, so that the new paint
            // mode is in force.
            paint_mode_apply(0);
            for (int x = 5; x < 40; x += 10)
                kern_brush_dab(x, 15);
            auto after = pixels();
            size_t changed = 0;
            for (size_t i = 0; i < before.size(); i++) {
                if (before[i] == guarded) {
                    EXPECT_EQ(after[i], guarded) << "mode " << mode;
                }
                changed += before[i] != after[i];
            }
            // Without this check a dab that did nothing would pass the protection test.
            EXPECT_GT(changed, 0u) << "mode " << mode << " image " << image;
        }
        brush_settings.paint_mode = 0;
        paint_mode_apply(0);
    }
}

TEST(Kernels, ContourThresholdAndSobel)
{
    std::mt19937 rng(1);
    make_indexed_doc(6, 4, 4, rng);
    cur_doc.palette[0] = PaletteEntry{0, 0, 0, 0};
    cur_doc.palette[1] = PaletteEntry{0, 255, 255, 255};
    cur_doc.palette[2] = PaletteEntry{0, 100, 100, 100};
    cur_doc.palette[3] = PaletteEntry{0, 132, 100, 100}; // (132-100)^2 = 1024
    std::vector<uint32_t> v(24, 2);
    // Columns 4 and 5 get index 3 and the others index 2, so the pixel in column 3 touches the
    // edge and the one in column 1 sees a flat window.
    for (int y = 0; y < 4; y++)
        v[size_t(y) * 6 + 4] = v[size_t(y) * 6 + 5] = 3;
    put_all(v);
    brush_settings.paint_mode = 10;
    kern_contour_option = 0;
    paint_mode_apply(0);
    auto out = run_rows(kern_contour, 1);
    EXPECT_EQ(out[1 * 6 + 3], 1u); // exactly 1024: white
    // One more step of red makes the squared distance 33 * 33 = 1089, above 1024, so the same
    // pixel turns to index 0, black. The flat pixel in column 1 stays white.
    cur_doc.palette[3].r = 133;    // 1089
    paint_mode_apply(0);
    out = run_rows(kern_contour, 1);
    EXPECT_EQ(out[1 * 6 + 3], 0u);
    EXPECT_EQ(out[1 * 6 + 1], 1u);

    // Sobel on a grey step edge: flat areas white, the edge black.
    make_grey_doc(8, 5);
    std::vector<uint32_t> g(40);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 8; x++)
            g[size_t(y) * 8 + size_t(x)] = x < 4 ? 255 : 0; // red 0 | red 255
    put_all(g);
    kern_contour_option = 2;
    brush_settings.paint_mode = 10;
    paint_mode_apply(0);
    out = run_rows(kern_contour, 1);
    EXPECT_EQ(out[2 * 8 + 1], 0u);   // level 255
    // Column 3 lies beside the step. The Sobel weights 1, 2, 1 add up to 4 across a full step,
    // which gives the darkest level, code 255 in this palette.
    EXPECT_EQ(out[2 * 8 + 3], 255u); // |gx| = 4: level 0
    EXPECT_EQ(out[2 * 8 + 6], 0u);
    kern_contour_option = 1;
    brush_settings.paint_mode = 0;
    paint_mode_apply(0);
}

TEST(Window, SlidingEqualsFreshReadAndReformatMovesMarkers)
{
    std::mt19937 rng(8);
    make_doc(50, 20, 40, 0, 2);
    RefImage ref = fill_random(rng);
    for (int type : {KERN_TYPE_1, KERN_TYPE_2}) {
        ASSERT_EQ(kern_win_open(2, 30, -1, 7, type), 0);
        // A second open is refused and must leave the first window usable, as the loop below goes
        // on with it.
        EXPECT_EQ(kern_win_open(2, 30, 0, 0, type), -1); // one window at a time
        // Twenty-four steps on a design of 20 rows carry the window past the last row, so the rows
        // read beyond the bottom edge are compared too.
        for (int step = 0; step < 24; step++) {
            const KernelWindow &w = kern_win;
            for (int k = 0; k < w.n; k++) {
                std::vector<uint32_t> fresh(size_t(w.count), 0);
                // Slot k holds design row w.row - w.r + k, beginning w.lead columns left of x0. A
                // direct read with the same start and length must give the same codes.
                line_get(fresh.data(), w.row - w.r + k, w.x0 - w.lead, w.count);
                EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), w.rows[size_t(k)])) << step << " " << k;
            }
            kern_win_next_row();
        }
        kern_win_close();
    }
    // Widening the index width moves the marker bits held in the window.
    ASSERT_EQ(kern_win_open(1, 50, 5, 0, KERN_TYPE_1), 0);
    int old_bits = cur_doc.index_bits;
    std::vector<uint32_t> held(kern_win.rows[1], kern_win.rows[1] + 50);
    ASSERT_EQ(pal_set_index_bits(old_bits + 1, 1), 0);
    // The marker is the top bit of the index width and moves up when the width grows, while the
    // index below it stays. With 8 bits a held 133 is index 5 plus marker 128; with 9 bits it
    // becomes 5 plus 256, or 261.
    uint32_t om = 1u << (old_bits - 1), nm = 1u << old_bits;
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(kern_win.rows[1][i], (held[size_t(i)] & (om - 1)) | ((held[size_t(i)] & om) ? nm : 0));
    kern_win_close();
}

TEST(Colours, NearOrAddAndNearestGrey)
{
    std::mt19937 rng(4);
    make_indexed_doc(10, 2, 3, rng);
    cur_doc.palette[0] = PaletteEntry{0, 10, 10, 10};
    cur_doc.palette[1] = PaletteEntry{0, 200, 0, 0};
    cur_doc.palette[2] = PaletteEntry{0, 128, 128, 128};
    kern_colour_lookup_init();
    // The squared distance to entry 1 is 5 * 5 + 5 * 5 = 50, within the limit of 75, so the
    // existing colour is returned.
    EXPECT_EQ(kern_near_or_add_colour(205, 5, 0, 75), 1);   // 50 within 75
    // Here it is 9 * 9 = 81, over the limit, so the colour becomes entry 3 and the count rises to
    // 4.
    EXPECT_EQ(kern_near_or_add_colour(209, 0, 0, 75), 3);   // 81: appended
    EXPECT_EQ(cur_doc.colours, 4);
    EXPECT_EQ(kern_near_or_add_colour(209, 0, 0, 75), 3);   // found now
    EXPECT_EQ(kern_rgb_dist2(1, 3), 81);
    EXPECT_EQ(kern_nearest_grey(127), 2);
    EXPECT_EQ(kern_nearest_grey(0), 0);
    kern_colour_lookup_free();
    // At the capacity the nearest colour is used.
    make_indexed_doc(10, 2, 2, rng);
    // Raises the count to the limit without making that many colours. It is put back to 2 at the
    // end of the test.
    cur_doc.colours = PAL_PAINT_STOP;
    cur_doc.palette_room = 2;
    kern_colour_lookup_init();
    int before = cur_doc.colours;
    // With a tolerance of 0 an inexact match would normally add a colour; at the limit an existing
    // index must come back and the count must stay.
    EXPECT_GE(kern_near_or_add_colour(1, 2, 3, 0), 0);
    EXPECT_EQ(cur_doc.colours, before);
    kern_colour_lookup_free();
    cur_doc.colours = 2;
}

TEST(Kernels, BlurStrokeIsOneUndoStepAndSoftMixGuards)
{
    make_grey_doc(80, 40);
    std::mt19937 rng(6);
    random_grey(rng);
    // Empties the undo history first, so the single step counted below comes from the stroke.
    undo_reset();
    line_set_mode(LINE_FLUSH);
    auto before = pixels();
    brush_settings.paint_mode = 8;
    brush_settings.size = 9;
    brush_settings.aspect = 0.5; // a footprint taller than the size
    brush_settings.filter_radius = 3;
    paint_mode_apply(0);
    // LINE_START and LINE_END bracket the whole stroke, so its many dabs form one undo step and a
    // single revert brings back the exact pixels.
    line_set_mode(LINE_START);
    PaintSample path[2] = {{10, 20, 0}, {70, 20, 0}};
    paint_stroke_run(path, 2);
    line_set_mode(LINE_END);
    auto after = pixels();
    EXPECT_NE(after, before);
    // Rows beyond the footprint box are untouched.
    int h = brush_footprint.height;
    for (int y = 0; y < 40; y++)
        if (y < 20 - h || y > 20 + h) {
            for (int x = 0; x < 80; x++)
                EXPECT_EQ(after[size_t(y) * 80 + size_t(x)], before[size_t(y) * 80 + size_t(x)]);
        }
    EXPECT_EQ(undo_counts[UNDO_STACK], 1);
    undo_revert_step();
    EXPECT_EQ(pixels(), before);
    brush_settings.paint_mode = 0;
    paint_mode_apply(0);

    // Size 1 with a soft edge: R^2 = 0 gives the new value.
    brush_settings.size = 1;
    brush_settings.hardness = 200;
    ASSERT_EQ(kern_win_open(1, 1, 0, 0, KERN_TYPE_1), 0);
    EXPECT_EQ(kern_win.soft_r2, 0.0);
    // The arguments are the old value, the new value and the position along the row: 90 means the
    // new value is taken whole, 10 that the old one is kept.
    EXPECT_EQ(kern_soft_mix(10, 90, 0), 90);
    kern_win_close();
    brush_settings.size = 40;
    ASSERT_EQ(kern_win_open(1, 40, 0, 0, KERN_TYPE_1), 0);
    EXPECT_EQ(kern_soft_mix(10, 90, 20), 90); // centre
    EXPECT_EQ(kern_soft_mix(10, 90, 39), 10); // beyond the radius
    kern_win_close();
}

// Grey blur and median beside ImageMagick's -statistic on the same image.
TEST(Kernels, GreyBlurAndMedianMatchImageMagick)
{
    // Tries two usual install paths and skips the test when neither exists.
    const char *convert = "/usr/local/bin/convert";
    if (!std::filesystem::exists(convert))
        convert = "/usr/bin/convert";
    if (!std::filesystem::exists(convert))
        GTEST_SKIP() << "ImageMagick not installed";
    std::mt19937 rng(12);
    int w = 64, h = 32, r = 2;
    make_grey_doc(w, h);
    random_grey(rng);
    Img img = snapshot();
    // VARONTE_HOME has to be set in the environment, since std::string cannot be built from a null
    // pointer.
    std::string dir = std::string(getenv("VARONTE_HOME")) + "/im";
    std::filesystem::create_directories(dir);
    {
        FILE *f = fopen((dir + "/in.pgm").c_str(), "wb");
        ASSERT_TRUE(f);
        // Binary PGM with one byte per pixel. Red values are written rather than codes, so
        // ImageMagick sees the tones the design shows.
        fprintf(f, "P5\n%d %d\n255\n", w, h);
        for (uint32_t c : img.px)
            fputc(red(c), f);
        fclose(f);
    }
    // Runs one statistic over a 5x5 window, which matches r = 2, and reads the result back. If the
    // file cannot be opened the test fails, but zeros are returned and the comparison still runs.
    auto im = [&](const char *stat) {
        std::string out = dir + "/" + stat + ".pgm";
        std::string cmd = std::string(convert) + " " + dir + "/in.pgm -statistic " + stat + " 5x5 -depth 8 " + out;
        EXPECT_EQ(system(cmd.c_str()), 0);
        std::vector<uint8_t> px(size_t(w) * size_t(h));
        FILE *f = fopen(out.c_str(), "rb");
        EXPECT_TRUE(f);
        if (f) {
            char magic[3];
            int ww, hh, mx;
            EXPECT_EQ(fscanf(f, "%2s %d %d %d", magic, &ww, &hh, &mx), 4);
            // Skips the single whitespace byte between the header and the pixels; without it the
            // data would be shifted by one byte.
            fgetc(f);
            EXPECT_EQ(fread(px.data(), 1, px.size(), f), px.size());
            fclose(f);
        }
        return px;
    };
    auto mean = im("Mean"), median = im("Median");
    auto blur = run_rows(kern_blur_grey, r), med = run_rows(kern_median_grey, r);
    // Both repeat the edge rows and columns.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            size_t i = size_t(y) * size_t(w) + size_t(x);
            // The mean may differ by 1 through rounding, while the median is one of the input
            // tones and has to match exactly.
            EXPECT_LE(std::abs(255 - int(blur[i]) - int(mean[i])), 1) << x << "," << y;
            EXPECT_EQ(255 - int(med[i]), int(median[i])) << x << "," << y;
        }
}

} // namespace
