// The Files Manager's model and file operations in scratch trees: formats, sorting and
// selection, places, information texts, thumbnail geometry, and copy, move, delete and
// rename with sibling files, progress, cancel, questions and links.
#include "varonte/shell/fman.h"

#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "platform/ufx/ufx.h"
#include "varonte/document/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path dir;
    Scratch()
    {
        char t[] = "/tmp/vt-fman-XXXXXX";
        dir = mkdtemp(t);
    }
    ~Scratch() { fs::remove_all(dir); }
    std::string operator/(const std::string &s) const { return (dir / s).string(); }
};

void put(const std::string &path, size_t size, char fill = 'x')
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

std::string get(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Scripted questions, reports and polls.
std::vector<int> answers;
std::vector<std::string> asked, reported, progress_texts;
int polls, cancel_at = -1;
std::vector<uint64_t> done_at_poll;

int fake_ask(int, const char *text, const char *, const char *, const char *, const char *)
{
    asked.push_back(text);
    if (answers.empty())
        return 0;
    int a = answers.front();
    answers.erase(answers.begin());
    return a;
}
void fake_error(const char *path) { reported.push_back(path); }
int fake_sink(int request)
{
    if (request == FMAN_PROGRESS_TEXT)
        progress_texts.push_back(fman_progress_text);
    if (request != FMAN_PROGRESS_POLL)
        return 0;
    polls++;
    done_at_poll.push_back(fman_done);
    return cancel_at > 0 && polls >= cancel_at ? 1 : 0;
}

// A format table with the TIFF-like companion "tfw" and the library's own formats.
void fake_formats()
{
    static UfxFormatInfo t[2] = {};
    snprintf(t[0].name, sizeof t[0].name, "TIFF");
    snprintf(t[0].patterns, sizeof t[0].patterns, "*.tif|*.tiff");
    snprintf(t[0].companions, sizeof t[0].companions, "tfw|tfx");
    // no NUL in the fields: they end where the record does
    memset(t[1].name, 'D', sizeof t[1].name);
    memcpy(t[1].patterns, "*.dzn", 5);
    fman_format_list_from(t, 2);
}

struct FmanOps : ::testing::Test {
    Scratch s;
    void SetUp() override
    {
        fake_formats();
        answers.clear();
        asked.clear();
        reported.clear();
        progress_texts.clear();
        polls = 0;
        cancel_at = -1;
        done_at_poll.clear();
        fman_ask = fake_ask;
        fman_error = fake_error;
        fman_progress = fake_sink;
        fman_set_folder(s.dir.c_str());
    }
    void TearDown() override
    {
        fman_progress = nullptr;
        file_io.rename = ::rename;
        file_io.read = ::read;
    }
    FmanEntry entry(const std::string &name)
    {
        FmanEntry e;
        e.name = name;
        e.size = fs::file_size(s / name);
        e.format = fman_format_of(name.c_str());
        e.selected = 1;
        return e;
    }
};

} // namespace

TEST(FmanFormats, ListSortTypesAndSiblings)
{
    fake_formats();
    int n = fman_format_list();
    ASSERT_EQ(n, 2 + 2 + 1 + 18);
    for (int i = 0; i < n; i++)
        EXPECT_EQ(fman_format_at(i).index, i);
    // from the second on by description, case ignored
    for (int i = 2; i < n; i++)
        EXPECT_LE(strcasecmp(fman_format_at(i - 1).description.c_str(), fman_format_at(i).description.c_str()), 0);
    EXPECT_EQ(fman_format_of("x.GAMUT")->description, "Varonte III Gamut file");
    const FmanFormat *tif = fman_format_of("a.TIFF");
    EXPECT_EQ(tif->description, "TIFF");
    EXPECT_EQ(tif->flags, FMAN_IMAGE);
    EXPECT_EQ(tif->siblings, (std::vector<std::string>{"tfw", "tfx"}));
    EXPECT_TRUE(fman_format_of("a.tfw")->flags & FMAN_SIBLING_ONLY);
    EXPECT_EQ(fman_format_of("unterminated.dzn")->description, std::string(41, 'D'));
    for (const char *plain : {"README", "archive.", "x.gamut.bak"}) {
        EXPECT_EQ(fman_format_of(plain)->index, FMAN_UNKNOWN_INDEX) << plain;
        EXPECT_EQ(fman_format_of(plain)->description, " ");
    }
}

