/*
 * Checks how rows of colour indices are packed into segments of up to 1024 pixels, as 16-bit run
 * words for narrow index widths and as raw 16-bit or 24-bit values for wide ones. The first tests
 * work on bare buffers: values are encoded, decoded or converted, then compared with the input.
 * The store tests mostly build the global cur_doc with make_doc, fill it with random pixels and
 * compare what the segment functions read back with the reference image that fill_random returns.
 * make_doc therefore has to run before fill_random and before seg_format_current is used.
 */
#include "doc_fixture.h"
#include <gtest/gtest.h>

namespace {

// Four bytes a pixel leaves room for every storage, since the widest takes three, and the returned
// byte count then trims the buffer. v must not hold more than SEG_PIXELS values.
std::vector<uint8_t> encode(const SegmentFormat *f, const std::vector<uint32_t> &v)
{
    std::vector<uint8_t> out(4 * SEG_PIXELS);
    out.resize(seg_encode_fmt(f, out.data(), v.data(), int(v.size())));
    return out;
}

// Only the width of the format is passed on, not its variant, so a marker comes back as part of
// the value. w must be the exact pixel count, because a run segment that falls short reports
// damage.
std::vector<uint32_t> decode(const SegmentFormat *f, const std::vector<uint8_t> &bytes, int w)
{
    std::vector<uint32_t> out(static_cast<size_t>(w));
    EXPECT_EQ(seg_decode_any(bytes.data(), bytes.size(), w, f->bits, out.data()), 0);
    return out;
}

TEST(SegFormat, BitsForColours)
{
    // The width is the bits of the highest index plus one for the marker, and at least 6. With 33
    // colours the highest index is 32, which takes 6 bits, so the result is 7; 32 colours still
    // fit in 5 + 1.
    struct Case { uint32_t count; int bits; };
    const Case cases[] = {{0, 6}, {1, 6}, {32, 6}, {33, 7}, {64, 7}, {65, 8}, {32768, 16}, {32769, 17},
                          {16777216, 25}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(seg_bits_for_colors(c.count), c.bits);
    }
}

TEST(SegFormat, TableOfEveryWidthAndVariant)
{
    for (int b = SEG_MIN_BITS; b <= SEG_MAX_BITS; b++)
        for (int v = 0; v < 2; v++) {
            SCOPED_TRACE(testing::Message() << b << "/" << v);
            const SegmentFormat *f = seg_format(b, v);
            ASSERT_NE(f, nullptr);
            // A 16-bit word keeps the run length minus one in the bits above the value. At 6 bits
            // that is 0xFFFF >> 6 = 1023, so 1024 pixels; from 16 bits up no run bits are left and
            // a word is one pixel.
            EXPECT_EQ(f->max_run, (0xFFFFu >> b) + 1);
            EXPECT_EQ(f->marker_bit, 1u << (b - 1));
            EXPECT_EQ(f->index_mask | f->marker_bit, f->value_mask);
            // The run bits and value bits together leave no gap in the 16-bit word.
            EXPECT_EQ(uint32_t(f->run_mask) | f->value_mask, 0xFFFFu | f->value_mask);
            EXPECT_LE(f->max_colors, uint32_t(SEG_MAX_COLORS));
            // Width 17 is split by variant: without a marker its 16 index bits still fit a 16-bit
            // unit, with one it needs 17 bits and moves to 24-bit storage.
            int storage = b < 16 ? SEG_RLE : (b == 16 || (b == 17 && !v)) ? SEG_RAW16 : SEG_RAW24;
            EXPECT_EQ(f->storage, storage);
        }
    EXPECT_EQ(seg_format(6, 0)->max_run, 1024u);
    EXPECT_EQ(seg_format(15, 0)->max_run, 2u);
    EXPECT_EQ(seg_format(16, 0)->max_run, 1u);
    EXPECT_EQ(seg_format(5, 0), nullptr);
    EXPECT_EQ(seg_format(26, 0), nullptr);
}

// Random rows of every width and format survive encode and decode.
TEST(SegCodec, RoundTripEveryFormat)
{
    // A fixed seed gives the same rows on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    for (int b = SEG_MIN_BITS; b <= SEG_MAX_BITS; b++)
        for (int v = 0; v < 2; v++) {
            if (b == SEG_MAX_BITS && v)
                continue; // refused: raw 24-bit storage has no room for the marker
            const SegmentFormat *f = seg_format(b, v);
            for (int rep = 0; rep < 20; rep++) {
                // The first two rounds pin the shortest and the full segment; the others take
                // random widths from 1 to 1024.
                int w = rep == 0 ? 1 : rep == 1 ? 1024 : int(rng() % 1024) + 1;
                uint32_t colours = b == 25 ? (1u << 24) : (1u << (b - 1));
                auto vals = random_values(rng, w, colours, v != 0, b);
                auto bytes = encode(f, vals);
                // 1024 pixels take at most 3 bytes each raw 24-bit, or one 16-bit word each
                // otherwise, even when no two neighbours are equal.
                ASSERT_LE(bytes.size(), f->storage == SEG_RAW24 ? 3072u : 2048u);
                ASSERT_EQ(decode(f, bytes, w), vals) << b << "/" << v << " width " << w;
            }
        }
}

TEST(SegCodec, RunsSplitAtTheMaximumRun)
{
    Document d{};
    d.index_bits = 6;
    uint8_t out[64];
    // 2500 pixels split into 1024 + 1024 + 452, and each length is stored minus one: 1023, 1023,
    // 451.
    ASSERT_EQ(seg_emit_run(&d, out, 5, 2500), 3);
    EXPECT_EQ(get_u16le(out) >> 6, 1023);
    EXPECT_EQ(get_u16le(out + 2) >> 6, 1023);
    EXPECT_EQ(get_u16le(out + 4) >> 6, 451);
    EXPECT_EQ(get_u16le(out + 4) & 63, 5);
    // 15 bits: every word holds at most two pixels.
    std::vector<uint32_t> flat(7, 3);
    EXPECT_EQ(encode(seg_format(15, 0), flat).size(), 8u);
}

// Decoders never write past the destination, whatever the bytes say.
TEST(SegCodec, CorruptRunsAreBounded)
{
    const SegmentFormat *f = seg_format(6, 0);
    uint8_t words[4];
    put_u16le(words, uint16_t(1 | 1023u << 6)); // 1024 pixels
    put_u16le(words + 2, uint16_t(2 | 9u << 6));
    // The extra element is a guard: it must keep its pattern when a run of 1024 is decoded with
    // room for 1000.
    std::vector<uint32_t> dst(1024 + 1, 0xEEEEEEEE);
    EXPECT_EQ(seg_decode_rle(words, dst.data(), 4, 6, 1000), -1);
    EXPECT_EQ(dst[999], 1u);
    EXPECT_EQ(dst[1000], 0xEEEEEEEEu);
    // A run segment that falls short reads zeros and reports damage.
    std::vector<uint32_t> seg(20, 7);
    put_u16le(words, uint16_t(1 | 4u << 6));
    // The word describes 5 pixels of value 1. The buffer starts out filled with 7, so the zeros
    // from pixel 5 on prove that the decoder wrote the missing part.
    EXPECT_EQ(seg_decode_any(words, 2, 20, f->bits, seg.data()), -1);
    EXPECT_EQ(seg[4], 1u);
    EXPECT_EQ(seg[5], 0u);
    EXPECT_EQ(seg[19], 0u);
    EXPECT_EQ(seg_decode_raw16(words, dst.data(), 4, 1), -1);
    EXPECT_EQ(seg_decode_raw24(words, dst.data(), 3, 1), 1);
}

// Every format converts into every other; marker bits move with variant 1
// and values are taken as they are with variant 0.
TEST(SegCodec, ConvertBetweenEveryPair)
{
    std::mt19937 rng(5);
    for (int sb = SEG_MIN_BITS; sb <= SEG_MAX_BITS; sb += 1)
        for (int sv = 0; sv < 2; sv++)
            for (int db = SEG_MIN_BITS; db <= SEG_MAX_BITS; db += 1)
                for (int dv = 0; dv < 2; dv++) {
                    if (((sb + db) % 3 && sb != db) || (sb == SEG_MAX_BITS && sv) || (db == SEG_MAX_BITS && dv))
                        continue; // a third of the pairs keeps the test quick; every width is covered
                    const SegmentFormat *sf = seg_format(sb, sv), *df = seg_format(db, dv);
                    int w = int(rng() % 1024) + 1;
                    // The indices have to fit both formats, so the smaller colour limit of the two
                    // applies.
                    uint32_t colours = std::min(sf->max_colors, df->max_colors);
                    auto vals = random_values(rng, w, colours, sv != 0, sb);
                    auto src = encode(sf, vals);
                    std::vector<uint8_t> dst(4096);
                    dst.resize(seg_convert(src.data(), src.size(), sb, sv, dst.data(), db, dv));
                    std::vector<uint32_t> want(vals);
                    // From 6 bits variant 1 to 9 bits variant 1, the value 5 | 32 becomes 5 | 256;
                    // a target of variant 0 loses the marker and gets 5.
                    for (uint32_t &x : want)
                        if (sv)
                            x = (x & sf->index_mask) | ((dv && (x & sf->marker_bit)) ? df->marker_bit : 0);
                    ASSERT_EQ(decode(df, dst, w), want) << sb << "/" << sv << " -> " << db << "/" << dv;
                }
}

TEST(SegCodec, ConvertMappedRenumbers)
{
    const SegmentFormat *sf = seg_format(7, 1), *df = seg_format(9, 1);
    // The marker is 64 at 7 bits and 256 at 9 bits. The map is looked up by the index without its
    // marker, so 1 | 64 becomes 20 | 256.
    std::vector<uint32_t> vals = {0, 0, 1, 1 | 64, 2, 2, 2};
    std::vector<uint32_t> map = {10, 20, 30};
    auto src = encode(sf, vals);
    std::vector<uint8_t> dst(64);
    dst.resize(seg_convert_mapped(src.data(), src.size(), 7, 1, dst.data(), 9, 1, map.data(), 3));
    EXPECT_EQ(decode(df, dst, 7), (std::vector<uint32_t>{10, 10, 20, 20 | 256, 30, 30, 30}));
    // Five raw 24-bit pixels become run words that read exactly five values.
    std::vector<uint32_t> five = {1, 1, 2, 2, 2};
    auto raw = encode(seg_format(20, 0), five);
    std::vector<uint8_t> runs(64);
    runs.resize(seg_convert(raw.data(), raw.size(), 20, 0, runs.data(), 8, 0));
    EXPECT_EQ(runs.size(), 4u);
    std::vector<uint32_t> back(5);
    EXPECT_EQ(seg_decode_rle(runs.data(), back.data(), runs.size(), 8, 5), 5);
    EXPECT_EQ(back, five);
}

TEST(SegStore, GetPixelMatchesDecodeAtEveryX)
{
    std::mt19937 rng(3);
    for (int bits : {6, 12, 16, 20}) {
        SCOPED_TRACE(bits);
        // 2500 pixels make segments of 1024, 1024 and 452, so the loop crosses two segment borders
        // and a partial last segment.
        make_doc(2500, 3, 1 << (bits - 1) > 3000 ? 3000 : 1 << (bits - 1), bits);
        RefImage ref = fill_random(rng);
        for (int r = 0; r < 3; r++)
            for (int x = 0; x < 2500; x++)
                ASSERT_EQ(seg_get_pixel(&cur_doc, r, x), ref.at(r, x)) << r << "," << x;
        EXPECT_EQ(seg_get_pixel(&cur_doc, -1, 0), 0u);
        EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 2500), 0u);
    }
    // x = 1023 of a full run segment scans from the end.
    make_doc(2048, 1, 4);
    // Only the last pixel of the first segment differs, so an error of one in the position shows
    // at 1022 or 1023.
    std::vector<uint32_t> row(2048, 1);
    row[1023] = 3;
    free_i(cur_doc.rows[0][0]);
    free_i(cur_doc.rows[0][1]);
    seg_store_row(0, -1, row.data());
    EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 1023), 3u);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 1022), 1u);
    // Without format bytes (a mapped design) the document's width applies.
    uint8_t *fb = cur_doc.format_bytes;
    // The pointer is put back below so that the document keeps its block. The check in between is
    // an EXPECT, which does not leave the test before that happens.
    cur_doc.format_bytes = nullptr;
    EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 1023), 3u);
    cur_doc.format_bytes = fb;
}

