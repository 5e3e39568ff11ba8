// Container files: the image description, every document tag, versions, byte
// order, safe writing, copying and damaged directories.
#include "libs/base/bytes.h"
#include "libs/base/prru.h"
#include "prru_fixture.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A small layered design with every tag.
struct Doc {
    PrruInfo info = {};
    std::vector<PaletteEntry> palette;
    std::vector<std::array<char, 128>> notes;
    std::vector<PrruPoint> outline;
    std::vector<uint8_t> bytes;
    std::vector<LayerRecord> layers;
    std::vector<uint8_t> combos;
    std::vector<ColorEntry> entries;
    std::vector<Colorway> colorways;
    SelectionRecord selection = {};
    std::vector<uint8_t> selected;
    OutputSettings output = {};
    std::vector<uint32_t> indices;
    std::vector<SeparationGroup> groups;
    std::vector<std::vector<uint32_t>> lines;

    // Needs at least three colours: the group lists index 2, and expect_doc looks at the name of
    // colour 2. The colour count also has to fit the int16_t count of the colourway.
    explicit Doc(int colours = 3, int width = 1500, int height = 4)
    {
        info.width = width;
        info.height = height;
        info.repeat_width = width;
        // The repeat is two rows taller than the image, so a reader that mixed up the two heights
        // would be caught.
        info.repeat_height = height + 2;
        info.step_x = 7;
        info.step_y = -3;
        info.pivot_x = 5;
        info.pivot_y = 2;
        info.colours = colours;
        info.x_resolution = 11.811;
        // The fraction does not survive: expect_doc wants 1.0 back for this 2.5, in both versions.
        info.y_resolution = 2.5;
        info.marker_variant = 2;
        info.repeat_mode = 1;
        info.image_mode = 6;
        info.mix_mode = 3;
        // Each colour gets distinct bytes derived from its index, so a shifted or reordered
        // palette shows up. Colour 1 becomes 0, 1, 3, 254.
        for (int i = 0; i < colours; i++)
            palette.push_back(PaletteEntry{0, uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)});
        notes.resize(2);
        snprintf(notes[0].data(), 128, "first note");
        snprintf(notes[1].data(), 128, "second");
        outline = {{1, 2}, {-300, 400000}};
        // Five bytes are an odd length on purpose, since the padding test measures the gap after
        // this tag.
        bytes = {1, 2, 3, 4, 5};
        layers.resize(2);
        for (int k = 0; k < 2; k++) {
            LayerRecord &l = layers[size_t(k)];
            std::memset(&l, 0, sizeof l);
            l.r = uint8_t(10 * k);
            l.g = 20;
            l.b = 30;
            l.tones = int16_t(3 + k);
            snprintf(l.name, sizeof l.name, "Layer %d", k);
            snprintf(l.tone_set, sizeof l.tone_set, "screen%d.efx", k);
            for (int t = 0; t < 256; t++) {
                l.levels[t] = uint8_t(t);
                l.values[t] = uint8_t(255 - t);
                l.curve[t] = uint8_t(t / 2);
            }
            // Negative values, -50 and -49, show that the sign is kept through writing and
            // reading.
            l.opacity = int8_t(-50 + k);
            snprintf(l.curve_name, sizeof l.curve_name, "curve");
        }
        // One row per colour, one byte per layer. Three colours give the rows 0 1, 1 2 and 2 0,
        // six bytes in all, so swapped rows or columns would be noticed.
        for (int i = 0; i < colours; i++)
            for (int k = 0; k < 2; k++)
                combos.push_back(uint8_t((i + k) % 3));
        entries.resize(size_t(colours));
        for (int i = 0; i < colours; i++) {
            ColorEntry &e = entries[size_t(i)];
            std::memset(&e, 0, sizeof e);
            e.r = uint8_t(i);
            e.flags = uint8_t(CE_PRESENT | (i == 0 ? COLOR_KIND_LAB : COLOR_KIND_NUMBER));
            snprintf(e.name, sizeof e.name, "Colour %d", i);
            // The value field can be read as floats or as integers, and the kind in flags says
            // which. Colour 0 uses the floats and the others the integers (colour 1 holds 1001),
            // so both forms pass through the file.
            if (i == 0) {
                e.values.f[0] = 52.25f;
                e.values.f[1] = -12.5f;
                e.values.f[2] = 3.0f;
            } else {
                e.values.i[0] = 1000 + i;
            }
        }
        colorways.resize(1);
        std::memset(&colorways[0], 0, sizeof(Colorway));
        snprintf(colorways[0].name, sizeof colorways[0].name, "Summer");
        colorways[0].count = int16_t(colours);
        colorways[0].entries = entries.data();
        selection.walk_on = 1;
        selection.walk_origin_x = 1234;
        selection.grid_step_y = 16;
        selection.layer_marks[1][1] = 2;
        selected.resize(size_t(colours));
        for (int i = 0; i < colours; i++)
            selected[size_t(i)] = uint8_t(i & 1);
        selection.selection = selected.data();
        for (size_t i = 0; i < sizeof output.bytes; i++)
            output.bytes[i] = uint8_t(i * 7);
        indices = {0, 2};
        groups = {SeparationGroup{0x112233, 2, indices.data()}};
        for (int y = 0; y < height; y++) {
            std::vector<uint32_t> l(static_cast<size_t>(width));
            // Each row is made of runs of 100 equal pixels, moved on by one colour per row. At x
            // 150 in row 1 the value is (1 + 1) % 3 = 2. Rows that follow each other differ, so
            // reading the wrong line is noticed.
            for (int x = 0; x < width; x++)
                l[size_t(x)] = uint32_t((x / 100 + y) % colours);
            lines.push_back(l);
        }
    }

    // Writes the tags in a design document's order, then the lines.
    int write(const std::string &path, int mode, bool with_groups) const
    {
        PrruFile *f = prru_open(path.c_str(), "w");
        if (!f)
            return -1;
        // The mode is set before the first tag goes in, as everywhere in these tests that choose
        // one.
        f->mode = uint8_t(mode);
        // Tag 24 is passed with a count of 1 although its table has a row per colour. The count
        // stored in the file is the number of colours, which is also what reading the tag returns.
        int rc = prru_write_tag(f, PRRU_TAG_INFO, &info, 1) | prru_write_tag(f, 2, palette.data(), info.colours) |
                 prru_write_tag(f, 25, &selection, 1) | prru_write_tag(f, 3, notes.data(), int(notes.size())) |
                 prru_write_tag(f, 21, layers.data(), int(layers.size())) | prru_write_tag(f, 24, combos.data(), 1);
        if (with_groups)
            rc |= prru_write_tag(f, 27, groups.data(), 1) | prru_write_tag(f, 28, colorways.data(), 1);
        else
            rc |= prru_write_tag(f, 23, colorways.data(), 1);
        rc |= prru_write_tag(f, 6, outline.data(), 2) | prru_write_tag(f, 26, &output, 1) |
              prru_write_tag(f, 8, bytes.data(), int(bytes.size()));
        for (const auto &l : lines)
            rc |= prru_write_line(f, l.data());
        rc |= prru_close(f);
        return rc;
    }
};

