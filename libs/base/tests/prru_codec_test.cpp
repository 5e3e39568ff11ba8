// Line codec: block encodings, round trips through files, recutting and damaged lines.
#include "libs/base/prru.h"
#include "libs/base/bytes.h"
#include "prru_fixture.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Fields not set here stay zero. Two colours are enough for the codec, which deals in index values
// and not in colours.
PrruInfo info_of(int width, int height, int bits, int marker, int colours = 2)
{
    PrruInfo in = {};
    in.width = width;
    in.height = height;
    in.colours = colours;
    in.x_resolution = 10;
    in.index_bits = uint8_t(bits);
    in.marker_variant = uint8_t(marker);
    return in;
}

// A file record good enough for the pure codec functions.
struct CodecFile {
    // The file record points at the header inside the same object, so a copy would still point
    // into the original. The tests therefore make one in place and pass only the address of its
    // file record.
    PrruHeader header = {};
    PrruFile f = {};
    CodecFile(int width, int bits, int marker, int masked = 0)
    {
        header.width = width;
        header.index_bits = uint8_t(bits);
        header.marker = uint8_t(marker);
        f.header = &header;
        f.masked = int16_t(masked);
    }
};

// Copies the bytes and does not cast the pointer, as they need not be aligned for 16-bit access.
// The words are in this machine's byte order.
std::vector<uint16_t> words(const uint8_t *p, int len)
{
    std::vector<uint16_t> w(size_t(len) / 2);
    std::memcpy(w.data(), p, w.size() * 2);
    return w;
}

// Long runs and noise, every value storable at these index bits.
std::vector<uint32_t> content(int width, int bits, int marker, int line)
{
    // The first value that cannot be stored. It follows the storage and not only the index bits: 6
    // bits give 64, 17 bits without a marker are kept in 16 and give 0x10000, and 25 bits are kept
    // in three bytes and give 0x1000000.
    uint32_t limit = prru_encoding(bits, marker) == PRRU_ENC_U16 ? 0x10000u : bits == 25 ? 0x1000000u : 1u << bits;
    std::mt19937 rng(unsigned(bits * 1000 + line));
    std::vector<uint32_t> v(static_cast<size_t>(width));
    for (int x = 0; x < width;) {
        uint32_t value = rng() % limit;
        // About one draw in four starts a run of up to 3000 pixels, longer than a block of 1024,
        // so that runs have to be split at block ends.
        int run = (rng() % 4 == 0) ? int(rng() % 3000) + 1 : 1;
        for (int k = 0; k < run && x < width; k++)
            v[size_t(x++)] = value;
    }
    v[0] = limit - 1; // the largest value, marker bit included where there is one
    return v;
}

} // namespace

TEST(PrruCodec, KnownEncodings)
{
    struct Case {
        const char *what;
        int bits, marker;
        std::vector<uint16_t> expect; // first words
        int words;
    };
    // A word holds the index in its low bits and the run length less one in the rest. With 6 index
    // bits 10 are left, so one word covers 1024 pixels; with 8 a word covers 256 and four are
    // needed; with 15 a single bit is left and a word covers 2. At 16 there is no room for a
    // length and each pixel takes a word.
    const Case cases[] = {
        {"6 bits: one word for 1024", 6, 0, {uint16_t(3 | 1023 << 6)}, 1},
        {"8 bits: four words of 256", 8, 0, {uint16_t(3 | 255 << 8), uint16_t(3 | 255 << 8)}, 4},
        {"15 bits: 512 words of 2", 15, 0, {uint16_t(3 | 1 << 15)}, 512},
        {"16 bits: one per pixel", 16, 0, {3, 3}, 1024},
        {"17 bits without marker: 16-bit", 17, 0, {3, 3}, 1024},
    };
    std::vector<uint32_t> same(1024, 3);
    uint8_t out[PRRU_MAX_BLOCK_BYTES];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CodecFile cf(1024, c.bits, c.marker);
        int len = prru_encode_block(out, same.data(), &cf.f, 1024);
        // The encoder returns bytes, two for each word.
        ASSERT_EQ(len, c.words * 2);
        std::vector<uint16_t> w = words(out, len);
        for (size_t i = 0; i < c.expect.size(); i++)
            EXPECT_EQ(w[i], c.expect[i]);
    }
    // Three bytes, most significant first, for 17 bits with a marker and beyond.
    for (int bits : {17, 18, 24}) {
        CodecFile cf(2, bits, 1);
        uint32_t v[2] = {0x010203, 0x00FFFE};
        ASSERT_EQ(prru_encode_block(out, v, &cf.f, 2), 6);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{1, 2, 3, 0, 0xFF, 0xFE}));
    }
}

