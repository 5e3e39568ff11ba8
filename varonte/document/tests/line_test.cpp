/*
 * Checks row access to a document stored as run-coded segments of 1024 pixels by comparing it with
 * a plain reference array. The tests build the global cur_doc, write and read spans through
 * line_put and line_get, and decode the store separately to see whether it agrees. The same calls
 * work directly or in a session opened by line_set_mode, where touched segments stay expanded
 * until a flush, an eviction or LINE_END re-encodes them. A session therefore has to be flushed or
 * ended before its encoded sizes mean anything.
 */
#include "doc_fixture.h"
#include "varonte/shell/view.h"
#include <gtest/gtest.h>

namespace {

// The fields go straight to make_doc. With bits at 0 the width follows from the other two: 30
// colours with variant 2 come out as 6 bits in the marker test below.
struct Format { int colours, bits, variant; };
const Format formats[] = {{20, 0, 0}, {20, 0, 2}, {1000, 15, 0}, {30000, 16, 0}, {30000, 17, 0},
                          {30000, 17, 2}, {100000, 18, 2}, {5000000, 24, 0}};

std::vector<uint32_t> read_row(int row)
{
    std::vector<uint32_t> v(static_cast<size_t>(cur_doc.width));
    line_get(v.data(), row, 0, cur_doc.width);
    return v;
}

// Random spans written through row access, direct and in a session, always
// read back as the reference array says, and the store decodes to it.
TEST(LineAccess, RandomEditsMatchTheReference)
{
    // A fixed seed gives the same edits on each run, so a failure can be repeated.
    std::mt19937 rng(17);
    for (const Format &f : formats)
        for (int session = 0; session < 2; session++) {
            SCOPED_TRACE(testing::Message() << f.bits << "/" << f.variant << " session " << session);
            make_doc(2100, 6, f.colours, f.bits, f.variant);
            RefImage ref = fill_random(rng);
            if (session)
                line_set_mode(LINE_START);
            for (int edit = 0; edit < 150; edit++) {
                // x runs from -100 to 2199 and n from 1 to 1200, so spans may start left of the
                // image, cross segment borders, run over the right edge or miss the 2100 columns
                // altogether.
                int row = int(rng() % 6), x = int(rng() % 2300) - 100, n = int(rng() % 1200) + 1;
                auto vals = random_values(rng, n, uint32_t(f.colours), f.variant != 0, cur_doc.index_bits);
                // Hits edits 36, 73, 110 and 147, switching to cached, direct, cached and direct
                // in turn, so segments expanded under one mode are met by the other.
                if (session && edit % 37 == 36)
                    line_set_mode(edit % 2 ? LINE_DIRECT : LINE_CACHED); // tools switch inside a session
                if (session && edit % 50 == 49) {
                    EXPECT_EQ(line_set_mode(LINE_FLUSH), LINE_IN_SESSION);
                }
                line_put(vals.data(), row, x, n);
                // The reference takes only the columns inside the image, because with the repeat
                // off line_put drops the rest of the span.
                for (int i = 0; i < n; i++)
                    if (x + i >= 0 && x + i < 2100)
                        ref.at(row, x + i) = vals[size_t(i)];
                if (edit % 10 == 0) {
                    std::vector<uint32_t> got(static_cast<size_t>(n));
                    // The start is clamped into the image, but the span may still run past column
                    // 2099, where each further value repeats the last column.
                    line_get(got.data(), row, std::clamp(x, 0, 2099), n);
                    int a = std::clamp(x, 0, 2099);
                    for (int i = 0; i < n; i++)
                        ASSERT_EQ(got[size_t(i)], ref.at(row, std::min(a + i, 2099))) << "at " << a + i;
                }
            }
            // Ending the session re-encodes what is still expanded, so the checks below see the
            // stored form of the edits.
            if (session) {
                EXPECT_EQ(line_set_mode(LINE_END), LINE_NO_SESSION);
            }
            // Decoding the store bypasses line_get, so a matching error in line_put and line_get
            // cannot hide here.
            EXPECT_EQ(decode_all(), ref.px);
            for (int r = 0; r < 6; r++)
                EXPECT_EQ(read_row(r), std::vector<uint32_t>(ref.px.begin() + r * 2100, ref.px.begin() + (r + 1) * 2100));
            EXPECT_EQ(cur_doc.state, DOC_MODIFIED);
        }
}

TEST(LineAccess, EdgesExtendTheImage)
{
    std::mt19937 rng(2);
    for (int session = 0; session < 2; session++) {
        SCOPED_TRACE(session);
        make_doc(1500, 4, 20);
        RefImage ref = fill_random(rng);
        if (session)
            line_set_mode(LINE_START);
        std::vector<uint32_t> buf(20, 0xDEAD);
        // Columns -5 to -1 repeat column 0, so the image proper starts at buf[5].
        line_get(buf.data(), 1, -5, 10);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(buf[size_t(i)], ref.at(1, 0));
        for (int i = 5; i < 10; i++)
            EXPECT_EQ(buf[size_t(i)], ref.at(1, i - 5));
        // Only columns 1495 to 1499 exist, which fill buf[0] to buf[4]; the other 15 values repeat
        // column 1499.
        line_get(buf.data(), 2, 1495, 20);
        EXPECT_EQ(buf[4], ref.at(2, 1499));
        for (int i = 5; i < 20; i++)
            EXPECT_EQ(buf[size_t(i)], ref.at(2, 1499));
        line_get(buf.data(), 9, 0, 3); // below the image: the last row
        EXPECT_EQ(buf[2], ref.at(3, 2));
        line_get(buf.data(), -9, 7, 1); // above: the first row
        EXPECT_EQ(buf[0], ref.at(0, 7));
        // Wholly left with the repeat off: line_get leaves the buffer, line_get_rows clears it.
        std::fill(buf.begin(), buf.end(), 0xDEAD);
        line_get(buf.data(), 0, -30, 10);
        EXPECT_EQ(buf[0], 0xDEADu);
        line_get_rows(buf.data(), 0, -30, 2, 10);
        EXPECT_EQ(std::count(buf.begin(), buf.end(), 0u), 20);
        // Writes outside the image change nothing; extreme spans are harmless.
        line_put(buf.data(), 4, 0, 10);
        line_put(buf.data(), -1, 0, 10);
        line_put(buf.data(), 0, -30, 10);
        line_put(buf.data(), 0, 1500, 10);
        line_put(buf.data(), 0, 0, -5);
        // Start plus length exceeds a 32-bit int here, so the span has to be rejected without
        // relying on that sum, and before the 20-value buffer is read.
        line_put(buf.data(), 0, 0x7FFFFFF0, 0x7FFFFFF0);
        line_get(buf.data(), 0, 0x7FFFFFF0, 3);
        line_get(buf.data(), 0, -0x7FFFFFF0, 3);
        if (session)
            line_set_mode(LINE_END);
        // None of the writes above touched a pixel of the image, so the reference is compared
        // unchanged.
        EXPECT_EQ(decode_all(), ref.px);
    }
}

TEST(LineAccess, RepeatWrapsWithDropAndBrick)
{
    std::mt19937 rng(8);
    make_doc(1100, 9, 20);
    RefImage ref = fill_random(rng);
    cur_doc.repeat_mode = 1;
    struct Case { int step_x, step_y; };
    for (Case c : {Case{0, 0}, Case{0, 4}, Case{300, 0}}) {
        SCOPED_TRACE(testing::Message() << c.step_x << "," << c.step_y);
        cur_doc.step_x = c.step_x;
        cur_doc.step_y = c.step_y;
        for (int row : {0, 2, 8}) {
            // Starting at -50, the span takes the last 50 columns of the tile to the left and then
            // three whole tiles.
            std::vector<uint32_t> buf(3 * 1100 + 50);
            line_get(buf.data(), row, -50, int(buf.size()));
            for (int i = 0; i < int(buf.size()); i++) {
                int x = i - 50, y = row;
                // view_repeat_wrap turns the free position into an image position in place, so row
                // access and the view have to agree on the wrapping.
                view_repeat_wrap(&x, &y);
                ASSERT_EQ(buf[size_t(i)], ref.at(y, x)) << "i " << i;
            }
        }
    }
    // With drop a, three widths from x = 0 of row r read rows r, r - a, r - 2a.
    cur_doc.step_x = 0;
    cur_doc.step_y = 4;
    std::vector<uint32_t> buf(3 * 1100);
    line_get(buf.data(), 2, 0, 3300);
    EXPECT_EQ(buf[0], ref.at(2, 0));
    // Fixed numbers that do not depend on view_repeat_wrap: the second width reads row 7 and the
    // third row 3, since 2 - 8 + 18 is 12 and 12 % 9 is 3.
    EXPECT_EQ(buf[1100 + 7], ref.at((2 - 4 + 9) % 9, 7));
    EXPECT_EQ(buf[2200 + 9], ref.at((2 - 8 + 18) % 9, 9));
    // Writes wrap the same way.
    std::vector<uint32_t> ones(2200, 5);
    // The 2200 values cover columns 1000 to 1099 of row 2, all 1100 columns of row 7 and columns 0
    // to 999 of row 3, so the last check below is on the final value written.
    line_put(ones.data(), 2, 1000, 2200);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 2, 1000), 5u);
    EXPECT_EQ(seg_get_pixel(&cur_doc, (2 - 4 + 9) % 9, 500), 5u);
    EXPECT_EQ(seg_get_pixel(&cur_doc, (2 - 8 + 18) % 9, 999), 5u);
    cur_doc.repeat_mode = 0;

    // Tiles far smaller than a segment, read and written across many tiles from far left.
    make_doc(100, 5, 20);
    RefImage small = fill_random(rng);
    cur_doc.repeat_mode = 1;
    for (Case c : {Case{0, 0}, Case{0, 2}, Case{30, 0}}) {
        SCOPED_TRACE(testing::Message() << "small " << c.step_x << "," << c.step_y);
        cur_doc.step_x = c.step_x;
        cur_doc.step_y = c.step_y;
        std::vector<uint32_t> buf(2500);
        // The span crosses 26 tiles, from tile -13 to tile 12. With both steps at 0, buf[0] is
        // column 66 of row 3, as -1234 and -7 wrap upwards to positive remainders.
        line_get(buf.data(), -7, -1234, int(buf.size()));
        for (int i = 0; i < int(buf.size()); i++) {
            int x = i - 1234, y = -7;
            view_repeat_wrap(&x, &y);
            ASSERT_EQ(buf[size_t(i)], small.at(y, x)) << "i " << i;
        }
    }
    std::vector<uint32_t> sevens(250, 7);
    // The steps left over are 30 and 0, so the row does not change from tile to tile, and 250
    // values over a width of 100 pass each column at least twice.
    line_put(sevens.data(), 3, -10, 250);
    for (int x = 0; x < 100; x++)
        EXPECT_EQ(seg_get_pixel(&cur_doc, 3, x), 7u); // every pixel of the row covered
    cur_doc.repeat_mode = 0;
}

