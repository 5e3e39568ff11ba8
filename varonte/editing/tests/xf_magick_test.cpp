// Quarter turns, flips and crops of designs made by the test equal ImageMagick's
// -rotate, -flip, -flop and -crop of the same image (a 16-bit grey PGM of the values).
#include "xf_fixture.h"
#include "libs/base/sys.h"
#include <cstdio>
#include <unistd.h>

namespace {

// An absolute path lets access() and the spawn look at the same file, with no search through PATH.
const char *IMAGEMAGICK = "/usr/bin/convert";

// Each value goes out as two bytes, high byte first, which is the order PGM requires once maxval
// is above 255. Bits above the low 16 would be lost, so the values have to fit in 16 bits.
bool write_pgm(const std::string &path, const RefImage &img)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    fprintf(f, "P5\n%d %d\n65535\n", img.width, img.height);
    for (uint32_t v : img.px) {
        fputc(int(v >> 8 & 0xFF), f);
        fputc(int(v & 0xFF), f);
    }
    return fclose(f) == 0;
}

// Takes back just the form that write_pgm makes: a maxval other than 65535 is refused, since its
// samples would be scaled differently or be one byte wide.
bool read_pgm(const std::string &path, RefImage *img)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    int maxval = 0;
    // The fgetc consumes the single whitespace byte after maxval; without it every sample would be
    // shifted by one byte.
    bool ok = fscanf(f, "P5 %d %d %d", &img->width, &img->height, &maxval) == 3 && maxval == 65535 && fgetc(f) != EOF;
    if (ok) {
        img->px.resize(size_t(img->width) * size_t(img->height));
        for (uint32_t &v : img->px) {
            int hi = fgetc(f), lo = fgetc(f);
            v = uint32_t(hi << 8 | lo);
        }
        // The end-of-file flag is set by a read past the end, so a file of exactly the right
        // length passes and a short one fails.
        ok = !feof(f);
    }
    fclose(f);
    return ok;
}

// ImageMagick's result of the operation on the image, or an empty image.
RefImage magick(const RefImage &img, std::vector<const char *> op)
{
    RefImage out;
    std::string dir = getenv("VARONTE_HOME");
    std::string in = dir + "/in.pgm", res = dir + "/out.pgm";
    if (!write_pgm(in, img))
        return out;
    std::string target = "PGM:" + res;
    std::vector<const char *> argv = {in.c_str()};
    argv.insert(argv.end(), op.begin(), op.end());
    argv.push_back(target.c_str());
    argv.push_back(nullptr);
    intptr_t child = sys_spawn(IMAGEMAGICK, argv.data());
    // A failed read may leave a size or some pixels in out, so it is replaced whole; the caller
    // detects failure by a width of 0.
    if (child <= 0 || sys_process_wait(child, 60000) != 0 || !read_pgm(res, &out))
        out = RefImage{};
    unlink(in.c_str());
    unlink(res.c_str());
    return out;
}

// The values run from 0 to 102, so they fit the 7 value bits of the run words and masking does not
// change them. For example (1, 0) gives 7 + 1 = 8.
uint32_t pattern(int x, int y) { return uint32_t((x * 7 + y * 13) % 101 + (x % 3)); }

TEST(TransformMagick, TurnsFlipsAndCropsAgree)
{
    if (access(IMAGEMAGICK, X_OK) != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    struct Op {
        std::vector<const char *> args;
        int kind; // 0 turn, 1 mirror, 2 crop
        int value;
    };
    // ImageMagick's 700x20+300+5 is width, height, x, y, while xf_crop takes row, column, height,
    // width: 5, 300, 20, 700. Without +repage the crop would keep its offset on the old canvas.
    const Op ops[] = {
        {{"-rotate", "90"}, 0, 90},   {{"-rotate", "180"}, 0, 180}, {{"-rotate", "270"}, 0, 270},
        {{"-flip"}, 1, 2},            {{"-flop"}, 1, 4},
        {{"-crop", "700x20+300+5", "+repage"}, 2, 0},
    };
    for (const Form &f : xf_forms) {
        // One source serves all the operations of a form, because they write a result file and
        // cur_doc is not reloaded between them.
        RefImage src = xf_make(f, 1037, 29, pattern);
        for (const Op &op : ops) {
            SCOPED_TRACE(testing::Message() << f.name << " " << op.args[0] << " " << op.value);
            RefImage want = magick(src, op.args);
            ASSERT_GT(want.width, 0);
            std::string path = xf_temp_design_path();
            if (op.kind == 0)
                ASSERT_EQ(xf_rotate90(&cur_doc, op.value), 0);
            else if (op.kind == 1)
                ASSERT_EQ(xf_mirror_repeat(&cur_doc, op.value), 0);
            else
                ASSERT_EQ(xf_crop(path.c_str(), 5, 300, 20, 700), 0);
            XfResult got = xf_read(path.c_str());
            ASSERT_TRUE(got.ok);
            EXPECT_EQ(got.img.width, want.width);
            EXPECT_EQ(got.img.height, want.height);
            EXPECT_TRUE(got.img.px == want.px);
        }
    }
}

} // namespace
