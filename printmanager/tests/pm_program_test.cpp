// The program's settings file and printer list on disk, and "-c", which loads them and ends.
#include "libs/base/tests/test_util.h"
#include "printmanager/printmgr.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>

TEST(PrinterManagerProgram, DashCLoadsTheSettingsAndEndsAtOnce)
{
    TempHome home;
    const std::string prefs = home.varonte() + "/PrintDialogPrefs";
    write_file(prefs, std::string(10, 'x'));
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    SysSpawnOptions o;
    o.stdout_fd = devnull;
    o.stderr_fd = devnull;
    setenv("VARONTE_DISPLAY", "headless", 1);
    const char *args[] = {"-c", nullptr};
    intptr_t pid = sys_spawn_opts(bin_program("VarontePrint").c_str(), args, &o);
    close(devnull);
    ASSERT_GT(pid, 0);
    int rc = sys_process_wait(pid, 20000);
    if (rc == -1)
        kill(pid_t(pid), SIGKILL), sys_process_wait(pid, 5000);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_file(prefs), std::string(10, 'x')); // loaded, not written
}

TEST(PrinterManagerProgram, SettingsRoundTripAndThePrinterList)
{
    TempHome home;
    const std::string prefs = home.varonte() + "/PrintDialogPrefs";
    // A short file: the defaults.
    write_file(prefs, std::string(100, '\x01'));
    printmgr_load_prefs();
    PrintDialogPrefs d;
    prefs_defaults(&d);
    uint8_t a[PREFS_SIZE], b[PREFS_SIZE];
    prefs_write(&pm.prefs, a);
    prefs_write(&d, b);
    EXPECT_EQ(memcmp(a, b, PREFS_SIZE), 0);
    EXPECT_EQ(pm.printer_count, 0);

    // Saved and read back byte for byte; a folder too long for the record is not cut into it.
    pm.prefs.copies = 9;
    pm.prefs.chips_on = 1;
    copy_text(pm.open_folder, sizeof pm.open_folder, "/d");
    printmgr_save_prefs();
    std::string first = read_file(prefs);
    ASSERT_EQ(first.size(), size_t(PREFS_SIZE));
    EXPECT_EQ(first[18], 9);
    EXPECT_EQ(first.substr(129, 3), std::string("/d\0", 3));
    copy_text(pm.open_folder, sizeof pm.open_folder, ("/" + std::string(60, 'f')).c_str());
    printmgr_save_prefs();
    EXPECT_EQ(read_file(prefs), first);
    printmgr_load_prefs();
    EXPECT_EQ(pm.prefs.copies, 9);
    EXPECT_STREQ(pm.open_folder, "/d");

    // The printer list: with its mark it is read, without it the list stays empty.
    write_printer_list(home.varonte() + "/PrinterList", {make_printer("A"), make_printer("B", CONN_REMOTE)});
    printmgr_load_prefs();
    EXPECT_EQ(pm.printer_count, 2);
    std::string list = read_file(home.varonte() + "/PrinterList");
    list[0] = 'X';
    write_file(home.varonte() + "/PrinterList", list);
    printmgr_load_prefs();
    EXPECT_EQ(pm.printer_count, 0);
    write_file(home.varonte() + "/PrinterList", list.substr(0, 5000));
    printmgr_load_prefs();
    EXPECT_EQ(pm.printer_count, 0);
}
