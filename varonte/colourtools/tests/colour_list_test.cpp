// ".aco" and ".atl" readers on byte fixtures, the text import layouts and the export lines.
#include "clib_fixture.h"
#include "libs/base/prru_records.h"
#include "libs/colour/convert.h"
#include "varonte/colourtools/colour_list.h"

#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Feeds the colour list readers with files built byte by byte in memory, and checks the libraries
// they return and the text lines written back out. The builders produce well-formed ".aco" and
// ".atl" data, which the tests then shorten or alter to reach the refusals. Parsing is tested on
// plain buffers first; the tests that go through files and the current library use the folders of
// one shared home, which exists only between the environment's set-up and tear-down.
ClibHome *home;
// GoogleTest owns the registered environment and runs SetUp before the first test, so the home may
// be used in test bodies but not in static initialisers.
struct Env : ::testing::Environment {
    void SetUp() override { home = new ClibHome; }
    void TearDown() override { delete home; }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

// Appends the low 16 bits high byte first, the order of ".aco" words: 65036 becomes FE 0C.
void put16(std::vector<uint8_t> &b, unsigned v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// Builds a version 1 block: the version, the count, then five words for each colour, the colour
// space and four components. The size is 4 + 10 * n bytes.
std::vector<uint8_t> aco(const std::vector<std::array<unsigned, 5>> &records)
{
    std::vector<uint8_t> b;
    put16(b, 1);
    put16(b, unsigned(records.size()));
    for (auto &r : records)
        for (unsigned v : r)
            put16(b, v);
    return b;
}

// Appends one version 2 record: five colour words, a 32-bit length in 16-bit units, and the name.
// The length is written as given, but at most the name and one closing zero follow, so a large
// length makes a record that claims more than it holds.
void aco_name(std::vector<uint8_t> &b, const std::string &name, unsigned units)
{
    for (int k = 0; k < 5; k++)
        put16(b, 0);
    put16(b, units >> 16);
    put16(b, units & 0xFFFF);
    for (unsigned u = 0; u < units && u < name.size() + 1; u++)
        put16(b, u < name.size() ? uint8_t(name[u]) : 0);
}

// Frees the library at the end of the scope, and a null pointer does no harm there. Indexing needs
// a library, so the tests assert the pointer first. Do not copy a LibPtr: both copies would free
// the same block.
struct LibPtr {
    ColorLibrary *p;
    ~LibPtr() { free(p); }
    ColorEntry &operator[](int i) { return clib_entries(p)[i]; }
};

} // namespace

TEST(AcoRead, ColourSpaces)
{
    // The components are 16-bit. 32896 is 0x8080 and gives 128. Lab values are signed hundredths:
    // 65036 is -500, so a is -5. CMYK is stored inverted, 65535 meaning no ink, so the third
    // colour is white and the fourth has full cyan only.
    auto b = aco({{0, 65535, 32896, 0, 0},
                  {7, 5000, 65036, 1000, 0},
                  {2, 65535, 65535, 65535, 65535},
                  {2, 0, 65535, 65535, 65535},
                  {8, 1, 2, 3, 4},
                  {1, 0, 65535, 65535, 0}});
    LibPtr lib{aco_read_bytes(b.data(), b.size())};
    ASSERT_NE(lib.p, nullptr);
    // The reader keeps the exact count; filling up to whole pages is left to the loader.
    EXPECT_EQ(lib.p->count, 6);
    EXPECT_EQ(lib.p->columns, 16);
    EXPECT_EQ(lib.p->rows, 8);
    EXPECT_EQ(lib[0].r, 255);
    EXPECT_EQ(lib[0].g, 128);
    EXPECT_EQ(lib[0].b, 0);
    EXPECT_EQ(lib[0].flags, CE_PRESENT | COLOR_KIND_RGB);
    EXPECT_EQ(lib[1].flags, CE_PRESENT | COLOR_KIND_LAB);
    EXPECT_FLOAT_EQ(lib[1].values.f[0], 50);
    EXPECT_FLOAT_EQ(lib[1].values.f[1], -5);
    EXPECT_FLOAT_EQ(lib[1].values.f[2], 10);
    EXPECT_EQ(lib[2].r, 255);
    EXPECT_EQ(lib[2].g, 255);
    EXPECT_EQ(lib[2].b, 255);
    int R, G, B;
    color_cmyk_to_rgb(255, 0, 0, 0, R, G, B);
    EXPECT_EQ(lib[3].r, R);
    EXPECT_EQ(lib[3].g, G);
    EXPECT_EQ(lib[3].b, B);
    EXPECT_EQ(lib[4].flags, 0); // space 8: an empty cell that counts
    EXPECT_EQ(lib[5].r, 255);   // HSB red
    EXPECT_EQ(lib[5].g, 0);
}

TEST(AcoRead, VersionTwoNames)
{
    auto b = aco({{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}});
    put16(b, 2);
    put16(b, 3);
    // The five units are four letters and the closing zero. The next name fills its 40 units
    // without a zero and is cut to 31 characters.
    aco_name(b, "Blue", 5);
    aco_name(b, std::string(40, 'x'), 40);
    aco_name(b, "Never", 9000); // too long: the names end
    LibPtr lib{aco_read_bytes(b.data(), b.size())};
    ASSERT_NE(lib.p, nullptr);
    EXPECT_STREQ(lib[0].name, "Blue");
    EXPECT_EQ(std::string(lib[1].name), std::string(31, 'x'));
    EXPECT_STREQ(lib[2].name, "");
    // A broken block keeps the names read so far; a missing one still gives the library.
    b.resize(b.size() - 30);
    LibPtr cut{aco_read_bytes(b.data(), b.size())};
    ASSERT_NE(cut.p, nullptr);
    EXPECT_STREQ(cut[0].name, "Blue");
    auto plain = aco({{0, 0, 0, 0, 0}});
    LibPtr p1{aco_read_bytes(plain.data(), plain.size())};
    EXPECT_NE(p1.p, nullptr);
    // A version-1 block shorter than its count fails.
    auto bad = aco({{0, 0, 0, 0, 0}});
    // This is the low byte of the count, so the block now claims 255 colours and holds one.
    bad[3] = 0xFF;
    EXPECT_EQ(aco_read_bytes(bad.data(), bad.size()), nullptr);
    EXPECT_EQ(aco_read_bytes(bad.data(), 3), nullptr);
}

namespace {

// Builds an atlas file of zeros in which every third patch of a page has a name, so the reader
// must pass over the unnamed ones between. Keep 3 * (named_per_page - 1) below ATL_PATCHES, or the
// last records run into the next page or past the end.
std::vector<uint8_t> atl(int pages, int rows, int columns, int named_per_page)
{
    size_t page = ATL_PAGE_HEAD + size_t(ATL_PATCHES) * ATL_PATCH;
    std::vector<uint8_t> b(ATL_HEAD + page * size_t(pages), 0);
    b[100] = uint8_t(pages), b[102] = uint8_t(rows), b[104] = uint8_t(columns);
    for (int p = 0; p < pages; p++)
        for (int k = 0; k < named_per_page; k++) {
            uint8_t *r = b.data() + ATL_HEAD + page * size_t(p) + ATL_PAGE_HEAD + size_t(3 * k) * ATL_PATCH;
            r[8] = 10, r[9] = uint8_t(k), r[10] = 30;
            // The name's ten bytes end exactly where the spectrum begins, so a reader that looks
            // for a closing zero would run on into the floats.
            memcpy(r + 14, "ABCDEFGHIJ", 10); // no NUL within the ten bytes
            r[14] = uint8_t('A' + k % 26);
            for (int band = 0; band < 16; band++) {
                float v = 0.5f;
                memcpy(r + 24 + 4 * band, &v, 4);
            }
        }
    return b;
}

} // namespace

TEST(AtlRead, NamedPatchesBecomeLabEntries)
{
    auto b = atl(2, 20, 20, 37);
    LibPtr lib{atl_read_bytes(b.data(), b.size())};
    ASSERT_NE(lib.p, nullptr);
    // Two pages with 37 named patches each; the empty patches leave no gaps in the library.
    EXPECT_EQ(lib.p->count, 74);
    EXPECT_EQ(lib.p->columns, 20);
    EXPECT_EQ(lib.p->window_width, 900);
    EXPECT_EQ(lib.p->window_height, 500);
    EXPECT_EQ(lib[1].flags, CE_PRESENT | COLOR_KIND_LAB);
    // Entry 1 has k = 1, so its first letter is B and its green byte is 1.
    EXPECT_EQ(std::string(lib[1].name), "BBCDEFGHIJ");
    EXPECT_EQ(lib[1].g, 1);
    float spectrum[COLOR_SPECTRUM_BANDS];
    for (float &s : spectrum)
        s = 0.5f;
    float L, a, bb;
    color_spectrum_to_lab(spectrum, L, a, bb);
    // Entry 40 is the fourth named patch of the second page (40 - 37 = 3), so this also covers the
    // step from one page to the next.
    EXPECT_FLOAT_EQ(lib[40].values.f[0], L);
    EXPECT_FLOAT_EQ(lib[40].values.f[2], bb);
}

TEST(AtlRead, RefusesShortAndEmptyHeads)
{
    auto b = atl(1, 20, 20, 3);
    EXPECT_EQ(atl_read_bytes(b.data(), b.size() - 1), nullptr);
    EXPECT_EQ(atl_read_bytes(b.data(), 600), nullptr);
    for (int at : {100, 102, 104}) {
        // Each round starts from a fresh copy, so exactly one of the page, row and column counts
        // is zero.
        auto z = b;
        z[size_t(at)] = 0;
        EXPECT_EQ(atl_read_bytes(z.data(), z.size()), nullptr) << at;
    }
    EXPECT_EQ(atl_read((home->dir + "/missing.atl").c_str()), nullptr);
}

TEST(TextImport, Layouts)
{
    struct Case {
        int layout;
        const char *text;
        int entries, short_line;
        const char *name;
        int kind;
    };
    // Layouts 1 to 3 read a name and Lab values parted by commas, semicolons or blanks; 4 to 6 do
    // the same for RGB; 7 reads Lab values parted by tabs, without a name. Empty lines give no
    // entry, and the last line needs no line break.
    const Case cases[] = {
        {4, "Red,255,0,0\r\nGreen,,0,255,0\n", 2, 0, "Red", COLOR_KIND_RGB},
        {5, "\r\n\nRed;511;0;0\r\r", 1, 0, "Red", COLOR_KIND_RGB},
        {6, "Red   255 0 0\n", 1, 0, "Red", COLOR_KIND_RGB},
        {1, "Sky,50.5,-10,20\n", 1, 0, "Sky", COLOR_KIND_LAB},
        {2, "Sky;50.5;-10;20", 1, 0, "Sky", COLOR_KIND_LAB},
        {3, "Sky 50.5 -10 20\n", 1, 0, "Sky", COLOR_KIND_LAB},
        {7, "50.0\t10\t-20\n", 1, 0, "", COLOR_KIND_LAB},
        {4, "Red,255,0,0\nRed,255,0\nBlue,0,0,255\n", 3, 1, "Red", COLOR_KIND_RGB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Both 0 and 1 are expected results, so -1 shows whether the import set the value at all.
        int short_line = -1;
        LibPtr lib{clib_import_text_data(c.text, strlen(c.text), c.layout, &short_line)};
        ASSERT_NE(lib.p, nullptr);
        EXPECT_EQ(lib.p->count, c.entries);
        EXPECT_EQ(short_line, c.short_line);
        EXPECT_STREQ(lib[0].name, c.name);
        EXPECT_EQ(lib[0].flags & (CE_PRESENT | COLOR_KIND_MASK), CE_PRESENT | c.kind);
        if (c.kind == COLOR_KIND_RGB) {
            EXPECT_EQ(lib[0].r, 255); // 511 keeps its low 8 bits
        } else {
            // Lab entries get their RGB by conversion, and the flag records that it was not in the
            // text.
            EXPECT_NE(lib[0].flags & CE_RGB_DERIVED, 0);
            EXPECT_GT(lib[0].values.f[0], 49.9f);
        }
        if (c.short_line) {
            EXPECT_EQ(lib[1].flags, 0); // the short line and the rest stay empty
        }
    }
    int s;
    // A text of line breaks alone gives no library at all, not an empty one.
    EXPECT_EQ(clib_import_text_data("\r\n", 2, 4, &s), nullptr);
}

TEST(TextImport, ReplacesTheLibraryAfterTheQuestion)
{
    clib_builtin_rgb_palette();
    // Cleared so that the 1 expected below can only come from the import.
    clib.modified = 0;
    std::string path = home->dir + "/list";
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the import opens it.
    std::ofstream(path + ".txt", std::ios::binary) << "One,1,2,3\nTwo,4,5,6\n";
    ASSERT_EQ(clib_import_text_file(path.c_str(), 4), 1); // ".txt" appended
    EXPECT_STREQ(clib.name, "list");
    EXPECT_EQ(clib.modified, 1);
    EXPECT_STREQ(clib_entries(clib.library)[1].name, "Two");
    EXPECT_EQ(clib.library->count % clib_page_size(clib.library), 0);
    // A file that cannot be read returns 0 and leaves the current library in place.
    EXPECT_EQ(clib_import_text_file((home->dir + "/none.txt").c_str(), 4), 0);
    EXPECT_STREQ(clib_entries(clib.library)[1].name, "Two");

    // More lines than a library holds: the first ones are kept, and the import says it was cut.
    std::string many;
    // The loop runs up to and including the limit, which makes one line too many.
    for (int k = 0; k <= CLIB_MAX_COUNT; k++)
        many += "C" + std::to_string(k) + ",1,2,3\n";
    std::ofstream(path + ".txt", std::ios::binary) << many;
    clib.modified = 0;
    // Here 0 does not mean that nothing happened: the library has been replaced by the lines that
    // fitted.
    EXPECT_EQ(clib_import_text_file(path.c_str(), 4), 0);
    EXPECT_LE(clib.library->count, CLIB_MAX_COUNT);
    EXPECT_STREQ(clib_entries(clib.library)[1].name, "C1");
    int short_line = 0;
    size_t lines = 0;
    free(clib_import_text_data(many.data(), many.size(), 4, &short_line, &lines));
    // The line count covers the whole text, including the line that was not kept, and so tells a
    // cut import from a full one.
    EXPECT_EQ(lines, size_t(CLIB_MAX_COUNT) + 1);
}

TEST(TextExport, LinesAreByteExact)
{
    ColorLibrary *lib = clib_alloc(4);
    lib->count = 4;
    ColorEntry *e = clib_entries(lib);
    e[0].flags = CE_PRESENT | COLOR_KIND_RGB, e[0].r = 1, e[0].g = 2, e[0].b = 3;
    // The semicolon parts the fields and the line break ends the record, so each such character in
    // a name is written as one blank: "\r\n" becomes two.
    strcpy(e[0].name, "A;b\r\nc");
    // Device integers are written unclamped under the label RGB.
    e[1].flags = CE_PRESENT | COLOR_KIND_DEVICE, e[1].values.i[0] = -4, e[1].values.i[1] = 5, e[1].values.i[2] = 6;
    strcpy(e[1].name, "Dev");
    e[2].flags = CE_PRESENT | COLOR_KIND_LAB, e[2].values.f[0] = 50.5f, e[2].values.f[1] = -1.25f,
    e[2].values.f[2] = 3;
    strcpy(e[2].name, "Lab");
    e[3].flags = 0; // empty: not written
    setlocale(LC_NUMERIC, "de_DE.UTF-8"); // a comma-decimal locale changes nothing
    ASSERT_EQ(clib_export_to(home->dir.c_str(), "Chart.cfd", lib), 1);
    // The locale belongs to the whole process, so it is put back before the remaining checks and
    // tests.
    setlocale(LC_NUMERIC, "C");
    // Opened in binary so that the "\r\n" line ends are compared as written. The file name drops
    // ".cfd", while the first field of each line keeps it.
    std::ifstream f(home->dir + "/Chart.txt", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), "Chart.cfd;A b  c;1;2;3;RGB\r\n"
                       "Chart.cfd;Dev;-4;5;6;RGB\r\n"
                       "Chart.cfd;Lab;50.500000;-1.250000;3.000000;LAB\r\n");
    // An empty library name gives 0 and a folder that does not exist gives -1, so callers can tell
    // the two apart.
    EXPECT_EQ(clib_export_to(home->dir.c_str(), "", lib), 0);
    EXPECT_EQ(clib_export_to((home->dir + "/no/such").c_str(), "X", lib), -1);
    free(lib);
}

TEST(AcoRead, TheLoaderMakesItCurrentInWholePages)
{
    auto b = aco({{0, 65535, 0, 0, 0}, {7, 5000, 0, 0, 0}});
    std::ofstream(home->colours + "/Swatch.aco", std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    clib.modified = 0;
    ASSERT_EQ(clib_load_by_name("Swatch.aco", 0), 1);
    // Two colours were read, and the rest of the page is filled with further cells.
    EXPECT_EQ(clib.library->count, 128); // one page of 16 x 8
    EXPECT_EQ(clib_entries(clib.library)[0].r, 255);
    EXPECT_EQ(clib_entries(clib.library)[1].flags & COLOR_KIND_MASK, COLOR_KIND_LAB);
}
