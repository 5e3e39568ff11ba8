// The profile manager on the headless display: names, settings, the gamut's files, and a
// calibration print handed to a print server of the build on loopback.
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/tests/refuse_links.h"
#include "libs/base/tests/test_util.h"
#include "libs/xw/tests/xw_fixture.h"
#include "platform/spooler/spooler.h"
#include "platform/spooler/tests/private_cups.h"
#include "varonte/document/mem.h"
#include "varonte/printing/print_hosts.h"
#include "varonte/printing/ui/gamut_menu.h"
#include "varonte/printing/ui/profile_manager.h"
#include "varonte/shell/app.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One home, display and main window serve all tests here, so a test that changes shared state such
// as prt_list, msg_table or the spooler driver has to set up or restore what it relies on. The
// pending events are drained before the home is deleted.
struct Env : ::testing::Environment {
    XwHome *home = nullptr;
    void SetUp() override
    {
        home = new XwHome;
        mem_init();
        XwInit("profiles", "Test", 0);
        dpy_headless_set_idle(xw_idle_sentinel);
        ui_state.main_window = XwCreateWindow(-7, 100, 100, 800, 600, nullptr);
        XwShowWindow(ui_state.main_window, 1);
        xw_drain();
    }
    void TearDown() override
    {
        xw_drain();
        delete home;
    }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env);

XwWin *front() { return XwFindWindow(dpy_get_foreground()); }

// Creates the file or replaces its content. The one-byte default is for tests that care only
// whether a file exists.
void touch(const std::string &path, const std::string &text = "x")
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