// The version is a little-endian number in bytes 4 and 5, which version 14 leaves readable too.
// Gives -1 for a file too short to hold it.
int version_of(const std::string &path)
{
    std::vector<uint8_t> b = file_bytes(path);
    return b.size() >= 6 ? b[4] | b[5] << 8 : -1;
}

// Directory of an unscrambled file: tag -> {count, offset, size}.
struct Entry {
    int tag;
    uint32_t count, offset, size;
};
// The header has the number of entries at byte 8 and the directory's offset at byte 12. An entry
// takes 12 bytes, and its first word packs the tag in the low byte with the count above it: 0x0315
// is tag 21 with count 3. Expects a complete little-endian file, as the offsets are used as they
// are.
std::vector<Entry> directory_of(const std::string &path)
{
    std::vector<uint8_t> b = file_bytes(path);
    std::vector<Entry> out;
    int count = get_u16le(&b[8]);
    uint32_t at = get_u32le(&b[12]);
    for (int i = 0; i < count; i++) {
        const uint8_t *p = &b[at + 12u * unsigned(i)];
        out.push_back({p[0], get_u32le(p) >> 8, get_u32le(p + 4), get_u16le(p + 8)});
    }
    return out;
}

// The result points into d, so the directory has to outlive it. Gives nullptr for an absent tag,
// which the callers assert on before they use the offsets.
const Entry *find(const std::vector<Entry> &d, int tag)
{
    for (const Entry &e : d)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

// Lists what is in a folder so that the tests can count it and notice a temporary file left
// behind. A folder that cannot be opened gives an empty list.
std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Compares the stored form of both records instead of the structs, so padding inside the struct
// plays no part. The bytes argument limits the comparison to the leading part, which is how a
// record that went through version 2 is checked.
void expect_same_layer(const LayerRecord &a, const LayerRecord &b, size_t bytes)
{
    uint8_t ra[LAYER_RECORD_SIZE], rb[LAYER_RECORD_SIZE];
    layer_record_write(&a, ra, LAYER_RECORD_SIZE);
    layer_record_write(&b, rb, LAYER_RECORD_SIZE);
    EXPECT_EQ(0, std::memcmp(ra, rb, bytes));
}

// Reads a design back and compares it with what was written.
void expect_doc(const std::string &path, const Doc &doc, bool v2)
{
    PrruFile *f = prru_open(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    PrruInfo *info;
    ASSERT_EQ(prru_read_tag(f, PRRU_TAG_INFO, &info), 1);
    EXPECT_EQ(info->width, doc.info.width);
    EXPECT_EQ(info->height, doc.info.height);
    EXPECT_EQ(info->repeat_height, doc.info.repeat_height);
    // The plain numbers from here on are those the Doc constructor sets, so the two have to be
    // changed together.
    EXPECT_EQ(info->step_y, -3);
    EXPECT_EQ(info->pivot_x, 5);
    EXPECT_EQ(info->colours, doc.info.colours);
    EXPECT_DOUBLE_EQ(info->x_resolution, 11.811);
    EXPECT_EQ(info->y_resolution, 1.0);
    EXPECT_EQ(info->marker_variant, 2);
    EXPECT_EQ(info->repeat_mode, 1);
    EXPECT_EQ(info->image_mode, 6);
    EXPECT_EQ(info->mix_mode, 3);
    // prru_read_tag allocates what it hands out, and prru_free_tag takes it back with the tag it
    // was read as and the number of records.
    prru_free_tag(&info, PRRU_TAG_INFO, 1);

    PaletteEntry *pal;
    ASSERT_EQ(prru_read_tag(f, 2, &pal), doc.info.colours);
    EXPECT_EQ(0, std::memcmp(pal, doc.palette.data(), doc.palette.size() * 4));
    prru_free_tag(&pal, 2, doc.info.colours);

    SelectionRecord *sel;
    ASSERT_EQ(prru_read_tag(f, 25, &sel), 1);
    EXPECT_EQ(sel->walk_origin_x, 1234);
    EXPECT_EQ(sel->grid_step_y, 16);
    EXPECT_EQ(sel->layer_marks[1][1], 2);
    // The selection has one byte per colour behind a pointer in the record, so its length comes
    // from the image description and not from the record itself.
    EXPECT_EQ(std::vector<uint8_t>(sel->selection, sel->selection + doc.info.colours), doc.selected);
    prru_free_tag(&sel, 25, 1);

    char(*notes)[128];
    ASSERT_EQ(prru_read_tag(f, 3, &notes), 2);
    EXPECT_STREQ(notes[1], "second");
    prru_free_tag(&notes, 3, 2);

    // Tag 24 needs the layer count of tag 21.
    uint8_t *combos;
    EXPECT_EQ(prru_read_tag(f, 24, &combos), 0);
    LayerRecord *layers;
    ASSERT_EQ(prru_read_tag(f, 21, &layers), 2);
    for (int k = 0; k < 2; k++)
        expect_same_layer(layers[k], doc.layers[size_t(k)], v2 ? LAYER_RECORD_OLD_SIZE : LAYER_RECORD_SIZE);
    if (v2) {
        // The design has 10 / 2 = 5 here, so a zero proves that the curve was left out of the file
        // and that the reader cleared the field.
        EXPECT_EQ(layers[0].curve[10], 0); // beyond what versions 2 and 12 keep
    }
    prru_free_tag(&layers, 21, 2);
    // The layer records were freed a line ago, yet the table can be read now: the open file
    // remembers the layer count by itself.
    ASSERT_EQ(prru_read_tag(f, 24, &combos), doc.info.colours);
    EXPECT_EQ(std::vector<uint8_t>(combos, combos + doc.combos.size()), doc.combos);
    prru_free_tag(&combos, 24, 1);
    // Four spare bytes filled with 0xEE follow the space announced to prru_get_tag. The first of
    // them must still be 0xEE afterwards, which shows that the call kept to the size it was given.
    std::vector<uint8_t> table(doc.combos.size() + 4, 0xEE);
    EXPECT_EQ(prru_get_tag(f, 24, table.data(), doc.combos.size()), doc.info.colours);
    EXPECT_EQ(std::vector<uint8_t>(table.begin(), table.begin() + long(doc.combos.size())), doc.combos);
    EXPECT_EQ(table[doc.combos.size()], 0xEE);

    Colorway *cw;
    // Matches the choice made in write(): designs without groups carry their colourways in tag 23,
    // those with groups in tag 28.
    int tag = v2 ? 23 : 28;
    ASSERT_EQ(prru_read_tag(f, tag, &cw), 1);
    EXPECT_STREQ(cw[0].name, "Summer");
    ASSERT_EQ(cw[0].count, doc.info.colours);
    EXPECT_FLOAT_EQ(cw[0].entries[0].values.f[0], 52.25f);
    EXPECT_FLOAT_EQ(cw[0].entries[0].values.f[1], -12.5f);
    EXPECT_EQ(cw[0].entries[1].values.i[0], 1001);
    EXPECT_STREQ(cw[0].entries[2].name, "Colour 2");
    prru_free_tag(&cw, tag, 1);

    PrruPoint *pts;
    ASSERT_EQ(prru_read_tag(f, 6, &pts), 2);
    // 400000 does not fit 16 bits and -300 is negative, so the pair checks both the width and the
    // sign of stored coordinates.
    EXPECT_EQ(pts[1].y, 400000);
    EXPECT_EQ(pts[1].x, -300);
    prru_free_tag(&pts, 6, 2);

    uint8_t *b;
    ASSERT_EQ(prru_read_tag(f, 8, &b), 5);
    EXPECT_EQ(b[4], 5);
    prru_free_tag(&b, 8, 5);

    OutputSettings *out;
    SeparationGroup *g;
    // write() hands over tag 26 in version 2 as well and gets success, but nothing of it is found
    // in the file. An absent tag reads as 0 records, not as the error -1.
    if (v2) {
        EXPECT_EQ(prru_read_tag(f, 26, &out), 0);
        EXPECT_EQ(prru_read_tag(f, 27, &g), 0);
    } else {
        ASSERT_EQ(prru_read_tag(f, 26, &out), 1);
        EXPECT_EQ(0, std::memcmp(out, &doc.output, sizeof *out));
        prru_free_tag(&out, 26, 1);
        ASSERT_EQ(prru_read_tag(f, 27, &g), 1);
        EXPECT_EQ(g[0].rgb, 0x112233u);
        ASSERT_EQ(g[0].count, 2);
        EXPECT_EQ(g[0].indices[1], 2u);
        prru_free_tag(&g, 27, 1);
    }
    std::vector<uint32_t> line(static_cast<size_t>(doc.info.width));
    // Reads from the last line to the first, so each line has to be found by its own position and
    // not by following the one before.
    for (int y = doc.info.height - 1; y >= 0; y--) {
        ASSERT_EQ(prru_read_line(f, y, line.data()), 0);
        EXPECT_EQ(line, doc.lines[size_t(y)]);
    }
    EXPECT_EQ(prru_close(f), 0);
}

} // namespace

TEST(PrruFile, DesignRoundTripsThroughVersions14And2)
{
    TempDir dir;
    Doc doc;
    std::string v14 = dir.path + "/a.dzn", v2 = dir.path + "/b.dzn";
    ASSERT_EQ(doc.write(v14, PRRU_MODE_V14, true), 0);
    ASSERT_EQ(doc.write(v2, PRRU_MODE_V2, false), 0);
    EXPECT_EQ(version_of(v14), 14);
    EXPECT_EQ(version_of(v2), 2);
    expect_doc(v14, doc, false);
    expect_doc(v2, doc, true);
    // Nothing but the files themselves is left in the folder.
    EXPECT_EQ(names_in(dir.path).size(), 2u);
}

// Writes small files in version 2 mode and looks at the version number they end up with. The
// second and the last case have the same image description and differ only in the layer tags
// written after it, so the version cannot be settled when the description is written.
TEST(PrruFile, Version2BecomesVersion12WhenItCannotHoldTheDesign)
{
    struct Case {
        const char *what;
        // bits goes into index_bits, where 0 leaves the choice to the library. The colour counts
        // sit on both sides of 65,535, the most a 16-bit count can hold: 70,000 does not fit.
        int colours, bits, image_mode;
        bool layers;
        int version;
    };
    const Case cases[] = {
        {"indexed, few colours", 3, 0, 3, false, 2},
        {"layers with descriptions", 3, 0, 6, true, 2},
        {"70,000 colours", 70000, 0, 3, false, 12},
        {"18 index bits", 3, 18, 3, false, 12},
        {"layered mode without layers", 3, 0, 6, false, 12},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Doc doc(3, 10, 1);
        // Only the announced count changes. The Doc is built with three colours, so the pixels
        // stay below 3 and no large palette is needed.
        doc.info.colours = c.colours;
        doc.info.index_bits = uint8_t(c.bits);
        doc.info.image_mode = uint8_t(c.image_mode);
        std::string path = dir.path + "/v.dzn";
        PrruFile *f = prru_open(path.c_str(), "w");
        f->mode = PRRU_MODE_V2;
        ASSERT_EQ(prru_write_tag(f, PRRU_TAG_INFO, &doc.info, 1), 0);
        if (c.layers) {
            ASSERT_EQ(prru_write_tag(f, 21, doc.layers.data(), 2), 0);
            ASSERT_EQ(prru_write_tag(f, 24, doc.combos.data(), 1), 0);
        }
        ASSERT_EQ(prru_write_line(f, doc.lines[0].data()), 0);
        ASSERT_EQ(prru_close(f), 0);
        EXPECT_EQ(version_of(path), c.version);
    }
}

// Checks the stored numbers as well as those read back. In these cases the index bits are what the
// highest index needs plus one: 32 colours end at 31, which takes 5 bits and gives 6, while 33
// colours give 7. An x resolution of 0.5 is stored as it is but read as 10.0.
TEST(PrruFile, ImageDescriptionFields)
{
    struct Case {
        int colours;
        int bits;
        double x, y;
        // The x resolution is kept twice: in hundredths in tag 0, cut to a whole number, and in
        // millionths in tag 20. So 11.811 is stored as 1181 and as 11811000, and the exact value
        // read back must come from tag 20.
        int header_x, tag20_x;
        double read_x, read_y;
    };
    const Case cases[] = {
        {32, 6, 11.811, 2.5, 1181, 11811000, 11.811, 1.0},
        {33, 7, 0.5, 0, 50, 500000, 10.0, 0.0},
        {64, 7, 40, 1, 4000, 40000000, 40.0, 1.0},
        {16777216, 25, 10, 0, 1000, 10000000, 10.0, 0.0},
    };
    TempDir dir;
    std::string path = dir.path + "/i.dzn";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.colours);
        PrruInfo in = {};
        in.width = 2;
        in.height = 1;
        in.colours = c.colours;
        in.x_resolution = c.x;
        in.y_resolution = c.y;
        PrruFile *w = prru_open(path.c_str(), "w");
        w->mode = PRRU_MODE_V12; // unscrambled, to look at the stored fields
        ASSERT_EQ(prru_write_tag(w, PRRU_TAG_INFO, &in, 1), 0);
        uint32_t line[2] = {0, 0};
        ASSERT_EQ(prru_write_line(w, line), 0);
        ASSERT_EQ(prru_close(w), 0);
        std::vector<uint8_t> b = file_bytes(path);
        std::vector<Entry> d = directory_of(path);
        const Entry *h = find(d, 0);
        const Entry *r = find(d, 20);
        ASSERT_TRUE(h && r);
        EXPECT_EQ(get_u16le(&b[h->offset + 16]), c.header_x);
        EXPECT_EQ(int(get_u32le(&b[r->offset])), c.tag20_x);
        // The y resolution loses its fraction before it is scaled: 2.5 is stored as 2000000. When
        // read, the non-zero values used here become 1.0, while 0 stays 0.
        EXPECT_EQ(int(get_u32le(&b[r->offset + 4])), int(c.y) * 1000000);
        PrruFile *f = prru_open(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        PrruInfo *out;
        ASSERT_EQ(prru_read_tag(f, PRRU_TAG_INFO, &out), 1);
        EXPECT_EQ(out->index_bits, c.bits);
        EXPECT_DOUBLE_EQ(out->x_resolution, c.read_x);
        EXPECT_EQ(out->y_resolution, c.read_y);
        prru_free_tag(&out, PRRU_TAG_INFO, 1);
        prru_close(f);
    }
}

