// The new-image dialog window driven on the headless display as a user would.
#include "libs/xw/tests/xw_fixture.h"
#include "doc_fixture.h"
#include "varonte/document/newdoc.h"
#include "varonte/document/file.h"
#include "varonte/colourtools/picker.h"
#include "libs/base/tests/test_util.h"
#include "platform/ufx/ufx_dialog_ids.h"
#include <gtest/gtest.h>

namespace {

struct Env : ::testing::Environment {
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        mem_init();
        doc_free();
        XwInit("doctest", "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
        XwWin *main = XwCreateWindow(-7, 100, 100, 400, 300, nullptr);
        XwShowWindow(main, 1);
        xw_drain();
    }
    void TearDown() override
    {
        doc_free();
        delete home;
    }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

XwWin *dialog() { return XwFindWindow(dpy_get_foreground()); }

// Types a value into a field of the dialog and leaves it with Return.
void enter(int id, const char *text)
{
    XwWin *f = XwFindChild(dialog(), id);
    XwSetText(f, text);
    XwSetFocus(f);
    dpy_headless_key(DPY_VK_RETURN, 1);
    dpy_headless_key(DPY_VK_RETURN, 0);
}

// Clicks a button of the dialog, wherever the focus is.
void click(int id)
{
    xw_click_win(XwFindChild(dialog(), id));
}

uint32_t picked_colour;
} // namespace

int palwin_pick_one_color(uint32_t *rgb)
{
    *rgb = picked_colour;
    return 1;
}

TEST(NewImageWindow, OkCreatesTheDesignAndCancelKeepsTheOld)
{
    DocNewSettings s;
    doc_new_defaults(&s); // 1000 x 640 mm at 10 px/mm, CMY
    auto &script = xw_script();
    script.push_back([] { enter(2, "50"); });
    script.push_back([] { enter(4, "3.25"); });
    script.push_back([] { click(185); });
    ASSERT_EQ(doc_new_dialog_window(&s), 1);
    EXPECT_EQ(s.width, 50);
    EXPECT_EQ(s.height, 3.25);
    ASSERT_EQ(doc_new_create(&s), 0);
    EXPECT_EQ(cur_doc.width, 500);
    EXPECT_EQ(cur_doc.height, 32);
    EXPECT_EQ(cur_doc.image_mode, MODE_CMY);

    // A width of exactly one unit holds OK back; a word is no number and is put back.
    doc_new_defaults(&s);
    script.push_back([] { enter(2, "1"); });
    script.push_back([] { click(185); }); // disabled: nothing
    script.push_back([] { enter(4, "wide"); });
    script.push_back([] { click(186); });
    EXPECT_EQ(doc_new_dialog_window(&s), 0);
    EXPECT_EQ(s.width, 1);
    EXPECT_EQ(s.height, 640);
    xw_drain();
}

TEST(NewImageWindow, UnitsAndTheBackground)
{
    DocNewSettings s;
    doc_new_defaults(&s);
    picked_colour = 0x102030;
    auto &script = xw_script();
    script.push_back([] { click(7); }); // mm -> inches, same pixels
    script.push_back([] { click(10); });
    script.push_back([] { click(185); });
    ASSERT_EQ(doc_new_dialog_window(&s), 1);
    EXPECT_EQ(s.unit, UNIT_INCHES);
    EXPECT_EQ(s.background, 0x102030u);
    EXPECT_TRUE(s.background_picked);
    int w, h;
    ASSERT_EQ(doc_new_pixel_size(&s, &w, &h), 0);
    EXPECT_NEAR(w, 10000, 1);
    EXPECT_NEAR(h, 6400, 1);
    xw_drain();
}

TEST(NewImageWindow, TheWholeCommandWithATypeFromTheList)
{
    doc_free();
    auto &script = xw_script();
    script.push_back([] {
        XwWin *list = XwFindChild(dialog(), 9);
        XwSetFocus(list);
        dpy_headless_key(DPY_VK_END, 1); // the last type: layers
        dpy_headless_key(DPY_VK_END, 0);
    });
    script.push_back([] { enter(2, "20"); });
    script.push_back([] { click(185); });
    doc_new_dialog();
    EXPECT_EQ(cur_doc.image_mode, MODE_LAYERS);
    EXPECT_EQ(cur_doc.width, 200);
    EXPECT_EQ(cur_doc.height, 6400);
    ASSERT_EQ(cur_doc.layer_count, 2);
    EXPECT_EQ(cur_doc.layers[1].r, 255); // the background the type chose: red
    EXPECT_EQ(cur_doc.layers[1].g, 0);
    xw_drain();
}

// The file helpers' dialogs: a bare name is proposed in the start folder, the chosen path
// comes back whole or not at all.
TEST(FileDialogs, NamesStartInTheFolderAndLongPathsAreRefused)
{
    TempDir dir;
    auto &script = xw_script();
    auto ok = [] { xw_click_win(XwFindChild(dialog(), UFXD_OK)); };
    char path[256] = "design.dzn";
    script.push_back(ok);
    ASSERT_EQ(file_open_dialog("Open", path, sizeof path, dir.path.c_str(), 0), 1);
    EXPECT_EQ(std::string(path), dir.path + "/design.dzn");

    int format = -1, option = -1;
    snprintf(path, sizeof path, "%s", "copy.tif");
    script.push_back(ok);
    ASSERT_EQ(file_save_dialog("Save", path, sizeof path, &format, &option, dir.path.c_str(), nullptr), 1);
    EXPECT_EQ(std::string(path), dir.path + "/copy.tif");
    EXPECT_EQ(format, 0);

    char small[8] = "a.dzn";
    script.push_back(ok);
    EXPECT_EQ(file_open_dialog("Open", small, sizeof small, dir.path.c_str(), 0), 0);
    EXPECT_STREQ(small, "a.dzn");
    xw_drain();
}
