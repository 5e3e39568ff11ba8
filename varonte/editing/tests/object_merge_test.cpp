// Object pixel operators and merging: object records and their files made by the
// test, merged into designs of the three stored forms, against per-pixel references.
#include "xf_fixture.h"
#include "varonte/document/tests/layer_fixture.h"
#include "varonte/document/layer.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view.h"
#include "varonte/document/undo.h"
#include "varonte/editing/object_ops.h"
#include "varonte/editing/xf_frame.h"
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

// Checks the merging of floating objects into the design held in the global cur_doc, along with
// the pixel operators, mapping walk and colour map that go with it. A typical merge test builds a
// design, puts an object and its file in a slot of obj_table, sets position and mode on the
// record, merges, and compares the decoded pixels with values worked out in the test. Slot i of
// objs owns the buffers that obj_table[i] points to, so the two must be filled together. Undo, the
// object table, obj_ops and the cancel threshold are global, which is why the ObjMerge fixture
// resets most of them around each test.
static int cancel_at = -1;
// Takes the place of the interface's progress call, so a test can cancel from inside a merge. The
// text argument is compared as the bare address 2 and never read as a string; with cancel_at at -1
// the answer is always 0, with 3 it is 1 from number 3 on.
int ui_progress(const char *text, int number)
{
    return text == reinterpret_cast<const char *>(intptr_t(2)) && cancel_at >= 0 && number >= cancel_at;
}

