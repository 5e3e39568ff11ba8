// Quarter turns, resize, mirrors and rotation by an angle on designs made by the
// tests in the three stored forms, against per-pixel references.
#include "xf_fixture.h"
#include "xf_shell_stubs.h"
#include "varonte/editing/xf_frame.h"
#include "varonte/document/dzn.h"
#include "varonte/document/layer.h"
#include "varonte/document/undo.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The values run from 0 to 102, below the 128 that marks blank pixels in run words. The x % 3 term
// varies the step between neighbouring columns, so a shift by one column shows.
uint32_t pattern(int x, int y) { return uint32_t((x * 7 + y * 13) % 101 + (x % 3)); }

bool exists(const char *path) { return access(path, F_OK) == 0; }

// The tests share cur_doc, the undo stack and the stub's globals, so the fixture resets what an
// earlier test may have left. The usual path is a rewrite that puts its result in the temporary
// design file, then xf_read to check that file, or xf_reload to make it the current design.
class Transform : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { msg_load_from(VT_MSGS_DIR); }
    void SetUp() override
    {
        // A cancel armed by one test stays armed after it, so it is switched off here; a negative
        // value makes the progress stub return 0.
        cancel_at = -1;
        undo_clear_all();
        boxes.clear();
        progress_titles.clear();
    }
    // The boxes that fn shows.
    template <class Fn> static std::vector<std::string> boxes_of(Fn fn)
    {
        // Clearing first means the returned list holds just what fn caused. The main window exists
        // for the length of the call, so code that asks for one before showing a box finds it here
        // and gets null elsewhere.
        boxes.clear();
        have_window = true;
        fn();
        have_window = false;
        return boxes;
    }
};

// Out(l, m) of the turns against the definitions, for every stored form and a width
// that is no multiple of a segment.
TEST_F(Transform, QuarterAndHalfTurnsMovePixels)
{
    for (const Form &f : xf_forms) {
        SCOPED_TRACE(f.name);
        const int W = 1100, H = 37;
        RefImage src = xf_make(f, W, H, pattern);
        for (int angle : {90, 180, 270}) {
            SCOPED_TRACE(angle);
            ASSERT_EQ(xf_rotate90(&cur_doc, angle), 0);
            XfResult r = xf_read(xf_temp_design_path());
            ASSERT_TRUE(r.ok);
            int bad = 0;
            if (angle == 180) {
                ASSERT_EQ(r.info.width, W);
                for (int k = 0; k < H; k++)
                    for (int x = 0; x < W; x++)
                        bad += r.at(k, x) != src.at(H - 1 - k, W - 1 - x);
            } else {
                ASSERT_EQ(r.info.width, H);
                ASSERT_EQ(r.info.height, W);
                // After 90 degrees, output row l is source column l read from the bottom up, so
                // source (0, 0) lands in row 0, column 36. After 270 degrees it lands in row 1099,
                // column 0.
                for (int l = 0; l < W; l++)
                    for (int m = 0; m < H; m++)
                        bad += r.at(l, m) != (angle == 90 ? src.at(H - 1 - m, l) : src.at(m, W - 1 - l));
            }
            EXPECT_EQ(bad, 0);
            // The written header carries 2 for all three forms and angles, not the variant number
            // of the source form.
            EXPECT_EQ(r.info.marker_variant, 2);
        }
    }
}

