// The palette editing commands with scripted picks, in both marker variants, and their undo.
#include "doc_fixture.h"
#include "libs/base/sys.h"
#include "varonte/document/colorway.h"
#include "varonte/document/dzn.h"
#include "varonte/document/lut.h"
#include "varonte/document/palette_edit.h"
#include "varonte/document/undo.h"
#include "varonte/shell/app.h"
#include <deque>
#include <functional>

namespace {
std::deque<std::vector<uint32_t>> script; // one list of picks a call; then cancelled
int slider_answer = 1;                    // the slider dialog's result
std::function<void()> while_sliding;       // runs while the slider dialog shows
}

int pal_pick_colors(int, int, int, uint32_t *items, int room)
{
    if (script.empty())
        return 0;
    std::vector<uint32_t> p = script.front();
    script.pop_front();
    int n = std::min(int(p.size()), room);
    std::copy(p.begin(), p.begin() + n, items);
    return n;
}

int input_slider_dialog(const char *, int, int, int *value, void (*live)(int, int), const char *)
{
    if (live)
        live(*value, 0);
    if (while_sliding)
        while_sliding();
    return slider_answer;
}

namespace {

const uint32_t END = PAL_PICK_END;

// A design of the six colours below, pixel x holding colour x mod 6.
const uint32_t colours6[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0x646464, 0x8B3D64, 0x000000};

void make_six(int variant)
{
    make_doc(48, 3, 6, 0, variant);
    Document &d = cur_doc;
    for (int i = 0; i < 6; i++)
        d.palette[i] = PaletteEntry{0, uint8_t(colours6[i] >> 16), uint8_t(colours6[i] >> 8), uint8_t(colours6[i])};
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS, 0);
    for (int x = 0; x < d.width; x++)
        row[size_t(x)] = uint32_t(x % 6);
    for (int r = 0; r < d.height; r++)
        seg_store_row(r, -1, row.data());
    lut_update(LUT_BUILD);
    undo_clear_all();
}

uint32_t rgb_of(const PaletteEntry &p) { return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b; }

// The colour every pixel shows.
std::vector<uint32_t> shown()
{
    std::vector<uint32_t> px = decode_all(), out;
    uint32_t mask = (1u << (cur_doc.index_bits - (cur_doc.marker_variant ? 1 : 0))) - 1;
    for (uint32_t v : px)
        out.push_back(rgb_of(cur_doc.palette[v & mask]));
    return out;
}

std::vector<uint8_t> palette_bytes()
{
    const Document &d = cur_doc;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(d.palette);
    return std::vector<uint8_t>(p, p + size_t(d.colours) * sizeof(PaletteEntry));
}

class PaletteEdit : public ::testing::TestWithParam<int> {
  protected:
    void TearDown() override { script.clear(); }
};

} // namespace

// Merging red into blue, then the three first colours into the fourth: the pixels show the
// target's colour, and undo gives back the stored bytes.
TEST_P(PaletteEdit, MergeShowsTheTargetAndUndoes)
{
    make_six(GetParam());
    std::vector<uint32_t> px0 = decode_all(), shown0 = shown();
    std::vector<uint8_t> pal0 = palette_bytes();

    script = {{0, 2}};
    pal_merge_picked(0);
    std::vector<uint32_t> s = shown();
    for (size_t i = 0; i < s.size(); i++)
        EXPECT_EQ(s[i], shown0[i] == 0xFF0000 ? 0x0000FFu : shown0[i]) << i;
    undo_revert_step();
    EXPECT_EQ(decode_all(), px0);
    EXPECT_EQ(shown(), shown0);
    EXPECT_EQ(palette_bytes(), pal0);

    script = {{0, 1, 2, END, 3}};
    pal_merge_picked(1);
    s = shown();
    for (size_t i = 0; i < s.size(); i++)
        EXPECT_EQ(s[i], i % 48 % 6 < 4 ? 0x646464u : shown0[i]) << i;
}

