// Screen files: byte layout, both byte orders, the old version 4 and bad files.
#include "libs/base/bytes.h"
#include "libs/base/tests/test_util.h"
#include "libs/colour/screen.h"
#include "libs/colour/screen_file.h"

#include <cmath>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Checks the reader and writer of screen files against bytes laid out here by hand, so that a
// mistake made alike in both still shows. One Fields value feeds both v257_file, which builds the
// file, and expect_fields, which checks the record read from it; v4_file does the building for the
// old version. The tests then write, read back, swap byte order and damage such files. A record
// that was read or made is released with screen_free.
struct Fields {
    int type = SCREEN_EMPTY, size = 100, supercell = 0, levels = 256;
    double angle = -30, ruling = 30, res_x = 20, res_y = 12.5;
    int jitter = 1, option = 2, factor = 1, used = 4, width = 3, height = 2;
    double eff_angle = -30, used_angle = 15, eff_ruling = 29.5;
    // Must hold width x height cells, here 3 x 2. The values differ, so a shifted or swapped cell
    // shows.
    std::vector<uint8_t> matrix = {0, 50, 100, 150, 200, 250};
};

void put16(uint8_t *p, uint32_t v, bool big) { put_u16(p, uint16_t(v), big); }
// Cuts off the fraction towards zero and goes through int32_t, so a negative angle is stored in
// two's complement: -30 degrees in millionths becomes -30000000.
void put32(uint8_t *p, double v, bool big) { put_u32(p, uint32_t(int32_t(std::trunc(v))), big); }

// A version-256/257 file laid out field by field.
std::vector<uint8_t> v257_file(const Fields &f, bool big, int version = 257, size_t cut = 0)
{
    // 8 bytes of file head, 816 of header, then the matrix: 830 bytes for the default fields. cut
    // takes bytes off the end, first from the matrix and then from the header.
    std::vector<uint8_t> b(8 + 816 + f.matrix.size(), 0);
    std::memcpy(b.data(), big ? "URRP" : "PRRU", 4);
    put16(&b[4], uint32_t(version), big);
    uint8_t *h = &b[8];
    h[0] = uint8_t(f.type);
    h[1] = uint8_t(f.size);
    h[2] = uint8_t(f.supercell);
    // 256 levels do not fit a byte and are stored as 0.
    h[3] = uint8_t(f.levels & 255);
    put32(h + 4, f.angle * 1e6, big);
    put32(h + 8, f.ruling * 1e6, big);
    put32(h + 12, f.res_x * 1e6, big);
    put32(h + 16, f.res_y * 1e6, big);
    for (int i = 0; i < 256; i++)
        h[20 + i] = uint8_t(i);
    // Falls where the table above rises, so the two cannot be taken for each other. Entry 300 is
    // 255 - 44 = 211, which expect_fields looks up.
    for (int i = 0; i < 508; i++)
        h[276 + i] = uint8_t(255 - i % 256);
    // Two different bytes, so reading them in the wrong order gives 0x3412 and fails.
    put16(h + 784, 0x1234, big);
    h[787] = uint8_t(f.jitter);
    h[788] = uint8_t(f.option);
    h[789] = uint8_t(f.factor);
    put16(h + 790, uint32_t(f.used), big);
    put16(h + 792, uint32_t(f.width), big);
    put16(h + 794, uint32_t(f.height), big);
    put32(h + 796, f.eff_angle * 1e6, big);
    put32(h + 800, f.used_angle * 1e6, big);
    put32(h + 804, f.eff_ruling * 1e6, big);
    std::memcpy(h + 816, f.matrix.data(), f.matrix.size());
    b.resize(b.size() - cut);
    return b;
}

// A version-4 file: 32-bit words, tables as bytes.
std::vector<uint8_t> v4_file(int old_type, double angle, double ruling, double res, int w, int h, int levels,
                             const std::vector<uint8_t> &matrix, bool big)
{
    std::vector<uint8_t> b(8 + 568, 0);
    std::memcpy(b.data(), big ? "URRP" : "PRRU", 4);
    put16(&b[4], 4, big);
    uint8_t *p = &b[8];
    put32(p + 0, 7, big);
    for (int i = 0; i < 256; i++)
        p[4 + i] = p[260 + i] = uint8_t(i);
    put32(p + 516, old_type, big);
    // Version 4 keeps angle, ruling and resolution in thousandths, not millionths as in version
    // 257: 45 degrees is 45000.
    put32(p + 524, angle * 1000, big);
    put32(p + 532, ruling * 1000, big);
    put32(p + 536, 100, big);
    put32(p + 544, res * 1000, big);
    put32(p + 548, w, big);
    put32(p + 552, h, big);
    put32(p + 560, levels, big);
    b.insert(b.end(), matrix.begin(), matrix.end());
    return b;
}