// A half turn applied twice through the reload gives the design back: raw rows byte
// for byte, every form pixel for pixel; undo restores the turned-away design.
TEST_F(Transform, HalfTurnTwiceIsIdentityAndUndoRestores)
{
    for (const Form &f : xf_forms) {
        SCOPED_TRACE(f.name);
        RefImage src = xf_make_random(f, 2100, 9, 11);
        // The stored bytes are gathered before the first turn, as the reloads replace the
        // segments. The mask takes the byte count out of the size word, whose other bits are not
        // part of the length.
        std::vector<uint8_t> bytes;
        for (int r = 0; r < cur_doc.height; r++)
            for (int c = 0; c < cur_doc.segs_per_row; c++) {
                RowSegment s = seg_at(r, c);
                bytes.insert(bytes.end(), *s.data, *s.data + (*s.size_word & SEG_SIZE_MASK));
            }
        for (int turn = 0; turn < 2; turn++) {
            // The turn writes a file and leaves cur_doc alone; it is the reload that replaces the
            // design, adds the undo step and removes the file.
            ASSERT_EQ(xf_rotate90(&cur_doc, 180), 0);
            xf_reload(xf_temp_design_path());
            EXPECT_FALSE(exists(xf_temp_design_path()));
        }
        EXPECT_EQ(decode_all(), src.px);
        // Run words are held to equal pixels only, which the decode above has checked; the raw
        // forms must also match in their stored bytes.
        if (f.bits >= 16) {
            std::vector<uint8_t> after;
            for (int r = 0; r < cur_doc.height; r++)
                for (int c = 0; c < cur_doc.segs_per_row; c++) {
                    RowSegment s = seg_at(r, c);
                    after.insert(after.end(), *s.data, *s.data + (*s.size_word & SEG_SIZE_MASK));
                }
            EXPECT_EQ(after, bytes);
        }
        // Each reload leaves one step, so two reverts are needed to get behind both turns.
        ASSERT_EQ(undo_counts[UNDO_STACK], 2);
        undo_revert_step();
        undo_revert_step();
        EXPECT_EQ(decode_all(), src.px);
        // The comparison is between zero and non-zero, because a marked design need not come back
        // with the same variant number.
        EXPECT_EQ(cur_doc.marker_variant != 0, f.variant != 0);
        // Without this the next form would start with leftover steps and its count of 2 could
        // fail.
        undo_clear_all();
    }
}

// A quarter turn has to carry the header along with the pixels: width and height swap, and so do
// the repeat sizes, while the pivot and the outline points move as positions on the cloth of 300 x
// 200.
TEST_F(Transform, QuarterTurnHeaderPivotStepsAndOutline)
{
    xf_make(xf_forms[0], 300, 200, pattern);
    Document &d = cur_doc;
    // By 90 degrees the pivot (10, 20) goes to (200 - 20, 10) = (180, 10); by 270 degrees it goes
    // to (20, 300 - 10) = (20, 290).
    d.pivot_x = 10, d.pivot_y = 20;
    d.repeat_width = 300, d.repeat_height = 100;
    // The column step turns into a row step counted from the other side: 300 - 30 = 270, with
    // step_x left at 0.
    d.step_x = 30;
    // Three points as flat x, y pairs. The array is static because the document keeps a bare
    // pointer to it.
    static int32_t outline[] = {0, 0, 300, 0, 300, 200};
    d.outline = outline;
    d.outline_count = 3;
    ASSERT_EQ(xf_rotate90(&d, 90), 0);
    XfResult r = xf_read(xf_temp_design_path());
    EXPECT_EQ(r.info.width, 200);
    EXPECT_EQ(r.info.height, 300);
    EXPECT_EQ(r.info.pivot_x, 180);
    EXPECT_EQ(r.info.pivot_y, 10);
    EXPECT_EQ(r.info.repeat_width, 100);
    EXPECT_EQ(r.info.repeat_height, 300);
    EXPECT_EQ(r.info.step_x, 0);
    EXPECT_EQ(r.info.step_y, 270);
    ASSERT_EQ(r.outline.size(), 3u);
    EXPECT_EQ(r.outline[1].x, 200); // (300, 0) -> (H - 0, 300)
    EXPECT_EQ(r.outline[1].y, 300);
    EXPECT_EQ(r.at(0, 199), pattern(0, 0) & 0x7F);
    // The source is still the unturned design, so this is a turn by 270 degrees from the start and
    // not one on top of the 90.
    ASSERT_EQ(xf_rotate90(&d, 270), 0);
    r = xf_read(xf_temp_design_path());
    EXPECT_EQ(r.at(299, 0), pattern(0, 0) & 0x7F);
    EXPECT_EQ(r.info.pivot_x, 20);
    EXPECT_EQ(r.info.pivot_y, 290);
    // The document lets go of the test's own array, so that cur_doc does not carry this outline
    // into later work.
    d.outline = nullptr;
    d.outline_count = 0;
}

