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

} // namespace
