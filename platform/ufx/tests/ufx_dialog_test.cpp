// The file dialogs driven as a user would: clicks and typing on the headless display
// while the dialog's modal loop waits, then the returned path and choices.
#include "libs/xw/tests/xw_fixture.h"
#include "platform/ufx/tests/ufx_util.h"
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

XwWin *dialog() { return XwFindWindow(dpy_get_foreground()); }

XwWin *control(int id)
{
    XwWin *d = dialog();
    return d ? XwFindChild(d, id) : nullptr;
}

std::vector<std::string> items(int id)
{
    std::vector<std::string> out;
    XwWin *w = control(id);
    for (int i = 0; w && dpy_list_text(w->native, i); i++)
        out.push_back(dpy_list_text(w->native, i));
    return out;
}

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

// Replaces the name field's text by typing; "\r" ends with Return.
void enter_name(std::vector<Step> &steps, std::string text)
{
    steps.push_back([] { xw_click_win(control(UFXD_NAME)); });
    steps.push_back([text] {
        dpy_headless_key(DPY_VK_END, 1);
        dpy_headless_key(DPY_VK_END, 0);
        const char *old = dpy_control_text(control(UFXD_NAME)->native);
        for (size_t n = old ? strlen(old) : 0; n > 0; n--) {
            dpy_headless_key(DPY_VK_BACK, 1);
            dpy_headless_key(DPY_VK_BACK, 0);
        }
        for (char c : text)
            if (c == '\r') {
                dpy_headless_key(DPY_VK_RETURN, 1);
                dpy_headless_key(DPY_VK_RETURN, 0);
            } else {
                dpy_headless_char((unsigned char)c);
            }
    });
}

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
    steps.push_back(press(UFXD_OK));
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
