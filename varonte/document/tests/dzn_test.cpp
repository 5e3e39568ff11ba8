/*
 * Checks saving, opening, reloading and recovering design files by comparing what a document holds
 * before and after. A test builds a design in cur_doc with make_rich, make_doc or the New
 * settings, takes a Snapshot, sends it through dzn_save and dzn_open or dzn_reload_pixels, and
 * takes another. Files with chosen damage come from write_blocks_file, patch_u16 and truncation,
 * and first-generation ones from old_file. The observe namespace stands between the code and the
 * user: it supplies dialog answers and records message boxes, recent files, exports and imports.
 * Its state and cur_doc are global, so the Dzn fixture resets the former, and each test makes its
 * own design.
 */
#include "doc_fixture.h"
#include "observe.h"
#include "libs/base/msg.h"
#include "libs/base/prru.h"
#include "varonte/shell/app.h"
#include "varonte/document/dzn.h"
#include "varonte/document/layer.h"
#include "varonte/document/newdoc.h"
#include "varonte/document/undo.h"
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Gives each test an empty folder, removing what an earlier run left, because several tests
// compare the complete folder listing. VARONTE_HOME has to be set, as its value goes straight into
// a std::string.
std::string work_dir(const char *name)
{
    std::string d = std::string(getenv("VARONTE_HOME")) + "/" + name;
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

// Bits 0 leaves the index width to the colour count: 40 colours then get 7 bits, marker bit
// included.
struct Fmt { int colours, bits, variant; };

// A design with everything a document stores: palette, selection, annotations,
// layers and combinations, colourways, groups, outline, output settings and repeat.
RefImage make_rich(const Fmt &fm, bool layered, bool groups, std::mt19937 &rng)
{
    // 2100 pixels make three segments, two full and one of 52, so partial segments are covered
    // too.
    make_doc(2100, 5, fm.colours, fm.bits, fm.variant);
    RefImage ref = fill_random(rng);
    Document &d = cur_doc;
    d.repeat_mode = 1;
    d.repeat_width = 2100;
    d.repeat_height = 5;
    d.step_y = 2;
    d.pivot_x = 7;
    d.pivot_y = 3;
    // More decimals than the five a file keeps, which makes the rounding part of every comparison.
    d.x_res = 11.811023;
    d.y_res = 1.0;
    d.mix_mode = 3;
    for (int i = 0; i < d.colours; i++)
        d.palette[i] = PaletteEntry{0, uint8_t(rng()), uint8_t(rng()), uint8_t(i)};
    d.selection->walk_on = 1;
    d.selection->grid_step_x = 17;
    d.selection->layer_marks[2][5] = 9;
    // Values 0 to 2 rather than plain flags, so a save that reduced them to yes or no would show
    // up.
    for (int i = 0; i < d.colours; i++)
        d.selection->selection[i] = uint8_t(i % 3);
    d.annotation_count = 2;
    d.annotations = static_cast<char (*)[128]>(calloc(2, 128));
    strcpy(d.annotations[0], "first note");
    strcpy(d.annotations[1], "second");
    int entries = d.colours;
    if (layered) {
        d.layer_count = 3;
        d.layers = static_cast<LayerRecord *>(calloc(4, sizeof(LayerRecord)));
        const char *names[3] = {"Fabric", "Red", "Blue"};
        for (int i = 0; i < 3; i++) {
            LayerRecord &l = d.layers[i];
            strcpy(l.name, names[i]);
            strcpy(l.tone_set, "tones");
            l.tones = int16_t(16 * (i + 1));
            l.opacity = int8_t(50 - i);
            l.r = uint8_t(40 * i);
            for (int k = 0; k < 256; k++)
                l.curve[k] = uint8_t(255 - k);
        }
        // The table has room for every combination the current format can index, not just those in
        // use, with one byte for each of the three layers. It comes from calloc_m like other
        // document memory, while layers and annotations use the plain heap.
        d.combo_table = static_cast<uint8_t *>(calloc_m(size_t(seg_format_current->max_colors) * 3, 1));
        for (int i = 0; i < d.colours * 3; i++)
            d.combo_table[i] = uint8_t(rng());
        d.image_mode = MODE_LAYERS;
        // In a layered design a colourway recolours the layers, not the combinations, so it has
        // three entries whatever the colour count.
        entries = 3;
    }
    // A colourway's entry count is 16-bit: designs of more colours have none.
    d.colourway_count = entries <= INT16_MAX ? 2 : 0;
    // Allocated even when the count is 0; the count alone says how many are valid.
    d.colourways = static_cast<Colorway *>(calloc(2, sizeof(Colorway)));
    for (int i = 0; i < d.colourway_count; i++) {
        Colorway &c = d.colourways[i];
        snprintf(c.name, sizeof c.name, "way %d", i);
        c.count = int16_t(entries);
        c.entries = static_cast<ColorEntry *>(calloc(size_t(entries), sizeof(ColorEntry)));
        for (int k = 0; k < entries; k++) {
            c.entries[k].r = uint8_t(k);
            c.entries[k].g = uint8_t(i);
            c.entries[k].flags = CE_PRESENT;
            snprintf(c.entries[k].name, 32, "c%d", k);
        }
    }
    if (groups) {
        d.sep_group_count = 1;
        d.sep_groups = static_cast<SeparationGroup *>(calloc(1, sizeof(SeparationGroup)));
        d.sep_groups[0].rgb = 0x123456;
        d.sep_groups[0].count = 2;
        // The first index stays 0 from calloc, so the group holds colours 0 and 1.
        d.sep_groups[0].indices = static_cast<uint32_t *>(calloc(2, 4));
        d.sep_groups[0].indices[1] = 1;
    }
    d.outline_count = 2;
    // Two points of two coordinates each: (0, 20) and (-3, 0). The negative one checks that the
    // sign survives.
    d.outline = static_cast<int32_t *>(calloc(4, 4));
    d.outline[1] = 20;
    d.outline[2] = -3;
    d.output_settings = static_cast<OutputSettings *>(calloc(1, sizeof(OutputSettings)));
    d.output_settings->bytes[100] = 0x5A;
    return ref;
}

// The stored form of a record, for byte comparisons.
template <class T, class W> std::vector<uint8_t> bytes_of(const T &rec, size_t n, W write)
{
    // The buffer starts as zeros, so bytes the writer skips compare equal. The writer must stay
    // within n.
    std::vector<uint8_t> b(n);
    write(&rec, b.data());
    return b;
}

// Everything a saved document keeps, taken from cur_doc.
struct Snapshot {
    // Records are held in their file form and pixels decoded, so pointers, struct padding and the
    // way a segment happens to be stored do not count as differences.
    std::vector<uint8_t> header, palette, selection, annotations, layers, combos, colourways, groups, outline, output;
    std::vector<uint32_t> pixels;
    // Compares every vector by length and content; tests that want to know which part differs
    // compare the fields one at a time instead.
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot()
{
    const Document &d = cur_doc;
    Snapshot s;
    // Zeroed first because the struct is compared byte by byte, including fields that are not set
    // below.
    PrruInfo info{};
    info.width = d.width;
    info.height = d.height;
    info.repeat_width = d.repeat_width;
    info.repeat_height = d.repeat_height;
    info.step_x = d.step_x;
    info.step_y = d.step_y;
    info.pivot_x = d.pivot_x;
    info.pivot_y = d.pivot_y;
    info.colours = d.colours;
    // The file keeps the horizontal resolution to five decimals, cut off rather than rounded:
    // 11.811023 * 1e5 = 1181102.3 becomes 1181102, or 11.81102. Doing the same here lets a value
    // from before the save match the one read back.
    info.x_resolution = double(int64_t(d.x_res * 1e5)) / 1e5;
    info.y_resolution = d.y_res;
    info.index_bits = d.index_bits;
    info.marker_variant = d.marker_variant;
    info.repeat_mode = d.repeat_mode;
    info.image_mode = d.image_mode;
    info.mix_mode = d.mix_mode;
    s.header.assign(reinterpret_cast<uint8_t *>(&info), reinterpret_cast<uint8_t *>(&info) + sizeof info);
    auto *p = reinterpret_cast<const uint8_t *>(d.palette);
    s.palette.assign(p, p + size_t(d.colours) * 4);
    // In a layered design the flag bytes mark the combinations entered into the hash on opening.
    if (d.layer_count > 0)
        for (size_t i = 0; i < s.palette.size(); i += 4)
            s.palette[i] = 0;
    // The fixed record comes first, then one flag for each colour. Flags past the colour count are
    // left out, as they have no palette entry.
    s.selection = bytes_of(*d.selection, SELECTION_RECORD_SIZE, selection_record_write);
    s.selection.insert(s.selection.end(), d.selection->selection, d.selection->selection + d.colours);
    for (int i = 0; i < d.annotation_count; i++)
        s.annotations.insert(s.annotations.end(), d.annotations[i], d.annotations[i] + 128);
    for (int i = 0; i < d.layer_count; i++) {
        std::vector<uint8_t> b(LAYER_RECORD_SIZE);
        layer_record_write(&d.layers[i], b.data(), LAYER_RECORD_SIZE);
        s.layers.insert(s.layers.end(), b.begin(), b.end());
    }
    // Rows of one byte a layer, so the length is colours times layers. Without layers there is no
    // table to read.
    if (d.layer_count)
        s.combos.assign(d.combo_table, d.combo_table + size_t(d.colours) * d.layer_count);
    for (int i = 0; i < d.colourway_count; i++) {
        s.colourways.insert(s.colourways.end(), d.colourways[i].name, d.colourways[i].name + 250);
        for (int k = 0; k < d.colourways[i].count; k++) {
            std::vector<uint8_t> b(COLOR_ENTRY_SIZE);
            color_entry_write(&d.colourways[i].entries[k], b.data());
            s.colourways.insert(s.colourways.end(), b.begin(), b.end());
        }
    }
    for (int i = 0; i < d.sep_group_count; i++) {
        // Just the low bytes are compared: for the group of make_rich that is 0x56, then 0 and 1.
        s.groups.push_back(uint8_t(d.sep_groups[i].rgb));
        for (int k = 0; k < d.sep_groups[i].count; k++)
            s.groups.push_back(uint8_t(d.sep_groups[i].indices[k]));
    }
    auto *o = reinterpret_cast<const uint8_t *>(d.outline);
    // A recovered design has no outline, and the field then stays empty. Each point is two 32-bit
    // numbers, hence 8 bytes.
    if (o)
        s.outline.assign(o, o + size_t(d.outline_count) * 8);
    if (d.output_settings)
        s.output.assign(d.output_settings->bytes, d.output_settings->bytes + OUTPUT_SETTINGS_SIZE);
    s.pixels = decode_all();
    return s;
}

// Puts every test between two resets of the recorded answers and boxes.
class Dzn : public ::testing::Test {
  protected:
    void SetUp() override { observe::reset(); }
    void TearDown() override
    {
        // Undo steps belong to the design of the finished test and must not reach the next one.
        // The reset comes last, so anything recorded while clearing them is dropped as well.
        undo_clear_all();
        observe::reset();
    }
};

TEST_F(Dzn, SavedDesignsOpenEqual)
{
    // One format for each way of storing pixels: run words with and without a marker, two bytes a
    // pixel, and three bytes a pixel at 18 and 24 bits.
    const Fmt formats[] = {{40, 0, 0}, {40, 0, 2}, {30000, 16, 0}, {100000, 18, 2}, {5000000, 24, 0}};
    std::mt19937 rng(5);
    std::string dir = work_dir("round");
    for (const Fmt &fm : formats)
        for (int layered = 0; layered < 2; layered++)
            for (int groups = 0; groups < 2; groups++) {
                SCOPED_TRACE(testing::Message() << fm.colours << "/" << fm.bits << "/" << fm.variant << " layered "
                                                << layered << " groups " << groups);
                make_rich(fm, layered, groups, rng);
                // A layered design's protection flags follow its layer marks (the paint
                // mode re-arms them at open).
                if (layered)
                    layer_build_hidden_mask();
                // Segments held in other widths are stored normalised, expanded ones too.
                line_set_mode(LINE_START);
                // Three pixels in row 2 starting at x 1000, written while the line mode is open,
                // so the save meets a segment in its editing form. The values 1 and 2 are valid in
                // all five formats.
                uint32_t v[3] = {1, 2, 1};
                line_put(v, 2, 1000, 3);
                Snapshot before = snapshot();
                std::string path = dir + "/design.dzn";
                ASSERT_EQ(dzn_save(path.c_str(), DZN_SAVE), 0);
                EXPECT_EQ(cur_doc.state, DOC_SAVED);
                // Closed only after the save, since closing earlier would bring the edited segment
                // back to its normal form and leave the save nothing to normalise.
                line_set_mode(LINE_END);
                PrruFile *f = prru_open(path.c_str(), "r");
                ASSERT_NE(f, nullptr);
                // Colourways go under a different tag when the design has separation groups, and
                // never under both. The count is 0 for unlayered designs of 100000 colours or
                // more, where both tags must be absent.
                int ways = cur_doc.colourway_count;
                EXPECT_EQ(prru_tag_count(f, PRRU_TAG_GROUP_COLORWAYS), groups ? ways : 0);
                EXPECT_EQ(prru_tag_count(f, PRRU_TAG_COLORWAYS), groups ? 0 : ways);
                prru_close(f);

                // Empties cur_doc, so nothing in the second snapshot can be a leftover of the
                // first design.
                doc_free();
                dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
                ASSERT_EQ(cur_doc.state, DOC_SAVED);
                EXPECT_TRUE(observe::boxes.empty());
                EXPECT_STREQ(cur_doc.path, path.c_str());
                Snapshot after = snapshot();
                EXPECT_EQ(after.header, before.header);
                EXPECT_EQ(after.palette, before.palette);
                EXPECT_EQ(after.selection, before.selection);
                EXPECT_EQ(after.annotations, before.annotations);
                EXPECT_EQ(after.layers, before.layers);
                EXPECT_EQ(after.combos, before.combos);
                EXPECT_EQ(after.colourways, before.colourways);
                EXPECT_EQ(after.groups, before.groups);
                EXPECT_EQ(after.outline, before.outline);
                EXPECT_EQ(after.output, before.output);
                EXPECT_EQ(after.pixels, before.pixels);
                // The size words in memory can carry flags above the length. Right after an open
                // none may be set, as the segments are exactly what the file holds.
                for (int r = 0; r < cur_doc.height; r++)
                    for (int c = 0; c < cur_doc.segs_per_row; c++)
                        ASSERT_EQ(cur_doc.size_rows[r][c] & ~SEG_SIZE_MASK, 0);
                EXPECT_EQ(observe::recent.back(), path);
            }
    EXPECT_EQ(list_folder(dir), std::vector<std::string>{"design.dzn"}); // no temporary file left
}

TEST_F(Dzn, NamesOfPlainSavesAndSaveAs)
{
    std::mt19937 rng(1);
    std::string dir = work_dir("names");
    std::filesystem::create_directories(dir + "/v1.2");
    make_doc(30, 2, 4);
    ASSERT_EQ(dzn_save((dir + "/motif").c_str(), DZN_SAVE), 0);
    ASSERT_EQ(dzn_save((dir + "/v1.2/motif").c_str(), DZN_SAVE), 0); // a dot in a folder is no extension
    // Any extension counts, not just the program's own: this name is kept, while the bare "motif"
    // gets ".dzn" added.
    ASSERT_EQ(dzn_save((dir + "/kept.name").c_str(), DZN_SAVE), 0);
    EXPECT_EQ(list_folder(dir), (std::vector<std::string>{"kept.name", "motif.dzn", "v1.2"}));
    EXPECT_EQ(list_folder(dir + "/v1.2"), std::vector<std::string>{"motif.dzn"});

    // Save-as to another format hands over to export and writes no document.
    observe::save_dialog_answer = dir + "/picture.TIF";
    // A null path makes the save ask the dialog for a name. The result is not 0 even though the
    // export took over, because no document was saved.
    EXPECT_NE(dzn_save(nullptr, DZN_SAVE_AS), 0);
    EXPECT_EQ(observe::exported, std::vector<std::string>{dir + "/picture.TIF"});
    // Cancelled: nothing.
    observe::save_dialog_answer.clear();
    EXPECT_NE(dzn_save(nullptr, DZN_SAVE_AS), 0);

    // Save-as over an existing file asks first: No leaves it alone; Yes saves and keeps
    // the old one as "LastSave.dzn".
    std::string target = dir + "/motif.dzn";
    std::string old = read_file_text(target);
    // New pixels, so that the file written later must differ from the old one.
    fill_random(rng);
    cur_doc.state = DOC_MODIFIED;
    observe::save_dialog_answer = target;
    observe::boxes.clear();
    // Declining returns 1, which callers can tell from the -1 of a failed write.
    EXPECT_EQ(dzn_save(nullptr, DZN_SAVE_AS), 1);
    ASSERT_EQ(observe::boxes.size(), 1u);
    EXPECT_EQ(observe::boxes[0].kind, '?');
    EXPECT_EQ(read_file_text(target), old);
    EXPECT_EQ(cur_doc.state, DOC_MODIFIED);
    observe::confirm_answer = 1;
    ASSERT_EQ(dzn_save(nullptr, DZN_SAVE_AS), 0);
    // The kept file is the old one byte for byte, not a fresh save of it.
    EXPECT_EQ(read_file_text(dir + "/LastSave.dzn"), old);
    EXPECT_NE(read_file_text(target), old);
    EXPECT_STREQ(cur_doc.path, target.c_str());
    EXPECT_EQ(cur_doc.state, DOC_SAVED);
    EXPECT_EQ(observe::recent.back(), target);
}

TEST_F(Dzn, FailedSaveKeepsThePreviousFile)
{
    std::mt19937 rng(3);
    std::string dir = work_dir("full");
    make_doc(3000, 40, 200);
    fill_random(rng);
    std::string path = dir + "/design.dzn";
    ASSERT_EQ(dzn_save(path.c_str(), DZN_SAVE), 0);
    std::string old = read_file_text(path);
    // The design now differs from its file, so a partial overwrite would show in the comparison
    // with the old bytes.
    fill_random(rng);
    cur_doc.state = DOC_MODIFIED;
    Snapshot before = snapshot();

    // A file size limit stands in for a full disk: every write past it fails.
    observe::have_window = true;
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default the signal for exceeding the limit ends the process. Ignoring it makes the write
    // return an error instead, as a full disk would.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    // The three limits stop the save at different depths: in the first bytes, further into the
    // file, and halfway through the old size.
    for (rlim_t limit : {rlim_t(100), rlim_t(20000), rlim_t(old.size() / 2)}) {
        SCOPED_TRACE(limit);
        observe::boxes.clear();
        struct rlimit small = saved;
        // Only the soft limit is lowered, because an unprivileged process can raise it again up to
        // the unchanged hard limit.
        small.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        int r = dzn_save(path.c_str(), DZN_SAVE);
        // Restored before any check, since the limit covers every file the process writes,
        // including a redirected test log.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(r, -1);
        ASSERT_EQ(observe::boxes.size(), 1u);
        EXPECT_EQ(observe::boxes[0].kind, 'e');
        EXPECT_EQ(read_file_text(path), old);
        // The half-written temporary file has to be gone too.
        EXPECT_EQ(list_folder(dir), std::vector<std::string>{"design.dzn"});
        EXPECT_EQ(cur_doc.state, DOC_MODIFIED);
        // A failed save must not alter the design in memory either, or a second attempt would
        // store something else.
        EXPECT_TRUE(snapshot() == before);
    }
    signal(SIGXFSZ, old_handler);

    // A failed save-as leaves the chosen name as it was.
    struct rlimit small = saved;
    small.rlim_cur = 100;
    observe::save_dialog_answer = path;
    observe::confirm_answer = 1; // over the old file
    old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int r = dzn_save(nullptr, DZN_SAVE_AS);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(r, -1);
    // The user agreed to replace the file, yet after a failure it must still be under its own
    // name, not only as the kept "LastSave.dzn".
    EXPECT_EQ(read_file_text(path), old);
}

// A small design file written through the container: header, palette and the
// given blocks (one row per block, width 10), as damaged as the test wants.
void write_blocks_file(const std::string &path, int colours, int variant, const std::vector<std::vector<uint16_t>> &rows)
{
    PrruFile *f = prru_open(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PrruInfo info{};
    info.width = 10;
    info.height = int(rows.size());
    info.colours = colours;
    info.x_resolution = 10;
    // 6 index bits fix the layout of the words run() builds: 5 bits of index, the marker bit 32,
    // and the run length above them.
    info.index_bits = 6;
    info.marker_variant = uint8_t(variant);
    info.image_mode = MODE_INDEXED;
    ASSERT_EQ(prru_write_tag(f, PRRU_TAG_INFO, &info, 1), 0);
    // At least one entry, so there is a valid pointer to pass even when the tag is written with a
    // count of 0.
    std::vector<PaletteEntry> pal(size_t(std::max(colours, 1)), PaletteEntry{0, 1, 2, 3});
    ASSERT_EQ(prru_write_tag(f, PRRU_TAG_PALETTE, pal.data(), colours), 0);
    for (const auto &words : rows) {
        std::vector<uint8_t> b(words.size() * 2);
        for (size_t i = 0; i < words.size(); i++)
            put_u16le(&b[2 * i], words[i]);
        ASSERT_EQ(prru_write_block(f, b.data(), int(b.size())), 0);
    }
    ASSERT_EQ(prru_close(f), 0);
}

// One 16-bit run word: the value in the low 6 bits and the length less one in the 10 above, so
// lengths go from 1 to 1024. run(3, 4) is 3 | 3 << 6 = 195. The value must stay below 64 or it
// would spill into the length.
uint16_t run(uint32_t value, int count) { return uint16_t(value | uint32_t(count - 1) << 6); }

TEST_F(Dzn, RepairReportsOnlyRealChanges)
{
    std::string dir = work_dir("repair");
    std::string bad = dir + "/bad.dzn", good = dir + "/good.dzn";
    // 4 colours, no marker in use: index 9 is beyond the palette, 32 is a marker
    // bit, and two rows have runs too short and too long for the width.
    write_blocks_file(bad, 4, 0, {{run(9, 10)}, {run(2 | 32, 10)}, {run(1, 5)}, {run(1, 8), run(3, 12)}});
    // Every row here adds up to exactly 10 pixels, including the split one with 4 + 6, and uses
    // colours 0 to 3, so a repair has nothing to change.
    write_blocks_file(good, 4, 0, {{run(1, 10)}, {run(2, 10)}, {run(3, 4), run(0, 6)}, {run(1, 10)}});

    struct Case { const char *name; std::string path; int repair; bool box; };
    // The middle case opens the damaged file without repair: the open succeeds and no box appears,
    // so the report belongs to the repair alone.
    const Case cases[] = {{"damaged, repaired", bad, 1, true}, {"damaged, as it is", bad, 0, false},
                          {"sound, repaired", good, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        observe::boxes.clear();
        dzn_open(c.path.c_str(), DZN_OPEN_PATH, c.repair);
        ASSERT_EQ(cur_doc.state, DOC_SAVED);
        EXPECT_EQ(observe::boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(observe::boxes[0].kind, 'i');
            EXPECT_NE(observe::boxes[0].text.find(msg_text(792)), std::string::npos);
            // The text starts with the number of changes, which atoi reads up to the first other
            // character.
            EXPECT_GT(atoi(observe::boxes[0].text.c_str()), 0);
        }
        if (c.repair) {
            // Below 4 covers both faults at once: an index past the palette, and the marker bit,
            // which would make the value at least 32.
            for (uint32_t v : decode_all())
                EXPECT_LT(v, 4u);
        }
    }
}

TEST_F(Dzn, RefusedFilesKeepTheOpenDesign)
{
    std::mt19937 rng(8);
    std::string dir = work_dir("refused");
    observe::have_window = true;
    make_doc(50, 3, 6);
    fill_random(rng);
    cur_doc.state = DOC_MODIFIED;
    Snapshot before = snapshot();

    // Begins with the container's magic but has no header behind it, so a check of the first four
    // bytes alone would let it through.
    std::string junk = dir + "/junk.dzn";
    FILE *f = fopen(junk.c_str(), "wb");
    fputs("PRRU but nothing else", f);
    fclose(f);
    struct Case { const char *name; std::string path; };
    const Case cases[] = {{"missing", dir + "/none.dzn"}, {"no container", junk}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        observe::boxes.clear();
        dzn_open(c.path.c_str(), DZN_OPEN_PATH, 0);
        EXPECT_EQ(observe::boxes.size(), 1u);
        EXPECT_EQ(cur_doc.state, DOC_MODIFIED);
        // Both files are turned down before the open design is given up, so the unsaved work is
        // untouched.
        EXPECT_TRUE(snapshot() == before);
    }
    // Other formats go to import.
    dzn_open((dir + "/photo.png").c_str(), DZN_OPEN_PATH, 0);
    // The extension alone decides, as photo.png does not exist in the folder.
    EXPECT_EQ(observe::imported, std::vector<std::string>{dir + "/photo.png"});

    // A palette without any entry: the open ends with no design.
    std::string empty = dir + "/empty.dzn";
    // The container itself is sound, so the open gets far enough to drop the old design before the
    // empty palette stops it. That is why the result is an empty document, not the earlier design.
    write_blocks_file(empty, 0, 0, {{run(0, 10)}});
    observe::boxes.clear();
    dzn_open(empty.c_str(), DZN_OPEN_PATH, 0);
    EXPECT_EQ(observe::boxes.size(), 1u);
    EXPECT_EQ(cur_doc.state, DOC_EMPTY);
    EXPECT_EQ(cur_doc.rows, nullptr);
}

// The byte offset of the segment sizes in a written file.
int64_t sizes_offset(const std::string &path)
{
    // Gives -1 when the file does not open. An opened file must have the block length tag, because
    // the entry is read directly.
    PrruFile *f = prru_open(path.c_str(), "r");
    int64_t at = f ? prru_find_tag(f, PRRU_TAG_BLOCK_LENGTHS)->offset : -1;
    prru_close(f);
    return at;
}

// Overwrites two bytes in place, low byte first, without changing the file's length or its
// directory.
void patch_u16(const std::string &path, int64_t at, uint16_t v)
{
    FILE *f = fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    uint8_t b[2];
    put_u16le(b, v);
    fseeko(f, at, SEEK_SET);
    fwrite(b, 1, 2, f);
    fclose(f);
}

TEST_F(Dzn, DamagedSegmentSizes)
{
    std::string dir = work_dir("sizes");
    std::string path = dir + "/d.dzn";
    observe::have_window = true;
    write_blocks_file(path, 4, 0, {{run(1, 10)}, {run(2, 10)}, {run(3, 10)}, {run(1, 10)}});
    // Each row is one block, so the size of row r is the 16-bit number at this offset plus 2 * r.
    int64_t at = sizes_offset(path);
    ASSERT_GT(at, 0);

    // Flag bits stored with a size are dropped: the blocks stay the store's own.
    patch_u16(path, at + 2, 0x4000 | 2);
    // Row 2, as the line above is row 1. The true size of 2 is kept under the flag bits 0x2000 and
    // 0x4000, so dropping them leaves the right length.
    patch_u16(path, at + 4, 0x2000 | 2);
    dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
    ASSERT_EQ(cur_doc.state, DOC_SAVED);
    for (int r = 0; r < 4; r++)
        EXPECT_EQ(cur_doc.size_rows[r][0], 2);
    EXPECT_EQ(decode_all(), (std::vector<uint32_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                                   3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));

    // A size no segment can have: the file's rows are not trusted; the design is there, zero, modified.
    patch_u16(path, at + 2, 7);
    // The odd size is in row 1 only, yet all four rows come back as zeros: one impossible size
    // discards the whole table.
    observe::boxes.clear();
    dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
    EXPECT_EQ(observe::boxes.size(), 1u);
    EXPECT_EQ(cur_doc.state, DOC_MODIFIED);
    EXPECT_EQ(decode_all(), std::vector<uint32_t>(40, 0));

    // Sizes running past the end of the file: the rows before stay, the rest is zero.
    patch_u16(path, at + 2, 2);
    // 2048 bytes is a size a full segment can have, so the value passes on its own and fails only
    // against the file's length. Row 2 is lost, and row 3 with it, because its start follows from
    // the sizes before it.
    patch_u16(path, at + 4, 2048);
    observe::boxes.clear();
    dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
    EXPECT_EQ(observe::boxes.size(), 1u);
    EXPECT_EQ(cur_doc.state, DOC_MODIFIED);
    std::vector<uint32_t> want(40, 0);
    std::fill(want.begin(), want.begin() + 10, 1);
    std::fill(want.begin() + 10, want.begin() + 20, 2);
    EXPECT_EQ(decode_all(), want);
}

// A first-generation file: a fixed header, 48-byte palette entries and lines of
// blocks each led by its length, with 8-bit run words counting their pixels.
std::string old_file(const std::string &path, const std::vector<std::vector<uint32_t>> &rows, int width, int colours)
{
    // Eight bytes come before the header: the magic, then the version number 1 and padding.
    // Offsets written through h count from the end of those eight.
    std::vector<uint8_t> b(8 + PRRU_HEADER_V1_SIZE, 0);
    memcpy(b.data(), "PRRU", 4);
    put_u16le(&b[4], 1);
    uint8_t *h = &b[8];
    double res = 12.5;
    memcpy(h + 40, &res, 8);
    put_u16le(h + 48, uint16_t(rows.size()));
    put_u16le(h + 50, uint16_t(width));
    // The colour count is a single byte here, so colours must stay at 255 or less.
    h[58] = uint8_t(colours);
    for (int i = 0; i < colours; i++) {
        // Red, green and blue lead the entry and the other 45 bytes are zero. Colour 3 gets green
        // 20 * 3 = 60, which the test looks for.
        uint8_t e[48] = {uint8_t(10 * i), uint8_t(20 * i), uint8_t(30 * i)};
        b.insert(b.end(), e, e + 48);
    }
    for (const auto &row : rows) {
        // A line is cut into blocks of 1024 pixels and no run crosses the cut: 1500 pixels give
        // blocks of 1024 and 476.
        for (int x0 = 0; x0 < width; x0 += 1024) {
            std::vector<uint8_t> words;
            int end = std::min(width, x0 + 1024);
            for (int x = x0; x < end;) {
                // The high byte holds the run length itself, not the length less one as in run(),
                // so a run ends at 255 pixels: 300 equal pixels become runs of 255 and 45.
                int n = 1;
                while (x + n < end && n < 255 && row[size_t(x + n)] == row[size_t(x)])
                    n++;
                uint8_t w[2];
                put_u16le(w, uint16_t(row[size_t(x)] | uint32_t(n) << 8));
                words.insert(words.end(), w, w + 2);
                x += n;
            }
            uint8_t len[2];
            // The length counts bytes, not words. Even a block without any repeats has 1024 words,
            // 2048 bytes, and fits the 16-bit field.
            put_u16le(len, uint16_t(words.size()));
            b.insert(b.end(), len, len + 2);
            b.insert(b.end(), words.begin(), words.end());
        }
    }
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
    return path;
}

TEST_F(Dzn, FirstGenerationFilesOpen)
{
    std::mt19937 rng(9);
    std::string dir = work_dir("old");
    std::vector<std::vector<uint32_t>> rows;
    std::vector<uint32_t> all;
    for (int r = 0; r < 4; r++) {
        rows.push_back(random_values(rng, 1500, 5, false, 8));
        all.insert(all.end(), rows.back().begin(), rows.back().end());
    }
    std::string path = old_file(dir + "/old.dzn", rows, 1500, 5);
    // Opened with repair on: converting the old run words is not a change to the design, so no box
    // may appear.
    dzn_open(path.c_str(), DZN_OPEN_PATH, 1);
    ASSERT_EQ(cur_doc.state, DOC_SAVED);
    EXPECT_TRUE(observe::boxes.empty());
    EXPECT_EQ(cur_doc.width, 1500);
    EXPECT_EQ(cur_doc.colours, 5);
    EXPECT_EQ(cur_doc.palette[3].g, 60);
    EXPECT_EQ(decode_all(), all);
}

TEST_F(Dzn, LayerNamesAndGreyDesignsOnOpen)
{
    std::mt19937 rng(4);
    std::string dir = work_dir("names2");
    make_rich({40, 0, 0}, true, false, rng);
    // An empty name is filled in on opening, as "Fabric" for layer 0 and as "Layer" with its
    // number for the others. Layer 1 keeps its own.
    cur_doc.layers[0].name[0] = 0;
    cur_doc.layers[2].name[0] = 0;
    // A tone set name starting with '#' is emptied on opening, while an ordinary one such as
    // "tones" is kept.
    strcpy(cur_doc.layers[1].tone_set, "#private");
    std::string path = dir + "/l.dzn";
    ASSERT_EQ(dzn_save(path.c_str(), DZN_SAVE), 0);
    dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
    EXPECT_STREQ(cur_doc.layers[0].name, "Fabric");
    EXPECT_STREQ(cur_doc.layers[1].name, "Red");
    EXPECT_STREQ(cur_doc.layers[2].name, "Layer 2");
    EXPECT_STREQ(cur_doc.layers[1].tone_set, "");
    EXPECT_STREQ(cur_doc.layers[2].tone_set, "tones");

    struct Case { const char *name; bool ramp; int converted; };
    // Only the ramp running from 255 at index 0 down to 0 at index 255 is taken as it is. The same
    // greys in rising order are converted once, and the colourways are deleted with that
    // conversion.
    const Case cases[] = {{"inverted ramp", true, 0}, {"other greys", false, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_doc(20, 2, 256);
        cur_doc.image_mode = MODE_GREY;
        for (int i = 0; i < 256; i++) {
            uint8_t g = uint8_t(c.ramp ? 255 - i : i);
            cur_doc.palette[i] = PaletteEntry{0, g, g, g};
        }
        ASSERT_EQ(dzn_save(path.c_str(), DZN_SAVE), 0);
        // Both counters go back to 0 for each case, as the save and earlier opens may have moved
        // them.
        observe::grey_conversions = observe::colourway_deletions = 0;
        dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
        EXPECT_EQ(observe::grey_conversions, c.converted);
        EXPECT_EQ(observe::colourway_deletions, c.converted);
    }
}

TEST_F(Dzn, ReloadsKeepTheDesignUnsaved)
{
    std::mt19937 rng(6);
    std::string dir = work_dir("reload");
    make_rich({40, 0, 0}, false, false, rng);
    // The design's own file and a temporary one. Telling their paths apart afterwards shows which
    // of them the document believes it came from.
    std::string own = dir + "/own.dzn", temp = dir + "/temp.area";
    ASSERT_EQ(dzn_save(own.c_str(), DZN_SAVE), 0);
    dzn_open(own.c_str(), DZN_OPEN_PATH, 0);
    Snapshot saved = snapshot();
    ASSERT_EQ(dzn_save(temp.c_str(), DZN_SAVE_SNAPSHOT), 0);
    EXPECT_EQ(cur_doc.state, DOC_SAVED);
    fill_random(rng);
    cur_doc.state = DOC_MODIFIED;
    ASSERT_EQ(dzn_save(temp.c_str(), DZN_SAVE_SNAPSHOT), 0);
    EXPECT_EQ(cur_doc.state, DOC_MODIFIED); // a snapshot is no save of the user's work
    // Taken after the snapshot file was written from the same pixels, so it describes what
    // temp.area holds.
    Snapshot edited = snapshot();

    // The undo reload: the design as the snapshot holds it, under its own name, still to be saved.
    ASSERT_EQ(dzn_save((dir + "/first.area").c_str(), DZN_SAVE_SNAPSHOT), 0);
    // Emptied first, so that the check below proves the reload itself adds no recent file.
    observe::recent.clear();
    dzn_open(temp.c_str(), DZN_OPEN_RELOAD, 0);
    EXPECT_TRUE(snapshot() == edited);
    // The rows came from temp.area, but the path stays the user's own file, so the next plain save
    // goes there.
    EXPECT_STREQ(cur_doc.path, own.c_str());
    EXPECT_EQ(cur_doc.state, DOC_MODIFIED);
    EXPECT_TRUE(observe::recent.empty());

    // Pixels and header from a temporary design; the palette stays the design's.
    make_doc(700, 9, 40);
    std::string area = dir + "/area.area";
    fill_random(rng);
    // The reference comes from the temporary design, since cur_doc is replaced by the user's
    // design before the reload.
    std::vector<uint32_t> pixels = decode_all();
    ASSERT_EQ(dzn_save(area.c_str(), DZN_SAVE_SNAPSHOT), 0);
    dzn_open(own.c_str(), DZN_OPEN_PATH, 0);
    // Changed in memory only. Neither file has this colour, so finding it after the reload shows
    // that the palette was not read again.
    cur_doc.palette[3] = PaletteEntry{0, 9, 9, 9};
    dzn_reload_pixels(area.c_str(), 1, "Reloading");
    EXPECT_EQ(cur_doc.width, 700);
    EXPECT_EQ(cur_doc.height, 9);
    EXPECT_EQ(decode_all(), pixels);
    EXPECT_EQ(cur_doc.palette[3].r, 9);
    EXPECT_EQ(cur_doc.colourway_count, 2);
    EXPECT_EQ(cur_doc.state, DOC_MODIFIED);
    EXPECT_STREQ(cur_doc.path, own.c_str());

    // A file that cannot give its rows leaves the design as it was.
    Snapshot kept = snapshot();
    // The file does not exist; the old rows may be released only once new ones are certain, or
    // this comparison would fail.
    dzn_reload_pixels((dir + "/none").c_str(), 1, "Reloading");
    EXPECT_TRUE(snapshot() == kept);
    (void)saved;
}

// A rewrite's reload and the undo's reload keep what the rewrite does not change: the
// markers shown untinted, the current colour; the rewrite's outline comes with its rows.
TEST_F(Dzn, ReloadsKeepMarkerDisplayOutlineAndColour)
{
    std::mt19937 rng(8);
    std::string dir = work_dir("keep");
    make_doc(600, 4, 30, 0, 2); // the rewrite's result: tinted markers, its own outline
    fill_random(rng);
    const std::vector<uint32_t> pixels = decode_all();
    cur_doc.outline_count = 3;
    cur_doc.outline = static_cast<int32_t *>(calloc(6, 4));
    // Three points as coordinate pairs: (5, 0), (600, 2) and (0, 4).
    const int32_t turned[6] = {5, 0, 600, 2, 0, 4};
    memcpy(cur_doc.outline, turned, sizeof turned);
    const std::string area = dir + "/result.area", before_path = dir + "/before.area";
    ASSERT_EQ(dzn_save(area.c_str(), DZN_SAVE_SNAPSHOT), 0);

    make_rich({30, 0, 1}, false, false, rng);
    // Set again although make_rich was given variant 1, because a new raster turns every marker
    // variant in use into 2.
    cur_doc.marker_variant = 1;
    ui_set_current_colour(5);
    ASSERT_EQ(dzn_save(before_path.c_str(), DZN_SAVE_SNAPSHOT), 0);
    const Snapshot before = snapshot();
    dzn_reload_pixels(area.c_str(), 1, "Reloading");
    EXPECT_EQ(decode_all(), pixels);
    // The rewritten file was saved with variant 2, so 1 here means the display choice came from
    // the open design and not from the file.
    EXPECT_EQ(cur_doc.marker_variant, 1);
    EXPECT_EQ(ui_current_colour(), 5);
    ASSERT_EQ(cur_doc.outline_count, 3);
    EXPECT_TRUE(std::equal(turned, turned + 6, cur_doc.outline));

    // The undo brings back everything in the snapshot, with the outline and size the rewrite had
    // replaced, while the colour picked in the shell stays at 5.
    dzn_open(before_path.c_str(), DZN_OPEN_RELOAD, 0);
    EXPECT_TRUE(snapshot() == before);
    EXPECT_EQ(cur_doc.marker_variant, 1);
    EXPECT_EQ(ui_current_colour(), 5);
}

// Where each line of a sound file ends.
std::vector<int64_t> line_ends(const std::string &path)
{
    // Entry r is the offset just past row r, taken from the line index, which has one more entry
    // than there are rows. The list is empty if the file or its index cannot be read, so callers
    // compare its length with the height first.
    std::vector<int64_t> ends;
    PrruFile *f = prru_open(path.c_str(), "r");
    if (f && prru_load_line_index(f) == 0)
        for (int r = 0; r < f->header->height; r++)
            ends.push_back(f->line_offsets[r + 1]);
    prru_close(f);
    return ends;
}

TEST_F(Dzn, RecoveryKeepsTheRowsOfADesignCutShort)
{
    struct Case {
        const char *name;
        Fmt fm;
        int height;  // 0: the rich design of make_rich
        bool layered, groups;
        // The sign selects the meaning: 10240 removes that many bytes from the end, while -7 ends
        // the file five bytes before row 7 is complete.
        int64_t cut; // bytes cut from the end; negative: cut inside row -cut
    };
    // The tag directory is at the end of the file, so losing a single byte already makes a plain
    // open impossible while every row is still present. The larger cuts and those inside a row
    // also lose pixel data.
    const Case cases[] = {
        {"runs, 10 KB", {300, 0, 0}, 150, false, false, 10240},
        {"runs with markers, only the directory", {300, 0, 2}, 40, false, false, 1},
        {"16-bit values, inside row 7", {30000, 16, 0}, 30, false, false, -7},
        {"three-byte values, 10 KB", {100000, 18, 2}, 20, false, false, 10240},
        {"layered, inside row 3", {40, 0, 0}, 0, true, false, -3},
        {"layered with groups, inside row 1", {300, 0, 2}, 0, true, true, -1},
        {"colourways and groups, only the directory", {40, 0, 0}, 0, false, true, 1},
    };
    std::mt19937 rng(12);
    std::string dir = work_dir("recover");
    observe::have_window = true;
    msg_load_from(VT_MSGS_DIR);
    // The exact text expected from a plain open, which is why the messages are loaded from the
    // program's own folder first.
    const std::string damaged = "Damaged or incomplete design: File recovery reads what it can";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Document &d = cur_doc;
        if (c.height) {
            make_doc(2100, c.height, c.fm.colours, c.fm.bits, c.fm.variant);
            fill_random(rng);
            for (int i = 0; i < d.colours; i++)
                d.palette[i] = PaletteEntry{0, uint8_t(rng()), uint8_t(rng()), uint8_t(i)};
            d.x_res = 11.811023;
        } else {
            make_rich(c.fm, c.layered, c.groups, rng);
            // As the program keeps them: flags 0 or 1, combinations naming tones of their layers.
            for (int i = 0; i < d.colours; i++)
                d.selection->selection[i] = uint8_t(i % 2);
            // The table has one byte for each layer in turn, so i % layer_count is the layer, and
            // the remainder keeps its tone below that layer's count of 16, 32 or 48.
            for (int i = 0; i < d.colours * d.layer_count; i++)
                d.combo_table[i] = uint8_t(rng() % uint32_t(d.layers[i % d.layer_count].tones));
            if (c.layered)
                layer_build_hidden_mask();
            // Annotations as the annotation window stores them: column, row, kind, caption, text.
            memcpy(d.annotations[0], "\x03\x04\x00\x00Title", 10);
            memcpy(d.annotations[1], "\x4F\x18\x07\x00", 4);
            // The text of an annotation starts at byte 66. This one has a text, while the first
            // has just a caption.
            memcpy(d.annotations[1] + 66, "a text", 7);
        }
        Snapshot before = snapshot();
        std::string path = dir + "/cut.dzn";
        ASSERT_EQ(dzn_save(path.c_str(), DZN_SAVE), 0);
        // Read while the file is still whole, since the index is no longer reachable after the
        // cut.
        std::vector<int64_t> ends = line_ends(path);
        ASSERT_EQ(int(ends.size()), d.height);
        int64_t size = int64_t(std::filesystem::file_size(path));
        // For -7 this is ends[7] - 5: rows 0 to 6 are complete and row 7 lacks its last five
        // bytes, so 7 rows count as readable.
        int64_t keep = c.cut > 0 ? size - c.cut : ends[size_t(-c.cut)] - 5;
        // At least the first row must survive, otherwise the case would test a file with nothing
        // to recover.
        ASSERT_GT(keep, ends[0]);
        std::filesystem::resize_file(path, uint64_t(keep));
        // A row counts only when its last byte is still there; a row cut in the middle is not
        // partly kept.
        int readable = int(std::count_if(ends.begin(), ends.end(), [&](int64_t e) { return e <= keep; }));

        // A plain open refuses the file, says it is damaged and that recovery reads it,
        // and keeps the open design.
        observe::boxes.clear();
        dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
        ASSERT_EQ(observe::boxes.size(), 1u);
        EXPECT_EQ(observe::boxes[0].kind, 'e');
        EXPECT_EQ(observe::boxes[0].text, damaged);
        EXPECT_TRUE(snapshot() == before);

        // Recovery keeps every row the file still holds; the rest are index 0.
        observe::boxes.clear();
        dzn_open(path.c_str(), DZN_OPEN_PATH, 1);
        ASSERT_NE(d.rows, nullptr);
        ASSERT_EQ(observe::boxes.size(), 1u);
        EXPECT_EQ(observe::boxes[0].kind, 'i');
        char want[80];
        // The report reads as rows recovered out of rows in total, for example "7 / 30" after the
        // message text.
        snprintf(want, sizeof want, "%s %d / %d", msg_text(343), readable, d.height);
        EXPECT_EQ(observe::boxes[0].text, want);
        // The recovered design differs from its file, so it must count as unsaved.
        EXPECT_EQ(d.state, DOC_MODIFIED);
        Snapshot after = snapshot();
        // These parts were found without the directory and still have to match completely, even
        // when rows were lost.
        EXPECT_EQ(after.header, before.header);
        EXPECT_EQ(after.palette, before.palette);
        EXPECT_EQ(after.selection, before.selection);
        EXPECT_EQ(after.annotations, before.annotations);
        EXPECT_EQ(after.layers, before.layers);
        EXPECT_EQ(after.combos, before.combos);
        EXPECT_EQ(after.colourways, before.colourways);
        EXPECT_EQ(after.groups, before.groups);
        // The outline and the output settings have no form to be found by.
        EXPECT_TRUE(after.outline.empty());
        EXPECT_TRUE(after.output.empty());
        // Pixels are stored row after row, so this is the position where the recovered part ends
        // and the zeros begin.
        size_t split = size_t(readable) * 2100;
        ASSERT_EQ(after.pixels.size(), before.pixels.size());
        EXPECT_TRUE(std::equal(after.pixels.begin(), after.pixels.begin() + long(split), before.pixels.begin()));
        EXPECT_TRUE(std::all_of(after.pixels.begin() + long(split), after.pixels.end(), [](uint32_t v) { return v == 0; }));
    }

    // A file cut inside its line tables has nothing to recover: the design stays.
    make_doc(2100, 20, 300);
    fill_random(rng);
    std::string path = dir + "/short.dzn";
    ASSERT_EQ(dzn_save(path.c_str(), DZN_SAVE), 0);
    // Short enough to end inside the line tables, so the position of the rows is unknown and not
    // one can be placed.
    std::filesystem::resize_file(path, 17000);
    Snapshot kept = snapshot();
    observe::boxes.clear();
    dzn_open(path.c_str(), DZN_OPEN_PATH, 1);
    EXPECT_EQ(observe::boxes.size(), 1u);
    EXPECT_TRUE(snapshot() == kept);
    // Nor is it called recoverable on a plain open; a foreign file is no damaged design.
    std::ofstream(dir + "/foreign.dzn") << "not a design at all";
    // Both files are refused with one box, but the text must not promise a recovery that would
    // find nothing.
    for (const std::string &p : {path, dir + "/foreign.dzn"}) {
        SCOPED_TRACE(p);
        observe::boxes.clear();
        dzn_open(p.c_str(), DZN_OPEN_PATH, 0);
        ASSERT_EQ(observe::boxes.size(), 1u);
        EXPECT_NE(observe::boxes[0].text, damaged);
        EXPECT_TRUE(snapshot() == kept);
    }
}

// A layered design as New makes it (layers without names), painted with a few combinations,
// an annotation of one letter and a colourway: recovery gives it back whole up to the cut.
TEST_F(Dzn, RecoveryKeepsTheLayersOfADesignFromNew)
{
    struct Case {
        const char *name;
        int type;
        // Same meaning as in the test above: positive counts from the end, negative names the row
        // to break.
        int64_t cut; // bytes cut from the end; negative: cut inside row -cut
    };
    const Case cases[] = {
        {"layers, only the directory", NEWDOC_LAYERS, 1},
        {"layers, inside row 3", NEWDOC_LAYERS, -3},
        {"CMY, only the directory", NEWDOC_CMY, 1},
        {"CMYK, inside row 1", NEWDOC_CMYK, -1},
    };
    std::mt19937 rng(21);
    std::string dir = work_dir("recover_new");
    observe::have_window = true;
    msg_load_from(VT_MSGS_DIR);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DocNewSettings s;
        // The order matters: the defaults fill the whole record, the type adjusts it, and the size
        // comes last so that neither step can replace it. With the unit in pixels, 2100 is the
        // width in pixels.
        doc_new_defaults(&s);
        doc_new_set_type(&s, c.type);
        s.unit = UNIT_PIXELS;
        s.width = 2100;
        s.height = 6;
        ASSERT_EQ(doc_new_create(&s), 0);
        Document &d = cur_doc;
        ASSERT_GE(d.layer_count, 2);
        // Each round asks for a different tone of layer 1 over tone 1 of layer 0, so there are
        // three distinct combinations. A negative result means that one could not be added.
        for (int t = 1; t <= 3; t++) {
            uint8_t row[LAYER_MAX] = {};
            row[0] = 1;
            row[1] = uint8_t(t);
            ASSERT_GE(layer_find_or_add_combo(row), 0);
        }
        ASSERT_GE(d.colours, 4);
        // Has to follow the combinations, because the random indices are drawn from the current
        // colour count.
        fill_random(rng);
        d.annotation_count = 1;
        d.annotations = static_cast<char (*)[128]>(calloc(1, 128));
        // Four bytes of position and kind, then a one-letter caption, the shortest a recovery has
        // to recognise. The zero that ends it comes from calloc.
        memcpy(d.annotations[0], "\x02\x03\x00\x00" "A", 5);
        d.colourway_count = 1;
        d.colourways = static_cast<Colorway *>(calloc(1, sizeof(Colorway)));
        strcpy(d.colourways[0].name, "way");
        d.colourways[0].count = d.layer_count;
        d.colourways[0].entries = static_cast<ColorEntry *>(calloc(size_t(d.layer_count), sizeof(ColorEntry)));
        for (int k = 0; k < d.layer_count; k++)
            d.colourways[0].entries[k] = ColorEntry{uint8_t(k), 7, 9, CE_PRESENT, {}, {}};

        std::string path = dir + "/cut.dzn";
        ASSERT_EQ(dzn_save(path.c_str(), DZN_SAVE), 0);
        // The sound file is opened once before the cut, so the reference includes what opening
        // itself adds, such as names for unnamed layers. Comparing with the design as painted
        // would report those as differences.
        dzn_open(path.c_str(), DZN_OPEN_PATH, 0);
        const Snapshot sound = snapshot();
        std::vector<int64_t> ends = line_ends(path);
        ASSERT_EQ(int(ends.size()), d.height);
        int64_t size = int64_t(std::filesystem::file_size(path));
        int64_t keep = c.cut > 0 ? size - c.cut : ends[size_t(-c.cut)] - 5;
        std::filesystem::resize_file(path, uint64_t(keep));
        int readable = int(std::count_if(ends.begin(), ends.end(), [&](int64_t e) { return e <= keep; }));

        observe::boxes.clear();
        dzn_open(path.c_str(), DZN_OPEN_PATH, 1);
        ASSERT_NE(d.rows, nullptr);
        ASSERT_EQ(observe::boxes.size(), 1u);
        char want[80];
        snprintf(want, sizeof want, "%s %d / %d", msg_text(343), readable, d.height);
        EXPECT_EQ(observe::boxes[0].text, want);
        Snapshot after = snapshot();
        // The selection is not compared here, unlike in the test above.
        EXPECT_EQ(after.header, sound.header);
        EXPECT_EQ(after.palette, sound.palette);
        EXPECT_EQ(after.annotations, sound.annotations);
        EXPECT_EQ(after.layers, sound.layers);
        EXPECT_EQ(after.combos, sound.combos);
        EXPECT_EQ(after.colourways, sound.colourways);
        size_t split = size_t(readable) * 2100;
        ASSERT_EQ(after.pixels.size(), sound.pixels.size());
        // Compared only up to the last complete row; with just the directory cut, that is the
        // whole design.
        EXPECT_TRUE(std::equal(after.pixels.begin(), after.pixels.begin() + long(split), sound.pixels.begin()));
    }
}

// Every load of rows ends with the canvas out of its loading state: a rewrite's reload, the
// undo's reload.
TEST_F(Dzn, LoadsEndTheLoadingOfRows)
{
    std::mt19937 rng(23);
    std::string dir = work_dir("loading");
    make_doc(1500, 30, 20);
    fill_random(rng);
    const std::string area = dir + "/area.area";
    ASSERT_EQ(dzn_save(area.c_str(), DZN_SAVE_SNAPSHOT), 0);
    // Fewer rows than the file, so a height of 30 afterwards proves that the rows were really
    // loaded.
    make_doc(40, 9, 20);
    dzn_reload_pixels(area.c_str(), 1, "Reloading");
    EXPECT_EQ(cur_doc.height, 30);
    // 0 means that no load is under way. A value left over would keep the canvas treating the
    // design as still arriving.
    EXPECT_EQ(doc_loading_row, 0);
    make_doc(40, 9, 20);
    // The second way rows are loaded, again starting from the small design so that the height has
    // to change.
    dzn_open(area.c_str(), DZN_OPEN_RELOAD, 0);
    EXPECT_EQ(cur_doc.height, 30);
    EXPECT_EQ(doc_loading_row, 0);
}

} // namespace