TEST(SegStore, CutSpan)
{
    // Raw 24-bit: pixels 10..20 are 33 bytes from byte 30.
    Document d{};
    d.index_bits = 20;
    std::vector<uint32_t> vals(64);
    for (int i = 0; i < 64; i++)
        vals[size_t(i)] = uint32_t(i * 1000);
    auto raw = encode(seg_format(20, 0), vals);
    uint8_t out[256];
    // The end pixel is included, so 10 to 20 gives 11. The result counts storage units: pixels
    // here, 16-bit words for run segments below.
    ASSERT_EQ(seg_cut_span(&d, raw.data(), raw.size(), out, 10, 20), 11);
    EXPECT_EQ(memcmp(out, raw.data() + 30, 33), 0);
    // Run words: every span reads back the reference.
    std::mt19937 rng(9);
    d.index_bits = 8;
    const SegmentFormat *f = seg_format(8, 0);
    for (int rep = 0; rep < 300; rep++) {
        auto v = random_values(rng, 1024, 128, false, 8);
        auto seg = encode(f, v);
        // b is at most a + 1023 - a = 1023, so the span stays inside the segment and holds at
        // least one pixel.
        int a = int(rng() % 1024), b = a + int(rng() % (1024 - a));
        std::vector<uint8_t> cut(2048);
        int words = seg_cut_span(&d, seg.data(), seg.size(), cut.data(), a, b);
        std::vector<uint32_t> got(static_cast<size_t>(b - a + 1));
        ASSERT_EQ(seg_decode_rle(cut.data(), got.data(), size_t(words) * 2, 8, got.size()), b - a + 1);
        ASSERT_EQ(got, std::vector<uint32_t>(v.begin() + a, v.begin() + b + 1)) << a << ".." << b;
    }
}