ScreenRecord *read_bytes(const std::vector<uint8_t> &b)
{
    return screen_read_memory(b.data(), b.size());
}

void expect_fields(const ScreenRecord *s, const Fields &f)
{
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, f.type);
    EXPECT_EQ(s->levels, f.levels);
    // One millionth is the step in which the file stores these numbers, so no closer match can be
    // asked for in general.
    EXPECT_NEAR(s->angle, f.angle, 1e-6);
    EXPECT_NEAR(s->ruling, f.ruling, 1e-6);
    EXPECT_NEAR(s->resolution_x, f.res_x, 1e-6);
    EXPECT_NEAR(s->resolution_y, f.res_y, 1e-6);
    EXPECT_EQ(s->level_table[200], 200);
    EXPECT_EQ(s->level_values[300], 255 - 300 % 256);
    EXPECT_EQ(s->reserved1, 0x1234);
    EXPECT_EQ(s->jitter, f.jitter);
    EXPECT_EQ(s->option, f.option);
    EXPECT_EQ(s->supercell_factor, f.factor);
    EXPECT_EQ(s->used_levels, f.used);
    EXPECT_EQ(s->width, f.width);
    EXPECT_EQ(s->height, f.height);
    EXPECT_NEAR(s->effective_angle, f.eff_angle, 1e-6);
    EXPECT_NEAR(s->angle_used, f.used_angle, 1e-6);
    EXPECT_NEAR(s->effective_ruling, f.eff_ruling, 1e-6);
    EXPECT_EQ(std::memcmp(screen_matrix(s), f.matrix.data(), f.matrix.size()), 0);
}

} // namespace

TEST(ScreenFile, WritesTheLayoutAndReadsItBack)
{
    TempDir dir;
    Fields f;
    ScreenRecord *s = read_bytes(v257_file(f, false));
    expect_fields(s, f);
    std::string path = dir.path + "/Default.efx";
    ASSERT_EQ(screen_write(path.c_str(), s), 0);
    std::string bytes = read_file(path);
    std::vector<uint8_t> want = v257_file(f, false);
    ASSERT_EQ(bytes.size(), want.size());
    // Reading and writing again must give the same bytes, including the reserved field and both
    // tables, so the record has to keep what it does not use.
    EXPECT_EQ(std::memcmp(bytes.data(), want.data(), want.size()), 0);
    ScreenRecord *back = screen_read(path.c_str());
    expect_fields(back, f);
    screen_free(back);

    // A made screen of 256 levels round-trips with 0 in its levels byte.
    ScreenRecord r = *s;
    r.type = SCREEN_HEX;
    r.levels = 0;
    ScreenRecord *made = screen_make(&r, nullptr);
    ASSERT_EQ(screen_write(path.c_str(), made), 0);
    EXPECT_EQ(uint8_t(read_file(path)[8 + 3]), 0);
    back = screen_read(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->levels, 256);
    EXPECT_EQ(back->width, made->width);
    EXPECT_EQ(std::memcmp(screen_matrix(back), screen_matrix(made), size_t(made->width) * made->height), 0);
    screen_free(back);
    screen_free(made);

    // Only the finished file remains in the folder.
    int entries = 0;
    if (DIR *d = opendir(dir.path.c_str())) {
        // Skips only "." and "..": a hidden name of three or more characters is counted, so a
        // temporary file left by the writer would show. Both writes went to the same path, hence
        // one entry.
        while (dirent *e = readdir(d))
            entries += e->d_name[0] != '.' || std::strlen(e->d_name) > 2;
        closedir(d);
    }
    EXPECT_EQ(entries, 1);
    // screen_write returns 0 for success and 1 for failure, the reverse of the gamut writers. s is
    // still needed here, so it is freed last.
    EXPECT_EQ(screen_write((dir.path + "/missing/x.efx").c_str(), s), 1);
    screen_free(s);
}

TEST(ScreenFile, ReadsEitherByteOrderAndVersion256)
{
    Fields f;
    for (bool big : {false, true})
        for (int version : {256, 257}) {
            SCOPED_TRACE(testing::Message() << (big ? "big" : "little") << "-endian " << version);
            ScreenRecord *s = read_bytes(v257_file(f, big, version));
            expect_fields(s, f);
            screen_free(s);
        }
}

