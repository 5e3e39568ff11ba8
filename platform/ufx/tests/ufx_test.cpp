// The image-file library: round trips through every writable format, the run-length
// row writer, error numbers, header-only opens, row order and the format table.
#include "platform/ufx/tests/ufx_util.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

namespace {

// Exercises the image library through its handle calls and checks both what comes back and what is
// left on disk. A writer is opened, has its info record filled, passes it to UFX_WriteInfo, takes
// rows in sequence and puts the finished file in place at UFX_Close; a reader has its record
// filled at open and serves rows by number. The tests share the format list below, where the lossy
// flag allows pixel differences and the indexed flag selects the palette tests, and each test
// works in its own TempDir. Some inputs are built byte by byte or with libtiff, so the readers
// also meet files that the library's writers did not make.
struct FormatCase {
    const char *name;
    bool lossy;
    bool indexed;      // keeps palette indices
    double res_tolerance;
};
const FormatCase formats[] = {
    {"a.tif", false, true, 1e-4},
    {"a.png", false, true, 1e-3},
    {"a.bmp", false, true, 1e-3},
    {"a.jpg", true, false, 0.01},
};

TEST(UfxRoundTrip, RgbThroughEveryFormat)
{
    TempDir dir;
    const int w = 37, h = 23;
    std::vector<uint8_t> px = test_rgb(w, h);
    for (const FormatCase &c : formats) {
        SCOPED_TRACE(c.name);
        std::string p = dir / c.name;
        ASSERT_EQ(ufx_write_rgb(p, "w", w, h, px, 11.811), 0) << UFX_GetError();
        UfxHandle in = UFX_Open(p.c_str(), "r");
        ASSERT_TRUE(in) << UFX_GetError();
        EXPECT_EQ(in->info->width, w);
        EXPECT_EQ(in->info->height, h);
        EXPECT_EQ(in->info->format_id, UFX_TYPE_RGB);
        // A colour count of 0 marks an image without a palette.
        EXPECT_EQ(in->info->colors, 0);
        EXPECT_NEAR(in->info->x_res, 11.811, c.res_tolerance);
        EXPECT_NEAR(in->info->y_res, 11.811, c.res_tolerance);
        UFX_Close(in);
        // The pixels are read through a fresh open after the record checks. Only JPEG gets slack,
        // up to 40 per sample; the other three formats must match exactly.
        EXPECT_LE(max_difference(ufx_read_rgb(p), px), c.lossy ? 40 : 0);
    }
}

TEST(UfxRoundTrip, IndexedKeepsPaletteAndIndices)
{
    TempDir dir;
    const int w = 41, h = 9;
    // The counts need different index widths: 2 colours fit 1 bit, 13 need 4 bits and 200 need 8.
    // A 13-colour image may therefore come back with 16 palette entries.
    for (int n : {2, 13, 200}) {
        std::vector<uint32_t> px = test_indices(w, h, n);
        for (const FormatCase &c : formats) {
            if (!c.indexed)
                continue;
            SCOPED_TRACE(std::string(c.name) + " colours " + std::to_string(n));
            std::string p = dir / c.name;
            ASSERT_EQ(ufx_write_indexed(p, "w", w, h, px, n), 0) << UFX_GetError();
            UfxHandle in = UFX_Open(p.c_str(), "r");
            ASSERT_TRUE(in);
            // Formats store palettes of whole bit widths; the colours given come first.
            ASSERT_GE(in->info->colors, n);
            uint8_t *want = test_palette(n);
            // Palette entries are 4 bytes wide with the colour in bytes 1 to 3, so colour 2 sits
            // in bytes 9 to 11. Byte 0 is not compared.
            for (int i = 0; i < n; i++)
                ASSERT_EQ(memcmp(in->info->palette + i * 4 + 1, want + i * 4 + 1, 3), 0) << i;
            std::vector<uint32_t> row(static_cast<size_t>(w));
            for (int y = 0; y < h; y++) {
                ASSERT_EQ(UFX_ReadIndexLine(in, y, row.data()), 0);
                ASSERT_TRUE(std::equal(row.begin(), row.end(), px.begin() + y * w)) << "row " << y;
            }
            UFX_Close(in);
            // The palette came from UFX_Alloc and is owned by no image.
            UfxHandle tmp = UFX_Open((dir / "x.tif").c_str(), "w");
            // This throwaway writer takes the palette over so that closing it disposes of the
            // memory; `want` must not be used after the close. It gets no header and no rows.
            tmp->info->palette = want;
            UFX_Close(tmp);
        }
    }
}

TEST(UfxRoundTrip, IndexedRowsBecomeRgbWhereAFormatHasNoPalette)
{
    TempDir dir;
    const int w = 10, h = 4;
    std::vector<uint32_t> idx = test_indices(w, h, 300);
    std::vector<uint8_t> want;
    uint8_t *pal = test_palette(300);
    // Builds the expected RGB by looking up each index, so index 2 appends palette bytes 9, 10 and
    // 11.
    for (uint32_t i : idx)
        want.insert(want.end(), pal + i * 4 + 1, pal + i * 4 + 4);
    // 300 colours do not fit PNG's or a bitmap's palette; RGB is written instead.
    for (const char *name : {"b.png", "b.bmp", "b.tif"}) {
        SCOPED_TRACE(name);
        std::string p = dir / name;
        ASSERT_EQ(ufx_write_indexed(p, "w", w, h, idx, 300), 0);
        // Compares colours only, so it holds whether a format kept the palette or wrote RGB.
        EXPECT_EQ(ufx_read_rgb(p), want);
    }
    UfxHandle tmp = UFX_Open((dir / "x.tif").c_str(), "w");
    tmp->info->palette = pal;
    UFX_Close(tmp);
}

TEST(UfxRoundTrip, ImageTypeAndOptionsFromTheSaveDialog)
{
    TempDir dir;
    const int w = 8, h = 3;
    std::vector<uint8_t> px = test_rgb(w, h);
    std::vector<uint8_t> grey;
    for (size_t i = 0; i < px.size(); i += 3) {
        // Integer luma: the weights add up to 1000 and the 500 rounds to nearest. Pure red gives
        // (299 * 255 + 500) / 1000 = 76, and white stays 255.
        uint8_t g = uint8_t((299 * px[i] + 587 * px[i + 1] + 114 * px[i + 2] + 500) / 1000);
        grey.insert(grey.end(), {g, g, g});
    }
    // Each of the five option values must give the pixels back exactly, so none may select a lossy
    // form for this image.
    for (int option = 0; option <= 4; option++) {
        SCOPED_TRACE(option);
        std::string p = dir / "c.tif";
        ASSERT_EQ(ufx_write_rgb(p, "w", w, h, px, 0, 0, option), 0);
        EXPECT_EQ(ufx_read_rgb(p), px);
    }
    // The rows go in as RGB and the requested type makes the writer turn them grey, so the file
    // must match `grey` and not `px`.
    ASSERT_EQ(ufx_write_rgb(dir / "g.png", "w", w, h, px, 0, UFX_TYPE_GREY), 0);
    UfxHandle in = UFX_Open((dir / "g.png").c_str(), "i");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->info->format_id, UFX_TYPE_GREY);
    UFX_Close(in);
    EXPECT_EQ(ufx_read_rgb(dir / "g.png"), grey);