TEST(SegStore, ReadRowSpansAndClips)
{
    std::mt19937 rng(21);
    for (int bits : {7, 16, 22}) {
        SCOPED_TRACE(bits);
        make_doc(3000, 2, 50, bits);
        RefImage ref = fill_random(rng);
        const SegmentFormat *f = seg_format_current;
        struct Case { int x, count, want_x, want_n; };
        // The span 1020 + 1100 ends at pixel 2119 and so joins parts of three segments. A start of
        // -50 loses its first 50 pixels, and a span wholly outside the row gives 0 units.
        const Case cases[] = {{0, 3000, 0, 3000}, {1000, 100, 1000, 100}, {1020, 1100, 1020, 1100},
                              {-50, 100, 0, 50}, {2990, 100, 2990, 10}, {3000, 5, 0, 0}, {5, 0, 0, 0},
                              {-100, 100, 0, 0}};
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.x << "+" << c.count);
            std::vector<uint8_t> out(3 * 4096);
            // A unit is 2 bytes for run words and raw 16-bit values and 3 bytes for raw 24-bit,
            // hence the different factors in the decoding below.
            int units = seg_read_row(1, c.x, c.count, out.data());
            if (!c.want_n) {
                EXPECT_EQ(units, 0);
                continue;
            }
            std::vector<uint32_t> got(static_cast<size_t>(c.want_n));
            if (f->storage == SEG_RLE)
                ASSERT_EQ(seg_decode_rle(out.data(), got.data(), size_t(units) * 2, bits, got.size()), c.want_n);
            else if (f->storage == SEG_RAW16)
                ASSERT_EQ(seg_decode_raw16(out.data(), got.data(), size_t(units) * 2, got.size()), c.want_n);
            else
                ASSERT_EQ(seg_decode_raw24(out.data(), got.data(), size_t(units) * 3, got.size()), c.want_n);
            // The reference is one array in row order, so row 1 starts at element 3000.
            EXPECT_EQ(got, std::vector<uint32_t>(ref.px.begin() + 3000 + c.want_x,
                                                 ref.px.begin() + 3000 + c.want_x + c.want_n));
        }
        // Row 2 does not exist, so nothing may be written to the null buffer.
        EXPECT_EQ(seg_read_row(2, 0, 10, nullptr), 0);
    }
}