TEST_F(FmanOps, FolderListingHidesSiblingsAndSortsByTypeThenName)
{
    put(s / "a.tif", 10);
    put(s / "a.tfw", 1);
    put(s / "b.txt", 5);
    put(s / "README", 2);
    put(s / "Z.gamut", 7);
    put(s / ".hidden", 1);
    fs::create_directory(s / "sub");
    std::vector<FmanEntry> l;
    ASSERT_TRUE(fman_read_folder(s.dir.c_str(), &l));
    fman_sort(&l, FMAN_SORT_TYPE, 0);
    std::vector<std::string> names;
    for (auto &e : l)
        names.push_back(e.name);
    // Plain Text < TIFF < Varonte III Gamut file; unknown last
    EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "a.tif", "Z.gamut", "README"}));
    EXPECT_FALSE(fman_read_folder((s / "missing").c_str(), &l));
}

TEST(FmanSort, ComparatorTable)
{
    fake_formats();
    FmanEntry small, big, upper;
    small.name = "b";
    small.size = 1;
    small.time = 100;
    big.name = "a";
    big.size = (uint64_t(1) << 32) + 5; // differences beyond 32 bits
    big.time = -5;
    upper.name = "B";
    small.format = big.format = upper.format = fman_unknown_format();
    struct Case {
        const FmanEntry *a, *b;
        int column, reverse, want;
    } cases[] = {
        {&big, &small, FMAN_SORT_NAME, 0, -1}, {&small, &upper, FMAN_SORT_NAME, 0, 0},
        {&small, &big, FMAN_SORT_SIZE, 0, -1}, {&small, &big, FMAN_SORT_SIZE, 1, 1},
        {&big, &small, FMAN_SORT_DATE, 0, -1}, {&big, &small, FMAN_SORT_TYPE, 0, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fman_compare_entries(*c.a, *c.b, c.column, c.reverse), c.want) << c.column << " " << c.reverse;
    FmanEntry typed = small;
    typed.format = fman_format_of("x.txt");
    EXPECT_LT(fman_compare_entries(typed, big, FMAN_SORT_TYPE, 0), 0);
}

TEST(FmanSelection, ClicksKeysAndPaging)
{
    FmanList l;
    l.entries.resize(10);
    auto sel = [&] {
        std::string s;
        for (auto &e : l.entries)
            s += e.selected ? '1' : '0';
        return s;
    };
    EXPECT_EQ(fman_list_click(&l, 12, 0), 0); // past the last entry
    EXPECT_EQ(fman_list_click(&l, 3, FMAN_MOD_SHIFT), 1); // no anchor: toggles
    EXPECT_EQ(sel(), "0001000000");
    EXPECT_EQ(fman_list_click(&l, 6, FMAN_MOD_SHIFT), 1); // range, anchor kept
    EXPECT_EQ(sel(), "0001111000");
    EXPECT_EQ(l.anchor, 3);
    EXPECT_EQ(fman_list_click(&l, 8, FMAN_MOD_CTRL), 1);
    EXPECT_EQ(sel(), "0001111010");
    EXPECT_EQ(l.anchor, 8);
    EXPECT_EQ(fman_list_click(&l, 8, 0), 2); // the selected anchor again: rename on a double click
    EXPECT_EQ(fman_list_click(&l, 1, 0), 1);
    EXPECT_EQ(sel(), "0100000000");
    fman_list_key(&l, 528, 1); // down with shift
    EXPECT_EQ(sel(), "0110000000");
    fman_list_key(&l, 526, 0);
    fman_list_key(&l, 526, 0); // clamped at the first
    EXPECT_EQ(sel(), "1000000000");
    fman_list_key(&l, 525, 0); // page down in 10 files keeps the top at 0
    EXPECT_EQ(l.top, 0);
    l.entries.resize(100);
    fman_list_key(&l, 525, 0);
    fman_list_key(&l, 525, 0);
    fman_list_key(&l, 525, 0);
    EXPECT_EQ(l.top, 69);
    EXPECT_EQ(fman_list_click(&l, 30, 0), 1);
    EXPECT_EQ(l.anchor, 99);
    fman_list_key(&l, 524, 0);
    EXPECT_EQ(l.top, 38);
    l.anchor = 0;
    fman_list_key(&l, 528, 0); // the anchor is scrolled into view
    EXPECT_EQ(l.top, 1);
}

// The places' labels and the path field show the disk's UTF-8 names as text; the places
// keep their paths as the disk has them.
TEST(FmanPlaces, NamesFromTheDiskShowAsText)
{
    VolumeEntry v[2] = {};
    snprintf(v[0].label, sizeof v[0].label, "LOCAL");
    snprintf(v[0].path, sizeof v[0].path, "/home/u");
    snprintf(v[1].label, sizeof v[1].label, "R\xC3\xA9seau:");
    snprintf(v[1].path, sizeof v[1].path, "/mnt/r\xC3\xA9seau");
    v[1].flags = 1 << 2;
    std::vector<FmanPlace> places;
    std::vector<std::string> labels;
    fman_places_from(v, 2, &places, &labels);
    EXPECT_EQ(labels, (std::vector<std::string>{"LOCAL", "R\xE9seau:"}));
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].path, "/mnt/r\xC3\xA9seau/");
    std::string rest;
    EXPECT_EQ(fman_match_place(places, "/home/u/\xC3\x89t\xC3\xA9/Ros\xC3\xA9s", &rest), 0);
    EXPECT_EQ(rest, "\xC9t\xE9/Ros\xE9s/");
    EXPECT_EQ(fman_match_place(places, "/mnt/r\xC3\xA9seau/x", &rest), 1);
    EXPECT_EQ(rest, "x/");
}

