// Colour libraries: built-ins, loading and appending colour folders, saving, resizing,
// the undo ring and the two searches.
#include "clib_fixture.h"
#include "varonte/colourtools/color_code.h"
#include "varonte/colourtools/colour_list.h"
#include "varonte/colourtools/cwentry.h"
#include "varonte/shell/prefs.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace {
ClibHome *home;
std::vector<std::string> boxes;
int box_answer = 1;

struct Env : ::testing::Environment {
    void SetUp() override { home = new ClibHome; }
    void TearDown() override { delete home; }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

bool exists(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

ColorEntry &entry(int i) { return clib_entries(clib.library)[i]; }

void fresh(const char *name = "RGB Palette")
{
    clib.modified = 0;
    clib.editing = 0;
    ASSERT_EQ(clib_load_by_name(name, 0), 1);
}
} // namespace

int alert_box(int, const char *text, ...)
{
    boxes.push_back(text ? text : "");
    return box_answer;
}

TEST(ColourLibrary, BuiltInLibraries)
{
    struct Case {
        const char *name;
        int columns, rows, count, pages, w, h;
        uint32_t flags;
    };
    const Case cases[] = {
        {"RGB Palette", 17, 18, 306, 1, 255, 270, 1},
        {"RGB Extended", 33, 20, 15840, 24, 495, 300, 1 | CL_COLUMN_MAJOR},
        {"TN RGB Test Page", 9, 9, 729, 9, 330, 330, 1 | CL_COLUMN_MAJOR | CL_LABELS},
        {"LCh Chart #1", 34, 34, 41616, 36, 510, 510, 1},
        {"LCh Chart #2", 34, 34, 41616, 36, 510, 510, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh(c.name);
        const ColorLibrary *lib = clib.library;
        EXPECT_EQ(lib->columns, c.columns);
        EXPECT_EQ(lib->rows, c.rows);
        EXPECT_EQ(lib->count, c.count);
        EXPECT_EQ(clib.pages, c.pages);
        EXPECT_EQ(lib->window_width, c.w);
        EXPECT_EQ(lib->window_height, c.h);
        EXPECT_EQ(lib->flags, c.flags);
        EXPECT_STREQ(clib.name, c.name);
        for (int i = 0; i < lib->count; i++)
            ASSERT_TRUE(clib_entries(lib)[i].flags & CE_PRESENT) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(main_prefs + MP_LIBRARY)), c.name);
    }
    fresh("RGB Extended");
    EXPECT_STREQ(entry(0).name, "010101");
    EXPECT_STREQ(entry(20).name, "010102");
    EXPECT_EQ(entry(0).r, 255);
    EXPECT_EQ(entry(0).g, 0);
    fresh("TN RGB Test Page");
    EXPECT_STREQ(entry(0).name, "255 0 255");
    EXPECT_EQ(entry(0).r * 65536 + entry(0).g * 256 + entry(0).b, 0xFF00FF);
    EXPECT_EQ(entry(728).r * 65536 + entry(728).g * 256 + entry(728).b, 0x00FF00);
    fresh("RGB Palette");
    const int greys[] = {0, 15, 31, 47, 63, 79, 95, 111, 127, 143, 159, 175, 191, 207, 223, 239, 255};
    for (int k = 0; k < 17; k++)
        EXPECT_EQ(entry(289 + k).r, greys[k]);
    EXPECT_EQ(entry(8 * 17 + 8).r + entry(8 * 17 + 8).g + entry(8 * 17 + 8).b, 3 * 255); // the centre is white
    fresh("LCh Chart #1");
    EXPECT_STREQ(entry(0).name, "*99 0 30");
    EXPECT_STREQ(entry(41615).name, "*0 99 205");
    EXPECT_EQ(entry(0).flags & COLOR_KIND_MASK, COLOR_KIND_LAB);
    fresh("LCh Chart #2");
    EXPECT_STREQ(entry(0).name, "*99 0 210");
    EXPECT_STREQ(entry(41615).name, "*0 99 25");
}

