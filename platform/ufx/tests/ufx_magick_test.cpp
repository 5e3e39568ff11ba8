// Files written here open in ImageMagick with the same size and pixels, and files
// ImageMagick writes read here as ImageMagick reads them.
#include "libs/base/sys.h"
#include "platform/ufx/tests/ufx_util.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char *convert_path = "/usr/bin/convert";
const char *identify_path = "/usr/bin/identify";

// Runs an ImageMagick tool, its output into `out_path`; its exit code.
int run(const char *program, const std::vector<std::string> &args, const std::string &out_path = "")
{
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    SysSpawnOptions o;
    int fd = -1;
    if (!out_path.empty()) {
        fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        o.stdout_fd = fd;
    }
    intptr_t child = sys_spawn_opts(program, argv.data(), &o);
    if (fd >= 0)
        close(fd);
    return child ? sys_process_wait(child, 60000) : -1;
}

// The pixels ImageMagick reads from `path`, as 8-bit RGB.
std::vector<uint8_t> magick_rgb(const TempDir &dir, const std::string &path)
{
    std::string raw = dir / "magick.rgb";
    if (run(convert_path, {path, "-depth", "8", "rgb:" + raw}) != 0)
        return {};
    return read_bytes(raw);
}

// The pixels ImageMagick shows for `path` laid over white, as 8-bit RGB.
std::vector<uint8_t> magick_flat_rgb(const TempDir &dir, const std::string &path)
{
    std::string raw = dir / "flat.rgb";
    if (run(convert_path, {path, "-background", "white", "-flatten", "-depth", "8", "rgb:" + raw}) != 0)
        return {};
    return read_bytes(raw);
}

// A bottom-up bitmap of w x h pixels with a palette of n colours and run-length codes.
std::vector<uint8_t> rle_bmp(int w, int h, int bpp, int n, const std::vector<uint8_t> &codes)
{
    std::vector<uint8_t> b(14 + 40 + size_t(n) * 4, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size() + codes.size()));
    put32(10, uint32_t(b.size()));
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = uint8_t(bpp);
    put32(30, bpp == 8 ? 1 : 2);
    put32(34, uint32_t(codes.size()));
    put32(46, uint32_t(n));
    for (int i = 0; i < n; i++) {
        b[54 + size_t(i) * 4] = uint8_t(40 * i);        // blue
        b[55 + size_t(i) * 4] = uint8_t(255 - 60 * i);  // green
        b[56 + size_t(i) * 4] = uint8_t(i * 80);        // red
    }
    b.insert(b.end(), codes.begin(), codes.end());
    return b;
}

std::string magick_size(const TempDir &dir, const std::string &path)
{
    std::string out = dir / "identify.txt";
    if (run(identify_path, {"-format", "%w %h", path}, out) != 0)
        return "";
    std::vector<uint8_t> b = read_bytes(out);
    return std::string(b.begin(), b.end());
}

class UfxMagick : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (access(convert_path, X_OK) != 0)
            GTEST_SKIP() << "ImageMagick is not installed";
    }
    TempDir dir;
};

