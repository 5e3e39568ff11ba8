// Colour folder files: version 11 written and read, older versions, the other
// byte order, headerless lists and safe writing.
#include "libs/base/bytes.h"
#include "libs/base/cfd.h"
#include "libs/base/prru.h"
#include "prru_fixture.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A library is one block from the malloc family, its head and entries together, so a single free()
// releases it. A failed read leaves the owner null, and unique_ptr then never calls this.
struct FreeLib {
    void operator()(ColorLibrary *l) const { free(l); }
};
using Lib = std::unique_ptr<ColorLibrary, FreeLib>;

// Allocates one entry more than count, zeroed, as the reader's result also has a spare entry after
// the last. The grid stays 2 x 1 whatever the count, so a test that needs a matching grid has to
// set columns and rows itself.
Lib make_library(int count)
{
    Lib lib(static_cast<ColorLibrary *>(calloc(1, COLOR_LIBRARY_HEAD_SIZE + size_t(count + 1) * COLOR_ENTRY_SIZE)));
    lib->columns = 2;
    lib->rows = 1;
    lib->count = uint16_t(count);
    lib->window_width = 300;
    lib->window_height = 200;
    lib->flags = 3 | CL_LABELS | CL_COLUMN_MAJOR;
    // A single nonzero background byte, so that the comparison of whole heads after a round trip
    // notices a background that was lost or shifted.
    lib->background[1] = 9;
    return lib;
}

// Takes over the block cfd_read returns; the result is null when the file is refused, and the
// tests then look at errno for the reason.
Lib read_lib(const std::string &path)
{
    return Lib(cfd_read(path.c_str()));
}

// Head of a version 9/3 file.
Bytes old_head(int version, int pages, int columns, int rows, int cw, int ch, int options, bool big = false)
{
    Bytes f;
    f.big = big;
    f.raw({'P', 'R', 'R', 'U'});
    // The other byte order is recognised by its reversed mark. The assignment replaces the bytes
    // written so far, so it has to come before the fields.
    if (big)
        f.b = {'U', 'R', 'R', 'P'};
    f.u16(unsigned(version)).u16(0).u16(unsigned(pages)).u8(unsigned(columns)).u8(unsigned(rows));
    // Only version 9 carries the cell size and options, which makes its head 16 bytes against 12
    // for version 3.
    if (version == 9)
        f.u8(unsigned(cw)).u8(unsigned(ch)).u8(unsigned(options)).u8(0);
    return f;
}

// Works on a copy and returns it grown by 4 + 32 + 12 = 48 bytes; the caller must assign the
// result or the entry is lost.
Bytes entry48(Bytes f, int r, const char *name, unsigned flags)
{
    return f.u8(unsigned(r)).u8(2).u8(3).u8(flags).text(name, 32).zeros(12);
}

} // namespace