TEST(ColourLibrary, LoadReplaceAppendAndRefuse)
{
    write_library(home->colours + "/Autumn.cfd", 20, 5, 2);
    write_library(home->colours + "/Ten.cfd", 10, 2, 5);
    fresh();
    ASSERT_EQ(clib_load_by_name("Autumn", 0), 1);
    EXPECT_STREQ(clib.name, "Autumn");
    EXPECT_EQ(clib.library->count, 20);
    EXPECT_EQ(clib.pages, 2);
    EXPECT_EQ(clib.modified, 0);
    EXPECT_STREQ(entry(19).name, "c19");
    // The extension is told by the suffix, in any case.
    write_library(home->colours + "/Spring.CFD", 4, 2, 2);
    write_library(home->colours + "/spring.atlantic.cfd", 5, 5, 1);
    ASSERT_EQ(clib_load_by_name("Spring.CFD", 0), 1);
    EXPECT_STREQ(clib.name, "Spring");
    EXPECT_EQ(clib.library->count, 4);
    ASSERT_EQ(clib_load_by_name("spring.atlantic", 0), 1);
    EXPECT_STREQ(clib.name, "spring");
    EXPECT_EQ(clib.library->count, 5);

    // Appending to the RGB Palette: whole pages, the new ones from 306.
    fresh();
    ASSERT_EQ(clib_load_by_name("Ten", 1), 1);
    EXPECT_EQ(clib.library->count, 612);
    EXPECT_EQ(clib.pages, 2);
    EXPECT_STREQ(entry(306).name, "c0");
    EXPECT_STREQ(entry(315).name, "c9");
    EXPECT_FALSE(entry(316).flags & CE_PRESENT);
    EXPECT_STREQ(clib.name, "RGB Palette");
    EXPECT_EQ(clib.modified, 1);

    // A changed library asks first; declining keeps it.
    box_answer = 0;
    boxes.clear();
    EXPECT_EQ(clib_load_by_name("Autumn", 0), -1);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(clib.library->count, 612);
    box_answer = 1;

    // Damaged, missing, outside the folder, bad heads: an error and nothing changes.
    fresh("Autumn");
    std::ofstream(home->colours + "/Broken.cfd") << "PRRU garbage that is no colour folder";
    write_library(home->dir + "/Outside.cfd", 3, 1, 3);
    ColorLibrary *zero = make_library(4, 2, 2);
    zero->columns = 0;
    cfd_write((home->colours + "/Zero.cfd").c_str(), zero);
    zero->columns = 65;
    cfd_write((home->colours + "/Wide.cfd").c_str(), zero);
    free(zero);
    ColorLibrary *before = clib_copy();
    static char stand_in_window[sizeof(XwWin *)]; // a main window for the error box to show over
    ui_state.main_window = reinterpret_cast<XwWin *>(stand_in_window);
    for (const char *bad : {"Broken", "Missing", "../Outside", "/tmp/x", ".hidden", "Zero", "Wide", "a\\b"}) {
        for (int append = 0; append < 2; append++) {
            SCOPED_TRACE(std::string(bad) + (append ? " append" : ""));
            boxes.clear();
            EXPECT_EQ(clib_load_by_name(bad, append), -1);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].rfind(std::string(bad) + ": ", 0), 0u) << boxes[0];
            EXPECT_STREQ(clib.name, "Autumn");
            ASSERT_EQ(clib.library->count, before->count);
            EXPECT_EQ(memcmp(clib.library, before, clib_block_size(before->count)), 0);
        }
    }
    free(before);
    ui_state.main_window = nullptr;

    // Kinds 6 and 7 are no colours.
    ColorLibrary *odd = make_library(4, 2, 2);
    clib_entries(odd)[1].flags = CE_PRESENT | 6;
    clib_entries(odd)[2].flags = CE_PRESENT | 7;
    cfd_write((home->colours + "/Odd.cfd").c_str(), odd);
    free(odd);
    ASSERT_EQ(clib_load_by_name("Odd", 0), 1);
    EXPECT_TRUE(entry(0).flags & CE_PRESENT);
    EXPECT_FALSE(entry(1).flags & CE_PRESENT);
    EXPECT_FALSE(entry(2).flags & CE_PRESENT);

    // The count is 16 bits: an append beyond 65,535 is refused whole.
    write_library(home->colours + "/Big.cfd", 61440, 64, 64);
    write_library(home->colours + "/More.cfd", 4096, 64, 64);
    ASSERT_EQ(clib_load_by_name("Big", 0), 1);
    EXPECT_EQ(clib.pages, 15);
    EXPECT_EQ(clib_load_by_name("More", 1), -1);
    EXPECT_EQ(clib.library->count, 61440);
    EXPECT_EQ(clib_load_by_name("Ten", 1), -1); // no whole page is left
    EXPECT_EQ(clib.library->count, 61440);
}

