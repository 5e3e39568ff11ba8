// The file dialogs driven as a user would: clicks and typing on the headless display
// while the dialog's modal loop waits, then the returned path and choices.
#include "libs/xw/tests/xw_fixture.h"
#include "platform/ufx/tests/ufx_dialog_driver.h"
#include "platform/ufx/tests/ufx_util.h"
#include "libs/base/sys_volumes.h"
#include "platform/ufx/ufx_dialog.h"
#include "platform/ufx/ufx_dialog_ids.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Env : ::testing::Environment {
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        XwInit("ufxdialogtest", "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
        XwWin *main = XwCreateWindow(-7, 100, 100, 700, 500, nullptr);
        XwShowWindow(main, 1);
        xw_drain();
    }
    void TearDown() override { delete home; }
};

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

using Step = std::function<void()>;

XwWin *dialog() { return ufxd_dialog(); }
XwWin *control(int id) { return ufxd_control(id); }
std::vector<std::string> items(int id) { return ufxd_items(id); }

using Names = std::vector<std::string>;

// Clicks the row of a list that shows `text` (it must be in view).
Step click_item(int id, std::string text)
{
    return [id, text] {
        XwWin *list = control(id);
        ASSERT_NE(list, nullptr);
        Names all = items(id);
        int i = int(std::find(all.begin(), all.end(), text) - all.begin());
        ASSERT_LT(i, int(all.size())) << text;
        DpyRect r = dpy_get_screen_client(list->native);
        xw_click(r.x + 20, r.y + 1 + 16 * (i - dpy_list_top(list->native)) + 8);
    };
}

// Opens a combo box, then picks entry i of its drop-down list.
void pick(std::vector<Step> &steps, int id, int i)
{
    steps.push_back([id] { xw_click_win(control(id)); });
    steps.push_back([id, i] {
        DpyRect r = dpy_get_screen_client(control(id)->native);
        xw_click(r.x + 20, r.y + 22 + 1 + 16 * i + 8);
    });
}

void enter_name(std::vector<Step> &steps, std::string text) { ufxd_enter_name(steps, text); }

Step press(int id)
{
    return [id] { xw_click_win(control(id)); };
}

Step check(std::function<void()> f) { return f; }

void play(const std::vector<Step> &steps)
{
    xw_script().clear();
    for (const Step &s : steps)
        xw_script().push_back(s);
}

// Every step was played: the dialog ended where the test meant it to.
void played()
{
    EXPECT_TRUE(xw_script().empty());
    xw_script().clear();
    xw_drain();
}

// A folder of images: a.tif, b.png, notes.txt, sub/c.dzn, sub/d.TIF, sub/deeper/.
struct Tree {
    TempDir dir;
    Tree()
    {
        std::vector<uint8_t> px = test_rgb(2, 2);
        EXPECT_EQ(ufx_write_rgb(dir / "a.tif", "w", 2, 2, px), 0);
        EXPECT_EQ(ufx_write_rgb(dir / "b.png", "w", 2, 2, px), 0);
        write_bytes(dir / "notes.txt", {'x'});
        write_bytes(dir / ".hidden.tif", {'x'});
        mkdir((dir / "sub").c_str(), 0755);
        mkdir((dir / "sub/deeper").c_str(), 0755);
        EXPECT_EQ(ufx_write_indexed(dir / "sub/c.dzn", "w", 2, 1, {0, 1}, 2), 0);
        write_bytes(dir / "sub/d.TIF", {'x'});
    }
    std::string operator/(const std::string &name) const { return dir / name; }
};

int entry_of(const Names &labels, const char *prefix)
{
    for (size_t i = 0; i < labels.size(); i++)
        if (labels[i].rfind(prefix, 0) == 0)
            return int(i);
    return -1;
}

} // namespace

