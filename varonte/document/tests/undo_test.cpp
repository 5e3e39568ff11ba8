/*
 * Tests of the undo journal against real designs: edits are recorded as steps, taken back and
 * repeated, and a copy of the stored design is compared after the moves. The stacks, the write
 * function and the current design are globals, so the fixture empties the history before and after
 * its tests. Segment steps join the undo stack when closed, while palette, document and
 * combination steps are pushed as they begin, so their change must follow the begin call. Other
 * tests cover failing writes, replaced designs, damaged journals and the removal of temporary
 * files at exit.
 */
#include "doc_fixture.h"
#include "observe.h"
#include "libs/base/msg.h"
#include "varonte/document/dzn.h"
#include "varonte/document/undo.h"
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The design as stored: header, palette, every segment's size, format and bytes.
struct State {
    int width = 0, height = 0, colours = 0;
    std::vector<uint8_t> palette, segments;
    std::vector<uint32_t> pixels;
    // Compares stored bytes as well as decoded pixels, so a segment that decodes alike but is
    // packed differently counts as a difference.
    bool operator==(const State &) const = default;
};

// Call it with no step open: segments journaled in an open step still carry their mark, and the
// check in the loop would fail.
State state()
{
    // Flushed before the segments are read, as undo and redo also do before a replay, so that the
    // copy shows the stored form of the latest line writes.
    line_set_mode(LINE_FLUSH);
    const Document &d = cur_doc;
    State s;
    s.width = d.width;
    s.height = d.height;
    s.colours = d.colours;
    auto *p = reinterpret_cast<const uint8_t *>(d.palette);
    s.palette.assign(p, p + size_t(d.colours) * 4);
    for (int r = 0; r < d.height; r++)
        for (int c = 0; c < d.segs_per_row; c++) {
            RowSegment seg = seg_at(r, c);
            size_t n = *seg.size_word & SEG_SIZE_MASK;
            // The size goes in low byte first, so 300 becomes 44 and 1. With it in the stream,
            // bytes cannot shift from one segment to the next unnoticed.
            s.segments.push_back(uint8_t(n));
            s.segments.push_back(uint8_t(n >> 8));
            s.segments.push_back(*seg.format);
            s.segments.insert(s.segments.end(), *seg.data, *seg.data + n);
            EXPECT_EQ(*seg.size_word & SEG_JOURNALED, 0) << "row " << r << " column " << c;
        }
    s.pixels = decode_all();
    return s;
}

// Counts names that end in the kind and are longer than it: "a.undo" is compared from position 1
// and matches ".undo".
int temp_files(const char *kind)
{
    int n = 0;
    for (const std::string &f : list_folder(temp_folder()))
        n += f.size() > strlen(kind) && f.compare(f.size() - strlen(kind), std::string::npos, kind) == 0;
    return n;
}

// Random spans over a few rows, as a tool writes them.
void edit_rows(std::mt19937 &rng, int spans)
{
    const Document &d = cur_doc;
    for (int i = 0; i < spans; i++) {
        // Spans are 1 to 900 values long and may start at the last pixel, so line_put is also
        // handed spans that run past the right edge.
        int row = int(rng() % uint32_t(d.height)), x = int(rng() % uint32_t(d.width)), n = int(rng() % 900) + 1;
        auto v = random_values(rng, n, uint32_t(d.colours), d.marker_variant != 0, d.index_bits);
        line_put(v.data(), row, x, n);
    }
}

// The step is counted at the close, and then only if a segment was journaled in between.
void segment_step(std::mt19937 &rng, int spans)
{
    undo_begin_step(UNDO_SEGMENTS);
    edit_rows(rng, spans);
    undo_close_step();
}

class Undo : public ::testing::Test {
  protected:
    void SetUp() override
    {
        observe::reset();
        undo_reset();
    }
    void TearDown() override
    {
        line_set_mode(LINE_END);
        undo_clear_all();
        // Put back here too, because a failed ASSERT leaves a test before its own restore, and the
        // next test would inherit the failing writer.
        undo_write = ::write;
        EXPECT_EQ(temp_files(".undo"), 0);
        EXPECT_EQ(temp_files(".redo"), 0);
    }
};