// Nearest neighbour in raw forms; run words scaled at their ends, rounding half up.
TEST_F(Transform, ResizeScalesRunsAndRawColumns)
{
    // Runs of 1, 2 and 97 pixels. Scaled by 1.5, the run ends 1 and 3 become 1.5 and 4.5, rounded
    // to 2 and 5. Raw columns 0 to 5 read source columns 0, 0, 1, 2, 2, 3, so both methods give
    // the same six pixels.
    auto runs = [](int x, int) { return uint32_t(x < 1 ? 1 : x < 3 ? 2 : 3); };
    for (const Form &f : xf_forms) {
        SCOPED_TRACE(f.name);
        xf_make(f, 100, 4, runs);
        // The height comes before the width in this call: 6 rows of 150 pixels.
        ASSERT_EQ(xf_resize(&cur_doc, 6, 150), 0);
        XfResult r = xf_read(xf_temp_design_path());
        ASSERT_EQ(r.info.width, 150);
        ASSERT_EQ(r.info.height, 6);
        const uint32_t want[] = {1, 1, 2, 2, 2, 3};
        for (int j = 0; j < 6; j++)
            EXPECT_EQ(r.at(5, j), want[j]) << j;
    }
    // Shrinking: a one-pixel run at an odd place vanishes from run words; raw keeps
    // column trunc(j / fx).
    auto spike = [](int x, int y) { return uint32_t(x == 3 ? 9 : (x + y) % 5); };
    for (const Form &f : xf_forms) {
        SCOPED_TRACE(f.name);
        RefImage src = xf_make(f, 1030, 3, spike);
        ASSERT_EQ(xf_resize(&cur_doc, 2, 515), 0);
        XfResult r = xf_read(xf_temp_design_path());
        ASSERT_TRUE(r.ok);
        if (f.bits < 16) {
            // At half width the spike's run from 3 to 4 scales to 1.5 and 2, and both round to 2,
            // so its length is zero. The other pixels are at most 4, so any 9 would have to be the
            // spike.
            for (int j = 0; j < 515; j++)
                EXPECT_NE(r.at(1, j), 9u) << j;
        } else {
            // The expected pixel is found by dividing by the scale and truncating: column j reads
            // source column 2j, and row 1 reads row 1.5, cut to 1.
            int bad = 0;
            for (int i = 0; i < 2; i++)
                for (int j = 0; j < 515; j++)
                    bad += r.at(i, j) != src.at(int(i / (2 / 3.0)), int(j / (515 / 1030.0)));
            EXPECT_EQ(bad, 0);
        }
    }
    // A random design: run-word and raw results cover the width with the same pixel
    // counts per value within the rounding.
    Document &d = cur_doc;
    xf_make(xf_forms[1], 100, 50, pattern);
    // The factors are 1.5 across and 0.5 down. The pivot row 5 becomes 2.5 and is cut to 2, unlike
    // the run ends above, which round half up.
    d.pivot_x = 10, d.pivot_y = 5, d.step_x = 20, d.repeat_width = 100, d.repeat_height = 50;
    ASSERT_EQ(xf_resize(&d, 25, 150), 0);
    XfResult r = xf_read(xf_temp_design_path());
    EXPECT_EQ(r.info.pivot_x, 15);
    EXPECT_EQ(r.info.pivot_y, 2);
    EXPECT_EQ(r.info.step_x, 30);
    EXPECT_EQ(r.info.repeat_width, 150);
    EXPECT_EQ(r.info.repeat_height, 25);
    // A size of zero or below is refused with a non-zero result.
    EXPECT_NE(xf_resize(&d, 0, 150), 0);
    EXPECT_NE(xf_resize(&d, 10, -3), 0);
}