namespace {

// An object record with its file; the buffers the record points to live here.
struct TestObject {
    // For layered objects these are tones, laid out colour by colour in combos below; here one
    // entry is one pixel, exactly as written to the file.
    std::vector<uint32_t> px; // row-major stored values
    std::vector<PaletteEntry> palette;
    std::vector<uint8_t> transparent;
    std::vector<uint8_t> combos;
    std::vector<LayerRecord> layers;
    std::vector<std::unique_ptr<uint32_t[]>> lists;
    std::vector<uint32_t *> list_ptrs;
    int w = 0, h = 0;
    // Takes the row before the column and checks no range, so callers test the offset against the
    // object's size first.
    uint32_t at(int y, int x) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};
// Static storage keeps the pointers in obj_table valid after make_object returns, until the same
// slot is made again.
TestObject objs[OBJ_MAX];

// VARONTE_HOME must be set before the call, since a std::string cannot be built from a null
// pointer.
std::string home() { return std::string(getenv("VARONTE_HOME")); }

// Writes the file and fills slot i (the table then holds i + 1 objects).
void make_object(int i, int w, int h, int bits, int variant, int colours, const std::function<uint32_t(int, int)> &px)
{
    TestObject &t = objs[i];
    // Frees the buffers of an earlier object in this slot. The old record still points at them
    // until it is reset below, so nothing may read obj_table[i] in between.
    t = TestObject{};
    t.w = w;
    t.h = h;
    t.px.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            t.px[size_t(y) * size_t(w) + size_t(x)] = px(x, y);
    Document &o = obj_table[i];
    // Zeroes position, blend mode, index offset and mapping lists, so a test sets only the fields
    // it is about.
    o = Document{};
    o.width = w;
    o.height = h;
    o.colours = colours;
    o.index_bits = uint8_t(bits);
    o.marker_variant = uint8_t(variant);
    o.image_mode = MODE_INDEXED;
    o.x_res = o.y_res = 10;
    snprintf(o.path, sizeof o.path, "%s/object%d.dzn", home().c_str(), i);
    XfOut out;
    // The writer takes its format from the record, so size, bits and marker variant have to be set
    // by now. A failed ASSERT here leaves only make_object, and the calling test runs on.
    ASSERT_EQ(xf_out_open(&out, o, o.path, nullptr, 0), 0);
    for (int y = 0; y < h; y++)
        ASSERT_EQ(xf_out_row(&out, &t.px[size_t(y) * size_t(w)]), 0);
    ASSERT_EQ(xf_out_close(&out, 0), 0);
    t.palette.assign(size_t(colours), PaletteEntry{});
    o.palette = t.palette.data();
    // One flag for each value that fits the stored width, not for each colour. With a marker
    // variant the upper half is transparent: 17 bits give 131072 flags, and those from 65536 on,
    // where the top bit is set, are 1.
    t.transparent.assign(size_t(1) << bits, 0);
    if (variant)
        std::fill(t.transparent.begin() + (ptrdiff_t(1) << (bits - 1)), t.transparent.end(), 1);
    o.obj.transparent = t.transparent.data();
    // At 255 the blended value is used unmixed and no pixel is thinned out; tests lower these one
    // at a time.
    o.obj.opacity = o.obj.density = o.obj.threshold = 255;
    o.obj.index_offset = 0;
    // The maximum keeps the count from shrinking when a lower slot is made again.
    obj_count = std::max(obj_count, i + 1);
}

// Stored bytes, sizes and formats of every segment.
struct Snapshot {
    std::vector<std::vector<uint8_t>> data;
    std::vector<uint8_t> format;
    // Two snapshots are equal only if both the bytes and the format list agree, so the same pixels
    // stored in another form count as a difference. The palette is not part of it.
    bool operator==(const Snapshot &) const = default;
};
Snapshot snapshot()
{
    const Document &d = cur_doc;
    Snapshot s;
    for (int r = 0; r < d.height; r++)
        for (int c = 0; c < d.segs_per_row; c++) {
            // The size word carries more than the length, so it is masked before it is used as a
            // byte count; a change in the other bits alone goes unnoticed.
            size_t n = d.size_rows[r][c] & SEG_SIZE_MASK;
            s.data.emplace_back(d.rows[r][c], d.rows[r][c] + n);
            s.format.push_back(d.format_bytes ? d.format_bytes[size_t(r) * d.segs_per_row + size_t(c)] : 0);
        }
    return s;
}

// Independent transcription of the blend table.
int ref_op(int mode, int a, int b)
{
    // Here a is the object's value and b the design's. For 200 over 50, mode 1 gives 250, mode 2
    // gives 0, mode 5 gives 10000 / 255 = 39 and mode 6 gives 255 - 55 * 205 / 255 = 211. Any mode
    // outside 0 to 5 falls to the last formula, so callers stay within 0 to 6.
    switch (mode) {
    case 0: return a;
    case 1: return std::min(a + b, 255);
    case 2: return std::max(b - a, 0);
    case 3: return std::min(a, b);
    case 4: return std::max(a, b);
    case 5: return a * b / 255;
    default: return 255 - (255 - a) * (255 - b) / 255;
    }
}

// Blends first, then mixes the result with the design ink a by strength s. The mix runs on the
// complements, so the cut-off fraction rounds the ink up: ink 200 over 90 at 128 in mode 0 is 255
// - 27995 / 255 = 255 - 109 = 146, where mixing the inks directly would give 145.
int ref_grey(int mode, int ink, int a, int s)
{
    int c = ref_op(mode, ink, a);
    return s == 255 ? c : 255 - ((255 - c) * s + (255 - a) * (255 - s)) / 255;
}

// A pixel counts as protected if the selection names either its whole value or its index without
// the marker bit, so a marked pixel of a protected ink is protected too. It reads the current
// segment format and must be called while that still matches the design.
bool ref_protected(uint32_t v)
{
    const SegmentFormat *f = seg_format_current;
    const uint8_t *sel = cur_doc.selection->selection;
    return sel[v & f->value_mask] || sel[v & f->index_mask];
}

class ObjMerge : public ::testing::Test {
  protected:
    void SetUp() override
    {
        cancel_at = -1;
        // An empty undo stack is a precondition of the tests that count steps or revert exactly
        // one.
        undo_clear_all();
        obj_count = 0;
        obj_current = -1;
    }
    void TearDown() override
    {
        obj_count = 0;
        // Records may point at arrays on a test's own stack, such as mapping lists, so they are
        // emptied before a later test can follow them.
        for (auto &o : obj_table)
            o = Document{};
        undo_clear_all();
    }
};

TEST(ObjOps, BlendTable)
{
    // The pairs reach the limits: 200 + 100 must stop at 255, 0 and 255 are the ends of the range,
    // and 17 * 230 / 255 = 15.3 must be cut to 15.
    const int pairs[][2] = {{200, 50}, {200, 100}, {0, 255}, {255, 255}, {17, 230}};
    Document o{};
    for (int mode = 0; mode <= 6; mode++) {
        o.obj.blend_mode = uint8_t(mode);
        obj_select_pixel_ops(&o);
        for (auto &p : pairs)
            EXPECT_EQ(obj_ops.op(p[0], p[1]), ref_op(mode, p[0], p[1])) << mode << " " << p[0] << "," << p[1];
    }
    // The order of these steps carries the check. Mode 2 is chosen first because its 0 for (200,
    // 50) differs from the 200 a fallback to mode 0 would give, so seeing 0 again after mode 9
    // proves the operator was kept.
    o.obj.blend_mode = 2;
    obj_select_pixel_ops(&o);
    EXPECT_EQ(obj_ops.op(200, 50), 0); // design minus object
    o.obj.blend_mode = 9; // out of range: the operator stays
    obj_select_pixel_ops(&o);
    EXPECT_EQ(obj_ops.op(200, 50), 0);
    o.obj.blend_mode = 1;
    obj_select_pixel_ops(&o);
    EXPECT_EQ(obj_ops.op(200, 100), 255);
}

// Grey designs in the three stored forms: every blend mode on both roads, a protected
// ink and marker bits; each merge one undo step undone byte-exact.
TEST_F(ObjMerge, GreyBlendModesMatchReference)
{
    const Form forms[] = {{"run words", 9, 1}, {"raw 16", 16, 0}, {"raw 24", 17, 1}};
    const int obj_forms[][2] = {{8, 0}, {16, 0}, {17, 1}}; // object reader kinds: runs, 2-byte, 3-byte
    // The object spans x -50 to 1149 and y 5 to 10, so it overhangs the design on the left, on the
    // right and by one row at the bottom; rows 0 to 4 must stay untouched.
    const int W = 1100, H = 10, OW = 1200, OH = 6, PX = -50, PY = 5;
    const uint32_t PROTECTED = 7;
    for (int fi = 0; fi < 3; fi++) {
        const Form &f = forms[fi];
        for (int mode = 0; mode <= 6; mode++)
            for (int opacity : {255, 128}) {
                SCOPED_TRACE(testing::Message() << f.name << " mode " << mode << " opacity " << opacity);
                std::mt19937 rng(unsigned(fi * 100 + mode * 2 + (opacity == 255)));
                RefImage ref = xf_make(f, W, H, [&](int x, int y) {
                    uint32_t v = uint32_t((x / 37 + y * 5) % 11 == 0 ? PROTECTED : (x / 13 * 31 + y * 17) % 256);
                    // Sets the top bit of the stored width on about a third of the pixels, to show
                    // that merging changes the ink and leaves the marker alone.
                    if (f.variant && (x / 101 + y) % 3 == 0)
                        v |= 1u << (f.bits - 1);
                    return v;
                });
                cur_doc.image_mode = MODE_GREY;
                cur_doc.selection->selection[PROTECTED] = 1;
                make_object(0, OW, OH, obj_forms[fi][0], obj_forms[fi][1], 6,
                            [](int x, int y) { return uint32_t((x / 9 + y) % 6); });
                Document &o = obj_table[0];
                const uint8_t inks[6] = {0, 40, 128, 200, 255, 90};
                // In grey mode the palette's flag field carries the object's ink, so object value
                // k stands for grey inks[k].
                for (int k = 0; k < 6; k++)
                    objs[0].palette[size_t(k)].flag = inks[k];
                // Value 5 would print ink 90; as a transparent value it must let the design
                // through instead.
                objs[0].transparent[5] = 1;
                o.obj.pos_x = PX;
                o.obj.pos_y = PY;
                o.obj.blend_mode = uint8_t(mode);
                o.obj.opacity = uint8_t(opacity);
                Snapshot before = snapshot();
                ASSERT_EQ(obj_merge(0), 0);
                const SegmentFormat *sf = seg_format_current;
                uint32_t marker = sf->variant ? sf->marker_bit : 0;
                std::vector<uint32_t> got = decode_all();
                int bad = 0;
                for (int y = 0; y < H; y++)
                    for (int x = 0; x < W; x++) {
                        uint32_t e = ref.at(y, x), want = e;
                        // Turns a design position into an object position: (4, 5) becomes (54, 0),
                        // whose value is 54 / 9 % 6 = 0, ink 0.
                        int ox = x - PX, oy = y - PY;
                        if (ox >= 0 && ox < OW && oy >= 0 && oy < OH) {
                            uint32_t k = objs[0].at(oy, ox);
                            if (k != 5 && !ref_protected(e))
                                want = uint32_t(ref_grey(mode, inks[k], int(e & 255), opacity)) | (e & marker);
                        }
                        // The count rises only on a mismatch, because the second half of the
                        // condition is not evaluated otherwise; the first five are printed and the
                        // rest only counted.
                        if (got[size_t(y) * W + size_t(x)] != want && bad++ < 5)
                            ADD_FAILURE() << "(" << x << "," << y << ") got " << got[size_t(y) * W + size_t(x)]
                                          << " want " << want;
                    }
                EXPECT_EQ(bad, 0);
                EXPECT_EQ(cur_doc.state, DOC_MODIFIED);
                // A single revert has to restore the whole merge, so a merge that opened more than
                // one step would fail the comparison below.
                undo_revert_step();
                EXPECT_TRUE(snapshot() == before);
            }
    }
}

// Position edges: wholly left is not merged (no undo step); touching 0 is merged (nothing lands).
TEST_F(ObjMerge, PositionEdges)
{
    xf_make(xf_forms[0], 40, 8, [](int x, int) { return uint32_t(x % 5); });
    make_object(0, 10, 3, 8, 0, 4, [](int, int) { return 3u; });
    obj_table[0].obj.index_offset = 20;
    Snapshot before = snapshot();
    // At -11 the last of the 10 columns falls on x = -2; at -10 it falls on -1, still outside the
    // design but already treated as a merge.
    obj_table[0].obj.pos_x = -11;
    EXPECT_EQ(obj_merge(0), 0);
    EXPECT_EQ(undo_counts[UNDO_STACK], 0);
    obj_table[0].obj.pos_x = -10;
    EXPECT_EQ(obj_merge(0), 0);
    EXPECT_TRUE(snapshot() == before);
    // Partly off the left and the bottom: the rest lands as k + offset.
    obj_table[0].obj.pos_x = -4;
    // Object columns 4 to 9 land on x 0 to 5 and rows 0 and 1 on y 6 and 7, while row 2 would be y
    // 8 and is dropped. The value written is 3 + 20 = 23.
    obj_table[0].obj.pos_y = 6;
    EXPECT_EQ(obj_merge(0), 0);
    std::vector<uint32_t> got = decode_all();
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 40; x++)
            EXPECT_EQ(got[size_t(y) * 40 + size_t(x)], (y >= 6 && x < 6) ? 23u : uint32_t(x % 5)) << x << "," << y;
    // A file that cannot be opened.
    strcpy(obj_table[0].path, "/nonexistent/object.dzn");
    EXPECT_EQ(obj_merge(0), -1);
}