TEST(PrruFile, HeaderOnlyFilesAndPivots)
{
    // A version-2 file with only tags 0, 11 and 10: resolution from the header, colours from it too.
    Bytes f;
    // Keeps the place of the header, which can only be completed by finish() once the position of
    // the directory is known.
    f.zeros(16);
    DirBuilder d;
    // Each add() comes before the bytes it describes, because f.size() is then still the offset
    // where they start.
    d.add(0, 1, f.size(), 24);
    // The record is 24 bytes long: width 2, height 1, pivot 7 and 9, 50 hundredths of resolution
    // and 5 colours. The pivot x of 7 is beyond the width too, and both pivots are expected back
    // as 0.
    f.u32(2).u32(1).u32(7).u32(9).u16(50).u16(5).u8(6).u8(0).u16(0); // pivot y 9 beyond height 1
    d.add(11, 1, f.size(), 4);
    // The offset of the only block. This number takes 4 bytes and the block length after it 2, so
    // the pixel data starts 6 bytes past the present end.
    f.u32(uint32_t(f.size() + 6));
    d.add(10, 1, f.size(), 2);
    f.u16(2);
    // One 2-byte word for the whole line: the value 1 in the low 6 bits and a 1 above them, 65 in
    // all. That it covers both pixels is seen below, where the second one reads as 1.
    f.u16(1 | 1 << 6);
    d.finish(f, 2);
    TempDir dir;
    std::string path = dir.file("h.dzn", f.str());
    PrruFile *r = prru_open(path.c_str(), "r");
    ASSERT_NE(r, nullptr);
    PrruInfo *in;
    ASSERT_EQ(prru_read_tag(r, PRRU_TAG_INFO, &in), 1);
    EXPECT_EQ(in->x_resolution, 10.0); // 0.5 px/mm is below 1.0
    EXPECT_EQ(in->colours, 5);
    EXPECT_EQ(in->pivot_x, 0);
    EXPECT_EQ(in->pivot_y, 0);
    prru_free_tag(&in, PRRU_TAG_INFO, 1);
    // An absent selection gives an empty record with a byte per colour.
    SelectionRecord *sel;
    EXPECT_EQ(prru_read_tag(r, 25, &sel), 0);
    ASSERT_NE(sel, nullptr);
    // Index 4 is the last of the five colours, so the empty record's selection reaches to its end.
    EXPECT_EQ(sel->selection[4], 0);
    // The count is 0 as returned, but a record was allocated all the same and has to be given
    // back.
    prru_free_tag(&sel, 25, 0);
    uint32_t v[2];
    EXPECT_EQ(prru_read_line(r, 0, v), 0);
    EXPECT_EQ(v[1], 1u);
    prru_close(r);
}

