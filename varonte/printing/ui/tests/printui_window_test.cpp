// The screen dialog, the output dialog and the queue window on the headless display.
#include "libs/xw/tests/xw_fixture.h"
#include "libs/base/tests/test_util.h"
#include "libs/colour/screen.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/newdoc.h"
#include "varonte/printing/ui/output_dialog.h"
#include "varonte/printing/ui/screen_dialog.h"
#include "varonte/shell/app.h"

#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Google Test runs SetUp once before the first test and TearDown once after the last, so both
// tests share one home, one main window and one current document. The home comes before XwInit and
// is deleted last, after the document has been freed.
struct Env : ::testing::Environment {
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        mem_init();
        doc_free();
        XwInit("printui", "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
        ui_state.main_window = XwCreateWindow(-7, 100, 100, 800, 600, nullptr);
        XwShowWindow(ui_state.main_window, 1);
        xw_drain();
    }
    void TearDown() override
    {
        doc_free();
        delete home;
    }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

XwWin *front() { return XwFindWindow(dpy_get_foreground()); }

// Types text into a field and commits it with Return, as a user would. A missing field ends only
// this helper, not the calling test, because ASSERT returns from the function it stands in.
void enter(XwWin *dlg, int id, const char *text)
{
    XwWin *f = XwFindChild(dlg, id);
    ASSERT_NE(f, nullptr) << id;
    XwSetText(f, text);
    XwSetFocus(f);
    dpy_headless_key(DPY_VK_RETURN, 1);
    dpy_headless_key(DPY_VK_RETURN, 0);
}

void click_at(XwWin *w, int x, int y)
{
    DpyRect r = dpy_get_screen_client(w->native);
    xw_click(r.x + x, r.y + y);
}

TEST(ScreenDialogWindow, TypedRulingRebuildsTheScreen)
{
    efx_set_current(screen_make_default());
    efx_dialog(3);
    XwWin *dlg = efx_dialog_handle();
    ASSERT_NE(dlg, nullptr);
    // Kept only to compare addresses: a rebuilt screen must be a different record from this one.
    ScreenRecord *before = current_screen;
    enter(dlg, 533, "40");
    XwFlushEvents(0, 1);
    EXPECT_NE(current_screen, before);
    EXPECT_NEAR(efx_work.ruling, 40.0, 1e-3);
    EXPECT_EQ(efx_work.size, 100);
    efx_dialog(7);
    EXPECT_EQ(efx_dialog_handle(), nullptr);
}

TEST(OutputDialogWindow, ACellAndOkWriteTheJob)
{
    DocNewSettings s;
    doc_new_defaults(&s);
    s.unit = UNIT_PIXELS;
    s.width = 64;
    s.height = 32;
    doc_new_set_type(&s, NEWDOC_CMYK);
    ASSERT_EQ(doc_new_create(&s), 0);
    std::string docs = sys_special_folder(SYS_FOLDER_DOCUMENTS);
    snprintf(cur_doc.path, sizeof cur_doc.path, "%s/design.tif", docs.c_str());
    cur_doc.state = DOC_SAVED;
    std::string spool = outjob_spool_folder();
    // The steps are queued first because outjob_dialog returns only when the dialog is finished.
    // They run in order while it is open, and an empty script afterwards proves that each was
    // reached.
    auto &script = xw_script();
    script.push_back([] { enter(front(), 300, "7"); });
    // The click lands at x = 100 + 58 + 15 = 173 and y = 29. It puts the 7 typed in the step
    // before into that cell, so the two steps cannot be swapped.
    script.push_back([] { click_at(front(), 100 + 29 * 2 + 15, 19 + 10); }); // entry 1, layer 2
    script.push_back([] { xw_click_win(XwFindChild(front(), 52)); });
    // No output daemon beside the tests: the job waits and a box says the daemon cannot start.
    script.push_back([] {
        ASSERT_NE(front(), nullptr);
        EXPECT_STREQ(dpy_get_title(front()->native), "Varonte III Error");
        xw_press_box_button(0);
    });
    outjob_dialog(3);
    EXPECT_TRUE(script.empty());
    OutjobQueueEntry jobs[4];
    ASSERT_EQ(outjob_queue_read_from(spool.c_str(), jobs, 4), 1);
    const OutputJobRecord &r = jobs[0].record;
    EXPECT_EQ(r.entries[1].spread[2], 7);
    EXPECT_EQ(r.entries[1].spread_on, 1);
    EXPECT_EQ(r.entries[2].spread_on, 0);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(r.entries[i].enabled, 1) << i;
    EXPECT_EQ(r.entries[5].enabled, 0);
    // The job points at a .dzn file beside the design, while base_name keeps the name with its own
    // extension.
    EXPECT_EQ(std::string(r.image_path), docs + "/design.dzn");
    EXPECT_STREQ(r.base_name, "design.tif");
    EXPECT_TRUE(outjob_ext_valid(r.output_ext));
    EXPECT_EQ(r.spread_end_percent, 100);
    EXPECT_EQ(r.out_width, 64);
    // The design keeps its choices.
    ASSERT_NE(cur_doc.output_settings, nullptr);
    // Entries lie 108 bytes apart, so byte 108 + 2 = 110 is entry 1, layer 2, the same cell as
    // spread[2] above.
    EXPECT_EQ(cur_doc.output_settings->bytes[108 * 1 + 2], 7);

    // The queue window shows the job and closes itself once it is gone.
    outjob_queue_window(3);
    ASSERT_NE(outjob_queue_handle(), nullptr);
    // Deleting the job's file is what makes it disappear from the queue. The loop then handles at
    // most 50 events, so a window that stays open shows up as a failed check.
    unlink(jobs[0].path.c_str());
    for (int i = 0; i < 50 && outjob_queue_handle(); i++)
        XwNextEvent(0);
    EXPECT_EQ(outjob_queue_handle(), nullptr);
    doc_free();
}

} // namespace