TEST(UfxDialogs, OpenBrowsesFoldersFiltersByTypeAndReturnsTheChosenFile)
{
    Tree t;
    char path[UFX_PATH_SIZE];
    snprintf(path, sizeof path, "%s/", t.dir.path.c_str());
    uint8_t state[UFX_STATE_SIZE] = {};
    state[10] = 0x5A; // bytes the dialog does not use stay as they are
    const int tiff = 1; // the entries: all images, then the readable formats from TIFF on
    std::vector<Step> steps;
    steps.push_back(check([&] {
        EXPECT_EQ(items(UFXD_FILES), (Names{"a.tif", "b.png"})); // all images: no text, no hidden names
        EXPECT_EQ(items(UFXD_FOLDERS), (Names{"..", "sub"}));
        Names types = items(UFXD_TYPES);
        EXPECT_EQ(entry_of(types, "TIFF"), tiff);
        EXPECT_EQ(entry_of(types, "All files"), int(types.size()) - 1);
        EXPECT_EQ(control(UFXD_COLORWAY), nullptr); // not asked for
        EXPECT_FALSE(dpy_is_enabled(XwMainWindow->native)); // the owner waits
    }));
    steps.push_back(click_item(UFXD_FOLDERS, "sub"));
    steps.push_back(check([&] {
        EXPECT_EQ(items(UFXD_FOLDERS), (Names{"..", "deeper"}));
        EXPECT_EQ(items(UFXD_FILES), (Names{"c.dzn", "d.TIF"}));
    }));
    pick(steps, UFXD_TYPES, tiff);
    steps.push_back(check([&] { EXPECT_EQ(items(UFXD_FILES), (Names{"d.TIF"})); }));
    steps.push_back(click_item(UFXD_FILES, "d.TIF"));
    steps.push_back(check([] { EXPECT_STREQ(dpy_control_text(control(UFXD_NAME)->native), "d.TIF"); }));
    steps.push_back([] { dpy_headless_advance(1000); }); // a second click, later: no double click
    steps.push_back(click_item(UFXD_FILES, "d.TIF"));
    steps.push_back(click_item(UFXD_FILES, "d.TIF")); // at once: the double click confirms
    play(steps);
    ASSERT_EQ(UFX_OpenFileDialog("Open", path, state, nullptr), 1);
    EXPECT_EQ(std::string(path), t / "sub/d.TIF");
    EXPECT_EQ(state[UFX_STATE_TYPE], tiff);
    EXPECT_EQ(state[10], 0x5A);
    EXPECT_TRUE(dpy_is_enabled(XwMainWindow->native));
    EXPECT_EQ(UFX_GetSelectedColorways(), 0);
    played();
}

TEST(UfxDialogs, TypedNamesOpenFoldersShowPatternsAndNameFiles)
{
    Tree t;
    char path[UFX_PATH_SIZE];
    snprintf(path, sizeof path, "%s", (t / "b.png").c_str()); // a proposed name in its folder
    std::vector<Step> steps;
    steps.push_back(check([] { EXPECT_STREQ(dpy_control_text(control(UFXD_NAME)->native), "b.png"); }));
    enter_name(steps, "*.txt\r"); // a pattern shows its files
    steps.push_back(check([] { EXPECT_EQ(items(UFXD_FILES), (Names{"notes.txt"})); }));
    enter_name(steps, "sub/deeper\r"); // a folder, relative, opens
    steps.push_back(check([] {
        EXPECT_EQ(items(UFXD_FOLDERS), (Names{".."}));
        EXPECT_STREQ(dpy_control_text(control(UFXD_NAME)->native), "");
    }));
    steps.push_back(click_item(UFXD_FOLDERS, "..")); // the typed pattern stays until the type changes
    steps.push_back(check([] { EXPECT_EQ(items(UFXD_FILES), (Names{})); }));
    pick(steps, UFXD_TYPES, 0);
    steps.push_back(check([] { EXPECT_EQ(items(UFXD_FILES), (Names{"c.dzn", "d.TIF"})); }));
    enter_name(steps, "missing/x.tif");
    steps.push_back(press(UFXD_OK));
    steps.push_back([] { xw_press_box_button(0); }); // the folder does not exist: said, and the dialog stays
    enter_name(steps, "../new.tif"); // a file need not exist
    steps.push_back(press(UFXD_OK));
    play(steps);
    ASSERT_EQ(UFX_OpenFileDialog("Open", path, nullptr, nullptr), 1);
    EXPECT_EQ(std::string(path), t / "new.tif");
    played();
}