TEST(ColourLibrary, SaveRoundTripAndTheSecondCopy)
{
    fresh("TN RGB Test Page");
    clib.modified = 1;
    ASSERT_EQ(clib_save_as("Autumn"), 0);
    EXPECT_EQ(clib.modified, 0);
    EXPECT_TRUE(exists(home->colours + "/Autumn.cfd"));
    EXPECT_TRUE(exists(home->copies + "/Autumn"));
    EXPECT_FALSE(exists(home->copies + "/Autumn.cfd"));
    ColorLibrary *saved = clib_copy();
    fresh();
    ASSERT_EQ(clib_load_by_name("Autumn", 0), 1);
    ASSERT_EQ(clib.library->count, saved->count);
    EXPECT_EQ(memcmp(clib.library, saved, clib_block_size(saved->count)), 0);
    free(saved);
    // A copy of the full name that exists already is replaced under that name.
    std::ofstream(home->copies + "/Winter.cfd") << "old";
    ASSERT_EQ(clib_save_as("Winter.cfd"), 0);
    EXPECT_GT(std::ifstream(home->copies + "/Winter.cfd", std::ios::ate).tellg(), 100);
    EXPECT_FALSE(exists(home->copies + "/Winter"));
    // No name leaves the colour folder; a failed write keeps the library changed.
    clib.modified = 1;
    for (const char *bad : {"../Escape", "a/b", "..", ""})
        EXPECT_EQ(clib_save_as(bad), -1) << bad;
    EXPECT_FALSE(exists(home->dir + "/Escape.cfd"));
    EXPECT_EQ(clib.modified, 1);
}

// A library's name is text (typed, shown, kept in the preferences); its file on disk is named
// in UTF-8, and a file whose name is not UTF-8 is found by the name it shows as. One with
// letters Windows-1252 lacks shows them as '?', which no typed '?' stands for: it is reached
// by its own name, as the lists keep it.
TEST(ColourLibrary, NamesAreTextTheirFilesUtf8)
{
    write_library(home->colours + "/Vieux \xE9.cfd", 4, 2, 2);                  // not UTF-8
    write_library(home->colours + "/\xC5\x81\xC3\xB3" "d\xC5\xBA.cfd", 5, 5, 1); // two letters shown as '?'
    fresh("TN RGB Test Page");
    ASSERT_EQ(clib_save_as("Couleurs d'\xE9t\xE9"), 0);
    EXPECT_TRUE(exists(home->colours + "/Couleurs d'\xC3\xA9t\xC3\xA9.cfd"));
    EXPECT_TRUE(exists(home->copies + "/Couleurs d'\xC3\xA9t\xC3\xA9"));
    struct Case {
        const char *name; // as the user names it
        int count;
    };
    const Case cases[] = {{"Couleurs d'\xE9t\xE9", 729}, {"Vieux \xE9.cfd", 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        ASSERT_EQ(clib_load_by_name(c.name, 0), 1);
        EXPECT_EQ(clib.library->count, c.count);
        EXPECT_EQ(std::string(clib.name), std::string(c.name).substr(0, std::string(c.name).find(".cfd")));
    }
    fresh();
    EXPECT_EQ(clib_load_by_name("?\xF3" "d?", 0), -1);
    EXPECT_STREQ(clib.name, "RGB Palette");
    ASSERT_EQ(clib_load_file("\xC5\x81\xC3\xB3" "d\xC5\xBA.cfd", 0), 1);
    EXPECT_EQ(clib.library->count, 5);
    EXPECT_STREQ(clib.name, "?\xF3" "d?");
    // A file named after it takes its own name, not the one shown: its text export.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(home->dir.c_str()), 0);
    clib_export_text();
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(exists(home->dir + "/\xC5\x81\xC3\xB3" "d\xC5\xBA.txt"));
    EXPECT_FALSE(exists(home->dir + "/?\xC3\xB3" "d?.txt"));
    // The name goes out as text: the search's file of a found colour, and the text export's
    // file on disk.
    fresh("Couleurs d'\xE9t\xE9");
    const std::vector<ColorSearchResult> found = cw_cfd_search(home->colours.c_str(), "255 0 0", clib_disk_name());
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].file, "Couleurs d'\xE9t\xE9.cfd");
    ASSERT_EQ(clib_export_to(home->dir.c_str(), clib.name, clib.library), 1);
    EXPECT_TRUE(exists(home->dir + "/Couleurs d'\xC3\xA9t\xC3\xA9.txt"));
}

