// The mounting dialog and the statistics window driven on the headless display.
#include "libs/xw/tests/xw_fixture.h"
#include "doc_fixture.h"
#include "platform/ufx/ufx.h"
#include "platform/ufx/ufx_dialog_ids.h"
#include "varonte/document/lut.h"
#include "varonte/document/mount.h"
#include "varonte/document/palette_stats.h"
#include "libs/base/sys_volumes.h"
#include <algorithm>
#include <filesystem>
#include <fstream>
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
        XwWin *main = XwCreateWindow(-7, 100, 100, 800, 700, nullptr);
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

// Command 27 over a saved design, its dialog played by the script, which it uses up.
void play_mount_command()
{
    cur_doc.state = DOC_SAVED;
    mount_layers_command();
    EXPECT_TRUE(xw_script().empty());
    xw_script().clear();
    xw_drain();
}

// A click at (x, y) of the dialog's client area.
void click_at(int x, int y)
{
    DpyRect r = dpy_get_screen_client(dialog()->native);
    xw_click(r.x + x, r.y + y);
}

void click(int id) { xw_click_win(XwFindChild(dialog(), id)); }

void write_bitmap(const std::string &path)
{
    UfxHandle f = UFX_Open(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    f->info->width = 8;
    f->info->height = 4;
    f->info->x_res = 10;
    f->info->colors = 2;
    f->info->palette = static_cast<uint8_t *>(UFX_Alloc(8));
    f->info->palette[1] = f->info->palette[2] = f->info->palette[3] = 255;
    ASSERT_EQ(UFX_WriteInfo(f), 0);
    std::vector<uint16_t> row(8);
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 8; x++)
            row[size_t(x)] = uint16_t((x + y) & 1);
        ASSERT_EQ(UFX_WriteIndexLine(f, row.data()), 0);
    }
    ASSERT_EQ(UFX_Close(f), 0);
}

} // namespace

// Choosing the first file of a series adds the series; a click in the knock-out column of
// the second row sets its flag; OK composes the layers.
TEST(MountWindow, SeriesTableClickAndOk)
{
    std::string docs = sys_special_folder(SYS_FOLDER_DOCUMENTS);
    for (const char *n : {"motif_01.tif", "motif_02.tif", "motif_03.tif"})
        write_bitmap(docs + "/" + n);
    auto &script = xw_script();
    script.push_back([] { XwPostEvent(dialog(), EV_NOTIFY, 19526, 0, 0); }); // motif_01.tif
    // Knock-out column: x 6 + 25 + 60 + 145 + 140 + 50 + 140, row 2 from y 254 + 24.
    script.push_back([] { click_at(6 + 560 + 12, 254 + 24 + 12); });
    script.push_back([] {
        EXPECT_EQ(mount_count, 4);
        EXPECT_EQ(mount_layers[2].knock_out, 1);
        EXPECT_EQ(mount_layers[1].knock_out, 0);
        click(185);
    });
    mount_layers_command();
    EXPECT_TRUE(script.empty());
    ASSERT_EQ(cur_doc.layer_count, 4);
    EXPECT_EQ(cur_doc.width, 8);
    EXPECT_NE(strstr(mount_layers[3].path, "motif_03.tif"), nullptr);

    // Cancel keeps the open design.
    cur_doc.state = DOC_SAVED;
    script.push_back([] { XwPostEvent(dialog(), EV_NOTIFY, 19526, 1, 0); });
    script.push_back([] { click(186); });
    mount_layers_command();
    EXPECT_EQ(cur_doc.layer_count, 4);
}

// A row's curve picker closed with Cancel gives the keyboard back to the dialog, which
// stays above the main window and takes the click on its own Cancel.
TEST(MountWindow, DialogStaysInFrontAfterTheCurvePicker)
{
    std::string docs = sys_special_folder(SYS_FOLDER_DOCUMENTS);
    for (const char *n : {"curve_01.tif", "curve_02.tif"})
        write_bitmap(docs + "/" + n);
    XwWin *mount = nullptr;
    auto &script = xw_script();
    script.push_back([&] {
        mount = dialog();
        XwPostEvent(mount, EV_NOTIFY, 19526, 0, 0);
    });
    script.push_back([] { click_at(6 + 25 + 60 + 145 + 70, 254 + 12); }); // the curve column of row 1
    script.push_back([&] {
        ASSERT_NE(dialog(), mount) << "the curve picker never opened";
        click(UFXD_CANCEL);
    });
    script.push_back([&] {
        ASSERT_EQ(dialog(), mount);
        DpyRect r = dpy_get_screen_client(mount->native);
        EXPECT_EQ(dpy_top_level(dpy_window_from_point(r.x + 5, r.y + r.h - 5)), mount->native);
        click(186);
    });
    play_mount_command();
}