TEST(UfxDialogs, CancelLeavesPathAndStateAlone)
{
    Tree t;
    struct Case {
        const char *how;
        Step end;
    };
    const Case cases[] = {
        {"Cancel button", press(UFXD_CANCEL)},
        {"Escape", [] {
             xw_click_win(control(UFXD_FOLDERS)); // the pointer rests on the dialog
             dpy_headless_key(DPY_VK_ESCAPE, 1);
             dpy_headless_key(DPY_VK_ESCAPE, 0);
         }},
        {"window closed", [] { dpy_post(dialog()->native, DPY_CLOSE, 0, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        std::string start = t / "a.tif";
        char path[UFX_PATH_SIZE];
        snprintf(path, sizeof path, "%s", start.c_str());
        uint8_t state[UFX_STATE_SIZE] = {};
        state[UFX_STATE_TYPE] = 2;
        int id = -7, option = -7;
        std::vector<Step> steps;
        steps.push_back(click_item(UFXD_FOLDERS, "sub"));
        enter_name(steps, "other.tif");
        steps.push_back(c.end);
        play(steps);
        EXPECT_EQ(UFX_SaveFileDialog("Save", path, &id, &option, state, nullptr), 0);
        EXPECT_EQ(std::string(path), start);
        EXPECT_EQ(state[UFX_STATE_TYPE], 2);
        EXPECT_EQ(id, -7);
        EXPECT_EQ(option, -7);
        EXPECT_TRUE(dpy_is_enabled(XwMainWindow->native));
        played();
    }
}

TEST(UfxDialogs, SaveOffersTheFormatsChoicesAndGivesTheNameItsExtension)
{
    Tree t;
    static const UfxFileType types[] = {{"Design", "*.dzn"}, {"TIFF image", "*.tif|*.tiff"}, {"Printer output", "*.prn"}, {}};
    // The name typed, the list entry shown, and what OK gives.
    struct Case {
        const char *typed;
        int entry;
        const char *file;
        int chosen_entry;
    };
    const Case cases[] = {
        {"out", 1, "out.tif", 1},              // no extension: the type's first
        {"out.TIFF", 1, "out.TIFF", 1},        // one of the type's: kept
        {"x.dzn", 1, "x.dzn", 0},              // another listed type's: that type
        {"a.b", 1, "a.b.tif", 1},              // an unknown one: the type's appended
        {"sub/job", 2, "sub/job.prn", 2},      // into a sub-folder
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        char path[UFX_PATH_SIZE];
        snprintf(path, sizeof path, "%s/", t.dir.path.c_str());
        uint8_t state[UFX_STATE_SIZE] = {};
        state[UFX_STATE_TYPE] = uint8_t(c.entry);
        int id = -1, option = -1;
        std::vector<Step> steps;
        enter_name(steps, c.typed);
        steps.push_back(press(UFXD_OK));
        play(steps);
        ASSERT_EQ(UFX_SaveFileDialog("Save", path, &id, &option, state, types), 1);
        EXPECT_EQ(std::string(path), t / c.file);
        EXPECT_EQ(state[UFX_STATE_TYPE], c.chosen_entry);
        EXPECT_EQ(id, 0); // automatic: from the image
        EXPECT_EQ(option, 0);
        played();
    }
}

// Without a remembered choice the dialog starts on the proposed file's own type (the
// design's, not the first of the list, which would hide the design files).
TEST(UfxDialogs, SaveStartsOnTheProposedFilesType)
{
    Tree t;
    static const UfxFileType types[] = {{"TIFF image", "*.tif|*.tiff"}, {"Design", "*.dzn"}, {}};
    char path[UFX_PATH_SIZE];
    snprintf(path, sizeof path, "%s", (t / "motif.dzn").c_str());
    int shown = -1;
    std::vector<Step> steps;
    steps.push_back(check([&] { shown = XwGetValue(control(UFXD_TYPES)); }));
    steps.push_back(press(UFXD_OK));
    play(steps);
    ASSERT_EQ(UFX_SaveFileDialog("Save", path, nullptr, nullptr, nullptr, types), 1);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(std::string(path), t / "motif.dzn");
    played();
}

TEST(UfxDialogs, SaveReturnsTheImageTypeAndOptionAndRemembersThem)
{
    Tree t;
    static const UfxFileType types[] = {{"Design", "*.dzn"}, {"TIFF image", "*.tif|*.tiff"}, {}};
    char path[UFX_PATH_SIZE];
    snprintf(path, sizeof path, "%s", (t / "design.dzn").c_str());
    uint8_t state[UFX_STATE_SIZE] = {};
    int id = -1, option = -1;
    std::vector<Step> steps;
    steps.push_back(check([] {
        EXPECT_EQ(items(UFXD_FILES), (Names{}));
        EXPECT_FALSE(dpy_is_enabled(control(UFXD_IMAGE)->native)); // a design has one image type
    }));
    pick(steps, UFXD_TYPES, 1);
    steps.push_back(check([] {
        EXPECT_EQ(items(UFXD_FILES), (Names{"a.tif"}));
        EXPECT_STREQ(dpy_control_text(control(UFXD_NAME)->native), "design.tif"); // follows the type
        Names images = items(UFXD_IMAGE), options = items(UFXD_OPTION);
        ASSERT_EQ(images.size(), 4u);
        EXPECT_EQ(images[0], "Automatic");
        EXPECT_EQ(images[2], "Indexed colours");
        ASSERT_EQ(options.size(), 5u);
        EXPECT_EQ(options[2], "LZW");
    }));
    pick(steps, UFXD_IMAGE, 2);
    pick(steps, UFXD_OPTION, 2);
    steps.push_back(press(UFXD_OK));
    play(steps);
    ASSERT_EQ(UFX_SaveFileDialog("Save", path, &id, &option, state, types), 1);
    EXPECT_EQ(std::string(path), t / "design.tif");
    EXPECT_EQ(id, 2);
    EXPECT_EQ(option, 2);
    EXPECT_EQ(state[UFX_STATE_TYPE], 1);
    EXPECT_EQ(state[UFX_STATE_IMAGE], 2);
    EXPECT_EQ(state[UFX_STATE_OPTION], 2);
    played();

    // The next dialog with that state shows the same choices; the out values may be left out.
    steps.clear();
    steps.push_back(check([] {
        EXPECT_EQ(XwGetValue(control(UFXD_TYPES)), 1);
        EXPECT_EQ(XwGetValue(control(UFXD_IMAGE)), 2);
        EXPECT_EQ(XwGetValue(control(UFXD_OPTION)), 2);
    }));
    steps.push_back(press(UFXD_OK));
    play(steps);
    ASSERT_EQ(UFX_SaveFileDialog("Save", path, nullptr, nullptr, state, types), 1);
    EXPECT_EQ(std::string(path), t / "design.tif");
    played();
}

TEST(UfxDialogs, SaveWithoutAListOffersTheOutputFormats)
{
    Tree t;
    int n = 0;
    const UfxFormatInfo *table = UFX_FormatInfo(&n);
    Names expected;
    for (int i = 0; i < n; i++)
        if (table[i].output)
            expected.push_back(table[i].name);
    char path[UFX_PATH_SIZE];
    snprintf(path, sizeof path, "%s/", t.dir.path.c_str());
    std::vector<Step> steps;
    steps.push_back(check([&] {
        Names shown = items(UFXD_TYPES);
        ASSERT_EQ(shown.size(), expected.size());
        for (size_t i = 0; i < shown.size(); i++)
            EXPECT_EQ(shown[i].rfind(expected[i], 0), 0u) << shown[i];
    }));
    enter_name(steps, "plain");
    steps.push_back(press(UFXD_OK));
    play(steps);
    ASSERT_EQ(UFX_SaveFileDialog("Save", path, nullptr, nullptr, nullptr, nullptr), 1);
    std::string first;
    for (int i = 0; i < n && first.empty(); i++)
        if (table[i].output)
            first = std::string(table[i].patterns).substr(1, std::string(table[i].patterns).find('|') - 1);
    EXPECT_EQ(std::string(path), t / ("plain" + first)); // the first format's first extension
    played();
}

namespace {

// A design of two colours with the given colourways (an empty name: unnamed).
void write_colorways(const std::string &path, const std::vector<const char *> &names)
{
    UfxHandle o = UFX_Open(path.c_str(), "w");
    ASSERT_TRUE(o);
    o->info->width = 2;
    o->info->height = 1;
    o->info->colors = 2;
    o->info->palette = test_palette(2);
    o->info->colorway_count = int(names.size());
    o->info->colorways = static_cast<UfxColorway *>(UFX_Alloc(names.size() * sizeof(UfxColorway)));
    for (size_t k = 0; k < names.size(); k++) {
        UfxColorway &cw = o->info->colorways[k];
        snprintf(cw.name, sizeof cw.name, "%s", names[k]);
        cw.count = 2;
        cw.entries = static_cast<UfxColorEntry *>(UFX_Alloc(2 * sizeof(UfxColorEntry)));
        cw.entries[1].r = uint8_t(40 * k);
    }
    ASSERT_EQ(UFX_WriteInfo(o), 0);
    uint16_t row[2] = {0, 1};
    ASSERT_EQ(UFX_WriteIndexLine(o, row), 0);
    ASSERT_EQ(UFX_Close(o), 0);
}

} // namespace

TEST(UfxDialogs, OpenOffersTheColourwaysOfTheChosenDesignWhenAsked)
{
    Tree t;
    write_colorways(t / "ways.dzn", {"Spring", "", "Autumn"});
    char path[UFX_PATH_SIZE];
    snprintf(path, sizeof path, "%s/", t.dir.path.c_str());
    UFX_OpenFileDialogOptions(2);
    std::vector<Step> steps;
    steps.push_back(check([] { EXPECT_FALSE(dpy_is_enabled(control(UFXD_COLORWAY)->native)); }));
    steps.push_back(click_item(UFXD_FILES, "a.tif")); // no colourways
    steps.push_back(check([] { EXPECT_FALSE(dpy_is_enabled(control(UFXD_COLORWAY)->native)); }));
    steps.push_back(click_item(UFXD_FILES, "ways.dzn"));
    steps.push_back(check([] {
        EXPECT_TRUE(dpy_is_enabled(control(UFXD_COLORWAY)->native));
        EXPECT_EQ(items(UFXD_COLORWAY), (Names{"1  Spring", "Colourway 2", "3  Autumn"}));
    }));
    pick(steps, UFXD_COLORWAY, 2);
    steps.push_back(press(UFXD_OK));
    play(steps);
    ASSERT_EQ(UFX_OpenFileDialog("Place", path, nullptr, nullptr), 1);
    EXPECT_EQ(std::string(path), t / "ways.dzn");
    EXPECT_EQ(UFX_GetSelectedColorways(), 2);
    played();

    // The choice was for that dialog only: the next one neither offers nor reports one.
    steps.clear();
    steps.push_back(check([] { EXPECT_EQ(control(UFXD_COLORWAY), nullptr); }));
    steps.push_back(press(UFXD_OK));
    play(steps);
    ASSERT_EQ(UFX_OpenFileDialog("Open", path, nullptr, nullptr), 1);
    EXPECT_EQ(UFX_GetSelectedColorways(), 0);
    played();
}

TEST(UfxDialogs, ListDirChoosesAnExistingFolder)
{
    Tree t;
    // The places of a desktop that has a USB stick mounted in the tree.
    mkdir((t / "HOLIDAY STICK").c_str(), 0755);
    const std::string mounts = "/dev/vda1 / ext4 rw 0 0\n/dev/sdb1 " + t.dir.path + "/HOLIDAY\\040STICK vfat rw 0 0\n";
    write_bytes(t / "mounts", {mounts.begin(), mounts.end()});
    sys_volume_tables((t / "mounts").c_str(), "");
    char folder[UFX_PATH_SIZE];
    snprintf(folder, sizeof folder, "%s", t.dir.path.c_str());
    std::vector<Step> steps;
    steps.push_back(check([] {
        EXPECT_EQ(control(UFXD_FILES), nullptr);
        EXPECT_EQ(items(UFXD_FOLDERS), (Names{"..", "HOLIDAY STICK", "sub"}));
        EXPECT_EQ(items(UFXD_PLACES), (Names{"LOCAL", "DOCUMENTS", "DESKTOP", "/ (vda1)", "HOLIDAY STICK (sdb1)"}));
    }));
    steps.push_back(click_item(UFXD_FOLDERS, "sub"));
    enter_name(steps, "nothing\r"); // no such folder: said, and the dialog stays
    steps.push_back([] { xw_press_box_button(0); });
    enter_name(steps, "deeper\r");
    play(steps);
    ASSERT_EQ(UFX_ListDirDialog(folder), 1);
    EXPECT_EQ(std::string(folder), t / "sub/deeper");
    played();

    // A place opens its folder: the documents folder of this (scratch) home.
    steps.clear();
    steps.push_back(click_item(UFXD_PLACES, "DOCUMENTS"));
    steps.push_back(press(UFXD_OK));
    play(steps);
    ASSERT_EQ(UFX_ListDirDialog(folder), 1);
    EXPECT_EQ(std::string(folder), sys_special_folder(SYS_FOLDER_DOCUMENTS));
    played();

    steps.clear();
    steps.push_back(click_item(UFXD_PLACES, "HOLIDAY STICK (sdb1)"));
    steps.push_back(press(UFXD_OK));
    play(steps);
    ASSERT_EQ(UFX_ListDirDialog(folder), 1);
    EXPECT_EQ(std::string(folder), t / "HOLIDAY STICK");
    played();
    sys_volume_tables(nullptr, nullptr);
}

TEST(UfxDialogs, TheOwnerWaitsAndTheLocaleChoosesTheTexts)
{
    Tree t;
    XwWin *owner = XwCreateWindow(-7, 400, 300, 300, 200, nullptr);
    XwShowWindow(owner, 1);
    xw_drain();
    ufx_set_owner(owner);
    UFX_SetLocale("it");
    // A folder whose path nearly fills the caller's buffer.
    std::string deep = t / "sub";
    while (deep.size() < UFX_PATH_SIZE - 40) {
        deep += "/" + std::string(20, 'f');
        mkdir(deep.c_str(), 0755);
    }
    char path[UFX_PATH_SIZE];
    snprintf(path, sizeof path, "%s/", deep.c_str());
    std::vector<Step> steps;
    steps.push_back(check([owner] {
        EXPECT_FALSE(dpy_is_enabled(owner->native));
        EXPECT_TRUE(dpy_is_enabled(XwMainWindow->native));
        DpyRect o = dpy_get_frame_rect(owner->native), d = dpy_get_frame_rect(dialog()->native);
        EXPECT_NEAR(d.x + d.w / 2, o.x + o.w / 2, 2); // centred on its owner
        EXPECT_NEAR(d.y + d.h / 2, o.y + o.h / 2, 2);
        char buf[XW_TEXT_SIZE];
        EXPECT_STREQ(XwGetText(control(UFXD_CANCEL), buf), "Annulla");
    }));
    // A name too long for the caller's buffer is refused with a word, not cut.
    enter_name(steps, std::string(UFX_PATH_SIZE - 1 - deep.size(), 'n'));
    steps.push_back(press(UFXD_OK));
    steps.push_back([] { xw_press_box_button(0); });
    steps.push_back(press(UFXD_CANCEL));
    play(steps);
    EXPECT_EQ(UFX_OpenFileDialog("Apri", path, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(path), deep + "/");
    EXPECT_TRUE(dpy_is_enabled(owner->native));
    played();
    UFX_SetOwnerWindow(nullptr);
    UFX_SetLocale("en");
    XwDestroyWindow(owner);
    xw_drain();
}

// Names on disk are UTF-8; the dialog shows them and takes typed names in Windows-1252,
// and hands back the paths as they are on disk.
TEST(UfxDialogs, NamesOnDiskAreUtf8AndShownInWindows1252)
{
    TempDir dir;
    const std::string cafe = "Caf\xC3\xA9 \xC3\x9C.tif";     // "Café Ü.tif" in UTF-8
    const std::string legacy = "Gr\xFC\xDF" "e.png";         // an 8-bit name, not UTF-8
    const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC.png";  // two characters Windows-1252 lacks
    const std::string sleeve = "\xC3\x84rmel";               // the folder "Ärmel"
    for (const std::string &n : {cafe, legacy, cjk})
        write_bytes(dir / n, {'x'});
    mkdir((dir / sleeve).c_str(), 0755);
    struct Case {
        const char *what;
        std::vector<Step> pick;
        std::string want; // under dir
    };
    Case cases[] = {
        {"a clicked name", {click_item(UFXD_FILES, "Caf\xE9 \xDC.tif")}, cafe},
        {"a clicked name Windows-1252 cannot show", {click_item(UFXD_FILES, "??.png")}, cjk},
        {"a clicked 8-bit name", {click_item(UFXD_FILES, "Gr\xFC\xDF" "e.png")}, legacy},
        {"a typed folder and a new name", {}, sleeve + "/Neu\xC3\x9F \xE2\x82\xAC.tif"}, // "Neuß €.tif"
        {"a typed 8-bit name", {}, legacy},
    };
    enter_name(cases[3].pick, "\xC4rmel/Neu\xDF \x80.tif");
    enter_name(cases[4].pick, "Gr\xFC\xDF" "e.png");
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        char path[UFX_PATH_SIZE];
        snprintf(path, sizeof path, "%s/", dir.path.c_str());
        std::vector<Step> steps;
        steps.push_back(check([] {
            EXPECT_EQ(items(UFXD_FILES), (Names{"??.png", "Caf\xE9 \xDC.tif", "Gr\xFC\xDF" "e.png"}));
            EXPECT_EQ(items(UFXD_FOLDERS), (Names{"..", "\xC4rmel"}));
        }));
        steps.insert(steps.end(), c.pick.begin(), c.pick.end());
        steps.push_back(press(UFXD_OK));
        play(steps);
        ASSERT_EQ(UFX_OpenFileDialog("Open", path, nullptr, nullptr), 1);
        EXPECT_EQ(std::string(path), dir / c.want);
        played();
    }

    // A proposed name and the folder it lies in are shown in Windows-1252.
    char path[UFX_PATH_SIZE];
    snprintf(path, sizeof path, "%s", (dir / (sleeve + "/" + cafe)).c_str());
    std::vector<Step> steps;
    steps.push_back(check([&] {
        EXPECT_STREQ(dpy_control_text(control(UFXD_NAME)->native), "Caf\xE9 \xDC.tif");
        char buf[XW_TEXT_SIZE];
        std::string where = XwGetText(control(UFXD_WHERE), buf);
        EXPECT_EQ(where.substr(where.size() - 6), "/\xC4rmel");
    }));
    steps.push_back(press(UFXD_OK));
    play(steps);
    ASSERT_EQ(UFX_SaveFileDialog("Save", path, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(std::string(path), dir / (sleeve + "/" + cafe));
    played();
}

// Names that show alike ("??" for two names in Chinese characters, a name in 8-bit bytes
// beside its UTF-8 twin) are told apart by the entry clicked or the name proposed, never by
// the text: each reaches its own file, or its own name in another folder without a
// look-alike; carried into a folder that holds only its look-alike, the name shown reaches
// that. A typed "??" names neither (it is a pattern).
TEST(UfxDialogs, NamesThatShowAlikeReachTheirOwnFiles)
{
    TempDir dir;
    const std::string china = "\xE4\xB8\xAD\xE5\x9B\xBD.png", japan = "\xE6\x97\xA5\xE6\x9C\xAC.png";
    const std::string raw = "\xE9t\xE9.png", twin = "\xC3\xA9t\xC3\xA9.png";
    for (const std::string &n : {china, japan, raw, twin})
        write_bytes(dir / n, {'x'});
    mkdir((dir / "sub").c_str(), 0755);
    // Folders holding one of the twins only.
    for (const auto &[folder, name] : {std::pair{"bytes", raw}, std::pair{"utf8", twin}}) {
        mkdir((dir / folder).c_str(), 0755);
        write_bytes(dir / (std::string(folder) + "/" + name), {'x'});
    }
    static const UfxFileType types[] = {{"PNG image", "*.png"}, {"TIFF image", "*.tif"}, {}};
    // Clicks row i of the files list.
    auto click_row = [](int i) {
        return [i] {
            DpyRect r = dpy_get_screen_client(control(UFXD_FILES)->native);
            xw_click(r.x + 20, r.y + 1 + 16 * (i - dpy_list_top(control(UFXD_FILES)->native)) + 8);
        };
    };
    struct Case {
        const char *what;
        bool save;
        std::string proposed; // in dir
        std::vector<Step> moves;
        std::string want;     // under dir
    };
    Case cases[] = {
        {"the first of two", false, "", {click_row(0)}, china},
        {"the second of two", false, "", {click_row(1)}, japan},
        {"the twin clicked", false, "", {click_row(2)}, twin},
        {"the 8-bit name clicked", false, "", {click_row(3)}, raw},
        {"the proposed second", true, japan, {}, japan},
        {"the proposed 8-bit name", true, raw, {}, raw},
        {"the proposed name of another type", true, japan, {}, "\xE6\x97\xA5\xE6\x9C\xAC.tif"},
        {"the proposed name in another folder", true, japan, {click_item(UFXD_FOLDERS, "sub")}, "sub/" + japan},
        {"the 8-bit name clicked, in another folder", true, "", {click_row(3), click_item(UFXD_FOLDERS, "sub")},
         "sub/" + raw},
        {"the twin clicked, opened in the 8-bit name's folder", false, "",
         {click_row(2), click_item(UFXD_FOLDERS, "bytes")}, "bytes/" + raw},
        {"the twin clicked, saved in the 8-bit name's folder", true, "",
         {click_row(2), click_item(UFXD_FOLDERS, "bytes")}, "bytes/" + raw},
        {"the 8-bit name clicked, opened in the twin's folder", false, "",
         {click_row(3), click_item(UFXD_FOLDERS, "utf8")}, "utf8/" + twin},
        {"the proposed 8-bit name in the twin's folder", true, raw, {click_item(UFXD_FOLDERS, "utf8")},
         "utf8/" + twin},
    };
    pick(cases[6].moves, UFXD_TYPES, 1);
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        char path[UFX_PATH_SIZE];
        snprintf(path, sizeof path, "%s/%s", dir.path.c_str(), c.proposed.c_str());
        std::vector<Step> steps;
        steps.push_back(check([] {
            EXPECT_EQ(items(UFXD_FILES), (Names{"??.png", "??.png", "\xE9t\xE9.png", "\xE9t\xE9.png"}));
        }));
        steps.insert(steps.end(), c.moves.begin(), c.moves.end());
        steps.push_back(press(UFXD_OK));
        // A dialog that took the name for a pattern stays open: cancelled, it fails the case.
        steps.push_back([] {
            if (XwWin *cancel = control(UFXD_CANCEL))
                xw_click_win(cancel);
        });
        play(steps);
        const int chosen = c.save ? UFX_SaveFileDialog("Save", path, nullptr, nullptr, nullptr, types)
                                  : UFX_OpenFileDialog("Open", path, nullptr, types);
        if (!xw_script().empty())
            xw_script().pop_back(); // the cancel, not needed
        ASSERT_EQ(chosen, 1);
        EXPECT_EQ(std::string(path), dir / c.want);
        played();
    }
    char path[UFX_PATH_SIZE];
    snprintf(path, sizeof path, "%s/", dir.path.c_str());
    std::vector<Step> steps;
    enter_name(steps, "??.png\r");
    steps.push_back(check([] {
        EXPECT_NE(dialog(), nullptr);
        EXPECT_EQ(items(UFXD_FILES), (Names{"??.png", "??.png"}));
    }));
    steps.push_back(press(UFXD_CANCEL));
    play(steps);
    EXPECT_EQ(UFX_OpenFileDialog("Open", path, nullptr, types), 0);
    played();
}

namespace {
int selects_seen = 0;
int count_selects(int type)
{
    if (type == EV_SELECT)
        selects_seen++;
    return 0;
}
} // namespace

// A window left open over the main window (a tool panel, a dialog running its loop, a box)
// stays above the main window while a file dialog, the folder chooser, a message box or
// another dialog opens over it and closes, whether it opened the dialog or the main window
// did; afterwards a click on it reaches it.
TEST(UfxDialogs, WindowsLeftOpenStayAboveTheMainWindowAndTakeClicks)
{
    Tree t;
    XwWin *main = XwMainWindow;
    struct Stay {
        const char *what;
        intptr_t style;
    };
    const Stay stays[] = {{"dialog", -221}, {"tool panel", -222}, {"sizeable panel", -94}, {"plain window", -250}};
    struct Transient {
        const char *what;
        std::function<void()> run;
        Step close;
    };
    char path[UFX_PATH_SIZE];
    const Transient transients[] = {
        {"open dialog", [&] { path[0] = 0; UFX_OpenFileDialog("Open", path, nullptr, nullptr); }, press(UFXD_CANCEL)},
        {"save dialog", [&] { path[0] = 0; UFX_SaveFileDialog("Save", path, nullptr, nullptr, nullptr, nullptr); },
         press(UFXD_CANCEL)},
        {"folder chooser", [&] { snprintf(path, sizeof path, "%s", t.dir.path.c_str()); UFX_ListDirDialog(path); },
         press(UFXD_CANCEL)},
        {"message box", [] { XwMessageBox('!', "Box", "Text", "OK", nullptr); }, [] { xw_press_box_button(0); }},
        {"dialog",
         [] {
             XwWin *dlg = XwCreateWindow(-221, 300, 250, 200, 100, nullptr);
             XwShowWindow(dlg, 1);
             dpy_raise(dlg->native);
             while (XwNextEvent(dlg) != EV_KILLWIN) {
             }
             XwDestroyWindow(dlg);
         },
         [] { XwPostEvent(dialog(), EV_KILLWIN, 0, 0, 0); }},
    };
    for (const Stay &s : stays)
        for (const Transient &tr : transients)
            for (bool stay_opened : {true, false}) {
                SCOPED_TRACE(std::string(s.what) + " / " + tr.what + (stay_opened ? " / opened by it" : " / from the main window"));
                XwWin *stay = XwCreateWindow(s.style, 250, 200, 220, 160, count_selects);
                XwShowWindow(stay, 1);
                dpy_raise((stay_opened ? stay : main)->native);
                xw_drain();
                play({tr.close});
                tr.run();
                played();
                DpyRect r = dpy_get_screen_client(stay->native);
                EXPECT_EQ(dpy_window_from_point(r.x + 20, r.y + 20), stay->native) << "above the main window";
                EXPECT_EQ(dpy_get_foreground(), (stay_opened ? stay : main)->native) << "the keyboard back to its opener";
                selects_seen = 0;
                xw_click(r.x + 20, r.y + 20);
                XwFlushEvents(0, 1);
                EXPECT_EQ(selects_seen, 1) << "takes a click";
                XwDestroyWindow(stay);
                xw_drain();
            }
}