// Segments left in an older width are brought to the current one on demand.
TEST(SegStore, NormaliseFollowsTheIndexWidth)
{
    std::mt19937 rng(4);
    make_doc(1500, 4, 30, 0, 2);
    RefImage ref = fill_random(rng);
    // The widths climb through run words into raw 16-bit and raw 24-bit storage and then drop back
    // to run words. 30 colours fit even the narrowest of them.
    std::vector<int> widths = {9, 14, 16, 17, 20, 24, 7};
    for (int to : widths) {
        SCOPED_TRACE(to);
        // Must be read before pal_set_index_bits, which changes the current format; the reference
        // needs the old marker position to move its markers.
        uint32_t old_marker = seg_format_current->marker_bit;
        ASSERT_EQ(pal_set_index_bits(to, 0), 0);
        for (uint32_t &v : ref.px)
            v = (v & (old_marker - 1)) | ((v & old_marker) ? seg_format_current->marker_bit : 0);
        // The full pass then meets one segment that is already converted and must leave it as it
        // is.
        seg_normalise(1, 0); // one segment now, the rest lazily
        seg_normalise_all(0);
        EXPECT_EQ(decode_all(), ref.px);
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 2; c++)
                EXPECT_EQ(cur_doc.format_bytes[r * 2 + c], seg_format_byte(to, 1));
    }
}