// Run words spliced in place: named cases by the words they leave.
TEST(LineAccess, SpliceWords)
{
    // words is the number of run words expected after put is written at x. It pins down how the
    // splice merges, which the pixels alone would not show.
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, int>> runs; // the segment before
        int x;
        std::vector<uint32_t> put;
        int words;
    };
    // Writing 2 at 500 leaves runs of 500, 1 and 523, three words. Writing an equal 1 there leaves
    // 501 and 523: the value joins the part before it but not the rest after it, so two words
    // remain although one would hold the segment.
    const Case cases[] = {
        {"one value into the middle of a full run", {{1, 1024}}, 500, {2}, 3},
        {"an equal value lengthens the part before", {{1, 1024}}, 500, {1}, 2},
        {"at the start of a run", {{1, 1024}}, 0, {2}, 2},
        {"at the end of a run", {{1, 1024}}, 1023, {2}, 2},
        {"across two runs", {{1, 500}, {3, 524}}, 490, std::vector<uint32_t>(20, 2), 3},
        {"an equal value at a run's start stays apart from its rest", {{1, 500}, {3, 524}}, 500, {3}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_doc(1024, 1, 20);
        std::vector<uint32_t> row;
        for (auto [v, n] : c.runs)
            row.insert(row.end(), size_t(n), v);
        // The block made by make_doc is released first, because seg_store_row puts a new one in
        // its slot.
        free_i(cur_doc.rows[0][0]);
        seg_store_row(0, 0, row.data());
        line_put(c.put.data(), 0, c.x, int(c.put.size()));
        std::copy(c.put.begin(), c.put.end(), row.begin() + c.x);
        // The masked size is in bytes and a run word takes two, so halving it gives the word
        // count.
        EXPECT_EQ((cur_doc.size_rows[0][0] & SEG_SIZE_MASK) / 2, c.words);
        EXPECT_EQ(read_row(0), row);
    }
    // Two segments at once, and a run reaching the maximum run of 15 bits.
    make_doc(2048, 1, 1000, 15);
    std::vector<uint32_t> row(2048, 7), put(100, 9);
    free_i(cur_doc.rows[0][0]);
    free_i(cur_doc.rows[0][1]);
    seg_store_row(0, -1, row.data());
    // Columns 1000 to 1099 put 24 values in the first segment and 76 in the second.
    line_put(put.data(), 0, 1000, 100);
    std::copy(put.begin(), put.end(), row.begin() + 1000);
    EXPECT_EQ(read_row(0), row);
    EXPECT_EQ(decode_all(), row);
}