// A text import cut to the library's size names its file as text.
TEST(ColourLibrary, ImportCutNamesTheFileAsText)
{
    fresh();
    std::string many;
    for (int k = 0; k <= CLIB_MAX_COUNT; k++)
        many += "C" + std::to_string(k) + ",1,2,3\n";
    std::ofstream(home->dir + "/Ros\xC3\xA9.txt", std::ios::binary) << many;
    static char stand_in_window[sizeof(XwWin *)]; // a main window for the error box to show over
    ui_state.main_window = reinterpret_cast<XwWin *>(stand_in_window);
    boxes.clear();
    EXPECT_EQ(clib_import_text_file((home->dir + "/Ros\xC3\xA9.txt").c_str(), 4), 0);
    ui_state.main_window = nullptr;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Ros\xE9.txt: " + std::to_string(CLIB_MAX_COUNT + 1) + " > " + std::to_string(CLIB_MAX_COUNT));
    clib.modified = 0;
}

TEST(ColourLibrary, ResizeToWholePages)
{
    struct Case {
        int count, columns, rows, present_last, editing, n, want_count;
    };
    const Case cases[] = {
        {10, 17, 18, 9, 0, 0, 306},           // normal: whole pages
        {400, 17, 18, 399, 0, 0, 612},
        {0, 17, 18, -1, 0, 0, 306},           // empty: one page of empty cells
        {400, 17, 18, 399, 1, 0, 3 * 306},    // editor: one empty page after the used ones
        {400, 17, 18, 10, 1, 0, 2 * 306},
        {400, 17, 18, -1, 1, 0, 2 * 306},     // editor, nothing present: two pages
        {10, 64, 64, 9, 0, 70000, 15 * 4096}, // the count is cut at the last whole page
        {10, 17, 18, 9, 0, 1000, 4 * 306},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want_count);
        ColorLibrary *lib = make_library(c.count, c.columns, c.rows);
        for (int i = c.present_last + 1; i < c.count; i++)
            clib_entries(lib)[i].flags = 0;
        clib.editing = 0;
        clib_set_current(lib);
        clib.library->count = uint16_t(c.count); // undo the set-up's own resize
        clib.editing = c.editing;
        clib_resize(c.n);
        EXPECT_EQ(clib.library->count, c.want_count);
        EXPECT_EQ(clib.pages * c.columns * c.rows, c.want_count);
        for (int i = std::max(0, c.present_last + 1); i < clib.library->count; i++)
            ASSERT_FALSE(entry(i).flags & CE_PRESENT) << i;
        clib.editing = 0;
    }
}

