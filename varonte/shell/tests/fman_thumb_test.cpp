// The Files Manager's thumbnail reader: the picture in its place, and stops that come
// before the reader starts or in the middle of a read end cleanly with the reader joined.
#include "varonte/shell/fman.h"

#include "platform/ufx/ufx.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string write_tiff(int w, int h)
{
    char t[] = "/tmp/vt-fman-thumb-XXXXXX";
    std::string dir = mkdtemp(t);
    std::string path = dir + "/img.tif";
    UfxHandle o = UFX_Open(path.c_str(), "w");
    if (!o)
        return "";
    o->info->width = w;
    o->info->height = h;
    o->info->x_res = o->info->y_res = 10;
    UFX_SetImageType(o, UFX_TYPE_RGB);
    if (UFX_WriteInfo(o) != 0)
        return "";
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            row[size_t(x) * 3] = uint8_t(y * 255 / h);
            row[size_t(x) * 3 + 1] = 0;
            row[size_t(x) * 3 + 2] = 0x80;
        }
        UFX_WriteRGBLine(o, row.data());
    }
    return UFX_Close(o) == 0 ? path : "";
}

void wait_done()
{
    for (int i = 0; i < 3000 && fman_thumb_state() != FMAN_THUMB_DONE; i++)
        usleep(1000);
}

} // namespace

TEST(FmanThumb, CentredPictureAndCleanStops)
{
    std::string path = write_tiff(2760, 492);
    ASSERT_FALSE(path.empty());
    fman_thumb_start(UFX_Open(path.c_str(), "r"));
    std::vector<uint32_t> img(FMAN_THUMB_W * FMAN_THUMB_H);
    // drawn while the reader runs: only complete rows show
    fman_thumb_copy(img.data());
    wait_done();
    EXPECT_EQ(fman_thumb_copy(img.data()), FMAN_THUMB_DONE);
    fman_thumb_stop();
    EXPECT_EQ(img[97 * FMAN_THUMB_W + 100], 0xFFFFFFu); // above the 276 x 49 picture
    EXPECT_EQ(img[98 * FMAN_THUMB_W + 0] & 0xFF, 0x80u);
    EXPECT_EQ(img[146 * FMAN_THUMB_W + 275] & 0xFF, 0x80u);
    EXPECT_EQ(img[147 * FMAN_THUMB_W + 100], 0xFFFFFFu);

    // a stop right after the start, before the reader may have run
    for (int i = 0; i < 20; i++) {
        fman_thumb_start(UFX_Open(path.c_str(), "r"));
        fman_thumb_stop();
        EXPECT_EQ(fman_thumb_state(), FMAN_THUMB_DONE);
    }
    // a stop in the middle of a read, and a new preview that replaces a running one
    fman_thumb_start(UFX_Open(path.c_str(), "r"));
    usleep(2000);
    fman_thumb_start(UFX_Open(path.c_str(), "r"));
    usleep(1000);
    fman_thumb_copy(img.data());
    fman_thumb_stop();
    EXPECT_EQ(fman_thumb_state(), FMAN_THUMB_DONE);
    fman_thumb_seen(); // drawn: idle again
    EXPECT_EQ(fman_thumb_state(), FMAN_THUMB_IDLE);
    fman_thumb_clear();
    EXPECT_EQ(fman_thumb_state(), FMAN_THUMB_IDLE);
    std::string dir = path.substr(0, path.rfind('/'));
    unlink(path.c_str());
    rmdir(dir.c_str());
}