TEST(SegStore, ClearMarkersRepairs)
{
    struct Case {
        const char *name;
        int bits, variant, colours;
        std::vector<uint32_t> in, out;
        int changes;
    };
    // With 10 colours the index 12 is out of range and becomes 0, while 12 | 128 becomes 128
    // because the marker is legal in variant 1. Each repaired pixel counts as one change.
    const Case cases[] = {
        {"index beyond the colours keeps its marker", 8, 1, 10, {3, 12, 12 | 128, 3}, {3, 0, 128, 3}, 2},
        {"marker with variant 0 is dropped", 8, 0, 10, {3, 3 | 128, 4}, {3, 3, 4}, 1},
        {"raw 16-bit", 16, 0, 100, {5, 150, 99}, {5, 0, 99}, 1},
        {"raw 24-bit", 20, 1, 100, {5, 150 | (1u << 19), 99}, {5, 1u << 19, 99}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_doc(int(c.in.size()), 1, c.colours, c.bits, c.variant);
        cur_doc.colours = c.colours;
        // Store the values as they are, marker and all, in the segment's own format.
        const SegmentFormat *f = seg_format(c.bits, c.variant);
        RowSegment s = seg_at(0, 0);
        // The members of s point into the document, so writing through them replaces the segment
        // itself. The values are encoded with variant 1 while the format byte names the variant of
        // the case, which is how a marker gets into a segment of variant 0.
        free_i(*s.data);
        *s.data = static_cast<uint8_t *>(malloc_i(3072));
        *s.size_word = uint16_t(seg_encode_fmt(seg_format(c.bits, 1), *s.data, c.in.data(), int(c.in.size())));
        *s.format = seg_format_byte(c.bits, c.variant);
        EXPECT_EQ(seg_clear_markers(0, 0), c.changes);
        std::vector<uint32_t> got(c.in.size());
        ASSERT_EQ(seg_decode_any(*s.data, *s.size_word & SEG_SIZE_MASK, int(got.size()), f->bits, got.data()), 0);
        EXPECT_EQ(got, c.out);
    }
    // Runs that overshoot are cut, runs that fall short are filled with 0.
    make_doc(100, 1, 10, 8);
    RowSegment s = seg_at(0, 0);
    // The runs describe 60 + 60 + 10 pixels for a row of 100. The second is cut to 40 and the
    // third goes, leaving two words or 4 bytes, and the whole repair counts as one change.
    uint8_t *block = static_cast<uint8_t *>(malloc_i(8));
    put_u16le(block, uint16_t(2 | 59u << 8));     // 60 pixels
    put_u16le(block + 2, uint16_t(3 | 59u << 8)); // 60 more: 20 too many
    put_u16le(block + 4, uint16_t(4 | 9u << 8));  // dropped
    free_i(*s.data);
    *s.data = block;
    *s.size_word = 6;
    EXPECT_EQ(seg_clear_markers(0, 0), 1);
    EXPECT_EQ(*s.size_word & SEG_SIZE_MASK, 4);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 99), 3u);
    // 60 + 10 pixels leave 70 to 99 uncovered, and the repair fills them with 0.
    put_u16le(*s.data + 2, uint16_t(3 | 9u << 8)); // now 70 pixels
    EXPECT_EQ(seg_clear_markers(0, 0), 1);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 69), 3u);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 70), 0u);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 0, 99), 0u);
}

// Sound segments of every storage pass the repair unchanged.
TEST(SegStore, ClearMarkersLeavesSoundSegments)
{
    std::mt19937 rng(13);
    struct Case { int colours, bits, variant; };
    // The cases cover run words, raw 16-bit and raw 24-bit storage. A width of 2100 gives three
    // segments a row, the last with 52 pixels.
    for (Case c : {Case{20, 0, 2}, Case{1000, 14, 0}, Case{30000, 16, 0}, Case{30000, 17, 2}, Case{70000, 19, 2}}) {
        SCOPED_TRACE(c.bits);
        make_doc(2100, 3, c.colours, c.bits, c.variant);
        RefImage ref = fill_random(rng);
        for (int r = 0; r < 3; r++)
            for (int col = 0; col < 3; col++)
                EXPECT_EQ(seg_clear_markers(r, col), 0);
        EXPECT_EQ(decode_all(), ref.px);
    }
}

TEST(SegStore, Fills)
{
    uint16_t a[3];
    fill_u16(a, 0xABCD, 3);
    EXPECT_EQ(a[2], 0xABCD);
    uint8_t b[6];
    fill_rgb24(b, 0x123456, 2);
    // The 24-bit fill writes the high byte first: byte 3 starts the second pixel with 0x12 and
    // byte 5 ends it with 0x56.
    EXPECT_EQ(b[3], 0x12);
    EXPECT_EQ(b[5], 0x56);
    uint32_t c[2];
    fill_u32(c, 7, 2);
    EXPECT_EQ(c[1], 7u);
}

} // namespace
