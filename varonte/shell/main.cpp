// Varonte, the design workstation.
#include "libs/xw/xw.h"
#include "varonte/shell/app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

static bool have_display()
{
    const char *driver = getenv("VARONTE_DISPLAY");
    if (driver && strcmp(driver, "headless") == 0)
        return true;
    for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char *d = getenv(v); d && *d)
            return true;
    return false;
}

// "-sep" writes an output job before any window exists, so scripts run it without a display.
static bool output_job_only(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-corv") || !strcmp(argv[i], "-fman") || !strcmp(argv[i], "-dw"))
            return false;
        if (!strcmp(argv[i], "-sep"))
            return true;
    }
    return false;
}

int main(int argc, char **argv)
{
    if (output_job_only(argc, argv) && !have_display())
        setenv("VARONTE_DISPLAY", "headless", 1);
    if (!have_display()) {
        fprintf(stderr, "Varonte needs a display: DISPLAY or WAYLAND_DISPLAY is not set.\n"
                        "Start it from a desktop session; the suite's other programs (kvtnetd, vt-printd,\n"
                        "vt-imgexport) run without one.\n");
        return 1;
    }
    // The mode may come from the name the program was started under.
    const char *name = argc > 0 && argv[0] ? argv[0] : "";
    const char *slash = strrchr(name, '/');
    app_set_program_name(slash ? slash + 1 : name);
    XwAppRun(argc, argv, varonte_main);
}