// The repeat view: an object crossing the right border continues at the left (with the brick).
TEST_F(ObjMerge, RepeatViewWrapsAcrossTheBorder)
{
    xf_make(xf_forms[0], 20, 10, [](int, int) { return 0u; });
    cur_doc.repeat_mode = 1;
    cur_doc.step_x = 5; // brick
    make_object(0, 6, 2, 8, 0, 4, [](int x, int) { return uint32_t(1 + x % 3); });
    // With 6 columns from x 17 and 2 rows from y 9, the object crosses the right border and the
    // bottom one, so both wraps and the corner are covered.
    obj_table[0].obj.pos_x = 17;
    obj_table[0].obj.pos_y = 9;
    ASSERT_EQ(obj_merge(0), 0);
    std::vector<uint32_t> want(200, 0);
    for (int oy = 0; oy < 2; oy++)
        for (int ox = 0; ox < 6; ox++) {
            int x = 17 + ox, y = 9 + oy;
            // Wraps both coordinates in place by the view's own rule. The test thus shows that
            // merge and view agree; it does not check the rule itself.
            view_repeat_wrap(&x, &y);
            want[size_t(y) * 20 + size_t(x)] = uint32_t(1 + ox % 3);
        }
    EXPECT_EQ(decode_all(), want);
}

