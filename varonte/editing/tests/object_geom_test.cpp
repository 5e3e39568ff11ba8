// Floating objects' geometry writers on object files made by the tests in the three
// stored forms: tiling against the analytic tile, distortion, the safe angle.
#include "xf_fixture.h"
#include "libs/base/sys.h"
#include "varonte/editing/object.h"
#include "varonte/editing/object_view.h"
#include "varonte/editing/xf_frame.h"
#include "varonte/document/undo.h"
#include <cmath>
#include <string>
#include <unistd.h>

static int cancel_at = -1;
int ui_progress(const char *text, int number)
{
    return text == reinterpret_cast<const char *>(intptr_t(2)) && cancel_at >= 0 && number >= cancel_at;
}

namespace {

int64_t view_mod(int64_t a, int64_t b) { return ((a % b) + b) % b; }

uint32_t pattern(int x, int y) { return uint32_t((x * 7 + y * 13) % 97 + (x % 3)); }

// An object record whose file holds the values of a design made in form f.
struct ObjectFile {
    Document rec{};
    RefImage ref;
    std::string path;
    ObjectFile(const Form &f, int w, int h, const std::function<uint32_t(int, int)> &px)
    {
        ref = xf_make(f, w, h, px);
        path = sys_temp_name("area");
        XfOut out;
        EXPECT_EQ(xf_out_open(&out, cur_doc, path.c_str(), nullptr, 0), 0);
        std::vector<uint32_t> row(size_t(cur_doc.segs_per_row) * SEG_PIXELS);
        for (int y = 0; y < h; y++) {
            xf_row_values(&cur_doc, y, row.data());
            EXPECT_EQ(xf_out_row(&out, row.data()), 0);
        }
        EXPECT_EQ(xf_out_close(&out, 0), 0);
        rec.width = w, rec.height = h, rec.colours = cur_doc.colours;
        rec.index_bits = cur_doc.index_bits, rec.marker_variant = cur_doc.marker_variant;
        rec.x_res = rec.y_res = 1, rec.image_mode = cur_doc.image_mode;
        snprintf(rec.path, sizeof rec.path, "%s", path.c_str());
        rec.map_fd = -1;
    }
    ~ObjectFile() { unlink(path.c_str()); }
};

std::string out_path() { return sys_temp_name("area"); }

class ObjectGeom : public ::testing::Test {
  protected:
    void SetUp() override
    {
        cancel_at = -1;
        undo_clear_all();
    }
};

// The tile that the rewrite is defined by: pieces from column v on, the piece starting
// at output column s taking source row (y + drop x (s div W)) mod H.
uint32_t analytic(const RefImage &src, int x, int y, int drop, int brick)
{
    const int W = src.width, H = src.height;
    int v = int(view_mod(int64_t(brick) * (y / H), W));
    int s = x < W - v ? 0 : W - v + (x - (W - v)) / W * W;
    int col = int(view_mod(x + v, W));
    int row = int(view_mod(y + int64_t(drop) * (s / W), H));
    return const_cast<RefImage &>(src).at(row, col);
}

TEST_F(ObjectGeom, TilingEqualsTheAnalyticTile)
{
    struct Case {
        int w, h, drop, brick;
    } cases[] = {
        {250, 100, 0, 0},  // two rows of tiles, unshifted
        {250, 100, 0, 50}, // second row starts with the right half
        {230, 90, 20, 0},  // drop
        {170, 130, 15, 30},
        {40, 30, -5, -7}, // steps outside 0..size wrap
    };
    for (const Form &f : xf_forms) {
        SCOPED_TRACE(f.name);
        ObjectFile obj(f, 100, 50, pattern);
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " drop " << c.drop << " brick " << c.brick);
            std::string path = out_path();
            ASSERT_EQ(obj_tile_write(&obj.rec, c.h, c.w, c.drop, c.brick, path.c_str()), 0);
            XfResult r = xf_read(path.c_str());
            unlink(path.c_str());
            ASSERT_TRUE(r.ok);
            ASSERT_EQ(r.info.width, c.w);
            ASSERT_EQ(r.info.height, c.h);
            int bad = 0;
            for (int y = 0; y < c.h; y++)
                for (int x = 0; x < c.w; x++)
                    bad += r.at(y, x) != analytic(obj.ref, x, y, c.drop, c.brick);
            EXPECT_EQ(bad, 0);
        }
    }
    // The spec's two cases spelled out: step x 50 puts the right half first.
    ObjectFile obj(xf_forms[0], 100, 50, pattern);
    std::string path = out_path();
    ASSERT_EQ(obj_tile_write(&obj.rec, 100, 250, 0, 50, path.c_str()), 0);
    XfResult r = xf_read(path.c_str());
    unlink(path.c_str());
    EXPECT_EQ(r.at(50, 0), obj.ref.at(0, 50));
    EXPECT_EQ(r.at(0, 0), obj.ref.at(0, 0));
    EXPECT_EQ(r.at(10, 200), obj.ref.at(10, 0));
}