TEST(FmanPlaces, LongestPrefixWins)
{
    std::vector<FmanPlace> p = {{"root", "/", 1}, {"home", "/home/u", 2}, {"docs", "/home/u/Documents/", 3}};
    fman_sort_places(&p);
    std::string rest;
    EXPECT_EQ(fman_match_place(p, "/home/u/Documents/x", &rest), 3);
    EXPECT_EQ(rest, "x/");
    EXPECT_EQ(fman_match_place(p, "/home/u", &rest), 2);
    EXPECT_EQ(rest, "");
    EXPECT_EQ(fman_match_place(p, "/home/uv", &rest), 1);
    p.erase(p.end() - 1);
    EXPECT_EQ(fman_match_place(p, "/srv", &rest), 0);
    EXPECT_EQ(rest, "/srv/");
}

TEST(FmanInfo, FormattingTables)
{
    char b[32], n[32], u[4];
    EXPECT_STREQ(fman_format_resolution(11.811, 4, b), "11.811");
    EXPECT_STREQ(fman_format_resolution(10.0004, 4, b), "10");
    EXPECT_STREQ(fman_format_resolution(300 / 25.4, 5, b), "300");
    EXPECT_STREQ(fman_format_length(1000, 10, 1, b), "1000");
    EXPECT_STREQ(fman_format_length(1000, 10, 2, b), "100.000");
    EXPECT_STREQ(fman_format_length(254, 10, 3, b), "1.000");
    EXPECT_STREQ(fman_format_length(254, 0, 3, b), "254"); // no resolution: pixels
    struct {
        uint64_t size;
        const char *number, *unit;
    } sizes[] = {{1023, " 1023", " "},       {1024, "  1.0", "KB"},          {1048575, "1024.0", "KB"},
                 {1048576, "  1.0", "MB"}, {1ull << 30, "  1.0", "GB"}, {5ull << 40, "5120.0", "GB"}};
    for (auto &c : sizes) {
        fman_size_text(c.size, n, u);
        EXPECT_STREQ(n, c.number) << c.size;
        EXPECT_STREQ(u, c.unit) << c.size;
    }
    UfxImageInfo info{};
    info.width = 1000;
    info.height = 500;
    info.x_res = info.y_res = 10;
    info.colors = 3;
    info.step_x = 10;
    std::string v[8];
    fman_info_values(&info, 2, 4, v);
    EXPECT_EQ(v[0], "3");
    EXPECT_EQ(v[2], "");
    EXPECT_EQ(v[3], "10");
    EXPECT_EQ(v[4], "100.000, 50.000");
    EXPECT_EQ(v[5], "");
    EXPECT_EQ(v[6], "1.000, 0.000");
}