TEST(LineSession, EvictsTheLeastRecentlyUsed)
{
    make_doc(1024 * 4, 1100, 20); // 4400 segments
    EXPECT_EQ(line_set_mode(LINE_START), LINE_IN_SESSION);
    uint32_t v = 3;
    for (int r = 0; r < 1100; r++)
        for (int c = 0; c < 4; c++) {
            // One pixel is enough to expand a whole segment, so each write here adds a different
            // segment to the cache.
            line_put(&v, r, c * 1024 + 5, 1);
            if (r * 4 + c < LINE_MAX_NODES) {
                EXPECT_EQ(line_cache_count(), r * 4 + c + 1);
            }
        }
    EXPECT_EQ(line_cache_count(), LINE_MAX_NODES);
    // The first segments were evicted: re-encoded, pixels kept.
    EXPECT_EQ(cur_doc.size_rows[0][0] & SEG_SIZE_MASK, 6);
    // An expanded segment holds 1024 pixels of 4 bytes, 4096 in all. The 6 bytes of the evicted
    // one are three run words: 5 zeros, one 3 and 1018 zeros.
    EXPECT_EQ(cur_doc.size_rows[1099][3] & SEG_SIZE_MASK, 4096);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 5), 3u);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 4), 0u);
    // Touching an old one moves it to the front; the next eviction takes another.
    uint32_t buf[4];
    line_get(buf, 200, 1024, 4);
    line_get(buf, 5, 0, 4);
    EXPECT_EQ(cur_doc.size_rows[200][1] & SEG_SIZE_MASK, 4096);
    // 9 flushes and the session stays.
    EXPECT_EQ(line_set_mode(LINE_FLUSH), LINE_IN_SESSION);
    EXPECT_EQ(line_cache_count(), 0);
    EXPECT_EQ(cur_doc.size_rows[1099][3] & SEG_SIZE_MASK, 6);
    line_put(&v, 7, 9, 1);
    EXPECT_EQ(line_cache_count(), 1);
    // 12 ends without flushing: the expanded segment stays and reads directly.
    EXPECT_EQ(line_set_mode(LINE_END_NO_FLUSH), LINE_NO_SESSION);
    EXPECT_EQ(cur_doc.size_rows[7][0] & SEG_SIZE_MASK, 4096);
    line_get(buf, 7, 8, 3);
    EXPECT_EQ(buf[1], 3u);
    EXPECT_EQ(buf[0], 0u);
    // A direct write re-encodes it.
    line_put(&v, 7, 0, 1);
    // Six words of 2 bytes: runs of 1, 4, 1, 3, 1 and 1014 pixels. The 3 at column 5 dates from
    // the first loop.
    EXPECT_EQ(cur_doc.size_rows[7][0] & SEG_SIZE_MASK, 12); // 3 at 0, 5 and 9
    line_get(buf, 7, 0, 3);
    EXPECT_EQ(buf[0], 3u);
}