// A printer of this machine with an empty folder, current.
PrinterRecord *fresh_printer(const char *name, const char *driver = "HP-RTL", char kind = 'N')
{
    // The whole table is cleared so that slot 0 holds the only printer. The returned pointer leads
    // into this shared table, so the next call overwrites the record it points to.
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
    prt_list[0] = make_printer(name, kind, driver);
    copy_text(prt_list[0].papers[0].name, sizeof prt_list[0].papers[0].name, "A4");
    prt_list[0].papers[0].width = 210;
    prt_list[0].papers[0].height = 297;
    prt_current = 0;
    const std::string folder = prt_printer_folder(&prt_list[0]);
    // Files left by an earlier run would change the proposed names and the lists. The quotes let
    // names with spaces such as "Long names" through the shell, so a name given here must not
    // contain an apostrophe.
    EXPECT_EQ(system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
    return &prt_list[0];
}

TEST(ProfileRules, ClampsAndFiles)
{
    struct Typed {
        int field;
        const char *text;
        int gamma, contrast, ink;
    };
    // Fields 630 and 631 are typed as factors and stored in hundredths, while 632 is stored as
    // typed. So "5.5" becomes 550 and is held at 400, "0.05" becomes 5 and is raised to 10, and
    // "1.239" is cut to 123, not rounded. Contrast stops at 200, ink at 100, and "nan" ends at the
    // lower limit of 10.
    const Typed typed[] = {
        {630, "5.5", 400, 100, 100}, {630, "0.05", 10, 100, 100}, {630, "1.239", 123, 100, 100},
        {631, "3", 100, 200, 100},   {631, "nan", 100, 10, 100},  {632, "150", 100, 100, 100},
        {632, "5", 100, 100, 10},    {632, "67", 100, 100, 67},
    };
    for (const Typed &t : typed) {
        SCOPED_TRACE(t.text);
        ProfileSettings s{};
        // All three start at 100, so a typed value that spilled into a neighbouring setting would
        // be noticed.
        s.gamma = s.contrast = s.ink_limit = 100;
        prt_settings_typed(&s, t.field, t.text);
        EXPECT_EQ(s.gamma, t.gamma);
        EXPECT_EQ(s.contrast, t.contrast);
        EXPECT_EQ(s.ink_limit, t.ink);
    }

    PrinterRecord *p = fresh_printer("Rules");
    const std::string folder = prt_printer_folder(p);
    // Room for a name of 39 characters and its terminator.
    char name[40];
    prt_profile_default_name(p, name);
    EXPECT_STREQ(name, "Profile1");
    touch(folder + "/Profile1.cfg");
    touch(folder + "/Profile2.cfg");
    // The proposal is the first free number: with Profile1 and Profile2 on disk it is Profile3.
    prt_profile_default_name(p, name);
    EXPECT_STREQ(name, "Profile3");

    // Rename moves both files, never over another profile.
    touch(folder + "/Profile1.gamut", "gamut");
    // Both refusals must leave Profile1 where it is, since the successful rename below still needs
    // it. The first target is taken, and the second would lead out of the printer's folder.
    EXPECT_FALSE(prt_profile_rename(p, "Profile1", "Profile2"));
    EXPECT_FALSE(prt_profile_rename(p, "Profile1", "../x"));
    EXPECT_TRUE(prt_profile_rename(p, "Profile1", "Matte"));
    EXPECT_EQ(access((folder + "/Matte.cfg").c_str(), F_OK), 0);
    EXPECT_EQ(read_file_bytes(folder + "/Matte.gamut"), "gamut");
    EXPECT_NE(access((folder + "/Profile1.cfg").c_str(), F_OK), 0);

    // A removed gamut never replaces an older removed one, in a folder without hard links too.
    EXPECT_TRUE(prt_profile_remove_gamut(p, "Matte"));
    touch(folder + "/Matte.gamut", "second");
    {
        // Hard links fail with EPERM only inside this block. The removal must then find another
        // way and still keep the older removed file, so the second one gets "(2)" in its name.
        RefuseLinks links(EPERM);
        EXPECT_TRUE(prt_profile_remove_gamut(p, "Matte"));
    }
    EXPECT_EQ(read_file_bytes(folder + "/removed-Matte.gamut"), "gamut");
    EXPECT_EQ(read_file_bytes(folder + "/removed-Matte(2).gamut"), "second");
    // Both gamuts have been moved away by now, so there is nothing left to remove and the call
    // reports failure.
    EXPECT_FALSE(prt_profile_remove_gamut(p, "Matte"));
}

// The script walks through nested dialogs: the manager, the name dialog opened by button 619, the
// settings editor, and back to the manager. Cancelling in the editor must undo the whole creation,
// so neither a file nor a changed current profile may remain.
TEST(ProfileManager, NewProfileProposedAndCancelledLeavesNothing)
{
    PrinterRecord *p = fresh_printer("Manager");
    const std::string folder = prt_printer_folder(p);
    touch(folder + "/Profile1.cfg");
    touch(folder + "/Profile2.cfg");
    copy_text(p->profile, sizeof p->profile, "Profile2");
    auto &script = xw_script();
    XwWin *manager = nullptr;
    std::string proposed;
    // Both flags start at the opposite of what is expected, so a step that never ran makes the
    // test fail.
    bool ok_while_taken = true, ok_when_free = false;
    script.push_back([&] {
        manager = front();
        xw_click_win(XwFindChild(manager, 619));
    });
    script.push_back([&] {
        XwWin *dlg = front();
        XwWin *field = XwFindChild(dlg, 311);
        char buf[XW_TEXT_SIZE];
        proposed = XwGetText(field, buf);
        ok_when_free = dpy_is_enabled(XwFindChild(dlg, 185)->native);
        XwSetText(field, "Profile1");
        XwSetFocus(field);
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    // The state of OK for the taken name is read one step after the typing, so that the Return has
    // been handled by then. Only after that is a free name entered.
    script.push_back([&] {
        XwWin *dlg = front();
        ok_while_taken = dpy_is_enabled(XwFindChild(dlg, 185)->native);
        XwWin *field = XwFindChild(dlg, 311);
        XwSetText(field, "Profile3");
        XwSetFocus(field);
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    script.push_back([&] { xw_click_win(XwFindChild(front(), 185)); });
    // The settings editor of the new profile: Cancel.
    script.push_back([&] { xw_click_win(XwFindChild(front(), 186)); });
    // The manager was remembered in the first step so that this click can be placed in its own
    // client area. It is the last step, and the dialog call returns after it.
    script.push_back([&] {
        DpyRect r = dpy_get_screen_client(manager->native);
        xw_click(r.x + 200, r.y + 100, 2);
    });
    prt_profiles_dialog(3);
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(proposed, "Profile3");
    EXPECT_TRUE(ok_when_free);
    EXPECT_FALSE(ok_while_taken);
    EXPECT_NE(access((folder + "/Profile3.cfg").c_str(), F_OK), 0);
    EXPECT_STREQ(p->profile, "Profile2");
}

// Names of up to 39 characters are listed whole, two that differ only in their last one as
// two; the one chosen becomes the printer's profile by its whole name.
TEST(ProfileManager, LongNamesListedAndChosenWhole)
{
    PrinterRecord *p = fresh_printer("Long names");
    const std::string folder = prt_printer_folder(p);
    const std::string silk = "Silk 1.5 pass, heavy ink, 720 dpi, v2.5", twin = "Silk 1.5 pass, heavy ink, 720 dpi, v2.6";
    // Guards the test itself: 39 characters is the longest name that fits, and the two names
    // differ only in that last character, so cutting even one would make them equal.
    ASSERT_EQ(silk.size(), 39u);
    write_file(folder + "/Default.cfg", "", 1000);
    write_file(folder + "/" + silk + ".cfg", "", 2000);
    write_file(folder + "/" + twin + ".cfg", "", 3000);
    copy_text(p->profile, sizeof p->profile, "Default");
    auto &script = xw_script();
    XwWin *manager = nullptr;
    std::vector<std::string> listed;
    script.push_back([&] {
        manager = front();
        XwWin *combo = XwFindChild(manager, 484);
        // Reads entries until the list returns null, so extra or doubled names are caught by the
        // comparison below as well as missing ones.
        for (int i = 0; combo && dpy_list_text(combo->native, i); i++)
            listed.push_back(dpy_list_text(combo->native, i));
        XwSetFocus(combo);
        // The current profile is Default, the first entry, so one Down selects the second, which
        // is the first of the two long names.
        dpy_headless_key(DPY_VK_DOWN, 1);
        dpy_headless_key(DPY_VK_DOWN, 0);
    });
    script.push_back([&] {
        DpyRect r = dpy_get_screen_client(manager->native);
        xw_click(r.x + 200, r.y + 100, 2);
    });
    prt_profiles_dialog(3);
    EXPECT_TRUE(script.empty());
    // The steps hold references to this test's local variables. Any left over after a failure must
    // not run in a later test, when those variables are gone.
    script.clear();
    EXPECT_EQ(listed, (std::vector<std::string>{"Default", silk, twin}));
    EXPECT_EQ(std::string(p->profile), silk);
}

// A name longer than the field's 39 characters is never cut to another name: OK says so, and
// the dialog keeps what was typed until a name that fits is given.
TEST(ProfileManager, ANameTooLongForItsFieldIsRefusedInWords)
{
    // The refusal is recognised by its words, so real messages have to be loaded. The table is
    // shared by the whole process, so its bytes are kept here and copied back once the dialog has
    // closed.
    std::vector<char> keep(&msg_table[0][0], &msg_table[0][0] + sizeof msg_table);
    msg_load_from(getenv("VARONTE_BIN"));
    fresh_printer("Names");
    // The typed name is two characters over the limit. Its first 39 characters, ending in "(v",
    // form a valid name, which is exactly what a silent cut would have produced.
    const std::string typed = "Cotton satin 720 dpi, Fine dithering (v2)", fits = typed.substr(0, 39);
    ASSERT_EQ(typed.size(), 41u);
    auto &script = xw_script();
    XwWin *dlg = nullptr;
    bool ok_on = false, told = false;
    std::string kept;
    // Sets the text and clicks OK at once, without a Return, so the button itself has to judge the
    // name.
    auto enter = [&](const std::string &text) {
        XwSetText(XwFindChild(dlg, 311), text.c_str());
        xw_click_win(XwFindChild(dlg, 185));
    };
    script.push_back([&] {
        dlg = front();
        XwWin *field = XwFindChild(dlg, 311);
        XwSetText(field, typed.c_str());
        XwSetFocus(field);
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    // Unlike a name that is taken, one that is too long leaves OK enabled. The refusal comes on
    // the click, where a message can explain it.
    script.push_back([&] {
        ok_on = dpy_is_enabled(XwFindChild(dlg, 185)->native);
        enter(typed);
    });
    script.push_back([&] {
        told = xw_box_shows("Profile name takes at most 39 characters.");
        xw_press_box_button(0);
    });
    // Runs after the box has been closed. The field must still hold all 41 characters before the
    // shorter name replaces them.
    script.push_back([&] {
        char buf[XW_TEXT_SIZE];
        kept = XwGetText(XwFindChild(dlg, 311), buf);
        enter(fits);
    });
    char name[40] = "";
    const bool ok = prt_profile_name_dialog(name);
    EXPECT_TRUE(script.empty());
    script.clear();
    memcpy(&msg_table[0][0], keep.data(), keep.size());
    EXPECT_TRUE(ok_on);
    EXPECT_TRUE(told);
    EXPECT_EQ(kept, typed);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(name), fits);
}

TEST(ProfileManager, EpsonPresetReplacesTheSettings)
{
    PrinterRecord *p = fresh_printer("Stylus", "Epson ESC/P2");
    copy_text(p->profile, sizeof p->profile, "Fine");
    const PrinterDriverDesc *d = prt_driver_find("Epson ESC/P2");
    // The preset is looked up by name, so reordering the driver's table does not break the test.
    // The assertion after the loop stops a failed search from posting command 20000 - 1.
    int preset = -1;
    for (int i = 0; i < prt_driver_preset_count(d); i++)
        if (strcmp(d->presets[i].name, "720 dpi, Fine dithering, Special paper") == 0)
            preset = i;
    ASSERT_GE(preset, 0);
    auto &script = xw_script();
    int height = 0;
    script.push_back([&] {
        XwWin *dlg = front();
        // Measured while the dialog is open, because its window is gone by the time the checks
        // run.
        height = dpy_get_screen_client(dlg->native).h;
        // Presets are chosen by command number, counted from 20000 in the order of the driver's
        // table. Posting the event selects one without opening a menu.
        XwPostEvent(dlg, EV_NOTIFY, 20000 + preset, 1, 0);
    });
    script.push_back([&] { xw_click_win(XwFindChild(front(), 185)); });
    EXPECT_TRUE(prt_profile_settings_dialog());
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(height, 280); // all five option lists
    ProfileSettings s{};
    ASSERT_EQ(prt_profile_settings_load(p, "Fine", &s), 1);
    // Stored in hundredths, so this is a gamma of 2.6.
    EXPECT_EQ(s.gamma, 260);
    EXPECT_EQ(s.contrast, 150);
    EXPECT_EQ(s.ink_limit, 67);
    EXPECT_EQ(s.options[0], 1);
    EXPECT_EQ(s.options[1], 1);
    EXPECT_EQ(s.options[3], 1);

    // A missing file starts from 100s; typed values are clamped.
    copy_text(p->profile, sizeof p->profile, "Typed");
    script.push_back([&] {
        XwWin *f = XwFindChild(front(), 630);
        XwSetText(f, "5.5");
        XwSetFocus(f);
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    script.push_back([&] { xw_click_win(XwFindChild(front(), 185)); });
    EXPECT_TRUE(prt_profile_settings_dialog());
    // The same record is loaded again and still holds the preset's 260, 150 and 67, so the values
    // checked below can only come from the new file.
    ASSERT_EQ(prt_profile_settings_load(p, "Typed", &s), 1);
    EXPECT_EQ(s.gamma, 400);
    EXPECT_EQ(s.contrast, 100);
    EXPECT_EQ(s.ink_limit, 100);
}

class QueueOptions : public PrivateCups {};

TEST_F(QueueOptions, ASystemPrintersOptionsEditedIntoItsProfile)
{
    // The reason is set when the private print system cannot be used. The test has to stop here,
    // before lpadmin is run.
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    // The queue only has to exist and report its options. Nothing is printed in this test, so its
    // address is not used for a job.
    ASSERT_EQ(run({"/usr/sbin/lpadmin", "-p", "Proofer", "-E", "-v", "socket://127.0.0.1:9", "-o", "media=A4"}), 0);
    // The driver is a setting of the whole process, so the previous one is kept and put back at
    // the end.
    const SpoolerDriver *saved = spooler_set_driver(spooler_cups_driver());
    std::vector<uint8_t> defaults;
    ASSERT_GT(spooler_settings("Proofer", &defaults), 0);
    const std::string queue(defaults.begin(), defaults.end());
    // The settings are text with one name=value per line, so the number of newlines is the number
    // of rows the option list must show.
    const size_t lines = size_t(std::count(queue.begin(), queue.end(), '\n'));
    ASSERT_GT(lines, 0u);

    PrinterRecord *p = fresh_printer("Proofer", "Windows", 'W');
    copy_text(p->device, sizeof p->device, "Proofer");
    copy_text(p->profile, sizeof p->profile, "Office");
    auto &script = xw_script();
    int shown = -1;
    script.push_back([&] {
        XwWin *l = XwFindChild(front(), 601);
        shown = dpy_list_count(l->native);
        DpyRect r = dpy_get_screen_client(l->native);
        // Six pixels below the top of the list is inside its first row, so the first option is the
        // one edited next.
        xw_click(r.x + 40, r.y + 6);
    });
    script.push_back([&] {
        XwWin *f = XwFindChild(front(), 611);
        XwSetText(f, "edited");
        XwSetFocus(f);
        dpy_headless_key(DPY_VK_RETURN, 1);
        dpy_headless_key(DPY_VK_RETURN, 0);
    });
    script.push_back([&] { xw_click_win(XwFindChild(front(), 185)); });
    EXPECT_TRUE(prt_windows_profile_dialog(nullptr));
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(shown, int(lines));
    const std::string stored = read_file_bytes(prt_printer_folder(p) + "/Office.cfg");
    // Only the first option's value may change. For example, "a=1" and "b=2" must be stored as
    // "a=edited" and "b=2", with everything from the first newline on identical byte for byte.
    const std::string first = queue.substr(0, queue.find('='));
    EXPECT_EQ(stored.substr(0, stored.find('\n')), first + "=edited") << stored;
    EXPECT_EQ(stored.substr(stored.find('\n')), queue.substr(queue.find('\n')));
    spooler_set_driver(saved);
}

TEST(GamutMenu, ItemsOfSeveralPrintersNumberedAcrossThem)
{
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
    const char *printers[] = {"Jet", "Empty", "Plotter"};
    for (int i = 0; i < 3; i++) {
        prt_list[i] = make_printer(printers[i]);
        const std::string folder = prt_printer_folder(&prt_list[i]);
        ASSERT_EQ(system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
    }
    // Creates a gamut with a fixed file time, since files made in quick succession could not be
    // ordered reliably. A larger age means an older file: age 20 gives 999999980 and age 10 gives
    // 999999990, while a negative age is later than the base time.
    auto gamut = [](int printer, const std::string &name, int age) {
        const std::string path = prt_printer_folder(&prt_list[printer]) + "/" + name + ".gamut";
        touch(path);
        struct timespec t[2] = {{1000000000 - age, 0}, {1000000000 - age, 0}};
        utimensat(AT_FDCWD, path.c_str(), t, 0);
    };
    gamut(0, "Glossy", 10);
    gamut(0, "Matte", 20); // older: first
    gamut(2, "Paper", 0);
    // These are all newer than Paper, which therefore stays first in its submenu. Together with
    // the other three they make 63 gamuts, enough to reach the menu's limit.
    for (int k = 0; k < 60; k++)
        gamut(2, "Many" + std::to_string(k), -1 - k);
    XwMenuItem *menu = prt_gamut_menu_build();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu[0].id, PRT_GAMUT_MENU_NONE);
    EXPECT_STREQ(menu[1].text, "Jet");
    EXPECT_STREQ(menu[2].text, "Plotter"); // a printer without gamuts has no submenu
    EXPECT_EQ(menu[3].text, nullptr);
    // For a printer's entry, the id field carries the address of its submenu instead of a command
    // number, hence the cast.
    auto *jet = reinterpret_cast<XwMenuItem *>(menu[1].id);
    EXPECT_STREQ(jet[0].text, "Matte");
    EXPECT_EQ(jet[1].id, 10002);
    auto *plotter = reinterpret_cast<XwMenuItem *>(menu[2].id);
    EXPECT_STREQ(plotter[0].text, "Paper");
    // Numbers run on from one printer to the next and skip those without gamuts. Jet uses 10001
    // and 10002, so Plotter starts at 10003, and the number alone leads back to the printer and
    // file.
    EXPECT_EQ(plotter[0].id, 10003);
    char name[80], path[PATH_MAX];
    EXPECT_EQ(prt_gamut_menu_item(10003, name, path), 1);
    EXPECT_STREQ(name, "Plotter - Paper");
    EXPECT_EQ(std::string(path), prt_printer_folder(&prt_list[2]) + "/Paper.gamut");
    // The menu holds a bounded number of gamuts.
    EXPECT_EQ(prt_gamut_menu_item(PRT_GAMUT_MENU_NONE + PRT_GAMUT_MENU_MAX, name, path), 1);
    EXPECT_EQ(prt_gamut_menu_item(PRT_GAMUT_MENU_NONE + PRT_GAMUT_MENU_MAX + 1, name, path), 0);
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
}

// A gamut's file name on disk is UTF-8: the menu and the chosen item show it as text, the
// path stays the disk's.
TEST(GamutMenu, NamesShowAsText)
{
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
    prt_list[0] = make_printer("Jet");
    const std::string folder = prt_printer_folder(&prt_list[0]);
    ASSERT_EQ(system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
    // The bytes C3 A9 are é in UTF-8. The menu must show the single byte E9 instead, while the
    // returned path keeps both bytes, or the file could not be opened.
    touch(folder + "/Mat\xC3\xA9.gamut");
    XwMenuItem *menu = prt_gamut_menu_build();
    ASSERT_TRUE(menu);
    EXPECT_STREQ(reinterpret_cast<XwMenuItem *>(menu[1].id)[0].text, "Mat\xE9");
    char name[80], path[PATH_MAX];
    EXPECT_EQ(prt_gamut_menu_item(PRT_GAMUT_MENU_NONE + 1, name, path), 1);
    EXPECT_STREQ(name, "Jet - Mat\xE9");
    EXPECT_EQ(std::string(path), folder + "/Mat\xC3\xA9.gamut");
    memset(prt_list, 0, sizeof(PrinterRecord) * PRT_MAX_PRINTERS);
}

TEST(ProfileManager, CalibrationPrintSizesAndTheStripesJob)
{
    Reaper reaper;
    PrinterRecord *p = fresh_printer("Plotter C");
    copy_text(p->profile, sizeof p->profile, "Plain");
    ASSERT_TRUE(write_plain_profile(prt_printer_folder(p)));
    auto &script = xw_script();
    // SpectroScan needs 311 x 250 mm: refused on A4.
    script.push_back([] { xw_press_box_button(0); });
    // The printer's only paper is 210 x 297 mm, so a width of 311 does not fit even with the sheet
    // turned. The queued step closes the message, and -1 reports that nothing was sent.
    EXPECT_EQ(prt_calibration_print(4), -1);
    EXPECT_TRUE(script.empty());

    // A print server of this machine; the job's printer sends to an LPR port nobody serves.
    const std::string home = getenv("VARONTE_HOME"), varonte = home + "/data/Varonte";
    const int port = test_free_port();
    // Both ports are chosen at run time and put into the environment before the server starts,
    // because a child process receives its environment at launch. The same server port is also
    // written to the host settings.
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    setenv("VARONTE_LPD_PORT", std::to_string(test_free_port()).c_str(), 1);
    ASSERT_EQ(system(("mkdir -p '" + varonte + "/spool'").c_str()), 0);
    ASSERT_TRUE(write_print_host_settings(varonte, port));
    copy_text(p->device, sizeof p->device, "127.0.0.1");
    // The device was changed only in memory, so the list is saved before the server and the list
    // thread start.
    ASSERT_EQ(prt_list_save(), 1);
    PrintHostDaemon netd(home);
    ASSERT_GT(netd.pid, 0);
    prt_list_thread_start();
    // The list thread works in the background. Printing has to wait until it reports the list as
    // ready and the printer has been matched to host slot 0.
    EXPECT_TRUE(wait_for([&] { return prt_list_state.load() == 1 && prt_host_slot_of(p) == 0; }, 30000))
        << read_file_bytes(home + "/kvtnetd.err");
    p = &prt_list[0];
    EXPECT_EQ(prt_calibration_print(5), 1);
    PrintJobRecord job{};
    // The job reaches the spool folder some time after the print call returns, so the folder is
    // polled for up to 30 seconds. Both conditions must hold: exactly one job file, and one that
    // read_job accepts.
    EXPECT_TRUE(wait_for(
        [&] {
            const std::vector<DirItem> l =
                sys_list_dir((varonte + "/spool").c_str(), "*.spl", SYS_LIST_FILES, SYS_SORT_NAME);
            return l.size() == 1 && read_job(varonte + "/spool/" + l[0].name, &job);
        },
        30000));
    EXPECT_EQ(job.page_count, 2);
    // Searched for within the name because other text may stand before the colon.
    EXPECT_NE(strstr(job.job_name, ":Calibration page (Stripes)"), nullptr) << job.job_name;
    EXPECT_STREQ(job.printer, "Plotter C");
    EXPECT_STREQ(job.profile, "Plain");

    // The list thread is stopped before the server it works with. The port variables are removed
    // last, so later tests in this process do not inherit them.
    prt_list_thread_stop(1);
    netd.stop();
    reaper.collect(20000);
    unsetenv("VARONTE_PRINTSRV_PORT");
    unsetenv("VARONTE_LPD_PORT");
}

} // namespace

// The manager's buttons say what they do and their words fit them, in every shipped
// language: Rename once borrowed "Number the colourways" from the colourway window.
TEST(ProfileManager, ButtonTextsFitAndRenameSaysRename)
{
    const char *bin = getenv("VARONTE_BIN");
    ASSERT_NE(bin, nullptr);
    fresh_printer("Texts");
    for (const char *file : {"vt-msgs", "locales/vt-msgs.it"}) {
        SCOPED_TRACE(file);
        FILE *f = fopen((std::string(bin) + "/" + file).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // Each pass loads another language into the shared message table, and the manager is
        // opened afresh so that its buttons are made with those texts.
        ASSERT_EQ(msg_parse(f), 0);
        fclose(f);
        std::vector<std::string> texts;
        bool fit = true;
        // The step refers to variables that live for one pass of the loop, so it has to run in the
        // dialog call of the same pass.
        xw_script().push_back([&] {
            XwWin *manager = front();
            for (int id : {619, 620, 621, 622}) {
                XwWin *b = XwFindChild(manager, id);
                char buf[XW_TEXT_SIZE];
                texts.push_back(b ? XwGetText(b, buf) : "");
                // A missing button makes the result false before buf is read. The 6 pixels are
                // room around the words: a text 74 wide needs a button of at least 80.
                fit = fit && b && XwGetTextWidth(XwFontNormal, buf) + 6 <= b->w;
            }
            DpyRect r = dpy_get_screen_client(manager->native);
            xw_click(r.x + 200, r.y + 100, 2);
        });
        prt_profiles_dialog(3);
        ASSERT_EQ(texts.size(), 4u);
        EXPECT_TRUE(fit) << texts[0] << " / " << texts[1] << " / " << texts[2] << " / " << texts[3];
        // Index 2 belongs to button 621, the third in the list above. It must not carry message
        // 795, the wording that belongs to the colourway window.
        EXPECT_NE(texts[2], msg_text(795));
        // An empty text or one starting with '#' does not count as a proper button label.
        for (const std::string &t : texts)
            EXPECT_FALSE(t.empty() || t[0] == '#') << t;
    }
    // The table is emptied so that tests running afterwards do not see the last language loaded.
    memset(msg_table, 0, sizeof msg_table);
}