TEST(FmanPreview, ColourStripAndThumbnailGeometry)
{
    UfxImageInfo info{};
    std::vector<uint8_t> pal(40 * 4, 0);
    info.palette = pal.data();
    info.colors = 40;
    EXPECT_TRUE(fman_color_strip(&info).empty());
    info.colors = 32;
    auto p = fman_color_strip(&info);
    ASSERT_EQ(p.size(), 32u);
    EXPECT_EQ(p[31].x, 7 + 31 * 276 / 32);
    UfxLayer layers[3] = {};
    layers[2].r = 0xFF;
    info.layers = layers;
    info.layer_count = 3;
    p = fman_color_strip(&info);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[2].rgb, 0xFF0000u);

    double a;
    int w, h, x, y;
    ASSERT_TRUE(fman_thumb_geometry(2760, 492, &a, &w, &h, &x, &y));
    EXPECT_EQ(a, 10);
    EXPECT_EQ(std::vector<int>({w, h, x, y}), std::vector<int>({276, 49, 0, 98}));
    ASSERT_TRUE(fman_thumb_geometry(2, 1, &a, &w, &h, &x, &y)); // scaled up
    EXPECT_EQ(std::vector<int>({w, h, x, y}), std::vector<int>({276, 138, 0, 54}));
    EXPECT_FALSE(fman_thumb_geometry(0, 0, &a, &w, &h, &x, &y));
    EXPECT_FALSE(fman_thumb_geometry(100000, 1, &a, &w, &h, &x, &y)); // a zero-high thumbnail
}

