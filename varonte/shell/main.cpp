// Varonte, the design workstation.
#include "libs/xw/xw.h"
#include "varonte/shell/app.h"

#include <cstring>

int main(int argc, char **argv)
{
    // The mode may come from the name the program was started under.
    const char *name = argc > 0 && argv[0] ? argv[0] : "";
    const char *slash = strrchr(name, '/');
    app_set_program_name(slash ? slash + 1 : name);
    XwAppRun(argc, argv, varonte_main);
}