// A folder typed as text reaches the disk by its UTF-8 name; the field and the lists show
// names as text, and a file chosen there is added by its path on disk.
TEST(MountWindow, TypedFolderWithAccents)
{
    const std::string docs = sys_special_folder(SYS_FOLDER_DOCUMENTS);
    const std::string folder = docs + "/\xC3\x89t\xC3\xA9";
    std::filesystem::create_directories(folder + "/Ros\xC3\xA9s");
    write_bitmap(folder + "/Ros\xC3\xA9.tif");
    auto &script = xw_script();
    auto text_of = [](int id, int row) {
        const char *t = dpy_list_text(XwFindChild(dialog(), id)->native, row);
        return std::string(t ? t : "");
    };
    script.push_back([&] {
        XwSetText(XwFindChild(dialog(), 414), (docs + "/\xC9t\xE9").c_str());
        XwPostEvent(dialog(), EV_TEXTCHANGED, 414, 0, 0);
    });
    script.push_back([&] {
        char buf[XW_TEXT_SIZE];
        const std::string field = XwGetText(XwFindChild(dialog(), 414), buf);
        EXPECT_EQ(field.substr(field.size() - std::min(field.size(), size_t(3))), "\xC9t\xE9") << field; // below its volume
        EXPECT_EQ(text_of(19526, 0), "Ros\xE9.tif");
        EXPECT_EQ(text_of(19524, 0), "Ros\xE9s");
        XwPostEvent(dialog(), EV_NOTIFY, 19526, 0, 0);
    });
    script.push_back([&] {
        EXPECT_EQ(mount_count, 2);
        EXPECT_EQ(std::string(mount_layers[1].path), folder + "/Ros\xC3\xA9.tif");
        click(186);
    });
    play_mount_command();
}

// The volume list shows the places' paths as text; the disk has them in UTF-8.
TEST(MountWindow, VolumesShowAsText)
{
    const std::string dir = sys_special_folder(SYS_FOLDER_PROFILE);
    std::ofstream(dir + "/mounts") << "";
    std::ofstream(dir + "/rfstab") << "Summer /mnt/\xC3\x89t\xC3\xA9\n";
    sys_volume_tables((dir + "/mounts").c_str(), (dir + "/rfstab").c_str());
    std::vector<std::string> shown;
    xw_script().push_back([&] {
        DpyWindow volumes = XwFindChild(dialog(), 522)->native;
        for (int i = 0; i < dpy_list_count(volumes); i++)
            shown.push_back(dpy_list_text(volumes, i));
        click(186);
    });
    play_mount_command();
    sys_volume_tables(nullptr, nullptr);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "/mnt/\xC9t\xE9"), shown.end());
}

// The statistics window: sorting by coverage, a reduction previewed and applied, close.
TEST(StatsWindow, SortPreviewApplyClose)
{
    make_doc(10, 10, 4);
    Document &d = cur_doc;
    const uint32_t rgb[4] = {0xC80000, 0x0000C8, 0xD21E00, 0x1E00D2};
    for (int i = 0; i < 4; i++)
        d.palette[i] = PaletteEntry{0, uint8_t(rgb[i] >> 16), uint8_t(rgb[i] >> 8), uint8_t(rgb[i])};
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS, 0);
    for (int r = 0; r < 10; r++) {
        for (int x = 0; x < 10; x++)
            row[size_t(x)] = r < 5 ? 0 : r < 8 ? 1 : x < 5 ? 2 : 3;
        seg_store_row(r, -1, row.data());
    }
    lut_update(LUT_BUILD);
    auto &script = xw_script();
    script.push_back([] { click(407); });
    script.push_back([] {
        ASSERT_EQ(pal_stats.size(), 4u);
        EXPECT_EQ(pal_stats[0].count, 10u); // ascending coverage
        EXPECT_EQ(pal_stats[3].count, 50u);
        click(407);
    });
    script.push_back([] {
        EXPECT_EQ(pal_stats[0].count, 50u); // descending
        XwWin *f = XwFindChild(dialog(), 310);
        XwSetText(f, "-2");
        XwSetFocus(f);
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    script.push_back([] {
        char buf[XW_TEXT_SIZE];
        EXPECT_STREQ(XwGetText(XwFindChild(dialog(), 405), buf), "-2");
        click(404);
    });
    script.push_back([] {
        EXPECT_EQ(cur_doc.colours, 2);
        click(186);
    });
    pal_stats_window(3);
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(cur_doc.colours, 2);
}