// Each list belongs to one object colour and holds pairs of design index and result, tried in
// order until the first fit. Exact pairs therefore only count if they stand before an any pair,
// and any to any asks for an average instead of naming a result.
TEST(ObjOps, MappingWalk)
{
    Document o{};
    uint32_t l0[] = {OBJ_MAP_ANY, 7, 3, 9, OBJ_MAP_END, 0};
    uint32_t l1[] = {4, 11, 5, 12, OBJ_MAP_END, 0};
    uint32_t l2[] = {4, 11, OBJ_MAP_ANY, OBJ_MAP_ANY, OBJ_MAP_END, 0};
    uint32_t full[2 * OBJ_MAP_PAIRS]; // 32 pairs and no end mark
    for (int i = 0; i < int(OBJ_MAP_PAIRS); i++) {
        full[2 * i] = uint32_t(100 + i);
        full[2 * i + 1] = uint32_t(200 + i);
    }
    // Colour 3 has a null list and colour 9 lies past the count of 5; both must answer that there
    // is no mapping.
    uint32_t *lists[] = {l0, l1, l2, nullptr, full};
    o.obj.map_lists = lists;
    o.obj.map_list_count = 5;
    uint32_t to = 0;
    EXPECT_EQ(obj_map_walk(&o, 3, 0, &to), OBJ_MAP_MATCH); // (any, 7) shadows (3, 9)
    EXPECT_EQ(to, 7u);
    EXPECT_EQ(obj_map_walk(&o, 5, 1, &to), OBJ_MAP_MATCH);
    EXPECT_EQ(to, 12u);
    EXPECT_EQ(obj_map_walk(&o, 6, 1, &to), OBJ_MAP_NONE);
    EXPECT_EQ(obj_map_walk(&o, 4, 2, &to), OBJ_MAP_MATCH);
    EXPECT_EQ(obj_map_walk(&o, 8, 2, &to), OBJ_MAP_AVERAGE);
    EXPECT_EQ(obj_map_walk(&o, 8, 3, &to), OBJ_MAP_NONE);
    EXPECT_EQ(obj_map_walk(&o, 8, 9, &to), OBJ_MAP_NONE); // beyond the lists
    // 131 is 100 + 31, the last pair of the full list. 132 fits none, and as there is no end mark
    // the walk has to stop by the pair count, or it would read past the array.
    EXPECT_EQ(obj_map_walk(&o, 131, 4, &to), OBJ_MAP_MATCH);
    EXPECT_EQ(to, 231u);
    EXPECT_EQ(obj_map_walk(&o, 132, 4, &to), OBJ_MAP_NONE);
    EXPECT_EQ(obj_map_walk(&o, 0x20000, 4, &to), OBJ_MAP_NONE); // indices beyond 16 bits are named too
}