// Every mirror kind on a small design of distinct pixels, against the copies table.
TEST_F(Transform, MirrorKindsLayCopies)
{
    struct Kind {
        int kind;
        // A slash starts a new row of copies, so "OH/VB" is two by two: the original and its
        // left-right mirror above, the top-bottom mirror and the one mirrored both ways below.
        const char *layout; // rows of copies: O, H, V, B (both)
    };
    const Kind kinds[] = {{1, "B"},      {2, "V"},      {3, "B"},     {4, "H"},      {5, "O"},
                          {6, "H"},      {7, "B"},      {8, "V"},     {9, "B"},      {11, "HO/BV"},
                          {12, "O/V"},   {13, "OH/VB"}, {14, "HO"},   {16, "OH"},    {17, "BV/HO"},
                          {18, "V/O"},   {19, "VB/OH"}, {15, "O"}};
    for (const Form &f : xf_forms) {
        const int W = 5, H = 3;
        // The values 1 to 25 are all different, so a pixel taken from the wrong place cannot match
        // by chance.
        RefImage src = xf_make(f, W, H, [](int x, int y) { return uint32_t(1 + x + 10 * y); });
        for (const Kind &k : kinds) {
            SCOPED_TRACE(testing::Message() << f.name << " kind " << k.kind);
            std::vector<std::string> rows;
            std::string cur;
            for (const char *p = k.layout; *p; p++)
                if (*p == '/')
                    rows.push_back(cur), cur.clear();
                else
                    cur += *p;
            // The last row of copies has no slash after it and is added here; a layout with no
            // slash gets its single row this way.
            rows.push_back(cur);
            ASSERT_EQ(xf_mirror_repeat(&cur_doc, k.kind), 0);
            XfResult r = xf_read(xf_temp_design_path());
            ASSERT_EQ(r.info.width, W * int(rows[0].size()));
            ASSERT_EQ(r.info.height, H * int(rows.size()));
            int bad = 0;
            for (int y = 0; y < r.info.height; y++)
                for (int x = 0; x < r.info.width; x++) {
                    // The copy is picked by whole design sizes, then the place inside it is
                    // mirrored. For "HO/BV", output row 3, column 6 falls in copy V at row 0,
                    // column 1, which reads source row 2, column 1.
                    char c = rows[size_t(y / H)][size_t(x / W)];
                    int sx = x % W, sy = y % H;
                    if (c == 'H' || c == 'B')
                        sx = W - 1 - sx;
                    if (c == 'V' || c == 'B')
                        sy = H - 1 - sy;
                    bad += r.at(y, x) != src.at(sy, sx);
                }
            EXPECT_EQ(bad, 0);
        }
    }
}

// A mirror one way reverses the direction of the steps, so they become 100 - 10 = 90 and 50 - 5 =
// 45, and the pivot row becomes 50 - 20 = 30. Mirrored both ways, the steps stay and the pivot
// column becomes 100 - 30 = 70.
TEST_F(Transform, MirrorPivotStepsAndRepeat)
{
    xf_make(xf_forms[0], 100, 50, pattern);
    Document &d = cur_doc;
    d.repeat_mode = 1;
    d.step_x = 10, d.step_y = 5;
    d.pivot_x = 30, d.pivot_y = 20;
    ASSERT_EQ(xf_mirror_repeat(&d, 2), 0);
    XfResult r = xf_read(xf_temp_design_path());
    EXPECT_EQ(r.info.step_x, 90);
    EXPECT_EQ(r.info.step_y, 45);
    EXPECT_EQ(r.info.pivot_x, 30);
    EXPECT_EQ(r.info.pivot_y, 30);
    ASSERT_EQ(xf_mirror_repeat(&d, 9), 0); // both ways: steps kept
    r = xf_read(xf_temp_design_path());
    EXPECT_EQ(r.info.step_x, 10);
    EXPECT_EQ(r.info.pivot_x, 70);
    // This kind lays two by two copies, so both sides double and the result starts with no repeat
    // mode and a pivot column of 0.
    ASSERT_EQ(xf_mirror_repeat(&d, 13), 0);
    r = xf_read(xf_temp_design_path());
    EXPECT_EQ(r.info.width, 200);
    EXPECT_EQ(r.info.height, 100);
    EXPECT_EQ(r.info.repeat_mode, 0);
    EXPECT_EQ(r.info.pivot_x, 0);
}