TEST_F(Undo, SegmentStepsGoBackAndForthByteForByte)
{
    struct Format { int colours, bits, variant; };
    const Format formats[] = {{20, 0, 0}, {20, 0, 2}, {30000, 16, 0}, {30000, 17, 2}, {5000000, 24, 0}};
    std::mt19937 rng(11);
    for (const Format &f : formats)
        for (int session = 0; session < 2; session++) {
            SCOPED_TRACE(testing::Message() << f.bits << "/" << f.variant << " session " << session);
            make_doc(2500, 7, f.colours, f.bits, f.variant);
            fill_random(rng);
            // Steps of the previous round are still stacked here; without this the count of six
            // below would be wrong.
            undo_clear_all();
            if (session)
                line_set_mode(LINE_START);
            // states[k] is the design after k steps, with states[0] the untouched one. Undo
            // therefore walks from states[5] down to states[0], and redo from states[1] up to
            // states[6].
            std::vector<State> states{state()};
            for (int step = 0; step < 6; step++) {
                segment_step(rng, 4);
                states.push_back(state());
            }
            ASSERT_EQ(undo_counts[UNDO_STACK], 6);
            for (int step = 5; step >= 0; step--) {
                undo_revert_step();
                ASSERT_TRUE(state() == states[size_t(step)]) << "undo to " << step;
            }
            EXPECT_EQ(undo_counts[REDO_STACK], 6);
            for (int step = 1; step <= 6; step++) {
                undo_redo_step();
                ASSERT_TRUE(state() == states[size_t(step)]) << "redo to " << step;
            }
            // Two steps back from states[6] leave states[4], which shows that steps rebuilt by
            // redo can be undone again.
            undo_revert_step();
            undo_revert_step();
            EXPECT_TRUE(state() == states[4]);
            line_set_mode(LINE_END);
        }
}