TEST_F(ObjectGeom, TilingOutlineBecomesTheBoxAndCancelDeletesTheFile)
{
    ObjectFile obj(xf_forms[1], 30, 20, pattern);
    int32_t outline[] = {0, 0, 30, 0, 15, 20, 0, 0};
    obj.rec.outline = outline, obj.rec.outline_count = 4;
    std::string path = out_path();
    ASSERT_EQ(obj_tile_write(&obj.rec, 45, 70, 0, 0, path.c_str()), 0);
    XfResult r = xf_read(path.c_str());
    unlink(path.c_str());
    ASSERT_EQ(r.outline.size(), 5u);
    EXPECT_EQ(r.outline[2].x, 70);
    EXPECT_EQ(r.outline[2].y, 45);
    cancel_at = 3;
    EXPECT_EQ(obj_tile_write(&obj.rec, 45, 70, 0, 0, path.c_str()), 3000);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    cancel_at = -1;
    EXPECT_EQ(obj_tile_write(&obj.rec, 0, 70, 0, 0, path.c_str()), EINVAL);
}

TEST_F(ObjectGeom, DistortionMovesCornerAndMarksUncoveredPixels)
{
    for (const Form &f : xf_forms) {
        SCOPED_TRACE(f.name);
        const int W = 60, H = 40;
        ObjectFile obj(f, W, H, [](int x, int y) { return uint32_t(1 + (x / 4 + y / 3) % 50); });
        const uint32_t marker = seg_format(f.bits, 1)->marker_value;
        // Identity corners reproduce the object.
        int32_t same[8] = {10, 5, 10 + W - 1, 5, 10 + W - 1, 5 + H - 1, 10, 5 + H - 1};
        std::string path = out_path();
        const uint8_t own = obj.rec.marker_variant;
        ASSERT_EQ(obj_distort_write(&obj.rec, same, path.c_str()), 0);
        XfResult r = xf_read(path.c_str());
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.info.width, W - 1);
        EXPECT_EQ(r.info.marker_variant, 2);
        EXPECT_EQ(obj.rec.marker_variant, own); // the record keeps its own
        int bad = 0;
        for (int y = 0; y < H - 1; y++)
            for (int x = 0; x < W - 1; x++)
                bad += r.at(y, x) != obj.ref.at(y, x);
        EXPECT_EQ(bad, 0);
        // Corner 1 moved 20 pixels right: 20 wider, the slanted right edge's outside marked.
        int32_t moved[8] = {0, 0, W + 20, 0, W, H, 0, H};
        ASSERT_EQ(obj_distort_write(&obj.rec, moved, path.c_str()), 0);
        r = xf_read(path.c_str());
        unlink(path.c_str());
        EXPECT_EQ(r.info.width, W + 20);
        EXPECT_EQ(r.info.height, H);
        EXPECT_EQ(r.at(H - 1, W + 10), marker);
        EXPECT_EQ(r.at(0, W + 10) & (marker - 1), obj.ref.at(0, (W - 1) * (W + 10) / (W + 20)) & (marker - 1));
        EXPECT_EQ(r.at(H / 2, 0), obj.ref.at(H / 2 * (H - 1) / H, 0));
        ASSERT_EQ(r.outline.size(), 5u);
        EXPECT_EQ(r.outline[1].x, W + 20);
    }
}

TEST_F(ObjectGeom, DistortionRefusesDegenerateCorners)
{
    ObjectFile obj(xf_forms[0], 20, 20, pattern);
    const int32_t flat[8] = {0, 0, 30, 0, 30, 0, 0, 0};
    const int32_t thin[8] = {5, 0, 5, 0, 5, 30, 5, 30};
    const int32_t crossed[8] = {0, 0, 30, 30, 30, 0, 0, 30};
    std::string path = out_path();
    unlink(path.c_str());
    for (const int32_t *c : {flat, thin, crossed}) {
        EXPECT_EQ(piece_corners_usable(c), 0);
        EXPECT_EQ(obj_distort_write(&obj.rec, c, path.c_str()), EINVAL);
        EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
}

TEST(ObjectSafeAngle, FirstAngleWithNonZeroSides)
{
    EXPECT_NEAR(piece_safe_angle_at(100, 100, 1, 0), 0.02, 1e-9);
    EXPECT_NEAR(piece_safe_angle_at(100, 100, 1, 0.5), 0.5, 1e-12);
    // Under one and a half preview pixels no angle will do: the search ends.
    EXPECT_EQ(piece_safe_angle_at(3, 100, 8, 0.25), 0.25);
}

} // namespace