TEST_F(FmanOps, CopyPollsPerChunkAndKeepsOldTargetOnCancelOrFailure)
{
    put(s / "src", 300000, 's');
    put(s / "dst", 10, 'o');
    ASSERT_EQ(fman_copy_file((s / "src").c_str(), (s / "dst").c_str()), 0);
    EXPECT_EQ(done_at_poll, (std::vector<uint64_t>{131072, 262144, 300000}));
    EXPECT_EQ(get(s / "dst"), std::string(300000, 's'));
    // Escape after the first chunk: the old target stays, no temporary file is left
    put(s / "dst", 10, 'o');
    polls = 0;
    cancel_at = 1;
    EXPECT_EQ(fman_copy_file((s / "src").c_str(), (s / "dst").c_str()), 1);
    EXPECT_EQ(get(s / "dst"), std::string(10, 'o'));
    // a read error
    cancel_at = -1;
    file_io.read = [](int, void *, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(fman_copy_file((s / "src").c_str(), (s / "dst").c_str()), -1);
    EXPECT_EQ(errno, EIO);
    file_io.read = ::read;
    EXPECT_EQ(get(s / "dst"), std::string(10, 'o'));
    // a pipe is refused rather than waited on
    ASSERT_EQ(mkfifo((s / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(fman_copy_file((s / "pipe").c_str(), (s / "dst").c_str()), -1);
    fs::remove(s / "pipe");
    // onto itself, also through a link
    fs::create_symlink(s / "src", s / "alias");
    EXPECT_EQ(fman_copy_file((s / "src").c_str(), (s / "alias").c_str()), -1);
    EXPECT_EQ(fs::file_size(s / "src"), 300000u);
    // a planted link under the target name is replaced, not written through
    put(s / "outside", 3, 'k');
    fs::create_symlink(s / "outside", s / "planted");
    EXPECT_EQ(fman_copy_file((s / "dst").c_str(), (s / "planted").c_str()), 0);
    EXPECT_EQ(get(s / "outside"), "kkk");
    EXPECT_FALSE(fs::is_symlink(s / "planted"));
    std::vector<std::string> left;
    for (auto &d : fs::directory_iterator(s.dir))
        left.push_back(d.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"alias", "dst", "outside", "planted", "src"}));
}

TEST_F(FmanOps, MoveAcrossDevicesDeletesTheSourceOnlyAfterACompleteCopy)
{
    file_io.rename = [](const char *, const char *) {
        errno = EXDEV;
        return -1;
    };
    put(s / "a", 200000, 'a');
    fs::create_directory(s / "t");
    EXPECT_EQ(fman_move_file((s / "a").c_str(), (s / "t/a").c_str()), 0);
    EXPECT_FALSE(fs::exists(s / "a"));
    EXPECT_EQ(get(s / "t/a"), std::string(200000, 'a'));
    // a cancelled copy keeps the source and the old target
    put(s / "b", 200000, 'b');
    put(s / "t/b", 5, 'o');
    polls = 0;
    cancel_at = 1;
    EXPECT_NE(fman_move_file((s / "b").c_str(), (s / "t/b").c_str()), 0);
    EXPECT_EQ(get(s / "b"), std::string(200000, 'b'));
    EXPECT_EQ(get(s / "t/b"), "ooooo");
    // a failed copy keeps the source
    cancel_at = -1;
    chmod((s / "t").c_str(), 0500);
    if (geteuid() != 0) {
        EXPECT_EQ(fman_move_file((s / "b").c_str(), (s / "t/c").c_str()), -1);
        EXPECT_TRUE(fs::exists(s / "b"));
    }
    chmod((s / "t").c_str(), 0700);
    // a real second file system when one is there
    if (fs::is_directory("/dev/shm")) {
        file_io.rename = ::rename;
        char t[] = "/dev/shm/vt-fman-XXXXXX";
        if (mkdtemp(t)) {
            put(s / "c", 1000, 'c');
            std::string dst = std::string(t) + "/c";
            EXPECT_EQ(fman_move_file((s / "c").c_str(), dst.c_str()), 0);
            EXPECT_FALSE(fs::exists(s / "c"));
            EXPECT_EQ(get(dst), std::string(1000, 'c'));
            fs::remove_all(t);
        }
    }
}

TEST_F(FmanOps, SiblingTable)
{
    struct Case {
        const char *what;
        std::vector<std::string> before, after;
        int reports;
        const char *typed = "new.tif"; // the new name, as text
    } cases[] = {
        {"copy here", {"d.tif", "d.tfw", "d.tfx"}, {"copy_of_d.tfw", "copy_of_d.tfx", "copy_of_d.tif", "d.tfw", "d.tfx", "d.tif"}, 0},
        {"copy, missing sibling", {"d.tif", "d.tfx"}, {"d.tfx", "d.tif", "t/d.tfx", "t/d.tif"}, 0},
        {"move", {"D.TIF", "D.TFW", "D.TFX"}, {"t/D.TFW", "t/D.TFX", "t/D.TIF"}, 0},
        {"move, missing sibling", {"d.tif", "d.tfx"}, {"t/d.tfx", "t/d.tif"}, 0},
        {"delete, missing sibling", {"d.tif", "d.tfx"}, {"d.tfx"}, 1},
        {"rename", {"d.tif", "d.tfw", "d.tfx"}, {"new.tfw", "new.tfx", "new.tif"}, 0},
        {"rename, missing sibling", {"d.tif", "d.tfx"}, {"new.tfx", "new.tif"}, 0},
        {"rename, no replace", {"d.tif", "d.tfw", "d.tfx", "new.tfw"}, {"d.tfw", "d.tfx", "new.tfw", "new.tif"}, 1},
        // typed text reaches the disk in UTF-8
        {"rename to accented letters", {"d.tif", "d.tfw"},
         {"Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9.tfw", "Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9.tif"}, 0, "Ros\xE9 d'\xE9t\xE9.tif"},
        {"rename, the euro sign", {"\xC3\xA9t\xC3\xA9.tif"}, {"\xE2\x82\xAC.tif"}, 0, "\x80.tif"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scratch t;
        fman_set_folder(t.dir.c_str());
        fs::create_directory(t / "t");
        for (auto &f : c.before)
            put(t / f, 10);
        reported.clear();
        FmanEntry e;
        e.name = c.before[0];
        e.size = 10;
        e.format = fman_format_of(e.name.c_str());
        e.selected = 1;
        std::string w = c.what;
        answers = {1};
        int r;
        if (w.rfind("copy here", 0) == 0)
            r = fman_copy_files(&e, 1, 1, t.dir.c_str());
        else if (w.rfind("copy", 0) == 0)
            r = fman_copy_files(&e, 1, 1, (t / "t").c_str());
        else if (w.rfind("move", 0) == 0)
            r = fman_copy_files(&e, 1, 0, (t / "t").c_str());
        else if (w.rfind("delete", 0) == 0)
            r = fman_delete_files(&e, 1);
        else
            r = fman_rename_file(fman_renamed_name(e.name, sys_text_from_utf8(e.name), c.typed).c_str(), &e);
        EXPECT_EQ(r, w == "copy, missing sibling" ? 0 : w == "rename, no replace" ? -1 : 1);
        std::vector<std::string> after;
        for (auto &d : fs::recursive_directory_iterator(t.dir))
            if (!d.is_directory())
                after.push_back(fs::relative(d.path(), t.dir));
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(int(reported.size()), c.reports);
    }
    fman_set_folder(s.dir.c_str());
}

TEST_F(FmanOps, OverwriteQuestionSkipOverwriteAllAndCancel)
{
    fs::create_directory(s / "t");
    for (const char *n : {"a.tif", "a.tfw", "b.tif", "c.tif"}) {
        put(s / n, 100, 'n');
        put(s / ("t/" + std::string(n)), 1, 'o');
    }
    FmanEntry e[3] = {entry("a.tif"), entry("b.tif"), entry("c.tif")};
    answers = {2, 1}; // skip a (and its sibling), then overwrite all
    EXPECT_EQ(fman_copy_files(e, 3, 1, (s / "t").c_str()), 0);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(get(s / "t/a.tif"), "o");
    EXPECT_EQ(get(s / "t/a.tfw"), "o");
    EXPECT_EQ(get(s / "t/b.tif"), std::string(100, 'n'));
    EXPECT_EQ(get(s / "t/c.tif"), std::string(100, 'n'));
    EXPECT_EQ(fman_done, fman_total); // a skipped file counts as done
    answers = {0};
    put(s / "t/b.tif", 1, 'o');
    EXPECT_EQ(fman_copy_files(e + 1, 1, 1, (s / "t").c_str()), 0);
    EXPECT_EQ(get(s / "t/b.tif"), "o");
    // moving within the folder does nothing
    EXPECT_EQ(fman_copy_files(e, 1, 0, s.dir.c_str()), 1);
    EXPECT_TRUE(fs::exists(s / "a.tif"));
}

TEST_F(FmanOps, TreeCopyMoveAndGuards)
{
    put(s / "proj/x.dzn", 10);
    put(s / "proj/sub/y.txt", 20);
    fs::create_directory(s / "proj/empty");
    fs::create_directory(s / "dest");
    std::vector<FmanTreeEntry> l;
    ASSERT_EQ(fman_list_tree((s / "proj").c_str(), &l, 0), 5);
    EXPECT_TRUE(l[0].is_folder);
    EXPECT_EQ(l[0].path, s / "proj");
    EXPECT_EQ(l[1].path, s / "proj/x.dzn"); // the folder, its files, then its folders
    fman_set_folder((s / "proj").c_str());
    EXPECT_EQ(fman_copy_tree((s / "dest").c_str(), 0), 1);
    EXPECT_EQ(get(s / "dest/proj/sub/y.txt"), std::string(20, 'x'));
    EXPECT_TRUE(fs::is_directory(s / "dest/proj/empty"));
    // into itself, or onto itself in its own parent: refused, nothing lost
    reported.clear();
    EXPECT_EQ(fman_copy_tree((s / "proj/sub").c_str(), 1), -1);
    EXPECT_EQ(fman_copy_tree(s.dir.c_str(), 1), -1);
    EXPECT_EQ(reported.size(), 2u);
    EXPECT_EQ(get(s / "proj/x.dzn"), std::string(10, 'x'));
    EXPECT_FALSE(fs::exists(s / "proj/sub/proj"));
    // a folder moved onto itself does nothing, into itself is refused
    EXPECT_EQ(fman_move_dir(s.dir.c_str()), 1);
    EXPECT_EQ(fman_move_dir((s / "proj/sub").c_str()), 0);
    EXPECT_TRUE(fs::exists(s / "proj/x.dzn"));
    // into a folder that has it already: "Annulla" keeps both
    answers = {0};
    EXPECT_EQ(fman_move_dir((s / "dest").c_str()), 0);
    EXPECT_TRUE(fs::exists(s / "proj"));
    // across file systems: copied, then the source tree deleted
    file_io.rename = [](const char *, const char *) {
        errno = EXDEV;
        return -1;
    };
    fs::create_directory(s / "other");
    EXPECT_EQ(fman_move_dir((s / "other").c_str()), 1);
    EXPECT_FALSE(fs::exists(s / "proj"));
    EXPECT_EQ(get(s / "other/proj/sub/y.txt"), std::string(20, 'x'));
    // a cancelled cross-device move keeps the source
    fman_set_folder((s / "other/proj").c_str());
    fs::create_directory(s / "third");
    polls = 0;
    cancel_at = 3;
    EXPECT_EQ(fman_move_dir((s / "third").c_str()), 1);
    EXPECT_EQ(get(s / "other/proj/sub/y.txt"), std::string(20, 'x'));
}

TEST_F(FmanOps, DeleteTreeQuestionsAndLinksOutside)
{
    fs::create_directory(s / "empty");
    fman_set_folder((s / "empty").c_str());
    answers = {1};
    EXPECT_EQ(fman_delete_tree(1), 1);
    EXPECT_FALSE(fs::exists(s / "empty"));
    EXPECT_EQ(polls, 0); // no progress for an empty folder

    put(s / "outside/keep.txt", 5);
    put(s / "tree/a/b/f.txt", 5);
    fs::create_symlink(s / "outside", s / "tree/a/link");
    fs::create_symlink(s / "outside/keep.txt", s / "tree/filelink");
    fman_set_folder((s / "tree").c_str());
    answers = {1, 0}; // yes, then cancel at "not empty"
    EXPECT_EQ(fman_delete_tree(1), 0);
    EXPECT_TRUE(fs::exists(s / "tree/a/b/f.txt"));
    answers = {1, 1};
    EXPECT_EQ(fman_delete_tree(1), 1);
    EXPECT_FALSE(fs::exists(s / "tree"));
    EXPECT_EQ(get(s / "outside/keep.txt"), "xxxxx");
    EXPECT_TRUE(reported.empty());
}

// Names on disk are UTF-8: the overwrite questions and the bottom row show them as text,
// while the files are found and written under their disk names.
TEST_F(FmanOps, QuestionsAndProgressShowDiskNamesAsText)
{
    const std::string rose = "Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9.dzn", rose_text = "Ros\xE9 d'\xE9t\xE9.dzn";
    const std::string summer = "\xC3\x89t\xC3\xA9", summer_text = "\xC9t\xE9";
    const std::string base = s.dir.string() + "/";
    put(s / rose, 10, 'n');
    put(s / (summer + "/" + rose), 1, 'o');
    FmanEntry e = entry(rose);
    answers = {3}; // overwrite
    EXPECT_EQ(fman_copy_files(&e, 1, 1, (s / summer).c_str()), 0);
    EXPECT_EQ(get(s / (summer + "/" + rose)), std::string(10, 'n'));

    // The folder "Été" copied into "t", where its file is already.
    put(s / ("t/" + summer + "/" + rose), 1, 'o');
    fman_set_folder((s / summer).c_str());
    answers = {3};
    EXPECT_EQ(fman_copy_tree((s / "t").c_str(), 0), 1);
    EXPECT_EQ(get(s / ("t/" + summer + "/" + rose)), std::string(10, 'n'));

    fman_set_folder((s / ("t/" + summer)).c_str());
    answers = {1, 1}; // delete, and its content too
    EXPECT_EQ(fman_delete_tree(1), 1);
    fman_set_folder(s.dir.c_str());
    answers = {1};
    EXPECT_EQ(fman_delete_files(&e, 1), 1);
    EXPECT_FALSE(fs::exists(s / rose));
    EXPECT_TRUE(reported.empty());

    ASSERT_EQ(asked.size(), 5u); // two overwrites, then the deletes' questions
    EXPECT_EQ(asked[0], std::string(msg_text(55)) + "\n" + base + summer_text + "/" + rose_text);
    EXPECT_EQ(asked[1], std::string(msg_text(55)) + "\n" + base + "t/" + summer_text + "/" + rose_text);
    // A delete question names what goes, a line above the question's text.
    EXPECT_EQ(asked[2], summer_text + "\n" + msg_text(57));
    EXPECT_EQ(asked[4], rose_text + "\n" + msg_text(57));
    for (const std::string &shown : {std::string(msg_text(7)) + " " + rose_text + " " + msg_text(56) + " " + base +
                                         summer_text + "/" + rose_text,
                                     std::string(msg_text(7)) + ": " + base + "t/" + summer_text + "/" + rose_text,
                                     std::string(msg_text(58)) + ": " + base + "t/" + summer_text + "/" + rose_text,
                                     std::string(msg_text(58)) + " " + rose_text})
        EXPECT_NE(std::find(progress_texts.begin(), progress_texts.end(), shown), progress_texts.end()) << shown;
    for (const std::string &t : progress_texts)
        EXPECT_EQ(t.find("\xC3"), std::string::npos) << t;

    // Of several files, the selected ones are named, each on a line; a no keeps them all.
    put(s / "a.txt", 1);
    put(s / "b.txt", 1);
    put(s / rose, 1);
    FmanEntry picked[] = {entry("a.txt"), entry("b.txt"), entry(rose)};
    picked[1].selected = 0;
    asked.clear();
    answers = {0};
    EXPECT_EQ(fman_delete_files(picked, 3), 0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "a.txt\n" + rose_text + "\n" + msg_text(57));
    for (const char *n : {"a.txt", "b.txt"})
        EXPECT_TRUE(fs::exists(s / n)) << n;
    EXPECT_TRUE(fs::exists(s / rose));
}

TEST(FmanNames, TypedNamesArePlainComponents)
{
    for (const char *bad : {"", ".", "..", "../x", "/tmp/x", "a/b"})
        EXPECT_FALSE(fman_plain_name(bad)) << bad;
    for (const char *good : {"new", "a.b.c", ".hidden", "back\\slash"})
        EXPECT_TRUE(fman_plain_name(good)) << good;
}

// A rename in place: a field left as it started keeps the name on disk, whatever its text
// lost; a typed name reaches the disk in UTF-8, with the old extension when it has none.
TEST(FmanNames, RenameKeepsANameLeftAsItShows)
{
    struct Case {
        const char *disk, *typed, *renamed;
    };
    const Case cases[] = {
        {"emoji\xF0\x9F\x98\x80.dzn", "emoji?.dzn", "emoji\xF0\x9F\x98\x80.dzn"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.dzn", "??.dzn", "\xE6\x97\xA5\xE6\x9C\xAC.dzn"},
        {"\xE9t\xE9.dzn", "\xE9t\xE9.dzn", "\xE9t\xE9.dzn"}, // not UTF-8: stays as it is
        {"\xE6\x97\xA5\xE6\x9C\xAC.dzn", "Nihon", "Nihon.dzn"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.dzn", "??", "??.dzn"}, // typed: written as typed
        {"\xE9t\xE9.dzn", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9.dzn"},
        {"rose", "Ros\xE9.txt", "Ros\xC3\xA9.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(fman_renamed_name(c.disk, sys_text_from_utf8(c.disk), c.typed), c.renamed);
    }
    // A name longer than the field: the field's text left as it was is no rename either.
    const std::string longer = std::string(150, 'a') + ".dzn";
    const std::string field = longer.substr(0, 119);
    EXPECT_EQ(fman_renamed_name(longer, field, field), longer);
}

TEST_F(FmanOps, CopiesKeepTheSourcesPermissions)
{
    struct Case {
        const char *what;
        mode_t mode;
    } cases[] = {
        {"copy to a new name", 0644},   {"copy over a file", 0644},          {"copy over a file", 0755},
        {"copy here", 0640},            {"move across devices", 0604},       {"tree copy", 0755},
        {"folder into an existing one", 0644}, {"folder across devices", 0640},
    };
    const mode_t mask = umask(022);
    for (const Case &c : cases) {
        const std::string w = c.what;
        SCOPED_TRACE(w + " " + std::to_string(c.mode));
        Scratch t;
        fs::create_directory(t / "t");
        put(t / "p/d.txt", 10, 'n');
        put(t / "p/sub/e.txt", 10, 'n');
        put(t / "t/d.txt", 1, 'o');
        put(t / "t/p/d.txt", 1, 'o');
        chmod((t / "t/d.txt").c_str(), 0600);
        chmod((t / "t/p/d.txt").c_str(), 0600);
        chmod((t / "p/d.txt").c_str(), c.mode);
        chmod((t / "p/sub/e.txt").c_str(), c.mode);
        file_io.rename = ::rename;
        if (w.find("across devices") != std::string::npos)
            file_io.rename = [](const char *, const char *) {
                errno = EXDEV;
                return -1;
            };
        fman_set_folder((t / "p").c_str());
        FmanEntry e;
        e.name = "d.txt";
        e.size = 10;
        e.format = fman_format_of(e.name.c_str());
        e.selected = 1;
        answers = {1, 1};
        std::vector<std::string> copies;
        if (w == "copy to a new name") {
            ASSERT_EQ(fman_copy_file((t / "p/d.txt").c_str(), (t / "t/new.txt").c_str()), 0);
            copies = {"t/new.txt"};
        } else if (w == "copy over a file") {
            fman_copy_files(&e, 1, 1, (t / "t").c_str());
            copies = {"t/d.txt"};
        } else if (w == "copy here") {
            ASSERT_EQ(fman_copy_files(&e, 1, 1, (t / "p").c_str()), 1);
            copies = {"p/copy_of_d.txt"};
        } else if (w == "move across devices") {
            ASSERT_EQ(fman_copy_files(&e, 1, 0, (t / "t").c_str()), 1);
            copies = {"t/d.txt"};
        } else if (w == "tree copy") {
            fs::create_directory(t / "u");
            ASSERT_EQ(fman_copy_tree((t / "u").c_str(), 1), 1);
            copies = {"u/p/d.txt", "u/p/sub/e.txt"};
        } else {
            ASSERT_EQ(fman_move_dir((t / "t").c_str()), 1);
            copies = {"t/p/d.txt", "t/p/sub/e.txt"};
        }
        for (const std::string &copy : copies) {
            SCOPED_TRACE(copy);
            struct stat st;
            ASSERT_EQ(stat((t / copy).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(get(t / copy), std::string(10, 'n'));
        }
    }
    umask(mask);
    fman_set_folder(s.dir.c_str());
}