// Swapping two colours exchanges what the pixels show.
TEST_P(PaletteEdit, SwapExchangesTwoColours)
{
    make_six(GetParam());
    std::vector<uint32_t> shown0 = shown();
    script = {{1, 4}};
    pal_swap_picked();
    std::vector<uint32_t> s = shown();
    for (size_t i = 0; i < s.size(); i++) {
        uint32_t want = shown0[i] == 0x00FF00 ? 0x8B3D64 : shown0[i] == 0x8B3D64 ? 0x00FF00 : shown0[i];
        EXPECT_EQ(s[i], want) << i;
    }
}

// Keeping a group: every other colour takes the last pick, here a typed colour.
TEST_P(PaletteEdit, KeepMapsTheRestToATypedColour)
{
    make_six(GetParam());
    std::vector<uint32_t> shown0 = shown();
    cur_doc.palette[6] = PaletteEntry{0, 1, 2, 3}; // typed into the room
    script = {{0, 5, END, 6}};
    pal_keep_picked();
    ASSERT_EQ(cur_doc.colours, 7);
    std::vector<uint32_t> s = shown();
    for (size_t i = 0; i < s.size(); i++) {
        bool kept = shown0[i] == 0xFF0000 || shown0[i] == 0x000000;
        EXPECT_EQ(s[i], kept ? shown0[i] : 0x010203u) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, PaletteEdit, ::testing::Values(0, 2));

// A design of 32 colours with a colourway, a few pixels marked where the variant has marks;
// one more colour widens it by an index bit.
void make_thirty_two(int variant)
{
    make_doc(48, 3, 32, 0, variant);
    Document &d = cur_doc;
    for (int i = 0; i < 32; i++)
        d.palette[i] = PaletteEntry{0, uint8_t(i * 8), uint8_t(255 - i), uint8_t(i)};
    const uint32_t mark = variant ? 32u : 0u;
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS, 0);
    for (int r = 0; r < d.height; r++) {
        for (int x = 0; x < d.width; x++)
            row[size_t(x)] = uint32_t(x % 32) | (r == 1 && x % 5 == 0 ? mark : 0u);
        seg_store_row(r, -1, row.data());
    }
    lut_update(LUT_BUILD);
    ASSERT_GE(cw_add(), 0);
    undo_clear_all();
}

// A merge in marker variant 2 appends the target's colour, here the 33rd, which widens the
// design from 6 to 7 index bits; undo gives the design back byte for byte, redo the merge.
TEST(PaletteMergeVariant2, UndoGivesTheDesignBackByteForByte)
{
    make_thirty_two(2);
    Document &d = cur_doc;
    ASSERT_EQ(d.index_bits, 6);
    const std::string before = design_bytes();
    const std::vector<uint32_t> shown0 = shown();

    script = {{3, 7}};
    pal_merge_picked(0);
    ASSERT_EQ(d.colours, 33);
    EXPECT_EQ(d.index_bits, 7);
    EXPECT_EQ(d.colourways[0].count, 33);
    const std::string after = design_bytes();
    std::vector<uint32_t> s = shown();
    for (size_t i = 0; i < s.size(); i++)
        EXPECT_EQ(s[i], shown0[i] == rgb_of(d.palette[3]) ? rgb_of(d.palette[7]) : shown0[i]) << i;

    undo_revert_step();
    EXPECT_EQ(design_bytes(), before);
    EXPECT_EQ(d.colourways[0].count, 32);
    EXPECT_LT(ui_current_colour(), 32);
    undo_redo_step();
    EXPECT_EQ(design_bytes(), after);
    undo_revert_step();
    EXPECT_EQ(design_bytes(), before);
}

// Keeping a group with a typed colour appends it as the 33rd colour; undo takes it back
// with the rest, in either marker variant.
class PaletteKeepTyped : public ::testing::TestWithParam<int> {};

