// The Image field of the printer manager's window on the headless display, edited with the
// keyboard: a path longer than a text buffer, typed or left as the program showed it, is the
// image as long as the job's record holds it; a longer one is refused in words.
#include "libs/base/msg.h"
#include "libs/base/sys_text.h"
#include "libs/xw/tests/xw_fixture.h"
#include "printmanager/printmgr.h"
#include "vt-printd/tests/printd_fixtures.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

void key(int vk)
{
    dpy_headless_key(vk, 1);
    dpy_headless_key(vk, 0);
}

// Runs the window's events until the idle sentinel: what the keys asked for is done.
void settle()
{
    for (int i = 0; i < 1000 && XwNextEvent(0) != EV_SENTINEL; i++) {
    }
}

} // namespace

TEST(PrinterManagerImageField, PathsUpToTheRecordsRoomAreTheImage)
{
    XwHome home;
    XwInit("pmfield", "Test", 0);
    const char *bin = getenv("VARONTE_BIN");
    ASSERT_NE(bin, nullptr);
    msg_load_from(bin);
    dpy_headless_set_idle(xw_idle_sentinel);
    if (!pm.jobs)
        pm.jobs = static_cast<PrintJobRecord *>(calloc(PM_MAX_JOBS, sizeof(PrintJobRecord)));
    prefs_defaults(&pm.prefs);
    printmgr_event(3);
    ASSERT_NE(pm_main_win, nullptr);
    printmgr_preview(3);
    xw_drain();

    // Two designs in a folder whose path is 140 characters long; a path of 300.
    std::string folder = home.dir + "/";
    folder += std::string(100 - folder.size(), 'd') + "/" + std::string(39, 'e');
    ASSERT_EQ(folder.size(), 140u);
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string shown = folder + "/green.dzn", other = folder + "/\xC3\xA9t\xC3\xA9.dzn";
    for (const std::string &p : {shown, other})
        ASSERT_TRUE(write_stripes(p));
    const std::string too_long = folder + "/" + std::string(150, 'f') + ".dzn";
    XwWin *field = XwFindChild(pm_main_win, 7);
    ASSERT_NE(field, nullptr);

    struct Case {
        const char *what;
        std::string typed; // empty: the field left as the program showed it
        std::string image, box;
    };
    const Case cases[] = {
        {"left unchanged", "", shown, ""},
        {"typed, as text", sys_text_from_utf8(other), other, ""},
        {"longer than the record holds", too_long, "", msg_path_too_long(too_long.c_str(), PM_PATH_SIZE)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        printmgr_set_image(shown.c_str());
        ASSERT_STREQ(pm.image_path, shown.c_str());
        xw_drain();
        static bool box_shown;
        box_shown = false;
        XwSetFocus(field);
        if (!c.typed.empty()) {
            // Typed: the text with one character more, taken back with Backspace.
            XwSetText(field, (c.typed + "x").c_str());
            key(DPY_VK_END);
            dpy_headless_char(8);
        } else {
            key(DPY_VK_END);
        }
        if (!c.box.empty())
            xw_script().push_back(XwStep(xw_box_in_front, [&c] {
                box_shown = xw_box_shows_with(c.box.c_str(), {msg_text(250)});
                xw_press_box_button(0);
            }));
        key(DPY_VK_RETURN);
        settle();
        EXPECT_TRUE(xw_script().empty());
        xw_script().clear();
        EXPECT_EQ(box_shown, !c.box.empty());
        EXPECT_EQ(std::string(pm.image_path), c.image);
        EXPECT_EQ(pm.image.loaded, !c.image.empty());
    }
    XwDestroyWindow(pm_main_win);
    pm_main_win = nullptr;
    xw_drain();
}