    // The save dialog's first value picks from the format's image types: TIFF's third is grey.
    UfxHandle g = UFX_Open((dir / "g.tif").c_str(), "w");
    g->info->width = w;
    g->info->height = h;
    // On a writer this is a position in the format's type list, counted from 1, and not a
    // UFX_TYPE_ value. It has to be set before UFX_WriteInfo takes the record.
    g->info->format_id = 3;
    ASSERT_EQ(UFX_WriteInfo(g), 0);
    for (int y = 0; y < h; y++)
        ASSERT_EQ(UFX_WriteRGBLine(g, &px[size_t(y) * w * 3]), 0);
    ASSERT_EQ(UFX_Close(g), 0);
    EXPECT_EQ(ufx_read_rgb(dir / "g.tif"), grey);

    // A palette image written with type RGB (UFX_SetImageType 5) holds RGB.
    UfxHandle o = UFX_Open((dir / "t.tif").c_str(), "w,tif");
    ASSERT_TRUE(o);
    o->info->width = 2;
    o->info->height = 1;
    o->info->colors = 2;
    o->info->palette = test_palette(2);
    // The type must be chosen before UFX_WriteInfo; CallsTheImageCannotServe expects the same call
    // to fail afterwards.
    ASSERT_EQ(UFX_SetImageType(o, UFX_TYPE_RGB), 0);
    ASSERT_EQ(UFX_WriteInfo(o), 0);
    // Indices are passed in here as 16-bit words, while the tests read them back as 32-bit values.
    uint16_t row[2] = {1, 0};
    ASSERT_EQ(UFX_WriteIndexLine(o, row), 0);
    ASSERT_EQ(UFX_Close(o), 0);
    in = UFX_Open((dir / "t.tif").c_str(), "r");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->info->format_id, UFX_TYPE_RGB);
    UFX_Close(in);
}