TEST_F(Undo, MixedStepsKeepTheLatestTwenty)
{
    std::mt19937 rng(12);
    make_doc(1500, 5, 30);
    fill_random(rng);
    undo_clear_all();
    std::vector<State> states{state()};
    for (int step = 0; step < 26; step++) {
        switch (step % 3) {
        case 0:
            segment_step(rng, 3);
            break;
        case 1: // a palette edit
            undo_begin_step(UNDO_PALETTE);
            // The old palette was copied and the step counted at the begin call, so no close is
            // needed after the edit.
            for (int i = 0; i < 5; i++)
                cur_doc.palette[rng() % 30] = PaletteEntry{0, uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            break;
        default: { // a new size, through a whole-design snapshot
            undo_begin_step(UNDO_DOCUMENT);
            // The palette is carried over to the new design, so this step changes size and pixels
            // but not colours.
            std::vector<PaletteEntry> pal(cur_doc.palette, cur_doc.palette + 30);
            make_doc(1000 + int(rng() % 1200), 3 + int(rng() % 4), 30);
            memcpy(cur_doc.palette, pal.data(), 30 * sizeof(PaletteEntry));
            fill_random(rng);
            break;
        }
        }
        states.push_back(state());
        EXPECT_EQ(undo_counts[UNDO_STACK], std::min(step + 1, 20));
    }
    // Each step's file; the oldest six went with their steps.
    EXPECT_EQ(temp_files(".undo"), 13);
    // There are 27 states for 26 steps, so one step back is states[25] and twenty back is
    // states[6], the oldest still reachable.
    for (int back = 1; back <= 20; back++) {
        undo_revert_step();
        ASSERT_TRUE(state() == states[states.size() - 1 - size_t(back)]) << "back " << back;
        EXPECT_EQ(cur_doc.state, DOC_MODIFIED);
    }
    EXPECT_EQ(undo_counts[UNDO_STACK], 0);
    undo_revert_step(); // nothing left
    EXPECT_TRUE(state() == states[6]);
}

TEST_F(Undo, StackRules)
{
    std::mt19937 rng(13);
    make_doc(3000, 4, 20);
    fill_random(rng);
    undo_clear_all();

    // A stroke that changes nothing leaves no step and no file.
    undo_begin_step(UNDO_SEGMENTS);
    undo_close_step();
    EXPECT_EQ(undo_counts[UNDO_STACK], 0);
    EXPECT_EQ(temp_files(".undo"), 0);

    // A segment is journaled once, however often it is written.
    undo_begin_step(UNDO_SEGMENTS);
    uint32_t v[5] = {1, 2, 3, 4, 5};
    for (int i = 0; i < 10; i++)
        line_put(v, 1, 100 + i * 50, 5); // one segment
    line_put(v, 2, 1020, 5);            // two segments
    // One segment in row 1 and two in row 2 make three. The open step sits in the slot at the
    // count, here 0, before it is counted.
    EXPECT_EQ(undo_stacks[UNDO_STACK][0].journaled, 3u);
    undo_close_step();
    EXPECT_EQ(undo_counts[UNDO_STACK], 1);

    // A new step empties redo.
    segment_step(rng, 2);
    undo_revert_step();
    EXPECT_EQ(undo_counts[REDO_STACK], 1);
    segment_step(rng, 2);
    EXPECT_EQ(undo_counts[REDO_STACK], 0);

    // Undoing a palette step empties redo.
    undo_begin_step(UNDO_PALETTE);
    cur_doc.palette[1].r ^= 0xFF;
    segment_step(rng, 1);
    undo_revert_step();
    EXPECT_EQ(undo_counts[REDO_STACK], 1);
    // The top entry is now the palette step; undoing it clears redo, and the segment step undone
    // just before goes with it.
    undo_revert_step();
    EXPECT_EQ(undo_counts[REDO_STACK], 0);
    EXPECT_EQ(temp_files(".redo"), 0);

    // Whole-design snapshots only with the preference on; without, the history ends.
    int before = undo_counts[UNDO_STACK];
    ASSERT_GT(before, 0);
    observe::snapshots_on = 1;
    undo_begin_step(UNDO_DOCUMENT);
    EXPECT_EQ(undo_counts[UNDO_STACK], before + 1);
    // The count before the push is also the index of the new entry.
    EXPECT_EQ(undo_stacks[UNDO_STACK][before].kind, uint32_t(UNDO_DOCUMENT));
    observe::snapshots_on = 0;
    undo_begin_step(UNDO_DOCUMENT);
    EXPECT_EQ(undo_counts[UNDO_STACK], 0);
    EXPECT_EQ(temp_files(".undo"), 0);
}

// A rewrite reloads the design from a file of another size. Without whole-design
// snapshots it cannot be undone: the history ends before it, and the steps recorded on
// the design it replaced are never applied to the new one, nor are steps whose design
// was replaced without any step at all.
TEST_F(Undo, ARewriteThatCannotBeUndoneEndsTheHistory)
{
    msg_load_from(VT_MSGS_DIR);
    std::mt19937 rng(17);
    const std::string result = temp_folder() + "/result.area";
    make_doc(900, 9, 20);
    fill_random(rng);
    ASSERT_EQ(dzn_save(result.c_str(), DZN_SAVE_SNAPSHOT), 0);

    make_doc(2500, 7, 20);
    fill_random(rng);
    undo_clear_all();
    for (int i = 0; i < 6; i++)
        segment_step(rng, 4);
    undo_revert_step(); // one on the redo stack too
    observe::snapshots_on = 0;
    undo_begin_step(UNDO_DOCUMENT);
    EXPECT_EQ(observe::status, msg_text(840));
    dzn_reload_pixels(result.c_str(), 1, "Reloading");
    const State rewritten = state();
    ASSERT_EQ(rewritten.width, 900);
    // Both stacks are empty, so these calls must return without touching the design.
    for (int i = 0; i < 6; i++) {
        undo_revert_step();
        undo_redo_step();
        ASSERT_TRUE(state() == rewritten) << "undo " << i;
    }
    EXPECT_EQ(undo_counts[UNDO_STACK], 0);
    EXPECT_EQ(undo_counts[REDO_STACK], 0);

    // Steps on a design that was replaced later without a step of its own.
    segment_step(rng, 3);
    segment_step(rng, 3);
    undo_revert_step();
    make_doc(2500, 7, 20);
    fill_random(rng);
    const State replaced = state();
    observe::status.clear();
    // The redo entry carries the serial of the replaced design, so this call ends the history and
    // sets the message; the undo after it finds nothing.
    undo_redo_step();
    undo_revert_step();
    EXPECT_TRUE(state() == replaced);
    EXPECT_EQ(observe::status, msg_text(840));
    EXPECT_EQ(undo_counts[UNDO_STACK], 0);
    EXPECT_EQ(undo_counts[REDO_STACK], 0);
}

int writes_left;
// Once the allowance is spent, a write of 40 bytes stores 20, then 10, 5 and 2 as the caller
// retries, and fails with 3 left. The journal thus holds part of a record that must be cut off
// before another try.
ssize_t failing_write(int fd, const void *buf, size_t n)
{
    if (writes_left-- > 0)
        return ::write(fd, buf, n);
    return n > 3 ? ::write(fd, buf, n / 2) : -1; // a short write, then nothing
}

TEST_F(Undo, AFullDiskGivesUpTheOldestSteps)
{
    std::mt19937 rng(14);
    make_doc(2048, 4, 20);
    fill_random(rng);
    undo_clear_all();
    for (int i = 0; i < 3; i++)
        segment_step(rng, 2);
    State third = state();

    // Room comes back after one step is given up.
    undo_begin_step(UNDO_SEGMENTS);
    writes_left = 0;
    // Fails while three steps are stored. Dropping the oldest leaves two, the retry succeeds, and
    // the closed step brings the count back to three.
    undo_write = [](int fd, const void *buf, size_t n) -> ssize_t {
        if (undo_counts[UNDO_STACK] == 3)
            return -1;
        return ::write(fd, buf, n);
    };
    edit_rows(rng, 2);
    undo_close_step();
    EXPECT_EQ(undo_counts[UNDO_STACK], 3);
    EXPECT_EQ(temp_files(".undo"), 3);
    // Undo writes its redo journal through the same pointer, so it must work again first.
    undo_write = ::write;
    undo_revert_step();
    EXPECT_TRUE(state() == third);

    // No room at all: every older step goes, then the step itself; editing goes on.
    undo_begin_step(UNDO_SEGMENTS);
    writes_left = 0;
    undo_write = failing_write;
    uint32_t v[3] = {7, 7, 7};
    line_put(v, 0, 5, 3);
    line_put(v, 3, 2000, 3);
    undo_close_step();
    undo_write = ::write;
    EXPECT_EQ(undo_counts[UNDO_STACK], 0);
    EXPECT_EQ(temp_files(".undo"), 0);
    uint32_t got[3];
    line_get(got, 3, 2000, 3);
    EXPECT_EQ(got[2], 7u);
    EXPECT_TRUE(state().pixels != third.pixels);
}

TEST_F(Undo, CombinationTablesSwap)
{
    make_doc(100, 2, 10);
    Document &d = cur_doc;
    d.layer_count = 2;
    d.layers = static_cast<LayerRecord *>(calloc(3, sizeof(LayerRecord)));
    // Ten colours times two layers give the 20 bytes that a combination step saves.
    d.combo_table = static_cast<uint8_t *>(calloc_m(20, 1));
    for (int i = 0; i < 20; i++)
        d.combo_table[i] = uint8_t(i);
    std::vector<uint8_t> before(d.combo_table, d.combo_table + 20);
    undo_begin_step(UNDO_COMBOS);
    EXPECT_EQ(undo_counts[UNDO_STACK], 1);
    for (int i = 0; i < 20; i++)
        d.combo_table[i] = uint8_t(100 - i);
    std::vector<uint8_t> after(d.combo_table, d.combo_table + 20);
    // The current table is saved for redo before the old one is loaded, which is what lets the two
    // swap.
    undo_revert_step();
    EXPECT_EQ(std::vector<uint8_t>(d.combo_table, d.combo_table + 20), before);
    undo_redo_step();
    EXPECT_EQ(std::vector<uint8_t>(d.combo_table, d.combo_table + 20), after);
    undo_revert_step();
    EXPECT_EQ(std::vector<uint8_t>(d.combo_table, d.combo_table + 20), before);
}

TEST_F(Undo, RestoredSegmentsKeepTheirOwnWidth)
{
    std::mt19937 rng(15);
    make_doc(2100, 3, 20);
    fill_random(rng);
    undo_clear_all();
    State first = state();
    segment_step(rng, 3);
    // The palette grows to 16-bit indices: every segment is recoded.
    std::vector<uint32_t> identity(20);
    for (uint32_t i = 0; i < 20; i++)
        identity[i] = i;
    doc_recode_segments(30000, identity.data(), 0);
    ASSERT_EQ(cur_doc.index_bits, 16);
    // segment_step has already closed its step, so this adds no entry for the recoding.
    undo_close_step();
    undo_revert_step();
    // Only pixels are compared: restored segments return in their journaled format, while the
    // others stay recoded.
    EXPECT_EQ(decode_all(), first.pixels);
}

TEST_F(Undo, TallDesignsAndForeignJournals)
{
    // Rows beyond 18 bits come back to their own row.
    make_doc(10, 270000, 4);
    undo_clear_all();
    uint32_t v[2] = {3, 2};
    undo_begin_step(UNDO_SEGMENTS);
    line_put(v, 269999, 4, 2);
    undo_close_step();
    undo_revert_step();
    uint32_t got[10];
    line_get(got, 269999, 0, 10);
    EXPECT_EQ(got[4], 0u);
    // 262144 is 2 to the 18th, so a row number cut to 18 bits would land on row 7855.
    line_get(got, 269999 - 262144, 0, 10);
    EXPECT_EQ(got[4], 0u);

    // A journal naming segments the design does not have is not applied.
    make_doc(50, 2, 4);
    undo_clear_all();
    undo_begin_step(UNDO_SEGMENTS);
    line_put(v, 1, 0, 2);
    undo_close_step();
    State edited = state();
    FILE *f = fopen(undo_stacks[UNDO_STACK][0].path.c_str(), "wb");
    uint8_t rec[8 + 4] = {};
    put_u32le(rec, 5000);                              // no such row
    // Column 0, 6 bits and 4 data bytes are acceptable values, so the row alone must stop the
    // replay.
    put_u32le(rec + 4, 0u | 6u << 8 | 4u << 16);
    fwrite(rec, 1, sizeof rec, f);
    fclose(f);
    undo_revert_step();
    EXPECT_TRUE(state() == edited);
}

TEST(UndoDeathTest, FilesGoAtExit)
{
    // The fast style forks, so the child's exit handler removes the files and the parent can then
    // look for leftovers.
    GTEST_FLAG_SET(death_test_style, "fast");
    std::mt19937 rng(16);
    make_doc(1200, 3, 10);
    undo_clear_all();
    EXPECT_EXIT(
        {
            for (int i = 0; i < 3; i++)
                segment_step(rng, 2);
            undo_revert_step(); // a redo file too
            if (temp_files(".undo") == 2 && temp_files(".redo") == 1)
                exit(0);
            exit(3);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(temp_files(".undo"), 0);
    EXPECT_EQ(temp_files(".redo"), 0);
}

} // namespace