TEST_P(PaletteKeepTyped, UndoGivesTheDesignBackByteForByte)
{
    make_thirty_two(GetParam());
    Document &d = cur_doc;
    const int bits0 = d.index_bits;
    const std::string before = design_bytes();
    d.palette[32] = PaletteEntry{0, 1, 2, 3}; // typed into the room
    script = {{4, 9, END, 32}};
    pal_keep_picked();
    ASSERT_EQ(d.colours, 33);
    EXPECT_EQ(d.colourways[0].count, 33);
    EXPECT_EQ(d.index_bits, bits0 + 1);

    undo_revert_step();
    EXPECT_EQ(d.colours, 32);
    EXPECT_EQ(design_bytes(), before);
    EXPECT_EQ(d.colourways[0].count, 32);
    EXPECT_LT(ui_current_colour(), 32);
}

INSTANTIATE_TEST_SUITE_P(Variants, PaletteKeepTyped, ::testing::Values(0, 2));

// Reordering by the picks 5, 2: colours 5, 2, 0, 1, 3, 4; pixels keep their colours, the
// colourways follow, and undo gives the design back.
TEST(PaletteReorder, PicksGoFirst)
{
    make_six(0);
    ASSERT_GE(cw_add(), 0);
    std::vector<uint32_t> px0 = decode_all(), shown0 = shown();
    script = {{5, 2}};
    pal_reorder_picked();
    const uint32_t want[6] = {5, 2, 0, 1, 3, 4};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(rgb_of(cur_doc.palette[i]), colours6[want[i]]) << i;
        const ColorEntry &e = cur_doc.colourways[0].entries[i];
        EXPECT_EQ(uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b, colours6[want[i]]) << i;
    }
    EXPECT_EQ(shown(), shown0);
    EXPECT_EQ(decode_all()[5], 0u); // a pixel of colour 5 now holds index 0
    undo_revert_step();
    EXPECT_EQ(decode_all(), px0);
    EXPECT_EQ(rgb_of(cur_doc.palette[0]), colours6[0]);
}

// Nearest of {black, white}: L1 distance, the first pick on a tie.
TEST(PaletteNearest, TakesTheNearestPick)
{
    make_six(0);
    Document &d = cur_doc;
    d.palette[3] = PaletteEntry{0, 128, 128, 128}; // 381 from white, 384 from black
    d.palette[0] = PaletteEntry{0, 255, 255, 255};
    script = {{0, 5}};
    pal_replace_by_nearest();
    EXPECT_EQ(rgb_of(d.palette[3]), 0xFFFFFFu);
    EXPECT_EQ(rgb_of(d.palette[1]), 0x000000u); // green: 255 from black, 510 from white
    EXPECT_EQ(rgb_of(d.palette[4]), 0x000000u);
}

// Tolerance 40 around (100, 100, 100): every channel difference must be below 40.
TEST(PaletteTolerance, MergesWithinTheTolerance)
{
    make_six(0);
    Document &d = cur_doc;
    d.palette[0] = PaletteEntry{0, 139, 61, 100};
    d.palette[1] = PaletteEntry{0, 140, 100, 100};
    d.palette[2] = PaletteEntry{0, 100, 60, 100};
    d.palette[3] = PaletteEntry{0, 100, 100, 100};
    script = {{3}};
    slider_answer = 1;
    pal_select_by_tolerance();
    EXPECT_EQ(rgb_of(d.palette[0]), 0x646464u);
    EXPECT_EQ(rgb_of(d.palette[1]), 0x8C6464u);
    EXPECT_EQ(rgb_of(d.palette[2]), 0x643C64u);

    // The preview shows the colours within the tolerance, marked pixels of them too.
    for (int variant : {1, 2}) {
        SCOPED_TRACE(variant);
        make_six(variant);
        script = {{3}};
        slider_answer = 0;
        while_sliding = [] {
            EXPECT_EQ(cur_doc.display_table[4], 0x646464u); // (139, 61, 100)
            expect_marked_colours_follow("tolerance");
        };
        pal_select_by_tolerance();
        while_sliding = nullptr;
    }

    // Cancel leaves the palette as it was.
    make_six(0);
    std::vector<uint8_t> pal0 = palette_bytes();
    script = {{3}};
    slider_answer = 0;
    pal_select_by_tolerance();
    EXPECT_EQ(palette_bytes(), pal0);
}