// Run rows as a design stores them, and what each must read back as.
TEST(UfxRleLine, WordsAndRawRowsWithTheMarkerDropped)
{
    TempDir dir;
    const int w = 10;
    // `bytes` is one stored row exactly as handed to the writer, `bits` the index width the row
    // was packed with, and `want` the plain indices it must expand to.
    struct Case {
        const char *what;
        int bits;
        int marker_variant;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> want;
    };
    // Lays 16-bit words out as bytes in the machine's own order, the same layout a caller's
    // uint16_t array has. Keeping bytes lets one field hold both word rows and the three-byte rows
    // of the last case.
    auto words = [](std::initializer_list<uint16_t> ws) {
        std::vector<uint8_t> b;
        for (uint16_t v : ws) {
            uint8_t two[2];
            memcpy(two, &v, 2);
            b.insert(b.end(), two, two + 2);
        }
        return b;
    };
    // A word holds the run length less one above the index bits: (3 << 6) | 2 is 194, four pixels
    // of index 2. With 6 bits and the marker variant, (9 << 6) | 32 | 5 is ten pixels of 37, read
    // as 5 once the marker bit 32 is gone. At 15 bits one bit is left for the length, so ten
    // pixels take five words. In the three-byte case the index is in the last byte, and 1, 0, 4
    // still reads as 4.
    const Case cases[] = {
        {"6 bits: runs of 4, 1, 5", 6, 0, words({(3 << 6) | 2, 7, (4 << 6) | 1}),
         {2, 2, 2, 2, 7, 1, 1, 1, 1, 1}},
        {"6 bits: marker bit 32 dropped", 6, 1, words({(9 << 6) | 32 | 5}), std::vector<uint32_t>(10, 5)},
        {"15 bits: longest run is 2", 15, 0, words({(1 << 15) | 9, (1 << 15) | 9, (1 << 15) | 3, (1 << 15) | 3, (1 << 15) | 3}),
         {9, 9, 9, 9, 3, 3, 3, 3, 3, 3}},
        {"16 bits: one word a pixel", 16, 0, words({1, 2, 3, 4, 5, 6, 7, 8, 9, 0x8000 | 10}),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"17 bits without marker: one word a pixel", 17, 0, words({1, 1, 1, 1, 1, 2, 2, 2, 2, 2}),
         {1, 1, 1, 1, 1, 2, 2, 2, 2, 2}},
        {"17 bits with marker: three bytes a pixel", 17, 1,
         {0, 0, 4, 0, 0, 4, 1, 0, 4, 0, 0, 4, 0, 0, 4, 0, 0, 9, 0, 0, 9, 0, 0, 9, 0, 0, 9, 0, 0, 9},
         {4, 4, 4, 4, 4, 9, 9, 9, 9, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = dir / "r.tif";
        UfxHandle o = UFX_Open(p.c_str(), "w");
        ASSERT_TRUE(o);
        o->info->width = w;
        // Two rows from the same bytes must come back alike, which shows that decoding one row
        // leaves nothing behind for the next.
        o->info->height = 2;
        o->info->colors = 12;
        // Twelve colours cover the largest index in the cases, 10; an index beyond the palette
        // would make the row fail.
        o->info->palette = test_palette(12);
        o->info->marker_variant = c.marker_variant;
        ASSERT_EQ(UFX_WriteInfo(o), 0);
        // The first pass of rows, then the passes the caller acknowledged are taken in.
        ASSERT_EQ(UFX_WriteRLELine(o, c.bytes.data(), c.bits), 0);
        ASSERT_EQ(UFX_WriteRLELine(o, c.bytes.data(), c.bits), 0);
        ASSERT_EQ(UFX_Close(o), 0);
        UfxHandle in = UFX_Open(p.c_str(), "r");
        ASSERT_TRUE(in);
        std::vector<uint32_t> row(w);
        for (int y = 0; y < 2; y++) {
            ASSERT_EQ(UFX_ReadIndexLine(in, y, row.data()), 0);
            EXPECT_EQ(row, c.want);
        }
        UFX_Close(in);
    }
}

TEST(UfxRleLine, RunsPastTheRowFailAndLeaveTheOldFile)
{
    TempDir dir;
    std::string p = dir / "keep.tif";
    std::vector<uint8_t> px = test_rgb(3, 3);
    ASSERT_EQ(ufx_write_rgb(p, "w", 3, 3, px), 0);
    std::vector<uint8_t> before = read_bytes(p);

    // Opening a writer on an existing file must not touch that file yet; its bytes are compared
    // again after the close.
    UfxHandle o = UFX_Open(p.c_str(), "w");
    ASSERT_TRUE(o);
    o->info->width = 10;
    o->info->height = 1;
    o->info->colors = 4;
    o->info->palette = test_palette(4);
    ASSERT_EQ(UFX_WriteInfo(o), 0);
    // The stored length is one less than the run, so this word asks for 12 pixels in a row of 10.
    uint16_t too_long[] = {(11 << 6) | 1};
    EXPECT_NE(UFX_WriteRLELine(o, too_long, 6), 0);
    EXPECT_EQ(UFX_GetError(), EINVAL);
    // The run of 10 fits the row exactly, which leaves the index as the only reason to refuse it.
    uint16_t bad_index[] = {(9 << 6) | 4};  // index 4 of a 4-colour palette
    EXPECT_NE(UFX_WriteRLELine(o, bad_index, 6), 0);
    EXPECT_NE(UFX_Close(o), 0);  // no row was written: the old file stays
    EXPECT_EQ(read_bytes(p), before);

    // A write that fails on the disk leaves the old file and no temporary behind.
    ASSERT_EQ(ufx_write_rgb(p, "w", 3, 3, px), 0);
    before = read_bytes(p);
    o = UFX_Open(p.c_str(), "w");
    o->info->width = 3;
    o->info->height = 1;
    o->info->x_res = NAN;
    o->info->colors = -1;
    EXPECT_NE(UFX_WriteInfo(o), 0);
    EXPECT_EQ(UFX_GetError(), EINVAL);
    UFX_Close(o);
    EXPECT_EQ(read_bytes(p), before);
    // Counts directory entries other than the two dot entries. Only keep.tif should be there, so a
    // leftover temporary with an ordinary name would raise the count to 2.
    int entries = 0;
    DIR *d = opendir(dir.path.c_str());
    while (dirent *e = readdir(d))
        entries += e->d_name[0] != '.' || strlen(e->d_name) > 2;
    closedir(d);
    EXPECT_EQ(entries, 1);
}

// A writer closed before its last row (a failed read, a cancel) or after a failed row
// leaves the file it would replace as it was, mode and all, and no temporary behind.
TEST(UfxClose, UnfinishedWritesLeaveTheTargetAlone)
{
    TempDir dir;
    const int w = 5, h = 4;
    std::vector<uint8_t> px = test_rgb(w, h);
    for (const char *name : {"a.tif", "a.png", "a.jpg", "a.bmp", "a.dzn", "page.prntemp"}) {
        SCOPED_TRACE(name);
        std::string p = dir / name;
        // The name page.prntemp does not name a format by its extension, so the mode has to force
        // TIFF.
        const char *mode = strstr(name, "prntemp") ? "w,tif" : "w";
        ASSERT_EQ(ufx_write_rgb(p, mode, w, h, px), 0) << UFX_GetError();
        // A mode set by hand, so that the check after the loop notices if the file was replaced
        // with one of default permissions.
        ASSERT_EQ(chmod(p.c_str(), 0640), 0);
        std::vector<uint8_t> before = read_bytes(p);
        // Tries each incomplete count from no rows to 3 of 4, so that a close right after the
        // header and one just before the last row are both covered.
        for (int rows = 0; rows < h; rows++) {
            UfxHandle o = UFX_Open(p.c_str(), mode);
            ASSERT_TRUE(o);
            o->info->width = w;
            o->info->height = h;
            ASSERT_EQ(UFX_WriteInfo(o), 0) << UFX_GetError();
            for (int y = 0; y < rows; y++)
                ASSERT_EQ(UFX_WriteRGBLine(o, &px[size_t(y) * w * 3]), 0);
            EXPECT_NE(UFX_Close(o), 0);
            EXPECT_EQ(read_bytes(p), before);
        }
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        // The mask keeps the permission, set-id and sticky bits and drops the file type that
        // st_mode also carries.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    int entries = 0;
    DIR *d = opendir(dir.path.c_str());
    while (dirent *e = readdir(d))
        entries += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
    closedir(d);
    // One file for each of the six names; a temporary left by any unfinished writer would add to
    // it.
    EXPECT_EQ(entries, 6);
}

// New images follow the umask like any other new file; a replaced image keeps its mode.
TEST(UfxClose, WrittenFilesTakeTheUsualMode)
{
    TempDir dir;
    std::vector<uint8_t> px = test_rgb(3, 2);
    // The umask belongs to the whole process, so it is fixed here to make the result predictable
    // and put back at the end. With 022 a new file gets 0666 less 022, which is 0644.
    mode_t old_mask = umask(022);
    for (const char *name : {"n.tif", "n.png", "n.jpg", "n.bmp", "n.dzn"}) {
        SCOPED_TRACE(name);
        std::string p = dir / name;
        struct stat st;
        ASSERT_EQ(ufx_write_rgb(p, "w", 3, 2, px), 0) << UFX_GetError();
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        // 0664 has the group write bit that umask 022 would clear, so finding it after the rewrite
        // proves that the old mode was carried over and not worked out anew.
        ASSERT_EQ(chmod(p.c_str(), 0664), 0);
        ASSERT_EQ(ufx_write_rgb(p, "w", 3, 2, px), 0);
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0664u);
    }
    umask(old_mask);
}

TEST(UfxPasses, AcknowledgedPassesTakeFurtherRows)
{
    TempDir dir;
    std::vector<uint8_t> px = test_rgb(4, 2);
    for (bool ack : {false, true}) {
        SCOPED_TRACE(ack);
        UfxHandle o = UFX_Open((dir / "p.bmp").c_str(), "w");
        o->info->width = 4;
        o->info->height = 2;
        o->info->passes = 3;
        // Without the acknowledgement the writer takes a single pass, whatever `passes` says. Like
        // the rest of the record this is set before UFX_WriteInfo.
        o->info->passes_ack = ack;
        ASSERT_EQ(UFX_WriteInfo(o), 0);
        int taken = 0;
        // Offers one row more than three passes of two rows. The row repeats as u % 2, at 12 bytes
        // for 4 RGB pixels, so each pass carries the same picture.
        for (int u = 0; u < 7; u++)
            taken += UFX_WriteRGBLine(o, &px[size_t(u % 2) * 12]) == 0;
        // Acknowledged: 2 rows * 3 passes = 6 taken and the seventh refused. Otherwise the 2 rows
        // of the first pass are taken and five are refused.
        EXPECT_EQ(taken, ack ? 6 : 2);
        // Rows refused because the image is already full do not make the close fail, unlike rows
        // that are missing.
        EXPECT_EQ(UFX_Close(o), 0);
        EXPECT_EQ(ufx_read_rgb(dir / "p.bmp"), px);
    }
}

TEST(UfxErrors, OpenFailuresSetTheirNumbers)
{
    TempDir dir;
    write_bytes(dir / "text.tif", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    write_bytes(dir / "empty.png", {});
    // A valid little-endian TIFF start whose directory offset, 0x7FFFFFFF, lies far beyond these
    // 11 bytes. The format is recognised, so the error is about the header and not the format.
    write_bytes(dir / "bad.tif", {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3});
    // The signature is whole and the header chunk announces 13 bytes, but the file ends before the
    // first of them.
    write_bytes(dir / "bad.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
    // Start marker, an empty application segment and end marker: recognisable as JPEG, but with no
    // frame that gives a size.
    write_bytes(dir / "bad.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0xFF, 0xD9});
    // A bitmap header with run-length compression, and one whose rows are cut short.
    std::vector<uint8_t> bmp(14 + 40 + 8, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    // The pixel data should start at byte 62, which is also where the file ends. Four rows of 4
    // pixels at 24 bits would need 48 bytes more.
    bmp[10] = 14 + 40 + 8;
    bmp[14] = 40;
    bmp[18] = 4;
    bmp[22] = 4;
    bmp[26] = 1;
    bmp[28] = 24;
    std::vector<uint8_t> rle = bmp;
    // Sets the compression field to 8-bit run-length coding while the depth stays at 24 bits, a
    // pairing the reader must turn down as unsupported.
    rle[30] = 1;
    write_bytes(dir / "rle.bmp", rle);
    write_bytes(dir / "short.bmp", bmp);
    // An empty name makes the path the directory itself, hence EISDIR.
    struct Case {
        const char *name;
        int err;
    } cases[] = {
        {"missing.tif", ENOENT}, {"", EISDIR}, {"text.tif", UFX_ERR_FORMAT}, {"empty.png", UFX_ERR_FORMAT},
        {"bad.tif", UFX_ERR_HEADER}, {"bad.png", UFX_ERR_HEADER}, {"bad.jpg", UFX_ERR_HEADER},
        {"rle.bmp", UFX_ERR_VERSION}, {"short.bmp", UFX_ERR_DATA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both modes must report the same error, so even a header-only open has to notice that
        // short.bmp lacks its rows.
        for (const char *mode : {"r", "i"}) {
            // Cleared first so that a number left by the previous case cannot satisfy the errno
            // check.
            errno = 0;
            EXPECT_EQ(UFX_Open((dir / c.name).c_str(), mode), nullptr);
            EXPECT_EQ(UFX_GetError(), c.err);
            EXPECT_EQ(errno, c.err);
        }
    }
    // A writer picks its format from the extension, so an unknown one already fails at open, as
    // does a missing folder below.
    EXPECT_EQ(UFX_Open((dir / "out.xyz").c_str(), "w"), nullptr);
    EXPECT_EQ(UFX_GetError(), UFX_ERR_FORMAT);
    EXPECT_EQ(UFX_Open((dir / "no/such/folder.tif").c_str(), "w"), nullptr);
    EXPECT_EQ(UFX_GetError(), ENOENT);
    // Root can read a file whatever its mode bits say, so the EACCES check makes sense only for
    // other users.
    if (geteuid() != 0) {
        write_bytes(dir / "locked.tif", test_rgb(2, 2));
        chmod((dir / "locked.tif").c_str(), 0);
        EXPECT_EQ(UFX_Open((dir / "locked.tif").c_str(), "r"), nullptr);
        EXPECT_EQ(UFX_GetError(), EACCES);
    }
}

TEST(UfxErrors, DamagedDataFailsTheRowNotTheProgram)
{
    TempDir dir;
    const int w = 200, h = 200;
    std::vector<uint8_t> px = test_rgb(w, h);
    for (const char *name : {"d.png", "d.jpg", "d.tif"}) {
        SCOPED_TRACE(name);
        std::string p = dir / name;
        ASSERT_EQ(ufx_write_rgb(p, "w", w, h, px, 0, 0, 2), 0);
        std::vector<uint8_t> bytes = read_bytes(p);
        // TIFF keeps its directory at the end: cut the data in the middle instead.
        if (name[2] == 't')
            std::fill(bytes.begin() + 16, bytes.begin() + 16 + bytes.size() / 3, 0xFF);
        else
            bytes.resize(bytes.size() / 2);
        write_bytes(p, bytes);
        UfxHandle in = UFX_Open(p.c_str(), "r");
        // The start of the file is intact, so the open must succeed and the damage may show only
        // when rows are read.
        ASSERT_TRUE(in) << UFX_GetError();
        std::vector<uint8_t> row(size_t(w) * 3);
        // Rows decoded before the damage may still succeed; what matters is that a failing row
        // reports UFX_ERR_DATA and the loop can go on.
        int failed = 0;
        for (int y = 0; y < h; y++)
            if (UFX_ReadRGBLine(in, y, row.data()) != 0) {
                failed++;
                EXPECT_EQ(UFX_GetError(), UFX_ERR_DATA);
            }
        if (name[2] != 'j') {  // libjpeg pads a cut stream with grey instead of failing
            EXPECT_GT(failed, 0);
        }
        UFX_Close(in);
    }
}

TEST(UfxErrors, CallsTheImageCannotServe)
{
    TempDir dir;
    std::vector<uint8_t> px = test_rgb(5, 5);
    ASSERT_EQ(ufx_write_rgb(dir / "rgb.png", "w", 5, 5, px), 0);
    UfxHandle in = UFX_Open((dir / "rgb.png").c_str(), "r");
    ASSERT_TRUE(in);
    uint32_t idx[5];
    uint8_t buf[15 * 4];
    // An RGB image has neither palette indices nor ink layers, so both kinds of read are refused.
    EXPECT_NE(UFX_ReadIndexLine(in, 0, idx), 0);
    EXPECT_NE(UFX_ReadMultiChannel(in, 0, buf), 0);
    // Valid rows run from 0 to 4, so this and the next call probe just outside each end.
    EXPECT_NE(UFX_ReadRGBLine(in, 5, buf), 0);
    EXPECT_NE(UFX_ReadRGBLine(in, -1, buf), 0);
    EXPECT_NE(UFX_WriteRGBLine(in, buf), 0);
    EXPECT_NE(UFX_WriteInfo(in), 0);
    // Holds the number set by the latest refusal, UFX_WriteInfo on a reader.
    EXPECT_EQ(UFX_GetError(), EINVAL);
    // The record's size is the image's: rows are refused once a caller has changed it.
    in->info->width = 500;
    // A row of 500 pixels would be 1500 bytes and `buf` holds 60, so the refusal has to come
    // before anything is copied.
    EXPECT_NE(UFX_ReadRGBLine(in, 0, buf), 0);
    in->info->width = 5;
    // Once the width is put back the same handle works again; the refusal leaves no lasting error
    // state.
    EXPECT_EQ(UFX_ReadRGBLine(in, 0, buf), 0);
    EXPECT_EQ(UFX_Close(in), 0);
    EXPECT_NE(UFX_ReadRGBLine(nullptr, 0, buf), 0);
    EXPECT_EQ(UFX_Close(nullptr), 0);

    // A writer takes rows only after its header, and RGB rows only when it writes RGB.
    UfxHandle o = UFX_Open((dir / "o.png").c_str(), "w");
    EXPECT_NE(UFX_WriteRGBLine(o, buf), 0);
    o->info->width = 5;
    o->info->height = 5;
    o->info->colors = 3;
    o->info->palette = test_palette(3);
    ASSERT_EQ(UFX_WriteInfo(o), 0);
    EXPECT_NE(UFX_SetImageType(o, UFX_TYPE_RGB), 0);
    // The palette given before UFX_WriteInfo made this an indexed image, and its type can no
    // longer be changed.
    EXPECT_NE(UFX_WriteRGBLine(o, buf), 0);
    EXPECT_NE(UFX_Close(o), 0);  // no row was given
    // There was no earlier file, so the failed close must not leave a new one under the target
    // name.
    EXPECT_FALSE(file_exists(dir / "o.png"));
}

TEST(UfxHeaderOnly, ModeIFillsTheRecordAndReadsNoRows)
{
    TempDir dir;
    std::vector<uint8_t> px = test_rgb(30, 20);
    for (const FormatCase &c : formats) {
        SCOPED_TRACE(c.name);
        std::string p = dir / c.name;
        ASSERT_EQ(ufx_write_rgb(p, "w", 30, 20, px, 23.622), 0);
        UfxHandle in = UFX_Open(p.c_str(), "i");
        ASSERT_TRUE(in);
        EXPECT_EQ(in->info->width, 30);
        EXPECT_EQ(in->info->height, 20);
        EXPECT_NEAR(in->info->x_res, 23.622, 0.01);
        EXPECT_EQ(in->info->pivot_x, 0);
        EXPECT_EQ(in->info->pivot_y, 0);
        EXPECT_EQ(in->info->file_size, int32_t(read_bytes(p).size()));
        // The record holds the bare file name without its folder.
        EXPECT_STREQ(in->info->name, c.name);
        EXPECT_STRNE(in->info->description, "Varonte");
        uint8_t row[90];
        // The buffer is large enough, 30 pixels * 3 bytes, so the refusal comes from the mode
        // alone.
        EXPECT_NE(UFX_ReadRGBLine(in, 0, row), 0);
        UFX_Close(in);
    }
}

TEST(UfxRowOrder, RowsReadInAnyOrder)
{
    TempDir dir;
    const int w = 19, h = 40;
    std::vector<uint8_t> px = test_rgb(w, h);
    // Mixes first and last rows, steps back, a repeated row and long jumps, so a reader that
    // decodes in sequence has to restart or keep what it has decoded.
    const int order[] = {0, 39, 5, 4, 4, 20, 1, 38};
    for (const FormatCase &c : formats) {
        SCOPED_TRACE(c.name);
        std::string p = dir / c.name;
        ASSERT_EQ(ufx_write_rgb(p, "w", w, h, px), 0);
        // The reference comes from the same file and not from `px`, because JPEG changes the
        // pixels.
        std::vector<uint8_t> all = ufx_read_rgb(p);
        ASSERT_EQ(all.size(), px.size());
        UfxHandle in = UFX_Open(p.c_str(), "r");
        std::vector<uint8_t> row(size_t(w) * 3);
        for (int y : order) {
            ASSERT_EQ(UFX_ReadRGBLine(in, y, row.data()), 0) << y;
            EXPECT_TRUE(std::equal(row.begin(), row.end(), all.begin() + size_t(y) * w * 3)) << y;
        }
        UFX_Close(in);
    }
}

// TIFF layouts other writers produce, made with libtiff directly.
struct TiffLayout {
    const char *what;
    uint16_t photometric, spp, bps, planar;
    uint32_t tile;      // 0: strips of 3 rows
    // The format_id the reader must report for this layout.
    int type;
};

// Writes one image in the given layout and returns its content in `samples`, always as interleaved
// 8-bit values whatever the file's depth or planes: component c of pixel (x, y) is at (y * w + x)
// * spp + c. Callers can therefore check all layouts the same way.
void write_tiff(const std::string &p, const TiffLayout &l, int w, int h, std::vector<uint8_t> *samples)
{
    TIFF *t = TIFFOpen(p.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bps);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (l.photometric == PHOTOMETRIC_SEPARATED)
    {
        TIFFSetField(t, TIFFTAG_INKSET, l.spp == 4 ? INKSET_CMYK : INKSET_MULTIINK);
        TIFFSetField(t, TIFFTAG_NUMBEROFINKS, l.spp);
    }
    // 8-bit samples of every pixel and plane, kept to check against.
    int planes = l.planar == PLANARCONFIG_SEPARATE ? l.spp : 1;
    // Components per pixel in one buffer. Planar RGB makes three passes with one component each;
    // interleaved RGB makes one pass with three.
    int per = l.planar == PLANARCONFIG_SEPARATE ? 1 : l.spp;
    samples->assign(size_t(w) * h * l.spp, 0);
    // A repeatable pattern that differs between neighbours: sample 8 is 232 + 1 = 233, and sample
    // 9 is 262, which wraps to 6. For 1-bit images just the lowest bit counts and is stored as 0
    // or 255, the grey a reader should show.
    for (size_t i = 0; i < samples->size(); i++)
        (*samples)[i] = uint8_t((i * 29 + i / 7) & (l.bps == 1 ? 1 : 0xFF)) * (l.bps == 1 ? 255 : 1);
    auto sample = [&](int x, int y, int c) { return (*samples)[(size_t(y) * w + x) * l.spp + c]; };
    // Packs n pixels of row y from column x0 for one plane. Positions outside the image become 0,
    // which fills the unused part of edge tiles.
    auto pack = [&](uint8_t *out, int x0, int n, int y, int plane) {
        for (int x = x0; x < x0 + n; x++)
            for (int k = 0; k < per; k++) {
                int c = planes > 1 ? plane : k;
                uint8_t v = x < w && y < h ? sample(x, y, c) : 0;
                size_t i = size_t(x - x0) * per + k;
                // Multiplying by 257 repeats the byte in both halves, 200 becoming 51400 or
                // 0xC8C8, so reducing to 8 bits gives back exactly 200. libtiff takes the samples
                // in the machine's byte order.
                if (l.bps == 16) {
                    uint16_t v16 = uint16_t(v * 257);
                    memcpy(out + i * 2, &v16, 2);
                } else if (l.bps == 1) {
                    // The leftmost pixel is the highest bit: pixel 10 sets 0x20 in byte 1. Bits
                    // are only ever added, so the callers must clear the buffer before each use.
                    if (v)
                        out[i / 8] |= uint8_t(0x80 >> (i % 8));
                } else {
                    out[i] = v;
                }
            }
    };
    if (l.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, l.tile);
        // The tile size depends on the tags set above, so it can be asked for only now. For
        // separate planes it covers one component.
        std::vector<uint8_t> buf(size_t(TIFFTileSize(t)));
        for (int p = 0; p < planes; p++)
            for (uint32_t ty = 0; ty < uint32_t(h); ty += l.tile)
                for (uint32_t tx = 0; tx < uint32_t(w); tx += l.tile) {
                    std::fill(buf.begin(), buf.end(), 0);
                    // Bytes in one tile row: an RGBA tile of side 16 has 1024 bytes, so 64 per
                    // row. With a 21 x 10 image the second tile holds columns 16 to 20 and the
                    // rest is padding.
                    size_t line = buf.size() / l.tile;
                    for (uint32_t r = 0; r < l.tile; r++)
                        pack(&buf[r * line], int(tx), int(l.tile), int(ty + r), p);
                    TIFFWriteTile(t, buf.data(), tx, ty, 0, uint16_t(p));
                }
    } else {
        // Ten rows make four strips, the last holding a single row, so the reader also meets a
        // short strip.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3);
        std::vector<uint8_t> buf(size_t(TIFFScanlineSize(t)));
        // Planes form the outer loop because compressed scanlines have to be written in order
        // within a strip.
        for (int p = 0; p < planes; p++)
            for (int y = 0; y < h; y++) {
                std::fill(buf.begin(), buf.end(), 0);
                pack(buf.data(), 0, w, y, p);
                TIFFWriteScanline(t, buf.data(), uint32_t(y), uint16_t(p));
            }
    }
    // Closing writes the directory; until then the file cannot be read.
    TIFFClose(t);
}

TEST(UfxTiff, LayoutsOfOtherWriters)
{
    TempDir dir;
    const int w = 21, h = 10;
    const TiffLayout layouts[] = {
        {"RGB 8 bit strips", PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_CONTIG, 0, UFX_TYPE_RGB},
        {"RGB 16 bit planar", PHOTOMETRIC_RGB, 3, 16, PLANARCONFIG_SEPARATE, 0, UFX_TYPE_RGB},
        {"RGBA 8 bit tiles", PHOTOMETRIC_RGB, 4, 8, PLANARCONFIG_CONTIG, 16, UFX_TYPE_RGB},
        {"RGB planar tiles", PHOTOMETRIC_RGB, 3, 8, PLANARCONFIG_SEPARATE, 16, UFX_TYPE_RGB},
        {"grey 8 bit", PHOTOMETRIC_MINISBLACK, 1, 8, PLANARCONFIG_CONTIG, 0, UFX_TYPE_GREY},
        {"grey 16 bit tiles", PHOTOMETRIC_MINISBLACK, 1, 16, PLANARCONFIG_CONTIG, 16, UFX_TYPE_GREY},
        {"bitmap", PHOTOMETRIC_MINISBLACK, 1, 1, PLANARCONFIG_CONTIG, 0, UFX_TYPE_BITMAP},
        {"CMYK", PHOTOMETRIC_SEPARATED, 4, 8, PLANARCONFIG_CONTIG, 0, UFX_TYPE_CMYK},
        {"CMYK planar", PHOTOMETRIC_SEPARATED, 4, 8, PLANARCONFIG_SEPARATE, 0, UFX_TYPE_CMYK},
        {"six inks", PHOTOMETRIC_SEPARATED, 6, 8, PLANARCONFIG_CONTIG, 16, UFX_TYPE_MULTICHANNEL},
    };
    for (const TiffLayout &l : layouts) {
        SCOPED_TRACE(l.what);
        std::string p = dir / "l.tif";
        std::vector<uint8_t> s;
        write_tiff(p, l, w, h, &s);
        UfxHandle in = UFX_Open(p.c_str(), "r");
        ASSERT_TRUE(in) << UFX_GetError();
        EXPECT_EQ(in->info->format_id, l.type);
        // Seven bytes per pixel is the widest row here: six inks and the extra leading layer.
        std::vector<uint8_t> row(size_t(w) * 7);
        std::vector<uint32_t> idx(static_cast<size_t>(w));
        // Reads from the bottom up, so strips and tiles are needed in the opposite order to that
        // in which they were written.
        for (int y = h - 1; y >= 0; y--) {
            const uint8_t *want = &s[size_t(y) * w * l.spp];
            // Steps by the file's sample count but compares three bytes. The fourth sample is not
            // tagged as alpha by write_tiff, so the colours must come back as stored and not
            // blended with white.
            if (l.photometric == PHOTOMETRIC_RGB) {
                ASSERT_EQ(UFX_ReadRGBLine(in, y, row.data()), 0);
                for (int x = 0; x < w; x++)
                    ASSERT_EQ(memcmp(&row[size_t(x) * 3], want + x * l.spp, 3), 0) << x << "," << y;
            } else if (l.photometric == PHOTOMETRIC_MINISBLACK) {
                ASSERT_EQ(UFX_ReadIndexLine(in, y, idx.data()), 0);
                for (int x = 0; x < w; x++) {
                    // Grey is checked through the palette, since an index need not equal its grey
                    // value.
                    const uint8_t *e = in->info->palette + idx[size_t(x)] * 4;
                    ASSERT_EQ(e[1], want[x]) << x << "," << y;
                }
            } else {
                // Each pixel starts with a byte for a layer the file does not have, expected to be
                // 0, and the inks follow. CMYK therefore takes 5 bytes a pixel, with the inks in
                // bytes 1 to 4.
                ASSERT_EQ(in->info->layer_count, l.spp + 1);
                ASSERT_EQ(UFX_ReadMultiChannel(in, y, row.data()), 0);
                for (int x = 0; x < w; x++) {
                    ASSERT_EQ(row[size_t(x) * (l.spp + 1)], 0);
                    ASSERT_EQ(memcmp(&row[size_t(x) * (l.spp + 1) + 1], want + x * l.spp, l.spp), 0) << x;
                }
            }
        }
        UFX_Close(in);
    }
}

TEST(UfxTiff, CmykReadsAsRgbThroughTheInks)
{
    TempDir dir;
    TiffLayout l = {"CMYK", PHOTOMETRIC_SEPARATED, 4, 8, PLANARCONFIG_CONTIG, 0, UFX_TYPE_CMYK};
    std::vector<uint8_t> s;
    write_tiff(dir / "k.tif", l, 4, 1, &s);
    UfxHandle in = UFX_Open((dir / "k.tif").c_str(), "r");
    ASSERT_TRUE(in);
    EXPECT_STREQ(in->info->layers[0].name, "Fabric");
    EXPECT_STREQ(in->info->layers[4].name, "Black");
    uint8_t rgb[12];
    ASSERT_EQ(UFX_ReadRGBLine(in, 0, rgb), 0);
    for (int x = 0; x < 4; x++) {
        const uint8_t *k = &s[size_t(x) * 4];
        // Light left after cyan and then black, in whole numbers. Pixel 0 has cyan 0 and black 87,
        // giving 168; pixel 1 has 116 and 204, giving 139 * 51 / 255 = 27. The tolerance of 2
        // leaves room for other rounding.
        int r = 255 * (255 - k[0]) / 255 * (255 - k[3]) / 255;
        EXPECT_NEAR(rgb[x * 3], r, 2) << x;
    }
    UFX_Close(in);
}

// Bitmaps as other programs write them: bottom-up, 4-bit, 16-bit bit fields.
TEST(UfxBmp, StoredForms)
{
    TempDir dir;
    // Builds the two headers plus `extra` bytes for a palette or bit masks, and sets the pixel
    // offset to the end of all that. The caller must therefore append the rows directly after it.
    auto header = [](int w, int h, int bpp, int compression, int extra) {
        std::vector<uint8_t> b(14 + 40 + size_t(extra), 0);
        b[0] = 'B';
        b[1] = 'M';
        uint32_t off = uint32_t(b.size());
        memcpy(&b[10], &off, 4);
        b[14] = 40;
        memcpy(&b[18], &w, 4);
        // A negative height marks rows stored from the top down.
        memcpy(&b[22], &h, 4);
        b[26] = 1;
        b[28] = uint8_t(bpp);
        b[30] = uint8_t(compression);
        return b;
    };
    // 4-bit, bottom-up, 3 x 2 with palette of 16: row 0 (top) = 1 2 3, row 1 = 4 5 6.
    std::vector<uint8_t> b4 = header(3, 2, 4, 0, 64);
    for (int i = 0; i < 16; i++)
        b4[54 + i * 4 + 2] = uint8_t(i * 16);  // red = 16 i
    // Rows are padded to 4 bytes and the bottom one comes first: 0x45 0x60 is 4 5 6 with half a
    // byte unused.
    b4.insert(b4.end(), {0x45, 0x60, 0, 0, 0x12, 0x30, 0, 0});
    write_bytes(dir / "b4.bmp", b4);
    UfxHandle in = UFX_Open((dir / "b4.bmp").c_str(), "r");
    ASSERT_TRUE(in);
    uint32_t idx[3];
    ASSERT_EQ(UFX_ReadIndexLine(in, 0, idx), 0);
    EXPECT_EQ(std::vector<uint32_t>(idx, idx + 3), (std::vector<uint32_t>{1, 2, 3}));
    ASSERT_EQ(UFX_ReadIndexLine(in, 1, idx), 0);
    EXPECT_EQ(std::vector<uint32_t>(idx, idx + 3), (std::vector<uint32_t>{4, 5, 6}));
    // The file stores red third in an entry while the record keeps it at byte 1, so entry 5 must
    // show 5 * 16 = 80 there.
    EXPECT_EQ(in->info->palette[5 * 4 + 1], 80);
    UFX_Close(in);

    // 16-bit 565 bit fields, top-down: pure red, green, blue.
    std::vector<uint8_t> b16 = header(3, -1, 16, 3, 12);
    // Five bits of red, six of green and five of blue. They sit between the header and the pixels,
    // in the 12 extra bytes.
    uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
    memcpy(&b16[54], masks, 12);
    b16.insert(b16.end(), {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0});
    write_bytes(dir / "b16.bmp", b16);
    // Full fields of 31 and 63 must widen to 255; shifting alone would give 248 and 252.
    EXPECT_EQ(ufx_read_rgb(dir / "b16.bmp"), (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255}));
}

TEST(UfxFormatTable, ListsReadableAndOfferedFormats)
{
    int count = 0;
    const UfxFormatInfo *f = UFX_FormatInfo(&count);
    ASSERT_GE(count, 4);
    TempDir dir;
    for (int i = 0; i < count; i++) {
        SCOPED_TRACE(f[i].name);
        EXPECT_GT(strlen(f[i].name), 0u);
        EXPECT_EQ(strncmp(f[i].patterns, "*.", 2), 0);
        // Targa and EPS are written only; every other format is read too.
        bool write_only = strcmp(f[i].name, "Targa") == 0 || strcmp(f[i].name, "Encapsulated PostScript") == 0;
        EXPECT_EQ(f[i].readable != 0, !write_only);
        ASSERT_TRUE(f[i].output);
        ASSERT_GT(f[i].type_count, 0);
        // Every format but the suite's own design takes RGB images.
        bool design = f[i].types[0] == UFX_TYPE_DESIGN;
        EXPECT_EQ(std::find(f[i].types, f[i].types + f[i].type_count, UFX_TYPE_RGB) != f[i].types + f[i].type_count,
                  !design);
        // The checks below write an RGB image, which this format does not list among its types.
        if (design)
            continue;
        for (int k = 0; k < f[i].type_count; k++)
            EXPECT_TRUE(f[i].type_names[k] && *f[i].type_names[k]);
        for (int k = 0; k < f[i].option_count; k++)
            EXPECT_TRUE(f[i].option_names[k] && *f[i].option_names[k]);
        // Every sibling extension writes this format, whatever its case.
        std::string sib = f[i].siblings;
        size_t start = 0;
        // Walks a list parted by bars: "tif|tiff" would give "tif", then "tiff" from position 4,
        // and the missing next bar ends the loop.
        while (start <= sib.size()) {
            size_t bar = sib.find('|', start);
            std::string ext = sib.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            for (char &ch : ext)
                ch = char(toupper(ch));
            std::string p = dir / ("x." + ext);
            ASSERT_EQ(ufx_write_rgb(p, "w", 2, 2, test_rgb(2, 2)), 0) << ext;
            UfxHandle in = UFX_Open(p.c_str(), "i");
            ASSERT_EQ(in != nullptr, !write_only);
            if (in) {
                EXPECT_STREQ(in->info->description, f[i].name);
            }
            // For write-only formats `in` is null here, which UFX_Close accepts.
            UFX_Close(in);
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
    }
    // "w,tif" writes TIFF whatever the name says.
    ASSERT_EQ(ufx_write_rgb(dir / "job.prntemp", "w,tif", 2, 2, test_rgb(2, 2)), 0);
    // A little-endian TIFF file starts with the letters II.
    EXPECT_EQ(read_bytes(dir / "job.prntemp")[0], 'I');
}

} // namespace