TEST(ScreenFile, RefusesBadFiles)
{
    Fields f;
    // One missing byte is tolerated: the last cell, 250 in the full file, reads as 0. With two
    // missing, the first case below, the file is refused.
    ScreenRecord *s = read_bytes(v257_file(f, false, 257, 1));
    ASSERT_NE(s, nullptr); // short by the last byte
    EXPECT_EQ(screen_matrix(s)[5], 0);
    screen_free(s);

    Fields type10 = f, wide = f, zero = f;
    type10.type = 10;
    wide.width = 5000;
    // The matrix has all its 5000 x 2 cells, so the refusal must come from the width and not from
    // a short file. The empty matrix for width 0 does the same.
    wide.matrix.assign(5000 * 2, 0);
    zero.width = 0;
    zero.matrix.clear();
    std::vector<uint8_t> magic = v257_file(f, false);
    magic[0] = 'Q';
    struct Case { const char *name; std::vector<uint8_t> bytes; };
    // A cut of 10 removes the 6 matrix bytes and 4 of the header; 816 + 6 leaves only the 8 bytes
    // of file head. The old stored matrix needs 4 x 4 = 16 bytes and gets 15: the one-byte
    // allowance above does not hold for version 4.
    const Case cases[] = {
        {"short by two bytes", v257_file(f, false, 257, 2)},
        {"bad magic", magic},
        {"version 3", v257_file(f, false, 3)},
        {"version 258", v257_file(f, false, 258)},
        {"short header", v257_file(f, false, 257, 10)},
        {"head only", v257_file(f, false, 257, 816 + 6)},
        {"empty", {}},
        {"type 10", v257_file(type10, false)},
        {"width 5000", v257_file(wide, false)},
        {"width 0", v257_file(zero, false)},
        {"old type 8", v4_file(8, 0, 30, 20, 1, 1, 256, {}, false)},
        {"old stored matrix short", v4_file(7, 0, 30, 20, 4, 4, 256, std::vector<uint8_t>(15, 1), false)},
        {"old stored matrix of no cells", v4_file(7, 0, 30, 20, 0, 4, 256, {}, false)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_bytes(c.bytes), nullptr);
    }
    EXPECT_EQ(screen_read("/nonexistent/Default.efx"), nullptr);

    // A supercell factor of 0 would stop screening from stepping: read as 1.
    Fields nofactor = f;
    nofactor.factor = 0;
    s = read_bytes(v257_file(nofactor, false));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->supercell_factor, 1);
    screen_free(s);
}

TEST(ScreenFile, ReadsVersion4)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        // Old type 2, amplitude dots, is made again from its parameters.
        ScreenRecord *s = read_bytes(v4_file(2, 45, 30, 20, 0, 0, 300, {}, big));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, SCREEN_AM);
        EXPECT_EQ(s->levels, 256);
        EXPECT_NEAR(s->angle, 45, 1e-9);
        // The screen the reader is expected to make. Fields not set here stay 0, among them levels
        // and resolution_y.
        ScreenRecord r{};
        r.type = SCREEN_AM;
        r.angle = 45;
        r.ruling = 30;
        r.resolution_x = 20;
        r.size = 100;
        r.supercell_factor = 1;
        ScreenRecord *made = screen_make(&r, nullptr);
        ASSERT_EQ(s->width, made->width);
        EXPECT_EQ(std::memcmp(screen_matrix(s), screen_matrix(made), size_t(s->width) * s->height), 0);
        screen_free(made);
        screen_free(s);

        // Old type 7, a stored matrix, is read and equalised.
        s = read_bytes(v4_file(7, -10, 30, 20, 2, 2, 16, {9, 3, 3, 200}, big));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, SCREEN_EMPTY);
        EXPECT_EQ(s->levels, 16);
        EXPECT_NEAR(s->angle, -10, 1e-9);
        // Each cell becomes the share of cells not above it, times 255, rounded down. Two of four
        // cells are at most 3: 127.5 gives 127. Three are at most 9: 191.25 gives 191. All are at
        // most 200: 255. Equal cells stay equal, which leaves 3 used levels.
        const uint8_t want[4] = {191, 127, 127, 255};
        EXPECT_EQ(std::memcmp(screen_matrix(s), want, 4), 0);
        EXPECT_EQ(s->used_levels, 3);
        screen_free(s);
    }
}