TEST(ColourFolder, Version11RoundTrip)
{
    TempDir dir;
    std::string path = dir.path + "/lib.cfd";
    Lib empty = make_library(0);
    ASSERT_EQ(cfd_write(path.c_str(), empty.get()), 0);
    // An empty library is the 40-byte head alone.
    EXPECT_EQ(read_file(path).size(), 40u);
    Lib back = read_lib(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->count, 0);
    EXPECT_EQ(back->window_width, 300);

    Lib lib = make_library(3);
    ColorEntry *e = clib_entries(lib.get());
    e[0].flags = CE_PRESENT | COLOR_KIND_LAB | CE_RGB_DERIVED;
    e[0].values.f[0] = 52.25f;
    e[0].values.f[1] = -3.5f;
    snprintf(e[0].name, sizeof e[0].name, "Sand");
    e[1].flags = CE_PRESENT | COLOR_KIND_SPECTRUM;
    // Values are stored as whole ten-thousandths: this one would be 0.4 of a step, so it comes
    // back as 0.
    e[1].values.f[0] = 0.00004f;
    e[1].values.f[15] = 0.75f;
    e[2].flags = COLOR_KIND_RGB; // not present: its name is dropped
    snprintf(e[2].name, sizeof e[2].name, "ghost");
    ASSERT_EQ(cfd_write(path.c_str(), lib.get()), 0);
    std::vector<uint8_t> b = file_bytes(path);
    // 40 bytes of head and 3 entries of 100; the spare entry in memory is not written.
    ASSERT_EQ(b.size(), 340u);
    // The first value follows the entry's 4 colour and flag bytes and its 32-byte name, hence
    // offset 36; 52.25 is stored as 522500.
    EXPECT_EQ(get_u32le(&b[40 + 36]), 522500u);
    back = read_lib(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(0, std::memcmp(back.get(), lib.get(), COLOR_LIBRARY_HEAD_SIZE));
    const ColorEntry *r = clib_entries(back.get());
    EXPECT_EQ(r[0].flags, CE_PRESENT | COLOR_KIND_LAB); // the display-only flag is not kept
    EXPECT_FLOAT_EQ(r[0].values.f[0], 52.25f);
    EXPECT_FLOAT_EQ(r[0].values.f[1], -3.5f);
    EXPECT_STREQ(r[0].name, "Sand");
    EXPECT_EQ(r[1].values.f[0], 0.0f);
    EXPECT_FLOAT_EQ(r[1].values.f[15], 0.75f);
    EXPECT_STREQ(r[2].name, "");
    // The spare entry after the last is zeroed.
    EXPECT_EQ(r[3].flags, 0);
}

TEST(ColourFolder, OlderVersions)
{
    TempDir dir;
    struct Case {
        const char *what;
        Bytes file;
        int count, columns, rows, width, height;
        uint32_t flags;
    };
    // Version 9, cell 0 x 0 (40 x 20), 8 x 4, 2 pages.
    Bytes v9 = old_head(9, 2, 8, 4, 0, 0, 1);
    // Each page starts with a 16-bit word of its own before its 32 entries. Adding the page number
    // to red tells the pages apart: entry 33 is i = 1 on p = 1, so its red is 2.
    for (int p = 0; p < 2; p++) {
        v9.u16(0);
        for (int i = 0; i < 32; i++)
            v9 = entry48(v9, i + p, "c", CE_PRESENT);
    }
    Bytes v3 = old_head(3, 1, 2, 1, 0, 0, 0);
    v3.u16(0);
    v3 = entry48(entry48(v3, 7, "a", CE_PRESENT), 8, "b", 0);
    Bytes v10;
    v10.raw({'P', 'R', 'R', 'U'}).u16(10).u16(0).u8(1).u8(2).u16(2).u16(50).u16(60).u32(0x41).zeros(20);
    v10 = entry48(entry48(v10, 5, "x", CE_PRESENT | COLOR_KIND_DEVICE), 6, "y", CE_PRESENT);
    // With no cell size given, the window is worked out from 40 x 20 cells and a gap of 1: 8 * 40
    // + 7 = 327 wide and 4 * 20 + 3 = 83 high for version 9. Version 10 states its own size, 50 x
    // 60.
    const Case cases[] = {
        {"version 9", v9, 64, 8, 4, 327, 83, 1 | CL_LABELS | CL_COLUMN_MAJOR},
        {"version 3", v3, 2, 2, 1, 81, 20, 1 | CL_LABELS},
        {"version 10", v10, 2, 1, 2, 50, 60, 0x41},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Lib lib = read_lib(dir.file("old.cfd", c.file.str()));
        ASSERT_TRUE(lib);
        EXPECT_EQ(lib->count, c.count);
        EXPECT_EQ(lib->columns, c.columns);
        EXPECT_EQ(lib->rows, c.rows);
        EXPECT_EQ(lib->window_width, c.width);
        EXPECT_EQ(lib->window_height, c.height);
        EXPECT_EQ(lib->flags, c.flags);
    }
    Lib l9 = read_lib(dir.file("v9.cfd", v9.str()));
    EXPECT_EQ(clib_entries(l9.get())[33].r, 2); // page 2, second entry
    Lib l3 = read_lib(dir.file("v3.cfd", v3.str()));
    EXPECT_STREQ(clib_entries(l3.get())[1].name, ""); // not present
    EXPECT_EQ(clib_entries(l3.get())[1].r, 8);

    // Version 5: 256 records, device colours from the flag word.
    Bytes v5;
    v5.raw({'P', 'R', 'R', 'U'}).u16(5).u16(0);
    // Each record is 4 + 40 + 4 = 48 bytes. Only record 1 has a nonzero flag word, whose low three
    // bytes become the device values 0x0A, 0x0B and 0x0C.
    for (int i = 0; i < 256; i++)
        v5.u8(unsigned(i)).u8(0).u8(0).u8(0).text("n", 40).u32(i == 1 ? 0x2000000 | 0x0A0B0C : 0);
    Lib l5 = read_lib(dir.file("v5.cfd", v5.str()));
    ASSERT_TRUE(l5);
    EXPECT_EQ(l5->count, 256);
    EXPECT_EQ(l5->window_width, 263);
    const ColorEntry &dev = clib_entries(l5.get())[1];
    EXPECT_EQ(dev.flags, CE_PRESENT | COLOR_KIND_DEVICE);
    EXPECT_EQ(dev.values.i[0], 0x0A);
    EXPECT_EQ(dev.values.i[2], 0x0C);
    // Takes away exactly one record: a file of 255 whole records must be refused, not read as a
    // shorter list.
    v5.b.resize(v5.size() - 48);
    // Cleared first, so that a value left by an earlier call cannot pass for this refusal.
    errno = 0;
    EXPECT_FALSE(read_lib(dir.file("v5short.cfd", v5.str())));
    EXPECT_EQ(errno, PRRU_ERR_CFD);
}

TEST(ColourFolder, ForeignByteOrderReadsAlike)
{
    TempDir dir;
    Lib lib[2];
    for (int big = 0; big < 2; big++) {
        Bytes f;
        f.big = big;
        f.b = big ? std::vector<uint8_t>{'U', 'R', 'R', 'P'} : std::vector<uint8_t>{'P', 'R', 'R', 'U'};
        f.u16(11).u16(0).u8(4).u8(2).u16(1).u16(300).u16(200);
        // Flags: gap 3, labels; the other order keeps them in bit fields from the top of byte 0.
        if (big)
            f.u8(3 << 4 | 1 << 1).u8(0).u8(0).u8(0);
        else
            f.u32(3 | CL_LABELS);
        f.zeros(20);
        // The entry's flags are bit fields too, laid out from the other end in the foreign order:
        // the Lab kind is 2 << 5 and the present bit 1 << 4.
        unsigned flags = big ? (2 << 5 | 1 << 4) : (COLOR_KIND_LAB | CE_PRESENT);
        f.u8(1).u8(2).u8(3).u8(flags).text("lab", 32).u32(522500).u32(uint32_t(-35000)).zeros(56);
        lib[big] = read_lib(dir.file(big ? "b.cfd" : "l.cfd", f.str()));
        ASSERT_TRUE(lib[big]) << big;
    }
    // Compares the head, the one entry and the spare one byte for byte, so unused bytes must also
    // come out alike in both orders.
    EXPECT_EQ(0, std::memcmp(lib[0].get(), lib[1].get(), COLOR_LIBRARY_HEAD_SIZE + 2 * COLOR_ENTRY_SIZE));
    EXPECT_EQ(lib[1]->flags, 3 | CL_LABELS);
    EXPECT_EQ(lib[1]->window_height, 200);
    EXPECT_FLOAT_EQ(clib_entries(lib[1].get())[0].values.f[1], -3.5f);
    // Version 5 is not read in the other byte order.
    Bytes v5;
    v5.b = {'U', 'R', 'R', 'P', 0, 5, 0, 0};
    // The length is right for 256 records, so the refusal comes from the byte order and not from a
    // short file.
    v5.zeros(256 * 48);
    EXPECT_FALSE(read_lib(dir.file("v5.cfd", v5.str())));
}

TEST(ColourFolder, HeaderlessLists)
{
    TempDir dir;
    // Writes one 72-byte record. Page, column and row count from 1, and a lightness of 0 leaves
    // all three Lab values 0, which means the record has no Lab colour.
    auto record = [](Bytes &f, int page, int column, int row, int number, float l) {
        f.u32(uint32_t(page)).u32(uint32_t(column)).u32(uint32_t(row)).u32(uint32_t(number)).text("Name", 40);
        f.u8(10).u8(20).u8(30).u8(0).f32(l).f32(l ? 5.0f : 0).f32(l ? -5.0f : 0);
    };
    Bytes one;
    // The leading block is as long as a record, 12 + 60 = 72 bytes, and gives 3 columns and 2
    // rows; one page of them makes the count of 6.
    one.u32(0).u32(3).u32(2).zeros(60);
    record(one, 1, 1, 1, 0, 0);
    errno = 0;
    Lib lib = read_lib(dir.file("one.lst", one.str()));
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->count, 6);
    EXPECT_EQ(lib->window_width, 3 * 33 - 1);
    const ColorEntry *e = clib_entries(lib.get());
    EXPECT_EQ(e[0].flags, CE_PRESENT);
    EXPECT_EQ(e[0].g, 20);
    EXPECT_STREQ(e[0].name, "Name");

    // Numbers, Lab colours, and records outside the grid, which are skipped.
    Bytes many = one;
    // Page 2 raises the count to 12, and this record lands in the last slot: 1 * 6 + 1 * 3 + 2 =
    // 11.
    record(many, 2, 3, 2, 77, 0);
    // Has both a number and a Lab colour; the Lab colour decides the kind.
    record(many, 1, 2, 1, 5, 60.5f);
    record(many, 1, 0, 1, 1, 0);
    record(many, 1, 4, 1, 1, 0);
    record(many, -7, 1, 1, 1, 0);
    record(many, 1, 1, 3, 1, 0);
    lib = read_lib(dir.file("many.lst", many.str()));
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->count, 12);
    e = clib_entries(lib.get());
    EXPECT_EQ(e[11].flags, CE_PRESENT | COLOR_KIND_NUMBER);
    EXPECT_EQ(e[11].values.i[0], 77);
    EXPECT_EQ(e[1].flags, CE_PRESENT | COLOR_KIND_LAB);
    EXPECT_FLOAT_EQ(e[1].values.f[0], 60.5f);
    EXPECT_EQ(e[2].flags, 0);

    errno = 0;
    // One byte too many leaves a length that is no multiple of 72, and the list is refused.
    EXPECT_FALSE(read_lib(dir.file("odd.lst", one.str() + "x")));
    EXPECT_EQ(errno, PRRU_ERR_CFD);
    errno = 0;
    // Three bytes are too few even for the mark; this fails with an error other than the one for a
    // malformed colour folder.
    EXPECT_FALSE(read_lib(dir.file("short.cfd", "PRR")));
    EXPECT_NE(errno, PRRU_ERR_CFD);
    EXPECT_FALSE(read_lib(dir.path + "/missing.cfd"));
    EXPECT_EQ(errno, ENOENT);
}