// Measures the distance between neighbouring tags in the directory. Each of the odd-sized ones has
// to be followed by one byte more, so that the next tag starts at an even distance.
TEST(PrruFile, OddSizedTagsArePadded)
{
    TempDir dir;
    Doc doc(3, 10, 1);
    doc.layers.resize(1);
    // With a single layer the table has one byte per colour, three in all. The six bytes the
    // constructor made for two layers would not fit this design.
    doc.combos = {1, 0, 2};
    std::string path = dir.path + "/pad.dzn";
    PrruFile *f = prru_open(path.c_str(), "w");
    f->mode = PRRU_MODE_V2;
    ASSERT_EQ(prru_write_tag(f, PRRU_TAG_INFO, &doc.info, 1), 0);
    ASSERT_EQ(prru_write_tag(f, 8, doc.bytes.data(), 5), 0);
    ASSERT_EQ(prru_write_tag(f, 25, &doc.selection, 1), 0);
    ASSERT_EQ(prru_write_tag(f, 21, doc.layers.data(), 1), 0);
    ASSERT_EQ(prru_write_tag(f, 24, doc.combos.data(), 1), 0);
    ASSERT_EQ(prru_write_line(f, doc.lines[0].data()), 0);
    ASSERT_EQ(prru_close(f), 0);
    std::vector<Entry> d = directory_of(path);
    // Tag 7 is not written by this test. It appears because the library derives it from the layer
    // and the combination table when it writes the file.
    const Entry *e8 = find(d, 8), *e25 = find(d, 25), *e21 = find(d, 21), *e24 = find(d, 24), *e7 = find(d, 7);
    ASSERT_TRUE(e8 && e25 && e21 && e24 && e7);
    // Five bytes of data and one of padding.
    EXPECT_EQ(e25->offset - e8->offset, 6u);
    // The record is followed by the selection, one byte for each of the three colours, and then by
    // one byte of padding.
    EXPECT_EQ(e21->offset - e25->offset, uint32_t(SELECTION_RECORD_SIZE + 3 + 1));
    EXPECT_EQ(e21->size, unsigned(LAYER_RECORD_OLD_SIZE));
    // For this tag the size of an element is the number of layers and the count is the number of
    // colours.
    EXPECT_EQ(e24->size, 1u);
    EXPECT_EQ(e24->count, 3u);
    // One layer description for older readers: its record, 3 tone bytes and a zero.
    EXPECT_EQ(e7->count, 1u);
    EXPECT_EQ(e7->size, unsigned(PRRU_LAYER_DESC_SIZE));
    EXPECT_EQ(e7->offset, e24->offset + 4);
    const Entry *e11 = find(d, 11);
    ASSERT_TRUE(e11);
    EXPECT_EQ(e11->offset - e7->offset, uint32_t(PRRU_LAYER_DESC_SIZE + 4));
    std::vector<uint8_t> b = file_bytes(path);
    EXPECT_EQ(std::vector<uint8_t>(&b[e7->offset + PRRU_LAYER_DESC_SIZE], &b[e7->offset + PRRU_LAYER_DESC_SIZE + 4]),
              (std::vector<uint8_t>{1, 0, 2, 0}));
}