// A cancel deletes the file and leaves the design; nothing is undone twice.
TEST_F(Transform, CancelLeavesTheDesign)
{
    RefImage src = xf_make_random(xf_forms[2], 1500, 20, 3);
    // A file left by an earlier test would make the checks for its absence fail for the wrong
    // reason.
    unlink(xf_temp_design_path());
    // The progress stub answers non-zero from the step numbered 5 on, so a rewrite can be under
    // way when it is told to stop.
    cancel_at = 5;
    // The functions report a cancel differently: 1 from the quarter turn, -1 from the mirror. For
    // the resize and the free rotation the test asks just for a non-zero result.
    EXPECT_EQ(xf_rotate90(&cur_doc, 90), 1);
    EXPECT_FALSE(exists(xf_temp_design_path()));
    EXPECT_NE(xf_resize(&cur_doc, 40, 40), 0);
    EXPECT_EQ(xf_mirror_repeat(&cur_doc, 13), -1);
    EXPECT_NE(imgop_rotate(&cur_doc, 0.5), 0);
    EXPECT_FALSE(exists(xf_temp_design_path()));
    EXPECT_EQ(decode_all(), src.px);
    EXPECT_EQ(undo_counts[UNDO_STACK], 0);
}

// The resolution dialog's resample: one undo step, the design resized.
TEST_F(Transform, ResampleIsOneUndoStep)
{
    RefImage src = xf_make_random(xf_forms[0], 300, 20, 5);
    EXPECT_NE(imgop_resample(0, 150), 0); // refused: nothing changes
    EXPECT_EQ(cur_doc.width, 300);
    EXPECT_EQ(undo_counts[UNDO_STACK], 0);
    // Unlike the plain rewrites, this call also reloads the result, so cur_doc changes at once and
    // one revert brings the old size and pixels back.
    EXPECT_EQ(imgop_resample(10, 150), 0);
    EXPECT_EQ(cur_doc.width, 150);
    EXPECT_EQ(cur_doc.height, 10);
    ASSERT_EQ(undo_counts[UNDO_STACK], 1);
    undo_revert_step();
    EXPECT_EQ(cur_doc.width, 300);
    EXPECT_EQ(decode_all(), src.px);
}

// Turned rows against the inverse turn; the three forms agree; the corners are blank.
TEST_F(Transform, RotationResamplesInsideTheTurnedFrame)
{
    // The divisor is the number of degrees in a radian, so this is 30 degrees.
    const double theta = 30 / 57.2957795132;
    std::vector<std::vector<uint32_t>> results;
    for (const Form &f : xf_forms) {
        SCOPED_TRACE(f.name);
        const int W = 1100, H = 60;
        RefImage src = xf_make(f, W, H, pattern);
        ASSERT_EQ(imgop_rotate(&cur_doc, theta), 0);
        XfResult r = xf_read(xf_temp_design_path());
        ASSERT_TRUE(r.ok);
        double cs = std::cos(theta), sn = std::sin(theta);
        // The four corners are turned and cut to whole numbers before the least and greatest are
        // taken; the order matters for the size. The far corner's row is 550 + 51.96, cut to 601,
        // and with a least row of 0 the height is 601.
        int xs[4] = {0, int(W * cs), int(-H * sn), int(W * cs - H * sn)};
        int ys[4] = {0, int(W * sn), int(H * cs), int(W * sn + H * cs)};
        int lx = *std::min_element(xs, xs + 4), ly = *std::min_element(ys, ys + 4);
        EXPECT_EQ(r.info.width, *std::max_element(xs, xs + 4) - lx);
        EXPECT_EQ(r.info.height, *std::max_element(ys, ys + 4) - ly);
        // The blank value is the first one past the colour count given to make_doc: 128, 32768 or
        // 65536 by form, above anything the pattern yields.
        uint32_t blank = 1u << (f.bits - 1);
        int bad = 0, inside = 0;
        std::vector<uint32_t> norm;
        for (int i = 0; i < r.info.height; i++)
            for (int j = 0; j < r.info.width; j++) {
                int u = j + lx, v = i + ly;
                // Output positions are moved back by the least corner and turned the other way.
                // The cut to int goes towards zero, so a source column of -0.4 counts as column 0
                // and is inside.
                int x = int(u * cs + v * sn), y = int(v * cs - u * sn);
                bool in = x >= 0 && x < W && y >= 0 && y < H;
                inside += in;
                bad += r.at(i, j) != (in ? src.at(y, x) : blank);
                // Blank differs between the forms, so pixels outside the source are replaced by
                // one common mark before the results are compared.
                norm.push_back(in ? r.at(i, j) : 0xFFFFFFFF);
            }
        EXPECT_EQ(bad, 0);
        // Guards against a frame that is nearly all blank, for which the pixel comparison would
        // prove little: at least nine tenths of the source's 66000 pixels must be covered.
        EXPECT_GT(inside, W * H * 9 / 10);
        EXPECT_EQ(r.at(0, 0), blank);
        results.push_back(norm);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[1], results[2]);
}