// Mapped merge into a full 8-bit palette: exact pairs, any colour, averages (one palette
// entry per 7-bit averaged colour) widening the index in the middle of the merge.
TEST_F(ObjMerge, MappedMergeWidensMidMerge)
{
    const int W = 1300, H = 6;
    RefImage ref = xf_make(xf_forms[0], W, H, [](int x, int y) { return uint32_t((x / 50 + y * 3) % 128); });
    Document &d = cur_doc;
    for (int i = 0; i < 128; i++)
        d.palette[i] = PaletteEntry{0, uint8_t(i * 2), uint8_t(255 - i), uint8_t(i * 37 % 256)};
    d.colours = 128;
    make_object(0, W, H, 8, 0, 4, [](int x, int y) { return uint32_t((x / 7 + y) % 4); });
    Document &o = obj_table[0];
    // Object values 0 to 3 become 10 to 13. Values 2 and 3 have null lists and land as 12 and 13
    // unchanged.
    o.obj.index_offset = 10;
    uint32_t l0[] = {5, 60, OBJ_MAP_ANY, OBJ_MAP_ANY, OBJ_MAP_END, 0};
    uint32_t l1[] = {OBJ_MAP_ANY, 99, OBJ_MAP_END, 0};
    uint32_t *lists[] = {l0, l1, nullptr, nullptr};
    o.obj.map_lists = lists;
    o.obj.map_list_count = 4;
    // Copied before the merge, because the merge appends to the design's palette; the loop below
    // extends this copy in the same way.
    std::vector<PaletteEntry> pal(d.palette, d.palette + 128);
    ASSERT_EQ(obj_merge(0), 0);
    EXPECT_GT(d.index_bits, 8);
    // Reference: row by row, left to right, a new entry per new averaged key.
    std::map<uint32_t, uint32_t> cache;
    auto chan = [](const PaletteEntry &p, int c) { return c == 0 ? p.r : c == 1 ? p.g : p.b; };
    std::vector<uint32_t> got = decode_all();
    int bad = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint32_t a = ref.at(y, x), k = objs[0].at(y, x), kk = k + 10, want = kk;
            if (k == 0 && a == 5) {
                want = 60;
            } else if (k == 0) {
                // The key keeps 7 bits of each averaged channel. Design colour 0 (0, 255, 0) with
                // colour 10 (20, 245, 114) sums to 20, 500, 114, which gives the average 10, 250,
                // 57 and the key parts 5, 125, 28.
                uint32_t key = 0, avg[3];
                for (int c = 0; c < 3; c++) {
                    uint32_t s = chan(pal[a], c) + chan(pal[kk], c);
                    avg[c] = s >> 1;
                    key = key << 7 | s >> 2;
                }
                if (!cache.count(key)) {
                    // Averages that differ only in their lowest bit share a key and take the
                    // colour of the first one met, so the reference must scan in the merge's order
                    // or both indexes and colours would differ.
                    uint32_t idx = uint32_t(pal.size());
                    cache[key] = idx;
                    pal.push_back(PaletteEntry{0, uint8_t(avg[0]), uint8_t(avg[1]), uint8_t(avg[2])});
                }
                want = cache[key];
            } else if (k == 1) {
                want = 99;
            }
            if (got[size_t(y) * W + size_t(x)] != want && bad++ < 5)
                ADD_FAILURE() << x << "," << y << " got " << got[size_t(y) * W + size_t(x)] << " want " << want;
        }
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(d.colours, int(pal.size()));
    // Compares three bytes starting at r, which relies on r, g and b lying next to each other and
    // leaves the flag out.
    for (size_t i = 128; i < pal.size(); i++)
        EXPECT_EQ(std::memcmp(&d.palette[i].r, &pal[i].r, 3), 0) << i;
    EXPECT_EQ(obj_avg_cache, nullptr); // freed with the merge
}

// A layered design of 6 bits grows while a layered object is merged; the result equals
// the merge into the same design widened beforehand, and each pixel's tones follow the rule.
TEST_F(ObjMerge, LayeredMergeWidensLikePrewidened)
{
    // Seeds its own generator with the same number each time, so the narrow and the widened build
    // get the same design and object and can be compared pixel by pixel.
    auto build = [&](bool widen, int mode) {
        std::mt19937 rng(5);
        make_layered(rng, 5, 1100, 5, 8);
        Document &d = cur_doc;
        // Design combinations up to one short of the 6-bit palette.
        for (int i = 0; i < 1000 && d.colours < 31; i++) {
            auto row = random_row(rng);
            // Layer 0 stays at tone 0 in the added combinations, and the object leaves it out as
            // well; the checks below rely on that.
            row[0] = 0;
            layer_find_or_add_combo(row.data());
        }
        if (widen)
            pal_set_index_bits(12, 1);
        std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS);
        for (int y = 0; y < d.height; y++) {
            for (int x = 0; x < d.width; x++)
                row[size_t(x)] = uint32_t((x / 40 + y) % d.colours);
            for (int c = 0; c < d.segs_per_row; c++)
                free_i(d.rows[y][c]);
            seg_store_row(y, -1, row.data());
        }
        // The object: 4 layers sharing the design's, 30 colours of random tones.
        make_object(0, 1000, 4, 8, 0, 30, [](int x, int y) { return uint32_t((x / 3 + y * 7) % 30); });
        TestObject &t = objs[0];
        Document &o = obj_table[0];
        t.layers.assign(d.layers, d.layers + 4);
        t.combos.resize(30 * 4);
        for (int k = 0; k < 30; k++)
            for (int j = 1; j < 4; j++)
                t.combos[size_t(k) * 4 + size_t(j)] = uint8_t(rng() % uint32_t(d.layers[j].tones));
        o.layers = t.layers.data();
        o.layer_count = 4;
        o.combo_table = t.combos.data();
        o.obj.shares_model = 1;
        o.obj.layer_off[0] = 1;
        o.obj.blend_mode = uint8_t(mode);
        o.obj.pos_x = 60;
        o.obj.pos_y = 1;
    };
    for (int mode : {0, 4}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        build(true, mode);
        ASSERT_EQ(obj_merge(0), 0);
        std::vector<std::vector<uint8_t>> wide;
        // Keeps the tones behind each pixel, not its index, because the two runs may number their
        // combinations differently.
        for (uint32_t v : decode_all())
            wide.push_back(row_of(int(v & seg_format_current->index_mask)));
        build(false, mode);
        int bits = cur_doc.index_bits;
        std::vector<uint32_t> before = decode_all();
        // The tones are looked up before the merge, while the decoded values still belong to the
        // palette they were read with.
        std::vector<std::vector<uint8_t>> before_rows;
        for (uint32_t v : before)
            before_rows.push_back(row_of(int(v)));
        ASSERT_EQ(obj_merge(0), 0);
        EXPECT_GT(cur_doc.index_bits, bits);
        std::vector<uint32_t> got = decode_all();
        const Document &d = cur_doc;
        int bad = 0;
        for (int y = 0; y < d.height; y++)
            for (int x = 0; x < d.width; x++) {
                size_t i = size_t(y) * size_t(d.width) + size_t(x);
                std::vector<uint8_t> r = row_of(int(got[i] & seg_format_current->index_mask));
                std::vector<uint8_t> want = before_rows[i];
                int ox = x - 60, oy = y - 1;
                if (ox >= 0 && ox < 1000 && oy >= 0 && oy < 4) {
                    uint32_t k = objs[0].at(oy, ox);
                    // Starts from all zeros at full length, since comparing vectors also compares
                    // their sizes, and layer 0 keeps that zero.
                    want.assign(LAYER_MAX, 0);
                    for (int l = 1; l < d.layer_count; l++) {
                        // Blending works on levels, not tone numbers, so both sides go through the
                        // levels and the result is turned back into a tone. A layer the object
                        // lacks gives level 0: mode 0 clears it, mode 4 keeps the design's level.
                        int c = l < 4 ? d.layers[l].levels[objs[0].combos[k * 4 + size_t(l)]] : 0;
                        int e = d.layers[l].levels[before_rows[i][size_t(l)]];
                        want[size_t(l)] = layer_tone_index[l][ref_op(mode, c, e)];
                    }
                }
                if ((r != want || r != wide[i]) && bad++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y;
            }
        EXPECT_EQ(bad, 0);
    }
}

