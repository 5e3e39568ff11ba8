// The printer manager's window at its default size in every shipped language, on the
// headless display: each control inside the window, its words inside the control, no
// control over another; in Italian no word of it left in English.
#include "libs/base/msg.h"
#include "libs/xw/tests/xw_fixture.h"
#include "libs/xw/tests/xw_texts.h"
#include "printmanager/printmgr.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(PrinterManagerLayout, MainWindowInEveryLanguage)
{
    XwHome home;
    XwInit("pmlayout", "Test", 0);
    const char *bin = getenv("VARONTE_BIN");
    ASSERT_NE(bin, nullptr);
    if (!pm.jobs)
        pm.jobs = static_cast<PrintJobRecord *>(calloc(PM_MAX_JOBS, sizeof(PrintJobRecord)));
    std::vector<std::string> faults, english;
    const char *const english_file = "vt-msgs";
    for (const char *file : {english_file, "locales/vt-msgs.it"}) {
        FILE *f = fopen((std::string(bin) + "/" + file).c_str(), "rb");
        ASSERT_NE(f, nullptr) << file;
        ASSERT_EQ(msg_parse(f), 0);
        fclose(f);
        prefs_defaults(&pm.prefs);
        printmgr_event(3);
        ASSERT_NE(pm_main_win, nullptr);
        xw_drain();
        XwLayoutFaults(
            pm_main_win,
            [](void *ctx, const char *fault) { static_cast<std::vector<std::string> *>(ctx)->push_back(fault); },
            &faults);
        for (std::string &s : faults)
            if (s.rfind(file, 0) != 0)
                s = std::string(file) + ": " + s;
        if (file == english_file)
            english = xw_shown_texts(pm_main_win);
        else
            xw_english_texts(file, pm_main_win, english, {"Varonte III Printer Manager Version 9.82"}, &faults);
        XwDestroyWindow(pm_main_win);
        pm_main_win = nullptr;
        xw_drain();
    }
    for (const std::string &f : faults)
        ADD_FAILURE() << f;
}