// Angles very close to a quarter turn are done as exact turns: 89.96 degrees gives the same pixels
// as xf_rotate90, while 89.4 degrees is resampled and its frame is wider than 200.
TEST_F(Transform, RotationExactTurnsPivotAndOutline)
{
    RefImage src = xf_make(xf_forms[1], 300, 200, pattern);
    ASSERT_EQ(imgop_rotate(&cur_doc, 89.96 / 57.2957795132), 0);
    XfResult exact = xf_read(xf_temp_design_path());
    ASSERT_EQ(xf_rotate90(&cur_doc, 90), 0);
    XfResult quarter = xf_read(xf_temp_design_path());
    EXPECT_EQ(exact.img.px, quarter.img.px);
    // About -89.96 degrees, so source (0, 0) must land in the last row, first column, as with 270
    // degrees.
    ASSERT_EQ(imgop_rotate(&cur_doc, -1.5701), 0); // -157: three quarters
    EXPECT_EQ(xf_read(xf_temp_design_path()).at(299, 0), src.at(0, 0));
    ASSERT_EQ(imgop_rotate(&cur_doc, 89.4 / 57.2957795132), 0);
    XfResult near = xf_read(xf_temp_design_path());
    EXPECT_NE(near.info.width, 200);

    // 100 x 100 at 45 degrees: about 141 a side; no pivot stays none; the frame outline.
    xf_make(xf_forms[0], 100, 100, pattern);
    ASSERT_EQ(imgop_rotate(&cur_doc, M_PI / 4), 0);
    XfResult r = xf_read(xf_temp_design_path());
    EXPECT_NEAR(r.info.width, 141, 1);
    EXPECT_NEAR(r.info.height, 141, 1);
    EXPECT_EQ(r.info.pivot_x, 0);
    EXPECT_EQ(r.info.pivot_y, 0);
    EXPECT_EQ(r.info.repeat_mode, 0);
    ASSERT_EQ(r.outline.size(), 5u);
    EXPECT_EQ(r.outline[0].x, 70); // (0, 0) moved by minus the least x
    EXPECT_EQ(r.outline[0].y, 0);
    EXPECT_EQ(r.at(0, 0), 128u);
    // With a pivot set, it turns with the design: (50, 50) goes to (0, 70.7), and moving by the
    // least corner of -70 gives about (70, 70).
    cur_doc.pivot_x = 50, cur_doc.pivot_y = 50;
    ASSERT_EQ(imgop_rotate(&cur_doc, M_PI / 4), 0);
    r = xf_read(xf_temp_design_path());
    EXPECT_NEAR(r.info.pivot_x, 70, 1);
    EXPECT_NEAR(r.info.pivot_y, 70, 1);
}