TEST(ColourFolder, DamagedFilesAreRefused)
{
    TempDir dir;
    Bytes v11;
    v11.raw({'P', 'R', 'R', 'U'}).u16(11).u16(0).u8(1).u8(1).u16(5).u16(1).u16(1).zeros(24);
    v11.zeros(100 * 4); // one entry short
    Bytes v9 = old_head(9, 0, 8, 4, 0, 0, 0);
    // The negative page count is stored in 16 bits as 0xFFFD, so it must not be taken for a large
    // number of pages.
    Bytes v9neg = old_head(9, -3, 8, 4, 0, 0, 0);
    Bytes v4;
    v4.raw({'P', 'R', 'R', 'U'}).u16(4).u16(0);
    for (const Bytes *f : {&v11, &v9, &v9neg, &v4}) {
        errno = 0;
        EXPECT_FALSE(read_lib(dir.file("bad.cfd", f->str())));
        EXPECT_EQ(errno, PRRU_ERR_CFD);
    }
}

TEST(ColourFolder, FailedWriteKeepsTheOldFile)
{
    TempDir dir;
    std::string path = dir.file("keep.cfd", "old library");
    // 2000 entries need 200040 bytes, far past the 5000 allowed below, so the write fails partway
    // through.
    Lib lib = make_library(2000);
    // The lambda turns the expected -1 into 0, so an rc of 0 stands for a write that failed as it
    // should.
    int rc = with_file_limit(5000, [&] { return cfd_write(path.c_str(), lib.get()) == -1 ? 0 : 1; });
    EXPECT_EQ(rc, 0);
    // A writer that emptied or overwrote the target before its data was complete would fail here.
    EXPECT_EQ(read_file(path), "old library");
    // A missing folder is an error; the writer does not create it.
    EXPECT_EQ(cfd_write((dir.path + "/no/such/folder.cfd").c_str(), lib.get()), -1);
}