// Tiled merge: every design pixel is the object pixel of the analytic tile (brick, drop).
TEST_F(ObjMerge, TiledMergeMatchesAnalyticTile)
{
    struct Case {
        int step_x, step_y, pos_x, pos_y;
    };
    // At most one of the two steps is set in a case, so brick and drop are tested apart, from both
    // positive and negative starting positions.
    const Case cases[] = {{0, 0, 2, 3}, {1, 0, -5, 7}, {2, 0, 4, -2}, {0, 1, 3, 2}, {0, 3, -7, 5}};
    for (const Form &f : xf_forms)
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << f.name << " step " << c.step_x << "," << c.step_y << " at " << c.pos_x
                                            << "," << c.pos_y);
            xf_make(f, 10, 10, [](int, int) { return 0u; });
            cur_doc.repeat_mode = 1; // off while tiling, then back
            const int W = 3, H = 4;
            // The 12 pixels have different values, and the offset of 1 keeps them apart from the
            // background 0, so each result tells which object pixel landed there.
            make_object(0, W, H, 8, 0, 12, [](int x, int y) { return uint32_t(y * 3 + x); });
            Document &o = obj_table[0];
            o.step_x = c.step_x;
            o.step_y = c.step_y;
            o.obj.pos_x = c.pos_x;
            o.obj.pos_y = c.pos_y;
            o.obj.index_offset = 1;
            Snapshot before = snapshot();
            ASSERT_EQ(obj_merge_tiled(0), 0);
            std::vector<uint32_t> got = decode_all();
            for (int y = 0; y < 10; y++)
                for (int x = 0; x < 10; x++) {
                    // Rounds the tile number down for positions left of the object too, where
                    // plain division rounds towards zero: x 0 with the object at 2 gives -((2 + 2)
                    // / 3) = -1, not 0.
                    int64_t tx = (x - c.pos_x) >= 0 ? (x - c.pos_x) / W : -((c.pos_x - x + W - 1) / W);
                    int64_t ty = (y - c.pos_y) >= 0 ? (y - c.pos_y) / H : -((c.pos_y - y + H - 1) / H);
                    int64_t ox, oy;
                    if (c.step_y) {
                        ox = ((x - c.pos_x) % W + W) % W;
                        // Each tile column moves down by step_y. For the object at (3, 2) with
                        // step 1, pixel (0, 0) lies in column -1, so the row is (0 - 2 + 1) mod 4
                        // = 3 and the value 3 * 3 + 0 + 1 = 10.
                        oy = (((y - c.pos_y - tx * c.step_y) % H) + H) % H;
                    } else {
                        oy = ((y - c.pos_y) % H + H) % H;
                        ox = (((x - c.pos_x - ty * c.step_x) % W) + W) % W;
                    }
                    EXPECT_EQ(got[size_t(y) * 10 + size_t(x)], uint32_t(oy * 3 + ox + 1)) << x << "," << y;
                }
            EXPECT_EQ(cur_doc.repeat_mode, 1);
            // The revert must bring back the pixels without touching the repeat setting, which is
            // checked once more after it.
            undo_revert_step();
            EXPECT_TRUE(snapshot() == before);
            EXPECT_EQ(cur_doc.repeat_mode, 1);
        }
}