// Writes over an existing file and breaks off in different ways. The old content must still be
// there, with no second file beside it, so new data cannot go straight into the named file.
TEST(PrruFile, UnfinishedOrFailedWritesLeaveTheOldFile)
{
    TempDir dir;
    std::string path = dir.file("old.dzn", "the old design");
    Doc doc(3, 10, 4);
    // Half of the lines: closing reports failure and keeps the old file.
    PrruFile *f = prru_open(path.c_str(), "w");
    ASSERT_EQ(prru_write_tag(f, PRRU_TAG_INFO, &doc.info, 1), 0);
    ASSERT_EQ(prru_write_line(f, doc.lines[0].data()), 0);
    ASSERT_EQ(prru_write_line(f, doc.lines[1].data()), 0);
    // Two of the four announced lines are missing. Closing is where this is noticed, so a caller
    // must look at the result of prru_close and not only at those of the writes.
    EXPECT_NE(prru_close(f), 0);
    EXPECT_EQ(read_file(path), "the old design");
    EXPECT_EQ(names_in(dir.path).size(), 1u);

    // A disk that fills up while the file is written.
    Doc big(3, 5000, 200);
    // The function run under the limit returns 1 if the write succeeds against expectation, so 0
    // means that write() reported the failure.
    int rc = with_file_limit(20000, [&] { return big.write(path, PRRU_MODE_V14, false) == 0 ? 1 : 0; });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_file(path), "the old design");
    EXPECT_EQ(names_in(dir.path).size(), 1u);

    // A file cut short is not a container.
    ASSERT_EQ(doc.write(path, PRRU_MODE_V14, false), 0);
    std::string whole = read_file(path);
    std::string cut = dir.file("cut.dzn", whole.substr(0, whole.size() / 2));
    // Cleared first, so that the code checked below comes from this call and not from the failed
    // write before.
    errno = 0;
    EXPECT_EQ(prru_open(cut.c_str(), "r"), nullptr);
    EXPECT_EQ(errno, PRRU_ERR_HEADER);
}

// These refusals leave the file usable, unlike those for bad document tags: after each of them a
// correct call is still accepted, and the file closes with success.
TEST(PrruFile, WritesRefuseWhatCannotBeStored)
{
    TempDir dir;
    std::string path = dir.path + "/w.dzn";
    PrruFile *f = prru_open(path.c_str(), "w");
    uint32_t line[4] = {};
    EXPECT_EQ(prru_write_line(f, line), -1); // before the image description
    PrruInfo in = {};
    in.width = PRRU_MAX_WIDTH + 1;
    in.height = 1;
    in.colours = 2;
    EXPECT_EQ(prru_write_tag(f, PRRU_TAG_INFO, &in, 1), -1);
    in.width = 4;
    // 25 is the largest number of index bits accepted, as the next try shows.
    in.index_bits = 26;
    EXPECT_EQ(prru_write_tag(f, PRRU_TAG_INFO, &in, 1), -1);
    in.index_bits = 25;
    in.marker_variant = 1;
    ASSERT_EQ(prru_write_tag(f, PRRU_TAG_INFO, &in, 1), 0);
    EXPECT_EQ(prru_write_tag(f, PRRU_TAG_INFO, &in, 1), -1); // once only
    // The third pixel is 3 with bit 24 set as well. The line is refused as a whole and does not
    // count as written, so the next call still fills the only line of the image.
    uint32_t marked[4] = {1, 2, 0x1000003, 4};
    EXPECT_EQ(prru_write_line(f, marked), -1);
    EXPECT_EQ(prru_write_line(f, line), 0);
    EXPECT_EQ(prru_write_line(f, line), -1); // one line more than the height
    EXPECT_EQ(prru_close(f), 0);
}