TEST(LineSession, MarkerBitFollowsTheIndexWidth)
{
    // Of the 6 index bits the top one, 32, is the marker and the lower five hold the colour.
    make_doc(100, 2, 30, 0, 2);
    ASSERT_EQ(cur_doc.index_bits, 6);
    line_set_mode(LINE_START);
    uint32_t vals[3] = {5, 5 | 32, 7};
    line_put(vals, 0, 10, 3);
    // The width changes while the segment is still expanded in the session, so the marker in its
    // cached pixels has to move from 32 to 256, the top bit of 9.
    ASSERT_EQ(pal_set_index_bits(9, 0), 0);
    uint32_t buf[3];
    line_get(buf, 0, 10, 3);
    EXPECT_EQ(buf[1], 5u | 256u);
    EXPECT_EQ(buf[0], 5u);
    line_set_mode(LINE_END);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 11), 5u | 256u);
    EXPECT_EQ(cur_doc.format_bytes[0], seg_format_byte(9, 1));
    uint32_t m[2] = {3 | 32, 4};
    // The last argument is the old width; the new one comes from the document, now 9 bits. A value
    // without the marker stays as it is.
    line_move_marker_bit(m, 2, 6);
    EXPECT_EQ(m[0], 3u | 256u);
    EXPECT_EQ(m[1], 4u);
}

TEST(LineSession, AdoptTakesExpandedSegments)
{
    make_doc(2048, 2, 20);
    seg_decode(1, 1, nullptr); // as undo leaves a segment
    EXPECT_EQ(line_cache_adopt(0, 0), 0); // not expanded
    line_set_mode(LINE_START);
    EXPECT_EQ(line_cache_adopt(1, 1), 1);
    // A segment already in the cache is not taken twice, so the count below stays at 1.
    EXPECT_EQ(line_cache_adopt(1, 1), 0);
    EXPECT_EQ(line_cache_count(), 1);
    line_set_mode(LINE_END);
    // A blank segment is one run of 1024 zeros, a single word of 2 bytes.
    EXPECT_EQ(cur_doc.size_rows[1][1] & SEG_SIZE_MASK, 2);
    seg_decode(1, 0, nullptr);
    EXPECT_EQ(line_cache_adopt(1, 0), 0); // outside a session: re-encoded at once
    EXPECT_EQ(cur_doc.size_rows[1][0] & SEG_SIZE_MASK, 2);
}

} // namespace