TEST(PrruCodec, MaskedDecodingDropsTheMarker)
{
    uint16_t w = 0x21; // 6 bits: marker 0x20 and index 1, one pixel
    for (int masked : {1, 0}) {
        CodecFile cf(1, 6, 1, masked);
        // A value neither case gives, so an output left unwritten would show.
        uint32_t v = 99;
        ASSERT_EQ(prru_decode_line(&v, reinterpret_cast<uint8_t *>(&w), &cf.f, 2), 1);
        EXPECT_EQ(v, masked ? 1u : 33u);
    }
}

TEST(PrruCodec, RefusesValuesThatDoNotFit)
{
    uint8_t out[PRRU_MAX_BLOCK_BYTES];
    struct Case {
        int bits, marker;
        uint32_t value;
    };
    // Too wide for the index bits, for 16-bit storage, and a 25-bit marker that three bytes cannot hold.
    const Case cases[] = {{6, 0, 64}, {17, 0, 0x10000}, {25, 1, 0x1000000}, {20, 1, 1u << 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        CodecFile cf(1, c.bits, c.marker);
        EXPECT_EQ(prru_encode_block(out, &c.value, &cf.f, 1), -1);
    }
}

TEST(PrruCodec, LinesRoundTripForEveryWidthAndEncoding)
{
    TempDir dir;
    std::string path = dir.path + "/lines.dzn";
    for (int bits = 6; bits <= 25; bits++)
        for (int marker : {0, 1})
            for (int width : {1, 1024, 1025, 2048}) {
                SCOPED_TRACE(testing::Message() << bits << " bits, marker " << marker << ", width " << width);
                const int height = 3;
                // The same path serves every round, so each file replaces the one before.
                PrruFile *w = prru_open(path.c_str(), "w");
                ASSERT_NE(w, nullptr);
                PrruInfo in = info_of(width, height, bits, marker);
                ASSERT_EQ(prru_write_tag(w, PRRU_TAG_INFO, &in, 1), 0);
                for (int y = 0; y < height; y++)
                    ASSERT_EQ(prru_write_line(w, content(width, bits, marker, y).data()), 0);
                ASSERT_EQ(prru_close(w), 0);

                PrruFile *r = prru_open(path.c_str(), "r");
                ASSERT_NE(r, nullptr);
                // Rounded up: widths 1 and 1024 make one block, 1025 and 2048 make two, the last
                // block of 1025 holding a single pixel.
                EXPECT_EQ(r->blocks_per_line, (width + 1023) / 1024);
                // Reading drops the marker unless told otherwise, and the values written have the
                // marker bit set in places, so it has to be kept for the comparison.
                prru_set_masked(r, 0);
                std::vector<uint32_t> got(static_cast<size_t>(width));
                // Out of order, so that each line has to be found by its own offset and not by
                // where the last read ended.
                for (int y : {2, 0, 1}) {
                    ASSERT_EQ(prru_read_line(r, y, got.data()), 0);
                    EXPECT_EQ(got, content(width, bits, marker, y));
                }
                prru_close(r);
            }
}

TEST(PrruCodec, PackedLinesAreRecutAtBlockBoundaries)
{
    TempDir dir;
    std::string path = dir.path + "/packed.dzn";
    // 6 bits: 800 pixels of 1, a run of 600 of 2 from pixel 800, 648 of 3.
    std::vector<uint16_t> line = {uint16_t(1 | 799 << 6), uint16_t(2 | 599 << 6), uint16_t(3 | 647 << 6)};
    PrruFile *w = prru_open(path.c_str(), "w");
    PrruInfo in = info_of(2048, 2, 6, 0);
    ASSERT_EQ(prru_write_tag(w, PRRU_TAG_INFO, &in, 1), 0);
    for (int y = 0; y < 2; y++)
        ASSERT_EQ(prru_write_line_packed(w, reinterpret_cast<uint8_t *>(line.data()), 6), 0);
    // A line whose words cover more or fewer pixels than the width is refused.
    std::vector<uint16_t> bad = {uint16_t(1 | 1023 << 6), uint16_t(1 | 1023 << 6), uint16_t(1 << 6)};
    // The three words cover 1024 + 1024 + 1 = 2049 pixels, one too many; the first word alone,
    // passed next, covers only 1024 of the 2048.
    EXPECT_EQ(prru_write_line_packed(w, reinterpret_cast<uint8_t *>(bad.data()), 6), -1);
    EXPECT_EQ(prru_write_line_packed(w, reinterpret_cast<uint8_t *>(bad.data()), 2), -1);
    // A refused line must leave the file as it was, so that it still closes well with its two good
    // lines.
    ASSERT_EQ(prru_close(w), 0);

    PrruFile *r = prru_open(path.c_str(), "r");
    ASSERT_NE(r, nullptr);
    uint16_t lengths[4] = {};
    // One length for each block, two lines of two blocks, counted in bytes.
    ASSERT_EQ(prru_get_tag(r, PRRU_TAG_BLOCK_LENGTHS, lengths, sizeof lengths), 4);
    EXPECT_EQ(lengths[0], 4); // 800 of 1, 224 of 2
    EXPECT_EQ(lengths[1], 4); // 376 of 2, 648 of 3
    std::vector<uint8_t> buf(r->line_buffer_size);
    ASSERT_EQ(prru_read_line_packed(r, 1, buf.data()), 8);
    // The run of 600 starts at pixel 800 and the first block ends at 1024, so it is cut into 224
    // and 376. No word may cover pixels of two blocks.
    EXPECT_EQ(words(buf.data(), 8), (std::vector<uint16_t>{uint16_t(1 | 799 << 6), uint16_t(2 | 223 << 6),
                                                            uint16_t(2 | 375 << 6), uint16_t(3 | 647 << 6)}));
    prru_close(r);
}

TEST(PrruCodec, DamagedLinesFailWithoutOverrun)
{
    // Width 4, 6 bits; line 0 is good, line 1's run words cover 1024 pixels,
    // line 2's offset runs backwards, and the last line claims more than any buffer.
    Bytes f;
    // Room for the file head, which can be filled only when the place of the directory is known.
    f.zeros(16);
    DirBuilder d;
    d.add(0, 1, f.size(), 24);
    f.u32(4).u32(4).u32(0).u32(0).u16(1000).u16(2).u8(6).u8(0).u16(0);
    // The line offsets are filled in further down, once the place of the line data is known; their
    // places are kept until then.
    size_t t11 = f.size();
    d.add(11, 4, t11, 4);
    f.zeros(16);
    size_t t10 = f.size();
    d.add(10, 4, t10, 2);
    f.u16(2).u16(2).u16(2).u16(60000);
    size_t data = f.size();
    f.u16(1 | 3 << 6);     // four pixels of 1
    f.u16(1 | 1023 << 6);  // 1024 pixels into a line of 4
    f.put_u32(t11, uint32_t(data));
    f.put_u32(t11 + 4, uint32_t(data + 2));
    f.put_u32(t11 + 8, uint32_t(data + 6)); // beyond line 3's start
    f.put_u32(t11 + 12, uint32_t(data + 4));
    d.finish(f, 2);
    TempDir dir;
    std::string path = dir.file("bad.dzn", f.str());
    PrruFile *r = prru_open(path.c_str(), "r");
    ASSERT_NE(r, nullptr);
    uint32_t v[4];
    EXPECT_EQ(prru_read_line(r, 0, v), 0);
    EXPECT_EQ(v[3], 1u);
    for (int line : {1, 2, 3}) {
        SCOPED_TRACE(line);
        // Cleared for each line, so that the code found afterwards comes from this read and not
        // from the line before.
        errno = 0;
        EXPECT_EQ(prru_read_line(r, line, v), -1);
        EXPECT_EQ(errno, PRRU_ERR_FORMAT);
    }
    // The file has four lines, 0 to 3, so these are the first numbers outside on either side.
    EXPECT_EQ(prru_read_line(r, 4, v), -1);
    EXPECT_EQ(prru_read_line(r, -1, v), -1);
    prru_close(r);
}

TEST(PrruCodec, ForeignByteOrderLinesReadAlike)
{
    // The same 3 x 2 image at 6 bits (run words) and at 18 bits (three bytes, never reversed).
    for (int bits : {6, 18}) {
        SCOPED_TRACE(bits);
        std::vector<uint8_t> native, foreign;
        // The same steps build the file in either byte order; only the flag on the builder
        // differs.
        for (bool big : {false, true}) {
            Bytes f;
            f.big = big;
            f.zeros(16);
            DirBuilder d;
            d.add(0, 1, f.size(), 24);
            f.u32(3).u32(2).u32(0).u32(0).u16(1000).u16(3).u8(unsigned(bits)).u8(0).u16(0);
            size_t t11 = f.size();
            d.add(11, 2, t11, 4);
            f.zeros(8);
            d.add(10, 2, f.size(), 2);
            bool runs = bits == 6;
            // The length of each line in bytes: one run word and two run words at 6 bits, or three
            // pixels of three bytes at 18.
            f.u16(runs ? 2 : 9).u16(runs ? 4 : 9);
            f.put_u32(t11, uint32_t(f.size()));
            if (runs) {
                f.u16(1 | 2 << 6);
                f.put_u32(t11 + 4, uint32_t(f.size()));
                f.u16(0).u16(2 | 1 << 6);
            } else {
                for (uint32_t v : {0x20001u, 0x20001u, 0x20001u})
                    f.u8(v >> 16).u8(v >> 8).u8(v);
                f.put_u32(t11 + 4, uint32_t(f.size()));
                for (uint32_t v : {0u, 2u, 2u})
                    f.u8(v >> 16).u8(v >> 8).u8(v);
            }
            d.finish(f, 12);
            (big ? foreign : native) = f.b;
        }
        TempDir dir;
        std::string a = dir.file("native.dzn", std::string(native.begin(), native.end()));
        std::string b = dir.file("foreign.dzn", std::string(foreign.begin(), foreign.end()));
        PrruFile *fa = prru_open(a.c_str(), "r");
        PrruFile *fb = prru_open(b.c_str(), "r");
        ASSERT_NE(fa, nullptr);
        ASSERT_NE(fb, nullptr);
        EXPECT_FALSE(fa->swapped);
        EXPECT_TRUE(fb->swapped);
        for (int y = 0; y < 2; y++) {
            uint32_t va[3], vb[3];
            ASSERT_EQ(prru_read_line(fa, y, va), 0);
            ASSERT_EQ(prru_read_line(fb, y, vb), 0);
            EXPECT_EQ(std::vector<uint32_t>(va, va + 3), std::vector<uint32_t>(vb, vb + 3));
        }
        // Masked reading: 18 bits carry the marker 0x20000 on line 0.
        uint32_t v[3];
        // Stored as 0x20001, each pixel is read as 1, since the marker is dropped by default.
        ASSERT_EQ(prru_read_line(fb, 0, v), 0);
        EXPECT_EQ(std::vector<uint32_t>(v, v + 3), (std::vector<uint32_t>{1, 1, 1}));
        prru_close(fa);
        prru_close(fb);
    }
}

TEST(PrruCodec, Version14ScramblesTheDirectoryHead)
{
    TempDir dir;
    std::string path = dir.path + "/v14.dzn";
    PrruFile *w = prru_open(path.c_str(), "w");
    PrruInfo in = info_of(5, 1, 6, 0);
    ASSERT_EQ(prru_write_tag(w, PRRU_TAG_INFO, &in, 1), 0);
    uint32_t line[5] = {1, 1, 1, 1, 1};
    ASSERT_EQ(prru_write_line(w, line), 0);
    ASSERT_EQ(prru_close(w), 0);
    std::vector<uint8_t> b = file_bytes(path);
    ASSERT_GT(b.size(), 16u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "PRRU");
    EXPECT_EQ(b[4], 14);
    uint8_t plain[8];
    // Applying the same table a second time with XOR gives back the plain bytes.
    for (int i = 0; i < 8; i++)
        plain[i] = b[size_t(8 + i)] ^ prru_scramble_table[i];
    uint16_t count = uint16_t(plain[0] | plain[1] << 8);
    uint32_t offset = get_u32le(plain + 4);
    EXPECT_EQ(count, 6); // tags 0, 1, 20, 30, 11, 10
    // An entry takes 12 bytes, so the six tags make a directory of 72 bytes, which has to end
    // exactly where the file ends.
    EXPECT_EQ(offset + count * 12u, b.size());
    EXPECT_EQ(plain[2] | plain[3], 0);
}