// Radial repeat: 4 positions and 4 copies merge at top, right, bottom and left (pivot on
// the points); 12 positions and 6 copies at 12 to 5 o'clock only; bad counts merge nothing.
TEST_F(ObjMerge, RadialRepeatPositions)
{
    for (int positions : {4, 12}) {
        int copies = positions == 4 ? 4 : 6;
        xf_make(xf_forms[0], 41, 41, [](int, int) { return 0u; });
        // 1 x 2: row 0 transparent, row 1 lands on the point (pivot (0, 0) counts as (0, 1)).
        make_object(0, 1, 2, 8, 0, 3, [](int, int y) { return uint32_t(y ? 2 : 1); });
        objs[0].transparent[1] = 1;
        // The radial repeat takes no slot number and works on the current object.
        obj_current = 0;
        obj_table[0].obj.pos_x = 3;
        obj_table[0].obj.pos_y = 4;
        obj_radial_repeat(positions, copies, 0, 10, 20, 20);
        std::vector<uint32_t> got = decode_all();
        std::vector<uint32_t> want(41 * 41, 0);
        for (int i = 0; i < copies; i++) {
            // Starts at half a turn, which points up because y grows downwards, and goes
            // clockwise: copy 0 falls on (20, 10), and with 12 positions copy 3 reaches the far
            // right, x 30.
            double a = std::fmod(i * 2 * M_PI / positions + M_PI, 2 * M_PI);
            int x = int(20 - std::sin(a) * 10), y = int(20 + std::cos(a) * 10);
            want[size_t(y) * 41 + size_t(x)] = 2;
        }
        EXPECT_EQ(got, want) << positions;
        if (positions == 4) {
            // Top, right, bottom, left (the truncated sine and cosine may fall a pixel short).
            EXPECT_EQ(got[10 * 41 + 20], 2u);
            // Joining the two neighbouring pixels accepts the copy on either row; if it is missing
            // from both, the result is 0 and the check fails.
            EXPECT_EQ(got[19 * 41 + 30] | got[20 * 41 + 30], 2u);
            EXPECT_EQ(got[30 * 41 + 20] | got[29 * 41 + 20], 2u);
            EXPECT_EQ(got[20 * 41 + 10] | got[19 * 41 + 10], 2u);
        }
        // The repeat moves the object for each copy, so its own position and the current slot have
        // to be put back at the end.
        EXPECT_EQ(obj_table[0].obj.pos_x, 3);
        EXPECT_EQ(obj_table[0].obj.pos_y, 4);
        EXPECT_EQ(obj_current, 0);
    }
    // The design still holds the 12-position result. The calls below each spoil one argument, no
    // positions, no copies or a negative radius, and must leave it byte for byte.
    Snapshot before = snapshot();
    obj_radial_repeat(0, 4, 0, 10, 20, 20);
    obj_radial_repeat(4, 0, 0, 10, 20, 20);
    obj_radial_repeat(4, 4, 0, -1, 20, 20);
    EXPECT_TRUE(snapshot() == before);
}

// No turn, or whole turns (the radial repeat's first copy), leave the object as it is:
// not resampled into a larger one.
TEST_F(ObjMerge, WholeTurnsLeaveTheObject)
{
    xf_make(xf_forms[0], 41, 41, [](int, int) { return 0u; });
    make_object(0, 30, 20, 8, 0, 3, [](int x, int y) { return uint32_t((x + y) % 3); });
    obj_current = 0;
    const std::string file = obj_table[0].path;
    for (double turn : {0.0, 2 * M_PI, -4 * M_PI}) {
        SCOPED_TRACE(turn);
        EXPECT_EQ(obj_rotate(turn), 0);
        EXPECT_EQ(obj_table[0].width, 30);
        EXPECT_EQ(obj_table[0].height, 20);
        // The path shows that the record still uses the file make_object wrote, which equal sizes
        // alone would not prove.
        EXPECT_EQ(obj_table[0].path, file);
    }
}

// Density on the general road: a repeatable pattern covering about the density's share.
TEST_F(ObjMerge, DensityPatternIsRepeatable)
{
    std::vector<uint32_t> first;
    for (int run = 0; run < 2; run++) {
        // Design and object are rebuilt for each run, so the second pattern cannot depend on what
        // the first one left behind.
        xf_make(xf_forms[0], 200, 50, [](int, int) { return 0u; });
        make_object(0, 200, 50, 8, 0, 4, [](int, int) { return 2u; });
        obj_table[0].obj.density = 128;
        obj_table[0].obj.grain = 1;
        ASSERT_EQ(obj_merge(0), 0);
        std::vector<uint32_t> got = decode_all();
        if (run == 0) {
            first = got;
            size_t set = size_t(std::count(got.begin(), got.end(), 2u));
            // Density 128 of 255 is about half. The limits are wide, 3000 to 7000 of 10000 pixels,
            // because the pattern only approximates its share; exact sameness is left to the
            // second run.
            EXPECT_GT(set, got.size() * 3 / 10);
            EXPECT_LT(set, got.size() * 7 / 10);
        } else {
            EXPECT_EQ(got, first);
        }
    }
}

// A cancel keeps the rows merged before it and answers 3000.
TEST_F(ObjMerge, CancelKeepsMergedRows)
{
    xf_make(xf_forms[1], 30, 6, [](int, int) { return 0u; });
    make_object(0, 30, 6, 8, 0, 4, [](int, int) { return 2u; });
    // Progress number 3 is the first to be refused, so rows 0, 1 and 2 are in the design by then
    // and rows 3 to 5 keep their 0.
    cancel_at = 3;
    EXPECT_EQ(obj_merge(0), 3000);
    std::vector<uint32_t> got = decode_all();
    for (int y = 0; y < 6; y++)
        EXPECT_EQ(got[size_t(y) * 30], y < 3 ? 2u : 0u) << y;
}