// A run-word row short by a run stops the rotation with an error, as the quarter turns
// do: nothing is written for the missing pixels.
TEST_F(Transform, RotationStopsOnBrokenRunRows)
{
    xf_make(xf_forms[0], 1100, 30, pattern);
    RowSegment s = seg_at(7, 1);
    // More than one run must be left in the segment. It also means the subtraction below stays
    // within the size bits and does not borrow from the flags above them.
    ASSERT_GT(*s.size_word & SEG_SIZE_MASK, 2);
    *s.size_word -= 2; // the segment's last run is gone
    unlink(xf_temp_design_path());
    EXPECT_NE(imgop_rotate(&cur_doc, 30 / 57.2957795132), 0);
    EXPECT_FALSE(exists(xf_temp_design_path()));
    // The quarter turn refuses the same broken row, so both ways of turning agree on it.
    EXPECT_NE(xf_rotate90(&cur_doc, 90), 0);
}

// A whole number of turns leaves the design as it is (nothing written); a huge angle is
// taken modulo a turn; a design too small for an angle says so.
TEST_F(Transform, WholeTurnsAndAnglesThatCannotBeDone)
{
    RefImage src = xf_make(xf_forms[1], 100, 60, pattern);
    // The angles made from degrees are only close to multiples of 2 pi, so the check for a whole
    // turn has to allow a small difference.
    for (double turn : {2 * M_PI, 4 * M_PI, -2 * M_PI, 360 / 57.2957795132, -720 / 57.2957795132, 0.0}) {
        SCOPED_TRACE(turn);
        unlink(xf_temp_design_path());
        EXPECT_EQ(imgop_rotate(&cur_doc, turn), XF_UNCHANGED);
        EXPECT_FALSE(exists(xf_temp_design_path()));
    }
    // The reduced angle is worked out here with fmod, and both calls must give the same pixels.
    const double huge = 1e300, reduced = std::fmod(huge, 2 * M_PI);
    ASSERT_EQ(imgop_rotate(&cur_doc, huge), 0);
    XfResult far = xf_read(xf_temp_design_path());
    ASSERT_EQ(imgop_rotate(&cur_doc, reduced), 0);
    XfResult near = xf_read(xf_temp_design_path());
    EXPECT_EQ(far.img.px, near.img.px);
    EXPECT_EQ(decode_all(), src.px);

    // At 45 degrees the corner columns 0, 0.7, -0.7 and 0 are all cut to 0, so the frame has no
    // width and there is nothing to write.
    xf_make(xf_forms[0], 1, 1, pattern);
    std::vector<std::string> shown = boxes_of([] { EXPECT_NE(imgop_rotate(&cur_doc, M_PI / 4), 0); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], msg_text(843));
}

// The undo snapshot and the reload after a rotation show what runs, not a save.
TEST_F(Transform, ReloadProgressNamesTheRewrite)
{
    xf_make(xf_forms[0], 200, 100, pattern);
    ASSERT_EQ(imgop_rotate(&cur_doc, 30 / 57.2957795132), 0);
    // The rotation has shown titles of its own; dropping them leaves those of the undo snapshot
    // and the reload, in that order.
    progress_titles.clear();
    xf_reload(xf_temp_design_path());
    EXPECT_EQ(progress_titles, (std::vector<std::string>{msg_text(845), msg_text(607)}));
}

// A result that cannot fit in memory is refused before anything is written; the design
// stays. (The file size limit only keeps a wrong write short.)
TEST_F(Transform, ResultTooLargeForMemoryIsRefused)
{
    RefImage src = xf_make(xf_forms[2], 300, 20, pattern);
    const int W = DOC_MAX_WIDTH, H = 1000000;
    // The refusal depends on the memory of the machine, so the test is skipped where a third of
    // what is available exceeds one byte per pixel of the result.
    if (sys_memory_available() / 3 > uint64_t(W) * uint64_t(H))
        GTEST_SKIP() << "this machine could hold the result";
    unlink(xf_temp_design_path());
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // The soft limit is 32 MiB and the hard limit is kept, so the old soft limit can be put back
    // afterwards.
    struct rlimit small = {32 << 20, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it turns
    // into a failed write that the test can report.
    auto *prev = signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> shown = boxes_of([&] { EXPECT_NE(xf_resize(&cur_doc, H, W), 0); });
    signal(SIGXFSZ, prev);
    // Limits and signal handling belong to the whole process, so both are restored before the
    // checks, where a failed assertion would leave the function.
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], msg_text(841));
    EXPECT_FALSE(exists(xf_temp_design_path()));
    EXPECT_EQ(decode_all(), src.px);
}