TEST(ColourLibrary, UndoRingOfThirty)
{
    fresh();
    clib_undo(3);
    for (int k = 1; k <= 31; k++) {
        entry(0).r = uint8_t(k);
        clib_undo(1);
    }
    EXPECT_EQ(clib.modified, 1);
    for (int k = 31; k >= 2; k--) {
        clib_undo(2);
        ASSERT_EQ(entry(0).r, k);
    }
    entry(0).r = 99;
    clib_undo(2); // nothing left
    EXPECT_EQ(entry(0).r, 99);
    clib_undo(1);
    clib_undo(3);
    clib_undo(2);
    EXPECT_EQ(entry(0).r, 99);
    clib_undo(4);
}

TEST(ColourLibrary, NearestAndExactEntries)
{
    ColorLibrary *lib = make_library(6, 3, 2);
    ColorEntry *e = clib_entries(lib);
    e[0].r = 10, e[0].g = 10, e[0].b = 10;
    e[1].r = 30, e[1].g = 10, e[1].b = 10;
    e[2].flags = 0; // empty slot closer than any
    e[2].r = 20, e[2].g = 10, e[2].b = 10;
    e[3].r = 30, e[3].g = 10, e[3].b = 10; // same as 1: the first keeps it
    clib_set_current(lib);
    ColorEntry probe = {};
    probe.r = 20, probe.g = 10, probe.b = 10;
    clib_nearest_entry(&probe);
    EXPECT_STREQ(probe.name, "c0"); // ties keep the first
    probe = {};
    probe.r = 29, probe.g = 10, probe.b = 10;
    clib_nearest_entry(&probe);
    EXPECT_STREQ(probe.name, "c1");
    // A Lab probe without Lab entries falls back to RGB as kind 0.
    probe = {};
    probe.flags = COLOR_KIND_LAB;
    probe.r = 30, probe.g = 10, probe.b = 11;
    clib_nearest_entry(&probe);
    EXPECT_STREQ(probe.name, "c1");
    // Lab entries: by L, a, b; those not yet derived are converted for RGB probes.
    e = clib_entries(clib.library);
    e[4].flags = CE_PRESENT | COLOR_KIND_LAB;
    e[4].values.f[0] = 50, e[4].values.f[1] = 0, e[4].values.f[2] = 0;
    e[5].flags = CE_PRESENT | COLOR_KIND_LAB;
    e[5].values.f[0] = 100, e[5].values.f[1] = 0, e[5].values.f[2] = 0;
    probe = {};
    probe.flags = COLOR_KIND_LAB;
    probe.values.f[0] = 90;
    clib_nearest_entry(&probe);
    EXPECT_STREQ(probe.name, "c5");
    probe = {};
    probe.r = probe.g = probe.b = 255;
    clib_nearest_entry(&probe);
    EXPECT_STREQ(probe.name, "c5");
    EXPECT_TRUE(e[5].flags & CE_RGB_DERIVED);
    EXPECT_GT(e[5].r, 240);

    ColorEntry want = e[3];
    EXPECT_EQ(clib_find_entry(&want), 1);
    EXPECT_EQ(clib.selection, 3);
    want.r = 31;
    EXPECT_EQ(clib_find_entry(&want), 0);
    want.name[0] = 0;
    EXPECT_EQ(clib_find_entry(&want), 0);
    ColorEntry lab = e[4];
    lab.r = 1; // Lab entries compare by L, a, b
    EXPECT_EQ(clib_find_entry(&lab), 1);
    EXPECT_EQ(clib.selection, 4);
}

TEST(ColourLibrary, LibraryNames)
{
    const char *cases[][2] = {{"/a/b/Autumn.cfd", "Autumn"}, {"C:\\x\\Spring.atl", "Spring"}, {"a.b.c", "a.b"},
                              {"Plain", "Plain"}};
    for (auto &c : cases) {
        clib_set_name(c[0]);
        EXPECT_STREQ(clib.name, c[1]);
    }
    // A name the preferences cannot hold is not remembered cut.
    std::string longname(50, 'x');
    write_library(home->colours + "/" + longname + ".cfd", 3, 3, 1);
    fresh();
    ASSERT_EQ(clib_load_by_name(longname.c_str(), 0), 1);
    EXPECT_EQ(main_prefs[MP_LIBRARY], 0);
}