// Grey and bitmap routines and the display colours of a layered object.
TEST(ObjOps, GreyBitmapAndLayerColours)
{
    make_doc(4, 1, 256, 9, 0);
    cur_doc.image_mode = MODE_GREY;
    PaletteEntry pal[2] = {{200, 1, 2, 3}, {1, 9, 8, 7}};
    Document o{};
    o.colours = 2;
    o.palette = pal;
    obj_select_pixel_ops(&o);
    EXPECT_EQ(obj_ops.index(&o, 90, 0, 0), 90u);  // no strength keeps the design ink
    EXPECT_EQ(obj_ops.index(&o, 90, 0, 255), 200u);
    EXPECT_EQ(obj_ops.index(&o, 90, 0, 128), uint32_t(255 - ((255 - 200) * 128 + (255 - 90) * 127) / 255));
    // Grey is shown as the complement of the ink: 255 - 200 = 55, which is 0x37 in each channel.
    EXPECT_EQ(obj_ops.rgb(&o, 90, 0, 255), 0x373737u);
    cur_doc.image_mode = MODE_BITMAP;
    // The routines are chosen by the design's image mode at the time of this call, so it has to be
    // repeated after the mode changes.
    obj_select_pixel_ops(&o);
    // In a bitmap only a non-zero flag matters: 200 and 1 both give 1, and once the flag is 0 the
    // result is 0 even over a design pixel of 1.
    EXPECT_EQ(obj_ops.index(&o, 0, 0, 255), 1u);
    EXPECT_EQ(obj_ops.index(&o, 0, 1, 255), 1u);
    pal[0].flag = 0;
    EXPECT_EQ(obj_ops.index(&o, 1, 0, 255), 0u);
    EXPECT_EQ(obj_ops.rgb(&o, 1, 1, 255), 0x090807u);

    // Two layers: white fabric and a (0, 128, 255) ink at tone values 0 and 255.
    LayerRecord layers[2] = {};
    for (auto &l : layers) {
        l.tones = 2;
        l.values[0] = 0;
        l.values[1] = 255;
        l.r = l.g = l.b = 255;
    }
    layers[1].r = 0;
    layers[1].g = 128;
    layers[1].b = 255;
    layers[1].values[1] = 128;
    // Two tones for each of three colours: fabric alone, ink on fabric, and ink with the fabric's
    // own second tone.
    uint8_t combos[] = {0, 0, 0, 1, 1, 1};
    Document lo{};
    lo.colours = 3;
    lo.layers = layers;
    lo.layer_count = 2;
    lo.combo_table = combos;
    obj_compute_layer_rgb(&lo);
    ASSERT_NE(lo.obj.display, nullptr);
    EXPECT_EQ(lo.obj.display[0], 0xFFFFFFu);
    double v = 128 / 255.0;
    uint32_t r = uint32_t(int(255 * (1 - v))), g = uint32_t(int(255 * (1 - v) + 128 * v));
    // Each channel is multiplied by the fabric's 255 and shifted down by 8, which costs one step:
    // green 191 becomes 190 and blue 255 becomes 254. Colour 0 has no ink and stays full white.
    uint32_t want = (255 * r >> 8) << 16 | (255 * g >> 8) << 8 | (255 * 255 >> 8);
    EXPECT_EQ(lo.obj.display[1], want);
    // With the ink layer switched off and the colours computed again, colour 1 shows the bare
    // fabric.
    lo.obj.layer_off[1] = 1;
    obj_compute_layer_rgb(&lo);
    EXPECT_EQ(lo.obj.display[1], 0xFFFFFFu);
    // The display array is allocated by the call and left to the record's owner, here the test.
    free(lo.obj.display);
}

// The colour map: transparent colours -1, refused for large appended objects.
TEST(ObjOps, ColourMap)
{
    std::mt19937 rng(3);
    make_layered(rng, 3, 8, 1, 4);
    LayerRecord layers[3];
    std::copy(cur_doc.layers, cur_doc.layers + 3, layers);
    // Three tones for each of three colours; colour 1 is the transparent one and so gets no design
    // combination.
    uint8_t combos[] = {0, 1, 0, 0, 0, 1, 0, 1, 1};
    uint8_t transparent[4] = {0, 1, 0, 0};
    Document o{};
    o.colours = 3;
    o.layers = layers;
    o.layer_count = 3;
    o.combo_table = combos;
    o.obj.transparent = transparent;
    o.obj.shares_model = 1;
    obj_build_colour_map(&o);
    ASSERT_NE(obj_colour_map, nullptr);
    EXPECT_EQ(obj_colour_map[1], -1);
    for (int k : {0, 2}) {
        ASSERT_GE(obj_colour_map[k], 0);
        std::vector<uint8_t> row = row_of(obj_colour_map[k]);
        for (int j = 0; j < 3; j++)
            EXPECT_EQ(row[size_t(j)], layer_tone_index[j][layers[j].levels[combos[k * 3 + j]]]) << k << " " << j;
    }
    o.obj.shares_model = 0;
    // The combination table still holds just three colours, so the refusal has to come before any
    // of them is read. The map built above must be gone as well, or later code would index a map
    // of the wrong size.
    o.colours = 3000001;
    obj_build_colour_map(&o);
    EXPECT_EQ(obj_colour_map, nullptr);
    // Checks only that a null object is accepted; the state of the map afterwards is not tested.
    obj_build_colour_map(nullptr);
}

} // namespace