// The cursor against a plain decode: forward and back by single columns, random jumps.
TEST_F(Transform, RunCursorAgreesWithDecode)
{
    RefImage src = xf_make_random(xf_forms[0], 3000, 3, 17);
    const SegmentFormat *f = seg_format(8, 0);
    // One zeroed cursor for each of the three rows. A cursor keeps its place between calls, so
    // each row tests one way of moving without help from the others.
    std::vector<XfRunCursor> cur(3, XfRunCursor{});
    std::mt19937 rng(4);
    int bad = 0;
    for (int x = 0; x < 3000; x++)
        bad += xf_run_cursor(&cur_doc, cur.data(), 0, x, f, 0) != src.at(0, x);
    // The first call jumps from a fresh cursor to the last column; the rest step back by one,
    // across run and segment borders.
    for (int x = 2999; x >= 0; x--)
        bad += xf_run_cursor(&cur_doc, cur.data(), 1, x, f, 0) != src.at(1, x);
    for (int k = 0; k < 2000; k++) {
        int x = int(rng() % 3000);
        bad += xf_run_cursor(&cur_doc, cur.data(), 2, x, f, 0) != src.at(2, x);
    }
    EXPECT_EQ(bad, 0);
}

// The expected angle is the slant from the nearer axis, with no sign, and dir tells the two
// diagonals apart: (100, 100) gives 1 and (100, -100) gives 0. The value 5.7106 is the arctangent
// of 10 / 100.
TEST(TransformPoints, AngleAndDirection)
{
    struct Case {
        std::vector<StrokePoint> p;
        int result;
        double angle;
        int dir;
    };
    auto P = [](int x, int y) { return StrokePoint{x, y, 0, 0}; };
    const Case cases[] = {
        {{P(0, 0)}, 0, -1, -1},
        {{P(0, 0), P(100, 0)}, 1, 0, 0},           // on the axis: 0, not 90
        {{P(0, 0), P(0, 100)}, 1, 0, 0},
        {{P(0, 0), P(100, 100)}, 1, 45, 1},
        {{P(0, 0), P(100, -100)}, 1, 45, 0},
        {{P(10, 10), P(10, 10)}, 1, 0, 0},         // coincident
        {{P(0, 0), P(100, 10), P(100, 0)}, 1, 5.7106, 1},
        {{P(0, 0), P(200000, 1000)}, 1, 0.2865, 1}, // far apart: no overflow
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.size() << " points " << c.p.back().x << "," << c.p.back().y);
        // Both outputs start at -1, so the single-point case, which expects an angle of -1, shows
        // that a result of 0 leaves the angle untouched.
        double angle = -1;
        int dir = -1;
        ASSERT_EQ(xf_angle_from_points(c.p.data(), int(c.p.size()), &angle, &dir), c.result);
        EXPECT_NEAR(angle, c.angle, 1e-3);
        if (c.result) {
            EXPECT_EQ(dir, c.dir);
        }
    }
}

// Taken in pairs, the table reads (0, 0), (1, 1), (1, 0), (0, 1), and the search answers 2. Once
// byte 4, the first of pair 2, becomes 2, the answer is 0.
TEST(TransformEmptyCombo, RecordTableSearch)
{
    Document rec{};
    uint8_t table[] = {0, 0, 1, 1, 1, 0, 0, 1};
    rec.combo_table = table;
    rec.layer_count = 2;
    rec.colours = 4;
    EXPECT_EQ(xf_find_empty_combo(&rec), 2);
    table[4] = 2;
    EXPECT_EQ(xf_find_empty_combo(&rec), 0);
}

} // namespace