TEST_F(UfxMagick, WrittenFilesOpenElsewhere)
{
    const int w = 53, h = 17;
    std::vector<uint8_t> px = test_rgb(w, h);
    std::vector<uint32_t> idx = test_indices(w, h, 7);
    std::vector<uint8_t> idx_rgb;
    uint8_t *pal = test_palette(7);
    for (uint32_t i : idx)
        idx_rgb.insert(idx_rgb.end(), pal + i * 4 + 1, pal + i * 4 + 4);
    struct Case {
        const char *name;
        bool indexed;
        int tolerance;
    } cases[] = {
        {"rgb.tif", false, 0}, {"rgb.png", false, 0}, {"rgb.jpg", false, 40}, {"rgb.bmp", false, 0},
        {"pal.tif", true, 0},  {"pal.png", true, 0},  {"pal.bmp", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = dir / c.name;
        int rc = c.indexed ? ufx_write_indexed(p, "w", w, h, idx, 7) : ufx_write_rgb(p, "w", w, h, px);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(magick_size(dir, p), "53 17");
        EXPECT_LE(max_difference(magick_rgb(dir, p), c.indexed ? idx_rgb : px), c.tolerance);
    }
    UfxHandle tmp = UFX_Open((dir / "x.tif").c_str(), "w");
    tmp->info->palette = pal;
    UFX_Close(tmp);
}

TEST_F(UfxMagick, FilesOfImageMagickReadHere)
{
    const char *kinds[] = {
        "a.tif", "a.png", "a.jpg", "a.bmp",                    // RGB
        "PNG8:p.png", "BMP3:p.bmp", "g.tif", "g.png", "g.jpg",  // palette and grey
        "j.tif", "z.tif", "i.png",  // JPEG and Deflate inside TIFF, interlaced PNG
    };
    for (const char *k : kinds) {
        SCOPED_TRACE(k);
        std::string name = k;
        size_t colon = name.find(':');
        std::string file = dir / (colon == std::string::npos ? name : name.substr(colon + 1));
        std::string target = colon == std::string::npos ? file : name.substr(0, colon + 1) + file;
        std::vector<std::string> args = {"-size", "40x30", "gradient:red-blue", "-swirl", "90"};
        if (name[0] == 'g')
            args.insert(args.end(), {"-colorspace", "Gray"});
        if (colon != std::string::npos)
            args.insert(args.end(), {"-colors", "16"});
        if (name[0] == 'j')
            args.insert(args.end(), {"-compress", "JPEG"});
        if (name[0] == 'z')
            args.insert(args.end(), {"-compress", "Zip", "-depth", "16"});
        if (name[0] == 'i')
            args.insert(args.end(), {"-interlace", "PNG"});
        args.push_back(target);
        ASSERT_EQ(run(convert_path, args), 0);
        int w = 0, h = 0;
        std::vector<uint8_t> ours = ufx_read_rgb(file, &w, &h);
        EXPECT_EQ(w, 40);
        EXPECT_EQ(h, 30);
        // JPEG inside TIFF is decoded by two different YCbCr conversions.
        EXPECT_LE(max_difference(ours, magick_rgb(dir, file)), name[0] == 'j' ? 3 : 1);
    }
}

// Run-length bitmaps: runs, literal runs, moves and early ends of rows, in both widths.
TEST_F(UfxMagick, RunLengthBitmapsReadAsImageMagickReadsThem)
{
    // 8 x 4, RLE8. Stored rows from the bottom: a run, a literal run and a run; a move right
    // within the row; a move to the next row; a run and the end of the image.
    std::vector<uint8_t> rle8 = {3, 1, 0, 3, 2, 3, 1, 0, 2, 2, 0, 0,  //
                                 0, 2, 3, 0, 5, 2, 0, 0,              //
                                 2, 3, 0, 2, 1, 1,                    //
                                 4, 1, 0, 1};
    // 8 x 3, RLE4: alternating nibbles, an odd literal run, a move, a run of two.
    std::vector<uint8_t> rle4 = {8, 0x12, 0, 0,                            //
                                 0, 5, 0x31, 0x23, 0x10, 0, 3, 0x22, 0, 0,  //
                                 0, 2, 2, 0, 2, 0x30, 0, 1};
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        std::vector<uint32_t> expect;  // top row first
    } cases[] = {
        {"r8.bmp", rle_bmp(8, 4, 8, 4, rle8),
         {0, 0, 0, 1, 1, 1, 1, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 1, 1, 1, 2, 3, 1, 2, 2}},
        {"r4.bmp", rle_bmp(8, 3, 4, 4, rle4),
         {0, 0, 3, 0, 0, 0, 0, 0, 3, 1, 2, 3, 1, 2, 2, 2, 1, 2, 1, 2, 1, 2, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = dir / c.name;
        write_bytes(p, c.file);
        UfxHandle in = UFX_Open(p.c_str(), "r");
        ASSERT_TRUE(in) << UFX_GetError();
        std::vector<uint32_t> got(c.expect.size());
        int w = in->info->width;
        for (int y = in->info->height - 1; y >= 0; y--)  // rows in any order
            ASSERT_EQ(UFX_ReadIndexLine(in, y, &got[size_t(y) * size_t(w)]), 0);
        UFX_Close(in);
        EXPECT_EQ(got, c.expect);
        // ImageMagick reads these as we do, but reports an image its codes do not cover
        // to the last pixel as cut short.
        std::string raw = dir / "rle.rgb";
        run(convert_path, {p, "-depth", "8", "rgb:" + raw});
        EXPECT_EQ(max_difference(ufx_read_rgb(p), read_bytes(raw)), 0);
    }

    // What ImageMagick writes for palette bitmaps.
    for (std::string target : {"BMP3:m3.bmp", "BMP:m5.bmp"}) {
        SCOPED_TRACE(target);
        size_t colon = target.find(':');
        std::string file = dir / target.substr(colon + 1);
        ASSERT_EQ(run(convert_path, {"-size", "40x30", "gradient:red-blue", "-swirl", "90", "-colors", "16",
                                     "-type", "Palette", "-compress", "RLE", target.substr(0, colon + 1) + file}),
                  0);
        EXPECT_EQ(read_bytes(file)[30], 1);  // RLE8
        int w = 0, h = 0;
        EXPECT_EQ(max_difference(ufx_read_rgb(file, &w, &h), magick_rgb(dir, file)), 0);
        EXPECT_EQ(w, 40);
        EXPECT_EQ(h, 30);
    }
}

// Transparent parts of PNG and TIFF files read as laid over white, as ImageMagick flattens them.
TEST_F(UfxMagick, AlphaIsLaidOverWhite)
{
    const char *kinds[] = {
        "a.png", "PNG8:p.png", "g.png", "k.png",  // RGBA, palette with alphas, grey+alpha, transparent colour
        "a.tif", "s.tif", "g.tif", "l.tif",       // unassociated, associated, grey, planar
    };
    for (const char *k : kinds) {
        SCOPED_TRACE(k);
        std::string name = k;
        size_t colon = name.find(':');
        std::string file = dir / (colon == std::string::npos ? name : name.substr(colon + 1));
        std::string target = colon == std::string::npos ? file : name.substr(0, colon + 1) + file;
        std::vector<std::string> args = {"-size", "40x30", "gradient:rgba(255,0,0,1)-rgba(0,0,255,0.1)", "-swirl", "90"};
        switch (name[0]) {
        case 'g':
            args.insert(args.end(), {"-colorspace", "Gray"});
            break;
        case 'k':
            args = {"-size", "40x30", "xc:blue", "-fill", "red", "-draw", "rectangle 5,5 20,20",
                    "-transparent", "red", "-define", "png:color-type=2"};
            break;
        case 's':
            args.insert(args.end(), {"-define", "tiff:alpha=associated"});
            break;
        case 'l':
            args.insert(args.end(), {"-interlace", "Plane"});
            break;
        }
        args.push_back(target);
        ASSERT_EQ(run(convert_path, args), 0);
        int w = 0, h = 0;
        std::vector<uint8_t> ours = ufx_read_rgb(file, &w, &h);
        EXPECT_EQ(w, 40);
        EXPECT_EQ(h, 30);
        std::vector<uint8_t> flat = magick_flat_rgb(dir, file);
        EXPECT_LE(max_difference(ours, flat), 2);
        std::string out = dir / "alpha.txt";
        ASSERT_EQ(run(identify_path, {"-format", "%A", file}, out), 0);
        std::vector<uint8_t> has_alpha = read_bytes(out);
        EXPECT_EQ(std::string(has_alpha.begin(), has_alpha.end()), "True");
    }
}

} // namespace