// A colourway, group or group colourway whose entries are missing is refused before any of
// it is written, and the file is never finished: the old file stays.
TEST(PrruFile, BadDocumentTagsFailTheFile)
{
    TempDir dir;
    ColorEntry entry{};
    // The first element of each bad list is complete and only the second lacks its data. A check
    // of the first element alone, or one made while writing, would let part of the tag into the
    // file.
    Colorway good[2] = {}, bad[2] = {};
    good[0].count = bad[0].count = 1;
    good[0].entries = bad[0].entries = &entry;
    bad[1].count = 3;  // no entries
    uint32_t idx[1] = {0};
    SeparationGroup bad_groups[2] = {{0xFF0000, 1, idx}, {0, 2, nullptr}};
    struct Case {
        int tag;
        const void *data;
    } cases[] = {{23, bad}, {28, bad}, {27, bad_groups}, {21, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        std::string path = dir.file("keep.dzn", "previous");
        PrruFile *f = prru_open(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        PrruInfo in = {};
        in.width = 4;
        in.height = 1;
        in.colours = 2;
        ASSERT_EQ(prru_write_tag(f, PRRU_TAG_INFO, &in, 1), 0);
        std::vector<LayerRecord> many(256);
        EXPECT_EQ(prru_write_tag(f, c.tag, c.data ? c.data : many.data(), c.data ? 2 : 256), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(prru_write_tag(f, 23, good, 1), -1);  // nothing more is taken
        uint32_t line[4] = {};
        // The result is left unchecked on purpose. What matters is that closing fails even after
        // the image's single line has been offered.
        prru_write_line(f, line);
        EXPECT_NE(prru_close(f), 0);
        EXPECT_EQ(read_file(path), "previous");
        EXPECT_EQ(names_in(dir.path).size(), 1u);
    }
}

TEST(PrruFile, CopyUpgradesAndStopsCleanly)
{
    TempDir dir;
    Doc doc(3, 1500, 20);
    std::string src = dir.path + "/src.dzn", dst = dir.path + "/dst.dzn";
    ASSERT_EQ(doc.write(src, PRRU_MODE_V2, false), 0);
    // Static because the callback is a plain function pointer: a lambda can only become one if it
    // captures nothing, and a static variable can be used without capturing. It is set to zero
    // separately so that a repeated run of the test starts afresh.
    static int calls;
    calls = 0;
    // The comma first counts the call and then returns the comparison, which is 1 as long as the
    // line number stays within the height. A non-zero result lets the copy go on. The count of 20
    // shows one call per line.
    EXPECT_EQ(prru_copy(src.c_str(), dst.c_str(), [](int line, int height) -> int { return ++calls, line <= height; }), 0);
    EXPECT_EQ(calls, 20);
    EXPECT_EQ(version_of(dst), 14);
    // Checked as version 2 data although the copy is version 14: what the source did not hold
    // cannot come back.
    expect_doc(dst, doc, true);

    std::string kept = dir.file("kept.dzn", "previous");
    int rc = prru_copy(src.c_str(), kept.c_str(), [](int line, int) -> int { return line < 10 ? 1 : 0; });
    EXPECT_EQ(rc, PRRU_ERR_CANCELLED);
    EXPECT_EQ(read_file(kept), "previous");
    // The source, the first copy and the kept file.
    EXPECT_EQ(names_in(dir.path).size(), 3u);
    // The error comes back as the return value, so callers need not look at errno. The callback
    // may be left out.
    EXPECT_EQ(prru_copy((dir.path + "/none.dzn").c_str(), dst.c_str(), nullptr), ENOENT);
}


// Reads the same design from a little-endian and a big-endian file and compares the results
// pairwise. Some values are also compared with fixed numbers, since two readings that are wrong in
// the same way would still agree.
TEST(PrruFile, ForeignByteOrderReadsEveryRecordAlike)
{
    TempDir dir;
    std::string paths[2];
    for (int big = 0; big < 2; big++) {
        std::vector<uint8_t> b = prru_foreign_fixture(big);
        paths[big] = dir.file(big ? "big.dzn" : "little.dzn", std::string(b.begin(), b.end()));
    }
    PrruFile *fs[2];
    for (int i = 0; i < 2; i++) {
        fs[i] = prru_open(paths[i].c_str(), "r");
        ASSERT_NE(fs[i], nullptr) << i;
        // Index 1 is the big-endian file, so the flag has to be 0 for the first and 1 for the
        // second.
        EXPECT_EQ(fs[i]->swapped, i);
    }
    PrruInfo *in[2];
    PaletteEntry *pal[2];
    char(*notes[2])[128];
    PrruPoint *pts[2];
    LayerRecord *layers[2];
    uint8_t *combos[2];
    Colorway *cw[2];
    SelectionRecord *sel[2];
    OutputSettings *out[2];
    SeparationGroup *g[2];
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(prru_read_tag(fs[i], 100, &in[i]), 1);
        ASSERT_EQ(prru_read_tag(fs[i], 2, &pal[i]), 3);
        ASSERT_EQ(prru_read_tag(fs[i], 3, &notes[i]), 1);
        ASSERT_EQ(prru_read_tag(fs[i], 6, &pts[i]), 1);
        // The layers have to be read before tag 24, which depends on their number.
        ASSERT_EQ(prru_read_tag(fs[i], 21, &layers[i]), 2);
        ASSERT_EQ(prru_read_tag(fs[i], 24, &combos[i]), 3);
        ASSERT_EQ(prru_read_tag(fs[i], 23, &cw[i]), 1);
        ASSERT_EQ(prru_read_tag(fs[i], 25, &sel[i]), 1);
        ASSERT_EQ(prru_read_tag(fs[i], 26, &out[i]), 1);
        ASSERT_EQ(prru_read_tag(fs[i], 27, &g[i]), 1);
    }
    EXPECT_EQ(0, std::memcmp(in[0], in[1], sizeof(PrruInfo)));
    EXPECT_EQ(in[1]->marker_variant, 2);
    EXPECT_EQ(in[1]->repeat_height, 40);
    EXPECT_EQ(in[1]->mix_mode, 4);
    EXPECT_DOUBLE_EQ(in[1]->x_resolution, 11.811);
    EXPECT_EQ(0, std::memcmp(pal[0], pal[1], 12));
    EXPECT_STREQ(notes[1][0], "note");
    EXPECT_EQ(pts[1][0].x, -5);
    EXPECT_EQ(pts[1][0].y, 70000);
    for (int k = 0; k < 2; k++)
        expect_same_layer(layers[0][k], layers[1][k], LAYER_RECORD_SIZE);
    EXPECT_EQ(layers[1][1].tones, 4);
    EXPECT_EQ(layers[1][0].opacity, -20);
    // Three colours by two layers make six bytes.
    EXPECT_EQ(0, std::memcmp(combos[0], combos[1], 6));
    ASSERT_EQ(cw[1][0].count, 2);
    for (int j = 0; j < 2; j++)
        EXPECT_EQ(0, std::memcmp(&cw[0][0].entries[j], &cw[1][0].entries[j], sizeof(ColorEntry))) << j;
    EXPECT_EQ(cw[1][0].entries[0].flags, COLOR_KIND_LAB | CE_PRESENT);
    EXPECT_FLOAT_EQ(cw[1][0].entries[0].values.f[1], -12.5f);
    EXPECT_EQ(cw[1][0].entries[1].values.i[0], 77);
    EXPECT_EQ(sel[1]->walk_origin_y, 100);
    EXPECT_EQ(sel[1]->grid_step_y, 11);
    EXPECT_EQ(std::vector<uint8_t>(sel[1]->selection, sel[1]->selection + 3), (std::vector<uint8_t>{1, 0, 1}));
    // Stops before the selection pointer, which differs between the two readings because each has
    // its own memory. The bytes behind it are compared on their own.
    EXPECT_EQ(0, std::memcmp(sel[0], sel[1], offsetof(SelectionRecord, selection)));
    EXPECT_EQ(out[1]->bytes[0], 42);
    EXPECT_EQ(g[1][0].rgb, 0xAABBCCu);
    EXPECT_EQ(g[1][0].indices[0], 0u);
    EXPECT_EQ(g[1][0].indices[1], 2u);
    for (int y = 0; y < 2; y++) {
        uint32_t a[3], b[3];
        ASSERT_EQ(prru_read_line(fs[0], y, a), 0);
        ASSERT_EQ(prru_read_line(fs[1], y, b), 0);
        EXPECT_EQ(std::vector<uint32_t>(a, a + 3), std::vector<uint32_t>(b, b + 3));
    }
    for (int i = 0; i < 2; i++) {
        prru_free_tag(&in[i], 100, 1);
        prru_free_tag(&pal[i], 2, 3);
        prru_free_tag(&notes[i], 3, 1);
        prru_free_tag(&pts[i], 6, 1);
        prru_free_tag(&layers[i], 21, 2);
        prru_free_tag(&combos[i], 24, 3);
        prru_free_tag(&cw[i], 23, 1);
        prru_free_tag(&sel[i], 25, 1);
        prru_free_tag(&out[i], 26, 1);
        prru_free_tag(&g[i], 27, 1);
        prru_close(fs[i]);
    }
}

// Each case changes one thing in an otherwise good file. Damage to the header or directory has to
// stop the opening, while damage to a single tag is only found when that tag is read.
TEST(PrruFile, DamagedDirectoriesAndCountsAreRefused)
{
    struct Case {
        const char *what;
        // In an entry, byte 0 is the tag, bytes 1 to 3 the count and bytes 4 to 7 the offset.
        // Putting 2 in byte 1 of the palette entry makes its count 2 for 3 colours, and 0x7F in
        // byte 3 makes a count of over 8 million.
        void (*damage)(Bytes &f, size_t dir);
        int tag;     // -1: the open itself fails
    };
    // Offsets into the little-endian fixture's directory: entry i at dir + 12 i.
    const Case cases[] = {
        {"more than 30 entries", [](Bytes &f, size_t) { f.put_u16(8, 31); }, -1},
        {"directory beyond the end", [](Bytes &f, size_t) { f.put_u32(12, 0x7FFFFFF0); }, -1},
        {"unknown version", [](Bytes &f, size_t) { f.put_u16(4, 13); }, -1},
        {"no header tag", [](Bytes &f, size_t dir) { f.b[dir] = 99; }, -1},
        {"palette shorter than the colours", [](Bytes &f, size_t dir) { f.b[dir + 4 * 12 + 1] = 2; }, 2},
        {"annotations beyond the end", [](Bytes &f, size_t dir) { f.b[dir + 5 * 12 + 3] = 0x7F; }, 3},
        {"group listing more indices than colours",
         [](Bytes &f, size_t dir) { f.put_u32(get_u32le(&f.b[dir + 12 * 12 + 4]) + 4, 4); }, 27},
        {"colourway entries beyond the end", [](Bytes &f, size_t dir) { f.put_u16(get_u32le(&f.b[dir + 9 * 12 + 4]) + 250, 30000); }, 23},
        {"layer records beyond the end", [](Bytes &f, size_t dir) { f.b[dir + 7 * 12 + 2] = 0x40; }, 21},
        {"older colourways beyond the end", [](Bytes &f, size_t dir) {
             // Turns the entry of tag 23 into tag 9 before raising its count, so that the reader
             // of the older colourways gets the impossible number.
             f.b[dir + 9 * 12] = 9;
             f.b[dir + 9 * 12 + 3] = 0x7F;
         }, 9},
        {"combination table beyond the end", [](Bytes &f, size_t dir) { f.put_u32(dir + 8 * 12 + 4, uint32_t(f.size() - 3)); }, 24},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes f;
        // A fresh fixture for each case keeps the damage from adding up. The directory's position
        // is read before the damage is done, so it is right even for the case that overwrites it.
        f.b = prru_foreign_fixture(false);
        c.damage(f, get_u32le(&f.b[12]));
        std::string path = dir.file("bad.dzn", f.str());
        errno = 0;
        PrruFile *r = prru_open(path.c_str(), "r");
        if (c.tag < 0) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(errno, PRRU_ERR_HEADER);
            prru_close(r);
            continue;
        }
        ASSERT_NE(r, nullptr);
        void *data = nullptr;
        // Without the layers the table would read as 0 records, and its bad offset would never be
        // looked at.
        if (c.tag == 24) {
            ASSERT_EQ(prru_read_tag(r, 21, &data), 2);
            prru_free_tag(&data, 21, 2);
        }
        EXPECT_EQ(prru_read_tag(r, c.tag, &data), -1);
        EXPECT_EQ(errno, PRRU_ERR_FORMAT);
        // A failed read leaves nothing behind for the caller to free.
        EXPECT_EQ(data, nullptr);
        prru_close(r);
    }
}

// Blocks read one after another keep the file where the last one ended: no seek a block.
TEST(PrruFile, BlocksReadInOrderKeepTheFilePosition)
{
    TempDir dir;
    std::string path = dir.path + "/b.dzn";
    PrruFile *f = prru_open(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PrruInfo in = {};
    in.width = 2500;
    in.height = 3;
    in.colours = 40;
    ASSERT_EQ(prru_write_tag(f, PRRU_TAG_INFO, &in, 1), 0);
    std::vector<uint32_t> line(2500);
    for (int y = 0; y < 3; y++) {
        // The runs get longer from line to line, 3, 4 and 5 pixels, so the lines differ in how
        // they are stored.
        for (int x = 0; x < 2500; x++)
            line[size_t(x)] = uint32_t((x / (3 + y)) % 40);
        ASSERT_EQ(prru_write_line(f, line.data()), 0);
    }
    ASSERT_EQ(prru_close(f), 0);

    f = prru_open(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    uint16_t sizes[9] = {};
    // Nine lengths for three lines, so a line of 2,500 pixels takes three blocks.
    ASSERT_EQ(prru_get_tag(f, PRRU_TAG_BLOCK_LENGTHS, sizes, sizeof sizes), 9);
    uint8_t block[PRRU_MAX_BLOCK_BYTES];
    for (uint16_t n : sizes) {
        ASSERT_EQ(prru_read_block(f, block, n), n);
        // The file already stands where the next block starts.
        EXPECT_EQ(f->position, f->next_block);
    }
    prru_close(f);
}

TEST(PrruFile, RecoveryRebuildsTheDirectoryOfAFileCutShort)
{
    TempDir dir;
    for (int big = 0; big < 2; big++) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        std::vector<uint8_t> b = prru_foreign_fixture(big);
        std::string whole = dir.file("whole.dzn", std::string(b.begin(), b.end()));
        // Cut inside the directory, and inside the last line.
        size_t entries = get_u16le(prru_foreign_fixture(false).data() + 8);
        // The first cut takes the last byte of the directory. The second takes all its entries, 12
        // bytes each, and the final 2 bytes of the pixel data before them.
        for (size_t cut : {size_t(1), entries * 12 + 2}) {
            SCOPED_TRACE(cut);
            std::string path = dir.file("cut.dzn", std::string(b.begin(), b.end() - long(cut)));
            EXPECT_EQ(prru_open(path.c_str(), "r"), nullptr);
            EXPECT_EQ(errno, PRRU_ERR_HEADER);
            // The whole file is opened beside the recovered one and serves as the reference for
            // what the shortened file must still give.
            PrruFile *f = prru_open_recover(path.c_str()), *w = prru_open(whole.c_str(), "r");
            ASSERT_NE(f, nullptr);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(f->recovered, 1);
            EXPECT_EQ(f->swapped, big);
            PrruInfo *in[2];
            PaletteEntry *pal[2];
            ASSERT_EQ(prru_read_tag(f, PRRU_TAG_INFO, &in[0]), 1);
            ASSERT_EQ(prru_read_tag(w, PRRU_TAG_INFO, &in[1]), 1);
            EXPECT_EQ(memcmp(in[0], in[1], sizeof(PrruInfo)), 0);
            ASSERT_EQ(prru_read_tag(f, PRRU_TAG_PALETTE, &pal[0]), 3);
            ASSERT_EQ(prru_read_tag(w, PRRU_TAG_PALETTE, &pal[1]), 3);
            EXPECT_EQ(memcmp(pal[0], pal[1], 12), 0);
            // This file keeps its tags in another order: they are not taken for others.
            EXPECT_EQ(prru_tag_count(f, PRRU_TAG_SELECTION), 0);
            EXPECT_EQ(prru_tag_count(f, PRRU_TAG_LAYERS), 0);
            uint32_t row[2][3];
            EXPECT_EQ(prru_read_line(f, 0, row[0]), 0);
            EXPECT_EQ(prru_read_line(w, 0, row[1]), 0);
            EXPECT_EQ(memcmp(row[0], row[1], sizeof row[0]), 0);
            // The last line's end lies in the lost part or not, as the cut says.
            EXPECT_EQ(prru_read_line(f, 1, row[0]), cut > 2 ? -1 : 0);
            for (int i = 0; i < 2; i++) {
                free(in[i]);
                prru_free_tag(&pal[i], PRRU_TAG_PALETTE, 3);
            }
            prru_close(f);
            prru_close(w);
        }
    }
    // Not a container at all, or one whose line tables are lost: nothing to recover.
    std::string junk = dir.file("junk.dzn", "PRRU but nothing else");
    EXPECT_EQ(prru_open_recover(junk.c_str()), nullptr);
    std::vector<uint8_t> b = prru_foreign_fixture(false);
    // The first 200 bytes keep the header but end before the line tables, so there is nothing to
    // tell where the lines are.
    std::string head = dir.file("head.dzn", std::string(b.begin(), b.begin() + 200));
    EXPECT_EQ(prru_open_recover(head.c_str()), nullptr);
    EXPECT_EQ(errno, PRRU_ERR_HEADER);
}
